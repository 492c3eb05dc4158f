#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"

struct LxPeKfMeas;
struct LxPeKfSvTrack;

// The epoch's measurements as the navigation filter reads them from the
// position engine's measurement manager, in the filter's own records. The
// manager lives with the requests, above this library, and implements this
// view.
class LxPeKfMsmtView {
  public:
    virtual uint32_t GetMsmtLms() const = 0;
    // The SVs measured in the current epoch.
    virtual void GetEpochSvSet(LxSet96* out) const = 0;
    // The SV's current measurement; false when it has none.
    virtual bool GetCurrMeas(uint16_t svId, LxPeKfMeas* out) const = 0;
    // The filter changed the measurement (its tracking state); the epoch keeps
    // the change for the other readers.
    virtual void UpdateCurrMeas(const LxPeKfMeas& meas) = 0;
    // Whether the epoch's time tag may be used as a measurement.
    virtual void SetTimeUsable(bool usable) = 0;
    virtual bool IsTimeUsable() const = 0;
    // The SVs the filter took into its epoch.
    virtual void ClearKfEpochSet() = 0;
    virtual void AddToKfEpochSet(uint16_t svId) = 0;
    // The filter's record of an SV, kept where the measurement model reads it.
    virtual void StoreSvRecord(uint16_t svId, const LxPeKfSvTrack& record) = 0;

  protected:
    ~LxPeKfMsmtView() = default;
};
