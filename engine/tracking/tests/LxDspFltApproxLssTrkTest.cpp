/*
 * Runs the tracking filter one update at a time with inputs that isolate one decision each. Track
 * holds the filter, its fake owner and a complete set of inputs describing a strong, steady
 * signal; a test changes one or a few of them and reads the validity, reason and mode in the
 * output, and the flag letters. After each step the NCO is moved onto the new estimate, so an
 * offset set by a test acts on the next update only. The gain-row and attenuation tests call their
 * functions directly.
 */
#include "engine/tracking/LxDspFltApproxLssTrk.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/tracking/LxDspTrkAiding.h"

namespace {

// Answers the filter's questions with fixed values, so that only the satellite, the first-fix
// state and the window set can vary between tests.
class FakeOwner : public LxDspLssTrkOwner {
  public:
    bool IsFirstFix() override { return firstFix; }
    float SnrScale(uint8_t, uint32_t) override { return 16133.0f; }
    uint8_t GetSvId() override { return svId; }
    LxSet96 GetWinSvSet() override { return windowSvs; }

    bool firstFix = false;
    uint8_t svId = 10;
    LxSet96 windowSvs;
};

// One filter of a steady track: the NCO sits on the filter's range and rate,
// so only the correlator sums move the estimate.
struct Track {
    // The input holds pointers to members of this same object, so a Track must not be copied: the
    // copy would still read the NCO and sums of the first. The range of 1000 m is given to the
    // filter, the NCO and the accumulated change alike, which leaves no code offset at the start.
    explicit Track(uint8_t svId = 10) {
        owner.svId = svId;
        filter.Configure(LxDspLssConfig());
        filter.Reset(LxDspLssRange{0, 1000.0, 0.0});
        in.nco = &nco;
        in.sums = &sums;
        in.satAccel = &accel;
        in.desiredMode = &desired;
        in.svId = svId;
        in.reinitDbm = -125.0f;
        in.accumAcqRangeChange = 1000.0;
        nco.acqRange = 1000.0f;
        sums.prompt = 40000;
    }
    LxDspLssOutput Step() {
        LxDspLssOutput out;
        // Letters must describe this update alone, so those of the step before are cleared first.
        flags.Clear();
        filter.Update(in, out, &flags);
        nco.acqRange = static_cast<float>(filter.State().v[0]);
        nco.acqRangeRate = static_cast<float>(filter.State().v[1]);
        return out;
    }
    FakeOwner owner;
    // Declared after owner because the filter is built with its address and is destroyed before
    // it.
    LxDspFltApproxLssTrk filter{&owner};
    LxDspLssNco nco;
    LxDspLssSums sums;
    float accel = 0.0f;
    uint8_t desired = 2;
    LxDspLssInput in;
    LxDspTrkFlags flags;
};

TEST(LxDspFltApproxLssTrk, gain_rows_start_at_their_lower_bound) {
    struct Case {
        int32_t mode;
        float ssp;
        uint32_t row;
    };
    // A bound belongs to the row it starts: in mode 3, -157 dBm is still row 0 and -157.0001 is
    // already row 1.
    const Case cases[] = {
        {3, -157.0f, 0},  {3, -157.0001f, 1}, {3, -150.0f, 0}, {3, -159.0f, 1}, {3, -170.0f, 2},
        {4, -161.33f, 0}, {4, -162.0f, 1},    {4, -163.0f, 2}, {2, -140.0f, 0}, {2, -147.5f, 1},
        {2, -152.0f, 5},  {2, -153.0f, 6},    {2, -153.5f, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LxDspFltApproxLssTrk::GainRowIndex(c.mode, c.ssp), c.row)
            << c.mode << " " << c.ssp;
    }
}

TEST(LxDspFltApproxLssTrk, attenuations_of_code_and_frequency_offsets) {
    FakeOwner owner;
    LxDspFltApproxLssTrk filter(&owner);
    bool failed = false;
    EXPECT_FLOAT_EQ(filter.CodeAtten(0.0, &failed), 1.0f);
    // The code response falls off as a triangle one C/A chip wide on each side, about 293.05 m: 1
    // - 146.5 / 293.05 is 0.5. From a full chip on it is zero and the failure flag is raised.
    EXPECT_NEAR(filter.CodeAtten(-146.5, &failed), 0.5f, 1e-3);
    EXPECT_FALSE(failed);
    EXPECT_FLOAT_EQ(filter.CodeAtten(293.06, &failed), 0.0f);
    EXPECT_TRUE(failed);
    // The response without an offset doubles with each mode, from 2 to 8.
    EXPECT_FLOAT_EQ(filter.FreqAtten(0.0, 2), 2.0f);
    EXPECT_FLOAT_EQ(filter.FreqAtten(0.0, 3), 4.0f);
    EXPECT_FLOAT_EQ(filter.FreqAtten(0.0, 4), 8.0f);
    // The last table entry is reached exactly and past it the response is 0.
    EXPECT_NEAR(filter.FreqAtten(12800.5 / 672.62213, 2), 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(filter.FreqAtten(-12801.0 / 672.62213, 3), 0.0f);
    EXPECT_LT(filter.FreqAtten(2.0, 2), 2.0f);
}

TEST(LxDspFltApproxLssTrk, a_strong_steady_track_is_valid_and_adjusts) {
    Track t;
    const LxDspLssOutput out = t.Step();
    EXPECT_EQ(out.valid, 1) << out.invalidReason;
    EXPECT_EQ(out.killReason, 0);
    EXPECT_EQ(out.mode, 2);
    EXPECT_GE(out.rangeRmse, 4.0f);
    EXPECT_EQ(out.adjustAcq, 1);
    // Lower case is the clear form of a flag: u, i and p at positions 9, 10 and 14 are the letters
    // which the kill tests below expect in upper case.
    EXPECT_EQ(std::string(t.flags.ToString()).substr(9, 11), "ui.r.pecgjm");
}

TEST(LxDspFltApproxLssTrk, code_adjustment_is_limited_to_three_quarters) {
    struct Case {
        double accumChange;  // against a range of about 1000 m
        float limit;
    };
    // The third row stays inside the limit; its zero only marks that the value is computed below.
    // 1000 - 900 leaves 100 m, and 0.01706 x 100 x 0.2 gives an adjustment of about -0.34.
    const Case cases[] = {{-1e6, -0.75f}, {1e6, 0.75f}, {900.0, 0.0f}};
    for (const Case& c : cases) {
        Track t;
        t.in.accumAcqRangeChange = c.accumChange;
        const LxDspLssOutput out = t.Step();
        ASSERT_EQ(out.valid, 1) << out.invalidReason;
        EXPECT_LE(std::fabs(out.codeAdjust), 0.75f);
        if (c.limit != 0.0f) {
            EXPECT_FLOAT_EQ(out.codeAdjust, c.limit);
        } else {
            EXPECT_NEAR(out.codeAdjust, -0.017061803475759627 * 100.0 * 0.2, 0.05);
        }
    }
}

TEST(LxDspFltApproxLssTrk, many_invalid_updates_kill_the_track) {
    struct Case {
        uint8_t svId;
        uint8_t vlssFlag;
        uint32_t limit;
    };
    // A GLONASS satellite without its VLSS flag has VLSS disabled.
    const Case cases[] = {{10, 0, 26}, {55, 1, 26}, {55, 0, 5}};
    for (const Case& c : cases) {
        Track t(c.svId);
        t.in.vlssFlag = c.vlssFlag;
        t.sums.prompt = 0;  // a prompt below the minimum: reason 3
        // The kill comes on the update that reaches the limit, not on the one after it. Until then
        // the mode stays 2 and the letter stays lower case.
        for (uint32_t i = 1; i <= c.limit; ++i) {
            const LxDspLssOutput out = t.Step();
            ASSERT_EQ(out.valid, 0);
            EXPECT_EQ(out.invalidReason, 3);
            EXPECT_EQ(out.killReason, i == c.limit ? 2 : 0) << int{c.svId} << " " << i;
            EXPECT_EQ(out.mode, i == c.limit ? 5 : 2);
            EXPECT_EQ(t.flags.Letter(10, 'I', 'i'), i == c.limit ? 'I' : 'i');
        }
        // The kill also resets the run of invalid updates, so a later run would count from zero.
        EXPECT_EQ(t.filter.ContiguousInvalid(), 0u);
    }
}

TEST(LxDspFltApproxLssTrk, aiding_decides_validity_first) {
    struct Case {
        double uncertainty;
        double rateOffset;  // against the filter's own range rate, fraction of c
        uint8_t position;
        float reinitDbm;
        uint8_t valid;
        int32_t reason;
    };
    // The offsets are fractions of the speed of light: 2e-7 is about 60 m/s and is refused when
    // the aiding claims no uncertainty, while 0.5e-7, about 15 m/s, passes. The third row is valid
    // although its reason is 6, so a reason other than zero does not by itself mean an invalid
    // update. With a position computed, the same uncertainty is refused.
    const Case cases[] = {
        {0.0, 0.0, 0, -125.0f, 1, 0},     {0.0, 2e-7, 0, -125.0f, 0, 7},
        {1e-6, 0.0, 0, -125.0f, 1, 6},    {1e-6, 0.0, 1, -125.0f, 0, 5},
        {3e-8, 0.5e-7, 0, -125.0f, 1, 0},
    };
    for (const Case& c : cases) {
        Track t;
        t.in.aidPresent = 1;
        t.in.aidUncertainty = c.uncertainty;
        t.in.aidRangeRate = c.rateOffset;  // the track's range rate stays about 0
        t.in.positionComputed = c.position;
        t.in.reinitDbm = c.reinitDbm;
        const LxDspLssOutput out = t.Step();
        EXPECT_EQ(out.valid, c.valid) << c.uncertainty << " " << c.rateOffset;
        EXPECT_EQ(out.invalidReason, c.reason) << c.uncertainty << " " << c.rateOffset;
        if (out.valid == 0) {
            EXPECT_FLOAT_EQ(out.rangeRmse, 1000.0f);
        }
    }
}

TEST(LxDspFltApproxLssTrk, known_aiding_then_required_and_missing_kills) {
    Track t;
    // The track follows satellite 10. Satellite 5 in the window set is the only change from the
    // steady track, and it is enough to make aiding required; none is present, so the first update
    // already kills.
    t.owner.windowSvs.Add(5);
    const LxDspLssOutput out = t.Step();
    EXPECT_EQ(t.filter.NeedAidState(), 0);
    EXPECT_EQ(out.valid, 0);
    EXPECT_EQ(out.invalidReason, 13);
    EXPECT_EQ(out.killReason, 5);
    EXPECT_EQ(out.mode, 5);
    EXPECT_EQ(t.flags.Letter(13, 'D', 'd'), 'D');
}

TEST(LxDspFltApproxLssTrk, a_failed_attenuation_restarts_the_track) {
    struct Case {
        uint8_t desired;
        int32_t mode;
    };
    const Case cases[] = {{2, 5}, {4, 6}};
    for (const Case& c : cases) {
        Track t;
        t.desired = c.desired;
        // An offset of 400 m is more than one chip, so the code attenuation fails. The restart
        // mode depends on the desired mode: 5 for the short loop and 6 for the long one.
        t.nco.acqRange = 1400.0f;  // 400 m off the filter's range
        const LxDspLssOutput out = t.Step();
        EXPECT_EQ(out.valid, 0);
        EXPECT_EQ(out.invalidReason, 8) << int{c.desired};
        EXPECT_EQ(out.killReason, 1);
        EXPECT_EQ(out.mode, c.mode);
        EXPECT_EQ(t.flags.Letter(9, 'U', 'u'), 'U');
        EXPECT_EQ(t.flags.Letter(14, 'P', 'p'), 'P');
    }
}

TEST(LxDspFltApproxLssTrk, first_updates_by_mode_and_strength) {
    struct Case {
        uint8_t desired;
        float reinitDbm;
        uint32_t prompt;
        int32_t mode;
        uint8_t valid;
        int32_t reason;
    };
    // The reported mode may differ from the desired one: a weak signal turns 2 into 3, and a track
    // that wants 4 begins in 2. In the last two rows only the prompt differs, which decides
    // whether the first update is valid.
    const Case cases[] = {
        // Too weak for the short loop at the start of a track.
        {2, -160.0f, 40000, 3, 0, 1},
        // The long loop's energy ring starts at its threshold.
        {4, -125.0f, 40000, 2, 1, 0},
        {4, -125.0f, 1000, 2, 0, 10},
    };
    for (const Case& c : cases) {
        Track t;
        t.desired = c.desired;
        t.in.reinitDbm = c.reinitDbm;
        t.sums.prompt = c.prompt;
        const LxDspLssOutput out = t.Step();
        EXPECT_EQ(out.mode, c.mode) << int{c.desired} << " " << c.reinitDbm << " " << c.prompt;
        EXPECT_EQ(out.valid, c.valid) << int{c.desired} << " " << c.reinitDbm << " " << c.prompt;
        EXPECT_EQ(out.invalidReason, c.reason)
            << int{c.desired} << " " << c.reinitDbm << " " << c.prompt;
        if (out.valid == 0) {
            EXPECT_FLOAT_EQ(out.rangeRateRmse, 1000.0f);
            EXPECT_EQ(out.adjustAcq, 0);
        }
    }
}

TEST(LxDspFltApproxLssTrk, an_unknown_desired_mode_estimates_nothing) {
    // Declared before the track so that it is in place when the update panics and is destroyed
    // after it.
    RecordingEngine engine;
    Track t;
    // Mode 3 can be reported by an update but is not accepted as a desired mode. The panic is
    // recorded, and the range must stay at the 1000 m given at reset.
    t.desired = 3;
    const LxDspLssOutput out = t.Step();
    EXPECT_EQ(engine.host.panics.size(), 1u);
    EXPECT_EQ(out.valid, 0);
    EXPECT_DOUBLE_EQ(t.filter.State().v[0], 1000.0);
    EXPECT_EQ(t.filter.LastMode(), 1);
    EXPECT_TRUE(engine.host.Logged("NullOut"));
}

}  // namespace
