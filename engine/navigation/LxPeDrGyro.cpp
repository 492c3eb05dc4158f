/*
 * Carries a heading forward from gyro rates and corrects it with the satellite track. Calibration
 * has two stages: a still window supplies sensor biases and the vertical axis, then a straight
 * drive supplies the starting heading. The valid flags of both sensors and gyroCalibrated_ record
 * these stages, and together they decide gyroInUse_. PropagateHeading stores the latest turn in
 * lastIncrementDeg_, which the strike count, the noise factor and the heading timeout read later.
 * Signs of a moved device, a poor gyro or a lost heading clear the flags, and calibration starts
 * again from the still window.
 */
#include <cmath>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeDr.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneStatus = 14;
constexpr double kPi = 3.14159265358979;
constexpr double kRadToDeg = 57.29577951308238;
constexpr double kDecay = 0.9983333333333333;  // 1 - 1/600 per second
// Square of kDecay, because scaling an estimate scales its variance by the square.
constexpr double kDecay2 = 0.9966694444444444;
constexpr double kHeadingNoise = 0.00165424;
constexpr double kBiasNoise = 8.44e-8;
constexpr double kOneDegSq = 3.0461741978670797e-4;
constexpr int16_t kStaticHold = 6;
constexpr double kStrikeDeg = 45.0;
constexpr uint32_t kStrikeWindowMs = 1000;
constexpr uint32_t kGapWarmupMs = 120000;
constexpr uint32_t kGapHoldMs = 120000;
constexpr double kGapSpacingS = 3.6;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// fmod keeps the sign of its input, so -10 stays -10 and needs the added turn to become 350.
double Wrap360(double a) {
    a = std::fmod(a, 360.0);
    return a < 0.0 ? a + 360.0 : a;
}

// Shifts by half a turn, wraps, and shifts back, giving -pi up to but not including pi. For
// example, 3.5 becomes about -2.783.
double WrapPi(double a) {
    a = std::fmod(a + kPi, 2.0 * kPi);
    if (a < 0.0) {
        a += 2.0 * kPi;
    }
    return a - kPi;
}

// The same method in degrees: 190 becomes 370, wraps to 10, and returns -170.
double WrapDeg180(double a) {
    a = std::fmod(a + 180.0, 360.0);
    if (a < 0.0) {
        a += 360.0;
    }
    return a - 180.0;
}

}  // namespace

// Clearing the valid flags as well as gyroCalibrated_ means a straight drive alone cannot restore
// the heading; StillnessStep must first find new biases. headingDeg_ keeps its value until
// Calibrate overwrites it.
void LxPeDr::ResetHeadingFilter(uint16_t code) {
    const double oldBias = gyro_.axis[verticalAxis_].bias;
    accel_.valid = 0;
    gyro_.valid = 0;
    gyroCalibrated_ = 0;
    gyroInUse_ = 0;
    resetCode_ = code;
    hdgX_ = 0.0;
    hdgB_ = 0.0;
    hdgP01_ = 0.0;
    hdgP00_ = noiseFactor_ * kHeadingNoise;
    hdgP11_ = noiseFactor_ * kBiasNoise;
    if (code != kResetHeading) {
        Log(kZone, "<DRDEBUG> TILT New Bias: %f Old Bias: %f\n", 0.0, oldBias);
    }
}

void LxPeDr::PropagateHeading(const GyroRt& rt) {
    (void)rt;
    // The heading loses over this second the bias that the error state
    // takes in, before the bias estimate decays.
    const double bias = hdgB_;
    hdgX_ += hdgB_;
    hdgB_ *= kDecay;
    // Covariance prediction for heading error and bias over a one-second step. The order matters:
    // P00 needs the old P01 and P11, and P01 needs the old P11, so P11 is changed last.
    hdgP00_ = hdgP00_ + 2.0 * hdgP01_ + hdgP11_ + noiseFactor_ * kHeadingNoise;
    hdgP01_ = (hdgP01_ + hdgP11_) * kDecay;
    hdgP11_ = hdgP11_ * kDecay2 + noiseFactor_ * kBiasNoise;
    const double rate = gyro_.axis[verticalAxis_].rate;
    // hdgB_ is in radians and the rate in degrees. A rate of 10 with sign -1 and a bias of 0.01
    // gives -10 - 0.573 = -10.573 degrees. The value is stored even while the heading is held,
    // because other methods read it.
    lastIncrementDeg_ = verticalSign_ * rate - bias * kRadToDeg;
    // A receiver held still long enough keeps its heading.
    if (staticEpochs_ < kStaticHold) {
        headingDeg_ = Wrap360(headingDeg_ + lastIncrementDeg_);
        Log(kZone, "<DRDEBUG> Update Heading by %f to %f at %lu\n", lastIncrementDeg_, headingDeg_,
            static_cast<unsigned long>(rt.lms));
    }
}

