// The log daemon client against stand-in programs: a shell script that
// records what arrives, a missing program and one that cannot be run.

#include "gpsd/VlmrGpsHalLogdClient.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/tests/LogBackendTestSupport.h"
#include "ipc/IpcHost.h"
#include "platform/PlatformLog.h"
#include "testsupport/TempDir.h"

namespace velmora::testing {
namespace {

// Records its arguments and everything that arrives on the two pipes.
constexpr const char* kRecorderScript =
    "#!/bin/sh\n"
    "here=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$#\" \"$1\" > \"$here/args\"\n"
    "exec 3<\"$1.cmd\"\n"
    "exec 4<\"$1\"\n"
    "cat <&3 > \"$here/cmd\" &\n"
    "exec cat <&4 > \"$here/lines\"\n";

// Opens both pipes like the log daemon, records the commands, and never
// reads a line, so that the line pipe fills up.
constexpr const char* kStuckReaderScript =
    "#!/bin/sh\n"
    "here=$(dirname \"$0\")\n"
    "exec 3<\"$1.cmd\"\n"
    "exec 4<\"$1\"\n"
    "cat <&3 > \"$here/cmd\" &\n"
    "exec sleep 1000\n";

// Milliseconds returned by ControlledClock; they stand still until a test moves them, however long
// the real waits take.
uint32_t g_clock_ms = 5000;
uint32_t ControlledClock() {
    return g_clock_ms;
}

class LogdClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HalPlatf::ResetConfig();
        // The client's pipes are created in this directory, so it has to exist before the first
        // line is written.
        root_.MakeDirs("data/gps");
        platform::SetLogSink(
            [this](platform::LogPriority, std::string_view, std::string_view text) {
                std::lock_guard<std::mutex> lock(mutex_);
                system_log_.emplace_back(text);
            });
    }
    void TearDown() override {
        platform::SetLogSink(nullptr);
        // The steps object is a local of the test that installs it, so the pointer must not be
        // carried over into the next test.
        GpsdSetShutdownSteps(nullptr);
        IpcSetClockForTest(nullptr);
    }
    int SystemLogCount(const std::string& needle) {
        std::lock_guard<std::mutex> lock(mutex_);
        int count = 0;
        for (const std::string& line : system_log_) {
            count += line.find(needle) != std::string::npos;
        }
        return count;
    }
    // Polls every 10 ms for what another process does in its own time. The condition is tested
    // before the deadline, so one that already holds returns at once, and the 15 seconds are spent
    // only on a failure.
    static bool WaitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    void InstallProgram(const std::string& content) {
        programs_.WriteFile("satlogd", content);
        // The client has to be able to execute the file, so the execute bits are set after writing
        // it.
        chmod(programs_.Sub("satlogd").c_str(), 0755);
    }
    static void Reap(pid_t pid) {
        // A client that launched nothing reports -1. Passing that to kill would signal every
        // process this user may signal, so values that are not a real pid are left alone.
        if (pid > 0) {
            kill(pid, SIGKILL);
            // Collects the killed child, so that it does not remain as a zombie of the test
            // program.
            waitpid(pid, nullptr, 0);
        }
    }

    testsupport::PlatformRootDir root_;
    testsupport::TempDir programs_;
    std::mutex mutex_;
    std::vector<std::string> system_log_;
};

