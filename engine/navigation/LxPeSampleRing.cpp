/*
 * Keeps a first-in, first-out ring of samples in one static store, with the indices in the
 * caller's ring object. Init must run first, since the capacity is 1 until then. Because the store
 * is shared, a second Init also clears the samples the first ring object still counts.
 */
#include "engine/navigation/LxPeSampleRing.h"

namespace {

LxPeRingSample g_store[LxPeSampleRing::kStoreEntries];
int32_t g_capacity = 1;

// The remainder of a negative index is negative in C++, so it is lifted back: with capacity 50, -1
// becomes 49.
int32_t Wrap(int32_t i) {
    const int32_t r = i % g_capacity;
    return r < 0 ? r + g_capacity : r;
}

}  // namespace

void LxPeSampleRing::Init(LxPeSampleRing* ring, int32_t capacity) {
    for (LxPeRingSample& s : g_store) {
        s = LxPeRingSample();
    }
    g_capacity = capacity < 1 ? 1 : capacity > kStoreEntries ? kStoreEntries : capacity;
    ring->head = ring->tail = ring->count = 0;
}

int32_t LxPeSampleRing::Capacity() {
    return g_capacity;
}

void LxPeSampleRing::Drop(LxPeSampleRing* ring, int32_t n) {
    if (n == 0) {
        ring->head = ring->tail = ring->count = 0;
        return;
    }
    if (ring->count == 0 || n < 0) {
        return;
    }
    // Dropping more than the ring holds leaves head at tail with a count of 0.
    const int32_t k = n < ring->count ? n : ring->count;
    ring->head = Wrap(ring->head + k);
    ring->count -= k;
}

LxPeRingSample& LxPeSampleRing::At(int32_t i) {
    // The index is a store position, as Head and NextIndex give it, not an offset from the oldest
    // sample.
    return g_store[Wrap(i)];
}

int32_t LxPeSampleRing::NextIndex(int32_t i) {
    return Wrap(i + 1);
}

void LxPeSampleRing::Push(LxPeSampleRing* ring, const LxPeRingSample& sample) {
    if (ring->count >= g_capacity) {
        return;
    }
    g_store[Wrap(ring->tail)] = sample;
    ring->tail = Wrap(ring->tail + 1);
    ++ring->count;
}

LxPeRingSample LxPeSampleRing::Front(const LxPeSampleRing* ring) {
    return ring->count == 0 ? LxPeRingSample() : g_store[Wrap(ring->head)];
}

LxPeRingSample LxPeSampleRing::Back(const LxPeSampleRing* ring) {
    return ring->count == 0 ? LxPeRingSample() : g_store[Wrap(ring->tail - 1 + g_capacity)];
}

bool LxPeSampleRing::IsFull(const LxPeSampleRing* ring) {
    return ring->count >= g_capacity;
}
