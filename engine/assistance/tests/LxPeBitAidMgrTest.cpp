/*
 * Checks the prediction of GPS navigation message bits against a separate encoder in the test
 * support. Parity and single words come first, then whole generated runs of 20 words, which need
 * three inputs: a known time, decoded ephemeris subframes and the telemetry parameters of the
 * satellite. Each word's parity and polarity depend on the word before it, so words are compared
 * as a chain and not one by one. The last tests store the parameters as a record and read them
 * back.
 */
#include "engine/assistance/LxPeBitAidMgr.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/assistance/tests/EphTestSupport.h"
#include "engine/assistance/tests/NavEncoder.h"

namespace {

// The count in a handover word is that of the next subframe's start, in units of 6 s, so the
// subframe that begins at toe carries toe / 6 + 1.
constexpr uint32_t kCount1 = broadcast::kToeS / 6 + 1;

TEST(LxPeBitAidMgr, parity_agrees_with_the_interface_tables) {
    // A fixed seed, so a failing word comes up again on the next run.
    std::mt19937 random(24);
    for (int k = 0; k < 2000; ++k) {
        const uint32_t data = random() & 0xFFFFFFu;
        const uint32_t previous = random() & 3u;
        // Bits 31 and 30 hold the last two bits of the word before, bits 29 to 6 the 24 data bits,
        // and bits 5 to 0 are left zero for the parity.
        const uint32_t word = previous << 30 | data << 6;
        EXPECT_EQ(LxPeBitAidMgr::Parity(word) & 0x3Fu,
                  navenc::ParityBits(data, previous >> 1, previous & 1u))
            << std::hex << word;
        // SolveParity may change the data so that the word ends in two zero bits. The mask removes
        // the two bits borrowed from the previous word before the comparison.
        const uint32_t solved = LxPeBitAidMgr::SolveParity(word) & 0x3FFFFFFFu;
        EXPECT_EQ(solved, navenc::Word(data, previous, true)) << std::hex << word;
        EXPECT_EQ(solved & 3u, 0u);
    }
}

// The managers are null because a telemetry word needs only the parameters. Entry index 4 is PRN
// 5, and the message sits 8 bits up in the word; GetWord leaves the parity out, and Parity then
// adds it.
TEST(LxPeBitAidMgr, tlm_word_of_message_0x1234) {
    LxPeBitAidMgr mgr(nullptr, nullptr, nullptr, nullptr, nullptr);
    const LxPeBitAidEntry entry{4, 0x1234, 0, 0, 0};
    mgr.SetParams(&entry, 1);
    const uint32_t word = mgr.GetWord(5, 0, 1, 1, 1);
    EXPECT_EQ(word, 0x22C00000u | 0x1234u << 8);
    EXPECT_EQ(LxPeBitAidMgr::Parity(word), navenc::Word(navenc::TlmData(0x1234), 0));
}

// Entries use a zero-based satellite index and the getters a PRN, so index 2 is read back as PRN
// 3. An index out of range is dropped without harm to the entry before it. Each unknown value is
// one above what its field can hold: 16384 for 14 bits, 4 for two bits, 2 for a single bit.
TEST(LxPeBitAidMgr, parameters_and_their_unknown_values) {
    LxPeBitAidMgr mgr(nullptr, nullptr, nullptr, nullptr, nullptr);
    const LxPeBitAidEntry entries[] = {{2, 100, 1, 0, 3}, {40, 5, 1, 1, 1}};
    mgr.SetParams(entries, 2);
    EXPECT_EQ(mgr.GetTlmMessage(3), 100u);
    EXPECT_EQ(mgr.GetAntiSpoof(3), 1u);
    EXPECT_EQ(mgr.GetAlert(3), 0u);
    EXPECT_EQ(mgr.GetTlmReserved(3), 3u);
    EXPECT_FALSE(mgr.HasParams(41));  // PRN index 40 is ignored
    EXPECT_EQ(mgr.GetTlmMessage(41), 16384u);
    EXPECT_EQ(mgr.GetTlmReserved(7), 4u);
    EXPECT_EQ(mgr.GetAlert(7), 2u);
    EXPECT_EQ(mgr.GetAntiSpoof(7), 2u);
    EXPECT_EQ(mgr.GetWord(7, 0, 1, 1, 1), LxPeBitAidMgr::kUnknownWord);
}

// mgr is built from addresses inside f, so f must stay declared first. The constructor feeds the
// ephemeris subframes of PRN 3 and gives the parameters for the same satellite, as index 2.
struct GenerateFixture {
    GenerateFixture() : mgr(&f.time, f.gps.get(), nullptr, nullptr, nullptr) {
        for (const LxMeSubFrame& sf : navenc::Ephemeris(3, broadcast::Raw(broadcast::kPrn3),
                                                        broadcast::kWeek % 1024, kCount1)) {
            f.gps->SetDataSubFrmMeas(&sf);
        }
        const LxPeBitAidEntry entry{2, 0x1234, 1, 0, 0};
        mgr.SetParams(&entry, 1);
    }
    EphMgrFixture f;
    LxPeBitAidMgr mgr;
    LxPeBitAidWords out[32];
    uint32_t count = 0;
};

TEST(LxPeBitAidMgr, generated_words_are_the_broadcast_bits) {
    GenerateFixture g;
    // A word lasts 600 ms, 30 bits of 20 ms. A start 599 ms into one is moved back to the
    // beginning of that word, so startMs is exactly toe.
    g.mgr.Generate(broadcast::kToeS * 1000 + 599, g.out, &g.count);
    ASSERT_EQ(g.count, 1u);
    EXPECT_EQ(g.out[0].prn, 3u);
    EXPECT_EQ(g.out[0].startMs, broadcast::kToeS * 1000);
    uint32_t data[3][8];
    const LxGpsEphRaw raw = broadcast::Raw(broadcast::kPrn3);
    navenc::EphemerisData(raw, broadcast::kWeek % 1024, raw.iodc & 0xFFu, data);
    uint32_t previous = 0;
    for (uint32_t s = 0; s < 2; ++s) {
        uint32_t words[10];
        // The previous word is passed as 0 because the last word of a subframe ends in two zero
        // bits, so each subframe's parity starts afresh.
        words[0] = navenc::Word(navenc::TlmData(0x1234), 0);
        words[1] = navenc::Word(navenc::HowData(kCount1 + s, s + 1, 0, 1), words[0], true);
        for (int w = 0; w < 8; ++w) {
            // The handover word above and word 10 here (w == 7) are solved to end in two zero
            // bits; the others take plain parity.
            words[w + 2] = navenc::Word(data[s][w], words[w + 1], w == 7);
        }
        for (int w = 0; w < 10; ++w) {
            // The last bit of the word before decides whether the data bits are sent inverted, so
            // previous has to follow the chain, also across the subframe border.
            EXPECT_EQ(g.out[0].words[10 * s + w], navenc::OnAir(words[w], previous))
                << "subframe " << s + 1 << " word " << w + 1;
            previous = words[w];
        }
    }
}

TEST(LxPeBitAidMgr, a_start_inside_a_subframe_waits_for_the_chain) {
    GenerateFixture g;
    // Word 4 of subframe 5: its words are unknown without an almanac, and the
    // chain starts again at the next subframe's TLM word.
    const uint32_t start = (broadcast::kToeS - 6) * 1000 + 3 * 600;
    // The start falls on word 4, so seven words, 4 to 10, are left of that subframe. They fill
    // outputs 0 to 6, and known words begin at output 7.
    g.mgr.Generate(start, g.out, &g.count);
    ASSERT_EQ(g.count, 1u);
    for (int w = 0; w < 7; ++w) {
        EXPECT_NE(g.out[0].words[w] & LxPeBitAidWords::kUnknown, 0u) << w;
    }
    for (int w = 7; w < 20; ++w) {
        EXPECT_EQ(g.out[0].words[w] & LxPeBitAidWords::kUnknown, 0u) << w;
    }
}

TEST(LxPeBitAidMgr, tow_count_wraps_at_the_end_of_the_week) {
    GenerateFixture g;
    // A week has 604800 / 6 = 100800 subframes. The one starting at 100798 announces 100799, and
    // the next would announce 100800, which wraps to 0.
    g.mgr.Generate(100798u * 6000u, g.out, &g.count);
    ASSERT_EQ(g.count, 1u);
    auto countOf = [&](int w) {
        uint32_t word = g.out[0].words[w];
        // If the word before ends in 1, the 24 data bits were sent inverted; they are turned back
        // before the 17-bit count is taken from the top.
        if ((g.out[0].words[w - 1] & 1u) != 0) {
            word ^= 0x3FFFFFC0u;
        }
        return (word >> 13) & 0x1FFFFu;
    };
    EXPECT_EQ(countOf(1), 100799u);
    EXPECT_EQ(countOf(11), 0u);
}

TEST(LxPeBitAidMgr, nothing_is_generated_without_time_or_parameters) {
    EphMgrFixture unknown(false);
    LxPeBitAidMgr mgr(&unknown.time, unknown.gps.get(), nullptr, nullptr, nullptr);
    const LxPeBitAidEntry entry{2, 0x1234, 1, 0, 0};
    mgr.SetParams(&entry, 1);
    LxPeBitAidWords out[32];
    // Starts at 9 so that the 0 checked below must have been written by Generate.
    uint32_t count = 9;
    mgr.Generate(broadcast::kToeS * 1000, out, &count);
    EXPECT_EQ(count, 0u);
    GenerateFixture g;
    // Here time and ephemeris are present and only the parameters have been emptied, which alone
    // is enough to stop the output.
    g.mgr.SetParams(nullptr, 0);
    g.mgr.Generate(broadcast::kToeS * 1000, g.out, &g.count);
    EXPECT_EQ(g.count, 0u);
}

}  // namespace

