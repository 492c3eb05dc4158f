/*
 * Routes ephemeris, aid-mask and position requests to the manager of the constellation concerned,
 * translating between one flat range of SV ids and per-constellation numbers on the way. GPS and
 * QZSS are served by owned managers; GLONASS and SBAS are reached through links_, where a null
 * link gives an empty or neutral answer. Stored records come in through NvDispatch and leave
 * through WriteEph, while received subframes go to the navigation message parser. Two single-entry
 * coordinate caches are shared state that the position methods change without locking.
 */
#include "engine/assistance/LxPeAsstMgr.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/assistance/AidMask.h"
#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeClkCalibrateMgr.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/assistance/LxPeSatPosMgr.h"
#include "engine/assistance/LxPeSvHealthMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxpe_asstmgr";
constexpr uint32_t kTypeGlnsEph = 32;
constexpr uint32_t kTypeSbas = 33;
constexpr uint32_t kTypeExtendedEph = 47;  // extended ephemeris: not built in

// Bundles the neighbours one ephemeris manager needs. The almanac link can still be null here,
// because the constructor picks its fallback only after the members are built and then passes it
// on with SetLinks.
LxPeEphMgrLinks EphLinks(LxPeTimeManager* time, const LxPeAsstPosMgr* pos,
                         const LxPeAsstMgrLinks& links) {
    LxPeEphMgrLinks l;
    l.time = time;
    l.refPos = pos;
    l.rangeAid = links.rangeAid;
    l.alm = links.alm;
    l.xeo = links.xeo;
    l.clkCal = links.clkCal;
    l.health = links.health;
    return l;
}

