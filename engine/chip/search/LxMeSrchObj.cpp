/*
 * Carries one satellite's search from phase to phase on a hardware channel. NextPhase turns the
 * next drill-list code into a state, and StartReacquisition does the same with the reacquisition
 * list; the phases build their task through BuildTask in memory that holds one task at a time. The
 * channel may change between phases, and every reserved channel must end up in channel_ or
 * secondChannel_, or be released, because the destructor gives back only those two. An instance 1
 * object may spawn a second object for the same satellite and ends it through EndChildren. Almost
 * all outside links may be null, and the helpers then answer with a neutral value or do nothing.
 */
#include "engine/chip/search/LxMeSrchObj.h"

#include <cfloat>
#include <new>

#include "engine/chip/acq/LxMeChanMgr.h"
#include "engine/chip/acq/LxMeGroupMgr.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/chip/search/LxMeSoAcqMgr.h"
#include "engine/chip/search/LxMeSoAidFilter.h"
#include "engine/chip/search/LxMeSoCont.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/tracking/LxDspBase.h"

namespace {

constexpr const char* kModule = "lxme_srch_obj";
// A tenth of a code chip and 5e-8, both as the single-precision values the
// window carries.
constexpr float kBitTimeUncS = 9.775170894954499e-08f;
constexpr float kDopplerUnc = 5.000000058430487e-08f;
constexpr uint8_t kSbasChannel = 8;

// The values index kChildLists in Spawn, so the order here and the rows there must change
// together.
enum SpawnKind : uint32_t { kSpawnBit, kSpawnDoubleMacq, kSpawnMicroBin, kSpawnHacq };

}  // namespace

// The object takes over params.channel, which its destructor releases. With suppressStart set, the
// caller must call Start itself; the container does so after listing the object.
LxMeSrchObj::LxMeSrchObj(const LxMeSoParams& params, const LxMeSoLinks& links, bool suppressStart)
    : LxHsmActive(kMachineName, params.soIndex, kZone, LxState<LxMeSrchObj, &LxMeSrchObj::Initial>),
      links_(links),
      soIndex_(params.soIndex),
      channel_(params.channel),
      parentIndex_(params.parentIndex),
      instanceId_(params.instanceId),
      svId_(params.svId),
      windowTime_(DBL_MAX),
      fixedChannels_(params.fixedChannels ? 1 : 0),
      bitNeeded_(params.bitNeeded ? 1 : 0),
      dataBitsNeeded_(params.dataBitsNeeded ? 1 : 0),
      trkMode_(params.trkMode),
      searchOnly_(params.searchOnly ? 1 : 0),
      pmmReportIntervalMs_(params.pmmReportIntervalMs),
      pmmCorrTimeMs_(params.pmmCorrTimeMs) {
    // Modes 0 to 2 are valid; a larger value asserts and is cut to 2.
    if (trkMode_ > 2) {
        lxme_Assert(kModule, __LINE__);
        trkMode_ = 2;
    }
    // Both lists are copied, so the caller's arrays need not outlive this call.
    drillCount_ = CopyList(drillList_, params.drillList);
    reacqCount_ = CopyList(reacqList_, params.reacqList);
    // The adapter is built once and serves every later task. Without a factory it stays null and
    // BuildTask builds nothing.
    if (links_.taskFactory != nullptr) {
        adapter_ = links_.taskFactory->BuildAdapter(*this, adapterMemory_, sizeof adapterMemory_);
    }
    if (!suppressStart) {
        Start(static_cast<uint8_t>(kBasePriority + soIndex_), queueStorage_, kQueueLength, nullptr);
    }
}

// Children end first, then the task, and only then are the channels released, so no task of this
// object remains on a channel that another satellite could reserve. The destructor itself posts no
// SO2AM_CHAVAIL; whoever ends the object has to announce the channel, as EndChildren does.
LxMeSrchObj::~LxMeSrchObj() {
    if (instanceId_ == 1 && links_.container != nullptr) {
        links_.container->DestroyChildrenOfSv(svId_);
    }
    DestroyTask();
    lxme_Log(kZone, "old and new ch %d, %d\n", channel_, secondChannel_);
    if (links_.chanMgr != nullptr) {
        if (channel_ >= 0) {
            links_.chanMgr->Release(channel_);
        }
        // Both members may name the same channel, which must be released only once.
        if (secondChannel_ >= 0 && secondChannel_ != channel_) {
            links_.chanMgr->Release(secondChannel_);
        }
    }
    if (registered_ != 0 && links_.router != nullptr) {
        links_.router->UnregisterSo(static_cast<uint8_t>(soIndex_), this);
    }
}

// Copies up to the first 0 and always writes a terminator, so `to` needs room for kListLength
// entries and a longer list is cut. The returned count includes the terminator: {23, 0} gives 2,
// and a null list gives {0} and 1.
uint8_t LxMeSrchObj::CopyList(uint32_t* to, const uint32_t* from) {
    uint8_t n = 0;
    if (from != nullptr) {
        while (n < kListLength - 1 && from[n] != 0) {
            to[n] = from[n];
            ++n;
        }
    }
    to[n] = 0;
    return static_cast<uint8_t>(n + 1);
}

// --- Posts -----------------------------------------------------------------

