/*
 * Checks that a binary log entry survives the trip through its text form, and that damaged or
 * oversized ones are refused without stopping the engine. Most tests fill an entry with Put calls,
 * write it to a recording sink, feed the captured lines to a reader and compare payloads or read
 * the fields back in the order they were put. The later tests hand the reader damaged or
 * hand-built lines and look at its message instead. Panics and log output are expected in the fake
 * host, so a host and its LxUtils must exist before entries are written or read.
 */
#include "engine/frame/SysLogEntry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/frame/LxBase64.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxSlogReader.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/tests/FakeHost.h"
#include "engine/frame/tests/SlogTestSupport.h"

namespace {

// Includes the version byte that Open puts first, so comparing two payloads compares versions as
// well as fields.
std::vector<uint8_t> PayloadOf(const SysLogEntry& entry) {
    return std::vector<uint8_t>(entry.Payload(), entry.Payload() + entry.GetLength());
}

// The buffer has to hold the longest text asked for here, 252 characters for 189 bytes. The string
// is built from the returned count, not from a terminator.
std::string Base64(const uint8_t* bytes, uint32_t length) {
    char text[512];
    uint32_t n = lxutl_Base64EncodeSimple(bytes, length, text, sizeof(text));
    return std::string(text, n);
}

// Length counts the version byte written by Open, so the loop adds length - 1 bytes; lengths 0 and
// 1 both give the version alone. The i * 7 pattern gives neighbouring lines different contents, so
// lines joined in the wrong order would show up in a payload comparison.
SysLogEntry EntryOfLength(uint32_t type, uint32_t length) {
    SysLogEntry entry;
    entry.Open(type, 1);
    for (uint32_t i = 1; i < length; ++i) {
        entry.PutU8(static_cast<uint8_t>(i * 7));
    }
    return entry;
}

class SlogTest : public ::testing::Test {
  protected:
    // Must be declared before utils, which is constructed with its address and destroyed first.
    // Entries and readers are given no host themselves, yet the tests expect their panics and log
    // lines here.
    FakeHost host;
    LxUtils utils{&host};
};

TEST_F(SlogTest, field_encodings_are_little_endian_and_packed) {
    SysLogEntry entry;
    entry.Open(45, 1);
    entry.PutU8(0x12);
    entry.PutS16(-2);
    entry.PutU32(0x11223344u);
    entry.PutF32(1.0f);
    entry.PutF64(-2.0);
    const uint8_t bytes[2] = {0xAB, 0xCD};
    entry.PutBytes(bytes, 2);
    entry.PutSet(LxSet32::LxSet32Word(0x80000001u));
    // Version 01 comes first, then each field without padding: -2 as FE FF, 1.0f as 00 00 80 3F.
    // The byte array carries a 16-bit count (02 00) and the set a one-byte size (04) before its
    // word.
    const std::vector<uint8_t> expected = {
        0x01, 0x12, 0xFE, 0xFF, 0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0xC0, 0x02, 0x00, 0xAB, 0xCD, 0x04, 0x01, 0x00, 0x00, 0x80};
    EXPECT_EQ(PayloadOf(entry), expected);

    RecordingSink sink;
    ASSERT_EQ(entry.Write(&sink), 1);
    std::unique_ptr<SysLogEntry> back = ReadBack(sink.lines);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetType(), 45u);
    EXPECT_EQ(back->GetVersion(), 1u);
    // Reading starts behind the version byte, which GetVersion has already reported.
    EXPECT_EQ(back->GetCursor(), 1);
    EXPECT_EQ(back->GetU8(), 0x12);
    EXPECT_EQ(back->GetS16(), -2);
    EXPECT_EQ(back->GetU32(), 0x11223344u);
    EXPECT_EQ(back->GetF32(), 1.0f);
    EXPECT_EQ(back->GetF64(), -2.0);
    uint8_t copied[2] = {};
    EXPECT_EQ(back->GetBytes(copied, 2), 2);
    EXPECT_EQ(copied[1], 0xCD);
    LxSet96 set;
    back->GetSet(set);
    EXPECT_EQ(set.GetWord(0), 0x80000001u);
    // Succeeds only because the Get calls above mirror the Put calls exactly; one field skipped
    // would leave the cursor short of the length.
    EXPECT_EQ(back->CheckFullyRead(1), 1);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(SlogTest, one_line_entry_of_type_45) {
    SysLogEntry entry = EntryOfLength(45, 17);
    RecordingSink sink;
    EXPECT_EQ(entry.Write(&sink), 1);
    ASSERT_EQ(sink.lines.size(), 1u);
    // After the marker and the tag "md" come two hex digits for the number of base64 characters,
    // then one base64 digit each for the line total and the line's own number. Here 17 bytes make
    // 24 characters, hex 18, and B stands for 1 in both places.
    EXPECT_EQ(sink.lines[0], "@^@md18BB" + Base64(entry.Payload(), 17) + "\n");
    EXPECT_EQ(sink.lines[0].size(), 9u + 24u + 1u);
    EXPECT_EQ(sink.states, std::vector<uint32_t>{1});
}

TEST_F(SlogTest, long_entries_are_split_into_numbered_lines) {
    // A full line carries 54 bytes as 72 characters, hex 48. So 108 bytes fill exactly two lines
    // with no empty third, while 109 leave one byte over, which becomes 4 characters on line D (3)
    // of D.
    const struct {
        uint32_t length;
        std::vector<std::string> headers;
    } cases[] = {
        {54, {"@^@ds48BB"}},
        {108, {"@^@ds48CB", "@^@ds48CC"}},
        {109, {"@^@ds48DB", "@^@ds48DC", "@^@ds04DD"}},
    };
    for (const auto& c : cases) {
        SysLogEntry entry = EntryOfLength(10, c.length);
        RecordingSink sink;
        EXPECT_EQ(entry.Write(&sink), static_cast<int>(c.headers.size()));
        ASSERT_EQ(sink.lines.size(), c.headers.size());
        for (size_t i = 0; i < c.headers.size(); ++i) {
            EXPECT_EQ(sink.lines[i].substr(0, 9), c.headers[i]) << c.length;
        }
        // The reader must drop nothing at the joins: at 109 bytes the last byte arrives alone on
        // its own line.
        std::unique_ptr<SysLogEntry> back = ReadBack(sink.lines);
        ASSERT_NE(back, nullptr) << c.length;
        EXPECT_EQ(PayloadOf(*back), PayloadOf(entry));
    }
}

TEST_F(SlogTest, every_tag_round_trips) {
    int tagged = 0;
    for (uint32_t type = 0; type < SysLogEntry::kTypeCount; ++type) {
        // Type 0 is the one type allowed to have no tag; a gap anywhere else in the table fails
        // here.
        const char* tag = lxslog_TagOfType(type);
        if (tag == nullptr) {
            EXPECT_EQ(type, 0u);
            continue;
        }
        ++tagged;
        EXPECT_EQ(lxslog_TypeOfTag(tag[0], tag[1]), static_cast<int>(type));
        // Lengths run from 1 to 60, so types 54 to 59 need two lines and the others fit on one.
        // Type 60, for example, is a bare version byte.
        SysLogEntry entry = EntryOfLength(type, 1 + type % 60);
        RecordingSink sink;
        ASSERT_GT(entry.Write(&sink), 0) << type;
        EXPECT_EQ(sink.lines[0].substr(3, 2), tag);
        std::unique_ptr<SysLogEntry> back = ReadBack(sink.lines);
        ASSERT_NE(back, nullptr) << type;
        EXPECT_EQ(back->GetType(), type);
        EXPECT_EQ(PayloadOf(*back), PayloadOf(entry)) << type;
    }
    EXPECT_EQ(tagged, 82);
    EXPECT_EQ(lxslog_TypeOfTag('a', 'c'), 64);  // tags are case-sensitive
    EXPECT_EQ(lxslog_TypeOfTag('A', 'C'), 25);
    EXPECT_TRUE(host.panics.empty());

    // Without a tag there is no header to write, so Write returns 0, leaves the sink untouched and
    // raises one panic.
    SysLogEntry empty = EntryOfLength(0, 5);
    RecordingSink sink;
    EXPECT_EQ(empty.Write(&sink), 0);
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_EQ(host.panics.size(), 1u);
}

TEST_F(SlogTest, entry_too_large_to_read_back_is_refused) {
    // The line total is a single base64 digit, whose highest value is 63, written as '/'. At 54
    // bytes a line that allows 63 * 54 = 3402 bytes, less than the payload limit of an entry in
    // memory.
    SysLogEntry largest = EntryOfLength(10, 63 * 54);
    RecordingSink sink;
    EXPECT_EQ(largest.Write(&sink), 63);
    EXPECT_EQ(sink.lines.back().substr(0, 9), "@^@ds48//");
    std::unique_ptr<SysLogEntry> back = ReadBack(sink.lines);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetLength(), 63 * 54);
    EXPECT_TRUE(host.panics.empty());

