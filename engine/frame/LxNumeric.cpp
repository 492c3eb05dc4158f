/*
 * Rounding and conversion to int32_t built on floor and ceil. Conversions share one saturating
 * cast, since casting an out-of-range double directly would be undefined behaviour.
 */
#include "engine/frame/LxNumeric.h"

#include <cmath>

namespace {

// Conversions saturate at the 32-bit range; a value that is not a number
// gives 0.
int32_t Saturate(double x) {
    if (!(x == x)) {
        return 0;
    }
    if (x >= 2147483647.0) {
        return INT32_MAX;
    }
    if (x <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(x);
}

}  // namespace

// Halves go away from zero: 2.5 gives 3.0, -2.5 gives -3.0. NaN fails both comparisons and gives
// 0.0.
double lxutl_RoundD(double x) {
    if (x > 0.0) {
        return std::floor(x + 0.5);
    }
    if (x < 0.0) {
        return std::ceil(x - 0.5);
    }
    return 0.0;
}

int32_t lxutl_FloorToInt(double x) {
    return Saturate(std::floor(x));
}
int32_t lxutl_CeilToInt(double x) {
    return Saturate(std::ceil(x));
}
int32_t lxutl_TruncF(float x) {
    return Saturate(static_cast<double>(x));
}
int32_t lxutl_TruncD(double x) {
    return Saturate(x);
}
