#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/frame/LxMeSignal.h"
#include "engine/tracking/LxDspBase.h"
#include "engine/tracking/tests/DspTestSupport.h"

namespace {

class DspTime : public DspTest {
  protected:
    DspTime() {
        LxMeHeartbeatRec hb;
        hb.heartbeatTimeS = 100.0;
        hb.counterWord = 1000;
        cfg.SetHeartbeatRecord(hb, false);
    }

    // Channel time word 1 for a 16-bit carrier reading of whole and 1/256
    // cycles, and a clock fraction.
    static uint32_t CarrierWord(uint32_t whole, uint32_t fraction256, uint32_t clockFraction = 0) {
        return (whole << 16) | (fraction256 << 8) | clockFraction;
    }

    // Feeds channel-time packets whose carrier advances by `step` cycles per
    // packet from `start`, every `ticks` HsClk ticks; returns the task's
    // accumulated phase.
    double Run(double start, double step, uint32_t ticks, int packets) {
        TestTask task(&adapter);
        task.blockLength_ = 20;
        task.firstBlockLength_ = 20;
        task.codeInc_ = 0x40000000;
        task.lastHsClk_ = 5000;
        task.lastCarrierPhase_ = start;
        double phase = start;
        for (int i = 0; i < packets; ++i) {
            phase = std::fmod(phase + step, 65536.0);
            uint32_t whole = static_cast<uint32_t>(phase);
            uint32_t frac = static_cast<uint32_t>((phase - whole) * 256.0);
            std::vector<uint32_t> words = {5000u + ticks * (i + 1), CarrierWord(whole, frac)};
            task.ProcessChanTime(Packet(words));
        }
        return task.accumCarrierPhase_;
    }
};

TEST_F(DspTime, a_carrier_wrap_keeps_the_accumulated_phase) {
    ASSERT_GT(cfg.sampleClockHz, 0.0);
    const uint32_t ticks = static_cast<uint32_t>(cfg.sampleClockHz / 1000.0);  // 1 ms
    const double expected = ticks * cfg.m_dIfFreqHz / cfg.sampleClockHz;
    // The chip's carrier advanced 3.5 cycles more than the programmed IF
    // each time; the phase starts once far from and once just below the
    // 16-bit wrap.
    const double step = std::fmod(std::fabs(expected) + 3.5, 65536.0);
    const double far = Run(1000.0, expected < 0 ? -step : step, ticks, 4);
    const double wrapped = Run(65530.0, expected < 0 ? -step : step, ticks, 4);
    EXPECT_NEAR(far, wrapped, 1e-6);
    EXPECT_NEAR(std::fabs(far), 4 * 3.5, 0.05);
}

TEST_F(DspTime, the_second_block_estimates_the_carrier_nco) {
    const uint32_t ticks = static_cast<uint32_t>(cfg.sampleClockHz / 1000.0);
    TestTask task(&adapter);
    task.blockLength_ = 1;
    task.firstBlockLength_ = 1;
    task.codeInc_ = 0x40000000;
    task.lastHsClk_ = 0;
    const uint32_t programmed = 0x12345678;
    task.m_ulCarrierInc = programmed;
    // The reading that makes the estimate exactly the programmed value.
    const double cycles = static_cast<double>(programmed) / 4294967296.0 * ticks;
    auto packetAt = [&](uint32_t n, double extraCycles) {
        double phase = std::fmod(cycles * n + extraCycles, 65536.0);
        uint32_t whole = static_cast<uint32_t>(phase);
        uint32_t frac = static_cast<uint32_t>(std::lround((phase - whole) * 256.0));
        return std::vector<uint32_t>{ticks * n, CarrierWord(whole, frac)};
    };
    std::vector<uint32_t> first = packetAt(1, 0.0);
    EXPECT_GE(task.ProcessChanTime(Packet(first)), 0.0);
    EXPECT_EQ(task.m_ulCarrierInc, programmed) << "the first block keeps the programmed value";
    EXPECT_EQ(task.firstBlock_, 0);
    EXPECT_EQ(task.ncoEstimatePending_, 1);
    // One more cycle in the second block: about 2^32 / ticks counts off.
    std::vector<uint32_t> second = packetAt(2, 1.0);
    EXPECT_EQ(task.ProcessChanTime(Packet(second)), -1.0);
    EXPECT_NE(task.m_ulCarrierInc, programmed);
    EXPECT_EQ(task.ncoEstimatePending_, 0);
    EXPECT_EQ(task.epochCount_, 2u);
}

// The estimate is checked against the programmed word modulo 2^32: near a
// zero carrier frequency the two lie on either side of the wrap and are still
// neighbours.
TEST_F(DspTime, the_nco_estimate_is_compared_across_the_word_wrap) {
    // With no intermediate frequency a carrier advance of 1/256 cycle over
    // 2^23 ticks estimates the word 1.
    cfg.m_dIfFreqHz = 0.0;
    const uint32_t ticks = 1u << 23;
    const struct {
        uint32_t programmed;
        bool rejected;
    } cases[] = {{0xFFFFFFFFu, false}, {0xFFFFFFFEu, true}, {3u, false}, {4u, true}};
    for (const auto& c : cases) {
        TestTask task(&adapter);
        task.blockLength_ = 1;
        task.firstBlockLength_ = 1;
        task.codeInc_ = 0x40000000;
        task.lastHsClk_ = 0;
        task.m_ulCarrierInc = c.programmed;
        std::vector<uint32_t> first = {ticks, CarrierWord(0, 0)};
        ASSERT_GE(task.ProcessChanTime(Packet(first)), 0.0);
        std::vector<uint32_t> second = {2 * ticks, CarrierWord(0, 1)};
        const double result = task.ProcessChanTime(Packet(second));
        EXPECT_EQ(task.m_ulCarrierInc, 1u) << c.programmed;
        EXPECT_EQ(result == -1.0, c.rejected) << c.programmed;
    }
}

TEST_F(DspTime, a_trigger_sets_the_time_stamp_and_flags) {
    TestTask task(&adapter);
    task.firstBlock_ = 0;
    task.accumCarrierPhase_ = 5.0;
    const double perTick = 1.0 / cfg.sampleClockHz;
    const uint32_t hs = 1000 + 10009;
    std::vector<uint32_t> words = {hs, (1u << 19) | (1u << 20) | (5u << 24) | (1u << 18), 0,
                                   0x7Fu << 24};
    task.ProcessTrig(Packet(words));
    EXPECT_EQ(task.firstBlock_, 1);
    EXPECT_EQ(task.fastCodeRate_, 1);
    EXPECT_EQ(task.codeRateCount_, 5115000u);
    EXPECT_EQ(task.m3ValueCount_, 5);
    EXPECT_EQ(task.trigFlagB20_, 1);
    EXPECT_EQ(task.epochByte_, 0x7F);
    EXPECT_EQ(task.accumCarrierPhase_, 0.0);
    EXPECT_NEAR(task.trigTime_, 100.0 + 10000.0 * perTick, 1e-12);
    EXPECT_EQ(task.m_dTimeStampSecs, task.trigTime_) << "not programmed: no code-phase advance";
    EXPECT_EQ(task.lastHsClk_, hs);
}

TEST_F(DspTime, a_trigger_just_before_a_millisecond_restarts_the_search) {
    TestTask task(&adapter);
    // 0.00000005 s before 101 ms after the heartbeat time of 100 s.
    LxMeHeartbeatRec hb;
    hb.heartbeatTimeS = 100.101 - 0.00000005;
    hb.counterWord = 0;
    cfg.SetHeartbeatRecord(hb, false);
    std::vector<uint32_t> words = {9, 0};
    task.ProcessTrig(Packet(words));
    ASSERT_EQ(router.posts.size(), 1u);
    EXPECT_EQ(router.posts[0].signal, DSP2SO_RESTARTME_WRONGTRIGGER);
    EXPECT_TRUE(engine.host.Logged("issued DSP2SO_RESTARTME_WRONGTRIGGER"));
}

// Before the first fix (the adapter's first-fix phase) a channel whose
// measurement lies more than 12 ms off the target's grid is moved; once
// the first fix is reached it stays.
TEST_F(DspTime, alignment_moves_the_channel_only_past_12_ms) {
    struct Case {
        double apartS;
        bool firstFixPhase;
        bool moves;
    };
    const Case cases[] = {{0.012, true, false}, {0.013, true, true}, {-0.013, true, true},
                          {0.013, false, false}, {0.987, true, true}, {0.988, true, false},
                          {1.012, true, false}};
    for (const Case& c : cases) {
        router.posts.clear();
        adapter.groupMgrFlag = 1;
        adapter.firstFix = c.firstFixPhase;
        adapter.windowTime = 50.0;
        LxSet32 events;
        events.Add(5);
        TestTask task(&adapter, events);
        task.blockLength_ = 20;
        task.CheckAlignment(50.0 + c.apartS, 1, 1, 50);
        EXPECT_EQ(router.posts.size(), c.moves ? 1u : 0u) << c.apartS;
        if (c.moves) {
            EXPECT_EQ(router.posts[0].signal, DSP2SO_MOVEME);
            EXPECT_EQ(adapter.groupMgrFlag, 0);
        }
    }
}

TEST_F(DspTime, alignment_restarts_before_it_measures) {
    TestTask plain(&adapter);
    plain.blockLength_ = 20;
    plain.CheckAlignment(50.0, 0, 1, 50);
    ASSERT_EQ(router.posts.size(), 1u);
    EXPECT_EQ(router.posts[0].signal, DSP2SO_RESTARTME);
    EXPECT_EQ(router.posts[0].parameter, 1);
    router.posts.clear();
    LxSet32 events;
    events.Add(5);
    TestTask glonass(&adapter, events);
    glonass.signalFlags_ |= LxDspBase::kSigGlnsWipeOff;
    glonass.CheckAlignment(50.0, 0, 1, 50);
    ASSERT_EQ(router.posts.size(), 1u);
    EXPECT_EQ(router.posts[0].signal, DSP2SO_GLNSWIPEOFF_ERROR);
    router.posts.clear();
    adapter.groupMgrFlag = 0;
    glonass.signalFlags_ = 0;
    glonass.CheckAlignment(50.5, 1, 1, 50);
    EXPECT_TRUE(router.posts.empty());
    EXPECT_TRUE(engine.host.Logged("IsItOkToMove() returned false"));
}

TEST_F(DspTime, time_helpers) {
    TestTask task(&adapter);
    EXPECT_EQ(task.WrapSigned32(3e9), 3e9 - 4294967296.0);
    EXPECT_EQ(task.WrapSigned32(-3e9), -3e9 + 4294967296.0);
    EXPECT_EQ(task.WrapSigned32(12.0), 12.0);
    LxDspBase::MsSplit split = task.SplitMs(0.0025);
    EXPECT_DOUBLE_EQ(split.wholeMs, 0.002 + 1e-12);
    EXPECT_NEAR(split.remainder, 0.0005, 1e-11);
    EXPECT_NEAR(task.BitOffsetTime(25, 0.0), -0.005, 1e-12);
    EXPECT_NEAR(task.BitOffsetTime(3, 1e-6), -0.003 * (1 - 1e-6), 1e-15);
    adapter.svId = 60;
    TestTask glonass(&adapter);
    cfg.glonassCapable = 1;
    glonass.codeRateCount_ = 1022000;
    EXPECT_FLOAT_EQ(glonass.GetSamplesPerChip(), 2.0f);
    task.codeRateCount_ = 5115000;
    EXPECT_FLOAT_EQ(task.GetSamplesPerChip(), 5.0f);
    const uint32_t zero = static_cast<uint32_t>(cfg.m_lCarrierNco4ZeroDoppler);
    EXPECT_NEAR(task.NcoToFreqOffset(zero), 0.0, 0.01);
}

// The carrier word the programming writes reads back as the Doppler it was
// programmed for, whichever side of zero the radio's intermediate frequency
// lies: the sample radio (kind 6 on 26 MHz) and kind 1 have a negative
// zero-Doppler word, kind 7 a positive one.
TEST_F(DspTime, a_programmed_carrier_word_reads_back_as_its_doppler) {
    struct Case {
        int32_t kind;
        uint32_t refHz;
        uint8_t svId;
        bool negativeZero;
    };
    const Case cases[] = {
        {6, 26000000, 5, true},   {1, 10000000, 12, true},   {7, 26000000, 5, false},
        {7, 26000000, 60, false}, {10, 26000000, 52, false},
    };
    for (const Case& c : cases) {
        LxMeAsicCfg plan;
        plan.SetRefClockHz(c.refHz);
        plan.SetRfType(c.kind, 0);
        adapter.cfg = &plan;
        adapter.svId = c.svId;
        plan.glonassCapable = 1;
        TestTask task(&adapter);
        EXPECT_EQ(plan.m_lCarrierNco4ZeroDoppler < 0, c.negativeZero) << "kind " << c.kind;
        for (double doppler : {0.0, 3.1e-6, -2.7e-6}) {
            const uint32_t word = lxdsp_CarrierNcoValue(plan, doppler, c.svId);
            const double readBack = task.NcoToFreqOffset(word) / task.CarrierFrequencyHz();
            // One count of the word is a few hundredths of a hertz.
            EXPECT_NEAR(readBack, doppler, 1e-10)
                << "kind " << c.kind << " SV " << int(c.svId) << " Doppler " << doppler;
        }
    }
    adapter.cfg = &cfg;
}

TEST_F(DspTime, registers_fill_the_peak_and_noise_fields) {
    TestTask task(&adapter);
    const uint32_t regs[] = {0xCAFE0001u, 0, 0, 0, 0x00070042u, 0x00090000u};
    LxMeRspPacket packet;
    packet.Set(0x2100, 6, 3, regs);
    // The packet holds registers 13..18 when its first id is 13.
    task.pendingWork_ = 1u << 11;
    task.ProcessRegisters(packet);
    EXPECT_EQ(task.pendingWork_, 0u);
    if (packet.GetFirstId() == 13) {
        EXPECT_EQ(task.m_ulCarrierInc, 0xCAFE0001u);
        EXPECT_EQ(task.m_usMaxPos, 0x42u);
        EXPECT_EQ(task.m_usMaxVal, 7u);
        EXPECT_EQ(task.m_usNcStat, 10u);
    } else {
        EXPECT_EQ(task.carrierRegPresent_, 0);
    }
}

TEST_F(DspTime, a_trigger_after_counted_epochs_reports_the_epoch_count_reset) {
    TestTask task(&adapter);
    task.blockLength_ = 20;
    task.firstBlockLength_ = 20;
    task.codeInc_ = 0x40000000;
    const auto blockTicks = static_cast<uint32_t>(cfg.sampleClockHz * 0.020);
    uint32_t hs = 1000 + 10009;
    auto trigger = [&] { task.ProcessTrig(Packet({hs, 0, 0, 0})); };
    auto block = [&] {
        hs += blockTicks;
        task.ProcessChanTime(Packet({hs, CarrierWord(0, 0)}));
    };
    // A first start counts from zero with nothing to take back.
    trigger();
    block();
    block();
    block();
    EXPECT_EQ(task.epochCount_, 60u);
    EXPECT_TRUE(adapter.blocks.empty());
    // Re-triggered, the task counts afresh: the frame manager hears of it
    // before any block on the new count.
    trigger();
    block();
    ASSERT_EQ(adapter.blocks.size(), 1u);
    EXPECT_TRUE(adapter.blocks[0].fll.Has(LxMeNavBitBlock::kEpochCntWillReset));
    EXPECT_TRUE(adapter.blocks[0].pll.Has(LxMeNavBitBlock::kEpochCntWillReset));
    EXPECT_EQ(adapter.blocks[0].fll.m_ulEpochCnt, 0u);
    EXPECT_EQ(adapter.blocks[0].fll.m_ucNumBits, 0);
    EXPECT_EQ(task.epochCount_, 20u);
}

TEST_F(DspTime, timing_events_go_to_the_aid_filter_as_empty_block_pairs) {
    TestTask task(&adapter);
    task.m_dTimeStampSecs = 12.5;
    task.ReportEpochReset();
    task.ReportSyncEpoch(1980);
    ASSERT_EQ(adapter.blocks.size(), 2u);
    EXPECT_TRUE(adapter.blocks[0].fll.IsFll());
    EXPECT_FALSE(adapter.blocks[0].pll.IsFll());
    EXPECT_TRUE(adapter.blocks[0].pll.Has(LxMeNavBitBlock::kEpochCntWillReset));
    EXPECT_EQ(adapter.blocks[0].fll.m_ulEpochCnt, 0u);
    EXPECT_TRUE(adapter.blocks[1].fll.Has(LxMeNavBitBlock::kTimingNotification));
    EXPECT_EQ(adapter.blocks[1].pll.m_ulEpochCnt, 1980u);
    EXPECT_EQ(adapter.blocks[1].pll.m_dTimeStamp, 12.5);
    EXPECT_EQ(adapter.blocks[1].pll.m_usSvId, 5);
    EXPECT_EQ(adapter.blocks[1].pll.m_ucNumBits, 0);
    adapter.secondary = true;
    TestTask secondary(&adapter);
    secondary.ReportSyncEpoch(10);
    EXPECT_EQ(adapter.blocks.size(), 2u);
}

}  // namespace