void LxMeSrchObj::PostToAcqMgr(uint8_t signal, uint8_t parameter) {
    if (links_.router != nullptr) {
        const LxHsmEvent e{signal, parameter};
        links_.router->PostToAcqMgr(&e);
    }
}

void LxMeSrchObj::PostToAsst(uint8_t signal, uint8_t parameter) {
    if (links_.router != nullptr) {
        const LxHsmEvent e{signal, parameter};
        links_.router->DispatchToAssistedMgr(&e);
    }
}

void LxMeSrchObj::PostToSo(uint16_t index, uint8_t signal, uint8_t parameter) {
    if (links_.router != nullptr) {
        const LxHsmEvent e{signal, parameter};
        links_.router->PostToSo(static_cast<uint8_t>(index), &e);
    }
}

// --- Tasks -----------------------------------------------------------------

LxSet32 LxMeSrchObj::Options() const {
    LxSet32 options;
    if (searchOnly_ != 0) {
        options.Add(kOptSearchOnly);
    }
    return options;
}

// Takes the parameters by value and leaves task_ null when there is no factory or adapter, or when
// the factory answers null. Users of task_ therefore test it first.
void LxMeSrchObj::BuildTask(LxMeSoTaskParams params) {
    // The old task must end before the new one is built, because both occupy taskMemory_.
    DestroyTask();
    if (links_.taskFactory == nullptr || adapter_ == nullptr) {
        return;
    }
    task_ = links_.taskFactory->BuildTask(params, taskMemory_, sizeof taskMemory_, adapter_);
}

void LxMeSrchObj::BuildCcrnmm(uint8_t stateCode, uint8_t a3, uint16_t timeMs, uint8_t a5,
                              uint8_t alg, uint8_t a7) {
    LxMeSoTaskParams params;
    params.kind = LxMeSoTaskKind::Ccrnmm;
    params.stateCode = stateCode;
    params.options = Options();
    params.a3 = a3;
    params.timeMs = timeMs;
    params.a5 = a5;
    params.algorithm = alg;
    params.a7 = a7;
    BuildTask(params);
}

// windowTime_ outlives the single bin task. It starts at DBL_MAX, and each bin task receives the
// current value.
void LxMeSrchObj::BuildBin(uint8_t stateCode, uint8_t mode) {
    LxMeSoTaskParams params;
    params.kind = LxMeSoTaskKind::Binwmm;
    params.stateCode = stateCode;
    params.options = Options();
    params.binMode = mode;
    params.windowTime = windowTime_;
    // Only mode 3 gets the address of windowTime_ and can write a result back into this object;
    // the other modes just read the copied value.
    if (mode == 3) {
        params.windowTimeLink = &windowTime_;
    }
    BuildTask(params);
}

// task_ is cleared before the destructor runs, so a call back into this object during it finds no
// task. The memory belongs to this object and is reused, hence a destructor call and no delete.
void LxMeSrchObj::DestroyTask() {
    if (task_ != nullptr) {
        LxDspBase* task = task_;
        task_ = nullptr;
        task->~LxDspBase();
    }
}

void LxMeSrchObj::ForwardTrackTick() {
    if (trackRunning_ != 0 && task_ != nullptr) {
        task_->OnTrackTick();
    }
}

// Returns the RF clock count of the running task, or 0 when there is no task or it is no longer
// alive.
uint32_t LxMeSrchObj::GetAwgPwr() {
    if (task_ == nullptr) {
        lxme_Log(kZone, "GetAwgPwr() missing m_psmDsp sv%02u ch%02hd\n", svId_, channel_);
        return 0;
    }
    if (!task_->IsAlive()) {
        lxme_Log(kZone, "GetAwgPwr() deallocated m_psmDsp sv%02u ch%02hd algo %d\n", svId_,
                 channel_, static_cast<int>(task_->algorithm_));
        return 0;
    }
    return task_->GetRfClockCount();
}

// Empties the queue before a new task begins. Only channel changes and kill requests are acted on;
// every other waiting event is dropped, since it belongs to the phase that is ending.
void LxMeSrchObj::DrainQueue() {
    bool deferredKill = false;
    for (;;) {
        const LxHsmEvent e = Queue().Get();
        if (e.signal == Q_EMPTY_SIG) {
            break;
        }
        if (e.signal == DSP2SO_NEW_CHANNEL) {
            OnNewChannel(e.parameter);
        } else if (e.signal == SO2SO_DEFERED_KILL) {
            deferredKill = true;
        }
    }
    // The kill is posted again only after the loop. Posting it inside would put it back into the
    // queue being emptied, and the loop would keep finding it. Several waiting kills become one.
    if (deferredKill) {
        RequestDeferredKill();
    }
}

// The queue goes first: a waiting DSP2SO_NEW_CHANNEL may change channel_, and the channel manager
// must be asked about the current one.
void LxMeSrchObj::PrepareTask() {
    DrainQueue();
    ConfirmChannel();
}

// Only the instance 1 object confirms its channel; a child stays on the one it was spawned with. A
// negative answer or the same channel changes nothing.
void LxMeSrchObj::ConfirmChannel() {
    if (instanceId_ != 1 || links_.chanMgr == nullptr) {
        return;
    }
    const int16_t confirmed = links_.chanMgr->Confirm(svId_, channel_, false);
    if (confirmed >= 0 && confirmed != channel_) {
        SetChannel(confirmed);
    }
}

