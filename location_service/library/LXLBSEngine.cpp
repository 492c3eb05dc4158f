/*
 * Brings three position sources together: GNSS fixes, radio reports and WLAN scans are handed to
 * the current state object, and the intake methods store their results in one slot per source.
 * From the recent slots the engine picks a cached last position and the position reported to the
 * application. Radio and WLAN positions are computed through a context that refers back to this
 * engine, and are also given to the GNSS engine as assistance. While a GNSS fix is fresh, the
 * cells and access points seen with it are recorded against it. Managers are adopted after
 * construction and given back in Destroy(), which has to run before the destructor.
 */
#include "location_service/library/LXLBSEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "location_service/library/LbsEngState.h"
#include "location_service/library/LbsOs.h"
#include "location_service/library/LxLbsApi.h"
#include "location_service/library/databases/LbsGeo.h"
#include "location_service/library/managers/LbsPositionSlotOps.h"
#include "location_service/library/managers/LbsRilMgr.h"
#include "location_service/library/managers/LbsWlanMgr.h"

namespace {

constexpr double kKnotsToMetresPerSecond = 0.514444444;
// Printed in place of an altitude or uncertainty that a position lacks; it appears only in log and
// trace text, not in stored data.
constexpr int32_t kAbsentFigure = 9999;
// These four bits are set on each GNSS fix, valid or not; speed and heading take the next two bits
// and depend on the status.
constexpr uint8_t kFixFlags = 0x0F;
constexpr uint8_t kSpeedValid = 1u << 4;
constexpr uint8_t kHeadingValid = 1u << 5;
constexpr uint8_t kMaxRxLev = 63;
constexpr uint8_t kMaxReportedRscp = 120;

// Stands in while no connection engine is installed: no server exchanges.
class LbsNoConEngine final : public LbsConEngine {
  public:
    void onTimeout() override {}
    void onConnected(bool, int32_t) override {}
    void onDisconnected() override {}
    void onDataReceived(const uint8_t*, int32_t) override {}
    int32_t onDeviceIdUpdated(const LbsDeviceId&) override { return 0; }
    void onReferenceLocationUpdated() override {}
    void onRilUpdated() override {}
    void onWlanUpdated(int32_t) override {}
    void CheckNeighbours() override {}
    void onRequestReferenceTime() override {}
    void onRequestReferenceLocation() override {}
    void onRequestNavigationModel() override {}
    int32_t Sync(int32_t, int32_t, LxLbsSyncDoneCb) override { return 0; }
    void onAbort() override {}
};

// It holds no state, so one object can serve any engine without its own connection engine.
LbsNoConEngine g_noConEngine;

// Fixes from the GNSS engine enter like every entry point, so that the
// instance outlives a host callback that ends the library.
void OnEngineFix(const LbsLxFixStatus* status) {
    GpsReqOnResponse(status);
}

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3; a plain cast would cut both toward
// zero.
int32_t RoundHalfAway(double value) {
    return static_cast<int32_t>(std::lround(value));
}

bool HasUncertainty(const LbsPosition& p) {
    return (p.flags & LbsPosition::kHorizontalUncertaintyPresent) != 0;
}

LbsFix FixOf(const LbsPosition& p) {
    LbsFix fix;
    // The fix's time block starts with the GPS week; its 32-bit value after
    // the date holds the milliseconds of the week.
    fix.gpsWeek = p.time.first;
    fix.msOfWeek = p.time.second;
    if (p.flags & LbsPosition::kAltitudePresent)
        fix.flags |= LbsFix::kAltitudeValid;
    if (HasUncertainty(p))
        fix.flags |= LbsFix::kUncertaintyValid;
    fix.latitude = p.latitude;
    fix.longitude = p.longitude;
    fix.altitude = p.altitude;
    // The radius is capped before it is narrowed to 16 bits: 70000 is kept as 65535 instead of
    // wrapping to 4464.
    fix.uncertainty = static_cast<uint16_t>(std::min<uint32_t>(p.horizontalUncertainty, 65535));
    return fix;
}

// For objects that live in memory from the LbsOs allocator, where delete would hand the block to
// the wrong heap. The caller's pointer is cleared through the reference, so a second call does
// nothing.
template <typename T>
void FreeObject(T*& object) {
    if (!object)
        return;
    object->~T();
    LbsOsMemDeAlloc(object);
    object = nullptr;
}

}  // namespace

LXLBSEngine::LXLBSEngine(LbsLxEngine* gnss, uint8_t* messageBuffer,
                         const LbsConEngineFactory& factory)
    : m_gpsLink(gnss, m_config, OnEngineFix),
      m_conFactory(factory),
      m_messageBuffer(messageBuffer),
      m_posContext(*this) {
    // Slots are indexed by source number less one: GNSS is 0, RIL 1 and WLAN 2. A slot takes part
    // in a choice only when both enabled and active are set.
    LbsPositionSlot& gnssSlot = m_slots.slots[0];
    gnssSlot.enabled = 1;
    gnssSlot.computeLocally = 1;
    gnssSlot.active = 1;
    for (int i = 1; i < 3; ++i) {
        m_slots.slots[i].enabled = 0;
        m_slots.slots[i].computeLocally = 1;
    }
    // The idle state is installed only after this call, so create() should not call back into
    // methods that dispatch on the state.
    if (m_conFactory.create)
        m_conEngine = m_conFactory.create(*this, m_messageBuffer, kMessageBufferSize);
    m_state = &LbsEngStateIdle::Instance();
}