TEST_F(LogdClientTest,
       the_first_line_starts_the_program_with_the_pipe_path_after_the_set_up_commands) {
    InstallProgram(kRecorderScript);
    // Declared outside the inner block so that the client is destroyed first and its program is
    // killed after that.
    pid_t launched = -1;
    {
        VlmrGpsHalLogdClient client(programs_.path());
        client.Open();
        client.SetLogDir("/data/log");
        client.SetLogLineThreshold(500);
        EXPECT_FALSE(programs_.Exists("args")) << "nothing starts before the first line";
        WriteLine(client, kGpsHalLogLevelInfo, false, "first %s", "line");
        // Level 9 is outside the known range and falls back to D. With the first line already
        // sent, these seven take the numbers 2 to 8.
        const struct {
            int level;
            const char* prefix;
        } cases[] = {{0, "E/gpsd "}, {1, "C/gpsd "}, {2, "W/gpsd "}, {3, "I/gpsd "},
                     {4, "D/gpsd "}, {5, "V/gpsd "}, {9, "D/gpsd "}};
        for (const auto& c : cases) {
            WriteLine(client, c.level, false, "level %d\n", c.level);
        }
        client.SetPrintToConsole(true);
        launched = client.last_launched_pid();
        // The recorder copies the pipe in its own time. Level 9 is the last line sent, so once it
        // is in the file the earlier ones are there too.
        ASSERT_TRUE(WaitFor(
            [&] { return programs_.ReadFile("lines").find("level 9\n") != std::string::npos; }));

        const std::string base = root_.Sub("data/gps/.satlogd.pipe");
        // The script records its argument count and then the first argument, so the path of the
        // line pipe must be the sole argument.
        EXPECT_EQ(programs_.ReadFile("args"), "1\n" + base + "\n");
        const std::string lines = programs_.ReadFile("lines");
        // Ten digits of line number and a space take positions 0 to 10, and the time of day starts
        // at 11.
        ASSERT_EQ(lines.substr(0, 11), "0000000001 ");
        EXPECT_TRUE(StartsWithTimeOfDay(lines.substr(11)));
        // The twelve characters of the time end at 22, so this piece starts with the space at 23.
        // The added 1 keeps the line feed in the comparison.
        EXPECT_EQ(lines.substr(23, lines.find('\n') - 23 + 1), " I/gpsd first line\n");
        size_t at = lines.find('\n') + 1;
        unsigned number = 2;
        for (const auto& c : cases) {
            char expected[64];
            snprintf(expected, sizeof(expected), "%010u", number++);
            EXPECT_EQ(lines.substr(at, 10), expected);
            // Number and space (11) plus time and space (13) put the prefix at offset 24; each
            // prefix is 7 characters long.
            EXPECT_EQ(lines.substr(at + 24, 7), c.prefix) << c.level;
            at = lines.find('\n', at) + 1;
        }
        // Commands are copied by a separate cat process, so having all the lines says nothing
        // about the command file, which needs a wait of its own.
        ASSERT_TRUE(WaitFor([&] {
            return programs_.ReadFile("cmd").find("SetPrintToConsole\t1") != std::string::npos;
        }));
        EXPECT_EQ(programs_.ReadFile("cmd"), "0000000001 SetGpsdPid\t" + std::to_string(getpid()) +
                                                 "\n"
                                                 "0000000001 SetLogDir\t/data/log\n"
                                                 "0000000001 SetPrintToConsole\t0\n"
                                                 "0000000001 SetLogLineThreshold\t500\n"
                                                 "0000000009 SetPrintToConsole\t1\n");
        // The pipes are made for their owner (and the logcat pipe's group) only.
        for (const auto& [suffix, mask] :
             {std::pair<const char*, mode_t>{"", 0077}, {".cmd", 0077}, {".logcat", 0007}}) {
            struct stat st {};
            ASSERT_EQ(stat((base + suffix).c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            EXPECT_EQ(st.st_mode & mask, 0u) << suffix;
        }
    }
    Reap(launched);
}

TEST_F(LogdClientTest,
       a_full_pipe_costs_one_bounded_wait_and_none_for_a_second_after_it_timed_out) {
    InstallProgram(kStuckReaderScript);
    // With the clock under the test's control, the one-second pause after a timed-out wait ends
    // exactly when the test says so.
    IpcSetClockForTest(&ControlledClock);
    pid_t launched = -1;
    {
        VlmrGpsHalLogdClient client(programs_.path());
        client.Open();
        // Number, time, prefix and feed add 32 characters, so a line takes 282 bytes and a pipe of
        // 64 KiB is full in fewer than 240 lines, well below the loop's limit of 2000.
        const std::string text(250, 'f');
        int written = 0;
        // Stops at the first report of a full pipe. The increment still runs after that line, so
        // written includes the line that found the pipe full.
        for (; written < 2000 && SystemLogCount("Log pipe is full") == 0; ++written) {
            WriteLine(client, kGpsHalLogLevelDebug, false, "%s", text.c_str());
        }
        launched = client.last_launched_pid();
        ASSERT_EQ(
            SystemLogCount("Log pipe is full, sleep up to 100 ms before second write attempt..."),
            1);
        EXPECT_EQ(SystemLogCount("select(fd"), 1);
        // A select that returns 0 with errno 0 ran out its time, as opposed to failing or finding
        // room in the pipe.
        EXPECT_GT(SystemLogCount("returned 0, errno = 0"), 0) << "the wait timed out";

        // Within a second of the timed-out wait no line waits again.
        g_clock_ms += 999;
        // 999 ms after the timed-out wait this line is dropped without waiting, so the number of
        // reports stays at 1.
        WriteLine(client, kGpsHalLogLevelDebug, false, "%s", text.c_str());
        EXPECT_EQ(SystemLogCount("Log pipe is full"), 1);
        // After it, one wait is allowed again.
        g_clock_ms += 1;
        WriteLine(client, kGpsHalLogLevelDebug, false, "%s", text.c_str());
        EXPECT_EQ(SystemLogCount("Log pipe is full"), 2);

        // Dropped lines still use up their numbers, and commands carry the next one.
        client.SetLogLineThreshold(7);
        char expected[64];
        snprintf(expected, sizeof(expected), "%010u SetLogLineThreshold\t7\n",
                 static_cast<unsigned>(written + 3));
        // The command pipe is still being read while the line pipe is stuck, so the command
        // arrives.
        ASSERT_TRUE(WaitFor([&] {
            return programs_.ReadFile("cmd").find(expected) != std::string::npos;
        })) << programs_.ReadFile("cmd");
    }
    Reap(launched);
}

TEST_F(LogdClientTest, a_missing_program_is_reported_once_and_never_tried_again) {
    // The program directory is empty here, as InstallProgram was not called.
    VlmrGpsHalLogdClient client(programs_.path());
    client.Open();
    WriteLine(client, kGpsHalLogLevelInfo, false, "one");
    WriteLine(client, kGpsHalLogLevelInfo, false, "two");
    EXPECT_EQ(
        SystemLogCount("Cannot execute \"" + programs_.Sub("satlogd") + "\", errno=2(ENOENT)."), 1);
    // The missing program is noticed before any launch is announced, and last_launched_pid keeps
    // its -1.
    EXPECT_EQ(SystemLogCount("Launching process"), 0);
    EXPECT_EQ(client.last_launched_pid(), -1);
}

TEST_F(LogdClientTest, by_default_the_program_is_looked_for_beside_our_own_executable) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(length, 0);
    // readlink does not terminate its result; the size passed to it leaves one byte free for this
    // zero.
    self[length] = '\0';
    const std::string beside = std::filesystem::path(self).parent_path().string() + "/satlogd";
    // A precondition of the test: with a program in that place the client would launch it and the
    // expected error would not appear.
    ASSERT_FALSE(std::filesystem::exists(beside)) << "no log daemon lives beside the test program";
    VlmrGpsHalLogdClient client;
    client.Open();
    WriteLine(client, kGpsHalLogLevelInfo, false, "one");
    EXPECT_EQ(SystemLogCount("Cannot execute \"" + beside + "\", errno=2(ENOENT)."), 1);
}

// Announces the daemon's shutdown in a file, so a child that ran it shows.
class FileShutdownSteps : public IGpsdShutdownSteps {
  public:
    explicit FileShutdownSteps(std::string path) : path_(std::move(path)) {}
    void StandbyChip() override {
        // Opened for appending, so a second run of the shutdown would add a second line, and
        // closed at once so that the text is on file even if the process ends right afterwards.
        FILE* file = fopen(path_.c_str(), "a");
        if (file != nullptr) {
            fputs("shutdown ran\n", file);
            fclose(file);
        }
    }
    void ReleaseWakeLock() override {}

  private:
    std::string path_;
};

TEST_F(LogdClientTest,
       a_program_that_cannot_be_run_ends_its_child_quietly_and_the_line_is_not_held_up) {
    // Executable by mode, but neither a binary nor a script: execv fails.
    InstallProgram("this is not a program\n");
    FileShutdownSteps steps(root_.Sub("shutdown.txt"));
    // Installed before the launch, so the child inherits the steps and would leave the file behind
    // if it went through the shutdown.
    GpsdSetShutdownSteps(&steps);
    VlmrGpsHalLogdClient client(programs_.path());
    client.Open();
    WriteLine(client, kGpsHalLogLevelInfo, false, "lost");
    WriteLine(client, kGpsHalLogLevelInfo, false, "lost too");
    // Two lines are written but there is one launch and one report of the pipe: the failure is
    // remembered, not retried for the second line.
    EXPECT_EQ(SystemLogCount("Launching process"), 1);
    EXPECT_EQ(SystemLogCount("Can't open named pipe"), 1);
    // Has to stop the test, because the check below hands this pid to kill, where -1 would address
    // far more than the child.
    ASSERT_NE(client.last_launched_pid(), -1);
    // The child is gone and did not run the daemon's shutdown.
    EXPECT_NE(kill(client.last_launched_pid(), 0), 0);
    EXPECT_FALSE(root_.Exists("shutdown.txt"));
}

TEST_F(LogdClientTest, an_existing_plain_file_in_place_of_a_pipe_stops_the_daemon) {
    // A usable program is needed to get as far as the pipes; without one the client would give up
    // earlier.
    InstallProgram(kRecorderScript);
    root_.WriteFile("data/gps/.satlogd.pipe.cmd", "not a fifo");
    HalPlatfConfig::Instance().AssertEnabled = false;
    // The block runs in a child process, which is the one that exits with code 1; the test itself
    // goes on to look at the file.
    EXPECT_EXIT(
        {
            VlmrGpsHalLogdClient client(programs_.path());
            client.Open();
            WriteLine(client, kGpsHalLogLevelInfo, false, "never");
        },
        ::testing::ExitedWithCode(1), "");
    // The file in the way is neither replaced nor written to.
    EXPECT_EQ(root_.ReadFile("data/gps/.satlogd.pipe.cmd"), "not a fifo");
}

TEST_F(LogdClientTest, an_assertion_while_launching_ends_the_daemon_when_the_client_is_its_log) {
    // The shutdown closes the current back end, which is the client that is
    // in the middle of its launch.
    InstallProgram(kRecorderScript);
    root_.WriteFile("data/gps/.satlogd.pipe.cmd", "not a fifo");
    HalPlatfConfig::Instance().AssertEnabled = false;
    // Logging must be on and the level at verbose for the line from GpsHalPlatfLog to get through
    // to the client and start the launch.
    HalPlatf::Instance().cLogEnabled = true;
    HalPlatfConfig::Instance().HalLogLevel = kGpsHalLogLevelVerbose;
    FileShutdownSteps steps(root_.Sub("shutdown.txt"));
    EXPECT_EXIT(
        {
            // A hang ends by the alarm's signal, not by the expected exit.
            alarm(10);
            GpsdSetShutdownSteps(&steps);
            VlmrGpsHalLogdClient client(programs_.path());
            client.Open();
            GpsHalSetLogBackend(&client);
            GpsHalPlatfLog(kGpsHalLogLevelInfo, "never");
        },
        ::testing::ExitedWithCode(1), "");
    // The child wrote this file and the parent reads it. As the steps append, an exact match also
    // shows that the shutdown ran once and did not start over from within the launch.
    EXPECT_EQ(root_.ReadFile("shutdown.txt"), "shutdown ran\n");
}

}  // namespace
}  // namespace velmora::testing
