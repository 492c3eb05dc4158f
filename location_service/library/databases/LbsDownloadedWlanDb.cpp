/*
 * Holds access points in download order first, then in MAC order once sorted for fast lookup. The
 * download order describes the area: Add takes the centre from the first record and Radius
 * measures to the last, so Sort stores the radius before it moves anything. Save in the base class
 * triggers that sort, after which FindSorted works; FindLinear works in either state. Load forgets
 * centre and radius, so SetCentre has to come after it and before OutOfRange.
 */
#include "location_service/library/databases/LbsDownloadedWlanDb.h"

#include <algorithm>
#include <cstring>

#include "location_service/library/LbsOs.h"
#include "location_service/library/databases/LbsGeo.h"
#include "location_service/library/databases/LbsRecordBytes.h"

using namespace lbs_bytes;

namespace {

constexpr size_t kLatitude = 0;
constexpr size_t kLongitude = 4;
constexpr size_t kAltitude = 8;
constexpr size_t kMac = 10;
constexpr size_t kMacLength = 6;
constexpr size_t kUncertainty = 16;
constexpr size_t kSize = kLbsDownloadedWlanRecordSize;

// This order must agree with the Compare of the record reference, which BinarySearch relies on
// after Sort.
int CompareMac(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a + kMac, b + kMac, kMacLength);
}

// The two must be different records, as memcpy does not allow overlap; Sort never passes the same
// one twice.
void SwapRecords(uint8_t* a, uint8_t* b) {
    uint8_t t[kSize];
    std::memcpy(t, a, kSize);
    std::memcpy(a, b, kSize);
    std::memcpy(b, t, kSize);
}

}  // namespace

LbsDownloadedWlanDb::LbsDownloadedWlanDb(const LbsDbKey& key)
    : LbsDatabase("VLMRNWL", 4, kLbsFileIdDownloadedWlan, kLbsDownloadedWlanRecordSize, key) {}

int32_t LbsDownloadedWlanDb::Load(int32_t index) {
    m_centreLatitude = m_centreLongitude = 0;
    m_radius = 0;
    // Stored tiles were sorted before they were written.
    m_sorted = 1;
    return LbsDatabase::Load(index);
}

void LbsDownloadedWlanDb::Clear() {
    LbsDatabase::Clear();
    m_centreLatitude = m_centreLongitude = 0;
    m_radius = 0;
}

// The radius given here lasts only while the records count as sorted; otherwise Radius() measures
// it anew.
void LbsDownloadedWlanDb::SetCentre(int32_t latitude, int32_t longitude, int32_t radiusM) {
    m_centreLatitude = latitude;
    m_centreLongitude = longitude;
    m_radius = radiusM;
}

LbsRecordRef* LbsDownloadedWlanDb::Add(LbsRecordRef& ref) {
    LbsRecordRef* added = LbsDatabase::Add(ref);
    // The base hands out a zeroed record that the caller fills afterwards, so the first position
    // can be read only when the second record is added.
    if (added && m_count == 2) {
        const uint8_t* first = RecordAt(0);
        m_centreLatitude = I32(first + kLatitude);
        m_centreLongitude = I32(first + kLongitude);
    }
    return added;
}

int32_t LbsDownloadedWlanDb::Radius() {
    if (m_count == 0)
        return 0;
    if (m_sorted)
        return m_radius;
    const uint8_t* last = RecordAt(static_cast<int32_t>(m_count - 1));
    m_radius = LbsGeoDistanceInt(m_centreLongitude, m_centreLatitude, I32(last + kLongitude),
                                 I32(last + kLatitude));
    return m_radius;
}

void LbsDownloadedWlanDb::Sort() {
    if (m_sorted)
        return;
    // The download order, farthest last, gives the radius; sorting loses it.
    Radius();
    LbsDebugPrint(kLbsLevelDebug, "WNMR before sort %d records\n", static_cast<int32_t>(m_count));
    // Heap sort in place: the buffer is the host's, and nothing is allocated.
    const uint32_t n = m_count;
    auto at = [this](uint32_t i) { return m_first + static_cast<size_t>(i) * kSize; };
    // Sinks a record below its larger child until no child is greater; the subtrees under root
    // must already be heaps.
    auto siftDown = [&](uint32_t root, uint32_t end) {
        while (2 * root + 1 < end) {
            uint32_t child = 2 * root + 1;
            if (child + 1 < end && CompareMac(at(child), at(child + 1)) < 0)
                ++child;
            if (CompareMac(at(root), at(child)) >= 0)
                return;
            SwapRecords(at(root), at(child));
            root = child;
        }
    };
    // Starts at the last record that has a child: with n = 5 that is index 1, then 0. With fewer
    // than two records neither loop runs.
    for (uint32_t i = n / 2; i-- > 0;) siftDown(i, n);
    // Each round moves the largest MAC left behind the shrinking heap: C, A, B becomes B, A, C and
    // then A, B, C.
    for (uint32_t end = n; end > 1; --end) {
        SwapRecords(at(0), at(end - 1));
        siftDown(0, end - 1);
    }
    m_sorted = 1;
    LbsDebugPrint(kLbsLevelDebug, "WNMR after sort %d records\n", static_cast<int32_t>(m_count));
}

