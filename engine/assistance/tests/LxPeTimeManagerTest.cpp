/*
 * Checks how a time manager converts between LMS, GPS, GLONASS and UTC time. A conversion case
 * typically sets a reference, meaning a known time at a known LMS, then asks for the time at
 * another LMS and compares it with worked numbers or with the standard library's calendar. Later
 * tests cover the stored time record in its different versions, the update bracket and the
 * hand-over to a fake measurement engine. The fixture's recording engine collects log text and
 * raised assertions, which some tests read back.
 */
#include "engine/assistance/LxPeTimeManager.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/assistance/LxPeDateTime.h"
#include "engine/assistance/tests/TestEngine.h"
#include "engine/assistance/tests/TimeDoubles.h"

namespace {

using namespace std::chrono;

constexpr uint32_t kNoTime = LxPeTimeManager::kNoTime;

// GPS week and ms of a UTC instant, with GPS - UTC in seconds.
void GpsOf(sys_seconds utc, int leapS, uint16_t* week, uint32_t* ms) {
    // GPS week 0 starts here. The split below holds only for instants at or after this date,
    // because integer division truncates towards zero.
    sys_seconds epoch = sys_days(year(1980) / January / 6);
    int64_t s = (utc - epoch).count() + leapS;
    *week = static_cast<uint16_t>(s / 604800);
    *ms = static_cast<uint32_t>((s % 604800) * 1000);
}

// Members are built in declaration order and destroyed in reverse, so the recording engine exists
// before tm and outlives it. GoogleTest creates a new fixture for each test, so no reference time
// leaks from one to the next; table tests build a local manager per case for the same reason.
class TimeManagerTest : public ::testing::Test {
  protected:
    RecordingEngine engine;
    LxPeTimeManager tm;
};

TEST_F(TimeManagerTest, lms_to_gps_across_weeks_and_the_lms_wrap) {
    struct Case {
        uint32_t refLms;
        uint16_t refWeek;
        uint32_t refMs;
        uint32_t lms;
        uint16_t week;
        uint32_t ms;
    };
    // First row: LMS 3000 is 2000 ms after the reference, 604799000 + 2000 = 604801000, which
    // passes the week length of 604800000 and leaves 1000 ms in week 1701. The third row steps by
    // exactly two weeks, so only the week number changes.
    const Case cases[] = {
        {1000, 1700, 604799000, 3000, 1701, 1000},
        {1000, 1700, 604799000, 0, 1700, 604798000},
        {1000, 1700, 604799000, 1000 + 2u * 604800000u, 1702, 604799000},
        {0xFFFFFF00u, 1700, 0, 0xFFFFFF80u, 1700, 128},
        // Near the wrap the signed difference lands before the reference.
        {0xFFFFFF00u, 1700, 0, 0xFF922300u, 1699, 604800000u - (0xFFFFFF00u - 0xFF922300u)},
        // A step back of exactly the reference ms is ms 0 of the same week.
        {5000, 1700, 3000, 2000, 1700, 0},
        {5000, 1700, 3000, 1999, 1699, 604799999},
    };
    for (const Case& c : cases) {
        LxPeTimeManager m;
        m.InitializeWithGpsTime(c.refLms, c.refWeek, c.refMs, 1000);
        LxPeGpsTimeMs t;
        EXPECT_EQ(m.LmsToGps(c.lms, &t), 1000u);
        EXPECT_EQ(t.week, c.week) << c.lms;
        EXPECT_EQ(t.msOfWeek, c.ms) << c.lms;
        // The way back is checked only for an LMS up to kLmsUsableEnd, so the rows close to the
        // 32-bit wrap are tested in one direction.
        if (c.lms <= LxPeTimeManager::kLmsUsableEnd) {
            uint32_t lms = 0;
            // The third field is the modulus of the week number: 65536 for a full 16-bit week,
            // 1024 for a truncated ten-bit one.
            LxPeGpsWeekMs g{t.msOfWeek, t.week, 65536};
            m.GpsToLms(&lms, g);
            EXPECT_EQ(lms, c.lms);
        }
    }
}

TEST_F(TimeManagerTest, without_time_conversions_give_the_fallback_and_no_lms) {
    LxPeGpsTimeMs t;
    EXPECT_EQ(tm.LmsToGps(123456, &t), kNoTime);
    EXPECT_EQ(t.week, 1669);
    EXPECT_EQ(t.msOfWeek, 138000u);
    EXPECT_EQ(t.uncUs, kNoTime);
    // The outputs start at recognisable values, 77 here and 5 below, to prove that a failed
    // conversion leaves them untouched. LmsToGps differs: it does write its result, a fixed
    // fallback time marked with kNoTime as its uncertainty.
    uint32_t lms = 77;
    EXPECT_EQ(tm.GpsToLms(&lms, LxPeGpsWeekMs{1000, 1700, 65536}), kNoTime);
    EXPECT_EQ(lms, 77u);
    int32_t seconds = 5;
    EXPECT_EQ(tm.LmsToGpsSeconds(&seconds, 1000, LxPeGpsWeekMs{0, 1700, 1024}), kNoTime);
    EXPECT_EQ(seconds, 5);
}

TEST_F(TimeManagerTest, truncated_week_maps_to_the_same_lms) {
    tm.InitializeWithGpsTime(50000, 1700, 302000000, 1000);
    uint32_t full = 0;
    uint32_t truncated = 0;
    tm.GpsToLms(&full, LxPeGpsWeekMs{302500000, 1700, 65536});
    // 1700 & 1023 is 676. The manager has to pick the full week that fits its reference, so both
    // calls must land 500000 ms after LMS 50000.
    tm.GpsToLms(&truncated, LxPeGpsWeekMs{302500000, 1700 & 1023, 1024});
    EXPECT_EQ(full, 50000u + 500000u);
    EXPECT_EQ(truncated, full);
    // Seconds since a reference in a truncated week, rounded, with remainder.
    int32_t seconds = 0;
    int32_t rest = 0;
    // LMS 51700 is 1700 ms after the reference, thus 302001700 ms of week. Less 301999000 that is
    // 2700 ms, which rounds to 3 s with -300 ms left over.
    tm.LmsToGpsSeconds(&seconds, 50000 + 1700, LxPeGpsWeekMs{301999000, 676, 1024}, &rest);
    EXPECT_EQ(seconds, 3);
    EXPECT_EQ(rest, -300);
}

TEST_F(TimeManagerTest, glonass_day_wraps_fully_into_its_four_year_period) {
    struct Case {
        uint16_t refN4, refNt;
        uint32_t refMs;
        int64_t stepMs;
        uint16_t N4, Nt;
        uint32_t ms;
    };
    // A four-year period has 1461 days, numbered from 1. Row one passes midnight on day 1461 and
    // so becomes day 1 of period 6. In row two, day 1 less 3 days is -2, and -2 + 1461 gives day
    // 1459 of period 5. Row four steps back to exactly ms 0, which must stay on the same day.
    const Case cases[] = {
        {5, 1461, 86399000, 2000, 6, 1, 1000},
        {6, 1, 1000, -3LL * 86400000, 5, 1459, 1000},
        {6, 1, 1000, -1001, 5, 1461, 86400000 - 1},
        {6, 2, 1000, -1000, 6, 2, 0},
        {6, 3, 0, -4LL * 86400000 - 1, 5, 1459, 86399999},
        {5, 1450, 0, 20LL * 86400000, 6, 9, 0},
    };
    for (const Case& c : cases) {
        LxPeTimeManager m;
        // Large enough that the longest step back, four days and 1 ms or 345600001 ms, does not
        // take the LMS below zero.
        const uint32_t refLms = 1000000000u;
        m.InitializeWithGlnsTime(refLms, c.refN4, c.refNt, c.refMs, 2000, 0.0);
        LxPeGlnsTimeMs g;
        EXPECT_EQ(m.LmsToGlns(static_cast<uint32_t>(refLms + c.stepMs), &g), 2000u);
        EXPECT_EQ(g.N4, c.N4) << c.stepMs;
        EXPECT_EQ(g.Nt, c.Nt) << c.stepMs;
        EXPECT_EQ(g.msOfDay, c.ms) << c.stepMs;
    }
}

// The UTC time of an LMS from the GLONASS reference comes as whole seconds
// and a remainder in (-500, 500] ms that together give the time of the LMS,
// whatever millisecond of its second the reference was taken at.
TEST_F(TimeManagerTest, utc_of_an_lms_is_whole_seconds_and_a_remainder_that_add_up) {
    struct Case {
        uint32_t refMsOfDay;
        int32_t stepMs;
    };
    // The rows sit around the rounding edge. 36000437 + 62 ends in 499 and keeps its second;
    // 36000999 + 501 ends in exactly 500 and also rounds down, giving remainder 500; 36000750 +
    // 1800000 ends in 750 and rounds up, giving -250.
    const Case cases[] = {{36000000, 0},     {36000437, 0},      {36000437, 62},
                          {36000437, 563},   {36000999, 501},    {36000501, -499},
                          {36000250, -1250}, {36000750, 1800000}};
    for (const Case& c : cases) {
        LxPeTimeManager m;
        const uint32_t refLms = 1000000u;
        m.InitializeWithGlnsTime(refLms, 6, 100, c.refMsOfDay, 2000, 0.0);
        LxPeUtcTime utc;
        // Starts outside the permitted range, so a call that never wrote the remainder would fail
        // the check below.
        int32_t remainderMs = 9999;
        m.UtcOfLms(&utc, static_cast<uint32_t>(refLms + c.stepMs), &remainderMs, nullptr);
        const LxPeGlnsDateTime g = LxPeGlnsDateTime::FromUtcTime(utc);
        EXPECT_EQ(g.fraction, 0u) << c.refMsOfDay << " " << c.stepMs;
        EXPECT_GT(remainderMs, -500);
        EXPECT_LE(remainderMs, 500);
        // Rebuilding the time from hour, minute and second works without a day term because the
        // cases start near 10:00 and move by half an hour at most, so midnight is never crossed.
        const int64_t ms = (g.hour * 3600LL + g.minute * 60LL + g.second) * 1000 + remainderMs;
        EXPECT_EQ(ms, static_cast<int64_t>(c.refMsOfDay) + c.stepMs)
            << "reference " << c.refMsOfDay << " ms, step " << c.stepMs << " ms";
    }
}

TEST_F(TimeManagerTest, glonass_time_to_gps_time_with_the_leap_offset) {
    // The manager uses this one offset whatever the date, which is why the expected values below
    // take 16 s even for 2026.
    tm.updateUtcOffsetMs(16000, 3);
    struct Case {
        uint16_t N4, Nt;
        uint32_t msOfDay;
        int y;
        unsigned mo, d;
        int h, mi, s, ms;
    };
    // Moscow time is UTC + 3 h.
    const Case cases[] = {
        {5, 183, 10800000, 2012, 7, 1, 0, 0, 0, 0},
        {5, 1, 0, 2011, 12, 31, 21, 0, 0, 0},
        {6, 367, 43200250, 2017, 1, 1, 9, 0, 0, 250},
        {8, 1086, 46230500, 2026, 12, 21, 9, 50, 30, 500},
    };
    for (const Case& c : cases) {
        uint16_t week = 0;
        uint32_t ms = 0;
        tm.GlnsToGps(c.N4, c.Nt, c.msOfDay, &week, &ms);
        uint16_t expectedWeek = 0;
        uint32_t expectedMs = 0;
        GpsOf(sys_days(year(c.y) / month(c.mo) / day(c.d)) + hours(c.h) + minutes(c.mi) +
                  seconds(c.s),
              16, &expectedWeek, &expectedMs);
        EXPECT_EQ(week, expectedWeek) << c.Nt;
        // GpsOf works in whole seconds, so the milliseconds of the case are added here.
        EXPECT_EQ(ms, expectedMs + c.ms) << c.Nt;
    }
}

TEST_F(TimeManagerTest, gps_to_utc_date_and_back) {
    struct Case {
        int32_t offsetMs;
        int y;
        unsigned mo, d;
        int h, mi, s;
        uint16_t ms;
    };
    const Case cases[] = {
        {15000, 2012, 7, 1, 0, 0, 0, 0},      {16000, 2012, 6, 30, 23, 59, 59, 0},
        {16000, 2013, 3, 1, 12, 30, 45, 125}, {17000, 2016, 2, 29, 23, 59, 59, 999},
        {18000, 2017, 1, 1, 0, 0, 0, 0},      {18000, 2024, 12, 31, 23, 0, 1, 500},
        {18000, 2026, 12, 21, 21, 5, 0, 1},
    };
    for (const Case& c : cases) {
        LxPeTimeManager m;
        m.updateUtcOffsetMs(c.offsetMs, 3);
        sys_seconds utc = sys_days(year(c.y) / month(c.mo) / day(c.d)) + hours(c.h) +
                          minutes(c.mi) + seconds(c.s);
        LxPeGpsTimeMs gps;
        GpsOf(utc, 0, &gps.week, &gps.msOfWeek);
        // The offset is added in milliseconds after a split with no leap seconds, so it can run
        // over the week end: 2012-06-30 23:59:59 is 604799000 ms, plus 16000 gives 815000 - 800000
        // = 15000 ms of the next week.
        gps.msOfWeek += static_cast<uint32_t>(c.offsetMs) + c.ms;
        if (gps.msOfWeek >= 604800000u) {
            gps.msOfWeek -= 604800000u;
            gps.week += 1;
        }
        // An arbitrary uncertainty, to show that the date conversion passes it through unchanged.
        gps.uncUs = 77;
        LxPeUtcDate date;
        m.GpsToUtcDate(gps, &date);
        EXPECT_EQ(date.year, c.y) << c.y << "-" << c.mo << "-" << c.d;
        EXPECT_EQ(date.month, c.mo);
        EXPECT_EQ(date.day, c.d);
        EXPECT_EQ(date.hour, c.h);
        EXPECT_EQ(date.minute, c.mi);
        EXPECT_EQ(date.second, c.s);
        EXPECT_EQ(date.millisecond, c.ms);
        EXPECT_EQ(date.uncUs, 77u);
        LxPeGpsTimeMs back;
        m.UtcDateToGps(date, &back);
        EXPECT_EQ(back.week, gps.week);
        EXPECT_EQ(back.msOfWeek, gps.msOfWeek);
    }
    // A two-digit year is taken in this century.
    LxPeTimeManager m;
    LxPeUtcDate shortYear;
    shortYear.year = 12;
    shortYear.month = 7;
    shortYear.day = 1;
    LxPeGpsTimeMs t;
    m.UtcDateToGps(shortYear, &t);
    EXPECT_EQ(t.week, 1695);
    // No offset was set on this manager, so the 16000 ms is the one it starts with.
    EXPECT_EQ(t.msOfWeek, 16000u);
}

// The host hands its time over as milliseconds after 1970-01-01: the week
// of that base lies before the GPS epoch and wraps, and the milliseconds
// added to it must land on the date itself.
TEST_F(TimeManagerTest, a_date_before_the_gps_epoch_plus_milliseconds_lands_on_the_date) {
    const struct {
        uint16_t y, mo, d;
        int64_t msAfter1970;
    } cases[] = {
        {2024, 11, 16, 1731715200000},  // 2024-11-16 00:00 UTC
        {2044, 7, 2, 2351030400000},    // 2044-07-02 00:00 UTC
        {2019, 4, 7, 1554595200000},    // the rollover of 2019
    };
    for (const auto& c : cases) {
        LxPeTimeManager m;
        m.updateUtcOffsetMs(18000, 3);
        LxPeUtcDate base;
        base.year = 1970;
        base.month = 1;
        base.day = 1;
        LxPeGpsTimeMs fromBase;
        m.UtcDateToGps(base, &fromBase);
        // The sum needs 64 bits, as milliseconds since 1970 far exceed the 32-bit range.
        const int64_t ms = int64_t{fromBase.msOfWeek} + c.msAfter1970;
        // 1970-01-01 lies in week -523, stored as 65013. For 2024-11-16 the milliseconds add 2863
        // weeks, and 65013 + 2863 = 67876 narrows to 2340 in 16 bits. Without the cast the wrap
        // would not cancel.
        const auto week = static_cast<uint16_t>(fromBase.week + ms / 604800000);
        LxPeUtcDate date;
        date.year = c.y;
        date.month = c.mo;
        date.day = c.d;
        LxPeGpsTimeMs direct;
        m.UtcDateToGps(date, &direct);
        EXPECT_EQ(week, direct.week) << c.y;
        EXPECT_EQ(static_cast<uint32_t>(ms % 604800000), direct.msOfWeek) << c.y;
    }
}

TEST_F(TimeManagerTest, corrected_time_applies_the_time_tag_error) {
    tm.SetAsstTime(1000, 100000, 1700, 2000000, 2);
    // The error is in milliseconds and its uncertainty in microseconds. The corrected time is
    // 100000 - 0.25 = 99999.75 ms, reported as 99999 ms and 750 us, and the returned uncertainty
    // is the 100 us given here, not the 2000000 from the assistance time.
    tm.SetTimeTagError(0.25, 100.0, 2, 1000);
    LxPeGpsTimeMs t;
    double dt = 0.0;
    double uncS = 0.0;
    EXPECT_EQ(tm.LmsToCorrectedGps(1000u, &t, &dt, &uncS), 100u);
    EXPECT_EQ(t.msOfWeek, 99999u);
    EXPECT_EQ(t.usOfMs, 750);
    EXPECT_DOUBLE_EQ(dt, 0.25);
    EXPECT_DOUBLE_EQ(uncS, 100e-6);
    // The uncertainty grows with the distance from the measured LMS.
    tm.LmsToCorrectedGps(1000u + 1000000u, &t);
    // 1000000 ms from the measured LMS add 5 us to the original 100 us.
    EXPECT_EQ(t.uncUs, 105u);
    EXPECT_EQ(t.msOfWeek, 100000u + 1000000u - 1);
    // A null result raises the assertion.
    EXPECT_EQ(tm.LmsToCorrectedGps(1000u, nullptr), kNoTime);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST_F(TimeManagerTest, small_helpers_fold_and_round) {
    struct MsCase {
        uint32_t ms;
        int32_t seconds, rest;
    };
    // Exactly half a second rounds down and 501 ms rounds up. The largest 32-bit value guards
    // against a rounding that adds to the input first, since that sum would wrap to a small
    // number.
    for (const MsCase& c : {MsCase{500, 0, 500}, MsCase{501, 1, -499}, MsCase{1499, 1, 499},
                            MsCase{0, 0, 0}, MsCase{4294967295u, 4294967, 295}}) {
        int32_t rest = 0;
        LxPeTimePoint p = LxPeTimeManager::MsToGpsTime(c.ms, &rest);
        // The result is split into weeks and seconds, so 4294967 s comes back as 7 weeks and 61367
        // s and has to be joined before comparing.
        EXPECT_EQ(static_cast<int64_t>(p.weeks) * 604800 + p.seconds, c.seconds) << c.ms;
        EXPECT_EQ(rest, c.rest) << c.ms;
    }
    // The difference is folded to the short way round the week: 1000 - 604799000 is -604798000,
    // and one week more makes 2000.
    EXPECT_EQ(LxPeTimeManager::MsOfWeekDiff(1000, 604799000), 2000);
    EXPECT_EQ(LxPeTimeManager::MsOfWeekDiff(604799000, 1000), -2000);
    LxPeGpsWeekMs t{1000, 0, 1024};
    LxPeTimeManager::SubtractSeconds(2, &t);
    // Taking 2000 ms from 1000 ms borrows a week, and week 0 borrows to 1023 because the modulus
    // is 1024.
    EXPECT_EQ(t.week, 1023u);
    EXPECT_EQ(t.msOfWeek, 604799000u);
}

TEST_F(TimeManagerTest, aged_time_moves_back_into_the_previous_week) {
    tm.InitializeWithGpsTime(1000, 2300, 50000, 100);
    ASSERT_TRUE(tm.IsTimeKnown());
    EXPECT_TRUE(tm.IsGpsValid());
    LxPeGpsTimeMs t;
    tm.LmsToGps(1000, &t);
    EXPECT_EQ(t.week, 2300);
    EXPECT_EQ(t.msOfWeek, 50000u);
    LxPeGpsWeekMs aged;
    aged.msOfWeek = t.msOfWeek;
    aged.week = t.week;
    // 50000 - 100000 ms is negative, so one week is borrowed and 604750000 ms of week 2299 remain.
    LxPeTimeManager::SubtractSeconds(100, &aged);
    EXPECT_EQ(aged.week, 2299u);
    EXPECT_EQ(aged.msOfWeek, 604800000u - 50000u);
    LxPeGpsTimeMs corrected;
    double accuracyS = 0.0;
    // The third argument may be null when the caller does not want the applied correction. No time
    // tag error was set, so the result is simply the reference plus 1000 ms.
    EXPECT_NE(tm.LmsToCorrectedGps(2000.0, &corrected, nullptr, &accuracyS), kNoTime);
    EXPECT_EQ(corrected.msOfWeek, 51000u);
}

TEST_F(TimeManagerTest, time_record_versions_one_to_seven_read_and_others_refused) {
    LxPeTimeRecord record;
    record.uncUs = 5000;
    record.refLms = 123;
    record.refMsOfWeek = 456000;
    record.refWeek = 1700;
    record.rtcLow = 99;
    record.rtcHigh = 7;
    record.glnsMsOfDay = 3600000;
    record.tauGpsS = 1.5e-8;
    record.N4 = 5;
    record.Nt = 200;
    record.tauGpsValid = 1;
    record.gpsValid = 1;
    record.glnsValid = 1;
    record.utcOffsetValid = 1;
    record.utcOffsetMs = 17000;
    record.lastSleepS = 60;
    // Each version carries only some of the fields, and those absent must read as defaults:
    // rtcHigh arrives with version 2, Nt with 4, the GLONASS and UTC offset values with 5 and
    // lastSleepS with 6. A new version needs its own line of expectations here.
    for (uint32_t version = 1; version <= 7; ++version) {
        std::unique_ptr<SysLogEntry> entry = RoundTrip(record, version);
        ASSERT_NE(entry, nullptr) << version;
        LxPeTimeRecord read;
        ASSERT_EQ(read.FromSlog(*entry), 1) << version;
        EXPECT_EQ(read.uncUs, 5000u);
        EXPECT_EQ(read.refLms, 123u);
        EXPECT_EQ(read.refWeek, 1700);
        EXPECT_EQ(read.rtcHigh, version >= 2 ? 7 : 65535);
        EXPECT_EQ(read.Nt, version >= 4 ? 200 : 0);
        EXPECT_EQ(read.glnsValid, version >= 5 ? 1 : 0);
        EXPECT_EQ(read.gpsValid, 1);
        EXPECT_EQ(read.utcOffsetMs, version >= 5 ? 17000 : 16000);
        EXPECT_EQ(read.lastSleepS, version >= 6 ? 60u : 0u);
    }
    // Asking for version 0 writes version 6, not the newest readable one, 7.
    EXPECT_EQ(RoundTrip(record, 0)->GetVersion(), 6u);
    // Version 1 without time: GPS valid follows the uncertainty.
    SysLogEntry v1;
    v1.Open(28, 1);
    v1.PutU32(0xFFFFFFFFu);
    v1.PutS32(0);
    v1.PutU32(10);
    v1.PutU32(20);
    v1.PutU16(65535);
    std::unique_ptr<SysLogEntry> e1 = ReadBackEntry(v1);
    LxPeTimeRecord read1;
    ASSERT_EQ(read1.FromSlog(*e1), 1);
    EXPECT_EQ(read1.gpsValid, 0);
    EXPECT_EQ(read1.rtcHigh, 65535);
    // The versions just outside the readable range must return 0 and leave the record at its
    // defaults.
    for (uint32_t version : {0u, 8u}) {
        SysLogEntry bad;
        bad.Open(28, version);
        bad.PutU32(1);
        std::unique_ptr<SysLogEntry> e = ReadBackEntry(bad);
        ASSERT_NE(e, nullptr);
        LxPeTimeRecord untouched;
        EXPECT_EQ(untouched.FromSlog(*e), 0) << version;
        EXPECT_EQ(untouched.uncUs, kNoTime);
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST_F(TimeManagerTest, update_bracket_logs_the_record_only_when_it_changed) {
    LineSink sink;
    tm.InitializeWithGpsTime(1000, 1700, 5000, 3000);
    // Taken after the initialisation, so that whatever it logged is not counted as output of the
    // bracket.
    std::string before = engine.host.log;
    tm.BeginUpdate();
    tm.BeginUpdate();
    tm.EndUpdate();
    tm.EndUpdate();
    EXPECT_EQ(engine.host.log, before);
    tm.SetTauGps(2e-9);
    // The search starts at the old log length and therefore finds only a record written after the
    // bracket closed.
    EXPECT_NE(engine.host.log.find("@^@tr", before.size()), std::string::npos);
}

TEST_F(TimeManagerTest, nv_write_hands_the_time_and_unit_id_to_the_measurement_engine) {
    FakeMeasEng me;
    tm.SetMeasEng(&me);
    // The second argument forces the save. Without it and without a known time nothing is handed
    // over.
    tm.OnNvWrite(0x42, 0);
    EXPECT_TRUE(me.saves.empty());
    tm.OnNvWrite(0x42, 1);
    ASSERT_EQ(me.saves.size(), 1u);
    // A forced save without time tells the measurement engine it is invalid.
    EXPECT_EQ(me.saves[0].invalid, 1);
    tm.InitializeWithGpsTime(1000, 1700, 5000, 3000);
    tm.OnNvWrite(0x42, 0);
    ASSERT_EQ(me.saves.size(), 2u);
    EXPECT_EQ(me.saves[1].lms, 1000u);
    // The unit id travels in the upper 16 bits of rtcHigh.
    EXPECT_EQ(me.saves[1].rtcHigh >> 16, 0x42u);
    EXPECT_EQ(me.saves[1].invalid, 0);
    tm.ResetAndInvalidate();
    EXPECT_FALSE(tm.IsTimeKnown());
    // The reset itself must push an invalid entry, with no further NV write, so that the
    // measurement engine does not keep the old time.
    EXPECT_EQ(me.saves.back().invalid, 1);
}

}  // namespace
