/*
 * Feeds residuals, positions, DOP and external locations to SkfRAIM and checks the verdict, the
 * counters and the filter covariance it leaves behind. RaimFixture wires a one-box terrain table,
 * a dead-reckoning object and a covariance matrix to the state under test, and its Run stands for
 * one epoch. The state, the relaxed flag, its hold count and P survive from one Run to the next,
 * so consecutive calls on one fixture form a sequence, while table-driven cases take a new fixture
 * per row. The InflateP tests go through the same Run and read the matrix afterwards.
 */
#include "engine/navigation/LxPeSkfRaim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/navigation/LxExtSensSlog.h"
#include "engine/navigation/LxGeoBoxTable.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/tests/ExtPosRecord.h"

namespace {

// One terrain box, 10..11 N, 20..21 E, at 1000 m.
struct OneBoxTable {
    // Angles are in units of 1/10000 degree, split into whole degrees and a remainder: 100000
    // gives 10 and 0. The first word is ((10 + 50) << 9) | 20 = 30740, so the west degree has to
    // fit in nine bits, and the 50 keeps latitudes down to 50 S from going negative.
    OneBoxTable() {
        const int south = 100000;
        const int west = 200000;
        const int southWhole = south / 10000;
        boxes[0][0] = static_cast<uint16_t>(((southWhole + 50) << 9) | (west / 10000));
        boxes[0][1] = static_cast<uint16_t>(south - southWhole * 10000);
        boxes[0][2] = static_cast<uint16_t>(west % 10000);
        boxes[0][3] = 10000;
        boxes[0][4] = 10000;
        // The height sits above four low bits with 100 m added: (1000 + 100) << 4 = 17600.
        boxes[0][5] = static_cast<uint16_t>((1000 + 100) << 4);
        bands[0][0] = 1;
        bands[0][1] = 1;
        // The table refers to arrays inside this same object, so a copy of the struct would still
        // read the original's arrays.
        data = {boxes, 1, bands, 1, 10, 10};
    }
    LxGeoBoxWords boxes[1];
    LxGeoBandEntry bands[1];
    LxGeoBoxData data;
};

struct RaimFixture {
    // Members are built in declaration order: box has to stand before terrain, which takes
    // box.data, and both terrain and dr before the state that takes their addresses.
    RaimFixture() : terrain(box.data), state(&terrain, &dr) {
        P.ResizeZero(8, 8);
        SetDiag(200.0);
        lla[0] = 10.3;
        lla[1] = 20.5;
        lla[2] = 1000.0;
        in.lla = lla;
        in.positionPresent = 1;
        in.updateCount = 20;
        in.fewSvLimit = 5;
        in.noTarget1 = 1;  // keep P out of the way unless a test wants it
        in.countConsecutive = 1;
        // The filter view points at the fixture's own P, relaxed and hold, so tests set them
        // before Run and read the effects there afterwards.
        filter.P = &P;
        filter.relaxed = &relaxed;
        filter.relaxHold = &hold;
    }
    void SetDiag(double v) {
        for (int i = 0; i < 8; ++i) {
            P.Set(i, i, v);
        }
    }
    // The residuals are kept in a member because in.residualsM still points into them after this
    // returns. Their number goes into an int8_t, so a test may pass at most 127.
    uint32_t Run(const std::vector<double>& r) {
        residuals = r;
        in.residualsM = residuals.data();
        in.nbResid = static_cast<int8_t>(residuals.size());
        SkfRAIM(state, in, filter);
        return state.result;
    }
    RecordingEngine engine;
    OneBoxTable box;
    LxGeoAltTable terrain;
    LxPeDr dr;
    LxPeSkfRaim state;
    LxPeMatrix12 P;
    uint8_t relaxed = 0;
    int16_t hold = 0;
    double lla[3];
    std::vector<double> residuals;
    LxPeSkfRaimInput in;
    LxPeSkfRaimFilter filter;
};

}  // namespace

