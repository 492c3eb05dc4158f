/*
 * Runs a mePMM with its router and event pump on a controllable host clock and checks which
 * power-state decisions reach the acquisition manager: 0 for normal mode, 1 for power save.
 * Measurements go straight into the aid filter's set, while consent and heartbeats travel as
 * signals through the router. A test therefore sets the satellites, posts, lets time pass with the
 * pump, and only then looks at the recorded decisions, the state or the log.
 */
#include "engine/chip/pmm/mePMM.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/measurement/LxMeMeasAidFilter.h"

namespace {

// Stands in for the acquisition manager: keeps the parameters of every
// power-state decision it receives.
class AcqMgrDouble : public LxHsmActive {
  public:
    // The 8 passed to Start is the length of ring_; the two must change together.
    AcqMgrDouble() : LxHsmActive("meAcqMgr", 0, &AcqMgrDouble::Initial) {
        Start(20, ring_, 8, nullptr);
    }
    static QState Initial(QHsm* me, const LxHsmEvent*) {
        static_cast<AcqMgrDouble*>(me)->InitTransition(&AcqMgrDouble::Idle);
        return nullptr;
    }
    static QState Idle(QHsm* me, const LxHsmEvent* e) {
        if (e->signal < Q_USER_SIG) {
            return QStateHandler(&QHsm::Top);
        }
        if (e->signal == ME2AM_NEW_PWR_STATE) {
            static_cast<AcqMgrDouble*>(me)->states.push_back(e->parameter);
        }
        return nullptr;
    }
    std::vector<int> states;

  private:
    LxHsmEvent ring_[8];
};

// Keeps what the measurement engine hands to the position engine.
class PosEngDouble : public LxPeIf {
  public:
    void SetMeasurements(LxMeMsmtSet*) override { ++sets; }
    void SendToAsic(const uint8_t*, int16_t) override {}
    int sets = 0;
};

// One satellite's report as a tracking task would deliver it.
struct Report {
    uint16_t svId;
    float dbm;
    // The defaults make a report that counts once dbm is above the threshold, so a test case
    // overrides only the field it is about.
    std::vector<uint32_t> flags = {LxMeDspMeas::kTimeValid, LxMeDspMeas::kCodePeakValid,
                                   LxMeDspMeas::kEpochCountValid, LxMeDspMeas::kSignalStrengthValid,
                                   LxMeDspMeas::kDopplerValid};
    uint32_t mode = LxMeDspMeas::LSS;
};

// Hands the aid filter one epoch of reports and completes it, so that its
// measurement set holds their measurements.
void Deliver(LxMeMeasAidFilter* filter, const std::vector<Report>& reports, uint32_t tickMs) {
    filter->Reset(0);
    for (const Report& r : reports) {
        LxMeDspMeas meas;
        meas.Reset(static_cast<uint8_t>(r.svId));
        // r must stay a reference: its address minus the start of the vector is the report's
        // index, used as the channel number.
        meas.channel = static_cast<uint8_t>(&r - reports.data());
        for (uint32_t flag : r.flags) {
            meas.flags.Add(flag);
        }
        meas.signalStrengthDbm = r.dbm;
        meas.timeS = tickMs / 1000.0;
        meas.dopplerUnc = 1e-9;
        meas.codePhaseUncS = 1e-7f;
        meas.carrierPhaseUncM = 0.01f;
        meas.mode = r.mode;
        filter->SetDSPMeas(meas);
    }
    filter->MsmtsComplete(tickMs, 1000, true, false, true, -200.0f, false);
}

std::vector<Report> Strong(int n, float dbm) {
    std::vector<Report> reports;
    for (int i = 0; i < n; ++i) {
        reports.push_back({static_cast<uint16_t>(i + 1), dbm});
    }
    return reports;
}

// Member order matters: pump is built before the router that takes its address, and router and aid
// before pmm. Destruction runs in reverse, so the router still exists when pmm unregisters from
// it.
class PmmTest : public ::testing::Test {
  protected:
    // The acquisition manager is registered before Start so that the first decision has a
    // receiver. Run(0) delivers it, which is why states already holds one 0 when a test body
    // begins.
    void SetUp() override {
        engine.host.nowMs = 10000;
        router.RegisterAcqMgr(&acqMgr);
        pmm.Start();
        Run(0);
    }
    ~PmmTest() override { LxMeMeasAidFilter::Destroy(nullptr); }
    // Changes the set at once but posts nothing; the new count matters at the next
    // ME2ME_LP_NEW_MEAS.
    void Satellites(int n, float dbm = -130.0f) { Deliver(aid, Strong(n, dbm), engine.host.nowMs); }
    void Post(uint8_t signal, uint8_t parameter = 0) {
        const LxHsmEvent e{signal, parameter};
        router.PostToPmm(&e);
    }
    // The engine's time is refreshed after the host clock moves and before the pump runs, so a
    // timer that has come due fires within the same call.
    void Run(uint32_t advanceMs) {
        engine.host.nowMs += advanceMs;
        engine.utils.UpdateTimeMs();
        pump.Run(nullptr, nullptr);
    }
    // One heartbeat of the running acquisition manager.
    void Heartbeat(uint32_t afterMs = 1000) {
        // Time passes first, so timers due in the interval are handled before the new measurement
        // signal; the second run handles that signal without moving the clock.
        Run(afterMs);
        Post(ME2ME_LP_NEW_MEAS);
        Run(0);
    }

