/*
 * Drives the refinement task LxDspCcrnmm with simulated chip packets and checks the states it
 * enters, the frames it sends, its posts to the search object and the measurements it reports. A
 * typical test builds a task on the TaskTest fixture, calls StartTask, delivers 0x2106 to bring it
 * to a running state and completes a cycle with 0x210D. Scripted subclasses replace the SNR and
 * strength estimates, so a case sets the number a decision hangs on. Fields that undelivered
 * packets would fill are written directly. Fixture records outlive a single case, so loops clear
 * those they count.
 */
#include <cmath>
#include <string>

#include "engine/tracking/LxDspCcrnmm.h"
#include "engine/tracking/tests/TaskTestSupport.h"

namespace {

// A refinement task whose chip SNR and host SNR estimate the test sets.
class ScriptedCcr : public LxDspCcrnmm {
  public:
    using LxDspCcrnmm::LxDspCcrnmm;
    // Replaces the base's handling of the SNR packet, so it must clear the pending flag itself;
    // with the flag left set the cycle would still count as waiting for its SNR. The returned
    // status decides how the cycle goes on: the default 4 lets it be evaluated, 3 makes it fail.
    uint32_t ProcessSNR(const LxMeRspPacket&) override {
        ClearPending(kExpectSnr);
        snr_ = chipSnr;
        return status;
    }
    // Delivers the rounded host SNR as the return value and the unrounded one through raw. A
    // negative rawSnr falls back to hostSnr, so cases that do not depend on the fraction can leave
    // it alone.
    uint16_t CalculateMode1SnrZoom(bool*, uint32_t*, uint32_t*, uint16_t* early,
                                   float* raw) override {
        *early = earlySnr;
        *raw = rawSnr >= 0.0f ? rawSnr : static_cast<float>(hostSnr);
        return hostSnr;
    }
    // Reports an early SNR of 0 whatever earlySnr holds, so a script for the early peak has an
    // effect through the zoom estimate but not through this one.
    uint16_t CalculateMode1SnrNorm(bool*, uint32_t*, uint32_t*, uint16_t* early) override {
        *early = 0;
        return hostSnr;
    }
    float GetSignalStrength(uint32_t, uint32_t, uint32_t) override { return strength; }
    uint8_t chipSnr = 0;
    uint16_t hostSnr = 0;
    float strength = -150.0f;
    uint32_t status = 4;
    uint16_t earlySnr = 0;
    float rawSnr = -1.0f;  // the host SNR when negative
};

class CcrnmmTask : public TaskTest {
  protected:
    // Runs one cycle whose last packet is the SNR packet.
    void RunCycle(ScriptedCcr& ccr, uint8_t snr) {
        // Chip and host get the same value, so a case run through here cannot fail because the two
        // disagree. Tests of that disagreement set both fields themselves.
        ccr.chipSnr = snr;
        ccr.hostSnr = snr;
        // Marks the correlation vector and the registers as received without sending them. This
        // must come before the delivery: 0x210D has to be the last packet awaited, or the cycle
        // would not be evaluated when it arrives.
        ccr.ClearPending(LxDspBase::kExpectCorrVec);
        ccr.ClearPending(LxDspBase::kExpectCorRegs);
        Deliver(ccr, 0x210D);
    }
    // The kill command built here is a pattern: the count covers the recorded frames that resemble
    // it on the task's current channel.
    size_t KillFrames() { return FramesLike(LxMeCmdKill(&chipIf), task.channel).size(); }
};

TEST(LxDspCcrnmm, coherent_code_resolves_by_signal_and_bit_timing) {
    struct Case {
        uint8_t code;
        uint8_t svId;
        bool bitSync;
        uint8_t ms;
    };
    // Codes 251 to 255 are resolved by sv id and bit timing, while smaller codes are taken as
    // milliseconds. For example, 253 gives sv 60 10 ms with bit timing and 9 without, but sv 5
    // gets 10 and 11. Sv ids 33, 40 and 51 are the exception: without bit timing they get 1 ms
    // even where the code says 2, and with it 255 gives sv 40 just 2 ms. Sv 67 resolves as sv 5
    // does.
    const Case cases[] = {
        {255, 5, true, 20},  {255, 5, false, 19}, {255, 60, true, 10}, {255, 60, false, 9},
        {254, 5, true, 5},   {254, 5, false, 6},  {254, 60, true, 5},  {254, 60, false, 6},
        {253, 5, true, 10},  {253, 5, false, 11}, {253, 60, true, 10}, {253, 60, false, 9},
        {252, 5, true, 20},  {252, 5, false, 19}, {252, 60, true, 10}, {252, 60, false, 9},
        {251, 5, true, 10},  {251, 5, false, 11}, {251, 60, true, 10}, {251, 60, false, 11},
        {2, 5, false, 2},    {2, 60, true, 2},    {255, 40, true, 2},  {254, 40, false, 1},
        {251, 33, false, 1}, {2, 51, false, 1},   {7, 5, true, 7},     {250, 60, false, 250},
        {255, 67, false, 19}};
    for (const Case& c : cases) {
        EXPECT_EQ(LxDspCcrnmm::ResolveCoherent(c.code, c.svId, c.bitSync), c.ms)
            << "code " << int(c.code) << " sv " << int(c.svId) << " bit " << c.bitSync;
    }
}

TEST_F(CcrnmmTask, channels_ten_apart_trigger_at_the_same_offset) {
    std::vector<std::vector<uint32_t>> triggers;
    // Channels 3 and 13 share the last digit and must share an offset; 4 is the neighbour that
    // must differ. Without it, a trigger that ignored the channel would pass.
    for (uint8_t channel : {3, 13, 4}) {
        task.channel = channel;
        chip.frames.clear();
        {
            LxDspCcrnmm ccr(&task, LxSet32(), 254, 12000, 0, 10, 0);
            ccr.StartTask();
            const auto frames = FramesLike(LxMeCmdTrigger(0.0, 1, false, 0, &chipIf), channel);
            ASSERT_EQ(frames.size(), 1u) << "channel " << int(channel);
            triggers.push_back(frames[0].words);
        }
    }
    EXPECT_EQ(triggers[0], triggers[1]);
    EXPECT_NE(triggers[0], triggers[2]);
    task.channel = 3;
    chip.frames.clear();
    // Builds the words of a trigger at a known time for comparison, then removes the frame again
    // so the record holds no trace of it. It sends on channel 3 even for the value compared with
    // channel 4, so the comparison also relies on the words not depending on the channel.
    const auto at = [&](double t) {
        LxMeCmdTrigger(t, 1, false, 0, &chipIf).Send(3);
        auto words = chip.frames.back().words;
        chip.frames.pop_back();
        return words;
    };
    EXPECT_EQ(triggers[0], at(100.06)) << "channel 3 waits 3 x 20 ms";
    EXPECT_EQ(triggers[2], at(100.08)) << "channel 4 waits 20 ms longer";
}

TEST_F(CcrnmmTask, a_zero_coherent_length_programs_no_blocks) {
    LxDspCcrnmm ccr(&task, LxSet32(), 0, 12000, 0, 10, 0);
    ccr.StartTask();
    // Zero has to come through as zero in both the length and the block count, and the task must
    // still reach its programming state.
    EXPECT_EQ(ccr.coherentMs_, 0);
    EXPECT_EQ(ccr.coherentBlocks_, 0);
    EXPECT_TRUE(ccr.GetState() == LxDspCcrnmm::kProgram);
}

TEST_F(CcrnmmTask, nco_update_picks_window_then_bat_then_rate_aiding) {
    struct Case {
        double driftPpbPerS;
        bool aid;
        uint32_t ageMs;
        char source;
        double doppler;
    };
    // The expected Doppler of source 'W', which has to agree with the window the fixture sets up.
    const double window = 1e-6;
    const double bat = 2e-6 - 0.5e-6;
    // A drift of up to 4 ppb/s in either direction keeps the window's Doppler, even with aiding at
    // hand. Above that, aiding is used if its residual is younger than 2000 ms: 2e-6 less the
    // residual 0.5e-6 gives 1.5e-6. At exactly 2000 ms, or with no aiding, the window is corrected
    // by drift times 0.3: 4.01e-9 x 0.3 = 1.203e-9, so 1e-6 becomes 0.998797e-6, and a negative
    // drift raises it by as much.
    const Case cases[] = {
        {4.0, true, 100, 'W', window},
        {-4.0, true, 100, 'W', window},
        {4.01, true, 1999, 'B', bat},
        {4.01, true, 2000, 'R', window - 4.01e-9 * 0.3},
        {-4.01, false, 100, 'R', window + 4.01e-9 * 0.3},
    };
    for (const Case& c : cases) {
        LxDspCcrnmm ccr(&task, LxSet32(), 254, 12000, 0, 10, 0);
        ccr.StartTask();
        task.haveAid = c.aid;
        task.aidDoppler = 2e-6;
        // The age is counted back from the target time, so the limit is tested against the task's
        // target and not against a clock.
        task.residual.timeMs = static_cast<uint32_t>(task.targetMs) - c.ageMs;
        task.residual.residual = 0.5e-6;
        task.residual.driftRate = c.driftPpbPerS * 1e-9;
        ccr.UpdateNCO();
        EXPECT_EQ(ccr.lastNcoSource_, c.source) << c.driftPpbPerS << " " << c.ageMs;
        EXPECT_NEAR(ccr.programmedDoppler_, c.doppler, 1e-15) << c.driftPpbPerS;
    }
}

TEST_F(CcrnmmTask, zoom_decision_is_strict_at_the_uncertainty_limit) {
    const struct {
        double unc;
        // The two uncertainties lie 8.8e-10 s apart on either side of the decision: the larger one
        // runs wide, the smaller one zooms. Rounding either constant could move both to the same
        // side.
        QStateHandler running;
    } cases[] = {{0.00010752688, LxDspCcrnmm::kRunningWide}, {0.000107526, LxDspCcrnmm::kRunning}};
    for (const auto& c : cases) {
        task.window.trigTimeUncS = c.unc;
        LxDspCcrnmm ccr(&task, LxSet32(), 254, 12000, 0, 10, 0);
        ccr.StartTask();
        Deliver(ccr, 0x2106);
        EXPECT_TRUE(ccr.GetState() == c.running) << c.unc;
    }
}

TEST_F(CcrnmmTask, algorithm_ten_gives_up_on_a_weak_signal_after_five_seconds) {
    struct Case {
        bool zoom;
        uint8_t snr;
        uint16_t nonCoherent;  // x 6 ms
        bool stops;
    };
    // With 6 ms per coherent interval, 834 intervals make 5004 ms and 833 make 4998 ms, so the
    // pair brackets five seconds. The weakness limit depends on the mode: an SNR of 3 gives up in
    // zoom and 4 goes on, while outside zoom 4 gives up and 5 goes on.
    const Case cases[] = {
        {true, 3, 834, true},  {true, 4, 834, false},  {true, 3, 833, false},
        {false, 4, 834, true}, {false, 5, 834, false},
    };
    for (const Case& c : cases) {
        router.posts.clear();
        chip.frames.clear();
        // The time uncertainty selects the mode: 1e-5 s is below the zoom limit and 1e-3 s above
        // it.
        task.window.trigTimeUncS = c.zoom ? 1e-5 : 1e-3;
        ScriptedCcr ccr(&task, LxSet32(), 254, 12000, 0, 10, 0);
        ccr.StartTask();
        Deliver(ccr, 0x2106);
        // The elapsed times in the table hold only for 6 ms, which code 254 gives without bit
        // timing. Should the fixture change that, the test stops here instead of checking wrong
        // times.
        ASSERT_EQ(ccr.coherentMs_, 6);
        ccr.m_usNcStat = c.nonCoherent;
        RunCycle(ccr, c.snr);
        const bool waiting = ccr.GetState() == LxDspCcrnmm::kWaitHereToBeKilled;
        EXPECT_EQ(waiting, c.stops) << "zoom " << c.zoom << " snr " << int(c.snr);
        EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), c.stops ? 1u : 0u);
        EXPECT_EQ(KillFrames(), 0u) << "giving up leaves the kill to the search object";
    }
}

