/*
 * Feeds hand-built GLONASS strings to the GLONASS time manager and checks when time of day, day
 * number, four-year period and GPS offset become seen, confirmed or dropped. Each string carries
 * two clocks, the local millisecond count (LMS) and a millisecond of day, and most cases work by
 * making these agree or disagree. The fixture links a real status manager, which must have had a
 * recent string 2 with a clear health field for the channel before other strings count. For that
 * reason the helpers refresh the health first and then hand over the string under test.
 */
#include "engine/assistance/GlnsTimeMgr.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/assistance/LxPeDateTime.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/tests/GlnsFixture.h"
#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

// Satellite ids for GLONASS are channel + 59 here, so this channel is id 60.
constexpr int8_t kFcn = 1;
constexpr uint32_t kL = 7000000;
constexpr uint32_t kMin = 60000;

// Holds the managers and builds strings for them. The time manager under test keeps pointers to
// time and status, so it is declared last and destroyed first.
struct TimeFixture {
    TimeFixture() {
        time.SetCurrentAsicLms(kL - 10000);
        LxPeGlnSvStatusMgr::Links links;
        links.time = &time;
        status.SetLinks(links);
        glns = std::make_unique<GlnsTimeMgr>(nullptr, &time, &status);
        glns->Reset();
        // Sent 10 s ahead of kL, so the channel is already healthy when a test sends its first
        // string there.
        Healthy(kL - 10000);
    }
    // Fills in what the strings have in common; the caller adds the fields of its own string type.
    // The receive time is in seconds, so the count is divided by 1000.0 to keep its milliseconds.
    LxPeGlnsString String(uint32_t number, uint32_t lms, uint32_t todMs) {
        LxPeGlnsString s;
        s.fcn = kFcn;
        s.svId = static_cast<uint16_t>(kFcn + 59);
        s.flags = 1;
        s.todMs = todMs;
        s.lmsS = lms / 1000.0;
        glns::PutBits(s.words, 1, 4, number);
        return s;
    }
    // String 2 with Bn clear to the status manager and the time manager.
    void Healthy(uint32_t lms) {
        time.SetCurrentAsicLms(lms);
        LxPeGlnsString s = String(2, lms, 0);
        status.SetGlonassDataString(s, 2);
        glns->OnString(s);
    }
    // Keeps the status manager's health of the channel recent.
    void Refresh(uint32_t lms) {
        time.SetCurrentAsicLms(lms);
        status.SetGlonassDataString(String(2, lms, 0), 2);
    }
    void Send(LxPeGlnsString s, uint32_t lms) {
        // Must come before OnString, or a test that runs over minutes could have its string turned
        // down for stale health rather than for the reason being tested.
        Refresh(lms);
        glns->OnString(s);
    }
    // Writes the time of day into the string as hours, minutes and a half-minute bit. 11700000 ms
    // becomes 3, 15 and 0. A nonzero tkOffsetMs makes that field contradict the string's
    // millisecond of day.
    void String1(uint32_t lms, uint32_t todMs, int32_t tkOffsetMs = 0) {
        LxPeGlnsString s = String(1, lms, todMs);
        const uint32_t tk = static_cast<uint32_t>(static_cast<int32_t>(todMs) + tkOffsetMs);
        glns::PutBits(s.words, 9, 5, tk / 3600000);
        glns::PutBits(s.words, 14, 6, tk % 3600000 / 60000);
        glns::PutBits(s.words, 20, 1, tk % 60000 / 30000);
        Send(s, lms);
    }
    void String4(uint32_t lms, uint32_t todMs, uint32_t nt) {
        LxPeGlnsString s = String(4, lms, todMs);
        glns::PutBits(s.words, 59, 11, nt);
        Send(s, lms);
    }
    void String5(uint32_t lms, uint32_t todMs, uint32_t n4, double tauGpsS) {
        LxPeGlnsString s = String(5, lms, todMs);
        glns::PutBits(s.words, 49, 5, n4);
        // Sign and magnitude in steps of 2^-30 s, so 1e-7 s is stored as 107.
        glns::PutSm(s.words, 54, 22, glns::Scaled(tauGpsS, -30));
        Send(s, lms);
    }
    RecordingEngine engine;
    LxPeTimeManager time;
    LxPeGlnSvStatusMgr status;
    std::unique_ptr<GlnsTimeMgr> glns;
};

