/*
 * Checks the downloaded access point tile and the set that keeps several such tiles in files. One
 * LbsDownloadedWlanDb holds the tile in memory, over a buffer the caller owns, while
 * LbsWlanTileSet keeps a table of descriptions in a master file and the records of each tile in a
 * file of its own. LoadMaster ties the set to the tile in memory and has to come before
 * SaveMaster. The fake host keeps its files in memory, so tests can shorten them or overwrite
 * single words and load again. Tile age comes from a clock that the tests move by hand.
 */
#include "location_service/library/databases/LbsWlanTileSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "location_service/library/LbsConfig.h"
#include "location_service/library/databases/LbsGeo.h"
#include "location_service/tests/FakeLbsHost.h"

namespace {

// Key of the master file in the fake host: file id and index. Index 0 is the master, and the tiles
// take indexes from 1 on.
constexpr std::pair<int32_t, int32_t> kMaster{kLbsFileIdDownloadedWlan, 0};

// Now is a plain function with no state of its own, so the time lives here. Fixture sets it back,
// because some tests move it on by a week and the next test would inherit that.
uint32_t g_now = 1700000000;
uint32_t Now() {
    return g_now;
}

lbs1::WlanRecord Ap(uint8_t last, double latitude, double longitude) {
    lbs1::WlanRecord r;
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, last};
    std::memcpy(r.ap.mac, mac, 6);
    r.location.latitude = LbsLatitudeToInt(latitude);
    r.location.longitude = LbsLongitudeToInt(longitude);
    return r;
}

struct Fixture {
    FakeLbsHost host;
    // Declared before tile, which is given a raw pointer to it, so the buffer outlives its user.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(12 + 20 * 16);
    LbsDownloadedWlanDb tile{LbsConfig::kDefaultDbKey};
    LbsWlanTileSet tiles;

    // The tile gets its buffer before the set gets the tile. LoadMaster finds no file here, but
    // the call is still needed: a set that has never had a tile refuses SaveMaster with -2.
    Fixture() {
        g_now = 1700000000;
        tile.SetBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()));
        tiles.SetWallClock(Now);
        // No master file yet.
        tiles.LoadMaster(&tile);
    }
    // A download: the centre first, the farthest last, as the server sends.
    void Download(double latitude, double longitude, uint8_t firstMac = 0x10) {
        tile.Clear();
        // The order carries meaning: the first record becomes the centre and the last gives the
        // radius, 0.004 degrees or about 445 m.
        const double offsets[] = {0.0, 0.001, -0.002, 0.004};
        // Four records use firstMac and the three values below it, so 0x10 gives 0x10 down to
        // 0x0D. Tiles that must not share addresses need start values at least four apart.
        uint8_t mac = firstMac;
        for (double d : offsets) {
            LbsDownloadedWlanRef ref;
            // A failed ASSERT in a helper only leaves the helper; the calling test goes on.
            ASSERT_TRUE(tile.Add(ref));
            // Descending MACs, so that the sort has work to do.
            LbsDownloadedWlanDb::FillFromEntry(ref, Ap(mac--, latitude + d, longitude));
        }
    }
    // Uses the binary search, which works on sorted records only. A tile that was filled but not
    // yet saved therefore answers false even for addresses it holds.
    bool Finds(uint8_t last) {
        const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, last};
        LbsDownloadedWlanRef ref;
        return tile.FindSorted(mac, ref) != nullptr;
    }
    std::vector<uint8_t> Master() { return host.files[kMaster]; }
    // Overwrites one word of the stored master file, which must already exist and be long enough.
    // Offset 4 is the tile count, offset 8 the current tile index, and from 12 on follow
    // descriptions of 24 bytes, whose second word is the record count.
    void SetMasterWord(size_t offset, uint32_t value) {
        std::memcpy(host.files[kMaster].data() + offset, &value, 4);
    }
};

