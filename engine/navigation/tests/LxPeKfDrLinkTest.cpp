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
    EXPECT_EQ(0, link.State().motionStateValid);  // not armed for use yet
    dr.ArmMotionState();
    EXPECT_EQ(1, link.State().motionStateValid);

    link.State().headingAvailable = 1;
    uint8_t withdraw = 1;
    EXPECT_FALSE(link.UseGyroHeading(&withdraw));
    EXPECT_EQ(0, withdraw);
    link.WithdrawHeading();
    EXPECT_EQ(0, link.State().headingAvailable);
}

// The speed withdraws a not-moving (1) or frozen (6) state for the epoch;
// arming it again in the next epoch gives it back.
TEST(LxPeKfDrLink, speed_withdraws_a_contradicted_motion_state) {
    struct Case {
        int16_t state;
        uint8_t speedValid;
        double speed;
        uint8_t valid;
    } cases[] = {
        {1, 1, 0.1, 1}, {1, 1, 8.0, 0},                  // beyond 6.67 m/s
        {1, 0, 3.0, 0},                                  // invalid speed far beyond its sigma
        {6, 1, 0.1, 1}, {6, 1, 3.0, 0}, {3, 1, 8.0, 1},  // walking is not checked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state * 100 + c.speed);
        LxPeDr dr;
        LxPeKfDrLink link(dr);
        LxExtSensData r;
        lxsens::SetType(r, 17);
        lxsens::SetHeaderKind(r, lxsens::kHeaderKindPlain);
        lxsens::SetStamp(r, 0, 0);
        lxsens::SetCount(r, 1);
        lxsens::SetS16(r, 0, lxsens::kValueOffset, c.state);
        dr.SetSensorData(r);
        dr.ArmMotionState();
        link.CheckStationary(c.speedValid, c.speed, 0.01, 6);
        EXPECT_EQ(c.valid, link.State().motionStateValid);
        dr.ArmMotionState();
        link.CheckStationary(1, 0.0, 0.01, 6);
        EXPECT_EQ(1, link.State().motionStateValid);
    }
}

TEST(LxPeKfDrLink, without_sensors_the_heading_stays_untouched) {
    LxPeDr dr;
    LxPeKfDrLink link(dr);
    dr.SetHeadingDeg(42.0);
    LxPeSkfRt rt;
    rt.lms = 300000;
    rt.bTrackValid = 1;
    rt.stchTrack = 1.0;
    rt.stchChangeSum = 0.0;
    LxPeTsSample sample;
    sample.bSpeedValid = 1;
    sample.speed = 10.0;
    link.UpdateHeading(rt, sample, 1.0, 1);
    link.CheckGyro(sample, 10, 10, 0, rt.lms);
    EXPECT_DOUBLE_EQ(42.0, dr.HeadingDeg());
    EXPECT_EQ(0u, dr.HeadingUpdateLms());
    EXPECT_FALSE(link.IsGyroFresh(rt.lms, 15));
    EXPECT_EQ(0, link.State().gyroHeadingAvailable);
}

}  // namespace