// Gives back only the connection engine. Destroy() must have run before, since it frees the
// managers and their buffers and still calls the connection engine as its last step.
LXLBSEngine::~LXLBSEngine() {
    if (m_conEngine && m_conFactory.destroy)
        m_conFactory.destroy(m_conEngine);
    m_conEngine = nullptr;
    m_magic = 0;
}

// The result is not null, so callers use it without a check.
LbsConEngine* LXLBSEngine::GetConEngine() {
    return m_conEngine ? m_conEngine : &g_noConEngine;
}

void LXLBSEngine::LoadConfig(const char* text) {
    m_config.Load(text);
    // One mode figure switches local computation for RIL and WLAN together: 0 turns it off, 1 and
    // above turn it on. Until a configuration is loaded, the constructor's 1 applies.
    const uint8_t local = m_config.GetLbsMode() >= 1 ? 1 : 0;
    m_slots.slots[kLbsSourceRil - 1].computeLocally = local;
    m_slots.slots[kLbsSourceWlan - 1].computeLocally = local;
}

// The engine takes ownership of all three pointers. Destroy() runs the destructor by hand and
// returns the memory to the LbsOs allocator, so they must come from there. Call this once per
// engine, as the pointers are simply replaced.
void LXLBSEngine::AdoptRilMgr(LbsRilMgr* mgr, uint8_t* downloaded, uint8_t* learned) {
    m_rilMgr = mgr;
    m_rilBuffers[0] = downloaded;
    m_rilBuffers[1] = learned;
}

void LXLBSEngine::AdoptWlanMgr(LbsWlanMgr* mgr, uint8_t* downloaded, uint8_t* learned) {
    m_wlanMgr = mgr;
    m_wlanBuffers[0] = downloaded;
    m_wlanBuffers[1] = learned;
}

// The unsigned subtraction gives the right age even when the millisecond clock has wrapped: stored
// at 0xFFFFFF00 and read at 0x100 makes 512 ms. An age equal to the limit already counts as stale.
bool LXLBSEngine::IsLastGpsPositionFresh() const {
    const uint32_t ttl = static_cast<uint32_t>(m_config.m_MaxPositionTTL);
    return m_lastGpsPosition.valid && LbsOsGetMsTime() - m_lastGpsPositionAtMs < ttl;
}

// A server's answer only fills a gap; while the cached position is fresh, it is dropped. It goes
// into the cache and not into a slot, so CheckUpdateSession() does not report it. The cache can
// thus hold a server, RIL or WLAN position despite its name.
void LXLBSEngine::SetServerPosition(const lbs1::Location& location) {
    if (IsLastGpsPositionFresh())
        return;
    LbsPosition p;
    p.latitude = LbsIntToLatitude(location.latitude);
    p.longitude = LbsIntToLongitude(location.longitude);
    if (location.present & lbs1::Location::kAltitudePresent) {
        p.flags |= LbsPosition::kAltitudePresent;
        p.altitude = location.altitude;
    }
    if (location.present & lbs1::Location::kUncertaintyPresent) {
        // A code without a radius leaves the flag unset, so readers who test the flag do not take
        // the default figure for a real radius.
        if (const auto radius = LbsUncertaintyCodeToRadius(location.uncertainty)) {
            p.flags |= LbsPosition::kHorizontalUncertaintyPresent;
            p.horizontalUncertainty = *radius;
        }
    }
    p.valid = 1;
    m_lastGpsPosition = p;
    m_lastGpsPositionAtMs = LbsOsGetMsTime();
}

// ---- Position source of the algorithms ------------------------------------

int32_t LXLBSEngine::FirstCellMatch(const LbsRilCell& cell, LbsCellMeas& out) {
    // Without a manager the answer is 0 and out stays untouched; the two look-ups below behave the
    // same way, so the algorithms can run before a manager is adopted.
    return m_rilMgr ? m_rilMgr->FirstCellMatch(cell, out) : 0;
}

int32_t LXLBSEngine::NextCellMatch(const LbsRilCell& cell, LbsCellMeas& out) {
    return m_rilMgr ? m_rilMgr->NextCellMatch(cell, out) : 0;
}

int32_t LXLBSEngine::FindAp(const uint8_t mac[6], LbsWlanApFix& out) {
    return m_wlanMgr ? m_wlanMgr->FindAp(mac, out) : 0;
}

int32_t LXLBSEngine::MinAccessPoints() const {
    return m_zeroFlagA <= 1 ? 1 : 2;
}

// Age is ignored here, unlike in IsLastGpsPositionFresh(). The pointer leads into the engine, and
// what it shows changes with the next update of the cache.
const LbsPosition* LXLBSEngine::LastKnownPosition() const {
    return m_lastGpsPosition.valid ? &m_lastGpsPosition : nullptr;
}

// ---- Destruction ------------------------------------------------------------