TEST(LbsDownloadedWlanDb, a_download_takes_its_centre_and_radius_from_the_server_order) {
    Fixture f;
    f.Download(60.0, 24.0);
    EXPECT_EQ(f.tile.CentreLatitude(), LbsLatitudeToInt(60.0));
    const int32_t radius = f.tile.Radius();
    // LbsGeoDistanceInt takes longitude before latitude, the other way round from SetCentre.
    EXPECT_EQ(radius, LbsGeoDistanceInt(LbsLongitudeToInt(24.0), LbsLatitudeToInt(60.0),
                                        LbsLongitudeToInt(24.0), LbsLatitudeToInt(60.004)));
    // Unsaved changes: a binary search finds nothing yet.
    EXPECT_FALSE(f.Finds(0x10));
    LbsDownloadedWlanRef ref;
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x0F};
    // The linear search does not need sorted records and finds the second one before any save.
    EXPECT_TRUE(f.tile.FindLinear(mac, ref));

    // Save is what sorts the records, and from here on the binary search works. The radius has to
    // be kept apart from them, because the farthest record is no longer the last.
    ASSERT_EQ(f.tile.Save(3), 0);
    EXPECT_TRUE(f.host.Logged("WNMR after sort 4 records"));
    // Sorting lost the download order but kept the radius.
    EXPECT_EQ(f.tile.Radius(), radius);
    for (uint8_t m = 0x0D; m <= 0x10; ++m) EXPECT_TRUE(f.Finds(m)) << int(m);
    EXPECT_FALSE(f.Finds(0x11));
    const uint8_t* first = f.tile.RecordAt(0);
    // The smallest address, 0x0D, was downloaded last and is now first. Byte 15 of the record is
    // the last byte of its MAC.
    EXPECT_EQ(first[15], 0x0D);
}

// The position is inside while R - d is at least min(R / 2, 300). Here d is about 1112 m, so half
// the radius is above 300 and the margin is 300 in the first three rows: 300 left over is inside,
// 299 is out. In the last row the position is already beyond the radius.
TEST(LbsDownloadedWlanDb, out_of_range_keeps_a_margin_from_the_edge) {
    Fixture f;
    f.Download(60.0, 24.0);
    ASSERT_EQ(f.tile.Save(1), 0);
    const double latitude = 60.01;
    const int32_t d = LbsGeoDistanceInt(LbsLongitudeToInt(24.0), LbsLatitudeToInt(60.0),
                                        LbsLongitudeToInt(24.0), LbsLatitudeToInt(latitude));
    struct Case {
        int32_t radius;
        bool out;
    };
    // R - d against min(R / 2, 300): exactly equal is inside.
    const Case cases[] = {{d + 300, false}, {d + 299, true}, {d + 1000, false}, {d - 1, true}};
    for (const Case& c : cases) {
        f.tile.SetCentre(LbsLatitudeToInt(60.0), LbsLongitudeToInt(24.0), c.radius);
        EXPECT_EQ(f.tile.OutOfRange(latitude, 24.0), c.out) << c.radius;
    }
    // Small tiles keep half their radius as the margin.
    f.tile.SetCentre(LbsLatitudeToInt(latitude), LbsLongitudeToInt(24.0), 400);
    // The position is the centre itself, so the whole 400 m are left against a margin of 200.
    EXPECT_FALSE(f.tile.OutOfRange(latitude, 24.0));
    // Latitude and longitude both 0 stand for "no last position" and count as out of range, with a
    // message of their own. The same answer comes for a cleared tile, whatever the position.
    EXPECT_TRUE(f.tile.OutOfRange(0.0, 0.0));
    EXPECT_TRUE(f.host.Logged("out of range - no last known pos"));
    f.tile.Clear();
    EXPECT_TRUE(f.tile.OutOfRange(latitude, 24.0));
}

