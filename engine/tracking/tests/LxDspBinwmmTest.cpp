/*
 * Drives the bin search of LxDspBinwmm with hand-built packets and checks the state it reaches,
 * the messages it posts and the measurements it hands over. A typical test builds the search on
 * the fixture's task, calls StartTask, then delivers packets in the order the stages expect:
 * coarse result, triggers through the two mode-1 ranges, then the mode-3 packets. ToMode3 packs
 * the common part of that path. Other tests set fields after the start and call one calculation
 * directly. Fixture settings are made before the search is built, and the fixture's measurement
 * list outlives a single search, so loops empty it before each case.
 */
#include "engine/tracking/LxDspBinwmm.h"
#include "engine/tracking/tests/TaskTestSupport.h"

namespace {

// Fixture with the packets that move a search from stage to stage. The helpers hold no state of
// their own: what they change lives in the search passed in and in the fixture's task.
class BinTask : public TaskTest {
  protected:
    void Coarse(LxDspBinwmm& t, uint32_t bin, uint32_t snr) {
        // The first word holds the SNR in its low byte and the bin from bit 8 up, so bin 17 with
        // SNR 5 is 0x1105. An SNR above 255 would spill into the bin.
        Deliver(t, 0x2110, {snr | (bin << 8), 0, 0});
    }
    void Trigger(LxDspBinwmm& t) { Deliver(t, 0x2106, {0, 0, 0, 0}); }
    // Peak parameters whose second peak (SNR 9) lies before the main one.
    void EarlierSecondPeak(LxDspBinwmm& t) {
        // Each of the first two words is a peak value with its index in the upper half: 200 at 30,
        // then 100 at 5. The two sums stand for 480 samples of mean 10 and mean square 200, so the
        // variance is 200 - 100 = 100, sigma is 10 and the second peak's SNR is (100 - 10) / 10 =
        // 9.
        Deliver(t, 0x2121, {200u | (30u << 16), 100u | (5u << 16), 480u * 10u, 480u * 200u});
    }
    // From the coarse stage through both mode-1 ranges into mode 3, the
    // second range voiding its measurement when asked.
    void ToMode3(LxDspBinwmm& t, uint32_t lastBin, bool voided) {
        // The search must be in the coarse stage on entry. A failed ASSERT here leaves only this
        // helper, not the calling test, so callers check the state again afterwards.
        ASSERT_TRUE(t.IsIn(LxDspBinwmm::kCoarse));
        Coarse(t, lastBin, 5);
        Trigger(t);
        ASSERT_TRUE(t.IsIn(LxDspBinwmm::kMode1Range1));
        Trigger(t);
        ASSERT_TRUE(t.IsIn(LxDspBinwmm::kSubcoherent));
        Trigger(t);
        ASSERT_TRUE(t.IsIn(LxDspBinwmm::kMode1Range2));
        if (voided) {
            // The void mark has to be set while the second range is still open, because the
            // trigger below closes the range and acts on the mark.
            EarlierSecondPeak(t);
            ASSERT_EQ(t.ignoreMeas_, 1);
        }
        // Where this trigger leads depends on the bin and the mark: mode 3 as a rule, but a voided
        // pass at bin 18 parks the search instead. That is why the final state is left to the
        // caller.
        Trigger(t);
    }
};

// Odd bins step upwards and even bins downwards: bin 5 gives +3 and bin 6 gives -3.
TEST(LxDspBinwmm, bins_alternate_around_the_centre) {
    const int32_t offsets[] = {0, 1, -1, 2, -2, 3, -3};
    for (uint32_t bin = 0; bin < 7; ++bin) {
        EXPECT_EQ(LxDspBinwmm::BinOffset(bin), offsets[bin]) << bin;
    }
}

TEST_F(BinTask, bin_increment_truncates_toward_zero) {
    LxDspBinwmm t(&task, LxSet32(), 1, nullptr);
    t.StartTask();
    // Round numbers replace the start values so that the expected increments can be worked out by
    // hand. The step is the bin's signed offset times the spacing, divided by 256.
    t.programmedCarrierInc_ = 1000000;
    t.binSpacing_ = -300;
    EXPECT_EQ(t.BinCarrierInc(0), 1000000u);
    // An arithmetic right shift would round -300 / 256 down to -2 and give 999998, so this case
    // tells division from shifting.
    EXPECT_EQ(t.BinCarrierInc(1), 999999u);   // -300 / 256 -> -1
    EXPECT_EQ(t.BinCarrierInc(2), 1000001u);  // +300 / 256 -> +1
    EXPECT_EQ(t.BinCarrierInc(4), 1000002u);  // 600 / 256 -> 2
}

TEST_F(BinTask, start_bin_follows_best_bin_or_retry_and_is_limited) {
    LxDspBinwmm t(&task, LxSet32(), 1, nullptr);
    t.StartTask();
    // Without a retry the best bin is the start, capped at 15, and the last bin plays no part.
    // With a retry the start is the last bin less 2, held between 0 and 15: 9 gives 7, 30 gives 28
    // and is cut to 15, and 1 gives 0 rather than wrapping below zero.
    const struct {
        uint8_t best;
        uint8_t retry;
        uint8_t last;
        uint8_t start;
    } cases[] = {{3, 0, 9, 3}, {20, 0, 0, 15}, {15, 0, 0, 15}, {0, 1, 1, 0},
                 {0, 1, 2, 0}, {0, 1, 9, 7},   {0, 1, 30, 15}};
    for (const auto& c : cases) {
        t.m_ucContinueFrom = c.best;
        t.retryBin = c.retry;
        t.lastBin_ = c.last;
        EXPECT_EQ(t.StartBin(), c.start)
            << int(c.best) << " " << int(c.retry) << " " << int(c.last);
    }
}

TEST_F(BinTask, sniffed_doppler_recentres_and_limits_the_search_to_bin_seven) {
    task.sniffedPpb = 1500;
    LxDspBinwmm t(&task, LxSet32(), 1, nullptr);
    t.StartTask();
    // The sniffed value is used up by the start, so a later search does not centre on it again.
    EXPECT_EQ(task.sniffedPpb, 0);
    EXPECT_EQ(t.programmedDopplerPpb_, 1500);
    EXPECT_EQ(t.binLimit_, 7);
    EXPECT_EQ(t.m_ucContinueFrom, 0);
    // Bin 6 is still inside the limit, so a weak result lets the search go on; the same result at
    // bin 7 ends it with the no-energy report.
    Coarse(t, 6, 4);
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 0u);
    EXPECT_TRUE(t.IsIn(LxDspBinwmm::kCoarse));
    Coarse(t, 7, 4);
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_TRUE(t.IsIn(LxDspBinwmm::kWaitHereToBeKilled));
}

