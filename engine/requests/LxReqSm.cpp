/*
 * Runs the receiver's life cycle as a hierarchical state machine driven by host requests,
 * assistance data, chip data and timers. Requests wait on a pending stack until the chip is awake,
 * then move into the bag, which serves them epoch by epoch. Assistance is stored first and flagged
 * in a bit mask, then applied in two stages, since some of it needs the chip's millisecond count.
 * The usual path is idle, wait for the chip, processing, standby and back to idle, with on-chip
 * positioning as a side state of processing. Public calls mostly dispatch at once on the caller's
 * stack, while chip bytes go through the event queue.
 */
#include "engine/requests/LxReqSm.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/frame/LxGpsWeek.h"
#include "engine/frame/LxPeCallbacks.h"
#include "engine/frame/LxPeSignal.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/requests/LxPosEng.h"

namespace {

constexpr const char* kModule = "lxposeng/req_mgr/lxreqsm";
constexpr uint8_t kZone = 14;
constexpr uint8_t kZoneActivate = 13;
// The drift rate of a reference-frequency status is given per year.
constexpr double kSecondsPerYear = 31556952.0;

// These handlers serve both as transition targets and as values to compare with GetState(), so
// they must be built from the same functions in both uses.
constexpr QStateHandler kIdle = LxState<LxReqSm, &LxReqSm::Idle>;
constexpr QStateHandler kStandby = LxState<LxReqSm, &LxReqSm::Standby>;
constexpr QStateHandler kOn = LxState<LxReqSm, &LxReqSm::On>;
constexpr QStateHandler kWait4me = LxState<LxReqSm, &LxReqSm::Wait4me>;
constexpr QStateHandler kWait4nullme = LxState<LxReqSm, &LxReqSm::Wait4nullme>;
constexpr QStateHandler kProcessing = LxState<LxReqSm, &LxReqSm::Processing>;
constexpr QStateHandler kOnchip = LxState<LxReqSm, &LxReqSm::Onchippositioning>;

// Kinds that keep the receiver awake for the wait-for-user timer.
constexpr uint32_t kAwakeKinds = 0x90f;
// Kinds whose activation asks for fresh signal aiding.
constexpr uint32_t kRegenKinds = 0x24f;
// Kinds that need positions from the filter.

uint32_t HostMs() {
    // Without the utilities object the time reads 0, so ages computed from it are 0 as well.
    LxUtils* utils = LxUtils::Instance();
    return utils != nullptr ? utils->GetTimeMs() : 0;
}

void AssertAt(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

// Turns a fraction into parts per billion, rounded to the nearest: 3.7e-8 gives 37. The result has
// 16 bits, so the fraction must stay below about 6.5e-5.
uint16_t Ppb(double fraction) {
    return static_cast<uint16_t>(fraction * 1e9 + 0.5);
}

}  // namespace

LxReqSm::LxReqSm(uint8_t zone, LxHsmEventPump* pump, LxSettings* settings, LxPosEng* posEng,
                 LxMeasEng* measEng, LxPeKF* kf, LxPeCallbacks* callbacks,
                 const LxReqSmConfig& config, uint8_t recovery)
    : LxHsmActive("pesmRqRtr", zone, LxState<LxReqSm, &LxReqSm::Initial>),
      pump_(pump),
      settings_(settings),
      posEng_(posEng),
      measEng_(measEng),
      kf_(kf),
      callbacks_(callbacks),
      config_(config),
      recovery_(recovery),
      bag_(settings, this, recovery),
      pmm_(zone, pump, kf, settings) {
    epochReport_.Clear();
    cntinAccuracy_ = settings_ != nullptr ? settings_->GetClockBUncertainty() : 0.0;
    cntinDurationMs_ = config_.cntinDurationMs;
    // The machine is started with its own ring as event queue and is registered with the pump
    // after that, so the pump does not meet a machine that has no queue.
    Start(kPriority, ring_, kQueueLength, nullptr);
    if (pump_ != nullptr) {
        pump_->Register(this);
    }
    SetHandlerLinks(LxPeRqHdlrLinks{});
}

// The caller's links are copied, and the pump and the sync-in owner are replaced by this machine's
// own, whatever the caller put there. The constructor passes empty links so that these two are in
// place from the start.
void LxReqSm::SetHandlerLinks(const LxPeRqHdlrLinks& links) {
    LxPeRqHdlrLinks own = links;
    own.pump = pump_;
    own.syncinOwner = this;
    bag_.SetHandlerLinks(own);
}

void LxReqSm::SetSyncinEvent(int32_t event, double captureLms) {
    bag_.SetSyncinEvent(event, captureLms);
    // The bag hears of the event first; on completion the capture is then disarmed, the
    // counterpart of armSYNCIN(1) when the request was activated.
    if (event == LxPeRqHdlrSyncin::LX_SYNCIN_STAT_COMPLETE && measEng_ != nullptr) {
        measEng_->armSYNCIN(0);
    }
}

LxReqSm::~LxReqSm() {
    // Timers go first, because each was armed with a pointer to this object. Destroying the
    // pending requests still calls their onStop, so the owners learn that no answer will come.
    for (LxHsmTimer* t : {&waitForUser_, &warmStandby1_, &warmStandby2_, &postEntry_, &engineTick_,
                          &watchdog_, &xeoRefresh_, &nvWrite_}) {
        t->Disarm();
    }
    DestroyAllPending();
    if (pump_ != nullptr) {
        pump_->Unregister(this);
    }
}

// The event lives on this stack frame and is dispatched synchronously, so the state's reaction is
// complete on return. A call made from within a handler nests inside it; use the queue where the
// reaction has to wait.
void LxReqSm::Deliver(uint8_t signal, uint8_t parameter) {
    const LxHsmEvent e{signal, parameter};
    Dispatch(&e);
}

bool LxReqSm::NoMeasEngine() const {
    return config_.noMeasEngine != 0 || measEng_ == nullptr;
}

bool LxReqSm::HasCntin() const {
    return settings_ != nullptr && settings_->HasTwoClocks() != 0;
}

bool LxReqSm::IsTimerArmed(uint8_t signal) const {
    // This list and kSignals are parallel and must keep the same order: entry i of one belongs to
    // entry i of the other. kSignals holds one-byte values, so sizeof gives the number of entries.
    const LxHsmTimer* timers[] = {&waitForUser_, &warmStandby1_, &warmStandby2_, &postEntry_,
                                  &engineTick_,  &watchdog_,     &xeoRefresh_,   &nvWrite_};
    static constexpr uint8_t kSignals[] = {PE2PE_WAIT_FOR_USER_TIMEOUT, PE2PE_WARM_STANDBY_TIMEOUT1,
                                           PE2PE_WARM_STANDBY_TIMEOUT2, PE2PE_POST_ENTRY_EVENT,
                                           PE2PE_ME_DISABLED_NO_MEAS,   PE2PE_WATCHDOG,
                                           PE2PE_XEO_REFRESH,           PE2PE_TIME_TO_WRITE_NVMEM};
    for (size_t i = 0; i < sizeof(kSignals); ++i) {
        if (kSignals[i] == signal) {
            return timers[i]->GetState() != LxHsmTimer::kDisarmed;
        }
    }
    // The engine tick timer serves two signals, the missing-measurement tick and the simulated
    // switch-off, so either one reports the same timer.
    if (signal == ME2PE_ME_IS_OFF) {
        return engineTick_.GetState() != LxHsmTimer::kDisarmed;
    }
    return false;
}

const char* LxReqSm::StateName() const {
    const QStateHandler s = GetState();
    if (s == kIdle)
        return "idle";
    if (s == kStandby)
        return "standby";
    if (s == kWait4me)
        return "wait4me";
    if (s == kWait4nullme)
        return "wait4nullme";
    if (s == kProcessing)
        return "processing";
    if (s == kOnchip)
        return "onchippositioning";
    return "?";
}

// ---- requests

void LxReqSm::Refuse(LxRequest* request, int32_t code) {
    if (request->onStart != nullptr) {
        request->onStart(request, code);
    }
    if (request->onStop != nullptr) {
        request->onStop(request, code);
    }
    LxRequest::Destroy(request);
}

// Takes ownership of a non-null request: it ends up on the pending stack or is refused and
// destroyed. The checks leave code negative as long as nothing speaks against the request. Once it
// is stacked, onStart reports acceptance before the start signal is delivered, so the owner hears
// of acceptance before any result. Idle reacts by waking the chip and processing activates the
// request at once, while the waiting states leave it stacked until processing begins.
void LxReqSm::StartRequest(LxRequest* request) {
    if (request == nullptr) {
        AssertAt(__LINE__);
        return;
    }
    uint32_t lms = 0;
    // In recovery the start is stamped with the chip's millisecond count, or 0 if that is unknown;
    // otherwise it is stamped with host time. The two clocks must not be mixed when ages are
    // computed.
    if (recovery_ != 0) {
        if (!posEng_->GetCurrentLms(&lms)) {
            lms = 0;
        }
        request->startTickMs = lms;
    } else {
        request->startTickMs = HostMs();
    }
    const uint32_t kind = request->kind;
    if (kind == LX_REQ_MEAS_SINGLE_SHOT || kind == LX_REQ_MEAS_PERIODIC) {
        sigAidFlags_ |= 0x8000;
    }
    // A test claims the receiver for itself. While one is active or pending every new request is
    // denied here, and the switch below denies a new test while anything else is active or
    // pending.
    const bool factory = bag_.HasKind(LX_REQ_FACTORY_TEST) || pending_.HasKind(LX_REQ_FACTORY_TEST);
    const bool platform =
        bag_.HasKind(LX_REQ_PLATFORM_TEST) || pending_.HasKind(LX_REQ_PLATFORM_TEST);
    if (factory || platform) {
        lxpe_Log(kZone, "LxReqSm: %s%s test already started, do not accept other requests!\n",
                 factory ? "Factory" : "", platform ? "Platform" : "");
        Refuse(request, kDenied);
        return;
    }
    int32_t code = -1;
    switch (kind) {
        case LX_REQ_PERIODIC:
        case LX_REQ_MEAS_PERIODIC:
        case LX_REQ_TIMER:
            if (request->periodMs > kMaxPeriodMs) {
                lxpe_Log(kZone, "LxReqSm: %s period (%lums) exceeds maximum allowed (%lums)!\n",
                         LxRequest::TypeName(kind), request->periodMs, kMaxPeriodMs);
                code = kPeriodTooLong;
            }
            break;
        case LX_REQ_QUERY_CNTIN:
            if (!HasCntin()) {
                lxpe_Log(
                    kZone,
                    "LxReqSm: LX_REQ_QUERY_CNTIN incompatible because CNTIN is not specified in "
                    "the freq plan!\n");
                code = kDenied;
            }
            break;
        case LX_REQ_QUERY_SYNCIN:
            cntinDurationMs_ = 1000;
            // HasCntin() is true only with settings present, which is what allows settings_ to be
            // used without a further check in the call.
            if (HasCntin() && measEng_ != nullptr) {
                measEng_->SetCntInClockParams(settings_->GetClockBHz(), Ppb(cntinAccuracy_), 1000);
            }
            lxpe_Log(kZone, "LxReqSm: SYNCIN request detected setting CNTIN duration to %hu ms\n",
                     cntinDurationMs_);
            break;
        case LX_REQ_FACTORY_TEST:
        case LX_REQ_PLATFORM_TEST:
            if (pending_.Count() > 0 || bag_.ActiveKinds() != 0) {
                code = kDenied;
            }
            break;
        default:
            break;
    }
    // The standby state has no case for the start signal, so a request accepted now would get no
    // reaction. It is turned away as busy instead.
    if (code < 0 && standby_ != 0) {
        code = kBusy;
    }
    if (code < 0) {
        if (!pending_.Push(request)) {
            code = kBusy;
        } else if (request->onStart != nullptr) {
            request->onStart(request, kAccepted);
        }
    }
    lxpe_Log(kZone, "LxReqSm: add pend req %s %s\n", LxRequest::TypeName(kind),
             code < 0 ? "ok" : "err");
    if (code >= 0) {
        Refuse(request, code);
        return;
    }
    Deliver(US2PE_START_REQUEST);
}

void LxReqSm::StopRequest(LxRequest* request) {
    if (request == nullptr) {
        return;
    }
    // The kind is read before the signal goes out, because handling the stop can destroy the
    // request. The event itself has no room for a pointer, so toStop_ carries it for the length of
    // the dispatch and is cleared afterwards to leave no stale pointer.
    if (request->kind == LX_REQ_PERIODIC) {
        StartWarmStandbyTimers();
    }
    toStop_ = request;
    Deliver(US2PE_STOP_REQUEST);
    toStop_ = nullptr;
}

void LxReqSm::StopAllRequests(bool immediate) {
    Deliver(US2PE_STOP_ALL_REQUESTS, immediate ? 1 : 0);
}

void LxReqSm::AbortAll() {
    Deliver(PE2PE_COMMUNICATION_BREAKDOWN);
}

// The stack gives access to its top alone, so everything is popped, the wanted request is dropped
// and the rest is pushed back in reverse. With A, B, C stacked and B to go, C and A are set aside,
// then A and C are pushed, which keeps their order. The dropped request's onStop receives its
// place in the stack, here 1.
void LxReqSm::RemovePendingRequest() {
    LxRequest* aside[LxPeReqStack::kMaxRequests];
    int count = 0;
    for (int i = 0; i < LxPeReqStack::kMaxRequests; ++i) {
        const int16_t position = static_cast<int16_t>(pending_.Count() - 1);
        LxRequest* r = pending_.Pop();
        if (r == nullptr) {
            break;
        }
        if (r == toStop_) {
            if (r->onStop != nullptr) {
                r->onStop(r, position);
            }
            LxRequest::Destroy(r);
            toStop_ = nullptr;
            continue;
        }
        aside[count++] = r;
    }
    while (count > 0) {
        pending_.Push(aside[--count]);
    }
}

// Empties the stack from the top, giving each onStop the place its request had: three requests
// report 2, 1 and 0.
void LxReqSm::DestroyAllPending() {
    for (int i = 0; i < LxPeReqStack::kMaxRequests; ++i) {
        const int16_t position = static_cast<int16_t>(pending_.Count() - 1);
        LxRequest* r = pending_.Pop();
        if (r == nullptr) {
            return;
        }
        if (r->onStop != nullptr) {
            r->onStop(r, position);
        }
        LxRequest::Destroy(r);
    }
}

bool LxReqSm::PendingHasPositionKinds() const {
    // These are the same kinds as the bits of kAwakeKinds: 0x90f has bits 0 to 3, 8 and 11 set. A
    // change to one list needs the same change in the other.
    for (uint32_t kind : {0u, 1u, 2u, 3u, 11u, 8u}) {
        if (pending_.HasKind(kind)) {
            return true;
        }
    }
    return false;
}

// A nonzero value in the configuration overrides the setting. A result of 0 means that no waiting
// time is wanted.
uint32_t LxReqSm::WaitForUserMs() const {
    if (config_.waitForUserMs != 0) {
        return config_.waitForUserMs;
    }
    return settings_ != nullptr ? settings_->GetOptionD() : 0;
}

void LxReqSm::ArmWaitForUserTimer() {
    const uint32_t waitMs = WaitForUserMs();
    // The timer covers the pause in which no position request is active or pending; each call in
    // that condition starts the wait afresh. As soon as such a request exists the timer is
    // dropped, so it cannot run out under a running request.
    if ((bag_.ActiveKinds() & kAwakeKinds) == 0 && !PendingHasPositionKinds() && waitMs != 0) {
        waitForUser_.ArmOneShot(this, PE2PE_WAIT_FOR_USER_TIMEOUT, 0, waitMs);
        return;
    }
    waitForUser_.Disarm();
}

// Either timer is left alone if its time is 0. The ignore mask is captured at this moment, and
// assistance that arrives later clears its own bits from it.
void LxReqSm::StartWarmStandbyTimers() {
    if (settings_ == nullptr) {
        return;
    }
    const uint32_t first = settings_->GetWarmStandbyFirstMs();
    const uint32_t second = settings_->GetWarmStandbySecondMs();
    if (first != 0) {
        warmIgnoreMask_ = posEng_->GetNvIgnoreMask();
        warmStandby1_.ArmOneShot(this, PE2PE_WARM_STANDBY_TIMEOUT1, 0, first);
        lxpe_Log(kZone, "Start Warm Standby Timer1: %lums Ignore 0x%lx\n", first, warmIgnoreMask_);
    }
    if (second != 0) {
        warmIgnoreMask_ = posEng_->GetNvIgnoreMask();
        warmStandby2_.ArmOneShot(this, PE2PE_WARM_STANDBY_TIMEOUT2, 0, second);
        lxpe_Log(kZone, "Start Warm Standby Timer2: %lums Ignore 0x%lx\n", second, warmIgnoreMask_);
    }
}

// Both halves matter: a used slot in the bag or any of the three running timers is enough to hold
// off standby.
bool LxReqSm::NothingKeepsAwake() const {
    return !bag_.AnySlotUsed() && waitForUser_.GetState() == LxHsmTimer::kDisarmed &&
           warmStandby1_.GetState() == LxHsmTimer::kDisarmed &&
           warmStandby2_.GetState() == LxHsmTimer::kDisarmed;
}

// Moves requests from the stack into the bag, newest first, and performs the extra hardware step
// that some kinds need. The number of passes is limited to the stack's capacity, so a request
// pushed from a callback cannot keep the loop running without end.
void LxReqSm::ActivatePendingRequests() {
    ArmWaitForUserTimer();
    for (int i = 0; i < LxPeReqStack::kMaxRequests && pending_.Count() > 0; ++i) {
        LxRequest* r = pending_.Pop();
        if (r == nullptr) {
            lxpe_Log(kZoneActivate, "LxReqSm: Empty request bag (retest=%d)\n", i);
            continue;
        }
        // Cleaning up before each addition lets slots of finished requests be used again within
        // the same loop.
        bag_.Cleanup();
        uint32_t now = 0;
        if (!posEng_->GetCurrentLms(&now)) {
            now = 0;
        }
        // With a measurement engine the start is set 100 ms ahead once the count has reached 1000:
        // 5000 becomes 5100, while 900 stays 900.
        if (measEng_ != nullptr && now >= 1000) {
            now += 100;
        }
        uint16_t id = 0;
        uint8_t timedOut = 0;
        const uint32_t kind = r->kind;
        const int ok = bag_.AddNewRequest(r, now, kf_, &id, &timedOut);
        lxpe_Log(kZoneActivate, "LxReqSm: add actv req %s%s%s\n", LxRequest::TypeName(kind),
                 ok != 0 ? "" : " ERR", timedOut != 0 ? " TIMEOUT" : "");
        // The bag did not take the request, so it is still owned here: it is told to stop and then
        // destroyed.
        if (ok == 0) {
            if (r->onStop != nullptr) {
                r->onStop(r, 0);
            }
            LxRequest::Destroy(r);
            continue;
        }
        // The test for kind below 32 keeps the shift defined. The mask 0x24f selects kinds 0 to 3,
        // 6 and 9; a request that timed out on being added does not ask for aiding.
        if (kind < 32 && (kRegenKinds & (1u << kind)) != 0 && timedOut == 0) {
            pending_.pendingMask |= LX_PEND_REGEN_AIDING;
        }
        switch (kind) {
            case LX_REQ_QUERY_CNTIN:
                posEng_->StartCntin();
                break;
            case LX_REQ_QUERY_SYNCIN:
                if (measEng_ != nullptr) {
                    measEng_->armSYNCIN(1);
                }
                break;
            case LX_REQ_FACTORY_TEST:
                if (measEng_ != nullptr) {
                    measEng_->MeasureRefTime();
                    if (r->itemCount == 0) {
                        const LxFreqScanParams& p = r->GetFreqScanParams();
                        // The GLONASS number has priority and the general one is used when it is
                        // unset. Channels 52 to 65 then select the GLONASS set of scan limits.
                        uint16_t channel = r->glonassSvNumber != LxRequest::kNoSv
                                               ? r->glonassSvNumber
                                               : r->svNumber;
                        const bool glonass = channel >= 52 && channel <= 65;
                        const bool wide = settings_ != nullptr &&
                                          (settings_->GetPlatformSpecificFlag() & 0x8000) != 0;
                        // The stop values lie one past the last whole step. From -2932, 11 steps
                        // of 533 reach 2931, and from 195469, 23 steps of 394 reach 204531.
                        // Changing a start or a step therefore means working out its stop again.
                        int32_t start = glonass ? (wide ? -4600 : -2932) : (wide ? 195469 : 197112);
                        int32_t stop = glonass ? (wide ? 4601 : 2932) : (wide ? 204532 : 202888);
                        int32_t step = glonass ? (wide ? 400 : 533) : (wide ? 394 : 525);
                        int32_t dwell = 1000;
                        // One nonzero limit is enough to replace all four defaults, so a request
                        // that sets its own start or stop must supply step and dwell too.
                        if (p.first != 0 || p.values[0] != 0) {
                            start = static_cast<int32_t>(p.first);
                            stop = static_cast<int32_t>(p.values[0]);
                            step = static_cast<int32_t>(p.values[1]);
                            dwell = static_cast<int32_t>(p.values[2]);
                        }
                        measEng_->CWTest(start, stop, step, dwell, channel, 0);
                    }
                }
                posEng_->FactoryTestHook();
                break;
            case LX_REQ_PLATFORM_TEST:
                if (measEng_ != nullptr) {
                    measEng_->PlatformTest(r->platformTest);
                }
                break;
            default:
                break;
        }
        // A request that has timed out and a GPS data query get their cleanup at once and do not
        // wait for the next pass, which may not come.
        if (timedOut != 0 || kind == LX_REQ_QUERY_GPS_DATA) {
            bag_.Cleanup();
        }
    }
    // The filter gets values taken from the whole bag, so this runs once after the loop, even when
    // nothing was added.
    posEng_->KfSetRequestParams(bag_.GetAccuracyMaskForKf(), bag_.GetResponseTimeMs(),
                                bag_.GetRareFixMode());
}

// ---- assistance

void LxReqSm::QueueAsst(uint32_t bit) {
    pending_.pendingMask |= bit;
    Deliver(US2PE_ASSTDATA);
}

int LxReqSm::SetAsstAlm(const LxAsstAlmRecord& record) {
    pending_.alm = record;
    // The record carries the zero-based SV index.
    pending_.almSvs.Add(record.bytes[0] + 1u);
    QueueAsst(LX_PEND_ALM);
    return 1;
}

int LxReqSm::SetAsstEph(const LxAsstEphRecord& record) {
    pending_.eph = record;
    // The record carries the zero-based SV index.
    pending_.ephSvs.Add((record.words[0] & 0xFFFF) + 1);
    QueueAsst(LX_PEND_EPH);
    return 1;
}

int LxReqSm::SetAsstGlnsEph(const LxGlnsEphRecord& record) {
    pending_.glnsEph = record;
    pending_.glnsEphSlots.Add(record.bytes[60]);
    QueueAsst(LX_PEND_GLNS_EPH);
    return 1;
}

int LxReqSm::SetAsstIono(const LxIonoRecord& record) {
    pending_.iono = record;
    QueueAsst(LX_PEND_IONO);
    return 1;
}

int LxReqSm::SetAsstUtc(const LxUtcRecord& record) {
    pending_.utc = record;
    QueueAsst(LX_PEND_UTC);
    return 1;
}

// Stamped with both the chip count and host time on arrival, since the record may be applied
// later. An unknown chip count is stored as 0.
int LxReqSm::SetAsstAcq(const LxAcqRecord& record) {
    pending_.acq = record;
    uint32_t lms = 0;
    pending_.acqLms = posEng_->GetCurrentLms(&lms) ? lms : 0;
    pending_.acqHostMs = HostMs();
    QueueAsst(LX_PEND_ACQ);
    return 1;
}

int LxReqSm::SetAsstPos(const LxAsstPosRecord& record, int32_t word) {
    pending_.pos = record;
    pending_.posWord = word;
    QueueAsst(LX_PEND_POS);
    return 1;
}

// Unless the derate flag is set, the time held in non-volatile memory is invalidated first, so
// that it does not compete with the host's. The host time of arrival is kept, because the age is
// added when the record is applied.
int LxReqSm::SetAsstTime(const LxAsstTimeRecord& record, uint32_t uncertaintyMs) {
    if (settings_ != nullptr &&
        (settings_->GetPlatformSpecificFlag() & LxSettings::kPsfDerateTime) == 0) {
        lxpe_Log(kZone, "SetAsstTime: ignore NVMEM time\n");
        posEng_->NvInvalidate(4);
    }
    pending_.time = record;
    pending_.timeUncMs = uncertaintyMs;
    pending_.timeHostMs = HostMs();
    QueueAsst(LX_PEND_TIME);
    return 1;
}

int LxReqSm::SetAsstDateTime(const LxCalendarTime& date, uint64_t ms, uint32_t uncertaintyMs) {
    if (settings_ != nullptr &&
        (settings_->GetPlatformSpecificFlag() & LxSettings::kPsfDerateTime) == 0) {
        lxpe_Log(kZone, "SetAsstTime: ignore NVMEM time\n");
        posEng_->NvInvalidate(4);
    }
    pending_.dateTime = date;
    pending_.dateTimeMs = ms;
    pending_.dateTimeUncMs = uncertaintyMs;
    // This stamp goes along when the date is turned into a GPS time, so the time spent waiting is
    // still counted.
    pending_.dateTimeHostMs = HostMs();
    QueueAsst(LX_PEND_DATE_TIME);
    return 1;
}

void LxReqSm::DispatchFreqUpdate(const LxFreqStatus& record) {
    pending_.freq = record;
    QueueAsst(LX_PEND_FREQ);
}

int LxReqSm::SetAsstGlnsAlm(const LxGlnsAlmRecord& record) {
    pending_.glnsAlm = record;
    pending_.glnsAlmSlots.Add(record.bytes[2]);
    QueueAsst(LX_PEND_GLNS_ALM);
    return 1;
}

int LxReqSm::SetAsstGlnsUtc(const LxGlnsUtcRecord& record) {
    pending_.glnsUtc = record;
    QueueAsst(LX_PEND_GLNS_UTC);
    return 1;
}

int LxReqSm::SetRealTimeIntegrity(const LxRtiRecord& record) {
    pending_.rti = record;
    QueueAsst(LX_PEND_RTI);
    return 1;
}

// The host's fix-status callback takes the fix report itself: the record the
// host reads is the report's layout.
void LxReqSm::ReportFixToHost(const LxPeFixReport& report) {
    if (callbacks_ != nullptr) {
        callbacks_->OnFixStatus(reinterpret_cast<const LxFixStatus*>(&report));
    }
}

// Answers the active requests with a position from outside and also feeds it back as assistance.
// The bag gets the report before the NMEA output and the evaluation, which work from it. The
// report is copied into the pending data, so the caller's object is free again on return. A null
// report changes nothing and returns 0.
int LxReqSm::SetFixStatus(const LxPeFixReport* report, uint32_t flag) {
    if (report == nullptr) {
        return 0;
    }
    lxpe_Log(kZone, "SetFixStatus [  %f %f %f ]\n", report->latitudeDeg, report->longitudeDeg,
             report->altitudeM);
    bag_.SetFixReport(report, flag);
    OutputNmea(false);
    ReportFixToHost(*report);
    bag_.EvaluateFix();
    pending_.fix = *report;
    pending_.fixFlag = flag;
    pending_.fixHostMs = HostMs();
    QueueAsst(LX_PEND_FIX);
    bag_.Cleanup();
    // This must come after QueueAsst, because applying assistance may arm the same timer again.
    waitForUser_.Disarm();
    return 1;
}

void LxReqSm::SetAsstPreciseTime(const LxPreciseTime& time, uint32_t kind) {
    // Taken before the new time goes in, so that OnTimeKnown runs on the change from unknown to
    // known and not again on later updates.
    const bool before = posEng_->HasTime();
    bag_.SetPreciseTime(&time, kind);
    posEng_->SetPreciseTime(time, kind);
    if (!before && posEng_->HasTime()) {
        posEng_->OnTimeKnown();
    }
}

void LxReqSm::SetCntinMeas(int32_t status, double offset, double uncertainty) {
    lxpe_Log(79, "LxReqSm::SetCntinMeas(%d, %f PPB, %f PPB)\n", status, offset * 1e9,
             uncertainty * 1e9);
    if (status == 1) {
        if (std::fabs(offset) < 1e-5) {
            double current = 0.0;
            double currentUnc = 0.0;
            posEng_->GetOscOff(&current, &currentUnc);
            // The new value may be up to 3 ppb worse than the held one. With 50 ppb held, 52 is
            // taken because 50 is not below 49, while 54 is rejected because 50 is below 51.
            if (currentUnc * 1e9 >= uncertainty * 1e9 - 3.0) {
                posEng_->SetOscOff(1, offset, uncertainty);
                UpdateMeOscAiding(true);
            } else {
                lxpe_Log(
                    79,
                    "Osc Manager not updated with CNTIN because uncertainty not better(%f > %f)\n",
                    uncertainty * 1e9, currentUnc * 1e9);
            }
            // The event is raised for any offset in range, even if the oscillator manager kept its
            // own better value.
            posEng_->StartupEvent(7);
        } else {
            lxpe_Log(
                79,
                "Osc Manager not updated with CNTIN because Freq out of range (|%f| > 10000PPB)\n",
                offset * 1e9);
            // An offset of 10000 ppb or more counts as a failed measurement: the status becomes 2
            // before the bag passes judgement on it.
            status = 2;
        }
    }
    bag_.SetCntinMeas(status, offset, uncertainty);
}

// Works through the pending bits in two stages. The first group needs no clock and is applied in
// every state; the second runs when withTime is set, which means the chip is on or processing has
// begun. Each item clears its own bit once applied, so what cannot be used yet stays for a later
// call.
void LxReqSm::ApplyPendingAsst(bool withTime) {
    ArmWaitForUserTimer();
    // A reference and not a copy: clearing a bit here removes the item from the pending data
    // itself.
    uint32_t& mask = pending_.pendingMask;
    // One row for each item that needs no time: its pending bit, its kind, the start-up event to
    // raise with 0 for none, and the bit to clear in the warm-standby ignore mask.
    struct Early {
        uint32_t bit;
        LxPeAsstItem item;
        uint32_t event;
        uint32_t ignoreBit;
    };
    static constexpr Early kEarly[] = {
        {LX_PEND_EPH, LxPeAsstItem::kGpsEph, 5, 0x2},
        {LX_PEND_GLNS_EPH, LxPeAsstItem::kGlnsEph, 5, 0x2},
        {LX_PEND_ALM, LxPeAsstItem::kGpsAlm, 0, 0x8},
        {LX_PEND_GLNS_ALM, LxPeAsstItem::kGlnsAlm, 0, 0},
        {LX_PEND_IONO, LxPeAsstItem::kIono, 0, 0},
        {LX_PEND_UTC, LxPeAsstItem::kUtc, 0, 0},
        {LX_PEND_GLNS_UTC, LxPeAsstItem::kGlnsUtc, 0, 0},
    };
    for (const Early& item : kEarly) {
        if ((mask & item.bit) == 0) {
            continue;
        }
        posEng_->ApplyAsst(item.item, pending_);
        if (item.event != 0) {
            posEng_->StartupEvent(item.event);
        }
        warmIgnoreMask_ &= ~item.ignoreBit;
        mask &= ~item.bit;
    }
    if (!withTime) {
        return;
    }
    // Read before anything is applied, because the end of the method must know whether this call
    // brought the first time.
    const bool hadTime = posEng_->HasTime();
    bool applied = false;
    bool timeApplied = false;
    const uint32_t host = HostMs();
    if ((mask & LX_PEND_RTI) != 0) {
        posEng_->ApplyAsst(LxPeAsstItem::kIntegrity, pending_);
        mask &= ~LX_PEND_RTI;
        applied = true;
    }
    if ((mask & LX_PEND_DATE_TIME) != 0) {
        // A GPS time already pending wins over the date, which is then just dropped. Otherwise the
        // date is converted into an empty time record, whose satellite list is empty too, and the
        // block below treats it like any GPS time.
        if ((mask & LX_PEND_TIME) == 0) {
            uint16_t week = 0;
            uint32_t msOfWeek = 0;
            posEng_->UtcDateToGps(pending_.dateTime, pending_.dateTimeMs, &week, &msOfWeek);
            pending_.time = LxAsstTimeRecord{};
            pending_.time.week = week;
            pending_.time.msOfWeek = msOfWeek;
            pending_.timeHostMs = pending_.dateTimeHostMs;
            pending_.timeUncMs = pending_.dateTimeUncMs;
            mask |= LX_PEND_TIME;
        }
        mask &= ~LX_PEND_DATE_TIME;
    }
    // A time is tied to the chip's millisecond count: before the first one
    // is known it waits, carried forward by the host clock when applied.
    uint32_t nowLms = 0;
    const bool haveLms = posEng_->GetCurrentLms(&nowLms);
    if ((mask & LX_PEND_TIME) != 0 && haveLms) {
        // Unsigned subtraction bridges a wrap of the host counter: a stamp of 0xFFFFFF00 and a
        // present value of 0x100 give 512 ms.
        const int32_t elapsed = static_cast<int32_t>(host - pending_.timeHostMs);
        uint64_t ms = static_cast<uint64_t>(pending_.time.msOfWeek) +
                      static_cast<uint64_t>(elapsed < 0 ? -static_cast<int64_t>(elapsed) : elapsed);
        uint16_t week = pending_.time.week;
        // A 10-bit week (RRLP, the location service) stays one past its
        // end: 1023 runs on to 0, which the time manager places, not to
        // 1024, which is a full week of 1999.
        const bool tenBit = week < kLxGpsWeekModulus10;
        // Carries whole weeks over. In week 1023, 604799500 ms plus 1000 ms of waiting becomes 500
        // ms of week 1024, which the step below folds to week 0 for a 10-bit week.
        while (ms > kWeekMs - 1) {
            ms -= kWeekMs;
            ++week;
        }
        if (tenBit) {
            week = static_cast<uint16_t>(week % kLxGpsWeekModulus10);
        }
        posEng_->ApplyGpsTime(week, static_cast<uint32_t>(ms), pending_.timeUncMs);
        posEng_->ApplyTimeBitAid(pending_.time);
        posEng_->StartupEvent(1);
        warmIgnoreMask_ &= ~0x4u;
        // The bit is cleared only inside this branch, so a time that arrives before the chip count
        // is known remains pending.
        mask &= ~LX_PEND_TIME;
        timeApplied = true;
        applied = true;
    }
    if ((mask & LX_PEND_ACQ) != 0) {
        posEng_->ApplyAsst(LxPeAsstItem::kAcquisition, pending_);
        // Acquisition data requests a data burst but does not set applied, so on its own it does
        // not regenerate the aiding below.
        burstRequested_ = 1;
        acqAsstReceived_ = 1;
        mask &= ~LX_PEND_ACQ;
    }
    if ((mask & LX_PEND_POS) != 0) {
        posEng_->ApplyAsst(LxPeAsstItem::kPosition, pending_);
        posEng_->StartupEvent(2);
        warmIgnoreMask_ &= ~0x1u;
        mask &= ~LX_PEND_POS;
        applied = true;
    }
    if ((mask & LX_PEND_FIX) != 0 && haveLms) {
        posEng_->ApplyAsst(LxPeAsstItem::kExternalFix, pending_);
        uint16_t week = 0;
        uint32_t fixMs = 0;
        // A fix without a date still counts as a position; the clock is left as it was. With a
        // date, the time is carried forward by the wait and given an uncertainty of 1000 ms.
        if (posEng_->ExternalFixGpsTime(pending_.fix, &week, &fixMs)) {
            const int32_t elapsed = static_cast<int32_t>(host - pending_.fixHostMs);
            uint64_t ms =
                static_cast<uint64_t>(fixMs) +
                static_cast<uint64_t>(elapsed < 0 ? -static_cast<int64_t>(elapsed) : elapsed);
            while (ms > kWeekMs - 1) {
                ms -= kWeekMs;
                ++week;
            }
            posEng_->ApplyGpsTime(week, static_cast<uint32_t>(ms), 1000);
            timeApplied = true;
        }
        mask &= ~LX_PEND_FIX;
        applied = true;
    }
    if ((mask & LX_PEND_FREQ) != 0) {
        const LxFreqStatus& f = pending_.freq;
        // The flags field holds the age of the measurement in seconds, which is how the formula
        // below uses it.
        const uint32_t ageSec = f.flags;
        // The uncertainty in ppb grows with age at the yearly drift. Half a year, 15778476 s, at
        // 1000 ppb per year adds 500, so a stated 100 becomes 600. The update is then applied if
        // the held uncertainty is above 600 and ignored at 600 or less.
        const double implied = static_cast<double>(ageSec) *
                                   (static_cast<double>(f.driftPpbPerYear) / kSecondsPerYear) +
                               static_cast<double>(f.uncertainty);
        double offset = 0.0;
        double unc = 0.0;
        posEng_->GetOscOff(&offset, &unc);
        if (unc * 1e9 <= implied) {
            lxpe_Log(kZone, "Ignored RefFreqStatus(%ld, %hu)  %lus (%ldppb) was (%ld, %d)\n",
                     f.offset, f.uncertainty, ageSec, static_cast<int32_t>(implied),
                     static_cast<int32_t>(offset * 1e9), static_cast<int32_t>(unc * 1e9));
        } else {
            posEng_->SetOscOff(0, static_cast<double>(f.offset) * 1e-9, implied * 1e-9);
            lxpe_Log(kZone, "Applied RefFreqStatus(%ld, %hu) %lus (%ldppb)\n", f.offset,
                     f.uncertainty, ageSec, static_cast<int32_t>(implied));
        }
        // The event and the regeneration follow even when the update was ignored, since the host
        // has now delivered its frequency.
        posEng_->StartupEvent(3);
        mask &= ~LX_PEND_FREQ;
        applied = true;
    }
    // One regeneration at the end covers all items of this call, after time, position and
    // frequency are in place.
    if (applied) {
        uint32_t lms = 0;
        posEng_->RegenerateAiding(posEng_->GetCurrentLms(&lms) ? lms : 0);
    }
    if (timeApplied) {
        if (!hadTime) {
            posEng_->OnTimeKnown();
        } else {
            lxpe_Log(kZone, "Already had time\n");
        }
    }
}

// ---- chip data

void LxReqSm::PassToMe(const uint8_t* bytes, uint32_t length) {
    if (bytes == nullptr) {
        return;
    }
    // Each chunk has its own slot, so bytes posted while earlier ones still
    // wait for the pump are never written over; a full ring hands its oldest
    // chunk on at once to make room, keeping the order.
    while (length > 0) {
        const uint16_t n =
            static_cast<uint16_t>(length < kChipChunkBytes ? length : kChipChunkBytes);
        if (chipCount_ == kChipChunks) {
            HandleChipChunk();
        }
        // The ring has no tail index; the free slot follows from head and count. In a ring of 8
        // with head 6 and count 3, the next slot is 1.
        const uint16_t slot = static_cast<uint16_t>((chipHead_ + chipCount_) % kChipChunks);
        std::memcpy(chipChunks_[slot], bytes, n);
        chipLengths_[slot] = n;
        ++chipCount_;
        // Each chunk gets one event. If the queue is full, the oldest chunk is handed on instead,
        // which need not be the one just stored but keeps the byte order.
        if (Queue().PostFifo(12, 0) == 0) {
            // No room for the event: the chunk goes on now.
            HandleChipChunk();
        }
        bytes += n;
        length -= n;
    }
}

void LxReqSm::HandleChipChunk() {
    // Chunks handed on early leave their events in the queue, so an event may find the ring empty.
    // That is normal and does nothing.
    if (chipCount_ == 0) {
        return;
    }
    const uint16_t slot = chipHead_;
    chipHead_ = static_cast<uint16_t>((chipHead_ + 1) % kChipChunks);
    --chipCount_;
    if (measEng_ != nullptr) {
        LxUtils* utils = LxUtils::Instance();
        LxProfSection section(0);
        if (utils != nullptr) {
            utils->ProfBegin(&section, "LXL_", utils->GetTimeUs());
        }
        measEng_->OnChipData(chipChunks_[slot], chipLengths_[slot]);
        if (utils != nullptr) {
            utils->ProfEnd(&section, 0);
        }
    }
}

void LxReqSm::NewMeasurement(uint8_t param) {
    Deliver(ME2PE_NEW_MEAS, param);
}

// Posted and not dispatched, so the update runs from the queue after the current handler. The
// on-chip positioning state is the one that acts on signal 16.
void LxReqSm::RequestGeofenceUpdate() {
    Queue().PostFifo(16, 0);
}

// The saved stack replaces the current one without destroying what is there, so call this while
// nothing is pending. The signals are then replayed, requests first, as if the host had just sent
// them.
void LxReqSm::RestorePending(const LxPeReqStack& saved) {
    pending_ = saved;
    if (pending_.Count() > 0) {
        Deliver(US2PE_START_REQUEST);
    }
    if (pending_.pendingMask != 0) {
        Deliver(US2PE_ASSTDATA);
    }
}

// ---- failures

void LxReqSm::CommonWatchdog() {
    // The margin comes on top of the bag's own timeout, and processing calls this again with each
    // measurement. The watchdog therefore fires when measurements stop coming, not after a fixed
    // run time.
    watchdog_.ArmOneShot(this, PE2PE_WATCHDOG, 0, bag_.GetTimeoutMs() + kWatchdogMarginMs);
}

// On true the machine has already moved to standby, so the caller must return at once. With the
// recover flag set a wrong initial time does not stop the run: stored data is invalidated, unless
// the derate flag is set as well, and processing goes on.
bool LxReqSm::CheckTimeFault() {
    if (!posEng_->InitialTimeWasWrong()) {
        return false;
    }
    const uint32_t psf = settings_ != nullptr ? settings_->GetPlatformSpecificFlag() : 0;
    if ((psf & LxSettings::kPsfRecoverJobs) == 0) {
        posEng_->SetDeathCause(2);
        posEng_->NvInvalidate(0x50000);
        Transition(kStandby);
        return true;
    }
    if ((psf & LxSettings::kPsfDerateTime) == 0) {
        posEng_->NvInvalidate(0x10000);
    }
    return false;
}

// The requests are failed before they are terminated, so that they end with the failure and not as
// a plain stop. Pending assistance is dropped, and idle then waits for the next request or data to
// wake the chip again.
void LxReqSm::FailAndRestart() {
    posEng_->SetDeathCause(1);
    bag_.FailAll();
    bag_.TerminateAll();
    pending_.pendingMask = 0;
    bag_.Cleanup();
    restartNeeded_ = 1;
    Transition(kIdle);
}

// ---- states

QState LxReqSm::Initial(LxReqSm& me, const LxHsmEvent*) {
    // A recovering machine goes straight to processing, because the chip is taken to be running; a
    // fresh one waits in idle.
    me.InitTransition(me.recovery_ != 0 ? kProcessing : kIdle);
    return nullptr;
}

// Parent of the waiting, processing and on-chip states, which pass on what they do not handle. A
// null return means handled, while a handler returned names the parent to try next. Idle and
// standby sit directly under the top state, so they handle signal 12 themselves.
QState LxReqSm::On(LxReqSm& me, const LxHsmEvent* e) {
    if (e->signal == 12) {
        me.HandleChipChunk();
        return nullptr;
    }
    return QStateHandler(&QHsm::Top);
}

QState LxReqSm::Idle(LxReqSm& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case US2PE_START_REQUEST:
        case US2PE_ASSTDATA:
        case US2PE_ASST_EXTSENS_DATA:
            // This test mode overrides the clock-input accuracy and duration. It has to happen
            // before ConfigureMe, which sets up the engine.
            if (me.pending_.FactoryTestMode() == 4) {
                me.cntinAccuracy_ = 3.7e-8;
                me.cntinDurationMs_ = 1000;
            }
            me.ConfigureMe();
            if (me.NoMeasEngine()) {
                if (e->signal == US2PE_ASSTDATA) {
                    me.ApplyPendingAsst(false);
                }
                me.Transition(kWait4nullme);
                return nullptr;
            }
            me.measEng_->TurnAsicOn();
            if (e->signal == US2PE_ASSTDATA) {
                // Just the items that need no chip count are applied here. Time, position and the
                // others keep their bits until the chip reports that it is on.
                me.ApplyPendingAsst(false);
            }
            me.Transition(kWait4me);
            return nullptr;
        case 12:
            me.HandleChipChunk();
            return nullptr;
        default:
            return QStateHandler(&QHsm::Top);
    }
}

