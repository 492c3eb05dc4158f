#include "engine/frame/LxGpsWeek.h"

#include <gtest/gtest.h>

namespace {

// Weeks of the dates the tests talk about: 1999-08-22 (week 1024),
// 2005-04-02 (1316), 2019-04-07 (2048), 2024-11-16 (2340), 2026-12-27
// (2451), 2044-07-02 (3364).
TEST(LxGpsWeek, a_truncated_week_is_placed_nearest_to_the_reference) {
    const struct {
        uint32_t truncated, modulus, reference, expected;
    } cases[] = {
        {292, 1024, 2340, 2340},  // the reference's own week
        {292, 1024, 2451, 2340},  // host time two years on
        {292, 1024, 2000, 2340},  // stored time 340 weeks back
        {292, 1024, 3364, 3364},  // past the second rollover
        {292, 1024, 3000, 3364},
        {1023, 1024, 2048, 2047},  // across the rollover: the week before
        {0, 1024, 2047, 2048},     // and the week after
        {3, 1024, 2050, 2051},
        {292, 1024, 1316, 1316},
        {292, 1024, 1316 + 512, 1316},  // a tie goes back
        {292, 1024, 1316 + 513, 2340},
        {100, 1024, 10, 100},           // no week before 0
        {2340 % 256, 256, 2345, 2340},  // 8-bit almanac weeks
        {3364 % 8192, 8192, 2451, 3364},
        {2340, 1024, 2340, 2340},  // a value above the modulus is reduced
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lxtime_ResolveWeek(c.truncated, c.modulus, c.reference), c.expected)
            << c.truncated << " mod " << c.modulus << " near " << c.reference;
    }
}

TEST(LxGpsWeek, without_a_reference_the_week_lies_in_the_1024_weeks_from_the_pivot) {
    const uint32_t pivot = lxtime_PivotWeek();
    // Built no earlier than this resolver was revised.
    EXPECT_GE(pivot, 2451u);
    for (uint32_t truncated = 0; truncated < 1024; ++truncated) {
        const uint32_t week = lxtime_ResolveWeek(truncated, 1024, kLxNoReferenceWeek);
        ASSERT_EQ(week % 1024, truncated);
        ASSERT_GE(week, pivot) << truncated;
        ASSERT_LT(week, pivot + 1024) << truncated;
    }
}

TEST(LxGpsWeek, from_a_given_pivot) {
    const struct {
        uint32_t truncated, pivot, expected;
    } cases[] = {
        {292, 2451, 3364},  // a receiver built in 2026 sees 2044, never 2024
        {403, 2451, 2451},  // the pivot week itself
        {402, 2451, 3474},  // the week before it is one rollover on
        {0, 2048, 2048},   {1023, 2048, 3071},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lxtime_ResolveWeekFrom(c.truncated, 1024, c.pivot), c.expected) << c.truncated;
    }
}

TEST(LxGpsWeek, a_full_week_stays_as_it_came) {
    EXPECT_EQ(lxtime_FullWeek(2340, 1024, 3364), 2340u);
    EXPECT_EQ(lxtime_FullWeek(1024, 1024, kLxNoReferenceWeek), 1024u);
    EXPECT_EQ(lxtime_FullWeek(292, 1024, 2451), 2340u);
    EXPECT_EQ(lxtime_FullWeek(292, 1024, 3300), 3364u);
}

TEST(LxGpsWeek, the_difference_of_truncated_weeks_is_the_nearest_one) {
    const struct {
        uint32_t a, b;
        int32_t expected;
    } cases[] = {
        {292, 292, 0},   {293, 292, 1},    {292, 293, -1},   {0, 1023, 1},
        {1023, 0, -1},   {2048, 2047, 1},  {2047, 2048, -1},  // full weeks too
        {3364, 2340, 0}, {804, 292, -512}, {803, 292, 511},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lxtime_WeekDifference(c.a, c.b, 1024), c.expected) << c.a << " - " << c.b;
    }
    EXPECT_EQ(lxtime_WeekDifference(0, 255, 256), 1);
}

}  // namespace
