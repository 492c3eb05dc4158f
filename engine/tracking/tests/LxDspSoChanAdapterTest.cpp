/*
 * Checks the adapter through which DSP tasks reach their search object, against a real LxMeSrchObj
 * whose surroundings are test doubles. The search object calls the factory for its adapter, and
 * the tests then question that adapter directly, with no task running. Answers come either from
 * the parameters the search object was built with or from the linked acquisition manager, aid
 * filter and ASIC configuration. Tests that need their own doubles change the rig's links, rebuild
 * the search object and only then take the adapter.
 */
#include "engine/tracking/LxDspSoChanAdapter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/tests/SearchFixture.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/measurement/LxMeClkDriftEst.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/measurement/LxMePelsaReceiverParams.h"

namespace {

// Builds the real adapter in the memory the search object hands over, but refuses every task, so
// nothing except the test itself calls the adapter.
class AdapterFactory : public LxMeSoTaskFactory {
  public:
    LxDspChanAdapter* BuildAdapter(LxMeSrchObj& so, void* memory, size_t size) override {
        return LxDspSoChanAdapter::Build(so, memory, size);
    }
    LxDspBase* BuildTask(const LxMeSoTaskParams&, void*, size_t, LxDspChanAdapter*) override {
        return nullptr;
    }
};

// Members are constructed in declaration order and destroyed in reverse. So cfg exists before
// asicIf receives its address, and the search object, declared last, is destroyed before the
// links, factory and doubles it was given.
struct AdapterRig {
    explicit AdapterRig(const LxMeSoParams& params) : asicIf(nullptr, nullptr, &cfg) {
        links.acqMgr = &acqMgr;
        links.asicIf = &asicIf;
        links.taskFactory = &factory;
        so.reset(new LxMeSrchObj(params, links, true));
    }
    // Needs a search object that has an adapter, since the pointer is not checked. The reference
    // belongs to the current search object: after so.reset() it has to be fetched again.
    LxDspChanAdapter& Adapter() { return *so->GetAdapter(); }