// Mean and maximum are taken over absolute values, and the relaxed flag raises both limits: a mean
// of 150 m passes in row two, and 350 m passes in row five though 250 m fails unrelaxed in row
// four. Row four's mean is just 300 / 6 = 50 m, so its maximum decides.
TEST(SkfRAIM, residual_limits_decide_the_verdict) {
    struct Case {
        std::vector<double> residuals;
        uint8_t relaxed;
        uint32_t updates;
        uint32_t expected;
    } cases[] = {
        {{50.0, -20.0, 80.0, 10.0, 10.0, 10.0}, 0, 20, LxPeSkfRaim::kGood},
        {{150.0, 150.0, 150.0, 150.0, 150.0, 150.0}, 1, 20, LxPeSkfRaim::kGood},
        {{150.0, -150.0, 150.0, 150.0, 150.0, 150.0}, 0, 20, LxPeSkfRaim::kBad},
        {{10.0, 10.0, 10.0, 10.0, 10.0, 250.0}, 0, 20, LxPeSkfRaim::kBad},
        {{10.0, 10.0, 10.0, 10.0, 10.0, 350.0}, 1, 20, LxPeSkfRaim::kGood},
        // A smallest residual below -100 m condemns the fix once the filter
        // has settled, though mean and largest are within their limits.
        {{-120.0, 10.0, 10.0, 10.0, 10.0, 10.0}, 0, 11, LxPeSkfRaim::kBad},
        {{-120.0, 10.0, 10.0, 10.0, 10.0, 10.0}, 0, 10, LxPeSkfRaim::kGood},
    };
    for (const Case& c : cases) {
        RaimFixture f;
        f.relaxed = c.relaxed;
        f.in.updateCount = c.updates;
        EXPECT_EQ(f.Run(c.residuals), c.expected) << c.residuals.back() << " " << c.updates;
    }
}

TEST(SkfRAIM, three_moderate_residuals_are_good_and_a_settled_minus_120_is_bad) {
    RaimFixture f;
    f.in.fewSvLimit = 0;  // no terrain check
    EXPECT_EQ(f.Run({50.0, -20.0, 80.0}), LxPeSkfRaim::kGood);
    // (50 + 20 + 80) / 3 = 50; a signed mean would give 36.7.
    EXPECT_DOUBLE_EQ(f.state.meanAbsResid, 50.0);
    EXPECT_DOUBLE_EQ(f.state.maxAbsResid, 80.0);

    // Eleven updates count as settled where ten do not, as the table above shows. The mean of the
    // next epoch is 46.7 m and its maximum 120 m, so the minimum decides.
    f.in.updateCount = 11;
    EXPECT_EQ(f.Run({-120.0, 10.0, 10.0}), LxPeSkfRaim::kBad);
    EXPECT_TRUE(f.engine.host.Logged("KFRAIM resids. Min -120."));
    EXPECT_EQ(f.state.consecutiveBad, 1);
    EXPECT_EQ(f.Run({-120.0, 10.0, 10.0}), LxPeSkfRaim::kBad);
    EXPECT_EQ(f.state.consecutiveBad, 2);
    // One good epoch clears the run of bad ones at once instead of counting it down.
    EXPECT_EQ(f.Run({5.0, 5.0, 5.0}), LxPeSkfRaim::kGood);
    EXPECT_EQ(f.state.consecutiveBad, 0);
}

TEST(SkfRAIM, an_epoch_without_residuals_is_not_judged_only_after_a_good_one) {
    RaimFixture f;
    f.in.fewSvLimit = 0;
    ASSERT_EQ(f.Run({5.0, 5.0, 5.0, 5.0}), LxPeSkfRaim::kGood);
    EXPECT_EQ(f.Run({}), LxPeSkfRaim::kNotJudged);

    // The previous verdict decides what an empty epoch returns, so the bad case needs a state of
    // its own.
    RaimFixture g;
    g.in.fewSvLimit = 0;
    ASSERT_EQ(g.Run({500.0, 5.0, 5.0, 5.0}), LxPeSkfRaim::kBad);
    EXPECT_EQ(g.Run({}), LxPeSkfRaim::kBad);
    // Nothing to judge does not count as one more bad epoch.
    EXPECT_EQ(g.state.consecutiveBad, 1);
}

TEST(SkfRAIM, height_far_from_the_terrain_condemns_a_fix_of_few_svs) {
    struct Case {
        int svs;
        double heightM;
        uint8_t skip;
        uint32_t expected;
    } cases[] = {
        {4, 1900.0, 0, LxPeSkfRaim::kBad},   // 900 m above the box
        {4, 1400.0, 0, LxPeSkfRaim::kGood},  // 400 m
        {6, 1900.0, 0, LxPeSkfRaim::kGood},  // enough SVs to trust the height
        {4, 1900.0, 1, LxPeSkfRaim::kGood},
    };
    for (const Case& c : cases) {
        RaimFixture f;
        f.lla[2] = c.heightM;
        f.in.skipHeightCheck = c.skip;
        f.state.heightFailed = 0;
        // One residual per SV, each 5 m and well inside the limits, so the height alone can turn
        // the verdict. Four SVs fall below the limit of 5 and are checked; six are not.
        EXPECT_EQ(f.Run(std::vector<double>(c.svs, 5.0)), c.expected) << c.svs << " " << c.heightM;
        EXPECT_EQ(f.state.heightFailed, c.expected == LxPeSkfRaim::kBad ? 1u : 0u);
    }
}

