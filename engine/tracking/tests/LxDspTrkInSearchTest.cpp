// A track inside a real search object: the search object builds the tracking
// task and its channel adapter, the chip's packets reach the task, and what
// the task reports reaches the search object and its aid filter.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "engine/chip/acq/LxMeLscvMetric.h"
#include "engine/chip/tests/SearchFixture.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/tracking/LxDspSoChanAdapter.h"
#include "engine/tracking/LxDspTaskFactory.h"
#include "engine/tracking/LxDspTrk.h"
#include "engine/tracking/tests/TaskTestSupport.h"
#include "engine/tracking/tests/TrackPacketSupport.h"

namespace {

// The tracking task with the chip clock left out: its packets are one
// second apart.
class ClockedTrk : public LxDspTrk {
  public:
    using LxDspTrk::LxDspTrk;
    // Advances the task's time without reading the packet: 1000 epochs of a millisecond, one
    // second on the time stamp, and one second of clock ticks as the returned interval. Tests rely
    // on this step when they place an aid at the time of the next packet.
    double ProcessChanTime(const LxMeRspPacket&) override {
        epochCount_ += 1000;
        m_dTimeStampSecs += 1.0;
        return HsClkHz();
    }
};

// The folder's factory, with the clocked tracking task in place of the
// plain one.
class ClockedFactory : public LxDspTaskFactory {
  public:
    // Builds the task in memory the caller provides, so nothing is allocated here. Kinds other
    // than Trk go to the base factory. The task is started before it is returned, so its start
    // already runs against the adapter.
    LxDspBase* BuildTask(const LxMeSoTaskParams& p, void* memory, size_t size,
                         LxDspChanAdapter* adapter) override {
        if (p.kind != LxMeSoTaskKind::Trk) {
            return LxDspTaskFactory::BuildTask(p, memory, size, adapter);
        }
        // The size is checked against the derived class, because that is the object placed in the
        // memory. A null result means no task was built.
        if (adapter == nullptr || size < sizeof(ClockedTrk)) {
            return nullptr;
        }
        auto* task = new (memory) ClockedTrk(adapter, p.options, 0u);
        task->StartTask();
        return task;
    }
};

// The aid filter's side of what a track asks, answering per SV.
class TrackAidDouble : public SoAidDouble {
  public:
    int SetDSPMeas(const LxMeDspMeas& meas) override {
        meas_.push_back(meas);
        return 1;
    }
    // Keeps the SV of the FLL block only. The answer 3 is a marker, which lets a test tell that
    // the filter's own result came back through the adapter.
    uint16_t SetNavBitBlocks(const LxMeNavBitBlock& fll, const LxMeNavBitBlock&) override {
        blockSvs.push_back(static_cast<uint8_t>(fll.m_usSvId));
        return 3;
    }
    // Copies the window out even when the answer is false, so haveWindow alone decides whether the
    // caller has one. Only the first word of the flags is kept, where flag 0 reads as 1.
    bool GetMeAcqWindow(uint8_t svId, double, const LxSet32& flags, LxMeAcqWindow* out) override {
        windowSvs.push_back(svId);
        windowFlags.push_back(flags.GetWord(0));
        *out = full;
        return haveWindow;
    }
    bool IsUserStatic() override { return userStatic; }
    bool IsHighSpeed() override { return highSpeed; }
    // Records the question before answering, so the SVs and times asked for are known even while
    // haveSatAid is false.
    bool GetSatAidAtTime(uint8_t svId, LxMeAcqWindow* out, double timeMs) override {
        aidSvs.push_back(svId);
        aidTimesMs.push_back(timeMs);
        *out = full;
        return haveSatAid;
    }
    bool HasFineTimeAid(uint8_t svId, uint32_t) override { return svId == fineSv; }
    bool IsSbasFrameSynced(uint8_t svId) override { return svId == syncedSv; }
    // Writes 1 to 5 into the caller's five words. The last word then shows that the whole array
    // passed through the adapter.
    int SetFrameData(uint8_t svId, uint32_t epochCount, uint8_t level, uint32_t* out) override {
        frameCalls.push_back({svId, epochCount, level});
        for (int i = 0; i < 5; ++i) {
            out[i] = static_cast<uint32_t>(i + 1);
        }
        return 9;
    }
    bool LatchWinFlagA() override { return latch; }
    LxSet96 GetWinSvSet() override { return winSet; }

