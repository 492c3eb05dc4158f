/*
 * Runs an LxMeSoCont and its search objects against doubles for the managers, the aid filter and
 * the tasks. Make creates a search object, and Post sends it a signal through the router's queues;
 * both run the pump before returning, so a test can check the outcome at once. The tasks do no
 * work of their own: the test posts the reports they would have sent. Results are read from the
 * recordings in router, chanMgr and factory, or from the search object's state.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "engine/chip/acq/LxMeChanMgr.h"
#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/chip/search/LxMeSoAcqMgr.h"
#include "engine/chip/search/LxMeSoAidFilter.h"
#include "engine/chip/search/LxMeSoCont.h"
#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/tracking/LxDspBase.h"

// The acquisition manager's side, as plain answers.
class SoAcqMgrDouble : public LxMeSoAcqMgr {
  public:
    bool IsFirstFix() override { return firstFix; }
    bool GetMsecStatus() override { return false; }
    bool IsVlssEnabled() override { return false; }
    uint32_t GetTargetTimeLms() override { return 1000; }
    bool IsSyncInCaptured() override { return syncInCaptured; }
    bool IsSyncInArmed() override { return false; }
    // An index of 3 or more answers false instead of reading past the array.
    bool GetSearchLimitFlag(uint32_t which) override { return which < 3 && limit[which]; }
    bool IsPeForcedFastReacq() override { return false; }
    bool IsFactoryTestRunning() override { return false; }
    bool IsFactoryKillSent() override { return false; }
    void SetFactoryKillSent(bool) override {}
    bool IsStopSetNonEmpty() override { return stopSet; }
    bool IsOkToStartDualSearch() override { return true; }
    bool IsAsstMgrInFineClass() override { return false; }
    uint32_t GetConfigFlags() override { return 0; }
    bool IsQzssAided() override { return false; }
    uint16_t GetPmmReportIntervalMs() override { return pmmReportMs; }
    uint16_t GetOnTimeMs() override { return onTimeMs; }
    bool Is2dBitSyncAllowed() override { return bit2dAllowed; }
    void AddSvDiag(uint8_t, int16_t) override {}
    LxMeCwTestStep GetCwTestParams() override { return {}; }
    void ReportCwMeas(uint32_t, float, double, double) override {}
    float GetAsstScanEntry(const LxSet32&) override { return 0.0f; }

    // The answers a test may change; they are read at each call, so a change takes effect from the
    // next question on.
    bool firstFix = true;
    bool syncInCaptured = false;
    bool limit[3] = {false, false, false};
    bool stopSet = false;
    bool bit2dAllowed = false;
    uint16_t pmmReportMs = 1000;
    uint16_t onTimeMs = 200;
};

// The aid filter's side: one window for every satellite.
class SoAidDouble : public LxMeSoAidFilter {
  public:
    bool GetAcqWindow(uint8_t, LxMeSoWindowInfo* out) override {
        *out = window;
        return true;
    }
    // Answers come from the queue in order, and an empty queue means false: with {true, false}
    // queued, the calls give true, false and then false from there on.
    bool IsAidingGood(uint8_t) override {
        if (aidingGood.empty()) {
            return false;
        }
        const bool good = aidingGood.front();
        aidingGood.pop_front();
        return good;
    }
    bool GetSvSignalLevel(uint8_t, float* dbm) override {
        *dbm = levelDbm;
        return true;
    }
    // Models a single buffer shared by all satellites: a second request fails until FreeDupMeas is
    // called, whichever satellite asks. Clearing buffersAvailable makes requests fail even when
    // nothing is held.
    bool AllocDupMeas(uint8_t) override {
        if (!buffersAvailable || held) {
            return false;
        }
        held = true;
        return true;
    }
    void FreeDupMeas(uint8_t) override { held = false; }
    bool HasDupMeas(uint8_t) override { return held; }
    // Reports the chosen outcome and leaves held as it is, so a transfer does not free the buffer
    // here.
    bool TransferMeasToParent(uint8_t) override { return transferOk; }
    void SelectFactoryGlonassSv() override {}

    LxMeSoWindowInfo window;
    std::deque<bool> aidingGood;
    float levelDbm = -130.0f;
    bool buffersAvailable = true;
    bool held = false;
    bool transferOk = true;
};

// Hands out the channels a test queues and keeps every reservation and
// release, so that a test can see that every channel came back.
class ChanMgrDouble : public LxMeChanMgr {
  public:
    // With no answer left the reservation fails with -1. A queued negative answer is also passed
    // on but not recorded: from {4, -1} the caller gets 4 and -1, and reserved holds just 4.
    int16_t Reserve(uint32_t, int16_t) override {
        if (answers.empty()) {
            return -1;
        }
        const int16_t channel = answers.front();
        answers.pop_front();
        if (channel >= 0) {
            reserved.push_back(channel);
        }
        return channel;
    }
    // Recorded in call order and not checked against reserved; that comparison is left to the
    // test.
    void Release(int16_t channel) override { released.push_back(channel); }
    int16_t Confirm(int16_t, int16_t channel, bool) override { return channel; }
    int NiceToMove(int16_t, int16_t) override { return 0; }

    std::deque<int16_t> answers;
    std::vector<int16_t> reserved;
    std::vector<int16_t> released;
};

// Keeps what the search objects say to the acquisition manager and the
// assisted manager; posts between search objects go through the queues.
class SoRouter : public LxMeEvtRouter {
  public:
    struct Event {
        uint8_t signal;
        uint8_t parameter;
        // Lets a test compare whole event lists with one expectation.
        bool operator==(const Event& o) const {
            return signal == o.signal && parameter == o.parameter;
        }
    };
    // The base class gets the pump because PostToSo is not overridden and still has to queue its
    // events.
    explicit SoRouter(LxHsmEventPump* pump) : LxMeEvtRouter(pump) {}
    // Stores the two values and not the pointer, since the event may be a local of the caller. The
    // event ends here and does not reach the pump.
    int PostToAcqMgr(const LxHsmEvent* e) override {
        toAcqMgr.push_back({e->signal, e->parameter});
        return 1;
    }
    int DispatchToAssistedMgr(const LxHsmEvent* e) override {
        toAsst.push_back({e->signal, e->parameter});
        return 1;
    }
    std::vector<Event> toAcqMgr;
    std::vector<Event> toAsst;
};

// The adapter a task gets: the search object's own numbers.
class SoAdapterDouble : public LxDspChanAdapter {
  public:
    // Holds a reference, so the search object must outlive its adapter.
    SoAdapterDouble(LxMeSrchObj& so, LxMeAsicCfg* cfg) : so_(so), cfg_(cfg) {}
    uint8_t GetSvId() override { return so_.GetSvId(); }
    // The cast narrows the number: a channel of -1 would come out as 255.
    uint8_t GetChannel() override { return static_cast<uint8_t>(so_.GetChannel()); }
    int16_t GetSoIndex() override { return so_.GetSoIndex(); }
    int16_t GetPartnerSoIndex() override { return -1; }
    bool IsSecondaryInstance() override { return so_.GetInstanceId() != 1; }
    uint8_t GetOptionByte() override { return 0; }
    uint8_t IsSyncInArmed() override { return so_.GetAcqMgrByteB() ? 1 : 0; }
    uint8_t GetAcqMgrFlag() override { return so_.GetAcqMgrFlag() ? 1 : 0; }
    void ClearGroupMgrFlag() override { so_.ClearGroupMgrFlag(); }
    uint8_t GetGroupMgrFlag() override { return so_.GetGroupMgrFlag() ? 1 : 0; }
    bool IsFirstFix() override { return so_.IsFirstFix(); }
    bool GetMsecStatus() override { return so_.GetMsecStatus(); }
    uint8_t Is1HzPhaseSet() override { return so_.Is1HzPhaseSet() ? 1 : 0; }
    LxMeAsicIf* GetAsicIf() override { return so_.GetAsicIf(); }
    LxMeAsicCfg* GetAsicCfg() override { return cfg_; }
    LxMeEvtRouter* GetEvtRouter() override { return so_.GetRouter(); }
    uint8_t GetFactoryTestSvId() override { return 0; }
    uint8_t GetLowLevelSwitch() override { return 0; }
    LxDspGlnsEpoch GetGlnsEpoch(double) override { return {}; }
    uint16_t SetNavBitBlocks(const LxMeNavBitBlock&, const LxMeNavBitBlock&) override { return 0; }
    double GetMeAcqWindowTime(double) override { return 0.0; }
    double GetTargetTimeLms() override { return so_.GetTargetTimeLms(); }
    void NotifyChannelAlgorithm(uint32_t, const LxDspStartParams*) override {}
    int SetDSPMeas(const LxMeDspMeas&) override { return 0; }
    void SetAcqMgrDspMeas(const LxMeDspMeas&) override {}
    void SetSecondaryMeas(const LxMeDspMeas&) override {}
    // Stays null even after SetSecondaryMeas, which drops what it is given.
    const LxMeDspMeas* GetSecondaryMeas() override { return nullptr; }

  private:
    LxMeSrchObj& so_;
    LxMeAsicCfg* cfg_;
};

// A task that only stands in its search object's memory; the test speaks for
// it by posting its reports to the search object.
class ScriptedTask : public LxDspBase {
  public:
    // Counts itself in the factory's live counter and out again in the destructor, so the counter
    // must outlive the task.
    ScriptedTask(LxDspChanAdapter* adapter, int* live)
        : LxDspBase(0, 151, adapter, LxSet32(), &ScriptedTask::Initial), live_(live) {
        ++*live_;
    }
    ~ScriptedTask() override { --*live_; }
    // Goes straight to Top, so the task has no state of its own that could react to an event.
    static QState Initial(QHsm* me, const LxHsmEvent*) {
        static_cast<ScriptedTask*>(me)->InitTransition(&QHsm::Top);
        return nullptr;
    }
    bool KeepOnClockAdjust() override { return keep; }
    int32_t GetCurrentSnr() override { return snr; }
    void OnBitSyncNeeded() override { ++bitSyncNotices; }
    // Bit must be below 32, the width of the mask; for example, bit 3 sets or clears the value 8.
    void SetOptionBit(uint32_t bit, bool on) override {
        if (on) {
            options |= 1u << bit;
        } else {
            options &= ~(1u << bit);
        }
    }
    bool keep = false;
    int32_t snr = 0;
    int bitSyncNotices = 0;
    // Starts as word 0 of the options in the build params, copied in by the factory, and then
    // follows SetOptionBit.
    uint32_t options = 0;

  private:
    int* live_;
};

// Records the params of every task it builds, by search-object index.
class ScriptedFactory : public LxMeSoTaskFactory {
  public:
    struct Built {
        int16_t soIndex;
        LxMeSoTaskParams params;
    };
    explicit ScriptedFactory(LxMeAsicCfg* cfg) : cfg_(cfg) {}
    // Constructs the adapter inside the caller's memory and returns null if it does not fit.
    // Because of the placement new, the object must be ended by a destructor call and not by
    // delete.
    LxDspChanAdapter* BuildAdapter(LxMeSrchObj& so, void* memory, size_t size) override {
        if (size < sizeof(SoAdapterDouble)) {
            return nullptr;
        }
        return new (memory) SoAdapterDouble(so, cfg_);
    }
    LxDspBase* BuildTask(const LxMeSoTaskParams& params, void* memory, size_t size,
                         LxDspChanAdapter* adapter) override {
        if (size < sizeof(ScriptedTask)) {
            return nullptr;
        }
        // Recorded after the size check, so a refused build leaves no entry. The params are
        // copied, which keeps them readable after the task is gone.
        built.push_back({adapter->GetSoIndex(), params});
        ScriptedTask* task = new (memory) ScriptedTask(adapter, &live);
        task->options = params.options.GetWord(0);
        return task;
    }
    // The tasks built for one search object, in order.
    std::vector<LxMeSoTaskParams> Of(int16_t index) const {
        std::vector<LxMeSoTaskParams> out;
        for (const Built& b : built) {
            if (b.soIndex == index) {
                out.push_back(b.params);
            }
        }
        return out;
    }
    std::vector<Built> built;
    // Tasks that exist now, in contrast to built, which keeps growing; zero means that each one
    // built has been destroyed.
    int live = 0;

  private:
    LxMeAsicCfg* cfg_;
};

// A container over the doubles, with helpers that speak for the tasks and
// the acquisition manager.
class SearchTest : public ::testing::Test {
  protected:
    // Fills the links before SetUp hands them to the container.
    SearchTest() {
        links.router = &router;
        links.chanMgr = &chanMgr;
        links.acqMgr = &acqMgr;
        links.aidFilter = &aid;
        links.taskFactory = &factory;
    }
    ~SearchTest() override { container.reset(); }

    // Also starts a case of a table afresh.
    void SetUp() override {
        // The container goes first, because its search objects may still release channels or post
        // events while they are destroyed; the clearing below then wipes those traces too.
        // Settings such as the acqMgr flags, aid.window and aid.aidingGood are not reset and carry
        // over to the next case of a table.
        container.reset();
        factory.built.clear();
        router.toAcqMgr.clear();
        router.toAsst.clear();
        chanMgr.answers.clear();
        chanMgr.reserved.clear();
        chanMgr.released.clear();
        aid.held = false;
        engine.host.panics.clear();
        engine.host.log.clear();
        container.reset(new LxMeSoCont(links));
    }

    // Takes the lists by value because it appends the closing zero itself: a drill of {7} is
    // passed on as 7, 0, and an empty reacq list as a lone 0. Callers therefore leave the zero
    // out.
    int16_t Make(std::vector<uint32_t> drill, std::vector<uint32_t> reacq = {}, uint8_t svId = 5,
                 int16_t channel = 3, uint32_t trkMode = 0) {
        drill.push_back(0);
        reacq.push_back(0);
        const int16_t index = container->Create(channel, svId, 1, drill.data(), reacq.data(), false,
                                                false, trkMode, false, 1000, 100, 0, false);
        // Delivers what the creation queued, so the returned index refers to an object that has
        // already handled its first events.
        Run();
        return index;
    }
    // The index is narrowed to uint8_t for the router, so it must lie between 0 and 255.
    void Post(int16_t index, uint8_t signal, uint8_t parameter = 0) {
        const LxHsmEvent e{signal, parameter};
        router.PostToSo(static_cast<uint8_t>(index), &e);
        Run();
    }
    void Run() { pump.Run(nullptr, nullptr); }
    // Dereferences without a check, so the index must belong to a search object that still exists.
    LxMeSrchObj& So(int16_t index) { return *container->GetSo(index); }
    template <QState (*H)(LxMeSrchObj&, const LxHsmEvent*)>
    bool In(int16_t index) {
        // An object that has been removed counts as being in no state, so a test can ask without
        // checking first.
        return container->GetSo(index) != nullptr &&
               container->GetSo(index)->IsIn(LxState<LxMeSrchObj, H>) != 0;
    }
    // Needs at least one task built for this index, since back() on an empty vector is undefined.
    LxMeSoTaskParams LastTask(int16_t index) const { return factory.Of(index).back(); }

    RecordingEngine engine;
    LxMeAsicCfg cfg;
    LxHsmEventPump pump;
    SoRouter router{&pump};
    ChanMgrDouble chanMgr;
    SoAcqMgrDouble acqMgr;
    SoAidDouble aid;
    ScriptedFactory factory{&cfg};
    LxMeSoLinks links;
    // Declared last and so destroyed first, while the doubles it points to through links still
    // exist.
    std::unique_ptr<LxMeSoCont> container;
};
