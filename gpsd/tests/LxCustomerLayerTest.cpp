#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/frame/LxRequest.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LxEngineInterfaceImpl.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/LxRequestFactoryImpl.h"
#include "gpsd/LxRequestInterfaceImpl.h"
#include "gpsd/tests/EngineDouble.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "platform/PlatformLog.h"

namespace velmora {
namespace {

using testing::RecordingEngine;
using testing::RecordingGpsInterface;

std::vector<std::string> g_events;

struct FreqListener : ILxCustOnFreqUpdate {
    void OnFreqUpdate(uint32_t code) override {
        g_events.push_back("freq " + std::to_string(code));
    }
};
struct StartListener : ILxCustOnEngineStart {
    explicit StartListener(std::string name) : name(std::move(name)) {}
    void OnStart() override { g_events.push_back(name); }
    std::string name;
};
struct MeasListener : ILxCustReqMeas {
    void Call(LxRequestInterfaceImpl*, const LxMsaMeasReport*) override {
        g_events.push_back("meas");
    }
};
struct StopListener : ILxCustReqStop {
    void Call(LxRequestInterfaceImpl* request, int32_t reason) override {
        g_events.push_back("stop " + std::to_string(reason) + " kind " +
                           std::to_string(request->Kind()));
    }
};
struct GeofenceListener : ILxCustReqGeofence {
    void Call(LxRequestInterfaceImpl*, int32_t event, const LxPeFixReport*) override {
        g_events.push_back("fence " + std::to_string(event));
    }
};
struct NmeaListener : ILxCustReqNmea {
    void Call(LxRequestInterfaceImpl*, const char* text, int16_t length) override {
        g_events.push_back(std::string(text, static_cast<size_t>(length)));
    }
};

class CustomerLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HalPlatf::ResetConfig();
        HalPlatf::Instance().cLogEnabled = true;
        GpsHalSetLogBackend(&backend_);
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        g_main_thread_id = pthread_self();
        LxGpsdLinks links;
        links.gpsInterface = &gps_;
        LxGpsdInterface::SetLinks(links);
        LxGpsdInterface::Instance().SetEngineForTest(&engine_);
        g_events.clear();
    }
    void TearDown() override {
        LxGpsdInterface::Instance().SetEngineForTest(nullptr);
        LxGpsdInterface::SetLinks(LxGpsdLinks{});
        platform::SetLogSink(nullptr);
        GpsHalSetLogBackend(nullptr);
        HalPlatf::ResetConfig();
    }
    LxEngineInterfaceImpl& Engine() {
        return *LxGpsdInterface::Instance().GetEngineInterfaceImpl();
    }
    LxRequestFactoryImpl& Factory() { return *LxGpsdInterface::Instance().GetRequestFactory(); }
    // The engine ends a request: its stop callback, then the pool slot.
    static void EngineStops(LxRequest* request, int32_t reason) {
        request->onStop(request, reason);
        LxRequest::Destroy(request);
    }

    testing::RecordingBackend backend_;
    RecordingEngine engine_;
    RecordingGpsInterface gps_;
};

TEST_F(CustomerLayerTest, engine_calls_are_logged_and_passed_through) {
    EXPECT_EQ(Engine().SetAsstPos(nullptr, 14400), 1u);
    EXPECT_EQ(Engine().StopAllRequests(0), 1u);
    EXPECT_EQ(Engine().SetFixStatus(nullptr, 1), 1u);
    Engine().RefFreqStatus(nullptr);
    EXPECT_EQ(engine_.calls, (std::vector<std::string>{"SetAsstPos(14400)", "StopAllRequests(0)",
                                                       "SetFixStatus(1)", "RefFreqStatus"}));
    for (const char* line :
         {"CUST: LxEngine::SetAsstPos()\n", "CUST: LxEngine::StopAllRequests()\n",
          "CUST: LxEngine::SetFixStatus()\n", "CUST: LxEngine::RefFreqStatus()\n"}) {
        EXPECT_EQ(backend_.Count(line), 1) << line;
    }
}

TEST_F(CustomerLayerTest, frequency_listener_installs_and_removes_the_engine_callback) {
    FreqListener listener;
    Engine().SetOnFreqUpdate(&listener);
    ASSERT_NE(engine_.freq_update, nullptr);
    engine_.freq_update(nullptr, LX_FREQ_QUERY);
    EXPECT_EQ(g_events, (std::vector<std::string>{"freq 4"}));
    EXPECT_EQ(backend_.Count("CUST CB: LxEngine::OnFreqUpdate(4)"), 1);
    Engine().SetOnFreqUpdate(nullptr);
    EXPECT_EQ(engine_.freq_update, nullptr) << "a null listener removes the engine callback";
}

