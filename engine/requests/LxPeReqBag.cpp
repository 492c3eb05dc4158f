/*
 * Keeps the position engine's open requests, each served by a handler built in a fixed slot of the
 * bag's own storage. AddNewRequest places a request, the setters and OnEpoch pass new data to the
 * handlers, OutputNmea gives them their sentences, and Cleanup destroys the ones that are
 * complete. A failed or terminated request therefore stays in its slot until a later Cleanup.
 * handlers_, usedSlots_, activeKinds_ and primary_ describe the same set of requests and have to
 * change together. Several of the queries at the end answer from primary_, the slot of the request
 * with the least time left, or from saved values while a restored primary stands in for it.
 */
#include "engine/requests/LxPeReqBag.h"

#include <cstring>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxUtils.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/LxPePfmStats.h"
#include "engine/requests/LxPeRqMeasFields.h"

namespace {

constexpr const char* kModule = "lxpe_reqbag";
constexpr uint8_t kZoneBag = 167;
constexpr uint8_t kZoneDone = 13;
constexpr uint8_t kZoneNmea = 22;
constexpr uint32_t kSentenceBytes = 256;

// Falls back to 0 when there is no LxUtils instance.
uint32_t HostMs() {
    LxUtils* utils = LxUtils::Instance();
    return utils != nullptr ? utils->GetTimeMs() : 0;
}

// The bound 5 is the last index of kNames, so a name added to the table needs the bound raised
// too.
const char* CntinName(int32_t status) {
    static const char* const kNames[] = {"LX_CNTIN_NO_INPUT",  "LX_CNTIN_OK",
                                         "LX_CNTIN_NOK",       "LX_CNTIN_NOT_USED",
                                         "LX_CNTIN_USER_DEAD", "LX_CNTIN_USER_CANCEL"};
    return status >= 0 && status <= 5 ? kNames[status] : "UNKNOWN";
}

}  // namespace

// owner may be null, as Cleanup tests it before calling back. smoothers_ is given arrays that are
// members of this bag, so the table and its storage share one lifetime.
LxPeReqBag::LxPeReqBag(const LxSettings* settings, LxPeReqBagOwner* owner, uint8_t recovery)
    : smoothers_(smootherStorage_, sizeof(LxPeCodeSmoother), 0, smootherIndex_, kSmootherIds,
                 smootherSlots_, kSmoothers),
      nmea_(settings),
      recovery_(recovery),
      settings_(settings),
      owner_(owner) {
    smoothers_.Reset();
}

// Has to come before AddNewRequest, since Build passes links_ to the handler constructors that
// take it.
void LxPeReqBag::SetHandlerLinks(const LxPeRqHdlrLinks& links) {
    links_ = links;
}

// Constructs the handler by placement new in blocks_[slot], so it must be ended through FreeSlot
// and never with delete, and a block must be large and aligned enough for the biggest handler
// type. A kind without its own case gets LxPeRqHdlrCommon.
LxPeRqHdlr* LxPeReqBag::Build(LxRequest* request, uint32_t now, int32_t slot, LxPeKF* kf) {
    void* block = blocks_[slot];
    const uint16_t id = nextId_;
    if (settings_ != nullptr) {
        // Read again for each new request, so a changed setting reaches handlers built after the
        // change.
        links_.platformFlags = settings_->GetPlatformSpecificFlag();
    }
    switch (request->kind) {
        case LX_REQ_PERIODIC:
            return new (block) LxPeRqHdlrPeriodic(request, now, id, &nmea_, kf);
        case LX_REQ_SINGLE_SHOT:
            return new (block) LxPeRqHdlrSingleShot(request, now, id, &nmea_, links_, kf);
        case LX_REQ_MEAS_SINGLE_SHOT:
            return new (block) LxPeRqHdlrMeasSingleShot(request, now, id, &nmea_, links_, this);
        case LX_REQ_MEAS_PERIODIC:
            return new (block) LxPeRqHdlrMeasPeriodic(request, now, id, &nmea_, links_, this);
        case LX_REQ_COLLECT_EPH:
            return new (block) LxPeRqHdlrCollectEph(request, now, id, &nmea_, links_);
        case LX_REQ_QUERY_CNTIN:
            return new (block) LxPeRqHdlrQueryCntin(request, now, id, &nmea_);
        case LX_REQ_QUERY_SYNCIN:
            return new (block) LxPeRqHdlrSyncin(request, now, id, &nmea_, links_);
        case LX_REQ_TIMER:
            return new (block)
                LxPeRqHdlrTimer(request, now, id, &nmea_, links_.pump, static_cast<int16_t>(slot));
        case LX_REQ_FACTORY_TEST:
            return new (block) LxPeRqHdlrFactTest(request, now, id, &nmea_, links_.noiseFigureDb);
        case LX_REQ_QUERY_RQD_ASST_DATA:
            return new (block) LxPeRqHdlrQueryRqdAsst(request, now, id, &nmea_);
        case LX_REQ_QUERY_GPS_DATA:
            return new (block) LxPeRqHdlrQueryGpsData(request, now, id, &nmea_, links_);
        case LX_REQ_PLATFORM_TEST:
            return new (block) LxPeRqHdlrPlatformTest(request, now, id, &nmea_);
        case LX_REQ_GEOFENCE:
            return new (block) LxPeRqHdlrGeofence(request, now, id, &nmea_, links_);
        case LX_REQ_BREADCRUMB:
            return new (block) LxPeRqHdlrBreadcrumb(request, now, id, &nmea_);
        default:
            return new (block) LxPeRqHdlrCommon(request, now, id, &nmea_);
    }
}

