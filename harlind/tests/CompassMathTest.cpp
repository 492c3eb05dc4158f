/*
 * Checks the arithmetic between sensor readings and reported angles: axis remapping, packing into
 * sample words, the sphere fit, tilt and heading, smoothing, and the units of the driver record.
 * The functions under test are fed directly, without files or a running calibration, and only
 * HeadingSmoother keeps state between calls. Fit and heading inputs are built backwards from a
 * known answer, a sphere with a chosen centre or a phone in a chosen pose, so the expected values
 * do not come from the code being tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "harlind/AxisLayout.h"
#include "harlind/CompassTypes.h"
#include "harlind/Orientation.h"
#include "harlind/SphereFit.h"

namespace harlind {
namespace {

constexpr double kPi = 3.14159265358979323846;
double Rad(double deg) { return deg * kPi / 180.0; }
double Deg(double rad) { return rad * 180.0 / kPi; }

// ---- axis layouts

struct LayoutCase {
    int layout;
    Vec3 first;
    Vec3 second;
};

TEST(AxisLayout, maps_both_families_as_the_board_tables_give) {
    // Three different values, so each output shows both which input axis it came from and its
    // sign. Layouts 8 and -1 lie outside 0 to 7 and must pass the vector through unchanged in both
    // families.
    const Vec3 in {1, 2, 3};
    const LayoutCase cases[] = {
        {0, {1, -2, -3}, {-2, 1, 3}},   {1, {2, 1, -3}, {1, 2, 3}},
        {2, {-1, 2, -3}, {2, -1, 3}},   {3, {-2, -1, -3}, {-1, -2, 3}},
        {4, {1, 2, 3}, {2, 1, -3}},     {5, {-2, 1, 3}, {1, -2, -3}},
        {6, {-1, -2, 3}, {-2, -1, -3}}, {7, {2, -1, 3}, {-1, 2, -3}},
        {8, {1, 2, 3}, {1, 2, 3}},      {-1, {1, 2, 3}, {1, 2, 3}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.layout);
        Vec3 first = ApplyAxisLayout(AxisFamily::kFirst, c.layout, in);
        Vec3 second = ApplyAxisLayout(AxisFamily::kSecond, c.layout, in);
        EXPECT_EQ(first.x, c.first.x);
        EXPECT_EQ(first.y, c.first.y);
        EXPECT_EQ(first.z, c.first.z);
        EXPECT_EQ(second.x, c.second.x);
        EXPECT_EQ(second.y, c.second.y);
        EXPECT_EQ(second.z, c.second.z);
    }
}

// ---- sample words

TEST(MakeSample, scales_field_and_clamps_acceleration) {
    struct Case {
        Vec3 accel;
        Vec3 field;
        std::array<uint16_t, 3> m;
        std::array<int16_t, 3> a;
    };
    // A field word is (4096 + gauss x 512), cut to a whole count, times 8. For 7.99 gauss that is
    // 4096 + 4090.88, cut to 8186, while -8 gauss lands exactly on 0. Acceleration is scaled by
    // 32768, so 1.0 is one too many for 16 bits and becomes 32767, but -1.0 fits as -32768.
    const Case cases[] = {
        // zero field sits at 4096 counts, x 8
        {{0, 0, 0}, {0, 0, 0}, {32768, 32768, 32768}, {0, 0, 0}},
        // 0.5 gauss = 256 counts; a fraction of a count is cut off
        {{0.5, -0.25, 0.999}, {0.5, -0.5, 0.001}, {(4096 + 256) * 8, (4096 - 256) * 8, 4096 * 8},
         {16384, -8192, 32735}},
        // at and beyond 1 g the words saturate
        {{1.0, -1.0, 1.7}, {-8, 7.99, 0}, {0, static_cast<uint16_t>(8186 * 8), 32768},
         {32767, -32768, 32767}},
    };
    for (const Case& c : cases) {
        Sample s = MakeSample(c.accel, c.field);
        EXPECT_EQ(s.m, c.m);
        EXPECT_EQ(s.a, c.a);
    }
}

TEST(FieldPointOf, swaps_x_y_and_mirrors_z) {
    Sample s;
    // Dividing by 8 gives back the counts. Mirroring as 8191 - z keeps z inside 0 to 8191: 3000
    // becomes 5191.
    s.m = {static_cast<uint16_t>(1000 * 8), static_cast<uint16_t>(5000 * 8), static_cast<uint16_t>(3000 * 8)};
    FieldPoint p = FieldPointOf(s);
    EXPECT_EQ(p.x, 5000);
    EXPECT_EQ(p.y, 1000);
    EXPECT_EQ(p.z, 8191 - 3000);
}

// ---- sphere fit

std::vector<FieldPoint> SpherePoints(const std::array<int, 3>& centre, double radius, double noise,
                                     int count, unsigned seed) {
    // A fixed seed gives the same noise on repeated runs, so a tolerance that holds once keeps
    // holding.
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<FieldPoint> points;
    for (int i = 0; i < count; ++i) {
        // Spiral over the sphere: well spread without randomness in direction.
        double z = 1.0 - 2.0 * (i + 0.5) / count;
        // z is the middle of one of count equal slices, so it stays short of both poles (0.979 at
        // most for 48 points) and the root is never taken of a negative number.
        double r = std::sqrt(1.0 - z * z);
        double angle = i * 2.399963229728653;
        double x = r * std::cos(angle);
        double y = r * std::sin(angle);
        // Noise moves a point along its own radius only, so it changes the distance from the
        // centre but not the spread of directions.
        double rr = radius + (noise > 0 ? gauss(random) * noise : 0.0);
        points.push_back({static_cast<int16_t>(std::lround(centre[0] + rr * x)),
                          static_cast<int16_t>(std::lround(centre[1] + rr * y)),
                          static_cast<int16_t>(std::lround(centre[2] + rr * z))});
    }
    return points;
}

TEST(FitSphere, recovers_known_centres) {
    struct Case {
        std::array<int, 3> centre;
        double radius;
        double noise;
        int tolerance;  // counts
    };
    const Case cases[] = {
        {{4096, 4096, 4096}, 250, 0, 1},
        {{4400, 3800, 4150}, 300, 0, 1},
        {{2000, 6000, 4000}, 500, 0, 1},
        {{4400, 3800, 4150}, 300, 3, 4},
        {{3900, 4300, 4500}, 200, 5, 5},
    };
    for (const Case& c : cases) {
        auto points = SpherePoints(c.centre, c.radius, c.noise, 48, 7);
        SphereFitResult fit = FitSphere(points);
        ASSERT_TRUE(fit.ok);
        for (int axis = 0; axis < 3; ++axis) {
            // The fit cuts its centre to whole counts, which alone can cost almost one count, so
            // even the noise-free cases get a tolerance of 1.
            EXPECT_NEAR(fit.centre[axis], c.centre[axis], c.tolerance) << "axis " << axis;
        }
        EXPECT_NEAR(fit.radius, c.radius, c.noise + 2);
        // The plausibility limit of the calibration is a variance of 250.
        EXPECT_LT(fit.variance, 250.0);
        // Whole-count points and centre leave about one count squared.
        EXPECT_LE(fit.variance, c.noise * c.noise * 2 + 2);
    }
}

TEST(FitSphere, off_sphere_points_show_a_large_variance) {
    auto points = SpherePoints({4096, 4096, 4096}, 300, 0, 32, 1);
    // Every second point along the spiral is moved, so the shifted half covers the whole sphere
    // and not one cap. The set is then two spheres 120 counts apart; a centre midway still misses
    // points by up to about 60 counts.
    for (size_t i = 0; i < points.size(); i += 2) {
        points[i].x = static_cast<int16_t>(points[i].x + 120);
    }
    EXPECT_GE(FitSphere(points).variance, 250.0);
}

TEST(FitSphere, rejects_too_few_or_degenerate_points) {
    // The fit has four unknowns, so three points cannot settle it. These three are not on one
    // line, which leaves their number as the reason for the refusal.
    std::vector<FieldPoint> three = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
    EXPECT_FALSE(FitSphere(three).ok);
    // Sixteen points would be enough, but as copies of one point they give the same equation
    // sixteen times.
    std::vector<FieldPoint> same(16, FieldPoint {4096, 4096, 4096});
    EXPECT_FALSE(FitSphere(same).ok);
}

// ---- tilt and heading

// Device coordinates of a level-frame vector for a phone rolled by theta
// about its y axis and pitched by phi about its x axis, built from explicit
// rotation matrices.
Vec3 ToDevice(const Vec3& level, double theta, double phi) {
    // level = P(phi) * R(theta) * device, both orthogonal, so
    // device = R^T * P^T * level.
    const double c = std::cos(theta), s = std::sin(theta);
    const double cp = std::cos(phi), sp = std::sin(phi);
    const double r[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
    const double p[3][3] = {{1, 0, 0}, {0, cp, -sp}, {0, sp, cp}};
    double pr[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) pr[i][j] += p[i][k] * r[k][j];
    const double in[3] = {level.x, level.y, level.z};
    // Indexing pr[k][i] instead of pr[i][k] applies the transpose, which for a product of
    // rotations is the inverse and takes the level frame back to the device.
    double out[3] = {};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) out[i] += pr[k][i] * in[k];
    return {out[0], out[1], out[2]};
}

struct Pose {
    double heading_deg;
    double roll_deg;
    double pitch_deg;
};

TEST(Orientation, tilt_compensated_heading_for_several_poses) {
    // Rolls beyond 90 degrees turn the screen over, so the heading must also hold for a phone held
    // face down. Pitch stays within 90 degrees either way, the range in which roll and pitch
    // describe a pose uniquely.
    const Pose poses[] = {
        {0, 0, 0},     {45, 0, 0},    {90, 10, -5},  {135, -30, 20}, {200, 45, 30},
        {270, -60, -40}, {330, 20, 60}, {10, 120, 10}, {250, -150, -20}, {60, 170, 35},
    };
    // Horizontal strength 0.3, dip 60 degrees down (a northern site), in counts.
    const double h = 0.3 * 512, v = -0.52 * 512;
    for (const Pose& pose : poses) {
        SCOPED_TRACE(testing::Message() << pose.heading_deg << "/" << pose.roll_deg << "/" << pose.pitch_deg);
        const double theta = Rad(pose.roll_deg), phi = Rad(pose.pitch_deg);
        Vec3 gravity = ToDevice({0, 0, 1}, theta, phi);
        const double psi = Rad(pose.heading_deg);
        // In the level frame y points where the phone is heading and x to its right. At heading 90
        // the horizontal part is (-h, 0): north lies to the left.
        Vec3 field = ToDevice({-h * std::sin(psi), h * std::cos(psi), v}, theta, phi);

        TiltAngles tilt = ComputeTilt(gravity);
        EXPECT_NEAR(Deg(tilt.roll_rad), pose.roll_deg, 1e-6);
        EXPECT_NEAR(Deg(tilt.pitch_rad), pose.pitch_deg, 1e-6);
        double heading = TiltCompensatedHeading(field, tilt);
        // The remainder maps the difference into -180 to 180, so a heading of 359.9999999 for an
        // expected 0 counts as a tiny error and not as a full turn.
        double error = std::remainder(heading - pose.heading_deg, 360.0);
        EXPECT_NEAR(error, 0.0, 1e-6);
        EXPECT_GE(heading, 0.0);
        EXPECT_LT(heading, 360.0);
    }
}

TEST(Orientation, tilt_on_edges_and_near_vertical) {
    struct Case {
        Vec3 g;
        double roll_deg;
        double pitch_deg;
    };
    // Near vertical, gx and gz are both small and their ratio says little: for {0.1, c, 0.1} it
    // would mean a roll of 45 degrees, while the sine of gx gives -5.7. In the last case gz is
    // negative, so the roll is measured from 180 and comes to about 175.
    const double s = std::sin(Rad(10)), c = std::cos(Rad(10));
    const Case cases[] = {
        // on the left or right edge
        {{1, 0, 0}, -90, 0},
        {{-1, 0, 0}, 90, 0},
        // upright on an end: no roll
        {{0, 1, 0}, 0, 90},
        {{0, -1, 0}, 0, -90},
        // nearly upright: the roll comes from the sine of gx
        {{0.1, c, 0.1}, Deg(std::asin(-0.1)), Deg(std::atan(c / std::sqrt(0.02)))},
        {{-s * 0.5, c, -0.05}, 180 - Deg(std::asin(s * 0.5)), Deg(std::atan(c / std::hypot(s * 0.5, 0.05)))},
    };
    for (const Case& t : cases) {
        TiltAngles tilt = ComputeTilt(t.g);
        EXPECT_NEAR(Deg(tilt.roll_rad), t.roll_deg, 1e-9);
        EXPECT_NEAR(Deg(tilt.pitch_rad), t.pitch_deg, 1e-9);
        // The cosine is stored beside the angle and must agree with it in the near-vertical cases
        // too, where the roll is found another way.
        EXPECT_NEAR(tilt.cos_roll, std::cos(tilt.roll_rad), 1e-12);
    }
}

TEST(HeadingSmoother, averages_twenty_and_unwraps_across_north) {
    struct Case {
        int high_count;  // headings at 350
        int low_count;   // headings at 10
        double expected;
    };
    // A plain mean of 350 and 10 would point south, so one group is moved by 360 first. Row two
    // gives (4200 + 2960) / 20 = 358 and row three (-50 + 150) / 20 = 5. Row one shows that the
    // result is not folded back: it is 360, not 0.
    const Case cases[] = {
        {10, 10, 360.0},                        // ties move the small ones up
        {12, 8, (12 * 350.0 + 8 * 370.0) / 20},  // more above 300: lows move up
        {5, 15, (5 * -10.0 + 15 * 10.0) / 20},   // more below 60: highs move down
        {0, 20, 10.0},
    };
    for (const Case& c : cases) {
        HeadingSmoother smoother;
        double out = 0;
        int n = 0;
        for (int i = 0; i < c.high_count; ++i, ++n) {
            out = smoother.Add(350);
            // Until twenty headings are held, the newest one is returned as it came; the twentieth
            // call is the first to give an average.
            if (n < 19) {
                EXPECT_EQ(out, 350);
            }
        }
        for (int i = 0; i < c.low_count; ++i, ++n) {
            out = smoother.Add(10);
            if (n < 19) {
                EXPECT_EQ(out, 10);
            }
        }
        EXPECT_DOUBLE_EQ(out, c.expected);
    }
}

TEST(HeadingSmoother, drops_the_oldest_after_twenty) {
    HeadingSmoother smoother;
    for (int i = 0; i < 20; ++i) {
        smoother.Add(100);
    }
    // 19 at 100 and the new 140.
    EXPECT_DOUBLE_EQ(smoother.Add(140), (19 * 100.0 + 140) / 20);
    // The mean goes from 102 to 104, as each new heading pushes out exactly one of the old ones.
    EXPECT_DOUBLE_EQ(smoother.Add(140), (18 * 100.0 + 2 * 140) / 20);
}

TEST(Orientation, sixteen_bit_angles_round_half_up_toward_zero) {
    EXPECT_EQ(ToAngle16(90), 16384);
    // 32768 does not fit a signed 16-bit value, so the result type has to be wider.
    EXPECT_EQ(ToAngle16(180), 32768);
    EXPECT_EQ(ToAngle16(1), 182);      // 182.04 + 0.5
    EXPECT_EQ(ToAngle16(0.00549), 1);  // 0.9994 + 0.5
    EXPECT_EQ(ToAngle16(-1), -181);    // -182.04 + 0.5 toward zero
}

TEST(Orientation, driver_angles_fold_by_screen_direction) {
    struct Case {
        const char* name;
        double heading;
        double roll_deg;
        double pitch_deg;
        int16_t a0;
        int16_t a2;
        uint16_t yaw;
        int16_t pitch;
        int16_t roll;
    };
    // Yaw is mirrored in each row: 90 degrees is 16384 and becomes 65536 - 16384 = 49152. On its
    // side another 32768 is added, which wraps in 16 bits to 16384. Folding a pitch of 10 degrees
    // gives 65536 - 32768 - 1820 = 30948, or 170 degrees. The roll of 1 in up_flat comes from
    // rounding: -180 degrees converts to -32767, and half a turn more leaves 1.
    const Case cases[] = {
        // screen up (a2 < 0): yaw mirrored, pitch kept; roll near 180 folds to 0
        {"up_flat", 90, 180, 0, 0, -32768, 49152, 0, 1},
        // -160 degrees folds to +20
        {"up_tilted", 30, 160, 20, 0, -30000, static_cast<uint16_t>(-5461), 3641, 3642},
        // screen down (a2 > 0): pitch folded through 180; yaw shifted by 180 on its side
        {"down_flat", 90, 0, 10, 0, 32000, 49152, static_cast<int16_t>(-1820 - 32768 + 65536), 0},
        {"down_side", 90, 0, 10, 20000, 32000, 16384, static_cast<int16_t>(-1820 - 32768 + 65536), 0},
        // a2 exactly 0: yaw mirrored and pitch folded
        {"edge", 45, 30, 10, 0, 0, 57344, static_cast<int16_t>(-1820 - 32768 + 65536), 5460},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiltAngles tilt;
        tilt.roll_rad = Rad(c.roll_deg);
        tilt.pitch_rad = Rad(c.pitch_deg);
        Angles16 a = DriverAngles(c.heading, tilt, c.a0, c.a2);
        EXPECT_EQ(a.yaw, c.yaw);
        EXPECT_EQ(a.pitch, c.pitch);
        EXPECT_EQ(a.roll, c.roll);
    }
}

TEST(Orientation, driver_record_scales) {
    // field: gauss x 10000 / 6, cut toward zero
    EXPECT_EQ(DriverFieldUnits(0.3), 500);
    EXPECT_EQ(DriverFieldUnits(-0.3), -500);
    EXPECT_EQ(DriverFieldUnits(0.5), 833);
    // This is exactly -129 counts at 512 per gauss: the scaled value is -419.92, where rounding
    // down instead of toward zero would give -420.
    EXPECT_EQ(DriverFieldUnits(-0.251953125), -419);
    // angles: 16-bit x 0.3515625 = degrees x 64
    EXPECT_EQ(DriverAngleUnits(16384), 90 * 64);
    // Taken as an unsigned angle, this ends just under a full turn of 360 x 64 = 23040; read as
    // signed 16-bit it would be -1 and scale to 0.
    EXPECT_EQ(DriverAngleUnits(65535), 23039);
    EXPECT_EQ(DriverAngleUnits(-16384), -90 * 64);
    EXPECT_EQ(DriverAngleUnits(3), 1);
    EXPECT_EQ(DriverAngleUnits(-3), -1);
}

}  // namespace
}  // namespace harlind
