/*
 * Keeps a small table of straight road segments, finds the one a position lies on and snaps
 * positions to its centre line. Rows of packed bytes are checked and stored as records, then
 * indexed by whole-degree latitude band, so a search visits only the band of the queried point.
 * Records stay packed and are decoded on use; a candidate that passes the cheap flag and distance
 * tests becomes a segment with a local north/east frame at its origin, where the exact tests run.
 * SetCurrent must pick a segment before UpdateSiteFlags has any effect, and that call rewrites
 * flags in the stored records, which later searches then see.
 */
#include "engine/navigation/LxRoadSegTable.h"

#include <cmath>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr double kOpposite = 2.35659265358979;  // 135 degrees

// Long avenues between tall buildings, sorted by latitude band.
constexpr uint8_t kBuiltInRows[][LxRoadSegRecord::kBytes] = {
    {0x00, 0x00, 0x00, 0x00, 0xCD, 0x54, 0x35, 0x00, 0x06, 0x55,
     0x5A, 0x00, 0xDF, 0x1A, 0x64, 0x00, 0xA5, 0x0D, 0xFF, 0xFF},
    {0x02, 0x00, 0x00, 0x00, 0xCC, 0xF4, 0x39, 0x00, 0x44, 0x62,
     0xCB, 0xFF, 0xC4, 0x74, 0x23, 0x00, 0xCF, 0x01, 0xFF, 0xFF},
    {0x08, 0x00, 0x00, 0x00, 0x90, 0x44, 0x4A, 0x00, 0x45, 0xF1,
     0x0E, 0x00, 0xC5, 0x35, 0x14, 0x00, 0x5A, 0x00, 0xFF, 0xFF},
};

template <typename... A>
void Log(const char* format, A... args) {
    if (LxUtils::IsLogEnabled(kZone)) {
        LxUtils::Log(LxUtils::Instance(), kZone, format, args...);
    }
}

uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened to unsigned before its shift, because shifting a top byte of 0x80 or more
// as a signed int would reach the sign bit. The final cast restores negative values.
int32_t I32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
}

uint8_t Bit(uint16_t flags, int bit) {
    return static_cast<uint8_t>((flags >> bit) & 1u);
}

// Truncation is toward zero: 37.9 gives band 76, -12.5 gives 27, and both 0.5 and -0.5 give 39.
// Latitudes of -40 and below give a negative number, so callers must check the range before
// indexing.
int BandOf(double latDeg) {
    return static_cast<int>(std::trunc(latDeg)) + 39;
}

}  // namespace

// Fields are little-endian at fixed offsets. On failure nothing is written to out.
bool LxRoadSegRecord::Parse(const uint8_t* bytes, size_t length, LxRoadSegRecord* out) {
    if (bytes == nullptr || out == nullptr || length != kBytes) {
        return false;
    }
    out->flags = U16(bytes);
    out->reserved = U16(bytes + 2);
    out->latitude = I32(bytes + 4);
    out->longitude = I32(bytes + 8);
    out->direction = U16(bytes + 12);
    out->halfWidthM = bytes[14];
    out->reserved2 = bytes[15];
    out->lengthM = U16(bytes + 16);
    out->z1 = bytes[18];
    out->z2 = bytes[19];
    return true;
}

LxRoadSegTable::LxRoadSegTable() : LxRoadSegTable(&kBuiltInRows[0][0], sizeof(kBuiltInRows)) {}

// The index is built from count_ and the stored rows, so Load must run first. After a refused load
// count_ is 0, all bands stay empty and Find returns -1.
LxRoadSegTable::LxRoadSegTable(const uint8_t* bytes, size_t length) {
    Load(bytes, length);
    BuildBandIndex();
    current_ = -1;
}

