#include "engine/tracking/lxdsp_fixed.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(lxdsp_Log2Q8, gives_eight_fraction_bits_of_the_logarithm) {
    EXPECT_EQ(lxdsp_Log2Q8(0), -4096);
    EXPECT_EQ(lxdsp_Log2Q8(1), 0);
    EXPECT_EQ(lxdsp_Log2Q8(256), 2048);
    EXPECT_EQ(lxdsp_Log2Q8(0x80000000u), 31 * 256);
    // Against the real logarithm: the table has 32 steps per octave, so the
    // value is within 256 log2(1 + 1/32) of it, from below.
    for (uint32_t v : {3u, 100u, 1000u, 25600u, 123456789u, 0xFFFFFFFFu}) {
        double exact = 256.0 * std::log2(static_cast<double>(v));
        EXPECT_LE(lxdsp_Log2Q8(v), exact + 0.5) << v;
        EXPECT_GE(lxdsp_Log2Q8(v), exact - 11.5) << v;
    }
}

TEST(lxdsp_SqrtQ8, gives_the_root_with_eight_fraction_bits) {
    EXPECT_EQ(lxdsp_SqrtQ8(0), 0u);
    EXPECT_EQ(lxdsp_SqrtQ8(1u << 30), 8388608u);
    EXPECT_EQ(lxdsp_SqrtQ8(1), 256u);
    EXPECT_EQ(lxdsp_SqrtQ8(4), 512u);
    for (uint32_t v : {2u, 10u, 1000u, 65535u, 1000000u, 0xFFFFFFFFu}) {
        double exact = 256.0 * std::sqrt(static_cast<double>(v));
        EXPECT_NEAR(static_cast<double>(lxdsp_SqrtQ8(v)), exact, exact * 2e-4 + 1.0) << v;
    }
    EXPECT_NEAR(lxdsp_SqrtF(2.0f), std::sqrt(2.0f), 1e-3);
    EXPECT_NEAR(lxdsp_SqrtF(1.0e6f), 1000.0f, 0.5f);
    EXPECT_EQ(lxdsp_SqrtF(-4.0f), 0.0f);
}

TEST(lxdsp_DbQ8, converts_ratios_to_decibels) {
    // 256 x 10 log10(100) for a ratio of 100 in Q8.
    EXPECT_EQ(lxdsp_DbQ8(25600), 5120);
    EXPECT_EQ(lxdsp_DbQ8(256), 0);
    EXPECT_LT(lxdsp_DbQ8(128), 0);
    EXPECT_NEAR(lxdsp_DbmFromRatioD(1000.0, 1.0), -110.0, 1e-9);
    EXPECT_NEAR(lxdsp_DbmFromRatioF(1000.0f, 1.0f), -110.0f, 1e-4);
    // 2^24 over 1 is a ratio of 2^24 in Q24: 0 dB over the reference.
    EXPECT_NEAR(lxdsp_RatioToDbm(1u << 24, 1), -140.0f, 1e-4);
    EXPECT_NEAR(lxdsp_FloatToDbm(1.0f, 1), -140.0f, 1e-4);
    EXPECT_NEAR(lxdsp_FloatToDbm(-3.0f, 1), lxdsp_RatioToDbm(1, 1), 1e-6);
    // The Q8 form carries the same -140 dBm reference over a ratio in Q16.
    EXPECT_NEAR(lxdsp_RatioToDbQ8(100, 1), 10.0 * std::log10(100.0 / 256.0) - 140.0, 0.1);
}

TEST(lxdsp_NormShift, shifts_until_the_top_bit_is_set) {
    uint32_t v = 1;
    EXPECT_EQ(lxdsp_NormShift(&v), 31u);
    EXPECT_EQ(v, 0x80000000u);
    v = 0x00012345;
    EXPECT_EQ(lxdsp_NormShift(&v), 15u);
    EXPECT_EQ(v, 0x91A28000u);
    v = 0;
    EXPECT_EQ(lxdsp_NormShift(&v), 0u);
    EXPECT_EQ(v, 0u);
}

}  // namespace
