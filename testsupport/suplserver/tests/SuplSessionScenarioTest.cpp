#include <arpa/inet.h>
#include <gtest/gtest.h>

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
#include "supl/asn/tests/TsharkDissection.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/chipsim/tests/ChipSimEngineRig.h"
#include "testsupport/suplserver/SuplAssistanceFromRinex.h"
#include "testsupport/suplserver/SuplServer.h"
#include "testsupport/suplserver/TestCertificate.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedSuplAssistance;
using testsupport::ScriptedSuplFault;
using testsupport::ScriptedSuplOptions;
using testsupport::ScriptedSuplServer;
using testsupport::TestCertificate;

constexpr const char* kServerName = "slp.scripted.test";
// Along a meridian, near enough for the distance of a first fix.
constexpr double kMetresPerDegree = 111195.0;
// The simulated ranges put a first fix within a few metres; one drawn
// toward a reference tens of metres away is farther off.
constexpr double kFirstFixToleranceM = 20.0;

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
uint32_t g_firstValidFixMs = 0;
void OnResponseTimed(LxRequest* request, const LxPeFixReport* report) {
    chipsim_rig::OnResponse(request, report);
    if (g_firstValidFixMs == 0 && report != nullptr && report->fixValid != 0) {
        g_firstValidFixMs = chipsim_rig::g_host->nowMs;
    }
}

// The framework's radio side: it is asked for the serving cell.
int g_cellAsks = 0;
void RequestRefLoc(uint32_t) {
    ++g_cellAsks;
}
void RequestSetId(uint32_t) {}