    RecordingEngine engine;
    LxMeAsicCfg cfg;
    LxMeAsicIf asicIf;
    SoAcqMgrDouble acqMgr;
    AdapterFactory factory;
    LxMeSoLinks links;
    std::unique_ptr<LxMeSrchObj> so;
};

TEST(LxDspSoChanAdapter, answers_for_its_search_object) {
    struct Case {
        uint8_t instanceId;
        uint16_t parentIndex;
        int16_t partner;
        bool secondary;
    };
    // Instance 1 has no partner (-1) whatever its parent index, 0 or 6. Instances 2 and 0 are
    // secondary and name the parent index as partner, so the rule is "other than 1", not "above
    // 1".
    const Case cases[] = {{1, 0, -1, false}, {1, 6, -1, false}, {2, 6, 6, true}, {0, 3, 3, true}};
    for (const Case& c : cases) {
        LxMeSoParams params;
        params.svId = 17;
        params.channel = 9;
        params.soIndex = 4;
        params.instanceId = c.instanceId;
        params.parentIndex = c.parentIndex;
        AdapterRig rig(params);
        ASSERT_NE(rig.so->GetAdapter(), nullptr);
        LxDspChanAdapter& a = rig.Adapter();
        EXPECT_EQ(a.GetSvId(), 17u);
        EXPECT_EQ(a.GetChannel(), 9u);
        EXPECT_EQ(a.GetSoIndex(), 4);
        EXPECT_EQ(a.GetPartnerSoIndex(), c.partner) << int{c.instanceId};
        EXPECT_EQ(a.IsSecondaryInstance(), c.secondary) << int{c.instanceId};
        EXPECT_EQ(a.GetAsicIf(), &rig.asicIf);
        EXPECT_EQ(a.GetAsicCfg(), &rig.cfg);
        // No parameter here sets a target time, so this is the value reported with the defaults.
        EXPECT_EQ(a.GetTargetTimeLms(), 1000.0);
    }
}

TEST(LxDspSoChanAdapter, follows_the_acquisition_manager_as_it_changes) {
    LxMeSoParams params;
    params.svId = 3;
    AdapterRig rig(params);
    LxDspChanAdapter& a = rig.Adapter();
    // The flag changes twice after the adapter was built, so an answer stored at construction
    // would fail one of the two checks.
    rig.acqMgr.firstFix = true;
    EXPECT_TRUE(a.IsFirstFix());
    rig.acqMgr.firstFix = false;
    EXPECT_FALSE(a.IsFirstFix());
    // Without a group manager the heartbeat and phase flags read 0.
    EXPECT_EQ(a.GetGroupMgrFlag(), 0u);
    EXPECT_EQ(a.Is1HzPhaseSet(), 0u);
    // The call itself is the check: clearing has to be harmless when there is no group manager to
    // hold the flag.
    a.ClearGroupMgrFlag();
}

TEST(LxDspSoChanAdapter, is_built_only_in_memory_that_holds_it) {
    LxMeSoParams params;
    AdapterRig rig(params);
    alignas(16) unsigned char memory[32];
    // One byte less than the object's size is the largest size that must still be refused.
    EXPECT_EQ(LxDspSoChanAdapter::Build(*rig.so, memory, sizeof(LxDspSoChanAdapter) - 1), nullptr);
    // A null address is refused even though the stated size would be enough.
    EXPECT_EQ(LxDspSoChanAdapter::Build(*rig.so, nullptr, sizeof memory), nullptr);
    LxDspChanAdapter* built = LxDspSoChanAdapter::Build(*rig.so, memory, sizeof memory);
    ASSERT_NE(built, nullptr);
    // The adapter lies at the very start of the caller's buffer. That this Build succeeds also
    // shows that 32 bytes are enough for it.
    EXPECT_EQ(static_cast<void*>(built), static_cast<void*>(memory));
}

}  // namespace

namespace {

// The aid filter's and the acquisition manager's sides of what a task
// reports beside its measurements, as recordings.
class ReportAidDouble : public SoAidDouble {
  public:
    uint8_t GetModeFlag() override { return modeFlag; }
    uint8_t GetFactoryTestSvId() override { return factorySv; }
    // Writes the count even when it returns false, so a caller has to go by the result and not by
    // the count. The arguments are kept to show which satellite and time were asked for.
    bool GetGlnsEpoch(uint8_t svId, double timeMs, uint32_t* epochCount) override {
        epochSv = svId;
        epochTimeMs = timeMs;
        *epochCount = 4321;
        return haveEpoch;
    }
    void SetSecondaryMeas(const LxMeDspMeas& meas) override { secondary = meas; }
    // Answers only for the satellite of the stored measurement, so the adapter has to ask with its
    // own SV for the lookup to succeed.
    const LxMeDspMeas* GetSecondaryMeas(uint8_t svId) override {
        return svId == secondary.svId ? &secondary : nullptr;
    }
    void SetChannelAlgorithm(uint8_t channel, uint8_t svId, uint32_t algorithm,
                             double startTimeMs) override {
        starts.push_back({channel, svId, algorithm, startTimeMs});
    }
    struct Start {
        uint8_t channel;
        uint8_t svId;
        uint32_t algorithm;
        double startTimeMs;
    };
    uint8_t modeFlag = 0;
    uint8_t factorySv = 0;
    bool haveEpoch = false;
    uint8_t epochSv = 0;
    double epochTimeMs = 0.0;
    LxMeDspMeas secondary;
    std::vector<Start> starts;
};

class RecordAcqMgr : public SoAcqMgrDouble {
  public:
    void CopyDspMeas(const LxMeDspMeas& meas) override { record = meas; }
    LxMeDspMeas record;
};

}  // namespace

