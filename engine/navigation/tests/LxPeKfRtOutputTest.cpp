/*
 * Checks how the Kalman filter brings its last real-time output forward to the time of the current
 * fix, and when it calls the result usable. The RealTime fixture writes a known last output into
 * the solution; RealTimeNav then either propagates it into rec and returns 1, or restarts and
 * returns 0. The plain tests call the single steps directly: restart, one-second lead,
 * displacement, variance growth and smoothing. Times are in milliseconds and speeds in metres per
 * second.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/tests/TrackSpeedTestSupport.h"

namespace {

using ts_test::Filter;
using ts_test::kPi;

// Both altitudes are set to zero, so only horizontal movement counts.
double MovedM(const LxPeSkfRt& a, const LxPeSkfRt& b) {
    return lxpe_LlaDistance2d(LxPeLla{a.lla[0], a.lla[1], 0.0}, LxPeLla{b.lla[0], b.lla[1], 0.0});
}

// A usable last output 'ageMs' before the fix being reported.
struct RealTime : public testing::Test {
    // RealTimeNav changes the stored output, so a test calls this again before each further run.
    // ageMs is subtracted unsigned and must not exceed 500000; 2000 gives an output time of
    // 498000.
    void Prepare(uint32_t ageMs, double speed) {
        f->SetFixCount(20);
        f.s().m_fnReset = 3;
        f.s().m_lmsFix = 500000;
        LxPeSkfRt& out = f->MutableSolution().rtOut;
        out.bPosUsable = 1;
        out.lms = 500000 - ageMs;
        out.tt = out.lms;
        out.lla[0] = 48.0;
        out.lla[1] = 11.0;
        out.speed = speed;
        out.speedVar = 0.01;
        out.trackVar = 0.0001;
        // Tracks are in radians clockwise from north, so a quarter turn is east and only the
        // longitude should grow.
        out.track = kPi / 2.0;
        out.bTrackValid = 1;
        out.bSpeedValid = 1;
        out.estPosErr = 10.0;
        out.svs.Add(4);
        out.svs.Add(17);
        f.rt().tt = out.lms;
    }
    Filter f;
    LxPeSkfRt rec;
};

TEST_F(RealTime, the_satellite_set_is_kept_for_two_seconds) {
    struct Case {
        uint32_t ageMs;
        // The limit is inclusive: an output 2000 ms old keeps its satellites, one of 2001 ms loses
        // them.
        bool kept;
    } cases[] = {{2000, true}, {2001, false}, {500, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ageMs);
        Prepare(c.ageMs, 1.0);
        ASSERT_EQ(1, f->RealTimeNav(rec));
        // IsNotMember is zero for a satellite in the set, so comparing with zero turns it into "is
        // present". The reported copy and the stored solution have to agree.
        EXPECT_EQ(c.kept, rec.svs.IsNotMember(17) == 0);
        EXPECT_EQ(c.kept, f->Solution().rtOut.svs.IsNotMember(4) == 0);
        EXPECT_EQ(500000u, rec.lms);
    }
}

TEST_F(RealTime, propagation_moves_along_the_track) {
    Prepare(2000, 1.5);
    const LxPeSkfRt before = f->Solution().rtOut;
    ASSERT_EQ(1, f->RealTimeNav(rec));
    // 1.5 m/s for 2 s gives 3.0 m.
    EXPECT_NEAR(3.0, MovedM(rec, before), 0.01);
    EXPECT_GT(rec.lla[1], before.lla[1]);  // east
    EXPECT_EQ(before.tt + 2000, rec.tt);
    EXPECT_EQ(1, rec.bPosUsable);
    // The track served to propagate the position, yet the propagated record does not offer it as
    // usable.
    EXPECT_EQ(0, rec.bTrackUsable);
    ASSERT_EQ(1u, f.out.stored.size());
}

TEST_F(RealTime, fast_propagation_is_never_usable_without_the_feature) {
    Prepare(1000, 12.0);
    ASSERT_EQ(1, f->RealTimeNav(rec));
    EXPECT_EQ(0, rec.bPosUsable);
    // Only the reported record is marked down; the stored output stays usable, so a later call can
    // still propagate from it.
    EXPECT_EQ(1, f->Solution().rtOut.bPosUsable);
    f.settings.SetFeature(11, true);
    Prepare(1000, 12.0);
    ASSERT_EQ(1, f->RealTimeNav(rec));
    EXPECT_EQ(1, rec.bPosUsable);
}

TEST_F(RealTime, a_slow_receiver_long_after_the_update_keeps_the_report_usable) {
    Prepare(10000, 0.5);
    ASSERT_EQ(1, f->RealTimeNav(rec));
    EXPECT_EQ(0, rec.bPosUsable);
    // The record itself is unusable after 10 s, but the filter's own flag is still set. The two
    // flags answer different questions and must not be merged.
    EXPECT_EQ(1, f.s().m_bPosUsable);
    // Beyond 15 s it is not.
    Prepare(16000, 0.5);
    // Cleared by hand because the first half left it at 1; the check below then shows that the
    // call did not set it again.
    f.s().m_bPosUsable = 0;
    ASSERT_EQ(1, f->RealTimeNav(rec));
    EXPECT_EQ(0, f.s().m_bPosUsable);
}

TEST_F(RealTime, a_poor_accuracy_is_not_usable) {
    Prepare(1000, 1.0);
    // Replaces the 10 m from Prepare and leaves all else as it was, so the accuracy alone makes
    // the record unusable.
    f->MutableSolution().rtOut.estPosErr = 401.0;
    ASSERT_EQ(1, f->RealTimeNav(rec));
    EXPECT_EQ(0, rec.bPosUsable);
    // With dead-reckoning input off the filter's own covariance decides.
    Prepare(1000, 1.0);
    // The poor estimate stays in place here, which shows that it no longer counts once
    // m_bDrInputOff is set.
    f->MutableSolution().rtOut.estPosErr = 401.0;
    f->MutableSolution().rtOut.covN = 100.0;
    f->MutableSolution().rtOut.covE = 100.0;
    f.s().m_bDrInputOff = 1;
    ASSERT_EQ(1, f->RealTimeNav(rec));
    EXPECT_EQ(1, rec.bPosUsable);
}

TEST_F(RealTime, a_negative_interval_restarts_the_output) {
    Prepare(0, 1.0);
    // The output lies 100 ms after the fix at 500000. As a plain unsigned difference that would be
    // 4294967196 ms, a huge age, so the interval has to be seen as negative.
    f->MutableSolution().rtOut.lms = 500100;
    EXPECT_EQ(0, f->RealTimeNav(rec));
    EXPECT_EQ(0, rec.bPosUsable);
    // The same altitude as in the restart without an initial position, tested below.
    EXPECT_EQ(-6378037.0, rec.lla[2]);
}

TEST_F(RealTime, an_unusable_or_reset_output_restarts_from_the_initial_position) {
    Prepare(1000, 1.0);
    // Prepare sets 3, which lets propagation run; 20 alone forces the restart. The second half
    // restarts for the other reason, an unusable last output.
    f.s().m_fnReset = 20;
    EXPECT_EQ(0, f->RealTimeNav(rec));
    Prepare(1000, 1.0);
    f->MutableSolution().rtOut.bPosUsable = 0;
    EXPECT_EQ(0, f->RealTimeNav(rec));
    // Even a restarted record carries the time of the fix, not the old output time of 499000.
    EXPECT_EQ(500000u, rec.tt);
}

TEST(LxPeKF, restart_without_an_initial_position_reports_the_earth_centre) {
    Filter f;
    f.s().m_lmsFix = 777;
    LxPeSkfRt rt;
    // These leftovers show what a restart clears and what it keeps: speed, track validity and
    // entry speed go, while altSmooth survives at 12.0.
    rt.bPosUsable = 1;
    rt.speed = 5.0;
    rt.bTrackValid = 1;
    rt.entrySpeed = 9.0;
    rt.altSmooth = 12.0;
    LxPeSkfRt rec;
    f->RtInit(rt, rec);
    EXPECT_EQ(0.0, rec.lla[0]);
    EXPECT_EQ(0.0, rec.lla[1]);
    EXPECT_EQ(-6378037.0, rec.lla[2]);
    EXPECT_EQ(0, rec.bPosUsable);
    EXPECT_EQ(777u, rec.tt);
    EXPECT_EQ(0.0, rec.speed);
    EXPECT_EQ(0, rec.bTrackValid);
    EXPECT_EQ(0.0, rec.entrySpeed);
    EXPECT_EQ(1000000.0, rec.entrySpeedVar);
    // The very large variances keep the zeroed speed and track from passing as real knowledge.
    EXPECT_EQ(1000000.0, rec.trackVar);
    EXPECT_EQ(12.0, rec.altSmooth);
    EXPECT_EQ(0, rec.bEstInit);
    EXPECT_EQ(3000.0, rec.estPosErr);

    LxPeKfInitPos& ip = f->MutableConfig().initPos;
    // With this mode the configured position is taken over, and its uncertainty of 5000 m replaces
    // the default of 3000 m.
    ip.mode = SKF_EST;
    ip.latDeg = 48.1;
    ip.lonDeg = 11.6;
    ip.altM = 500.0;
    ip.horizontalUncM = 5000.0f;
    f->RtInit(rt, rec);
    EXPECT_EQ(48.1, rec.lla[0]);
    EXPECT_EQ(500.0, rec.lla[2]);
    EXPECT_EQ(1, rec.bEstInit);
    EXPECT_EQ(5000.0, rec.estPosErr);
}

TEST(LxPeKF, leading_by_one_second_moves_at_most_fifteen_metres) {
    struct Case {
        double speed;
        // The lead is speed times one second, cut at 15 m: 30 m/s moves 15 m, 10 m/s moves 10 m,
        // and 15 m/s just reaches the limit.
        double moved;
    } cases[] = {{30.0, 15.0}, {10.0, 10.0}, {15.0, 15.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        Filter f;
        LxPeSkfRt rec;
        rec.lla[0] = 37.5;
        rec.lla[1] = 127.0;
        rec.speed = c.speed;
        rec.speedVar = 0.01;
        rec.trackVar = 0.0001;
        rec.bTrackValid = 1;
        // The raw track points north and the smoothed one east, so the direction moved tells which
        // of them was used.
        rec.track = 0.0;
        rec.trackSmooth = kPi / 2.0;
        rec.tt = 1000;
        const LxPeSkfRt before = rec;
        f->RtLeadOneSecond(rec);
        EXPECT_NEAR(c.moved, MovedM(rec, before), 0.01);
        EXPECT_NEAR(37.5, rec.lla[0], 1e-9);  // along the smoothed track, east
        // The lead shifts the position but leaves the time stamp alone.
        EXPECT_EQ(1000u, rec.tt);
    }
}

TEST(LxPeKF, fresh_output_is_reported_as_the_filter_left_it) {
    Filter f;
    f.s().m_lmsFix = 9000;
    f.s().m_eDyn = 1;
    f.s().m_bKfUpdated = 1;
    f->SetFixCount(5);
    LxPeSkfRt& out = f->MutableSolution().rtOut;
    // Equal to m_lmsFix, so there is no gap to propagate across and the position must come out
    // unchanged.
    out.tt = 9000;
    out.lla[0] = 37.5;
    out.speed = 10.0;
    out.bTrackValid = 1;
    out.trackSmooth = 0.0;
    f->PrepareRtOutput(LxPeSkfRt());
    ASSERT_EQ(1u, f.out.reports.size());
    EXPECT_EQ(37.5, f.out.reports[0].lla[0]);
    f.settings.SetFeature(4, true);
    f->PrepareRtOutput(LxPeSkfRt());
    ASSERT_EQ(2u, f.out.reports.size());
    // 'out' refers to the live solution. The 10 m between it and the report show that the lead
    // went into the reported copy only.
    EXPECT_NEAR(10.0, MovedM(f.out.reports[1], out), 0.01);
}

TEST(LxPeKF, displacement_uses_the_dead_reckoning_heading_when_available) {
    Filter f;
    LxPeSkfRt rec;
    rec.bTrackValid = 1;
    rec.track = 0.0;
    rec.speed = 10.0;
    rec.speedVar = 1.0;
    rec.trackVar = 0.01;
    LxPeTsDisplacement d;
    f->GetTsDisplacement(rec, 2.0, &d);
    EXPECT_NEAR(20.0, d.dN, 1e-9);
    // Along the track the speed error counts: variance 1.0 times 2 s squared is 4. Across it the
    // angle error counts: 20 m squared times 0.01 is also 4.
    EXPECT_NEAR(4.0, d.varN, 1e-9);
    EXPECT_NEAR(400.0 * 0.01, d.varE, 1e-9);
    f.dr.state.headingAvailable = 1;
    f.dr.state.headingDeg = 90.0;
    f.dr.state.headingVar = 0.0001;
    f->GetTsDisplacement(rec, 2.0, &d);
    EXPECT_NEAR(20.0, d.dE, 1e-9);
    // The heading variance of 0.0001 enters as 0.0003. The motion is now east, so the angle error
    // shows up in the north variance.
    EXPECT_NEAR(400.0 * 0.0003, d.varN, 1e-9);
    // Walking in class 1 over a long gap goes back to the track.
    f.dr.state.motionClass = 1;
    f->GetTsDisplacement(rec, 2.5, &d);
    EXPECT_NEAR(25.0, d.dN, 1e-9);
    // Without a track only the variance grows.
    rec.bTrackValid = 0;
    f->GetTsDisplacement(rec, 2.0, &d);
    EXPECT_EQ(0.0, d.dN);
    EXPECT_NEAR(2.0, d.varE, 1e-9);
}

TEST(LxPeKF, speed_becomes_invalid_as_its_variance_grows_without_a_track) {
    Filter f;
    LxPeSkfRt rec;
    rec.bSpeedValid = 1;
    rec.speedVar = 390.0;
    rec.lms = 100;
    f->PropTrackSpeedVar(rec, 1.0, 0.0, 0);
    // One second adds 9 to 390, which is still valid; the next step goes over the limit and clears
    // the flag.
    EXPECT_EQ(399.0, rec.speedVar);
    EXPECT_EQ(1, rec.bSpeedValid);
    EXPECT_EQ(1100u, rec.lms);
    f->PropTrackSpeedVar(rec, 1.0, 0.0, 0);
    EXPECT_EQ(0, rec.bSpeedValid);
    rec.bTrackValid = 1;
    rec.trackVar = 0.01;
    f.s().m_eDyn = 2;
    f.s().m_fTrackRateNoise = 0.1f;
    f->PropTrackSpeedVar(rec, 2.0, 0.0, 0);
    // Rate noise times time, squared, is added: (0.1 * 2)^2 = 0.04. The tolerance is wider than
    // elsewhere because the rate noise is a float.
    EXPECT_NEAR(0.01 + 0.04, rec.trackVar, 1e-8);
    // With the last argument set, the given variance replaces the old one instead of adding to it.
    f->PropTrackSpeedVar(rec, 2.0, 0.5, 1);
    EXPECT_EQ(0.5, rec.trackVar);
}

TEST(LxPeKF, altitude_and_speed_smoothing) {
    Filter f;
    f->SetStatusBits(1u << 3);
    f->SetFixCount(40);
    f.cov.Set(7, 7, 16.0);
    LxPeSkfRt& rt = f.rt();
    rt.bSpeedValid = 1;
    rt.speed = 0.05;
    rt.lla[2] = 100.0;
    rt.altSmooth = 0.0;
    rt.estPosErr = 100.0;
    f->SmoothAltAndSpeed(0);
    // One step from 0 toward 100 m: 0.002 * 100 = 0.2. The altitude variance of 16 set above gives
    // the sigma of 4.
    EXPECT_NEAR(0.2, rt.altSmooth, 1e-9);  // a = 0.002 when standing still
    EXPECT_EQ(4.0, rt.altSigma);           // capped by the filter's altitude variance
    rt.estPosErr = 10.0;
    rt.altSigma = 0.0;
    f->SmoothAltAndSpeed(0);
    EXPECT_EQ(3.0, rt.altSigma);  // never below 3 m
    rt.speed = 10.0;
    // The argument 1 skips the smoothing, so altitude and speed jump straight to their raw values.
    f->SmoothAltAndSpeed(1);
    EXPECT_EQ(100.0, rt.altSmooth);
    EXPECT_EQ(10.0, rt.speedSmooth);
}

TEST(LxPeKF, speed_smoothing_eases_in_while_walking) {
    Filter f;
    f->SetFixCount(40);
    LxPeSkfRt& rt = f.rt();
    rt.speed = 1.2;
    rt.speedSmooth = 0.0;
    f.s().m_lmsFix = 10000;
    // The calls build on each other: the coefficient falls with the time since this one. After 4 s
    // it is 1 - 4/10 = 0.6, and after 15 s it rests at the floor of 0.1.
    EXPECT_EQ(1.0, f->GetSpdSmoothCoeff(0));
    rt.speedSmooth = 1.0;
    f.s().m_lmsFix = 14000;
    EXPECT_NEAR(0.6, f->GetSpdSmoothCoeff(0), 1e-9);
    f.s().m_lmsFix = 25000;
    EXPECT_NEAR(0.1, f->GetSpdSmoothCoeff(0), 1e-9);
    // With fewer fixes the coefficient is a fixed 0.5, whatever the elapsed time.
    f->SetFixCount(20);
    EXPECT_EQ(0.5, f->GetSpdSmoothCoeff(0));
}

}  // namespace
