#include <gtest/gtest.h>

#include <cmath>

#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/tests/TestEngine.h"
#include "engine/assistance/tests/TimeDoubles.h"
#include "engine/frame/LxGpsWeek.h"

namespace {

// Where a receiver without any time of its own puts a 10-bit week: the first
// such week at or after its build.
uint16_t AfterBuild(uint32_t week10) {
    const uint32_t pivot = lxtime_PivotWeek();
    uint32_t week = pivot - pivot % 1024 + week10;
    if (week < pivot) {
        week += 1024;
    }
    return static_cast<uint16_t>(week);
}

class TimeSettingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tm.SetMsmtMgr(&msmt);
        tm.SetMeasEng(&me);
        tm.SetGlnsTimeMgr(&glns);
    }

    // A valid subframe 1 of GPS SV 5 with a 10-bit week, ending at towS.
    static LxMeSubFrame Subframe1(uint32_t towS, uint32_t week10) {
        LxMeSubFrame sf;
        sf.svId = 5;
        sf.subframeId = 1;
        sf.towS = towS;
        sf.words[2] = week10 << 20;
        return sf;
    }

    RecordingEngine engine;
    FakeMsmtMgr msmt;
    FakeMeasEng me;
    FakeGlnsTimeMgr glns;
    LxPeTimeManager tm;
};

TEST_F(TimeSettingTest, assistance_time_sets_an_unknown_time_and_widens_a_ten_bit_week) {
    tm.SetCurrentAsicLms(5000);
    tm.SetAsstTimeApi(100000, 676, 20);
    EXPECT_TRUE(tm.IsTimeKnown());
    EXPECT_EQ(tm.Record().refWeek, AfterBuild(676));
    EXPECT_EQ(tm.Record().refLms, 5000u);
    EXPECT_EQ(tm.Record().uncUs, 1000000u);
    EXPECT_TRUE(tm.HasTimeSource(LxPeTimeManager::kSourceAssist));
    ASSERT_EQ(me.saves.size(), 1u);

    LxPeTimeManager other;
    other.SetAsstTime(0, 0, 1700, 5000, 2);
    EXPECT_EQ(other.Record().refWeek, 1700);
}

TEST_F(TimeSettingTest, a_known_time_is_only_checked_by_a_new_source) {
    struct Case {
        uint32_t source;
        uint16_t week;
        uint32_t ms;
        bool needReset;
    };
    const Case cases[] = {
        {3, 1701, 1000, false},                // 2000 ms off across the week: ignored
        {3, 1700, 604799000 - 200000, true},   // 200 s off: the initial time was wrong
        {2, 1700, 604799000 - 200000, false},  // same source again: not even compared
        {3, 1705, 0, true},
    };
    for (const Case& c : cases) {
        LxPeTimeManager m;
        m.SetCurrentAsicLms(1000);
        ASSERT_EQ(m.SetAsstTime(1000, 604799000, 1700, 1000000, 2), 1);
        EXPECT_EQ(m.SetAsstTime(1000, c.ms, c.week, 1000000, c.source), 0);
        EXPECT_EQ(m.NeedReset(), c.needReset) << c.week << " " << c.ms;
        EXPECT_EQ(m.Record().refMsOfWeek, 604799000u);
    }
    EXPECT_TRUE(engine.host.Logged("intial time error of 200000ms"));
}

TEST_F(TimeSettingTest, precise_time_transfer_rounds_the_lms_to_half_milliseconds) {
    LxPeGpsTimeMs t;
    t.week = 1700;
    t.msOfWeek = 5000;
    t.usOfMs = 200;
    t.uncUs = 10;
    tm.SetCurrentAsicLms(1001);
    tm.PreciseTimeTransfer(1000.6, t, 1);
    EXPECT_TRUE(tm.PreciseTimeReceived());
    EXPECT_EQ(tm.Record().refLms, 1001u);
    EXPECT_EQ(tm.Record().refMsOfWeek, 5001u);
    EXPECT_EQ(tm.Record().uncUs, 500u);
    double dt = 0.0;
    double unc = 0.0;
    EXPECT_EQ(tm.GetTimeTagError(&dt, &unc), 2u);
    // The time manager says 5001 ms at LMS 1001 where the pulse says 5000.6.
    EXPECT_NEAR(dt, 0.4, 1e-9);
    EXPECT_DOUBLE_EQ(unc, 10.0);
    LxPeGpsTimeMs c;
    tm.LmsToCorrectedGps(1001.0, &c);
    EXPECT_NEAR(c.msOfWeek * 1000.0 + c.usOfMs, 5000600.0, 1.0);
    EXPECT_EQ(tm.GetFirstFixSnapshot().taken, 1);
}

