/*
 * Decides for one residual at a time whether the filter should drop the measurement. Range rates
 * take a short test without memory; pseudoranges pass a whole-millisecond test, a comparison of
 * height with terrain, and then limits chosen from the filter's present confidence. Those limits
 * widen after a gap in fixes or when few satellites were seen lately, which is why the object
 * keeps measurement times and the update count of the last reset between calls.
 */
#include "engine/navigation/LxPeVetter.h"

#include <cmath>

#include "engine/frame/LxNumeric.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr const char* kModule = "lxposeng/poscomp/lxpe_vetterkf";

template <typename... Args>
void Log(const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(kZone)) {
        LxUtils::Log(LxUtils::Instance(), kZone, format, args...);
    }
}

bool IsSbas(int32_t sv) {
    return sv >= 33 && sv <= 51;
}

}  // namespace

LxPeVetter::LxPeVetter() {
    Reset();
}

// A slot that never saw a pseudorange is not taken for a recent one.
void LxPeVetter::Reset() {
    enabled = 1;
    for (int32_t& t : lastMsmtMs) {
        t = kNever;
    }
    resetCount = 0;
    checked = rejected = intMsError = crossCorrSuspect = excludeSv = 0;
}

// Rejects only when the residual passes a fixed limit and its square exceeds the velocity
// variance. With countR 5, a residual of 6 m/s and a variance of 30, 6 > 5 and 30 < 36, so it is
// rejected.
bool LxPeVetter::CheckRangeRate(const LxPeVetterInput& in) const {
    if (in.flagE == 0 || in.countR == 0 || in.dynamics > 2 || in.flagW != 0) {
        return false;
    }
    double threshold = 10.0;
    if (in.countR > 4) {
        threshold = 5.0;
    }
    const int32_t sv = in.meas->svId;
    if (in.dynamics == 2) {
        threshold = 20.0;
    } else if (in.meas->ss < -145.0 && in.countR > 3 && sv >= 52 && sv <= 65) {
        threshold = 1.0;
    }
    const double e = in.residualM;
    return in.velVarianceSum < 100.0 && std::fabs(e) > threshold && in.velVarianceSum < e * e;
}

bool LxPeVetter::Check(const LxPeVetterInput& in) {
    if (in.meas == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 60);
        return false;
    }
    intMsError = crossCorrSuspect = excludeSv = 0;
    if (in.modeM == 2 || in.flagK != 0) {
        return false;
    }
    if (in.meas->kind == ZRH_MEAS_RR) {
        return CheckRangeRate(in);
    }
    if (in.meas->kind != ZRH_MEAS_PR) {
        return false;
    }
    checked = 0;
    if (in.flagA == 0 || in.updateCount == 0 || in.updateCount == in.resetUpdateCount) {
        return false;
    }
    const double e = in.residualM;
    // One millisecond of light travel is 299792.458 m, so a residual this near to it means a
    // whole-millisecond count off by one, not noise. Only the positive side is tested.
    if (std::fabs(e - 299792.458) < 3000.0) {
        intMsError = 1;
        return true;
    }
    if (in.flagE == 0) {
        return false;
    }

    bool relaxed = false;
    if (in.flagH == 0 && in.terrainFound != 0) {
        // With a terrain sigma of 30 m the tolerance is 60 m: a height gap of 61 to 120 m can
        // relax the limits, and above 120 m the residual is accepted unjudged.
        const double tol = std::fmax(2.0 * in.terrainSigmaM, 50.0);
        const double d = lxutl_RoundToInt(std::fabs(in.heightM - in.terrainAltM));
        if (d > 2.0 * tol) {
            if (enabled != 0) {
                Log("<SKFNAV> Vetter disabled |KF alt - altAsstFromCityFine| = %1.0fm\n", d);
                enabled = 0;
            }
            return false;
        }
        relaxed = tol < d && d <= 2.0 * tol && !(in.flagB != 0 && in.dynamics == 0) &&
                  enabled != 0 && in.updateCount >= 31;
        if (relaxed) {
            Log("<SKFNAV> Vetter relaxed due to poor altitude |KF alt - altAsstFromCityFine| = "
                "%1.0fm\n",
                d);
        }
    }

    bool loose = false;
    if (in.trusted == 0 || in.p55 >= 225.0) {
        const int32_t sv = in.meas->svId;
        if (sv >= 1 && sv <= 70) {
            lastMsmtMs[sv - 1] = static_cast<int32_t>(in.meas->lms);
        }
        int recent = 0;
        for (int32_t t : lastMsmtMs) {
            if (t != kNever && std::abs(static_cast<int64_t>(in.nowMs) - t) <= 2999) {
                ++recent;
            }
        }
        const int32_t sinceFix = in.nowMs - in.lastFixMs;
        if (sinceFix > 5000) {
            resetCount = in.updateCount;
            Log("<SKFNAV> Vetter reset. no fix for %3.1fs\n", sinceFix / 1000.0);
        }
        const int32_t sinceFull = in.nowMs - static_cast<int32_t>(in.lastFullFixMs);
        if (sinceFull > 3000) {
            resetCount = in.updateCount;
            Log("<SKFNAV> Vetter reset, no fully determined fix for %3.1fs\n", sinceFull / 1000.0);
        }
        // From update 6 on, a reset forces loose limits for its own update and the next four:
        // after one at 20, updates 20 to 24 are loose, and 25 is loose only with fewer than four
        // recent satellites.
        loose = (in.updateCount < 6 || in.updateCount - resetCount > 4) ? recent < 4 : true;
    }

    const uint8_t N = in.countN;
    double t1 = 100.0;
    if (N > 3) {
        t1 = 40.0;
    }
    if (N >= 5 || (in.trusted != 0 && in.p55 < 225.0)) {
        t1 = N < 6 ? 20.0 : 10.0;
        if (in.flagB != 0) {
            t1 = 30.0;
        }
    }
    const bool sbas = IsSbas(in.meas->svId);
    double t2 = (N < 6 || !sbas) ? 100.0 : t1;
    double v = 10000.0;
    if (in.flagW != 0 || loose) {
        t1 = t2 = 400.0;
        v = 160000.0;
    }
    if (N > 0 && in.updateCount < 5 && in.flagW == 0) {
        t2 = 100.0;
    }
    // The variance limit grows by 2.25, the square of 1.5, to stay in step with the distance
    // limits: 400 m becomes 600 and 160000 becomes 360000.
    if (relaxed) {
        t1 = std::trunc(t1 * 1.5);
        t2 = std::trunc(t2 * 1.5);
        v = std::trunc(v * 2.25);
    }

    enabled = 1;
    checked = 1;
    const double spread = std::fmax(in.posVarianceSum, in.sigmaS * in.sigmaS);
    // When the filter's own uncertainty is this large, a big residual proves nothing against the
    // measurement, so it is accepted.
    if (!(spread < v)) {
        return false;
    }
    bool reject = false;
    if (sbas || e * e > 9.0 * spread) {
        if (std::fabs(e) > t2) {
            reject = true;
            excludeSv = std::fabs(e) < 1000.0 ? 1 : 0;
            if (in.crossCorr != 0 && in.meas->used != 0 && std::fabs(e) < 400.0) {
                crossCorrSuspect = 1;
            }
        }
    }
    // One-sided on purpose of the sign: only a range measured too long fails here. At a limit of
    // 10 m, +12 is rejected while -12 has to fail the test above.
    if (!reject && e > t1 && in.dynamics <= 1) {
        reject = true;
    }
    if (reject) {
        rejected = 1;
    }
    return reject;
}
