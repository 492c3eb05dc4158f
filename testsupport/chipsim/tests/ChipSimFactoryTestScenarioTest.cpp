// The production line's tests of the receiver, run on the engine product
// against the simulated chip: a continuous C/N0 test of one satellite of
// the sky, strong or weak, and the CW test with a signal generator's tone that is absent or
// too strong for the measurement.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/frame/LxRequest.h"
#include "engine/requests/LxPeFactTestResult.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/chipsim/SignalLevels.h"
#include "testsupport/chipsim/tests/ChipSimEngineRig.h"

namespace {

using testsupport::SatView;
using testsupport::SignalLevels;

// Factory-test items and modes as the request codes them.
constexpr uint32_t kItemCw = 0;
constexpr uint32_t kItemCn0 = 1;
constexpr uint32_t kModeOnce = 0;
constexpr uint32_t kModeContinuous = 1;
// How long a test may run, and the averaging window of its levels.
constexpr int16_t kTestSeconds = 120;
constexpr uint16_t kAveragingSeconds = 5;
// The satellite the C/N0 test is asked for stands at least this high.
constexpr double kTestedElevationDeg = 30.0;
// The test's levels against the sky's C/N0, and its frequency against the
// sky's Doppler (the simulated receiver clock has no drift; the Doppler
// moves by well under a hertz between the measurement and the check).
constexpr double kCn0ToleranceDb = 1.0;
constexpr double kDopplerToleranceHz = 2.0;
// A signal generator's weak level for the C/N0 test: below what the
// one-millisecond search sees, found by the refinement and the 2-D bit sync.
constexpr double kWeakGeneratorDbHz = 24.0;
// A signal generator's strong level, and the least the one-shot test may
// report of it: the strength table's top (40 dB of SNR) at the bin
// search's dwell, -127.5 dBm (42.5 dB-Hz), less a decibel; an SNR byte held
// at 60 gave 39.3 dB-Hz.
constexpr double kStrongGeneratorDbHz = 48.0;
constexpr double kStrongFirstCn0MinDbHz = 42.5 - 1.0;
// Averaging windows to wait for: the first one starts with the search's
// measurement, before the track's.
constexpr int kWindows = 2;

// The CW sweep around the tone: from, to and step in Hz from the carrier,
// and the dwell on each step in ms.
constexpr double kToneOffsetHz = 1500.0;
constexpr uint32_t kSweepFromHz = 1000;
constexpr uint32_t kSweepToHz = 2000;
constexpr uint32_t kSweepStepHz = 250;
constexpr uint32_t kSweepDwellMs = 1000;
constexpr int16_t kCwSeconds = 60;

std::vector<LxPeFactTestResult> g_results;
void OnResult(LxRequest*, const LxPeFactTestResult* result) {
    if (result != nullptr) {
        g_results.push_back(*result);
    }
}

class ChipSimFactoryTest : public chipsim_rig::Rig {
  protected:
    void SetUp() override {
        g_results.clear();
        chipsim_rig::Rig::SetUp();
    }
    // Starts a factory test of one item on a satellite (LxRequest::kNoSv:
    // none) and runs, a second at a time, until done holds for the results
    // so far or the test's time is over.
    template <typename Done>
    void RunTest(int32_t prn, uint32_t item, uint32_t mode, int16_t seconds, Done done,
                 const LxFreqScanParams* sweep = nullptr) {
        LxRequest* request = LxRequest::MakeFactTestReq(prn, LxRequest::kNoSv, item, mode, seconds,
                                                        kAveragingSeconds, nullptr, nullptr, 0);
        ASSERT_NE(request, nullptr);
        if (sweep != nullptr) {
            request->SetFreqScanParams(*sweep);
        }
        request->SetOnFactTest(&OnResult);
        ASSERT_EQ(engine_->StartRequest(request), 1u);
        for (int s = 0; s < seconds && !done(); ++s) {
            Run(1000);
        }
    }
    static const LxPeFactTestResult* FinalCw() {
        for (const LxPeFactTestResult& r : g_results) {
            if (r.resultKind == LxPeFactTestResult::kKindCw) {
                return &r;
            }
        }
        return nullptr;
    }
};

// The production line's continuous C/N0 test of one satellite, at the
// level the sky gives it or at a signal generator's weak level: the engine
// finds it (the weak one through the test mode's refinement and the 2-D bit
// sync), tracks it, and each epoch's result carries its C/N0 and its
// frequency offset; once an averaging window of tracked epochs is over,
// the average is the satellite's C/N0 as well.
struct Cn0Case {
    const char* name;
    double cn0DbHz;  // 0: the sky's level at the satellite's elevation
};

class ChipSimCn0Test : public ChipSimFactoryTest, public ::testing::WithParamInterface<Cn0Case> {};

TEST_P(ChipSimCn0Test, a_continuous_cn0_test_reports_the_satellites_cn0_and_doppler) {
    const std::vector<SatView> visible = sky_->Visible(chip_->GpsTime(), kTestedElevationDeg);
    ASSERT_FALSE(visible.empty());
    const uint8_t prn = visible.front().prn;
    if (GetParam().cn0DbHz > 0.0) {
        SignalLevels generator;
        generator.fixed.push_back({prn, GetParam().cn0DbHz});
        sky_->SetSignalLevels(generator, chip_->GpsTime());
    }
    std::vector<size_t> windows;
    RunTest(prn, kItemCn0, kModeContinuous, kTestSeconds, [&] {
        windows.clear();
        for (size_t i = 0; i < g_results.size(); ++i) {
            if (g_results[i].averageReady != 0) {
                windows.push_back(i);
            }
        }
        return windows.size() >= static_cast<size_t>(kWindows);
    });
    const testsupport::ChipSimStats& st = chip_->Stats();
    std::printf("C/N0 test of SV %u: %zu results, %zu windows after %.1f s; refinement cycles %u, "
                "2-D bit sync blocks %u\n",
                prn, g_results.size(), windows.size(), chip_->NowMs() / 1000.0, st.ccrnCycles,
                st.bitSync2dBlocks);
    ASSERT_GE(windows.size(), static_cast<size_t>(kWindows)) << "no averaged C/N0 came";
    const LxPeFactTestResult& r = g_results[windows[kWindows - 1]];
    SatView sky;
    ASSERT_TRUE(sky_->View(prn, chip_->GpsTime(), &sky));
    const double dopplerHz = -r.frequencyOffset * testsupport::SatModel::kL1Hz;
    std::printf("SV %u: current %.2f dB-Hz, average %.2f dB-Hz, simulated %.2f dB-Hz; Doppler "
                "%.2f Hz (sky %.2f Hz)\n",
                prn, r.currentCn0, r.averageCn0, sky.cn0DbHz, dopplerHz, sky.dopplerHz);
    EXPECT_EQ(r.svId, prn);
    EXPECT_EQ(r.signalPresent, 1);
    EXPECT_EQ(r.tracked, 1);
    EXPECT_NEAR(r.currentCn0, sky.cn0DbHz, kCn0ToleranceDb);
    EXPECT_NEAR(r.averageCn0, sky.cn0DbHz, kCn0ToleranceDb);
    ASSERT_EQ(r.frequencyValid, 1);
    EXPECT_NEAR(dopplerHz, sky.dopplerHz, kDopplerToleranceHz);
}

INSTANTIATE_TEST_SUITE_P(Levels, ChipSimCn0Test,
                         ::testing::Values(Cn0Case{"sky", 0.0},
                                           Cn0Case{"weak_generator", kWeakGeneratorDbHz}),
                         [](const ::testing::TestParamInfo<Cn0Case>& info) {
                             return std::string(info.param.name);
                         });

// A one-shot C/N0 test of a strong satellite ends on the engine's first
// measurement of it, the bin search's mode-1 stage. The chip's SNR byte of
// a signal that strong fills its eight bits, and the engine's strength
// table gives its top for the stage's dwell (the table ends at 40 dB of
// SNR): the one result is at least that top, never the 35.6 dB of an SNR
// byte that stopped at 60.
TEST_F(ChipSimFactoryTest, a_one_shot_cn0_test_of_a_strong_satellite_reports_the_tables_top) {
    const std::vector<SatView> visible = sky_->Visible(chip_->GpsTime(), kTestedElevationDeg);
    ASSERT_FALSE(visible.empty());
    const uint8_t prn = visible.front().prn;
    SignalLevels generator;
    generator.fixed.push_back({prn, kStrongGeneratorDbHz});
    sky_->SetSignalLevels(generator, chip_->GpsTime());
    RunTest(prn, kItemCn0, kModeOnce, kTestSeconds, [&] {
        for (const LxPeFactTestResult& r : g_results) {
            if (r.resultKind != LxPeFactTestResult::kKindCw && r.svId == prn) {
                return true;
            }
        }
        return false;
    });
    const LxPeFactTestResult* first = nullptr;
    for (const LxPeFactTestResult& r : g_results) {
        if (r.resultKind != LxPeFactTestResult::kKindCw && r.svId == prn) {
            first = &r;
            break;
        }
    }
    ASSERT_NE(first, nullptr) << "no C/N0 result came";
    std::printf("one-shot C/N0 test of SV %u at %.1f dB-Hz: %.2f dB-Hz after %.1f s\n", prn,
                kStrongGeneratorDbHz, first->currentCn0, chip_->NowMs() / 1000.0);
    EXPECT_GE(first->currentCn0, kStrongFirstCn0MinDbHz);
    EXPECT_LE(first->currentCn0, kStrongGeneratorDbHz + kCn0ToleranceDb);
}

// A CW test whose tone is absent, or so strong that every measurement
// saturates: the first is reported as no tone, the second as a tone at the
// saturation marker's -118 dBm; neither carries a frequency.
struct CwCase {
    const char* name;
    double toneDbm;  // -200: no tone
    int16_t present;
    double reportedDbm;
};

class ChipSimCwTest : public ChipSimFactoryTest, public ::testing::WithParamInterface<CwCase> {};

TEST_P(ChipSimCwTest, a_tone_absent_or_saturating_reports_its_marker) {
    const CwCase& c = GetParam();
    chip_->SetCwTone(c.toneDbm, kToneOffsetHz);
    LxFreqScanParams sweep{};
    sweep.first = kSweepFromHz;
    sweep.values[0] = kSweepToHz;
    sweep.values[1] = kSweepStepHz;
    sweep.values[2] = kSweepDwellMs;
    RunTest(1, kItemCw, kModeOnce, kCwSeconds, [] { return FinalCw() != nullptr; }, &sweep);
    const LxPeFactTestResult* cw = FinalCw();
    ASSERT_NE(cw, nullptr) << "no CW result reached the request";
    std::printf("CW (%s): present %d, %.1f dBm at %+.1f Hz\n", c.name, cw->cwPresent,
                cw->cwPowerDbm, cw->cwFrequency * testsupport::SatModel::kL1Hz);
    EXPECT_EQ(cw->cwPresent, c.present);
    EXPECT_DOUBLE_EQ(cw->cwPowerDbm, c.reportedDbm);
    EXPECT_DOUBLE_EQ(cw->cwFrequency, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Tones, ChipSimCwTest,
                         ::testing::Values(CwCase{"absent", -200.0, 0, 0.0},
                                           CwCase{"saturating", -105.0, 1, -118.0}),
                         [](const ::testing::TestParamInfo<CwCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
