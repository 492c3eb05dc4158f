#include "engine/frame/LxDebugMath.h"

#include <cmath>
#include <limits>

double lxdebug_acos(double x) {
    return std::acos(x);
}
double lxdebug_asin(double x) {
    return std::asin(x);
}
float lxdebug_asinf(float x) {
    return std::asin(x);
}
double lxdebug_atan(double x) {
    return std::atan(x);
}
double lxdebug_atan2(double y, double x) {
    return std::atan2(y, x);
}
double lxdebug_cos(double x) {
    return std::cos(x);
}
float lxdebug_cosf(float x) {
    return std::cos(x);
}
double lxdebug_exp(double x) {
    return std::exp(x);
}
float lxdebug_expf(float x) {
    return std::exp(x);
}
double lxdebug_log(double x) {
    return std::log(x);
}
double lxdebug_log10(double x) {
    return std::log10(x);
}
float lxdebug_log10f(float x) {
    return std::log10(x);
}

double lxdebug_modf(double x, double* whole) {
    if (whole == nullptr) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return std::modf(x, whole);
}

double lxdebug_pow(double x, double y) {
    return std::pow(x, y);
}
float lxdebug_powf(float x, float y) {
    return std::pow(x, y);
}
double lxdebug_sin(double x) {
    return std::sin(x);
}
float lxdebug_sinf(float x) {
    return std::sin(x);
}
double lxdebug_tan(double x) {
    return std::tan(x);
}

// Square roots are never recorded: the processor's instruction gives the same
// bits everywhere. Only a NaN result is handed to the library so that its
// error handling applies.
double lxdebug_sqrt(double x) {
    double r = __builtin_sqrt(x);
    if (r != r) {
        return std::sqrt(x);
    }
    return r;
}

float lxdebug_sqrtf(float x) {
    float r = __builtin_sqrtf(x);
    if (r != r) {
        return std::sqrt(x);
    }
    return r;
}
