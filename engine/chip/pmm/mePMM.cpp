#include "engine/chip/pmm/mePMM.h"

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/measurement/LxMeMeasAidFilter.h"

namespace {

constexpr uint8_t kDecisionZone = 14;
// Code peak (1), epoch count (8) and signal strength (9) valid.
constexpr uint32_t kRequiredFlagsWord = 0x302;

constexpr QStateHandler kNormalMode = LxState<mePMM, &mePMM::NormalMode>;
constexpr QStateHandler kSteadyNormalMode = LxState<mePMM, &mePMM::SteadyNormalMode>;
constexpr QStateHandler kWait2confirm = LxState<mePMM, &mePMM::Wait2confirm>;
constexpr QStateHandler kPowerSaveMode = LxState<mePMM, &mePMM::PowerSaveMode>;
constexpr QStateHandler kSteadyPowerSave = LxState<mePMM, &mePMM::SteadyPowerSave>;

bool IsCountedConstellation(uint16_t svId) {
    return (svId >= 1 && svId <= 32) || (svId >= 52 && svId <= 65);
}

// A satellite held by a tracking task: the main tracking task's filtered
// (LSS) or loop (HSS) measurement, or the power-mode tracking task's once
// the chip duty-cycles. Counting only one of them would leave entry
// impossible (the loops report HSS) or end power save at its first check
// (every satellite is then tracked in PMM mode).
bool IsTrackedMode(uint32_t mode) {
    return mode == LxMeDspMeas::LSS || mode == LxMeDspMeas::HSS || mode == LxMeDspMeas::PMM;
}

}  // namespace

mePMM::mePMM(uint8_t zone, uint8_t priority, LxMeEvtRouter* router, LxMeMeasAidFilter* aidFilter,
             LxMeAsicIf* /*asicIf*/)
    : LxHsmActive("mePMM::me", zone, LxState<mePMM, &mePMM::Initial>),
      router_(router),
      aidFilter_(aidFilter),
      priority_(priority),
      requiredFlags_(LxSet96::LxSet96Word0(kRequiredFlagsWord)) {}

mePMM::~mePMM() {
    confirmTimer_.Disarm();
    if (registered_ && router_ != nullptr) {
        router_->UnregisterPmm(this);
    }
}

void mePMM::Start() {
    LxHsmActive::Start(priority_, ring_, kQueueLength, nullptr);
    if (router_ != nullptr) {
        router_->RegisterPmm(this);
        registered_ = true;
    }
}

void mePMM::PostPowerState(uint8_t state) {
    if (router_ == nullptr) {
        return;
    }
    const LxHsmEvent e{ME2AM_NEW_PWR_STATE, state};
    router_->PostToAcqMgr(&e);
}

int16_t mePMM::PmmSvCounter(float thresholdDbm) {
    if (aidFilter_ == nullptr) {
        return 0;
    }
    const LxMeMsmtSet& set = aidFilter_->GetMsmtSet();
    int16_t count = 0;
    for (const LxMeSigMeas& m : set.meas) {
        if (!IsCountedConstellation(m.svId) || !m.statusFlags.Contains(requiredFlags_) ||
            !IsTrackedMode(m.measurementMode) || !(m.signalStrengthDbm > thresholdDbm)) {
            continue;
        }
        ++count;
        lxme_Log(kDecisionZone, "PMM::me PmmSvCounter SvCount = %hd, SS =%.1f \n", count,
                 static_cast<double>(m.signalStrengthDbm));
    }
    return count;
}

int mePMM::LpEntry() {
    const int16_t n = PmmSvCounter(kThresholdDbm);
    const bool enough = n >= kEntryMinSvs;
    const int result = enough && peAllowsLowPower_ != 0 ? 1 : 0;
    lxme_Log(kDecisionZone, "PMM::me %cLpEntry %s(%hd>=%d %ddBm)%s\n", result != 0 ? '+' : '-',
             enough ? "+SV" : "-sv", n, static_cast<int>(kEntryMinSvs),
             static_cast<int>(kThresholdDbm), peAllowsLowPower_ != 0 ? "" : " && -pe");
    return result;
}

int mePMM::LpExit() {
    const int16_t n = PmmSvCounter(kThresholdDbm);
    const int result = n < kExitBelowSvs || peAllowsLowPower_ == 0 ? 1 : 0;
    lxme_Log(kDecisionZone, "PMM::me %cLpExit (%hd<%hd %ddBm) || !%s\n", result != 0 ? '+' : '-', n,
             kExitBelowSvs, static_cast<int>(kThresholdDbm),
             peAllowsLowPower_ != 0 ? "+PE" : "-pe");
    return result;
}

QState mePMM::Initial(mePMM& me, const LxHsmEvent*) {
    me.InitTransition(kSteadyNormalMode);
    return nullptr;
}

QState mePMM::NormalMode(mePMM& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.PostPowerState(0);
            return nullptr;
        case PE2ME_NEW_PWR_STATE:
            me.peAllowsLowPower_ = e->parameter == 1 ? 1 : 0;
            return nullptr;
        default:
            return QStateHandler(&QHsm::Top);
    }
}

QState mePMM::SteadyNormalMode(mePMM& me, const LxHsmEvent* e) {
    if (e->signal == ME2ME_LP_NEW_MEAS) {
        if (me.LpEntry() != 0) {
            me.Transition(kWait2confirm);
        }
        return nullptr;
    }
    return kNormalMode;
}

QState mePMM::Wait2confirm(mePMM& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.confirmTimer_.ArmOneShot(&me, ME2ME_LP_EXIT_TIMER, 0, kConfirmMs);
            return nullptr;
        case Q_EXIT_SIG:
            me.confirmTimer_.Disarm();
            return nullptr;
        case ME2ME_LP_EXIT_TIMER:
            me.Transition(kSteadyPowerSave);
            return nullptr;
        case ME2ME_LP_NEW_MEAS:
            if (me.LpExit() != 0) {
                me.Transition(kSteadyNormalMode);
            }
            return nullptr;
        default:
            return kNormalMode;
    }
}

QState mePMM::PowerSaveMode(mePMM& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.PostPowerState(1);
            return nullptr;
        case PE2ME_NEW_PWR_STATE:
            me.peAllowsLowPower_ = e->parameter == 1 ? 1 : 0;
            return nullptr;
        default:
            return QStateHandler(&QHsm::Top);
    }
}

QState mePMM::SteadyPowerSave(mePMM& me, const LxHsmEvent* e) {
    if (e->signal == ME2ME_LP_NEW_MEAS) {
        // Right after the switch the tracking tasks are being replaced by
        // the power-mode ones, whose first results come one report interval
        // later: a set made then says nothing about the sky, and judging it
        // would end every power save at its first heartbeat. Only the
        // position engine's withdrawal counts until the channels settle.
        const bool settling = e->parameter != 0;
        if (settling ? me.peAllowsLowPower_ == 0 : me.LpExit() != 0) {
            me.Transition(kSteadyNormalMode);
        }
        return nullptr;
    }
    return kPowerSaveMode;
}
