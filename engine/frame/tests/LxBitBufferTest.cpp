/*
 * Tests a bit stream over caller-owned 32-bit words, a separate read-only bit reader, and the
 * rounding and clamping helpers. LxBitBuffer is written first, flipped, then read; Discard drops
 * what was read and moves the start forward, so the words serve as a ring. The tests compare both
 * the values read back and the raw words, which pins the bit order from the top of each word down.
 * Guard words around some buffers reveal writes outside the storage, and failed assertions are
 * collected by FakeHost.
 */
#include "engine/frame/LxBitBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/frame/LxNumeric.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/tests/FakeHost.h"

namespace {

class BitBufferTest : public ::testing::Test {
  protected:
    FakeHost host;
    LxUtils utils{&host};
};

TEST_F(BitBufferTest, msb_first_write_and_read_in_one_word) {
    uint32_t word = 0;
    // The size is given in bytes, so 4 means 32 bits.
    LxBitBuffer buffer(&word, 4);
    buffer.Write(5, 3);
    // Only the low 29 bits of the value may be stored. The word becomes 101 followed by 29 ones,
    // 0xBFFFFFFF, so the value's upper bits must not spill into the first field.
    buffer.Write(0xFFFFFFFFu, 29);
    EXPECT_EQ(word, 0xBFFFFFFFu);
    buffer.Flip();
    EXPECT_EQ(buffer.Read(3), 5u);
    EXPECT_EQ(buffer.Read(29), (1u << 29) - 1);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(BitBufferTest, field_across_the_word_boundary_and_the_wrap) {
    uint32_t words[2] = {0, 0};
    LxBitBuffer buffer(words, 8);
    buffer.Write(0, 32);
    buffer.Flip();
    buffer.Read(32);
    buffer.Discard();  // start moves to 32
    ASSERT_EQ(buffer.GetStart(), 32);
    // With the start at 32, these 20 bits end at bit 52. The next field has 12 bits left in word
    // 1, which take 0xABC, and its other 20 bits, 0xDEF12, wrap to the top of word 0.
    buffer.Write(0, 20);
    buffer.Write(0xABCDEF12u, 32);
    EXPECT_EQ(words[1], 0x00000ABCu);  // last 12 bits of word 1
    EXPECT_EQ(words[0], 0xDEF12000u);  // first 20 bits of word 0
    buffer.Flip();
    buffer.Read(20);
    EXPECT_EQ(buffer.Read(32), 0xABCDEF12u);
}

TEST_F(BitBufferTest, signed_and_sign_magnitude_fields) {
    uint32_t word = 0;
    LxBitBuffer buffer(&word, 4);
    // The same pattern 1111 is read back twice: as two's complement it is -1, as sign and
    // magnitude it is -7. The pattern 1000 is a negative zero and reads as 0.
    buffer.Write(0xF, 4);
    buffer.Write(0xF, 4);
    buffer.Write(0x8, 4);
    buffer.WriteSignMagnitude(-3, 4);
    buffer.WriteSigned(-2, 5);
    buffer.WriteSignMagnitude(6, 4);
    buffer.Flip();
    EXPECT_EQ(buffer.ReadSigned(4), -1);
    EXPECT_EQ(buffer.ReadSignMagnitude(4), -7);
    EXPECT_EQ(buffer.ReadSignMagnitude(4), 0);
    // -3 in sign and magnitude is a sign bit 1 followed by 011.
    EXPECT_EQ(buffer.Read(4), 0xBu);  // 1011
    EXPECT_EQ(buffer.ReadSigned(5), -2);
    EXPECT_EQ(buffer.ReadSignMagnitude(4), 6);
}

TEST_F(BitBufferTest, sign_magnitude_wider_than_a_word_reads_zero) {
    const uint32_t words[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    LxBitBuffer buffer = LxBitBuffer::LxBitBufferReadOnly(words, 8);
    buffer.SetLength(64);
    // The refused read must leave the cursor at 0. Had it consumed 33 of the 64 bits, only 31
    // would remain and the 32-bit read below would fail.
    EXPECT_EQ(buffer.ReadSignMagnitude(33), 0);
    EXPECT_EQ(buffer.ReadSignMagnitude(32), -INT32_MAX);
}

TEST_F(BitBufferTest, discard_keeps_the_unread_bits_in_front) {
    uint32_t words[2] = {0, 0};
    LxBitBuffer buffer(words, 8);
    buffer.Write(0x1234, 16);
    buffer.Write(0xABCDEF, 24);
    buffer.Flip();
    EXPECT_EQ(buffer.Read(16), 0x1234u);
    // 16 of 40 bits are read, so the start moves to 16 and the cursor lands behind the 24 unread
    // bits. The next write appends there, and the length opens up to the full capacity again.
    buffer.Discard();
    EXPECT_EQ(buffer.GetStart(), 16);
    EXPECT_EQ(buffer.GetCursor(), 24);
    EXPECT_EQ(buffer.GetLength(), 64);
    buffer.Write(0x5A, 8);
    buffer.Flip();
    EXPECT_EQ(buffer.Read(24), 0xABCDEFu);
    EXPECT_EQ(buffer.Read(8), 0x5Au);
}

// A sliding window used for longer than one lap: the start passes the end of
// the words and wraps, and the stream still reads back in order.
TEST_F(BitBufferTest, discard_wraps_the_start_past_the_capacity) {
    // The first and last words are guards outside the buffer's 8 bytes; the wrap must not reach
    // them.
    uint32_t storage[4] = {0x11111111u, 0, 0, 0x22222222u};
    LxBitBuffer buffer(&storage[1], 8);
    buffer.Write(0xABCD, 16);
    buffer.Write(0x123456, 24);
    buffer.Flip();
    EXPECT_EQ(buffer.Read(16), 0xABCDu);
    buffer.Discard();  // start 16, 24 bits unread
    buffer.Write(0x9876, 16);
    // 24 unread, 16 and 24 new bits fill the 64-bit capacity exactly.
    buffer.Write(0x5432AB, 24);
    buffer.Flip();
    EXPECT_EQ(buffer.GetLength(), 64);
    EXPECT_EQ(buffer.Read(24), 0x123456u);
    EXPECT_EQ(buffer.Read(16), 0x9876u);
    // Takes only the first 16 bits of the 24-bit value, leaving 0xAB unread across the next
    // Discard.
    EXPECT_EQ(buffer.Read(16), 0x5432u);
    buffer.Discard();  // 16 + 56 passes 64: start 8, 8 bits unread
    EXPECT_EQ(buffer.GetStart(), 8);
    EXPECT_EQ(buffer.GetCursor(), 8);
    buffer.Write(0xC3, 8);
    buffer.Write(0x7E7E7E, 24);
    buffer.Flip();
    EXPECT_EQ(buffer.Read(8), 0xABu);
    // Joins the 8-bit and 24-bit fields, since the stream keeps no field borders.
    EXPECT_EQ(buffer.Read(32), 0xC37E7E7Eu);
    EXPECT_EQ(storage[0], 0x11111111u);
    EXPECT_EQ(storage[3], 0x22222222u);
    EXPECT_TRUE(host.panics.empty());

    buffer.Reset();  // back to an empty stream at word 0
    EXPECT_EQ(buffer.GetStart(), 0);
    EXPECT_EQ(buffer.GetCursor(), 0);
    EXPECT_EQ(buffer.GetLength(), 64);
    buffer.Write(0x0F, 8);
    buffer.Rewind();
    EXPECT_EQ(buffer.Read(8), 0x0Fu);
    // The first byte written occupies the top byte of the first word.
    EXPECT_EQ(storage[1] >> 24, 0x0Fu);
}

TEST_F(BitBufferTest, limits_are_refused_without_touching_other_memory) {
    uint32_t storage[3] = {0x11111111u, 0, 0x22222222u};
    LxBitBuffer buffer(&storage[1], 4);
    buffer.Write(0xFFFFFFFFu, 32);
    buffer.Write(1, 1);  // past the length
    EXPECT_EQ(storage[0], 0x11111111u);
    EXPECT_EQ(storage[2], 0x22222222u);
    buffer.Flip();
    // A read wider than 32 bits returns 0 and consumes nothing, which the full-word read below
    // relies on.
    EXPECT_EQ(buffer.Read(33), 0u);
    EXPECT_EQ(buffer.Read(32), 0xFFFFFFFFu);
    EXPECT_EQ(buffer.Read(1), 0u);  // past the end: refused
    EXPECT_EQ(buffer.GetCursor(), 32);
    buffer.Seek(40);
    EXPECT_EQ(buffer.GetCursor(), 32);
    // A length above the capacity of 32 bits is not taken over.
    buffer.SetLength(64);
    EXPECT_EQ(buffer.GetLength(), 32);
    buffer.SetLength(8);
    EXPECT_EQ(buffer.GetCursor(), 8);  // pulled back to the new length
    // Several calls above were refused, yet one panic entry is recorded.
    EXPECT_EQ(host.panics.size(), 1u);

    const uint32_t constant = 0x80000000u;
    LxBitBuffer readOnly = LxBitBuffer::LxBitBufferReadOnly(&constant, 4);
    EXPECT_TRUE(readOnly.IsReadOnly());
    // The write must neither change the constant nor advance the cursor. The read below gets the
    // top bit, 1; one bit further on it would get 0.
    readOnly.Write(0, 1);
    EXPECT_EQ(readOnly.Read(1), 1u);
}

TEST_F(BitBufferTest, size_must_be_a_multiple_of_four_within_16_bit_capacity) {
    uint32_t words[2];
    LxBitBuffer odd(words, 6);
    // The 6 bytes count as one whole word, so the second word is not used.
    EXPECT_EQ(odd.GetCapacity(), 32);
    EXPECT_EQ(host.panics.size(), 1u);
    LxBitBuffer empty(nullptr, 0);
    EXPECT_EQ(empty.Read(1), 0u);
}

TEST_F(BitBufferTest, field_comparison_and_copy) {
    uint32_t aWords[4] = {0x12345678u, 0x9ABCDEF0u, 0x0F0F0F0Fu, 0};
    uint32_t bWords[4] = {0x00123456u, 0x789ABCDEu, 0xF0000000u, 0};
    LxBitBuffer a(aWords, 16);
    // Bits 8 to 47 of b hold the same 40 bits as bits 0 to 39 of a, 0x123456789A. The 8-bit fields
    // at bit 64 differ, 0x0F against 0xF0, so the difference mask has bit 1 set.
    LxBitBuffer b(bWords, 16);
    const uint16_t posA[2] = {0, 64};
    const uint16_t posB[2] = {8, 64};
    const uint16_t bits[2] = {40, 8};
    EXPECT_EQ(LxBitBuffer::FieldsEqual(a, b, posA, posB, bits, 1), 1);  // a 40-bit field
    EXPECT_EQ(LxBitBuffer::FieldsEqual(a, b, posA, posB, bits, 2), 0);
    EXPECT_EQ(LxBitBuffer::FieldsDiffMask(a, b, posA, posB, bits, 2), 0x2u);
    // With no fields to compare, the buffers count as equal.
    EXPECT_EQ(LxBitBuffer::FieldsEqual(a, b, posA, posB, bits, 0), 1);
    EXPECT_EQ(LxBitBuffer::FieldsDiffMask(a, b, posA, posB, bits, 0), 0u);
    // The destination and its positions come first. Copying the second field replaces just the top
    // byte of bWords[2].
    LxBitBuffer::CopyFields(b, a, posB, posA, bits, 2);
    EXPECT_EQ(LxBitBuffer::FieldsDiffMask(a, b, posA, posB, bits, 2), 0u);
    EXPECT_EQ(bWords[2], 0x0F000000u);
    // The field helpers move the cursors of the buffers they are given: 72 is the end of the last
    // field, 64 + 8.
    EXPECT_EQ(a.GetCursor(), 72);
}

TEST_F(BitBufferTest, dump_writes_hex_words_per_line) {
    // Both masks must be open for the lines to reach the host; the end of this test closes one and
    // gets no output.
    utils.SetLogPriMask(0xFF);
    utils.SetLogFacMask(0xFFFFFFFF);
    uint32_t words[2] = {0, 0};
    LxBitBuffer buffer(words, 8);
    buffer.Write(0x12345678u, 32);
    buffer.Write(0x9ABCDEF0u, 32);
    // The third argument shifts the dump right by 8 bits, so the 64 bits spread over three words
    // with zeros at both ends. Two words go on a line, and the last argument starts the next line
    // with its indent.
    buffer.Dump(8, "hdr:", 8, true, 2, " ", "\n  ");
    EXPECT_EQ(host.lines, (std::vector<std::string>{"$000000M hdr:00123456 789abcde\n",
                                                    "$000000M   f0000000\n"}));
    // Dumping leaves the cursor and length as they were, so it can be called in the middle of a
    // stream.
    EXPECT_EQ(buffer.GetCursor(), 64);
    EXPECT_EQ(buffer.GetLength(), 64);
    host.lines.clear();
    buffer.Dump(0, "x", 0, true, 2, " ", "\n");  // zone 0 is enabled too
    EXPECT_EQ(host.lines, std::vector<std::string>{"&000000M x12345678 9abcdef0\n"});
    utils.SetLogFacMask(0);
    host.lines.clear();
    buffer.Dump(8, "hdr:", 0, true, 2, " ", "\n");
    EXPECT_TRUE(host.lines.empty());
}

// ---- reader

TEST(LxPeBitReader, both_byte_orders) {
    const uint8_t bytes[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    LxPeBitReader big;
    big.Init(bytes, LxPeBitReader::kBigEndian);
    EXPECT_EQ(big.Read(16), 0x1234u);
    EXPECT_EQ(big.Read(24), 0x56789Au);  // crosses into the second word
    EXPECT_EQ(big.ReadSigned(8), static_cast<int32_t>(0xBC) - 256);
    LxPeBitReader little;
    little.Init(bytes, LxPeBitReader::kLittleEndian);
    // The first four bytes form 0x78563412 and the second four 0xF0DEBC9A. Bits still come from
    // the top: 0x7856, then 0x3412 joined with 0xF0DE.
    EXPECT_EQ(little.Read(16), 0x7856u);
    EXPECT_EQ(little.Read(32), 0x3412F0DEu);
}

TEST(LxPeBitReader, skip_and_align_keep_the_bit_position) {
    const uint8_t bytes[12] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                               0xDE, 0xF0, 0x0F, 0x1E, 0x2D, 0x3C};
    // Starts the skip at an untouched reader, in the middle of a word and exactly at a word's end.
    for (uint32_t before : {0u, 3u, 32u}) {
        LxPeBitReader skipped;
        skipped.Init(bytes, 0);
        LxPeBitReader read;
        read.Init(bytes, 0);
        if (before > 0) {
            skipped.Read(before);
            read.Read(before);
        }
        skipped.Skip(40);
        // The 40 bits are read in two steps as the reference for Skip(40).
        read.Read(32);
        read.Read(8);
        EXPECT_EQ(skipped.Read(16), read.Read(16)) << before;
    }
    LxPeBitReader aligned;
    aligned.Init(bytes, 0);
    aligned.Read(3);
    // Three bits into the first word, aligning drops the other 29, so the next byte is the fifth,
    // 0x9A.
    aligned.Align();
    EXPECT_EQ(aligned.Read(8), 0x9Au);
    aligned.Read(24);
    aligned.Align();  // a fully read word: nothing more to skip
    EXPECT_EQ(aligned.Read(8), 0x0Fu);
}

TEST(LxPeBitReader, unknown_mode_raises_the_assertion) {
    FakeHost host;
    // The reader takes no host argument; building LxUtils here is what routes its assertion to
    // this local host.
    LxUtils utils(&host);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    LxPeBitReader reader;
    reader.Init(bytes, 2);
    EXPECT_EQ(reader.Read(8), 0u);
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0].rfind("Assertion failed in lxpe_bitreader:", 0), 0u);
}

// ---- numeric helpers

TEST(LxNumeric, rounding_and_truncation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. Conversions to int32_t saturate,
    // so 1e12 gives INT32_MAX, and NaN gives 0.
    const struct {
        double x;
        int32_t round;
        double roundD;
        int32_t floor;
        int32_t ceil;
        int32_t trunc;
    } cases[] = {
        {2.5, 3, 3.0, 2, 3, 2},  {-2.5, -3, -3.0, -3, -2, -2},
        {2.49, 2, 2.0, 2, 3, 2}, {-0.4, 0, -0.0, -1, 0, 0},
        {0.0, 0, 0.0, 0, 0, 0},  {1e12, INT32_MAX, 1e12, INT32_MAX, INT32_MAX, INT32_MAX},
        {nan, 0, 0.0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lxutl_RoundToInt(c.x), c.round) << c.x;
        if (!std::isnan(c.x)) {
            // The comparison treats -0.0 and 0.0 as equal, so the sign of a zero result is not
            // checked.
            EXPECT_EQ(lxutl_RoundD(c.x), c.roundD) << c.x;
        }
        EXPECT_EQ(lxutl_FloorToInt(c.x), c.floor) << c.x;
        EXPECT_EQ(lxutl_CeilToInt(c.x), c.ceil) << c.x;
        EXPECT_EQ(lxutl_TruncD(c.x), c.trunc) << c.x;
    }
    EXPECT_EQ(lxutl_TruncF(-7.9f), -7);
    EXPECT_EQ(lxutl_RoundD(nan), 0.0);
}

TEST(LxNumeric, min_max_abs_clamp) {
    EXPECT_EQ(lxutl_Min(-3, 2), -3);
    EXPECT_EQ(lxutl_MinU(3u, 0xFFFFFFFFu), 3u);
    EXPECT_EQ(lxutl_MaxU(3u, 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(lxutl_MaxD(-1.5, -2.5), -1.5);
    EXPECT_EQ(lxutl_MinF(1.0f, -1.0f), -1.0f);
    // INT32_MIN + 1 is the most negative value whose magnitude fits in int32_t.
    EXPECT_EQ(lxutl_Abs(INT32_MIN + 1), INT32_MAX);
    EXPECT_EQ(lxutl_Abs16(-300), 300);
    EXPECT_EQ(lxutl_Abs8(-100), 100);
    EXPECT_EQ(lxutl_AbsD(-0.25), 0.25);
    EXPECT_EQ(lxutl_SqrD(-3.0), 9.0);
    // The second argument is a symmetric limit, so 2 allows values from -2 to 2.
    EXPECT_EQ(lxutl_ClampF(5.0f, 2.0f), 2.0f);
    EXPECT_EQ(lxutl_ClampF(-5.0f, 2.0f), -2.0f);
    EXPECT_EQ(lxutl_ClampF(1.5f, 2.0f), 1.5f);
}

}  // namespace
