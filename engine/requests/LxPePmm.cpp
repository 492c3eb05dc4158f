/*
 * Runs a state machine that moves the receiver between normal and low-power tracking. Update
 * stores the epoch's facts and sends an event to the current state, whose handler calls EntryCheck
 * or ExitCheck. Unless a switch settles the matter first, these ask kf_ for permission and let
 * Refresh rebuild the set of wanted features. A handler returns null for an event it has dealt
 * with and its parent state otherwise, which is how the inner states share the parent's enable
 * handling. Entry also needs an earlier NotePhaseSet call and the end of its delay.
 */
#include "engine/requests/LxPePmm.h"

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/frame/LxPeSignal.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"

namespace {

constexpr QStateHandler kNormal = LxState<LxPePmm, &LxPePmm::NormalMode>;
constexpr QStateHandler kSteadyNormal = LxState<LxPePmm, &LxPePmm::SteadyNormalMode>;
constexpr QStateHandler kPowerSave = LxState<LxPePmm, &LxPePmm::PowerSaveMode>;
constexpr QStateHandler kWait4Me = LxState<LxPePmm, &LxPePmm::Wait4Me>;
constexpr QStateHandler kSteadyPowerSave = LxState<LxPePmm, &LxPePmm::SteadyPowerSave>;
constexpr QStateHandler kWait4Exit = LxState<LxPePmm, &LxPePmm::Wait4Exit>;

constexpr uint8_t kZoneDecision = 14;
constexpr uint8_t kZoneInfo = 15;
constexpr uint32_t kFeatureForce = 7;
constexpr uint32_t kFeatureGlonassLowPower = 9;
constexpr uint32_t kFeatureGlonassAiding = 11;

uint32_t HostMs() {
    LxUtils* utils = LxUtils::Instance();
    return utils != nullptr ? utils->GetTimeMs() : 0;
}

bool Feature(const LxSettings* settings, uint32_t bit) {
    return settings != nullptr && settings->GetEnabledFeatures().IsNotMember(bit) == 0;
}

}  // namespace

LxPePmm::LxPePmm(uint8_t zone, LxHsmEventPump* pump, LxPeKF* kf, const LxSettings* settings)
    : LxHsmActive("pePMM::pe", zone, LxState<LxPePmm, &LxPePmm::Initial>), pump_(pump), kf_(kf) {
    glonassAiding_ = Feature(settings, kFeatureGlonassAiding) ? 1 : 0;
    force_ = Feature(settings, kFeatureForce) ? 1 : 0;
    glonassLowPowerSwitch_ = Feature(settings, kFeatureGlonassLowPower) ? 1 : 0;
    Start(kPriority, ring_, kQueueLength, nullptr);
    // The pump gets the object last, once the flags are set and the machine is started.
    if (pump_ != nullptr) {
        pump_->Register(this);
    }
}

LxPePmm::~LxPePmm() {
    // Takes the pointer back before the object goes, so the pump must outlive it.
    if (pump_ != nullptr) {
        pump_->Unregister(this);
    }
}

void LxPePmm::Deliver(uint8_t signal, uint8_t parameter) {
    // The event is dispatched directly rather than queued in ring_, so the handler has run when
    // this returns.
    const LxHsmEvent e{signal, parameter};
    Dispatch(&e);
}

void LxPePmm::Update(uint8_t mode, uint32_t signalCount, uint32_t ephCount, bool fixValid) {
    // Latched once the time has come. The signed difference gives the right order across a wrap of
    // the millisecond clock, and the latch keeps the answer when the clock has run far past the
    // entry time.
    if (entryTimeMs_ != 0 && entryReached_ == 0 &&
        static_cast<int32_t>(HostMs() - entryTimeMs_) >= 0) {
        entryReached_ = 1;
    }
    mode_ = mode;
    const uint8_t nibble = mode & 0x0F;
    // Other values of the low four bits leave tracking_ as it was.
    if (nibble == 12 || nibble == 13) {
        tracking_ = 0;
    } else if (nibble == 14 || nibble == 15) {
        tracking_ = 1;
    }
    signalGood_ = signalCount >= 8 ? 1 : 0;
    ephGood_ = ephCount >= 8 ? 1 : 0;
    if (fixValid) {
        // The first valid fix picks the threshold. With 10, the eleventh fix in a row sets
        // enoughFixes_; from then on the threshold is 5, so after a loss six in a row are enough.
        if (fixThreshold_ == 0) {
            const uint32_t start = kf_ != nullptr ? kf_->GetStartType() : 0;
            fixThreshold_ = (start == 1 || start == 3) ? 10 : 30;
        }
        ++fixCounter_;
        if (fixCounter_ > fixThreshold_) {
            fixThreshold_ = 5;
            enoughFixes_ = 1;
        }
    } else {
        fixCounter_ = 0;
        enoughFixes_ = 0;
    }
    // Goes last, as the handlers read the members set above.
    Deliver(PE2PE_LP_NEW_MEAS, mode_);
}