// Terminating first lets Cleanup find handlers complete. Cleanup can call
// owner_->StartWarmStandbyTimers, so an owner that was given must outlive the bag.
LxPeReqBag::~LxPeReqBag() {
    TerminateAll();
    Cleanup();
    // A handler that does not complete on termination still goes with the bag.
    for (int32_t slot = NextUsed(0); slot < kSlots; slot = NextUsed(slot + 1)) {
        if (handlers_[slot] != nullptr) {
            LxRequest* request = handlers_[slot]->Request();
            FreeSlot(slot);
            LxRequest::Destroy(request);
        }
    }
}

// Ends the handler's life without releasing memory, since the block belongs to the bag. The slot
// must hold a handler. The request stays alive, and activeKinds_ and primary_ are not touched, so
// the caller has to fetch the request beforehand and bring those two up to date.
void LxPeReqBag::FreeSlot(int32_t slot) {
    handlers_[slot]->~LxPeRqHdlr();
    handlers_[slot] = nullptr;
    usedSlots_.Remove(static_cast<uint32_t>(slot));
}

// Returns 1 once the request has a slot, after which Cleanup will destroy it, and 0 when it was
// turned down, in which case it is not destroyed here. A second LX_REQ_QUERY_SYNCIN and a full bag
// are reported through onStart with 4 and 3; a null request or a kind out of range gives only the
// 0. outId and outTimedOut may be null, and outId is written on success alone.
int LxPeReqBag::AddNewRequest(LxRequest* request, uint32_t now, LxPeKF* kf, uint16_t* outId,
                              uint8_t* outTimedOut) {
    if (outTimedOut != nullptr) {
        *outTimedOut = 0;
    }
    if (request == nullptr) {
        return 0;
    }
    WalkGuard guard(*this);
    if (request->kind == LX_REQ_QUERY_SYNCIN && HasKind(LX_REQ_QUERY_SYNCIN)) {
        if (request->onStart != nullptr) {
            request->onStart(request, 4);
        }
        return 0;
    }
    // The first request fixes the offset between the two clocks: host 50000 at lms 2000 gives
    // 48000. The unsigned subtraction still holds after one counter has wrapped. In recovery the
    // offset has to come from SetLms2Os instead.
    if (lms2Os_ == kNoOffset && recovery_ == 0) {
        const uint32_t host = HostMs();
        lms2Os_ = host - now;
        lxpe_Log(kZoneBag, "LxPeReqBag::SetLms2OsTimer:  LmsNow:%lu  OSTimeNow:%lu  Lms2OS:%lu\n",
                 now, host, lms2Os_);
        for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
            LxPeRqHdlr* h = handlers_[at];
            if (h != nullptr) {
                h->SetLms2Os(lms2Os_);
            }
        }
    }
    // Takes the lowest free slot. Slots are reused, so their order says nothing about the age of
    // the requests.
    int32_t slot = -1;
    for (int32_t i = 0; i < kSlots; ++i) {
        if (handlers_[i] == nullptr) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        if (request->onStart != nullptr) {
            request->onStart(request, 3);
        }
        return 0;
    }
    // Tested before Build and before the shift into activeKinds_, so a bad kind neither gets a
    // handler nor sets a stray bit.
    if (request->kind >= kLxRequestKinds) {
        LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
        return 0;
    }
    LxPeRqHdlr* handler = Build(request, now, slot, kf);
    // Build has already given this value to the handler; incrementing before that call would make
    // the handler's id differ from the one returned in outId.
    const uint16_t id = nextId_++;
    lxpe_Log(14, "AddNewRequest(id:%d) ", id);
    LxRequest::Dump(request, 14);
    handlers_[slot] = handler;
    if (lms2Os_ != kNoOffset) {
        handler->SetLms2Os(lms2Os_);
    }
    activeKinds_ |= 1u << request->kind;
    usedSlots_.Add(static_cast<uint32_t>(slot));
    // The timeouts are brought up to date before the handler is asked whether it ran out at the
    // start. A request that did still holds its slot and returns 1, but it does not trigger a new
    // choice of primary.
    handler->UpdateTimeouts(now);
    if (!handler->TimedOutAtStart()) {
        RecomputePrimary();
    } else if (outTimedOut != nullptr) {
        *outTimedOut = 1;
    }
    lxpe_Log(kZoneBag, "LxPeReqBag::ReqHdlr[%d]:  ReqElapsed:%lu  ReqStart:%lu\n", id,
             handler->GetReqElapsedTimeMs(), request->startTickMs);
    if (outId != nullptr) {
        *outId = id;
    }
    return 1;
}

