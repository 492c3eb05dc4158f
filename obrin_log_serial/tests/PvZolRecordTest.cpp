/*
 * Checks the 12-byte record header in both directions: EncodeZol builds it from separate values,
 * while PvZolRecordTag holds it beside decoded fields that the setters and SetHeader must keep in
 * agreement with it. Expected bytes are either spelled out in tables or built by the zoltest
 * helpers. Tests that expect warnings install a WarningLogger through ScopedLogger and compare the
 * whole message, including the function name and number in front, so a change to that prefix fails
 * them too.
 */
#include "obrin_log_serial/PvZolRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "obrin_log_serial/common/KcLog.h"
#include "obrin_log_serial/tests/ZolTestBytes.h"
#include "testsupport/TempDir.h"

namespace {

class WarningLogger : public KcLog {
public:
    // Keeps just the text; the Info object is owned by this call and freed when it returns.
    void DoLog(std::unique_ptr<Info> info) override { messages.push_back(info->message); }
    std::vector<std::string> messages;
};

// Declare it after the logger it points to: it is then destroyed first, and KcLog's pointer is
// cleared before the logger dies. It resets to null and not to an earlier logger, so scopes must
// not be nested.
class ScopedLogger {
public:
    explicit ScopedLogger(KcLog* logger) { KcLog::SetLogger(logger); }
    ~ScopedLogger() { KcLog::SetLogger(nullptr); }
};

TEST(PvZolWrite, encode_zol_header_layout) {
    // Literal bytes pin the layout here, because zoltest::Gen1 calls EncodeZol itself and could
    // not reveal a wrong one. In the first row 5 body bytes need 3 of padding, so the total is 12
    // + 5 + 3 = 20 and the length field holds 20 / 4 = 5. The last two bytes read little-endian as
    // 0x6035: id 0x35 in the low 13 bits and padding 3 shifted left by 13. Processor 1 sets bit
    // 15, as in the third row.
    const struct {
        uint32_t body;
        uint32_t processor;
        uint32_t id;
        uint32_t time;
        std::vector<uint8_t> header;
        uint32_t total;
    } cases[] = {
        {5, 0, 53, 0x11223344,
         {0x7f, 0x80, 0x7f, 0x80, 0x44, 0x33, 0x22, 0x11, 0x05, 0x00, 0x35, 0x60}, 20},
        {0, 0, 54, 0, {0x7f, 0x80, 0x7f, 0x80, 0, 0, 0, 0, 0x03, 0x00, 0x36, 0x00}, 12},
        {16, 1, 64, 0, {0x7f, 0x80, 0x7f, 0x80, 0, 0, 0, 0, 0x07, 0x00, 0x40, 0x80}, 28},
        {2, 1, 0x1abc, 7, {0x7f, 0x80, 0x7f, 0x80, 7, 0, 0, 0, 0x04, 0x00, 0xbc, 0xda}, 16},
        {4, 0, 0x1fff, 0, {0x7f, 0x80, 0x7f, 0x80, 0, 0, 0, 0, 0x04, 0x00, 0xff, 0x1f}, 16},
    };
    for (const auto& c : cases) {
        uint8_t buffer[64];
        // The fill makes a write past the 12 header bytes visible in the check of buffer[12].
        memset(buffer, 0xee, sizeof(buffer));
        uint32_t total = 0;
        uint8_t* body = PvZolWrite::EncodeZol(buffer, sizeof(buffer), c.body, c.processor, c.id,
                                              c.time, total);
        EXPECT_EQ(body, buffer + 12) << c.id;
        EXPECT_EQ(total, c.total) << c.id;
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 12), c.header) << c.id;
        EXPECT_EQ(buffer[12], 0xee) << "the body is the caller's";
    }
}

