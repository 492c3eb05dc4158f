/*
 * Turns SBAS messages and assistance into a GEO ephemeris per satellite, one shared UTC model and
 * an ionospheric delay grid around the user. OnMessage sorts messages by type, while SetGeoEphem
 * and ReadEph fill ephemeris slots from assistance and stored records. The grid needs an order of
 * calls: SetGridOrigin, then a mask (type 18), then delays (type 26) with the same IODI, after
 * which GetIonoDelay can interpolate. The age of an ephemeris is worked out against current GPS
 * time at each query, so no step has to expire it.
 */
#include "engine/assistance/LxPeWaasMgr.h"

#include <cmath>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeSvHealthMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxGpsWeek.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxpe_waasmgr";
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr uint32_t kType0HoldMs = 60000;

// Bit 0 is the top bit of byte 0. Bits(b, 14, 4) takes the low two bits of byte 1, then the top
// two of byte 2.
uint32_t Bits(const uint8_t* bytes, uint32_t first, uint32_t width) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t b = first + i;
        v = (v << 1) | ((bytes[b / 8] >> (7 - b % 8)) & 1u);
    }
    return v;
}

// Two's complement of a field of 1 to 32 bits, worked out in 64 bits: the
// 32-bit field (A0 of message 12) would otherwise need a shift by the whole
// width of its word.
int32_t Signed(const uint8_t* bytes, uint32_t first, uint32_t width) {
    const uint32_t v = Bits(bytes, first, width);
    const int64_t value = static_cast<int64_t>(v);
    // With width 8, 0xFE reads as 254, its top bit is set, and 254 - 256 gives -2.
    return static_cast<int32_t>((v >> (width - 1)) != 0 ? value - (int64_t{1} << width) : value);
}

// The IGPs of a band, in the order of its mask bits: eight 5-degree columns
// from the band's west edge; odd columns hold 55S-55N in 5-degree steps,
// even ones add 65 and 75 on both sides and 85N (at 180W, 90W, 0, 90E) or
// 85S (at 140W, 50W, 40E, 130E). Band 8 ends one point short.
uint32_t ColumnLatitudes(int lonDeg, int lats[28]) {
    uint32_t n = 0;
    // The % operator keeps the sign of its left side, so -175 % 10 is -5; adding 10 and taking %
    // again gives 5, and western columns are sorted like eastern ones.
    const bool odd = ((lonDeg % 10) + 10) % 10 != 0;
    const bool north85 = lonDeg == -180 || lonDeg == -90 || lonDeg == 0 || lonDeg == 90;
    const bool south85 = lonDeg == -140 || lonDeg == -50 || lonDeg == 40 || lonDeg == 130;
    if (!odd && south85) {
        lats[n++] = -85;
    }
    if (!odd) {
        lats[n++] = -75;
        lats[n++] = -65;
    }
    for (int lat = -55; lat <= 55; lat += 5) {
        lats[n++] = lat;
    }
    if (!odd) {
        lats[n++] = 65;
        lats[n++] = 75;
    }
    if (!odd && north85) {
        lats[n++] = 85;
    }
    return n;
}

}  // namespace

// ---------------------------------------------------------------- record 33

int LxPeGeoEphRecord::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kDefaultVersion;
    }
    if (version != 1 && version != 2) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutU8(eph.svId);
    entry.PutU8(eph.valid);
    entry.PutU16(eph.week);
    entry.PutU32(static_cast<uint32_t>(eph.t0S));
    entry.PutU8(eph.uraIndex);
    entry.PutF32(eph.uraM);
    for (double p : eph.position) {
        entry.PutF64(p);
    }
    for (double v : eph.velocity) {
        entry.PutF32(static_cast<float>(v));
    }
    for (double a : eph.acceleration) {
        entry.PutF32(static_cast<float>(a));
    }
    entry.PutF64(eph.af0);
    entry.PutF64(eph.af1);
    // Version 1 ends before the source; FromSlog fills it in as broadcast for such a record.
    if (version == 2) {
        entry.PutU8(static_cast<uint8_t>(eph.source));
    }
    return entry.Write(destination) > 0 ? 1 : 0;
}