TEST_F(TimeSettingTest, time_tag_error_needs_a_better_uncertainty_unless_forced) {
    tm.SetAsstTime(1000, 5000, 1700, 1000000, 2);
    tm.SetTimeTagError(1.0, 300.0, 2, 1000);
    tm.SetTimeTagError(2.0, 300.0, 2, 1000);
    double dt = 0.0;
    tm.GetTimeTagError(&dt, nullptr);
    EXPECT_DOUBLE_EQ(dt, 1.0);
    tm.SetTimeTagError(3.0, 300.0, 4, 1000);
    tm.GetTimeTagError(&dt, nullptr);
    EXPECT_DOUBLE_EQ(dt, 3.0);
    tm.SetTimeTagError(4.0, 299.0, 3, 1000);
    EXPECT_EQ(tm.GetTimeTagError(&dt, nullptr), 3u);
    EXPECT_DOUBLE_EQ(dt, 4.0);
}

TEST_F(TimeSettingTest, subframe_pair_sets_time_only_when_consistent_in_magnitude) {
    struct Case {
        int32_t lmsStep;  // LMS step between the two subframes
        bool accepted;
    };
    // The subframes are 30 s apart in time of week.
    const Case cases[] = {
        {30000, true},  {30010, true},   // 10 ms: within the summed 24 ms
        {29990, true},  {30030, false},  // mismatch of -30 ms
        {60000, false},                  // large negative mismatch: not one consistent time
        {29000, false},
    };
    for (const Case& c : cases) {
        FakeMsmtMgr m;
        LxPeTimeManager t;
        t.SetMsmtMgr(&m);
        m.msmtLms = 10000;
        m.Put(5, 99.923);
        t.OnSubframe(Subframe1(100, 671));
        EXPECT_FALSE(t.IsTimeKnown());
        m.msmtLms = 10000 + c.lmsStep;
        m.Put(5, 129.923);
        t.OnSubframe(Subframe1(130, 671));
        EXPECT_EQ(t.IsTimeKnown(), c.accepted) << c.lmsStep;
        if (c.accepted) {
            EXPECT_EQ(t.Record().refWeek, AfterBuild(671));
            EXPECT_EQ(t.Record().refMsOfWeek, 130000u);
            EXPECT_EQ(t.GetSourceKind(), LxPeTimeManager::kKindGps);
            EXPECT_TRUE(t.HasTimeSource(LxPeTimeManager::kSourceSatellite));
        }
    }
}

TEST_F(TimeSettingTest, subframes_that_cannot_give_time_are_ignored) {
    msmt.msmtLms = 10000;
    msmt.Put(5, 99.923);
    LxMeSubFrame unhealthy = Subframe1(100, 671);
    unhealthy.words[2] |= 1u << 13;
    LxMeSubFrame flagged = Subframe1(100, 671);
    flagged.words[4] |= 0x80000000u;
    LxMeSubFrame notOne = Subframe1(100, 671);
    notOne.subframeId = 2;
    for (const LxMeSubFrame& sf : {unhealthy, flagged, notOne}) {
        uint16_t week = 0;
        uint32_t ms = 0;
        EXPECT_FALSE(tm.CheckForValidSubframe1(sf, &week, &ms));
    }
    uint16_t week = 0;
    uint32_t ms = 0;
    EXPECT_TRUE(tm.CheckForValidSubframe1(Subframe1(100, 671), &week, &ms));
    EXPECT_EQ(week, AfterBuild(671));
    EXPECT_EQ(ms, 100000u);
    // A subframe of an SV without a time-of-week measurement is not used.
    msmt.meas[0].statusFlags.SetWord(0, 0);
    tm.OnSubframe(Subframe1(100, 671));
    msmt.msmtLms = 40000;
    tm.OnSubframe(Subframe1(130, 671));
    EXPECT_FALSE(tm.IsTimeKnown());
}

