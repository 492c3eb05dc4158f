/*
 * Routes each math call either straight to the system library or through an installed hook. With a
 * hook, Replay is asked first; if it supplies the result nothing is computed, otherwise the
 * library computes and Record receives arguments and result. One and Two carry this sequence for
 * functions with a single result, while modf repeats it for its two results and the square roots
 * bypass the hook.
 */
#include "engine/frame/LxDebugMath.h"

#include <cmath>
#include <limits>

namespace {

// Not owned: the object must outlive its installation, since the next math call goes through this
// pointer.
LxDebugMathHook* g_hook = nullptr;

// T selects the precision of the computation, while the hook sees doubles. Widening a finite float
// is exact, so casting a replayed result back to float restores the recorded value.
template <typename T, typename Fn>
T One(uint16_t id, T x, Fn fn) {
    if (g_hook == nullptr) {
        return fn(x);
    }
    const double args[1] = {x};
    double result = 0.0;
    if (g_hook->Replay(id, args, 1, &result, 1)) {
        return static_cast<T>(result);
    }
    const T value = fn(x);
    result = value;
    g_hook->Record(id, args, 1, &result, 1);
    return value;
}

template <typename T, typename Fn>
T Two(uint16_t id, T x, T y, Fn fn) {
    if (g_hook == nullptr) {
        return fn(x, y);
    }
    const double args[2] = {x, y};
    double result = 0.0;
    if (g_hook->Replay(id, args, 2, &result, 1)) {
        return static_cast<T>(result);
    }
    const T value = fn(x, y);
    result = value;
    g_hook->Record(id, args, 2, &result, 1);
    return value;
}

}  // namespace

void lxdebug_SetMathHook(LxDebugMathHook* hook) {
    g_hook = hook;
}

double lxdebug_acos(double x) {
    return One(LXDEBUG_MATH_ACOS, x, [](double v) { return std::acos(v); });
}
double lxdebug_asin(double x) {
    return One(LXDEBUG_MATH_ASIN, x, [](double v) { return std::asin(v); });
}
float lxdebug_asinf(float x) {
    return One(LXDEBUG_MATH_ASINF, x, [](float v) { return std::asin(v); });
}
double lxdebug_atan(double x) {
    return One(LXDEBUG_MATH_ATAN, x, [](double v) { return std::atan(v); });
}
double lxdebug_atan2(double y, double x) {
    // The hook receives y first, so recording and replay must both keep this argument order.
    return Two(LXDEBUG_MATH_ATAN2, y, x, [](double a, double b) { return std::atan2(a, b); });
}
double lxdebug_cos(double x) {
    return One(LXDEBUG_MATH_COS, x, [](double v) { return std::cos(v); });
}
float lxdebug_cosf(float x) {
    return One(LXDEBUG_MATH_COSF, x, [](float v) { return std::cos(v); });
}
double lxdebug_exp(double x) {
    return One(LXDEBUG_MATH_EXP, x, [](double v) { return std::exp(v); });
}
float lxdebug_expf(float x) {
    return One(LXDEBUG_MATH_EXPF, x, [](float v) { return std::exp(v); });
}
double lxdebug_log(double x) {
    return One(LXDEBUG_MATH_LOG, x, [](double v) { return std::log(v); });
}
double lxdebug_log10(double x) {
    return One(LXDEBUG_MATH_LOG10, x, [](double v) { return std::log10(v); });
}
float lxdebug_log10f(float x) {
    return One(LXDEBUG_MATH_LOG10F, x, [](float v) { return std::log10(v); });
}

double lxdebug_modf(double x, double* whole) {
    // Checked before anything else, so a null pointer yields NaN with or without a hook, and the
    // call is neither replayed nor recorded.
    if (whole == nullptr) {
        if (g_hook != nullptr) {
            g_hook->NullModfPointer();
        }
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (g_hook == nullptr) {
        return std::modf(x, whole);
    }
    const double args[1] = {x};
    double results[2] = {0.0, 0.0};
    if (g_hook->Replay(LXDEBUG_MATH_MODF, args, 1, results, 2)) {
        *whole = results[1];
        return results[0];
    }
    // The fraction goes in slot 0 and the whole part in slot 1, the order the replay branch reads
    // back. For -3.25 they are -0.25 and -3.
    results[0] = std::modf(x, &results[1]);
    *whole = results[1];
    g_hook->Record(LXDEBUG_MATH_MODF, args, 1, results, 2);
    return results[0];
}

double lxdebug_pow(double x, double y) {
    return Two(LXDEBUG_MATH_POW, x, y, [](double a, double b) { return std::pow(a, b); });
}
float lxdebug_powf(float x, float y) {
    return Two(LXDEBUG_MATH_POWF, x, y, [](float a, float b) { return std::pow(a, b); });
}
double lxdebug_sin(double x) {
    return One(LXDEBUG_MATH_SIN, x, [](double v) { return std::sin(v); });
}
float lxdebug_sinf(float x) {
    return One(LXDEBUG_MATH_SINF, x, [](float v) { return std::sin(v); });
}
double lxdebug_tan(double x) {
    return One(LXDEBUG_MATH_TAN, x, [](double v) { return std::tan(v); });
}

// Square roots are never recorded: the processor's instruction gives the same
// bits everywhere. Only a NaN result is handed to the library so that its
// error handling applies.
double lxdebug_sqrt(double x) {
    double r = __builtin_sqrt(x);
    // True only for NaN, for example with x = -1. Compiler options that assume there are no NaNs
    // may remove this test.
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
