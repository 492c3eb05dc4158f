/*
 * Runs the measurement model LxPeZrhCalc over a synthetic sky and checks the measured values,
 * predictions, geometry rows and variances it writes, along with its status codes and log lines.
 * ZrhFixture joins the sky, a fake measurement manager and the model; its input points at the
 * fixture's state, position, clock base and time shift, so a test changes those members and calls
 * Run again. The model keeps satellite, atmosphere and geometry data between calls, and several
 * later tests compare a used model with a new one to show that nothing stale gets through.
 * Measurements are passed by pointer and can come back with their whole milliseconds filled in.
 */
#include "engine/navigation/LxPeZrhCalc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

#include "engine/navigation/tests/NavTestSupport.h"

namespace {

using broadcast::kToeLms;
using sky::kC;

// Metres light travels in one millisecond, the unit that separates intMs from the sub-millisecond
// part of a range.
constexpr double kMs = 299792.458;

// The model over the synthetic sky and a measurement manager.
struct ZrhFixture {
    // The model takes the addresses of msmt and of objects owned by the sky, so those members have
    // to be declared before zrh. The input gets pointers into the fixture as well, which is why a
    // fixture must not be copied.
    ZrhFixture() : zrh(&msmt, s.satPos.get(), s.hub.get(), links) {
        msmt.lms = kToeLms;
        // Several tests fill a meas[8] array from msmt.ranges without a bounds check, so the 8
        // asked for here and those arrays belong together.
        sky::MakeEpoch(s, msmt, truth, s.Visible(kToeLms, truth.lla, 10.0, 8), kToeLms);
        in.state = state;
        in.position = lla;
        in.biasBase = &biasBase;
        in.timeMs = &timeMs;
        in.callingFunction = CALLING_FROMKF;
        in.cacheRefLms = kToeLms;
    }
    // Needs an entry for sv in msmt.ranges, since at() throws without one; tests that erase the
    // entry or use another satellite build their measurement by hand.
    LxPeZrhMeas Pr(uint8_t sv) {
        const LxPeNavSvRange& r = msmt.ranges.at(sv);
        LxPeZrhMeas m;
        m.kind = ZRH_MEAS_PR;
        m.svId = sv;
        m.lms = r.lms;
        // The range is split: value holds the part below one millisecond and intMs the whole
        // milliseconds, with -1 standing for unknown in the tests below.
        m.value = r.subMsRangeM;
        m.intMs = r.intMs;
        m.knownMs = r.knownMs;
        m.sigma = 3.0;
        return m;
    }
    // Selects the measurements 0 to n-1. With resolveMs set, the call also writes intMs back into
    // meas, so the array is output as well as input.
    uint32_t Run(LxPeZrhMeas* meas, int n, uint8_t resolveMs = 0) {
        LxSet96 set;
        for (int i = 0; i < n; ++i) {
            set.Add(static_cast<uint32_t>(i));
        }
        return zrh.computeZRH(in, out, meas, set, resolveMs);
    }
    // A satellite straight above the pole, seen from longitude 0 at the given
    // elevation: the earth's rotation during the flight leaves it in place.
    void PolarSatelliteAt(double elevationDeg) {
        // Finds the latitude by bisection. At the equator this satellite is about 14 degrees below
        // the horizon and it climbs as the receiver nears the pole, so elevation grows with
        // latitude and a value that is too low moves the lower bound up. Stopping at 89.9 keeps
        // clear of the pole itself, where north has no direction.
        const double z = 25.5e6;
        double lo = 0.0, hi = 89.9;
        // Two hundred halvings go far beyond the resolution of a double, so the bounds end up
        // together.
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (lo + hi);
            LxPeEcef u;
            lxpe_LlaToEcef(&u, LxPeLla{mid, 0.0, 0.0});
            const double d[3] = {-u.x, -u.y, z - u.z};
            double ned[3];
            sky::NedOf(LxPeLla{mid, 0.0, 0.0}, d, ned);
            // ned[2] points down, so its negative over the distance is the sine of the elevation.
            const double el =
                std::asin(-ned[2] / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])) * 180.0 /
                sky::kPi;
            (el < elevationDeg ? lo : hi) = mid;
        }
        lla[0] = 0.5 * (lo + hi);
        lla[1] = 0.0;
        lla[2] = 0.0;
        s.glnEph.hasEph = true;
        // Starting from a default state drops whatever orbit stood there, leaving z as the one
        // coordinate set here.
        s.glnEph.state = LxPeSatState();
        s.glnEph.state.z = z;
        s.glnEph.state.sourceKind = LxPeSatState::kSourceBroadcast;
    }

    sky::Sky s;
    sky::Truth truth;
    FakeMsmtView msmt;
    LxPeZrhLinks links;
    LxPeZrhCalc zrh;
    // Offsets from the linearisation point, in the order of the filter layout: north, its rate,
    // east, its rate, clock bias, clock drift, down, time shift. The columns of H follow the same
    // order.
    double state[8] = {};
    // Position and clock base start at the true values and the offsets at zero, so an untouched
    // fixture predicts what the true receiver would measure.
    double lla[3] = {sky::Truth().lla.latDeg, sky::Truth().lla.lonDeg, sky::Truth().lla.heightM};
    double biasBase = sky::Truth().clockBiasM;
    int32_t timeMs = 0;
    LxPeZrhInput in;
    LxPeZrhOutput out;
};