TEST(LxDspSoChanAdapter, hands_a_tasks_reports_to_the_aid_filter_and_the_acquisition_manager) {
    LxMeSoParams params;
    params.svId = 55;
    params.channel = 5;
    AdapterRig rig(params);
    ReportAidDouble aid;
    RecordAcqMgr acqMgr;
    // The rig's first search object was built without this filter and with another acquisition
    // manager. The links are changed first, then the object is built anew, and the adapter is
    // taken from the new one.
    rig.links.aidFilter = &aid;
    rig.links.acqMgr = &acqMgr;
    rig.so.reset(new LxMeSrchObj(params, rig.links, true));
    LxDspChanAdapter& a = rig.Adapter();

    EXPECT_FALSE(a.GetAidFilterFlag());
    EXPECT_EQ(a.GetFactoryTestSvId(), 0u);
    aid.modeFlag = 1;
    aid.factorySv = 61;
    EXPECT_TRUE(a.GetAidFilterFlag());
    EXPECT_EQ(a.GetFactoryTestSvId(), 61u);

    // The GLONASS epoch is valid (flag bit 8) only when the filter has one.
    EXPECT_EQ(a.GetGlnsEpoch(1234.0).flags, 0u);
    aid.haveEpoch = true;
    // The adapter adds its own SV, 55, to the question and passes the time on in milliseconds,
    // unchanged.
    const LxDspGlnsEpoch epoch = a.GetGlnsEpoch(2500.0);
    EXPECT_EQ(epoch.flags, 1u << 8);
    EXPECT_EQ(epoch.epochCount, 4321u);
    EXPECT_EQ(aid.epochSv, 55u);
    EXPECT_DOUBLE_EQ(aid.epochTimeMs, 2500.0);

    LxMeDspMeas m;
    m.Reset(55);
    m.channel = 5;
    m.doppler = 3e-7;
    // The same measurement goes down two separate paths: this call reaches the acquisition manager
    // only, so the secondary measurement is still absent afterwards.
    a.SetAcqMgrDspMeas(m);
    EXPECT_EQ(acqMgr.record.svId, 55u);
    EXPECT_DOUBLE_EQ(acqMgr.record.doppler, 3e-7);
    EXPECT_EQ(a.GetSecondaryMeas(), nullptr);
    a.SetSecondaryMeas(m);
    ASSERT_NE(a.GetSecondaryMeas(), nullptr);
    EXPECT_DOUBLE_EQ(a.GetSecondaryMeas()->doppler, 3e-7);

    // A start carries the channel, SV, algorithm and start time; an end
    // (no parameters) the algorithm 0.
    LxDspStartParams start;
    // The task gives its start in seconds while the aid filter takes milliseconds: 12.5 becomes
    // 12500.
    start.startTimeS = 12.5;
    a.NotifyChannelAlgorithm(24, &start);
    a.NotifyChannelAlgorithm(0, nullptr);
    ASSERT_EQ(aid.starts.size(), 2u);
    EXPECT_EQ(aid.starts[0].channel, 5u);
    EXPECT_EQ(aid.starts[0].svId, 55u);
    EXPECT_EQ(aid.starts[0].algorithm, 24u);
    EXPECT_DOUBLE_EQ(aid.starts[0].startTimeMs, 12500.0);
    EXPECT_EQ(aid.starts[1].algorithm, 0u);
}

