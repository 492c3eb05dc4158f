// The states of the search object, event by event.
#include <cfloat>

#include "engine/chip/acq/LxMeChanMgr.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/chip/search/LxMeSoAcqMgr.h"
#include "engine/chip/search/LxMeSoAidFilter.h"
#include "engine/chip/search/LxMeSoCont.h"
#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/tracking/LxDspBase.h"

namespace {

// State handlers of a hierarchical state machine that takes one signal from search through bit
// synchronisation to tracking. A handler returns nullptr when it has consumed an event and its
// parent state when it has not, so an event climbs from the leaf through Searching, EnergyFound or
// Reacquisition to SearchObject. Leaf states build a task on entry and a matching exit action
// destroys it, so a transition to the same state serves as a rebuild. Energy reports move the
// object forward, lost energy leads from tracking to reacquisition, and Kill ends in
// WaitHereToBeKilled. Paired searches run as a parent with instanceId_ 1 and a child that reports
// to it by events.
constexpr const char* kModule = "lxme_srch_obj";
// The assisted manager counts extra channels: each request and each channel
// received is one.
constexpr uint8_t kOneChannel = 1;

using So = LxMeSrchObj;
// Transition targets, returned parents and the IsIn test share these handler constants, so a state
// is named the same way wherever it is used.
constexpr QStateHandler kSearchObject = LxState<So, &So::SearchObject>;
constexpr QStateHandler kSearching = LxState<So, &So::Searching>;
constexpr QStateHandler kBinning = LxState<So, &So::Binning>;
constexpr QStateHandler kSlowBin500 = LxState<So, &So::SlowBin500>;
constexpr QStateHandler kSlowBin2000 = LxState<So, &So::SlowBin2000>;
constexpr QStateHandler kFastBin5000 = LxState<So, &So::FastBin5000>;
constexpr QStateHandler kSlowBin5000 = LxState<So, &So::SlowBin5000>;
constexpr QStateHandler kScanBin2000 = LxState<So, &So::ScanBin2000>;
constexpr QStateHandler kBlndSlow2500 = LxState<So, &So::BlndSlow2500>;
constexpr QStateHandler kDrill = LxState<So, &So::Drill>;
constexpr QStateHandler kMacq = LxState<So, &So::Macq>;
constexpr QStateHandler kMchacq = LxState<So, &So::Mchacq>;
constexpr QStateHandler kLacq = LxState<So, &So::Lacq>;
constexpr QStateHandler kDoubleMacq = LxState<So, &So::DoubleMacq>;
constexpr QStateHandler kMicroBin = LxState<So, &So::MicroBin>;
constexpr QStateHandler kDMicroBin = LxState<So, &So::DMicroBin>;
constexpr QStateHandler kLssBin = LxState<So, &So::LssBin>;
constexpr QStateHandler kLssBinBit = LxState<So, &So::LssBinBit>;
constexpr QStateHandler kHacq = LxState<So, &So::Hacq>;
constexpr QStateHandler kSacq = LxState<So, &So::Sacq>;
constexpr QStateHandler kEnergyFound = LxState<So, &So::EnergyFound>;
constexpr QStateHandler kSynchronizing = LxState<So, &So::synchronizing>;
constexpr QStateHandler kBit1d = LxState<So, &So::bit1d>;
constexpr QStateHandler kBit2d = LxState<So, &So::bit2d>;
constexpr QStateHandler kTracking = LxState<So, &So::Tracking>;
constexpr QStateHandler kContinuousTrack = LxState<So, &So::ContinuousTrack>;
constexpr QStateHandler kDiscreteTrack = LxState<So, &So::DiscreteTrack>;
constexpr QStateHandler kWaitForResurrection = LxState<So, &So::WaitForResurrection>;
constexpr QStateHandler kReacquisition = LxState<So, &So::Reacquisition>;
constexpr QStateHandler kFastRacq = LxState<So, &So::FastRacq>;
constexpr QStateHandler kMediumRacq = LxState<So, &So::MediumRacq>;
constexpr QStateHandler kSlowRacq = LxState<So, &So::SlowRacq>;
constexpr QStateHandler kPm1Reacq = LxState<So, &So::Pm1Reacq>;
constexpr QStateHandler kWaitHereToBeKilled = LxState<So, &So::WaitHereToBeKilled>;

// Bits count from 0, so Bit(0x10, 4) is true and Bit(0x08, 4) is false. The clock adjustment
// events carry such a mask in their parameter.
constexpr bool Bit(uint8_t mask, uint32_t n) {
    return (mask & (1u << n)) != 0;
}

}  // namespace

// --- Shared pieces -----------------------------------------------------------

void LxMeSrchObj::Kill(bool stop) {
    // The mark is set but not cleared here, so Kill(false) keeps a mark set earlier.
    // WaitHereToBeKilled reads it later to choose between SO2AM_STOPPED and SO2AM_EXHAUSTED.
    if (stop) {
        stopped_ = 1;
    }
    // The object is not freed here. The transition runs the exit actions of the current state,
    // which give up tasks and children, and the final report waits for the kill confirmation.
    Transition(kWaitHereToBeKilled);
}

// Tells the calling state whether a clock adjustment makes its running task useless, in which case
// the caller enters itself again, or another state, to build a new one.
bool LxMeSrchObj::CcrnmmClockAdjust(uint8_t mask) {
    // Bits 4 and 6 win over everything below, including a missing task or a task that would rather
    // be kept.
    if (Bit(mask, 4) || Bit(mask, 6)) {
        return true;
    }
    if (task_ == nullptr || task_->KeepOnClockAdjust()) {
        return false;
    }
    // The bits that matter depend on the code rate: mask 0x02 or 0x04 rebuilds a fast code rate
    // task, while 0x08 rebuilds the other kind. With the rates swapped, the same masks leave the
    // task running.
    if (task_->IsFastCodeRate()) {
        return Bit(mask, 1) || Bit(mask, 2);
    }
    return Bit(mask, 3);
}

// Chooses the way out of reacquisition once energy is back: tracking directly if the bit edge is
// known and nobody has asked for it again, otherwise a bit synchronisation first.
void LxMeSrchObj::OnEnergyAgain() {
    if (bitNeeded_ == 0 && IsBitTimeKnown()) {
        if (MustStop()) {
            Kill(true);
        } else {
            // Tracking mode 2 goes back to discrete tracking; modes 0 and 1 resume as continuous
            // tracking.
            Transition(trkMode_ == 2 ? kDiscreteTrack : kContinuousTrack);
        }
    } else {
        // A weak signal takes the two-dimensional bit search and a stronger one the
        // one-dimensional search. The same choice is made in MoveOrRestartTrack and
        // HacqPrimaryEnergy.
        Transition(IsWeakSignal() ? kBit2d : kBit1d);
    }
}

// Serves two restart requests of ContinuousTrack. Tracking cannot be restarted without the bit
// time, so that case falls back to bit synchronisation and ignores glonassFlag.
void LxMeSrchObj::MoveOrRestartTrack(bool glonassFlag) {
    if (!IsBitTimeKnown()) {
        Transition(IsWeakSignal() ? kBit2d : kBit1d);
        return;
    }
    // The flag has to be set before the transition, because the entry action of ContinuousTrack
    // turns it into a task option and then clears it.
    if (glonassFlag && IsGlonass()) {
        glnsRestart_ = 1;
    }
    Transition(kContinuousTrack);
}

// Keeps a running quality score and restarts tracking when the data turn out poor or, once, when
// they turn out good. Each report adds value minus 20, so 20 is neutral. From the starting score
// of -100, reports of 30 add 10 each: the tenth brings the score to 0 and the eleventh to 10,
// which passes the threshold of 6.
void LxMeSrchObj::ViterbiReport(uint8_t value) {
    // The sum is formed in 32 bits so that it can be limited before it is narrowed to 16 bits;
    // adding directly to the 16-bit field could wrap a high score to a negative one.
    int32_t metric = vitMetric_ + static_cast<int32_t>(value) - 20;
    vitMetric_ = static_cast<int16_t>(metric < -10000 ? -10000 : (metric > 32767 ? 32767 : metric));
    // After a poor verdict the score is still updated, but no further restart is made from here,
    // however good or bad the later reports are.
    if (viterbiPoor_ != 0) {
        return;
    }
    // A single report below 5 is enough for the poor verdict, whatever the score has reached. It
    // also withdraws an earlier good verdict.
    if (value < 5) {
        viterbiPoor_ = 1;
        viterbiGood_ = 0;
        Transition(kContinuousTrack);
    } else if (vitMetric_ >= 6 && viterbiGood_ == 0) {
        // Restart once with the good flag; re-entry resets the metric, so a
        // good signal would otherwise restart tracking over and over.
        viterbiGood_ = 1;
        Transition(kContinuousTrack);
    }
}

