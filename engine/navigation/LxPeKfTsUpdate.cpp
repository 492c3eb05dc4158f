/*
 * Runs the track-and-speed filter for one epoch. tSFilter obtains a velocity, turns it into a
 * sample, widens the sample's variances where it looks doubtful, and then feeds it with the
 * dead-reckoning readings into the track and speed kept in skf_.rt. TrackUpdate and SpeedUpdate
 * are the two scalar filter steps through which the readings pass. The order matters, because
 * early steps compare the sample with the rt of the previous epoch and later ones rely on the
 * sample's adjusted values. A long outage replaces rt outright and ends the epoch early.
 */
#include <cmath>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneDr = 0x0E;
constexpr double kPi = 3.14159265358979;
constexpr double kTwoPi = 6.28318530717958;
constexpr double kDeg = kPi / 180.0;
// Marks a change sum that is not yet known. Three track changes add up to at most 3 pi, so this
// can neither occur as a real sum nor pass the stability limit in Stch.
constexpr double kEightPi = 25.13274122871832;
constexpr double kOneDegSquared = 0.00030461741978670797;
// Measurement variances where the update has no sample variance of its own.
constexpr double kNoTurnVar = kOneDegSquared;
// Sigmas of 0.1 m/s for a detected standstill and, on the next line, 0.5 m/s for a dead-reckoning
// speed.
constexpr double kZeroSpeedVar = 0.01;
constexpr double kDrSpeedVar = 0.25;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

double WrapTwoPi(double a) {
    return lxpe_Remainder(a, kTwoPi, LXPE_REM_FLOOR);
}

}  // namespace

// accepted says a usable velocity exists, from range rates or from the filter; bRrPass says the
// range rates of this epoch gave it. The steps below treat the two differently, so they must not
// be merged.
void LxPeKF::tSFilter() {
    LxPeSkfRt& rt = skf_.rt;
    LxPeKfTsState& s = ts_;
    LxPeLsqVelResult vel;
    uint8_t bRrPass = 0;
    uint8_t accepted = 0;
    int8_t cNbRr = 0;
    int8_t cNumStrongRr = 0;
    uint32_t zPostSum = 0;
    double maxResid = 0.0;
    ComputeLsVelocity(rt, &vel, &bRrPass, &accepted, &cNbRr, &cNumStrongRr, &zPostSum, &maxResid);
    VelocityFromCkfIfStale(&accepted);

    LxPeTsSample iTS;
    // The sample comes from the kept velocity, not from vel, which may be a solution that was
    // turned down.
    ComputeTrackSpeed(&iTS, s.m_stLSVel, s.m_bLowSpeedTrack);
    if (links_.tsDr != nullptr) {
        links_.tsDr->CheckStationary(iTS.bSpeedValid, iTS.speed, iTS.speedVar, cNbRr);
    }
    ScaleTrackSigmaByTurn(iTS, bRrPass, cNbRr, cNumStrongRr, maxResid);
    double thr = 0.0;
    // Must precede the copying of the flags into rt: it reads the previous epoch's rt.bSpeedValid
    // and may itself make the sample's speed valid. ScaleSigmas in turn needs the speed it leaves
    // behind.
    ZeroSpeedThreshold(iTS, &thr, vel, bRrPass, cNbRr);
    ScaleSigmas(iTS, bRrPass);
    rt.bTrackValid = iTS.bTrackValid;
    rt.bSpeedValid = iTS.bSpeedValid;

    double dt = 0.0;
    // After a reset rt already equals the sample, so updating it again with the same data would
    // count that data twice.
    if (resetRTForLongOutage(rt, iTS, &dt) != 0) {
        return;
    }
    // Has to come before TrackFilter and NoMotion, whose gains are formed from rt.trackVar and
    // rt.speedVar.
    PropTrackSpeedVar(rt, dt, 0.0, 0);
    if (links_.tsDr != nullptr) {
        links_.tsDr->CheckGyro(iTS, cNbRr, cNumStrongRr, s.m_bMpath, s.m_lmsEpoch);
    }
    const bool heading = links_.tsDr != nullptr && links_.tsDr->State().headingAvailable != 0;
    // While walking, the costly spread is computed only above 6.67 m/s, about 24 km/h.
    if (iTS.bTrackValid != 0 && heading &&
        (s.m_eDyn != 0 || (rt.bSpeedValid != 0 && rt.speed > 6.67))) {
        const double spread = MaxTrackSpread(iTS.track);
        // The spread only raises the variance; a spread of 0.1 rad sets a floor of 0.01 rad^2.
        iTS.dTrackSigma2 = std::fmax(iTS.dTrackSigma2, spread * spread);
    }
    const double innov = TrackFilter(iTS, accepted, bRrPass, cNbRr, dt);
    SlowSpeed(iTS, accepted, rt, cNumStrongRr);
    // Stch may raise the sample's track variance. TrackFilter has used it by then, so the change
    // reaches only UpdateHeading in this epoch.
    Stch(iTS, accepted, rt, cNumStrongRr, bRrPass);
    NoMotion(iTS, accepted, dt, thr);
    SetTsUsable(bRrPass, innov, cNbRr);
    SmoothVelAndTrack(rt, iTS, accepted, zPostSum);
    if (links_.tsDr != nullptr && links_.tsDr->State().headingAvailable != 0) {
        // Below 2 m/s the track is passed on as unusable, whatever SetTsUsable decided.
        const uint8_t usable =
            rt.bTrackValid != 0 && rt.speed >= 2.0 ? rt.bTrackUsable : static_cast<uint8_t>(0);
        links_.tsDr->UpdateHeading(rt, iTS, rt.track, usable);
    }
}

