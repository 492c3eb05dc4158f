/*
 * Runs the GLONASS frame manager on synthetic navigation strings and checks what it decodes, when
 * it gains or loses sync and time, and how it aids wipe-off. GlnString builds a string with valid
 * check bits, GlnSignal turns strings into 10-ms symbols and 20-ms wiped-off bits, and GlnFixture
 * cuts these into one-second FLL and PLL block pairs for Update. Tests that need sync normally
 * feed symbols first, because wiped-off bits are only usable once the time mark has been found.
 * Results are read from the recording doubles and from GetSysTime.
 */
#include "engine/measurement/frames/GlonassFrameMgr.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/measurement/tests/FrameTestDoubles.h"

namespace {

constexpr uint16_t kSv = 60;  // frequency channel +1
constexpr uint32_t kFirstEpoch = 500070;
// 30 chips of 10 ms follow 85 data bits of two symbols each, so a string is 170 + 30 = 200
// symbols, or 2 s.
constexpr char kTimeMark[] = "111110001101110101000010010110";

// A GLONASS navigation string written from the interface document: bit 85
// idle, bits 84..9 data, bits 8..1 the Hamming check bits; words in the
// layout the frame manager hands over (string bit 85 in bit 31 of word 0).
struct GlnString {
    uint32_t words[3] = {};

    uint32_t Bit(uint32_t s) const { return GlonassFrameMgr::StringBit(words, s); }
    void Set(uint32_t s, uint32_t v) { GlonassFrameMgr::SetStringBit(words, s, v); }

    // Writes value most significant bit first from string bit high downwards: Set(84, 4, 7) puts
    // 0, 1, 1, 1 into bits 84, 83, 82, 81.
    void Set(uint32_t high, uint32_t width, uint32_t value) {
        for (uint32_t i = 0; i < width; ++i) {
            Set(high - i, (value >> (width - 1 - i)) & 1u);
        }
    }

    // Check bits from the code's Hamming positions: data bits 9..85 take
    // the positions that are not powers of two, check bit k (1-7) position
    // 2^(k-1); bit 8 makes the sum over all bits even.
    void Seal() {
        // Stale check bits must be zero before the sums are built, because the loop below toggles
        // them and the last sum covers them too. This is what lets Seal run twice on one string.
        for (uint32_t s = 1; s <= 8; ++s) {
            Set(s, 0u);
        }
        uint32_t position = 0;
        for (uint32_t s = 9; s <= 85; ++s) {
            // Steps to the next position that is not a power of two: bit 9 takes 3, bit 10 takes
            // 5, and bit 85, the 77th data bit, takes 77 + 7 = 84, which still fits seven check
            // bits.
            do {
                ++position;
            } while ((position & (position - 1)) == 0);
            if (Bit(s) == 0) {
                continue;
            }
            // A set data bit toggles one check bit for each 1 in its position: bit 9 at position 3
            // (binary 11) toggles check bits 1 and 2.
            for (uint32_t k = 0; k < 7; ++k) {
                if ((position >> k) & 1u) {
                    Set(k + 1, Bit(k + 1) ^ 1u);
                }
            }
        }
        // Bit 8 is still 0 here, so the sum covers the other 84 bits and storing it makes the
        // total even.
        uint32_t sum = 0;
        for (uint32_t s = 1; s <= 85; ++s) {
            sum ^= Bit(s);
        }
        Set(8, sum);
    }

    // The string number goes into bits 84..81 and a pseudo-random sequence fills 80..9, so the
    // same number and seed reproduce the same string. Bit 85 keeps its initial 0.
    static GlnString Make(uint32_t number, uint32_t seed) {
        GlnString g;
        g.Set(84, 4, number);
        for (uint32_t s = 80; s >= 9; --s) {
            seed = seed * 1103515245u + 12345u;
            g.Set(s, (seed >> 16) & 1u);
        }
        g.Seal();
        return g;
    }

