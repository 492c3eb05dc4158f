/*
 * Drives the tone measurement task through its life: StartTask derives the shape from the
 * requested length, delivered packets turn into strength reports, and a result or a timeout leaves
 * it in kWaitHereToBeKilled. The helpers that deliver packets and signals and count posted
 * messages come from the TaskTest fixture. Some tests call the strength steps directly and set
 * members of the task to reach one branch, which they do after StartTask. Measurements collect in
 * task.cwMeas, which outlives each LxDspCW object.
 */
#include <cmath>

#include "engine/tracking/LxDspCW.h"
#include "engine/tracking/tests/TaskTestSupport.h"

namespace {

class CwTask : public TaskTest {
  protected:
    // A length of 999 ms is just under one second, so tests that don't change it run the
    // sub-second path with its strength adjustment.
    CwTask() {
        task.cwParams.lengthMs = 999;
        task.cwParams.timeS = 100.0;
        task.cwParams.notGlonass = 1;
    }
};

TEST(LxDspCW, measurement_length_sets_count_coherent_length_and_remainder) {
    struct Case {
        uint32_t lengthMs;
        bool notGlonass;
        uint8_t count;
        uint8_t coherent;
        uint16_t remainder;
        float scale;
    };
    // From one second up, the count is the number of whole seconds and the remainder is what is
    // left, with 400 in place of zero: 2500 gives 2 and 500, 2000 gives 2 and 400. Shorter
    // lengths, zero included, use one short coherent interval. The scale is the count times the
    // coherent length over the full length, 93 or 73 for GLONASS.
    const Case cases[] = {
        {999, true, 1, 23, 400, 23.0f / 93.0f}, {999, false, 1, 18, 400, 18.0f / 73.0f},
        {2000, true, 2, 93, 400, 2.0f},         {2500, true, 2, 93, 500, 2.0f},
        {2500, false, 2, 73, 500, 2.0f},        {1000, true, 1, 93, 400, 1.0f},
        {0, true, 1, 23, 400, 23.0f / 93.0f},
    };
    for (const Case& c : cases) {
        const LxDspCW::Shape s = LxDspCW::ShapeFor(c.lengthMs, c.notGlonass);
        EXPECT_EQ(s.count, c.count) << c.lengthMs;
        EXPECT_EQ(s.coherentLength, c.coherent) << c.lengthMs;
        EXPECT_EQ(s.remainderMs, c.remainder) << c.lengthMs;
        EXPECT_FLOAT_EQ(s.scale, c.scale) << c.lengthMs;
    }
}

TEST_F(CwTask, sub_second_strength_is_adjusted_through_the_table) {
    // The first, second and fourth rows lie outside the table, whose ends hold the result between
    // -126 and -105 dBm; the other two fall inside it and get a tolerance for the interpolation.
    const struct {
        float raw;
        float adjusted;
        float tolerance;
    } cases[] = {{-160.0f, -126.0f, 0.0f},
                 {-100.0f, -105.0f, 0.0f},
                 {-129.85f, -117.5f, 0.01f},
                 {-143.2f, -126.0f, 0.0f},
                 {-130.6f, -118.0f, 0.01f}};
    LxDspCW cw(&task, LxSet32());
    cw.StartTask();
    for (const auto& c : cases) {
        EXPECT_NEAR(cw.CwSigStrAdj(c.raw), c.adjusted, c.tolerance + 1e-4f) << c.raw;
    }
}

TEST_F(CwTask, longer_measurements_keep_the_raw_strength) {
    task.cwParams.lengthMs = 2000;
    LxDspCW cw(&task, LxSet32());
    cw.StartTask();
    EXPECT_FLOAT_EQ(cw.CwSigStrAdj(-160.0f), -160.0f);
    EXPECT_EQ(cw.adjustLatch_, 0);
}

TEST_F(CwTask, strength_near_saturation_is_valid_then_reported_as_saturated) {
    LxDspCW cw(&task, LxSet32());
    cw.StartTask();
    cw.firstResult_ = 0;  // keep the raw strength visible
    // Saturation starts at exactly -119 dBm and replaces the strength by 2000. A weak tone keeps
    // its reading but is not valid.
    const struct {
        float s;
        bool weak;
        float reported;
        bool valid;
    } cases[] = {{-119.05f, false, -119.05f, true},
                 {-119.0f, false, 2000.0f, false},
                 {-144.0f, true, -144.0f, false},
                 {-130.0f, false, -130.0f, true}};
    for (const auto& c : cases) {
        LxMeDspMeas meas;
        meas.SetFlag(1, true);
        cw.ApplyStrength(c.s, c.weak, &meas);
        EXPECT_FLOAT_EQ(meas.signalStrengthDbm, c.reported) << c.s;
        // A reading of 2000 counts as not valid here whatever flag 6 says.
        EXPECT_EQ(meas.Has(6) && !(meas.signalStrengthDbm == 2000.0f), c.valid) << c.s;
    }
}

TEST_F(CwTask, weak_limit_in_normal_mode_and_fixed_levels_for_an_empty_power_sum) {
    LxDspCW cw(&task, LxSet32());
    cw.StartTask();
    bool weak = false;
    // 10 log10(4 m) - 140 at m = 10^0.6 / 4 is -134 dBm.
    EXPECT_NEAR(cw.StrengthOf(std::pow(10.0f, 0.6f) / 4.0f, &weak), -134.0f, 1e-3f);
    EXPECT_FALSE(weak);
    cw.StrengthOf(std::pow(10.0f, -0.42f) / 4.0f, &weak);
    EXPECT_TRUE(weak) << "-144.2 dBm";
    // In this mode an empty sum selects a level by cwScale_ alone. The 1.0f passed below would
    // otherwise read about -134 dBm, which no row expects. The flag is still true from the call
    // above, so the first row also shows that StrengthOf clears it.
    cw.powerSumMode_ = 1;
    cw.powerSum_ = 0;
    const struct {
        float scale;
        float s;
        bool weak;
    } cases[] = {{0.2f, -135.0f, false},
                 {1.0f, -141.0f, false},
                 {5.0f, -148.0f, true},
                 {10.0f, -151.0f, true}};
    for (const auto& c : cases) {
        cw.cwScale_ = c.scale;
        EXPECT_FLOAT_EQ(cw.StrengthOf(1.0f, &weak), c.s) << c.scale;
        EXPECT_EQ(weak, c.weak) << c.scale;
    }
}

TEST_F(CwTask, all_results_end_the_measurement_with_one_report_and_energy_found) {
    LxDspCW cw(&task, LxSet32());
    cw.StartTask();
    EXPECT_EQ(FramesLike(LxMeCmdTrigger(100.0, 1, false, 0, &chipIf), task.channel).size(), 1u);
    // The register dump alone must not end the measurement; the frequency result that follows
    // does.
    Deliver(cw, 0x890D);
    EXPECT_TRUE(cw.GetState() == LxDspCW::kRunning);
    Deliver(cw, 0x2105);
    ASSERT_EQ(task.cwMeas.size(), 1u);
    EXPECT_TRUE(cw.GetState() == LxDspCW::kWaitHereToBeKilled);
    EXPECT_EQ(CountPosts(AM2SO_PWROK), 1u);
    EXPECT_EQ(CountPosts(DSP2AM_EGYFOUND), 1u);
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 0u);
}

