/*
 * Carries the last real-time state forward to the current fix time, decides whether the result
 * counts as a usable position, and smooths altitude and speed. PrepareRtOutput uses the stored
 * state if it already stands at the fix time and otherwise has RealTimeNav propagate it.
 * Propagation first widens the track and speed variances, then moves the position with them, and
 * the result goes back into skf_.rtOut, where the next call starts. SmoothAltAndSpeed stands apart
 * from this path and works on skf_.rt.
 */
#include <cmath>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneErr = 0x6B;
constexpr uint8_t kZoneRange = 0x6C;
constexpr double kDeg = 3.14159265358979 / 180.0;
constexpr uint32_t kFeatureLeadOneSecond = 4;
constexpr uint32_t kFeatureFastPropagation = 11;
constexpr uint32_t kStatusSmoothing = 1u << 3;
constexpr uint32_t kStatusAccuracyGate = 1u << 21;
constexpr double kUsableErrM = 400.0;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

int32_t Ms(double seconds) {
    return static_cast<int32_t>(std::trunc(seconds * 1000.0));
}

}  // namespace

void LxPeKF::PrepareRtOutput(const LxPeSkfRt& rec) {
    LxPeKfTsState& s = ts_;
    LxPeSkfRt copy = rec;
    s.m_bPosUsable = 0;
    if (skf_.rtOut.tt == s.m_lmsFix) {
        copy = skf_.rtOut;
        const bool feature =
            links_.settings != nullptr && links_.settings->IsFeatureEnabled(kFeatureLeadOneSecond);
        // The lead changes only this copy. skf_.rtOut keeps the position at the fix time, so leads
        // do not add up from one report to the next.
        if ((s.m_eDyn == 0 || s.m_eDyn == 1) && feature && s.m_bKfUpdated != 0 && fixCount_ > 1) {
            RtLeadOneSecond(copy);
        }
    } else {
        RealTimeNav(copy);
    }
    if (links_.rtOut != nullptr) {
        links_.rtOut->BuildReport(copy);
    }
}