TEST_F(BinTask, without_sniffed_doppler_the_search_has_no_bin_limit) {
    LxDspBinwmm t(&task, LxSet32(), 1, nullptr);
    t.StartTask();
    // A limit of 0 means no limit, not a stop at bin 0: the weak result at bin 9 below is past
    // seven and still posts nothing.
    EXPECT_EQ(t.binLimit_, 0);
    Coarse(t, 9, 4);
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 0u);
    EXPECT_EQ(t.lastBin_, 9);
}

TEST_F(BinTask, voided_measurement_at_bin_eighteen_reports_no_energy_at_once) {
    LxDspBinwmm t(&task, LxSet32(), 1, nullptr);
    t.StartTask();
    // Bin 18 is the first that gets no retry: the search parks straight from the second range,
    // without passing through mode 3. The next test covers bin 17, on the other side of that
    // boundary.
    ToMode3(t, 18, true);
    EXPECT_TRUE(t.IsIn(LxDspBinwmm::kWaitHereToBeKilled));
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 1u);
}

TEST_F(BinTask, voided_measurement_at_bin_seventeen_retries_three_more_passes) {
    LxDspBinwmm t(&task, LxSet32(), 1, nullptr);
    t.StartTask();
    int returns = 0;
    // Three passes return to the coarse stage and the fourth parks. The bound of six keeps the
    // test finite if the retries never run out.
    for (int pass = 0; pass < 6 && !t.IsIn(LxDspBinwmm::kWaitHereToBeKilled); ++pass) {
        ToMode3(t, 17, true);
        ASSERT_TRUE(t.IsIn(LxDspBinwmm::kMode3));
        EXPECT_EQ(t.retryBin, 1);
        // This packet closes mode 3. With the retry mark set it leads back to the coarse stage, or
        // to parking once the retries are used up.
        Deliver(t, 0x220B, {0});
        if (t.IsIn(LxDspBinwmm::kCoarse)) {
            ++returns;
            EXPECT_EQ(t.StartBin(), 15);  // last bin - 2
        }
    }
    EXPECT_EQ(returns, 3);
    EXPECT_TRUE(t.IsIn(LxDspBinwmm::kWaitHereToBeKilled));
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 1u);
}

