/*
 * Converts degrees, metres and GPS time to the compact integers kept in database records and back,
 * and measures how far apart two positions are. The functions hold no state. Coordinates and
 * distances pass through one clamping truncation on their way to an integer, and the integer
 * distance is worked out by turning both points back into degrees.
 */
#include "location_service/library/databases/LbsGeo.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr double kLatitudeScale = 8388608.0 / 90.0;     // 2^23 / 90
constexpr double kLongitudeScale = 16777216.0 / 360.0;  // 2^24 / 360
constexpr double kLn11 = 0.09531017980432487;
// The distance uses this short value of pi on purpose: stored distances and
// thresholds were made with it.
constexpr double kPiShort = 3.14159;
constexpr double kMetresPerDegree = 60.0 * 1.852 * 1000.0;

// Truncation towards zero, kept inside the 32-bit range (and 0 for NaN), so
// that wild input cannot make the conversion undefined.
int32_t TruncateToInt32(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

int32_t LbsLatitudeToInt(double latitudeDeg) {
    // The added half rounds positive values to nearest, while truncation works towards zero below
    // it: a scaled 10.6 becomes 11, but -10.6 becomes -10.
    return TruncateToInt32(latitudeDeg * kLatitudeScale + 0.5);
}

int32_t LbsLongitudeToInt(double longitudeDeg) {
    return TruncateToInt32(longitudeDeg * kLongitudeScale + 0.5);
}

double LbsIntToLatitude(int32_t latitude) {
    return latitude * (90.0 / 8388608.0);
}

double LbsIntToLongitude(int32_t longitude) {
    return longitude * (360.0 / 16777216.0);
}

uint8_t LbsRadiusToUncertaintyCode(double radiusM) {
    // Inverts r = 10 x (1.1^k - 1) to the nearest code: 50 m gives ln 6 / ln 1.1 = 18.8, so code
    // 19, which reads back as 51 m.
    const double code = std::log(radiusM / 10.0 + 1.0) / kLn11 + 0.5;
    if (std::isnan(code) || code < 0.0)
        return 0;
    if (code >= kLbsMaxUncertaintyCode)
        return kLbsMaxUncertaintyCode;
    return static_cast<uint8_t>(code);
}

std::optional<uint32_t> LbsUncertaintyCodeToRadius(uint8_t code) {
    if (code > kLbsMaxUncertaintyCode)
        return std::nullopt;
    return static_cast<uint32_t>((std::pow(1.1, code) - 1.0) * 10.0);
}

uint32_t LbsPackTime(uint32_t gpsWeek, uint32_t msOfWeek) {
    // The week wraps at 1024, so week 2300 is kept as 252; milliseconds below a full second are
    // lost.
    return (gpsWeek % 1024u) << 20 | ((msOfWeek / 1000u) & 0xFFFFFu);
}

uint32_t LbsTimeWeek(uint32_t word) {
    return word >> 20;
}

uint32_t LbsTimeMsOfWeek(uint32_t word) {
    return (word & 0xFFFFFu) * 1000u;
}

int32_t LbsGeoDistance(double longitude1, double latitude1, double longitude2, double latitude2) {
    double dlon = longitude1 - longitude2;
    // Takes the short way across the date line: 179.9 and -179.9 differ by 359.8, which becomes
    // -0.2.
    if (dlon > 300.0)
        dlon -= 360.0;
    if (dlon < -300.0)
        dlon += 360.0;
    const double x = dlon * std::cos(latitude1 * kPiShort / 180.0);
    const double y = latitude1 - latitude2;
    const double metres = std::sqrt(x * x + y * y) * kMetresPerDegree;
    // An unusable input is infinitely far, never near.
    if (std::isnan(metres))
        return INT32_MAX;
    return TruncateToInt32(metres);
}

int32_t LbsGeoDistanceInt(int32_t longitude1, int32_t latitude1, int32_t longitude2,
                          int32_t latitude2) {
    return LbsGeoDistance(LbsIntToLongitude(longitude1), LbsIntToLatitude(latitude1),
                          LbsIntToLongitude(longitude2), LbsIntToLatitude(latitude2));
}

int32_t LbsManhattan(int32_t a1, int32_t b1, int32_t a2, int32_t b2) {
    // The sum is formed in 64 bits because a single difference of two 32-bit values can already
    // overflow 32 bits.
    const int64_t sum =
        std::llabs(static_cast<int64_t>(a1) - a2) + std::llabs(static_cast<int64_t>(b1) - b2);
    return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}
