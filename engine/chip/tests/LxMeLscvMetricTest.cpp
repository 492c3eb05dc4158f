/*
 * Checks a seven-sample peak fit whose templates are triangles of height 50 that fall by 10 per
 * sample, with peaks from sample 1 to sample 5 in tenths. The tests first pin the template values,
 * then build inputs from those same templates and expect Compute to return the matching position
 * with almost no residual, and last try inputs that fit badly or have the wrong count.
 */
#include "engine/chip/acq/LxMeLscvMetric.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

TEST(LxMeLscvMetric, templates_are_triangles_between_samples_1_and_5) {
    LxMeLscvMetric metric;
    const auto& first = metric.GetTemplate(0);  // peak on sample 1
    const uint8_t expected[7] = {40, 50, 40, 30, 20, 10, 0};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(first.shape[k], expected[k]) << k;
    }
    EXPECT_EQ(first.sum, 190);
    EXPECT_FLOAT_EQ(first.position, 1.0f);
    EXPECT_FLOAT_EQ(first.mean, 190.0f / 7);
    const auto& mid = metric.GetTemplate(15);  // peak at 2.5
    // The peak at 2.5 lies half a sample from both neighbours, so each gets 50 - 5 = 45, while
    // sample 0 is 2.5 away and gets 50 - 25 = 25.
    EXPECT_EQ(mid.shape[2], 45);
    EXPECT_EQ(mid.shape[3], 45);
    EXPECT_EQ(mid.shape[0], 25);
    EXPECT_FLOAT_EQ(mid.position, 2.5f);
    EXPECT_FLOAT_EQ(metric.GetTemplate(40).position, 5.0f);
}

TEST(LxMeLscvMetric, a_scaled_template_is_found_with_a_residual_of_about_zero) {
    RecordingEngine engine;
    LxMeLscvMetric metric;
    struct Case {
        uint32_t index;
        double scale;
        uint32_t floor;
    } cases[] = {{0, 1.0, 0},     {7, 3.0, 0},     {15, 1000.0, 0},
                 {22, 13.0, 500}, {40, 0.25e6, 0}, {31, 2e7, 100000}};
    // Template 31 sums to 217, so at scale 2e7 the seven samples add up to more than 4.34e9, which
    // no longer fits in 32 bits.
    for (const Case& c : cases) {
        const auto& t = metric.GetTemplate(c.index);
        uint32_t v[7];
        for (int k = 0; k < 7; ++k) {
            v[k] = static_cast<uint32_t>(std::lround(t.shape[k] * c.scale)) + c.floor;
        }
        float position = -1.0f;
        const float residual = metric.Compute(v, 7, &position);
        EXPECT_FLOAT_EQ(position, t.position) << c.index;
        EXPECT_LT(residual, 1e-4f) << c.index;
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxMeLscvMetric, noise_without_a_peak_gives_a_large_residual) {
    RecordingEngine engine;
    LxMeLscvMetric metric;
    const uint32_t flat[7] = {100, 100, 100, 100, 100, 100, 100};
    float position = 0.0f;
    metric.Compute(flat, 7, &position);
    EXPECT_FLOAT_EQ(position, 1.0f);  // no positive fit: the first template
    const uint32_t twoPeaks[7] = {0, 900, 0, 0, 0, 900, 0};
    EXPECT_GT(metric.Compute(twoPeaks, 7, &position), 0.3f);
}

TEST(LxMeLscvMetric, a_count_other_than_seven_asserts) {
    RecordingEngine engine;
    LxMeLscvMetric metric;
    const uint32_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float position = 9.0f;
    EXPECT_EQ(metric.Compute(v, 8, &position), 1.0f);
    // The refused call leaves the caller's position as it was.
    EXPECT_EQ(position, 9.0f);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

}  // namespace
