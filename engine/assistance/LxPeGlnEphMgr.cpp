/*
 * Assembles GLONASS broadcast ephemerides from navigation strings and serves them together with
 * assisted ones. OnString collects strings 1 to 4 per frequency channel, Validate screens the full
 * set, StoreBroadcast publishes it, and a repeated reception or an agreeing comparison in XeoCheck
 * leads to MarkVerified. GetEph is the way out: it picks broadcast or assisted data, completes the
 * date and drops what has grown too old. Broadcast records are indexed by channel id (frequency
 * number plus 59), assisted ones by slot, and the sets valid_, verReq_ and verifiedGln_ decide
 * whether a channel's record may be used.
 */
#include "engine/assistance/LxPeGlnEphMgr.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeClkCalibrateMgr.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/assistance/LxPeSvHealthMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

// Packed record layout (first bit, width); "sm" fields are sign-magnitude:
//   0 P1(2)  2 tk(12: h5 m6 half1)  14 x'(24 sm)  38 x''(5 sm)  43 x(27 sm)
//   70 Bn(3)  73 P2(1)  74 tb(7)  81 y'(24 sm)  105 y''(5 sm)  110 y(27 sm)
//   137 P3(1)  138 gamma(11 sm)  149 P(2)  151 ln(1)  152 z'  176 z''  181 z
//   208 tau(22 sm)  230 dtau(5 sm)  235 En(5)  240 P4(1)  241 FT(4)
//   245 NT(11)  256 n(5)  261 M(2)  263 N4 known(1)  264 N4(5)
//   269 reception LMS(32)  301 from assistance(1)

namespace {

constexpr const char* kModule = "lxpe_glnephmgr";

// Comparing these fields tells whether two receptions carry the same ephemeris. Left out are P1,
// tk, the lower two bits of Bn, P3, En, NT and what follows M: tk, for one, moves on with each
// frame, so including it would make a repeat look different.
constexpr uint16_t kAllFields[][2] = {{14, 57}, {73, 64}, {138, 97}, {240, 5}, {256, 7}};
// Top bit of Bn, ln and the slot number: a change in one of them makes OnString treat the set as
// new, however little the orbit differs.
constexpr uint16_t kHealthFields[][2] = {{70, 1}, {151, 1}, {256, 5}};
constexpr uint16_t kOrbitFields[][2] = {{14, 24},  {43, 27},  {74, 7},  {81, 24},
                                        {110, 27}, {152, 24}, {181, 27}};
// Per string: compare groups (record bit, width) of the repeat check.
constexpr uint16_t kRepeat1[][2] = {{14, 56}};
constexpr uint16_t kRepeat2[][2] = {{70, 1}, {74, 7}, {81, 56}};
constexpr uint16_t kRepeat3[][2] = {{138, 11}, {151, 57}};
constexpr uint16_t kRepeat4[][2] = {{208, 27}, {240, 1}};
// String-to-record mapping: (string bit, record bit, width).
constexpr uint16_t kMap1[][3] = {{7, 0, 70}};
constexpr uint16_t kMap2[][3] = {{5, 70, 11}, {21, 81, 56}};
constexpr uint16_t kMap3[][3] = {{5, 137, 12}, {18, 149, 59}};
constexpr uint16_t kMap4[][3] = {{5, 208, 32}, {51, 240, 5}, {59, 245, 18}};

// Indexed by the four-bit accuracy code, in whole metres. HealthOf takes index 15 as unhealthy, so
// GetEph does not hand out its 8192.
constexpr uint32_t kFtMetres[16] = {1, 2, 2, 4, 5, 7, 10, 12, 14, 16, 32, 64, 128, 256, 512, 8192};

uint32_t StringBits(const uint32_t words[3], uint32_t first, uint32_t width) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t b = first + i;
        v = (v << 1) | ((words[b / 32] >> (31 - b % 32)) & 1u);
    }
    return v;
}

double SmScaled(const LxPeGlnEphPacked& p, uint32_t first, uint32_t width, double scale) {
    return p.GetSm(first, width) * scale;
}

char Tf(bool b) {
    return b ? 'T' : 'F';
}

}  // namespace

// ---------------------------------------------------------------- packed

uint32_t LxPeGlnEphPacked::Get(uint32_t first, uint32_t width) const {
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t b = first + i;
        if (b >= 32 * kWords) {
            break;
        }
        v = (v << 1) | ((words[b / 32] >> (31 - b % 32)) & 1u);
    }
    return v;
}

// Writes from the field's last bit upwards, so excess high bits of value fall away. Set(70, 3, 4)
// clears bits 72 and 71 and sets bit 70.
void LxPeGlnEphPacked::Set(uint32_t first, uint32_t width, uint32_t value) {
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t b = first + width - 1 - i;
        if (b >= 32 * kWords) {
            continue;
        }
        const uint32_t mask = 1u << (31 - b % 32);
        if (((value >> i) & 1u) != 0) {
            words[b / 32] |= mask;
        } else {
            words[b / 32] &= ~mask;
        }
    }
}

// The first bit is the sign and the rest the magnitude, not two's complement: five bits 10011 read
// as -3, and 10000 as 0.
int32_t LxPeGlnEphPacked::GetSm(uint32_t first, uint32_t width) const {
    const uint32_t raw = Get(first, width);
    const uint32_t magnitude = raw & ((1u << (width - 1)) - 1u);
    return (raw >> (width - 1)) != 0 ? -static_cast<int32_t>(magnitude)
                                     : static_cast<int32_t>(magnitude);
}

// Clamps instead of wrapping, as dropped high bits would turn a large value into a small one. In
// five bits the limit is 15, so -20 is stored as 11111 and reads back as -15. Negating in 64 bits
// keeps the smallest int32_t defined.
void LxPeGlnEphPacked::SetSm(uint32_t first, uint32_t width, int32_t value) {
    const uint32_t limit = (1u << (width - 1)) - 1u;
    uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -static_cast<int64_t>(value) : value);
    if (magnitude > limit) {
        magnitude = limit;
    }
    Set(first, width, (value < 0 ? (1u << (width - 1)) : 0u) | magnitude);
}

