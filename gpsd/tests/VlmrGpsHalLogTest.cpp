// The file and logcat back ends.

#include "gpsd/VlmrGpsHalLog.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/VlmrGpsHalLogCat.h"
#include "gpsd/tests/LogBackendTestSupport.h"
#include "ipc/IpcHost.h"
#include "platform/PlatformLog.h"
#include "platform/logbuf/LogBuffer.h"
#include "testsupport/TempDir.h"

namespace velmora::testing {
namespace {

// Milliseconds handed out by ControlledClock. Nothing sets it back between tests, so a test has to
// move it relative to its present value and not assume a start of 1000.
uint32_t g_clock_ms = 1000;
uint32_t ControlledClock() {
    return g_clock_ms;
}

// Collects what the file back end sends to the system log while its files go into a temporary
// root. Configuration is reset before each test, so a setting changed by one test does not reach
// the next.
class FileBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HalPlatf::ResetConfig();
        // The sink captures this fixture, so TearDown has to take it out before system_log_ and
        // the mutex are destroyed.
        platform::SetLogSink(
            [this](platform::LogPriority, std::string_view, std::string_view text) {
                std::lock_guard<std::mutex> lock(mutex_);
                system_log_.emplace_back(text);
            });
    }
    void TearDown() override {
        platform::SetLogSink(nullptr);
        IpcSetClockForTest(nullptr);
    }
    // Counts the captured lines that contain the needle, not its occurrences: the comparison adds
    // 0 or 1 for a line, so a line holding the text twice still counts once.
    int SystemLogCount(const std::string& needle) {
        std::lock_guard<std::mutex> lock(mutex_);
        int count = 0;
        for (const std::string& line : system_log_) {
            count += line.find(needle) != std::string::npos;
        }
        return count;
    }

    // Absolute paths given to the back end land below this directory: "/logs" is looked up as
    // root_.Sub("logs").
    testsupport::PlatformRootDir root_;
    // Guards system_log_; the sink and SystemLogCount both take it, so a line logged from another
    // thread cannot disturb a count.
    std::mutex mutex_;
    std::vector<std::string> system_log_;
};

// Drops the "HH:MM:SS.mmm " in front of each written line.
std::string WithoutTimes(const std::string& text) {
    std::string result;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // Moves one past the line feed so that the feed stays with its line. A last line without a
        // feed runs to the end of the text, and either way the loop advances.
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        if (StartsWithTimeOfDay(line)) {
            // Eight characters of time, a dot, three digits and a space make 13.
            line = line.substr(13);
        }
        result += line;
        at = end;
    }
    return result;
}

TEST_F(FileBackendTest,
       rotation_closes_the_file_under_its_final_name_and_the_next_starts_with_the_pid) {
    VlmrGpsHalLog backend;
    backend.Open();
    backend.SetLogDir("/logs");
    backend.SetLogLineThreshold(2);
    for (int n = 1; n <= 4; ++n) {
        WriteLine(backend, kGpsHalLogLevelInfo, false, "line %d", n);
    }
    // The open file lives in the temporary directory only.
    EXPECT_EQ(TextFiles(root_.Sub("logs")).size(), 1u);
    // Closing gives the second file its final name too, which takes the number of files from one
    // to two.
    backend.Close();
    const auto files = TextFiles(root_.Sub("logs"));
    ASSERT_EQ(files.size(), 2u);
    const std::string pid = "pid = " + std::to_string(getpid()) + "\n";
    // The first entry is taken to be the older file, so this check depends on TextFiles giving the
    // files in the order they were written.
    EXPECT_EQ(WithoutTimes(files.begin()->second),
              pid +
                  "I/gpsd line 1\nI/gpsd line 2\nI/gpsd line 3\nRotate, threshold = 2, lines = 3\n"
                  "GpsHalPlatfCloseLogFile\n");
    EXPECT_EQ(WithoutTimes(std::next(files.begin())->second),
              pid + "I/gpsd line 4\nGpsHalPlatfCloseLogFile\n");
    EXPECT_TRUE(std::filesystem::is_empty(root_.Sub("logs/.tmp")));
}

