/*
 * Runs the tasks that track, reacquire and park a channel in power-saving operation against a
 * recorded chip and host. Each task is built with an interval and a correlation time where it
 * needs them, and StartTask must run before any packet, timeout or ProcessTrack call. Packets
 * enter through Deliver and timeouts through Signal; the outcome is read from the frames sent to
 * the chip, the messages posted to the host and the records in filterMeas. The scripted subclasses
 * replace the SNR calculations, so a test can choose between weak and strong results directly.
 */
#include "engine/tracking/LxDspPm1Reacq.h"
#include "engine/tracking/LxDspPmmTrk.h"
#include "engine/tracking/LxDspWait4Kill.h"
#include "engine/tracking/tests/TaskTestSupport.h"

namespace {

// A tracking task whose mode-3 SNR the test sets.
class ScriptedPmm : public LxDspPmmTrk {
  public:
    using LxDspPmmTrk::LxDspPmmTrk;
    // The arguments are ignored, so a test picks the SNR without preparing noise tables or block
    // counts.
    float GetM3Snr(float, uint32_t, uint32_t, uint32_t, uint32_t, bool) override { return snr; }
    float snr = 1.0f;
};

// A reacquisition task whose chip SNR status and host SNR the test sets.
class ScriptedReacq : public LxDspPm1Reacq {
  public:
    using LxDspPm1Reacq::LxDspPm1Reacq;
    // The pending bit has to be cleared here as the replaced method would do, or the result would
    // stay incomplete.
    uint32_t ProcessSNR(const LxMeRspPacket&) override {
        ClearPending(kExpectSnr);
        snr_ = 3;
        return status;
    }
    // Normal and zoom return the same SNR, so the outcome does not depend on the mode the task is
    // in.
    uint16_t CalculateMode1SnrNorm(bool*, uint32_t*, uint32_t*, uint16_t*) override { return 3; }
    uint16_t CalculateMode1SnrZoom(bool*, uint32_t*, uint32_t*, uint16_t*, float*) override {
        return 3;
    }
    // With 2 the task goes on searching; the kill test sets 4.
    uint32_t status = 2;
};

class PowerModeTask : public TaskTest {
  protected:
    // The kill command built here is not sent; it is the pattern by which FramesLike picks the
    // matching frames of this channel.
    size_t KillFrames() { return FramesLike(LxMeCmdKill(&chipIf), task.channel).size(); }
    // One reacquisition result: trigger, then the SNR packet completes it.
    void ReacqResult(ScriptedReacq& reacq) {
        Deliver(reacq, 0x2106);
        // No correlation packets are delivered, so their two pending bits are cleared by hand.
        // That leaves the SNR packet as the one that completes the result.
        reacq.ClearPending(LxDspBase::kExpectCorrVec);
        reacq.ClearPending(LxDspBase::kExpectCorRegs);
        Deliver(reacq, 0x210D);
    }
};

TEST_F(PowerModeTask, correlation_time_sets_blocks_alignment_and_interval_blocks) {
    struct Case {
        uint8_t svId;
        uint16_t corrMs;
        uint16_t intervalMs;
        int32_t rfType;
        uint8_t coherent;
        uint16_t blocks;
        uint16_t aligned;
        uint16_t perInterval;
    };
    // Blocks are the correlation time divided by the coherent length: 210 / 5 = 42. The aligned
    // time is rounded up to a multiple of 20 ms: 210 becomes 220 and 310 becomes 320. The last
    // column fits blocks x coherent ms x 1000 / interval, times 0.8 for rfType 7: 42 x 5 x 1 x 0.8
    // = 168, and 62 x 5 x 0.5 = 155 for rfType 3. An interval of 0 gives 0 instead of a division
    // by zero.
    const Case cases[] = {
        {5, 210, 1000, 7, 5, 42, 220, 168},  {5, 200, 1000, 7, 5, 40, 200, 160},
        {5, 200, 1000, 3, 5, 40, 200, 200},  {40, 300, 1000, 7, 1, 300, 300, 240},
        {60, 310, 2000, 3, 5, 62, 320, 155}, {5, 200, 0, 7, 5, 40, 200, 0},
    };
    for (const Case& c : cases) {
        task.svId = c.svId;
        cfg.rfType = c.rfType;
        ScriptedPmm pmm(&task, LxSet32(), c.intervalMs, c.corrMs);
        pmm.StartTask();
        EXPECT_EQ(pmm.coherentLength_, c.coherent) << c.corrMs;
        EXPECT_EQ(pmm.coherentBlocks_, c.blocks) << c.corrMs;
        EXPECT_EQ(pmm.alignedCorrTimeMs_, c.aligned) << c.corrMs;
        EXPECT_EQ(pmm.GetNumBlocksPerMsmtIntvl(), c.perInterval) << c.corrMs;
        // Reacquisition has to arrive at the same block counts as tracking for the same times.
        ScriptedReacq reacq(&task, LxSet32(), c.intervalMs, c.corrMs);
        reacq.StartTask();
        EXPECT_EQ(reacq.coherentBlocks_, c.blocks) << c.corrMs;
        EXPECT_EQ(reacq.GetNumBlocksPerMsmtIntvl(), c.perInterval) << c.corrMs;
    }
}

TEST_F(PowerModeTask, trigger_lies_one_aligned_correlation_time_before_the_aiding) {
    task.window.dopplerCentre = 1e-6;
    ScriptedPmm pmm(&task, LxSet32(), 1000, 210);
    pmm.StartTask();
    // The frames are collected before the reference trigger goes out below, otherwise two would
    // match.
    const auto sent = FramesLike(LxMeCmdTrigger(0.0, 0, false, 0, &chipIf), task.channel);
    ASSERT_EQ(sent.size(), 1u);
    // 210 ms is aligned to 0.22 s, which the Doppler of 1e-6 shortens to 0.21999978 s. Sending the
    // expected trigger through the same chip lets the two be compared word by word.
    LxMeCmdTrigger(100.0 - 0.22 * (1.0 - 1e-6), 0, false, 0, &chipIf).Send(task.channel);
    EXPECT_EQ(sent[0].words, chip.frames.back().words);
}

TEST_F(PowerModeTask, tracking_start_tells_the_engine_no_bits_come) {
    ScriptedPmm pmm(&task, LxSet32(), 1000, 200);
    pmm.StartTask();
    ASSERT_EQ(task.blocks.size(), 1u);
    EXPECT_TRUE(task.blocks[0].fll.IsFll());
    EXPECT_EQ(task.blocks[0].fll.m_ucNumBits, 0);
    EXPECT_EQ(task.blocks[0].pll.m_usSvId, task.svId);
}

TEST_F(PowerModeTask, zero_magnitude_counts_as_weak_and_three_give_up) {
    ScriptedPmm pmm(&task, LxSet32(), 1000, 200);
    pmm.StartTask();
    pmm.magnitude_ = 0.0f;
    EXPECT_FALSE(pmm.ProcessTrack());
    // A magnitude of 0 has no finite value in dB, so the fixed level of -174 dBm stands in for it.
    EXPECT_FLOAT_EQ(pmm.LastMeas().signalStrengthDbm, -174.0f);
    EXPECT_TRUE(task.filterMeas.empty()) << "a weak result is not handed over";
    EXPECT_FALSE(pmm.ProcessTrack());
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 0u);
    // The return value tells the caller that the task has given up: the third weak result in a row
    // returns true and posts the message once.
    EXPECT_TRUE(pmm.ProcessTrack());
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 1u);
}