TEST(SkfRAIM, missing_position_jump_and_external_location_make_it_bad) {
    {
        RaimFixture f;
        f.in.positionPresent = 0;
        // Six small residuals pass their limits and are too many for the height check, which
        // leaves the missing position as the cause.
        EXPECT_EQ(f.Run(std::vector<double>(6, 5.0)), LxPeSkfRaim::kBad);
    }
    {
        RaimFixture f;
        f.in.jump3 = 1;
        EXPECT_EQ(f.Run(std::vector<double>(4, 5.0)), LxPeSkfRaim::kBad);
        EXPECT_TRUE(f.engine.host.Logged("<SKFNAV> SkfRAIM set BAD due to large jump\n"));
        f.in.jump1 = 1;  // the jump is explained elsewhere
        EXPECT_EQ(f.Run(std::vector<double>(4, 5.0)), LxPeSkfRaim::kGood);
    }
    {
        // An external location far off the satellites in a poor geometry.
        RaimFixture f;
        f.in.fewSvLimit = 5;
        f.lla[0] = 30.0;  // outside the terrain box
        // The two components combine to sqrt(90 * 90 + 120 * 120) = 150 m, which replaces the
        // satellites' 5 m as the largest residual.
        LxPeSkfExtLocResid e{90.0, 120.0};
        f.in.extLoc = &e;
        f.in.extLocValid = 1;
        f.in.dop = 50.0f;
        EXPECT_EQ(f.Run({5.0, 5.0, 5.0}), LxPeSkfRaim::kBad);
        EXPECT_EQ(f.state.extLocUsed, 1);
        EXPECT_DOUBLE_EQ(f.state.maxAbsResid, 150.0);
        EXPECT_TRUE(f.engine.host.Logged("ExtLoc: Resid:150.000000 Max 150.000000\n"));
        // Location and residuals stay the same, so the change of verdict comes from the DOP alone.
        f.in.dop = 2.0f;
        EXPECT_EQ(f.Run({5.0, 5.0, 5.0}), LxPeSkfRaim::kGood);
    }
}

TEST(SkfRAIM, dead_reckoning_relaxes_the_limits_and_a_switch_off_drops_them) {
    RaimFixture f;
    f.in.fewSvLimit = 0;
    f.in.drCheck = 1;
    navtest::GiveExtPos(f.dr, 10.3, 20.5, 100.0, 20.0);  // 100 m off, beyond 1 x 20 m
    // The verdict is ignored here; this epoch sets the relaxed flag and the hold count that the
    // next one counts down.
    f.Run({5.0, 5.0});
    EXPECT_EQ(f.relaxed, 1);
    EXPECT_EQ(f.hold, 2);
    // Relaxed, a mean of 150 m passes while the position is close and usable.
    navtest::GiveExtPos(f.dr, 10.3, 20.5, 0.0, 20.0);
    EXPECT_EQ(f.Run({150.0, 150.0}), LxPeSkfRaim::kGood);
    EXPECT_EQ(f.hold, 1);
    f.in.relaxOff1 = 1;
    f.Run({5.0, 5.0});
    EXPECT_EQ(f.relaxed, 0);
    // Releasing the switch does not bring the relaxed limits back, so a mean of 150 m fails again.
    f.in.relaxOff1 = 0;
    EXPECT_EQ(f.Run({150.0, 150.0}), LxPeSkfRaim::kBad);
}

TEST(SkfRAIM, before_the_first_update_a_bad_verdict_takes_any_uncertainty) {
    // 500 m off with 50 m: too uncertain to vouch for the motion, unless
    // nothing has been judged good before the first update.
    struct Case {
        uint32_t updateCount;
        uint8_t relaxed;
    } cases[] = {{0, 1}, {20, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.updateCount);
        RaimFixture g;
        g.in.drCheck = 1;
        g.in.updateCount = c.updateCount;
        navtest::GiveExtPos(g.dr, 10.3, 20.5, 500.0, 50.0);
        // The mean is 252.5 m and the maximum 500 m, so both rows are judged bad and the update
        // count alone separates them.
        g.Run({500.0, 5.0});
        EXPECT_EQ(g.relaxed, c.relaxed);
    }
}