int LxPeKF::RealTimeNav(LxPeSkfRt& rec) {
    LxPeKfTsState& s = ts_;
    // Without a usable last output there is nothing to propagate from, so the record falls back to
    // the initial position, marked unusable, and skf_.rtOut stays as it was.
    if (skf_.rtOut.bPosUsable == 0 || s.m_fnReset == fixCount_) {
        const LxPeSkfRt rt = skf_.rtOut;
        RtInit(rt, rec);
        return 0;
    }
    const LxPeSkfRt rt = skf_.rtOut;
    rec = rt;
    const double dt = static_cast<int32_t>(s.m_lmsFix - rt.lms) / 1000.0;
    if (dt == 0.0) {
        Log(kZoneErr, "<SKFNAV> Err in RealTimeNav, dt=0!\n");
    } else {
        Log(kZone, "<SKFNAV> ttRTNav%lums, dt%fs\n", static_cast<unsigned long>(s.m_lmsFix), dt);
    }
    rec.bTrackUsable = 0;
    rec.bSpeedUsable = 0;

    // Greatest age of skf_.rt, in seconds, at which a propagated position is still output as
    // usable. Above 10 m/s it drops to 1 or 0, and 0 withholds every propagated position.
    int propThresh = s.m_bExtLocOnly != 0 ? 4 : 2;
    if (rec.speed > 10.0) {
        const bool fast = links_.settings != nullptr &&
                          links_.settings->IsFeatureEnabled(kFeatureFastPropagation);
        propThresh = fast || s.m_bExtLocOnly != 0 ? 1 : 0;
    }
    if (dt < 0.0) {
        Log(kZoneRange, "<SKFNAV> dt is negative in RealTimeNav. ");
        Log(kZoneRange, "Return w/o propagating! %lu %lu\n",
            static_cast<unsigned long>(s.m_lmsEpoch), static_cast<unsigned long>(rt.lms));
        RtInit(rt, rec);
        return 0;
    }
    if (dt > 2.0) {
        rec.svs.Clear();
    }
    if (s.m_fMotionCue < -1.0f) {
        s.m_lmsZeroSpdCue = rec.lms;
    }
    const double speed = rec.speed;
    // For about five seconds after the cue the position is held still. The saved speed is put back
    // after the propagation, so the report and the next step still see it.
    if (rec.speed < 10.0 && std::fabs(dt) > 0.1 &&
        static_cast<int32_t>(rec.lms - s.m_lmsZeroSpdCue) <= 4999) {
        rec.speed = 0.0;
    }
    double extVar = 0.0;
    uint8_t useExt = 0;
    if (links_.tsDr != nullptr && links_.tsDr->State().headingAvailable != 0) {
        const double sigma = links_.tsDr->State().headingSigmaDeg * kDeg;
        extVar = sigma * sigma;
        useExt = 1;
    }
    // This call must come first, because PropPosWithTS reads the variances widened here. It
    // advances rec.lms while PropPosWithTS advances rec.tt, so the two belong together.
    PropTrackSpeedVar(rec, dt, extVar, useExt);
    PropPosWithTS(rec, dt);
    rec.speed = speed;

    if (rec.estPosErr <= kUsableErrM) {
        rec.bPosUsable = 1;
        // While the status bit is set, the limit is 50 m instead of 400 m, and the first position
        // that meets it clears the bit. An error of 120 m is refused before that and accepted
        // afterwards.
        if (s.asstHold == 0 && s.m_bExtLocOnly == 0 && (navFlags_ & kStatusAccuracyGate) != 0) {
            if (rec.estPosErr <= 50.0) {
                navFlags_ &= ~kStatusAccuracyGate;
            } else {
                rec.bPosUsable = 0;
            }
        }
    } else {
        rec.bPosUsable =
            s.m_bDrInputOff != 0 && std::sqrt(rec.covN + rec.covE) <= kUsableErrM ? 1 : 0;
    }
    if (s.m_bStrictWalk != 0 && s.m_eDyn == 0 && s.raim == 1) {
        rec.bPosUsable = 0;
    }
    Log(kZone, "<SKFNAV> RT_POS:%d, %f %d %d\n", rec.bPosUsable, rec.estPosErr, 400, s.bInTunnel);
    if (static_cast<int32_t>(rec.lms - s.m_lmsRecentPosStored) > 0 && links_.rtOut != nullptr) {
        links_.rtOut->StorePosition(rec, s.m_lastGoodLla);
    }
    const double dtKf = static_cast<int32_t>(s.m_lmsFix - skf_.rt.tt) / 1000.0;
    // Stored before the age test clears the flag, so an output too old to report can still be
    // propagated at the next fix.
    skf_.rtOut = rec;
    if (propThresh == 0 || std::fabs(dtKf) > propThresh) {
        // A receiver that stands still may still report the position it holds.
        if (rec.bPosUsable != 0 && std::fabs(dtKf) <= 15.0 && rec.speed < 1.0) {
            s.m_bPosUsable = 1;
        }
        rec.bPosUsable = 0;
        Log(kZone, "<SKFNAV> dt > propThresh, dt %f, propThresh %d, pos useable:%d\n", dtKf,
            propThresh, s.m_bPosUsable);
    }
    return 1;
}

// Copies rt first, so fields not set below keep their last values. Track and speed become invalid
// with unknown variance, and the position error is the configured uncertainty.
void LxPeKF::RtInit(const LxPeSkfRt& rt, LxPeSkfRt& rec) {
    const LxPeKfInitPos& ip = config_.initPos;
    rec = rt;
    rec.tt = ts_.m_lmsFix;
    if (ip.mode == SKF_AUTO) {
        rec.lla[0] = 0.0;
        rec.lla[1] = 0.0;
        rec.lla[2] = -6378037.0;
    } else {
        rec.lla[0] = ip.latDeg;
        rec.lla[1] = ip.lonDeg;
        rec.lla[2] = ip.altM;
    }
    rec.bPosUsable = 0;
    rec.track = 0.0;
    rec.speed = 0.0;
    rec.lms = 0;
    rec.dts = 0;
    rec.bEstInit = ip.mode == SKF_EST ? 1 : 0;
    rec.entrySpeed = 0.0;
    rec.entrySpeedVar = LxPeSkfRt::kUnknownVar;
    rec.entryLms = 0;
    rec.trackVar = LxPeSkfRt::kUnknownVar;
    rec.speedVar = LxPeSkfRt::kUnknownVar;
    rec.bTrackValid = 0;
    rec.bSpeedValid = 0;
    rec.estPosErr = ip.horizontalUncM;
}

