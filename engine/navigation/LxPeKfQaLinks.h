#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/navigation/LxPeLsq.h"

// What the filter's integrity checks, accuracy estimate and satellite checks
// reach of the assistance side, through a narrow view; the engine plugs the
// real components in. A null view skips what needs it.

// The assistance side: oscillator offset, ids, GLONASS time and ephemeris,
// long-term orbits and the satellite health manager.
class LxPeKfQaAsstView {
  public:
    // Oscillator offset and its uncertainty (s/s).
    virtual void GetOscOff(double* offsetSS, double* uncSS) = 0;
    virtual bool SvIdToGnss(uint32_t svId, uint32_t* constellation, uint8_t* number) const = 0;
    virtual bool HasGlnsTime() const = 0;
    // The ephemeris status code of a GLONASS SV (0 usable).
    virtual int GetGlnsEphStatus(uint32_t svId) const = 0;
    // Marks the SV in the long-term-orbit manager's high-residual set.
    virtual void SetXeoSvBad(uint32_t constellation, uint8_t number) = 0;
    // The current long-term-orbit identifier: its first 4 bytes, zero-filled
    // when shorter.
    virtual uint32_t GetXeoId() const = 0;
    // The health manager's detection entry, table index (negative when
    // none), state and compare-and-set.
    virtual void OnSuspect(uint32_t constellation, uint32_t number) = 0;
    virtual int HealthIndex(uint32_t constellation, uint32_t number) const = 0;
    virtual uint8_t HealthState(int index) const = 0;
    virtual bool HealthCompareAndSet(int index, uint8_t expected, uint8_t state) = 0;

  protected:
    ~LxPeKfQaAsstView() = default;
};
