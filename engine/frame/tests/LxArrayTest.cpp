/*
 * Tests a map from small ids to fixed-size slots that works on storage supplied by its caller. The
 * tests allocate, look up and release ids through LxArray, then walk LxArrayIter to see which ids
 * are live and in what order. All but the last test use a Holder, which ties the element, index
 * and slot arrays to one LxArray. Refused calls return a null pointer or -1, and failed assertions
 * reach the FakeHost through LxUtils.
 */
#include "engine/frame/LxArray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/frame/LxUtils.h"
#include "engine/frame/tests/FakeHost.h"

namespace {

// A holder of 24 slots for the engine satellite numbers 1..70.
struct Holder {
    static constexpr uint32_t kSlots = 24;
    static constexpr uint32_t kIds = 70;
    uint8_t elements[kSlots][16];
    uint8_t index[kIds];
    uint8_t slots[kSlots];
    // The byte arrays above have no initializers, so a fresh Holder reads as empty because this
    // constructor sets up the index and slot tables.
    LxArray array{elements, sizeof(elements[0]), 1, index, kIds, slots, kSlots};

    std::vector<int> Ids() const {
        std::vector<int> ids;
        LxArrayIter it;
        for (it.Begin(&array); it.HasNext();) {
            ids.push_back(it.Next());
        }
        return ids;
    }
};

class ArrayTest : public ::testing::Test {
  protected:
    FakeHost host;
    // Takes the address of host, so host has to be declared first and outlive it.
    LxUtils utils{&host};
};

TEST_F(ArrayTest, full_array_refuses_then_accepts_after_a_release) {
    Holder h;
    // Dirties the storage so that the zeros checked below can only come from the allocation.
    std::memset(h.elements, 0x77, sizeof(h.elements));
    for (uint32_t id = 1; id <= 24; ++id) {
        // Takes ids 2, 4, ... 48, which uses all 24 slots while 49 remains a valid id.
        ASSERT_NE(h.array.GetOrAlloc(id * 2), nullptr) << id;
    }
    EXPECT_EQ(h.array.GetOrAlloc(49), nullptr);
    EXPECT_EQ(h.Ids().size(), 24u);
    h.array.Release(10);
    auto* element = static_cast<uint8_t*>(h.array.GetOrAlloc(49));
    ASSERT_NE(element, nullptr);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(element[i], 0);
    }
    EXPECT_EQ(h.array.Find(10), nullptr);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(ArrayTest, existing_element_is_returned_unchanged) {
    Holder h;
    auto* first = static_cast<uint8_t*>(h.array.GetOrAlloc(5));
    first[0] = 42;
    EXPECT_EQ(h.array.GetOrAlloc(5), first);
    EXPECT_EQ(first[0], 42);
    EXPECT_EQ(h.array.Find(5), first);
    EXPECT_EQ(h.array.Find(6), nullptr);
}

TEST_F(ArrayTest, iteration_order_follows_allocation_and_release) {
    Holder h;
    EXPECT_TRUE(h.Ids().empty());
    h.array.GetOrAlloc(5);
    h.array.GetOrAlloc(9);
    h.array.GetOrAlloc(7);
    // The newest allocation comes first.
    EXPECT_EQ(h.Ids(), (std::vector<int>{7, 9, 5}));
    h.array.Release(9);
    EXPECT_EQ(h.Ids(), (std::vector<int>{7, 5}));
    h.array.Release(9);  // no element: nothing happens
    h.array.Release(5);
    EXPECT_EQ(h.Ids(), (std::vector<int>{7}));
    h.array.Reset();
    EXPECT_TRUE(h.Ids().empty());
    EXPECT_EQ(h.array.Find(7), nullptr);
}

TEST_F(ArrayTest, full_iteration_starts_at_position_zero) {
    Holder h;
    // Ids 70 down to 47 are exactly 24, one for each slot.
    for (uint32_t id = 70; id > 46; --id) {
        h.array.GetOrAlloc(id);
    }
    EXPECT_EQ(h.array.GetFreeTop(), LxArray::kNone);
    std::vector<int> ids = h.Ids();
    ASSERT_EQ(ids.size(), 24u);
    EXPECT_EQ(ids.front(), 47);
    EXPECT_EQ(ids.back(), 70);
}

TEST_F(ArrayTest, ids_outside_the_range_are_refused) {
    Holder h;
    EXPECT_EQ(h.array.GetOrAlloc(0), nullptr);   // below the first id
    EXPECT_EQ(h.array.GetOrAlloc(71), nullptr);  // past the last
    EXPECT_EQ(h.array.Find(255), nullptr);
    h.array.Release(71);
    EXPECT_TRUE(h.Ids().empty());
    // Four out-of-range calls leave a single panic entry.
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0].rfind("Assertion failed in lxutl_array:", 0), 0u);
}

TEST_F(ArrayTest, corrupt_index_entry_returns_no_element) {
    Holder h;
    h.array.GetOrAlloc(3);
    // The first id is 1, so id 3 has its entry at index 2.
    h.index[2] = 200;  // names a slot beyond the capacity
    EXPECT_EQ(h.array.Find(3), nullptr);
    EXPECT_EQ(h.array.GetOrAlloc(3), nullptr);
    EXPECT_EQ(host.panics.size(), 1u);
}

TEST_F(ArrayTest, iterating_past_the_end_asserts) {
    Holder h;
    LxArrayIter it;
    it.Begin(&h.array);
    EXPECT_FALSE(it.HasNext());
    EXPECT_EQ(it.Next(), -1);
    EXPECT_EQ(host.panics.size(), 1u);
}

TEST_F(ArrayTest, sizes_that_do_not_fit_eight_bits_raise_the_assertion) {
    uint8_t storage[4];
    uint8_t index[300];
    uint8_t slots[1];
    LxArray array(storage, 4, 0, index, 300, slots, 1);
    EXPECT_EQ(host.panics.size(), 1u);
    // The assertion does not disable the array; an id that fits eight bits still gets its element.
    EXPECT_NE(array.GetOrAlloc(254), nullptr);
}

}  // namespace