// Assembles the value from little-endian bytes whatever the host's byte order or the pointer's
// alignment: 01 02 00 00 gives 513.
uint32_t ReadU32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// NaN compares unequal to every value, itself included, so a cache key filled this way cannot
// match the first lookup.
void SetNaN(double v[3]) {
    v[0] = v[1] = v[2] = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

// Members are built in their declaration order, so the parser, the bit-aid manager and the
// ephemeris managers may take the addresses of members declared before them. The parser and the
// bit-aid manager start with a null almanac, which the body replaces.
LxPeAsstMgr::LxPeAsstMgr(LxPeTimeManager* time, const LxPeAsstMgrLinks& links,
                         double defaultOscUncSS)
    : time_(time),
      links_(links),
      posMgr_(links.kf, time),
      gpsEph_(LX_GNSS_GPS, EphLinks(time, &posMgr_, links)),
      qzssEph_(LX_GNSS_QZSS, EphLinks(time, &posMgr_, links)),
      osc_(defaultOscUncSS, time),
      utc_(time),
      alm_(time),
      navParser_(&gpsEph_, &qzssEph_, nullptr, &iono_, &utc_),
      bitAid_(time, &gpsEph_, nullptr, &iono_, &utc_),
      lts_(&bitAid_, time) {
    // The hub's own managers stand in for missing ones, which is what lets GetOscMgr and GetAlmMgr
    // dereference the links without a test.
    if (links_.osc == nullptr) {
        links_.osc = &osc_;
    }
    if (links_.alm == nullptr) {
        links_.alm = &alm_;
    }
    // All four users must end up with the same almanac manager, the one GetAlmMgr returns, so this
    // has to follow the choice above.
    gpsEph_.SetLinks(links_.alm);
    qzssEph_.SetLinks(links_.alm);
    navParser_.SetAlmMgr(links_.alm);
    bitAid_.SetAlmMgr(links_.alm);
    // The time manager asks the UTC model for GPS - UTC whenever it has
    // none; without this link a GPS-only receiver kept its default offset
    // for ever, however many UTC pages it decoded.
    if (time_ != nullptr) {
        time_->SetUtcMgr(&utc_);
    }
    SetNaN(cachedLla_);
    SetNaN(cachedEcef_);
    SetNaN(horizonUserEcef_);
}

LxPeEphMgr* LxPeAsstMgr::GetEphMgr(uint32_t constellation) {
    if (constellation == LX_GNSS_GPS) {
        return &gpsEph_;
    }
    return constellation == LX_GNSS_QZSS ? &qzssEph_ : nullptr;
}

// ---------------------------------------------------------------- ids

uint8_t LxPeAsstMgr::GnssToSvId(uint32_t constellation, uint8_t number) const {
    // Zero means no satellite. The engine ids run without gaps: GPS 1-32, SBAS 33-51, GLONASS
    // 52-65, QZSS 66-70; QZSS number 1 becomes 66, for example.
    switch (constellation) {
        case LX_GNSS_GPS:
            return number >= 1 && number <= 32 ? number : 0;
        case LX_GNSS_SBAS:
            return number >= 1 && number <= 19 ? static_cast<uint8_t>(number + 32) : 0;
        case LX_GNSS_GLONASS: {
            if (links_.glnSvStatus == nullptr || number < 1 || number > 24) {
                return 0;
            }
            // GLONASS ids follow the frequency channel and not the slot: channel -7 gives 52 and
            // channel 6 gives 65. Slots that share a channel therefore share one id, and a channel
            // outside that range gives 0.
            const int channel = links_.glnSvStatus->OsnToFcn(number);
            return channel >= -7 && channel <= 6 ? static_cast<uint8_t>(channel + 59) : 0;
        }
        case LX_GNSS_QZSS:
            return number >= 1 && number <= 5 ? static_cast<uint8_t>(number + 65) : 0;
        default:
            return 0;
    }
}

bool LxPeAsstMgr::SvIdToGnss(uint32_t svId, uint32_t* constellation, uint8_t* number) const {
    *constellation = LX_GNSS_NONE;
    *number = 0;
    if (svId >= 1 && svId <= 32) {
        *constellation = LX_GNSS_GPS;
        *number = static_cast<uint8_t>(svId);
        return true;
    }
    if (svId >= 33 && svId <= 51) {
        *constellation = LX_GNSS_SBAS;
        *number = static_cast<uint8_t>(svId - 32);
        return true;
    }
    // The channel is recovered as id minus 59, so id 59 is channel 0, and the slot is then looked
    // up from it.
    if (svId >= 52 && svId <= 65) {
        *constellation = LX_GNSS_GLONASS;
        *number = GlonassSlotOfChannel(static_cast<int>(svId) - 59);
        // When no slot is known for the channel this returns false with the constellation already
        // set to GLONASS and the number 0, so the constellation alone does not prove that a
        // satellite was found.
        return *number != 0;
    }
    if (svId >= 66 && svId <= 70) {
        *constellation = LX_GNSS_QZSS;
        *number = static_cast<uint8_t>(svId - 65);
        return true;
    }
    return false;
}

bool LxPeAsstMgr::SvIdToGnss(uint32_t svId, LxPeGnssSvId* out) const {
    return SvIdToGnss(svId, &out->constellation, &out->number);
}

uint8_t LxPeAsstMgr::GlonassSlotOfChannel(int channel) const {
    if (links_.glnSvStatus == nullptr || channel < -7 || channel > 6) {
        return 0;
    }
    // The lookup is given the SV id form, channel plus 59, whereas OsnToFcn answers with the bare
    // channel.
    return links_.glnSvStatus->FcnToOsn(static_cast<uint32_t>(channel + 59));
}

// An id that maps to no satellite is skipped and the walk goes on, so a false result still leaves
// the convertible satellites in the output.
bool LxPeAsstMgr::SvSetToGnssSet(const LxSet& svIds, LxGnssSet* out) const {
    out->Clear();
    bool all = true;
    LxSetIter it(svIds);
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        LxPeGnssSvId id{LX_GNSS_NONE, 0};
        if (!SvIdToGnss(sv, &id)) {
            all = false;
            continue;
        }
        out->Add(id);
    }
    return all;
}

// ---------------------------------------------------------------- ephemerides