TEST(GlnsTimeMgr, two_strings_1_a_minute_apart_confirm_the_time_of_day) {
    struct Case {
        const char* name;
        int32_t secondLmsOffsetMs;  // beyond the minute
        int32_t tkOffsetMs;         // of the second string
        bool confirmed;
        bool known;
        bool mismatch;
    };
    // Both strings are a minute apart by their own time of day; the offset changes only the local
    // count. 999 ms is tolerated and 5 s is a mismatch, though one mismatch does not drop the
    // known time. When the tk field disagrees with the millisecond of day, the string neither
    // confirms nor counts as a mismatch.
    const Case cases[] = {
        {"exact", 0, 0, true, true, false},
        {"999 ms late", 999, 0, true, true, false},
        {"5 s late", 5000, 0, false, true, true},
        {"ms of day unlike tk", 0, 30000, false, true, false},
    };
    for (const Case& c : cases) {
        TimeFixture f;
        f.String1(kL, 11700000);
        EXPECT_TRUE(f.glns->HasFlag(GlnsTimeMgr::kTod, GlnsTimeMgr::kSeen)) << c.name;
        EXPECT_EQ(f.glns->GetTodMs(), 11700073u) << c.name;  // travel time added
        f.String1(kL + kMin + c.secondLmsOffsetMs, 11700000 + kMin, c.tkOffsetMs);
        EXPECT_EQ(f.glns->HasFlag(GlnsTimeMgr::kTod, GlnsTimeMgr::kConfirmed), c.confirmed)
            << c.name;
        EXPECT_EQ(f.glns->IsKnown(GlnsTimeMgr::kTod), c.known) << c.name;
        EXPECT_EQ(f.glns->MismatchSeen(), c.mismatch) << c.name;
    }
}

TEST(GlnsTimeMgr, two_contradictions_drop_the_time_of_day) {
    TimeFixture f;
    f.String1(kL, 11700000);
    f.String1(kL + kMin + 5000, 11700000 + kMin);
    EXPECT_TRUE(f.glns->IsKnown(GlnsTimeMgr::kTod));
    // The second and third strings agree with each other, but both are 5 s off the stored first
    // one, and it is the stored time they are compared with.
    f.String1(kL + 2 * kMin + 5000, 11700000 + 2 * kMin);
    EXPECT_FALSE(f.glns->IsKnown(GlnsTimeMgr::kTod));
    // The next string starts over from its own time.
    f.String1(kL + 3 * kMin + 5000, 11700000 + 3 * kMin);
    // The stored count is that of the new string, which shows that nothing of the dropped
    // reference is left.
    EXPECT_EQ(f.glns->GetTodLms(), kL + 3 * kMin + 5000);
}

TEST(GlnsTimeMgr, a_string_4_before_the_time_of_day_is_kept_for_the_same_day) {
    TimeFixture f;
    f.String4(kL, 11690000, 457);
    EXPECT_FALSE(f.glns->IsKnown(GlnsTimeMgr::kNt));
    // Ten seconds later by both clocks, so the saved day number still applies.
    f.String1(kL + 10000, 11700000);
    EXPECT_TRUE(f.glns->IsKnown(GlnsTimeMgr::kNt));
    EXPECT_EQ(f.glns->GetNt(), 457);
    EXPECT_TRUE(f.engine.host.Logged("Get Glns Nt:457 from saved string4 SvId 60"));

    // One received before midnight is not today's any more.
    TimeFixture g;
    // 86390000 ms is 23:59:50. Twenty seconds later the day has turned and the time is 00:00:10,
    // so the saved 456 is out of date and must not be taken over.
    g.String4(kL, 86390000, 456);
    g.String1(kL + 20000, 10000);
    EXPECT_FALSE(g.glns->IsKnown(GlnsTimeMgr::kNt));
}

TEST(GlnsTimeMgr, day_1461_rolls_to_day_1_of_the_next_period_at_midnight) {
    TimeFixture f;
    const uint32_t t0 = 86280000;  // 23:58:00
    f.String1(kL, t0);
    f.String1(kL + kMin, t0 + kMin);
    // 1461 = 4 * 365 + 1 is the last day of a four-year period, so the next day has to be 1 and
    // the period number has to go up from 6 to 7.
    f.String4(kL + kMin + 2000, t0 + kMin + 2000, 1461);
    f.String5(kL + kMin + 6000, t0 + kMin + 6000, 6, 2e-8);
    ASSERT_TRUE(f.glns->HasFlag(GlnsTimeMgr::kNt, GlnsTimeMgr::kSeen));
    ASSERT_TRUE(f.glns->HasFlag(GlnsTimeMgr::kN4, GlnsTimeMgr::kSeen));
    // Ten seconds into the next day.
    f.String4(kL + 130000, 10000, 1);
    EXPECT_EQ(f.glns->GetNt(), 1);
    EXPECT_EQ(f.glns->GetN4(), 7);
    EXPECT_EQ(f.glns->GetTodMs(), 10000u);
    // Here the travel time of 73 ms is taken off the local count instead of being added to the
    // time of day, which stays a round 10000. Both forms describe the same instant.
    EXPECT_EQ(f.glns->GetTodLms(), kL + 130000 - 73);
    EXPECT_TRUE(f.glns->HasFlag(GlnsTimeMgr::kNt, GlnsTimeMgr::kConfirmed));

    // A day that is not the next one by the millisecond counter does not
    // move the time of day.
    TimeFixture g;
    g.String1(kL, t0);
    g.String4(kL + 2000, t0 + 2000, 1461);
    // By the local count 300 s have passed, which would be 180000 ms into the new day, but the
    // string says 10000. The roll is refused and day and time stay as they were.
    g.String4(kL + 300000, 10000, 1);
    EXPECT_EQ(g.glns->GetNt(), 1461);
    EXPECT_EQ(g.glns->GetTodMs(), t0 + 73);
}

