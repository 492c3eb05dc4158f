/*
 * Takes one adapter from a time manager without GPS time, where seconds and fix time are refused,
 * to an initialized one, then checks seconds, offset and UTC date against values worked out by
 * hand.
 */
#include "engine/requests/LxPeKfTimeAdapter.h"

#include <gtest/gtest.h>

#include "engine/navigation/LxPeKfFixRecord.h"
#include "engine/requests/tests/EngineTestHost.h"

TEST(LxPeKfTimeAdapter, gps_time_of_the_filter) {
    EngineTestHost host;
    LxPeTimeManager time;
    LxPeKfTimeAdapter adapter(&time);
    uint32_t seconds = 0;
    EXPECT_FALSE(adapter.GpsSeconds(1000, &seconds));
    LxPeKfFixRecord record;
    EXPECT_FALSE(adapter.FillFixTime(1000, &record));
    EXPECT_EQ(record.timeUncertainty, 4294967295.0) << "untouched without time";

    // LMS 10 000 000 is 2020-07-01 00:00:00 GPS time (week 2112, 259200 s).
    time.InitializeWithGpsTime(10000000, 2112, 259200000, 1000);
    time.SetCurrentAsicLms(10000000);
    // 1500 ms past the reference gives 259201.5 s of week; the half second is cut off, not rounded
    // up.
    ASSERT_TRUE(adapter.GpsSeconds(10001500, &seconds));
    EXPECT_EQ(seconds, 2112u * 604800u + 259201u);
    EXPECT_EQ(adapter.GetTimeUncertaintyUs(), 1000u);
    EXPECT_TRUE(adapter.IsTimeRefSet());
    EXPECT_TRUE(adapter.IsGpsTimeKnown());
    double offset = 0.0;
    ASSERT_TRUE(adapter.GetSystemTimeOffsetMs(false, &offset));
    EXPECT_DOUBLE_EQ(offset, 259200000.0 - 10000000.0);

    ASSERT_TRUE(adapter.FillFixTime(10000250, &record));
    EXPECT_EQ(record.gpsWeek, 2112);
    EXPECT_NEAR(record.gpsTowS, 259200.25, 1e-6);
    // GPS midnight of 1 July less 18 leap seconds is 23:59:42 UTC on 30 June, so the date falls
    // back a day and a month.
    EXPECT_EQ(record.year, 2020);
    EXPECT_EQ(record.month, 6);
    EXPECT_EQ(record.day, 30);
    EXPECT_EQ(record.hour, 23);
    EXPECT_EQ(record.minute, 59);
    EXPECT_NEAR(record.utcSeconds, 60.0 - 18.0 + 0.25, 1e-6) << "18 leap seconds";
    EXPECT_EQ(record.timeUncertainty, 1000.0);
}