bool LxPeGlnEphPacked::FieldsEqual(const LxPeGlnEphPacked& other, const uint16_t (*groups)[2],
                                   uint32_t count) const {
    // Goes bit by bit because groups can be wider than the 32 bits Get can return, such as the 97
    // bits from 138 on.
    for (uint32_t g = 0; g < count; ++g) {
        for (uint32_t b = groups[g][0]; b < static_cast<uint32_t>(groups[g][0] + groups[g][1]);
             ++b) {
            if (Get(b, 1) != other.Get(b, 1)) {
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------- record 32

int LxPeGlnEphRecord32::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kDefaultVersion;
    }
    if (version != 2) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutS8(fcn);
    for (uint32_t word : packed.words) {
        entry.PutU32(word);
    }
    return entry.Write(destination) > 0 ? 1 : 0;
}

int LxPeGlnEphRecord32::FromSlog(SysLogEntry& entry) {
    const uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || (version != 1 && version != 2)) {
        return 0;
    }
    fcn = entry.GetS8();
    packed = LxPeGlnEphPacked();
    // Version 1 records are one word shorter. The range test on fcn below is what lets
    // ReadRecord32 use fcn + 59 as a channel index without a test of its own.
    const uint32_t count = version == 2 ? 10 : 9;
    for (uint32_t i = 0; i < count; ++i) {
        packed.words[i] = entry.GetU32();
    }
    if (entry.CheckFullyRead(static_cast<int>(kType)) == 0) {
        return 0;
    }
    if (fcn < -7 || fcn > 6) {
        entry.RefuseValue(__LINE__);
        return 0;
    }
    if (version == 1) {
        // Version 1 kept N4 right after M and had no known bit.
        const uint32_t w8 = packed.words[8];
        const uint32_t n4 = (w8 >> (31 - 11)) & 0x1Fu;  // record bits 263-267
        // Bits 256 to 262 (slot and M) stay; the later ones are cleared before N4 moves up one bit
        // to 264 and its known bit is set. The reception time ends up 0 and the assistance bit
        // clear.
        packed.words[8] = w8 & 0xFE000000u;
        packed.words[9] = 0;
        packed.Set(263, 1, 1);
        packed.Set(264, 5, n4);
    }
    return 1;
}

// ---------------------------------------------------------------- manager

LxPeGlnEphMgr::LxPeGlnEphMgr(const LxPeEphMgrLinks& links) : LxPeEphMgrBase(2, links) {}

LxPeGlnEphMgr::LxPeGlnEphMgr(const LxPeEphMgrLinks& links, const LxPeGlnEphLinks& glnLinks)
    : LxPeEphMgrBase(2, links), glnLinks_(glnLinks) {}

// The date in tb is right only once NT and N4 are filled in, which GetEph does before calling;
// Validate calls this earlier and uses other fields. With N4 = 7 the year is 4 * (7 + 498) = 2020,
// and tb = 41 gives 615 minutes, 10:15.
void LxPeGlnEphMgr::Unpack(const LxPeGlnEphPacked& p, LxPeGlnEph* out) {
    const uint32_t tbMin = p.Tb() * 15;
    const uint32_t N4 = p.Get(264, 5);
    out->tb =
        LxPeGlnsDateTime(4 * (N4 + 498), static_cast<uint16_t>(p.Get(245, 11)),
                         static_cast<uint8_t>(tbMin / 60), static_cast<uint8_t>(tbMin % 60), 0.0);
    out->M = p.M();
    out->gammaN = SmScaled(p, 138, 11, std::ldexp(1.0, -40));
    out->tauN = SmScaled(p, 208, 22, std::ldexp(1.0, -30));
    // The raw integers become km, km/s and km/s^2: a position of 2048 is 1 km. In each axis the 24
    // velocity bits come first, then 5 of acceleration and 27 of position, hence the offsets 24
    // and 29.
    const double posScale = std::ldexp(1.0, -11);
    const double velScale = std::ldexp(1.0, -20);
    const double accScale = std::ldexp(1.0, -30);
    const uint32_t base[3] = {14, 81, 152};
    for (int i = 0; i < 3; ++i) {
        out->vel[i] = SmScaled(p, base[i], 24, velScale);
        out->acc[i] = SmScaled(p, base[i] + 24, 5, accScale);
        out->pos[i] = SmScaled(p, base[i] + 29, 27, posScale);
    }
    out->Bn = p.Bn();
    out->P = static_cast<uint8_t>(p.Get(149, 2));
    out->accuracyM = kFtMetres[p.Ft()];
    out->slot = p.Slot();
    out->deltaTauN = SmScaled(p, 230, 5, std::ldexp(1.0, -30));
    out->En = static_cast<uint8_t>(p.Get(235, 5));
    out->P1 = static_cast<uint8_t>(p.Get(0, 2));
    out->P2 = static_cast<uint8_t>(p.Get(73, 1));
    out->P3 = static_cast<uint8_t>(p.Get(137, 1));
    out->P4 = static_cast<uint8_t>(p.Get(240, 1));
    out->ln = p.Ln();
    out->fromAssistance = p.Get(301, 1) != 0;
}

// True means unhealthy. A slot out of range counts as unhealthy too, so a record that passes has a
// slot GetEph can use as an index without another test. ln counts just for M = 1.
bool LxPeGlnEphMgr::HealthOf(const LxPeGlnEphPacked& p) {
    const uint8_t slot = p.Slot();
    if (slot < 1 || slot > kSlots) {
        return true;
    }
    if ((p.Bn() & 4u) != 0) {
        return true;
    }
    if (p.M() == 1 && p.Ln() != 0) {
        return true;
    }
    return p.Ft() == 15;
}

void LxPeGlnEphMgr::UpdateHealth(uint32_t channelId) {
    const LxPeGlnEphPacked& p = broadcast_[channelId - kFirstId];
    const bool bad = HealthOf(p);
    const bool was = Has(unhealthy_, channelId);
    if (bad) {
        unhealthy_.Add(channelId);
    } else {
        unhealthy_.Remove(channelId);
    }
    if (bad != was) {
        lxpe_Log(13, "GlnsEph(%d)[%lu]: %s broadcast eph decoded  M:%d Bn:%d LN:%d FT:%d\n",
                 p.Slot(), CurrentLms(), bad ? "Unhealthy" : "Healthy", p.M(), p.Bn(), p.Ln(),
                 p.Ft());
    }
}

// A record awaiting verification stays in valid_ but is held back here until verifiedGln_ has the
// channel too. verReq_ may remain set after that.
bool LxPeGlnEphMgr::Usable(uint32_t channelId) const {
    return ChannelOk(channelId) && Has(valid_, channelId) &&
           (!Has(verReq_, channelId) || Has(verifiedGln_, channelId));
}

// An id out of range gets the first channel's record, so the caller has to check the id, and
// whether the record is valid, by other means.
const LxPeGlnEphPacked& LxPeGlnEphMgr::GetBroadcast(uint32_t channelId) const {
    return broadcast_[ChannelOk(channelId) ? channelId - kFirstId : 0];
}

uint32_t LxPeGlnEphMgr::GetNextEphSetLms(uint32_t channelId) const {
    return ChannelOk(channelId) ? assembly_[channelId - kFirstId].nextSetLms : 0;
}

bool LxPeGlnEphMgr::IsUnhealthy(uint32_t channelId) const {
    return Usable(channelId) && HealthOf(broadcast_[channelId - kFirstId]);
}

uint8_t LxPeGlnEphMgr::GetOrigin(uint32_t slot) const {
    return slot >= 1 && slot <= kSlots ? glnOrigin_[slot - 1] : 0;
}

bool LxPeGlnEphMgr::TakeSuspectedBadDecode() {
    const bool was = suspectedBadDecode_ != 0;
    suspectedBadDecode_ = 0;
    if (was) {
        lxpe_Log(13, "GlnsEph()[%lu]: ClearSuspectedBadDecode (called by KF) returning true\n",
                 CurrentLms());
    }
    return was;
}

// UtcAtLms, CurrentGlnsDay and N4ForDay use links_.time without a null test, so this has to be
// true before they are called.
bool LxPeGlnEphMgr::GlnsTimeKnown() const {
    return links_.time != nullptr && links_.time->IsTimeKnown() && links_.time->IsGlnsValid();
}

LxPeUtcTime LxPeGlnEphMgr::UtcAtLms(uint32_t lms) const {
    // The whole seconds and the milliseconds beyond them: an ephemeris age
    // that drops the milliseconds puts the orbit up to four kilometres along
    // its track.
    LxPeUtcTime now;
    int32_t remainderMs = 0;
    links_.time->UtcOfLms(&now, lms, &remainderMs, nullptr);
    return now + LxPeTimePoint(remainderMs * 0.001);
}

void LxPeGlnEphMgr::CurrentGlnsDay(uint32_t lms, uint32_t* N4, uint16_t* day,
                                   uint32_t* todS) const {
    // Four-year periods are numbered from 1996 as 1: 2020 gives (2020 - 1992) / 4 = 7, and years
    // before 1996 give 0.
    LxPeUtcTime now;
    links_.time->UtcOfLms(&now, lms, nullptr, nullptr);
    const LxPeGlnsDateTime g = LxPeGlnsDateTime::FromUtcTime(now);
    *N4 = g.year >= 1996 ? (g.year - 1992) / 4 : 0;
    *day = g.day;
    *todS = g.hour * 3600u + g.minute * 60u + g.second;
}

uint32_t LxPeGlnEphMgr::N4ForDay(uint16_t NT) const {
    uint32_t N4 = 0;
    uint16_t day = 0;
    uint32_t tod = 0;
    CurrentGlnsDay(CurrentLms(), &N4, &day, &tod);
    // NT counts days within four years, so a gap of more than about two years means the period
    // changed in between. On day 2 with NT = 1460 the difference is -1458 and the previous period
    // applies; on day 1460 with NT = 2 it is 1458 and the next one does.
    const int32_t d = static_cast<int32_t>(day) - static_cast<int32_t>(NT);
    if (d < -730) {
        --N4;
    } else if (d > 729) {
        ++N4;
    }
    return N4;
}

uint8_t LxPeGlnEphMgr::SlotToChannel(uint8_t slot) const {
    if (glnLinks_.svStatus == nullptr || slot < 1 || slot > kSlots) {
        return 0;
    }
    const int fcn = glnLinks_.svStatus->OsnToFcn(slot);
    return fcn >= -7 && fcn <= 6 ? static_cast<uint8_t>(fcn + 59) : 0;
}

// ---------------------------------------------------------------- getting

int LxPeGlnEphMgr::GetEph(uint32_t channelId, LxPeGlnEph* out, uint32_t lms, int32_t* ageMs) {
    if (!ChannelOk(channelId)) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    return GetEph(channelId, out, lms, ageMs, kMaxAgeS, 0, true);
}

// Returns 1 with the ephemeris, or 0. This is more than a lookup: it fills a missing day or period
// into the stored record and drops a record older than maxAgeS, so a short limit given by one
// caller also affects later ones. ageMs is written once the age is known, even if the call then
// fails.
int LxPeGlnEphMgr::GetEph(uint32_t channelId, LxPeGlnEph* out, uint32_t lms, int32_t* ageMs,
                          uint32_t maxAgeS, uint8_t slotHint, bool allowAssist) {
    if (!GlnsTimeKnown()) {
        return 0;
    }
    const LxPeUtcTime now = UtcAtLms(lms);
    LxPeGlnEphPacked* rec = nullptr;
    bool fromAssist = false;
    // A usable broadcast record wins over assistance even when it turns out unhealthy; the call
    // then fails without trying the assisted one.
    if (ChannelOk(channelId) && Usable(channelId)) {
        rec = &broadcast_[channelId - kFirstId];
    } else if (allowAssist) {
        uint8_t slot = slotHint;
        if (slot == 0 && glnLinks_.svStatus != nullptr && ChannelOk(channelId)) {
            slot = glnLinks_.svStatus->FcnToOsn(channelId);
        }
        if (slot < 1 || slot > kSlots || !Has(assisted_, slot)) {
            return 0;
        }
        lxpe_Log(14, "Got GLNS eph assistance for OSN %d\n", slot);
        rec = &assist_[slot - 1];
        fromAssist = true;
    } else {
        return 0;
    }
    if (HealthOf(*rec)) {
        return 0;
    }
    uint32_t curN4 = 0;
    uint16_t curDay = 0;
    uint32_t curTod = 0;
    CurrentGlnsDay(lms, &curN4, &curDay, &curTod);
    const int32_t tk = static_cast<int32_t>(rec->TkS());
    // Day 0 means the day was not given. It is taken as today unless tk and the present time lie
    // on different sides of midnight: at 00:01 with tk = 23:59:30 the difference is 60 - 86370 =
    // -86310, so the record is from yesterday. Day 1 wraps back to 1461.
    if (rec->Get(245, 11) == 0) {
        int32_t day = curDay;
        const int32_t d = static_cast<int32_t>(curTod) - tk;
        if (d < -43200) {
            day = day == 1 ? 1461 : day - 1;
        } else if (d > 43199) {
            day = day == 1461 ? 1 : day + 1;
        }
        rec->Set(245, 11, static_cast<uint32_t>(day));
    }
    // Two slots can share a channel, so a caller that wants one of them must not get the other's
    // orbit.
    if (slotHint != 0 && rec->Slot() != slotHint) {
        return 0;
    }
    if (rec->Get(263, 1) == 0) {
        rec->Set(264, 5, N4ForDay(static_cast<uint16_t>(rec->Get(245, 11))));
        rec->Set(263, 1, 1);
    }
    LxPeGlnEph eph;
    Unpack(*rec, &eph);
    {
        // The day of tb: tk and tb lie within half a day of one another.
        int32_t day = eph.tb.day;
        uint32_t N4 = (eph.tb.year - 1992) / 4;
        // NT is the day of tk, and tb may fall on the day next to it. With tk = 23:59:30 and tb =
        // 1 the difference is 86370 - 900 = 85470, so tb belongs to the next day.
        const int32_t diff = tk - static_cast<int32_t>(rec->Tb() * 900);
        if (diff < -43200) {
            day = day == 1 ? 1461 : day - 1;
        } else if (diff >= 43200) {
            day = day == 1461 ? 1 : day + 1;
        }
        // Wrapping the day between 1 and 1461 changes the four-year period too: going from 1 back
        // to 1461 gives -1460 and lowers N4, the other way raises it.
        const int32_t nd = static_cast<int32_t>(eph.tb.day) - day;
        if (nd < -730) {
            --N4;
        } else if (nd > 729) {
            ++N4;
        }
        eph.tb.day = static_cast<uint16_t>(day);
        eph.tb.year = 4 * N4 + 1992;
    }
    const LxPeTimePoint diff = LxPeUtcTime::DiffGlns(now, eph.tb);
    const double ageS = diff.weeks * 604800.0 + diff.seconds + diff.FractionSeconds();
    // Whole milliseconds: the fraction of a time point is not exact.
    const int64_t age = std::llround(ageS * 1000.0);
    if (ageMs != nullptr) {
        *ageMs = static_cast<int32_t>(age);
    }
    if (std::llabs(age) <= static_cast<int64_t>(maxAgeS) * 1000) {
        // A missing tauGps or a blackout refuses the record but keeps it, so a later call can
        // succeed.
        const bool tauOk = links_.time->Record().tauGpsValid != 0 && !links_.time->InBlackout();
        if (!tauOk) {
            lxpe_Log(143, "GLNS eph(%d) invalid: bWithinInterval:%c  IsTauGpsSet:%c\n",
                     static_cast<int>(channelId), 'T', 'F');
            return 0;
        }
        // A leap second can fall at the end of a quarter, and GLONASS time steps with it. When now
        // and tb lie in different UTC quarters, such as 23:50 on 31 March and 00:05 on 1 April,
        // the broadcast and assisted sets are emptied for all satellites, not just this one.
        const LxPeDateTime a = LxPeDateTime::FromUtcTime(now);
        const LxPeDateTime b =
            LxPeDateTime::FromUtcTime(LxPeUtcTime::FromGlnsDateTime(eph.tb, now.source));
        if ((a.month - 1) / 3 != (b.month - 1) / 3 || a.year != b.year) {
            valid_.Clear();
            verReq_.Clear();
            verifiedGln_.Clear();
            assisted_.Clear();
            return 0;
        }
        glnOrigin_[eph.slot - 1] = fromAssist ? 2 : 1;
        if (out != nullptr) {
            *out = eph;
        }
        return 1;
    }
    if (fromAssist) {
        assisted_.Remove(eph.slot);
        return 0;
    }
    valid_.Remove(channelId);
    verReq_.Remove(channelId);
    verifiedGln_.Remove(channelId);
    // With the broadcast record gone the second call can reach just the assisted one, which is
    // returned, refused or dropped without calling again, so the recursion is one level deep.
    if (Has(assisted_, eph.slot)) {
        return GetEph(channelId, out, lms, ageMs, maxAgeS, eph.slot, allowAssist);
    }
    return 0;
}

int LxPeGlnEphMgr::GetGlnsEphStatus(uint32_t slot, uint32_t lms, uint32_t* toeS, uint32_t* source) {
    if (toeS != nullptr) {
        *toeS = 0;
    }
    if (source != nullptr) {
        *source = 0;
    }
    // Tables hold 24 slots: a larger slot number has no entry to look at.
    if (slot < 1 || slot > kSlots) {
        return LX_EPH_STATUS_BAD_ID;
    }
    if (!TimeKnown() || links_.time->Record().tauGpsValid == 0 || links_.time->InBlackout()) {
        return LX_EPH_STATUS_NO_TIME;
    }
    const uint8_t channel = SlotToChannel(static_cast<uint8_t>(slot));
    const bool haveXeo = Has(have_, slot);
    if (channel == 0 || (!Usable(channel) && !Has(assisted_, slot) && !haveXeo)) {
        return LX_EPH_STATUS_NONE;
    }
    if (Usable(channel) && HealthOf(broadcast_[channel - kFirstId])) {
        return LX_EPH_STATUS_UNHEALTHY;
    }
    // Without fresh broadcast or assisted data the answer comes from the base class, for a time
    // 300 s ahead.
    if (GetEph(channel, nullptr, lms, nullptr, kMaxAgeS, 0, true) == 0) {
        return LxPeEphMgrBase::GetEphStatus(slot, lms + 300000, toeS, source);
    }
    if (source != nullptr) {
        *source = LX_EPH_SOURCE_BROADCAST;
    }
    return LX_EPH_STATUS_USABLE;
}

uint8_t LxPeGlnEphMgr::GetUsableBySource(LxSet96* broadcast, LxSet96* assist, LxSet96* xeo) const {
    LxSet96 ignoredB;
    LxSet96 ignoredA;
    LxPeEphMgrBase::GetUsableBySource(&ignoredB, &ignoredA, xeo);
    if (broadcast != nullptr) {
        broadcast->Clear();
    }
    if (assist != nullptr) {
        assist->Clear();
    }
    // GetEph may drop old records or complete dates, so this const method does change the object.
    auto* self = const_cast<LxPeGlnEphMgr*>(this);
    const uint32_t now = CurrentLms();
    for (uint32_t id = kFirstId; id <= kLastId; ++id) {
        LxPeGlnEph eph;
        if (self->GetEph(id, &eph, now, nullptr, kMaxAgeS, 0, true) == 1) {
            LxSet96* set = eph.fromAssistance ? assist : broadcast;
            if (set != nullptr) {
                set->Add(eph.slot);
            }
        }
    }
    LxSet96 all;
    for (LxSet96* s : {broadcast, assist, xeo}) {
        if (s != nullptr) {
            all.Merge(*s);
        }
    }
    return all.Count();
}

uint8_t LxPeGlnEphMgr::GetOsnOfChannel(uint32_t channelId, uint32_t lms, uint32_t maxAgeS) {
    if (!Usable(channelId)) {
        return 0;
    }
    const LxPeGlnEphPacked& p = broadcast_[channelId - kFirstId];
    // A reception time of 0 marks a record that ReadRecord32 restored from storage, so its slot
    // number counts only if the record still passes the age test. One received in this run is
    // answered without that test.
    if (p.ReceptionLms() == 0) {
        LxPeGlnEph eph;
        if (!GlnsTimeKnown() || GetEph(channelId, &eph, lms, nullptr, maxAgeS, 0, false) == 0) {
            return 0;
        }
        return eph.slot;
    }
    return p.Slot();
}

bool LxPeGlnEphMgr::GetAccuracy(uint32_t channelId, uint32_t lms, double* metres) {
    LxPeGlnEph eph;
    if (GetEph(channelId, &eph, lms, nullptr) == 1) {
        *metres = eph.accuracyM;
        return true;
    }
    if (glnLinks_.svStatus == nullptr) {
        return false;
    }
    const uint8_t slot = glnLinks_.svStatus->FcnToOsn(channelId);
    LxPeEph xeo;
    if (slot == 0 || LxPeEphMgrBase::GetEphRecord(slot, &xeo) == 0) {
        return false;
    }
    *metres = UraIndexToMeters(xeo.ura);
    return true;
}

bool LxPeGlnEphMgr::IsVerified(uint32_t slot) const {
    // The first usable channel with this slot decides, so assistance does not cover up an
    // unverified broadcast record. Assisted data on its own counts as verified.
    for (uint32_t id = kFirstId; id <= kLastId; ++id) {
        if (Usable(id) && broadcast_[id - kFirstId].Slot() == slot) {
            return Has(verifiedGln_, id);
        }
    }
    return slot >= 1 && slot <= kSlots && Has(assisted_, slot);
}

void LxPeGlnEphMgr::SetAsstEph(const LxGlnsEphRaw& raw, uint8_t N4, uint16_t NT) {
    if (raw.slotIndex > 23) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    LxPeGlnEphPacked p;
    p.Set(0, 2, raw.P1);
    // tk is built from tb, so GetEph later sees a difference of 0 between them and leaves the day
    // alone. For tb = 41 this is 36900 s, or 10 h 15 min.
    const uint32_t tbS = 900 * raw.tb;
    p.Set(2, 5, tbS / 3600);
    p.Set(7, 6, (tbS % 3600) / 60);
    p.Set(13, 1, (tbS % 60) / 30);
    const uint32_t base[3] = {14, 81, 152};
    for (int i = 0; i < 3; ++i) {
        p.SetSm(base[i], 24, raw.vel[i]);
        p.SetSm(base[i] + 24, 5, raw.acc[i]);
        p.SetSm(base[i] + 29, 27, raw.pos[i]);
    }
    p.Set(70, 3, raw.Bn);
    p.Set(73, 1, raw.P2);
    p.Set(74, 7, raw.tb);
    p.Set(137, 1, 0);
    p.SetSm(138, 11, raw.gammaN);
    p.Set(149, 2, raw.tb & 1u);
    p.Set(151, 1, (raw.Bn >> 2) & 1u);
    p.SetSm(208, 22, raw.tauN);
    p.SetSm(230, 5, raw.deltaTauN);
    p.Set(235, 5, raw.En);
    p.Set(240, 1, 0);
    p.Set(241, 4, raw.FT);
    p.Set(245, 11, NT);
    p.Set(263, 1, N4 != 0 ? 1 : 0);
    p.Set(264, 5, N4);
    p.Set(256, 5, raw.slotIndex + 1u);
    p.Set(261, 2, raw.M);
    p.Set(269, 32, CurrentLms());
    p.Set(301, 1, 1);
    const uint8_t slot = static_cast<uint8_t>(raw.slotIndex + 1);
    assist_[slot - 1] = p;
    assisted_.Add(slot);
    LxPeEph xeo;
    const uint8_t channel = SlotToChannel(slot);
    if (channel != 0 && LxPeEphMgrBase::GetEphRecord(slot, &xeo) != 0) {
        XeoCheck(channel, xeo);
    }
}

void LxPeGlnEphMgr::XeoCheck(uint32_t channelId, const LxPeEph& xeo) {
    if (xeo.source != LX_EPH_SOURCE_XEO || !ChannelOk(channelId) || links_.time == nullptr) {
        return;
    }
    const bool wasReq = Has(verReq_, channelId);
    // A channel awaiting verification is not usable, so GetEph would pass over the very record to
    // be compared. The flag is lifted for the comparison and put back before the outcome is
    // handled, because MarkVerified writes the record only when it finds the flag set.
    verReq_.Remove(channelId);
    // 0 is agreement, 1 disagreement, and 2 means that no comparison was possible and nothing
    // changes.
    int result = 2;
    const uint32_t now = CurrentLms();
    LxPeGlnEph be;
    int32_t ageMs = 0;
    double dPos = 0.0;
    double dClk = 0.0;
    if (IsValidWithMargin(xeo, now) &&
        GetEph(channelId, &be, now, &ageMs, kMaxAgeS, static_cast<uint8_t>(xeo.svId), true) == 1) {
        int32_t dToe = 0;
        DtFromToeMs(xeo, now, &dToe);
        LxPeSatState a;
        EphSatPos(&xeo, dToe, dToe, 0.0, &a, true);
        LxPeSatState b;
        GetSatPos(channelId, be, ageMs, 0.0, &b);
        const double dx = a.x - b.x;
        const double dy = a.y - b.y;
        const double dz = a.z - b.z;
        dPos = dx * dx + dy * dy + dz * dz;
        dClk = std::fabs(a.clockBiasS - links_.time->Record().tauGpsS - b.clockBiasS) * 299792458.0;
        // dPos is a squared distance, so 250000 is 500 m; the clock limit of 100 m is about 334
        // ns.
        result = dPos < 250000.0 && dClk < 100.0 ? 0 : 1;
        lxpe_Log(14, "CompareXeoBEPos(%s,%d): deltaPos:%.1f m  deltaClk:%.1f m\n", "GLNS", xeo.svId,
                 std::sqrt(dPos), dClk);
    }
    if (wasReq) {
        verReq_.Add(channelId);
    }
    if (result == 0) {
        if (!Has(verifiedGln_, channelId)) {
            MarkVerified(channelId);
        }
        if (links_.xeo != nullptr && links_.xeo->IsSvBad(2, static_cast<uint8_t>(xeo.svId))) {
            links_.xeo->ClearSvBad(2, static_cast<uint8_t>(xeo.svId));
            lxpe_Log(14, "rehabilitate the suspected Xeo(%s,%d)!\n", "GLNS", xeo.svId);
        }
    } else if (result == 1) {
        // A disagreement does not tell which side is wrong, so the compared set is marked bad and
        // the broadcast record is flagged for verification as well.
        if (links_.xeo != nullptr && !links_.xeo->IsSvBad(2, static_cast<uint8_t>(xeo.svId))) {
            links_.xeo->SetSvBad(2, static_cast<uint8_t>(xeo.svId), 0);
        }
        if (links_.rangeAid != nullptr) {
            links_.rangeAid->InvalidateSv(static_cast<uint8_t>(channelId));
        }
        lxpe_Log(14, "suspected Xeo (%s,%d)\n", "GLNS", xeo.svId);
        verReq_.Add(channelId);
    }
}

int LxPeGlnEphMgr::SetEph(const LxGpsEphRaw& raw, uint32_t week) {
    if (LxPeEphMgrBase::SetEph(raw, week) == 0) {
        return 0;
    }
    const uint8_t slot = static_cast<uint8_t>(raw.svIndex + 1);
    LxPeEph xeo;
    const uint8_t channel = SlotToChannel(slot);
    // The record is asked for even if it is marked as suspect, since XeoCheck is also what clears
    // that mark.
    if (channel != 0 && LxPeEphMgrBase::GetEphRecord(slot, &xeo, true) != 0) {
        XeoCheck(channel, xeo);
    }
    return 1;
}

int LxPeGlnEphMgr::GetEphRecord(uint32_t slot, LxPeEph* out, bool allowSuspectedXeo,
                                const LxPeEphPacked* packed) const {
    const int r = LxPeEphMgrBase::GetEphRecord(slot, out, allowSuspectedXeo, packed);
    if (r != 0 && slot >= 1 && slot <= kSlots) {
        const_cast<LxPeGlnEphMgr*>(this)->glnOrigin_[slot - 1] = 3;
    }
    return r;
}

void LxPeGlnEphMgr::GetNvUsable(LxSet96* out, int32_t ages[kSats]) const {
    out->Clear();
    if (!TimeKnown() || !GlnsTimeKnown()) {
        return;
    }
    const LxPeUtcTime now = UtcAtLms(CurrentLms());
    for (uint32_t slot = 1; slot <= kSlots; ++slot) {
        if (!Has(nvCopySet_, slot)) {
            continue;
        }
        LxPeGlnEphPacked p;
        for (uint32_t i = 0; i < LxPeGlnEphPacked::kWords; ++i) {
            p.words[i] = nvCopy_[slot - 1].words[i];
        }
        if (p.Get(263, 1) == 0) {
            continue;
        }
        LxPeGlnEph eph;
        Unpack(p, &eph);
        const LxPeTimePoint d = LxPeUtcTime::DiffGlns(now, eph.tb);
        const double age = d.weeks * 604800.0 + d.seconds + d.FractionSeconds();
        ages[slot - 1] = static_cast<int32_t>(age);
        // ages is filled for old copies as well; the limit of about 30 minutes on either side of
        // tb applies to the set alone.
        if (std::fabs(age) < 1801.0) {
            out->Add(slot);
        }
    }
}

// ---------------------------------------------------------------- hub-facing

bool LxPeGlnEphMgr::HasEph(uint8_t channelId, uint32_t lms) {
    return ChannelOk(channelId) && GetEph(channelId, nullptr, lms, nullptr) == 1;
}

bool LxPeGlnEphMgr::GetSatPosAt(uint8_t channelId, uint32_t lms, bool single, LxPeSatState* out) {
    LxPeGlnEph eph;
    int32_t ageMs = 0;
    if (!ChannelOk(channelId) || GetEph(channelId, &eph, lms, &ageMs) == 0) {
        return false;
    }
    const int count = single ? 1 : 3;
    for (int i = 0; i < count; ++i) {
        // The three positions are 30 s apart around lms: an age of 60000 ms gives 30000, 60000 and
        // 90000. out needs room for three unless single is set.
        const int32_t t = single ? ageMs : ageMs - 30000 + 30000 * i;
        GetSatPos(channelId, eph, t, 0.0, &out[i]);
    }
    return true;
}

bool LxPeGlnEphMgr::IsEphValid(uint8_t channelId) const {
    return Usable(channelId);
}

uint32_t LxPeGlnEphMgr::GetAgeSec(uint8_t slot, bool* held) {
    *held = false;
    const uint8_t channel = SlotToChannel(slot);
    LxPeGlnEph eph;
    int32_t ageMs = 0;
    if (channel == 0 || GetEph(channel, &eph, CurrentLms(), &ageMs) == 0) {
        return 0;
    }
    *held = true;
    return static_cast<uint32_t>(std::abs(ageMs) / 1000);
}

void LxPeGlnEphMgr::ClearEph() {
    Reset();
    valid_.Clear();
    verReq_.Clear();
    verifiedGln_.Clear();
    unhealthy_.Clear();
    assisted_.Clear();
    for (Cache& c : cache_) {
        c = Cache();
    }
    for (Assembly& a : assembly_) {
        a = Assembly();
    }
}

void LxPeGlnEphMgr::DropSlot(uint8_t slot) {
    // Searches the records instead of using SlotToChannel, as the record's own slot number decides
    // and more than one channel may carry it.
    for (uint32_t id = kFirstId; id <= kLastId; ++id) {
        if (Has(valid_, id) && broadcast_[id - kFirstId].Slot() == slot) {
            TriggerBadDecode(id);
        }
    }
    if (slot >= 1 && slot <= kSlots) {
        assisted_.Remove(slot);
        DropEph(slot);
    }
}

void LxPeGlnEphMgr::UnverifySlot(uint8_t slot) {
    for (uint32_t id = kFirstId; id <= kLastId; ++id) {
        if (Has(valid_, id) && broadcast_[id - kFirstId].Slot() == slot) {
            verifiedGln_.Remove(id);
        }
    }
    Unverify(slot);
}

void LxPeGlnEphMgr::GetHaveSlots(LxSet96* out) const {
    out->Assign(have_);
    out->Merge(assisted_);
    for (uint32_t id = kFirstId; id <= kLastId; ++id) {
        const uint8_t slot = broadcast_[id - kFirstId].Slot();
        if (Has(valid_, id) && slot >= 1 && slot <= kSlots) {
            out->Add(slot);
        }
    }
}

int LxPeGlnEphMgr::WriteRecord32(uint32_t channelId, LxSlogSink* destination) {
    if (!Usable(channelId)) {
        return 0;
    }
    const LxPeGlnEphPacked& p = broadcast_[channelId - kFirstId];
    // A record without a proper slot may go to the log but not to storage, from where ReadRecord32
    // would reject it.
    if (destination != nullptr && (p.Slot() < 1 || p.Slot() > kSlots)) {
        return 0;
    }
    LxPeGlnEphRecord32 rec;
    rec.fcn = static_cast<int8_t>(static_cast<int>(channelId) - 59);
    rec.packed = p;
    lxpe_Log(14, "Write Ephemeris(GLONASS,%d) to %s\n", p.Slot(),
             destination != nullptr ? "NVRAM" : "SLOG");
    return rec.ToSlog(destination, 0);
}

void LxPeGlnEphMgr::WriteAllGln(LxSlogSink* destination) {
    for (uint32_t id = kFirstId; id <= kLastId; ++id) {
        WriteRecord32(id, destination);
    }
}

int LxPeGlnEphMgr::ReadRecord32(SysLogEntry& entry, int fromPlayback) {
    LxPeGlnEphRecord32 rec;
    if (rec.FromSlog(entry) == 0) {
        return 0;
    }
    const uint32_t channel = static_cast<uint32_t>(rec.fcn + 59);
    const char* from = fromPlayback != 0 ? "SLOG" : "NVRAM";
    // A usable record in memory is not replaced by a stored one. The channel is still returned,
    // just as after a successful read.
    if (fromPlayback == 0 && Usable(channel)) {
        return static_cast<int>(channel);
    }
    const uint8_t slot = rec.packed.Slot();
    if (slot < 1 || slot > kSlots) {
        lxpe_Log(12,
                 "Invalid OSN read from %s found in Ephemeris(GLONASS,%d). Ephemeris rejected.\n",
                 from, slot);
        return 0;
    }
    if (fromPlayback == 0) {
        // A time count from an earlier run means nothing now; 0 also tells GetOsnOfChannel to
        // check the age.
        rec.packed.Set(269, 32, 0);
    }
    broadcast_[channel - kFirstId] = rec.packed;
    cache_[channel - kFirstId] = Cache();
    valid_.Add(channel);
    verReq_.Remove(channel);
    verifiedGln_.Remove(channel);
    if (fromPlayback != 0) {
        UpdateHealth(channel);
        HealthNotices(channel);
    } else {
        UpdateHealth(channel);
    }
    lxpe_Log(14, "Read %s Ephemeris(GLONASS,%d)\n", from, slot);
    LxPeEph xeo;
    if (LxPeEphMgrBase::GetEphRecord(slot, &xeo, true) != 0) {
        XeoCheck(channel, xeo);
    }
    // The first record read for a slot is kept apart for GetNvUsable; later ones do not replace
    // it.
    if (!Has(nvCopySet_, slot)) {
        nvCopy_[slot - 1] = LxPeEphPacked();
        for (uint32_t i = 0; i < LxPeGlnEphPacked::kWords; ++i) {
            nvCopy_[slot - 1].words[i] = rec.packed.words[i];
        }
        nvCopySet_.Add(slot);
    }
    return static_cast<int>(channel);
}

// ---------------------------------------------------------------- decoding

bool LxPeGlnEphMgr::Validate(uint32_t channelId, const LxPeGlnEphPacked& p) {
    const uint32_t lms = CurrentLms();
    const int id = ChannelOk(channelId) ? static_cast<int>(channelId) : 0;
    // A result of true means fit to store, not healthy. Unhealthy sets skip the range checks and
    // are stored so that StoreBroadcast can pass on the satellite's state.
    if ((p.Bn() & 4u) != 0 || p.Ln() != 0 || p.Slot() < 1 || p.Slot() > kSlots) {
        lxpe_Log(13, "GlnsEph(%d)[%lu]: Validated unhealthy Bn:%d Ln:%d OSN:%d\n", id, lms, p.Bn(),
                 p.Ln(), p.Slot());
        return true;
    }
    LxPeGlnEph e;
    Unpack(p, &e);
    bool ok = true;
    const uint32_t hours = p.Get(2, 5);
    const uint32_t minutes = p.Get(7, 6);
    if (hours >= 24 || minutes >= 60) {
        lxpe_Log(13, "GlnsEph(%d)[%lu]: Validation error: Tk: Hour:%d  Min:%d\n", id, lms, hours,
                 minutes);
        ok = false;
    }
    if (std::fabs(e.pos[0]) > 27000.0 || std::fabs(e.pos[1]) > 27000.0 ||
        std::fabs(e.pos[2]) > 24000.0) {
        lxpe_Log(13, "GlnsEph(%d)[%lu]: Validation error: XYZ: X0:%.3f  Y0:%.3f  Z0:%.3f\n", id,
                 lms, e.pos[0], e.pos[1], e.pos[2]);
        ok = false;
    }
    if (std::fabs(e.vel[0]) > 4.3 || std::fabs(e.vel[1]) > 4.3 || std::fabs(e.vel[2]) > 4.3) {
        lxpe_Log(13, "GlnsEph(%d)[%lu]: Validation error: XYZ': X1:%.6f  Y1:%.6f  Z1:%.6f\n", id,
                 lms, e.vel[0], e.vel[1], e.vel[2]);
        ok = false;
    }
    // One acceleration step is 2^-30, about 9.3e-10, so x and y may reach 7 steps (6.5e-9) and z 6
    // steps (5.6e-9).
    if (std::fabs(e.acc[0]) > 7e-9 || std::fabs(e.acc[1]) > 7e-9 || std::fabs(e.acc[2]) > 6.2e-9) {
        lxpe_Log(13, "GlnsEph(%d)[%lu]: Validation error: XYZ'': X2:%.9f  Y2:%.9f  Z2:%.9f\n", id,
                 lms, e.acc[0], e.acc[1], e.acc[2]);
        ok = false;
    }
    if (p.Tb() * 15 > 1425) {
        lxpe_Log(13, "GlnsEph(%d)[%lu]: Validation error: Tb:%d\n", id, lms, p.Tb());
        ok = false;
    }
    if (std::fabs(e.deltaTauN) > 1.397e-8) {
        lxpe_Log(13, "GlnsEph(%d)[%lu]: Validation error: deltaTauN:%.6f\n", id, lms, e.deltaTauN);
        ok = false;
    }
    if (!ok) {
        return false;
    }
    const float r = static_cast<float>(
        std::sqrt(e.pos[0] * e.pos[0] + e.pos[1] * e.pos[1] + e.pos[2] * e.pos[2]));
    const float v = static_cast<float>(
        std::sqrt(e.vel[0] * e.vel[0] + e.vel[1] * e.vel[1] + e.vel[2] * e.vel[2]));
    const float a = static_cast<float>(
        std::sqrt(e.acc[0] * e.acc[0] + e.acc[1] * e.acc[1] + e.acc[2] * e.acc[2]));
    // Components that pass one by one can still form an unlikely orbit: x = y = 20000 km with z =
    // 0 has a radius of 28284 km. Such a set is accepted but flagged in verReq_, which keeps
    // Usable from releasing it before it is verified.
    if (r < 25350.0f || r > 25650.0f || v < 3.0f || v > 3.7f || a > 9e-9f) {
        if (ChannelOk(channelId)) {
            verReq_.Add(channelId);
        }
        lxpe_Log(13,
                 "GlnsEph(%d)[%lu]: Validation requires verification: XYZ Magnitude Outside of "
                 "Limits SatPosKm(%.3f<%.3f<%.3f) SatVelKmps(%.6f<%.6f<%.6f) "
                 "SatAccKmpss(%.9f<%.9f<%.9f)\n",
                 id, lms, 25350.0, static_cast<double>(r), 25650.0, 3.0, static_cast<double>(v),
                 3.7, 0.0, static_cast<double>(a), 9e-9);
    }
    // The almanac may name two slots for one frequency. A slot that is not among them makes the
    // set doubtful, so it has to be verified, but it is not refused.
    if (glnLinks_.alm != nullptr && ChannelOk(channelId)) {
        uint8_t slots[2] = {0, 0};
        const uint32_t n =
            glnLinks_.alm->GetGlnsSlotsForFreq(static_cast<int>(channelId) - 59, false, slots);
        bool found = false;
        for (uint32_t i = 0; i < n && i < 2; ++i) {
            found = found || slots[i] == p.Slot();
        }
        if (!found) {
            verReq_.Add(channelId);
            if (n == 0) {
                lxpe_Log(119,
                         "GlnsEph(%d)[%lu]: Validation requires verification: OSN:%d  <No FCN "
                         "matches found>\n",
                         id, lms, p.Slot());
            } else {
                lxpe_Log(119,
                         "GlnsEph(%d)[%lu]: Validation requires verification: OSN:%d  Exp: "
                         "(%d,%d)\n",
                         id, lms, p.Slot(), slots[0], slots[1]);
            }
        }
    }
    lxpe_Log(119, "GlnsEph(%d)[%lu]: Validation passed.\n", id, lms);
    return true;
}

void LxPeGlnEphMgr::HealthNotices(uint32_t channelId) {
    const LxPeGlnEphPacked& p = broadcast_[channelId - kFirstId];
    uint8_t slots[2] = {0, 0};
    uint8_t n = 0;
    // The slot is looked for in the record, then in the status table, then in the almanac. The
    // last may give two slots, and then both are notified because the frequency alone does not
    // tell them apart.
    if (p.Slot() >= 1 && p.Slot() <= kSlots) {
        slots[n++] = p.Slot();
    } else if (glnLinks_.svStatus != nullptr && glnLinks_.svStatus->FcnToOsn(channelId) != 0) {
        slots[n++] = glnLinks_.svStatus->FcnToOsn(channelId);
    } else if (glnLinks_.alm != nullptr) {
        n = static_cast<uint8_t>(
            glnLinks_.alm->GetGlnsSlotsForFreq(static_cast<int>(channelId) - 59, false, slots));
    }
    const bool bad = Has(unhealthy_, channelId);
    for (uint8_t i = 0; i < n && i < 2; ++i) {
        if (bad && links_.xeo != nullptr) {
            links_.xeo->SetSvBad(2, slots[i], 0);
        }
        if (links_.health != nullptr) {
            links_.health->OnDecoded(!bad, 2, slots[i]);
        }
    }
}

void LxPeGlnEphMgr::StoreBroadcast(uint32_t channelId, LxPeGlnEphPacked p) {
    const uint32_t lms = CurrentLms();
    const uint32_t i = channelId - kFirstId;
    // valid_, broadcast_ and the health state have to be in place before XeoCheck, which reads the
    // record back through GetEph.
    valid_.Add(channelId);
    broadcast_[i] = p;
    cache_[i] = Cache();
    UpdateHealth(channelId);
    HealthNotices(channelId);
    LxPeGlnEphPacked& rec = broadcast_[i];
    // N4 can be worked out only with known time. Until then it is marked unknown, and GetEph fills
    // it in once time is there.
    if (!Has(unhealthy_, channelId) && TimeKnown() && GlnsTimeKnown()) {
        rec.Set(263, 1, 1);
        rec.Set(264, 5, N4ForDay(static_cast<uint16_t>(rec.Get(245, 11))));
        LxPeEph xeo;
        if (LxPeEphMgrBase::GetEphRecord(rec.Slot(), &xeo, true) != 0) {
            XeoCheck(channelId, xeo);
        }
    } else {
        rec.Set(263, 1, 0);
        rec.Set(264, 5, 0);
    }
    rec.Set(269, 32, lms);
    rec.Set(301, 1, 0);
    // Nothing is written for a record that still awaits verification; MarkVerified makes up for
    // it.
    WriteRecord32(channelId, nullptr);
    lxpe_Log(119, "GlnsEph(%d)[%lu]: Valid ephemeris received %s\n", static_cast<int>(channelId),
             lms, Has(verReq_, channelId) ? "but verification required" : "and made live");
}

void LxPeGlnEphMgr::MarkVerified(uint32_t channelId) {
    if (!ChannelOk(channelId)) {
        return;
    }
    verified_.Add(channelId);
    verifiedGln_.Add(channelId);
    // A record that needed verification was not written when it was stored, so it is written now.
    // verifiedGln_ must be set first, or WriteRecord32 would find the channel unusable.
    if (Has(verReq_, channelId)) {
        WriteRecord32(channelId, nullptr);
    }
    const uint32_t lms = CurrentLms();
    const LxPeGlnEphPacked& p = broadcast_[channelId - kFirstId];
    int32_t T = static_cast<int32_t>(p.TkS());
    if (GlnsTimeKnown()) {
        uint32_t N4 = 0;
        uint16_t day = 0;
        uint32_t tod = 0;
        CurrentGlnsDay(lms, &N4, &day, &tod);
        T = static_cast<int32_t>(tod);
    }
    int32_t d = T - 900 * static_cast<int32_t>(p.Tb());
    while (d < -43200) {
        d += 86400;
    }
    while (d > 43200) {
        d -= 86400;
    }
    // The next set is expected 900 s after tb. With tb at 10:15 and the time 10:05, d is -600 and
    // r is 1500, so nextSetLms lies 25 minutes ahead, at 10:30. For an r outside 0 to 1800, lms
    // itself is used.
    const int32_t r = 900 - d;
    Assembly& e = assembly_[channelId - kFirstId];
    e.nextSetLms = r >= 0 && r <= 1800 ? lms + 1000u * static_cast<uint32_t>(r) : lms;
    lxpe_Log(119,
             "GlnsEph(%d)[%lu]: verified ephemeris received.  Tk:%ld  Tb:%ld  NextEphSetLms:%lu\n",
             static_cast<int>(channelId), lms, static_cast<int32_t>(p.TkS()),
             static_cast<int32_t>(900 * p.Tb()), e.nextSetLms);
}

void LxPeGlnEphMgr::TriggerBadDecode(uint32_t channelId) {
    const uint32_t lms = CurrentLms();
    const uint8_t slot = ChannelOk(channelId) ? broadcast_[channelId - kFirstId].Slot() : 0;
    // Without a slot nothing is withdrawn: the rest of the method, from the sets to the drop
    // record, is skipped.
    if (slot < 1 || slot > kSlots) {
        lxpe_Log(12,
                 "GlnsEph(%d)[%lu]: SvId marked as suspected bad decode but could not resolve its "
                 "OSN.\n",
                 static_cast<int>(channelId), lms);
        return;
    }
    valid_.Remove(channelId);
    verReq_.Remove(channelId);
    verifiedGln_.Remove(channelId);
    if (glnOrigin_[slot - 1] == 1) {
        glnOrigin_[slot - 1] = 0;
    }
    if (links_.rangeAid != nullptr) {
        links_.rangeAid->InvalidateSv(static_cast<uint8_t>(channelId));
    }
    suspectedBadDecode_ = 1;
    LxPeEphDropRecord drop;
    drop.constellation = 2;
    drop.number = slot;
    drop.ToSlog(nullptr, 0);
}

void LxPeGlnEphMgr::OnString(const LxPeGlnsString& string, uint32_t s) {
    if (s < 1 || s > 4 || string.fcn < -7 || string.fcn > 6) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    const uint32_t id = static_cast<uint32_t>(string.fcn + 59);
    const uint32_t lms = CurrentLms();
    Assembly& E = assembly_[id - kFirstId];
    // Strings go to buffer a until holdsCurrent is set; from then on a keeps an earlier complete
    // set and new strings go to b. buf is a reference, so the steps below change E itself.
    LxPeGlnEphPacked& buf = E.holdsCurrent ? E.b : E.a;
    // seq tags each string with the reception frame it came from, 0 for none; m is the latest tag.
    uint8_t m = 0;
    for (uint8_t q : E.seq) {
        m = q > m ? q : m;
    }
    const bool newFrame = m == 0 || static_cast<int32_t>(E.frameDeadlineLms - lms) < 0;
    // Strings are 2 s apart, so lms - 2000 * s is about the start of the frame. String 3 at 100000
    // sets the deadline to 114000: string 4 at 102000 is in time, the next frame's string 1 near
    // 126000 is not. The signed difference in newFrame still works when lms wraps.
    E.frameDeadlineLms = lms - 2000u * s + 20000u;

    LxPeGlnEphPacked incoming = buf;
    const uint16_t(*map)[3] = nullptr;
    uint32_t mapCount = 0;
    const uint16_t(*rep)[2] = nullptr;
    uint32_t repCount = 0;
    switch (s) {
        case 1:
            map = kMap1, mapCount = 1, rep = kRepeat1, repCount = 1;
            break;
        case 2:
            map = kMap2, mapCount = 2, rep = kRepeat2, repCount = 3;
            break;
        case 3:
            map = kMap3, mapCount = 2, rep = kRepeat3, repCount = 2;
            break;
        default:
            map = kMap4, mapCount = 3, rep = kRepeat4, repCount = 2;
            break;
    }
    for (uint32_t k = 0; k < mapCount; ++k) {
        for (uint32_t b = 0; b < map[k][2]; ++b) {
            incoming.Set(map[k][1] + b, 1, StringBits(string.words, map[k][0] + b, 1));
        }
    }
    uint8_t& mine = E.seq[s - 1];
    if (mine != 0) {
        // A repeat with different content means a new ephemeris has begun. The strings held so far
        // belong to the old one and must not be mixed in, so just this string counts.
        if (!buf.FieldsEqual(incoming, rep, repCount)) {
            for (uint8_t& q : E.seq) {
                q = 0;
            }
            mine = 1;
        } else if (mine < m) {
            // An unchanged repeat shows that the ephemeris stayed the same between the two frames,
            // so later tags are drawn back to this one. With tags 1, 1, 2, 2 an equal string 1
            // makes all four 1, and the set is complete.
            const uint8_t own = mine;
            for (uint8_t& q : E.seq) {
                q = q > own ? own : q;
            }
        }
    } else {
        mine = newFrame ? static_cast<uint8_t>(m + 1) : (m == 0 ? 1 : m);
    }
    buf = incoming;
    // Differing tags mean strings from frames that no repeat has linked. The ephemeris may have
    // changed between them, so no set is formed.
    if (E.seq[0] != 1 || E.seq[1] != 1 || E.seq[2] != 1 || E.seq[3] != 1) {
        return;
    }
    for (uint8_t& q : E.seq) {
        q = 0;
    }
    lxpe_Log(119,
             "GlnsEph(%d)[%lu]: stitcher has ephemeris data. Cur flags:  Valid:%c  VerReq:%c  "
             "Verified:%c\n",
             static_cast<int>(id), lms, Tf(Has(valid_, id)), Tf(Has(verReq_, id)),
             Tf(Has(verifiedGln_, id)));
    const LxPeGlnEphPacked stored = broadcast_[id - kFirstId];
    uint32_t diffBits = 0;
    for (uint32_t k = 0; k < 7; ++k) {
        if (!buf.FieldsEqual(stored, &kOrbitFields[k], 1)) {
            diffBits |= 1u << k;
        }
    }
    // A new ephemeris tends to move nearly all seven orbit fields, while a bit error touches few.
    // More than four differences are read as a new set, up to four as a wrong decode of the same
    // one.
    uint32_t nDiff = 0;
    for (uint32_t k = 0; k < 7; ++k) {
        nDiff += (diffBits >> k) & 1u;
    }
    const bool diffHealth = !buf.FieldsEqual(stored, kHealthFields, 3);
    if (!Has(verifiedGln_, id)) {
        if (!Has(valid_, id)) {
            if (!Validate(id, buf)) {
                return;
            }
            // buf may refer to b, so the set is copied before the buffers change. With no valid
            // record left to compare against, it moves to a and collecting starts over there.
            const LxPeGlnEphPacked candidate = buf;
            if (E.holdsCurrent) {
                E.holdsCurrent = false;
                E.a = candidate;
                if (candidate.Slot() != stored.Slot()) {
                    lxpe_Log(13,
                             "GlnsEph(%d)[%lu]: FCN pair rise detected.  Old OSN:%d  New OSN:%d\n",
                             static_cast<int>(id), lms, stored.Slot(), candidate.Slot());
                }
            }
            StoreBroadcast(id, candidate);
            return;
        }
        // A second equal reception verifies the record. This set then stays in a for later
        // comparisons, and new strings are collected in b.
        if (buf.FieldsEqual(stored, kAllFields, 5)) {
            E.holdsCurrent = true;
            lxpe_Log(119, "GlnsEph(%d)[%lu]: All eph field match.  Eph verified.\n",
                     static_cast<int>(id), lms);
            MarkVerified(id);
            return;
        }
        if (diffHealth || nDiff > 4) {
            lxpe_Log(119, "GlnsEph(%d)[%lu]: Different eph set detected.\n", static_cast<int>(id),
                     lms);
            if (Validate(id, buf)) {
                StoreBroadcast(id, buf);
            }
            return;
        }
        // With few differences one of the two decodes is wrong, and it is not known which. A
        // record already in use is withdrawn and reported through TriggerBadDecode; one still
        // waiting for verification was not handed out, so it can be replaced by the newer set.
        if (!Has(verReq_, id)) {
            lxpe_Log(13,
                     "GlnsEph(%d)[%lu]: Possible Glonass bad decode in published ephemeris "
                     "detected! Trigger bad decode.\n",
                     static_cast<int>(id), lms);
            TriggerBadDecode(id);
            return;
        }
        if (!Validate(id, buf)) {
            lxpe_Log(13,
                     "GlnsEph(%d)[%lu]: Possible Glonass bad decode in ephemeris detected "
                     "(verification had been required--reset)\n",
                     static_cast<int>(id), lms);
            valid_.Remove(id);
            verReq_.Remove(id);
            return;
        }
        lxpe_Log(13,
                 "GlnsEph(%d)[%lu]: Possible Glonass bad decode in ephemeris detected "
                 "(verification had been required--reverify)\n",
                 static_cast<int>(id), lms);
        StoreBroadcast(id, buf);
        return;
    }
    // XeoCheck can verify a channel before a second reception does. The set just collected in a
    // then becomes the reference, and the next one goes to b.
    if (!E.holdsCurrent) {
        E.holdsCurrent = true;
        return;
    }
    // A verified record is replaced only after two successive sets agree. On a mismatch the newer
    // set becomes the reference for the next one.
    if (!E.b.FieldsEqual(E.a, kAllFields, 5)) {
        lxpe_Log(119, "GlnsEph(%d)[%lu]: Different eph set did not match. Continue verifying.\n",
                 static_cast<int>(id), lms);
        E.a = E.b;
        return;
    }
    if (!diffHealth && nDiff < 5) {
        lxpe_Log(
            119,
            "GlnsEph(%d)[%lu]: Different eph set not detected. DiffHealth:%c DiffBits:0x%02lx\n",
            static_cast<int>(id), lms, Tf(diffHealth), diffBits);
        E.a = E.b;
        return;
    }
    lxpe_Log(119,
             "GlnsEph(%d)[%lu]: Different eph set detected and verified. Switching to it. "
             "DiffHealth:%c DiffBits:0x%02lx\n",
             static_cast<int>(id), lms, Tf(diffHealth), diffBits);
    E.a = E.b;
    // The set has been received twice, so it is marked verified right away and the channel stays
    // usable through the switch.
    StoreBroadcast(id, E.b);
    MarkVerified(id);
}