// The tone's strength is that of the frequency packet's magnitude: its M3
// SNR m gives 10 log10(4 m) - 140 dBm, so four times the magnitude reads
// 6 dB stronger, and a tone at -130 dBm is valid.
TEST_F(CwTask, strength_follows_the_frequency_packets_magnitude) {
    task.cwParams.lengthMs = 2000;  // no sub-second adjustment
    uint32_t word = 0;
    float perUnit = 0.0f;
    for (uint32_t times : {1u, 4u}) {
        LxDspCW cw(&task, LxSet32());
        cw.StartTask();
        // This needs StartTask first, because count_ and remainderMs_ are set there. The SNR of a
        // unit magnitude then tells which word gives m = 2.5.
        perUnit = cw.GetM3Snr(1.0f, cw.count_, cw.remainderMs_, 1, 1, true);
        ASSERT_GT(perUnit, 0.0f);
        word = static_cast<uint32_t>(2.5f / perUnit);  // 4 m = 10
        // The third word is about an eighth larger than the second. Taking it for the magnitude
        // would read about 0.5 dB too strong, far outside the tolerance.
        Deliver(cw, 0x2105, {0, times * word, times * (word + word / 8) + 1, 0, 0, 0});
    }
    ASSERT_EQ(task.cwMeas.size(), 2u);
    // The expected value is computed from the truncated word and not from -130, so the tight
    // tolerance holds despite the rounding.
    const float expected = 10.0f * std::log10(4.0f * perUnit * static_cast<float>(word)) - 140.0f;
    EXPECT_NEAR(task.cwMeas[0].signalStrengthDbm, expected, 1e-3f);
    EXPECT_NEAR(task.cwMeas[0].signalStrengthDbm, -130.0f, 0.01f);
    EXPECT_TRUE(task.cwMeas[0].Has(6));
    EXPECT_NEAR(task.cwMeas[1].signalStrengthDbm - task.cwMeas[0].signalStrengthDbm,
                10.0f * std::log10(4.0f), 1e-3f);
}

TEST_F(CwTask, a_register_dump_after_the_frequency_result_waits_for_the_next_one) {
    LxDspCW cw(&task, LxSet32());
    cw.StartTask();
    Deliver(cw, 0x2105);
    Deliver(cw, 0x890D);
    EXPECT_TRUE(cw.GetState() == LxDspCW::kRunning);
    EXPECT_EQ(CountPosts(DSP2AM_EGYFOUND), 0u);
    // Each frequency result adds its own measurement, so two are reported although only the second
    // one ends the task.
    Deliver(cw, 0x2105);
    EXPECT_TRUE(cw.GetState() == LxDspCW::kWaitHereToBeKilled);
    EXPECT_EQ(task.cwMeas.size(), 2u);
}

TEST_F(CwTask, a_timeout_ends_without_energy) {
    LxDspCW cw(&task, LxSet32());
    cw.StartTask();
    Signal(cw, DSP2DSP_CHAN_TIMEOUT);
    EXPECT_TRUE(cw.GetState() == LxDspCW::kWaitHereToBeKilled);
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_EQ(CountPosts(DSP2AM_EGYFOUND), 0u);
    EXPECT_TRUE(task.cwMeas.empty());
}

}  // namespace
