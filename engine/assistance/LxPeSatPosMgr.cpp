/*
 * Answers satellite-state requests from a cache of quadratic fits. GetSatPos and GetSatPosBySlot
 * resolve the satellite and end in GetSatPosByDesc, which finds, advances or builds a slot and
 * evaluates it at the asked time. The exact states behind a slot come from LxPeSatPosCalc, which
 * picks a Kepler, GLONASS or SBAS path by constellation, while LxPeSatNodeMemo spares recomputing
 * nodes already known. If the cache yields nothing, the almanac may answer. The range functions at
 * the end turn a state into distance, direction, azimuth and elevation through a rotation cached
 * for the user's place.
 */
#include "engine/assistance/LxPeSatPosMgr.h"

#include <cmath>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeClkCalibrateMgr.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxpe_satposmgr";
constexpr double kEarthRate = 7.2921151467e-5;
constexpr double kSpeedOfLight = 299792458.0;
// The spacing also appears as literal 30000, 30.0 and 60.0 in the slot alignment, the SBAS nodes
// and the evaluation, so a change here must be carried to all of those.
constexpr uint32_t kNodeMs = 30000;
constexpr double kGeoValidityS = 2160.0;
constexpr uint8_t kZoneMiniEph = 14;
constexpr uint8_t kZoneMiniEphDetail = 71;
// The zones of the orbit computation's own lines: its inputs, and Kepler's
// equation left unsolved.
constexpr uint8_t kZoneOrbitLog = 71;
constexpr uint8_t kZoneKeplerLog = 14;

// Picks the middle node as a multiple of 30 s such that T falls between 30 s before it and 15 s
// after it, the span PropagateMiniEph accepts without moving the slot. T = 100000 gives base 60000
// and past 10000, so 90000; T = 110000 gives past 20000, so 120000.
uint32_t AlignedT0(uint32_t T) {
    const uint32_t base = (T / 60000u) * 60000u;
    const int64_t past = static_cast<int64_t>(T) - (static_cast<int64_t>(base) + 30000);
    return past > 15000 ? base + 60000u : base + 30000u;
}

}  // namespace

// ---------------------------------------------------------------- node memo

int LxPeSatNodeMemo::IndexOf(uint32_t svId) {
    // GPS 1 to 32 take indices 0 to 31 and QZSS 66 to 70 take 32 to 36, which fills the memo's 37
    // entries exactly. Other satellites get -1, so Find misses and Keep does nothing for them.
    if (svId >= 1 && svId <= 32) {
        return static_cast<int>(svId) - 1;
    }
    if (svId >= 66 && svId <= 70) {
        return static_cast<int>(svId) - 66 + 32;
    }
    return -1;
}

bool LxPeSatNodeMemo::Find(uint32_t svId, const LxPeEphPacked& record, int32_t dTocMs,
                           int32_t dToeMs, LxPeSatState* out) const {
    const int k = IndexOf(svId);
    // A changed packed record makes all nodes of the satellite miss, so states from an older
    // ephemeris are not handed out after a new one is stored.
    if (k < 0 || !(svs_[k].record == record)) {
        return false;
    }
    for (const Node& n : svs_[k].nodes) {
        if (n.valid && n.dTocMs == dTocMs && n.dToeMs == dToeMs) {
            const double drift = out->clockDriftSps;
            *out = n.state;
            out->clockDriftSps = drift;
            return true;
        }
    }
    return false;
}

void LxPeSatNodeMemo::Keep(uint32_t svId, const LxPeEphPacked& record, int32_t dTocMs,
                           int32_t dToeMs, const LxPeSatState& state) {
    const int k = IndexOf(svId);
    if (k < 0) {
        return;
    }
    Sv& sv = svs_[k];
    // Nodes of two records must not share an entry, because the record is held once per satellite
    // and not per node. Resetting the entry also puts the write position back to 0.
    if (!(sv.record == record)) {
        sv = Sv{};
        sv.record = record;
    }
    // The four nodes form a ring: the oldest written is replaced first, and the index runs 0, 1,
    // 2, 3, 0.
    Node& n = sv.nodes[sv.next];
    sv.next = static_cast<uint8_t>((sv.next + 1) % kNodes);
    n.valid = true;
    n.dTocMs = dTocMs;
    n.dToeMs = dToeMs;
    n.state = state;
}

// ---------------------------------------------------------------- computation