// Destroys completed handlers together with their requests and then chooses the primary again.
// While cleanupAllowed_ is 0 it does nothing, so completed requests can linger in their slots.
void LxPeReqBag::Cleanup() {
    if (cleanupAllowed_ == 0) {
        lxpe_Log(kZoneBag, "LxPeReqBag::Cleanup - Denied - Not allowed to cleanup requests");
        return;
    }
    WalkGuard guard(*this);
    // Compared with the state after the walk, so the warm standby timers start only when this call
    // removes the last measurement request, not when there was none to begin with.
    const bool measBefore = HasKind(LX_REQ_MEAS_SINGLE_SHOT) || HasKind(LX_REQ_MEAS_PERIODIC);
    // The walk goes on from slot + 1, so freeing the current slot does not upset it.
    for (int32_t slot = NextUsed(0); slot < kSlots; slot = NextUsed(slot + 1)) {
        LxPeRqHdlr* h = handlers_[slot];
        if (h == nullptr) {
            continue;
        }
        h->Cleanup();
        if (!h->IsComplete()) {
            continue;
        }
        // Request and kind are read now because FreeSlot destroys the handler that supplies them.
        LxRequest* request = h->Request();
        const uint32_t kind = h->Kind();
        lxpe_Log(kZoneDone, "RequestDone ");
        LxRequest::Dump(request, kZoneDone);
        FreeSlot(slot);
        LxRequest::Destroy(request);
        bool another = false;
        for (int32_t otherAt = NextUsed(0); otherAt < kSlots; otherAt = NextUsed(otherAt + 1)) {
            LxPeRqHdlr* other = handlers_[otherAt];
            if (other != nullptr && other->Kind() == kind) {
                another = true;
            }
        }
        // activeKinds_ has one bit per kind and no count: with two LX_REQ_PERIODIC requests, the
        // bit must survive the end of the first. Shifting by 32 or more would be undefined, hence
        // the range test.
        if (!another && kind < 32) {
            activeKinds_ &= ~(1u << kind);
        }
    }
    RecomputePrimary();
    const bool measAfter = HasKind(LX_REQ_MEAS_SINGLE_SHOT) || HasKind(LX_REQ_MEAS_PERIODIC);
    if (measBefore && !measAfter && owner_ != nullptr) {
        owner_->StartWarmStandbyTimers();
    }
}

// Hands the request in the lowest used slot back to the caller, who then owns it; only the handler
// is destroyed. Completion is not asked for and the owner is not called. Null means the bag is
// empty, so a caller can drain it in a loop.
LxRequest* LxPeReqBag::RemoveFirst() {
    for (int32_t slot = NextUsed(0); slot < kSlots; slot = NextUsed(slot + 1)) {
        if (handlers_[slot] != nullptr) {
            LxRequest* request = handlers_[slot]->Request();
            const uint32_t kind = handlers_[slot]->Kind();
            FreeSlot(slot);
            bool another = false;
            for (int32_t otherAt = NextUsed(0); otherAt < kSlots; otherAt = NextUsed(otherAt + 1)) {
                LxPeRqHdlr* other = handlers_[otherAt];
                if (other != nullptr && other->Kind() == kind) {
                    another = true;
                }
            }
            if (!another && kind < 32) {
                activeKinds_ &= ~(1u << kind);
            }
            RecomputePrimary();
            return request;
        }
    }
    return nullptr;
}

// Time until the request's timeout, never below 0: 30 s with 12500 ms elapsed leaves 17500, and
// with 31000 elapsed leaves 0.
int64_t LxPeReqBag::RemainingMs(const LxPeRqHdlr& h) const {
    const LxRequest* r = h.Request();
    uint32_t elapsed = h.GetReqElapsedTimeMs();
    // In recovery without an offset the elapsed time is taken from the host clock and the
    // request's start tick instead of from the handler.
    if (recovery_ != 0 && lms2Os_ == kNoOffset) {
        elapsed = HostMs() - r->startTickMs;
    }
    // Signed 64-bit arithmetic lets an overrun go negative, to be clamped, where unsigned
    // arithmetic would wrap to a huge remaining time.
    int64_t left = static_cast<int64_t>(r->timeoutSec) * 1000 - static_cast<int64_t>(elapsed);
    return left < 0 ? 0 : left;
}