// The needed size is reported even when the result is null, so a caller can ask first and allocate
// afterwards. A 5-byte body needs 20 bytes and fails in 16, and a null buffer fails although 100
// bytes are claimed.
TEST(PvZolWrite, encode_zol_needs_room_for_the_whole_record) {
    uint8_t buffer[16];
    uint32_t total = 0;
    EXPECT_NE(PvZolWrite::EncodeZol(buffer, 16, 4, 0, 1, 0, total), nullptr);
    EXPECT_EQ(total, 16u);
    total = 0;
    EXPECT_EQ(PvZolWrite::EncodeZol(buffer, 3, 4, 0, 1, 0, total), nullptr);
    EXPECT_EQ(total, 16u);
    EXPECT_EQ(PvZolWrite::EncodeZol(buffer, 16, 5, 0, 1, 0, total), nullptr);
    EXPECT_EQ(total, 20u);
    EXPECT_EQ(PvZolWrite::EncodeZol(nullptr, 100, 0, 0, 1, 0, total), nullptr);
    EXPECT_EQ(total, 12u);
}

TEST(PvZolRecordTag, create_and_setters_keep_the_header_in_step) {
    PvZolRecordTag* record = PvZolRecordTag::Create(13, kZolSyncCurrent);
    ASSERT_NE(record, nullptr);
    // The requested 13 is rounded up to a multiple of 4, which leaves room for padding; a body of
    // 17 is then refused.
    EXPECT_EQ(record->m_capacity, 16u);
    EXPECT_EQ(record->m_generation, 1u);
    EXPECT_EQ(record->m_recordSize, 12u);
    EXPECT_EQ(record->m_body, record->m_header + 12);
    EXPECT_FALSE(record->SetBodySize(17));
    ASSERT_TRUE(record->SetBodySize(5));
    // Values wider than their field are cut: the id keeps 13 bits, so 0x2035 becomes 0x35, and the
    // header's 32-bit time loses the leading 0x12.
    record->SetId(0x2035);
    record->SetQrx(1);
    record->SetTime(0x1234567890ull);
    memcpy(record->m_body, "hello", 5);
    EXPECT_EQ(record->m_recordSize, 20u);
    EXPECT_EQ(record->m_padding, 3u);
    EXPECT_EQ(record->m_id, 0x35u);
    // The record's bytes equal what the encoder makes for the same values.
    std::string expected = zoltest::Gen1(0x35, 1, 0x34567890, "hello");
    // Compares 12 header and 5 body bytes. The 3 padding bytes are left out because this test
    // never sets them.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record->m_header), 17), expected.substr(0, 17));

    PvZolRecordTag* copy = record->CreateOptimalCopy();
    ASSERT_NE(copy, nullptr);
    // The copy is sized for 5 + 3 = 8 body bytes instead of the original 16, and its m_body must
    // point into its own buffer.
    EXPECT_EQ(copy->m_capacity, 8u);
    EXPECT_EQ(copy->m_recordSize, 20u);
    EXPECT_EQ(memcmp(copy->m_header, record->m_header, 17), 0);
    EXPECT_EQ(copy->m_body, copy->m_header + 12);
    PvZolRecordTag::Destroy(copy);
    // Destroy also nulls the caller's pointer, and it accepts one that is already null.
    EXPECT_EQ(copy, nullptr);
    PvZolRecordTag::Destroy(record);
    PvZolRecordTag* none = nullptr;
    PvZolRecordTag::Destroy(none);
}

TEST(PvZolRecordTag, unknown_sync_gives_generation_zero_with_a_warning) {
    WarningLogger logger;
    ScopedLogger scope(&logger);
    PvZolRecordTag* record = PvZolRecordTag::Create(4, 0x12345678);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_generation, 0u);
    // Compared before the second Create, so this check says nothing about warnings for
    // kZolSyncOld.
    EXPECT_EQ(logger.messages, (std::vector<std::string>{"Create:136, Unknown sync word 0x12345678."}));
    PvZolRecordTag::Destroy(record);
    PvZolRecordTag* old = PvZolRecordTag::Create(4, kZolSyncOld);
    EXPECT_EQ(old->m_generation, 0u);
    PvZolRecordTag::Destroy(old);
}