// RRLP and the location-service messages give 10-bit weeks too; a time the
// receiver holds places them and the satellites' subframe-1 week.
TEST_F(TimeSettingTest, ten_bit_weeks_are_placed_nearest_to_the_time_held) {
    const struct {
        uint16_t heldWeek;
        uint32_t heldMsOfWeek;
        uint16_t week10;
        uint16_t expected;
    } cases[] = {
        {2340, 100000, 292, 2340},     // 2024, not 2005
        {2451, 100000, 292, 2340},     // a host time two years on
        {3364, 100000, 292, 3364},     // past the second rollover
        {2047, 604790000, 0, 2048},    // across the rollover of 2019
        {2048, 1000, 1023, 2047},      // and back
        {2559, 604790000, 512, 2560},  // a week boundary in mid-rollover
    };
    for (const auto& c : cases) {
        LxPeTimeManager t;
        t.SetCurrentAsicLms(1000);
        t.SetAsstTime(1000, c.heldMsOfWeek, c.heldWeek, 1000000, LxPeTimeManager::kSourceAssist);
        ASSERT_EQ(t.ReferenceWeek(), c.heldWeek);
        uint16_t week = 0;
        uint32_t ms = 0;
        EXPECT_TRUE(t.CheckForValidSubframe1(Subframe1(100, c.week10), &week, &ms));
        EXPECT_EQ(week, c.expected) << c.heldWeek << " " << c.week10;
    }
    // A 10-bit assistance week against a held time: the same week within the
    // error the check allows, so it is not taken for a wrong initial time.
    LxPeTimeManager t;
    t.SetCurrentAsicLms(1000);
    t.SetAsstTime(1000, 100000, 2340, 1000000, LxPeTimeManager::kSourceAssist);
    EXPECT_EQ(t.SetAsstTime(1000, 100500, 292, 1000000, 3), 0);
    EXPECT_FALSE(t.NeedReset());
    EXPECT_EQ(t.ReferenceWeek(), 2340u);
    LxPeTimeManager unknown;
    EXPECT_EQ(unknown.ReferenceWeek(), kLxNoReferenceWeek);
}

TEST_F(TimeSettingTest, check_against_source_flags_a_gross_error_of_a_precise_source) {
    tm.SetCurrentAsicLms(1000);
    tm.SetAsstTime(1000, 5000000, 1700, 2000000, 2);
    EXPECT_EQ(tm.CheckTimeAgainstSource(1000.0, 1700, 5001000.0, 10000, "Satellite"), 1);
    EXPECT_FALSE(tm.NeedReset());
    EXPECT_EQ(tm.CheckTimeAgainstSource(1000.0, 1700, 5000000.0 + 150000.0, 2000000, "X"), 0);
    EXPECT_FALSE(tm.NeedReset());
    EXPECT_EQ(tm.CheckTimeAgainstSource(1000.0, 1700, 5000000.0 + 150000.0, 50000, "X"), 0);
    EXPECT_TRUE(tm.NeedReset());
    EXPECT_TRUE(engine.host.Logged("Reset required!"));
}

TEST_F(TimeSettingTest, glonass_strings_set_glonass_and_then_gps_time) {
    // 2012-07-01 03:00:05 Moscow, N4 5, Nt 183: 00:00:05 UTC, GPS +16 s.
    glns.releaseAfter = 2;
    glns.timeLms = 70000;
    glns.timeN4 = 5;
    glns.timeNt = 183;
    glns.timeMsOfDay = 10805000;
    tm.SetCurrentAsicLms(70000);
    LxPeGlnsString s;
    s.words[0] = 6u << 27;  // string 6 is not for time
    tm.OnGlnsString(s);
    EXPECT_EQ(glns.strings, 0);
    s.words[0] = 1u << 27;
    tm.OnGlnsString(s);
    EXPECT_FALSE(tm.IsTimeKnown());
    tm.OnGlnsString(s);
    ASSERT_TRUE(tm.IsTimeKnown());
    EXPECT_EQ(tm.GetSourceKind(), LxPeTimeManager::kKindGlns);
    EXPECT_TRUE(tm.IsUtcOffsetValid());
    ASSERT_TRUE(tm.IsGpsValid());
    LxPeGpsTimeMs t;
    tm.LmsToGps(71000, &t);
    EXPECT_EQ(t.week, 1695);
    EXPECT_EQ(t.msOfWeek, 22000u);
    // Time from a satellite is taken once.
    tm.OnGlnsString(s);
    EXPECT_EQ(glns.strings, 2);
}

