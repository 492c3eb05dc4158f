#pragma once

// The fixture of the SUPL session scenarios: the daemon's SUPL adapter and
// SUPL engine over the real GNSS engine product on the simulated chip,
// talking TLS to the scripted server through the daemon's loop.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "engine/assistance/LxAsstStatus.h"
#include "engine/frame/LxEngine.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/product/LxEngineProduct.h"
#include "engine/replay/LxDebugProxy.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPosEng.h"
#include "gpsd/AGpsRilInterfaceImpl.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsNiInterfaceImpl.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/IVlmrGpsHalLog.h"
#include "gpsd/LxPlatfTimer.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/supl/LxSuplHalAndroid.h"
#include "gpsd/supl/SuplTls.h"
#include "ipc/SelectManager.h"
#include "ipc/TimerManager.h"
#include "testsupport/chipsim/NavMessage.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/chipsim/tests/ChipSimEngineRig.h"
#include "testsupport/suplserver/SuplAssistanceFromRinex.h"
#include "testsupport/suplserver/SuplServer.h"
#include "testsupport/suplserver/TestCertificate.h"

namespace velmora {
namespace supl_scenario {

using namespace std::chrono_literals;
using testsupport::ScriptedSuplAssistance;
using testsupport::ScriptedSuplFault;
using testsupport::ScriptedSuplOptions;
using testsupport::ScriptedSuplServer;
using testsupport::TestCertificate;

inline constexpr const char* kServerName = "slp.scripted.test";
// Along a meridian, near enough for the distance of a first fix.
inline constexpr double kMetresPerDegree = 111195.0;
// The simulated ranges put a first fix within a few metres; one drawn
// toward a reference tens of metres away is farther off.
inline constexpr double kFirstFixToleranceM = 20.0;

// The SLP name resolves to the scripted server's loopback port.
class LoopbackResolver : public ISlpResolver, public IDns {
  public:
    void SetFqdn(const char*, int) override {}
    IDns* Resolver() override { return this; }
    int Resolve(IDnsEvents* events) override {
        DnsAddress address;
        address.host = kServerName;
        address.port = std::to_string(port);
        address.address.sin_family = AF_INET;
        address.address.sin_port = htons(static_cast<uint16_t>(port));
        address.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        events->OnResolved(this, &address);
        return 0;
    }
    int port = 0;
};

// The daemon's SUPL reporter, keeping the session's events.
class EventReporter : public LxSuplReporter {
  public:
    void ReportNetworkEvent(uint32_t, int32_t) override {}
    void SetPositioningMode(int32_t mode) override { mode_ = mode; }
    void ReportFixEnd(int32_t) override {}
    void ReportFixStart(int32_t) override {}
    void SetSessionKind(int32_t kind) override { kind_ = kind; }
    void StartNetworkSession(int32_t) override {}
    void EndNetworkActivity(uint32_t, int32_t) override {}
    int32_t GetPositioningMode() override { return mode_; }
    int32_t GetSessionKind() override { return kind_; }
    void OpenLogSession(const void*) override {}
    void WriteEvent(int32_t event, const char*, size_t) override { events.push_back(event); }
    void WritePdu(int32_t, const uint8_t*, size_t) override {}
    std::vector<int32_t> events;

