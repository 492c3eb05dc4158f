/*
 * Hands out fixed-size blocks from two static arrays, one per pool, and tracks them by a free flag
 * per slot. Allocation, release and counting all go through Find, which sets the pool up on first
 * use and describes it to the caller. The slot tables are plain globals without a lock, so calls
 * must not overlap.
 */
#include "engine/frame/LxDebugPool.h"

#include <cstring>

namespace {

constexpr uint8_t kFillByte = 0x81;

struct PoolDescriptor {
    LxDebugPoolSlot* slots;
    uint32_t slotCount;
    uint32_t blockBytes;
};

// Only the array start is aligned here; later blocks stay aligned as long as the block size is a
// multiple of that alignment.
alignas(std::max_align_t) uint8_t g_proxyStorage[kLxDebugProxySlots * kLxDebugProxyBlockBytes];
alignas(std::max_align_t) uint8_t
    g_requestStorage[kLxDebugRequestSlots * kLxDebugRequestBlockBytes];
LxDebugPoolSlot g_proxySlots[kLxDebugProxySlots];
LxDebugPoolSlot g_requestSlots[kLxDebugRequestSlots];
bool g_proxyReady = false;
bool g_requestReady = false;

void SetUp(LxDebugPoolSlot* slots, uint32_t count, uint8_t* storage, uint32_t blockBytes,
           bool& ready) {
    // A second setup would mark blocks that are still held as free.
    if (ready) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        slots[i].free = 1;
        slots[i].block = storage + i * blockBytes;
    }
    ready = true;
}

bool Find(uint32_t pool, PoolDescriptor& descriptor) {
    switch (pool) {
        case LXDEBUG_POOL_PROXY:
            SetUp(g_proxySlots, kLxDebugProxySlots, g_proxyStorage, kLxDebugProxyBlockBytes,
                  g_proxyReady);
            descriptor = {g_proxySlots, kLxDebugProxySlots, kLxDebugProxyBlockBytes};
            return true;
        case LXDEBUG_POOL_REQUEST:
            SetUp(g_requestSlots, kLxDebugRequestSlots, g_requestStorage,
                  kLxDebugRequestBlockBytes, g_requestReady);
            descriptor = {g_requestSlots, kLxDebugRequestSlots, kLxDebugRequestBlockBytes};
            return true;
        default:
            return false;
    }
}

}  // namespace

void* lxdebug_PoolAlloc(LxMemAllocFn allocation, uint32_t pool, uint32_t size) {
    PoolDescriptor descriptor{};
    // Find must run before the size test, because it fills in blockBytes, which is 0 until then.
    if (allocation != nullptr || !Find(pool, descriptor) || size > descriptor.blockBytes) {
        return nullptr;
    }
    for (uint32_t i = 0; i < descriptor.slotCount; ++i) {
        LxDebugPoolSlot& slot = descriptor.slots[i];
        if (slot.free == 0) {
            continue;
        }
        slot.free = 0;
        std::memset(slot.block, kFillByte, descriptor.blockBytes);
        return slot.block;
    }
    return nullptr;
}

// Only the flag changes: the contents stay and no destructor runs, so the owner must end the
// object's life itself. The pointer must be the exact block start; one 16 bytes further in matches
// no slot.
bool lxdebug_PoolRelease(uint32_t pool, const void* block) {
    PoolDescriptor descriptor{};
    if (block == nullptr || !Find(pool, descriptor)) {
        return false;
    }
    for (uint32_t i = 0; i < descriptor.slotCount; ++i) {
        if (descriptor.slots[i].block == block) {
            descriptor.slots[i].free = 1;
            return true;
        }
    }
    return false;
}

uint32_t lxdebug_PoolFreeCount(uint32_t pool) {
    PoolDescriptor descriptor{};
    if (!Find(pool, descriptor)) {
        return 0;
    }
    uint32_t count = 0;
    for (uint32_t i = 0; i < descriptor.slotCount; ++i) {
        count += descriptor.slots[i].free;
    }
    return count;
}
