/*
 * Drives the process-wide GpsInterfaceImpl through its framework-facing calls and checks what
 * reaches the engine, the log and the status callback. The fixture connects it to a recording
 * engine, a hand-set clock and timers on a loop of its own, so nothing waits for real time. Engine
 * events are not produced by the double: a test reports a start or stop itself through
 * OnLxEngineStart and OnLxEngineStop. Work that the interface posts to the main loop runs only
 * when a test lets that loop make a pass.
 */
#include "gpsd/GpsInterfaceImpl.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/frame/LxRequest.h"
#include "gpsd/GpsHalAiding.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/supl/LxSuplHalAndroid.h"
#include "gpsd/tests/EngineDouble.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "gpsd/tools/LxBrmEngine.h"
#include "gpsd/tools/LxToolsConfig.h"
#include "ipc/TimerManager.h"

namespace velmora {
namespace {

using testing::RecordingBackend;

// A test moves this by hand. It is a global because the clock is installed as a plain function
// pointer, which can carry no object with it.
int64_t g_now_ms = 1;
int64_t Now() {
    return g_now_ms;
}

// Filled by a C callback without a context argument, therefore global; SetUp empties it for each
// test.
std::vector<uint16_t> g_statuses;
void RecordStatus(GpsStatus* status) {
    g_statuses.push_back(status->status);
}

class GpsInterfaceImplTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_main_thread_id = pthread_self();
        GpsHalSetLogBackend(&log_);
        HalPlatf::Instance().cLogEnabled.store(true);
        HalPlatfConfig::Instance().HalLogLevel.store(kGpsHalLogLevelVerbose);
        ASSERT_EQ(loop_.Init(), 0);
        ASSERT_EQ(timers_.Init(), 0);
        // Each test runs in a process of its own (the daemon's objects are
        // process-wide); the main loop is opened once.
        static const int main_loop = LxGpsdInterface::Instance().GetMainSelectManager().Init();
        ASSERT_EQ(main_loop, 0);
        GpsInterfaceImpl::SetElapsedRealtimeForTest(&Now);
        gps_.InitWithoutServer(&timers_, &engine_);
        GpsHalAiding::Instance().BindTimer(&timers_);
        callbacks_.size = sizeof(callbacks_);
        callbacks_.status_cb = &RecordStatus;
        gps_.init(&callbacks_);
        // Drops whatever init() reported, so a test compares only the statuses that its own calls
        // cause.
        g_statuses.clear();
    }
    void TearDown() override {
        // The interface outlives the fixture, while callbacks_, log_ and the other members end
        // with it. The callbacks and the log back end are therefore detached before the members
        // are destroyed.
        testing::ForgetCallbacks<GpsCallbacks>(gps_);
        GpsInterfaceImpl::SetElapsedRealtimeForTest(nullptr);
        GpsHalSetLogBackend(nullptr);
    }

    // Compares the whole recorded text, arguments included, so a call with another argument is not
    // counted.
    int Calls(const std::string& call) const {
        return static_cast<int>(std::count(engine_.calls.begin(), engine_.calls.end(), call));
    }

    RecordingBackend log_;
    // The loop is declared before the timers because they take its address. Members are destroyed
    // in reverse order, so the timers go first.
    SelectManager loop_{"TestMain"};
    TimerManager timers_{&loop_};
    testing::RecordingEngine engine_;
    GpsCallbacks callbacks_{};
    GpsInterfaceImpl& gps_ = GpsInterfaceImpl::Instance();
};

TEST_F(GpsInterfaceImplTest, delete_all_aiding_data_restarts_the_engine_before_the_next_request) {
    gps_.OnLxEngineStart();  // the engine runs for another client
    ASSERT_TRUE(gps_.IsInState(GpsInterfaceStateRunning::Instance()));
    gps_.delete_aiding_data(GPS_DELETE_ALL);
    // 0x18F is the sum of the single flags tested below: 0x1, 0x2, 0x4 and 0x8 make 0xF, then 0x80
    // and 0x100 are added.
    EXPECT_EQ(lxtools::LxToolsGetStartupAiding().startupFlags, 0x18Fu);

    // With flags pending, the start does not go to the engine. It stops the engine first, so that
    // the flags can take effect when the engine starts again.
    gps_.start();
    EXPECT_TRUE(gps_.IsResettingAssistance());
    EXPECT_EQ(Calls("StopAllRequests(0)"), 1);
    EXPECT_EQ(Calls("StartRequest(1)"), 0);

    gps_.OnLxEngineStop();
    EXPECT_TRUE(gps_.IsInState(GpsInterfaceStateStartingRequest::Instance()));
    EXPECT_EQ(Calls("StartRequest(1)"), 0) << "not from inside the engine's stop callback";
    // The stop callback only posts the request start. One pass of the main loop runs the posted
    // work, outside the engine's own call.
    LxGpsdInterface::Instance().GetMainSelectManager().PerformOneWaitAndProcess();
    EXPECT_EQ(Calls("StartRequest(1)"), 1);
    ASSERT_NE(gps_.CurrentRequest(), nullptr);
}