    struct FrameCall {
        uint8_t svId;
        uint32_t epochCount;
        uint8_t level;
    };
    std::vector<LxMeDspMeas> meas_;
    std::vector<uint8_t> blockSvs;
    std::vector<uint8_t> windowSvs;
    std::vector<uint32_t> windowFlags;
    std::vector<uint8_t> aidSvs;
    std::vector<double> aidTimesMs;
    std::vector<FrameCall> frameCalls;
    // Serves both as the acquisition window and as the satellite aid. A test that changes it for
    // an aid also changes the window a restarted track reads.
    LxMeAcqWindow full;
    bool haveWindow = true;
    bool haveSatAid = false;
    bool userStatic = true;
    bool highSpeed = false;
    // Zero matches none of the SVs used here (5, 40 and 41), so by default no satellite has fine
    // time or frame sync.
    uint8_t fineSv = 0;
    uint8_t syncedSv = 0;
    bool latch = false;
    LxSet96 winSet;
};

// The acquisition manager with its copy of the recent-motion flag.
class MotionAcqMgr : public SoAcqMgrDouble {
  public:
    bool WasMovingRecently() override { return moving; }
    bool moving = false;
};

// Wires a real container to doubles on every side. MakeTrack creates a search object and lets the
// pump carry it into its task, Deliver hands that task a packet and pumps again, and the results
// are read from aid, chip and the search object. The members point at one another, so their
// declaration order matters: each is declared after those whose address its initializer takes.
class TrackInSearch : public ::testing::Test {
  protected:
    TrackInSearch() {
        cfg.SetRefClockHz(26000000);
        cfg.SetRfType(7, 0);
        cfg.m_lIDP = 1;
        links.router = &router;
        links.chanMgr = &chanMgr;
        links.acqMgr = &acqMgr;
        links.aidFilter = &aid;
        links.asicIf = &chipIf;
        links.lscvMetric = &metric;
        links.taskFactory = &factory;
        aid.full.trigTimeStampS = 100.0;
        aid.full.trigTimeUncS = 1e-5;
        aid.full.signalStrengthDbm = -130.0f;
        // A satellite whose bit timing is known goes straight to tracking.
        aid.window.flags = LxMeSoWindowInfo::kTimetagBitAligned;
        container.reset(new LxMeSoCont(links));
    }
    // Destroys the search objects and their tasks first, while the doubles, the packet and its
    // words all still exist.
    ~TrackInSearch() override { container.reset(); }

    // Returns the container's index of the search object, which is neither the SV nor the channel.
    // The pump has to run after Create, since the track's start depends on posted events being
    // handled. Each call uses the same channel.
    int16_t MakeTrack(uint8_t svId) {
        const uint32_t drill[] = {1, 0};
        const uint32_t reacq[] = {0};
        const int16_t index = container->Create(kChannel, svId, 1, drill, reacq, false, false, 0,
                                                false, 1000, 100, 0, false);
        Run();
        return index;
    }
    LxMeSrchObj& So(int16_t index) { return *container->GetSo(index); }
    // The cast holds only while the search object runs a tracking task. A restart can replace the
    // task, so the pointer should be fetched again after each delivery that may cause one.
    LxDspTrk* Task(int16_t index) { return static_cast<LxDspTrk*>(So(index).GetTask()); }
    void Run() { pump.Run(nullptr, nullptr); }
    // A packet of a code as the chip addresses it, then whatever the task
    // posted reaches the search object.
    void Deliver(int16_t index, uint32_t code, std::vector<uint32_t> words) {
        // The packet is given a pointer to these words, so they are moved into a member that
        // outlives the call.
        words_ = std::move(words);
        // The chip counts channels from one here: channel 3 is addressed as 4.
        packet_.Set(code, static_cast<uint16_t>(words_.size()), kChannel + 1, words_.data());
        chipIf.current = &packet_;
        // The event carries no packet. The task takes it from the chip interface, so current must
        // be set before the dispatch, and it is cleared afterwards so that no later event finds an
        // old packet.
        const LxHsmEvent e = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
        Task(index)->Dispatch(&e);
        chipIf.current = nullptr;
        Run();
    }
    // Counts frames since the fixture was built, the start of the track included. To see what one
    // packet caused, take the count before and compare.
    size_t Frames(uint8_t id) const {
        size_t n = 0;
        for (const auto& f : chip.frames) {
            n += f.id == id ? 1 : 0;
        }
        return n;
    }

