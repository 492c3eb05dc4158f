#include "engine/assistance/LxPeEphStitchMgr.h"

#include <gtest/gtest.h>

#include "engine/assistance/tests/NavEncoder.h"
#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

constexpr uint32_t kWeak = 1u << 30;
constexpr uint32_t kInverted = 0x3Fu;  // both pairs complemented: all parity bits flip

// A word 4 of subframe 2 after a word ending in 00.
uint32_t Word4(uint32_t data) {
    return navenc::Word(data, 0);
}

TEST(LxPeEphStitchMgr, a_word_is_confirmed_by_its_weight) {
    struct Case {
        const char* name;
        std::vector<uint32_t> receptions;
        uint32_t count;
        bool confirmed;
    } cases[] = {
        {"strong once", {Word4(0x123456)}, 2, true},
        {"weak once", {Word4(0x123456) | kWeak}, 1, false},
        {"weak twice", {Word4(0x123456) | kWeak, Word4(0x123456) | kWeak}, 2, true},
        {"strong then inverted", {Word4(0x123456), Word4(0x123456) ^ kInverted}, 4, true},
        {"bad parity", {Word4(0x123456) ^ 1u}, 0, false},
        {"flagged", {Word4(0x123456) | 1u << 31}, 0, false},
    };
    for (const Case& c : cases) {
        LxPeEphStitchMgr s;
        s.Reset(0);
        for (uint32_t word : c.receptions) {
            s.AddWord(1, 1, word);
        }
        EXPECT_EQ(s.Primary(1, 1) & 15u, c.count) << c.name;
        EXPECT_EQ((s.ConfirmedMask(1) & 2u) != 0, c.confirmed) << c.name;
        if (c.count > 0) {
            EXPECT_EQ(s.Primary(1, 1) >> 8, 0x123456u) << c.name;
        }
    }
}

TEST(LxPeEphStitchMgr, a_weak_challenger_needs_two_receptions) {
    LxPeEphStitchMgr s;
    s.Reset(0);
    s.AddWord(1, 1, Word4(0x111111));
    s.AddWord(1, 1, Word4(0x222222) | kWeak);
    EXPECT_EQ(s.Primary(1, 1) >> 8, 0x111111u);
    EXPECT_EQ(s.Challenger(1, 1) >> 8, 0x222222u);
    s.AddWord(1, 1, Word4(0x222222) | kWeak);
    EXPECT_EQ(s.Primary(1, 1) >> 8, 0x222222u);
    EXPECT_EQ(s.Primary(1, 1) & 15u, 2u);
    EXPECT_EQ(s.Challenger(1, 1) >> 8, 0x111111u);
}

std::vector<LxMeSubFrame> Frame(uint32_t iode, uint32_t count1) {
    LxGpsEphRaw raw;
    raw.iodc = iode;
    raw.sqrtA = 0xA1000000u + iode;
    raw.toe = 21600;
    raw.toc = 21600;
    uint32_t data[3][8];
    navenc::EphemerisData(raw, 566, iode, data);
    std::vector<LxMeSubFrame> out;
    for (uint32_t s = 0; s < 3; ++s) {
        out.push_back(navenc::MakeSubFrame(5, count1 + s, s + 1, data[s]));
    }
    return out;
}

TEST(LxPeEphStitchMgr, subframe_one_completes_without_its_reserved_words) {
    LxPeEphStitchMgr s;
    s.Reset(0);
    auto frame = Frame(7, 101);
    for (uint32_t w = 3; w <= 5; ++w) {
        frame[0].words[w] |= 1u << 31;  // words 4-6 never usable
    }
    EXPECT_FALSE(s.AddSubFrame(&frame[0], 0));
    EXPECT_FALSE(s.AddSubFrame(&frame[1], 0));
    // One strong reception of each subframe is enough: subframe 1 brought
    // the first issue of data, which is no change that holds it back.
    EXPECT_TRUE(s.AddSubFrame(&frame[2], 0));
    EXPECT_EQ(s.CompleteMask(), 7u);
    EXPECT_EQ(s.ConfirmedMask(0), 0xF1u);
    EXPECT_EQ(s.Iod(), 7u);
    // The next frame's subframe 1 of the same issue keeps it complete.
    auto next = Frame(7, 106);
    for (uint32_t w = 3; w <= 5; ++w) {
        next[0].words[w] |= 1u << 31;
    }
    EXPECT_TRUE(s.AddSubFrame(&next[0], 0));
    EXPECT_EQ(s.CompleteMask(), 7u);
    EXPECT_EQ(s.ConfirmedMask(0), 0xF1u);
}

TEST(LxPeEphStitchMgr, the_first_frame_completes_in_any_subframe_order) {
    // A receiver that syncs in the middle of a frame sees subframe 2 or 3
    // first; whichever brings the first issue of data is kept.
    const uint32_t orders[][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    for (const auto& order : orders) {
        LxPeEphStitchMgr s;
        s.Reset(0);
        const auto frame = Frame(9, 101);
        bool done = false;
        for (uint32_t i : order) {
            done = s.AddSubFrame(&frame[i], 0);
        }
        EXPECT_TRUE(done) << order[0];
        EXPECT_EQ(s.CompleteMask(), 7u) << order[0];
        EXPECT_EQ(s.Iod(), 9u) << order[0];
    }
}

TEST(LxPeEphStitchMgr, an_iode_change_demotes_the_words_of_the_current_frame) {
    LxPeEphStitchMgr s;
    s.Reset(0);
    const auto first = Frame(7, 101);
    for (const LxMeSubFrame& sf : first) {
        s.AddSubFrame(&sf, 0);
    }
    const auto again = Frame(7, 106);
    s.AddSubFrame(&again[0], 0);
    ASSERT_EQ(s.CompleteMask(), 7u);
    // The frame after starts with a subframe 1 of another issue.
    const auto second = Frame(8, 111);
    EXPECT_FALSE(s.AddSubFrame(&second[0], 30000));
    for (uint32_t w = 0; w < 8; ++w) {
        EXPECT_LE(s.Primary(0, w) & 15u, 1u) << w;
    }
    EXPECT_EQ(s.ConfirmedMask(0), 0u);
    EXPECT_EQ(s.CompleteMask() & 1u, 0u);
    EXPECT_EQ(s.GetLms(), 30000u);
    // Subframes 2 and 3 of the old frame were not written in this frame.
    EXPECT_EQ(s.ConfirmedMask(1), 0xFFu);
}

TEST(LxPeEphStitchMgr, an_old_stitcher_starts_over) {
    LxPeEphStitchMgr s;
    s.Reset(0);
    const auto frame = Frame(7, 101);
    s.AddSubFrame(&frame[1], 0);
    s.AddSubFrame(&frame[1], 0);
    ASSERT_EQ(s.ConfirmedMask(1), 0xFFu);
    s.AddSubFrame(&frame[0], LxPeEphStitchMgr::kResetAgeMs);
    EXPECT_EQ(s.ConfirmedMask(1), 0u);
    EXPECT_EQ(s.GetLms(), LxPeEphStitchMgr::kResetAgeMs);
}

TEST(LxPeEphStitchMgr, a_bad_subframe_id_raises_the_assertion) {
    RecordingEngine engine;
    LxPeEphStitchMgr s;
    LxMeSubFrame sf;
    sf.subframeId = 4;
    EXPECT_FALSE(s.AddSubFrame(&sf, 0));
    EXPECT_FALSE(s.AddSubFrame(nullptr, 0));
    EXPECT_EQ(engine.host.panics.size(), 1u);  // the first assertion is reported
}

}  // namespace