LxPeSatPosCalc::LxPeSatPosCalc(LxPeAsstMgr* hub, const LxPeSatDesc& desc, bool extended,
                               bool single, uint32_t T, double tau, LxPeSatState* out,
                               LxPeSatNodeMemo* nodes)
    : hub_(hub),
      svId_(desc.svId),
      constellation_(desc.constellation),
      number_(desc.number),
      extended_(extended),
      single_(single),
      T_(T),
      tau_(tau),
      nodes_(nodes) {
    // The outcome flag starts false and is set by a path that completes, so an early return in any
    // of them reports failure.
    switch (constellation_) {
        case LX_GNSS_GPS:
        case LX_GNSS_QZSS:
            KeplerRoad(out);
            return;
        case LX_GNSS_SBAS:
            GeoRoad(out);
            return;
        case LX_GNSS_GLONASS:
            GlnsRoad(out);
            return;
        default:
            lxpe_Assert(kModule, __LINE__);
            return;
    }
}

// Serves GPS and QZSS through their ephemeris manager, and GLONASS through its own manager when
// GlnsRoad falls back to this path. The record must exist and be usable at T; that single check
// covers all three nodes.
void LxPeSatPosCalc::KeplerRoad(LxPeSatState* out) {
    if (extended_ || hub_ == nullptr) {
        return;  // no extended-ephemeris source in this system
    }
    LxPeTimeManager* time = hub_->GetTimeManager();
    LxPeEphMgr* mgr = hub_->GetEphMgr(constellation_);
    LxPeGlnEphMgr* gln = hub_->Links().glnEph;
    LxPeEph eph;
    const uint8_t number = static_cast<uint8_t>(number_);
    if (mgr != nullptr) {
        if (mgr->GetEphRecord(number_, &eph, false, nullptr) == 0 ||
            mgr->GetEphStatus(eph, T_) != LX_EPH_STATUS_USABLE) {
            return;
        }
    } else if (constellation_ == LX_GNSS_GLONASS && gln != nullptr) {
        if (gln->GetEphRecord(number, &eph) == 0 ||
            gln->GetEphStatus(eph, T_) != LX_EPH_STATUS_USABLE) {
            return;
        }
    } else {
        return;
    }
    if (time == nullptr) {
        return;
    }
    double ref[3];
    const bool haveRef = hub_->GetPosMgr().GetPosEcef(ref) != 0;
    bool visible = true;
    if (haveRef) {
        visible = mgr != nullptr ? mgr->IsAboveHorizonFromRefPos(number_, T_, &eph)
                                 : gln->IsAboveHorizonFromRefPos(number, T_, &eph);
    }
    // A satellite below the horizon is logged but still computed, so callers must not take success
    // to mean that it is visible.
    if (!visible) {
        lxpe_Log(115, "PE Internal Error(100): (%s,%d)\n", lxpe_GnssName(constellation_), number_);
    }
    uint32_t tocLms = 0;
    uint32_t toeLms = 0;
    LxPeGpsWeekMs toc{eph.toc * 1000, 0, 1};
    const LxPeClkCalibrateMgr* clk = hub_->Links().clkCal;
    // For a Xeo record a nonzero calibration week replaces the week of toc, reduced modulo 1024:
    // week 2200 becomes 152. A zero week leaves toc as built above.
    if (eph.source == LX_EPH_SOURCE_XEO && clk != nullptr) {
        const uint32_t week = clk->GetCalibrationWeek(constellation_, number);
        if (week != 0) {
            toc = LxPeGpsWeekMs{eph.toc * 1000, week % 1024, 1024};
        }
    }
    time->GpsToLms(&tocLms, toc);
    time->GpsToLms(&toeLms, LxPeGpsWeekMs{eph.toe * 1000, 0, 1});
    // Nodes are kept only while no orbit log is on: a kept node writes none
    // of the lines its computation writes.
    const LxPeEphPacked* record = nodes_ != nullptr && mgr != nullptr && tau_ == 0.0 &&
                                          !LxUtils::IsLogEnabled(kZoneOrbitLog) &&
                                          !LxUtils::IsLogEnabled(kZoneKeplerLog)
                                      ? mgr->StoredRecord(number_)
                                      : nullptr;
    const int count = single_ ? 1 : 3;
    for (int i = 0; i < count; ++i) {
        const uint32_t t = single_ ? T_ : T_ - kNodeMs + static_cast<uint32_t>(i) * kNodeMs;
        // The unsigned difference read as signed gives the right sign on either side of toc, even
        // when the counter wraps between the two: t = 1000 and toc = 5000 give -4000.
        const auto dToc = static_cast<int32_t>(t - tocLms);
        const auto dToe = static_cast<int32_t>(t - toeLms);
        if (record != nullptr && nodes_->Find(svId_, *record, dToc, dToe, &out[i])) {
            continue;
        }
        LxPeEphMgrBase::EphSatPos(&eph, dToc, dToe, tau_, &out[i], false);
        if (record != nullptr) {
            nodes_->Keep(svId_, *record, dToc, dToe, out[i]);
        }
    }
    valid = true;
}

