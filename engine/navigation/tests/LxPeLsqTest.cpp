/*
 * Runs the least-squares solver for position, clock, velocity and drift on synthetic skies whose
 * truth is known, and compares its answers with that truth. LsqFixture owns the sky, the truth,
 * the measurements and the solver that reads them; VelFixture adds a moving receiver and a
 * velocity request. The order of calls matters: set the truth first, then call Epoch to make
 * measurements from it, then Request, which copies the epoch's time. Spoiled measurements,
 * altitude rows and changed request fields go in between Epoch and the solve.
 */
#include "engine/navigation/LxPeLsq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/navigation/tests/NavTestSupport.h"

namespace {

using broadcast::kToeLms;

// Least squares over the synthetic sky: a truth, an epoch made from it and a
// prior position some way off.
struct LsqFixture {
    explicit LsqFixture(bool spread = true)
        : s(spread), zrh(&msmt, s.satPos.get(), s.hub.get()), lsq(&msmt, s.hub.get(), &zrh, &alt) {}

    // Satellites are picked as seen from the truth, and svs is rebuilt to name the same ones as
    // svList. The sky may offer fewer than count above the mask, so tests that depend on the
    // number assert it.
    void Epoch(size_t count, double noiseM = 0.0, double rateNoise = 0.0, double maskDeg = 10.0) {
        svList = s.Visible(kToeLms, truth.lla, maskDeg, count);
        sky::MakeEpoch(s, msmt, truth, svList, kToeLms, noiseM, rateNoise, 7);
        svs.Clear();
        for (uint8_t sv : svList) {
            svs.Add(sv);
        }
    }
    // The request points at svs and prior inside the fixture, so later changes to either still
    // reach the solver, and the fixture must outlive the request. Each call resets prior to the
    // same offset, 0.3 degrees of latitude being about 33 km, so a test that wants another prior
    // writes it afterwards.
    LxPeLsqRequest Request() {
        prior[0] = truth.lla.latDeg + 0.3;
        prior[1] = truth.lla.lonDeg - 0.4;
        prior[2] = truth.lla.heightM + 300.0;
        LxPeLsqRequest r;
        r.svs = &svs;
        r.priorPosition = prior;
        r.cacheRefLms = msmt.lms;
        r.iterations = 10;
        r.wantResiduals = 1;
        return r;
    }
    double ErrorM(const LxPeLsqResult& r) const {
        return lxpe_LlaDistance3d(LxPeLla{r.latDeg, r.lonDeg, r.heightM}, truth.lla);
    }
    // DOPs of the true geometry, by a plain inverse of the normal matrix.
    void IndependentDops(double* hdop, double* vdop, double* tdop) {
        const int n = static_cast<int>(svList.size());
        LxPeEcef u;
        lxpe_LlaToEcef(&u, truth.lla);
        // The left four columns take the normal matrix and the right four the identity.
        // Elimination turns the left half into the identity and leaves the inverse on the right.
        double N[4][8] = {};
        for (int i = 0; i < n; ++i) {
            const LxPeSatState sat = s.Exact(svList[i], kToeLms);
            const double d[3] = {sat.x - u.x, sat.y - u.y, sat.z - u.z};
            double ned[3];
            sky::NedOf(truth.lla, d, ned);
            const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // One row of the geometry matrix: the negated unit line of sight in north, east and
            // down, then 1 for the clock.
            const double g[4] = {-ned[0] / r, -ned[1] / r, -ned[2] / r, 1.0};
            for (int a = 0; a < 4; ++a) {
                for (int b = 0; b < 4; ++b) {
                    N[a][b] += g[a] * g[b];
                }
            }
        }
        // After elimination the variances of north, east, down and clock stand at [0][4], [1][5],
        // [2][6] and [3][7], which is where the DOPs are read.
        for (int a = 0; a < 4; ++a) {
            N[a][4 + a] = 1.0;
        }
        // There is no row exchange. That works while the lines of sight are independent, since the
        // pivots of such a normal matrix stay positive; a singular geometry would divide by zero.
        for (int c = 0; c < 4; ++c) {
            const double p = N[c][c];
            for (int j = 0; j < 8; ++j) {
                N[c][j] /= p;
            }
            for (int r = 0; r < 4; ++r) {
                if (r != c) {
                    const double f = N[r][c];
                    for (int j = 0; j < 8; ++j) {
                        N[r][j] -= f * N[c][j];
                    }
                }
            }
        }
        *hdop = std::sqrt(N[0][4] + N[1][5]);
        *vdop = std::sqrt(N[2][6]);
        *tdop = std::sqrt(N[3][7]);
    }