// The pairing needs a live task on both sides, so both objects must have entered a phase that
// built one.
void LxMeSrchObj::ConnectDsp2DspInterface(LxMeSrchObj& child) {
    if (task_ != nullptr && child.task_ != nullptr) {
        task_->PairWith(child.task_);
    }
    lxme_Log(kZone,
             "<CombinedMeas>ConnectDsp2DspInterface Parent[SvId(%hu),Chn(%hu)] Connected to: "
             "Child[SvId(%hu),Chn(%hu)]\n",
             static_cast<unsigned short>(svId_), static_cast<unsigned short>(channel_),
             static_cast<unsigned short>(child.svId_), static_cast<unsigned short>(child.channel_));
}

// --- Channels --------------------------------------------------------------

bool LxMeSrchObj::IsChannelUsable() {
    if (IsSbas() || IsQzss()) {
        return fixedChannels_ != 0 || channel_ == kSbasChannel;
    }
    return links_.chanMgr == nullptr || links_.chanMgr->Class4().IsEmpty() ||
           channel_ < LxMeChanMgr::kLastLowChannel;
}

// The new channel must already be reserved for this satellite. The old one is released, and the
// acquisition manager is told the number of the old channel, not the new one.
void LxMeSrchObj::MoveToChannel(int16_t channel) {
    const int16_t old = channel_;
    if (links_.chanMgr != nullptr && old >= 0) {
        links_.chanMgr->Release(old);
    }
    channel_ = channel;
    PostToAcqMgr(SO2AM_CHAVAIL, static_cast<uint8_t>(old));
}

// Like MoveToChannel but without releasing the old channel. It follows a Confirm by the channel
// manager, where no separate Reserve was made.
void LxMeSrchObj::SetChannel(int16_t channel) {
    const int16_t old = channel_;
    channel_ = channel;
    PostToAcqMgr(SO2AM_CHAVAIL, static_cast<uint8_t>(old));
}

void LxMeSrchObj::ReleaseChannel(int16_t channel) {
    if (links_.chanMgr != nullptr) {
        links_.chanMgr->Release(channel);
    }
    PostToAcqMgr(SO2AM_CHAVAIL, static_cast<uint8_t>(channel));
    // Forgetting the second channel keeps the destructor from releasing it a second time.
    if (secondChannel_ == channel) {
        secondChannel_ = -1;
    }
}

// Records a channel change that has already happened, so nothing is reserved, released or posted.
// When the second channel becomes the main one, it stops being the second.
void LxMeSrchObj::OnNewChannel(int16_t channel) {
    channel_ = channel;
    if (secondChannel_ == channel) {
        secondChannel_ = -1;
    }
}

// Requires a channel manager; unlike its neighbours it does not test for null. When no channel of
// the classes is free, the object stays where it is.
void LxMeSrchObj::ReserveAndMove(uint32_t classFlags) {
    const int16_t got = links_.chanMgr->Reserve(classFlags, svId_);
    if (got >= 0) {
        MoveToChannel(got);
    }
}

// Answers whether reacquisition can go ahead, moving the object first where needed. SBAS and QZSS
// off channel 8 must obtain a class 1 channel, and other satellites above the highest channel must
// obtain class 2; failing that, the answer is false.
bool LxMeSrchObj::CanReacquire() {
    if (fixedChannels_ != 0 || links_.chanMgr == nullptr) {
        return true;
    }
    int16_t got = -1;
    if (IsSbas() || IsQzss()) {
        if (channel_ == kSbasChannel) {
            return true;
        }
        got = links_.chanMgr->Reserve(LxMeChanMgr::kClass1, svId_);
        if (got < 0) {
            return false;
        }
    } else if (channel_ == kSbasChannel) {
        got = links_.chanMgr->Reserve(LxMeChanMgr::kClass2, svId_);
        // Leaving channel 8 is optional here, so a failed reservation still answers true. Getting
        // the same channel back must not reach MoveToChannel, which would release it.
        if (got < 0 || got == channel_) {
            return true;
        }
    } else if (channel_ > lxme_GetHighestChannel()) {
        got = links_.chanMgr->Reserve(LxMeChanMgr::kClass2, svId_);
        if (got < 0) {
            return false;
        }
    } else {
        return true;
    }
    MoveToChannel(got);
    return true;
}

// Finds a channel suited to searching. A GPS satellite in class 4 must leave it for class 2 or
// else class 1, and a non-GPS satellite off channel 8 must get class 1; if neither works, the
// object asks for its own end. A GPS satellite on channel 8 tries class 2 but may stay.
void LxMeSrchObj::UpgradeForSearching() {
    if (fixedChannels_ != 0 || links_.chanMgr == nullptr) {
        return;
    }
    LxMeChanMgr& cm = *links_.chanMgr;
    // IsNotMember answers 0 for a member, so this is true when the channel belongs to class 4.
    const bool inClass4 = channel_ >= 0 && cm.Class4().IsNotMember(channel_) == 0;
    int16_t got = -1;
    if (IsGps() && inClass4) {
        got = cm.Reserve(LxMeChanMgr::kClass2, svId_);
        if (got < 0) {
            got = cm.Reserve(LxMeChanMgr::kClass1, svId_);
        }
        if (got < 0) {
            RequestDeferredKill();
            return;
        }
    } else if (IsGps() && channel_ == kSbasChannel) {
        got = cm.Reserve(LxMeChanMgr::kClass2, svId_);
        if (got < 0) {
            return;
        }
    } else if (!IsGps() && channel_ != kSbasChannel) {
        got = cm.Reserve(LxMeChanMgr::kClass1, svId_);
        if (got < 0) {
            RequestDeferredKill();
            return;
        }
    } else {
        return;
    }
    MoveToChannel(got);
}

