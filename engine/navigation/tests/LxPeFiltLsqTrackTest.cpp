/*
 * Drives LxPeLsq::FiltLsqNav, which smooths successive least-squares fixes into the track kept
 * inside the fix itself. The first call copies the fix; later calls predict the track to the
 * request's time and correct it with the fix, through one gate for position and one for velocity.
 * Rejections are counted in the track, and too many restart it from the next fix. Most tests run
 * without a measurement source and read the outcome from the track and the engine log; the last
 * one supplies a simulated sky to check the range residuals at the track.
 */
#include "engine/navigation/LxPeFiltLsqTrack.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/navigation/LxPeLsq.h"
#include "engine/navigation/tests/NavTestSupport.h"

namespace {

// The track over no measurement source: only the filters and their logs.
struct TrackFixture {
    TrackFixture() : lsq(nullptr, nullptr, nullptr, nullptr) {
        fix.latDeg = 37.5;
        fix.lonDeg = 127.0;
        fix.heightM = 40.0f;
        fix.horizontalSigmaM = 4.0f;
        fix.verticalSigmaM = 6.0f;
        fix.velocityValid = 1;
        fix.speedSigmaMps = 1.0f;
        fix.verticalVelValid = 1;
        fix.verticalVelSigmaMps = 1.0f;
        request.lms = 1000;
        request.basePosition = base;
    }
    // A running track at the fix, still, whose predicted position variance
    // plus the fix's is 25 m^2 after one second.
    void Running() {
        LxPeFiltLsqTrack& t = fix.track;
        t.latDeg = fix.latDeg;
        t.lonDeg = fix.lonDeg;
        t.heightM = fix.heightM;
        t.lmsLastUpdate = 1000;
        for (LxPeMatrix4* P : {&t.covNorth, &t.covEast, &t.covUp}) {
            *P = LxPeMatrix4::LxPeMatrix4By2(8.5, 0.0, 0.0, 0.0);
        }
        request.lms = 2000;
    }
    double TrackMovedM() const {
        return lxpe_LlaDistance2d(LxPeLla{fix.track.latDeg, fix.track.lonDeg, 0.0},
                                  LxPeLla{37.5, 127.0, 0.0});
    }
    // The offset is taken from the fixed start, not from the current fix, so repeated calls do not
    // add up. The height stays as it was.
    void MoveFix(double northM) {
        LxPeLla p;
        lxpe_LlaAddOffset(&p, LxPeLla{37.5, 127.0, 40.0}, LxPeNed{northM, 0.0, 0.0});
        fix.latDeg = p.latDeg;
        fix.lonDeg = p.lonDeg;
    }

    RecordingEngine engine;
    LxPeLsq lsq;
    LxPeFiltLsqFix fix;
    LxPeFiltLsqRequest request;
    double base[3] = {37.5, 127.0, 40.0};
};

}  // namespace

TEST(LxPeFiltLsqTrack, first_call_copies_the_fix) {
    TrackFixture f;
    // Speed and heading are copied even though the velocity is marked invalid; only its variance
    // shows the doubt, 400 instead of the square of the given sigma.
    f.fix.velocityValid = 0;
    f.fix.speedMps = 3.0f;
    f.fix.headingRad = 1.0f;
    f.fix.residuals.count = 3;
    f.fix.residuals.values[0] = 3.0;
    f.fix.residuals.values[1] = -4.0;
    f.lsq.FiltLsqNav(f.request, &f.fix);
    const LxPeFiltLsqTrack& t = f.fix.track;
    EXPECT_EQ(t.latDeg, 37.5);
    EXPECT_EQ(t.lonDeg, 127.0);
    EXPECT_EQ(t.speedMps, 3.0f);
    EXPECT_EQ(t.headingRad, 1.0f);
    EXPECT_EQ(t.lmsLastUpdate, 1000u);
    // Position variances are the squared sigmas of the fix: 4 x 4 horizontally, 6 x 6 vertically.
    EXPECT_DOUBLE_EQ(t.covNorth.Get(0, 0), 16.0);
    EXPECT_DOUBLE_EQ(t.covNorth.Get(1, 1), 400.0);  // no valid velocity
    EXPECT_DOUBLE_EQ(t.covUp.Get(0, 0), 36.0);
    EXPECT_DOUBLE_EQ(t.covUp.Get(1, 1), 1.0);
    EXPECT_TRUE(f.engine.host.Logged("<FILTLSQNAV1> "));
    EXPECT_TRUE(f.engine.host.Logged(",0,0.0,\n"));
    // The fix's residuals are logged as their count, their root sum square, sqrt(9 + 16) = 5, and
    // then the values. The line checked before it has a count of 0, as there are no measurements
    // to evaluate at the track.
    EXPECT_TRUE(f.engine.host.Logged(",3,5.0,3.0,-4.0,0.0,\n"));
}

