/*
 * Checks the cubic that LxReqSm fits to a satellite's path, using a satellite whose true path is
 * itself a known cubic. CubicSats answers each position query from its own coefficients and logs
 * the query, so a test can compare the result and also see how the path was sampled. The expected
 * coefficients are those constants, confirmed in the first test by an independent fit. The later
 * tests cover the shift that clock biases cause and the refusals, after which the output must hold
 * what it held before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/requests/LxReqSm.h"

namespace {

// The speed of light in m/s, which turns a clock bias in seconds into a shift in metres.
constexpr double kC = 299792458.0;
constexpr uint32_t kT0 = 7000000;

// A satellite on a chosen cubic path in the seconds since kT0.
class CubicSats : public LxPeSatServices {
  public:
    bool GetSatPos(uint8_t svId, uint32_t lms, double transitS, LxPeSatState* out) override {
        calls.push_back({svId, lms, transitS});
        // Zero means that no query fails. The query is logged before this check, so a failed one
        // counts as a call too.
        if (failAtLms != 0 && lms == failAtLms) {
            return false;
        }
        // The difference is unsigned, so a query earlier than kT0 would wrap to a huge positive
        // time. A query at kT0 + 200000 gives t = 200.0.
        const double t = (lms - kT0) / 1000.0;
        double* xyz[3] = {&out->x, &out->y, &out->z};
        for (int axis = 0; axis < 3; ++axis) {
            const double* c = coeff[axis];
            *xyz[axis] = c[0] + t * (c[1] + t * (c[2] + t * c[3]));
        }
        out->clockBiasS = satBiasS;
        out->clockDriftSps = 0.0;
        return true;
    }

    struct Call {
        uint8_t svId;
        uint32_t lms;
        double transitS;
    };
    // One row per axis, with the powers of t from constant to cubic. Over the 600 s span the cubic
    // term of x alone adds 1e-5 * 600^3 = 2160 m, so a fit that lost it could not pass.
    double coeff[3][4] = {
        {1.5e7, 1200.0, 0.05, 1e-5}, {-1.2e7, -800.0, -0.02, -2e-5}, {2.1e7, 300.0, 0.01, 3e-6}};
    double satBiasS = 0.0;
    uint32_t failAtLms = 0;
    std::vector<Call> calls;
};

// The cubic through four points, by Gaussian elimination on the Vandermonde
// system: nothing in common with the forward differences under test.
void FitCubic(const double t[4], const double p[4], double out[4]) {
    // The fifth column carries the right-hand side, so each row operation applies to it as well.
    double a[4][5];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            a[r][c] = std::pow(t[r], c);
        }
        a[r][4] = p[r];
    }
    for (int col = 0; col < 4; ++col) {
        // With sample times 0, 200, 400 and 600, column 1 holds 200, 400 and 600 below the first
        // row, so the row with 600 is swapped up to limit rounding.
        int pivot = col;
        for (int r = col + 1; r < 4; ++r) {
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) {
                pivot = r;
            }
        }
        for (int c = 0; c < 5; ++c) {
            std::swap(a[col][c], a[pivot][c]);
        }
        // Rows above the pivot are cleared as well as those below. The matrix ends up diagonal,
        // and the last loop needs one division per row instead of back substitution.
        for (int r = 0; r < 4; ++r) {
            if (r != col) {
                const double k = a[r][col] / a[col][col];
                for (int c = col; c < 5; ++c) {
                    a[r][c] -= k * a[col][c];
                }
            }
        }
    }
    for (int r = 0; r < 4; ++r) {
        out[r] = a[r][4] / a[r][r];
    }
}

// Coefficients are stored by order first and then by axis, at 3 * order + axis: the quadratic term
// of y is at index 7.
double Eval(const LxPeSvPolynomial& poly, int axis, double t) {
    const double* c = poly.coefficients;
    return c[axis] + t * (c[3 + axis] + t * (c[6 + axis] + t * c[9 + axis]));
}

TEST(LxReqSm, sv_polynomial_reproduces_an_exact_cubic) {
    CubicSats sats;
    LxPeSvPolynomial poly;
    ASSERT_TRUE(LxReqSm::ComputeSvPolynomialNoClock(&sats, kT0, 45.0, 10.0, 100.0, 7, &poly));
    EXPECT_EQ(poly.t0Lms, kT0);
    EXPECT_DOUBLE_EQ(poly.spanS, 600.0);

    const double t[4] = {0.0, 200.0, 400.0, 600.0};
    for (int axis = 0; axis < 3; ++axis) {
        double samples[4];
        for (int k = 0; k < 4; ++k) {
            const double* c = sats.coeff[axis];
            samples[k] = c[0] + t[k] * (c[1] + t[k] * (c[2] + t[k] * c[3]));
        }
        double fit[4];
        FitCubic(t, samples, fit);
        // Tolerances shrink with the order because an error in a coefficient is multiplied by t to
        // that power: 1e-13 in the cubic term is already 2.16e-5 m at 600 s.
        const double tolerance[4] = {1e-6, 1e-9, 1e-11, 1e-13};
        for (int order = 0; order < 4; ++order) {
            EXPECT_NEAR(poly.coefficients[3 * order + axis], fit[order], tolerance[order])
                << axis << " " << order;
            EXPECT_NEAR(poly.coefficients[3 * order + axis], sats.coeff[axis][order],
                        tolerance[order]);
        }
        // Between the samples too.
        for (double at : {100.0, 333.0, 599.0}) {
            const double* c = sats.coeff[axis];
            EXPECT_NEAR(Eval(poly, axis, at), c[0] + at * (c[1] + at * (c[2] + at * c[3])), 1e-5);
        }
    }
}

TEST(LxReqSm, sv_polynomial_of_a_straight_path_has_no_curvature) {
    CubicSats sats;
    for (auto& axis : sats.coeff) {
        axis[2] = 0.0;
        axis[3] = 0.0;
    }
    LxPeSvPolynomial poly;
    ASSERT_TRUE(LxReqSm::ComputeSvPolynomialNoClock(&sats, kT0, -33.0, 151.0, 20.0, 1, &poly));
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(poly.coefficients[3 + axis], sats.coeff[axis][1], 1e-9);
        EXPECT_NEAR(poly.coefficients[6 + axis], 0.0, 1e-12);
        EXPECT_NEAR(poly.coefficients[9 + axis], 0.0, 1e-14);
    }
}

// Each of the four samples takes two queries: the first with a fixed transit guess of 0.077 s, the
// second with the transit that follows from the range. The bounds 0.06 s and 0.11 s stand for
// about 18 000 km and 33 000 km.
TEST(LxReqSm, sv_polynomial_samples_every_200_seconds_with_the_range_as_transit) {
    CubicSats sats;
    LxPeSvPolynomial poly;
    ASSERT_TRUE(LxReqSm::ComputeSvPolynomialNoClock(&sats, kT0, 45.0, 10.0, 100.0, 7, &poly));
    ASSERT_EQ(sats.calls.size(), 8u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(sats.calls[2 * k].lms, kT0 + 200000u * k);
        EXPECT_DOUBLE_EQ(sats.calls[2 * k].transitS, 0.077);
        // Roughly 20 000 km to 30 000 km away.
        EXPECT_GT(sats.calls[2 * k + 1].transitS, 0.06);
        EXPECT_LT(sats.calls[2 * k + 1].transitS, 0.11);
    }
}

// The shift is the user's bias, counted only with withClock, minus the satellite's, times the
// speed of light. A bias of 1e-4 s moves the point by about 29 979 m, away from the user for the
// user's bias and towards the user for the satellite's; equal biases cancel.
TEST(LxReqSm, sv_polynomial_moves_the_point_along_the_line_of_sight_by_the_clocks) {
    struct Case {
        double userBiasS;
        double satBiasS;
        bool withClock;
        double shiftM;
    };
    const Case cases[] = {
        {1e-4, 0.0, true, 1e-4 * kC},
        {1e-4, 0.0, false, 0.0},
        {0.0, 1e-4, false, -1e-4 * kC},
        {1e-4, 1e-4, true, 0.0},
    };
    for (const Case& c : cases) {
        CubicSats sats;
        sats.satBiasS = c.satBiasS;
        LxPeUserState user;
        user.latDeg = 45.0;
        user.lonDeg = 10.0;
        user.heightM = 100.0;
        user.clockBiasS = c.userBiasS;
        LxPeSvPolynomial poly;
        ASSERT_TRUE(LxReqSm::ComputeSvPolynomial(&sats, user, kT0, 7, c.withClock, &poly));
        LxPeEcef u = {};
        lxpe_LlaToEcef(&u, LxPeLla{45.0, 10.0, 100.0});
        const double d[3] = {sats.coeff[0][0] - u.x, sats.coeff[1][0] - u.y,
                             sats.coeff[2][0] - u.z};
        const double range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int axis = 0; axis < 3; ++axis) {
            // d / range is the unit vector from the user to the satellite, so this compares the
            // shift axis by axis. Only the constant terms are checked here.
            EXPECT_NEAR(poly.coefficients[axis] - sats.coeff[axis][0], c.shiftM * d[axis] / range,
                        1e-6)
                << c.userBiasS << " " << c.satBiasS << " " << c.withClock;
        }
    }
}

TEST(LxReqSm, sv_polynomial_refuses_other_svs_and_missing_orbits) {
    struct Case {
        uint8_t svId;
        uint32_t failAtLms;
    };
    // The last case has an accepted SV whose fourth sample fails, after three have succeeded. The
    // marker values 123 and -1.0 must survive even then, so nothing may be written to the output
    // before all samples are in.
    const Case cases[] = {{0, 0}, {33, 0}, {52, 0}, {66, 0}, {71, 0}, {5, kT0 + 600000}};
    for (const Case& c : cases) {
        CubicSats sats;
        sats.failAtLms = c.failAtLms;
        LxPeSvPolynomial poly;
        poly.t0Lms = 123;
        poly.coefficients[5] = -1.0;
        EXPECT_FALSE(
            LxReqSm::ComputeSvPolynomialNoClock(&sats, kT0, 45.0, 10.0, 100.0, c.svId, &poly))
            << static_cast<int>(c.svId);
        EXPECT_EQ(poly.t0Lms, 123u);
        EXPECT_EQ(poly.coefficients[5], -1.0);
    }
}

}  // namespace
