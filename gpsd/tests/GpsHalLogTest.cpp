/*
 * Checks where a log line ends up: in the log back end, in the platform log, or in both. Daemon
 * lines pass the switch cLogEnabled and the limit HalLogLevel before they reach the back end, and
 * lines of the ipc library join them through the hooks installed in SetUp. Errors can also go to
 * the platform log, whose sink here stores them in sys_lines_. The back end, the sink, the hooks
 * and the clock are process-wide, so a test that replaces one has to put it back.
 */
#include "gpsd/GpsHalLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "ipc/CallSentry.h"
#include "ipc/IpcHost.h"
#include "platform/PlatformLog.h"

namespace velmora {
namespace {

struct SysLine {
    platform::LogPriority priority;
    std::string tag;
    std::string text;
};

// Tests move this clock by hand, so measured times come out exact.
std::atomic<uint32_t> g_clock_ms{1000};
uint32_t FakeClock() {
    return g_clock_ms.load();
}

class GpsHalLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HalPlatf::ResetConfig();
        HalPlatf::Instance().cLogEnabled = true;
        GpsHalSetLogBackend(&backend_);
        // From here on IpcLogError and IpcLogDebug deliver to the daemon's back end. TearDown
        // replaces the hooks with empty ones.
        GpsHalInstallIpcHooks();
        platform::SetLogSink(
            [this](platform::LogPriority priority, std::string_view tag, std::string_view text) {
                std::lock_guard<std::mutex> lock(mutex_);
                // The tag and the text arrive as views, so they are copied into strings before the
                // call returns.
                sys_lines_.push_back(SysLine{priority, std::string(tag), std::string(text)});
            });
    }
    void TearDown() override {
        // The sink refers to this fixture and has to go before the fixture does.
        platform::SetLogSink(nullptr);
        IpcSetHostHooks(IpcHostHooks{});
        IpcSetClockForTest(nullptr);
        GpsHalSetLogBackend(nullptr);
        HalPlatf::ResetConfig();
    }
    // Returns a copy made under the lock, so a caller can walk through it while other lines
    // arrive.
    std::vector<SysLine> SysLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sys_lines_;
    }

    testing::RecordingBackend backend_;
    std::mutex mutex_;
    std::vector<SysLine> sys_lines_;
};

TEST_F(GpsHalLogTest, lines_pass_only_when_logging_is_on_and_the_level_is_allowed) {
    struct Case {
        bool enabled;
        int max_level;
        int level;
        bool written;
    };
    // A line passes when logging is on and its level is not above the limit: 4 passes at limit 4
    // and 5 does not. With logging off even level 0 is stopped.
    const Case cases[] = {
        {true, 4, 0, true},  {true, 4, 4, true},   {true, 4, 5, false},  {true, 5, 5, true},
        {true, 0, 1, false}, {false, 5, 0, false}, {false, 5, 4, false},
    };
    for (const Case& c : cases) {
        HalPlatf::Instance().cLogEnabled = c.enabled;
        HalPlatfConfig::Instance().HalLogLevel = c.max_level;
        // The back end collects lines over all cases, so each case looks at the difference.
        const size_t before = backend_.Lines().size();
        GpsHalPlatfLog(c.level, "line %d", c.level);
        EXPECT_EQ(backend_.Lines().size() - before, c.written ? 1u : 0u)
            << c.enabled << " " << c.max_level << " " << c.level;
    }
}

TEST_F(GpsHalLogTest, error_lines_reach_the_platform_log_even_with_logging_off) {
    HalPlatf::Instance().cLogEnabled = false;
    GpsHalLogError("broken %d\n", 7);
    // The back end gets nothing because logging is off, yet the sink gets the formatted text once,
    // at error priority and with its line feed.
    EXPECT_TRUE(backend_.Lines().empty());
    const std::vector<SysLine> lines = SysLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, platform::LogPriority::kError);
    EXPECT_EQ(lines[0].tag, "satlogd");
    EXPECT_EQ(lines[0].text, "broken 7\n");
}

TEST_F(GpsHalLogTest, error_lines_are_not_doubled_when_the_back_end_is_the_platform_log) {
    struct Case {
        int backend;
        size_t system_lines;
    };
    // Two of the three lines below are errors, hence 2 system lines. With logcat the back end
    // writes to the platform log itself, so a direct copy would appear twice and 0 is expected.
    // The debug line is not copied in any case.
    for (const Case& c : {Case{kGpsHalLogFile, 2}, Case{kGpsHalLogLogcat, 0},
                          Case{kGpsHalLogDaemon, 2}, Case{kGpsHalLogJava, 2}}) {
        testing::RecordingBackend backend;
        GpsHalSetLogBackend(&backend);
        GpsHalLogBackendRunning(c.backend);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Lines of the previous case are dropped so that the size below belongs to this one.
            sys_lines_.clear();
        }
        HalPlatfConfig::Instance().Log = c.backend;
        GpsHalLogError("daemon error\n");
        IpcLogError("library error\n");
        IpcLogDebug("library debug\n");
        EXPECT_EQ(backend.Lines().size(), 3u) << c.backend;
        EXPECT_EQ(backend.Count("library error"), 1) << c.backend;
        EXPECT_EQ(SysLines().size(), c.system_lines) << c.backend;
    }
    // The back ends of the loop are gone by now, so the shared pointer goes back to the fixture's
    // own before anything else logs.
    GpsHalSetLogBackend(&backend_);
}

