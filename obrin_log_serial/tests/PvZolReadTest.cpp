/*
 * Tests the readers of record files: one for finished files, one for a file that is still growing,
 * and a summary of a whole file. Each test writes bytes built by Gen1 and Gen2, often with garbage
 * in between, and compares the records, offsets and skip counts with sums worked out by hand. A
 * reader needs its sync check set before it is used, and it fills a record buffer that the test
 * creates and destroys. Garbage that was skipped stays pending until it is asked for, which
 * CheckForResync and CheckAndHandleResyncErrors rely on.
 */
#include "obrin_log_serial/PvZolRead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "obrin_log_serial/tests/ZolTestBytes.h"
#include "testsupport/TempDir.h"

namespace {

using zoltest::Gen1;
using zoltest::Gen2;

class PvZolReadFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The buffer's size decides which records can be read at all, so the fixture takes the
        // largest body allowed.
        record_ = PvZolRecordTag::Create(kZolMaxBodySize, kZolSyncCurrent);
        ASSERT_NE(record_, nullptr);
        reader_.SetSyncCheck(&sync_);
    }
    void TearDown() override { PvZolRecordTag::Destroy(record_); }

    // Can be called again within one test: OpenRead starts the counters and the offset afresh,
    // which the loop over bad lengths depends on.
    void Open(const std::string& content) {
        dir_.WriteFile("in.zom", content);
        ASSERT_TRUE(reader_.OpenRead(dir_.Sub("in.zom").c_str()));
    }
    // Covers the body alone; the padding behind it is not part of m_bodySize.
    std::string Body() const {
        return std::string(reinterpret_cast<const char*>(record_->m_body), record_->m_bodySize);
    }

    testsupport::TempDir dir_;
    // A sync word with its mask, here comparing all 32 bits. Declared before the reader, which is
    // given its address, so it is destroyed after it.
    PvZolSyncCheck sync_{{kZolSyncCurrent, 0xffffffffu}};
    PvZolReadFile reader_;
    PvZolRecordTag* record_ = nullptr;
};

TEST_F(PvZolReadFileTest, reads_records_in_order) {
    Open(Gen1(1, 0, 10, "first") + Gen1(2, 1, 20, "") + Gen1(3, 0, 30, "abcd"));
    // A record is a 12-byte header plus its body, padded to a multiple of four: 20 + 12 + 16 = 48.
    EXPECT_EQ(reader_.m_fileSize, 48u);
    ASSERT_TRUE(reader_.ReadRecord(record_));
    EXPECT_EQ(record_->m_id, 1u);
    EXPECT_EQ(Body(), "first");
    ASSERT_TRUE(reader_.ReadRecord(record_));
    EXPECT_EQ(record_->m_id, 2u);
    EXPECT_EQ(record_->m_processor, 1u);
    EXPECT_EQ(record_->m_bodySize, 0u);
    ASSERT_TRUE(reader_.ReadRecord(record_));
    EXPECT_EQ(Body(), "abcd");
    EXPECT_EQ(record_->m_time, 30u);
    // Reaching the end adds neither a record nor a skipped byte, and the offset stays at the file
    // size.
    EXPECT_FALSE(reader_.ReadRecord(record_));
    EXPECT_EQ(reader_.m_records, 3u);
    EXPECT_EQ(reader_.m_skipped, 0u);
    EXPECT_EQ(reader_.m_offset, 48u);
    uint64_t offset = 0;
    uint64_t skipped = 0;
    EXPECT_FALSE(reader_.CheckForResync(offset, skipped));

    ASSERT_TRUE(reader_.Rewind());
    ASSERT_TRUE(reader_.ReadRecord(record_));
    EXPECT_EQ(Body(), "first");
}

TEST_F(PvZolReadFileTest, leading_garbage_is_counted_with_one_pending_resync) {
    // The bytes 7f 80 also begin the sync word, so the search meets a false start inside the
    // garbage and still has to find the real record at offset 5.
    Open(std::string("\x01\x02\x7f\x80\x03", 5) + Gen1(7, 0, 99, "payload"));
    ASSERT_TRUE(reader_.ReadRecord(record_));
    EXPECT_EQ(Body(), "payload");
    EXPECT_EQ(reader_.m_skipped, 5u);
    EXPECT_EQ(reader_.m_resyncs, 1u);
    EXPECT_EQ(reader_.m_offset, 5u + 20u);
    // Starts at 99 so that the 0 expected below must have been written by the call.
    uint64_t offset = 99;
    uint64_t skipped = 0;
    ASSERT_TRUE(reader_.CheckForResync(offset, skipped));
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(skipped, 5u);
    EXPECT_FALSE(reader_.CheckForResync(offset, skipped)) << "reported once";
}

