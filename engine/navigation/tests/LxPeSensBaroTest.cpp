/*
 * Tests the barometric altitude estimator: pressure is filtered, then calibrated by an external
 * altitude or by a satellite fix, and Output reports the altitude as a record of type 11. Ages are
 * measured on the host clock, so the tests move nowMs by hand between inputs. An external altitude
 * also needs a geoid separation, which arrives with a fix.
 */
#include "engine/navigation/LxPeSensBaro.h"

#include <gtest/gtest.h>

#include "engine/navigation/LxPeSensRecordList.h"
#include "engine/navigation/tests/SensTestSupport.h"

namespace {

constexpr float kGeoid = 47.5f;

// A barometer with pressure and a geoid separation from a fix without
// altitude.
struct BaroFixture {
    BaroFixture() {
        // The clock is set before the pressure is fed, so the sample is dated 100000 ms and later
        // steps count from there.
        log.host.nowMs = 100000;
        baro.PressureInput(0, 1000.0);
        LxPeFixReport fix = SensFix();
        fix.geoidSeparationM = kGeoid;
        fix.estimatedAccuracyM = 30.0;
        baro.SetFix(fix);
    }
    LxPeSensRecord Output() {
        list.Clear();
        baro.Output(&list);
        // When nothing was reported this gives an empty record whose type is 0, and the tests read
        // type 0 as no output.
        return list.count > 0 ? list.Get(0) : LxPeSensRecord{};
    }
    SensLogCapture log;
    LxPeSensBaro baro{nullptr, &log.host};
    LxPeSensRecordList list;
};

}  // namespace

TEST(LxPeSensBaro, pressure_jump_of_six_percent_is_ignored_but_refreshes_the_sample_time) {
    SensLogCapture log;
    LxPeSensBaro baro(nullptr, &log.host);
    log.host.nowMs = 1000;
    baro.PressureInput(0, 1000.0);
    baro.PressureInput(0, 1010.0);
    const double filtered = baro.FilteredPressure();
    // The newest sample weighs one fifth: 0.2 * 1010 + 0.8 * 1000 = 1002. The step of one percent
    // is small enough to be accepted.
    EXPECT_DOUBLE_EQ(filtered, 0.2 * 1010.0 + 0.8 * 1000.0);
    EXPECT_TRUE(log.Has("SENS_BARO: BaroP: "));

    log.host.nowMs = 59000;
    // 1002 * 1.06 is about 1062, too far from the filtered value, so the filter stays at 1002
    // while the sample still counts as a sign of life.
    baro.PressureInput(0, filtered * 1.06);
    EXPECT_DOUBLE_EQ(baro.FilteredPressure(), filtered);
    // 61 s after the first samples but 2 s after the jump: still reported.
    log.host.nowMs = 62000;
    LxPeSensRecordList list;
    EXPECT_EQ(baro.Output(&list), 1);
    EXPECT_EQ(list.Get(0).Type(), 11u);
    EXPECT_NEAR(list.Get(0).Value(0), LxPeSensBaro::Altitude(0.0, filtered), 1e-2);
    // Uncalibrated: no accuracy.
    EXPECT_FLOAT_EQ(list.Get(0).Accuracy(0), -1.0f);
}

TEST(LxPeSensBaro, external_altitude_is_used_only_with_a_small_non_negative_fraction) {
    struct Case {
        double altitude;
        bool used;
        const char* source;
    };
    // The fraction decides whether and as what the altitude is used: 120.0 counts as the server's,
    // 120.03 as the stored one, and 0.5 is refused. -5.02 fails because its fraction is negative,
    // whereas -5.0 has a fraction of 0 and passes.
    const Case cases[] = {
        {120.0, true, "server"}, {120.03, true, "NVRAM"}, {120.5, false, nullptr},
        {-5.02, false, nullptr}, {-5.0, true, "server"},
    };
    for (const Case& c : cases) {
        BaroFixture f;
        f.baro.AltitudeInput(0, c.altitude);
        EXPECT_TRUE(f.log.Has("SENS_BARO: (updateAlt): "));
        EXPECT_EQ(f.baro.IsCalibrated(), c.used) << c.altitude;
        const LxPeSensRecord record = f.Output();
        ASSERT_EQ(record.Type(), 11u);
        if (!c.used) {
            EXPECT_FLOAT_EQ(record.Accuracy(0), -1.0f) << c.altitude;
            continue;
        }
        EXPECT_TRUE(f.log.Has(std::string("SENS_BARO: Baro ") + c.source + " calibration: alt = "))
            << c.altitude;
        // Calibrated at the altitude above the ellipsoid, it reads that back.
        EXPECT_NEAR(record.Value(0), c.altitude + kGeoid, 0.05) << c.altitude;
        EXPECT_GE(record.Accuracy(0), 10.0f);
    }
}

