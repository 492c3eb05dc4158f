/*
 * These tests check how a one-second phase is derived from heartbeat times and how a time is then
 * moved to the nearest tick with that phase. A heartbeat sets the phase and is remembered, later
 * ones are compared with it, and the target time uses whichever phase is stored. Since that state
 * lives in the group object, tests that need a clean start build a new one.
 */
#include "engine/chip/acq/LxMeGroupMgr.h"

#include <gtest/gtest.h>

#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

TEST(LxMeGroupMgr, the_first_heartbeat_sets_the_phase_100_ms_before_it) {
    RecordingEngine engine;
    LxMeGroupMgr group(1000);
    uint16_t phase = 0;
    // The out parameter gets the heartbeat modulo the period, 123456 % 1000 = 456, while the
    // stored phase is 456 - 100 = 356.
    EXPECT_EQ(group.rcvdHeartbeat(123456, 1000, &phase), 0);
    EXPECT_EQ(phase, 456);
    EXPECT_DOUBLE_EQ(group.Get1HzPhaseMs(), 356.0);
    EXPECT_TRUE(group.IsPhaseInitialised());
    EXPECT_TRUE(group.IsHeartbeatSeen());
    EXPECT_EQ(group.GetLastHeartbeat(), 123456u);

    // A heartbeat within 100 ms of the second wraps the phase.
    LxMeGroupMgr early(1000);
    early.rcvdHeartbeat(5040, 1000, &phase);
    // 5040 % 1000 = 40, and 40 - 100 = -60 wraps to 940.
    EXPECT_DOUBLE_EQ(early.Get1HzPhaseMs(), 940.0);
}

TEST(LxMeGroupMgr, later_heartbeats_report_a_drift_of_more_than_10_ms) {
    // The offsets are measured against 456. 124466 is exactly 10 ms off and still counts as
    // steady, while 124445 is 11 ms off and is reported.
    struct Case {
        uint32_t heartbeat;
        int change;
    } cases[] = {{124470, 1}, {124460, 0}, {124466, 0}, {124445, 1},
                 {124446, 0}, {124956, 1}, {125455, 0}, {124457, 0}};
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxMeGroupMgr group(1000);
        uint16_t phase = 0;
        group.rcvdHeartbeat(123456, 1000, &phase);
        EXPECT_EQ(group.rcvdHeartbeat(c.heartbeat, 1000, &phase), c.change) << c.heartbeat;
        // The phase handed back remains that of the first heartbeat: 124470 gives 456, not 470.
        EXPECT_EQ(phase, 456) << c.heartbeat;
        EXPECT_EQ(group.GetLastHeartbeat(), c.heartbeat);
    }
}

TEST(LxMeGroupMgr, a_long_period_takes_the_heartbeat_as_it_comes) {
    RecordingEngine engine;
    LxMeGroupMgr group(1000);
    uint16_t phase = 0;
    group.rcvdHeartbeat(1000, 2000, &phase);
    // 7777 % 2000 = 1777. This is far from the first phase of 1000, yet no change is reported.
    EXPECT_EQ(group.rcvdHeartbeat(7777, 2000, &phase), 0);
    EXPECT_EQ(phase, 1777);
}

TEST(LxMeGroupMgr, target_time_is_the_nearest_phase_aligned_tick) {
    // With phase 500, 1999 is 499 past the tick at 1500 and goes back to it, while 2001 is 501
    // past and goes on to 2500.
    struct Case {
        uint32_t t;
        uint32_t target;
    } cases[] = {{1234, 1500}, {1800, 1500}, {1500, 1500}, {2001, 2500},
                 {1999, 1500}, {300, 500},   {0, 500}};
    RecordingEngine engine;
    LxMeGroupMgr group(1000);
    group.Set1HzPhaseMs(2500.0);  // brought into [0, 1000): 500
    EXPECT_TRUE(group.Is1HzPhaseSet());
    EXPECT_DOUBLE_EQ(group.Get1HzPhaseMs(), 500.0);
    for (const Case& c : cases) {
        EXPECT_EQ(group.getTargetTimeLms(c.t), c.target) << c.t;
    }
    EXPECT_TRUE(
        engine.host.Logged("<LxMeGroupMgr::getTargetTimeLms> <TargetTime = 1500> "
                           ",CurrentTime=1234, usReqPhase=500\n"));
    // Logged when the target changes: after 1234 and again after 2001.
    EXPECT_EQ(engine.host.CountLogged("<TargetTime = 1500>"), 2u);
}

TEST(LxMeGroupMgr, target_time_never_goes_below_zero) {
    RecordingEngine engine;
    LxMeGroupMgr group(1000);
    group.Set1HzPhaseMs(100.0);
    // d = 400 - 100 = 300 > t? no: t = 400 gives 100.
    EXPECT_EQ(group.getTargetTimeLms(400), 100u);
    group.Set1HzPhaseMs(900.0);
    // t = 200: d = 200 - 900 + 1000 = 300 > 200, so the time stays.
    EXPECT_EQ(group.getTargetTimeLms(200), 200u);
}

TEST(LxMeGroupMgr, target_time_from_the_last_heartbeat) {
    RecordingEngine engine;
    LxMeGroupMgr group(1000);
    uint16_t phase = 0;
    group.rcvdHeartbeat(10100, 1000, &phase);  // phase 0
    // With the flag set, the time passed in is ignored: the heartbeat at 10100 is 100 past the
    // tick at 10000.
    EXPECT_EQ(group.getTargetTimeLms(55555, true), 10000u);
}

}  // namespace
