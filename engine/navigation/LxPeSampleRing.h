#pragma once

#include <cstdint>

// One sample of the step detector: two 32-bit values.
struct LxPeRingSample {
    int32_t a = 0;
    int32_t b = 0;
};

// The step detector's ring of samples. The system has one such ring, so its
// store of 100 entries and its capacity are single static objects; the ring
// object holds only its indices.
struct LxPeSampleRing {
    static constexpr int32_t kStoreEntries = 100;

    int32_t head = 0;  // oldest sample
    int32_t tail = 0;  // next free entry
    int32_t count = 0;

    // Clears the store; a capacity outside 1..100 is taken as the nearest limit.
    static void Init(LxPeSampleRing* ring, int32_t capacity);
    // 0 empties the ring; else drops the oldest n (at most all).
    static void Drop(LxPeSampleRing* ring, int32_t n);
    static LxPeRingSample& At(int32_t i);
    static int32_t NextIndex(int32_t i);
    // A full ring drops the new sample.
    static void Push(LxPeSampleRing* ring, const LxPeRingSample& sample);
    static LxPeRingSample Front(const LxPeSampleRing* ring);
    static LxPeRingSample Back(const LxPeSampleRing* ring);
    static int32_t Head(const LxPeSampleRing* ring) { return ring->head; }
    static bool IsFull(const LxPeSampleRing* ring);
    static int32_t Capacity();
};
