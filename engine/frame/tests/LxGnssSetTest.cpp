/*
 * Tests a set of satellite ids grouped by constellation, its iterator and the step from one id to
 * the next. Visit walks a set and renders its members as "constellation/number", so the tests
 * compare contents and order in one go. The iterator stops at each constellation's highest number,
 * while membership and counting accept numbers up to 32. Invalid ids are refused with an assertion
 * that FakeHost records.
 */
#include "engine/frame/LxGnssSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frame/LxUtils.h"
#include "engine/frame/tests/FakeHost.h"

namespace {

std::vector<std::string> Visit(const LxGnssSet& set) {
    std::vector<std::string> visited;
    for (LxGnssSetIter it(set); !it.IsEnd(); it.Next()) {
        visited.push_back(std::to_string(it.Current().constellation) + "/" +
                          std::to_string(it.Current().number));
    }
    return visited;
}

class GnssSetTest : public ::testing::Test {
  protected:
    FakeHost host;
    LxUtils utils{&host};
};

TEST_F(GnssSetTest, iteration_order_across_constellations) {
    LxGnssSet set;
    set.Add({LX_GNSS_QZSS, 5});
    set.Add({LX_GNSS_SBAS, 1});
    set.Add({LX_GNSS_GPS, 32});
    // The order follows the constellation value and then the number, not the order of adding.
    EXPECT_EQ(Visit(set), (std::vector<std::string>{"0/32", "1/1", "3/5"}));
    set.Add({LX_GNSS_GLONASS, 24});
    set.Add({LX_GNSS_GPS, 1});
    EXPECT_EQ(Visit(set), (std::vector<std::string>{"0/1", "0/32", "1/1", "2/24", "3/5"}));
    EXPECT_TRUE(Visit(LxGnssSet()).empty());
    LxGnssSetIter it(set);
    it.Next();
    // First takes the iterator back to the start after it has moved on, so it can be reused.
    it.First();
    EXPECT_EQ(it.Current().number, 1);
    EXPECT_EQ(it.Current().constellation, LX_GNSS_GPS);
}

TEST_F(GnssSetTest, numbers_above_a_constellations_highest_are_counted_but_not_visited) {
    LxGnssSet set;
    // 25 lies above the SBAS maximum of 19 but within 32, so it is stored. Code that relies on
    // Count must not expect as many steps from the iterator.
    set.Add({LX_GNSS_SBAS, 25});
    set.Add({LX_GNSS_QZSS, 32});
    EXPECT_TRUE(host.panics.empty());
    EXPECT_EQ(set.Count(), 2);
    EXPECT_FALSE(set.IsEmpty());
    EXPECT_TRUE(set.IsMember({LX_GNSS_SBAS, 25}));
    EXPECT_TRUE(Visit(set).empty());
}

TEST_F(GnssSetTest, invalid_ids_raise_the_assertion_and_change_nothing) {
    LxGnssSet set;
    // Covers a constellation past the last, a number past 32 and the number 0.
    set.Add({4, 1});
    set.Add({LX_GNSS_GPS, 33});
    set.Add({LX_GNSS_GPS, 0});
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_FALSE(set.IsMember({LX_GNSS_NONE, 1}));
    EXPECT_EQ(set.Get(4), nullptr);
    EXPECT_EQ(set.GetConst(5), nullptr);
    EXPECT_EQ(LxGnssSet::MaxSvId(4), 0);
    // Several refusals above leave one panic entry.
    EXPECT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0].rfind("Assertion failed in lxgnss:", 0), 0u);
}

TEST_F(GnssSetTest, algebra_keeps_constellations_apart) {
    LxGnssSet a;
    a.Add({LX_GNSS_GPS, 1});
    a.Add({LX_GNSS_SBAS, 1});
    a.Add({LX_GNSS_GLONASS, 7});
    LxGnssSet b;
    b.Add({LX_GNSS_SBAS, 1});
    b.Add({LX_GNSS_GLONASS, 8});
    EXPECT_EQ(Visit(LxGnssSet::LxGnssSetAnd(a, b)), (std::vector<std::string>{"1/1"}));
    EXPECT_EQ(Visit(LxGnssSet::LxGnssSetOr(a, b)),
              (std::vector<std::string>{"0/1", "1/1", "2/7", "2/8"}));
    EXPECT_EQ(Visit(LxGnssSet::LxGnssSetXor(a, b)),
              (std::vector<std::string>{"0/1", "2/7", "2/8"}));
    LxGnssSet c = LxGnssSet::LxGnssSetCopy(a);
    // c holds 0/1, 1/1 and 2/7. The intersection leaves 1/1, and removing that empties it, while a
    // keeps its three members because the copy is independent.
    c.Intersect(b);
    c.Remove({LX_GNSS_SBAS, 1});
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(a.Count(), 3);
    ASSERT_NE(a.Get(LX_GNSS_GLONASS), nullptr);
    EXPECT_EQ(a.GetConst(LX_GNSS_GLONASS)->First(), 7);
    a.Clear();
    EXPECT_TRUE(a.IsEmpty());
}

TEST_F(GnssSetTest, sv_id_steps) {
    // No constellation and number 0 both lead to the first GPS id, and a constellation's highest
    // number leads to number 1 of the next. The last id, QZSS 5, steps to itself, so a loop needs
    // its own end test and cannot wait for an invalid id.
    const struct {
        LxGnssSvId from;
        LxGnssSvId to;
    } cases[] = {
        {{LX_GNSS_NONE, 7}, {LX_GNSS_GPS, 1}},      {{LX_GNSS_SBAS, 0}, {LX_GNSS_GPS, 1}},
        {{LX_GNSS_GPS, 31}, {LX_GNSS_GPS, 32}},     {{LX_GNSS_GPS, 32}, {LX_GNSS_SBAS, 1}},
        {{LX_GNSS_SBAS, 19}, {LX_GNSS_GLONASS, 1}}, {{LX_GNSS_GLONASS, 24}, {LX_GNSS_QZSS, 1}},
        {{LX_GNSS_QZSS, 5}, {LX_GNSS_QZSS, 5}},
    };
    for (const auto& c : cases) {
        LxGnssSvId id = c.from;
        id.Next();
        EXPECT_EQ(id.constellation, c.to.constellation)
            << c.from.constellation << "/" << int(c.from.number);
        EXPECT_EQ(id.number, c.to.number) << c.from.constellation << "/" << int(c.from.number);
    }
    EXPECT_EQ(LxGnssSet::MaxSvId(LX_GNSS_GPS), 32);
    EXPECT_EQ(LxGnssSet::MaxSvId(LX_GNSS_SBAS), 19);
    EXPECT_EQ(LxGnssSet::MaxSvId(LX_GNSS_GLONASS), 24);
    EXPECT_EQ(LxGnssSet::MaxSvId(LX_GNSS_QZSS), 5);
}

}  // namespace
