#pragma once

#include <cstdint>

#include "engine/frame/LxSettings.h"

class LxDebugProxy;

// The settings object the host fills in OnStart: every setter is recorded
// (ids 0x0E01 to 0x0E1D) and forwarded to the engine's own settings. During
// a replay the host's setters are refused; the recorded ones are applied by
// the replay instead. The object's own settings fields are never used.
class LxDebugSettings : public LxSettings {
  public:
    static constexpr const char* kModule = "lxdebug_settings";

    explicit LxDebugSettings(LxDebugProxy* proxy) : proxy_(proxy) {}

    void Bind(LxSettings* real) { real_ = real; }
    LxSettings* Real() const { return real_; }
    // Applies one recorded setter record (its header taken) to the real
    // settings; false for an id that is no settings record.
    bool Replay(uint16_t id);

    void SetRfType(uint32_t type) override;
    void SetFreqPlan(uint32_t code) override;
    void SetRfGainDb(int32_t db) override;
    void SetSignalOffsetDb(double db) override;
    void SetOptionA(uint8_t value) override;
    void SetLimitA(uint16_t value) override;
    void SetMode3(uint32_t mode, uint8_t a, uint8_t b) override;
    void SetLogFacMask(uint32_t mask) override;
    void SetLogPriMask(uint32_t mask) override;
    void SetDynMode(uint32_t mode) override;
    void SetFeature(uint32_t index, bool on) override;
    void SetName(const char* text) override;
    void EnableRandomPick() override;
    void SetFarStart(uint8_t enable, uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
    void SetOptionB(uint32_t value) override;
    void SetAsstFlags(uint32_t flags) override;
    void SetOptionC(uint8_t value) override;
    void SetExtGlnsBias(const float* table, float common) override;
    void SetOptionTriple(uint8_t a, uint8_t b, uint8_t c) override;
    void SetPlatformSpecificFlag(uint32_t flags) override;
    void SetOptionFlag() override;
    void SetOptionD(uint32_t value) override;
    void SetWarmStandbyTimeoutsMs(uint32_t first, uint32_t second) override;
    void SetPsfBit12(bool on) override;
    void SetMeParamBlock(const uint8_t* block) override;
    void SetMeParamA(uint8_t value) override;
    void SetMeParamB(uint16_t b, uint16_t c) override;
    uint32_t AddDbgParam(const char* name, const char* value) override;
    void SetNoChip() override;
    void GetFourValues(uint16_t* out) const override;
    bool GetPsfBit17() const override;
    uint8_t GetOptionFlag() const override;
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

  private:
    // The engine's settings while they live: the engine drops them when it
    // stops, and a pointer kept from an earlier start must not be used.
    LxSettings* Target() const;
    // False (after the fault) while a replay runs, and while no settings
    // live.
    bool Allowed(int line);
    template <typename Fields, typename Apply>
    void Setter(uint16_t id, int line, Fields fields, Apply apply);

    LxDebugProxy* proxy_;
    LxSettings* real_ = nullptr;
};