void LxPeSatPosCalc::GlnsRoad(LxPeSatState* out) {
    LxPeGlnEphMgr* gln = hub_ != nullptr ? hub_->Links().glnEph : nullptr;
    if (gln == nullptr) {
        return;
    }
    // The GLONASS manager's own ephemeris comes first. The Kepler path below is the fallback, and
    // it needs a valid tauGps, no blackout and a nonzero satellite number.
    if (gln->HasEph(static_cast<uint8_t>(svId_), T_)) {
        valid = gln->GetSatPosAt(static_cast<uint8_t>(svId_), T_, single_, out);
        return;
    }
    LxPeTimeManager* time = hub_->GetTimeManager();
    if (time == nullptr || time->Record().tauGpsValid == 0 || time->InBlackout() || number_ == 0) {
        return;
    }
    KeplerRoad(out);
    if (!valid) {
        return;
    }
    // The fallback's clock bias is moved by tauGps in each state produced. This must wait until
    // KeplerRoad has succeeded, since before that the states may be unfilled.
    const int count = single_ ? 1 : 3;
    for (int i = 0; i < count; ++i) {
        out[i].clockBiasS -= time->Record().tauGpsS;
    }
    lxpe_Log(167, "GetGlnsSatPos: Using Xeo for SvId:%d  OSN:%d\n", svId_, number_);
}

void LxPeSatPosCalc::GeoRoad(LxPeSatState* out) {
    LxPeTimeManager* time = hub_ != nullptr ? hub_->GetTimeManager() : nullptr;
    LxPeWaasMgr* waas = hub_ != nullptr ? hub_->Links().waas : nullptr;
    LxPeGeoEph geo;
    if (time == nullptr || !time->IsTimeKnown() || waas == nullptr ||
        !waas->CopyGeoEph(static_cast<uint8_t>(svId_), &geo)) {
        return;
    }
    LxPeGpsTimeMs now;
    time->LmsToGps(T_, &now);
    // Seconds from the record's reference time to T, with the week difference included so that a
    // week rollover does not break it: one week later at 10 s, against a reference of 604790 s,
    // gives 20 s.
    const double dt =
        604800.0 * (static_cast<double>(now.week) - geo.week) + now.msOfWeek * 0.001 - geo.t0S;
    if (std::fabs(dt) > kGeoValidityS) {
        return;
    }
    const int count = single_ ? 1 : 3;
    for (int i = 0; i < count; ++i) {
        // Offsets of the nodes: with dt = 100 the three states are taken at 70, 100 and 130 s. The
        // validity limit above is tested on dt alone, so an outer node may lie up to 30 s beyond
        // it.
        const double s = dt + (single_ ? 0.0 : (i - 1) * 30.0);
        LxPeSatState& st = out[i];
        double* p[3] = {&st.x, &st.y, &st.z};
        double* v[3] = {&st.vx, &st.vy, &st.vz};
        for (int axis = 0; axis < 3; ++axis) {
            *p[axis] =
                geo.position[axis] + geo.velocity[axis] * s + geo.acceleration[axis] * s * s / 2.0;
            *v[axis] = geo.velocity[axis] + geo.acceleration[axis] * s;
        }
        st.clockBiasS = geo.af0 + geo.af1 * s;
        st.clockDriftSps = geo.af1;
        st.sourceKind = geo.source;
        LxPeSatPosMgr::EarthRotation(tau_, &st);
    }
    valid = true;
}

// ---------------------------------------------------------------- manager

LxPeSatPosMgr::LxPeSatPosMgr(LxPeAsstMgr* hub) : hub_(hub) {}

void LxPeSatPosMgr::EarthRotation(double tau, LxPeSatState* state) {
    // Small-angle turn about the z axis; z and the velocity stay as they are. For tau = 0.075 s
    // the angle is about 5.5e-6 rad, which moves x by about 142 m when y is 26000 km.
    if (tau == 0.0) {
        return;
    }
    state->x = state->x + kEarthRate * tau * state->y;
    state->y = state->y - kEarthRate * tau * state->x;
}

bool LxPeSatPosMgr::GetSatPos(uint32_t svId, uint32_t T, const double* tau, const LxSet* options,
                              LxPeSatState* out) {
    LxPeSatDesc desc;
    uint8_t number = 0;
    if (hub_ == nullptr || !hub_->SvIdToGnss(svId, &desc.constellation, &number)) {
        return false;
    }
    desc.svId = static_cast<uint8_t>(svId);
    desc.number = number;
    return GetSatPosByDesc(desc, T, tau, options, out);
}

