/*
 * Runs the acquisition manager's hierarchical state machine and wires together the parts it
 * coordinates: chip initialisation, command sender, packet router, search objects, and the
 * assisted and blind managers. Requests such as new aiding or standby are posted as events and
 * carried out later by the handler of the current state. Off leads to full power once
 * initialisation completes, AcqReady handles what full power and power save have in common, and
 * Standby waits for the chip to stop. Search-object indices in setA_ belong to the assisted side
 * and those in setB_ to the blind side, and broadcasts and channel hand-out rely on that split.
 */
#include "engine/chip/acq/LxMeAcqMgr.h"

#include <cmath>
#include <initializer_list>

#include "engine/chip/acq/LxMeGroupMgr.h"
#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeChipRecords.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/frame/SysLogEntry.h"
#include "engine/measurement/LxMeMeasAidFilter.h"

namespace {

constexpr const char* kModule = "lxme_acqmgr";
constexpr uint8_t kZoneInfo = 127;
constexpr uint8_t kZoneError = 11;
constexpr uint8_t kZoneStandby = 159;
constexpr uint8_t kZoneFirstFix = 175;
constexpr uint8_t kZoneTest = 13;
constexpr uint8_t kZoneTestRefused = 79;
constexpr uint8_t kZoneFeatures = 75;
constexpr uint32_t kFirstFixSlogType = 49;
constexpr uint32_t kFirstFixSlogVersion = 1;
constexpr uint8_t kStandbyRawChannel = 0;

// State functions wrapped as handlers, so that transitions and superstate returns can name them.
// The nesting comes from what each function returns for events it does not handle: Off, Standby
// and AcqReady sit under kTop, FullPower and PowerSave under AcqReady, and SteadyPowerSave and the
// two wait states under PowerSave.
constexpr QStateHandler kTop = &QHsm::Top;
constexpr QStateHandler kOff = LxState<LxMeAcqMgr, &LxMeAcqMgr::Off>;
constexpr QStateHandler kStandby = LxState<LxMeAcqMgr, &LxMeAcqMgr::Standby>;
constexpr QStateHandler kAcqReady = LxState<LxMeAcqMgr, &LxMeAcqMgr::AcqReady>;
constexpr QStateHandler kFullPower = LxState<LxMeAcqMgr, &LxMeAcqMgr::FullPower>;
constexpr QStateHandler kPowerSave = LxState<LxMeAcqMgr, &LxMeAcqMgr::PowerSave>;
constexpr QStateHandler kSteadyPowerSave = LxState<LxMeAcqMgr, &LxMeAcqMgr::SteadyPowerSave>;
constexpr QStateHandler kWaitToStop = LxState<LxMeAcqMgr, &LxMeAcqMgr::WaitToStopPowerSave>;
constexpr QStateHandler kWaitToStart = LxState<LxMeAcqMgr, &LxMeAcqMgr::WaitToStartPowerSave>;
constexpr QStateHandler kTest = LxState<LxMeAcqMgr, &LxMeAcqMgr::Test>;
constexpr QStateHandler kPlatformTest = LxState<LxMeAcqMgr, &LxMeAcqMgr::PlatformTestState>;

// Collects the links the search object container is built with. aidFilter may be null: the
// constructor passes its soAidFilter_ wrapper only when a real filter exists, so a null here means
// there is no aiding rather than a wrapper around nothing.
LxMeSoLinks MakeSoLinks(LxMeEvtRouter* router, LxMeChanMgr* chanMgr, LxMeAsicIf* asicIf,
                        LxMeSoAcqMgr* acqMgr, LxMeGroupMgr* groupMgr, LxMeLscvMetric* lscv,
                        LxMeSoAidFilter* aidFilter) {
    LxMeSoLinks links;
    links.aidFilter = aidFilter;
    links.router = router;
    links.chanMgr = chanMgr;
    links.asicIf = asicIf;
    links.acqMgr = acqMgr;
    links.groupMgr = groupMgr;
    links.lscvMetric = lscv;
    return links;
}

// Several neighbouring parameters share a type (three LxSet96 pointers, three LxSvIdList
// pointers), so the compiler cannot catch swapped arguments; check the order at the call in the
// constructor when changing it. Only addresses are stored here, and the sets and lists stay
// members of the manager.
LxMeAcqMgrAsst::Links MakeAsstLinks(LxMeSoCont* container, LxMeChanMgr* chanMgr,
                                    LxMeEvtRouter* router, LxMeMeasAidFilter* aidFilter,
                                    LxSet32* soSet, LxSet96* farSet, LxSet96* bitSet,
                                    LxSet96* dataBitSet, LxSvIdList* aqList, LxSvIdList* pairList,
                                    LxSvIdList* pairList2, LxMeAcqMgr* acqMgr, LxMeAsicCfg* cfg) {
    LxMeAcqMgrAsst::Links links;
    links.container = container;
    links.chanMgr = chanMgr;
    links.router = router;
    links.aidFilter = aidFilter;
    links.soSet = soSet;
    links.farSet = farSet;
    links.bitSet = bitSet;
    links.dataBitSet = dataBitSet;
    links.aqList = aqList;
    links.pairList = pairList;
    links.pairList2 = pairList2;
    links.acqMgr = acqMgr;
    links.cfg = cfg;
    return links;
}

// bitNeededSet and dataBitsSet are the same two sets the assisted manager receives, so a change
// made through one link is visible through the other at once. mySos and queue are setB_ and bq_,
// which the assisted links do not include.
LxMeAcqMgrBlnd::Links MakeBlndLinks(LxMeEvtRouter* router, LxSet32* mySos, LxSvIdList* queue,
                                    LxMeChanMgr* chanMgr, LxMeSoCont* container, LxSet96* flag13Set,
                                    LxSet96* bitNeededSet, LxSet96* dataBitsSet, LxMeAcqMgr* acqMgr,
                                    LxMeMeasAidFilter* aidFilter, LxMeAsicCfg* cfg) {
    LxMeAcqMgrBlnd::Links links;
    links.router = router;
    links.mySos = mySos;
    links.queue = queue;
    links.chanMgr = chanMgr;
    links.container = container;
    links.flag13Set = flag13Set;
    links.bitNeededSet = bitNeededSet;
    links.dataBitsSet = dataBitsSet;
    links.acqMgr = acqMgr;
    links.aidFilter = aidFilter;
    links.cfg = cfg;
    return links;
}

char Tf(bool value) {
    return value ? 'T' : 'F';
}

}  // namespace

