#include "satlogd/Log.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/PlatformLog.h"
#include "satlogd/tests/SatlogdTestSupport.h"
#include "testsupport/CpuInfo.h"
#include "testsupport/TempDir.h"

namespace satlogd {
namespace {

using testing::AllLogText;
using testing::LogFiles;

// A clock that never moves: no file operation looks slow, so no timing
// line depends on the machine's load.
uint32_t StillClock() {
    return 0;
}

// Every reading of this clock is 60 ms after the one before.
uint32_t g_slow_now = 0;
uint32_t SlowClock() {
    return g_slow_now += 60;
}

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.WriteFile("proc/cpuinfo", "Serial\t\t: 1234\n");
        platform::SetLogSink(
            [this](platform::LogPriority, std::string_view, std::string_view text) {
                std::lock_guard<std::mutex> lock(mutex_);
                system_log_.emplace_back(text);
            });
    }
    void TearDown() override { platform::SetLogSink(nullptr); }

    void Write(Log& log, const std::string& text) { log.WriteLine(text.data(), text.size(), 1); }

    int SystemLogCount(const std::string& needle) {
        std::lock_guard<std::mutex> lock(mutex_);
        int count = 0;
        for (const std::string& line : system_log_) {
            count += line.find(needle) != std::string::npos;
        }
        return count;
    }

    testsupport::PlatformRootDir root_;
    std::mutex mutex_;
    std::vector<std::string> system_log_;
};

TEST_F(LogTest, the_temporary_directory_follows_the_log_directory) {
    const std::string long_directory = "/data/" + std::string(245, 'd');
    const struct {
        std::string directory;
        std::string temporary;
    } cases[] = {
        {"/data/log/", "/data/log/.tmp"},
        {"/data/log", "/data/log/.tmp"},
        {"/data/log//", "/data/log/.tmp"},
        {long_directory, long_directory},
    };
    for (const auto& c : cases) {
        Log log;
        log.SetLogDir(c.directory);
        EXPECT_EQ(log.TemporaryDirectory(), c.temporary) << c.directory;
    }
}

TEST_F(LogTest,
       the_fourth_line_stays_in_the_first_file_and_the_fifth_starts_the_next_at_threshold_three) {
    Log log(&StillClock);
    log.SetLogDir("/data/log");
    log.SetLineThreshold(3);
    log.PrintPid(99);
    for (int n = 1; n <= 5; ++n) {
        Write(log, "line " + std::to_string(n) + "\n");
    }
    log.CloseFile();
    const auto files = LogFiles(root_.Sub("data/log"));
    ASSERT_EQ(files.size(), 2u);
    const std::string header =
        "pid = 99 (gpsd), " + std::to_string(getpid()) + " (satlogd)\n" + testsupport::CpuSerialHeaderLines();
    EXPECT_EQ(files.begin()->second,
              header +
                  "line 1\nline 2\nline 3\nline 4\n"
                  "Rotate, threshold = 3, lines = 4\nGpsHalPlatfCloseLogFile\n");
    EXPECT_EQ(std::next(files.begin())->second, header + "line 5\nGpsHalPlatfCloseLogFile\n");
}

TEST_F(LogTest, lines_given_in_runs_of_the_allowed_length_rotate_where_single_lines_would) {
    // The files' texts, sorted: their names carry the second they were made.
    const auto texts = [&](const std::string& directory) {
        std::vector<std::string> all;
        for (const auto& file : LogFiles(root_.Sub(directory))) {
            all.push_back(file.second);
        }
        std::sort(all.begin(), all.end());
        return all;
    };
    for (uint32_t threshold : {1u, 3u, 7u}) {
        constexpr int kLines = 23;
        Log single(&StillClock);
        single.SetLogDir("/data/single");
        single.SetLineThreshold(threshold);
        for (int n = 1; n <= kLines; ++n) {
            Write(single, "line " + std::to_string(n) + "\n");
        }
        single.CloseFile();

        Log runs(&StillClock);
        runs.SetLogDir("/data/runs");
        runs.SetLineThreshold(threshold);
        for (int n = 1; n <= kLines;) {
            const uint64_t allowed = runs.LinesBeforeRotation();
            ASSERT_GT(allowed, 0u);
            std::string run;
            uint32_t count = 0;
            for (; count < allowed && n <= kLines; ++count, ++n) {
                run += "line " + std::to_string(n) + "\n";
            }
            runs.WriteLine(run.data(), run.size(), count);
        }
        runs.CloseFile();
        EXPECT_EQ(texts("data/runs"), texts("data/single")) << "threshold " << threshold;
        std::filesystem::remove_all(root_.Sub("data"));
    }
}