TEST_F(PvZolReadFileTest, garbage_between_records_becomes_a_text_record) {
    Open(Gen1(1, 1, 5, "one") + std::string(7, '\x55') + Gen1(2, 1, 6, "two"));
    ASSERT_TRUE(reader_.ReadRecord(record_));
    // No bytes were skipped before the first record, so there is nothing to report yet.
    EXPECT_EQ(PvZolReadBase::CheckAndHandleResyncErrors(reader_, 100, record_), nullptr);
    ASSERT_TRUE(reader_.ReadRecord(record_));
    EXPECT_EQ(Body(), "two");
    EXPECT_EQ(PvZolReadBase::CheckAndHandleResyncErrors(reader_, 0xffffffffu, record_), nullptr)
        << "id -1 makes no record";
    ASSERT_TRUE(reader_.ReadRecord(record_) == false);

    // Again, now letting the handler make the text record.
    Open(Gen1(1, 1, 5, "one") + std::string(7, '\x55') + Gen1(2, 1, 6, "two"));
    ASSERT_TRUE(reader_.ReadRecord(record_));
    ASSERT_TRUE(reader_.ReadRecord(record_));
    PvZolRecordTag* text = PvZolReadBase::CheckAndHandleResyncErrors(reader_, 100, record_);
    ASSERT_NE(text, nullptr);
    // The first record takes 12 + 3 bytes padded to 16, so the gap starts at 0x10. The text body
    // ends with a zero byte that counts in m_bodySize. Processor 1 and time 6 are those of the
    // record passed in, the one read after the gap.
    const std::string expected =
        "QRX1 stream sync error detected at offset '0x00000010', skipping '7' bytes";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text->m_body), text->m_bodySize),
              expected + std::string(1, '\0'));
    EXPECT_EQ(text->m_id, 100u);
    EXPECT_EQ(text->m_processor, 1u);
    EXPECT_EQ(text->m_time, 6u);
    EXPECT_EQ(text->m_sync, kZolSyncCurrent);
    EXPECT_EQ(text->m_recordSize % 4, 0u);
    // The handler passes the new record on to the caller, who has to destroy it.
    PvZolRecordTag::Destroy(text);
}

TEST_F(PvZolReadFileTest, rejected_header_lengths_resume_one_byte_later) {
    for (uint16_t length : {0, 1, 2, 0xffff}) {
        std::string bogus("\x7f\x80\x7f\x80\0\0\0\0", 8);
        // Bytes 8 and 9 hold the length, low byte first. The sync word matches, but each of these
        // lengths makes the header invalid, so the reader gives up one byte and searches on from
        // the next. That byte and the 11 after it make the 12 skipped, and the good record right
        // behind is still found.
        bogus.push_back(static_cast<char>(length & 0xff));
        bogus.push_back(static_cast<char>(length >> 8));
        bogus += std::string("\x01\x00", 2);
        Open(bogus + Gen1(9, 0, 1, "ok"));
        ASSERT_TRUE(reader_.ReadRecord(record_)) << length;
        EXPECT_EQ(record_->m_id, 9u) << length;
        EXPECT_EQ(reader_.m_skipped, 12u) << length;
        EXPECT_EQ(reader_.m_offset, 12u + 16u) << length;
        EXPECT_FALSE(reader_.ReadRecord(record_));
    }
}

TEST_F(PvZolReadFileTest, a_record_longer_than_the_buffer_is_a_false_sync) {
    // Has room for 8 body bytes. The first record is well formed but carries 40, so it is passed
    // over and all of its 12 + 40 = 52 bytes count as skipped.
    PvZolRecordTag* small = PvZolRecordTag::Create(8, kZolSyncCurrent);
    Open(Gen1(1, 0, 0, std::string(40, 'x')) + Gen1(2, 0, 0, "fits"));
    ASSERT_TRUE(reader_.ReadRecord(small));
    EXPECT_EQ(small->m_id, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(small->m_body), 4), "fits");
    EXPECT_EQ(reader_.m_skipped, 52u);
    PvZolRecordTag::Destroy(small);
}

