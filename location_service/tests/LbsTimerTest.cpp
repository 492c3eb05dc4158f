/*
 * Runs the global timer pool against a fake host whose clock, next timer id and arming result each
 * test sets by hand. A listener is given to Create, the returned timer is armed, and the expiry
 * arrives either through OnOsTimeout with the host's id or through Poll, which looks at the fake
 * clock. Both ways end in onTimeout, where the counts are kept. The host's log lines and its lists
 * of created, armed, disarmed and destroyed ids show what the pool asked of it.
 */
#include "location_service/library/LbsTimer.h"

#include <gtest/gtest.h>

#include <vector>

#include "location_service/tests/FakeLbsHost.h"

namespace {

struct CountingListener : LbsTimerListener {
    int timeouts = 0;
    void onTimeout() override { ++timeouts; }
};

// The pool lives for the process; every test hands its timers back.
class LbsTimerPoolTest : public ::testing::Test {
  protected:
    // Only timers really handed out are remembered, so a refused creation leaves nothing to give
    // back.
    LbsTimer* Create(LbsTimerListener* listener) {
        LbsTimer* timer = g_lbsTimerPool->Create(listener);
        if (timer)
            m_taken.push_back(timer);
        return timer;
    }
    void TearDown() override {
        // The listeners are locals of the test body and are gone by now, so Release must not call
        // them. A timer the test released itself is still listed and gets released again here.
        for (LbsTimer* timer : m_taken) g_lbsTimerPool->Release(timer);
    }

    FakeLbsHost host;

  private:
    std::vector<LbsTimer*> m_taken;
};

TEST_F(LbsTimerPoolTest, first_timer_is_the_host_timer_second_the_software_one_third_none) {
    CountingListener a, b, c;
    LbsTimer* first = Create(&a);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<LbsOsTimer*>(first), nullptr);
    // The fake host hands out id 7 unless a test changes nextTimerId.
    EXPECT_EQ(host.createdTimers, std::vector<int32_t>{7});

    LbsTimer* second = Create(&b);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(dynamic_cast<LbsSoftwareTimer*>(second), nullptr);

    host.lines.clear();
    EXPECT_EQ(Create(&c), nullptr);
    EXPECT_TRUE(host.Logged("No more timers available\n")) << host.AllText();
    EXPECT_EQ(host.lines.back().hostLevel, 0);
}

TEST_F(LbsTimerPoolTest, failed_host_creation_falls_back_to_the_software_timer) {
    // An id of 0 from the host means that no timer was created.
    host.nextTimerId = 0;
    CountingListener a;
    LbsTimer* timer = Create(&a);
    ASSERT_NE(timer, nullptr);
    EXPECT_NE(dynamic_cast<LbsSoftwareTimer*>(timer), nullptr);
    EXPECT_TRUE(host.Logged("Timer creation failed\n"));
}

TEST_F(LbsTimerPoolTest, arming_that_the_host_refuses_fires_at_once) {
    host.armResult = 0;
    CountingListener a;
    LbsTimer* timer = Create(&a);
    ASSERT_NE(timer, nullptr);
    // The refusal is reported from inside Arm itself: the timeout has already been counted when
    // the call returns, so a listener is not left waiting.
    timer->Arm(5000);
    EXPECT_EQ(a.timeouts, 1);
    EXPECT_FALSE(timer->IsArmed());
    EXPECT_TRUE(host.Logged("Failed to arm timer\n"));
    // It was never armed, so a late expiry from the host is not a second one.
    g_lbsTimerPool->OnOsTimeout(7);
    EXPECT_EQ(a.timeouts, 1);
}

TEST_F(LbsTimerPoolTest, host_timer_expiry_reaches_the_listener_once) {
    CountingListener a;
    LbsTimer* timer = Create(&a);
    ASSERT_NE(timer, nullptr);
    timer->Arm(250);
    ASSERT_EQ(host.armedTimers.size(), 1u);
    EXPECT_EQ(host.armedTimers[0], std::make_pair(7, 250));
    EXPECT_TRUE(timer->IsArmed());

    host.lines.clear();
    // The second Arm is dropped, not treated as a restart: the host still has the single request
    // for 250 ms.
    timer->Arm(100);
    EXPECT_TRUE(host.Logged("Timer is already armed\n"));
    EXPECT_EQ(host.armedTimers.size(), 1u);

    g_lbsTimerPool->OnOsTimeout(8);  // someone else's identifier
    EXPECT_EQ(a.timeouts, 0);
    g_lbsTimerPool->OnOsTimeout(7);
    EXPECT_EQ(a.timeouts, 1);
    EXPECT_FALSE(timer->IsArmed());

    host.lines.clear();
    g_lbsTimerPool->OnOsTimeout(7);
    EXPECT_EQ(a.timeouts, 1);
    EXPECT_TRUE(host.Logged("Timer is not armed\n"));
}

