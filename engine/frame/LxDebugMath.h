#pragma once

// The engine's entry points for transcendental functions. Every engine module
// calls these instead of <cmath> so that a recording of a run can later pin
// their results; for now they compute directly with the system math library.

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
