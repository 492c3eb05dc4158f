#include "engine/measurement/frames/LxMeFrameAidMgr.h"

#include <gtest/gtest.h>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/measurement/tests/FrameTestDoubles.h"

namespace {

struct AidFixture {
    RecordingEngine engine;
    RecordingFramePosEng posEng;
    LxMeFrameAidMgr aid{&posEng};
};

TEST(LxMeFrameAidMgr, telemetry_and_hand_over_words_predict_the_boundary_and_tow) {
    AidFixture f;
    uint32_t tow = 0;
    int32_t offset = 0;
    int32_t uncertainty = 0;
    EXPECT_EQ(f.aid.GetAiding(101.0, &tow, &offset, &uncertainty), 0);
    EXPECT_EQ(tow, LxMeFrameAidMgr::kNone);
    // One satellite's subframe started at 99.4 s, TOW count 500 at its end.
    f.aid.UpdateAiding(100.0, 30);
    f.aid.UpdateAiding(100.6, 60, 500);
    const struct {
        double timeS;
        uint32_t tow;
        int32_t offset;
        int usable;
    } cases[] = {
        {101.0, 500, 80, 1},   // 1.6 s after the start: 80 bits in
        {107.0, 501, 80, 1},   // one subframe later
        {99.5, 500, 5, 1},     // just after the start
        {699.4, 600, 0, 1},    // ten minutes on: 2 bits of drift
        {3099.4, 1000, 0, 0},  // 50 minutes on: the uncertainty is too large
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.aid.GetAiding(c.timeS, &tow, &offset, &uncertainty), c.usable) << c.timeS;
        EXPECT_EQ(tow, c.tow) << c.timeS;
        EXPECT_EQ(offset, c.offset) << c.timeS;
    }
}

TEST(LxMeFrameAidMgr, two_best_pairs_with_equal_counters_give_no_aiding) {
    AidFixture f;
    uint32_t tow = 0;
    int32_t offset = 0;
    int32_t uncertainty = 0;
    f.aid.UpdateAiding(100.0, 30);        // subframe start 99400
    f.aid.UpdateAiding(100.56, 60, 500);  // start 99360: 2 bits early
    f.aid.UpdateAiding(100.64, 60, 500);  // start 99440: 2 bits late
    EXPECT_EQ(f.aid.GetAiding(101.0, &tow, &offset, &uncertainty), 0);
    // A confirmation of the first hand-over word one subframe later raises
    // its counter: that pair wins.
    f.aid.UpdateAiding(106.56, 60, 501);
    EXPECT_EQ(f.aid.GetAiding(107.0, &tow, &offset, &uncertainty), 1);
    EXPECT_EQ(tow, 501u);
}

TEST(LxMeFrameAidMgr, time_comparisons) {
    AidFixture f;
    const struct {
        uint32_t a, b;
        int32_t offset, uncertainty;
        bool match;
    } cases[] = {
        {6000, 6000, 0, 2, true},         {6040, 6000, 2, 2, true}, {6000, 6060, -3, 2, false},
        {12000 - 20, 6000, 299, 2, true},  // one bit short of a subframe
        {1008000, 6000, 0, 2, true},       // 1002 s: 13 ms of drift
        {4008000, 6000, 0, 4, false},      // 4002 s: 52 ms of drift
    };
    for (const auto& c : cases) {
        int32_t offset = 0;
        int32_t uncertainty = 0;
        f.aid.CompareTimes(c.a, c.b, &offset, &uncertainty);
        EXPECT_EQ(offset, c.offset) << c.a;
        EXPECT_EQ(uncertainty, c.uncertainty) << c.a;
        EXPECT_EQ(f.aid.MatchTimes(c.a, c.b), c.match) << c.a;
    }
    EXPECT_FALSE(f.aid.MatchTimes(LxMeFrameAidMgr::kNone, 6000));
    EXPECT_EQ(f.aid.WrapTow(100800), 0u);
    EXPECT_EQ(f.aid.Ms2BitsCeil(21), 2u);
}

TEST(LxMeFrameAidMgr, searching_count_and_reset) {
    AidFixture f;
    EXPECT_FALSE(f.aid.AnySearching());
    f.aid.CountSearching(true);
    f.aid.CountSearching(true);
    f.aid.CountSearching(false);
    EXPECT_TRUE(f.aid.AnySearching());
    f.aid.UpdateAiding(100.0, 30);
    f.aid.UpdateAiding(100.6, 60, 500);
    f.aid.Reset();
    EXPECT_FALSE(f.aid.AnySearching());
    uint32_t tow = 0;
    int32_t offset = 0;
    int32_t uncertainty = 0;
    EXPECT_EQ(f.aid.GetAiding(101.0, &tow, &offset, &uncertainty), 0);
    EXPECT_TRUE(f.engine.host.Logged("LxMeFrameAidMgr::Reset()\n"));
}

}  // namespace
