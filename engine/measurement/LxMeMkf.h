#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"

// What the measurement manager feeds of the measurement Kalman filter at the
// end of an epoch; the filter itself lives with the window manager.
class LxMeMkf {
  public:
    // Result flags of the update (empty when nothing was used).
    virtual LxSet32 MeasUpdate(uint32_t timeMs, const LxMeSigMeas& meas, const LxMeSatAid& aid,
                               bool bit) = 0;
    virtual void EpochUpdate(uint32_t timeMs, const LxSet32& results) = 0;
    virtual void NoMeasUpdate(uint32_t timeMs) = 0;

  protected:
    ~LxMeMkf() = default;
};