int LxPeGeoEphRecord::FromSlog(SysLogEntry& entry) {
    const uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || version == 0 || version > 2) {
        return 0;
    }
    // Fields are read into a local copy in the order ToSlog writes them, and eph is replaced only
    // after the length and satellite checks, so a refused record leaves it unchanged.
    LxPeGeoEph e;
    e.svId = entry.GetU8();
    e.valid = entry.GetU8() != 0 ? 1 : 0;
    e.week = entry.GetU16();
    e.t0S = entry.GetU32();
    e.uraIndex = entry.GetU8();
    e.uraM = entry.GetF32();
    for (double& p : e.position) {
        p = entry.GetF64();
    }
    for (double& v : e.velocity) {
        v = entry.GetF32();
    }
    for (double& a : e.acceleration) {
        a = entry.GetF32();
    }
    e.af0 = entry.GetF64();
    e.af1 = entry.GetF64();
    e.source = version == 2 ? entry.GetU8() : static_cast<uint32_t>(LX_EPH_SOURCE_BROADCAST);
    if (entry.CheckFullyRead(static_cast<int>(kType)) == 0) {
        return 0;
    }
    // ReadEph uses this id as a slot index without a check of its own, so an id outside the range
    // has to stop here.
    if (e.svId < LxPeWaasMgr::kFirstId || e.svId > LxPeWaasMgr::kLastId) {
        entry.RefuseValue(__LINE__);
        return 0;
    }
    eph = e;
    return 1;
}

// ---------------------------------------------------------------- manager

LxPeWaasMgr::LxPeWaasMgr(LxPeTimeManager* time, LxPeSvHealthMgr* health)
    : time_(time), health_(health) {
    for (uint32_t i = 0; i < kSlots; ++i) {
        // OnType9 fills a slot without writing svId, so the id must be in place from the start.
        slots_[i].eph.svId = static_cast<uint8_t>(kFirstId + i);
    }
    ResetGrid();
}

void LxPeWaasMgr::ResetGrid() {
    ++gridVersion_;
    for (auto& row : grid_) {
        for (Cell& c : row) {
            c = Cell();
        }
    }
}

bool LxPeWaasMgr::GpsNow(uint16_t* week, double* sow) const {
    if (time_ == nullptr || !time_->IsTimeKnown() || !time_->IsGpsValid()) {
        return false;
    }
    LxPeGpsTimeMs now;
    time_->LmsToGps(time_->GetCurrentLms(), &now);
    *week = now.week;
    *sow = now.msOfWeek * 0.001;
    return true;
}

// The pointer leads into the slot, so a later message or ReadEph can change what it shows;
// CopyGeoEph gives a separate copy.
const LxPeGeoEph* LxPeWaasMgr::GetGeoEph(uint8_t svId) const {
    if (!IdOk(svId)) {
        lxpe_Assert(kModule, __LINE__);
        return nullptr;
    }
    const LxPeGeoEph& e = slots_[svId - kFirstId].eph;
    return e.valid != 0 ? &e : nullptr;
}

bool LxPeWaasMgr::CopyGeoEph(uint8_t svId, LxPeGeoEph* out) const {
    const LxPeGeoEph* e = IdOk(svId) ? GetGeoEph(svId) : nullptr;
    if (e == nullptr) {
        return false;
    }
    *out = *e;
    return true;
}

uint32_t LxPeWaasMgr::GetGeoEphRemainingSec(uint8_t svId) const {
    uint16_t week = 0;
    double sow = 0.0;
    const LxPeGeoEph* e = IdOk(svId) ? GetGeoEph(svId) : nullptr;
    // Week 0 marks an ephemeris that OnType9 took in before GPS time was known; its age cannot be
    // worked out, so it counts as expired.
    if (e == nullptr || e->week == 0 || !GpsNow(&week, &sow)) {
        return 0;
    }
    // The week difference carries the age across a week change: t0 604790 in week 2199 against
    // second 10 of week 2200 gives 604800 + 10 - 604790 = 20 s. The absolute value treats a t0
    // ahead of now like one behind it.
    const double dt = std::fabs(604800.0 * (static_cast<double>(week) - e->week) + sow - e->t0S);
    return dt >= kValidityS ? 0 : static_cast<uint32_t>(std::lround(kValidityS - dt));
}