// Raises the track variance when the sample turns sharply away from the filtered track. It never
// lowers it, and it has to run while rt still holds the previous track.
void LxPeKF::ScaleTrackSigmaByTurn(LxPeTsSample& iTS, uint8_t bRrPass, int cNbRr,
                                   int /*cNumStrongRr*/, double maxResid) {
    const LxPeSkfRt& rt = skf_.rt;
    const double diff = std::fabs(AngleDiff(iTS.track, rt.track));
    // Cut to whole degrees, so a turn of 45.9 counts as 45 and misses the test for more than 45.
    const int delTr = static_cast<int>(diff / kDeg);
    double s = 0.0;
    if (bRrPass == 0) {
        s = diff;
    } else if (delTr > 45) {
        // A sigma of 20 degrees for turns beyond 60, otherwise 10. More range rates shrink it: a
        // 70 degree turn with seven of them gives 20 / 4 = 5 degrees.
        s = delTr > 60 ? 0.34906585039886556 : 0.17453292519943278;
        if (cNbRr > 4 && iTS.bSpeedValid != 0 && iTS.speed > 1.0) {
            s /= cNbRr - 3;
        }
    }
    // A residual above 5 m/s makes the whole turn the least sigma, without a cap. Otherwise the
    // sigma stops at 20 degrees, also when the range rates failed and it began as the full
    // difference.
    if (maxResid > 500.0) {
        s = std::fmax(s, delTr * kDeg);
    } else {
        s = std::fmin(s, 0.34906585039886556);
    }
    // In the city or driving with multipath, a large turn at low speed is given a sigma of at
    // least 90 or 45 degrees, past the cap above.
    if ((ts_.m_eDyn == 1 || ts_.m_eDyn == 2) && ts_.m_bMpath != 0 && iTS.bSpeedValid != 0) {
        if (iTS.speed < 1.0 && delTr >= 31) {
            s = std::fmax(s, kPi / 2.0);
        } else if (iTS.speed < 5.0 && delTr >= 45 && cNbRr < 8) {
            s = std::fmax(s, kPi / 4.0);
        }
    }
    if (iTS.dTrackSigma2 < s * s) {
        Log(kZone,
            "<SKFNAV> tSFilter delTr %d deg, %d Rr, scaled trk sigma up from %1.0f to %1.0f deg.\n",
            delTr, cNbRr, std::sqrt(iTS.dTrackSigma2) / kDeg, s / kDeg);
        iTS.dTrackSigma2 = s * s;
    }
}