// The signals "wait4me" and "wait4nullme" share.
bool LxReqSm::WaitCommon(const LxHsmEvent* e) {
    switch (e->signal) {
        case US2PE_STOP_REQUEST:
            RemovePendingRequest();
            return true;
        case US2PE_STOP_ALL_REQUESTS:
            if (pending_.HasKind(LX_REQ_PERIODIC)) {
                StartWarmStandbyTimers();
            }
            lxpe_Log(kZone, "LxReqSm: remove all requests\n");
            DestroyAllPending();
            waitForUser_.Disarm();
            return true;
        case US2PE_ASSTDATA:
            ApplyPendingAsst(false);
            return true;
        case PE2PE_WAIT_FOR_USER_TIMEOUT:
            // The user did not come back in time, so assistance still waiting to be applied is
            // discarded.
            waitForUser_.Disarm();
            pending_.pendingMask = 0;
            return true;
        case PE2PE_WATCHDOG:
        case PE2PE_COMMUNICATION_BREAKDOWN:
            posEng_->SetDeathCause(1);
            Queue().PostFifo(US2PE_STOP_ALL_REQUESTS, 0);
            DestroyAllPending();
            pending_.pendingMask = 0;
            restartNeeded_ = 1;
            Transition(kIdle);
            return true;
        default:
            return false;
    }
}

