/*
 * Checks the chip configuration object: frequency plans, channel masks, revision rules, the NVRAM
 * record, log record 64, buffer pools and bin slot programming. Frequency plans come from
 * SetRefClockHz followed by SetRfType, while other tests set single fields directly to reach one
 * rule alone. Tests that expect commands use the fixture's cfg and asicIf, whose output collects
 * in posEng.writes. Failed asserts do not stop a test but are gathered in host.panics, so their
 * number is part of the expected result.
 */
#include "engine/chip/asic/LxMeAsicCfg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/chip/tests/ChipLinkFixture.h"
#include "engine/frame/LxSlogReader.h"
#include "engine/frame/SysLogEntry.h"

namespace {

using AsicCfg = ChipLinkTest;

// Keeps the lines that ToSlog writes, so a test can feed them back to a reader. Each text is
// copied by its length.
class LineSink : public LxSlogSink {
  public:
    void NvStgWrite(uint32_t, const char* text, uint32_t length) override {
        lines.emplace_back(text, length);
    }
    std::vector<std::string> lines;
};

// Puts the lines through a reader, numbered from 1, and leaves the last finished entry in out. The
// result is false, and out untouched, if no line completes an entry.
bool ReadBack(const LineSink& sink, SysLogEntry& out) {
    LxSlogReader reader;
    uint32_t number = 1;
    bool got = false;
    for (const std::string& line : sink.lines) {
        SysLogEntry* entry = reader.ParseLine(line.c_str(), number++);
        if (entry != nullptr) {
            // Copied because the entry comes from the local reader, which is gone once this
            // function returns.
            out = *entry;
            got = true;
        }
    }
    return got;
}

// Frequency plans of the synthesiser front ends, worked out by hand from the
// reference-clock table: X = 2 x multiplier x r / 2^24, fs = X / divider,
// IF = X - L1 corrected for the quantised NCO factor.
TEST_F(AsicCfg, synthesiser_kinds_give_their_sampling_if_and_nco_values) {
    struct Case {
        int32_t kind;
        uint32_t refHz;
        double fsHz;
        double ifHz;
        int32_t zeroDopplerNco;
        uint8_t divider;
        uint8_t ecpuMode;
    };
    // Kind 5 traced: X is 21 x 74.72476 MHz = 1569.22 MHz, less L1 at 1575.42 MHz gives the IF of
    // -6.2 MHz. Times 2^32 / fs, about 57.477, that is the NCO word near -356358445. Kind 7 has X
    // = 20 x 79.431 MHz = 1588.62 MHz and so an IF of +13.2 MHz.
    const Case cases[] = {
        {5, 26000000, 74724761.83800471, -6200000.6249134885, -356358445, 21, 1},
        {5, 52000000, 74724761.83800471, -6200000.6249134885, -356358445, 21, 1},
        {6, 26000000, 74724761.83800471, -6200000.6249134885, -356358445, 21, 0},
        {7, 26000000, 79431000.06580353, 13199999.88035265, 713746116, 20, 1},
        {7, 52000000, 79431000.06580353, 13199999.88035265, 713746116, 20, 1},
        {8, 16369000, 74724761.81850547, -6200000.62329551, -356358445, 21, 1},
        {9, 26000000, 74724761.83800471, -6200000.6249134885, -356358445, 21, 1},
        {10, 26000000, 79431000.06580353, 13199999.88035265, 713746116, 20, 0},
        {10, 52000000, 79431000.06580353, 13199999.88035265, 713746116, 20, 0},
    };
    for (const Case& c : cases) {
        LxMeAsicCfg rf;
        // The reference clock has to be set first, because SetRfType derives the whole plan from
        // it.
        rf.SetRefClockHz(c.refHz);
        rf.SetRfType(c.kind, 1);
        const std::string where = std::to_string(c.kind) + "/" + std::to_string(c.refHz);
        EXPECT_NEAR(rf.sampleClockHz, c.fsHz, 1e-6) << where;
        // The whole-number copy is cut off, not rounded: 74724761.838 becomes 74724761.
        EXPECT_EQ(rf.sampleClockWholeHz, static_cast<uint32_t>(c.fsHz)) << where;
        EXPECT_NEAR(rf.clockRatioRefHz, c.fsHz / 2, 8.0) << where;
        EXPECT_NEAR(rf.m_dIfFreqHz, c.ifHz, 1e-6) << where;
        EXPECT_EQ(rf.m_lCarrierNco4ZeroDoppler, c.zeroDopplerNco) << where;
        EXPECT_NEAR(rf.ncoFactor, 4294967296.0 / c.fsHz, 1e-12) << where;
        EXPECT_NEAR(rf.l1Nco, 1575420000.0 * 4294967296.0 / c.fsHz, 1e-3) << where;
        EXPECT_EQ(rf.clockDivider, c.divider) << where;
        EXPECT_EQ(rf.ecpuMode, c.ecpuMode) << where;
        EXPECT_EQ(rf.pllWords[0], 0x3177177u) << where;
        EXPECT_EQ(rf.onChipRadio, 1) << where;
        EXPECT_EQ(rf.externalLna, 1) << where;
        EXPECT_EQ(rf.m_lIDP, 1) << where;
        EXPECT_EQ(rf.m_lIF, 1) << where;
    }
    EXPECT_TRUE(
        engine.host.Logged("<DbgRfCfg><m_lIF=1> <m_lIDP=1> <m_bSSB=F> <m_bIDP=F> "
                           "<m_dIfFreqHz=13199999.880353> "
                           "<m_lCarrierNco4ZeroDoppler=713746116>\n"));
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST_F(AsicCfg, glonass_kinds_get_one_if_per_frequency_channel) {
    LxMeAsicCfg rf;
    rf.SetRefClockHz(26000000);
    rf.SetRfType(7, 0);
    // Entry k + 7 belongs to frequency channel k. For k = -7 the carrier is 1598.0625 MHz, and
    // 1588.62 MHz less that is -9.4425 MHz; for k = 6 it is 1605.375 MHz and the result -16.755
    // MHz.
    EXPECT_NEAR(rf.glonassIfHz[0], -9442500.140282001, 1e-6);  // k = -7
    EXPECT_EQ(rf.glonassZeroDopplerNco[0], -510571808);
    EXPECT_NEAR(rf.glonassIfHz[13], -16755000.146946058, 1e-6);  // k = 6
    EXPECT_EQ(rf.glonassZeroDopplerNco[13], -905970938);
    // Index 7 is channel 0, whose carrier is exactly 1602 MHz.
    EXPECT_NEAR(rf.glonassCarrierNco[7], 1602000000.0 * rf.ncoFactor, 1e-3);
}

TEST_F(AsicCfg, first_generation_and_on_chip_kinds_pick_their_pll_words) {
    LxMeAsicCfg one;
    // No reference clock is set here: kind 1 reaches its fixed plan of 72 MHz without one.
    one.SetRfType(1, 0);
    EXPECT_EQ(one.pllWords[0], 0x10688u);
    EXPECT_EQ(one.sampleClockHz, 72000000.0);
    EXPECT_EQ(one.followFlag, 0);
    EXPECT_EQ(one.ecpuRefClockHz, 15000000u);
    // The NCO factor 2^32 / 72 MHz rounded at 1e-7 runs 7.45e-10 fast: the IF
    // moves by that much of L1.
    EXPECT_NEAR(one.m_dIfFreqHz, -1020001.1737793, 1e-6);

    LxMeAsicCfg four;
    four.SetRfType(4, 0);
    EXPECT_EQ(four.pllWords[0], 0x7062Eu);

    LxMeAsicCfg three;
    // Unlike kinds 1 and 4, kind 3 takes its PLL words from the reference clock, so the clock must
    // be known before the kind is set.
    three.SetRefClockHz(16369000);
    three.SetRfType(3, 1);
    EXPECT_EQ(three.pllWords[2], 0x572E7Eu);
    EXPECT_EQ(three.pllWords[5], 0x141u);
    EXPECT_EQ(three.pllWords[1], 0x286A00u);
    // LO = 16.369 MHz x (87 + 9 + 0x2E7E / 65536); fs = 2 LO / 43.
    const double lo = 16369000.0 * (96.0 + 0x2E7E / 65536.0);
    // The fraction 0x2E7E / 65536 is about 0.1816, so the LO is 96.1816 x 16.369 MHz, about 1574.4
    // MHz, and fs about 73.23 MHz.
    EXPECT_NEAR(three.sampleClockHz, 2.0 * lo / 43.0, 1e-6);
    EXPECT_TRUE(engine.host.panics.empty());

    LxMeAsicCfg unknown;
    unknown.SetRefClockHz(12345678);
    unknown.SetRfType(3, 0);
    ASSERT_EQ(engine.host.panics.size(), 1u);
    // The message names the place of the assert, so this text has to follow when that place
    // changes.
    EXPECT_NE(engine.host.panics[0].find("lxme_asic_cfg:1462"), std::string::npos);
}

TEST_F(AsicCfg, an_unknown_reference_clock_of_a_synthesiser_kind_asserts) {
    LxMeAsicCfg rf;
    rf.SetRefClockHz(11111000);
    rf.SetRfType(5, 0);
    EXPECT_EQ(rf.clockMultiplier, 0u);
    EXPECT_EQ(engine.host.panics.size(), 1u);
    // Without a multiplier there is no sample clock: no plan is derived from
    // it instead of dividing by zero.
    EXPECT_EQ(rf.sampleClockHz, 0.0);
    EXPECT_EQ(rf.ncoFactor, 0.0);
    EXPECT_EQ(rf.m_lCarrierNco4ZeroDoppler, 0);
}

TEST_F(AsicCfg, channel_masks_by_rf_kind) {
    struct Case {
        int32_t kind;
        uint32_t gps1, sbas1, qzss1, glonass1;
        uint16_t count1, count2, channels;
        uint8_t glonassCapable;
    };
    // Where the mask is shorter than 32 bits, the first count is the number of its set bits: 511
    // gives 9, 4095 gives 12 and 0x3FFFF gives 18. Kind 11 has 46, more than a mask can hold. The
    // channel number is the larger of the two counts.
    const Case cases[] = {
        {0, 511, 256, 0, 0x5A, 9, 12, 12, 0},  // 0x5A: GLONASS was set before
        {2, 4095, 256, 256, 0x5A, 12, 12, 12, 0},
        {6, 4095, 256, 256, 0x5A, 12, 12, 12, 0},
        {7, 4095, 4095, 4095, 4095, 12, 12, 12, 1},
        {10, 0x3FFFF, 0x3FFFF, 0x3FFFF, 0x3FFFF, 18, 18, 18, 1},
        {11, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 46, 26, 46, 1},
    };
    for (const Case& c : cases) {
        LxMeAsicCfg m;
        // The kind is written directly instead of through SetRfType, so EvaluateMasks is tested
        // without a frequency plan.
        m.rfKind = c.kind;
        m.channelMasks[6] = 0x5A;
        m.EvaluateMasks();
        EXPECT_EQ(m.channelMasks[0], c.gps1) << c.kind;
        EXPECT_EQ(m.channelMasks[2], c.sbas1) << c.kind;
        EXPECT_EQ(m.channelMasks[4], c.qzss1) << c.kind;
        // The value 0x5A planted above shows who writes this mask: kinds 2 and 6 leave it as it
        // was, kind 0 clears it, and the others replace it with their own.
        const uint32_t glonass = (c.kind == 2 || c.kind == 6) ? 0x5Au : c.glonass1;
        EXPECT_EQ(m.channelMasks[6], c.kind == 0 ? 0u : glonass) << c.kind;
        EXPECT_EQ(m.maskCounts[0], c.count1) << c.kind;
        EXPECT_EQ(m.maskCounts[1], c.count2) << c.kind;
        EXPECT_EQ(m.channelCount, c.channels) << c.kind;
        EXPECT_EQ(m.glonassCapable, c.glonassCapable) << c.kind;

        // A second object with SBAS switched off: both SBAS masks must be empty, while the GPS
        // mask stays the same as before.
        LxMeAsicCfg off;
        off.rfKind = c.kind;
        off.sbasEnabled = 0;
        off.EvaluateMasks();
        EXPECT_EQ(off.channelMasks[2], 0u) << c.kind;
        EXPECT_EQ(off.channelMasks[3], 0u) << c.kind;
        EXPECT_EQ(off.channelMasks[0], c.gps1) << c.kind;
    }
    EXPECT_TRUE(engine.host.Logged("ASIC disable SBAS (0x100,0xfff)==>(0,0)\n"));
}

TEST_F(AsicCfg, capabilities_name_the_constellations_with_channels) {
    LxMeAsicCfg m;
    m.rfKind = 7;
    m.EvaluateMasks();
    LxMeCaps caps;
    m.FillCapabilities(caps);
    EXPECT_EQ(caps.channelCount, 12);
    // All four constellations have channels with kind 7, so four bits are set. Kind 0 with SBAS
    // off has neither QZSS nor GLONASS channels, which leaves the lowest bit for GPS.
    EXPECT_EQ(caps.constellationMask, 15);
    m.rfKind = 0;
    m.sbasEnabled = 0;
    m.EvaluateMasks();
    m.FillCapabilities(caps);
    EXPECT_EQ(caps.constellationMask, 1);
}

TEST_F(AsicCfg, revision_check_by_rf_kind) {
    struct Case {
        int32_t kind;
        uint32_t revision;
        int allowed;
    } cases[] = {
        {0, 0x2016F1F1, 1},  {1, 0x200E87F1, 1},  {8, 0x2012B1F1, 1}, {11, 0x200D87F1, 1},
        {3, 0x200E87F2, 0},  {3, 0x200D87F1, 1},  {4, 0x200D87F1, 0}, {4, 0x200E87F1, 1},
        {5, 0x2016F1F1, 0},  {5, 0x2017F1F1, 1},  {6, 0x2012B1F1, 1}, {6, 0x2014B1F1, 0},
        {7, 0x2014B1F1, 1},  {7, 0x2012B1F1, 0},  {9, 0x201087F1, 1}, {9, 0x2016F1F1, 0},
        {10, 0x2016F1F1, 1}, {10, 0x201087F1, 0},
    };
    // Kinds 3 to 7, 9 and 10 appear with one accepted and one refused revision each; for kinds 0,
    // 1, 8 and 11 the table has an accepted one only.
    for (const Case& c : cases) {
        LxMeAsicCfg m;
        m.rfKind = c.kind;
        m.SetChipRevision(c.revision);
        EXPECT_EQ(m.IsRevisionAllowed(), c.allowed) << c.kind << " " << std::hex << c.revision;
    }
}

// The check byte as the chip computes it: CRC-8 (0x4D) over the four words,
// least significant byte first, with the check byte itself zero, then
// inverted and mixed with the record version 0x13 (together: XOR 0xEC).
uint32_t WithCheckByte(uint32_t (&words)[4]) {
    // The check byte sits in bits 8 to 15 of word 2. It must be zero while the CRC is formed, so
    // an old value is cleared first.
    words[2] &= ~0xFF00u;
    uint8_t bytes[16];
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            bytes[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
        }
    }
    // 0xEC joins both final steps in one: inverting is XOR 0xFF, and 0xFF ^ 0x13 = 0xEC.
    const uint8_t check = BitwiseCrc8(bytes, 16) ^ 0xEC;
    words[2] |= static_cast<uint32_t>(check) << 8;
    return check;
}

TEST_F(AsicCfg, nvram_record_is_accepted_only_with_its_check_byte) {
    uint32_t words[4] = {0x12345678, 0x9ABCDEF0, 0x40000003, 0x00000021};
    WithCheckByte(words);
    LxMeAsicCfg m;
    m.NvRamRd(0, 4, words);
    EXPECT_TRUE(m.CheckNvRam());
    EXPECT_TRUE(engine.host.Logged("NVRAM OK: ucCrc:0x00 ver:0x0013"));
    EXPECT_TRUE(m.IsNvBinCtr());
    EXPECT_TRUE(m.IsNvBinDir());
    EXPECT_FALSE(m.IsNvBinErr());
    // The time is spread over two words: the top byte of word 2, 0x40, is the low part and word 3,
    // 0x21, counts units of 256. That makes 64 + 33 x 256 = 8512, or 2.078125 s at 4096 per
    // second.
    EXPECT_DOUBLE_EQ(m.GetNvTime(), (0x40 + 0x21 * 256.0) / 4096.0);

    // One flipped bit each in the check byte, in the flags of word 2 and in word 3. The last mask
    // is moved from word 2 to word 3 inside the loop, so the time word is covered as well.
    for (uint32_t flip : {0x100u, 0x1u, 0x80000000u}) {
        uint32_t bad[4] = {words[0], words[1], words[2] ^ flip, words[3]};
        if (flip == 0x80000000u) {
            bad[2] = words[2];
            bad[3] ^= flip;
        }
        LxMeAsicCfg b;
        b.NvRamRd(0, 4, bad);
        EXPECT_FALSE(b.CheckNvRam()) << std::hex << flip;
    }
    EXPECT_TRUE(engine.host.Logged("NVRAM invalid"));
}

TEST_F(AsicCfg, nvram_read_wraps_the_word_index_and_sets_the_bin_flags) {
    LxMeAsicCfg m;
    // Two words more than the record holds. The index runs 3, 0, 1, 2 and the last two values are
    // dropped, since writing on would overwrite the first ones.
    const uint32_t words[6] = {0xB, 0xC, 0xD, 0xA, 0xEE, 0xFF};
    m.NvRamRd(3, 6, words);  // at most four words, into 3, 0, 1, 2
    EXPECT_EQ(m.nvRam[3], 0xBu);
    EXPECT_EQ(m.nvRam[0], 0xCu);
    EXPECT_EQ(m.nvRam[1], 0xDu);
    EXPECT_EQ(m.nvRam[2], 0xAu);
    // The flags come from word 2, here 0xA or binary 1010: bit 0 is clear, so binCtr is 0, and bit
    // 1 is set, so binDir is 1.
    EXPECT_EQ(m.binCtr, 0);
    EXPECT_EQ(m.binDir, 1);
    EXPECT_TRUE(engine.host.Logged("<LxMeAsicCfg::NvRamRd><BinCtr=F><BinDir=+>\n"));
}

TEST_F(AsicCfg, record_64_version_2_round_trips) {
    LxMeAsicCfg m;
    // The fields get values that differ from each other where possible, so two fields exchanged in
    // the record would show up after reading it back.
    m.cntinClockHz = 26000000;
    m.cntinIntervalMs = 1000;
    m.cntinPpb = 77;
    m.SetRefClockHz(26000000);
    m.SetRfType(10, 1);
    // Set after SetRfType and unlike the kind of 10, which proves that kind and type are stored as
    // separate fields.
    m.rfType = 21;
    m.SetChipRevision(0x2017F1F1);
    m.rfAttenuation = 3;
    m.EvaluateMasks();
    m.binType[3] = 9;
    m.slotLength[3] = 310;
    const uint32_t nv[4] = {1, 2, 0x1234, 4};
    m.NvRamRd(0, 4, nv);
    m.padNumber = 5;
    m.SetPmmSettings(1, 2, 3, 4);
    // The last element of the block, like pllWords[8] below, tells whether an array is carried to
    // that far position and not just at its start.
    m.defaultBlock[31] = 0x7E;
    m.pllWords[8] = 0xABCDEF;
    m.capabilityWord = 2;
    m.flagE = 1;
    m.hahmMode = 1;
    m.alternateType = 1;
    m.featureBit14 = 1;
    m.blankingType = 3;
    m.ppsMode = 1;
    m.ppsValue = 250;
    m.syncInMode = 2;
    m.SetBlankingRatio(0.25);
    m.heartbeat.counterWord = 0xC0FFEE;
    m.heartbeat.heartbeatTimeS = 12.5;
    m.heartbeat.secondTimeS = 3.25;
    m.signedByte = -7;

    LineSink sink;
    // The argument 0 selects the current layout, which the entry shows as version 2.
    ASSERT_EQ(m.ToSlog(&sink, 0), 1);
    SysLogEntry entry;
    ASSERT_TRUE(ReadBack(sink, entry));
    EXPECT_EQ(entry.GetType(), 64u);
    EXPECT_EQ(entry.GetVersion(), 2u);

    LxMeAsicCfg back;
    ASSERT_EQ(back.FromSlog(entry), 1);
    EXPECT_EQ(back.cntinClockHz, 26000000u);
    EXPECT_EQ(back.cntinPpb, 77);
    EXPECT_EQ(back.refClockHz, 26000000u);
    // Compared for exact equality on purpose: the doubles must come back bit for bit, without
    // passing through a rounded text or a float.
    EXPECT_EQ(back.sampleClockHz, m.sampleClockHz);
    EXPECT_EQ(back.m_dIfFreqHz, m.m_dIfFreqHz);
    EXPECT_EQ(back.m_lCarrierNco4ZeroDoppler, m.m_lCarrierNco4ZeroDoppler);
    for (uint32_t k = 0; k < 14; ++k) {
        EXPECT_EQ(back.glonassIfHz[k], m.glonassIfHz[k]);
        EXPECT_EQ(back.glonassZeroDopplerNco[k], m.glonassZeroDopplerNco[k]);
    }
    EXPECT_EQ(back.rfKind, 10);
    EXPECT_EQ(back.rfType, 21);
    EXPECT_EQ(back.chipRevision, 0x2017F1F1u);
    EXPECT_EQ(back.binType[3], 9);
    EXPECT_EQ(back.slotLength[3], 310);
    EXPECT_EQ(back.clockQuantisationWord, m.clockQuantisationWord);
    EXPECT_EQ(back.nvRam[2], 0x1234u);
    EXPECT_EQ(back.padNumber, 5);
    EXPECT_EQ(back.pmmSettings[3], 4);
    EXPECT_EQ(back.clockMultiplier, m.clockMultiplier);
    // This row was never set by the test; it comes from the table the object starts with, and it
    // travels in the record too.
    EXPECT_EQ(back.refClockTable[19].multiplierB, 512550402u);
    EXPECT_EQ(back.defaultBlock[31], 0x7E);
    EXPECT_EQ(back.pllWords[0], 0x3177177u);
    EXPECT_EQ(back.pllWords[8], 0xABCDEFu);
    EXPECT_EQ(back.capabilityWord, 2u);
    EXPECT_EQ(back.signedByte, -7);
    EXPECT_EQ(back.flagE, 1);
    EXPECT_EQ(back.ecpuMode, 0);
    EXPECT_EQ(back.alternateType, 1);
    EXPECT_EQ(back.externalLna, 1);
    EXPECT_EQ(back.featureBit14, 1);
    EXPECT_EQ(back.channelCount, 18);
    EXPECT_EQ(back.channelMasks[7], 0x3FFFFu);
    EXPECT_EQ(back.blankingType, 3u);
    EXPECT_EQ(back.ppsValue, 250u);
    EXPECT_EQ(back.syncInMode, 2u);
    EXPECT_EQ(back.blankingRatio, 0.25);
    EXPECT_EQ(back.heartbeat.counterWord, 0xC0FFEEu);
    EXPECT_EQ(back.heartbeat.secondTimeS, 3.25);
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST_F(AsicCfg, record_64_other_versions) {
    LxMeAsicCfg m;
    LineSink sink;
    ASSERT_EQ(m.ToSlog(&sink, 1), 1);
    SysLogEntry entry;
    ASSERT_TRUE(ReadBack(sink, entry));
    EXPECT_EQ(entry.GetVersion(), 1u);
    LxMeAsicCfg back;
    // A version 1 record can be written but not read back, so the two directions do not support
    // the same set of versions.
    EXPECT_EQ(back.FromSlog(entry), 0);  // only version 2 is read

    LineSink none;
    // An unsupported version must fail before any output: the result is 0, no line reaches the
    // sink, and one assert is raised.
    EXPECT_EQ(m.ToSlog(&none, 3), 0);
    EXPECT_TRUE(none.lines.empty());
    ASSERT_EQ(engine.host.panics.size(), 1u);
    EXPECT_NE(engine.host.panics[0].find("lxme_asic_cfg"), std::string::npos);
}

TEST_F(AsicCfg, a_short_record_64_is_refused_and_changes_nothing) {
    SysLogEntry entry;
    entry.Open(64, 2);
    // Only six bytes follow where the full record is much longer. 1234 stands in the place of
    // cntinClockHz, so that field staying 0 shows that nothing is taken over from a record that
    // ends too soon. This is a refusal without an assert.
    entry.PutU32(1234);
    entry.PutU16(5);
    LxMeAsicCfg back;
    EXPECT_EQ(back.FromSlog(entry), 0);
    EXPECT_EQ(back.cntinClockHz, 0u);
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST_F(AsicCfg, work_buffer_pools) {
    LxMeAsicCfg m;
    uint8_t* a = m.Alloc2dBitBuf();
    uint8_t* b = m.Alloc2dBitBuf();
    uint8_t* c = m.Alloc2dBitBuf();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(a, b);
    // The pool holds three buffers. Running out is a normal answer, null without an assert, so
    // callers have to check for it.
    EXPECT_EQ(m.Alloc2dBitBuf(), nullptr);
    EXPECT_FALSE(m.Is2dBitBufFree(b));
    m.Free2dBitBuf(b);
    EXPECT_TRUE(m.Is2dBitBufFree(b));
    // With the others still in use, the buffer just freed is the only one that can be handed out.
    EXPECT_EQ(m.Alloc2dBitBuf(), b);
    EXPECT_TRUE(engine.host.panics.empty());
    m.Free2dBitBuf(b);
    m.Free2dBitBuf(b);  // twice
    EXPECT_EQ(engine.host.panics.size(), 1u);

    LxMeAsicCfg n;
    // An address that was never part of the pool; freeing it has to raise an assert.
    uint8_t stray[4];
    // Takes over the recording of panics from here on, so the assert below is counted on its own
    // and not together with the one from the double free.
    RecordingEngine fresh;
    n.Free2dBitBuf(stray);
    EXPECT_EQ(fresh.host.panics.size(), 1u);

    LxDspTrkBuf* t[4];
    // Four requests to a pool of three: the last entry has to come back null.
    for (auto& p : t) {
        p = n.AllocTrkBuf();
    }
    EXPECT_NE(t[0], nullptr);
    EXPECT_NE(t[2], nullptr);
    EXPECT_EQ(t[3], nullptr);
    EXPECT_EQ(t[1]->inUse, 1);
    n.FreeTrkBuf(t[1]);
    EXPECT_EQ(n.AllocTrkBuf(), t[1]);
}

TEST_F(AsicCfg, bin_slot_programming_sends_only_on_a_change_of_type) {
    // Uses the fixture's object, because the commands sent through asicIf are checked in
    // posEng.writes.
    LxMeAsicCfg& m = cfg;
    m.SetRefClockHz(26000000);
    m.SetRfType(5, 0);
    LxMeBinSlotConfig out;
    // Slot 4 is out of range for a caller: the result is 0 and nothing is sent. The places from 4
    // up are reached only through a GLONASS satellite.
    EXPECT_EQ(m.ConfigureBinSlot(4, 1, &asicIf, 5, false, false, out), 0u);
    EXPECT_TRUE(posEng.writes.empty());

    // Type 1: coherent 2, 1000 / 2 non-coherent sums.
    EXPECT_EQ(m.ConfigureBinSlot(1, 1, &asicIf, 5, false, false, out), 2u * 500u + 10u);
    ASSERT_EQ(posEng.writes.size(), 1u);
    EXPECT_EQ(posEng.writes[0][4], 4);
    EXPECT_EQ(out.coherentCount, 2u);
    EXPECT_EQ(out.nonCoherentCount, 500u);
    EXPECT_EQ(out.parameterA, 9u);
    EXPECT_EQ(out.parameterB, 21u);
    // A step of 200 ppb of L1 is 315.084 Hz. The NCO factor turns it into a phase increment, and
    // 256 adds eight fractional bits; the expected word is this value rounded to the nearest
    // integer.
    const double step = 200e-9 * 1.57542e9 * m.ncoFactor * 256.0;
    EXPECT_EQ(out.stepWord, static_cast<uint32_t>(std::floor(0.5 + step)));
    EXPECT_EQ(m.binType[1], 1);
    EXPECT_EQ(m.slotLength[1], 1010);

    // The same type in the same slot: binType[1] already holds 1, so no second command goes out.
    m.ConfigureBinSlot(1, 1, &asicIf, 5, false, false, out);
    EXPECT_EQ(posEng.writes.size(), 1u);
    // A GLONASS satellite uses the slot four places up.
    m.ConfigureBinSlot(1, 1, &asicIf, 60, false, false, out);
    EXPECT_EQ(posEng.writes.size(), 2u);
    // Slot 1 plus four gives place 5, which has its own stored type. That place was still unset,
    // so the same type 1 is sent again for GLONASS.
    EXPECT_EQ(m.binType[5], 1);
    EXPECT_EQ(out.parameterA, 7u);
    EXPECT_EQ(out.parameterB, 42u);
    EXPECT_TRUE(engine.host.Logged("<iDbgBinSlot1,coh=2> <m_etBinType=1/0>\n"));
}

TEST_F(AsicCfg, bin_type_3_steps_by_the_nvram_direction) {
    struct Case {
        uint32_t nvWord2;
        double stepPpb;
    } cases[] = {{0, -100.0}, {2, 100.0}, {1, 100.0}, {3, -100.0}};
    // The sign follows both low bits of word 2 together: if exactly one of them is set, values 1
    // and 2, the step is +100 ppb, and for 0 and 3 it is -100 ppb.
    for (const Case& c : cases) {
        LxMeAsicCfg m;
        m.SetRefClockHz(26000000);
        m.SetRfType(5, 0);
        const uint32_t nv[1] = {c.nvWord2};
        // Writes word 2 alone, which is enough because both flags are taken from it. It has to
        // come before ConfigureBinSlot, which reads them.
        m.NvRamRd(2, 1, nv);
        LxMeBinSlotConfig out;
        m.ConfigureBinSlot(0, 3, &asicIf, 5, false, false, out);
        const double expected =
            std::floor(0.5 + c.stepPpb * 1e-9 * 1.57542e9 * m.ncoFactor * 256.0);
        // A negative step is held in the unsigned word as two's complement, so both sides are
        // compared as signed numbers.
        EXPECT_EQ(static_cast<int32_t>(out.stepWord), static_cast<int32_t>(expected)) << c.nvWord2;
    }
}

TEST_F(AsicCfg, blanking_ratio_outside_zero_to_one_asserts_and_is_not_stored) {
    LxMeAsicCfg m;
    // The upper end belongs to the range: 1.0 is stored without an assert. The value 1.5 then
    // raises one and leaves 1.0 in place.
    m.SetBlankingRatio(1.0);
    EXPECT_EQ(m.GetBlankingParam(), 1.0);
    m.SetBlankingRatio(1.5);
    EXPECT_EQ(m.GetBlankingParam(), 1.0);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST_F(AsicCfg, feature_option_derives_the_chip_feature_by_revision) {
    struct Case {
        uint32_t revision;
        uint32_t capability;
        uint8_t before;
        uint8_t after;
    } cases[] = {{0x2014B1F1, 2, 0, 1},
                 {0x2014B1F1, 1, 0, 0},
                 {0x2013B1F2, 1, 1, 1},
                 {0x200D87F1, 5, 1, 1},
                 {0x2017F1F1, 5, 1, 0}};
    // The first two rows have the same revision, where capability 2 gives the feature and 1 does
    // not. The last row starts with 1 and ends with 0, so a revision can also take away a feature
    // that was set before.
    for (const Case& c : cases) {
        LxMeAsicCfg m;
        m.SetChipRevision(c.revision);
        m.capabilityWord = c.capability;
        m.derivedFeature = c.before;
        m.SetFeatureOption(1);
        EXPECT_EQ(m.featureOption, 1);
        EXPECT_EQ(m.derivedFeature, c.after) << std::hex << c.revision;
    }
}

TEST_F(AsicCfg, analog_if_output_programs_the_radio_or_sends_the_raw_word) {
    LxMeAsicCfg& m = cfg;
    // Without an on-chip radio the request goes out as a single command.
    m.SetAnalogIfOutput(1, &asicIf);
    ASSERT_EQ(posEng.writes.size(), 1u);
    EXPECT_EQ(posEng.writes[0][4], 32);
    m.onChipRadio = 1;
    m.glonassCapable = 1;
    m.SetAnalogIfOutput(2, &asicIf);
    // One command from before plus two for the radio with GLONASS, three in all.
    EXPECT_EQ(posEng.writes.size(), 3u);
    EXPECT_TRUE(engine.host.panics.empty());
    // Output 0 is refused: it raises an assert, and the number of writes stays at three.
    m.SetAnalogIfOutput(0, &asicIf);
    EXPECT_EQ(engine.host.panics.size(), 1u);
    EXPECT_EQ(posEng.writes.size(), 3u);
}

TEST_F(AsicCfg, reference_clock_table_rows_and_kind_specific_columns) {
    LxMeAsicCfg m;
    m.SetRefClockHz(15360000);
    m.rfKind = 5;
    // The same clock has a multiplier for each plan. 2 x 857003349 x 15.36 MHz / 2^24 is the
    // 1569.22 MHz of kind 5, and 867598336 gives the 1588.62 MHz of kind 10. The radio bytes
    // change with the kind in the same way.
    EXPECT_EQ(m.GetRefClockMultiplier(15360000), 857003349u);
    EXPECT_EQ(m.GetRadioByteF(), 176);
    m.rfKind = 10;
    EXPECT_EQ(m.GetRefClockMultiplier(15360000), 867598336u);
    EXPECT_EQ(m.GetRadioByteF(), 199);
    EXPECT_EQ(m.GetRadioByteC(), 70);
    EXPECT_TRUE(engine.host.panics.empty());
    EXPECT_EQ(m.GetRefClockMultiplier(27456000), 0u);  // no B column for this clock
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

}  // namespace

namespace {

TEST_F(AsicCfg, glonass_biases_follow_the_front_end_type) {
    struct Case {
        int32_t rfType;
        float base;
        uint32_t valid;
    } cases[] = {{5, -9.58f, 1}, {19, -9.58f, 1}, {21, 6.2f, 1}, {24, 6.2f, 1}, {7, 0.0f, 0}};
    for (const Case& c : cases) {
        LxMeAsicCfg m;
        m.rfType = c.rfType;
        // A value that no row expects, so it shows both that mode 1 writes nothing and that mode 2
        // really overwrites it, even with 0 for the unknown type 7.
        m.glonassBiasBase = 99.0f;
        m.LoadGlonassBiases(1);  // only mode 2 loads
        EXPECT_EQ(m.glonassBiasBase, 99.0f);
        m.LoadGlonassBiases(2);
        EXPECT_FLOAT_EQ(m.glonassBiasBase, c.base) << c.rfType;
        EXPECT_EQ(m.glonassBiasValid, c.valid) << c.rfType;
    }
}

TEST_F(AsicCfg, track_variant_only_for_group_a_revisions_with_a_capability) {
    LxMeAsicCfg m;
    m.SetChipRevision(0x2016F1F1);
    // A revision outside the group is passed over quietly: the variant stays 0 and no assert is
    // raised, although no capability has been set.
    m.SetTrackVariant();
    EXPECT_EQ(m.trackVariant, 0);
    m.SetChipRevision(0x2015B1F1);
    m.capabilityWord = 1;
    m.SetTrackVariant();
    EXPECT_EQ(m.trackVariant, 1);
    EXPECT_TRUE(engine.host.panics.empty());
    // A new object has no capability word yet. With a revision inside the group that is an error
    // and raises the assert.
    LxMeAsicCfg none;
    none.SetChipRevision(0x2014B1F1);
    none.SetTrackVariant();
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

}  // namespace
