#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxSet.h"
#include "engine/replay/LxDebugProxy.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPosEng.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/IVlmrGpsHalLog.h"
#include "gpsd/LbsConfig.h"
#include "gpsd/lbs/LbsContext.h"
#include "ipc/SelectManager.h"
#include "ipc/TimerManager.h"
#include "ipc/tests/IpcTestLoop.h"
#include "location_service/library/LbsConfig.h"
#include "location_service/library/LbsServerConEngine.h"
#include "location_service/library/LxLbsApi.h"
#include "testsupport/TempDir.h"
#include "testsupport/chipsim/tests/ChipSimEngineRig.h"
#include "testsupport/suplserver/Lbs1Server.h"
#include "testsupport/suplserver/SuplAssistanceFromRinex.h"

namespace velmora {
namespace {

using testsupport::ScriptedLbs1Server;

// The daemon's log lines, shown when a check fails.
class LineLog : public IVlmrGpsHalLog {
  public:
    void WriteLineFmtV(int, const char* format, va_list args, bool) override {
        char line[12000];
        vsnprintf(line, sizeof(line), format, args);
        std::lock_guard<std::mutex> lock(mutex_);
        if (getenv("SCENARIO_LOG") != nullptr) {
            fprintf(stderr, "%s", line);
        }
        text_ += line;
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

  private:
    std::mutex mutex_;
    std::string text_;
};

class Links : public ILbsHostLinks {
  public:
    void OnLbsAid(int) override {}
    void OnInjectXEO() override {}
};

std::vector<int32_t> g_syncDone;
void OnSyncDone(int32_t status) {
    g_syncDone.push_back(status);
}

std::array<uint32_t, 4> MessageKey() {
    // The library's own message key, as the daemon's configuration leaves it.
    return ::LbsConfig::kDefaultMsgKey.words;
}

// The daemon's location-service host (its library, connection and storage)
// over the real GNSS engine product on the simulated chip, talking LBS1 to
// the scripted server through the daemon's loop.
class Lbs1Session : public chipsim_rig::Rig {
  protected:
    void SetUp() override {
        chipsim_rig::Rig::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        signal(SIGPIPE, SIG_IGN);
        g_syncDone.clear();
        GpsHalSetLogBackend(&log_);
        HalPlatf& platf = HalPlatf::Instance();
        platf.cLogEnabled = true;
        HalPlatfConfig::Instance().HalLogLevel = 5;
        snprintf(platf.acXeoDir, sizeof(platf.acXeoDir), "%s/xeo/", dir_.path().c_str());
        snprintf(platf.xeoFileName, sizeof(platf.xeoFileName), "orbit.bin");
        snprintf(platf.acNvStoDir, sizeof(platf.acNvStoDir), "%s/", dir_.path().c_str());
        LbsConfig::Instance().Reset();
        LbsConfig::Values& v = LbsConfig::Instance().values;
        snprintf(v.LbsServer, sizeof(v.LbsServer), "127.0.0.1");
        v.LbsCellEnable = 0;
        v.LbsWlanEnable = 0;
        v.LbsLog = 1;
        snprintf(v.LbsTAC, sizeof(v.LbsTAC), "35209900");
        ASSERT_EQ(loop_.Init(), 0);
        ASSERT_EQ(loop_.AddSelectHandler(&ticker_), 0);
        ASSERT_EQ(timers_.Init(), 0);
    }
    void TearDown() override {
        context_.reset();
        LbsConfig::Instance().Reset();
        GpsHalSetLogBackend(nullptr);
        if (HasFailure()) {
            std::cerr << log_.Text();
        }
        chipsim_rig::Rig::TearDown();
    }
    // The engine the daemon runs, behind its debug proxy.
    LxPosEng* Pe() { return LxDebugProxy::Live()->Impl().PosEng(); }

