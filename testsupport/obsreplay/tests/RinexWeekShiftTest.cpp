/*
 * Checks that a navigation file can be moved to a later GPS week rollover with its orbits
 * unchanged. The station's real file is shifted as text, read back with the ordinary reader and
 * compared with the unshifted file record by record; the new calendar date is also turned into a
 * week on its own. A second test damages copies of the same file and looks for the reason in the
 * error.
 */
#include "testsupport/obsreplay/RinexWeekShift.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testsupport/obsreplay/RinexFiles.h"

namespace {

using testsupport::RinexNavFile;

// A file that cannot be opened gives an empty string, which both tests catch before they go on.
std::string StationNavText() {
    std::ifstream in(std::string(OBSREPLAY_DATA_DIR) + "/30400920.05n");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// *out is written on success alone; after a failure it holds what it held before.
bool Shift(const std::string& text, uint32_t rollovers, std::string* out, std::string* error) {
    std::istringstream in(text);
    std::ostringstream shifted;
    if (!testsupport::WriteWeekShiftedNav(in, shifted, rollovers, error)) {
        return false;
    }
    *out = shifted.str();
    return true;
}

bool Read(const std::string& text, RinexNavFile* nav) {
    std::istringstream in(text);
    std::string error;
    return testsupport::ReadRinexNav(in, nav, &error);
}

TEST(RinexWeekShift, moves_dates_and_weeks_by_whole_rollovers_and_keeps_the_rest) {
    const std::string original = StationNavText();
    ASSERT_FALSE(original.empty());
    RinexNavFile before;
    ASSERT_TRUE(Read(original, &before));
    // One rollover is 1024 weeks, or 7168 days: week 1316 becomes 2340, and 2 April 2005 becomes
    // 16 November 2024. Zero rollovers must leave the date as it is.
    const struct {
        uint32_t rollovers;
        const char* firstEpoch;  // columns 1-17 of the first record
        uint32_t week;
    } cases[] = {
        {0, " 1 05  4  2  2  0", 1316},
        {1, " 1 24 11 16  2  0", 2340},  // a Saturday, as 2005-04-02 was
        {2, " 1 44  7  2  2  0", 3364},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rollovers);
        std::string text;
        std::string error;
        ASSERT_TRUE(Shift(original, c.rollovers, &text, &error)) << error;
        // The newline ties the match to the start of a line, so the same characters inside a
        // record do not count.
        EXPECT_NE(text.find(std::string("\n") + c.firstEpoch), std::string::npos);
        RinexNavFile after;
        ASSERT_TRUE(Read(text, &after));
        ASSERT_EQ(after.ephs.size(), before.ephs.size());
        EXPECT_EQ(after.utcWeek, before.utcWeek + 1024 * c.rollovers);
        EXPECT_EQ(after.leapSeconds, before.leapSeconds);
        for (size_t i = 0; i < after.ephs.size(); ++i) {
            const testsupport::RinexEph& a = after.ephs[i];
            const testsupport::RinexEph& b = before.ephs[i];
            EXPECT_EQ(a.week, b.week + 1024 * c.rollovers);
            EXPECT_EQ(a.week % 1024, b.week % 1024) << "the satellites' 10-bit week";
            // The reader takes toc from the calendar date: the same second of
            // the week on the later date.
            EXPECT_EQ(a.toc, b.toc);
            // Compared exactly, doubles included: a shift that reprinted these fields with fewer
            // digits would fail here.
            EXPECT_EQ(a.toe, b.toe);
            EXPECT_EQ(a.prn, b.prn);
            EXPECT_EQ(a.af0, b.af0);
            EXPECT_EQ(a.m0, b.m0);
            EXPECT_EQ(a.sqrtA, b.sqrtA);
            EXPECT_EQ(a.iodc, b.iodc);
        }
        // The calendar date of a record's epoch lies in its week.
        uint32_t week = 0;
        double tow = 0.0;
        // Year, month and day stand at offsets 3, 6 and 9 of the epoch text, two columns each;
        // stoi skips the blank before a single digit.
        ASSERT_TRUE(testsupport::RinexGpsTime(std::stoi(std::string(c.firstEpoch + 3, 2)),
                                              std::stoi(std::string(c.firstEpoch + 6, 2)),
                                              std::stoi(std::string(c.firstEpoch + 9, 2)), 2, 0,
                                              0.0, &week, &tow));
        EXPECT_EQ(week, c.week);
        EXPECT_EQ(tow, 518400.0 + 7200.0);
    }
}

TEST(RinexWeekShift, rejects_what_it_cannot_place) {
    const std::string original = StationNavText();
    const size_t header = original.find("END OF HEADER");
    ASSERT_NE(header, std::string::npos);
    const size_t body = original.find('\n', header) + 1;
    std::string badWeek = original;
    // The first record's week field, broadcast orbit 5, third number.
    size_t line = body;
    // Five newlines on from the epoch line starts broadcast orbit 5. Its third number follows 3
    // blank columns and two numbers of 19, at offset 41; the replacement is 19 characters long
    // too, so the columns after it stay in place.
    for (int i = 0; i < 5; ++i) {
        line = badWeek.find('\n', line) + 1;
    }
    badWeek.replace(line + 3 + 38, 19, "       nineteen-ten");
    const struct {
        const char* what;
        std::string text;
        uint32_t rollovers;
        const char* error;
    } cases[] = {
        {"no header end", original.substr(0, header), 1, "no END OF HEADER"},
        {"cut short", original.substr(0, body + 200), 1, "ephemeris cut short"},
        {"bad week", badWeek, 1, "line 18: bad GPS week"},
        {"past 2079", original, 4, "line 13: bad clock epoch"},
    };
    for (const auto& c : cases) {
        std::string text;
        std::string error;
        EXPECT_FALSE(Shift(c.text, c.rollovers, &text, &error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

}  // namespace
