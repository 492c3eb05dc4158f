#pragma once

#include <cstdint>

#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPeEngineLinks.h"
#include "engine/frame/LxSet.h"
#include "engine/requests/LxPeFixReport.h"

// What the fix status reads of the engine's other components. The time and
// oscillator managers are the real ones; the aiding list and the measurement
// manager are the engine's shared views (engine/frame/LxPeEngineLinks.h); the
// Kalman filter and the assistance hub are narrow views of their own.

class LxPeKF {
  public:
    // The flag that keeps the C/N0 filter smoothing while the receiver moves.
    virtual bool IsDynamic() const = 0;

  protected:
    ~LxPeKF() = default;
};

class LxPeAsstMgr {
  public:
    static constexpr int kNoEntry = -1;
    static constexpr int kNoGlonassSlot = 0;

    // Constellation and number of an engine SV id; false when it maps to none.
    virtual bool SvIdToGnss(uint8_t svId, uint8_t* constellation, uint8_t* number) const = 0;
    // The GLONASS slot 1-24 of a frequency channel, 0 when unknown.
    virtual uint8_t GlonassSlotOfChannel(int channel) const = 0;
    // SVs with aiding data.
    virtual const LxSet96& GetSvSet() const = 0;
    virtual void GetStatusBytes(uint8_t bytes[3], uint32_t* pendingTime) const = 0;
    // The status code of the ephemeris manager for the constellation (GPS and
    // QZSS by number, SBAS by SV id, GLONASS by slot), kNoEntry when the
    // manager holds nothing for it.
    virtual int GetEphStatus(uint8_t constellation, uint8_t number, uint8_t svId,
                             uint32_t now) const = 0;

  protected:
    ~LxPeAsstMgr() = default;
};
