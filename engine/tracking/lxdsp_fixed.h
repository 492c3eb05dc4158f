#pragma once

#include <cstdint>

// Fixed-point logarithms and square roots of the SNR and signal-strength
// computations (8 fraction bits unless said).

// 256 log2(value); -4096 for 0.
int32_t lxdsp_Log2Q8(uint32_t value);
// 256 x 10 log10(value / 256).
int32_t lxdsp_DbQ8(uint32_t value);
float lxdsp_RatioToDbm(uint32_t a, uint32_t b);
float lxdsp_FloatToDbm(float x, uint32_t n);
float lxdsp_RatioToDbQ8(uint32_t a, uint32_t b);
float lxdsp_DbmFromRatioF(float a, float b);
double lxdsp_DbmFromRatioD(double a, double b);
// sqrt(value) x 256.
uint32_t lxdsp_SqrtQ8(uint32_t value);
float lxdsp_SqrtF(float x);
// Shifts the value left until bit 31 is set; returns the shift (0 stays 0).
uint32_t lxdsp_NormShift(uint32_t* value);
