#include <cmath>

#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeDr.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneStatus = 14;
constexpr double kPi = 3.14159265358979;
constexpr double kRadToDeg = 57.29577951308238;
constexpr double kDecay = 0.9983333333333333;  // 1 - 1/600 per second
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

double Wrap360(double a) {
    a = std::fmod(a, 360.0);
    return a < 0.0 ? a + 360.0 : a;
}

double WrapPi(double a) {
    a = std::fmod(a + kPi, 2.0 * kPi);
    if (a < 0.0) {
        a += 2.0 * kPi;
    }
    return a - kPi;
}

double WrapDeg180(double a) {
    a = std::fmod(a + 180.0, 360.0);
    if (a < 0.0) {
        a += 360.0;
    }
    return a - 180.0;
}

}  // namespace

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
    hdgX_ += hdgB_;
    hdgB_ *= kDecay;
    hdgP00_ = hdgP00_ + 2.0 * hdgP01_ + hdgP11_ + noiseFactor_ * kHeadingNoise;
    hdgP01_ = (hdgP01_ + hdgP11_) * kDecay;
    hdgP11_ = hdgP11_ * kDecay2 + noiseFactor_ * kBiasNoise;
    const double rate = gyro_.axis[verticalAxis_].rate;
    lastIncrementDeg_ = verticalSign_ * rate - hdgB_ * kRadToDeg;
    // A receiver held still long enough keeps its heading.
    if (staticEpochs_ < kStaticHold) {
        headingDeg_ = Wrap360(headingDeg_ + lastIncrementDeg_);
        Log(kZone, "<DRDEBUG> Update Heading by %f to %f at %lu\n", lastIncrementDeg_, headingDeg_,
            static_cast<unsigned long>(rt.lms));
    }
}

void LxPeDr::UpdateHeadingFromTrack(const GyroRt& rt, uint32_t nowMs, uint8_t tightLimit) {
    const bool gyroMoved =
        gyro_.valid != 0 && std::fabs(gyro_.axis[verticalAxis_].rate - hdgB_ * kRadToDeg) > 5.0;
    if (rt.trackValid == 0 || gyroMoved) {
        return;
    }
    const double z = WrapPi(headingDeg_ / kRadToDeg - rt.smoothTrackRad);
    const double R = rt.trackVar > kOneDegSq ? rt.trackVar : kOneDegSq;
    const double p00 = hdgP00_;
    const double p01 = hdgP01_;
    const double k0 = p00 / (p00 + R);
    const double k1 = p01 / (p00 + R);
    hdgX_ += k0 * z;
    hdgB_ += k1 * z;
    hdgP00_ = p00 * (1.0 - k0);
    hdgP01_ = (p01 + p01 * (1.0 - k0) - p00 * k1) / 2.0;
    hdgP11_ = hdgP11_ - p01 * k1;
    headingDeg_ = Wrap360(headingDeg_ - hdgX_ * kRadToDeg);
    hdgX_ = 0.0;
    headingUpdateLms_ = nowMs;
    if (rt.smoothTrackChangeRad < 7.5 / kRadToDeg) {
        const double limit = tightLimit != 0 ? 0.08726646259971639 : 25.0 / kRadToDeg;
        const double diff = std::fabs(WrapPi(rt.smoothTrackRad - headingDeg_ / kRadToDeg));
        if (diff > limit) {
            Log(kZone, "<DRDEBUG> Hdg Limit %f DelTr %f smoothTrackCartesianRad DRHeading %f %f\n",
                limit, diff, rt.smoothTrackRad, headingDeg_);
            ResetHeadingFilter(kResetHeading);
        }
    }
}

