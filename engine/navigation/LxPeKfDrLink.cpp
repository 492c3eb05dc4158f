#include "engine/navigation/LxPeKfDrLink.h"

#include "engine/navigation/LxPeDr.h"

LxPeKfDrState& LxPeKfDrLink::State() {
    state_.motionState = dr_.GetMotionState();
    state_.motionStateValid = dr_.HasNewMotionState();
    return state_;
}

bool LxPeKfDrLink::UseGyroHeading(uint8_t* withdraw) {
    *withdraw = 0;
    return false;
}

void LxPeKfDrLink::WithdrawHeading() {
    state_.headingAvailable = 0;
}
