/*
 * Checks the code and carrier smoother and the multipath detector by feeding them short runs of
 * inputs. Both keep state between updates: the smoother's update count sets its gain, and the
 * detector remembers recent packets and whether it has already inflated. The tests therefore start
 * from a Reset or a new object and depend on the number and order of the updates.
 */
#include "engine/tracking/LxDspCodeCarrSmoother.h"

#include <gtest/gtest.h>

#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

// An input with its three validity flags set, so a test can clear the one it is about.
LxDspSmootherInput Valid(float code, float carrier) {
    LxDspSmootherInput in;
    in.codeRange = code;
    in.carrierChange = carrier;
    in.rangeRate = 3.0f;
    in.variance = 8.0f;
    in.passed = 11.0f;
    in.codeValid = in.carrierValid = in.continuity = 1;
    return in;
}

TEST(LxDspCodeCarrSmoother, gain_falls_as_one_over_the_count_down_to_0_02) {
    LxDspCodeCarrSmoother smoother;
    smoother.Reset();
    LxDspSmootherOutput out;
    smoother.Update(Valid(1000.0f, 0.0f), out);
    EXPECT_EQ(out.valid, 1);
    EXPECT_DOUBLE_EQ(out.range, 1000.0);
    EXPECT_FLOAT_EQ(out.variance, 2.0f);
    EXPECT_FLOAT_EQ(out.passed, 11.0f);
    // Second update: k = 1/2 on the carrier-predicted range.
    smoother.Update(Valid(1010.0f, 2.0f), out);
    EXPECT_NEAR(out.range, 1002.0 + 0.5 * (1010.0 - 1002.0), 1e-3);
    while (smoother.UpdateCount() < 59) {
        // Feeding back the smoothed range with no carrier change leaves the range where it is, so
        // the loop raises the count and nothing else.
        smoother.Update(Valid(static_cast<float>(smoother.SmoothedRange()), 0.0f), out);
    }
    // The 59th valid update runs at count 59: k = max(1/59, 0.02) = 0.02.
    const double before = smoother.SmoothedRange();
    // 1/59 is about 0.017 and falls below the floor, so a step of 100 moves the range by 0.02 x
    // 100 = 2.
    smoother.Update(Valid(static_cast<float>(before + 100.0), 0.0f), out);
    EXPECT_NEAR(out.range - before, 2.0, 1e-3);
    // From count 50 the gain no longer falls.
    LxDspCodeCarrSmoother fresh;
    fresh.Reset();
    while (fresh.UpdateCount() < 50) {
        fresh.Update(Valid(0.0f, 0.0f), out);
    }
    fresh.Update(Valid(100.0f, 0.0f), out);
    EXPECT_NEAR(out.range, 2.0, 1e-4);
}

TEST(LxDspCodeCarrSmoother, an_invalid_input_gives_no_range_but_counts) {
    LxDspCodeCarrSmoother smoother;
    smoother.Reset();
    // Each pass clears a different one of the three flags, since one bad flag is enough to void
    // the update.
    for (int bad = 0; bad < 3; ++bad) {
        LxDspSmootherInput in = Valid(50.0f, 1.0f);
        (bad == 0 ? in.codeValid : bad == 1 ? in.carrierValid : in.continuity) = 0;
        LxDspSmootherOutput out;
        smoother.Update(in, out);
        EXPECT_EQ(out.valid, 0);
        EXPECT_DOUBLE_EQ(out.range, 0.0);
        EXPECT_FLOAT_EQ(out.variance, 1e6f);
        EXPECT_FLOAT_EQ(out.passed, 1e6f);
    }
    // The count starts at 1 after Reset, so three invalid updates bring it to 4. They lower the
    // gain of the next valid update too.
    EXPECT_EQ(smoother.UpdateCount(), 4u);
}

LxDspMultipathInput Packet(float innovation, float statistic, float dbm) {
    return LxDspMultipathInput{innovation, statistic, dbm, 1};
}

TEST(LxDspMultipathDet, grades_four_packets_by_their_worst) {
    struct Case {
        float innovation;  // of the last of four packets; the others are quiet
        float statistic;
        int32_t result;
    };
    // Either value alone can raise the grade: an innovation of 20 gives 2 and 31 gives 3, while a
    // statistic of 0.18 gives 2 and 0.25 gives 3.
    const Case cases[] = {
        {3.0f, 0.1f, 1},  {4.0f, 0.15f, 1}, {31.0f, 0.1f, 3},
        {20.0f, 0.1f, 2}, {3.0f, 0.18f, 2}, {3.0f, 0.25f, 3},
    };
    for (const Case& c : cases) {
        LxDspMultipathDet det;
        LxDspMultipathOutput out;
        for (int i = 0; i < 3; ++i) {
            det.Update(Packet(3.0f, 0.1f, -130.0f), out);
        }
        det.Update(Packet(c.innovation, c.statistic, -130.0f), out);
        EXPECT_EQ(out.result, c.result) << c.innovation << " " << c.statistic;
    }
}

TEST(LxDspMultipathDet, strong_and_weak_signals_are_not_graded) {
    struct Case {
        float dbm;
        uint8_t valid;
        int32_t result;
    };
    // The packet is bad enough for grade 3, so other results come from the level or the flag. At
    // -126.0 the grade is 1 regardless, while -139.0 or an invalid packet gives 0; -126.5 and
    // -138.0 are still graded.
    const Case cases[] = {
        {-126.0f, 1, 1}, {-126.5f, 1, 3}, {-138.0f, 1, 3}, {-139.0f, 1, 0}, {-130.0f, 0, 0}};
    for (const Case& c : cases) {
        LxDspMultipathDet det;
        LxDspMultipathOutput out;
        LxDspMultipathInput in = Packet(100.0f, 1.0f, c.dbm);
        in.valid = c.valid;
        det.Update(in, out);
        EXPECT_EQ(out.result, c.result) << c.dbm;
    }
}

TEST(LxDspMultipathDet, inflates_for_five_updates_once_between_resets) {
    RecordingEngine engine;
    LxDspMultipathDet det;
    LxDspMultipathOutput out;
    det.Update(Packet(3.0f, 0.1f, -130.0f), out);  // count 0 -> 1
    EXPECT_EQ(out.inflate, 0);
    det.Update(Packet(50.0f, 0.1f, -130.0f), out);  // declares at count 2
    EXPECT_EQ(out.result, 3);
    EXPECT_EQ(out.inflate, 1);
    EXPECT_FLOAT_EQ(out.rangeRmse, 100.0f);
    EXPECT_TRUE(engine.host.Logged("MultipathDetDbg(1) "));
    EXPECT_TRUE(engine.host.Logged("<3> \n"));
    int inflated = 0;
    for (int i = 0; i < 8; ++i) {
        // Cleared before each update so that a flag left from the previous one cannot be counted.
        out = LxDspMultipathOutput();
        det.Update(Packet(50.0f, 0.1f, -130.0f), out);
        inflated += out.inflate;
        // The declaring update was the first of the five, so four remain. After them inflation
        // stays off although the packets are still bad, until Reset allows it again.
        EXPECT_EQ(out.inflate, i < 4 ? 1 : 0) << i;
    }
    EXPECT_EQ(inflated, 4);
    det.Reset();
    det.Update(Packet(50.0f, 0.1f, -130.0f), out);
    EXPECT_EQ(out.inflate, 1);
}

}  // namespace
