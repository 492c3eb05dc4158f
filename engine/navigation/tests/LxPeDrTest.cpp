/*
 * Feeds hand-built sensor records to LxPeDr and checks the state they leave behind. Each record
 * goes through SetSensorData, where its type picks what is updated: 0 to 2 the accelerometer axes,
 * 3 to 5 the gyro axes, 10 the external position, 11, 14 and 15 single external values, 13 the
 * pedometer. The queries then answer from that stored state, so the order of records and calls
 * within a test matters. A RecordingEngine is created before the LxPeDr in each test and supplies
 * the clock and the log that the checks read.
 */
#include "engine/navigation/LxPeDr.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/navigation/LxExtSensSlog.h"
#include "engine/navigation/tests/ExtPosRecord.h"

namespace {

// Makes one sample per stamp, in the order given, so the sample count follows from the list and {}
// gives a record without samples. The bytes are zeroed first: any value a test does not set reads
// as 0, which several tests below rely on.
LxExtSensData Record(uint32_t type, std::initializer_list<int16_t> stamps) {
    LxExtSensData r;
    std::memset(r.bytes, 0, sizeof(r.bytes));
    lxsens::SetType(r, type);
    lxsens::SetHeaderKind(r, lxsens::kHeaderKindPlain);
    uint32_t s = 0;
    for (int16_t stamp : stamps) {
        lxsens::SetStamp(r, s++, stamp);
    }
    lxsens::SetCount(r, static_cast<int16_t>(s));
    return r;
}

}  // namespace

TEST(LxPeDr, gyro_statistics_wrap_the_stamps_past_a_second) {
    RecordingEngine engine;
    engine.host.nowMs = 10000;
    engine.utils.UpdateTimeMs();
    LxPeDr dr;
    // The stamps are milliseconds that start again at 1000. Unwrapped they are 998, 1002 and 1006,
    // so the mean spacing is 8 ms / 2 = 4 ms.
    LxExtSensData r = Record(5, {998, 2, 6});
    const float values[] = {1.0f, 2.0f, 3.0f};
    for (uint32_t s = 0; s < 3; ++s) {
        lxsens::SetF32(r, s, 8, values[s]);
    }
    dr.SetSensorData(r);
    const LxPeDr::Axis& z = dr.Gyro().axis[2];
    EXPECT_DOUBLE_EQ(z.spacingS, 0.004);
    EXPECT_FLOAT_EQ(z.mean, 2.0f);
    // The variance divides by the number of samples, not by one less: (1 + 0 + 1) / 3.
    EXPECT_NEAR(z.variance, 2.0f / 3.0f, 1e-5);
    EXPECT_FLOAT_EQ(z.range, 2.0f);
    EXPECT_EQ(dr.Gyro().receiving, 1);
    EXPECT_TRUE(dr.HasSensorData());
    const double last = z.lastSampleS;
    EXPECT_NEAR(last - (engine.utils.GetTimeMs() + 6) / 1000.0, 1.0, 1e-9);  // wrapped once

    // The next record's first sample comes 100 ms after the last one.
    LxExtSensData next = Record(5, {106});
    // The engine clock T has not moved between the two records, and the wrap of the first is not
    // carried into the second. The delay is therefore (T + 0.106) - (T + 1.006) = -0.9 s.
    dr.SetSensorData(next);
    EXPECT_NEAR(dr.Gyro().axis[2].delayS, 0.1 - 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(dr.Gyro().axis[2].spacingS, 1.0);  // a single sample
}

TEST(LxPeDr, step_distance_adds_rounded_steps) {
    RecordingEngine engine;
    LxPeDr dr;
    struct Case {
        float metres;
        uint32_t steps;
    } cases[] = {{3.5f, 5}, {0.3f, 0}, {0.35f, 1}};
    uint32_t total = 0;
    for (const Case& c : cases) {
        LxExtSensData r = Record(13, {0});
        lxsens::SetF32(r, 0, 8, c.metres);
        dr.SetSensorData(r);
        total += c.steps;
        EXPECT_EQ(dr.GetStepCount(), total) << c.metres;
        EXPECT_EQ(dr.Scalar(13).isNew, 1);
    }
}

TEST(LxPeDr, external_position_uncertainty_floors_and_validity) {
    struct Case {
        uint32_t code;
        double u1, u2;
        double want1, want2;
        bool valid;
        uint32_t storedCode;
    } cases[] = {
        {3, 1.0, 2.0, 3.0, 3.0, true, 3},
        {2, 50000.0, 5.0, 50000.0, 10.0, false, 2},
        {0, 20.0, 30.0, 20.0, 30.0, true, 1},
    };
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxPeDr dr;
        LxExtSensData r = Record(10, {0});
        lxsens::SetF64(r, 0, 8, 37.5);
        lxsens::SetF64(r, 0, 16, 127.1);
        // The sample holds the two uncertainties at offsets 40 and 48 and the confidence code at
        // 72, after latitude and longitude at 8 and 16.
        lxsens::SetF64(r, 0, 40, c.u1);
        lxsens::SetF64(r, 0, 48, c.u2);
        lxsens::SetU32(r, 0, 72, c.code);
        dr.SetSensorData(r);
        EXPECT_DOUBLE_EQ(dr.GetExtPos().uncertaintyM, c.want1);
        EXPECT_DOUBLE_EQ(dr.GetExtPos().secondUncertaintyM, c.want2);
        EXPECT_DOUBLE_EQ(dr.GetExtPos().latitudeDeg, 37.5);
        EXPECT_EQ(dr.ExtPosValid(), c.valid) << c.code;
        EXPECT_EQ(dr.GetExtPos().confidence, c.storedCode);
        EXPECT_NE(dr.GetExtPos().arrivalMs, 0u);
    }
}

