#include "engine/navigation/LxGeoTables.h"

namespace {

// ---- terrain altitudes
// Of the full table of city areas only these three boxes are shipped; the
// band index has the full table's numbering (bands -39..62), so that more
// boxes can be added here without touching the lookups.
const LxGeoBoxWords kTerrainBoxes[] = {
    {0x1890, 0x04e8, 0x22c2, 0x0329, 0x041d,
     0x0862},  // -37.8744..-37.7935, 144.8898..144.9951, 34 m
    {0x1aae, 0x01c4, 0x1b11, 0x04ba, 0x0632,
     0x0a85},  // -36.9548..-36.8338, 174.6929..174.8515, 68 m
    {0x1c95, 0x1a93, 0x040e, 0x0156, 0x0235,
     0x2bf3},  // -35.3197..-35.2855, 149.1038..149.1603, 603 m
};

constexpr int32_t kTerrainFirstBand = -39;
constexpr uint32_t kTerrainBandCount = 102;

struct TerrainBands {
    LxGeoBandEntry entries[kTerrainBandCount] = {};
    constexpr TerrainBands() {
        Set(-38, 1, 1);
        Set(-37, 2, 2);
        Set(-35, 3, 3);
    }
    constexpr void Set(int32_t band, uint16_t first, uint16_t last) {
        entries[band - kTerrainFirstBand][0] = first;
        entries[band - kTerrainFirstBand][1] = last;
    }
};
constexpr TerrainBands kTerrainBands;

// ---- land below mean sea level, all eight boxes
const LxGeoBoxWords kBelowSeaBoxes[] = {
    {0x0144, 0x0d3f, 0x17b4, 0x0989, 0x14a9, 0x0000},  // -49.6609..-49.4168, -68.6068..-68.0779
    {0x7c27, 0x1e1c, 0x234a, 0x4e1b, 0x339d, 0x0000},  // 12.7708..14.7703, 39.9034..41.2247
    {0x9c19, 0x0ef3, 0x20e8, 0x41f3, 0x873d, 0x0000},  // 28.3827..30.0710, 25.8424..29.3045
    {0xa023, 0x200f, 0x0982, 0x1aaf, 0x0e21, 0x0000},  // 30.8207..31.5038, 35.2434..35.6051
    {0xa223, 0x13b2, 0x0dfd, 0x0e98, 0x0b61, 0x0000},  // 31.5042..31.8778, 35.3581..35.6494
    {0xa223, 0x1dcc, 0x133d, 0x2e7f, 0x08da, 0x0000},  // 31.7628..32.9531, 35.4925..35.7191
    {0xa574, 0x1c0c, 0x08df, 0x2531, 0x2ef3, 0x0000},  // 32.7180..33.6701, -116.2271..-115.0252
    {0xab75, 0x1b68, 0x19c1, 0x3569, 0x3362, 0x0000},  // 35.7016..37.0689, -117.6593..-116.3439
};

constexpr int32_t kBelowSeaFirstBand = -51;
constexpr uint32_t kBelowSeaBandCount = 89;

struct BelowSeaBands {
    LxGeoBandEntry entries[kBelowSeaBandCount] = {};
    constexpr BelowSeaBands() {
        Set(-50, -49, 1, 1);
        Set(12, 15, 2, 2);
        Set(28, 29, 3, 3);
        Set(30, 30, 3, 4);
        Set(31, 31, 4, 6);
        Set(32, 32, 4, 7);
        Set(33, 33, 6, 7);
        Set(34, 34, 7, 7);
        Set(35, 37, 8, 8);
    }
    constexpr void Set(int32_t from, int32_t to, uint16_t first, uint16_t last) {
        for (int32_t band = from; band <= to; ++band) {
            entries[band - kBelowSeaFirstBand][0] = first;
            entries[band - kBelowSeaFirstBand][1] = last;
        }
    }
};
constexpr BelowSeaBands kBelowSeaBands;

}  // namespace

const LxGeoBoxData kLxGeoTerrainTable = {
    kTerrainBoxes,         sizeof(kTerrainBoxes) / sizeof(kTerrainBoxes[0]),
    kTerrainBands.entries, kTerrainBandCount,
    kTerrainFirstBand,     62,
};

const LxGeoBoxData kLxGeoBelowSeaTable = {
    kBelowSeaBoxes,         sizeof(kBelowSeaBoxes) / sizeof(kBelowSeaBoxes[0]),
    kBelowSeaBands.entries, kBelowSeaBandCount,
    kBelowSeaFirstBand,     37,
};

