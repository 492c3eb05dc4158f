/*
 * Tests an 8-bit CRC that accumulates over bytes or 32-bit words. CrcOf starts the accumulator and
 * feeds one block, while BitwiseCrc computes the same polynomial bit by bit as a reference for the
 * library's results.
 */
#include "engine/frame/LxCrc8.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint8_t CrcOf(const void* bytes, uint16_t count) {
    uint8_t crc;
    lxutl_Crc8Init(&crc);
    return lxutl_Crc8Update(&crc, static_cast<const uint8_t*>(bytes), count);
}

// Bitwise reference of the same polynomial, independent of the table.
uint8_t BitwiseCrc(const uint8_t* bytes, size_t count) {
    uint8_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The bit shifted out at the top decides whether 0x4D is folded in. Input 0x01 reaches
            // 0x80 after seven shifts, and the eighth leaves 0x4D.
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x4D)
                               : static_cast<uint8_t>(crc << 1);
        }
    }
    return crc;
}

TEST(LxCrc8, check_string_and_single_byte) {
    EXPECT_EQ(CrcOf("123456789", 9), 0xC3);
    const uint8_t one = 0x01;
    EXPECT_EQ(CrcOf(&one, 1), 0x4D);
}

TEST(LxCrc8, empty_input_keeps_the_accumulator) {
    uint8_t crc = 0x5A;
    // A null pointer is accepted when the count is zero.
    EXPECT_EQ(lxutl_Crc8Update(&crc, nullptr, 0), 0x5A);
    EXPECT_EQ(lxutl_Crc8UpdateWords(&crc, nullptr, 0), 0x5A);
    EXPECT_EQ(lxutl_Crc8Get(&crc), 0x5A);
}

TEST(LxCrc8, table_matches_the_bitwise_polynomial_for_every_byte) {
    for (int value = 0; value < 256; ++value) {
        auto byte = static_cast<uint8_t>(value);
        EXPECT_EQ(CrcOf(&byte, 1), BitwiseCrc(&byte, 1)) << value;
    }
}

TEST(LxCrc8, words_are_fed_least_significant_byte_first) {
    const uint32_t words[2] = {0x04030201u, 0xDEADBEEFu};
    const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0xEF, 0xBE, 0xAD, 0xDE};
    uint8_t fromWords;
    lxutl_Crc8Init(&fromWords);
    lxutl_Crc8UpdateWords(&fromWords, words, 1);
    EXPECT_EQ(fromWords, CrcOf(bytes, 4));
    // The second call continues from the first one's accumulator, so split input matches one block
    // of eight bytes.
    lxutl_Crc8UpdateWords(&fromWords, words + 1, 1);
    EXPECT_EQ(fromWords, CrcOf(bytes, 8));
    EXPECT_EQ(fromWords, BitwiseCrc(bytes, 8));
}

}  // namespace