// The members receive pointers to each other and to this object while some of them may not be
// constructed yet, so their constructors may keep these pointers but must not use what they point
// to. Initialisation follows the declaration order in the class, not the order of this list.
LxMeAcqMgr::LxMeAcqMgr(LxHsmEventPump* pump, uint8_t zone, uint8_t priority, LxMeAsicCfg* cfg,
                       LxPeIf* posEng, LxMeGroupMgr* groupMgr, LxMeMeasAidFilter* aidFilter,
                       uint16_t measPeriodMs, uint32_t featureFlags)
    : LxHsmActive(kMachineName, zone, LxState<LxMeAcqMgr, &LxMeAcqMgr::Initial>),
      groupMgr_(groupMgr),
      posEng_(posEng),
      aidFilter_(aidFilter),
      cfg_(cfg),
      events_(pump),
      sender_(&stats_, posEng),
      router_(&events_, &stats_, &sender_, cfg),
      asicIf_(&sender_, &router_, cfg),
      asicInit_(zone, &events_, &asicIf_, posEng, this),
      syncIn_(zone, &events_, posEng, &asicIf_, this),
      pmm_(mePMM::kZone, mePMM::kPriority, &events_, aidFilter, &asicIf_),
      soAidFilter_(aidFilter, this),
      soCont_(MakeSoLinks(&events_, &chanMgr_, &asicIf_, this, groupMgr, &lscv_,
                          aidFilter != nullptr ? &soAidFilter_ : nullptr)),
      asstMgr_(zone,
               MakeAsstLinks(&soCont_, &chanMgr_, &events_, aidFilter, &setA_, &farSvs_,
                             &bitNeededSvs_, &dataBitSvs_, &aq_, &pairs_, &pairs2_, this, cfg)),
      blndMgr_(zone, MakeBlndLinks(&events_, &setB_, &bq_, &chanMgr_, &soCont_, &flag13Svs_,
                                   &bitNeededSvs_, &dataBitSvs_, this, aidFilter, cfg)),
      featureFlags_(featureFlags),
      measPeriodMs_(measPeriodMs),
      heartbeatPeriodMs_(measPeriodMs) {
    CheckPatch(reinterpret_cast<uintptr_t>(&LxMeAcqMgr::Initial));
    dspMeas_.Reset(255);
    lxme_Log(kZoneInfo, "Size,m_otAcqMgrAsst,%u\n", static_cast<unsigned>(sizeof(asstMgr_)));
    lxme_Log(kZoneInfo, "Size,m_otAcqMgrBlnd,%u\n", static_cast<unsigned>(sizeof(blndMgr_)));
    lxme_Log(kZoneInfo, "Size,m_otAsicInitSm,%u\n", static_cast<unsigned>(sizeof(asicInit_)));
    lxme_Log(kZoneInfo, "Size,m_otSyncInSm,%u\n", static_cast<unsigned>(sizeof(syncIn_)));
    lxme_Log(kZoneInfo, "Size,m_otChanMgr,%u\n", static_cast<unsigned>(sizeof(chanMgr_)));
    lxme_Log(kZoneInfo, "Size,m_otSoCont,%u\n", static_cast<unsigned>(sizeof(soCont_)));
    lxme_Log(kZoneInfo, "Size,m_otAcqMgrAsst,%u\n", static_cast<unsigned>(sizeof(asstMgr_)));
    // The machine gets its event ring and is registered with the event pump before the assisted
    // and power managers start, so that events they raise while starting have somewhere to go.
    Start(priority, ring_, kQueueLength, nullptr);
    events_.RegisterAcqMgr(this);
    asstMgr_.Start();
    pmm_.Start();
    flag13Svs_.Clear();
    // The manager also runs without an aid filter: time queries then work with 0 and no observers
    // are installed. The destructor undoes both observer registrations.
    if (aidFilter_ != nullptr) {
        aidFilter_->SetAcqMgrListener(1);
        aidFilter_->SetObservers(&listener_, &listener_);
        aidFilter_->SetClockObservers(&listener_, &listener_);
    }
    vlssEnabled_ = 1;
    vlssScore_ = 0;
    firstFixLms_ = 0;
    featureHold_.Clear();
    // Satellite ids 52 to 75 inclusive, 24 in all. This set decides whether an assisted search
    // object is reached by the Glns or by the Gps dispatcher.
    for (uint32_t sv = 52; sv <= 75; ++sv) {
        glnsQzssSvs_.Add(sv);
    }
}

// The timers were armed with a pointer to this object, and the aid filter's observers point at the
// member listener_. Both are detached before the members are destroyed, because a later callback
// would reach dead memory.
LxMeAcqMgr::~LxMeAcqMgr() {
    watchdog_.Disarm();
    refTimeTimeout_.Disarm();
    refTimeRepeat_.Disarm();
    cntinTimeout_.Disarm();
    fastReacqTimer_.Disarm();
    events_.UnregisterAcqMgr(this);
    if (aidFilter_ != nullptr) {
        aidFilter_->SetObservers(nullptr, nullptr);
        aidFilter_->SetClockObservers(nullptr, nullptr);
    }
    stats_.Report();
}

void LxMeAcqMgrListener::OnClockEvent(int code, const LxSet32& events) {
    // Only word 0 of the set is passed on, as a single 32-bit mask of events.
    owner_->OnClockModelEvents(static_cast<uint32_t>(code), events.GetWord(0));
}

void LxMeAcqMgrListener::OnUserDynamics(int code, uint32_t /*state*/) {
    owner_->OnUserDynamicsChanged(static_cast<uint8_t>(code));
}

void LxMeAcqMgrListener::OnWord(uint16_t svId, bool good) {
    stats_->OnEphParity(good ? 1 : 0, 1, svId);
}

