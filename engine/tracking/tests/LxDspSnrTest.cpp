/*
 * Checks the arithmetic between the chip's raw sums and the signal levels the engine works with.
 * Noise power is looked up by front end, satellite system and coherent length, may be reduced for
 * blanking, and then feeds the thresholds and the mode-3 SNR. The mode-1 SNR needs no table: it
 * comes from the magnitude and power sums of an SNR packet, whose special values mark sums that
 * cannot be used. Most expected numbers are worked out by hand from small inputs, so a changed
 * table or formula shows up directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/tracking/LxDspBase.h"
#include "engine/tracking/tests/DspTestSupport.h"

namespace {

using DspSnr = DspTest;

TEST_F(DspSnr, signal_strength_comes_from_the_table_with_clamped_classes) {
    TestTask task(&adapter);
    struct Case {
        uint32_t coherentMs;
        uint32_t count;
        uint32_t snr;
        float dbm;
    };
    // Each result is the negated table value less 1 dB: an entry of 145 gives -146 dBm. Total time
    // is coherent length times count, interpolated between the table's times. For 1 ms x 300 the
    // fraction is (300 - 100) / 400 = 0.5, so 146.5 gives -147.5; for 0 ms it is (0 - 100) / 400 =
    // -0.25.
    const Case cases[] = {
        // 20 ms x 3000 = 60000 ms (top class), 40 dB (top class).
        {20, 3000, 100, -149.0f},
        // Past every top class: the corners repeat the top value.
        {80, 30000, 250, -149.0f},
        // Below every class: coherent class 0; SNR under 3 counts as 7 dB;
        // 100 ms total time exactly.
        {1, 100, 2, -146.0f},
        // Coherent 0 ms takes class 0; total time 0 extrapolates below
        // 100 ms: ft = -0.25 between 145 and 148.
        {0, 5, 1, -1.0f - (1.25f * 145.0f - 0.25f * 148.0f)},
        // Halfway between 100 and 500 ms at 7 dB, 1 ms: (145 + 148) / 2.
        {1, 300, 1, -147.5f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(task.GetSignalStrength(c.coherentMs, c.count, c.snr), c.dbm, 1e-4)
            << c.coherentMs << " " << c.count << " " << c.snr;
    }
}

TEST_F(DspSnr, noise_classes_and_tables_by_front_end) {
    TestTask task(&adapter);
    struct ClassCase {
        uint32_t ms;
        uint32_t cls;
    };
    // Several pairs lie on class edges: 20 ms is still class 5 and 21 already 6, 40 is still 6 and
    // 41 already 7. Class 7 has no upper limit.
    const ClassCase classes[] = {{0, 0},  {1, 0},  {2, 1},  {4, 2},  {5, 3},  {6, 4},
                                 {10, 4}, {20, 5}, {21, 6}, {40, 6}, {41, 7}, {5000, 7}};
    for (const ClassCase& c : classes) {
        EXPECT_EQ(task.GetNoiseClass(c.ms), c.cls) << c.ms;
    }
    struct TableCase {
        int32_t rfType;
        uint8_t svId;
        uint8_t alt;
        uint32_t ms;
        uint32_t element;
        float noise;
    };
    // The front end type picks the table, and for some types the satellite system does too. The
    // time is turned into a class first, so 5 ms reads class 3. Types 1 and 4 use a table with
    // classes of its own: 300 ms is class 3 there, not 7, and its noise is 0.
    const TableCase tables[] = {
        {0, 5, 0, 1, 1, 295233.875f},        // reference table, class 0
        {0, 5, 1, 5, 0, 316206.8125f},       // the alternative: table NA, class 3
        {12, 5, 0, 5, 1, 77438.40625f},      // NA
        {13, 5, 0, 1, 0, 222635.40625f},     // NB
        {17, 5, 0, 5, 0, 275874.3125f},      // ND
        {5, 60, 0, 1, 0, 190369.40625f},     // NF, GLONASS
        {6, 5, 0, 5, 1, 75825.09375f},       // NF, GPS
        {19, 60, 0, 5, 0, 240381.6875f},     // NG, GLONASS
        {20, 5, 0, 5, 0, 330726.5f},         // NG, GPS
        {16, 5, 0, 20, 1, 22586.19921875f},  // shared class 5
        {1, 5, 0, 4, 0, 316206.8125f},       // NH class 2
        {4, 5, 0, 300, 1, 0.0f},             // NH class 3
    };
    for (const TableCase& c : tables) {
        cfg.rfType = c.rfType;
        cfg.altNoiseTable = c.alt;
        adapter.svId = c.svId;
        TestTask t(&adapter);
        // An exact comparison is right here, because the value comes out of the table without any
        // arithmetic.
        EXPECT_EQ(t.GetNoisePower(c.ms, c.element), c.noise) << c.rfType << "/" << c.ms;
    }
}

TEST_F(DspSnr, thresholds_scale_with_the_front_end_noise) {
    cfg.rfType = 0;
    TestTask reference(&adapter);
    EXPECT_FLOAT_EQ(reference.GetThreshold(0), 101612.59375f);
    EXPECT_FLOAT_EQ(reference.GetThreshold(2), 6350.787109375f);
    cfg.rfType = 13;
    TestTask other(&adapter);
    // Type 0 is the reference and keeps its thresholds unscaled. Others are scaled by the square
    // root of the ratio of noise powers, as for amplitudes; for type 13 that is about 0.868.
    const float factor = std::sqrt(222635.40625f) / std::sqrt(295233.875f);
    EXPECT_NEAR(other.GetThreshold(1), 279434.65625f * factor, 0.05f);
    // Index 4 has no threshold and gives 0.
    EXPECT_EQ(other.GetThreshold(4), 0.0f);
}

TEST_F(DspSnr, blanking_compensation_limits_the_ratio) {
    TestTask task(&adapter);
    struct Case {
        double ratio;
        float result;
    };
    // Noise is scaled by 1 less the blanking ratio, so 0.25 leaves 750 of 1000. Above 0.99 the
    // ratio is limited: 0.995 would leave 5 but still gives about 10. The noise thus cannot shrink
    // to 0, which matters where it is a divisor.
    const Case cases[] = {{0.0, 1000.0f}, {0.25, 750.0f}, {0.99, 10.0f}, {0.995, 9.99999f}};
    for (const Case& c : cases) {
        cfg.SetBlankingRatio(c.ratio);
        EXPECT_NEAR(task.CompensateNoisePwrForBlanking(1000.0f), c.result, 1e-3) << c.ratio;
    }
    EXPECT_TRUE(engine.host.Logged("fBlankingRatio = 0.990000 fNoisePowerScale = 0.010000"));
    cfg.SetBlankingRatio(0.5);
    cfg.rfType = 0;
    // 2 x 10 samples of table NR class 0 noise, halved by blanking.
    EXPECT_NEAR(task.GetM3Snr(295233.875f * 20.0f, 1, 10, 2, 0, true), 2.0f, 1e-5);
    // Without compensation the noise equals the signal, and the SNR is 1.
    EXPECT_NEAR(task.GetM3Snr(295233.875f * 20.0f, 1, 10, 2, 0, false), 1.0f, 1e-5);
    // The count of 3 enters as its square, and the blanking ratio of 0.5 still set above has no
    // effect here. The tolerance allows for float steps of 0.5 at this size.
    EXPECT_NEAR(task.GetScaledNoisePower(2.0f, 1, 3, 0), 2.0f * 295233.875f * 9.0f, 1.0f);
    // 20 is ten times the noise of 2, so -130 dBm stands 10 dB above the noise.
    EXPECT_NEAR(task.DbmToPower(-130.0f, 2.0f), 20.0f, 1e-4);
}

TEST_F(DspSnr, an_snr_packet_with_invalid_sums_marks_the_snr_byte) {
    TestTask task(&adapter);
    struct Case {
        uint32_t word0;
        uint32_t powerSum;
        uint8_t snr;
    };
    // Word 0 holds three values: 0x17 in the low byte is the SNR, 0x0A above it is the returned
    // status, and 0x1234 in the upper half is the AGC. A power sum of all ones means invalid sums;
    // the SNR is then forced to 1, but status and AGC are still taken.
    const Case cases[] = {{0x12340A17, 5000, 0x17}, {0x12340A17, 0xFFFFFFFF, 1}};
    for (const Case& c : cases) {
        std::vector<uint32_t> words = {c.word0, 777, c.powerSum};
        task.pendingWork_ = 1u << 10;
        EXPECT_EQ(task.ProcessSNR(Packet(words)), 0x0Au);
        EXPECT_EQ(task.snr_, c.snr);
        EXPECT_EQ(task.agc_, 0x1234);
        EXPECT_EQ(task.magnitudeSum_, 777u);
        EXPECT_EQ(task.pendingWork_, 0u);
    }
    EXPECT_TRUE(engine.host.Logged("INFO(sv5,ch=3): SNPSS\n"));
    EXPECT_TRUE(engine.host.Logged("Stat=INVALID\n"));
}

TEST_F(DspSnr, mode1_normal_snr_from_sums_without_the_peak_taps) {
    TestTask task(&adapter);
    struct Case {
        uint32_t magSum;
        uint32_t pwrSum;
        uint32_t peak;
        bool invalid;
        uint16_t snr;
    };
    // K = 2108 (the peak register is above 66). Mean 100, mean square 10100:
    // sigma 10, and a peak of 400 stands (400 - 200) / 10 = 20 sigma out.
    const Case cases[] = {
        {100 * 2108, 10100 * 2108, 400, false, 20},
        // Variance 0: the sums carry no noise.
        {100 * 2108, 10000 * 2108, 400, true, 0},
        {100 * 2108, 0xFFFFFFFF, 400, false, 255},
        // A peak below twice the mean gives 0.
        {100 * 2108, 10100 * 2108, 150, false, 0},
    };
    for (const Case& c : cases) {
        task.magnitudeSum_ = c.magSum;
        task.powerSum_ = c.pwrSum;
        task.peakMagnitude_ = c.peak;
        task.secondPeakMagnitude_ = 0;
        // With both excluded sums at 0 nothing is taken off the totals, so the mean is exactly the
        // sum divided by K.
        task.excludedSum_ = 0;
        task.excludedSquares_ = 0;
        task.m_usMaxPos = 100;
        task.m_usNcStat = 1;
        task.agc_ = 60000;
        bool invalid = false;
        uint32_t mag = 0, pwr = 0;
        uint16_t second = 99;
        EXPECT_EQ(task.CalculateMode1SnrNorm(&invalid, &mag, &pwr, &second), c.snr) << c.peak;
        EXPECT_EQ(invalid, c.invalid);
    }
}

TEST_F(DspSnr, mode1_zoom_snr_and_its_invalid_sums) {
    TestTask task(&adapter);
    bool invalid = false;
    uint32_t mag = 0, pwr = 0;
    uint16_t second = 0;
    float raw = 0.0f;
    task.magnitudeSum_ = 0;
    task.powerSum_ = 0;
    // Sums that are both zero count as invalid: the flag is set, the SNR is 0 and the reason is
    // logged.
    EXPECT_EQ(task.CalculateMode1SnrZoom(&invalid, &mag, &pwr, &second, &raw), 0);
    EXPECT_TRUE(invalid);
    EXPECT_TRUE(engine.host.Logged("zero mag & pwr sums"));
    // K = 542: mean 100, sigma 10; the peak offset is 1.25 x the mean.
    invalid = false;
    task.magnitudeSum_ = 100 * 542;
    task.powerSum_ = 10100 * 542;
    // Zoom subtracts 1.25 times the mean where normal mode subtracts twice the mean: (325 - 125) /
    // 10 = 20.
    task.peakMagnitude_ = 325;
    task.algorithm_ = 9;
    EXPECT_EQ(task.CalculateMode1SnrZoom(&invalid, &mag, &pwr, &second, &raw), 20);
    EXPECT_FALSE(invalid);
    EXPECT_NEAR(raw, 20.0f, 0.05f);
    task.powerSum_ = 0xFFFFFFFF;
    // A power sum of all ones gives the top value, 255, for the second peak's SNR as well as for
    // the first.
    EXPECT_EQ(task.CalculateMode1SnrZoom(&invalid, &mag, &pwr, &second, &raw), 255);
    EXPECT_EQ(second, 255);
}

TEST_F(DspSnr, interpolation_of_tables) {
    TestTask task(&adapter);
    const float xs[] = {0.0f, 10.0f, 20.0f};
    const float ys[] = {0.0f, 100.0f, 300.0f};
    EXPECT_FLOAT_EQ(task.InterpolateTable(5.0f, xs, ys, 3, false), 50.0f);
    EXPECT_FLOAT_EQ(task.InterpolateTable(15.0f, xs, ys, 3, false), 200.0f);
    // Outside the table the nearest segment is extended: slope 10 from the first one gives -100 at
    // -10, and slope 20 from the last gives 300 + 200 = 500 at 30.
    EXPECT_FLOAT_EQ(task.InterpolateTable(-10.0f, xs, ys, 3, false), -100.0f);
    EXPECT_FLOAT_EQ(task.InterpolateTable(30.0f, xs, ys, 3, false), 500.0f);
    // With the last argument true the fraction is no longer linear. 2.5 lies a quarter into the
    // segment, and 50 fits the square root of 0.25 times 100, where linear interpolation would
    // give 25.
    EXPECT_FLOAT_EQ(task.InterpolateTable(2.5f, xs, ys, 3, true), 50.0f);
    EXPECT_TRUE(engine.host.panics.empty());
    // One point makes no segment, so the call asserts and returns 0. The panic check before it
    // shows that the calls above, even those outside the table, raised none.
    EXPECT_FLOAT_EQ(task.InterpolateTable(2.5f, xs, ys, 1, false), 0.0f);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST_F(DspSnr, estimated_snr_grows_with_the_magnitude) {
    TestTask task(&adapter);
    float weak = task.EstimateSnrFromMagnitude(1000.0f, 1, 10, 10, true);
    float strong = task.EstimateSnrFromMagnitude(1.0e6f, 1, 10, 10, true);
    // The order of the two estimates is checked and not their values, so the estimate may be tuned
    // without breaking this.
    EXPECT_GT(strong, weak);
    EXPECT_GT(weak, 0.0f);
    // A fourth argument of 0 leaves nothing to estimate from and gives exactly 0.
    EXPECT_EQ(task.EstimateSnrFromMagnitude(1000.0f, 1, 10, 0, true), 0.0f);
}

}  // namespace