TEST(LbsWlanTileSet, a_saved_tile_comes_back_with_its_description) {
    Fixture f;
    EXPECT_TRUE(f.host.Logged("Open WNMR master file for read failed"));
    // This set was never given a tile by LoadMaster, so there is nothing to save.
    EXPECT_EQ(LbsWlanTileSet().SaveMaster(), -2);
    f.Download(60.0, 24.0);
    const int32_t radius = f.tile.Radius();
    ASSERT_EQ(f.tiles.SaveMaster(), 0);
    EXPECT_TRUE(f.host.Logged("saved db to empty tile[0]"));
    // The master is a 12-byte head and one description of 24 bytes. The records themselves go to
    // the file with index 1.
    ASSERT_EQ(f.Master().size(), 12u + 24u);
    EXPECT_TRUE(f.host.files.count({kLbsFileIdDownloadedWlan, 1}));

    // A second buffer, tile and set make sure that what is checked below came from the files and
    // not from objects still in memory.
    std::vector<uint8_t> buffer(f.buffer.size());
    LbsDownloadedWlanDb tile(LbsConfig::kDefaultDbKey);
    tile.SetBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()));
    LbsWlanTileSet tiles;
    ASSERT_EQ(tiles.LoadMaster(&tile), 0);
    EXPECT_EQ(tiles.TileCount(), 1u);
    // LoadMaster also reads the current tile, which is why the four records are there without a
    // call to LoadTile. The radius comes back although the records are sorted by now.
    EXPECT_EQ(tiles.CurrentTile(), 0);
    EXPECT_EQ(tiles.Description(0).savedAt, g_now);
    EXPECT_EQ(tile.Count(), 4u);
    EXPECT_EQ(tile.Radius(), radius);
    EXPECT_EQ(tile.CentreLatitude(), LbsLatitudeToInt(60.0));
}

// With two tiles only 0 and 1 are valid. Index 2 is one past the end, and 199 is below the table
// limit of 200 but names no described tile. A bad index does not fail the load: it returns 0, has
// no current tile and leaves the buffer empty.
TEST(LbsWlanTileSet, the_current_tile_index_must_name_a_described_tile) {
    struct Case {
        int32_t index;
        int32_t current;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, -1}, {-1, -1}, {-5, -1}, {199, -1}};
    for (const Case& c : cases) {
        Fixture f;
        f.Download(60.0, 24.0);
        ASSERT_EQ(f.tiles.SaveMaster(), 0);
        // The second download starts at 0x30 and has another centre, so it gets a slot of its own
        // and does not replace the first.
        f.Download(61.0, 24.0, 0x30);
        ASSERT_EQ(f.tiles.SaveMaster(), 0);
        ASSERT_EQ(f.tiles.TileCount(), 2u);
        f.SetMasterWord(8, static_cast<uint32_t>(c.index));

        std::vector<uint8_t> buffer(f.buffer.size());
        LbsDownloadedWlanDb tile(LbsConfig::kDefaultDbKey);
        tile.SetBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()));
        LbsWlanTileSet tiles;
        ASSERT_EQ(tiles.LoadMaster(&tile), 0) << c.index;
        EXPECT_EQ(tiles.CurrentTile(), c.current) << c.index;
        EXPECT_EQ(tile.Count(), c.current < 0 ? 0u : 4u) << c.index;
    }
}

TEST(LbsWlanTileSet, a_short_master_file_leaves_the_table_as_it_was) {
    Fixture f;
    f.Download(60.0, 24.0);
    ASSERT_EQ(f.tiles.SaveMaster(), 0);
    const std::vector<uint8_t> master = f.Master();
    struct Case {
        size_t length;
        const char* message;
    };
    // Each length is one byte short: 11 of the 12-byte head, and 23 of the 24 bytes of the only
    // description.
    const Case cases[] = {{11, "Invalid master file"}, {12 + 23, "Invalid master tile info"}};
    for (const Case& c : cases) {
        f.host.files[kMaster] = std::vector<uint8_t>(master.begin(), master.begin() + c.length);
        EXPECT_EQ(f.tiles.LoadMaster(&f.tile), -6) << c.message;
        EXPECT_TRUE(f.host.Logged(c.message));
        // The old table must survive a failed load, so the new one may take its place only once it
        // has been read whole. The file has to be closed on this path as well.
        EXPECT_EQ(f.tiles.TileCount(), 1u);
        EXPECT_EQ(f.tiles.Description(0).fileIndex, 1u);
        EXPECT_EQ(f.host.openFiles, 0);
    }
    // A count above 200 reads as 200, and then the file is short.
    f.host.files[kMaster] = master;
    // Even cut to 200 descriptions the master would need 12 + 200 x 24 = 4812 bytes, and it has
    // 36.
    f.SetMasterWord(4, 1000);
    EXPECT_EQ(f.tiles.LoadMaster(&f.tile), -6);
}

