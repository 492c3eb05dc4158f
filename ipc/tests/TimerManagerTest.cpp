/*
 * Drives the timer table with a clock moved by hand and calls the select-loop entry points
 * directly, so that expiry order, rounding, handle numbering and the table's limit are checked
 * without waiting. Callbacks append their ids to a shared vector, whose order is the evidence. The
 * last two tests use the manager's default clock instead: one runs a real loop, the other expects
 * the process to die when a second thread arms a timer.
 */
#include "ipc/TimerManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "ipc/SelectManager.h"
#include "ipc/tests/IpcTestLog.h"

namespace velmora {
namespace {

// A monotonic clock that only moves when the test says so.
timespec g_now{1000, 0};
timespec FakeNow() {
    return g_now;
}
void Advance(int ms) {
    // The carry into seconds must be taken before the nanoseconds are cut. With tv_nsec at
    // 600000000, Advance(1500) gives 1100000000, adds 1 + 1 seconds and leaves 100000000.
    g_now.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
    g_now.tv_sec += ms / 1000 + g_now.tv_nsec / 1000000000;
    g_now.tv_nsec %= 1000000000;
}

class Callback : public ITimerEvents {
  public:
    // The optional function runs inside OnTimeout(), after the id is recorded, which lets a test
    // arm and disarm timers from within a callback.
    Callback(std::vector<int>* fired, int id, std::function<void()> also = nullptr)
        : fired_(fired), id_(id), also_(std::move(also)) {}
    void OnTimeout() override {
        fired_->push_back(id_);
        if (also_) {
            also_();
        }
    }

  private:
    std::vector<int>* fired_;
    int id_;
    std::function<void()> also_;
};

// Reports the time-out that a manager asks for.
class TimeoutProbe : public IFdList {
  public:
    void Add(int fd, bool read, bool write, bool error, int timeout_ms, void*) override {
        ++records;
        // A timer record watches no descriptor and no event; it is there only to bound the loop's
        // wait.
        EXPECT_EQ(fd, -1);
        EXPECT_FALSE(read || write || error);
        last_timeout_ms = timeout_ms;
    }
    int records = 0;
    // Starts at a value that no test here expects, so a missing Add() call cannot pass for a
    // time-out of 0.
    int last_timeout_ms = -2;
};

class TimerManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock is shared by the whole file and has to be reset for each test. It starts 1 ns
        // short of a full millisecond, so even a small step crosses a millisecond boundary.
        g_now = timespec{1000, 999999};
        ASSERT_EQ(loop_.Init(), 0);
        ASSERT_EQ(timers_.Init(), 0);
    }
    void Fire() { timers_.OnSelect(-1, false, false, false, nullptr); }

    SelectManager loop_{"TimerLoop"};
    // Declared after loop_, whose address it takes, so that it is destroyed first.
    TimerManager timers_{&loop_, &FakeNow};
    std::vector<int> fired_;
};

TEST_F(TimerManagerTest, timers_fire_in_expiry_order_and_equal_expiries_last_armed_first) {
    Callback a(&fired_, 1), b(&fired_, 2), c(&fired_, 3), d(&fired_, 4);
    timers_.Arm(&a, 30);
    timers_.Arm(&b, 10);
    timers_.Arm(&c, 10);
    timers_.Arm(&d, 20);
    // At 9 ms nothing is due. At 10 ms b and c are, with the later armed c first; at 30 ms d (20)
    // and a (30) follow by expiry.
    Advance(9);
    Fire();
    EXPECT_TRUE(fired_.empty());
    Advance(1);
    Fire();
    EXPECT_EQ(fired_, (std::vector<int>{3, 2}));
    Advance(20);
    Fire();
    EXPECT_EQ(fired_, (std::vector<int>{3, 2, 4, 1}));
}