TEST(InflateP, position_and_clock_block_grows_to_the_residual_target) {
    RaimFixture f;
    f.in.fewSvLimit = 0;
    f.SetDiag(25.0);  // s = 10
    // Set counts from 0 and At1 from 1: this is P(1,2), with one index in the scaled block, while
    // the 7.0 below goes to P(2,4), with none.
    f.P.Set(0, 1, 3.0);
    f.P.Set(1, 0, 3.0);
    f.P.Set(1, 3, 7.0);
    f.P.Set(3, 1, 7.0);
    f.Run({50.0, -50.0, 50.0, 50.0, -50.0, 50.0});  // mean 50: target 25
    // The factor is 25 / 10 = 2.5. Variances in the block take its square, 6.25, while a
    // covariance with one index inside takes it once, so 3 becomes 7.5.
    for (int i : {1, 3, 5, 7}) {
        EXPECT_DOUBLE_EQ(f.P.At1(i, i), 25.0 * 6.25) << i;
    }
    EXPECT_DOUBLE_EQ(f.P.At1(1, 2), 3.0 * 2.5);
    EXPECT_DOUBLE_EQ(f.P.At1(2, 1), 3.0 * 2.5);
    EXPECT_DOUBLE_EQ(f.P.At1(2, 2), 25.0);
    EXPECT_DOUBLE_EQ(f.P.At1(2, 4), 7.0);
    EXPECT_DOUBLE_EQ(f.P.At1(8, 8), 25.0);
    EXPECT_FALSE(f.engine.host.Logged("<SKFNAV> inflated P"));
}

TEST(InflateP, dop_sets_the_target_and_floors_hold) {
    struct Case {
        uint8_t multipath;
        uint32_t updates;
        float dop;
        int weakSvs;
        // The square of target over s, or 1 where the target is the smaller: 180 / 10 = 18 gives
        // 324, and 10 x 6 = 60 gives 36.
        double expectedScale;  // of the position and clock block
    } cases[] = {
        {0, 20, 4.0f, 0, 4.0},    // 5 x 4 = 20 against s = 10
        {1, 20, 3.0f, 0, 9.0},    // multipath: 10 x 3
        {1, 20, 6.0f, 3, 324.0},  // weak and poor: 30 x 6 = 180
        {1, 20, 6.0f, 2, 36.0},   // 2 of 5 weak is not above 0.4
        {0, 20, 1.0f, 0, 1.0},    // 5 is below s
    };
    for (const Case& c : cases) {
        RaimFixture f;
        f.in.fewSvLimit = 0;
        f.in.noTarget1 = 0;
        f.in.multipath = c.multipath;
        f.in.updateCount = c.updates;
        f.in.dop = c.dop;
        int16_t sig[70];
        for (int16_t& s : sig) {
            s = -140;
        }
        LxSet96 used;
        for (int sv = 1; sv <= 5; ++sv) {
            used.Add(sv);
            // The first weakSvs satellites drop from -140 to -155; three of five make a share of
            // 0.6, two of five exactly 0.4.
            if (sv <= c.weakSvs) {
                sig[sv - 1] = -155;
            }
        }
        f.in.usedSvs = &used;
        f.in.svSigDbm = sig;
        f.SetDiag(25.0);
        // A mean of 1 m gives a residual target of 0.5 m, far below s = 10, so the DOP target is
        // the one that can act.
        f.Run({1.0, 1.0, 1.0, 1.0, 1.0, 1.0});
        EXPECT_NEAR(f.P.At1(1, 1), 25.0 * c.expectedScale, 1e-9) << c.dop << " " << c.weakSvs;
    }

    RaimFixture f;
    f.in.fewSvLimit = 0;
    f.in.updateCount = 5;
    // Both entries start below their floors, P(6,6) at 0.001 and P(7,7) at 4, and Run has to lift
    // them.
    f.P.Set(5, 5, 0.001);
    f.P.Set(6, 6, 4.0);
    f.Run({1.0, 1.0});
    // The floor is a float widened to double; 0.01438 written as a double would differ by more
    // than EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(f.P.At1(6, 6), static_cast<double>(0.01438f));
    EXPECT_DOUBLE_EQ(f.P.At1(7, 7), 100.0);
}