// Common answer of Hacq and LacqAndHacq to energy found by the primary object. Numbers above 70 go
// to tracking without a bit synchronisation, even if the bit edge is unknown or has been asked
// for.
void LxMeSrchObj::HacqPrimaryEnergy() {
    if ((bitNeeded_ == 0 && IsBitTimeKnown()) || svId_ > 70) {
        if (MustStop()) {
            Kill(true);
        } else {
            // Unlike OnEnergyAgain this does not look at trkMode_; a search that succeeds starts
            // with continuous tracking.
            Transition(kContinuousTrack);
        }
    } else {
        Transition(IsWeakSignal() ? kBit2d : kBit1d);
    }
}

// --- Initial and top ---------------------------------------------------------

QState LxMeSrchObj::Initial(LxMeSrchObj& me, const LxHsmEvent*) {
    me.aidingGoodHold_ = 0;
    // Registration with the router comes before the first state is chosen. registered_ records
    // that it took place, so it stays untouched when there is no router.
    if (me.links_.router != nullptr) {
        me.links_.router->RegisterSo(static_cast<uint8_t>(me.soIndex_), &me);
        me.registered_ = 1;
    }
    lxme_Log(kZone, "LxMeSrchObj::initial: m_usPmmReportIntrvlMs = %hu, m_usPmmCorrTimeMs = %hu\n",
             me.pmmReportIntervalMs_, me.pmmCorrTimeMs_);
    // The order of these tests is a priority: discrete mode wins over the drill list, a first
    // drill entry of 1 or 2 wins over a forced fast reacquisition, and whatever is left goes to
    // InitialPhase.
    if (me.trkMode_ == 2) {
        me.InitTransition(kDiscreteTrack);
    } else if (me.drillList_[0] == 1) {
        // A first entry of 1 means tracking, but only if the bit time is already known; otherwise
        // the bit synchronisation has to supply it first.
        me.InitTransition(me.IsBitTimeKnown() ? kContinuousTrack : kBit1d);
    } else if (me.drillList_[0] == 2) {
        me.InitTransition(kBit2d);
    } else if (me.links_.acqMgr != nullptr &&
               (me.links_.acqMgr->GetSearchLimitFlag(0) ||
                me.links_.acqMgr->GetSearchLimitFlag(1)) &&
               me.links_.acqMgr->IsPeForcedFastReacq()) {
        me.InitTransition(kFastRacq);
    } else {
        me.InitialPhase();
    }
    return nullptr;
}

// Outermost state, holding the default answers to kills, mode changes and rate changes. A nested
// state that needs different behaviour consumes the event before it gets here, and what is unknown
// here goes to QHsm::Top.
QState LxMeSrchObj::SearchObject(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
        case Q_EXIT_SIG:
            return nullptr;
        case DSP2SO_NRG7SNIFFED:
            // Outside Searching a sniff report just clears the stored Doppler. Searching handles
            // the same event itself because there it must also advance the search.
            me.sniffedDoppler_ = 0;
            return nullptr;
        case DSP2SO_NEW_CHANNEL:
            me.OnNewChannel(e->parameter);
            return nullptr;
        case AM2SO_KILL_IMMD:
        case AM2SO_KILL_IMMD_XPT_DBMAC:
            // In a factory test, a Glonass object that receives the kill meant for the other
            // objects does not end. Once the kill flag is set, it selects its test satellite and
            // starts over through reacquisition.
            if (me.IsGlonass() && me.links_.acqMgr != nullptr &&
                me.links_.acqMgr->IsFactoryTestRunning() && me.links_.acqMgr->IsFactoryKillSent()) {
                lxme_Log(kZone,
                         "FactoryTest: Setting the Glonass SVID and initiating Glonass "
                         "acquisition\n");
                if (me.links_.aidFilter != nullptr) {
                    me.links_.aidFilter->SelectFactoryGlonassSv();
                }
                // 18, 19 and 20 are the codes that FastRacq, MediumRacq and SlowRacq hand to
                // BuildCcrnmmOfCode, in that order, followed by a closing 0.
                static const uint32_t kFactoryReacq[4] = {18, 19, 20, 0};
                // The list and its count are replaced before StartReacquisition is called, so that
                // the restart does not work from the previous list.
                me.reacqCount_ = CopyList(me.reacqList_, kFactoryReacq);
                me.StartReacquisition(true, false);
            } else {
                me.Kill(true);
            }
            return nullptr;
        case AM2SO_BITNEEDED:
            // Any nonzero parameter is stored as 1. Here the request is only remembered for later
            // decisions; Tracking handles the same event itself because it may have to leave the
            // track for it.
            me.bitNeeded_ = e->parameter != 0 ? 1 : 0;
            return nullptr;
        case AM2SO_DATABITS_NEEDED:
            // The wish is kept as well as passed to the running task, since ContinuousTrack reads
            // the field each time it builds a new task.
            me.dataBitsNeeded_ = e->parameter != 0 ? 1 : 0;
            if (me.task_ != nullptr) {
                me.task_->SetOptionBit(kOptDataBits, me.dataBitsNeeded_ != 0);
            }
            return nullptr;
        case AM2SO_TRKMODE:
            // Values above 2 are limited to 2, so a parameter of 3 selects mode 2.
            // ContinuousTrack, DiscreteTrack and Pm1Reacq take this event themselves; for a state
            // that does not, mode 2 means the end of the object.
            me.trkMode_ = e->parameter > 2 ? 2 : e->parameter;
            if (me.trkMode_ == 2) {
                me.Kill(true);
            }
            return nullptr;
        case AM2SO_CHANGE_RATE:
            // Both times are read together from the manager. Without a manager the old pair stays
            // in force.
            if (me.links_.acqMgr != nullptr) {
                me.pmmReportIntervalMs_ = me.links_.acqMgr->GetPmmReportIntervalMs();
                me.pmmCorrTimeMs_ = me.links_.acqMgr->GetOnTimeMs();
            }
            lxme_Log(kZone,
                     "LxMeSrchObj::SearchObject: AM2SO_CHANGE_RATE: m_usPmmReportIntrvlMs = %hu, "
                     "m_usPmmCorrTimeMs = %hu\n",
                     me.pmmReportIntervalMs_, me.pmmCorrTimeMs_);
            return nullptr;
        case AM2SO_KILL_PARTNER:
            // The parameter carries an object index, and an object that is not the one named
            // consumes the event without effect.
            if (e->parameter == me.soIndex_) {
                me.Kill(true);
            }
            return nullptr;
        case AM2SO_KILL_SPECIFIC:
            if (e->parameter == me.soIndex_) {
                // Unlike the kill above, this marks the object and reports it exhausted at once,
                // without a transition, so the current state and its task stay as they are.
                me.stopped_ = 1;
                me.PostToAcqMgr(SO2AM_EXHAUSTED, static_cast<uint8_t>(me.soIndex_));
            }
            return nullptr;
        default:
            return QStateHandler(&QHsm::Top);
    }
}

// --- Searching -----------------------------------------------------------------

QState LxMeSrchObj::Searching(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // A deferred kill belongs to one stay in Searching, so a leftover from before is
            // dropped on entry.
            me.killPending_ = 0;
            me.UpgradeForSearching();
            me.phaseKind_ = 1;
            return nullptr;
        case Q_EXIT_SIG:
            // Leaving the search puts the drill index on the last entry: with a drillCount_ of 4
            // it becomes 3.
            me.drillIndex_ = static_cast<uint8_t>(me.drillCount_ - 1);
            return nullptr;
        case DSP2SO_NRG7SNIFFED:
            me.sniffedDoppler_ = 0;
            me.GoToNextPhase();
            return nullptr;
        case DSP2SO_NOEGYFOUND:
        // A deferred kill from another object has the same effect as finding no energy: this phase
        // is over and the next one starts. LssBinBit first catches the one that carries its own
        // index.
        case SO2SO_DEFERED_KILL:
            me.GoToNextPhase();
            return nullptr;
        case AM2SO_KILL_DEFF:
            // The kill is only noted, so the running search is not cut short. EnergyFound, by
            // contrast, acts on the same event immediately.
            me.killPending_ = 1;
            return nullptr;
        case AM2SO_TUNNEL_FAST_REACQ:
            lxme_Log(kZone, "PEForcedFastReacq SET SvId%02d\n", me.svId_);
            // A forced fast reacquisition abandons the search wherever it stands in the drill
            // list.
            me.StartReacquisition(true, false);
            return nullptr;
        default:
            return kSearchObject;
    }
}