TEST(LxPeDr, external_position_clear_reset_and_revalidate) {
    RecordingEngine engine;
    LxPeDr dr;
    // Latitude, longitude and the confidence code stay 0 here; the two uncertainties of 20 m are
    // enough to make the position valid.
    LxExtSensData r = Record(10, {0});
    lxsens::SetF64(r, 0, 40, 20.0);
    lxsens::SetF64(r, 0, 48, 20.0);
    dr.SetSensorData(r);
    ASSERT_TRUE(dr.ExtPosValid());
    dr.ClearExtPos();
    EXPECT_FALSE(dr.ExtPosValid());
    // Clearing only withdraws the validity and keeps the stored position, so revalidating brings
    // it back. After ResetExtPos below there is nothing left to revalidate.
    dr.RevalidateExtPos();
    EXPECT_TRUE(dr.ExtPosValid());
    dr.MarkExtPosConsumed();
    EXPECT_TRUE(dr.ExtPosConsumed());
    dr.ResetExtPos();
    dr.RevalidateExtPos();
    EXPECT_FALSE(dr.ExtPosValid());
}

TEST(LxPeDr, empty_and_unsupported_records) {
    RecordingEngine engine;
    LxPeDr dr;
    EXPECT_TRUE(engine.host.Logged("DRSensorSet: 6\n"));
    // A record without samples must not count as received data, although its type is a supported
    // one.
    LxExtSensData empty = Record(5, {});
    dr.SetSensorData(empty);
    EXPECT_FALSE(dr.HasSensorData());
    LxExtSensData odd = Record(12, {0});
    dr.SetSensorData(odd);
    EXPECT_TRUE(engine.host.Logged("<DRDEBUG> Unsupported sensor type 12\n"));
    // A count beyond the record's room is refused; 16 is the most it holds.
    LxExtSensData big = Record(0, {0});
    lxsens::SetCount(big, 17);
    dr.SetSensorData(big);
    EXPECT_EQ(dr.Accel().receiving, 0);
    EXPECT_TRUE(engine.host.Logged("<DRDEBUG> Sensor type 0: 17 samples refused\n"));
    // The same record passes once the count fits. Only the count changed: the samples after the
    // first are the zeros Record left.
    lxsens::SetCount(big, 16);
    dr.SetSensorData(big);
    EXPECT_EQ(dr.Accel().receiving, 1);
}

TEST(LxPeDr, still_accelerometer_makes_the_receiver_static) {
    RecordingEngine engine;
    LxPeDr dr;
    for (uint32_t axis = 0; axis < 3; ++axis) {
        LxExtSensData r = Record(axis, {0, 20, 40});
        for (uint32_t s = 0; s < 3; ++s) {
            // The z axis holds a constant 9.8. The others ramp through 0, 0.01 and 0.02, a
            // variance of about 0.00007, which still counts as still.
            lxsens::SetF32(r, s, 8, axis == 2 ? 9.8f : 0.01f * s);
        }
        dr.SetSensorData(r);
    }
    // These three calls pin both limits exactly: the first argument must reach 30000 and the
    // second may not exceed 60.
    EXPECT_TRUE(dr.IsStatic(30000, 60));
    EXPECT_FALSE(dr.IsStatic(29999, 60));
    EXPECT_FALSE(dr.IsStatic(30000, 61));
    // One shaking axis is enough to end the static state while the other two keep their still
    // statistics. Both arguments of the check are within their limits, so only the samples -1 and
    // 1, with a variance of 1, can make it fail.
    LxExtSensData shaky = Record(1, {0, 20});
    lxsens::SetF32(shaky, 0, 8, -1.0f);
    lxsens::SetF32(shaky, 1, 8, 1.0f);
    dr.SetSensorData(shaky);
    EXPECT_FALSE(dr.IsStatic(30000, 0));
}

