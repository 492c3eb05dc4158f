#include <cfloat>
#include <cmath>
#include <functional>

#include "engine/tracking/LxDsp1dbit.h"
#include "engine/tracking/LxDsp2dbit.h"
#include "engine/tracking/lxdsp_fixed.h"
#include "engine/tracking/tests/TaskTestSupport.h"

namespace {

constexpr uint32_t kUnlisted = 0x2199;

class BitSyncTask : public TaskTest {
  protected:
    // One block ends on a packet the task does not list once its requests
    // are in.
    void EndBlock(LxDspBase& t) {
        t.SetSingleRequest();
        Deliver(t, kUnlisted);
    }
};

TEST_F(BitSyncTask, one_d_eighth_block_restarts_the_accumulation) {
    LxDsp1dbit t(&task, LxSet32());
    t.StartTask();
    for (uint32_t i = 0; i < LxDspEnergyVector::kEnergies; ++i) {
        t.energy_.energies[i] = 10 + i;
    }
    for (int block = 1; block <= 7; ++block) {
        t.Report1dBit();
        EXPECT_EQ(t.blockCount_, block);
        EXPECT_FLOAT_EQ(t.accumulators_[4], 14.0f * static_cast<float>(block));
    }
    t.Report1dBit();
    EXPECT_EQ(t.blockCount_, 1);
    EXPECT_FLOAT_EQ(t.accumulators_[4], 14.0f);
    EXPECT_EQ(t.attempts_, 8);
}

TEST_F(BitSyncTask, one_d_without_bit_request_reports_no_energy_after_twenty_one_blocks) {
    LxDsp1dbit t(&task, LxSet32());
    t.StartTask();
    t.trigTime_ = 100.0;
    for (int block = 1; block <= 20; ++block) {
        EndBlock(t);
    }
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 0u);
    EXPECT_EQ(CountPosts(DSP2SO_FREQ_BIT_YES), 0u);
    EndBlock(t);
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_TRUE(t.IsIn(LxDsp1dbit::kWaitHereToBeKilled));
    EXPECT_EQ(task.filterMeas.size(), 21u);
}

// The code peak of a block is where the fit puts it against the centre of
// the delay values: a centred peak leaves the code NCO alone, and one a
// value off is pulled back by that much.
TEST_F(BitSyncTask, one_d_code_peak_is_taken_from_the_centre_of_the_delay_values) {
    struct Case {
        const char* label;
        std::vector<uint32_t> values;
        float offsetSamples;  // of the peak from the centre
    };
    const Case cases[] = {
        {"centred", {100, 300, 500, 700, 500, 300, 100}, 0.0f},
        {"one later", {100, 300, 500, 700, 900, 700, 500}, 1.0f},
        {"one earlier", {500, 700, 900, 700, 500, 300, 100}, -1.0f},
        {"half later", {100, 300, 500, 700, 700, 500, 300}, 0.5f},
    };
    for (const Case& c : cases) {
        chip.frames.clear();
        task.filterMeas.clear();
        LxDsp1dbit t(&task, LxSet32());
        t.StartTask();
        t.trigTime_ = 100.0;
        Deliver(t, 0x2101, M3Values(c.values));
        ASSERT_EQ(t.fitStatus_, 1u) << c.label;
        t.m3Record_.a = 1e9f;  // a strong signal: Doppler and code peak valid
        t.Report1dBit();
        ASSERT_EQ(task.filterMeas.size(), 1u) << c.label;
        const LxMeDspMeas& m = task.filterMeas.back();
        ASSERT_GE(m.signalStrengthDbm, -148.0f) << c.label;
        ASSERT_EQ(t.codeRateCount_, 5115000u);
        EXPECT_NEAR(m.codePhaseOffsetS * 5115000.0f, c.offsetSamples, 1e-3f) << c.label;
        const auto hits = FramesLike(LxMeCmdCodeNco(1, 0.0f, &chipIf), task.channel);
        if (c.offsetSamples == 0.0f) {
            EXPECT_TRUE(hits.empty()) << c.label;
            continue;
        }
        ASSERT_EQ(hits.size(), 1u) << c.label;
        // The hit's delay is a signed 24-bit count of 2^-16 chips.
        const auto raw = static_cast<int32_t>(hits[0].words[0] << 8) >> 8;
        EXPECT_NEAR(raw / 65536.0, -0.2 * c.offsetSamples, 1e-4) << c.label;
    }
}