// Loading is all or nothing: one bad row leaves the table empty. A non-null buffer of length 0 is
// accepted as an empty table without setting loadFailed_.
void LxRoadSegTable::Load(const uint8_t* bytes, size_t length) {
    count_ = 0;
    if (bytes == nullptr || length % LxRoadSegRecord::kBytes != 0 ||
        length / LxRoadSegRecord::kBytes > static_cast<size_t>(kCapacity)) {
        loadFailed_ = 1;
        Log("<SKFNAV> road segment table: %u bytes refused\n", static_cast<unsigned>(length));
        return;
    }
    const int n = static_cast<int>(length / LxRoadSegRecord::kBytes);
    int previousBand = -1;
    for (int i = 0; i < n; ++i) {
        LxRoadSegRecord r;
        LxRoadSegRecord::Parse(bytes + i * LxRoadSegRecord::kBytes, LxRoadSegRecord::kBytes, &r);
        // The band index needs the rows sorted by band and inside the bands.
        const int band = BandOf(DecodeRecord(r).latDeg);
        // Equal bands may follow each other but a lower one may not, since the index describes a
        // band as one unbroken run of rows. Rows already copied stay in storage_, hidden by the
        // zero count.
        if (band < 0 || band >= kBands || band < previousBand) {
            loadFailed_ = 1;
            count_ = 0;
            Log("<SKFNAV> road segment table: row %d out of band order\n", i);
            return;
        }
        previousBand = band;
        storage_[i] = r;
    }
    count_ = n;
}

const LxRoadSegRecord* LxRoadSegTable::Record(int index) const {
    return index >= 0 && index < count_ ? &storage_[index] : nullptr;
}

const LxRoadSegTable::Band* LxRoadSegTable::BandEntry(int index) const {
    return index >= 0 && index < bandCount_ ? &bandStorage_[index] : nullptr;
}

// Positions in the index count from 1, so that first == 0 can mean an empty band. With rows 0 and
// 1 in band 76 and row 2 in band 80, band 76 gets first 1 and last 2, and band 80 gets 3 and 3.
void LxRoadSegTable::BuildBandIndex() {
    for (Band& b : bandStorage_) {
        b = Band();
    }
    int previous = -1;
    for (int i = 0; i < count_; ++i) {
        const int band = BandOf(DecodeRecord(storage_[i]).latDeg);
        if (band < 0 || band >= kBands) {
            continue;
        }
        if (previous < 0) {
            bandStorage_[band].first = bandStorage_[band].last = 1;
        } else if (band == previous) {
            ++bandStorage_[band].last;
        } else {
            const uint16_t next = static_cast<uint16_t>(bandStorage_[previous].last + 1);
            bandStorage_[band].first = bandStorage_[band].last = next;
        }
        previous = band;
    }
}

// Latitude is scaled so that 2^23 is 90 degrees, with flag bit 0 negating it; longitude carries
// its own sign, with 2^24 for a full turn. A latitude of 4194304 gives 45 degrees and a longitude
// of -4194304 gives -90. Direction is in hundredths of a degree, so 9000 is 90.
LxRoadSegDecoded LxRoadSegTable::DecodeRecord(const LxRoadSegRecord& r) {
    LxRoadSegDecoded d;
    double lat = r.latitude * (90.0 / 8388608.0);
    if ((r.flags & 1u) != 0) {
        lat = -lat;
    }
    d.latDeg = static_cast<float>(lat);
    d.lonDeg = static_cast<float>(r.longitude * (360.0 / 16777216.0));
    d.halfWidthM = r.halfWidthM;
    d.directionDeg = static_cast<float>(r.direction / 100.0);
    d.lengthM = r.lengthM;
    d.z1 = r.z1;
    d.z2 = r.z2;
    // A three-bit number held in flag bits 9 to 11, so 0 to 7.
    d.code = static_cast<uint8_t>((r.flags >> 9) & 7u);
    d.bit8 = Bit(r.flags, 8);
    d.oneWay = Bit(r.flags, 1);
    d.bit2 = Bit(r.flags, 2);
    d.bit3 = Bit(r.flags, 3);
    d.bit13 = Bit(r.flags, 13);
    d.bit4 = Bit(r.flags, 4);
    d.bit5 = Bit(r.flags, 5);
    d.bit12 = Bit(r.flags, 12);
    d.bit6 = Bit(r.flags, 6);
    d.bit7 = Bit(r.flags, 7);
    return d;
}