TEST(PvZolRecordTag, set_qrx_chooses_the_24_bit_sync_word) {
    // A sync word that already belongs to the requested processor stays, as 1B does for processor
    // 1. Otherwise a new one is chosen: 0B becomes 1A for processor 1, and 2 becomes 0B for
    // processor 0. The invalid number 5 leaves the sync word as it was.
    const struct {
        uint32_t start;
        uint32_t processor;
        uint32_t sync;
        uint32_t result_processor;
    } cases[] = {
        {kZolSync24Qrx0B, 1, kZolSync24Qrx1A, 1}, {kZolSync24Qrx1B, 1, kZolSync24Qrx1B, 1},
        {kZolSync24Qrx1A, 2, kZolSync24Qrx2, 2},  {kZolSync24Qrx0A, 0, kZolSync24Qrx0A, 0},
        {kZolSync24Qrx2, 0, kZolSync24Qrx0B, 0},  {kZolSync24Qrx2, 5, kZolSync24Qrx2, 0},
    };
    WarningLogger logger;
    ScopedLogger scope(&logger);
    for (const auto& c : cases) {
        PvZolRecordTag* record = PvZolRecordTag::Create(0, c.start);
        // Puts 0xab into header byte 3, which shares the first four bytes with the 24-bit sync
        // word, so that a SetQrx writing all four would be caught.
        record->SetTime(0xab00000000ull);
        record->SetQrx(c.processor);
        EXPECT_EQ(record->m_sync, c.sync) << c.start << " " << c.processor;
        EXPECT_EQ(record->m_processor, c.result_processor);
        EXPECT_EQ(record->m_header[3], 0xab) << "time bits 32-39 stay";
        const uint32_t word = record->m_header[0] | (record->m_header[1] << 8) |
                              (record->m_header[2] << 16);
        EXPECT_EQ(word, c.sync);
        PvZolRecordTag::Destroy(record);
    }
    // One message for six rows: the valid numbers must not warn.
    EXPECT_EQ(logger.messages, (std::vector<std::string>{"SetQrx:278, Invalid QRX number 5."}));
}

