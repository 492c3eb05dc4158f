#pragma once

#include <cstdint>

#include "location_service/library/LbsWlanTypes.h"
#include "location_service/library/databases/LbsDatabase.h"
#include "location_service/library/protocol/Lbs1Records.h"

// One tile of downloaded access points around a centre, sorted by MAC for
// binary search once stored. Centre and radius live in the tile set's master
// file, not in the tile file.
//
// Record (20 bytes): latitude, longitude (i32), altitude (i16), MAC (6
// bytes), uncertainty code, three zero bytes.
class LbsDownloadedWlanDb : public LbsDatabase {
  public:
    // Margin a position keeps from the tile's edge to count as inside.
    static constexpr int32_t kMaxEdgeMarginM = 300;

    explicit LbsDownloadedWlanDb(const LbsDbKey& key);

    using LbsDatabase::Load;
    int32_t Load(int32_t index) override;
    void Clear() override;
    LbsRecordRef* Add(LbsRecordRef& ref) override;
    // By MAC, bytewise; the radius is taken from the download order first.
    void Sort() override;

    LbsRecordRef* FindLinear(const uint8_t mac[6], LbsDownloadedWlanRef& ref);
    LbsRecordRef* FindSorted(const uint8_t mac[6], LbsDownloadedWlanRef& ref);

    int32_t Radius();
    bool OutOfRange(double latitudeDeg, double longitudeDeg);

    int32_t CentreLatitude() const { return m_centreLatitude; }
    int32_t CentreLongitude() const { return m_centreLongitude; }
    void SetCentre(int32_t latitude, int32_t longitude, int32_t radiusM);

    static void FillFromEntry(LbsDownloadedWlanRef& ref, const lbs1::WlanRecord& entry);
    static void ToApFix(const LbsDownloadedWlanRef& ref, LbsWlanApFix& out);

  private:
    int32_t m_centreLatitude = 0;
    int32_t m_centreLongitude = 0;
    int32_t m_radius = 0;
};