TEST(LxPeDr, step_length_follows_the_walked_distance) {
    RecordingEngine engine;
    LxPeDr dr;
    auto step = [&](float metres) {
        LxExtSensData r = Record(13, {0});
        lxsens::SetF32(r, 0, 8, metres);
        dr.SetSensorData(r);
    };
    // Learning needs a starting point, and 20 is too poor a second argument to set one. The 14
    // steps over 14 m that follow therefore leave the length at the nominal 0.7 m.
    dr.UpdateStepLength(true, 20.0f, 0, 0.0);  // not good enough to start from
    step(9.8f);                                // 14 steps
    dr.UpdateStepLength(true, 50.0f, 4000, 14.0);
    EXPECT_FLOAT_EQ(dr.GetStepLength(), 0.7f);

    // This call sets the starting point: 4000 ms, 14 m walked, 14 steps counted. Step, distance
    // and time totals in the cases below are measured from here, and the poorer 50 they pass does
    // not stop a run already begun.
    dr.UpdateStepLength(true, 10.0f, 4000, 14.0);
    struct Case {
        float pedometerM;  // steps of the nominal 0.7 m
        uint32_t nowMs;
        double walkedM;
        float length;
    } cases[] = {
        {4.9f, 8000, 21.0, 0.7f},     // 7 steps are too few
        {4.9f, 9000, 28.0, 0.85f},    // 14 steps over 14 m: half way to 1 m
        {9.8f, 13000, 42.0, 0.925f},  // 28 steps in all: still half way
        {14.7f, 17000, 63.0, 0.94f},  // 49 steps, 49 m, 13 s: a fifth of the way
        {14.7f, 18000, 84.0, 0.94f},  // 1 s is too soon
    };
    for (const Case& c : cases) {
        step(c.pedometerM);
        dr.UpdateStepLength(true, 50.0f, c.nowMs, c.walkedM);
        EXPECT_NEAR(dr.GetStepLength(), c.length, 1e-5) << c.nowMs;
    }
    // A stop ends the learning; a poor fix does not start it again.
    dr.UpdateStepLength(false, 5.0f, 20000, 84.0);
    dr.UpdateStepLength(true, 50.0f, 21000, 84.0);
    // 20 steps over the next 20 m would pull the length toward 1.0 if the learning were still
    // running.
    step(14.0f);
    dr.UpdateStepLength(true, 50.0f, 30000, 104.0);
    EXPECT_NEAR(dr.GetStepLength(), 0.94f, 1e-5);
}

namespace {}  // namespace

TEST(LxPeDr, distance_check_against_its_position) {
    struct Case {
        const char* name;
        double d, u;
        double factor;
        int mode;
        bool flag;
        bool far;
    } cases[] = {
        {"60 m off, 30 m", 60.0, 30.0, 50.0, 0, false, true},
        {"40 m off", 40.0, 30.0, 50.0, 0, false, false},
        {"too uncertain", 60.0, 120.0, 50.0, 0, false, false},
        {"scaled, beyond u", 40.0, 30.0, 1.0, 1, false, true},
        {"scaled, within u", 20.0, 30.0, 1.0, 1, false, false},
        {"scaled, u above 35 m", 60.0, 50.0, 1.0, 1, false, false},
        {"scaled with the flag: u unbounded", 60.0, 50.0, 1.0, 1, true, true},
    };
    // In mode 0 the factor is the distance limit itself: 60 m is beyond 50 and 40 m is not. In
    // mode 1 it multiplies the uncertainty u: 40 m is beyond 1.0 x 30 m and 20 m is not. A u of 50
    // m blocks the answer in mode 1 unless the flag is set.
    const double lla[3] = {37.5, 127.0, 0.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEngine engine;
        LxPeDr dr;
        EXPECT_FALSE(dr.IsFarFrom(lla, c.factor, c.mode, c.flag)) << "no position yet";
        navtest::GiveExtPos(dr, 37.5, 127.0, c.d, c.u);
        EXPECT_EQ(dr.IsFarFrom(lla, c.factor, c.mode, c.flag), c.far);
    }
}