// One measurement update of the two-state filter, with the smoothed track as the measurement. It
// is skipped when the track is invalid or the valid gyro shows a turn above 5 degrees per second
// after the bias is removed.
void LxPeDr::UpdateHeadingFromTrack(const GyroRt& rt, uint32_t nowMs, uint8_t tightLimit) {
    const bool gyroMoved =
        gyro_.valid != 0 && std::fabs(gyro_.axis[verticalAxis_].rate - hdgB_ * kRadToDeg) > 5.0;
    if (rt.trackValid == 0 || gyroMoved) {
        return;
    }
    // Positive when the heading is ahead of the track, which is why the correction is subtracted
    // below. With heading 92, track 90, k0 = 0.5 and no earlier error, the heading moves to 91.
    const double z = WrapPi(headingDeg_ / kRadToDeg - rt.smoothTrackRad);
    // The variance has a floor of one degree squared, which limits how hard a very confident track
    // can pull the heading.
    const double R = rt.trackVar > kOneDegSq ? rt.trackVar : kOneDegSq;
    // The gains and the three covariance updates need the values from before the update, so they
    // are copied first.
    const double p00 = hdgP00_;
    const double p01 = hdgP01_;
    const double k0 = p00 / (p00 + R);
    const double k1 = p01 / (p00 + R);
    hdgX_ += k0 * z;
    hdgB_ += k1 * z;
    hdgP00_ = p00 * (1.0 - k0);
    // Mean of the two off-diagonal terms of the updated matrix. They are equal in exact
    // arithmetic, and averaging them keeps rounding from favouring one.
    hdgP01_ = (p01 + p01 * (1.0 - k0) - p00 * k1) / 2.0;
    hdgP11_ = hdgP11_ - p01 * k1;
    headingDeg_ = Wrap360(headingDeg_ - hdgX_ * kRadToDeg);
    // The error has now been moved into headingDeg_. Leaving it here would apply it again at the
    // next update.
    hdgX_ = 0.0;
    headingUpdateLms_ = nowMs;
    if (rt.smoothTrackChangeRad < 7.5 / kRadToDeg) {
        // The limits are 5 and 25 degrees. They apply to what is left after the correction, so a
        // heading the filter cannot pull close enough is given up.
        const double limit = tightLimit != 0 ? 0.08726646259971639 : 25.0 / kRadToDeg;
        const double diff = std::fabs(WrapPi(rt.smoothTrackRad - headingDeg_ / kRadToDeg));
        if (diff > limit) {
            Log(kZone, "<DRDEBUG> Hdg Limit %f DelTr %f smoothTrackCartesianRad DRHeading %f %f\n",
                limit, diff, rt.smoothTrackRad, headingDeg_);
            ResetHeadingFilter(kResetHeading);
        }
    }
}

// Decides whether a bias learned at standstill fits the last three accepted ones, held oldest
// first. Rejected values are not stored, so they cannot widen the spread used for later decisions.
bool LxPeDr::AcceptBias(uint32_t nowMs, double biasDps, int staticEpochs) {
    bool accept = false;
    const BiasEntry* newest = biasCount_ > 0 ? &biases_[biasCount_ - 1] : nullptr;
    // Twenty minutes. The unsigned difference stays right when the millisecond counter wraps once.
    const bool newestOld = newest != nullptr && nowMs - newest->lms >= 1200000u;
    if (biasCount_ < 3) {
        // The test for an empty history must stay first, because newest is null in that case and
        // is read further along.
        accept = biasCount_ == 0 || newestOld || std::fabs(biasDps - biases_[0].biasDps) <= 0.4 ||
                 std::fabs(biasDps - newest->biasDps) <= 0.4 || staticEpochs > 29;
    } else {
        double mean = 0.0;
        for (const BiasEntry& b : biases_) {
            mean += b.biasDps;
        }
        mean /= 3.0;
        double var = 0.0;
        for (const BiasEntry& b : biases_) {
            var += (b.biasDps - mean) * (b.biasDps - mean);
        }
        // Three standard deviations, but at least 0.3. Stored biases 1.0, 1.1 and 1.2 give 0.245,
        // raised to 0.3, so 1.45 passes against the newest while 1.6 fails unless the stop was
        // long or the newest is old.
        double sigma = 3.0 * std::sqrt(var / 3.0);
        sigma = sigma < 0.30000001192092896 ? 0.30000001192092896 : sigma;
        accept = staticEpochs > 30 || newestOld || std::fabs(biasDps - newest->biasDps) <= sigma ||
                 std::fabs(biasDps - mean) <= sigma;
    }
    if (!accept) {
        Log(kZone, "<DRDEBUG> NewBiasRejected: %f Old Bias: %f\n", biasDps,
            newest != nullptr ? newest->biasDps : 0.0);
        return false;
    }
    if (biasCount_ == 3) {
        biases_[0] = biases_[1];
        biases_[1] = biases_[2];
        biasCount_ = 2;
    }
    biases_[biasCount_++] = {biasDps, nowMs, staticEpochs};
    return true;
}

