/*
 * Checks the command packets sent to the chip, from single payload fields up to the exact bytes on
 * the wire. A command object claims the one transmit buffer of the sender when constructed, is
 * filled by its constructor or setters, and gives the buffer back when sent or destroyed. Sending
 * adds header, sequence number, CRC and end byte, and the fixture's posEng records the resulting
 * bytes in writes. Tests share the fixture's configuration, sender, router and statistics through
 * asicIf, so configuration fields are set before the commands that read them are built.
 */
#include "engine/chip/asic/LxMeCmdPacket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/tests/ChipLinkFixture.h"

namespace {

using CmdPacket = ChipLinkTest;

// Rebuilds the little-endian payload words of a frame. The payload starts after 6 header bytes and
// ends before the CRC and the end byte, so a 12-byte frame gives one word and an 8-byte frame
// none. The frame must hold at least 2 bytes, because the unsigned size would wrap in the
// subtraction. The top byte is cast before the shift, since a byte of 0x80 or more shifted by 24
// would not fit a signed int.
std::vector<uint32_t> WordsOf(const std::vector<uint8_t>& frame) {
    std::vector<uint32_t> words;
    for (size_t at = 6; at + 4 <= frame.size() - 2; at += 4) {
        words.push_back(frame[at] | (frame[at + 1] << 8) | (frame[at + 2] << 16) |
                        (static_cast<uint32_t>(frame[at + 3]) << 24));
    }
    return words;
}

TEST_F(CmdPacket, set_field_accepts_all_ones_and_refuses_bits_outside_the_mask) {
    struct Case {
        uint32_t value;
        uint16_t word;
        uint32_t shift;
        uint32_t mask;
        uint32_t before;
        uint32_t after;
        bool asserts;
    };
    // The bits outside the mask must be all zero or all one, so small negative numbers pass:
    // 0xFFFFFFFE in an 8-bit field at shift 24 is stored as 0xFE000000. The value 0x100 has a
    // mixture of both and is refused. The third row shows that the old field is cleared first,
    // because 5 written over 0xF leaves 5. A shift of 32 changes nothing and raises no assertion.
    const Case cases[] = {
        {0xFFFFFFFF, 0, 0, 0xFF, 0, 0xFF, false},
        {0x100, 0, 0, 0xFF, 0, 0x00, true},
        {0x5, 0, 4, 0xF, 0xFFFFFFFF, 0xFFFFFF5F, false},
        {0x1, 0, 32, 0x1, 0x12345678, 0x12345678, false},
        {0x1, 1, 0, 0x1, 0, 0, true},  // word past the word count
        {0xFFFFFFFE, 0, 24, 0xFF, 0, 0xFE000000, false},
    };
    for (const Case& c : cases) {
        // A recorder per case starts with an empty panic list, so the count below belongs to this
        // case alone.
        RecordingEngine fresh;
        LxMeRawCmd cmd(7, 1, true, &asicIf);
        cmd.SetWord(0, c.before);
        cmd.setField(c.value, c.word, c.shift, c.mask);
        EXPECT_EQ(cmd.GetPayloadWord(0), c.after) << std::hex << c.value;
        EXPECT_EQ(fresh.host.panics.size(), c.asserts ? 1u : 0u) << std::hex << c.value;
        // The logged text belongs to the mask check. The row with the bad word index also asserts,
        // but is only counted.
        if (c.asserts && c.word == 0) {
            EXPECT_TRUE(fresh.host.Logged(
                "LxMeCmdPacket::setField(0x100, 0, 0, 0xff)/236  val&~msk = 0x100  "
                "~(val|msk) = 0xfffffe00\n"));
            EXPECT_EQ(fresh.host.panics[0], "Assertion failed in lxme_cmdpckt:237\n");
        }
        // Sending returns the transmit buffer, which the next case's constructor claims again.
        cmd.SendChipWide();
    }
}

TEST_F(CmdPacket, a_command_frames_itself_with_crc_and_sequence_number) {
    LxMeCmdChipWord cmd(1, 0x11223344, &asicIf);
    cmd.SendChipWide();
    LxMeCmdChipWord again(1, 0x11223344, &asicIf);
    again.SendChipWide();
    ASSERT_EQ(posEng.writes.size(), 2u);
    // Byte 1 is the word count minus one, byte 3 the type, byte 4 the command id and byte 5 the
    // sequence number. The payload follows with its low byte first. The CRC covers the ten bytes
    // before it, and the end byte 0xFC stays outside it.
    std::vector<uint8_t> expected = {0xFE, 0x00, 0xFD, 0x6F, 0x01, 0x00, 0x44, 0x33, 0x22, 0x11};
    expected.push_back(BitwiseCrc8(expected.data(), expected.size()));
    expected.push_back(0xFC);
    EXPECT_EQ(posEng.writes[0], expected);
    EXPECT_EQ(posEng.writes[1][5], 1);  // the next sequence number of index 15
    EXPECT_EQ(stats.txPackets, 2u);
    // Two frames of 12 bytes each: 6 header bytes, 4 payload bytes, the CRC and the end byte.
    EXPECT_EQ(stats.txBytes, 24u);
    EXPECT_FALSE(sender.IsBufferInUse());
}

TEST_F(CmdPacket, per_channel_commands_carry_the_channel_in_their_type) {
    LxMeCmdLoopInit cmd(1, 0, &asicIf);
    cmd.Send(4);
    ASSERT_EQ(posEng.writes.size(), 1u);
    // The channel is added to the type base 33, so channel 4 gives 0x40 + 37 = 0x65. Its sequence
    // index is the low five bits of that, 5, which is the channel plus one.
    EXPECT_EQ(posEng.writes[0][3], 0x40 + 33 + 4);
    EXPECT_EQ(lxme_SeqIndex(posEng.writes[0][3], false), 5);
}

// With the flag set, the type base is 63 before anything is sent, and the frame counts under
// sequence index 31 instead of the usual 15 of chip-wide commands.
TEST_F(CmdPacket, the_alternate_type_flag_moves_chip_wide_commands_to_type_0x3f) {
    cfg.alternateType = 1;
    LxMeCmdChipWord cmd(43, 5, &asicIf);
    EXPECT_EQ(cmd.GetTypeBase(), 63);
    cmd.SendChipWide();
    ASSERT_EQ(posEng.writes.size(), 1u);
    EXPECT_EQ(posEng.writes[0][3] & 0x3F, 0x3F);
    EXPECT_EQ(lxme_SeqIndex(posEng.writes[0][3], true), 31);
}

TEST(LxMeSeqIndex, follows_the_index_rule_on_both_flags) {
    struct Case {
        uint8_t type;
        bool f;
        uint8_t index;
    };
    // The index is the low five bits of the type, with exceptions that give 0: type 56 under both
    // flags, 48 when the flag is clear and 62 when it is set. For example, 62 is 0x3E, so its low
    // bits give 30 with a clear flag.
    const Case cases[] = {{56, false, 0},   {56, true, 0},   {48, false, 0},    {48, true, 16},
                          {62, false, 30},  {62, true, 0},   {0x6F, false, 15}, {0x25, false, 5},
                          {0x7F, true, 31}, {0x41, false, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(lxme_SeqIndex(c.type, c.f), c.index) << int(c.type) << c.f;
    }
}

TEST_F(CmdPacket, a_long_command_frames_to_500_bytes_and_124_words_assert) {
    {
        // 123 words is the largest payload: 6 + 123 * 4 + 2 = 500 bytes. The inner scope ends this
        // command before the oversized one is built.
        LxMeRawCmd cmd(9, 123, false, &asicIf);
        for (uint16_t k = 0; k < 123; ++k) {
            cmd.SetWord(k, 0x01010101u * k);
        }
        cmd.Send(0);
    }
    ASSERT_EQ(posEng.writes.size(), 1u);
    const std::vector<uint8_t>& f = posEng.writes[0];
    ASSERT_EQ(f.size(), 500u);
    EXPECT_EQ(f[1], 122);
    EXPECT_EQ(f[498], BitwiseCrc8(f.data(), 498));
    EXPECT_EQ(f[499], 0xFC);
    std::vector<uint32_t> words = WordsOf(f);
    ASSERT_EQ(words.size(), 123u);
    // Word k holds k in each of its four bytes, so a lost or swapped word would show. The last
    // index is 122, which is 0x7A.
    EXPECT_EQ(words[122], 0x7A7A7A7Au);
    EXPECT_TRUE(engine.host.panics.empty());

    LxMeRawCmd tooLong(9, 124, false, &asicIf);
    EXPECT_EQ(engine.host.panics.size(), 1u);
    // After the assertion the object still holds a count within the limit, so sending it cannot
    // run past the largest frame.
    EXPECT_LE(tooLong.GetWordCount(), 123);
    tooLong.Send(0);
}

TEST_F(CmdPacket, a_header_only_frame_is_8_bytes_and_uses_a_sequence_number) {
    LxMeRegCmd read(0x20, 4, &asicIf);
    read.SendReadRequest(0);
    LxMeRegCmd again(0x20, 4, &asicIf);
    again.SendReadRequest(0);
    ASSERT_EQ(posEng.writes.size(), 2u);
    const std::vector<uint8_t>& f = posEng.writes[0];
    // A read request starts with 0xFF where payload frames start with 0xFE. Byte 1 still gives the
    // requested word count minus one, 4 - 1 = 3, although no payload follows, so a reader must not
    // derive the frame length from that byte alone.
    std::vector<uint8_t> head = {0xFF, 3, 0xFD, 0x40 + 48, 0x20, 0};
    head.push_back(BitwiseCrc8(head.data(), head.size()));
    head.push_back(0xFC);
    EXPECT_EQ(f, head);
    // Requests without payload advance the counter just like full frames.
    EXPECT_EQ(posEng.writes[1][5], 1);
}

TEST_F(CmdPacket, autobaud_and_zero_bursts_go_out_unframed) {
    LxMeCmdBurst burst(&asicIf);
    burst.SendAutobaud();
    LxMeCmdBurst zeros(&asicIf);
    // The first burst object still exists here, but its send has already released the buffer, so
    // the second can claim it.
    zeros.SendZeros(255);
    ASSERT_EQ(posEng.writes.size(), 2u);
    // The expected burst is 16 bytes of 0x80, the ten fixed bytes and 10 zeros, 36 in total.
    // Neither burst gets a computed CRC or a sequence number.
    std::vector<uint8_t> expected(16, 0x80);
    const std::vector<uint8_t> middle = {0xFE, 0x00, 0xFD, 0x00, 0x00,
                                         0x55, 0xAA, 0x00, 0xFF, 0xFC};
    expected.insert(expected.end(), middle.begin(), middle.end());
    expected.insert(expected.end(), 10, 0x00);
    EXPECT_EQ(posEng.writes[0], expected);
    EXPECT_EQ(posEng.writes[1], std::vector<uint8_t>(255, 0));
}

TEST_F(CmdPacket, a_disabled_sender_logs_the_frame_instead_of_writing_it) {
    sender.Disable();
    LxMeCmdChipWord cmd(1, 1, &asicIf);
    cmd.SendChipWide();
    EXPECT_TRUE(posEng.writes.empty());
    EXPECT_TRUE(
        engine.host.Logged("LxMeAsicPcktSender::SendPacket() - DISABLED, would have sent:\n"));
    EXPECT_TRUE(engine.host.Logged("@^@ha"));  // the transmit record
    // The buffer must come back on the disabled path too, or the next command would assert.
    EXPECT_FALSE(sender.IsBufferInUse());
}

TEST_F(CmdPacket, a_bad_word_count_is_reported_by_the_constructor_that_ran) {
    struct Case {
        const char* form;
        bool standard;
        uint16_t words;
        bool channelFlag;
        const char* report;
    };
    // Valid counts run from 1 to 123, so 0 and 124 are the nearest bad values on either side. The
    // number in the report tells which constructor ran; for the raw payload form it is the same
    // with either channel flag.
    const Case cases[] = {
        {"standard", true, 0, true, "Assertion failed in lxme_cmdpckt:73\n"},
        {"standard", true, 124, true, "Assertion failed in lxme_cmdpckt:73\n"},
        {"raw payload, flag set", false, 124, true, "Assertion failed in lxme_cmdpckt:48\n"},
        {"raw payload, flag clear", false, 0, false, "Assertion failed in lxme_cmdpckt:48\n"},
    };
    for (const Case& c : cases) {
        RecordingEngine fresh;
        if (c.standard) {
            LxMeCmdPacket(9, LxMeCmdPacket::kBaseChannel, c.words, &asicIf).Send(0);
        } else {
            LxMeRawCmd(9, c.words, c.channelFlag, &asicIf).Send(0);
        }
        ASSERT_EQ(fresh.host.panics.size(), 1u) << c.form;
        EXPECT_EQ(fresh.host.panics[0], c.report) << c.form << " " << c.words;
        // A rejected command still releases the buffer when it is sent, so one bad count does not
        // block the cases after it.
        EXPECT_FALSE(sender.IsBufferInUse()) << c.form;
    }
}

TEST_F(CmdPacket, a_second_command_before_the_first_is_sent_asserts) {
    LxMeCmdChipWord first(1, 1, &asicIf);
    LxMeCmdChipWord second(1, 2, &asicIf);
    // The single panic comes from constructing the second command while the first still holds the
    // buffer.
    EXPECT_EQ(engine.host.panics.size(), 1u);
    second.SendChipWide();
}

TEST_F(CmdPacket, a_command_dropped_unsent_gives_the_buffer_back) {
    { LxMeCmdChipWord unsent(1, 1, &asicIf); }
    EXPECT_FALSE(sender.IsBufferInUse());
    LxMeCmdChipWord next(1, 2, &asicIf);
    next.SendChipWide();
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST_F(CmdPacket, kill_class_commands_mark_the_algorithm_change_before_the_frame_leaves) {
    bool markedBeforeWrite = false;
    // The callback runs at the moment of the write, so it sees whether the router was marked by
    // then; a check after Send could not tell the order. The router counts from one, so channel 6
    // is index 7.
    posEng.onWrite = [&] { markedBeforeWrite = router.IsAlgoChangePending(7); };
    LxMeCmdKill kill(&asicIf);
    kill.Send(6);
    EXPECT_TRUE(markedBeforeWrite);
    // The callback refers to a local variable and the fixture's object outlives it. Clearing it
    // also keeps the writes below from changing the recorded result.
    posEng.onWrite = nullptr;

    // The other commands that switch a channel's algorithm, one channel each.
    LxMeCmdSvSelect(LxMeSvSelection{0, 1, 0, 0, 0, {}}, &asicIf).Send(0);
    LxMeCmdBitSync(0, 0, 0, 0, 0, 0, 0, &asicIf).Send(1);
    LxMeCmdCcrn(&asicIf).Send(2);
    LxMeCmdPmmTrack(0, 0, 0, 0, 0, &asicIf).Send(3);
    LxMeCmdTrackProgram(LxMeTrackProgram{}, false, &asicIf).Send(4);
    // Channels 0 to 4 were used above, which are router indexes 1 to 5.
    for (uint8_t index = 1; index <= 5; ++index) {
        EXPECT_TRUE(router.IsAlgoChangePending(index)) << int(index);
    }
    // Others leave the router alone.
    LxMeCmdLoopInit(0, 0, &asicIf).Send(9);
    EXPECT_FALSE(router.IsAlgoChangePending(10));
}

TEST_F(CmdPacket, the_trigger_is_stamped_for_the_link_latency) {
    engine.host.nowMs = 500;
    LxMeCmdTrigger trigger(1.5, 0, false, 0, &asicIf);
    trigger.Send(2);
    // The stamp is the host time at sending, not the 1.5 passed to the trigger. It is stored under
    // the channel number itself, without the offset of one that the router uses.
    EXPECT_EQ(stats.stampsMs[2], 500.0);
}

TEST_F(CmdPacket, cntin_interval_through_the_interface_bundle) {
    cfg.cntinClockHz = 26000000;
    asicIf.SendCntinInterval(100);
    ASSERT_EQ(posEng.writes.size(), 1u);
    EXPECT_EQ(posEng.writes[0][4], 45);
    // The interval is in milliseconds and goes out as clock ticks: 26000000 * 100 / 1000 =
    // 2600000.
    EXPECT_EQ(WordsOf(posEng.writes[0]), std::vector<uint32_t>{2600000});
}

// Every payload layout, as exact words on the wire.
TEST_F(CmdPacket, payload_layouts) {
    // These fields feed the frequency plans and the feature command, which read cfg when their
    // builder runs in the loop at the end. Changing one changes expected words far below.
    cfg.sampleClockHz = 16.368e6;
    cfg.m_dIfFreqHz = 4.092e6;
    cfg.clockRateTerm = 2.0;
    cfg.m_lIDP = -3;
    cfg.m_bIDP = 1;
    // Neighbouring entries lie 562500 Hz apart. The GLONASS plan case expects entry 8, which is
    // 5.0e6 + 8 * 562500 = 9.5e6 Hz.
    for (int n = 0; n < 14; ++n) {
        cfg.glonassIfHz[n] = 5.0e6 + n * 562500.0;
    }
    cfg.flagE = 1;
    cfg.trackVariant = 1;
    cfg.rfKind = 6;
    cfg.hahmMode = 1;
    cfg.m_bSSB = 0;
    cfg.lowPowerAllowed = 1;
    cfg.lowPowerExtension = 1;
    cfg.externalLna = 1;
    // The blanking values also appear by name in the log line checked at the end of the test: type
    // 2 as conditional, monitor type 3 as external and polarity 1 as highToBlank.
    cfg.blankingType = 2;
    cfg.blankingMonEnabled = 1;
    cfg.blankingMonType = 3;
    cfg.blankingPolarity = 1;
    cfg.syncInMode = 1;
    cfg.ppsMode = 0;

    // The 17 entries are packed into six words. Three of them travel reduced by one: 0x10 becomes
    // 0x0F, 0x100 becomes 0xFF and 3 becomes 2, so that 0x100 fits eight bits.
    const uint32_t binRecord[17] = {0xA,   2,          0x15, 0x2A, 0x81,     0x11, 5, 0xC3, 0x10,
                                    0x100, 0xCAFEBABE, 0x9,  3,    0x123456, 0x1F, 6, 0x77};
    // Five bytes fill one word and start a second. The bytes are packed low byte first and the
    // rest is zero: 0x44332211, then 0x00000055.
    const uint8_t patchBytes[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    const uint8_t block[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    // The case sends only three of these four words. The payload keeps its four-word size, so the
    // last word goes out as 0 and not as 0xD4.
    const uint32_t nvram[4] = {0xA1, 0xB2, 0xC3, 0xD4};

    // GPS frequency plan values computed here the long way.
    auto r = [](double x) {
        return static_cast<uint32_t>(static_cast<int64_t>(std::floor(x + 0.5)));
    };
    const double fs = 16.368e6;
    // The shift is chosen so that the multiplier below fits its 16 bits. For GPS the logarithm is
    // about 20.98, rounded up to 21, so the shift is 6. The multiplier is then about 103.896 *
    // 2^8, rounded to 26597, and the word is 0x67E50601.
    int sGps = static_cast<int>(std::ceil(std::log2(1.57542e9 * 5e-6 * 4294967296.0 / fs))) - 15;
    uint32_t w3Gps =
        (static_cast<uint32_t>(sGps) << 8) |
        (static_cast<uint32_t>(std::floor(fs * 10000 * std::pow(2.0, sGps + 2) / 1.57542e9 + 0.5))
         << 16) |
        1;
    // This frequency is 1602562500 Hz. Its logarithm is just above 21 and rounds up to 22, so the
    // shift is 7 where GPS has 6, and the multiplier is 52294. The two plans therefore cover both
    // sides of a rounding step.
    double fGlo = 1.605375e9 - (6 - 1) * 562500.0;
    int sGlo = static_cast<int>(std::ceil(std::log2(fGlo * 5e-6 * 4294967296.0 / fs))) - 15;
    uint32_t w4Glo =
        (static_cast<uint32_t>(sGlo) << 8) |
        (static_cast<uint32_t>(std::floor(fs * 10000 * std::pow(2.0, sGlo + 2) / fGlo + 0.5))
         << 16) |
        1;

    // One row gives the command id expected in byte 4, a builder that constructs and sends exactly
    // one command, and the payload words. Builders that capture by reference use the local arrays
    // and cfg above, which stay alive until the loop has run.
    struct Case {
        const char* name;
        uint8_t id;
        std::function<void(LxMeAsicIf*)> build;
        std::vector<uint32_t> words;
    };
    // Several rows test scaling. A code rate is scaled by 65536 in 24 bits: -1.0 gives 0xFF0000,
    // and 9.0 is held at 523633, about 7.99. A clock ratio of 13e6 to 26e6 is 0.5 * 65536 = 32768,
    // while a ratio of 2 sends 0. The time 2.0005 s splits into 2000 whole milliseconds and half a
    // millisecond, sent as 131072, half of 2^18. The trigger row with the same half expects
    // 131071, so the two fractions are not interchangeable.
    const std::vector<Case> cases = {
        {"kill", 0, [](LxMeAsicIf* a) { LxMeCmdKill(a).Send(1); }, {0}},
        {"value",
         1,
         [](LxMeAsicIf* a) { LxMeCmdChipWord(1, 0xDEADBEEF, a).SendChipWide(); },
         {0xDEADBEEF}},
        {"heartbeat short",
         2,
         [](LxMeAsicIf* a) { LxMeCmdHeartbeatCtrl(0x13, a).SendChipWide(); },
         {0x13 | (0xFFFFu << 8)}},
        {"heartbeat long",
         2,
         [](LxMeAsicIf* a) { LxMeCmdHeartbeatCtrl(0x1F, 1000, 0x2A, a).SendChipWide(); },
         {0x1F | (1000u << 8) | (0x2Au << 24)}},
        {"sv select gps",
         3,
         [](LxMeAsicIf* a) {
             // The satellite number 12 lands unchanged at bit 16, and 777 fills the first word.
             // The five flags go to separate bits, of which the first, third and fifth are set
             // here: bits 0, 3 and 5.
             LxMeCmdSvSelect(LxMeSvSelection{1, 12, 0xA, 0x5, 777, {1, 0, 1, 0, 1}}, a).Send(0);
         },
         {777, (1u << 22) | (12u << 16) | (0xAu << 28) | (0x5u << 24) | 1 | (1 << 3) | (1 << 5)}},
        {"sv select sbas",
         3,
         [](LxMeAsicIf* a) {
             // SBAS numbers are rebased before they are sent, 40 becoming 8, and bit 23 is set.
             // The QZSS case sets the same bit and turns 67 into 21.
             LxMeCmdSvSelect(LxMeSvSelection{0, 40, 0, 0, 0, {}}, a).Send(0);
         },
         {0, (8u << 16) | (1u << 23)}},
        {"sv select qzss",
         3,
         [](LxMeAsicIf* a) {
             LxMeCmdSvSelect(LxMeSvSelection{0, 67, 0, 0, 0, {}}, a).Send(0);
         },
         {0, (21u << 16) | (1u << 23)}},
        {"sv select glonass",
         3,
         [](LxMeAsicIf* a) {
             // GLONASS leaves the number field at bit 16 empty. Satellite 55 is sent as 0xFC at
             // bit 8, which is -4 as a signed byte, together with bit 2.
             LxMeCmdSvSelect(LxMeSvSelection{0, 55, 0, 0, 0, {}}, a).Send(0);
         },
         {0, (1u << 2) | (0xFCu << 8)}},
        {"bin slot",
         4,
         [&](LxMeAsicIf* a) { LxMeCmdBinSlot(binRecord, a).SendChipWide(); },
         {0xA0000000u, (2u << 28) | (0x15u << 22) | (0x2Au << 16) | (0x81u << 8) | (0x11u << 3) | 5,
          (0xC3u << 24) | (0x0Fu << 16) | 0xFF, 0xCAFEBABE, (0x9u << 28) | (2u << 25) | 0x123456,
          (0x1Fu << 24) | (6u << 16) | 0x77}},
        {"bin search",
         5,
         [](LxMeAsicIf* a) { LxMeCmdBinSearch(0x13, 0xABC, 2, 0x100, 99, a).Send(0); },
         {0x2 | (0xABCu << 4) | (2u << 16) | (0xFFu << 18), 99}},
        {"bit sync",
         6,
         [](LxMeAsicIf* a) { LxMeCmdBitSync(5, 0x11, 0x80, 0x7FF, 0x1234, 0x5678, 42, a).Send(0); },
         {(5u << 5) | 0x11 | (0x80u << 8) | (0x7FFu << 16), 0x56781234, 42}},
        {"gps plan",
         8,
         [&](LxMeAsicIf* a) { LxMeCmdGpsFreqPlan(cfg, a).SendChipWide(); },
         {r(4.092e6 / fs * 4294967296.0), r(2.046e6 / fs * 4294967296.0),
          r(5.115e6 / fs * 4294967296.0), w3Gps, 1500}},
        {"channel mask",
         9,
         [](LxMeAsicIf* a) {
             LxMeCmdChannelMask m(true, a);
             // Each word carries 16 channels in its upper half: channel 0 is bit 16 and channel 15
             // is bit 31 of the first word. Channel 17 is the second channel of the next word, so
             // it becomes bit 17 there.
             m.AddChannel(0);
             m.AddChannel(15);
             m.AddChannel(17);
             m.SendChipWide();
         },
         {(1u << 16) | (1u << 31), 1u << 17}},
        {"code nco clamped",
         10,
         [](LxMeAsicIf* a) { LxMeCmdCodeNco(0x42, 9.0f, a).Send(0); },
         {(0x42u << 24) | 523633u}},
        {"code nco negative",
         10,
         [](LxMeAsicIf* a) { LxMeCmdCodeNco(0, -1.0f, a).Send(0); },
         {0xFF0000u}},
        {"carrier nco",
         11,
         [](LxMeAsicIf* a) { LxMeCmdCarrierNco(0x89ABCDEF, 1, 0x55, a).Send(0); },
         {0x89ABCDEF, 0x80 | 0x55}},
        {"track program",
         57,
         [](LxMeAsicIf* a) {
             // The values are assigned by position, so a field inserted into the structure would
             // shift the ones after it. Pairs are not packed alike: 0xBEEF and 0xCAFE go high half
             // first, while 1, 2, 3, 4 go low half first as 0x00020001 and 0x00040003.
             LxMeTrackProgram p{3,
                                1,
                                0xABC,
                                0x12,
                                5,
                                0x1F,
                                4,
                                1,
                                0,
                                0x1234567,
                                0xBEEF,
                                0xCAFE,
                                0x11111111,
                                1,
                                2,
                                3,
                                4,
                                0x8001,
                                {1, 1, 0, 0, 0, 1},
                                0x15,
                                0x0A};
             LxMeCmdTrackProgram t(p, true, a);
             // Optional words keep the order of the calls and go in before the closing word, which
             // therefore stays last however many are added.
             t.AddOptionalWord(0x66);
             t.AddOptionalWord(0x77);
             t.Send(0);
         },
         {(3u << 30) | (1u << 28) | (0xABCu << 16) | (0x12u << 8) | (5u << 5) | 0x1F,
          (3u << 27) | (1u << 26) | 0x1234567, 0xBEEFCAFE, 0x11111111, 0x00020001, 0x00040003, 0x66,
          0x77, (0x8001u << 16) | (1u << 15) | (1u << 7) | (1u << 5) | (0x15u << 8) | 0x0A}},
        {"loop init", 13, [](LxMeAsicIf* a) { LxMeCmdLoopInit(0, 1, a).Send(0); }, {2}},
        {"start-up",
         14,
         [](LxMeAsicIf* a) {
             // Each group fills one word, in array order, between the first word and the closing
             // 0x22221111. In the first group 1 goes to bit 29, 0x1F to bit 24, and 1, 2, 3 to
             // bits 16, 0 and 8.
             const LxMeStartupGroup g[3] = {{1, 0x1F, 1, 2, 3}, {0, 1, 4, 5, 6}, {1, 2, 7, 8, 9}};
             LxMeCmdStartupParams s(0xAB, 5, g, 0x1111, 0x2222, a);
             s.SetWord0Bit31(true);
             s.SendChipWide();
         },
         {0x80000000u | (0xABu << 8) | 5, (1u << 29) | (0x1Fu << 24) | (1u << 16) | 2 | (3u << 8),
          (1u << 24) | (4u << 16) | 5 | (6u << 8),
          (1u << 29) | (2u << 24) | (7u << 16) | 8 | (9u << 8), 0x22221111}},
        {"ccrn one word",
         15,
         [](LxMeAsicIf* a) {
             LxMeCmdCcrn c(a);
             c.SetB0x16(0x1234);
             c.SetFlagB27(1);
             c.Send(0);
         },
         {0x08001234}},
        {"ccrn two words",
         15,
         [](LxMeAsicIf* a) {
             LxMeCmdCcrn c(a);
             c.SetB0x16(0x1234);
             // The argument becomes the first word and the word filled so far moves behind it. The
             // setter after this call still works on the moved word, which is why 0xAA joins
             // 0x1234.
             c.NextWord(0x55);
             c.SetB16x8(0xAA);
             c.Send(0);
         },
         {0x55, 0x00AA1234}},
        {"bit sync 2",
         16,
         [](LxMeAsicIf* a) {
             // The first four arguments fill 16 + 5 + 3 + 7 = 31 bits with ones, so the top bit
             // has to come from the separate setter. The -2 is sign-extended over the whole second
             // word.
             LxMeCmdBitSync2 b(0xFFFF, 0x1F, 7, 0x7F, -2, a);
             b.SetWord0Bit31(true);
             b.Send(0);
         },
         {0xFFFFFFFFu, 0xFFFFFFFEu}},
        {"bit sync 2 positive",
         16,
         [](LxMeAsicIf* a) { LxMeCmdBitSync2(1, 2, 3, 4, 0x0FFFFFF, a).Send(0); },
         {1 | (2u << 16) | (3u << 21) | (4u << 24), 0x0FFFFFF}},
        {"channel value", 17, [](LxMeAsicIf* a) { LxMeCmdChannelWord(17, 5, a).Send(0); }, {5}},
        {"pair", 19, [](LxMeAsicIf* a) { LxMeCmdPair16(0x1234, 0xABCD, a).Send(0); }, {0xABCD1234}},
        {"pmm track",
         20,
         [](LxMeAsicIf* a) { LxMeCmdPmmTrack(0xFFFF, 0x10, 0x1111, 0x2222, 7, a).Send(0); },
         {0xFFFF | (0x10u << 16), 0x11112222, 7}},
        {"patch on",
         22,
         [](LxMeAsicIf* a) { LxMeCmdPatchCtrl(true, a).SendChipWide(); },
         {kLxMePatchGuard}},
        {"patch off", 22, [](LxMeAsicIf* a) { LxMeCmdPatchCtrl(false, a).SendChipWide(); }, {0}},
        {"patch data",
         23,
         [&](LxMeAsicIf* a) { LxMeCmdPatchData(0x0102, patchBytes, 5, a).SendChipWide(); },
         {(static_cast<uint32_t>(kLxMePatchDataGuard) << 16) | 0x0102, 0x44332211, 0x55}},
        {"checksum",
         24,
         [](LxMeAsicIf* a) { LxMeCmdChecksum(3, 4, a).SendChipWide(); },
         {0x00040003}},
        {"sv time",
         25,
         [](LxMeAsicIf* a) { LxMeCmdSvTime(1, 2.0005, 7, a).Send(0); },
         {7 | (1u << 6) | (131072u << 8), 2000}},
        {"clock ratio",
         26,
         [](LxMeAsicIf* a) { LxMeCmdClockRatio(true, 13e6, 26e6, a).SendChipWide(); },
         {1 | (32768u << 16)}},
        {"clock ratio too large",
         26,
         [](LxMeAsicIf* a) { LxMeCmdClockRatio(true, 26e6, 13e6, a).SendChipWide(); },
         {0}},
        {"standby",
         27,
         [](LxMeAsicIf* a) { LxMeCmdStandby(a).SendChipWide(); },
         {kLxMeStandbyGuard}},
        {"channel word", 28, [](LxMeAsicIf* a) { LxMeCmdChannelWord(28, 9, a).Send(3); }, {9}},
        {"trigger",
         29,
         [](LxMeAsicIf* a) { LxMeCmdTrigger(1.25, 1, false, 0, a).Send(0); },
         {1250, 3u << 29}},
        {"trigger mode 2",
         29,
         [](LxMeAsicIf* a) { LxMeCmdTrigger(0.0015, 2, true, 0x1B, a).Send(0); },
         {1, (5u << 29) | (0x1Bu << 18) | 131071u}},
        {"pps", 31, [](LxMeAsicIf* a) { LxMeCmdPpsCapture(4, 5, a).Send(0); }, {4, 5}},
        {"task flag",
         32,
         [](LxMeAsicIf* a) { LxMeCmdTaskFlag(1, a).Send(0); },
         {1 | (14u << 8) | (14u << 12)}},
        {"nvram",
         40,
         [&](LxMeAsicIf* a) { LxMeCmdNvramWrite(2, nvram, 3, a).SendChipWide(); },
         {0xA1, 0xB2, 0xC3, 0}},
        {"two bits",
         42,
         [](LxMeAsicIf* a) { LxMeCmdTwoBits(3, 2, a).SendChipWide(); },
         {3 | (1u << 8)}},
        {"capture", 43, [](LxMeAsicIf* a) { LxMeCmdChipWord(43, 0x10, a).SendChipWide(); }, {0x10}},
        {"cntin",
         45,
         [](LxMeAsicIf* a) { LxMeCmdCntinInterval(19.2e6, 1000, a).SendChipWide(); },
         {19200000}},
        {"track word",
         46,
         [](LxMeAsicIf* a) { LxMeCmdTrackWord(32, 1, 1, 0x1FFFFFF, a).Send(0); },
         {0xFFFFFFFFu}},
        {"data burst",
         49,
         [](LxMeAsicIf* a) { LxMeCmdDataBurst(1, 2, 3, a).SendChipWide(); },
         {1 | (2u << 8) | (3u << 16)}},
        {"ecpu features",
         50,
         [&](LxMeAsicIf* a) { LxMeEcpuFeaturesCtrl(cfg, a).SendChipWide(); },
         {1 | 4 | (1u << 12) | (2u << 3) | (1u << 7) | (3u << 5) | (1u << 8) | (1u << 10)}},
        {"glonass plan",
         54,
         [&](LxMeAsicIf* a) { LxMeCmdGlonassFreqPlan(cfg, 1, a).SendChipWide(); },
         {1500 | (1u << 16), r((5.0e6 + 8 * 562500.0) / fs * 4294967296.0),
          r(1.022e6 / fs * 4294967296.0), r(2.555e6 / fs * 4294967296.0), w4Glo,
          static_cast<uint32_t>(fGlo)}},
        {"task start",
         55,
         [](LxMeAsicIf* a) { LxMeCmdTaskStart(0x12, 1, 0x34, a).Send(0); },
         {0x12 | (1u << 16) | (0x34u << 8)}},
        {"block",
         56,
         [&](LxMeAsicIf* a) {
             LxMeCmdBlock b(block, a);
             // Clears bit 0 in the first and third words, turning 1, 2, 3, 4 into 0, 2, 2, 4. The
             // second and fourth are even already.
             b.SetBit0(false);
             b.SendChipWide();
         },
         {0, 2, 2, 4}},
        {"start-up packet",
         58,
         [](LxMeAsicIf* a) { LxMeCmdChipWord(58, 0, a).SendChipWide(); },
         {0}},
        {"register rmw",
         59,
         [](LxMeAsicIf* a) { LxMeCmdRegRmw(0x40, 2, 0xF0, 0x0F, a).SendChipWide(); },
         {0x40 | (2u << 16), 0xF0, 0x0F}},
        {"run flag", 170, [](LxMeAsicIf* a) { LxMeCmdRunFlag(1, a).SendChipWide(); }, {4}},
        {"dsp",
         7,
         [](LxMeAsicIf* a) {
             LxMeDspCmd d(7, 2, a);
             // Setters with Minus1 in their name store the value less one, so 3 is sent as 2. The
             // next call passes 0, which has no such form, and bit 16 is set instead. The last two
             // also set a flag bit of their own, 15 and 14.
             d.SetB24x8Minus1(0, 3);
             d.SetB0x16Minus1OrB16(0, 0);
             d.SetB16x8Minus1AndB15(1, 4);
             d.SetB0x8Minus1AndB14(1, 9);
             d.Send(0);
         },
         {(2u << 24) | (1u << 16), (3u << 16) | (1u << 15) | 8 | (1u << 14)}},
        {"register write",
         0x20,
         [](LxMeAsicIf* a) {
             LxMeRegCmd rc(0x20, 2, a);
             // A write drops bits 6 and 9 from the value, so 0xFFFF goes out as 0xFDBF. A read
             // keeps only bits 5 and 6 of 0xFF, which is 0x60.
             rc.SetWrite(0, 0xFFFF);
             rc.SetRead(1, 0xFF);
             rc.Send(0);
         },
         {0xFFFF & ~((1u << 6) | (1u << 9)), 0x60}},
        {"radio",
         0x05,
         [](LxMeAsicIf* a) {
             LxMeRadioCmd rd(0x05, 2, a);
             // The register value is cut to eight bits without an assertion, 0x1FF becoming 0xFF.
             rd.SetRegister(0, 0x1FF);
             rd.SetB0x6(1, 0x3F);
             rd.Send(0);
         },
         {0xFF, 0x3F}},
    };
    for (const Case& c : cases) {
        // The fixture is shared by the whole table, so old frames are dropped first and index 0 is
        // the frame of this case.
        posEng.writes.clear();
        c.build(&asicIf);
        ASSERT_EQ(posEng.writes.size(), 1u) << c.name;
        const std::vector<uint8_t>& f = posEng.writes[0];
        EXPECT_EQ(f[4], c.id) << c.name;
        EXPECT_EQ(f[f.size() - 2], BitwiseCrc8(f.data(), f.size() - 2)) << c.name;
        EXPECT_EQ(WordsOf(f), c.words) << c.name;
    }
    // The stream part is evaluated only if the check fails, so reading element 0 of an empty list
    // does not happen. The check also shows that the clamped and cut values above are accepted
    // quietly.
    EXPECT_TRUE(engine.host.panics.empty()) << engine.host.panics[0];
    EXPECT_TRUE(
        engine.host.Logged("LxMeEcpuFeaturesCtrl: BlankingType=conditional BlankingMonEnabled=true "
                           "BlankingMonType=external BlankingExtPol=highToBlank\n"));
}

TEST_F(CmdPacket, out_of_range_constructor_values_assert) {
    struct Case {
        const char* name;
        std::function<void(LxMeAsicIf*)> build;
    };
    // Each row breaks one limit of a command that the layout table uses with good values. Trigger
    // mode 2, for instance, is accepted there with the third argument true and asserts here with
    // false.
    const Case cases[] = {
        {"trigger mode 2 in the first form",
         [](LxMeAsicIf* a) { LxMeCmdTrigger(1.0, 2, false, 0, a).Send(0); }},
        {"channel 16 in a one-word mask",
         [](LxMeAsicIf* a) {
             LxMeCmdChannelMask m(false, a);
             // A one-word mask ends at channel 15, so 16 is the first number without a bit.
             m.AddChannel(16);
             m.SendChipWide();
         }},
        {"five nvram words",
         [](LxMeAsicIf* a) {
             const uint32_t w[5] = {};
             LxMeCmdNvramWrite(0, w, 5, a).SendChipWide();
         }},
        {"clock not positive",
         [](LxMeAsicIf* a) { LxMeCmdClockRatio(true, 0.0, 1.0, a).SendChipWide(); }},
        {"blanking type 4",
         [](LxMeAsicIf* a) {
             // A separate configuration keeps the bad value out of the fixture's own, which later
             // rows would otherwise share.
             LxMeAsicCfg bad;
             bad.blankingType = 4;
             LxMeEcpuFeaturesCtrl(bad, a).SendChipWide();
         }},
    };
    for (const Case& c : cases) {
        RecordingEngine fresh;
        c.build(&asicIf);
        // Exactly one panic is expected: the command reports its bad value once, and sending it
        // afterwards adds no second report.
        EXPECT_EQ(fresh.host.panics.size(), 1u) << c.name;
        EXPECT_FALSE(sender.IsBufferInUse()) << c.name;
    }
}

}  // namespace
