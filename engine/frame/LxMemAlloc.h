#pragma once

#include <cstdint>

// Static block pools for the engine's large objects, addressed by pool id.
// Every pool of the engine has one block, so creating an object twice without
// freeing it fails visibly instead of growing memory.

enum LxMemPoolId : uint32_t {
    LXMEM_POOL_EVENT_PUMP = 1,
    LXMEM_POOL_SETTINGS = 3,
    LXMEM_POOL_POS_ENG = 5,
    LXMEM_POOL_UTILS = 6,
};

// Block sizes of the pools whose objects are defined by later components.
// Their owners check sizeof against these at compile time.
constexpr uint32_t kLxMemSettingsBlockBytes = 16 * 1024;
constexpr uint32_t kLxMemPosEngBlockBytes = 2 * 1024 * 1024;

struct LxMemPool {
    uint32_t id;  // 0 ends a table
    uint8_t* storage;
    uint16_t blockCount;  // at most 32
    uint32_t blockSize;
    uint32_t usedMask;  // bit i set while block i is handed out
};

using LxMemAllocFn = void* (*)(uint32_t size);
using LxMemReleaseFn = void (*)(void* block);

constexpr uint32_t kLxMemRegistrySlots = 3;

// Fills the registry (kernel table, position-engine table); every block is
// free afterwards.
void lxmem_InitPools();
// Installs a further table in a registry slot (slot 0 is unused by the
// engine itself); null clears the slot.
void lxmem_RegisterTable(uint32_t slot, LxMemPool* table);

// A block of the pool filled with 0xA5, or null.
void* lxmem_Alloc(uint32_t poolId, uint32_t size, LxMemAllocFn allocate);
void lxmem_Free(uint32_t poolId, void* block, LxMemReleaseFn release);

LxMemPool* lxmem_FindPool(uint32_t poolId);
void* lxmem_TakeBlock(uint32_t poolId);
void lxmem_ReleaseBlock(uint32_t poolId, void* block);