void LxMeAcqMgrListener::OnLevel(float level, uint8_t channel, uint8_t svId) {
    // lround rounds halves away from zero, so a level of 37.5 is recorded as 38, not cut to 37.
    stats_->OnSignalLevel(static_cast<int>(std::lround(level)), channel, svId);
}

// ---- posting and dispatching

void LxMeAcqMgr::Post(uint8_t signal, uint8_t parameter) {
    // The event is a local of this call, so the pump must have finished with the pointer, by
    // copying or handling it, before it returns. The three dispatch helpers below depend on the
    // same rule.
    const LxHsmEvent e{signal, parameter};
    events_.PostToAcqMgr(&e);
}

void LxMeAcqMgr::DispatchToAsst(uint8_t signal, uint8_t parameter) {
    const LxHsmEvent e{signal, parameter};
    events_.DispatchToAssistedMgr(&e);
}

void LxMeAcqMgr::DispatchToBlnd(uint8_t signal, uint8_t parameter) {
    const LxHsmEvent e{signal, parameter};
    events_.DispatchToBlindMgr(&e);
}

void LxMeAcqMgr::DispatchToSo(uint8_t index, uint8_t signal, uint8_t parameter) {
    const LxHsmEvent e{signal, parameter};
    events_.DispatchToSo(index, &e);
}

// ---- API

void LxMeAcqMgr::TurnAsicOn() {
    // Off hands this signal to chip initialisation. AcqReady and its substates have no case for
    // it, so a request made while the chip is already running falls through to the top state.
    Post(ME2AS_START_ASIC);
}

void LxMeAcqMgr::AsicToStandby() {
    Post(ME2AM_STANDBY_ASIC);
}

// Passing false does nothing. A started measurement is bounded by the 4000 ms timeout that
// AcqReady arms.
void LxMeAcqMgr::MeasureCntin(bool enable) {
    if (enable) {
        Post(ME2AS_START_CNTIN);
    }
}

void LxMeAcqMgr::ArmSyncIn(bool arm) {
    if (arm) {
        syncInArmed_ = 1;
        Post(ME2AS_START_SYNCIN);
        return;
    }
    Post(ME2AS_STOP_SYNCIN);
}

void LxMeAcqMgr::EcpuFeaturesChanged() {
    Post(ME2AM_ECPU_FEATURES_CHANGED);
}

void LxMeAcqMgr::MeasureRefTime() {
    Post(ME2AS_START_REFTIMECAPTURE);
}

void LxMeAcqMgr::SetSatAiding() {
    Post(ME2AM_NEW_SAT_AID);
}

void LxMeAcqMgr::SetSignalAiding(const LxMeSigAid& aiding) {
    // The record is copied: the position engine builds its next list in the
    // same memory while this one is still waiting in the queue.
    sigAid_.Assign(aiding);
    // An oversized count is clamped so that later walks over the stored list stop at kMaxEntries.
    if (sigAid_.count > LxMeSigAid::kMaxEntries) {
        lxme_Assert(kModule, __LINE__);
        sigAid_.count = LxMeSigAid::kMaxEntries;
    }
    // The copy and both flags are complete before the event is posted, so the handler that runs
    // for it finds the new list. The dump and UpdateGlnsRfCtl also work on the clamped copy, not
    // on the caller's record.
    haveSigAid_ = 1;
    newSigAid_ = 1;
    Post(ME2AM_NEW_SIG_AID);
    LxMeSigAid::Dump(sigAid_, kZoneInfo, false);
    UpdateGlnsRfCtl(sigAid_);
}

void LxMeAcqMgr::SetBitAiding(const LxMeBitAid& aiding) {
    // Indices owned by neither side are skipped. The first search object that is tracking the
    // satellite takes the aiding and ends the scan; if none is tracking it, the aiding is dropped
    // and the caller has to send it again later.
    for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
        if (setA_.IsNotMember(i) != 0 && setB_.IsNotMember(i) != 0) {
            continue;
        }
        uint8_t sv = 0;
        if (!soCont_.GetSvId(i, &sv) || sv != aiding.svId || !soCont_.IsTracking(i)) {
            continue;
        }
        // The tracking search object's words go to its satellite's frame
        // synchronisation: the predicted telemetry and hand-over words let
        // it find the subframe start in the bits it collects.
        lxme_Log(kZoneInfo, "SetBitAiding: SvId%02d on search object %u\n", aiding.svId, i);
        if (aidFilter_ != nullptr) {
            aidFilter_->SetFrameAiding(aiding);
        }
        return;
    }
}

void LxMeAcqMgr::DataBurstCtrl(uint8_t enable, uint8_t first, uint8_t second) {
    // Sent straight to the chip without going through the event queue, so the current state does
    // not delay it.
    LxMeCmdDataBurst command(enable, first, second, &asicIf_);
    command.SendChipWide();
}

void LxMeAcqMgr::SetPowerState(int32_t state) {
    // State 1 ends the first-fix phase: with firstFix_ at 0, IsFirstFix() is false whatever the
    // counter says, and the change is logged before the power manager is told. Other states leave
    // the phase alone.
    if (state == 1) {
        firstFix_ = 0;
        LogFirstFixState();
    }
    const LxHsmEvent e{PE2ME_NEW_PWR_STATE, static_cast<uint8_t>(state)};
    events_.PostToPmm(&e);
}

// Latches the time once. Zero means not yet set, so the first non-zero time wins and later calls
// change nothing. GetMsecStatus() may also set the same field.
void LxMeAcqMgr::SetFirstFixLms() {
    if (firstFixLms_ != 0 || aidFilter_ == nullptr) {
        return;
    }
    firstFixLms_ = aidFilter_->GetCurrentLms();
    lxme_Log(kZoneFirstFix, "SetFirstFixLms %lu\n", static_cast<unsigned long>(firstFixLms_));
}

bool LxMeAcqMgr::IsFirstFix() {
    // The flag alone would leave the phase open for ever; the counter closes it after kFirstFixMs
    // even if nobody clears the flag.
    return firstFix_ != 0 && firstFixCounterMs_ < kFirstFixMs;
}