// Adds up the turn seen by the gyro and the turn seen by the track while driving, and gives the
// gyro a strike when the two sizes disagree by more than 45 degrees.
void LxPeDr::CountGyroStrike(uint8_t velocityValid, double speed, double trackDeg, int count1,
                             int count2, uint8_t force, uint32_t nowMs) {
    if (gyroCalibrated_ == 0) {
        return;
    }
    // Sums are meaningful only over an unbroken run, so a gap above one second, a speed of at most
    // 6.67 (about 24 km/h), an invalid velocity or two low counts start them again.
    const bool restart = strikeRestart_ != 0 || nowMs - strikeLastLms_ > kStrikeWindowMs ||
                         force != 0 || (count1 < 5 && count2 < 7) || velocityValid == 0 ||
                         speed <= 6.67;
    strikeLastLms_ = nowMs;
    if (restart) {
        strikeRestart_ = 0;
        strikeGyroSum_ = 0.0;
        strikeTrackSum_ = 0.0;
        // The present track becomes the reference, so a change during the interruption is not
        // counted as a turn.
        strikePreviousTrack_ = trackDeg;
        return;
    }
    strikeGyroSum_ += lastIncrementDeg_;
    strikeTrackSum_ += WrapDeg180(trackDeg - strikePreviousTrack_);
    strikePreviousTrack_ = trackDeg;
    const bool large =
        std::fabs(strikeGyroSum_) > kStrikeDeg || std::fabs(strikeTrackSum_) > kStrikeDeg;
    // Sizes are compared without their signs. Sums of 60 and 10 differ by 50 and cost a strike; 90
    // and 50 differ by 40 and do not.
    if (!large || std::fabs(std::fabs(strikeGyroSum_) - std::fabs(strikeTrackSum_)) <= kStrikeDeg) {
        return;
    }
    ++gyro_.strikes;
    accel_.valid = 0;
    gyro_.valid = 0;
    gyroCalibrated_ = 0;
    gyroInUse_ = 0;
    // Makes the next calibrated call begin with fresh sums instead of the ones that led to this
    // strike.
    strikeRestart_ = 1;
    Log(kZone, "<DRDEBUG> Gyro gets a strike due to poor performance. Reset Gyro Cal. Strike %d \n",
        static_cast<int>(gyro_.strikes));
    if (gyro_.strikes >= 3) {
        // Calibrate returns at once while this is set, so new biases alone cannot bring the gyro
        // back into use.
        gyro_.bad = 1;
        resetCode_ = kResetHeading;
        Log(kZone, "<DRDEBUG> Gyro Marked Bad - Disabled for remainder of run.\n");
    }
}

// Counts epochs with widely spaced samples and returns true when they come too often. The result
// then stays true for the hold time, so callers see a period and not a single pulse.
bool LxPeDr::CheckGyroGaps(uint32_t nowMs, double spacingSumS) {
    if (nowMs > kGapWarmupMs) {
        if (gapCheckStarted_ == 0) {
            gapCheckStarted_ = 1;
            gapResetLms_ = nowMs;
        }
        if (spacingSumS >= kGapSpacingS) {
            ++gapCount_;
        }
        const uint32_t span = nowMs - gapResetLms_;
        // Gaps per 100 seconds. Eleven gaps in 100000 ms give 11 and cause a reset; the same
        // eleven in 120000 ms give about 9.2 and do not. The test on span avoids dividing by zero.
        const double rate = span > 0 ? gapCount_ / static_cast<double>(span) * 100000.0 : 0.0;
        if (gapCount_ >= 11 && rate >= 10.0) {
            Log(kZone, "<DRDEBUG> DR Reset due to gyro data gaps of %lf at %lu\n", rate,
                static_cast<unsigned long>(nowMs));
            // Counting starts anew here, so the gaps that caused this reset cannot cause the next
            // one.
            gapResetLms_ = nowMs;
            gapResetAtLms_ = nowMs;
            gapResetSeen_ = 1;
            gapCount_ = 0;
            return true;
        }
    }
    return gapResetSeen_ != 0 && nowMs - gapResetAtLms_ <= kGapHoldMs;
}

void LxPeDr::ReportStatus() {
    // A countdown of 1 reaches zero further down in this same call, so a reset is reported without
    // delay unless the gyro is in use.
    if (resetCode_ > 0) {
        statusPending_ = 1;
        statusCountdown_ = 1;
    }
    if (statusPending_ != 0 && gyroInUse_ != 0) {
        Log(kZoneStatus, "DR Calibrated\n");
        statusPending_ = 0;
        statusCountdown_ = 0;
        return;
    }
    if (statusCountdown_ <= 0) {
        return;
    }
    if (--statusCountdown_ > 0) {
        return;
    }
    switch (resetCode_) {
        case kResetTilt:
            Log(kZoneStatus, "TILT!!!\n");
            break;
        case kResetHeading:
            Log(kZoneStatus, "HDG Reset!!!\n");
            break;
        case kResetTimedOut:
            Log(kZoneStatus, "Calibration Timed Out!!!\n");
            break;
        default:
            Log(kZoneStatus, "DR NOT CALIBRATED\n");
            break;
    }
    // With the code cleared and the countdown at 15, the fifteenth later call takes the default
    // branch. The message therefore repeats every 15 calls until a new reset or until the gyro is
    // in use.
    resetCode_ = 0;
    calibrationAllowed_ = 1;
    statusCountdown_ = 15;
}

bool LxPeDr::InvalidateNotMoving(uint8_t speedValid, double speed, double variance,
                                 int satellites) {
    if (motionStateArmed_ == 0 || motionState_ != 1) {
        return false;
    }
    // The speed is compared as a square, so 9 means three sigma and 81 means nine. With variance
    // 0.25 the speed must reach 1.5 with more than three satellites, otherwise 4.5.
    const double scale = satellites > 3 ? 9.0 : 81.0;
    if (speed * speed >= variance * scale && (speedValid == 0 || speed >= 2.0)) {
        Log(kZone,
            "<DRDEBUG> Move Sensor Not Moving State Invalidated for current epoch: Speed: %f "
            "Sigma2 %f fScale %f SpeedValid %d\n",
            speed, variance, scale, speedValid);
        // Disarming makes UsableMotionState return false, while motionState_ itself keeps its
        // value.
        motionStateArmed_ = 0;
        return true;
    }
    // Reached when the variance test failed. A valid speed this high overrules the sensor even if
    // its variance is large.
    if (speedValid != 0 && speed > 6.67) {
        Log(kZone,
            "<DRDEBUG> Move Sensor Not Moving State Invalidated for current epoch: Speed: %f "
            "Threshhold %f\n",
            speed, 6.67);
        motionStateArmed_ = 0;
        return true;
    }
    return false;
}