  private:
    int32_t mode_ = 0;
    int32_t kind_ = 0;
};

// The daemon's log lines, kept for the test to read and show.
class LineLog : public IVlmrGpsHalLog {
  public:
    void WriteLineFmtV(int, const char* format, va_list args, bool) override {
        char line[2048];
        vsnprintf(line, sizeof(line), format, args);
        std::function<void(const char*)> onLine;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (getenv("SCENARIO_LOG") != nullptr)
                fprintf(stderr, "%s", line);
            text_ += line;
            if (text_.empty() || text_.back() != '\n') {
                text_ += '\n';
            }
            onLine = onLine_;
        }
        if (onLine) {
            onLine(line);
        }
    }
    // Called with every line as it is written, on the writer's thread.
    void SetOnLine(std::function<void(const char*)> onLine) {
        std::lock_guard<std::mutex> lock(mutex_);
        onLine_ = std::move(onLine);
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

  private:
    std::mutex mutex_;
    std::string text_;
    std::function<void(const char*)> onLine_;
};

// The simulated time of the first valid fix the request's responses carry.
inline uint32_t g_firstValidFixMs = 0;
inline void OnResponseTimed(LxRequest* request, const LxPeFixReport* report) {
    chipsim_rig::OnResponse(request, report);
    if (g_firstValidFixMs == 0 && report != nullptr && report->fixValid != 0) {
        g_firstValidFixMs = chipsim_rig::g_host->nowMs;
    }
}

// The framework's radio side: it is asked for the serving cell.
inline int g_cellAsks = 0;
inline void RequestRefLoc(uint32_t) {
    ++g_cellAsks;
}
inline void RequestSetId(uint32_t) {}

// A serving cell as the radio side describes it.
inline AGpsRefLocation Cell(uint16_t type, uint16_t mcc, uint16_t mnc, uint16_t lac, uint32_t cid) {
    AGpsRefLocation cell{};
    cell.type = type;
    cell.u.cellID.type = type;
    cell.u.cellID.mcc = mcc;
    cell.u.cellID.mnc = mnc;
    cell.u.cellID.lac = lac;
    cell.u.cellID.cid = cid;
    return cell;
}

// Wakes the loop every 50 ms, so that the test sees the server's end
// even when the daemon has nothing to wait for.
class Tick : public LxPlatfTimer {
  public:
    const char* GetName() const override { return "scenario-tick"; }
    void OnTimer() override { Arm(50); }
};

// The daemon's SUPL adapter and SUPL engine over the real GNSS engine
// product on the simulated chip, talking TLS to the scripted server through
// the daemon's loop.
class SuplSession : public chipsim_rig::Rig {
  protected:
    void SetUp() override {
        chipsim_rig::Rig::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(cert_.ok()) << cert_.Log();
        ASSERT_TRUE(TheLoop().ok);
        GpsHalSetLogBackend(&log_);
        HalPlatf::Instance().cLogEnabled = true;
        HalPlatfConfig::Instance().HalLogLevel = 9;
        SuplConfig::Instance().Reset();
        SetCfg("tlsCertPath", cert_.AuthorityPem().c_str());
        SetCfg("acSuplServer", kServerName);
        SuplConfig::Values& v = SuplConfig::Instance().values;
        const uint8_t imsi[8] = {0x13, 0x20, 0x06, 0x21, 0x43, 0x65, 0x87, 0xF9};
        v.setIdKind = SuplTls::kSetIdImsi;
        memcpy(v.setId, imsi, sizeof(imsi));
        EngineLines().clear();
        KeepingEngineLines() = false;
        LineClock() = chip_.get();
        if (getenv("SCENARIO_ENGINE_LOG") != nullptr) {
            engine_->SetOnSysLogLine(&KeepEngineLine);
        }
        hal_.SetReporter(&reporter_);
        hal_.SetResolver(&resolver_);
        ASSERT_NE(hal_.InitEngine(engine_), nullptr);
        SuplSetIdRecord id;
        id.kind = SuplSetIdRecord::kImsi;
        memcpy(id.value, imsi, sizeof(imsi));
        id.length = sizeof(imsi);
        hal_.SetId(id);
        tick_.SetTimerManager(&timers_);
        rilCallbacks_.request_refloc = &RequestRefLoc;
        rilCallbacks_.request_setid = &RequestSetId;
        AGpsRilInterfaceImpl::Instance().SetTimerManager(&timers_);
        AGpsRilInterfaceImpl::Instance().init(&rilCallbacks_);
    }
    void TearDown() override {
        KeepingEngineLines() = false;
        LineClock() = nullptr;
        SuplConfig::Instance().Reset();
        GpsHalSetLogBackend(nullptr);
        if (HasFailure()) {
            std::cerr << log_.Text();
        }
        chipsim_rig::Rig::TearDown();
    }
    static void SetCfg(const char* key, const char* value) {
        ASSERT_EQ(SuplConfig::Instance().SetCfgValue(key, value), 0) << key;
    }
    // A SET-initiated session for ephemerides, almanac, ionosphere, UTC,
    // reference time and location and acquisition assistance; the serving
    // GSM cell and then the end of the cell list, as the radio side hands
    // them over; the loop runs until the server's script ends.
    // With `networkInitiated` the server's SUPL INIT reaches the SET as the
    // radio side hands it over, instead of the SET's request.
    void RunSession(ScriptedSuplServer& server, bool networkInitiated = false) {
        ASSERT_GT(server.Port(), 0) << server.Error();
        resolver_.port = server.Port();
        LxAsstStatus status;
        status.flags = 0xFFFF;
        status.requestWords[1] = 50;
        tick_.Arm(50);
        int answered = g_cellAsks;
        if (networkInitiated) {
            std::vector<uint8_t> init = server.SuplInit();
            AGpsRilInterfaceImpl::Instance().ni_message(init.data(), init.size());
        } else {
            hal_.StartSuplSession(&status, 0);
            if (SuplConfig::Instance().values.SuplFixedCellID == 0) {
                ASSERT_EQ(g_cellAsks, answered + 1);
            }
        }
        const AGpsRefLocation cell = cell_;
        // The radio side answers each request for the cell from the loop.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!server.Done() && std::chrono::steady_clock::now() < deadline) {
            if (answered < g_cellAsks) {
                answered = g_cellAsks;
                AGpsRilInterfaceImpl::Instance().set_ref_location(&cell, sizeof(cell));
            }
            loop_.PerformOneWaitAndProcess();
            // The chip and the engine: 50 simulated ms per pass of the loop,
            // unless the test steps them itself.
            if (step_) {
                step_();
            } else {
                Run(50);
            }
            ApplyEngineLog();
            simTowS_ = chip_->GpsTime().towS;
            if (assistanceSentMs_ == 0 && server.Pdus().size() >= 4) {
                assistanceSentMs_ = host_.nowMs;
            }
        }
        // What the SET does after the server's last PDU: its close.
        for (int i = 0; i < 50 && hal_.Engine()->Connected(); ++i) {
            loop_.PerformOneWaitAndProcess();
        }
        tick_.Disarm();
        ASSERT_TRUE(server.Done());
    }
    // The server's sample assistance dated at the simulated chip's time: a
    // reference time weeks away from the sky's own is a time fault, which
    // the engine recovers from by starting its jobs again.
    ScriptedSuplAssistance Dated() {
        ScriptedSuplAssistance a = ScriptedSuplAssistance::Default();
        a.gpsWeek = static_cast<int>(chip_->GpsTime().week % 1024);
        a.gpsTow23b = static_cast<uint32_t>(chip_->GpsTime().towS * 100.0 / 8.0);
        return a;
    }
    // The engine's log zones the test reads (see EngineLines()), or all of
    // them with SCENARIO_ENGINE_LOG; the engine takes its masks from its
    // settings when it starts, so they are set again on every pass.
    void ApplyEngineLog() {
        if (!engineLogZones_.empty() && !KeepingEngineLines()) {
            KeepingEngineLines() = true;
            engine_->SetOnSysLogLine(&KeepEngineLine);
        }
        LxUtils* utils = LxUtils::Instance();
        if (utils == nullptr) {
            return;
        }
        if (getenv("SCENARIO_ENGINE_LOG") != nullptr) {
            utils->SetLogPriMask(0xFFFFFFFFu);
            utils->SetLogFacMask(0xFFFFFFFFu);
        } else if (!engineLogZones_.empty()) {
            uint32_t priorities = 0;
            uint32_t facilities = 0;
            for (const uint8_t zone : engineLogZones_) {
                priorities |= 1u << (zone & 7u);
                facilities |= 1u << (zone >> 3);
            }
            utils->SetLogPriMask(priorities);
            utils->SetLogFacMask(facilities);
        }
    }
    // The engine's log lines of the zones in engineLogZones_, kept from
    // the start of the test, each with the simulated GPS time it came at.
    struct EngineLine {
        testsupport::SimGpsTime time;
        std::string text;
    };
    static std::vector<EngineLine>& EngineLines() {
        static std::vector<EngineLine> lines;
        return lines;
    }
    static bool& KeepingEngineLines() {
        static bool keep = false;
        return keep;
    }
    static testsupport::ChipSim*& LineClock() {
        static testsupport::ChipSim* chip = nullptr;
        return chip;
    }
    static void KeepEngineLine(LxEngine*, const char* line) {
        if (KeepingEngineLines() && LineClock() != nullptr) {
            EngineLines().push_back({LineClock()->GpsTime(), line});
        }
        if (getenv("SCENARIO_ENGINE_LOG") != nullptr) {
            fputs(line, stderr);
        }
    }
    static std::vector<std::string> Messages(ScriptedSuplServer& server) {
        std::vector<std::string> out;
        for (const testsupport::ScriptedSuplPdu& p : server.Pdus()) {
            out.push_back((p.fromServer ? "> " : "< ") + p.message);
        }
        return out;
    }

