/*
 * Exercises the static block pools behind lxmem_Alloc and lxmem_Free: which block is handed out,
 * which requests are refused and what the host hears of it. The fixture releases the pools and
 * opens the log masks first, since pool state outlives a test. A pool that has run out shows as
 * null plus a line in host.lines, misuse as an entry in host.panics.
 */
#include "engine/frame/LxMemAlloc.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/frame/LxUtils.h"
#include "engine/frame/tests/FakeHost.h"

namespace {

class MemAllocTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lxmem_InitPools();
        utils.SetLogPriMask(0xFF);
        utils.SetLogFacMask(0x2);  // facility 1: zones 8-15
    }
    // A test may register a table from its own stack, so the registration must be gone before the
    // next test looks up a pool.
    void TearDown() override { lxmem_RegisterTable(0, nullptr); }

    FakeHost host;
    LxUtils utils{&host};
};

TEST_F(MemAllocTest, second_allocation_of_a_single_block_pool_fails_and_logs_oom) {
    constexpr uint32_t kSize = 4000;
    auto* first = static_cast<uint8_t*>(lxmem_Alloc(LXMEM_POOL_POS_ENG, kSize, nullptr));
    ASSERT_NE(first, nullptr);
    // A new block arrives filled with 0xA5 over the whole requested size; it is not zeroed.
    for (uint32_t i = 0; i < kSize; ++i) {
        ASSERT_EQ(first[i], 0xA5) << i;
    }
    EXPECT_EQ(lxmem_Alloc(LXMEM_POOL_POS_ENG, kSize, nullptr), nullptr);
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0], "$000000W OOM(5)\n");
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(MemAllocTest, oom_is_not_logged_while_zone_12_is_off) {
    // Mask 0x01 leaves only priority 0 on. Zone 12 is priority 4 of facility 1 (8 + 4), so the
    // failure still gives null but writes no line.
    utils.SetLogPriMask(0x01);
    ASSERT_NE(lxmem_Alloc(LXMEM_POOL_SETTINGS, 16, nullptr), nullptr);
    EXPECT_EQ(lxmem_Alloc(LXMEM_POOL_SETTINGS, 16, nullptr), nullptr);
    EXPECT_TRUE(host.lines.empty());
}

TEST_F(MemAllocTest, free_then_alloc_returns_the_same_block) {
    void* first = lxmem_Alloc(LXMEM_POOL_UTILS, sizeof(LxUtils), nullptr);
    ASSERT_NE(first, nullptr);
    lxmem_Free(LXMEM_POOL_UTILS, first, nullptr);
    EXPECT_EQ(lxmem_Alloc(LXMEM_POOL_UTILS, sizeof(LxUtils), nullptr), first);
}

TEST_F(MemAllocTest, unknown_pool_gives_null) {
    EXPECT_EQ(lxmem_Alloc(2, 8, nullptr), nullptr);
    EXPECT_EQ(lxmem_Alloc(4, 8, nullptr), nullptr);
    EXPECT_EQ(lxmem_FindPool(0), nullptr);
    // One line for each failed allocation; the miss in lxmem_FindPool adds none.
    EXPECT_EQ(host.lines.size(), 2u);
}

TEST_F(MemAllocTest, free_of_a_pointer_inside_a_block_leaves_it_in_use) {
    auto* block = static_cast<uint8_t*>(lxmem_Alloc(LXMEM_POOL_EVENT_PUMP, 8, nullptr));
    ASSERT_NE(block, nullptr);
    lxmem_Free(LXMEM_POOL_EVENT_PUMP, block + 4, nullptr);
    lxmem_Free(7, block, nullptr);  // no such pool: ignored
    EXPECT_EQ(lxmem_Alloc(LXMEM_POOL_EVENT_PUMP, 8, nullptr), nullptr);
}

TEST_F(MemAllocTest, request_larger_than_the_block_is_refused) {
    EXPECT_EQ(lxmem_Alloc(LXMEM_POOL_SETTINGS, kLxMemSettingsBlockBytes + 1, nullptr), nullptr);
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0].rfind("Assertion failed in lxmem_alloc:", 0), 0u);
    // The refused request took nothing: a size equal to the block still succeeds.
    EXPECT_NE(lxmem_Alloc(LXMEM_POOL_SETTINGS, kLxMemSettingsBlockBytes, nullptr), nullptr);
}

TEST_F(MemAllocTest, first_free_block_is_handed_out_first) {
    alignas(8) static uint8_t storage[3 * 64];
    // The final 0x2 marks block 1 as in use from the start. Hence block 0 at offset 0 comes first,
    // then block 2 at 128, then null until block 1 at 64 is freed. The zero entry ends the table.
    LxMemPool table[] = {{40, storage, 3, 64, 0x2}, {0, nullptr, 0, 0, 0}};
    lxmem_RegisterTable(0, table);
    EXPECT_EQ(lxmem_Alloc(40, 64, nullptr), storage);
    EXPECT_EQ(lxmem_Alloc(40, 64, nullptr), storage + 128);
    EXPECT_EQ(lxmem_Alloc(40, 64, nullptr), nullptr);
    lxmem_Free(40, storage + 64, nullptr);
    EXPECT_EQ(lxmem_Alloc(40, 64, nullptr), storage + 64);
}

TEST_F(MemAllocTest, init_pools_releases_every_block) {
    void* block = lxmem_Alloc(LXMEM_POOL_POS_ENG, 64, nullptr);
    ASSERT_NE(block, nullptr);
    lxmem_InitPools();
    EXPECT_EQ(lxmem_Alloc(LXMEM_POOL_POS_ENG, 64, nullptr), block);
}

// The lambdas below capture nothing, so they pass their results out through these globals.
void* g_allocated = nullptr;
void* g_released = nullptr;

TEST_F(MemAllocTest, host_allocator_is_reported_but_used) {
    auto allocate = [](uint32_t size) -> void* { return g_allocated = std::malloc(size); };
    auto release = [](void* block) {
        g_released = block;
        std::free(block);
    };
    auto* block = static_cast<uint8_t*>(lxmem_Alloc(LXMEM_POOL_POS_ENG, 32, allocate));
    ASSERT_EQ(block, g_allocated);
    EXPECT_EQ(block[31], 0xA5);
    EXPECT_EQ(host.panics.size(), 1u);
    lxmem_Free(LXMEM_POOL_POS_ENG, block, release);
    EXPECT_EQ(g_released, block);
    // The static block was never taken.
    EXPECT_NE(lxmem_Alloc(LXMEM_POOL_POS_ENG, 32, nullptr), nullptr);
}

}  // namespace
