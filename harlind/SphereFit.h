#pragma once

#include <array>
#include <span>

#include "harlind/CompassTypes.h"

namespace harlind {

struct SphereFitResult {
    bool ok = false;  // false: fewer than 4 points or a degenerate set
    std::array<int, 3> centre {};
    double radius = 0;
    double variance = 0;  // mean squared deviation of the distances from the radius
};

// Least-squares fit of x^2 + y^2 + z^2 + a x + b y + c z + d = 0 by
// Householder QR; the centre (-a/2, -b/2, -c/2) is truncated to whole counts
// and radius and variance are measured from that centre.
SphereFitResult FitSphere(std::span<const FieldPoint> points);

}  // namespace harlind
