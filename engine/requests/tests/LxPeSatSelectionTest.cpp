/*
 * Checks which satellites are chosen for aiding, what is then sent, and how an SBAS satellite
 * moves between verification, tracking, probation and being disabled. A test sets the inputs in
 * the fixture's links and settings, calls the aiding object and looks at the selected set, the
 * excluded set, the aiding that was sent or the log lines. The aiding object keeps its SBAS slots
 * and its latched orbit knowledge between calls, so repeated calls on one fixture form a sequence
 * whose order matters. Cases that must not influence each other build a new fixture.
 */
#include <gtest/gtest.h>

#include "engine/requests/tests/AidingDoubles.h"

namespace {

using Ids = std::vector<uint16_t>;

// Any number from 33 to 51 would do; 32 and 52 are already outside the SBAS range.
constexpr uint16_t kSbasSv = 40;

// The mask is inclusive: 0 degrees stays, -1 goes.
TEST(LxPeReqSmAiding, elevation_mask_is_zero_degrees_without_lpels) {
    AidingFixture f;
    f.links.AddAid(4, -1);
    f.links.AddAid(5, 0);
    f.links.AddAid(6, 45);
    LxSet96 selected;
    f.aiding.SatSelection(&selected);
    EXPECT_EQ(Members(selected), (Ids{5, 6}));
}

TEST(LxPeReqSmAiding, health_doubt_keeps_only_gps_and_qzss_not_recently_marked) {
    AidingFixture f;
    EnableConstellations(f.settings, true, true, true, true);
    const uint16_t marked[] = {4, 5, 55, 67};
    for (uint16_t sv : marked) {
        // AddAid hands back the new entry, so the flag that puts its health in doubt can be set in
        // place on all four.
        f.links.AddAid(static_cast<uint8_t>(sv), 30).statusFlags.Add(8);
    }
    f.links.recentlyUnhealthy = SetOf({5});
    LxSet96 selected;
    f.aiding.SatSelection(&selected);
    EXPECT_EQ(Members(selected), (Ids{4, 67}));
    // SV 5 is excluded for its recent mark, SV 55 because it is a GLONASS satellite. SV 4 and the
    // QZSS satellite 67 pass although their flag is set too.
    EXPECT_EQ(Members(f.aiding.ExcludedSvs()), (Ids{5, 55}));
}

TEST(LxPeReqSmAiding, disabled_constellations_are_not_selected) {
    AidingFixture f;
    EnableConstellations(f.settings, true, false, false, false);
    f.links.AddAid(3, 30);
    f.links.AddAid(55, 30);
    f.links.AddAid(67, 30);
    LxSet96 selected;
    f.aiding.SatSelection(&selected);
    EXPECT_EQ(Members(selected), (Ids{3}));
}

TEST(LxPeReqSmAiding, selection_filters_the_satellite_aiding_sent) {
    AidingFixture f;
    EnableConstellations(f.settings, true, false, false, false);
    f.links.AddAid(3, 30);
    f.links.AddAid(55, 30);
    f.links.AddAid(9, -5);
    // No initial Dopplers were marked valid, so the call sends the range aiding instead. SV 55
    // drops out with its constellation and SV 9 for its elevation, which leaves SV 3.
    f.aiding.SetSatAidFromInitialDopplers(100000, LxSet96());
    EXPECT_EQ(f.links.regenerations, 1);
    EXPECT_EQ(f.me.LastSatAidSvs(), (Ids{3}));
}

TEST(LxPeReqSmAiding, without_range_aiding_initial_dopplers_are_sent) {
    AidingFixture f;
    f.links.initialValid = true;
    f.links.initialSvs = SetOf({7, 12});
    f.links.initialDopplers[7] = 1.5e-6;
    // The highest value that still lets the initial Dopplers be used; 100 is tried below.
    f.links.sleepUnc = 99;
    // Comes before the send, which takes its entries from what is generated here.
    f.aiding.GenerateInitialDopplerBasedAiding();
    f.aiding.SetSatAidFromInitialDopplers(100000, LxSet96());
    ASSERT_EQ(f.me.satAids.size(), 1u);
    EXPECT_EQ(f.me.LastSatAidSvs(), (Ids{7, 12}));
    const LxMeSatAid& first = f.me.satAids.back().entries[0];
    EXPECT_DOUBLE_EQ(first.doppler, 1.5e-6);
    EXPECT_DOUBLE_EQ(first.dopplerUnc, 1e-8);
    // IsNotMember returning 0 means that flag 4 is set.
    EXPECT_EQ(first.statusFlags.IsNotMember(4), 0);

    // A sleep-recovery uncertainty of 100 falls back to the range aiding.
    f.links.sleepUnc = 100;
    f.aiding.SetSatAidFromInitialDopplers(101000, LxSet96());
    // No range-aiding entry was added, so the fallback has nothing to send.
    EXPECT_TRUE(f.me.LastSatAidSvs().empty());
}

TEST(LxPeReqSmAiding, valid_but_empty_initial_dopplers_are_marked_invalid) {
    AidingFixture f;
    f.links.initialValid = true;
    // The valid flag is set but the satellite set is empty, and the call has to take the flag
    // back.
    f.aiding.GenerateInitialDopplerBasedAiding();
    EXPECT_FALSE(f.links.initialValid);
}

TEST(LxPeReqSmAiding, glonass_low_power_keeps_at_most_twelve_above_four_degrees) {
    struct Case {
        int low;   // SVs at 3 or 4 degrees
        int high;  // SVs at 20 degrees and more
        size_t kept;
    };
    // In the first case the two low ones go and 12 stay. In the second nothing is low, so the cap
    // drops the four lowest of 16. In the third only five are left, and the cap plays no part.
    const Case cases[] = {{2, 12, 12}, {0, 16, 12}, {3, 5, 5}};
    for (const Case& c : cases) {
        AidingFixture f;
        f.links.pmmWord = 1u << 3;
        f.links.rangeAidHolds = true;
        uint8_t sv = 1;
        for (int i = 0; i < c.low; ++i) {
            // Gives 3, 4, 3 degrees in turn, so 4 degrees itself is shown to be too low.
            f.links.AddAid(sv++, static_cast<int16_t>(3 + i % 2));
        }
        for (int i = 0; i < c.high; ++i) {
            f.links.AddAid(sv++, static_cast<int16_t>(20 + i));
        }
        LxSet96 selected;
        f.aiding.SatSelection(&selected);
        const Ids ids = Members(selected);
        ASSERT_EQ(ids.size(), c.kept) << c.low << " " << c.high;
        // The lowest ones went first.
        EXPECT_EQ(ids.back(), sv - 1);
        // SVs are numbered from 1 with the low ones first, so a first member above c.low means
        // that no low one was kept.
        EXPECT_GT(ids.front(), c.low);
    }
}

TEST(LxPeReqSmAiding, elevation_limit_never_removes_an_sv_at_ninety_degrees) {
    AidingFixture f;
    f.links.rangeAidHolds = true;
    f.links.refAgeS = 60;
    f.links.maxAided = 3;  // two may stay
    f.links.AddAid(1, 90);
    f.links.AddAid(2, 90);
    f.links.AddAid(3, 90);
    f.links.AddAid(4, 10);
    // The limit would leave two, but after SV 4 goes only satellites at 90 degrees remain, so
    // three stay.
    LxSet96 selected;
    f.aiding.SatSelection(&selected);
    EXPECT_EQ(Members(selected), (Ids{1, 2, 3}));
}

TEST(LxPeReqSmAiding, lpels_keeps_only_the_highest_sbas_sv) {
    AidingFixture f;
    f.settings.SetFeature(LxPeReqSmAiding::kFeatureLpEls, true);
    f.links.knownOrbits[0] = 30;
    f.links.knownOrbits[1] = 4;
    // Almanac index 1 belongs to SV 33, as SBAS numbers are the index plus 32.
    f.links.sbasAlmanacs = {1};
    f.links.AddAid(33, 20);
    f.links.AddAid(35, 40);
    f.links.AddAid(37, 30);
    f.links.AddAid(2, 15);
    LxSet96 selected;
    f.aiding.SatSelection(&selected);
    EXPECT_TRUE(f.aiding.LpEls());
    // SV 35 has the highest elevation of the three SBAS satellites. SV 2 is GPS and is not part of
    // that contest.
    EXPECT_EQ(Members(selected), (Ids{2, 35}));
    EXPECT_EQ(Members(f.aiding.ExcludedSvs()), (Ids{33, 37}));
}

TEST(LxPeReqSmAiding, lpels_masks_below_ten_degrees_once_orbits_are_known) {
    AidingFixture f;
    f.settings.SetFeature(LxPeReqSmAiding::kFeatureLpEls, true);
    f.links.AddAid(2, 9);
    f.links.AddAid(3, 10);
    LxSet96 selected;
    f.aiding.SatSelection(&selected);
    // Without known orbits the higher mask does not apply yet, so 9 degrees is accepted.
    EXPECT_EQ(Members(selected), (Ids{2, 3}));

    f.links.knownOrbits[0] = 30;
    f.links.knownOrbits[1] = 4;
    f.aiding.SatSelection(&selected);
    // The ten-degree mask is inclusive as well: SV 3 at exactly 10 stays.
    EXPECT_EQ(Members(selected), (Ids{3}));
    // Latched: losing the orbits later changes nothing.
    f.links.knownOrbits[0] = 0;
    EXPECT_TRUE(f.aiding.ConstellationAware());
}

TEST(LxPeReqSmAiding, sbas_verify_ends_in_track_from_half_the_messages) {
    struct Case {
        uint32_t verifyMs;
        uint32_t messages;
        uint32_t state;
        bool aided;
    };
    // 120 messages in 240 s is 50 %; in 240.481 s it is 49.9 %.
    const Case cases[] = {
        {240000, 120, LxPeReqSmAiding::kSbasTrack, true},
        {240481, 120, LxPeReqSmAiding::kSbasProbation, false},
    };
    for (const Case& c : cases) {
        AidingFixture f;
        f.links.measLms = 1000000;
        // Starts above zero so that the share must be counted from the start of verification;
        // taken as a total, 500 would pass at once.
        f.links.sbasMessages = 500;
        EXPECT_TRUE(f.aiding.SbasStateMachine(kSbasSv));
        EXPECT_EQ(f.aiding.GetSbasSlot(0).state, LxPeReqSmAiding::kSbasVerify);
        // One millisecond before the 240 s are over no message has arrived, yet the satellite is
        // still aided: the share is judged only at the end.
        f.links.measLms += 239999;
        EXPECT_TRUE(f.aiding.SbasStateMachine(kSbasSv));
        f.links.measLms = 1000000 + c.verifyMs;
        f.links.sbasMessages = 500 + c.messages;
        EXPECT_EQ(f.aiding.SbasStateMachine(kSbasSv), c.aided) << c.verifyMs;
        EXPECT_EQ(f.aiding.GetSbasSlot(0).state, c.state);
    }
}

TEST(LxPeReqSmAiding, sbas_probation_lasts_600_seconds) {
    AidingFixture f;
    f.links.measLms = 1000000;
    f.aiding.SbasStateMachine(kSbasSv);
    f.links.measLms += 240000;
    EXPECT_FALSE(f.aiding.SbasStateMachine(kSbasSv));  // no messages at all
    // Probation counts from the call that failed, at 1240000, and so ends at 1840000.
    const uint32_t end = f.links.measLms + 600000;
    f.links.measLms = end - 1;
    EXPECT_FALSE(f.aiding.SbasStateMachine(kSbasSv));
    EXPECT_EQ(f.aiding.GetSbasSlot(0).state, LxPeReqSmAiding::kSbasProbation);
    f.links.measLms = end;
    // The call that ends probation still refuses and only returns the slot to idle. Verification
    // begins with the next call, even at the same time.
    EXPECT_FALSE(f.aiding.SbasStateMachine(kSbasSv));
    EXPECT_EQ(f.aiding.GetSbasSlot(0).state, LxPeReqSmAiding::kSbasIdle);
    EXPECT_TRUE(f.aiding.SbasStateMachine(kSbasSv));
    EXPECT_EQ(f.aiding.GetSbasSlot(0).state, LxPeReqSmAiding::kSbasVerify);
}

TEST(LxPeReqSmAiding, sbas_sep_of_minus_seven_passes) {
    struct Case {
        float sep;
        bool aided;
    };
    // The limit itself passes; a hundredth below it does not.
    const Case cases[] = {{-7.0f, true}, {-7.01f, false}, {3.0f, true}};
    for (const Case& c : cases) {
        AidingFixture f;
        f.links.sep = c.sep;
        EXPECT_EQ(f.aiding.SbasStateMachine(kSbasSv), c.aided) << c.sep;
    }
}

TEST(LxPeReqSmAiding, sbas_geo_ephemeris_starts_track_with_more_than_120_seconds_left) {
    struct Case {
        uint32_t secondsLeft;
        uint32_t state;
    };
    // Exactly 120 s left is not enough to skip verification. The satellite is aided in both
    // states, so only the state tells them apart.
    const Case cases[] = {{120, LxPeReqSmAiding::kSbasVerify}, {121, LxPeReqSmAiding::kSbasTrack}};
    for (const Case& c : cases) {
        AidingFixture f;
        f.links.measLms = 1000000;
        f.links.geo[kSbasSv] = {c.secondsLeft, 2, 0};
        EXPECT_TRUE(f.aiding.SbasStateMachine(kSbasSv));
        EXPECT_EQ(f.aiding.GetSbasSlot(0).state, c.state) << c.secondsLeft;
    }
    AidingFixture f;
    f.links.measLms = 1000000;
    f.links.geo[kSbasSv] = {300, 2, 0};
    f.aiding.SbasStateMachine(kSbasSv);
    // Tracking ends 120 s before the ephemeris does: 1000000 + 300000 - 120000 = 1180000.
    EXPECT_EQ(f.aiding.GetSbasSlot(0).trackEndLms, 1000000u - 120000u + 300000u);
}

TEST(LxPeReqSmAiding, sbas_disabled_for_good_by_ura_or_message_zero) {
    AidingFixture f;
    f.links.geo[kSbasSv] = {300, 7, 1};
    EXPECT_FALSE(f.aiding.SbasStateMachine(kSbasSv));
    // Takes the cause away again, to show that the disabled state does not depend on it any
    // longer.
    f.links.geo.clear();
    EXPECT_FALSE(f.aiding.SbasStateMachine(kSbasSv));
    EXPECT_EQ(f.aiding.GetSbasSlot(0).state, LxPeReqSmAiding::kSbasDisabled);

    AidingFixture g;
    // Puts the slot into verification first, so message zero is shown to disable a satellite that
    // was being aided.
    g.aiding.SbasStateMachine(kSbasSv);
    g.links.msg0 = SetOf({kSbasSv});
    EXPECT_FALSE(g.aiding.SbasStateMachine(kSbasSv));
    EXPECT_EQ(g.aiding.GetSbasSlot(0).state, LxPeReqSmAiding::kSbasDisabled);
}

TEST(LxPeReqSmAiding, a_fourth_sbas_sv_is_never_aided) {
    AidingFixture f;
    EXPECT_TRUE(f.aiding.SbasStateMachine(33));
    EXPECT_TRUE(f.aiding.SbasStateMachine(34));
    EXPECT_TRUE(f.aiding.SbasStateMachine(35));
    EXPECT_FALSE(f.aiding.SbasStateMachine(36));
    // SV 36 found all three slots taken, while SV 34 still finds the slot it took before.
    EXPECT_TRUE(f.aiding.SbasStateMachine(34));
}

TEST(LxPeReqSmAiding, sbas_machine_asserts_outside_the_sbas_ids) {
    AidingFixture f;
    EXPECT_FALSE(f.aiding.SbasStateMachine(32));
    EXPECT_FALSE(f.aiding.SbasStateMachine(52));
    EXPECT_EQ(f.host.panics.size(), 1u);  // the first failure only is reported
    // A number of 0 marks a free slot: the refused calls must not take one.
    EXPECT_EQ(f.aiding.GetSbasSlot(0).svId, 0);
}

TEST(LxPeReqSmAiding, selection_log_lists_svs_by_descending_elevation) {
    AidingFixture f;
    EnableConstellations(f.settings, true, false, true, true);
    f.links.AddAid(66, 30);
    f.links.AddAid(53, 30);  // GLONASS slot 2
    f.links.AddAid(5, 45);
    f.links.AddAid(40, 10);  // SBAS off: neither selected nor listed as disabled
    LxSet96 selected;
    f.aiding.SatSelection(&selected);
    // SV 5 leads with 45 degrees, and the two at 30 follow by SV number, 53 before 66. GLONASS is
    // printed with 13 added, so SV 53 appears as R66, beside Q66 for SV 66.
    EXPECT_TRUE(f.host.HasLine("SatSelection:   selected: ( 3){ G05:45 R66:30 Q66:30}"));
    EXPECT_TRUE(f.host.HasLine("SatSelection:    removed: ( 0){}"));
}

TEST(LxPeReqSmAiding, selection_stops_at_36_svs_and_its_log_stays_in_bounds) {
    AidingFixture f;
    EnableConstellations(f.settings, true, false, true, true);
    // Elevation equals the SV number here, so the four GLONASS satellites at 60 degrees head the
    // log. Together they make exactly 36 candidates, and all are selected.
    for (uint8_t sv = 1; sv <= 32; ++sv) {
        f.links.AddAid(sv, static_cast<int16_t>(sv));
    }
    for (uint8_t sv = 52; sv <= 55; ++sv) {
        f.links.AddAid(sv, 60);
    }
    LxSet96 selected;
    f.aiding.SatSelection(&selected);
    EXPECT_EQ(selected.Count(), 36);
    EXPECT_TRUE(f.host.HasLine("SatSelection:   selected: (36){ R65:60 R66:60 R67:60 R68:60"));
}

}  // namespace