// A bit-sync block's strength is its M3 SNR per millisecond of coherent
// sum: 10 log10(SNR / T) - 140 dBm, -130 dBm for SNR 10 over 1 ms.
TEST_F(BitSyncTask, one_d_signal_strength_is_the_m3_snr_per_coherent_millisecond) {
    LxDsp1dbit t(&task, LxSet32());
    t.StartTask();
    t.trigTime_ = 100.0;
    Deliver(t, 0x2101, M3Values({100, 300, 500, 700, 500, 300, 100}));
    const float perUnit =
        t.GetM3Snr(1.0f, t.params_.coherentMs, t.firstBlockLength_, 1, t.m3Record_.flag, true);
    ASSERT_GT(perUnit, 0.0f);
    t.m3Record_.a = 10.0f / perUnit;
    t.Report1dBit();
    ASSERT_EQ(task.filterMeas.size(), 1u);
    const LxMeDspMeas& m = task.filterMeas.back();
    const float snr = t.GetM3Snr(t.m3Record_.a, t.params_.coherentMs, t.firstBlockLength_, 1,
                                 t.m3Record_.flag, true);
    EXPECT_FLOAT_EQ(m.signalStrengthDbm, lxdsp_FloatToDbm(snr, t.params_.coherentMs));
    EXPECT_NEAR(m.signalStrengthDbm, -130.0f, 0.1f);
}

// A 1-D block's Doppler is as good as its SNR only once the receiver has
// its first fix; during the first-fix phase (the acquisition manager's
// `IsFirstFix`) it carries the loose 15 ppb, so that a Doppler measured
// before any fix does not pin the SV's next window too tightly.
TEST_F(BitSyncTask, one_d_doppler_uncertainty_is_tight_only_after_the_first_fix) {
    struct Case {
        bool firstFixPhase;
        bool tight;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        task.filterMeas.clear();
        task.firstFix = c.firstFixPhase;
        LxDsp1dbit t(&task, LxSet32());
        t.StartTask();
        t.trigTime_ = 100.0;
        Deliver(t, 0x2101, M3Values({100, 300, 500, 700, 500, 300, 100}));
        const float perUnit =
            t.GetM3Snr(1.0f, t.params_.coherentMs, t.firstBlockLength_, 1, t.m3Record_.flag, true);
        ASSERT_GT(perUnit, 0.0f);
        t.m3Record_.a = 40.0f / perUnit;
        t.Report1dBit();
        ASSERT_EQ(task.filterMeas.size(), 1u) << c.firstFixPhase;
        const LxMeDspMeas& m = task.filterMeas.back();
        const float snr = t.GetM3Snr(t.m3Record_.a, t.params_.coherentMs, t.firstBlockLength_, 1,
                                     t.m3Record_.flag, true);
        EXPECT_DOUBLE_EQ(m.dopplerUnc, c.tight ? 5e-9 / snr : 1.5e-8) << c.firstFixPhase;
    }
}

