/*
 * Keeps one almanac for each satellite of GPS, SBAS, GLONASS and QZSS and derives positions,
 * search orders, below-horizon lists and stored records from them. Elements come in from broadcast
 * pages, GLONASS strings, assistance, ephemerides, stored records and a built-in table, and are
 * converted to radians, metres and seconds. The current and old sets tell what a slot's contents
 * are worth, so a slot is read together with its set. A change of slot clears planesValid_, and
 * EnsurePlanes rebuilds the GPS orbital planes when a search list next needs them. Weeks are held
 * modulo 256 or 1024, so judging an age needs a known time from the time manager.
 */
#include "engine/assistance/LxPeAlmMgr.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxpe_almmgr";
// These three index the sets of a constellation. Pending marks raw pages waiting for a reference
// word, current marks almanacs that GetAlmanac hands out, and old marks those that only callers
// asking for old data get.
constexpr uint32_t kPending = 0;
constexpr uint32_t kCurrent = 1;
constexpr uint32_t kOld = 2;
// A navigation word fills the low 30 bits, which leaves the two top bits free as marks. The
// subframe code refuses a word that has either of them set.
constexpr uint32_t kFlags = 3u << 30;
// Pi with the digits fixed by the GPS interface. Broadcast angles are in semicircles, and the same
// constant must serve in both directions, or a value decoded by DecodePage would not return to the
// same bits in GetPageWord.
constexpr double kPi = 3.1415926535898;
constexpr double kMu = 3.986005e14;
constexpr double kEarthRate = 7.2921151467e-5;
// One second more than 182 days (182 * 86400 = 15724800), because CheckHardcoded compares with
// "less than": an age of exactly 182 days still counts as fresh. GetSatPosFromAlm tests "greater
// than" against kMaxAgeS and so accepts the same limit.
constexpr uint32_t kFreshS = 15724801;
constexpr uint32_t kMaxAgeS = 15724800;

// The built-in tables' epochs as GPS week and seconds (2012-09-03 01:00:17 and
// 01:00:26 UTC, GPS ahead of UTC by 16 s).
constexpr uint32_t kBuiltInGpsWeek = 1704;
// 3 September 2012 was a Monday, day 1 of the GPS week: 86400 + 3600 + 33 = 90033, where the 33 s
// are the 17 s of UTC plus the 16 s offset.
constexpr uint32_t kBuiltInGpsSec = 90033;
constexpr uint32_t kBuiltInGlnsSec = 90042;

// Built-in almanac rows: {constellation, prn, e, toa, i, omegaDot, sqrtA,
// omega0, omega, m0, af0, af1, week, channel}.
struct BuiltIn {
    uint32_t constellation;
    // The public number, not the table index: CheckHardcoded subtracts 192 for QZSS and 119 for
    // SBAS to get the slot, so 193 becomes QZSS slot 1 and 138 becomes SBAS slot 19.
    uint16_t prn;
    double e;
    uint32_t toa;
    double i, omegaDot, sqrtA, omega0, omega, m0, af0, af1;
    // The week modulo 1024, the form AbsSec expects for this source: 1704 - 1024 = 680.
    uint16_t week;
    // Frequency channel, copied for GLONASS rows; CheckHardcoded writes 0 for the other
    // constellations.
    int8_t channel;
};
// Angles here are already in radians and CheckHardcoded copies them unconverted, so a row taken
// from broadcast semicircles must be multiplied by pi first.
constexpr BuiltIn kBuiltIn[] = {
    {0, 1, 0.001132011414, 233472, 0.9605679836, -7.771752296e-09, 5153.594727, -2.987513347,
     0.372450985, -0.06662367681, 0.0002727508545, 0, 680, 0},
    {3, 193, 0.075, 233472, 0.7200000000, -2.900000000e-09, 6493.000000, -2.100000000, -1.570000000,
     0.50000000000, 0.0000000000000, 0, 680, 0},
    {2, 1, 0.0004920959, 544768, 1.123052502, -6.836646605e-09, 5050.547568, -1.58591941,
     -0.758936843, 0.9450882919, -0.0001754761, 0, 679, 1},
    // Geostationary SBAS satellites (PRN 120 at 15.5 W, 129 at 140 E, 137
    // at 145 E, 138 at 107.3 W): circular, equatorial, one sidereal day;
    // omega0 puts the orbit over its longitude at toa, where the Earth's
    // rotation then holds it.
    {1, 120, 0.0, 233472, 0.0, 0.0, 6493.394336, -2.0950348803, 0.0, 0.0, 0.0, 0, 680, 0},
    {1, 129, 0.0, 233472, 0.0, 0.0, 6493.394336, 0.6189521066, 0.0, 0.0, 0.0, 0, 680, 0},
    {1, 137, 0.0, 233472, 0.0, 0.0, 6493.394336, 0.7062185692, 0.0, 0.0, 0.0, 0, 680, 0},
    {1, 138, 0.0, 233472, 0.0, 0.0, 6493.394336, 2.5859381736, 0.0, 0.0, 0.0, 0, 680, 0},
};

// The channels of GLONASS slots 1-24 when no almanac names them.
constexpr int8_t kGlnsPlan[24] = {1,  -4, -6, -5, 1, -4, 5, 6, -2, -7, 0, -1,
                                  -2, -7, 0,  -1, 4, -3, 3, 2, 4,  -3, 3, 2};

const char* Name(uint32_t constellation) {
    switch (constellation) {
        case 0:
            return "GPS";
        case 1:
            return "SBAS";
        case 2:
            return "GLONASS";
        case 3:
            return "QZSS";
        default:
            return "unknownGnss";
    }
}

// The inclination, in semicircles, from which the transmitted offset counts: 0.30 is 54 degrees,
// 0.35 is 63 and 0.25 is 45. Encoder and decoder must use the same value, since only the
// difference travels.
double RefInclination(uint32_t constellation) {
    switch (constellation) {
        case 0:
            return 0.30;
        case 1:
            return 0.0;
        case 2:
            return 0.35;
        case 3:
            return 0.25;
        default:
            lxpe_Assert(kModule, __LINE__);
            return 0.0;
    }
}

// Drops the six parity bits at the bottom and the two mark bits at the top, leaving the 24 data
// bits right-aligned. The field shifts elsewhere count from this form.
uint32_t Data(uint32_t word) {
    return (word >> 6) & 0xFFFFFFu;
}

// Sign-extends a two's complement field. The mask comes first, so callers may leave higher bits in
// place. For width 16, 0xFFFF ^ 0x8000 = 0x7FFF, and taking 0x8000 away gives -1. The width must
// stay between 1 and 31 for the shifts to be defined.
int32_t Signed(uint32_t value, uint32_t width) {
    const uint32_t sign = 1u << (width - 1);
    value &= (1u << width) - 1u;
    return static_cast<int32_t>((value ^ sign) - sign);
}

// The reverse of Signed and of the scaling: rounds to the nearest step and keeps the low bits, so
// -1 step in 16 bits becomes 0xFFFF. A value beyond the field wraps round; Field below clamps
// instead.
uint32_t Bits(double value, double scale, uint32_t width) {
    const int64_t v = std::llround(value / scale);
    return static_cast<uint32_t>(v) & ((1u << width) - 1u);
}

}  // namespace

// Appends an id the first time it is offered and refuses repeats, ids outside 1 to 32 and a full
// list. The ordering methods rely on this: they offer candidates in falling priority and may offer
// one again, since its first place stands.
bool LxPeSearchList::Add(uint32_t id) {
    if (id < 1 || id > 32 || count >= kMax || inList.IsNotMember(id) == 0) {
        return false;
    }
    ids[count++] = static_cast<uint16_t>(id);
    inList.Add(id);
    return true;
}

LxPeAlmMgr::LxPeAlmMgr(LxPeTimeManager* time) : time_(time) {
    Clear();
}

// Empties the sets but leaves the elements in their slots, where the getters no longer reach them
// because they test the sets first. The saved GPS health pages become unavailable through their
// flags in the same way.
void LxPeAlmMgr::Clear() {
    for (auto& sets : sets_) {
        for (LxSet96& set : sets) {
            set.Clear();
        }
    }
    planesValid_ = false;
    healthFlags_[0] = false;
    healthFlags_[1] = false;
}

// Gives the slot array of a constellation and its size. The sizes must agree with kMaxId in
// FromSlog, which admits stored records by its own copy of them. An unknown constellation yields a
// null table.
LxPeAlmMgr::Table LxPeAlmMgr::TableOf(uint32_t constellation) const {
    switch (constellation) {
        case kGps:
            return {gps_, 32};
        case kSbas:
            return {sbas_, 19};
        case kGlonass:
            return {glonass_, 24};
        case kQzss:
            return {qzss_, 5};
        default:
            return {nullptr, 0};
    }
}

// Satellite ids count from 1, so id 1 is element 0. The result is null for an unknown
// constellation or an id out of range; Place and ReadNv dereference it untested and depend on
// their callers or on FromSlog having checked the pair.
LxPeAlmanac* LxPeAlmMgr::Slot(uint32_t constellation, uint32_t svId) const {
    const Table t = TableOf(constellation);
    if (t.slots == nullptr || svId < 1 || svId > t.size) {
        return nullptr;
    }
    return &t.slots[svId - 1];
}

LxSet96* LxPeAlmMgr::Sets(uint32_t constellation, uint32_t kind) const {
    return constellation < 4 ? &sets_[constellation][kind] : nullptr;
}

// IsNotMember returns 0 for a member, hence the comparison with 0. The test of the constellation
// comes first so that an unknown one does not index sets_.
bool LxPeAlmMgr::IsCurrent(uint32_t constellation, uint32_t svId) const {
    return constellation < 4 && sets_[constellation][kCurrent].IsNotMember(svId) == 0;
}
bool LxPeAlmMgr::IsOld(uint32_t constellation, uint32_t svId) const {
    return constellation < 4 && sets_[constellation][kOld].IsNotMember(svId) == 0;
}
bool LxPeAlmMgr::IsPending(uint32_t constellation, uint32_t svId) const {
    return constellation < 4 && sets_[constellation][kPending].IsNotMember(svId) == 0;
}

namespace {
// QZSS is judged by the bit of value 16 alone, the others by the low six bits. A health of 1
// therefore bars a GPS satellite but not a QZSS one. DecodePage applies the same two masks to a
// raw page.
bool Healthy(const LxPeAlmanac& a) {
    return (a.health & (a.constellation == 3 ? 16 : 63)) == 0;
}
}  // namespace