    // Members are built in the order declared, and zrh and lsq take pointers out of s, so s has to
    // stay ahead of them. The solver also points at msmt, alt and zrh in this same object, so a
    // copied fixture would still refer to the first one.
    sky::Sky s;
    sky::Truth truth;
    FakeMsmtView msmt;
    LxPeZrhMeas alt;
    LxPeZrhCalc zrh;
    LxPeLsq lsq;
    std::vector<uint8_t> svList;
    LxSet96 svs;
    double prior[3] = {};
};

TEST(LxPeLsq, position_and_clock_converge_to_the_truth) {
    LsqFixture f;
    f.Epoch(8);
    ASSERT_EQ(f.svList.size(), 8u);
    LxPeLsqRequest request = f.Request();
    LxPeLsqResult result;
    ASSERT_EQ(f.lsq.LsPos(request, &result), 1);
    EXPECT_EQ(result.present, 1);
    EXPECT_EQ(result.converged, 1);
    EXPECT_EQ(result.valid, 1);
    EXPECT_EQ(result.valid2, 1);
    EXPECT_EQ(result.fiveState, 0);
    EXPECT_EQ(result.measCount, 8);
    EXPECT_LT(f.ErrorM(result), 1.0);
    EXPECT_NEAR(result.clockBiasM, f.truth.clockBiasM, 1.0);
    EXPECT_TRUE(result.svs.Equals(f.svs));

    double hdop = 0, vdop = 0, tdop = 0;
    f.IndependentDops(&hdop, &vdop, &tdop);
    EXPECT_NEAR(result.dops.hdop, hdop, 1e-3 * hdop);
    EXPECT_NEAR(result.dops.vdop, vdop, 1e-3 * vdop);
    EXPECT_NEAR(result.dops.tdop, tdop, 1e-3 * tdop);
    EXPECT_TRUE(f.s.engine.host.Logged("<LSQNAV> Use SvIds [ "));
    EXPECT_TRUE(f.s.engine.host.Logged(" valid ["));
}

TEST(LxPeLsq, noisy_epoch_stays_within_its_dops_and_residuals_are_orthogonal) {
    LsqFixture f;
    f.Epoch(10, 3.0);
    LxPeLsqRequest request = f.Request();
    LxPeLsqResult result;
    ASSERT_EQ(f.lsq.LsPos(request, &result), 1);
    const double pdop = std::hypot(result.dops.hdop, result.dops.vdop);
    // Four times the error expected from 3 m of noise at this geometry. The lower bound that
    // follows makes sure the noise reached the solver at all.
    EXPECT_LT(f.ErrorM(result), 4.0 * pdop * 3.0);
    EXPECT_GT(f.ErrorM(result), 0.01);
    // r: the mean pseudorange variance, sigma 3 m and URA 4.85 m.
    EXPECT_NEAR(result.r, std::sqrt(9.0 + 4.85 * 4.85), 1e-4);
    // Post-fit residuals of a least-squares fit sum to zero against the
    // clock column.
    double sum = 0.0;
    double largest = 0.0;
    for (int i = 0; i < result.measCount; ++i) {
        sum += result.residuals[i];
        largest = std::max(largest, std::fabs(result.residuals[i]));
    }
    // The clock column is all ones, so being orthogonal to it means that the plain sum vanishes.
    // This holds for rows of equal weight.
    EXPECT_NEAR(sum, 0.0, 1e-6);
    // Residuals that were all zero would also pass the sum check, so one of them has to be of
    // visible size.
    EXPECT_GT(largest, 0.5);
    EXPECT_LT(largest, 15.0);
}

TEST(LxPeLsq, time_tag_error_is_solved_with_five_states) {
    LsqFixture f;
    // Ranges to satellites change by up to several hundred metres per second, so 1.5 s shifts them
    // by hundreds of metres. The shift differs from satellite to satellite, so the common clock
    // bias cannot absorb it.
    f.truth.timeTagErrorMs = 1500.0;
    f.Epoch(8);
    LxPeLsqRequest request = f.Request();
    request.estimateDts = 1;
    LxPeLsqResult result;
    ASSERT_EQ(f.lsq.LsPos(request, &result), 1);
    EXPECT_EQ(result.fiveState, 1);
    EXPECT_NEAR(result.timeShiftS, 1.5, 0.002);
    EXPECT_LT(f.ErrorM(result), 3.0);
    EXPECT_NEAR(result.clockBiasM, f.truth.clockBiasM, 3.0);
    EXPECT_LT(result.dops.tsdop, 99.0f);
    EXPECT_TRUE(f.s.engine.host.Logged(" dts 1.50"));

    // Without the fifth state the same epoch is far off.
    request.estimateDts = 0;
    // The solve still reports success: a wrong time tag shows in the position, not in the return
    // value.
    ASSERT_EQ(f.lsq.LsPos(request, &result), 1);
    EXPECT_GT(f.ErrorM(result), 100.0);
}

// Position and clock need four rows, and a time shift needs a fifth. The altitude counts as a row
// in measCount: three satellites and the altitude give 4, eleven give 12. With altOnlyFew set,
// five satellites stay at 5 because the altitude is left out.
TEST(LxPeLsq, minimum_counts) {
    struct Case {
        size_t svs;
        uint8_t estimateDts;
        uint8_t altAllowed;
        uint8_t altOnlyFew;
        uint8_t expected;
        int16_t measCount;
    } cases[] = {
        {4, 1, 0, 0, 0, 0},  // five needed to estimate the time shift
        {5, 1, 0, 0, 1, 5},   {3, 0, 0, 0, 0, 0},
        {3, 0, 1, 0, 1, 4},                          // the stored altitude makes the fourth
        {3, 0, 1, 1, 1, 4},   {5, 0, 1, 1, 1, 5},    // only few: not above three
        {4, 0, 1, 0, 1, 5},   {11, 0, 1, 0, 1, 12},  // eleven and the altitude make the most
        {12, 0, 1, 0, 1, 12},                        // twelve: no altitude
    };
    for (const Case& c : cases) {
        LsqFixture f;
        f.alt.kind = ZRH_MEAS_ALT;
        // The stored altitude is the true one, so using it does not disturb the fix; measCount is
        // what tells whether it took part.
        f.alt.value = f.truth.lla.heightM;
        f.alt.sigma = 60.0;
        f.alt.used = 1;
        // Beyond nine satellites this sky needs a low mask.
        f.Epoch(c.svs, 0.0, 0.0, c.svs > 9 ? -15.0 : 10.0);
        ASSERT_EQ(f.svList.size(), c.svs);
        LxPeLsqRequest request = f.Request();
        request.estimateDts = c.estimateDts;
        request.altAllowed = c.altAllowed;
        request.altOnlyFew = c.altOnlyFew;
        LxPeLsqResult result;
        EXPECT_EQ(f.lsq.LsPos(request, &result), c.expected) << c.svs;
        if (c.expected == 1) {
            EXPECT_EQ(result.measCount, c.measCount) << c.svs;
            EXPECT_LT(f.ErrorM(result), 1.5) << c.svs;
        }
    }
}

TEST(LxPeLsq, satellites_below_the_mask_take_no_part) {
    struct Case {
        size_t below;
        uint8_t expected;
        double maxErrM;
    } cases[] = {
        {0, 1, 1.5},  // no mask: all eight
        {3, 1, 1.5},  // five left
        {4, 1, 5.0},  // four high ones: the fewest that solve, a poorer geometry
        {5, 0, 0.0},  // three: too few
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.below);
        LsqFixture f;
        f.Epoch(8, 0.0, 0.0, 0.0);
        ASSERT_EQ(f.svList.size(), 8u);
        LxPeLsqRequest request = f.Request();
        // Request fills f.prior, so it has to be called before this line; until then the prior is
        // all zeros.
        const LxPeLla prior{f.prior[0], f.prior[1], f.prior[2]};
        std::vector<double> el;
        for (uint8_t sv : f.svList) {
            el.push_back(f.s.Elevation(sv, kToeLms, prior));
        }
        std::vector<double> sorted = el;
        std::sort(sorted.begin(), sorted.end());
        // Halfway between two neighbours in the sorted list, so exactly c.below satellites lie
        // under the mask: for 3 it falls between sorted[2] and sorted[3]. With 0 there is no lower
        // neighbour to index, and -90 lets every satellite through.
        request.maskAngleDeg = c.below == 0 ? -90.0 : (sorted[c.below - 1] + sorted[c.below]) / 2.0;
        LxPeLsqResult result;
        ASSERT_EQ(f.lsq.LsPos(request, &result), c.expected);
        if (c.expected == 0) {
            continue;
        }
        EXPECT_EQ(result.measCount, static_cast<int16_t>(8 - c.below));
        EXPECT_EQ(result.svs.Count(), 8 - c.below);
        for (size_t i = 0; i < f.svList.size(); ++i) {
            // el keeps the order of svList, so index i means the same satellite in both. The
            // sorted copy serves only to find the mask.
            EXPECT_EQ(result.svs.IsNotMember(f.svList[i]) == 0, el[i] >= request.maskAngleDeg)
                << int(f.svList[i]);
        }
        EXPECT_LT(f.ErrorM(result), c.maxErrM);
        // The caller's set is left as it was.
        EXPECT_EQ(f.svs.Count(), 8);
    }
}