TEST_F(LbsTimerPoolTest, disarm_and_release_of_the_host_timer) {
    CountingListener a;
    LbsTimer* timer = Create(&a);
    ASSERT_NE(timer, nullptr);
    timer->Disarm();
    EXPECT_TRUE(host.disarmedTimers.empty());  // not armed: nothing to tell the host
    timer->Arm(10);
    timer->Disarm();
    EXPECT_EQ(host.disarmedTimers, std::vector<int32_t>{7});
    // Releasing an armed timer disarms it before the host timer is destroyed, which gives the
    // second disarm entry.
    timer->Arm(10);
    g_lbsTimerPool->Release(timer);
    EXPECT_EQ(host.disarmedTimers.size(), 2u);
    EXPECT_EQ(host.destroyedTimers, std::vector<int32_t>{7});
    g_lbsTimerPool->OnOsTimeout(7);
    EXPECT_EQ(a.timeouts, 0);

    // Released, the host timer is created anew for the next listener.
    host.nextTimerId = 9;
    CountingListener b;
    LbsTimer* again = Create(&b);
    EXPECT_EQ(again, timer);
    EXPECT_EQ(host.createdTimers, (std::vector<int32_t>{7, 9}));
}

TEST_F(LbsTimerPoolTest, software_timer_fires_from_poll_after_its_deadline) {
    host.nextTimerId = 0;
    CountingListener a;
    LbsTimer* timer = Create(&a);
    ASSERT_NE(timer, nullptr);
    host.nowMs = 1000;
    timer->Arm(500);
    host.nowMs = 1500;
    g_lbsTimerPool->Poll();
    EXPECT_EQ(a.timeouts, 0);  // the deadline itself is not yet past
    host.nowMs = 1501;
    g_lbsTimerPool->Poll();
    EXPECT_EQ(a.timeouts, 1);
    g_lbsTimerPool->Poll();
    EXPECT_EQ(a.timeouts, 1);

    timer->Arm(100);
    timer->Disarm();
    host.nowMs = 5000;
    g_lbsTimerPool->Poll();
    EXPECT_EQ(a.timeouts, 1);
}

TEST_F(LbsTimerPoolTest, software_timer_deadline_across_the_clock_wrap) {
    host.nextTimerId = 0;
    CountingListener a;
    LbsTimer* timer = Create(&a);
    ASSERT_NE(timer, nullptr);
    // The sum 0xFFFFFF00 + 0x200 wraps to 0x100. At 0xFFFFFFF0 the deadline is still 0x110 ms
    // away, though a plain comparison would call it past; 0x101 is the first tick beyond it.
    host.nowMs = 0xFFFFFF00u;
    timer->Arm(0x200);  // deadline 0x100 after the wrap
    host.nowMs = 0xFFFFFFF0u;
    g_lbsTimerPool->Poll();
    EXPECT_EQ(a.timeouts, 0);
    host.nowMs = 0x50;
    g_lbsTimerPool->Poll();
    EXPECT_EQ(a.timeouts, 0);
    host.nowMs = 0x101;
    g_lbsTimerPool->Poll();
    EXPECT_EQ(a.timeouts, 1);
}

TEST_F(LbsTimerPoolTest, listener_may_rearm_from_its_timeout) {
    struct Rearming : LbsTimerListener {
        LbsTimer* timer = nullptr;
        int timeouts = 0;
        // The timer must already count as not armed when this runs, or the Arm below would be
        // turned away. The test arms once and the first two timeouts arm again, which makes three
        // requests; the third leaves the timer idle.
        void onTimeout() override {
            if (++timeouts < 3)
                timer->Arm(10);
        }
    } listener;
    LbsTimer* timer = Create(&listener);
    ASSERT_NE(timer, nullptr);
    listener.timer = timer;
    timer->Arm(10);
    g_lbsTimerPool->OnOsTimeout(7);
    g_lbsTimerPool->OnOsTimeout(7);
    g_lbsTimerPool->OnOsTimeout(7);
    EXPECT_EQ(listener.timeouts, 3);
    EXPECT_FALSE(timer->IsArmed());
    EXPECT_EQ(host.armedTimers.size(), 3u);
}

TEST_F(LbsTimerPoolTest, null_listener_gets_no_timer) {
    EXPECT_EQ(Create(nullptr), nullptr);
    // The null listener is turned away before the host is asked for a timer.
    EXPECT_TRUE(host.createdTimers.empty());
}

}  // namespace