    // Overwrites the random filling with the time of day: hours in bits 76..72, minutes in 71..66
    // and the half minute in 65. For 10740 s that is 2, 59 and 0. Other seconds within the half
    // minute are lost.
    static GlnString MakeString1(uint32_t secondsOfDay, uint32_t seed) {
        GlnString g = Make(1, seed);
        g.Set(80, 4, 0);
        g.Set(76, 5, secondsOfDay / 3600);
        g.Set(71, 6, secondsOfDay % 3600 / 60);
        g.Set(65, 1, secondsOfDay % 60 >= 30 ? 1 : 0);
        // The fields changed after Make had sealed the string, so without a second Seal the check
        // bits would no longer match.
        g.Seal();
        return g;
    }
};

// The transmitted form: data in relative code, each bit as two 10-ms symbols
// with the meander, then the 30-chip time mark.
struct GlnSignal {
    std::vector<uint8_t> symbols;
    std::vector<uint8_t> bits;  // 20-ms bits with meander and time mark wiped off

    void Add(const GlnString& g) {
        uint32_t c = 0;
        for (uint32_t j = 0; j < 85; ++j) {
            // The idle bit is sent as 0 and gives the reference; from then on c is the running XOR
            // of the data bits, so data 1, 1, 0 is sent as 0, 1, 0, 0.
            if (j > 0) {
                c ^= g.Bit(85 - j);
            }
            symbols.push_back(static_cast<uint8_t>(c));
            symbols.push_back(static_cast<uint8_t>(c ^ 1u));
            bits.push_back(static_cast<uint8_t>(c));
        }
        for (const char* chip = kTimeMark; *chip != 0; ++chip) {
            symbols.push_back(static_cast<uint8_t>(*chip - '0'));
        }
        // 15 bits of 20 ms stand for the 300 ms of the time mark, which makes 100 bits per string,
        // so a bit index is always half the symbol index.
        for (int i = 0; i < 15; ++i) {
            bits.push_back(0);
        }
    }
};

// Flips a copy, which imitates tracking with the opposite carrier polarity. The relative code
// survives it, since the XOR of two neighbouring bits stays the same.
std::vector<uint8_t> Inverted(std::vector<uint8_t> v) {
    for (uint8_t& x : v) {
        x ^= 1u;
    }
    return v;
}

struct GlnFixture {
    GlnFixture() : mgr(kSv, &posEng, &win, &observer) {}

    // Symbol blocks of one second, from symbol first to last.
    void FeedSymbols(const std::vector<uint8_t>& symbols, size_t first, size_t last) {
        FeedSymbols(symbols, symbols, first, last);
    }
    void FeedSymbols(const std::vector<uint8_t>& fllSymbols, const std::vector<uint8_t>& pllSymbols,
                     size_t first, size_t last) {
        // Only whole blocks of 100 are fed; a remainder shorter than that before last is left out.
        for (size_t at = first; at + 100 <= last; at += 100) {
            // Symbol 0 starts at kFirstEpoch and a block carries the epoch of its end, so the
            // block at symbol 100 gets 500070 + 2000 = 502070.
            uint32_t epoch = kFirstEpoch + static_cast<uint32_t>(10 * (at + 100));
            LxMeNavBitBlock fll = MakeBlock(kSv, true, epoch, fllSymbols, at, 100);
            LxMeNavBitBlock pll = MakeBlock(kSv, false, epoch, pllSymbols, at, 100);
            mgr.Update(fll, pll);
        }
    }
    // Wiped-off bit blocks of one second.
    void FeedBits(const std::vector<uint8_t>& bits, size_t first, size_t last) {
        FeedBits(bits, bits, first, last, false);
    }
    void FeedBits(const std::vector<uint8_t>& fllBits, const std::vector<uint8_t>& pllBits,
                  size_t first, size_t last, bool aided) {
        for (size_t at = first; at + 50 <= last; at += 50) {
            // Uses the same time base as the symbols: bits from index 150 continue exactly where
            // 300 symbols stopped, at 3000 ms. A different start would look like a gap to the
            // manager.
            uint32_t epoch = kFirstEpoch + static_cast<uint32_t>(20 * (at + 50));
            LxMeNavBitBlock fll = MakeBlock(kSv, true, epoch, fllBits, at, 50);
            LxMeNavBitBlock pll = MakeBlock(kSv, false, epoch, pllBits, at, 50);
            for (LxMeNavBitBlock* block : {&fll, &pll}) {
                block->m_otFlags.Add(LxMeNavBitBlock::kGlnPostFrame);
                if (aided) {
                    block->m_otFlags.Add(LxMeNavBitBlock::kGlnWipeOffAided);
                }
            }
            mgr.Update(fll, pll);
        }
    }

