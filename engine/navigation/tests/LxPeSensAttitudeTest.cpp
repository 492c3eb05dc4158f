/*
 * Feeds the attitude estimator synthetic accelerometer and gyroscope samples and satellite fixes,
 * then checks its step counting, gyroscope bias, vertical axis and heading alignment. In most
 * tests the estimator lives inside a manager, because its configuration comes from there. Samples
 * accumulate in the estimator until Output turns them into records, which the fixture keeps per
 * call for later inspection.
 */
#include "engine/navigation/LxPeSensAttitude.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/navigation/LxPeSensMgr.h"
#include "engine/navigation/LxPeSensRecordList.h"
#include "engine/navigation/tests/SensTestSupport.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kG = 9.81f;

// The attitude estimator inside a manager with it enabled; samples at 50 Hz.
struct AttitudeFixture {
    explicit AttitudeFixture(float userStepM = 0.0f) : mgr(&log.host) {
        LxSensConfig config = {};
        config.bytes[LxPeSensMgr::kAttitude] = 1;
        // The configuration is a byte array, so the float is copied in as raw bytes starting at
        // kUserStepSize. A value of 0 leaves the default step length in force, while 0.9 replaces
        // it.
        std::memcpy(&config.bytes[LxPeSensMgr::kUserStepSize], &userStepM, sizeof(float));
        mgr.SetSensConfig(&config);
    }
    LxPeSensAttitude& att() { return mgr.Attitude(); }

    // Vertical acceleration g + 1.5 sin(2 pi f t); an output each second
    // when outputs are on.
    void Walk(double seconds, double stepHz, bool outputs = true, bool gyro = true) {
        const int samples = static_cast<int>(seconds * 50.0);
        for (int i = 0; i < samples; ++i) {
            // walkTime carries over between calls, so the sine and the time stamps continue
            // without a jump. Setting it back to 0 makes the next call's samples run backwards in
            // time.
            const double t = walkTime + i * 0.02;
            const auto z = static_cast<float>(kG + 1.5 * std::sin(2.0 * kPi * stepHz * t));
            // Time starts at 1000 s, so t = 0.02 gives 1000020 ms. Rounding keeps the stamps
            // exactly 20 ms apart, where truncation could lose a millisecond.
            const auto ms = static_cast<uint32_t>(std::lround((1000.0 + t) * 1000.0));
            att().AccelInput(ms, 0.0f, 0.0f, z);
            if (gyro) {
                att().GyroInput(ms, 0.0f, 0.0f, 0.0f);
            }
            // The fiftieth sample of each second (i = 49, 99, ...) closes it. A walk of 0.9 s has
            // 45 samples and therefore never asks for an output.
            if (outputs && i % 50 == 49) {
                Output();
            }
        }
        walkTime += seconds;
    }
    int Output() {
        list.Clear();
        const int n = att().Output(&list);
        // Calls that produce nothing are not stored, so outputs.size() is the number of outputs
        // that fired.
        if (n > 0) {
            outputs.push_back(RecordsOf(list));
        }
        return n;
    }
    float TotalDistance() const {
        float total = 0.0f;
        for (const auto& records : outputs) {
            const LxPeSensRecord* d = FindType(records, LxPeSensRecord::kStepDistance);
            // A second without a distance record adds 0, so the total is the sum of what was
            // reported.
            total += d != nullptr ? d->Value(0) : 0.0f;
        }
        return total;
    }
    SensLogCapture log;
    LxPeSensMgr mgr;
    LxPeSensRecordList list;
    std::vector<std::vector<LxPeSensRecord>> outputs;
    double walkTime = 0.0;
};

// A fix that meets the conditions for aligning the heading: straight track, 1.5 m/s and 5 degrees
// of course uncertainty. Tests spoil single fields to see the alignment refused.
LxPeFixReport MovingFix(uint32_t lms, double courseDeg) {
    LxPeFixReport fix = SensFix();
    fix.lms = lms;
    fix.fixValid = 1;
    fix.courseValid = 1;
    fix.speedValid = 1;
    fix.courseDeg = courseDeg;
    fix.speedMps = 1.5;
    fix.courseUncertaintyDeg = 5.0;
    fix.straightTrackConfirmed = 1;
    return fix;
}

}  // namespace

TEST(LxPeSensAttitude, walk_at_two_steps_a_second_counts_a_step_per_cycle) {
    AttitudeFixture f;
    f.Walk(8.0, 2.0);
    ASSERT_GE(f.outputs.size(), 7u);
    int walking = 0;
    for (const auto& records : f.outputs) {
        const LxPeSensRecord* state = FindType(records, LxPeSensRecord::kMotionState);
        ASSERT_NE(state, nullptr);
        EXPECT_FLOAT_EQ(state->Accuracy(0), 1.0f);
        // State 3 is walking.
        walking += state->State(0) == 3 ? 1 : 0;
    }
    EXPECT_GE(walking, 5);
    EXPECT_EQ(f.att().StepLengthM(), LxPeSensAttitude::kDefaultStepLengthM);
    // 16 cycles; the first second fills the ring.
    const float steps = std::round(f.TotalDistance() / LxPeSensAttitude::kDefaultStepLengthM);
    EXPECT_NEAR(f.TotalDistance(), steps * LxPeSensAttitude::kDefaultStepLengthM, 1e-3);
    EXPECT_GE(steps, 12.0f);
    EXPECT_LE(steps, 16.0f);
    // No fix ever aligned the heading: no heading record.
    for (const auto& records : f.outputs) {
        EXPECT_EQ(FindType(records, LxPeSensRecord::kHeading), nullptr);
    }
}