TEST_F(PowerModeTask, a_strong_result_resets_the_weak_count) {
    ScriptedPmm pmm(&task, LxSet32(), 1000, 200);
    pmm.StartTask();
    pmm.peakFitStatus_ = 1;
    for (int i = 0; i < 2; ++i) {
        pmm.magnitude_ = 0.0f;
        EXPECT_FALSE(pmm.ProcessTrack());
    }
    pmm.magnitude_ = 100.0f;
    pmm.snr = 1000.0f;
    EXPECT_FALSE(pmm.ProcessTrack());
    EXPECT_EQ(task.filterMeas.size(), 1u);
    EXPECT_EQ(pmm.weakCount_, 0u);
    pmm.magnitude_ = 0.0f;
    // Without the reset this would be the third weak result and would return true. After it, two
    // more weak results are allowed again.
    EXPECT_FALSE(pmm.ProcessTrack());
    EXPECT_FALSE(pmm.ProcessTrack());
}

TEST_F(PowerModeTask, code_correction_only_for_gps_offsets_above_the_limit) {
    // The limit applies to the size of the offset, not its sign, and lies between 0.01 and 0.5.
    // SVs 40, 60 and 67 get no correction even at 0.5.
    const struct {
        uint8_t svId;
        float offset;
        size_t sent;
    } cases[] = {{5, 0.5f, 1},  {5, -0.5f, 1}, {5, 0.01f, 0},
                 {40, 0.5f, 0}, {60, 0.5f, 0}, {67, 0.5f, 0}};
    for (const auto& c : cases) {
        task.svId = c.svId;
        // The chip is shared by all cases, so frames of the case before would be counted too.
        chip.frames.clear();
        ScriptedPmm pmm(&task, LxSet32(), 1000, 200);
        pmm.StartTask();
        pmm.peakFitStatus_ = 1;
        pmm.magnitude_ = 100.0f;
        pmm.snr = 1000.0f;
        pmm.fitIndex_ = c.offset;
        pmm.ProcessTrack();
        const uint8_t gps = 5;
        EXPECT_EQ(FramesLike(LxMeCmdSvTime(0, 1.0, gps, &chipIf), task.channel).size(), c.sent)
            << int(c.svId) << " " << c.offset;
    }
}

