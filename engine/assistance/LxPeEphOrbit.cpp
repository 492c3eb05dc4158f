/*
 * Turns an unpacked ephemeris into a satellite's earth-fixed position, velocity and clock
 * correction. EphSatPos solves the orbit angle through Kepler, applies the harmonic corrections,
 * then rotates the in-plane point into earth axes. Both methods are static and keep no state; the
 * time offsets are used as passed, with no week wrap applied here.
 */
#include <cmath>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeEphMgr.h"
#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxpe_ephmgr";
constexpr double kMu = 3.986005e14;                // m^3/s^2
constexpr double kEarthRate = 7.2921151467e-5;     // rad/s
// Equals -2 * sqrt(kMu) / c^2, so it has to change together with kMu.
constexpr double kRelativityF = -4.442807633e-10;  // s/m^1/2
constexpr int kKeplerIterations = 20;
// A step below 1e-12 rad leaves the orbit well under a millimetre; a stop at
// 1e-8 would leave up to e x 1e-8 rad, several millimetres along track.
constexpr double kKeplerTolerance = 1e-12;
constexpr uint8_t kZoneOrbitDebug = 71;

bool ZoneOn(uint8_t zone) {
    return LxUtils::IsLogEnabled(zone);
}

}  // namespace

// Fixed-point iteration of E = M + e sin E, started at M. Each step shrinks by a factor of about e
// at most: with e = 0.01 the steps run near 1e-2, 1e-4, 1e-6, so about seven passes suffice, while
// an e near 1 can use up the limit.
int LxPeEphMgrBase::Kepler(double meanAnomaly, double e, double* eccentricAnomaly) {
    double E = meanAnomaly;
    for (int i = 0; i < kKeplerIterations; ++i) {
        const double f = E - meanAnomaly - e * lxdebug_sin(E);
        E -= f;
        if (std::fabs(f) < kKeplerTolerance) {
            *eccentricAnomaly = E;
            return 1;
        }
    }
    *eccentricAnomaly = E;
    lxpe_Log(14, "LxPeEphMgr::Kepler did not converge in %d iterations\n", kKeplerIterations);
    return 0;
}

int LxPeEphMgrBase::EphSatPos(const LxPeEph* eph, int32_t dTocMs, int32_t dToeMs, double flightS,
                              LxPeSatState* out, bool withDrift) {
    if (eph == nullptr || out == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    const LxPeEph& k = *eph;
    if (ZoneOn(kZoneOrbitDebug)) {
        lxpe_Log(kZoneOrbitDebug,
                 "EphMgr: dToc:%ld  dToe:%ld  dFlt:%.15e  Eph:{ %.15e %.15e %.15e %.15e\n", dTocMs,
                 dToeMs, flightS, k.af0, k.af1, k.af2, k.tgd);
        lxpe_Log(kZoneOrbitDebug,
                 "EphMgr: Eph: %.15e %.15e %.15e %.15e %.15e %.15e %.15e %.15e %.15e %.15e %.15e\n",
                 k.crs, k.deltaN, k.m0, k.cuc, k.e, k.cus, k.sqrtA, k.cic, k.omega0, k.cis, k.i0);
        lxpe_Log(kZoneOrbitDebug, "EphMgr: Eph: %.15e %.15e %.15e %.15e %lu %lu }\n", k.crc,
                 k.omega, k.omegaDot, k.idot, k.toc, k.toe);
    }
    const double tk = dToeMs / 1000.0;
    const double tc = dTocMs / 1000.0;
    const double A = k.sqrtA * k.sqrtA;
    const double n = std::sqrt(kMu / (A * A * A)) + k.deltaN;
    const double M = k.m0 + n * tk;
    double E = M;
    // E is filled even without convergence; the state is then built from the last iterate.
    Kepler(M, k.e, &E);
    const double sinE = lxdebug_sin(E);
    const double cosE = lxdebug_cos(E);

    out->clockBiasS =
        k.af0 + k.af1 * tc + k.af2 * tc * tc + kRelativityF * k.e * k.sqrtA * sinE - k.tgd;

    const double oneMinusE2 = 1.0 - k.e * k.e;
    // Both arguments lack the common positive divisor 1 - e cos E, which does not change the
    // angle; atan2 keeps the quadrant.
    const double v = lxdebug_atan2(std::sqrt(oneMinusE2) * sinE, cosE - k.e);
    const double phi = v + k.omega;
    const double sin2Phi = lxdebug_sin(2.0 * phi);
    const double cos2Phi = lxdebug_cos(2.0 * phi);
    const double u = phi + k.cuc * cos2Phi + k.cus * sin2Phi;
    const double r =
        k.crs * sin2Phi + k.crc * cos2Phi + A * oneMinusE2 / (1.0 + k.e * lxdebug_cos(v));
    const double i = k.i0 + k.idot * tk + k.cis * sin2Phi + k.cic * cos2Phi;
    // The flight time turns the axes to those at reception: 0.075 s is about 5.5e-6 rad, some 145
    // m at GPS orbit radius.
    const double Omega = k.omega0 + (k.omegaDot - kEarthRate) * (tk + flightS) - kEarthRate * k.toe;

    const double sinU = lxdebug_sin(u);
    const double cosU = lxdebug_cos(u);
    const double sinI = lxdebug_sin(i);
    const double cosI = lxdebug_cos(i);
    const double sinO = lxdebug_sin(Omega);
    const double cosO = lxdebug_cos(Omega);
    const double xp = r * cosU;
    const double yp = r * sinU;
    out->x = xp * cosO - yp * cosI * sinO;
    out->y = xp * sinO + yp * cosI * cosO;
    out->z = yp * sinI;

    // The rates of the harmonic corrections are left out: a few cm/s.
    const double p = A * oneMinusE2;
    const double s = kMu / std::sqrt(kMu * p);
    // a is the rate of xp; b is the rate of yp times -cosI, ready for the node rotation below.
    const double a = -s * (sinU + k.e * lxdebug_sin(k.omega));
    const double b = -s * (cosU + k.e * lxdebug_cos(k.omega)) * cosI;
    const double w = k.omegaDot - kEarthRate;
    out->vx = b * sinO + a * cosO - w * out->y + k.idot * out->z * sinO;
    out->vy = a * sinO - b * cosO + w * out->x - k.idot * out->z * cosO;
    // Dividing by cosI takes back the factor put into b.
    out->vz = -b * sinI / cosI + yp * k.idot * cosI;

    if (withDrift) {
        out->clockDriftSps = k.af1;
    }
    out->sourceKind = k.source;
    return 1;
}