TEST_F(TimeSettingTest, gps_time_derives_glonass_time_once_the_offset_is_known) {
    // 2013-03-01 12:00:00 UTC = 15:00 Moscow, day 425 of the period from 2012.
    tm.InitializeWithGpsTime(1000, 1729, 475216000, 5000);
    ASSERT_TRUE(tm.IsUtcOffsetValid());
    ASSERT_TRUE(tm.IsGlnsValid());
    EXPECT_EQ(tm.Record().N4, 5);
    EXPECT_EQ(tm.Record().Nt, 366 + 31 + 28 + 1);
    EXPECT_EQ(tm.Record().glnsMsOfDay, 15u * 3600000u);
    // A second initialisation is ignored.
    tm.InitializeWithGpsTime(1000, 1800, 0, 5000);
    EXPECT_EQ(tm.Record().refWeek, 1729);
}

TEST_F(TimeSettingTest, rebase_folds_the_refinement_into_the_reference) {
    tm.SetCurrentAsicLms(1000);
    tm.SetAsstTime(1000, 5000, 1700, 1000000, 2);
    tm.SetTimeTagError(0.5, 100.0, 2, 1000);
    tm.SetCurrentAsicLms(3000);
    tm.RebaseToCurrentLms();
    EXPECT_EQ(tm.Record().refLms, 3000u);
    EXPECT_EQ(tm.Record().refMsOfWeek, 6999u);
    // 100 us measured, grown by 5 ns/s over the 2 s since the measurement.
    EXPECT_EQ(tm.Record().uncUs, 101u);
}

// A fold makes the corrected time the reference; the time itself must not
// move, neither at the fold nor later, and folding again finds nothing left
// to fold. GPS cases and one with GLONASS time only (a four-year period past
// the built-in leap schedule, so no GPS time is derived from it).
TEST_F(TimeSettingTest, a_fold_keeps_the_corrected_time_and_a_second_fold_moves_nothing) {
    struct Case {
        const char* name;
        bool glonass;
        double dtMs;
        double uncUs;
        uint32_t source;
        // The LMS the error was measured at; the fold comes at 3000.
        uint32_t errorLms = 1000;
    } cases[] = {{"precise time, under a millisecond", false, 0.5, 100.0, 2},
                 {"navigation filter, whole milliseconds", false, 5.0, 3000.0, 4},
                 {"navigation filter, negative", false, -3.25, 7000.0, 4},
                 // Folded in the epoch it was measured: nothing has drifted
                 // since, and the error's uncertainty is a whole microsecond.
                 {"navigation filter, folded at its own epoch", false, 5.4, 10.0, 4, 3000},
                 {"glonass time only", true, 6.75, 2000.0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LxPeTimeManager t;
        t.SetCurrentAsicLms(1000);
        if (c.glonass) {
            t.InitializeWithGlnsTime(1000, 9, 200, 43200000, 1000000, 0.0);
            ASSERT_TRUE(t.IsGlnsValid());
            ASSERT_FALSE(t.IsGpsValid());
        } else {
            t.SetAsstTime(1000, 5000, 1700, 1000000, 2);
        }
        t.SetTimeTagError(c.dtMs, c.uncUs, c.source, c.errorLms);
        // Corrected time in ms since the week (or day) count's origin.
        auto corrected = [&](uint32_t lms) {
            if (c.glonass) {
                LxPeGlnsTimeMs g;
                t.LmsToCorrectedGlns(lms, &g);
                return g.Nt * 86400000.0 + g.msOfDay + g.usOfMs * 0.001 + g.nsOfUs * 1e-6;
            }
            LxPeGpsTimeMs g;
            t.LmsToCorrectedGps(lms, &g);
            return g.week * 604800000.0 + g.msOfWeek + g.usOfMs * 0.001 + g.nsOfUs * 1e-6;
        };
        // Uncorrected time, the reference the filter holds its offset against.
        auto uncorrected = [&](uint32_t lms) {
            if (c.glonass) {
                LxPeGlnsTimeMs g;
                t.LmsToGlns(lms, &g);
                return g.Nt * 86400000.0 + g.msOfDay + g.usOfMs * 0.001;
            }
            LxPeGpsTimeMs g;
            t.LmsToGps(lms, &g);
            return g.week * 604800000.0 + g.msOfWeek + g.usOfMs * 0.001;
        };
        const double atFold = corrected(3000);
        const double later = corrected(9000);
        const double referenceBefore = uncorrected(3000);
        t.SetCurrentAsicLms(3000);
        t.RebaseToCurrentLms();
        EXPECT_EQ(t.Record().refLms, 3000u);
        EXPECT_NEAR(corrected(3000), atFold, 1e-3);
        EXPECT_NEAR(corrected(9000), later, 1e-3);
        // The move is told to whoever holds an offset against the reference.
        EXPECT_NEAR(t.RebaseMovesMs(), uncorrected(3000) - referenceBefore, 1e-9);
        EXPECT_NEAR(std::fabs(t.RebaseMovesMs()), std::trunc(std::fabs(c.dtMs) + 0.5), 1.0);
        const double moved = t.RebaseMovesMs();
        const LxPeTimeRecord once = t.Record();
        t.RebaseToCurrentLms();
        EXPECT_EQ(t.RebaseMovesMs(), moved) << "nothing left to move";
        EXPECT_EQ(t.Record().refMsOfWeek, once.refMsOfWeek);
        EXPECT_EQ(t.Record().glnsMsOfDay, once.glnsMsOfDay);
        EXPECT_NEAR(corrected(9000), later, 1e-3);
    }
}

TEST_F(TimeSettingTest, measurement_engine_start_takes_the_unit_id_and_the_rtc) {
    const uint32_t rtc[2] = {0xFFFFFF00u, 0x00AB0001u};
    tm.OnMeStart(4000, rtc, 1, 512.0);
    EXPECT_EQ(tm.GetUnitId(), 0xABu);
    EXPECT_EQ(tm.GetCurrentLms(), 4000u);
    EXPECT_TRUE(engine.host.Logged("SetMeStartupTimeInfo(4000, 256, 11206658)"));
}

}  // namespace