// A serving cell as the radio side describes it.
AGpsRefLocation Cell(uint16_t type, uint16_t mcc, uint16_t mnc, uint16_t lac, uint32_t cid) {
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
        if (getenv("SCENARIO_ENGINE_LOG") != nullptr) {
            engine_->SetOnSysLogLine([](LxEngine*, const char* line) { fputs(line, stderr); });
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
            if (getenv("SCENARIO_ENGINE_LOG") != nullptr && LxUtils::Instance() != nullptr) {
                LxUtils::Instance()->SetLogPriMask(0xFFFFFFFFu);
                LxUtils::Instance()->SetLogFacMask(0xFFFFFFFFu);
            }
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

// The whole SET-initiated session over TLS: every PDU of both sides decodes
// with the server's own codec, the SET answers the measure-position request
// with an RRLP measure-position response, and the server's SUPL END closes.
TEST_F(SuplSession, a_set_initiated_session_runs_to_its_end_over_tls) {
    ScriptedSuplServer server(cert_.ServerPem(), cert_.ServerKey(), Dated());
    RunSession(server);
    EXPECT_EQ(server.Error(), "");
    EXPECT_EQ(Messages(server),
              (std::vector<std::string>{"< SUPL START", "> SUPL RESPONSE", "< SUPL POS INIT",
                                        "> SUPL POS", "< SUPL POS", "> SUPL END"}));
    EXPECT_NE(server.RrlpResponse().find("<msrPositionRsp>"), std::string::npos)
        << server.RrlpResponse();
    // The SET took in the assistance: the aiding reports of the session.
    EXPECT_NE(log_.Text().find("OnAidingReceived(1)"), std::string::npos);
    std::cout << "RRLP answer: " << server.RrlpResponse() << "\n";
}

// Fixture part of the assisted starts: the server's assistance is the
// simulated sky's own (its broadcast file's ephemerides, the chip's GPS time
// when the SUPL POS leaves, a reference point `offsetM` above the receiver);
// the engine's periodic request then fixes. Returns how long after the
// assistance the first fix came (simulated seconds), -1 when none came
// within 120 s; `horizontalErrorM` takes the first fix's horizontal distance
// from the receiver.
double SuplSession::AssistedStartS(double offsetM, double* horizontalErrorM) {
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

std::function<ScriptedSuplAssistance()> SuplSession::SkyAssistance(double offsetM) {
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
        return testsupport::SuplAssistanceFromRinex(Station().nav, week, simTowS_.load(),
                                                    reference.data(), inView);
    };
}

// An assisted start with ephemerides, time and a reference point 100 m from
// the receiver fixes within 3 simulated seconds of the assistance.
// The reference's uncertainty is about 3 km, so the fix is the satellites'
// own and not drawn toward the reference.
TEST_F(SuplSession, an_assisted_start_fixes_within_three_seconds_of_the_assistance) {
    double errorM = -1.0;
    const double ttffS = AssistedStartS(100.0, &errorM);
    EXPECT_GE(ttffS, 0.0);
    EXPECT_LE(ttffS, 3.0);
    EXPECT_GE(errorM, 0.0);
    EXPECT_LT(errorM, kFirstFixToleranceM);
}

// The same with the reference point 1.5 km off (its uncertainty about 3 km):
// with seven satellites above the mask the first fix is the satellites' own
// solution, neither held back for its distance from the reference nor
// pulled toward it.
TEST_F(SuplSession, an_assisted_start_fixes_from_a_reference_1500_m_off) {
    double errorM = -1.0;
    const double ttffS = AssistedStartS(1500.0, &errorM);
    EXPECT_GE(ttffS, 0.0);
    EXPECT_LE(ttffS, 3.0);
    EXPECT_GE(errorM, 0.0);
    EXPECT_LT(errorM, kFirstFixToleranceM);
}

// The session's quick position request ends at once, and the receiver goes
// to sleep; the server's measure-position request reaches the SET while it
// does, held there until the receiver is in standby. The engine refuses the
// measurement as busy, the SET asks again once the receiver is asleep, and
// the session ends with the SET's position.
TEST_F(SuplSession, a_measurement_asked_while_the_receiver_goes_to_sleep_is_asked_again) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::function<ScriptedSuplAssistance()> sky = SkyAssistance(100.0);
    ScriptedSuplServer server(cert_.ServerPem(), cert_.ServerKey(), [&] {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait_for(lock, 30s, [&] { return release; });
        return sky();
    });
    // 0: run the chip a millisecond at a time until the receiver is in
    // standby; 1: hold it there until the SET was refused; 2: run on.
    int phase = 0;
    bool refused = false;
    log_.SetOnLine([&](const char* line) {
        if (strstr(line, "LxRequest failed to start") != nullptr) {
            refused = true;
        }
    });
    step_ = [&] {
        if (phase == 1) {
            phase = refused ? 2 : 1;
            return;
        }
        if (phase == 2) {
            Run(50);
            return;
        }
        for (int ms = 0; ms < 50 && phase == 0; ++ms) {
            Run(1);
            if (InStandby()) {
                phase = 1;
                std::lock_guard<std::mutex> lock(mutex);
                release = true;
                released.notify_all();
            }
        }
    };
    RunSession(server);
    step_ = nullptr;
    log_.SetOnLine(nullptr);
    EXPECT_EQ(server.Error(), "");
    EXPECT_TRUE(refused) << "the measurement reached a sleeping receiver";
    EXPECT_EQ(Messages(server),
              (std::vector<std::string>{"< SUPL START", "> SUPL RESPONSE", "< SUPL POS INIT",
                                        "> SUPL POS", "< SUPL POS", "> SUPL END"}));
    EXPECT_NE(server.RrlpResponse().find("<locationInfo>"), std::string::npos)
        << server.RrlpResponse();
}

// Sessions as the phone runs them in other settings: the serving cell of
// each kind the radio side reports, or the cell fixed in the configuration
// (the radio side is then not asked), and the SET-assisted method. The
// server reads what the SET sent: the cell in its SUPL START, what it asks
// for in its SUPL POS INIT, what its RRLP answer carries.
struct VariantCase {
    const char* name;
    AGpsRefLocation cell;
    // SuplFixedCellID, SuplFixedMCC, SuplFixedMNC, SuplFixedLAC; null: none.
    const char* fixedCell[4];
    bool setAssisted;
    std::vector<const char*> inStart;  // in the SET's SUPL START
    std::vector<const char*> inPosInit;
    const char* inRrlp;  // in the SET's RRLP answer
};

class SuplSessionVariant : public SuplSession, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(SuplSessionVariant, the_set_reports_its_cell_and_answers_as_asked) {
    const VariantCase& c = GetParam();
    cell_ = c.cell;
    if (c.fixedCell[0] != nullptr) {
        SetCfg("SuplFixedCellID", c.fixedCell[0]);
        SetCfg("SuplFixedMCC", c.fixedCell[1]);
        SetCfg("SuplFixedMNC", c.fixedCell[2]);
        SetCfg("SuplFixedLAC", c.fixedCell[3]);
    }
    ScriptedSuplServer server(cert_.ServerPem(), cert_.ServerKey(), SkyAssistance(100.0));
    ScriptedSuplOptions options;
    options.setAssisted = c.setAssisted;
    server.SetOptions(options);
    const int asksBefore = g_cellAsks;
    RunSession(server);
    EXPECT_EQ(server.Error(), "");
    const std::vector<testsupport::ScriptedSuplPdu> pdus = server.Pdus();
    ASSERT_EQ(Messages(server),
              (std::vector<std::string>{"< SUPL START", "> SUPL RESPONSE", "< SUPL POS INIT",
                                        "> SUPL POS", "< SUPL POS", "> SUPL END"}));
    if (c.fixedCell[0] != nullptr) {
        EXPECT_EQ(g_cellAsks, asksBefore) << "a fixed cell needs no radio side";
    }
    for (const char* text : c.inStart) {
        EXPECT_NE(pdus[0].xer.find(text), std::string::npos) << text << "\n" << pdus[0].xer;
    }
    for (const char* text : c.inPosInit) {
        EXPECT_NE(pdus[2].xer.find(text), std::string::npos) << text << "\n" << pdus[2].xer;
    }
    EXPECT_NE(server.RrlpResponse().find(c.inRrlp), std::string::npos) << server.RrlpResponse();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SuplSessionVariant,
    ::testing::Values(
        VariantCase{
            "gsm_cell",
            Cell(AGPS_REF_LOCATION_TYPE_GSM_CELLID, 262, 1, 0x1234, 0x5678),
            {nullptr, nullptr, nullptr, nullptr},
            false,
            {"<gsmCell>", "<refMCC>262</refMCC>", "<refLAC>4660</refLAC>", "<refCI>22136</refCI>"},
            {"<navigationModelRequested><true/></navigationModelRequested>"},
            "<locationInfo>"},
        VariantCase{"wcdma_cell",
                    Cell(AGPS_REF_LOCATION_TYPE_UMTS_CELLID, 244, 5, 0, 0x0ABCDEF),
                    {nullptr, nullptr, nullptr, nullptr},
                    false,
                    {"<wcdmaCell>", "<refMCC>244</refMCC>", "<refUC>11259375</refUC>"},
                    {},
                    "<locationInfo>"},
        VariantCase{"fixed_gsm_cell",
                    Cell(AGPS_REF_LOCATION_TYPE_GSM_CELLID, 262, 1, 0x1234, 0x5678),
                    {"1234", "310", "26", "77"},
                    false,
                    {"<gsmCell>", "<refMCC>310</refMCC>", "<refMNC>26</refMNC>",
                     "<refLAC>77</refLAC>", "<refCI>1234</refCI>"},
                    {},
                    "<locationInfo>"},
        VariantCase{"fixed_wcdma_cell",
                    Cell(AGPS_REF_LOCATION_TYPE_GSM_CELLID, 262, 1, 0x1234, 0x5678),
                    {"200000", "244", "5", "0"},
                    false,
                    {"<wcdmaCell>", "<refMCC>244</refMCC>", "<refUC>200000</refUC>"},
                    {},
                    "<locationInfo>"},
        // SET-assisted: the SET asks for acquisition assistance, not for
        // ephemerides, and answers with its measurements.
        VariantCase{"set_assisted",
                    Cell(AGPS_REF_LOCATION_TYPE_GSM_CELLID, 262, 1, 0x1234, 0x5678),
                    {nullptr, nullptr, nullptr, nullptr},
                    true,
                    {},
                    {"<navigationModelRequested><false/></navigationModelRequested>",
                     "<acquisitionAssistanceRequested><true/></acquisitionAssistanceRequested>"},
                    "<gps-MeasureInfo>"}),
    [](const ::testing::TestParamInfo<VariantCase>& i) { return std::string(i.param.name); });

// A network-initiated session: the SUPL INIT comes through the radio side,
// the SET connects, and its SUPL POS INIT carries the HMAC of the SUPL INIT
// keyed with the SLP's name; the positioning then runs as in a SET-initiated
// session: the engine, woken by the SET's question for the assistance it
// needs, answers at its next epoch and stays awake for the position request.
TEST_F(SuplSession, a_network_initiated_session_answers_with_the_init_hmac) {
    std::unique_ptr<ScriptedSuplServer> server(ScriptedSuplServer::NetworkInitiated(
        cert_.ServerPem(), cert_.ServerKey(), Dated(), kServerName));
    RunSession(*server, true);
    EXPECT_EQ(server->Error(), "");
    EXPECT_EQ(Messages(*server), (std::vector<std::string>{"< SUPL POS INIT", "> SUPL POS",
                                                           "< SUPL POS", "> SUPL END"}));
    EXPECT_TRUE(server->VerMatched());
}

// A network-initiated session asking for the SET-assisted method: the SET
// asks for acquisition assistance and answers with its measurements.
TEST_F(SuplSession, a_network_initiated_set_assisted_session_answers_with_measurements) {
    ScriptedSuplOptions options;
    options.setAssisted = true;
    std::unique_ptr<ScriptedSuplServer> server(ScriptedSuplServer::NetworkInitiated(
        cert_.ServerPem(), cert_.ServerKey(), SkyAssistance(100.0)(), kServerName, options));
    RunSession(*server, true);
    EXPECT_EQ(server->Error(), "");
    ASSERT_EQ(Messages(*server), (std::vector<std::string>{"< SUPL POS INIT", "> SUPL POS",
                                                           "< SUPL POS", "> SUPL END"}));
    EXPECT_TRUE(server->VerMatched());
    const std::string posInit = server->Pdus()[0].xer;
    EXPECT_NE(posInit.find("<navigationModelRequested><false/></navigationModelRequested>"),
              std::string::npos)
        << posInit;
    EXPECT_NE(server->RrlpResponse().find("<gps-MeasureInfo>"), std::string::npos)
        << server->RrlpResponse();
}

// The framework's side of the network-initiated notifications: what it was
// asked to show.
std::vector<GpsNiNotification> g_notifications;
void OnNotify(GpsNiNotification* notification) {
    g_notifications.push_back(*notification);
}

// A network-initiated session with the SUPL INIT's notification: the user
// is told and, when asked, answers; a denial ends the session with the
// SET's SUPL END and no position.
struct NotificationCase {
    const char* name;
    int notificationType;
    int answer;  // the user's response; 0: none asked
    uint32_t notifyFlags;
    std::vector<std::string> messages;
    int endStatus;  // the SET's SUPL END status; -1: the server ends
};

class SuplSessionNotification : public SuplSession,
                                public ::testing::WithParamInterface<NotificationCase> {};

TEST_P(SuplSessionNotification, the_user_is_told_and_the_answer_decides) {
    const NotificationCase& c = GetParam();
    static GpsNiCallbacks callbacks{&OnNotify, nullptr};
    g_notifications.clear();
    GpsNiInterfaceImpl::Instance().init(&callbacks);
    GpsNiInterfaceImpl::Instance().SetSuplEngine(&hal_);
    ScriptedSuplOptions options;
    options.notificationType = c.notificationType;
    std::unique_ptr<ScriptedSuplServer> server(ScriptedSuplServer::NetworkInitiated(
        cert_.ServerPem(), cert_.ServerKey(), SkyAssistance(100.0)(), kServerName, options));
    // The user answers on the loop's next pass after the question.
    bool answered = false;
    step_ = [&] {
        if (!answered && c.answer != 0 && !g_notifications.empty()) {
            answered = true;
            GpsNiInterfaceImpl::Instance().respond(g_notifications[0].notification_id, c.answer);
        }
        Run(50);
    };
    RunSession(*server, true);
    step_ = nullptr;
    GpsNiInterfaceImpl::Instance().SetSuplEngine(nullptr);
    ASSERT_EQ(g_notifications.size(), 1u);
    EXPECT_EQ(g_notifications[0].notify_flags, c.notifyFlags);
    EXPECT_EQ(Messages(*server), c.messages);
    EXPECT_EQ(server->SetEndStatus(), c.endStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Notifications, SuplSessionNotification,
    ::testing::Values(
        NotificationCase{"notify_only",
                         1,
                         0,
                         1,
                         {"< SUPL POS INIT", "> SUPL POS", "< SUPL POS", "> SUPL END"},
                         -1},
        NotificationCase{"verify_accepted",
                         2,
                         GPS_NI_RESPONSE_ACCEPT,
                         3,
                         {"< SUPL POS INIT", "> SUPL POS", "< SUPL POS", "> SUPL END"},
                         -1},
        // consentDeniedByUser
        NotificationCase{"verify_denied", 3, GPS_NI_RESPONSE_DENY, 3, {"< SUPL END"}, 100}),
    [](const ::testing::TestParamInfo<NotificationCase>& i) { return std::string(i.param.name); });

// tshark's own dissectors read every PDU of the session, both sides, the
// RRLP inside the SUPL POS included, without a malformed field.
TEST_F(SuplSession, tshark_dissects_every_pdu_of_the_session) {
    if (!ulp::testing::tsharkAvailable()) {
        GTEST_SKIP() << "tshark or text2pcap is not installed";
    }
    ScriptedSuplServer server(cert_.ServerPem(), cert_.ServerKey(), Dated());
    RunSession(server);
    ASSERT_EQ(server.Error(), "");
    const std::vector<testsupport::ScriptedSuplPdu> pdus = server.Pdus();
    ASSERT_EQ(pdus.size(), 6u);
    for (const testsupport::ScriptedSuplPdu& pdu : pdus) {
        const ulp::testing::Dissection d =
            ulp::testing::dissectSuplPayload(pdu.bytes, {"ulp.message"});
        ASSERT_TRUE(d.ran) << pdu.message;
        EXPECT_EQ(d.verbose.find("Malformed"), std::string::npos) << pdu.message << "\n"
                                                                  << d.verbose;
        EXPECT_NE(d.verbose.find("UserPlane Location Protocol"), std::string::npos) << pdu.message;
        if (pdu.message == "SUPL POS") {
            EXPECT_NE(d.verbose.find("Radio Resource LCS Protocol"), std::string::npos)
                << d.verbose;
        }
    }
}

// Broken server PDUs end the session from the SET's side, and the daemon's
// SUPL adapter runs the next session to its end.
struct FaultCase {
    ScriptedSuplFault fault;
    const char* name;
    int status;              // the SET's SUPL END status; -1: none (the server ends it)
    const char* rrlp;        // what the SET's RRLP answer holds; null: no answer
    const char* knownFault;  // a fault of the SET being mended elsewhere
};

class SuplSessionFault : public SuplSession, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SuplSessionFault, a_broken_pdu_ends_the_session_and_the_next_one_runs) {
    const FaultCase& c = GetParam();
    int status = -2;
    {
        ScriptedSuplServer broken(cert_.ServerPem(), cert_.ServerKey(), Dated(), c.fault);
        RunSession(broken);
        EXPECT_EQ(broken.Error(), "");
        status = broken.SetEndStatus();
        std::cout << c.name << ": SET's SUPL END status " << status << "\n";
        if (c.rrlp != nullptr) {
            EXPECT_NE(broken.RrlpResponse().find(c.rrlp), std::string::npos)
                << broken.RrlpResponse();
        }
    }
    ScriptedSuplServer server(cert_.ServerPem(), cert_.ServerKey(), Dated());
    RunSession(server);
    EXPECT_EQ(server.Error(), "");
    EXPECT_EQ(server.Pdus().size(), 6u);
    if (c.knownFault != nullptr && status != c.status) {
        GTEST_SKIP() << c.knownFault << " (status " << status << ", not " << c.status << ")";
    }
    EXPECT_EQ(status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SuplSessionFault,
    ::testing::Values(
        // A body cut short with a true length field fails to decode: 5.
        FaultCase{ScriptedSuplFault::kTruncatedResponse, "truncated", 5, nullptr, nullptr},
        FaultCase{ScriptedSuplFault::kGarbageResponse, "garbage", 5, nullptr, nullptr},
        // The rest never comes: the SET's timer ends the session.
        FaultCase{ScriptedSuplFault::kLengthMismatch, "length_too_long", 1, nullptr, nullptr},
        // A read that runs past the PDU's length field: a size mismatch.
        FaultCase{ScriptedSuplFault::kLengthShort, "length_too_short", 3, nullptr, nullptr},
        // An RRLP payload that does not decode is answered in RRLP with a
        // protocol error of incorrect data; the session goes on to the
        // server's SUPL END.
        FaultCase{ScriptedSuplFault::kBadRrlp, "rrlp", -1, "<incorrectData/>", nullptr}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora
