#include <gtest/gtest.h>

#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPePosSolution.h"
#include "engine/navigation/tests/KfQaTestSupport.h"

using kfqa::QaFixture;

// The filtered least-squares track follows valid fixes only: it starts at
// the first one, and a fix 5 m on a second later pulls it, gated, along.
TEST(LxPeKfFiltLsqStep, the_track_follows_valid_fixes_only) {
    QaFixture f;
    LxPePosSolution fix;
    fix.fixValid = 0;
    fix.latitudeDeg = 37.5;
    fix.longitudeDeg = 127.0;
    fix.altitudeM = 40.0;
    fix.estimatedAccuracyM = 4.0;
    fix.altitudeAccuracyM = 6.0;
    f.kf->lmsNow_ = 100000;
    f.kf->RunFiltLsqTrack(fix);
    EXPECT_EQ(f.kf->filtLsq_.track.lmsLastUpdate, 0u) << "no fix: no track";
    fix.fixValid = 1;
    f.kf->RunFiltLsqTrack(fix);
    EXPECT_EQ(f.kf->filtLsq_.track.lmsLastUpdate, 100000u);
    EXPECT_DOUBLE_EQ(f.kf->filtLsq_.track.latDeg, 37.5);
    EXPECT_FLOAT_EQ(f.kf->filtLsq_.track.horizontalSigmaM, 4.0f);
    double north[3];
    kfqa::NorthOf(37.5, 127.0, 5.0, north);
    fix.latitudeDeg = north[0];
    f.kf->lmsNow_ = 101000;
    f.kf->RunFiltLsqTrack(fix);
    EXPECT_EQ(f.kf->filtLsq_.track.lmsLastUpdate, 101000u);
    EXPECT_GT(f.kf->filtLsq_.track.latDeg, 37.5);
    EXPECT_LT(f.kf->filtLsq_.track.latDeg, north[0]);
    EXPECT_TRUE(f.Logged("<FILTLSQNAV1>"));
}