TEST(LxPeZrhCalc, pseudoranges_of_a_true_epoch_leave_only_small_residuals) {
    ZrhFixture f;
    LxPeZrhMeas meas[8];
    int n = 0;
    for (auto& [sv, range] : f.msmt.ranges) {
        meas[n++] = f.Pr(static_cast<uint8_t>(sv));
    }
    // Fewer rows would still pass the loop below but prove little, so a thin sky stops the test
    // here.
    ASSERT_GE(n, 6);
    // Elevations are stored from index 1: row r goes to el[r + 1]. Twelve rows therefore need 13
    // entries.
    double el[13] = {};
    f.out.elevations = el;
    ASSERT_EQ(f.Run(meas, n), 0u);
    ASSERT_EQ(f.out.z.count, n);
    EXPECT_EQ(f.out.H.Rows(), n);
    EXPECT_EQ(f.out.H.Cols(), 8);
    for (int r = 0; r < n; ++r) {
        EXPECT_NEAR(f.out.z.values[r] - f.out.predicted.values[r], 0.0, 0.6) << "row " << r;
        // The clock bias enters a pseudorange in metres with factor one, in column 4 of the filter
        // layout.
        EXPECT_EQ(f.out.H.Get(r, 4), 1.0);
        // The geometry row is the unit vector away from the satellite.
        const double norm = std::hypot(f.out.H.Get(r, 0), f.out.H.Get(r, 2), f.out.H.Get(r, 6));
        EXPECT_NEAR(norm, 1.0, 1e-9);
        EXPECT_GT(el[r + 1], 10.0);
        // The records' accuracy of 4 m is URA index 2 (4.85 m), beside sigma 3.
        EXPECT_NEAR(f.out.R.values[r], 9.0 + 4.85 * 4.85, 1e-4);
    }
    EXPECT_EQ(f.zrh.StateCount(), 8);
    // Every state came with its full pseudorange and is cached for the epoch.
    EXPECT_EQ(f.zrh.SatPosCache().WithFullPr(), static_cast<uint32_t>(n));
    // The same epoch again takes each satellite from the cache, which gives one hit per row.
    ASSERT_EQ(f.Run(meas, n), 0u);
    EXPECT_EQ(f.zrh.SatPosCache().Hits(), static_cast<uint32_t>(n));
}

TEST(LxPeZrhCalc, empty_set_touches_nothing_and_thirteenth_index_is_ignored) {
    ZrhFixture f;
    // Leftovers planted before the call show that an empty set returns 0 without even clearing the
    // output.
    f.out.z.count = 5;
    f.out.z.values[0] = 42.0;
    LxPeZrhMeas meas[13];
    LxSet96 none;
    EXPECT_EQ(f.zrh.computeZRH(f.in, f.out, meas, none, 0), 0u);
    EXPECT_EQ(f.out.z.count, 5);
    EXPECT_EQ(f.out.z.values[0], 42.0);
    EXPECT_EQ(f.zrh.StateCount(), 0);

    // Twelve time-shift measurements, then a pseudorange of a satellite
    // without orbit: looking at it would fail the call.
    for (int i = 0; i < 12; ++i) {
        meas[i].kind = ZRH_MEAS_DTS;
        // Row 11 then has to hold 0.001 x 11 = 0.011 with variance 0.5 x 0.5 = 0.25.
        meas[i].value = 0.001 * i;
        meas[i].sigma = 0.5;
    }
    meas[12].kind = ZRH_MEAS_PR;
    meas[12].svId = 40;
    // The output holds 12 rows. Index 12 is dropped without an error, so a caller does not learn
    // from the status that a measurement was left out.
    EXPECT_EQ(f.Run(meas, 13), 0u);
    EXPECT_EQ(f.out.z.count, 12);
    EXPECT_EQ(f.out.H.Rows(), 12);
    EXPECT_DOUBLE_EQ(f.out.z.values[11], 0.011);
    EXPECT_EQ(f.out.H.Get(11, 7), 1.0);
    EXPECT_DOUBLE_EQ(f.out.R.values[11], 0.25);
}

