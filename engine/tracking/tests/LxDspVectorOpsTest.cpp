#include <gtest/gtest.h>

#include <vector>

#include "engine/tracking/LxDspBase.h"
#include "engine/tracking/tests/DspTestSupport.h"

namespace {

using DspVectors = DspTest;

// Packet words of 12-bit taps, two per word, low half first.
std::vector<uint32_t> TapWords(const std::vector<uint32_t>& taps) {
    std::vector<uint32_t> words((taps.size() + 1) / 2, 0);
    for (size_t i = 0; i < taps.size(); ++i) {
        words[i / 2] |= taps[i] << (16 * (i % 2));
    }
    return words;
}

TEST_F(DspVectors, a_normal_vector_too_wide_for_a_peak_marks_the_snr) {
    struct Case {
        std::vector<uint32_t> taps;
        uint8_t snrBefore;
        uint8_t snrAfter;
    };
    const Case cases[] = {
        {{10, 50, 300, 500, 300, 50}, 9, 9},
        // Three taps from the peak, above 0.8 of it.
        {{450, 50, 300, 500, 300, 50}, 9, 1},
        // Two taps from the peak.
        {{10, 50, 300, 500, 300, 420}, 9, 1},
        // Both neighbours.
        {{10, 50, 450, 500, 420, 50}, 9, 1},
        // A weak SNR is left alone.
        {{450, 50, 300, 500, 300, 50}, 5, 5},
    };
    for (const Case& c : cases) {
        TestTask task(&adapter);
        task.snr_ = c.snrBefore;
        task.pendingWork_ = 1u << 1;
        std::vector<uint32_t> words = TapWords(c.taps);
        task.Egy0MiniCvNormal(Packet(words));
        EXPECT_EQ(task.snr_, c.snrAfter) << ::testing::PrintToString(c.taps);
        EXPECT_EQ(task.pendingWork_, 0u);
        EXPECT_EQ(task.zoomMode_, 0);
    }
}

TEST_F(DspVectors, a_normal_vector_gives_peak_and_excluded_sums) {
    TestTask task(&adapter);
    std::vector<uint32_t> words = TapWords({10, 100, 300, 100, 10, 5});
    task.Egy0MiniCvNormal(Packet(words));
    // Peak at tap 2, neighbours equal: window taps 1..4.
    EXPECT_EQ(task.peakMagnitude_, (100u + 300u + 100u + 10u + 1u) / 2u);
    EXPECT_EQ(task.excludedSum_, 10u + 100u + 300u + 100u);
    // With w = 2 the left edge's gentle first step counts as the flat top:
    // the left line runs through tap 0 alone with the right slope of 200,
    // and meets the right line at 690 / 400.
    EXPECT_EQ(task.fitStatus_, LXDSP_FIT_VALID);
    EXPECT_NEAR(task.fitIndex_, 1.725f, 1e-4);
    EXPECT_TRUE(engine.host.Logged("Egy0MiniCvNormal><CHN3><SvId05>"));
}

TEST_F(DspVectors, a_peak_at_the_end_of_the_vector_reads_no_tap_beyond_it) {
    struct Case {
        std::vector<uint32_t> taps;
        uint32_t peakMagnitude;
    };
    const Case cases[] = {
        {{500, 300, 100, 50, 20, 10}, (500 + 300 + 100 + 50 + 1) / 2},
        {{10, 20, 50, 100, 300, 500}, (50 + 100 + 300 + 500 + 1) / 2},
        {{500, 300}, (500 + 300 + 1) / 2},
    };
    for (const Case& c : cases) {
        TestTask task(&adapter);
        std::vector<uint32_t> words = TapWords(c.taps);
        task.Egy0MiniCvNormal(Packet(words));
        EXPECT_EQ(task.peakMagnitude_, c.peakMagnitude) << ::testing::PrintToString(c.taps);
        EXPECT_EQ(task.fitStatus_, LXDSP_FIT_EDGE);
    }
}

TEST_F(DspVectors, a_zoom_vector_gives_peak_model_error_and_multipath) {
    const uint32_t clean[14] = {0, 0, 0, 0, 0, 100, 200, 300, 200, 100, 0, 0, 0, 0};
    const uint32_t bent[14] = {0, 0, 0, 0, 0, 100, 280, 300, 120, 100, 0, 0, 0, 0};
    // Multipath is flagged once the first fix is reached (the adapter's
    // first-fix phase over), never during it.
    struct Case {
        const uint32_t* taps;
        bool firstFixPhase;
        uint8_t multipath;
    };
    const Case cases[] = {{clean, false, 0}, {bent, false, 1}, {bent, true, 0}};
    for (const Case& c : cases) {
        adapter.firstFix = c.firstFixPhase;
        TestTask task(&adapter);
        EXPECT_EQ(task.Egy0MiniCvZoom(c.taps, 0), 7u);
        EXPECT_EQ(task.zoomMode_, 1);
        EXPECT_EQ(task.multipath_, c.multipath);
        if (c.taps == clean) {
            EXPECT_EQ(task.peakMagnitude_, (800u * 5u + 8u) / 16u);
            EXPECT_NEAR(task.fitIndex_, 7.0f, 1e-4);
            EXPECT_LT(task.modelError_, 0.01f);
            // Excluded: the 8 taps j-4..j+3 around the window 6..9.
            EXPECT_EQ(task.excludedSum_, 0u + 100u + 200u + 300u + 200u + 100u);
        } else {
            EXPECT_GE(task.modelError_, 0.2f);
        }
    }
}

TEST_F(DspVectors, a_zoom_peak_packet_with_few_taps_fills_the_rest_with_zeros) {
    TestTask task(&adapter);
    std::vector<uint32_t> words = TapWords({0, 100, 200, 300, 200, 100});
    task.ProcessZoomPeak(Packet(words));
    EXPECT_EQ(task.zoomMode_, 1);
    EXPECT_EQ(task.peakMagnitude_, (800u * 5u + 8u) / 16u);
    EXPECT_NEAR(task.fitIndex_, 3.0f, 1e-4);
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST_F(DspVectors, a_zoom_peak_packet_finds_an_earlier_second_peak) {
    struct Case {
        uint32_t secondAt;  // tap of the weaker, earlier peak in the 30
        uint32_t status;
        uint32_t magnitude;
    };
    // The main peak sits at tap 18, tap 10 of the central 14 (from tap 8):
    // a second peak 10 taps earlier is taken; 15 taps earlier is too far.
    const Case cases[] = {{8, LXDSP_FIT_VALID, (400 * 5 + 8) / 16}, {3, 0, 0}};
    for (const Case& c : cases) {
        std::vector<uint32_t> taps(30, 0);
        const uint32_t second[] = {50, 100, 150, 100, 50};
        for (uint32_t i = 0; i < 5; ++i) {
            taps[c.secondAt - 2 + i] = second[i];
        }
        const uint32_t main[] = {100, 200, 300, 200, 100};
        for (uint32_t i = 0; i < 5; ++i) {
            taps[16 + i] = main[i];
        }
        TestTask task(&adapter);
        std::vector<uint32_t> words = TapWords(taps);
        task.ProcessZoomPeak(Packet(words));
        EXPECT_NEAR(task.fitIndex_, 10.0f, 1e-4);
        EXPECT_EQ(task.peakMagnitude_, (800u * 5u + 8u) / 16u);
        EXPECT_NEAR(task.secondIndex_, static_cast<float>(c.secondAt) - 8.0f, 1e-4);
        EXPECT_EQ(task.secondFitStatus_, c.status) << c.secondAt;
        EXPECT_EQ(task.secondPeakMagnitude_, c.magnitude) << c.secondAt;
    }
}

// The earlier peak of a correlation that peaks on a stronger echo lies
// before the central taps, at a negative index there: its magnitude is
// the window around it in the whole vector, not around the central taps'
// first one. Zoom: the main peak on central tap 6 (tap 14 of 30), the
// earlier one 10 taps before; normal: the main peak on tap 7 of 16 (central
// tap 2), the earlier one 5 taps before.
TEST_F(DspVectors, an_early_peak_before_the_central_taps_gives_its_own_magnitude) {
    struct Case {
        bool zoom;
        uint32_t count;
        uint32_t mainAt;
        uint32_t secondAt;
        float secondIndex;
        uint32_t magnitude;
    };
    const Case cases[] = {
        {true, 30, 14, 4, -4.0f, (400u * 5u + 8u) / 16u},
        {false, 16, 7, 2, -3.0f, (100u + 150u + 100u + 50u + 1u) / 2u},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> taps(c.count, 0);
        const uint32_t second[] = {50, 100, 150, 100, 50};
        const uint32_t main[] = {100, 200, 300, 200, 100};
        for (uint32_t i = 0; i < 5; ++i) {
            taps[c.secondAt - 2 + i] = second[i];
            taps[c.mainAt - 2 + i] = main[i];
        }
        TestTask task(&adapter);
        task.snr_ = 9;
        std::vector<uint32_t> words = TapWords(taps);
        if (c.zoom) {
            task.ProcessZoomPeak(Packet(words));
        } else {
            task.Egy0MiniCvNormal(Packet(words));
        }
        EXPECT_NEAR(task.secondIndex_, c.secondIndex, 1e-4) << c.zoom;
        EXPECT_EQ(task.secondFitStatus_, static_cast<uint32_t>(LXDSP_FIT_VALID)) << c.zoom;
        EXPECT_EQ(task.secondPeakMagnitude_, c.magnitude) << c.zoom;
    }
}

TEST_F(DspVectors, snr_and_vector_packet_fills_the_registers_and_reads_the_vector) {
    TestTask task(&adapter);
    std::vector<uint32_t> words = {0x00220C09, 1000, 2000, 0xABCD, (7u << 16) | 80u};
    for (uint32_t w : TapWords({10, 100, 300, 100, 10, 5})) {
        words.push_back(w);
    }
    task.pendingWork_ = (1u << 11) | (1u << 10) | (1u << 1) | (1u << 4);
    LxMeRspPacket packet = Packet(words);
    task.ProcessSnrAndVector(packet, false);
    EXPECT_EQ(task.snr_, 9);
    EXPECT_EQ(task.agc_, 0x22);
    EXPECT_EQ(task.m_ulCarrierInc, 0xABCDu);
    EXPECT_EQ(task.m_usMaxPos, 80);
    EXPECT_EQ(task.m_usNcStat, 7);
    EXPECT_EQ(task.m_usMaxVal, 300);
    EXPECT_EQ(task.carrierRegPresent_ + task.peakRegPresent_ + task.ncRegPresent_, 3);
    EXPECT_EQ(task.peakMagnitude_, (100u + 300u + 100u + 10u + 1u) / 2u);
    EXPECT_EQ(task.pendingWork_, 1u << 4);
}

TEST_F(DspVectors, bit_energy_triangle) {
    TestTask task(&adapter);
    static constexpr int32_t kTriangle[20] = {-5, -4, -3, -2, -1, 0, 1,  2,  3,  4,
                                              5,  4,  3,  2,  1,  0, -1, -2, -3, -4};
    uint32_t energies[20];
    for (uint32_t i = 0; i < 20; ++i) {
        energies[(10 + i) % 20] = static_cast<uint32_t>(50 + 5 * kTriangle[i]);
    }
    // An exact triangle leaves no residual and counts as no measurement.
    EXPECT_EQ(task.BitEnergyTriangle(energies, 20), 0.0f);
    energies[10] += 1;
    EXPECT_NEAR(task.BitEnergyTriangle(energies, 20), 5.0f, 0.1f);
    uint32_t flat[20];
    for (uint32_t& e : flat) {
        e = 7;
    }
    EXPECT_EQ(task.BitEnergyTriangle(flat, 20), 0.0f);
    EXPECT_EQ(task.BitEnergyTriangle(nullptr, 2), 0.0f);
    EXPECT_TRUE(engine.host.panics.empty());
    EXPECT_EQ(task.BitEnergyTriangle(flat, 7), 0.0f);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST_F(DspVectors, a_reacquisition_vector_gives_snr_and_code_offset) {
    TestTask task(&adapter);
    const std::vector<uint32_t> taps = {0, 0, 0, 0, 100, 200, 300, 200, 100, 0};
    const uint32_t samples = 1010;
    const uint32_t magSum = 900 + 1000 * 10;
    const uint32_t pwrSum = 190000 + 1000 * 104;
    std::vector<uint32_t> words = {600, magSum, pwrSum, (samples << 16) | (3u << 28)};
    for (uint32_t w : TapWords(taps)) {
        words.push_back(w);
    }
    float offset = 0.0f;
    // Peak estimate 800 / 3.2 = 250 over noise of mean 10 and sigma 2.
    EXPECT_NEAR(task.ProcessRm1CorrVec(Packet(words), &offset), (250.0f - 12.5f) / 2.0f, 1e-3);
    EXPECT_NEAR(offset, 600.0f - 505.0f + 1.0f, 1e-4);
    EXPECT_TRUE(engine.host.panics.empty());
    std::vector<uint32_t> tooLong = {600, magSum, pwrSum, samples << 16};
    tooLong.resize(4 + 10, 0);
    task.ProcessRm1CorrVec(Packet(tooLong), &offset);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST_F(DspVectors, m3_delay_values_are_fitted) {
    TestTask task(&adapter);
    std::vector<uint32_t> values = {0, 100, 200, 300, 200, 100, 0};
    task.pendingWork_ = 1u << 3;
    EXPECT_EQ(task.ProcessEgy0MiniCv(Packet(values)), LXDSP_FIT_VALID);
    EXPECT_EQ(task.m3ValueCount_, 7);
    EXPECT_NEAR(task.fitIndex_, 3.0f, 1e-4);
    EXPECT_EQ(task.pendingWork_, 0u);
}

}  // namespace