// Only the position and its error come back from the moved copy; time, track and variances stay at
// the fix. At 30 m/s the lead lasts 15 / 30 = 0.5 s.
void LxPeKF::RtLeadOneSecond(LxPeSkfRt& rec) {
    LxPeSkfRt ahead = rec;
    ahead.track = rec.trackSmooth;
    // Never lead by more than 15 m.
    const double dt = rec.speed > 15.0 ? 15.0 / rec.speed : 1.0;
    PropPosWithTS(ahead, dt);
    for (int i = 0; i < 3; ++i) {
        rec.lla[i] = ahead.lla[i];
    }
    rec.estPosErr = ahead.estPosErr;
}

void LxPeKF::GetTsDisplacement(const LxPeSkfRt& rec, double dt, LxPeTsDisplacement* out) const {
    *out = LxPeTsDisplacement();
    out->time = rec.tt + static_cast<uint32_t>(Ms(dt));
    if (rec.bTrackValid == 0) {
        // With no valid track the position stays put and the speed variance is split evenly: dt 2
        // s and speedVar 9 give 18 on each axis.
        out->varN = dt * dt * rec.speedVar * 0.5;
        out->varE = out->varN;
        return;
    }
    const LxPeKfDrState* dr = links_.tsDr != nullptr ? &links_.tsDr->State() : nullptr;
    double heading = rec.track;
    double speed = rec.speed;
    double headingVar = rec.trackVar;
    if (dr != nullptr && dr->headingAvailable != 0 && !(dr->motionClass == 1 && dt > 2.0)) {
        heading = dr->headingDeg * kDeg;
        speed = rec.speed < 0.2777777777777778 ? 0.0 : rec.speed;
        headingVar = std::fmax(0.0003, dr->headingVar);
    }
    const double c = lxdebug_cos(heading);
    const double sn = lxdebug_sin(heading);
    out->dN = speed * c * dt;
    out->dE = speed * sn * dt;
    // Speed error acts along the heading and heading error across it. Going north at 10 m/s for 1
    // s, with speedVar 4 and headingVar 0.01, gives varN 4 and varE 10 * 10 * 0.01 = 1.
    out->varN = dt * dt * rec.speedVar * c * c + out->dE * out->dE * headingVar;
    out->varE = dt * dt * rec.speedVar * sn * sn + out->dN * out->dN * headingVar;
}

void LxPeKF::PropPosWithTS(LxPeSkfRt& rec, double dt) {
    LxPeTsDisplacement d;
    GetTsDisplacement(rec, dt, &d);
    rec.tt += static_cast<uint32_t>(Ms(dt));
    Log(kZone, "<SKFNAV_PropPosWithTS> tt:%lu dt:%.1f From:[%.6f %.6f] dxy:[%.1f %.1f] ",
        static_cast<unsigned long>(rec.tt), dt, rec.lla[0], rec.lla[1], d.dN, d.dE);
    const LxPeLla from = {rec.lla[0], rec.lla[1], rec.lla[2]};
    const LxPeNed offset = {d.dN, d.dE, 0.0};
    LxPeLla to;
    lxpe_LlaAddOffset(&to, from, offset);
    rec.lla[0] = to.latDeg;
    rec.lla[1] = to.lonDeg;
    rec.lla[2] = to.heightM;
    Log(kZone, "To:[%.6f %.6f]\n", rec.lla[0], rec.lla[1]);
    rec.varN += d.varN;
    rec.varE += d.varE;
    if (ts_.m_bExtLocOnly == 0) {
        // The maximum keeps propagation from lowering an error that is already larger than the
        // accumulated variances suggest.
        rec.estPosErr = std::fmax(rec.estPosErr, std::sqrt(rec.varN + rec.varE));
    }
}

// Growth is the square of rate times dt, so step length matters: one 2 s step adds 36 to the speed
// variance, while two 1 s steps add 9 each.
void LxPeKF::GetTsProcessNoise(double dt, double* trackGrowth, double* speedGrowth) const {
    double q = ts_.m_fTrackRateNoise;
    if (ts_.m_eDyn == 0) {
        q = ts_.m_bMpath != 0 || ts_.m_cNbStrongRrUsed < 4 ? 0.4 : 1.6;
    }
    *trackGrowth = (q * dt) * (q * dt);
    *speedGrowth = (3.0 * dt) * (3.0 * dt);
}