// Chooses the request with the least time left. Whatever primary_ held is overwritten,
// kRestoredPrimary included, so from then on the saved values of a restored request no longer
// answer the queries.
void LxPeReqBag::RecomputePrimary() {
    int32_t best = kNoPrimary;
    int64_t bestLeft = 0;
    // The first pass considers only kinds in kPrimaryKinds; the second admits any kind and runs
    // only if the first found nothing. kNoPrimary therefore remains only when there is no handler
    // at all.
    for (int pass = 0; pass < 2 && best == kNoPrimary; ++pass) {
        for (int32_t slot = NextUsed(0); slot < kSlots; slot = NextUsed(slot + 1)) {
            const LxPeRqHdlr* h = handlers_[slot];
            if (h == nullptr) {
                continue;
            }
            const bool primaryKind = h->Kind() < 32 && (kPrimaryKinds & (1u << h->Kind())) != 0;
            if (pass == 0 && !primaryKind) {
                continue;
            }
            const int64_t left = RemainingMs(*h);
            // The strict comparison gives a tie to the lower slot. A request with a timeout of 0
            // counts as having 0 ms left and so wins over those with time remaining.
            if (best == kNoPrimary || left < bestLeft) {
                best = slot;
                bestLeft = left;
            }
        }
    }
    primary_ = best;
}

// Requests that run out here are not removed and primary_ is not chosen again; both wait for
// Cleanup.
void LxPeReqBag::UpdateTimeouts(uint32_t now) {
    WalkGuard guard(*this);
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        LxPeRqHdlr* h = handlers_[at];
        if (h != nullptr) {
            h->UpdateTimeouts(now);
        }
    }
}

// Replaces an offset that was set before the first lms arrived and rebases the handlers to it.
// Without an earlier offset there is nothing to rebase, and in recovery the offset is left alone.
void LxPeReqBag::OnFirstLms(uint32_t lms) {
    if (lms2Os_ == kNoOffset || recovery_ != 0) {
        return;
    }
    const uint32_t host = HostMs();
    lms2Os_ = host - lms;
    lxpe_Log(kZoneBag, "LxPeReqBag::SetLms2OsTimer:  LmsNow:%lu  OSTimeNow:%lu  Lms2OS:%lu\n", lms,
             host, lms2Os_);
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        LxPeRqHdlr* h = handlers_[at];
        if (h != nullptr) {
            h->RebaseToFirstLms(lms2Os_);
        }
    }
}

// The offset is stored as well as passed on, because AddNewRequest gives it to handlers added
// later.
void LxPeReqBag::SetLms2Os(uint32_t offset) {
    WalkGuard guard(*this);
    lms2Os_ = offset;
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        LxPeRqHdlr* h = handlers_[at];
        if (h != nullptr) {
            h->SetLms2Os(offset);
        }
    }
}

// Goes to each handler whatever its kind, as with the other setters that follow; the bag itself
// keeps no copy, so a request added afterwards has to wait for the next call.
void LxPeReqBag::SetFixReport(const LxPeFixReport* report, uint32_t flag) {
    WalkGuard guard(*this);
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        LxPeRqHdlr* h = handlers_[at];
        if (h != nullptr) {
            h->SetFixReport(report, flag);
        }
    }
}

// Judges the report that each handler itself returns, so SetFixReport has to run first for a new
// fix to count. Handlers without a report are passed over.
void LxPeReqBag::EvaluateFix() {
    WalkGuard guard(*this);
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        LxPeRqHdlr* h = handlers_[at];
        if (h == nullptr) {
            continue;
        }
        const LxPeFixReport* report = h->GetFixReport();
        if (report != nullptr) {
            h->SetFixStatus(report);
        }
    }
}

// frequency and uncertainty arrive as fractions and are passed on in parts per billion: 2.5e-8
// becomes 25.
void LxPeReqBag::SetCntinMeas(int32_t status, double frequency, double uncertainty) {
    WalkGuard guard(*this);
    lxpe_Log(79, "CNTIN:SetCntinMeas(%s, %.1f, %.1f)[PPB]\n", CntinName(status), frequency * 1e9,
             uncertainty * 1e9);
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        LxPeRqHdlr* h = handlers_[at];
        if (h != nullptr) {
            h->SetCntinStatus(status, frequency * 1e9, uncertainty * 1e9);
        }
    }
}

