#include "engine/navigation/LxGeoBoxTable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Box words for edges given in ten-thousandths of a degree.
struct Words {
    LxGeoBoxWords w;
};
constexpr Words Box(int south, int north, int west, int east, int altitudeM, int code) {
    const int southWhole = (south >= 0 ? south : south - 9999) / 10000;
    const int westMag = west < 0 ? -west : west;
    Words out{};
    out.w[0] = static_cast<uint16_t>(((southWhole + 50) << 9) | (west < 0 ? 0x100 : 0) |
                                     (westMag / 10000));
    out.w[1] = static_cast<uint16_t>(south - southWhole * 10000);
    out.w[2] = static_cast<uint16_t>(westMag % 10000);
    out.w[3] = static_cast<uint16_t>(north - south);
    out.w[4] = static_cast<uint16_t>(east - west);
    out.w[5] = static_cast<uint16_t>(((altitudeM + 100) << 4) | code);
    return out;
}

// A small table over bands 9..12: boxes 1-2 near 10 N, box 3 near 12 N,
// band 11 empty.
struct SmallTable {
    SmallTable() {
        const Words b[3] = {
            Box(95000, 105000, 200000, 210000, 120, 1),   // 9.5..10.5, 20..21 E
            Box(98000, 102000, 205000, 215000, 300, 3),   // overlaps the first
            Box(118000, 121000, -51000, -49000, -20, 0),  // 11.8..12.1, 5.1..4.9 W
        };
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 6; ++j) {
                boxes[i][j] = b[i].w[j];
            }
        }
        const uint16_t bandRows[4][2] = {{1, 2}, {1, 2}, {0, 0}, {3, 3}};
        for (int i = 0; i < 4; ++i) {
            bands[i][0] = bandRows[i][0];
            bands[i][1] = bandRows[i][1];
        }
        data = {boxes, 3, bands, 4, 9, 12};
    }
    LxGeoBoxWords boxes[3];
    LxGeoBandEntry bands[4];
    LxGeoBoxData data;
};

TEST(LxGeoBoxTable, decodes_the_shipped_rows) {
    struct Case {
        uint32_t box;
        float south, north, west, east;
        int16_t altitude;
        uint8_t uncertainty;
    } cases[] = {
        {0, -37.8744f, -37.7935f, 144.8898f, 144.9951f, 34, 15},
        {1, -36.9548f, -36.8338f, 174.6929f, 174.8515f, 68, 30},
        {2, -35.3197f, -35.2855f, 149.1038f, 149.1603f, 603, 20},
    };
    LxGeoBoxTable table(kLxGeoTerrainTable);
    EXPECT_EQ(table.GetBandCount(), 102u);
    EXPECT_EQ(table.GetFirstBand(), -39);
    EXPECT_EQ(table.GetLastBand(), 62);
    for (const Case& c : cases) {
        const LxGeoBox b = LxGeoBoxTable::DecodeBox(table.GetBox(c.box));
        EXPECT_NEAR(b.south, c.south, 1e-4);
        EXPECT_NEAR(b.north, c.north, 1e-4);
        EXPECT_NEAR(b.west, c.west, 1e-4);
        EXPECT_NEAR(b.east, c.east, 1e-4);
        int16_t alt = 0;
        uint8_t unc = 0;
        ASSERT_TRUE(table.GetBoxAltitude(static_cast<int32_t>(c.box), &alt, &unc));
        EXPECT_EQ(alt, c.altitude);
        EXPECT_EQ(unc, c.uncertainty);
        EXPECT_EQ(table.Find(0.5f * (c.south + c.north), 0.5f * (c.west + c.east)),
                  static_cast<int32_t>(c.box));
    }
    // A west edge with its flag set runs east from the negated edge.
    const LxGeoBoxTable below(kLxGeoBelowSeaTable);
    const LxGeoBox death = LxGeoBoxTable::DecodeBox(below.GetBox(7));
    EXPECT_NEAR(death.west, -117.6593f, 1e-4);
    EXPECT_NEAR(death.east, -116.3439f, 1e-4);
    EXPECT_NEAR(death.south, 35.7016f, 1e-4);
    EXPECT_NEAR(death.north, 37.0689f, 1e-4);
}

TEST(LxGeoBoxTable, find_on_an_injected_table) {
    SmallTable t;
    LxGeoBoxTable table(t.data);
    struct Case {
        float lat, lon;
        int32_t box;
    } cases[] = {
        {10.0f, 20.2f, 0},  {10.0f, 20.7f, 0},  // in both: the first in table order wins
        {10.0f, 21.2f, 1},  {9.6f, 20.5f, 0},  {9.5f, 20.5f, -1},  // on the south edge: not inside
        {10.0f, 20.0f, -1},                                        // on the west edge
        {12.0f, -5.0f, 2},                                         // a negated west edge
        {11.6f, -5.0f, -1},                                        // band 12, but south of its box
        {11.2f, 20.5f, -1},                                        // band 11 has no boxes
        {8.4f, 20.5f, -1},                                         // below the first band
        {12.6f, -5.0f, -1},  // rounds to 13: beyond the last band
        {10.5f, 20.5f, -1},  // rounds to 11, an empty band
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table.Find(c.lat, c.lon), c.box) << c.lat << " " << c.lon;
    }
}