TEST_F(GpsInterfaceImplTest, framework_delete_bits_become_startup_flags) {
    struct Case {
        GpsAidingData framework;
        uint32_t startup;
    };
    const Case cases[] = {{GPS_DELETE_EPHEMERIS, 0x2},
                          {GPS_DELETE_ALMANAC, 0x8},
                          {GPS_DELETE_POSITION, 0x1},
                          {GPS_DELETE_TIME, 0x4},
                          {GPS_DELETE_IONO, 0x80},
                          {GPS_DELETE_UTC, 0x100},
                          {0x0040, 0},
                          {0x8000, 0},
                          {GPS_DELETE_ALL, 0x18F}};
    // The cases share one interface, and each expects exactly its own flags: a later call replaces
    // the flags of an earlier one. The bits 0x0040 and 0x8000 have no counterpart and give 0.
    for (const Case& c : cases) {
        gps_.delete_aiding_data(c.framework);
        EXPECT_EQ(lxtools::LxToolsGetStartupAiding().startupFlags, c.startup) << c.framework;
    }
}

TEST_F(GpsInterfaceImplTest, stop_while_idle_only_warns) {
    gps_.stop();
    EXPECT_TRUE(gps_.IsInState(GpsInterfaceStateIdle::Instance()));
    EXPECT_EQ(log_.Count("Unexpected gps_stop() command (ignored). GPS is already stopped."), 1);
    EXPECT_TRUE(engine_.calls.empty());
    // The framework still gets its two closing statuses, in this order, although the engine was
    // never called.
    EXPECT_EQ(g_statuses, (std::vector<uint16_t>{GPS_STATUS_SESSION_END, GPS_STATUS_ENGINE_OFF}));
}

TEST_F(GpsInterfaceImplTest, position_mode_and_recurrence_make_the_request) {
    struct Case {
        uint32_t mode, recurrence, interval, accuracy, time;
        uint32_t kind, period_ms;
        int16_t timeout_sec;
        int32_t accuracy_m;
    };
    // In the first row the zeros fall back to defaults: no accuracy gives 50 m and no time gives
    // 20 s. In the second the time of 45000 ms becomes 45 s and the interval of 5000 ms is the
    // period. In the third, recurrence 1 asks for a single fix, so the interval of 1000 ms is
    // dropped and the period is 0.
    const Case cases[] = {
        {1, 0, 0, 0, 0, LX_REQ_PERIODIC, 0, 20, 50},
        {0, 0, 5000, 30, 45000, LX_REQ_PERIODIC, 5000, 45, 30},
        {0, 1, 1000, 0, 30000, LX_REQ_SINGLE_SHOT, 0, 30, 50},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(gps_.set_position_mode(c.mode, c.recurrence, c.interval, c.accuracy, c.time), 0);
        gps_.start();
        LxRequest* request = gps_.CurrentRequest();
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->kind, c.kind);
        EXPECT_EQ(request->periodMs, c.period_ms);
        EXPECT_EQ(request->timeoutSec, c.timeout_sec);
        EXPECT_EQ(request->accuracyM, c.accuracy_m);
        // Takes the interface back to idle, so the next row starts from the same state.
        gps_.stop();  // before the engine reported its start
        EXPECT_EQ(gps_.CurrentRequest(), nullptr);
        ASSERT_TRUE(gps_.IsInState(GpsInterfaceStateIdle::Instance()));
    }
}

TEST_F(GpsInterfaceImplTest, an_ms_assisted_start_offers_the_server_ms_assisted_only) {
    // The daemon's SUPL adapter and engine; without the framework's data
    // connection the session only begins.
    HalPlatfConfig::Instance().arpSuplUseApn.store(true);
    LxSuplHalAndroid adapter(nullptr, nullptr);
    ASSERT_NE(adapter.InitEngine(&engine_), nullptr);
    SuplConfig::Instance().values.arpSuplEnable = true;
    ASSERT_EQ(gps_.set_position_mode(GPS_POSITION_MODE_MS_ASSISTED, 0, 1000, 0, 0), 0);
    gps_.start();
    // Reads back what the session offers the server. The other three methods have to be 0, or the
    // server could choose one the framework did not ask for.
    LxSuplCapabilities capabilities;
    adapter.Engine()->GetCapabilities(capabilities);
    EXPECT_EQ(capabilities.agpsSETassisted, 1);
    EXPECT_EQ(capabilities.agpsSETBased, 0);
    EXPECT_EQ(capabilities.eCID, 0);
    EXPECT_EQ(capabilities.autonomousGPS, 0);
    gps_.stop();
    HalPlatfConfig::Instance().arpSuplUseApn.store(false);
}

