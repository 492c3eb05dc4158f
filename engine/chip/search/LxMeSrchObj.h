/*
 * Defines the state machine that runs one satellite through search, synchronisation, tracking and
 * reacquisition, with the parameter and link bundles it is constructed from. Events wait in a
 * queue stored inside the object, and the current static state handler reacts to them. Handlers
 * with similar behaviour share private helpers that build a task or post a signal with a one-byte
 * parameter to a manager or another search object. Tasks and the container read the object back
 * through the public accessors. The phase lists, their indices, the flags and the single task slot
 * are shared by the states, so one task has to be gone before the next is built in its place.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/chip/search/LxMeSoAcqMgr.h"
#include "engine/chip/search/LxMeSoAidFilter.h"
#include "engine/chip/search/LxMeSoTaskFactory.h"
#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxSet.h"

class LxDspBase;
class LxDspChanAdapter;
class LxMeChanMgr;
class LxMeDspMeas;
class LxMeEvtRouter;
class LxMeGroupMgr;
class LxMeLscvMetric;
class LxMeSoAcqMgr;
class LxMeSoAidFilter;
class LxMeSoCont;
class LxMeAsicIf;

// Signals without names in the engine's table.
enum LxMeSoSignal : uint8_t {
    // The signals travel as uint8_t, the type the posting helpers take, so a value added here must
    // stay within 255 and differ from the signals in the engine's table.
    SO_LEAVE_TRACK_FOR_BIT = 11,  // the tracking task asks for bit synchronisation
    SO2SO_CHILD_REPORTED = 56,    // a child tells its parent it is done
    SO_SEARCH_LIMIT = 92,         // searching past the first fix is to end
};

// Everything a search object is built with.
struct LxMeSoParams {
    // A signed type, because -1 stands for no channel and 0 remains a usable channel number.
    int16_t channel = -1;
    uint8_t svId = 0;
    int16_t soIndex = 0;
    uint16_t parentIndex = 0;
    uint8_t instanceId = 1;
    // Zero ends the list and therefore can't serve as a phase code. An eighth code is ignored:
    // seven codes and the ending zero fill the eight slots of the object's own array.
    const uint32_t* drillList = nullptr;  // 0-terminated, at most 7 read
    const uint32_t* reacqList = nullptr;
    bool bitNeeded = false;
    bool dataBitsNeeded = false;
    uint32_t trkMode = 0;
    bool searchOnly = false;
    // Milliseconds in 16 bits, so the longest interval that fits is 65535 ms, about 65.5 s; a
    // larger value would wrap on conversion.
    uint16_t pmmReportIntervalMs = 0;
    uint16_t pmmCorrTimeMs = 0;
    bool fixedChannels = false;
};

// The links a search object works through; none is owned.
struct LxMeSoLinks {
    // The object keeps these raw pointers for its whole life, so whatever they point to must
    // outlive it. The bundle itself is copied and may be a temporary.
    LxMeEvtRouter* router = nullptr;
    LxMeChanMgr* chanMgr = nullptr;
    LxMeAsicIf* asicIf = nullptr;
    LxMeSoCont* container = nullptr;
    LxMeSoAcqMgr* acqMgr = nullptr;
    LxMeGroupMgr* groupMgr = nullptr;
    LxMeLscvMetric* lscvMetric = nullptr;
    LxMeSoAidFilter* aidFilter = nullptr;
    LxMeSoTaskFactory* taskFactory = nullptr;
};

// One satellite on one chip channel, from the strategy's decision to search
// until the channel is given back. Each phase of its drill list is one task
// built in the object's own memory; the task's reports, the acquisition
// manager's commands and the reports of the children it spawns on extra
// channels move it from search through bit synchronisation to tracking, back
// through reacquisition, and finally to the parked channel.
class LxMeSrchObj : public LxHsmActive {
  public:
    static constexpr const char* kMachineName = "mesmSo";
    static constexpr uint8_t kZone = 127;
    static constexpr uint8_t kBasePriority = 24;
    static constexpr uint16_t kQueueLength = 8;
    // Counts the ending zero as well, so a list holds at most seven phase codes.
    static constexpr uint32_t kListLength = 8;
    // As large as the largest task, the tracking task (checked where the
    // tasks are built).
    static constexpr size_t kTaskMemoryBytes = 6144;
    static constexpr size_t kAdapterMemoryBytes = 32;
    static constexpr uint16_t kAidingGoodHold = 6;

    // Option-word bits of the tasks.
    static constexpr uint32_t kOptForceHalfBit = 3;
    static constexpr uint32_t kOptGlnsRestart = 4;
    static constexpr uint32_t kOptSearchOnly = 8;
    static constexpr uint32_t kOptSmallFreqUnc = 9;
    static constexpr uint32_t kOptAcqMgrFlag = 10;
    static constexpr uint32_t kOptDataBits = 11;
    static constexpr uint32_t kOptRestartFromAiding = 12;
    static constexpr uint32_t kOptBitNeeded = 13;

    LxMeSrchObj(const LxMeSoParams& params, const LxMeSoLinks& links, bool suppressStart);
    // Virtual through the base class, so deleting the object by a base pointer also runs this
    // destructor.
    ~LxMeSrchObj() override;
    // Copying is barred because the task and adapter pointers refer to memory inside the object. A
    // copy would point into the original's buffers, and both destructors would then deal with the
    // same task. Declaring these two also leaves the class without implicit moves.
    LxMeSrchObj(const LxMeSrchObj&) = delete;
    LxMeSrchObj& operator=(const LxMeSrchObj&) = delete;

    // Operations.
    void ForwardTrackTick();
    bool IsChannelUsable();
    void InitialPhase();
    void GoToNextPhase();
    void StartReacquisition(bool reset, bool toBin);
    bool IsBitTimeKnown();
    bool IsMsTimeKnown();
    void MoveToChannel(int16_t channel);
    void SetChannel(int16_t channel);
    bool CanReacquire();
    bool IsForbiddenDrillAlg(uint32_t code);
    bool IsForbiddenReacqAlg(uint32_t code);
    void ReleaseChannel(int16_t channel);
    void OnNewChannel(int16_t channel);
    void RequestDeferredKill();
    bool MustStop();
    bool IsStopSetNonEmpty();
    bool SpawnBitChild();
    // Gives back a state handler instead of changing state itself, so the handler that is
    // processing an event can make the transition and return it to the state machine.
    QStateHandler NextPhase();
    bool SpawnDoubleMacqChild();
    bool SpawnMicroBinChild();
    bool SpawnHacqChild();
    void DrainQueue();
    uint32_t GetAwgPwr();
    void ConfirmChannel();
    void PrepareTask();
    void ConnectDsp2DspInterface(LxMeSrchObj& child);

    // Accessors for the tasks.
    bool IsAidingGood();
    bool GetAcqMgrFlag();
    void ClearGroupMgrFlag();
    bool GetGroupMgrFlag();
    bool IsFirstFix();
    bool GetMsecStatus();
    LxMeLscvMetric* GetLscvMetric() { return links_.lscvMetric; }
    bool GetAcqMgrByteA();
    bool GetAcqMgrByteB();
    uint32_t GetTargetTimeLms();
    bool Is1HzPhaseSet();
    bool GetAcqMgrByteC();
    void AddSvDiag(uint8_t svId, int16_t value);
    void ReportCwMeas(uint32_t flags, float signalDbm, double frequency, double secondValue);
    void CopyAcqMgrRecord(const LxMeDspMeas& meas);
    LxMeCwTestStep GetCwTestParams();
    float GetAsstScanEntry(const LxSet32& constellation);

    // Fields the adapter and the container read.
    uint8_t GetSvId() const { return svId_; }
    // Set from a half-bit restart request until the next track is built.
    uint8_t GetForceHalfBit() const { return forceHalfBit_; }
    int16_t GetChannel() const { return channel_; }
    int16_t GetSecondChannel() const { return secondChannel_; }
    int16_t GetSoIndex() const { return soIndex_; }
    uint16_t GetParentIndex() const { return parentIndex_; }
    uint8_t GetInstanceId() const { return instanceId_; }
    // The flags are stored as bytes and compared with zero here, so any non-zero value reads as
    // true.
    bool GetSearchOnly() const { return searchOnly_ != 0; }
    uint32_t GetPhaseKind() const { return phaseKind_; }
    int16_t GetExtraChannels() const { return extraChannels_; }
    uint8_t GetHacqBudget() const { return hacqBudget_; }
    void SetHacqBudget(uint8_t budget) { hacqBudget_ = budget; }
    uint32_t GetTrkMode() const { return trkMode_; }
    bool IsStopped() const { return stopped_ != 0; }
    bool IsBitNeeded() const { return bitNeeded_ != 0; }
    bool IsViterbiGood() const { return viterbiGood_ != 0; }
    bool IsViterbiPoor() const { return viterbiPoor_ != 0; }
    int16_t GetVitMetric() const { return vitMetric_; }
    uint16_t GetPmmReportIntervalMs() const { return pmmReportIntervalMs_; }
    uint16_t GetPmmCorrTimeMs() const { return pmmCorrTimeMs_; }
    double GetWindowTime() const { return windowTime_; }
    void SetWindowTime(double t) { windowTime_ = t; }
    int16_t GetSniffedDoppler() const { return sniffedDoppler_; }
    // The 16-bit ppb value covers about plus or minus 32.8 ppm. At a 1575.42 MHz carrier, 1 ppb is
    // about 1.58 Hz, so the range reaches roughly 51.6 kHz either way.
    void SetSniffedDoppler(int16_t ppb) { sniffedDoppler_ = ppb; }
    // Null until the first task is built, so callers must check it. The task lives in this
    // object's memory: a pointer kept across a phase change can refer to a task that has been
    // replaced.
    LxDspBase* GetTask() const { return task_; }
    // Points to the first of kQueueLength events. The array carries no length of its own, so
    // whoever uses it as a queue must pass that constant along.
    LxHsmEvent* QueueStorage() { return queueStorage_; }
    LxDspChanAdapter* GetAdapter() const { return adapter_; }
    LxMeEvtRouter* GetRouter() const { return links_.router; }
    LxMeAsicIf* GetAsicIf() const { return links_.asicIf; }
    // The measurement aid filter the tasks reach through their adapter;
    // null when the search object has none.
    LxMeSoAidFilter* GetAidFilter() const { return links_.aidFilter; }

    // States.
    static QState Initial(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState SearchObject(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState Searching(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState Binning(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState SlowBin500(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState SlowBin2000(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState FastBin5000(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState SlowBin5000(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState ScanBin2000(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState ScanBinFar(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState BlndScanBin(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState BlndSlow2500(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState BlndSlow3500(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState Drill(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState Macq(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState Mchacq(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState Lacq(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState LacqAndHacq(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState DoubleMacq(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState MicroBin(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState DMicroBin(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState LssBin(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState LssBinBit(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState Hacq(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState Sacq(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState CW(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState EnergyFound(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState synchronizing(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState bit1d(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState bit2d(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState Tracking(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState ContinuousTrack(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState DiscreteTrack(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState WaitForResurrection(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState Reacquisition(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState FastRacq(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState MediumRacq(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState SlowRacq(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState Pm1Reacq(LxMeSrchObj& me, const LxHsmEvent* e);
    static QState WaitHereToBeKilled(LxMeSrchObj& me, const LxHsmEvent* e);

  private:
    // The target must have room for kListLength entries. Both target arrays start zeroed, so after
    // seven codes are copied the eighth slot still holds the ending zero.
    static uint8_t CopyList(uint32_t* to, const uint32_t* from);
    // The four satellite ranges adjoin without overlap, so at most one test is true: 51 is the
    // last SBAS number and 52 the first GLONASS one. The default id 0 and ids above 70 satisfy
    // none, so code choosing by system needs a case for them.
    bool IsSbas() const { return svId_ >= 33 && svId_ <= 51; }
    bool IsGlonass() const { return svId_ >= 52 && svId_ <= 65; }
    bool IsQzss() const { return svId_ >= 66 && svId_ <= 70; }
    bool IsGps() const { return svId_ >= 1 && svId_ <= 32; }
    bool IsWeakSignal();
    LxMeSoWindowInfo Window();
    LxSet32 Options() const;
    // Takes the parameters by value, so they can be adjusted for this build without altering the
    // caller's copy.
    void BuildTask(LxMeSoTaskParams params);
    void BuildCcrnmm(uint8_t stateCode, uint8_t a3, uint16_t timeMs, uint8_t a5, uint8_t alg,
                     uint8_t a7);
    void BuildBin(uint8_t stateCode, uint8_t mode);
    void DestroyTask();
    void Kill(bool stop);
    void PostToAcqMgr(uint8_t signal, uint8_t parameter);
    void PostToAsst(uint8_t signal, uint8_t parameter);
    // The target is named by index, not by pointer. The parameter holds one byte, so a channel of
    // -1 would arrive as 255.
    void PostToSo(uint16_t index, uint8_t signal, uint8_t parameter);
    bool Spawn(uint32_t kind);
    void EndChildren();
    void ReserveAndMove(uint32_t classFlags);
    void UpgradeForSearching();
    void UpgradeForEnergyFound();
    bool UpgradeForDiscreteTrack();
    void UpgradeForContinuousTrack(bool onChavail);
    bool CcrnmmClockAdjust(uint8_t mask);
    bool SearchLimitReached();
    void OnEnergyAgain();
    void ViterbiReport(uint8_t value);
    void MoveOrRestartTrack(bool glonassFlag);
    void HacqPrimaryEnergy();
    void EnterDoubleSearch(bool microBin);
    void DoubleSearchEnergy(bool microBin, uint8_t parameter);
    // The handler of the calling state comes in as self, because a body shared by several states
    // can't otherwise tell which of them is running.
    void LeaveExtraChannelState();
    static QState BinState(LxMeSrchObj& me, const LxHsmEvent* e, QStateHandler self, uint8_t code,
                           uint8_t mode, bool reentersOnAdjust, bool firstMeas);
    // A refinement state: its task on entry, its clock-adjustment rule, and
    // whether the search-limit signal ends it.
    static QState CcrnmmState(LxMeSrchObj& me, const LxHsmEvent* e, QStateHandler self,
                              QStateHandler super, uint8_t code, bool limited);
    void BuildCcrnmmOfCode(uint8_t code);
    QStateHandler TargetOfCode(uint32_t code);

    uint32_t drillList_[kListLength] = {};
    uint32_t reacqList_[kListLength] = {};
    uint8_t drillCount_ = 0;
    uint8_t reacqCount_ = 0;
    uint8_t drillIndex_ = 0;
    uint8_t reacqIndex_ = 0;
    // Starts at 255 so that an alignment of 0 can be told from one not yet set.
    uint8_t bitAlign_ = 255;
    // Starts at the largest 32-bit value, not a real start time. Unsigned subtraction from it
    // still gives a plausible number: at time 1000 the difference is 1001, so it can't be read as
    // elapsed time.
    uint32_t reacqStartLms_ = 0xFFFFFFFFu;
    LxMeSoLinks links_;
    LxHsmEvent queueStorage_[kQueueLength] = {};
    int16_t soIndex_;
    int16_t channel_;
    // The parent is held as an index, which doesn't keep it alive or show that it still exists.
    uint16_t parentIndex_;
    uint8_t instanceId_;
    int16_t extraChannels_ = 0;
    int16_t secondChannel_ = -1;
    uint8_t forceHalfBit_ = 0;
    uint8_t glnsRestart_ = 0;
    // Kept apart from viterbiPoor_; both start at zero, so a signal that isn't good isn't thereby
    // poor.
    uint8_t viterbiGood_ = 0;
    int16_t vitMetric_ = -100;
    uint8_t viterbiPoor_ = 0;
    uint8_t svId_;
    uint8_t hacqBudget_ = 0;
    uint16_t aidingGoodHold_ = 0;
    // Has no initializer here, like the other members declared without one, so the constructor
    // must set it before anything reads it.
    double windowTime_;
    uint8_t fixedChannels_;
    uint32_t phaseKind_ = 0;
    uint8_t bitNeeded_;
    uint8_t dataBitsNeeded_;
    uint32_t trkMode_;
    uint8_t searchOnly_;
    uint8_t killPending_ = 0;
    uint8_t stopped_ = 0;
    uint8_t lssEnergy_ = 0;
    uint8_t trackRunning_ = 0;
    uint8_t noBitResync_ = 0;
    uint8_t restartFromAiding_ = 0;
    int16_t sniffedDoppler_ = 0;
    uint16_t pmmReportIntervalMs_;
    uint16_t pmmCorrTimeMs_;
    uint8_t registered_ = 0;
    LxDspBase* task_ = nullptr;
    LxDspChanAdapter* adapter_ = nullptr;
    // Raw bytes: the language runs no destructor for an object built here, so the task's must be
    // called explicitly before the memory is reused or released. A type needing more than 16-byte
    // alignment can't be placed here. With the adapter's buffer this adds 6176 bytes to each
    // search object, too much for a small stack.
    alignas(16) unsigned char taskMemory_[kTaskMemoryBytes];
    alignas(16) unsigned char adapterMemory_[kAdapterMemoryBytes];
};