void LXLBSEngine::Destroy() {
    // The flag is set before any work, so a call that comes back in from one of the callbacks
    // below returns at once instead of freeing twice.
    if (m_destroyStarted)
        return;
    m_destroyStarted = 1;
    LbsDebugPrint(kLbsLevelDebug, "LXLBSEngine::Destroy: \n");
    m_gpsLink.Release();
    m_slots.slots[kLbsSourceRil - 1].active = 0;
    // Both managers are stopped and saved while their buffers still exist; the memory is released
    // further down.
    if (m_rilMgr) {
        m_rilMgr->Stop();
        m_rilMgr->Save();
    }
    m_slots.slots[kLbsSourceWlan - 1].active = 0;
    if (m_wlanMgr) {
        m_wlanMgr->Stop();
        m_wlanMgr->Save();
    }
    // The sessions are ended directly here and not through the state object, so no
    // OnStopSessions() or OnExit() runs.
    m_gpsLink.StopRequests();
    m_slots.Gnss().active = 0;
    LbsDebugPrint(kLbsLevelDebug, "StopSessions\n");
    ClearSession();
    // Manager first, buffers second, because its destructor may still use them.
    FreeObject(m_rilMgr);
    for (uint8_t*& buffer : m_rilBuffers) {
        LbsOsMemDeAlloc(buffer);
        buffer = nullptr;
    }
    // The WLAN manager computes its pending access points while it goes,
    // through this engine.
    if (m_wlanMgr) {
        // The pointer stays set until the destructor is done, since ComputeAndSaveWlanAp() saves
        // an access point only while it is set. The RIL manager is already gone by then, so cell
        // look-ups answer 0.
        m_wlanMgr->~LbsWlanMgr();
        LbsOsMemDeAlloc(m_wlanMgr);
        m_wlanMgr = nullptr;
    }
    for (uint8_t*& buffer : m_wlanBuffers) {
        LbsOsMemDeAlloc(buffer);
        buffer = nullptr;
    }
    GetConEngine()->onAbort();
}

// ---- State machine ----------------------------------------------------------

void LXLBSEngine::ChangeState(LbsEngState& next) {
    // A change to the current state is ignored: neither OnExit() nor OnEnter() runs again.
    if (m_state == &next)
        return;
    LbsDebugPrint(kLbsLevelDebug, "%-30s: EXIT\n", m_state->GetName());
    m_state->OnExit(this);
    // The pointer moves before OnEnter(), so a further change made there leaves from the new
    // state. A change made inside OnExit() would be overwritten by this assignment, so OnExit()
    // must not make one.
    m_state = &next;
    LbsDebugPrint(kLbsLevelDebug, "%-30s: ENTRY\n", m_state->GetName());
    m_state->OnEnter(this);
}

// Converts the GNSS engine's status to the library's own fix and leaves it to the current state
// what becomes of it. An invalid status is passed on too, with valid at 0.
void LXLBSEngine::GpsReqOnResponse(const LbsLxFixStatus& status) {
    LbsDebugPrint(kLbsLevelDebug, "GpsReqOnResponse(%8.6f, %8.6f, %d, %d) %s\n", status.latitude,
                  status.longitude, static_cast<int32_t>(status.altitude),
                  static_cast<int32_t>(status.horizontalUncertainty),
                  status.valid ? "valid" : "invalid");
    LbsGpsFix fix;
    LbsPosition& p = fix.position;
    p.valid = status.valid ? 1 : 0;
    p.latitude = status.latitude;
    p.longitude = status.longitude;
    p.altitude = static_cast<int16_t>(RoundHalfAway(status.altitude));
    p.horizontalUncertainty = static_cast<uint32_t>(RoundHalfAway(status.horizontalUncertainty));
    p.verticalUncertainty = static_cast<uint16_t>(RoundHalfAway(status.verticalUncertainty));
    // 10 knots become about 5.14 m/s here, so code after this point must not convert again.
    p.speed = status.speedKnots * kKnotsToMetresPerSecond;
    p.quality = status.quality;
    p.heading = status.heading;
    p.flags = kFixFlags;
    if (status.speedValid)
        p.flags |= kSpeedValid;
    if (status.headingValid)
        p.flags |= kHeadingValid;
    p.time.first = status.time.first;
    std::copy(std::begin(status.time.dateTime), std::end(status.time.dateTime), p.time.dateTime);
    p.time.second = status.time.second;
    p.time.third = status.time.third;
    p.time.fourth = status.time.fourth;
    // The count comes from the status and indexes two arrays, so it is held to the size of both.
    const uint32_t count = std::min<uint32_t>(
        std::min<uint32_t>(status.satelliteCount, LbsLxFixStatus::kMaxSatellites),
        LbsGpsFix::kMaxSatellites);
    for (uint32_t i = 0; i < count; ++i) {
        const LbsLxFixStatus::Satellite& from = status.satellites[i];
        // Source and target share the index, and the final count still includes skipped entries.
        // Readers of the fix can therefore meet entries that hold only defaults.
        if (from.constellation >= LbsLxFixStatus::kConstellations || from.number == 0)
            continue;
        LbsGpsSatellite& to = fix.satellites[i];
        to.signal = from.signal;
        to.number = from.number;
        // The offsets keep the constellations apart in one range of numbers: number 5 stays 5 for
        // constellation 0, and becomes 37 for 1 and 69 for 2.
        if (from.constellation == 1)
            to.number = static_cast<uint16_t>(to.number + 32);
        else if (from.constellation == 2)
            to.number = static_cast<uint16_t>(to.number + 64);
        // Number n is bit n - 1 of its constellation's own mask, which is why the number before
        // the offset is used: number 5 reads bit 4. Above 32 no bit is read and usedInFix keeps
        // its default.
        if (from.number <= 32)
            to.usedInFix = (status.usedInFix[from.constellation] >> (from.number - 1)) & 1u;
        std::copy(std::begin(from.values), std::end(from.values), to.values);
    }
    fix.satelliteCount = static_cast<uint8_t>(count);
    m_state->OnNotifyFromGps(this, fix);
}

// Reports, requests and stops go through the state object, so their effect depends on the state.
// The intake and session methods further down do the work without checking the state themselves.
void LXLBSEngine::NotifyRil(const LbsRilRecord& record) {
    m_state->OnNotifyFromRil(this, record);
}