TEST_F(CcrnmmTask, zoom_cycle_hands_over_only_when_confirmed_and_strong_enough) {
    struct Case {
        uint8_t svId;
        uint8_t chipSnr;
        uint16_t hostSnr;
        float strength;
        bool reported;
        bool handedOver;
    };
    // A report needs 7 from both chip and host: 7/6 and 6/6 give nothing, even at -140. The
    // handover adds a strength limit for sv 60, which must lie above -154: -153.9 passes and
    // -154.0 is still reported but not handed over. Sv 5 is handed over even at -160.
    const Case cases[] = {
        {5, 7, 7, -160.0f, true, true},   {60, 7, 7, -153.9f, true, true},
        {60, 7, 7, -154.0f, true, false}, {5, 7, 6, -140.0f, false, false},
        {5, 6, 6, -140.0f, false, false},
    };
    for (const Case& c : cases) {
        router.posts.clear();
        task.filterMeas.clear();
        task.svId = c.svId;
        ScriptedCcr ccr(&task, LxSet32(), 254, 12000, 0, 10, 0);
        ccr.StartTask();
        Deliver(ccr, 0x2106);
        ASSERT_TRUE(ccr.GetState() == LxDspCcrnmm::kRunning);
        // These fields tell the cycle that a peak, a correlation vector and the registers were
        // seen. They are set after 0x2106, once the task is running, and before the SNR packet
        // that starts the evaluation.
        ccr.maxPosFlag_ = 1;
        ccr.corrSeen_ = 1;
        ccr.cycleSource_ = 1;
        ccr.carrierRegPresent_ = ccr.peakRegPresent_ = ccr.ncRegPresent_ = 1;
        ccr.strength = c.strength;
        ccr.chipSnr = c.chipSnr;
        ccr.hostSnr = c.hostSnr;
        ccr.ClearPending(LxDspBase::kExpectCorrVec);
        ccr.ClearPending(LxDspBase::kExpectCorRegs);
        Deliver(ccr, 0x210D);
        const std::string label = std::to_string(c.svId) + " " + std::to_string(c.chipSnr) + "/" +
                                  std::to_string(c.hostSnr) + " " + std::to_string(c.strength);
        EXPECT_EQ(!task.filterMeas.empty(), c.reported) << label;
        EXPECT_EQ(CountPosts(DSP2SO_M1EGY), c.handedOver ? 1u : 0u) << label;
        EXPECT_TRUE(ccr.GetState() == LxDspCcrnmm::kRunning) << "cycles go on: " << label;
    }
}

