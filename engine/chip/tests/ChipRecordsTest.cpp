/*
 * Checks how the chip log records are written to text lines and read back. Most tests follow one
 * path: ToSlog writes into a LineSink, ReadBack turns the lines into a SysLogEntry, and FromSlog
 * fills a second record that is compared with the first. Where a test needs a version or a value
 * that ToSlog would not produce, it assembles the entry by hand. Each test keeps a RecordingEngine
 * alive, whose host collects panics and log output.
 */
#include "engine/chip/asic/LxMeChipRecords.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/LxSlogReader.h"
#include "engine/frame/SysLogEntry.h"

namespace {

class LineSink : public LxSlogSink {
  public:
    void NvStgWrite(uint32_t, const char* text, uint32_t length) override {
        // Copies by the given length, so the text need not end in a zero byte.
        lines.emplace_back(text, length);
    }
    std::vector<std::string> lines;
};

// Reads the sink's lines back into one entry.
bool ReadBack(const LineSink& sink, SysLogEntry& out) {
    LxSlogReader reader;
    uint32_t number = 1;
    bool got = false;
    // An entry may take more than one line, and the reader returns null for a line that does not
    // complete one. The result is copied because the reader is local to this function. If several
    // entries are complete, the last one wins.
    for (const std::string& line : sink.lines) {
        SysLogEntry* entry = reader.ParseLine(line.c_str(), number++);
        if (entry != nullptr) {
            out = *entry;
            got = true;
        }
    }
    return got;
}

TEST(LxMeHeartbeatRec, round_trips_and_recomputes_the_milliseconds) {
    RecordingEngine engine(false);
    LxMeHeartbeatRec rec;
    rec.heartbeatTimeS = 1.2345;
    rec.secondTimeS = 17.5;
    rec.counterWord = 0xDEADBEEF;
    rec.wordA = 0x1234;
    rec.wordB = 0xABCD;
    LineSink sink;
    // Asked for version 0, the record is written in version 3, as the check on GetVersion below
    // shows.
    EXPECT_EQ(rec.ToSlog(&sink, 0), 1);
    SysLogEntry entry;
    ASSERT_TRUE(ReadBack(sink, entry));
    EXPECT_EQ(entry.GetType(), 7u);
    EXPECT_EQ(entry.GetVersion(), 3u);
    LxMeHeartbeatRec back;
    ASSERT_EQ(back.FromSlog(entry), 1);
    EXPECT_EQ(back.heartbeatTimeS, 1.2345);
    EXPECT_EQ(back.secondTimeS, 17.5);
    EXPECT_EQ(back.counterWord, 0xDEADBEEFu);
    EXPECT_EQ(back.wordA, 0x1234);
    EXPECT_EQ(back.wordB, 0xABCD);
    // This field was not set in the record that was written: it is derived on reading. 1.2345 s is
    // 1234.5 ms, and the fraction is cut off.
    EXPECT_EQ(back.heartbeatTimeMs, 1234u);
    EXPECT_TRUE(engine.host.panics.empty());
}

// The three entries differ only in their version, so acceptance hangs on that byte alone. Version
// 2 holds the counter word and the two times, without wordA and wordB.
TEST(LxMeHeartbeatRec, reads_version_2_and_refuses_versions_1_and_4) {
    RecordingEngine engine(false);
    for (uint32_t version : {1u, 2u, 4u}) {
        SysLogEntry entry;
        entry.Open(7, version);
        entry.PutU32(5);
        entry.PutF64(2.0);
        entry.PutF64(3.0);
        entry.GetU8();  // a reader stands behind the version byte
        LxMeHeartbeatRec back;
        // A value that the entry does not contain, to show that reading version 2 leaves this
        // field as it was.
        back.wordA = 77;
        int result = back.FromSlog(entry);
        if (version == 2) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(back.counterWord, 5u);
            EXPECT_EQ(back.heartbeatTimeMs, 2000u);
            EXPECT_EQ(back.wordA, 77);  // not carried by version 2
        } else {
            EXPECT_EQ(result, 0) << version;
            // A refused entry must not be read in part: the 5 it carries does not reach the
            // record.
            EXPECT_EQ(back.counterWord, 0u);
        }
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxMeHeartbeatRec, replayed_times_outside_the_milliseconds_field_give_0) {
    RecordingEngine engine(false);
    struct Case {
        double seconds;
        uint32_t ms;
    };
    // The seconds are multiplied by 1000 and must fit 32 bits unsigned. The first case gives
    // 4294967294.5 and is cut to 4294967294; 4294967.296 s would be 4294967296, one more than the
    // field can hold. NaN and infinity have no integer value at all, so they have to be caught
    // before the conversion.
    const Case cases[] = {
        {4294967.2945, 4294967294u},  // near the top of the field
        {-0.0005, 0u},                // truncated toward zero
        {-2.5, 0u},
        {4294967.296, 0u},
        {1e300, 0u},
        {std::numeric_limits<double>::quiet_NaN(), 0u},
        {-std::numeric_limits<double>::infinity(), 0u},
    };
    for (const Case& c : cases) {
        SysLogEntry entry;
        entry.Open(7, 2);
        entry.PutU32(1);
        entry.PutF64(c.seconds);
        entry.PutF64(0.0);
        entry.GetU8();  // a reader stands behind the version byte
        LxMeHeartbeatRec back;
        // Starts at a value that is not 0, so that an expected 0 proves the field was written.
        back.heartbeatTimeMs = 77;
        // A time out of range does not make the entry invalid: it is still accepted, and only the
        // milliseconds become 0.
        ASSERT_EQ(back.FromSlog(entry), 1) << c.seconds;
        EXPECT_EQ(back.heartbeatTimeMs, c.ms) << c.seconds;
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxMeHeartbeatRec, a_wrong_version_asserts_but_is_still_written) {
    RecordingEngine engine(false);
    LxMeHeartbeatRec rec;
    LineSink sink;
    // Version 2 can be read but is not the one to write. The call raises one panic, yet returns 1
    // and puts the requested version into the entry.
    EXPECT_EQ(rec.ToSlog(&sink, 2), 1);
    EXPECT_EQ(engine.host.panics.size(), 1u);
    SysLogEntry entry;
    ASSERT_TRUE(ReadBack(sink, entry));
    EXPECT_EQ(entry.GetVersion(), 2u);
}

TEST(LxMeChipRxRec, writes_count_and_bytes_and_reads_them_back) {
    RecordingEngine engine(false);
    // Covers the empty record, a short one and one of 268 bytes, which is also the largest piece
    // the bring-up fixture feeds at once.
    for (uint16_t n : {uint16_t{0}, uint16_t{5}, uint16_t{268}}) {
        std::vector<uint8_t> bytes(n);
        for (uint16_t i = 0; i < n; ++i) {
            // Neighbouring bytes differ (1, 8, 15 and so on), so a shift by one position would
            // show in the comparison.
            bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        LxMeChipRxRec rec(bytes.data(), n);
        LineSink sink;
        ASSERT_EQ(rec.ToSlog(&sink, 0), 1);
        SysLogEntry entry;
        ASSERT_TRUE(ReadBack(sink, entry));
        EXPECT_EQ(entry.GetType(), 66u);
        // Version byte, u16 count, the bytes.
        EXPECT_EQ(entry.GetLength(), 1u + 2u + n);
        // More room than the largest case needs, filled with 0xEE. The byte just after the data
        // must still be 0xEE, which shows that reading stops at the count.
        std::vector<uint8_t> room(300, 0xEE);
        auto back = LxMeChipRxRec::ForReading(room.data(), 300);
        ASSERT_EQ(back.FromSlog(entry), 1);
        EXPECT_EQ(back.count, n);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), room.begin()));
        EXPECT_EQ(room[n], 0xEE);
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxMeChipTxRec, refuses_other_types_and_entries_larger_than_the_buffer) {
    RecordingEngine engine(false);
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    LxMeChipTxRec rec(bytes, 8);
    LineSink sink;
    ASSERT_EQ(rec.ToSlog(&sink, 0), 1);
    SysLogEntry entry;
    ASSERT_TRUE(ReadBack(sink, entry));
    EXPECT_EQ(entry.GetType(), 65u);

    uint8_t small[4] = {};
    auto tooSmall = LxMeChipTxRec::ForReading(small, 4);
    // Eight bytes do not fit in four. The refusal comes before any byte is copied, so the buffer
    // is still zero; the same is checked below for a record of the wrong type.
    EXPECT_EQ(tooSmall.FromSlog(entry), 0);
    EXPECT_EQ(small[0], 0);

    uint8_t room[8] = {};
    auto asRx = LxMeChipRxRec::ForReading(room, 8);
    // The buffer would be large enough here, so type 65 against the expected 66 is the only ground
    // for refusing.
    EXPECT_EQ(asRx.FromSlog(entry), 0);
    EXPECT_EQ(room[0], 0);
}

TEST(LxMeChipTxRec, writes_to_the_engine_log_only_while_serial_logging_is_on) {
    uint8_t bytes[2] = {0xFE, 0x01};
    {
        RecordingEngine quiet(false);
        LxMeChipTxRec rec(bytes, 2);
        // A null sink means the engine's own log. With serial logging off nothing is written and
        // the result is 0, while an explicit sink is served regardless of that setting.
        EXPECT_EQ(rec.ToSlog(nullptr, 0), 0);
        LineSink sink;
        EXPECT_EQ(rec.ToSlog(&sink, 0), 1);
        EXPECT_FALSE(sink.lines.empty());
        EXPECT_EQ(quiet.host.log, "");
    }
    {
        RecordingEngine loud(true);
        LxMeChipTxRec rec(bytes, 2);
        EXPECT_EQ(rec.ToSlog(nullptr, 0), 1);
        EXPECT_TRUE(loud.host.Logged("@^@ha"));
    }
}

TEST(LxMeDspChanRec, round_trips_its_entries) {
    RecordingEngine engine(false);
    LxMeDspChanEntry entries[2];
    entries[0] = {3, 17, 123456, 1, 1, 0, 9};
    entries[1] = {17, 65, 0xFFFFFFFF, 0, 0, 0, 255};
    LxMeDspChanRec rec(entries, 2, 2);
    LineSink sink;
    ASSERT_EQ(rec.ToSlog(&sink, 0), 1);
    SysLogEntry entry;
    ASSERT_TRUE(ReadBack(sink, entry));
    // Version byte, count byte and 11 bytes for each entry: 24 in all for two entries.
    EXPECT_EQ(entry.GetLength(), 1u + 1u + 2u * 11u);
    LxMeDspChanEntry room[2];
    // The 0 is the count so far and the 2 is the room available; FromSlog sets the count.
    LxMeDspChanRec back(room, 0, 2);
    ASSERT_EQ(back.FromSlog(entry), 1);
    ASSERT_EQ(back.count, 2);
    EXPECT_EQ(room[0].svId, 17);
    EXPECT_EQ(room[0].timeMs, 123456u);
    EXPECT_EQ(room[0].chipAlgorithm, 9);
    EXPECT_EQ(room[1].channel, 17);
    EXPECT_EQ(room[1].timeMs, 0xFFFFFFFFu);

    LxMeDspChanRec single(LxMeDspChanEntry{1, 2, 3, 1, 1, 0, 4});
    LxMeDspChanRec oneRoom(room, 0, 1);
    // The room given at construction is the limit, even though the array behind it could hold two.
    EXPECT_EQ(oneRoom.FromSlog(entry), 0);  // two entries do not fit one
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(WerBin, levels_and_labels) {
    struct Case {
        int level;
        uint8_t bin;
        const char* label;
    };
    // The bin is the distance below -135, held between 0 and 14: -140 gives 5 and -148 gives 13.
    // The end bins are open, so -100 shares bin 0 with -135, and -200 shares bin 14 with -149.
    const Case cases[] = {{-100, 0, ">= -135"}, {-135, 0, ">= -135"}, {-136, 1, "-136"},
                          {-140, 5, "-140"},    {-148, 13, "-148"},   {-149, 14, "<= -149"},
                          {-200, 14, "<= -149"}};
    for (const Case& c : cases) {
        EXPECT_EQ(WerBinIndex(c.level), c.bin) << c.level;
        EXPECT_STREQ(WerBinName(WerBinIndex(c.level)), c.label) << c.level;
    }
    // Index 15 is the first one past the last bin and gets a placeholder label instead of a read
    // beyond the table.
    EXPECT_STREQ(WerBinName(15), "???");
}

}  // namespace