TEST(LbsWlanTileSet, a_tile_whose_count_disagrees_is_dropped) {
    struct Case {
        uint32_t described;
        int32_t result;
    };
    const Case cases[] = {{4, 0}, {5, -6}, {0, -6}};
    for (const Case& c : cases) {
        Fixture f;
        f.Download(60.0, 24.0);
        ASSERT_EQ(f.tiles.SaveMaster(), 0);
        // Changes the record count in the description of tile 0; the tile's own file still holds
        // four records.
        f.SetMasterWord(12 + 4, c.described);
        // An index of -1 means no current tile, so LoadMaster leaves the tile unread and LoadTile
        // below is the first to compare the counts.
        f.SetMasterWord(8, 0xFFFFFFFF);
        LbsWlanTileSet tiles;
        ASSERT_EQ(tiles.LoadMaster(&f.tile), 0);
        // Empties the shared buffer, so that the counts checked afterwards come from LoadTile and
        // not from the earlier download.
        f.tile.Clear();
        EXPECT_EQ(tiles.LoadTile(0), c.result) << c.described;
        // A file index of 0 marks an empty slot. The mismatch itself returns -6 and clears the
        // slot, so asking for the same tile again returns -2.
        EXPECT_EQ(tiles.Description(0).fileIndex, c.result == 0 ? 1u : 0u) << c.described;
        if (c.result != 0) {
            EXPECT_EQ(f.tile.Count(), 0u);
            EXPECT_EQ(tiles.LoadTile(0), -2) << "deleted";
        }
    }
}

TEST(LbsWlanTileSet, a_refused_file_index_reuses_the_farthest_tile) {
    Fixture f;
    // The host refuses a file index above 2, which stands for storage that is full after two
    // tiles.
    f.host.maxFileIndex = 2;
    f.Download(60.0, 24.0);
    ASSERT_EQ(f.tiles.SaveMaster(), 0);
    f.Download(50.0, 24.0, 0x30);
    ASSERT_EQ(f.tiles.SaveMaster(), 0);
    ASSERT_EQ(f.tiles.TileCount(), 2u);
    // A third tile near the first: index 3 is refused, the tile at 50 N is
    // farther away than the one at 60 N.
    f.Download(60.5, 24.0, 0x50);
    // The new centre is 0.5 degrees from the first tile and 10.5 degrees from the second, so slot
    // 1 is given up. The new tile takes over its file index 2 as well, and the table does not
    // grow.
    ASSERT_EQ(f.tiles.SaveMaster(), 0);
    EXPECT_TRUE(f.host.Logged("recycled farthest tile[1]"));
    EXPECT_EQ(f.tiles.TileCount(), 2u);
    EXPECT_EQ(f.tiles.CurrentTile(), 1);
    EXPECT_EQ(f.tiles.Description(1).fileIndex, 2u);
    EXPECT_EQ(f.tiles.Description(1).centreLatitude, LbsLatitudeToInt(60.5));
    EXPECT_FALSE(f.host.files.count({kLbsFileIdDownloadedWlan, 3}));
}

TEST(LbsWlanTileSet, slots_are_reused_by_age_then_by_centre) {
    Fixture f;
    f.Download(60.0, 24.0);
    ASSERT_EQ(f.tiles.SaveMaster(), 0);
    f.Download(50.0, 24.0, 0x30);
    ASSERT_EQ(f.tiles.SaveMaster(), 0);
    // The same area again replaces its own tile.
    f.Download(50.0, 24.0, 0x40);
    // The centre decides that this is the same tile, not the addresses, which differ from those of
    // the download before.
    ASSERT_EQ(f.tiles.SaveMaster(), 0);
    EXPECT_TRUE(f.host.Logged("recycled equal tile[1]"));
    EXPECT_EQ(f.tiles.TileCount(), 2u);
    // A week later the first tile is stale and goes first.
    g_now += 604801;
    f.Download(40.0, 24.0, 0x60);
    ASSERT_EQ(f.tiles.SaveMaster(), 0);
    EXPECT_TRUE(f.host.Logged("recycled tile[0] ts="));
    EXPECT_EQ(f.tiles.CurrentTile(), 0);
    EXPECT_EQ(f.tiles.Description(0).centreLatitude, LbsLatitudeToInt(40.0));
}