// Same variance test as InvalidateNotMoving, for state 6, but without the second test on speed
// alone.
bool LxPeDr::InvalidateFrozen(uint8_t speedValid, double speed, double variance, int satellites) {
    if (motionStateArmed_ == 0 || motionState_ != 6) {
        return false;
    }
    const double scale = satellites > 3 ? 9.0 : 81.0;
    if (speed * speed >= variance * scale && (speedValid == 0 || speed >= 2.0)) {
        Log(kZone,
            "<DRDEBUG> Move Sensor Frozen State Invalidated for current epoch: Speed: %f Sigma2 "
            "%f fScale %f SpeedValid %d\n",
            speed, variance, scale, speedValid);
        motionStateArmed_ = 0;
        return true;
    }
    return false;
}

// Second calibration stage: takes the starting heading from the track during a straight, steady
// drive. It needs gyro_.valid, which StillnessStep sets, and does nothing once the gyro is
// calibrated.
void LxPeDr::Calibrate(const GyroRt& rt, const GyroFixContext& fix, uint32_t nowMs) {
    if (gyro_.valid == 0 || gyro_.receiving == 0 || gyroCalibrated_ != 0 || gyro_.bad != 0) {
        return;
    }
    // Entry 0 is the oldest heading and entry 3 the newest, so this is the net turn over the
    // history.
    const double change = WrapPi(rt.headings[3] - rt.headings[0]);
    double d[3];
    for (int i = 0; i < 3; ++i) {
        d[i] = WrapPi(rt.headings[i + 1] - rt.headings[i]);
    }
    const bool oneSign = (d[0] > 0 && d[1] > 0 && d[2] > 0) || (d[0] < 0 && d[1] < 0 && d[2] < 0);
    const double straightLimit = 20.0 / kRadToDeg;
    // The second limit is 7 degrees between the oldest and the newest heading.
    bool straight =
        rt.smoothTrackChangeRad < straightLimit && std::fabs(change) < 0.12217304855585098;
    if (oneSign) {
        straight = straight && std::fabs(change) < straightLimit / std::sqrt(2.0);
    }
    // The heading deviation limit here is 3 degrees, written in radians.
    const bool ready = fix.epochs > 120 && fix.epochs > fix.referenceEpochs + 3 &&
                       rt.velocityValid != 0 && rt.speed > 3.0 && rt.qualityCount > 2 &&
                       std::sqrt(rt.headingVar) < 0.052359877559829834 && rt.trackQuality < 15.0;
    if (!straight || !ready) {
        return;
    }
    gyroCalibrated_ = 1;
    gyroInUse_ = 1;
    calibrationLms_ = nowMs;
    // Starts the timeout in UpdateHeading from now. An older time could end the new calibration at
    // once.
    headingUpdateLms_ = nowMs;
    headingDeg_ = Wrap360(rt.headingRad * kRadToDeg);
    calibrationAllowed_ = 0;
    Log(kZone,
        "<DRDEBUG> Calibration: rt.smoothTrackCartesianChangeRad smoothTrackCartesianRad "
        "DRHeading %f %f %f\n",
        rt.smoothTrackChangeRad, rt.smoothTrackRad, headingDeg_);
    Log(kZone, "<DRDEBUG> Calibration: History %f %f %f %f\n", rt.headings[0], rt.headings[1],
        rt.headings[2], rt.headings[3]);
}

// With the count at zero, the next StillnessStep runs with n = 1, where old means and variances
// have zero weight.
void LxPeDr::ClearWindow() {
    windowCount_ = 0;
    for (int i = 0; i < 3; ++i) {
        winAccMean_[i] = 0.0;
        winAccVar_[i] = 0.0;
        winGyrMean_[i] = 0.0;
        winGyrVar_[i] = 0.0;
    }
}

