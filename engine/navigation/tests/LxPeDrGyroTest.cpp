/*
 * Drives the dead-reckoning heading filter, which carries a heading and a gyro bias with their
 * covariance. Some tests set that state directly and make one propagation or track update, so the
 * expected numbers can be worked out by hand. Others feed sensor records with SetSensorData and
 * then run GyroAnalysis or UpdateHeading once per epoch, as the sensor data must be in place
 * before the epoch is processed. The rest follow what builds up over calls: stored biases, still
 * epochs, strikes, gyro gaps and the motion state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/navigation/LxExtSensSlog.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/tests/OutputTestSupport.h"

namespace {

constexpr double kDeg = 3.14159265358979 / 180.0;

TEST(LxPeDr, gyro_bias_drifts_the_heading_until_the_receiver_stands_still) {
    LxPeDr dr;
    dr.SetHeadingDeg(100.0);
    dr.SetGyroBias(0.001);
    LxPeDr::GyroRt rt;
    dr.PropagateHeading(rt);
    // No rate was measured, so the bias alone moves the heading: 0.001 rad over one second is
    // 0.0573 degrees, taken off because the bias is subtracted from the rate.
    EXPECT_NEAR(-0.0573, dr.LastIncrementDeg(), 1e-4);
    EXPECT_NEAR(100.0 - 0.0573, dr.HeadingDeg(), 1e-4);
    // Each step shrinks the bias by the factor 1 - 1/600, while the heading error has taken up the
    // full 0.001 rad from before the shrinking.
    EXPECT_NEAR(0.001 * 0.9983333333333333, dr.GyroBias(), 1e-15);
    EXPECT_NEAR(0.001, dr.HeadingError(), 1e-12);
    // After six still epochs the heading is held, so the remaining bias no longer turns it.
    dr.SetStaticEpochs(6);
    const double held = dr.HeadingDeg();
    dr.PropagateHeading(rt);
    EXPECT_DOUBLE_EQ(held, dr.HeadingDeg());
}

TEST(LxPeDr, heading_wraps_into_a_full_circle) {
    LxPeDr dr;
    dr.SetHeadingDeg(359.5);
    // A negative bias turns the heading upwards: 359.5 + 1 = 360.5, which wraps to 0.5.
    dr.SetGyroBias(-1.0 / 57.29577951308238);  // +1 deg per second
    LxPeDr::GyroRt rt;
    dr.PropagateHeading(rt);
    EXPECT_NEAR(0.5, dr.HeadingDeg(), 1e-9);
}

TEST(LxPeDr, propagation_grows_the_covariance) {
    LxPeDr dr;
    dr.SetP(0.0001, 0.0, 6.25e-8);
    LxPeDr::GyroRt rt;
    dr.PropagateHeading(rt);
    // One second of propagation adds the bias variance to the heading variance, and then the
    // process noise. The cross term starts at zero and becomes the bias variance times the shrink
    // factor, and the bias variance itself takes that factor squared plus its own noise.
    EXPECT_NEAR(0.0001 + 6.25e-8 + 0.00165424, dr.P00(), 1e-15);
    EXPECT_NEAR(6.25e-8 * 0.9983333333333333, dr.P01(), 1e-18);
    EXPECT_NEAR(6.25e-8 * 0.9966694444444444 + 8.44e-8, dr.P11(), 1e-18);
}

TEST(LxPeDr, track_update_with_equal_variances_halves_the_error) {
    LxPeDr dr;
    const double R = 0.01;
    // With the heading variance equal to the track variance the gain is R / (R + R) = 0.5. Half of
    // the 2 degrees between 10 and 12 is applied, giving 11, and the variance halves as well.
    dr.SetP(R, 0.0, 1e-8);
    dr.SetHeadingDeg(10.0);
    LxPeDr::GyroRt rt;
    rt.trackValid = 1;
    rt.smoothTrackRad = 12.0 * kDeg;
    rt.trackVar = R;
    rt.smoothTrackChangeRad = 1.0;  // not straight: no limit check
    dr.UpdateHeadingFromTrack(rt, 5000, 0);
    EXPECT_NEAR(11.0, dr.HeadingDeg(), 1e-9);
    EXPECT_NEAR(R / 2.0, dr.P00(), 1e-15);
    EXPECT_DOUBLE_EQ(0.0, dr.HeadingError());
}

TEST(LxPeDr, heading_far_from_a_straight_track_resets_the_filter) {
    LxPeDr dr;
    dr.SetP(1e-6, 0.0, 1e-8);
    dr.SetHeadingDeg(10.0);
    LxPeDr::GyroRt rt;
    rt.trackValid = 1;
    // The track is 40 degrees from the heading and its change is zero, so it counts as straight.
    // The filter then gives up its heading and calibration and does not blend the two.
    rt.smoothTrackRad = 50.0 * kDeg;
    rt.trackVar = 0.01;
    rt.smoothTrackChangeRad = 0.0;
    dr.UpdateHeadingFromTrack(rt, 5000, 0);
    EXPECT_EQ(LxPeDr::kResetHeading, dr.ResetCode());
    EXPECT_FALSE(dr.GyroCalibrated());
}

TEST(LxPeDr, bias_candidates_need_agreement_or_a_long_still_run) {
    struct Case {
        int epochs;
        uint32_t nowMs;
        // The candidate 1.6 lies 0.5 from the newer stored bias. After 100 s a run of 10 epochs is
        // refused, but a run of 30 is accepted, and so is a run of 10 once the stored biases are
        // 1200 s old.
        bool accepted;
    } cases[] = {{10, 1100000, false}, {30, 1100000, true}, {10, 2200000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epochs);
        LxPeDr dr;
        ASSERT_TRUE(dr.AcceptBias(900000, 1.0, 10));
        ASSERT_TRUE(dr.AcceptBias(1000000, 1.1, 10));
        // 0.5 deg/s from both, the newest 100 s (or 1200 s) old.
        EXPECT_EQ(c.accepted, dr.AcceptBias(c.nowMs, 1.6, c.epochs));
    }
}

TEST(LxPeDr, three_stored_biases_keep_the_newest_three) {
    LxPeDr dr;
    dr.AcceptBias(1000, 1.0, 10);
    dr.AcceptBias(2000, 1.1, 10);
    dr.AcceptBias(3000, 1.2, 10);
    EXPECT_EQ(3, dr.BiasCount());
    EXPECT_FALSE(dr.AcceptBias(4000, 2.0, 10));  // 0.8 off, beyond 3 sigma's floor 0.3
    // 1.3 is close to the stored values and is taken. The count stays at 3, so the new bias takes
    // the place of an older one.
    EXPECT_TRUE(dr.AcceptBias(4000, 1.3, 10));
    EXPECT_EQ(3, dr.BiasCount());
}

// One record of the given sensor type with one sample.
void Send(LxPeDr& dr, uint32_t type, int16_t value) {
    // Everything but the header and the value stays zero, so sending 0 with type 5 also works as a
    // gyro sample of zero. With type 17 the value is the motion state.
    LxExtSensData r;
    std::memset(&r, 0, sizeof(r));
    lxsens::SetType(r, type);
    lxsens::SetHeaderKind(r, lxsens::kHeaderKindPlain);
    lxsens::SetCount(r, 1);
    lxsens::SetS16(r, 0, lxsens::kValueOffset, value);
    dr.SetSensorData(r);
}

// One epoch of still sensors: accelerometer means per axis, gyro means.
void SendStill(LxPeDr& dr, const float acc[3], float gyro) {
    // Types 0 to 2 are the accelerometer axes and 3 to 5 the gyro axes, and the gyro axes all get
    // the same rate.
    for (uint32_t type = 0; type < 6; ++type) {
        LxExtSensData r;
        std::memset(&r, 0, sizeof(r));
        lxsens::SetType(r, type);
        lxsens::SetHeaderKind(r, lxsens::kHeaderKindPlain);
        lxsens::SetCount(r, 1);
        lxsens::SetF32(r, 0, lxsens::kValueOffset, type < 3 ? acc[type] : gyro);
        dr.SetSensorData(r);
    }
}

TEST(LxPeDr, a_still_device_gives_its_vertical_axis_and_biases) {
    struct Case {
        float acc[3];
        bool learned;
        int axis;
        double sign;
    } cases[] = {
        {{0.1f, 0.2f, 9.8f}, true, 2, 1.0},
        {{0.1f, 0.2f, -9.8f}, true, 2, -1.0},
        {{9.7f, 0.3f, 0.2f}, true, 0, 1.0},
        {{7.0f, 0.0f, 7.0f}, false, 2, 1.0},   // no axis carries the weight
        {{0.1f, 0.2f, 16.0f}, false, 2, 1.0},  // too heavy for gravity
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.acc[0] + c.acc[2]);
        LxPeDr dr;
        // Four epochs are needed before biases are learned; the next test shows that three are not
        // enough.
        for (int epoch = 0; epoch < 4; ++epoch) {
            SendStill(dr, c.acc, 0.5f);
            LxPeDr::GyroRt rt;
            dr.GyroAnalysis(rt, LxPeDr::GyroFixContext{}, 1000);
        }
        EXPECT_EQ(c.learned ? 1 : 0, dr.Gyro().valid);
        EXPECT_EQ(c.learned ? 1 : 0, dr.Accel().valid);
        // Axis and sign are checked only where something was learned, so the values listed for the
        // two refused cases have no effect.
        if (c.learned) {
            EXPECT_EQ(c.axis, dr.VerticalAxis());
            EXPECT_DOUBLE_EQ(c.sign, dr.VerticalSign());
            EXPECT_NEAR(0.5, dr.Gyro().axis[c.axis].bias, 1e-6);
        }
    }
}

TEST(LxPeDr, three_still_epochs_are_not_enough_for_biases) {
    LxPeDr dr;
    const float acc[3] = {0.1f, 0.2f, 9.8f};
    for (int epoch = 0; epoch < 3; ++epoch) {
        SendStill(dr, acc, 0.5f);
        LxPeDr::GyroRt rt;
        dr.GyroAnalysis(rt, LxPeDr::GyroFixContext{}, 1000);
    }
    EXPECT_EQ(0, dr.Gyro().valid);
}

TEST(LxPeDr, a_still_run_holds_the_heading_and_offers_its_bias) {
    LxPeDr dr;
    const float acc[3] = {0.1f, 0.2f, 9.8f};
    // The vertical axis is given directly, so the heading uses gyro axis 2 without first having to
    // learn it from the accelerometer.
    dr.SetVerticalAxis(2, 1.0);
    LxPeDr::GyroRt still;
    still.velocityValid = 1;
    still.speed = 0.1;
    for (int epoch = 1; epoch <= 7; ++epoch) {
        SendStill(dr, acc, 0.25f);
        dr.UpdateHeading(still, 1000u * epoch, 0, 0);
        EXPECT_EQ(epoch, dr.StaticEpochs());
    }
    // From the seventh still epoch on the filter restarts from a zero bias.
    EXPECT_DOUBLE_EQ(0.0, dr.GyroBias());
    // The jump to 5 m/s ends the still run. The count of still epochs returns to zero, and the
    // run's mean rate of 0.25 becomes the first stored bias and the bias of axis 2.
    LxPeDr::GyroRt moving = still;
    moving.speed = 5.0;
    SendStill(dr, acc, 0.25f);
    dr.UpdateHeading(moving, 8000, 0, 0);
    EXPECT_EQ(0, dr.StaticEpochs());
    EXPECT_EQ(1, dr.BiasCount());  // the ended run offered its mean rate
    EXPECT_NEAR(0.25, dr.Gyro().axis[2].bias, 1e-6);
}

// A straight fast drive long after the start calibrates a working gyro.
bool Calibrate(LxPeDr& dr, uint32_t t) {
    // Both flags are set by hand, so calibration does not depend on earlier still epochs. The
    // result is false when the analysis declines to calibrate, as it does for a gyro marked bad.
    dr.GyroForAnalysis().valid = 1;
    dr.GyroForAnalysis().receiving = 1;
    LxPeDr::GyroRt straight;
    straight.velocityValid = 1;
    straight.speed = 15.0;
    straight.qualityCount = 3;
    dr.GyroAnalysis(straight, LxPeDr::GyroFixContext{200, 10}, t);
    return dr.GyroCalibrated();
}

TEST(LxPeDr, three_strikes_disable_the_gyro_for_the_run) {
    LxPeDr dr;
    Send(dr, 5, 0);
    uint32_t t = 10000;
    for (uint32_t strike = 1; strike <= 3; ++strike) {
        SCOPED_TRACE(strike);
        ASSERT_TRUE(Calibrate(dr, t));
        // The gyro turns 50 degrees while the track goes straight on.
        dr.GyroForAnalysis().axis[2].rate = 50.0f;
        LxPeDr::GyroRt rt;
        // The first call records the starting heading and track. The propagation then turns the
        // gyro heading by 50 degrees in one second, and the second call compares that turn with a
        // track that stayed at 30.
        dr.CountGyroStrike(1, 15.0, 30.0, 10, 10, 0, t);
        dr.PropagateHeading(rt);
        dr.CountGyroStrike(1, 15.0, 30.0, 10, 10, 0, t + 1000);
        EXPECT_EQ(strike, dr.Gyro().strikes);
        // Every strike also ends the calibration, so each round has to calibrate again before it
        // can earn the next one.
        EXPECT_FALSE(dr.GyroCalibrated());
        EXPECT_EQ(strike == 3 ? 1 : 0, dr.Gyro().bad);
        t += 5000;
    }
    EXPECT_EQ(LxPeDr::kResetHeading, dr.ResetCode());
    // The same straight drive that calibrated the gyro three times no longer does so once the gyro
    // is marked bad.
    EXPECT_FALSE(Calibrate(dr, t));
}

TEST(LxPeDr, gyro_and_track_turning_together_give_no_strike) {
    LxPeDr dr;
    Send(dr, 5, 0);
    ASSERT_TRUE(Calibrate(dr, 10000));
    dr.GyroForAnalysis().axis[2].rate = 50.0f;
    LxPeDr::GyroRt rt;
    dr.CountGyroStrike(1, 15.0, 30.0, 10, 10, 0, 10000);
    dr.PropagateHeading(rt);
    // The track goes from 30 to 80, the same 50 degrees as the gyro, so the two agree and the
    // calibration stands.
    dr.CountGyroStrike(1, 15.0, 80.0, 10, 10, 0, 11000);
    EXPECT_EQ(0u, dr.Gyro().strikes);
    EXPECT_TRUE(dr.GyroCalibrated());
}

TEST(LxPeDr, frequent_gyro_gaps_reset_and_hold_for_two_minutes) {
    LxPeDr dr;
    EXPECT_FALSE(dr.CheckGyroGaps(100000, 4.0));  // the first two minutes do not count
    EXPECT_FALSE(dr.CheckGyroGaps(121000, 0.0));
    bool reset = false;
    for (int i = 0; i < 11; ++i) {
        // The gaps are 9 s apart, and the eleventh, at 220000 ms, triggers the reset. The hold
        // lasts 120000 ms from there, so 340000 still reports true and 340001 does not.
        reset = dr.CheckGyroGaps(130000 + 9000u * i, 3.6);
        EXPECT_EQ(i == 10, reset) << i;
    }
    EXPECT_TRUE(dr.CheckGyroGaps(340000, 0.0));
    EXPECT_FALSE(dr.CheckGyroGaps(340001, 0.0));
}

TEST(LxPeDr, motion_states_are_withdrawn_when_the_speed_says_otherwise) {
    struct Case {
        int16_t state;
        uint8_t speedValid;
        double speed;
        double variance;
        int satellites;
        // The square of the speed is weighed against a multiple of its variance. With three
        // satellites 3.0 squared is 9, below 81 x 0.2 = 16.2, so the state stays. With four the
        // multiple is smaller and the same speed withdraws it.
        bool withdrawn;
    } cases[] = {
        {1, 1, 3.0, 0.01, 5, true},  // clearly moving
        {1, 1, 1.0, 1.0, 5, false},  // within the noise
        {1, 1, 1.5, 0.1, 5, false},  // significant but below 2 m/s
        {1, 1, 7.0, 10.0, 5, true},  // above 6.67 m/s anyway
        {1, 1, 3.0, 0.2, 3, false},  // few satellites: 81 x the variance
        {1, 1, 3.0, 0.2, 4, true},   {6, 1, 3.0, 0.01, 5, true},
        {6, 1, 7.0, 10.0, 5, false},  // the frozen state has no speed limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state * 100 + c.speed);
        LxPeDr dr;
        Send(dr, 17, c.state);
        // The state sent above becomes usable only by arming it, and the assertion makes sure that
        // a later 0 comes from the withdrawal.
        dr.ArmMotionState();
        ASSERT_EQ(1, dr.MotionStateUsable());
        const bool w = c.state == 1
                           ? dr.InvalidateNotMoving(c.speedValid, c.speed, c.variance, c.satellites)
                           : dr.InvalidateFrozen(c.speedValid, c.speed, c.variance, c.satellites);
        EXPECT_EQ(c.withdrawn, w);
        EXPECT_EQ(c.withdrawn ? 0 : 1, dr.MotionStateUsable());
    }
}

TEST(LxPeDr, walking_tilts_a_calibrated_gyro) {
    LxPeDr dr;
    const float acc[3] = {0.1f, 0.2f, 9.8f};
    LxPeDr::GyroRt rt;
    for (int epoch = 0; epoch < 4; ++epoch) {
        SendStill(dr, acc, 0.0f);
        dr.GyroAnalysis(rt, LxPeDr::GyroFixContext{}, 1000);
    }
    ASSERT_EQ(1, dr.Accel().valid);
    ASSERT_TRUE(Calibrate(dr, 2000));
    // The device data is as still as before, so the walking state sent next is what ends the
    // calibration and clears the learned gyro and accelerometer biases.
    SendStill(dr, acc, 0.0f);
    Send(dr, 17, 3);
    dr.GyroAnalysis(rt, LxPeDr::GyroFixContext{}, 3000);
    EXPECT_FALSE(dr.GyroCalibrated());
    EXPECT_EQ(0, dr.Gyro().valid);
    EXPECT_EQ(0, dr.Accel().valid);
}

}  // namespace

namespace {

TEST(LxPeDr, calibration_status_is_reported_every_15_epochs) {
    out_test::LogCapture log;
    LxPeDr dr;
    Send(dr, 5, 0);
    LxPeDr::GyroRt rt;
    for (int epoch = 1; epoch <= 30; ++epoch) {
        dr.GyroAnalysis(rt, LxPeDr::GyroFixContext{}, 1000u * epoch);
    }
    EXPECT_EQ(2, log.Count("DR NOT CALIBRATED"));
    // A reset is reported in its own epoch.
    dr.ResetHeadingFilter(LxPeDr::kResetHeading);
    // Epoch 31 is not a multiple of 15, so this line owes nothing to the regular report. Reporting
    // the reset also clears its code, which keeps it from being logged again.
    dr.GyroAnalysis(rt, LxPeDr::GyroFixContext{}, 31000);
    EXPECT_EQ(1, log.Count("HDG Reset!!!"));
    EXPECT_EQ(0, dr.ResetCode());
}

}  // namespace
