/*
 * Builds navigation bit blocks, writes them as system log entries in versions 0 to 6 and checks
 * what a reader recovers. A block goes through ToSlog into a recording sink, ReadBack turns the
 * captured text lines into an entry, and FromSlog fills a second block from it. Records that the
 * writer would not produce are put together field by field and take the same trip through text. A
 * RecordingEngine declared ahead of the calls collects panics, so a test can tell a quiet success
 * from a refusal.
 */
#include "engine/measurement/frames/LxMeNavBitBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/frame/SysLogEntry.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/tests/SlogTestSupport.h"

namespace {

// Fills all eight words whatever the bit count, so a test can see that words past the count are
// not stored. Each word differs from its neighbours: data runs from 0x11111111 to 0x88888888,
// quality from 0x01010101 to 0x80808080. A swapped or shifted word therefore shows up.
LxMeNavBitBlock Sample(uint16_t svId, uint8_t bits) {
    LxMeNavBitBlock block;
    block.m_ucChannel = 11;
    block.m_usSvId = svId;
    block.m_otFlags.Add(LxMeNavBitBlock::kFllBlock);
    block.m_otFlags.Add(LxMeNavBitBlock::kDataBits);
    block.m_ucNumBits = bits;
    block.m_ulEpochCnt = 987654;
    block.m_ulSecondEpochCnt = 4321;
    block.m_dTimeStamp = 1234.5625;
    for (uint32_t i = 0; i < 8; ++i) {
        block.m_aulData[i] = 0x11111111u * (i + 1);
        block.m_aulQuality[i] = 0x01010101u << i;
    }
    return block;
}

// Does not look at the result of ToSlog, so callers check the returned entry for null before using
// it. The caller owns the entry.
std::unique_ptr<SysLogEntry> Written(LxMeNavBitBlock& block, uint32_t version) {
    RecordingSink sink;
    block.ToSlog(&sink, version);
    return ReadBack(sink.lines);
}

// An entry built here, as a reader gets it back from its text lines.
std::unique_ptr<SysLogEntry> Reparsed(SysLogEntry& entry) {
    RecordingSink sink;
    entry.Write(&sink);
    return ReadBack(sink.lines);
}

// Offsets count from the version byte at payload offset 0, and at + 4 must not exceed the entry
// length. The copy allows offsets that are not aligned for a 32-bit read.
uint32_t PayloadU32(const SysLogEntry& entry, uint32_t at) {
    uint32_t value = 0;
    std::memcpy(&value, entry.Payload() + at, 4);
    return value;
}

TEST(LxMeNavBitBlock, construction_is_empty) {
    LxMeNavBitBlock block;
    EXPECT_TRUE(block.m_otFlags.IsEmpty());
    EXPECT_EQ(block.m_ucNumBits, 0);
    EXPECT_EQ(block.m_ulEpochCnt, 0u);
    EXPECT_EQ(block.m_aulData[7], 0u);
    EXPECT_EQ(block.m_aulQuality[0], 0u);
}

TEST(LxMeNavBitBlock, versions_write_their_fields_and_read_back) {
    RecordingEngine engine;
    const struct {
        // Version 0 gives the same length and fields as version 6.
        uint32_t version;
        // The first term is the fixed part and the second the word lists. Two words in three lists
        // take 2 x 3 x 4 = 24 bytes; version 1 has two lists and takes 16.
        uint16_t length;  // 40 bits: two words
        bool quality;
        bool channel;
        bool second;
    } cases[] = {
        {0, 34 + 24, true, true, true},    {6, 34 + 24, true, true, true},
        {5, 33 + 24, true, true, true},    {4, 25 + 24, true, true, false},
        {3, 24 + 24, true, false, false},  {2, 24 + 24, true, false, false},
        {1, 24 + 16, false, false, false},
    };
    for (const auto& c : cases) {
        LxMeNavBitBlock block = Sample(12, 40);
        std::unique_ptr<SysLogEntry> entry = Written(block, c.version);
        ASSERT_NE(entry, nullptr) << c.version;
        EXPECT_EQ(entry->GetLength(), c.length) << c.version;
        LxMeNavBitBlock back;
        // Neither value occurs in the sample, so 99 or 77 after reading proves that the version
        // carries no such field and that FromSlog left the member alone.
        back.m_ucChannel = 99;
        back.m_ulSecondEpochCnt = 77;
        ASSERT_EQ(back.FromSlog(*entry), 1) << c.version;
        EXPECT_EQ(back.m_usSvId, 12);
        EXPECT_EQ(back.m_ucNumBits, 40);
        EXPECT_EQ(back.m_ulEpochCnt, 987654u);
        EXPECT_EQ(back.m_dTimeStamp, 1234.5625);
        EXPECT_EQ(back.m_otFlags.GetWord(0), block.m_otFlags.GetWord(0)) << c.version;
        EXPECT_EQ(back.m_aulData[0], block.m_aulData[0]);
        EXPECT_EQ(back.m_aulData[1], block.m_aulData[1]);
        // The sample had 0x33333333 here, but 40 bits need only (40 + 31) / 32 = 2 words.
        EXPECT_EQ(back.m_aulData[2], 0u);
        EXPECT_EQ(back.m_aulQuality[1], c.quality ? block.m_aulQuality[1] : 0u) << c.version;
        EXPECT_EQ(back.m_ucChannel, c.channel ? 11 : 99) << c.version;
        EXPECT_EQ(back.m_ulSecondEpochCnt, c.second ? 4321u : 77u) << c.version;
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxMeNavBitBlock, version_one_stores_flags_shifted_down) {
    RecordingEngine engine;
    LxMeNavBitBlock block = Sample(3, 20);
    std::unique_ptr<SysLogEntry> entry = Written(block, 1);
    ASSERT_NE(entry, nullptr);
    // The flags follow version (1), satellite (2), bit count (1), epoch (4) and time stamp (8),
    // hence offset 16. Members 1 and 4 make 0x12, stored one bit lower as 0x9; reading must shift
    // them back up.
    EXPECT_EQ(PayloadU32(*entry, 16), 0x9u);
    LxMeNavBitBlock back;
    ASSERT_EQ(back.FromSlog(*entry), 1);
    EXPECT_FALSE(back.m_otFlags.IsNotMember(1));
    EXPECT_FALSE(back.m_otFlags.IsNotMember(4));
    EXPECT_EQ(back.m_otFlags.Count(), 2);
}

TEST(LxMeNavBitBlock, empty_block_writes_no_word_lists) {
    RecordingEngine engine;
    LxMeNavBitBlock block;
    block.m_usSvId = 55;
    block.m_otFlags.Add(LxMeNavBitBlock::kTimingNotification);
    std::unique_ptr<SysLogEntry> entry = Written(block, 0);
    ASSERT_NE(entry, nullptr);
    // With a bit count of 0 only the fixed part remains, the same 34 bytes as in the table of
    // versions above.
    EXPECT_EQ(entry->GetLength(), 34);
    LxMeNavBitBlock back;
    EXPECT_EQ(back.FromSlog(*entry), 1);
    EXPECT_FALSE(back.m_otFlags.IsNotMember(LxMeNavBitBlock::kTimingNotification));
}

TEST(LxMeNavBitBlock, short_version_six_record_has_no_second_counter) {
    RecordingEngine engine;
    SysLogEntry entry;
    entry.Open(LxMeNavBitBlock::kType, 6);
    entry.PutU16(40);  // SBAS: no bit limit
    entry.PutU8(32);
    entry.PutU32(5000);
    entry.PutF64(5.0);
    entry.PutU8(12);
    entry.PutU32(0x10);
    entry.PutU32(0);
    entry.PutU32(0);
    entry.PutU32(0);
    entry.PutU32(0xCAFEF00D);
    entry.PutU32(0x0F0F0F0F);
    // The record ends with the channel. It is 42 bytes long, where a full version 6 record with
    // one word has 34 + 12 = 46, so the reader has to accept the missing four bytes and keep the
    // counter it already holds.
    entry.PutU8(3);
    std::unique_ptr<SysLogEntry> read = Reparsed(entry);
    ASSERT_NE(read, nullptr);
    LxMeNavBitBlock back;
    back.m_ulSecondEpochCnt = 1234;
    ASSERT_EQ(back.FromSlog(*read), 1);
    EXPECT_EQ(back.m_ulSecondEpochCnt, 1234u);
    EXPECT_EQ(back.m_aulData[0], 0xCAFEF00Du);
    EXPECT_EQ(back.m_ucChannel, 3);
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxMeNavBitBlock, bit_count_beyond_the_system_limit_is_refused) {
    const struct {
        uint16_t svId;
        uint8_t bits;
        bool accepted;
    } cases[] = {
        {5, 100, true},   {5, 101, false}, {68, 101, false}, {60, 200, true},
        {60, 201, false}, {40, 250, true}, {0, 10, false},   {90, 10, false},
    };
    for (const auto& c : cases) {
        // A new engine for each case keeps the panic of a refused block from counting against the
        // next one.
        RecordingEngine engine;
        LxMeNavBitBlock block = Sample(c.svId, c.bits);
        RecordingSink sink;
        EXPECT_EQ(block.ToSlog(&sink, 0), c.accepted ? 1 : 0) << c.svId << " " << int(c.bits);
        EXPECT_EQ(engine.host.panics.empty(), c.accepted);

        // The same header read back from a record is refused before any word.
        SysLogEntry entry;
        entry.Open(LxMeNavBitBlock::kType, 1);
        entry.PutU16(c.svId);
        entry.PutU8(c.bits);
        entry.PutU32(1);
        entry.PutF64(1.0);
        entry.PutU32(0);
        entry.PutU32(0);
        // Rounds up to whole words: 100 bits give 4 and 250 give 8, the size of the block's
        // arrays. Version 1 has two lists, so twice that many words follow.
        uint32_t words = (c.bits + 31u) / 32u;
        for (uint32_t i = 0; i < 2 * words; ++i) {
            entry.PutU32(i);
        }
        std::unique_ptr<SysLogEntry> read = Reparsed(entry);
        ASSERT_NE(read, nullptr);
        LxMeNavBitBlock back;
        EXPECT_EQ(back.FromSlog(*read), c.accepted ? 1 : 0) << c.svId << " " << int(c.bits);
        // A refused header must not leak its satellite number into the block, which still holds
        // the 0 it was built with.
        EXPECT_EQ(back.m_usSvId, c.accepted ? c.svId : 0);
    }
}

TEST(LxMeNavBitBlock, truncated_or_foreign_records_are_dropped) {
    RecordingEngine engine;
    LxMeNavBitBlock block = Sample(12, 64);
    std::unique_ptr<SysLogEntry> entry = Written(block, 3);
    ASSERT_NE(entry, nullptr);
    SysLogEntry truncated;
    truncated.Open(LxMeNavBitBlock::kType, 3);
    // Starts at 1 because Open has already supplied the version byte, and stops four bytes early.
    // The full record has 24 + 2 x 3 x 4 = 48 bytes, so this one is a single word short at 44.
    for (uint16_t i = 1; i + 4 < entry->GetLength(); ++i) {
        truncated.PutU8(entry->Payload()[i]);
    }
    std::unique_ptr<SysLogEntry> cut = Reparsed(truncated);
    ASSERT_NE(cut, nullptr);
    LxMeNavBitBlock back;
    EXPECT_EQ(back.FromSlog(*cut), 0);
    EXPECT_EQ(back.m_usSvId, 0);

    SysLogEntry longer;
    longer.Open(LxMeNavBitBlock::kType, 3);
    for (uint16_t i = 1; i < entry->GetLength(); ++i) {
        longer.PutU8(entry->Payload()[i]);
    }
    // One surplus byte is enough for a refusal: the length has to match the bit count exactly, not
    // just cover it.
    longer.PutU8(0);
    std::unique_ptr<SysLogEntry> extra = Reparsed(longer);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(back.FromSlog(*extra), 0);
    EXPECT_EQ(back.m_usSvId, 0);

    // The right type with a version above 6, then another type with a version that is valid here.
    // Both must return 0.
    SysLogEntry foreign;
    foreign.Open(LxMeNavBitBlock::kType, 7);
    EXPECT_EQ(back.FromSlog(foreign), 0);
    SysLogEntry other;
    other.Open(16, 1);
    EXPECT_EQ(back.FromSlog(other), 0);
}

}  // namespace
