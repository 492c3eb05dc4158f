/*
 * Checks that a copied LxPeSkfRt stays independent of its source, and that CopyFromSolution fills
 * position, time and covariance from a KF solution while leaving the speed alone.
 */
#include "engine/navigation/LxPeSkfRt.h"

#include <gtest/gtest.h>

#include "engine/navigation/LxPeKF.h"

namespace {

TEST(LxPeSkfRt, copies_own_their_satellite_set) {
    LxPeSkfRt a;
    a.svs.Add(5);
    a.speed = 3.0;
    LxPeSkfRt b(a);
    LxPeSkfRt c;
    c = a;
    // The source changes after both copies exist, which would show in a copy that still shared its
    // set. IsNotMember returns 0 for a member.
    a.svs.Add(7);
    a.svs.Remove(5);
    for (const LxPeSkfRt* r : {&b, &c}) {
        EXPECT_EQ(0, r->svs.IsNotMember(5));
        EXPECT_NE(0, r->svs.IsNotMember(7));
        EXPECT_EQ(3.0, r->speed);
    }
}

TEST(LxPeSkfRt, takes_position_time_and_covariance_from_the_solution) {
    LxPeKfSolution s;
    s.rtLms = 12345;
    s.rtLatDeg = 48.1;
    s.rtLonDeg = 11.5;
    s.rtAltM = 520.0;
    s.rtDts = -7;
    // Each variance and covariance has a value of its own, so a swapped field cannot pass.
    s.horizontalVarM2[0] = 4.0;
    s.horizontalVarM2[1] = 9.0;
    s.horizontalCov[0] = 4.5;
    s.horizontalCov[1] = 9.5;
    s.horizontalCov[2] = 0.5;
    s.estPosErrM = 12.0;
    LxPeSkfRt rt;
    rt.speed = 8.0;
    rt.CopyFromSolution(s);
    EXPECT_EQ(12345u, rt.lms);
    EXPECT_EQ(12345u, rt.tt);
    EXPECT_EQ(48.1, rt.lla[0]);
    EXPECT_EQ(11.5, rt.lla[1]);
    EXPECT_EQ(520.0, rt.lla[2]);
    EXPECT_EQ(-7, rt.dts);
    EXPECT_EQ(4.0, rt.varN);
    EXPECT_EQ(9.0, rt.varE);
    EXPECT_EQ(4.5, rt.covN);
    EXPECT_EQ(9.5, rt.covE);
    EXPECT_EQ(0.5, rt.covNE);
    EXPECT_EQ(12.0, rt.estPosErr);
    EXPECT_EQ(8.0, rt.speed);
}

}  // namespace