bool LxPeSatPosMgr::GetSatPosBySlot(const LxPeGnssSvId& id, uint32_t T, const double* tau,
                                    const LxSet* options, LxPeSatState* out) {
    const uint8_t svId = hub_ != nullptr ? hub_->GnssToSvId(id) : 0;
    if (svId == 0) {
        return false;
    }
    return GetSatPos(svId, T, tau, options, out);
}

bool LxPeSatPosMgr::GetSatPosByDesc(const LxPeSatDesc& desc, uint32_t T, const double* tau,
                                    const LxSet* options, LxPeSatState* out) {
    // Null options set no source bit, so such a request fails without writing to out.
    const uint32_t bits = options != nullptr ? options->GetWord(0) : 0;
    const double flight = tau != nullptr ? *tau : 0.0;
    const bool extended = (bits & LX_SATPOS_EXT) != 0;
    if ((bits & (LX_SATPOS_EXT | LX_SATPOS_EPH)) != 0) {
        // This must come before the slot lookup, or a slot fitted against the old time reference
        // would still be evaluated.
        DropMiniEphsAfterRebase();
        const int slot = FindOrCreateMiniEph(desc, T, extended);
        if (slot >= 0) {
            EvalMiniEph(slot, T, flight, (bits & LX_SATPOS_NOVEL) == 0, out);
            return true;
        }
        // With all slots taken, the lookup may have failed for want of room and not of orbit data,
        // so one exact state at T is computed without caching. A failed computation frees its slot
        // or leaves one vacant, so it does not lead here.
        if (occupied_.Count() >= kSlots) {
            LxPeSatPosCalc calc(hub_, desc, extended, true, T, flight, out);
            if (calc.valid) {
                return true;
            }
        }
    }
    if ((bits & LX_SATPOS_ALM) != 0 && hub_ != nullptr && hub_->Links().alm != nullptr) {
        return AlmanacState(desc, T, out);
    }
    return false;
}

bool LxPeSatPosMgr::AlmanacState(const LxPeSatDesc& desc, uint32_t T, LxPeSatState* out) {
    // The almanac is evaluated at a GPS time of week; T is a count of the
    // chip's milliseconds, which only the time manager ties to that time.
    LxPeTimeManager* time = hub_->GetTimeManager();
    LxPeGpsTimeMs gps;
    if (time == nullptr || !time->IsTimeKnown() ||
        time->LmsToGps(T, &gps) == LxPeTimeManager::kNoTime) {
        return false;
    }
    return hub_->Links().alm->GetSatPosFromAlm(desc.constellation, desc.number, gps.msOfWeek, out);
}

bool LxPeSatPosMgr::IsEphValid(uint32_t svId) const {
    if (hub_ == nullptr) {
        return false;
    }
    if (svId >= 1 && svId <= 32) {
        return hub_->GetGpsEphMgr().GetHaveSet().IsNotMember(svId) == 0;
    }
    // The QZSS set is indexed from 1, so satellite 66 is asked for as member 1 and 70 as member 5.
    // SBAS satellites fall through to false.
    if (svId >= 66 && svId <= 70) {
        return hub_->GetQzssEphMgr().GetHaveSet().IsNotMember(svId - 65) == 0;
    }
    if (svId >= 52 && svId <= 65) {
        const LxPeGlnEphMgr* gln = hub_->Links().glnEph;
        return gln != nullptr && gln->IsEphValid(static_cast<uint8_t>(svId));
    }
    return false;
}

int LxPeSatPosMgr::FindSlot(uint32_t svId) const {
    for (int i = 0; i < kSlots; ++i) {
        if (Occupied(i) && slots_[i].svId == svId) {
            return i;
        }
    }
    return -1;
}

bool LxPeSatPosMgr::IsMiniEphFresh(uint32_t svId, uint32_t T) const {
    const int slot = FindSlot(svId);
    if (slot < 0) {
        return false;
    }
    // Widening to 64 bits keeps the difference signed, so a T before the middle node gives a
    // negative value and not a huge one.
    const int64_t d = static_cast<int64_t>(T) - slots_[slot].t0;
    return d >= -30000 && d <= 30000;
}

void LxPeSatPosMgr::FreeSlot(int slot) {
    if (slot < 0 || slot >= kSlots) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    occupied_.Remove(static_cast<uint32_t>(slot));
    slots_[slot] = LxPeMiniEph{};
}