int LxPeAsstMgr::NvDispatch(SysLogEntry& entry) {
    // Record types whose manager is not linked, and unknown types, give 0. Only the GPS and QZSS
    // record type leaves the switch for the shared handling below.
    switch (entry.GetType()) {
        case kTypeGlnsEph:
            return links_.glnEph != nullptr ? links_.glnEph->ReadRecord32(entry) : 0;
        case kTypeSbas:
            return links_.waas != nullptr ? links_.waas->ReadEph(entry, false) : 0;
        case kTypeExtendedEph:
            return 0;  // consumed without effect
        case LxPeEphRecord30::kType:
            break;
        default:
            return 0;
    }
    // The GPS manager reads the entry to its end even when it refuses it.
    SysLogEntry forQzss = entry;
    LxPeEphMgr* manager = &gpsEph_;
    int id = gpsEph_.ReadRecord30(entry, 0);
    // Only a result of exactly 0 passes the record on to QZSS, which reads the copy because the
    // original entry is used up by then.
    if (id == 0) {
        manager = &qzssEph_;
        id = qzssEph_.ReadRecord30(forQzss, 0);
    }
    // A positive result is the satellite number within the manager that accepted the record. It is
    // used to look up the probation time there, so manager must match id.
    if (id > 0 && links_.health != nullptr) {
        links_.health->OnDecoded(manager->GetProbationLms(static_cast<uint32_t>(id)) == 0,
                                 manager->GetConstellation(), static_cast<uint32_t>(id));
    }
    return id;
}

void LxPeAsstMgr::WriteEph(uint32_t mode, uint32_t sourceSet, LxSlogSink* destination) {
    // Only the GPS and QZSS managers receive the mode and the source selection; SBAS and GLONASS
    // are given just the destination.
    gpsEph_.WriteAll(mode != 0, sourceSet, destination);
    qzssEph_.WriteAll(mode != 0, sourceSet, destination);
    if (links_.waas != nullptr) {
        links_.waas->WriteAllEph(destination);
    }
    if (links_.glnEph != nullptr) {
        links_.glnEph->WriteAllGln(destination);
    }
}

void LxPeAsstMgr::ClearEph() {
    for (uint32_t id = 1; id <= LxPeEphMgrBase::kSats; ++id) {
        // IsNotMember has inverted sense: 0 means the satellite is held. The set is asked again
        // for each id, so dropping entries inside the loop does not upset the walk.
        if (gpsEph_.GetHaveSet().IsNotMember(id) == 0) {
            gpsEph_.DropEph(id);
        }
        if (qzssEph_.GetHaveSet().IsNotMember(id) == 0) {
            qzssEph_.DropEph(id);
        }
    }
    if (links_.glnEph != nullptr) {
        links_.glnEph->ClearEph();
    }
    if (links_.waas != nullptr) {
        links_.waas->ClearAllEph();
    }
}

void LxPeAsstMgr::FillMissingWeeks() {
    gpsEph_.FillMissingWeeks();
    qzssEph_.FillMissingWeeks();
    if (links_.glnEph != nullptr) {
        links_.glnEph->FillMissingWeeks();
    }
}

bool LxPeAsstMgr::TakeEphChanged() {
    bool changed = gpsEph_.TakeChanged();
    // The call stands to the left of the || so that it runs even when a change is already known.
    // The other way round, the short circuit would leave this manager's flag untaken and a later
    // call would report it.
    changed = qzssEph_.TakeChanged() || changed;
    if (links_.glnEph != nullptr) {
        changed = links_.glnEph->TakeChanged() || changed;
    }
    return changed;
}

void LxPeAsstMgr::DropEph(uint32_t constellation, uint8_t number) {
    switch (constellation) {
        case LX_GNSS_GPS:
            gpsEph_.DropEph(number);
            return;
        case LX_GNSS_QZSS:
            qzssEph_.DropEph(number);
            return;
        case LX_GNSS_GLONASS:
            if (links_.glnEph != nullptr) {
                links_.glnEph->DropSlot(number);
            }
            return;
        // SBAS is a known constellation with nothing to do here, unlike an unknown one, which
        // asserts.
        case LX_GNSS_SBAS:
            return;
        default:
            lxpe_Assert(kModule, 1249);
            return;
    }
}

