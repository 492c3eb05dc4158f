/*
 * Checks how LtsMgr finds the time of week in raw navigation bits. OnAirBits encodes a stream of
 * three subframes, EpochOfBit ties each bit to the millisecond count, and Feed hands over a range
 * in batches, after which the tests read the satellite's slot. The ranges are chosen around bit
 * 300, where the subframe at toe starts: 250 to 400 holds that start alone, 400 to 700 holds the
 * next one at bit 600. Some tests add an LxPeBitAidMgr with a TLM message, and two go straight to
 * ctXps for word parity and pattern comparison.
 */
#include "engine/assistance/LtsMgr.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/assistance/LxPeBitAidMgr.h"
#include "engine/assistance/tests/BroadcastFixture.h"
#include "engine/assistance/tests/NavEncoder.h"
#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

using broadcast::kToeLms;
constexpr uint32_t kCountAtToe = broadcast::kToeS / 6;  // subframe starting at toe

// The on-air bits of three subframes, the second starting at toe (bit 300).
std::vector<uint8_t> OnAirBits() {
    const uint32_t data[8] = {0x123456, 0xABCDEF, 0, 0x00FF00, 0x777777, 1, 2, 0x3F0000};
    std::vector<uint8_t> bits;
    uint32_t previous = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t count = kCountAtToe + k;  // the HOW count is that of the next start
        uint32_t words[10];
        navenc::Subframe(count, (count - 1) % 5 + 1, data, words);
        for (uint32_t word : words) {
            const uint32_t air = navenc::OnAir(word, previous);
            // Whether a word is complemented depends on the end of the word before it, so previous
            // runs on across subframes and holds the encoded word, not its on-air form.
            previous = word;
            for (int b = 29; b >= 0; --b) {
                bits.push_back(static_cast<uint8_t>((air >> b) & 1u));
            }
        }
    }
    return bits;
}

// A bit lasts 20 ms and a subframe 6000 ms, so bit 300 falls on kToeLms itself: 20 * 300 - 6000 =
// 0.
uint32_t EpochOfBit(uint32_t index) {
    return kToeLms + 20 * index - 6000;
}

// Feeds bits [first, last) in batches of up to 64.
void Feed(LtsMgr& lts, uint8_t sv, const std::vector<uint8_t>& bits, uint32_t first, uint32_t last,
          bool invert = false) {
    // Steps by 50 bits, so 250 to 400 takes three calls and the subframe start at 300 is the first
    // bit of the second. The epoch passed is that of the batch's first bit.
    for (uint32_t at = first; at < last; at += 50) {
        const uint32_t n = last - at < 50 ? last - at : 50;
        uint32_t words[2] = {};
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t bit = bits[at + i] ^ (invert ? 1u : 0u);
            // The earliest bit goes to the top of the first word; bit 32 of a batch opens the
            // second word.
            words[i / 32] |= bit << (31 - i % 32);
        }
        lts.Bit(sv, words, static_cast<uint16_t>(n), EpochOfBit(at));
    }
}

// time is declared before lts because lts is built with its address. uncUs is the clock
// uncertainty in microseconds, 1 ms unless a test asks for more.
struct LtsFixture {
    explicit LtsFixture(uint32_t uncUs = 1000) : lts(nullptr, &time) {
        time.InitializeWithGpsTime(kToeLms, broadcast::kWeek, broadcast::kToeS * 1000, uncUs);
        time.SetCurrentAsicLms(kToeLms);
    }
    RecordingEngine engine;
    LxPeTimeManager time;
    LtsMgr lts;
};

// Inverted bits must give the same answer, since a receiver can lock on to the carrier half a
// cycle off.
TEST(LtsMgr, received_bits_give_the_time_of_week) {
    for (bool invert : {false, true}) {
        LtsFixture f;
        const auto bits = OnAirBits();
        f.lts.Lms(7, kToeLms, kToeLms);
        Feed(f.lts, 7, bits, 250, 400, invert);
        LtsSlots* slot = f.lts.GetSlot(7, true);
        ASSERT_NE(slot, nullptr);
        // Without the host's TLM fields a chance window may be kept first;
        // the subframe start replaces it.
        EXPECT_GE(slot->matchCount, 1u) << invert;
        // The slot keeps the count of the subframe's own start; its HOW carries kCountAtToe + 1,
        // the count of the next start.
        EXPECT_EQ(slot->towCount, kCountAtToe) << invert;
        EXPECT_EQ(slot->subframeLms, kToeLms) << invert;
        EXPECT_FLOAT_EQ(slot->ratio, 1.0f) << invert;
        EXPECT_TRUE(f.lts.IsTowValid(7)) << invert;
    }
}