TEST(LxPeLsq, empty_or_singular_geometry_is_refused) {
    LsqFixture f;
    f.Epoch(8);
    LxPeLsqRequest request = f.Request();
    LxSet96 none;
    // An empty set is refused on its count, and the result stays marked as not present.
    request.svs = &none;
    LxPeLsqResult result;
    EXPECT_EQ(f.lsq.LsPos(request, &result), 0);
    EXPECT_EQ(result.present, 0);

    // Satellites sharing orbits: fewer lines of sight than unknowns.
    const broadcast::Values a = broadcast::Parse(broadcast::kPrn3);
    const broadcast::Values b = broadcast::Parse(broadcast::kPrn6);
    const std::vector<std::vector<const broadcast::Values*>> cases = {
        {&a, &a, &a, &a}, {&a, &a, &b, &b}, {&a, &a, &a, &b}, {&a, &b, &b, &b, &b}};
    for (const auto& orbits : cases) {
        // Built without the spread so that the orbits stored below decide the geometry.
        LsqFixture same(false);
        uint8_t n = 0;
        for (const broadcast::Values* orbit : orbits) {
            broadcast::Values v = *orbit;
            // Separate numbers let copies of one orbit count as separate satellites. The count
            // check then passes, and the failure comes from the solve: satellites in the same
            // place give the same row, so two orbits give at most two independent rows for four
            // unknowns, even with five satellites.
            v.prn = ++n;
            same.s.Store(v);
            same.svList.push_back(n);
        }
        sky::MakeEpoch(same.s, same.msmt, same.truth, same.svList, kToeLms);
        same.svs.Clear();
        for (uint8_t sv : same.svList) {
            same.svs.Add(sv);
        }
        LxPeLsqRequest r2 = same.Request();
        EXPECT_EQ(same.lsq.LsPos(r2, &result), 0) << orbits.size();
        EXPECT_TRUE(same.s.engine.host.Logged("<SKFNAV> Failure to solve Px = b in LsPos.\n"));
    }
}