bool LxPeDr::AcceptBias(uint32_t nowMs, double biasDps, int staticEpochs) {
    bool accept = false;
    const BiasEntry* newest = biasCount_ > 0 ? &biases_[biasCount_ - 1] : nullptr;
    const bool newestOld = newest != nullptr && nowMs - newest->lms >= 1200000u;
    if (biasCount_ < 3) {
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

void LxPeDr::CountGyroStrike(uint8_t velocityValid, double speed, double trackDeg, int count1,
                             int count2, uint8_t force, uint32_t nowMs) {
    if (gyroCalibrated_ == 0) {
        return;
    }
    const bool restart = strikeRestart_ != 0 || nowMs - strikeLastLms_ > kStrikeWindowMs ||
                         force != 0 || (count1 < 5 && count2 < 7) || velocityValid == 0 ||
                         speed <= 6.67;
    strikeLastLms_ = nowMs;
    if (restart) {
        strikeRestart_ = 0;
        strikeGyroSum_ = 0.0;
        strikeTrackSum_ = 0.0;
        strikePreviousTrack_ = trackDeg;
        return;
    }
    strikeGyroSum_ += lastIncrementDeg_;
    strikeTrackSum_ += WrapDeg180(trackDeg - strikePreviousTrack_);
    strikePreviousTrack_ = trackDeg;
    const bool large =
        std::fabs(strikeGyroSum_) > kStrikeDeg || std::fabs(strikeTrackSum_) > kStrikeDeg;
    if (!large || std::fabs(std::fabs(strikeGyroSum_) - std::fabs(strikeTrackSum_)) <= kStrikeDeg) {
        return;
    }
    ++gyro_.strikes;
    accel_.valid = 0;
    gyro_.valid = 0;
    gyroCalibrated_ = 0;
    gyroInUse_ = 0;
    strikeRestart_ = 1;
    Log(kZone, "<DRDEBUG> Gyro gets a strike due to poor performance. Reset Gyro Cal. Strike %d \n",
        static_cast<int>(gyro_.strikes));
    if (gyro_.strikes >= 3) {
        gyro_.bad = 1;
        resetCode_ = kResetHeading;
        Log(kZone, "<DRDEBUG> Gyro Marked Bad - Disabled for remainder of run.\n");
    }
}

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
        const double rate = span > 0 ? gapCount_ / static_cast<double>(span) * 100000.0 : 0.0;
        if (gapCount_ >= 11 && rate >= 10.0) {
            Log(kZone, "<DRDEBUG> DR Reset due to gyro data gaps of %lf at %lu\n", rate,
                static_cast<unsigned long>(nowMs));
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
    resetCode_ = 0;
    calibrationAllowed_ = 1;
    statusCountdown_ = 15;
}

bool LxPeDr::InvalidateNotMoving(uint8_t speedValid, double speed, double variance,
                                 int satellites) {
    if (motionStateArmed_ == 0 || motionState_ != 1) {
        return false;
    }
    const double scale = satellites > 3 ? 9.0 : 81.0;
    if (speed * speed >= variance * scale && (speedValid == 0 || speed >= 2.0)) {
        Log(kZone,
            "<DRDEBUG> Move Sensor Not Moving State Invalidated for current epoch: Speed: %f "
            "Sigma2 %f fScale %f SpeedValid %d\n",
            speed, variance, scale, speedValid);
        motionStateArmed_ = 0;
        return true;
    }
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

void LxPeDr::Calibrate(const GyroRt& rt, const GyroFixContext& fix, uint32_t nowMs) {
    if (gyro_.valid == 0 || gyro_.receiving == 0 || gyroCalibrated_ != 0 || gyro_.bad != 0) {
        return;
    }
    const double change = WrapPi(rt.headings[3] - rt.headings[0]);
    double d[3];
    for (int i = 0; i < 3; ++i) {
        d[i] = WrapPi(rt.headings[i + 1] - rt.headings[i]);
    }
    const bool oneSign = (d[0] > 0 && d[1] > 0 && d[2] > 0) || (d[0] < 0 && d[1] < 0 && d[2] < 0);
    const double straightLimit = 20.0 / kRadToDeg;
    bool straight =
        rt.smoothTrackChangeRad < straightLimit && std::fabs(change) < 0.12217304855585098;
    if (oneSign) {
        straight = straight && std::fabs(change) < straightLimit / std::sqrt(2.0);
    }
    const bool ready = fix.epochs > 120 && fix.epochs > fix.referenceEpochs + 3 &&
                       rt.velocityValid != 0 && rt.speed > 3.0 && rt.qualityCount > 2 &&
                       std::sqrt(rt.headingVar) < 0.052359877559829834 && rt.trackQuality < 15.0;
    if (!straight || !ready) {
        return;
    }
    gyroCalibrated_ = 1;
    gyroInUse_ = 1;
    calibrationLms_ = nowMs;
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

void LxPeDr::GyroAnalysis(const GyroRt& rt, const GyroFixContext& fix, uint32_t nowMs) {
    if (sensorDataReceived_ == 0) {
        return;
    }
    gyroInUse_ = accel_.valid != 0 && gyro_.valid != 0 && gyroCalibrated_ != 0 ? 1 : 0;
    Log(kZone, "<GYR_ANAL> %lu\n", static_cast<unsigned long>(nowMs));
    Calibrate(rt, fix, nowMs);
    const double nowS = nowMs / 1000.0;
    if (nowS - gyro_.axis[verticalAxis_].lastSampleS > 2.0) {
        gyro_.receiving = 0;
    }
    const int axisA = (verticalAxis_ + 1) % 3;
    if (nowS - accel_.axis[axisA].lastSampleS > 2.0) {
        accel_.receiving = 0;
    }
    ReportStatus();
}