// Compares the time manager's accumulated moves with the value last acted on, so slots are dropped
// once per move. The node memo survives, because its keys are offsets from toc and toe and not
// chip counts.
void LxPeSatPosMgr::DropMiniEphsAfterRebase() {
    const LxPeTimeManager* time = hub_ != nullptr ? hub_->GetTimeManager() : nullptr;
    if (time == nullptr || time->RebaseMovesMs() == rebaseMovesSeenMs_) {
        return;
    }
    rebaseMovesSeenMs_ = time->RebaseMovesMs();
    for (int slot = 0; slot < kSlots; ++slot) {
        if (Occupied(slot)) {
            FreeSlot(slot);
        }
    }
}

void LxPeSatPosMgr::RemoveMiniEph(uint32_t svId) {
    const int slot = FindSlot(svId);
    if (slot >= 0) {
        FreeSlot(slot);
    }
}

void LxPeSatPosMgr::LogSlot(const char* what, uint32_t T, int slot, const char* reason) const {
    const LxPeMiniEph& m = slots_[slot];
    // The first letter of the text selects the removal format. The slot's contents are read here,
    // so a removal must be logged before FreeSlot clears them.
    if (what[0] == 'R') {
        lxpe_Log(kZoneMiniEph,
                 "MiniEph:  lms:%lu   Removed (%4s,%2d)     [%lu %lu %lu]  Slot:%2d  Reason:%s\n",
                 T, lxpe_GnssName(m.constellation), m.number, m.t0 - kNodeMs, m.t0,
                 m.t0 + kNodeMs - 1, slot, reason);
        return;
    }
    lxpe_Log(kZoneMiniEph,
             "MiniEph:  lms:%lu   %s (%4s,%2d) to: [%lu %lu %lu]  Slot:%2d  Reason:%s\n", T, what,
             lxpe_GnssName(m.constellation), m.number, m.t0 - kNodeMs, m.t0, m.t0 + kNodeMs - 1,
             slot, reason);
}

// Computes three nodes around t0 and stores them as differences counted back from the last one.
// The nodes carry no flight-time correction, so one slot serves callers with different tau. On
// failure the slot is left as it was, and the caller decides whether to free it.
bool LxPeSatPosMgr::CreateMiniEph(int slot, const LxPeSatDesc& desc, uint32_t t0, bool extended) {
    LxPeSatState s[3];
    LxPeSatPosCalc calc(hub_, desc, extended, false, t0, 0.0, s, &nodes_);
    if (!calc.valid) {
        return false;
    }
    LxPeMiniEph& m = slots_[slot];
    m.svId = desc.svId;
    m.constellation = desc.constellation;
    m.number = desc.number;
    m.t0 = t0;
    // Nodes at 100, 110 and 130 give x0 = 130, xd1 = -20 and xd2 = 10. PropagateMiniEph and
    // EvalMiniEph rely on this order, latest node first.
    m.x0 = s[2].x;
    m.xd1 = s[1].x - s[2].x;
    m.xd2 = s[0].x - 2.0 * s[1].x + s[2].x;
    m.y0 = s[2].y;
    m.yd1 = s[1].y - s[2].y;
    m.yd2 = s[0].y - 2.0 * s[1].y + s[2].y;
    m.z0 = s[2].z;
    m.zd1 = s[1].z - s[2].z;
    m.zd2 = s[0].z - 2.0 * s[1].z + s[2].z;
    // The clock is a straight line through the last two nodes; the first node's bias is not used.
    m.c0 = s[2].clockBiasS;
    m.c1 = s[1].clockBiasS - s[2].clockBiasS;
    m.sourceKind = s[0].sourceKind;
    occupied_.Add(static_cast<uint32_t>(slot));
    if (occupied_.Count() > kSlots) {
        lxpe_Assert(kModule, __LINE__);
    }
    lxpe_Log(kZoneMiniEphDetail,
             "MiniEph:  Create: svid:%hu  lms:%lu  x:{%.15e %.15e %.15e} y:{%.15e %.15e %.15e} "
             "z:{%.15e %.15e %.15e} c:{%.15e %.15e}\n",
             m.svId, t0, m.x0, m.xd1, m.xd2, m.y0, m.yd1, m.yd2, m.z0, m.zd1, m.zd2, m.c0, m.c1);
    return true;
}