namespace {

TEST_F(DspTime, glonass_wipe_off_takes_the_epoch_from_the_aid_filter_or_the_string) {
    cfg.glonassWipeOff = 1;
    adapter.svId = 60;
    // HsClk 1009 is the heartbeat's count plus the 9-tick latency: the
    // trigger falls on the heartbeat time, 100 s.
    std::vector<uint32_t> words = {1009, 0};
    struct Case {
        uint8_t stringIndex;
        double refTime;
        uint32_t syncEpoch;
    };
    // 50 ms after the reference are 5 strings of 10 ms; an odd string index
    // moves to the next even one, and 199 to 0.
    const Case cases[] = {
        {4, 99.95, 1900}, {194, 99.95, 2000}, {0, 100.0, 2000}, {150, 99.9, 400}, {2, 100.05, 20}};
    for (const Case& c : cases) {
        adapter.blocks.clear();
        TestTask task(&adapter);
        task.signalFlags_ |= LxDspBase::kSigGlnsWipeOffFromAid;
        task.glnsStringIndex_ = c.stringIndex;
        task.glnsRefTime_ = c.refTime;
        task.ProcessTrig(Packet(words));
        EXPECT_DOUBLE_EQ(task.trigTime_, 100.0);
        ASSERT_EQ(adapter.blocks.size(), 1u) << int{c.stringIndex};
        EXPECT_TRUE(adapter.blocks[0].pll.Has(LxMeNavBitBlock::kTimingNotification));
        EXPECT_EQ(adapter.blocks[0].pll.m_ulEpochCnt, c.syncEpoch) << int{c.stringIndex};
    }

    TestTask fromAid(&adapter);
    fromAid.signalFlags_ |= LxDspBase::kSigGlnsWipeOff;
    adapter.glnsEpoch = {1u << 8, 4321};
    adapter.blocks.clear();
    fromAid.ProcessTrig(Packet(words));
    EXPECT_EQ(fromAid.epochCount_, 4321u);
    EXPECT_TRUE(adapter.blocks.empty());
    EXPECT_TRUE(engine.host.panics.empty());
    adapter.glnsEpoch = {0, 99};
    fromAid.ProcessTrig(Packet(words));
    EXPECT_EQ(fromAid.epochCount_, 4321u);
    EXPECT_EQ(engine.host.panics.size(), 1u);
    // Without the configuration's wipe-off flag nothing is asked.
    cfg.glonassWipeOff = 0;
    adapter.glnsEpoch = {1u << 8, 7};
    fromAid.ProcessTrig(Packet(words));
    EXPECT_EQ(fromAid.epochCount_, 4321u);
}

}  // namespace