// Finds the vertical axis from gravity in the window means and sets the scales that depend on it.
// Axes, sign and scales are written after the last test, so a refusal leaves the earlier setup
// whole.
bool LxPeDr::CheckOrientation() {
    int v = 0;
    for (int i = 1; i < 3; ++i) {
        if (std::fabs(winAccMean_[i]) > std::fabs(winAccMean_[v])) {
            v = i;
        }
    }
    double lengthSq = 0.0;
    for (double m : winAccMean_) {
        lengthSq += m * m;
    }
    // Half and twice the square of 9.8, so the measured length must lie between about 6.93 and
    // 13.86.
    if (lengthSq < 48.02 || lengthSq > 192.08) {
        return false;
    }
    const double length = std::sqrt(lengthSq);
    for (int i = 0; i < 3; ++i) {
        if (i != v && std::fabs(winAccMean_[i]) > 0.5 * length) {
            return false;
        }
    }
    // The other two axes in cyclic order: vertical 1 gives a = 2 and b = 0.
    const int a = (v + 1) % 3;
    const int b = (v + 2) % 3;
    const double mv = winAccMean_[v];
    const double ma = winAccMean_[a];
    const double mb = winAccMean_[b];
    // The divisor cannot be zero, because mv is the largest component of a vector at least 6.9
    // long.
    const double pitch = lxdebug_atan(ma / std::sqrt(mb * mb + mv * mv));
    const double roll = lxdebug_atan(mb / std::sqrt(ma * ma + mv * mv));
    // A tilted gyro axis senses only part of a level turn, and this factor makes up for it. Pitch
    // 30 with roll 0 gives 1 / 0.866 = 1.155.
    const double tilt = 1.0 / (lxdebug_cos(pitch) * lxdebug_cos(roll));
    if (tilt > 2.0) {
        Log(kZone, "<DRDEBUG> Device Orientation too poor for calibration: Pitch = %f Roll = %f\n",
            pitch * kRadToDeg, roll * kRadToDeg);
        return false;
    }
    for (Axis& axis : accel_.axis) {
        axis.scale = static_cast<float>(9.8 / length);
    }
    verticalAxis_ = v;
    axisA_ = a;
    axisB_ = b;
    // Gravity of the opposite sign means the axis points the other way, so its turns must be
    // counted with the opposite sign.
    verticalSign_ = mv < 0.0 ? -1.0 : 1.0;
    gyro_.axis[v].scale = static_cast<float>(tilt);
    Log(kZone, "<DRDEBUG> Device Orientation for calibration: Pitch = %f Roll = %f\n",
        pitch * kRadToDeg, roll * kRadToDeg);
    return true;
}

// First calibration stage: adds one sample to the running window and, once the window is still,
// stores the biases. GyroAnalysis calls it only while its gate is open, and a closed gate clears
// the window.
void LxPeDr::StillnessStep(const GyroRt& rt, uint32_t nowMs) {
    const int n = ++windowCount_;
    for (int i = 0; i < 3; ++i) {
        const double ga = gyro_.axis[i].mean;
        // A jump of more than about 2.83 from the gyro mean starts the window over. With n = 1
        // there is no mean yet to compare with.
        if (n > 1 && std::fabs(ga - winGyrMean_[i]) > 2.0 * 1.414) {
            ClearWindow();
            return;
        }
    }
    for (int i = 0; i < 3; ++i) {
        const double xa = accel_.axis[i].mean;
        const double xg = gyro_.axis[i].mean;
        const double oldA = winAccMean_[i];
        const double oldG = winGyrMean_[i];
        winAccMean_[i] = (xa + (n - 1) * oldA) / n;
        winGyrMean_[i] = (xg + (n - 1) * oldG) / n;
        // Needs both the old and the new mean, so the old one is saved above. Samples 1 and 3 give
        // mean 2 and variance (0 + 2 * 1) / 2 = 1.
        winAccVar_[i] = ((n - 1) * winAccVar_[i] + (xa - oldA) * (xa - winAccMean_[i])) / n;
        winGyrVar_[i] = ((n - 1) * winGyrVar_[i] + (xg - oldG) * (xg - winGyrMean_[i])) / n;
    }
    if (n < 4) {
        return;
    }
    bool accStill = true;
    bool gyrStill = true;
    for (int i = 0; i < 3; ++i) {
        accStill = accStill && winAccVar_[i] < 0.0027378;
        gyrStill = gyrStill && winGyrVar_[i] < 2.0;
    }
    bool still = false;
    if (accel_.valid != 0 && gyro_.valid != 0) {
        // Biases that no longer fit a still receiver are thrown away.
        if (gyroInUse_ == 0 && nowMs - biasLms_ > 60000 && rt.velocityValid != 0 &&
            rt.speed < 2.0 && accStill && gyrStill) {
            // Both sensors must be off on all three axes; one axis that still fits keeps the
            // present biases.
            bool allOff = true;
            for (int i = 0; i < 3; ++i) {
                allOff = allOff && std::fabs(winAccMean_[i] - accel_.axis[i].bias) > 0.0027378 &&
                         std::fabs(winGyrMean_[i] - gyro_.axis[i].bias) > 2.0;
            }
            if (allOff) {
                accel_.valid = 0;
                gyro_.valid = 0;
                still = true;
            }
        }
        if (!still) {
            // The window is not cleared here, so its count grows until the limit in GyroAnalysis
            // closes the gate and clears it.
            return;
        }
    } else {
        still = accStill && gyrStill;
        // Gyro movement spoils the window at once, whereas a restless accelerometer alone lets it
        // go on collecting.
        if (!gyrStill) {
            ClearWindow();
            return;
        }
    }
    if (!still) {
        return;
    }
    // The calibration test must come first because CheckOrientation changes axes and scales, which
    // a calibrated heading depends on.
    if (gyroCalibrated_ == 0 && CheckOrientation()) {
        for (int i = 0; i < 3; ++i) {
            // The window mean includes gravity, so the vertical accelerometer bias contains it
            // too.
            accel_.axis[i].bias = static_cast<float>(winAccMean_[i]);
            gyro_.axis[i].bias = static_cast<float>(winGyrMean_[i]);
        }
        hdgB_ = 0.0;
        staticEpochs_ = 0;
        accel_.valid = 1;
        gyro_.valid = 1;
        biasLms_ = nowMs;
        Log(kZone, "<DRDEBUG> Gyro and Acc biases updated at %lu\n",
            static_cast<unsigned long>(nowMs));
    }
    // Runs even when the orientation was refused, so the next attempt is made on new samples.
    ClearWindow();
    stillFlag_ = 1;
}