// Two answers to keep apart: a return of 1 says that the equations were solved, while valid says
// whether the fix may be used. At 19000 m the position is right to a metre and valid is still 0.
TEST(LxPeLsq, a_fix_above_the_height_limit_is_solved_but_not_valid) {
    LsqFixture f;
    f.truth.lla.heightM = 19000.0;
    f.Epoch(8);
    LxPeLsqRequest request = f.Request();
    LxPeLsqResult result;
    ASSERT_EQ(f.lsq.LsPos(request, &result), 1);
    EXPECT_LT(f.ErrorM(result), 1.0);
    EXPECT_EQ(result.valid, 0);
    EXPECT_EQ(result.valid2, 0);
    EXPECT_TRUE(f.s.engine.host.Logged(" invalid ["));
}

// Starting 0.3 degrees off, the first step is about 33 km. The error left by treating the ranges
// as linear is roughly 33 km squared over twice the 20000 km range, some 27 m, so the second step
// is still above a metre. Two iterations are therefore too few, and ten leave plenty.
TEST(LxPeLsq, iteration_stops_at_a_step_below_one_metre) {
    struct Case {
        double offsetDeg;
        uint8_t iterations;
        uint8_t converged;
    } cases[] = {{0.0, 1, 1}, {0.3, 1, 0}, {0.3, 2, 0}, {0.3, 10, 1}};
    for (const Case& c : cases) {
        LsqFixture f;
        f.Epoch(8);
        LxPeLsqRequest request = f.Request();
        // Written after Request, which would otherwise overwrite it; the request sees the change
        // through its pointer.
        f.prior[0] = f.truth.lla.latDeg + c.offsetDeg;
        f.prior[1] = f.truth.lla.lonDeg;
        f.prior[2] = f.truth.lla.heightM;
        // For the case that starts at the truth the clock must start there too, so that nothing
        // has to move and the single step is below a metre.
        request.biasBase = c.offsetDeg == 0.0 ? f.truth.clockBiasM : 0.0;
        request.iterations = c.iterations;
        LxPeLsqResult result;
        // Running out of iterations is not a failure: the call returns 1 and only converged tells
        // the difference.
        ASSERT_EQ(f.lsq.LsPos(request, &result), 1);
        EXPECT_EQ(result.converged, c.converged) << c.offsetDeg << " " << int(c.iterations);
    }
}