LbsRecordRef* LbsDownloadedWlanDb::FindLinear(const uint8_t mac[6], LbsDownloadedWlanRef& ref) {
    uint8_t scratch[kSize] = {};
    std::memcpy(scratch + kMac, mac, kMacLength);
    LbsDownloadedWlanRef key(scratch);
    return LbsDatabase::Find(key, ref);
}

// Finds nothing while there are unsaved records, since BinarySearch refuses then; FindLinear has
// no such limit.
LbsRecordRef* LbsDownloadedWlanDb::FindSorted(const uint8_t mac[6], LbsDownloadedWlanRef& ref) {
    uint8_t scratch[kSize] = {};
    std::memcpy(scratch + kMac, mac, kMacLength);
    LbsDownloadedWlanRef key(scratch);
    return BinarySearch(key, ref);
}

bool LbsDownloadedWlanDb::OutOfRange(double latitudeDeg, double longitudeDeg) {
    if (m_count == 0)
        return true;
    if (latitudeDeg == 0.0 && longitudeDeg == 0.0) {
        LbsDebugPrint(kLbsLevelDebug, "out of range - no last known pos\n");
        return true;
    }
    const int32_t d =
        LbsGeoDistanceInt(m_centreLongitude, m_centreLatitude, LbsLongitudeToInt(longitudeDeg),
                          LbsLatitudeToInt(latitudeDeg));
    const int32_t radius = Radius();
    const int64_t margin = std::min<int64_t>(radius / 2, kMaxEdgeMarginM);
    // Out means that less than the margin is left to the edge. Where the cap does not apply, a
    // radius of 1000 gives a margin of 500: distance 400 leaves 600 and is inside, distance 600
    // leaves 400 and is out.
    const bool out = static_cast<int64_t>(radius) - d < margin;
    LbsDebugPrint(kLbsLevelDebug, "WLAN out of range(%s) m_radius=%d d2=%d\n",
                  out ? "true" : "false", radius, d);
    return out;
}

void LbsDownloadedWlanDb::FillFromEntry(LbsDownloadedWlanRef& ref, const lbs1::WlanRecord& entry) {
    uint8_t* r = ref.Record();
    if (!r)
        return;
    std::memset(r, 0, kSize);
    PutI32(r + kLatitude, entry.location.latitude);
    PutI32(r + kLongitude, entry.location.longitude);
    PutU16(r + kAltitude, static_cast<uint16_t>(entry.location.altitude));
    std::memcpy(r + kMac, entry.ap.mac, kMacLength);
    r[kUncertainty] = (entry.location.present & lbs1::Location::kUncertaintyPresent)
                          ? entry.location.uncertainty
                          : kLbsNoUncertainty;
}

void LbsDownloadedWlanDb::ToApFix(const LbsDownloadedWlanRef& ref, LbsWlanApFix& out) {
    out = LbsWlanApFix{};
    const uint8_t* r = ref.Record();
    if (!r)
        return;
    std::memcpy(out.mac, r + kMac, kMacLength);
    out.latitude = LbsIntToLatitude(I32(r + kLatitude));
    out.longitude = LbsIntToLongitude(I32(r + kLongitude));
    out.altitude = I16(r + kAltitude);
    out.flags = LbsWlanApFix::kAltitudeValid;
    // A code without a radius leaves the uncertainty flag unset; a radius above 65535 is capped to
    // fit the field.
    if (const auto radius = LbsUncertaintyCodeToRadius(r[kUncertainty])) {
        out.uncertainty = static_cast<uint16_t>(*radius > 0xFFFF ? 0xFFFF : *radius);
        out.flags |= LbsWlanApFix::kUncertaintyValid;
    }
}
