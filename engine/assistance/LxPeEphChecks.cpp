/*
 * Judges whether ephemerides are plausible and whether a satellite is in view. The horizon test
 * turns a rough satellite position into an elevation and keeps its answers in a short-lived cache
 * shared by later calls. CompareXeoBEPos sets a long-term orbit against a broadcast one and passes
 * the verdict on to the linked managers. SuspectedBadCheck uses EpochShift to bring two records to
 * a common epoch before it compares their orbital planes and positions.
 */
#include <cmath>
#include <cstdlib>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/assistance/LxPeClkCalibrateMgr.h"
#include "engine/assistance/LxPeEphMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "engine/frame/LxDebugMath.h"

namespace {

constexpr double kEarthRate = 7.2921151467e-5;
constexpr double kPi = 3.1415926535898;
constexpr double kThirtyDegrees = 0.523598775598299;
constexpr double kSpeedOfLight = 299792458.0;
constexpr uint32_t kCacheMs = 1000;

double ReducePi(double angle) {
    double r = std::remainder(angle, 2.0 * kPi);
    return r;
}

}  // namespace

int LxPeEphMgrBase::ApproxElevationDeg(const LxPeEph& eph, int32_t tS,
                                       const double userEcef[3]) const {
    double sat[3] = {};
    double scale = 0.0;
    if (constellation_ == 0 || constellation_ == 2) {
        const bool gps = constellation_ == 0;
        const double radius = gps ? 2.65607e7 : 25508560.0;
        const double motion = gps ? 0.00014585 : 0.00015497;
        scale = gps ? 1.6912e14 : 1.6242e14;
        // Treats the orbit as a circle of fixed radius: eccentricity and harmonic corrections are
        // left out, and u is the angle from the ascending node. tS is the time since toe in
        // seconds.
        const double u = eph.m0 + (motion + eph.deltaN) * tS + eph.omega;
        const double Omega = eph.omega0 - kEarthRate * (static_cast<double>(eph.toe) + tS);
        const double cu = lxdebug_cos(u);
        const double su = lxdebug_sin(u);
        const double ci = lxdebug_cos(eph.i0);
        sat[0] = radius * (cu * lxdebug_cos(Omega) - su * ci * lxdebug_sin(Omega));
        sat[1] = radius * (cu * lxdebug_sin(Omega) + su * ci * lxdebug_cos(Omega));
        sat[2] = radius * su * lxdebug_sin(eph.i0);
    } else if (constellation_ == 3) {
        LxPeSatState state;
        EphSatPos(&eph, tS * 1000, tS * 1000, 0.125, &state, false);
        sat[0] = state.x;
        sat[1] = state.y;
        sat[2] = state.z;
        scale = 2.6894e14;
    } else {
        return -90;
    }
    const double dot = sat[0] * userEcef[0] + sat[1] * userEcef[1] + sat[2] * userEcef[2];
    // scale is about the orbit radius times the Earth's radius, so dot / scale approximates the
    // cosine of the angle between user and satellite. Subtracting 0.24 puts zero near the horizon
    // for the circular orbits above. The result is linear in the cosine, not a true angle: a
    // satellite overhead gives (1 - 0.24) * 90 = 68.
    double elevation = std::round((dot / scale - 0.24) * 90.0);
    if (elevation > 90.0) {
        elevation = 90.0;
    } else if (elevation < -90.0) {
        elevation = -90.0;
    }
    return static_cast<int>(elevation);
}

