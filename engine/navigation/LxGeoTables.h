#pragma once

#include <cstdint>

// The built-in geographic data sets, compiled in read-only. A box is six
// u16 words; a band entry the first and last box numbers (from 1, 0 = none).

using LxGeoBoxWords = uint16_t[6];
using LxGeoBandEntry = uint16_t[2];

struct LxGeoBoxData {
    const LxGeoBoxWords* boxes;
    uint32_t boxCount;
    const LxGeoBandEntry* bands;
    uint32_t bandCount;
    int32_t firstBand;
    int32_t lastBand;
};

// Terrain altitudes of populated areas.
extern const LxGeoBoxData kLxGeoTerrainTable;
// Land below mean sea level; only membership is used.
extern const LxGeoBoxData kLxGeoBelowSeaTable;

// Geoid separation above the ellipsoid in whole metres: row r is latitude
// 90 - 10r, column c longitude -180 + 10c.
constexpr int kLxGeoidRows = 19;
constexpr int kLxGeoidCols = 36;
using LxGeoidGrid = int8_t[kLxGeoidRows][kLxGeoidCols];
extern const LxGeoidGrid kLxGeoidGrid;