TEST_F(LogTest, lines_before_rotation_counts_what_the_next_file_or_the_open_one_takes) {
    Log log(&StillClock);
    EXPECT_EQ(log.LinesBeforeRotation(), UINT64_MAX) << "no threshold";
    log.SetLogDir("/data/log");
    log.SetLineThreshold(3);
    EXPECT_EQ(log.LinesBeforeRotation(), 4u) << "no file yet";
    Write(log, "one\n");
    EXPECT_EQ(log.LinesBeforeRotation(), 3u);
    log.WriteLine("two\nthree\nfour\n", 15, 3);
    EXPECT_EQ(log.LinesBeforeRotation(), 4u) << "the next line starts a file";
    log.CloseFile();
}

// Rotated files are closed on a thread of their own while the next file is
// made; making it must not take the one being closed for a leftover.
TEST_F(LogTest, quick_rotations_keep_every_file_and_rename_each_once) {
    Log log(&StillClock);
    log.SetLogDir("/data/log");
    log.SetLineThreshold(1);
    constexpr int kLines = 1000;
    for (int n = 1; n <= kLines; ++n) {
        Write(log, "line " + std::to_string(n) + "\n");
    }
    log.CloseFile();
    EXPECT_EQ(SystemLogCount("Cannot rename file"), 0);
    EXPECT_FALSE(
        std::filesystem::exists(root_.Sub("data/log/.tmp")) &&
        std::distance(std::filesystem::directory_iterator(root_.Sub("data/log/.tmp")), {}) != 0);
    const std::string text = AllLogText(root_.Sub("data/log"));
    for (int n = 1; n <= kLines; ++n) {
        EXPECT_NE(text.find("line " + std::to_string(n) + "\n"), std::string::npos) << n;
    }
    EXPECT_EQ(LogFiles(root_.Sub("data/log")).size(), static_cast<size_t>(kLines / 2));
}

// At a rotation the next file is made ahead; one made for a log directory
// that was changed since goes, and none is left behind at the close, under
// either name.
TEST_F(LogTest, a_changed_log_directory_takes_the_next_file_and_leaves_no_file_made_ahead) {
    Log log(&StillClock);
    log.SetLogDir("/data/log");
    log.SetLineThreshold(1);
    log.PrintPid(7);
    for (int n = 1; n <= 4; ++n) {
        Write(log, "first " + std::to_string(n) + "\n");
    }
    log.SetLogDir("/data/other");
    for (int n = 1; n <= 4; ++n) {
        Write(log, "second " + std::to_string(n) + "\n");
    }
    log.CloseFile();
    const std::string header =
        "pid = 7 (gpsd), " + std::to_string(getpid()) + " (satlogd)\n" +
        testsupport::CpuSerialHeaderLines();
    const struct {
        const char* directory;
        const char* lines;
        const char* not_there;
    } cases[] = {{"data/log", "first ", "second "}, {"data/other", "second ", "first "}};
    for (const auto& c : cases) {
        const auto files = LogFiles(root_.Sub(c.directory));
        // Two lines a file; the change takes effect with the next file.
        EXPECT_EQ(files.size(), 2u) << c.directory;
        for (const auto& [name, text] : files) {
            EXPECT_EQ(text.compare(0, header.size(), header), 0) << name;
            EXPECT_NE(text.find(c.lines), std::string::npos) << name;
        }
        const std::string temporary = root_.Sub(std::string(c.directory) + "/.tmp");
        EXPECT_TRUE(!std::filesystem::exists(temporary) ||
                    std::filesystem::is_empty(temporary))
            << c.directory;
    }
    const std::string all = AllLogText(root_.Sub("data/log")) + AllLogText(root_.Sub("data/other"));
    for (int n = 1; n <= 4; ++n) {
        for (const char* prefix : {"first ", "second "}) {
            const std::string line = prefix + std::to_string(n) + "\n";
            EXPECT_EQ(all.find(line), all.rfind(line)) << line;
            EXPECT_NE(all.find(line), std::string::npos) << line;
        }
    }
}

// A file's name, "lx-YYYY-MM-DD-HHMMSS" with "_N" for the N+1st of its
// second, as the local time it names and N.
std::pair<time_t, int> NameTime(const std::string& name) {
    struct tm t {};
    int suffix = 0;
    const int fields = sscanf(name.c_str(), "lx-%4d-%2d-%2d-%2d%2d%2d_%d", &t.tm_year, &t.tm_mon,
                              &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, &suffix);
    EXPECT_GE(fields, 6) << name;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    return {mktime(&t), suffix};
}