TEST(GlnsTimeMgr, time_is_released_once_confirmed_with_a_gps_offset_and_reaches_the_time_manager) {
    TimeFixture f;
    f.time.SetGlnsTimeMgr(f.glns.get());
    // Strings go in through the time manager, which passes them on, so this also covers the link
    // set above. No health refresh happens on this path; the fixture's string 2 is 78 s old by the
    // time of the last string.
    auto viaTime = [&f](LxPeGlnsString s, uint32_t lms) {
        f.time.SetCurrentAsicLms(lms);
        f.time.OnGlnsString(s);
    };
    // The half-minute bit can stay clear because both times used fall on whole minutes.
    auto s1 = [&f](uint32_t lms, uint32_t tod) {
        LxPeGlnsString s = f.String(1, lms, tod);
        glns::PutBits(s.words, 9, 5, tod / 3600000);
        glns::PutBits(s.words, 14, 6, tod % 3600000 / 60000);
        return s;
    };
    auto s4 = [&f](uint32_t lms, uint32_t tod) {
        LxPeGlnsString s = f.String(4, lms, tod);
        glns::PutBits(s.words, 59, 11, 457);
        return s;
    };
    auto s5 = [&f](uint32_t lms, uint32_t tod) {
        LxPeGlnsString s = f.String(5, lms, tod);
        glns::PutBits(s.words, 49, 5, 4);
        glns::PutSm(s.words, 54, 22, glns::Scaled(1.6e-7, -30));
        return s;
    };
    const uint32_t t0 = 11700000;
    // Two strings 1 confirm the time of day and two strings 4 the day. The single string 5 leaves
    // period and offset one short, so nothing is released yet.
    viaTime(s1(kL, t0), kL);
    viaTime(s1(kL + kMin, t0 + kMin), kL + kMin);
    viaTime(s4(kL + kMin + 2000, t0 + kMin + 2000), kL + kMin + 2000);
    viaTime(s4(kL + kMin + 4000, t0 + kMin + 4000), kL + kMin + 4000);
    viaTime(s5(kL + kMin + 6000, t0 + kMin + 6000), kL + kMin + 6000);
    uint32_t lms = 0;
    uint16_t N4 = 0;
    uint16_t Nt = 0;
    uint32_t ms = 0;
    uint32_t unc = 0;
    double tau = 0.0;
    // N4 seen once, and a first broadcast offset does not make it available.
    EXPECT_EQ(f.glns->GetGlnsTime(&lms, &N4, &Nt, &ms, &unc, &tau), 0);
    EXPECT_EQ(unc, GlnsTimeMgr::kNoUnc);
    EXPECT_FALSE(f.time.IsGlnsValid());
    // The second string 5 is the one that completes the set.
    viaTime(s5(kL + kMin + 8000, t0 + kMin + 8000), kL + kMin + 8000);
    ASSERT_EQ(f.glns->GetGlnsTime(&lms, &N4, &Nt, &ms, &unc, &tau), 1);
    // The reference is still the first string 1, with its travel time in the millisecond of day;
    // later strings confirmed it without moving it.
    EXPECT_EQ(lms, kL);
    EXPECT_EQ(N4, 4);
    EXPECT_EQ(Nt, 457);
    EXPECT_EQ(ms, t0 + 73);
    EXPECT_EQ(unc, 12000u);
    // One step of the field is 2^-30 s, about 0.93 ns, so rounding stays within the tolerance.
    EXPECT_NEAR(tau, 1.6e-7, 1e-9);
    EXPECT_TRUE(f.time.IsGlnsValid());
}

TEST(GlnsTimeMgr, broadcast_offsets_are_averaged_and_outliers_withdraw_it) {
    struct Case {
        const char* name;
        double values[4];
        int count;
        bool available;
        uint8_t agreement;
    };
    // Agreement rises with each matching value and an outlier takes one away. After one good value
    // it falls to 0 and the offset is withdrawn; after three it falls to 2 and the offset stays
    // available.
    const Case cases[] = {
        {"agreeing", {100e-9, 110e-9, 105e-9, 0}, 3, true, 3},
        {"outlier after one", {100e-9, 200e-9, 0, 0}, 2, false, 0},
        {"outlier after three", {100e-9, 110e-9, 105e-9, 300e-9}, 4, true, 2},
    };
    for (const Case& c : cases) {
        TimeFixture f;
        f.time.SetTauGps(100e-9);
        for (int i = 0; i < c.count; ++i) {
            f.String5(kL + 1000u * i, 11700000 + 1000u * i, 4, c.values[i]);
        }
        EXPECT_EQ(f.glns->IsTauGpsAvailable(), c.available) << c.name;
        EXPECT_EQ(f.glns->GetTauGpsCount(), c.agreement) << c.name;
    }
}

