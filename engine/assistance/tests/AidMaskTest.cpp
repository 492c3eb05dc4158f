/*
 * Checks how satellite suppression masks are filled, queried and printed, and how ages and aiding
 * rows are turned into text. A mask is changed as a whole by SetAll or Set, or entry by entry by
 * AddList, then read back through Check, Mask and the text form. Satellite number n sits in bit n
 * - 1 of its constellation's word, and a set bit makes Check return 0. Tests that look at log
 * output search the text collected by the recording engine's host.
 */
#include "engine/assistance/AidMask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/assistance/tests/TestEngine.h"

namespace {

std::string Text(const AidMask& mask) {
    char text[AidMask::kTextBytes];
    mask.ToText(text, sizeof(text));
    return text;
}

// Copies the words in the machine's own byte order. The vector owns the bytes, so it must stay
// alive while its data() pointer is in use.
std::vector<uint8_t> MaskWords(uint32_t gps, uint32_t sbas, uint32_t glonass, uint32_t qzss) {
    const uint32_t words[4] = {gps, sbas, glonass, qzss};
    std::vector<uint8_t> bytes(sizeof(words));
    std::memcpy(bytes.data(), words, sizeof(words));
    return bytes;
}

}  // namespace

// A new mask suppresses although IsValid is false, so validity and the bits must be kept apart.
TEST(AidMask, new_mask_suppresses_every_satellite_until_cleared) {
    RecordingEngine engine;
    AidMask mask("ALM");
    const struct {
        uint32_t constellation;
        uint32_t number;
    } svs[] = {{0, 1}, {0, 32}, {1, 19}, {2, 24}, {3, 1}, {3, 5}};
    for (const auto& sv : svs) {
        EXPECT_EQ(mask.Check(sv.constellation, sv.number), 0) << sv.constellation << sv.number;
    }
    EXPECT_TRUE(engine.host.Logged("AidMask.ALM: suppress 3 5\n"));
    EXPECT_FALSE(mask.IsValid());
    EXPECT_EQ(Text(mask), "ffffffff.7ffff.ffffff.1f");

    mask.SetAll(0);
    for (const auto& sv : svs) {
        EXPECT_EQ(mask.Check(sv.constellation, sv.number), 1);
    }
    // Numbers outside a constellation have no bit to be suppressed by.
    mask.SetAll(0xFFFFFFFFu);
    // The SBAS word has 19 bits, so 20 is one past its end. Number 0 lies below the first bit, and
    // constellation 4 has no word at all.
    EXPECT_EQ(mask.Check(1, 20), 1);
    EXPECT_EQ(mask.Check(0, 0), 1);
    EXPECT_EQ(mask.Check(4, 1), 1);
}

TEST(AidMask, set_all_cuts_the_word_to_each_width) {
    RecordingEngine engine;
    AidMask mask("CAL");
    mask.SetAll(0xFFFFFFFFu);
    EXPECT_EQ(mask.Mask(0), 0xFFFFFFFFu);
    EXPECT_EQ(mask.Mask(1), 0x7FFFFu);
    EXPECT_EQ(mask.Mask(2), 0xFFFFFFu);
    EXPECT_EQ(mask.Mask(3), 0x1Fu);
    // Only the low bits survive: 19 of them give 45678, 24 give 345678, and the low five bits of
    // 0x78 give 0x18.
    mask.SetAll(0x12345678u);
    EXPECT_EQ(Text(mask), "12345678.45678.345678.18");
}

TEST(AidMask, set_takes_four_words_and_is_valid_only_when_any_is_set) {
    RecordingEngine engine;
    AidMask mask("XEO");
    std::vector<uint8_t> zero = MaskWords(0, 0, 0, 0);
    mask.Set(zero.data());
    EXPECT_FALSE(mask.IsValid());
    EXPECT_EQ(Text(mask), "00000000.00000.000000.0");

    // 0x10 is bit 4, hence GPS 5, and 0x4 is bit 2, hence GLONASS 3.
    std::vector<uint8_t> some = MaskWords(0x10, 0, 0x4, 0);
    mask.Set(some.data());
    EXPECT_TRUE(mask.IsValid());
    EXPECT_EQ(mask.Check(0, 5), 0);
    EXPECT_EQ(mask.Check(0, 4), 1);
    EXPECT_EQ(mask.Check(2, 3), 0);
    mask.Set(nullptr);
    EXPECT_FALSE(mask.IsValid());
}

