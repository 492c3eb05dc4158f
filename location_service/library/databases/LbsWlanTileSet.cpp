/*
 * Keeps downloaded WLAN tiles in files and chooses which one is held in memory. LoadMaster must
 * come first, since it supplies the database the other operations work on and fills the table of
 * descriptions. LoadTile brings a tile in by table position, and the searches by position and by
 * scan go through it. SaveMaster stores the tile in memory, refreshes its description and then
 * writes the table. m_currentTile is a table position, while m_loadedIndex is the file index of
 * the tile in memory, 0 when it matches no file.
 */
#include "location_service/library/databases/LbsWlanTileSet.h"

#include <algorithm>
#include <ctime>

#include "location_service/library/LbsOs.h"
#include "location_service/library/databases/LbsGeo.h"
#include "location_service/library/databases/LbsRecordBytes.h"

using namespace lbs_bytes;

namespace {

// The master owns index 0, so tile files start at 1 and a description can use 0 for deleted.
constexpr int32_t kMasterIndex = 0;
constexpr int32_t kMaxEdgeMarginM = LbsDownloadedWlanDb::kMaxEdgeMarginM;

uint32_t SystemSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// Reads exactly `length` bytes; the host may hand them over in pieces.
bool ReadAll(int32_t fileId, uint8_t* buffer, uint32_t length) {
    uint32_t done = 0;
    // A length of 0 succeeds without a read, which lets a master file with no tiles load. A result
    // of 0 or less before the end counts as failure.
    while (done < length) {
        const int32_t got = LbsOsNvsFileRead(fileId, kMasterIndex, buffer + done,
                                             static_cast<int32_t>(length - done));
        if (got <= 0)
            return false;
        done += static_cast<uint32_t>(got);
    }
    return true;
}

bool WriteAll(int32_t fileId, const uint8_t* buffer, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        const int32_t put = LbsOsNvsFileWrite(fileId, kMasterIndex, buffer + done,
                                              static_cast<int32_t>(length - done));
        if (put <= 0)
            return false;
        done += static_cast<uint32_t>(put);
    }
    return true;
}

// Six four-byte fields fill the 24 bytes of kDescriptionBytes. GetDescription must read the same
// offsets.
void PutDescription(uint8_t* p, const LbsWlanTileSet::TileDescription& d) {
    PutU32(p, d.savedAt);
    PutU32(p + 4, d.recordCount);
    PutU32(p + 8, d.fileIndex);
    PutI32(p + 12, d.centreLatitude);
    PutI32(p + 16, d.centreLongitude);
    PutU32(p + 20, d.radiusM);
}

LbsWlanTileSet::TileDescription GetDescription(const uint8_t* p) {
    LbsWlanTileSet::TileDescription d;
    d.savedAt = U32(p);
    d.recordCount = U32(p + 4);
    d.fileIndex = U32(p + 8);
    d.centreLatitude = I32(p + 12);
    d.centreLongitude = I32(p + 16);
    d.radiusM = U32(p + 20);
    return d;
}

// A stored radius above INT32_MAX would not fit the signed distance arithmetic: 3000000000 becomes
// 2147483647.
int32_t ClampRadius(uint32_t radius) {
    return radius > INT32_MAX ? INT32_MAX : static_cast<int32_t>(radius);
}

}  // namespace

LbsWlanTileSet::LbsWlanTileSet() : m_fileId(kLbsFileIdDownloadedWlan), m_clock(SystemSeconds) {}

