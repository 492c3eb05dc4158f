/*
 * Exercises the record stream beneath the field codec: framing records as marked log lines,
 * finding them again in mixed text, and reporting faults without giving up on what follows.
 * Written makes the input with a fresh codec, so its sequence numbers start at 0, and Ids walks a
 * reader through a text by peeking, taking and ending one record after another. The reader stays
 * with the caller, whose checks look at the faults and relayed lines it has gathered.
 */
#include "engine/replay/LxDebugCodecBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/replay/tests/ReplayTestSupport.h"

namespace {

// Writes records with the given ids and n zero-free field bytes each.
std::string Written(const std::vector<uint16_t>& ids, uint32_t fieldBytes = 0) {
    MemoryCodec codec;
    for (uint16_t id : ids) {
        codec.BeginRecord(id);
        for (uint32_t i = 0; i < fieldBytes; ++i) {
            const uint8_t b = static_cast<uint8_t>(0x11 + i);
            codec.WriteBytes(&b, 1);
        }
        codec.EndWriteRecord(true);
    }
    return codec.Text();
}

// The ids a reader finds in the text, with its faults.
std::vector<uint16_t> Ids(MemoryCodec& reader, const std::string& text, bool lenient = true) {
    reader.input = text;
    std::vector<uint16_t> ids;
    uint16_t id = 0;
    // The loop stops only when PeekHeader finds no further record, so a reader has gone through
    // the whole text by then. The header must be taken before the record is ended.
    while (reader.PeekHeader(&id)) {
        reader.TakeHeader(true);
        ids.push_back(id);
        reader.EndReadRecord(lenient);
    }
    return ids;
}

TEST(LxDebugCodecBase, the_first_tick_is_one_short_line) {
    EXPECT_EQ(Written({0x0631}), "~^~{!!Y.k}\n");
}

TEST(LxDebugCodecBase, a_long_record_continues_on_further_lines) {
    // Three header bytes, 400 field bytes and the check byte make 404 bytes, or 101 groups. That
    // is 505 digits and two braces, too long for one line.
    const std::string text = Written({0x0602}, 400);
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_GE(lines, 3u);
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        EXPECT_LE(end - at, 3u + LxDebugCodecBase::kLineArmourChars);
        EXPECT_EQ(text.compare(at, 3, "~^~"), 0);
        at = end + 1;
    }
    MemoryCodec reader;
    reader.input = text;
    uint16_t id = 0;
    ASSERT_TRUE(reader.PeekHeader(&id));
    reader.TakeHeader(true);
    std::vector<uint8_t> fields(400);
    EXPECT_TRUE(reader.ReadBytes(fields.data(), 400));
    // The last byte was stored as 0x11 + 399 = 416, which wraps to 0xA0.
    EXPECT_EQ(fields[399], static_cast<uint8_t>(0x11 + 399));
    // A strict end makes unread fields a fault, so the empty list below also shows that nothing
    // was left after the 400 bytes.
    reader.EndReadRecord(false);
    EXPECT_TRUE(reader.faults.empty());
}

TEST(LxDebugCodecBase, records_are_found_among_other_log_lines) {
    const std::string a = Written({0x0631, 0x8631});
    struct Case {
        const char* name;
        std::string text;
        std::vector<uint16_t> ids;
    };
    const Case cases[] = {
        {"plain", a, {0x0631, 0x8631}},
        {"mixed log", "engine line\n@^@xy 1 2\n" + a + "another ~ line\n", {0x0631, 0x8631}},
        // "~" ends the armour of its line; the next line is armour from its
        // first character.
        {"continued", "~^~{!!Y~ignored\n.k}\n", {0x0631}},
        {"announced", "~^~~\n{!!Y.k}\n", {0x0631}},
        {"split into one-character reads", a, {0x0631, 0x8631}},
    };
    for (const Case& c : cases) {
        MemoryCodec reader;
        // The case is recognised by its name, so renaming it in the table means changing this
        // string too, or the small reads are no longer tried.
        if (std::string(c.name) == "split into one-character reads") {
            reader.chunk = 1;
        }
        EXPECT_EQ(Ids(reader, c.text), c.ids) << c.name;
        EXPECT_TRUE(reader.faults.empty()) << c.name;
    }
}