void LxMeAcqMgr::LogFirstFixState() {
    SysLogEntry e;
    e.Open(kFirstFixSlogType, kFirstFixSlogVersion);
    e.PutU8(IsFirstFix() ? 1 : 0);
    e.Write(nullptr);
}

// Answers true throughout the first-fix phase and for a further kFirstFixMs after the latched
// time, limit included. If no time is latched when the phase is over, this call latches the
// current one and still answers true, so a query can itself start the window. Without an aid
// filter the time is always 0, nothing gets latched and the answer stays true.
bool LxMeAcqMgr::GetMsecStatus() {
    bool answer = true;
    const uint32_t now = aidFilter_ != nullptr ? aidFilter_->GetCurrentLms() : 0;
    if (!IsFirstFix()) {
        if (firstFixLms_ == 0) {
            firstFixLms_ = now;
        } else {
            answer = now <= firstFixLms_ + kFirstFixMs;
        }
    }
    lxme_Log(kZoneFirstFix,
             "MSECSTATUS current LMS %lu IsFirstFix() %s FirstFixLms %lu Answer %s\n",
             static_cast<unsigned long>(now), IsFirstFix() ? "T" : "F",
             static_cast<unsigned long>(firstFixLms_), answer ? "T" : "F");
    return answer;
}

uint32_t LxMeAcqMgr::GetTargetTimeLms() {
    // Without a group manager the target is simply the current time, and without an aid filter
    // that time is 0.
    const uint32_t now = aidFilter_ != nullptr ? aidFilter_->GetCurrentLms() : 0;
    return groupMgr_ != nullptr ? groupMgr_->getTargetTimeLms(now) : now;
}

bool LxMeAcqMgr::IsFactoryTestRunning() {
    return aidFilter_ != nullptr && aidFilter_->IsSingleSvAiding();
}

void LxMeAcqMgr::OnChipData(const uint8_t* bytes, uint16_t count) {
    if (bytes == nullptr) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    if (count > kMaxChipBytes) {
        lxme_Assert(kModule, __LINE__);
    }
    // The bytes are logged before the mode is examined, so both the ROM start-up traffic and the
    // normal packets appear in the log.
    LxMeChipRxRec record(bytes, count);
    record.ToSlog(nullptr, 0);
    // A non-zero ecpuMode means the chip speaks the packet protocol and the router parses the
    // bytes. Before that, or without a configuration, they belong to the initialisation machine's
    // ROM dialogue.
    if (cfg_ != nullptr && cfg_->ecpuMode != 0) {
        router_.ParseChipData(bytes, count);
        return;
    }
    asicInit_.FeedRomBytes(bytes, count);
}

// ---- LxMeAsicInitAcqMgr

void LxMeAcqMgr::UpdateChipConfig() {
    if (cfg_ == nullptr) {
        return;
    }
    // The channel count and the Glns flag are derived from the configuration, so this has to be
    // called again after the configuration changes.
    chanMgr_.UpdateNumChannels(*cfg_);
    glnsRfEnabled_ = (cfg_->IsChipRevGroupA() || cfg_->IsChipRevGroupB()) ? 1 : 0;
}

void LxMeAcqMgr::SetDividerMs(uint16_t ms) {
    // Zero is ignored and the previous divider stays in force.
    if (ms != dividerMs_ && ms != 0) {
        dividerMs_ = ms;
    }
}

// ---- small operations

bool LxMeAcqMgr::IsOkToStartDualSearch() {
    // Channels that can be had are those of dying assisted objects, those in setW_, the free ones
    // and those held by the blind side, which counts as reclaimable. With 2, 1, 3 and 4 of these,
    // 10 are available; 6 queued satellites plus 2 extra need 8, so the search may start.
    const uint32_t own = asst_->CountDyingSos();
    const uint32_t available =
        own + setW_.Count() + ((chanMgr_.GetNumFree() + setB_.Count()) % 256u);
    const uint32_t extra = asst_->GetExtraChanNeeded();
    const uint32_t needed = static_cast<uint32_t>(aq_.Count()) + extra;
    // Both totals are compared as 8-bit values, so the result is meaningful only while each stays
    // below 256.
    const bool ok = (available % 256u) >= (needed % 256u);
    lxme_Log(kZoneFirstFix,
             "LxMeAcqMgr::IsOkToStartDualSearch bIsOk(%s) ucTotalChanAvailable(%hu) "
             "ucTotalChanNeeded(%hu)\n",
             ok ? "T" : "F", static_cast<unsigned short>(available % 256u),
             static_cast<unsigned short>(needed % 256u));
    return ok;
}

// Picks the on-time by measurement period and never returns more than the period itself. A period
// of 1000 uses setting 0, 2000 uses setting 1, 5000 setting 2, and 10000 or more setting 3. If
// setting 1 were 2500 with a period of 2000, the result would be 2000.
uint16_t LxMeAcqMgr::GetOnTimeMs() {
    if (cfg_ == nullptr) {
        return measPeriodMs_;
    }
    uint16_t onTime = cfg_->pmmSettings[3];
    if (measPeriodMs_ < 2000) {
        onTime = cfg_->pmmSettings[0];
    } else if (measPeriodMs_ < 5000) {
        onTime = cfg_->pmmSettings[1];
    } else if (measPeriodMs_ < 10000) {
        onTime = cfg_->pmmSettings[2];
    }
    return onTime < measPeriodMs_ ? onTime : measPeriodMs_;
}

// Returns 1 only when an extra channel exists and the first-fix phase is over. The value travels
// as the parameter of AM2SO_CHAVAIL.
uint32_t LxMeAcqMgr::GetChanAvailParam() {
    return extraChannel_ != 0 && !IsFirstFix() ? 1 : 0;
}

// IsNotMember() == 0 means the index is in the set. Assisted objects are all served before blind
// ones, and membership is tested just before each dispatch, so an object removed by an earlier
// handler is no longer called.
void LxMeAcqMgr::BroadcastToSrchObjs(const LxHsmEvent& e) {
    for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
        if (setA_.IsNotMember(i) == 0) {
            events_.DispatchToSo(i, &e);
        }
    }
    for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
        if (setB_.IsNotMember(i) == 0) {
            events_.DispatchToSo(i, &e);
        }
    }
}

