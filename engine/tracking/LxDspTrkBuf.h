#pragma once

#include <cstdint>

// The Viterbi decoder's state for one symbol stream, owned by the caller (a
// tracking task takes one from the chip configuration's pool). It carries the
// path metrics, the decisions of the last 35 trellis steps, the last 70
// received symbols and the re-encoder's register from one block to the next.
struct LxDspTrkBuf {
    static constexpr uint32_t kStates = 64;
    static constexpr uint32_t kDelaySteps = 35;
    static constexpr uint32_t kBytesPerStep = 8;
    static constexpr uint32_t kHistoryBytes = kDelaySteps * kBytesPerStep;
    static constexpr uint32_t kDelayedSymbols = 2 * kDelaySteps;

    void Clear();

    int8_t pathMetrics[kStates];
    uint8_t history[kHistoryBytes];
    int8_t previousSymbols[kDelayedSymbols];
    uint8_t encoderRegister;
    // The pool's in-use mark; the decoder never reads it.
    uint8_t inUse;
};

static_assert(sizeof(LxDspTrkBuf) == 416,
              "the pool in the chip configuration is sized for 416 bytes");