TEST_F(CustomerLayerTest, the_latest_start_listener_is_called) {
    StartListener first("first");
    StartListener second("second");
    Engine().OnEngineStart();
    EXPECT_EQ(backend_.Count("CUST CB:"), 0) << "no listener, no line";
    Engine().SetOnStart(&first);
    Engine().SetOnStart(&second);
    Engine().OnEngineStart();
    EXPECT_EQ(g_events, (std::vector<std::string>{"second"}));
    EXPECT_EQ(backend_.Count("CUST CB: LxEngine::OnStart()"), 1);
}

TEST_F(CustomerLayerTest, starting_a_request_tells_the_gps_interface_first) {
    LxRequestInterfaceImpl* request = Factory().MakePosReqSingle(50, 30, 0);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->Kind(), 1u);
    EXPECT_EQ(Engine().StartRequest(request), 1u);
    EXPECT_EQ(gps_.calls, (std::vector<std::string>{"Starting"}));
    EXPECT_EQ(engine_.calls, (std::vector<std::string>{"StartRequest(1)"}));
    EngineStops(request->Request(), 0);
}

TEST_F(CustomerLayerTest, factories_give_their_kinds_and_callbacks) {
    const struct {
        const char* name;
        std::function<LxRequestInterfaceImpl*(LxRequestFactoryImpl&)> make;
        uint32_t kind;
        bool response;
        bool fact_test;
        const char* log;
    } cases[] = {
        {"periodic", [](auto& f) { return f.MakePosReqPeriodic(1000, 50, 30); }, 0, true, false,
         "CUST: LxRequest::MakePosReqPeriodic()\n"},
        {"single", [](auto& f) { return f.MakePosReqSingle(50, 30, 0); }, 1, true, false,
         "CUST: LxRequest::MakePosReqSingle()\n"},
        {"meas single", [](auto& f) { return f.MakeMeasReqSingle(20, 60, 0, 0); }, 2, false, false,
         "CUST: LxRequest::MakeMeasReqSingle()\n"},
        {"meas periodic", [](auto& f) { return f.MakeMeasReqPeriodic(1000, 60, 0, 0); }, 3, false,
         false, "CUST: LxRequest::MakeMeasReqPeriodic()\n"},
        {"collect eph", [](auto& f) { return f.MakeCollectEph(); }, 4, false, false,
         "CUST: LxRequest::MakeCollectEph()\n"},
        {"cntin", [](auto& f) { return f.MakeCntInReq(); }, 5, false, false,
         "CUST: LxRequest::MakeCntInReq()\n"},
        {"sync in", [](auto& f) { return f.MakeSyncInReq(10); }, 6, false, false,
         "CUST: LxRequest::MakeSyncInReq()\n"},
        {"fact test", [](auto& f) { return f.MakeFactTestReq(3, 1, 0, 30, 1); }, 8, true, true,
         "CUST: LxRequest::MakeFactTestReq()\n"},
        {"asst stat", [](auto& f) { return f.MakeAsstStatReq(); }, 9, false, false,
         "CUST: LxRequest::MakeAsstStatReq()\n"},
        {"gps data", [](auto& f) { return f.MakeGetGpsDataReq(1); }, 10, false, false,
         "CUST: LxRequest::MakeGetGpsDataReq()\n"},
        {"freq scan", [](auto& f) { return f.MakeFreqScanReq(1, 2, 3, 4, true); }, 11, false, false,
         "CUST: MakeFreqScanReq(1, 2, 3, 4, 1)\n"},
        {"geofence", [](auto& f) { return f.MakeGeofenceReq(48.5, 11.25, 100.0, nullptr); }, 13,
         false, false, "CUST: MakeGeofenceReq(48.500000, 11.250000, 100.000000)\n"},
    };
    for (const auto& c : cases) {
        LxRequestInterfaceImpl* wrapper = c.make(Factory());
        ASSERT_NE(wrapper, nullptr) << c.name;
        LxRequest* request = wrapper->Request();
        EXPECT_EQ(wrapper->Kind(), c.kind) << c.name;
        EXPECT_EQ(reinterpret_cast<LxRequestInterfaceImpl*>(request->GetUserData()), wrapper);
        EXPECT_NE(request->onStop, nullptr) << c.name;
        EXPECT_EQ(request->onResponse != nullptr, c.response) << c.name;
        EXPECT_EQ(request->onNmea != nullptr, c.response) << c.name;
        EXPECT_EQ(request->onFactTest != nullptr, c.fact_test) << c.name;
        EXPECT_EQ(backend_.Count(c.log), 1) << c.name;
        EngineStops(request, 0);
    }
}