void LXLBSEngine::NotifyWlan(const LbsWlanRecord& record) {
    m_state->OnNotifyFromWlan(this, record, 0);
}

int32_t LXLBSEngine::RequestPeriodicLocation(uint32_t intervalMs, int32_t maximumUncertaintyM,
                                             const LbsAppCallbacks* callbacks, void* context) {
    return m_state->OnRequestPeriodicLocation(this, intervalMs, maximumUncertaintyM, callbacks,
                                              context);
}

void LXLBSEngine::StopSessions() {
    m_state->OnStopSessions(this);
}

// ---- Intake -----------------------------------------------------------------

void LXLBSEngine::GpsIntake(const LbsGpsFix& fix) {
    // The fix has to be in its slot before the two calls that choose from the slots. The result is
    // only logged: the later steps run whether or not the fix was taken.
    const int32_t stored = LbsPositionSlotOps::StorePosition(m_slots, fix, kLbsSourceGnss);
    setLastPosition();
    const LbsPosition& p = fix.position;
    LbsDebugPrint(
        kLbsLevelDebug, "GPS updated %d, valid %d, (%f,%f,%d,%d)\n", stored, p.valid, p.latitude,
        p.longitude, (p.flags & LbsPosition::kAltitudePresent) ? p.altitude : kAbsentFigure,
        HasUncertainty(p) ? static_cast<int32_t>(p.horizontalUncertainty) : kAbsentFigure);
    CheckUpdateSession();
    // Told last, so that the connection engine finds the cached position already updated.
    GetConEngine()->onReferenceLocationUpdated();
}

void LXLBSEngine::setLastPosition() {
    const uint32_t now = LbsOsGetMsTime();
    // A time of 0 means that there is no OS clock. No age can be judged then, so the cached
    // position is left alone.
    if (now != 0) {
        // The window starts at 1 at the earliest, so a slot whose stored time is 0 is left out
        // even when the clock has only just started.
        const uint32_t windowStart = now > kChoiceWindowMs ? now - kChoiceWindowMs : 1;
        const LbsPositionSlot* chosen = nullptr;
        uint32_t bar = kNoUncertaintyBar;
        const LbsPositionSlot& gnss = m_slots.slots[0];
        if (gnss.enabled && gnss.active && gnss.position.valid && gnss.storedAtMs >= windowStart) {
            chosen = &gnss;
            bar = gnss.position.horizontalUncertainty;
        }
        // A later slot must be strictly better to win: with GNSS and RIL both at 20, GNSS stays; a
        // WLAN slot at 15 then takes over.
        for (int i = 1; i < 3; ++i) {
            const LbsPositionSlot& s = m_slots.slots[i];
            if (s.enabled && s.active && s.storedAtMs >= windowStart &&
                s.position.horizontalUncertainty < bar) {
                chosen = &s;
                bar = s.position.horizontalUncertainty;
            }
        }
        // If the winner is not valid, the cached position stays as it was.
        if (chosen && chosen->position.valid) {
            m_lastGpsPosition = chosen->position;
            m_lastGpsPositionAtMs = now;
            LbsDebugPrint(kLbsLevelDebug, "LXLBSEngine::setLastPosition lat = %f, lon = %f\n",
                          m_lastGpsPosition.latitude, m_lastGpsPosition.longitude);
        }
    }
    GetConEngine()->CheckNeighbours();
}

// Shared last step of the RIL and WLAN computations. The GNSS engine receives the position as a
// reference location even if the slot did not take it, while the cached position is chosen again
// only after a slot has changed.
void LXLBSEngine::StoreComputedPosition(const LbsPosition& position, int32_t kind) {
    const int32_t stored = LbsPositionSlotOps::OfferPosition(m_slots, position, kind);
    LbsAssistanceRecord record;
    record.kind = LbsAssistanceRecord::kReferenceLocation;
    record.referenceLocation.timeMs = LbsOsGetMsTime();
    record.referenceLocation.position = position;
    m_gpsLink.SetAssistantData(record);
    if (stored)
        setLastPosition();
}

void LXLBSEngine::RilIntake(const LbsRilRecord& record) {
    if (!m_rilMgr)
        return;
    if (record.status < 0) {
        // After an error on the serving cell the held cell id can no longer be relied on, so it is
        // dropped; errors of other types leave it in place.
        if (record.type == LbsRilRecord::kTypeServingCell)
            m_rilMgr->ClearCellId();
        LbsDebugPrint(kLbsLevelWarning,
                      "LXLBSEngine::ProcessErrorRilResponse: error %d RIL type %d.\n",
                      record.status, record.type);
    } else if (record.type >= 0 && record.type <= 3) {
        if (record.servingCellCount > 0)
            m_rilMgr->SetCellId(record.servingCells[0]);
        ProcessMeasurements(record);
        m_rilMgr->StoreRadioReport(record);
    } else if (record.type != 5) {
        LbsDebugPrint(kLbsLevelError, "RIL: Unexpected data type = %d\n", record.type);
    }
    // Reached after errors and unexpected types as well; only a missing manager ends the method
    // earlier. Type 5 arrives here without any work or log line.
    GetConEngine()->onRilUpdated();
}