bool LxPeEphMgrBase::IsAboveHorizon(uint32_t id, uint32_t lms, const double userEcef[3],
                                    const LxPeEph* eph) {
    if (!IdOk(id)) {
        return false;
    }
    // The window runs from the call that opened it and is not extended by hits. An earlier lms
    // wraps to a large unsigned difference and starts a new one. Answers are kept by id alone, so
    // within the window a different position or ephemeris gets the earlier answer.
    if (cacheLms_ != kNoLms && lms - cacheLms_ < kCacheMs) {
        if (Has(cacheChecked_, id)) {
            return Has(cacheVisible_, id);
        }
    } else {
        cacheChecked_.Clear();
        cacheVisible_.Clear();
        cacheLms_ = lms;
    }
    if (!TimeKnown()) {
        return false;
    }
    LxPeEph stored;
    if (eph == nullptr) {
        if (GetEphRecord(id, &stored) == 0) {
            return false;
        }
        eph = &stored;
    }
    // Marked only now, so that a call that failed for lack of time or of a record is tried again,
    // while the negative answers below are cached.
    cacheChecked_.Add(id);
    int32_t dt = 0;
    if (!IsValidWithMargin(*eph, lms) || !DtFromToeMs(*eph, lms, &dt)) {
        cacheVisible_.Remove(id);
        return false;
    }
    if (ApproxElevationDeg(*eph, dt / 1000, userEcef) >= 0) {
        cacheVisible_.Add(id);
        return true;
    }
    cacheVisible_.Remove(id);
    return false;
}

bool LxPeEphMgrBase::IsAboveHorizonFromRefPos(uint32_t id, uint32_t lms, const LxPeEph* eph) {
    double user[3] = {};
    if (links_.refPos == nullptr || links_.refPos->GetPosEcef(user) == 0) {
        return false;
    }
    return IsAboveHorizon(id, lms, user, eph);
}

// Returns 0 when both orbits agree, 1 when they differ and 2 when they cannot be compared, which
// changes no marks.
int LxPeEphMgrBase::CompareXeoBEPos(const LxPeEph& xeo, const LxPeEph& broadcast) {
    if (xeo.constellation != broadcast.constellation || xeo.svId != broadcast.svId ||
        xeo.source != LX_EPH_SOURCE_XEO || broadcast.source != LX_EPH_SOURCE_BROADCAST) {
        return 2;
    }
    const uint32_t now = CurrentLms();
    if (!IsValidWithMargin(xeo, now) || !IsValidWithMargin(broadcast, now)) {
        return 2;
    }
    const uint8_t number = static_cast<uint8_t>(xeo.svId);
    uint32_t xeoWeek = xeo.week;
    if (links_.clkCal != nullptr) {
        const uint32_t calibrated = links_.clkCal->GetCalibrationWeek(constellation_, number);
        if (calibrated != 0) {
            xeoWeek = calibrated;
        }
    }
    LxPeSatState a;
    LxPeSatState b;
    int32_t dToc = 0;
    int32_t dToe = 0;
    // A calibration week that differs from the record's own counts as valid even if the record's
    // valid flag is clear.
    DtFromTocMs(xeo, now, xeoWeek, xeo.weekValid || xeoWeek != xeo.week, &dToc);
    DtFromToeMs(xeo, now, &dToe);
    EphSatPos(&xeo, dToc, dToe, 0.0, &a, false);
    DtFromTocMs(broadcast, now, broadcast.week, broadcast.weekValid, &dToc);
    DtFromToeMs(broadcast, now, &dToe);
    EphSatPos(&broadcast, dToc, dToe, 0.0, &b, false);
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    const double dz = a.z - b.z;
    const double squared = dx * dx + dy * dy + dz * dz;
    const double clockM = std::fabs(a.clockBiasS - b.clockBiasS) * kSpeedOfLight;
    // Compares squares: 250000 is 500 m squared. Both limits must hold, so 300 m with 50 m of
    // clock passes and 300 m with 120 m does not.
    const int verdict = squared < 250000.0 && clockM < 100.0 ? 0 : 1;
    lxpe_Log(14, "CompareXeoBEPos(%s,%d): deltaPos:%.1f m  deltaClk:%.1f m\n",
             lxpe_GnssName(constellation_), number, std::sqrt(squared), clockM);
    if (verdict == 0) {
        MarkVerified(number);
        if (XeoBad(number)) {
            links_.xeo->ClearSvBad(constellation_, number);
            lxpe_Log(14, "rehabilitate the suspected Xeo(%s,%d)!\n", lxpe_GnssName(constellation_),
                     number);
        }
        return 0;
    }
    if (links_.xeo != nullptr && !XeoBad(number)) {
        links_.xeo->SetSvBad(constellation_, number, 0);
    }
    if (links_.rangeAid != nullptr) {
        links_.rangeAid->InvalidateSv(EngineId(number));
    }
    lxpe_Log(14, "suspected Xeo (%s,%d)\n", lxpe_GnssName(constellation_), number);
    return 1;
}

