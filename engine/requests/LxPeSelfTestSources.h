#pragma once

#include <cstdint>

#include "engine/assistance/LxPeTimePoint.h"

// What the statistics self-test reads of components that are built elsewhere:
// narrow views that the engine plugs the real components into.

// One satellite's state from the satellite-position manager.
struct LxPeSatState {
    double positionM[3];
    double velocityMps[3];
    double clockBiasS;
    double clockDrift;
    uint32_t source;  // 0-5, 4 none
};

// The satellite-position manager.
class LxPeSatPosMgr {
  public:
    // Sources the self-test allows.
    static constexpr uint32_t kAllowEphemeris = 0x1;
    static constexpr uint32_t kAllowAlmanac = 0x2;

    // 0 when no state can be computed.
    virtual int GetSatPos(uint16_t svId, const LxPeGpsTimeMs& time, double travelTimeS,
                          uint32_t options, LxPeSatState* out) = 0;
    virtual void GetRangeAzEl(const LxPeSatState& state, const double userEcefM[3], double* rangeM,
                              double lineOfSight[3], double* elevationDeg, double* azimuthDeg) = 0;

  protected:
    ~LxPeSatPosMgr() = default;
};

// The assistance position manager's reference position.
class LxPeAsstPosMgr {
  public:
    virtual bool GetPosEcef(double ecefM[3]) const = 0;
    // Latitude and longitude in degrees, altitude in metres.
    virtual bool GetPosLla(double lla[3]) const = 0;

  protected:
    ~LxPeAsstPosMgr() = default;
};

// The position engine as the self-test reports to it: a failed run records
// stop cause 4.
class LxPeSelfTestOwner {
  public:
    virtual void SetDeathCause(uint32_t cause) = 0;

  protected:
    ~LxPeSelfTestOwner() = default;
};