void LXLBSEngine::ProcessMeasurements(const LbsRilRecord& record) {
    const uint32_t now = LbsOsGetMsTime();
    const LbsPositionSlot& gnss = m_slots.slots[kLbsSourceGnss - 1];
    LbsPositionSlot& ril = m_slots.slots[kLbsSourceRil - 1];
    // Two ages steer this method. The time since the GNSS fix was stored decides whether cells are
    // learned; the time since the last cell computation decides whether a new one is due.
    const bool gnssFresh =
        gnss.position.valid && now - gnss.storedAtMs <= LbsPositionSlotOps::kFixFreshMs;
    const bool rilRecent = ril.position.valid && now - ril.computedAtMs < kCellRecomputeMs;
    bool computed = false;
    if (ril.computeLocally && !rilRecent) {
        // Noted before the outcome is known, so with a valid position in the slot a failed attempt
        // also holds off the next one for kCellRecomputeMs. Without a valid position rilRecent
        // stays false, and each report tries again.
        ril.computedAtMs = now;
        LbsPosition position;
        if (ComputeCellPosition(&m_posContext, &record, &position) == 0) {
            computed = true;
            StoreComputedPosition(position, kLbsSourceRil);
        }
    }
    if (!computed)
        LbsDebugPrint(kLbsLevelDebug, "RIL: NMR:Position NOT Computed. %d %d\n", rilRecent ? 1 : 0,
                      gnssFresh ? 1 : 0);
    // Learning comes after the computation, so the cells of this report do not take part in its
    // own position.
    if (gnssFresh && m_rilMgr)
        LearnCells(record);
}

// Records the cells of one report under the current GNSS fix: serving cells, then GSM neighbours,
// then WCDMA FDD cells. The caller must have checked that the manager exists and that the fix is
// fresh, since neither is tested here.
void LXLBSEngine::LearnCells(const LbsRilRecord& record) {
    const LbsFix fix = FixOf(m_slots.slots[kLbsSourceGnss - 1].position);
    // This count is signed and is clamped at both ends; the unsigned counts below need only the
    // upper limit.
    const int32_t serving = std::clamp(record.servingCellCount, 0, LbsRilRecord::kMaxServingCells);
    for (int32_t i = 0; i < serving; ++i) m_rilMgr->AddLearnedCell({record.servingCells[i], fix});
    const LbsRilCell* first = serving > 0 ? &record.servingCells[0] : nullptr;
    const uint32_t nmr = std::min<uint32_t>(record.nmrCount, LbsRilRecord::kMaxNmr);
    for (uint32_t i = 0; i < nmr; ++i) {
        LbsRilCell cell;
        cell.type = kLbsRadioGsm;
        // Only the first neighbour takes over the serving cell's identity, and only if that cell
        // is GSM. The others are learned with arfcn and bsic alone.
        if (i == 0 && first && first->type == kLbsRadioGsm) {
            cell.mcc = first->mcc;
            cell.mnc = first->mnc;
            cell.lac = first->lac;
            cell.ci = first->ci;
        }
        const LbsRilRecord::NmrElement& e = record.nmr[i];
        cell.arfcn = e.arfcn;
        cell.bsic = e.bsic;
        cell.rxLev = e.rxLev;
        // The presence bits tell which fields count. rxLev gets its bit only from 1 to 63; a
        // reading of 0 or 99 is copied above but stays unmarked, so readers must test the bit.
        cell.gsmPresent = LbsRilCell::kArfcnPresent | LbsRilCell::kBsicPresent;
        if (e.rxLev >= 1 && e.rxLev <= kMaxRxLev)
            cell.gsmPresent |= LbsRilCell::kRxLevPresent;
        m_rilMgr->AddLearnedCell({cell, fix});
    }
    const uint32_t frequencies =
        std::min<uint32_t>(record.measuredResultsCount, LbsRilRecord::kMaxMeasuredResults);
    for (uint32_t f = 0; f < frequencies; ++f) {
        const LbsRilRecord::MeasuredResults& results = record.measuredResults[f];
        const uint32_t cells =
            std::min<uint32_t>(results.cellCount, LbsRilRecord::kMaxMeasuredCells);
        for (uint32_t c = 0; c < cells; ++c) {
            const LbsRilRecord::CellMeasuredResults& m = results.cells[c];
            // The scrambling code and RSCP are read as FDD values below, so cells in another mode
            // are left out.
            if (m.mode != LbsRilCell::kModeFdd)
                continue;
            LbsRilCell cell;
            cell.type = kLbsRadioWcdma;
            // The carrier is filled in only when the report contains it and marks it as FDD.
            // Otherwise the cell is still learned, without a frequency.
            if ((results.present & LbsRilRecord::MeasuredResults::kFrequencyInfoPresent) &&
                results.frequencyMode == LbsRilCell::kModeFdd) {
                cell.frequencyMode = LbsRilCell::kModeFdd;
                cell.uarfcnUlPresent = results.uarfcnUlPresent;
                cell.uarfcnUl = results.uarfcnUl;
                cell.uarfcnDl = results.uarfcnDl;
            }
            cell.measurementMode = LbsRilCell::kModeFdd;
            cell.psc = m.primaryScramblingCode;
            // An RSCP above 120 is left out, but the cell itself is still learned.
            if ((m.fddPresent & LbsRilRecord::CellMeasuredResults::kRscpPresent) &&
                m.rscp <= kMaxReportedRscp) {
                cell.fddPresent |= LbsRilCell::kRscpPresent;
                cell.rscp = m.rscp;
            }
            m_rilMgr->AddLearnedCell({cell, fix});
        }
    }
}