// Finds the speed below which the sample counts as standing still, and sets such a speed to zero.
// SpeedUpdate later applies the same *thr to the filtered speed. At a tunnel exit the speed is
// blended with the entry speed instead.
void LxPeKF::ZeroSpeedThreshold(LxPeTsSample& iTS, double* thr, const LxPeLsqVelResult& vel,
                                uint8_t bRrPass, int cNbRr) {
    LxPeKfTsState& s = ts_;
    LxPeSkfRt& rt = skf_.rt;
    // A threshold of zero turns the zeroing off here and in SpeedUpdate.
    if (s.m_bExtLocOnly != 0) {
        *thr = 0.0;
        return;
    }
    *thr = 0.25;
    // With little motion and an uncertain sample the threshold becomes one speed sigma: a variance
    // of 1 gives 1 m/s, logged as 3.6 km/h.
    if ((s.m_eDyn == 1 || s.m_eDyn == 2) && s.m_dMotionTrend < 0.2 && iTS.speedVar > 0.0625 &&
        (rt.bSpeedValid == 0 || rt.speed < 6.67)) {
        *thr = std::sqrt(iTS.speedVar);
        Log(kZone, "<SKFNAV> tSFilter zero speed threshold %3.1f km/h\n", *thr * 3.6);
    }
    // The largest residual in m/s, spread over the range rates beyond two. A residual of 120 with
    // six range rates gives 1.2 / 4 = 0.3; a failed solve counts as 1.
    const double f =
        bRrPass == 0 ? 1.0
                     : lxpe_MaxAbs(vel.posterioriResiduals) * 0.01 / (cNbRr > 2 ? cNbRr - 2 : 1);
    const bool recent = static_cast<int32_t>(s.m_lmsMsmt - rt.entryLms) < 120000;
    const bool fastEntry = recent && rt.entrySpeed > 10.0;
    double floor = 0.0;
    // In a tunnel, or within two minutes of moving faster than 10 m/s, a fixed floor of 1 m/s
    // replaces the residual-based one.
    if (s.bInTunnel != 0 || fastEntry) {
        floor = 1.0;
    } else {
        // Before tight convergence the floor is multiplied by m_fZeroSpdFloorScale, 99 by default,
        // so f = 0.1 gives 9.9 m/s.
        floor = s.bTightConvergeFlag != 0 ? f : s.m_fZeroSpdFloorScale * f;
    }
    if (floor > *thr) {
        *thr = floor;
        Log(kZone, "<SKFNAV> tSFilter zero speed thresh floored at %3.1fkm/h\n", *thr * 3.6);
    }
    const bool holdActive = s.m_cTunnelHold >= 1 && s.m_bTunnelHoldOff == 0;
    s.m_bTunnelExit = s.bInTunnel != 0 && holdActive && bRrPass == 0 && recent && s.m_eDyn != 0;
    const double kfSpeed = std::sqrt(s.x[1] * s.x[1] + s.x[3] * s.x[3]);
    // Either speed below the threshold is enough. Airborne use and a tunnel exit are exempt, so
    // that a real speed is not lost there.
    if ((iTS.speed < *thr || kfSpeed < *thr) && s.airborne == 0 && s.m_bTunnelExit == 0) {
        iTS.speed = 0.0;
    }
    if (s.m_bTunnelExit != 0) {
        if (iTS.bSpeedValid == 0) {
            const double since = static_cast<int32_t>(s.m_lmsMsmt - rt.lms) / 1000.0;
            const LxPeLla fix = {skf_.latDeg, skf_.lonDeg, skf_.altM};
            // The mean speed since the last good position. Within the first second the division
            // would magnify position noise, so the entry speed stands in.
            iTS.speed =
                since > 1.0 ? lxpe_LlaDistance3d(s.m_lastGoodLla, fix) / since : rt.entrySpeed;
            iTS.bSpeedValid = 1;
        }
        double k = iTS.speedVar / (iTS.speedVar + rt.entrySpeedVar);
        // The negated range test also catches NaN from two zero variances; the entry speed is then
        // used alone.
        if (!(k >= 0.0 && k <= 1.0)) {
            k = 0.0;
        }
        iTS.speed = (1.0 - k) * rt.entrySpeed + k * iTS.speed;
        iTS.speedVar = (1.0 - k) * (1.0 - k) * rt.entrySpeedVar + k * k * iTS.speedVar;
        Log(kZone,
            "<SKFNAV> tSFilter tunnel exit speed averaged with entrance speed due to bRrPass "
            "failure - speed = %3.1fkm/h\n",
            iTS.speed * 3.6);
    }
    // Caps the speed in a tunnel at 40 m/s, which is 144 km/h.
    if (s.bInTunnel != 0 && iTS.speed > 40.0 && s.airborne == 0) {
        iTS.speed = 40.0;
    }
}

// Applies only when this epoch's range rates gave no velocity, and only raises the variances.
void LxPeKF::ScaleSigmas(LxPeTsSample& iTS, uint8_t bRrPass) {
    if (bRrPass != 0) {
        return;
    }
    // 0.00762129 rad^2 is a sigma of 5 degrees, the least allowed while dead reckoning reports
    // motion.
    if (links_.tsDr != nullptr && links_.tsDr->State().motionFlag != 0 &&
        iTS.dTrackSigma2 < 0.00762129) {
        Log(kZone, "<SKFNAV> scaled trk sigma up from %1.0f to %1.0fdeg\n",
            std::sqrt(iTS.dTrackSigma2) / kDeg, 5.0);
        iTS.dTrackSigma2 = 0.00762129;
    }
    const double d = iTS.speed - skf_.rt.speed;
    if (iTS.speed > 8.0 && d > 0.0) {
        // Half the gain in speed serves as sigma, up to 10 m/s. Going from 10 to 16 m/s gives a
        // sigma of 3 and a variance of 9, so an unexpected gain is followed only slowly.
        const double v = d / 2.0 <= 10.0 ? (d / 2.0) * (d / 2.0) : 100.0;
        if (iTS.speedVar < v) {
            Log(kZone, "<SKFNAV> tSFilter scaled spd sigma up from %3.1f to %3.1fppb\n",
                std::sqrt(iTS.speedVar) * 3.33564095198152, std::sqrt(v) * 3.33564095198152);
            iTS.speedVar = v;
        }
    }
}

