/*
 * Checks the bytes of the control messages for the modem and which processors they go to, using a
 * sender that records messages instead of sending them. Expected messages are built separately by
 * zoltest::Gen1, and the host time, which differs on every run, is decoded again with
 * WordsHighFirst and compared with the clock.
 */
#include "obrin_log_serial/KluSendMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obrin_log_serial/KlTgtDb.h"
#include "obrin_log_serial/common/KcTime.h"
#include "obrin_log_serial/tests/ZolTestBytes.h"
#include "testsupport/TempDir.h"

namespace {

class RecordingSender : public KluSendMessages {
public:
    bool SendMsg(uint32_t processor, const uint8_t* data, uint32_t length) override {
        processors.push_back(processor);
        messages.emplace_back(reinterpret_cast<const char*>(data), length);
        return true;
    }
    std::vector<uint32_t> processors;
    std::vector<std::string> messages;
};

// Reads a 64-bit value stored as two 32-bit words, high word first, with the low byte first inside
// each word. The bytes 11 00 00 00 55 44 33 22 give 0x0000001122334455.
uint64_t WordsHighFirst(const std::string& bytes, size_t at) {
    auto word = [&](size_t offset) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
        }
        return value;
    };
    return (static_cast<uint64_t>(word(at)) << 32) | word(at + 4);
}

// The other ids sit at fixed distances from the open id: close +1, flush +6, host time +11, so 100
// gives 101, 106 and 111. Asking for 0 selects 53.
TEST(KluSendMessages, channel_ids_follow_the_open_channel_id) {
    const struct {
        uint32_t requested;
        uint32_t open, close, flush, host_time;
    } cases[] = {{0, 53, 54, 59, 64}, {53, 53, 54, 59, 64}, {100, 100, 101, 106, 111}};
    for (const auto& c : cases) {
        RecordingSender sender;
        EXPECT_EQ(sender.SetOpenChannelId(c.requested), c.open);
        EXPECT_EQ(sender.m_closeChannelId, c.close);
        EXPECT_EQ(sender.m_flushId, c.flush);
        EXPECT_EQ(sender.m_hostTimeId, c.host_time);
    }
    testsupport::TempDir dir;
    KlTgtDb db;
    EXPECT_TRUE(db.Configure(dir.Sub("x.ix").c_str(), 100)) << db.GetLastError();
    uint8_t request[16];
    ASSERT_EQ(db.EncodeFileDataReq(request, sizeof(request)), 12u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(request), 12), zoltest::Gen1(109, 1, 0, ""));
    // The request takes 12 bytes, yet a buffer of 15 is refused while one of 16 is accepted.
    EXPECT_EQ(db.EncodeFileDataReq(request, 15), 0u);
}

TEST(KluSendMessages, channel_messages_go_to_both_processors) {
    RecordingSender sender;
    sender.SetOpenChannelId(100);
    sender.SendCloseChannel();
    sender.SendFlushBuffer();
    sender.SendOpenChannel();
    EXPECT_EQ(sender.processors, (std::vector<uint32_t>{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(sender.messages, (std::vector<std::string>{
                                   zoltest::Gen1(101, 0, 0, ""), zoltest::Gen1(101, 1, 0, ""),
                                   zoltest::Gen1(106, 0, 0, ""), zoltest::Gen1(106, 1, 0, ""),
                                   zoltest::Gen1(100, 0, 0, ""), zoltest::Gen1(100, 1, 0, "")}));
}

TEST(KluSendMessages, host_time_record_carries_high_words_first) {
    uint8_t body[16];
    KluSendMessages::EncodeHostTimeBody(body, 0x0005f1e2d3c4b5a6ull, 0x0000001122334455ull);
    const std::string bytes(reinterpret_cast<char*>(body), 16);
    // The length is passed because the text contains zero bytes; without it the string would end
    // after three characters.
    EXPECT_EQ(bytes, std::string("\xe2\xf1\x05\x00\xa6\xb5\xc4\xd3"
                                 "\x11\x00\x00\x00\x55\x44\x33\x22",
                                 16));

    RecordingSender sender;
    // The exact time in the record can't be known, so clock readings before and after the call
    // bound it.
    const uint64_t before = KcTime::UsSinceEpoch();
    sender.SendHostTime();
    const uint64_t after = KcTime::UsSinceEpoch();
    ASSERT_EQ(sender.messages.size(), 1u);
    EXPECT_EQ(sender.processors[0], 1u);
    const std::string& record = sender.messages[0];
    ASSERT_EQ(record.size(), 28u);
    EXPECT_EQ(record.substr(0, 12), zoltest::Gen1(64, 1, 0, std::string(16, '\0')).substr(0, 12));
    EXPECT_EQ(static_cast<uint8_t>(record[8]), 7u);
    EXPECT_EQ(static_cast<uint8_t>(record[11]) & 0x80, 0x80);
    const uint64_t epoch = WordsHighFirst(record, 12);
    EXPECT_GE(epoch, before);
    EXPECT_LE(epoch, after);
    // This holds only if both fields come from one clock reading; two readings could differ by
    // some microseconds.
    EXPECT_EQ(WordsHighFirst(record, 20), KcTime::UsSinceMidnight(epoch));
}

}  // namespace
