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

class AidFilterDouble : public LxMeMeasAidFilter {
  public:
    const LxMeMsmtSet& GetMsmtSet() const override { return set; }
    LxMeMsmtSet set;
};

void Fill(LxMeSigMeas& m, uint16_t svId, float dbm, uint32_t flags = 0x302, uint32_t mode = 1) {
    m.Reset(svId);
    m.statusFlags.SetWord(0, flags);
    m.signalStrengthDbm = dbm;
    m.measurementMode = mode;
}

class PmmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine.host.nowMs = 10000;
        router.RegisterAcqMgr(&acqMgr);
        pmm.Start();
        Run(0);
    }
    void Satellites(int n, float dbm = -130.0f) {
        aid.set.Clear();
        for (int i = 0; i < n; ++i) {
            Fill(aid.set.meas[i], static_cast<uint16_t>(i + 1), dbm);
        }
    }
    void Post(uint8_t signal, uint8_t parameter = 0) {
        const LxHsmEvent e{signal, parameter};
        router.PostToPmm(&e);
    }
    void Run(uint32_t advanceMs) {
        engine.host.nowMs += advanceMs;
        engine.utils.UpdateTimeMs();
        pump.Run(nullptr, nullptr);
    }
    // One heartbeat of the running acquisition manager.
    void Heartbeat(uint32_t afterMs = 1000) {
        Run(afterMs);
        Post(ME2ME_LP_NEW_MEAS);
        Run(0);
    }

    RecordingEngine engine;
    LxHsmEventPump pump;
    LxMeEvtRouter router{&pump};
    AcqMgrDouble acqMgr;
    AidFilterDouble aid;
    mePMM pmm{mePMM::kZone, mePMM::kPriority, &router, &aid, nullptr};
};

TEST_F(PmmTest, starts_in_normal_mode_and_says_so) {
    EXPECT_EQ(acqMgr.states, std::vector<int>{0});
    EXPECT_EQ(router.GetPmm(), &pmm);
    EXPECT_FALSE(pmm.PeAllowsLowPower());
}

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
        AidFilterDouble aid2;
        router2.RegisterAcqMgr(&acq2);
        mePMM pmm2(mePMM::kZone, mePMM::kPriority, &router2, &aid2, nullptr);
        pmm2.Start();
        const LxHsmEvent consent{PE2ME_NEW_PWR_STATE, 1};
        const LxHsmEvent meas{ME2ME_LP_NEW_MEAS, 0};
        router2.PostToPmm(&consent);
        auto set = [&aid2](int n) {
            aid2.set.Clear();
            for (int i = 0; i < n; ++i) {
                Fill(aid2.set.meas[i], static_cast<uint16_t>(i + 1), -120.0f);
            }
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
        engine2.host.nowMs += 7000;
        engine2.utils.UpdateTimeMs();
        pump2.Run(nullptr, nullptr);
        EXPECT_EQ(acq2.states.size(), static_cast<size_t>(c.expectedDecisions))
            << c.inPowerSave << " " << c.satellites;
    }
}

TEST_F(PmmTest, counts_only_clean_strong_gps_and_glonass_measurements) {
    aid.set.Clear();
    Fill(aid.set.meas[0], 5, -141.9f);             // counted
    Fill(aid.set.meas[1], 60, -130.0f);            // GLONASS: counted
    Fill(aid.set.meas[2], 6, -142.0f);             // exactly the threshold
    Fill(aid.set.meas[3], 40, -120.0f);            // SBAS
    Fill(aid.set.meas[4], 67, -120.0f);            // QZSS
    Fill(aid.set.meas[5], 7, -120.0f, 0x102);      // no epoch count
    Fill(aid.set.meas[6], 8, -120.0f, 0x202);      // no signal strength
    Fill(aid.set.meas[7], 9, -120.0f, 0x300);      // no code peak
    Fill(aid.set.meas[8], 10, -120.0f, 0x302, 2);  // another mode
    Fill(aid.set.meas[9], 11, -120.0f, 0xFFFF);    // more flags than needed: counted
    EXPECT_EQ(pmm.PmmSvCounter(mePMM::kThresholdDbm), 3);
    EXPECT_TRUE(engine.host.Logged("PMM::me PmmSvCounter SvCount = 3, SS =-120.0 \n"));
}

TEST_F(PmmTest, unregisters_from_the_router_when_destroyed) {
    LxHsmEventPump pump2;
    LxMeEvtRouter router2(&pump2);
    {
        mePMM other(mePMM::kZone, 70, &router2, &aid, nullptr);
        other.Start();
        EXPECT_EQ(router2.GetPmm(), &other);
    }
    EXPECT_EQ(router2.GetPmm(), nullptr);
}

}  // namespace