uint32_t LxPeWaasMgr::RemainingFromAge(uint32_t ageS) {
    if (ageS == 0) {
        return 0x7fffffff;
    }
    return ageS <= kValidityS ? kValidityS - ageS : 0;
}

bool LxPeWaasMgr::GetGeoEphSource(uint8_t svId, uint32_t* source) const {
    if (!IdOk(svId) || source == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return false;
    }
    const LxPeGeoEph& e = slots_[svId - kFirstId].eph;
    *source = e.source;
    return e.valid != 0;
}

uint8_t LxPeWaasMgr::GetGeoSets(LxSet96* broadcast, LxSet96* assist, LxSet96* xeo,
                                LxSet96* all) const {
    LxSet96 u;
    // Indexed by source number, 1 to 3; the source test below keeps entry 0 from being used. With
    // GPS time unknown the remaining time is 0, so the sets come out empty.
    LxSet96* sets[4] = {nullptr, broadcast, assist, xeo};
    for (LxSet96* s : sets) {
        if (s != nullptr) {
            s->Clear();
        }
    }
    for (uint8_t id = kFirstId; id <= kLastId; ++id) {
        const LxPeGeoEph& e = slots_[id - kFirstId].eph;
        if (e.valid == 0 || GetGeoEphRemainingSec(id) == 0 || e.source < 1 || e.source > 3) {
            continue;
        }
        if (sets[e.source] != nullptr) {
            sets[e.source]->Add(id - 32u);
        }
        u.Add(id - 32u);
    }
    if (all != nullptr) {
        all->Assign(u);
    }
    return u.Count();
}

void LxPeWaasMgr::GetUsableSet(LxSet96* out) const {
    GetGeoSets(nullptr, nullptr, nullptr, out);
}

int LxPeWaasMgr::GetEphStatus(uint8_t svId, uint32_t) const {
    if (!IdOk(svId)) {
        return LX_EPH_STATUS_BAD_ID;
    }
    uint16_t week = 0;
    double sow = 0.0;
    // Time is tested before the slot, so with GPS time unknown even an empty slot reports
    // LX_EPH_STATUS_NO_TIME. An ephemeris held with week 0 reports LX_EPH_STATUS_OUTSIDE_FIT once
    // time is known.
    if (!GpsNow(&week, &sow)) {
        return LX_EPH_STATUS_NO_TIME;
    }
    if (slots_[svId - kFirstId].eph.valid == 0) {
        return LX_EPH_STATUS_NONE;
    }
    return GetGeoEphRemainingSec(svId) > 0 ? LX_EPH_STATUS_USABLE : LX_EPH_STATUS_OUTSIDE_FIT;
}

uint32_t LxPeWaasMgr::GetType0Lms(uint8_t svId) const {
    if (!IdOk(svId)) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    return slots_[svId - kFirstId].type0Lms;
}

uint32_t LxPeWaasMgr::GetMsgCount(uint8_t svId) const {
    if (!IdOk(svId)) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    return slots_[svId - kFirstId].count;
}