TEST_F(BinTask, clean_measurement_clears_the_retry_and_reports_the_bit_verdict) {
    LxDspBinwmm t(&task, LxSet32(), 1, nullptr);
    t.StartTask();
    // Leftovers of an earlier voided pass. They must be gone on entry to mode 3, or its end would
    // start another retry instead of giving the bit verdict.
    t.retryBin = 1;
    t.retryBinCnt = 2;
    ToMode3(t, 17, false);
    ASSERT_TRUE(t.IsIn(LxDspBinwmm::kMode3));
    EXPECT_EQ(t.retryBin, 0);
    EXPECT_EQ(t.retryBinCnt, 0);
    Deliver(t, 0x220B, {0});
    EXPECT_EQ(CountPosts(DSP2SO_FREQ_BIT_NO), 1u);
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 0u);
}

TEST_F(BinTask, second_peak_voids_only_when_strong_and_earlier) {
    LxDspBinwmm t(&task, LxSet32(), 1, nullptr);
    t.StartTask();
    // With mean 10 and sigma 10 the values 100, 80 and 70 are SNRs of 9, 7 and 6: 7 voids and 6
    // does not. Index 40 lies after the main peak at 30, so even SNR 9 does not void there.
    const struct {
        uint32_t secondValue;
        uint32_t secondIndex;
        uint32_t voided;
    } cases[] = {{100, 5, 1}, {100, 40, 0}, {70, 5, 0}, {80, 5, 1}};
    std::vector<uint32_t> words;
    for (const auto& c : cases) {
        words = {200u | (30u << 16), c.secondValue | (c.secondIndex << 16), 4800u, 96000u};
        LxMeRspPacket p;
        p.Set(0x2121, 4, task.channel, words.data());
        EXPECT_EQ(t.SecondPeakParams(p), c.voided) << c.secondValue << " " << c.secondIndex;
    }
}

TEST_F(BinTask, high_sensitivity_steps_end_with_a_bit_verdict) {
    LxSet32 events;
    // This event puts two further steps after mode 3, so the packet that would otherwise bring the
    // bit verdict only opens the first of them.
    events.Add(LxDspBinwmm::kEvtHssSteps);
    LxDspBinwmm t(&task, events, 1, nullptr);
    t.StartTask();
    ToMode3(t, 3, false);
    Deliver(t, 0x220B, {0});
    ASSERT_TRUE(t.IsIn(LxDspBinwmm::kWassHss1));
    EXPECT_EQ(CountPosts(DSP2SO_FREQ_BIT_NO) + CountPosts(DSP2SO_FREQ_BIT_YES), 0u);
    t.carrierKnown_ = 1;
    Deliver(t, 0x2105, {0, 0, 0, 0});
    ASSERT_TRUE(t.IsIn(LxDspBinwmm::kWassHss2));
    // Taken after the first step, so that the difference shows only what the second step's result
    // does to the time.
    const double before = t.m_dTimeStampSecs;
    // Both steps get the same all-zero packet, which makes the tie.
    Deliver(t, 0x2105, {0, 0, 0, 0});
    EXPECT_EQ(CountPosts(DSP2SO_FREQ_BIT_YES), 1u);
    ASSERT_EQ(task.filterMeas.size(), 1u);
    EXPECT_TRUE(task.filterMeas[0].Has(LxMeDspMeas::kBitLock));
    // The second step won the tie: the time moves on by one code period.
    EXPECT_NEAR(t.m_dTimeStampSecs - before, 0.001, 1e-8);
}

