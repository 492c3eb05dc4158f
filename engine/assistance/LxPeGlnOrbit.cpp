/*
 * Computes a GLONASS satellite's position, velocity and clock bias for a time offset, in
 * milliseconds, from its ephemeris. GetSatPos takes the channel's cached state, reseeds it when
 * the slot or tb differs, and moves it by whole Rk4Step calls, forward or backward, to within a
 * minute of the target. The remainder is integrated on a copy, so the cache stays on a 60-second
 * grid for the next call. Integration runs in kilometres, and the results leave in metres.
 */
#include <cmath>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeTimeManager.h"

// Numerical propagation of a GLONASS broadcast state vector: PZ-90 frame,
// second zonal harmonic and the broadcast lunisolar acceleration, classical
// fourth-order Runge-Kutta in 60-second steps kept per channel.

namespace {
constexpr double kMu = 398600.44;
constexpr double kJ2x15 = 0.001623945;
constexpr double kAe2 = 40680618.83449601;
constexpr double kOmega2 = 5.3174941173225e-9;
constexpr double kTwoOmega = 0.0001458423;
constexpr double kOmega = 7.2921151467e-5;
constexpr int32_t kStepMs = 60000;
}  // namespace

// Gives velocity in d[0..2] and acceleration in d[3..5]. The frame turns with the Earth about z,
// hence the centrifugal (kOmega2) and Coriolis (kTwoOmega) terms on x and y but not on z.
void LxPeGlnEphMgr::Derivatives(const double s[6], const double acc[3], double d[6]) {
    const double x = s[0];
    const double y = s[1];
    const double z = s[2];
    const double r2 = x * x + y * y + z * z;
    const double r = std::sqrt(r2);
    const double r3 = r2 * r;
    const double r5 = r3 * r2;
    const double k = -kJ2x15 * kAe2 * kMu / r5;
    const double q = 5.0 * z * z / r2;
    const double g = -kMu / r3;
    d[0] = s[3];
    d[1] = s[4];
    d[2] = s[5];
    d[3] = k * x * (1.0 - q) + g * x + kOmega2 * x + kTwoOmega * s[4] + acc[0];
    d[4] = k * y * (1.0 - q) + g * y + kOmega2 * y - kTwoOmega * s[3] + acc[1];
    d[5] = k * z * (3.0 - q) + g * z + acc[2];
}

void LxPeGlnEphMgr::Rk4Step(double s[6], const double acc[3], double h) {
    double k1[6];
    double k2[6];
    double k3[6];
    double k4[6];
    double t[6];
    Derivatives(s, acc, k1);
    for (int i = 0; i < 6; ++i) {
        t[i] = s[i] + 0.5 * h * k1[i];
    }
    Derivatives(t, acc, k2);
    for (int i = 0; i < 6; ++i) {
        t[i] = s[i] + 0.5 * h * k2[i];
    }
    Derivatives(t, acc, k3);
    for (int i = 0; i < 6; ++i) {
        t[i] = s[i] + h * k3[i];
    }
    Derivatives(t, acc, k4);
    for (int i = 0; i < 6; ++i) {
        s[i] += (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]) * h / 6.0;
    }
}

int LxPeGlnEphMgr::GetSatPos(uint32_t channelId, const LxPeGlnEph& eph, int32_t tMs, double flightS,
                             LxPeSatState* out) {
    // Out-of-range channels share the one extra entry at the end.
    Cache& c = ChannelOk(channelId) ? cache_[channelId - kFirstId] : cache_[kChannels];
    if (c.key == 0 || c.key != eph.slot || c.tb != eph.tb) {
        c.key = eph.slot;
        c.tb = eph.tb;
        c.tMs = 0;
        for (int i = 0; i < 3; ++i) {
            c.state[i] = eph.pos[i];
            c.state[3 + i] = eph.vel[i];
            c.acc[i] = eph.acc[i];
        }
    }
    const int32_t dir = tMs >= c.tMs ? 1 : -1;
    lastCachedSteps_ = 0;
    // From 0 to 150000 ms this takes two steps, leaving 30 s for the copy below; to -90000 ms it
    // takes one step back and leaves -30 s. The 64-bit difference cannot overflow.
    while (std::abs(static_cast<int64_t>(tMs) - c.tMs) >= kStepMs) {
        Rk4Step(c.state, c.acc, dir * 60.0);
        c.tMs += dir * kStepMs;
        ++lastCachedSteps_;
    }
    double s[6];
    for (int i = 0; i < 6; ++i) {
        s[i] = c.state[i];
    }
    lastRestStep_ = tMs != c.tMs;
    if (lastRestStep_) {
        Rk4Step(s, c.acc, (tMs - c.tMs) / 1000.0);
    }
    double clock = eph.tauN - (tMs / 1000.0) * eph.gammaN;
    if (links_.time != nullptr && links_.time->Record().tauGpsValid != 0 &&
        !links_.time->InBlackout()) {
        clock += links_.time->Record().tauGpsS;
    }
    const double x = s[0] * 1000.0;
    const double y = s[1] * 1000.0;
    // First-order rotation by the angle the Earth turns during the signal's flight.
    out->x = x + flightS * kOmega * y;
    out->y = y - flightS * kOmega * x;
    out->z = s[2] * 1000.0;
    out->vx = s[3] * 1000.0;
    out->vy = s[4] * 1000.0;
    out->vz = s[5] * 1000.0;
    out->clockBiasS = -clock;
    out->clockDriftSps = eph.gammaN;
    out->sourceKind = LxPeSatState::kSourceBroadcast;
    lxpe_Log(71, "LxPeGlnEphMgr::GetSatPos: Using BE for OSN:%d\n", eph.slot);
    return 1;
}
