/*
 * Enciphers and deciphers 32-bit words in place with one pair of templates, which reach their data
 * through a small accessor type. Word arrays go through WordArray, byte images through
 * LittleEndianWords, so an image gives the same result on a host of either byte order. The entry
 * points turn away null data and fewer than two words before a template runs.
 */
#include "location_service/library/databases/LbsXxtea.h"

namespace {

constexpr uint32_t kDelta = 0x9e3779b9u;

// The key word is picked by position and round together, (p & 3) ^ e, so both directions must pass
// the same p and e for a given word.
uint32_t Mix(uint32_t sum, uint32_t y, uint32_t z, uint32_t p, uint32_t e, const LbsDbKey& key) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^
           ((sum ^ y) + (key.words[(p & 3) ^ e] ^ z));
}

uint32_t LoadLe(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreLe(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Words of a plain array.
struct WordArray {
    uint32_t* v;
    uint32_t Get(uint32_t i) const { return v[i]; }
    void Set(uint32_t i, uint32_t value) const { v[i] = value; }
};

// Little-endian words over bytes, worked on in place: the library takes no
// memory of its own outside the host's allocator.
struct LittleEndianWords {
    uint8_t* bytes;
    uint32_t Get(uint32_t i) const { return LoadLe(bytes + 4 * i); }
    void Set(uint32_t i, uint32_t value) const { StoreLe(bytes + 4 * i, value); }
};

template <typename Words>
void Encipher(const Words& v, uint32_t n, const LbsDbKey& key) {
    // Callers ensure n >= 2. Short blocks get more rounds: n = 2 gives 32, n = 10 gives 11, n
    // above 52 gives 6.
    uint32_t rounds = 6 + 52 / n;
    uint32_t sum = 0;
    uint32_t z = v.Get(n - 1);
    while (rounds-- > 0) {
        sum += kDelta;
        const uint32_t e = (sum >> 2) & 3;
        uint32_t p = 0;
        for (; p < n - 1; ++p) {
            const uint32_t y = v.Get(p + 1);
            z = v.Get(p) + Mix(sum, y, z, p, e, key);
            v.Set(p, z);
        }
        // The last word takes word 0 as its right neighbour; p has reached n - 1 here, as Mix
        // needs.
        const uint32_t y = v.Get(0);
        z = v.Get(n - 1) + Mix(sum, y, z, p, e, key);
        v.Set(n - 1, z);
    }
}

template <typename Words>
void Decipher(const Words& v, uint32_t n, const LbsDbKey& key) {
    const uint32_t rounds = 6 + 52 / n;
    // Starts from the sum Encipher ended with, modulo 2^32, and counts down to undo the rounds in
    // reverse.
    uint32_t sum = rounds * kDelta;
    uint32_t y = v.Get(0);
    for (uint32_t r = 0; r < rounds; ++r) {
        const uint32_t e = (sum >> 2) & 3;
        uint32_t p = n - 1;
        for (; p > 0; --p) {
            const uint32_t z = v.Get(p - 1);
            y = v.Get(p) - Mix(sum, y, z, p, e, key);
            v.Set(p, y);
        }
        const uint32_t z = v.Get(n - 1);
        y = v.Get(0) - Mix(sum, y, z, p, e, key);
        v.Set(0, y);
        sum -= kDelta;
    }
}

// A length of 70000 leaves 4464 bytes, hence 1116 words; null gives 0.
uint32_t ImageWords(const uint8_t* bytes, uint32_t length) {
    return bytes ? (length & 0xFFFFu) / 4 : 0;
}

}  // namespace

LbsDbKey LbsDbKey::FromBytes(const uint8_t bytes[16]) {
    LbsDbKey key;
    for (int i = 0; i < 4; ++i) key.words[i] = LoadLe(bytes + 4 * i);
    return key;
}

void LbsXxteaEncipherWords(uint32_t* words, uint32_t n, const LbsDbKey& key) {
    if (words && n >= 2)
        Encipher(WordArray{words}, n, key);
}

void LbsXxteaDecipherWords(uint32_t* words, uint32_t n, const LbsDbKey& key) {
    if (words && n >= 2)
        Decipher(WordArray{words}, n, key);
}

void LbsXxteaEncipherImage(uint8_t* bytes, uint32_t length, const LbsDbKey& key) {
    const uint32_t n = ImageWords(bytes, length);
    if (n >= 2)
        Encipher(LittleEndianWords{bytes}, n, key);
}

void LbsXxteaDecipherImage(uint8_t* bytes, uint32_t length, const LbsDbKey& key) {
    const uint32_t n = ImageWords(bytes, length);
    if (n >= 2)
        Decipher(LittleEndianWords{bytes}, n, key);
}