// Sets the factor that scales the process noise of the heading filter. A forced value from
// UpdateHeading holds for 30 seconds; after that it follows gyro variance, recent turns and the
// last heading increment.
void LxPeDr::UpdateNoiseFactor(uint32_t nowMs) {
    if (noiseForced_ != 0 && nowMs - noiseForcedLms_ < 30000) {
        noiseFactor_ = 2.1234f;
        return;
    }
    noiseForced_ = 0;
    if (noiseCount_ > 0 && nowMs - noiseHistoryLms_ > 2000) {
        noiseCount_ = 0;
    }
    const double rate = gyro_.axis[verticalAxis_].rate;
    const double accB = accel_.axis[axisB_].mean;
    // A turn counts when the vertical rate and the acceleration on axis B are both clear and have
    // the same sign. It is then remembered for 20 seconds.
    if (std::fabs(rate) > 6.0 && std::fabs(accB) > 1.0 && (rate > 0.0) == (accB > 0.0)) {
        lastTurnLms_ = nowMs;
        turnSeen_ = 1;
    }
    const uint8_t turn = turnSeen_ != 0 && nowMs - lastTurnLms_ <= 20000 ? 1 : 0;
    if (noiseCount_ == 3) {
        noiseTurn_[0] = noiseTurn_[1];
        noiseTurn_[1] = noiseTurn_[2];
        noiseInc_[0] = noiseInc_[1];
        noiseInc_[1] = noiseInc_[2];
        noiseCount_ = 2;
    }
    noiseTurn_[noiseCount_] = turn;
    noiseInc_[noiseCount_] = lastIncrementDeg_;
    ++noiseCount_;
    noiseHistoryLms_ = nowMs;
    double minVar = gyro_.axis[0].variance;
    for (const Axis& axis : gyro_.axis) {
        minVar = axis.variance < minVar ? axis.variance : minVar;
    }
    if (minVar > 2.0) {
        noiseFactor_ = 1.0f;
    } else if (minVar > 0.0) {
        noiseFactor_ = 0.020408f;
    }
    // With a full history and little turning, this choice replaces the one made from the gyro
    // variance above.
    if (noiseCount_ == 3 && std::fabs(noiseInc_[2]) < 4.0) {
        if (noiseTurn_[0] != 0 || noiseTurn_[2] != 0) {
            noiseFactor_ = 0.020408f;
        } else {
            const double varB = accel_.axis[axisB_].variance;
            const double inc = noiseInc_[2] / kRadToDeg;
            // The larger of the two terms counts, limited to 0.020408 to 25. A variance of 0.01
            // and a one-degree increment give 0.01 against 0.0003, and 0.01 / 0.00165424 is about
            // 6.0.
            double f = 100.0 * varB * varB;
            f = f > inc * inc ? f : inc * inc;
            f /= kHeadingNoise;
            f = f < 0.020408 ? 0.020408 : (f > 25.0 ? 25.0 : f);
            noiseFactor_ = static_cast<float>(f);
        }
    }
    Log(kZone, "DRDEBUG dGyroNoiseFactor %lu %f \n", static_cast<unsigned long>(nowMs),
        static_cast<double>(noiseFactor_));
}

// Looks for signs that the device moved in its mount, from the slowest evidence to the most
// direct. A tilt clears the whole calibration, since axes, scales and biases belong to the old
// position.
void LxPeDr::CheckTilt(const GyroRt& rt) {
    if (accel_.valid == 0 || gyro_.valid == 0 || gyroCalibrated_ == 0) {
        return;
    }
    const Axis& av = accel_.axis[verticalAxis_];
    const Axis& aa = accel_.axis[axisA_];
    const Axis& ab = accel_.axis[axisB_];
    bool tilt = false;
    const float sum = av.variance + aa.variance + ab.variance;
    // Keeps the quietest variance sum as a baseline. Sums near zero are left out because they
    // would bring the limits below down to almost nothing.
    if (sum > 0.001f && sum < tiltMinVarSum_) {
        tiltMinVarSum_ = sum;
    }
    const double devB = std::sqrt(ab.variance);
    if (sum > 150.0f || av.variance + ab.variance > 3000.0 * tiltMinVarSum_ ||
        devB > 2.0 * 3000.0 * tiltMinVarSum_) {
        // High acceleration must last three passes in a row, because one quiet pass sets the
        // counter back to zero. The tests further down act on a single pass.
        if (++tiltCounter_ > 2) {
            tilt = true;
            Log(kZone, "<DRDEBUG> TILT - Device moved - High accelerations\n");
        }
    } else {
        tiltCounter_ = 0;
    }
    if (!tilt) {
        const double horiz = std::sqrt(gyro_.axis[axisA_].rate * gyro_.axis[axisA_].rate +
                                       gyro_.axis[axisB_].rate * gyro_.axis[axisB_].rate);
        double total = 0.0;
        double varLen = 0.0;
        for (const Axis& g : gyro_.axis) {
            total += g.rate * g.rate;
            varLen += g.variance * g.variance;
        }
        if ((rt.velocityValid != 0 && rt.speed < 1.0 && horiz > 15.0) || std::sqrt(total) > 180.0 ||
            (std::sqrt(varLen) > 360.0 && gyro_.axis[verticalAxis_].variance > 180.0)) {
            tilt = true;
            Log(kZone, "<DRDEBUG> TILT - Device moved - gyro outage\n");
        }
    }
    if (!tilt) {
        const double dA = aa.rate;
        const double dB = ab.rate;
        const double pitch = lxdebug_atan2(dA, 9.8);
        const double roll = lxdebug_atan2(dB, 9.8);
        // The scale the present lean would call for, compared with the one CheckOrientation
        // stored. Readings of 3 on both axes give 17 degrees each and 1.094, so a stored 1.0
        // passes and 1.4 counts as slipped.
        const double expected = 1.0 / (lxdebug_cos(pitch) * lxdebug_cos(roll));
        const double scale = gyro_.axis[verticalAxis_].scale;
        if ((std::fabs(pitch) > 15.0 / kRadToDeg && std::fabs(roll) > 15.0 / kRadToDeg &&
             std::fabs(scale - expected) > 0.2 * expected) ||
            (std::fabs(dA) > 4.0 && std::fabs(dB) > 4.0) || std::fabs(av.rate) > 4.0) {
            tilt = true;
            Log(kZone, "<DRDEBUG> TILT - Device moved - unit slipped\n");
        }
    }
    if (!tilt && (motionState_ == 3 || motionState_ == 5)) {
        tilt = true;
        Log(kZone, "<DRDEBUG> TILT - Device moved - running or walking set\n");
    }
    if (!tilt) {
        return;
    }
    // The tilt code is set only if a heading was in use; otherwise calibration is dropped without
    // it.
    if (gyroInUse_ != 0) {
        resetCode_ = kResetTilt;
    }
    accel_.valid = 0;
    gyro_.valid = 0;
    gyroCalibrated_ = 0;
    gyroInUse_ = 0;
    calibrationAllowed_ = 1;
    tiltCounter_ = 0;
}