void LxMeAcqMgr::BroadcastTrackMode(bool powerSave) {
    trackModeCountdown_ = 3;
    // Parameter 2 asks the search objects for power-save tracking and 0 for normal tracking.
    BroadcastToSrchObjs(LxHsmEvent{AM2SO_TRKMODE, static_cast<uint8_t>(powerSave ? 2 : 0)});
}

// Makes both managers look at their work again by sending them the signals used when their input
// changes, the assisted manager first. FullPower calls it when it is entered from power save.
void LxMeAcqMgr::OkToSearchAgain() {
    lxme_Log(151, "LxMeAcqMgr::OkToSearchAgain()\n");
    DispatchToAsst(AM2AS_SVIDSET_CHGD);
    DispatchToBlnd(AM2BL_NEW_SIG_AID);
}

void LxMeAcqMgr::DispatchChannel(uint8_t channel) {
    (void)channel;
    // One free channel is offered to one manager only. The assisted side has priority, and the
    // blind side is asked only if it has satellites queued.
    if (asst_->WantsChannel()) {
        DispatchToAsst(AM2AS_CHAVAIL, 0);
        return;
    }
    if (bq_.Count() != 0) {
        DispatchToBlnd(AM2BL_CHAVAIL, 0);
    }
}

void LxMeAcqMgr::DispatchChannelSbasLow(uint8_t channel) {
    lxme_Log(kZoneInfo, "DispatchChannelSbasLow %02d\n", channel);
    DispatchChannel(channel);
}

// An object without a satellite reads as satellite 0, which lies outside 52 to 75, so it counts as
// Gps here. Satellite 12 is served here too, while satellite 60 goes to the Glns dispatcher.
void LxMeAcqMgr::DispatchToGpsAsstSrchObjs(const LxHsmEvent& e) {
    for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
        if (setA_.IsNotMember(i) == 0 && glnsQzssSvs_.IsNotMember(SvOfSo(i)) != 0) {
            events_.DispatchToSo(i, &e);
        }
    }
}

void LxMeAcqMgr::DispatchToGlnsAsstSrchObjs(const LxHsmEvent& e) {
    for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
        if (setA_.IsNotMember(i) == 0 && glnsQzssSvs_.IsNotMember(SvOfSo(i)) == 0) {
            events_.DispatchToSo(i, &e);
        }
    }
}

LxSet32 LxMeAcqMgr::SrchObjsOfSvs(const LxSet32& indices, const LxSet96& svs) const {
    LxSet32 out;
    for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
        if (indices.IsNotMember(i) == 0 && svs.IsNotMember(SvOfSo(i)) == 0) {
            out.Add(i);
        }
    }
    return out;
}

LxSet32 LxMeAcqMgr::TrackingSrchObjs(const LxSet32& indices) const {
    LxSet32 out;
    for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
        if (indices.IsNotMember(i) == 0 && soCont_.IsTracking(i)) {
            out.Add(i);
        }
    }
    return out;
}

LxSet32 LxMeAcqMgr::NonScanSrchObjs(const LxSet32& indices) const {
    LxSet32 out;
    for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
        if (indices.IsNotMember(i) == 0 && !IsScanSo(i)) {
            out.Add(i);
        }
    }
    return out;
}

// Free objects are skipped because SvOfSo() would report them as satellite 0 and put a false
// member in the result. Two objects on the same satellite give one entry.
LxSet96 LxMeAcqMgr::SvsOfSrchObjs(const LxSet32& indices) const {
    LxSet96 out;
    for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
        if (indices.IsNotMember(i) == 0 && !soCont_.IsFree(i)) {
            out.Add(SvOfSo(i));
        }
    }
    return out;
}

int LxMeAcqMgr::IsAsstMgrIn(QStateHandler state) {
    return asst_->IsIn(state);
}

uint16_t LxMeAcqMgr::GetExtraChanNeeded() const {
    return asst_->GetExtraChanNeeded();
}

bool LxMeAcqMgr::IsAsstMgrInFineClass() {
    for (const auto c : {LxMeAcqMgrAsst::kFc50Factory, LxMeAcqMgrAsst::kFc50,
                         LxMeAcqMgrAsst::kFcFresh, LxMeAcqMgrAsst::kFc100}) {
        if (asst_->IsIn(LxMeAcqMgrAsst::StateOf(c)) != 0) {
            return true;
        }
    }
    return false;
}

bool LxMeAcqMgr::IsSingleSvAiding() const {
    return aidFilter_ != nullptr && aidFilter_->IsSingleSvAiding();
}

// Returns 0 when the index has no satellite, so callers that collect ids must filter out free
// objects or accept 0 as a value.
uint8_t LxMeAcqMgr::SvOfSo(uint8_t index) const {
    uint8_t sv = 0;
    return soCont_.GetSvId(index, &sv) ? sv : 0;
}

bool LxMeAcqMgr::IsScanSo(uint8_t index) const {
    return soCont_.GetSearchOnly(index);
}

// The status is delivered before the failure callback, so the position engine already has the last
// counters when it reacts. AcqReady asks for the status; Off and Standby report the failure alone.
void LxMeAcqMgr::ReportCommBreakdown(bool withStatus) {
    lxme_Log(kZoneError, "Communication breakdown!!! \n");
    if (posEng_ == nullptr) {
        return;
    }
    if (withStatus) {
        stats_.FillStatus(status_);
        posEng_->OnMeStatus(status_);
    }
    posEng_->ChipCommunicationFailure();
}

// Chips of kinds 4 to 7 and 10 get the standby command, all others a raw command on a fixed
// channel. OnStandbyPacket() tests the same kinds to decide what counts as an answer, so the two
// lists must change together.
void LxMeAcqMgr::SendStandby() {
    const int32_t kind = cfg_ != nullptr ? cfg_->rfKind : 0;
    if (kind == 4 || kind == 5 || kind == 6 || kind == 7 || kind == 10) {
        LxMeCmdStandby command(&asicIf_);
        command.SendChipWide();
        return;
    }
    LxMeRawCmd command(0, 1, false, &asicIf_);
    command.Send(kStandbyRawChannel);
}