    // Members are built in this order and destroyed in reverse, so mgr stays last: it holds
    // pointers to posEng, win and observer.
    RecordingEngine engine;
    RecordingFramePosEng posEng;
    RecordingWinMgr win;
    RecordingObserver observer;
    GlonassFrameMgr mgr;
};

TEST(GlonassFrameMgr, hamming_check_takes_sealed_strings_and_rejects_every_single_error) {
    GlnFixture f;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        // seed % 15 + 1 runs through string numbers 1 to 15, so the check sees each number at
        // least once in the 20 seeds.
        GlnString g = GlnString::Make(seed % 15 + 1, seed);
        ASSERT_EQ(f.mgr.CheckHamming(g.words), 1) << seed;
        for (uint32_t s = 1; s <= 84; ++s) {
            GlnString bad = g;
            bad.Set(s, bad.Bit(s) ^ 1u);
            EXPECT_EQ(f.mgr.CheckHamming(bad.words), 0) << "seed " << seed << " bit " << s;
        }
    }
}

class GlonassFrameMgrTimeMark : public ::testing::TestWithParam<bool> {};

TEST_P(GlonassFrameMgrTimeMark, time_mark_fixes_the_string_and_decodes_the_one_before) {
    GlnFixture f;
    GlnSignal signal;
    std::vector<GlnString> strings = {GlnString::Make(7, 11), GlnString::Make(8, 12),
                                      GlnString::Make(9, 13)};
    for (const GlnString& g : strings) {
        signal.Add(g);
    }
    std::vector<uint8_t> symbols = GetParam() ? Inverted(signal.symbols) : signal.symbols;
    // Three strings are 600 symbols, fed as six block pairs with the same symbols in both loops.
    f.FeedSymbols(symbols, 0, symbols.size());

    uint32_t syncEpoch = 0;
    uint32_t systemTime = 0;
    uint8_t syncfound = 0;
    uint8_t timefound = 0;
    uint8_t confirmed = 0;
    ASSERT_EQ(f.mgr.GetSysTime(&syncEpoch, &systemTime, &syncfound, &timefound, &confirmed), 1);
    EXPECT_EQ(syncfound, 1);
    // None of the strings 7, 8 and 9 is a string 1, which carries the time of day, so sync is
    // found but time is not.
    EXPECT_EQ(timefound, 0);
    // The sync epoch is the end of the first time mark, 200 symbols or 2000 ms into the stream,
    // and so the start of the second string.
    EXPECT_EQ(syncEpoch, kFirstEpoch + 2000);
    // The string before the time mark from the symbols; the two after it
    // from the symbols turned into bits.
    ASSERT_EQ(f.posEng.strings.size(), 3u);
    for (size_t s = 1; s < 3; ++s) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(f.posEng.strings[s].values[i], strings[s].words[i]) << s << " " << i;
        }
    }
    const LxMeTmDecodeInfo& got = f.posEng.strings[0];
    EXPECT_EQ(got.value0, kSv);
    EXPECT_EQ(static_cast<int8_t>(got.value1), 1);
    // Bit 0 of value2 tells whether value3 holds a time; it is clear here because no time of day
    // has been decoded.
    EXPECT_EQ(got.value2 & 1u, 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got.values[i], strings[0].words[i]) << i;
    }
    // The receiver time of the string start: one second block ends 20 ms
    // after the time mark's end, stamped 0.25 s late.
    EXPECT_NEAR(got.timeS, kFirstEpoch / 1000.0 + 0.25, 1e-9);
    uint8_t position = 0;
    // 370 ms after the sync epoch is 37 symbols of 10 ms into the string.
    EXPECT_EQ(f.mgr.GetSymbolPos(kFirstEpoch + 2000 + 10 * 37, &position), 1);
    EXPECT_EQ(position, 37);
}