// Takes an engine SV id and converts it to the number each manager works with: 66 becomes QZSS
// number 1, and a GLONASS id goes through its channel to a slot. SBAS ids and GLONASS channels
// without a known slot are ignored.
void LxPeAsstMgr::Unverify(uint32_t svId) {
    if (svId >= 1 && svId <= 32) {
        gpsEph_.Unverify(svId);
    } else if (svId >= 66 && svId <= 70) {
        qzssEph_.Unverify(svId - 65);
    } else if (svId >= 52 && svId <= 65 && links_.glnEph != nullptr) {
        const uint8_t slot = GlonassSlotOfChannel(static_cast<int>(svId) - 59);
        if (slot != 0) {
            links_.glnEph->UnverifySlot(slot);
        }
    }
}

void LxPeAsstMgr::GetUsableEph(LxGnssSet* all, LxGnssSet* broadcast, LxGnssSet* assist,
                               LxGnssSet* xeo, LxGnssSet* extended) const {
    // The sets are gathered in locals first because each output may be null, while the union still
    // needs all three sources. SBAS contributes to the broadcast set alone.
    LxGnssSet b;
    LxGnssSet a;
    LxGnssSet x;
    gpsEph_.GetUsableBySource(b.Get(LX_GNSS_GPS), a.Get(LX_GNSS_GPS), x.Get(LX_GNSS_GPS));
    if (links_.waas != nullptr) {
        links_.waas->GetUsableSet(b.Get(LX_GNSS_SBAS));
    }
    if (links_.glnEph != nullptr) {
        links_.glnEph->GetUsableBySource(b.Get(LX_GNSS_GLONASS), a.Get(LX_GNSS_GLONASS),
                                         x.Get(LX_GNSS_GLONASS));
    }
    qzssEph_.GetUsableBySource(b.Get(LX_GNSS_QZSS), a.Get(LX_GNSS_QZSS), x.Get(LX_GNSS_QZSS));
    if (all != nullptr) {
        *all = LxGnssSet::LxGnssSetOr(LxGnssSet::LxGnssSetOr(b, a), x);
    }
    if (broadcast != nullptr) {
        *broadcast = b;
    }
    if (assist != nullptr) {
        *assist = a;
    }
    if (xeo != nullptr) {
        *xeo = x;
    }
    if (extended != nullptr) {
        extended->Clear();  // no extended ephemeris in this system
    }
}

// SBAS is not filled in, so its part of the result stays empty even when the SBAS manager is
// linked.
void LxPeAsstMgr::GetHaveEph(LxGnssSet* out) const {
    out->Clear();
    out->Get(LX_GNSS_GPS)->Assign(gpsEph_.GetHaveSet());
    out->Get(LX_GNSS_QZSS)->Assign(qzssEph_.GetHaveSet());
    if (links_.glnEph != nullptr) {
        links_.glnEph->GetHaveSlots(out->Get(LX_GNSS_GLONASS));
    }
}

uint32_t LxPeAsstMgr::GetRemainingSec(const LxPeGnssSvId& id) const {
    switch (id.constellation) {
        case LX_GNSS_GPS:
        case LX_GNSS_QZSS: {
            const LxPeEphMgr& mgr = id.constellation == LX_GNSS_GPS ? gpsEph_ : qzssEph_;
            LxPeEph eph;
            if (mgr.GetEphRecord(id.number, &eph) == 0 || time_ == nullptr) {
                return 0;
            }
            int32_t dt = 0;
            if (!mgr.DtFromToeMs(eph, time_->GetCurrentLms(), &dt)) {
                return 0;
            }
            // Validity reaches half the fit interval to either side of the reference time. With a
            // 4 hour fit, half is 7200 s: 1800 s after the reference leaves 5400 s, 1800 s before
            // it leaves 9000 s, and 7200 s or more away gives 0.
            const int64_t half = mgr.FitIntervalMs(eph) / 2;
            // Widening to 64 bits first keeps the absolute value defined even for the lowest
            // 32-bit difference.
            const int64_t age = dt;
            return std::llabs(age) < half ? static_cast<uint32_t>((half - age) / 1000) : 0;
        }
        case LX_GNSS_SBAS:
            return links_.waas != nullptr && id.number >= 1 && id.number <= 19
                       ? links_.waas->GetGeoEphRemainingSec(static_cast<uint8_t>(id.number + 32))
                       : 0;
        case LX_GNSS_GLONASS: {
            bool held = false;
            const uint32_t age =
                links_.glnEph != nullptr ? links_.glnEph->GetAgeSec(id.number, &held) : 0;
            // The held flag tells a fresh ephemeris of age 0 from none at all. An age of 600 s
            // leaves 1200 s, and from 1800 s on the answer is 0.
            return held && age < 1800 ? 1800 - age : 0;
        }
        default:
            return 0;
    }
}

