/*
 * Drives the customer layer of the GPS daemon from both sides: the tests call the wrappers as a
 * customer would, then fire the request and engine callbacks as the engine would. The fixture puts
 * a recording log back end and a recording engine behind the process-wide singletons and starts
 * each test with an idle GPS interface. What comes out is compared as text: listener calls in
 * g_events, NMEA sentences in g_nmea, log lines in backend_ and engine calls in the engine double.
 * A request has two halves, the customer's wrapper and the engine's LxRequest, linked by the user
 * data until the stop callback runs. Tests therefore fetch the LxRequest from the wrapper before
 * they end it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/frame/LxRequest.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsInterfaceImpl.h"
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

// One list for all listeners, so a comparison with an expected vector checks the order of the
// calls and the absence of extra ones as well as their content. It outlives a test, which is why
// SetUp clears it.
std::vector<std::string> g_events;

struct FreqListener : ILxCustOnFreqUpdate {
    void OnFreqUpdate(uint32_t code) override {
        g_events.push_back("freq " + std::to_string(code));
    }
};
// The name is the event text, so a test with two of these can tell which one was called.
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
// Reads the kind through the wrapper on purpose: the wrapper must still be usable while its stop
// listener runs. Reason 3 on a single position request gives "stop 3 kind 1".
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

// Sentences that reached the framework's own NMEA callback, kept apart from g_events, which holds
// what customer listeners saw.
std::vector<std::string> g_nmea;
// A plain function because the callback table holds C function pointers, which cannot carry a
// fixture. The text is cut by `length`, not by a terminator.
void RecordNmea(GpsUtcTime, const char* sentence, int length) {
    g_nmea.emplace_back(sentence, static_cast<size_t>(length));
}

// The singletons outlive every fixture object, yet they are handed the addresses of its members.
// SetUp and TearDown must therefore stay paired: whatever is installed in the one has to be
// released in the other before the members are destroyed.
class CustomerLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Defaults come first, so the settings made below are not wiped and changes left by an
        // earlier test do not count.
        HalPlatf::ResetConfig();
        HalPlatf::Instance().cLogEnabled = true;
        GpsHalSetLogBackend(&backend_);
        // An empty sink keeps platform log lines out of the test output; the lines that tests
        // check go to backend_.
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        // Engine calls are checked against this thread id, and a call from a different thread ends
        // the process. The test's own thread has to be named here before a test uses Engine().
        g_main_thread_id = pthread_self();
        LxGpsdInterface::SetLinks(LxGpsdLinks{});
        // The size field tells the interface which layout of the callback table it is given, so it
        // is filled in before init().
        callbacks_.size = sizeof(callbacks_);
        callbacks_.nmea_cb = &RecordNmea;
        GpsInterfaceImpl::Instance().init(&callbacks_);
        // Every test starts from an idle GPS interface, whatever a test
        // before it in the same process left.
        GpsInterfaceImpl::Instance().SetStateForTest(GpsInterfaceStateIdle::Instance());
        g_nmea.clear();
        // Puts the recorder in place of a real engine, so Engine() wraps engine_ unless a test
        // installs its own double.
        LxGpsdInterface::Instance().SetEngineForTest(&engine_);
        g_events.clear();
    }
    void TearDown() override {
        // The interface has to let go of callbacks_ here, since the struct ends with the fixture.
        // The engine and the log back end are detached below for the same reason.
        testing::ForgetCallbacks<GpsCallbacks>(GpsInterfaceImpl::Instance());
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
        // The callback comes first because it works on the request that Destroy takes away. After
        // it the request no longer names its wrapper, so callers must not use the wrapper again.
        request->onStop(request, reason);
        LxRequest::Destroy(request);
    }

    testing::RecordingBackend backend_;
    RecordingEngine engine_;
    // Value-initialised, so the callbacks that SetUp does not fill in are null. A test that needs
    // another one sets it itself.
    GpsCallbacks callbacks_{};
};

TEST_F(CustomerLayerTest, engine_calls_are_logged_and_passed_through) {
    EXPECT_EQ(Engine().SetAsstPos(nullptr, 14400), 1u);
    EXPECT_EQ(Engine().StopAllRequests(0), 1u);
    EXPECT_EQ(Engine().SetFixStatus(nullptr, 1), 1u);
    Engine().RefFreqStatus(nullptr);
    // Comparing the whole vector also proves that the four calls arrived in order and that none
    // was passed on twice.
    EXPECT_EQ(engine_.calls, (std::vector<std::string>{"SetAsstPos(14400)", "StopAllRequests(0)",
                                                       "SetFixStatus(1)", "RefFreqStatus"}));
    for (const char* line :
         {"CUST: LxEngine::SetAsstPos()\n", "CUST: LxEngine::StopAllRequests()\n",
          "CUST: LxEngine::SetFixStatus()\n", "CUST: LxEngine::RefFreqStatus()\n"}) {
        EXPECT_EQ(backend_.Count(line), 1) << line;
    }
}

// The library's engine as a recorder: each call leaves the overload it
// reached, the address of its record and its scalar arguments, and answers 7
// so that a result passed back can be told from one made up on the way.
class OverloadEngine : public testing::NullEngine {
  public:
    // Name and two scalars of the latest call, such as "SetAsstPos 14400 0"; an argument that an
    // operation does not have shows as 0.
    std::string last;
    // Kept for comparison of the address alone. The double does not read through it, so a test may
    // pass any buffer as a record.
    const void* record = nullptr;
    uint32_t Note(const char* name, const void* what, long a = 0, long b = 0) {
        last = std::string(name) + " " + std::to_string(a) + " " + std::to_string(b);
        record = what;
        return 7;
    }
    // Returns nothing, so the 7 from Note() is dropped and the test's table expects 0 for this
    // operation.
    void RefFreqStatus(const LxFreqStatus* s) override { Note("RefFreqStatus", s); }
    uint32_t StopAllRequests(uint8_t immediate) override {
        return Note("StopAllRequests", nullptr, immediate);
    }
    uint32_t SetAsstTime(const LxCalendarTime* d, uint64_t ms, uint32_t unc) override {
        // The narrowing to long is harmless for the test's value: 86400000 fits even where long
        // has 32 bits.
        return Note("SetAsstTime(date)", d, static_cast<long>(ms), unc);
    }
    // This operation and the UTC one below take the same record type, so a mix-up would compile.
    // The label in brackets is what reveals it.
    uint32_t SetAsstPreciseTime(const LxPreciseTime* t, uint32_t kind) override {
        return Note("SetAsstPreciseTime(gps)", t, kind);
    }
    uint32_t SetAsstPreciseTimeUtc(const LxPreciseTime* t, uint32_t kind) override {
        return Note("SetAsstPreciseTime(utc)", t, kind);
    }
    uint32_t SetAsstPos(const LxAsstPosRecord* p, int32_t age) override {
        return Note("SetAsstPos", p, age);
    }
    // The engine tells GPS from GLONASS by overload, while the customer layer has a separate name
    // for each. The label shows which overload the wrapper picked.
    uint32_t SetAsstEph(const LxAsstEphRecord* e) override { return Note("SetAsstEph(gps)", e); }
    uint32_t SetAsstEph(const LxGlnsEphRecord* e) override {
        return Note("SetAsstEph(glonass)", e);
    }
    uint32_t SetAsstAlm(const LxAsstAlmRecord* a) override { return Note("SetAsstAlm(gps)", a); }
    uint32_t SetAsstAlm(const LxGlnsAlmRecord* a) override {
        return Note("SetAsstAlm(glonass)", a);
    }
    uint32_t SetAsstIono(const LxIonoRecord* i) override { return Note("SetAsstIono", i); }
    uint32_t SetAsstUtc(const LxUtcRecord* u) override { return Note("SetAsstUtc", u); }
    uint32_t SetAsstAcq(const LxAcqRecord* a) override { return Note("SetAsstAcq", a); }
    uint32_t SetRealTimeIntegrity(const LxRtiRecord* r) override {
        return Note("SetRealTimeIntegrity", r);
    }
    uint32_t SetExtSensInfo(const LxExtSensList* l) override { return Note("SetExtSensInfo", l); }
    uint32_t SetSensRawInfo(const LxSensRawInfo* i) override { return Note("SetSensRawInfo", i); }
    uint32_t SetSensConfig(const LxSensConfig* c) override { return Note("SetSensConfig", c); }
    uint32_t SetFixStatus(const LxPeFixReport* r) override { return Note("SetFixStatus", r); }
};

TEST_F(CustomerLayerTest, each_record_reaches_its_engine_operation_with_the_result_back) {
    OverloadEngine library;
    // Replaces the fixture's engine_ for this test, so Engine() now leads to `library`.
    LxGpsdInterface::Instance().SetEngineForTest(&library);
    // One buffer stands in for every record type, as the test follows its address and not its
    // content. alignas(8) is needed because a byte array has no such alignment of its own.
    alignas(8) static const uint8_t kRecord[1500] = {};
    const void* r = kRecord;
    const auto* date = reinterpret_cast<const LxCalendarTime*>(kRecord);
    const auto* precise = reinterpret_cast<const LxPreciseTime*>(kRecord);
    // Three rows differ from a plain pass-through. StopAllRequests(5) must arrive as 1, so a
    // non-zero flag is reduced to 1. The 1 given to SetFixStatus does not show up, because the
    // engine's operation takes the report alone. RefFreqStatus has no result, so the comma
    // expression supplies 0.
    const struct {
        std::function<uint32_t()> call;
        std::string recorded;
        const void* record;
        uint32_t result;
    } cases[] = {
        {[&] { return Engine().StopAllRequests(5); }, "StopAllRequests 1 0", nullptr, 7},
        {[&] { return Engine().StopAllRequests(0); }, "StopAllRequests 0 0", nullptr, 7},
        {[&] { return Engine().SetAsstTime(date, 86400000ull, 2000); },
         "SetAsstTime(date) 86400000 2000", r, 7},
        {[&] { return Engine().SetAsstPreciseTimeGps(precise, 1); }, "SetAsstPreciseTime(gps) 1 0",
         r, 7},
        {[&] { return Engine().SetAsstPreciseTimeUtc(precise, 1); }, "SetAsstPreciseTime(utc) 1 0",
         r, 7},
        {[&] { return Engine().SetAsstPos(static_cast<const LxAsstPosRecord*>(r), 14400); },
         "SetAsstPos 14400 0", r, 7},
        {[&] { return Engine().SetAsstEphGps(static_cast<const LxAsstEphRecord*>(r)); },
         "SetAsstEph(gps) 0 0", r, 7},
        {[&] { return Engine().SetAsstEphGlonass(static_cast<const LxGlnsEphRecord*>(r)); },
         "SetAsstEph(glonass) 0 0", r, 7},
        {[&] { return Engine().SetAsstAlmGps(static_cast<const LxAsstAlmRecord*>(r)); },
         "SetAsstAlm(gps) 0 0", r, 7},
        {[&] { return Engine().SetAsstAlmGlonass(static_cast<const LxGlnsAlmRecord*>(r)); },
         "SetAsstAlm(glonass) 0 0", r, 7},
        {[&] { return Engine().SetAsstIono(static_cast<const LxIonoRecord*>(r)); },
         "SetAsstIono 0 0", r, 7},
        {[&] { return Engine().SetAsstUtc(static_cast<const LxUtcRecord*>(r)); }, "SetAsstUtc 0 0",
         r, 7},
        {[&] { return Engine().SetAsstAcq(static_cast<const LxAcqRecord*>(r)); }, "SetAsstAcq 0 0",
         r, 7},
        {[&] { return Engine().SetRealTimeIntegrity(static_cast<const LxRtiRecord*>(r)); },
         "SetRealTimeIntegrity 0 0", r, 7},
        {[&] { return Engine().SetExtSensInfo(static_cast<const LxExtSensList*>(r)); },
         "SetExtSensInfo 0 0", r, 7},
        {[&] { return Engine().SetSensRawInfo(static_cast<const LxSensRawInfo*>(r)); },
         "SetSensRawInfo 0 0", r, 7},
        {[&] { return Engine().SetSensConfig(static_cast<const LxSensConfig*>(r)); },
         "SetSensConfig 0 0", r, 7},
        {[&] { return Engine().SetFixStatus(static_cast<const LxPeFixReport*>(r), 1); },
         "SetFixStatus 0 0", r, 7},
        {[&] { return Engine().RefFreqStatus(static_cast<const LxFreqStatus*>(r)), 0u; },
         "RefFreqStatus 0 0", r, 0},
    };
    for (const auto& c : cases) {
        // Cleared before each call because most rows share the same record address: a wrapper that
        // reached no engine operation would otherwise pass the address check on the previous row's
        // value.
        library.last.clear();
        library.record = nullptr;
        const uint32_t result = c.call();
        EXPECT_EQ(library.last, c.recorded);
        EXPECT_EQ(library.record, c.record) << c.recorded;
        EXPECT_EQ(result, c.result) << c.recorded;
    }
}

TEST_F(CustomerLayerTest, frequency_listener_installs_and_removes_the_engine_callback) {
    FreqListener listener;
    Engine().SetOnFreqUpdate(&listener);
    // An assertion that ends the test, since the next line calls through this pointer.
    ASSERT_NE(engine_.freq_update, nullptr);
    // Plays the engine's part: the code goes through the installed callback to the listener, which
    // sees LX_FREQ_QUERY as 4.
    engine_.freq_update(nullptr, LX_FREQ_QUERY);
    EXPECT_EQ(g_events, (std::vector<std::string>{"freq 4"}));
    EXPECT_EQ(backend_.Count("CUST CB: LxEngine::OnFreqUpdate(4)"), 1);
    Engine().SetOnFreqUpdate(nullptr);
    EXPECT_EQ(engine_.freq_update, nullptr) << "a null listener removes the engine callback";
}

TEST_F(CustomerLayerTest, the_latest_start_listener_is_called) {
    StartListener first("first");
    StartListener second("second");
    // The first start happens with no listener set, which must be harmless and leave no callback
    // line in the log.
    Engine().OnEngineStart();
    EXPECT_EQ(backend_.Count("CUST CB:"), 0) << "no listener, no line";
    Engine().SetOnStart(&first);
    // Setting a listener replaces the one before it. The start below must therefore give "second"
    // alone, not both names.
    Engine().SetOnStart(&second);
    Engine().OnEngineStart();
    EXPECT_EQ(g_events, (std::vector<std::string>{"second"}));
    EXPECT_EQ(backend_.Count("CUST CB: LxEngine::OnStart()"), 1);
}

// A customer request started from the hook before the framework's request
// becomes the GPS interface's request; its callbacks reach the framework.
class StartsCustomerRequest : public ILxOnBeforeRequestStart {
  public:
    void OnBeforeRequestStart() override {
        // Creating and starting the request inside the hook is the point of this class: a start
        // made here is taken over by the GPS interface, while one made outside is not.
        request = LxGpsdInterface::Instance().GetRequestFactory()->MakePosReqSingle(50, 30, 0);
        started = LxGpsdInterface::Instance().GetEngineInterfaceImpl()->StartRequest(request);
    }
    // Stays null if the hook does not run, which the test checks before it uses the request.
    LxRequestInterfaceImpl* request = nullptr;
    uint32_t started = 0;
};

TEST_F(CustomerLayerTest, starting_a_request_tells_the_gps_interface_first) {
    LxRequestInterfaceImpl* outside = Factory().MakePosReqSingle(50, 30, 0);
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside->Kind(), 1u);
    // Started with no hook running, so the engine accepts it but the GPS interface must not take
    // it as its current request.
    EXPECT_EQ(Engine().StartRequest(outside), 1u);
    GpsInterfaceImpl& gps = GpsInterfaceImpl::Instance();
    EXPECT_EQ(gps.CurrentRequest(), nullptr) << "only a start from the hook is followed";
    EngineStops(outside->Request(), 0);

    StartsCustomerRequest hook;
    // The hook has to be in place before the session starts. start() leaves the idle state and
    // OnLxEngineStart() reports the engine as running; by the end of the two calls the hook must
    // have run.
    LxGpsdInterface::Instance().SetOnBeforeRequestStart(&hook);
    gps.start();
    gps.OnLxEngineStart();
    // The hook is a local object, so it is taken out as soon as it has done its work.
    LxGpsdInterface::Instance().SetOnBeforeRequestStart(nullptr);
    ASSERT_NE(hook.request, nullptr);
    EXPECT_EQ(hook.started, 1u);
    // Fetched now because the wrapper must not be used once EngineStops() has run the stop
    // callback.
    LxRequest* request = hook.request->Request();
    EXPECT_EQ(gps.CurrentRequest(), request);
    EXPECT_EQ(backend_.Count("GpsInterfaceImpl: Running customer request"), 1);
    // The customer set no NMEA listener, so the sentence can arrive in g_nmea only by way of the
    // framework's callback.
    request->onNmea(request, "$GPRMC", 6);
    EXPECT_EQ(g_nmea, (std::vector<std::string>{"$GPRMC"}));
    EngineStops(request, 0);
    EXPECT_TRUE(gps.IsInState(GpsInterfaceStateRunningWait4Stop::Instance()))
        << "the customer's stop ended the framework's session";
}

// A global because the callback takes no arguments and has nowhere to keep a count.
int g_utc_time_requests = 0;
void RecordUtcTimeRequest() {
    ++g_utc_time_requests;
}

// A customer request of the maker's kind, started from the hook.
class StartsMadeRequest : public ILxOnBeforeRequestStart {
  public:
    // Takes the factory call as a function, so one hook class serves every kind of request in the
    // table below.
    explicit StartsMadeRequest(std::function<LxRequestInterfaceImpl*(LxRequestFactoryImpl&)> make)
        : make_(std::move(make)) {}
    void OnBeforeRequestStart() override {
        request = make_(*LxGpsdInterface::Instance().GetRequestFactory());
        LxGpsdInterface::Instance().GetEngineInterfaceImpl()->StartRequest(request);
    }
    LxRequestInterfaceImpl* request = nullptr;

  private:
    std::function<LxRequestInterfaceImpl*(LxRequestFactoryImpl&)> make_;
};

TEST_F(CustomerLayerTest, a_customer_position_request_asks_the_framework_for_utc_time) {
    // Only a position request that the GPS interface follows leads to a call for UTC time: one
    // call for single or periodic, none for a measurement. With IgnoreJniTime set, even a single
    // position request makes none.
    const struct {
        const char* what;
        std::function<LxRequestInterfaceImpl*(LxRequestFactoryImpl&)> make;
        bool ignore_jni_time;
        int requests;
    } cases[] = {
        {"single position", [](auto& f) { return f.MakePosReqSingle(50, 30, 0); }, false, 1},
        {"periodic position", [](auto& f) { return f.MakePosReqPeriodic(1000, 50, 30); }, false,
         1},
        {"measurement", [](auto& f) { return f.MakeMeasReqSingle(20, 60, 0, 0); }, false, 0},
        {"time from the framework ignored",
         [](auto& f) { return f.MakePosReqSingle(50, 30, 0); }, true, 0},
    };
    // Set after SetUp has already called init(), so the rows that expect one call also depend on
    // the interface seeing this later change to the fixture's struct.
    callbacks_.request_utc_time_cb = &RecordUtcTimeRequest;
    for (const auto& c : cases) {
        // Written for every row, so the value of one row does not carry over to the next; TearDown
        // resets the configuration after the last.
        HalPlatfConfig::Instance().IgnoreJniTime = c.ignore_jni_time;
        g_utc_time_requests = 0;
        StartsMadeRequest hook(c.make);
        LxGpsdInterface::Instance().SetOnBeforeRequestStart(&hook);
        GpsInterfaceImpl& gps = GpsInterfaceImpl::Instance();
        // The row before ended with a stopped request, which leaves the interface waiting for stop
        // rather than idle. Without this reset the next start() would not begin a new session.
        gps.SetStateForTest(GpsInterfaceStateIdle::Instance());
        gps.start();
        gps.OnLxEngineStart();
        LxGpsdInterface::Instance().SetOnBeforeRequestStart(nullptr);
        ASSERT_NE(hook.request, nullptr) << c.what;
        // Shows that the request was really taken over, so that a count of 0 comes from its kind
        // or the setting and not from a hook that had no effect.
        EXPECT_EQ(gps.CurrentRequest(), hook.request->Request()) << c.what;
        EXPECT_EQ(g_utc_time_requests, c.requests) << c.what;
        EngineStops(hook.request->Request(), 0);
    }
}

TEST_F(CustomerLayerTest, factories_give_their_kinds_and_callbacks) {
    // `response` covers two callbacks, onResponse and onNmea, which are expected together: set for
    // the position and factory-test requests, null for the rest. The kinds are not consecutive; no
    // row has 7 or 12. The last two log texts include the arguments, with true written as 1 and
    // doubles with six decimals.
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
        // The user data is the way back from the engine's request to the wrapper, and callbacks
        // that receive just the LxRequest depend on it.
        EXPECT_EQ(reinterpret_cast<LxRequestInterfaceImpl*>(request->GetUserData()), wrapper);
        EXPECT_NE(request->onStop, nullptr) << c.name;
        EXPECT_EQ(request->onResponse != nullptr, c.response) << c.name;
        EXPECT_EQ(request->onNmea != nullptr, c.response) << c.name;
        EXPECT_EQ(request->onFactTest != nullptr, c.fact_test) << c.name;
        // The back end keeps its lines through the whole loop, so a count of 1 also means that no
        // earlier row wrote the same text.
        EXPECT_EQ(backend_.Count(c.log), 1) << c.name;
        // Ends the request before the next row, so the rows do not pile up in the request pool.
        EngineStops(request, 0);
    }
}

TEST_F(CustomerLayerTest, current_values_stand_in_for_minus_two) {
    // The framework's interval, accuracy and time-out.
    ASSERT_EQ(GpsInterfaceImpl::Instance().set_position_mode(1, 0, 5000, 75, 40000), 0);
    // -2 asks for the framework's current value, for each argument on its own. The interval of
    // 5000 ms and the accuracy of 75 m are taken as they are, while the time-out changes unit:
    // 40000 ms becomes 40 s.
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
    // The factory has already installed this callback although no listener is set, so the engine
    // may call it at once; it must then do nothing and log nothing.
    request->onMeasurement(request, nullptr);
    EXPECT_EQ(backend_.Count("CUST CB:"), 0) << "without listeners callbacks say nothing";
    MeasListener listener;
    wrapper->SetOnSIGMeasurement(&listener);
    request->onMeasurement(request, nullptr);
    request->onMeasurement(request, nullptr);
    EXPECT_EQ(g_events, (std::vector<std::string>{"meas", "meas"}));
    EXPECT_EQ(backend_.Count("CUST CB: LxRequest::OnMeas()\n"), 2);
    // Unlike the state before a listener was set, removing one clears the engine's callback
    // itself, so it must not be called from here on.
    wrapper->SetOnSIGMeasurement(nullptr);
    EXPECT_EQ(request->onMeasurement, nullptr);
    EngineStops(request, 0);
}

TEST_F(CustomerLayerTest, stop_runs_hook_listener_restore_and_deletes_the_wrapper_once) {
    LxRequestInterfaceImpl* wrapper = Factory().MakePosReqSingle(50, 30, 0);
    StopListener listener;
    wrapper->SetOnStop(&listener);
    // The saved state is what the stop callback goes back to. It has to be taken before the change
    // below, or the changed level would be saved and then restored.
    HalPlatf::SaveConfigState();
    HalPlatfConfig::Instance().HalLogLevel = 1;
    LxRequest* request = wrapper->Request();
    // This request was not started from the hook, so the interface does not follow it and neither
    // the sentence nor the stop may reach the framework.
    request->onNmea(request, "$GPGGA", 6);
    // Called directly instead of through EngineStops(), because the checks below still read the
    // request between the stop and its destruction. From here on `wrapper` must not be touched.
    request->onStop(request, 3);
    EXPECT_TRUE(g_nmea.empty()) << "not the GPS interface's request: nothing reaches the framework";
    EXPECT_TRUE(GpsInterfaceImpl::Instance().IsInState(GpsInterfaceStateIdle::Instance()));
    // One entry means the listener ran once, and "kind 1" that it ran while the wrapper could
    // still be asked.
    EXPECT_EQ(g_events, (std::vector<std::string>{"stop 3 kind 1"}));
    EXPECT_FALSE(HalPlatf::HasSavedState());
    EXPECT_EQ(HalPlatfConfig::Instance().HalLogLevel.load(), 4) << "the customer's change undone";
    EXPECT_EQ(request->GetUserData(), 0u) << "the request no longer names the wrapper";
    LxRequest::Destroy(request);
}

TEST_F(CustomerLayerTest, geofence_events_reach_the_factory_listener) {
    GeofenceListener listener;
    // The listener goes in through the factory call and not through a setter, so the callback must
    // be ready as soon as the request exists.
    LxRequestInterfaceImpl* wrapper = Factory().MakeGeofenceReq(48.5, 11.25, 100.0, &listener);
    LxRequest* request = wrapper->Request();
    ASSERT_NE(request->onGeofence, nullptr);
    request->onGeofence(request, 1, nullptr);
    EXPECT_EQ(g_events, (std::vector<std::string>{"fence 1"}));
    EXPECT_EQ(backend_.Count("CUST CB: LxReqOnGeofenceEvent(1)"), 1);
    EngineStops(request, 0);
}

TEST_F(CustomerLayerTest, calls_from_another_thread_stop_the_daemon) {
    // The thread check has to hold even with assertions switched off, which is the harder case.
    HalPlatfConfig::Instance().AssertEnabled = false;
    // The check ends the process, so it runs in a child; the parent then looks at the exit status
    // and the output.
    const testing::ChildResult child = testing::RunInChild([this] {
        // The child's memory is out of the parent's reach, so its log goes to stderr, where it can
        // be captured. Being static, the back end stays valid after the lambda returns.
        static testing::StderrBackend stderr_backend;
        GpsHalSetLogBackend(&stderr_backend);
        std::thread other([this] { Engine().SetAsstIono(nullptr); });
        other.join();
    });
    // WIFEXITED tells a deliberate exit with status 1 from death by a signal, which would also
    // stop the child.
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1);
    EXPECT_NE(child.output.find("pthread_equal(g_main_thread_id, pthread_self())"),
              std::string::npos);
    EXPECT_TRUE(engine_.calls.empty());
}

}  // namespace
}  // namespace velmora
