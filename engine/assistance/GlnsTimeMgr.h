#pragma once

#include <cstdint>

#include "engine/assistance/LxPeTimePoint.h"
#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"

class LxPeTimeManager;
class LxPeTimeMsmtView;
class LxPeGlnSvStatusMgr;

// One GLONASS navigation string as the measurement engine delivers it: the
// 85 string bits most significant first from the idle bit.
struct LxPeGlnsString {
    uint16_t svId = 0;
    int8_t fcn = 0;
    uint32_t flags = 0;
    uint32_t todMs = 0;
    uint16_t counter = 0;
    uint32_t words[3] = {};
    double lmsS = 0.0;

    uint32_t StringNumber() const { return (words[0] & 0x7FFFFFFFu) >> 27; }
    uint32_t Bits(uint32_t first, uint32_t width) const;
};

// Record 29 (engine log only): what the GLONASS time manager has assembled.
class LxPeGlnsTimeRecord : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 29;
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    uint8_t items[6] = {};
    uint32_t todLms = 0;
    uint32_t todMs = 0;
    uint32_t Nt = 0;
    uint32_t year = 0;
    uint32_t uncUs = 0;
    double tauGpsS = 0.0;
    int16_t kp = -2;
};

// Assembles GLONASS system time from the strings the channels decode: time of
// day (string 1), day number Nt (string 4), four-year period N4 and tau_GPS
// (string 5), health (strings 2 and 3) and the leap indicator KP (string 14).
// Each item counts only once it was seen twice consistently.
class GlnsTimeMgr {
  public:
    enum Item : uint32_t { kTod = 0, kNt = 1, kN4 = 2, kReserved = 3, kParams = 4, kKp = 5 };
    // Flag bits of an item.
    static constexpr uint32_t kGiven = 1;
    static constexpr uint32_t kSeen = 2;
    static constexpr uint32_t kConfirmed = 3;
    static constexpr uint32_t kNoUnc = 0xFFFFFFFFu;
    static constexpr uint32_t kChannels = 14;

    GlnsTimeMgr() = default;
    GlnsTimeMgr(const LxPeTimeMsmtView* msmt, LxPeTimeManager* time,
                const LxPeGlnSvStatusMgr* svStatus);
    virtual ~GlnsTimeMgr() = default;
    GlnsTimeMgr(const GlnsTimeMgr&) = delete;
    GlnsTimeMgr& operator=(const GlnsTimeMgr&) = delete;

    virtual void Reset();
    virtual void OnString(const LxPeGlnsString& string);
    // 1 and the confirmed GLONASS time; else zeros, uncertainty 0xFFFFFFFF
    // and 0.
    virtual int GetGlnsTime(uint32_t* lms, uint16_t* N4, uint16_t* Nt, uint32_t* msOfDay,
                            uint32_t* uncUs, double* tauGpsS);
    virtual void SetTimeParams(uint8_t N4, uint16_t Nt, int32_t tauC, int32_t tauGps,
                               uint8_t kpValid, int8_t kp);

    bool IsKnown(uint32_t item) const;
    bool HasFlag(uint32_t item, uint32_t bit) const;
    void SetFlag(uint32_t item, uint32_t bit);
    void ClearFlag(uint32_t item, uint32_t bit);

    uint32_t GetTodMs() const { return todMs_; }
    uint32_t GetTodLms() const { return todLms_; }
    uint16_t GetNt() const { return Nt_; }
    uint8_t GetN4() const { return N4_; }
    int32_t GetKp() const { return kp_; }
    bool IsTauGpsAvailable() const { return tauAvailable_ != 0; }
    double GetTauGpsAverageS() const { return tauAverage_; }
    uint8_t GetTauGpsCount() const { return tauCount_; }
    bool MismatchSeen() const { return mismatchSeen_ != 0; }
    void WriteTimeRecord();
    // The UTC time of the items at lms in whole seconds; returns the
    // millisecond remainder (at most 500) and gives the uncertainty and the
    // mask of unknown items 0-3.
    int32_t UtcAtLms(LxPeUtcTime* out, uint32_t lms, uint32_t* uncUs, uint32_t* unknownMask) const;

  private:
    struct Saved {
        uint32_t words[3] = {};
        uint32_t lms = 0;
    };
    enum Pending : uint32_t { kS1 = 0, kS4 = 1, kS5 = 2 };

    void UpdateTauGps(double broadcastS);
    void SetTimeOfDay(uint32_t lms, uint32_t tod);
    void CheckItem(uint32_t item, uint32_t value, int32_t* counter, const char* kind,
                   uint32_t stored);
    uint32_t StringLmsFromMeas(const LxPeGlnsString& s) const;
    bool Today(uint32_t savedLms, uint32_t curLms, uint32_t todMs) const {
        return curLms - savedLms <= todMs;
    }
    void TodFromSavedString1(uint32_t c);
    void NtFromSavedString4(uint32_t c, uint32_t curLms, uint32_t curTod);
    void N4FromSavedString5(uint32_t c, uint32_t curLms, uint32_t curTod);
    void SavedFollow(uint32_t c, uint32_t curLms, uint32_t curTod, bool nt, bool n4);
    bool NewDay(uint32_t c, uint32_t strLms, uint32_t strTod, bool fromString4);
    bool Healthy(uint32_t c) const { return healthy_.IsNotMember(c) == 0; }
    bool Pend(uint32_t k, uint32_t c) const { return pending_[k].IsNotMember(c) == 0; }
    bool GlnsSource() const;
    void FlagReset();
    uint32_t CurrentLms() const;

    const LxPeTimeMsmtView* msmt_ = nullptr;
    LxPeTimeManager* time_ = nullptr;
    const LxPeGlnSvStatusMgr* svStatus_ = nullptr;
    uint8_t mismatchSeen_ = 0;
    uint8_t allConfirmed_ = 0;
    uint8_t items_[6] = {};
    uint32_t todLms_ = 0;
    uint32_t todMs_ = 0;
    uint16_t Nt_ = 0;
    uint8_t N4_ = 0;
    uint32_t uncUs_ = kNoUnc;
    uint32_t givenNt_ = 0;
    uint32_t givenYear_ = 0;
    double tauC_ = 0.0;
    double tauGpsHanded_ = 0.0;
    LxPeLeapSecSource leap_;
    int32_t kp_ = -2;
    uint8_t tauAvailable_ = 0;
    uint8_t firstTau_ = 1;
    double tauAverage_ = 0.0;
    uint8_t tauCount_ = 0;
    int32_t todMismatch_ = 0;
    int32_t ntMismatch_ = 0;
    int32_t n4Mismatch_ = 0;
    Saved s1_[kChannels];
    Saved s4_[kChannels];
    Saved s5_[kChannels];
    uint8_t tauTaken_[kChannels] = {};
    LxSet96 pending_[3];
    LxSet96 healthy_;
};
