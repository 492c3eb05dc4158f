#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"

// The position engine's measurement manager as the navigation filters, the
// measurement model and the first fix read it. The manager lives with the
// requests, above this library, and implements this view.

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