// Parent of the bin search states. It decides where a bin search goes after energy, and its single
// exit action gives up the task that BinState built for whichever state was active.
QState LxMeSrchObj::Binning(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            return nullptr;
        case Q_EXIT_SIG:
            me.DestroyTask();
            return nullptr;
        case DSP2SO_FREQ_BIT_NO:
            if (me.MustStop()) {
                me.Kill(true);
            } else {
                // Energy without a known bit edge: a weak signal first gets the more sensitive
                // Hacq pass, a stronger one goes straight to bit synchronisation.
                me.Transition(me.IsWeakSignal() ? kHacq : kBit1d);
            }
            return nullptr;
        case DSP2SO_FREQ_BIT_YES:
            // The tests run from the most to the least restrictive. Even with the bit edge known,
            // a weak signal is confirmed in Hacq, and a pending bit request goes through bit1d
            // before tracking.
            if (me.MustStop()) {
                me.Kill(true);
            } else if (me.IsWeakSignal()) {
                me.Transition(kHacq);
            } else if (me.bitNeeded_ != 0) {
                me.Transition(kBit1d);
            } else if (me.links_.container != nullptr &&
                       me.links_.container->IsSvTrackedElsewhere(me.svId_, me.soIndex_)) {
                // Another object already tracks this satellite, so this one gives up instead of
                // tracking it a second time.
                me.Kill(true);
            } else {
                me.Transition(kContinuousTrack);
            }
            return nullptr;
        default:
            return kSearching;
    }
}

// Common body of the bin states, which differ in the code and mode given to BuildBin, in whether a
// clock adjustment restarts them and in whether the first measurement is marked. It has no exit
// action, because Binning has one for them all.
QState LxMeSrchObj::BinState(LxMeSrchObj& me, const LxHsmEvent* e, QStateHandler self, uint8_t code,
                             uint8_t mode, bool reentersOnAdjust, bool firstMeas) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.PrepareTask();
            me.BuildBin(code, mode);
            // The task pointer is tested because building can leave the object without a task.
            if (firstMeas && me.IsStopSetNonEmpty() && me.task_ != nullptr) {
                me.task_->SetFirstMeas();
            }
            return nullptr;
        case AM2SO_CMADJ_EVENT:
            // Bit 4 alone restarts the bin, and only in states that asked for it. In other cases
            // the event climbs through parents that do not handle it, so the running task goes on.
            if (reentersOnAdjust && Bit(e->parameter, 4)) {
                me.Transition(self);
                return nullptr;
            }
            break;
        default:
            break;
    }
    return kBinning;
}

QState LxMeSrchObj::SlowBin500(LxMeSrchObj& me, const LxHsmEvent* e) {
    return BinState(me, e, kSlowBin500, 5, 1, true, false);
}
QState LxMeSrchObj::SlowBin2000(LxMeSrchObj& me, const LxHsmEvent* e) {
    return BinState(me, e, kSlowBin2000, 4, 2, true, false);
}
QState LxMeSrchObj::FastBin5000(LxMeSrchObj& me, const LxHsmEvent* e) {
    // The two 5000 bins mark a first measurement when the stop set is not empty and, unlike
    // SlowBin500 and SlowBin2000, run on through clock adjustments.
    return BinState(me, e, kFastBin5000, 6, 4, false, true);
}
QState LxMeSrchObj::SlowBin5000(LxMeSrchObj& me, const LxHsmEvent* e) {
    return BinState(me, e, kSlowBin5000, 7, 5, false, true);
}
QState LxMeSrchObj::ScanBin2000(LxMeSrchObj& me, const LxHsmEvent* e) {
    return BinState(me, e, kScanBin2000, 3, 9, true, false);
}
QState LxMeSrchObj::ScanBinFar(LxMeSrchObj& me, const LxHsmEvent* e) {
    // self is only used for a restart on clock adjustment, which is switched off here.
    return BinState(me, e, LxState<So, &So::ScanBinFar>, 22, 10, false, false);
}
QState LxMeSrchObj::BlndScanBin(LxMeSrchObj& me, const LxHsmEvent* e) {
    // The sniff has to be caught before BinState sees it. Otherwise it would climb to Searching,
    // which zeroes sniffedDoppler_ and moves on to the next phase.
    if (e->signal == DSP2SO_NRG7SNIFFED) {
        // The energy seen in the scan is kept for the slower search.
        me.Transition(kBlndSlow2500);
        return nullptr;
    }
    return BinState(me, e, LxState<So, &So::BlndScanBin>, 8, 6, false, false);
}
QState LxMeSrchObj::BlndSlow2500(LxMeSrchObj& me, const LxHsmEvent* e) {
    return BinState(me, e, kBlndSlow2500, 9, 7, false, false);
}
QState LxMeSrchObj::BlndSlow3500(LxMeSrchObj& me, const LxHsmEvent* e) {
    return BinState(me, e, LxState<So, &So::BlndSlow3500>, 10, 8, false, false);
}

// --- Drill -----------------------------------------------------------------------

void LxMeSrchObj::BuildCcrnmmOfCode(uint8_t code) {
    // Maps a state code to its search settings. Codes 13 and 18, 14 and 19, and 17 and 20 share
    // theirs, so FastRacq, MediumRacq and SlowRacq search like Hacq, Macq and Lacq but under codes
    // of their own. A change to one line therefore affects two states.
    switch (code) {
        case 12:
            BuildCcrnmm(code, 1, 100, 1, 18, 0);
            break;
        case 13:
        case 18:
            BuildCcrnmm(code, 2, 1000, 1, 9, 0);
            break;
        case 14:
        case 19:
            BuildCcrnmm(code, 254, 12000, 0, 10, 0);
            break;
        case 15:
            BuildCcrnmm(code, 254, 4000, 0, 12, 1);
            break;
        case 17:
        case 20:
            BuildCcrnmm(code, 255, 30000, 0, 11, 0);
            break;
        case 23:
            BuildCcrnmm(code, 251, 18000, 0, 30, 0);
            break;
        default:
            // An unlisted code builds nothing.
            break;
    }
}

// Common body of the longer searches: build on entry, destroy on exit, rebuild on a relevant clock
// adjustment. States with limited set also give up when the search limit is reached; the others
// let the limit signal pass to their parent.
QState LxMeSrchObj::CcrnmmState(LxMeSrchObj& me, const LxHsmEvent* e, QStateHandler self,
                                QStateHandler super, uint8_t code, bool limited) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.PrepareTask();
            me.BuildCcrnmmOfCode(code);
            return nullptr;
        case Q_EXIT_SIG:
            me.DestroyTask();
            return nullptr;
        case SO_SEARCH_LIMIT:
            if (!limited) {
                break;
            }
            // The signal is only a prompt to look; SearchLimitReached makes the decision, so an
            // early signal leaves the search running.
            if (me.SearchLimitReached()) {
                me.Kill(false);
            }
            return nullptr;
        case AM2SO_CMADJ_EVENT:
            // The limit is tested before the clock, because entering the state again would start a
            // new search for an object that should already be finished.
            if (limited && me.SearchLimitReached()) {
                me.Kill(false);
            } else if (me.CcrnmmClockAdjust(e->parameter)) {
                me.Transition(self);
            }
            return nullptr;
        default:
            break;
    }
    return super;
}

QState LxMeSrchObj::Drill(LxMeSrchObj& me, const LxHsmEvent* e) {
    // Drill has no actions of its own on entry or exit and handles a single event, the energy
    // report of the searches nested in it. Their failure reports climb on to Searching, which
    // starts the next phase.
    if (e->signal != DSP2SO_M1EGY) {
        return e->signal == Q_ENTRY_SIG || e->signal == Q_EXIT_SIG ? QState(nullptr)
                                                                   : QState(kSearching);
    }
    // Numbers above 70 are not expected in these searches. The report is dropped after the
    // assertion, so no state change follows from it.
    if (me.svId_ > 70) {
        lxme_Assert(kModule, __LINE__);
        return nullptr;
    }
    // Kept for bit2d, which passes the alignment to its task.
    me.bitAlign_ = e->parameter;
    if (me.IsIn(kMicroBin) && me.searchOnly_ != 0) {
        // The scan object becomes a normal one.
        me.searchOnly_ = 0;
        me.PostToAcqMgr(SO2AM_SCAN_ENDED, static_cast<uint8_t>(me.soIndex_));
    }
    const bool bitKnown = me.IsBitTimeKnown();
    // Only with the bit edge known and no request pending may the object go straight to tracking.
    // It must then also be allowed to continue and be the only one tracking this satellite.
    if (me.bitNeeded_ == 0 && bitKnown) {
        if (me.MustStop()) {
            me.Kill(true);
        } else if (me.links_.container == nullptr ||
                   !me.links_.container->IsSvTrackedElsewhere(me.svId_, me.soIndex_)) {
            // The partner kill is posted before the transition, so it goes out ahead of the
            // SO2AM_STARTED_TRACK that Tracking posts on entry.
            me.PostToAcqMgr(SO2AM_KILL_PARTNER, static_cast<uint8_t>(me.soIndex_));
            me.Transition(kContinuousTrack);
        } else {
            me.Kill(true);
        }
    } else if (me.SearchLimitReached()) {
        me.Kill(false);
    } else if (me.links_.acqMgr != nullptr && me.links_.acqMgr->Is2dBitSyncAllowed() &&
               !me.IsSbas()) {
        me.Transition(kBit2d);
    } else if (!bitKnown && me.IsSbas()) {
        me.Transition(kBit1d);
    } else {
        // What is left needs the long search. An SBAS satellite with a known bit edge and a
        // pending bit request is such a case: it fails the direct test, is kept out of bit2d and
        // skips bit1d because the edge is known.
        me.Transition(kLacq);
    }
    return nullptr;
}

