// satlogd as a real process, with the test playing the positioning daemon
// on real FIFOs under a temporary platform root.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <string>

#include "satlogd/tests/SatlogdTestSupport.h"
#include "testsupport/CpuInfo.h"
#include "testsupport/TempDir.h"

namespace satlogd::testing {
namespace {

class SatlogdProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.MakeDirs("data/gps");
        root_.WriteFile("proc/cpuinfo", "processor\t: 0\nSerial\t\t: 00c0ffee\n");
        base_ = root_.Sub("data/gps/.satlogd.pipe");
        logs_ = root_.Sub("logs");
    }

    std::unique_ptr<SatlogdProcess> Start() {
        return std::make_unique<SatlogdProcess>(std::vector<std::string>{"/data/gps/.satlogd.pipe"},
                                                root_.path());
    }

    // The set-up a daemon sends before its first line.
    void SendSetup(FakeDaemon& daemon, unsigned threshold = 0, const std::string& pid = "4242") {
        daemon.Command(1, "SetGpsdPid\t" + pid);
        daemon.Command(1, "SetLogDir\t/logs");
        daemon.Command(1, "SetPrintToConsole\t0");
        daemon.Command(1, "SetLogLineThreshold\t" + std::to_string(threshold));
    }

    bool LogsContain(const std::string& needle) {
        return WaitUntil([&] { return AllLogText(logs_).find(needle) != std::string::npos; });
    }

    testsupport::PlatformRootDir root_;
    std::string base_;
    std::string logs_;
};

TEST_F(SatlogdProcessTest, numbered_lines_land_in_the_file_with_its_header_and_a_gap_report) {
    auto satlogd = Start();
    FakeDaemon daemon(base_);
    ASSERT_TRUE(daemon.connected());
    SendSetup(daemon);
    for (unsigned n = 1; n <= 5; ++n) {
        daemon.Line(n, "12:00:00.000 D/gpsd line " + std::to_string(n));
    }
    daemon.Line(9, "12:00:00.000 D/gpsd line 9");
    daemon.Command(10, "Close");
    ASSERT_TRUE(LogsContain("GpsHalPlatfCloseLogFile\n"));

    const auto files = LogFiles(logs_);
    ASSERT_EQ(files.size(), 1u);
    const std::string expected = "pid = 4242 (gpsd), " + std::to_string(satlogd->pid()) +
                                 " (satlogd)\n" + testsupport::CpuSerialHeaderLines() +
                                 "12:00:00.000 D/gpsd line 1\n"
                                 "12:00:00.000 D/gpsd line 2\n"
                                 "12:00:00.000 D/gpsd line 3\n"
                                 "12:00:00.000 D/gpsd line 4\n"
                                 "12:00:00.000 D/gpsd line 5\n"
                                 "Skipped SLOG lines: 3\n"
                                 "12:00:00.000 D/gpsd line 9\n"
                                 "Skipped SLOG lines (total): 3\n"
                                 "GpsHalPlatfCloseLogFile\n";
    EXPECT_EQ(WithoutTimingLines(files.begin()->second), expected);
    // Nothing of the open file is left under its temporary name.
    EXPECT_TRUE(std::filesystem::is_empty(logs_ + "/.tmp"));
}