void LxPeKF::PropTrackSpeedVar(LxPeSkfRt& rec, double dt, double extTrackVar, uint8_t useExt) {
    double trackGrowth = 0.0;
    double speedGrowth = 0.0;
    GetTsProcessNoise(dt, &trackGrowth, &speedGrowth);
    // Without a valid track an external heading variance is ignored, and the speed counts as valid
    // only while its deviation is under 20 m/s.
    if (rec.bTrackValid == 0) {
        rec.trackVar = LxPeSkfRt::kUnknownVar;
        rec.speedVar += speedGrowth;
        rec.bSpeedValid = rec.speedVar < 400.0 ? 1 : 0;
    } else {
        rec.trackVar = useExt != 0 ? extTrackVar : rec.trackVar + trackGrowth;
        rec.speedVar += speedGrowth;
    }
    rec.lms += static_cast<uint32_t>(Ms(dt));
}

// The result is the weight of the new height: 1.0 takes it over at once, 0.002 barely moves. The
// two slowest weights need a valid speed below 4.17 m/s, vertical part included.
double LxPeKF::GetAltSmoothCoeff(uint8_t reset) const {
    const LxPeSkfRt& rt = skf_.rt;
    if (reset != 0) {
        return 1.0;
    }
    if (fixCount_ < 31) {
        return 0.5;
    }
    if (rt.bSpeedValid == 0) {
        return 0.2;
    }
    if (std::sqrt(rt.vD * rt.vD + rt.speed * rt.speed) < 4.17) {
        return rt.speed < 0.1 ? 0.002 : 0.02;
    }
    return 0.2;
}

// Also keeps the start time of the ramp, which a reset or near standstill restarts. Four seconds
// later the weight is 1 - 0.4 = 0.6, and from nine seconds on it is 0.1.
double LxPeKF::GetSpdSmoothCoeff(uint8_t reset) {
    LxPeKfTsState& s = ts_;
    const LxPeSkfRt& rt = skf_.rt;
    const uint32_t now = s.m_lmsFix;
    double c = 0.1;
    double elapsedS = 0.0;
    if (reset != 0 || rt.speed < 0.417 || rt.speedSmooth == 0.0) {
        c = 1.0;
        s.spdSmoothStartLms = now;
        s.spdSmoothStartKnown = 1;
    } else if (fixCount_ < 31) {
        c = 0.5;
    } else if (s.spdSmoothStartKnown != 0 && now >= s.spdSmoothStartLms) {
        const uint32_t t = now - s.spdSmoothStartLms;
        elapsedS = t / 1000.0;
        if (t < 10000) {
            c = std::fmax(1.0 - elapsedS / 10.0, 0.1);
        }
    }
    Log(kZone, "GetSpdSmoothCoeff %.1f %.1f\n", c, elapsedS);
    return c;
}

void LxPeKF::SmoothAltAndSpeed(uint8_t reset) {
    if ((navFlags_ & kStatusSmoothing) == 0) {
        return;
    }
    LxPeSkfRt& rt = skf_.rt;
    const double a = GetAltSmoothCoeff(reset);
    rt.altSmooth = a * rt.lla[2] + (1.0 - a) * rt.altSmooth;
    const double dtMs = static_cast<int32_t>(rt.tt - ts_.m_lmsPrevUpdate);
    const double p77 = KfP(7, 7);
    const double e = 0.067 * rt.estPosErr;
    const double m = 0.067 * rt.speed * dtMs / 1000.0;
    // With a = 0.2, estPosErr 30, speed 0, altSigma 5 and p77 100, this is 0.64 * (4.04 + 25) +
    // 0.04 * 100 = 22.6, so altSigma becomes about 4.75.
    double v = (1.0 - a) * (1.0 - a) * (e * e + m * m + rt.altSigma * rt.altSigma) + a * a * p77;
    double cap = p77;
    if (ts_.altAidSigma > 0.0) {
        cap += ts_.altAidSigma * ts_.altAidSigma;
    }
    v = std::fmin(v, cap);
    // The floor comes after the cap, so altSigma is at least 3 even when p77 is below 9.
    rt.altSigma = v < 9.0 ? 3.0 : std::sqrt(v);
    if (ts_.m_eDyn == 0) {
        const double c = GetSpdSmoothCoeff(reset);
        rt.speedSmooth = c * rt.speed + (1.0 - c) * rt.speedSmooth;
    } else {
        rt.speedSmooth = rt.speed;
    }
}
