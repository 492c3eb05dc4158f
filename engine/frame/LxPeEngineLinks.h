#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"

// Narrow views of two position-engine components that the time manager and
// the fix status both read. One declaration each, so that every part of the
// engine sees the same class; the engine plugs the real components in.

// The range-aid generator's satellite aiding list.
class LxPeSatAidList {
  public:
    // The SV's aiding record, or null.
    virtual const LxMeSatAid* Find(uint16_t svId) const = 0;

  protected:
    ~LxPeSatAidList() = default;
};

// The measurement of one SV in the current epoch, as the fix status uses it.
struct LxPeFixMsmt {
    uint32_t statusWord = 0;  // bit 1 measured, bit 9 power, bit 14 own C/N0
    double cn0DbHz = 0.0;
    double signalPowerDbm = 0.0;
    double timeUncertaintyS = 0.0;
};

// The position engine's measurement manager: the current epoch's measurements.
class LxPeMsmtMgr {
  public:
    // The SV's measurement of the current epoch, or null.
    virtual const LxMeSigMeas* GetMeas(uint16_t svId) const = 0;
    // LMS of the current measurement epoch.
    virtual uint32_t GetMsmtLms() const = 0;
    // SV ids present in the current epoch.
    virtual const LxSet96& GetEpochSet() const = 0;
    // False when the SV has no measurement in the epoch.
    virtual bool GetMeasurement(uint8_t svId, LxPeFixMsmt* out) const = 0;
    // The measured SVs of the current epoch, by index.
    virtual uint16_t GetMeasuredCount() const = 0;
    virtual const LxMeSigMeas* GetMeasuredAt(uint16_t index) const = 0;
    virtual void SetInitialDopplersValid(bool valid) = 0;

  protected:
    ~LxPeMsmtMgr() = default;
};