TEST_F(SatlogdProcessTest, commands_take_effect_when_the_line_stream_reaches_their_number) {
    auto satlogd = Start();
    FakeDaemon daemon(base_);
    ASSERT_TRUE(daemon.connected());
    SendSetup(daemon);
    // All commands arrive before any line; each must wait for its number.
    daemon.Command(4, "Close");
    daemon.Command(4, "SetLogDir\t/logs2");
    daemon.Command(6, "SetGpsdPid\t777");
    daemon.Command(7, "SetPrintToConsole\t1");
    daemon.Command(9, "SetPrintToConsole\t0");
    for (unsigned n = 1; n <= 9; ++n) {
        daemon.Line(n, "L" + std::to_string(n));
    }
    daemon.Command(10, "Close");
    ASSERT_TRUE(WaitUntil([&] {
        return AllLogText(root_.Sub("logs2")).find("L9\nGpsHalPlatfCloseLogFile") !=
               std::string::npos;
    }));

    const std::string first = AllLogText(logs_);
    EXPECT_NE(first.find("L1\nL2\nL3\nGpsHalPlatfCloseLogFile\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("L4"), std::string::npos);

    const std::string second = AllLogText(root_.Sub("logs2"));
    const std::string own = std::to_string(satlogd->pid());
    EXPECT_NE(second.find("pid = 4242 (gpsd), " + own +
                          " (satlogd)\n" + testsupport::CpuSerialHeaderLines() + "L4\nL5\n"
                          "pid = 777 (gpsd), " +
                          own + " (satlogd)\nL6\nL9\nGpsHalPlatfCloseLogFile\n"),
              std::string::npos)
        << second;
    EXPECT_TRUE(WaitUntil([&] { return satlogd->Stdout() == "L7\nL8\n"; })) << satlogd->Stdout();
}

// The writing thread takes lines while the reader is still adding the rest
// of a read; a command written just before its line must still be in force
// when that line is written, at full speed as well.
TEST_F(SatlogdProcessTest, commands_interleaved_with_a_full_speed_stream_act_at_their_own_lines) {
    auto satlogd = Start();
    FakeDaemon daemon(base_);
    ASSERT_TRUE(daemon.connected());
    SendSetup(daemon);
    constexpr unsigned kLines = 60000;
    constexpr unsigned kEvery = 150;
    const std::string own = std::to_string(satlogd->pid());
    std::string expected;
    std::string burst;
    for (unsigned n = 1; n <= kLines; ++n) {
        if (n % kEvery == 0) {
            daemon.RawLines(burst);
            burst.clear();
            daemon.Command(n, "SetGpsdPid\t" + std::to_string(n));
            expected += "pid = " + std::to_string(n) + " (gpsd), " + own + " (satlogd)\n";
        }
        char line[32];
        snprintf(line, sizeof(line), "%010u L%u\n", n, n);
        burst += line;
        expected += line + 11;
    }
    daemon.RawLines(burst);
    daemon.Command(kLines + 1, "Close");
    ASSERT_TRUE(LogsContain("\nGpsHalPlatfCloseLogFile\n"));
    const std::string text = AllLogText(logs_);
    EXPECT_NE(text.find(" (satlogd)\n" + testsupport::CpuSerialHeaderLines() + expected + "GpsHalPlatfCloseLogFile\n"),
              std::string::npos)
        << "a command took effect away from its line";
}

TEST_F(SatlogdProcessTest, rotation_at_the_threshold_closes_with_its_lines_and_keeps_both_files) {
    auto satlogd = Start();
    FakeDaemon daemon(base_);
    ASSERT_TRUE(daemon.connected());
    SendSetup(daemon, 3);
    for (unsigned n = 1; n <= 5; ++n) {
        daemon.Line(n, "L" + std::to_string(n));
    }
    daemon.Command(6, "Close");
    ASSERT_TRUE(WaitUntil([&] { return LogFiles(logs_).size() == 2; }));
    ASSERT_TRUE(LogsContain("L5\nGpsHalPlatfCloseLogFile\n"));

    // Both files may carry the same second in their names; the second one
    // must not replace the first.
    const auto files = LogFiles(logs_);
    const std::string& first = files.begin()->second;
    const std::string& second = std::next(files.begin())->second;
    EXPECT_NE(
        first.find("L1\nL2\nL3\nL4\nRotate, threshold = 3, lines = 4\nGpsHalPlatfCloseLogFile\n"),
        std::string::npos)
        << first;
    EXPECT_EQ(second.rfind("pid = 4242 (gpsd)", 0), 0u) << second;
    EXPECT_NE(second.find("\nL5\nGpsHalPlatfCloseLogFile\n"), std::string::npos) << second;
}

// A line longer than the reader's longest is cut into pieces of that length,
// each ending its own line in the file and kept up to the writer's longest,
// however the pipe's reads fall.
TEST_F(SatlogdProcessTest, lines_past_the_longest_are_cut_into_pieces_of_the_longest) {
    auto satlogd = Start();
    FakeDaemon daemon(base_);
    ASSERT_TRUE(daemon.connected());
    SendSetup(daemon);
    constexpr size_t kLongest = 4096;
    constexpr size_t kKept = 1024;
    const auto piece = [&](char fill, size_t length) {
        return std::string(std::min(length, kKept), fill) + "\n";
    };
    const struct {
        char fill;
        size_t length;  // without the line feed
    } cases[] = {{'a', kLongest - 1}, {'b', kLongest}, {'c', kLongest + 1}, {'d', 9000}};
    std::string all = "0000000001 first\n";
    std::string expected = "first\n";
    for (const auto& c : cases) {
        all += std::string(c.length, c.fill) + "\n";
        size_t left = c.length + 1;
        while (left > kLongest) {
            expected += piece(c.fill, kLongest);
            left -= kLongest;
        }
        expected += piece(c.fill, left - 1);
    }
    all += "0000000002 last\n";
    expected += "last\n";
    daemon.RawLines(all);
    daemon.Command(3, "Close");
    ASSERT_TRUE(LogsContain("last\nGpsHalPlatfCloseLogFile\n"));
    const std::string text = AllLogText(logs_);
    EXPECT_NE(text.find(expected + "GpsHalPlatfCloseLogFile\n"), std::string::npos) << text;
}

// More than the ring holds at its ceiling, written as fast as the pipe takes
// it. Whether the disk keeps up depends on the machine (the benchmark gives
// the rate and the loss there); what must hold everywhere is that every line
// is either written whole or counted as skipped, and that the close numbered
// after the burst runs.
TEST_F(SatlogdProcessTest, a_writer_at_full_speed_loses_no_line_uncounted_across_rotations) {
    auto satlogd = Start();
    FakeDaemon daemon(base_);
    ASSERT_TRUE(daemon.connected());
    constexpr unsigned kLines = 180000;
    constexpr unsigned kThreshold = 50000;
    SendSetup(daemon, kThreshold);
    const std::string filler(88, 'x');
    std::string all;
    all.reserve(kLines * (filler.size() + 12));
    for (unsigned n = 1; n <= kLines; ++n) {
        char prefix[16];
        snprintf(prefix, sizeof(prefix), "%010u ", n);
        all += prefix + filler + "\n";
    }
    daemon.RawLines(all);
    daemon.Command(kLines + 1, "Close");
    // Waiting on satlogd's own small log first keeps this test from reading
    // the growing files over and over while satlogd writes them.
    char close_run[64];
    snprintf(close_run, sizeof(close_run), "exec %010u Close", kLines + 1);
    ASSERT_TRUE(WaitUntil([&] { return satlogd->Stderr().find(close_run) != std::string::npos; }));
    // A rotated file carries the closing line too; the last file is complete
    // once nothing is left under a temporary name.
    ASSERT_TRUE(WaitUntil([&] {
        std::error_code error;
        return std::filesystem::is_empty(logs_ + "/.tmp", error) && !error;
    }));
    ASSERT_TRUE(LogsContain("\nGpsHalPlatfCloseLogFile\n"));
    const std::string text = AllLogText(logs_);
    size_t lines = 0;
    size_t skipped = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        unsigned count = 0;
        if (line == filler) {
            ++lines;
        } else if (sscanf(line.c_str(), "Skipped SLOG lines: %u", &count) == 1) {
            skipped += count;
        } else if (line.find('x') != std::string::npos) {
            ADD_FAILURE() << "a line was changed: " << line.substr(0, 120);
        }
    }
    EXPECT_EQ(lines + skipped, kLines) << lines << " written, " << skipped << " skipped";
    RecordProperty("skipped_lines", static_cast<int>(skipped));
    EXPECT_GE(LogFiles(logs_).size(), (kLines - skipped) / kThreshold);
}

// The writing thread stalls on a console nobody reads, so the ring fills
// to its ceiling and the burst's last lines find no room. The gap must be
// reported, and the commands numbered after it must run, without waiting
// for a line that may never come.
TEST_F(SatlogdProcessTest,
       lost_last_lines_are_reported_and_a_later_close_runs_without_another_line) {
    SatlogdProcess satlogd({"/data/gps/.satlogd.pipe"}, root_.path(), true);
    FakeDaemon daemon(base_);
    ASSERT_TRUE(daemon.connected());
    daemon.Command(1, "SetGpsdPid\t4242");
    daemon.Command(1, "SetLogDir\t/logs");
    daemon.Command(1, "SetPrintToConsole\t1");
    // More than the ring holds at its ceiling.
    constexpr unsigned kLines = 20000;
    const std::string filler(1000, 'x');
    const auto text = [&](unsigned n) { return std::to_string(n) + " " + filler + "\n"; };
    std::string all;
    for (unsigned n = 1; n <= kLines; ++n) {
        char prefix[16];
        snprintf(prefix, sizeof(prefix), "%010u ", n);
        all += prefix + text(n);
    }
    daemon.RawLines(all);
    // Every line has been taken off the pipe before the commands are written,
    // so once the close is read every line has been stored or lost.
    ASSERT_TRUE(WaitUntil([&] { return daemon.LinesUnread() == 0; }));
    daemon.Command(kLines + 1, "SetPrintToConsole\t0");
    daemon.Command(kLines + 1, "Close");
    char close_read[64];
    snprintf(close_read, sizeof(close_read), "read %010u Close\n", kLines + 1);
    ASSERT_TRUE(WaitUntil([&] { return satlogd.Stderr().find(close_read) != std::string::npos; }));

    std::string console;
    const bool closed = WaitUntil([&] {
        console += satlogd.TakeStdout();
        return AllLogText(logs_).find("GpsHalPlatfCloseLogFile\n") != std::string::npos;
    });
    console += satlogd.TakeStdout();
    ASSERT_TRUE(closed) << console.substr(console.size() - std::min<size_t>(console.size(), 200));
    const std::string report = "Skipped SLOG lines: ";
    const size_t at = console.rfind(report);
    ASSERT_NE(at, std::string::npos);
    const unsigned lost = static_cast<unsigned>(std::stoul(console.substr(at + report.size())));
    ASSERT_GT(lost, 0u);
    ASSERT_LT(lost, kLines);
    std::string expected;
    for (unsigned n = 1; n <= kLines - lost; ++n) {
        expected += text(n);
    }
    expected += report + std::to_string(lost) + "\n";
    EXPECT_TRUE(console == expected) << "the console does not hold the first " << kLines - lost
                                     << " lines and then the report alone";
    EXPECT_EQ(WithoutTimingLines(AllLogText(logs_)),
              "pid = 4242 (gpsd), " + std::to_string(satlogd.pid()) + " (satlogd)\n" +
                  testsupport::CpuSerialHeaderLines() + "Skipped SLOG lines (total): " +
                  std::to_string(lost) + "\nGpsHalPlatfCloseLogFile\n");
}

// The writing thread's end drains slowly, as a disk that cannot keep up:
// the ring overflows again and again while the console takes lines. Every
// gap is reported right before the first line after it, with the exact
// count of lines missing there, and nothing is lost unreported.
TEST_F(SatlogdProcessTest, a_slow_writer_end_gets_every_gap_reported_exactly_where_it_is) {
    SatlogdProcess satlogd({"/data/gps/.satlogd.pipe"}, root_.path(), true);
    FakeDaemon daemon(base_);
    ASSERT_TRUE(daemon.connected());
    daemon.Command(1, "SetLogDir\t/logs");
    daemon.Command(1, "SetPrintToConsole\t1");
    // Bursts of more than the ring holds at its ceiling, with pauses in
    // which the console takes some of it away.
    constexpr unsigned kBursts = 4;
    constexpr unsigned kLines = kBursts * 20000;
    const std::string filler(1000, 'x');
    std::string all;
    all.reserve(kLines * (filler.size() + 20));
    for (unsigned n = 1; n <= kLines; ++n) {
        char prefix[32];
        snprintf(prefix, sizeof(prefix), "%010u %u ", n, n);
        all += prefix + filler + "\n";
    }
    std::string console;
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        const size_t burst = all.size() / kBursts;
        for (unsigned b = 0; b < kBursts; ++b) {
            daemon.RawLines(all.substr(b * burst, b + 1 < kBursts ? burst : std::string::npos));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        sent = true;
    });
    // About 6 MB/s: far slower than the lines arrive, but the pauses let it
    // catch up partly.
    while (!sent.load() || daemon.LinesUnread() > 0) {
        console += satlogd.TakeSomeStdout(32 * 1024);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sender.join();
    ASSERT_TRUE(WaitUntil([&] { return daemon.LinesUnread() == 0; }));
    daemon.Command(kLines + 1, "SetPrintToConsole\t0");
    daemon.Command(kLines + 1, "Close");
    const bool closed = WaitUntil([&] {
        console += satlogd.TakeStdout();
        return AllLogText(logs_).find("GpsHalPlatfCloseLogFile\n") != std::string::npos;
    });
    console += satlogd.TakeStdout();
    ASSERT_TRUE(closed);

    unsigned expected = 1;
    unsigned reported = 0;
    unsigned gaps = 0;
    unsigned reported_total = 0;
    std::istringstream lines(console);
    for (std::string line; std::getline(lines, line);) {
        unsigned count = 0;
        if (sscanf(line.c_str(), "Skipped SLOG lines: %u", &count) == 1) {
            reported += count;
            reported_total += count;
            ++gaps;
            continue;
        }
        unsigned number = 0;
        ASSERT_EQ(sscanf(line.c_str(), "%u ", &number), 1) << line.substr(0, 80);
        ASSERT_EQ(number, expected + reported)
            << "line " << number << " after line " << expected - 1 << " with " << reported
            << " reported between them";
        ASSERT_EQ(line.size(), std::to_string(number).size() + 1 + filler.size());
        expected = number + 1;
        reported = 0;
    }
    EXPECT_EQ(expected - 1 + reported, kLines) << "the last lines are lost unreported";
    EXPECT_GT(reported_total, 0u) << "the ring never overflowed: the test shows nothing";
    RecordProperty("gaps", static_cast<int>(gaps));
    RecordProperty("lost_lines", static_cast<int>(reported_total));
}

TEST_F(SatlogdProcessTest, a_threshold_command_counts_from_its_own_number) {
    auto satlogd = Start();
    FakeDaemon daemon(base_);
    ASSERT_TRUE(daemon.connected());
    SendSetup(daemon);
    daemon.Command(4, "SetLogLineThreshold\t1");
    for (unsigned n = 1; n <= 5; ++n) {
        daemon.Line(n, "L" + std::to_string(n));
    }
    daemon.Command(6, "Close");
    ASSERT_TRUE(WaitUntil([&] { return LogFiles(logs_).size() == 2; }));
    ASSERT_TRUE(LogsContain("L5\nGpsHalPlatfCloseLogFile\n"));
    const auto files = LogFiles(logs_);
    EXPECT_NE(files.begin()->second.find(
                  "L1\nL2\nL3\nRotate, threshold = 1, lines = 3\nGpsHalPlatfCloseLogFile\n"),
              std::string::npos)
        << files.begin()->second;
    EXPECT_NE(std::next(files.begin())->second.find("\nL4\nL5\nGpsHalPlatfCloseLogFile\n"),
              std::string::npos);
}

TEST_F(SatlogdProcessTest, lines_of_other_writers_on_the_logcat_pipe_are_written_as_they_are) {
    auto satlogd = Start();
    FakeDaemon daemon(base_);
    ASSERT_TRUE(daemon.connected());
    SendSetup(daemon);
    daemon.Line(1, "from the daemon");
    ASSERT_TRUE(WaitUntil([&] {
        std::error_code error;
        return !std::filesystem::is_empty(logs_ + "/.tmp", error) && !error;
    }));
    const int logcat = OpenFifoWriter(base_ + ".logcat");
    ASSERT_GE(logcat, 0);
    const std::string text = "01-02 03:04:05.678 I/other: not numbered\n";
    ASSERT_EQ(write(logcat, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(logcat);
    ASSERT_TRUE(WaitUntil([&] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(logs_ + "/.tmp", error)) {
            std::ifstream in(entry.path());
            std::stringstream content;
            content << in.rdbuf();
            if (content.str().find("from the daemon\n" + text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    daemon.Line(2, "still going");
    daemon.Command(3, "Close");
    EXPECT_TRUE(LogsContain("still going\nGpsHalPlatfCloseLogFile\n"));
}

TEST_F(SatlogdProcessTest, leftover_temporary_files_become_txt_when_the_next_file_is_made) {
    root_.WriteFile("logs/.tmp/lx-2020-01-01-000000.tmp", "from an earlier run\n");
    root_.WriteFile("logs/.tmp/notes.keep", "not a log\n");
    auto satlogd = Start();
    FakeDaemon daemon(base_);
    ASSERT_TRUE(daemon.connected());
    SendSetup(daemon);
    daemon.Line(1, "first");
    ASSERT_TRUE(WaitUntil([&] { return root_.Exists("logs/lx-2020-01-01-000000.txt"); }));
    EXPECT_EQ(root_.ReadFile("logs/lx-2020-01-01-000000.txt"), "from an earlier run\n");
    EXPECT_FALSE(root_.Exists("logs/.tmp/lx-2020-01-01-000000.tmp"));
    EXPECT_TRUE(root_.Exists("logs/.tmp/notes.keep"));
}

TEST_F(SatlogdProcessTest, a_second_instance_exits_at_once_with_its_message) {
    auto first = Start();
    FakeDaemon daemon(base_);  // the first one is up once it has its pipes
    ASSERT_TRUE(daemon.connected());
    auto second = Start();
    const int status = second->WaitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(second->Stderr().find(
                  "Process is already running, the second instance will not be started!"),
              std::string::npos);
    EXPECT_EQ(kill(first->pid(), 0), 0);
}

TEST_F(SatlogdProcessTest, the_lock_file_and_pipes_are_not_open_to_others) {
    auto satlogd = Start();
    FakeDaemon daemon(base_);
    ASSERT_TRUE(daemon.connected());
    const struct {
        const char* path;
        mode_t others_may_not;
    } cases[] = {
        {"data/gps/.satlogd.lock", 0077},
        {"data/gps/.satlogd.pipe", 0077},
        {"data/gps/.satlogd.pipe.cmd", 0077},
        {"data/gps/.satlogd.pipe.logcat", 0007},
    };
    for (const auto& c : cases) {
        struct stat st {};
        ASSERT_EQ(stat(root_.Sub(c.path).c_str(), &st), 0) << c.path;
        EXPECT_EQ(st.st_mode & c.others_may_not, 0u) << c.path;
    }
}

TEST_F(SatlogdProcessTest, a_wrong_command_line_gives_the_usage_and_status_one) {
    SatlogdProcess satlogd({}, root_.path());
    const int status = satlogd.WaitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(satlogd.Stderr().find("Usage: satlogd <pipe>"), std::string::npos);
}

TEST_F(SatlogdProcessTest, when_the_writer_closes_the_pid_is_cleared_and_the_pipes_reopen) {
    auto satlogd = Start();
    {
        FakeDaemon daemon(base_);
        ASSERT_TRUE(daemon.connected());
        SendSetup(daemon);
        daemon.Line(1, "old 1");
        daemon.Line(2, "old 2");
    }
    // The next daemon connects once satlogd waits on fresh ends, whether or
    // not the old daemon's lines are written yet: the two numberings must
    // not mix.
    ASSERT_TRUE(WaitUntil([&] {
        const std::string log = satlogd->Stderr();
        const size_t closed = log.find("Read the rest of data");
        return closed != std::string::npos &&
               log.find("OpenNamedPipes()...", closed) != std::string::npos;
    })) << satlogd->Stderr();
    FakeDaemon next(base_);
    ASSERT_TRUE(next.connected());
    SendSetup(next, 0, "5151");
    next.Line(1, "new 1");
    next.Command(2, "Close");
    ASSERT_TRUE(LogsContain("new 1\nGpsHalPlatfCloseLogFile\n")) << satlogd->Stderr();
    const std::string own = std::to_string(satlogd->pid());
    const std::string text = AllLogText(logs_);
    EXPECT_NE(text.find("old 2\npid = -1 (gpsd), " + own + " (satlogd)\npid = 5151 (gpsd), " + own +
                        " (satlogd)\nnew 1\n"),
              std::string::npos)
        << text;
}

TEST_F(SatlogdProcessTest, sigterm_closes_the_file_under_its_final_name_and_exits_zero) {
    auto satlogd = Start();
    FakeDaemon daemon(base_);
    ASSERT_TRUE(daemon.connected());
    SendSetup(daemon);
    daemon.Line(1, "before the end");
    ASSERT_TRUE(WaitUntil([&] {
        std::error_code error;
        return !std::filesystem::is_empty(logs_ + "/.tmp", error) && !error;
    }));
    ASSERT_EQ(kill(satlogd->pid(), SIGTERM), 0);
    const int status = satlogd->WaitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(AllLogText(logs_).find("before the end\nGpsHalPlatfCloseLogFile\n"),
              std::string::npos);
    EXPECT_NE(satlogd->Stderr().find("SIGNAL: SIGTERM (15) received."), std::string::npos);
}

TEST_F(SatlogdProcessTest, malformed_and_unknown_commands_are_dropped_and_the_stream_goes_on) {
    auto satlogd = Start();
    FakeDaemon daemon(base_);
    ASSERT_TRUE(daemon.connected());
    SendSetup(daemon);
    daemon.Command(1, "Frobnicate\t1");
    daemon.Command(1, "SetLogLineThreshold");  // argument missing
    daemon.Command(0, "");
    daemon.RawCommand("12345 SetLogDir\t/elsewhere\n");  // not ten digits
    daemon.RawCommand("000000000x SetLogDir\t/elsewhere\n");
    daemon.Line(1, "kept");
    daemon.Command(2, "Close");
    ASSERT_TRUE(LogsContain("kept\nGpsHalPlatfCloseLogFile\n"));
    const std::string errors = satlogd->Stderr();
    EXPECT_NE(errors.find("SlowThread: Unsupported cmd: \"Frobnicate\""), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("SlowThread: AddCmdLine() Cannot parse cmd line [12345 SetLogDir"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Cannot parse cmd line [000000000x SetLogDir"), std::string::npos);
    EXPECT_FALSE(root_.Exists("elsewhere"));
}

}  // namespace
}  // namespace satlogd::testing
