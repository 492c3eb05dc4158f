/*
 * Runs a three-state capture cycle for the sync-in input: idle, waiting for the chip's arm status,
 * and waiting for a pulse. Requests and cancels arrive as events, while OnCapture and OnArmStatus
 * turn chip input into events for the same state handlers. The handlers answer through Report and
 * drive the chip through SendCapture. A pulse leads back to the arming state, so one request
 * yields pulses until it is cancelled or arming fails.
 */
#include "engine/chip/syncin/LxMeSyncIn.h"

#include <cstring>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/bringup/LxMeAsicInitAcqMgr.h"
#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/frame/LxPeIf.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxme_syncin";
constexpr QStateHandler kTop = &QHsm::Top;
constexpr QStateHandler kWait4SyncInReq = LxState<LxMeSyncIn, &LxMeSyncIn::Wait4SyncInReq>;
constexpr QStateHandler kWait4SyncInArm = LxState<LxMeSyncIn, &LxMeSyncIn::Wait4SyncInArm>;
constexpr QStateHandler kWait4SyncInPulse = LxState<LxMeSyncIn, &LxMeSyncIn::Wait4SyncInPulse>;

// Capture-control words of chip-wide command 43.
constexpr uint32_t kCaptureSelect = 0x44;
constexpr uint32_t kCaptureArm = 1;
constexpr uint32_t kCaptureDisarm = 4;
constexpr uint8_t kArmStatusRequestId = 12;

}  // namespace

int LxMeSyncInRec::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        // Zero asks for the current version; OnCapture relies on this.
        version = kVersion;
    }
    if (version != kVersion) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    // A skipped write counts as success, so callers see 0 only for an unsupported version.
    if (lxslog_SkipWrite(destination)) {
        return 1;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    // The order of the two values must match the reads in FromSlog.
    entry.PutF64(pulseTimeMs);
    entry.PutF64(secondValue);
    entry.Write(destination);
    return 1;
}

int LxMeSyncInRec::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType) {
        return 0;
    }
    // An entry of another version leaves both fields as they were, and CheckFullyRead decides the
    // result.
    if (entry.GetVersion() == kVersion) {
        pulseTimeMs = entry.GetF64();
        secondValue = entry.GetF64();
    }
    return entry.CheckFullyRead(__LINE__);
}

LxMeSyncIn::LxMeSyncIn(uint8_t zone, LxMeEvtRouter* router, LxPeIf* posEng, LxMeAsicIf* asicIf,
                       LxMeAsicInitAcqMgr* acqMgr)
    : LxHsmActive("mesmSyncIn", zone, LxState<LxMeSyncIn, &LxMeSyncIn::Initial>),
      router_(router),
      asicIf_(asicIf),
      posEng_(posEng),
      acqMgr_(acqMgr) {
    // Started in the body, once the members are set, because the state handlers use them.
    const LxHsmEvent initial{Q_INIT_SIG, 0};
    Init(&initial);
    if (router_ != nullptr) {
        router_->SetSyncIn(this);
    }
}

LxMeSyncIn::~LxMeSyncIn() {
    // Destruction can come in the middle of a request, when the idle state's entry has not cleared
    // the flag.
    SetActive(false);
    if (router_ != nullptr) {
        router_->ClearSyncIn(this);
    }
}

void LxMeSyncIn::SetActive(bool on) {
    if (acqMgr_ != nullptr) {
        acqMgr_->SetSyncInActive(on);
    }
}

void LxMeSyncIn::Report(uint32_t status, uint32_t timeLow, uint32_t timeHigh) {
    if (posEng_ != nullptr) {
        posEng_->OnSyncInStatus(status, timeLow, timeHigh);
    }
}

void LxMeSyncIn::SendCapture(uint32_t word) {
    LxMeCmdChipWord command(43, word, asicIf_);
    command.SendChipWide();
}

