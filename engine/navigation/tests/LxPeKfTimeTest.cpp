/*
 * Checks what LxPeKF reports when its answers come from linked collaborators: GPS and UTC time,
 * stored channel biases and the built-in almanac flag. Each test fills an LxPeKfLinks with the one
 * pointer it needs, builds the filter on it and reads back through the filter's own getters. The
 * RecordingEngine is declared first, so it outlives everything else the test builds.
 */
#include <gtest/gtest.h>

#include "engine/assistance/LxNvMem.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeKfFixRecord.h"

TEST(LxPeKF, gps_time_of_the_filter_from_the_time_manager) {
    RecordingEngine engine;
    LxPeTimeManager time;
    LxPeKfLinks links;
    links.time = &time;
    LxPeKF kf(links);
    uint32_t seconds = 0;
    // The link is present but the manager holds no time yet, so callers have to learn that from
    // the return value.
    EXPECT_FALSE(kf.GpsSeconds(1000, &seconds));
    LxPeKfFixRecord record;
    EXPECT_FALSE(kf.FillFixTime(1000, &record));
    EXPECT_EQ(record.timeUncertainty, 4294967295.0) << "untouched without time";
    double offset = 0.0;
    EXPECT_FALSE(kf.SystemTimeOffsetMs(false, &offset));
    EXPECT_EQ(kf.TimeMgrUncertaintyUs(), LxPeTimeManager::kNoTime);

    // LMS 10 000 000 is 2020-07-01 00:00:00 GPS time (week 2112, 259200 s).
    time.InitializeWithGpsTime(10000000, 2112, 259200000, 1000);
    time.SetCurrentAsicLms(10000000);
    ASSERT_TRUE(kf.GpsSeconds(10001500, &seconds));
    // LMS 10001500 lies 1.5 s past the reference, which gives 259201.5 s of the week; the half
    // second is dropped.
    EXPECT_EQ(seconds, 2112u * 604800u + 259201u);
    EXPECT_EQ(kf.TimeMgrUncertaintyUs(), 1000u);
    ASSERT_TRUE(kf.SystemTimeOffsetMs(false, &offset));
    EXPECT_DOUBLE_EQ(offset, 259200000.0 - 10000000.0);

    ASSERT_TRUE(kf.FillFixTime(10000250, &record));
    EXPECT_EQ(record.gpsWeek, 2112);
    EXPECT_NEAR(record.gpsTowS, 259200.25, 1e-6);
    // Taking 18 leap seconds from 00:00:00.25 on 1 July steps back over midnight, hence 30 June,
    // 23:59:42.25.
    EXPECT_EQ(record.year, 2020);
    EXPECT_EQ(record.month, 6);
    EXPECT_EQ(record.day, 30);
    EXPECT_EQ(record.hour, 23);
    EXPECT_EQ(record.minute, 59);
    EXPECT_NEAR(record.utcSeconds, 60.0 - 18.0 + 0.25, 1e-6) << "18 leap seconds";
    EXPECT_EQ(record.timeUncertainty, 1000.0);
}

TEST(LxPeKF, stored_glonass_biases_come_from_the_store) {
    RecordingEngine engine;
    GlnsIcBiasMgr icBias;
    icBias.Update(2, 7, 1.5, 0.5);
    LxPeKfLinks links;
    links.icBias = &icBias;
    LxPeKF kf(links);
    uint32_t t0 = 0;
    double bias = 0.0;
    double variance = 0.0;
    ASSERT_TRUE(kf.StoredGlnsBias(2, &t0, &bias, &variance));
    EXPECT_EQ(t0, 7u);
    EXPECT_DOUBLE_EQ(bias, 1.5);
    EXPECT_DOUBLE_EQ(variance, 0.5);
    // Channel 3 was never stored; 14 and -1 have to be turned away before the store can panic over
    // them.
    for (int channel : {3, 14, -1}) {
        EXPECT_FALSE(kf.StoredGlnsBias(channel, &t0, &bias, &variance)) << channel;
    }
    EXPECT_TRUE(engine.host.panics.empty()) << "an index outside the table is refused first";
}

TEST(LxPeKF, ignoring_the_built_in_almanac_follows_the_store_ignore_word) {
    struct Case {
        const char* what;
        // Only 0x40 decides the flag: 0x840 contains it and gives 1, while 0x800 and 0x03 do not
        // and give 0.
        uint32_t ignoreBits;
        uint8_t ignoreRomAlm;
    } cases[] = {
        {"nothing ignored", 0, 0},
        {"built-in almanac ignored", 0x40, 1},
        {"with the terrain option", 0x840, 1},
        {"terrain option alone", 0x800, 0},
        {"time and oscillator ignored", 0x03, 0},
    };
    for (const Case& c : cases) {
        // A new engine per case keeps a message logged by an earlier case from satisfying this
        // one.
        RecordingEngine engine;
        LxNvMem nv{LxNvMemLinks()};
        nv.SetDataToIgnore(c.ignoreBits, false);
        LxPeKfLinks links;
        links.nv = &nv;
        LxPeKF kf(links);
        kf.UpdateIgnoreRomAlm();
        EXPECT_EQ(kf.IgnoreRomAlm(), c.ignoreRomAlm) << c.what;
        EXPECT_TRUE(engine.host.Logged(c.ignoreRomAlm != 0 ? "KF set to IGNORE_ROM_ALM\n"
                                                           : "KF set to NOT IGNORE_ROM_ALM\n"))
            << c.what;
    }
}
