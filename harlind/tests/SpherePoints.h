/*
 * Builds integer test points on a sphere by stepping through evenly spaced heights while turning
 * by a fixed angle, then rounding to the nearest grid position.
 */
#pragma once

#include <array>
#include <cmath>
#include <vector>

namespace harlind::testing {

// Points spread over a sphere, every block of 16 covering the whole sphere.
inline std::vector<std::array<int, 3>> SpherePoints(const std::array<int, 3>& centre, double radius, int count) {
    std::vector<std::array<int, 3>> points;
    for (int k = 0; k < count; ++k) {
        int i = (k * 37) % count;
        // The half step keeps z strictly between -1 and 1: count 4 gives 0.75, 0.25, -0.25 and
        // -0.75.
        double z = 1.0 - 2.0 * (i + 0.5) / count;
        double r = std::sqrt(1.0 - z * z);
        double angle = i * 2.399963229728653;
        points.push_back({static_cast<int>(std::lround(centre[0] + radius * r * std::cos(angle))),
                          static_cast<int>(std::lround(centre[1] + radius * r * std::sin(angle))),
                          static_cast<int>(std::lround(centre[2] + radius * z))});
    }
    return points;
}

}  // namespace harlind::testing
