/*
 * Exercises the semaphore, thread, lock, clock and logging helpers, with real threads and real
 * time where needed. The thread tests steer their bodies through a gate: a body blocks on a
 * semaphore until the test posts it, which fixes the order of events without guessing at delays.
 * Lower bounds on times are set a little under the requested value, while long limits merely keep
 * a broken handshake from hanging the run. The log tests share the static logger and level, which
 * the fixture puts back after each one.
 */
#include "obrin_log_serial/common/KcThread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "obrin_log_serial/common/KcLog.h"
#include "obrin_log_serial/common/KcTime.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Shared between a test and its thread body. The semaphore starts at 0, so a body blocks until the
// test posts; steps is atomic because one thread counts while the other reads. A gate has to
// outlive the thread that uses it.
struct Gate {
    KcSema release;
    std::atomic<int> steps{0};
    Gate() { release.Create(0); }
};

// Adds one step before the gate and one after it, so a complete run counts 2.
void BodyWaitsForGate(KcThread*, void* user) {
    auto* gate = static_cast<Gate*>(user);
    gate->steps++;
    gate->release.Wait();
    gate->steps++;
}

// Meant for kManualStart, where the body itself reports the start. The step is counted before the
// acknowledgement, so a test that has seen the start also sees the step.
void BodyAcknowledgesAfterGate(KcThread* thread, void* user) {
    auto* gate = static_cast<Gate*>(user);
    gate->release.Wait();
    gate->steps++;
    thread->AckThreadStarted();
}

void BodyNeverAcknowledges(KcThread*, void* user) {
    static_cast<Gate*>(user)->release.Wait();
}

void BodySleepsForever(KcThread*, void* user) {
    static_cast<Gate*>(user)->steps++;
    // pause returns after a handled signal, so the loop keeps the thread blocked until it is
    // terminated from outside.
    for (;;) {
        pause();
    }
}

TEST(KcSema, counts_and_times_out) {
    KcSema sema;
    // Before Create both calls fail at once instead of blocking.
    EXPECT_FALSE(sema.Wait(0));
    EXPECT_FALSE(sema.Post());
    ASSERT_TRUE(sema.Create(2));
    // The initial count of 2 lets two waits through, and the third has to time out.
    EXPECT_TRUE(sema.Wait(0));
    EXPECT_TRUE(sema.Wait());
    auto start = Clock::now();
    EXPECT_FALSE(sema.Wait(150));
    EXPECT_GE(MsSince(start), 140);
    EXPECT_TRUE(sema.Post());
    EXPECT_TRUE(sema.Wait(1500));
}

TEST(KcThread, finish_handshake_seen_by_every_waiter) {
    Gate gate;
    KcThread thread;
    ASSERT_TRUE(thread.Create(BodyWaitsForGate, &gate));
    EXPECT_TRUE(thread.WaitForThreadStart(KcThread::kInfinite));
    // Asking again still succeeds: the first waiter does not use up the start signal. The finish
    // below is checked the same way.
    EXPECT_TRUE(thread.WaitForThreadStart(0));
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_FALSE(thread.WaitForThreadFinish(50));
    gate.release.Post();
    EXPECT_TRUE(thread.WaitForThreadFinish(10000));
    EXPECT_TRUE(thread.WaitForThreadFinish(0));
    EXPECT_EQ(gate.steps.load(), 2);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.IsAlive());
}

TEST(KcThread, manual_start_waits_for_the_body) {
    Gate gate;
    KcThread thread;
    ASSERT_TRUE(thread.Create(BodyAcknowledgesAfterGate, &gate, KcThread::kManualStart));
    // The body is held at the gate ahead of its acknowledgement, so the start cannot be reported
    // yet.
    EXPECT_FALSE(thread.WaitForThreadStart(100));
    gate.release.Post();
    EXPECT_TRUE(thread.WaitForThreadStart(10000));
    EXPECT_EQ(gate.steps.load(), 1);
    EXPECT_TRUE(thread.WaitForThreadFinish(10000));
}

TEST(KcThread, unacknowledged_start_times_out_and_the_thread_runs_on) {
    Gate gate;
    KcThread thread;
    ASSERT_TRUE(thread.Create(BodyNeverAcknowledges, &gate, KcThread::kManualStart));
    auto start = Clock::now();
    EXPECT_FALSE(thread.WaitForThreadStart(500));
    EXPECT_GE(MsSince(start), 490);
    EXPECT_TRUE(thread.IsAlive());
    // The time-out did not end the thread, which still uses the gate. It has to be released and
    // finished before the gate goes out of scope.
    gate.release.Post();
    EXPECT_TRUE(thread.WaitForThreadFinish(10000));
}

