/*
 * Declares the time interface the request handlers use, so that they depend on LxPeRqTimeView and
 * not on the managers behind it. Forward declarations are enough here because only pointers are
 * held.
 */
#pragma once

#include <cstdint>

#include "engine/requests/LxPeRqHdlrLinks.h"

class LxPeTimeManager;
class LxPeOscMgr;

// The handlers' view of time over the position engine's time manager and
// oscillator manager.
class LxPeRqTimeAdapter : public LxPeRqTimeView {
  public:
    LxPeRqTimeAdapter(LxPeTimeManager* time, LxPeOscMgr* osc) : time_(time), osc_(osc) {}

    bool HasTime() const override;
    bool HasGpsTime() const override;
    bool HasFineTime() const override;
    uint32_t CurrentLms() const override;
    uint32_t LmsToGps(uint32_t lms, LxPeGpsTimeMs* out) const override;
    int LmsToCorrectedGps(double lms, LxPeGpsTimeMs* out, double* accuracyS) const override;
    void GpsTimeMinusSec(uint32_t seconds, LxPeGpsTimeMs* time) const override;
    void GpsToUtcDate(const LxPeGpsTimeMs& gps, LxPeUtcDate* out) const override;
    void PreciseTimeTransfer(double lms, const LxPeGpsTimeMs& time, uint8_t source) override;
    double GetOscOffset() const override;

  private:
    // Both pointers are borrowed: this class does not delete them, so a non-null manager must
    // outlive the adapter.
    LxPeTimeManager* time_;
    LxPeOscMgr* osc_;
};