TEST_F(TimerManagerTest, time_out_asked_of_the_loop_is_the_earliest_expiry_rounded_down) {
    TimeoutProbe empty;
    timers_.ProvideFdListForSelect(empty);
    EXPECT_EQ(empty.records, 0);
    Callback a(&fired_, 1), b(&fired_, 2);
    timers_.Arm(&a, 1500);
    timers_.Arm(&b, 250);
    g_now.tv_nsec += 400000;  // 0.4 ms later
    TimeoutProbe probe;
    timers_.ProvideFdListForSelect(probe);
    EXPECT_EQ(probe.records, 1);
    // 249.6 ms remain of b's 250, and the fraction is cut.
    EXPECT_EQ(probe.last_timeout_ms, 249);
    Advance(300);
    TimeoutProbe due;
    timers_.ProvideFdListForSelect(due);
    // The earliest expiry now lies 50.4 ms in the past; the request is held at 0 instead of going
    // negative.
    EXPECT_EQ(due.last_timeout_ms, 0);
}

TEST_F(TimerManagerTest, twenty_timers_fill_the_table_and_the_21st_is_refused) {
    testing::CapturedIpcLog log;
    std::vector<Callback> callbacks;
    callbacks.reserve(MAX_TIMERS + 1);
    for (int i = 0; i <= MAX_TIMERS; ++i) {
        callbacks.emplace_back(&fired_, i);
    }
    for (int i = 0; i < MAX_TIMERS; ++i) {
        ASSERT_GT(timers_.Arm(&callbacks[i], 100 + i), 0);
    }
    // A full table refuses even a timer that would expire before all the others.
    EXPECT_EQ(timers_.Arm(&callbacks[MAX_TIMERS], 5), -1);
    EXPECT_EQ(log.Count("Error in TimerManager::Arm(), MAX_TIMERS limit exceeded"), 1);
    Advance(100);
    Fire();
    // At 100 ms only id 0 is due. Firing it frees a slot, so the callback refused before now fits.
    EXPECT_EQ(fired_, std::vector<int>{0});
    EXPECT_GT(timers_.Arm(&callbacks[MAX_TIMERS], 5), 0);
}

TEST_F(TimerManagerTest, handles_carry_slot_and_sequence_and_wrap_after_32000_arms) {
    Callback a(&fired_, 1);
    Callback held(&fired_, 2);
    EXPECT_EQ(timers_.Arm(&held, 100000), 1 << 16);  // slot 0, sequence 1
    // The held timer keeps slot 0 throughout, so each of these arms lands in slot 1. A handle is
    // the sequence shifted left by 16 with the slot in the low bits: i = 2 gives 0x20001.
    for (int i = 2; i <= 32000; ++i) {
        const int32_t handle = timers_.Arm(&a, 10);
        ASSERT_EQ(handle, (i << 16) | 1) << i;
        ASSERT_EQ(timers_.Disarm(handle), 0);
    }
    const int32_t bare = timers_.Arm(&a, 10);
    EXPECT_EQ(bare, 1) << "after 32000 arms the handle is the bare slot index";
    EXPECT_EQ(timers_.Arm(&a, 10), (1 << 16) | 2) << "then the sequence restarts at 1";
    EXPECT_EQ(timers_.Disarm(bare), 0);
}

TEST_F(TimerManagerTest, a_wrap_on_slot_0_never_hands_out_the_undisarmable_handle_0) {
    Callback a(&fired_, 1);
    for (int i = 1; i <= 32000; ++i) {
        ASSERT_EQ(timers_.Disarm(timers_.Arm(&a, 10)), 0);
    }
    // With slot 0 free, a wrapped sequence of 0 would make the handle 0, which Disarm() accepts as
    // no timer at all. The sequence therefore moves on to 1 here, and the empty vector below
    // proves that the timer was really disarmed.
    const int32_t handle = timers_.Arm(&a, 10);
    EXPECT_EQ(handle, 1 << 16);
    EXPECT_EQ(timers_.Disarm(handle), 0);
    Advance(20);
    Fire();
    EXPECT_TRUE(fired_.empty());
}