// A track sent to bit synchronisation without aiding has a window from its
// own measurement only: each bit task starts on it as on an aided one, not
// as on no window at all.
TEST_F(BitSyncTask, bit_tasks_start_on_a_window_without_aiding) {
    task.window.trigTimeStampS = 10.908;
    task.window.dopplerCentre = -6.8e-7;
    task.window.dopplerUnc = 1e-8;
    struct Start {
        std::vector<uint32_t> trigger;
        uint32_t nco;
    };
    // The trigger a task sent on its start, and its carrier NCO.
    auto started = [&](auto& t) {
        t.StartTask();
        const auto triggers = FramesLike(LxMeCmdTrigger(1.0, 1, false, 0, &chipIf), task.channel);
        EXPECT_EQ(triggers.size(), 1u);
        return Start{triggers.empty() ? std::vector<uint32_t>{} : triggers[0].words,
                     t.m_ulCarrierInc};
    };
    const struct {
        const char* name;
        std::function<Start()> run;
    } tasks[] = {
        {"1-D",
         [&] {
             LxDsp1dbit t(&task, LxSet32());
             return started(t);
         }},
        {"2-D",
         [&] {
             LxDsp2dbit t(&task, LxSet32(), 0, DBL_MAX);
             return started(t);
         }},
    };
    for (const auto& kind : tasks) {
        auto start = [&](bool haveWindow, bool aided) {
            chip.frames.clear();
            task.haveWindow = haveWindow;
            task.windowAided = aided;
            return kind.run();
        };
        const Start aided = start(true, true);
        const Start measured = start(true, false);
        const Start none = start(false, false);
        EXPECT_EQ(measured.trigger, aided.trigger) << kind.name;
        EXPECT_EQ(measured.nco, aided.nco) << kind.name;
        EXPECT_NE(none.trigger, aided.trigger) << kind.name;
        EXPECT_NE(none.nco, aided.nco) << kind.name;
    }
}

TEST_F(BitSyncTask, a_block_without_trigger_parks_with_a_no_energy_report) {
    {
        LxDsp1dbit one(&task, LxSet32());
        one.StartTask();
        EndBlock(one);
        EXPECT_TRUE(one.IsIn(LxDsp1dbit::kWaitHereToBeKilled));
        EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 1u);
    }
    {
        LxDsp2dbit two(&task, LxSet32(), 0, DBL_MAX);
        two.StartTask();
        EndBlock(two);
        EXPECT_TRUE(two.IsIn(LxDsp2dbit::kWaitHereToBeKilled));
        EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 2u);
    }
    EXPECT_TRUE(task.filterMeas.empty());
}