void LXLBSEngine::WlanIntake(const LbsWlanRecord& record, int32_t update) {
    // An error record ends here without a word to the connection engine, unlike in RilIntake(),
    // which notifies it after errors too.
    if (record.status < 0)
        return;
    if (record.type != LbsWlanRecord::kTypeScan) {
        LbsDebugPrint(kLbsLevelError, "WLAN: Unexpected data type = %d\n", record.type);
    } else if (m_wlanMgr) {
        if (LbsPositionSlotOps::IsFixFresh(m_slots))
            m_wlanMgr->UpdateRecords(FixOf(m_slots.Gnss().position), record.scan);
        // The scan has to be stored before the computation, which reads it back through
        // CurrentScan().
        m_wlanMgr->StoreScan(record.scan);
        if (m_slots.slots[kLbsSourceWlan - 1].computeLocally)
            ComputeUpdateWlanPosition();
    }
    GetConEngine()->onWlanUpdated(update);
}

// Needs m_wlanMgr, which WlanIntake() has checked.
void LXLBSEngine::ComputeUpdateWlanPosition() {
    LbsPositionSlot& wlan = m_slots.slots[kLbsSourceWlan - 1];
    const uint32_t now = LbsOsGetMsTime();
    const LbsWlanScanList& scan = m_wlanMgr->CurrentScan();
    LbsDebugPrint(kLbsLevelDebug, "WLAN: ComputeUpdateWlanPosition ct %u lt %u dt %u sz = %d\n",
                  now, wlan.computedAtMs, now - wlan.computedAtMs, scan.count);
    LbsPosition position;
    // A stored position leads to CheckNeighbours() by way of setLastPosition(). After a failure it
    // is called directly, but only when the scan held at least two access points.
    if (ComputeWlanPosition(m_posContext, scan, position) == 0)
        StoreComputedPosition(position, kLbsSourceWlan);
    else if (scan.count > 1)
        GetConEngine()->CheckNeighbours();
    // The scan is used up whether or not a position came out of it, so the next computation
    // depends on a new scan.
    m_wlanMgr->ClearCurrentScan();
    wlan.computedAtMs = now;
}

// Returns 1 once an estimate is reached, even if no manager was there to save it; the Saved figure
// in the log tells the two cases apart.
int32_t LXLBSEngine::ComputeAndSaveWlanAp(const LbsWlanMeasRecord& record) {
    LbsApEstimate estimate;
    int32_t strongest = 0;
    const uint8_t* m = record.mac;
    const uint32_t samples = record.sampleCount;
    if (ComputeApPosition(m_posContext, record, estimate, strongest) != 0) {
        LbsDebugPrint(kLbsLevelDebug,
                      "ComputeAndSaveWlanAp NOT computed. Recs %d. "
                      "MAC(%02X:%02X:%02X:%02X:%02X:%02X)\n",
                      static_cast<int32_t>(samples), m[0], m[1], m[2], m[3], m[4], m[5]);
        return 0;
    }
    LbsWlanApFix fix;
    std::memcpy(fix.mac, record.mac, sizeof(fix.mac));
    // Held to the signed 8-bit range: -130 is saved as -128 and does not wrap to 126.
    fix.rssi = static_cast<int8_t>(std::clamp(strongest, -128, 127));
    fix.flags = estimate.flags;
    fix.latitude = estimate.latitude;
    fix.longitude = estimate.longitude;
    fix.altitude = estimate.altitude;
    fix.uncertainty = estimate.uncertainty;
    int32_t saved = 0;
    if (m_wlanMgr) {
        m_wlanMgr->SaveAp(fix);
        saved = 1;
    }
    LbsDebugPrint(kLbsLevelDebug,
                  "ComputeAndSaveWlanAp computed. Recs %d. Saved %d. "
                  "MAC(%02X:%02X:%02X:%02X:%02X:%02X)\n",
                  static_cast<int32_t>(samples), saved, m[0], m[1], m[2], m[3], m[4], m[5]);
    return 1;
}

// ---- Sessions ---------------------------------------------------------------

void LXLBSEngine::StartGpsRequest(uint32_t intervalMs, int32_t maximumUncertaintyM, void* context) {
    LxRequest* request = nullptr;
    LbsLxEngine* gnss = m_gpsLink.Engine();
    // A request is made here only when NoEngineAtInit() is true and an engine is present now. The
    // other branch covers both a request that already runs and the lack of an engine.
    if (m_gpsLink.NoEngineAtInit() && gnss) {
        request = gnss->MakePosReqPeriodic(intervalMs, -1, maximumUncertaintyM, OnEngineFix);
        if (request)
            gnss->StartRequest(request);
    } else {
        LbsDebugPrint(kLbsLevelDebug, "pos request started or no LxEngine\n");
    }
    // The session counts as running even without a request, whose place is then 0, because the
    // host is asked for fixes through the callback below as well.
    LbsPositionSlotOps::SetSession(m_slots, 1, reinterpret_cast<uintptr_t>(request));
    const LbsGpsCallbacks& callbacks = m_gpsLink.Callbacks();
    if (callbacks.cbLbsGpsReqLocationPeriodic) {
        LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsGpsReqLocationPeriodic(%d,%d)",
                    static_cast<int32_t>(intervalMs), maximumUncertaintyM);
        callbacks.cbLbsGpsReqLocationPeriodic(static_cast<int32_t>(intervalMs), maximumUncertaintyM,
                                              context);
    }
}

