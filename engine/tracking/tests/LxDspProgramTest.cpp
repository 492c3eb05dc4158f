/*
 * Checks how a task turns a satellite, a front end setup and a Doppler into the command words sent
 * to the chip. Program picks the hardware id and refuses satellites the hardware cannot track; the
 * mode methods then send one frame each and record the code rate, the mode and the NCO values they
 * used. Configuration and satellite are set before each task is built, and the result is read from
 * the recorded frames. The NCO functions, the mode words, the fraction helpers and one result
 * packet are checked on their own as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/tracking/LxDspBase.h"
#include "engine/tracking/tests/DspTestSupport.h"

namespace {

using DspProgram = DspTest;

// The revision for which Program sets its hw output; with revision 0 it stays false.
constexpr uint32_t kRevGroupA = 0x2015B1F1;

TEST_F(DspProgram, satellites_map_to_hardware_ids) {
    struct Case {
        uint8_t svId;
        uint8_t factorySv;
        uint32_t revision;
        uint8_t glonassCapable;
        uint32_t ok;
        uint8_t hardwareId;
        bool qzssOrSbas;
        bool glonass;
    };
    // SVs 33 and 40 lose 32 to become ids 1 and 8, while 68 becomes 22. SV 60 gets id 255 and
    // needs both the revision above and glonassCapable; either one alone fails. SVs 0 and 71 are
    // outside the ranges and fail with their number unchanged as the id.
    const Case cases[] = {
        {7, 0, 0, 0, 1, 7, false, false},
        {40, 0, 0, 0, 1, 8, true, false},
        {68, 0, 0, 0, 1, 22, true, false},
        // A running factory test programs its own SV.
        {7, 33, 0, 0, 1, 1, true, false},
        {60, 0, 0, 1, 0, 255, false, true},
        {60, 0, kRevGroupA, 0, 0, 255, false, true},
        {60, 0, kRevGroupA, 1, 1, 255, false, true},
        {0, 0, 0, 0, 0, 0, false, false},
        {71, 0, 0, 0, 0, 71, false, false},
    };
    for (const Case& c : cases) {
        // A new recording engine for each case keeps panics and log lines apart, so a refused
        // satellite shows exactly one panic.
        RecordingEngine fresh;
        adapter.svId = c.svId;
        adapter.factorySvId = c.factorySv;
        cfg.SetChipRevision(c.revision);
        cfg.glonassCapable = c.glonassCapable;
        TestTask task(&adapter);
        // The first two outputs start as true, so the cases that expect false also prove that
        // Program writes them.
        bool qzss = true, glonass = true, hw = false;
        uint8_t id = 0;
        EXPECT_EQ(task.Program("Test", &qzss, &glonass, &hw, &id), c.ok) << int{c.svId};
        EXPECT_EQ(id, c.hardwareId) << int{c.svId};
        EXPECT_EQ(qzss, c.qzssOrSbas) << int{c.svId};
        EXPECT_EQ(glonass, c.glonass) << int{c.svId};
        EXPECT_EQ(hw, c.revision == kRevGroupA) << int{c.svId};
        EXPECT_EQ(fresh.host.panics.size(), c.ok != 0 ? 0u : 1u) << int{c.svId};
        EXPECT_TRUE(fresh.host.Logged(c.ok != 0 ? " ok hwGLNS=" : " FAIL hwGLNS=")) << int{c.svId};
    }
}

TEST_F(DspProgram, a_failed_program_sends_nothing) {
    // SV 60 is refused without GLONASS hardware, as in the table above. The mode methods must then
    // stop before a frame goes out and leave programmed_ at 0.
    adapter.svId = 60;
    TestTask task(&adapter);
    task.M1Norm(10, 5, 0.0);
    task.M3Zoom(10, 5, 3, 0.0);
    EXPECT_TRUE(chip.frames.empty());
    EXPECT_EQ(task.programmed_, 0);
}

TEST_F(DspProgram, each_mode_sets_its_code_rate_and_words) {
    adapter.svId = 40;
    TestTask task(&adapter);
    // Set to the opposite value first, so that M1Norm is seen to clear it.
    task.fastCodeRate_ = 1;
    task.M1Norm(10, 5, 1e-6);
    ASSERT_EQ(chip.frames.size(), 1u);
    EXPECT_EQ(task.fastCodeRate_, 0);
    EXPECT_EQ(task.codeRateCount_, 2046000u);
    EXPECT_EQ(task.m1Mode_, 1);
    // This is a copy, because the vector is filled again from later frames below.
    std::vector<uint32_t> w = chip.frames[0].words;
    ASSERT_EQ(w.size(), 8u);
    // Bit 21 is set here; the GLONASS hardware test sets suppressCmdBit21 and expects it clear.
    EXPECT_EQ(w[0], (1u << 21) | (1u << 17) | (1u << 22) | (1u << 14));
    EXPECT_EQ(w[1], 0x4000002Cu);
    // SV 40 without GLONASS hardware: hardware id 8 in word 2 bits 18-23.
    EXPECT_EQ(w[2], (9u << 24) | (8u << 18) | 4u);
    EXPECT_EQ(w[3], 0x40001E20u);
    EXPECT_EQ(w[4], (13u << 24) | (8u << 16) | (1u << 15) | (1u << 14) | (1u << 8) | 2u);
    EXPECT_EQ(w[5], task.m_ulCarrierInc);
    EXPECT_EQ(w[6], task.codeInc_);
    EXPECT_EQ(w[7], 0x4000000Du);
    // The increments are compared with the free functions, whose own values are checked against
    // the frequency plan further down.
    EXPECT_EQ(task.m_ulCarrierInc, lxdsp_CarrierNcoValue(cfg, 1e-6, 40));
    EXPECT_EQ(task.codeInc_, lxdsp_CodeNcoValue(cfg, false, 1e-6, false));
    EXPECT_EQ(task.coherentMs_, 10);
    EXPECT_EQ(task.programmed_, 1);

    // Lengths are sent less one: 4 ms becomes 3 in bits 24 and up of word 2, just as 10 ms became
    // 9 and a count of 5 became 4 above. The third argument, 9, appears in word 9 from bit 8.
    task.M3Zoom(4, 0, 9, 0.0);
    ASSERT_EQ(chip.frames.size(), 2u);
    EXPECT_EQ(task.fastCodeRate_, 1);
    EXPECT_EQ(task.codeRateCount_, 5115000u);
    EXPECT_EQ(task.m1Mode_, 0);
    w = chip.frames[1].words;
    ASSERT_EQ(w.size(), 10u);
    // A count of 0: the count field stays 0 and bit 16 is set.
    EXPECT_EQ(w[2], (3u << 24) | (8u << 18) | (1u << 16));
    EXPECT_EQ(w[3], 0xA0005C02u);
    EXPECT_EQ(w[4], 0u);
    EXPECT_EQ(w[7], 0x1Cu);
    EXPECT_EQ(w[9], (5u << 24) | (9u << 8));

    task.M1Zoom(20, 2, 0.0, true);
    w = chip.frames[2].words;
    EXPECT_EQ(w[4] & 0xFFu, 124u);
    EXPECT_EQ(w[3], 0xC0585C0Au);
    EXPECT_EQ(task.fastCodeRate_, 1) << "M1 zoom leaves the flag as it was";
    EXPECT_EQ(task.codeInc_, lxdsp_CodeNcoValue(cfg, true, 0.0, false));
}

TEST_F(DspProgram, the_alternative_count_needs_all_three_conditions) {
    struct Case {
        int32_t rfKind;
        uint8_t syncIn;
        bool msec;
        uint32_t field;
    };
    // rfKind 6 or 10, an armed sync input and the millisecond status together give 7. Each of the
    // last three cases breaks one of these conditions and falls back to 2.
    const Case cases[] = {
        {6, 1, true, 7}, {10, 1, true, 7}, {7, 1, true, 2}, {6, 0, true, 2}, {6, 1, false, 2}};
    for (const Case& c : cases) {
        chip.frames.clear();
        cfg.rfKind = c.rfKind;
        adapter.syncInArmed = c.syncIn;
        adapter.msecStatus = c.msec;
        TestTask task(&adapter);
        task.M1Norm(10, 1, 0.0);
        ASSERT_EQ(chip.frames.size(), 1u);
        EXPECT_EQ(chip.frames[0].words[4] & 0xFFu, c.field) << c.rfKind;
    }
}

TEST_F(DspProgram, glonass_hardware_moves_the_satellite_selection) {
    cfg.SetChipRevision(kRevGroupA);
    cfg.glonassCapable = 1;
    cfg.cmdBit31 = 1;
    cfg.suppressCmdBit21 = 1;
    adapter.svId = 12;
    TestTask gps(&adapter);
    // The first task sends its command before the adapter changes to SV 60, so the two frames
    // cannot mix up their satellites.
    gps.M1Norm(1, 1, 0.0);
    adapter.svId = 60;
    TestTask glonass(&adapter);
    glonass.M1Zoom(1, 1, 0.0, false);
    ASSERT_EQ(chip.frames.size(), 2u);
    // On this hardware the GPS number sits in word 0 from bit 24, and its old place in word 2,
    // bits 18 to 23, stays 0. Bit 31 follows cmdBit31. A GLONASS satellite sets bit 30 instead of
    // a number.
    EXPECT_EQ(chip.frames[0].words[0], (1u << 31) | (12u << 24) | (1u << 22) | (1u << 17));
    EXPECT_EQ(chip.frames[0].words[2] & (0x3Fu << 18), 0u);
    EXPECT_EQ(chip.frames[1].words[0], (1u << 31) | (1u << 30) | (1u << 22) | (1u << 17));
    EXPECT_EQ(chip.frames[1].words[3], 0xC03C481Au);
    EXPECT_NE(chip.frames[1].words[4] & (1u << 10), 0u);
    EXPECT_EQ(glonass.m_ulCarrierInc, lxdsp_CarrierNcoValue(cfg, 0.0, 60));
    // SV 60 uses entry 60 - 52 = 8, and a Doppler of 0 leaves the table value as it is.
    EXPECT_EQ(glonass.m_ulCarrierInc, static_cast<uint32_t>(cfg.glonassZeroDopplerNco[8]));
}

TEST_F(DspProgram, a_cw_command_carries_its_bins) {
    adapter.svId = 3;
    TestTask task(&adapter);
    // The second argument goes into word 3 less one, from bit 8: 3 gives 0x200, and 1 in the
    // second command below gives 0. The third goes into word 2 less one: 4 gives 3.
    task.ProgramCw(2, 3, 4, 0.0, true);
    ASSERT_EQ(chip.frames.size(), 1u);
    // The reference points into the recorded frames, so its checks come before the second command
    // adds another frame.
    const std::vector<uint32_t>& w = chip.frames[0].words;
    ASSERT_EQ(w.size(), 10u);
    EXPECT_EQ(w[3], 0xA0000202u);
    EXPECT_EQ(w[1], 0x30002Cu);
    EXPECT_EQ(w[7], 0x30000Du);
    EXPECT_EQ(w[0], (1u << 21) | (1u << 17) | (1u << 22));
    EXPECT_EQ(w[2], (1u << 24) | (3u << 18) | 3u);
    EXPECT_EQ(w[9], (6u << 24) | (1u << 8));
    EXPECT_EQ(task.fastCodeRate_, 1);
    EXPECT_EQ(task.m1Mode_, 0);
    // The GLONASS measurement: bit 30, and the GLONASS code rates.
    task.ProgramCw(2, 1, 0, 0.0, false);
    EXPECT_NE(chip.frames[1].words[0] & (1u << 30), 0u);
    EXPECT_EQ(chip.frames[1].words[3], 0xA0000002u);
    EXPECT_EQ(task.codeInc_, lxdsp_CodeNcoValue(cfg, true, 0.0, true));
}

TEST_F(DspProgram, mode_words_by_bit_length_and_coherent_length) {
    struct Case {
        uint8_t svId;  // bit length 20 (GPS), 10 (GLONASS), 2 (SBAS)
        bool flag;
        uint8_t ms;
        uint32_t normal;
        uint32_t zoom;
        bool asserts;
    };
    // The word depends on the bit length, the flag and the coherent length. A length that does not
    // suit the combination, such as 3 ms for GPS with the flag, gives 0x81 and asserts. Valid
    // lengths can give 0x81 too, so the panic is what tells the two apart.
    const Case cases[] = {
        {5, true, 1, 0xA85, 0xA040281, false}, {60, true, 1, 0x85, 0x40281, false},
        {5, true, 2, 0x50281, 0x50281, false}, {60, true, 2, 0x281, 0x281, false},
        {5, true, 5, 0x81, 0x281, false},      {60, true, 5, 0x81, 0x81, false},
        {5, true, 80, 0x81, 0x81, false},      {5, false, 1, 0x30281, 0x30281, false},
        {60, false, 2, 0x281, 0x281, false},   {5, false, 6, 0x81, 0x81, false},
        {40, true, 1, 0x281, 0x281, false},    {40, true, 2, 0x81, 0x81, false},
        {40, false, 9, 0x81, 0x81, false},     {5, true, 3, 0x81, 0x81, true},
        {5, false, 10, 0x81, 0x81, true},      {40, true, 3, 0x81, 0x81, true},
    };
    for (const Case& c : cases) {
        adapter.svId = c.svId;
        TestTask task(&adapter);
        RecordingEngine fresh;
        EXPECT_EQ(task.GetM1NormModeWord(c.flag, c.ms), c.normal)
            << int{c.svId} << "/" << int{c.ms};
        EXPECT_EQ(task.GetM1ZoomModeWord(c.flag, c.ms), c.zoom) << int{c.svId} << "/" << int{c.ms};
        // One check covers both calls above, as normal and zoom refuse the same lengths.
        EXPECT_EQ(fresh.host.panics.empty(), !c.asserts) << int{c.svId} << "/" << int{c.ms};
    }
}

TEST(lxdsp_FracPart, splits_off_the_fraction) {
    EXPECT_FLOAT_EQ(lxdsp_FracPart(3.25), 0.25f);
    // The fraction is measured from the next lower integer, not cut off toward zero: -0.25 - (-1)
    // = 0.75. The result therefore does not go negative.
    EXPECT_FLOAT_EQ(lxdsp_FracPart(-0.25), 0.75f);
    // The fraction is scaled by 2^32, so one half sets just the top bit.
    EXPECT_EQ(lxdsp_FracToU32(2.5), 0x80000000u);
}

}  // namespace

namespace {

TEST_F(DspProgram, nco_values_follow_the_frequency_plan) {
    // With a factor of 0 the expected code rates below would all be 0 and the comparisons would
    // prove nothing.
    ASSERT_GT(cfg.ncoFactor, 0.0);
    struct Case {
        double doppler;
        uint8_t svId;
    };
    const Case cases[] = {{0.0, 5}, {2.5e-6, 5}, {-2.5e-6, 70}, {1e-6, 52}, {-1e-6, 65}};
    // The product of the two settings decides whether a positive Doppler raises or lowers the
    // carrier value.
    const int64_t sign = static_cast<int64_t>(cfg.m_lIF) * cfg.m_lIDP;
    for (const Case& c : cases) {
        int64_t expected;
        // SVs 52 to 65 each have their own zero-Doppler value and scale, at index 0 to 13. Other
        // satellites, 70 among them, share the L1 values.
        if (c.svId >= 52 && c.svId <= 65) {
            const uint32_t k = c.svId - 52u;
            expected =
                cfg.glonassZeroDopplerNco[k] -
                static_cast<int64_t>(std::llround(c.doppler * cfg.glonassCarrierNco[k])) * sign;
        } else {
            expected = cfg.m_lCarrierNco4ZeroDoppler -
                       static_cast<int64_t>(std::llround(c.doppler * cfg.l1Nco)) * sign;
        }
        // The value is worked out in 64 bits and then cut to 32, so a negative result wraps round
        // as the register value does.
        EXPECT_EQ(lxdsp_CarrierNcoValue(cfg, c.doppler, c.svId), static_cast<uint32_t>(expected))
            << c.doppler << "/" << int{c.svId};
    }
    // A positive Doppler runs the code faster, in proportion.
    const double slow = lxdsp_CodeNcoValue(cfg, false, 0.0, false);
    // The fast rate is 2.5 times the slow one in both systems: 5115000 against 2046000, and
    // 2555000 against 1022000 for GLONASS. A Doppler of 1e-6 adds 5.115 to the fast rate before
    // scaling.
    EXPECT_NEAR(slow, 2046000.0 * cfg.ncoFactor, 1.0);
    EXPECT_NEAR(lxdsp_CodeNcoValue(cfg, true, 1e-6, false), 5115000.0 * (1 + 1e-6) * cfg.ncoFactor,
                1.0);
    EXPECT_NEAR(lxdsp_CodeNcoValue(cfg, false, 0.0, true), 1022000.0 * cfg.ncoFactor, 1.0);
    EXPECT_NEAR(lxdsp_CodeNcoValue(cfg, true, 0.0, true), 2555000.0 * cfg.ncoFactor, 1.0);
}

TEST_F(DspProgram, a_high_sensitivity_packet_fills_the_m3_record) {
    TestTask task(&adapter);
    // Just the bit for this packet is set, so a value of 0 afterwards shows that the handler
    // cleared it.
    task.pendingWork_ = 1u << 2;
    // A = 100 x 2^2, B = 300 x 2^2: SNR 400 / 800.
    std::vector<uint32_t> words = {1000, 100, 300, (1u << 8) | 2u};
    task.ProcessHssFreq(Packet(words));
    EXPECT_EQ(task.pendingWork_, 0u);
    EXPECT_EQ(task.m3Record_.flag, 1);
    EXPECT_FLOAT_EQ(task.m3Record_.a, 400.0f);
    // The divisor 800 is B less A: 1200 - 400.
    EXPECT_FLOAT_EQ(task.m3Record_.ratio, 0.5f);
    // The first word is multiplied by m_lIDP, so its sign follows that setting.
    EXPECT_EQ(task.m3Record_.value0, 1000 * cfg.m_lIDP);
    EXPECT_TRUE(engine.host.Logged("ProcessHssFreq(M3Snr) channel0 3, SvId05, Snr 0.500000"));
}

}  // namespace