void LxPeReqBag::SetSyncinEvent(int32_t event, double captureLms) {
    WalkGuard guard(*this);
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        LxPeRqHdlr* h = handlers_[at];
        if (h != nullptr) {
            h->SetSyncinEvent(event, captureLms);
        }
    }
}

void LxPeReqBag::SetPreciseTime(const void* time, uint32_t kind) {
    WalkGuard guard(*this);
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        LxPeRqHdlr* h = handlers_[at];
        if (h != nullptr) {
            h->SetPreciseTime(time, kind);
        }
    }
}

void LxPeReqBag::SetPfmStats(const LxPePfmStats* stats) {
    WalkGuard guard(*this);
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        LxPeRqHdlr* h = handlers_[at];
        if (h != nullptr) {
            h->SetPfmStats(stats);
        }
    }
}

void LxPeReqBag::SetAsstStatus(const void* status) {
    WalkGuard guard(*this);
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        LxPeRqHdlr* h = handlers_[at];
        if (h != nullptr) {
            h->SetAsstStatus(status);
        }
    }
}

void LxPeReqBag::SetCwTestResult(int16_t present, int16_t final, double powerDbm,
                                 double relativeFrequency, double frequencyUnc, uint32_t selector) {
    WalkGuard guard(*this);
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        LxPeRqHdlr* h = handlers_[at];
        if (h != nullptr) {
            h->SetCwTestResult(present, final, powerDbm, relativeFrequency, frequencyUnc, selector);
        }
    }
}

// Fills parallel arrays, where index i of out, ids and states is the same fence, and returns the
// number of entries. Any of the arrays may be null; the others need room for max entries. Fences
// beyond max are left out without notice.
uint32_t LxPeReqBag::GetGeofences(uint32_t max, double (*out)[3], uint16_t* ids,
                                  uint8_t* states) const {
    uint32_t count = 0;
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        const LxPeRqHdlr* h = handlers_[at];
        if (count >= max) {
            break;
        }
        if (h == nullptr || h->Kind() != LX_REQ_GEOFENCE) {
            continue;
        }
        // The cast relies on the kind test above, as Build creates LxPeRqHdlrGeofence for exactly
        // this kind.
        const auto* fence = static_cast<const LxPeRqHdlrGeofence*>(h);
        if (out != nullptr) {
            out[count][0] = fence->LatitudeDeg();
            out[count][1] = fence->LongitudeDeg();
            out[count][2] = fence->RadiusM();
        }
        if (ids != nullptr) {
            ids[count] = fence->Id();
        }
        if (states != nullptr) {
            states[count] = fence->Inside();
        }
        ++count;
    }
    return count;
}

// Converts the position once and gives it, with the state for its id, to each fence named in the
// update. False means the conversion failed and no fence was told; true is returned even when no
// id matched.
bool LxPeReqBag::SetGeofenceUpdate(const LxPeGeofenceUpdate& update) {
    WalkGuard guard(*this);
    LxPeLla position{0.0, 0.0, 0.0};
    if (lxpe_EcefToLla(LxPeEcef{update.ecef[0], update.ecef[1], update.ecef[2]}, &position) == 0) {
        // Handing the fences a position that was never converted would report
        // a crossing at a made-up place; the update is dropped instead.
        LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
        return false;
    }
    // Limits the loop to the entries the update can hold, whatever its count says.
    const uint32_t count = update.count < LxPeGeofenceUpdate::kMaxFences
                               ? update.count
                               : LxPeGeofenceUpdate::kMaxFences;
    for (uint32_t i = 0; i < count; ++i) {
        for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
            LxPeRqHdlr* h = handlers_[at];
            // Matching goes by request id, so an id whose request has already gone is simply
            // skipped.
            if (h != nullptr && h->Kind() == LX_REQ_GEOFENCE && h->Id() == update.ids[i]) {
                static_cast<LxPeRqHdlrGeofence*>(h)->OnGeofenceUpdate(update.lms, update.states[i],
                                                                      position);
            }
        }
    }
    return true;
}

// A single-shot measurement request is enough by itself. With only periodic ones the primary
// request decides, whatever its kind: a timeout of 10 s turns smoothing on, 9 s does not.
bool LxPeReqBag::SmoothingWanted() const {
    if (HasKind(LX_REQ_MEAS_SINGLE_SHOT)) {
        return true;
    }
    if (!HasKind(LX_REQ_MEAS_PERIODIC)) {
        return false;
    }
    const LxPeRqHdlr* p = GetHandler(primary_);
    if (p != nullptr) {
        return p->Request()->timeoutSec >= 10;
    }
    // A restored primary has no handler yet, so its saved timeout stands in.
    return primary_ == kRestoredPrimary && savedTimeoutS_ >= 10;
}

