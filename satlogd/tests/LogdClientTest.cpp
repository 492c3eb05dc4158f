// The positioning daemon's log client driving the real satlogd.

#include "gpsd/VlmrGpsHalLogdClient.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "ipc/IpcHost.h"
#include "platform/PlatformLog.h"
#include "satlogd/tests/SatlogdTestSupport.h"
#include "testsupport/CpuInfo.h"
#include "testsupport/TempDir.h"

namespace satlogd::testing {
namespace {

using velmora::VlmrGpsHalLogdClient;

void Write(VlmrGpsHalLogdClient& client, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void Write(VlmrGpsHalLogdClient& client, const char* format, ...) {
    va_list args;
    va_start(args, format);
    client.WriteLineFmtV(velmora::kGpsHalLogLevelDebug, format, args, false);
    va_end(args);
}

// Every reading of this clock is 60 ms after the one before.
uint32_t g_slow_now = 0;
uint32_t SlowClock() {
    return g_slow_now += 60;
}

class LogdClientWithSatlogdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        velmora::HalPlatf::ResetConfig();
        root_.MakeDirs("data/gps");
        root_.WriteFile("proc/cpuinfo", "Serial\t\t: 42\n");
        platform::SetLogSink(
            [this](platform::LogPriority, std::string_view, std::string_view text) {
                std::lock_guard<std::mutex> lock(mutex_);
                system_log_.emplace_back(text);
            });
    }
    void TearDown() override {
        velmora::IpcSetClockForTest(nullptr);
        platform::SetLogSink(nullptr);
        client_.reset();
        for (pid_t pid : launched_) {
            // A child the test reaped itself is gone; its number may already
            // belong to another process.
            if (waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }
    VlmrGpsHalLogdClient& Client() {
        client_ = std::make_unique<VlmrGpsHalLogdClient>(
            std::filesystem::path(SATLOGD_PROGRAM).parent_path());
        client_->Open();
        return *client_;
    }
    void Remember(const VlmrGpsHalLogdClient& client) {
        if (client.last_launched_pid() > 0) {
            launched_.insert(client.last_launched_pid());
        }
    }
    int SystemLogCount(const std::string& needle) {
        std::lock_guard<std::mutex> lock(mutex_);
        int count = 0;
        for (const std::string& line : system_log_) {
            count += line.find(needle) != std::string::npos;
        }
        return count;
    }
    bool LogsContain(const std::string& directory, const std::string& needle) {
        return WaitUntil(
            [&] { return AllLogText(root_.Sub(directory)).find(needle) != std::string::npos; });
    }

    testsupport::PlatformRootDir root_;
    std::unique_ptr<VlmrGpsHalLogdClient> client_;
    std::set<pid_t> launched_;
    std::mutex mutex_;
    std::vector<std::string> system_log_;
};

TEST_F(LogdClientWithSatlogdTest,
       the_first_line_starts_satlogd_beside_us_and_lines_reach_its_file) {
    VlmrGpsHalLogdClient& client = Client();
    client.SetLogDir("/logs");
    Write(client, "hello %d", 1);
    Remember(client);
    ASSERT_GT(client.last_launched_pid(), 0);
    Write(client, "hello %d", 2);
    client.Close();
    ASSERT_TRUE(LogsContain("logs", "GpsHalPlatfCloseLogFile\n"));
    const std::string text = AllLogText(root_.Sub("logs"));
    EXPECT_EQ(text.rfind("pid = " + std::to_string(getpid()) + " (gpsd), " +
                             std::to_string(client.last_launched_pid()) +
                             " (satlogd)\n" + testsupport::CpuSerialHeaderLines(),
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(" D/gpsd hello 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" D/gpsd hello 2\nGpsHalPlatfCloseLogFile\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("0000000001"), std::string::npos) << "numbers are not written";
    EXPECT_EQ(SystemLogCount("Launching process"), 1);
}

TEST_F(LogdClientWithSatlogdTest, commands_given_after_line_41_take_effect_before_line_42) {
    VlmrGpsHalLogdClient& client = Client();
    client.SetLogDir("/logs");
    for (int n = 1; n <= 41; ++n) {
        Write(client, "line %d", n);
    }
    Remember(client);
    client.SetLogDir("/logs2");
    client.Close();
    Write(client, "line %d", 42);
    client.Close();
    ASSERT_TRUE(LogsContain("logs2", "line 42\nGpsHalPlatfCloseLogFile\n"));
    const std::string first = AllLogText(root_.Sub("logs"));
    EXPECT_NE(first.find("line 41\nGpsHalPlatfCloseLogFile\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("line 42"), std::string::npos);
    EXPECT_EQ(AllLogText(root_.Sub("logs2")).find("line 41"), std::string::npos);
}

TEST_F(LogdClientWithSatlogdTest, a_killed_satlogd_is_noticed_and_started_again_on_the_next_line) {
    VlmrGpsHalLogdClient& client = Client();
    client.SetLogDir("/logs");
    Write(client, "before");
    const pid_t first = client.last_launched_pid();
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_EQ(waitpid(first, nullptr, 0), first);

    Write(client, "into the void");
    EXPECT_EQ(SystemLogCount("satlogd daemon died"), 1);
    EXPECT_EQ(SystemLogCount("Launching process"), 1);

    Write(client, "after");
    Remember(client);
    EXPECT_NE(client.last_launched_pid(), first);
    EXPECT_EQ(SystemLogCount("Launching process"), 2);
    client.Close();
    ASSERT_TRUE(LogsContain("logs", " D/gpsd after\n"));
    const std::string text = AllLogText(root_.Sub("logs"));
    // The numbers go on across the relaunch: the new satlogd counts the
    // lines it never saw.
    EXPECT_NE(text.find(" D/gpsd after\nSkipped SLOG lines (total): 2\n"), std::string::npos)
        << text;
}

TEST_F(LogdClientWithSatlogdTest, a_log_daemon_left_from_an_earlier_run_serves_the_next_daemon) {
    // A log daemon that outlived the positioning daemon before this one.
    SatlogdProcess survivor({"/data/gps/.satlogd.pipe"}, root_.path());
    ASSERT_TRUE(WaitUntil(
        [&] { return survivor.Stderr().find("OpenNamedPipes()...") != std::string::npos; }));
    VlmrGpsHalLogdClient& client = Client();
    client.SetLogDir("/logs");
    Write(client, "to the survivor");
    Remember(client);
    client.Close();
    ASSERT_TRUE(LogsContain("logs", " D/gpsd to the survivor\nGpsHalPlatfCloseLogFile\n"))
        << survivor.Stderr();
    // The copy started for this daemon gave way to the running one.
    int status = 0;
    ASSERT_TRUE(WaitUntil([&] {
        return waitpid(client.last_launched_pid(), &status, WNOHANG) == client.last_launched_pid();
    }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(SystemLogCount("Can't open named pipe"), 0);
    EXPECT_NE(AllLogText(root_.Sub("logs"))
                  .find(" (gpsd), " + std::to_string(survivor.pid()) + " (satlogd)"),
              std::string::npos);
}

TEST_F(LogdClientWithSatlogdTest, a_slow_write_is_followed_in_the_stream_by_its_note) {
    VlmrGpsHalLogdClient& client = Client();
    client.SetLogDir("/logs");
    Write(client, "started");
    Remember(client);
    velmora::IpcSetClockForTest(&SlowClock);
    Write(client, "slow one");
    velmora::IpcSetClockForTest(nullptr);
    client.Close();
    ASSERT_TRUE(LogsContain("logs", "GpsHalPlatfCloseLogFile\n"));
    const std::string text = AllLogText(root_.Sub("logs"));
    const size_t line = text.find(" D/gpsd slow one\n");
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_NE(text.find(" D/gpsd CALL_SENTRY: Log::write took 60 ms, start: ", line),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace satlogd::testing
