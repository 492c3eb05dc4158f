#include "location_service/library/databases/LbsXxtea.h"

#include <vector>

namespace {

constexpr uint32_t kDelta = 0x9e3779b9u;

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

template <typename Transform>
void OverImage(uint8_t* bytes, uint32_t length, const LbsDbKey& key, Transform transform) {
    const uint32_t n = (length & 0xFFFFu) / 4;
    if (!bytes || n < 2)
        return;
    std::vector<uint32_t> words(n);
    for (uint32_t i = 0; i < n; ++i) words[i] = LoadLe(bytes + 4 * i);
    transform(words.data(), n, key);
    for (uint32_t i = 0; i < n; ++i) StoreLe(bytes + 4 * i, words[i]);
}

}  // namespace

LbsDbKey LbsDbKey::FromBytes(const uint8_t bytes[16]) {
    LbsDbKey key;
    for (int i = 0; i < 4; ++i) key.words[i] = LoadLe(bytes + 4 * i);
    return key;
}

void LbsXxteaEncipherWords(uint32_t* v, uint32_t n, const LbsDbKey& key) {
    if (!v || n < 2)
        return;
    uint32_t rounds = 6 + 52 / n;
    uint32_t sum = 0;
    uint32_t z = v[n - 1];
    while (rounds-- > 0) {
        sum += kDelta;
        const uint32_t e = (sum >> 2) & 3;
        uint32_t p = 0;
        for (; p < n - 1; ++p) {
            const uint32_t y = v[p + 1];
            z = v[p] += Mix(sum, y, z, p, e, key);
        }
        const uint32_t y = v[0];
        z = v[n - 1] += Mix(sum, y, z, p, e, key);
    }
}

void LbsXxteaDecipherWords(uint32_t* v, uint32_t n, const LbsDbKey& key) {
    if (!v || n < 2)
        return;
    const uint32_t rounds = 6 + 52 / n;
    uint32_t sum = rounds * kDelta;
    uint32_t y = v[0];
    for (uint32_t r = 0; r < rounds; ++r) {
        const uint32_t e = (sum >> 2) & 3;
        uint32_t p = n - 1;
        for (; p > 0; --p) {
            const uint32_t z = v[p - 1];
            y = v[p] -= Mix(sum, y, z, p, e, key);
        }
        const uint32_t z = v[n - 1];
        y = v[0] -= Mix(sum, y, z, p, e, key);
        sum -= kDelta;
    }
}

void LbsXxteaEncipherImage(uint8_t* bytes, uint32_t length, const LbsDbKey& key) {
    OverImage(bytes, length, key, LbsXxteaEncipherWords);
}

void LbsXxteaDecipherImage(uint8_t* bytes, uint32_t length, const LbsDbKey& key) {
    OverImage(bytes, length, key, LbsXxteaDecipherWords);
}