TEST_F(PvZolReadFileTest, truncated_record_and_trailing_bytes_end_the_data) {
    std::string whole = Gen1(1, 0, 0, "complete body");
    // The record is 12 + 13 bytes padded to 28, so cutting 3 takes away nothing but the padding.
    // Even with its body complete, such a record is not handed out.
    Open(Gen1(2, 0, 0, "x") + whole.substr(0, whole.size() - 3));
    ASSERT_TRUE(reader_.ReadRecord(record_));
    EXPECT_FALSE(reader_.ReadRecord(record_));
    EXPECT_TRUE(reader_.m_endOfData);
    EXPECT_FALSE(reader_.ReadRecord(record_));

    // Two bytes are too few for a header, so they end the data without counting as a record.
    Open(Gen1(2, 0, 0, "x") + "ab");
    ASSERT_TRUE(reader_.ReadRecord(record_));
    EXPECT_FALSE(reader_.ReadRecord(record_));
    EXPECT_EQ(reader_.m_records, 1u);
}

TEST_F(PvZolReadFileTest, closed_or_missing_file_and_null_record) {
    // A reader that was not opened, failed to open or was closed again gives false, as does a null
    // record on an open one.
    EXPECT_FALSE(reader_.ReadRecord(record_));
    EXPECT_FALSE(reader_.OpenRead(dir_.Sub("missing.zom").c_str()));
    EXPECT_FALSE(reader_.ReadRecord(record_));
    Open(Gen1(1, 0, 0, "x"));
    EXPECT_FALSE(reader_.ReadRecord(nullptr));
    reader_.Close();
    EXPECT_TRUE(reader_.m_endOfData);
    EXPECT_FALSE(reader_.ReadRecord(record_));
}

TEST_F(PvZolReadFileTest, interleaved_generations_move_the_matching_word_to_the_front) {
    // The second word is compared in its low 24 bits only, which leaves the top byte of those
    // records free for other use.
    PvZolSyncCheck both{{kZolSyncCurrent, 0xffffffffu}, {kZolSync24Qrx1B, 0xffffffu}};
    reader_.SetSyncCheck(&both);
    // The times of the second-generation records do not fit in 32 bits, so a reader that cut them
    // would fail here. Gen2 is given no processor; the 1 expected follows from the sync word.
    Open(Gen1(1, 0, 1, "a") + Gen2(kZolSync24Qrx1B, 0x3001, 0x0100000002ull, "bb") +
         Gen2(kZolSync24Qrx1B, 0x3002, 0x0200000003ull, "") + Gen1(4, 1, 4, "dddd") +
         Gen2(kZolSync24Qrx1B, 5, 0xff00000000ull, "e"));
    const struct {
        uint32_t generation;
        uint32_t id;
        uint32_t processor;
        uint64_t time;
        uint32_t front;
    } expected[] = {
        {1, 1, 0, 1, kZolSyncCurrent},
        {2, 0x3001, 1, 0x0100000002ull, kZolSync24Qrx1B},
        {2, 0x3002, 1, 0x0200000003ull, kZolSync24Qrx1B},
        {1, 4, 1, 4, kZolSyncCurrent},
        {2, 5, 1, 0xff00000000ull, kZolSync24Qrx1B},
    };
    for (const auto& e : expected) {
        ASSERT_TRUE(reader_.ReadRecord(record_)) << e.id;
        EXPECT_EQ(record_->m_generation, e.generation) << e.id;
        EXPECT_EQ(record_->m_id, e.id);
        EXPECT_EQ(record_->m_processor, e.processor) << e.id;
        EXPECT_EQ(record_->m_time, e.time) << e.id;
        // The word that matched last moves to the front and stays there while the generation stays
        // the same: the third record changes nothing, the fourth brings the first word back.
        EXPECT_EQ(both.Words().front().value, e.front) << e.id;
    }
    EXPECT_FALSE(reader_.ReadRecord(record_));
    EXPECT_EQ(reader_.m_skipped, 0u);
}

