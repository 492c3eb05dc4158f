/*
 * Feeds encoded navigation subframes to the parser and looks at what arrives behind it:
 * ephemerides in the GPS and QZSS stores, an almanac page in the hub's almanac manager, and flag
 * bits written back into the words. The subframes are timed from the reference toe, and the
 * failure cases spoil one word or time at a time to see it rejected.
 */
#include "engine/assistance/LxPeNavMsgParser.h"

#include <gtest/gtest.h>

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/tests/EphTestSupport.h"
#include "engine/assistance/tests/NavEncoder.h"

namespace {

// A hand-over word counts 6 s units and names the start of the next subframe, hence the + 1 for
// the subframe that begins at toe.
constexpr uint32_t kCount1 = broadcast::kToeS / 6 + 1;

// f and alm stand before parser because members are built in that order and the parser is given
// pointers to both.
struct ParserFixture {
    ParserFixture() : parser(f.gps.get(), f.qzss.get(), &alm, nullptr, nullptr) {}
    EphMgrFixture f;
    LxPeAlmMgr alm;
    LxPeNavMsgParser parser;
};

TEST(LxPeNavMsgParser, routes_ephemeris_subframes_by_constellation) {
    struct Case {
        uint16_t svId;
        uint32_t gpsHave;
        uint32_t qzssHave;
    } cases[] = {{6, 1, 0}, {67, 0, 1}, {40, 0, 0}};
    for (const Case& c : cases) {
        ParserFixture p;
        for (LxMeSubFrame sf : navenc::Ephemeris(c.svId, broadcast::Raw(broadcast::kPrn6),
                                                 broadcast::kWeek % 1024, kCount1)) {
            p.parser.OnSubFrame(&sf);
        }
        EXPECT_EQ(p.f.gps->GetHaveSet().Count(), c.gpsHave) << c.svId;
        EXPECT_EQ(p.f.qzss->GetHaveSet().Count(), c.qzssHave) << c.svId;
    }
}

TEST(LxPeNavMsgParser, flags_bad_fixed_words) {
    const uint32_t data[8] = {};
    struct Case {
        const char* name;
        int word;
        uint32_t xorBits;
        uint32_t towShiftS;
        bool flagged;
    } cases[] = {
        {"good TLM", 0, 0, 0, false},
        {"preamble", 0, 1u << 29, 0, true},
        {"HOW count", 1, 0, 30, true},
        {"HOW last bits 01", 1, 1u, 0, true},
        {"word 10 last bits 01", 9, 1u, 0, true},
    };
    for (const Case& c : cases) {
        ParserFixture p;
        LxMeSubFrame sf = navenc::MakeSubFrame(6, kCount1 + 1, 2, data);
        sf.words[c.word] ^= c.xorBits;
        // 30 s is a whole frame, so subframe 2 still fits the time and the hand-over count alone
        // disagrees.
        sf.towS += c.towShiftS;
        p.parser.OnSubFrame(&sf);
        EXPECT_EQ((sf.words[c.word] >> 31) != 0, c.flagged) << c.name;
    }
}

// The replaced word is encoded after word 1 because GPS parity chains from the word before. Its
// count stays right and the id is wrong; losing this one subframe leaves the ephemeris incomplete.
TEST(LxPeNavMsgParser, a_hand_over_word_naming_another_subframe_drops_it) {
    ParserFixture p;
    auto subframes =
        navenc::Ephemeris(6, broadcast::Raw(broadcast::kPrn6), broadcast::kWeek % 1024, kCount1);
    // Subframe 3's hand-over word claims subframe 4.
    subframes[2].words[1] =
        navenc::Word(navenc::HowData(kCount1 + 2, 4), subframes[2].words[0], true);
    for (LxMeSubFrame& sf : subframes) {
        p.parser.OnSubFrame(&sf);
    }
    EXPECT_EQ(p.f.gps->GetHaveSet().Count(), 0u);
}

TEST(LxPeNavMsgParser, a_time_of_week_off_its_subframe_raises_the_assertion) {
    ParserFixture p;
    const uint32_t data[8] = {};
    LxMeSubFrame sf = navenc::MakeSubFrame(6, kCount1, 1, data);
    // 6 s is one subframe, so the time now belongs to subframe 2 while the hand-over word says 1.
    sf.towS += 6;
    p.parser.OnSubFrame(&sf);
    EXPECT_EQ(p.f.Assertions(), 1u);
}

TEST(LxPeNavMsgParser, the_hub_routes_subframes_to_its_own_almanac) {
    RecordingEngine engine;
    LxPeTimeManager time;
    broadcast::SetTimeAtToe(time);
    LxPeAsstMgr hub(&time, LxPeAsstMgrLinks{});
    uint32_t page[8] = {};
    page[0] = 1u << 22 | 7u << 16;  // data id 1, SV 7
    hub.OnSubFrame(navenc::MakeSubFrame(3, kCount1 + 4, 5, page));
    EXPECT_TRUE(hub.GetAlmMgr().IsPending(0, 7));
}

}  // namespace