int LxPeAsstMgr::GetEphStatus(uint32_t constellation, uint8_t number, uint8_t svId,
                              uint32_t lms) const {
    switch (constellation) {
        case LX_GNSS_GPS:
            return gpsEph_.GetEphStatus(number, lms);
        case LX_GNSS_QZSS:
            return qzssEph_.GetEphStatus(number, lms);
        case LX_GNSS_SBAS:
            return links_.waas != nullptr ? links_.waas->GetEphStatus(svId, lms) : -1;
        case LX_GNSS_GLONASS:
            return links_.glnEph != nullptr ? links_.glnEph->GetGlnsEphStatus(number, lms) : -1;
        default:
            return -1;
    }
}

bool LxPeAsstMgr::IsAboveHorizon(uint32_t svId, uint32_t lms, const double userEcef[3]) {
    LxPeGnssSvId id{LX_GNSS_NONE, 0};
    if (!SvIdToGnss(svId, &id)) {
        return false;
    }
    if (id.constellation == LX_GNSS_GPS || id.constellation == LX_GNSS_QZSS) {
        // The pointer needs no null test because the condition above admits just the two
        // constellations GetEphMgr knows.
        return GetEphMgr(id.constellation)->IsAboveHorizon(id.number, lms, userEcef);
    }
    if (links_.satPos == nullptr) {
        return false;
    }
    // The satellite is placed at a fixed travel time before lms instead of one solved from the
    // range: for lms 100000, SBAS is evaluated at 99875 and GLONASS at 99927.
    const uint32_t transmit = lms - (id.constellation == LX_GNSS_SBAS ? 125u : 73u);
    LxSet32 options = LxSet32::LxSet32Word(LX_SATPOS_EPH | LX_SATPOS_ALM);
    LxPeSatState sat;
    if (!links_.satPos->GetSatPos(svId, transmit, nullptr, &options, &sat)) {
        return false;
    }
    // The geodetic form of the user position is recomputed only when a coordinate differs, so
    // testing many satellites from one place converts once. The coordinates compared here must be
    // stored together with the result, or a later call would use a stale position.
    if (userEcef[0] != horizonUserEcef_[0] || userEcef[1] != horizonUserEcef_[1] ||
        userEcef[2] != horizonUserEcef_[2]) {
        LxPeLla lla{0.0, 0.0, 0.0};
        lxpe_EcefToLla(LxPeEcef{userEcef[0], userEcef[1], userEcef[2]}, &lla);
        horizonUserLla_[0] = lla.latDeg;
        horizonUserLla_[1] = lla.lonDeg;
        horizonUserLla_[2] = lla.heightM;
        horizonUserEcef_[0] = userEcef[0];
        horizonUserEcef_[1] = userEcef[1];
        horizonUserEcef_[2] = userEcef[2];
    }
    // Starting at -90 makes the answer false if no elevation is written. An elevation of exactly 0
    // also counts as not above the horizon.
    double elevation = -90.0;
    links_.satPos->GetRangeAzEl(sat, userEcef, horizonUserLla_, nullptr, nullptr, nullptr,
                                &elevation, nullptr);
    return elevation > 0.0;
}

// ---------------------------------------------------------------- aid mask

