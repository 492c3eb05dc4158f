/*
 * Checks the far start: with no fix and a reference position older than its trusted age, the
 * aiding searches for SVs which that position puts below the horizon, because receiving one shows
 * the position to be wrong. The fixture makes the first check at kT0, and a test then steps time
 * through Epoch. Once more than 2000 ms have passed without four measured SVs, the search runs
 * until such an SV is received, too many others are measured or its duration is over. Results are
 * read from the recorded aid lists and from counters in the links.
 */
#include <gtest/gtest.h>

#include "engine/requests/tests/AidingDoubles.h"

namespace {

using Ids = std::vector<uint16_t>;

constexpr uint32_t kTrust = 3600;
constexpr uint32_t kClearAfter = 180;
constexpr uint32_t kPeriod = 45;
constexpr uint32_t kDuration = 4;
constexpr uint32_t kT0 = 1000000;

// Far start with its check passed and an old reference position: the next
// call starts a run.
struct FarFixture : AidingFixture {
    FarFixture() {
        // Ages and durations are given in seconds here, while Epoch takes milliseconds; hence the
        // factors of 1000 in the tests.
        settings.SetFarStart(1, kTrust, kClearAfter, kPeriod, kDuration);
        links.refAgeS = kTrust + 1;
        links.belowHorizon = {12, 5, 20};
        aiding.GenerateAiding(kT0, LxSet96(), nullptr, true);  // the first check
    }
    void Epoch(uint32_t lms, const LxSet96& measured = LxSet96()) {
        links.lms = lms;
        aiding.GenerateAiding(lms, measured, nullptr, true);
    }
};

TEST(LxPeReqSmAiding, four_measured_svs_stop_far_start_while_waiting_three_do_not) {
    struct Case {
        LxSet96 measured;
        bool stopped;
        bool underground;
    };
    const Case cases[] = {
        {SetOf({1, 2, 3, 4}), true, false},
        {SetOf({1, 2, 3}), false, false},
    };
    for (const Case& c : cases) {
        FarFixture f;
        f.Epoch(kT0 + 1000, c.measured);
        EXPECT_EQ((f.aiding.FarStartFlags() & LxPeReqSmAiding::kFarStopped) != 0, c.stopped);
        // Three SVs only wait: the check is not over within 2000 ms.
        EXPECT_EQ(f.aiding.UndergroundOn(), c.underground);
        // The stop is lasting: with one SV measured now, the fixture that saw four a second
        // earlier still does not start a search.
        f.Epoch(kT0 + 2001, SetOf({1}));
        EXPECT_EQ(f.aiding.UndergroundOn(), !c.stopped);
    }
}

TEST(LxPeReqSmAiding, a_reference_position_as_old_as_the_trust_is_trusted) {
    struct Case {
        uint32_t age;
        bool underground;
    };
    const Case cases[] = {{kTrust, false}, {kTrust + 1, true}};
    for (const Case& c : cases) {
        FarFixture f;
        f.links.refAgeS = c.age;
        f.Epoch(kT0 + 2001);
        EXPECT_EQ(f.aiding.UndergroundOn(), c.underground) << c.age;
    }
}

TEST(LxPeReqSmAiding, far_start_needs_its_enable_a_position_and_no_fix) {
    // Each variant breaks one condition of a fixture that would otherwise start its search at this
    // time, so a failure points at that condition.
    for (int variant = 0; variant < 4; ++variant) {
        FarFixture f;
        LxPeFixReport fix = {};
        if (variant == 0) {
            f.settings.SetFarStart(0, kTrust, kClearAfter, kPeriod, kDuration);
        } else if (variant == 1) {
            f.links.refPos = false;
        } else if (variant == 2) {
            f.links.acqReceived = true;
        } else {
            fix.fixValid = 1;
        }
        f.links.lms = kT0 + 2001;
        f.aiding.GenerateAiding(kT0 + 2001, LxSet96(), &fix, true);
        EXPECT_FALSE(f.aiding.UndergroundOn()) << variant;
    }
}

TEST(LxPeReqSmAiding, underground_search_sends_its_own_aiding_instead_of_the_normal_one) {
    FarFixture f;
    f.links.almSvs = {1, 2};
    f.links.maxAided = 3;
    const size_t before = f.me.sigAids.size();
    f.Epoch(kT0 + 2001, SetOf({7}));
    ASSERT_TRUE(f.aiding.UndergroundOn());
    // Only the underground lists went out this epoch.
    ASSERT_EQ(f.me.sigAids.size(), before + 1);
    // The measured SV 7 comes first and uses one of the three places; 12 and 5 follow in the order
    // of the below-horizon list, and 20 has to wait. The satellite records cover the two searched
    // SVs and leave out SV 7.
    EXPECT_EQ(f.me.LastSigAidSvs(), (Ids{7, 12, 5}));
    EXPECT_EQ(f.me.LastSatAidSvs(), (Ids{12, 5}));
    const LxMeSatAid& entry = f.me.satAids.back().entries[0];
    EXPECT_EQ(entry.elevationDeg, -90);
    EXPECT_EQ(entry.source, LxMeSatAid::kSourceNone);
    // 604800 s is a whole week, so the entry claims no knowledge of the receive time within the
    // week.
    EXPECT_DOUBLE_EQ(entry.rxTimeOffsetUncS, 604800.0);
    EXPECT_DOUBLE_EQ(entry.dopplerUnc, 1500.0);
    EXPECT_EQ(entry.statusFlags.GetWord(0), (1u << 1) | (1u << 4) | (1u << 7));
    EXPECT_GT(f.links.regenerations, 0);
}

TEST(LxPeReqSmAiding, underground_aiding_is_refreshed_on_even_seconds_and_cycles) {
    FarFixture f;
    f.links.maxAided = 2;
    f.Epoch(kT0 + 2001);
    EXPECT_EQ(f.me.LastSigAidSvs(), (Ids{12, 5}));
    const size_t sent = f.me.sigAids.size();
    f.Epoch(kT0 + 3001);  // one second into the search
    EXPECT_EQ(f.me.sigAids.size(), sent);
    f.Epoch(kT0 + 4001);
    // 20 is left from the first pass; the second pass starts over.
    EXPECT_EQ(f.me.LastSigAidSvs(), (Ids{20, 12}));
    // The tried set is emptied when the list is used up, so after 20 and the restart with 12 it
    // holds 12 alone.
    EXPECT_EQ(Members(f.aiding.TriedSvs()), (Ids{12}));
}

TEST(LxPeReqSmAiding, a_large_budget_lists_each_underground_sv_once) {
    FarFixture f;
    f.Epoch(kT0 + 2001);
    // The budget has room for more than three SVs, yet the list does not wrap round within one
    // message and repeat 12.
    EXPECT_EQ(f.me.LastSigAidSvs(), (Ids{12, 5, 20}));
    EXPECT_EQ(f.me.LastSatAidSvs(), (Ids{12, 5, 20}));
}

TEST(LxPeReqSmAiding, receiving_an_underground_sv_clears_the_reference_position) {
    FarFixture f;
    f.Epoch(kT0 + 2001);
    ASSERT_TRUE(f.aiding.UndergroundOn());
    // SV 5 is one of the searched SVs, so a single reception is enough to drop the reference
    // position and the aiding built on it.
    f.Epoch(kT0 + 3001, SetOf({5}));
    EXPECT_FALSE(f.aiding.UndergroundOn());
    EXPECT_EQ(f.links.refPosClears, 1);
    EXPECT_EQ(f.links.rangeAidResets, 1);
    EXPECT_EQ(f.links.oscResends, 1);
    EXPECT_TRUE(f.aiding.UndergroundSvs().IsEmpty());
}

TEST(LxPeReqSmAiding, underground_search_ends_as_warm_start_after_its_duration) {
    FarFixture f;
    f.Epoch(kT0 + 2001);
    // The search lasts until 500 ms before its nominal 4 s: it still runs at 3499 ms and is over
    // at 3500 ms. Running out proves nothing against the position, so that is kept.
    f.Epoch(kT0 + 2001 + kDuration * 1000 - 501);
    EXPECT_TRUE(f.aiding.UndergroundOn());
    f.Epoch(kT0 + 2001 + kDuration * 1000 - 500);
    EXPECT_FALSE(f.aiding.UndergroundOn());
    EXPECT_EQ(f.links.refPosClears, 0);
}

TEST(LxPeReqSmAiding, far_start_run_clears_the_position_after_clear_after) {
    struct Case {
        uint32_t sinceRunS;
        bool cleared;
        bool underground;
    };
    const Case cases[] = {{kClearAfter, true, false}, {kClearAfter - 1, false, true}};
    for (const Case& c : cases) {
        FarFixture f;
        // A short search so that it is over long before the run.
        f.settings.SetFarStart(1, kTrust, kClearAfter, kClearAfter - 10, 2);
        const uint32_t start = kT0 + 2001;
        f.Epoch(start);
        f.Epoch(start + 2000);
        ASSERT_FALSE(f.aiding.UndergroundOn());
        f.Epoch(start + c.sinceRunS * 1000);
        EXPECT_EQ(f.links.refPosClears, c.cleared ? 1 : 0) << c.sinceRunS;
        EXPECT_EQ(f.aiding.UndergroundOn(), c.underground) << c.sinceRunS;
    }
}

TEST(LxPeReqSmAiding, too_many_measured_svs_end_the_search) {
    struct Case {
        LxSet96 measured;
        bool timeStatus;
        bool stays;
    };
    // Up to three measured SVs are tolerated, or four when timeStatus1 is set. The last set has 6
    // in place of 5, because 5 is below the horizon here and its reception would end the search
    // for another reason.
    const Case cases[] = {
        {SetOf({1, 2, 3}), false, true},
        {SetOf({1, 2, 3, 4}), false, false},
        {SetOf({1, 2, 3, 4}), true, true},
        {SetOf({1, 2, 3, 4, 6}), true, false},
    };
    for (const Case& c : cases) {
        FarFixture f;
        f.links.timeStatus1 = c.timeStatus;
        f.Epoch(kT0 + 2001, SetOf({1}));
        ASSERT_TRUE(f.aiding.UndergroundOn());
        // This is 2000 ms into the search, well before its duration ends it, so the SV count
        // decides.
        f.Epoch(kT0 + 4001, c.measured);
        EXPECT_EQ(f.aiding.UndergroundOn(), c.stays) << c.measured.Count();
    }
}

TEST(LxPeReqSmAiding, an_underground_sv_id_outside_the_engine_ids_asserts) {
    FarFixture f;
    f.links.belowHorizon = {71, 5};
    f.Epoch(kT0 + 2001);
    EXPECT_EQ(f.host.panics.size(), 1u);
    // The bad id is skipped and the rest of the list still goes out.
    EXPECT_EQ(f.me.LastSigAidSvs(), (Ids{5}));
}

}  // namespace