TEST(LxPeZrhCalc, kinds_by_layout) {
    ZrhFixture f;
    const uint8_t sv = static_cast<uint8_t>(f.msmt.ranges.begin()->first);
    struct Case {
        const char* name;
        uint32_t layout;
        int32_t kind;
        // Status 2 means that the layout has no place for this kind of measurement.
        uint32_t status;
        int hColumn;  // column holding 1, -1 for none
        const char* message;
    } cases[] = {
        {"dts kf", CALLING_FROMKF, ZRH_MEAS_DTS, 0, 7, nullptr},
        {"alt kf", CALLING_FROMKF, ZRH_MEAS_ALT, 0, 6, nullptr},
        {"alt ts", CALLING_FROMTS, ZRH_MEAS_ALT, 2, -1, nullptr},
        {"vx kf", CALLING_FROMKF, ZRH_MEAS_VX, 0, 1, nullptr},
        {"vy kf", CALLING_FROMKF, ZRH_MEAS_VY, 0, 3, nullptr},
        {"vx dn", CALLING_FROMDN, ZRH_MEAS_VX, 2, -1,
         "Assert: computeZRH was called with Vx measurement and callingFunction == "
         "CALLING_FROMDN\n"},
        {"vy ts", CALLING_FROMTS, ZRH_MEAS_VY, 2, -1,
         "Assert: computeZRH was called with Vx measurement and callingFunction == "
         "CALLING_FROMTS\n"},
        {"lat kf", CALLING_FROMKF, ZRH_MEAS_LAT, 0, 0, nullptr},
        {"lon kf", CALLING_FROMKF, ZRH_MEAS_LON, 0, 2, nullptr},
        {"lon dn", CALLING_FROMDN, ZRH_MEAS_LON, 2, -1,
         "Assert: computeZRH was called with latitude measurement and callingFunction == "
         "CALLING_FROMDN\n"},
        {"lat ts", CALLING_FROMTS, ZRH_MEAS_LAT, 2, -1,
         "Assert: computeZRH was called with latitude measurement and callingFunction == "
         "CALLING_FROMTS\n"},
        {"kind 6", CALLING_FROMKF, 6, 0, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by the rows, so without this a message from an earlier row could
        // satisfy a later one.
        f.s.engine.host.log.clear();
        f.in.callingFunction = c.layout;
        LxPeZrhMeas meas[2];
        meas[0].kind = c.kind;
        meas[0].value = c.kind == ZRH_MEAS_ALT ? 500.0 : 1.0;
        meas[0].sigma = 2.0;
        // The second measurement shows whether the call went on: its row is filled after a kind
        // that is accepted or skipped and stays zero after a failure.
        meas[1] = f.Pr(sv);  // after the measurement under test
        const uint32_t status = f.Run(meas, 2);
        EXPECT_EQ(status, c.status);
        for (int col = 0; col < f.out.H.Cols(); ++col) {
            EXPECT_EQ(f.out.H.Get(0, col), col == c.hColumn ? 1.0 : 0.0) << "column " << col;
        }
        // Kind 6 is skipped with status 0 but still occupies its row, which stays zero.
        if (c.status != 0 || c.kind == 6) {
            EXPECT_EQ(f.out.R.values[0], 0.0);
        } else {
            // The variance is the square of sigma, 2 x 2.
            EXPECT_EQ(f.out.R.values[0], 4.0);
        }
        // A failure leaves the later rows zero; kind 6 does not stop the call.
        EXPECT_EQ(f.out.z.values[1] != 0.0, c.status == 0);
        if (c.message != nullptr) {
            EXPECT_TRUE(f.s.engine.host.Logged(c.message));
        }
    }
    // Altitude: the height above the measured altitude; latitude: metres north.
    f.in.callingFunction = CALLING_FROMKF;
    LxPeZrhMeas alt;
    alt.kind = ZRH_MEAS_ALT;
    alt.value = 500.0;
    LxPeZrhMeas lat;
    lat.kind = ZRH_MEAS_LAT;
    lat.value = f.lla[0] + 0.001;
    LxPeZrhMeas both[2] = {alt, lat};
    ASSERT_EQ(f.Run(both, 2), 0u);
    // The height of 520 m lies 20 m above the measured 500 m. The value is positive downwards,
    // which fits the 1 in column 6, the down offset.
    EXPECT_NEAR(f.out.z.values[0], 20.0, 1e-6);
    // Latitude runs the other way round, measured minus current: 0.001 degree is about 111.2 m
    // northwards.
    EXPECT_NEAR(f.out.z.values[1], 111.2, 0.5);
}

TEST(LxPeZrhCalc, pseudorange_by_layout) {
    ZrhFixture f;
    const uint8_t sv = static_cast<uint8_t>(f.msmt.ranges.begin()->first);
    LxPeZrhMeas m = f.Pr(sv);
    ASSERT_EQ(f.Run(&m, 1), 0u);
    // Kept as the reference for the two other layouts, which predict the same satellite from the
    // same place.
    const double kfPredicted = f.out.predicted.values[0];

    // The velocity layout: values and variance but no geometry row.
    f.in.callingFunction = CALLING_FROMTS;
    ASSERT_EQ(f.Run(&m, 1), 0u);
    EXPECT_NE(f.out.z.values[0], 0.0);
    EXPECT_DOUBLE_EQ(f.out.predicted.values[0], kfPredicted);
    EXPECT_GT(f.out.R.values[0], 0.0);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(f.out.H.Get(0, c), 0.0);
    }

    // Direct navigation: no delays, the bare variance, an ECEF row.
    double dn[7] = {0, 0, 0, f.biasBase, 0, 0, 0};
    f.in.state = dn;
    f.in.callingFunction = CALLING_FROMDN;
    ASSERT_EQ(f.Run(&m, 1), 0u);
    // Sigma 3 squared and nothing else; the filter layout adds the orbit accuracy to it.
    EXPECT_DOUBLE_EQ(f.out.R.values[0], 9.0);
    // The two predictions differ by the atmospheric delays that this layout leaves out, and the
    // bounds ask for a plausible size rather than an exact one.
    const double delays = kfPredicted - f.out.predicted.values[0];
    EXPECT_GT(delays, 2.0);
    EXPECT_LT(delays, 40.0);
    EXPECT_EQ(f.out.H.Get(0, 3), 1.0);
    EXPECT_NEAR(std::hypot(f.out.H.Get(0, 0), f.out.H.Get(0, 1), f.out.H.Get(0, 2)), 1.0, 1e-9);
}