// Algorithm 9 reports an SNR of 6 only when its unrounded estimate passes
// 6.33: the accumulated SNR keeps the fraction the threshold needs.
TEST_F(CcrnmmTask, algorithm_nine_reports_six_by_its_fraction_above_the_threshold) {
    struct Case {
        float raw;
        bool reported;
    };
    // Both values round to 6, so the rounded SNR cannot tell them apart. Held in 64ths, 6.3
    // becomes 403 (403.2 rounded) and 6.4 becomes 410 (409.6 rounded), while the threshold lies at
    // about 405.1.
    const Case cases[] = {{6.3f, false}, {6.4f, true}};
    for (const Case& c : cases) {
        task.filterMeas.clear();
        ScriptedCcr ccr(&task, LxSet32(), 2, 1000, 1, 9, 0);
        ccr.StartTask();
        Deliver(ccr, 0x2106);
        ASSERT_TRUE(ccr.GetState() == LxDspCcrnmm::kRunning);
        ccr.maxPosFlag_ = 1;
        ccr.corrSeen_ = 1;
        ccr.cycleSource_ = 1;
        ccr.carrierRegPresent_ = ccr.peakRegPresent_ = ccr.ncRegPresent_ = 1;
        ccr.rawSnr = c.raw;
        ccr.modelError_ = 0.1f;  // a clean fit: the report passes the quality gate
        RunCycle(ccr, 6);
        EXPECT_EQ(ccr.accumulatedSnr_, static_cast<uint32_t>(std::lround(c.raw * 64.0f)));
        EXPECT_EQ(!task.filterMeas.empty(), c.reported) << c.raw;
    }
}

