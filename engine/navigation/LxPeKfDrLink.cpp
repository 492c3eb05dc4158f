#include "engine/navigation/LxPeKfDrLink.h"

#include <cmath>

#include "engine/navigation/LxPeDr.h"

namespace {

constexpr double kRadToDeg = 57.29577951308232;

}  // namespace

LxPeKfDrState& LxPeKfDrLink::State() {
    state_.motionState = dr_.GetMotionState();
    // Usable once the position manager armed it, until the speed withdraws it.
    state_.motionStateValid = dr_.MotionStateUsable();
    // Dead reckoning's heading is the gyro heading filter's: available while
    // the gyro is in use, unless withdrawn for this epoch.
    const bool gyro = dr_.GyroInUse() && withdrawn_ == 0;
    state_.headingAvailable = gyro ? 1 : 0;
    state_.gyroHeadingAvailable = gyro ? 1 : 0;
    if (gyro) {
        state_.headingDeg = dr_.HeadingDeg();
        state_.gyroHeadingDeg = dr_.HeadingDeg();
        state_.headingVar = dr_.P00();
        state_.headingSigmaDeg = std::sqrt(dr_.P00()) * kRadToDeg;
    }
    return state_;
}

void LxPeKfDrLink::CheckStationary(uint8_t speedValid, double speed, double speedVar, int rrCount) {
    // Each check looks only at its own state.
    dr_.InvalidateNotMoving(speedValid, speed, speedVar, rrCount);
    dr_.InvalidateFrozen(speedValid, speed, speedVar, rrCount);
}

void LxPeKfDrLink::CheckGyro(const LxPeTsSample& sample, int rrCount, int strongRrCount,
                             uint8_t multipath, uint32_t lms) {
    // The first dead-reckoning call of an epoch: a withdrawal was for the
    // epoch before.
    if (lms != withdrawnLms_) {
        withdrawn_ = 0;
    }
    epochLms_ = lms;
    if (!dr_.HasSensorData()) {
        return;
    }
    // Multipath makes the track unfit for the comparison: the window starts
    // again.
    dr_.CountGyroStrike(sample.bSpeedValid, sample.speed, sample.track * kRadToDeg, rrCount,
                        strongRrCount, multipath, lms);
}

void LxPeKfDrLink::UpdateHeading(const LxPeSkfRt& rt, const LxPeTsSample& sample, double trackRad,
                                 uint8_t usable) {
    if (!dr_.HasSensorData()) {
        return;
    }
    LxPeDr::GyroRt g = LxPeDr::FromRt(rt);
    g.speed = sample.speed;
    g.velocityValid = sample.bSpeedValid;
    g.headingRad = trackRad;
    g.trackValid = usable != 0 ? rt.bTrackValid : 0;
    // The sensor manager's state does not reach the filter: the wide heading
    // limit applies.
    dr_.UpdateHeading(g, rt.lms, 0, 0);
}

bool LxPeKfDrLink::IsGyroFresh(uint32_t lms, int limitS) const {
    return dr_.GyroInUse() && static_cast<int32_t>(lms - dr_.HeadingUpdateLms()) <= limitS * 1000;
}

bool LxPeKfDrLink::UseGyroHeading(uint8_t* withdraw) {
    *withdraw = 0;
    return dr_.GyroInUse();
}

void LxPeKfDrLink::WithdrawHeading() {
    withdrawn_ = 1;
    withdrawnLms_ = epochLms_;
    state_.headingAvailable = 0;
    state_.gyroHeadingAvailable = 0;
    state_.turnRateValid = 0;
}
