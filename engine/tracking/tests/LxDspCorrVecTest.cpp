/*
 * Checks the peak fits, the slope and fit errors, the 16-bit tap code and the bounded tap vector
 * against small inputs whose results can be worked out by hand. The two tables of peak fits start
 * their outputs at -1, so the expected zeros of a refused fit show that the function really wrote
 * them. Several tests keep a RecordingEngine alive around the calls, so that the log and the panic
 * list of its host can be read afterwards.
 */
#include "engine/tracking/lxdsp_corrvec.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

TEST(pkTriangleFit, fits_and_refuses_by_the_shape_of_the_vector) {
    struct Case {
        std::vector<uint32_t> taps;
        uint32_t halfWidth;
        uint32_t status;
        float index;
        float power;
    };
    // In the second row the sides are 4x and 20 - 4x, which meet at x = 2.5 with a height of 10,
    // above every delivered tap. The refused rows still expect an index, that of the first largest
    // tap, which is 0 for the flat vector.
    const Case cases[] = {
        {{1, 5, 9, 5, 1}, 2, LXDSP_FIT_VALID, 2.0f, 9.0f},
        // Two equal top taps: the peak lies between them.
        {{0, 4, 8, 8, 4, 0}, 3, LXDSP_FIT_VALID, 2.5f, 10.0f},
        {{9, 5, 1}, 2, LXDSP_FIT_EDGE, 0.0f, 0.0f},
        {{1, 5, 9}, 2, LXDSP_FIT_EDGE, 2.0f, 0.0f},
        {{7}, 2, LXDSP_FIT_EDGE, 0.0f, 0.0f},
        {{4, 4, 4, 4}, 2, LXDSP_FIT_EDGE, 0.0f, 0.0f},
        // w = 1 with the right neighbour larger: the left walk takes no tap.
        {{1, 5, 9, 7, 1}, 1, LXDSP_FIT_ONE_SIDED, 2.0f, 0.0f},
        // The shallow outer step of the left edge is trimmed; with two left
        // points the two slopes are pooled although they differ.
        {{1, 9, 30, 100, 20, 1}, 3, LXDSP_FIT_VALID, 2.98782f, 84.6667f},
    };
    for (const Case& c : cases) {
        RecordingEngine engine;
        float index = -1.0f;
        float power = -1.0f;
        float gradient = -1.0f;
        uint32_t status = pkTriangleFit(c.taps.data(), static_cast<uint32_t>(c.taps.size()),
                                        c.halfWidth, &index, &power, &gradient);
        SCOPED_TRACE(::testing::PrintToString(c.taps));
        EXPECT_EQ(status, c.status);
        // A valid row listed with a power of zero would have only its status checked.
        if (c.status == LXDSP_FIT_VALID && c.power > 0.0f) {
            EXPECT_NEAR(index, c.index, 1e-4);
            EXPECT_NEAR(power, c.power, 1e-3);
        } else if (c.status != LXDSP_FIT_VALID) {
            EXPECT_FLOAT_EQ(index, c.index);
            EXPECT_EQ(power, 0.0f);
            EXPECT_EQ(gradient, 0.0f);
        }
    }
}

TEST(pkTriangleFit, a_one_sided_fit_is_logged_with_its_taps) {
    RecordingEngine engine;
    const uint32_t taps[] = {1, 5, 9, 7, 1};
    float index, power;
    // The gradient output is optional: with a null pointer the status and the log line must still
    // come out.
    EXPECT_EQ(pkTriangleFit(taps, 5, 1, &index, &power, nullptr), LXDSP_FIT_ONE_SIDED);
    EXPECT_TRUE(engine.host.Logged("maxPos 2 = {"));
    EXPECT_TRUE(engine.host.Logged("0x9 0x7 0x1 }"));
}

TEST(lxdsp_RatioPeakFit, interpolates_from_the_neighbours_of_the_peak) {
    struct Case {
        std::vector<uint32_t> values;
        uint32_t status;
        float position;
    };
    // The interpolated rows agree with peak + (right - left) / (right + left): 2 + 2/8 = 2.25 and
    // 1 + 1/5 = 1.2. Status 2 comes with the plain index of the maximum, or 0 when there is no
    // energy or no tap.
    const Case cases[] = {
        {{1, 3, 9, 5, 1}, 1, 2.25f},
        // The second-largest value lies before the maximum: it is the peak.
        {{2, 6, 3, 9, 4, 1}, 1, 1.2f},
        {{1, 2, 3, 9}, 2, 3.0f},
        {{9, 2, 3}, 2, 0.0f},
        {{0, 0, 0}, 2, 0.0f},
        {{}, 2, 0.0f},
    };
    for (const Case& c : cases) {
        float position = -1.0f;
        EXPECT_EQ(lxdsp_RatioPeakFit(c.values.data(), static_cast<uint32_t>(c.values.size()), 2,
                                     &position),
                  c.status)
            << ::testing::PrintToString(c.values);
        EXPECT_NEAR(position, c.position, 1e-5) << ::testing::PrintToString(c.values);
    }
}