// A strong cycle with a good earlier peak takes that peak's fit: the
// measurement's code offset moves by the distance between the two fits.
TEST_F(CcrnmmTask, the_early_peak_moves_the_fit_to_the_earlier_peak) {
    float offsets[2] = {};
    for (int useEarly = 0; useEarly < 2; ++useEarly) {
        task.filterMeas.clear();
        ScriptedCcr ccr(&task, LxSet32(), 254, 12000, 0, 10, 0);
        ccr.StartTask();
        Deliver(ccr, 0x2106);
        ccr.maxPosFlag_ = 1;
        ccr.corrSeen_ = 1;
        ccr.cycleSource_ = 1;
        ccr.carrierRegPresent_ = ccr.peakRegPresent_ = ccr.ncRegPresent_ = 1;
        // Both fits are given as successful, since no correlation packet is delivered to compute
        // them. The main peak sits at index 7.0 and the earlier one at 2.75.
        ccr.fitStatus_ = 1;
        ccr.secondFitStatus_ = 1;
        ccr.fitIndex_ = 7.0f;
        ccr.secondIndex_ = 2.75f;
        ccr.strength = -140.0f;
        // With a cycle SNR of 9, an early SNR of 8 is good enough to take the earlier peak and 5
        // is not. Taking it also sets mode3Prevent_.
        ccr.earlySnr = useEarly != 0 ? 8 : 5;
        RunCycle(ccr, 9);
        ASSERT_EQ(task.filterMeas.size(), 1u) << useEarly;
        EXPECT_FLOAT_EQ(ccr.fitIndex_, useEarly != 0 ? 2.75f : 7.0f);
        EXPECT_EQ(ccr.mode3Prevent_, useEarly != 0);
        // The offset is reported in seconds; multiplied by the code rate count it becomes samples,
        // the unit of the fit index. The two runs must then differ by 7.0 - 2.75 = 4.25.
        offsets[useEarly] = task.filterMeas[0].codePhaseOffsetS * ccr.codeRateCount_;
    }
    EXPECT_NEAR(offsets[0] - offsets[1], 7.0f - 2.75f, 1e-3f);
}