bool LxReqSm::TimersKeepAwake() const {
    return waitForUser_.GetState() != LxHsmTimer::kDisarmed ||
           warmStandby1_.GetState() != LxHsmTimer::kDisarmed ||
           warmStandby2_.GetState() != LxHsmTimer::kDisarmed;
}

// Waits for the chip to report that it is on. The watchdog armed on entry limits the wait; if it
// fires, the shared handler destroys the pending requests and returns to idle.
QState LxReqSm::Wait4me(LxReqSm& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.watchdog_.ArmOneShot(&me, PE2PE_WATCHDOG, 0, kWatchdogWakeMs);
            return nullptr;
        case Q_EXIT_SIG:
            me.watchdog_.Disarm();
            return nullptr;
        case ME2PE_ME_IS_ON:
            // The requests may have been withdrawn while the chip was waking. With no timer
            // running either, the assistance is still applied in full and the chip goes back to
            // standby.
            if (me.pending_.Count() == 0 && !me.TimersKeepAwake()) {
                me.ApplyPendingAsst(true);
                me.Transition(kStandby);
                return nullptr;
            }
            me.BeginProcessing();
            me.Transition(kProcessing);
            return nullptr;
        default:
            return me.WaitCommon(e) ? QState(nullptr) : QState(kOn);
    }
}

