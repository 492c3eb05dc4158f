#pragma once

#include <cstdint>

#include "engine/assistance/LxPeSatState.h"

// A satellite's state as the on-chip polynomials need it: from the
// satellite-position manager, for an SV at an LMS with the signal's transit
// time (s). False when no orbit covers the time.
class LxPeSatServices {
  public:
    virtual bool GetSatPos(uint8_t svId, uint32_t lms, double transitS, LxPeSatState* out) = 0;

  protected:
    ~LxPeSatServices() = default;
};

// The receiver as the polynomial sees it.
struct LxPeUserState {
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double heightM = 0.0;
    double clockBiasS = 0.0;
    double clockDrift = 0.0;  // s/s
};

// One GPS SV's point for the chip's own positioning: the user position moved
// by the predicted pseudorange along the line of sight, as a cubic in the
// seconds since t0, p(t) = c0 + c1 t + c2 t^2 + c3 t^3 per ECEF axis.
struct LxPeSvPolynomial {
    static constexpr double kSpanS = 600.0;

    uint32_t t0Lms = 0;
    double spanS = kSpanS;
    // c0x, c0y, c0z, c1x, c1y, c1z, c2x, c2y, c2z, c3x, c3y, c3z
    double coefficients[12] = {};
};