TEST(lxdsp_TriangleFitError, is_zero_on_the_model_and_grows_off_it) {
    RecordingEngine engine;
    // A triangle of peak 10 at 3.0 with gradient 3 over a floor of 1.
    const uint32_t exact[] = {1, 4, 7, 10, 7, 4, 1};
    EXPECT_NEAR(lxdsp_TriangleFitError(exact, 7, 3.0f, 10.0f, 3.0f), 0.0f, 1e-6);
    // Only tap 2 leaves the model, with 9 where the triangle gives 7.
    const uint32_t off[] = {1, 4, 9, 10, 7, 4, 1};
    EXPECT_GT(lxdsp_TriangleFitError(off, 7, 3.0f, 10.0f, 3.0f), 0.05f);
    // An empty vector must give zero without a division by its count and without a panic.
    EXPECT_EQ(lxdsp_TriangleFitError(exact, 0, 3.0f, 10.0f, 3.0f), 0.0f);
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(CorrVecSlopeError, measures_edges_against_the_fitted_gradient) {
    RecordingEngine engine;
    const uint32_t clean[] = {0, 0, 10, 20, 30, 20, 10, 0, 0, 0, 0, 0, 0, 0};
    // A gradient of zero cannot scale the error, so the result is 1 even for taps that fit
    // perfectly.
    EXPECT_FLOAT_EQ(CorrVecSlopeError(clean, 14, 4.01f, 0.0f), 1.0f);
    EXPECT_NEAR(CorrVecSlopeError(clean, 14, 4.01f, 10.0f), 0.0f, 1e-6);
    const uint32_t bent[] = {0, 0, 10, 24, 30, 20, 10, 0, 0, 0, 0, 0, 0, 0};
    // |10-14| + |10-6| + |10-10| + |10-10| over four pairs of gradient 10.
    EXPECT_NEAR(CorrVecSlopeError(bent, 14, 4.01f, 10.0f), 0.2f, 1e-6);
    // The fit lands exactly on the peak tap: the pair that ends there rises.
    EXPECT_NEAR(CorrVecSlopeError(clean, 14, 4.0f, 10.0f), 0.0f, 1e-6);
    EXPECT_NEAR(CorrVecSlopeError(bent, 14, 4.0f, 10.0f), 0.2f, 1e-6);
}

TEST(lxdsp_EncodeFloat16, keeps_eleven_bits_and_decodes_back) {
    struct Case {
        uint32_t value;
        uint16_t code;
        uint32_t decoded;
    };
    // The code holds the top eleven bits of the left-normalised value, with the shift in the low
    // five. 0x12345 shifted by 15 is 0x91A28000; its top bits 0x91A0 with 0xF give 0x91AF. The
    // lower bits are cut, not rounded, so decoding returns 0x12340.
    const Case cases[] = {
        {0, 0, 0},
        {1, 0x801F, 1},
        {0x10000, 0x800F, 0x10000},
        {0xFFFFFFFF, 0xFFE0, 0xFFE00000},
        {0x12345, 0x91AF, 0x12340},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lxdsp_EncodeFloat16(c.value), c.code) << std::hex << c.value;
        EXPECT_EQ(lxdsp_DecodeTap(c.code), c.decoded) << std::hex << c.value;
    }
}

TEST(LxDspCorrVec, windows_near_the_ends_stay_inside_the_delivered_taps) {
    const uint32_t taps[] = {50, 40, 30, 20, 10, 5};
    const LxDspCorrVec v(taps, 6);
    struct Case {
        uint32_t peak;
        uint32_t start;
    };
    // Peak at tap 0: the window would start at -1; at the last tap it would
    // reach past the end.
    const Case cases[] = {{0, 0}, {1, 0}, {3, 1}, {5, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(v.PeakWindowStart(c.peak), c.start) << c.peak;
    }
    // Four taps must fit into six, so the start is at most 2 and the window for the last tap
    // covers taps 2 to 5.
    EXPECT_EQ(v.WindowSum(v.PeakWindowStart(5), 4), 30u + 20u + 10u + 5u);
    uint32_t sum = 0;
    uint32_t squares = 0;
    // A negative start moves the window to tap 0 at full length instead of cutting it: the sum is
    // 50 + 40 + 30 + 20, where cutting would leave 50 alone.
    v.ExcludedSums(-3, 4, &sum, &squares);
    EXPECT_EQ(sum, 140u);
    EXPECT_EQ(squares, 2500u + 1600u + 900u + 400u);
    // A window longer than the vector takes what there is.
    v.ExcludedSums(-13, 18, &sum, &squares);
    EXPECT_EQ(sum, 155u);
    EXPECT_EQ(v.Tap(6), 0u);
    EXPECT_EQ(v.FirstMax(0, 6), 0u);
    const uint32_t flat[] = {3, 7, 7, 2};
    const LxDspCorrVec f(flat, 4);
    EXPECT_EQ(f.FirstMax(0, 4), 1u);
    EXPECT_EQ(f.LastMax(0, 4), 2u);
    // Two taps centred in four start at (4 - 2) / 2 = 1; a width above the count must give 0 and
    // not wrap below zero.
    EXPECT_EQ(f.CentralOffset(2), 1u);
    EXPECT_EQ(f.CentralOffset(14), 0u);
}

TEST(LxDspCorrVec, keeps_at_most_its_capacity) {
    std::vector<uint32_t> many(LxDspCorrVec::kMaxTaps + 20, 1);
    LxDspCorrVec v(many.data(), static_cast<uint32_t>(many.size()));
    EXPECT_EQ(v.Count(), LxDspCorrVec::kMaxTaps);
}

}  // namespace