// The float mini vector's fit places the peak among the delay values; only
// a peak off their centre is a code error worth correcting.
TEST_F(PowerModeTask, code_phase_and_correction_are_taken_from_the_centre_of_the_delay_values) {
    // A GPS satellite is needed, since the others get no correction whatever the offset.
    task.svId = 5;
    for (const M3PeakCase& c : M3PeakCases()) {
        chip.frames.clear();
        task.filterMeas.clear();
        ScriptedPmm pmm(&task, LxSet32(), 1000, 200);
        pmm.StartTask();
        // Here the packet itself runs the fit and sets the fit status, which the tests above set
        // by hand.
        Deliver(pmm, 0x2101, M3Values(c.values));
        ASSERT_EQ(pmm.peakFitStatus_, 1u) << c.label;
        pmm.magnitude_ = 100.0f;
        pmm.snr = 1000.0f;
        pmm.ProcessTrack();
        const LxMeDspMeas& m = pmm.LastMeas();
        ASSERT_NE(pmm.codeRateCount_, 0u);
        // Multiplying seconds by the code rate count gives the offset in samples again, the unit
        // of the case table.
        EXPECT_NEAR(m.codePhaseOffsetS * static_cast<float>(pmm.codeRateCount_), c.offsetSamples,
                    1e-3f)
            << c.label;
        EXPECT_EQ(FramesLike(LxMeCmdSvTime(0, 1.0, 5, &chipIf), task.channel).size(),
                  c.offsetSamples == 0.0f ? 0u : 1u)
            << c.label;
    }
}