// Of the two high-sensitivity steps the stronger one's code peak is
// reported, measured from the centre of its delay values.
TEST_F(BinTask, high_sensitivity_code_peak_is_taken_from_the_centre_of_the_delay_values) {
    // Delay values whose peak lies two values early: the losing step's.
    const std::vector<uint32_t> loser = {700, 900, 700, 500, 300, 100, 50};
    for (const M3PeakCase& c : M3PeakCases()) {
        // Each peak shape is run as the winner of the first step and of the second, so a search
        // that simply kept the latest or the first peak would fail one of the two.
        for (const bool firstWins : {true, false}) {
            task.filterMeas.clear();
            LxSet32 events;
            events.Add(LxDspBinwmm::kEvtHssSteps);
            LxDspBinwmm t(&task, events, 1, nullptr);
            t.StartTask();
            ToMode3(t, 3, false);
            Deliver(t, 0x220B, {0});
            ASSERT_TRUE(t.IsIn(LxDspBinwmm::kWassHss1));
            t.carrierKnown_ = 1;
            // The delay values go in before the 0x2105 packet, because that packet closes the
            // step. Its second word decides the contest: 100000 for the winner against 1000 for
            // the loser.
            Deliver(t, 0x2101, M3Values(firstWins ? c.values : loser));
            Deliver(t, 0x2105, {0, firstWins ? 100000u : 1000u, 0, 0});
            ASSERT_TRUE(t.IsIn(LxDspBinwmm::kWassHss2));
            Deliver(t, 0x2101, M3Values(firstWins ? loser : c.values));
            Deliver(t, 0x2105, {0, firstWins ? 1000u : 100000u, 0, 0});
            ASSERT_EQ(task.filterMeas.size(), 1u) << c.label << firstWins;
            // With a rate of zero the product below would be zero whatever the offset, and a
            // centred case would pass without proving anything.
            ASSERT_NE(t.codeRateCount_, 0u);
            // The offset is in seconds; multiplied by the code rate count it becomes samples, the
            // unit of the expected value.
            EXPECT_NEAR(task.filterMeas[0].codePhaseOffsetS * static_cast<float>(t.codeRateCount_),
                        c.offsetSamples, 1e-3f)
                << c.label << (firstWins ? " first step" : " second step");
        }
    }
}

// The mode-3 report of a full search places the code peak by the fit over
// the delay values, measured from their centre.
TEST_F(BinTask, full_search_code_peak_is_taken_from_the_centre_of_the_delay_values) {
    for (const M3PeakCase& c : M3PeakCases()) {
        task.filterMeas.clear();
        LxDspBinwmm t(&task, LxSet32(), 1, nullptr);
        t.StartTask();
        ToMode3(t, 17, false);
        ASSERT_TRUE(t.IsIn(LxDspBinwmm::kMode3));
        t.carrierKnown_ = 1;
        std::vector<uint32_t> words;
        for (const uint32_t v : c.values) {
            // In this packet the value sits in the upper half of the word, unlike the M3Values
            // packets of the high-sensitivity steps.
            words.push_back(v << 16);
        }
        // No bit decided: energies, frequency word and histogram all empty.
        Deliver(t, 0x2102);
        Deliver(t, 0x2103);
        Deliver(t, 0x2104);
        Deliver(t, 0x2105, {0, 0x40000000u, 0, 7u});  // a strong signal: the code peak counts
        // The report waits until the stage's packets are all in, so nothing may appear before the
        // 0x2100 packet.
        ASSERT_TRUE(task.filterMeas.empty()) << c.label;
        Deliver(t, 0x2100, words);  // the last of the stage's packets
        ASSERT_EQ(t.fitStatus_, 1u) << c.label;
        ASSERT_EQ(task.filterMeas.size(), 1u) << c.label;
        ASSERT_NE(t.codeRateCount_, 0u);
        EXPECT_NEAR(task.filterMeas[0].codePhaseOffsetS * static_cast<float>(t.codeRateCount_),
                    c.offsetSamples, 1e-3f)
            << c.label;
    }
}

