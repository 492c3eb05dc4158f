/*
 * Tests the prediction of how the satellite geometry changes. The rows are taken at five times one
 * second apart, reduced to the satellites present at all of them and then differenced into first,
 * second and third derivatives. The full prediction runs against a simulated sky, where the
 * expected values are worked out separately from the orbit code and the true position. The
 * reduction and the derivative steps are also tested alone on small matrices whose answers are
 * known.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "engine/frame/LxPeMatrix.h"
#include "engine/frame/LxSettings.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/tests/NavTestSupport.h"

namespace {

using broadcast::kToeLms;

// The hub and satellite positions have to be in the links before the filter is made. The filter's
// solution is then set to the true position, so predicted and expected lines of sight start from
// the same point.
struct GeometryFixture {
    GeometryFixture() {
        links.hub = s.hub.get();
        links.satPos = s.satPos.get();
        kf = std::make_unique<LxPeKF>(links);
        LxPeKfSolution& sol = kf->MutableSolution();
        sol.latDeg = truth.lla.latDeg;
        sol.lonDeg = truth.lla.lonDeg;
        sol.altM = truth.lla.heightM;
        sol.clockBiasM = truth.clockBiasM;
        kf->MutableGeometryInputs().positionValid = 1;
    }
    // The unit line of sight from the truth to a satellite, from the orbit
    // code itself.
    void Los(uint8_t sv, uint32_t lms, double u[3]) {
        LxPeEcef e;
        lxpe_LlaToEcef(&e, truth.lla);
        const LxPeSatState sat = s.Exact(sv, lms);
        const double d[3] = {sat.x - e.x, sat.y - e.y, sat.z - e.z};
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int i = 0; i < 3; ++i) {
            u[i] = d[i] / r;
        }
    }

    // Members are destroyed in reverse order, so the filter goes first, while the hub and
    // satellite positions its links point to still exist. Keep the sky above the filter.
    sky::Sky s;
    sky::Truth truth;
    LxPeKfLinks links;
    std::unique_ptr<LxPeKF> kf;
};

TEST(LxPeKfGeometry, runs_only_when_enabled_and_then_by_its_period) {
    GeometryFixture f;
    f.kf->PredictGeometry();
    EXPECT_EQ(f.kf->GeometryCount(), 0);
    EXPECT_EQ(f.kf->GeometryNextRunS(), 0u);

    f.kf->MutableGeometryInputs().featureMask = 1u << 3;
    f.kf->PredictGeometry();
    // The run time is in whole seconds counted through the weeks, 604800 to a week, so it does not
    // fall back at a week's end.
    const uint32_t T = broadcast::kWeek * 604800u + broadcast::kToeS;
    EXPECT_EQ(f.kf->GeometryNextRunS(), T + f.kf->Params().nMins * 60u);
    ASSERT_GT(f.kf->GeometryCount(), 4);

    // The common SVs are those above the mask throughout, in id order.
    const double mask = f.kf->Params().maskAngleDeg;
    int expected = 0;
    for (uint8_t sv = 1; sv <= 32; ++sv) {
        bool all = true;
        for (int k = -2; k <= 2; ++k) {
            // One time below the mask is enough to leave a satellite out, even if it is above at
            // the other four.
            all = all && f.s.Elevation(sv, kToeLms + k * 1000, f.truth.lla) >= mask;
        }
        EXPECT_EQ(f.kf->GeometrySvs().IsNotMember(sv) == 0, all) << int(sv);
        expected += all ? 1 : 0;
    }
    EXPECT_EQ(f.kf->GeometryCount(), expected);

    // Each kept row's first derivative is the line of sight's rate.
    LxSetIter it(f.kf->GeometrySvs());
    int row = 0;
    // Rows are stored in id order without gaps, so the row index moves on with the iterator and
    // not with the id.
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next(), ++row) {
        double before[3], after[3];
        f.Los(static_cast<uint8_t>(sv), kToeLms - 1000, before);
        f.Los(static_cast<uint8_t>(sv), kToeLms + 1000, after);
        for (int c = 0; c < 3; ++c) {
            // The rows hold the line of sight with its sign reversed, hence the minus. The two
            // directions are 2 s apart, so half their difference is the rate per second.
            EXPECT_NEAR(f.kf->GeometryDerivative(1, row, c), -(after[c] - before[c]) / 2.0, 1e-8)
                << sv << " " << c;
        }
        // The clock column is the same constant at all five times, so its derivative is exactly
        // zero, with no rounding left over.
        EXPECT_EQ(f.kf->GeometryDerivative(1, row, 3), 0.0);
    }

    // Not again before the next run time.
    const int count = f.kf->GeometryCount();
    // The time has not moved on, so no run is due; the earlier count and run time must survive the
    // call even with the feature now off.
    f.kf->MutableGeometryInputs().featureMask = 0;
    f.kf->PredictGeometry();
    EXPECT_EQ(f.kf->GeometryCount(), count);
    EXPECT_EQ(f.kf->GeometryNextRunS(), T + f.kf->Params().nMins * 60u);
}

// The settings' feature 3 switches the prediction on, and it waits for a
// solution of the filter.
TEST(LxPeKfGeometry, the_settings_feature_and_a_solution_start_it) {
    struct Case {
        bool feature;
        uint8_t solution;
        bool runs;
    } cases[] = {{false, 1, false}, {true, 0, false}, {true, 1, true}};
    for (const Case& c : cases) {
        GeometryFixture f;
        LxSettings settings;
        settings.SetFeature(3, c.feature);
        f.links.settings = &settings;
        // The filter is built again so that it gets links that include the settings. The position
        // flag the fixture set went with the old filter.
        f.kf = std::make_unique<LxPeKF>(f.links);
        LxPeKfSolution& sol = f.kf->MutableSolution();
        sol.latDeg = f.truth.lla.latDeg;
        sol.lonDeg = f.truth.lla.lonDeg;
        sol.altM = f.truth.lla.heightM;
        sol.clockBiasM = f.truth.clockBiasM;
        sol.valid = c.solution;
        // This has to come before the prediction, as it carries the settings' feature and the
        // solution's validity into the inputs that the prediction checks.
        f.kf->UpdateGeometryInputs();
        f.kf->PredictGeometry();
        EXPECT_EQ(f.kf->GeometryCount() > 4, c.runs) << c.feature << " " << int(c.solution);
    }
}

// A satellite that appears later has a row only at the later times: the
// kept rows of the others stay with their own satellites.
TEST(LxPeKfGeometry, keeps_the_rows_of_the_common_satellites_aligned) {
    LxSet96 early;
    LxSet96 late;
    for (uint32_t sv : {3u, 9u, 14u}) {
        early.Add(sv);
        late.Add(sv);
    }
    // By id, 5 falls between 3 and 9, so from the second row on the late matrix is one row out of
    // step with the early one. Picking rows by position would pair 9 with 5.
    late.Add(5);
    LxPeMatrix20x4 earlyRows;
    LxPeMatrix20x4 lateRows;
    const double earlyRanges[3] = {3.0, 9.0, 14.0};
    const double lateRanges[4] = {3.0, 5.0, 9.0, 14.0};
    // The first column holds the satellite's id, so a kept row shows which satellite it came from.
    for (double id : earlyRanges) {
        earlyRows.AddRow4(id, 0.0, 0.0, 1.0);
    }
    for (double id : lateRanges) {
        lateRows.AddRow4(id, 0.0, 0.0, 1.0);
    }
    LxSet96 common = LxSet96::And(early, late);
    for (const auto& [svs, ranges, rows] :
         {std::tuple{&early, earlyRanges, &earlyRows}, std::tuple{&late, lateRanges, &lateRows}}) {
        double kept[20] = {};
        LxPeMatrix20x4 keptRows;
        LxPeKF::KeepCommonRows(common, *svs, ranges, *rows, kept, keptRows);
        ASSERT_EQ(keptRows.Rows(), 3);
        const double want[3] = {3.0, 9.0, 14.0};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(kept[i], want[i]);
            EXPECT_EQ(keptRows.Get(i, 0), want[i]);
        }
    }
}

// Rows that are polynomials of time k (seconds from the centre) of the
// given order: the derivatives at the centre.
TEST(LxPeKfGeometry, derivatives_of_polynomial_rows) {
    // At the centre, k has first derivative 1, k^2 has second derivative 2 and k^3 has third
    // derivative 6; the others vanish. The cubic case also tests the first derivative: a plain
    // difference of the two neighbours would give (1 - (-1)) / 2 = 1 instead of 0, so the outer
    // two times have to take part.
    struct Case {
        int order;
        double d1, d2, d3;
    } cases[] = {{1, 1.0, 0.0, 0.0}, {2, 0.0, 2.0, 0.0}, {3, 0.0, 0.0, 6.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        LxPeMatrix20x4 m[5];
        for (int k = -2; k <= 2; ++k) {
            const double v = std::pow(k, c.order);
            // The columns are scaled differently, and some are constant, so mixed-up rows or
            // columns give a wrong value and the constant ones must come out as zero.
            m[k + 2].AddRow4(v, 2.0 * v, 0.5, 1.0);
            m[k + 2].AddRow4(-v, 0.0, 3.0 * v, 1.0);
        }
        LxPeMatrix20x4 d1, d2, d3;
        LxPeKF::GeometryDerivative1(m, d1);
        LxPeKF::GeometryDerivative2(m, d2);
        LxPeKF::GeometryDerivative3(m, d3);
        ASSERT_EQ(d1.Rows(), 2);
        EXPECT_NEAR(d1.Get(0, 0), c.d1, 1e-12);
        EXPECT_NEAR(d1.Get(0, 1), 2.0 * c.d1, 1e-12);
        EXPECT_NEAR(d2.Get(1, 2), 3.0 * c.d2, 1e-12);
        EXPECT_NEAR(d3.Get(1, 0), -c.d3, 1e-12);
        EXPECT_EQ(d3.Get(0, 3), 0.0);
        EXPECT_EQ(d1.Get(0, 2), 0.0);
    }
}

}  // namespace