TEST_F(CcrnmmTask, a_bad_snr_status_fails_the_cycle_with_a_kill) {
    ScriptedCcr ccr(&task, LxSet32(), 254, 12000, 0, 10, 0);
    ccr.StartTask();
    Deliver(ccr, 0x2106);
    chip.frames.clear();
    ccr.status = 3;
    // An SNR of 9 is strong, so the failure can come only from the status. Unlike giving up on a
    // weak signal, this path sends the kill itself.
    RunCycle(ccr, 9);
    EXPECT_TRUE(ccr.GetState() == LxDspCcrnmm::kWaitHereToBeKilled);
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_EQ(KillFrames(), 1u);
}

TEST_F(CcrnmmTask, micro_bin_exit_waits_for_a_quarter_of_the_dwell_unless_strong) {
    struct Case {
        uint8_t snr;
        uint16_t elapsedMs;
        bool exits;
        const char* log;
    };
    // A quarter of the 30000 ms dwell is 7500 ms. An SNR of 7 has to wait for it, 8 may leave at
    // 1000 ms, and 6 does not leave even after 9000 ms. The expected log texts differ from case to
    // case, so a line left by an earlier case cannot satisfy a later one.
    const Case cases[] = {
        {7, 7490, false, "(7490ms >= 7500ms min) no"},
        {7, 7500, true, "(7500ms >= 7500ms min) YES"},
        {8, 1000, true, "(1000ms < 7500ms min) EARLY!"},
        {8, 8000, true, "(8000ms < 7500ms min) YES!"},
        {6, 9000, false, nullptr},
    };
    for (const Case& c : cases) {
        LxDspCcrnmm ccr(&task, LxSet32(), 253, 30000, 0, 14, 1);
        ccr.StartTask();
        // Fixes the interval at 10 ms so that the count of elapsed / 10 reproduces the table's
        // times: 7490 ms is 749 intervals.
        ccr.coherentMs_ = 10;
        ccr.m_usNcStat = c.elapsedMs / 10;
        ccr.snr_ = c.snr;
        bool valid = true;
        EXPECT_EQ(ccr.MicroBinEarlyExit(&valid), c.exits) << int(c.snr) << " " << c.elapsedMs;
        EXPECT_EQ(valid, c.exits);
        if (c.log != nullptr) {
            EXPECT_TRUE(engine.host.Logged(c.log)) << c.log;
        }
    }
}

