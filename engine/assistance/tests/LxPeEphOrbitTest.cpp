/*
 * Checks the broadcast orbit computation in EphSatPos and its Kepler solver against results
 * obtained in other ways. Each fixture record takes two routes: Parse gives Evaluate plain
 * floating-point values and Unpacked gives the engine its ephemeris, so an error in scaling shows
 * up as well as one in the formulas. Further tests compare with precise positions, differentiate
 * the position to judge the velocity, and install a math hook whose altered sines and cosines must
 * reach the orbit. RecordingEngine objects are created before the calls whose panics or log lines
 * are inspected.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/assistance/LxPeEphMgr.h"
#include "engine/assistance/tests/BroadcastFixture.h"
#include "engine/frame/LxDebugMath.h"
#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

using broadcast::RinexRecord;

// The user algorithm of the GPS interface document, written out on the
// file's own values (not the engine's packed integers).
struct Reference {
    double x, y, z, clock;
};

// t is a time of week in seconds, but it enters only as a difference from toe, so a time before 0
// or past the end of the week needs no wrap.
Reference Evaluate(const broadcast::Values& v, double t) {
    constexpr double kMu = 3.986005e14;
    constexpr double kOmegaE = 7.2921151467e-5;
    constexpr double kF = -4.442807633e-10;
    const double A = v.sqrtA * v.sqrtA;
    const double tk = t - v.toe;
    const double n = std::sqrt(kMu / (A * A * A)) + v.deltaN;
    const double M = v.m0 + n * tk;
    double E = M;
    // Fixed-point iteration shrinks the error by a factor of at most e per pass. With e = 0.02, 50
    // passes go far beyond double precision, so no convergence test is needed.
    for (int i = 0; i < 50; ++i) {
        E = M + v.e * std::sin(E);
    }
    // Both arguments lack the common divisor 1 - e cos E, which is positive and cancels; atan2
    // then keeps the right quadrant.
    const double nu = std::atan2(std::sqrt(1 - v.e * v.e) * std::sin(E), std::cos(E) - v.e);
    const double phi = nu + v.omega;
    const double du = v.cus * std::sin(2 * phi) + v.cuc * std::cos(2 * phi);
    const double dr = v.crs * std::sin(2 * phi) + v.crc * std::cos(2 * phi);
    const double di = v.cis * std::sin(2 * phi) + v.cic * std::cos(2 * phi);
    const double u = phi + du;
    const double r = A * (1 - v.e * std::cos(E)) + dr;
    const double i = v.i0 + di + v.idot * tk;
    const double xp = r * std::cos(u);
    const double yp = r * std::sin(u);
    // omega0 refers to the start of the week, so the earth's rotation is taken off for all of toe
    // as well as for tk.
    const double Omega = v.omega0 + (v.omegaDot - kOmegaE) * tk - kOmegaE * v.toe;
    const double tc = t - v.toe;  // toc = toe in these records
    Reference ref;
    ref.x = xp * std::cos(Omega) - yp * std::cos(i) * std::sin(Omega);
    ref.y = xp * std::sin(Omega) + yp * std::cos(i) * std::cos(Omega);
    ref.z = yp * std::sin(i);
    // The sin E term is the relativistic effect of the eccentric orbit. tgd is subtracted as for a
    // single-frequency L1 user.
    ref.clock = v.af0 + v.af1 * tc + v.af2 * tc * tc + kF * v.e * v.sqrtA * std::sin(E) - v.tgd;
    return ref;
}

// The same offset goes in for both time arguments, which fits records whose toc equals toe. The
// check is an EXPECT because a function returning a value cannot use ASSERT.
LxPeSatState At(const LxPeEph& eph, int32_t dtMs, double flight = 0.0) {
    LxPeSatState s;
    EXPECT_EQ(LxPeEphMgrBase::EphSatPos(&eph, dtMs, dtMs, flight, &s, true), 1);
    return s;
}

const RinexRecord* const kRecords[] = {&broadcast::kPrn1, &broadcast::kPrn3, &broadcast::kPrn6};

TEST(LxPeEphMgr, broadcast_orbit_matches_the_interface_algorithm) {
    const int32_t offsetsS[] = {-7200, -1800, 0, 900, 3600, 7199};
    for (const RinexRecord* record : kRecords) {
        const broadcast::Values values = broadcast::Parse(*record);
        const LxPeEph eph = broadcast::Unpacked(*record);
        for (int32_t offset : offsetsS) {
            const LxPeSatState s = At(eph, offset * 1000);
            const Reference ref = Evaluate(values, values.toe + offset);
            EXPECT_NEAR(s.x, ref.x, 1e-3) << values.prn << " " << offset;
            EXPECT_NEAR(s.y, ref.y, 1e-3) << values.prn << " " << offset;
            EXPECT_NEAR(s.z, ref.z, 1e-3) << values.prn << " " << offset;
            // 1e-12 s is about 0.3 mm of range, in line with the 1 mm allowed for the position.
            EXPECT_NEAR(s.clockBiasS, ref.clock, 1e-12) << values.prn << " " << offset;
            // The drift is exactly af1: neither the af2 term nor the rate of the relativistic term
            // is added.
            EXPECT_EQ(s.clockDriftSps, eph.af1);
            EXPECT_EQ(s.sourceKind, LX_EPH_SOURCE_BROADCAST);
        }
    }
}

// Precise orbits of the same day (km, centre of mass): the broadcast orbit
// is good to a few metres.
TEST(LxPeEphMgr, broadcast_orbit_agrees_with_precise_orbit) {
    struct Case {
        const RinexRecord* record;
        int32_t sinceToeS;
        double km[3];
    };
    const Case cases[] = {
        {&broadcast::kPrn3, 900, {23909.199614, 8083.139922, 8438.629916}},
        {&broadcast::kPrn3, 3600, {24908.053171, 9723.393626, 367.440893}},
        {&broadcast::kPrn3, 6300, {23524.967209, 10337.171559, -7761.646742}},
        {&broadcast::kPrn6, 900, {23008.335839, 12280.956906, 5626.399009}},
        {&broadcast::kPrn6, 3600, {22878.945537, 13354.316742, -2687.176876}},
        {&broadcast::kPrn6, 6300, {20332.645006, 13417.127786, -10590.874341}},
    };
    for (const Case& c : cases) {
        const LxPeSatState s = At(broadcast::Unpacked(*c.record), c.sinceToeS * 1000);
        // The table is in kilometres and the engine in metres.
        const double dx = s.x - c.km[0] * 1000.0;
        const double dy = s.y - c.km[1] * 1000.0;
        const double dz = s.z - c.km[2] * 1000.0;
        EXPECT_LT(std::sqrt(dx * dx + dy * dy + dz * dz), 5.0)
            << c.record->lines[0] << " " << c.sinceToeS;
    }
}

// The velocity is the Keplerian one of the mean orbit: it leaves out the
// mean-motion correction (delta n times the radius) and the rates of the
// harmonic corrections (at most 2n times their amplitudes, radial, along
// track and across the plane), and stays within them of the derivative of
// the exact position.
TEST(LxPeEphMgr, simplified_velocity_is_within_the_left_out_harmonic_rates) {
    for (const RinexRecord* record : kRecords) {
        const LxPeEph eph = broadcast::Unpacked(*record);
        const double A = eph.sqrtA * eph.sqrtA;
        const double n = std::sqrt(3.986005e14 / (A * A * A));
        // Harmonic terms run at twice the argument of latitude, hence 2n. For example, a deltaN of
        // 4.5e-9 rad/s on a 26560 km orbit is worth 0.12 m/s, and a 100 m radial harmonic at n =
        // 1.46e-4 rad/s about 0.03 m/s.
        const double bound = std::fabs(eph.deltaN) * A +
                             2.0 * n *
                                 (std::hypot(eph.crs, eph.crc) + A * std::hypot(eph.cus, eph.cuc) +
                                  A * std::hypot(eph.cis, eph.cic)) +
                             0.01;
        for (int32_t t : {-3600000, 0, 5400000}) {
            const LxPeSatState s = At(eph, t);
            // The two positions lie exactly 1 s apart, so their difference is already in metres
            // per second and centred on t.
            const LxPeSatState before = At(eph, t - 500);
            const LxPeSatState after = At(eph, t + 500);
            const double dv[3] = {s.vx - (after.x - before.x), s.vy - (after.y - before.y),
                                  s.vz - (after.z - before.z)};
            const double error = std::sqrt(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]);
            EXPECT_LT(error, bound) << eph.svId << " " << t;
            // Rules out agreement between a zero velocity and a position that does not move with
            // time.
            EXPECT_GT(std::sqrt(s.vx * s.vx + s.vy * s.vy + s.vz * s.vz), 2000.0);
        }
    }
}

TEST(LxPeEphMgr, flight_time_rotates_the_position_with_the_earth) {
    const LxPeEph eph = broadcast::Unpacked(broadcast::kPrn3);
    const LxPeSatState still = At(eph, 0, 0.0);
    const LxPeSatState moved = At(eph, 0, 0.075);
    const double angle = -7.2921151467e-5 * 0.075;  // plus the node's own drift
    // A drift of the node near 8e-9 rad/s, usual for GPS, moves the satellite some 15 mm in 0.075
    // s, so the 1 mm tolerance needs this term. The earth's rotation itself gives about 140 m.
    const double w = angle + eph.omegaDot * 0.075;
    EXPECT_NEAR(moved.x, still.x * std::cos(w) - still.y * std::sin(w), 1e-3);
    EXPECT_NEAR(moved.y, still.x * std::sin(w) + still.y * std::cos(w), 1e-3);
    // The turn is about the z axis, and the satellite is not moved along its orbit, so z and the
    // clock stay as they were.
    EXPECT_DOUBLE_EQ(moved.z, still.z);
    EXPECT_DOUBLE_EQ(moved.clockBiasS, still.clockBiasS);
}

TEST(LxPeEphMgr, drift_is_left_as_the_caller_set_it_unless_asked_for) {
    const LxPeEph eph = broadcast::Unpacked(broadcast::kPrn6);
    LxPeSatState s;
    // An arbitrary value that would be lost if the call wrote the drift.
    s.clockDriftSps = 42.0;
    LxPeEphMgrBase::EphSatPos(&eph, 0, 0, 0.0, &s, false);
    EXPECT_EQ(s.clockDriftSps, 42.0);
}

TEST(LxPeEphMgr, missing_ephemeris_raises_the_assertion) {
    RecordingEngine engine;
    LxPeSatState s;
    EXPECT_EQ(LxPeEphMgrBase::EphSatPos(nullptr, 0, 0, 0.0, &s, true), 0);
    // ASSERT, because the next line indexes the first panic.
    ASSERT_EQ(engine.host.panics.size(), 1u);
    EXPECT_NE(engine.host.panics[0].find("lxpe_ephmgr"), std::string::npos);
}

TEST(LxPeEphMgr, kepler_solves_circular_orbits_at_once_and_reports_divergence) {
    double E = 0.0;
    // With e = 0 the mean anomaly is itself the solution, so the result is exact.
    EXPECT_EQ(LxPeEphMgrBase::Kepler(1.25, 0.0, &E), 1);
    EXPECT_EQ(E, 1.25);

    EXPECT_EQ(LxPeEphMgrBase::Kepler(0.3, 0.02, &E), 1);
    // Puts E back into Kepler's equation. An error of 1e-9 rad is about 3 cm along a GPS orbit.
    EXPECT_NEAR(E - 0.02 * std::sin(E), 0.3, 1e-9);

    // Plain iteration cannot follow e = 0.999 near perigee in 20 steps.
    RecordingEngine engine;
    EXPECT_EQ(LxPeEphMgrBase::Kepler(0.01, 0.999, &E), 0);
    EXPECT_TRUE(engine.host.Logged("LxPeEphMgr::Kepler did not converge in 20 iterations\n"));
}

}  // namespace

namespace {

// A replay whose recorded results came from another math library: every
// transcendental result is off by a few parts in 1e9.
class OtherLibm : public LxDebugMathHook {
  public:
    bool Replay(uint16_t id, const double* args, uint32_t argCount, double* results,
                uint32_t resultCount) override {
        // Counted before the checks below, so calls that are then declined count too.
        ++calls[id];
        if (resultCount != 1) {
            return false;
        }
        switch (id) {
            case LXDEBUG_MATH_SIN:
                results[0] = std::sin(args[0]) * (1.0 + 3e-9);
                return true;
            case LXDEBUG_MATH_COS:
                results[0] = std::cos(args[0]) * (1.0 + 3e-9);
                return true;
            case LXDEBUG_MATH_ATAN2:
                // An absolute error here, as against a relative one above: 3e-9 rad on a 26560 km
                // radius is about 8 cm, well over the 0.01 m the test asks for.
                results[0] = std::atan2(args[0], argCount > 1 ? args[1] : 1.0) + 3e-9;
                return true;
            default:
                return false;
        }
    }
    void Record(uint16_t, const double*, uint32_t, const double*, uint32_t) override {}
    void NullModfPointer() override {}
    uint32_t calls[kLxDebugMathMaxId + 1] = {};
};

// The orbit is computed from the replayed results, not the live library's:
// a replay elsewhere gives what the recorded run gave.
TEST(LxPeEphMgr, the_orbit_takes_its_sines_and_cosines_from_the_recorded_functions) {
    const LxPeEph eph = broadcast::Unpacked(broadcast::kPrn1);
    // Must be computed before the hook is installed, or there would be nothing to compare with.
    const LxPeSatState live = At(eph, 900 * 1000);
    OtherLibm other;
    lxdebug_SetMathHook(&other);
    const LxPeSatState replayed = At(eph, 900 * 1000);
    // The hook points to a local object, so it is removed before that object goes and before other
    // tests run.
    lxdebug_SetMathHook(nullptr);
    EXPECT_GT(other.calls[LXDEBUG_MATH_SIN], 0u);
    EXPECT_GT(other.calls[LXDEBUG_MATH_COS], 0u);
    EXPECT_GT(other.calls[LXDEBUG_MATH_ATAN2], 0u);
    const double moved = std::hypot(replayed.x - live.x, replayed.y - live.y, replayed.z - live.z);
    EXPECT_GT(moved, 0.01) << "the replayed results must reach the position";
    EXPECT_LT(moved, 10000.0);
}

}  // namespace