TEST(LxGeoBoxTable, band_rounds_halves_away_from_zero) {
    // Boxes straddling -38.5: the band decides which one is searched.
    LxGeoBoxWords boxes[2];
    const Words a = Box(-390000, -380000, 10000, 20000, 1, 0);
    for (int j = 0; j < 6; ++j) {
        boxes[0][j] = a.w[j];
        boxes[1][j] = a.w[j];
    }
    LxGeoBandEntry bands[3] = {{1, 1}, {2, 2}, {0, 0}};  // bands -39, -38, -37
    LxGeoBoxTable table(LxGeoBoxData{boxes, 2, bands, 3, -39, -37});
    EXPECT_EQ(table.Find(-38.4f, 1.5f), 1);
    EXPECT_EQ(table.Find(-38.6f, 1.5f), 0);
    // 62.6 rounds to 63, beyond the terrain table.
    LxGeoBoxTable terrain(kLxGeoTerrainTable);
    EXPECT_EQ(terrain.Find(62.6f, 10.0f), -1);
    // A band whose box numbers run past the table finds nothing.
    LxGeoBandEntry broken[1] = {{3, 9}};
    LxGeoBoxTable bad(LxGeoBoxData{boxes, 2, broken, 1, -38, -38});
    EXPECT_EQ(bad.Find(-38.2f, 1.5f), -1);
}

TEST(LxGeoAltTable, cached_box_edges_and_retry_after_a_miss) {
    SmallTable t;
    LxGeoAltTable table(t.data);
    LxGeoAltAid aid;
    const double inside[2] = {10.0, 20.2};
    ASSERT_TRUE(table.GetTerrainAltitude(&aid, inside, 0, 1000));
    EXPECT_EQ(aid.altitudeM, 120.0);
    EXPECT_EQ(aid.uncertaintyM, 10.0f);
    EXPECT_EQ(table.CachedBox(), 0);
    // On the cached box's edge: kept, though Find would not take it.
    const double edge[2] = {10.5, 20.2};
    ASSERT_TRUE(table.GetTerrainAltitude(&aid, edge, 0, 2000));
    EXPECT_EQ(aid.altitudeM, 120.0);
    // Disabled: a cleared aid.
    EXPECT_FALSE(table.GetTerrainAltitude(&aid, inside, 1, 2000));
    EXPECT_EQ(aid.uncertaintyM, 2000.0f);

    const double away[2] = {30.0, 20.2};
    EXPECT_FALSE(table.GetTerrainAltitude(&aid, away, 0, 5000));
    EXPECT_EQ(table.RetryMs(), 65000u);
    // No search until the minute has passed, even for a point inside a box.
    EXPECT_FALSE(table.GetTerrainAltitude(&aid, inside, 0, 64999));
    EXPECT_TRUE(table.GetTerrainAltitude(&aid, inside, 0, 65000));
}

TEST(LxGeoAltTable, nearest_altitude) {
    SmallTable t;
    LxGeoAltTable table(t.data);
    struct Case {
        double lat, lon;
        uint32_t radiusM;
        bool found;
        double altitude;
        float uncertainty;
    } cases[] = {
        {10.0, 20.2, 0, true, 120, 10.0f},   // inside: the box itself
        {10.0, 19.9, 0, false, 0, 2000.0f},  // radius 0 takes nothing outside
        // 0.01 degree west of box 1 at latitude 10: scaled by F = 0.991.
        {10.0, 19.99, 2000, true, 120, 10.0f + 0.01f * 0.991f * 111120.0f * 0.067f},
        {10.0, 19.99, 1000, false, 0, 2000.0f},
        // 0.02 degree south of box 1, within its longitudes.
        {9.48, 20.6, 5000, true, 120, 10.0f + 0.02f * 111120.0f * 0.067f},
        // South-west of the corner: the larger gap plus 0.4 of the smaller.
        {9.48, 19.98, 5000, true, 120,
         10.0f + (0.02f + 0.4f * 0.02f * 0.991f) * 111120.0f * 0.067f},
        {11.4, 20.5, 200000, false, 0, 2000.0f},  // band 11 is empty
    };
    for (const Case& c : cases) {
        LxGeoAltAid aid;
        EXPECT_EQ(table.GetNearestAltitude(&aid, c.lat, c.lon, c.radiusM), c.found)
            << c.lat << " " << c.lon << " " << c.radiusM;
        EXPECT_EQ(aid.altitudeM, c.altitude);
        EXPECT_NEAR(aid.uncertaintyM, c.uncertainty, 0.05f);
        if (c.found) {
            EXPECT_EQ(aid.latDeg, c.lat);
            EXPECT_EQ(aid.lonDeg, c.lon);
        }
    }
    // Far beyond: the uncertainty stops at 400 m.
    LxGeoAltAid aid;
    ASSERT_TRUE(table.GetNearestAltitude(&aid, 9.0, 20.5, 200000));
    EXPECT_EQ(aid.uncertaintyM, 400.0f);
}