int32_t LbsWlanTileSet::LoadMaster(LbsDownloadedWlanDb* database) {
    LbsDebugPrint(kLbsLevelInfo, "Load master file and tile\n");
    if (!database)
        return -2;
    // Set before any file access, so the database stays attached even when no master file can be
    // read and tiles can still be saved later.
    m_database = database;
    if (LbsOsNvsFileOpen(m_fileId, kMasterIndex, kLbsNvsModeRead) != 1) {
        LbsDebugPrint(kLbsLevelWarning, "Open WNMR master file for read failed\n");
        return -6;
    }
    uint8_t header[kHeaderBytes];
    if (!ReadAll(m_fileId, header, kHeaderBytes)) {
        LbsOsNvsFileClose(m_fileId, kMasterIndex);
        LbsDebugPrint(kLbsLevelError, "Invalid master file\n");
        return -6;
    }
    // The header holds the save time at 0, the tile count at 4 and the current tile at 8. The cap
    // keeps a larger count from the file within the 200 entries of the table.
    const uint32_t count = std::min(U32(header + 4), kMaxTiles);
    // Read into a copy, so that a short file leaves the table as it was.
    uint8_t table[kMaxTiles * kDescriptionBytes];
    if (!ReadAll(m_fileId, table, count * kDescriptionBytes)) {
        LbsOsNvsFileClose(m_fileId, kMasterIndex);
        LbsDebugPrint(kLbsLevelError, "Invalid master tile info\n");
        return -6;
    }
    LbsOsNvsFileClose(m_fileId, kMasterIndex);
    m_savedAt = U32(header);
    m_tileCount = count;
    for (uint32_t i = 0; i < count; ++i) m_tiles[i] = GetDescription(table + i * kDescriptionBytes);
    // Entries past the count are reset, so nothing from an earlier table remains there.
    for (uint32_t i = count; i < kMaxTiles; ++i) m_tiles[i] = TileDescription{};
    // Only a described tile can be the current one; a negative index from
    // the file names none.
    const int32_t current = I32(header + 8);
    if (current >= 0 && static_cast<uint32_t>(current) < m_tileCount) {
        m_currentTile = current;
        // A tile that fails to load does not fail the master: LoadTile marks it deleted and this
        // call still returns 0.
        LoadTile(static_cast<uint32_t>(current));
    } else {
        m_currentTile = -1;
    }
    return 0;
}

int32_t LbsWlanTileSet::LoadTile(uint32_t tile) {
    if (!m_database || tile >= m_tileCount)
        return -2;
    TileDescription& d = m_tiles[tile];
    if (d.fileIndex == 0)
        return -2;
    // The tile is already in memory, so its file is not read again.
    if (d.fileIndex == m_loadedIndex)
        return 0;
    // Loading replaces the records in memory, so no file is named as loaded until the new tile has
    // passed its checks.
    m_loadedIndex = 0;
    int32_t result = m_database->Load(static_cast<int32_t>(d.fileIndex));
    // The master table and the tile file must agree: a description of 120 records with a file of
    // 118 drops the tile, as does a described count of 0.
    if (result == 0 && (d.recordCount == 0 || m_database->Count() != d.recordCount)) {
        LbsDebugPrint(kLbsLevelWarning, "loaded tile size %d != info.size %d, drop tile\n",
                      static_cast<int32_t>(m_database->Count()),
                      static_cast<int32_t>(d.recordCount));
        result = -6;
    }
    if (result != 0) {
        // What is in memory is no tile any longer.
        m_database->Clear();
        // Marks the tile deleted so that searches skip it and StoreTile can reuse its slot. The
        // mark reaches the master file with the next SaveMaster.
        d.fileIndex = 0;
        return result < 0 ? result : -6;
    }
    // Centre and radius are set from the master table's description of the tile.
    m_database->SetCentre(d.centreLatitude, d.centreLongitude, ClampRadius(d.radiusM));
    m_loadedIndex = d.fileIndex;
    return 0;
}