// The added variance fits (10 x (10 - elevation)) squared below 10 degrees: 7.5 gives 25 x 25 =
// 625 and 9 gives 100. Below 5 degrees it stays at the value for 5, since 4.9 would otherwise give
// 2601 instead of 2500.
TEST(LxPeZrhCalc, elevation_weight) {
    struct Case {
        double elevationDeg;
        double weight;
    } cases[] = {{7.5, 625.0}, {4.9, 2500.0}, {5.0, 2500.0},
                 {9.0, 100.0}, {10.0, 0.0},   {30.0, 0.0}};
    for (const Case& c : cases) {
        ZrhFixture f;
        f.PolarSatelliteAt(c.elevationDeg);
        f.biasBase = 0.0;
        LxPeZrhMeas m;
        m.kind = ZRH_MEAS_PR;
        m.svId = 52;
        m.lms = kToeLms;
        // With a sigma of 1 the bare variance is 1, so R minus 1 is the weight alone.
        m.sigma = 1.0;
        f.in.elevWeight = 1;
        double el[2] = {};
        f.out.elevations = el;
        ASSERT_EQ(f.Run(&m, 1), 0u);
        EXPECT_NEAR(el[1], c.elevationDeg, 1e-6);
        EXPECT_NEAR(f.out.R.values[0] - 1.0, c.weight, 1e-3) << c.elevationDeg;
        // The second call at the same place shows that the weight follows the switch and is not
        // kept with the geometry.
        f.in.elevWeight = 0;
        ASSERT_EQ(f.Run(&m, 1), 0u);
        EXPECT_NEAR(f.out.R.values[0], 1.0, 1e-9);
    }
}

TEST(LxPeZrhCalc, glonass_scales_the_ionosphere_and_adds_its_biases) {
    struct Case {
        uint8_t sv;
        double scale;
    } cases[] = {{52, 0.9718633127559856}, {65, 0.9630297818825498}};
    for (const Case& c : cases) {
        double predicted[2] = {};
        // The passes differ in the ionosphere alone, 10 m against 0 m, so the difference of their
        // predictions is the scaled delay: 9.7186 m for SV 52 and 9.6303 m for SV 65.
        for (int pass = 0; pass < 2; ++pass) {
            ZrhFixture f;
            f.PolarSatelliteAt(40.0);
            LxPeGlnsBiasRecord bias;
            // The bias record is indexed from SV 52: 52 uses entry 0 and 65 entry 13.
            bias.biasM[c.sv - 52] = 2.5;
            bias.varianceM2[c.sv - 52] = 0.7;
            f.in.glnsBias = &bias;
            f.in.isb = 1.0;
            LxPeZrhMeas m;
            m.kind = ZRH_MEAS_PR;
            m.svId = c.sv;
            m.lms = kToeLms;
            m.sigma = 1.0;
            // An ionosphere of 10 m, then of 0 m, already in the delay cache.
            LxPeAtmosDelays d;
            d.kinds.Add(LxPeAtmosDelays::kBroadcast);
            d.broadcast = pass == 0 ? 10.0 : 0.0;
            // The satellite lies due north at 40 degrees.
            f.zrh.AtmosCache().Store(kToeLms, LxPeLla{f.lla[0], f.lla[1], f.lla[2]}, 0.0, 40.0, d);
            // Reading back azimuth 0 and elevation 40 confirms that the direction used for the
            // stored delay is the one the model computes.
            double az[2] = {}, el[2] = {};
            f.out.azimuths = az;
            f.out.elevations = el;
            ASSERT_EQ(f.Run(&m, 1), 0u);
            EXPECT_NEAR(az[1], 0.0, 1e-6);
            EXPECT_NEAR(el[1], 40.0, 1e-6);
            predicted[pass] = f.out.predicted.values[0];
            LxPeEcef u;
            lxpe_LlaToEcef(&u, LxPeLla{f.lla[0], f.lla[1], f.lla[2]});
            // The satellite stands on the polar axis, so its x and y are zero and the receiver's
            // own x and y are the differences.
            const double range = std::sqrt(u.x * u.x + u.y * u.y + (25.5e6 - u.z) * (25.5e6 - u.z));
            // Without ionosphere the remaining terms can be added up exactly: distance, clock
            // base, the common bias of 1.0, the satellite's 2.5 and the troposphere. The bias
            // variance of 0.7 joins sigma squared.
            if (pass == 1) {
                const double tropo = lxpe_ElevationWeight(el[1], static_cast<float>(f.lla[2]));
                EXPECT_NEAR(predicted[1], range + f.biasBase + 1.0 + 2.5 + tropo, 1e-3);
                EXPECT_NEAR(f.out.R.values[0], 1.0 + 0.7, 1e-9);
            }
        }
        EXPECT_NEAR(predicted[0] - predicted[1], 10.0 * c.scale, 1e-6) << int(c.sv);
    }
}

// In mode 2 a sigma of 0.3 gives 0.09 + 0.25 = 0.34, while 0.6 gives its bare square of 0.36.
// Modes 0 and 3 use the bare square throughout.
TEST(LxPeZrhCalc, range_rate_variance_by_mode) {
    struct Case {
        uint32_t rrMode;
        double sigma;
        double R;
    } cases[] = {{2, 0.3, 0.34}, {2, 0.6, 0.36}, {0, 0.3, 0.09}, {3, 0.3, 0.09}};
    ZrhFixture f;
    const uint8_t sv = static_cast<uint8_t>(f.msmt.ranges.begin()->first);
    for (const Case& c : cases) {
        f.in.rrMode = c.rrMode;
        LxPeZrhMeas m;
        m.kind = ZRH_MEAS_RR;
        m.svId = sv;
        m.sigma = c.sigma;
        // A positive doppler means a shrinking range, hence the minus sign in the conversion to a
        // range rate.
        m.value = -f.msmt.meas.at(sv).doppler * kC;
        ASSERT_EQ(f.Run(&m, 1), 0u);
        EXPECT_NEAR(f.out.R.values[0], c.R, 1e-12) << c.rrMode << " " << c.sigma;
        // The true receiver is still with no drift: the residual is the
        // orbit fit's.
        EXPECT_NEAR(f.out.z.values[0] - f.out.predicted.values[0], 0.0, 0.05);
        EXPECT_EQ(f.out.H.Get(0, 5), 1.0);
    }
    // With predictOnly a range rate is passed over.
    f.in.predictOnly = 1;
    LxPeZrhMeas m;
    m.kind = ZRH_MEAS_RR;
    m.svId = sv;
    m.value = 5.0;
    // Passing over is not an error: the status is 0, and the value of 5.0 does not reach the row.
    EXPECT_EQ(f.Run(&m, 1), 0u);
    EXPECT_EQ(f.out.z.values[0], 0.0);
}