// The 10-degree grid of geoid separations published with the WGS-84 datum
// definition (the table of WGS 84 geoid heights on a 10-degree grid in the
// Defense Mapping Agency's report DMA TR 8350.2, "Department of Defense World
// Geodetic System 1984", whole metres). The 90 N row, the equator row and the
// 90 S row are the navigation filters' reference rows; the other rows are
// transcribed from that published table and were not checked here against a
// second copy of it.
const LxGeoidGrid kLxGeoidGrid = {
    // 90 N
    {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
     13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
    // 80 N
    {3,  1,  -2, -3, -3, -3, -1, 3, 1, 5, 9,  11, 19, 27, 31, 34, 33, 34,
     33, 34, 28, 23, 17, 13, 9,  4, 4, 1, -2, -2, 0,  2,  3,  2,  1,  1},
    // 70 N
    {2,  2,  1,  -1, -3, -7, -14, -24, -27, -25, -19, 3,   24,  37, 47, 60, 61, 58,
     51, 43, 29, 20, 12, 5,  -2,  -10, -14, -12, -10, -14, -12, -6, -2, 3,  6,  4},
    // 60 N
    {2,  9,  17, 10, 13, 1, -14, -30, -39, -46, -42, -21, 6,   29, 49, 65, 60, 57,
     47, 41, 21, 18, 14, 7, -3,  -22, -29, -32, -32, -26, -15, -2, 13, 17, 19, 6},
    // 50 N
    {-8, 8,  8,  1,  -11, -19, -16, -18, -22, -35, -40, -26, -12, 24, 45, 63, 62, 59,
     47, 48, 42, 28, 12,  -10, -19, -33, -43, -42, -43, -29, -2,  17, 23, 22, 6,  2},
    // 40 N
    {-12, -10, -13, -20, -31, -34, -21, -16, -26, -34, -33, -35, -26, 2,  33, 59, 52, 51,
     52,  48,  35,  40,  33,  -9,  -28, -39, -48, -59, -50, -28, 3,   23, 37, 18, -1, -11},
    // 30 N
    {-7, -5, -8, -15, -28, -40, -42, -29, -22, -26, -32, -51, -40, -17, 17, 31, 34, 44,
     36, 28, 29, 17,  12,  -20, -15, -40, -33, -34, -34, -28, 7,   29,  43, 20, 4,  -6},
    // 20 N
    {5,  10, 7,  -7, -23, -39, -47, -34, -9,  -10, -20, -45, -48, -32, -9, 17, 25, 31,
     31, 26, 15, 6,  1,   -29, -44, -61, -67, -59, -36, -11, 21,  39,  49, 39, 22, 10},
    // 10 N
    {13, 12, 11, 2,  -11, -28, -38, -29, -10, 3,   1,   -11, -41, -42, -16, 3,  17, 33,
     22, 23, 2,  -3, -7,  -36, -59, -90, -95, -63, -24, 12,  53,  60,  58,  46, 36, 26},
    // 0
    {22, 16, 17,  13, 1,   -12, -23, -20, -14,  -3,  14, 10, -15, -27, -18, 3,  12, 20,
     18, 12, -13, -9, -28, -49, -62, -89, -102, -63, -9, 33, 58,  73,  74,  63, 50, 32},
    // 10 S
    {36, 22, 11, 6,   -1,  -8,  -10, -8,  -11, -9,  1,   32, 4,  -18, -13, -9, 4,  14,
     12, 13, -2, -14, -25, -32, -38, -60, -75, -63, -26, 0,  35, 52,  68,  76, 64, 52},
    // 20 S
    {51, 27, 10, 0, -9, -11, -5,  -2,  -3,  -1,  9,   35,  20, -5, -6, -5, 0,  13,
     17, 23, 21, 8, -9, -10, -11, -20, -40, -47, -45, -25, 5,  23, 45, 58, 57, 63},
    // 30 S
    {46, 22, 5,  -2, -8, -13, -10, -7, -4, 1,   9,   32,  16,  4,   -8, 4,  12, 15,
     22, 27, 34, 29, 14, 15,  15,  7,  -9, -25, -37, -39, -23, -14, 15, 33, 34, 45},
    // 40 S
    {21, 6,  1,  -7, -12, -12, -12, -10, -7, -1, 8,   23,  15,  -2,  -6,  6,  21, 24,
     18, 26, 31, 33, 39,  41,  30,  24,  13, -2, -20, -32, -33, -27, -14, -2, 5,  20},
    // 50 S
    {-15, -18, -18, -16, -17, -15, -10, -10, -8, -2, 6,  14,  13,  3,   3,   10,  20,  27,
     25,  26,  34,  39,  45,  45,  38,  39,  28, 13, -1, -15, -22, -22, -18, -15, -14, -10},
    // 60 S
    {-45, -43, -37, -32, -30, -26, -23, -22, -16, -10, -2, 10,  20,  20,  21,  24,  22,  17,
     16,  19,  25,  30,  35,  35,  33,  30,  27,  10,  -2, -14, -23, -30, -33, -29, -35, -43},
    // 70 S
    {-61, -60, -61, -55, -49, -44, -38, -31, -25, -16, -6, 1,   4,   5,   4,   2,   6,   12,
     16,  16,  17,  21,  20,  26,  26,  22,  16,  10,  -1, -16, -29, -36, -46, -55, -54, -59},
    // 80 S
    {-53, -54, -55, -52, -48, -42, -38, -38, -29, -26, -26, -24, -23, -21, -19, -16, -12, -8,
     -4,  -1,  1,   4,   4,   6,   5,   4,   2,   -6,  -15, -24, -33, -40, -48, -50, -53, -52},
    // 90 S
    {-30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30,
     -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30},
};