bool LbsWlanTileSet::Covers(uint32_t tile, int32_t latitude, int32_t longitude) {
    const TileDescription& d = m_tiles[tile];
    const int32_t distance =
        LbsGeoDistanceInt(d.centreLongitude, d.centreLatitude, longitude, latitude);
    const int32_t radius = ClampRadius(d.radiusM);
    // A position near the rim does not count as covered. The margin is half the radius, at most
    // kMaxEdgeMarginM: radius 100 gives 50 or less, so a distance of 49 leaves 51 and is covered.
    // A radius of 0 covers nothing.
    const int64_t margin = std::min<int64_t>(radius / 2, kMaxEdgeMarginM);
    const bool covered = margin < static_cast<int64_t>(radius) - distance;
    LbsDebugPrint(kLbsLevelDebug, "tile id=%d coverage(%s) radius=%d distToCenter=%d\n",
                  static_cast<int32_t>(tile), covered ? "true" : "false", radius, distance);
    return covered;
}

int32_t LbsWlanTileSet::LoadTileByPosition(double latitudeDeg, double longitudeDeg) {
    // A tile database without room for records can hold no tile.
    if (!m_database || m_database->CapacityInRecords() == 0)
        return 0;
    // Exactly 0/0 stands for no known position.
    if (latitudeDeg == 0.0 && longitudeDeg == 0.0) {
        LbsDebugPrint(kLbsLevelDebug, "not covered - no last known pos\n");
        return 0;
    }
    const int32_t latitude = LbsLatitudeToInt(latitudeDeg);
    const int32_t longitude = LbsLongitudeToInt(longitudeDeg);
    // The first covering tile in table order that loads is taken, not the nearest. One that fails
    // to load is marked deleted by LoadTile and the search goes on. The result is 1 when a tile
    // was loaded, otherwise 0.
    for (uint32_t i = 0; i < m_tileCount; ++i) {
        if (m_tiles[i].fileIndex == 0 || !Covers(i, latitude, longitude))
            continue;
        if (LoadTile(i) != 0)
            continue;
        m_currentTile = static_cast<int32_t>(i);
        LbsDebugPrint(kLbsLevelInfo, "tile[%d] loaded\n", static_cast<int32_t>(i));
        return 1;
    }
    LbsDebugPrint(kLbsLevelDebug, "not covered by tiles\n");
    return 0;
}

int32_t LbsWlanTileSet::LoadTileByScan(const LbsWlanScanList& scan) {
    LbsDebugPrint(kLbsLevelDebug, "loadTileByMeas count=%d\n", static_cast<int32_t>(m_tileCount));
    if (!m_database)
        return 0;
    const int32_t scanned = std::clamp(scan.count, 0, LbsWlanScanList::kMaxAccessPoints);
    int32_t best = -1;
    int32_t bestHits = 0;
    // Each candidate is loaded into the one database to count how many scanned access points it
    // knows, so a search may read many files. The current tile is not a candidate.
    for (uint32_t i = 0; i < m_tileCount; ++i) {
        if (static_cast<int32_t>(i) == m_currentTile)
            continue;
        if (LoadTile(i) != 0) {
            LbsDebugPrint(kLbsLevelDebug, "tile[%d] not found (deleted)!\n",
                          static_cast<int32_t>(i));
            continue;
        }
        int32_t hits = 0;
        for (int32_t a = 0; a < scanned; ++a) {
            LbsDownloadedWlanRef ref;
            if (m_database->FindSorted(scan.accessPoints[a].mac, ref))
                ++hits;
        }
        LbsDebugPrint(kLbsLevelDebug, "tile[%d] %d hits\n", static_cast<int32_t>(i), hits);
        // Strictly more hits are needed, so a tie keeps the earlier tile and a tile without hits
        // is never chosen: hits of 2, 5 and 5 select the second.
        if (hits > bestHits) {
            bestHits = hits;
            best = static_cast<int32_t>(i);
        }
    }
    if (best < 0) {
        // The search left some other tile in memory; the current one
        // comes back.
        if (m_currentTile >= 0 && LoadTile(static_cast<uint32_t>(m_currentTile)) != 0)
            m_currentTile = -1;
        return 0;
    }
    m_currentTile = best;
    LbsDebugPrint(kLbsLevelInfo, "tile[%d] has %d hits - max\n", best, bestHits);
    // A later candidate may have replaced the best tile in memory. If it is still there, LoadTile
    // returns at once.
    if (LoadTile(static_cast<uint32_t>(best)) != 0) {
        m_currentTile = -1;
        return 0;
    }
    return 1;
}