// Returns 1 when the ephemeris was stored, not when it is usable: URA index 15 is stored with
// valid 0 and replaces what the slot held. A value beyond the limits returns 0 and leaves the slot
// alone.
int LxPeWaasMgr::SetGeoEphem(const LxPeGeoEphRaw& raw, uint32_t source) {
    if (!IdOk(raw.svId)) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    LxPeGeoEph e;
    e.svId = raw.svId;
    e.week = static_cast<uint16_t>(
        lxtime_FullWeek(raw.week, kLxGpsWeekModulus10,
                        time_ != nullptr ? time_->ReferenceWeek() : kLxNoReferenceWeek));
    e.t0S = raw.t0 * 16.0;
    e.uraIndex = raw.uraIndex;
    e.uraM = raw.uraIndex <= 14 ? UraIndexToMeters(raw.uraIndex) : 6144.0f;
    const double ps[3] = {0.08, 0.08, 0.4};
    const double vs[3] = {0.000625, 0.000625, 0.004};
    const double as[3] = {1.25e-5, 1.25e-5, 6.25e-5};
    for (int i = 0; i < 3; ++i) {
        e.position[i] = raw.position[i] * ps[i];
        e.velocity[i] = raw.velocity[i] * vs[i];
        e.acceleration[i] = raw.acceleration[i] * as[i];
    }
    e.af0 = std::ldexp(static_cast<double>(raw.af0), -31);
    e.af1 = std::ldexp(static_cast<double>(raw.af1), -40);
    // The limits are the reach of the message 9 fields, some rounded up: X has 30 signed bits, so
    // 2^29 * 0.08 = 42949672.96, and af0 has 12, so 2^11 * 2^-31 is about 9.537e-7.
    const double pLim[3] = {42949673.0, 42949673.0, 6710886.4};
    const double vLim[3] = {40.96, 40.96, 524.288};
    const double aLim[3] = {0.0064, 0.0064, 0.032};
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(e.position[i]) > pLim[i] || std::fabs(e.velocity[i]) > vLim[i] ||
            std::fabs(e.acceleration[i]) > aLim[i]) {
            return 0;
        }
    }
    if (std::fabs(e.af0) > 9.537e-7 || std::fabs(e.af1) > 1.1642e-10) {
        return 0;
    }
    e.valid = raw.uraIndex <= 14 ? 1 : 0;
    e.source = source;
    slots_[raw.svId - kFirstId].eph = e;
    WriteEph(raw.svId, nullptr);
    lxpe_Log(143, "SetGeoEphem(Svid:%d) src:%d\n", raw.svId, source);
    return 1;
}

void LxPeWaasMgr::OnMessage(const LxMeSbasMsg& m) {
    // The range is checked before narrowing to 8 bits, otherwise 376 would turn into 120.
    if (m.svId > 0xFF || !IdOk(static_cast<uint8_t>(m.svId))) {
        return;  // not an SBAS satellite: nothing to place
    }
    const uint8_t svId = static_cast<uint8_t>(m.svId);
    Slot& slot = slots_[svId - kFirstId];
    const uint32_t now = time_ != nullptr ? time_->GetCurrentLms() : 0;
    // After a type 0 at 100000, a message from the same satellite at 159999 is dropped uncounted
    // and one at 160000 is taken. A second type 0 inside the hold is dropped too, so it does not
    // prolong it. The unsigned difference stays right when the counter wraps.
    if (slot.type0Lms != 0 && now - slot.type0Lms < kType0HoldMs) {
        return;
    }
    slot.lastLms = now;
    ++slot.count;
    const uint8_t type = m.messageId;
    switch (type) {
        case 0:
            lxpe_Log(95,
                     "WAASDATA Type 0 from SvId%d at lms:%lu.  Discard all data for 60 seconds\n",
                     svId, now);
            slot.eph.valid = 0;
            // In type0Lms 0 means none seen, so a type 0 at time 0 is stored as 1.
            slot.type0Lms = now == 0 ? 1 : now;
            // The grid is shared, so a type 0 from one satellite empties it for all. Masks are
            // then not placed until SetGridOrigin is called again, and 0xFF cannot equal a 2-bit
            // IODI, so message 26 finds no match before a new mask.
            ResetGrid();
            originSet_ = false;
            iodi_ = 0xFF;
            ionoGate_ = 1;
            return;
        case 9:
            slot.type9Lms = now;
            OnType9(slot, m.bytes, svId);
            return;
        case 12:
            OnType12(m.bytes, svId);
            return;
        case 18:
            OnType18(m.bytes, svId);
            return;
        case 26:
            OnType26(m.bytes, svId);
            return;
        default:
            return;
    }
}

