#include "engine/navigation/LxPeSensHeading.h"

#include <gtest/gtest.h>

#include "engine/navigation/LxPeSensMgr.h"
#include "engine/navigation/LxPeSensRecordList.h"
#include "engine/navigation/tests/SensTestSupport.h"

namespace {

// The heading filter inside a manager with turn detection and heading output.
struct HeadingFixture {
    explicit HeadingFixture(bool headingOut = true) : mgr(&log.host) {
        LxSensConfig config = {};
        config.bytes[LxPeSensMgr::kTurnDetect] = 1;
        config.bytes[LxPeSensMgr::kHeadingOut] = headingOut ? 1 : 0;
        mgr.SetSensConfig(&config);
    }
    // Returns true with the record when one was produced.
    bool Close(LxPeSensRecord* record) {
        heading().PerSecond();
        list.Clear();
        if (heading().Output(&list) == 0) {
            return false;
        }
        *record = list.Get(0);
        return true;
    }
    LxPeSensHeading& heading() { return mgr.Heading(); }
    SensLogCapture log;
    LxPeSensMgr mgr;
    LxPeSensRecordList list;
};

}  // namespace

TEST(LxPeSensHeading, headings_either_side_of_north_average_near_360) {
    HeadingFixture f;
    // Settle the smoothed heading just west of north.
    uint32_t t = 1000;
    LxPeSensRecord record = {};
    for (int i = 0; i < 200; ++i) {
        f.heading().OrientationInput(t += 5, 359.5f);
    }
    f.Close(&record);
    t = 5000;
    const float headings[] = {359.0f, 1.0f, 359.0f, 1.0f};
    for (float h : headings) {
        f.heading().OrientationInput(t, h);
        t += 100;
    }
    ASSERT_TRUE(f.Close(&record));
    EXPECT_EQ(record.Type(), 15u);
    EXPECT_EQ(record.Kind(), 2u);
    EXPECT_NEAR(record.Value(0), 360.0f, 0.01f);
    // Deviation 1 degree: the accuracy's floor of 20 stands.
    EXPECT_FLOAT_EQ(record.Accuracy(0), 20.0f);
}

TEST(LxPeSensHeading, spread_above_the_floor_is_the_accuracy) {
    HeadingFixture f;
    uint32_t t = 1000;
    const float headings[] = {100.0f, 150.0f, 100.0f, 150.0f};
    for (float h : headings) {
        f.heading().OrientationInput(t, h);
        t += 100;
    }
    LxPeSensRecord record = {};
    ASSERT_TRUE(f.Close(&record));
    EXPECT_FLOAT_EQ(record.Accuracy(0), 25.0f);
    // The next second starts empty.
    EXPECT_FALSE(f.Close(&record));
}

TEST(LxPeSensHeading, no_record_without_heading_output_or_out_of_range_headings) {
    HeadingFixture quiet(false);
    quiet.heading().OrientationInput(1000, 90.0f);
    quiet.heading().OrientationInput(1100, 90.0f);
    LxPeSensRecord record = {};
    EXPECT_FALSE(quiet.Close(&record));

    HeadingFixture f;
    f.heading().OrientationInput(1000, 361.0f);
    f.heading().OrientationInput(1100, -1.0f);
    EXPECT_EQ(f.heading().SmoothedHeading(), 0.0f);
    EXPECT_FALSE(f.Close(&record));
}

TEST(LxPeSensHeading, magnetometer_gives_an_azimuth_only_near_an_accelerometer_sample) {
    HeadingFixture f;
    // Flat device, field pointing north and down: azimuth 0, fed as a heading.
    f.heading().AccelInput(1000, 0.0f, 0.0f, 9.8f);
    f.heading().MagInput(1899, 0.0f, 20.0f, -40.0f);
    f.heading().MagInput(1999, 0.0f, 20.0f, -40.0f);
    LxPeSensRecord record = {};
    ASSERT_TRUE(f.Close(&record));
    EXPECT_NEAR(record.Value(0), 0.0f, 1e-3);

    // 1.2 s after the accelerometer sample nothing is fed.
    f.heading().AccelInput(3000, 0.0f, 0.0f, 9.8f);
    f.heading().MagInput(4200, 20.0f, 0.0f, -40.0f);
    f.heading().MagInput(4300, 20.0f, 0.0f, -40.0f);
    EXPECT_FALSE(f.Close(&record));
}
