// The location service's learning on the daemon's host of the library, over
// the real GNSS engine on the simulated chip: while the receiver fixes, the
// host's WLAN scans and radio reports pair the access points heard and the
// serving cell with the fixes; they then stand in the learned databases at
// the receiver's place,
// and stay there when the library is ended and started again.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "engine/frame/LxRequest.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/IVlmrGpsHalLog.h"
#include "gpsd/LbsConfig.h"
#include "gpsd/lbs/LbsContext.h"
#include "ipc/SelectManager.h"
#include "ipc/TimerManager.h"
#include "ipc/tests/IpcTestLoop.h"
#include "location_service/library/LXLBSEngine.h"
#include "location_service/library/LxLbsApi.h"
#include "location_service/library/managers/LbsRilMgr.h"
#include "location_service/library/managers/LbsWlanMgr.h"
#include "testsupport/TempDir.h"
#include "testsupport/chipsim/tests/ChipSimEngineRig.h"

namespace velmora {
namespace {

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

LbsContext* g_context = nullptr;

// The library runs on the host's clock, which here is the simulation's.
uint32_t SimulatedHostMs() {
    return chipsim_rig::g_host->nowMs;
}

// Each fix report reaches the engine's requester and the library's host,
// as the daemon's own fix callback hands it on.
void OnFix(LxRequest* request, const LxPeFixReport* report) {
    chipsim_rig::OnResponse(request, report);
    if (g_context != nullptr && report != nullptr) {
        g_context->OnResponse(reinterpret_cast<const LxFixStatus*>(report));
    }
}

struct AccessPoint {
    uint8_t mac[6];
    int8_t rssi;
};
// Access points around the simulated receiver.
constexpr AccessPoint kNearby[] = {
    {{0x02, 0x11, 0x22, 0x33, 0x44, 0x01}, -48},
    {{0x02, 0x11, 0x22, 0x33, 0x44, 0x02}, -61},
    {{0x02, 0x11, 0x22, 0x33, 0x44, 0x03}, -74},
};

// The serving GSM cell at the receiver's place.
LbsRilCell ServingCell() {
    LbsRilCell cell;
    cell.type = kLbsRadioGsm;
    cell.mcc = 440;
    cell.mnc = 10;
    cell.lac = 1234;
    cell.ci = 5678;
    cell.gsmPresent =
        LbsRilCell::kArfcnPresent | LbsRilCell::kBsicPresent | LbsRilCell::kRxLevPresent;
    cell.arfcn = 62;
    cell.bsic = 17;
    cell.rxLev = 40;
    return cell;
}

class LbsLearning : public chipsim_rig::Rig {
  protected:
    void SetUp() override {
        chipsim_rig::Rig::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        GpsHalSetLogBackend(&log_);
        HalPlatf& platf = HalPlatf::Instance();
        platf.cLogEnabled = true;
        HalPlatfConfig::Instance().HalLogLevel = 5;
        snprintf(platf.acNvStoDir, sizeof(platf.acNvStoDir), "%s/", dir_.path().c_str());
        LbsConfig::Instance().Reset();
        LbsConfig::Values& v = LbsConfig::Instance().values;
        snprintf(v.LbsServer, sizeof(v.LbsServer), "127.0.0.1");
        v.LbsCellEnable = 1;
        v.LbsWlanEnable = 1;
        v.LbsLog = 1;
        ASSERT_EQ(loop_.Init(), 0);
        ASSERT_EQ(loop_.AddSelectHandler(&ticker_), 0);
        ASSERT_EQ(timers_.Init(), 0);
        LbsContext::SetClock(&SimulatedHostMs);
    }
    void TearDown() override {
        g_context = nullptr;
        context_.reset();
        LbsContext::SetClock(nullptr);
        LbsConfig::Instance().Reset();
        GpsHalSetLogBackend(nullptr);
        if (HasFailure()) {
            std::cerr << log_.Text();
        }
        chipsim_rig::Rig::TearDown();
    }

    void StartEngineAndLibrary() {
        LxRequest* request = LxRequest::MakePosReqPeriodic(1000, 600, 50, nullptr, nullptr, 0);
        ASSERT_NE(request, nullptr);
        request->SetOnResponse(&OnFix);
        ASSERT_EQ(engine_->StartRequest(request), 1u);
        context_ = std::make_unique<LbsContext>();
        context_->SetLinks(&links_);
        context_->Init(engine_, &loop_, &timers_);
        g_context = context_.get();
        ASSERT_NE(LxLbsInstance(), nullptr);
    }

    // One host scan that heard the given access points.
    static void Scan(std::initializer_list<AccessPoint> heard) {
        LbsWlanRecord record;
        record.type = LbsWlanRecord::kTypeScan;
        for (const AccessPoint& ap : heard) {
            LbsWlanScanList::AccessPoint& to = record.scan.accessPoints[record.scan.count++];
            std::copy(std::begin(ap.mac), std::end(ap.mac), to.mac);
            to.rssi = ap.rssi;
        }
        LxLbsWlanNotify(&record);
    }