TEST(LxPeDr, external_values_come_from_their_sensor_types) {
    RecordingEngine engine;
    engine.host.nowMs = 5000;
    LxPeDr dr;
    // A negative sigma marks a value as absent, so a caller must look at sigma before using the
    // value.
    EXPECT_LT(dr.ExtHeading().sigma, 0.0);
    EXPECT_LT(dr.ExtAlongTrackSpeed().sigma, 0.0);
    EXPECT_LT(dr.ExtAltitude().sigma, 0.0);
    EXPECT_FALSE(dr.ExtAltitudeWanted());
    struct Send {
        uint32_t type;
        float value, second;
    } sends[] = {{15, 90.0f, 2.0f}, {14, 3.5f, 0.5f}, {11, 120.0f, 8.0f}};
    for (const Send& s : sends) {
        LxExtSensData r = Record(s.type, {250});
        lxsens::SetF32(r, 0, lxsens::kValueOffset, s.value);
        lxsens::SetF32(r, 0, lxsens::kSecondOffset, s.second);
        dr.SetSensorData(r);
    }
    EXPECT_DOUBLE_EQ(dr.ExtHeading().value, 90.0);
    EXPECT_DOUBLE_EQ(dr.ExtHeading().sigma, 2.0);
    // The time is the engine clock plus the sample's stamp: 5000 + 250.
    EXPECT_EQ(dr.ExtHeading().timeMs, 5250u);
    EXPECT_DOUBLE_EQ(dr.ExtAlongTrackSpeed().value, 3.5);
    EXPECT_DOUBLE_EQ(dr.ExtAltitude().value, 120.0);
    EXPECT_DOUBLE_EQ(dr.ExtAltitude().sigma, 8.0);
    EXPECT_TRUE(dr.ExtAltitudeWanted());
    // An altitude is offered once: taking it ends the request although the value itself was there
    // a moment ago.
    dr.MarkExtAltitudeTaken();
    EXPECT_FALSE(dr.ExtAltitudeWanted());
    // A heading without a sigma is no heading.
    LxExtSensData r = Record(15, {0});
    lxsens::SetF32(r, 0, lxsens::kValueOffset, 45.0f);
    // The sigma left at 0 replaces the earlier good heading of 90 with an absent one; the old
    // value does not survive.
    dr.SetSensorData(r);
    EXPECT_LT(dr.ExtHeading().sigma, 0.0);
}

TEST(LxPeDr, supervision_reset_keeps_what_it_is_not_asked_to_clear) {
    struct Case {
        bool clearSamples, clearCalibration;
    } cases[] = {{false, false}, {true, false}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clearSamples * 10 + c.clearCalibration);
        RecordingEngine engine;
        LxPeDr dr;
        // Four still epochs learn both biases.
        for (int epoch = 0; epoch < 4; ++epoch) {
            for (uint32_t type = 0; type < 6; ++type) {
                LxExtSensData r = Record(type, {0});
                // Gravity on the z axis, 0.1 on the other accelerometer axes and 0.5 on the gyro
                // axes, the same in every epoch, so the offsets look constant.
                lxsens::SetF32(r, 0, lxsens::kValueOffset,
                               type == 2 ? 9.8f : (type < 3 ? 0.1f : 0.5f));
                dr.SetSensorData(r);
            }
            dr.GyroAnalysis(LxPeDr::GyroRt{}, LxPeDr::GyroFixContext{}, 1000);
        }
        navtest::GiveExtPos(dr, 37.5, 127.0, 0.0, 20.0);
        // Both states must hold before the reset; otherwise the checks after it would pass without
        // Reset having done anything.
        ASSERT_TRUE(dr.CalibrationValid());
        ASSERT_TRUE(dr.PositionValid());
        dr.Reset(c.clearSamples, c.clearCalibration);
        EXPECT_FALSE(dr.PositionValid());
        EXPECT_EQ(dr.ResetCode(), LxPeDr::kResetTimedOut);
        EXPECT_EQ(dr.CalibrationValid(), !c.clearCalibration);
        // The z mean was 9.8, so a mean of exactly 0 shows that the samples were cleared, and any
        // other that they were kept.
        EXPECT_EQ(dr.Accel().axis[2].mean == 0.0f, c.clearSamples);
    }
}