INSTANTIATE_TEST_SUITE_P(Polarity, GlonassFrameMgrTimeMark, ::testing::Values(false, true));

TEST(GlonassFrameMgr,
     second_string_one_confirms_and_a_prediction_across_three_hours_drops_the_time) {
    GlnFixture f;
    GlnSignal signal;
    const uint32_t frameStart = 2 * 3600 + 59 * 60;  // 02:59:00
    signal.Add(GlnString::Make(14, 3));
    signal.Add(GlnString::Make(15, 4));
    for (uint32_t frame = 0; frame < 3; ++frame) {
        signal.Add(GlnString::MakeString1(frameStart + 30 * frame, 100 + frame));
        // The third frame stops after its string 1, which carries 02:59:00 + 60 s = 03:00:00
        // exactly.
        for (uint32_t m = 2; frame < 2 && m <= 15; ++m) {
            signal.Add(GlnString::Make(m, 1000 * frame + m));
        }
    }
    // Symbols until the time mark after the first string is found, then
    // wiped-off bits as tracking delivers them.
    f.FeedSymbols(signal.symbols, 0, 300);
    ASSERT_EQ(f.posEng.strings.size(), 1u);
    // 300 symbols equal 150 bits, so the bits start in the middle of string 15 without a gap or
    // overlap.
    f.FeedBits(signal.bits, 150, signal.bits.size());

    // String 15, whose first half came as symbols after the time mark;
    // strings 2..15 of the first frame, the second string 1 and its frame,
    // and the third string 1 whose time lies past 03:00:00.
    ASSERT_EQ(f.posEng.strings.size(), 1u + 1u + 15u + 15u + 1u);
    // String bit 85 sits in bit 31, so the string number in bits 84..81 is found in bits 30..27 of
    // word 0.
    EXPECT_EQ((f.posEng.strings[1].values[0] >> 27) & 0xF, 15u);
    const LxMeTmDecodeInfo& first1 = f.posEng.strings[2];
    EXPECT_EQ((first1.values[0] >> 27) & 0xF, 1u);
    EXPECT_EQ(first1.value2 & 1u, 1u);
    EXPECT_EQ(first1.value3, frameStart * 1000u);
    const LxMeTmDecodeInfo& seventh = f.posEng.strings[8];
    EXPECT_EQ(seventh.value2 & 1u, 1u);
    // Each string lasts 2 s, so string 7 starts 6 * 2 = 12 s after string 1 of its frame.
    EXPECT_EQ(seventh.value3, (frameStart + 12) * 1000u);
    const LxMeTmDecodeInfo& second1 = f.posEng.strings[17];
    EXPECT_EQ(second1.value3, (frameStart + 30) * 1000u);
    const LxMeTmDecodeInfo& last = f.posEng.strings.back();
    EXPECT_EQ(last.value2 & 1u, 0u);

    uint32_t syncEpoch = 0;
    uint32_t systemTime = 0;
    // The outputs start at 1 so that the zeros expected below prove that GetSysTime wrote them.
    uint8_t syncfound = 1;
    uint8_t timefound = 1;
    uint8_t confirmed = 1;
    f.mgr.GetSysTime(&syncEpoch, &systemTime, &syncfound, &timefound, &confirmed);
    EXPECT_EQ(syncfound, 0);
    EXPECT_EQ(timefound, 0);
    EXPECT_EQ(confirmed, 0);
    ASSERT_FALSE(f.win.decodes.empty());
    EXPECT_EQ(f.win.decodes.back().decoded, 0);
    EXPECT_EQ(f.observer.endedPostFrame.size(), 1u);
}