    // One byte more would need a 64th line, which the header cannot number. The whole entry is
    // refused before any line goes out, so a log never holds the first part of it.
    SysLogEntry tooLarge = EntryOfLength(10, 63 * 54 + 1);
    RecordingSink refused;
    EXPECT_EQ(tooLarge.Write(&refused), 0);
    EXPECT_TRUE(refused.lines.empty());
    ASSERT_EQ(host.panics.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(host.panics[0].rfind("Assertion failed in lxutl_slog_codec:", 0), 0u);
}

TEST_F(SlogTest, engine_log_output_only_while_serial_logging_is_on) {
    SysLogEntry entry = EntryOfLength(45, 17);
    // A null sink sends the lines to the engine log, which takes none until the masks are set.
    EXPECT_EQ(entry.Write(nullptr), 0);
    EXPECT_TRUE(host.lines.empty());
    utils.SetLogPriMask(0xFF);
    // Each bit covers eight zones, so zone 30 falls under bit 3.
    utils.SetLogFacMask(0x8);  // zones 24-31
    ASSERT_TRUE(lxslog_IsEnabled());
    EXPECT_EQ(entry.Write(nullptr), 1);
    ASSERT_EQ(host.lines.size(), 1u);
    // Written at zone 30 with the log's own prefix; the reader skips it.
    EXPECT_EQ(host.lines[0].substr(0, 18), "&000000I @^@md18BB");
    std::unique_ptr<SysLogEntry> back = ReadBack(host.lines);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(PayloadOf(*back), PayloadOf(entry));
}

TEST_F(SlogTest, reads_past_the_end_and_writes_past_4096_are_refused) {
    SysLogEntry entry;
    entry.Open(10, 1);
    entry.PutU16(7);
    std::unique_ptr<SysLogEntry> back;
    {
        RecordingSink sink;
        entry.Write(&sink);
        back = ReadBack(sink.lines);
    }
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetU32(), 0u);  // only two bytes left
    // A refused read leaves the cursor where it was instead of stepping over the two bytes that
    // remain.
    EXPECT_EQ(back->GetCursor(), 1);
    EXPECT_EQ(back->GetU16(), 0);  // the record is refused: nothing more reads
    EXPECT_EQ(back->CheckFullyRead(1), 0);
    EXPECT_TRUE(host.panics.empty());