TEST(PvZolWriteResync, writer_form_writes_the_text_record) {
    testsupport::TempDir dir;
    dir.WriteFile("in.zom", std::string(3, 'g') + Gen1(1, 0, 0, "r"));
    PvZolSyncCheck sync{{kZolSyncCurrent, 0xffffffffu}};
    PvZolReadFile reader;
    reader.SetSyncCheck(&sync);
    ASSERT_TRUE(reader.OpenRead(dir.Sub("in.zom").c_str()));
    PvZolRecordTag* record = PvZolRecordTag::Create(64, kZolSyncCurrent);
    ASSERT_TRUE(reader.ReadRecord(record));
    PvZolWrite writer;
    ASSERT_TRUE(writer.OpenWrite(dir.Sub("out.zom").c_str()));
    // The first call uses up the pending gap and writes one record for it, so the second finds
    // nothing and returns false.
    EXPECT_TRUE(PvZolReadBase::CheckAndHandleResyncErrors(reader, writer, 42, record));
    EXPECT_FALSE(PvZolReadBase::CheckAndHandleResyncErrors(reader, writer, 42, record));
    EXPECT_EQ(writer.GetRecordsWritten(), 1u);
    // Closed before the file is read back, so that no written data is still held in a buffer.
    writer.Close();
    const std::string out = dir.ReadFile("out.zom");
    EXPECT_NE(out.find("QRX0 stream sync error detected at offset '0x00000000', skipping '3' bytes"),
              std::string::npos);
    PvZolRecordTag::Destroy(record);
}

TEST(PvZolInfo, summarises_a_file_header_by_header) {
    testsupport::TempDir dir;
    dir.WriteFile("in.zom", Gen1(1, 0, 0x300000, "abc") + "zz" + Gen1(2, 0, 0x100000, "") +
                                Gen1(3, 0, 0x250000, std::string(100, 'x')) +
                                Gen1(4, 0, 0x50, "y"));
    PvZolSyncCheck sync{{kZolSyncCurrent, 0xffffffffu}};
    class Counting : public PvZolInfo {
    public:
        void OnProgress(const Info&) override { ++calls; }
        int calls = 0;
    } info_reader;
    info_reader.SetSyncCheck(&sync);
    PvZolInfo::Info info;
    ASSERT_TRUE(info_reader.GetInfo(dir.Sub("in.zom").c_str(), info));
    // The two stray bytes after the first record are a single gap, and the reading goes on behind
    // it.
    EXPECT_EQ(info.records, 4u);
    EXPECT_EQ(info.skipped, 2u);
    EXPECT_EQ(info.resyncs, 1u);
    EXPECT_EQ(info.firstTime, 0x300000u);
    // This is the time of the last record in the file, not the greatest one seen.
    EXPECT_EQ(info.lastTime, 0x50u);
    EXPECT_EQ(info.timeJumpsBack, 2u) << "0x300000 to 0x100000 and 0x250000 to 0x50";
    // The first record, the garbage and the other three records, padding included.
    EXPECT_EQ(info.fileSize, 16u + 2u + 12u + 112u + 16u);
    EXPECT_EQ(info_reader.calls, 2) << "after the first record and at the end";
    EXPECT_FALSE(info_reader.GetInfo(dir.Sub("missing").c_str(), info));
}

class PvZolReadLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        live_.m_record = PvZolRecordTag::Create(kZolMaxBodySize, kZolSyncCurrent);
        reader_.SetSyncCheck(&sync_);
        // The stream creates the file, still empty, before the reader opens it; OpenRead fails on
        // a missing one.
        out_.open(dir_.Sub("live.zom"), std::ios::binary);
        ASSERT_TRUE(reader_.OpenRead(dir_.Sub("live.zom").c_str()));
    }
    void TearDown() override { PvZolRecordTag::Destroy(live_.m_record); }
    // Without the flush the bytes could stay in the stream's buffer, where the reader, with its
    // own handle on the file, would not see them.
    void Append(const std::string& bytes) {
        out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out_.flush();
    }
    std::string Body() const {
        return std::string(reinterpret_cast<const char*>(live_.m_record->m_body),
                           live_.m_record->m_bodySize);
    }

    testsupport::TempDir dir_;
    std::ofstream out_;
    PvZolSyncCheck sync_{{kZolSyncCurrent, 0xffffffffu},
                         {kZolSync24Qrx1B, 0xffffffu},
                         {kZolSync24Qrx1A, 0xffffffu}};
    PvZolReadLive reader_;
    PvZolLiveRecord live_;
};