    // One host radio report with the serving cell.
    static void CellReport() {
        LbsRilRecord record;
        record.type = LbsRilRecord::kTypeServingCell;
        record.servingCellCount = 1;
        record.servingCells[0] = ServingCell();
        LxLbsRilNotify(&record);
    }

    // Runs the chip, the engine and the host's loop for `ms` simulated
    // milliseconds, scanning every `everyMs`.
    void RunScanning(uint32_t ms, uint32_t everyMs, std::initializer_list<AccessPoint> heard) {
        for (uint32_t t = 0; t < ms; t += everyMs) {
            Run(everyMs);
            loop_.PerformOneWaitAndProcess();
            Scan(heard);
            CellReport();
        }
    }

    // The serving cell stands in the learned database near the receiver.
    static void ExpectCellLearnedHere() {
        LbsRilMgr* ril = LxLbsInstance()->GetRilMgr();
        ASSERT_NE(ril, nullptr);
        LbsCellMeas meas;
        ASSERT_NE(ril->FirstCellMatch(ServingCell(), meas), 0)
            << "the serving cell was not learned";
        EXPECT_LT(DistanceFromReceiverM(meas.latitude, meas.longitude), 30.0)
            << meas.latitude << " " << meas.longitude;
    }

    // Each nearby access point stands in the learned database within 30 m
    // of the receiver.
    static void ExpectLearnedHere() {
        LbsWlanMgr* wlan = LxLbsInstance()->GetWlanMgr();
        ASSERT_NE(wlan, nullptr);
        for (const AccessPoint& ap : kNearby) {
            LbsWlanApFix fix;
            ASSERT_NE(wlan->FindAp(ap.mac, fix), 0) << "not learned: rssi " << int(ap.rssi);
            EXPECT_EQ(fix.downloaded, 0);
            EXPECT_LT(DistanceFromReceiverM(fix.latitude, fix.longitude), 30.0)
                << fix.latitude << " " << fix.longitude;
        }
    }

    // Metres along the ground from the simulated receiver (WGS-84).
    static double DistanceFromReceiverM(double latDeg, double lonDeg) {
        const double* x = testsupport::kChipSimStationEcef;
        const double a = 6378137.0, e2 = 6.69437999014e-3;
        const double p = std::hypot(x[0], x[1]);
        double lat = std::atan2(x[2], p * (1.0 - e2));
        for (int i = 0; i < 5; ++i) {
            const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
            const double h = p / std::cos(lat) - n;
            lat = std::atan2(x[2], p * (1.0 - e2 * n / (n + h)));
        }
        constexpr double kRad = M_PI / 180.0;
        const double lat0 = lat / kRad;
        const double lon0 = std::atan2(x[1], x[0]) / kRad;
        const double north = (latDeg - lat0) * kRad * 6371000.0;
        const double east = (lonDeg - lon0) * kRad * 6371000.0 * std::cos(lat0 * kRad);
        return std::hypot(north, east);
    }

    testsupport::TempDir dir_;
    LineLog log_;
    Links links_;
    testing::LoopTicker ticker_;
    SelectManager loop_{"LbsLearning"};
    TimerManager timers_{&loop_};
    std::unique_ptr<LbsContext> context_;
};

TEST_F(LbsLearning,
       cells_and_access_points_heard_while_fixing_are_learned_and_kept_over_a_restart) {
    StartEngineAndLibrary();
    // The receiver's place hears the three nearby access points and its
    // serving cell every 3 s.
    // Before the first fix a scan has no position to pair with.
    RunScanning(9000, 3000, {kNearby[0], kNearby[1], kNearby[2]});
    ASSERT_TRUE(host_.fixes.empty()) << "the sky fixed sooner than this test expects";
    LbsWlanApFix none;
    ASSERT_NE(LxLbsInstance()->GetWlanMgr(), nullptr);
    EXPECT_EQ(LxLbsInstance()->GetWlanMgr()->FindAp(kNearby[0].mac, none), 0);
    LbsCellMeas noCell;
    ASSERT_NE(LxLbsInstance()->GetRilMgr(), nullptr);
    EXPECT_EQ(LxLbsInstance()->GetRilMgr()->FirstCellMatch(ServingCell(), noCell), 0);
    // Scans go on until half a minute after the first fix.
    for (int i = 0; i < 60 && host_.fixes.empty(); ++i) {
        RunScanning(3000, 3000, {kNearby[0], kNearby[1], kNearby[2]});
    }
    ASSERT_FALSE(host_.fixes.empty()) << "no fix";
    RunScanning(30000, 3000, {kNearby[0], kNearby[1], kNearby[2]});
    ExpectLearnedHere();
    ExpectCellLearnedHere();
    // The daemon's host ends the library and starts it again (a restart of
    // the daemon): the learned database comes back from its file.
    g_context = nullptr;
    context_.reset();
    ASSERT_EQ(LxLbsInstance(), nullptr);
    context_ = std::make_unique<LbsContext>();
    context_->SetLinks(&links_);
    context_->Init(engine_, &loop_, &timers_);
    g_context = context_.get();
    ASSERT_NE(LxLbsInstance(), nullptr);
    ExpectLearnedHere();
    ExpectCellLearnedHere();
}

}  // namespace
}  // namespace velmora
