/*
 * Writes through the supllog_ functions into a temporary directory and compares the whole text of
 * the resulting files. The time stamps change from run to run, so the tests check their form with
 * fixed inputs and mask them before comparing files. The log path is shared state: opening a
 * session sets it for events without a session as well, and the fixture resets it after each test.
 */
#include "gpsd/supl/SuplSessionLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/TempDir.h"

namespace velmora {
namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each line's time stamp "[YYYYMMDDhhmmss.t]" becomes "[T]"; a malformed
// one stays and fails the comparison.
std::string MaskTimes(const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline runs to the end of the text, so the loop still moves on
        // and ends.
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        // A stamp takes 18 characters: '[' at 0, fourteen digits at 1 to 14, '.' at 15, the tenth
        // at 16 and ']' at 17. Testing the size first keeps the fixed indexes inside a short line.
        bool stamp = line.size() > 18 && line[0] == '[' && line[15] == '.' && line[17] == ']';
        for (size_t i = 1; stamp && i < 17; ++i) {
            stamp = i == 15 || std::isdigit(static_cast<unsigned char>(line[i]));
        }
        out += stamp ? "[T]" + line.substr(18) : line;
        at = end;
    }
    return out;
}

class SuplSessionLogTest : public ::testing::Test {
  protected:
    void SetUp() override { log_ = dir_.Sub("a/b/supl.log"); }
    void TearDown() override { supllog_Reset(); }
    testsupport::TempDir dir_;
    std::string log_;
};

TEST(SuplSessionLog, time_stamp_calendar) {
    struct Case {
        uint64_t us;
        const char* text;
    };
    // Tenths are cut, not rounded: 750000 microseconds give .7, and 999000 give .9 where rounding
    // would carry the third case into 2027.
    const Case cases[] = {
        {0, "19700101000000.0"},
        {951782400750000ull, "20000229000000.7"},   // leap day of a year divisible by 400
        {1798761599999000ull, "20261231235959.9"},  // last tenth before a new year
        {4107587696100000ull, "21000301123456.1"},  // 2100 has no February 29
    };
    for (const Case& c : cases) {
        char text[32];
        supllog_FormatTime(c.us, text, sizeof(text));
        EXPECT_STREQ(text, c.text);
    }
}

TEST_F(SuplSessionLogTest, event_lines_with_and_without_session) {
    EXPECT_EQ(supllog_WriteEvent(nullptr, 12, nullptr, 0, true), -1);  // no path yet
    SuplLogSession* first =
        supllog_OpenSession(log_.c_str(), nullptr, nullptr, nullptr, nullptr, 7, 8);
    ASSERT_NE(first, nullptr);
    SuplLogSession* second =
        supllog_OpenSession(log_.c_str(), nullptr, nullptr, nullptr, nullptr, 0, 0);
    // Compared with the first number and not a constant, so it holds however many sessions the
    // process opened before.
    EXPECT_EQ(second->number, first->number + 1);
    EXPECT_EQ(first->context[0], 7u);
    const std::string text = "48.12345,11.54321,10,10,0,520,1000";
    EXPECT_EQ(supllog_WriteEvent(first, 4, text.c_str(), text.size(), true), 0);
    EXPECT_EQ(supllog_WriteEvent(nullptr, 18, nullptr, 0, true), 0);
    EXPECT_EQ(supllog_WriteEvent(second, 5, nullptr, 0, true), 0);
    const std::string n1 = std::to_string(first->number);
    const std::string n2 = std::to_string(second->number);
    // Event 4 has a session number and text. Event 18 has no session, so no number or comma
    // follows the colon. Event 5 has a session but no text and keeps its comma.
    const std::string expected =
        "[T]0x00000003:" + n1 + "," + text +
        "        #position(TimeStamp, Lat, Lon, Unc_maj, Unc_min, Orientation, Height, "
        "Height_unc, Time to Fix)\n"
        "[T]0x21000003:  #TLS Failure during SUPL\n"
        "[T]0x00000001:" +
        n2 + ",        # session end\n";
    EXPECT_EQ(MaskTimes(Read(log_)), expected);
    struct stat st {};
    ASSERT_EQ(stat(dir_.Sub("a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    supllog_FreeSession(first);
    supllog_FreeSession(second);
}

TEST_F(SuplSessionLogTest, gps_txt_beside_the_log) {
    SuplLogSession* s = supllog_OpenSession(log_.c_str(), nullptr, nullptr, nullptr, nullptr, 0, 0);
    // No text is passed for event 2, so its values come from the log code. The 1 shows up after
    // the colon for events 2 and 7 but not for 12.
    ASSERT_EQ(supllog_WriteGpsTxt(s, 1, 2, nullptr, 0, true), 0);
    ASSERT_EQ(supllog_WriteGpsTxt(s, 1, 12, nullptr, 0, true), 0);
    ASSERT_EQ(supllog_WriteGpsTxt(s, 1, 7, "3,2045", 6, true), 0);
    EXPECT_EQ(MaskTimes(Read(dir_.Sub("a/b/GPS.txt"))),
              "[T]0x00000002:1,75.75,240.0.1        # QoP\n"
              "[T]0x01000000:   #Network Connection Success\n"
              "[T]0x00000004:1,3,2045        # Eph Aiding to GPS\n");
    supllog_FreeSession(s);
}

TEST_F(SuplSessionLogTest, file_restarts_before_passing_32768_bytes) {
    supllog_SetPath(log_.c_str());
    const std::string text(200, 'x');
    size_t previous = 0;
    size_t line = 0;
    bool rolled = false;
    // 400 lines of more than 200 bytes come to over 80000 bytes, so the file has to restart more
    // than once.
    for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(supllog_WriteEvent(nullptr, 6, text.c_str(), text.size(), true), 0);
        struct stat st {};
        ASSERT_EQ(stat(log_.c_str(), &st), 0);
        const size_t size = static_cast<size_t>(st.st_size);
        ASSERT_LE(size, kSuplLogMaxFileBytes);
        if (i == 0) {
            line = size;
        }
        if (size < previous) {
            rolled = true;
            // The new file holds only the line that did not fit.
            EXPECT_EQ(size, line);
            // The restart may not come early: the old file plus one more line must really have
            // passed the limit.
            EXPECT_GT(previous + line, kSuplLogMaxFileBytes);
        }
        previous = size;
    }
    EXPECT_TRUE(rolled);
}

TEST_F(SuplSessionLogTest, unknown_event_and_null_path) {
    EXPECT_EQ(supllog_OpenSession(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), nullptr);
    // The path is set first, so the -1 below comes from the event number, the first one past the
    // valid range.
    supllog_SetPath(log_.c_str());
    EXPECT_EQ(supllog_WriteEvent(nullptr, kSuplLogEventCount, nullptr, 0, true), -1);
    supllog_FreeSession(nullptr);
}

}  // namespace
}  // namespace velmora
