#pragma once

#include <cstdint>

#include "engine/frame/LxPeIf.h"

class LxDebugProxy;

// The position engine as the measurement engine reaches it, recorded: the
// measurement engine's reports (ids 0x1202, 0x1203, 0x1208, 0x1209, 0x1210)
// are written before they reach the position engine. Strict replay checks
// the live report against the recording; tolerant replay hands the position
// engine the recorded report instead, so that the position engine replays
// even where the measurement engine behaves otherwise. Every other report
// passes unchanged.
class LxDebugPeIf : public LxPeIf {
  public:
    static constexpr const char* kModule = "lxdebug_lxpeif";
    static constexpr uint16_t kIdMeasurements = 0x1210;
    static constexpr uint16_t kIdAsicStarted = 0x1202;
    static constexpr uint16_t kIdAsicStopped = 0x1203;
    static constexpr uint16_t kIdMeCaps = 0x1208;
    static constexpr uint16_t kIdSyncIn = 0x1209;
    static constexpr uint16_t kIdMeStatus = 0x120D;
    static constexpr int kLineNullSet = 245;

    explicit LxDebugPeIf(LxDebugProxy* proxy) : proxy_(proxy) {}
    void Bind(LxPeIf* real) { real_ = real; }
    LxPeIf* Real() const { return real_; }
    // A recorded report met while the replay waits for another record (its
    // header taken), delivered to the position engine; false for other ids.
    bool ReplayMet(uint16_t id);
    // A report of this id is being delivered in a tolerant replay.
    bool Delivering(uint16_t id) const;

    void SetMeasurements(LxMeMsmtSet* set) override;
    void SetSubFrame(const LxMeSubFrame& subframe) override;
    void SetSbasMsg(const LxMeSbasMsg& message) override;
    void SetGlnsString(const LxMeTmDecodeInfo& string) override;
    void SetLtsBit(const LxMeMsmtFlags& bits) override;
    void AsicStarted(uint32_t chipMs, uint8_t nvRamValid, uint32_t nvFirst, uint32_t nvSecond,
                     uint8_t rtcValid, double rtcTime) override;
    void SetMeCaps(const LxMeCaps& caps) override;
    void AsicStopped() override;
    void SendToAsic(const uint8_t* bytes, int16_t length) override;
    void SendBinaryOut(const uint8_t* bytes, int16_t length) override;
    void OnSyncInStatus(uint32_t status, uint32_t timeLow, uint32_t timeHigh) override;
    void ChipCommunicationFailure() override;
    void ChipMismatch() override;
    void FreqUpdate(uint32_t code) override;
    void OnMeStatus(const LxMeStatus& status) override;
    void OnCwTestResult(uint8_t valid, uint8_t complete, double signalDbm, double frequency,
                        double secondValue, uint8_t gps) override;

  private:
    struct Started {
        uint32_t chipMs;
        uint8_t nvRamValid;
        uint32_t nv[2];
        uint8_t rtcValid;
        double rtcTime;
    };
    struct SyncIn {
        uint32_t status;
        uint32_t timeLow;
        uint32_t timeHigh;
    };
    void DeliverStarted(const Started& s);
    template <typename Value, typename Walk, typename Deliver>
    void Report(uint16_t id, Value& live, Walk walk, Deliver deliver);

    LxDebugProxy* proxy_;
    LxPeIf* real_ = nullptr;
    uint8_t nesting_[0x13] = {};
};
