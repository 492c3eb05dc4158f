/*
 * Checks the coordinate, uncertainty, time and distance helpers of LbsGeo against tables of worked
 * values and an independent spherical formula. Degrees go to scaled integers and back, radii to
 * one-byte codes and back, and week plus milliseconds into a single 32-bit word. The distance
 * tests then compare the flat-earth result with the haversine reference defined first, and run the
 * integer and degree variants against each other. The tests share no state, so they can run in any
 * order.
 */
#include "location_service/library/databases/LbsGeo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// One arc minute is one nautical mile: the sphere the flat-earth distance
// stands for.
const double kEarthRadiusM = 1852.0 * 60.0 * 180.0 / M_PI;

// Haversine formula, with degrees in, metres out and longitude before latitude. The longitude
// difference needs no wrapping, because its half enters as a squared sine: 359.8 degrees gives the
// same value as 0.2.
double GreatCircleM(double lon1, double lat1, double lon2, double lat2) {
    const double rad = M_PI / 180.0;
    const double dlat = (lat2 - lat1) * rad;
    const double dlon = (lon2 - lon1) * rad;
    const double a =
        std::sin(dlat / 2) * std::sin(dlat / 2) +
        std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::sin(dlon / 2) * std::sin(dlon / 2);
    return 2 * kEarthRadiusM * std::asin(std::sqrt(a));
}