// Updates the code smoothers first and calls OnEpoch last, so that the measurement handlers, which
// were built with a pointer to this bag, can get this epoch's values from GetSmoothedMs. OnEpoch
// runs even without a manager or when smoothing is not wanted.
void LxPeReqBag::ProcessMeasurements(LxPeMsmtMgr* msmtMgr) {
    if (msmtMgr != nullptr && SmoothingWanted()) {
        const LxSet96& measured = msmtMgr->GetValidSet();
        const uint32_t lms = msmtMgr->GetMsmtLms();
        for (uint16_t i = 0; i < msmtMgr->GetMeasuredCount(); ++i) {
            const LxMeSigMeas* m = msmtMgr->GetMeasuredAt(i);
            if (m == nullptr || !smoothers_.CheckId(m->svId)) {
                continue;
            }
            auto* s = static_cast<LxPeCodeSmoother*>(smoothers_.Find(m->svId));
            if (s == nullptr) {
                s = static_cast<LxPeCodeSmoother*>(smoothers_.GetOrAlloc(m->svId));
                // A full table makes room from the SVs no longer measured.
                for (uint32_t sv = 0; s == nullptr && sv < kSmootherIds; ++sv) {
                    // Only an SV missing from this epoch's valid set gives up its smoother. Until
                    // room is needed, an SV that drops out keeps its history.
                    if (smoothers_.Find(sv) != nullptr && measured.IsNotMember(sv) != 0) {
                        smoothers_.Release(sv);
                        s = static_cast<LxPeCodeSmoother*>(smoothers_.GetOrAlloc(m->svId));
                    }
                }
                // With the whole table taken by SVs still measured, this one goes unsmoothed for
                // the epoch.
                if (s == nullptr) {
                    continue;
                }
                // The entry may have served another SV, whose history must not leak into this one.
                s->Reset();
            }
            const bool tracking =
                m->Has(LxMeSigMeas::kCodePeakValid) && m->Has(LxMeSigMeas::kEpochCountValid);
            // Dividing by the speed of light puts the carrier phase in seconds, like the code time
            // it is paired with.
            const double carrierS = m->carrierPhaseM / LxPeCodeSmoother::kSpeedOfLight;
            // Doppler stands in only when the code is tracked but the carrier is not valid.
            // Without tracking the carrier value is passed, and the last argument tells the
            // smoother so.
            const bool useDoppler = tracking && !m->Has(LxMeSigMeas::kCarrierValid);
            s->Update(m->svId, lxpe_meas::CodeTimeS(*m), useDoppler ? m->doppler : carrierS, lms,
                      lxpe_meas::MeasTimeMs(*m), useDoppler, !tracking);
        }
    }
    OnEpoch(msmtMgr);
}

// 0.0 also stands for an SV that is out of range or has no smoother, so callers cannot tell these
// from a smoothed value of zero.
double LxPeReqBag::GetSmoothedMs(uint16_t svId) const {
    if (!smoothers_.CheckId(svId)) {
        return 0.0;
    }
    const auto* s = static_cast<const LxPeCodeSmoother*>(smoothers_.Find(svId));
    return s != nullptr ? s->GetSmoothedMs() : 0.0;
}

// The handlers stay in their slots; those that are then complete go with the next Cleanup that is
// allowed.
void LxPeReqBag::FailAll() {
    WalkGuard guard(*this);
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        LxPeRqHdlr* h = handlers_[at];
        if (h != nullptr) {
            h->Fail();
        }
    }
}

void LxPeReqBag::TerminateAll() {
    WalkGuard guard(*this);
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        LxPeRqHdlr* h = handlers_[at];
        if (h != nullptr) {
            h->Terminate();
        }
    }
}

// Finds the request by its address and stops at the match; a null or unknown request changes
// nothing. The request object lives on until Cleanup destroys it.
void LxPeReqBag::Terminate(const LxRequest* request) {
    WalkGuard guard(*this);
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        LxPeRqHdlr* h = handlers_[at];
        if (h != nullptr && request != nullptr && h->Request() == request) {
            lxpe_Log(14, "LxPeReqBag: terminate request %s\n", LxRequest::TypeName(request->kind));
            h->Terminate();
            return;
        }
    }
}