TEST(LxDsp2dbit, chip_bins_fill_rows_alternately_around_the_centre) {
    const struct {
        uint32_t bin;
        int32_t row;
    } cases[] = {{0, 15}, {1, 16}, {2, 14}, {3, 17}, {29, 30}, {30, 0}, {31, -1}, {255, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(LxDsp2dbit::RowOfBin(c.bin), c.row) << c.bin;
    }
}

TEST(LxDsp2dbit, contrast_threshold_relaxes_block_by_block) {
    const struct {
        uint32_t block;
        float threshold;
    } cases[] = {{1, 1.328f}, {6, 1.268f}, {7, 1.256f}, {23, 1.064f}, {24, 1.05f}, {100, 1.05f}};
    for (const auto& c : cases) {
        EXPECT_NEAR(LxDsp2dbit::ContrastThreshold(c.block), c.threshold, 1e-5f) << c.block;
    }
}

TEST(LxDsp2dbit, uncertainty_sets_block_limit_and_span) {
    EXPECT_EQ(LxDsp2dbit::MaxBlocksFor(1e-7, 500), 21);
    EXPECT_EQ(LxDsp2dbit::MaxBlocksFor(1e-9, 500), 60);
    EXPECT_DOUBLE_EQ(LxDsp2dbit::SpanHz(6e-7, 1575.42e6, false, false), 1000.0);
    EXPECT_DOUBLE_EQ(LxDsp2dbit::SpanHz(1e-8, 1575.42e6, false, false), 50.0);
    EXPECT_DOUBLE_EQ(LxDsp2dbit::SpanHz(1e-8, 1602e6, false, true), 100.0);
    EXPECT_DOUBLE_EQ(LxDsp2dbit::SpanHz(1e-7, 1575.42e6, true, false), 500.0);
}

class GridTask : public BitSyncTask {
  protected:
    // A row packet: bin k, n byte values (no shift), packed four a word.
    static std::vector<uint32_t> Row(uint32_t bin, const std::vector<uint8_t>& values,
                                     uint32_t count) {
        std::vector<uint32_t> words(1 + (values.size() + 3) / 4, 0);
        words[0] = bin | (20u << 8) | (count << 16);
        for (size_t i = 0; i < values.size(); ++i) {
            words[1 + i / 4] |= static_cast<uint32_t>(values[i]) << (8 * (i % 4));
        }
        return words;
    }
};

TEST_F(GridTask, rows_and_counts_outside_the_grid_are_ignored) {
    LxDsp2dbit t(&task, LxSet32(), 0, DBL_MAX);
    t.StartTask();
    ASSERT_NE(t.grid_, nullptr);
    const std::vector<uint8_t> five = {1, 2, 3, 4, 5};
    Deliver(t, 0x2111, Row(2, five, 5));
    Deliver(t, 0x2111, Row(2, five, 5));
    EXPECT_EQ(t.Cell(14, 0), 2u);
    EXPECT_EQ(t.Cell(14, 4), 10u);
    EXPECT_EQ(t.Cell(14, 5), 0u);
    const auto total = [&t] {
        uint32_t sum = 0;
        for (uint32_t r = 0; r < LxDsp2dbit::kRows; ++r) {
            for (uint32_t c = 0; c < LxDsp2dbit::kColumns; ++c) {
                sum += t.Cell(r, c);
            }
        }
        return sum;
    };
    const uint32_t before = total();
    Deliver(t, 0x2111, Row(31, five, 5));                         // no such row
    Deliver(t, 0x2111, Row(3, std::vector<uint8_t>(24, 9), 24));  // wider than a row
    Deliver(t, 0x2111, Row(3, five, 40));                         // more than sent
    EXPECT_EQ(total(), before);
}

TEST_F(GridTask, a_clear_bit_edge_reports_bit_lock_and_two_equal_cells_report_nothing) {
    LxDsp2dbit t(&task, LxSet32(), 0, DBL_MAX);
    t.StartTask();
    t.trigTime_ = 100.0;
    t.thresholds_[2] = 100.0f;
    task.firstFix = true;
    std::vector<uint8_t> row(20, 10);
    row[4] = 250;
    row[5] = 250;  // M = S: no decision
    Deliver(t, 0x2111, Row(1, row, 20));
    EndBlock(t);
    EXPECT_EQ(CountPosts(DSP2SO_FREQ_BIT_YES), 0u);
    EXPECT_TRUE(task.filterMeas.empty());

    t.Clear2dBuffer();
    row[5] = 40;
    for (int i = 0; i < 20; ++i) {
        Deliver(t, 0x2111, Row(1, row, 20));
    }
    EndBlock(t);
    ASSERT_EQ(task.filterMeas.size(), 1u);
    const LxMeDspMeas& m = task.filterMeas[0];
    EXPECT_TRUE(m.Has(LxMeDspMeas::kBitLock));
    EXPECT_TRUE(m.Has(LxMeDspMeas::kDopplerValid));
    EXPECT_EQ(m.mode, 7u);
    EXPECT_NEAR(m.doppler - t.NcoToFreqOffset(t.m_ulCarrierInc) / t.CarrierFrequencyHz(),
                t.rowSpacing_, 1e-12);
    // Its Doppler is known to one row, so that the track taking over starts
    // on it (a window ignores a Doppler of unknown uncertainty).
    EXPECT_GT(t.rowSpacing_, 0.0f);
    EXPECT_DOUBLE_EQ(m.dopplerUnc, static_cast<double>(t.rowSpacing_));
    EXPECT_LT(m.dopplerUnc, 5e-6);
    EXPECT_EQ(CountPosts(DSP2SO_FREQ_BIT_YES), 1u);
}

// The block's M3 delay values place the code peak; a peak on their centre is
// on the programmed code phase and measures no code offset.
TEST_F(GridTask, two_d_code_peak_is_taken_from_the_centre_of_the_delay_values) {
    for (const M3PeakCase& c : M3PeakCases()) {
        task.filterMeas.clear();
        LxDsp2dbit t(&task, LxSet32(), 0, DBL_MAX);
        t.StartTask();
        t.trigTime_ = 100.0;
        t.thresholds_[2] = 100.0f;
        task.firstFix = true;
        std::vector<uint8_t> row(20, 10);
        row[4] = 250;
        row[5] = 40;
        for (int i = 0; i < 20; ++i) {
            Deliver(t, 0x2111, Row(1, row, 20));
        }
        Deliver(t, 0x2101, M3Values(c.values));
        EndBlock(t);
        ASSERT_EQ(task.filterMeas.size(), 1u) << c.label;
        ASSERT_EQ(t.fitStatus_, 1u) << c.label;
        ASSERT_NE(t.codeRateCount_, 0u);
        const LxMeDspMeas& m = task.filterMeas[0];
        EXPECT_NEAR(m.codePhaseOffsetS * static_cast<float>(t.codeRateCount_), c.offsetSamples,
                    1e-3f)
            << c.label;
    }
}

// A secondary task's code ran on the programmed Doppler all along: when the
// winning row lies 2.5e-8 or more off it, the code phase moves by that
// Doppler error over the grid's time (and 1.5 s of it); a primary task's,
// a near row's or a drift-corrected grid's stays.
TEST_F(GridTask, a_secondary_tasks_code_phase_follows_its_doppler_change) {
    struct Case {
        const char* label;
        bool secondary;
        uint32_t bin;  // bin 3: two rows above the centre; bin 1: one
        bool driftApplied;
        bool moves;
    };
    const Case cases[] = {
        {"secondary, two rows off", true, 3, false, true},
        {"primary, two rows off", false, 3, false, false},
        {"secondary, one row off", true, 1, false, false},
        {"secondary, drift corrected", true, 3, true, false},
    };
    for (const Case& c : cases) {
        task.secondary = c.secondary;
        task.filterMeas.clear();
        task.secondaryMeas.clear();
        task.window.dopplerUnc = 6e-7;  // the widest span: rows 2.05e-8 apart
        LxDsp2dbit t(&task, LxSet32(), 0, DBL_MAX);
        t.StartTask();
        t.trigTime_ = 100.0;
        t.thresholds_[2] = 100.0f;
        t.driftApplied_ = c.driftApplied ? 1 : 0;
        task.firstFix = true;
        std::vector<uint8_t> row(20, 10);
        row[4] = 250;
        row[5] = 40;
        for (int i = 0; i < 20; ++i) {
            Deliver(t, 0x2111, Row(c.bin, row, 20));
        }
        Deliver(t, 0x2101, M3Values(M3PeakCases()[0].values));
        EndBlock(t);
        const std::vector<LxMeDspMeas>& out = c.secondary ? task.secondaryMeas : task.filterMeas;
        ASSERT_EQ(out.size(), 1u) << c.label;
        const LxMeDspMeas& m = out[0];
        const double dD = m.doppler - t.programmedDoppler_;
        const double expected = c.moves ? -dD * 500.0 * 0.001 - dD * 1.5 : 0.0;
        EXPECT_NEAR(m.codePhaseOffsetS, expected, 1e-12) << c.label << " dD " << dD;
    }
    task.secondary = false;
}

}  // namespace