TEST(KcThread, never_started_thread_counts_as_finished) {
    KcThread thread;
    EXPECT_TRUE(thread.WaitForThreadFinish(0));
    EXPECT_FALSE(thread.WaitForThreadStart(0));
    // A null body is refused, and the object still counts as finished and not running afterwards.
    EXPECT_FALSE(thread.Create(nullptr, nullptr));
    EXPECT_TRUE(thread.WaitForThreadFinish(0));
    EXPECT_FALSE(thread.IsRunning());
}

TEST(KcThread, terminate_ends_a_blocked_body_and_posts_the_finish) {
    Gate gate;
    KcThread thread;
    ASSERT_TRUE(thread.Create(BodySleepsForever, &gate));
    ASSERT_TRUE(thread.WaitForThreadStart(10000));
    // The start can be reported before the body has executed its first statement. Waiting for the
    // step makes sure that the body itself is under way when it is terminated.
    while (gate.steps.load() == 0) {
        KcTime::Sleep(1);
    }
    thread.Terminate();
    EXPECT_FALSE(thread.IsRunning());
    // The terminated body cannot return normally, so without a finish posted for it this wait
    // would run into its limit.
    EXPECT_TRUE(thread.WaitForThreadFinish(10000));
    EXPECT_FALSE(thread.IsAlive());
}

TEST(KcThread, can_be_created_again_after_its_thread_ended) {
    Gate gate;
    KcThread thread;
    ASSERT_TRUE(thread.Create(BodyWaitsForGate, &gate));
    ASSERT_TRUE(thread.WaitForThreadStart(10000));
    EXPECT_FALSE(thread.Create(BodyWaitsForGate, &gate)) << "the first thread still runs";
    gate.release.Post();
    ASSERT_TRUE(thread.WaitForThreadFinish(10000));
    ASSERT_TRUE(thread.Create(BodyWaitsForGate, &gate));
    // No wait for the start is needed: a post that comes before the body reaches the gate stays
    // counted in the semaphore.
    gate.release.Post();
    EXPECT_TRUE(thread.WaitForThreadFinish(10000));
    // Two complete runs of two steps each.
    EXPECT_EQ(gate.steps.load(), 4);
}

void FreeBody(void* user) {
    static_cast<KcSema*>(user)->Post();
}

TEST(KcThread, free_thread_returns_once_the_thread_has_begun) {
    KcSema done;
    ASSERT_TRUE(done.Create(0));
    // A free thread leaves no object to wait on, so the body reports back through the semaphore
    // passed as its argument.
    EXPECT_TRUE(KcThreadStartFreeThread(FreeBody, &done));
    EXPECT_TRUE(done.Wait(10000));
    EXPECT_FALSE(KcThreadStartFreeThread(nullptr, nullptr));
}

// The owner locks twice without blocking itself; another thread gets the lock
// only once both locks are given back.
TEST(KcCrit, same_thread_may_lock_again) {
    KcCrit crit;
    crit.Lock();
    crit.Lock();
    std::atomic<int> unlocks{0};
    std::atomic<int> unlocks_seen{-1};
    KcSema waiting;
    ASSERT_TRUE(waiting.Create(0));
    std::thread other([&] {
        // Posted right before the lock attempt, so the owner gives back its locks only when this
        // thread is about to ask for them.
        waiting.Post();
        crit.Lock();
        unlocks_seen = unlocks.load();
        crit.Unlock();
    });
    ASSERT_TRUE(waiting.Wait(10000));
    // The counter is raised before each Unlock. Whoever gets the lock thus reads how many unlocks
    // had begun: 1 would mean that the first one already gave the lock away.
    unlocks = 1;
    crit.Unlock();
    // A lock given up too early would be taken during this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    unlocks = 2;
    crit.Unlock();
    other.join();
    EXPECT_EQ(unlocks_seen.load(), 2);
}

TEST(KcTime, differences_survive_the_32_bit_wrap) {
    // Unsigned subtraction works modulo 2^32, so a wrap between the two ticks does no harm. In the
    // first case the tick runs from 2^32 - 256 to 256, which is 256 + 256 = 512 ms.
    const struct {
        uint32_t first;
        uint32_t second;
        uint32_t expected;
    } cases[] = {
        {0xffffffffu - 255, 256, 512},
        {0xffffffffu, 0, 1},
        {100, 350, 250},
        {0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KcTime::DiffMsTime(c.first, c.second), c.expected) << c.first;
    }
}

TEST(KcTime, tick_and_sleep) {
    uint32_t before = KcTime::GetMsTickTime();
    auto start = Clock::now();
    KcTime::Sleep(1100);
    EXPECT_GE(MsSince(start), 1095);
    // The tick difference has a wider margin than the steady clock check, 100 ms below the
    // requested sleep.
    EXPECT_GE(KcTime::DiffMsTime(before, KcTime::GetMsTickTime()), 1000u);
    start = Clock::now();
    KcTime::Sleep(0);
    EXPECT_LT(MsSince(start), 1000);
}