TEST_F(BinTask, only_the_mode_three_search_leaves_its_window_time) {
    task.window.trigTimeStampS = 123.5;
    for (uint32_t mode : {1u, 3u}) {
        // The -1 is a marker that no window time would match: still finding it after a mode-1
        // start proves the link was not written.
        double link = -1.0;
        LxDspBinwmm t(&task, LxSet32(), mode, &link);
        t.StartTask();
        EXPECT_DOUBLE_EQ(link, mode == 3 ? 123.5 : -1.0) << mode;
    }
}

// A tap packet of flat taps of 10 with a main peak and a second one, its
// sums chosen so the noise around the second peak has mean 10 and sigma 10.
std::vector<uint32_t> TapPacket(uint32_t mainAt, uint32_t secondAt, uint32_t secondValue) {
    // The packet carries 70 taps, two to a word, in words 0 to 34, with the sum and the sum of
    // squares in words 38 and 39.
    uint32_t taps[70];
    for (uint32_t& t : taps) {
        t = 10;
    }
    taps[mainAt] = 200;
    taps[secondAt] = secondValue;
    // The window is 25 taps either side of the second peak, cut to 0..69. The test before the
    // subtraction keeps the unsigned index from wrapping: a peak at 10 gives 0..35, which is 36
    // taps.
    const uint32_t low = secondAt < 25 ? 0 : secondAt - 25;
    const uint32_t high = secondAt + 25 < 70 ? secondAt + 25 : 69;
    uint32_t r = 0;
    uint32_t r2 = 0;
    for (uint32_t i = low; i <= high; ++i) {
        r += taps[i];
        r2 += taps[i] * taps[i];
    }
    // The remaining samples, out of 550 in all, add 10 to the sum and 200 to the squares each.
    // Once the window's own taps are taken out, the mean is 10 and the variance 200 - 100 = 100.
    // For a peak at 10 that is 514 samples.
    const uint32_t n = 550 - (high - low + 1);
    std::vector<uint32_t> words(40, 0);
    for (uint32_t i = 0; i < 70; ++i) {
        words[i / 2] |= (i % 2 == 0) ? taps[i] : taps[i] << 16;
    }
    words[38] = r + n * 10;
    words[39] = r2 + n * 200;
    return words;
}

TEST_F(BinTask, tap_second_peak_voids_only_when_strong_and_earlier) {
    LxDspBinwmm t(&task, LxSet32(), 1, nullptr);
    t.StartTask();
    const struct {
        uint32_t secondAt;
        uint32_t value;
        uint32_t voided;
    } cases[] = {{10, 80, 1}, {40, 80, 0}, {10, 70, 0}, {10, 120, 1}};
    for (const auto& c : cases) {
        const std::vector<uint32_t> words = TapPacket(30, c.secondAt, c.value);
        LxMeRspPacket p;
        p.Set(0x2120, static_cast<uint16_t>(words.size()), task.channel, words.data());
        EXPECT_EQ(t.CheckSecondPeak(p), c.voided) << c.secondAt << " " << c.value;
    }
    // Thirty words end before the last taps and before both sums, so the check has to answer 0
    // instead of reading past the packet.
    std::vector<uint32_t> shortPacket = TapPacket(30, 10, 80);
    shortPacket.resize(30);
    LxMeRspPacket p;
    p.Set(0x2120, 30, task.channel, shortPacket.data());
    EXPECT_EQ(t.CheckSecondPeak(p), 0u);
}

TEST_F(BinTask, flat_power_gives_no_mode_one_snr) {
    LxDspBinwmm t(&task, LxSet32(), 1, nullptr);
    t.StartTask();
    t.tapCount_ = 70;
    for (uint16_t& tap : t.taps_) {
        tap = 10;
    }
    bool ok = true;
    // The sums are those of 550 samples of 10: the mean is 10 and the mean square 100, so the
    // variance is zero and there is no sigma to divide by. The result is 0 with the flag cleared;
    // the flag starts true so that the clearing shows.
    EXPECT_EQ(t.CalculateMode1Snr(30, 5500, 55000, &ok), 0);
    EXPECT_FALSE(ok);
}

}  // namespace