// Only records the terms of the session; GNSS and the reports are started by StartGpsRequest() and
// StartPeriodicReports(). The callbacks are copied, so the caller's structure may go away, but
// context must stay usable for as long as notifications can come. A null pointer gives an empty
// set.
int32_t LXLBSEngine::StartPeriodicSession(uint32_t intervalMs, int32_t maximumUncertaintyM,
                                          const LbsAppCallbacks* callbacks, void* context) {
    LbsDebugPrint(kLbsLevelDebug, "LXLBSEngine::StartPeriodicSession\n");
    m_session.maximumUncertaintyM = maximumUncertaintyM;
    m_session.pending = 0;
    m_session.intervalMs = intervalMs;
    m_session.context = context;
    m_session.startMs = LbsOsGetMsTime();
    m_session.callbacks = callbacks ? *callbacks : LbsAppCallbacks{};
    return 0;
}

// The slots become active before the managers start, so a position from the very first report is
// not passed over for an inactive slot.
void LXLBSEngine::StartPeriodicReports() {
    m_slots.slots[kLbsSourceRil - 1].active = 1;
    m_slots.slots[kLbsSourceWlan - 1].active = 1;
    if (m_rilMgr)
        m_rilMgr->Start();
    if (m_wlanMgr)
        m_wlanMgr->Start();
}

// The slots stay active, unlike in Destroy(), so positions already stored can still be chosen
// while they are recent enough.
void LXLBSEngine::StopPeriodicReportsAndSave() {
    if (m_rilMgr) {
        m_rilMgr->Stop();
        m_rilMgr->Save();
    }
    if (m_wlanMgr) {
        m_wlanMgr->Stop();
        m_wlanMgr->Save();
    }
}

void LXLBSEngine::StopGnss() {
    m_gpsLink.StopRequests();
    LbsPositionSlotOps::SetSession(m_slots, 0, 0);
}

// 0 stands for three cases: no clock, a clock behind the session's start, and the first
// millisecond of the session. CheckUpdateSession() treats them alike and reports nothing.
uint32_t LXLBSEngine::GetSessionTimeMs() const {
    const uint32_t now = LbsOsGetMsTime();
    if (now == 0) {
        LbsDebugPrint(kLbsLevelWarning, "LBS:GetSessionTimeMs: No OS get_time callback\n");
        return 0;
    }
    if (now < m_session.startMs) {
        LbsDebugPrint(kLbsLevelWarning,
                      "LBS:GetSessionTimeMs: currentTimeMs %u is less than m_start_time %u\n", now,
                      m_session.startMs);
        return 0;
    }
    return now - m_session.startMs;
}

// Looks for a position within the session's uncertainty limit and, failing that, sends the best
// one found. Returns 1 only when the limit was met, so 0 does not mean that the application heard
// nothing.
int32_t LXLBSEngine::CheckUpdateSession() {
    const uint32_t t = GetSessionTimeMs();
    if (t == 0) {
        LbsDebugPrint(kLbsLevelDebug, "LBS:CheckUpdateSession: currentTimeMs %u is invalid\n", t);
        return 0;
    }
    // GNSS is judged by the session's interval, RIL and WLAN by kChoiceWindowMs. Both starts are
    // held at 0 in a young session: with an interval of 5000, t = 3000 gives 0 and t = 12000 gives
    // 7000.
    const uint32_t periodStart = t < m_session.intervalMs ? 0 : t - m_session.intervalMs;
    const uint32_t windowStart = t < kChoiceWindowMs ? 0 : t - kChoiceWindowMs;
    const int32_t maximum = m_session.maximumUncertaintyM;
    const LbsPosition* used = nullptr;
    const LbsPosition* best = nullptr;
    uint8_t satelliteCount = m_slots.satelliteCount;
    // Slot times are library times; the session's windows count from its start.
    const auto storedInSession = [this](const LbsPositionSlot& s) {
        // A slot filled before the session counts as time 0, so it can still be reported while the
        // window also starts at 0.
        return s.storedAtMs >= m_session.startMs ? s.storedAtMs - m_session.startMs : 0;
    };

    const LbsPositionSlot& gnss = m_slots.slots[0];
    if (gnss.enabled && gnss.active && storedInSession(gnss) >= periodStart) {
        const LbsPosition& p = gnss.position;
        // Even an invalid or too coarse fix becomes the first best, so there is something to send
        // if no source meets the limit.
        best = &p;
        if (p.valid && static_cast<int32_t>(p.horizontalUncertainty) <= maximum) {
            used = &p;
            LbsDebugPrint(kLbsLevelDebug,
                          "LBS: CheckUpdateSession: Use GPS position lt %u acc %u lat/lon %f/%f\n",
                          gnss.storedAtMs, p.horizontalUncertainty, p.latitude, p.longitude);
        } else {
            LbsDebugPrint(kLbsLevelDebug,
                          "LBS: CheckUpdateSession1: Cannot Use GPS position st %d lt %u ct %u vl "
                          "%d ha %d am %d\n",
                          gnss.active, gnss.storedAtMs, t, p.valid,
                          static_cast<int32_t>(p.horizontalUncertainty), maximum);
            LbsDebugPrint(kLbsLevelDebug,
                          "LBS: CheckUpdateSession1: But save GPS position as the best so far: vl "
                          "%d ha %d am %d, lat/lon %f/%f\n",
                          p.valid, static_cast<int32_t>(p.horizontalUncertainty), maximum,
                          p.latitude, p.longitude);
        }
    }
    struct Candidate {
        int index;
        const char* use;
        const char* cannot;
        const char* saved;
    };
    static const Candidate kCandidates[] = {
        {1, "LBS: CheckUpdateSession: Use RIL position lt %u acc %u lat/lon %f/%f\n",
         "LBS: CheckUpdateSession1: Cannot Use RIL position st %d lt %u ct %u ha %d am %d\n",
         "LBS: CheckUpdateSession1: But save RIL position as the best so far: vl %d ha %d am %d, "
         "lat/lon %f/%f\n"},
        {2, "LBS: CheckUpdateSession: Use WLAN position lt %u acc %u lat/lon %f/%f\n",
         "LBS: CheckUpdateSession1: Cannot Use WLAN position st %d lt %u ct %u ha %d am %d\n",
         "LBS: CheckUpdateSession1: But save WLAN position as the best so far: vl %d ha %d am %d, "
         "lat/lon %f/%f\n"},
    };
    for (const Candidate& c : kCandidates) {
        const LbsPositionSlot& s = m_slots.slots[c.index];
        if (!s.enabled || !s.active || storedInSession(s) < windowStart)
            continue;
        const LbsPosition& p = s.position;
        // An invalid best gives way to any slot in the window; otherwise only a smaller
        // uncertainty wins, and a tie keeps the earlier source.
        const bool becomesBest =
            !best || !best->valid || p.horizontalUncertainty < best->horizontalUncertainty;
        if (becomesBest)
            best = &p;
        const bool isUsed = static_cast<int32_t>(p.horizontalUncertainty) <= maximum;
        if (isUsed) {
            used = &p;
            LbsDebugPrint(kLbsLevelDebug, c.use, s.storedAtMs, p.horizontalUncertainty, p.latitude,
                          p.longitude);
        } else {
            LbsDebugPrint(kLbsLevelDebug, c.cannot, s.active, s.storedAtMs, t,
                          static_cast<int32_t>(p.horizontalUncertainty), maximum);
            if (becomesBest)
                LbsDebugPrint(kLbsLevelDebug, c.saved, p.valid,
                              static_cast<int32_t>(p.horizontalUncertainty), maximum, p.latitude,
                              p.longitude);
        }
        if (c.index == kLbsSourceRil - 1 && (becomesBest || isUsed))
            satelliteCount = 0;
    }
    // The callback is tested here, so NotifyAppWithPosition() may call it without a check.
    if ((used || best) && m_session.callbacks.cbLbsAppNotifyPosition)
        NotifyAppWithPosition(used ? *used : *best, satelliteCount);
    return used ? 1 : 0;
}