TEST_F(TimerManagerTest, disarm_rejects_stale_and_foreign_handles) {
    testing::CapturedIpcLog log;
    Callback a(&fired_, 1);
    // 0 and -1 count as no timer: they succeed and add nothing to the three log lines expected
    // below.
    EXPECT_EQ(timers_.Disarm(0), 0);
    EXPECT_EQ(timers_.Disarm(-1), 0);
    const int32_t handle = timers_.Arm(&a, 10);
    EXPECT_EQ(timers_.Disarm(handle), 0);
    EXPECT_EQ(timers_.Disarm(handle), -1);
    // The low bits 0x13 ask for slot 19 under a sequence that was not handed out in this test; the
    // next handle asks for slot 25.
    EXPECT_EQ(timers_.Disarm(0x7FFF0013), -1);
    EXPECT_EQ(timers_.Disarm((1 << 16) | 25), -1);
    EXPECT_EQ(log.Count("Invalid timer handle"), 3);
    Advance(20);
    Fire();
    EXPECT_TRUE(fired_.empty());
}

TEST_F(TimerManagerTest, handlers_may_arm_and_disarm_from_inside_a_callback) {
    int32_t victim_handle = -1;
    Callback victim(&fired_, 9);
    Callback rearmed(&fired_, 5);
    Callback killer(&fired_, 1, [&] {
        EXPECT_EQ(timers_.Disarm(victim_handle), 0);
        EXPECT_GT(timers_.Arm(&rearmed, 0), 0);
    });
    // Declared before self and assigned after it, because each refers to the other; the lambda in
    // self holds it by reference.
    std::function<void()> again;
    Callback self(&fired_, 2, [&] { again(); });
    int self_arms = 0;
    again = [&] {
        if (++self_arms < 3) {
            timers_.Arm(&self, 0);
        }
    };
    // Equal expiries fire last armed first: self, killer, then the victim,
    // which the killer disarms before its turn.
    victim_handle = timers_.Arm(&victim, 10);
    timers_.Arm(&killer, 10);
    timers_.Arm(&self, 10);
    Advance(10);
    Fire();
    // Timers armed during this pass wait for the next one, even at 0 ms.
    EXPECT_EQ(fired_, (std::vector<int>{2, 1}));
    // self armed itself before killer armed rearmed, and at equal expiry the later one goes first:
    // 5, then 2. The third pass runs self once more; on that third call it stops arming, so the
    // fourth pass adds nothing.
    Fire();
    EXPECT_EQ(fired_, (std::vector<int>{2, 1, 5, 2}));
    Fire();
    EXPECT_EQ(fired_, (std::vector<int>{2, 1, 5, 2, 2}));
    Fire();
    EXPECT_EQ(fired_.size(), 5u);
}

TEST(TimerManager, a_zero_delay_timer_fires_on_the_next_real_pass) {
    SelectManager loop("TimerLoop");
    ASSERT_EQ(loop.Init(), 0);
    TimerManager timers(&loop);
    ASSERT_EQ(timers.Init(), 0);
    std::vector<int> fired;
    Callback a(&fired, 1), b(&fired, 2);
    timers.Arm(&a, 20);
    timers.Arm(&b, 0);
    loop.PerformOneWaitAndProcess();
    EXPECT_EQ(fired, std::vector<int>{2});
    // Passes with a time-out rounded down to 0 may come before the expiry.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The deadline keeps a timer that does not fire from hanging the test.
    while (fired.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        loop.PerformOneWaitAndProcess();
    }
    EXPECT_EQ(fired, (std::vector<int>{2, 1}));
}

TEST(TimerManagerDeathTest, use_from_a_second_thread_stops_the_process) {
    // EXPECT_DEATH runs the statement in a child process, so the loop, the manager and the first
    // Arm() belong inside it. That first call comes from the child's own thread; the one from
    // other is expected to end the process.
    EXPECT_DEATH(
        {
            SelectManager loop("TimerLoop");
            loop.Init();
            TimerManager timers(&loop);
            timers.Init();
            std::vector<int> fired;
            Callback a(&fired, 1);
            timers.Arm(&a, 10);
            std::thread other([&] { timers.Arm(&a, 10); });
            other.join();
        },
        "Single thread usage verification failed in .*TimerManager.cpp:[0-9]+ Arm");
}

}  // namespace
}  // namespace velmora