// Finds the lowest file index that no described tile uses, or 0 when all 200 are taken: with 1, 2
// and 4 in use the answer is 3.
uint32_t LbsWlanTileSet::FreeFileIndex() const {
    for (uint32_t index = 1; index <= kMaxTiles; ++index) {
        bool used = false;
        for (uint32_t i = 0; i < m_tileCount && !used; ++i) used = m_tiles[i].fileIndex == index;
        if (!used)
            return index;
    }
    return 0;
}

// The description and m_loadedIndex change only after the write succeeds, so a failed save leaves
// them naming the former file.
int32_t LbsWlanTileSet::SaveTileTo(uint32_t tile, uint32_t fileIndex) {
    const int32_t result = m_database->Save(static_cast<int32_t>(fileIndex));
    if (result != 0)
        return result;
    m_tiles[tile].fileIndex = fileIndex;
    m_loadedIndex = fileIndex;
    return 0;
}

// Returns 0 when the tile is in its file, -2 when there are no records to store and -6 when
// writing fails. SaveMaster fills in the rest of the description.
int32_t LbsWlanTileSet::StoreTile(uint32_t now) {
    if (m_database->Count() == 0)
        return -2;
    // An unchanged tile is already in its file; writing it elsewhere would
    // write nothing at all.
    if (!m_database->IsModified() && m_loadedIndex != 0 && m_currentTile >= 0)
        return 0;
    const int32_t radius = m_database->Radius();
    const int32_t centreLatitude = m_database->CentreLatitude();
    const int32_t centreLongitude = m_database->CentreLongitude();
    int32_t slot = -1;
    int32_t farthest = -1;
    int32_t farthestDistance = -1;
    // One pass in table order takes the first slot that is deleted, stale or centred within 9 m of
    // the new tile, so a stale tile at 3 wins over a deleted one at 7. The farthest tile seen is
    // remembered as a fallback.
    for (uint32_t i = 0; i < m_tileCount && slot < 0; ++i) {
        const TileDescription& d = m_tiles[i];
        if (d.fileIndex == 0) {
            LbsDebugPrint(kLbsLevelDebug, "recycled deleted tile[%d]\n", static_cast<int32_t>(i));
            slot = static_cast<int32_t>(i);
            break;
        }
        // The first test keeps the unsigned difference from wrapping when the saved time is ahead
        // of the clock. The limit is seven days: saved at 1000, a tile is still kept at 605800 and
        // stale at 605801.
        if (now > d.savedAt && now - d.savedAt > kStaleSeconds) {
            LbsDebugPrint(kLbsLevelDebug, "recycled tile[%d] ts=%d now=%d\n",
                          static_cast<int32_t>(i), static_cast<int32_t>(d.savedAt),
                          static_cast<int32_t>(now));
            slot = static_cast<int32_t>(i);
            break;
        }
        const int32_t distance =
            LbsGeoDistanceInt(centreLongitude, centreLatitude, d.centreLongitude, d.centreLatitude);
        if (distance <= kSameCentreM) {
            LbsDebugPrint(kLbsLevelDebug, "recycled equal tile[%d] dist=%d, radius=%d/%d\n",
                          static_cast<int32_t>(i), distance, radius, ClampRadius(d.radiusM));
            slot = static_cast<int32_t>(i);
            break;
        }
        if (distance > farthestDistance) {
            farthestDistance = distance;
            farthest = static_cast<int32_t>(i);
        }
    }
    if (slot < 0 && m_tileCount < kMaxTiles - 1) {
        const uint32_t tile = m_tileCount;
        // File index is table position plus one, since 0 belongs to the master: position 4 goes to
        // file 5. If this save fails, control falls through to recycling a slot.
        const uint32_t fileIndex = m_tileCount + 1;
        if (m_database->Save(static_cast<int32_t>(fileIndex)) == 0) {
            m_tiles[tile] = TileDescription{};
            m_tiles[tile].fileIndex = fileIndex;
            m_tileCount = tile + 1;
            m_currentTile = static_cast<int32_t>(tile);
            m_loadedIndex = fileIndex;
            LbsDebugPrint(kLbsLevelInfo, "saved db to empty tile[%d]\n",
                          static_cast<int32_t>(tile));
            return 0;
        }
    }
    if (slot < 0) {
        if (farthest >= 0) {
            slot = farthest;
            LbsDebugPrint(kLbsLevelDebug, "recycled farthest tile[%d] max distance=%d\n", slot,
                          farthestDistance);
        } else {
            slot = 0;
            LbsDebugPrint(kLbsLevelDebug, "recycled tile[%d]\n", slot);
        }
        if (m_tileCount == 0)
            m_tileCount = 1;
    }
    m_currentTile = slot;
    LbsDebugPrint(kLbsLevelInfo, "Saved db to recycled tile[%d]\n", slot);
    TileDescription& d = m_tiles[slot];
    // A recycled tile's file is overwritten in place; a deleted slot has no index and takes the
    // lowest free one.
    const uint32_t fileIndex = d.fileIndex != 0 ? d.fileIndex : FreeFileIndex();
    if (fileIndex == 0)
        return -6;
    // Every save error becomes -6, because SaveMaster stops on that value alone and would take -2
    // for an empty database.
    return SaveTileTo(static_cast<uint32_t>(slot), fileIndex) == 0 ? 0 : -6;
}