// Tries class 4 once energy is found. Only a GPS satellite on channel 8 falls back to class 2; in
// all other cases a failed reservation leaves the object where it is.
void LxMeSrchObj::UpgradeForEnergyFound() {
    if (fixedChannels_ != 0 || links_.chanMgr == nullptr || channel_ > lxme_GetHighestChannel()) {
        return;
    }
    int16_t got = links_.chanMgr->Reserve(LxMeChanMgr::kClass4, svId_);
    if (got < 0 && channel_ == kSbasChannel && IsGps()) {
        got = links_.chanMgr->Reserve(LxMeChanMgr::kClass2, svId_);
    }
    if (got >= 0) {
        MoveToChannel(got);
    }
}

// Differs from UpgradeForEnergyFound in two ways: any satellite on channel 8 may fall back to
// class 2, and the result tells whether the object moved. False also covers fixed channels and a
// channel above the highest one, where no move is tried.
bool LxMeSrchObj::UpgradeForDiscreteTrack() {
    if (fixedChannels_ != 0 || links_.chanMgr == nullptr || channel_ > lxme_GetHighestChannel()) {
        return false;
    }
    int16_t got = links_.chanMgr->Reserve(LxMeChanMgr::kClass4, svId_);
    if (got < 0 && channel_ == kSbasChannel) {
        got = links_.chanMgr->Reserve(LxMeChanMgr::kClass2, svId_);
    }
    if (got < 0) {
        return false;
    }
    MoveToChannel(got);
    return true;
}

// Fixed and free channels follow separate rules. With fixed channels a move happens only after a
// channel became available, when the channel manager favours it, and neither during the first fix
// nor in a factory test. With free channels the object simply tries to reserve a better one.
void LxMeSrchObj::UpgradeForContinuousTrack(bool onChavail) {
    if (links_.chanMgr == nullptr) {
        return;
    }
    if (fixedChannels_ != 0) {
        if (!onChavail || links_.chanMgr->NiceToMove(svId_, channel_) == 0) {
            return;
        }
        if (IsFirstFix() || (links_.acqMgr != nullptr && links_.acqMgr->IsFactoryTestRunning())) {
            return;
        }
        const int16_t got = links_.chanMgr->Confirm(svId_, channel_, false);
        if (got >= 0 && got != channel_) {
            lxme_Log(kZone,
                     "LxMeSrchObj::ContinuousTrack - moving SvId%02d from ch%d to ch%d, %d\n",
                     svId_, channel_, got, IsBitTimeKnown() ? 1 : 0);
            if (IsGlonass()) {
                glnsRestart_ = 1;
            }
            // The channel is set before the transition, so that re-entering ContinuousTrack works
            // with the new one. GLONASS additionally marks the restart.
            SetChannel(got);
            Transition(LxState<LxMeSrchObj, &LxMeSrchObj::ContinuousTrack>);
        }
        return;
    }
    if (channel_ > lxme_GetHighestChannel()) {
        return;
    }
    // Class 4 is the normal aim. From channel 8, class 2 is accepted as well, unless at least two
    // SBAS satellites are busy and QZSS is not aided.
    uint32_t classes = LxMeChanMgr::kClass4;
    if (channel_ == kSbasChannel) {
        const bool sbasBusy = links_.container != nullptr && links_.container->CountSbasBusy() &&
                              links_.acqMgr != nullptr && !links_.acqMgr->IsQzssAided();
        if (!sbasBusy) {
            classes = LxMeChanMgr::kClass4 | LxMeChanMgr::kClass2;
        }
    }
    const int16_t from = channel_;
    const int16_t got = links_.chanMgr->Reserve(classes, svId_);
    if (got >= 0) {
        lxme_Log(kZone,
                 "LxMeSrchObj::ContinuousTrack - moving SvId%02d from chan0 = %d to chan0 = %d, "
                 "bitValid = %u\n",
                 svId_, from, got, IsBitTimeKnown() ? 1u : 0u);
        MoveToChannel(got);
    }
}

// The object does not end itself here. killPending_ makes GoToNextPhase choose WaitHereToBeKilled,
// and the event posted to its own index lets the current step finish first. The flag is set before
// the router test, so it holds even without a router.
void LxMeSrchObj::RequestDeferredKill() {
    killPending_ = 1;
    if (links_.router == nullptr) {
        lxme_Log(kZone, "Missing m_evtRtr! sv%02u ch%02hd \n", svId_, channel_);
        return;
    }
    PostToSo(static_cast<uint16_t>(soIndex_), SO2SO_DEFERED_KILL, static_cast<uint8_t>(soIndex_));
}

// --- Children --------------------------------------------------------------