TEST(GlonassFrameMgr, string_one_twice_confirms_the_time) {
    GlnFixture f;
    GlnSignal signal;
    const uint32_t frameStart = 10 * 3600 + 20 * 60;
    signal.Add(GlnString::Make(14, 3));
    signal.Add(GlnString::Make(15, 4));
    for (uint32_t frame = 0; frame < 2; ++frame) {
        signal.Add(GlnString::MakeString1(frameStart + 30 * frame, 7 + frame));
        for (uint32_t m = 2; m <= 15; ++m) {
            signal.Add(GlnString::Make(m, 50 * frame + m));
        }
    }
    f.FeedSymbols(signal.symbols, 0, 300);
    // Bit 1750 lies in the middle of the second string 1, which spans bits 1700 to 1800. That
    // string is still incomplete, so the time is known from the first one but not yet confirmed.
    // The distance from 150 is a multiple of 50, so no bits are lost between the two feeds.
    size_t halfway = 150 + 100 * 16;  // through the first string 1's frame
    f.FeedBits(signal.bits, 150, halfway);
    uint32_t syncEpoch = 0;
    uint32_t systemTime = 0;
    uint8_t syncfound = 0;
    uint8_t timefound = 0;
    uint8_t confirmed = 0;
    f.mgr.GetSysTime(&syncEpoch, &systemTime, &syncfound, &timefound, &confirmed);
    EXPECT_EQ(timefound, 1);
    EXPECT_EQ(confirmed, 0);
    f.FeedBits(signal.bits, halfway, signal.bits.size());
    f.mgr.GetSysTime(&syncEpoch, &systemTime, &syncfound, &timefound, &confirmed);
    EXPECT_EQ(confirmed, 1);
    // Time and epoch both belong to the start of the last string: string 15 begins 14 * 2 = 28 s
    // into the second frame, and 31 strings of 2000 ms come before it in the stream.
    EXPECT_EQ(systemTime, (frameStart + 30 + 28) * 1000u);
    EXPECT_EQ(syncEpoch, kFirstEpoch + 2000u * 31u);
    EXPECT_TRUE(f.engine.host.panics.empty());
}

// Wiped-off time-mark bits that keep changing mean the wipe-off pattern is
// wrong: on both sides for five string periods the wipe-off stops.
class GlonassFrameMgrBusyTimeMark : public ::testing::TestWithParam<bool> {};