QState LxReqSm::Wait4nullme(LxReqSm& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // No chip will report here, so a short timer supplies the event that moves the machine
            // on to processing.
            me.engineTick_.ArmOneShot(&me, PE2PE_ME_DISABLED_NO_MEAS, 0, 1);
            return nullptr;
        case Q_EXIT_SIG:
            me.watchdog_.Disarm();
            return nullptr;
        case ME2PE_ME_IS_ON:
            if (me.pending_.Count() == 0 && !me.TimersKeepAwake() && me.pending_.pendingMask == 0) {
                me.ApplyPendingAsst(true);
                me.Transition(kStandby);
                return nullptr;
            }
            me.BeginProcessing();
            me.Transition(kProcessing);
            return nullptr;
        case ME2PE_NEW_MEAS:
        case PE2PE_ME_DISABLED_NO_MEAS:
            me.CommonWatchdog();
            // The fault check has already moved the machine to standby, and a further transition
            // from here would undo that.
            if (me.CheckTimeFault()) {
                return nullptr;
            }
            me.eventCounter_ = 0;
            me.ProcessEpoch(e->parameter);
            me.BeginProcessing();
            me.Transition(kProcessing);
            return nullptr;
        default:
            return me.WaitCommon(e) ? QState(nullptr) : QState(kOn);
    }
}