bool LxMeSrchObj::Spawn(uint32_t kind) {
    if (instanceId_ != 1 || extraChannels_ > 0) {
        lxme_Assert(kModule, __LINE__);
        return false;
    }
    if (links_.chanMgr == nullptr || links_.container == nullptr || links_.aidFilter == nullptr) {
        return false;
    }
    uint32_t classes = LxMeChanMgr::kClass1 | LxMeChanMgr::kClass2;
    // A bit child uses class 4 alone as soon as that class has channels; every other kind takes
    // class 1 or 2.
    if (kind == kSpawnBit && !links_.chanMgr->Class4().IsEmpty()) {
        classes = LxMeChanMgr::kClass4;
    }
    const int16_t got = links_.chanMgr->Reserve(classes, svId_);
    if (kind == kSpawnBit && got >= 0 && IsBitTimeKnown()) {
        // The bit time is known already: no child is needed on the channel.
        links_.chanMgr->Release(got);
        return true;
    }
    // LssBin may hold the satellite's buffer already.
    const bool buffer =
        links_.aidFilter->HasDupMeas(svId_) || links_.aidFilter->AllocDupMeas(svId_);
    if (got < 0) {
        if (buffer) {
            links_.aidFilter->FreeDupMeas(svId_);
        }
        if (kind == kSpawnMicroBin) {
            lxme_Log(kZone, "MicroBin Child SV %u no channel available\n", svId_);
        } else if (kind == kSpawnHacq) {
            lxme_Log(kZone, "<HacqOnChild>Child SV %u no channel available\n", svId_);
        } else if (kind == kSpawnDoubleMacq) {
            lxme_Log(kZone, "<DoubleMacq>Child SV %u no channel available\n", svId_);
        }
        return false;
    }
    if (!buffer) {
        links_.chanMgr->Release(got);
        if (kind == kSpawnMicroBin) {
            lxme_Log(kZone, "<DoubleMicroBin>Child SV %u no dupmeas buffer available\n", svId_);
        } else if (kind == kSpawnHacq) {
            lxme_Log(kZone, "<HacqOnChild>Child SV %u no dupmeas buffer available\n", svId_);
        } else if (kind == kSpawnDoubleMacq) {
            lxme_Log(kZone, "<DoubleMacq>Child SV %u no dupmeas buffer available\n", svId_);
        }
        return false;
    }
    // One row per SpawnKind, each a single code and the terminating 0. Through TargetOfCode, 23
    // leads to DoubleMacq, 24 to DMicroBin and 13 to Hacq; the 0 after it leads to
    // WaitHereToBeKilled, so a child does one job and then waits to be ended.
    static const uint32_t kChildLists[4][2] = {{2, 0}, {23, 0}, {24, 0}, {13, 0}};
    // An empty reacquisition list: a child that tried to reacquire would read code 0 and go to
    // WaitHereToBeKilled.
    static const uint32_t kEmpty[1] = {0};
    // The child is instance 2, in tracking mode 0 and not search-only. It receives this object's
    // index as parent, by which EndChildren recognises it later.
    const int16_t child = links_.container->Create(
        got, svId_, 2, kChildLists[kind], kEmpty, bitNeeded_ != 0, dataBitsNeeded_ != 0, 0, false,
        pmmReportIntervalMs_, pmmCorrTimeMs_, static_cast<uint16_t>(soIndex_), fixedChannels_ != 0);
    if (child < 0) {
        // No child holds the channel or the buffer: both go back.
        links_.chanMgr->Release(got);
        links_.aidFilter->FreeDupMeas(svId_);
        return false;
    }
    ++extraChannels_;
    if (kind == kSpawnMicroBin) {
        lxme_Log(kZone, "MicroBin Child SV %u Chan %d SoIdx %d\n", svId_, got, child);
    } else if (kind == kSpawnHacq) {
        lxme_Log(kZone, "<HacqOnChild>Child SV %u Chan %d SoIdx %d\n", svId_, got, child);
    } else if (kind == kSpawnDoubleMacq) {
        lxme_Log(kZone, "<DoubleMacq>Child SV %u Chan %d SoIdx %d\n", svId_, got, child);
    }
    return true;
}

bool LxMeSrchObj::SpawnBitChild() {
    return Spawn(kSpawnBit);
}

bool LxMeSrchObj::SpawnDoubleMacqChild() {
    return Spawn(kSpawnDoubleMacq);
}

bool LxMeSrchObj::SpawnMicroBinChild() {
    return Spawn(kSpawnMicroBin);
}

bool LxMeSrchObj::SpawnHacqChild() {
    return Spawn(kSpawnHacq);
}