// Returns 1 when track and speed were restarted from the sample, 0 when normal filtering may go
// on. *dt is set in both cases, in seconds since rt was last valid.
int LxPeKF::resetRTForLongOutage(LxPeSkfRt& rt, LxPeTsSample& iTS, double* dt) {
    LxPeKfTsState& s = ts_;
    *dt = static_cast<int32_t>(s.m_lmsEpoch - rt.lms) / 1000.0;
    // Any one reason suffices: a gap of over 30 s, too long since the last range-rate velocity or
    // reset, or an airborne start within the first ten fixes.
    const bool reset = std::fabs(*dt) > 30.0 ||
                       static_cast<int32_t>(s.m_lmsFix - s.m_lmsTsRef) > s.m_msTsOutage ||
                       (fixCount_ < 10 && s.airborne != 0);
    if (!reset) {
        rt.speedRaw = iTS.speedCopy;
        return 0;
    }
    if (links_.tsDr != nullptr) {
        const LxPeKfDrState& dr = links_.tsDr->State();
        if (dr.gyroHeadingAvailable != 0 && s.m_cTunnelHold >= 1 && s.m_cTunnelHold <= 6 &&
            s.m_bDrInputOff == 0) {
            // Early in a tunnel hold the gyro heading is first filtered into the old track. The
            // result is copied into the sample, so the restart below takes it over instead of the
            // GNSS track.
            TrackUpdate(WrapTwoPi(dr.gyroHeadingDeg * kDeg), dr.headingVar, fixCount_, s.m_eDyn,
                        rt);
            rt.bTrackValid = 1;
            iTS.track = rt.track;
            iTS.dTrackSigma2 = rt.trackVar;
        }
    }
    rt.lms = s.m_lmsMsmt;
    // The reset starts track and speed afresh: the next outage counts from it.
    s.m_lmsTsRef = s.m_lmsFix;
    rt.track = iTS.track;
    rt.cosTrack = lxdebug_cos(iTS.track);
    rt.sinTrack = lxdebug_sin(iTS.track);
    rt.trackCached = iTS.track;
    rt.speed = iTS.speed;
    rt.vD = iTS.vD;
    rt.trackVar = iTS.dTrackSigma2;
    rt.speedVar = iTS.speedVar;
    rt.trackSmooth = iTS.track;
    // The old history belongs to the track before the reset; keeping it would mix two unrelated
    // tracks in the stability sum.
    rt.ResetStch();
    rt.stchTrack = iTS.track;
    Log(kZone, "<SKFNAV> resetRTForLongOutage kF.rt trk&spd rst.\n");
    rt.speedRaw = iTS.speedCopy;
    return 1;
}

// One scalar filter step on the track with measurement z of variance R. It returns the step
// actually applied, in radians, which TrackFilter adds up and SetTsUsable checks.
double LxPeKF::TrackUpdate(double z, double R, uint32_t fn, int32_t dyn, LxPeSkfRt& rt) {
    const double d = AngleDiff(z, rt.track);
    const double sum = rt.trackVar + R;
    // If neither side has any variance the gain is zero, which avoids 0 / 0.
    const double k = sum > 0.0 ? rt.trackVar / sum : 0.0;
    double innov = k * d;
    const bool heading = links_.tsDr != nullptr && links_.tsDr->State().headingAvailable != 0;
    // About 2.5 degrees with a dead-reckoning heading, 12.5 without.
    const double limit = heading ? 0.0436 : 0.218;
    // Small steps in the city are mostly multipath: take a third of them.
    if (fn > 3 && dyn == 1 && std::fabs(innov) > 0.01745 && std::fabs(innov) <= limit &&
        rt.trackVar < limit * limit) {
        // Only the step is reduced: 3 degrees become 0.99, while the variance below still shrinks
        // by the full gain.
        innov *= 0.33;
    }
    rt.track = WrapTwoPi(rt.track + innov);
    rt.trackVar -= rt.trackVar * k;
    // Sine and cosine are recomputed only after a move of more than one degree, so they may trail
    // rt.track by up to that much.
    if (std::fabs(AngleDiff(rt.track, rt.trackCached)) > 0.01745) {
        rt.cosTrack = lxdebug_cos(rt.track);
        rt.sinTrack = lxdebug_sin(rt.track);
        rt.trackCached = rt.track;
    }
    return innov;
}