QState LxMeSrchObj::Macq(LxMeSrchObj& me, const LxHsmEvent* e) {
    // Energy reports of this search are handled in Drill, a missing signal in Searching; only the
    // task settings and the limit belong to the state itself.
    return CcrnmmState(me, e, kMacq, kDrill, 14, true);
}

QState LxMeSrchObj::Mchacq(LxMeSrchObj& me, const LxHsmEvent* e) {
    return CcrnmmState(me, e, kMchacq, kDrill, 15, true);
}

QState LxMeSrchObj::Lacq(LxMeSrchObj& me, const LxHsmEvent* e) {
    // The exit is caught before CcrnmmState, which would destroy the task but leave the children
    // running.
    if (e->signal == Q_EXIT_SIG) {
        if (me.instanceId_ == 1 && me.extraChannels_ == 0) {
            me.PostToAsst(SO2AS_EXTRA_CHANNEL_RECEIVED, kOneChannel);
        }
        me.DestroyTask();
        me.EndChildren();
        return nullptr;
    }
    return CcrnmmState(me, e, kLacq, kDrill, 17, true);
}

void LxMeSrchObj::LeaveExtraChannelState() {
    // Leaves the assisted manager's channel count balanced for LacqAndHacq, DoubleMacq and
    // DMicroBin. A primary object that still has no extra channel reports one as received, which
    // closes its open request.
    if (instanceId_ == 1 && extraChannels_ == 0) {
        PostToAsst(SO2AS_EXTRA_CHANNEL_RECEIVED, kOneChannel);
    }
    if (instanceId_ != 1) {
        // A child tells its parent that it is leaving, whatever the reason. In LacqAndHacq the
        // parent uses this to stop looking for another child.
        PostToSo(parentIndex_, SO2SO_CHILD_REPORTED, static_cast<uint8_t>(soIndex_));
    }
    EndChildren();
    DestroyTask();
}

// Runs two searches of one signal side by side. The primary takes the long settings that code 17
// uses, and the child takes the short ones of code 13, so whichever suits the signal can find it
// first.
QState LxMeSrchObj::LacqAndHacq(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.DrainQueue();
            if (me.instanceId_ == 1) {
                // The child needs a channel of its own. If none can be had now, one is requested,
                // and the child is started when AM2SO_CHAVAIL arrives.
                if (!me.SpawnHacqChild()) {
                    me.PostToAsst(SO2AS_EXTRA_CHANNEL_NEEDED, kOneChannel);
                }
                me.BuildCcrnmm(25, 255, 30000, 0, 11, 0);
            } else {
                // The child counts as a Hacq pass, so it raises the budget by the same 3 as the
                // entry of Hacq.
                me.hacqBudget_ = static_cast<uint8_t>(me.hacqBudget_ + 3);
                me.BuildCcrnmm(25, 2, 1000, 1, 9, 0);
            }
            return nullptr;
        case Q_EXIT_SIG:
            me.LeaveExtraChannelState();
            return nullptr;
        case AM2SO_CHAVAIL:
            // Only a primary without an extra channel may use the free one. The request is
            // reported as fulfilled only after the child has really been started.
            if (me.instanceId_ == 1 && me.extraChannels_ == 0 && me.SpawnHacqChild()) {
                me.PostToAsst(SO2AS_EXTRA_CHANNEL_RECEIVED, kOneChannel);
            }
            return nullptr;
        case SO2SO_CHILD_REPORTED:
            // With -1 the count is no longer 0, so a later free channel starts no second child and
            // the exit action reports no channel as received.
            me.extraChannels_ = -1;
            return nullptr;
        case DSP2SO_FREQ_BIT_NO:
        case DSP2SO_FREQ_BIT_YES:
            me.HacqPrimaryEnergy();
            return nullptr;
        case SO_SEARCH_LIMIT:
            if (me.SearchLimitReached()) {
                me.Kill(false);
            }
            return nullptr;
        case AM2SO_CMADJ_EVENT:
            if (me.CcrnmmClockAdjust(e->parameter)) {
                // A clock adjustment ends the paired search instead of rebuilding it: the exit
                // action ends the child, and the primary carries on alone in Lacq.
                me.Transition(kLacq);
            }
            return nullptr;
        default:
            return kDrill;
    }
}

// Entry for both DoubleMacq and DMicroBin, in the parent as well as in the child. Both build the
// same kind of task; then the parent looks for a child, while the child links itself to the
// parent.
void LxMeSrchObj::EnterDoubleSearch(bool microBin) {
    DrainQueue();
    if (microBin) {
        const bool small = links_.acqMgr != nullptr && links_.acqMgr->IsAsstMgrInFineClass();
        const bool flag = links_.acqMgr != nullptr && (links_.acqMgr->GetConfigFlags() & 0x80u);
        // The shorter time applies only if the flag is set and the manager is not in the fine
        // class: that gives 253 with 15000. In the fine class it is 252 with 30000, whatever the
        // flag says.
        BuildCcrnmm(24, small ? 252 : 253, flag && !small ? 15000 : 30000, 0, 14, 1);
    } else {
        BuildCcrnmm(23, 251, 18000, 0, 30, 0);
    }
    // A missing task is an error only if there is a factory that should have made it; without a
    // factory the state runs with no task.
    if (task_ == nullptr && links_.taskFactory != nullptr) {
        lxme_Assert(kModule, __LINE__);
    }
    const char* name = microBin ? "DoubleMicroBin" : "DoubleMacq";
    if (instanceId_ == 1) {
        lxme_Log(kZone, "<%s>Parent SV %u Chan %d SoIdx %d InstanceId %d\n", name, svId_, channel_,
                 soIndex_, instanceId_);
        // Spawning is tried only while there is no extra channel, and a channel is requested only
        // if that attempt fails.
        if (extraChannels_ == 0 && !(microBin ? SpawnMicroBinChild() : SpawnDoubleMacqChild())) {
            PostToAsst(SO2AS_EXTRA_CHANNEL_NEEDED, kOneChannel);
        }
        return;
    }
    lxme_Log(kZone, "<%s>Child SV %u Chan %d SoIdx %d InstanceId %d\n", name, svId_, channel_,
             soIndex_, instanceId_);
    // The parent is looked up as instance 1 of the same satellite. Without a container the result
    // is -1, which also protects the use of the container further down.
    const int16_t parent =
        links_.container != nullptr ? links_.container->FindBySvAndInstance(svId_, 1) : -1;
    if (parent < 0) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    // The parent object makes the connection, so it must already exist when the child enters this
    // state.
    links_.container->GetSo(parent)->ConnectDsp2DspInterface(*this);
}

// Energy in a paired search. A child passes the report to its parent and ends; the parent receives
// the same signal and picks the next state for both.
void LxMeSrchObj::DoubleSearchEnergy(bool microBin, uint8_t parameter) {
    if (instanceId_ != 1) {
        PostToSo(parentIndex_, DSP2SO_M1EGY, static_cast<uint8_t>(soIndex_));
        if (microBin) {
            lxme_Log(kZone, "<DoubleMicroBin>SvId%02d Child to Parent\n", svId_);
        }
        Kill(true);
        return;
    }
    bitAlign_ = parameter;
    // If the manager has captured the sync input, bit synchronisation is skipped. Otherwise the
    // choice follows the last branches of Drill: bit2d where allowed, bit1d for SBAS without bit
    // time, else Lacq.
    if (links_.acqMgr != nullptr && links_.acqMgr->IsSyncInCaptured()) {
        Transition(kContinuousTrack);
    } else if (links_.acqMgr != nullptr && links_.acqMgr->Is2dBitSyncAllowed() && !IsSbas()) {
        Transition(kBit2d);
    } else if (!IsBitTimeKnown() && IsSbas()) {
        Transition(kBit1d);
    } else {
        Transition(kLacq);
    }
}