void LxPeEphMgrBase::EpochShift(LxPeEph* eph, int32_t seconds) {
    // Seconds since week 0, so a shift can cross a week boundary: toe 604000 in week 10 plus 3600
    // s becomes toe 2800 in week 11. T must not be negative, which holds for the midpoint
    // SuspectedBadCheck moves to.
    const int64_t T =
        static_cast<int64_t>(eph->toe) + 604800 * static_cast<int64_t>(eph->week) + seconds;
    const uint32_t newToe = static_cast<uint32_t>(T % 604800);
    const int64_t D = static_cast<int64_t>(newToe) - eph->toe;
    eph->week = static_cast<uint32_t>(T / 604800);
    eph->toe = newToe;
    eph->omega0 += static_cast<double>(D) * eph->omegaDot;
    // omega0 is referred to the start of the week. D - seconds is 0 within a week and -604800
    // after crossing into the next, which allows for the Earth's turn between the two week starts.
    eph->omega0 += static_cast<double>(D - seconds) * kEarthRate;
    eph->omega0 = ReducePi(eph->omega0);
    const double A = eph->sqrtA * eph->sqrtA;
    eph->m0 += seconds * std::sqrt(3.986005e14 / (A * A * A));
    eph->m0 = ReducePi(eph->m0);
}

void LxPeEphMgrBase::SuspectedBadCheck(const LxPeEph& first, const LxPeEph& second,
                                       uint32_t* toeDiffS, bool* sameSlotPlane) const {
    *toeDiffS = 0xFFFFFFFFu;
    *sameSlotPlane = false;
    if (!first.weekValid || !second.weekValid) {
        return;
    }
    const int64_t t1 = first.toe + 604800 * static_cast<int64_t>(first.week);
    const int64_t t2 = second.toe + 604800 * static_cast<int64_t>(second.week);
    // The later record is expected second. Only an assistance or XEO record may arrive the other
    // way round; the swapped call then has its epochs in order and cannot recurse again. Otherwise
    // the outputs keep their "not compared" values.
    if (t1 > t2) {
        if (first.source == LX_EPH_SOURCE_ASSIST || first.source == LX_EPH_SOURCE_XEO) {
            SuspectedBadCheck(second, first, toeDiffS, sameSlotPlane);
        }
        return;
    }
    const int64_t d = t2 - t1;
    *toeDiffS = static_cast<uint32_t>(d);
    LxPeEph a = first;
    LxPeEph b = second;
    // The second shift takes the odd second: for d = 7201 the records move by +3600 and -3601 and
    // meet at one epoch.
    EpochShift(&a, static_cast<int32_t>(d / 2));
    EpochShift(&b, -static_cast<int32_t>(d - d / 2));
    const double dNode = ReducePi(a.omega0 - b.omega0);
    // The sum of perigee argument and mean anomaly is compared because, on a nearly circular
    // orbit, the two can differ widely while the satellite's place is the same. ReducePi keeps
    // angles on either side of pi close: 3.13 and -3.13 differ by about 0.02.
    const double dLatitude = ReducePi((a.omega + a.m0) - (b.omega + b.m0));
    if (std::fabs(dNode) < kThirtyDegrees && std::fabs(dLatitude) < kThirtyDegrees) {
        *sameSlotPlane = true;
        return;
    }
    lxpe_Log(14, "SuspectedBadEph %s,%d (%ld)\n", lxpe_GnssName(constellation_), second.svId,
             static_cast<int32_t>(d));
}