TEST_F(GpsHalLogTest, an_error_reaches_the_system_log_until_a_logcat_back_end_really_writes_it) {
    HalPlatfConfig::Instance().Log = kGpsHalLogLogcat;
    struct Case {
        const char* what;
        bool running;
        bool enabled;
        size_t system_lines;
    };
    // The direct copy may be left out only when logcat is chosen, running and enabled. If one of
    // these is missing, the back end cannot be relied on to show the error, so both errors go to
    // the system log.
    for (const Case& c : {Case{"chosen, not yet running", false, true, 2},
                          Case{"running", true, true, 0},
                          Case{"running with logging off", true, false, 2}}) {
        testing::RecordingBackend backend;
        GpsHalSetLogBackend(&backend);
        if (c.running) {
            GpsHalLogBackendRunning(kGpsHalLogLogcat);
        }
        HalPlatf::Instance().cLogEnabled = c.enabled;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sys_lines_.clear();
        }
        GpsHalLogError("daemon error\n");
        IpcLogError("library error\n");
        EXPECT_EQ(SysLines().size(), c.system_lines) << c.what;
    }
    HalPlatf::Instance().cLogEnabled = true;
    GpsHalSetLogBackend(&backend_);
}

TEST_F(GpsHalLogTest, system_log_priorities_follow_the_level) {
    for (int level = 0; level <= 5; ++level) {
        GpsHalSysLog(level, "level %d", level);
    }
    const std::vector<SysLine> lines = SysLines();
    ASSERT_EQ(lines.size(), 6u);
    for (int level = 0; level <= 5; ++level) {
        // Levels 0 and 1 are errors and 2 to 5 are debug lines.
        EXPECT_EQ(lines[level].priority,
                  level <= 1 ? platform::LogPriority::kError : platform::LogPriority::kDebug);
        EXPECT_EQ(lines[level].text, "level " + std::to_string(level));
    }
}

TEST_F(GpsHalLogTest, a_back_end_that_logs_while_writing_does_not_recurse) {
    int inner_calls = 0;
    // The callback runs inside a back end write. Its own log call has to be dropped, or the two
    // would call each other without end.
    backend_.during_write = [&] {
        ++inner_calls;
        GpsHalPlatfLog(0, "inner");
    };
    GpsHalPlatfLog(0, "outer");
    EXPECT_EQ(inner_calls, 1);
    ASSERT_EQ(backend_.Lines().size(), 1u);
    EXPECT_EQ(backend_.Lines()[0].text, "outer");
    // The callback refers to a local variable and is removed before the next line, which shows
    // that the guard was released.
    backend_.during_write = nullptr;
    GpsHalPlatfLog(0, "after");
    EXPECT_EQ(backend_.Lines().size(), 2u) << "the thread may log again afterwards";
}

TEST_F(GpsHalLogTest, a_sentry_counts_the_log_calls_of_its_scope) {
    IpcSetClockForTest(&FakeClock);
    g_clock_ms = 1000;
    // Each written line costs 4 ms on the fake clock, so the time spent logging can be predicted.
    backend_.during_write = [] { g_clock_ms += 4; };
    {
        // The sentry reports when the block ends. Three written lines take 12 ms and the step
        // below adds 200, so it covers 1000 to 1212, or 212 ms. The level 5 line is above the
        // limit in force after the reset, so it adds neither time nor a count.
        CallSentry sentry("ThreeLines", 100, 0);
        GpsHalPlatfLog(4, "one");
        GpsHalPlatfLog(4, "two");
        GpsHalPlatfLog(5, "dropped, not counted");
        GpsHalPlatfLog(3, "three");
        g_clock_ms += 200;
    }
    backend_.during_write = nullptr;
    EXPECT_EQ(backend_.Count("CALL_SENTRY: ThreeLines took 212 ms (from1000 to 1212) (log=12,4,3)"),
              1);
    int warnings = 0;
    for (const SysLine& line : SysLines()) {
        warnings += line.text.find("CALL_SENTRY: ThreeLines") != std::string::npos;
    }
    EXPECT_EQ(warnings, 1) << "the warning also reaches the platform log";
}

TEST_F(GpsHalLogTest, printf_front_end_logs_at_debug_level_and_cuts_long_text) {
    EXPECT_EQ(GpsHalPrintf("value=%d", 42), 8);
    const std::string long_text(700, 'z');
    // The result is the full length of 700, as with printf, although 499 characters are kept.
    EXPECT_EQ(GpsHalFprintf(stderr, "%s", long_text.c_str()), 700);
    const auto lines = backend_.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 4);
    EXPECT_EQ(lines[0].text, "value=42");
    EXPECT_EQ(lines[1].text, std::string(499, 'z'));
}

TEST_F(GpsHalLogTest, thread_log_stats_are_per_thread) {
    GpsHalThreadLogStats stats;
    GpsHalSetThreadLogStats(&stats);
    // Starts as a valid address, so a null afterwards can only come from the other thread's
    // answer.
    GpsHalThreadLogStats* seen_elsewhere = &stats;
    std::thread other([&] { seen_elsewhere = GpsHalGetThreadLogStats(); });
    other.join();
    EXPECT_EQ(seen_elsewhere, nullptr);
    GpsHalPlatfLog(0, "counted");
    EXPECT_EQ(stats.count, 1u);
    // The stats live on this stack, so the thread must let go of them before the test returns.
    GpsHalSetThreadLogStats(nullptr);
}

}  // namespace
}  // namespace velmora
