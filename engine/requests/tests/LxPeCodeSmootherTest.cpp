/*
 * Checks how a code phase smoother weighs a new raw phase against a prediction moved on by the
 * carrier, and which inputs make it start again. Phases go in as seconds and come out as
 * milliseconds. Apart from the long run and the wrap table, a case first brings a smoother to a
 * count of 3 with two equal updates and then varies one input of the next update.
 */
#include "engine/requests/LxPeCodeSmoother.h"

#include <gtest/gtest.h>

namespace {

constexpr double kUnchangedCarrier = 0.0;

// Three updates one second apart with the carrier standing still, so that
// the third one averages.
void Prime(LxPeCodeSmoother* s, double rawMs, uint32_t* epoch) {
    // A new smoother counts from 1, so two updates leave the count at 3 and the next update enters
    // with the weight 1/3.
    for (int i = 0; i < 2; ++i) {
        *epoch += 1000;
        s->Update(3, rawMs * 1e-3, kUnchangedCarrier, *epoch, *epoch, false, false);
    }
}

TEST(LxPeCodeSmoother, first_two_updates_take_the_raw_phase_and_the_third_averages) {
    LxPeCodeSmoother s;
    uint32_t epoch = 10000;
    Prime(&s, 0.25, &epoch);
    EXPECT_DOUBLE_EQ(s.GetSmoothedMs(), 0.25);
    EXPECT_EQ(s.GetCount(), 3);
    epoch += 1000;
    s.Update(3, 0.28e-3, kUnchangedCarrier, epoch, epoch, false, false);
    EXPECT_NEAR(s.GetSmoothedMs(), (2.0 / 3.0) * 0.25 + 0.28 / 3.0, 1e-12);
}

TEST(LxPeCodeSmoother, epoch_step_of_500_ms_resets_and_501_does_not) {
    struct Case {
        uint32_t stepMs;
        bool reset;
    };
    // Steps from 501 to 5000 ms are accepted, both ends included. An accepted step gives 2/3 x
    // 0.25 + 0.4 / 3 = 0.3 and count 4; a reset takes 0.4 itself as the first sample, hence count
    // 2.
    for (const Case& c : {Case{500, true}, Case{501, false}, Case{5000, false}, Case{5001, true}}) {
        SCOPED_TRACE(c.stepMs);
        LxPeCodeSmoother s;
        uint32_t epoch = 10000;
        Prime(&s, 0.25, &epoch);
        // The measurement time moves on by one second whatever the epoch.
        const uint32_t measTime = epoch + 1000;
        epoch += c.stepMs;
        s.Update(3, 0.4e-3, kUnchangedCarrier, epoch, measTime, false, false);
        if (c.reset) {
            EXPECT_DOUBLE_EQ(s.GetSmoothedMs(), 0.4);
            EXPECT_EQ(s.GetCount(), 2);
        } else {
            EXPECT_LT(s.GetSmoothedMs(), 0.4);
            EXPECT_EQ(s.GetCount(), 4);
        }
    }
}

TEST(LxPeCodeSmoother, phases_either_side_of_the_millisecond_average_across_it) {
    LxPeCodeSmoother s;
    uint32_t epoch = 10000;
    Prime(&s, 0.001, &epoch);
    epoch += 1000;
    // The result is 0.000333. Averaging the plain numbers without the unwrap would give 0.3337, a
    // third of a millisecond away.
    s.Update(3, 0.999e-3, kUnchangedCarrier, epoch, epoch, false, false);
    // 0.999 and 1.001 average to just above 1.0, folded back below it.
    EXPECT_NEAR(s.GetSmoothedMs(), (2.0 / 3.0) * 1.001 + 0.999 / 3.0 - 1.0, 1e-9);
}

TEST(LxPeCodeSmoother, restart_request_and_long_runs_start_over) {
    LxPeCodeSmoother s;
    uint32_t epoch = 10000;
    Prime(&s, 0.25, &epoch);
    epoch += 1000;
    // The last argument requests the restart. The sample that comes with it is dropped too, so the
    // count falls to 1 and not to 2.
    s.Update(3, 0.3e-3, kUnchangedCarrier, epoch, epoch, false, true);
    EXPECT_EQ(s.GetCount(), 1);
    EXPECT_DOUBLE_EQ(s.GetSmoothedMs(), 0.0);

    LxPeCodeSmoother run;
    epoch = 10000;
    for (int i = 0; i < 59; ++i) {
        epoch += 1000;
        run.Update(3, 0.25e-3, kUnchangedCarrier, epoch, epoch, false, false);
    }
    EXPECT_EQ(run.GetCount(), 60);
    epoch += 1000;
    run.Update(3, 0.25e-3, kUnchangedCarrier, epoch, epoch, false, false);
    EXPECT_EQ(run.GetCount(), 1) << "at most 60 updates are averaged";
}

TEST(LxPeCodeSmoother, measurement_time_gap_restarts_from_the_raw_phase) {
    LxPeCodeSmoother s;
    uint32_t epoch = 10000;
    Prime(&s, 0.25, &epoch);
    epoch += 1000;
    // The epoch step is a normal 1000 ms, but the measurement time jumps from 12000 to 15000, so
    // this gap alone causes the reset.
    s.Update(3, 0.5e-3, kUnchangedCarrier, epoch, epoch + 2000, false, false);
    EXPECT_DOUBLE_EQ(s.GetSmoothedMs(), 0.5);
    EXPECT_EQ(s.GetCount(), 2);
}

TEST(LxPeCodeSmoother, carrier_moves_the_prediction) {
    // 150 m of carrier range is 0.5 us of code.
    LxPeCodeSmoother s;
    uint32_t epoch = 10000;
    Prime(&s, 0.25, &epoch);
    epoch += 1000;
    const double carrierS = -150.0 / LxPeCodeSmoother::kSpeedOfLight;
    s.Update(3, 0.25e-3, carrierS, epoch, epoch, false, false);
    // k = 150 m / c * 1000 ms gives a range change of +150 m; the prediction
    // is 0.25 - 150 / c * 1000 ms.
    const double predicted = 0.25 - 150.0 * 1000.0 / LxPeCodeSmoother::kSpeedOfLight;
    EXPECT_NEAR(s.GetSmoothedMs(), (2.0 / 3.0) * predicted + 0.25 / 3.0, 1e-9);
}

TEST(LxPeCodeSmoother, range_change_beyond_the_wrap_is_brought_back) {
    struct Case {
        double in;
        double out;
    };
    // The limit of 2^18 m is itself still accepted on both sides. One metre more shifts by the
    // full span of 2^19 m, so 262145 becomes -262143.
    for (const Case& c : {Case{262144.0, 262144.0}, Case{262145.0, 262145.0 - 524288.0},
                          Case{-262144.0, -262144.0}, Case{-262145.0, -262145.0 + 524288.0}}) {
        EXPECT_DOUBLE_EQ(LxPeCodeSmoother::UnwrapRangeChangeM(c.in), c.out) << c.in;
    }
}

}  // namespace