// Bit 2 splits the rows into two groups: a special query sees only rows that have it and ignores
// kind, while an ordinary query never sees them. An unknown kind matches nothing.
bool LxRoadSegTable::MatchesQuery(const LxRoadSegDecoded& d, const LxRoadSegQuery& q) {
    if (q.special != 0) {
        return d.bit2 != 0;
    }
    if (d.bit2 != 0) {
        return false;
    }
    switch (q.kind) {
        case 0:
            return true;
        case 1:
            return d.bit6 == 0;
        case 2:
            return d.bit6 != 0;
        case 3:
            return d.bit3 != 0;
        case 4:
            return d.bit3 == 0;
        default:
            return false;
    }
}

// A coarse test in degrees that spares building a segment for distant rows. A metre is about
// 0.9e-5 degrees of latitude, so the factor gives almost twice the needed reach northward: length
// 1000 and half width 20 allow 0.01785 degrees, nearly 2 km.
bool LxRoadSegTable::IsNear(const LxRoadSegDecoded& d, const LxPeLatLon& p) {
    const double m = (static_cast<double>(d.lengthM) + d.halfWidthM) * 1.75e-5;
    return std::fabs(p.latDeg - d.latDeg) <= m && std::fabs(p.lonDeg - d.lonDeg) <= m;
}

// Returns the zero-based row of the first segment that contains the point, so row order decides
// between overlapping segments. nearFound may be null; it can be 1 with a result of -1, when a
// segment was close but did not contain the point or failed the heading test.
int32_t LxRoadSegTable::Find(const LxPeLatLon& point, uint32_t headingTest, double headingRad,
                             uint8_t* nearFound, const LxRoadSegQuery& query) const {
    if (nearFound != nullptr) {
        *nearFound = 0;
    }
    const int band = BandOf(point.latDeg);
    if (band < 0 || band >= bandCount_ || bandStorage_[band].first == 0) {
        return -1;
    }
    const Band& b = bandStorage_[band];
    // The stored bounds count from 1, so first is lowered by one while last already serves as the
    // exclusive end.
    for (int i = b.first - 1; i < b.last && i < count_; ++i) {
        const LxRoadSegDecoded d = DecodeRecord(storage_[i]);
        if (!MatchesQuery(d, query) || !IsNear(d, point)) {
            continue;
        }
        if (nearFound != nullptr) {
            *nearFound = 1;
        }
        const LxRoadSeg seg = LxRoadSeg::Build(d);
        uint8_t inside = 0;
        if (seg.Contains(point, headingTest, &inside, headingRad)) {
            return i;
        }
    }
    return -1;
}

// An index outside the table clears the selection but leaves currentSeg_ as it was, so current_
// has to be checked before currentSeg_ is used.
void LxRoadSegTable::SetCurrent(int32_t index) {
    const LxRoadSegRecord* r = Record(index);
    if (r == nullptr) {
        current_ = -1;
        return;
    }
    current_ = index;
    currentSeg_.Assign(DecodeRecord(*r));
}

