/*
 * Tests the aiding store and the flag list alone, with no task or chip behind them. The store
 * keeps a presence mark apart from each value, so a move can drop the source's mark and leave its
 * number readable. Each test calls Reset or Clear before it reads anything.
 */
#include "engine/tracking/LxDspTrkAiding.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

TEST(LxDspTrkAiding, set_overwrites_and_refuses_a_source_above_12) {
    RecordingEngine engine;
    LxDspTrkAiding aiding;
    aiding.Reset();
    EXPECT_EQ(aiding.Set(3, 1.5), 1);
    EXPECT_EQ(aiding.Set(3, 2.5), 1);
    EXPECT_EQ(aiding.Has(3), 1);
    EXPECT_DOUBLE_EQ(aiding.Value(3), 2.5);
    EXPECT_TRUE(engine.host.panics.empty());
    // Source 12 is the last one accepted, so 13 returns 0, raises one panic and leaves no mark.
    EXPECT_EQ(aiding.Set(13, 9.0), 0);
    EXPECT_EQ(engine.host.panics.size(), 1u);
    EXPECT_EQ(aiding.Has(13), 0);
}

TEST(LxDspTrkAiding, move_acts_only_on_a_present_source) {
    LxDspTrkAiding aiding;
    aiding.Reset();
    aiding.Move(4, 5, 7.0);
    EXPECT_EQ(aiding.Has(4), 0);
    EXPECT_EQ(aiding.Has(5), 0);
    aiding.Set(4, 0.3);
    aiding.Move(4, 5, 7.0);
    EXPECT_EQ(aiding.Has(4), 0);
    EXPECT_EQ(aiding.Has(5), 1);
    EXPECT_DOUBLE_EQ(aiding.Value(5), 7.0);
    // The moved-from value stays readable.
    EXPECT_DOUBLE_EQ(aiding.Value(4), 0.3);
    aiding.Reset();
    EXPECT_EQ(aiding.Has(5), 0);
    EXPECT_DOUBLE_EQ(aiding.Value(5), 0.0);
}

TEST(LxDspTrkFlags, prints_a_dot_for_each_flag_not_evaluated) {
    LxDspTrkFlags flags;
    flags.Clear();
    EXPECT_EQ(std::string(flags.ToString()), std::string(21, '.'));
    // Index 0 prints first: 0 true, 2 false and 20 true give T, a dot, n, seventeen dots and V.
    flags.Set(0, true);
    flags.Set(2, false);
    flags.Set(20, true);
    EXPECT_EQ(std::string(flags.ToString()), "T.n.................V");
    flags.Set(0, false);
    EXPECT_EQ(flags.Letter(0, 'T', 't'), 't');
    flags.Clear();
    EXPECT_EQ(std::string(flags.ToString()), std::string(21, '.'));
}

}  // namespace
