#pragma once

#include <array>
#include <cstdint>

// A 128-bit key as four 32-bit words (taken little-endian from its 16 bytes).
struct LbsDbKey {
    std::array<uint32_t, 4> words{};

    static LbsDbKey FromBytes(const uint8_t bytes[16]);
    bool operator==(const LbsDbKey&) const = default;
};

// Corrected Block TEA over n 32-bit words, in place; nothing for n < 2.
void LbsXxteaEncipherWords(uint32_t* words, uint32_t n, const LbsDbKey& key);
void LbsXxteaDecipherWords(uint32_t* words, uint32_t n, const LbsDbKey& key);

// The file form of the databases: the first (length mod 65536) bytes as
// little-endian words; bytes that do not fill a word stay plain.
void LbsXxteaEncipherImage(uint8_t* bytes, uint32_t length, const LbsDbKey& key);
void LbsXxteaDecipherImage(uint8_t* bytes, uint32_t length, const LbsDbKey& key);