namespace {

// A grid task whose every block reads as a -156 dBm signal.
class WeakGrid : public LxDsp2dbit {
  public:
    using LxDsp2dbit::LxDsp2dbit;
    float GetGridSignalStrength(float) override { return -156.0f; }
};

// IsFirstFix is true while the receiver has no first fix yet: before the
// first fix the 2-D sync drops a weak decision; once it is reached it
// reports one from block 10 on.
TEST_F(GridTask, a_weak_two_d_result_waits_for_the_first_fix) {
    struct Case {
        bool firstFixPhase;
        bool weakTwoDReported;
    };
    const Case cases[] = {{true, false}, {false, true}};
    for (const Case& c : cases) {
        task.firstFix = c.firstFixPhase;
        task.filterMeas.clear();
        WeakGrid t(&task, LxSet32(), 0, DBL_MAX);
        t.StartTask();
        t.trigTime_ = 100.0;
        t.thresholds_[2] = 100.0f;
        std::vector<uint8_t> row(20, 10);
        row[4] = 250;
        row[5] = 40;
        for (int block = 1; block <= 12 && task.filterMeas.empty(); ++block) {
            for (int i = 0; i < 20; ++i) {
                Deliver(t, 0x2111, Row(1, row, 20));
            }
            EndBlock(t);
        }
        EXPECT_EQ(!task.filterMeas.empty(), c.weakTwoDReported) << c.firstFixPhase;
    }
}

}  // namespace

