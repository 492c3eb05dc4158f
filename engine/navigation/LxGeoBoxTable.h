#pragma once

#include <cstdint>

#include "engine/frame/LxPatchBase.h"
#include "engine/navigation/LxGeoTables.h"

// Edges of a decoded box, degrees.
struct LxGeoBox {
    float south;
    float north;
    float west;
    float east;
};

// A read-only table of latitude/longitude boxes with a band index by whole
// latitude; the table does not own its records.
class LxGeoBoxTable : public LxPatchBase {
  public:
    explicit LxGeoBoxTable(const LxGeoBoxData& data);

    virtual uint32_t GetBoxCount() const;
    virtual const uint16_t* GetBox(uint32_t i) const;
    virtual uint32_t GetBandCount() const;
    virtual const uint16_t* GetBand(uint32_t i) const;
    // The first box that holds the point strictly inside, or -1.
    virtual int32_t Find(float lat, float lon) const;

    static LxGeoBox DecodeBox(const uint16_t* words);
    bool GetBoxAltitude(int32_t box, int16_t* altitudeM, uint8_t* uncertaintyM) const;
    int32_t GetFirstBand() const { return firstBand_; }
    int32_t GetLastBand() const { return lastBand_; }

  private:
    uint32_t boxCount_;
    const LxGeoBoxWords* boxes_;
    uint32_t bandCount_;
    const LxGeoBandEntry* bands_;
    int32_t firstBand_;
    int32_t lastBand_;
};

// An altitude prior for the filters.
struct LxGeoAltAid {
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double altitudeM = 0.0;
    float uncertaintyM = 2000.0f;
};

// The terrain-altitude table with a cached box and a minute's pause after a
// miss.
class LxGeoAltTable : public LxGeoBoxTable {
  public:
    static constexpr uint32_t kRetryMs = 60000;
    static constexpr float kNoAidUncM = 2000.0f;

    explicit LxGeoAltTable(const LxGeoBoxData& data = kLxGeoTerrainTable);

    // position: latitude deg, longitude deg (further elements unused).
    bool GetTerrainAltitude(LxGeoAltAid* aid, const double* position, uint8_t disabled,
                            uint32_t nowMs);
    bool GetNearestAltitude(LxGeoAltAid* aid, double lat, double lon, uint32_t radiusM) const;

    int16_t CachedBox() const { return cachedBox_; }
    uint32_t RetryMs() const { return retryMs_; }

  private:
    uint32_t retryMs_ = 0;
    int16_t cachedBox_ = -1;
};

// Height above mean sea level from the 10-degree geoid grid, with land below
// sea level allowed to keep a negative height.
class LxGeoidModel {
  public:
    explicit LxGeoidModel(float cacheRadiusDeg, const LxGeoidGrid& grid = kLxGeoidGrid,
                          const LxGeoBoxData& belowSea = kLxGeoBelowSeaTable);

    bool GetMslHeight(float lat, float lon, float ellipsoidalHeight, float* separation,
                      float* mslHeight, bool noClamping);
    float GetSeparation(float lat, float lon) const;
    bool InsideBelowSeaLevel() const { return insideBelowSea_ != 0; }

  private:
    uint8_t forceRecompute_ = 1;
    uint8_t insideBelowSea_ = 0;
    float cacheRadiusDeg_;
    float cachedLat_ = 0.0f;
    float cachedLon_ = 0.0f;
    float cachedSeparation_ = 0.0f;
    LxGeoBoxTable belowSea_;
    const LxGeoidGrid& grid_;
};