TEST_P(GlonassFrameMgrBusyTimeMark, busy_time_mark_bits_stop_the_wipe_off_only_on_both_sides) {
    bool bothSides = GetParam();
    GlnFixture f;
    GlnSignal signal;
    signal.Add(GlnString::Make(14, 3));
    // m % 15 + 1 gives numbers 1 to 9 for m from 15 to 23, so the sequence runs on from 14 and
    // makes ten strings in all.
    for (uint32_t m = 15; m <= 23; ++m) {
        signal.Add(GlnString::Make(m % 15 + 1, m));
    }
    std::vector<uint8_t> busy = signal.bits;
    // String 0 is skipped because it is fed as symbols. In the others the 15 time-mark bits
    // alternate 0, 1, 0, giving 14 transitions where a correct wipe-off gives none.
    for (size_t k = 1; k < busy.size() / 100; ++k) {
        for (size_t i = 0; i < 15; ++i) {
            busy[100 * k + 85 + i] = static_cast<uint8_t>(i % 2);
        }
    }
    f.FeedSymbols(signal.symbols, 0, 300);
    ASSERT_EQ(f.posEng.strings.size(), 1u);
    // The FLL side always gets the busy bits and the PLL side only when bothSides is set; with one
    // clean side, sync must hold and all ten strings arrive.
    f.FeedBits(busy, bothSides ? busy : signal.bits, 150, signal.bits.size(), true);

    uint32_t syncEpoch = 0;
    uint32_t systemTime = 0;
    uint8_t syncfound = 0;
    uint8_t timefound = 0;
    uint8_t confirmed = 0;
    f.mgr.GetSysTime(&syncEpoch, &systemTime, &syncfound, &timefound, &confirmed);
    EXPECT_EQ(syncfound, bothSides ? 0 : 1);
    EXPECT_EQ(f.engine.host.Logged("Stop wipeoff, too many xsitions"), bothSides);
    EXPECT_EQ(f.observer.endedPostFrame.empty(), !bothSides);
    // Five periods end with the start of the sixth string after sync; the
    // first string after sync began as symbols.
    EXPECT_EQ(f.posEng.strings.size(), bothSides ? 6u : 10u);
}

INSTANTIATE_TEST_SUITE_P(Sides, GlonassFrameMgrBusyTimeMark, ::testing::Values(true, false));

TEST(GlonassFrameMgr, differing_strings_of_the_two_loops_cancel) {
    GlnFixture f;
    GlnSignal fll;
    GlnSignal pll;
    // Both strings pass their own Hamming check but carry different data, so neither loop can be
    // preferred. The common next string keeps the time mark identical, which is why sync is still
    // expected.
    fll.Add(GlnString::Make(5, 1));
    pll.Add(GlnString::Make(5, 2));
    GlnString next = GlnString::Make(6, 3);
    fll.Add(next);
    pll.Add(next);
    f.FeedSymbols(fll.symbols, pll.symbols, 0, 300);
    uint32_t syncEpoch = 0;
    uint32_t systemTime = 0;
    uint8_t syncfound = 0;
    uint8_t timefound = 0;
    uint8_t confirmed = 0;
    f.mgr.GetSysTime(&syncEpoch, &systemTime, &syncfound, &timefound, &confirmed);
    EXPECT_EQ(syncfound, 1);
    EXPECT_TRUE(f.posEng.strings.empty());
}

// A block that does not continue the stored symbols starts a new history:
// the time mark at its start is missed and the next string is the first.
TEST(GlonassFrameMgr, a_gap_in_the_symbols_discards_the_history) {
    for (uint32_t gapEpochs : {0u, 10u}) {
        GlnFixture f;
        GlnSignal signal;
        signal.Add(GlnString::Make(4, 1));
        signal.Add(GlnString::Make(5, 2));
        signal.Add(GlnString::Make(6, 3));
        // Stops at the first reported string, so the checks below see which string that was and
        // the sync belonging to it.
        for (size_t at = 0; at + 100 <= signal.symbols.size() && f.posEng.strings.empty();
             at += 100) {
            uint32_t epoch = kFirstEpoch + static_cast<uint32_t>(10 * (at + 100));
            // The first two blocks hold string 4 with its time mark; from the third block on, the
            // epochs are shifted by the gap.
            if (at >= 200) {
                epoch += gapEpochs;
            }
            f.mgr.Update(MakeBlock(kSv, true, epoch, signal.symbols, at, 100),
                         MakeBlock(kSv, false, epoch, signal.symbols, at, 100));
        }
        ASSERT_EQ(f.posEng.strings.size(), 1u) << gapEpochs;
        // With 10 ms missing, string 4 must not be reported although its mark was complete in the
        // second block: the mark counts only once the third block continues the history.
        EXPECT_EQ((f.posEng.strings[0].values[0] >> 27) & 0xF, gapEpochs == 0 ? 4u : 5u);
        uint32_t syncEpoch = 0;
        uint32_t systemTime = 0;
        uint8_t syncfound = 0;
        uint8_t timefound = 0;
        uint8_t confirmed = 0;
        f.mgr.GetSysTime(&syncEpoch, &systemTime, &syncfound, &timefound, &confirmed);
        // After the gap, sync comes from the mark ending string 5, at 4000 ms of stream plus the
        // 10 ms shift.
        EXPECT_EQ(syncEpoch, kFirstEpoch + (gapEpochs == 0 ? 2000u : 4000u + gapEpochs));
    }
}

