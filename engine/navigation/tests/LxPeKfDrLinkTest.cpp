#include "engine/navigation/LxPeKfDrLink.h"

#include <gtest/gtest.h>

#include "engine/navigation/LxExtSensSlog.h"
#include "engine/navigation/LxPeDr.h"

namespace {

TEST(LxPeKfDrLink, reads_the_motion_state_dead_reckoning_keeps) {
    LxPeDr dr;
    LxPeKfDrLink link(dr);
    EXPECT_EQ(0, link.State().motionStateValid);

    LxExtSensData r;
    lxsens::SetType(r, 17);
    lxsens::SetHeaderKind(r, lxsens::kHeaderKindPlain);
    lxsens::SetStamp(r, 0, 0);
    lxsens::SetCount(r, 1);
    lxsens::SetS16(r, 0, lxsens::kValueOffset, 6);
    dr.SetSensorData(r);
    EXPECT_EQ(6, link.State().motionState);
    EXPECT_EQ(1, link.State().motionStateValid);

    link.State().headingAvailable = 1;
    uint8_t withdraw = 1;
    EXPECT_FALSE(link.UseGyroHeading(&withdraw));
    EXPECT_EQ(0, withdraw);
    link.WithdrawHeading();
    EXPECT_EQ(0, link.State().headingAvailable);
}

}  // namespace
