/*
 * Drives the user dynamics classifier with a sequence of speeds and checks the class, flags and
 * counters it derives. DynFixture::Step advances the clock by a second, gives the measurement
 * manager the time and speed, and then calls Update, which reads them through that manager. The
 * time must be set before Update, since the quiet and recent-motion flags depend on the time since
 * driving was last seen. State builds up from step to step, so tests that need a clean start make
 * a new fixture.
 */
#include "engine/measurement/LxMeUserDynamic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/measurement/LxMeMsmtMgr.h"
#include "engine/measurement/tests/MeasTestDoubles.h"

namespace {

// Keeps the calls in order, so that a test can check both how often the observer was called and
// with what.
class CountingObserver : public LxMeUserDynObserver {
  public:
    void OnUserDynamics(int code, uint32_t state) override {
        codes.push_back(code);
        states.push_back(state);
    }
    std::vector<int> codes;
    std::vector<uint32_t> states;
};

struct DynFixture {
    // Members are built in declaration order, so win and posEng must stand before mgr, and mgr
    // before dyn. The observer is declared last but is attached in the constructor body, when it
    // already exists.
    DynFixture() : mgr(&win.mkf, &posEng, &win, 0, 0), dyn(&mgr) { dyn.SetObserver(&observer); }

    // One epoch a second at the speed.
    uint32_t Step(uint16_t speed) {
        ++seconds;
        mgr.SetExternalTimes(0, seconds, 0.0);
        mgr.SetUserDynamics(speed, 0.5f);
        dyn.Update();
        return dyn.GetState();
    }

    RecordingEngine engine;
    RecordingPosEng posEng;
    TableWinMgr win;
    LxMeMsmtMgr mgr;
    LxMeUserDynamic dyn;
    CountingObserver observer;
    double seconds = 100.0;
};

TEST(LxMeUserDynamic, new_class_needs_four_equal_candidates) {
    // A speed of 10 is class 1 and 50 is class 2. In the last case the 10 at update 4 drops the
    // two candidates gathered so far, so the count starts again at update 5 and the class changes
    // at update 8.
    const struct Case {
        const char* name;
        std::vector<uint16_t> speeds;
        std::vector<uint32_t> states;
    } cases[] = {
        {"first update is taken at once", {10, 10, 10, 10}, {1, 1, 1, 1}},
        {"train on the fourth", {10, 50, 50, 50, 50}, {1, 1, 1, 1, 2}},
        {"an interruption restarts the count",
         {10, 50, 50, 10, 50, 50, 50, 50},
         {1, 1, 1, 1, 1, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        DynFixture f;
        for (size_t i = 0; i < c.speeds.size(); ++i) {
            EXPECT_EQ(f.Step(c.speeds[i]), c.states[i]) << c.name << " update " << i + 1;
        }
    }
}

TEST(LxMeUserDynamic, observer_hears_each_time_the_state_is_set) {
    DynFixture f;
    f.Step(0);  // the first update sets STATIONARY, which it was already
    // Three of these four updates only gather candidates. The fourth sets DRIVING and makes the
    // second observer call.
    for (int i = 0; i < 4; ++i) {
        f.Step(6);
    }
    EXPECT_EQ(f.observer.codes, (std::vector<int>{1, 1}));
    EXPECT_EQ(f.observer.states, (std::vector<uint32_t>{0, 1}));
}

TEST(LxMeUserDynamic, speed_thresholds_of_the_classes) {
    const struct Case {
        uint16_t speed;
        uint32_t state;
    } cases[] = {{5, 0}, {6, 1}, {44, 1}, {45, 2}, {83, 2}, {84, 3}};
    // A new fixture for each speed lets its first update set the class without the wait for four
    // candidates.
    for (const Case& c : cases) {
        DynFixture f;
        EXPECT_EQ(f.Step(c.speed), c.state) << c.speed;
        const char* names[] = {"STATIONARY", "DRIVING", "TRAIN", "FLYING"};
        EXPECT_STREQ(LxMeUserDynamic::StateName(c.state), names[c.state]);
    }
    EXPECT_STREQ(LxMeUserDynamic::StateName(9), "UNKNOWN");
}

TEST(LxMeUserDynamic, exclude_flag_has_hysteresis) {
    DynFixture f;
    const struct {
        uint16_t speed;
        uint8_t exclude;
        uint8_t fast;
    } steps[] = {{13, 0, 0}, {14, 1, 0}, {6, 1, 0}, {18, 1, 1}, {5, 0, 0}};
    for (const auto& s : steps) {
        f.Step(s.speed);
        EXPECT_EQ(f.dyn.GetExcludeMacqLacq(), s.exclude) << s.speed;
        EXPECT_EQ(f.dyn.GetFast(), s.fast) << s.speed;
    }
}

TEST(LxMeUserDynamic, eleven_moving_updates_clear_the_initial_flag) {
    DynFixture f;
    for (int i = 0; i < 10; ++i) {
        f.Step(10);
    }
    EXPECT_EQ(f.dyn.GetInitFlag(), 1);
    EXPECT_EQ(f.dyn.GetQuiet(), 0);
    f.Step(10);
    EXPECT_EQ(f.dyn.GetInitFlag(), 0);

    // A quiet update in between restarts the count.
    DynFixture g;
    g.Step(10);
    for (int i = 0; i < 4; ++i) {
        g.Step(0);  // DRIVING through the debounce, then STATIONARY
    }
    // The one driving update and the four that follow it all count, because none of them is quiet
    // yet.
    ASSERT_EQ(g.dyn.GetMotionCount(), 5);
    // Step adds one more second, so the next update comes 41 s after the last one, well past the
    // 30 s that quiet needs.
    g.seconds += 40.0;
    g.Step(0);
    EXPECT_EQ(g.dyn.GetQuiet(), 1);
    EXPECT_EQ(g.dyn.GetMotionCount(), 0);
    for (int i = 0; i < 4; ++i) {
        g.Step(10);
    }
    EXPECT_EQ(g.dyn.GetMotionCount(), 1);  // DRIVING again only on the fourth
    EXPECT_EQ(g.dyn.GetInitFlag(), 1);
}

TEST(LxMeUserDynamic, recent_motion_lasts_180_s_and_quiet_comes_after_30_s) {
    const struct Case {
        double sinceDrivingS;
        uint8_t quiet;
        uint8_t recent;
    } cases[] = {
        {29.999, 0, 1},
        {30.0, 1, 1},
        {179.999, 1, 1},
        {180.0, 1, 0},
    };
    for (const Case& c : cases) {
        DynFixture f;
        f.Step(10);  // DRIVING at once
        for (int i = 0; i < 4; ++i) {
            f.Step(0);
        }
        ASSERT_EQ(f.dyn.GetState(), 0u);
        const double drivingS = f.dyn.GetLastTimeMs(LxMeUserDynamic::DRIVING) / 1000.0;
        EXPECT_EQ(f.dyn.GetRecentDriving(), 1);
        // Step adds a second before it sets the time, hence the - 1.0. For 30.0 the update falls
        // exactly 30 s after the last driving time, which already counts as quiet; at exactly 180
        // s the motion is no longer recent.
        f.seconds = drivingS + c.sinceDrivingS - 1.0;
        f.Step(0);
        EXPECT_EQ(f.dyn.GetQuiet(), c.quiet) << c.sinceDrivingS;
        EXPECT_EQ(f.dyn.GetRecentMotion(), c.recent) << c.sinceDrivingS;
        EXPECT_EQ(f.dyn.GetRecentDriving(), c.recent) << c.sinceDrivingS;
    }
}

}  // namespace