// Several files are made ahead at a time; they are used in the order they
// were made, so that the files' names still sort as their lines.
TEST_F(LogTest, files_made_ahead_are_used_in_the_order_of_their_names) {
    Log log(&StillClock);
    log.SetLogDir("/data/log");
    log.SetLineThreshold(1);
    constexpr int kLines = 60;
    std::string expected;
    for (int n = 1; n <= kLines; ++n) {
        const std::string line = "line " + std::to_string(n) + "\n";
        Write(log, line);
        expected += line;
    }
    log.CloseFile();
    std::vector<std::pair<std::pair<time_t, int>, std::string>> files;
    for (const auto& [name, text] : LogFiles(root_.Sub("data/log"))) {
        files.emplace_back(NameTime(name), text);
    }
    std::sort(files.begin(), files.end());
    std::string lines;
    for (const auto& file : files) {
        std::istringstream text(file.second);
        for (std::string line; std::getline(text, line);) {
            if (line.rfind("line ", 0) == 0) {
                lines += line + "\n";
            }
        }
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(files.size(), static_cast<size_t>(kLines / 2));
}

// A file made ahead is named for when it was made; left waiting longer than
// a second, it would name a time well before its first line, so it goes
// unused, and leaves nothing behind.
TEST_F(LogTest, a_file_made_ahead_and_left_waiting_over_a_second_is_not_used) {
    Log log(&StillClock);
    log.SetLogDir("/data/log");
    log.SetLineThreshold(1);
    Write(log, "early 1\n");
    Write(log, "early 2\n");
    // Past the second, whichever part of it the files were made in.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const time_t before = time(nullptr);
    Write(log, "late\n");
    log.CloseFile();
    const auto files = LogFiles(root_.Sub("data/log"));
    ASSERT_EQ(files.size(), 2u);
    bool found = false;
    for (const auto& [name, text] : files) {
        if (text.find("late\n") != std::string::npos) {
            found = true;
            EXPECT_GE(NameTime(name).first, before) << name;
        }
    }
    EXPECT_TRUE(found);
    const std::string temporary = root_.Sub("data/log/.tmp");
    EXPECT_TRUE(!std::filesystem::exists(temporary) || std::filesystem::is_empty(temporary));
}

TEST_F(LogTest, a_file_deleted_while_open_reappears_whole_under_its_final_name) {
    Log log(&StillClock);
    log.SetLogDir("/data/log");
    Write(log, "kept 1\n");
    Write(log, "kept 2\n");
    const std::string temporary = root_.Sub("data/log/.tmp");
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(temporary), {}), 1);
    std::filesystem::remove(std::filesystem::directory_iterator(temporary)->path());
    log.CloseFile();
    log.WaitForRecovery();
    const std::string text = AllLogText(root_.Sub("data/log"));
    EXPECT_NE(text.find("kept 1\nkept 2\nGpsHalPlatfCloseLogFile\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("pid = -1 (gpsd)", 0), 0u);
}

TEST_F(LogTest, slow_file_operations_leave_a_timing_line_in_the_file) {
    Log log(&SlowClock);
    log.SetLogDir("/data/log");
    Write(log, "measured\n");
    log.CloseFile();
    const std::string text = AllLogText(root_.Sub("data/log"));
    EXPECT_NE(text.find("measured\n"), std::string::npos);
    for (const char* operation : {"RotateFiles", "fwrite", "fputs", "fflush", "fsync"}) {
        EXPECT_NE(text.find(std::string(" D/satlogd CALL_SENTRY: Log::") + operation +
                            " took 60 ms, start: "),
                  std::string::npos)
            << operation << "\n"
            << text;
    }
}

TEST_F(LogTest, print_to_console_bypasses_the_files) {
    FILE* console = tmpfile();
    ASSERT_NE(console, nullptr);
    Log log(&StillClock);
    log.SetLogDir("/data/log");
    log.SetConsoleForTest(console);
    log.SetPrintToConsole(true);
    Write(log, "to the console\n");
    log.CloseFile();
    rewind(console);
    char buffer[64] = {};
    ASSERT_NE(fgets(buffer, sizeof(buffer), console), nullptr);
    EXPECT_STREQ(buffer, "to the console\n");
    fclose(console);
    EXPECT_FALSE(root_.Exists("data/log"));
}

TEST_F(LogTest, without_a_directory_lines_are_dropped_and_a_failing_create_is_reported_once) {
    Log without;
    Write(without, "nowhere\n");
    EXPECT_FALSE(without.file_open());

    // A plain file where the temporary directory belongs: no log file can be made.
    root_.WriteFile("data/log/.tmp", "in the way");
    Log log(&StillClock);
    log.SetLogDir("/data/log");
    Write(log, "first\n");
    Write(log, "second\n");
    EXPECT_FALSE(log.file_open());
    EXPECT_EQ(SystemLogCount("Cannot open file ["), 1);

    // Once the obstacle is gone, the next line makes the file.
    std::filesystem::remove(root_.Sub("data/log/.tmp"));
    Write(log, "third\n");
    EXPECT_TRUE(log.file_open());
    log.CloseFile();
    EXPECT_NE(AllLogText(root_.Sub("data/log")).find("third\nGpsHalPlatfCloseLogFile\n"),
              std::string::npos);
}

}  // namespace
}  // namespace satlogd