TEST(GlonassFrameMgr, wipe_off_aiding_follows_the_string_template) {
    GlnFixture f;
    GlonassFrameMgr::WipeOffAiding aiding;
    f.mgr.GetWipeOffAiding(1000, 0, &aiding);
    EXPECT_EQ(aiding.syncfound, 0);
    LxMeNavBitBlock notify;
    notify.m_usSvId = kSv;
    // A timing notification sets the string start directly at its epoch, without any symbols or a
    // time mark.
    notify.m_otFlags.Add(LxMeNavBitBlock::kTimingNotification);
    notify.m_ulEpochCnt = 40000;
    f.mgr.Update(notify, notify);
    for (uint32_t symbolsAhead : {0u, 7u, 150u}) {
        f.mgr.GetWipeOffAiding(40000 + 10 * 33, symbolsAhead, &aiding);
        EXPECT_EQ(aiding.syncfound, 1);
        // Epoch 40330 is 33 symbols into the string, so the three cases start at positions 33, 40
        // and 183; the last one wraps into the next string after 17 symbols.
        uint32_t p = (33 + symbolsAhead) % 200;
        EXPECT_EQ(aiding.symbolPosition, p);
        for (uint32_t k = 0; k < 160; ++k) {
            uint32_t q = (p + k) % 200;
            // The template is the bare meander 0, 1, 0, 1 for the 170 data symbols and the chips
            // of the time mark after them.
            uint32_t expected = q < 170 ? q % 2 : static_cast<uint32_t>(kTimeMark[q - 170] - '0');
            // Symbols are packed from the lowest bit upwards, 32 to a word, so 160 symbols fill
            // five words.
            EXPECT_EQ((aiding.symbols[k / 32] >> (k % 32)) & 1u, expected) << "position " << q;
        }
    }
    uint8_t position = 0;
    // An epoch 10 ms before the string start belongs to the last symbol of the previous string, so
    // the position wraps to 199 instead of going negative.
    EXPECT_EQ(f.mgr.GetSymbolPos(40000 - 10, &position), 1);
    EXPECT_EQ(position, 199);
}

TEST(GlonassFrameMgr, wiped_off_bits_before_sync_end_post_frame_mode) {
    GlnFixture f;
    GlnSignal signal;
    signal.Add(GlnString::Make(3, 1));
    // 100 bits make two blocks, and each of them asks for the end of post-frame mode because there
    // is no sync to place the bits with.
    f.FeedBits(signal.bits, 0, 100);
    EXPECT_EQ(f.observer.endedPostFrame.size(), 2u);
    EXPECT_TRUE(f.posEng.strings.empty());
}

TEST(GlonassFrameMgr, oversized_block_is_dropped) {
    GlnFixture f;
    LxMeNavBitBlock big;
    big.m_usSvId = kSv;
    big.m_otFlags.Add(LxMeNavBitBlock::kDataBits);
    // One more than the 200 symbols of a string. The block must be refused with a panic before any
    // search starts, so its bits are left unset.
    big.m_ucNumBits = 201;
    big.m_ulEpochCnt = 100000;
    f.mgr.Update(big, big);
    EXPECT_EQ(f.engine.host.panics.size(), 1u);
    EXPECT_FALSE(f.engine.host.Logged("Regular Search"));
}

}  // namespace
