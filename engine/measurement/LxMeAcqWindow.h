#pragma once

#include <cfloat>
#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"

// One satellite's acquisition window: where in code phase and Doppler, and
// with which uncertainty, the chip should look for it at a target time. The
// window manager fills it; the measurement chain reads it.
class LxMeAcqWindow : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 63;
    static constexpr uint32_t kCurrentVersion = 5;

    // Record 63; version 0 means the current one.
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    // Flag members.
    static constexpr uint32_t kTimingFromBit = 1;
    static constexpr uint32_t kSignalStrengthValid = 2;
    static constexpr uint32_t kBitValid = 3;
    static constexpr uint32_t kTimeTagBitAligned = 4;
    static constexpr uint32_t kDopplerFromAiding = 5;
    static constexpr uint32_t kTimingFromAidingOnly = 6;
    static constexpr uint32_t kGlnsStringPhaseKnown = 7;
    static constexpr uint32_t kSystemTimeValid = 8;

    static constexpr uint8_t kUnknownStringPhase = 255;

    bool Has(uint32_t flag) const { return flags.IsNotMember(flag) == 0; }

    uint16_t svId = 0;
    double timeS = 0.0;
    LxSet32 flags;
    float signalStrengthDbm = -180.0f;
    double dopplerCentre = 0.0;
    double dopplerUnc = DBL_MAX;
    double dopplerRate = 0.0;
    double satDopplerUnc = DBL_MAX;
    double trigTimeStampS = 0.0;
    double trigTimeUncS = DBL_MAX;
    uint8_t spare = 0;
    uint8_t preferAiding = 0;
    double sysTimeAtTriggerS = DBL_MAX;
    uint8_t glnsStrPhsInSym = kUnknownStringPhase;
};