TEST(LtsMgr, a_second_subframe_start_confirms_the_match) {
    LtsFixture f;
    LxPeBitAidMgr bitAid(&f.time, nullptr, nullptr, nullptr, nullptr);
    const LxPeBitAidEntry known{6, 0, 0, 0, 0};
    bitAid.SetParams(&known, 1);
    // The fixture's own lts has no bit aiding, so a second manager is built on the same clock.
    LtsMgr lts(&bitAid, &f.time);
    const auto bits = OnAirBits();
    lts.Lms(7, kToeLms, kToeLms);
    Feed(lts, 7, bits, 250, 400);
    LtsSlots* slot = lts.GetSlot(7, true);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->matchCount, 1u);
    EXPECT_EQ(slot->towCount, kCountAtToe);
    // Bits 400 to 699 follow without a gap and contain the start at bit 600, which confirms the
    // first match. The slot pointer taken earlier is read again, so feeding must not move the
    // slot.
    Feed(lts, 7, bits, 400, 700);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->matchCount, 2u);
    EXPECT_EQ(slot->towValid, 1u);
}

// The expected words are what went over the air: after a word ending in
// D30 = 1 the data bits are complemented, the parity is that of the data.
TEST(LtsMgr, word_parity_gives_the_word_as_it_was_on_the_air) {
    const struct {
        uint32_t data;
        uint32_t previous;  // the previous word's D29 and D30
        // Set for the hand-over words, whose last two data bits are chosen so that the parity ends
        // in two zeros.
        bool solve;
    } cases[] = {
        {navenc::TlmData(0), 0, false},
        {navenc::TlmData(0x1555), 0, false},
        {navenc::HowData(1234, 3), 1, true},
        {navenc::HowData(1234, 3), 2, true},
        {navenc::HowData(99999, 5), 3, true},
        {0xABCDEF, 1, false},
        {0x123456, 3, false},
        {0xFFFFFF, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        const uint32_t expected =
            navenc::OnAir(navenc::Word(c.data, c.previous, c.solve), c.previous);
        // D29 and D30 of the word before go to bits 31 and 30, the data to bits 29 to 6, and the
        // parity bits start as zero. The comparison masks the two carried bits off.
        const uint32_t word = c.previous << 30 | (c.data & 0xFFFFFFu) << 6;
        EXPECT_EQ(ctXps::GpsWordParity(word, c.solve) & 0x3FFFFFFFu, expected);
    }
}

// Every TLM message the host knows matches on a clean window, whatever the
// TLM word's last parity bit makes of the hand-over word.
TEST(LtsMgr, a_known_tlm_message_matches_whatever_its_parity_ends_in) {
    int endingInOne = 0;
    for (uint32_t message : {0u, 1u, 2u, 3u, 0x1555u, 0x2AAAu, 0x3FFFu}) {
        SCOPED_TRACE(message);
        // Counts the messages whose TLM word ends in D30 = 1, after which the hand-over word goes
        // out complemented. With none in the table the test would pass without trying that case,
        // hence the last check.
        endingInOne += (navenc::Word(navenc::TlmData(message), 0) & 1u) != 0 ? 1 : 0;
        LtsFixture f;
        LxPeBitAidMgr bitAid(&f.time, nullptr, nullptr, nullptr, nullptr);
        const LxPeBitAidEntry known{6, static_cast<uint16_t>(message), 0, 0, 0};
        bitAid.SetParams(&known, 1);
        LtsMgr lts(&bitAid, &f.time);
        lts.Lms(7, kToeLms, kToeLms);
        // The on-air bits with this TLM message in every subframe.
        std::vector<uint8_t> bits;
        uint32_t previous = 0;
        const uint32_t data[8] = {0x123456, 0xABCDEF, 0, 0x00FF00, 0x777777, 1, 2, 0x3F0000};
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t count = kCountAtToe + k;
            uint32_t words[10];
            navenc::Subframe(count, (count - 1) % 5 + 1, data, words, message);
            for (uint32_t word : words) {
                const uint32_t air = navenc::OnAir(word, previous);
                previous = word;
                for (int b = 29; b >= 0; --b) {
                    bits.push_back(static_cast<uint8_t>((air >> b) & 1u));
                }
            }
        }
        Feed(lts, 7, bits, 250, 400);
        LtsSlots* slot = lts.GetSlot(7, true);
        ASSERT_NE(slot, nullptr);
        EXPECT_FLOAT_EQ(slot->ratio, 1.0f);
        EXPECT_TRUE(lts.IsTowValid(7));
    }
    EXPECT_GT(endingInOne, 0) << "the table holds a TLM word ending in D30 = 1";
}

// Message 0 matches over the same bits in the confirmation test, so here the different message
// alone keeps the time of week invalid.
TEST(LtsMgr, a_known_tlm_message_is_part_of_the_pattern) {
    LtsFixture f;
    LxPeBitAidMgr bitAid(&f.time, nullptr, nullptr, nullptr, nullptr);
    const LxPeBitAidEntry wrong{6, 0x2AAA, 0, 0, 0};  // the satellite sends message 0
    bitAid.SetParams(&wrong, 1);
    LtsMgr lts(&bitAid, &f.time);
    lts.Lms(7, kToeLms, kToeLms);
    Feed(lts, 7, OnAirBits(), 250, 400);
    EXPECT_FALSE(lts.IsTowValid(7));
}