// Returns 0 when the slot was moved on by one node, 1 when it serves T as it is, 2 for a source of
// the wrong kind, 3 when T is outside its reach, 4 when the new node does not fit the old ones,
// and 5 when that node could not be computed. FindOrCreateMiniEph uses 2 to 4 as indices into its
// reason texts.
int LxPeSatPosMgr::PropagateMiniEph(int slot, bool extended, uint32_t T) {
    LxPeMiniEph& m = slots_[slot];
    const bool kindExtended = m.sourceKind == LxPeSatState::kSourceExtended;
    const bool kindEphemeris = m.sourceKind <= LxPeSatState::kSourceXeo;
    if ((extended && !kindExtended) || (!extended && !kindEphemeris)) {
        return 2;
    }
    // Offset of T from the first node. Up to 45000 the slot is kept, from 45001 to 59999 it moves
    // on. A T before the first node wraps to a very large value and so counts as expired.
    const uint32_t d = T - m.t0 + kNodeMs;
    if (d <= 45000) {
        return 1;
    }
    if (d > 59999) {
        return 3;
    }
    LxPeSatState s;
    const LxPeSatDesc desc{m.svId, m.constellation, m.number};
    LxPeSatPosCalc calc(hub_, desc, extended, true, m.t0 + 2 * kNodeMs, 0.0, &s, &nodes_);
    if (!calc.valid) {
        return 5;
    }
    // The new differences need the old ones, and the fit check further down compares both sets, so
    // the old slot is copied before anything is overwritten.
    const LxPeMiniEph before = m;
    m.t0 += kNodeMs;
    // Shifts the fit by one node at the cost of one orbit computation. After nodes 100, 110 and
    // 130, a new node at 160 gives x0 = 160, xd1 = -30 and xd2 = -20 + 30 = 10.
    m.x0 = s.x;
    m.xd1 = before.x0 - s.x;
    m.xd2 = before.xd1 - m.xd1;
    m.y0 = s.y;
    m.yd1 = before.y0 - s.y;
    m.yd2 = before.yd1 - m.yd1;
    m.z0 = s.z;
    m.zd1 = before.z0 - s.z;
    m.zd2 = before.zd1 - m.zd1;
    m.c0 = s.clockBiasS;
    m.c1 = before.c0 - s.clockBiasS;
    m.sourceKind = s.sourceKind;
    lxpe_Log(kZoneMiniEphDetail,
             "MiniEph:  Updated: svid:%hu  lms:%lu  x:{%.15e %.15e %.15e} y:{%.15e %.15e %.15e} "
             "z:{%.15e %.15e %.15e} c:{%.15e %.15e}\n",
             m.svId, m.t0, m.x0, m.xd1, m.xd2, m.y0, m.yd1, m.yd2, m.z0, m.zd1, m.zd2, m.c0, m.c1);
    LogSlot("Updated", T, slot, "Propagate");

    // The second difference is acceleration times the squared node spacing, so on a smooth orbit
    // it changes little from one step to the next. A jump points to a node from different or bad
    // orbit data.
    const double ax = std::fabs(before.xd2 - m.xd2);
    const double ay = std::fabs(before.yd2 - m.yd2);
    const double az = std::fabs(before.zd2 - m.zd2);
    // Clock change between the old and the new last node, as metres of range. The 100 m limit
    // below corresponds to about 3.3e-7 s over 30 s.
    const double ac = std::fabs(before.c0 - m.c0) * kSpeedOfLight;
    const double values[3] = {ax, ay, az};
    const char axes[3] = {'X', 'Y', 'Z'};
    for (int i = 0; i < 3; ++i) {
        if (values[i] > 10.0) {
            lxpe_Log(14, "SatPos(%d) LargeAcc %c %f\n", m.svId, axes[i], values[i]);
        }
    }
    if (ac > 10.0) {
        lxpe_Log(14, "SatPos(%d) LargeClkErr %fm\n", m.svId, ac);
    }
    // Above 10 m a change is merely logged; above 100 m the fit is rejected. A NaN fails these
    // comparisons and is rejected as well.
    if (ax <= 100.0 && ay <= 100.0 && az <= 100.0 && ac <= 100.0) {
        return 0;
    }
    lxpe_Log(11, "BadFitDetected(%d) (%d->%d) (%ld %ld %ld %ld)\n", m.svId, before.sourceKind,
             m.sourceKind, static_cast<int32_t>(ax), static_cast<int32_t>(ay),
             static_cast<int32_t>(az), static_cast<int32_t>(ac));
    // The broadcast test looks at the new node's source and the Xeo test at the old one's, so both
    // actions can follow one jump. They take effect before the caller rebuilds the slot, which
    // then draws on whatever data remains. The slot already holds the rejected fit here, so the
    // caller must rebuild or free it.
    if (m.sourceKind == LxPeSatState::kSourceBroadcast && hub_ != nullptr) {
        hub_->DropEph(m.constellation, m.number);
    }
    if (before.sourceKind == LxPeSatState::kSourceXeo && hub_ != nullptr &&
        hub_->Links().xeo != nullptr) {
        hub_->Links().xeo->SetSvBad(m.constellation, m.number, 0);
        lxpe_Log(11, "Xeo(%d) marked bad\n", m.svId);
    }
    return 4;
}