QState LxReqSm::Processing(LxReqSm& me, const LxHsmEvent* e) {
    // Counts the events from user signals upwards. The measurement case sets the count to 0 before
    // it runs the epoch, so a nonzero value afterwards shows that something was dispatched from
    // within the epoch.
    if (e->signal >= Q_USER_SIG) {
        ++me.eventCounter_;
    }
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Requests and assistance gathered during the wait are handled by this timer's event,
            // outside the entry action, where the transition is complete.
            me.postEntry_.ArmOneShot(&me, PE2PE_POST_ENTRY_EVENT, 0, 1);
            me.xeoRefresh_.ArmPeriodic(&me, PE2PE_XEO_REFRESH, 0, kXeoRefreshMs);
            me.CommonWatchdog();
            if (me.config_.nvWritePeriodMs != 0) {
                me.nvWrite_.ArmPeriodic(&me, PE2PE_TIME_TO_WRITE_NVMEM, 0,
                                        me.config_.nvWritePeriodMs);
            } else {
                me.nvWrite_.Disarm();
            }
            return nullptr;
        case Q_EXIT_SIG:
            me.postEntry_.Disarm();
            me.xeoRefresh_.Disarm();
            me.engineTick_.Disarm();
            me.watchdog_.Disarm();
            me.nvWrite_.Disarm();
            return nullptr;
        case US2PE_START_REQUEST:
            me.ActivatePendingRequests();
            return nullptr;
        case US2PE_STOP_REQUEST:
            me.bag_.Terminate(me.toStop_);
            me.bag_.Cleanup();
            // Pending assistance is dropped when the last request goes, but the state is kept: the
            // next measurement decides on standby.
            if (!me.bag_.AnySlotUsed()) {
                me.pending_.pendingMask = 0;
            }
            return nullptr;
        case US2PE_STOP_ALL_REQUESTS: {
            // Read before the requests are terminated, since the choice below depends on what was
            // active. With nothing active the stop means a full stop: the warm timers are dropped
            // and standby follows at once. With kind 0 active the warm timers start and keep the
            // receiver awake a while longer.
            const uint32_t kinds = me.bag_.ActiveKinds();
            lxpe_Log(kZone, "LxReqSm: terminate all requests\n");
            me.bag_.TerminateAll();
            me.pending_.pendingMask = 0;
            me.bag_.Cleanup();
            me.waitForUser_.Disarm();
            if (kinds == 0) {
                me.warmStandby1_.Disarm();
                me.warmStandby2_.Disarm();
                me.Transition(kStandby);
            } else if ((kinds & 1u) != 0) {
                me.StartWarmStandbyTimers();
            }
            return nullptr;
        }
        case US2PE_ASSTDATA:
            me.ApplyPendingAsst(true);
            return nullptr;
        case ME2PE_NEW_MEAS:
            // In recovery an epoch is computed without the watchdog, the time check or the move to
            // standby.
            if (me.recovery_ != 0) {
                me.eventCounter_ = 0;
                me.ProcessEpoch(e->parameter);
                return nullptr;
            }
            me.CommonWatchdog();
            if (me.CheckTimeFault()) {
                return nullptr;
            }
            if (me.NothingKeepsAwake()) {
                me.Transition(kStandby);
                return nullptr;
            }
            me.eventCounter_ = 0;
            me.ProcessEpoch(e->parameter);
            // A callback within the epoch can stop requests or report a breakdown and so change
            // the state. A transition made from here would then start from the wrong state.
            if (me.GetState() != kProcessing) {
                return nullptr;  // an event of the epoch moved the machine on
            }
            // Standby needs a quiet epoch: an event that arrived during it may have brought new
            // work, so the decision is left to the next measurement.
            if (me.eventCounter_ == 0 && me.NothingKeepsAwake()) {
                me.Transition(kStandby);
            } else if (me.settings_ != nullptr && me.settings_->GetOnChipPositioning() != 0 &&
                       me.posEng_->OnChipPositioningPossible()) {
                me.Transition(kOnchip);
            }
            return nullptr;
        case PE2PE_WAIT_FOR_USER_TIMEOUT:
            me.waitForUser_.Disarm();
            if (!me.bag_.AnySlotUsed()) {
                me.Transition(kStandby);
            }
            return nullptr;
        case PE2PE_WARM_STANDBY_TIMEOUT1:
            // The filter is reset only while no request is using it.
            if (!me.bag_.AnySlotUsed()) {
                me.posEng_->KfInitSKF();
            }
            return nullptr;
        case PE2PE_WATCHDOG:
        case PE2PE_COMMUNICATION_BREAKDOWN:
            // Without a measurement engine there is no chip whose silence could mean a failure, so
            // both signals are ignored.
            if (me.NoMeasEngine()) {
                return nullptr;
            }
            me.FailAndRestart();
            return nullptr;
        case PE2PE_POST_ENTRY_EVENT:
            // Requests are activated before the assistance, so the bag is filled when the aiding
            // is regenerated. The synthetic epoch after that runs without waiting for a
            // measurement.
            if (me.pending_.Count() > 0) {
                me.ActivatePendingRequests();
            }
            if (me.pending_.pendingMask != 0) {
                me.ApplyPendingAsst(true);
            }
            me.SyntheticEpoch(e->signal);
            return nullptr;
        case PE2PE_ME_DISABLED_NO_MEAS:
            me.SyntheticEpoch(e->signal);
            return nullptr;
        case PE2PE_TIME_TO_WRITE_NVMEM:
            me.posEng_->WriteNvMem();
            return nullptr;
        case PE2PE_XEO_REFRESH: {
            const uint32_t bytes = me.posEng_->ReadXeoFile();
            lxpe_Log(kZone, "smRq::processing(PE2PE_XEO_REFRESH) %lu bytes read\n", bytes);
            // Adding 512 rounds to the nearest kilobyte: 1600 bytes print as 2k and 1500 as 1k.
            lxpe_Log(kZone, "\tXEO %luk\n", (bytes + 512) / 1024);
            return nullptr;
        }
        case US2PE_ASST_EXTSENS_DATA:
            return nullptr;
        default:
            return kOn;
    }
}