void LxPePmm::EnablePowerSave(uint8_t on) {
    Deliver(PE2PE_LP_ENABLE_LOW_PWR, on);
}

void LxPePmm::SetGlonassAiding(uint8_t on) {
    glonassAiding_ = on;
    // Turning this on also turns power save on; turning it off leaves that switch alone.
    if (on != 0) {
        Deliver(PE2PE_LP_ENABLE_LOW_PWR, 1);
    }
}

void LxPePmm::SetGlonassLowPower(uint8_t on) {
    glonassLowPowerSwitch_ = on;
    if (on != 0) {
        Deliver(PE2PE_LP_ENABLE_LOW_PWR, 1);
    }
}

void LxPePmm::NotePhaseSet() {
    if (entryTimeMs_ == 0) {
        entryTimeMs_ = HostMs() + kEntryDelayMs;
        // Zero means not set, so a sum that wraps to 0 becomes 1.
        if (entryTimeMs_ == 0) {
            entryTimeMs_ = 1;
        }
    }
}

bool LxPePmm::GlonassLowPower() {
    if (glonassLowPowerSwitch_ == 0) {
        return false;
    }
    // The test depends on whether the member is already in the set, which gives hysteresis: bit
    // 0x20 is needed to join and bit 0x10 makes it leave. With good signals, mode 0x20 adds the
    // member, 0x00 then keeps it and 0x10 drops it.
    const bool result =
        HasMember(kMemberGlonassLowPower) ? (mode_ & 0x10) == 0 : (mode_ & 0x20) != 0;
    glonassLowPowerResult_ = result ? 1 : 0;
    return result && signalGood_ != 0;
}

bool LxPePmm::Refresh() {
    // The new set is built apart because GlonassLowPower still looks at the old one.
    LxSet96 next;
    bool added = false;
    if (enoughFixes_ != 0 && allowed_ != 0) {
        if (GlonassLowPower()) {
            next.Add(kMemberGlonassLowPower);
            added = true;
        }
        if (enabled_ != 0 && ephGood_ != 0) {
            next.Add(kMemberLowPowerTracking);
            added = true;
        }
    }
    if (!next.Equals(powerModeSet_)) {
        powerModeSet_ = next;
        changed_ = 1;
    }
    return added;
}

void LxPePmm::LogDecision(bool result, const char* what) {
    lxpe_Log(kZoneDecision, "PMM::pe %cLp%s %cKF %cFIX %lu/%lu", result ? '+' : '-', what,
             allowed_ != 0 ? '+' : '-', enoughFixes_ != 0 ? '+' : '-', fixCounter_, fixThreshold_);
    if (enabled_ != 0) {
        lxpe_Log(kZoneDecision, "  %cPMM{%cME %ceph}",
                 HasMember(kMemberLowPowerTracking) ? '+' : '-', tracking_ != 0 ? '+' : '-',
                 ephGood_ != 0 ? '+' : '-');
    }
    if (glonassLowPowerSwitch_ != 0) {
        lxpe_Log(kZoneDecision, "  %cgloLP{%cdBm %ceph}",
                 HasMember(kMemberGlonassLowPower) ? '+' : '-',
                 glonassLowPowerResult_ != 0 ? '+' : '-', signalGood_ != 0 ? '+' : '-');
    }
    lxpe_Log(kZoneDecision, "\n");
}