    // A write that does not fit is dropped whole, but unlike a refused read it does not block what
    // follows: four bytes are turned away at two below the limit, then two bytes still fit and
    // fill the entry exactly.
    SysLogEntry full = EntryOfLength(10, SysLogEntry::kMaxPayload - 2);
    full.PutU32(1);
    EXPECT_EQ(full.GetLength(), SysLogEntry::kMaxPayload - 2);
    full.PutU16(0xBEEF);
    EXPECT_EQ(full.GetLength(), SysLogEntry::kMaxPayload);
    full.PutU8(1);
    EXPECT_EQ(full.GetLength(), SysLogEntry::kMaxPayload);
}

// Bytes and sets that do not fit their targets refuse the record: the target
// keeps what it can hold, later reads give 0, and the engine goes on.
TEST(SlogTargets, fields_too_large_for_their_targets_refuse_the_record) {
    // Each store function builds the record and the matching read function returns true if the
    // target ended up as expected. The 0x99 in the first case is there to be read, so getting 0
    // for it shows that the refusal lasts.
    const struct {
        const char* name;
        std::function<void(SysLogEntry&)> store;
        std::function<bool(SysLogEntry&)> read;
    } cases[] = {
        {"six bytes into four",
         [](SysLogEntry& e) {
             const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
             e.PutBytes(bytes, 6);
             e.PutU8(0x99);
         },
         [](SysLogEntry& e) {
             uint8_t small[4] = {};
             return e.GetBytes(small, 4) == 4 && small[3] == 4 && e.GetU8() == 0;
         }},
        {"member 66 into a one-word set",
         [](SysLogEntry& e) { e.PutSet(LxSet96::LxSet96Words(4, 0, 0)); },
         [](SysLogEntry& e) {
             LxSet32 narrow;
             e.GetSet(narrow);
             return narrow.IsEmpty();
         }},
        {"set size not a multiple of four",
         [](SysLogEntry& e) { e.PutU8(6); },
         [](SysLogEntry& e) {
             LxSet96 odd = LxSet96::LxSet96Word0(0x80);
             e.GetSet(odd);
             return odd.GetWord(0) == 0x80u;
         }},
    };
    for (const auto& c : cases) {
        FakeHost host;
        LxUtils utils(&host);
        SysLogEntry entry;
        entry.Open(10, 1);
        c.store(entry);
        RecordingSink sink;
        entry.Write(&sink);
        std::unique_ptr<SysLogEntry> back = ReadBack(sink.lines);
        ASSERT_NE(back, nullptr) << c.name;
        // The counter is shared by all entries, so only its change can be tested. It must rise by
        // one per record, even in the first case, where a second read fails after the first.
        uint32_t refusedBefore = SysLogEntry::RefusedReads();
        EXPECT_TRUE(c.read(*back)) << c.name;
        EXPECT_TRUE(back->HasReadFault()) << c.name;
        EXPECT_EQ(back->CheckFullyRead(1), 0) << c.name;
        EXPECT_EQ(SysLogEntry::RefusedReads(), refusedBefore + 1) << c.name;
        EXPECT_TRUE(host.panics.empty()) << c.name;
    }
}