TEST(LxGeoidModel, separation_on_the_grid) {
    LxGeoidModel model(0.0f);
    struct Case {
        float lat, lon, separation;
    } cases[] = {
        {90.0f, 30.0f, 0.0f},  {-90.0f, 30.0f, 0.0f},  {0.0f, -180.0f, 22.0f},
        {0.0f, 180.0f, 22.0f}, {0.0f, 170.0f, 32.0f},  {0.0f, 175.0f, 27.0f},
        {0.0f, 75.0f, -95.5f}, {89.999f, 0.0f, 13.0f}, {-89.999f, 0.0f, -30.0f},
        {0.0f, 540.0f, 22.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(model.GetSeparation(c.lat, c.lon), c.separation, 0.01f)
            << c.lat << " " << c.lon;
    }
}

TEST(LxGeoidModel, interpolates_an_injected_grid) {
    LxGeoidGrid grid = {};
    // Rows 10 N (8) and the equator (9): a plane rising 1 m per degree east
    // and 2 m per degree north between 0 and 10 E.
    grid[8][18] = 20;
    grid[8][19] = 30;
    grid[9][18] = 0;
    grid[9][19] = 10;
    LxGeoidModel model(0.0f, grid);
    EXPECT_NEAR(model.GetSeparation(0.0f, 0.0f), 0.0f, 1e-5);
    EXPECT_NEAR(model.GetSeparation(5.0f, 5.0f), 15.0f, 1e-4);
    EXPECT_NEAR(model.GetSeparation(2.5f, 7.5f), 12.5f, 1e-4);
    EXPECT_NEAR(model.GetSeparation(10.0f, 2.0f), 22.0f, 1e-4);
}

TEST(LxGeoidModel, msl_height_cache_and_below_sea_level) {
    LxGeoidModel model(0.25f);
    float N = 0.0f, H = 0.0f;
    // Death Valley: inside a below-sea-level box, a negative height stays.
    EXPECT_TRUE(model.GetMslHeight(36.25f, -116.8f, -100.0f, &N, &H, false));
    EXPECT_TRUE(model.InsideBelowSeaLevel());
    EXPECT_NEAR(H, -100.0f - N, 1e-4);
    EXPECT_LT(H, 0.0f);
    // Close by: the cached separation, not recomputed.
    const float cached = N;
    EXPECT_FALSE(model.GetMslHeight(36.3f, -116.9f, 50.0f, &N, &H, false));
    EXPECT_EQ(N, cached);
    // Outside every box a negative height becomes 0, unless asked not to.
    EXPECT_TRUE(model.GetMslHeight(10.0f, 20.0f, -30.0f, &N, &H, false));
    EXPECT_FALSE(model.InsideBelowSeaLevel());
    EXPECT_EQ(H, 0.0f);
    EXPECT_FALSE(model.GetMslHeight(10.0f, 20.0f, -30.0f, &N, &H, true));
    EXPECT_NEAR(H, -30.0f - N, 1e-4);
    // A zero radius recomputes every time.
    LxGeoidModel always(0.0f);
    EXPECT_TRUE(always.GetMslHeight(10.0f, 20.0f, 0.0f, &N, &H, false));
    EXPECT_TRUE(always.GetMslHeight(10.0f, 20.0f, 0.0f, &N, &H, false));
}

TEST(LxGeoidModel, shipped_below_sea_level_boxes) {
    const LxGeoBoxTable below(kLxGeoBelowSeaTable);
    struct Case {
        float lat, lon;
        bool inside;
    } cases[] = {
        {-49.5f, -68.3f, true}, {13.5f, 40.5f, true},   {29.0f, 27.0f, true},
        {31.2f, 35.4f, true},   {31.7f, 35.5f, true},   {32.5f, 35.6f, true},
        {33.2f, -115.5f, true}, {36.5f, -117.0f, true}, {36.5f, -115.0f, false},
        {0.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(below.Find(c.lat, c.lon) >= 0, c.inside) << c.lat << " " << c.lon;
    }
}

}  // namespace
