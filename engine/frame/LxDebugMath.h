#pragma once

#include <cstdint>

// The engine's entry points for transcendental functions. Every engine module
// calls these instead of <cmath>: the last bits of these functions differ
// between platforms, so a recorder can write each call and its result, and a
// replay hands the recorded result back for the same call. Without a hook
// they compute with the system math library.

// Function ids of the record stream: odd ids double functions, even ids their
// float twins.
enum LxDebugMathId : uint16_t {
    LXDEBUG_MATH_ACOS = 1,
    LXDEBUG_MATH_ASIN = 3,
    LXDEBUG_MATH_ASINF = 4,
    LXDEBUG_MATH_ATAN = 5,
    LXDEBUG_MATH_ATAN2 = 7,
    LXDEBUG_MATH_COS = 11,
    LXDEBUG_MATH_COSF = 12,
    LXDEBUG_MATH_EXP = 13,
    LXDEBUG_MATH_EXPF = 14,
    LXDEBUG_MATH_LOG = 19,
    LXDEBUG_MATH_LOG10 = 21,
    LXDEBUG_MATH_LOG10F = 22,
    LXDEBUG_MATH_MODF = 23,
    LXDEBUG_MATH_POW = 25,
    LXDEBUG_MATH_POWF = 26,
    LXDEBUG_MATH_SIN = 27,
    LXDEBUG_MATH_SINF = 28,
    LXDEBUG_MATH_TAN = 31,
};
constexpr uint16_t kLxDebugMathMaxId = 32;

// The recorder's side of the math calls. Floats are passed widened.
class LxDebugMathHook {
  public:
    // Before computing: true when a replay supplies the results.
    virtual bool Replay(uint16_t id, const double* args, uint32_t argCount, double* results,
                        uint32_t resultCount) = 0;
    // After computing.
    virtual void Record(uint16_t id, const double* args, uint32_t argCount, const double* results,
                        uint32_t resultCount) = 0;
    // A null whole-part pointer given to lxdebug_modf.
    virtual void NullModfPointer() = 0;

  protected:
    ~LxDebugMathHook() = default;
};
// Null goes back to plain computation.
void lxdebug_SetMathHook(LxDebugMathHook* hook);

double lxdebug_acos(double x);
double lxdebug_asin(double x);
float lxdebug_asinf(float x);
double lxdebug_atan(double x);
double lxdebug_atan2(double y, double x);
double lxdebug_cos(double x);
float lxdebug_cosf(float x);
double lxdebug_exp(double x);
float lxdebug_expf(float x);
double lxdebug_log(double x);
double lxdebug_log10(double x);
float lxdebug_log10f(float x);
double lxdebug_modf(double x, double* whole);
double lxdebug_pow(double x, double y);
float lxdebug_powf(float x, float y);
double lxdebug_sin(double x);
float lxdebug_sinf(float x);
double lxdebug_tan(double x);
double lxdebug_sqrt(double x);
float lxdebug_sqrtf(float x);
