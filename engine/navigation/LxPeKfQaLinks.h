#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/navigation/LxPeLsq.h"

// What the filter's integrity checks, accuracy estimate and satellite checks
// reach of components built elsewhere, each through a narrow view; the
// engine plugs the real components in. A null view skips what needs it.

// One pseudorange evaluated by the measurement model at the filter's state.
struct LxPeKfPrEval {
    double measured = 0.0;   // m
    double predicted = 0.0;  // m
    double noise = 0.0;      // the model's noise output
    double h[8] = {};        // geometry row, elements 1 to states
    int states = 0;
};

// One range rate of the epoch evaluated at a position.
struct LxPeKfRrEval {
    double measured = 0.0;   // m/s
    double predicted = 0.0;  // m/s
    int16_t svId = 0;
    int32_t kind = 0;
};

// The filter's own packers and model calls, and its bookkeeping, as the
// checks use them.
class LxPeKfQaFilterView {
  public:
    static constexpr uint32_t kPackFailed = 0xFFFFFFFFu;

    // Packs the SV's pseudorange (the previous epoch's allowed on request)
    // and evaluates it at the filter's state, in the first-epoch form on
    // request. kPackFailed when nothing was packed, else the model's status
    // (0 done).
    virtual uint32_t EvalPr(uint16_t svId, bool allowPrevious, bool firstEpoch,
                            LxPeKfPrEval* out) = 0;
    // External-location component 0 latitude, 1 longitude, 2 altitude:
    // false when it is not packed, else measurement minus prediction.
    virtual bool EvalExtLoc(int component, double* residual) = 0;
    // Packs the epoch's range rates (at most max), solves a velocity from
    // them (zero when that fails) and evaluates them at the position with
    // the oscillator offset (m/s), its variance and the time shift (ms).
    // The number packed; -1 when the model failed.
    virtual int EvalRangeRates(const double* lla, double oscMps, double oscVarMps2, int32_t dtsMs,
                               LxPeKfRrEval* out, int max) = 0;
    // Logs the reset and clears the stored reset times.
    virtual void OnPositionReset() = 0;
    virtual bool IsAirborne() const = 0;
    virtual bool IsExtLocUsable() const = 0;

  protected:
    ~LxPeKfQaFilterView() = default;
};
