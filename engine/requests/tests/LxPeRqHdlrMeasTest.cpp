#include "engine/requests/LxPeRqHdlrMeas.h"

#include <gtest/gtest.h>

namespace {

TEST(LxPeRqHdlrMeas, rms_error_index_follows_the_six_bit_scale) {
    struct Case {
        double errorM;
        uint32_t index;
    };
    const Case cases[] = {{0.0, 0},    {0.4, 0},    {0.5, 1},    {0.99, 8},
                          {1.0, 9},    {1.1, 9},    {1.125, 10}, {103.9, 61},
                          {104.0, 62}, {111.9, 62}, {112.0, 63}, {5000.0, 63}};
    for (const Case& c : cases) {
        EXPECT_EQ(LxPeRqHdlrMeas::RmsIndex(c.errorM), c.index) << c.errorM;
    }
}

TEST(LxPeRqHdlrMeas, code_phase_to_chips_rolls_over_at_the_boundaries) {
    struct Case {
        double phase;
        uint32_t whole;
        uint32_t fraction;
    };
    const Case cases[] = {
        {0.0, 0, 0},
        {0.5, 511, 512},
        // 1022.9999 chips: the fraction rounds to 1024 and wraps into chip
        // 1023, which is chip 0 of the next code period.
        {1022.9999 / 1023.0, 0, 0},
        // 1021.9999 chips: the fraction rolls into whole chip 1022.
        {1021.9999 / 1023.0, 1022, 0},
    };
    for (const Case& c : cases) {
        uint32_t whole = 99;
        uint32_t fraction = 99;
        LxPeRqHdlrMeas::PhaseToChips(c.phase, &whole, &fraction);
        EXPECT_EQ(whole, c.whole) << c.phase;
        EXPECT_EQ(fraction, c.fraction) << c.phase;
    }
}

TEST(LxPeRqHdlrMeas, assumed_hdop_by_number_of_measured_svs) {
    const int32_t expected[] = {100, 100, 100, 20, 20, 4, 2, 2, 1, 1};
    for (uint32_t n = 0; n < 10; ++n) {
        EXPECT_EQ(LxPeRqHdlrMeas::HdopOfCount(n), expected[n]) << n;
    }
}

TEST(LxPeRqHdlrMeas, quality_metric_ranks_weak_and_multipath_signals_last) {
    LxMeSigMeas strong;
    strong.Reset(4);
    strong.signalStrengthDbm = -130.0f;
    strong.prSigmaS = 1e-8;
    strong.dopplerSigma = 1e-9;
    LxMeSigMeas weak = strong;
    weak.signalStrengthDbm = -155.0f;
    LxMeSigMeas multipath = strong;
    multipath.trackingState = 3;
    LxMeSigMeas propagated = strong;
    propagated.statusFlags.Add(LxMeSigMeas::kPropagated);
    EXPECT_NEAR(LxPeRqHdlrMeas::Metric(strong), 1e-8, 1e-12);
    EXPECT_GE(LxPeRqHdlrMeas::Metric(weak), 1e8);
    EXPECT_NEAR(LxPeRqHdlrMeas::Metric(multipath), 1.1e6, 1.0);
    EXPECT_EQ(LxPeRqHdlrMeas::Metric(propagated), -1.0);
}

}  // namespace
