#pragma once

#include <cstdint>

#include "location_service/library/LbsCellTypes.h"
#include "location_service/library/LbsWlanTypes.h"
#include "location_service/library/databases/LbsDownloadedWlanDb.h"
#include "location_service/library/databases/LbsLearnedWlanDb.h"
#include "location_service/library/databases/LbsWlanTileSet.h"
#include "location_service/library/protocol/Lbs1CodecContext.h"

// What the host gives the library for WLAN data.
struct LbsWlanCallbacks {
    // kind: 0 once, 3 start periodic scans, 4 stop them.
    void (*cbLbsWlanDataReq)(int32_t kind) = nullptr;
};

// The samples of one access point heard while GNSS fixes were good.
struct LbsWlanMeasRecord {
    static constexpr uint32_t kMaxSamples = 50;
    // Sample positions are differences to the base in this unit (degrees).
    static constexpr double kDifferenceUnitDeg = 1.0 / 262144.0;

    struct Sample {
        int16_t latitudeDiff = 0;
        int16_t longitudeDiff = 0;
        int8_t altitudeDiff = 0;
        uint16_t uncertainty = 0;
        int8_t rssi = 0;
    };

    uint32_t lastSampleAtMs = 0;
    uint32_t lastComputationAtMs = 0;
    uint32_t windowStartMs = 0;
    Sample samples[kMaxSamples];
    float baseLatitude = 0.0f;
    float baseLongitude = 0.0f;
    int16_t baseAltitude = 0;
    uint8_t mac[6] = {};
    uint8_t sampleCount = 0;
    uint8_t windowOpen = 0;
    uint8_t inUse = 0;
    uint8_t lastResult = 0;

    double SampleLatitude(uint32_t i) const;
    double SampleLongitude(uint32_t i) const;
    int32_t SampleAltitude(uint32_t i) const;
};

class LXLBSEngineBase;

// Learning of access-point positions: a table of measurement records.
class LbsWlanPosAlgApi {
  public:
    static constexpr uint32_t kRecords = 100;
    static constexpr uint32_t kWindowMs = 2000;
    static constexpr uint32_t kCollectMs = 60000;
    static constexpr uint32_t kForgetMs = 900000;
    static constexpr uint16_t kMaxFixUncertaintyM = 50;

    void Clear();
    void AddMeasInfoRecord(uint32_t index, const uint8_t mac[6], int8_t rssi, const LbsFix& fix,
                           uint32_t now);
    void AddMeasurement(const uint8_t mac[6], int8_t rssi, const LbsFix& fix, uint32_t now);
    void UpdateRecords(LXLBSEngineBase& engine, const LbsFix& fix, const LbsWlanScanList& scan);
    void ComputeAll(LXLBSEngineBase& engine);

    const LbsWlanMeasRecord& Record(uint32_t i) const { return m_records[i]; }
    uint32_t ComputedCount() const { return m_computed; }

  private:
    LbsWlanMeasRecord m_records[kRecords];
    uint32_t m_computed = 0;
};

// The WLAN half of the location library: learned access points and the
// downloaded tiles, the last scan, lookups for the WLAN position algorithm,
// uploads and downloads, and learning.
class LbsWlanMgr {
  public:
    LbsWlanMgr(const LbsDbKey& key, LXLBSEngineBase& engine);
    ~LbsWlanMgr();

    LbsWlanMgr(const LbsWlanMgr&) = delete;
    LbsWlanMgr& operator=(const LbsWlanMgr&) = delete;

    void Init(const LbsWlanCallbacks& callbacks, uint8_t* downloadedBuffer, uint32_t downloadedSize,
              uint8_t* learnedBuffer, uint32_t learnedSize);
    void Save();

    void RequestData(int32_t kind);
    void Start();
    void Stop();
    void RequestOnce();

    int32_t IsScanFresh() const;
    void StoreScan(const LbsWlanScanList& scan);
    int32_t FindAp(const uint8_t mac[6], LbsWlanApFix& out);
    int32_t SelectTile(bool byPosition, double latitudeDeg, double longitudeDeg);
    void SaveAp(const LbsWlanApFix& apFix);

    int32_t EncodeLearnedWlans(Lbs1CodecContext& codec);
    int32_t DecodeDownloadedWlans(Lbs1CodecContext& codec, uint32_t count);

    // Marks at most `limit` unsent records prepared; the number unsent.
    uint32_t PrepareUpload(int32_t limit);
    void UploadDone(bool ok);

    // One scan with the last good GNSS fix, for learning.
    void UpdateRecords(const LbsFix& fix, const LbsWlanScanList& scan);

    // The scan the WLAN position works on; the engine clears it after each
    // position, while the last scan stays for freshness and tile choice.
    const LbsWlanScanList& CurrentScan() const { return m_currentScan; }
    void ClearCurrentScan() { m_currentScan.count = 0; }
    const LbsWlanScanList& LastScan() const { return m_lastScan; }

    LbsLearnedWlanDb& LearnedWlans() { return m_learned; }
    LbsDownloadedWlanDb& Tile() { return m_tile; }
    LbsWlanTileSet& Tiles() { return m_tiles; }
    LbsWlanPosAlgApi& PosAlg() { return m_posAlg; }
    bool IsRequested() const { return m_requested != 0; }

  private:
    uint8_t m_requested = 0;
    LbsDownloadedWlanDb m_tile;
    LbsLearnedWlanDb m_learned;
    LbsWlanScanList m_lastScan;
    uint32_t m_scanAtMs = 0;
    LbsWlanPosAlgApi m_posAlg;
    LbsWlanScanList m_currentScan;
    void (*m_dataRequest)(int32_t kind) = nullptr;
    LbsWlanTileSet m_tiles;
    LXLBSEngineBase& m_engine;
};

// The list coder's way to the WLAN manager: kLbsNoManager when there is none.
int32_t LbsEncodeLearnedWlans(LbsWlanMgr* mgr, Lbs1CodecContext& codec);
int32_t LbsDecodeDownloadedWlans(LbsWlanMgr* mgr, Lbs1CodecContext& codec, uint32_t count);