TEST(LxPeZrhCalc, integer_milliseconds_resolution) {
    struct Case {
        uint8_t msStep;
        bool glonass;
        int32_t knownMs;
        double N;
        int32_t expected;
    } cases[] = {
        {1, false, 7, 68.4, 67},                          // GPS step 20
        {0, false, 7, 68.4, 68},                          // no step: nearest
        {0, false, 7, 68.6, 69}, {1, true, 3, 68.4, 73},  // GLONASS step 10: 3 + 10 x round(6.54)
        {1, false, 7, 76.9, 67},                          // 7 + 20 x round(3.495)
    };
    for (const Case& c : cases) {
        ZrhFixture f;
        LxPeZrhMeas m;
        uint8_t sv = 0;
        if (c.glonass) {
            f.PolarSatelliteAt(40.0);
            sv = 52;
            m.kind = ZRH_MEAS_PR;
            m.svId = sv;
            m.lms = kToeLms;
        } else {
            sv = static_cast<uint8_t>(f.msmt.ranges.begin()->first);
            f.msmt.ranges.erase(sv);  // the state without a full pseudorange
            m.kind = ZRH_MEAS_PR;
            m.svId = sv;
            m.lms = kToeLms;
        }
        // A first call without resolution yields the prediction from which the measurement is then
        // built.
        f.in.predictOnly = 1;
        ASSERT_EQ(f.Run(&m, 1), 0u);
        // Taking N milliseconds off the prediction leaves exactly N for the model to find,
        // fractions included.
        m.value = f.out.predicted.values[0] - c.N * kMs;
        m.knownMs = c.knownMs;
        f.in.msStep = c.msStep;
        ASSERT_EQ(f.Run(&m, 1, 1), 0u);
        EXPECT_EQ(m.intMs, c.expected) << c.N << " step " << int(c.msStep);
        // The result goes to two places, the measurement and the manager, and they have to agree.
        EXPECT_EQ(f.msmt.writtenIntMs.at(sv), c.expected);
        // Prediction only: no variance and no row.
        EXPECT_EQ(f.out.R.values[0], 0.0);
        EXPECT_EQ(f.out.z.values[0], 0.0);
    }
}

TEST(LxPeZrhCalc, resolution_recovers_the_whole_milliseconds_of_an_epoch) {
    ZrhFixture f;
    LxPeZrhMeas meas[8];
    int32_t truth[8];
    int n = 0;
    for (auto& [sv, range] : f.msmt.ranges) {
        meas[n] = f.Pr(static_cast<uint8_t>(sv));
        truth[n] = meas[n].intMs;
        // The truth is saved first; -1 then marks the count as unknown, so the model has to find
        // it from its own prediction.
        meas[n].intMs = -1;
        ++n;
    }
    f.in.predictOnly = 1;
    ASSERT_EQ(f.Run(meas, n, 1), 0u);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(meas[i].intMs, truth[i]) << "SV " << meas[i].svId;
    }
}

// The added variance grows with age in standard deviations of 1, 2 and 6 m and reaches 1000 m at
// 2160 s, which in effect removes the satellite from the solution.
TEST(LxPeZrhCalc, sbas_variance_by_age_of_the_geo_ephemeris) {
    struct Case {
        double ageS;
        double added;
    } cases[] = {{500.0, 1.0}, {1000.0, 4.0}, {2000.0, 36.0}, {2160.0, 1.0e6}, {2500.0, 1.0e6}};
    for (const Case& c : cases) {
        ZrhFixture f;
        LxPeGeoEph geo;
        geo.week = broadcast::kWeek;
        geo.t0S = broadcast::kToeS;
        const double lon = 15.0 * sky::kPi / 180.0;
        // A point in the equatorial plane at the geostationary radius, 15 degrees east.
        geo.position[0] = 42164e3 * std::cos(lon);
        geo.position[1] = 42164e3 * std::sin(lon);
        f.s.waas.geo[40] = geo;
        LxPeZrhMeas m;
        m.kind = ZRH_MEAS_PR;
        m.svId = 40;
        m.lms = kToeLms + 100000;
        m.sigma = 1.0;
        // The age counts from the manager's time. The measurement itself stays 100 s after the
        // reference in each row, so an age taken from it would give one value for them all.
        f.msmt.lms = kToeLms + static_cast<uint32_t>(c.ageS * 1000.0);
        ASSERT_EQ(f.Run(&m, 1), 0u);
        EXPECT_NEAR(f.out.R.values[0] - 1.0, c.added, 1e-9) << c.ageS;
    }
}