// Returns the slot ready to be evaluated at T, or -1. The same pass marks other satellites' slots
// that no longer reach T, so the cache is tidied by ordinary requests.
int LxPeSatPosMgr::FindOrCreateMiniEph(const LxPeSatDesc& desc, uint32_t T, bool extended) {
    // Asked for every satellite at every evaluation: only the occupied slots
    // are visited, in slot order. Nothing below frees a slot before the
    // removals, and a slot created in the first loop was occupied already.
    constexpr uint64_t kAll = (uint64_t{1} << kSlots) - 1u;
    // Slots 0 to 35 span the first word of the set and the low four bits of the second. The second
    // word is widened before the shift, which would otherwise exceed its 32 bits.
    const uint64_t occupied =
        (occupied_.GetWord(0) | (static_cast<uint64_t>(occupied_.GetWord(1)) << 32)) & kAll;
    uint64_t remove = 0;
    int found = -1;
    bool failed = false;
    for (uint64_t left = occupied; left != 0; left &= left - 1) {
        const int i = __builtin_ctzll(left);
        const uint64_t bit = uint64_t{1} << i;
        if (slots_[i].svId != desc.svId) {
            // Unsigned wrap makes one comparison cover both ends: a slot goes when T is before its
            // first node or at or after its last.
            if (T - slots_[i].t0 + kNodeMs > 59999u) {
                remove |= bit;
            }
            continue;
        }
        found = i;
        const int result = PropagateMiniEph(i, extended, T);
        if (result == 0 || result == 1) {
            continue;
        }
        // The orbit source could not supply the next node, so the slot is given up without trying
        // a rebuild.
        if (result == 5) {
            remove |= bit;
            failed = true;
            continue;
        }
        static constexpr const char* kReasons[] = {"", "", "Source Changed", "Expired", "BadAccel"};
        if (CreateMiniEph(i, desc, AlignedT0(T), extended)) {
            LogSlot("Created", T, i, kReasons[result]);
        } else {
            remove |= bit;
            failed = true;
        }
    }
    // Clearing the lowest set bit each round visits the marked slots in ascending order.
    for (uint64_t left = remove; left != 0; left &= left - 1) {
        const int i = __builtin_ctzll(left);
        LogSlot("Removed", T, i, "Expired");
        FreeSlot(i);
    }
    // A slot lost in this call is not replaced from the vacant ones, since the same computation
    // has just failed for this satellite.
    if (failed) {
        return -1;
    }
    if (found >= 0) {
        return found;
    }
    // Slots freed just above count as vacant although the occupied mask was read earlier. With 0
    // to 2 occupied and 1 removed, slot 1 is taken.
    const uint64_t vacant = ~(occupied & ~remove) & kAll;
    if (vacant == 0) {
        return -1;
    }
    const int i = __builtin_ctzll(vacant);
    if (!CreateMiniEph(i, desc, AlignedT0(T), extended)) {
        return -1;
    }
    LogSlot("Created", T, i, "New SV");
    return i;
}

void LxPeSatPosMgr::EvalMiniEph(int slot, uint32_t T, double tau, bool velocity,
                                LxPeSatState* out) const {
    if (slot < 0 || slot >= kSlots) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    const LxPeMiniEph& m = slots_[slot];
    // s counts nodes back from the last one: 2 at the first node, 1 at t0, 0 at the last. The sum
    // is widened to 64 bits so that a T beyond the last node would give a negative s.
    const double s = static_cast<double>(static_cast<int64_t>(m.t0) + kNodeMs - T) / 30000.0;
    // Weight of the second difference, zero at the last two nodes and 1 at the first. For the
    // stored values 130, -20 and 10, s = 2 gives 130 - 40 + 10 = 100, the first node again.
    const double q = s * (s - 1.0) / 2.0;
    out->x = m.x0 + s * m.xd1 + q * m.xd2;
    out->y = m.y0 + s * m.yd1 + q * m.yd2;
    out->z = m.z0 + s * m.zd1 + q * m.zd2;
    if (velocity) {
        // Derivative of the quadratic; the signs are negative because s falls by 1 in 30 s as time
        // advances. With xd1 = -20 and xd2 = 10 at s = 1, the speed is 20/30 - 10/60 = 0.5 m/s,
        // matching (130 - 100) / 60.
        const double k = (2.0 * s - 1.0) / 60.0;
        out->vx = -m.xd1 / 30.0 - k * m.xd2;
        out->vy = -m.yd1 / 30.0 - k * m.yd2;
        out->vz = -m.zd1 / 30.0 - k * m.zd2;
    } else {
        out->vx = out->vy = out->vz = 0.0;
    }
    out->clockBiasS = m.c0 + s * m.c1;
    out->clockDriftSps = -m.c1 / 30.0;
    out->sourceKind = m.sourceKind;
    // Applied last and to the output alone, so the slot stays free of any caller's flight time.
    EarthRotation(tau, out);
}

