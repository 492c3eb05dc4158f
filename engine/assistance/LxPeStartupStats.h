#pragma once

#include <cstdint>

class LxPeAsstMgr;

// Classifies an engine start (cold, warm with assistance, warm, hot) from
// what the engine knows, and times how long after the start reference time,
// reference position, CNTIN and each ephemeris became available. It only
// observes; nothing else changes through it.
class LxPeStartupStats {
  public:
    static constexpr uint32_t kUnset = 0xFFFFFFFFu;
    static constexpr uint32_t kEphSlots = 78;
    enum Type : uint32_t { kCold = 0, kWarmWithAsst = 1, kWarm = 2, kHot = 3 };

    explicit LxPeStartupStats(LxPeAsstMgr* hub);

    void OnEvent(uint32_t event);
    void Report() const;

    uint32_t GetType() const { return startupType_; }
    static const char* TypeName(uint32_t type);
    uint32_t GetRefTimeMs() const { return refTimeMs_; }
    uint32_t GetRefPosMs() const { return refPosMs_; }
    uint32_t GetCntinMs() const { return cntinMs_; }
    uint32_t GetEphMs(uint32_t index) const { return index < kEphSlots ? ephMs_[index] : kUnset; }

  private:
    enum Flag : uint32_t { kTim, kOsc, kPos, kEph, kAEph, kRuxe, kXeo, kFlags };

    uint32_t Elapsed() const;
    bool EvaluateFlag(uint32_t flag);
    void UpdateEphTimes();
    void Classify();

    LxPeAsstMgr* hub_;
    uint8_t flags_[kFlags] = {};
    uint32_t startMs_;
    uint32_t cntinMs_ = kUnset;
    uint32_t refPosMs_ = kUnset;
    uint32_t refTimeMs_ = kUnset;
    uint32_t ephMs_[kEphSlots];
    uint32_t startupType_ = kCold;
};
