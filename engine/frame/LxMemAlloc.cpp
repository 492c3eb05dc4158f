/*
 * Hands out fixed-size blocks from static storage, with one bit per block marking it as taken.
 * Pools sit in tables ended by an entry with id 0, and a registry of table pointers is searched by
 * pool id. lxmem_InitPools has to run before the built-in pools can be found. Allocation and
 * release can instead go through functions supplied by the caller.
 */
#include "engine/frame/LxMemAlloc.h"

#include <cstring>

#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxmem_alloc";
constexpr uint8_t kZoneOutOfMemory = 12;
constexpr uint8_t kFill = 0xA5;

alignas(16) uint8_t g_pumpStorage[sizeof(LxHsmEventPump)];
alignas(16) uint8_t g_settingsStorage[kLxMemSettingsBlockBytes];
alignas(16) uint8_t g_posEngStorage[kLxMemPosEngBlockBytes];
alignas(16) uint8_t g_utilsStorage[sizeof(LxUtils)];

LxMemPool g_kernelTable[2];

// Constant master copy; the working copy below is the one whose used masks change.
const LxMemPool kPeTable[4] = {
    {LXMEM_POOL_SETTINGS, g_settingsStorage, 1, kLxMemSettingsBlockBytes, 0},
    {LXMEM_POOL_POS_ENG, g_posEngStorage, 1, kLxMemPosEngBlockBytes, 0},
    {LXMEM_POOL_UTILS, g_utilsStorage, 1, sizeof(LxUtils), 0},
    {0, nullptr, 0, 0, 0},
};
LxMemPool g_peTable[4];

LxMemPool* g_registry[kLxMemRegistrySlots] = {};

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

}  // namespace

// Running this again zeroes the used masks of the built-in pools, so blocks still held would be
// handed out a second time.
void lxmem_InitPools() {
    g_registry[0] = nullptr;
    g_kernelTable[0].id = LXMEM_POOL_EVENT_PUMP;
    g_kernelTable[0].storage = g_pumpStorage;
    g_kernelTable[0].blockCount = 1;
    g_kernelTable[0].blockSize = sizeof(LxHsmEventPump);
    g_kernelTable[0].usedMask = 0;
    g_kernelTable[1] = {0, nullptr, 0, 0, 0};
    g_registry[1] = g_kernelTable;
    std::memcpy(g_peTable, kPeTable, sizeof(kPeTable));
    g_registry[2] = g_peTable;
}

// Keeps just the pointer, so the table must outlive its registration and end with an id 0 entry. A
// null table empties the slot.
void lxmem_RegisterTable(uint32_t slot, LxMemPool* table) {
    if (slot >= kLxMemRegistrySlots) {
        Fail(__LINE__);
        return;
    }
    g_registry[slot] = table;
}

// If two tables share an id, the one in the lower slot wins.
LxMemPool* lxmem_FindPool(uint32_t poolId) {
    if (poolId == 0) {
        return nullptr;
    }
    for (LxMemPool* table : g_registry) {
        if (table == nullptr) {
            continue;
        }
        for (LxMemPool* pool = table; pool->id != 0; ++pool) {
            if (pool->id == poolId) {
                return pool;
            }
        }
    }
    return nullptr;
}

void* lxmem_TakeBlock(uint32_t poolId) {
    LxMemPool* pool = lxmem_FindPool(poolId);
    if (pool == nullptr || pool->blockCount == 0 || pool->storage == nullptr) {
        return nullptr;
    }
    // The mask tracks 32 blocks at most, and a shift by 32 would be undefined.
    uint32_t blocks = pool->blockCount < 32 ? pool->blockCount : 32;
    for (uint32_t i = 0; i < blocks; ++i) {
        // Takes the lowest free block: with mask 0b101, block 1 is chosen and the mask becomes
        // 0b111.
        if ((pool->usedMask & (1u << i)) == 0) {
            pool->usedMask |= 1u << i;
            return pool->storage + static_cast<size_t>(i) * pool->blockSize;
        }
    }
    return nullptr;
}

void lxmem_ReleaseBlock(uint32_t poolId, void* block) {
    LxMemPool* pool = lxmem_FindPool(poolId);
    if (pool == nullptr || block == nullptr || pool->storage == nullptr) {
        return;
    }
    uint32_t blocks = pool->blockCount < 32 ? pool->blockCount : 32;
    for (uint32_t i = 0; i < blocks; ++i) {
        // Only a pointer to the exact start of a block matches; others change nothing.
        if (block == pool->storage + static_cast<size_t>(i) * pool->blockSize) {
            pool->usedMask &= ~(1u << i);
        }
    }
}

void* lxmem_Alloc(uint32_t poolId, uint32_t size, LxMemAllocFn allocate) {
    void* block = nullptr;
    if (allocate != nullptr) {
        // Engine objects belong in the static pools; a host allocator is a
        // configuration fault, reported but honoured.
        Fail(__LINE__);
        block = allocate(size);
    } else {
        LxMemPool* pool = lxmem_FindPool(poolId);
        // Pool blocks cannot grow, and the fill below would run over the end of a smaller one.
        if (pool != nullptr && size > pool->blockSize) {
            Fail(__LINE__);
            return nullptr;
        }
        block = lxmem_TakeBlock(poolId);
    }
    if (block != nullptr) {
        // The memory is deliberately not zero, so callers must construct or initialise it.
        std::memset(block, kFill, size);
        return block;
    }
    // Reached for an unknown pool id as well as for a full pool.
    if (LxUtils::IsLogEnabled(kZoneOutOfMemory)) {
        LxUtils::Log(LxUtils::Instance(), kZoneOutOfMemory, "OOM(%d)\n", poolId);
    }
    return nullptr;
}

// Pass a release function only for blocks that came from the matching allocator; this path leaves
// the pool masks alone.
void lxmem_Free(uint32_t poolId, void* block, LxMemReleaseFn release) {
    if (release != nullptr) {
        release(block);
        return;
    }
    lxmem_ReleaseBlock(poolId, block);
}