QState LxMeSrchObj::DoubleMacq(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.EnterDoubleSearch(false);
            return nullptr;
        case Q_EXIT_SIG:
            me.LeaveExtraChannelState();
            return nullptr;
        case AM2SO_CHAVAIL:
            if (me.instanceId_ == 1 && me.extraChannels_ == 0 && me.SpawnDoubleMacqChild()) {
                me.PostToAsst(SO2AS_EXTRA_CHANNEL_RECEIVED, kOneChannel);
            }
            return nullptr;
        case DSP2SO_M1EGY:
            me.DoubleSearchEnergy(false, e->parameter);
            return nullptr;
        // Consumed here so that it does not reach SearchObject, which would end the object. The
        // plain AM2SO_KILL_IMMD is not caught and still does.
        case AM2SO_KILL_IMMD_XPT_DBMAC:
            return nullptr;
        case AM2SO_CMADJ_EVENT: {
            const int32_t snr = me.task_ != nullptr ? me.task_->GetCurrentSnr() : 0;
            // A search that has already built up an SNR of 5 or more is not thrown away for a
            // clock adjustment. Without a task the value counts as 0, so the normal rule applies.
            if (snr >= 5) {
                lxme_Log(kZone, "Already has SNR of %d, so ignoring AM2SO_CMADJ_EVENT\n", snr);
            } else if (me.CcrnmmClockAdjust(e->parameter)) {
                me.Transition(kDoubleMacq);
            }
            return nullptr;
        }
        default:
            return kDrill;
    }
}

// Behaves like DoubleMacq with the micro bin settings, except that a clock adjustment is judged
// without regard to the SNR already reached.
QState LxMeSrchObj::DMicroBin(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.EnterDoubleSearch(true);
            return nullptr;
        case Q_EXIT_SIG:
            me.LeaveExtraChannelState();
            return nullptr;
        case AM2SO_CHAVAIL:
            if (me.instanceId_ == 1 && me.extraChannels_ == 0 && me.SpawnMicroBinChild()) {
                me.PostToAsst(SO2AS_EXTRA_CHANNEL_RECEIVED, kOneChannel);
            }
            return nullptr;
        case DSP2SO_M1EGY:
            me.DoubleSearchEnergy(true, e->parameter);
            return nullptr;
        case AM2SO_KILL_IMMD_XPT_DBMAC:
            return nullptr;
        case AM2SO_CMADJ_EVENT:
            if (me.CcrnmmClockAdjust(e->parameter)) {
                me.Transition(kDMicroBin);
            }
            return nullptr;
        default:
            return kDrill;
    }
}

QState LxMeSrchObj::MicroBin(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            me.PrepareTask();
            const bool small =
                me.links_.acqMgr != nullptr && me.links_.acqMgr->IsAsstMgrInFineClass();
            const bool flag =
                me.links_.acqMgr != nullptr && (me.links_.acqMgr->GetConfigFlags() & 0x80u) != 0;
            LxMeSoTaskParams params;
            params.kind = LxMeSoTaskKind::Ccrnmm;
            params.stateCode = 16;
            params.options = me.Options();
            // The fine class shows up twice, as a task option and as the smaller a3. The values
            // match those EnterDoubleSearch uses for code 24, so the single and the paired search
            // need to be changed together.
            if (small) {
                params.options.Add(kOptSmallFreqUnc);
            }
            if (flag) {
                params.options.Add(kOptAcqMgrFlag);
            }
            params.a3 = small ? 252 : 253;
            params.timeMs = flag && !small ? 15000 : 30000;
            params.algorithm = 14;
            params.a7 = 1;
            me.BuildTask(params);
            return nullptr;
        }
        case Q_EXIT_SIG:
            me.DestroyTask();
            return nullptr;
        case SO_SEARCH_LIMIT:
            if (me.SearchLimitReached()) {
                me.Kill(false);
            }
            return nullptr;
        case AM2SO_CMADJ_EVENT:
            if (me.SearchLimitReached()) {
                me.Kill(false);
            } else if (Bit(e->parameter, 3) || Bit(e->parameter, 4)) {
                me.Transition(kMicroBin);
            }
            return nullptr;
        default:
            return kDrill;
    }
}

QState LxMeSrchObj::LssBin(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.PrepareTask();
            me.BuildBin(11, 3);
            // The algorithm is overwritten after BuildBin has created the task, hence the test for
            // a null task.
            if (me.task_ != nullptr) {
                me.task_->algorithm_ = 3;
            }
            return nullptr;
        case Q_EXIT_SIG:
            me.DestroyTask();
            return nullptr;
        case DSP2SO_M1SNF:
            me.lssEnergy_ = 1;
            me.bitAlign_ = e->parameter;
            // The order matters: AllocDupMeas is called last, so no duplicate measurement is
            // allocated when one of the cheaper conditions already rules out the bit search.
            if (!me.IsSbas() && me.instanceId_ == 1 && me.links_.acqMgr != nullptr &&
                me.links_.acqMgr->Is2dBitSyncAllowed() && me.links_.aidFilter != nullptr &&
                me.links_.aidFilter->AllocDupMeas(me.svId_)) {
                me.Transition(kLssBinBit);
            }
            return nullptr;
        case DSP2SO_END_OF_BIN:
            // A finished bin in which no energy was seen offers this object up to the assisted
            // manager. Energy seen earlier keeps the object from being offered.
            if (me.lssEnergy_ == 0) {
                me.PostToAsst(SO2AS_ACCEPT_MARTYRDOM, static_cast<uint8_t>(me.soIndex_));
            }
            return nullptr;
        // A clock adjustment does not rebuild this task; both events are just occasions to check
        // the limit.
        case SO_SEARCH_LIMIT:
        case AM2SO_CMADJ_EVENT:
            if (me.SearchLimitReached()) {
                me.Kill(false);
            }
            return nullptr;
        default:
            return kDrill;
    }
}

// While a child looks for the bit edge, the task of the enclosing LssBin carries on, which is why
// this entry builds none. The child's result decides between returning to LssBin and going on to
// track.
QState LxMeSrchObj::LssBinBit(LxMeSrchObj& me, const LxHsmEvent* e) {
    // Accepts a report only if it names another object that holds the same satellite. GetSvId must
    // succeed before sv is compared, since sv is otherwise just its starting value of 0.
    const auto fromChild = [&me](uint8_t index) {
        uint8_t sv = 0;
        return index != me.soIndex_ && me.links_.container != nullptr &&
               me.links_.container->GetSvId(index, &sv) && sv == me.svId_;
    };
    switch (e->signal) {
        case Q_ENTRY_SIG:
            if (!me.SpawnBitChild()) {
                me.PostToAsst(SO2AS_EXTRA_CHANNEL_NEEDED, kOneChannel);
            }
            return nullptr;
        case Q_EXIT_SIG:
            // No channel arrived during the stay, so the request from the entry is closed on the
            // way out.
            if (me.extraChannels_ == 0) {
                me.PostToAsst(SO2AS_EXTRA_CHANNEL_RECEIVED, kOneChannel);
            }
            me.EndChildren();
            return nullptr;
        case AM2SO_CHAVAIL:
            if (me.instanceId_ == 1 && me.extraChannels_ == 0 && me.SpawnBitChild()) {
                me.PostToAsst(SO2AS_EXTRA_CHANNEL_RECEIVED, kOneChannel);
            }
            return nullptr;
        case DSP2SO_M1SNF:
            me.bitAlign_ = e->parameter;
            if (me.instanceId_ != 1 && me.links_.aidFilter != nullptr &&
                me.links_.aidFilter->HasDupMeas(me.svId_)) {
                me.Transition(kLssBinBit);
            }
            return nullptr;
        // Consumed so that the end of a bin does not reach LssBin's handling while the bit search
        // is under way.
        case DSP2SO_END_OF_BIN:
            return nullptr;
        case SO2SO_DEFERED_KILL:
            // Only a deferred kill with this object's own index returns it to LssBin. Any other
            // climbs to Searching and ends the phase.
            if (e->parameter == me.soIndex_) {
                me.Transition(kLssBin);
                return nullptr;
            }
            break;
        case DSP2SO_FREQ_BIT_NO:
        case DSP2SO_NOEGYFOUND:
            // The child's failure costs nothing but the child: the object returns to LssBin. A
            // report from elsewhere is passed up, where DSP2SO_NOEGYFOUND makes Searching start
            // the next phase.
            if (fromChild(e->parameter)) {
                lxme_Log(kZone,
                         "LSSBinBit: SvId%02d Child did not find energy %d; going to track\n",
                         me.svId_, e->parameter);
                me.Transition(kLssBin);
                return nullptr;
            }
            break;
        case DSP2SO_FREQ_BIT_YES:
            if (fromChild(e->parameter)) {
                if (me.links_.aidFilter != nullptr) {
                    // The child's measurement has to be taken over before the transition, because
                    // the exit action ends the children.
                    me.links_.aidFilter->TransferMeasToParent(me.svId_);
                }
                lxme_Log(kZone, "LSSBinBit: SvId%02d Child found energy %d; going to track\n",
                         me.svId_, e->parameter);
                me.Transition(kContinuousTrack);
                return nullptr;
            }
            break;
        default:
            break;
    }
    return kLssBin;
}

