/*
 * Header-only minimum, maximum, absolute value, square, clamp and rounding for fixed argument
 * types, plus declarations of the conversions that need floor and ceil.
 */
#pragma once

#include <cstdint>

// Small numeric helpers used across the engine.

inline int32_t lxutl_Min(int32_t a, int32_t b) {
    return a < b ? a : b;
}
inline uint32_t lxutl_MinU(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}
// With a NaN on either side the comparison is false and b is returned, so argument order matters.
inline float lxutl_MinF(float a, float b) {
    return a < b ? a : b;
}
inline double lxutl_MinD(double a, double b) {
    return a < b ? a : b;
}
inline int32_t lxutl_Max(int32_t a, int32_t b) {
    return a > b ? a : b;
}
inline uint32_t lxutl_MaxU(uint32_t a, uint32_t b) {
    return a > b ? a : b;
}
inline float lxutl_MaxF(float a, float b) {
    return a > b ? a : b;
}
inline double lxutl_MaxD(double a, double b) {
    return a > b ? a : b;
}

// The negation happens in int, so -128 becomes 128 and wraps back to -128 in the cast.
inline int8_t lxutl_Abs8(int8_t x) {
    return static_cast<int8_t>(x < 0 ? -x : x);
}
inline int16_t lxutl_Abs16(int16_t x) {
    return static_cast<int16_t>(x < 0 ? -x : x);
}
// Negating as unsigned avoids signed overflow; INT32_MIN comes back unchanged.
inline int32_t lxutl_Abs(int32_t x) {
    return x < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(x)) : x;
}
inline double lxutl_AbsD(double x) {
    return x < 0.0 ? -x : x;
}

inline float lxutl_SqrF(float x) {
    return x * x;
}
inline double lxutl_SqrD(double x) {
    return x * x;
}

// limit must not be negative; NaN passes through.
inline float lxutl_ClampF(float x, float limit) {
    if (x > limit) {
        return limit;
    }
    if (x < -limit) {
        return -limit;
    }
    return x;
}

// Halves away from zero; 0 for zero and for a value that is not a number.
// Values beyond the 32-bit range saturate instead of overflowing.
inline int32_t lxutl_RoundToInt(double x) {
    double r = 0.0;
    if (x > 0.0) {
        r = x + 0.5;
    } else if (x < 0.0) {
        r = x - 0.5;
    } else {
        return 0;
    }
    // Tested after the half is added: 2147483646.6 becomes 2147483647.1 and saturates. Below that
    // the cast drops the fraction, so -2.5 becomes -3.0, then -3.
    if (r >= 2147483647.0) {
        return INT32_MAX;
    }
    if (r <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(r);
}

double lxutl_RoundD(double x);
int32_t lxutl_FloorToInt(double x);
int32_t lxutl_CeilToInt(double x);
int32_t lxutl_TruncF(float x);
int32_t lxutl_TruncD(double x);