// An uncertainty of 3 s instead of 1 ms leaves the match in place: the slot's towValid is set,
// while IsTowValid also weighs the clock and refuses.
TEST(LtsMgr, no_valid_time_of_week_with_a_poor_clock) {
    LtsFixture f(3000000);
    f.lts.Lms(7, kToeLms, kToeLms);
    Feed(f.lts, 7, OnAirBits(), 250, 400);
    LtsSlots* slot = f.lts.GetSlot(7, true);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->towValid, 1u);
    EXPECT_FALSE(f.lts.IsTowValid(7));
}

TEST(LtsMgr, storage_of_bits_and_gaps) {
    LtsFixture f;
    const uint32_t one[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    f.lts.Bit(33, one, 2, 1000);
    EXPECT_EQ(f.lts.GetSlot(33, true), nullptr);
    EXPECT_TRUE(f.engine.host.Logged("<LtsSlots::Invalid SVID>[ucSvId=33]"));

    f.lts.Bit(4, one, 2, 1000);
    // The first two bits cover 1000 and 1020 ms, so 1040, 1060 and 1080 are missing. They take
    // places 2 to 4 with mask 0 and the new bits land in 5 to 7, which makes 8 held.
    f.lts.Bit(4, one, 3, 1100);  // 100 ms later: three bit periods missing
    LtsSlots* slot = f.lts.GetSlot(4, true);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->held, 8u);
    EXPECT_EQ(slot->mask[2] + slot->mask[3] + slot->mask[4], 0);
    EXPECT_EQ(slot->mask[5], 1);

    const auto bits = OnAirBits();
    Feed(f.lts, 9, bits, 0, 700);
    slot = f.lts.GetSlot(9, true);
    ASSERT_NE(slot, nullptr);
    // A full slot keeps the newest kBits bits, the oldest of them at index 0.
    EXPECT_EQ(slot->held, LtsSlots::kBits);
    EXPECT_EQ(slot->firstEpoch, EpochOfBit(700 - LtsSlots::kBits));
    EXPECT_EQ(slot->bits[0], bits[700 - LtsSlots::kBits]);

    // Bits going back in time start the slot over.
    Feed(f.lts, 9, bits, 10, 20);
    EXPECT_EQ(slot->held, 10u);
    EXPECT_EQ(slot->firstEpoch, EpochOfBit(10));
}

TEST(LtsMgr, an_expected_bit_not_received_gives_ratio_zero) {
    ctXps xp;
    xp.BuildXP(broadcast::kToeS * 1000, 0, 0, 0, 0);
    const auto bits = OnAirBits();
    uint32_t window[2] = {};
    uint32_t mask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    // The window starts two bits before the subframe, with D29 and D30 of the previous word, then
    // holds the TLM word, the HOW and two bits more: 2 + 30 + 30 + 2 = 64.
    for (uint32_t i = 0; i < 64; ++i) {
        window[i / 32] |= static_cast<uint32_t>(bits[298 + i]) << (31 - i % 32);
    }
    // 3 is no candidate index, so the assertion after the loop fails if no candidate carries this
    // subframe's HOW count.
    uint32_t candidate = 3;
    for (uint32_t k = 0; k < 3; ++k) {
        if (xp.Tow(k) == kCountAtToe + 1) {
            candidate = k;
        }
    }
    ASSERT_LT(candidate, 3u);
    EXPECT_FLOAT_EQ(xp.Xorr(candidate, window, mask), 1.0f);
    const uint32_t inverted[2] = {~window[0], ~window[1]};
    EXPECT_FLOAT_EQ(xp.Xorr(candidate, inverted, mask), 1.0f);
    // Bit 20 is place 31 - 20 = 11 of the window, bit 309 of the stream, inside the TLM word. One
    // expected bit marked as not received takes the ratio from 1 to 0, not to a fraction.
    mask[0] &= ~(1u << 20);
    EXPECT_FLOAT_EQ(xp.Xorr(candidate, window, mask), 0.0f);
}

// A week has 604800 / 6 = 100800 counts, and count n gives (n - 1) % 5 + 1, so 100799 gives 100798
// % 5 + 1 = 4. Count 0 is a case of its own, because 0 - 1 wraps in unsigned arithmetic: it ends
// the last subframe of the week before, which is a 5.
TEST(LtsMgr, subframe_id_of_a_count) {
    const uint32_t cases[][2] = {{0, 5}, {1, 1}, {2, 2}, {3, 3}, {6, 1}, {100799, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(LtsMgr::SubframeIdOfTow(c[0]), c[1]) << c[0];
    }
}

}  // namespace