TEST_F(PowerModeTask, carrier_phase_follows_the_doppler_of_valid_results) {
    ScriptedPmm pmm(&task, LxSet32(), 1000, 200);
    pmm.StartTask();
    pmm.magnitude_ = 100.0f;
    pmm.snr = 1000.0f;
    pmm.ProcessTrack();
    // Time and Doppler are taken between the two results, because the second ProcessTrack call
    // overwrites them.
    const double t1 = pmm.m_dTimeStampSecs;
    const double d = pmm.LastMeas().doppler;
    EXPECT_DOUBLE_EQ(pmm.LastMeas().carrierPhaseM, 0.0) << "the first result starts the phase";
    pmm.ProcessTrack();
    // The phase runs against the Doppler: a Doppler of 1e-6 held for 1 s changes it by about
    // -299.8 m. Two results at an interval of 1000 ms also bring the report time to 2000.
    const double expected = d * (pmm.m_dTimeStampSecs - t1) * 299792458.0;
    EXPECT_NEAR(pmm.LastMeas().carrierPhaseM, -expected, 1e-6);
    EXPECT_EQ(pmm.reportTimeMs_, 2000u);
}

TEST_F(PowerModeTask, reacquisition_gives_up_after_fourteen_results) {
    ScriptedReacq reacq(&task, LxSet32(), 1000, 200);
    reacq.StartTask();
    // The status stays at 2, so the count of results alone ends the search: thirteen leave the
    // task running and the fourteenth stops it.
    for (int i = 0; i < 13; ++i) {
        ReacqResult(reacq);
    }
    EXPECT_TRUE(reacq.GetState() == LxDspPm1Reacq::kRunning);
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 0u);
    ReacqResult(reacq);
    EXPECT_TRUE(reacq.GetState() == LxDspPm1Reacq::kWaitHereToBeKilled);
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 1u);
}

TEST_F(PowerModeTask, reacquisition_snr_status_other_than_two_kills_the_channel) {
    ScriptedReacq reacq(&task, LxSet32(), 1000, 200);
    reacq.StartTask();
    reacq.status = 4;
    // Frames sent by StartTask are dropped, so that the kill counted below belongs to the result.
    chip.frames.clear();
    ReacqResult(reacq);
    EXPECT_TRUE(reacq.GetState() == LxDspPm1Reacq::kWaitHereToBeKilled);
    EXPECT_EQ(KillFrames(), 1u);
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 1u);
}

TEST_F(PowerModeTask, kill_confirmation_arriving_twice_posts_once) {
    LxDspWait4Kill park(&task, LxSet32());
    park.StartTask();
    Deliver(park, 0x2205);
    Deliver(park, 0x2205);
    // The first confirmation is remembered in killConfirmed_, so the repeated packet adds no
    // second post.
    EXPECT_EQ(CountPosts(DSP2SO_KILL_CONFIRMED), 1u);
    EXPECT_EQ(park.killConfirmed_, 1);
}

TEST_F(PowerModeTask, parking_repeats_the_kill_until_confirmed) {
    LxDspWait4Kill park(&task, LxSet32());
    park.StartTask();
    // Starting to park sends nothing; each timeout then sends one kill command.
    EXPECT_EQ(KillFrames(), 0u);
    Signal(park, DSP2DSP_WAIT_FOR_KILL_TIMEOUT);
    Signal(park, DSP2DSP_WAIT_FOR_KILL_TIMEOUT);
    EXPECT_EQ(KillFrames(), 2u);
    Deliver(park, 0x2106);
    EXPECT_EQ(CountPosts(DSP2SO_KILL_CONFIRMED), 0u) << "another packet confirms nothing";
    // The packet code is that of a confirmation, but it arrives with a sequence error. The error
    // is posted and the packet does not count as confirmed.
    Deliver(park, 0x2205, {0}, AI2DSP_GOT_PACKET_SEQ_NO);
    EXPECT_EQ(CountPosts(DSP2SO_SEQ_ERROR), 1u);
    EXPECT_EQ(CountPosts(DSP2SO_KILL_CONFIRMED), 0u);
}

}  // namespace