void LXLBSEngine::NotifyAppWithPosition(const LbsPosition& position, uint8_t satelliteCount) {
    LbsGpsFix fix;
    fix.position = position;
    fix.satelliteCount = satelliteCount;
    // The satellite array is copied whole whatever the source of the position; satelliteCount
    // tells the reader how much of it applies.
    std::copy(m_slots.satellites, m_slots.satellites + LbsGpsFix::kMaxSatellites, fix.satellites);
    LbsDebugPrint(kLbsLevelDebug,
                  "LBS: NotifyAppWithPosition: TRY and SET position lat/lon %f/%f\n",
                  position.latitude, position.longitude);
    LbsApiTrace(
        kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsAppNotifyPosition(%8.6f, %8.6f, %d, %d) %s",
        position.latitude, position.longitude,
        (position.flags & LbsPosition::kAltitudePresent) ? position.altitude : kAbsentFigure,
        HasUncertainty(position) ? static_cast<int32_t>(position.horizontalUncertainty)
                                 : kAbsentFigure,
        position.valid ? "valid" : "invalid");
    // The fix lives on this method's stack, so the application must copy what it wants to keep
    // before its callback returns.
    m_session.callbacks.cbLbsAppNotifyPosition(&fix, m_session.context);
}

// ---- Assistance -------------------------------------------------------------

void LXLBSEngine::RequestAssistantData(int32_t mode, uint32_t mask) {
    constexpr uint32_t kReferenceTime = 1u << 0;
    constexpr uint32_t kReferenceLocation = 1u << 1;
    constexpr uint32_t kNavigationModel = 1u << 2;
    // The connection engine is asked when mode is 0 or when no reference location is wanted.
    // Otherwise the answer comes from the cached position alone: mode 1 with mask 7 passes that
    // position on and requests neither time nor navigation model.
    if (mode == 0 || !(mask & kReferenceLocation)) {
        LbsConEngine* con = GetConEngine();
        if (mask & kReferenceTime)
            con->onRequestReferenceTime();
        if (mask & kReferenceLocation) {
            m_gpsLink.SetFirstReferenceLocation();
            con->onRequestReferenceLocation();
        }
        if (mask & kNavigationModel)
            con->onRequestNavigationModel();
        return;
    }
    // Without a fresh position there is no answer at all: the GNSS engine receives nothing and the
    // connection engine is not asked instead.
    if (!IsLastGpsPositionFresh())
        return;
    const LbsPosition& p = m_lastGpsPosition;
    LbsDebugPrint(kLbsLevelDebug, "Set RL: (%lf, %lf, %d) unc %d\n", p.latitude, p.longitude,
                  p.altitude, static_cast<int32_t>(p.horizontalUncertainty));
    LbsAssistanceRecord record;
    record.kind = LbsAssistanceRecord::kCachedPosition;
    record.cachedPosition.flags = p.flags;
    record.cachedPosition.latitude = p.latitude;
    record.cachedPosition.longitude = p.longitude;
    record.cachedPosition.altitude = p.altitude;
    record.cachedPosition.horizontalUncertainty = p.horizontalUncertainty;
    m_gpsLink.SetAssistantData(record);
}