// ---- states

QState LxMeAcqMgr::Initial(LxMeAcqMgr& me, const LxHsmEvent*) {
    me.InitTransition(kOff);
    return nullptr;
}

QState LxMeAcqMgr::Off(LxMeAcqMgr& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.ppsPeriodMs_ = 0.0;
            me.ppsTimeMs_ = 0.0;
            me.ppsCountdown_ = 0;
            me.syncInActive_ = 0;
            // Entering Standby disables the sender, so Off turns it back on before initialisation
            // needs it.
            me.sender_.Enable();
            return nullptr;
        case ME2AS_START_ASIC:
        case AI2AM_GOT_PACKET_SEQ_OK:
        case AI2AM_GOT_PACKET_SEQ_NO:
        case AI2AI_STARTUPTIMER:
        case AI2AI_PATCHLOADTIMER:
        case AI2AI_WAIT_FOR_ECPU_RESET:
        case 67:
        case 68:
            me.events_.DispatchToAsicInit(e);
            return nullptr;
        case AI2AM_HEARTBEAT:
            me.ProcessHeartbeat(*me.router_.GetRspPacket());
            me.events_.DispatchToAsicInit(e);
            return nullptr;
        case ME2AS_START_SYNCIN:
        case ME2AS_STOP_SYNCIN: {
            // The public signals are translated into the sync-in machine's own. AcqReady does the
            // same, so arming also works before the chip is up.
            const LxHsmEvent si{
                static_cast<uint8_t>(e->signal == ME2AS_START_SYNCIN ? AM2SI_GOT_REQ
                                                                     : AM2SI_GOT_CANCEL),
                0};
            me.events_.DispatchToSyncIn(&si);
            return nullptr;
        }
        case AI2AM_ASIC_INIT_COMPLETE:
            // FullPower is nested in AcqReady, so this transition runs AcqReady's entry action
            // first and arms the watchdog there.
            me.Transition(kFullPower);
            return nullptr;
        case AI2AM_COMMUNICATION_BREAKDOWN:
            me.ReportCommBreakdown(false);
            return nullptr;
        case AI2AM_ASIC_MISMATCH:
            lxme_Log(kZoneError, "Asic mismatch!!! \n");
            if (me.posEng_ != nullptr) {
                me.posEng_->ChipMismatch();
            }
            return nullptr;
        case AI2AM_ASIC_REFTIMECTR:
            if (me.groupMgr_ != nullptr) {
                me.groupMgr_->ClearHeartbeatSeen();
            }
            return nullptr;
        default:
            return kTop;
    }
}

