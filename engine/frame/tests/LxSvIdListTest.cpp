/*
 * Exercises an ordered list of small numbers that also keeps its members as a set. Helpers build
 * sets and lists from literals, and Listed reads a list back while checking that the order and the
 * set still agree. The tests then cover adding at either end, the limit of 70 entries, removal and
 * the log output.
 */
#include "engine/frame/LxSvIdList.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "engine/frame/LxUtils.h"
#include "engine/frame/tests/FakeHost.h"

namespace {

LxSet96 Of(std::initializer_list<uint32_t> members) {
    LxSet96 set;
    for (uint32_t m : members) {
        set.Add(m);
    }
    return set;
}

// Each entry must be in the set, and equal counts then rule out a set member that the list lacks
// or an entry listed twice.
std::vector<int> Listed(const LxSvIdList& list) {
    std::vector<int> ids;
    for (int16_t i = 0; i < list.Count(); ++i) {
        ids.push_back(list.At(i));
        EXPECT_EQ(list.Members().IsNotMember(list.At(i)), 0);
    }
    EXPECT_EQ(list.Members().Count(), list.Count());
    return ids;
}

LxSvIdList ListOf(std::initializer_list<uint32_t> ids) {
    LxSvIdList list;
    for (uint32_t id : ids) {
        list.Add(id);
    }
    return list;
}

// The second 8 is dropped, and so are 0 and 96, which this list does not take as numbers.
TEST(LxSvIdList, add_keeps_order_and_ignores_duplicates) {
    LxSvIdList list = ListOf({8, 2, 8, 70, 0, 96});
    EXPECT_EQ(Listed(list), (std::vector<int>{8, 2, 70}));
    EXPECT_EQ(list.Front(), 8);
}

// The 8 is already listed, so it keeps its place and only 1 and 3 go in front.
TEST(LxSvIdList, push_front_set_goes_ahead_in_ascending_order) {
    LxSvIdList list = ListOf({8, 2});
    list.PushFrontSet(Of({3, 1, 8}));
    EXPECT_EQ(Listed(list), (std::vector<int>{1, 3, 8, 2}));
    list.PushFront(70);
    EXPECT_EQ(list.Front(), 70);
    list.PushFront(3);  // already listed: nothing to add
    EXPECT_EQ(Listed(list), (std::vector<int>{70, 1, 3, 8, 2}));
}

// PushFrontSet is all or nothing: two numbers do not fit into the one free place, so neither goes
// in. AddSet instead fills up from the lowest number and drops the rest.
TEST(LxSvIdList, near_full_list_refuses_a_set_that_does_not_fit_whole) {
    // 69 numbers: 1..71 without 20 and 41.
    LxSvIdList list;
    for (uint32_t id = 1; id <= 71; ++id) {
        if (id != 20 && id != 41) {
            list.Add(id);
        }
    }
    ASSERT_EQ(list.Count(), 69);
    ASSERT_EQ(list.Members().IsNotMember(20), 1);
    ASSERT_EQ(list.Members().IsNotMember(41), 1);
    LxSvIdList before;
    before.Assign(list);
    list.PushFrontSet(Of({20, 41}));
    EXPECT_EQ(Listed(list), Listed(before));
    list.AddSet(Of({41, 20}));
    EXPECT_EQ(list.Count(), 70);
    EXPECT_EQ(list.At(69), 20);  // only the lower one fits
    EXPECT_EQ(list.Members().IsNotMember(41), 1);
    list.Add(41);
    EXPECT_EQ(list.Count(), 70);
}

TEST(LxSvIdList, remove_and_pop) {
    LxSvIdList list = ListOf({4, 5, 6, 7});
    list.Remove(7);  // the last: no move
    EXPECT_EQ(Listed(list), (std::vector<int>{4, 5, 6}));
    list.Remove(9);  // not listed: nothing changes
    list.Remove(5);
    EXPECT_EQ(Listed(list), (std::vector<int>{4, 6}));
    list.AddSet(Of({1, 6, 9}));
    EXPECT_EQ(Listed(list), (std::vector<int>{4, 6, 1, 9}));
    list.RemoveSet(Of({4, 9, 33}));
    EXPECT_EQ(Listed(list), (std::vector<int>{6, 1}));
    EXPECT_EQ(list.PopFront(), 6);
    EXPECT_EQ(list.PopFront(), 1);
    EXPECT_EQ(list.PopFront(), -1);
    EXPECT_EQ(list.Front(), -1);
    EXPECT_TRUE(list.Members().IsEmpty());
}

TEST(LxSvIdList, print_logs_in_list_order) {
    FakeHost host;
    LxUtils utils(&host);
    utils.SetLogPriMask(0xFF);
    utils.SetLogFacMask(0xFFFFFFFF);
    // Print leaves its line open, so the newline logged next is what sends it to the host.
    ListOf({9, 3, 12}).Print(8);
    LxUtils::Log(&utils, 8, "\n");
    EXPECT_EQ(host.lines, std::vector<std::string>{"$000000M 09 03 12 \n"});
    EXPECT_TRUE(host.panics.empty());
}

}  // namespace
