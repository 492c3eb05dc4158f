/*
 * Tests the link through which the filter reads dead reckoning's motion state and heading and
 * withdraws them for an epoch. The tests feed sensor records and gyro epochs into an LxPeDr and
 * look at the outcome through the link's State(), which follows changes made after the link was
 * built. A motion state becomes valid only once it is armed. A withdrawn heading comes back when
 * CheckGyro is called with a new epoch time.
 */
#include "engine/navigation/LxPeKfDrLink.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/navigation/LxExtSensSlog.h"
#include "engine/navigation/LxPeDr.h"

namespace {

TEST(LxPeKfDrLink, reads_the_motion_state_dead_reckoning_keeps) {
    LxPeDr dr;
    LxPeKfDrLink link(dr);
    EXPECT_EQ(0, link.State().motionStateValid);

    LxExtSensData r;
    // Type 17 is the record that carries the motion state, as a 16-bit value.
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
}

// A still device teaches both biases; a straight fast drive then
// calibrates the heading.
void CalibrateGyro(LxPeDr& dr) {
    for (int epoch = 0; epoch < 4; ++epoch) {
        for (uint32_t type = 0; type < 6; ++type) {
            // Types 0 and 1 read 0.1, type 2 reads 9.8 like gravity at rest, and types 3 to 5 read
            // a constant 0.5. Unchanged over four epochs, these are what a still device delivers.
            LxExtSensData r;
            std::memset(&r, 0, sizeof(r));
            lxsens::SetType(r, type);
            lxsens::SetHeaderKind(r, lxsens::kHeaderKindPlain);
            lxsens::SetCount(r, 1);
            lxsens::SetF32(r, 0, lxsens::kValueOffset, type == 2 ? 9.8f : (type < 3 ? 0.1f : 0.5f));
            dr.SetSensorData(r);
        }
        dr.GyroAnalysis(LxPeDr::GyroRt{}, LxPeDr::GyroFixContext{}, 1000);
    }
    LxPeDr::GyroRt straight;
    straight.velocityValid = 1;
    straight.speed = 15.0;
    straight.qualityCount = 3;
    // The caller's checks depend on this heading and on the time 2000: 1 rad is 57.29577951308232
    // degrees, and the gyro's freshness is counted from 2000.
    straight.headingRad = 1.0;
    dr.GyroAnalysis(straight, LxPeDr::GyroFixContext{200, 10}, 2000);
}

TEST(LxPeKfDrLink, the_calibrated_gyro_heading_is_the_heading_until_withdrawn_for_the_epoch) {
    LxPeDr dr;
    LxPeKfDrLink link(dr);
    // Starting at 1 proves that the call itself writes the 0.
    uint8_t withdraw = 1;
    EXPECT_FALSE(link.UseGyroHeading(&withdraw));
    EXPECT_EQ(0, withdraw);
    EXPECT_EQ(0, link.State().headingAvailable);

    CalibrateGyro(dr);
    ASSERT_TRUE(dr.GyroInUse());
    EXPECT_TRUE(link.UseGyroHeading(&withdraw));
    EXPECT_EQ(1, link.State().headingAvailable);
    EXPECT_EQ(1, link.State().gyroHeadingAvailable);
    EXPECT_NEAR(link.State().headingDeg, 57.29577951308232, 1e-9);
    EXPECT_DOUBLE_EQ(link.State().headingVar, dr.P00());
    // The age limit is inclusive: 15000 ms still counts as fresh for 15 s, and 15001 does not.
    EXPECT_TRUE(link.IsGyroFresh(2000 + 15000, 15));
    EXPECT_FALSE(link.IsGyroFresh(2000 + 15001, 15));

    LxPeTsSample sample;
    // This call makes 3000 the current epoch, so the withdrawal lasts through the second call at
    // 3000 and ends at 4000.
    link.CheckGyro(sample, 10, 10, 0, 3000);
    link.WithdrawHeading();
    EXPECT_EQ(0, link.State().headingAvailable) << "for the rest of the epoch";
    link.CheckGyro(sample, 10, 10, 0, 3000);
    EXPECT_EQ(0, link.State().headingAvailable);
    link.CheckGyro(sample, 10, 10, 0, 4000);
    EXPECT_EQ(1, link.State().headingAvailable) << "the next epoch";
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
        // State and speed are merged into one number to name the row: state 1 at 8.0 m/s shows as
        // 108.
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
        // Arming again and checking at zero speed must restore validity in all rows, so a
        // withdrawal leaves nothing lasting behind.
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
    // Track and speed are both marked valid, yet without sensor data the heading keeps its 42
    // degrees and its update time stays 0.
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
