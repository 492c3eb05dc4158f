/*
 * Checks how a satellite aiding set is stored, looked up by satellite and moved to another time. A
 * test hands a whole set to SetSatAidSet and then asks for one satellite, for the sets of aided
 * satellites or for the system time. What comes back is propagated from the set's refLms to the
 * time asked for, so the expected numbers depend on the gap between the two. A live
 * RecordingEngine stands beside the manager in each test and collects its log.
 */
#include "engine/measurement/LxMeSatAidMgr.h"

#include <gtest/gtest.h>

#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

LxMeSatAid Entry(uint8_t svId, std::initializer_list<uint32_t> flags, uint32_t source = 0) {
    LxMeSatAid a;
    a.svId = svId;
    for (uint32_t f : flags) {
        a.statusFlags.Add(f);
    }
    a.source = source;
    return a;
}

TEST(LxMeSatAidMgr, propagates_time_offset_with_and_without_doppler_rate) {
    const struct Case {
        bool rate;
        double ratePerS;
        double doppler;
        double offsetGrowth;
    } cases[] = {
        // 2 s of 1e-9/s: 2 x 1.002e-6 + 0.5 x 1e-9 x 4.
        {true, 1e-9, 1.002e-6, 2.006e-6},
        {true, 1e-12, 1.000002e-6, 2.000006e-6},
        {false, 1e-9, 1e-6, 2e-6},
    };
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxMeSatAidMgr mgr;
        LxMeSatAidSet set;
        // The set is valid at 10000 ms and the query is for 12000 ms, so values are carried
        // forward by 2 s.
        set.refLms = 10000;
        set.entries[3] = Entry(7, {1, 4});
        // Without flag 5 the rate is still filled in but must not be used: the third case has a
        // rate of 1e-9 and its Doppler stays at 1e-6.
        if (c.rate) {
            set.entries[3].statusFlags.Add(5);
        }
        set.entries[3].doppler = 1e-6;
        set.entries[3].dopplerRate = c.ratePerS;
        set.entries[3].dopplerUnc = 1e-8;
        set.entries[3].rxTimeOffsetS = 0.07;
        set.entries[3].rxTimeOffsetUncS = 1e-5;
        set.entries[3].ageMs = 500;
        mgr.SetSatAidSet(set);

        const LxMeSatAid* a = mgr.GetSatAid(7, 12000.0);
        ASSERT_NE(a, nullptr);
        EXPECT_NEAR(a->doppler, c.doppler, 1e-18) << c.ratePerS;
        EXPECT_NEAR(a->rxTimeOffsetS - 0.07, c.offsetGrowth, 1e-15) << c.ratePerS;
        // The uncertainty grows by dopplerUnc times the gap: 1e-8 x 2 s = 2e-8. The age grows by
        // the same gap, from 500 to 2500 ms.
        EXPECT_NEAR(a->rxTimeOffsetUncS, 1e-5 + 2e-8, 1e-15);
        EXPECT_EQ(a->ageMs, 2500u);
        // The stored entry stays as it was set.
        EXPECT_EQ(mgr.FindAid(7)->doppler, 1e-6);
        // Going back in time grows the uncertainty as well.
        a = mgr.GetSatAid(7, 8000.0);
        EXPECT_NEAR(a->rxTimeOffsetUncS, 1e-5 + 2e-8, 1e-15);
    }
}

TEST(LxMeSatAidMgr, unknown_sv_has_no_aiding) {
    RecordingEngine engine;
    LxMeSatAidMgr mgr;
    LxMeSatAidSet set;
    set.entries[0] = Entry(5, {1, 4});
    mgr.SetSatAidSet(set);
    EXPECT_EQ(mgr.GetSatAid(6, 0.0), nullptr);
    EXPECT_EQ(mgr.FindAid(0), nullptr);
    EXPECT_TRUE(engine.host.Logged("SvId06 dTargetTimeLms 0.000 UNAVAILABLE\n"));
}

TEST(LxMeSatAidMgr, aided_set_needs_time_offset_and_doppler) {
    RecordingEngine engine;
    LxMeSatAidMgr mgr;
    LxMeSatAidSet set;
    set.entries[0] = Entry(1, {1, 4}, 0);
    // Satellites 2 and 3 have just one of the two flags, so neither counts as aided. IsNotMember
    // returns 0 for a member.
    set.entries[1] = Entry(2, {1}, 0);
    set.entries[2] = Entry(3, {4}, 0);
    set.entries[3] = Entry(60, {1, 4, 5}, 2);
    mgr.SetSatAidSet(set);
    EXPECT_EQ(mgr.GetAidedSet().IsNotMember(1), 0);
    EXPECT_EQ(mgr.GetAidedSet().IsNotMember(2), 1);
    EXPECT_EQ(mgr.GetAidedSet().IsNotMember(3), 1);
    EXPECT_EQ(mgr.GetAidedSet().IsNotMember(60), 0);

    LxSet96 bySource;
    // The source argument is a bit mask: 1u << 2 selects satellite 60 with source 2 and leaves out
    // satellite 1 with source 0.
    mgr.GetAidedSvsOfSources(&bySource, 1u << 2);
    EXPECT_EQ(bySource.IsNotMember(60), 0);
    EXPECT_EQ(bySource.IsNotMember(1), 1);

    // A new set replaces the old aided set whole.
    mgr.SetSatAidSet(LxMeSatAidSet());
    EXPECT_TRUE(mgr.GetAidedSet().IsEmpty());
}

TEST(LxMeSatAidMgr, system_time_wraps_into_its_period) {
    const struct Case {
        double weekS, dayS, timeMs;
        bool glonass;
        double expected;
    } cases[] = {
        {604799.5, 0.0, 2000.0, false, 0.5},  // wraps past the week
        {100.0, 0.0, 0.0, false, 99.0},       // before the set time
        {0.0, 86399.0, 3000.0, true, 1.0},    // wraps past the day
        {0.0, 0.5, 0.0, true, 86399.5},       // negative gains a day
    };
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxMeSatAidMgr mgr;
        LxMeSatAidSet set;
        set.refLms = 1000;
        set.weekTimeS = c.weekS;
        set.weekTimeUncS = 1e-3;
        set.dayTimeS = c.dayS;
        set.dayTimeUncS = 2e-3;
        mgr.SetSatAidSet(set);
        double unc = 0.0;
        EXPECT_NEAR(mgr.GetAidSysTm(c.timeMs, &unc, c.glonass), c.expected, 1e-9) << c.timeMs;
        EXPECT_EQ(unc, c.glonass ? 2e-3 : 1e-3);
    }
}

}  // namespace
