/*
 * Tests when peLowPowerAllowed grants low power, judging by motion, fix, vetter state and time
 * status. Inputs are either written directly through LowPowerInputs or gathered by
 * UpdateLowPowerInputs from the filter's own state. The method remembers track, time and refusals
 * between calls, so the turn and hysteresis tests depend on a sequence of calls with advancing
 * rt.lms.
 */
#include <gtest/gtest.h>

#include "engine/navigation/tests/OutputTestSupport.h"

namespace {

using out_test::Filter;
using out_test::kDeg;

LxPeKfLowPowerInputs Navigating() {
    LxPeKfLowPowerInputs in;
    in.fixValid = 1;
    in.vetterState = 0;
    in.timeStatus = 8;
    return in;
}

// Two calls one second apart, the track turning by 'turnDeg'; the answer of
// the second.
uint32_t AfterTurn(double speed, double turnDeg, uint8_t drTurning, float accel = 0.0f) {
    Filter f;
    f->SetMotionAccel(accel);
    LxPeSkfRt& rt = f.rt();
    rt.speed = speed;
    rt.bSpeedValid = 1;
    rt.bTrackValid = 1;
    rt.track = 10.0 * kDeg;
    rt.lms = 10000;
    f->LowPowerInputs() = Navigating();
    f->LowPowerInputs().drTurning = drTurning;
    // This call supplies the earlier track and its answer is dropped. The next comes 11000 - 10000
    // = 1000 ms later, so turnDeg is also the turn rate in degrees per second.
    f->peLowPowerAllowed(1, 0, 0, 0);
    rt.track = (10.0 + turnDeg) * kDeg;
    rt.lms = 11000;
    return f->peLowPowerAllowed(1, 0, 0, 0);
}

// The turn limit depends on speed: 2.5 deg/s is refused at 18 m/s, while 4.5 deg/s is allowed at
// 20 m/s. Braking at -1.5 is refused at 8 m/s and ignored at 12 m/s.
TEST(LxPeKF, low_power_is_refused_while_turning_or_braking) {
    struct Case {
        double speed;
        double turnDeg;
        uint8_t drTurning;
        float accel;
        uint32_t allowed;
    } cases[] = {
        {0.5, 90.0, 0, -0.5f, 1},                           // slow: no turn-rate test at all
        {20.0, 5.5, 0, 0.0f, 0},                            // fast turn above 5 deg/s
        {20.0, 4.5, 0, 0.0f, 1},  {18.0, 2.5, 0, 0.0f, 0},  // slower: 2 deg/s is the limit
        {18.0, 2.5, 1, 0.0f, 1},                            // unless dead reckoning reports a turn
        {12.0, 0.0, 0, -1.5f, 1},                           // braking at 12 m/s does not count
        {8.0, 0.0, 0, -1.5f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed * 100 + c.turnDeg);
        EXPECT_EQ(c.allowed, AfterTurn(c.speed, c.turnDeg, c.drTurning, c.accel));
    }
}

TEST(LxPeKF, low_power_needs_a_fix_the_vetter_and_the_time_of_week) {
    struct Case {
        uint8_t fix;
        int16_t vetter;
        uint32_t time;
        uint32_t allowed;
    } cases[] = {{1, 5, 8, 1}, {0, 5, 8, 0}, {1, 6, 8, 0}, {1, 5, 0, 0}};
    for (const Case& c : cases) {
        Filter f;
        // At this speed the turn test does not apply, so a single call is enough and a refusal
        // comes from the input under test.
        f.rt().speed = 0.5;
        f.rt().bSpeedValid = 1;
        LxPeKfLowPowerInputs& in = f->LowPowerInputs();
        in.fixValid = c.fix;
        in.vetterState = c.vetter;
        in.timeStatus = c.time;
        EXPECT_EQ(c.allowed, f->peLowPowerAllowed(0, 0, 0, 0));
    }
}

TEST(LxPeKF, low_power_inputs_come_from_the_epoch_navigated) {
    struct Case {
        uint8_t fix;
        int16_t vetter;
        bool timeLinked;
        uint32_t allowed;
    } cases[] = {{1, 5, true, 1}, {0, 5, true, 0}, {1, 30, true, 0}, {1, 0, false, 0}};
    for (const Case& c : cases) {
        Filter f;
        if (!c.timeLinked) {
            f.links.time = nullptr;
            // The filter is rebuilt so that it gets the links without time. This has to come
            // before the writes to rt below, which would be lost with the old filter.
            f.kf = std::make_unique<out_test::OutKf>(f.links);
        }
        f.rt().speed = 0.5;
        f.rt().bSpeedValid = 1;
        f.rt().bPosUsable = c.fix;
        f->DynState().vetter = c.vetter;
        f->UpdateLowPowerInputs();
        EXPECT_EQ(c.allowed, f->peLowPowerAllowed(0, 0, 0, 0))
            << int(c.fix) << " " << c.vetter << " " << c.timeLinked;
    }
}

TEST(LxPeKF, repeated_refusals_in_low_power_end_the_hysteresis) {
    Filter f;
    f->LowPower().request = 1;
    f->DynState().mode = 1;  // driving: the answer itself is always no
    f->LowPowerInputs() = Navigating();
    f->LowPowerInputs().feature11 = 1;
    LxPeSkfRt& rt = f.rt();
    rt.speed = 15.0;
    rt.bSpeedValid = 1;
    std::vector<uint32_t> answers;
    for (uint32_t t : {10000u, 10500u, 11000u, 11500u, 14000u}) {
        rt.lms = t;
        // The hysteresis hides the refusals at 10000, 10500 and 11000 ms, and the fourth at 11500
        // comes through as 0. The call at 14000 is 2500 ms later, so the count starts over and the
        // answer is 1 again.
        answers.push_back(f->peLowPowerAllowed(0, 0, 1, 1));
    }
    EXPECT_EQ(1, f->LowPower().enabledLatch);
    // Four within 1000 ms of each other; the gap above 1000 ms starts again.
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 1, 0, 1}), answers);
    EXPECT_EQ(0, f->LowPower().failures);
}

TEST(LxPeKF, hysteresis_only_once_both_engines_are_in_low_power) {
    Filter f;
    f->LowPower().request = 1;
    f->DynState().mode = 1;
    f->LowPowerInputs() = Navigating();
    f->LowPowerInputs().feature11 = 1;
    // With the last two arguments at 1 and 0 the refusal goes straight through, the latch stays
    // off and the request is kept.
    EXPECT_EQ(0u, f->peLowPowerAllowed(0, 0, 1, 0));
    EXPECT_EQ(0, f->LowPower().enabledLatch);
    EXPECT_EQ(1, f->LowPower().request);
}

}  // namespace