// The start-up report reads when navigation data first came: the first GPS
// subframe and GLONASS string of any kind, and the first subframe 3 and
// string 4, which complete a broadcast orbit; later data moves none of them.
TEST_F(TimeSettingTest, first_navigation_data_is_stamped_once_until_reset) {
    LxMeSubFrame sf = Subframe1(100, 671);
    sf.svId = 193;  // a QZSS subframe is not the first GPS one
    tm.SetCurrentAsicLms(1000);
    tm.OnSubframe(sf);
    EXPECT_EQ(tm.GetFirstNavData().gpsSubframeLms, 0u);
    sf.svId = 5;
    sf.subframeId = 2;
    tm.SetCurrentAsicLms(2000);
    tm.OnSubframe(sf);
    sf.subframeId = 3;
    tm.SetCurrentAsicLms(8000);
    tm.OnSubframe(sf);
    tm.SetCurrentAsicLms(9000);
    tm.OnSubframe(sf);
    LxPeGlnsString s;
    s.words[0] = 6u << 27;
    tm.SetCurrentAsicLms(3000);
    tm.OnGlnsString(s);
    s.words[0] = 4u << 27;
    tm.SetCurrentAsicLms(5000);
    tm.OnGlnsString(s);
    tm.SetCurrentAsicLms(7000);
    tm.OnGlnsString(s);

    const LxPeTimeManager::FirstNavData& nav = tm.GetFirstNavData();
    EXPECT_EQ(nav.gpsSubframeLms, 2000u);
    EXPECT_EQ(nav.gpsSubframeId, 2u);
    EXPECT_EQ(nav.gpsNavLms, 8000u);
    EXPECT_EQ(nav.glnsStringLms, 3000u);
    EXPECT_EQ(nav.glnsStringNumber, 6u);
    EXPECT_EQ(nav.glnsNavLms, 5000u);
    tm.Reset();
    EXPECT_EQ(tm.GetFirstNavData().gpsSubframeLms, 0u);
    EXPECT_EQ(tm.GetFirstNavData().glnsNavLms, 0u);
}