TEST_F(FileBackendTest, every_level_has_its_prefix_and_a_line_feed_is_added_once) {
    VlmrGpsHalLog backend;
    backend.Open();
    backend.SetLogDir("/logs");
    // Levels 0 to 5 have letters of their own. 6 and -1 lie outside that range on either side and
    // both fall back to D.
    const struct {
        int level;
        const char* prefix;
    } cases[] = {{0, "E/gpsd "}, {1, "C/gpsd "}, {2, "W/gpsd "}, {3, "I/gpsd "},
                 {4, "D/gpsd "}, {5, "V/gpsd "}, {6, "D/gpsd "}, {-1, "D/gpsd "}};
    for (const auto& c : cases) {
        // The text already ends in a line feed, while the rotation test passes none; both must
        // give exactly one feed in the file.
        WriteLine(backend, c.level, false, "level %d\n", c.level);
    }
    backend.Close();
    std::string expected = "pid = " + std::to_string(getpid()) + "\n";
    for (const auto& c : cases) {
        expected += std::string(c.prefix) + "level " + std::to_string(c.level) + "\n";
    }
    expected += "GpsHalPlatfCloseLogFile\n";
    const auto files = TextFiles(root_.Sub("logs"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(WithoutTimes(files.begin()->second), expected);
}

TEST_F(FileBackendTest, a_long_line_from_the_signal_handler_is_dropped_but_counted) {
    VlmrGpsHalLog backend;
    backend.Open();
    backend.SetLogDir("/logs");
    // With a threshold of 2, the dropped line must be counted for the file to rotate: "a", the L
    // line and the S line make 3, so "b" goes to the second file.
    backend.SetLogLineThreshold(2);
    WriteLine(backend, kGpsHalLogLevelInfo, false, "a");
    WriteLine(backend, kGpsHalLogLevelInfo, false, "%s", std::string(400, 'L').c_str());
    // The true argument marks a call from the signal handler. Length and format match the line
    // before, so the flag alone decides that this one is dropped.
    WriteLine(backend, kGpsHalLogLevelInfo, true, "%s", std::string(400, 'S').c_str());
    WriteLine(backend, kGpsHalLogLevelInfo, false, "b");
    backend.Close();
    const auto files = TextFiles(root_.Sub("logs"));
    ASSERT_EQ(files.size(), 2u);
    const std::string& first = files.begin()->second;
    EXPECT_NE(first.find(std::string(400, 'L') + "\n"), std::string::npos)
        << "long lines are kept outside the handler";
    // A search for one letter is enough, because nothing else expected in this file, neither the
    // pid line nor the rotation and closing lines, has a capital S.
    EXPECT_EQ(first.find('S'), std::string::npos);
    EXPECT_NE(first.find("Rotate, threshold = 2, lines = 3\n"), std::string::npos) << first;
    EXPECT_NE(std::next(files.begin())->second.find("I/gpsd b\n"), std::string::npos);
}

TEST_F(FileBackendTest,
       without_a_directory_lines_go_to_the_system_log_and_the_failure_is_reported_half_hourly) {
    IpcSetClockForTest(&ControlledClock);
    // A plain file takes the place of the parent directory, so creating /blocked/logs fails on
    // each attempt.
    root_.WriteFile("blocked", "a file where a directory should be");
    VlmrGpsHalLog backend;
    backend.Open();
    backend.SetLogDir("/blocked/logs");
    WriteLine(backend, kGpsHalLogLevelInfo, false, "first");
    // One millisecond short of 1800 s (1800000 ms) since the first report, so the second failure
    // stays silent. The later step of 1 ms reaches the limit exactly, and that is enough for a new
    // report.
    g_clock_ms += 1799999;
    WriteLine(backend, kGpsHalLogLevelInfo, false, "second");
    EXPECT_EQ(SystemLogCount("Ignore redundant mkdir failed error for 1800 seconds"), 1);
    g_clock_ms += 1;
    WriteLine(backend, kGpsHalLogLevelInfo, false, "third");
    EXPECT_EQ(SystemLogCount("Ignore redundant mkdir failed error for 1800 seconds"), 2);
    // Holding back the error report must not hold back the lines: each of the three arrives in the
    // system log once.
    for (const char* text : {"I/gpsd first", "I/gpsd second", "I/gpsd third"}) {
        EXPECT_EQ(SystemLogCount(text), 1) << text;
    }
}

TEST_F(FileBackendTest, print_to_console_writes_the_lines_there_and_makes_no_file) {
    FILE* console = tmpfile();
    ASSERT_NE(console, nullptr);
    VlmrGpsHalLog backend;
    backend.SetConsoleForTest(console);
    backend.Open();
    backend.SetLogDir("/logs");
    backend.SetPrintToConsole(true);
    WriteLine(backend, kGpsHalLogLevelWarning, false, "on screen");
    // The stream was last written to, and C requires a repositioning or a flush before it may be
    // read.
    rewind(console);
    char buffer[128] = {};
    ASSERT_NE(fgets(buffer, sizeof(buffer), console), nullptr);
    EXPECT_TRUE(StartsWithTimeOfDay(buffer));
    EXPECT_STREQ(buffer + 13, "W/gpsd on screen\n");
    fclose(console);
    // Although a log directory was set, console output must not even create it.
    EXPECT_FALSE(root_.Exists("logs"));
}

// Holds owned strings, because the sink receives views and the record is read after the sink call
// has returned.
struct BufferedLine {
    platform::LogBufferId buffer;
    platform::LogPriority priority;
    std::string tag;
    std::string text;
};

class LogcatBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HalPlatf::ResetConfig();
        platform::SetLogBufSink([this](platform::LogBufferId buffer, platform::LogPriority priority,
                                       std::string_view tag, std::string_view text) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back({buffer, priority, std::string(tag), std::string(text)});
        });
    }
    // Resets the configuration as well, since a test here changes the buffer choice and the
    // settings are shared across tests.
    void TearDown() override {
        platform::SetLogBufSink(nullptr);
        HalPlatf::ResetConfig();
    }
    // Returns a copy made under the lock, so a test can walk through the lines without holding the
    // mutex.
    std::vector<BufferedLine> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    std::mutex mutex_;
    std::vector<BufferedLine> lines_;
};

