/*
 * Sets up the filter's running state by hand, calls one method and compares the numbers it leaves
 * with hand-worked ones, for arithmetic in track axes: along the direction of travel and across
 * it. Covariances and offsets are turned between north/east and these axes, a prediction is built
 * from speed, and it is fused with the GNSS offset by variance. The later tests cover the rules
 * around that path: the cross-track consistency check, the road-link adjustment, stationary mode
 * and motion noise. The Prediction and Consistency fixtures hold a baseline state, and their tests
 * change a few fields before the call, because the methods read the shared state and not arguments
 * alone.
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

// The angle is in radians. It is stored together with its cached copy, sine and cosine, so that a
// method sees the same direction whichever of them it reads; setting the angle alone would leave
// the rotation terms stale.
void SetTrack(LxPeSkfRt& rt, double track) {
    rt.track = track;
    rt.trackCached = track;
    rt.cosTrack = std::cos(track);
    rt.sinTrack = std::sin(track);
}

// Direction 1 turns north/east into along/cross and -1 turns it back. The arrays hold the two
// variances first and the covariance last.
TEST(LxPeKF, covariance_rotation_round_trips) {
    Filter f;
    for (double track : {0.0, 0.4, 2.0, 4.5}) {
        SCOPED_TRACE(track);
        SetTrack(f.rt(), track);
        const double ne[3] = {4.0, 9.0, 1.5};
        double ac[3];
        double back[3];
        f->RotateCov(1, ne, ac);
        f->RotateCov(-1, ac, back);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(ne[i], back[i], 1e-9);
        }
        // The trace does not depend on the direction.
        EXPECT_NEAR(13.0, ac[0] + ac[1], 1e-9);
    }
    // Heading east: along is east, cross is south.
    SetTrack(f.rt(), kPi / 2.0);
    const double ne[3] = {4.0, 9.0, 1.5};
    double ac[3];
    f->RotateCov(1, ne, ac);
    EXPECT_NEAR(9.0, ac[0], 1e-9);
    EXPECT_NEAR(4.0, ac[1], 1e-9);
    // The covariance changes sign because cross points south here: east against minus north gives
    // -1.5.
    EXPECT_NEAR(-1.5, ac[2], 1e-9);
}

TEST(LxPeKF, two_dimensional_fusion_weighs_by_variance) {
    LxPeAlongCross x;
    x.along = 10.0;
    x.cross = 0.0;
    x.varAlong = 1.0;
    x.varCross = 4.0;
    LxPeAlongCross z;
    z.along = 14.0;
    z.cross = 3.0;
    z.varAlong = 1.0;
    z.varCross = 12.0;
    double cov[3];
    double pos[2];
    LxPeKF::Fuse2D(x, z, cov, pos);
    // Along, equal variances give the plain mean, (10 + 14) / 2 = 12, with variance 1 * 1 / 2 =
    // 0.5. Across, the measurement gets the weight 4 / (4 + 12) = 0.25, so 0 + 0.25 * 3 = 0.75,
    // and the variance is 4 * 12 / 16 = 3.
    EXPECT_NEAR(12.0, pos[0], 1e-12);
    EXPECT_NEAR(0.75, pos[1], 1e-12);
    EXPECT_NEAR(0.5, cov[0], 1e-12);
    EXPECT_NEAR(3.0, cov[1], 1e-12);
    EXPECT_NEAR(0.0, cov[2], 1e-12);
}

// Neither record is given a variance, so the usual weight would be 0 / 0. The prediction has to
// come through unchanged, without a NaN.
TEST(LxPeKF, fusion_of_two_certain_records_keeps_the_prediction) {
    LxPeAlongCross x;
    x.along = 3.0;
    x.cross = 1.0;
    LxPeAlongCross z;
    z.along = 30.0;
    // Filled with 9 so that a zero afterwards proves that the call wrote it.
    double cov[3] = {9.0, 9.0, 9.0};
    double pos[2] = {};
    LxPeKF::Fuse2D(x, z, cov, pos);
    EXPECT_EQ(3.0, pos[0]);
    EXPECT_EQ(1.0, pos[1]);
    EXPECT_EQ(0.0, cov[0]);
    EXPECT_FALSE(std::isnan(cov[2]));
}

TEST(LxPeKF, fused_offset_moves_the_real_time_position) {
    Filter f;
    LxPeSkfRt& rt = f.rt();
    SetTrack(rt, kPi / 2.0);  // east
    rt.lla[0] = 48.0;
    rt.lla[1] = 11.0;
    f.s().m_lmsMsmt = 4321;
    LxPeAlongCross x;
    x.along = 10.0;
    x.varAlong = 1.0;
    x.varCross = 1.0;
    LxPeAlongCross z;
    z.along = 20.0;
    z.cross = 4.0;
    z.varAlong = 1.0;
    z.varCross = 1.0;
    // The measurement goes first here, while Fuse2D takes the prediction first. Equal variances
    // give the means, 15 along and 2 across, each with variance 0.5; as the two are equal, turning
    // them back to north and east leaves 0.5.
    f->FuseAlongCross(z, x);
    LxPeNed d;
    lxpe_LlaDiffLocal(&d, LxPeLla{rt.lla[0], rt.lla[1], 0.0}, LxPeLla{48.0, 11.0, 0.0}, 0);
    EXPECT_NEAR(15.0, d.east, 0.01);
    EXPECT_NEAR(-2.0, d.north, 0.01);  // cross-track is to the right: south when heading east
    // The moved position is stamped with the measurement time set above, so position and time stay
    // together.
    EXPECT_EQ(4321u, rt.tt);
    EXPECT_NEAR(0.5, rt.covN, 1e-9);
    EXPECT_NEAR(0.5, rt.varE, 1e-9);
}

TEST(LxPeKF, along_and_cross_offsets_of_the_fix) {
    Filter f;
    LxPeSkfRt& rt = f.rt();
    SetTrack(rt, kPi / 4.0);
    rt.lla[0] = 48.0;
    rt.lla[1] = 11.0;
    LxPeLla fix;
    // The fix lies 10 m north of the filter's position. Seen from a north-east track that is ahead
    // and to the left, so along is +7.07 m and cross, positive to the right, is -7.07 m.
    lxpe_LlaAddOffset(&fix, LxPeLla{48.0, 11.0, 0.0}, LxPeNed{10.0, 0.0, 0.0});
    f->MutableSolution().latDeg = fix.latDeg;
    f->MutableSolution().lonDeg = fix.lonDeg;
    LxPeAlongCross out;
    f->PrepareAlongCross(&out);
    EXPECT_NEAR(10.0 * std::sqrt(0.5), out.along, 0.01);
    EXPECT_NEAR(-10.0 * std::sqrt(0.5), out.cross, 0.01);
}

// Baseline for the speed prediction: 60 fixes, tight convergence and a valid speed with small
// variances. The GNSS record keeps its defaults, and no heading is set, so a test that needs one
// must switch it on.
struct Prediction : public testing::Test {
    Prediction() {
        f->SetFixCount(60);
        f.s().m_cGnssSettle = 100;
        f.s().bTightConvergeFlag = 1;
        LxPeSkfRt& rt = f.rt();
        SetTrack(rt, 0.3);
        rt.bSpeedValid = 1;
        rt.speedRaw = 5.0;
        rt.speedVar = 0.01;
        rt.trackVar = 0.0001;
        rt.covN = rt.covE = 0.01;
    }
    Filter f;
    LxPeAlongCross gnss;
    LxPeAlongCross out;
};

TEST_F(Prediction, walking_at_one_metre_a_second_keeps_the_along_variance_small) {
    f.s().m_eDyn = 0;
    f.s().m_bMpath = 1;
    f.rt().speed = 1.0;
    f.rt().speedRaw = 1.0;
    // A speed variance this large would swamp the prediction; the limits of 4 along and 0.16
    // across must hold in spite of it.
    f.rt().speedVar = 50.0;
    f->AccIndicatesZeroSpeed(f.rt(), 1.0, &out, gnss, 0);
    EXPECT_EQ(1.0, out.along);
    EXPECT_LE(out.varAlong, 4.0);
    EXPECT_LE(out.varCross, 0.16);
}

TEST_F(Prediction, driving_without_a_heading_floors_the_along_variance) {
    f.s().m_eDyn = 2;
    f.rt().speed = 5.0;
    f->AccIndicatesZeroSpeed(f.rt(), 1.0, &out, gnss, 0);
    EXPECT_EQ(5.0, out.along);
    // The speed variance is just 0.01, so a value of 9 or more has to come from the floor.
    EXPECT_GE(out.varAlong, 9.0);
}

TEST_F(Prediction, a_heading_caps_the_prediction) {
    f.s().m_eDyn = 1;
    f.rt().speed = 5.0;
    f.rt().speedVar = 100.0;
    f.dr.state.headingAvailable = 1;
    f.s().m_cNbPrMeas = 8;
    f->AccIndicatesZeroSpeed(f.rt(), 1.0, &out, gnss, 0);
    // The speed variance of 100 is held to 16 with eight pseudoranges and none excluded. With
    // three of the eight excluded the cap drops to 4, which gives the prediction more weight
    // against the GNSS offset.
    EXPECT_EQ(16.0, out.varAlong);
    f.s().m_cNbPrExcluded = 3;
    f->AccIndicatesZeroSpeed(f.rt(), 1.0, &out, gnss, 0);
    EXPECT_EQ(4.0, out.varAlong);
}

TEST_F(Prediction, zero_speed_keeps_the_position_and_skips_the_consistency_check) {
    // Raised past 120 fixes, below which the consistency check does not run anyway; otherwise the
    // zero count below would prove nothing.
    f->SetFixCount(200);
    f.s().m_eDyn = 2;
    f.rt().speed = 0.1;
    f.rt().speedRaw = 0.1;
    f.rt().covN = 4.0;
    f.rt().covE = 4.0;
    f->AccIndicatesZeroSpeed(f.rt(), 1.0, &out, gnss, 0);
    EXPECT_EQ(0.0, out.along);
    // The stored variance of 4 is replaced by a much smaller one, so the position is held firmly
    // while standing.
    EXPECT_NEAR(0.04, out.varAlong, 1e-9);
    EXPECT_EQ(0, f.s().llcCount);

    f.s().m_eDyn = 0;
    f.s().m_bMpath = 1;
    f.s().m_bStrictWalk = 1;
    f->AccIndicatesZeroSpeed(f.rt(), 1.0, &out, gnss, 0);
    // Strict walking keeps the position's own variance instead. North and east are both 4, so the
    // turn into track axes leaves 4 on either axis.
    EXPECT_NEAR(4.0, out.varAlong, 1e-9);
    EXPECT_NEAR(4.0, out.varCross, 1e-9);
    EXPECT_EQ(0, f.s().llcCount);
}

TEST_F(Prediction, without_speed_or_zero_speed_nothing_is_predicted) {
    f.rt().bSpeedValid = 0;
    f->AccIndicatesZeroSpeed(f.rt(), 1.0, &out, gnss, 0);
    // A variance of 1000000 is a sigma of 1000 m, so a later fusion gives this prediction almost
    // no weight: against a GNSS variance of 25 it counts for about 25 parts in a million.
    EXPECT_EQ(1000000.0, out.varAlong);
    EXPECT_EQ(1000000.0, out.varCross);
}

// Drives three cross-track differences through the consistency check.
struct Consistency : public testing::Test {
    // Meets the conditions for the check: more than 120 fixes, not walking and a heading in use.
    // The track is due north, so along is north and cross is east.
    Consistency() {
        f->SetFixCount(200);
        f.s().m_eDyn = 1;
        f.dr.state.headingAvailable = 1;
        LxPeSkfRt& rt = f.rt();
        SetTrack(rt, 0.0);
        rt.lla[0] = 48.0;
        rt.lla[1] = 11.0;
        rt.speed = 8.0;
    }
    // The age of the reference counts back from the last of the three epochs, not the first: 5500
    // gives 200000 + 2000 - 5500 = 196500. The epochs are 1 s apart, which keeps the history
    // unbroken, and the along offsets are equal, so the cross difference alone matters.
    void Run(const double (&cross)[3], uint32_t sinceRefMs, double fromRefM) {
        LxPeSkfRt& rt = f.rt();
        const uint32_t start = 200000;
        f.s().llcRefLms = start + 2000 - sinceRefMs;
        // A negative north offset puts the reference behind the receiver on its northward track.
        lxpe_LlaAddOffset(&f.s().llcRefLla, LxPeLla{48.0, 11.0, 0.0}, LxPeNed{-fromRefM, 0.0, 0.0});
        for (int i = 0; i < 3; ++i) {
            rt.lms = start + 1000 * i;
            LxPeAlongCross x;
            x.along = 8.0;
            x.varAlong = x.varCross = 1.0;
            LxPeAlongCross z;
            z.along = 8.0;
            z.cross = cross[i];
            z.varAlong = z.varCross = 25.0;
            f->LlcCheck(x, z, 0);
        }
    }
    Filter f;
};

TEST_F(Consistency, consistent_cross_track_error_clears_the_gyro_heading) {
    // The heading is dropped when three differences are large and the reference is old and distant
    // enough. The cases bracket the limits: 25 and 35 m across, 4.5 and 5.5 s, 40 and 60 m.
    struct Case {
        const char* what;
        double cross[3];
        uint32_t sinceRefMs;
        double fromRefM;
        uint8_t headingAfter;
    } cases[] = {
        {"three of +35 m, 5.5 s and 60 m away", {35.0, 35.0, 35.0}, 5500, 60.0, 0},
        {"three of -35 m", {-35.0, -35.0, -35.0}, 5500, 60.0, 0},
        {"one of +25 m", {35.0, 25.0, 35.0}, 5500, 60.0, 1},
        {"too soon after the reference", {35.0, 35.0, 35.0}, 4500, 60.0, 1},
        {"too close to the reference", {35.0, 35.0, 35.0}, 5500, 40.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier case may have cleared the heading and has filled the history, so both are put
        // back before the next run.
        f.dr.state.headingAvailable = 1;
        f.s().llcCount = 0;
        Run(c.cross, c.sinceRefMs, c.fromRefM);
        // The differences are counted even where the heading is kept, so the count alone does not
        // tell that the heading was cleared.
        EXPECT_EQ(3, f.s().llcCount);
        EXPECT_EQ(c.headingAfter, f.dr.state.headingAvailable);
    }
}

TEST_F(Consistency, small_cross_track_errors_renew_the_reference) {
    const double cross[3] = {2.0, -3.0, 1.0};
    Run(cross, 5500, 60.0);
    // The reference moves to the last epoch, 200000 + 2 * 1000, and to the current position, from
    // 60 m behind it. Time and distance then run from there.
    EXPECT_EQ(202000u, f.s().llcRefLms);
    EXPECT_NEAR(48.0, f.s().llcRefLla.latDeg, 1e-12);
    EXPECT_EQ(1, f.dr.state.headingAvailable);
}

TEST_F(Consistency, nothing_happens_before_fix_121_or_when_walking) {
    const double cross[3] = {35.0, 35.0, 35.0};
    // 120 is the last count that keeps the check off. The second half repeats the run with enough
    // fixes but in the walking mode.
    f->SetFixCount(120);
    Run(cross, 5500, 60.0);
    EXPECT_EQ(0, f.s().llcCount);
    EXPECT_EQ(1, f.dr.state.headingAvailable);
    f->SetFixCount(200);
    f.s().m_eDyn = 0;
    Run(cross, 5500, 60.0);
    EXPECT_EQ(0, f.s().llcCount);
    EXPECT_EQ(1, f.dr.state.headingAvailable);
}

TEST_F(Consistency, a_gap_restarts_the_history) {
    LxPeAlongCross x;
    LxPeAlongCross z;
    z.cross = 35.0;
    f.rt().lms = 100000;
    f->LlcCheck(x, z, 0);
    f.rt().lms = 101000;
    f->LlcCheck(x, z, 0);
    EXPECT_EQ(2, f.s().llcCount);
    // 1501 ms after the previous epoch, against 1000 ms before. The history restarts with the new
    // difference already in it, so the count is 1 and not 0.
    f.rt().lms = 102501;
    f->LlcCheck(x, z, 0);
    EXPECT_EQ(1, f.s().llcCount);
}

TEST(LxPeKF, road_rules_tighten_the_prediction) {
    Filter f;
    f.s().m_bLlc = 1;
    f.dr.state.headingAvailable = 1;
    f.s().m_iRoadLink = 2;
    f.s().m_cRoadType = 3;
    LxPeAlongCross x;
    x.varAlong = 4.0;
    x.varCross = 1.0;
    x.covAlongCross = 0.5;
    LxPeAlongCross z;
    uint8_t out = 0;
    EXPECT_EQ(0, f->LlcRoadAdjust(5.0, x, z, 0, 0, &out));
    EXPECT_EQ(0.09, x.varAlong);
    EXPECT_EQ(0.09, x.varCross);
    // The covariance shrinks by both sigma ratios, which keeps the correlation: 0.5 / (2 * 1) =
    // 0.25 before, and 0.0225 / (0.3 * 0.3) = 0.25 after. Cutting the variances alone would give a
    // correlation above 1.
    EXPECT_NEAR(0.5 / std::sqrt(4.0 / 0.09) / std::sqrt(1.0 / 0.09), x.covAlongCross, 1e-12);
    EXPECT_EQ(0, out);
    f.s().m_bRoadLinkFlag = 1;
    f.s().m_cRoadType = 5;
    x.varCross = 0.1;
    EXPECT_EQ(1, f->LlcRoadAdjust(5.0, x, z, 0, 0, &out));
    // With this road type and flag the rule works the other way and raises a cross variance of 0.1
    // to 0.25.
    EXPECT_EQ(0.25, x.varCross);
    EXPECT_EQ(1, out);
    // Without the road-link logic nothing changes.
    f.s().m_bLlc = 0;
    x.varCross = 0.1;
    // The return value is still 1, so it does not tell whether the prediction was changed.
    EXPECT_EQ(1, f->LlcRoadAdjust(5.0, x, z, 0, 0, &out));
    EXPECT_EQ(0.1, x.varCross);
}

TEST(LxPeKF, stationary_mode_needs_tight_convergence) {
    for (uint8_t tight : {0, 1}) {
        Filter f;
        f.s().bTightConvergeFlag = tight;
        f.s().m_dSmVar[0] = f.s().m_dSmVar[1] = f.s().m_dSmVar[2] = 0.1;
        f.rt().bSpeedValid = 1;
        f.rt().speedRaw = 0.2;
        f.s().m_lmsFix = 100000;
        // The reference is 10 s old, and the two passes differ in the convergence flag alone, so
        // the answer must equal the flag.
        f.s().m_lmsStationaryRef = 90000;
        EXPECT_EQ(tight, f->StationaryMode());
    }
    // Moving within the last 30 s while the stationary reference is old.
    Filter f;
    f.s().bTightConvergeFlag = 1;
    f.rt().bSpeedValid = 1;
    f.rt().speedRaw = 0.2;
    f.s().m_lmsFix = 100000;
    f.s().m_lmsStationaryRef = 10000;
    EXPECT_EQ(0, f->StationaryMode());
    // The call is more than a query: it stamps the moving time with the fix time, and later calls
    // see that.
    EXPECT_EQ(100000u, f.s().m_lmsMoving);
}

TEST(LxPeKF, motion_noise_by_motion_class) {
    struct Case {
        int32_t motionClass;
        double noise;
    } cases[] = {{1, 0.04}, {3, 0.08}, {5, 1.0}, {6, 0.08}, {2, 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.motionClass);
        Filter f;
        f->SetFixCount(100);
        f.dr.state.motionFlag = 1;
        f.dr.state.motionClass = c.motionClass;
        double nA = 0.0, nC = 0.0, T = 1.0;
        f->GetMotionNoise(30, 0, 1, &nA, &nC, &T);
        EXPECT_EQ(c.noise, nA);
        // The cross noise is eight times the along noise in each of these classes, for example 1.0
        // and 8.0 for class 5.
        EXPECT_EQ(c.noise * 8.0, nC);
    }
    Filter f;
    f->SetFixCount(40);
    double nA = 0.0, nC = 0.0, T = 1.0;
    f->GetMotionNoise(30, 0, 0, &nA, &nC, &T);
    // Before tight convergence the noise is so large that the prediction hardly counts. The calls
    // below reuse the same variables, and the results 0.2 and 10 show that the noise is
    // overwritten, not added to.
    EXPECT_EQ(1000.0, nA);
    f.s().bTightConvergeFlag = 1;
    f->GetMotionNoise(30, 0, 0, &nA, &nC, &T);
    EXPECT_EQ(0.2, nA);
    f->GetMotionNoise(30, 1, 0, &nA, &nC, &T);
    EXPECT_EQ(10.0, nA);
}

}  // namespace