TEST(AidMask, list_record_adds_its_entries_and_a_short_one_is_refused) {
    RecordingEngine engine;
    AidMask mask("noEE");
    mask.SetAll(0);
    // An 8-byte header with the count at byte 4 comes before 16-byte entries, so entries start at
    // bytes 8, 24 and 40.
    std::vector<uint8_t> record(8 + 3 * 16, 0);
    record[4] = 3;
    record[8] = 0;  // GPS 7
    record[9] = 7;
    record[24] = 3;  // QZSS 5
    record[25] = 5;
    record[40] = 9;  // no such constellation: skipped
    record[41] = 1;
    EXPECT_TRUE(mask.AddList(record.data(), static_cast<uint32_t>(record.size())));
    EXPECT_EQ(mask.Mask(0), 1u << 6);
    EXPECT_EQ(mask.Mask(3), 1u << 4);

    AidMask other("noEE");
    other.SetAll(0);
    // Four entries need 8 + 4 * 16 = 72 bytes but the record has 56. It is refused as a whole, so
    // GPS 7 is not added either.
    record[4] = 4;  // claims one entry more than it holds
    EXPECT_FALSE(other.AddList(record.data(), static_cast<uint32_t>(record.size())));
    EXPECT_EQ(other.Mask(0), 0u);
    // Six bytes do not even cover the header.
    EXPECT_FALSE(other.AddList(record.data(), 6));
}

// The rows sit on the unit changes: 1700 s stays in seconds while 1701 s becomes hours, and 176400
// s (49 h) is the last value in hours. The sign is printed before the padded number, as in "-
// 2.0h".
TEST(AidMask, ages_as_seconds_hours_days_or_invalid) {
    const struct {
        int32_t seconds;
        int result;
        const char* text;
    } cases[] = {
        {1700, 1, "1700s"}, {1701, 1, " 0.5h"},   {176400, 1, "49.0h"},       {176401, 1, " 2.0d"},
        {-30, 1, "-30s"},   {-7200, 1, "- 2.0h"}, {0x7FFFFFFF, 0, "invalid"},
    };
    for (const auto& c : cases) {
        char text[24];
        EXPECT_EQ(LxFormatSignedAge(text, sizeof(text), c.seconds), c.result) << c.seconds;
        EXPECT_STREQ(text, c.text) << c.seconds;
        // A negative age cast to unsigned would become a huge one, so the unsigned form is
        // compared for the other rows only.
        if (c.seconds >= 0) {
            EXPECT_EQ(LxFormatAge(text, sizeof(text), static_cast<uint32_t>(c.seconds)), c.result);
            EXPECT_STREQ(text, c.text);
        }
    }
}

TEST(AidMask, name_tables_and_aiding_rows) {
    EXPECT_STREQ(LxGnssToString(2), "GLNS");
    EXPECT_STREQ(LxGnssToString(5), "LX_GNSS_unknown");
    EXPECT_STREQ(LxAidSourceToString(3), "RUXE");
    EXPECT_STREQ(LxAidSourceToString(4), "<calMASK>");
    EXPECT_STREQ(LxAidSourceToString(5), "LX_AID_SOURCE_unknown");

    RecordingEngine engine;
    LxAidLogRow({0, 12, {40, -30, 1701}}, "BE");
    EXPECT_TRUE(engine.host.Logged("<lxAid> BE   GPS    12     -30s      40s     0.5h\n"))
        << engine.host.log;
    // The row prints the second age first, then the first, then the third. The invalid third age
    // leaves nothing in its column.
    LxAidLogRow({2, 3, {176401, 100, 0x7FFFFFFF}}, "ALM");
    EXPECT_TRUE(engine.host.Logged("<lxAid> ALM  GLNS    3     100s     2.0d\n"))
        << engine.host.log;
}
