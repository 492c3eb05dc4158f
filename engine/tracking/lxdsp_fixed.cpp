/*
 * Computes base-2 logarithms, dB values and square roots, mostly from small tables and integer
 * arithmetic. The logarithm path shifts its input until bit 31 is set, and the dB functions offset
 * and scale that result. The square root uses even shifts instead and interpolates between table
 * roots. The two plain ratio functions bypass the tables and call the math library.
 */
#include "engine/tracking/lxdsp_fixed.h"

#include <cmath>
#include <initializer_list>

namespace {

// round(256 log2(1 + i / 32)).
constexpr int32_t kLog2Table[32] = {0,   11,  22,  33,  44,  54,  63,  73,  82,  92,  100,
                                    109, 118, 126, 134, 142, 150, 157, 165, 172, 179, 186,
                                    193, 200, 207, 213, 220, 226, 232, 238, 244, 250};
// 10 log10(2) in 1/65536.
constexpr int64_t kDbPerOctaveQ16 = 197283;

// round(4096 sqrt(16 + k)), k = 0..48.
struct SqrtTable {
    uint32_t r[49];
    SqrtTable() {
        for (uint32_t k = 0; k < 49; ++k) {
            r[k] = static_cast<uint32_t>(std::lround(4096.0 * std::sqrt(16.0 + k)));
        }
    }
};

const SqrtTable& Roots() {
    static const SqrtTable table;
    return table;
}

}  // namespace

// Halving steps find the shift: each moves the value up when its top step bits are all clear, so 1
// ends with 31.
uint32_t lxdsp_NormShift(uint32_t* value) {
    uint32_t v = *value;
    if (v == 0) {
        return 0;
    }
    uint32_t shift = 0;
    for (uint32_t step : {16u, 8u, 4u, 2u, 1u}) {
        if ((v >> (32 - step)) == 0) {
            v <<= step;
            shift += step;
        }
    }
    *value = v;
    return shift;
}

int32_t lxdsp_Log2Q8(uint32_t value) {
    if (value == 0) {
        return -4096;
    }
    uint32_t k = lxdsp_NormShift(&value);
    // The five bits below the leading one pick the fraction; for 3, k is 30 and the entry 150,
    // giving 150 + 256 = 406.
    return kLog2Table[(value >> 26) & 31] + 256 * (31 - static_cast<int32_t>(k));
}

int32_t lxdsp_DbQ8(uint32_t value) {
    return static_cast<int32_t>(
        ((static_cast<int64_t>(lxdsp_Log2Q8(value)) - 2048) * kDbPerOctaveQ16) >> 16);
}

// Subtracting 6144, which is 24 octaves, puts an integer ratio of 2^24 at -140; a zero b gives
// about -260.4.
float lxdsp_RatioToDbm(uint32_t a, uint32_t b) {
    uint32_t ratio = b != 0 ? a / b : 0;
    double q =
        static_cast<double>((static_cast<int64_t>(lxdsp_Log2Q8(ratio)) - 6144) * kDbPerOctaveQ16);
    return static_cast<float>(q * std::ldexp(1.0, -24) - 140.0);
}

float lxdsp_FloatToDbm(float x, uint32_t n) {
    if (!(x > 0.0f)) {
        x = 0.0f;
    }
    // The cap keeps the product with 2^24 below 2^32, so the cast cannot overflow.
    x = x > 255.99f ? 255.99f : x;
    uint32_t v = static_cast<uint32_t>(static_cast<double>(x) * 16777216.0 + 0.5);
    return lxdsp_RatioToDbm(v < 1 ? 1 : v, n);
}

float lxdsp_RatioToDbQ8(uint32_t a, uint32_t b) {
    uint64_t ratio = b != 0 ? (static_cast<uint64_t>(a) << 16) / b : 0;
    uint32_t r = ratio > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ratio);
    int64_t q = (((static_cast<int64_t>(lxdsp_Log2Q8(r)) - 6144) * kDbPerOctaveQ16) >> 16) - 35840;
    return static_cast<float>(q) / 256.0f;
}

float lxdsp_DbmFromRatioF(float a, float b) {
    return 10.0f * std::log10(a / b) - 140.0f;
}

double lxdsp_DbmFromRatioD(double a, double b) {
    return 10.0 * std::log10(a / b) - 140.0;
}

uint32_t lxdsp_SqrtQ8(uint32_t value) {
    if (value == 0) {
        return 0;
    }
    uint32_t h = 7;
    // Shifts stay even because two bits of the value make one whole bit of the root; value >> 26
    // then lies in 16 to 63, within the table.
    for (uint32_t step : {16u, 8u, 4u, 2u}) {
        if ((value >> (32 - step)) == 0) {
            value <<= step;
            h += step / 2;
        }
    }
    const uint32_t* r = Roots().r;
    uint32_t i = (value >> 26) - 16;
    uint64_t f = (value & 0x3FFFFFFu) >> 10;
    uint64_t sum = static_cast<uint64_t>(r[i]) * 65536u + f * (r[i + 1] - r[i]) + (1ull << (h - 1));
    return static_cast<uint32_t>(sum >> h);
}

float lxdsp_SqrtF(float x) {
    if (!(x > 0.0f)) {
        return 0.0f;
    }
    if (x < 65535.0f) {
        return static_cast<float>(lxdsp_SqrtQ8(static_cast<uint32_t>(x * 65536.0f))) / 65536.0f;
    }
    return 16.0f * lxdsp_SqrtF(x / 256.0f);
}