// Copies the almanac out if it is in the current set and, when asked, healthy. A null out or an id
// without a slot asserts, while a satellite that merely has no almanac quietly gives 0. On 0 the
// caller's copy is left untouched.
int LxPeAlmMgr::GetAlmanac(uint32_t constellation, uint32_t svId, LxPeAlmanac* out,
                           bool healthyOnly) const {
    const LxPeAlmanac* a = Slot(constellation, svId);
    if (a == nullptr || out == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    if (!IsCurrent(constellation, svId) || (healthyOnly && !Healthy(*a))) {
        return 0;
    }
    *out = *a;
    return 1;
}

// The counterpart of GetAlmanac for the old set. It does not look at the current set, so callers
// wanting either kind go through GetAnyAlmanac.
int LxPeAlmMgr::GetOldAlmanac(uint32_t constellation, uint32_t svId, LxPeAlmanac* out,
                              bool healthyOnly) const {
    const LxPeAlmanac* a = Slot(constellation, svId);
    if (a == nullptr || out == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    if (!IsOld(constellation, svId) || (healthyOnly && !Healthy(*a))) {
        return 0;
    }
    *out = *a;
    return 1;
}

// Tries the current almanac before the old one and accepts healthy ones only. EnsurePlanes uses it
// because grouping satellites by plane tolerates elements too old for positions.
int LxPeAlmMgr::GetAnyAlmanac(uint32_t constellation, uint32_t svId, LxPeAlmanac* out) const {
    return GetAlmanac(constellation, svId, out, true) != 0 ||
                   GetOldAlmanac(constellation, svId, out, true) != 0
               ? 1
               : 0;
}

bool LxPeAlmMgr::TimeKnown() const {
    return time_ != nullptr && time_->IsTimeKnown();
}

// Gives now as whole seconds counted over continuous GPS weeks, the scale of AbsSec, so that the
// two can be subtracted. Milliseconds are cut off; it fails while time is unknown.
bool LxPeAlmMgr::NowSec(int64_t* out) const {
    if (!TimeKnown()) {
        return false;
    }
    LxPeGpsTimeMs now;
    time_->LmsToGps(time_->GetCurrentLms(), &now);
    *out = static_cast<int64_t>(now.week) * kWeekS + now.msOfWeek / 1000;
    return true;
}

// Turns a truncated week and a toa into absolute seconds by choosing the week with the same
// residue that lies nearest to now. Only the residue counts, so a full week number may be passed
// as well. It fails while time is unknown.
bool LxPeAlmMgr::AbsSec(uint32_t week, uint32_t modulus, uint32_t toa, int64_t* out) const {
    int64_t now = 0;
    if (!NowSec(&now)) {
        return false;
    }
    const int64_t nowWeek = now / kWeekS;
    // The remainder may come out negative, so the modulus is added and the remainder taken again.
    // With nowWeek 1710, modulus 256 and week 168 the difference is 6 and w is 1704. Week 175
    // first gives 1455, which is 255 weeks back, and the step below lifts it to 1711.
    int64_t w = nowWeek - ((nowWeek - week) % modulus + modulus) % modulus;
    // The nearest week of that residue to now.
    if (nowWeek - w > static_cast<int64_t>(modulus) / 2) {
        w += modulus;
    }
    *out = w * kWeekS + toa;
    return true;
}

// Half a week is added, so the result is 302400 at toa itself and 0 when toa still lies 3.5 days
// ahead. A limit of one week therefore means at most 3.5 days past toa. Without time the largest
// value comes back, which fails each "younger than" test here.
int32_t LxPeAlmMgr::GetAlmAgeSec(const LxPeAlmanac& a) const {
    int64_t now = 0;
    int64_t at = 0;
    // Decoded almanacs take their week from the eight bits of the reference page and repeat every
    // 256 weeks; the other sources are resolved modulo 1024. The same choice recurs wherever
    // AbsSec is called for a held almanac.
    const uint32_t modulus = a.source == LxPeAlmanac::kDecoded ? 256 : 1024;
    if (!NowSec(&now) || !AbsSec(a.week, modulus, a.toa, &at)) {
        return 0x7FFFFFFF;
    }
    return static_cast<int32_t>(now - at + 302400);
}

// Tells OnSubframe45 that a page need not be decoded again. Built-in and unhealthy almanacs do not
// count as recent, so broadcast data can still replace them.
bool LxPeAlmMgr::HasRecentAlm(uint32_t constellation, uint32_t svId) const {
    LxPeAlmanac a;
    if (!TimeKnown() || GetAlmanac(constellation, svId, &a, true) == 0 ||
        a.source == LxPeAlmanac::kBuiltIn) {
        return false;
    }
    return GetAlmAgeSec(a) < static_cast<int32_t>(kWeekS);
}

// The common way in for new elements: it fills the slot, makes the satellite current and takes it
// out of the other two sets, so a waiting page is not decoded over newer data. The pair must be
// valid, because the pointer from Slot is not tested.
void LxPeAlmMgr::Place(uint32_t constellation, uint32_t svId, const LxPeAlmanac& almanac) {
    *Slot(constellation, svId) = almanac;
    sets_[constellation][kCurrent].Add(svId);
    sets_[constellation][kOld].Remove(svId);
    sets_[constellation][kPending].Remove(svId);
    planesValid_ = false;
}

// Derives an almanac from an ephemeris for GPS and QZSS by copying the elements the two share and
// dropping the finer corrections. Other constellations, or an id without a slot, assert and store
// nothing.
void LxPeAlmMgr::StoreFromEph(const LxPeEph& eph) {
    const uint32_t c = eph.constellation;
    if ((c != kGps && c != kQzss) || Slot(c, eph.svId) == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    LxPeAlmanac held;
    // A held almanac, healthy or not, is kept while GetAlmAgeSec puts it under one week. Without
    // time its age cannot be judged, and an ephemeris that names its week replaces it.
    if (GetAlmanac(c, eph.svId, &held, false) != 0 && TimeKnown() &&
        GetAlmAgeSec(held) < static_cast<int32_t>(kWeekS)) {
        return;
    }
    // Assistance gives ephemerides without their week: the week of toe
    // nearest now stands for it, and without time the elements wait for a
    // record that can be placed (week 0 would put the orbit years away).
    uint32_t week = eph.week;
    if (!eph.weekValid) {
        if (!TimeKnown()) {
            return;
        }
        LxPeGpsTimeMs now;
        time_->LmsToGps(time_->GetCurrentLms(), &now);
        // Milliseconds from now to toe within the same week; beyond half a week either way, toe
        // belongs to the neighbouring week. With now at 600000 s and toe 0, d is -600000000, below
        // -302400000, so the week after is taken.
        const int64_t d = static_cast<int64_t>(eph.toe) * 1000 - now.msOfWeek;
        int64_t w = now.week;
        if (d > static_cast<int64_t>(kWeekS) * 500) {
            w -= 1;
        } else if (d < -static_cast<int64_t>(kWeekS) * 500) {
            w += 1;
        }
        // Reduced to ten bits because this source is later resolved modulo 1024.
        week = static_cast<uint32_t>(w) % 1024;
    }
    LxPeAlmanac a;
    a.constellation = c;
    a.svId = static_cast<uint8_t>(eph.svId);
    a.prn = static_cast<uint16_t>(c == kQzss ? eph.svId + 192 : eph.svId);
    a.health = static_cast<int16_t>(eph.health);
    a.e = eph.e;
    a.toa = eph.toe;
    a.i = eph.i0;
    a.omegaDot = eph.omegaDot;
    a.sqrtA = eph.sqrtA;
    a.omega0 = eph.omega0;
    a.omega = eph.omega;
    a.m0 = eph.m0;
    a.af0 = eph.af0;
    a.af1 = eph.af1;
    a.week = static_cast<uint16_t>(week);
    a.source = LxPeAlmanac::kFromEph;
    Place(c, eph.svId, a);
}

// ------------------------------------------------------------ broadcast pages

bool LxPeAlmMgr::DecodePage(uint32_t c, uint32_t svId, const uint32_t words[8]) {
    // Decodes one almanac page given as words 3 to 10 of its subframe. The page has toa but no
    // week, so the reference word must be there first. False means nothing was stored;
    // OnSubframe45 then keeps a newly received page for another try.
    const uint32_t ref = refWord_[c == kQzss ? 1 : 0];
    if (ref == kNoWord || (ref & kFlags) != 0) {
        return false;
    }
    const uint32_t w3 = Data(words[0]);
    const uint32_t w4 = Data(words[1]);
    const uint32_t w5 = Data(words[2]);
    const uint32_t w10 = Data(words[7]);
    const uint32_t health = w5 & 0xFFu;
    if ((health & (c == kQzss ? 16u : 63u)) != 0) {
        return false;
    }
    // The top eight bits of word 4 count units of 4096 s, so 57 stands for 233472 s. The reference
    // word carries toa in the same units, and both must agree, because its week belongs to that
    // toa alone.
    const uint32_t toa = (w4 >> 16) * 4096;
    const uint32_t refToa = ((ref >> 8) & 0xFFu) * 4096;
    if (toa != refToa) {
        lxpe_Log(14, "AlmMgr: %s %d page toa %lu refused, reference toa %lu\n", Name(c), svId, toa,
                 refToa);
        return false;
    }
    LxPeAlmanac a;
    a.constellation = c;
    a.svId = static_cast<uint8_t>(svId);
    a.prn = static_cast<uint16_t>(c == kQzss ? svId + 192 : svId);
    a.e = std::ldexp(static_cast<double>(w3 & 0xFFFFu), -21);
    a.toa = toa;
    // From here the fields are scaled by the powers of two of the broadcast format. Angles arrive
    // in semicircles and are multiplied by pi; the inclination is an offset from the
    // constellation's reference.
    a.i = (RefInclination(c) + std::ldexp(Signed(w4, 16), -19)) * kPi;
    a.omegaDot = std::ldexp(Signed(w5 >> 8, 16), -38) * kPi;
    a.health = static_cast<int16_t>(health);
    a.sqrtA = std::ldexp(static_cast<double>(Data(words[3])), -11);
    a.omega0 = std::ldexp(Signed(Data(words[4]), 24), -23) * kPi;
    a.omega = std::ldexp(Signed(Data(words[5]), 24), -23) * kPi;
    a.m0 = std::ldexp(Signed(Data(words[6]), 24), -23) * kPi;
    // af0 is split in word 10: its eight high bits lead the word and its three low bits follow
    // af1. They are joined to eleven bits before the sign is extended, as the sign bit sits in the
    // first part. GetPageWord splits it again in the same way.
    a.af0 = std::ldexp(Signed((w10 >> 16) << 3 | ((w10 >> 2) & 7u), 11), -20);
    a.af1 = std::ldexp(Signed(w10 >> 5, 11), -38);
    // The low eight bits of the reference word are the week, which is why the decoded source calls
    // for modulus 256.
    a.week = static_cast<uint16_t>(ref & 0xFFu);
    a.source = LxPeAlmanac::kDecoded;
    Place(c, svId, a);
    lxpe_Log(15, "AlmMgr: %s %d almanac decoded\n", Name(c), svId);
    return true;
}

// Takes subframes 4 and 5 of GPS satellites and of QZSS transmitters with ids 66 to 70. An almanac
// page is decoded at once if a fitting reference word is held, otherwise kept until one arrives.
// Health pages are saved bit by bit, and page 51 supplies the reference word that releases the
// waiting pages.
void LxPeAlmMgr::OnSubframe45(const LxMeSubFrame& subframe) {
    const bool qzssTx = subframe.svId >= 66 && subframe.svId <= 70;
    if (!qzssTx && (subframe.svId < 1 || subframe.svId > 32)) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    if (subframe.subframeId != 4 && subframe.subframeId != 5) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    // Skips the telemetry and handover words, so index 0 is word 3 of the subframe and index 7 is
    // word 10.
    const uint32_t* words = subframe.words + 2;
    const uint32_t w3 = words[0];
    if ((w3 & kFlags) != 0) {
        return;
    }
    const uint32_t dataId = (w3 >> 28) & 3u;
    const uint32_t pageId = (w3 >> 22) & 63u;
    // A QZSS transmitter's page must carry data id 3 and a GPS satellite's page data id 1.
    // Anything else is dropped, so that a page number is not taken for a satellite of the wrong
    // constellation.
    if (dataId != (qzssTx ? 3u : 1u)) {
        return;
    }
    const uint32_t c = qzssTx ? kQzss : kGps;
    const bool almanacPage = qzssTx ? (pageId >= 1 && pageId <= 5) : (pageId >= 1 && pageId <= 32);
    if (almanacPage) {
        if (HasRecentAlm(c, pageId)) {
            return;
        }
        for (uint32_t w = 0; w < 8; ++w) {
            if ((words[w] & kFlags) != 0) {
                return;
            }
        }
        // A page is kept both when no reference word is held and when DecodePage refuses it, for
        // instance over a different toa. GPS pages use rows 0 to 31 and QZSS pages rows 32 to 36
        // of the waiting area.
        if (refWord_[qzssTx ? 1 : 0] == kNoWord || !DecodePage(c, pageId, words)) {
            const uint32_t slot = qzssTx ? 32 + pageId - 1 : pageId - 1;
            for (uint32_t w = 0; w < 8; ++w) {
                pendingWords_[slot][w] = words[w];
            }
            sets_[c][kPending].Add(pageId);
        }
        return;
    }
    // The health pages keep their data bits for rebuilding them.
    int store = -1;
    if (!qzssTx && pageId == 63) {
        store = 0;
    } else if (!qzssTx && pageId == 51) {
        store = 1;
    } else if (qzssTx && pageId >= 49 && pageId <= 51) {
        store = 2;
    }
    if (store >= 0) {
        bool ok = true;
        for (uint32_t w = 0; w < 8; ++w) {
            ok = ok && (words[w] & kFlags) == 0;
        }
        if (ok) {
            // A saved page takes 16 + 6 * 24 + 22 = 182 bits, and the pages lie end to end without
            // padding. Store 1 thus begins at bit 182, in the middle of a word, and GetPageWord
            // must walk the same widths.
            uint32_t bit = 182u * static_cast<uint32_t>(store);
            auto put = [this, &bit](uint32_t value, uint32_t width) {
                // Writes the highest bit first and clears as well as sets, so a newer page fully
                // replaces the older one. Bits of the value above the width are left out.
                for (uint32_t k = width; k-- > 0; ++bit) {
                    const uint32_t v = (value >> k) & 1u;
                    uint32_t& word = healthStore_[bit / 32];
                    const uint32_t mask = 1u << (31 - bit % 32);
                    word = v != 0 ? (word | mask) : (word & ~mask);
                }
            };
            // Of word 3 the low 16 data bits are kept. The data id and page id above them are
            // known from the page itself, and GetPageWord puts them back.
            put(Data(words[0]), 16);
            for (uint32_t w = 1; w < 7; ++w) {
                put(Data(words[w]), 24);
            }
            // The last two data bits of word 10 carry no health information and are dropped;
            // GetPageWord returns them as zeros.
            put(Data(words[7]) >> 2, 22);
            healthFlags_[store] = true;
        }
    }
    const bool reference = qzssTx ? pageId == 51 : pageId == 51;
    if (reference) {
        // Word 3 of this page holds toa and week, which the almanac pages need. It must be stored
        // before the loop below, because DecodePage reads it from refWord_.
        refWord_[qzssTx ? 1 : 0] = Data(w3);
        for (uint32_t id = 1; id <= (qzssTx ? 5u : 32u); ++id) {
            if (sets_[c][kPending].IsNotMember(id) != 0) {
                continue;
            }
            // The page leaves the waiting set before it is decoded, so it gets one try with this
            // reference. If it is refused, it has to be received again to be considered later.
            sets_[c][kPending].Remove(id);
            DecodePage(c, id, pendingWords_[qzssTx ? 32 + id - 1 : id - 1]);
        }
    }
}

// Rebuilds word 3 to 10 of a GPS almanac or health page from held data, with the data in bits 6 to
// 29 and the parity bits zero. Arguments out of range assert. A page for which nothing is held
// gives 0 and a zero word.
int LxPeAlmMgr::GetPageWord(uint32_t* out, uint32_t page, uint32_t subframe, uint32_t word) const {
    if (out == nullptr || word < 3 || word > 10 || page < 1 || page > 25 ||
        (subframe != 4 && subframe != 5)) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    *out = 0;
    // Page 25 is the health page of both subframes: store 0 was saved from page id 63 for subframe
    // 4, store 1 from page id 51 for subframe 5.
    if (page == 25) {
        const uint32_t store = subframe == 4 ? 0 : 1;
        if (!healthFlags_[store]) {
            return 0;
        }
        uint32_t bit = 182 * store;
        auto take = [this, &bit](uint32_t width) {
            uint32_t v = 0;
            for (uint32_t k = 0; k < width; ++k, ++bit) {
                v = v << 1 | ((healthStore_[bit / 32] >> (31 - bit % 32)) & 1u);
            }
            return v;
        };
        uint32_t data = 0;
        // The words differ in width, so the earlier ones are read and thrown away to reach the
        // wanted one. For word 5 the loop passes 16 and 24 bits and returns the 24 that follow.
        for (uint32_t w = 3; w <= word; ++w) {
            data = take(w == 3 ? 16 : w == 10 ? 22 : 24);
        }
        if (word == 3) {
            // Restores what was not saved: data id 1 in the two top data bits and the page id in
            // the six below.
            data |= (1u << 22) | ((subframe == 4 ? 63u : 51u) << 16);
        } else if (word == 10) {
            data <<= 2;
        }
        *out = (data & 0xFFFFFFu) << 6;
        return 1;
    }
    // Maps a page to its satellite. Subframe 5 carries satellites 1 to 24 on the pages of the same
    // number; subframe 4 carries 25 to 28 on pages 2 to 5 and 29 to 32 on pages 7 to 10. Its other
    // pages hold no almanac and give 0.
    uint32_t sv = 0;
    if (subframe == 5) {
        sv = page;
    } else if (page >= 2 && page <= 5) {
        sv = page + 23;
    } else if (page >= 7 && page <= 10) {
        sv = page + 22;
    } else {
        return 0;
    }
    LxPeAlmanac a;
    if (GetAlmanac(kGps, sv, &a, false) == 0) {
        return 0;
    }
    uint32_t data = 0;
    switch (word) {
        case 3:
            data = 1u << 22 | sv << 16 | Bits(a.e, std::ldexp(1.0, -21), 16);
            break;
        case 4:
            data =
                ((a.toa / 4096) & 0xFFu) << 16 | Bits(a.i / kPi - 0.30, std::ldexp(1.0, -19), 16);
            break;
        case 5:
            data = Bits(a.omegaDot / kPi, std::ldexp(1.0, -38), 16) << 8 |
                   (static_cast<uint32_t>(a.health) & 0xFFu);
            break;
        case 6:
            data = Bits(a.sqrtA, std::ldexp(1.0, -11), 24);
            break;
        case 7:
            data = Bits(a.omega0 / kPi, std::ldexp(1.0, -23), 24);
            break;
        case 8:
            data = Bits(a.omega / kPi, std::ldexp(1.0, -23), 24);
            break;
        case 9:
            data = Bits(a.m0 / kPi, std::ldexp(1.0, -23), 24);
            break;
        default: {
            const uint32_t af0 = Bits(a.af0, std::ldexp(1.0, -20), 11);
            const uint32_t af1 = Bits(a.af1, std::ldexp(1.0, -38), 11);
            data = (af0 >> 3) << 16 | af1 << 5 | (af0 & 7u) << 2;
            break;
        }
    }
    *out = data << 6;
    return 1;
}

// ------------------------------------------------------------- positions

namespace {

// Position, velocity and clock of an almanac t s after its toa.
void KeplerState(const LxPeAlmanac& a, double t, LxPeSatState* out) {
    // Solves the orbit in its own plane, then turns it by inclination and node into Earth-fixed
    // axes. Here t counts from toa and may be negative. The caller has to settle the week
    // beforehand, as nothing here folds t.
    const double A = a.sqrtA * a.sqrtA;
    const double n = std::sqrt(kMu / (A * A * A));
    const double M = a.m0 + n * t;
    double E = M;
    // Repeats E = M + e sin E a fixed number of times from E = M. The error shrinks by about the
    // factor e in each pass, so for the small eccentricities of almanacs twenty passes are ample
    // and no convergence test is needed.
    for (int k = 0; k < 20; ++k) {
        E = M + a.e * lxdebug_sin(E);
    }
    const double nu =
        lxdebug_atan2(std::sqrt(1 - a.e * a.e) * lxdebug_sin(E), lxdebug_cos(E) - a.e);
    const double u = nu + a.omega;
    const double r = A * (1 - a.e * lxdebug_cos(E));
    const double Edot = n / (1 - a.e * lxdebug_cos(E));
    const double nuDot = std::sqrt(1 - a.e * a.e) * Edot / (1 - a.e * lxdebug_cos(E));
    const double rDot = A * a.e * lxdebug_sin(E) * Edot;
    // omega0 refers to the start of the week, so the Earth's turn over toa is taken off together
    // with its turn over t. This puts the node in Earth-fixed longitude at the wanted moment.
    const double Om = a.omega0 + (a.omegaDot - kEarthRate) * t - kEarthRate * a.toa;
    const double OmDot = a.omegaDot - kEarthRate;
    const double xp = r * lxdebug_cos(u);
    const double yp = r * lxdebug_sin(u);
    const double xpDot = rDot * lxdebug_cos(u) - r * nuDot * lxdebug_sin(u);
    const double ypDot = rDot * lxdebug_sin(u) + r * nuDot * lxdebug_cos(u);
    const double ci = lxdebug_cos(a.i);
    const double si = lxdebug_sin(a.i);
    const double co = lxdebug_cos(Om);
    const double so = lxdebug_sin(Om);
    *out = LxPeSatState();
    out->x = xp * co - yp * ci * so;
    out->y = xp * so + yp * ci * co;
    out->z = yp * si;
    // The last term comes from the turning of the node, which includes the Earth's rotation.
    // Without it the velocity would not be the derivative of the Earth-fixed position above.
    out->vx = xpDot * co - ypDot * ci * so - OmDot * out->y;
    out->vy = xpDot * so + ypDot * ci * co + OmDot * out->x;
    out->vz = ypDot * si;
    out->clockBiasS = a.af0 + a.af1 * t;
    out->clockDriftSps = a.af1;
    out->sourceKind = LxPeSatState::kSourceAlmanac;
}

}  // namespace

bool LxPeAlmMgr::GetSatPosFromAlm(uint32_t constellation, uint8_t svId, uint32_t msOfWeek,
                                  LxPeSatState* out) {
    // Works from a current, healthy almanac and a time given only within the week. The week of
    // that time and the week of the almanac are settled separately before the two are subtracted.
    LxPeAlmanac a;
    if (out == nullptr || Slot(constellation, svId) == nullptr ||
        GetAlmanac(constellation, svId, &a, true) == 0) {
        return false;
    }
    double t = msOfWeek / 1000.0 - a.toa;
    int64_t now = 0;
    int64_t at = 0;
    const uint32_t modulus = a.source == LxPeAlmanac::kDecoded ? 256 : 1024;
    if (NowSec(&now) && AbsSec(a.week, modulus, a.toa, &at)) {
        // Puts the requested time into the week that brings it nearest to now. If now is 1000 s
        // into a week and 604000 s is asked for, the difference of 603000 s exceeds half a week,
        // so the week before is meant.
        int64_t want = (now / kWeekS) * kWeekS + msOfWeek / 1000;
        if (want - now > 302400) {
            want -= kWeekS;
        } else if (now - want > 302400) {
            want += kWeekS;
        }
        t = static_cast<double>(want - at) + (msOfWeek % 1000) / 1000.0;
    } else {
        // Without time the almanac's week cannot be resolved, so toa is taken to be the nearest
        // one and t is folded to within half a week. A long-outdated almanac cannot be recognised
        // on this path.
        while (t > 302400) {
            t -= kWeekS;
        }
        while (t < -302400) {
            t += kWeekS;
        }
    }
    // Beyond 182 days the elements are refused, except for SBAS, whose geostationary satellites
    // hold their longitude.
    if (constellation != kSbas && std::fabs(t) > kMaxAgeS) {
        return false;
    }
    KeplerState(a, t, out);
    return true;
}

// The channel in a held almanac wins, healthy or not; then comes the built-in plan if the caller
// allows it. -8 lies just below the valid range of -7 to 6 and means unknown.
int LxPeAlmMgr::GetGlnsFreq(uint32_t slot, bool builtInPlan) const {
    if (slot < 1 || slot > 24) {
        lxpe_Assert(kModule, __LINE__);
        return -8;
    }
    LxPeAlmanac a;
    if (GetAlmanac(kGlonass, slot, &a, false) != 0 && a.freqChannel != -8) {
        return a.freqChannel;
    }
    return builtInPlan ? kGlnsPlan[slot - 1] : -8;
}

void LxPeAlmMgr::SetAidMask(const uint32_t masks[4], bool valid) {
    // An invalid or null mask resets the set rather than leaving the former mask in force.
    if (!valid || masks == nullptr) {
        aidMask_.SetAll(0);
        return;
    }
    aidMask_.SetMasks(reinterpret_cast<const uint8_t*>(masks));
}

// ------------------------------------------------------------- built-in

void LxPeAlmMgr::CheckHardcoded() {
    // Fills gaps from the built-in table and leaves a satellite with a current almanac alone. A
    // row within 182 days of its epoch, on either side, becomes current. Otherwise, or without
    // time, it goes to the old set, and then only if no old almanac is held there.
    int64_t now = 0;
    const bool known = NowSec(&now);
    const int64_t gpsEpoch = static_cast<int64_t>(kBuiltInGpsWeek) * kWeekS + kBuiltInGpsSec;
    const int64_t glnsEpoch = static_cast<int64_t>(kBuiltInGpsWeek) * kWeekS + kBuiltInGlnsSec;
    const bool gpsFresh = known && std::llabs(now - gpsEpoch) < kFreshS;
    const bool glnsFresh = known && std::llabs(now - glnsEpoch) < kFreshS;
    for (const BuiltIn& row : kBuiltIn) {
        const uint32_t c = row.constellation;
        const uint32_t svId = c == kQzss ? row.prn - 192u : c == kSbas ? row.prn - 119u : row.prn;
        LxPeAlmanac* slot = Slot(c, svId);
        if (slot == nullptr || IsCurrent(c, svId)) {
            continue;
        }
        const bool fresh = c == kGlonass ? glnsFresh : gpsFresh;
        const char* state = nullptr;
        if (fresh) {
            state = "valid";
        } else if (!IsOld(c, svId)) {
            state = "poor";
        } else {
            continue;
        }
        LxPeAlmanac a;
        a.constellation = c;
        a.svId = static_cast<uint8_t>(svId);
        a.prn = row.prn;
        a.health = 0;
        a.e = row.e;
        a.toa = row.toa;
        a.i = row.i;
        a.omegaDot = row.omegaDot;
        a.sqrtA = row.sqrtA;
        a.omega0 = row.omega0;
        a.omega = row.omega;
        a.m0 = row.m0;
        a.af0 = row.af0;
        a.af1 = row.af1;
        a.week = row.week;
        a.source = LxPeAlmanac::kBuiltIn;
        a.freqChannel = c == kGlonass ? row.channel : 0;
        *slot = a;
        // A fresh row replaces an old almanac, so the satellite must leave the old set at the same
        // moment; the slot holds one set of elements and cannot serve both sets.
        if (fresh) {
            sets_[c][kCurrent].Add(svId);
            sets_[c][kOld].Remove(svId);
        } else {
            sets_[c][kOld].Add(svId);
        }
        planesValid_ = false;
        lxpe_Log(167, "AlmMgr: using hardcoded almanac for %s %d  Set:%s\n", Name(c), row.prn,
                 state);
    }
}

// ------------------------------------------------------------- search list

int LxPeAlmMgr::BuildSearchList(const LxSet96* received, LxPeSearchRequestList* out, uint32_t value,
                                bool includeGps, bool interleaveGlonass) {
    // Orders GPS satellites by how likely they are to be found, given those already received, and
    // may weave GLONASS entries in. It returns 1 with a new list, or 0 when the list built earlier
    // still stands, in which case out is not touched.
    if (received == nullptr || out == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    const bool timeKnown = TimeKnown();
    LxSet96 rx;
    lxpe_Log(119, "AlmMgr TM=%d RxPwr:", timeKnown ? 1 : 0);
    for (uint32_t id = 1; id <= 32; ++id) {
        if (received->IsNotMember(id) == 0) {
            rx.Add(id);
            lxpe_Log(119, " %02d", id);
        }
    }
    lxpe_Log(119, "\n");
    LxPeSearchList list;
    list.Clear();
    // Satellites of the last build are added to those received now. The union is stored as
    // lastReceived_ below, so it grows from one build to the next and a brief loss of signal does
    // not upset the order.
    LxSet96 widened = rx;
    if (built_) {
        for (uint32_t id = 1; id <= 32; ++id) {
            if (lastReceived_.IsNotMember(id) == 0) {
                widened.Add(id);
            }
        }
    }
    bool anyAlmanac = false;
    for (uint32_t id = 1; id <= 32; ++id) {
        anyAlmanac = anyAlmanac || IsCurrent(kGps, id) || IsOld(kGps, id);
    }
    if (!anyAlmanac) {
        // With no GPS almanac at all there is nothing to order by. The plain numeric list is built
        // once, and later calls keep it.
        if (built_) {
            return 0;
        }
    } else if (EnsurePlanes() != 0) {
        if (built_ && lastTimeKnown_ == timeKnown) {
            bool allEarlier = true;
            for (uint32_t id = 1; id <= 32; ++id) {
                if (rx.IsNotMember(id) == 0 && everReceived_.IsNotMember(id) != 0) {
                    allEarlier = false;
                }
            }
            // The list stays if time is known and more than two satellites shaped the last one, or
            // if every satellite received now was already seen at an earlier build. A change
            // between known and unknown time skips this test, because it changes the method of
            // ordering.
            if ((timeKnown && lastReceived_.Count() > 2) || (planesValid_ && allEarlier)) {
                return 0;
            }
        }
        const bool anyReceived = widened.Count() > 0;
        // Picks the method by what is known. Without time, it takes neighbours in the plane first
        // and then the planes where nothing was received; with time, distance from the received
        // satellites; with nothing received, a spread over the six planes.
        if (anyReceived && !timeKnown) {
            bool excluded[6] = {};
            NeighbourOrder(widened, &list, excluded);
            PlaneOrder(excluded, &list);
        } else if (anyReceived) {
            DistanceOrder(widened, &list);
        } else {
            const bool none[6] = {};
            PlaneOrder(none, &list);
        }
    }
    // Appends the satellites no method placed, such as those without an almanac, in numeric order.
    // Add refuses the ones already listed.
    for (uint32_t id = 1; id <= 32 && list.count < LxPeSearchList::kMax; ++id) {
        list.Add(id);
    }
    out->count = 0;
    lxpe_Log(119, "AlmMgr SEARCH(%lu):", time_ != nullptr ? time_->GetCurrentLms() : 0u);
    uint32_t glns = 52;
    auto put = [out, value](uint32_t id) {
        // Entries beyond the capacity of the request list are dropped, so those placed first are
        // the ones that survive.
        if (out->count < LxPeSearchRequestList::kMax) {
            out->entries[out->count].svId = static_cast<uint16_t>(id);
            out->entries[out->count].value = value;
            ++out->count;
        }
    };
    for (uint32_t k = 0; k < list.count; ++k) {
        const uint32_t position = k + 1;
        if (includeGps) {
            put(list.ids[k]);
            lxpe_Log(119, " %02d", list.ids[k]);
        }
        // GLONASS ids 52 to 65 go in after the second GPS position and after each from the fourth
        // on: first, second, 52, third, fourth, 53, fifth, 54. Whatever is left is appended after
        // the loop.
        if (interleaveGlonass && (position == 2 || position >= 4) && glns <= 65) {
            put(glns++);
        }
    }
    while (interleaveGlonass && glns <= 65) {
        put(glns++);
    }
    lxpe_Log(119, "\n");
    // Remembered only when a list was made, so that the tests above compare with the list the
    // caller still uses.
    lastTimeKnown_ = timeKnown;
    lastReceived_ = widened;
    built_ = true;
    for (uint32_t id = 1; id <= 32; ++id) {
        if (rx.IsNotMember(id) == 0) {
            everReceived_.Add(id);
        }
    }
    return 1;
}

// ------------------------------------------------------------- record 35

int LxPeAlmRecord35::ToSlog(LxSlogSink* destination, uint32_t version) {
    // Writes the almanac in the order in which FromSlog reads it; the two must change together.
    // Version 0 asks for the default. Version 1 has no constellation field, so anything but GPS is
    // refused there rather than read back as GPS.
    if (version == 0) {
        version = kDefaultVersion;
    }
    if (version < 1 || version > 3) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    const LxPeAlmanac& a = almanac;
    if (version == 1 && a.constellation != LxPeAlmMgr::kGps) {
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    if (version >= 2) {
        entry.PutU8(static_cast<uint8_t>(a.constellation));
    }
    entry.PutS16(a.svId);
    entry.PutS16(a.health);
    entry.PutF64(a.e);
    entry.PutU32(a.toa);
    for (double v : {a.i, a.omegaDot, a.sqrtA, a.omega0, a.omega, a.m0, a.af0, a.af1}) {
        entry.PutF64(v);
    }
    entry.PutU16(a.week);
    entry.PutU32(a.source);
    if (version >= 3) {
        entry.PutS8(a.freqChannel);
    }
    return entry.Write(destination) > 0 ? 1 : 0;
}

int LxPeAlmRecord35::FromSlog(SysLogEntry& entry) {
    const uint32_t version = entry.GetVersion();
    // Reads into a local almanac and hands it over at the very end, so a refused or partly read
    // record leaves the member unchanged. Versions differ by added fields: the constellation from
    // 2 on, the channel from 3 on.
    if (entry.GetType() != kType) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    if (version < 1 || version > 3) {
        lxpe_Log(11, "Almanac record version %lu refused\n", version);
        return 0;
    }
    LxPeAlmanac a;
    a.constellation = version >= 2 ? entry.GetU8() : LxPeAlmMgr::kGps;
    const int16_t svId = entry.GetS16();
    a.health = entry.GetS16();
    a.e = entry.GetF64();
    a.toa = entry.GetU32();
    for (double* v : {&a.i, &a.omegaDot, &a.sqrtA, &a.omega0, &a.omega, &a.m0, &a.af0, &a.af1}) {
        *v = entry.GetF64();
    }
    a.week = entry.GetU16();
    a.source = entry.GetU32();
    // Older versions have no channel. GLONASS then gets -8 for unknown, which ReadNv replaces from
    // the built-in plan, since 0 would be taken for a real channel.
    a.freqChannel =
        version >= 3 ? entry.GetS8() : static_cast<int8_t>(a.constellation == 2 ? -8 : 0);
    static constexpr int16_t kMaxId[4] = {32, 19, 24, 5};
    static constexpr uint16_t kPrnOffset[4] = {0, 119, 0, 192};
    // A stored record names its satellite: one outside its constellation's
    // ids is refused, it never indexes the tables.
    if (a.constellation > 3 || svId < 1 || svId > kMaxId[a.constellation]) {
        lxpe_Log(11, "Almanac record refused: constellation %lu SV %ld\n",
                 static_cast<uint32_t>(a.constellation), static_cast<int32_t>(svId));
        return 0;
    }
    a.svId = static_cast<uint8_t>(svId);
    a.prn = static_cast<uint16_t>(svId + kPrnOffset[a.constellation]);
    // The length is checked after the last field, because a record with fields missing or left
    // over does not have the layout its version promises.
    if (entry.CheckFullyRead(static_cast<int>(kType)) == 0) {
        return 0;
    }
    almanac = a;
    return 1;
}

// Serves two uses. With a destination it stores current almanacs and leaves out built-in ones,
// which CheckHardcoded can supply again. With a null destination it writes out what is held, old
// and built-in almanacs included.
void LxPeAlmMgr::WriteNv(LxSlogSink* destination) {
    static constexpr uint32_t kOrder[4] = {kGps, kQzss, kGlonass, kSbas};
    for (uint32_t c : kOrder) {
        const Table t = TableOf(c);
        for (uint32_t id = 1; id <= t.size; ++id) {
            LxPeAlmRecord35 record;
            record.almanac = t.slots[id - 1];
            if (destination != nullptr) {
                if (!IsCurrent(c, id) || record.almanac.source == LxPeAlmanac::kBuiltIn) {
                    continue;
                }
                lxpe_Log(15, "Write NVRAM Almanac %s %d\n", Name(c), id);
            } else {
                if (!IsCurrent(c, id) && !IsOld(c, id)) {
                    continue;
                }
                if (record.almanac.source == LxPeAlmanac::kBuiltIn) {
                    lxpe_Log(167, "Using Hardcoded Almanac: %s %d\n", Name(c), id);
                }
            }
            record.ToSlog(destination, 0);
        }
    }
}

// Takes a stored almanac unless a current, healthy one from another source than the built-in table
// is held, as that is at least as good. It returns 1 only when the record was taken.
int LxPeAlmMgr::ReadNv(SysLogEntry& entry, bool nested) {
    LxPeAlmRecord35 record;
    if (record.FromSlog(entry) == 0) {
        return 0;
    }
    LxPeAlmanac a = record.almanac;
    const uint32_t c = a.constellation;
    LxPeAlmanac held;
    if (GetAlmanac(c, a.svId, &held, true) != 0 && held.source != LxPeAlmanac::kBuiltIn) {
        return 0;
    }
    if (c == kGlonass && a.freqChannel == -8) {
        a.freqChannel = kGlnsPlan[a.svId - 1];
    }
    *Slot(c, a.svId) = a;
    // A nested read accepts the record as current without testing its age. Otherwise it must lie
    // within kOldAgeS of now on either side; without time that cannot be shown, and it goes to the
    // old set.
    bool current = nested;
    if (!nested) {
        int64_t now = 0;
        int64_t at = 0;
        const uint32_t modulus = a.source == LxPeAlmanac::kDecoded ? 256 : 1024;
        current =
            NowSec(&now) && AbsSec(a.week, modulus, a.toa, &at) && std::llabs(now - at) <= kOldAgeS;
    }
    // Adds to one set and removes from the other, since a satellite left in both would have the
    // same elements served as current and as old.
    sets_[c][current ? kCurrent : kOld].Add(a.svId);
    sets_[c][current ? kOld : kCurrent].Remove(a.svId);
    lxpe_Log(15, "Read NVRAM %s Almanac %s%d\n", Name(c), c == kGlonass ? "OSN" : "PRN", a.svId);
    planesValid_ = false;
    return 1;
}

// ------------------------------------------------------------- assistance

int LxPeAlmMgr::GetAlm(uint32_t prnIndex, LxGpsAlmRaw* out) const {
    // The index counts from 0: 0 to 31 are GPS satellites 1 to 32, and 192 to 196 are QZSS
    // satellites 1 to 5. Unhealthy almanacs are passed on too, with their health field.
    if (out == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    uint32_t c = kGps;
    uint32_t svId = prnIndex + 1;
    if (prnIndex >= 192 && prnIndex <= 196) {
        c = kQzss;
        svId = prnIndex - 191;
    } else if (prnIndex > 31) {
        return 0;
    }
    LxPeAlmanac a;
    if (GetAlmanac(c, svId, &a, false) == 0) {
        return 0;
    }
    a.ToExternal(out, c);
    return 1;
}

namespace {

// Rounds into the range from lo to hi. The first test is written as a negation so that NaN, which
// fails every comparison, ends at lo. Both bounds are tested before llround, whose result is
// unspecified for values that do not fit.
int64_t Clamped(double value, int64_t lo, int64_t hi) {
    if (!(value > static_cast<double>(lo))) {
        return lo;  // also NaN
    }
    if (value >= static_cast<double>(hi)) {
        return hi;
    }
    const int64_t v = std::llround(value);
    return v > hi ? hi : v;
}

template <typename T>
T Field(double value) {
    // Limits a scaled element to the range of its integer type: 40000 for an int16_t field becomes
    // 32767 instead of wrapping to a negative number.
    return static_cast<T>(
        Clamped(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

}  // namespace

// Scales the elements back to the integer units of the assistance format, with c choosing the
// reference inclination and the QZSS offset.
void LxPeAlmanac::ToExternal(LxGpsAlmRaw* out, uint32_t c) const {
    // A QZSS eccentricity travels as its offset from 0.06 so that it fits.
    const double eOut = c == LxPeAlmMgr::kQzss ? e - 0.06 : e;
    out->prn = static_cast<uint8_t>(prn);
    // Sixteen bits in steps of 2^-21 reach only about 0.031. A QZSS eccentricity of 0.075 would be
    // clamped, whereas its offset of 0.015 becomes 31457.
    out->e = Field<uint16_t>(std::ldexp(eOut, 21));
    out->toa = static_cast<uint8_t>(toa / 4096);
    out->deltaI = Field<int16_t>(std::ldexp(i / kPi - RefInclination(c), 19));
    out->omegaDot = Field<int16_t>(std::ldexp(omegaDot / kPi, 38));
    out->sqrtA = Field<uint32_t>(std::ldexp(sqrtA, 11));
    out->omega0 = Field<int32_t>(std::ldexp(omega0 / kPi, 23));
    out->omega = Field<int32_t>(std::ldexp(omega / kPi, 23));
    out->m0 = Field<int32_t>(std::ldexp(m0 / kPi, 23));
    out->af1 = Field<int16_t>(std::ldexp(af1, 38));
    out->af0 = Field<int16_t>(std::ldexp(af0, 20));
    out->week = week;
    out->health = static_cast<uint16_t>(health);
}

// Checks the ranges of an assisted almanac, compares it with the held one and stores it in radians
// and metres. raw.prn counts from 0, as in GetAlm. It returns 0 when the data are refused or older
// than those held.
int LxPeAlmMgr::SetAsstAlmGps(const LxGpsAlmRaw& raw) {
    auto fits = [](int64_t v, int bits) {
        return v >= -(int64_t{1} << (bits - 1)) && v < (int64_t{1} << (bits - 1));
    };
    const bool qzss = raw.prn >= 192 && raw.prn <= 196;
    const char* names[11] = {"", "", "", "", "", "", "", "", "", "", ""};
    bool refused = false;
    // Gathers each failed field instead of stopping at the first, so that one log line names them
    // all. Fields in order keep their blank string.
    auto check = [&names, &refused](int index, bool ok, const char* name) {
        if (!ok) {
            names[index] = name;
            refused = true;
        }
    };
    check(0, raw.prn <= 31 || qzss, "SatID ");
    // 147 * 4096 = 602112 s is the last step inside a week of 604800 s; 148 would already fall
    // into the next one.
    check(1, raw.toa < 148, "toa ");
    check(2, raw.sqrtA <= 0xFFFFFFu, "Asqrt ");
    check(3, fits(raw.omega0, 24), "omega0 ");
    check(4, fits(raw.omega, 24), "omega ");
    check(5, fits(raw.m0, 24), "M0 ");
    check(6, fits(raw.af0, 11), "a_f0 ");
    check(7, fits(raw.af1, 11), "a_f1 ");
    if (refused) {
        lxpe_Log(14, "Reject Alm %d [ %s%s%s%s%s%s%s%s%s%s%s]\n", raw.prn + 1, names[0], names[1],
                 names[2], names[3], names[4], names[5], names[6], names[7], names[8], names[9],
                 names[10]);
        return 0;
    }
    const uint32_t c = qzss ? kQzss : kGps;
    const uint32_t svId = qzss ? raw.prn - 191u : raw.prn + 1u;
    LxPeAlmanac held;
    // The comparison needs time, as both weeks are truncated. An unhealthy or built-in almanac
    // does not hold the new one off, and at equal toa the new one is taken.
    if (TimeKnown() && GetAlmanac(c, svId, &held, true) != 0 &&
        held.source != LxPeAlmanac::kBuiltIn) {
        int64_t heldAt = 0;
        int64_t newAt = 0;
        const uint32_t modulus = held.source == LxPeAlmanac::kDecoded ? 256 : 1024;
        if (AbsSec(held.week, modulus, held.toa, &heldAt) &&
            AbsSec(raw.week, 1024, raw.toa * 4096u, &newAt) && newAt < heldAt) {
            lxpe_Log(14, "AlmMgr: assisted %s %d older than the held almanac\n", Name(c), svId);
            return 0;
        }
    }
    LxPeAlmanac a;
    a.constellation = c;
    a.svId = static_cast<uint8_t>(svId);
    a.prn = static_cast<uint16_t>(qzss ? svId + 192 : svId);
    // Adds back the 0.06 that ToExternal takes off for QZSS.
    a.e = std::ldexp(static_cast<double>(raw.e), -21) + (qzss ? 0.06 : 0.0);
    a.toa = raw.toa * 4096u;
    a.i = (RefInclination(c) + std::ldexp(static_cast<double>(raw.deltaI), -19)) * kPi;
    a.omegaDot = std::ldexp(static_cast<double>(raw.omegaDot), -38) * kPi;
    a.sqrtA = std::ldexp(static_cast<double>(raw.sqrtA), -11);
    a.omega0 = std::ldexp(static_cast<double>(raw.omega0), -23) * kPi;
    a.omega = std::ldexp(static_cast<double>(raw.omega), -23) * kPi;
    a.m0 = std::ldexp(static_cast<double>(raw.m0), -23) * kPi;
    a.af1 = std::ldexp(static_cast<double>(raw.af1), -38);
    a.af0 = std::ldexp(static_cast<double>(raw.af0), -20);
    a.week = raw.week;
    a.health = static_cast<int16_t>(raw.health);
    a.source = LxPeAlmanac::kAssist;
    Place(c, svId, a);
    return 1;
}

// Makes an almanac for a geostationary satellite from its longitude in tenths of a degree. PRN 120
// to 138 map to slots 1 to 19; others return 0.
int LxPeAlmMgr::SetSbasGeoAlm(uint32_t prn, int32_t longitudeTenthDeg, uint16_t week) {
    if (prn < 120 || prn > 138) {
        return 0;
    }
    LxPeAlmanac a;
    a.constellation = kSbas;
    a.svId = static_cast<uint8_t>(prn - 119);
    a.prn = static_cast<uint16_t>(prn);
    a.health = 0;
    // A circular equatorial orbit of one sidereal day.
    a.sqrtA = 6493.5;
    // With this sqrtA the mean motion is about 7.29176e-5 rad/s, some 3.5e-9 short of the Earth's
    // rate. The node drift makes up the difference, so the satellite stays over its longitude. The
    // two constants belong together.
    a.omegaDot = 3.548267773e-09;
    // The longitude enters with its sign reversed: 155 gives -15.5 degrees, or about -0.2705 rad.
    a.omega0 = -(longitudeTenthDeg / 10.0) * kPi / 180.0;
    a.week = week;
    a.source = LxPeAlmanac::kAssist;
    Place(kSbas, a.svId, a);
    return 1;
}

// ------------------------------------------------------------- visibility

int LxPeAlmMgr::ApproxElevation(const LxPeAlmanac& a, double tS, const double user[3]) const {
    // Gives a quick figure whose sign tells whether a satellite is above the horizon; it is not a
    // true elevation. GPS, SBAS and GLONASS are treated as circular orbits of fixed radius and
    // rate, QZSS goes through KeplerState.
    double sat[3] = {};
    double normaliser = 2.6894e14;
    if (a.constellation == kQzss) {
        LxPeSatState state;
        KeplerState(a, tS, &state);
        sat[0] = state.x;
        sat[1] = state.y;
        sat[2] = state.z;
    } else {
        static constexpr double kRadius[3] = {26560700.0, 42165542.0, 25508560.0};
        static constexpr double kMotion[3] = {1.4585e-4, 7.2918e-5, 1.5497e-4};
        static constexpr double kNorm[3] = {1.6912e14, 2.6894e14, 1.6242e14};
        const uint32_t k = a.constellation <= 2 ? a.constellation : 0;
        const double u = a.m0 + kMotion[k] * tS + a.omega;
        // The same node as in KeplerState but without the slow drift of the orbital plane, which
        // this estimate leaves out.
        const double om = a.omega0 - (a.toa + tS) * kEarthRate;
        const double ci = lxdebug_cos(a.i);
        sat[0] =
            kRadius[k] * (lxdebug_cos(u) * lxdebug_cos(om) - lxdebug_sin(u) * ci * lxdebug_sin(om));
        sat[1] =
            kRadius[k] * (lxdebug_cos(u) * lxdebug_sin(om) + lxdebug_sin(u) * ci * lxdebug_cos(om));
        sat[2] = kRadius[k] * lxdebug_sin(u) * lxdebug_sin(a.i);
        normaliser = kNorm[k];
    }
    const double dot = sat[0] * user[0] + sat[1] * user[1] + sat[2] * user[2];
    // The normaliser is about orbit radius times Earth radius, so the quotient is roughly the
    // cosine of the angle at the Earth's centre. At the horizon that is near 0.24. Straight
    // overhead gives (1 - 0.24) * 90, about 68.
    const double value = (dot / normaliser - 0.24) * 90.0;
    const long rounded = std::lround(value);
    return static_cast<int>(rounded < -90 ? -90 : rounded > 90 ? 90 : rounded);
}

// ------------------------------------------------------------- planes

namespace {

// Brings an angle into the range above -pi up to and including pi. fmod keeps the sign of its
// argument, so both sides need a correction: 3/2 pi becomes -pi/2.
double Wrap(double angle) {
    angle = std::fmod(angle, 2 * kPi);
    if (angle <= -kPi) {
        angle += 2 * kPi;
    } else if (angle > kPi) {
        angle -= 2 * kPi;
    }
    return angle;
}

// The same for whole degrees, where both -180 and 180 may come out. Callers take the absolute
// value to get a separation: 350 - 10 = 340 becomes -20, that is 20 degrees apart.
int32_t WrapDeg(int32_t d) {
    d %= 360;
    if (d > 180) {
        d -= 360;
    } else if (d < -180) {
        d += 360;
    }
    return d;
}

}  // namespace

// Returns the plane as 1 to 6, or 0 for a satellite in none. It reads the tables as they stand, so
// EnsurePlanes has to have filled them.
uint32_t LxPeAlmMgr::PlaneOf(uint32_t prn) const {
    for (uint32_t p = 0; p < 6; ++p) {
        for (uint32_t k = 0; k < planeCount_[p]; ++k) {
            if (planeIds_[p][k] == prn) {
                return p + 1;
            }
        }
    }
    return 0;
}

int LxPeAlmMgr::EnsurePlanes() {
    // Groups the GPS satellites into six planes by the longitude of their nodes and sorts each
    // plane by position along the orbit. Current and old almanacs both serve. The result is kept
    // until a change of almanac clears planesValid_; 0 means no planes could be formed.
    if (planesValid_) {
        return 1;
    }
    LxPeAlmanac almanacs[32];
    bool have[32] = {};
    int ref = -1;
    for (uint32_t id = 1; id <= 32; ++id) {
        if (GetAnyAlmanac(kGps, id, &almanacs[id - 1]) == 0) {
            continue;
        }
        have[id - 1] = true;
        if (ref < 0) {
            ref = static_cast<int>(id - 1);
            continue;
        }
        const LxPeAlmanac& r = almanacs[ref];
        const LxPeAlmanac& a = almanacs[id - 1];
        // Compares weeks by their low eight bits, which is all a decoded almanac has. The signed
        // cast carries the order across the rollover: 2 - 254 becomes 4, so week 2 counts as four
        // weeks later.
        const int32_t dw = static_cast<int8_t>(static_cast<uint8_t>(a.week - r.week));
        if (dw > 0 || (dw == 0 && a.toa > r.toa)) {
            ref = static_cast<int>(id - 1);
        }
    }
    if (ref < 0) {
        return 0;
    }
    double node[32] = {};
    double lat[32] = {};
    double minNode = kPi;
    bool any = false;
    for (uint32_t k = 0; k < 32; ++k) {
        if (!have[k]) {
            continue;
        }
        const LxPeAlmanac& a = almanacs[k];
        const LxPeAlmanac& r = almanacs[ref];
        const int32_t dw = static_cast<int8_t>(static_cast<uint8_t>(r.week - a.week));
        // Seconds from this almanac's toa to that of the newest one. Nodes and positions can be
        // compared only after all are carried to that one moment.
        const double dt = dw * 604800.0 + (static_cast<double>(r.toa) - a.toa);
        const double n = std::sqrt(kMu / lxdebug_pow(a.sqrtA, 6));
        node[k] = Wrap(a.omega0 + a.omegaDot * dt - kEarthRate * (dt + a.toa));
        lat[k] = Wrap(a.m0 + a.omega + n * dt);
        if (node[k] < minNode) {
            minNode = node[k];
            any = true;
        }
    }
    if (!any) {
        return 0;
    }
    for (uint32_t p = 0; p < 6; ++p) {
        planeCount_[p] = 0;
    }
    for (uint32_t k = 0; k < 32; ++k) {
        if (!have[k]) {
            continue;
        }
        // Counts steps of 60 degrees from the lowest node: a node 120 degrees above it gives 2.
        // Steps 0 and 6 are the same plane seen from both sides of a full turn, and both become
        // plane 6.
        const double x = (node[k] - minNode) / kPi * 3.0;
        long plane = std::lround(x);
        if (plane == 0 || plane >= 6) {
            plane = 6;
        }
        const uint32_t p = static_cast<uint32_t>(plane - 1);
        if (planeCount_[p] >= 6) {
            continue;  // the lowest numbers fill the plane first
        }
        double deg = lat[k] * 180.0 / kPi;
        if (deg < 0) {
            deg += 360.0;
        }
        int32_t angle = static_cast<int32_t>(deg);
        // Adding 360 to a tiny negative angle can round to exactly 360, which must become 0 to
        // sort correctly.
        if (angle >= 360) {
            angle -= 360;
        }
        // Insertion sort by angle. Ids move along with their angles, because PlaneOrder and
        // NeighbourOrder take adjacent entries as neighbours in the orbit.
        uint32_t at = planeCount_[p]++;
        while (at > 0 && planeAngles_[p][at - 1] > angle) {
            planeAngles_[p][at] = planeAngles_[p][at - 1];
            planeIds_[p][at] = planeIds_[p][at - 1];
            --at;
        }
        planeAngles_[p][at] = angle;
        planeIds_[p][at] = static_cast<uint8_t>(k + 1);
    }
    planesValid_ = true;
    return 1;
}

void LxPeAlmMgr::PlaneOrder(const bool excluded[6], LxPeSearchList* list) const {
    // Lists satellites so that the early entries are spread over the sky. Within each plane the
    // two furthest apart come first, and the planes are then visited in turn. Excluded and empty
    // planes contribute nothing.
    uint8_t picks[6][6] = {};
    uint32_t pickCount[6] = {};
    for (uint32_t p = 0; p < 6; ++p) {
        const uint32_t n = planeCount_[p];
        if (excluded[p] || n == 0) {
            continue;
        }
        uint32_t a = 0;
        uint32_t b = 0;
        int32_t best = -1;
        for (uint32_t i = 0; i < n; ++i) {
            for (uint32_t j = i + 1; j < n; ++j) {
                const int32_t d = std::abs(WrapDeg(planeAngles_[p][j] - planeAngles_[p][i]));
                // Of equal separations the first pair found stays. With a single satellite no pair
                // exists, so a and b both remain 0 and it is taken once.
                if (d > best) {
                    best = d;
                    a = i;
                    b = j;
                }
            }
        }
        bool taken[6] = {};
        auto take = [&](uint32_t i) {
            taken[i] = true;
            picks[p][pickCount[p]++] = planeIds_[p][i];
        };
        take(a);
        if (b != a) {
            take(b);
        }
        // Continues in turn from each of the two starting points to the next one not yet taken. At
        // 0, 90, 180 and 270 degrees, 0 and 180 come first, then 90, then 270.
        uint32_t from[2] = {a, b};
        for (uint32_t turn = 0; pickCount[p] < n; turn ^= 1u) {
            uint32_t i = from[turn];
            for (uint32_t step = 0; step < n && taken[i]; ++step) {
                i = (i + 1) % n;
            }
            if (!taken[i]) {
                take(i);
                from[turn] = i;
            }
        }
    }
    // Takes the planes in the order 1, 3, 5, 2, 4, 6, so that successive picks come from planes
    // far apart. There are three passes with up to two satellites per plane, which covers the six
    // a plane can hold.
    static constexpr uint32_t kVisit[6] = {0, 2, 4, 1, 3, 5};
    for (uint32_t pair = 0; pair < 3; ++pair) {
        for (uint32_t p : kVisit) {
            for (uint32_t k = 2 * pair; k < 2 * pair + 2 && k < pickCount[p]; ++k) {
                list->Add(picks[p][k]);
            }
        }
    }
}

void LxPeAlmMgr::NeighbourOrder(const LxSet96& received, LxPeSearchList* list,
                                bool excluded[6]) const {
    // Lists received satellites, then earlier received ones, then those next to them in the same
    // plane. Planes containing a received satellite are marked in excluded, so the following
    // PlaneOrder passes them over. An entry of 0 means the satellite is in no plane.
    uint8_t neighbour[33] = {};
    for (uint32_t p = 0; p < 6; ++p) {
        const uint32_t n = planeCount_[p];
        for (uint32_t k = 0; k < n; ++k) {
            // Adding n before the subtraction keeps the unsigned index from going below zero. A
            // satellite alone in its plane becomes its own neighbour, which Add then refuses.
            const uint32_t prev = (k + n - 1) % n;
            const uint32_t next = (k + 1) % n;
            const int32_t dPrev = std::abs(WrapDeg(planeAngles_[p][prev] - planeAngles_[p][k]));
            const int32_t dNext = std::abs(WrapDeg(planeAngles_[p][next] - planeAngles_[p][k]));
            neighbour[planeIds_[p][k]] = planeIds_[p][dNext < dPrev ? next : prev];
            if (received.IsNotMember(planeIds_[p][k]) == 0) {
                excluded[p] = true;
            }
        }
    }
    for (uint32_t id = 1; id <= 32; ++id) {
        if (received.IsNotMember(id) == 0) {
            list->Add(id);
        }
    }
    for (uint32_t id = 1; id <= 32; ++id) {
        if (everReceived_.IsNotMember(id) == 0) {
            list->Add(id);
        }
    }
    // The list grows while it is being walked, so neighbours of neighbours follow as well. It ends
    // because Add refuses repeats and the list stops growing.
    for (uint32_t k = 0; k < list->count; ++k) {
        if (neighbour[list->ids[k]] != 0) {
            list->Add(neighbour[list->ids[k]]);
        }
    }
}

void LxPeAlmMgr::DistanceOrder(const LxSet96& received, LxPeSearchList* list) {
    // Puts received satellites first and then the others by distance from the mean position of the
    // received ones, since satellites close together tend to be in view together. Time must be
    // known, as time_ is used without a test.
    for (uint32_t id = 1; id <= 32; ++id) {
        if (received.IsNotMember(id) == 0) {
            list->Add(id);
        }
    }
    LxPeGpsTimeMs now;
    time_->LmsToGps(time_->GetCurrentLms(), &now);
    double mean[3] = {};
    uint32_t used = 0;
    LxPeSatState states[33];
    bool have[33] = {};
    for (uint32_t id = 1; id <= 32; ++id) {
        have[id] = GetSatPosFromAlm(kGps, static_cast<uint8_t>(id), now.msOfWeek, &states[id]);
        if (have[id] && received.IsNotMember(id) == 0) {
            mean[0] += states[id].x;
            mean[1] += states[id].y;
            mean[2] += states[id].z;
            ++used;
        }
    }
    // No received satellite has a usable almanac, so there is no centre to measure from. The list
    // keeps the received ones and BuildSearchList fills in the rest.
    if (used == 0) {
        return;
    }
    uint32_t ids[32];
    uint32_t distances[33] = {};
    uint32_t n = 0;
    for (uint32_t id = 1; id <= 32; ++id) {
        if (!have[id] || list->inList.IsNotMember(id) == 0) {
            continue;
        }
        const double dx = states[id].x - mean[0] / used;
        const double dy = states[id].y - mean[1] / used;
        const double dz = states[id].z - mean[2] / used;
        distances[id] = static_cast<uint32_t>(std::sqrt(dx * dx + dy * dy + dz * dz));
        uint32_t at = n++;
        // Insertion sort by whole metres. The strict comparison leaves satellites at equal
        // distance in order of their ids.
        while (at > 0 && distances[ids[at - 1]] > distances[id]) {
            ids[at] = ids[at - 1];
            --at;
        }
        ids[at] = id;
    }
    for (uint32_t k = 0; k < n; ++k) {
        list->Add(ids[k]);
    }
}

void LxPeAlmMgr::Visible(uint32_t mustBeZero, const LxPeGpsTimeMs& time, double latDeg,
                         double lonDeg, double altM, uint32_t* count, LxSet96* set,
                         uint8_t list[32]) {
    // Fills count, set and list with the GPS satellites judged to be below the horizon of the
    // given place; those above it appear only in the log. The list begins with satellites nearest
    // the horizon, varied by compass direction. Satellites without a current healthy almanac are
    // in neither group.
    if (count == nullptr || set == nullptr || list == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    *count = 0;
    set->Clear();
    for (uint32_t k = 0; k < 32; ++k) {
        list[k] = 0;
    }
    // A nonzero first argument gives the empty result prepared above.
    if (mustBeZero != 0) {
        return;
    }
    LxPeEcef user;
    lxpe_LlaToEcef(&user, LxPeLla{latDeg, lonDeg, altM});
    const double userEcef[3] = {user.x, user.y, user.z};
    const double lat1 = latDeg * kPi / 180.0;
    const double lon1 = lonDeg * kPi / 180.0;
    struct Entry {
        uint8_t prn;
        uint32_t angle;
        uint32_t sector;
    };
    Entry entries[32];
    uint32_t n = 0;
    LxSet96 visible;
    const int64_t want = static_cast<int64_t>(time.week) * kWeekS + time.msOfWeek / 1000;
    for (uint32_t id = 1; id <= 32; ++id) {
        LxPeAlmanac a;
        int64_t at = 0;
        if (GetAlmanac(kGps, id, &a, true) == 0 ||
            !AbsSec(a.week, a.source == LxPeAlmanac::kDecoded ? 256 : 1024, a.toa, &at)) {
            continue;
        }
        const double t = static_cast<double>(want - at);
        if (ApproxElevation(a, t, userEcef) >= 0) {
            visible.Add(id);
            continue;
        }
        LxPeSatState state;
        KeplerState(a, t, &state);
        LxPeLla sub;
        // If the point beneath the satellite cannot be found, it is counted as visible, so it is
        // not reported as below the horizon without grounds.
        if (lxpe_EcefToLla(LxPeEcef{state.x, state.y, state.z}, &sub) == 0) {
            visible.Add(id);
            continue;
        }
        const double lat2 = sub.latDeg * kPi / 180.0;
        const double dLon = sub.lonDeg * kPi / 180.0 - lon1;
        const double cosAngle = lxdebug_sin(lat1) * lxdebug_sin(lat2) +
                                lxdebug_cos(lat1) * lxdebug_cos(lat2) * lxdebug_cos(dLon);
        // Rounding can push the cosine slightly past 1 or -1, where the arc cosine would be
        // undefined.
        const double angle = lxdebug_acos(cosAngle < -1 ? -1 : cosAngle > 1 ? 1 : cosAngle);
        double bearing =
            lxdebug_atan2(lxdebug_sin(dLon) * lxdebug_cos(lat2),
                          lxdebug_cos(lat1) * lxdebug_sin(lat2) -
                              lxdebug_sin(lat1) * lxdebug_cos(lat2) * lxdebug_cos(dLon)) *
            180.0 / kPi;
        if (bearing < 0) {
            bearing += 360.0;
        }
        uint32_t sector = static_cast<uint32_t>(bearing / 45.0);
        // The angle is kept in whole thousandths of a degree for sorting. A bearing that rounds to
        // 360 would give sector 8, so it is limited to 7.
        Entry e{static_cast<uint8_t>(id),
                static_cast<uint32_t>(std::lround(angle * 180.0 / kPi * 1000.0)),
                sector > 7 ? 7 : sector};
        uint32_t k = n++;
        while (k > 0 && entries[k - 1].angle > e.angle) {
            entries[k] = entries[k - 1];
            --k;
        }
        entries[k] = e;
    }
    // Round robin over the compass sectors, nearest first within each.
    bool taken[32] = {};
    uint32_t perSector[8] = {};
    // Round r lets each sector have up to r entries. With two satellites in sector 0 and one in
    // sector 3, the nearer of sector 0 and the one of sector 3 come before the second of sector 0.
    // Each round adds at least one, so n rounds are enough.
    for (uint32_t round = 1; *count < n; ++round) {
        if (round > n) {
            lxpe_Assert(kModule, __LINE__);
            break;
        }
        for (uint32_t k = 0; k < n; ++k) {
            if (!taken[k] && perSector[entries[k].sector] < round) {
                taken[k] = true;
                ++perSector[entries[k].sector];
                list[(*count)++] = entries[k].prn;
                set->Add(entries[k].prn);
            }
        }
    }
    lxpe_Log(119, "AlmMgr::Visible ");
    for (uint32_t id = 1; id <= 32; ++id) {
        if (visible.IsNotMember(id) == 0) {
            lxpe_Log(119, "%d ", id);
        }
    }
    lxpe_Log(119, "AlmMgr::Invisible ");
    for (uint32_t k = 0; k < *count; ++k) {
        lxpe_Log(119, "%d ", list[k]);
    }
    lxpe_Log(119, "\n");
}

// ------------------------------------------------------------- GLONASS

uint32_t LxPeAlmMgr::GetGlnsSlotsForFreq(int channel, bool builtInPlan, uint8_t slots[2]) const {
    // Finds up to two slots on a channel, as satellites opposite each other in a plane share one.
    // A slot's held channel takes precedence over the plan. Without almanacs, the plan gives slots
    // 1 and 5 for channel 1. Entries beyond the returned count are not written.
    if (slots == nullptr || channel < -7 || channel > 6) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    uint32_t n = 0;
    for (uint32_t slot = 1; slot <= 24 && n < 2; ++slot) {
        LxPeAlmanac a;
        int held = -8;
        if (GetAlmanac(kGlonass, slot, &a, false) != 0 && a.freqChannel != -8) {
            held = a.freqChannel;
        } else if (builtInPlan) {
            held = kGlnsPlan[slot - 1];
        }
        if (held == channel) {
            slots[n++] = static_cast<uint8_t>(slot);
        }
    }
    return n;
}

int LxPeAlmMgr::StoreGlnsAlm(const LxGlnsAlmRaw& raw, uint16_t dayNA, uint16_t n4,
                             uint32_t source) {
    // Negative channels arrive as 25 to 31: 25 - 32 = -7 and 31 - 32 = -1. Other values pass
    // unchanged and meet the range check below.
    const int channel = raw.channel >= 25 && raw.channel <= 31 ? raw.channel - 32 : raw.channel;
    if (raw.slot < 1 || raw.slot > 24 || channel < -7 || channel > 6 || time_ == nullptr) {
        lxpe_Log(14, "AlmMgr: Glonass almanac of slot %d channel %d refused\n", raw.slot, channel);
        return 0;
    }
    LxPeAlmanac a;
    a.constellation = kGlonass;
    a.svId = raw.slot;
    a.prn = raw.slot;
    // Anything but 1 becomes 63, which sets each of the bits that Healthy tests.
    a.health = static_cast<int16_t>(raw.healthy == 1 ? 0 : 63);
    a.e = std::ldexp(static_cast<double>(raw.epsilon), -20);
    a.freqChannel = static_cast<int8_t>(channel);
    const double nodeOfDayS = std::ldexp(static_cast<double>(raw.tLambda), -5);
    uint16_t week = 0;
    uint32_t msOfWeek = 0;
    time_->GlnsToGps(n4, dayNA, static_cast<uint32_t>(nodeOfDayS * 1000.0), &week, &msOfWeek);
    // The conversion takes whole milliseconds, so the fraction cut off there is added back. The
    // node's place depends directly on this time.
    const double nodeS = msOfWeek / 1000.0 + std::fmod(nodeOfDayS * 1000.0, 1.0) / 1000.0;
    uint32_t toa = (static_cast<uint32_t>(nodeS) + 2048u) & ~0xFFFu;
    if (toa >= kWeekS) {
        toa = 0;
        ++week;
    }
    const double dt = static_cast<double>(toa) - nodeS;
    a.toa = toa;
    a.week = week;
    // From here the GLONASS elements, given for the passage through the node, are turned into the
    // Keplerian set KeplerState uses. The inclination is an offset from 63 degrees, and the period
    // is a correction to 43200 s.
    a.i = (0.35 + std::ldexp(static_cast<double>(raw.deltaI), -20)) * kPi;
    const double period = 43200.0 + std::ldexp(static_cast<double>(raw.deltaT), -9);
    const double n = 2 * kPi / period;
    a.omega = std::ldexp(static_cast<double>(raw.omega), -15) * kPi;
    // Finds the time from node to perigee. The angle omega is turned into an eccentric anomaly,
    // and Kepler's equation divided by the mean motion turns that into seconds. m0 needs it
    // because it counts from perigee while the data count from the node.
    const double eAtNode =
        2.0 * lxdebug_atan(lxdebug_tan(a.omega / 2) * std::sqrt((1 - a.e) / (1 + a.e)));
    double tp = (eAtNode - a.e * lxdebug_sin(eAtNode)) / n;
    if (a.omega >= kPi) {
        tp += period;
    }
    const double semiMajor = std::cbrt(3.9860044e14 / (n * n));
    // The drift of the plane caused by the Earth's flattening is not transmitted, so it is
    // computed from orbit size and inclination. The factor 2.02e-7 is one degree per day in rad/s
    // divided by... the scale that goes with the leading -10.
    a.omegaDot =
        -10.0 * lxdebug_pow(6378136.0 / semiMajor, 3.5) * 2.0200570046230647e-7 * lxdebug_cos(a.i);
    a.sqrtA = std::sqrt(semiMajor);
    // The transmitted longitude is Earth-fixed at the node's passage. Adding the Earth's turn
    // since the start of the week gives the omega0 that KeplerState expects, which takes the same
    // turn off again.
    const double node = nodeS * 7.292115e-5 +
                        std::ldexp(static_cast<double>(raw.lambda), -20) * kPi + dt * a.omegaDot;
    a.omega0 = Wrap(std::fmod(node, 2 * kPi));
    a.m0 = (dt - tp) * n;
    // GLONASS gives the clock correction with the opposite sign to the offset used here.
    a.af0 = -std::ldexp(static_cast<double>(raw.tau), -18);
    a.af1 = 0.0;
    a.source = source;
    LxPeAlmanac* slot = Slot(kGlonass, raw.slot);
    // Exact comparison is sound here because the same raw data yield the same doubles. A repeat
    // returns 0, without a new record or a rebuild of the planes.
    const bool same = IsCurrent(kGlonass, raw.slot) && slot->e == a.e && slot->toa == a.toa &&
                      slot->i == a.i && slot->omegaDot == a.omegaDot && slot->sqrtA == a.sqrtA &&
                      slot->omega0 == a.omega0 && slot->omega == a.omega && slot->m0 == a.m0 &&
                      slot->af0 == a.af0 && slot->week == a.week && slot->health == a.health &&
                      slot->freqChannel == a.freqChannel && slot->source == a.source;
    if (same) {
        lxpe_Log(143, "Duplicate Almanac for Glonass OSN:%d\n", raw.slot);
        return 0;
    }
    Place(kGlonass, raw.slot, a);
    LxPeAlmRecord35 record;
    record.almanac = a;
    record.ToSlog(nullptr, 0);
    lxpe_Log(143, "New Almanac for Glonass OSN:%d\n", raw.slot);
    return 1;
}

int LxPeAlmMgr::SetAsstAlmGlns(const LxGlnsAlmRaw& raw) {
    // Assisted data carry no date, so today's GLONASS day and four-year interval stand for it.
    // Without GLONASS time the almanac cannot be placed and is dropped.
    LxPeGlnsTimeMs today;
    if (time_ == nullptr ||
        time_->LmsToGlns(time_->GetCurrentLms(), &today) == LxPeTimeManager::kNoTime) {
        lxpe_Log(14, "AlmMgr: Glonass almanac of slot %d dropped without Glonass time\n", raw.slot);
        return 0;
    }
    return StoreGlnsAlm(raw, today.Nt, today.N4, LxPeAlmanac::kAssist);
}

// ------------------------------------------------------------- GLONASS strings

namespace {

// Reads a field from packed bytes where bit 0 is the highest bit of the first byte. first + width
// must not pass 72, the size of the buffer.
uint32_t StringBits(const uint8_t bits[9], uint32_t first, uint32_t width) {
    uint32_t v = 0;
    for (uint32_t k = first; k < first + width; ++k) {
        v = v << 1 | ((bits[k / 8] >> (7 - k % 8)) & 1u);
    }
    return v;
}

// GLONASS numbers have a sign bit and a magnitude, unlike the two's complement read by Signed. In
// five bits, 10011 is -3 here but would be -13 there.
int32_t SignMagnitude(uint32_t value, uint32_t width) {
    const uint32_t magnitude = value & ((1u << (width - 1)) - 1u);
    return (value >> (width - 1)) != 0 ? -static_cast<int32_t>(magnitude)
                                       : static_cast<int32_t>(magnitude);
}

// Position of the highest set bit among the low eight. It returns 0 for an empty mask as well as
// for bit 0, so callers test for an empty mask first.
uint32_t HighestBit(uint32_t mask) {
    uint32_t h = 0;
    for (uint32_t b = 0; b < 8; ++b) {
        if ((mask >> b) & 1u) {
            h = b;
        }
    }
    return h;
}

// A predicted string 1 belongs to the frame before, as its string 15.
void StringOneRule(uint32_t* string, uint32_t* frame) {
    // The votes compare string numbers with a tolerance of one. A string 15 that is processed just
    // after the frame has ended would otherwise meet a predicted 1 and be left out.
    if (*string == 1) {
        *string = 15;
        *frame = *frame == 1 ? 5 : *frame - 1;
    }
}

}  // namespace

bool LxPeAlmMgr::GlnsComplete(uint32_t slot, uint32_t channel) const {
    // A status word holds three confirmed flags in bits 0 to 2, three generation masks from bits
    // 3, 6 and 9, and the superframe from bit 12. A slot is complete when its strings share a
    // generation and all are confirmed: masks 010, 110 and 011 share 010.
    const uint32_t w = glnsStatus_[slot - 1][channel];
    const uint32_t common = (w >> 3) & (w >> 6) & (w >> 9) & 7u;
    return common != 0 && (w & 7u) == 7u;
}

int LxPeAlmMgr::GlnsVoteFrame(const LxPeGlnsString& string, const uint8_t bits[9],
                              uint32_t* frame) {
    // Works out which of the five frames a string belongs to, since strings 6 to 15 repeat their
    // numbers in each frame. Up to four sources vote. One vote is enough, but any disagreement
    // refuses the string.
    uint32_t votes = 0;
    uint32_t voted = 0;
    bool agree = true;
    auto vote = [&](uint32_t f) {
        if (votes > 0 && f != voted) {
            agree = false;
        }
        voted = f;
        ++votes;
    };
    const uint32_t number = string.StringNumber();
    if (number % 2 == 0 && number >= 6 && number <= 12) {
        const uint32_t slot = StringBits(bits, 3, 5);
        if (slot < 1 || slot > 24) {
            return 0;
        }
        // Each frame carries five slots in order, so slot 7 belongs to frame 2. These even strings
        // name their slot directly, which needs no clock.
        vote((slot - 1) / 5 + 1);
    }
    if (string.todMs > 0 && string.todMs < 86400000) {
        // A frame lasts 30 s and five make a superframe: 100000 ms into the day lies in the fourth
        // frame.
        vote((string.todMs / 30000) % 5 + 1);
    }
    const uint32_t now = time_ != nullptr ? time_->GetCurrentLms() : 0;
    LxPeGlnsTimeMs glns;
    // The clock votes only if its uncertainty is below one second, half the length of a string,
    // and if the predicted string is within one of the received number.
    if (time_ != nullptr && time_->LmsToGlns(now, &glns) != LxPeTimeManager::kNoTime &&
        glns.uncUs <= 999999) {
        uint32_t s = (glns.msOfDay / 2000) % 15 + 1;
        uint32_t f = (glns.msOfDay / 30000) % 5 + 1;
        StringOneRule(&s, &f);
        if (s + 1 >= number && s <= number + 1) {
            vote(f);
        }
    }
    if (glnsNextStartValid_) {
        // Moves the predicted start on by whole superframes of 150 s until it is no longer past.
        // The signed difference keeps this right when the millisecond counter wraps.
        while (static_cast<int32_t>(glnsNextStart_ - now) < 0) {
            glnsNextStart_ += 150000;
        }
        const uint32_t r = glnsNextStart_ - now;
        // r is the time left in the superframe, so strings and frames count down from the end:
        // with 1 ms left it is string 15 of frame 5.
        uint32_t s = 15 - (r / 2000) % 15;
        uint32_t f = 5 - (r / 30000) % 5;
        StringOneRule(&s, &f);
        if (s + 1 >= number && s <= number + 1) {
            vote(f);
        }
    }
    // The prediction is dropped as well, so that a wrong one does not go on voting against later
    // strings.
    if (votes == 0 || !agree) {
        glnsNextStartValid_ = false;
        return 0;
    }
    // Takes now as the end of this string. After string 5 of frame 2, 10 s and 30 s of the 150 s
    // have passed, so the next superframe begins in 110 s.
    glnsNextStart_ = now + 150000 - 2000 * number - 30000 * (voted - 1);
    glnsNextStartValid_ = true;
    *frame = voted;
    return 1;
}

void LxPeAlmMgr::GlnsTry(uint32_t slot, uint32_t channel, uint32_t frame) {
    // Stores a slot's almanac once its three strings are complete on this channel: string 5 for
    // the date, an even string and the odd one after it. The copies in glnsStrings_ must be in
    // place before this is called.
    if (!GlnsComplete(slot, channel)) {
        return;
    }
    // The even string of the slot: slot 7 is second in its frame and gives 8. The copies are
    // indexed from string 5, so 8 is at index 3 and 9 at index 4.
    const uint32_t first = 6 + 2 * ((slot - 1) % 5);
    const GlnsCopy& s5 = glnsStrings_[channel][frame - 1][0];
    const GlnsCopy& even = glnsStrings_[channel][frame - 1][first - 5];
    const GlnsCopy& odd = glnsStrings_[channel][frame - 1][first - 4];
    for (uint32_t other = 0; other < 14; ++other) {
        if (other == channel || !GlnsComplete(slot, other)) {
            continue;
        }
        const GlnsCopy& o5 = glnsStrings_[other][frame - 1][0];
        const GlnsCopy& oe = glnsStrings_[other][frame - 1][first - 5];
        const GlnsCopy& oo = glnsStrings_[other][frame - 1][first - 4];
        // Of string 5 only the day and the four-year interval are compared, the two fields that
        // enter the almanac. The rest may differ without making it a different one.
        if (StringBits(o5.bits, 0, 11) == StringBits(s5.bits, 0, 11) &&
            StringBits(o5.bits, 44, 5) == StringBits(s5.bits, 44, 5) &&
            std::equal(oe.bits, oe.bits + 9, even.bits) &&
            std::equal(oo.bits, oo.bits + 9, odd.bits)) {
            return;  // another channel already gave this almanac
        }
    }
    LxGlnsAlmRaw raw;
    raw.healthy = static_cast<uint8_t>(StringBits(even.bits, 0, 1));
    raw.kind = static_cast<uint8_t>(StringBits(even.bits, 1, 2));
    raw.slot = static_cast<uint8_t>(StringBits(even.bits, 3, 5));
    raw.tau = SignMagnitude(StringBits(even.bits, 8, 10), 10);
    raw.lambda = SignMagnitude(StringBits(even.bits, 18, 21), 21);
    raw.deltaI = SignMagnitude(StringBits(even.bits, 39, 18), 18);
    raw.epsilon = StringBits(even.bits, 57, 15);
    raw.omega = SignMagnitude(StringBits(odd.bits, 0, 16), 16);
    raw.tLambda = StringBits(odd.bits, 16, 21);
    raw.deltaT = SignMagnitude(StringBits(odd.bits, 37, 22), 22);
    raw.deltaTDot = SignMagnitude(StringBits(odd.bits, 59, 7), 7);
    raw.channel = static_cast<uint8_t>(StringBits(odd.bits, 66, 5));
    StoreGlnsAlm(raw, static_cast<uint16_t>(StringBits(s5.bits, 0, 11)),
                 static_cast<uint16_t>(StringBits(s5.bits, 44, 5)), LxPeAlmanac::kDecoded);
}

void LxPeAlmMgr::GlnsUpdate(uint32_t slot, uint32_t channel, uint32_t which, bool confirmed) {
    // Updates which generations of data a string belongs to. A string that changes with the
    // almanac begins a new generation, while one that stays the same spans several; strings with a
    // generation in common can be combined. Here which is 0 for string 5, 1 for the even and 2 for
    // the odd string.
    uint32_t& w = glnsStatus_[slot - 1][channel];
    uint32_t masks[3] = {(w >> 3) & 7u, (w >> 6) & 7u, (w >> 9) & 7u};
    const uint32_t all = masks[0] | masks[1] | masks[2];
    const uint32_t superframe = glnsSuperframe_[channel] & 0x7FFFu;
    uint32_t generation = all == 0 ? 0 : HighestBit(all);
    if (((w >> 12) & 0x7FFFu) != superframe) {
        // A new superframe opens a new generation. Strings seen earlier stay in theirs until they
        // are received again.
        generation = all == 0 ? 0 : generation + 1;
    }
    uint32_t& mine = masks[which];
    if (mine == 0) {
        // New content starts in the present generation alone, as OnGlnsString has emptied its
        // mask. Unchanged content is extended from its last generation up to this one: 001 in
        // generation 1 becomes 011.
        mine = 1u << generation;
    } else {
        for (uint32_t b = HighestBit(mine); b <= generation; ++b) {
            mine |= 1u << b;
        }
    }
    // A generation whose strings all live on in the next one says nothing new.
    for (int position = 2; position >= 0; --position) {
        const uint32_t bit = 1u << position;
        const uint32_t next = bit << 1;
        bool redundant = true;
        bool any = false;
        for (uint32_t m : masks) {
            if (m & bit) {
                any = true;
                redundant = redundant && (m & next) != 0;
            }
        }
        if (any && redundant) {
            // Takes the bit out and moves the higher ones down in all three masks alike, so that
            // equal positions still name the same generation. Masks 011, 010 and 000 become 001,
            // 001 and 000.
            for (uint32_t& m : masks) {
                const uint32_t low = m & (bit - 1u);
                m = low | ((m >> (position + 1)) << position);
            }
        }
    }
    for (uint32_t& m : masks) {
        while (m > 7u) {
            // Only three generations are kept: the oldest goes.
            for (uint32_t& n : masks) {
                n >>= 1;
            }
        }
    }
    uint32_t flags = w & 7u;
    // Flags are only added here. OnGlnsString clears one when the content of its string changes.
    if (confirmed) {
        flags |= 1u << which;
    }
    w = flags | masks[0] << 3 | masks[1] << 6 | masks[2] << 9 | superframe << 12;
}

void LxPeAlmMgr::OnGlnsString(const LxPeGlnsString& string) {
    // Takes one GLONASS string, finds its frame, compares it with earlier copies and stores the
    // almanacs it completes. Strings 5 to 15 matter here: string 5 gives the date and the others
    // come in pairs, one pair per slot. A string whose frame stays in doubt is dropped.
    if (string.fcn < -7 || string.fcn > 6) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    const uint32_t number = string.StringNumber();
    if (number < 5 || number > 15) {
        return;
    }
    // The 72 data bits follow the idle bit and the string number.
    uint8_t bits[9] = {};
    for (uint32_t k = 0; k < 72; ++k) {
        const uint32_t at = 5 + k;
        const uint32_t bit = (string.words[at / 32] >> (31 - at % 32)) & 1u;
        bits[k / 8] = static_cast<uint8_t>(bits[k / 8] | bit << (7 - k % 8));
    }
    if (number % 2 == 1 && number >= 7 && StringBits(bits, 71, 1) != 0) {
        return;  // ln set: the slot's almanac is not to be used
    }
    uint32_t frame = 0;
    // Frame 5 carries only slots 21 to 24, in strings 6 to 13, so its strings 14 and 15 hold no
    // almanac.
    if (GlnsVoteFrame(string, bits, &frame) == 0 || (frame == 5 && number >= 14)) {
        return;
    }
    const uint32_t channel = static_cast<uint32_t>(string.fcn + 7);
    const uint32_t now = time_ != nullptr ? time_->GetCurrentLms() : 0;
    const uint32_t superframe = now / 150000;
    // After 18 superframes, or 45 minutes, without a usable string on this channel, its status is
    // too old to combine with new strings and is cleared.
    if (superframe >= glnsSuperframe_[channel] + 18) {
        for (auto& status : glnsStatus_) {
            status[channel] = 0;
        }
    }
    glnsSuperframe_[channel] = superframe;
    // The slots the string covers and which of their three strings it is.
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t which = 0;
    if (number == 5) {
        // String 5 applies to each slot of its frame: five in frames 1 to 4 and 21 to 24 in frame
        // 5. The others serve one slot, so string 8 of frame 2 gives 5 + 1 + 1 = 7.
        first = 5 * (frame - 1) + 1;
        last = frame == 5 ? 24 : first + 4;
    } else {
        first = last = 5 * (frame - 1) + (number - 6) / 2 + 1;
        which = number % 2 == 0 ? 1 : 2;
    }
    if (last > 24) {
        return;
    }
    GlnsCopy& copy = glnsStrings_[channel][frame - 1][number - 5];
    // Receiving the same bits twice in the same place counts as confirmation, which guards against
    // a string damaged in reception.
    bool confirmed = copy.held && std::equal(copy.bits, copy.bits + 9, bits);
    if (!confirmed) {
        for (uint32_t slot = first; slot <= last; ++slot) {
            uint32_t& w = glnsStatus_[slot - 1][channel];
            // The flag and generations belonged to the former content. They must go before
            // GlnsUpdate runs, or the new string would be paired with strings from before the
            // change.
            w &= ~(1u << which) & ~(7u << (3 + 3 * which));
        }
        for (uint32_t other = 0; other < 14; ++other) {
            for (uint32_t f = 1; f <= 5; ++f) {
                // String 5 may also be confirmed by another frame, as its content is common to
                // them. The other strings differ from frame to frame, so only the same frame on
                // another channel counts.
                if (number != 5 && f != frame) {
                    continue;
                }
                const GlnsCopy& o = glnsStrings_[other][f - 1][number - 5];
                if (other == channel && f == frame) {
                    continue;
                }
                if (!o.held || !std::equal(o.bits, o.bits + 9, bits)) {
                    continue;
                }
                confirmed = true;
                const uint32_t oFirst = number == 5 ? 5 * (f - 1) + 1 : first;
                const uint32_t oLast = number == 5 ? (f == 5 ? 24 : oFirst + 4) : last;
                for (uint32_t slot = oFirst; slot <= oLast; ++slot) {
                    if (!GlnsComplete(slot, other)) {
                        // Confirmation works both ways: the matching copy is confirmed as well,
                        // and that may be the last thing its slot was waiting for.
                        glnsStatus_[slot - 1][other] |= 1u << which;
                        GlnsTry(slot, other, f);
                    }
                }
            }
        }
        // The copy is replaced only after the search above but before the loop below, where
        // GlnsTry reads it.
        copy.held = true;
        std::copy(bits, bits + 9, copy.bits);
    }
    for (uint32_t slot = first; slot <= last; ++slot) {
        const bool wasComplete = GlnsComplete(slot, channel);
        GlnsUpdate(slot, channel, which, confirmed);
        const uint32_t w = glnsStatus_[slot - 1][channel];
        lxpe_Log(119, "GlnAlmDcd[%02d,%02d,%d;%x,%x,%x;%d,%d,%d;%08lx,%08lx,%08lx]\n", slot,
                 string.fcn, frame, (w >> 3) & 7u, (w >> 6) & 7u, (w >> 9) & 7u, w & 1u,
                 (w >> 1) & 1u, (w >> 2) & 1u, w, superframe, now);
        // An almanac is tried only when the slot becomes complete, so repeats in later superframes
        // do not store it again.
        if (!wasComplete) {
            GlnsTry(slot, channel, frame);
        }
    }
}