namespace {

// The 2-D sync steers by the receiver clock's drift once the estimator
// knows it (more than two high-rate updates, or a rate above 4 ppb/s): at
// the start the Doppler moves by the drift since the bin search's trigger
// and the trigger time by its effect on the clock; every clock step moves
// the programmed carrier by the rate, by half of it once blocks are summed.
TEST_F(GridTask, the_grid_follows_the_clock_drift_from_the_bin_search_on) {
    struct Case {
        const char* label;
        LxDspClockDrift drift;
        uint8_t lssBinBin;
        bool steers;
    };
    const Case cases[] = {
        {"unknown drift", {0, 2e-9}, 0, false},
        {"updates known", {3, 2e-9}, 0, true},
        {"fast rate", {0, 1e-8}, 0, true},
        {"bin search off its centre bin", {3, 2e-9}, 4, false},
    };
    for (const Case& c : cases) {
        task.drift = c.drift;
        chip.frames.clear();
        const double d0 = task.window.dopplerCentre;
        const double t0 = task.window.trigTimeStampS;
        LxDsp2dbit t(&task, LxSet32(), c.lssBinBin, t0 - 3.0);
        t.StartTask();
        const double r = c.drift.rate;
        if (c.steers) {
            // e = T - L + 1 = 4 s moves the Doppler; the remaining 3 s the
            // trigger time.
            EXPECT_DOUBLE_EQ(t.programmedDoppler_, d0 - r * 4.0) << c.label;
            EXPECT_EQ(t.driftApplied_, 1) << c.label;
        } else {
            EXPECT_DOUBLE_EQ(t.programmedDoppler_, d0) << c.label;
            EXPECT_EQ(t.driftApplied_, 0) << c.label;
        }
        const double start = t.programmedDoppler_;
        Signal(t, LxDsp2dbit::kClockSignal);
        const bool known = c.drift.highRateCount > 2 || std::fabs(r * 1e9) > 4.0;
        const double afterFirst = known ? start - r : start;
        EXPECT_DOUBLE_EQ(t.programmedDoppler_, afterFirst) << c.label;
        const auto carrier = FramesLike(LxMeCmdCarrierNco(0, 1, 5, &chipIf), task.channel);
        ASSERT_EQ(carrier.size(), known ? 1u : 0u) << c.label;
        if (known) {
            EXPECT_EQ(carrier[0].words[0], lxdsp_CarrierNcoValue(cfg, afterFirst, task.svId))
                << c.label;
            t.blockCount_ = 1;
            Signal(t, LxDsp2dbit::kClockSignal);
            EXPECT_DOUBLE_EQ(t.programmedDoppler_, afterFirst - r * 0.5) << c.label;
        }
    }
}

}  // namespace