// Unlike DestroyChildrenOfSv, this ends only objects whose parent index is this object's, and it
// also announces their channels.
void LxMeSrchObj::EndChildren() {
    // Every child this object spawned ends here, also one that has already
    // reported back (extraChannels -1): counting by the extra channels alone
    // would leave such a child holding its channel.
    if (links_.container != nullptr) {
        for (int16_t i = 0; i < LxMeSoCont::kSlots; ++i) {
            LxMeSrchObj* child = links_.container->GetSo(i);
            if (child == nullptr || child == this || child->svId_ != svId_ ||
                child->instanceId_ == 1 || child->parentIndex_ != static_cast<uint16_t>(soIndex_)) {
                continue;
            }
            // Read before Destroy, since the child no longer exists afterwards.
            const int16_t childChannel = child->channel_;
            links_.container->Destroy(i);
            if (childChannel >= 0) {
                // The child's destructor gave the channel back; the acquisition
                // manager learns which one is free.
                PostToAcqMgr(SO2AM_CHAVAIL, static_cast<uint8_t>(childChannel));
            }
        }
    }
    // Back to 0, so Spawn may be used again; the measurement buffer goes too, as no child is left
    // to fill it.
    extraChannels_ = 0;
    if (links_.aidFilter != nullptr && links_.aidFilter->HasDupMeas(svId_)) {
        links_.aidFilter->FreeDupMeas(svId_);
    }
}

// --- Decisions -------------------------------------------------------------

LxMeSoWindowInfo LxMeSrchObj::Window() {
    LxMeSoWindowInfo window;
    if (links_.aidFilter == nullptr || !links_.aidFilter->GetAcqWindow(svId_, &window)) {
        window = LxMeSoWindowInfo();
    }
    return window;
}

// What proves the bit time depends on the system. GLONASS accepts measured bit timing until
// SYNC_IN is both captured and armed; after that, and for all other satellites, the time tag must
// be bit aligned.
bool LxMeSrchObj::IsBitTimeKnown() {
    const LxMeSoWindowInfo window = Window();
    if (IsGlonass() && links_.acqMgr != nullptr &&
        (!links_.acqMgr->IsSyncInCaptured() || !links_.acqMgr->IsSyncInArmed())) {
        return (window.flags & LxMeSoWindowInfo::kMeasuredBitTiming) != 0;
    }
    return (window.flags & LxMeSoWindowInfo::kTimetagBitAligned) != 0;
}

bool LxMeSrchObj::IsMsTimeKnown() {
    return (Window().flags & LxMeSoWindowInfo::kMeasuredBitTiming) != 0;
}

// Codes 11, 15, 16 and 17 (LssBin, Mchacq, MicroBin, Lacq) are always on this list, and 14 (Macq)
// only with good aiding. NextPhase consults it only when search limit 0 is set and the first fix
// is over.
bool LxMeSrchObj::IsForbiddenDrillAlg(uint32_t code) {
    const bool aidingGood = links_.aidFilter != nullptr && links_.aidFilter->IsAidingGood(svId_);
    if (code == 11 || code == 15 || code == 16 || code == 17) {
        return true;
    }
    return aidingGood && code == 14;
}

// Code 18 is never forbidden. With good aiding both 19 and 20 are; without it 20 always is, and 19
// only when limit flag 1 is set or flag 2 is clear. For example, poor aiding with flag 1 clear and
// flag 2 set leaves 19 allowed.
bool LxMeSrchObj::IsForbiddenReacqAlg(uint32_t code) {
    const bool aidingGood = links_.aidFilter != nullptr && links_.aidFilter->IsAidingGood(svId_);
    if (aidingGood) {
        return code == 19 || code == 20;
    }
    if (code == 20) {
        return true;
    }
    return code == 19 && links_.acqMgr != nullptr &&
           (links_.acqMgr->GetSearchLimitFlag(1) || !links_.acqMgr->GetSearchLimitFlag(2));
}

bool LxMeSrchObj::MustStop() {
    return searchOnly_ != 0 || IsStopSetNonEmpty();
}

bool LxMeSrchObj::IsStopSetNonEmpty() {
    return links_.acqMgr != nullptr && links_.acqMgr->IsStopSetNonEmpty();
}

// The limit is inclusive: -144.0 dBm is weak, -143.5 is not. SBAS satellites and those without a
// known level never count as weak.
bool LxMeSrchObj::IsWeakSignal() {
    float dbm = 0.0f;
    return !IsSbas() && links_.aidFilter != nullptr &&
           links_.aidFilter->GetSvSignalLevel(svId_, &dbm) && dbm <= -144.0f;
}

bool LxMeSrchObj::SearchLimitReached() {
    return links_.acqMgr != nullptr && links_.acqMgr->GetSearchLimitFlag(0) && !IsFirstFix();
}

// For the initial state only, hence InitTransition; later phase changes go through GoToNextPhase.
// The drill list starts from its first code.
void LxMeSrchObj::InitialPhase() {
    drillIndex_ = 0;
    InitTransition(NextPhase());
}

void LxMeSrchObj::GoToNextPhase() {
    // A pending kill takes precedence over the rest of the drill list.
    if (killPending_ != 0) {
        stopped_ = 1;
        Transition(LxState<LxMeSrchObj, &LxMeSrchObj::WaitHereToBeKilled>);
        return;
    }
    Transition(NextPhase());
}