// Applies the GNSS track first and then at most one dead-reckoning source, the first available of
// heading, gyro heading, turn rate and no-turn state. The result is the sum of the steps.
double LxPeKF::TrackFilter(LxPeTsSample& iTS, uint8_t accepted, uint8_t /*bRrPass*/, int cNbRr,
                           double dt) {
    LxPeKfTsState& s = ts_;
    LxPeSkfRt& rt = skf_.rt;
    // Taken before the GNSS update, because the turn-rate and no-turn branches predict from where
    // the track stood at the start of the epoch.
    const double previousTrack = rt.track;
    double innov = 0.0;
    bool ran = false;
    LxPeKfDrState* dr = links_.tsDr != nullptr ? &links_.tsDr->State() : nullptr;
    const bool heading = dr != nullptr && dr->headingAvailable != 0;
    if (iTS.bTrackValid != 0 && accepted != 0) {
        if (heading && s.m_bMpath != 0 && s.m_cNbStrongRrUsed < 8) {
            const double d = std::fabs(AngleDiff(iTS.track, WrapTwoPi(dr->headingDeg * kDeg)));
            if (d > 10.0 * kDeg && iTS.dTrackSigma2 < std::fmax(dr->headingVar, d * d)) {
                // Under multipath a sample over 10 degrees from the heading, and surer than that
                // gap warrants, gets ten times its sigma: 2 degrees become 20.
                iTS.dTrackSigma2 *= 100.0;
                Log(kZoneDr,
                    "ts.dTrackSigma2 to %f, cNbRr = %d, cNumStrongRr = %d, diffAngle = %f at %lu\n",
                    iTS.dTrackSigma2, cNbRr, s.m_cNbStrongRrUsed, d / kDeg,
                    static_cast<unsigned long>(s.m_lmsEpoch));
            }
        }
        innov = TrackUpdate(iTS.track, iTS.dTrackSigma2, fixCount_, s.m_eDyn, rt);
        ran = true;
    }
    if (heading) {
        uint8_t withdraw = 0;
        const bool gyro = links_.tsDr->UseGyroHeading(&withdraw);
        // A withdrawn heading is not applied, and no other dead-reckoning source takes its place
        // in this epoch.
        if (withdraw != 0) {
            links_.tsDr->WithdrawHeading();
        } else {
            const double h = gyro ? dr->gyroHeadingDeg : dr->headingDeg;
            innov += TrackUpdate(WrapTwoPi(h * kDeg), dr->headingVar, fixCount_, s.m_eDyn, rt);
            ran = true;
        }
    } else if (dr != nullptr && dr->gyroHeadingAvailable != 0 && s.m_bDrInputOff == 0) {
        innov += TrackUpdate(WrapTwoPi(dr->gyroHeadingDeg * kDeg), dr->headingVar, fixCount_,
                             s.m_eDyn, rt);
        ran = true;
    } else if (dr != nullptr && dr->turnRateValid != 0) {
        // The turn since the last epoch: 6 degrees per second over 0.5 s predicts a track 3
        // degrees on. The sigma grows with dt in the same way.
        const double turn = static_cast<double>(dr->turnRateDps) * dt * kDeg;
        const double sigma = static_cast<double>(dr->turnRateSigmaDps) * dt * kDeg;
        innov +=
            TrackUpdate(WrapTwoPi(previousTrack + turn), sigma * sigma, fixCount_, s.m_eDyn, rt);
        ran = true;
    } else if (dr != nullptr && fixCount_ - s.m_fnReset >= 4 && s.m_cGnssSettle >= 91 &&
               dr->turnState == 1 && rt.bTrackValid != 0 && rt.trackVar < 1000000.0) {
        // Holding direction is expressed as measuring the old track again with a sigma of 1
        // degree, which pulls back a GNSS step made above.
        innov += TrackUpdate(previousTrack, kNoTurnVar, fixCount_, s.m_eDyn, rt);
        ran = true;
        Log(kZone, "<SKFNAV> NoTurn indicated: Sigma (%9.4fdeg) Hdg (%5.1fdeg) HdgChange(%8.3f)\n",
            std::sqrt(rt.trackVar) / kDeg, rt.track / kDeg,
            AngleDiff(rt.track, previousTrack) / kDeg);
    }
    // With no update at all the result is pi, beyond both limits in SetTsUsable, so an untouched
    // track is not reported as usable.
    return ran ? innov : kPi;
}

