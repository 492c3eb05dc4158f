/*
 * Checks time points held as weeks, seconds and a binary fraction, and the GPS, UTC, GLONASS and
 * calendar types built on them. Expected values come from the standard library's calendar,
 * converted by the helpers below to the same count from 0000-01-01, so the code under test is not
 * compared with itself. Conversions are usually run forwards and then back, which also shows that
 * leap second data given on the way in is still applied on the way out.
 */
#include "engine/assistance/LxPeTimePoint.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/assistance/LxPeDateTime.h"
#include "engine/assistance/tests/TestEngine.h"

namespace {

using namespace std::chrono;

// Seconds from 0000-01-01 00:00:00 to a civil date-time, computed with the
// standard library's calendar as an independent reference.
int64_t TimelineSeconds(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    sys_days zero = year(0) / January / 1;
    sys_days date = year(y) / month(mo) / day(d);
    return (date - zero).count() * 86400LL + h * 3600LL + mi * 60LL + s;
}

// Splits a second count the way a normalised point stores it. The count must not be negative, and
// the fraction is always zero.
LxPeTimePoint PointOf(int64_t totalSeconds) {
    return LxPeTimePoint::Raw(static_cast<int32_t>(totalSeconds / 604800),
                              static_cast<int32_t>(totalSeconds % 604800), 0);
}

int DayOfYear(int y, unsigned mo, unsigned d) {
    sys_days first = year(y) / January / 1;
    sys_days date = year(y) / month(mo) / day(d);
    // The first of January is day 1, not day 0, as FromCalendar expects.
    return static_cast<int>((date - first).count()) + 1;
}

// The fraction counts units of 2^-32 s, so 0x80000000 is half a second and 0x40000000 a quarter.
struct PointCase {
    double seconds;
    int32_t weeks;
    int32_t wholeSeconds;
    uint32_t fraction;
};

TEST(LxPeTimePoint, built_from_seconds_keeps_a_non_negative_fraction) {
    // The fraction is always added, also to a negative value: -1.5 is stored as -2 s plus one
    // half. 0.9999999999 lies within half a unit of 2^32 when scaled, so it rounds up and must
    // carry into the seconds instead of overflowing the fraction.
    const PointCase cases[] = {
        {-1.5, 0, -2, 0x80000000u},   {604800.25, 1, 0, 0x40000000u},
        {0.9999999999, 0, 1, 0},      {-604800.5, -1, -1, 0x80000000u},
        {1209600.0 + 7.75, 2, 7, 0xC0000000u}, {-0.25, 0, -1, 0xC0000000u},
    };
    for (const PointCase& c : cases) {
        LxPeTimePoint p(c.seconds);
        EXPECT_EQ(p.weeks, c.weeks) << c.seconds;
        EXPECT_EQ(p.seconds, c.wholeSeconds) << c.seconds;
        EXPECT_EQ(p.fraction, c.fraction) << c.seconds;
    }
}

TEST(LxPeTimePoint, differences_carry_with_consistent_signs) {
    struct Case {
        LxPeTimePoint a, b, expected;
    };
    // Weeks and seconds of a difference must not have opposite signs, so one week less 1 s is
    // 604799 s and not one week and -1 s. The fraction stays positive even so: 0.25 - 0.5 becomes
    // -1 s plus 0xC0000000, three quarters.
    const Case cases[] = {
        {LxPeTimePoint::Raw(1, 0, 0), LxPeTimePoint::Raw(0, 1, 0), LxPeTimePoint::Raw(0, 604799, 0)},
        {LxPeTimePoint::Raw(0, 10, 0), LxPeTimePoint::Raw(1, 0, 0),
         LxPeTimePoint::Raw(0, 10 - 604800, 0)},
        {LxPeTimePoint::Raw(0, 0, 0), LxPeTimePoint::Raw(2, 5, 0), LxPeTimePoint::Raw(-2, -5, 0)},
        {LxPeTimePoint::Raw(0, 0, 0x40000000u), LxPeTimePoint::Raw(0, 0, 0x80000000u),
         LxPeTimePoint::Raw(0, -1, 0xC0000000u)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a - c.b, c.expected);
        EXPECT_EQ((c.a - c.b) + c.b, c.a);
    }
    // Both values have -2 in the seconds, so the fraction alone decides the order.
    EXPECT_TRUE(LxPeTimePoint(-1.5) < LxPeTimePoint(-1.25));
    // Negating the seconds alone would turn -2 s plus one half into 2.5 s; the fraction has to be
    // taken into account as well.
    EXPECT_EQ(LxPeTimePoint(-1.5).Abs(), LxPeTimePoint(1.5));
}

TEST(LxPeTimePoint, fraction_of_one_second_raises_the_assertion_and_saturates) {
    RecordingEngine engine;
    // A full second would need 2^32, one more than the 32-bit fraction can hold.
    EXPECT_EQ(LxPeTimePoint::SecondsToFraction(1.0), 0xFFFFFFFFu);
    ASSERT_EQ(engine.host.panics.size(), 1u);
    EXPECT_NE(engine.host.panics[0].find("lxpe_timepoint"), std::string::npos);
}

struct CivilCase {
    int year;
    unsigned month, day;
    int hour, minute, second;
};

// The set covers the century rule, with 2000 a leap year but 1900 and 2100 not, together with leap
// days, year ends and the year 1.
const CivilCase kCivilDates[] = {
    {1980, 1, 6, 0, 0, 0},    {1980, 12, 31, 23, 59, 59}, {1999, 12, 31, 23, 59, 59},
    {2000, 2, 29, 12, 0, 0},  {2000, 12, 31, 0, 0, 0},    {2012, 6, 30, 23, 59, 59},
    {2016, 12, 31, 23, 59, 59}, {2017, 1, 1, 0, 0, 0},    {2100, 3, 1, 6, 30, 0},
    {1900, 2, 28, 1, 2, 3},   {2024, 2, 29, 18, 45, 30},  {1, 1, 1, 0, 0, 0},
};

TEST(LxPeTimePoint, calendar_conversions_match_the_civil_calendar) {
    for (const CivilCase& c : kCivilDates) {
        int doy = DayOfYear(c.year, c.month, c.day);
        LxPeTimePoint p = LxPeTimePoint::FromCalendar(c.year, doy, c.hour, c.minute, c.second);
        EXPECT_EQ(p, PointOf(TimelineSeconds(c.year, c.month, c.day, c.hour, c.minute, c.second)))
            << c.year << "-" << c.month << "-" << c.day;
        // The day of the year is compared rather than month and day, as that is the form this
        // calendar type works with.
        LxPeTimePoint::Calendar back = LxPeTimePoint::ToCalendar(p, 0);
        EXPECT_EQ(back.year, c.year);
        EXPECT_EQ(back.dayOfYear, doy);
        EXPECT_EQ(back.hour, c.hour);
        EXPECT_EQ(back.minute, c.minute);
        EXPECT_EQ(back.second, c.second);
    }
    // The GPS epoch lies 723185 days after 0000-01-01, which is 103312 weeks and one day. The
    // weeks of the timeline therefore do not start on the same weekday as GPS weeks, and the next
    // line checks that the conversion adds this extra day.
    EXPECT_EQ(LxPeTimePoint::FromCalendar(1980, 6, 0, 0, 0), LxPeTimePoint::Raw(103312, 86400, 0));
    EXPECT_EQ(LxPeGpsTime(0, 0.0).ToTimeline(), LxPeTimePoint::Raw(103312, 86400, 0));
    // An hour below zero (the Moscow shift) comes out right through the carries.
    EXPECT_EQ(LxPeTimePoint::FromCalendar(2012, 1, -3, 0, 0),
              PointOf(TimelineSeconds(2011, 12, 31, 21, 0, 0)));
}

TEST(LxPeTimePoint, gps_week_and_second_to_calendar_and_back) {
    struct Case {
        int32_t week;
        double secondOfWeek;
    };
    // Neighbouring entries straddle a boundary: second 604799 of week 1694 is 2012-06-30 23:59:59
    // and week 1695 begins on 2012-07-01.
    const Case cases[] = {
        {0, 0.0},       {1, 0.0},          {0, 604799.0},    {1042, 431999.0},  // 1999-12-31
        {1042, 432000.0}, {1694, 604799.0}, {1695, 0.0},     {1929, 518417.0},
        {2086, 604799.0}, {2087, 0.0},      {2190, 518400.0}, {2347, 604799.5},
    };
    sys_seconds epoch = sys_days(year(1980) / January / 6);
    for (const Case& c : cases) {
        LxPeGpsTime gps(c.week, c.secondOfWeek);
        // A null source means no leap second offset, so the UTC date can be compared with a plain
        // count from the epoch.
        LxPeUtcTime u = LxPeUtcTime::FromGpsTime(gps, nullptr);
        LxPeDateTime d = LxPeDateTime::FromUtcTime(u);
        // The reference calendar counts whole seconds, so the fraction is split off here and
        // checked separately. One half is exact in binary and survives the round trip.
        auto whole = static_cast<int64_t>(c.secondOfWeek);
        sys_seconds t = epoch + seconds(static_cast<int64_t>(c.week) * 604800 + whole);
        year_month_day ymd{floor<days>(t)};
        hh_mm_ss<seconds> hms{t - floor<days>(t)};
        EXPECT_EQ(d.year, static_cast<int>(ymd.year())) << c.week << " " << c.secondOfWeek;
        EXPECT_EQ(d.month, static_cast<unsigned>(ymd.month()));
        EXPECT_EQ(d.day, static_cast<unsigned>(ymd.day()));
        EXPECT_EQ(d.hour, hms.hours().count());
        EXPECT_EQ(d.minute, hms.minutes().count());
        EXPECT_EQ(d.second, hms.seconds().count());
        EXPECT_DOUBLE_EQ(d.SecondsWithFraction() - d.second, c.secondOfWeek - whole);

        LxPeGpsTime back = LxPeGpsTime::FromUtcTime(LxPeUtcTime::FromDateTime(d, nullptr));
        EXPECT_EQ(back.weeks, c.week);
        EXPECT_DOUBLE_EQ(back.SecondsOfWeek(), c.secondOfWeek);
    }
}

TEST(LxPeTimePoint, gps_to_utc_applies_the_leap_second_offset) {
    // GPS - UTC was 15 s through 2012-06-30, 16 s from 2012-07-01, 18 s from 2017.
    struct Case {
        int32_t week;
        double secondOfWeek;
        int32_t offset;
    };
    // The first two rows take the same GPS time with different offsets: 15 s gives 2012-07-01
    // 00:00:00, while 16 s gives 23:59:59 on the day before.
    const Case cases[] = {{1695, 15.0, 15}, {1695, 15.0, 16}, {1930, 18.0, 18}, {2190, 100.0, 18}};
    sys_seconds epoch = sys_days(year(1980) / January / 6);
    for (const Case& c : cases) {
        LxPeLeapSecSource source(c.offset);
        LxPeDateTime d = LxPeDateTime::FromUtcTime(
            LxPeUtcTime::FromGpsTime(LxPeGpsTime(c.week, c.secondOfWeek), &source));
        sys_seconds t = epoch + seconds(static_cast<int64_t>(c.week) * 604800 +
                                        static_cast<int64_t>(c.secondOfWeek) - c.offset);
        year_month_day ymd{floor<days>(t)};
        hh_mm_ss<seconds> hms{t - floor<days>(t)};
        EXPECT_EQ(d.year, static_cast<int>(ymd.year()));
        EXPECT_EQ(d.month, static_cast<unsigned>(ymd.month()));
        EXPECT_EQ(d.day, static_cast<unsigned>(ymd.day()));
        EXPECT_EQ(d.hour, hms.hours().count());
        EXPECT_EQ(d.minute, hms.minutes().count());
        EXPECT_EQ(d.second, hms.seconds().count());
    }

    // 2012-02-29 12:00:00 with a 15 s source lies 15 s after the plain point.
    LxPeLeapSecSource fifteen(15);
    LxPeDateTime leapDay(2012, 2, 29, 12, 0, 0.0);
    LxPeUtcTime u = LxPeUtcTime::FromDateTime(leapDay, &fifteen);
    // The stored point includes the offset, so it is not the plain civil count. FromUtcTime
    // receives only u and must take the 15 s off again to show 12:00:00.
    EXPECT_EQ(u.point - leapDay.ToTimeline(), LxPeTimePoint(15));
    LxPeDateTime back = LxPeDateTime::FromUtcTime(u);
    EXPECT_EQ(back.month, 2);
    EXPECT_EQ(back.day, 29);
    EXPECT_EQ(back.hour, 12);
    EXPECT_EQ(back.second, 0);
}

TEST(LxPeTimePoint, pending_insertion_shows_as_second_sixty) {
    LxPeLeapSecSource source(15);
    // The insertion time is given on the plain civil timeline, without the 15 s offset, as the
    // midnight that follows the inserted second.
    source.insertionTime = PointOf(TimelineSeconds(2012, 7, 1));
    source.insertedSeconds = 1;
    // Second 60 is accepted as input. Without the pending insertion it would be the same moment as
    // 00:00:00 of the next day; with it, the two lie one second apart, as the check of the
    // following second shows.
    LxPeDateTime inserted(2012, 6, 30, 23, 59, 60.0);
    LxPeUtcTime u = LxPeUtcTime::FromDateTime(inserted, &source);
    LxPeDateTime shown = LxPeDateTime::FromUtcTime(u);
    EXPECT_EQ(shown.day, 30);
    EXPECT_EQ(shown.hour, 23);
    EXPECT_EQ(shown.minute, 59);
    EXPECT_EQ(shown.second, 60);
    LxPeDateTime next = LxPeDateTime::FromUtcTime(u + LxPeTimePoint(1));
    EXPECT_EQ(next.month, 7);
    EXPECT_EQ(next.day, 1);
    EXPECT_EQ(next.second, 0);
}

TEST(LxPeTimePoint, glonass_day_four_year_period_and_time_of_day) {
    // N4 5, Nt 1, 03:00 Moscow is 2012-01-01 00:00 UTC.
    LxPeUtcTime u = LxPeUtcTime::FromGlnsDateTime(LxPeGlnsDateTime::FromPeriod(5, 1, 10800.0),
                                                  nullptr);
    EXPECT_EQ(u.point, PointOf(TimelineSeconds(2012, 1, 1)));

    struct Case {
        int year;
        unsigned month, day;
        int hour;
    };
    // 20:00 and 21:00 UTC on 2015-12-31 lie on either side of a period change: the first is 23:00
    // Moscow time on the last day of one period, the second 00:00 on day 1 of the next.
    const Case cases[] = {{2013, 1, 1, 0}, {2012, 1, 1, 0},  {2011, 12, 31, 21}, {2015, 12, 31, 20},
                          {2015, 12, 31, 21}, {2016, 2, 29, 22}, {2026, 12, 21, 12}};
    for (const Case& c : cases) {
        LxPeUtcTime at(PointOf(TimelineSeconds(c.year, c.month, c.day, c.hour)), nullptr);
        LxPeGlnsDateTime g = LxPeGlnsDateTime::FromUtcTime(at);
        // Reference: Moscow time, its four-year period from 1992 and day in it.
        sys_seconds moscow = sys_days(year(c.year) / month(c.month) / day(c.day)) +
                             hours(c.hour) + hours(3);
        year_month_day ymd{floor<days>(moscow)};
        // For 2015 the remainder is 23 % 4 = 3, which gives 2012. This works for years from 1992
        // on, as an earlier one would give a negative remainder.
        int periodYear = static_cast<int>(ymd.year()) - (static_cast<int>(ymd.year()) - 1992) % 4;
        int nt = static_cast<int>(
                     (floor<days>(moscow) - sys_days(year(periodYear) / January / 1)).count()) + 1;
        // The year field holds the first year of the period, not the current one, and the day
        // counts on through all four years.
        EXPECT_EQ(static_cast<int>(g.year), periodYear) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(g.day, nt);
        EXPECT_EQ(g.hour, (c.hour + 3) % 24);
        EXPECT_EQ(LxPeUtcTime::FromGlnsDateTime(g, nullptr).point, at.point);
    }
    LxPeGlnsDateTime newYear =
        LxPeGlnsDateTime::FromUtcTime(LxPeUtcTime(PointOf(TimelineSeconds(2013, 1, 1)), nullptr));
    EXPECT_EQ(newYear.year, 2012u);
    // 2012 has 366 days, so the first day of 2013 is day 367 of the same period.
    EXPECT_EQ(newYear.day, 367);
}

TEST(LxPeTimePoint, nearest_resolves_a_value_known_modulo_a_period) {
    LxPeTimePoint dayLength(86400);
    LxPeUtcTime b(PointOf(TimelineSeconds(2012, 5, 5)), nullptr);
    struct Case {
        int32_t offsetS;
        int32_t expectedShiftDays;
    };
    // The result is b moved by whole days to come closest to a. At 50000 s the next day is only
    // 36400 s away, so the shift is 1. Half a day is a tie and goes to the earlier candidate,
    // hence 0 for 43200 but -1 for -43200.
    const Case cases[] = {{43200, 0}, {-43200, -1}, {50000, 1}, {-50000, -1}, {1000, 0}};
    for (const Case& c : cases) {
        LxPeUtcTime a = b + LxPeTimePoint(c.offsetS);
        LxPeUtcTime r = LxPeUtcTime::Nearest(a, b, dayLength);
        EXPECT_EQ(r.point, (b + LxPeTimePoint(c.expectedShiftDays * 86400)).point) << c.offsetS;
    }
}

}  // namespace
