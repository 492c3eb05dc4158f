#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"

// The navigation filters reach the position engine's measurement manager,
// the SBAS ionosphere grid and the GLONASS ephemeris accuracy only through
// these narrow views; the engine plugs the real components in. The
// measurement manager lives with the requests, above this library.

// One SV's range record as the filters keep it per SV.
struct LxPeNavSvRange {
    static constexpr uint32_t kFullPrValid = 0x2;
    static constexpr uint32_t kRangeRateUsable = 0x10;

    double rangeMs = 0.0;      // whole range in ms (SBAS SVs use it as their value)
    double subMsRangeM = 0.0;  // the part of the range below one millisecond
    double sigmaM = 1000.0;
    uint32_t lms = 0;
    int32_t intMs = -1;  // -1: unknown
    int32_t knownMs = -1;
    uint32_t status = 0;
};

class LxPeNavMsmtView {
  public:
    // LMS of the current measurement epoch.
    virtual uint32_t GetMsmtLms() const = 0;
    // The SV's valid measurement of the current epoch, or null.
    virtual const LxMeSigMeas* GetCurrMeas(uint16_t svId) const = 0;
    // The current measurement, or one held over from a recent epoch.
    virtual const LxMeSigMeas* GetMeas(uint16_t svId, bool allowStored,
                                       bool allowAnyCurrent) const = 0;
    // The SV's range record; false when the id has none.
    virtual bool GetSvRange(uint16_t svId, LxPeNavSvRange* out) const = 0;
    // Writes the resolved whole milliseconds back into the SV's record.
    virtual void SetSvIntMs(uint16_t svId, int32_t intMs) = 0;

  protected:
    ~LxPeNavMsmtView() = default;
};

// The SBAS manager's ionosphere grid and its gate on new ionosphere
// computations.
class LxPeSbasIonoView {
  public:
    virtual bool HasIonoGrid() const = 0;
    // The grid delay (m) on L1 for a line of sight; false when the grid has
    // nothing for it.
    virtual bool GetIonoDelay(float azimuthDeg, float elevationDeg, float* delayM) = 0;
    virtual bool IsIonoGateSet() const = 0;
    virtual void ClearIonoGate() = 0;

  protected:
    ~LxPeSbasIonoView() = default;
};

// The GLONASS ephemeris manager's accuracy figure of an SV.
class LxPeGlnsAccuracyView {
  public:
    virtual bool GetAccuracy(uint8_t svId, uint32_t lms, float* accuracyM) const = 0;

  protected:
    ~LxPeGlnsAccuracyView() = default;
};