// Being on certain rows changes the flags of others, depending on whether travel runs against the
// current segment's direction. The changes stay in storage_ until overwritten.
void LxRoadSegTable::UpdateSiteFlags(double headingRad) {
    if (current_ < 0) {
        return;
    }
    const bool opposite = std::fabs(LxPeKF::AngleDiff(currentSeg_.h, headingRad)) >= kOpposite;
    // Replaces the whole flag word, not single bits: 16 leaves only bit 4 set, 32 only bit 5 and
    // 4096 only bit 12. Rows beyond the loaded count are skipped.
    auto setFlags = [this](int index, uint16_t flags) {
        if (index < count_) {
            storage_[index].flags = flags;
        }
    };
    switch (current_) {
        case 2:
            if (opposite && 7 < count_) {
                // Clears only bit 1, the one-way flag, and keeps the row's other flags.
                storage_[7].flags = static_cast<uint16_t>(storage_[7].flags & ~2u);
            }
            setFlags(4, 16);
            break;
        case 1:
            setFlags(4, opposite ? 4096 : 16);
            break;
        case 9:
            setFlags(4, opposite ? 32 : 16);
            break;
        default:
            break;
    }
}

// Radians. The windows around 0, pi and two pi mark headings whose sine is too close to zero to
// divide by.
bool LxRoadSeg::IsNorthSouth(double a) {
    return a <= 0.01 || (a >= 6.27 && a <= 6.28318531) || (a >= 3.13 && a < 3.15);
}

namespace {
// Headings around 90 and 270 degrees, where the cosine nears zero and the tangent would grow
// without bound.
bool InEastWestWindow(double h) {
    return (h >= 1.56 && h <= 1.58) || (h >= 4.71 && h <= 4.72);
}
}  // namespace

// Precomputes the geometry in metres north and east of the origin, which is one end of the centre
// line. The box encloses the whole rotated rectangle, so off the main axes it also covers corners
// outside the road.
LxRoadSeg LxRoadSeg::Build(const LxRoadSegDecoded& d) {
    LxRoadSeg s;
    s.halfWidthM = d.halfWidthM;
    s.directionDeg = d.directionDeg;
    s.h = static_cast<float>(d.directionDeg * 0.017453292);
    s.bits = d;
    s.lengthM = d.lengthM;
    s.cosH = static_cast<float>(lxdebug_cos(static_cast<double>(s.h)));
    s.sinH = static_cast<float>(lxdebug_sin(static_cast<double>(s.h)));
    if (IsNorthSouth(s.h)) {
        s.wN = d.halfWidthM * 100.0f;
    } else {
        // Half the road's extent measured due north instead of across it. At 30 degrees with a
        // half width of 20 m this is 40 m.
        s.wN = std::fabs(d.halfWidthM / s.sinH);
    }
    // Zero marks an east-west road, and the later tests on t catch it before dividing by t.
    s.t = InEastWestWindow(s.h) ? 0.0f : s.sinH / s.cosH;
    s.origin = {d.latDeg, d.lonDeg, 0.0};
    const double a = std::fabs(static_cast<double>(d.halfWidthM) * s.cosH);
    const double b = std::fabs(static_cast<double>(d.halfWidthM) * s.sinH);
    const double le = static_cast<double>(d.lengthM) * s.sinH;
    const double ln = static_cast<double>(d.lengthM) * s.cosH;
    // The signs of le and ln change with the quadrant, which decides the side of the box that the
    // length extends. For 30 degrees, length 1000 and half width 20, a is 17.3, b is 10, le is 500
    // and ln is 866, so east runs from -17.3 to 517.3 and north from -10 to 876.
    if (d.directionDeg <= 180.0f) {
        s.boxMin.east = -a;
        s.boxMax.east = a + le;
        if (d.directionDeg <= 90.0f) {
            s.boxMin.north = -b;
            s.boxMax.north = b + ln;
        } else {
            s.boxMin.north = -b + ln;
            s.boxMax.north = b;
        }
    } else {
        s.boxMin.east = -a + le;
        s.boxMax.east = a;
        if (d.directionDeg <= 270.0f) {
            s.boxMin.north = -b + ln;
            s.boxMax.north = b;
        } else {
            s.boxMin.north = -b;
            s.boxMax.north = b + ln;
        }
    }
    return s;
}