// Learns the gyro bias during stops, then corrects the heading from the track, and last decides
// whether the heading can be kept.
void LxPeDr::UpdateHeading(const GyroRt& rt, uint32_t nowMs, uint8_t managerState2,
                           uint8_t managerHold) {
    const int v = verticalAxis_;
    // Kept for the last test, which measures how far this call moved the bias.
    const double oldBias = gyro_.axis[v].bias;
    // Static epochs and bias learning.
    bool largeChange = false;
    // A gyro reading that leaves the average of the stop by more than 1.0 means the device is
    // turning, so the epoch is not taken as static.
    if (staticEpochs_ >= 7 &&
        std::fabs(staticGyroSum_ / staticEpochs_ - gyro_.axis[v].mean) > 1.0) {
        largeChange = true;
    }
    double rangeSq = 0.0;
    for (const Axis& g : gyro_.axis) {
        rangeSq += g.range * g.range;
    }
    if (rangeSq > 100.0 && gyro_.axis[v].range > 3.0) {
        Log(kZone,
            "<DRDEBUG> Reset gyro cal due to large deltaRate time %lu zeroGPSCount %d range %f\n",
            static_cast<unsigned long>(nowMs), static_cast<int>(staticEpochs_), rangeSq);
        staticEpochs_ = 0;
        staticGyroSum_ = 0.0;
        staticAccSum_ = 0.0;
    }
    const double hA = accel_.axis[axisA_].mean;
    const double hB = accel_.axis[axisB_].mean;
    const bool calm = std::fabs(hA - prevAccHoriz_[0]) <= 0.438048 &&
                      std::fabs(hB - prevAccHoriz_[1]) <= 0.438048 &&
                      accel_.axis[axisA_].variance < 2.0 * kStillVariance &&
                      accel_.axis[axisB_].variance < 2.0 * kStillVariance;
    prevAccHoriz_[0] = hA;
    prevAccHoriz_[1] = hB;
    // The speed limit equals 1 km/h.
    const bool isStatic =
        rt.speed < 0.2777777777777778 && rt.velocityValid != 0 && calm && !largeChange;
    bool offer = false;
    if (isStatic) {
        ++staticEpochs_;
        staticGyroSum_ += gyro_.axis[v].mean;
        staticAccSum_ += hA;
        offer =
            staticEpochs_ >= 2 &&
            (accel_.axis[axisA_].variance > 0.68445 || accel_.axis[axisB_].variance > 0.68445) &&
            hA != 0.0;
    } else {
        // The stop has just ended after at least 7 static epochs, so its average is offered now,
        // before the sums are cleared below. A sum of 3.5 over 7 epochs offers 0.5.
        offer = staticEpochs_ > 6;
    }
    if (offer && staticEpochs_ > 0) {
        const double bias = staticGyroSum_ / staticEpochs_;
        if (AcceptBias(nowMs, bias, staticEpochs_)) {
            Log(kZone, "<DRDEBUG> Change Gyro Bias due to No Motion New Bias: %f Old Bias: %f\n",
                bias, static_cast<double>(gyro_.axis[v].bias));
            gyro_.axis[v].bias = static_cast<float>(bias);
            // A large average on axis A during a stop raises the filter noise for the next 30
            // seconds.
            if (std::fabs(staticAccSum_ / staticEpochs_) > 1.8) {
                noiseFactor_ = 2.1234f;
                noiseForced_ = 1;
                noiseForcedLms_ = nowMs;
            }
        }
    }
    if (isStatic && staticEpochs_ >= 7) {
        const double mean = staticAccSum_ / staticEpochs_;
        // New values weigh 0.8 and old ones 0.2, so an old bias of 1.0 and a mean of 2.0 give 1.8.
        accel_.axis[axisA_].bias = static_cast<float>(0.8 * mean + 0.2 * accel_.axis[axisA_].bias);
        accel_.axis[axisB_].bias = static_cast<float>(0.8 * hB + 0.2 * accel_.axis[axisB_].bias);
        hdgB_ = 0.0;
        hdgP01_ = 0.0;
        hdgP00_ = noiseFactor_ * kHeadingNoise;
        hdgP11_ = noiseFactor_ * kBiasNoise;
        Log(kZone, "<DRDEBUG> HMU Static or gyro moved: reset\n");
    }
    if (!isStatic) {
        staticEpochs_ = 0;
        staticGyroSum_ = 0.0;
        staticAccSum_ = 0.0;
    }
    const uint8_t tight =
        rt.velocityValid != 0 && rt.speed > 6.67 && managerState2 != 0 && managerHold == 0 ? 1 : 0;
    UpdateHeadingFromTrack(rt, nowMs, tight);
    // Returning here keeps the tests below from replacing the reset code with another one.
    if (resetCode_ == kResetHeading && gyroCalibrated_ == 0) {
        return;
    }
    // Without a usable track for too long the heading is given up.
    if (accel_.still != 0 && nowMs - headingUpdateLms_ > 10000) {
        headingUpdateLms_ += 1000;
    }
    if (gyroCalibrated_ != 0 && nowMs - headingUpdateLms_ > 240000) {
        // After four minutes without a track update the heading survives while the last increment
        // is under 5 degrees.
        if (std::fabs(lastIncrementDeg_) < 5.0) {
            headingUpdateLms_ += 1000;
            Log(kZone,
                "<DRDEBUG> Heading Reset Timeout held off - gyro indicates near straight motion "
                "at %lu\n",
                static_cast<unsigned long>(nowMs));
        } else {
            Log(kZone,
                "<DRDEBUG> Heading Reset - too long without valid KF Track - Last meas %lu "
                "current TS time %lu\n",
                static_cast<unsigned long>(headingUpdateLms_), static_cast<unsigned long>(nowMs));
            ResetHeadingFilter(kResetTilt);
            return;
        }
    }
    const double limit = managerHold != 0 ? 0.5 : 0.7;
    // A bias that jumps this far in one call casts doubt on the heading built with the old one, so
    // calibration starts over.
    if (std::fabs(gyro_.axis[v].bias - oldBias) > limit && std::fabs(gyro_.axis[v].bias) > 0.0) {
        ResetHeadingFilter(kResetTilt);
    }
}