TEST(LbsWlanTileSet, an_unchanged_tile_keeps_its_slot) {
    Fixture f;
    f.Download(60.0, 24.0);
    ASSERT_EQ(f.tiles.SaveMaster(), 0);
    f.Download(50.0, 24.0, 0x30);
    ASSERT_EQ(f.tiles.SaveMaster(), 0);
    // Reading the two tiles one after the other leaves the second in memory with no unsaved
    // change.
    ASSERT_EQ(f.tiles.LoadTileByPosition(60.0, 24.0), 1);
    ASSERT_EQ(f.tiles.LoadTileByPosition(50.0, 24.0), 1);
    // Both tiles are stale now; the one in memory was read, not changed, and
    // must not move into the first stale slot without its records.
    g_now += 604801;
    ASSERT_EQ(f.tiles.SaveMaster(), 0);
    EXPECT_EQ(f.tiles.CurrentTile(), 1);
    EXPECT_EQ(f.tiles.Description(0).centreLatitude, LbsLatitudeToInt(60.0));
    // The save renews the time of the slot although the records were not changed.
    EXPECT_EQ(f.tiles.Description(1).savedAt, g_now);
    // Slot 0 must still lead to the records at 60 N. Had the unchanged tile moved there, the
    // description and the records would no longer belong together.
    ASSERT_EQ(f.tiles.LoadTileByPosition(60.0, 24.0), 1);
    EXPECT_TRUE(f.Finds(0x10));
}

TEST(LbsWlanTileSet, tiles_are_chosen_by_position_or_by_the_scanned_access_points) {
    Fixture f;
    f.Download(60.0, 24.0, 0x10);
    ASSERT_EQ(f.tiles.SaveMaster(), 0);
    f.Download(50.0, 24.0, 0x30);
    ASSERT_EQ(f.tiles.SaveMaster(), 0);
    f.tile.SetCentre(f.tile.CentreLatitude(), f.tile.CentreLongitude(), 5000);

    // A position of 0, 0 is treated as unknown and picks no tile; 10 N is a real position that
    // lies in none of them.
    EXPECT_EQ(f.tiles.LoadTileByPosition(0.0, 0.0), 0);
    EXPECT_EQ(f.tiles.LoadTileByPosition(10.0, 24.0), 0);
    EXPECT_TRUE(f.host.Logged("not covered by tiles"));
    // About 111 m from the centre of a tile with a radius of 445 m: 334 m are left and the margin
    // is 222 m, so the tile covers it.
    ASSERT_EQ(f.tiles.LoadTileByPosition(60.001, 24.0), 1);
    EXPECT_EQ(f.tiles.CurrentTile(), 0);
    EXPECT_TRUE(f.Finds(0x10));

    LbsWlanScanList scan;
    scan.count = 3;
    // Tile 1 holds 0x2D to 0x30, so two of the three are hits. Tile 0 holds 0x0D to 0x10 and has
    // none.
    const uint8_t seen[] = {0x2F, 0x30, 0x99};
    for (int i = 0; i < 3; ++i) {
        const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, seen[i]};
        std::memcpy(scan.accessPoints[i].mac, mac, 6);
    }
    ASSERT_EQ(f.tiles.LoadTileByScan(scan), 1);
    EXPECT_TRUE(f.host.Logged("tile[1] has 2 hits - max"));
    EXPECT_EQ(f.tiles.CurrentTile(), 1);
    EXPECT_TRUE(f.Finds(0x30));

    // No hit anywhere: the current tile stays in memory.
    scan.count = 1;
    scan.accessPoints[0].mac[5] = 0x99;
    // Only the first entry counts now, and no tile holds it. The entries left behind it in the
    // array would hit tile 1 but are past the count.
    EXPECT_EQ(f.tiles.LoadTileByScan(scan), 0);
    EXPECT_EQ(f.tiles.CurrentTile(), 1);
    EXPECT_TRUE(f.Finds(0x30));
}

}  // namespace