void LxPeWaasMgr::OnType9(Slot& slot, const uint8_t* b, uint8_t svId) {
    LxPeGeoEph& e = slot.eph;
    const uint32_t t0Day = Bits(b, 22, 13) * 16;
    uint16_t week = 0;
    double sow = 0.0;
    if (GpsNow(&week, &sow)) {
        const int32_t sowS = static_cast<int32_t>(sow);
        int32_t day = sowS / 86400;
        // Message 9 gives only a time of day, so this picks the day that brings t0 within about
        // half a day of now. At second 86390 with t0 0, d is -86390, so t0 belongs to day 1 and
        // t0S becomes 86400.
        const int32_t d = static_cast<int32_t>(t0Day) - sowS % 86400;
        if (d < -43199) {
            ++day;
        } else if (d > 43200) {
            --day;
        }
        int32_t w = week;
        // Crossing the end of the week moves the week number too: second 604790 with t0 0 would
        // give day 7, which becomes day 0 of the next week.
        if (day > 6) {
            day = 0;
            ++w;
        } else if (day < 0) {
            day = 6;
            --w;
        }
        e.week = static_cast<uint16_t>(w);
        e.t0S = day * 86400.0 + t0Day;
    } else {
        // Without time the day cannot be told; week 0 keeps GetGeoEphRemainingSec at 0 until the
        // slot is filled again with time known.
        e.week = 0;
        e.t0S = t0Day;
    }
    e.uraIndex = static_cast<uint8_t>(Bits(b, 35, 4));
    e.uraM = e.uraIndex <= 14 ? UraIndexToMeters(e.uraIndex) : 6144.0f;
    e.valid = e.uraIndex <= 14 ? 1 : 0;
    e.position[0] = Signed(b, 39, 30) * 0.08;
    e.position[1] = Signed(b, 69, 30) * 0.08;
    e.position[2] = Signed(b, 99, 25) * 0.4;
    e.velocity[0] = Signed(b, 124, 17) * 0.000625;
    e.velocity[1] = Signed(b, 141, 17) * 0.000625;
    e.velocity[2] = Signed(b, 158, 18) * 0.004;
    e.acceleration[0] = Signed(b, 176, 10) * 1.25e-5;
    e.acceleration[1] = Signed(b, 186, 10) * 1.25e-5;
    e.acceleration[2] = Signed(b, 196, 10) * 6.25e-5;
    e.af0 = std::ldexp(static_cast<double>(Signed(b, 206, 12)), -31);
    e.af1 = std::ldexp(static_cast<double>(Signed(b, 218, 8)), -40);
    e.source = LX_EPH_SOURCE_BROADCAST;
    lxpe_Log(95, "Found WAASDATA Eph SvId%d  MsgId:%d  X:%2.1f \n", svId, 9, e.position[0]);
    if (e.valid != 0) {
        type9Set_.Add(svId);
    }
    WriteEph(svId, nullptr);
    if (health_ != nullptr) {
        health_->OnDecoded(e.valid != 0, 1, svId - 32u);
    }
}

void LxPeWaasMgr::OnType12(const uint8_t* b, uint8_t svId) {
    lxpe_Log(95, "Found WAASDATA Network time/UTC offset SvId%d MID%u\n", svId, 12);
    utc_.A1 = std::ldexp(static_cast<double>(Signed(b, 14, 24)), -50);
    utc_.A0 = std::ldexp(static_cast<double>(Signed(b, 38, 32)), -30);
    utc_.tot = Bits(b, 70, 8) * 4096;
    utc_.WNt = static_cast<uint8_t>(Bits(b, 78, 8));
    utc_.dtLS = static_cast<int8_t>(Signed(b, 86, 8));
    utc_.WNLSF = static_cast<uint8_t>(Bits(b, 94, 8));
    utc_.DN = static_cast<uint8_t>(Bits(b, 102, 8) & 7u);
    utc_.dtLSF = static_cast<int8_t>(Signed(b, 110, 8));
    utc_.standard = static_cast<uint8_t>(Bits(b, 118, 3));
    utc_.present = true;
}