TEST_F(GpsInterfaceImplTest, peer_values_without_a_session_are_refused_not_fatal) {
    EXPECT_EQ(gps_.set_position_mode(3, 0, 1000, 0, 0), -1);
    EXPECT_EQ(log_.Count("Unsupported position mode (3)."), 1);
    // The refused mode is not stored; the setting keeps a mode that a later start can use.
    EXPECT_EQ(HalPlatfConfig::Instance().PositionMode.load(), 1);

    SuplConfig::Instance().values.arpSuplEnable = false;
    ASSERT_EQ(gps_.set_position_mode(GPS_POSITION_MODE_MS_ASSISTED, 0, 1000, 0, 0), 0);
    gps_.start();
    EXPECT_EQ(log_.Count("Unable to start MSA session: SUPL is disabled"), 1);
    EXPECT_EQ(Calls("StartRequest(1)"), 0);
    EXPECT_EQ(gps_.CurrentRequest(), nullptr);
    EXPECT_EQ(g_statuses, (std::vector<uint16_t>{GPS_STATUS_ENGINE_ON, GPS_STATUS_SESSION_BEGIN,
                                                 GPS_STATUS_SESSION_END}))
        << "the framework learns that the session it began is over";
    // The framework may still send its stop for the session that failed to start, and that has to
    // end in idle as well.
    gps_.stop();
    EXPECT_TRUE(gps_.IsInState(GpsInterfaceStateIdle::Instance()));
}

TEST_F(GpsInterfaceImplTest, injected_time_reaches_the_engine_advanced_to_the_start) {
    g_now_ms = 10000;
    // The time was valid at clock reading 4000 and arrives at 10000, so it is already 6000 ms old.
    // The start at 15000 adds another 5000 ms, and the engine gets 1773491415250 + 11000 =
    // 1773491426250.
    gps_.inject_time(1773491415250LL, 4000, 100);
    EXPECT_EQ(Calls("SetAsstTime(1)"), 0) << "the engine is stopped";
    g_now_ms = 15000;
    gps_.start();
    ASSERT_EQ(Calls("SetAsstTime(1)"), 1);
    EXPECT_EQ(engine_.time_offset_ms, 1773491415250ULL + 6000 + 5000);
    EXPECT_EQ(engine_.time_uncertainty_ms, 100u);
    // The engine takes the time as a base date plus an offset in milliseconds; with the base at 1
    // January 1970 the offset is the whole UTC time.
    const uint16_t base[6] = {1970, 1, 1, 0, 0, 0};
    EXPECT_TRUE(std::equal(base, base + 6, engine_.time_base));
}

TEST_F(GpsInterfaceImplTest, injected_location_reaches_the_engine_with_at_least_3000_m) {
    gps_.inject_location(48.1375, 11.575, 25.0f);
    gps_.start();
    ASSERT_EQ(Calls("SetAsstPos(14400)"), 1);
    EXPECT_DOUBLE_EQ(engine_.position[0], 48.1375);
    EXPECT_DOUBLE_EQ(engine_.position[1], 11.575);
    // The injected accuracy of 25 m is raised to 3000 m, while latitude and longitude pass through
    // unchanged.
    EXPECT_DOUBLE_EQ(engine_.position[3], 3000.0);
}

TEST_F(GpsInterfaceImplTest, a_brm_job_without_its_text_is_refused) {
    gps_.OnStartBrm("/data/gps/brm.xml", "", "TTFF");
    EXPECT_EQ(log_.Count("BRM job refused"), 1);
    EXPECT_TRUE(gps_.IsInState(GpsInterfaceStateIdle::Instance()));
    EXPECT_FALSE(gps_.HasPendingBrmJob());
}

std::vector<std::string> g_nmea;
void RecordNmea(GpsUtcTime, const char* nmea, int length) {
    // Takes the length from the callback's argument and does not look for a terminating zero.
    g_nmea.emplace_back(nmea, static_cast<size_t>(length));
}

TEST_F(GpsInterfaceImplTest, a_job_reports_its_sentences_and_aids_its_position_requests) {
    g_nmea.clear();
    callbacks_.nmea_cb = &RecordNmea;
    // Registered a second time because nmea_cb was still null when SetUp called init().
    gps_.init(&callbacks_);
    gps_.inject_location(48.1375, 11.575, 25.0f);
    GpsInterfaceImpl::RegisterBrmHooks();
    const char sentence[] = "$PLXOR,0,BRM,STOP*5E\r\n";
    // The length leaves out the terminating zero that sizeof counts.
    lxtools::LxBrmEngine::OnReqNmea(nullptr, sentence, static_cast<int16_t>(sizeof(sentence) - 1));
    EXPECT_EQ(g_nmea, (std::vector<std::string>{sentence}));
    // Fetches the hook and calls it directly, in place of a running job that is about to make a
    // position request.
    lxtools::LxBrmPosRequestHook before = lxtools::LxBrmEngine::Instance().posRequestHook();
    ASSERT_NE(before, nullptr);
    before();
    EXPECT_EQ(Calls("SetAsstPos(14400)"), 1) << "the injected position goes first";
    // The BRM engine is process-wide, so the hooks are taken out again.
    lxtools::LxBrmEngine::Instance().RegisterHooks(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(GpsInterfaceImplTest, an_unknown_extension_is_null) {
    EXPECT_EQ(gps_.get_extension("gps-debug"), nullptr);
    EXPECT_EQ(log_.Count("Interface \"gps-debug\" is not supported"), 1);
}

}  // namespace
}  // namespace velmora