namespace {

TEST(LxPeBitAidMgr, the_parameter_record_reads_back) {
    RecordingEngine engine;
    LxPeBitAidMgr mgr(nullptr, nullptr, nullptr, nullptr, nullptr);
    // 0x3FFF is the largest 14-bit message, one below the value that means unknown, so it must
    // come back as a real message.
    const LxPeBitAidEntry entries[] = {{2, 100, 1, 0, 3}, {9, 0x3FFF, 0, 1, 0}};
    mgr.SetParams(entries, 2);
    RecordingSink sink;
    ASSERT_EQ(mgr.ToSlog(&sink, 0), 1);
    auto entry = ReadBack(sink.lines);
    ASSERT_TRUE(entry);
    LxPeBitAidMgr copy(nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(copy.FromSlog(*entry), 1);
    EXPECT_EQ(copy.GetTlmMessage(3), 100u);
    EXPECT_EQ(copy.GetTlmReserved(3), 3u);
    EXPECT_EQ(copy.GetTlmMessage(10), 0x3FFFu);
    EXPECT_EQ(copy.GetAlert(10), 1u);
    EXPECT_FALSE(copy.HasParams(4));
}

// Found by fuzzing the stored records: a parameter record with more entries
// than the table or a PRN outside 1-32 stopped the engine. It is refused and
// counted, and the parameters held stay.
TEST(LxPeBitAidMgr, a_stored_record_out_of_range_is_refused_and_counted) {
    struct Case {
        const char* name;
        uint8_t count;
        uint8_t prn;
    };
    // Each row breaks one rule: 17 entries with a good PRN, or a single entry just below or just
    // above the range 1 to 32.
    const Case cases[] = {{"17 entries", 17, 3}, {"PRN 0", 1, 0}, {"PRN 33", 1, 33}};
    for (const Case& c : cases) {
        RecordingEngine engine;
        SysLogEntry written;
        written.Open(LxPeBitAidMgr::kType, LxPeBitAidMgr::kVersion);
        written.PutU8(c.count);
        for (uint8_t k = 0; k < c.count; ++k) {
            // Unlike the entries given to SetParams, the record holds the PRN itself, counted from
            // 1.
            written.PutU8(c.prn);
            written.PutU16(100);
            written.PutU8(0);
            written.PutU8(0);
            written.PutU8(0);
        }
        RecordingSink sink;
        ASSERT_GT(written.Write(&sink), 0) << c.name;
        auto entry = ReadBack(sink.lines);
        ASSERT_TRUE(entry) << c.name;
        LxPeBitAidMgr mgr(nullptr, nullptr, nullptr, nullptr, nullptr);
        const LxPeBitAidEntry held[] = {{2, 7, 1, 0, 3}};
        mgr.SetParams(held, 1);
        const uint32_t refusedBefore = SysLogEntry::RefusedReads();
        EXPECT_EQ(mgr.FromSlog(*entry), 0) << c.name;
        EXPECT_EQ(SysLogEntry::RefusedReads(), refusedBefore + 1) << c.name;
        // The record carries message 100 and the table held 7. In the row with 17 entries all of
        // them name PRN 3, so a 7 here shows that nothing was taken over before the refusal.
        EXPECT_EQ(mgr.GetTlmMessage(3), 7u) << c.name;
        EXPECT_TRUE(engine.host.panics.empty()) << c.name;
    }
}

}  // namespace