bool LxPeWaasMgr::CellOf(int latDeg, int lonDeg, uint32_t* i, uint32_t* j) const {
    const double di = (latDeg - originLat_) / 5.0;
    double dLon = lonDeg - originLon_;
    // The origin may lie west of 180W, so the difference is brought into one turn: from origin
    // -190 to a point at 175 it is 365, which becomes 5.
    while (dLon < 0.0) {
        dLon += 360.0;
    }
    while (dLon >= 360.0) {
        dLon -= 360.0;
    }
    const double dj = dLon / 5.0;
    if (di < 0.0 || di > kGrid - 1 || dj > kGrid - 1) {
        return false;
    }
    *i = static_cast<uint32_t>(std::lround(di));
    *j = static_cast<uint32_t>(std::lround(dj));
    return true;
}

void LxPeWaasMgr::OnType18(const uint8_t* b, uint8_t svId) {
    lxpe_Log(95, "Found WAASDATA SvId%d:Ion. grid point mask\n", svId);
    const uint32_t band = Bits(b, 18, 4);
    if (band > 8) {
        return;
    }
    iodi_ = static_cast<uint8_t>(Bits(b, 22, 2));
    if (!originSet_) {
        return;
    }
    uint32_t bit = 0;
    uint32_t set = 0;
    const uint32_t total = band == 8 ? 200 : 201;
    for (int col = 0; col < 8 && bit < total; ++col) {
        const int lon = -180 + 40 * static_cast<int>(band) + 5 * col;
        int lats[28];
        const uint32_t n = ColumnLatitudes(lon, lats);
        for (uint32_t k = 0; k < n && bit < total; ++k, ++bit) {
            const bool inMask = Bits(b, 24 + bit, 1) != 0;
            uint32_t i = 0;
            uint32_t j = 0;
            const bool inWindow = CellOf(lats[k], lon, &i, &j);
            if (inMask) {
                if (inWindow) {
                    Cell& c = grid_[i][j];
                    c.band = static_cast<uint8_t>(band);
                    c.block = static_cast<uint8_t>(set / 15);
                    c.position = static_cast<uint8_t>(set % 15);
                }
                // Points outside the window are counted too, because block and position number all
                // the set bits of the band. The 17th set bit has set 16, giving block 1, position
                // 1.
                ++set;
            } else if (inWindow) {
                grid_[i][j].band = kNoIgp;
                grid_[i][j].block = kNoIgp;
                grid_[i][j].position = kNoIgp;
            }
        }
    }
}

void LxPeWaasMgr::OnType26(const uint8_t* b, uint8_t svId) {
    lxpe_Log(95, "Found WAASDATA SvId%d:Ion. dly corrections\n", svId);
    const uint32_t band = Bits(b, 14, 4);
    const uint32_t block = Bits(b, 18, 4);
    const uint32_t iodi = Bits(b, 217, 2);
    // Block and position mean something only under the mask they were sent with. On another IODI
    // every cell gets givei 15, which GetIonoDelay treats as unusable, until matching delays come
    // in again.
    if (iodi != iodi_) {
        for (auto& row : grid_) {
            for (Cell& c : row) {
                c.givei = 15;
            }
        }
        ++gridVersion_;
        return;
    }
    if (band > 8) {
        return;
    }
    // Each of the 15 points takes 13 bits, 9 for the delay and 4 for givei, so the last starts at
    // 22 + 182 = 204 and ends at 216, just before the IODI.
    for (uint32_t k = 0; k < 15; ++k) {
        const uint16_t delay = static_cast<uint16_t>(Bits(b, 22 + 13 * k, 9));
        const uint8_t givei = static_cast<uint8_t>(Bits(b, 31 + 13 * k, 4));
        for (auto& row : grid_) {
            for (Cell& c : row) {
                if (c.band == band && c.block == block && c.position == k &&
                    (c.delay != delay || c.givei != givei)) {
                    c.delay = delay;
                    c.givei = givei;
                    ++gridVersion_;
                }
            }
        }
    }
}

