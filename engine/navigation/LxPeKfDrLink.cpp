#include "engine/navigation/LxPeKfDrLink.h"

#include "engine/navigation/LxPeDr.h"

namespace {

constexpr double kRadToDeg = 57.29577951308232;

}  // namespace

LxPeKfDrState& LxPeKfDrLink::State() {
    state_.motionState = dr_.GetMotionState();
    // Usable once the position manager armed it, until the speed withdraws it.
    state_.motionStateValid = dr_.MotionStateUsable();
    const bool gyro = dr_.GyroInUse();
    state_.gyroHeadingAvailable = gyro ? 1 : 0;
    if (gyro) {
        state_.gyroHeadingDeg = dr_.HeadingDeg();
        state_.headingVar = dr_.P00();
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
    state_.headingAvailable = 0;
    state_.gyroHeadingAvailable = 0;
    state_.turnRateValid = 0;
}
