/*
 * Checks the XXTEA block cipher in its two forms: on an array of words, and on a byte image of any
 * length. Both work in place and take the whole block as one unit. The image form also decides how
 * many bytes take part, and the tests fix that rule, since enciphering and deciphering must agree
 * on it for stored data to be readable.
 */
#include "location_service/library/databases/LbsXxtea.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads two digits per byte; an odd digit at the end is dropped.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Published XXTEA vectors: key, plaintext and ciphertext as byte strings,
// words taken little-endian.
struct Vector {
    // Must have 32 digits, because FromBytes gets a bare pointer with no length and needs the four
    // key words behind it.
    const char* key;
    const char* plain;
    const char* cipher;
};

const Vector kVectors[] = {
    {"00000000000000000000000000000000", "0000000000000000", "ab043705808c5d57"},
    {"0102040810204080fffefcf8f0e0c080", "0000000000000000", "d1e78be2c746728a"},
    {"9e3779b99b9773e9b979379e6b695156", "ffffffffffffffff", "67ed0ea8e8973fc5"},
};

TEST(LbsXxtea, published_vectors_encipher_and_decipher) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.plain);
        const auto keyBytes = FromHex(v.key);
        const LbsDbKey key = LbsDbKey::FromBytes(keyBytes.data());
        auto data = FromHex(v.plain);
        LbsXxteaEncipherImage(data.data(), static_cast<uint32_t>(data.size()), key);
        EXPECT_EQ(data, FromHex(v.cipher));
        // Deciphers the same buffer that was just enciphered, so each vector is checked in both
        // directions.
        LbsXxteaDecipherImage(data.data(), static_cast<uint32_t>(data.size()), key);
        EXPECT_EQ(data, FromHex(v.plain));
    }
}

TEST(LbsXxtea, longer_blocks_round_trip_and_depend_on_every_word) {
    const LbsDbKey key{{0x01234567u, 0x89abcdefu, 0xfedcba98u, 0x76543210u}};
    // XXTEA runs 6 + 52 / n rounds, so the lengths cover different counts: 32 rounds for 2 words,
    // 10 for 13, 7 for 52 and 6 from 53 on.
    for (uint32_t n : {2u, 3u, 5u, 13u, 52u, 53u, 400u}) {
        SCOPED_TRACE(n);
        std::vector<uint32_t> plain(n);
        // Unsigned overflow wraps, which gives a different value for each word.
        for (uint32_t i = 0; i < n; ++i) plain[i] = i * 0x9e3779b9u + 17u;
        auto words = plain;
        LbsXxteaEncipherWords(words.data(), n, key);
        EXPECT_NE(words, plain);
        // A change in the last word reaches the first: the block is one unit.
        auto changed = plain;
        changed[n - 1] ^= 1u;
        LbsXxteaEncipherWords(changed.data(), n, key);
        EXPECT_NE(changed[0], words[0]);
        LbsXxteaDecipherWords(words.data(), n, key);
        EXPECT_EQ(words, plain);
    }
}

// The cipher needs two whole words. Seven bytes hold only one and stay as they are; eleven bytes
// hold two, so the first eight change and the last three stay plain.
TEST(LbsXxtea, fewer_than_two_words_stay_plain_and_tail_bytes_stay_plain) {
    const LbsDbKey key{{1, 2, 3, 4}};
    std::vector<uint8_t> seven = {1, 2, 3, 4, 5, 6, 7};
    auto copy = seven;
    LbsXxteaEncipherImage(copy.data(), 7, key);
    EXPECT_EQ(copy, seven);

    std::vector<uint8_t> eleven = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    copy = eleven;
    LbsXxteaEncipherImage(copy.data(), 11, key);
    EXPECT_NE(std::vector<uint8_t>(copy.begin(), copy.begin() + 8),
              std::vector<uint8_t>(eleven.begin(), eleven.begin() + 8));
    EXPECT_EQ(copy[8], 9);
    EXPECT_EQ(copy[9], 10);
    EXPECT_EQ(copy[10], 11);
}

TEST(LbsXxtea, images_of_64_kib_and_more_are_enciphered_over_length_mod_65536) {
    const LbsDbKey key{{5, 6, 7, 8}};
    // 65576 mod 65536 is 40, so ten words are enciphered and the 65536 bytes after them are
    // untouched. Deciphering must be given the same total length to find the same block.
    const uint32_t length = 65536 + 40;
    std::vector<uint8_t> image(length);
    for (uint32_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
    auto data = image;
    LbsXxteaEncipherImage(data.data(), length, key);
    // The first 40 bytes (ten words) are one enciphered block; the rest is plain.
    EXPECT_NE(std::vector<uint8_t>(data.begin(), data.begin() + 40),
              std::vector<uint8_t>(image.begin(), image.begin() + 40));
    EXPECT_TRUE(std::equal(data.begin() + 40, data.end(), image.begin() + 40));
    LbsXxteaDecipherImage(data.data(), length, key);
    EXPECT_EQ(data, image);

    // Exactly 65536 bytes: nothing at all is enciphered.
    std::vector<uint8_t> full(65536, 0x5a);
    auto fullCopy = full;
    // 65536 mod 65536 is 0, which is fewer than two words.
    LbsXxteaEncipherImage(fullCopy.data(), 65536, key);
    EXPECT_EQ(fullCopy, full);
}

TEST(LbsXxtea, wrong_key_does_not_restore_the_plaintext) {
    const LbsDbKey key{{1, 2, 3, 4}};
    // Differs from the first key in a single bit of the last word, which is enough to spoil the
    // result.
    const LbsDbKey other{{1, 2, 3, 5}};
    std::vector<uint8_t> plain(32, 0x11);
    auto data = plain;
    LbsXxteaEncipherImage(data.data(), 32, key);
    LbsXxteaDecipherImage(data.data(), 32, other);
    EXPECT_NE(data, plain);
}

}  // namespace