    static constexpr int16_t kChannel = 3;
    RecordingEngine engine;
    LxMeLinkStats stats;
    LxMeAsicCfg cfg;
    CommandCapture chip;
    LxMeAsicPcktSender sender{&stats, &chip};
    PacketAsicIf chipIf{&sender, nullptr, &cfg};
    LxHsmEventPump pump;
    SoRouter router{&pump};
    ChanMgrDouble chanMgr;
    MotionAcqMgr acqMgr;
    TrackAidDouble aid;
    LxMeLscvMetric metric;
    ClockedFactory factory;
    LxMeSoLinks links;
    std::unique_ptr<LxMeSoCont> container;
    std::vector<uint32_t> words_;
    LxMeRspPacket packet_;
};

// Follows three good packets from the chip to the aid filter and checks after each that the task
// still runs and has delivered exactly one more measurement.
TEST_F(TrackInSearch, track_packets_become_valid_measurements_of_the_search_objects_sv) {
    const int16_t so = MakeTrack(5);
    ASSERT_TRUE(So(so).IsIn(LxState<LxMeSrchObj, &LxMeSrchObj::ContinuousTrack>) != 0);
    ASSERT_NE(Task(so), nullptr);
    ASSERT_EQ(Task(so)->algorithm_, LxDspTrk::kAlgorithm);
    // The start read the SV's window through the search object and
    // programmed the loops.
    ASSERT_FALSE(aid.windowSvs.empty());
    EXPECT_EQ(aid.windowSvs[0], 5);
    EXPECT_EQ(Frames(12), 1u);

    Deliver(so, LxDspTrk::kTriggerCode, std::vector<uint32_t>(8, 0));
    // Puts the trigger at 100.0 s, the same time as the aid window's stamp.
    Task(so)->trigTime_ = 100.0;
    // Three packets take this from 5 to 2. Starting above 3 keeps the count from reaching zero, so
    // each packet's step stays visible.
    So(so).SetHacqBudget(5);
    for (int i = 1; i <= 3; ++i) {
        Deliver(so, LxDspTrk::kTrackCode, TrackPacketSpec().Words());
        ASSERT_EQ(Task(so)->GetState(), LxDspTrk::kRunning) << i;
        // Has to stop the test on failure, because back() on an empty vector is undefined.
        ASSERT_EQ(aid.meas_.size(), static_cast<size_t>(i));
        const LxMeDspMeas& m = aid.meas_.back();
        EXPECT_EQ(m.svId, 5);
        EXPECT_EQ(m.channel, kChannel);
        EXPECT_TRUE(m.Has(LxMeDspMeas::kCodePeakValid)) << i;
        EXPECT_TRUE(m.Has(LxMeDspMeas::kDopplerValid)) << i;
        // Seconds times the speed of light give metres, so the limit of 30 m is about 1e-7 s.
        EXPECT_LT(m.codePhaseUncS * LxMeDspFilter::kLightMps, 30.0) << i;
    }
    // Each early packet told the search object that its track runs.
    EXPECT_EQ(So(so).GetHacqBudget(), 2);
    // The bits of each packet went to the aid filter under the SV's id.
    EXPECT_EQ(aid.blockSvs, (std::vector<uint8_t>{5, 5, 5}));
    // The aid was asked at the packet time and 3 s later.
    ASSERT_GE(aid.aidSvs.size(), 2u);
    EXPECT_EQ(aid.aidSvs[0], 5);
    EXPECT_DOUBLE_EQ(aid.aidTimesMs[1] - aid.aidTimesMs[0], 3000.0);
    EXPECT_TRUE(So(so).IsIn(LxState<LxMeSrchObj, &LxMeSrchObj::ContinuousTrack>) != 0);
}

TEST_F(TrackInSearch, without_the_lscv_metric_every_multi_second_fit_is_rejected) {
    links.lscvMetric = nullptr;
    // The new container is built with the changed links before reset deletes the old one. The null
    // metric then reaches the new track through its search object.
    container.reset(new LxMeSoCont(links));
    const int16_t so = MakeTrack(5);
    ASSERT_NE(Task(so), nullptr);
    Deliver(so, LxDspTrk::kTriggerCode, std::vector<uint32_t>(8, 0));
    Task(so)->trigTime_ = 100.0;
    Deliver(so, LxDspTrk::kTrackCode, TrackPacketSpec().Words());
    ASSERT_EQ(aid.meas_.size(), 1u);
    // The measurement is still sent, and only its code peak is marked as not valid. Counting
    // measurements alone would not show the rejection.
    EXPECT_FALSE(aid.meas_[0].Has(LxMeDspMeas::kCodePeakValid));
}

TEST_F(TrackInSearch, restart_request_of_the_track_makes_the_search_object_start_it_again) {
    const int16_t so = MakeTrack(5);
    Deliver(so, LxDspTrk::kTriggerCode, std::vector<uint32_t>(8, 0));
    LxDspTrk* first = Task(so);
    first->trigTime_ = 100.0;
    // Taken before the packet, so that the start of the first track is not counted as the restart.
    const size_t programs = Frames(12);
    // An aid 5 chips off the track's code: beyond what the track accepts.
    aid.haveSatAid = true;
    // The tiny uncertainties make the aid precise enough to be believed against the track, so that
    // its code difference counts.
    aid.full.dopplerCentre = 0.0;
    aid.full.dopplerUnc = 1e-9;
    aid.full.trigTimeUncS = 1e-9;
    // The packet moves the task's time on by one second before the comparison, hence the 1.0. The
    // rest is the code offset: 5 chips at 1.023e6 chips per second are about 4.9 microseconds.
    aid.full.trigTimeStampS = first->m_dTimeStampSecs + 1.0 + 5.0 / 1.023e6;
    // Sets the carrier to zero Doppler, the same as the aid, which leaves the code phase as the
    // only disagreement.
    first->m_ulCarrierInc = lxdsp_CarrierNcoValue(cfg, 0.0, 5);
    Deliver(so, LxDspTrk::kTrackCode, TrackPacketSpec().Words());
    // The search object took the request: a new track, started afresh.
    EXPECT_TRUE(So(so).IsIn(LxState<LxMeSrchObj, &LxMeSrchObj::ContinuousTrack>) != 0);
    // The task is fetched again because first belongs to the track before the restart and may no
    // longer be used.
    ASSERT_NE(Task(so), nullptr);
    EXPECT_EQ(Task(so)->restartPending_, 0);
    EXPECT_EQ(Frames(12), programs + 1);
}

// Builds search objects directly, without a container, and calls their adapters: first with no aid
// filter, then with one. The filter double's distinct answers show which calls reach it and with
// which SV.
TEST(LxDspSoChanAdapter, reaches_the_aid_filter_with_its_own_sv) {
    RecordingEngine engine;
    LxMeAsicCfg cfg;
    LxMeAsicIf asicIf(nullptr, nullptr, &cfg);
    MotionAcqMgr acqMgr;
    TrackAidDouble aid;
    LxDspTaskFactory factory;
    LxMeSoLinks links;
    links.acqMgr = &acqMgr;
    links.asicIf = &asicIf;
    links.taskFactory = &factory;
    LxMeSoParams params;
    params.svId = 40;
    params.channel = 2;

    // Without an aid filter: a receiver at rest without aiding or frames.
    {
        LxMeSrchObj so(params, links, true);
        LxDspChanAdapter& a = *so.GetAdapter();
        LxMeAcqWindow w;
        // Filled with 7 so that a sum of zero proves the adapter cleared the words and did not
        // merely leave them.
        uint32_t out[5] = {7, 7, 7, 7, 7};
        EXPECT_EQ(a.IsUserStatic(), 1);
        EXPECT_EQ(a.GetStaticFactor(), 32u);
        EXPECT_EQ(a.IsHighSpeed(), 0);
        EXPECT_FALSE(a.GetSatAidAtTime(&w, 1000.0));
        EXPECT_FALSE(a.GetMeAcqWindow(1000.0, LxSet32(), &w));
        EXPECT_FALSE(a.HasFineTimeAid(40, 1000));
        EXPECT_FALSE(a.IsSbasFrameSynced());
        EXPECT_EQ(a.SetFrameData(1, 2, out), 0);
        EXPECT_EQ(out[0] + out[1] + out[2] + out[3] + out[4], 0u);
        EXPECT_FALSE(a.LatchWinFlagA());
        EXPECT_TRUE(a.GetWinSvSet().IsEmpty());
        EXPECT_EQ(a.SetDSPMeas(LxMeDspMeas()), 0);
    }

    links.aidFilter = &aid;
    LxMeSrchObj so(params, links, true);
    LxDspChanAdapter& a = *so.GetAdapter();
    struct Case {
        bool userStatic;
        bool highSpeed;
        bool moving;
        uint8_t staticAnswer;
        uint32_t factor;
    };
    // A user at rest gives the factor 32 and a moving one 4. The recent-motion answer comes from
    // the acquisition manager, the other two from the aid filter.
    const Case cases[] = {{true, false, false, 1, 32}, {false, true, true, 0, 4}};
    for (const Case& c : cases) {
        aid.userStatic = c.userStatic;
        aid.highSpeed = c.highSpeed;
        acqMgr.moving = c.moving;
        EXPECT_EQ(a.IsUserStatic(), c.staticAnswer);
        EXPECT_EQ(a.GetStaticFactor(), c.factor);
        EXPECT_EQ(a.IsHighSpeed(), c.highSpeed ? 1 : 0);
        EXPECT_EQ(a.WasMovingRecently(), c.moving ? 1 : 0);
    }

    aid.haveSatAid = true;
    aid.full.dopplerCentre = 3e-7;
    LxMeAcqWindow w;
    EXPECT_TRUE(a.GetSatAidAtTime(&w, 5000.0));
    EXPECT_DOUBLE_EQ(w.dopplerCentre, 3e-7);
    // The call names no SV, so the 40 recorded here was supplied by the adapter from its search
    // object's parameters.
    EXPECT_EQ(aid.aidSvs, std::vector<uint8_t>{40});
    LxSet32 flags;
    flags.Add(0);
    EXPECT_TRUE(a.GetMeAcqWindow(2000.0, flags, &w));
    EXPECT_EQ(aid.windowSvs, std::vector<uint8_t>{40});
    EXPECT_EQ(aid.windowFlags, std::vector<uint32_t>{1});

    // The SV of the question is the adapter's own where the operation has
    // no SV argument.
    aid.syncedSv = 40;
    EXPECT_TRUE(a.IsSbasFrameSynced());
    aid.syncedSv = 41;
    EXPECT_FALSE(a.IsSbasFrameSynced());
    aid.fineSv = 40;
    EXPECT_TRUE(a.HasFineTimeAid(40, 1000));
    // This question does carry an SV, and it is passed on as given: 41 finds no aid although the
    // adapter's own SV 40 has one.
    EXPECT_FALSE(a.HasFineTimeAid(41, 1000));

    uint32_t out[5] = {};
    EXPECT_EQ(a.SetFrameData(1200, 160, out), 9);
    ASSERT_EQ(aid.frameCalls.size(), 1u);
    EXPECT_EQ(aid.frameCalls[0].svId, 40);
    EXPECT_EQ(aid.frameCalls[0].epochCount, 1200u);
    EXPECT_EQ(aid.frameCalls[0].level, 160);
    EXPECT_EQ(out[4], 5u);

    aid.latch = true;
    EXPECT_TRUE(a.LatchWinFlagA());
    aid.winSet.Add(7);
    LxSet96 set = a.GetWinSvSet();
    // The test is negative: 0 means that 7 is in the set.
    EXPECT_EQ(set.IsNotMember(7), 0);
    // The caller's copy is its own.
    set.Add(8);
    EXPECT_NE(aid.winSet.IsNotMember(8), 0);

    LxMeDspMeas m;
    m.svId = 40;
    EXPECT_EQ(a.SetDSPMeas(m), 1);
    LxMeNavBitBlock fll;
    fll.m_usSvId = 40;
    EXPECT_EQ(a.SetNavBitBlocks(fll, LxMeNavBitBlock()), 3);
    // One measurement only: the one sent earlier had no filter to go to, and bit blocks are not
    // counted as measurements.
    EXPECT_EQ(aid.meas_.size(), 1u);
}

}  // namespace