TEST(LxPeSensAttitude, step_interval_of_one_point_two_seconds_is_not_counted) {
    AttitudeFixture f;
    f.Walk(10.0, 1.0 / 1.2);
    ASSERT_GE(f.outputs.size(), 9u);
    // Only the walk's first step, which has no interval, counts.
    EXPECT_NEAR(f.TotalDistance(), LxPeSensAttitude::kDefaultStepLengthM, 1e-4);
    // The first three outputs are left out because the walk's first step still counts and may show
    // as walking.
    for (size_t i = 3; i < f.outputs.size(); ++i) {
        EXPECT_NE(FindType(f.outputs[i], LxPeSensRecord::kMotionState)->State(0), 3) << i;
    }
    // A quicker pace is counted again.
    f.outputs.clear();
    f.Walk(4.0, 2.0);
    EXPECT_GE(f.TotalDistance(), 5.0f * LxPeSensAttitude::kDefaultStepLengthM);
    EXPECT_EQ(FindType(f.outputs.back(), LxPeSensRecord::kMotionState)->State(0), 3);
}

TEST(LxPeSensAttitude, time_running_backwards_empties_the_step_ring) {
    AttitudeFixture f;
    f.Walk(0.9, 2.0, false);
    // Back to the start: the 0.9 s of ring are gone, so a further 0.9 s of
    // walking still spans too little for a step.
    f.walkTime = 0.0;
    // The stamps had reached 1000880 ms and now start again at 1000000. If the old samples were
    // kept, the ring would hold about 1.8 s of walking and could yield a step.
    f.Walk(0.9, 2.0, false);
    EXPECT_EQ(f.att().AccumulatedSteps(), 0);
    // This walk continues from 0.9 s without a break, so the ring can now span enough time for
    // steps.
    f.Walk(2.0, 2.0, false);
    EXPECT_GT(f.att().AccumulatedSteps(), 0);
}

TEST(LxPeSensAttitude, distance_beyond_six_metres_in_one_interval_resets) {
    AttitudeFixture f(0.9f);
    // No outputs: the steps accumulate until the seventh (6.3 m).
    int largest = 0;
    bool reset = false;
    for (int s = 0; s < 16; ++s) {
        // Half a second is one cycle at 2 Hz, so the count is looked at after every step and the
        // peak of 6 (5.4 m) is not missed.
        f.Walk(0.5, 2.0, false);
        const int steps = f.att().AccumulatedSteps();
        // largest still holds the peak of the earlier rounds here, because it is updated only
        // afterwards. A reset shows as a count below that peak with no distance accuracy left, or
        // as a fall from 6 to 0.
        reset = reset || (steps < largest && f.att().DistanceAccuracyM() <= 0.0f) ||
                (largest == 6 && steps == 0);
        largest = steps > largest ? steps : largest;
        EXPECT_LE(f.att().DistanceM(), 6.0f);
    }
    EXPECT_EQ(f.att().StepLengthM(), 0.9f);
    EXPECT_EQ(largest, 6);
    EXPECT_TRUE(reset);
}

TEST(LxPeSensAttitude, without_gyroscope_samples_no_output_fires) {
    AttitudeFixture f;
    f.Walk(3.0, 2.0, true, false);
    EXPECT_TRUE(f.outputs.empty());
    // Steps are found from acceleration alone. They stay accumulated because no output fired to
    // report them.
    EXPECT_GT(f.att().AccumulatedSteps(), 0);
}

TEST(LxPeSensAttitude, still_device_learns_the_gyroscope_bias_and_reports_still) {
    AttitudeFixture f;
    uint32_t ms = 1000000;
    // Six seconds of constant rates with only gravity on the accelerometer: the device is still,
    // so the whole rate is bias.
    for (int i = 0; i < 300; ++i, ms += 20) {
        f.att().AccelInput(ms, 0.0f, 0.0f, kG);
        f.att().GyroInput(ms, 0.5f, -0.25f, 0.4f);
        if (i % 50 == 49) {
            f.Output();
        }
    }
    ASSERT_TRUE(f.att().BiasValid());
    EXPECT_NEAR(f.att().GyroBias()[0], 0.5f, 1e-4);
    EXPECT_NEAR(f.att().GyroBias()[1], -0.25f, 1e-4);
    EXPECT_NEAR(f.att().GyroBias()[2], 0.4f, 1e-4);
    EXPECT_EQ(f.att().VerticalAxis(), 2);
    const LxPeSensRecord* status = FindType(f.outputs.back(), LxPeSensRecord::kStatus);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->Tag(0), 15);
    // Bit 0, which is set once a course has aligned the heading, is clear here because no fix was
    // given.
    EXPECT_EQ(status->TagValue(0), 2);
    // With the bias removed the heading no longer drifts.
    const float heading = f.att().HeadingRad();
    // Two more seconds at the same rates. If the bias were left in, 0.4 rad/s about the vertical
    // axis would turn the heading by 0.8 rad.
    for (int i = 0; i < 100; ++i, ms += 20) {
        f.att().AccelInput(ms, 0.0f, 0.0f, kG);
        f.att().GyroInput(ms, 0.5f, -0.25f, 0.4f);
    }
    EXPECT_NEAR(f.att().HeadingRad(), heading, 1e-4);
}

