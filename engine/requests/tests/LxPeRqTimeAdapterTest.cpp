/*
 * Checks the conversion between local milliseconds and GPS time, before and after the time manager
 * is given a time.
 */
#include "engine/requests/LxPeRqTimeAdapter.h"

#include <gtest/gtest.h>

#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

TEST(LxPeRqTimeAdapter, aged_time_moves_back_into_the_previous_week) {
    ClockHost host;
    LxPeTimeManager time;
    LxPeOscMgr osc(100e-9, &time);
    LxPeRqTimeAdapter adapter(&time, &osc);
    EXPECT_FALSE(adapter.HasTime());
    LxPeGpsTimeMs t;
    t.week = 2300;
    t.msOfWeek = 50000;
    adapter.GpsTimeMinusSec(100, &t);
    EXPECT_EQ(t.msOfWeek, 50000u) << "nothing moves without a valid time";

    time.InitializeWithGpsTime(1000, 2300, 50000, 100);
    ASSERT_TRUE(adapter.HasTime());
    EXPECT_TRUE(adapter.HasGpsTime());
    adapter.LmsToGps(1000, &t);
    EXPECT_EQ(t.week, 2300);
    EXPECT_EQ(t.msOfWeek, 50000u);
    adapter.GpsTimeMinusSec(100, &t);
    EXPECT_EQ(t.week, 2299);
    // 50000 ms less 100 s is -50000 ms, so a week of 604800000 ms is borrowed and the week number
    // drops by one.
    EXPECT_EQ(t.msOfWeek, 604800000u - 50000u);
    LxPeGpsTimeMs corrected;
    double accuracyS = 0.0;
    EXPECT_EQ(adapter.LmsToCorrectedGps(2000.0, &corrected, &accuracyS), 0);
    // LMS 1000 stands for 50000 ms, so LMS 2000 is 1000 ms later.
    EXPECT_EQ(corrected.msOfWeek, 51000u);
}

}  // namespace
