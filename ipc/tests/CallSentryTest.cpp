/*
 * Checks the scope timer CallSentry against a fake millisecond clock, so elapsed time is exact and
 * no test sleeps. A test opens a sentry in a block, advances the clock, and looks at the captured
 * log after the block ends, since the destructor does the reporting. The per-thread log counters
 * are driven by CountLogCall.
 */
#include "ipc/CallSentry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "ipc/IpcHost.h"
#include "ipc/tests/IpcTestLog.h"

namespace velmora {
namespace {

std::atomic<uint32_t> g_clock_ms{5000};
uint32_t FakeClock() {
    return g_clock_ms.load();
}

class CallSentryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock is shared by the whole process, and the expected text "from5000 to 5150"
        // relies on this start value.
        g_clock_ms = 5000;
        IpcSetClockForTest(&FakeClock);
    }
    void TearDown() override { IpcSetClockForTest(nullptr); }
};

// Stands in for the host's log front end, which counts every log call.
void CountLogCall(uint32_t ms) {
    CallSentryLogStats* stats = CallSentryGetThreadLogStats();
    // No sentry is open on this thread, so there is nothing to count into.
    if (stats == nullptr) {
        return;
    }
    ++stats->count;
    stats->total_ms += ms;
    if (ms > stats->max_ms) {
        stats->max_ms = ms;
    }
}

TEST_F(CallSentryTest, warns_only_above_the_warning_limit) {
    struct Case {
        uint32_t elapsed_ms;
        int warnings;
    };
    // The limit is exclusive: 100 ms passes and 101 ms warns. The clock runs on from case to case,
    // as just the difference matters.
    for (const Case& c : {Case{99, 0}, Case{100, 0}, Case{101, 1}, Case{5000, 1}}) {
        testing::CapturedIpcLog log;
        {
            CallSentry sentry("ReadData", 100, 0);
            g_clock_ms += c.elapsed_ms;
        }
        EXPECT_EQ(log.Count("CALL_SENTRY: ReadData took"), c.warnings) << c.elapsed_ms;
        for (const auto& line : log.Lines()) {
            EXPECT_EQ(line.level, kIpcLogWarning);
            EXPECT_TRUE(line.also_system_log);
        }
    }
}

TEST_F(CallSentryTest, the_line_names_times_and_log_counters) {
    testing::CapturedIpcLog log;
    {
        CallSentry sentry("WriteData", 100, 2000);
        CountLogCall(3);
        CountLogCall(7);
        CountLogCall(0);
        g_clock_ms += 150;
    }
    ASSERT_EQ(log.Lines().size(), 1u);
    const std::string line = log.Lines()[0].text;
    // The three log figures are total, longest and count: 3 + 7 + 0 = 10 ms, at most 7 ms, in 3
    // calls. The call of 0 ms still counts.
    const std::string head =
        "CALL_SENTRY: WriteData took 150 ms (from5000 to 5150) (log=10,7,3), start: ";
    ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
    int hours = -1, minutes = -1, seconds = -1, milliseconds = -1;
    char end = 0;
    ASSERT_EQ(sscanf(line.c_str() + head.size(), "%2d:%2d:%2d.%3d%c", &hours, &minutes, &seconds,
                     &milliseconds, &end),
              5)
        << line;
    EXPECT_EQ(line.size(), head.size() + 13) << "hh:mm:ss.mmm and the line feed";
    EXPECT_TRUE(hours >= 0 && hours < 24 && minutes >= 0 && minutes < 60 && seconds >= 0 &&
                seconds < 61 && milliseconds >= 0 && milliseconds < 1000)
        << line;
    EXPECT_EQ(end, '\n');
}

TEST_F(CallSentryTest, nested_sentries_add_their_counts_to_the_outer_one) {
    testing::CapturedIpcLog log;
    EXPECT_EQ(CallSentryGetThreadLogStats(), nullptr);
    {
        CallSentry outer("outer", 100, 0);
        CallSentryLogStats* outer_stats = CallSentryGetThreadLogStats();
        CountLogCall(2);
        {
            CallSentry inner("inner", 1000, 0);
            EXPECT_NE(CallSentryGetThreadLogStats(), outer_stats);
            CountLogCall(9);
            CountLogCall(1);
        }
        EXPECT_EQ(CallSentryGetThreadLogStats(), outer_stats);
        // The outer sentry had 1 call of 2 ms and the inner one 2 calls of 9 and 1 ms, which gives
        // 3 calls, 12 ms and a maximum of 9. The maximum is merged, not added.
        EXPECT_EQ(outer_stats->count, 3u);
        EXPECT_EQ(outer_stats->total_ms, 12u);
        EXPECT_EQ(outer_stats->max_ms, 9u);
        g_clock_ms += 101;
    }
    EXPECT_EQ(CallSentryGetThreadLogStats(), nullptr);
    EXPECT_EQ(log.Count("CALL_SENTRY: outer took 101 ms"), 1);
    EXPECT_EQ(log.Count("(log=12,9,3)"), 1);
}

TEST_F(CallSentryTest, a_fatal_limit_of_zero_never_stops_the_process) {
    testing::CapturedIpcLog log;
    {
        CallSentry sentry("slow", 100, 0);
        g_clock_ms += 100000;
    }
    EXPECT_EQ(log.Count("CALL_SENTRY: slow took 100000 ms"), 1);
}

TEST_F(CallSentryTest, a_wrapping_clock_still_measures_the_scope) {
    testing::CapturedIpcLog log;
    g_clock_ms = 0xFFFFFFF0u;
    {
        CallSentry sentry("wrap", 100, 0);
        // 0xFFFFFFF0 + 0x20 wraps to 0x10, yet the unsigned difference is still 32 ms, below the
        // limit of 100.
        g_clock_ms += 0x20;  // wraps
    }
    EXPECT_EQ(log.Count("CALL_SENTRY"), 0);
}

TEST_F(CallSentryTest, over_the_fatal_limit_it_logs_and_stops_the_process) {
    // The block runs in a child process, so the abort does not end the test run. The pattern also
    // demands the order: the timing line is written before the assert message.
    EXPECT_EXIT(
        {
            CallSentry sentry("GpsHalNvStgRead", 50, 2000);
            g_clock_ms += 2001;
        },
        ::testing::KilledBySignal(SIGABRT),
        "CALL_SENTRY: GpsHalNvStgRead took 2001 ms[^\n]*\n(.|\n)*ASSERT in");
}

}  // namespace
}  // namespace velmora
