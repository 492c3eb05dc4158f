/*
 * Checks how the time manager gets, trusts and loses the offset between GPS and UTC time, and how
 * it carries time over a sleep. The offset can come from an explicit update, the built-in
 * schedule, a stored record or the signal times of both systems. GpsOf turns a UTC date into the
 * week and milliseconds that the manager takes as input. In the sleep tests OnMeStart has to run
 * before RecoverFromSleep, because it supplies the start-up LMS and RTC that the stored record is
 * compared with. SetCurrentAsicLms moves the clock on and triggers the work that depends on it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "engine/assistance/LxPeDateTime.h"
#include "engine/assistance/LxPeLeapSchedule.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/tests/TestEngine.h"
#include "engine/assistance/tests/TimeDoubles.h"

namespace {

using namespace std::chrono;

// Adds the leap seconds to the UTC seconds since 6 January 1980 and splits the sum into full
// weeks, without a 1024-week wrap, and milliseconds of the week. For 2012-07-01 with 15 s this is
// 11865 days = 1695 weeks and 15 s, so week 1695 and 15000 ms. The caller must pass the offset in
// force at that instant.
void GpsOf(sys_seconds utc, int leapS, uint16_t* week, uint32_t* ms) {
    sys_seconds epoch = sys_days(year(1980) / January / 6);
    int64_t s = (utc - epoch).count() + leapS;
    *week = static_cast<uint16_t>(s / 604800);
    *ms = static_cast<uint32_t>((s % 604800) * 1000);
}

sys_seconds Utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s);
}

// The engine is declared before the manager so that it exists first and is destroyed last.
class TimeLeapTest : public ::testing::Test {
  protected:
    RecordingEngine engine;
    LxPeTimeManager tm;
};

TEST_F(TimeLeapTest, utc_offset_range_and_source_priority) {
    struct Case {
        int32_t offsetMs;
        int32_t priority;
        bool taken;
    };
    // Both limits are exclusive, and a high priority does not help a value outside them. A refused
    // value leaves the initial 16000, which is reported as not valid.
    const Case cases[] = {{10000, 5, false}, {30000, 5, false}, {10001, 1, true}, {29999, 1, true}};
    for (const Case& c : cases) {
        LxPeTimeManager m;
        m.updateUtcOffsetMs(c.offsetMs, c.priority);
        EXPECT_EQ(m.IsUtcOffsetValid(), c.taken) << c.offsetMs;
        EXPECT_EQ(m.GetUtcOffsetMs(), c.taken ? c.offsetMs : 16000);
    }
    tm.updateUtcOffsetMs(17000, 3);
    tm.updateUtcOffsetMs(15000, 1);
    EXPECT_EQ(tm.GetUtcOffsetMs(), 17000);
    // An equal priority replaces the value; only a lower one, like the 1 against 3 above, is
    // turned away.
    tm.updateUtcOffsetMs(18000, 3);
    EXPECT_EQ(tm.GetUtcOffsetMs(), 18000);
    EXPECT_EQ(tm.GetUtcOffsetPriority(), 3);
    EXPECT_EQ(tm.GetLeapSource().offset, LxPeTimePoint(18));
    EXPECT_TRUE(engine.host.Logged("UTC Offset NOT updated due to source."));
}

TEST_F(TimeLeapTest, built_in_schedule_follows_the_published_leap_seconds) {
    // Each insertion ends at 00:00:00 UTC plus the old offset in GPS time.
    struct Case {
        sys_seconds utc;
        int oldLeap;
        int32_t before, after;
    };
    // The last row is the end of the schedule, not an insertion: from 2027 on the lookup returns
    // 0, which means no offset is known.
    const Case cases[] = {
        {Utc(2012, 7, 1), 15, 15000, 16000}, {Utc(2015, 7, 1), 16, 16000, 17000},
        {Utc(2017, 1, 1), 17, 17000, 18000}, {Utc(2027, 1, 1), 18, 18000, 0},
    };
    for (const Case& c : cases) {
        uint16_t week = 0;
        uint32_t ms = 0;
        GpsOf(c.utc, c.oldLeap, &week, &ms);
        // Steps back one millisecond, borrowing from the week when the instant is the very start
        // of one, so that the unsigned subtraction cannot wrap.
        uint32_t beforeWeek = ms == 0 ? week - 1u : week;
        uint32_t beforeMs = ms == 0 ? 604799999u : ms - 1;
        EXPECT_EQ(lxpe_LeapOffsetFromGpsTime(beforeWeek, beforeMs), c.before) << week;
        EXPECT_EQ(lxpe_LeapOffsetFromGpsTime(week, ms), c.after) << week;
    }
    // The older rows change by whole weeks.
    EXPECT_EQ(lxpe_LeapOffsetFromGpsTime(1356, 604799999), 13000);
    EXPECT_EQ(lxpe_LeapOffsetFromGpsTime(1357, 0), 14000);
    EXPECT_EQ(lxpe_LeapOffsetFromGpsTime(1512, 604799999), 14000);
    EXPECT_EQ(lxpe_LeapOffsetFromGpsTime(1513, 0), 15000);
    EXPECT_EQ(lxpe_LeapOffsetFromGpsTime(1695, 14999), 15000);
    EXPECT_EQ(lxpe_LeapOffsetFromGpsTime(1695, 15000), 16000);
    // This is 2013-01-01 00:00:00 UTC, two days and 16 s into the week. No second was inserted
    // there, so the offset has to stay.
    EXPECT_EQ(lxpe_LeapOffsetFromGpsTime(1721, 172816000), 16000);

    // GLONASS: day Nt of the period, insertion at 03:00 Moscow.
    struct GlnsCase {
        uint32_t N4, Nt;
        int32_t before, after;
    };
    // Nt counts days from 1 within a four-year period that starts with a leap year. Period 5
    // starts in 2012, so day 183 is 1 July 2012 (182 days before it) and day 1278 is 1 July 2015
    // (366 + 365 + 365 + 181 = 1277 days before it).
    const GlnsCase glnsCases[] = {{3, 732, 13000, 14000}, {4, 367, 14000, 15000},
                                  {5, 183, 15000, 16000}, {5, 1278, 16000, 17000},
                                  {6, 367, 17000, 18000}, {8, 1097, 18000, 0}};
    for (const GlnsCase& c : glnsCases) {
        // Moscow time is UTC + 3 h, so midnight UTC is 10800000 ms into the GLONASS day.
        EXPECT_EQ(lxpe_LeapOffsetFromGlnsTime(c.N4, c.Nt, 10799999), c.before) << c.Nt;
        EXPECT_EQ(lxpe_LeapOffsetFromGlnsTime(c.N4, c.Nt, 10800000), c.after) << c.Nt;
    }
}

TEST_F(TimeLeapTest, time_set_today_takes_the_current_offset_from_the_schedule) {
    uint16_t week = 0;
    uint32_t ms = 0;
    // A fixed date shortly before the schedule ends, so the result does not depend on when the
    // test runs.
    GpsOf(Utc(2026, 12, 21, 12), 18, &week, &ms);
    tm.InitializeWithGpsTime(1000, week, ms, 5000);
    EXPECT_TRUE(tm.IsUtcOffsetValid());
    EXPECT_EQ(tm.GetUtcOffsetMs(), 18000);
    LxPeUtcDate date;
    // Asks for the same LMS the time was set at, so the date must come back as it went in.
    tm.LmsToUtcDate(1000, &date);
    EXPECT_EQ(date.year, 2026);
    EXPECT_EQ(date.day, 21);
    EXPECT_EQ(date.hour, 12);
    EXPECT_EQ(date.second, 0);
}

// The blackout starts three minutes before the quarter and lasts six. From 23:00 that is 57 min =
// 3420000 ms ahead. When time is set inside the window, the start is the current LMS and only the
// rest is left: 5 min at 23:58, 2 min at 00:01.
TEST_F(TimeLeapTest, glonass_blackout_around_the_quarter_start) {
    struct Case {
        sys_seconds now;
        uint32_t startAfterMs;  // from the current LMS
        uint32_t lengthMs;
    };
    const Case cases[] = {
        {Utc(2012, 6, 30, 23, 58), 0, 300000},   // inside the window before the quarter
        {Utc(2012, 7, 1, 0, 1), 0, 120000},      // just into the new quarter
        {Utc(2012, 6, 30, 23, 0), 3420000, 360000},
    };
    for (const Case& c : cases) {
        LxPeTimeManager m;
        uint16_t week = 0;
        uint32_t ms = 0;
        // The quarter start in these cases is also a leap second, so the conversion needs 15 s
        // before it and 16 s after it.
        int leap = c.now < Utc(2012, 7, 1) ? 15 : 16;
        GpsOf(c.now, leap, &week, &ms);
        const uint32_t lms = 100000;
        m.InitializeWithGpsTime(lms, week, ms, 1000);
        ASSERT_TRUE(m.IsUtcOffsetValid());
        EXPECT_EQ(m.GetBlackoutStartLms(), lms + c.startAfterMs);
        EXPECT_EQ(m.GetBlackoutEndLms(), lms + c.startAfterMs + c.lengthMs);
    }
}

// The start belongs to the blackout and the end does not: the state changes exactly at start and
// is over exactly at end. Entering drops the trust in both the UTC offset and the GLONASS time
// that was derived with it.
TEST_F(TimeLeapTest, entering_the_blackout_distrusts_glonass_time_until_it_ends) {
    uint16_t week = 0;
    uint32_t ms = 0;
    GpsOf(Utc(2012, 6, 30, 23, 0), 15, &week, &ms);
    tm.InitializeWithGpsTime(100000, week, ms, 1000);
    ASSERT_TRUE(tm.IsGlnsValid());
    uint32_t start = tm.GetBlackoutStartLms();
    uint32_t end = tm.GetBlackoutEndLms();
    tm.SetCurrentAsicLms(start - 1);
    EXPECT_FALSE(tm.InBlackout());
    tm.SetCurrentAsicLms(start);
    EXPECT_TRUE(tm.InBlackout());
    EXPECT_FALSE(tm.IsUtcOffsetValid());
    EXPECT_FALSE(tm.IsGlnsValid());
    // During the blackout an offset is kept but not trusted.
    tm.updateUtcOffsetMs(16000, 5);
    // The value changes from the 15000 held before, while the valid flag stays off.
    EXPECT_EQ(tm.GetUtcOffsetMs(), 16000);
    EXPECT_FALSE(tm.IsUtcOffsetValid());
    tm.SetCurrentAsicLms(end);
    EXPECT_FALSE(tm.InBlackout());
    EXPECT_TRUE(engine.host.Logged("Blackout Ended"));
}

// Time was never set here, so the two messages must appear without the manager claiming to know
// the time.
TEST_F(TimeLeapTest, lms_wrap_is_announced_without_changing_state) {
    tm.SetCurrentAsicLms(LxPeTimeManager::kLmsUsableEnd - 10000);
    EXPECT_TRUE(engine.host.Logged("LMS Rollover condition in 10 seconds"));
    tm.SetCurrentAsicLms(LxPeTimeManager::kLmsUsableEnd);
    EXPECT_TRUE(engine.host.Logged("LMS Rollover has occurred"));
    EXPECT_FALSE(tm.IsTimeKnown());
}

class SleepRecoveryTest : public ::testing::Test {
  protected:
    // Recovery reports to the measurement manager whether the initial Dopplers may still be used,
    // so it has to be connected first.
    void SetUp() override { tm.SetMsmtMgr(&msmt); }

    // The stored record of a GPS time at RTC 1000 ms and the start-up RTC
    // sleepMs later.
    LxPeTimeRecord Sleep(double sleepMs) {
        LxPeTimeRecord record;
        // Only the fields a recovery uses are filled in. The reference LMS belongs to the run
        // before the sleep and must be replaced by the start-up LMS.
        record.uncUs = 50000;
        record.refLms = 777;
        record.refWeek = 1700;
        record.refMsOfWeek = 1000;
        record.rtcLow = 1000;
        record.rtcHigh = 0;
        record.gpsValid = 1;
        record.utcOffsetValid = 1;
        record.utcOffsetMs = 16000;
        auto rtc = static_cast<uint64_t>(1000 + sleepMs);
        const uint32_t words[2] = {static_cast<uint32_t>(rtc), static_cast<uint32_t>(rtc >> 32)};
        // Called from within this helper so that the start-up values are in place before the
        // caller hands the returned record to RecoverFromSleep.
        tm.OnMeStart(5000, words, 1, 0.0);
        return record;
    }

    RecordingEngine engine;
    FakeMsmtMgr msmt;
    LxPeTimeManager tm;
};

TEST_F(SleepRecoveryTest, an_hour_of_sleep_restores_gps_time_with_grown_uncertainty) {
    tm.RecoverFromSleep(Sleep(3600000.0));
    ASSERT_TRUE(tm.IsTimeKnown());
    EXPECT_EQ(tm.Record().refLms, 5000u);
    EXPECT_EQ(tm.Record().refWeek, 1700);
    // 1000 ms of the week plus 3600000 ms of sleep.
    EXPECT_EQ(tm.Record().refMsOfWeek, 3601000u);
    // 50 ms + 100 ppm of an hour is 410 ms, below the 1 s floor.
    EXPECT_EQ(tm.Record().uncUs, 1000000u);
    EXPECT_EQ(tm.GetLastSleepS(), 3600u);
    EXPECT_TRUE(tm.HasTimeSource(LxPeTimeManager::kSourceStored));
    EXPECT_TRUE(tm.IsUtcOffsetValid());
    // An hour is too long for the initial Dopplers, which are given up from 300 s on.
    EXPECT_EQ(msmt.dopplersValid, 0);
    // Recovery runs once per run.
    tm.Reset();
    tm.RecoverFromSleep(Sleep(1000.0));
    EXPECT_FALSE(tm.IsTimeKnown());
}

// The chip hands back the RTC words the host stamped, with the unit id in
// the high word's upper half and the time the RTC ran on since as the
// amount to add: the sleep is that amount, whatever the unit id.
TEST_F(SleepRecoveryTest, the_unit_id_beside_the_rtc_is_no_part_of_the_sleep) {
    const struct {
        uint32_t unitId;
        uint32_t rtcHigh;
        double addMs;
    } cases[] = {{0, 0, 21100.0}, {37, 0, 21100.0}, {255, 0xFFFF, 3600000.0}, {143, 7, 500.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unitId);
        LxPeTimeManager m;
        // The low word equals the one in the record and so does the lower half of the high word.
        // The RTC difference is therefore zero and the whole sleep comes from the amount to add.
        const uint32_t words[2] = {65900, (c.unitId << 16) | c.rtcHigh};
        m.OnMeStart(5000, words, 1, c.addMs);
        EXPECT_EQ(m.GetUnitId(), c.unitId);
        LxPeTimeRecord record;
        record.uncUs = 12000;
        record.refLms = 777;
        record.refWeek = 1316;
        record.refMsOfWeek = 518466000;
        record.rtcLow = 65900;
        record.rtcHigh = static_cast<uint16_t>(c.rtcHigh);
        record.gpsValid = 1;
        m.RecoverFromSleep(record);
        ASSERT_TRUE(m.IsTimeKnown());
        EXPECT_EQ(m.Record().refLms, 5000u);
        // In the first case 518466000 + 21100 = 518487100, still within the same week.
        EXPECT_EQ(m.Record().refMsOfWeek, 518466000u + static_cast<uint32_t>(c.addMs));
    }
}

TEST_F(SleepRecoveryTest, the_recovery_keeps_its_uncertainty_in_whole_seconds) {
    struct Case {
        uint32_t recordUncUs;
        uint32_t uncS;
    } cases[] = {
        {50000, 1},        // below the 1 s floor
        {250000000, 250},  // 250 s + 100 ppm of an hour
        {599999000, 0},    // grown past 600 s: no recovery
    };
    for (const Case& c : cases) {
        LxPeTimeManager m;
        // Zero stands for no recovery, both before the first one and after a failed one.
        EXPECT_EQ(m.GetSleepRecoveryUncS(), 0u) << "none before a recovery";
        // An hour of sleep adds 100 ppm, 0.36 s. 250 s becomes 250.36 s and is cut to 250, while
        // 599.999 s becomes 600.359 s and exceeds the limit.
        const uint32_t words[2] = {1000 + 3600000, 0};
        m.OnMeStart(5000, words, 1, 0.0);
        LxPeTimeRecord record;
        record.uncUs = c.recordUncUs;
        record.refWeek = 1700;
        record.rtcLow = 1000;
        record.rtcHigh = 0;
        record.gpsValid = 1;
        m.RecoverFromSleep(record);
        EXPECT_EQ(m.GetSleepRecoveryUncS(), c.uncS) << c.recordUncUs;
    }
}

TEST_F(SleepRecoveryTest, short_sleep_keeps_initial_dopplers) {
    struct Case {
        double sleepMs;
        int dopplers;
    };
    // The limit is 300 s and exclusive: 299 s keeps the Dopplers and exactly 300 s does not.
    for (const Case& c : {Case{299000.0, 1}, Case{300000.0, 0}}) {
        LxPeTimeManager m;
        FakeMsmtMgr measurements;
        m.SetMsmtMgr(&measurements);
        auto rtc = static_cast<uint32_t>(1000 + c.sleepMs);
        const uint32_t words[2] = {rtc, 0};
        m.OnMeStart(5000, words, 1, 0.0);
        LxPeTimeRecord record;
        record.uncUs = 1000;
        record.refWeek = 1700;
        record.rtcLow = 1000;
        record.rtcHigh = 0;
        record.gpsValid = 1;
        m.RecoverFromSleep(record);
        EXPECT_EQ(measurements.dopplersValid, c.dopplers) << c.sleepMs;
    }
}

TEST_F(SleepRecoveryTest, recovery_fails_with_its_reason) {
    struct Case {
        double sleepMs;
        const char* reason;
    };
    // Eight days is past the longest sleep accepted. With equal RTC values and nothing to add
    // there is no sleep time at all, which is an error and not a sleep of zero.
    const Case cases[] = {{8.0 * 86400000.0, "sleep time too long (8.00 days)"},
                          {0.0, "sleep time could not be determined"}};
    for (const Case& c : cases) {
        // A new engine per case starts with an empty log, so a message from an earlier case cannot
        // satisfy this one.
        RecordingEngine local;
        LxPeTimeManager m;
        auto rtc = static_cast<uint64_t>(1000 + c.sleepMs);
        const uint32_t words[2] = {static_cast<uint32_t>(rtc), static_cast<uint32_t>(rtc >> 32)};
        m.OnMeStart(5000, words, 1, 0.0);
        LxPeTimeRecord record;
        record.uncUs = 1000;
        record.refWeek = 1700;
        record.rtcLow = 1000;
        record.gpsValid = 1;
        record.rtcHigh = 0;
        m.RecoverFromSleep(record);
        EXPECT_FALSE(m.IsTimeKnown());
        EXPECT_EQ(m.GetLastSleepS(), 0u);
        EXPECT_TRUE(local.host.Logged(c.reason)) << c.reason;
    }
    // An RTC that went backwards gives no sleep time.
    RecordingEngine local;
    LxPeTimeManager m;
    // The start-up RTC of 10 lies before the stored 1000.
    const uint32_t words[2] = {10, 0};
    m.OnMeStart(5000, words, 1, 0.0);
    LxPeTimeRecord record;
    record.rtcLow = 1000;
    record.rtcHigh = 0;
    record.gpsValid = 1;
    record.uncUs = 1;
    m.RecoverFromSleep(record);
    EXPECT_TRUE(local.host.Logged("Sleep time negative!"));
    EXPECT_FALSE(m.IsTimeKnown());
}

// Starts on day 1461, the last of the four-year period (366 + 3 * 365). 86000000 + 1000000 ms
// passes midnight by 600000 ms, so the day goes back to 1 and the period from 5 to 6.
TEST_F(SleepRecoveryTest, glonass_record_advances_day_and_period) {
    LxPeTimeRecord record;
    record.uncUs = 1000;
    record.glnsValid = 1;
    record.N4 = 5;
    record.Nt = 1461;
    record.glnsMsOfDay = 86000000;
    record.rtcLow = 1000;
    record.rtcHigh = 0;
    const uint32_t words[2] = {1000 + 1000000, 0};
    tm.OnMeStart(5000, words, 1, 0.0);
    tm.RecoverFromSleep(record);
    ASSERT_TRUE(tm.IsGlnsValid());
    EXPECT_EQ(tm.Record().N4, 6);
    EXPECT_EQ(tm.Record().Nt, 1);
    EXPECT_EQ(tm.Record().glnsMsOfDay, 600000u);
}

}  // namespace

namespace {

// The offset is the GPS time of day plus three hours minus the GLONASS time of day: 36000.25 +
// 10800 - 46782.25 = 18 s. The schedule cannot give it, so it can only come from the signals.
TEST(LxPeTimeManagerSigMeas, gps_and_glonass_signal_times_give_the_offset) {
    RecordingEngine engine;
    FakeMsmtMgr msmt;
    LxPeTimeManager tm;
    tm.SetMsmtMgr(&msmt);
    // Week 2500 lies past the built-in schedule; time of week 2 days + 36000.25 s.
    tm.InitializeWithGpsTime(30000, 2500, 208800250, 1000);
    ASSERT_FALSE(tm.IsUtcOffsetValid());
    const double gpsTow = 2 * 86400.0 + 36000.25;
    const double glnsTod = 36000.25 + 10800.0 - 18.0;
    msmt.Put(3, gpsTow);
    msmt.Put(55, glnsTod);
    // One satellite per system counts only after the first minute.
    tm.UpdateLeapSecFromSigMeas();
    EXPECT_FALSE(tm.IsUtcOffsetValid());
    // The second satellite of each system is 50 ms later than the first. The spread is the same in
    // both systems and must not show in the offset.
    msmt.Put(7, gpsTow + 0.05);
    msmt.Put(60, glnsTod + 0.05);
    tm.UpdateLeapSecFromSigMeas();
    EXPECT_TRUE(tm.IsUtcOffsetValid());
    EXPECT_EQ(tm.GetUtcOffsetMs(), 18000);
    EXPECT_EQ(tm.GetUtcOffsetPriority(), 5);
    // With the offset known, GLONASS time follows from GPS time without being set.
    EXPECT_TRUE(tm.IsGlnsValid());
}

// The measurement epochs themselves bring the offset: each epoch's LMS
// reaching the time manager tries the signal times, so that GLONASS time
// follows from GPS time once both systems are measured.
TEST(LxPeTimeManagerSigMeas, each_epoch_tries_the_signal_times) {
    RecordingEngine engine;
    FakeMsmtMgr msmt;
    LxPeTimeManager tm;
    tm.SetMsmtMgr(&msmt);
    tm.InitializeWithGpsTime(30000, 2500, 208800250, 1000);
    const double gpsTow = 2 * 86400.0 + 36000.25;
    const double glnsTod = 36000.25 + 10800.0 - 18.0;
    msmt.Put(3, gpsTow);
    msmt.Put(7, gpsTow + 0.05);
    // Sets the epoch's LMS, which also makes the manager try the signal times. It is still within
    // the first minute, so two satellites per system are needed.
    tm.SetCurrentAsicLms(31000);
    EXPECT_FALSE(tm.IsUtcOffsetValid()) << "GPS alone tells nothing of UTC";
    msmt.Put(55, glnsTod);
    msmt.Put(60, glnsTod + 0.05);
    tm.SetCurrentAsicLms(32000);
    EXPECT_TRUE(tm.IsUtcOffsetValid());
    EXPECT_EQ(tm.GetUtcOffsetMs(), 18000);
    EXPECT_TRUE(tm.IsGlnsValid());
}

// UTC is rounded to the nearest second and the rest is returned with its sign. 10:30:00.250 plus
// 61.5 s is 10:31:01.750, which gives 10:31:02 and a rest of -250 ms.
TEST(LxPeTimeManagerSigMeas, utc_at_the_current_lms_follows_the_reference) {
    RecordingEngine engine;
    LxPeTimeManager tm;
    uint16_t week = 0;
    uint32_t ms = 0;
    GpsOf(Utc(2026, 12, 21, 10, 30, 0), 18, &week, &ms);
    tm.InitializeWithGpsTime(10000, week, ms + 250, 1000);
    tm.SetCurrentAsicLms(10000 + 61500);
    LxPeUtcTime u;
    bool known = false;
    int32_t rest = 0;
    tm.UtcAtCurrentLms(&u, &known, &rest);
    ASSERT_TRUE(known);
    LxPeDateTime d = LxPeDateTime::FromUtcTime(u);
    EXPECT_EQ(d.hour, 10);
    EXPECT_EQ(d.minute, 31);
    EXPECT_EQ(d.second, 2);
    EXPECT_EQ(rest, -250);
}

}  // namespace

namespace {

// The stored offset is judged apart from the time: it may be taken even when the sleep was too
// long to recover the time. It is dropped if a quarter start, where a leap second may come, lies
// within the sleep or too close to its end.
TEST(LxPeTimeManagerSleep, stored_offset_is_kept_only_when_no_quarter_start_was_slept_through) {
    struct Case {
        sys_seconds stored;
        double sleepDays;
        bool taken;
    };
    const Case cases[] = {
        // Past the built-in schedule, so only the record can give the offset.
        {Utc(2027, 8, 5), 8.0, true},     // recovery fails (too long) but the offset holds
        {Utc(2027, 8, 5), 2.0, true},
        {Utc(2027, 6, 29), 3.0, false},   // slept through 2027-07-01
        {Utc(2027, 9, 29, 12), 0.5, false},  // within a day of the quarter start
    };
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxPeTimeManager m;
        uint16_t week = 0;
        uint32_t ms = 0;
        // 17 s differs from the initial 16000 ms and from the schedule's last 18000 ms, so a match
        // can only come from the record.
        GpsOf(c.stored, 17, &week, &ms);
        LxPeTimeRecord record;
        record.uncUs = 1000;
        record.refWeek = week;
        record.refMsOfWeek = ms;
        record.rtcLow = 0;
        record.rtcHigh = 0;
        record.gpsValid = 1;
        record.utcOffsetValid = 1;
        record.utcOffsetMs = 17000;
        // The stored RTC is 0, so the start-up RTC is the sleep itself.
        auto rtc = static_cast<uint64_t>(c.sleepDays * 86400000.0);
        const uint32_t words[2] = {static_cast<uint32_t>(rtc), static_cast<uint32_t>(rtc >> 32)};
        m.OnMeStart(5000, words, 1, 0.0);
        m.RecoverFromSleep(record);
        EXPECT_EQ(m.IsUtcOffsetValid(), c.taken) << c.sleepDays;
        EXPECT_EQ(m.GetUtcOffsetMs(), c.taken ? 17000 : 16000) << c.sleepDays;
    }
}

}  // namespace