QState LxMeSrchObj::Hacq(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Each entry adds 3 and each DSP2SO_TRK1ST2 during continuous tracking takes 1 away.
            // Tracking checks for more than 9 when energy is lost, so four passes with no
            // reduction, 12 in all, exceed it and three do not.
            me.hacqBudget_ = static_cast<uint8_t>(me.hacqBudget_ + 3);
            me.PrepareTask();
            me.BuildCcrnmmOfCode(13);
            if (me.links_.acqMgr != nullptr && me.links_.acqMgr->IsFactoryTestRunning()) {
                // Back in the search, the object no longer holds the factory test's track, so the
                // next one to reach continuous tracking may claim it.
                me.links_.acqMgr->SetFactoryKillSent(false);
                lxme_Log(kZone, "FactoryTest: Hacq allows new DspObj sv%02u ch%02hd\n", me.svId_,
                         me.channel_);
            }
            return nullptr;
        case DSP2SO_FREQ_BIT_NO:
        case DSP2SO_FREQ_BIT_YES:
            if (me.instanceId_ != 1) {
                // The child may end only once its measurement is with the parent. If the transfer
                // fails it stays in the search and the parent is not told.
                if (me.links_.aidFilter != nullptr &&
                    me.links_.aidFilter->TransferMeasToParent(me.svId_)) {
                    me.stopped_ = 1;
                    // The original signal is forwarded, so a parent in LacqAndHacq reacts as if it
                    // had found the energy itself.
                    me.PostToSo(me.parentIndex_, e->signal, static_cast<uint8_t>(me.soIndex_));
                    lxme_Log(kZone, "<HacqOnChild>SvId%02d Child to Parent\n", me.svId_);
                    me.Kill(false);
                } else {
                    lxme_Log(kZone,
                             "<HacqOnChild>Failed Transfering Meas SvId%02d Child to Parent\n",
                             me.svId_);
                }
                return nullptr;
            }
            me.HacqPrimaryEnergy();
            return nullptr;
        default:
            // Exit and clock adjustments use the common body; its entry branch is never reached,
            // because the entry above replaces it.
            return CcrnmmState(me, e, kHacq, kSearching, 13, false);
    }
}

QState LxMeSrchObj::Sacq(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case DSP2SO_FREQ_BIT_NO:
        case DSP2SO_FREQ_BIT_YES:
            // The same rule as in HacqPrimaryEnergy seen from the other side: below 71 a missing
            // or requested bit edge leads to bit synchronisation, here always the one-dimensional
            // one.
            if ((me.bitNeeded_ != 0 || !me.IsBitTimeKnown()) && me.svId_ < 71) {
                me.Transition(kBit1d);
            } else if (me.MustStop()) {
                me.Kill(true);
            } else {
                me.Transition(kContinuousTrack);
            }
            return nullptr;
        case AM2SO_CMADJ_EVENT:
            // Bit 4 is intercepted so that the channel can be checked before the search is
            // rebuilt; an unusable channel ends the object. Other masks go to CcrnmmState, which
            // does not make this check.
            if (Bit(e->parameter, 4)) {
                if (me.IsChannelUsable()) {
                    me.Transition(kSacq);
                } else {
                    me.Kill(true);
                }
                return nullptr;
            }
            break;
        default:
            break;
    }
    return CcrnmmState(me, e, kSacq, kSearching, 12, false);
}

// A one-shot test outside Searching. Its parent does not handle DSP2SO_NOEGYFOUND, so the state
// does, and either outcome ends the object without marking it as stopped.
QState LxMeSrchObj::CW(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            me.PrepareTask();
            LxMeSoTaskParams params;
            params.kind = LxMeSoTaskKind::Cw;
            params.stateCode = 21;
            params.options = me.Options();
            me.BuildTask(params);
            return nullptr;
        }
        case Q_EXIT_SIG:
            me.DestroyTask();
            return nullptr;
        case DSP2SO_NOEGYFOUND:
            lxme_Log(kZone, "LxMeSrchObj::CW - FAILED!.\n");
            me.Kill(false);
            return nullptr;
        case AM2SO_PWROK:
            lxme_Log(kZone, "LxMeSrchObj::CW - GOOD!.\n");
            me.Kill(false);
            return nullptr;
        default:
            return kSearchObject;
    }
}

// --- Energy found ------------------------------------------------------------------

QState LxMeSrchObj::EnergyFound(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.UpgradeForEnergyFound();
            return nullptr;
        case Q_EXIT_SIG:
            return nullptr;
        case AM2SO_KILL_DEFF:
            // There is no search left to finish, so a deferred kill takes effect at once.
            me.Kill(true);
            return nullptr;
        default:
            return kSearchObject;
    }
}

QState LxMeSrchObj::synchronizing(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.phaseKind_ = 2;
            return nullptr;
        case Q_EXIT_SIG:
            return nullptr;
        case AM2SO_CMADJ_EVENT:
            // A clock adjustment counts as a measured bit edge only with bit 6 set and not for
            // SBAS. It then shares the steps of a real measurement below.
            if (!Bit(e->parameter, 6) || me.IsSbas()) {
                return nullptr;
            }
            [[fallthrough]];
        case DSP2SO_FREQ_BIT_YES:
            // The manager gets the result before any of the exits below is taken, so it is
            // informed even if this object is about to end.
            me.PostToAcqMgr(SO2AM_BIT_MEASURED, static_cast<uint8_t>(me.soIndex_));
            me.bitNeeded_ = 0;
            if (me.instanceId_ != 1) {
                // A child hands the success to its parent, which recognises it by the index, and
                // does not go on to track itself.
                me.PostToSo(me.parentIndex_, DSP2SO_FREQ_BIT_YES,
                            static_cast<uint8_t>(me.soIndex_));
                me.Kill(true);
            } else if (me.MustStop()) {
                me.Kill(true);
            } else if (e->signal == DSP2SO_FREQ_BIT_YES) {
                me.PostToAcqMgr(SO2AM_KILL_PARTNER, static_cast<uint8_t>(me.soIndex_));
                me.Transition(kContinuousTrack);
            }
            return nullptr;
        case AM2SO_CHAVAIL:
            return nullptr;
        default:
            return kEnergyFound;
    }
}

QState LxMeSrchObj::bit1d(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            me.PrepareTask();
            LxMeSoTaskParams params;
            params.kind = LxMeSoTaskKind::Bit1d;
            params.stateCode = 1;
            params.options = me.Options();
            if (me.bitNeeded_ != 0) {
                params.options.Add(kOptBitNeeded);
            }
            me.BuildTask(params);
            return nullptr;
        }
        case Q_EXIT_SIG:
            me.DestroyTask();
            return nullptr;
        case DSP2SO_FREQ_BIT_NO:
        case DSP2SO_NOEGYFOUND:
            // A failed bit search returns to Hacq to find the signal again, provided the channel
            // can still be used.
            if (!me.IsChannelUsable()) {
                me.Kill(true);
            } else {
                me.Transition(kHacq);
            }
            return nullptr;
        default:
            return kSynchronizing;
    }
}

