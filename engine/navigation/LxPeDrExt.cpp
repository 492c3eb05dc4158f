/*
 * Hands the dead-reckoning sensor state to outside callers and prepares input for the gyro code.
 * The getters copy stored blocks or report through their return value whether there is something
 * to copy. The rest resets the state, sums the gyro sample spacing for the gap check, and turns
 * filter results into the GyroRt that the heading code takes.
 */
#include "engine/navigation/LxPeDr.h"

#include <initializer_list>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/navigation/LxPeSkfRt.h"

namespace {

// A block with valid at 0 gives a default-constructed ExtValue, so its old numbers do not leak
// out.
LxPeDr::ExtValue FromScalar(const LxPeDr::ScalarBlock& b) {
    LxPeDr::ExtValue v;
    if (b.valid == 0) {
        return v;
    }
    v.value = b.value;
    v.sigma = b.second;
    v.timeMs = b.timeMs;
    return v;
}

}  // namespace

LxPeDr::ExtValue LxPeDr::ExtHeading() const {
    return FromScalar(Scalar(15));
}

LxPeDr::ExtValue LxPeDr::ExtAlongTrackSpeed() const {
    return FromScalar(Scalar(14));
}

uint32_t LxPeDr::ExtLocSourceMode() const {
    const double m = extPos_.sample56;
    // The range test comes before the cast because converting an out-of-range double to uint32_t
    // is undefined. NaN fails both comparisons and gives 0.
    return m >= 0.0 && m < 4294967295.0 ? static_cast<uint32_t>(m) : 0u;
}

// The ratio in activity is written even when the result is false, and it plays no part in that
// result.
bool LxPeDr::IsStill(double* activity) const {
    double sum = 0.0;
    for (const Axis& a : accel_.axis) {
        sum += a.variance;
    }
    *activity = sum / kStillVariance;
    return accel_.receiving != 0 && accel_.still != 0;
}

bool LxPeDr::UsableMotionState(int32_t* value) const {
    if (motionStateArmed_ == 0) {
        return false;
    }
    *value = motionState_;
    return true;
}

LxPeDr::ExtValue LxPeDr::ExtVerticalValue() const {
    ExtValue v;
    if (type7Seen_ != 0) {
        v.value = type7Mean_;
        v.sigma = 0.0;
        v.timeMs = type7Ms_;
    }
    return v;
}

bool LxPeDr::GetPositionUnc(double* uncM) const {
    if (!ExtPosValid()) {
        return false;
    }
    *uncM = extPos_.uncertaintyM;
    return true;
}

bool LxPeDr::IsFarFrom(const double* lla, double factor, int mode, bool flag) const {
    // Without a position there is nothing to be far from.
    const double u = extPos_.uncertaintyM;
    // Written as !(u > 0.0) so that a NaN uncertainty is refused as well.
    if (!ExtPosValid() || !(u > 0.0)) {
        return false;
    }
    const double d = lxpe_LlaDistance2d(LxPeLla{lla[0], lla[1], 0.0},
                                        LxPeLla{extPos_.latitudeDeg, extPos_.longitudeDeg, 0.0});
    // In mode 1 factor multiplies the uncertainty: u = 20 and factor = 3 need d above 60.
    if (mode == 1) {
        // Scaled: the flag lifts the bound on the uncertainty.
        return d > u * factor && (flag || u <= 35.0);
    }
    // In other modes factor is itself the distance limit and flag has no effect.
    return d > factor && u <= 101.0;
}

void LxPeDr::Reset(bool clearSamples, bool clearCalibration) {
    ClearExtPos();
    gyroInUse_ = 0;
    resetCode_ = kResetTimedOut;
    if (clearSamples) {
        for (ThreeAxis* b : {&accel_, &gyro_}) {
            for (Axis& a : b->axis) {
                a.mean = 0.0f;
                a.variance = 0.0f;
                a.rate = 0.0f;
                a.range = 0.0f;
            }
        }
        ClearWindow();
    }
    // If this is skipped, GyroAnalysis can put the gyro back in use on its next pass, since it
    // derives gyroInUse_ from these three flags.
    if (clearCalibration) {
        accel_.valid = 0;
        gyro_.valid = 0;
        gyroCalibrated_ = 0;
    }
}

double LxPeDr::OldestSampleS() const {
    double oldest = accel_.axis[0].lastSampleS;
    for (const ThreeAxis* b : {&accel_, &gyro_}) {
        for (const Axis& a : b->axis) {
            oldest = a.lastSampleS < oldest ? a.lastSampleS : oldest;
        }
    }
    return oldest;
}

bool LxPeDr::CheckGyroGaps(uint32_t nowMs) {
    double spacing = 0.0;
    for (const Axis& a : gyro_.axis) {
        spacing += a.spacingS;
    }
    return CheckGyroGaps(nowMs, spacing);
}

LxPeDr::GyroRt LxPeDr::FromRt(const LxPeSkfRt& rt) {
    GyroRt g;
    g.lms = rt.lms;
    g.speed = rt.speed;
    g.headingRad = rt.track;
    // The course-stability smoothing is the filter's smoothed track: its
    // newest entry, the change summed over its history, and the history
    // turned oldest first.
    g.smoothTrackRad = rt.stchTrack;
    g.smoothTrackChangeRad = rt.stchChangeSum;
    for (int i = 0; i < 4; ++i) {
        g.headings[i] = rt.stchHistory[3 - i];
    }
    g.trackVar = rt.trackVar;
    g.headingVar = rt.trackVar;
    g.trackQuality = rt.stchVar;
    g.velocityValid = rt.bSpeedValid;
    g.trackValid = rt.bTrackValid;
    // Calibrate asks for a count above 2, so the usable flag alone decides that test.
    g.qualityCount = rt.bTrackUsable != 0 ? 3 : 0;
    return g;
}