TEST(LxPeLsq, aiding_source_converges_in_the_earth_frame) {
    LsqFixture f;
    f.Epoch(8);
    // The aiding gives the receive-time offsets the receiver would see with
    // a clock exactly on time.
    LxMeSatAidSet aid;
    aid.refLms = f.msmt.lms;
    int i = 0;
    for (uint8_t sv : f.svList) {
        const LxPeNavSvRange& r = f.msmt.ranges.at(sv);
        // The whole milliseconds and the remainder make the full pseudorange in metres. Dividing
        // by the speed of light gives the offset, negative in this layout: 21000 km becomes about
        // -0.070 s.
        const double prWithoutClock = r.intMs * 299792.458 + r.subMsRangeM - f.truth.clockBiasM;
        aid.entries[i].svId = sv;
        aid.entries[i].rxTimeOffsetS = -prWithoutClock / sky::kC;
        aid.entries[i].rxTimeOffsetUncS = 1e-8;
        ++i;
    }
    LxPeLsqRequest request = f.Request();
    // Setting asstMeas switches the solver to the aiding ranges, which the different log prefix
    // below confirms.
    request.asstMeas = &aid;
    LxPeLsqResult result;
    EXPECT_EQ(f.lsq.LsPos(request, &result), 1);
    // No atmosphere in this layout: the delays stay in the solution.
    EXPECT_LT(f.ErrorM(result), 60.0);
    EXPECT_TRUE(f.s.engine.host.Logged("<LSPos from asstmeas> Use SvIds [ "));
}

TEST(LxPeLsq, timed_aiding_source_takes_the_measured_fractions) {
    LsqFixture f;
    f.Epoch(6);
    // The aiding predicts each range to a fraction of a millisecond; the
    // measurements' transmit times give the exact fractions.
    LxMeSatAidSet aid;
    aid.refLms = f.msmt.lms;
    int i = 0;
    for (uint8_t sv : f.svList) {
        const LxPeNavSvRange& r = f.msmt.ranges.at(sv);
        const double rangeMs = r.intMs + r.subMsRangeM / 299792.458;
        aid.entries[i].svId = sv;
        // The prediction is wrong by 0.2 ms, up and down in turn, which is about 60 km of range.
        // Used as it stands it could not give a fix within 60 m, but it is less than half a
        // millisecond off, so it still settles the whole milliseconds.
        aid.entries[i].rxTimeOffsetS = -(rangeMs + 0.2 * (i % 2 == 0 ? 1 : -1)) / 1000.0;
        aid.entries[i].rxTimeOffsetUncS = 1e-8;
        // Transmit time is receive time minus travel time, both in milliseconds here and stored in
        // seconds.
        f.msmt.meas.at(sv).transmitTimeS = (f.msmt.lms - rangeMs) / 1000.0;
        ++i;
    }
    // Kept to show that the solver does not write the corrected fraction back into the caller's
    // aiding.
    const LxMeSatAidSet before = aid;
    LxPeLsqRequest request = f.Request();
    request.asstMeas = &aid;
    request.asstMsmtMgr = &f.msmt;
    LxPeLsqResult result;
    EXPECT_EQ(f.lsq.LsPos(request, &result), 1);
    // The clock bias of 35 km is solved with the position; the atmosphere
    // stays in it.
    EXPECT_LT(f.ErrorM(result), 60.0);
    EXPECT_EQ(aid.entries[0].rxTimeOffsetS, before.entries[0].rxTimeOffsetS);
    EXPECT_TRUE(f.s.engine.host.Logged("In LsPos: [Meas SvId "));
}