QState LxMeSrchObj::bit2d(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            // A child discards its stored window time and hands the largest double to the task,
            // while the primary passes on the value it holds. This has to happen before the
            // parameters are filled in.
            if (me.instanceId_ != 1) {
                me.windowTime_ = DBL_MAX;
            }
            me.PrepareTask();
            LxMeSoTaskParams params;
            params.kind = LxMeSoTaskKind::Bit2d;
            params.stateCode = 2;
            params.options = me.Options();
            params.bitAlign = me.bitAlign_;
            params.windowTime = me.windowTime_;
            me.BuildTask(params);
            return nullptr;
        }
        case Q_EXIT_SIG:
            me.DestroyTask();
            return nullptr;
        case DSP2SO_FREQ_BIT_NO:
        case DSP2SO_NOEGYFOUND:
            // The primary falls back to the long search. A child forwards the very signal it
            // received, so its parent can tell the outcome, and then ends.
            if (me.instanceId_ == 1) {
                me.Transition(kLacq);
            } else {
                me.PostToSo(me.parentIndex_, e->signal, static_cast<uint8_t>(me.soIndex_));
                me.Kill(true);
            }
            return nullptr;
        case AM2SO_CMADJ_EVENT:
            if (me.instanceId_ == 1 && Bit(e->parameter, 6)) {
                // Bit 6 restarts the bit search only while the bit is still wanted and the
                // satellite is not SBAS. For the primary this comes before the rule in
                // synchronizing, which would treat the mask as a finished measurement.
                me.Transition(me.bitNeeded_ != 0 && !me.IsSbas() ? kBit2d : kLacq);
                return nullptr;
            }
            break;
        default:
            break;
    }
    return kSynchronizing;
}

QState LxMeSrchObj::Tracking(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.phaseKind_ = 3;
            me.PostToAcqMgr(SO2AM_STARTED_TRACK, static_cast<uint8_t>(me.soIndex_));
            return nullptr;
        case Q_EXIT_SIG:
            return nullptr;
        case DSP2SO_NOEGYFOUND:
            // Lost energy leads to reacquisition if that is possible: Pm1Reacq in mode 2, the
            // reacquisition list otherwise. If it is not possible, modes 0 and 1 end the object,
            // while mode 2 consumes the report and stays.
            if (me.CanReacquire()) {
                if (me.trkMode_ == 2) {
                    me.Transition(kPm1Reacq);
                } else {
                    me.StartReacquisition(true, me.hacqBudget_ > 9);
                }
            } else if (me.trkMode_ != 2) {
                me.Kill(true);
            }
            return nullptr;
        case AM2SO_TUNNEL_FAST_REACQ:
            lxme_Log(kZone, "PEForcedFastReacq SET SvId%02d\n", me.svId_);
            // The answer is not used; a forced reacquisition starts either way.
            me.CanReacquire();
            me.StartReacquisition(true, false);
            return nullptr;
        case AM2SO_BITNEEDED:
            me.bitNeeded_ = e->parameter != 0 ? 1 : 0;
            // A request that arrives with parameter 0, for SBAS or with resynchronisation switched
            // off is only recorded.
            if (me.noBitResync_ == 0 && e->parameter != 0 && !me.IsSbas()) {
                if (me.IsBitTimeKnown() &&
                    (me.Window().flags & LxMeSoWindowInfo::kBitValid) != 0) {
                    // The track's own measurement holds the bit edge and the
                    // data's polarity: the request is answered without
                    // leaving the track, whose restart would cost the frame
                    // sync its data bits. A track that took over a bit edge
                    // without the polarity (a refinement's report, which
                    // knows none, came in between) never learns it by
                    // itself: only the bit synchronisation gives it.
                    me.PostToAcqMgr(SO2AM_BIT_MEASURED, static_cast<uint8_t>(me.soIndex_));
                    me.bitNeeded_ = 0;
                } else {
                    me.Transition(kBit1d);
                }
            }
            return nullptr;
        case SO_LEAVE_TRACK_FOR_BIT:
            me.Transition(kBit1d);
            return nullptr;
        default:
            return kEnergyFound;
    }
}

QState LxMeSrchObj::ContinuousTrack(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            // Each entry, including a restart, begins the data quality score at -100, so
            // ViterbiReport needs fresh evidence before it calls the signal good.
            me.vitMetric_ = -100;
            LxMeSoAcqMgr* am = me.links_.acqMgr;
            if (am != nullptr && am->IsFactoryTestRunning() && !me.IsGlonass()) {
                // In a factory test the first object to get here keeps the track. A later one
                // returns before building a task or setting trackRunning_.
                if (am->IsFactoryKillSent()) {
                    lxme_Log(kZone,
                             "FactoryTest: already sent kill so do nothing. sv%02u ch%02hd\n",
                             me.svId_, me.channel_);
                    return nullptr;
                }
                // The flag is set before the kill is posted, so an object that enters from now on
                // finds the track already claimed.
                am->SetFactoryKillSent(true);
                me.PostToAcqMgr(SO2AM_FACT_TEST_KILL, static_cast<uint8_t>(me.soIndex_));
                lxme_Log(kZone, "FactoryTest: Keep sv%02u ch%02hd for track. Kill the others\n",
                         me.svId_, me.channel_);
            }
            if (me.fixedChannels_ == 0) {
                me.UpgradeForContinuousTrack(false);
            }
            me.PrepareTask();
            LxMeSoTaskParams params;
            params.kind = LxMeSoTaskKind::Trk;
            params.stateCode = 1;
            params.options = me.Options();
            // The two arrays are read in parallel, so an option and its flag must stand at the
            // same position; with glnsRestart_ as the only flag set, index 1 adds kOptGlnsRestart.
            const uint32_t bits[4] = {kOptForceHalfBit, kOptGlnsRestart, kOptDataBits,
                                      kOptRestartFromAiding};
            const uint8_t on[4] = {me.forceHalfBit_, me.glnsRestart_, me.dataBitsNeeded_,
                                   me.restartFromAiding_};
            for (int i = 0; i < 4; ++i) {
                if (on[i] != 0) {
                    params.options.Add(bits[i]);
                }
            }
            me.BuildTask(params);
            // These three flags apply to one restart. They are cleared after BuildTask so that the
            // next restart does not repeat them, while dataBitsNeeded_ is a lasting request and is
            // kept.
            me.restartFromAiding_ = 0;
            me.forceHalfBit_ = 0;
            me.glnsRestart_ = 0;
            me.trackRunning_ = 1;
            return nullptr;
        }
        case Q_EXIT_SIG:
            me.trackRunning_ = 0;
            me.DestroyTask();
            return nullptr;
        case DSP2SO_FREQ_BIT_YES:
            return nullptr;
        case SO_LEAVE_TRACK_FOR_BIT:
            // The task is told before the transition because the exit action destroys it.
            if (me.task_ != nullptr) {
                me.task_->OnBitSyncNeeded();
            }
            me.Transition(kBit1d);
            return nullptr;
        case DSP2SO_VITERBI:
            me.ViterbiReport(e->parameter);
            return nullptr;
        case DSP2SO_MOVEME:
            me.MoveOrRestartTrack(true);
            return nullptr;
        case DSP2SO_RESTARTME_WRONGTRIGGER:
            me.MoveOrRestartTrack(false);
            return nullptr;
        case DSP2SO_RESTARTME_FROM_AIDING:
            // Without the bit time there is nothing to resume from, so the object goes back to the
            // Hacq search. With it, the flag makes the new task start from aiding.
            if (!me.IsBitTimeKnown()) {
                ++me.drillIndex_;
                me.Transition(kHacq);
            } else {
                me.restartFromAiding_ = 1;
                me.Transition(kContinuousTrack);
            }
            return nullptr;
        case DSP2SO_RESTARTME:
            me.glnsRestart_ = 1;
            // Only parameter 1 asks for the half bit; any other value clears a request left over
            // from before.
            me.forceHalfBit_ = e->parameter == 1 ? 1 : 0;
            me.Transition(kContinuousTrack);
            return nullptr;
        case DSP2SO_GLNSWIPEOFF_ERROR:
        case AM2SO_GLNSWIPEOFF_ERROR:
            me.Transition(kContinuousTrack);
            return nullptr;
        case DSP2SO_TRK1ST2:
            // The test keeps the unsigned budget from wrapping from 0 to 255.
            if (me.hacqBudget_ != 0) {
                --me.hacqBudget_;
            }
            return nullptr;
        case AM2SO_BITNEEDED:
            // The task hears of the request first, then Tracking decides whether the present
            // measurement answers it or the track has to be left.
            if (me.task_ != nullptr) {
                me.task_->OnBitSyncNeeded();
            }
            return kTracking;
        case AM2SO_TRKMODE:
            me.trkMode_ = e->parameter > 2 ? 2 : e->parameter;
            // Mode 2 switches to discrete tracking here, where SearchObject would end the object.
            // Mode 1 is only stored and takes effect with AM2SO_PWROK.
            if (me.trkMode_ == 2) {
                me.Transition(kDiscreteTrack);
            }
            return nullptr;
        case AM2SO_CHAVAIL:
            me.UpgradeForContinuousTrack(true);
            return nullptr;
        case AM2SO_PWROK:
            if (e->parameter == 1 && me.trkMode_ != 0) {
                me.Transition(kDiscreteTrack);
            }
            return nullptr;
        default:
            return kTracking;
    }
}

