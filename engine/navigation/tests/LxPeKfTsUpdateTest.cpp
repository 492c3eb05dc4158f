/*
 * Exercises the update side of the track-and-speed filter: resets after gaps, the zero-speed
 * threshold, the track and speed updates, sigma scaling, smoothing and the usability flags. A
 * sample (LxPeTsSample) carries one epoch's measurement, which the steps may alter before it is
 * blended into the running state in LxPeSkfRt. Single steps are called directly with a chosen
 * state, and the tests of tSFilter then run whole epochs. Many cases set a measurement variance
 * near zero or a state variance that is huge, which makes the gain about 1, so that limits and
 * damping show up undisturbed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/tests/TrackSpeedTestSupport.h"

namespace {

using ts_test::Filter;
using ts_test::kDeg;
using ts_test::kPi;
using ts_test::Velocity;

// A sample valid in both track and speed, with radians and m/s throughout. A test that needs a
// missing track or speed starts from a plain LxPeTsSample instead.
LxPeTsSample Sample(double track, double speed, double trackVar = 0.01, double speedVar = 0.1) {
    LxPeTsSample s;
    s.track = track;
    s.dTrackSigma2 = trackVar;
    s.speed = speed;
    s.speedCopy = speed;
    s.speedVar = speedVar;
    s.bTrackValid = 1;
    s.bSpeedValid = 1;
    return s;
}

// Two separate clocks can cause the reset: a gap between the epoch and rt.lms of more than about
// 30 s in either direction, or more than 60000 ms between m_lmsFix and m_lmsTsRef.
TEST(LxPeKF, long_gaps_reset_track_and_speed) {
    struct Case {
        int32_t gapMs;
        int32_t outageMs;
        int reset;
    } cases[] = {
        {30500, 0, 1}, {29900, 0, 0}, {-30500, 0, 1}, {1000, 60001, 1}, {1000, 60000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gapMs << " " << c.outageMs);
        Filter f;
        f->SetFixCount(20);
        LxPeSkfRt& rt = f.rt();
        rt.lms = 100000;
        rt.track = 0.0;
        rt.speed = 3.0;
        rt.stchHistory[0] = 0.2;
        // A negative gap works through unsigned wrap-around: 100000 - 30500 gives 69500.
        f.s().m_lmsEpoch = rt.lms + c.gapMs;
        f.s().m_lmsMsmt = f.s().m_lmsEpoch;
        f.s().m_lmsTsRef = 200000;
        f.s().m_lmsFix = 200000 + c.outageMs;
        LxPeTsSample iTS = Sample(1.0, 7.0, 0.02, 0.3);
        double dt = 0.0;
        EXPECT_EQ(c.reset, f->resetRTForLongOutage(rt, iTS, &dt));
        EXPECT_NEAR(c.gapMs / 1000.0, dt, 1e-9);
        // The raw speed is stored whether or not there is a reset, while speed and lms below
        // change only with one.
        EXPECT_EQ(7.0, rt.speedRaw);
        if (c.reset == 0) {
            EXPECT_EQ(3.0, rt.speed);
            EXPECT_EQ(100000u, rt.lms);
            continue;
        }
        EXPECT_EQ(7.0, rt.speed);
        EXPECT_EQ(1.0, rt.track);
        EXPECT_NEAR(std::sin(1.0), rt.sinTrack, 1e-12);
        EXPECT_EQ(0.02, rt.trackVar);
        EXPECT_EQ(0.3, rt.speedVar);
        EXPECT_EQ(1.0, rt.trackSmooth);
        EXPECT_EQ(f.s().m_lmsMsmt, rt.lms);
        // The smoothing history has to go as well, or tracks from before the gap would be compared
        // with the new one.
        EXPECT_EQ(LxPeSkfRt::kStchEmpty, rt.stchHistory[0]);
    }
}

TEST(LxPeKF, reset_in_a_tunnel_takes_the_gyro_heading) {
    Filter f;
    f->SetFixCount(20);
    f.rt().lms = 0;
    f.rt().trackVar = 1.0;
    f.s().m_lmsEpoch = 40000;
    // The tunnel shows only through this hold count; bInTunnel is not set here.
    f.s().m_cTunnelHold = 3;
    f.dr.state.gyroHeadingAvailable = 1;
    f.dr.state.gyroHeadingDeg = 90.0;
    // With zero variance the gyro heading outweighs the sample track of 0 and is taken in full.
    f.dr.state.headingVar = 0.0;
    LxPeTsSample iTS = Sample(0.0, 10.0, 1.0);
    double dt = 0.0;
    ASSERT_EQ(1, f->resetRTForLongOutage(f.rt(), iTS, &dt));
    EXPECT_NEAR(kPi / 2.0, f.rt().track, 1e-9);
    // The sample is rewritten too, so later steps of the epoch do not pull the track back to the
    // old direction.
    EXPECT_NEAR(kPi / 2.0, iTS.track, 1e-9);
    EXPECT_EQ(1, f.rt().bTrackValid);
}

TEST(LxPeKF, zero_speed_threshold_and_tunnel_speed_limit) {
    struct Case {
        const char* what;
        double speed;
        uint8_t tunnel, airborne, pass, tight, extLocOnly;
        double maxPost;
        // Speeds below thr are reported as 0: 0.2 is under 0.25 and stops, 0.3 is not and stays.
        // Without tight convergence the threshold grows to 0.33 x 60 = 19.8, which stops even 5
        // m/s.
        double thr, outSpeed;
    } cases[] = {
        {"45 m/s in a tunnel", 45.0, 1, 0, 1, 1, 0, 0.0, 1.0, 40.0},
        {"45 m/s in a tunnel when airborne", 45.0, 1, 1, 1, 1, 0, 0.0, 1.0, 45.0},
        {"45 m/s in the open", 45.0, 0, 0, 1, 1, 0, 0.0, 0.25, 45.0},
        {"slow in the open", 0.2, 0, 0, 1, 1, 0, 0.0, 0.25, 0.0},
        {"failed velocity floors at 1 m/s", 0.9, 0, 0, 0, 1, 0, 0.0, 1.0, 0.0},
        {"residuals below the default", 0.3, 0, 0, 1, 1, 0, 60.0, 0.25, 0.3},
        {"residuals scaled without tight convergence", 5.0, 0, 0, 1, 0, 0, 60.0, 19.8, 0.0},
        {"external location only", 0.1, 0, 0, 1, 1, 1, 0.0, 0.0, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Filter f;
        f.s().m_eDyn = 2;
        // The filter state gets the same speed as the sample, so the two do not contradict each
        // other.
        f.s().x[1] = c.speed;
        f.s().bInTunnel = c.tunnel;
        f.s().airborne = c.airborne;
        f.s().bTightConvergeFlag = c.tight;
        f.s().m_bExtLocOnly = c.extLocOnly;
        LxPeTsSample iTS = Sample(0.0, c.speed, 0.01, 0.04);
        LxPeLsqVelResult v = Velocity(c.speed, 0.0);
        v.posterioriResiduals.count = 1;
        v.posterioriResiduals.values[0] = c.maxPost;
        // A negative start value proves that the threshold is written even where 0 is expected.
        double thr = -1.0;
        f->ZeroSpeedThreshold(iTS, &thr, v, c.pass, 5);
        EXPECT_NEAR(c.thr, thr, 1e-6);
        EXPECT_NEAR(c.outSpeed, iTS.speed, 1e-9);
    }
}

TEST(LxPeKF, tunnel_exit_without_a_speed_uses_distance_over_time) {
    Filter f;
    LxPeKfTsState& s = f.s();
    s.m_eDyn = 1;
    s.bInTunnel = 1;
    s.m_cTunnelHold = 6;
    s.m_lmsMsmt = 200000;
    s.m_lastGoodLla = {48.0, 11.0, 500.0};
    LxPeLla fix;
    // The new position lies 100 m north of the last good one, and 10 s have passed since rt.lms,
    // hence 10 m/s. Counting from the entrance 60 s ago would give only 1.7 m/s.
    lxpe_LlaAddOffset(&fix, s.m_lastGoodLla, LxPeNed{100.0, 0.0, 0.0});
    f->MutableSolution().latDeg = fix.latDeg;
    f->MutableSolution().lonDeg = fix.lonDeg;
    f->MutableSolution().altM = fix.heightM;
    f.rt().lms = 190000;
    f.rt().entrySpeed = 20.0;
    f.rt().entrySpeedVar = 0.0;
    f.rt().entryLms = 140000;  // 60 s before
    // No valid speed goes in; the call supplies one and sets bSpeedValid itself.
    LxPeTsSample iTS;
    iTS.speedVar = 0.04;
    double thr = 0.0;
    f->ZeroSpeedThreshold(iTS, &thr, Velocity(0.0, 0.0), 0, 3);
    EXPECT_EQ(1.0, thr);
    EXPECT_EQ(1, s.m_bTunnelExit);
    EXPECT_EQ(1, iTS.bSpeedValid);
    EXPECT_NEAR(10.0, iTS.speed, 1e-6);

    // A sample whose speed is as uncertain as the entrance speed meets it half way.
    f.rt().entrySpeedVar = 0.04;
    iTS = Sample(0.0, 10.0, 0.01, 0.04);
    f->ZeroSpeedThreshold(iTS, &thr, Velocity(0.0, 0.0), 0, 3);
    EXPECT_NEAR(15.0, iTS.speed, 1e-9);
    // Two equal variances of 0.04 combine to half of one.
    EXPECT_NEAR(0.02, iTS.speedVar, 1e-12);
}

// Damping multiplies the step by 0.33, so 0.03 becomes 0.0099. It needs the city setting, more
// than three fixes, a small track variance and a step above one degree, 0.0175 rad. With a heading
// available there is also an upper limit, between 0.04 and 0.05 rad, so that real turns are
// followed at once.
TEST(LxPeKF, small_city_track_steps_are_damped) {
    struct Case {
        const char* what;
        int32_t dyn;
        uint32_t fn;
        double trackVar;
        double step;
        uint8_t heading;
        double innov;
    } cases[] = {
        {"city after the fourth fix", 1, 5, 0.01, 0.03, 0, 0.0099},
        {"driving", 2, 5, 0.01, 0.03, 0, 0.03},
        {"city at the third fix", 1, 3, 0.01, 0.03, 0, 0.03},
        {"below one degree", 1, 5, 0.01, 0.01, 0, 0.01},
        {"beyond the heading-aided limit", 1, 5, 0.001, 0.05, 1, 0.05},
        {"within the heading-aided limit", 1, 5, 0.001, 0.04, 1, 0.0132},
        {"track variance too large", 1, 5, 0.05, 0.03, 0, 0.03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Filter f;
        f.dr.state.headingAvailable = c.heading;
        LxPeSkfRt& rt = f.rt();
        rt.track = 1.0;
        rt.trackCached = 1.0;
        rt.trackVar = c.trackVar;
        // A measurement variance of 0 makes the gain 1, so the track moves by the whole returned
        // innovation and its variance drops to 0.
        const double innov = f->TrackUpdate(1.0 + c.step, 0.0, c.fn, c.dyn, rt);
        EXPECT_NEAR(c.innov, innov, 1e-12);
        EXPECT_NEAR(1.0 + c.innov, rt.track, 1e-12);
        EXPECT_EQ(0.0, rt.trackVar);
    }
}

TEST(LxPeKF, track_update_wraps_and_refreshes_the_cached_direction) {
    Filter f;
    LxPeSkfRt& rt = f.rt();
    // From 6.2 to 0.2 the short way is 0.283 rad across north. Half of it gives 6.342, which wraps
    // to 0.058; without wrapping, the track would swing back through south.
    rt.track = 6.2;
    rt.trackCached = 6.2;
    rt.cosTrack = std::cos(6.2);
    rt.sinTrack = std::sin(6.2);
    rt.trackVar = 1.0;
    f->TrackUpdate(0.2, 1.0, 10, 2, rt);
    // Half way across north.
    const double expected = std::fmod(6.2 + 0.5 * (0.2 + 2.0 * kPi - 6.2), 2.0 * kPi);
    EXPECT_NEAR(expected, rt.track, 1e-9);
    EXPECT_NEAR(0.5, rt.trackVar, 1e-12);
    // Cosine and sine belong to trackCached, so all three have to move together once the track has
    // changed.
    EXPECT_EQ(rt.track, rt.trackCached);
    EXPECT_NEAR(std::cos(expected), rt.cosTrack, 1e-12);
}

// Only speeding up is limited: walking may gain 2 m/s in an update and driving 5. The gain does
// not grow with dt, as the 2 s row also ends at 10.0. Intervals as short as 0.1 s and airborne use
// skip the limit.
TEST(LxPeKF, speed_update_limits_the_acceleration) {
    struct Case {
        const char* what;
        int32_t dyn;
        uint8_t airborne;
        double z, dt;
        double speed;
    } cases[] = {
        {"walking, 3 m/s in 1 s", 0, 0, 8.0, 1.0, 7.0},
        {"driving, 15 m/s in 1 s", 2, 0, 20.0, 1.0, 10.0},
        {"driving, 15 m/s in 2 s", 2, 0, 20.0, 2.0, 10.0},
        {"airborne", 2, 1, 20.0, 1.0, 20.0},
        {"too short an interval to judge", 2, 0, 20.0, 0.1, 20.0},
        {"driving slows freely", 2, 0, 0.5, 1.0, 0.5},
        {"city below the threshold stops", 1, 0, 0.2, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Filter f;
        f->SetFixCount(20);
        f.s().m_eDyn = c.dyn;
        f.s().airborne = c.airborne;
        LxPeSkfRt& rt = f.rt();
        rt.speed = 5.0;
        // A huge state variance against a tiny measurement variance makes the filter adopt z
        // almost exactly, so any other result comes from the limit or the stop threshold of 0.25.
        rt.speedVar = 1e9;
        f->SpeedUpdate(c.z, 1e-6, 0.25, 0.0, rt, c.dt);
        EXPECT_NEAR(c.speed, rt.speed, 1e-5);
    }
}

TEST(LxPeKF, early_static_average_allows_quick_acceleration) {
    Filter f;
    f->SetFixCount(5);
    f.s().m_eDyn = 2;
    // A valid early average means the start speed of 0 may simply be wrong, so the rise is 40 m/s
    // here instead of the 5 m/s that driving otherwise allows.
    f.s().m_stStaticTs.bValid = 1;
    f.s().m_stStaticTs.dSpeed = 50.0;
    f.rt().speed = 0.0;
    f.rt().speedVar = 1e9;
    f->SpeedUpdate(60.0, 1e-6, 0.25, 0.0, f.rt(), 0.5);
    EXPECT_NEAR(40.0, f.rt().speed, 1e-5);
}

// An accepted velocity is doubted only for large turns: 30 degrees adds nothing, 50 gives 10
// degrees of sigma and 70 gives 20, and six range rates cut that to a third. After a failed one
// the sigma equals a turn of 15 degrees, stops at 20 for a turn of 30, and reaches 30 when the
// residuals are large.
TEST(LxPeKF, track_sigma_scaled_by_the_turn) {
    struct Case {
        const char* what;
        double turnDeg;
        uint8_t pass;
        int cNbRr;
        double maxResid;
        double sigmaDeg;
    } cases[] = {
        {"accepted, 50 degrees", 50.0, 1, 4, 0.0, 10.0},
        {"accepted, 70 degrees", 70.0, 1, 4, 0.0, 20.0},
        {"accepted, 50 degrees, many range rates", 50.0, 1, 6, 0.0, 10.0 / 3.0},
        {"accepted, 30 degrees", 30.0, 1, 4, 0.0, 0.0},
        {"failed, 15 degrees", 15.0, 0, 4, 0.0, 15.0},
        {"failed, 30 degrees", 30.0, 0, 4, 0.0, 20.0},
        {"failed, 30 degrees, large residuals", 30.0, 0, 4, 600.0, 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Filter f;
        f.rt().track = 0.5;
        // The sample starts with zero track variance, so the sigma found afterwards comes from the
        // scaling alone.
        LxPeTsSample iTS = Sample(0.5 + c.turnDeg * kDeg, 10.0, 0.0);
        f->ScaleTrackSigmaByTurn(iTS, c.pass, c.cNbRr, 4, c.maxResid);
        EXPECT_NEAR(c.sigmaDeg, std::sqrt(iTS.dTrackSigma2) / kDeg, 0.5);
    }
}

TEST(LxPeKF, failed_velocity_raises_doubtful_sigmas) {
    Filter f;
    f.dr.state.motionFlag = 1;
    f.rt().speed = 10.0;
    LxPeTsSample iTS = Sample(0.0, 16.0, 0.0001, 1.0);
    f->ScaleSigmas(iTS, 0);
    // This is 0.0873 squared, about 5 degrees in radians, and acts as a floor for the much smaller
    // 0.0001.
    EXPECT_EQ(0.00762129, iTS.dTrackSigma2);
    // The speed sigma follows the step from the previous 10 m/s: a step of 6 gives a sigma of 3,
    // and one of 30 gives 10.
    EXPECT_EQ(9.0, iTS.speedVar);
    iTS = Sample(0.0, 40.0, 0.0001, 1.0);
    f->ScaleSigmas(iTS, 0);
    EXPECT_EQ(100.0, iTS.speedVar);
    // A fresh sample is needed because the previous call has already raised the variances in
    // place.
    iTS = Sample(0.0, 40.0, 0.0001, 1.0);
    f->ScaleSigmas(iTS, 1);
    EXPECT_EQ(1.0, iTS.speedVar);
    EXPECT_EQ(0.0001, iTS.dTrackSigma2);
}

TEST(LxPeKF, steady_course_gives_a_smoothed_track) {
    Filter f;
    f.s().fHdop = 1.0f;
    f.dr.state.smoothingFactor = 0.5f;
    LxPeSkfRt& rt = f.rt();
    // The changes are 0.02, 0.03 and 0.02, in all 0.07 rad, well under the 15 degrees (0.2618 rad)
    // that still count as steady.
    const double tracks[] = {1.00, 1.02, 0.99, 1.01};
    for (double t : tracks) {
        LxPeTsSample iTS = Sample(t, 10.0, 0.001);
        f->Stch(iTS, 1, rt, 6, 1);
    }
    EXPECT_NE(LxPeSkfRt::kStchEmpty, rt.stchHistory[3]);
    EXPECT_LT(rt.stchChangeSum, 0.2617993877991492);
    EXPECT_EQ(1, rt.stchOutValid);
    EXPECT_NEAR(1.0, rt.stchOutTrack, 0.02);
    // The floor is one degree squared in rad^2, so smoothing does not claim more precision than
    // that.
    EXPECT_GE(rt.stchOutVar, 0.00030461741978670797);

    // A poor geometry empties the history.
    f.s().fHdop = 6.0f;
    LxPeTsSample iTS = Sample(1.0, 10.0, 0.001);
    f->Stch(iTS, 1, rt, 6, 1);
    EXPECT_EQ(0, rt.stchOutValid);
    EXPECT_EQ(LxPeSkfRt::kStchEmpty, rt.stchHistory[0]);
    // The reset value is 8 pi, far above the steady limit, so an emptied history does not pass for
    // a straight course.
    EXPECT_EQ(25.13274122871832, rt.stchChangeSum);
}

// With a single sample the course cannot be called steady, so the track of 0 is compared with the
// heading. At 15 degrees apart it is kept, with twice the difference as its sigma; at 30 it is
// refused and the variance becomes (pi / 2)^2.
TEST(LxPeKF, unsteady_course_is_judged_against_the_heading) {
    struct Case {
        double headingDeg;
        uint8_t valid;
        double minVar;
    } cases[] = {
        {15.0, 1, 4.0 * (15.0 * kDeg) * (15.0 * kDeg)},
        {30.0, 0, 2.4674011002723346},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headingDeg);
        Filter f;
        f.s().fHdop = 1.0f;
        f.s().m_bMpath = 1;
        f.dr.state.headingAvailable = 1;
        f.dr.state.headingDeg = c.headingDeg;
        LxPeTsSample iTS = Sample(0.0, 10.0, 0.001);
        f->Stch(iTS, 1, f.rt(), 6, 1);  // history not full yet
        EXPECT_EQ(c.valid, f.rt().stchOutValid);
        EXPECT_NEAR(c.minVar, iTS.dTrackSigma2, 1e-9);
    }
}

// The track needs a small innovation, with 0.05 rad passing and 0.09 failing unless walking, and
// enough range rates: six, or five with at least four of them strong. The speed depends on neither
// and follows the pass flag, so it can be usable without the track.
TEST(LxPeKF, usability_of_track_and_speed) {
    struct Case {
        uint8_t pass;
        double innov;
        int cNbRr;
        int8_t strongUsed;
        int32_t dyn;
        uint8_t trackUsable, speedUsable;
    } cases[] = {
        {1, 0.05, 6, 0, 2, 1, 1}, {1, 0.09, 6, 0, 2, 0, 1}, {1, 0.09, 6, 0, 0, 1, 1},
        {1, 0.05, 5, 3, 2, 0, 1}, {1, 0.05, 5, 4, 2, 1, 1}, {0, 0.0, 8, 8, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.pass) << " " << c.innov << " " << c.cNbRr);
        Filter f;
        f.s().m_eDyn = c.dyn;
        f.s().m_cNbStrongRrUsed = c.strongUsed;
        f.rt().bTrackValid = 1;
        f.rt().bSpeedValid = 1;
        f->SetTsUsable(c.pass, c.innov, c.cNbRr);
        EXPECT_EQ(c.trackUsable, f.rt().bTrackUsable);
        EXPECT_EQ(c.speedUsable, f.rt().bSpeedUsable);
    }
}

TEST(LxPeKF, stationary_device_pulls_the_speed_to_zero_once_settled) {
    // The settle count has to exceed 90; at exactly 90 the motion sensor's report of standing
    // still is not acted on yet.
    for (uint32_t settle : {90u, 91u}) {
        Filter f;
        f->SetFixCount(20);
        f.s().m_cGnssSettle = settle;
        f.dr.state.motionState = 1;
        f.dr.state.motionStateValid = 1;
        f.rt().speed = 2.0;
        f.rt().speedVar = 1.0;
        LxPeTsSample iTS;
        // With no measured speed this epoch, the fall towards zero can come only from the
        // stationary report.
        iTS.bSpeedValid = 0;
        f->NoMotion(iTS, 0, 1.0, 0.25);
        if (settle == 90) {
            EXPECT_EQ(2.0, f.rt().speed);
        } else {
            EXPECT_LT(f.rt().speed, 0.1);
        }
    }
}

TEST(LxPeKF, smoothed_velocity_follows_the_track) {
    Filter f;
    LxPeSkfRt& rt = f.rt();
    rt.speed = 10.0;
    rt.track = kPi / 2.0;
    rt.cosTrack = 0.0;
    rt.sinTrack = 1.0;
    rt.vEs = 4.0;
    f.s().m_cNbRrUsed = 8;
    f->SmoothVelAndTrack(rt, Sample(kPi / 2.0, 10.0), 1, 100);
    // With 100 as the last argument the smoothed velocity jumps to the new value; with 250 it goes
    // half way, (4 + 10) / 2 = 7.
    EXPECT_EQ(10.0, rt.vEs);
    // Put back to 4.0 so that the second call starts from the same distance.
    rt.vEs = 4.0;
    f->SmoothVelAndTrack(rt, Sample(kPi / 2.0, 10.0), 1, 250);
    EXPECT_EQ(7.0, rt.vEs);
    EXPECT_GT(rt.trackSmooth, 0.0);
    EXPECT_LT(rt.trackSmooth, kPi / 2.0);
}

TEST(LxPeKF, one_epoch_of_the_track_and_speed_filter) {
    Filter f;
    LxPeKfTsState& s = f.s();
    f->SetFixCount(20);
    s.m_eDyn = 2;
    // With all epoch times equal and rt.lms one second behind, neither reset condition applies and
    // the normal update path runs.
    s.m_lmsMsmt = s.m_lmsEpoch = s.m_lmsFix = s.m_lmsTsRef = 100000;
    f.msmt.lms = 100200;
    f.AddSvs(6, -130.0f);
    f.vel.byMaxRr[8] = Velocity(3.0, 4.0, 0.2, 100200);
    // The filter state agrees with the solved velocity, so whichever of them a step consults, the
    // answer stays 5 m/s.
    s.x[1] = 3.0;
    s.x[3] = 4.0;
    f.rt().lms = 99000;
    f->tSFilter();
    const LxPeSkfRt& rt = f.rt();
    EXPECT_EQ(1, rt.bTrackValid);
    EXPECT_EQ(1, rt.bSpeedValid);
    EXPECT_NEAR(std::atan2(4.0, 3.0), rt.track, 1e-3);
    EXPECT_NEAR(5.0, rt.speed, 1e-3);
    // The state takes the epoch time and not the 100200 of the measurements.
    EXPECT_EQ(100000u, rt.lms);
    EXPECT_EQ(1, s.m_bRrPassLast);
}

// The long-outage reset counts from the last accepted range-rate velocity
// (or the last reset): a receiver that keeps delivering velocities past a
// minute keeps filtering; were the reference never written, every epoch
// after the first minute would reset track and speed from the sample, the
// smoothed velocity (what the fix report's speed is limited by) would never
// form, and a car would report 0 knots.
TEST(LxPeKF, a_receiver_running_past_a_minute_keeps_filtering_its_track_and_speed) {
    Filter f;
    LxPeKfTsState& s = f.s();
    f->SetFixCount(20);
    s.m_eDyn = 2;
    f.AddSvs(6, -130.0f);
    // m_lmsTsRef is deliberately left unset: tSFilter has to write it itself, or the 60 s limit
    // would be exceeded in all three epochs.
    for (uint32_t fixMs : {100000u, 101000u, 102000u}) {
        SCOPED_TRACE(fixMs);
        s.m_lmsMsmt = s.m_lmsEpoch = s.m_lmsFix = fixMs;
        f.msmt.lms = fixMs;
        f.vel.byMaxRr[8] = Velocity(10.0, 17.32, 0.2, fixMs);
        s.x[1] = 10.0;
        s.x[3] = 17.32;
        f->tSFilter();
    }
    const LxPeSkfRt& rt = f.rt();
    // hypot(10, 17.32) is 20 m/s.
    EXPECT_NEAR(20.0, rt.speed, 0.1);
    EXPECT_GT(rt.vNs, 5.0) << "the smoothed velocity follows the car";
    EXPECT_GT(rt.vEs, 10.0);
}

// The sequential filter counts its states from 1; the track-and-speed copy
// is laid out from 0 (north velocity 1, east 3, drift 5). One place off, the
// zero-speed test reads position corrections as the filter's speed.
TEST(LxPeKF, the_track_and_speed_state_takes_the_filter_velocity_and_drift) {
    Filter f;
    const LxPeSkfStart start{35.0, 139.0, 80.0, 1};
    const float drift[2] = {50.0f, 10.0f};
    f.cov.skf.Init(start, drift, false, 0, 0);
    f->PublishToTsState();
    // The input of 50 is in parts per billion; times the speed of light that is 14.99 m/s.
    EXPECT_NEAR(50.0 * 0.299792458, f.s().x[5], 1e-6) << "clock drift in m/s";
    EXPECT_EQ(0.0, f.s().x[4]) << "the clock bias is not the drift";
}

}  // namespace

namespace {

// The sources are tried in a fixed order: heading, gyro heading, turn rate, then holding the
// track. The zero variances give the chosen source full weight, so the final track tells which one
// was used. A withdrawn heading ends the search even though the gyro and the turn rate are
// available.
TEST(LxPeKF, track_filter_takes_the_best_heading_source) {
    struct Case {
        const char* what;
        uint8_t heading, useGyro, withdraw, gyro, turnRate, noTurn;
        double expectedDeg;  // rt track afterwards; negative: no update ran
    } cases[] = {
        {"dead-reckoning heading", 1, 0, 0, 1, 1, 1, 30.0},
        {"gyro preferred by the heading source", 1, 1, 0, 1, 1, 1, 40.0},
        {"withdrawn heading", 1, 0, 1, 1, 1, 1, -1.0},
        {"gyro heading alone", 0, 0, 0, 1, 1, 1, 40.0},
        {"turn rate", 0, 0, 0, 0, 1, 1, 25.0},
        {"no turn holds the track", 0, 0, 0, 0, 0, 1, 10.0},
        {"nothing", 0, 0, 0, 0, 0, 0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Filter f;
        f->SetFixCount(20);
        f.s().m_eDyn = 2;
        f.s().m_cGnssSettle = 100;
        f.dr.state.headingAvailable = c.heading;
        f.dr.state.headingDeg = 30.0;
        f.dr.state.headingVar = 0.0;
        f.dr.useGyro = c.useGyro != 0;
        f.dr.withdrawHeading = c.withdraw;
        f.dr.state.gyroHeadingAvailable = c.gyro;
        f.dr.state.gyroHeadingDeg = 40.0;
        f.dr.state.turnRateValid = c.turnRate;
        // Over the interval of 1 s this adds 15 degrees to the track of 10, giving 25.
        f.dr.state.turnRateDps = 15.0f;
        f.dr.state.turnRateSigmaDps = 0.0f;
        f.dr.state.turnState = c.noTurn;
        LxPeSkfRt& rt = f.rt();
        rt.track = 10.0 * kDeg;
        rt.trackVar = 1.0;
        rt.bTrackValid = 1;
        // Without a track in the sample, the update has to rely on the sensors.
        LxPeTsSample iTS;  // no sample track
        const double innov = f->TrackFilter(iTS, 0, 0, 6, 1.0);
        if (c.expectedDeg < 0.0) {
            // Returning pi, the largest possible difference, keeps an epoch without an update from
            // looking like a perfect match.
            EXPECT_EQ(kPi, innov);
            EXPECT_NEAR(10.0, rt.track / kDeg, 1e-9);
        } else {
            EXPECT_NEAR(c.expectedDeg, rt.track / kDeg, 1e-6);
            EXPECT_NEAR((c.expectedDeg - 10.0) * kDeg, innov, 1e-6);
        }
        // A withdrawal also clears the flag in the shared state, so later steps do not use that
        // heading either.
        EXPECT_EQ(c.withdraw != 0 ? 0 : c.heading, f.dr.state.headingAvailable);
    }
}

TEST(LxPeKF, speed_variation_over_four_steady_samples) {
    Filter f;
    f.s().fHdop = 1.0f;
    f.dr.state.smoothingFactor = 1.0f;
    LxPeSkfRt& rt = f.rt();
    const double speeds[] = {10.0, 11.0, 10.5, 10.0};
    for (double v : speeds) {
        f->SlowSpeed(Sample(0.0, v), 1, rt, 5);
    }
    // The absolute changes between neighbours are summed, so going up and back down does not
    // cancel out.
    EXPECT_NEAR(1.0 + 0.5 + 0.5, rt.slowVariation, 1e-12);
    // This is the latest speed and not the mean of the four, which would be 10.375.
    EXPECT_EQ(10.0, rt.slowSpeed);
    f->SlowSpeed(Sample(0.0, 4.0), 1, rt, 5);
    // The sample at 4 m/s empties the history, and the variation goes to a large value so that it
    // does not read as steady.
    EXPECT_EQ(100.0, rt.slowVariation);
    EXPECT_EQ(LxPeSkfRt::kSlowSpeedEmpty, rt.slowHistory[0]);
}

}  // namespace
