#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/frame/LxPeGeodesy.h"

// One road segment as the table stores it: 20 bytes, little-endian.
struct LxRoadSegRecord {
    static constexpr size_t kBytes = 20;

    uint16_t flags = 0;  // bit 0 south latitude, bit 1 one-way, bits 9-11 a code
    uint16_t reserved = 0;
    int32_t latitude = 0;    // magnitude, x 2^-23 x 90 degrees
    int32_t longitude = 0;   // x 2^-24 x 360 degrees
    uint16_t direction = 0;  // hundredths of a degree clockwise from north
    uint8_t halfWidthM = 0;
    uint8_t reserved2 = 0;
    uint16_t lengthM = 0;
    uint8_t z1 = 255;  // 255: none
    uint8_t z2 = 255;

    // False, with the record untouched, unless exactly kBytes are given.
    static bool Parse(const uint8_t* bytes, size_t length, LxRoadSegRecord* out);
};

// A record in engineering units.
struct LxRoadSegDecoded {
    float latDeg = 0.0f;
    float lonDeg = 0.0f;
    float halfWidthM = 0.0f;
    float directionDeg = 0.0f;
    float lengthM = 0.0f;
    float z1 = 0.0f;
    float z2 = 0.0f;
    uint8_t code = 0;  // flag bits 9-11
    uint8_t bit8 = 0;
    uint8_t oneWay = 0;  // bit 1
    uint8_t bit2 = 0;
    uint8_t bit3 = 0;
    uint8_t bit13 = 0;
    uint8_t bit4 = 0;
    uint8_t bit5 = 0;
    uint8_t bit12 = 0;
    uint8_t bit6 = 0;
    uint8_t bit7 = 0;
};

// What the filter looks for: special segments only, or a kind of ordinary one.
struct LxRoadSegQuery {
    uint8_t special = 0;
    uint32_t kind = 0;
};

// The geometry of one segment in local metres from its start point.
struct LxRoadSeg {
    float halfWidthM = 0.0f;
    float h = 0.0f;  // direction, radians
    float directionDeg = 0.0f;
    LxRoadSegDecoded bits;
    float lengthM = 0.0f;
    float cosH = 1.0f;
    float sinH = 0.0f;
    float t = 0.0f;   // tan h; 0 for an east-west segment
    float wN = 0.0f;  // half-width measured along north
    LxPeLla origin = {0.0, 0.0, 0.0};
    LxPeNed boxMin = {0.0, 0.0, 0.0};
    LxPeNed boxMax = {0.0, 0.0, 0.0};

    static LxRoadSeg Build(const LxRoadSegDecoded& decoded);
    void Assign(const LxRoadSegDecoded& decoded) { *this = Build(decoded); }
    static bool IsNorthSouth(double a);
    bool MatchesQuery(const LxRoadSegQuery& query) const;

    // Whether the point lies on the segment; *inside tells whether it passed
    // the geometry before the heading test.
    bool Contains(const LxPeLatLon& point, uint32_t headingTest, uint8_t* inside,
                  double headingRad) const;
    bool ContainsLocal(double n, double e, uint32_t headingTest, uint8_t* inside,
                       double headingRad) const;
    // The point moved onto the centre line; false outside the bounding box.
    bool Snap(const LxPeLatLon& point, LxPeLla* snapped) const;
    bool ProjectLocal(double n, double e, double* outN, double* outE) const;

  private:
    bool InBox(double n, double e) const;
};

// The built-in table of straight road segments where GNSS positions suffer,
// indexed by one-degree latitude band.
class LxRoadSegTable {
  public:
    static constexpr int kCapacity = 154;
    static constexpr int kBands = 102;
    static constexpr int kFirstBand = -39;
    static constexpr int kLastBand = 62;
    struct Band {
        uint16_t first = 0;  // records counted from 1; 0: empty
        uint16_t last = 0;
    };

    // Over the built-in rows.
    LxRoadSegTable();
    // Over other rows (kBytes each, sorted by band); rows that cannot be
    // taken leave the table empty and LoadFailed() set.
    LxRoadSegTable(const uint8_t* bytes, size_t length);
    virtual ~LxRoadSegTable() = default;

    virtual const LxRoadSegRecord* Record(int index) const;
    virtual int BandCount() const { return bandCount_; }
    virtual const Band* BandEntry(int index) const;
    virtual int32_t Find(const LxPeLatLon& point, uint32_t headingTest, double headingRad,
                         uint8_t* nearFound, const LxRoadSegQuery& query) const;

    int Count() const { return count_; }
    bool LoadFailed() const { return loadFailed_ != 0; }
    static LxRoadSegDecoded DecodeRecord(const LxRoadSegRecord& record);
    static bool MatchesQuery(const LxRoadSegDecoded& decoded, const LxRoadSegQuery& query);
    static bool IsNear(const LxRoadSegDecoded& decoded, const LxPeLatLon& point);
    void BuildBandIndex();
    void UpdateSiteFlags(double headingRad);

    // The segment the filter follows, -1 for none.
    int32_t CurrentIndex() const { return current_; }
    const LxRoadSeg& Current() const { return currentSeg_; }
    void SetCurrent(int32_t index);
    int32_t kept[2] = {-1, -1};

  private:
    void Load(const uint8_t* bytes, size_t length);

    int bandCount_ = kBands;
    int firstBand_ = kFirstBand;
    int lastBand_ = kLastBand;
    int32_t current_ = -1;
    LxRoadSeg currentSeg_;
    LxRoadSegRecord storage_[kCapacity];
    Band bandStorage_[kBands];
    int count_ = 0;
    uint8_t loadFailed_ = 0;
};