TEST(GlnsTimeMgr, leap_indicator_comes_from_string_14_of_frame_5_only) {
    struct Case {
        uint32_t tod;
        uint32_t raw;
        int32_t kp;
    };
    // Frame 5 of the superframe: (ms of day mod 150 s) / 30 s = 4.
    const Case cases[] = {{120000, 1, 1}, {120000, 2, -2}, {90000, 1, -2}};
    for (const Case& c : cases) {
        TimeFixture f;
        LxPeGlnsString s = f.String(14, kL, c.tod);
        glns::PutBits(s.words, 26, 2, c.raw);
        f.Send(s, kL);
        EXPECT_EQ(f.glns->GetKp(), c.kp) << c.tod << " " << c.raw;
    }
}

TEST(GlnsTimeMgr, strings_of_unhealthy_or_unknown_channels_are_not_used) {
    TimeFixture f;
    LxPeGlnsString bad = f.String(2, kL, 0);
    glns::PutBits(bad.words, 5, 3, 4);  // Bn bit 2
    // Calls the managers directly instead of using Send, because its refresh would deliver a clear
    // string 2 and make the channel healthy again. The status manager has to see the bad string
    // first, since the time manager relies on its verdict.
    f.time.SetCurrentAsicLms(kL);
    f.status.SetGlonassDataString(bad, 2);
    f.glns->OnString(bad);
    LxPeGlnsString s1 = f.String(1, kL, 11700000);
    // The tk field is set to 03:15 to match the millisecond of day, so the time itself gives no
    // reason for refusal.
    glns::PutBits(s1.words, 9, 5, 3);
    glns::PutBits(s1.words, 14, 6, 15);
    f.glns->OnString(s1);
    EXPECT_FALSE(f.glns->IsKnown(GlnsTimeMgr::kTod));

    TimeFixture g;
    LxPeGlnsString odd = g.String(1, kL, 11700000);
    // Channel numbers run from -7 to 6, so 9 is out of range. After that the channel is put back
    // and the id made wrong instead, so that one field is off at a time.
    odd.fcn = 9;
    g.Send(odd, kL);
    odd.fcn = kFcn;
    odd.svId = 40;
    g.Send(odd, kL);
    EXPECT_FALSE(g.glns->IsKnown(GlnsTimeMgr::kTod));
}

TEST(GlnsTimeMgr, utc_at_a_millisecond_count_from_the_items) {
    // Each item is seen only once here, which is enough for this conversion although GetGlnsTime
    // asks for more.
    TimeFixture f;
    f.String1(kL, 11700000);
    f.String4(kL + 2000, 11702000, 457);
    f.String5(kL + 4000, 11704000, 4, 1e-7);
    struct Case {
        int32_t offsetMs;
        int32_t seconds;
        int32_t remainder;
    };
    // The stored time of day is 03:15:00.073 Moscow time at kL.
    const Case cases[] = {{1500, 2, -427}, {0, 0, 73}, {-1500, -1, -427}, {-200, 0, -127}};
    for (const Case& c : cases) {
        LxPeUtcTime utc;
        uint32_t unc = 0;
        uint32_t mask = 0;
        const int32_t rest = f.glns->UtcAtLms(&utc, kL + c.offsetMs, &unc, &mask);
        // Taking off the expected whole seconds brings every row to the same 00:15:00, three hours
        // behind Moscow. Period 4 starts in 2008, and day 457 is 366 + 91, the 91st day of 2009,
        // which is 1 April.
        const LxPeDateTime d = LxPeDateTime::FromUtcTime(utc - LxPeTimePoint(c.seconds));
        EXPECT_EQ(d.year, 2009) << c.offsetMs;
        EXPECT_EQ(d.month, 4) << c.offsetMs;
        EXPECT_EQ(d.day, 1) << c.offsetMs;
        EXPECT_EQ(d.hour, 0) << c.offsetMs;
        EXPECT_EQ(d.minute, 15) << c.offsetMs;
        EXPECT_EQ(d.second, 0) << c.offsetMs;
        EXPECT_EQ(rest, c.remainder) << c.offsetMs;
        EXPECT_EQ(unc, 12000u);
        EXPECT_EQ(mask, 1u << 3);  // the reserved item only
    }
}

}  // namespace