// One scalar filter step on the speed, with the vertical speed following by the same gain. The
// caller's thr decides when the result is taken as standstill.
double LxPeKF::SpeedUpdate(double z, double R, double thr, double vDz, LxPeSkfRt& rt, double dt) {
    LxPeKfTsState& s = ts_;
    const double sum = rt.speedVar + R;
    const double k = sum > 0.0 ? rt.speedVar / sum : 0.0;
    rt.speedVar -= rt.speedVar * k;
    double innov = static_cast<float>(k * (z - rt.speed));
    // In m/s per second. The wide limit lets the speed build up quickly in the first fixes,
    // provided the static average is valid and below 167 m/s.
    const double maxAcc =
        fixCount_ <= 12 && s.m_stStaticTs.bValid != 0 && s.m_stStaticTs.dSpeed < 167.0 ? 80.0 : 5.0;
    const bool unlimited = s.airborne != 0 && rt.speed < 333.0;
    // Only gains in speed are limited; a drop is applied in full. Steps shorter than 0.2 s are
    // exempt.
    if (!unlimited && dt >= 0.2) {
        if (s.m_eDyn == 0) {
            if (innov > 2.0 * dt) {
                innov = 2.0;
            }
        } else if (innov > maxAcc * dt) {
            innov = maxAcc * std::fmin(dt, 1.0);
        }
    }
    rt.speed += innov;
    if ((s.m_eDyn == 1 || s.m_eDyn == 2) && rt.speed < thr && s.m_bTunnelExit == 0) {
        rt.speed = 0.0;
    }
    rt.vD = rt.vD + k * (vDz - rt.vD);
    if (rt.vD < thr) {
        rt.vD = 0.0;
    }
    return innov;
}

// Carries out the speed update of the epoch: first the GNSS speed, then at most one of
// dead-reckoning speed, standstill or frozen state.
void LxPeKF::NoMotion(const LxPeTsSample& iTS, uint8_t accepted, double dt, double thr) {
    LxPeKfTsState& s = ts_;
    LxPeSkfRt& rt = skf_.rt;
    if (iTS.bSpeedValid != 0 && accepted != 0) {
        SpeedUpdate(iTS.speed, iTS.speedVar, thr, iTS.vD, rt, dt);
    }
    if (links_.tsDr == nullptr) {
        return;
    }
    const LxPeKfDrState& dr = links_.tsDr->State();
    if (dr.speedAvailable != 0 && s.m_bDrInputOff == 0) {
        // Passing rt.vD as its own measurement gives a zero difference, so this reading does not
        // pull the vertical speed.
        SpeedUpdate(dr.speed, kDrSpeedVar, thr, rt.vD, rt, dt);
        return;
    }
    // When GNSS already measured zero, the standstill reading below would only repeat it and make
    // the variance too small.
    const bool zeroByGps = iTS.bSpeedValid != 0 && iTS.speed < 0.001 && accepted != 0;
    const bool settled = s.m_cGnssSettle > 90 && fixCount_ - s.m_fnReset > 3;
    if (dr.motionState == 1 && dr.motionStateValid != 0) {
        const bool holdActive = s.m_cTunnelHold >= 1 && s.m_bTunnelHoldOff == 0;
        if (!zeroByGps && settled && !holdActive) {
            // A standstill pulls hard towards zero: with a speed variance of 0.09 the gain is 0.9,
            // and 2 m/s drops to 0.2.
            SpeedUpdate(0.0, kZeroSpeedVar, thr, rt.vD, rt, dt);
        }
        Log(kZone,
            "<SKFNAV> NoMotion indicated: Sigma (%5.1fm/s) Spd (%5.1fm/s) Validity (%d) "
            "MotionState (%d) SpdZeroByGPS (%d) Settled (%d)\n",
            std::sqrt(rt.speedVar), rt.speed, dr.motionStateValid, dr.motionState,
            zeroByGps ? 1 : 0, settled ? 1 : 0);
        return;
    }
    if (dr.motionFlag == 0 && dr.motionState == 6 && dr.motionStateValid != 0) {
        // The frozen state needs neither the long GNSS settling nor the absence of a tunnel hold,
        // unlike the stationary case above.
        if (fixCount_ - s.m_fnReset > 3 && !zeroByGps) {
            SpeedUpdate(0.0, kZeroSpeedVar, thr, rt.vD, rt, dt);
        }
        Log(kZone,
            "<SKFNAV> NoMotion indicated frozen: Sigma (%5.1fm/s) Spd (%5.1fm/s) Validity (%d) "
            "MotionState (%d) SpdZeroByGPS (%d) Settled (%d)\n",
            std::sqrt(rt.speedVar), rt.speed, dr.motionStateValid, dr.motionState,
            zeroByGps ? 1 : 0, settled ? 1 : 0);
    }
}

