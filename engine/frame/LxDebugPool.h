#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/frame/LxMemAlloc.h"

// Static pools of the objects the host holds: the one engine proxy and the
// requests. Each slot is {free flag, block}; the pools are set up on their
// first use and live for the whole process.

enum LxDebugPoolId : uint32_t {
    LXDEBUG_POOL_PROXY = 0,
    LXDEBUG_POOL_REQUEST = 1,
};

constexpr uint32_t kLxDebugProxySlots = 1;
constexpr uint32_t kLxDebugRequestSlots = 16;
// Room for the proxy object and for one request with its recording wrapper.
// The proxy holds its settings wrapper (a whole settings object) inside its
// block; the request layout was measured with 32-bit pointers (320 bytes) and
// grows with 64-bit ones. The owners check sizeof against these at compile
// time.
constexpr uint32_t kLxDebugProxyBlockBytes = 65536;
constexpr uint32_t kLxDebugRequestBlockBytes = 640;

struct LxDebugPoolSlot {
    uint8_t free;
    uint8_t* block;
};

// Takes the first free slot, fills its block with 0x81 and returns it. Null
// when every slot is taken, when size exceeds the block, for an unknown pool,
// or when an allocation function is given (the engine allocates only from its
// static pools).
void* lxdebug_PoolAlloc(LxMemAllocFn allocation, uint32_t pool, uint32_t size);
// Marks the block's slot free again; false (and nothing changes) for a block
// that starts no slot of the pool.
bool lxdebug_PoolRelease(uint32_t pool, const void* block);
// Slots still free in the pool (0 for an unknown pool).
uint32_t lxdebug_PoolFreeCount(uint32_t pool);

inline void* lxdebug_RequestAlloc(LxMemAllocFn allocation, uint32_t size) {
    return lxdebug_PoolAlloc(allocation, LXDEBUG_POOL_REQUEST, size);
}