    // The engine with a periodic request, and the daemon's host of the
    // library over it; the satellites above the horizon.
    void StartEngineAndLibrary() {
        LxRequest* request = LxRequest::MakePosReqPeriodic(1000, 60, 50, nullptr, nullptr, 0);
        ASSERT_NE(request, nullptr);
        request->SetOnResponse(&chipsim_rig::OnResponse);
        ASSERT_EQ(engine_->StartRequest(request), 1u);
        Run(1000);
        week_ = chip_->GpsTime().week;
        simTowS_ = chip_->GpsTime().towS;
        for (int i = 0; i < 3; ++i) {
            reference_[i] = testsupport::kChipSimStationEcef[i];
        }
        reference_[2] += 1500.0;
        for (uint8_t prn = 1; prn <= 32 && inView_.size() < 16; ++prn) {
            testsupport::SatView view;
            if (sky_->View(prn, chip_->GpsTime(), &view) && view.elevationDeg >= 0.0) {
                inView_.push_back(prn);
            }
        }
        ASSERT_GE(inView_.size(), 4u);
        context_ = std::make_unique<LbsContext>();
        context_->SetLinks(&links_);
        context_->Init(engine_, &loop_, &timers_);
        ASSERT_NE(LxLbsInstance(), nullptr);
    }
    // The sky's own assistance at the chip's time when the server answers.
    std::function<testsupport::ScriptedSuplAssistance()> Provider() {
        return [this] {
            return testsupport::SuplAssistanceFromRinex(Station().nav, week_, simTowS_.load(),
                                                        reference_, inView_);
        };
    }
    // Time, reference location and navigation model from `server`; the
    // chip runs on while the daemon's loop serves the exchange.
    bool Exchange(ScriptedLbs1Server& server) {
        if (server.Port() <= 0) {
            return false;
        }
        LbsConfig::Instance().values.LbsPort = server.Port();
        LxLbsGpsRequestAssistantData(0, 0x7);
        if (LxLbsSync(0, 0, OnSyncDone) != 0) {
            return false;
        }
        return testing::PumpUntil(loop_, [&] {
            Run(50);
            simTowS_ = chip_->GpsTime().towS;
            return server.Done();
        });
    }
    // The PRNs whose ephemeris the engine holds from assistance.
    std::vector<int> AssistedEphemerides() {
        LxSet96 broadcast, assist, xeo;
        Pe()->Hub().GetGpsEphMgr().GetUsableBySource(&broadcast, &assist, &xeo);
        std::vector<int> out;
        for (int prn = 1; prn <= 32; ++prn) {
            if (assist.IsNotMember(static_cast<uint32_t>(prn)) == 0) {
                out.push_back(prn);
            }
        }
        return out;
    }
    // How far a position is from the simulated receiver (WGS-84, as the
    // reference point was made).
    static double DistanceFromReceiverM(const LxPeAsstPosLla& pos) {
        const double a = 6378137.0, e2 = 6.69437999014e-3;
        const double lat = pos.latDeg * M_PI / 180.0, lon = pos.lonDeg * M_PI / 180.0;
        const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
        const double ecef[3] = {(n + pos.altM) * std::cos(lat) * std::cos(lon),
                                (n + pos.altM) * std::cos(lat) * std::sin(lon),
                                (n * (1.0 - e2) + pos.altM) * std::sin(lat)};
        return std::hypot(ecef[0] - testsupport::kChipSimStationEcef[0],
                          ecef[1] - testsupport::kChipSimStationEcef[1],
                          ecef[2] - testsupport::kChipSimStationEcef[2]);
    }