QState LxMeAcqMgr::AcqReady(LxMeAcqMgr& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Moves between full power and power save stay inside AcqReady and do not repeat this
            // entry action, so they do not extend the watchdog.
            me.watchdog_.ArmOneShot(&me, AM2AM_WATCHDOG_TIMER, 0, kWatchdogReadyMs);
            return nullptr;
        case Q_EXIT_SIG:
            me.fastReacqTimer_.Disarm();
            me.fastReacqHold_ = 0;
            return nullptr;
        case Q_INIT_SIG:
            return nullptr;
        case DSP2AM_EGYFOUND:
            me.OnSrchObjGotEnergy(e->parameter);
            return nullptr;
        case DSP2AM_ERR_BIN_RNG_ABORT:
            me.DispatchToBlnd(AM2BL_ERR_BIN_RNG_ABORT, e->parameter);
            return nullptr;
        case ME2AM_CW_TEST: {
            const bool a = me.setA_.IsEmpty();
            const bool b = me.setB_.IsEmpty();
            const bool w = me.setW_.IsEmpty();
            lxme_Log(kZoneTestRefused, "AcqMgr: Empty: %c %c %c\n", Tf(a), Tf(b), Tf(w));
            // The test starts only when no search object is left in any of the three sets.
            // Otherwise the position engine gets a result filled with zeros at once, so that it
            // does not wait for a test that never ran.
            if (a && b && w) {
                me.Transition(kTest);
                return nullptr;
            }
            if (me.posEng_ != nullptr) {
                me.posEng_->OnCwTestResult(0, 1, 0.0, 0.0, 0.0, me.cw_.IsGps() ? 1 : 0);
            }
            return nullptr;
        }
        case ME2AS_START_CNTIN: {
            // Armed before the chip kind is examined, so both ways of starting the measurement are
            // covered by the same timeout.
            me.cntinTimeout_.ArmOneShot(&me, AM2CI_CNTIN_TOUT, 0, 4000);
            const int32_t kind = me.cfg_ != nullptr ? me.cfg_->rfKind : 0;
            // kind is 0 when there is no configuration, so cfg_ is known to be non-null inside
            // this branch and may be dereferenced.
            if (kind == 5 || kind == 6 || kind == 7 || kind == 10) {
                me.cntinPending_ = 1;
                me.cntinCfgFlag_ = 1;
                LxMeEcpuFeaturesCtrl features(*me.cfg_, &me.asicIf_);
                features.SendChipWide();
                return nullptr;
            }
            me.asicIf_.SendCntinInterval(me.cfg_ != nullptr ? me.cfg_->cntinIntervalMs : 0);
            return nullptr;
        }
        case ME2AS_START_SYNCIN:
        case ME2AS_STOP_SYNCIN: {
            const LxHsmEvent si{
                static_cast<uint8_t>(e->signal == ME2AS_START_SYNCIN ? AM2SI_GOT_REQ
                                                                     : AM2SI_GOT_CANCEL),
                0};
            me.events_.DispatchToSyncIn(&si);
            return nullptr;
        }
        case ME2AM_PLATFORM_TEST: {
            const bool a = me.setA_.IsEmpty();
            const bool b = me.setB_.IsEmpty();
            const bool w = me.setW_.IsEmpty();
            // Needs the same three empty sets as the CW test, but a refusal is only logged and no
            // result is sent.
            if (a && b && w) {
                me.Transition(kPlatformTest);
                return nullptr;
            }
            lxme_Log(kZoneTest, "LxMeAcqMgr::ready() - cannot do platform_test %d&%d&%d\n",
                     a ? 1 : 0, b ? 1 : 0, w ? 1 : 0);
            return nullptr;
        }
        case ME2AS_START_REFTIMECAPTURE:
            // Ignored while sync-in is active. Otherwise two words go out in a fixed order, 0x44
            // before 0x10, and a 4000 ms timeout starts; if it expires, the engine receives a
            // capture of zeros.
            if (me.syncInActive_ == 0) {
                LxMeCmdChipWord select(43, 0x44, &me.asicIf_);
                select.SendChipWide();
                LxMeCmdChipWord capture(43, 0x10, &me.asicIf_);
                capture.SendChipWide();
                me.refTimeTimeout_.ArmOneShot(&me, AM2AM_REFTIME_TOUT, 0, 4000);
            }
            return nullptr;
        case ME2AM_NEW_SIG_AID:
            // Set before DispatchChannels() so that this pass already knows the signal aiding is
            // new; the satellite-aiding case below leaves it untouched.
            me.newSigAidForBlind_ = 1;
            me.DispatchChannels();
            me.LogSearchSets();
            return nullptr;
        case ME2AM_NEW_SAT_AID:
            me.DispatchChannels();
            me.LogSearchSets();
            return nullptr;
        case ME2AM_STANDBY_ASIC:
            lxme_Log(kZoneStandby, "LxMeAcqMgr::ready() - Going to Standby\n");
            me.Transition(kStandby);
            return nullptr;
        case ME2AM_ECPU_FEATURES_CHANGED:
            if (me.asicInit_.IsEcpuFeatures() && me.cfg_ != nullptr) {
                LxMeEcpuFeaturesCtrl features(*me.cfg_, &me.asicIf_);
                features.SendChipWide();
                return nullptr;
            }
            lxme_Log(kZoneFeatures,
                     "ME2AM_ECPU_FEATURES_CHANGED is not supported with this chip!\n");
            return nullptr;
        case SO2AM_CHAVAIL:
            // Running search objects hear about the free channel before it is offered to a manager
            // for new work.
            me.BroadcastToSrchObjs(
                LxHsmEvent{AM2SO_CHAVAIL, static_cast<uint8_t>(me.GetChanAvailParam())});
            me.DispatchChannel(e->parameter);
            me.LogSearchSets();
            return nullptr;
        case SO2AM_EXHAUSTED:
            me.OnSrchObjNoEnergy(e->parameter);
            return nullptr;
        case SO2AM_STOPPED:
            me.OnSrchObjStopped(e->parameter);
            return nullptr;
        case SO2AM_SINGLEPMM:
            return nullptr;
        case SO2AM_BIT_MEASURED:
            // The satellite moves from the needed set to the measured set. Both managers hold a
            // pointer to bitNeededSvs_, so neither needs a separate message.
            me.bitNeededSvs_.Remove(me.SvOfSo(e->parameter));
            me.bitMeasuredSvs_.Add(me.SvOfSo(e->parameter));
            return nullptr;
        case SO2AM_KILL_PARTNER:
        case SO2AM_SCAN_ENDED:
        case SO2AM_FACT_TEST_KILL:
        case DSP2AM_HOLD_FEATURE:
        case DSP2AM_RELEASE_FEATURE:
            me.OnSearchReport(e->signal, e->parameter);
            return nullptr;
        case SO2AM_STARTED_TRACK:
            // A new track extends a running fast-reacquisition timer to a full 10000 ms again but
            // never starts one.
            if (me.fastReacqTimer_.GetState() != 0) {
                me.fastReacqTimer_.ArmOneShot(&me, AM2AM_PE_FORCE_FAST_REACQ_TOUT, 0, 10000);
            }
            return kTop;
        case AI2AM_GOT_PACKET_SEQ_OK:
            me.OnReadyPacket(*me.router_.GetRspPacket());
            return nullptr;
        case AI2AM_HEARTBEAT:
            me.HeartbeatEpoch(*me.router_.GetRspPacket());
            return nullptr;
        case AM2AM_REFTIME_REPEAT:
            me.MeasureRefTime();
            return nullptr;
        case AM2AM_REFTIME_TOUT:
            if (me.posEng_ != nullptr) {
                me.posEng_->OnRefTimeCapture(0.0, 0.0, 0);
            }
            return nullptr;
        case CM2AM_SEND_DEFERED_EVENT:
            me.OnDeferredClockEvent(e->signal, e->parameter);
            return nullptr;
        case AM2CI_CNTIN_TOUT:
            // The flag is set only on the path that used the features command, so only then is
            // that command sent again to end the measurement. Clearing it first keeps a later
            // timeout from repeating this.
            if (me.cfg_ != nullptr && me.cntinCfgFlag_ != 0) {
                me.cntinCfgFlag_ = 0;
                LxMeEcpuFeaturesCtrl features(*me.cfg_, &me.asicIf_);
                features.SendChipWide();
            }
            if (me.posEng_ != nullptr) {
                me.posEng_->OnCntinResult(3, 0.0, 0);
            }
            return nullptr;
        case AI2AM_COMMUNICATION_BREAKDOWN:
        case AM2AM_WATCHDOG_TIMER:
            me.ReportCommBreakdown(true);
            return kTop;
        case AI2AM_ASIC_MISMATCH:
            lxme_Log(kZoneError, "Asic mismatch!!! \n");
            if (me.posEng_ != nullptr) {
                me.posEng_->ChipMismatch();
            }
            return nullptr;
        case AM2AM_PE_FORCE_FAST_REACQ_TOUT:
            me.fastReacqHold_ = 0;
            return kTop;
        default:
            // Each deferred clock event sets one bit, numbered by its distance from
            // CM2AM_SEND_DEFERED_EVENT, so an event that repeats before the bits are handled is
            // kept once. New signals in this range must keep the distance below 32, or the shift
            // is undefined.
            if (e->signal >= CM2AM_DEFERED_EVENT_1 && e->signal <= CM2AM_DEFERED_EVENT_14) {
                me.deferredEvents_ |= 1u << (e->signal - CM2AM_SEND_DEFERED_EVENT);
                me.NoteClockAdjust(static_cast<uint32_t>(e->signal - CM2AM_SEND_DEFERED_EVENT));
                return nullptr;
            }
            return kTop;
    }
}