QState LxMeSrchObj::DiscreteTrack(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            me.PrepareTask();
            LxMeSoTaskParams params;
            params.kind = LxMeSoTaskKind::PmmTrk;
            params.options = me.Options();
            params.reportIntervalMs = me.pmmReportIntervalMs_;
            params.corrTimeMs = me.pmmCorrTimeMs_;
            me.BuildTask(params);
            me.PostToAcqMgr(SO2AM_SINGLEPMM, static_cast<uint8_t>(me.soIndex_));
            return nullptr;
        }
        case Q_EXIT_SIG:
            me.DestroyTask();
            return nullptr;
        case AM2SO_TRKMODE:
            me.trkMode_ = e->parameter > 2 ? 2 : e->parameter;
            if (me.trkMode_ == 0) {
                // The way back to continuous tracking asks for millisecond time, not for bit time
                // as the restarts of ContinuousTrack do.
                me.Transition(me.IsMsTimeKnown() ? kContinuousTrack : kBit1d);
            }
            return nullptr;
        case AM2SO_PWROK:
            if (me.trkMode_ == 0) {
                me.Transition(me.IsMsTimeKnown() ? kContinuousTrack : kBit1d);
            }
            return nullptr;
        case AM2SO_CHAVAIL:
            // The task is rebuilt only if the free channel was really taken; otherwise the running
            // one is left alone.
            if (me.UpgradeForDiscreteTrack()) {
                me.Transition(kDiscreteTrack);
            }
            return nullptr;
        case AM2SO_CHANGE_RATE:
            if (me.links_.acqMgr != nullptr) {
                me.pmmReportIntervalMs_ = me.links_.acqMgr->GetPmmReportIntervalMs();
                me.pmmCorrTimeMs_ = me.links_.acqMgr->GetOnTimeMs();
            }
            lxme_Log(kZone,
                     "LxMeSrchObj::DiscreteTrack: AM2SO_CHANGE_RATE: m_usPmmReportIntrvlMs = %hu, "
                     "m_usPmmCorrTimeMs = %hu\n",
                     me.pmmReportIntervalMs_, me.pmmCorrTimeMs_);
            // The new rate is not applied to the running task. The object waits for its kill to be
            // confirmed and then goes through Pm1Reacq, whose entry reads the times stored just
            // above.
            me.Transition(kWaitForResurrection);
            return nullptr;
        default:
            return kTracking;
    }
}

QState LxMeSrchObj::WaitForResurrection(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            LxMeSoTaskParams params;
            // The waiting task takes the place of the tracking task, and its confirmation lets the
            // object resume.
            params.kind = LxMeSoTaskKind::Wait4Kill;
            params.options = me.Options();
            me.BuildTask(params);
            return nullptr;
        }
        case Q_EXIT_SIG:
            me.DestroyTask();
            return nullptr;
        case DSP2SO_KILL_CONFIRMED:
            me.Transition(kPm1Reacq);
            return nullptr;
        case AM2SO_KILL_IMMD:
        case AM2SO_KILL_IMMD_XPT_DBMAC:
            // Kill requests are consumed during the wait, so they do not turn the planned restart
            // into an end. Other events still reach SearchObject.
            return nullptr;
        default:
            return kSearchObject;
    }
}

// --- Reacquisition -----------------------------------------------------------------

QState LxMeSrchObj::Reacquisition(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.phaseKind_ = 4;
            if (me.links_.acqMgr != nullptr && me.links_.acqMgr->IsFactoryTestRunning()) {
                // The track is lost, so in a factory test the claim is released and whichever
                // object tracks next can take it.
                me.links_.acqMgr->SetFactoryKillSent(false);
                lxme_Log(kZone, "FactoryTest: Reacquisition allows new DspObj sv%02u ch%02hd\n",
                         me.svId_, me.channel_);
            }
            return nullptr;
        case Q_EXIT_SIG:
            lxme_Log(kZone, "PEForcedFastReacq CLEARED SvId%02d\n", me.svId_);
            return nullptr;
        case DSP2SO_M1EGY:
        case DSP2SO_FREQ_BIT_NO:
        case DSP2SO_FREQ_BIT_YES:
            // The kind of report makes no difference: where to go depends on what is known about
            // the bit edge, not on the signal.
            me.OnEnergyAgain();
            return nullptr;
        case DSP2SO_NOEGYFOUND:
            if (me.trkMode_ != 2) {
                // The first argument is false here but true where a reacquisition is begun from
                // another state, as this is one stage following another. Mode 2 has no further
                // stage and ends.
                me.StartReacquisition(false, false);
            } else {
                me.Kill(false);
            }
            return nullptr;
        case AM2SO_TUNNEL_FAST_REACQ:
            lxme_Log(kZone, "PEForcedFastReacq SET SvId%02d\n", me.svId_);
            // Indexes 0 and 1 are left to finish; from 2 on the forced request sends the object
            // back to the start of the sequence.
            if (me.reacqIndex_ >= 2) {
                me.StartReacquisition(true, false);
            }
            return nullptr;
        default:
            return kSearchObject;
    }
}

QState LxMeSrchObj::FastRacq(LxMeSrchObj& me, const LxHsmEvent* e) {
    return CcrnmmState(me, e, kFastRacq, kReacquisition, 18, false);
}

QState LxMeSrchObj::MediumRacq(LxMeSrchObj& me, const LxHsmEvent* e) {
    return CcrnmmState(me, e, kMediumRacq, kReacquisition, 19, false);
}

QState LxMeSrchObj::SlowRacq(LxMeSrchObj& me, const LxHsmEvent* e) {
    // Of the three stages this is the only one that respects the search limit; the fast and the
    // medium one run regardless of it.
    return CcrnmmState(me, e, kSlowRacq, kReacquisition, 20, true);
}

QState LxMeSrchObj::Pm1Reacq(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            me.PrepareTask();
            LxMeSoTaskParams params;
            params.kind = LxMeSoTaskKind::Pm1Reacq;
            params.options = me.Options();
            params.reportIntervalMs = me.pmmReportIntervalMs_;
            params.corrTimeMs = me.pmmCorrTimeMs_;
            me.BuildTask(params);
            return nullptr;
        }
        case Q_EXIT_SIG:
            me.DestroyTask();
            return nullptr;
        case AM2SO_CMADJ_EVENT:
            // Only bit 4 restarts this task, whereas the other stages follow the wider rule of
            // CcrnmmClockAdjust.
            if (Bit(e->parameter, 4)) {
                me.Transition(kPm1Reacq);
            }
            return nullptr;
        case AM2SO_TRKMODE:
            me.trkMode_ = e->parameter > 2 ? 2 : e->parameter;
            if (me.trkMode_ == 0) {
                // A continuous search replaces this object.
                me.Kill(false);
            }
            return nullptr;
        default:
            return kReacquisition;
    }
}

// --- The end -------------------------------------------------------------------------

QState LxMeSrchObj::WaitHereToBeKilled(LxMeSrchObj& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            LxMeSoTaskParams params;
            // On entry the search or tracking task has been destroyed by its own state; this task
            // stands in until the kill is confirmed.
            params.kind = LxMeSoTaskKind::Wait4Kill;
            params.options = me.Options();
            me.BuildTask(params);
            return nullptr;
        }
        case Q_EXIT_SIG:
            me.DestroyTask();
            return nullptr;
        case DSP2SO_KILL_CONFIRMED:
            // Only the primary reports its end to the manager. A child has dealt with its parent
            // before it came here.
            if (me.instanceId_ == 1) {
                // The manager learns the outcome first, by object index, and then that the channel
                // is free, by channel number. The mark left by Kill separates a deliberate stop
                // from a search that ran out.
                me.PostToAcqMgr(me.stopped_ != 0 ? SO2AM_STOPPED : SO2AM_EXHAUSTED,
                                static_cast<uint8_t>(me.soIndex_));
                me.PostToAcqMgr(SO2AM_CHAVAIL, static_cast<uint8_t>(me.channel_));
            }
            return nullptr;
        // The object is already ending. Passed on, the request would reach SearchObject, enter
        // this state again and replace the task whose confirmation is awaited.
        case AM2SO_KILL_IMMD:
        case AM2SO_KILL_IMMD_XPT_DBMAC:
            return nullptr;
        default:
            return kSearchObject;
    }
}