struct VelFixture : LsqFixture {
    // The truth is changed here, before a test can call Epoch, so the range rates already contain
    // this motion and drift.
    VelFixture() {
        truth.velNed[0] = 12.0;
        truth.velNed[1] = -7.0;
        truth.velNed[2] = -0.3;
        truth.driftMps = 55.0;
        position[0] = truth.lla.latDeg;
        position[1] = truth.lla.lonDeg;
        position[2] = truth.lla.heightM;
        // Velocity is solved at a position taken as known, so the request points at the true one.
        request.position = position;
        request.biasBase = truth.clockBiasM;
        // A standard deviation of 10 km/s leaves the drift practically free; the test with a
        // variance of 0 shows the opposite end.
        request.driftVariance = 1.0e8;
        request.cacheRefLms = kToeLms;
    }
    double position[3];
    LxPeLsqVelRequest request;
};

TEST(LxPeLsq, velocity_and_drift_converge_to_the_truth) {
    VelFixture f;
    f.Epoch(8);
    // Only known once Epoch has run, so the constructor's value is replaced here.
    f.request.cacheRefLms = f.msmt.lms;
    LxPeLsqVelResult result;
    ASSERT_EQ(f.lsq.LsVel(f.request, f.svs, &result), 1);
    // The satellite velocities come from the position manager's 30-second
    // fits, good to a few cm/s.
    EXPECT_NEAR(result.velNorth, 12.0, 0.1);
    EXPECT_NEAR(result.velEast, -7.0, 0.1);
    EXPECT_NEAR(result.velDown, -0.3, 0.2);
    EXPECT_NEAR(result.drift, 55.0, 0.1);
    EXPECT_EQ(result.lms, f.msmt.lms);
    EXPECT_GT(result.velNorthVariance, 0.0);
    EXPECT_LT(result.velNorthVariance, 1.0);
    EXPECT_EQ(result.posterioriResiduals.count, 8);
    EXPECT_LT(lxpe_MaxAbs(result.posterioriResiduals), 8.0);  // cm/s
    // Before the solve the receiver was taken as still with no drift.
    EXPECT_GT(std::fabs(result.prioriResiduals.values[0]), 5.0);
}

// There are two separate limits. LsVel turns two satellites away before it gets to rr2Vel, hence
// no log line from there, and rr2Vel itself turns away a single range rate.
TEST(LxPeLsq, velocity_refusals) {
    VelFixture f;
    f.Epoch(2);
    LxPeLsqVelResult result;
    EXPECT_EQ(f.lsq.LsVel(f.request, f.svs, &result), 0);
    EXPECT_FALSE(f.s.engine.host.Logged("rr2Vel"));

    LxPeZrhMeas one[1];
    f.lsq.BuildRr(f.svList[0], f.msmt.meas.at(f.svList[0]), &one[0]);
    int8_t count = 1;
    EXPECT_EQ(f.lsq.rr2Vel(f.request, one, &result, &count), 0);
    EXPECT_TRUE(f.s.engine.host.Logged("<SKFNAV> Failure @ rr2Vel. <2 rr meas.\n"));
}

TEST(LxPeLsq, best_range_rates_are_kept) {
    VelFixture f;
    f.Epoch(6);
    LxPeZrhMeas rr[6];
    for (int i = 0; i < 6; ++i) {
        f.lsq.BuildRr(f.svList[i], f.msmt.meas.at(f.svList[i]), &rr[i]);
    }
    // Two range rates spoiled by 5 and 8 m/s.
    rr[1].value += 5.0;
    rr[4].value -= 8.0;
    // Six range rates go in and at most four may stay. rr2Vel changes the array in place and
    // lowers count, so the first four entries are the ones that were kept.
    f.request.maxRr = 4;
    int8_t count = 6;
    LxPeLsqVelResult result;
    // The result is also the starting state. Beginning close to the truth makes the two spoiled
    // rates stand out by their residuals, 5 and 8 m/s against almost nothing for the others.
    result.velNorth = 12.0;
    result.velEast = -7.0;
    result.drift = 55.0;
    ASSERT_EQ(f.lsq.rr2Vel(f.request, rr, &result, &count), 1);
    EXPECT_EQ(count, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(rr[i].svId, f.svList[1]);
        EXPECT_NE(rr[i].svId, f.svList[4]);
    }
    // Four range rates bring the vertical row: the down velocity is held.
    EXPECT_NEAR(result.velNorth, 12.0, 0.15);
    EXPECT_NEAR(result.velEast, -7.0, 0.15);
    EXPECT_NEAR(result.velDown, 0.0, 0.3);
}