void LxPeWaasMgr::SetGridOrigin(double latDeg, double lonDeg) {
    userLat_ = static_cast<float>(latDeg);
    userLon_ = static_cast<float>(lonDeg);
    // The south-west corner is put 20 degrees below the user's 5-degree cell: latitude 47.3 gives
    // 45 - 20 = 25, and longitude -122.4 gives -125 - 20 = -145, as floor rounds towards minus
    // infinity.
    originLat_ = -20.0 + 5.0 * std::floor(latDeg / 5.0);
    originLon_ = -20.0 + 5.0 * std::floor(lonDeg / 5.0);
    originSet_ = true;
}

// Finds where the line of sight pierces the ionosphere, interpolates the vertical delay between
// the grid points around it and scales that to the slant path. On false, delayM is not written.
bool LxPeWaasMgr::GetIonoDelay(double azimuthDeg, double elevationDeg, double* delayM) const {
    if (!originSet_) {
        return false;
    }
    const double E = elevationDeg * kDeg;
    const double A = azimuthDeg * kDeg;
    const double phi = userLat_ * kDeg;
    const double lambda = userLon_ * kDeg;
    const double k = 0.9479796 * lxdebug_cos(E);
    const double psi = kPi / 2 - E - lxdebug_asin(k);
    const double phiPp = lxdebug_asin(lxdebug_sin(phi) * lxdebug_cos(psi) +
                                      lxdebug_cos(phi) * lxdebug_sin(psi) * lxdebug_cos(A));
    const double lambdaPp =
        lambda + lxdebug_asin(lxdebug_sin(psi) * lxdebug_sin(A) / lxdebug_cos(phiPp));
    const double F = 1.0 / std::sqrt(1.0 - k * k);
    const double latPp = phiPp / kDeg;
    double lonPp = lambdaPp / kDeg;
    double dLon = lonPp - originLon_;
    while (dLon < 0.0) {
        dLon += 360.0;
    }
    while (dLon >= 360.0) {
        dLon -= 360.0;
    }
    const double x = (latPp - originLat_) / 5.0;
    const double y = dLon / 5.0;
    // A point a rounding error below a grid line counts as on it; its fraction can then be
    // slightly negative, which is why the triangle test below has the same 1e-9 slack.
    const double fx = std::floor(x + 1e-9);
    const double fy = std::floor(y + 1e-9);
    if (fx < 0.0 || fx > 8.0 || fy < 0.0 || fy > 8.0) {
        if (elevationDeg > 9.0) {
            lxpe_Log(95,
                     "WAASDATA Warning: Pierce point (%1.1f,%1.1f) not in range for elev=%1.1f, "
                     "az=%1.1f\n",
                     latPp, lonPp, elevationDeg, azimuthDeg);
        }
        return false;
    }
    int i0 = static_cast<int>(fx);
    int j0 = static_cast<int>(fy);
    int step = 1;
    if (std::fabs(latPp) >= 55.0) {
        // Beyond 55 degrees the grid points stand 10 degrees apart: start at
        // one of them.
        int i = i0;
        int j = j0;
        const int lat = static_cast<int>(std::lround(originLat_)) + 5 * i;
        // A pierce point at 62N falls in the row of 60N; (60 - 55) / 5 = 1 is odd, so the row
        // moves down to 55 and step 2 pairs it with 65.
        if (((std::abs(lat) - 55) / 5) % 2 != 0) {
            --i;
        }
        const int lon = static_cast<int>(std::lround(originLon_)) + 5 * j;
        if (((lon % 10) + 10) % 10 != 0) {
            --j;
        }
        // An index of at most 7 keeps the far corner within 9, the same reach as 8 with step 1;
        // otherwise the 5-degree cell is kept.
        if (i >= 0 && j >= 0 && i <= 7 && j <= 7) {
            i0 = i;
            j0 = j;
            step = 2;
        }
    }
    const double a = (x - i0) / step;   // latitude fraction
    const double bb = (y - j0) / step;  // longitude fraction
    const Cell* c[4] = {&grid_[i0][j0], &grid_[i0 + step][j0], &grid_[i0][j0 + step],
                        &grid_[i0 + step][j0 + step]};
    const double u[4] = {0, 1, 0, 1};  // corner latitude fraction
    const double v[4] = {0, 0, 1, 1};  // corner longitude fraction
    int missing = -1;
    int usable = 0;
    for (int n = 0; n < 4; ++n) {
        if (c[n]->givei < 15) {
            ++usable;
        } else {
            missing = n;
        }
    }
    // Kept in raw steps of 0.125 m until the end, so 40 stands for 5 m.
    double vertical = 0.0;
    if (usable == 4) {
        vertical = (1 - a) * (1 - bb) * c[0]->delay + a * (1 - bb) * c[1]->delay +
                   (1 - a) * bb * c[2]->delay + a * bb * c[3]->delay;
    } else if (usable == 3) {
        // The right-angle corner stands diagonally opposite the missing one.
        const int r = 3 - missing;
        const int p = missing == 0 || missing == 3 ? 1 : 0;  // the others
        const int q = missing == 0 || missing == 3 ? 2 : 3;
        const double su = u[r] == 0 ? a : 1 - a;
        const double sv = v[r] == 0 ? bb : 1 - bb;
        // Beyond the line joining the other two corners the plane would be extrapolated, so the
        // point is refused: corner 3 missing, a 0.8 and bb 0.5 give 1.3.
        if (su < -1e-9 || sv < -1e-9 || su + sv > 1 + 1e-9) {
            return false;
        }
        // Moving in latitude from the right-angle corner reaches the corner
        // that shares its longitude.
        const int alongLat = v[p] == v[r] ? p : q;
        const int alongLon = alongLat == p ? q : p;
        vertical = (1 - su - sv) * c[r]->delay + su * c[alongLat]->delay + sv * c[alongLon]->delay;
    } else {
        return false;
    }
    *delayM = F * vertical * 0.125;
    return true;
}

