#include "engine/navigation/LxPeVetter.h"

#include <gtest/gtest.h>

#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

constexpr int32_t kNow = 100000;

// A pseudorange check of a filter well past its start, recent fixes, and
// four SVs seen in the last seconds (so that the loose mode stays off).
struct VetterFixture {
    VetterFixture() {
        meas.kind = ZRH_MEAS_PR;
        meas.svId = 5;
        meas.lms = kNow;
        meas.used = 1;
        in.meas = &meas;
        in.flagA = 1;
        in.flagE = 1;
        in.updateCount = 40;
        in.resetUpdateCount = 3;
        in.posVarianceSum = 1.0;
        in.sigmaS = 1.0;
        in.nowMs = kNow;
        in.lastFixMs = kNow - 1000;
        in.lastFullFixMs = kNow - 1000;
        in.dynamics = 1;
        for (int sv = 1; sv <= 4; ++sv) {
            vetter.lastMsmtMs[sv - 1] = kNow - 500;
        }
    }
    bool Check(double residual) {
        in.residualM = residual;
        return vetter.Check(in);
    }
    RecordingEngine engine;
    LxPeVetter vetter;
    LxPeZrhMeas meas;
    LxPeVetterInput in;
};

TEST(LxPeVetter, positive_residual_thresholds_by_pseudorange_count) {
    struct Case {
        uint8_t N;
        uint8_t flagB;
        double t1;
    } cases[] = {{2, 0, 100}, {4, 0, 40}, {5, 0, 20}, {6, 0, 10}, {6, 1, 30}};
    for (const Case& c : cases) {
        VetterFixture f;
        f.in.countN = c.N;
        f.in.flagB = c.flagB;
        EXPECT_FALSE(f.Check(c.t1 - 0.5)) << int(c.N);
        EXPECT_TRUE(f.Check(c.t1 + 0.5)) << int(c.N);
        EXPECT_EQ(f.vetter.rejected, 1);
        EXPECT_EQ(f.vetter.checked, 1);
        if (c.t1 >= 100.0) {
            continue;  // at 100 m the gross test takes over
        }
        // Only a positive residual is judged against it.
        EXPECT_FALSE(f.Check(-(c.t1 + 0.5)));
        // A vehicle is not held to it.
        f.in.dynamics = 2;
        EXPECT_FALSE(f.Check(c.t1 + 0.5));
    }
}

TEST(LxPeVetter, gross_errors_and_one_millisecond) {
    VetterFixture f;
    f.in.countN = 6;
    EXPECT_TRUE(f.Check(299792.458 + 2999.0));
    EXPECT_EQ(f.vetter.intMsError, 1);
    EXPECT_EQ(f.vetter.checked, 0);
    EXPECT_TRUE(f.Check(-299792.458));  // a gross error, not a millisecond
    EXPECT_EQ(f.vetter.intMsError, 0);
    EXPECT_EQ(f.vetter.excludeSv, 0);  // 1000 m or more
    EXPECT_TRUE(f.Check(-500.0));
    EXPECT_EQ(f.vetter.excludeSv, 1);
    // Cross-correlation suspect: flagged, used, below 400 m.
    f.in.crossCorr = 1;
    EXPECT_TRUE(f.Check(-300.0));
    EXPECT_EQ(f.vetter.crossCorrSuspect, 1);
    EXPECT_TRUE(f.Check(-450.0));
    EXPECT_EQ(f.vetter.crossCorrSuspect, 0);
}

TEST(LxPeVetter, loose_mode_and_large_spread) {
    VetterFixture f;
    f.in.flagW = 1;  // loose thresholds: 400 m
    f.in.countN = 6;
    f.in.posVarianceSum = 30000.0;  // 9 x spread above 500^2: no gross test
    EXPECT_FALSE(f.Check(-500.0));
    EXPECT_TRUE(f.Check(500.0));
    // A spread beyond the variance limit accepts everything.
    f.in.posVarianceSum = 170000.0;
    EXPECT_FALSE(f.Check(5000.0));
    // Shortly after the start, SVs never seen do not count as recent: with
    // only this one the check goes loose.
    VetterFixture start;
    start.vetter.Reset();
    start.in.countN = 6;
    start.in.nowMs = 1000;
    start.meas.lms = 1000;
    start.in.lastFixMs = 900;
    start.in.lastFullFixMs = 900;
    EXPECT_FALSE(start.Check(300.0));
    // Without recent satellites the check goes loose by itself.
    VetterFixture g;
    g.in.countN = 6;
    g.vetter.Reset();
    EXPECT_FALSE(g.Check(300.0));
    EXPECT_TRUE(g.Check(401.0));
}