TEST(LxPeZrhCalc, satellite_without_full_pseudorange_is_computed_twice_from_77_ms) {
    ZrhFixture f;
    const uint8_t sv = static_cast<uint8_t>(f.msmt.ranges.begin()->first);
    // Without a range the flight time is not measured and has to be estimated from the receiver
    // position in record.
    f.msmt.ranges.erase(sv);
    LxPeSatState out;
    LxPeZrhState record;
    LxPeEcef u;
    lxpe_LlaToEcef(&u, f.truth.lla);
    record.ecef[0] = u.x;
    record.ecef[1] = u.y;
    record.ecef[2] = u.z;
    ASSERT_EQ(f.zrh.GetSatPos(sv, kToeLms, kToeLms, 0, record, &out, 0, 0), 0u);
    EXPECT_EQ(f.zrh.SatPosCache().WithoutFullPr(), 1u);
    EXPECT_TRUE(f.s.engine.host.Logged("TFlt:0.077000000"));
    // The first pass starts from 77 ms, about 23084 km of travel, and the second refines it. The
    // counter above still reads 1, as it counts computations and not passes.
    EXPECT_EQ(f.s.engine.host.CountLogged("GetSatPosWithOutFullPr:"), 2u);
    EXPECT_TRUE(f.s.engine.host.Logged("{WithOutFullPr}"));
    // The second call is served from the cache; disabled, it is not.
    ASSERT_EQ(f.zrh.GetSatPos(sv, kToeLms, kToeLms, 0, record, &out, 0, 0), 0u);
    EXPECT_TRUE(f.s.engine.host.Logged("{FromCache    }"));
    // The fourth argument turns the cache off, so the state is computed anew and the counter rises
    // to 2.
    ASSERT_EQ(f.zrh.GetSatPos(sv, kToeLms, kToeLms, 1, record, &out, 0, 0), 0u);
    EXPECT_EQ(f.zrh.SatPosCache().WithoutFullPr(), 2u);
    // A satellite with no orbit at all has no state.
    EXPECT_EQ(f.zrh.GetSatPos(45, kToeLms, kToeLms, 0, record, &out, 0, 0), 2u);
    // With the horizon test a satellite under the earth is refused.
    uint8_t below = 0;
    // Searches GPS numbers for one well below the horizon; 20 degrees of margin keep the choice
    // clear of borderline cases.
    for (uint8_t id = 1; id <= 32 && below == 0; ++id) {
        if (f.s.Elevation(id, kToeLms, f.truth.lla) < -20.0) {
            below = id;
        }
    }
    ASSERT_NE(below, 0);
    // Status 1 is the refusal by the horizon test, distinct from the 2 for a satellite without
    // orbit.
    EXPECT_EQ(f.zrh.GetSatPos(below, kToeLms, kToeLms, 0, record, &out, 0, 1), 1u);
    EXPECT_EQ(f.zrh.GetSatPos(sv, kToeLms, kToeLms, 0, record, &out, 0, 1), 0u);
}

}  // namespace

namespace {

TEST(LxPeZrhCalc, screening_gives_range_rates_their_residual_only) {
    ZrhFixture f;
    const uint8_t sv = static_cast<uint8_t>(f.msmt.ranges.begin()->first);
    LxPeZrhMeas rr;
    rr.kind = ZRH_MEAS_RR;
    rr.svId = sv;
    rr.value = -f.msmt.meas.at(sv).doppler * kC;
    rr.sigma = 0.3;
    double el[13] = {};
    f.out.elevations = el;
    ASSERT_EQ(f.zrh.computeZRHSingle(f.in, f.out, &rr, 0), 0u);
    const double z = f.out.z.values[0];
    const double predicted = f.out.predicted.values[0];
    // The unscreened call has to give a variance first, or the zero expected below would prove
    // nothing.
    ASSERT_GT(f.out.R.values[0], 0.0);

    f.in.screening = 1;
    // Cleared so that a write by the screening call would show; the first call has already filled
    // this entry.
    el[1] = 0.0;
    ASSERT_EQ(f.zrh.computeZRHSingle(f.in, f.out, &rr, 0), 0u);
    EXPECT_EQ(f.out.z.values[0], z);
    EXPECT_EQ(f.out.predicted.values[0], predicted);
    EXPECT_EQ(f.out.R.values[0], 0.0);
    for (int c = 0; c < f.out.H.Cols(); ++c) {
        EXPECT_EQ(f.out.H.Get(0, c), 0.0);
    }
    EXPECT_EQ(el[1], 0.0);
}

TEST(LxPeZrhCalc, batch_resolves_only_unknown_whole_milliseconds_when_asked) {
    for (uint8_t option : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(option));
        ZrhFixture f;
        std::vector<LxPeZrhMeas> meas;
        for (auto& [sv, range] : f.msmt.ranges) {
            meas.push_back(f.Pr(static_cast<uint8_t>(sv)));
        }
        ASSERT_GE(meas.size(), 4u);
        const int32_t known = meas[0].intMs;
        const int32_t truth = meas[1].intMs;
        // Off by three on purpose of the check: a count that is not -1 is taken as given,
        // whichever option is set.
        meas[0].intMs = known + 3;  // known, even if wrong: left alone
        meas[1].intMs = -1;
        LxPeZrhMeas rr;
        rr.kind = ZRH_MEAS_RR;
        rr.svId = meas[2].svId;
        // Inserted behind the two measurements under test, whose indices stay 0 and 1. A range
        // rate has no whole milliseconds, so its -1 has to survive the resolution.
        meas.insert(meas.begin() + 2, rr);
        EXPECT_EQ(
            f.zrh.computeZRHBatch(f.in, f.out, meas.data(), static_cast<int>(meas.size()), option),
            0u);
        EXPECT_EQ(meas[0].intMs, known + 3);
        // The unknown count is filled in with the option and stays -1 without it.
        EXPECT_EQ(meas[1].intMs, option != 0 ? truth : -1);
        EXPECT_EQ(meas[2].intMs, -1);
    }
}

}  // namespace