QState LxReqSm::Onchippositioning(LxReqSm& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            uint32_t lms = 0;
            // The chip gets fresh satellite aiding before it is told to compute positions itself.
            // Leaving the state switches this off again, whichever way it is left.
            me.posEng_->RegenerateAiding(me.posEng_->GetCurrentLms(&lms) ? lms : 0);
            if (me.measEng_ != nullptr) {
                me.measEng_->SetSatAidingGps(me.posEng_->RangeAidGen().GetList().GetSatAidSet());
                me.measEng_->EnableOnChipPositioning(1);
            }
            return nullptr;
        }
        case Q_EXIT_SIG:
            if (me.measEng_ != nullptr) {
                me.measEng_->EnableOnChipPositioning(0);
            }
            return nullptr;
        case US2PE_STOP_REQUEST:
        case US2PE_STOP_ALL_REQUESTS:
            if (e->signal == US2PE_STOP_REQUEST) {
                me.bag_.Terminate(me.toStop_);
            } else {
                lxpe_Log(kZone, "LxReqSm: terminate all requests\n");
                me.bag_.TerminateAll();
            }
            me.bag_.Cleanup();
            // The chip goes on as long as another request still uses a slot. When the last one
            // ends, processing takes over and decides on standby.
            if (!me.bag_.AnySlotUsed()) {
                me.pending_.pendingMask = 0;
                me.Transition(kProcessing);
            }
            return nullptr;
        case US2PE_START_REQUEST:
            // A new request may need what the chip does not compute: the host
            // takes over positioning again and the request is activated there.
            me.Transition(kProcessing);
            me.ActivatePendingRequests();
            return nullptr;
        case US2PE_ASSTDATA:
            // The transition comes first, so that on-chip positioning is off and the host is in
            // charge before the assistance is applied.
            me.Transition(kProcessing);
            me.ApplyPendingAsst(true);
            return nullptr;
        case 16: {
            uint32_t lms = 0;
            me.posEng_->RegenerateAiding(me.posEng_->GetCurrentLms(&lms) ? lms : 0);
            if (me.measEng_ != nullptr) {
                me.measEng_->SetSatAidingGps(me.posEng_->RangeAidGen().GetList().GetSatAidSet());
            }
            me.SendOnChipGeofenceData();
            lxpe_Log(143, "LxReqSm::ME2PE_REQUEST_GEOFENCE_UPDATE, UpdateGeoFenceData %lu\n", lms);
            return nullptr;
        }
        case PE2PE_COMMUNICATION_BREAKDOWN:
            me.FailAndRestart();
            return nullptr;
        case ME2PE_NEW_MEAS:
            return nullptr;
        default:
            return kOn;
    }
}

