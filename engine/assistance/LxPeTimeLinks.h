#pragma once

#include <cstdint>

#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxHostServices.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxMeasEng.h"
#include "engine/frame/LxPeEngineLinks.h"

// The time and assistance managers reach the request state machine's CNTIN
// entry and the position engine's measurement manager only through these
// narrow views (the aiding list: engine/frame/LxPeEngineLinks.h); the
// measurement engine they reach through its own interface LxMeasEng, which
// its controller implements. The engine plugs the real components in.

// The position engine's measurement manager as the time manager reads it. The
// manager itself lives with the requests, above this library, and implements
// this view.
class LxPeTimeMsmtView {
  public:
    // LMS of the current measurement epoch.
    virtual uint32_t GetMsmtLms() const = 0;
    // The SV's valid measurement of the current epoch, or null.
    virtual const LxMeSigMeas* GetCurrMeas(uint16_t svId) const = 0;
    // The valid measurements of the current epoch, by index.
    virtual uint16_t GetMeasuredCount() const = 0;
    virtual const LxMeSigMeas* GetMeasuredAt(uint16_t index) const = 0;
    // Set by sleep recovery: whether the Dopplers measured at start can seed
    // the aiding.
    virtual void SetInitialDopplersValid(bool valid) = 0;

  protected:
    ~LxPeTimeMsmtView() = default;
};

// The request state machine as the CNTIN machine reports to it. The machine
// itself (LxReqSm) lives with the requests, above this library, and
// implements this view; the CNTIN machine must not link upwards.
class LxPeCntinReport {
  public:
    virtual void SetCntinMeas(int32_t status, double offset, double uncertainty) = 0;
    virtual void DispatchFreqUpdate(const LxFreqStatus& record) = 0;

  protected:
    ~LxPeCntinReport() = default;
};
