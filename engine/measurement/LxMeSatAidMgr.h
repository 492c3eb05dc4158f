#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"

// The satellite-aiding manager as the measurement chain reads it.
class LxMeSatAidMgr {
  public:
    // The SV's aiding propagated to the time; null without an entry. The
    // result is overwritten by the next call.
    virtual const LxMeSatAid* GetSatAid(uint16_t svId, double targetTimeMs) = 0;
    // The aiding's GPS (or GLONASS) system time at the time, with its
    // uncertainty when asked for.
    virtual double GetAidSysTm(double timeMs, double* uncertaintyS, bool glonass) = 0;

  protected:
    ~LxMeSatAidMgr() = default;
};