TEST(LxDebugCodecBase, host_log_lines_are_relayed_when_asked) {
    MemoryCodec reader;
    reader.relaying = true;
    // The last line stands after the last record and is still relayed, because the final
    // PeekHeader runs over it while searching in vain. Lines with "@^@ab" are passed over.
    Ids(reader, "@^@hs 1 2 3\nnoise\n@^@ab 4\n" + Written({0x0631}) + "@^@hs 5\n");
    EXPECT_EQ(reader.relayed, (std::vector<std::string>{"@^@hs 1 2 3\n", "@^@hs 5\n"}));
}

TEST(LxDebugCodecBase, sequence_gaps_are_faults_only_in_strict_replay) {
    const std::string text = Written({1, 2, 3});
    // Drop the middle record's line.
    const size_t first = text.find('\n') + 1;
    // Both offsets point at line starts, so the cut removes exactly the second line. Sequences 0
    // and 2 remain, and a strict reader reports the jump once but still returns the record.
    const size_t second = text.find('\n', first) + 1;
    const std::string gap = text.substr(0, first) + text.substr(second);
    MemoryCodec strict;
    EXPECT_EQ(Ids(strict, gap), (std::vector<uint16_t>{1, 3}));
    EXPECT_EQ(strict.faults, (std::vector<std::string>{"lxdebug_codec:684"}));
    MemoryCodec tolerant;
    tolerant.strict = false;
    EXPECT_EQ(Ids(tolerant, gap), (std::vector<uint16_t>{1, 3}));
    EXPECT_TRUE(tolerant.faults.empty());
}

TEST(LxDebugCodecBase, broken_records_are_faults_and_reading_goes_on) {
    // The second of two ticks: sequence 1, following a broken sequence 0.
    const std::string two = Written({0x0631, 0x0631});
    // This line carries sequence 1, so the only faults expected in the cases are those of the
    // broken record in front of it, with no sequence fault added.
    const std::string good = two.substr(two.find('\n') + 1);
    struct Case {
        const char* name;
        std::string text;
        std::vector<uint16_t> ids;
        std::vector<std::string> faults;
    };
    const Case cases[] = {
        // The header is taken before the check byte is known; the fault
        // comes at the record's end.
        {"bad check byte",
         "~^~{!!Y.j}\n" + good,
         {0x0631, 0x0631},
         {"lxdebug_proxy:127", "lxdebug_proxy:223"}},
        {"truncated", "~^~{!!Y.", {}, {"lxdebug_proxy:223"}},
        {"too short for a header", "~^~{!!}\n" + good, {0x0631}, {"lxdebug_proxy:223"}},
    };
    for (const Case& c : cases) {
        MemoryCodec reader;
        EXPECT_EQ(Ids(reader, c.text), c.ids) << c.name;
        EXPECT_EQ(reader.faults, c.faults) << c.name;
    }
    // Fields asked for beyond the end of a record: zeros and a fault.
    MemoryCodec reader;
    reader.input = Written({0x0631});
    uint16_t id = 0;
    ASSERT_TRUE(reader.PeekHeader(&id));
    reader.TakeHeader(true);
    // The record has no fields, and the nonzero start values show that a failed read clears the
    // buffer rather than leaving old contents in it.
    uint8_t more[4] = {1, 2, 3, 4};
    EXPECT_FALSE(reader.ReadBytes(more, sizeof(more)));
    EXPECT_EQ(more[0], 0);
    // Ending the record adds no second fault for the same overrun.
    reader.EndReadRecord(false);
    EXPECT_EQ(reader.faults, (std::vector<std::string>{"lxdebug_proxy:223"}));
    // And fields left unread in a strict end.
    MemoryCodec unread;
    unread.input = Written({0x0631}, 2);
    ASSERT_TRUE(unread.PeekHeader(&id));
    unread.TakeHeader(true);
    unread.EndReadRecord(false);
    EXPECT_EQ(unread.faults, (std::vector<std::string>{"lxdebug_codec_base:99"}));
}

}  // namespace