TEST_F(CcrnmmTask, partner_result_is_used_only_when_stronger_and_below_the_limit) {
    struct Case {
        float own;
        float partner;
        bool accepted;
        bool usePartner;
    };
    // A partner of 4.5 replaces an own 4.0, but on a tie or when weaker the own result stays and
    // is still accepted. A partner of 4.9 is over the limit and refuses the combination, as does
    // an own SNR of 2.0 beside a partner of 4.5.
    const Case cases[] = {
        {4.0f, 4.5f, true, true},  {4.5f, 4.5f, true, false},  {4.0f, 4.9f, false, false},
        {4.5f, 4.0f, true, false}, {2.0f, 4.5f, false, false}, {3.9f, 3.9f, true, false},
    };
    for (const Case& c : cases) {
        LxDspCcrnmm ccr(&task, LxSet32(), 251, 18000, 0, 30, 0);
        LxDspPartnerLink other;
        ccr.PartnerLink().Link(&other);
        ccr.m_dTimeStampSecs = 50.0;
        ccr.m_usNcStat = 0;
        ccr.m_usMaxPos = 275;
        ccr.fitIndex_ = 6.0f;
        ccr.accumulatedSnr_ = static_cast<uint32_t>(std::lround(c.own * 64.0f));
        other.Publish({c.partner, 0.5f, 50.05, 1});
        // Starts as true so that the cases expecting false prove that the call writes it, on
        // refusal as well.
        bool usePartner = true;
        EXPECT_EQ(ccr.CombinedMeas(&usePartner), c.accepted) << c.own << " " << c.partner;
        EXPECT_EQ(usePartner, c.usePartner) << c.own << " " << c.partner;
    }
}

TEST_F(CcrnmmTask, partner_result_far_in_time_or_fit_is_refused) {
    LxDspCcrnmm ccr(&task, LxSet32(), 251, 18000, 0, 30, 0);
    LxDspPartnerLink other;
    bool usePartner = true;
    EXPECT_FALSE(ccr.CombinedMeas(&usePartner)) << "nothing linked";
    ccr.PartnerLink().Link(&other);
    ccr.m_dTimeStampSecs = 50.0;
    ccr.m_usMaxPos = 275;
    ccr.fitIndex_ = 6.0f;
    ccr.accumulatedSnr_ = 256;
    // Each publication breaks one condition and keeps the others: 0.125 s apart in time, then 2.0
    // samples apart in fit, then the valid flag cleared with 1.9 samples, just inside the fit
    // limit. The limits themselves are refused.
    other.Publish({4.5f, 0.0f, 50.125, 1});
    EXPECT_FALSE(ccr.CombinedMeas(&usePartner)) << "a quarter of the report period apart";
    other.Publish({4.5f, 2.0f, 50.0, 1});
    EXPECT_FALSE(ccr.CombinedMeas(&usePartner)) << "two samples apart";
    other.Publish({4.5f, 1.9f, 50.0, 0});
    EXPECT_FALSE(ccr.CombinedMeas(&usePartner)) << "unconfirmed";
}

TEST_F(CcrnmmTask, an_unconfirmed_cycle_reaches_the_paired_task_as_invalid) {
    LxDspCcrnmm a(&task, LxSet32(), 251, 18000, 0, 30, 0);
    LxDspCcrnmm b(&task, LxSet32(), 251, 18000, 0, 30, 0);
    a.PairWith(&b);
    ASSERT_EQ(b.PartnerLink().PartnerTask(), &a);
    a.accumulatedSnr_ = 320;
    // The argument means unconfirmed, so true publishes an invalid result. After false, the
    // partner reads 320 / 64 = 5.0.
    a.PublishToPartner(true);
    EXPECT_EQ(b.PartnerLink().Read().valid, 0);
    a.PublishToPartner(false);
    EXPECT_EQ(b.PartnerLink().Read().valid, 1);
    EXPECT_FLOAT_EQ(b.PartnerLink().Read().snr, 5.0f);
    a.PairWith(nullptr);
    EXPECT_EQ(b.PartnerLink().Read().valid, 0) << "an unpaired task reads nothing";
}

// A refinement task whose mode-3 SNR the test sets as well.
class ScriptedMode3Ccr : public ScriptedCcr {
  public:
    using ScriptedCcr::ScriptedCcr;
    // A constant far from any limit, so the SNR does not decide these cases and the shape of the
    // delay values does.
    float GetM3Snr(float, uint32_t, uint32_t, uint32_t, uint32_t, bool) override { return 1000.0f; }
    // The record as the task hands it over, before the base's quality gate.
    void SetDSPMeas(LxMeDspMeas& meas) override { reported.push_back(meas); }
    std::vector<LxMeDspMeas> reported;
    // Moves on to mode 3 as the running state's handler does.
    void EnterMode3() {
        // Transition is called outside event handling here, so the source state has to be set by
        // hand first.
        mySource = myState;
        Transition(kMode3);
    }
};