double LxPeSatPosMgr::GetRangeAndLos(const LxPeSatState& sat, const double user[3],
                                     LxPeMatrix4* los) {
    const double d[3] = {sat.x - user[0], sat.y - user[1], sat.z - user[2]};
    const double range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // At zero range the direction is undefined and the caller's matrix is left untouched.
    if (los != nullptr && range > 0.0) {
        *los = LxPeMatrix4::LxPeMatrix4Vec3(d[0] / range, d[1] / range, d[2] / range);
    }
    return range;
}

void LxPeSatPosMgr::UpdateRotation(const double userLla[3]) {
    // The comparison is with the place of the last rebuild and not of the last call, so slow
    // movement adds up until a threshold is crossed. A height change of 100 m also renews the
    // stamp, although the rotation is built from latitude and longitude alone.
    if (rotationValid_ == 0 || std::fabs(userLla[0] - rotationLla_[0]) >= 0.001 ||
        std::fabs(userLla[1] - rotationLla_[1]) >= 0.001 ||
        std::fabs(userLla[2] - rotationLla_[2]) >= 100.0) {
        lxpe_NedRotation(&rotation_, userLla[0], userLla[1]);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                rot_[r][c] = rotation_.Get(r, c);
            }
        }
        rotationLla_[0] = userLla[0];
        rotationLla_[1] = userLla[1];
        rotationLla_[2] = userLla[2];
        rotationValid_ = 1;
        ++rotationStamp_;
    }
}

double LxPeSatPosMgr::GetRangeAzElVec(const LxPeSatState& sat, const double user[3],
                                      const double userLla[3], double unit[3], double local[3],
                                      double* azDeg, double* elDeg) {
    const double d[3] = {sat.x - user[0], sat.y - user[1], sat.z - user[2]};
    const double range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int c = 0; c < 3; ++c) {
        unit[c] = range > 0.0 ? d[c] / range : 0.0;
    }
    // Must precede the product below, which reads the plain array that this call refreshes.
    UpdateRotation(userLla);
    for (int r = 0; r < 3; ++r) {
        local[r] = 0.0;
        for (int c = 0; c < 3; ++c) {
            local[r] += rot_[r][c] * unit[c];
        }
    }
    constexpr double kRadToDeg = 57.29577951308232;
    if (elDeg != nullptr) {
        *elDeg = lxdebug_asin(-local[2]) * kRadToDeg;
    }
    if (azDeg != nullptr) {
        // Local axes are north, east, down, so azimuth runs clockwise from north, and elevation
        // above takes the negated down component. A direction due west gives -90, which is shifted
        // to 270.
        double az = lxdebug_atan2(local[1], local[0]) * kRadToDeg;
        if (az < 0.0) {
            az += 360.0;
        }
        *azDeg = az;
    }
    return range;
}

double LxPeSatPosMgr::GetRangeAzEl(const LxPeSatState& sat, const double user[3],
                                   const double userLla[3], LxPeMatrix4* los, LxPeMatrix4* localLos,
                                   double* azDeg, double* elDeg, LxPeMatrix4* rotation) {
    // When no local quantity is asked for, the cached rotation is neither consulted nor refreshed,
    // so the stamp cannot change on this path.
    if (localLos == nullptr && azDeg == nullptr && elDeg == nullptr && rotation == nullptr) {
        LxPeMatrix4 unit;
        const double range = GetRangeAndLos(sat, user, &unit);
        if (los != nullptr) {
            *los = unit;
        }
        return range;
    }
    double unit[3];
    double local[3];
    const double range = GetRangeAzElVec(sat, user, userLla, unit, local, azDeg, elDeg);
    if (los != nullptr) {
        *los =
            range > 0.0 ? LxPeMatrix4::LxPeMatrix4Vec3(unit[0], unit[1], unit[2]) : LxPeMatrix4();
    }
    if (rotation != nullptr) {
        *rotation = rotation_;
    }
    if (localLos != nullptr) {
        *localLos = LxPeMatrix4::LxPeMatrix4Vec3(local[0], local[1], local[2]);
    }
    return range;
}