void LxMeSyncIn::OnCapture(uint32_t kind, uint32_t timeLow, uint32_t timeHigh) {
    if (kind != kCaptureKindPulse) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    // The halves are the raw bits of a double, not an integer count: timeHigh 0x40590000 with
    // timeLow 0 gives 100.0 ms.
    const uint64_t bits = (static_cast<uint64_t>(timeHigh) << 32) | timeLow;
    LxMeSyncInRec record;
    std::memcpy(&record.pulseTimeMs, &bits, sizeof(bits));
    record.ToSlog(nullptr, 0);
    // Reported before the dispatch, so the pulse is announced ahead of anything the re-arm causes,
    // and in whichever state the machine is.
    Report(LX_SYNCIN_STAT_RCVD_PULSE, timeLow, timeHigh);
    const LxHsmEvent e{AI2SI_GOT_PULSE, 0};
    Dispatch(&e);
}

void LxMeSyncIn::OnArmStatus(uint8_t status) {
    const LxHsmEvent e{AI2SI_GOT_ARM_STATUS, status};
    Dispatch(&e);
}

QState LxMeSyncIn::Initial(LxMeSyncIn& me, const LxHsmEvent*) {
    me.InitTransition(kWait4SyncInReq);
    return nullptr;
}

QState LxMeSyncIn::Wait4SyncInReq(LxMeSyncIn& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Entry and exit of this state keep the manager's flag set exactly while a request is
            // in progress.
            me.SetActive(false);
            return nullptr;
        case Q_EXIT_SIG:
            me.SetActive(true);
            return nullptr;
        case AM2SI_GOT_REQ:
            // Lets the first successful arm of this request be reported.
            me.pulseSeen_ = 0;
            me.Transition(kWait4SyncInArm);
            return nullptr;
        case AM2SI_GOT_CANCEL:
            // A cancel while idle is still answered, without a transition.
            me.Report(LX_SYNCIN_STAT_ABORT);
            return nullptr;
        case AI2SI_GOT_PULSE:
            return nullptr;
        default:
            return kTop;
    }
}

QState LxMeSyncIn::Wait4SyncInArm(LxMeSyncIn& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            // Runs on every entry, so each re-arm repeats the whole sequence: select, arm, then
            // ask for the status that moves this state on.
            me.SendCapture(kCaptureSelect);
            me.SendCapture(kCaptureArm);
            LxMeRawCmd status(kArmStatusRequestId, 1, false, me.asicIf_);
            status.SendHeaderOnly(0);
            return nullptr;
        }
        case Q_EXIT_SIG:
            return nullptr;
        case AM2SI_GOT_CANCEL:
            me.Report(LX_SYNCIN_STAT_ABORT);
            me.Transition(kWait4SyncInReq);
            return nullptr;
        case AI2SI_GOT_ARM_STATUS:
            // Status zero means the arm failed and ends the request; any other value counts as
            // armed.
            if (e->parameter == 0) {
                me.Report(LX_SYNCIN_STAT_FAIL);
                me.Transition(kWait4SyncInReq);
                return nullptr;
            }
            // Only the first arm is reported. After a pulse pulseSeen_ is 1, so the re-arm passes
            // silently.
            if (me.pulseSeen_ == 0) {
                me.Report(LX_SYNCIN_STAT_ARM);
            }
            me.Transition(kWait4SyncInPulse);
            return nullptr;
        default:
            return kTop;
    }
}

QState LxMeSyncIn::Wait4SyncInPulse(LxMeSyncIn& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
        case Q_EXIT_SIG:
            return nullptr;
        case AM2SI_GOT_REQ:
            // The capture is already armed here, so a repeated request is answered at once without
            // new chip commands.
            me.Report(LX_SYNCIN_STAT_ARM);
            return nullptr;
        case AM2SI_GOT_CANCEL:
            me.SendCapture(kCaptureDisarm);
            me.Report(LX_SYNCIN_STAT_ABORT);
            me.Transition(kWait4SyncInReq);
            return nullptr;
        case AI2SI_GOT_PULSE:
            // Set before the transition so that the coming arm status is taken as a re-arm.
            me.pulseSeen_ = 1;
            me.Transition(kWait4SyncInArm);
            return nullptr;
        default:
            return kTop;
    }
}