TEST_F(CustomerLayerTest, current_values_stand_in_for_minus_two) {
    HalPlatfConfig::Instance().acc = 75;
    HalPlatfConfig::Instance().timeout = 40;
    LxRequestInterfaceImpl* wrapper = Factory().MakePosReqPeriodic(-2, -2, -2);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->Request()->periodMs, 5000u) << "the GPS interface's period";
    EXPECT_EQ(wrapper->Request()->accuracyM, 75);
    EXPECT_EQ(wrapper->Request()->timeoutSec, 40);
    EngineStops(wrapper->Request(), 0);
}

TEST_F(CustomerLayerTest, measurement_listener_receives_each_measurement) {
    LxRequestInterfaceImpl* wrapper = Factory().MakeMeasReqSingle(20, 60, 0, 0);
    LxRequest* request = wrapper->Request();
    request->onMeasurement(request, nullptr);
    EXPECT_EQ(backend_.Count("CUST CB:"), 0) << "without listeners callbacks say nothing";
    MeasListener listener;
    wrapper->SetOnSIGMeasurement(&listener);
    request->onMeasurement(request, nullptr);
    request->onMeasurement(request, nullptr);
    EXPECT_EQ(g_events, (std::vector<std::string>{"meas", "meas"}));
    EXPECT_EQ(backend_.Count("CUST CB: LxRequest::OnMeas()\n"), 2);
    wrapper->SetOnSIGMeasurement(nullptr);
    EXPECT_EQ(request->onMeasurement, nullptr);
    EngineStops(request, 0);
}

TEST_F(CustomerLayerTest, stop_runs_hook_listener_restore_and_deletes_the_wrapper_once) {
    LxRequestInterfaceImpl* wrapper = Factory().MakePosReqSingle(50, 30, 0);
    StopListener listener;
    wrapper->SetOnStop(&listener);
    HalPlatf::SaveConfigState();
    HalPlatfConfig::Instance().HalLogLevel = 1;
    LxRequest* request = wrapper->Request();
    request->onNmea(request, "$GPGGA", 6);
    request->onStop(request, 3);
    EXPECT_EQ(gps_.calls, (std::vector<std::string>{"Nmea", "Stop"}));
    EXPECT_EQ(g_events, (std::vector<std::string>{"stop 3 kind 1"}));
    EXPECT_FALSE(HalPlatf::HasSavedState());
    EXPECT_EQ(HalPlatfConfig::Instance().HalLogLevel.load(), 4) << "the customer's change undone";
    EXPECT_EQ(request->GetUserData(), 0u) << "the request no longer names the wrapper";
    LxRequest::Destroy(request);
}

TEST_F(CustomerLayerTest, geofence_events_reach_the_factory_listener) {
    GeofenceListener listener;
    LxRequestInterfaceImpl* wrapper = Factory().MakeGeofenceReq(48.5, 11.25, 100.0, &listener);
    LxRequest* request = wrapper->Request();
    ASSERT_NE(request->onGeofence, nullptr);
    request->onGeofence(request, 1, nullptr);
    EXPECT_EQ(g_events, (std::vector<std::string>{"fence 1"}));
    EXPECT_EQ(backend_.Count("CUST CB: LxReqOnGeofenceEvent(1)"), 1);
    EngineStops(request, 0);
}

TEST_F(CustomerLayerTest, calls_from_another_thread_stop_the_daemon) {
    HalPlatfConfig::Instance().AssertEnabled = false;
    const testing::ChildResult child = testing::RunInChild([this] {
        static testing::StderrBackend stderr_backend;
        GpsHalSetLogBackend(&stderr_backend);
        std::thread other([this] { Engine().SetAsstIono(nullptr); });
        other.join();
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1);
    EXPECT_NE(child.output.find("pthread_equal(g_main_thread_id, pthread_self())"),
              std::string::npos);
    EXPECT_TRUE(engine_.calls.empty());
}

}  // namespace
}  // namespace velmora
