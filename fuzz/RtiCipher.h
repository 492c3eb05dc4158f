/*
 * Enciphers a byte buffer in place, to make input for the status parser: the bytes are packed into
 * words, mixed over several rounds, then unpacked over the same positions.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "gpsd/LxRtiStatusParser.h"

namespace velmora::fuzzing {

// What the status server does to the file: XXTEA encryption of the whole
// little-endian words (at least two), the tail bytes left as they are.
inline void RtiEncipher(std::vector<uint8_t>& bytes, const LxRtiKey& key) {
    // Division drops the tail: 14 bytes give 3 words and leave 2 bytes unchanged. Below 8 bytes
    // nothing is enciphered.
    const uint32_t n = static_cast<uint32_t>(bytes.size() / 4);
    if (n < 2) {
        return;
    }
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
               static_cast<uint32_t>(bytes[4 * i + 2]) << 16 |
               static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
    }
    const uint32_t delta = 0x9E3779B9;
    // Short inputs get more rounds: 32 for 2 words, 10 for 13, and 6 from 53 words up.
    uint32_t rounds = 6 + 52 / n;
    uint32_t sum = 0;
    uint32_t z = v[n - 1];
    while (rounds-- > 0) {
        sum += delta;
        const uint32_t e = (sum >> 2) & 3;
        uint32_t p = 0;
        for (; p < n - 1; ++p) {
            const uint32_t y = v[p + 1];
            z = v[p] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^
                        ((sum ^ y) + (key.words[(p & 3) ^ e] ^ z));
        }
        // The last word wraps round to the already updated v[0], and p is now n - 1, which the key
        // index relies on.
        const uint32_t y = v[0];
        z = v[n - 1] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^
                        ((sum ^ y) + (key.words[(p & 3) ^ e] ^ z));
    }
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t b = 0; b < 4; ++b) {
            bytes[4 * i + b] = static_cast<uint8_t>(v[i] >> (8 * b));
        }
    }
}

}  // namespace velmora::fuzzing