bool LxPePmm::EntryCheck() {
    if (enabled_ == 0) {
        lxpe_Log(kZoneInfo, "PMM::pe -LpEntry disabled\n");
        return false;
    }
    if (entryReached_ != 0) {
        // Force skips kf_ and Refresh, but not the enable switch or the entry delay.
        if (force_ != 0) {
            spareSets_[1].Fill();
            lxpe_Log(kZoneDecision, "PMM::pe +LpEntry FORCED\n");
            return true;
        }
        allowed_ = kf_ != nullptr
                       ? kf_->peLowPowerAllowed(1, glonassAiding_, tracking_, lowPowerState_)
                       : 0;
        const bool result = Refresh();
        LogDecision(result, "Entry");
        return result;
    }
    if (entryTimeMs_ == 0) {
        lxpe_Log(kZoneDecision, "PMM::pe -LpEntry (not tracking)\n");
        return false;
    }
    // With 17250 ms left the line shows 17.250s.
    const uint32_t left = entryTimeMs_ - HostMs();
    lxpe_Log(kZoneDecision, "PMM::pe -LpEntry (%lu.%03lus remain)\n", left / 1000, left % 1000);
    return false;
}

bool LxPePmm::ExitCheck() {
    // Tested before force, so switching power save off ends even a forced stay.
    if (enabled_ == 0) {
        lxpe_Log(kZoneDecision, "PMM::pe +LpExit disabled must exit\n");
        return true;
    }
    if (force_ != 0) {
        lxpe_Log(kZoneDecision, "PMM::pe -LpExit FORCE never exit\n");
        return false;
    }
    allowed_ =
        kf_ != nullptr ? kf_->peLowPowerAllowed(0, glonassAiding_, tracking_, lowPowerState_) : 0;
    // Staying needs at least one wanted feature; an empty set means leave.
    const bool result = !Refresh();
    LogDecision(result, "Exit");
    return result;
}

QState LxPePmm::Initial(LxPePmm& me, const LxHsmEvent*) {
    me.InitTransition(kSteadyNormal);
    return nullptr;
}

QState LxPePmm::NormalMode(LxPePmm& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.lowPowerState_ = 0;
            me.Refresh();
            return nullptr;
        case PE2PE_LP_ENABLE_LOW_PWR:
            me.enabled_ = e->parameter != 0 ? 1 : 0;
            return nullptr;
        default:
            return QStateHandler(&QHsm::Top);
    }
}

QState LxPePmm::SteadyNormalMode(LxPePmm& me, const LxHsmEvent* e) {
    if (e->signal == PE2PE_LP_NEW_MEAS) {
        if (me.EntryCheck()) {
            me.Transition(kWait4Me);
        }
        return nullptr;
    }
    return kNormal;
}

QState LxPePmm::PowerSaveMode(LxPePmm& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Set on entry, so the next check passes the new state to kf_.
            me.lowPowerState_ = 1;
            me.Refresh();
            return nullptr;
        case PE2PE_LP_ENABLE_LOW_PWR:
            // Switching off does not leave at once: ExitCheck sees it at the next measurement
            // event.
            me.enabled_ = e->parameter != 0 ? 1 : 0;
            return nullptr;
        default:
            return QStateHandler(&QHsm::Top);
    }
}

QState LxPePmm::Wait4Me(LxPePmm& me, const LxHsmEvent* e) {
    if (e->signal == PE2PE_LP_NEW_MEAS) {
        // Leaving is decided first; the tracking state matters only when low power goes on.
        if (me.ExitCheck()) {
            me.Transition(kWait4Exit);
        } else if (me.tracking_ != 0) {
            me.Transition(kSteadyPowerSave);
        }
        return nullptr;
    }
    return kPowerSave;
}

QState LxPePmm::SteadyPowerSave(LxPePmm& me, const LxHsmEvent* e) {
    if (e->signal == PE2PE_LP_NEW_MEAS) {
        if (me.ExitCheck()) {
            me.Transition(kWait4Exit);
        } else if (me.tracking_ == 0) {
            me.Transition(kWait4Me);
        }
        return nullptr;
    }
    return kPowerSave;
}

// A second look before leaving: the first failed check leads here, and another at the next
// measurement, or the refresh timer, returns to normal. If the check passes, the machine goes back
// to Wait4Me without tracking and stays here with it.
QState LxPePmm::Wait4Exit(LxPePmm& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case PE2PE_LP_REFRESH_TIMER:
            me.Transition(kSteadyNormal);
            return nullptr;
        case PE2PE_LP_NEW_MEAS:
            if (me.ExitCheck()) {
                me.Transition(kSteadyNormal);
            } else if (me.tracking_ == 0) {
                me.Transition(kWait4Me);
            }
            return nullptr;
        default:
            return kPowerSave;
    }
}