namespace {

// The acquisition manager's CW test and assisted scan as recordings.
class CwAcqMgr : public SoAcqMgrDouble {
  public:
    LxMeCwTestStep GetCwTestParams() override { return step; }
    void ReportCwMeas(uint32_t flags, float dbm, double frequency, double second) override {
        reports.push_back({flags, dbm, frequency, second});
    }
    // Records whether 3 is in the set, which shows that the caller's request arrives with its
    // member. 125.5 is exact in a float, so widening it to double loses nothing.
    float GetAsstScanEntry(const LxSet32& request) override {
        scanRequest = request.IsNotMember(3) == 0;
        return 125.5f;
    }
    struct Report {
        uint32_t flags;
        float dbm;
        double frequency;
        double second;
    };
    LxMeCwTestStep step;
    std::vector<Report> reports;
    bool scanRequest = false;
};

// An aid filter with one window and one satellite aid, both asked for at
// the time the caller gives.
class WindowAid : public SoAidDouble {
  public:
    // The quarter second added to the caller's target makes the answer depend on the time asked
    // for: 3000 ms gives 3.25 s, whereas a target of 1000 ms would give 1.25 s.
    bool GetMeAcqWindow(uint8_t svId, double targetTimeMs, const LxSet32&,
                        LxMeAcqWindow* out) override {
        askedSv = svId;
        askedMs = targetTimeMs;
        if (!have) {
            return false;
        }
        out->timeS = targetTimeMs / 1000.0 + 0.25;
        return true;
    }
    // Scales the Doppler with the time asked for, so 4000 ms gives 4e-9. On failure the output is
    // left untouched.
    bool GetSatAidAtTime(uint8_t, LxMeAcqWindow* out, double timeMs) override {
        if (!have) {
            return false;
        }
        out->dopplerCentre = timeMs * 1e-12;
        return true;
    }
    const LxMeClkDriftEst* GetDriftEstimator() override { return drift; }
    bool have = false;
    uint8_t askedSv = 0;
    double askedMs = 0.0;
    const LxMeClkDriftEst* drift = nullptr;
};

}  // namespace

// The CW task's test step comes from the acquisition manager and its result
// goes back there, status bits as a word; the refinement's test flag, scan
// list and aid Doppler and the tracks' gear come from their owners.
TEST(LxDspSoChanAdapter, forwards_the_cw_test_scan_gear_and_aid_questions) {
    LxMeSoParams params;
    params.svId = 60;
    AdapterRig rig(params);
    CwAcqMgr acqMgr;
    WindowAid aid;
    rig.links.acqMgr = &acqMgr;
    rig.links.aidFilter = &aid;
    rig.so.reset(new LxMeSrchObj(params, rig.links, true));
    LxDspChanAdapter& a = rig.Adapter();

    acqMgr.step.frequency = 2.5e-7;
    acqMgr.step.dwell = 2500;
    acqMgr.step.gps = false;
    acqMgr.step.timeS = 42.0;
    acqMgr.step.reportEach = 1;
    // The step's fields arrive under other names: dwell as lengthMs, gps as notGlonass and
    // reportEach as powerSum, with the booleans turned into 0 or 1.
    const LxDspCwTestParams p = a.GetCwTestParams();
    EXPECT_DOUBLE_EQ(p.frequency, 2.5e-7);
    EXPECT_DOUBLE_EQ(p.timeS, 42.0);
    EXPECT_EQ(p.lengthMs, 2500u);
    EXPECT_EQ(p.notGlonass, 0u);
    EXPECT_EQ(p.powerSum, 1u);

    LxMeDspMeas m;
    m.Reset(255);
    // Members 1 and 6 become bits 1 and 6 of the reported word: 2 + 64 = 0x42.
    m.flags.Add(1);
    m.flags.Add(6);
    m.signalStrengthDbm = -120.5f;
    m.doppler = 1e-8;
    m.dopplerUnc = 2e-9;
    a.ReportCwMeas(m);
    ASSERT_EQ(acqMgr.reports.size(), 1u);
    EXPECT_EQ(acqMgr.reports[0].flags, 0x42u);
    EXPECT_FLOAT_EQ(acqMgr.reports[0].dbm, -120.5f);
    EXPECT_DOUBLE_EQ(acqMgr.reports[0].frequency, 1e-8);
    EXPECT_DOUBLE_EQ(acqMgr.reports[0].second, 2e-9);

    LxSet32 request;
    request.Add(3);
    EXPECT_DOUBLE_EQ(a.GetAsstScanEntry(request), 125.5);
    EXPECT_TRUE(acqMgr.scanRequest);
    EXPECT_FALSE(a.GetAcqMgrTestFlag());
    // The refinement's test flag follows this field of the acquisition manager, and again it is
    // read at the time of the call.
    acqMgr.syncInCaptured = true;
    EXPECT_TRUE(a.GetAcqMgrTestFlag());

    // A GLONASS satellite's gear lies 5 above the GPS one of its mode.
    EXPECT_EQ(a.GetTrackGearIndex(3), LxMePelsaReceiverParams::GearIndexForSv(1, 3) + 5);
    EXPECT_NE(a.GetTrackGearIndex(3), 0u);

    // Without a window the time is one no measurement lies near; with one,
    // its time at the caller's target, not the search object's own.
    double doppler = 1.0;
    EXPECT_EQ(a.GetMeAcqWindowTime(3000.0), DBL_MAX);
    EXPECT_FALSE(a.GetSatAidDoppler(3000.0, &doppler));
    // The 1.0 set beforehand is a marker: a failed question must not overwrite the caller's value.
    EXPECT_DOUBLE_EQ(doppler, 1.0);
    aid.have = true;
    EXPECT_DOUBLE_EQ(a.GetMeAcqWindowTime(3000.0), 3.25);
    EXPECT_EQ(aid.askedSv, 60u);
    EXPECT_DOUBLE_EQ(aid.askedMs, 3000.0);
    ASSERT_TRUE(a.GetSatAidDoppler(4000.0, &doppler));
    EXPECT_DOUBLE_EQ(doppler, 4e-9);
}