// Chooses the next state and advances drillIndex_, so it must be called once per phase change and
// not to look ahead. The order matters: good aiding skips the list without using up a code, and an
// unusable channel ends the search before a code is read.
QStateHandler LxMeSrchObj::NextPhase() {
    constexpr QStateHandler kKill = LxState<LxMeSrchObj, &LxMeSrchObj::WaitHereToBeKilled>;
    const LxMeSoWindowInfo window = Window();
    // Both uncertainties must be below their limits and the bit time known. A search-only object
    // or a non-empty stop set rules out this shortcut to tracking.
    if (!MustStop() && IsBitTimeKnown() && window.timeUncS < kBitTimeUncS &&
        window.dopplerUnc < kDopplerUnc) {
        // The aiding alone places the signal.
        restartFromAiding_ = 1;
        return LxState<LxMeSrchObj, &LxMeSrchObj::ContinuousTrack>;
    }
    if (!IsChannelUsable()) {
        stopped_ = 1;
        return kKill;
    }
    // Past the end of the list the code stays 0, which TargetOfCode maps to WaitHereToBeKilled.
    uint32_t code = 0;
    if (drillIndex_ < kListLength) {
        code = drillList_[drillIndex_];
        ++drillIndex_;
    }
    // A forbidden code ends the search; it is not skipped. With the limit set after the first fix,
    // the list {17, 13, 0} stops at 17 without going on to 13.
    if (links_.acqMgr != nullptr && links_.acqMgr->GetSearchLimitFlag(0) &&
        IsForbiddenDrillAlg(code) && !IsFirstFix()) {
        return kKill;
    }
    // MicroBin is kept for the first fix, even when no search limit is set.
    if (!IsFirstFix() && code == 16) {
        return kKill;
    }
    return TargetOfCode(code);
}

// Maps a drill code to its state. Codes 18 to 20 are not handled here, as they belong to
// StartReacquisition; 0 and unknown codes lead to WaitHereToBeKilled.
QStateHandler LxMeSrchObj::TargetOfCode(uint32_t code) {
    switch (code) {
        case 3:
            return LxState<LxMeSrchObj, &LxMeSrchObj::ScanBin2000>;
        case 4:
            return LxState<LxMeSrchObj, &LxMeSrchObj::SlowBin2000>;
        case 5:
            return LxState<LxMeSrchObj, &LxMeSrchObj::SlowBin500>;
        case 6:
            return LxState<LxMeSrchObj, &LxMeSrchObj::FastBin5000>;
        case 7:
            return LxState<LxMeSrchObj, &LxMeSrchObj::SlowBin5000>;
        case 8:
            return LxState<LxMeSrchObj, &LxMeSrchObj::BlndScanBin>;
        case 9:
            return LxState<LxMeSrchObj, &LxMeSrchObj::BlndSlow2500>;
        case 10:
            return LxState<LxMeSrchObj, &LxMeSrchObj::BlndSlow3500>;
        case 11:
            return LxState<LxMeSrchObj, &LxMeSrchObj::LssBin>;
        case 12:
            return LxState<LxMeSrchObj, &LxMeSrchObj::Sacq>;
        case 13:
            return LxState<LxMeSrchObj, &LxMeSrchObj::Hacq>;
        case 14:
            return LxState<LxMeSrchObj, &LxMeSrchObj::Macq>;
        case 15:
            return LxState<LxMeSrchObj, &LxMeSrchObj::Mchacq>;
        case 16:
            return LxState<LxMeSrchObj, &LxMeSrchObj::MicroBin>;
        case 17:
            return LxState<LxMeSrchObj, &LxMeSrchObj::Lacq>;
        case 21:
            return LxState<LxMeSrchObj, &LxMeSrchObj::CW>;
        case 22:
            return LxState<LxMeSrchObj, &LxMeSrchObj::ScanBinFar>;
        case 23:
            // A parent falls back to plain Macq when a dual search may not start. A child skips
            // the question, since its parent has already begun the dual search.
            if (instanceId_ == 1 &&
                (links_.acqMgr == nullptr || !links_.acqMgr->IsOkToStartDualSearch())) {
                return LxState<LxMeSrchObj, &LxMeSrchObj::Macq>;
            }
            return LxState<LxMeSrchObj, &LxMeSrchObj::DoubleMacq>;
        case 24:
            return LxState<LxMeSrchObj, &LxMeSrchObj::DMicroBin>;
        case 25:
            return LxState<LxMeSrchObj, &LxMeSrchObj::LacqAndHacq>;
        default:
            return LxState<LxMeSrchObj, &LxMeSrchObj::WaitHereToBeKilled>;
    }
}