// A filter updates its state in place between two evaluations through the
// same input: each change must reach the model, whatever the last call kept.
TEST(LxPeZrhCalc, every_input_changed_in_place_reaches_the_next_call) {
    // Each change is a lambda without captures, which converts to a plain function pointer; it
    // works on the fixture it is given and so can be applied to both models alike.
    struct Case {
        const char* name;
        void (*change)(ZrhFixture&);
    };
    static const Case kCases[] = {
        {"north offset", [](ZrhFixture& f) { f.state[0] += 40.0; }},
        {"east offset", [](ZrhFixture& f) { f.state[2] -= 25.0; }},
        {"down offset", [](ZrhFixture& f) { f.state[6] += 7.5; }},
        {"clock bias", [](ZrhFixture& f) { f.state[4] += 120.0; }},
        {"time shift", [](ZrhFixture& f) { f.state[7] += 0.002; }},
        {"latitude", [](ZrhFixture& f) { f.lla[0] += 1e-5; }},
        {"longitude", [](ZrhFixture& f) { f.lla[1] -= 1e-5; }},
        {"height", [](ZrhFixture& f) { f.lla[2] += 3.0; }},
        {"bias base", [](ZrhFixture& f) { f.biasBase += 30.0; }},
        {"whole-ms shift", [](ZrhFixture& f) { f.timeMs += 1; }},
        {"velocity layout", [](ZrhFixture& f) { f.in.callingFunction = CALLING_FROMTS; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ZrhFixture kept;
        const uint8_t sv = static_cast<uint8_t>(kept.msmt.ranges.begin()->first);
        LxPeZrhMeas m = kept.Pr(sv);
        // This call fills whatever the model keeps; the change then happens behind the same
        // pointers, with nothing to announce it.
        ASSERT_EQ(kept.Run(&m, 1), 0u);
        c.change(kept);
        ASSERT_EQ(kept.Run(&m, 1), 0u);

        // The outputs also follow the satellite and atmosphere caches; the
        // linearisation state follows the inputs alone.
        ZrhFixture fresh;
        LxPeZrhMeas n = fresh.Pr(sv);
        // Here the change comes before the first call, so this model has no earlier state to mix
        // in.
        c.change(fresh);
        ASSERT_EQ(fresh.Run(&n, 1), 0u);

        const LxPeZrhState& a = kept.zrh.State();
        const LxPeZrhState& b = fresh.zrh.State();
        // The comparison is exact, without tolerance: the same inputs go through the same
        // arithmetic, so even a last-digit difference would mean that something old was used.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(a.lla[i], b.lla[i]) << i;
            EXPECT_EQ(a.ecef[i], b.ecef[i]) << i;
            EXPECT_EQ(a.vel[i], b.vel[i]) << i;
        }
        EXPECT_EQ(a.bc, b.bc);
        EXPECT_EQ(a.dts, b.dts);
        EXPECT_EQ(a.bcDot, b.bcDot);
        // The number of states follows the layout, which the last row switches after the first
        // call.
        EXPECT_EQ(kept.zrh.StateCount(), fresh.zrh.StateCount());
    }
}

// The model keeps each satellite's geometry for its next evaluation at the
// same place. The rotation into north/east/down follows the place in steps,
// and another satellite's evaluation elsewhere can renew it: the same place
// can come back with another rotation, and an evaluation must then match a
// model that went straight there.
TEST(LxPeZrhCalc, kept_geometry_follows_the_place_and_the_rotation) {
    // Offsets are taken from this fixed latitude and do not add up from visit to visit.
    const double here = sky::Truth().lla.latDeg;
    struct Visit {
        double latOffsetDeg;
        bool otherSv;
    };
    struct Case {
        const char* name;
        Visit before[3];
        int count;
        // What a model going straight there sees first, if anything.
        Visit straight[1];
        int straightCount;
    };
    // 0.0008 deg keeps the rotation of the place before; 1 deg renews it.
    static const Case kCases[] = {
        {"same place twice", {{0.0, false}}, 1, {}, 0},
        {"moved away", {{0.5, false}}, 1, {}, 0},
        {"rotation renewed by another satellite",
         {{0.0008, false}, {0.0, false}, {1.0, true}},
         3,
         {{1.0, true}},
         1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ZrhFixture kept;
        ZrhFixture fresh;
        auto first = kept.msmt.ranges.begin();
        const uint8_t sv = static_cast<uint8_t>(first->first);
        const uint8_t other = static_cast<uint8_t>(std::next(first)->first);
        // ASSERT returns from the lambda alone, so a failed visit is reported but does not end the
        // test. The latitude is set before the run, which reads it through in.position.
        auto visit = [&](ZrhFixture& f, const Visit& v) {
            f.lla[0] = here + v.latOffsetDeg;
            LxPeZrhMeas m = f.Pr(v.otherSv ? other : sv);
            ASSERT_EQ(f.Run(&m, 1), 0u);
        };
        // In the last row the place at offset 0 is first evaluated with the rotation left by
        // 0.0008 degrees. The visit 1 degree away renews it, so the final visit finds kept
        // geometry that belongs to another rotation.
        for (int i = 0; i < c.count; ++i) {
            visit(kept, c.before[i]);
        }
        for (int i = 0; i < c.straightCount; ++i) {
            visit(fresh, c.straight[i]);
        }
        // Each model writes to arrays of its own, so the directions can be compared after both
        // have run.
        double el[2][2] = {};
        double az[2][2] = {};
        ZrhFixture* both[2] = {&kept, &fresh};
        for (int k = 0; k < 2; ++k) {
            both[k]->out.elevations = el[k];
            both[k]->out.azimuths = az[k];
            // Both models end at offset 0 with the same satellite, whatever their path there.
            visit(*both[k], Visit{0.0, false});
        }
        // These are the columns for position and time shift, which depend on the satellite's
        // direction or motion; the clock column is a constant 1.
        for (int col : {0, 2, 6, 7}) {
            EXPECT_EQ(kept.out.H.Get(0, col), fresh.out.H.Get(0, col)) << col;
        }
        EXPECT_EQ(kept.out.predicted.values[0], fresh.out.predicted.values[0]);
        EXPECT_EQ(kept.out.R.values[0], fresh.out.R.values[0]);
        EXPECT_EQ(el[0][1], el[1][1]);
        EXPECT_EQ(az[0][1], az[1][1]);
    }
}

// The sequential filter evaluates meas[index] alone by its index: the result
// is that of the one-member set {index}, whatever the earlier calls left in
// the output, and a pseudorange without its whole milliseconds is resolved
// against its own prediction.
TEST(LxPeZrhCalc, one_measurement_by_index_matches_its_one_member_set) {
    struct Case {
        const char* name;
        int32_t kind;
        uint8_t resolveMs;
    } cases[] = {
        {"pseudorange", ZRH_MEAS_PR, 0}, {"pseudorange resolved", ZRH_MEAS_PR, 1},
        {"range rate", ZRH_MEAS_RR, 0},  {"time offset", ZRH_MEAS_DTS, 0},
        {"altitude", ZRH_MEAS_ALT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZrhFixture byIndex;
        ZrhFixture bySet;
        auto it = byIndex.msmt.ranges.begin();
        const uint8_t first = static_cast<uint8_t>(it->first);
        const uint8_t other = static_cast<uint8_t>((++it)->first);
        // The measurement under test goes last, at index 2, behind two ordinary pseudoranges that
        // serve the earlier call. Values and sigma stay those of the pseudorange unless the kind
        // needs others.
        auto pack = [&](ZrhFixture& f, LxPeZrhMeas* meas) {
            meas[0] = f.Pr(first);
            meas[1] = f.Pr(other);
            meas[2] = f.Pr(other);
            meas[2].kind = c.kind;
            if (c.kind == ZRH_MEAS_RR) {
                meas[2].value = -f.msmt.meas.at(other).doppler * kC;
                meas[2].sigma = 0.3;
            } else if (c.kind != ZRH_MEAS_PR) {
                meas[2].value = c.kind == ZRH_MEAS_ALT ? 500.0 : 0.001;
            }
            if (c.resolveMs != 0) {
                // Marks the count as unknown, so both paths have to resolve it and can be compared
                // on the result.
                meas[2].intMs = -1;
            }
        };
        LxPeZrhMeas a[3];
        LxPeZrhMeas b[3];
        pack(byIndex, a);
        pack(bySet, b);
        // Two rows of an earlier call stand in the output before.
        ASSERT_EQ(byIndex.Run(a, 2), 0u);
        ASSERT_EQ(bySet.Run(b, 2), 0u);

        // The index selects the measurement, not the row: the result lands in row 0, as for a set
        // with one member.
        ASSERT_EQ(byIndex.zrh.computeZRHAt(byIndex.in, byIndex.out, a, 2, c.resolveMs), 0u);
        LxSet96 one;
        one.Add(2);
        ASSERT_EQ(bySet.zrh.computeZRH(bySet.in, bySet.out, b, one, c.resolveMs), 0u);

        const LxPeZrhOutput& x = byIndex.out;
        const LxPeZrhOutput& y = bySet.out;
        EXPECT_EQ(x.z.count, 1);
        EXPECT_EQ(x.H.Rows(), 1);
        EXPECT_EQ(x.H.Cols(), y.H.Cols());
        // The loops cover the full capacity and not just the one row in use, so leftovers of the
        // two earlier rows would show.
        for (int i = 0; i < LxPeVector12::kCapacity; ++i) {
            EXPECT_EQ(x.z.values[i], y.z.values[i]) << i;
            EXPECT_EQ(x.predicted.values[i], y.predicted.values[i]) << i;
            EXPECT_EQ(x.R.values[i], y.R.values[i]) << i;
            for (int col = 0; col < LxPeMatrix12::kCapacity; ++col) {
                EXPECT_EQ(x.H.Get(i, col), y.H.Get(i, col)) << i << "," << col;
            }
        }
        // Guards against two outputs that match because both are empty.
        EXPECT_NE(x.z.values[0], 0.0);
        EXPECT_EQ(x.z.values[1], 0.0);
        EXPECT_EQ(a[2].intMs, b[2].intMs);
        if (c.resolveMs != 0) {
            // Agreement between the paths is not enough here; the resolved count also has to be
            // the true one from the manager.
            EXPECT_EQ(a[2].intMs, byIndex.msmt.ranges.at(other).intMs);
        }
    }
}
