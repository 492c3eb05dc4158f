#pragma once

#include <cstdint>

namespace velmora {

// The integrity result handed to the engine: per constellation a valid word
// (0xFFFFFFFF when the status file carried its list) and a mask of bad
// satellites (bit i: number base + i; bases 1, 120, 1 and 193).
struct LxRtiStatus {
    uint32_t gpsValid = 0;
    uint32_t sbasValid = 0;
    uint32_t glonassValid = 0;
    uint32_t qzssValid = 0;
    uint32_t gpsMask = 0;
    uint32_t sbasMask = 0;
    uint32_t glonassMask = 0;
    uint32_t qzssMask = 0;
};

// The 128-bit key the status server enciphers with, four 32-bit words.
struct LxRtiKey {
    uint32_t words[4] = {};
};

// Deciphers the body in place (XXTEA, little-endian words) when it holds at
// least two whole words, then parses the status text. The buffer must have
// room for two more bytes behind the body. 0 when parsed; -1 for a missing
// or malformed item, -2 for an unsupported version or a number out of range.
int LxRtiStatusParse(uint8_t* body, uint32_t length, const LxRtiKey& key, LxRtiStatus* result);

// XXTEA decryption of n (at least 2) words in place.
void LxRtiXxteaDecipher(uint32_t* words, uint32_t n, const LxRtiKey& key);

}  // namespace velmora