    testsupport::TempDir dir_;
    LineLog log_;
    Links links_;
    testing::LoopTicker ticker_;
    SelectManager loop_{"Lbs1Scenario"};
    TimerManager timers_{&loop_};
    std::unique_ptr<LbsContext> context_;
    uint32_t week_ = 0;
    std::atomic<double> simTowS_{0.0};
    double reference_[3] = {};
    std::vector<int> inView_;
};

// The library asks the server for time, position and ephemerides while the
// engine runs a periodic request; the server's answer (the simulated sky's
// own ephemerides, the chip's GPS time when it answers, a point 1.5 km from
// the receiver) reaches the engine's time, position and ephemeris managers.
TEST_F(Lbs1Session, the_servers_time_position_and_ephemerides_reach_the_engine) {
    StartEngineAndLibrary();
    ScriptedLbs1Server server(MessageKey(), Provider());
    ASSERT_TRUE(Exchange(server)) << "the exchange did not end: " << server.Error();
    EXPECT_EQ(server.Error(), "");
    EXPECT_EQ(server.RequestMessage(), "LBS_AD_REQ");
    EXPECT_TRUE(server.RequestNamedTheDevice());
    EXPECT_EQ(g_syncDone, std::vector<int32_t>{0});
    // The next epochs apply what came.
    Run(2000);

    ASSERT_TRUE(Pe()->TimeManager()->IsTimeKnown());
    LxPeGpsTimeMs now;
    Pe()->TimeManager()->LmsToGps(Pe()->TimeManager()->GetCurrentLms(), &now);
    const auto chip = chip_->GpsTime();
    EXPECT_EQ(now.week % 1024, chip.week % 1024);
    EXPECT_NEAR(now.msOfWeek / 1000.0, chip.towS, 2.0) << "the server's time, less half the trip";

    LxPeAsstPosLla pos;
    ASSERT_NE(Pe()->Hub().GetPosMgr().GetPosIfValid(&pos), 0);
    EXPECT_EQ(Pe()->Hub().GetPosMgr().GetSource(), LxPeAsstPosMgr::FROM_AGPS);
    EXPECT_NEAR(DistanceFromReceiverM(pos), 1500.0, 100.0)
        << "the server's point, 1.5 km from the receiver";
    EXPECT_EQ(AssistedEphemerides(), inView_);
}

// A broken answer fails the library's exchange with its status, without
// harm to the daemon, and the next exchange brings the assistance.
struct Lbs1FaultCase {
    testsupport::ScriptedLbs1Fault fault;
    const char* name;
    int32_t status;
};

class Lbs1SessionFault : public Lbs1Session, public ::testing::WithParamInterface<Lbs1FaultCase> {};

TEST_P(Lbs1SessionFault, a_broken_answer_fails_the_exchange_and_the_next_one_still_runs) {
    const Lbs1FaultCase& c = GetParam();
    StartEngineAndLibrary();
    {
        ScriptedLbs1Server broken(MessageKey(), Provider(), c.fault);
        ASSERT_TRUE(Exchange(broken)) << "the exchange did not end: " << broken.Error();
        EXPECT_EQ(broken.Error(), "");
        ASSERT_TRUE(testing::PumpUntil(loop_, [&] {
            Run(50);
            return !g_syncDone.empty();
        })) << "the library never ended its exchange";
        EXPECT_EQ(g_syncDone, std::vector<int32_t>{c.status});
        EXPECT_TRUE(AssistedEphemerides().empty()) << "nothing of a broken answer is taken";
    }
    g_syncDone.clear();
    ScriptedLbs1Server server(MessageKey(), Provider());
    ASSERT_TRUE(Exchange(server)) << "the exchange did not end: " << server.Error();
    EXPECT_EQ(server.Error(), "");
    EXPECT_EQ(g_syncDone, std::vector<int32_t>{0});
    Run(2000);
    EXPECT_EQ(AssistedEphemerides(), inView_);
}

INSTANTIATE_TEST_SUITE_P(Faults, Lbs1SessionFault,
                         ::testing::Values(
                             // A body that does not decode is a protocol error.
                             Lbs1FaultCase{testsupport::ScriptedLbs1Fault::kWrongKey, "wrong_key",
                                           LbsServerConEngine::kStatusProtocolError},
                             // The connection closes before the whole answer came: no answer.
                             Lbs1FaultCase{testsupport::ScriptedLbs1Fault::kTruncated, "truncated",
                                           LbsServerConEngine::kStatusNoAnswer}),
                         [](const ::testing::TestParamInfo<Lbs1FaultCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
}  // namespace velmora
