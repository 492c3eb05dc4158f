/*
 * Answers the navigation filter's time questions from a time manager. Validity, leap second and
 * time tag queries pass straight through, while GPS seconds, system offsets and fix times are
 * built from several of the manager's calls.
 */
#pragma once

#include <cstdint>

#include "engine/assistance/LxPeTimeManager.h"
#include "engine/navigation/LxPeKfLinks.h"

// The time manager as the navigation filter reads it.
class LxPeKfTimeAdapter : public LxPeKfTimeView {
  public:
    explicit LxPeKfTimeAdapter(const LxPeTimeManager* time) : time_(time) {}

    bool GpsSeconds(uint32_t lms, uint32_t* seconds) const override;
    uint32_t GetTimeUncertaintyUs() const override;
    bool IsLeapSecondKnown() const override { return time_->IsUtcOffsetValid(); }
    int32_t GetLeapSecondsMs() const override { return time_->GetUtcOffsetMs(); }
    uint32_t GetTimeTagError(double* errorMs, double* uncUs) const override {
        return time_->GetTimeTagError(errorMs, uncUs);
    }
    bool IsTimeRefSet() const override { return time_->IsTimeKnown(); }
    bool IsGpsTimeKnown() const override { return time_->IsGpsValid(); }
    bool IsGlnsTimeKnown() const override { return time_->IsGlnsValid(); }
    bool GetSystemTimeOffsetMs(bool glonass, double* offsetMs) const override;
    bool FillFixTime(uint32_t lms, LxPeKfFixRecord* record) const override;

  private:
    // Not owned: it must be non-null and live until the last call on this adapter.
    const LxPeTimeManager* time_;
};
