#pragma once

#include <cstdint>

// What the measurement chain tells the receiver clock-model manager.
class LxMeClkModMgr {
  public:
    // Time of the last epoch that fed the measurement Kalman filter.
    virtual void SetMeasTime(uint32_t timeMs) = 0;
    // An epoch ended: deferred clock events go to the observer.
    virtual void NotifyDeferred() = 0;
    virtual void SetOscUncThreshold(uint32_t ppb) = 0;
    // The reference clock's stability: maximum oscillator uncertainty,
    // maximum offset and cap from the first value, the uncertainty threshold
    // from the second.
    virtual void SetRefClockParams(double uncertaintyA, double uncertaintyB) = 0;

  protected:
    ~LxMeClkModMgr() = default;
};