void LxPeAsstMgr::SetAidMask(bool enable, const uint8_t* block, uint32_t length) {
    static constexpr uint32_t kNone[4] = {0, 0, 0, 0};
    // These masks are emptied before the arguments are examined, so disabling, a refused block or
    // a list that is absent leaves them empty instead of keeping the previous values.
    gpsEph_.SetRefusedMask(0);
    qzssEph_.SetRefusedMask(0);
    if (links_.glnEph != nullptr) {
        links_.glnEph->SetRefusedMask(0);
    }
    if (links_.alm != nullptr) {
        links_.alm->SetAidMask(kNone, false);
    }
    if (links_.xeo != nullptr) {
        links_.xeo->SetAidMask(kNone, false);
    }
    extendedMask_.Set(nullptr);
    if (!enable) {
        lxpe_Log(15, "SetAidMask(0)\n");
        return;
    }
    // Five lists of 1256 bytes make 6280, the least length accepted; bytes beyond that are
    // ignored.
    if (block == nullptr || length < kAidLists * kAidListBytes) {
        lxpe_Log(14, "SetAidMask: block of %lu bytes refused\n", block == nullptr ? 0u : length);
        return;
    }
    for (uint32_t list = 0; list < kAidLists; ++list) {
        // Lists lie back to back, so list 2 starts at byte 2512. Each opens with a 32-bit source,
        // followed by the entry count in byte 4.
        const uint8_t* bytes = block + list * kAidListBytes;
        const uint32_t source = ReadU32(bytes);
        const uint32_t count = bytes[4];
        lxpe_Log(14, "SetAidMask(%s %d)\n", LxAidSourceToString(source), count);
        if (count == 0) {
            continue;
        }
        // At 16 bytes an entry, 78 entries take 1248 of the 1256 bytes, while 79 would need 1264
        // and run past the list. Only this list is refused; the following ones are still read.
        if (count > kAidEntries) {
            lxpe_Log(14, "SetAidMask: list %lu with %lu entries refused\n", list, count);
            continue;
        }
        // Rows naming no satellite are skipped by the mask.
        AidMask rows(LxAidSourceToString(source));
        rows.SetAll(0);
        if (!rows.AddList(bytes, kAidListBytes)) {
            continue;
        }
        // The array has four words, so kConstellations must not exceed 4, and the mask order must
        // agree with the LX_GNSS constants used as indexes below.
        uint32_t masks[4] = {};
        for (uint32_t c = 0; c < AidMask::kConstellations; ++c) {
            masks[c] = rows.Mask(c);
        }
        const bool any = (masks[0] | masks[1] | masks[2] | masks[3]) != 0;
        // The source stored in the list decides where the masks go, not the list's position in the
        // block. An unknown source has no effect.
        switch (source) {
            case 0:
                gpsEph_.SetRefusedMask(masks[LX_GNSS_GPS]);
                qzssEph_.SetRefusedMask(masks[LX_GNSS_QZSS]);
                if (links_.glnEph != nullptr) {
                    links_.glnEph->SetRefusedMask(masks[LX_GNSS_GLONASS]);
                }
                break;
            case 1:
                if (links_.alm != nullptr) {
                    links_.alm->SetAidMask(masks, any);
                }
                break;
            case 2:
                if (links_.xeo != nullptr) {
                    links_.xeo->SetAidMask(masks, any);
                }
                break;
            case 3:
                // Valid when any of the four words is set.
                extendedMask_.Set(reinterpret_cast<const uint8_t*>(masks));
                break;
            case 4:
                if (links_.clkCal != nullptr) {
                    links_.clkCal->SetAidMask(masks, any);
                }
                break;
            default:
                break;
        }
    }
}

// ---------------------------------------------------------------- positions

void LxPeAsstMgr::SetLastNavPos(double latDeg, double lonDeg, double altM) {
    const double lla[3] = {latDeg, lonDeg, altM};
    LlaToEcefCached(lla, lastNavEcef_);
    lastNavValid_ = true;
}

// Returns 0 and leaves the output untouched until a position has been set.
int LxPeAsstMgr::GetLastNavPos(double ecef[3]) const {
    if (!lastNavValid_) {
        return 0;
    }
    ecef[0] = lastNavEcef_[0];
    ecef[1] = lastNavEcef_[1];
    ecef[2] = lastNavEcef_[2];
    return 1;
}