TEST(LxPeFiltLsqTrack, position_gate_rejects_a_jump_and_accepts_a_step) {
    struct Case {
        double northM;
        bool accepted;
        double movedM;
    } cases[] = {
        {30.0, false, 0.0},   // 900 > 9 x 25
        {-30.0, false, 0.0},  // the same to the south
        {14.0, true, 14.0 * 9.0 / 25.0},
        {10.0, true, 10.0 * 9.0 / 25.0},
    };
    for (const Case& c : cases) {
        TrackFixture f;
        f.Running();
        f.MoveFix(c.northM);
        f.lsq.FiltLsqNav(f.request, &f.fix);
        EXPECT_EQ(f.engine.host.Logged("<FILTLSQNAV> Update Failure "), !c.accepted) << c.northM;
        EXPECT_EQ(f.fix.track.failures, c.accepted ? 0 : 1);
        EXPECT_NEAR(f.TrackMovedM(), c.movedM, 0.05) << c.northM;
        if (!c.accepted) {
            // The log gives the jump in standard deviations with its sign: 30 m / sqrt(25) = 6.
            EXPECT_TRUE(f.engine.host.Logged(c.northM > 0 ? "Update Failure 6.0 0.0"
                                                          : "Update Failure -6.0 0.0"));
        }
        // A rejected position still advances the update time, so the next prediction covers only
        // the time since this call.
        EXPECT_EQ(f.fix.track.lmsLastUpdate, 2000u);
    }
}

TEST(LxPeFiltLsqTrack, velocity_gate_keeps_the_speed_and_the_update_time) {
    struct Case {
        float speedMps;
        bool accepted;
    } cases[] = {{10.0f, false}, {9.8f, true}};
    for (const Case& c : cases) {
        TrackFixture f;
        f.Running();
        f.fix.speedMps = c.speedMps;
        f.lsq.FiltLsqNav(f.request, &f.fix);
        EXPECT_EQ(f.engine.host.Logged("<FILTLSQNAV> Update Failure v 1.0 10.0 0.0 0.0\n"),
                  !c.accepted);
        // Unlike a rejected position, a rejected velocity leaves the update time at 1000, even
        // though the position itself agreed with the track.
        EXPECT_EQ(f.fix.track.lmsLastUpdate, c.accepted ? 2000u : 1000u);
        if (c.accepted) {
            EXPECT_GT(f.fix.track.speedMps, 1.0f);
        } else {
            EXPECT_LT(f.fix.track.speedMps, 0.01f);
        }
    }

    // A second call in the same millisecond corrects no velocity.
    TrackFixture g;
    g.Running();
    // This equals the track's last update, so no time has passed. The results must stay finite: a
    // division by the elapsed time would spoil them.
    g.request.lms = 1000;
    g.fix.speedMps = 1.0f;
    g.lsq.FiltLsqNav(g.request, &g.fix);
    EXPECT_TRUE(g.engine.host.Logged("<FILTLSQNAV> Update Failure v 0.0"));
    EXPECT_TRUE(std::isfinite(g.fix.track.speedMps));
    EXPECT_TRUE(std::isfinite(g.fix.track.latDeg));
}

TEST(LxPeFiltLsqTrack, eleven_rejections_restart_the_track) {
    TrackFixture f;
    f.Running();
    // 500 m is far outside the gate and the fix stays there, so each call is rejected and the
    // count rises by one.
    f.MoveFix(500.0);
    for (int i = 0; i < 10; ++i) {
        f.request.lms = 2000 + 1000 * i;
        f.lsq.FiltLsqNav(f.request, &f.fix);
    }
    EXPECT_EQ(f.fix.track.failures, 10);
    EXPECT_FALSE(f.engine.host.Logged("<FILTLSQNAV> Reset"));
    f.request.lms = 12000;
    // The eleventh rejection only resets the track: its update time becomes 0, and this call does
    // not take the fix yet. The next call finds the 0 and copies the fix, 500 m from the old
    // track.
    f.lsq.FiltLsqNav(f.request, &f.fix);
    EXPECT_TRUE(f.engine.host.Logged("<FILTLSQNAV> Reset 11\n"));
    EXPECT_EQ(f.fix.track.lmsLastUpdate, 0u);
    f.request.lms = 13000;
    f.lsq.FiltLsqNav(f.request, &f.fix);
    EXPECT_EQ(f.fix.track.latDeg, f.fix.latDeg);
    EXPECT_EQ(f.fix.track.lmsLastUpdate, 13000u);
}

