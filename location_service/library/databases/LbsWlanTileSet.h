#pragma once

#include <cstdint>

#include "location_service/library/LbsWlanTypes.h"
#include "location_service/library/databases/LbsDownloadedWlanDb.h"

// The stored downloaded WLAN tiles: a master file (file id 5, index 0, not
// enciphered, little-endian) describes up to 200 tiles, each a tile file at
// the same file id and its own index; one tile is held in memory.
class LbsWlanTileSet {
  public:
    static constexpr uint32_t kMaxTiles = 200;
    static constexpr uint32_t kHeaderBytes = 12;
    static constexpr uint32_t kDescriptionBytes = 24;
    // A tile not saved for this long is the first to give its slot.
    static constexpr uint32_t kStaleSeconds = 604800;
    // A tile whose centre lies this close to another's replaces it.
    static constexpr int32_t kSameCentreM = 9;

    struct TileDescription {
        uint32_t savedAt = 0;  // seconds since 1970
        uint32_t recordCount = 0;
        uint32_t fileIndex = 0;  // 0: deleted
        int32_t centreLatitude = 0;
        int32_t centreLongitude = 0;
        uint32_t radiusM = 0;
    };

    // Seconds since 1970.
    using WallClock = uint32_t (*)();

    LbsWlanTileSet();

    int32_t LoadMaster(LbsDownloadedWlanDb* database);
    int32_t SaveMaster();
    // By table position; 0 when loaded (or already), -2 for a deleted tile,
    // -6 when its file fails.
    int32_t LoadTile(uint32_t tile);
    int32_t LoadTileByPosition(double latitudeDeg, double longitudeDeg);
    int32_t LoadTileByScan(const LbsWlanScanList& scan);

    void SetWallClock(WallClock clock) { m_clock = clock; }
    // The tile in memory was replaced by a download: it is no stored tile.
    void DropLoaded() { m_loadedIndex = 0; }

    uint32_t TileCount() const { return m_tileCount; }
    int32_t CurrentTile() const { return m_currentTile; }
    uint32_t LoadedFileIndex() const { return m_loadedIndex; }
    const TileDescription& Description(uint32_t tile) const { return m_tiles[tile]; }

  private:
    bool Covers(uint32_t tile, int32_t latitude, int32_t longitude);
    // Chooses the slot of the loaded tile and writes it.
    int32_t StoreTile(uint32_t now);
    int32_t SaveTileTo(uint32_t tile, uint32_t fileIndex);
    uint32_t FreeFileIndex() const;

    uint32_t m_savedAt = 0;
    uint32_t m_tileCount = 0;
    int32_t m_currentTile = -1;
    TileDescription m_tiles[kMaxTiles];
    LbsDownloadedWlanDb* m_database = nullptr;
    int32_t m_fileId;
    uint32_t m_loadedIndex = 0;
    WallClock m_clock;
};