// Runs the full sentence sequence separately for each reporting handler that has a fix report. The
// order is the first standard sentence, the engine's own sentences, then the remaining standard
// ones. The handlers count these steps, so a step added or dropped here shifts their sequence.
void LxPeReqBag::OutputNmea(const NmeaExtras& extras) {
    WalkGuard guard(*this);
    constexpr uint32_t kHalPass = 1;
    const LxPePfmStats* stats = extras.stats;
    constexpr uint32_t kReporting = 0x391f;  // kinds 0-4, 8, 11, 12, 13
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        LxPeRqHdlr* h = handlers_[at];
        // The range test has to come first, since a shift by 32 or more is undefined.
        if (h == nullptr || h->Kind() >= 32 || (kReporting & (1u << h->Kind())) == 0) {
            continue;
        }
        const LxPeFixReport* report = h->GetFixReport();
        if (report == nullptr) {
            continue;
        }
        // Without the request's sentence callback and with the sentence log
        // off, no one receives the text: it is not formatted. The handler
        // still gets every step, with an empty text, since it keeps its own
        // sequence (first-sentence, rate divider, fix sentence) from them.
        const LxRequest* request = h->Request();
        const bool received =
            (request != nullptr && request->onNmea != nullptr) || LxUtils::IsLogEnabled(kZoneNmea);
        // nmea_ is shared by the handlers, so it starts afresh for each one; otherwise the second
        // handler would continue where the first one stopped.
        nmea_.Reset();
        nmea_.SetUtcField(*report);
        char text[kSentenceBytes];
        text[0] = '\0';
        auto send = [&](uint32_t kind) {
            const int16_t length = static_cast<int16_t>(std::strlen(text));
            // Logged only if the handler reports the sentence as sent and there is text, so the
            // empty steps leave no trace in the log.
            if (h->SendNmea(kind, report, text, length) != 0 && length > 0 &&
                LxUtils::IsLogEnabled(kZoneNmea)) {
                lxpe_Log(kZoneNmea, "LX_NMEA[%d][%s", h->Id(), text);
            }
        };
        auto next = [&]() {
            text[0] = '\0';
            return received ? nmea_.NextStandardSentence(*report, text, sizeof(text))
                            : nmea_.SkipStandardSentence(*report);
        };
        // The fix's first standard sentence, then the engine's own status
        // sentences, then the rest of the standard sequence.
        uint32_t kind = next();
        if (kind != 0 || text[0] != '\0') {
            send(kind);
        }
        if (received) {
            nmea_.BuildSta(*report, settings_ != nullptr ? settings_->GetMeChannelCount() : 0, text,
                           sizeof(text));
        }
        // Kind 0 marks the engine's own sentences, as opposed to the kinds that next returns for
        // the standard ones.
        send(0);
        if (received) {
            nmea_.BuildSat(*report, text, sizeof(text));
        }
        send(0);
        if (stats != nullptr) {
            if (received) {
                nmea_.BuildSio(*stats, text, sizeof(text));
            }
            send(0);
        }
        if (extras.tvq) {
            if (received) {
                nmea_.BuildTvq(*report, text, sizeof(text));
            }
            send(0);
        }
        if (LxPeNmeaGen::HasLsq(*report)) {
            if (received) {
                nmea_.BuildLsq(*report, text, sizeof(text));
            }
            send(0);
        }
        // Left out while the status equals kHalPass, unless the caller forces it.
        if (stats != nullptr && (extras.force || stats->HalStatus() != kHalPass)) {
            if (received) {
                nmea_.BuildPfm(*stats, text, sizeof(text));
            }
            send(0);
        }
        if (extras.pps) {
            if (received) {
                nmea_.BuildPps(*report, text, sizeof(text));
            }
            send(0);
        }
        // The limit of 64 steps ends the loop even if the generator never reports that it is done.
        for (int step = 0; step < 64 && !nmea_.IsDone(); ++step) {
            kind = next();
            // An empty result ends the sequence only once the generator is done; an empty step
            // before that is still sent, to keep the handler's count.
            if (kind == 0 && text[0] == '\0' && nmea_.IsDone()) {
                break;
            }
            send(kind);
        }
    }
}

// msmtMgr may be null and is passed on as it is.
void LxPeReqBag::OnEpoch(LxPeMsmtMgr* msmtMgr) {
    WalkGuard guard(*this);
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        LxPeRqHdlr* h = handlers_[at];
        if (h != nullptr) {
            h->OnEpoch(msmtMgr);
        }
    }
}

// Any index outside the slots gives null. The queries below rely on this: kNoPrimary and
// kRestoredPrimary must lie outside the slot range to be told apart from a real handler.
LxPeRqHdlr* LxPeReqBag::GetHandler(int32_t slot) const {
    return slot >= 0 && slot < kSlots ? handlers_[slot] : nullptr;
}

int32_t LxPeReqBag::GetRequestOfSlotKind(int32_t slot) const {
    const LxPeRqHdlr* h = GetHandler(slot);
    return h != nullptr ? static_cast<int32_t>(h->Kind()) : -1;
}