TEST_F(LogcatBackendTest, lines_reach_the_configured_buffer_under_slog_with_their_level_priority) {
    // Value 1 selects the radio buffer; with the configuration as reset, the next test expects the
    // main buffer.
    HalPlatfConfig::Instance().LogCatBufferName = 1;
    VlmrGpsHalLogCat backend;
    backend.Open();
    // The priorities do not simply fall as the level rises: level 1 gives 4, below the 5 of level
    // 2 and equal to level 3. Level 6 has its own priority 1 here, whereas the file back end
    // treats it like level 4.
    const struct {
        int level;
        int priority;
    } cases[] = {{0, 6}, {1, 4}, {2, 5}, {3, 4}, {4, 3}, {5, 2}, {6, 1}};
    for (const auto& c : cases) {
        WriteLine(backend, c.level, false, "level %d", c.level);
    }
    const auto lines = Lines();
    // Has to stop the test on a mismatch, because the loop uses the same index for lines and
    // cases.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].buffer, platform::LogBufferId::kRadio);
        EXPECT_EQ(lines[i].tag, "slog");
        EXPECT_EQ(static_cast<int>(lines[i].priority), cases[i].priority)
            << "level " << cases[i].level;
        EXPECT_EQ(lines[i].text, "level " + std::to_string(cases[i].level));
    }
}

TEST_F(LogcatBackendTest, the_threshold_closes_the_count_and_turning_on_names_the_directory) {
    VlmrGpsHalLogCat backend;
    backend.Open();
    backend.SetLogDir("/logs");
    backend.SetEnabled(true);
    // Repeated on purpose: switching on what is already on must add no second pair of acLogDir and
    // cLogEnabled lines.
    backend.SetEnabled(true);
    backend.SetLogLineThreshold(2);
    for (int n = 1; n <= 4; ++n) {
        WriteLine(backend, kGpsHalLogLevelDebug, false, "l%d", n);
    }
    std::vector<std::string> texts;
    for (const BufferedLine& line : Lines()) {
        EXPECT_EQ(line.buffer, platform::LogBufferId::kMain);
        texts.push_back(line.text);
    }
    // No file is involved, yet the count ends as in the file back end: the third line exceeds the
    // threshold of 2, the rotation and closing texts follow it, and "l4" starts a new count.
    const std::vector<std::string> expected{"acLogDir=/logs",
                                            "cLogEnabled=true",
                                            "l1",
                                            "l2",
                                            "l3",
                                            "Rotate, threshold = 2, lines = 3\n",
                                            "GpsHalPlatfCloseLogFile",
                                            "l4"};
    EXPECT_EQ(texts, expected);
}

}  // namespace
}  // namespace velmora::testing
