/*
 * Packed latitude/longitude boxes are searched here to supply terrain altitudes and to mark land
 * below sea level, and a coarse grid supplies geoid separations. A lookup rounds the latitude to a
 * band, walks the box numbers listed for that band and decodes each candidate on the fly. The
 * terrain table keeps its last hit between calls, while its nearest-box search leaves that state
 * alone. The geoid model interpolates and caches a separation, then uses its own box table to
 * decide whether a negative height may stand.
 */
#include "engine/navigation/LxGeoBoxTable.h"

#include <cmath>

#include "engine/frame/LxNumeric.h"

namespace {

// Degrees of latitude per metre (1 / 111120).
constexpr float kDegPerM = 8.99928e-6f;
constexpr float kMPerDeg = 111120.0f;
// Cosines of 7.5, 22.5, ... 82.5 degrees: longitude scale by 15-degree zone.
constexpr float kCosZone[6] = {0.991f, 0.924f, 0.793f, 0.609f, 0.383f, 0.13f};

// Strict on all four sides, so a point exactly on an edge shared by two boxes belongs to neither.
bool Inside(const LxGeoBox& b, float lat, float lon) {
    return b.west < lon && lon < b.east && b.south < lat && lat < b.north;
}

bool InsideWithEdges(const LxGeoBox& b, float lat, float lon) {
    return !(lat < b.south || lat > b.north || lon < b.west || lon > b.east);
}

}  // namespace

// Only counts and pointers are copied, so the box and band arrays must outlive the table.
LxGeoBoxTable::LxGeoBoxTable(const LxGeoBoxData& data)
    : boxCount_(data.boxCount),
      boxes_(data.boxes),
      bandCount_(data.bandCount),
      bands_(data.bands),
      firstBand_(data.firstBand),
      lastBand_(data.lastBand) {}

uint32_t LxGeoBoxTable::GetBoxCount() const {
    return boxCount_;
}

const uint16_t* LxGeoBoxTable::GetBox(uint32_t i) const {
    return i < boxCount_ ? boxes_[i] : nullptr;
}

uint32_t LxGeoBoxTable::GetBandCount() const {
    return bandCount_;
}

const uint16_t* LxGeoBoxTable::GetBand(uint32_t i) const {
    return i < bandCount_ ? bands_[i] : nullptr;
}

LxGeoBox LxGeoBoxTable::DecodeBox(const uint16_t* w) {
    LxGeoBox b;
    // The top 7 bits of w[0] hold whole degrees offset by 50: 0x1890 gives 12 - 50 = -38, and w[1]
    // = 1256 adds 0.1256, so south is -37.8744. The fraction is added northwards even for negative
    // latitudes.
    b.south = static_cast<float>(static_cast<int32_t>(w[0] >> 9) - 50) + w[1] * 0.0001f;
    b.north = b.south + w[3] * 0.0001f;
    b.west = static_cast<float>(w[0] & 255) + w[2] * 0.0001f;
    // Bit 8 marks western longitude. The sign goes on after the fraction: 116 + 0.2271 becomes
    // -116.2271. The width w[4] is added later, so it still runs eastwards.
    if ((w[0] & 0x100) != 0) {
        b.west = -b.west;
    }
    b.east = b.west + w[4] * 0.0001f;
    return b;
}

bool LxGeoBoxTable::GetBoxAltitude(int32_t box, int16_t* altitudeM, uint8_t* uncertaintyM) const {
    const uint16_t* w = box >= 0 ? GetBox(static_cast<uint32_t>(box)) : nullptr;
    if (w == nullptr) {
        return false;
    }
    *altitudeM = static_cast<int16_t>((w[5] >> 4) - 100);
    *uncertaintyM = static_cast<uint8_t>(((w[5] & 0xF) + 1) * 5);
    return true;
}