// The request still belongs to the bag, and the pointer is good only until the slot is freed.
LxRequest* LxPeReqBag::GetRequestOfSlot(int32_t slot) const {
    const LxPeRqHdlr* h = GetHandler(slot);
    return h != nullptr ? h->Request() : nullptr;
}

// Points into the handler itself, so it must not be kept across a Cleanup.
const LxPeHdlrFixState* LxPeReqBag::GetHandlerFixState(int32_t slot) const {
    const LxPeRqHdlr* h = GetHandler(slot);
    return h != nullptr ? &h->FixState() : nullptr;
}

// The mode is carried in the request's itemCount. The lowest slot wins if there are several such
// requests, and -1 means there is none.
int32_t LxPeReqBag::GetFactoryTestMode() const {
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        const LxPeRqHdlr* h = handlers_[at];
        if (h != nullptr && h->Kind() == LX_REQ_FACTORY_TEST) {
            return static_cast<int32_t>(h->Request()->itemCount);
        }
    }
    return -1;
}

// One periodic request anywhere in the bag rules the mode out. Otherwise the primary must be a
// single shot, plain or measurement, with at least 2 s of timeout; only a restored primary falls
// back to the saved flag.
bool LxPeReqBag::GetRareFixMode() const {
    if (HasKind(LX_REQ_PERIODIC)) {
        return false;
    }
    const LxPeRqHdlr* p = GetHandler(primary_);
    if (p != nullptr) {
        const uint32_t kind = p->Kind();
        if ((kind == LX_REQ_SINGLE_SHOT || kind == LX_REQ_MEAS_SINGLE_SHOT) &&
            p->Request()->timeoutSec >= 2) {
            lxpe_Log(14, "RareFixMode enabled by single shot request\n");
            return true;
        }
        return false;
    }
    if (primary_ == kRestoredPrimary) {
        lxpe_Log(14, "RareFixMode set to %s\n", rareFixMode_ != 0 ? "true" : "false");
        return rareFixMode_ != 0;
    }
    return false;
}

// A periodic request takes precedence over the primary, even if the primary has less time left.
// With neither, the saved accuracy of a restored primary is used, else -1.
int32_t LxPeReqBag::GetAccuracyMaskForKf() const {
    const LxPeRqHdlr* periodic = nullptr;
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        const LxPeRqHdlr* h = handlers_[at];
        if (h != nullptr && h->Kind() == LX_REQ_PERIODIC) {
            // There is no early exit, so among several periodic requests the one in the highest
            // slot decides.
            periodic = h;
        }
    }
    if (periodic != nullptr) {
        lxpe_Log(14, "LxPeReqBag::GetAccuracyMaskForKf  using periodic accuracy %ld\n",
                 periodic->Request()->accuracyM);
        return periodic->Request()->accuracyM;
    }
    const LxPeRqHdlr* p = GetHandler(primary_);
    if (p != nullptr) {
        return p->Request()->accuracyM;
    }
    return primary_ == kRestoredPrimary ? savedAccuracy_ : -1;
}

// Time left for the primary request. -1 means there is no limit to give, either for want of a
// primary or because its timeout is below 1 s, while 0 means the time is used up.
int32_t LxPeReqBag::GetResponseTimeMs() const {
    const LxPeRqHdlr* p = GetHandler(primary_);
    if (p == nullptr) {
        return primary_ == kRestoredPrimary ? static_cast<int32_t>(savedTimeoutS_) * 1000 -
                                                  static_cast<int32_t>(savedElapsedMs_)
                                            : -1;
    }
    const int32_t t = p->Request()->timeoutSec;
    if (t < 1) {
        return -1;
    }
    // Computed in 64 bits so that an overrun goes negative: 10 s with 12000 ms elapsed gives
    // -2000, returned as 0.
    const int64_t left = static_cast<int64_t>(t) * 1000 - p->GetReqElapsedTimeMs();
    return left < 0 ? 0 : static_cast<int32_t>(left);
}

// Despite the name, this looks at periods, not timeouts: it returns the shortest periodMs among
// the periodic and periodic measurement requests. Periods of 5000 and 1000 give 1000, and 0 is
// returned when there are no such requests.
uint32_t LxPeReqBag::GetTimeoutMs() const {
    uint32_t smallest = 0;
    for (int32_t at = NextUsed(0); at < kSlots; at = NextUsed(at + 1)) {
        const LxPeRqHdlr* h = handlers_[at];
        if (h == nullptr || (h->Kind() != LX_REQ_PERIODIC && h->Kind() != LX_REQ_MEAS_PERIODIC)) {
            continue;
        }
        const uint32_t period = h->Request()->periodMs;
        if (smallest == 0 || period < smallest) {
            smallest = period;
        }
    }
    return smallest;
}