TEST_F(PvZolReadLiveTest, record_is_completed_once_its_rest_is_appended) {
    const std::string record = Gen1(63, 1, 0, std::string("\0\0\0\0\0\0\0\0database", 16));
    // Cuts inside the body, after the 12-byte header and 8 of the 16 body bytes. live_ keeps the
    // state kBody from call to call, so reading goes on from there and not from the header again,
    // and a call without new data changes nothing.
    Append(record.substr(0, 20));
    EXPECT_FALSE(reader_.ReadLiveRecord(live_));
    EXPECT_EQ(live_.m_state, PvZolLiveRecord::kBody);
    EXPECT_FALSE(reader_.ReadLiveRecord(live_));
    Append(record.substr(20));
    ASSERT_TRUE(reader_.ReadLiveRecord(live_));
    EXPECT_EQ(live_.m_record->m_id, 63u);
    EXPECT_EQ(Body().substr(8), "database");
    EXPECT_FALSE(reader_.ReadLiveRecord(live_));
    EXPECT_EQ(reader_.m_records, 1u);
    EXPECT_EQ(reader_.m_offset, record.size());
}

TEST_F(PvZolReadLiveTest, byte_by_byte_growth_with_garbage_and_both_generations) {
    const std::string stream = std::string("\x99\x98", 2) + Gen1(1, 0, 0, "abcde") + "junk" +
                               Gen2(kZolSync24Qrx1A, 2, 0x0300000000ull, "xyz") +
                               Gen1(3, 1, 0, "");
    std::vector<uint32_t> ids;
    for (char byte : stream) {
        Append(std::string(1, byte));
        // Asks until no complete record is left, as a caller following a growing file has to,
        // since one call hands out one record at most.
        while (reader_.ReadLiveRecord(live_)) {
            ids.push_back(live_.m_record->m_id);
            // live_ is used again for the next record, so the second one has to be checked while
            // it is still in there.
            if (ids.size() == 2) {
                EXPECT_EQ(live_.m_record->m_processor, 1u);
                EXPECT_EQ(live_.m_record->m_time, 0x0300000000ull);
                EXPECT_EQ(Body(), "xyz");
            }
        }
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(reader_.m_skipped, 6u);
    EXPECT_EQ(reader_.m_resyncs, 2u);
    EXPECT_EQ(reader_.m_offset, stream.size());
    uint64_t offset = 0;
    uint64_t skipped = 0;
    // Only the latest gap is kept: the first one, two bytes at offset 0, was not collected and has
    // been replaced. The second starts after 2 + 20 bytes.
    ASSERT_TRUE(reader_.CheckForResync(offset, skipped));
    EXPECT_EQ(offset, 2u + 20u);
    EXPECT_EQ(skipped, 4u);
}

TEST_F(PvZolReadLiveTest, rejected_header_drops_one_byte) {
    // A matching sync word with a length of 1. The header is refused, and all 12 bytes up to the
    // good record add up to one gap, not to one for each new attempt.
    std::string bogus("\x7f\x80\x7f\x80\0\0\0\0\x01\x00\x00\x00", 12);
    Append(bogus + Gen1(5, 0, 0, "ok"));
    ASSERT_TRUE(reader_.ReadLiveRecord(live_));
    EXPECT_EQ(live_.m_record->m_id, 5u);
    EXPECT_EQ(reader_.m_skipped, 12u);
    EXPECT_EQ(reader_.m_resyncs, 1u);
}

TEST_F(PvZolReadLiveTest, closed_reader_or_no_record_reads_nothing) {
    PvZolLiveRecord empty;
    // A complete record is waiting in the file, so the refusals below cannot come from a lack of
    // data.
    Append(Gen1(1, 0, 0, ""));
    EXPECT_FALSE(reader_.ReadLiveRecord(empty));
    reader_.Close();
    EXPECT_FALSE(reader_.ReadLiveRecord(live_));
    EXPECT_FALSE(reader_.OpenRead(dir_.Sub("missing").c_str()));
}

}  // namespace