// One pass of the calibration logic, in a fixed order. Biases found by StillnessStep can serve
// Calibrate in the same pass, CheckTilt can still withdraw the result, and ReportStatus comes last
// to see the final flags.
void LxPeDr::GyroAnalysis(const GyroRt& rt, const GyroFixContext& fix, uint32_t nowMs) {
    if (sensorDataReceived_ == 0) {
        return;
    }
    gyroInUse_ = accel_.valid != 0 && gyro_.valid != 0 && gyroCalibrated_ != 0 ? 1 : 0;
    UpdateNoiseFactor(nowMs);
    Log(kZone, "<GYR_ANAL> %lu\n", static_cast<unsigned long>(nowMs));
    constexpr double kVar = LxPeDr::kStillVariance;
    // Runs until a vertical axis is found once. detVertical_ serves the gate below, while
    // CheckOrientation chooses verticalAxis_ from the window means.
    if (axisFound_ == 0) {
        bool quiet = true;
        double lengthSq = 0.0;
        for (const Axis& a : accel_.axis) {
            quiet = quiet && a.variance < 20.0 * kVar;
            lengthSq += static_cast<double>(a.mean) * a.mean;
        }
        if (quiet && std::sqrt(lengthSq) < 14.7) {
            for (int i = 0; i < 3; ++i) {
                if (std::fabs(accel_.axis[i].mean) > 8.0) {
                    axisFound_ = 1;
                    detVertical_ = i;
                    break;
                }
            }
        }
    }
    const int dv = detVertical_;
    // The two remaining axes in rising order: dv = 1 gives 0 and 2.
    const int h1 = dv == 0 ? 1 : 0;
    const int h2 = dv == 2 ? 1 : 2;
    // The vertical axis may vary ten times as much as the other two. The window count limit makes
    // a long window start again.
    const bool gate = axisFound_ != 0 && accel_.axis[h1].variance <= 2.0 * kVar &&
                      accel_.axis[h2].variance <= 2.0 * kVar &&
                      accel_.axis[dv].variance <= 20.0 * kVar && accel_.receiving != 0 &&
                      windowCount_ <= 9;
    if (gate) {
        StillnessStep(rt, nowMs);
    } else {
        ClearWindow();
        stillFlag_ = 0;
    }
    Calibrate(rt, fix, nowMs);
    const double nowS = nowMs / 1000.0;
    // No sample for two seconds marks the sensor as silent. Calibrate and the gate have already
    // run, so they see the change on the next pass.
    if (nowS - gyro_.axis[verticalAxis_].lastSampleS > 2.0) {
        gyro_.receiving = 0;
    }
    if (nowS - accel_.axis[axisA_].lastSampleS > 2.0) {
        accel_.receiving = 0;
    }
    CheckTilt(rt);
    ReportStatus();
}
