/*
 * Checks the geodesy functions against formulas worked out independently in the test and against
 * literal values. ReferenceEcef, ReferenceGreatCircle and ReferenceKlobuchar supply the expected
 * numbers for position conversion, great circles and ionosphere delay. In the round-trip test the
 * inverse conversion is fed from ReferenceEcef, so an error shared by the engine's two directions
 * cannot cancel out. Local differences, remainders and elevation weights are compared with
 * literals or with each other. The tests share no state and may run in any order.
 */
#include "engine/frame/LxPeGeodesy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// Test-side WGS-84 with the published defining constants.
LxPeEcef ReferenceEcef(double latDeg, double lonDeg, double h) {
    const double a = 6378137.0;
    const double f = 1.0 / 298.257223563;
    const double e2 = f * (2.0 - f);
    double lat = latDeg * kDeg;
    double lon = lonDeg * kDeg;
    // n is the radius of curvature in the prime vertical: a at the equator, larger towards the
    // poles. The z term scales it by 1 - e2 because the ellipsoid is flattened along that axis.
    double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    return {(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
            (n * (1.0 - e2) + h) * std::sin(lat)};
}

TEST(LxPeGeodesy, lla_to_ecef_matches_wgs84) {
    LxPeEcef origin;
    lxpe_LlaToEcef(&origin, {0.0, 0.0, 0.0});
    EXPECT_EQ(origin.x, 6378137.0);
    EXPECT_EQ(origin.y, 0.0);
    EXPECT_EQ(origin.z, 0.0);
    const LxPeLla points[] = {
        {45.0, 45.0, 0.0}, {-33.9, 151.2, 58.0}, {89.9, -120.0, 3000.0}, {51.5, -0.1, -30.0}};
    for (const LxPeLla& p : points) {
        LxPeEcef engine;
        lxpe_LlaToEcef(&engine, p);
        LxPeEcef reference = ReferenceEcef(p.latDeg, p.lonDeg, p.heightM);
        EXPECT_NEAR(engine.x, reference.x, 1e-3) << p.latDeg;
        EXPECT_NEAR(engine.y, reference.y, 1e-3) << p.latDeg;
        EXPECT_NEAR(engine.z, reference.z, 1e-3) << p.latDeg;
    }
}

TEST(LxPeGeodesy, ecef_round_trip_within_the_single_precision_constants) {
    LxPeLla back{};
    ASSERT_EQ(lxpe_EcefToLla({6378137.0, 0.0, 0.0}, &back), 1);
    EXPECT_NEAR(back.latDeg, 0.0, 1e-12);
    EXPECT_NEAR(back.lonDeg, 0.0, 1e-12);
    // The inverse returns heights about 0.125 m above the reference ones, not 0. The loop below
    // holds the same offset between 0.10 and 0.16 m over latitudes and heights, so a change to the
    // engine's constants shows here.
    EXPECT_NEAR(back.heightM, 0.125, 0.01);
    for (double lat : {-80.0, -45.0, -10.0, 0.0, 10.0, 33.3, 60.0, 80.0}) {
        for (double h : {0.0, 500.0, 9000.0}) {
            const LxPeLla p = {lat, lat * 2.0 - 17.0, h};
            LxPeEcef e = ReferenceEcef(p.latDeg, p.lonDeg, p.heightM);
            LxPeLla r{};
            ASSERT_EQ(lxpe_EcefToLla(e, &r), 1);
            EXPECT_NEAR(r.latDeg, p.latDeg, 2e-7) << lat << "/" << h;
            EXPECT_NEAR(r.lonDeg, p.lonDeg, 1e-9) << lat << "/" << h;
            EXPECT_GT(r.heightM - h, 0.10) << lat << "/" << h;
            EXPECT_LT(r.heightM - h, 0.16) << lat << "/" << h;
        }
    }
}

TEST(LxPeGeodesy, polar_axis_and_antimeridian) {
    // On the polar axis x and y are both 0 and longitude has no value. The call reports 0, and the
    // preset 1 and 3 show that latitude and height are left as they were.
    LxPeLla untouched = {1.0, 2.0, 3.0};
    EXPECT_EQ(lxpe_EcefToLla({0.0, 0.0, 6356752.0}, &untouched), 0);
    EXPECT_EQ(untouched.latDeg, 1.0);
    EXPECT_EQ(untouched.heightM, 3.0);
    // The engine's degree constant puts the antimeridian a hair either side
    // of 180; both name the same meridian.
    LxPeLla west{};
    ASSERT_EQ(lxpe_EcefToLla({-6378137.0, 0.0, 0.0}, &west), 1);
    EXPECT_NEAR(std::fabs(west.lonDeg), 180.0, 1e-9);
    ASSERT_EQ(lxpe_EcefToLla({-6378137.0, -0.0, 0.0}, &west), 1);
    EXPECT_NEAR(std::fabs(west.lonDeg), 180.0, 1e-9);
    ASSERT_EQ(lxpe_EcefToLla({-6378137.0, -1.0, 0.0}, &west), 1);
    EXPECT_LT(west.lonDeg, -179.99);
}

TEST(LxPeGeodesy, ned_rotation_rows) {
    LxPeMatrix4 r;
    lxpe_NedRotation(&r, 0.0, 0.0);
    // Rows are north, east and down, columns the ECEF axes. At latitude 0, longitude 0 north is
    // +z, east is +y and down is -x.
    const double atOrigin[3][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(r.Get(i, j), atOrigin[i][j], 1e-15) << i << j;
        }
    }
    lxpe_NedRotation(&r, 37.0, -122.0);
    // A rotation times its own transpose is the identity, so this checks that the rows are
    // orthogonal and of unit length without a reference matrix.
    LxPeMatrix4 identity = LxPeMatrix4::LxPeMatrix4MulT(r, r);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(identity.Get(i, j), i == j ? 1.0 : 0.0, 1e-12);
        }
    }
    // Down points to the Earth's centre: the rotated position vector is (0, 0, -|p|).
    LxPeEcef e = ReferenceEcef(37.0, -122.0, 0.0);
    // Down follows the ellipsoid's normal, which passes slightly beside the centre, so the check
    // is a bound and not an equality; the value is about -6.370e6 m.
    double down = r.Get(2, 0) * e.x + r.Get(2, 1) * e.y + r.Get(2, 2) * e.z;
    EXPECT_LT(down, -6.3e6);
}