TEST_F(SlogTest, wide_set_reads_back_its_members) {
    SysLogEntry entry;
    entry.Open(10, 1);
    // Words 2, 1 and 0 in that order: bit 0 of the middle word is member 32, bit 1 of the lowest
    // word is member 1.
    entry.PutSet(LxSet96::LxSet96Words(0, 1, 2));  // member 32 and 1
    RecordingSink sink;
    entry.Write(&sink);
    std::unique_ptr<SysLogEntry> back = ReadBack(sink.lines);
    ASSERT_NE(back, nullptr);
    LxSet96 wide;
    back->GetSet(wide);
    EXPECT_EQ(wide.First(), 1);
    EXPECT_EQ(back->CheckFullyRead(1), 1);
}

// A stored record cut short: each field that claims more bytes than the entry
// has left refuses the record, and its target keeps its value.
TEST(SlogTruncated, fields_longer_than_the_rest_of_the_entry_are_refused) {
    // The damage lies only in the payload. The bytes are put one at a time and written normally,
    // so the reader accepts the lines and the field reads have to notice the shortage.
    const struct {
        const char* name;
        std::vector<uint8_t> stored;  // after the version byte
        std::function<bool(SysLogEntry&)> readUnchanged;
    } cases[] = {
        {"byte count beyond the end",
         {200, 0, 1, 2, 3},
         [](SysLogEntry& e) {
             uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
             return e.GetBytes(buffer, 8) == 0 && buffer[0] == 0xEE && buffer[7] == 0xEE;
         }},
        {"set size beyond the end",
         {12, 1, 0, 0, 0},
         [](SysLogEntry& e) {
             LxSet96 set = LxSet96::LxSet96Word0(0x80);
             e.GetSet(set);
             return set.GetWord(0) == 0x80u && set.Count() == 1;
         }},
        {"96-member set with eight bytes left",
         {1, 0, 0, 0, 2, 0, 0, 0},
         [](SysLogEntry& e) {
             LxSet96 set = LxSet96::LxSet96Words(7, 7, 7);
             e.GetSet96(set);
             return set.GetWord(0) == 7u && set.GetWord(2) == 7u && e.GetCursor() == 1;
         }},
        {"raw set with four bytes left",
         {1, 0, 0, 0},
         [](SysLogEntry& e) {
             LxSet96 set = LxSet96::LxSet96Words(7, 7, 7);
             e.GetSet96Raw(set);
             return set.GetWord(0) == 7u && set.GetWord(2) == 7u && e.GetCursor() == 1;
         }},
        {"double with four bytes left",
         {0, 0, 0xF0, 0x3F},
         [](SysLogEntry& e) { return e.GetF64() == 0.0 && e.GetCursor() == 1; }},
    };
    for (const auto& c : cases) {
        FakeHost host;
        LxUtils utils(&host);
        SysLogEntry entry;
        entry.Open(10, 1);
        for (uint8_t byte : c.stored) {
            entry.PutU8(byte);
        }
        RecordingSink sink;
        entry.Write(&sink);
        std::unique_ptr<SysLogEntry> back = ReadBack(sink.lines);
        ASSERT_NE(back, nullptr) << c.name;
        EXPECT_TRUE(c.readUnchanged(*back)) << c.name;
        EXPECT_TRUE(back->HasReadFault()) << c.name;
        EXPECT_EQ(back->CheckFullyRead(1), 0) << c.name;
        EXPECT_TRUE(host.panics.empty()) << c.name;
    }
}