QState LxMeAcqMgr::FullPower(LxMeAcqMgr& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            // The old value is saved before it is cleared, so searches are restarted only on the
            // way back from power save and not on the first entry from Off.
            const bool wasSave = me.powerSave_ != 0;
            me.powerSave_ = 0;
            if (wasSave) {
                me.OkToSearchAgain();
            }
            return nullptr;
        }
        case ME2AM_NEW_PWR_STATE:
            if (e->parameter == 1) {
                // At a period of 1000 the heartbeat already has the right rate and power save
                // starts directly. For 5000, say, the machine first waits until the heartbeat
                // interval has changed.
                me.Transition(me.measPeriodMs_ == 1000 ? kSteadyPowerSave : kWaitToStart);
            }
            return nullptr;
        default:
            return kAcqReady;
    }
}

QState LxMeAcqMgr::PowerSave(LxMeAcqMgr& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.powerSave_ = 1;
            return nullptr;
        case Q_EXIT_SIG:
            // Runs on every way out of power save, including a move to Standby, so the search
            // objects are always told to track normally. Moves among the three inner states do not
            // trigger it.
            me.BroadcastTrackMode(false);
            return nullptr;
        default:
            return kAcqReady;
    }
}

QState LxMeAcqMgr::SteadyPowerSave(LxMeAcqMgr& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.BroadcastTrackMode(true);
            return nullptr;
        case ME2AM_NEW_PWR_STATE:
            if (e->parameter == 0) {
                // Mirrors the start: a period of 1000 returns directly to full power, while a
                // longer one first waits for the heartbeat to come back to 1000.
                me.Transition(me.measPeriodMs_ == 1000 ? kFullPower : kWaitToStop);
            }
            return nullptr;
        default:
            return kPowerSave;
    }
}

QState LxMeAcqMgr::WaitToStopPowerSave(LxMeAcqMgr& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // The change is only marked as pending here; the state goes on when
            // AM2AM_HB_INT_CHANGED arrives.
            if (me.heartbeatPeriodMs_ != 1000) {
                me.pendingHeartbeatMs_ = 1000;
                me.hbChangePending_ = 1;
            }
            return nullptr;
        // Consumed here without effect, so a power request that arrives during the wait is
        // dropped, not kept for later.
        case ME2AM_NEW_PWR_STATE:
            return nullptr;
        case AM2AM_HB_INT_CHANGED:
            me.BroadcastTrackMode(false);
            me.Transition(kFullPower);
            return nullptr;
        default:
            return kPowerSave;
    }
}

QState LxMeAcqMgr::WaitToStartPowerSave(LxMeAcqMgr& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            if (me.heartbeatPeriodMs_ != me.measPeriodMs_) {
                me.pendingHeartbeatMs_ = me.measPeriodMs_;
                me.hbChangePending_ = 1;
            }
            return nullptr;
        case ME2AM_NEW_PWR_STATE:
            // A request for full power cancels the start at once, without waiting for the
            // heartbeat change.
            if (e->parameter == 0) {
                me.Transition(kFullPower);
            }
            return nullptr;
        case AM2AM_HB_INT_CHANGED:
            me.Transition(kSteadyPowerSave);
            return nullptr;
        default:
            return kPowerSave;
    }
}

QState LxMeAcqMgr::Standby(LxMeAcqMgr& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // The standby command has to be issued before the sender is disabled, since nothing
            // can follow it afterwards. The watchdog then limits the wait for the chip's answer.
            me.SendStandby();
            me.sender_.Disable();
            me.router_.SetDspDispatchSuspended(true);
            me.watchdog_.ArmOneShot(&me, AM2AM_WATCHDOG_TIMER, 0, kWatchdogStandbyMs);
            return nullptr;
        case Q_EXIT_SIG:
            lxme_Log(kZoneStandby, "LxMeAcqMgr::ready() - EXIT\n");
            return nullptr;
        case AI2AM_GOT_PACKET_SEQ_OK:
        case AI2AM_GOT_PACKET_SEQ_NO:
            me.OnStandbyPacket(*me.router_.GetRspPacket());
            return nullptr;
        case AM2AM_STOP_ASIC:
            // Disarmed before the engine is told, so that a chip which stopped as ordered is not
            // reported later as a communication breakdown.
            me.watchdog_.Disarm();
            lxme_Log(kZoneStandby, "LxMeAcqMgr::ready() - Shutting down\n");
            if (me.posEng_ != nullptr) {
                me.posEng_->AsicStopped();
            }
            return nullptr;
        case AI2AM_COMMUNICATION_BREAKDOWN:
        case AM2AM_WATCHDOG_TIMER:
            me.ReportCommBreakdown(false);
            return kTop;
        default:
            return kTop;
    }
}

void LxMeAcqMgr::OnStandbyPacket(const LxMeRspPacket& packet) {
    const uint32_t code = packet.GetCode();
    if (code == 0x2F1D) {
        // Only the chip's confirmation word ends the standby; anything else
        // is reported and the watchdog decides.
        if (packet.GetWordCount() < 1 || packet.GetWord(0) != kLxMeDumpMarker) {
            lxme_Assert(kModule, __LINE__);
            return;
        }
        Post(AM2AM_STOP_ASIC);
        return;
    }
    if (code == LX_RSP_STARTUP_REPORT) {
        const int32_t kind = cfg_ != nullptr ? cfg_->rfKind : 0;
        // These are the kinds that received the standby command, and they must answer with the
        // confirmation word, so a start-up report from them is ignored. For the other kinds the
        // start-up report itself is taken as the sign that the chip has stopped.
        if ((kind >= 4 && kind <= 7) || kind == 10) {
            return;
        }
        // Posted to the front of the queue, so the stop is handled ahead of events already
        // waiting, such as a watchdog timeout that would report a breakdown.
        Queue().PostLifo(AM2AM_STOP_ASIC, 0);
        sender_.Enable();
    }
}