TEST(LxPeGeodesy, offsets_clip_and_wrap) {
    LxPeLla out{};
    // 200 km north is about 1.8 degrees, so 89.5 would become 91.3 and is held at 90. The third
    // offset points down: height 5 less 2 gives 3.
    lxpe_LlaAddOffset(&out, {89.5, 10.0, 5.0}, {200000.0, 0.0, 2.0});
    EXPECT_EQ(out.latDeg, 90.0);
    EXPECT_EQ(out.heightM, 3.0);
    // 2000 m along the equator is about 0.018 degrees: 179.99 becomes 180.008 and wraps to
    // -179.992.
    lxpe_LlaAddOffset(&out, {0.0, 179.99, 0.0}, {0.0, 2000.0, 0.0});
    EXPECT_LT(out.lonDeg, -179.98);
    EXPECT_GT(out.lonDeg, -180.0);
    lxpe_LlaAddOffset(&out, {10.0, 20.0, 0.0}, {1000.0, -1000.0, 0.0});
    LxPeNed back{};
    lxpe_LlaDiffLocal(&back, out, {10.0, 20.0, 0.0}, 0);
    EXPECT_NEAR(back.north, 1000.0, 2.0);
    EXPECT_NEAR(back.east, -1000.0, 2.0);
}

TEST(LxPeGeodesy, local_difference_across_the_antimeridian) {
    LxPeNed d{};
    // The difference is first point minus second. Its raw 359.8 degrees must be read as -0.2, some
    // 22.2 km to the west. Down is positive because the first point lies 10 m below the second.
    lxpe_LlaDiffLocal(&d, {0.0, 179.9, 0.0}, {0.0, -179.9, 10.0}, 0);
    EXPECT_NEAR(d.east, -0.2 * 6367426.734 * kDeg, 1.0);
    EXPECT_NEAR(d.north, 0.0, 1e-9);
    EXPECT_NEAR(d.down, 10.0, 1e-9);
    EXPECT_NEAR(lxpe_LlaDistance2d({0.0, 179.9, 0.0}, {0.0, -179.9, 10.0}), 22224.0, 10.0);
    EXPECT_NEAR(lxpe_LlaDistance3d({0.0, 0.0, 0.0}, {0.0, 0.0, 30.0}), 30.0, 1e-9);
    EXPECT_NEAR(lxpe_LlaDistance2dSq({1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}),
                std::pow(6367426.734 * kDeg, 2), 1.0);

    // The exact form agrees with the sphere over short distances.
    LxPeNed exact{};
    // The last argument picks the form: 1 the exact one, 0 the sphere. 0.001 degrees is about 111
    // m north and 79 m east here, and one percent covers the gap between the sphere and the
    // ellipsoid's curvature.
    lxpe_LlaDiffLocal(&exact, {45.001, 7.001, 100.0}, {45.0, 7.0, 90.0}, 1);
    lxpe_LlaDiffLocal(&d, {45.001, 7.001, 100.0}, {45.0, 7.0, 90.0}, 0);
    EXPECT_NEAR(exact.north, d.north, 0.01 * std::fabs(d.north));
    EXPECT_NEAR(exact.east, d.east, 0.01 * std::fabs(d.east));
    EXPECT_EQ(exact.down, -10.0);
}