// Only the valid flags drop; the UTC model and the grid stay as they are.
void LxPeWaasMgr::ClearAllEph() {
    for (Slot& s : slots_) {
        s.eph.valid = 0;
    }
}

// Returns 0 for a bad id or an ephemeris that is not valid. SetGeoEphem and OnType9 pass a null
// destination; only a non-null one is logged as an NVRAM write.
int LxPeWaasMgr::WriteEph(uint8_t svId, LxSlogSink* destination) {
    if (!IdOk(svId) || slots_[svId - kFirstId].eph.valid == 0) {
        return 0;
    }
    if (destination != nullptr) {
        lxpe_Log(14, "Write NVRAM Ephemeris(SBAS,%d)\n", svId - 32);
    }
    LxPeGeoEphRecord rec;
    rec.eph = slots_[svId - kFirstId].eph;
    return rec.ToSlog(destination, 0);
}

void LxPeWaasMgr::WriteAllEph(LxSlogSink* destination) {
    for (uint8_t id = kFirstId; id <= kLastId; ++id) {
        WriteEph(id, destination);
    }
}

// Returns the satellite id whenever the record was readable, even if a valid ephemeris already in
// the slot was kept instead; 0 means refused. With force the record replaces a valid one.
int LxPeWaasMgr::ReadEph(SysLogEntry& entry, bool force) {
    LxPeGeoEphRecord rec;
    if (rec.FromSlog(entry) == 0) {
        return 0;
    }
    Slot& slot = slots_[rec.eph.svId - kFirstId];
    if (!force && slot.eph.valid != 0) {
        return rec.eph.svId;
    }
    slot.eph = rec.eph;
    lxpe_Log(14, "Read NVRAM Ephemeris(SBAS,%d)\n", rec.eph.svId - 32);
    return rec.eph.svId;
}
