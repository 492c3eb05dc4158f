/*
 * Checks which satellites the aiding step lists for the measurement engine, in what order and with
 * which flags, and when it sends bit aiding or a power state. A test fills the links double with
 * the inputs, such as almanacs, time and power mode, calls PeSigAid or GenerateAiding, and reads
 * what the engine double recorded. Some tests call PeSigAid twice on one fixture, because the step
 * remembers its last list and the last reset and reacquire requests.
 */
#include <gtest/gtest.h>

#include "engine/requests/tests/AidingDoubles.h"

namespace {

using Ids = std::vector<uint16_t>;

TEST(LxPeReqSmAiding, excluded_almanac_entries_leave_qzss_and_sbas_in_the_list) {
    AidingFixture f;
    f.links.almSvs = {3, 7, 9};
    f.links.sbasAlmanacs = {2};  // SBAS index 2 is SV 34
    // The excluded set covers the whole almanac list, so what remains comes from the five QZSS SVs
    // 66 to 70 and the SBAS SV, in that order. 14 is the flag value of an entry without any extra
    // request.
    f.aiding.Excluded() = SetOf({3, 7, 9});

    f.aiding.PeSigAid(100000, LxSet96());

    ASSERT_EQ(f.me.sigAids.size(), 1u);
    EXPECT_EQ(f.me.LastSigAidSvs(), (Ids{66, 67, 68, 69, 70, 34}));
    EXPECT_EQ(Members(f.links.aided), (Ids{34, 66, 67, 68, 69, 70}));
    for (uint16_t i = 0; i < f.me.sigAids.back().count; ++i) {
        EXPECT_EQ(f.me.sigAids.back().entries[i].flags, 14);
    }
}

TEST(LxPeReqSmAiding, an_empty_list_is_still_sent) {
    AidingFixture f;
    // With just the first constellation on, no QZSS or SBAS entries are added, and excluding SV 3
    // leaves nothing. The list still goes out with a count of 0.
    EnableConstellations(f.settings, true, false, false, false);
    f.links.almSvs = {3};
    f.aiding.Excluded() = SetOf({3});

    f.aiding.PeSigAid(100000, LxSet96());

    ASSERT_EQ(f.me.sigAids.size(), 1u);
    EXPECT_EQ(f.me.sigAids.back().count, 0);
    EXPECT_TRUE(f.links.aided.IsEmpty());
}

TEST(LxPeReqSmAiding, sbas_list_waits_for_a_minute_of_receiver_time_and_full_power) {
    struct Case {
        uint32_t lms;
        uint32_t pmmWord;
        bool sbasListed;
    };
    // The minute is complete at exactly 60000 ms, one more than the first case. The last case has
    // the time but a power word of 2, which keeps SBAS out. SBAS index 1 appears as SV 33.
    const Case cases[] = {{59999, 0, false}, {60000, 0, true}, {60000, 2, false}};
    for (const Case& c : cases) {
        AidingFixture f;
        f.links.lms = c.lms;
        f.links.pmmWord = c.pmmWord;
        f.links.sbasAlmanacs = {1};
        f.aiding.PeSigAid(c.lms, LxSet96());
        const Ids ids = f.me.LastSigAidSvs();
        EXPECT_EQ(std::find(ids.begin(), ids.end(), 33) != ids.end(), c.sbasListed) << c.lms;
    }
}

TEST(LxPeReqSmAiding, a_source_longer_than_the_room_is_looked_at_only_up_to_the_room) {
    AidingFixture f;
    for (uint16_t sv = 1; sv <= 60; ++sv) {
        f.links.almSvs.push_back(sv);
    }
    // Four places are left for the five QZSS entries; the excluded first one
    // still uses one of them.
    f.aiding.Excluded() = SetOf({66});

    f.aiding.PeSigAid(100000, LxSet96());

    const Ids ids = f.me.LastSigAidSvs();
    // The list has 64 places and the almanac takes 60. SVs 66 to 69 use the other four, but 66 is
    // excluded, which leaves 60 + 3 = 63 entries, and 70 is not reached.
    ASSERT_EQ(ids.size(), 63u);
    EXPECT_EQ(Ids(ids.end() - 3, ids.end()), (Ids{67, 68, 69}));
    EXPECT_TRUE(f.links.aided.IsNotMember(70) != 0);
}

TEST(LxPeReqSmAiding, kept_list_survives_until_the_excluded_set_changes) {
    AidingFixture f;
    f.links.almSvs = {1, 2, 3};
    f.aiding.PeSigAid(100000, LxSet96());
    f.links.rangeAidHolds = true;
    f.links.AddAid(1, 30);

    // The new almanac has no effect while range aiding holds the list: the second call sends the
    // SVs of the first one again.
    f.links.almSvs = {4, 5};
    f.aiding.PeSigAid(101000, LxSet96());
    EXPECT_EQ(f.me.LastSigAidSvs(), (Ids{1, 2, 3, 66, 67, 68, 69, 70}));

    // A change of the excluded set forces a rebuild from the current almanac, so 1, 2 and 3
    // disappear and of 4 and 5 just 5 is left.
    f.aiding.Excluded() = SetOf({4});
    f.aiding.PeSigAid(102000, LxSet96());
    EXPECT_EQ(f.me.LastSigAidSvs(), (Ids{5, 66, 67, 68, 69, 70}));
}

TEST(LxPeReqSmAiding, reset_and_reacquire_flags_follow_only_a_changed_request) {
    AidingFixture f;
    f.links.almSvs = {1, 2, 3};
    f.links.resetSet = SetOf({2});
    f.links.reacqSet = SetOf({3});

    f.aiding.PeSigAid(100000, LxSet96());
    // Entries keep the almanac's order, so SV 2 is entry 1 and SV 3 is entry 2. The reference
    // points into the recorded lists and is read before the next call adds to them.
    const LxMeSigAid& first = f.me.sigAids.back();
    EXPECT_EQ(first.entries[0].flags, 14);
    EXPECT_EQ(first.entries[1].flags, 14 | LxPeReqSmAiding::kFlagReset);
    EXPECT_EQ(first.entries[2].flags, 14 | LxPeReqSmAiding::kFlagReacq);

    // The same request again: the rebuilt list carries no flags.
    f.links.reacqSet = SetOf({3});
    f.aiding.PeSigAid(101000, LxSet96());
    for (uint16_t i = 0; i < f.me.sigAids.back().count; ++i) {
        EXPECT_EQ(f.me.sigAids.back().entries[i].flags, 14) << i;
    }
}

TEST(LxPeReqSmAiding, data_bits_flag_marks_the_svs_whose_bits_the_filter_needs) {
    AidingFixture f;
    f.links.almSvs = {1, 2};
    f.links.bitsNeeded = SetOf({2});
    f.aiding.PeSigAid(100000, LxSet96());
    EXPECT_EQ(f.me.sigAids.back().entries[1].flags, 14 | LxPeReqSmAiding::kFlagBits);

    // With fine time and no position request nothing needs data bits.
    AidingFixture g;
    g.links.almSvs = {1, 2};
    g.links.bitsNeeded = SetOf({2});
    g.links.fineTime = true;
    g.links.activeKinds = 0x4;
    g.aiding.PeSigAid(100000, LxSet96());
    EXPECT_EQ(g.me.sigAids.back().entries[1].flags, 14);
}

TEST(LxPeReqSmAiding, all_gps_feature_lists_the_32_gps_svs) {
    AidingFixture f;
    f.settings.SetFeature(LxPeReqSmAiding::kFeatureAllGps, true);
    f.links.almSvs = {52};
    f.links.pmmChanged = true;

    f.aiding.PeSigAid(100000, LxSet96());

    const LxMeSigAid& list = f.me.sigAids.back();
    // The feature replaces the list altogether: SV 52 of the almanac and the QZSS SVs are absent,
    // and entry i holds SV i + 1.
    ASSERT_EQ(list.count, 32);
    EXPECT_EQ(list.entries[31].svId, 32);
    EXPECT_EQ(list.entries[0].flags, 14 | LxPeReqSmAiding::kFlagAllGps);
    EXPECT_EQ(f.links.aided.Count(), 32);
    // The power state waits while the feature is on.
    EXPECT_TRUE(f.me.powerStates.empty());
    EXPECT_TRUE(f.links.pmmChanged);
}

TEST(LxPeReqSmAiding, a_changed_power_mode_sets_the_power_state) {
    AidingFixture f;
    f.links.pmmChanged = true;
    f.links.pmmWord = 0x2;
    f.aiding.PeSigAid(100000, LxSet96());
    ASSERT_EQ(f.me.powerStates.size(), 1u);
    // The power word 2 becomes state 1, which goes both to the measurement engine and to the
    // filter.
    EXPECT_EQ(f.me.powerStates[0], 1u);
    EXPECT_EQ(f.links.kfPowerState, 1u);
}

TEST(LxPeReqSmAiding, no_constellation_enabled_raises_the_assertion_and_goes_on) {
    AidingFixture f;
    EnableConstellations(f.settings, false, false, false, false);
    f.aiding.PeSigAid(100000, LxSet96());
    // The failed assertion reaches the host as one panic but does not end the call, so a list is
    // sent as well.
    EXPECT_EQ(f.host.panics.size(), 1u);
    EXPECT_EQ(f.me.sigAids.size(), 1u);
}

TEST(LxPeReqSmAiding, initial_dopplers_reorder_the_list_only_within_100_ppb) {
    struct Case {
        double diffPpb;
        Ids order;
    };
    // The difference is the initial Doppler of SV 5 minus its measured one, in units of 1e-9.
    // Within 100 either way, the initial SVs 5 and 7 move to the front; at 100.1 the almanac order
    // stays.
    const Case cases[] = {
        {99.9, {5, 7, 3, 66, 67, 68, 69, 70}},
        {-99.9, {5, 7, 3, 66, 67, 68, 69, 70}},
        {100.1, {3, 5, 7, 66, 67, 68, 69, 70}},
    };
    for (const Case& c : cases) {
        AidingFixture f;
        f.links.almSvs = {3, 5, 7};
        f.links.initialValid = true;
        f.links.initialSvs = SetOf({5, 7});
        f.links.initialDopplers[5] = 1e-6;
        f.links.initialDopplers[7] = 2e-6;
        LxMeSigMeas meas;
        meas.doppler = 1e-6 - c.diffPpb * 1e-9;
        f.links.meas[5] = meas;
        f.aiding.PeSigAid(100000, SetOf({5}));
        EXPECT_EQ(f.me.LastSigAidSvs(), c.order) << c.diffPpb;
    }
}

TEST(LxPeReqSmAiding, bit_aiding_aims_40_ms_before_the_nearest_subframe) {
    struct Case {
        uint32_t msOfWeek;
        uint32_t aimed;
    };
    // Subframes last 6000 ms. 8999 rounds down to 6000 and gives 6000 - 40 = 5960, while 9000 is
    // halfway, rounds up to 12000 and gives 11960. A week has 604800000 ms.
    const Case cases[] = {
        {1000, 604799960},       // rounds to 0 and wraps into the previous week
        {604799000, 604799960},  // rounds up to the end of the week
        {8999, 5960},
        {9000, 11960},
    };
    for (const Case& c : cases) {
        AidingFixture f;
        f.links.gpsTime = true;
        f.links.gpsMsOfWeek = c.msOfWeek;
        f.links.bitAidFill = 3;
        f.aiding.GenerateAiding(100000, LxSet96(), nullptr, true);
        ASSERT_EQ(f.links.bitAidTimes.size(), 1u);
        EXPECT_EQ(f.links.bitAidTimes[0], c.aimed) << c.msOfWeek;
        EXPECT_EQ(f.me.bitAids, (std::vector<int16_t>{1, 2, 3}));
    }
}

TEST(LxPeReqSmAiding, no_gps_time_sends_no_bit_aiding) {
    AidingFixture f;
    f.links.bitAidFill = 3;
    f.aiding.GenerateAiding(100000, LxSet96(), nullptr, true);
    // Bits are available here, but without GPS time there is no subframe to aim at, so they are
    // not even asked for.
    EXPECT_TRUE(f.links.bitAidTimes.empty());
    EXPECT_TRUE(f.me.bitAids.empty());
}

TEST(LxPeReqSmAiding, fine_time_single_shot_measurement_keeps_only_range_aided_svs) {
    AidingFixture f;
    f.links.almSvs = {1, 2, 3};
    f.aiding.PeSigAid(100000, LxSet96());
    f.links.rangeAidHolds = true;
    // SV 2 gets no range aid and drops out together with the QZSS SVs. The result starts with 3,
    // so its order follows the aids and not the almanac.
    f.links.AddAid(3, 30);
    f.links.AddAid(1, 20);
    f.links.fineTime = true;
    f.links.fixCount = 0;
    f.links.refPos = false;
    f.links.activeKinds = 0x4;

    f.aiding.PeSigAid(101000, LxSet96());
    EXPECT_EQ(f.me.LastSigAidSvs(), (Ids{3, 1}));
}

}  // namespace
