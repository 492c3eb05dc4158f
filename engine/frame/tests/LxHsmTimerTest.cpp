/*
 * Drives timers against a fake clock and checks when they fire, in what order, and which object's
 * list they hang on. A timer takes its start from host.nowMs when it is armed, so a test arms
 * first, then moves the clock with RunAt, which lets the pump post due timers into the owner's
 * queue and dispatch them. The owner stores the signals it receives, and failed assertions of the
 * engine are collected in host.panics instead of ending the program.
 */
#include "engine/frame/LxHsmTimer.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/tests/FakeHost.h"

namespace {

// Active object with one working state that records signals in order of arrival. Its queue storage
// is a member, so the object must outlive any use of the queue.
class Collector : public LxHsmActive {
  public:
    Collector() : LxHsmActive("peCollector", 0, &Collector::Initial) {
        Start(10, ring_, 8, nullptr);
    }
    static QState Initial(QHsm* me, const LxHsmEvent*) {
        static_cast<Collector*>(me)->InitTransition(&Collector::Idle);
        return nullptr;
    }
    static QState Idle(QHsm* me, const LxHsmEvent* e) {
        // Signals below Q_USER_SIG belong to the state machine itself. They go on to the parent
        // state, so received holds nothing but posted events.
        if (e->signal < Q_USER_SIG) {
            return QStateHandler(&QHsm::Top);
        }
        static_cast<Collector*>(me)->received.push_back(e->signal);
        return nullptr;
    }
    std::vector<int> received;

  private:
    LxHsmEvent ring_[8];
};

class TimerTest : public ::testing::Test {
  protected:
    // The clock must be set before a test arms anything, since the start of a timer is read from
    // it.
    void SetUp() override {
        host.nowMs = kT;
        pump.Register(&owner);
    }
    // Moves the clock, then does one pump pass. The result is the time in ms until the pump wants
    // to run again.
    uint32_t RunAt(uint32_t ms) {
        host.nowMs = ms;
        return pump.Run(nullptr, nullptr);
    }

