/*
 * Exercises a cache of satellite states keyed by SV and time: when a lookup hits, which slot a new
 * SV takes once the cache is full, and how the usage counters are printed and cleared. Every test
 * declares the engine before the cache, so the engine outlives it and can capture its log lines.
 */
#include "engine/navigation/LxPeSatPosCache.h"

#include <gtest/gtest.h>

#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

// x acts as a marker that tells the stored states apart; the fields not set here keep their
// defaults.
LxPeSatState State(double x, uint32_t kind = LxPeSatState::kSourceBroadcast) {
    LxPeSatState s;
    s.x = x;
    s.sourceKind = kind;
    return s;
}

TEST(LxPeSatPosCache, age_and_mode) {
    RecordingEngine engine;
    LxPeSatPosCache cache;
    cache.Put(5, 12000, State(1.0));
    struct Case {
        uint32_t lms;
        uint32_t reference;
        int32_t mode;
        bool hit;
    } cases[] = {
        {12000, 10000, 0, true},   // 2000 ms past the reference
        {12000, 9999, 0, false},   // 2001 ms
        {12000, 12500, 0, true},   // before the reference
        {12000, 10000, 1, false},  // disabled
        {12001, 10000, 0, false},  // another time
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cache.Get(5, c.lms, c.reference, c.mode, false) != nullptr, c.hit)
            << c.lms << " " << c.reference << " " << c.mode;
    }
    EXPECT_EQ(cache.Get(6, 12000, 10000, 0, false), nullptr);
    // Only the two rows marked as hits are counted; the refused lookups and the unknown SV 6 add
    // nothing.
    EXPECT_EQ(cache.Hits(), 2u);
}

TEST(LxPeSatPosCache, extended_state_serves_only_extended_requests) {
    RecordingEngine engine;
    LxPeSatPosCache cache;
    cache.Put(5, 1000, State(1.0, LxPeSatState::kSourceExtended));
    EXPECT_EQ(cache.Get(5, 1000, 1000, 0, false), nullptr);
    EXPECT_TRUE(engine.host.Logged("<SKFNAV> Stop using Cache from Ruxe.\n"));
    ASSERT_NE(cache.Get(5, 1000, 1000, 0, true), nullptr);
}

TEST(LxPeSatPosCache, full_cache_reuses_the_oldest_slot) {
    RecordingEngine engine;
    LxPeSatPosCache cache;
    // Slots fill in order, so SV n lands in slot n - 1: SV 4 in slot 3 and SV 9 in slot 8.
    for (uint32_t sv = 1; sv <= 28; ++sv) {
        // SVs 4 and 9 share the oldest time; 4 sits in the lower slot.
        const uint32_t t = (sv == 4 || sv == 9) ? 500 : 1000 + sv;
        cache.Put(sv, t, State(sv));
    }
    cache.Put(40, 2000, State(40.0));
    EXPECT_EQ(cache.GetSlot(3).svId, 40);
    EXPECT_EQ(cache.Get(4, 500, 500, 0, false), nullptr);
    ASSERT_NE(cache.Get(9, 500, 500, 0, false), nullptr);
    ASSERT_NE(cache.Get(40, 2000, 2000, 0, false), nullptr);
    // SV 9 is now the only entry left at time 500, so its slot 8 goes next.
    cache.Put(41, 2000, State(41.0));
    EXPECT_EQ(cache.GetSlot(8).svId, 41);
    // A cached SV overwrites its own slot.
    cache.Put(41, 2100, State(42.0));
    EXPECT_EQ(cache.GetSlot(8).state.x, 42.0);
    // The cache keeps one state per SV, so the entry for time 2000 went with the overwrite.
    EXPECT_EQ(cache.Get(41, 2000, 2000, 0, false), nullptr);
}

TEST(LxPeSatPosCache, histogram_prints_and_clears) {
    RecordingEngine engine;
    LxPeSatPosCache cache;
    cache.Put(5, 1000, State(1.0));
    cache.Get(5, 1000, 1000, 0, false);
    cache.CountWithFullPr();
    cache.CountWithoutFullPr();
    cache.CountWithoutFullPr();
    engine.utils.StartExperiment("cache");
    engine.utils.NextExperimentPhase("test");
    // The phase change itself prints the report; the final 2 is the two CountWithoutFullPr calls.
    // Printing clears the counters, so the direct report after it shows zeros.
    EXPECT_TRUE(engine.host.Logged("LXP,Hist,LxPeSatPosCache,0,1,1,2\n"));
    cache.ReportHistogram();
    EXPECT_TRUE(engine.host.Logged("LXP,Hist,LxPeSatPosCache,0,0,0,0\n"));
}

TEST(LxPeSatPosCache, a_cache_that_goes_is_no_longer_reported) {
    RecordingEngine engine;
    {
        LxPeSatPosCache cache;
        cache.CountWithFullPr();
    }
    // The inner block has ended the cache's life with a non-zero count, so a line here would mean
    // that the engine still reached it.
    engine.utils.StartExperiment("gone");
    engine.utils.NextExperimentPhase("test");
    EXPECT_FALSE(engine.host.Logged("LxPeSatPosCache"));
}

}  // namespace
