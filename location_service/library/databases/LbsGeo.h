#pragma once

#include <cstdint>
#include <optional>

// The integer coordinates of the location databases: latitude x 2^23 / 90,
// longitude x 2^24 / 360, rounded by adding 0.5 and truncating towards zero.
int32_t LbsLatitudeToInt(double latitudeDeg);
int32_t LbsLongitudeToInt(double longitudeDeg);
double LbsIntToLatitude(int32_t latitude);
double LbsIntToLongitude(int32_t longitude);

// Uncertainty codes of the GAD horizontal radius, r = 10 x (1.1^k - 1) m.
inline constexpr uint8_t kLbsNoUncertainty = 255;
inline constexpr uint8_t kLbsMaxUncertaintyCode = 127;
uint8_t LbsRadiusToUncertaintyCode(double radiusM);
// Codes of 128 and more read as no uncertainty.
std::optional<uint32_t> LbsUncertaintyCodeToRadius(uint8_t code);

// Packed time: (GPS week mod 1024) x 2^20 + seconds of week.
uint32_t LbsPackTime(uint32_t gpsWeek, uint32_t msOfWeek);
uint32_t LbsTimeWeek(uint32_t word);
uint32_t LbsTimeMsOfWeek(uint32_t word);

// Flat-earth distance in metres between two points in degrees; only the first
// point's latitude enters the cosine, so the measure is not symmetric.
int32_t LbsGeoDistance(double longitude1, double latitude1, double longitude2, double latitude2);
int32_t LbsGeoDistanceInt(int32_t longitude1, int32_t latitude1, int32_t longitude2,
                          int32_t latitude2);
// |a1 - a2| + |b1 - b2|, saturated at the 32-bit range.
int32_t LbsManhattan(int32_t a1, int32_t b1, int32_t a2, int32_t b2);