TEST_F(SlogTest, raw_set_reads_take_twelve_or_eight_bytes) {
    SysLogEntry entry;
    entry.Open(10, 1);
    // Five words make 20 bytes: GetSet96 takes the first twelve and GetSet96Raw the last eight,
    // neither expecting a size byte in front.
    for (uint32_t w : {1u, 2u, 3u, 4u, 5u}) {
        entry.PutU32(w);
    }
    RecordingSink sink;
    entry.Write(&sink);
    std::unique_ptr<SysLogEntry> back = ReadBack(sink.lines);
    ASSERT_NE(back, nullptr);
    LxSet96 three;
    back->GetSet96(three);
    EXPECT_EQ(three.GetWord(2), 3u);
    // Filled with nines so that the check on word 2 proves the raw read clears the word it has no
    // bytes for.
    LxSet96 two = LxSet96::LxSet96Words(9, 9, 9);
    back->GetSet96Raw(two);
    EXPECT_EQ(two.GetWord(0), 4u);
    EXPECT_EQ(two.GetWord(1), 5u);
    EXPECT_EQ(two.GetWord(2), 0u);
    EXPECT_EQ(back->CheckFullyRead(3), 1);
}

TEST_F(SlogTest, unread_field_fails_the_fully_read_check) {
    utils.SetLogPriMask(0xFF);
    utils.SetLogFacMask(0x2);
    SysLogEntry entry;
    entry.Open(10, 1);
    entry.PutU16(1);
    entry.PutU16(2);
    RecordingSink sink;
    entry.Write(&sink);
    std::unique_ptr<SysLogEntry> back = ReadBack(sink.lines);
    ASSERT_NE(back, nullptr);
    back->GetU16();
    EXPECT_EQ(back->CheckFullyRead(77), 0);
    ASSERT_EQ(host.lines.size(), 1u);
    // The length is 5, one version byte and two 16-bit fields, while the cursor stands at 3 after
    // one of them. The 77 is the number passed to CheckFullyRead, which lets a log reader find the
    // call.
    EXPECT_EQ(host.lines[0], "$000000E SysLogEntry 5 != 3 from 77\n");
    EXPECT_TRUE(host.panics.empty());
}

// ---- reader

class SlogReaderTest : public SlogTest {
  protected:
    // 150 bytes split into 54, 54 and 42, giving a first, a middle and a last line for the tests
    // to drop or reorder.
    std::vector<std::string> ThreeLines() {
        SysLogEntry entry = EntryOfLength(10, 150);
        RecordingSink sink;
        entry.Write(&sink);
        EXPECT_EQ(sink.lines.size(), 3u);
        return sink.lines;
    }
};

TEST_F(SlogReaderTest, reader_errors) {
    const std::vector<std::string> three = ThreeLines();
    const std::string oneLine = "@^@md18BB" + Base64(EntryOfLength(45, 17).Payload(), 17);
    std::string stray = oneLine;
    // Index 12 is the fourth base64 character, after the nine of marker, tag and header. The
    // header stays valid and the count still matches, so only the decoding can fail.
    stray[12] = '*';
    std::string spaced = oneLine;
    spaced[12] = ' ';
    const struct {
        const char* label;
        std::vector<std::string> lines;
        const char* detail;
    } cases[] = {
        {"second line alone", {three[1]}, "Error decoding SLOG entry. Missing line 1 of 3 lines."},
        {"line skipped",
         {three[0], three[2]},
         "Error decoding SLOG entry. Expected line 2 but found line 3 of 3 lines."},
        {"new entry before the last line",
         {three[0], oneLine},
         "Error decoding SLOG entry. Missing line 2 of 3 lines"},
        {"stray character", {stray}, "Error decoding SLOG entry. Error in b64 decode."},
        {"stray space", {spaced}, "Error decoding SLOG entry. Error in b64 decode."},
        {"short line",
         {oneLine.substr(0, 30)},
         "Line missing bytes. Expected 24 bytes but only 21 were found."},
        {"short middle line",
         {three[0], three[1].substr(0, 50), three[2]},
         "Line missing bytes. Expected 72 bytes but only 41 were found."},
        {"lower-case hex count",
         {"@^@md1aBB" + oneLine.substr(9)},
         "Error decoding SLOG entry. Line header \"1aBB\" is not valid."},
        {"count not hex",
         {"@^@md1gBB" + oneLine.substr(9)},
         "Error decoding SLOG entry. Line header \"1gBB\" is not valid."},
        {"line number not base64",
         {"@^@md18B*" + oneLine.substr(9)},
         "Error decoding SLOG entry. Line header \"18B*\" is not valid."},
        {"no tag", {"@^@md"}, "Error decoding SLOG entry. Line missing entry tag and body."},
        {"no header", {"@^@md18B"}, "Error decoding SLOG entry. Line missing header."},
        {"unknown tag", {"@^@zz18BBAAAA"}, "Error decoding SLOG entry. Unrecognized tag \"zz\"."},
    };
    for (const auto& c : cases) {
        // A fresh reader for each case, so that neither an error nor a half-read entry carries
        // over into the next.
        LxSlogReader reader;
        std::unique_ptr<SysLogEntry> back = ReadBack(c.lines, reader);
        EXPECT_TRUE(reader.HasError()) << c.label;
        std::string message = reader.GetMessage();
        EXPECT_NE(message.find(std::string("  Error:") + c.detail), std::string::npos)
            << c.label << ": " << message;
        // In that case the line that interrupts the first entry is complete in itself, so the
        // result is left open and only the error is required.
        if (std::string(c.label) != "new entry before the last line") {
            EXPECT_EQ(back, nullptr) << c.label;
        }
    }
}