TEST(LxPeSensBaro, external_altitude_waits_for_a_geoid_separation) {
    SensLogCapture log;
    LxPeSensBaro baro(nullptr, &log.host);
    baro.PressureInput(0, 1000.0);
    LxPeFixReport fix = SensFix();
    fix.geoidSeparationM = kGeoid;
    fix.estimatedAccuracyM = 400.0;  // too poor for its geoid to count
    baro.SetFix(fix);
    // The altitude cannot be used yet, but it is kept for the next fix.
    baro.AltitudeInput(0, 120.0);
    EXPECT_FALSE(baro.IsCalibrated());
    // The next fix brings the separation and retries the stored altitude.
    fix.estimatedAccuracyM = 50.0;
    baro.SetFix(fix);
    EXPECT_TRUE(baro.IsCalibrated());
}

TEST(LxPeSensBaro, sixty_one_seconds_without_pressure_drop_the_calibration) {
    BaroFixture f;
    f.baro.AltitudeInput(0, 120.0);
    ASSERT_TRUE(f.baro.IsCalibrated());
    // The limit is exact: 60999 ms after the last pressure a record still comes out, and one
    // millisecond later, at 61000, the calibration and the filtered pressure are both dropped.
    f.log.host.nowMs += 60999;
    EXPECT_EQ(f.Output().Type(), 11u);
    f.log.host.nowMs += 1;
    EXPECT_EQ(f.Output().Type(), 0u);
    EXPECT_FALSE(f.baro.IsCalibrated());
    EXPECT_EQ(f.baro.FilteredPressure(), 0.0);
    EXPECT_TRUE(f.log.Has("SENS_BARO: reset barometer calibration data\n"));
    EXPECT_TRUE(f.log.Has("SENS_BARO: no barometer data for 61 sec\n"));
    // Nothing until pressure comes back.
    f.log.host.nowMs += 5000;
    EXPECT_EQ(f.Output().Type(), 0u);
    f.baro.PressureInput(0, 990.0);
    EXPECT_EQ(f.Output().Type(), 11u);
}

TEST(LxPeSensBaro, gnss_calibration_is_replaced_only_by_a_better_one_than_its_grown_error) {
    BaroFixture f;
    LxPeFixReport fix = SensFix();
    fix.fixValid = 1;
    fix.altitudeM = 300.0;
    fix.estimatedAccuracyM = 20.0;
    f.baro.SetFix(fix);
    ASSERT_TRUE(f.baro.IsCalibrated());
    EXPECT_TRUE(f.log.Has("SENS_BARO: Baro internal calibration: alt = "));
    EXPECT_NEAR(f.Output().Value(0), 300.0, 0.05);

    // Five minutes later the old error has grown to 25 m: 24 m wins, 26 m not.
    f.log.host.nowMs += 300000;
    // Fresh pressure is needed here, because five minutes are past the 61 s limit and the next
    // Output would otherwise drop the calibration under test.
    f.baro.PressureInput(0, 1000.0);
    // The new altitude of 250 shows which calibration is in force: the output stays at 300 while
    // the old one holds.
    fix.altitudeM = 250.0;
    fix.estimatedAccuracyM = 26.0;
    f.baro.SetFix(fix);
    EXPECT_NEAR(f.Output().Value(0), 300.0, 0.05);
    // The error grows by 5 m in 5 minutes, from 20 to 25, so a fix of 24 m is now the better one
    // although it is worse than the original 20.
    fix.estimatedAccuracyM = 24.0;
    f.baro.SetFix(fix);
    EXPECT_NEAR(f.Output().Value(0), 250.0, 0.05);
}

TEST(LxPeSensBaro, fix_without_pressure_calibrates_nothing) {
    SensLogCapture log;
    LxPeSensBaro baro(nullptr, &log.host);
    LxPeFixReport fix = SensFix();
    fix.fixValid = 1;
    fix.altitudeM = 300.0;
    fix.estimatedAccuracyM = 20.0;
    baro.SetFix(fix);
    EXPECT_FALSE(baro.IsCalibrated());
    // Pressure arriving later is calibrated by the next fix, however accurate.
    baro.PressureInput(0, 1000.0);
    // With no earlier calibration there is no error to beat, so even 80 m is accepted.
    fix.estimatedAccuracyM = 80.0;
    baro.SetFix(fix);
    EXPECT_TRUE(baro.IsCalibrated());
}