int32_t LbsWlanTileSet::SaveMaster() {
    LbsDebugPrint(kLbsLevelInfo, "Save master file and tile\n");
    if (!m_database)
        return -2;
    const uint32_t now = m_clock();
    // The tile goes to its file before the master is opened, so the table written afterwards
    // carries the file index it really got. With an empty database (-2) the master is still
    // written, descriptions unchanged.
    const int32_t stored = StoreTile(now);
    if (stored == -6)
        return -6;
    if (stored == 0 && m_currentTile >= 0) {
        TileDescription& d = m_tiles[m_currentTile];
        d.radiusM = static_cast<uint32_t>(std::max(m_database->Radius(), 0));
        d.recordCount = m_database->Count();
        d.centreLatitude = m_database->CentreLatitude();
        d.centreLongitude = m_database->CentreLongitude();
        // Renewed even when the tile itself was unchanged, which restarts its seven days.
        d.savedAt = now;
    }
    if (LbsOsNvsFileOpen(m_fileId, kMasterIndex, kLbsNvsModeWrite) != 1) {
        LbsDebugPrint(kLbsLevelError, "Open WNMR master file for write failed\n");
        return -6;
    }
    m_savedAt = now;
    uint8_t header[kHeaderBytes];
    PutU32(header, m_savedAt);
    PutU32(header + 4, m_tileCount);
    // With no current tile, -1 is written, and LoadMaster reads it back as none.
    PutI32(header + 8, m_currentTile);
    if (!WriteAll(m_fileId, header, kHeaderBytes)) {
        LbsOsNvsFileClose(m_fileId, kMasterIndex);
        LbsDebugPrint(kLbsLevelError, "Failed to write master file\n");
        return -6;
    }
    uint8_t table[kMaxTiles * kDescriptionBytes];
    for (uint32_t i = 0; i < m_tileCount; ++i)
        PutDescription(table + i * kDescriptionBytes, m_tiles[i]);
    if (!WriteAll(m_fileId, table, m_tileCount * kDescriptionBytes)) {
        LbsOsNvsFileClose(m_fileId, kMasterIndex);
        LbsDebugPrint(kLbsLevelError, "Failed to write master tile info\n");
        return -6;
    }
    LbsOsNvsFileClose(m_fileId, kMasterIndex);
    return 0;
}