TEST(KcTime, local_time_values_and_texts) {
    uint64_t at = KcTime::UsSinceEpoch(2013, 1, 2, 3, 4, 5, 678);
    ASSERT_NE(at, 0u);
    EXPECT_EQ(at % 1000000, 678u);
    // 3:04:05 is 11045 seconds after midnight, so the expected value is 11045000678 microseconds.
    EXPECT_EQ(KcTime::UsSinceMidnight(at), (3ull * 3600 + 4 * 60 + 5) * 1000000 + 678);
    uint64_t now = KcTime::UsSinceEpoch();
    EXPECT_GT(now, at);
    EXPECT_LT(KcTime::UsSinceMidnight(), 86400ull * 1000000 + 1);

    const std::string reverse = KcTime::GetReverseTimeString();
    // The current time is not known in advance, so the length and the places of separators are
    // checked instead of the digits.
    ASSERT_EQ(reverse.size(), 17u) << reverse;
    EXPECT_EQ(reverse[2], '-');
    EXPECT_EQ(reverse[8], '_');
    const std::string text = KcTime::GetReverseTimeStringText();
    ASSERT_EQ(text.size(), 19u) << text;
    EXPECT_EQ(text[2], '/');
    EXPECT_EQ(text[10], ' ');
    const std::string normal = KcTime::GetNormalTimeString();
    ASSERT_EQ(normal.size(), 17u) << normal;
    EXPECT_EQ(normal[2], ':');
    EXPECT_EQ(normal[8], ' ');
}

// Copies the fields out of each record, because the record is owned by the call and destroyed when
// it returns.
class RecordingLogger : public KcLog {
  public:
    void DoLog(std::unique_ptr<Info> info) override {
        levels.push_back(static_cast<int>(info->level));
        messages.push_back(info->message);
        tags.push_back(info->tag);
    }
    std::vector<int> levels;
    std::vector<std::string> messages;
    std::vector<std::string> tags;
};

class KcLogTest : public ::testing::Test {
  protected:
    // Logger and level are static and outlive a test, while the loggers live on the test's stack.
    // Without this reset the next test would log into a destroyed object or with a changed level.
    void TearDown() override {
        KcLog::SetLogger(nullptr);
        KcLog::m_level = 4;
    }
};

TEST_F(KcLogTest, records_pass_up_to_the_level) {
    RecordingLogger logger;
    KcLog::Error("dropped while no logger is set");
    KcLog::SetLogger(&logger);
    KcLog::Error("e %d", 1);
    KcLog::Status("s");
    KcLog::Debug("d");
    KcLog::WarningEx(&logger, "TAG", "w %s", "x");
    // In call order: Error is 2, Status 4 and Warning 3. The debug record lies above the level of
    // 4 and is dropped.
    EXPECT_EQ(logger.levels, (std::vector<int>{2, 4, 3}));
    EXPECT_EQ(logger.messages, (std::vector<std::string>{"e 1", "s", "w x"}));
    EXPECT_EQ(logger.tags[2], "TAG");
    KcLog::SetLogger(nullptr);
    KcLog::Assert("gone");
    EXPECT_EQ(logger.levels.size(), 3u);
}

TEST_F(KcLogTest, stderr_logger_labels_the_first_line_only) {
    KcLogStderr logger("pfx|");
    KcLog::SetLogger(&logger);
    ::testing::internal::CaptureStderr();
    KcLog::Debug("not shown");
    KcLog::Error("first line\r\n  second line  \n\n");
    KcLog::Trace("not shown either");
    const std::string out = ::testing::internal::GetCapturedStderr();
    // The prefix is put on each line but the label on the first alone. Line ends, surrounding
    // blanks and the empty last line are gone.
    EXPECT_EQ(out, "pfx|Error: first line\npfx|second line\n");
}

TEST_F(KcLogTest, stderr_ms_logger_starts_with_the_tick) {
    KcLogStderrMs logger;
    KcLog::SetLogger(&logger);
    // Trace is held back at the usual level 4, so the level is raised to let it through.
    KcLog::m_level = 6;
    ::testing::internal::CaptureStderr();
    KcLog::Trace("t");
    const std::string out = ::testing::internal::GetCapturedStderr();
    size_t colon = out.find(": Trace: t\n");
    ASSERT_NE(colon, std::string::npos) << out;
    EXPECT_GT(colon, 0u);
    // The first character that is not a digit is the colon itself, so the text before it is a
    // plain number.
    EXPECT_EQ(out.find_first_not_of("0123456789"), colon);
}

}  // namespace
