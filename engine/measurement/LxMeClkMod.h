#pragma once

#include <cfloat>
#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"

// The receiver clock: the oscillator's frequency offset and the offsets of
// the millisecond clock from GPS and GLONASS system time, each with its
// uncertainty, and flags saying to which precision each is known.
class LxMeClkMod : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 61;
    static constexpr uint32_t kCurrentVersion = 5;

    // Record 61, versions 1 to 5; 0 means the current one.
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    // Flag members.
    static constexpr uint32_t kGpsBit = 1;
    static constexpr uint32_t kGpsNav = 2;
    static constexpr uint32_t kGpsEpoch = 3;
    static constexpr uint32_t kOscKnown = 4;
    static constexpr uint32_t kGlnsBit = 5;
    static constexpr uint32_t kGlnsNav = 6;
    static constexpr uint32_t kGlnsEpoch = 7;
    static constexpr uint32_t kOscJump = 8;

    static constexpr double kFreshOscUnc = 5e-6;

    bool Has(uint32_t flag) const { return flags.IsNotMember(flag) == 0; }
    bool HasAnyTime() const {
        return Has(kGpsBit) || Has(kGpsEpoch) || Has(kGlnsBit) || Has(kGlnsEpoch);
    }

    LxSet32 flags;
    uint32_t timeTagMs = 0;
    double oscOffset = 0.0;
    double oscOffsetUnc = kFreshOscUnc;
    double gpsSysTmBiasS = 0.0;
    double gpsSysTmBiasUncS = DBL_MAX;
    double glnsSysTmBiasS = 0.0;
    double glnsSysTmBiasUncS = DBL_MAX;
    double maxOscOffsetUnc = kFreshOscUnc;
};