// Smooths the track over successive good epochs and offers it as output when it has hardly
// changed. If it is not steady, the raw track is judged against the dead-reckoning heading
// instead.
void LxPeKF::Stch(LxPeTsSample& iTS, uint8_t accepted, LxPeSkfRt& rt, int cNumStrongRr,
                  uint8_t bRrPass) {
    LxPeKfTsState& s = ts_;
    const LxPeKfDrState* dr = links_.tsDr != nullptr ? &links_.tsDr->State() : nullptr;
    const bool heading = dr != nullptr && dr->headingAvailable != 0;
    const double threshold = heading ? 3.0 : 4.0;
    const int veto = links_.tsDr != nullptr ? links_.tsDr->StchVeto() : 0;
    const double hdop = s.fHdop;
    if (iTS.bTrackValid == 0 || accepted == 0 || cNumStrongRr < 2 ||
        (iTS.speed <= threshold && s.m_bStchLowSpeedOk == 0) || hdop >= 5.0 || veto != 0) {
        Log(kZone, "<SKFNAV> STCH Fail %d %d %d %d %.1f %.1f %.1f\n", iTS.bTrackValid, accepted,
            cNumStrongRr, veto, iTS.speed, threshold, hdop);
        // One poor epoch discards the history, so stability always rests on uninterrupted good
        // samples.
        rt.ResetStch();
    } else if (rt.stchHistory[0] == LxPeSkfRt::kStchEmpty) {
        rt.stchTrack = iTS.track;
        rt.stchVar = iTS.dTrackSigma2;
        rt.stchHistory[0] = iTS.track;
        rt.stchChangeSum = kEightPi;
    } else {
        const double f = dr != nullptr ? static_cast<double>(dr->smoothingFactor) : 0.5;
        rt.stchTrack = WrapTwoPi(rt.stchTrack + f * AngleDiff(iTS.track, rt.stchTrack));
        // Variance of a weighted mean: with f = 0.5 and both variances 4 the result is 2.
        rt.stchVar = (1.0 - f) * (1.0 - f) * rt.stchVar + f * f * iTS.dTrackSigma2;
        // Shifts from the oldest end, so that no entry is overwritten before it has been moved.
        for (int i = 3; i > 0; --i) {
            rt.stchHistory[i] = rt.stchHistory[i - 1];
        }
        rt.stchHistory[0] = rt.stchTrack;
        // The fourth slot fills only with the fourth good sample in a row; until then the sum
        // stays at the unknown mark.
        const bool full = rt.stchHistory[3] != LxPeSkfRt::kStchEmpty;
        rt.stchChangeSum = 0.0;
        for (int i = 0; full && i < 3; ++i) {
            rt.stchChangeSum += std::fabs(AngleDiff(rt.stchHistory[i], rt.stchHistory[i + 1]));
        }
        if (!full) {
            rt.stchChangeSum = kEightPi;
        } else {
            Log(kZone, "<SKFNAV> STCH Trk (%.1f +/- %.1f)deg from %.1f", rt.stchTrack / kDeg,
                std::sqrt(rt.stchVar) / kDeg, iTS.track / kDeg);
            for (double entry : rt.stchHistory) {
                Log(kZone, " %.1f", entry / kDeg);
            }
            Log(kZone, "\n");
        }
    }
    rt.stchOutValid = 0;
    // The output has limits of its own. A speed between 2 m/s and the threshold above resets the
    // history yet can still give an output through the heading.
    if (iTS.bTrackValid == 0 || accepted == 0 || cNumStrongRr < 2 || iTS.speed <= 2.0 ||
        hdop >= 4.0) {
        return;
    }
    // Three successive changes totalling under 15 degrees count as a steady course.
    if (rt.stchChangeSum < 0.2617993877991492) {
        rt.stchOutTrack = rt.stchTrack;
        rt.stchOutVar = std::fmax(rt.stchVar, kOneDegSquared);
        if (heading && s.m_bMpath != 0 && cNumStrongRr < 6) {
            const double d = std::fabs(AngleDiff(rt.stchTrack, WrapTwoPi(dr->headingDeg * kDeg)));
            if (d > 35.0 * kDeg) {
                // Steady but over 35 degrees from the heading, with multipath and few strong range
                // rates: the whole gap becomes the least sigma.
                rt.stchOutVar = std::fmax(rt.stchOutVar, d * d);
                Log(kZoneDr, "ts.dTrackSigma2 to %f, cNumStrongRr = %d, diffAngle = %f at %lu\n",
                    rt.stchOutVar, cNumStrongRr, d / kDeg,
                    static_cast<unsigned long>(s.m_lmsEpoch));
            }
        }
        rt.stchOutValid = 1;
        return;
    }
    if (!heading) {
        return;
    }
    const double dRad = std::fabs(AngleDiff(iTS.track, WrapTwoPi(dr->headingDeg * kDeg)));
    const double d = dRad / kDeg;
    uint8_t valid = d < 45.0 ? 1 : 0;
    // The variance is left alone when the sample is within 10 degrees and either rests on six or
    // more strong range rates without multipath or has a combined variance that covers the gap.
    if (!(s.m_bMpath == 0 && cNumStrongRr >= 6 && bRrPass != 0 && d <= 10.0) &&
        (iTS.dTrackSigma2 + dr->headingVar < dRad * dRad || d > 10.0)) {
        double v = 0.0;
        // Each gap above 10 degrees gets here, so one above 20 always ends invalid, with a sigma
        // of at least 90 degrees. Up to 20 the sigma is twice the gap: 15 degrees gives 30.
        if (d > 20.0) {
            v = 2.4674011002723346;
            valid = 0;
        } else {
            v = 4.0 * dRad * dRad;
        }
        iTS.dTrackSigma2 = std::fmax(iTS.dTrackSigma2, v);
        Log(kZoneDr, "ts.dTrackSigma2 to %f, cNumStrongRr = %d, diffAngle = %f at %lu\n",
            iTS.dTrackSigma2, cNumStrongRr, d, static_cast<unsigned long>(s.m_lmsEpoch));
    }
    rt.stchOutTrack = iTS.track;
    rt.stchOutVar = iTS.dTrackSigma2;
    rt.stchOutValid = valid;
}