TEST_F(SlogReaderTest, errors_are_logged_and_reading_goes_on) {
    utils.SetLogPriMask(0xFF);
    utils.SetLogFacMask(0x2);
    const std::vector<std::string> three = ThreeLines();
    LxSlogReader reader;
    EXPECT_EQ(reader.ParseLine(three[1].c_str(), 7), nullptr);
    EXPECT_EQ(std::string(reader.GetMessage()),
              "SLOG entry corrupt on Line Number:7  Error:Error decoding SLOG entry. Missing line "
              "1 of 3 lines.");
    ASSERT_EQ(host.lines.size(), 2u);
    EXPECT_EQ(host.lines[0], "$000000E SLOG entry corrupt on Line Number:7\n");
    EXPECT_EQ(host.lines[1], "$000000E Error decoding SLOG entry. Missing line 1 of 3 lines.\n");
    // The last line of the failed entry gives nothing, but it does not spoil the reader: the same
    // object then reads the full set of three.
    EXPECT_EQ(reader.ParseLine(three[2].c_str(), 8), nullptr);  // the failed entry ends here
    std::unique_ptr<SysLogEntry> back = ReadBack(three, reader);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetLength(), 150);
    // A finished entry reports the number of its last line, here the third of the second reading.
    EXPECT_EQ(back->GetLineNumber(), 3u);
}

TEST_F(SlogReaderTest, prefix_before_the_marker_and_line_ends_are_ignored) {
    const std::string line = "@^@md18BB" + Base64(EntryOfLength(45, 17).Payload(), 17);
    std::unique_ptr<SysLogEntry> plain = ReadBack({line});
    std::unique_ptr<SysLogEntry> prefixed = ReadBack({"&123456I " + line + "\r\n"});
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(prefixed, nullptr);
    EXPECT_EQ(PayloadOf(*plain), PayloadOf(*prefixed));
    LxSlogReader reader;
    EXPECT_EQ(reader.ParseLine("no marker here", 1), nullptr);
    // The tag "al" is passed over without an error, unlike the unknown "zz" in the error cases.
    EXPECT_EQ(reader.ParseLine("@^@al18BB", 2), nullptr);  // skipped silently
    EXPECT_FALSE(reader.HasError());
}

TEST_F(SlogReaderTest, entry_larger_than_4096_bytes_is_dropped) {
    // Lines of 252 base64 characters (189 bytes) reach the limit on line 22.
    std::vector<uint8_t> chunk(189, 0x5A);
    const std::string text = Base64(chunk.data(), static_cast<uint32_t>(chunk.size()));
    ASSERT_EQ(text.size(), 252u);
    // Write stops at 3402 bytes, so these lines are built by hand. FC is 252 in hex, digits[22] is
    // the total W, and i runs from B to W. After 21 lines there are 3969 bytes; the 22nd would
    // make 4158, above 4096.
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::string> lines;
    for (int i = 1; i <= 22; ++i) {
        lines.push_back(std::string("@^@dsFC") + digits[22] + digits[i] + text);
    }
    LxSlogReader reader;
    EXPECT_EQ(ReadBack(lines, reader), nullptr);
    EXPECT_NE(
        std::string(reader.GetMessage()).find("Entry size is 4158.  Max supported size is 4096."),
        std::string::npos)
        << reader.GetMessage();
}

}  // namespace