TEST(LxPeSensAttitude, vertical_axis_follows_gravity) {
    struct Case {
        float g[3];
        int axis;
    };
    const Case cases[] = {
        {{0.0f, 0.0f, kG}, 2},  {{0.0f, kG, 0.0f}, 1},   {{kG, 0.0f, 0.0f}, 0},
        {{0.0f, -kG, 0.0f}, 1}, {{0.0f, 5.0f, 8.0f}, 2},
    };
    for (const Case& c : cases) {
        // A new estimator for each row keeps the gravity of one row out of the next. The axis with
        // the largest magnitude wins whatever its sign: -g on y gives 1, and 5 against 8 gives z.
        LxPeSensAttitude att(nullptr);
        att.AccelInput(1000, c.g[0], c.g[1], c.g[2]);
        att.AccelInput(1020, c.g[0], c.g[1], c.g[2]);
        EXPECT_EQ(att.VerticalAxis(), c.axis) << c.g[0] << " " << c.g[1] << " " << c.g[2];
    }
}

TEST(LxPeSensAttitude, steady_gnss_course_aligns_the_heading_and_a_wandering_one_does_not) {
    struct Case {
        double courses[5];
        bool aligned;
    };
    const Case cases[] = {
        {{90.0, 90.0, 91.0, 90.0, 90.0}, true},
        {{0.0, 40.0, 0.0, 40.0, 0.0}, false},
    };
    for (const Case& c : cases) {
        AttitudeFixture f;
        uint32_t ms = 2000000;
        for (int s = 0; s < 5; ++s) {
            // One second of zero rates between fixes keeps the gyroscope heading constant, so only
            // the courses differ between the rows. No accelerometer samples are fed, so alignment
            // does not depend on them.
            for (int i = 0; i < 50; ++i, ms += 20) {
                f.att().GyroInput(ms, 0.0f, 0.0f, 0.0f);
            }
            f.att().SetFix(MovingFix(ms, c.courses[s]));
            f.Output();
        }
        EXPECT_EQ(f.att().EverAligned(), c.aligned);
        const LxPeSensRecord* heading = FindType(f.outputs.back(), LxPeSensRecord::kHeading);
        if (!c.aligned) {
            EXPECT_EQ(heading, nullptr);
            // Courses that swing between 0 and 40 degrees spread by more than 30 degrees, which is
            // too much to align on.
            EXPECT_GT(f.att().CourseSpreadRad(), 30.0 * kPi / 180.0);
            continue;
        }
        ASSERT_NE(heading, nullptr);
        // The tolerance accepts 89.99 to 92.01 degrees, which covers both courses fed, 90 and 91.
        EXPECT_NEAR(heading->Value(0), 91.0f, 1.01f);
        EXPECT_FLOAT_EQ(heading->Accuracy(0), 10.0f);
        const LxPeSensRecord* status = FindType(f.outputs.back(), LxPeSensRecord::kStatus);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->TagValue(0) & 1, 1);
    }
}

TEST(LxPeSensAttitude, fix_without_straight_track_or_speed_does_not_align) {
    struct Case {
        bool straight;
        double speed;
        double uncertainty;
    };
    // Each row breaks one condition only: no straight track, too slow, or too uncertain a course.
    // The course itself stays at 45 degrees, so its spread cannot be the cause of the refusal.
    const Case cases[] = {{false, 1.5, 5.0}, {true, 0.5, 5.0}, {true, 1.5, 25.0}};
    for (const Case& c : cases) {
        AttitudeFixture f;
        uint32_t ms = 2000000;
        for (int s = 0; s < 4; ++s) {
            for (int i = 0; i < 50; ++i, ms += 20) {
                f.att().GyroInput(ms, 0.0f, 0.0f, 0.0f);
            }
            LxPeFixReport fix = MovingFix(ms, 45.0);
            fix.straightTrackConfirmed = c.straight ? 1 : 0;
            fix.speedMps = c.speed;
            fix.courseUncertaintyDeg = c.uncertainty;
            f.att().SetFix(fix);
        }
        EXPECT_FALSE(f.att().EverAligned()) << c.straight << " " << c.speed;
    }
}