// With reset the list starts again; otherwise each call takes the next code. toBin goes straight
// to FastBin5000 and uses up no code, but clears the Hacq budget.
void LxMeSrchObj::StartReacquisition(bool reset, bool toBin) {
    constexpr QStateHandler kKill = LxState<LxMeSrchObj, &LxMeSrchObj::WaitHereToBeKilled>;
    restartFromAiding_ = 0;
    if (reset) {
        reacqIndex_ = 0;
    }
    if (!IsChannelUsable()) {
        stopped_ = 1;
        Transition(kKill);
        return;
    }
    if (toBin) {
        hacqBudget_ = 0;
        Transition(LxState<LxMeSrchObj, &LxMeSrchObj::FastBin5000>);
        return;
    }
    uint32_t code = 0;
    // Only the low byte of an entry is the code. Reading past the end leaves 0, which ends in
    // WaitHereToBeKilled.
    if (reacqIndex_ < kListLength) {
        code = reacqList_[reacqIndex_] & 0xFFu;
        ++reacqIndex_;
    }
    const bool limit = links_.acqMgr != nullptr && (links_.acqMgr->GetSearchLimitFlag(0) ||
                                                    links_.acqMgr->GetSearchLimitFlag(1));
    const bool forbidden = IsForbiddenReacqAlg(code);
    lxme_Log(kZone, "LimitReAcqDrillingAlg =%d  IsInForbiddenReAcqList = %d ucTmp = %u\n",
             limit ? 1 : 0, forbidden ? 1 : 0, code);
    // limit can only be true with an acquisition manager present, so the pointer needs no further
    // test here.
    if (limit && forbidden) {
        if (links_.acqMgr->IsPeForcedFastReacq()) {
            lxme_Log(kZone, "PEForcedFastReacq FastRacq1 SvId%02d\n", svId_);
            // The forced fast attempt stands for the first list entry, so the next call without
            // reset continues with the second.
            reacqIndex_ = 1;
            Transition(LxState<LxMeSrchObj, &LxMeSrchObj::FastRacq>);
        } else {
            Transition(kKill);
        }
        return;
    }
    reacqStartLms_ = GetTargetTimeLms();
    switch (code) {
        case 18:
            Transition(LxState<LxMeSrchObj, &LxMeSrchObj::FastRacq>);
            break;
        case 19:
            Transition(LxState<LxMeSrchObj, &LxMeSrchObj::MediumRacq>);
            break;
        case 20:
            Transition(LxState<LxMeSrchObj, &LxMeSrchObj::SlowRacq>);
            break;
        default:
            Transition(kKill);
            break;
    }
}

// --- Accessors -------------------------------------------------------------

bool LxMeSrchObj::IsAidingGood() {
    const bool good = links_.aidFilter != nullptr && links_.aidFilter->IsAidingGood(svId_);
    if (good) {
        aidingGoodHold_ = kAidingGoodHold;
        return true;
    }
    if (aidingGoodHold_ > 0) {
        --aidingGoodHold_;
        return true;
    }
    return false;
}

// Reports whether VLSS is enabled.
bool LxMeSrchObj::GetAcqMgrFlag() {
    return links_.acqMgr != nullptr && links_.acqMgr->IsVlssEnabled();
}

// Clears the group manager's heartbeat mark that GetGroupMgrFlag reads, so a later true means a
// heartbeat seen since this call.
void LxMeSrchObj::ClearGroupMgrFlag() {
    if (links_.groupMgr != nullptr) {
        links_.groupMgr->ClearHeartbeatSeen();
    }
}

bool LxMeSrchObj::GetGroupMgrFlag() {
    return links_.groupMgr != nullptr && links_.groupMgr->IsHeartbeatSeen();
}

// False without an acquisition manager, which the phase choice treats like the time after the
// first fix.
bool LxMeSrchObj::IsFirstFix() {
    return links_.acqMgr != nullptr && links_.acqMgr->IsFirstFix();
}

bool LxMeSrchObj::GetMsecStatus() {
    return links_.acqMgr != nullptr && links_.acqMgr->GetMsecStatus();
}

// The SYNC_IN captured flag; GetAcqMgrByteB gives the armed flag beside it. IsBitTimeKnown needs
// both for GLONASS.
bool LxMeSrchObj::GetAcqMgrByteA() {
    return links_.acqMgr != nullptr && links_.acqMgr->IsSyncInCaptured();
}

bool LxMeSrchObj::GetAcqMgrByteB() {
    return links_.acqMgr != nullptr && links_.acqMgr->IsSyncInArmed();
}

uint32_t LxMeSrchObj::GetTargetTimeLms() {
    return links_.acqMgr != nullptr ? links_.acqMgr->GetTargetTimeLms() : 0;
}

bool LxMeSrchObj::Is1HzPhaseSet() {
    return links_.groupMgr != nullptr && links_.groupMgr->Is1HzPhaseSet();
}

// True when the acquisition manager reports recent user motion.
bool LxMeSrchObj::GetAcqMgrByteC() {
    return links_.acqMgr != nullptr && links_.acqMgr->WasMovingRecently();
}

void LxMeSrchObj::AddSvDiag(uint8_t svId, int16_t value) {
    if (links_.acqMgr != nullptr) {
        links_.acqMgr->AddSvDiag(svId, value);
    }
}

void LxMeSrchObj::ReportCwMeas(uint32_t flags, float signalDbm, double frequency,
                               double secondValue) {
    if (links_.acqMgr != nullptr) {
        links_.acqMgr->ReportCwMeas(flags, signalDbm, frequency, secondValue);
    }
}

void LxMeSrchObj::CopyAcqMgrRecord(const LxMeDspMeas& meas) {
    if (links_.acqMgr != nullptr) {
        links_.acqMgr->CopyDspMeas(meas);
    }
}

// Each call moves the sweep on by one step, so a task must keep the step it received. Without a
// manager the default step has frequency 0 and dwell 0.
LxMeCwTestStep LxMeSrchObj::GetCwTestParams() {
    return links_.acqMgr != nullptr ? links_.acqMgr->GetCwTestParams() : LxMeCwTestStep();
}

// Without an acquisition manager the offset is 0, which leaves the Doppler scan unshifted.
float LxMeSrchObj::GetAsstScanEntry(const LxSet32& constellation) {
    return links_.acqMgr != nullptr ? links_.acqMgr->GetAsstScanEntry(constellation) : 0.0f;
}