// A latitude unit is 90/2^23 degree and a longitude unit 360/2^24, so the same angle gives a
// latitude twice as large. For latitude -90 the sum -8388608 + 0.5 = -8388607.5 truncates to
// -8388607. The 180 row shows that latitudes are not clamped at 90.
TEST(LbsGeo, integer_coordinates_at_known_points) {
    struct Case {
        double degrees;
        int32_t latitude;
        int32_t longitude;
    } cases[] = {
        {0.0, 0, 0},
        {90.0, 8388608, 4194304},
        {45.0, 4194304, 2097152},
        {180.0, 16777216, 8388608},
        // Adding 0.5 and truncating towards zero moves negative halves up.
        {-90.0, -8388607, -4194303},
        {-180.0, -16777215, -8388607},
        {1e-6, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        EXPECT_EQ(LbsLatitudeToInt(c.degrees), c.latitude);
        EXPECT_EQ(LbsLongitudeToInt(c.degrees), c.longitude);
    }
    EXPECT_DOUBLE_EQ(LbsIntToLatitude(8388608), 90.0);
    EXPECT_DOUBLE_EQ(LbsIntToLatitude(-4194304), -45.0);
    EXPECT_DOUBLE_EQ(LbsIntToLongitude(8388608), 180.0);
    EXPECT_DOUBLE_EQ(LbsIntToLongitude(-2097152), -45.0);
}

TEST(LbsGeo, integer_coordinates_round_trip_within_their_rounding) {
    // Truncating towards zero after adding 0.5 is rounding for positive
    // values; negative ones may move up to one and a half units.
    const double latUnit = 1.5 * 90.0 / 8388608.0;
    const double lonUnit = 1.5 * 360.0 / 16777216.0;
    for (double deg : {51.477928, -33.865143, 0.0001, -0.0001, 89.999, -179.9, 179.9}) {
        // The list mixes both axes; values beyond 90 degrees are tried as longitudes only.
        if (std::fabs(deg) <= 90.0) {
            EXPECT_NEAR(LbsIntToLatitude(LbsLatitudeToInt(deg)), deg, latUnit) << deg;
        }
        // With -0.0001 as a latitude, -9.32 + 0.5 = -8.82 becomes -8, a shift of 1.32 units, which
        // is why one unit of tolerance would not do.
        EXPECT_NEAR(LbsIntToLongitude(LbsLongitudeToInt(deg)), deg, lonUnit) << deg;
    }
}

// Converting an out-of-range double to an integer is undefined in C++, so the limits and NaN have
// to be dealt with before the cast.
TEST(LbsGeo, wild_degrees_stay_inside_the_integer_range) {
    EXPECT_EQ(LbsLatitudeToInt(1e12), INT32_MAX);
    EXPECT_EQ(LbsLongitudeToInt(-1e12), INT32_MIN);
    EXPECT_EQ(LbsLatitudeToInt(std::numeric_limits<double>::quiet_NaN()), 0);
}

// A code k stands for 10 * (1.1^k - 1) metres, cut to whole metres, with k from 0 to 127. Larger
// codes have no radius and yield an empty optional.
TEST(LbsGeo, uncertainty_codes_both_ways) {
    EXPECT_EQ(LbsRadiusToUncertaintyCode(0.0), 0);
    EXPECT_EQ(LbsUncertaintyCodeToRadius(0), 0u);
    EXPECT_EQ(LbsUncertaintyCodeToRadius(1), 1u);
    EXPECT_EQ(LbsUncertaintyCodeToRadius(10), 15u);  // 15.94 m truncated
    EXPECT_EQ(LbsUncertaintyCodeToRadius(20), 57u);  // 57.27 m
    const auto widest = LbsUncertaintyCodeToRadius(127);
    ASSERT_TRUE(widest.has_value());
    EXPECT_NEAR(static_cast<double>(*widest), 1.8e6, 0.05e6);
    EXPECT_FALSE(LbsUncertaintyCodeToRadius(128).has_value());
    EXPECT_FALSE(LbsUncertaintyCodeToRadius(kLbsNoUncertainty).has_value());

    EXPECT_EQ(LbsRadiusToUncertaintyCode(1000.0), 48);  // ln(101)/ln(1.1) = 48.4
    // Going to a code rounds to nearest: 59.9 becomes 60, where truncation would give 59.
    EXPECT_EQ(LbsRadiusToUncertaintyCode(3000.0), 60);  // 59.9
    EXPECT_EQ(LbsRadiusToUncertaintyCode(5e6), 127);
    EXPECT_EQ(LbsRadiusToUncertaintyCode(-5.0), 0);
    // At -50 the logarithm's argument is 1 - 5 = -4, which has no real logarithm, while -5 merely
    // gives a negative code. Both must end at 0.
    EXPECT_EQ(LbsRadiusToUncertaintyCode(-50.0), 0);
    EXPECT_EQ(LbsRadiusToUncertaintyCode(std::numeric_limits<double>::quiet_NaN()), 0);

    for (int k = 0; k <= 127; ++k) {
        const auto radius = LbsUncertaintyCodeToRadius(static_cast<uint8_t>(k));
        ASSERT_TRUE(radius.has_value());
        // Rounding to nearest makes up for the truncated radius: code 2 is 2.1 m, stored as 2, and
        // ln(1.2)/ln(1.1) = 1.91 goes back to 2.
        EXPECT_EQ(LbsRadiusToUncertaintyCode(*radius), k) << k;
    }
}

// The low 20 bits hold whole seconds of the week and the bits above hold the week modulo 1024.
// Thus 2345 - 2 * 1024 = 297, and 345678901 ms comes back as 345678000.
TEST(LbsGeo, packed_time_word) {
    struct Case {
        uint32_t week;
        uint32_t msOfWeek;
        uint32_t word;
        uint32_t weekBack;
        uint32_t msBack;
    } cases[] = {
        {0, 0, 0, 0, 0},
        {2345, 345678901, (297u << 20) | 345678u, 297, 345678000},
        {1023, 604799999, (1023u << 20) | 604799u, 1023, 604799000},
        {1024, 999, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const uint32_t word = LbsPackTime(c.week, c.msOfWeek);
        EXPECT_EQ(word, c.word) << c.week;
        EXPECT_EQ(LbsTimeWeek(word), c.weekBack);
        EXPECT_EQ(LbsTimeMsOfWeek(word), c.msBack);
    }
}

TEST(LbsGeo, distance_agrees_with_great_circle_over_short_ranges) {
    struct Case {
        double lon1, lat1, lon2, lat2;
    } cases[] = {
        {0.0, 0.0, 0.01, 0.0},             // 1.1 km along the equator
        {0.0, 0.0, 0.0, 1.0},              // one degree north
        {24.94, 60.17, 24.98, 60.19},      // Helsinki
        {151.21, -33.87, 151.18, -33.80},  // Sydney
        {-74.00, 40.71, -73.95, 40.78},    // New York
        {179.9, 0.0, -179.9, 0.0},         // across the 180-degree meridian
        {-179.95, 45.0, 179.95, 45.02},
        {10.0, -70.0, 10.05, -70.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.lon1 << "," << c.lat1 << " - " << c.lon2 << "," << c.lat2);
        const double reference = GreatCircleM(c.lon1, c.lat1, c.lon2, c.lat2);
        const int32_t distance = LbsGeoDistance(c.lon1, c.lat1, c.lon2, c.lat2);
        // The slack covers truncation to metres and the flat-earth error. For the first case, 1111
        // m, it is 2 + 5.6 = 7.6 m.
        EXPECT_NEAR(distance, reference, 2.0 + reference * 0.005);
    }
}

TEST(LbsGeo, across_the_meridian_is_two_tenths_of_a_degree_not_the_long_way) {
    // 0.2 degree is 22224 m; 179.9 is not exact in binary, so truncation may
    // land one metre short.
    EXPECT_NEAR(LbsGeoDistance(179.9, 0.0, -179.9, 0.0), 22224, 1);
    EXPECT_NEAR(LbsGeoDistance(-179.9, 0.0, 179.9, 0.0), 22224, 1);
    // 179.75 is exact in binary, so equality can be demanded here: half a degree is 30 nautical
    // miles, 55560 m.
    EXPECT_EQ(LbsGeoDistance(179.75, 0.0, -179.75, 0.0), 55560);
    EXPECT_EQ(LbsGeoDistanceInt(LbsLongitudeToInt(179.9), 0, LbsLongitudeToInt(-179.9), 0),
              LbsGeoDistance(LbsIntToLongitude(LbsLongitudeToInt(179.9)), 0.0,
                             LbsIntToLongitude(LbsLongitudeToInt(-179.9)), 0.0));
    // One longitude unit is about 2.4 m at the equator, so rounding both ends shifts the result
    // slightly.
    EXPECT_NEAR(LbsGeoDistanceInt(LbsLongitudeToInt(179.9), 0, LbsLongitudeToInt(-179.9), 0), 22224,
                2);
}

TEST(LbsGeo, only_the_first_latitude_enters_the_cosine) {
    // The east-west leg is scaled by the starting latitude: 111120 * cos 60 = 55560 m one way,
    // about 53870 m the other.
    const int32_t there = LbsGeoDistance(10.0, 60.0, 11.0, 61.0);
    const int32_t back = LbsGeoDistance(11.0, 61.0, 10.0, 60.0);
    EXPECT_NE(there, back);
    EXPECT_GT(there, back);  // cos 60 > cos 61
    // Along the equator the two agree.
    EXPECT_EQ(LbsGeoDistance(10.0, 0.0, 11.0, 0.0), LbsGeoDistance(11.0, 0.0, 10.0, 0.0));
}

TEST(LbsGeo, integer_distance_matches_degrees) {
    const int32_t lat1 = LbsLatitudeToInt(48.8566), lon1 = LbsLongitudeToInt(2.3522);
    const int32_t lat2 = LbsLatitudeToInt(48.8606), lon2 = LbsLongitudeToInt(2.3376);
    const double reference = GreatCircleM(2.3522, 48.8566, 2.3376, 48.8606);
    EXPECT_NEAR(LbsGeoDistanceInt(lon1, lat1, lon2, lat2), reference, 2.0 + reference * 0.005);
}

TEST(LbsGeo, unusable_degrees_are_far_away) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An unusable position must not look close, as a result of 0 would.
    EXPECT_EQ(LbsGeoDistance(nan, 0, 0, 0), INT32_MAX);
}

TEST(LbsGeo, manhattan_distance) {
    struct Case {
        int32_t a1, b1, a2, b2, expected;
    } cases[] = {
        {0, 0, 0, 0, 0},
        {10, -5, -10, 5, 30},
        {-7, 3, -7, 3, 0},
        {INT32_MAX, 0, INT32_MIN, 0, INT32_MAX},
    };
    // The sum of both absolute differences saturates: INT32_MAX - INT32_MIN is 4294967295, which
    // does not fit in 32 signed bits.
    for (const auto& c : cases) EXPECT_EQ(LbsManhattan(c.a1, c.b1, c.a2, c.b2), c.expected);
}

}  // namespace
