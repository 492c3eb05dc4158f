/*
 * Turns broadcast ephemerides in physical units into the integers that the RRLP fields carry. The
 * reference position is converted from ECEF to geodetic first, then one ephemeris per wanted PRN
 * is chosen and scaled, and the file's ionosphere and UTC parameters follow when it has them.
 */
#include "testsupport/suplserver/SuplAssistanceFromRinex.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace testsupport {

namespace {

// The exponent is that of the field's unit, a power of two: a crs of 37.5 m with exponent -5
// becomes 37.5 * 32 = 1200. Angles come in radians and are divided by pi first, as GPS sends them
// in semicircles.
int Scaled(double value, int exponent, bool semicircles = false) {
    const double v = semicircles ? value / M_PI : value;
    return static_cast<int>(std::lround(std::ldexp(v, -exponent)));
}
// For fields that use all 32 bits: a sqrtA of 5153.7 at 2^-19 gives about 2.70e9, more than a
// signed int holds.
uint32_t ScaledU(double value, int exponent) {
    return static_cast<uint32_t>(std::llround(std::ldexp(value, -exponent)));
}

}  // namespace

ScriptedSuplAssistance SuplAssistanceFromRinex(const RinexNavFile& nav, uint32_t week, double towS,
                                               const double ecef[3], const std::vector<int>& prns) {
    ScriptedSuplAssistance a;
    a.gpsWeek = static_cast<int>(week % 1024);
    a.gpsTow23b = static_cast<uint32_t>(std::lround(towS / 0.08));
    // WGS 84 geodetic position of the reference point.
    const double aE = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    const double p = std::hypot(ecef[0], ecef[1]);
    double lat = std::atan2(ecef[2], p * (1 - e2));
    double h = 0;
    // Height and latitude depend on each other, so they are refined in turn, starting from the
    // latitude that holds for zero height.
    for (int i = 0; i < 6; ++i) {
        const double n = aE / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
        h = p / std::cos(lat) - n;
        lat = std::atan2(ecef[2], p * (1 - e2 * n / (n + h)));
    }
    a.latitudeDeg = lat * 180 / M_PI;
    a.longitudeDeg = std::atan2(ecef[1], ecef[0]) * 180 / M_PI;
    a.altitudeM = static_cast<int>(std::lround(h));
    std::map<int, const RinexEph*> nearest;
    for (const RinexEph& e : nav.ephs) {
        // Once 16 PRNs are in the map no new one is let in, but those already there still compete
        // for a nearer toe.
        if (std::find(prns.begin(), prns.end(), e.prn) == prns.end() || nearest.size() >= 16) {
            if (nearest.count(e.prn) == 0) {
                continue;
            }
        }
        const RinexEph*& best = nearest[e.prn];
        if (best == nullptr || std::fabs(e.toe - towS) < std::fabs(best->toe - towS)) {
            best = &e;
        }
    }
    for (const auto& [prn, e] : nearest) {
        ScriptedSuplEphemeris x;
        x.satelliteId = prn - 1;
        x.codeOnL2 = static_cast<int>(e->codesOnL2);
        x.ura = 0;
        x.health = static_cast<int>(e->health);
        x.iodc = static_cast<int>(e->iodc);
        x.l2PFlag = static_cast<int>(e->l2PFlag);
        x.tgd = Scaled(e->tgd, -31);
        // Reduced to seconds of the week before the 16 s scaling: 345600 s gives 21600.
        x.toc = static_cast<int>(std::lround(std::fmod(e->toc, 604800.0) / 16));
        x.af2 = Scaled(e->af2, -55);
        x.af1 = Scaled(e->af1, -43);
        x.af0 = Scaled(e->af0, -31);
        x.crs = Scaled(e->crs, -5);
        x.deltaN = Scaled(e->deltaN, -43, true);
        x.m0 = Scaled(e->m0, -31, true);
        x.cuc = Scaled(e->cuc, -29);
        x.e = ScaledU(e->e, -33);
        x.cus = Scaled(e->cus, -29);
        x.aPowerHalf = ScaledU(e->sqrtA, -19);
        x.toe = static_cast<int>(std::lround(e->toe / 16));
        x.fitFlag = e->fitHours > 4 ? 1 : 0;
        x.aoda = 0;
        x.cic = Scaled(e->cic, -29);
        x.omega0 = Scaled(e->omega0, -31, true);
        x.cis = Scaled(e->cis, -29);
        x.i0 = Scaled(e->i0, -31, true);
        x.crc = Scaled(e->crc, -5);
        x.w = Scaled(e->omega, -31, true);
        x.omegaDot = Scaled(e->omegaDot, -43, true);
        x.iDot = Scaled(e->idot, -43, true);
        a.ephemerides.push_back(x);
    }
    if (nav.hasIono) {
        const int alphaExp[4] = {-30, -27, -24, -24};
        const int betaExp[4] = {11, 14, 16, 16};
        for (int i = 0; i < 4; ++i) {
            a.ionosphere[i] = Scaled(nav.ionAlpha[i], alphaExp[i]);
            a.ionosphere[4 + i] = Scaled(nav.ionBeta[i], betaExp[i]);
        }
    }
    if (nav.hasUtc) {
        a.utcA0 = Scaled(nav.utcA0, -30);
        a.utcA1 = Scaled(nav.utcA1, -50);
        a.utcTot = static_cast<int>(nav.utcTot / 4096);
        a.utcWNt = static_cast<int>(nav.utcWeek % 256);
    }
    // The same leap second count before and after means that no change is announced, whatever week
    // and day stand beside it.
    a.utcDeltaTls = a.utcDeltaTlsf = nav.hasLeap ? nav.leapSeconds : 13;
    a.utcWNlsf = a.utcWNt;
    a.utcDN = 7;
    a.almanac.clear();
    a.acquisition.clear();
    return a;
}

}  // namespace testsupport