int32_t LxGeoBoxTable::Find(float lat, float lon) const {
    const auto k = static_cast<int16_t>(lxutl_RoundToInt(static_cast<double>(lat)) - firstBand_);
    if (k < 0 || static_cast<uint32_t>(k) >= GetBandCount()) {
        return -1;
    }
    // Band entries hold one-based first and last box numbers, with 0 for an empty band.
    // Subtracting 1 from the first only makes the loop zero-based and half-open: entry {4, 6}
    // visits indexes 3, 4 and 5.
    const uint16_t* band = GetBand(static_cast<uint32_t>(k));
    if (band == nullptr || band[0] == 0) {
        return -1;
    }
    // Box numbers come from the table: an entry past its end finds nothing.
    for (uint32_t i = band[0] - 1u; i < band[1] && i < GetBoxCount(); ++i) {
        if (Inside(DecodeBox(GetBox(i)), lat, lon)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

LxGeoAltTable::LxGeoAltTable(const LxGeoBoxData& data) : LxGeoBoxTable(data) {}

bool LxGeoAltTable::GetTerrainAltitude(LxGeoAltAid* aid, const double* position, uint8_t disabled,
                                       uint32_t nowMs) {
    *aid = LxGeoAltAid();
    if (disabled != 0) {
        return false;
    }
    const auto lat = static_cast<float>(position[0]);
    const auto lon = static_cast<float>(position[1]);
    // The pause applies only while no box is cached. Leaving a cached box searches again at once,
    // and only a miss there starts the pause.
    if (cachedBox_ < 0) {
        if (retryMs_ > nowMs) {
            return false;
        }
        cachedBox_ = static_cast<int16_t>(Find(lat, lon));
    } else if (!InsideWithEdges(DecodeBox(GetBox(static_cast<uint32_t>(cachedBox_))), lat, lon)) {
        cachedBox_ = static_cast<int16_t>(Find(lat, lon));
    }
    if (cachedBox_ < 0) {
        retryMs_ = nowMs + kRetryMs;
        return false;
    }
    int16_t altitude = 0;
    uint8_t uncertainty = 0;
    GetBoxAltitude(cachedBox_, &altitude, &uncertainty);
    aid->altitudeM = altitude;
    aid->uncertaintyM = uncertainty;
    return true;
}

bool LxGeoAltTable::GetNearestAltitude(LxGeoAltAid* aid, double lat, double lon,
                                       uint32_t radiusM) const {
    *aid = LxGeoAltAid();
    const auto flat = static_cast<float>(lat);
    const auto flon = static_cast<float>(lon);
    int16_t altitude = 0;
    uint8_t uncertainty = 0;
    if (const int32_t box = Find(flat, flon); box >= 0) {
        GetBoxAltitude(box, &altitude, &uncertainty);
        aid->latDeg = lat;
        aid->lonDeg = lon;
        aid->altitudeM = altitude;
        aid->uncertaintyM = uncertainty;
        return true;
    }
    // A latitude below the first band wraps to a large unsigned value, so the single comparison
    // rejects both ends.
    const auto k = static_cast<uint16_t>(lxutl_RoundToInt(lat) - GetFirstBand());
    if (k >= GetBandCount()) {
        return false;
    }
    const uint16_t* band = GetBand(k);
    if (band == nullptr || band[0] == 0) {
        return false;
    }
    int zone = static_cast<int>(std::floor(std::fabs(flat) / 15.0f));
    zone = zone > 5 ? 5 : zone;
    const float F = kCosZone[zone];
    // Distances are in degrees of latitude. The radius seeds best, so a box must be strictly
    // closer than it, and on a tie the earlier box stays.
    float best = static_cast<float>(radiusM) * kDegPerM;
    int32_t taken = -1;
    for (uint32_t i = band[0] - 1u; i < band[1] && i < GetBoxCount(); ++i) {
        const LxGeoBox b = DecodeBox(GetBox(i));
        const float latGap = flat > b.north ? flat - b.north : b.south - flat;
        const float lonGap = (flon < b.west ? b.west - flon : flon - b.east) * F;
        float distance = 0.0f;
        if (b.west < flon && flon < b.east) {
            distance = latGap;
        } else if (b.south < flat && flat < b.north) {
            distance = lonGap;
        } else {
            // Approximates the diagonal without a square root: gaps of 0.003 and 0.004 give 0.0052
            // instead of 0.005.
            distance = latGap > lonGap ? latGap + 0.4f * lonGap : lonGap + 0.4f * latGap;
        }
        if (distance < best) {
            best = distance;
            taken = static_cast<int32_t>(i);
        }
    }
    if (taken < 0) {
        return false;
    }
    GetBoxAltitude(taken, &altitude, &uncertainty);
    aid->latDeg = lat;
    aid->lonDeg = lon;
    aid->altitudeM = altitude;
    // Uncertainty grows by 67 m per kilometre from the box, so 15 m becomes 82 m at 1000 m.
    const float grown = uncertainty + best * kMPerDeg * 0.067f;
    aid->uncertaintyM = grown < 400.0f ? grown : 400.0f;
    return true;
}

LxGeoidModel::LxGeoidModel(float cacheRadiusDeg, const LxGeoidGrid& grid,
                           const LxGeoBoxData& belowSea)
    : cacheRadiusDeg_(cacheRadiusDeg), belowSea_(belowSea), grid_(grid) {}

float LxGeoidModel::GetSeparation(float lat, float lon) const {
    if (lat >= 90.0f || lat <= -90.0f || std::isnan(lat) || std::isnan(lon)) {
        return 0.0f;
    }
    // Wraps longitude into 0..360 counted from 180 W, which is column 0; column 35 interpolates
    // back to column 0.
    const float L = std::fmod(std::fmod(lon + 180.0f, 360.0f) + 360.0f, 360.0f);
    int c0 = static_cast<int>(std::floor((L - 180.0f) / 10.0f)) + 18;
    c0 = c0 < 0 ? 0 : c0 > 35 ? 35 : c0;
    const int c1 = c0 + 1 == kLxGeoidCols ? 0 : c0 + 1;
    const float fx = std::fmod(std::fmod(L - 180.0f, 10.0f) / 10.0f + 1.0f, 1.0f);
    const float lower = std::floor(lat / 10.0f) * 10.0f;
    const float fy = (lat - lower) / 10.0f;
    // Row 0 is 90 N: latitude 45.5 has lower = 40, so rows 5 and 4 are blended with fy = 0.55.
    const int rowLower = static_cast<int>((90.0f - lower) / 10.0f + 0.5f);
    const int rowUpper = fy > 0.0f ? rowLower - 1 : rowLower;
    auto along = [&](int row) {
        const float v0 = grid_[row][c0];
        const float v1 = grid_[row][c1];
        return v0 + (v1 - v0) * fx;
    };
    const float a = along(rowLower);
    const float b = along(rowUpper);
    return a + (b - a) * fy;
}

bool LxGeoidModel::GetMslHeight(float lat, float lon, float ellipsoidalHeight, float* separation,
                                float* mslHeight, bool noClamping) {
    bool recomputed = false;
    // The cached position moves only on a recomputation, so small steps cannot drift past the
    // radius unnoticed. A radius of 0 turns the cache off.
    if (forceRecompute_ == 0 && cacheRadiusDeg_ != 0.0f &&
        std::fabs(lat - cachedLat_) < cacheRadiusDeg_ &&
        std::fabs(lon - cachedLon_) < cacheRadiusDeg_) {
        *separation = cachedSeparation_;
    } else {
        forceRecompute_ = 0;
        *separation = GetSeparation(lat, lon);
        cachedSeparation_ = *separation;
        cachedLat_ = lat;
        cachedLon_ = lon;
        recomputed = true;
    }
    // Looked up on every call, even when the separation comes from the cache, because the clamp
    // below depends on it.
    insideBelowSea_ = belowSea_.Find(lat, lon) >= 0 ? 1 : 0;
    *mslHeight = ellipsoidalHeight - *separation;
    if (!noClamping && *mslHeight < 0.0f && insideBelowSea_ == 0) {
        *mslHeight = 0.0f;
    }
    return recomputed;
}
