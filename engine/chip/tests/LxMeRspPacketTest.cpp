/*
 * Feeds hand-made words to a chip response packet and checks what its getters make of them: single
 * bit fields, packed number formats, whole records and the packet's own log form. A packet is a
 * code, a channel and a run of 32-bit words, and most getters are plain reads of these, so tests
 * fill the words first and compare afterwards. Malformed input is handled in several ways, from a
 * zero that is merely counted to a recorded panic. Tests create a RecordingEngine before the
 * packet calls, as panics and log text end up in it.
 */
#include "engine/chip/asic/LxMeRspPacket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxSlogReader.h"
#include "engine/frame/SysLogEntry.h"
#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

// Takes the word count from the vector, so a test makes a packet short simply by giving fewer
// words.
LxMeRspPacket Packet(uint32_t code, const std::vector<uint32_t>& words, uint8_t channel = 0) {
    LxMeRspPacket p;
    p.Set(code, static_cast<uint16_t>(words.size()), channel, words.data());
    return p;
}

TEST(LxMeRspPacket, decode_float16) {
    struct Case {
        uint32_t v;
        uint32_t expected;
    };
    // The low five bits are a right shift and the upper eleven the mantissa, placed at the top of
    // 32 bits. 0x8005 gives 0x80000000 >> 5 = 0x04000000. With shift 31 just the top bit can
    // survive: 0xFFFF gives 1, 0x123F gives 0.
    const Case cases[] = {{0x8005, 0x04000000}, {0x0000, 0},          {0xFFE0, 0xFFE00000},
                          {0xFFFF, 1},          {0x0021, 0x00100000}, {0x123F, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(LxMeRspPacket::DecodeFloat16(c.v), c.expected) << std::hex << c.v;
    }
}

TEST(LxMeRspPacket, decode_scale12) {
    struct Case {
        uint32_t v;
        float expected;
    };
    // Bit 11 is the sign, bits 8 to 10 an exponent e and the low byte a fraction f. Up to e = 6
    // the size is (0.5 + f / 512) / 2^e, so 0x100 gives 0.25. With e = 7 the leading half is
    // dropped and the size is f / 256 / 128, which is why 0x700 is exactly 0 and 0xF80 is -1/256.
    const Case cases[] = {{0x700, 0.0f},
                          {0x0F80, -(128.0f / 256.0f / 128.0f)},
                          {0x0100, 0.25f},
                          {0x0000, 0.5f},
                          {0x00FF, 0.5f + 255.0f / 512.0f},
                          {0x0800, -0.5f},
                          {0x06FF, (0.5f + 255.0f / 512.0f) / 64.0f}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(LxMeRspPacket::DecodeScale12(c.v), c.expected) << std::hex << c.v;
    }
}

TEST(LxMeRspPacket, word_getters_read_their_bits) {
    RecordingEngine engine;
    // Neighbouring fields hold different bits, so that a getter reading the wrong word or a
    // shifted field is likely to show.
    const std::vector<uint32_t> w = {0x9ABCDEF0, 0x1F3C5A78, 0xFFFE8001, 0xC3A51234,
                                     0x7F80FF7F, 0x8000FFFF, 0x00000000};
    LxMeRspPacket p = Packet(0x2121, w, 3);
    LxMeAsicCfg cfg;
    cfg.m_lIDP = 2;
    struct Case {
        const char* name;
        // Wide enough for both negative frequencies and unsigned words such as 0x9ABCDEF0 without
        // a change of value.
        int64_t got;
        int64_t expected;
    };
    // The three frequencies are signed 16-bit halves times m_lIDP: 0x8001 is -0x7FFF, and times 2
    // gives -0xFFFE. The first id is the low byte of the code, and the last id adds the word count
    // less one, 0x21 + 6 for seven words.
    const Case cases[] = {
        {"trig time", p.GetTrigTime(), 0x9ABCDEF0},
        {"trig b19", p.GetTrigFlagB19(), 1},
        {"trig b20", p.GetTrigFlagB20(), 1},
        {"trig b24x4", p.GetTrigFieldB24x4(), 0xF},
        {"trig b28", p.GetTrigFlagB28(), 1},
        {"trig epoch (w1 b18 set)", p.GetTrigEpochByte(), 0xC3},
        {"hb w4 hi", p.GetHbW4Hi(), 0x7F},
        {"chan b16x16", p.GetChanTimeB16x16(), 0x1F3C},
        {"chan b8x8", p.GetChanTimeB8x8(), 0x5A},
        {"chan b0x8", p.GetChanTimeB0x8(), 0x78},
        {"snr b0x8", p.GetSnrB0x8(), 0xF0},
        {"snr b8x8", p.GetSnrB8x8(), 0xDE},
        {"snr b16x16", p.GetSnrB16x16(), 0x9ABC},
        {"snr w4 hi", p.GetSnrW4Hi(), 0x7F80},
        {"snr w4 lo", p.GetSnrW4Lo(), 0xFF7F},
        {"max tap", p.GetMaxTap12(), 0xFFF},
        {"top b31", p.GetTopFlagB31(), 1},
        {"top pwr scale", p.GetTopPwrScale(), 7},
        {"top b23", p.GetTopFlagB23(), 1},
        {"top b21x2", p.GetTopFieldB21x2(), 3},
        {"top blk pwr exp", p.GetTopBlkPwrExp(), 0x1E},
        {"top hss freq", p.GetTopHssFreq(cfg), -0x7FFF * 2},
        {"top w3 b31", p.GetTopW3FlagB31(), 1},
        {"top fll low mag", p.GetTopFllLowMagCnt(), 0x43},
        {"top hl", p.GetTopHlFlag(), 1},
        {"top pll low mag", p.GetTopPllLowMagCnt(), 0x25},
        {"top blk mag", p.GetTopBlkMag(), 0x12},
        {"top blk pwr", p.GetTopBlkPwr(), 0x34},
        {"top freq a", p.GetTopFreqA(cfg), -0x8000 * 2},
        {"top freq b", p.GetTopFreqB(cfg), -1 * 2},
        {"cw b15", p.GetCwFlagB15(), 1},
        {"cw b16", p.GetCwFlagB16(), 0},
        {"coarse b0x12", p.GetCoarseB0x12(), 0x001},
        {"peak value", p.GetPeakValue(), 0xDEF0},
        {"peak index", p.GetPeakIndex(), 0x9ABC},
        {"second peak value", p.GetSecondPeakValue(), 0x5A78},
        {"second peak index", p.GetSecondPeakIndex(), 0x1F3C},
        {"w3 b31", p.GetW3FlagB31(), 1},
        {"w0 b28", p.GetW0FlagB28(), 1},
        {"w0 b14", p.GetW0FlagB14(), 1},
        {"byte count", p.GetByteCount(), 0xBC},
        {"first id", p.GetFirstId(), 0x21},
        {"last id", p.GetLastId(), 0x21 + 6},
        {"channel", p.GetChannel(), 3},
        {"first word", p.GetFirstWord(), 0x9ABCDEF0},
        {"hb word 0", p.GetHbWord0(), 0x9ABCDEF0},
        {"hb word 1", p.GetHbWord1(), 0x1F3C5A78},
        {"chan word 0", p.GetChanTimeWord0(), 0x9ABCDEF0},
        {"snr mag sum", p.GetSnrMagSum(), 0x1F3C5A78},
        {"snr pwr sum", p.GetSnrPwrSum(), 0xFFFE8001},
        {"word 1", p.GetWord1(), 0x1F3C5A78},
        {"word 2", p.GetWord2(), 0xFFFE8001},
        {"word 3", p.GetWord3(), 0xC3A51234},
        {"coarse word 1", p.GetCoarseWord1(), 0x1F3C5A78},
        {"peak mag sum", p.GetPeakMagSum(), 0xFFFE8001},
        {"peak pwr sum", p.GetPeakPwrSum(), 0xC3A51234},
        {"top b30", p.GetTopFlagB30(), 1},
        {"top b29", p.GetTopFlagB29(), 1},
        {"top b28", p.GetTopFlagB28(), 1},
        {"top b27", p.GetTopFlagB27(), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.name;
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

// A packet shorter than its code promises is chip input: the missing words
// read as 0 and are counted; the engine does not stop.
TEST(LxMeRspPacket, a_getter_past_the_word_count_reads_zero_and_is_counted) {
    RecordingEngine engine;
    const std::vector<uint32_t> w = {1, 2};
    LxMeRspPacket p = Packet(0x2F0B, w);
    // The counter is shared by all packets, so the test measures its growth and not its value.
    uint32_t before = LxMeRspPacket::ShortReads();
    EXPECT_EQ(p.GetHbW4Hi(), 0u);
    EXPECT_EQ(p.GetWord(2), 0u);
    EXPECT_EQ(LxMeRspPacket::ShortReads(), before + 2);
    EXPECT_TRUE(engine.host.panics.empty());
    EXPECT_NE(engine.host.log.find("RspPacket 2f0b: word 2 read of 2\n"), std::string::npos)
        << engine.host.log;
    // A packet that was never set is a different matter from a short one: reading it asserts. The
    // second recorder is there to catch this panic apart from the first.
    RecordingEngine empty;
    LxMeRspPacket none;
    EXPECT_EQ(none.GetBits(0, 0, 1), 0u);
    EXPECT_EQ(empty.host.panics[0], "Assertion failed in lxme_rsppacket:71\n");
}

TEST(LxMeRspPacket, heartbeat_getters) {
    RecordingEngine engine;
    const std::vector<uint32_t> w = {10,         20,         0x1000,    0x87654321,
                                     0xAB20BA98, 0x00FEDCBA, 0x00123456};
    LxMeRspPacket p = Packet(0x2F0B, w);
    EXPECT_EQ(p.GetHbWord0(), 10u);
    EXPECT_EQ(p.GetHbWord1(), 20u);
    // Word 2 is extended at its low end by bits 16 to 23 of word 4, here 0x20, and the result
    // counts in 1/4096: 1048608 / 4096 = 256.0078125.
    EXPECT_DOUBLE_EQ(p.GetHbSecondTime(), (0x1000 * 256.0 + 0x20) / 4096.0);
    uint32_t out = 0;
    EXPECT_EQ(p.GetHbWord5(&out, false, false), 0);
    EXPECT_EQ(p.GetHbWord5(&out, true, true), 1);
    EXPECT_EQ(out, 0x00FEDCBAu);
    uint8_t nibbles[18] = {};
    // Nibbles come out lowest first: eight from word 3, then four from the low half of word 4.
    // With both flags set, six more follow from word 6; word 5 is passed over.
    ASSERT_EQ(p.GetHbNibbles(nibbles, false, false), 12u);
    const uint8_t first[12] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 9, 0xA, 0xB};
    EXPECT_TRUE(std::equal(first, first + 12, nibbles));
    ASSERT_EQ(p.GetHbNibbles(nibbles, true, true), 18u);
    const uint8_t extra[6] = {6, 5, 4, 3, 2, 1};
    EXPECT_TRUE(std::equal(extra, extra + 6, nibbles + 12));

    const std::vector<uint32_t> six = {0, 0, 0, 0, 0, 9};
    LxMeRspPacket shortHb = Packet(0x2F0B, six);
    // Word 5 is present in both calls, but with both flags set a packet of six words is refused
    // while the one of seven above was accepted.
    EXPECT_EQ(shortHb.GetHbWord5(&out, true, false), 1);
    EXPECT_EQ(shortHb.GetHbWord5(&out, true, true), 0);
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxMeRspPacket, mantissa_pairs_runs_and_correlations) {
    RecordingEngine engine;
    const std::vector<uint32_t> w = {0x80058005, 0x00210000, 0x0000FFE0};
    LxMeRspPacket p = Packet(0x8302, w);
    uint32_t out[8] = {};
    // The halves are read low half first. Three words hold six of them, but the zero in the last
    // high half is not counted, whereas the zero in the middle is kept as out[2].
    ASSERT_EQ(p.GetFloat16Pairs(out, 8), 5u);
    EXPECT_EQ(out[0], 0x04000000u);
    EXPECT_EQ(out[1], 0x04000000u);
    EXPECT_EQ(out[2], 0u);
    EXPECT_EQ(out[3], 0x00100000u);
    EXPECT_EQ(out[4], 0xFFE00000u);
    uint32_t run[3] = {};
    // Starts at word 1 and fills three values; the result 2 matches the words these occupy, not
    // the number of values.
    EXPECT_EQ(p.GetFloat16Run(1, 3, run), 2u);
    EXPECT_EQ(run[0], 0u);
    EXPECT_EQ(run[1], 0x00100000u);
    EXPECT_EQ(run[2], 0xFFE00000u);

    // m = 0x04000000; codes 0x100 (0.25), 0x000 (0.5), 0xF80, 0x700 (0).
    const std::vector<uint32_t> lss = {0x7F018005, 0x00800000u | 0x00000000u | (0x00u << 8) | 0x00,
                                       0, 0, 0x1F};
    std::vector<uint32_t> words = lss;
    words[0] = 0x7F018005;  // nibbles 1, 0, F, 7 for codes 0..3
    // Each byte is the low part of a 12-bit code whose top nibble comes from the upper half of
    // word 0. Byte 2 is 0x80, and with nibble F it makes 0xF80.
    words[1] = (0x00u << 24) | (0x80u << 16) | (0x00u << 8) | 0x00u;
    LxMeRspPacket c = Packet(0x8900, words);
    int32_t o1, o2, o3, o4;
    uint32_t coherent = 0;
    uint32_t m = c.GetLssCorrelations(0, &o1, &o2, &o3, &o4, &coherent);
    EXPECT_EQ(m, 0x04000000u);
    // Each output is m times one plus the decoded scale, so code 0x100 gives 1.25 m. The outputs
    // run against the codes: the fourth belongs to code 0.
    EXPECT_EQ(o4, static_cast<int32_t>(0x04000000 * 1.25));                 // code 0 = 0x100
    EXPECT_EQ(o3, static_cast<int32_t>(0x04000000 * 1.5));                  // code 1 = 0x000
    EXPECT_EQ(o2, static_cast<int32_t>(0x04000000 * (1.0 - 1.0 / 256.0)));  // 0xF80
    EXPECT_EQ(o1, 0x04000000);                                              // 0x700
    // The field holds the count less one: 0x1F stands for 32.
    EXPECT_EQ(coherent, 32u);

    // Mantissas 0xFFE00000 and 0x80000000 (shift 0) lie above the signed
    // range whatever the code; 0x7FF00000 (shift 1) does too times 1.5
    // (code 0x000), while times 1 (code 0x700) it still fits.
    struct Big {
        uint32_t word0;
        uint32_t word1;
        int32_t values[4];  // out4, out3, out2, out1
    };
    const Big bigs[] = {
        {0x7F01FFE0, 0, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}},
        {0x77778000, 0x00000000, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}},
        {0x0000FFE1, 0x00000000, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}},
        {0x7777FFE1, 0x00000000, {0x7FF00000, 0x7FF00000, 0x7FF00000, 0x7FF00000}},
    };
    for (const Big& b : bigs) {
        std::vector<uint32_t> big = {b.word0, b.word1, 0, 0, 0};
        LxMeRspPacket q = Packet(0x8900, big);
        int32_t v[4];
        // Passed in reverse so that v[0] gets the fourth output, the order in which the table
        // lists its values.
        q.GetLssCorrelations(0, &v[3], &v[2], &v[1], &v[0], &coherent);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(v[i], b.values[i]) << std::hex << b.word0 << " value " << i;
        }
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxMeRspPacket, bit_edges_histograms_and_bit_runs) {
    RecordingEngine engine;
    std::vector<uint32_t> edges(20, 1);
    edges[3] = 50;
    edges[13] = 10;
    LxMeRspPacket e = Packet(0x9400, edges);
    LxMeBitEdgeRecord record;
    e.GetBitEdgeEnergies(record);
    EXPECT_EQ(record.peak, 50u);
    EXPECT_EQ(record.peakIndex, 3u);
    // The peak of 50 divided by the 10 at index 13.
    EXPECT_DOUBLE_EQ(record.ratio, 5.0);

    std::vector<uint32_t> hist(20, 0);
    hist[4] = 7;
    hist[9] = 7;
    LxMeRspPacket h = Packet(0x9400, hist);
    LxMeBitHistPeak peak;
    h.GetBitHistPeak(peak, 5);
    // On a tie the first index wins. The counts add up to 14, twice the peak, so the sum flag
    // stays false.
    EXPECT_EQ(peak.index, 4u);
    EXPECT_EQ(peak.count, 7);
    EXPECT_FALSE(peak.sumEqualsPeak);
    hist[9] = 0;
    hist[15] = 3;  // beyond the 10 counts of a GLONASS satellite
    LxMeRspPacket g = Packet(0x9400, hist);
    g.GetBitHistPeak(peak, 60);
    // With satellite 60 just the first ten counts are summed, so the 3 at index 15 is ignored and
    // the sum 7 equals the peak.
    EXPECT_TRUE(peak.sumEqualsPeak);

    const std::vector<uint32_t> bits = {0, 0xFFFFFFFF, 0x00000ABC};
    LxMeRspPacket b = Packet(0x8300, bits);
    uint32_t out[2] = {};
    // Reads 44 bits from word 1 on: one full word and 12 bits more. The low 12 bits of the last
    // word are moved to the top of the output, so 0xABC becomes 0xABC00000.
    EXPECT_EQ(b.GetBitRun(1, 44, out, 2), 2u);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[1], 0xABC00000u);
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxMeRspPacket, byte_vector_stays_inside_the_payload) {
    RecordingEngine engine;
    // 5 bytes, k = 20 - 18 = 2.
    const std::vector<uint32_t> w = {(5u << 16) | (18u << 8), 0x04030201, 0x05};
    LxMeRspPacket p = Packet(0x8300, w);
    int32_t out[16] = {};
    ASSERT_EQ(p.GetByteVector(out, 16), 5u);
    // A positive k shifts left: byte 1 becomes 4 and byte 5 becomes 20.
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[4], 20);
    // A count larger than the words that follow is cut to them.
    const std::vector<uint32_t> lying = {(200u << 16) | (22u << 8), 0x80402010};
    LxMeRspPacket q = Packet(0x8300, lying);
    // One word follows the header, so 4 of the claimed 200 bytes are read, and the cut is reported
    // by the single panic checked below. Here k = 20 - 22 = -2, which shifts right instead.
    ASSERT_EQ(q.GetByteVector(out, 16), 4u);
    EXPECT_EQ(out[0], 0x10 >> 2);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST(LxMeRspPacket, registers_correlation_vectors_and_capture_times) {
    RecordingEngine engine;
    const std::vector<uint32_t> regs = {0xA, 0xB, 0xC};
    LxMeRspPacket r = Packet(0x3210, regs);
    uint32_t value = 77;
    // The code's low byte, 0x10, is the id of word 0, so three words cover 0x10 to 0x12. Ids on
    // either side return 0 and leave the value alone.
    EXPECT_EQ(r.GetRegister(0x11, &value), 1);
    EXPECT_EQ(value, 0xBu);
    value = 77;
    EXPECT_EQ(r.GetRegister(0x13, &value), 0);
    EXPECT_EQ(r.GetRegister(0x0F, &value), 0);
    EXPECT_EQ(value, 77u);

    const std::vector<uint32_t> corr = {0x0ABC0123, 0xF456F789};
    LxMeRspPacket c = Packet(0x8200, corr);
    uint32_t vec[8] = {};
    // Each 16-bit half carries one 12-bit value, low half first, and its top nibble is dropped:
    // 0xF789 gives 0x789. Two words hold four values, so a request for nine yields four.
    ASSERT_EQ(c.GetCorrVector12(3, vec), 3u);
    EXPECT_EQ(vec[0], 0x123u);
    EXPECT_EQ(vec[1], 0xABCu);
    EXPECT_EQ(vec[2], 0x789u);
    EXPECT_EQ(c.GetCorrVector12(9, vec), 4u);

    struct Case {
        uint32_t w1, w2, w3;
        double expected;
    };
    // Word 2 is the whole part and the low half of word 3 counts ten-thousandths. Bit 16 of word 3
    // adds one more of them, so 0x270F = 9999 rolls over to the next whole number; bit 17 adds a
    // whole unit. Bit 31 of word 1 adds half a ten-thousandth, hence 7.00005.
    const Case cases[] = {
        {0, 100, 0x00000005, 100.0005}, {0, 100, 0x00010005, 100.0006}, {0, 100, 0x0001270F, 101.0},
        {0, 100, 0x00020003, 101.0003}, {0x80000000, 7, 0, 7.00005},
    };
    for (const Case& k : cases) {
        const std::vector<uint32_t> t = {0, k.w1, k.w2, k.w3, 0};
        LxMeRspPacket p = Packet(0x2F2B, t);
        EXPECT_NEAR(p.GetCaptureTime(), k.expected, 1e-9) << std::hex << k.w3;
    }

    LxMeClockRateRecord clock{2.0};
    struct Scaled {
        uint32_t w0, w4;
        double expected;
    };
    // All ones in word 4 give -1.0 instead of a scaled value. With bit 28 of word 0 set, 32768
    // gives 1.0. Otherwise bits 26 and 27 choose what divides the clock rate, in order 256, 65536,
    // 8 and 262144: for 0, 512 / (2.0 / 256) = 65536.
    const Scaled scaled[] = {{0, 0xFFFFFFFF, -1.0},
                             {1u << 28, 32768, 1.0},
                             {0u << 26, 512, 512 / (2.0 / 256.0)},
                             {1u << 26, 1, 1 / (2.0 / 65536.0)},
                             {2u << 26, 8, 8 / (2.0 / 8.0)},
                             {3u << 26, 1, 1 / (2.0 / 262144.0)}};
    for (const Scaled& s : scaled) {
        const std::vector<uint32_t> t = {s.w0, 0, 0, 0, s.w4};
        LxMeRspPacket p = Packet(0x2F2B, t);
        EXPECT_DOUBLE_EQ(p.GetScaledW4(clock), s.expected) << std::hex << s.w0;
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxMeRspPacket, ratio_of_words_two_and_zero) {
    RecordingEngine engine;
    const std::vector<uint32_t> w = {4, 0, 10};
    EXPECT_DOUBLE_EQ(Packet(0x2F2B, w).GetRatioW2W0(), 2.5);
    const std::vector<uint32_t> zero = {0, 0, 10};
    // A zero divisor gives 0.0 and not infinity.
    EXPECT_DOUBLE_EQ(Packet(0x2F2B, zero).GetRatioW2W0(), 0.0);
    const std::vector<uint32_t> noEpoch = {0, 0, 0, 0xFF000000};
    // Bit 18 of word 1 is clear, so the byte reads 0 although word 3 has 0xFF there.
    EXPECT_EQ(Packet(0x2F2B, noEpoch).GetTrigEpochByte(), 0u);
}

TEST(LxMeRspPacket, m3_snr_record) {
    RecordingEngine engine;
    LxMeAsicCfg cfg;
    cfg.m_lIDP = 3;
    const std::vector<uint32_t> w = {5, 10, 30, 0x102};
    LxMeRspPacket p = Packet(0x8400, w);
    LxMeM3SnrRecord rec;
    p.GetM3SnrRecord(rec, cfg);
    EXPECT_EQ(rec.flag, 1);
    // Word 0 times m_lIDP: 5 x 3.
    EXPECT_EQ(rec.value0, 15);
    EXPECT_FLOAT_EQ(rec.a, 40.0f);
    EXPECT_FLOAT_EQ(rec.b, 120.0f);
    EXPECT_FLOAT_EQ(rec.ratio, 0.5f);
}

// Chip words near the ends of the range times a scale above 1 saturate instead
// of overflowing.
TEST(LxMeRspPacket, m3_snr_value_saturates) {
    RecordingEngine engine;
    const struct {
        uint32_t word;
        int32_t scale;
        int32_t expected;
    } cases[] = {
        {0x7FFFFFFFu, 2, INT32_MAX},
        {0x80000000u, 3, INT32_MIN},
        {0x80000000u, -1, INT32_MAX},
        {0xFFFFFFFEu, 4, -8},
    };
    for (const auto& c : cases) {
        LxMeAsicCfg cfg;
        cfg.m_lIDP = c.scale;
        LxMeM3SnrRecord rec;
        Packet(0x8400, {c.word, 10, 30, 0x102}).GetM3SnrRecord(rec, cfg);
        EXPECT_EQ(rec.value0, c.expected) << c.word << " x " << c.scale;
    }
}

TEST(LxMeRspPacket, dump_marker) {
    RecordingEngine engine;
    const std::vector<uint32_t> good = {kLxMeDumpMarker};
    EXPECT_EQ(Packet(0x2F30, good).CheckDumpMarker(), 1);
    EXPECT_TRUE(engine.host.panics.empty());
    const std::vector<uint32_t> bad = {0};
    Packet(0x2F30, bad).CheckDumpMarker();
    // A wrong marker raises a panic; the return value of this call is not looked at.
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

class Sink : public LxSlogSink {
  public:
    void NvStgWrite(uint32_t, const char* text, uint32_t length) override {
        // Built from pointer and length, so the text needs no terminator.
        lines.emplace_back(text, length);
    }
    std::vector<std::string> lines;
};

TEST(LxMeRspPacket, its_record_round_trips_and_other_versions_are_refused) {
    RecordingEngine engine(false);
    const std::vector<uint32_t> w = {0x11111111, 0x22222222, 0x33333333};
    LxMeRspPacket p = Packet(0x3210, w, 9);
    Sink sink;
    ASSERT_EQ(p.ToSlog(&sink, 0), 1);
    EXPECT_EQ(p.ToSlog(nullptr, 0), 0);  // serial logging off
    LxSlogReader reader;
    SysLogEntry* entry = nullptr;
    uint32_t n = 1;
    for (const std::string& line : sink.lines) {
        SysLogEntry* e = reader.ParseLine(line.c_str(), n++);
        // Not every line completes an entry, so null results are skipped and the last complete
        // entry is kept.
        if (e != nullptr)
            entry = e;
    }
    ASSERT_NE(entry, nullptr);
    // The final 12 bytes are the three data words.
    EXPECT_EQ(entry->GetLength(), 1u + 7u + 12u);
    uint32_t room[4] = {};
    LxMeRspPacket back;
    // Each FromSlog call works on its own copy, so the later read with too little room starts from
    // an untouched entry.
    SysLogEntry copy = *entry;
    ASSERT_EQ(back.FromSlog(copy, room, 4), 1);
    EXPECT_EQ(back.GetCode(), 0x3210u);
    EXPECT_EQ(back.GetWordCount(), 3);
    EXPECT_EQ(back.GetChannel(), 9);
    EXPECT_EQ(back.GetLastId(), 0x12);
    EXPECT_EQ(back.GetWord(2), 0x33333333u);
    SysLogEntry small = *entry;
    uint32_t tiny[2];
    // Three words do not fit into two, so the read is refused without a panic.
    EXPECT_EQ(LxMeRspPacket().FromSlog(small, tiny, 2), 0);

    SysLogEntry v2;
    v2.Open(60, 2);
    v2.PutU16(1);
    // An entry of another version is refused quietly on reading, while asking ToSlog to write
    // version 2 below raises a panic.
    EXPECT_EQ(back.FromSlog(v2, room, 4), 0);
    EXPECT_TRUE(engine.host.panics.empty());
    p.ToSlog(&sink, 2);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST(LxMeRspPacket, logs_itself_to_the_engine_log_while_serial_logging_is_on) {
    RecordingEngine engine(true);
    const std::vector<uint32_t> w = {0x01020304};
    Packet(0x2105, w, 4).LogToSlog();
    EXPECT_TRUE(engine.host.Logged("@^@rs"));
    // The recorder created last is the active one, so this second call is judged with serial
    // logging off.
    RecordingEngine quiet(false);
    Packet(0x2105, w, 4).LogToSlog();
    EXPECT_EQ(quiet.host.log, "");
}

TEST(LxMeRspPacket, advance_skips_a_consumed_header) {
    RecordingEngine engine;
    const std::vector<uint32_t> w = {1, 2, 3};
    LxMeRspPacket p = Packet(0x8300, w);
    p.Advance(2);
    EXPECT_EQ(p.GetWordCount(), 1);
    EXPECT_EQ(p.GetWord(0), 3u);
    // Just one word is left: skipping five empties the packet instead of letting the count wrap,
    // and leaves one panic.
    p.Advance(5);
    EXPECT_EQ(p.GetWordCount(), 0);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

}  // namespace