QState LxReqSm::Standby(LxReqSm& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Entry stores the engine's data and shuts things down one by one: the data burst, the
            // clock input and finally the chip. The watchdog then limits the wait for the chip's
            // report that it is off.
            me.posEng_->TimeStandby();
            me.posEng_->WriteNvMem();
            if (me.burstRunning_ != 0 && me.measEng_ != nullptr) {
                me.measEng_->DataBurstCtrl(0, 0, 0);
                me.burstRunning_ = 0;
                lxpe_Log(kZone, "Burst mode disabled\n");
            }
            me.posEng_->StopCntin();
            if (me.measEng_ != nullptr) {
                me.measEng_->AsicToStandby();
            }
            me.watchdog_.ArmOneShot(&me, PE2PE_WATCHDOG, 0, kWatchdogStandbyMs);
            me.pending_.almSvs.Clear();
            me.pending_.ephSvs.Clear();
            if (me.NoMeasEngine()) {
                // With no chip to report, a timer with zero delay delivers the switch-off signal,
                // so both setups reach idle the same way.
                me.engineTick_.ArmOneShot(&me, ME2PE_ME_IS_OFF, 0, 0);
            }
            // From here until exit StartRequest answers busy, because this state does not react to
            // the start signal.
            me.standby_ = 1;
            return nullptr;
        case Q_EXIT_SIG:
            me.watchdog_.Disarm();
            me.engineTick_.Disarm();
            // Whatever the way out, the engine's set-up must be done again after standby.
            me.restartNeeded_ = 1;
            me.standby_ = 0;
            return nullptr;
        case US2PE_STOP_REQUEST:
            me.RemovePendingRequest();
            if (me.pending_.Count() == 0) {
                me.pending_.pendingMask = 0;
            }
            return nullptr;
        case US2PE_STOP_ALL_REQUESTS:
            if (me.pending_.HasKind(LX_REQ_PERIODIC)) {
                me.StartWarmStandbyTimers();
            }
            me.pending_.pendingMask = 0;
            me.DestroyAllPending();
            return nullptr;
        case US2PE_ASSTDATA:
            me.ApplyPendingAsst(false);
            return nullptr;
        case 12:
            me.HandleChipChunk();
            return nullptr;
        case ME2PE_ME_IS_OFF:
            me.Transition(kIdle);
            return nullptr;
        case PE2PE_WATCHDOG:
        case PE2PE_COMMUNICATION_BREAKDOWN:
            // A missing answer counts as a failure only if there is a chip; idle follows in either
            // case.
            if (!me.NoMeasEngine()) {
                me.posEng_->SetDeathCause(1);
            }
            me.Queue().PostFifo(US2PE_STOP_ALL_REQUESTS, 0);
            me.Transition(kIdle);
            return nullptr;
        default:
            return QStateHandler(&QHsm::Top);
    }
}