    RecordingEngine engine;
    LxHsmEventPump pump;
    LxMeEvtRouter router{&pump};
    AcqMgrDouble acqMgr;
    PosEngDouble posEng;
    LxMeMeasAidFilter* aid = LxMeMeasAidFilter::Create(&posEng, nullptr, 0, 0, nullptr);
    mePMM pmm{mePMM::kZone, mePMM::kPriority, &router, aid, nullptr};
};

TEST_F(PmmTest, starts_in_normal_mode_and_says_so) {
    EXPECT_EQ(acqMgr.states, std::vector<int>{0});
    EXPECT_EQ(router.GetPmm(), &pmm);
    EXPECT_FALSE(pmm.PeAllowsLowPower());
}

// The clock starts at 10000 and the first heartbeat, at 11000, begins the wait. Five more
// heartbeats lead to 16000 without restarting it. Run(1000) reaches 17000, exactly 6000 ms after
// the start and still too early; one more millisecond brings the decision.
TEST_F(PmmTest, seven_strong_satellites_with_consent_enter_power_save_after_six_seconds) {
    Post(PE2ME_NEW_PWR_STATE, 1);
    Satellites(7);
    Heartbeat();
    EXPECT_EQ(pmm.GetState(), (LxState<mePMM, &mePMM::Wait2confirm>));
    for (int i = 0; i < 5; ++i) {
        Heartbeat();
    }
    Run(1000);
    EXPECT_EQ(acqMgr.states, std::vector<int>{0});
    Run(1);  // the first run after the 6000 ms
    EXPECT_EQ(acqMgr.states, (std::vector<int>{0, 1}));
    EXPECT_EQ(pmm.GetState(), (LxState<mePMM, &mePMM::SteadyPowerSave>));
    EXPECT_TRUE(engine.host.Logged("PMM::me +LpEntry +SV(7>=7 -142dBm)\n"));
}

TEST_F(PmmTest, without_consent_seven_satellites_do_not_start_the_confirmation) {
    Satellites(9);
    Heartbeat();
    EXPECT_EQ(pmm.GetState(), (LxState<mePMM, &mePMM::SteadyNormalMode>));
    EXPECT_TRUE(engine.host.Logged("PMM::me -LpEntry +SV(9>=7 -142dBm) && -pe\n"));
}

// Four is below the limit of five. The 10 s run outlasts the 6 s wait, and the empty timer list
// shows that the wait was disarmed.
TEST_F(PmmTest, a_drop_to_four_during_confirmation_cancels_it_silently) {
    Post(PE2ME_NEW_PWR_STATE, 1);
    Satellites(7);
    Heartbeat();
    Satellites(4);
    Heartbeat();
    EXPECT_EQ(pmm.GetState(), (LxState<mePMM, &mePMM::SteadyNormalMode>));
    Run(10000);
    EXPECT_EQ(acqMgr.states, std::vector<int>{0});
    EXPECT_EQ(pmm.FirstTimer(), nullptr);
}

// Consent is stored as soon as its signal is handled, but acted on only at the heartbeat. With
// eight satellites the count part of the log line, 8<5, is false, so the exit comes from consent
// alone.
TEST_F(PmmTest, withdrawn_consent_ends_power_save_at_the_next_heartbeat) {
    Post(PE2ME_NEW_PWR_STATE, 1);
    Satellites(8);
    Heartbeat();
    Run(6001);
    ASSERT_EQ(acqMgr.states, (std::vector<int>{0, 1}));
    Post(PE2ME_NEW_PWR_STATE, 0);
    Run(0);
    EXPECT_FALSE(pmm.PeAllowsLowPower());
    EXPECT_EQ(acqMgr.states, (std::vector<int>{0, 1}));
    Heartbeat();
    EXPECT_EQ(acqMgr.states, (std::vector<int>{0, 1, 0}));
    EXPECT_TRUE(engine.host.Logged("PMM::me +LpExit (8<5 -142dBm) || !-pe\n"));
}

TEST_F(PmmTest, an_empty_set_while_the_channels_change_task_does_not_end_power_save) {
    Post(PE2ME_NEW_PWR_STATE, 1);
    Satellites(8);
    Heartbeat();
    Run(6001);
    ASSERT_EQ(acqMgr.states, (std::vector<int>{0, 1}));
    // The acquisition manager marks the heartbeats whose set was made while
    // the channels moved to the power-mode tasks.
    Satellites(0);
    Run(1000);
    // Posted by hand because Heartbeat sends parameter 0; the 1 marks the set as unsettled, and
    // its count of zero is then not held against power save.
    Post(ME2ME_LP_NEW_MEAS, 1);
    Run(0);
    EXPECT_EQ(acqMgr.states, (std::vector<int>{0, 1}));
    EXPECT_EQ(pmm.GetState(), (LxState<mePMM, &mePMM::SteadyPowerSave>));
    // A settled heartbeat with the sky still empty ends it.
    Heartbeat();
    EXPECT_EQ(acqMgr.states, (std::vector<int>{0, 1, 0}));
    EXPECT_TRUE(engine.host.Logged("PMM::me +LpExit (0<5 -142dBm) || !+PE\n"));
}

// The mark suspends only the satellite count. Eight satellites remain in the set, so the final 0
// comes from the consent check.
TEST_F(PmmTest, withdrawn_consent_ends_power_save_even_while_the_channels_change_task) {
    Post(PE2ME_NEW_PWR_STATE, 1);
    Satellites(8);
    Heartbeat();
    Run(6001);
    ASSERT_EQ(acqMgr.states, (std::vector<int>{0, 1}));
    Post(PE2ME_NEW_PWR_STATE, 0);
    Run(1000);
    Post(ME2ME_LP_NEW_MEAS, 1);
    Run(0);
    EXPECT_EQ(acqMgr.states, (std::vector<int>{0, 1, 0}));
}

// Entering takes seven satellites and leaving takes fewer than five, so five and six change
// nothing. One expected decision is the start-up 0 alone, two add the entry, and three add the
// exit, which the last case forces with four satellites.
TEST_F(PmmTest, five_or_six_satellites_neither_enter_nor_leave) {
    struct Case {
        int inPowerSave;
        int satellites;
        int expectedDecisions;
    } cases[] = {{0, 5, 1}, {0, 6, 1}, {1, 5, 2}, {1, 6, 2}, {1, 4, 3}};
    for (const Case& c : cases) {
        RecordingEngine engine2;
        LxHsmEventPump pump2;
        LxMeEvtRouter router2(&pump2);
        AcqMgrDouble acq2;
        router2.RegisterAcqMgr(&acq2);
        mePMM pmm2(mePMM::kZone, mePMM::kPriority, &router2, aid, nullptr);
        pmm2.Start();
        const LxHsmEvent consent{PE2ME_NEW_PWR_STATE, 1};
        const LxHsmEvent meas{ME2ME_LP_NEW_MEAS, 0};
        router2.PostToPmm(&consent);
        auto set = [this, &engine2](int n) {
            Deliver(aid, Strong(n, -120.0f), engine2.host.nowMs);
        };
        if (c.inPowerSave != 0) {
            set(7);
            router2.PostToPmm(&meas);
            pump2.Run(nullptr, nullptr);
            engine2.host.nowMs += 6001;
            engine2.utils.UpdateTimeMs();
            pump2.Run(nullptr, nullptr);
        }
        set(c.satellites);
        for (int i = 0; i < 3; ++i) {
            engine2.host.nowMs += 1000;
            engine2.utils.UpdateTimeMs();
            router2.PostToPmm(&meas);
            pump2.Run(nullptr, nullptr);
        }
        // Longer than the 6000 ms wait, so a confirmation wrongly begun by five or six satellites
        // would show up as an extra decision.
        engine2.host.nowMs += 7000;
        engine2.utils.UpdateTimeMs();
        pump2.Run(nullptr, nullptr);
        EXPECT_EQ(acq2.states.size(), static_cast<size_t>(c.expectedDecisions))
            << c.inPowerSave << " " << c.satellites;
    }
}

TEST_F(PmmTest, counts_only_clean_strong_gps_and_glonass_measurements) {
    using M = LxMeDspMeas;
    const std::vector<uint32_t> noEpoch = {M::kTimeValid, M::kCodePeakValid,
                                           M::kSignalStrengthValid, M::kDopplerValid};
    const std::vector<uint32_t> noLevel = {M::kTimeValid, M::kCodePeakValid, M::kEpochCountValid,
                                           M::kDopplerValid};
    const std::vector<uint32_t> noPeak = {M::kTimeValid, M::kEpochCountValid,
                                          M::kSignalStrengthValid, M::kDopplerValid};
    // A superset of the default flags must pass too, which rules out a comparison for exact
    // equality.
    const std::vector<uint32_t> more = {
        M::kTimeValid,    M::kCodePeakValid, M::kEpochCountValid, M::kSignalStrengthValid,
        M::kDopplerValid, M::kCarrierValid,  M::kCnoValid};
    Deliver(aid,
            {
                {5, -141.9f},                           // counted
                {60, -130.0f},                          // GLONASS: counted
                {6, -142.0f},                           // exactly the threshold
                {40, -120.0f},                          // SBAS
                {67, -120.0f},                          // QZSS
                {7, -120.0f, noEpoch},                  // no epoch count
                {8, -120.0f, noLevel},                  // no signal strength
                {9, -120.0f, noPeak},                   // no code peak
                {10, -120.0f, Report().flags, M::MODE1_NOT_HACQ},  // an acquisition
                {11, -120.0f, more},                    // more flags than needed: counted
                {12, -125.0f, Report().flags, M::HSS},  // the tracking loops: counted
                {13, -126.0f, Report().flags, M::PMM},  // power-mode tracking: counted
                {14, -120.0f, Report().flags, M::BIT2D},  // a bit sync: not tracked yet
            },
            engine.host.nowMs);
    ASSERT_EQ(aid->GetMsmtSet().meas[12].svId, 67);  // all thirteen in the set, in id order
    EXPECT_EQ(pmm.PmmSvCounter(mePMM::kThresholdDbm), 5);
    // Counting goes in id order: 5, 11, 12, 13, 60. Satellite 12 is therefore the third, at -125,
    // and 60 the fifth, although it was delivered second.
    EXPECT_TRUE(engine.host.Logged("PMM::me PmmSvCounter SvCount = 3, SS =-125.0 \n"));
    EXPECT_TRUE(engine.host.Logged("PMM::me PmmSvCounter SvCount = 4, SS =-126.0 \n"));
    EXPECT_TRUE(engine.host.Logged("PMM::me PmmSvCounter SvCount = 5, SS =-130.0 \n"));
}

// The inner braces end the life of other while router2 still exists, so the cleared registration
// can be read back afterwards.
TEST_F(PmmTest, unregisters_from_the_router_when_destroyed) {
    LxHsmEventPump pump2;
    LxMeEvtRouter router2(&pump2);
    {
        mePMM other(mePMM::kZone, 70, &router2, aid, nullptr);
        other.Start();
        EXPECT_EQ(router2.GetPmm(), &other);
    }
    EXPECT_EQ(router2.GetPmm(), nullptr);
}

}  // namespace