TEST(LxPeLsq, range_rate_list_orders_by_sigma_and_needs_usable_rates) {
    VelFixture f;
    f.Epoch(10);
    // Reverse the sigmas so that the highest SV is the best, and make one
    // unusable.
    for (auto& [sv, m] : f.msmt.meas) {
        // The sigma falls as the SV number rises: 0.90 / c for SV 10, 0.70 / c for SV 30.
        m.dopplerSigma = (1.0 - 0.01 * sv) / sky::kC;
    }
    // Takes out the satellite with the smallest sigma, so the next to last must lead the list.
    // Nine usable ones remain for eight places.
    f.msmt.ranges.at(f.svList.back()).status = 0;
    LxPeZrhMeas out[8];
    ASSERT_EQ(f.lsq.BuildRrList(f.svs, 8, out), 8);
    EXPECT_EQ(out[0].svId, f.svList[f.svList.size() - 2]);
    for (int i = 1; i < 8; ++i) {
        EXPECT_LT(out[i - 1].sigma, out[i].sigma);
    }
    EXPECT_EQ(out[0].kind, ZRH_MEAS_RR);
    EXPECT_EQ(out[0].intMs, -1);
    EXPECT_EQ(out[0].lms, f.msmt.lms);
}

TEST(LxPeLsq, drift_constraint_of_no_variance_holds_the_drift) {
    VelFixture f;
    f.Epoch(8);
    // A variance of 0 makes the constraint absolute. Weighting by its inverse would divide by
    // zero, hence the finite checks. The velocities are not compared with the truth, because the 5
    // m/s of wrong drift has to go into them.
    f.request.driftVariance = 0.0;
    LxPeZrhMeas rr[8];
    for (int i = 0; i < 8; ++i) {
        f.lsq.BuildRr(f.svList[i], f.msmt.meas.at(f.svList[i]), &rr[i]);
    }
    int8_t count = 8;
    // Held 5 m/s off the truth: the range rates do not move it.
    LxPeLsqVelResult result;
    result.drift = 50.0;
    ASSERT_EQ(f.lsq.rr2Vel(f.request, rr, &result, &count), 1);
    EXPECT_TRUE(std::isfinite(result.velNorth));
    EXPECT_TRUE(std::isfinite(result.velEast));
    EXPECT_NEAR(result.drift, 50.0, 1e-3);
}

TEST(LxPeLsq, compare_first_i32) {
    // Only the first element is compared: a and c differ in the second and still count as equal.
    const int32_t a[2] = {5, 0}, b[2] = {7, -1}, c[2] = {5, 9};
    EXPECT_EQ(LxPeLsq::CompareFirstI32(a, b), -1);
    EXPECT_EQ(LxPeLsq::CompareFirstI32(b, a), 1);
    EXPECT_EQ(LxPeLsq::CompareFirstI32(a, c), 0);
}

}  // namespace

TEST(LxPeLsq, a_subset_left_without_satellites_is_refused_before_any_mean_over_it) {
    // The accuracy check leaves one satellite out at a time; with a single
    // used satellite the subset is empty while the altitude row still offers
    // itself. The solve must refuse it rather than form its per-satellite
    // mean over no satellite.
    LsqFixture f;
    f.Epoch(8);
    f.alt.Clear();
    f.alt.kind = ZRH_MEAS_ALT;
    f.alt.value = f.truth.lla.heightM;
    f.alt.sigma = 10.0;
    f.alt.used = f.alt.used2 = 1;
    LxPeLsqRequest request = f.Request();
    LxSet96 none;
    request.svs = &none;
    request.altAllowed = 1;
    // No satellites also counts as few, so the altitude row is on offer and only the check on the
    // satellites can stop the solve.
    request.altOnlyFew = 1;
    request.iterations = 1;
    LxPeLsqResult result;
    EXPECT_EQ(f.lsq.LsPos(request, &result), 0);
    EXPECT_EQ(result.present, 0);
    EXPECT_EQ(result.valid, 0);
    // The refusal has to come through the return value, without a panic on the host.
    EXPECT_TRUE(f.s.engine.host.panics.empty());
}