// The tasks' clock drift and Doppler residual both come from the aid
// filter's clock-drift estimator; without one they read as unknown.
TEST(LxDspSoChanAdapter, reads_the_clock_drift_estimator_of_the_aid_filter) {
    LxMeSoParams params;
    params.svId = 5;
    AdapterRig rig(params);
    WindowAid aid;
    rig.links.aidFilter = &aid;
    rig.so.reset(new LxMeSrchObj(params, rig.links, true));
    LxDspChanAdapter& a = rig.Adapter();
    // A count of 0 and a time of 0 are the marks of "unknown" that a task can test for when no
    // estimator exists.
    EXPECT_EQ(a.GetDriftEstimator().highRateCount, 0u);
    EXPECT_EQ(a.GetDopplerResidualEst().timeMs, 0u);

    // An offset that grows by 10 ppb a second, once a second.
    LxMeClkDriftEst est;
    // Six updates at 1000 to 6000 ms, with offsets from 1e-6 to 1.05e-6, so the true slope is 1e-8
    // per second.
    for (uint32_t k = 0; k < 6; ++k) {
        est.UpdateRate(1e-6 + 1e-8 * k, 1000u * (k + 1));
    }
    // Attached after the adapter was built and already questioned, so the earlier "unknown" must
    // not stick.
    aid.drift = &est;
    const LxDspClockDrift drift = a.GetDriftEstimator();
    EXPECT_EQ(drift.highRateCount, est.GetHighRateCount());
    EXPECT_GT(drift.highRateCount, 0u);
    EXPECT_DOUBLE_EQ(drift.rate, est.GetDriftRate());
    // Half the true slope is enough: the bound only shows that the rate is real and positive,
    // without relying on how far the estimator has converged.
    EXPECT_GT(drift.rate, 5e-9);
    const LxDspDopplerResidual r = a.GetDopplerResidualEst();
    EXPECT_DOUBLE_EQ(r.driftRate, est.GetDriftRate());
    EXPECT_DOUBLE_EQ(r.residual, est.GetOffsetEstimate());
    EXPECT_EQ(r.timeMs, est.GetLastTimeMs());
}
