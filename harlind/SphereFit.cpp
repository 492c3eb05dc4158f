/*
 * Fits a sphere to field points by least squares. The sphere's equation is written as x*x + y*y +
 * z*z + D*x + E*y + F*z + G = 0, linear in its four unknowns, and solved by Householder QR. The
 * centre follows from the solution, the radius and variance from the points' distances to it. The
 * ok field is set only at the end, so callers must test it before using the rest: an early return
 * can leave part of the centre filled in.
 */
#include "harlind/SphereFit.h"

#include <cmath>
#include <vector>

namespace harlind {

SphereFitResult FitSphere(std::span<const FieldPoint> points) {
    SphereFitResult result;
    const size_t rows = points.size();
    constexpr size_t kUnknowns = 4;
    if (rows < kUnknowns) {
        return result;
    }
    // The counts sit around 4096; fitting about their mean keeps the squares
    // small and the system well conditioned.
    double mean[3] = {0, 0, 0};
    for (const FieldPoint& p : points) {
        mean[0] += p.x;
        mean[1] += p.y;
        mean[2] += p.z;
    }
    for (double& m : mean) {
        m /= static_cast<double>(rows);
    }
    std::vector<double> a(rows * kUnknowns);
    std::vector<double> b(rows);
    for (size_t i = 0; i < rows; ++i) {
        double x = points[i].x - mean[0];
        double y = points[i].y - mean[1];
        double z = points[i].z - mean[2];
        a[i * kUnknowns + 0] = x;
        a[i * kUnknowns + 1] = y;
        a[i * kUnknowns + 2] = z;
        a[i * kUnknowns + 3] = 1.0;
        b[i] = -(x * x + y * y + z * z);
    }
    auto at = [&](size_t r, size_t c) -> double& { return a[r * kUnknowns + c]; };

    for (size_t k = 0; k < kUnknowns; ++k) {
        double norm = 0;
        for (size_t i = k; i < rows; ++i) {
            norm += at(i, k) * at(i, k);
        }
        norm = std::sqrt(norm);
        // A column with nothing left means the points do not fix a sphere; points that all share
        // one z, for example, end here.
        if (norm < 1e-9) {
            return result;
        }
        // Taking the sign opposite to the pivot makes the subtraction add magnitudes instead of
        // cancelling. A column (3, 4) has norm 5, alpha -5 and v = (8, 4).
        double alpha = at(k, k) > 0 ? -norm : norm;
        // v = column - alpha e_k, stored in place.
        at(k, k) -= alpha;
        double vnorm2 = 0;
        for (size_t i = k; i < rows; ++i) {
            vnorm2 += at(i, k) * at(i, k);
        }
        for (size_t c = k + 1; c < kUnknowns; ++c) {
            double dot = 0;
            for (size_t i = k; i < rows; ++i) {
                dot += at(i, k) * at(i, c);
            }
            double f = 2.0 * dot / vnorm2;
            for (size_t i = k; i < rows; ++i) {
                at(i, c) -= f * at(i, k);
            }
        }
        // The right-hand side gets the same reflection as the columns, or the two would no longer
        // describe one system.
        double dot = 0;
        for (size_t i = k; i < rows; ++i) {
            dot += at(i, k) * b[i];
        }
        double f = 2.0 * dot / vnorm2;
        for (size_t i = k; i < rows; ++i) {
            b[i] -= f * at(i, k);
        }
        // The diagonal of R; the column below it is no longer needed.
        at(k, k) = alpha;
    }
    double solution[kUnknowns];
    // Solves from the last unknown back, since each row needs the later ones. The norm test above
    // keeps the divisors away from zero.
    for (size_t k = kUnknowns; k-- > 0;) {
        double sum = b[k];
        for (size_t c = k + 1; c < kUnknowns; ++c) {
            sum -= at(k, c) * solution[c];
        }
        solution[k] = sum / at(k, k);
    }
    for (int axis = 0; axis < 3; ++axis) {
        double centre = -solution[axis] / 2.0 + mean[axis];
        // The bound also keeps the cast to int in range.
        if (!std::isfinite(centre) || std::fabs(centre) > 1e6) {
            return result;
        }
        result.centre[axis] = static_cast<int>(centre);
    }
    // Distances are measured from the truncated centre, so radius and variance describe the centre
    // that is returned, not the fractional one. Distances of 9 and 11 would give radius 10 and
    // variance 1.
    std::vector<double> distances(rows);
    double sum = 0;
    for (size_t i = 0; i < rows; ++i) {
        double dx = points[i].x - result.centre[0];
        double dy = points[i].y - result.centre[1];
        double dz = points[i].z - result.centre[2];
        distances[i] = std::sqrt(dx * dx + dy * dy + dz * dz);
        sum += distances[i];
    }
    result.radius = sum / static_cast<double>(rows);
    double deviation = 0;
    for (double d : distances) {
        deviation += (d - result.radius) * (d - result.radius);
    }
    result.variance = deviation / static_cast<double>(rows);
    result.ok = true;
    return result;
}

}  // namespace harlind