TEST(LxPeFiltLsqTrack, inverse_of_a_two_by_two) {
    LxPeMatrix4 inv;
    // The determinant is 4 x 3 - 1 x 2 = 10, so the inverse is 3, -1, -2, 4 over 10. The unequal
    // off-diagonal values would show a swap of rows and columns.
    LxPeLsq::Inverse2x2(&inv, LxPeMatrix4::LxPeMatrix4By2(4.0, 1.0, 2.0, 3.0));
    EXPECT_DOUBLE_EQ(inv.Get(0, 0), 0.3);
    EXPECT_DOUBLE_EQ(inv.Get(0, 1), -0.1);
    EXPECT_DOUBLE_EQ(inv.Get(1, 0), -0.2);
    EXPECT_DOUBLE_EQ(inv.Get(1, 1), 0.4);
    // Here the determinant is 2 x 2 - 4 x 1 = 0, and the result is zeros instead of a division by
    // zero.
    LxPeLsq::Inverse2x2(&inv, LxPeMatrix4::LxPeMatrix4By2(2.0, 4.0, 1.0, 2.0));
    EXPECT_EQ(inv.Get(0, 0), 0.0);
    EXPECT_EQ(inv.Get(1, 1), 0.0);
}

TEST(LxPeFiltLsqTrack, pseudoranges_fit_a_track_on_the_truth_and_not_one_beside_it) {
    // The comparison evaluates the epoch at the track through the Kalman
    // layout around a base point 300 m away: only the right offset from the
    // base to the track makes the ranges fit.
    struct Case {
        double trackNorthM;
        bool fits;
    } cases[] = {{0.0, true}, {150.0, false}};
    for (const Case& c : cases) {
        sky::Sky s;
        sky::Truth truth;
        FakeMsmtView msmt;
        LxPeZrhMeas alt;
        LxPeZrhCalc zrh(&msmt, s.satPos.get(), s.hub.get());
        LxPeLsq lsq(&msmt, s.hub.get(), &zrh, &alt);
        const std::vector<uint8_t> svList = s.Visible(broadcast::kToeLms, truth.lla, 10.0, 8);
        sky::MakeEpoch(s, msmt, truth, svList, broadcast::kToeLms, 0.0, 0.0, 7);
        LxSet96 svs;
        for (uint8_t sv : svList) {
            svs.Add(sv);
        }
        LxPeLla base;
        lxpe_LlaAddOffset(&base, truth.lla, LxPeNed{300.0, -200.0, 0.0});
        LxPeLla track;
        lxpe_LlaAddOffset(&track, truth.lla, LxPeNed{c.trackNorthM, 0.0, 0.0});
        const double basePos[3] = {base.latDeg, base.lonDeg, base.heightM};
        LxPeFiltLsqFix fix;
        // The track is new, so this first call copies the fix into it: placing the fix places the
        // track.
        fix.latDeg = track.latDeg;
        fix.lonDeg = track.lonDeg;
        fix.heightM = static_cast<float>(track.heightM);
        LxPeFiltLsqRequest request;
        request.svs = &svs;
        request.lms = msmt.lms;
        request.cacheRefLms = msmt.lms;
        request.basePosition = basePos;
        // With the true clock bias given, what remains in the residuals is the error of the
        // track's position.
        request.biasBase = truth.clockBiasM;
        lsq.FiltLsqNav(request, &fix);
        EXPECT_EQ(s.engine.host.CountLogged("<FILTLSQNAV1> "), 1u);
        if (c.fits) {
            EXPECT_LT(fix.track.prResidualRssM, 5.0);
        } else {
            EXPECT_GT(fix.track.prResidualRssM, 100.0);
        }
        // All eight satellites must enter the comparison; a small residual over fewer would prove
        // less.
        EXPECT_TRUE(s.engine.host.Logged(",8,")) << s.engine.host.log;
    }
}