    static constexpr uint32_t kT = 50000;
    FakeHost host;
    LxUtils utils{&host};
    LxHsmEventPump pump;
    Collector owner;
};

TEST_F(TimerTest, one_shot_fires_once_at_the_first_run_after_its_interval) {
    LxHsmTimer timer;
    timer.ArmOneShot(&owner, 20, 0, 1000);
    EXPECT_EQ(timer.GetState(), LxHsmTimer::kOneShot);
    // Elapsed time must exceed the interval: 1000 ms after arming is still too early, 1001 fires.
    RunAt(kT + 1000);
    EXPECT_TRUE(owner.received.empty());
    RunAt(kT + 1001);
    EXPECT_EQ(owner.received, std::vector<int>{20});
    EXPECT_EQ(timer.GetState(), LxHsmTimer::kDisarmed);
    EXPECT_EQ(RunAt(kT + 5000), LxHsmActive::kNoTimeoutMs);
    EXPECT_EQ(owner.received.size(), 1u);
}

TEST_F(TimerTest, late_periodic_timer_fires_once_per_run_keeping_its_phase) {
    LxHsmTimer timer;
    timer.ArmPeriodic(&owner, 21, 0, 100);
    RunAt(kT + 350);
    EXPECT_EQ(owner.received.size(), 1u);
    // The start moves on by one interval, not to the current time. At +350 it becomes +100, so at
    // +360 the elapsed time is 260 and the timer fires again at once: a backlog is worked off one
    // event per run.
    EXPECT_EQ(timer.GetStartMs(), kT + 100);
    RunAt(kT + 360);
    EXPECT_EQ(owner.received.size(), 2u);
    EXPECT_EQ(timer.GetStartMs(), kT + 200);
    EXPECT_EQ(timer.GetState(), LxHsmTimer::kPeriodic);
}

TEST_F(TimerTest, next_timeout_values) {
    // The wait is the remaining time plus 1, because a timer fires only after its interval has
    // passed: 100 - 60 + 1 = 41. An overdue timer gives 1.
    struct Case {
        uint32_t intervalMs;
        uint32_t nowOffset;
        uint32_t expected;
    } cases[] = {
        {100, 100, 2},              // due exactly now
        {100, 150, 1},              // overdue
        {100, 60, 41},              // 40 ms remain
        {200000000, 0, 100000000},  // capped at 99999999 + 1
    };
    for (const Case& c : cases) {
        LxHsmTimer timer;
        timer.ArmOneShot(&owner, 22, 0, c.intervalMs);
        EXPECT_EQ(owner.GetNextTimeoutMs(kT + c.nowOffset), c.expected)
            << c.intervalMs << "/" << c.nowOffset;
        timer.Disarm();
    }
    // With no timer armed the result equals the capped one, so a caller cannot tell an empty list
    // from a distant timer.
    EXPECT_EQ(owner.GetNextTimeoutMs(kT), 100000000u);
}

TEST_F(TimerTest, pump_returns_time_to_the_nearest_timer_of_any_object) {
    LxHsmTimer a;
    LxHsmTimer b;
    a.ArmOneShot(&owner, 23, 0, 500);
    b.ArmOneShot(&owner, 24, 0, 40);
    EXPECT_EQ(RunAt(kT), 41u);
    // At +40 the 40 ms timer is due but has not fired yet, hence 2 and not the 461 ms of the other
    // timer.
    EXPECT_EQ(RunAt(kT + 40), 2u);
}

TEST_F(TimerTest, rearming_keeps_the_list_position_and_restarts_the_interval) {
    LxHsmTimer t1;
    LxHsmTimer t2;
    LxHsmTimer t3;
    t1.ArmOneShot(&owner, 11, 0, 10);
    t2.ArmOneShot(&owner, 12, 0, 10);
    t3.ArmOneShot(&owner, 13, 0, 10);
    host.nowMs = kT + 5;
    t2.ArmOneShot(&owner, 12, 0, 10);
    EXPECT_EQ(t2.GetStartMs(), kT + 5);
    RunAt(kT + 12);  // t2 restarted at kT + 5: not yet due
    EXPECT_EQ(owner.received, (std::vector<int>{13, 11}));
    owner.received.clear();
    // t2 is still linked here. Without disarming it, it would keep its old place behind the newly
    // linked t1, and the order below would be 13, 11, 12.
    t1.Disarm();
    t2.Disarm();
    t3.Disarm();
    t1.ArmOneShot(&owner, 11, 0, 10);
    t2.ArmOneShot(&owner, 12, 0, 10);
    t3.ArmOneShot(&owner, 13, 0, 10);  // list: t3, t2, t1
    host.nowMs = kT + 13;
    t2.ArmOneShot(&owner, 12, 0, 10);
    RunAt(kT + 30);
    // Timers due in one run post from the most recently linked to the oldest;
    // the re-armed t2 kept its place between the others.
    EXPECT_EQ(owner.received, (std::vector<int>{13, 12, 11}));
}

TEST_F(TimerTest, disarm_unlinks_and_a_disarmed_timer_stays_unchanged) {
    LxHsmTimer a;
    LxHsmTimer b;
    a.ArmOneShot(&owner, 30, 0, 10);
    b.ArmOneShot(&owner, 31, 0, 10);
    a.Disarm();
    a.Disarm();
    EXPECT_EQ(a.GetState(), LxHsmTimer::kDisarmed);
    RunAt(kT + 100);
    EXPECT_EQ(owner.received, std::vector<int>{31});
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(TimerTest, arming_for_another_owner_moves_the_timer_between_lists) {
    Collector other;
    LxHsmTimer first;
    LxHsmTimer moved;
    LxHsmTimer last;
    first.ArmOneShot(&owner, 30, 0, 10);
    moved.ArmOneShot(&owner, 31, 0, 10);
    last.ArmOneShot(&owner, 32, 0, 10);  // list: last, moved, first
    // The timer sits in the middle of the owner's list, so the move must join its two neighbours.
    moved.ArmPeriodic(&other, 33, 7, 10);
    EXPECT_EQ(moved.GetOwner(), &other);
    EXPECT_EQ(moved.GetState(), LxHsmTimer::kPeriodic);
    EXPECT_EQ(other.FirstTimer(), &moved);
    EXPECT_EQ(owner.FirstTimer(), &last);

    // The second object is not registered with the pump, so its timers are processed by hand and
    // its event is taken straight from its queue.
    owner.ProcessTimers(kT + 20);
    other.ProcessTimers(kT + 20);
    RunAt(kT + 20);  // dispatches the owner's queue
    EXPECT_EQ(owner.received, (std::vector<int>{32, 30}));
    LxHsmEvent e = other.Queue().Get();
    EXPECT_EQ(e.signal, 33);
    EXPECT_EQ(e.parameter, 7);
    EXPECT_EQ(owner.FirstTimer(), nullptr);

    // Back again as a one-shot: it leaves the other object's list.
    moved.ArmOneShot(&owner, 34, 0, 10);
    EXPECT_EQ(other.FirstTimer(), nullptr);
    EXPECT_EQ(owner.FirstTimer(), &moved);
    RunAt(kT + 40);
    EXPECT_EQ(owner.received, (std::vector<int>{32, 30, 34}));
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(TimerTest, arming_without_owner_raises_the_assertion) {
    LxHsmTimer timer;
    timer.ArmOneShot(nullptr, 30, 0, 10);
    EXPECT_EQ(timer.GetState(), LxHsmTimer::kDisarmed);
    EXPECT_EQ(host.panics.size(), 1u);
}

TEST_F(TimerTest, timer_firing_into_a_full_queue_raises_the_assertion) {
    LxHsmTimer timers[10];
    for (LxHsmTimer& t : timers) {
        t.ArmOneShot(&owner, 40, 0, 1);
    }
    // Post without dispatching: the queue holds 9 events, the tenth is lost.
    owner.ProcessTimers(kT + 10);
    // Ten posts and a single assertion mean nine events were accepted. The count of 8 equals the
    // ring size and leaves one of them out.
    EXPECT_EQ(owner.Queue().GetCount(), 8);
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0].rfind("Assertion failed in lxhsm_active:", 0), 0u);
}

}  // namespace

namespace {

// Uses no fixture, because the owner has to be destroyed before the timer. The owner's end must
// clear the timer's pointer to it, or the later Disarm would reach into a dead object.
TEST(LxHsmTimerLifetime, timer_outliving_its_owner_is_disarmed) {
    FakeHost host;
    LxUtils utils(&host);
    LxHsmTimer timer;
    {
        Collector owner;
        timer.ArmPeriodic(&owner, 50, 0, 10);
        EXPECT_EQ(owner.FirstTimer(), &timer);
    }
    EXPECT_EQ(timer.GetState(), LxHsmTimer::kDisarmed);
    EXPECT_EQ(timer.GetOwner(), nullptr);
    timer.Disarm();
    EXPECT_TRUE(host.panics.empty());
}

}  // namespace