bool LxRoadSeg::MatchesQuery(const LxRoadSegQuery& q) const {
    if (q.special != 0) {
        return bits.bit2 != 0;
    }
    if (bits.bit2 != 0) {
        return false;
    }
    switch (q.kind) {
        case 0:
            return true;
        case 1:
            return bits.bit6 == 0;
        case 2:
            return bits.bit6 != 0;
        default:
            return false;
    }
}

bool LxRoadSeg::InBox(double n, double e) const {
    return n >= boxMin.north && n <= boxMax.north && e >= boxMin.east && e <= boxMax.east;
}

bool LxRoadSeg::Contains(const LxPeLatLon& point, uint32_t headingTest, uint8_t* inside,
                         double headingRad) const {
    const LxPeLla p = {point.latDeg, point.lonDeg, 0.0};
    LxPeNed local;
    lxpe_LlaDiffLocal(&local, p, origin, 0);
    return ContainsLocal(local.north, local.east, headingTest, inside, headingRad);
}

// inside reports position alone and is set before the heading is judged, so the result can be
// false with inside at 1. inside may be null.
bool LxRoadSeg::ContainsLocal(double n, double e, uint32_t headingTest, uint8_t* inside,
                              double headingRad) const {
    uint8_t dummy = 0;
    uint8_t& in = inside != nullptr ? *inside : dummy;
    in = 0;
    if (!InBox(n, e)) {
        return false;
    }
    // For a road along an axis the box nearly equals the road itself, so it decides alone. This
    // returns before the heading test, so headingTest and oneWay play no part here.
    if (IsNorthSouth(h) || std::fabs(t) < 0.01f) {
        in = 1;
        return true;
    }
    // The centre line's north coordinate at this east offset. At 30 degrees and e = 100, c is
    // 173.2, and with wN = 40 the point passes for n between 133.2 and 213.2.
    const double c = e / t;
    if (!(c - wN < n && n < c + wN)) {
        return false;
    }
    in = 1;
    if (headingTest == 0) {
        return true;
    }
    // Within about 45 degrees of the road's direction is accepted; 135 degrees or more only if the
    // road is not one-way. On a 30 degree road a heading of 200 differs by 170 and needs a two-way
    // road, while 100 differs by 70 and fails either way.
    const double d = std::fabs(LxPeKF::AngleDiff(h, headingRad));
    if (d < 0.785) {
        return true;
    }
    return bits.oneWay == 0 && d >= kOpposite;
}

// Only the box is tested, so a point in a box corner beside the road is projected too. The outputs
// are untouched when the result is false.
bool LxRoadSeg::ProjectLocal(double n, double e, double* outN, double* outE) const {
    if (!InBox(n, e)) {
        return false;
    }
    if (IsNorthSouth(h)) {
        *outN = n;
        *outE = (boxMin.east + boxMax.east) / 2.0;
        return true;
    }
    if (std::fabs(t) < 0.01f) {
        *outN = (boxMin.north + boxMax.north) / 2.0;
        *outE = e;
        return true;
    }
    const double np = e / t;
    *outN = np;
    *outE = e;
    if (!InEastWestWindow(h)) {
        // Foot of the perpendicular rather than the point straight north of it.
        const double q = np - n;
        *outN = np - static_cast<double>(cosH) * cosH * q;
        *outE = e - static_cast<double>(sinH) * cosH * q;
    }
    return true;
}

// Works at height zero in the segment's local frame, and the offset must be added back to the same
// origin it was measured from. snapped is written only on success.
bool LxRoadSeg::Snap(const LxPeLatLon& point, LxPeLla* snapped) const {
    const LxPeLla p = {point.latDeg, point.lonDeg, 0.0};
    LxPeNed local;
    lxpe_LlaDiffLocal(&local, p, origin, 0);
    double n = 0.0;
    double e = 0.0;
    if (!ProjectLocal(local.north, local.east, &n, &e)) {
        return false;
    }
    const LxPeNed offset = {n, e, 0.0};
    lxpe_LlaAddOffset(snapped, origin, offset);
    return true;
}