namespace {

// A smart-binning chip's coarse result carries the code phase: a new best
// bin of SNR 7 is measured at once (on RF types 6 and 10, the others wait
// for the bin's mini vector); SNR 6 only once the first fix is reached and
// the aid filter vouches for it; SNR 5 never.
class SmartBinTask : public BinTask {
  protected:
    void SmartCoarse(LxDspBinwmm& t, uint32_t bin, uint32_t snr, uint32_t ms, uint32_t halfChips) {
        Deliver(t, 0x211E, {snr | (bin << 8), ms, halfChips});
    }
};

TEST_F(SmartBinTask, a_coarse_result_with_its_code_phase_is_measured_early) {
    struct Case {
        uint32_t snr;
        bool firstFixPhase;
        bool aidFilterFlag;
        bool reported;
    };
    // SNR 7 is reported even during the first-fix phase and without the aid filter. At SNR 6 each
    // row that breaks one of the two conditions drops the report, and at SNR 5 meeting both does
    // not help.
    const Case cases[] = {{7, true, false, true},  {6, false, true, true}, {6, true, true, false},
                          {6, false, false, false}, {5, false, true, false}};
    cfg.smartBinning = 1;
    cfg.rfType = 6;
    for (const Case& c : cases) {
        task.filterMeas.clear();
        task.firstFix = c.firstFixPhase;
        task.aidFilterFlag = c.aidFilterFlag;
        LxDspBinwmm t(&task, LxSet32(), 3, nullptr);
        t.StartTask();
        ASSERT_TRUE(t.IsIn(LxDspBinwmm::kCoarse));
        SmartCoarse(t, 3, c.snr, 123456, 1500);
        ASSERT_EQ(task.filterMeas.size(), c.reported ? 1u : 0u) << c.snr << c.firstFixPhase;
        if (!c.reported) {
            continue;
        }
        const LxMeDspMeas& m = task.filterMeas[0];
        EXPECT_EQ(m.mode, LxMeDspMeas::MODE1_NOT_HACQ);
        EXPECT_TRUE(m.Has(LxMeDspMeas::kCodePeakValid));
        EXPECT_TRUE(m.Has(LxMeDspMeas::kDopplerValid));
        EXPECT_FLOAT_EQ(m.codePhaseOffsetS, 1500.0f / static_cast<float>(t.codeRateCount_));
        // The second packet word is in milliseconds, so 123456 becomes 123.456 s.
        EXPECT_DOUBLE_EQ(m.timeS, 123.456);
        EXPECT_DOUBLE_EQ(m.doppler, t.BinDoppler(3));
        // Only the SNR 6 report carries the window check mark; the one at SNR 7 goes without it.
        EXPECT_EQ(m.Has(LxMeDspMeas::kCheckWindow), c.snr < 7);
    }
}

TEST_F(SmartBinTask, other_front_ends_measure_the_early_result_on_the_bins_vector) {
    cfg.smartBinning = 1;
    cfg.rfType = 13;
    LxDspBinwmm t(&task, LxSet32(), 3, nullptr);
    t.StartTask();
    SmartCoarse(t, 2, 8, 2000, 700);
    EXPECT_TRUE(task.filterMeas.empty());
    EXPECT_EQ(t.earlyReportPending_, 1);
    // The bin's vector releases the held report. The code phase still comes from the coarse
    // packet, so the flat contents here do not change it.
    Deliver(t, 0x8323, std::vector<uint32_t>(12, 0x00100010u));
    ASSERT_EQ(task.filterMeas.size(), 1u);
    EXPECT_FLOAT_EQ(task.filterMeas[0].codePhaseOffsetS,
                    700.0f / static_cast<float>(t.codeRateCount_));
    EXPECT_EQ(t.earlyReportPending_, 0);
    // The next bin's vector reports nothing more.
    Deliver(t, 0x8323, std::vector<uint32_t>(12, 0x00100010u));
    EXPECT_EQ(task.filterMeas.size(), 1u);
}

}  // namespace