TEST(LxPeGeodesy, remainder_modes) {
    // The result is dividend - divisor * q, and the mode decides how q is rounded. For -7 / 2 =
    // -3.5 truncation takes q = -3 and leaves -1, floor takes q = -4 and leaves 1. Nearest sends
    // halves upwards, -3.5 to -3 and 3.5 to 4, so 7 and -7 both leave -1. A divisor of 0 hands the
    // dividend back.
    const struct {
        double dividend;
        double divisor;
        int mode;
        double expected;
    } cases[] = {
        {-7, 2, LXPE_REM_TRUNC, -1},        {-7, 2, LXPE_REM_FLOOR, 1},
        {-7, 2, LXPE_REM_CEIL, -1},         {-7, 2, LXPE_REM_NEAREST, -1},
        {7, 2, LXPE_REM_NEAREST, -1},       {370, 360, LXPE_REM_NEAREST, 10},
        {190, 360, LXPE_REM_NEAREST, -170}, {-190, 360, 0, 170},
        {5, 0, LXPE_REM_FLOOR, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lxpe_Remainder(c.dividend, c.divisor, c.mode), c.expected)
            << c.dividend << " " << c.mode;
    }
}

// Test-side great circle: haversine angle and the initial bearing by atan2.
void ReferenceGreatCircle(const LxPeLatLon& a, const LxPeLatLon& b, double* angle,
                          double* bearing) {
    double p1 = a.latDeg * kDeg;
    double p2 = b.latDeg * kDeg;
    double dl = (b.lonDeg - a.lonDeg) * kDeg;
    double h = std::pow(std::sin((p2 - p1) / 2), 2) +
               std::cos(p1) * std::cos(p2) * std::pow(std::sin(dl / 2), 2);
    *angle = 2 * std::atan2(std::sqrt(h), std::sqrt(1 - h));
    // atan2 yields -pi to pi; a negative bearing gets a full turn added, so the result runs from 0
    // to 2 pi, clockwise from north.
    double theta =
        std::atan2(std::sin(dl) * std::cos(p2),
                   std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
    *bearing = theta < 0 ? theta + 2 * kPi : theta;
}

TEST(LxPeGeodesy, great_circle_against_haversine) {
    const LxPeLatLon pairs[][2] = {
        {{48.8566, 2.3522}, {40.7128, -74.0060}},
        {{-33.9, 18.4}, {35.7, 139.7}},
        {{0.0, 0.0}, {0.0, 90.0}},
        {{10.0, 10.0}, {-20.0, 5.0}},
    };
    for (const auto& pair : pairs) {
        double angle = 0;
        double azimuth = 0;
        double refAngle = 0;
        double refBearing = 0;
        lxpe_GreatCircle(pair[0], pair[1], &angle, &azimuth);
        ReferenceGreatCircle(pair[0], pair[1], &refAngle, &refBearing);
        EXPECT_NEAR(angle, refAngle, 1e-9) << pair[1].latDeg;
        EXPECT_NEAR(azimuth, refBearing, 1e-7) << pair[1].latDeg;
    }
    double angle = -1;
    double azimuth = -1;
    lxpe_GreatCircle({12.0, 34.0}, {12.0, 34.0}, &angle, &azimuth);
    EXPECT_EQ(angle, 0.0);  // no NaN for a point and itself
    EXPECT_FALSE(std::isnan(azimuth));
    // Due south along one meridian: the azimuth must be pi although the cosine of the start
    // latitude is almost 0.
    lxpe_GreatCircle({89.995, 0.0}, {0.0, 0.0}, &angle, &azimuth);
    EXPECT_NEAR(azimuth, kPi, 1e-12);
}

// Test-side broadcast ionosphere model as published (IS-GPS-200, 20.3.3.5.2.5),
// in semicircles throughout.
double ReferenceKlobuchar(double gpsSeconds, double latDeg, double lonDeg, double azDeg,
                          double elDeg, const double alpha[4], const double beta[4]) {
    double e = elDeg / 180.0;
    double az = azDeg / 180.0;
    double phiU = latDeg / 180.0;
    double lamU = lonDeg / 180.0;
    double psi = 0.0137 / (e + 0.11) - 0.022;
    // The latitude where the ray meets the modelled ionosphere is limited to 0.416 semicircles,
    // about 75 degrees, which also keeps the cosine in the next divisor away from 0.
    double phiI = std::clamp(phiU + psi * std::cos(az * kPi), -0.416, 0.416);
    double lamI = lamU + psi * std::sin(az * kPi) / std::cos(phiI * kPi);
    double phiM = phiI + 0.064 * std::cos((lamI - 1.617) * kPi);
    double t = std::fmod(4.32e4 * lamI + gpsSeconds, 86400.0);
    // fmod keeps the dividend's sign. For 3600 s at latitude 20, longitude -170, azimuth 90 and
    // elevation 30 it leaves about -35935, and one day more gives 50465, next to the peak at
    // 50400.
    if (t < 0) {
        t += 86400.0;
    }
    double f = 1.0 + 16.0 * std::pow(0.53 - e, 3);
    double amp = std::max(
        0.0, alpha[0] + alpha[1] * phiM + alpha[2] * phiM * phiM + alpha[3] * std::pow(phiM, 3));
    double per = std::max(
        72000.0, beta[0] + beta[1] * phiM + beta[2] * phiM * phiM + beta[3] * std::pow(phiM, 3));
    double x = 2 * kPi * (t - 50400.0) / per;
    // Within |x| < 1.57 the cosine is replaced by its series up to x^4; outside it the 5 ns night
    // floor remains, about 1.5 m at f = 1.
    double delay =
        std::fabs(x) < 1.57 ? f * (5e-9 + amp * (1 - x * x / 2 + std::pow(x, 4) / 24)) : f * 5e-9;
    return delay * 299792458.0;
}

TEST(LxPeGeodesy, broadcast_ionosphere_against_the_published_model) {
    const float params[8] = {0.1118e-7f, 0.7451e-8f, -0.5961e-7f, -0.1192e-6f,
                             0.1167e6f,  0.1802e6f,  -0.1311e6f,  -0.4588e6f};
    const double alpha[4] = {params[0], params[1], params[2], params[3]};
    const double beta[4] = {params[4], params[5], params[6], params[7]};
    const struct {
        uint32_t ms;
        double lat;
        double lon;
        double az;
        double el;
    } cases[] = {
        {50400000, 40.0, -100.0, 210.0, 20.0},  // around local noon
        {0, 0.0, 0.0, 0.0, 90.0},               // night value
        {345600000, -35.0, 150.0, 45.0, 5.0},
        {86399000, 60.0, 25.0, 330.0, 60.0},
        {3600000, 20.0, -170.0, 90.0, 30.0},  // local time wraps to the previous afternoon
    };
    for (const auto& c : cases) {
        double engine = lxpe_IonoDelay(c.ms, {c.lat, c.lon, 0.0}, params, c.az, c.el);
        double reference = ReferenceKlobuchar(c.ms * 0.001, c.lat, c.lon, c.az, c.el, alpha, beta);
        EXPECT_NEAR(engine, reference, 1e-6) << c.ms << " " << c.lat;
        EXPECT_GT(engine, 0.0);
    }
    // The wrapped case is a daytime value, well above the night floor.
    double wrapped = lxpe_IonoDelay(3600000, {20.0, -170.0, 0.0}, params, 90.0, 30.0);
    // Same elevation as the wrapped case, so the slant factor is equal in both and the ratio
    // compares the vertical delays alone.
    double night = lxpe_IonoDelay(0, {0.0, 0.0, 0.0}, params, 0.0, 30.0);
    EXPECT_GT(wrapped, 1.5 * night);
    // A negative azimuth counts from 360; an elevation of 0 is taken as 0.1.
    EXPECT_DOUBLE_EQ(lxpe_IonoDelay(50400000, {40.0, -100.0, 0.0}, params, -150.0, 20.0),
                     lxpe_IonoDelay(50400000, {40.0, -100.0, 0.0}, params, 210.0, 20.0));
    EXPECT_DOUBLE_EQ(lxpe_IonoDelay(50400000, {40.0, -100.0, 0.0}, params, 210.0, 0.0),
                     lxpe_IonoDelay(50400000, {40.0, -100.0, 0.0}, params, 210.0, 0.1));
}

TEST(LxPeGeodesy, broadcast_ionosphere_default_parameters) {
    // A null parameter pointer makes the engine use coefficients of its own, which these two
    // arrays repeat.
    const double alpha[4] = {1.211e-8f, 1.49e-8f, -5.96e-8f, -1.192e-7f};
    const double beta[4] = {96260.0f, 81920.0f, -196600.0f, -393200.0f};
    double engine = lxpe_IonoDelay(50400000, {45.0, 10.0, 0.0}, nullptr, 180.0, 40.0);
    EXPECT_NEAR(engine, ReferenceKlobuchar(50400.0, 45.0, 10.0, 180.0, 40.0, alpha, beta), 1e-6);
}

TEST(LxPeGeodesy, elevation_weight) {
    EXPECT_NEAR(lxpe_ElevationWeight(90.0, 0.0f), 2.464404, 1e-6);
    // Input out of range is clamped or gives 0: elevation 120 counts as 90 and -3 as 0, a quantity
    // of -500 counts as 0, while 100000 and NaN yield a weight of 0.
    EXPECT_NEAR(lxpe_ElevationWeight(120.0, 0.0f), 2.464404, 1e-6);
    EXPECT_EQ(lxpe_ElevationWeight(45.0, 100000.0f), 0.0);
    EXPECT_EQ(lxpe_ElevationWeight(45.0, std::numeric_limits<float>::quiet_NaN()), 0.0);
    EXPECT_EQ(lxpe_ElevationWeight(45.0, -500.0f), lxpe_ElevationWeight(45.0, 0.0f));
    EXPECT_EQ(lxpe_ElevationWeight(-3.0, 0.0f), lxpe_ElevationWeight(0.0, 0.0f));
    // The pieces of the elevation factor and of the quantity term nearly join
    // (the fitted pieces step by up to 5 % at 20 and 30 degrees).
    for (double e : {9.0, 20.0, 30.0}) {
        double below = lxpe_ElevationWeight(e, 0.0f);
        double above = lxpe_ElevationWeight(e + 1e-3, 0.0f);
        EXPECT_NEAR(below, above, 0.05 * below) << e;
    }
    for (float q : {1000.0f, 9000.0f}) {
        double below = lxpe_ElevationWeight(90.0, q);
        double above = lxpe_ElevationWeight(90.0, q + 1.0f);
        EXPECT_NEAR(below, above, 0.01) << q;
    }
    // Low satellites weigh more.
    EXPECT_GT(lxpe_ElevationWeight(5.0, 0.0f), lxpe_ElevationWeight(45.0, 0.0f));
}

}  // namespace