    double AssistedStartS(double offsetM, double* horizontalErrorM = nullptr);
    // The server's assistance from the simulated sky's broadcast file at the
    // chip's time when the server sends it, the reference point `offsetM`
    // above the receiver; the returned function runs on the server's thread.
    std::function<ScriptedSuplAssistance()> SkyAssistance(double offsetM);
    // Whether the receiver is on its way to sleep; the engine's position
    // side exists once the chip has started.
    static bool InStandby() {
        LxPosEng* pe = LxDebugProxy::Live()->Impl().PosEng();
        return pe != nullptr && pe->ReqSm().InStandby();
    }

    // The engine log zones a test reads through EngineLines().
    std::vector<uint8_t> engineLogZones_;
    // When set, each pass of the session's loop runs this instead of 50 ms
    // of the chip and the engine.
    std::function<void()> step_;
    // The serving cell the radio side hands over when asked.
    AGpsRefLocation cell_ = Cell(AGPS_REF_LOCATION_TYPE_GSM_CELLID, 262, 1, 0x1234, 0x5678);

    LineLog log_;
    Tick tick_;
    std::atomic<double> simTowS_{0.0};
    uint32_t assistanceSentMs_ = 0;
    AGpsRilCallbacks rilCallbacks_{};
    TestCertificate cert_{kServerName};
    // The daemon's one loop and timer manager: the radio side binds its
    // timer once per process.
    struct Loop {
        Loop() : ok(loop.Init() == 0 && timers.Init() == 0) {}
        SelectManager loop{"scenario"};
        TimerManager timers{&loop};
        bool ok;
    };
    static Loop& TheLoop() {
        static Loop l;
        return l;
    }
    SelectManager& loop_ = TheLoop().loop;
    TimerManager& timers_ = TheLoop().timers;
    LxSuplHalAndroid hal_{&loop_, &timers_};
    EventReporter reporter_;
    LoopbackResolver resolver_;
};

// Fixture part of the assisted starts: the server's assistance is the
// simulated sky's own (its broadcast file's ephemerides, the chip's GPS time
// when the SUPL POS leaves with the TOW assist of the broadcast, a reference
// point `offsetM` above the receiver);
// the engine's periodic request then fixes. Returns how long after the
// assistance the first fix came (simulated seconds), -1 when none came
// within 120 s; `horizontalErrorM` takes the first fix's horizontal distance
// from the receiver.
inline double SuplSession::AssistedStartS(double offsetM, double* horizontalErrorM) {
    LxRequest* request = LxRequest::MakePosReqPeriodic(1000, 0, 50, nullptr, nullptr, 0);
    EXPECT_NE(request, nullptr);
    if (request == nullptr) {
        return -1.0;
    }
    request->SetOnResponse(&OnResponseTimed);
    EXPECT_EQ(engine_->StartRequest(request), 1u);
    ScriptedSuplServer server(cert_.ServerPem(), cert_.ServerKey(), SkyAssistance(offsetM));
    const size_t fixesBefore = host_.fixes.size();
    const uint32_t startMs = host_.nowMs;
    // The assistance arrives when the SET hands it to the engine, which the
    // SET's adapter logs; the fix when the engine's response carries it.
    uint32_t aidingMs = 0;
    log_.SetOnLine([&](const char* line) {
        if (aidingMs == 0 && strstr(line, "OnAidingReceived(1)") != nullptr) {
            aidingMs = host_.nowMs;
        }
    });
    g_firstValidFixMs = 0;
    RunSession(server);
    EXPECT_EQ(server.Error(), "");
    EXPECT_GT(assistanceSentMs_, 0u);
    EXPECT_GT(aidingMs, 0u);
    for (int step = 0; step < 120 * 20 && g_firstValidFixMs == 0; ++step) {
        Run(50);
        ApplyEngineLog();
    }
    log_.SetOnLine(nullptr);
    const uint32_t firstFixMs = g_firstValidFixMs;
    std::cout << "session: started " << startMs / 1000.0 << " s, assistance sent "
              << assistanceSentMs_ / 1000.0 << " s, taken in " << aidingMs / 1000.0
              << " s (simulated clock)\n";
    if (firstFixMs == 0) {
        std::cout << "assisted start (reference " << offsetM << " m off): no fix within 120 s\n";
        return -1.0;
    }
    const double ttffS = (firstFixMs - aidingMs) / 1000.0;
    const LxPeFixReport& fix = host_.fixes[fixesBefore];
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double heightM = 0.0;
    testsupport::EcefToLla(testsupport::kChipSimStationEcef, &latDeg, &lonDeg, &heightM);
    const double northM = (fix.latitudeDeg - latDeg) * kMetresPerDegree;
    const double eastM =
        (fix.longitudeDeg - lonDeg) * kMetresPerDegree * std::cos(latDeg * M_PI / 180.0);
    const double errorM = std::hypot(northM, eastM);
    if (horizontalErrorM != nullptr) {
        *horizontalErrorM = errorM;
    }
    std::cout << "assisted start (reference " << offsetM << " m off): first fix " << ttffS
              << " s after the assistance, " << errorM << " m from the receiver\n";
    return ttffS;
}

inline std::function<ScriptedSuplAssistance()> SuplSession::SkyAssistance(double offsetM) {
    const uint32_t week = chip_->GpsTime().week;
    simTowS_ = chip_->GpsTime().towS;
    std::array<double, 3> reference;
    for (int i = 0; i < 3; ++i) {
        reference[i] = testsupport::kChipSimStationEcef[i];
    }
    reference[2] += offsetM;
    std::vector<int> inView;
    for (uint8_t prn = 1; prn <= 32 && inView.size() < 16; ++prn) {
        testsupport::SatView v;
        if (sky_->View(prn, chip_->GpsTime(), &v) && v.elevationDeg >= 0.0) {
            inView.push_back(prn);
        }
    }
    return [this, week, inView, reference] {
        ScriptedSuplAssistance a = testsupport::SuplAssistanceFromRinex(
            Station().nav, week, simTowS_.load(), reference.data(), inView);
        // The telemetry and handover flags the sky broadcasts, for the
        // satellites of the navigation model.
        using testsupport::NavMessage;
        for (const testsupport::ScriptedSuplEphemeris& e : a.ephemerides) {
            a.towAssist.push_back({e.satelliteId, static_cast<int>(NavMessage::kTlmMessage),
                                   static_cast<int>(NavMessage::kHowAntiSpoof),
                                   static_cast<int>(NavMessage::kHowAlert),
                                   static_cast<int>(NavMessage::kTlmReservedBits)});
        }
        return a;
    };
}

}  // namespace supl_scenario
}  // namespace velmora