TEST(PvZolRecordTag, set_header_decodes_each_generation) {
    // Rejected headers still have their id and padding decoded, but the body size must end up 0.
    // Lengths count 4-byte words, so 0 and 2 are shorter than the 12-byte header. Length 3 leaves
    // no bytes for the 3 of padding, and length 16 means 64 - 12 = 52 body bytes against a
    // capacity of 16. In the gen3 row the time 0xfff matches the low 12 bits of the last word
    // 0xefff, not bytes 4 to 7.
    const struct {
        const char* name;
        std::string header;
        bool accepted;
        uint32_t generation;
        uint32_t id;
        uint32_t processor;
        uint32_t padding;
        uint64_t time;
        uint32_t body;
    } cases[] = {
        {"gen1", zoltest::Gen1(0x1abc, 1, 0xdeadbeef, "abcde").substr(0, 12), true, 1, 0x1abc, 1,
         3, 0xdeadbeef, 5},
        {"gen2 processor 1", zoltest::Gen2(kZolSync24Qrx1B, 0x2abc, 0x05aabbccddull, "ab").substr(0, 12),
         true, 2, 0x2abc, 1, 2, 0x05aabbccddull, 2},
        {"gen2 processor 2", zoltest::Gen2(kZolSync24Qrx2, 1, 0, "").substr(0, 12), true, 2, 1, 2,
         0, 0, 0},
        {"gen3", std::string("\xd7\x3f\xc6\x28\x11\x22\x33\x44\x04\x00\xff\xef", 12), true, 3, 2,
         3, 0, 0xfff, 4},
        {"length 0", std::string("\x7f\x80\x7f\x80\0\0\0\0\x00\x00\x01\x00", 12), false, 1, 1, 0,
         0, 0, 0},
        {"length 2", std::string("\x7f\x80\x7f\x80\0\0\0\0\x02\x00\x01\x00", 12), false, 1, 1, 0,
         0, 0, 0},
        {"padding beyond length", std::string("\x7f\x80\x7f\x80\0\0\0\0\x03\x00\x01\x60", 12),
         false, 1, 1, 0, 3, 0, 0},
        {"longer than the buffer", std::string("\x7f\x80\x7f\x80\0\0\0\0\x10\x00\x01\x00", 12),
         false, 1, 1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Each record starts as generation 1, so the later generations show that SetHeader
        // replaces what Create set.
        PvZolRecordTag* record = PvZolRecordTag::Create(16, kZolSyncCurrent);
        EXPECT_EQ(record->SetHeader(reinterpret_cast<const uint8_t*>(c.header.data())), c.accepted)
            << c.name;
        EXPECT_EQ(record->m_generation, c.generation) << c.name;
        EXPECT_EQ(record->m_id, c.id) << c.name;
        EXPECT_EQ(record->m_processor, c.processor) << c.name;
        EXPECT_EQ(record->m_padding, c.padding) << c.name;
        EXPECT_EQ(record->m_time, c.time) << c.name;
        EXPECT_EQ(record->m_bodySize, c.body) << c.name;
        PvZolRecordTag::Destroy(record);
    }
}

TEST(PvZolRecordTag, set_header_bounds_the_body_by_the_record_limit) {
    // The capacity of 20000 is well above both bodies, so the refusal of 14004 comes from the
    // record limit and not from the buffer. Both sizes are multiples of 4 and need no padding.
    PvZolRecordTag* record = PvZolRecordTag::Create(20000, kZolSyncCurrent);
    uint32_t total = 0;
    uint8_t header[kZolHeaderSize + 14004];
    ASSERT_NE(PvZolWrite::EncodeZol(header, sizeof(header), 14000, 0, 1, 0, total), nullptr);
    EXPECT_TRUE(record->SetHeader(header));
    EXPECT_EQ(record->m_bodySize, 14000u);
    ASSERT_NE(PvZolWrite::EncodeZol(header, sizeof(header), 14004, 0, 1, 0, total), nullptr);
    EXPECT_FALSE(record->SetHeader(header));
    PvZolRecordTag::Destroy(record);
}

TEST(PvZolRecordTag, unknown_24_bit_sync_keeps_the_processor_and_warns) {
    WarningLogger logger;
    ScopedLogger scope(&logger);
    PvZolRecordTag* record = PvZolRecordTag::Create(16, kZolSync24Qrx1A);
    // Set by hand to a nonzero value, so that keeping it can be told apart from resetting it to 0.
    record->m_processor = 1;
    std::string header = zoltest::Gen2(0x123456, 3, 0, "").substr(0, 12);
    EXPECT_TRUE(record->SetHeader(reinterpret_cast<const uint8_t*>(header.data())));
    EXPECT_EQ(record->m_generation, 2u);
    EXPECT_EQ(record->m_processor, 1u);
    EXPECT_EQ(logger.messages,
              (std::vector<std::string>{"SetHeader:373, Invalid sync number 0x00123456."}));
    PvZolRecordTag::Destroy(record);
}

TEST(PvZolWrite, writes_whole_records_and_counts_them) {
    testsupport::TempDir dir;
    PvZolWrite writer;
    PvZolRecordTag* record = PvZolRecordTag::Create(8, kZolSyncCurrent);
    record->SetBodySize(3);
    memcpy(record->m_body, "abc", 3);
    EXPECT_FALSE(writer.WriteRecord(record)) << "no file open";
    ASSERT_TRUE(writer.OpenWrite(dir.Sub("out.zom").c_str()));
    EXPECT_TRUE(writer.WriteRecord(record));
    EXPECT_TRUE(writer.WriteData(2, "xy"));
    EXPECT_FALSE(writer.WriteRecord(nullptr));
    // The record takes 12 + 3 + 1 = 16 bytes and the raw data 2 more. WriteData adds to the byte
    // count but not to the record count, and the two failed writes add to neither.
    EXPECT_EQ(writer.GetBytesWritten(), 18u);
    EXPECT_EQ(writer.GetRecordsWritten(), 1u);
    writer.Close();
    EXPECT_EQ(dir.ReadFile("out.zom"), zoltest::Gen1(0, 0, 0, "abc") + "xy");
    uint64_t counter = 5;
    // The static overload must leave the caller's counter alone when there is no open file.
    EXPECT_FALSE(PvZolWrite::WriteRecord(nullptr, record, counter));
    EXPECT_EQ(counter, 5u);
    PvZolRecordTag::Destroy(record);
}

}  // namespace
