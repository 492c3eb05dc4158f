/*
 * Tests a bit stream kept in 32-bit cells, each with 3 flag bits followed by 29 data bits.
 * Positions are counted either in data bits or in raw cell bits, and flags apply to a whole cell,
 * which shapes how writes, masked reads and the dropping of old data behave.
 */
#include "engine/measurement/frames/LxMeFlaggedBitStream.h"

#include <gtest/gtest.h>

namespace {

TEST(LxMeFlaggedBitStream, data_and_cell_positions_map_both_ways) {
    const struct {
        // Each started cell adds 3 flag bits: data bit 29 is the first of cell 1, so it sits at 29
        // + 2 * 3 = 35.
        uint32_t data, cell;
    } cases[] = {{0, 3}, {28, 31}, {29, 35}, {57, 63}, {58, 67}, {289, 319}};
    for (const auto& c : cases) {
        EXPECT_EQ(LxMeFlaggedBitStream::DataToCell(c.data), c.cell) << c.data;
        EXPECT_EQ(LxMeFlaggedBitStream::CellToData(c.cell), c.data) << c.cell;
    }
    // A cell position inside the flags rounds down to the cell's first bit.
    EXPECT_EQ(LxMeFlaggedBitStream::CellToData(33), 29u);
}

TEST(LxMeFlaggedBitStream, flags_hold_per_cell_and_read_back_as_masks) {
    uint32_t storage[10];
    LxMeFlaggedBitStream stream;
    stream.Init(storage, sizeof(storage));
    // Ten words of 29 data bits each.
    EXPECT_EQ(stream.DataCapacity(), 290u);
    stream.Write(0x1FFFFFFF, 29, true, true, true);   // cell 0
    stream.Write(0x15555555, 29, true, false, true);  // cell 1: not confident
    stream.Write(0x2, 2, true, true, true);           // cell 2
    EXPECT_EQ(stream.DataLength(), 60u);
    // The 32 bits from 28 on are the last bit of cell 0, all 29 of cell 1 and 2 of cell 2. Only
    // cell 1 lacks confidence, hence the mask 1, 29 zeros, 11.
    stream.Seek(28);
    LxMeFlaggedBitStream::Masks masks;
    uint32_t value = stream.ReadWithMasks(32, &masks);
    EXPECT_EQ(value, (1u << 31) | (0x15555555u << 2) | 0x2u);
    EXPECT_EQ(masks.presence, 0xFFFFFFFFu);
    EXPECT_EQ(masks.confidence, 0x80000003u);
    EXPECT_EQ(masks.dataFlag, 0xFFFFFFFFu);
    EXPECT_FALSE(stream.HasDataLeft());

    // One absent bit marks its whole cell, also the bits written before it.
    stream.Write(0, 1, false, true, true);
    stream.Seek(28);
    stream.ReadWithMasks(32, &masks);
    EXPECT_EQ(masks.presence, 0xFFFFFFFCu);
    EXPECT_EQ(stream.DataBitsLeft(), 1u);
}

TEST(LxMeFlaggedBitStream, a_full_stream_drops_its_oldest_cell) {
    uint32_t storage[2];
    LxMeFlaggedBitStream stream;
    stream.Init(storage, sizeof(storage));
    for (uint32_t i = 0; i < 58; ++i) {
        stream.Write(i < 29 ? 0 : 1, 1, true, true, true);
    }
    // Two words hold 58 bits. The 59th write drops the 29 oldest, so the length is 58 - 29 + 1 =
    // 30 and the cursor moves from 40 to 11.
    stream.Seek(40);
    stream.Write(0, 1, true, true, true);
    EXPECT_EQ(stream.DataLength(), 30u);
    EXPECT_EQ(stream.DataCursor(), 11u);
    stream.Seek(0);
    EXPECT_EQ(stream.ReadWithMasks(30, nullptr), 0x3FFFFFFEu);

    uint32_t copyStorage[2];
    LxMeFlaggedBitStream copy;
    copy.Init(copyStorage, sizeof(copyStorage));
    copy.CopyFrom(stream);
    // The copy has its own storage, so clearing the source must not touch it.
    stream.Reset();
    copy.Seek(0);
    EXPECT_EQ(copy.ReadWithMasks(30, nullptr), 0x3FFFFFFEu);
    EXPECT_FALSE(stream.HasDataLeft());
}

}  // namespace