TEST(LxPeVetter, resets_after_missing_fixes) {
    VetterFixture f;
    f.in.countN = 6;
    f.in.lastFixMs = kNow - 6000;
    f.Check(1.0);
    EXPECT_EQ(f.vetter.resetCount, 40u);
    EXPECT_TRUE(f.engine.host.Logged("<SKFNAV> Vetter reset. no fix for 6.0s\n"));
    f.in.lastFixMs = kNow;
    f.in.lastFullFixMs = kNow - 3500;
    f.Check(1.0);
    EXPECT_TRUE(f.engine.host.Logged("<SKFNAV> Vetter reset, no fully determined fix for 3.5s\n"));
}

TEST(LxPeVetter, altitude_disagreement_disables_then_relaxes) {
    VetterFixture f;
    f.in.countN = 6;
    f.in.terrainFound = 1;
    f.in.terrainSigmaM = 20.0;  // tolerance 50 m
    f.in.heightM = 300.0;
    f.in.terrainAltM = 150.0;  // 150 m off: beyond twice the tolerance
    EXPECT_FALSE(f.Check(1000.0));
    EXPECT_EQ(f.vetter.enabled, 0);
    EXPECT_TRUE(f.engine.host.Logged("Vetter disabled |KF alt - altAsstFromCityFine| = 150m"));
    // 70 m off: relaxed only while enabled; an accepted residual enables it.
    f.in.terrainAltM = 230.0;
    EXPECT_FALSE(f.Check(1.0));
    EXPECT_EQ(f.vetter.enabled, 1);
    EXPECT_FALSE(f.engine.host.Logged("Vetter relaxed"));
    EXPECT_FALSE(f.Check(14.0));  // 10 x 1.5
    EXPECT_TRUE(f.engine.host.Logged("Vetter relaxed due to poor altitude"));
    EXPECT_TRUE(f.Check(15.5));
}

TEST(LxPeVetter, range_rates) {
    struct Case {
        uint8_t countR;
        int32_t dynamics;
        int16_t sv;
        double ss;
        double e;
        bool rejected;
    } cases[] = {
        {1, 1, 5, -130, 10.5, true},  {1, 1, 5, -130, 9.5, false},  {5, 1, 5, -130, 5.5, true},
        {5, 2, 5, -130, 15.0, false}, {4, 1, 55, -150, 1.5, true},  {4, 1, 55, -140, 1.5, false},
        {0, 1, 5, -130, 50.0, false}, {1, 3, 5, -130, 50.0, false},
    };
    for (const Case& c : cases) {
        VetterFixture f;
        f.meas.kind = ZRH_MEAS_RR;
        f.meas.svId = c.sv;
        f.meas.ss = c.ss;
        f.in.countR = c.countR;
        f.in.dynamics = c.dynamics;
        f.in.velVarianceSum = 1.0;
        EXPECT_EQ(f.Check(c.e), c.rejected) << int(c.countR) << " " << c.e;
    }
}

TEST(LxPeVetter, accepts_outside_its_conditions) {
    VetterFixture f;
    f.in.countN = 6;
    f.in.modeM = 2;
    EXPECT_FALSE(f.Check(5000.0));
    f.in.modeM = 0;
    f.in.flagA = 0;
    EXPECT_FALSE(f.Check(5000.0));
    f.in.flagA = 1;
    f.in.updateCount = f.in.resetUpdateCount;
    EXPECT_FALSE(f.Check(5000.0));
    f.in.updateCount = 40;
    f.in.flagE = 0;
    EXPECT_FALSE(f.Check(5000.0));
    EXPECT_TRUE(f.Check(299792.458));  // the millisecond test comes first
}

}  // namespace
