#pragma once

#include <cstdint>

#include "engine/tracking/LxDspTrkBuf.h"

// Decoding of the rate-1/2, constraint-length-7 convolutional code (171/133
// octal) of the SBAS data stream, with a fixed decision delay of 35 bits.

constexpr uint32_t kLxViterbiMaxBits = 250;
constexpr uint32_t kLxViterbiMinSymbols = 70;
constexpr uint32_t kLxViterbiMaxSymbols = 500;
constexpr uint32_t kLxViterbiOutputWords = 8;

// Decodes symbolCount hard symbols packed in words (most significant bit of
// word 0 first; bit 1 is symbol -1) and writes the decoded bits back into the
// first eight words, most significant bit first, zero after the last one. The
// bits lag the symbols by 35 bits. Returns how many received symbols differ
// from the re-encoded decoded bits. A count outside 70..500 is refused with the
// engine assertion: -1, nothing read or written. An odd trailing symbol is not
// decoded and not kept for the next block.
int lxme_ViterbiDecodeBits(uint32_t symbolCount, uint32_t* words, bool reset, LxDspTrkBuf* state);

// The core decoder: 2 x bitCount signed symbols (+1 for parity 0) in pairs,
// bitCount output bytes of 0 or 1; metrics (64) and history (280 bytes) are
// updated in place. More than 250 bits are refused with the engine assertion.
void lxme_ViterbiDecode(uint32_t bitCount, const int8_t* symbols, uint8_t* bits,
                        int8_t* pathMetrics, uint8_t* history);