void LxPeAsstMgr::LlaToEcefCached(const double lla[3], double ecef[3]) {
    // A single entry is kept and compared exactly, so repeating a position is cheap, but
    // alternating between two converts every time. A NaN coordinate never matches and is converted
    // on each call.
    if (lla[0] != cachedLla_[0] || lla[1] != cachedLla_[1] || lla[2] != cachedLla_[2]) {
        LxPeEcef out;
        lxpe_LlaToEcef(&out, LxPeLla{lla[0], lla[1], lla[2]});
        cachedEcef_[0] = out.x;
        cachedEcef_[1] = out.y;
        cachedEcef_[2] = out.z;
        cachedLla_[0] = lla[0];
        cachedLla_[1] = lla[1];
        cachedLla_[2] = lla[2];
    }
    ecef[0] = cachedEcef_[0];
    ecef[1] = cachedEcef_[1];
    ecef[2] = cachedEcef_[2];
}

void LxPeAsstMgr::OnSubFrame(const LxMeSubFrame& subframe) {
    // The parser takes a pointer it may write through, so it works on a copy and the caller's
    // subframe stays unchanged.
    LxMeSubFrame copy = subframe;
    navParser_.OnSubFrame(&copy);
}

void LxPeAsstMgr::OnHighXeoResidual(uint32_t svId, double residualM) {
    // Writing the test as a negated comparison also turns away a NaN residual. Exactly 400 m is
    // ignored, and the upper bound of 70 keeps the later narrowing to 8 bits lossless.
    if (svId < 1 || svId > 70 || !(residualM > kHighXeoResidualM)) {
        return;
    }
    LxPeGnssSvId id{LX_GNSS_NONE, 0};
    // The result can go untested: for ids 1 to 70 the only failure is a GLONASS channel without a
    // known slot, and the constellation needed below is set even then.
    SvIdToGnss(svId, &id);
    LxPeKFAsstView* kf = links_.kf;
    if (kf == nullptr || !kf->UsesXeo(static_cast<uint8_t>(svId))) {
        return;  // extended ephemeris has no placeholder effect here
    }
    uint32_t startS = 0;
    // Without a time source or a known data start the age cannot be worked out, and the orbit is
    // then kept.
    if (links_.xeo == nullptr || time_ == nullptr ||
        !links_.xeo->GetDataStartGpsSec(id.constellation, &startS)) {
        return;
    }
    LxPeGpsTimeMs now;
    time_->LmsToGps(time_->GetCurrentLms(), &now);
    // Seconds since the GPS epoch: week 2300 at 5000 ms gives 1391040005. The arithmetic is 64-bit
    // and signed, so a data start later than now yields a negative age, not a huge one, and drops
    // nothing.
    const int64_t nowS = 604800LL * now.week + now.msOfWeek / 1000;
    const int64_t age = nowS - startS;
    // An orbit is dropped only when its data is more than a day old: 86401 s drops it, while 86400
    // s merely logs the residual.
    if (age > kXeoAgeThresholdS) {
        kf->DropXeo(static_cast<uint8_t>(svId));
        return;
    }
    lxpe_Log(14,
             "<SKFNAV> High XEO residual (%.0lfm) for SV (%s,%d) but not removing because XEO age "
             "for this GNSS is %ld sec (threshold is %ld sec)\n",
             residualM, lxpe_GnssName(id.constellation), id.number, static_cast<int32_t>(age),
             static_cast<int32_t>(kXeoAgeThresholdS));
}

// ---------------------------------------------------------------- status

void LxPeAsstMgr::SetStatusBytes(const uint8_t bytes[3], uint32_t pendingTime) {
    // The values are stored without being interpreted and returned unchanged by GetStatusBytes.
    // Until the first call that getter reports three zero bytes and a pending time of 0xFFFFFFFF.
    statusBytes_[0] = bytes[0];
    statusBytes_[1] = bytes[1];
    statusBytes_[2] = bytes[2];
    pendingTime_ = pendingTime;
}

void LxPeAsstMgr::GetStatusBytes(uint8_t bytes[3], uint32_t* pendingTime) const {
    bytes[0] = statusBytes_[0];
    bytes[1] = statusBytes_[1];
    bytes[2] = statusBytes_[2];
    *pendingTime = pendingTime_;
}