// The mode-3 report's code phase is the fitted peak's distance from the
// centre of the delay values: a peak on the programmed code phase reports none.
TEST_F(CcrnmmTask, mode3_code_phase_is_taken_from_the_centre_of_the_delay_values) {
    for (const M3PeakCase& c : M3PeakCases()) {
        ScriptedMode3Ccr ccr(&task, LxSet32(), 1, 100, 1, 18, 0);
        ccr.StartTask();
        ccr.EnterMode3();
        ASSERT_TRUE(ccr.GetState() == LxDspCcrnmm::kMode3) << c.label;
        // The frequency packet came first and found the signal.
        ccr.m3Record_.ratio = 1.0f;
        // With the frequency packet marked as received, the delay values are the last thing
        // awaited and their delivery produces the report.
        ccr.ClearPending(LxDspBase::kExpectHssFreq);
        ccr.codeRateCount_ = 2046000;  // as the programming of the cycle left it
        Deliver(ccr, 0x2101, M3Values(c.values));
        ASSERT_EQ(ccr.fitStatus_, 1u) << c.label;
        ASSERT_EQ(ccr.reported.size(), 1u) << c.label;
        EXPECT_NEAR(ccr.reported[0].codePhaseOffsetS * static_cast<float>(ccr.codeRateCount_),
                    c.offsetSamples, 1e-3f)
            << c.label;
    }
}

// A refinement task whose mode-3 SNR the test sets, reporting through the
// base's quality gate to the search object's filter.
class GatedMode3Ccr : public ScriptedCcr {
  public:
    using ScriptedCcr::ScriptedCcr;
    float GetM3Snr(float, uint32_t, uint32_t, uint32_t, uint32_t, bool) override { return 1000.0f; }
    void EnterMode3() {
        mySource = myState;
        Transition(kMode3);
    }
};

// The mode-3 report carries the fit's model error as its quality: a clean
// correlation triangle passes the gate, a flat top (no single peak) does
// not, first fix or not.
TEST_F(CcrnmmTask, mode3_reports_pass_the_quality_gate_on_the_fits_model_error) {
    struct Case {
        const char* label;
        std::vector<uint32_t> values;
        bool reaches;
    };
    // The triangle climbs and falls in even steps of 200 around one peak at the centre. The
    // plateau has five equal values, so no position stands out and the model fits badly.
    const Case cases[] = {
        {"clean triangle", {100, 300, 500, 700, 500, 300, 100}, true},
        {"flat top", {100, 700, 700, 700, 700, 700, 100}, false},
    };
    for (const Case& c : cases) {
        task.filterMeas.clear();
        GatedMode3Ccr ccr(&task, LxSet32(), 1, 100, 1, 18, 0);
        ccr.StartTask();
        ccr.EnterMode3();
        ASSERT_TRUE(ccr.GetState() == LxDspCcrnmm::kMode3) << c.label;
        ccr.m3Record_.ratio = 1.0f;
        ccr.ClearPending(LxDspBase::kExpectHssFreq);
        ccr.codeRateCount_ = 2046000;
        Deliver(ccr, 0x2101, M3Values(c.values));
        // The flat top may be stopped at either of two places, by the fit itself or later by the
        // gate, and both count as correct. The clean triangle must not end up here.
        if (ccr.fitStatus_ != 1u) {
            EXPECT_FALSE(c.reaches) << c.label;
            EXPECT_TRUE(task.filterMeas.empty()) << c.label;
            continue;
        }
        EXPECT_EQ(task.filterMeas.size(), c.reaches ? 1u : 0u)
            << c.label << " model error " << ccr.modelError_;
        if (!task.filterMeas.empty()) {
            EXPECT_EQ(task.filterMeas[0].mode, LxMeDspMeas::MIXMODE);
            EXPECT_FLOAT_EQ(task.filterMeas[0].acqSecondValue, ccr.modelError_) << c.label;
        }
    }
}

}  // namespace