void LxPeKF::SlowSpeed(const LxPeTsSample& iTS, uint8_t accepted, LxPeSkfRt& rt, int cNumStrongRr) {
    const LxPeKfTsState& s = ts_;
    if (iTS.bSpeedValid != 0 && accepted != 0 && cNumStrongRr > 3 && iTS.speed > 5.0 &&
        s.fHdop < 4.0f) {
        if (rt.slowHistory[0] == LxPeSkfRt::kSlowSpeedEmpty) {
            rt.slowSpeed = iTS.speed;
            rt.slowHistory[0] = iTS.speed;
        } else {
            const double f = links_.tsDr != nullptr
                                 ? static_cast<double>(links_.tsDr->State().smoothingFactor)
                                 : 0.5;
            for (int i = 3; i > 0; --i) {
                rt.slowHistory[i] = rt.slowHistory[i - 1];
            }
            rt.slowSpeed += f * (iTS.speed - rt.slowSpeed);
            rt.slowHistory[0] = rt.slowSpeed;
        }
        if (rt.slowHistory[3] != LxPeSkfRt::kSlowSpeedEmpty) {
            rt.slowVariation = 0.0;
            for (int i = 0; i < 3; ++i) {
                rt.slowVariation += std::fabs(rt.slowHistory[i] - rt.slowHistory[i + 1]);
            }
        } else {
            // Stands for an unknown variation until four suitable epochs have followed one
            // another.
            rt.slowVariation = 100.0;
        }
    } else {
        rt.slowSpeed = LxPeSkfRt::kSlowSpeedEmpty;
        for (double& entry : rt.slowHistory) {
            entry = LxPeSkfRt::kSlowSpeedEmpty;
        }
        rt.slowVariation = 100.0;
    }
    Log(kZone, "<SLOWSPEED> %lu %.1f %.1f %.1f\n", static_cast<unsigned long>(s.m_lmsEpoch),
        rt.slowVariation, rt.slowSpeed, iTS.speed);
}

// Has to run after TrackFilter, whose summed step shows how well the track was predicted. Without
// a range-rate solution neither value is usable.
void LxPeKF::SetTsUsable(uint8_t bRrPass, double innov, int cNbRr) {
    LxPeSkfRt& rt = skf_.rt;
    // About 10 degrees while walking and 5 otherwise.
    const double limit = ts_.m_eDyn == 0 ? 0.1745 : 0.0873;
    // With fewer than six range rates at least four of them have to be strong.
    const bool strongOk = cNbRr < 6 ? ts_.m_cNbStrongRrUsed > 3 : true;
    if (bRrPass == 0) {
        rt.bTrackUsable = 0;
        rt.bSpeedUsable = 0;
        return;
    }
    rt.bTrackUsable =
        rt.bTrackValid != 0 && std::fabs(innov) < limit && strongOk && ts_.m_bTrackUseSwitch != 0
            ? 1
            : 0;
    rt.bSpeedUsable = rt.bSpeedValid;
}

// Must follow the track and speed updates, as it forms the velocity components from their results.
void LxPeKF::SmoothVelAndTrack(LxPeSkfRt& rt, const LxPeTsSample& iTS, uint8_t accepted,
                               uint32_t zPostSum) {
    if (iTS.bSpeedValid != 0 && accepted != 0) {
        const bool doubtful = zPostSum > 199 || ts_.m_cNbRrUsed < 6 || rt.speed <= 3.0;
        // In doubt the new velocity is averaged with the old: 4 m/s due north against a previous 2
        // gives 3. Otherwise it replaces the old one.
        const double a = doubtful ? 0.5 : 1.0;
        const double b = doubtful ? 0.5 : 0.0;
        rt.vEs = a * rt.speed * rt.sinTrack + b * rt.vEs;
        rt.vNs = a * rt.speed * rt.cosTrack + b * rt.vNs;
    }
    // Moves 30 percent of the way along the shorter turn, so from 10 towards 20 degrees it reaches
    // 13. This also happens in epochs without an accepted speed.
    rt.trackSmooth = WrapTwoPi(rt.trackSmooth + 0.3 * AngleDiff(rt.track, rt.trackSmooth));
}
