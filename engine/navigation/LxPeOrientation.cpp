/*
 * Builds the rotation from sensor axes to east, north and up out of one acceleration and one
 * magnetic-field vector, and reads a heading from it. R is written only on success, so GetAzimuth
 * needs a matrix for which GetRotationMatrix returned true.
 */
#include "engine/navigation/LxPeOrientation.h"

#include <cmath>

#include "engine/frame/LxDebugMath.h"

bool LxPeOrientation::GetRotationMatrix(float R[9], const float a[3], const float m[3]) {
    float hx = m[1] * a[2] - m[2] * a[1];
    float hy = m[2] * a[0] - m[0] * a[2];
    float hz = m[0] * a[1] - m[1] * a[0];
    const auto normH =
        static_cast<float>(std::sqrt(static_cast<double>(hx * hx + hy * hy + hz * hz)));
    // The product is not normalised yet, so the limit scales with the inputs: lengths 9.8 and 40
    // fail only within about 0.015 degrees of parallel.
    if (normH < 0.1f) {
        return false;
    }
    hx /= normH;
    hy /= normH;
    hz /= normH;
    const auto normA =
        static_cast<float>(std::sqrt(static_cast<double>(a[0] * a[0] + a[1] * a[1] + a[2] * a[2])));
    // Written as a negation so that a NaN length is refused too.
    if (!(normA > 0.0f)) {
        return false;
    }
    const float ax = a[0] / normA, ay = a[1] / normA, az = a[2] / normA;
    const float nx = ay * hz - az * hy;
    const float ny = az * hx - ax * hz;
    const float nz = ax * hy - ay * hx;
    const float rows[9] = {hx, hy, hz, nx, ny, nz, ax, ay, az};
    for (int i = 0; i < 9; ++i) {
        R[i] = rows[i];
    }
    return true;
}

float LxPeOrientation::GetAzimuth(const float R[9]) {
    return static_cast<float>(lxdebug_atan2(static_cast<double>(R[1]), static_cast<double>(R[4])));
}

float LxPeOrientation::AzimuthFromAccMag(const float a[3], const float m[3]) {
    float R[9];
    if (!GetRotationMatrix(R, a, m)) {
        return 0.0f;
    }
    return GetAzimuth(R);
}
