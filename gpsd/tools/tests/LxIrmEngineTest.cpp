/*
 * Feeds "$plxirm" command lines to LxIrmEngine::Execute and checks which requests, engine calls,
 * stream operations and log lines come out. The fixture attaches a recording engine, a request
 * factory and recording callbacks to the one shared engine instance and detaches them after each
 * test. A request command goes through the factory to StartRequest. The tests then play the
 * engine's part by calling the start, sentence and stop callbacks by hand. Execute returns 0 once
 * it recognises the command, even if it refuses the arguments, so the tests look at the recorded
 * effects as well as at the result.
 */
#include "gpsd/tools/LxIrmEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/assistance/LxAsstStatus.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/requests/LxPeFixReport.h"
#include "gpsd/tests/EngineDouble.h"
#include "gpsd/tools/LxToolsConfig.h"
#include "gpsd/tools/LxToolsRequestMaker.h"
#include "gpsd/tools/tests/ToolsTestSupport.h"

namespace lxtools {
namespace {

// Makes the requests with the engine's factory and keeps what was asked for;
// the test releases them.
class Maker : public ILxIrmRequestMaker {
  public:
    // Requests live until the fixture itself is destroyed, which is after TearDown has detached
    // the engine. A test can therefore still use a request pointer after calling its stop
    // callback.
    ~Maker() override {
        for (LxRequest* request : made) {
            LxRequest::Destroy(request);
        }
    }
    // The spec is stored before the refusal is applied, so a refused request still shows up in
    // specs but not in made. Null results are not stored, so made.back() is always a real request.
    LxRequest* Make(const LxIrmRequestSpec& spec) override {
        specs.push_back(spec);
        LxRequest* request = refuse ? nullptr : real.Make(spec);
        if (request != nullptr) {
            made.push_back(request);
        }
        return request;
    }
    std::vector<LxIrmRequestSpec> specs;
    std::vector<LxRequest*> made;
    // When true, Make returns null, which imitates a factory that is present but fails.
    bool refuse = false;
    LxToolsRequestMaker real;
};

class StreamCallbacks : public testing::RecordingCallbacks {
  public:
    // The size is taken after the name is added, so the first stream gets number 11 and the second
    // 12. The expected "11:" prefixes and the closed number 11 depend on this.
    int NmeaOpen(const char* name) override {
        opened.emplace_back(name);
        return static_cast<int>(opened.size()) + 10;
    }
    void NmeaClose(int stream) override { closed.push_back(stream); }
    // The text is built from the given length, not up to a terminator. Stream 11 with "$GPGGA" and
    // length 6 is kept as "11:$GPGGA".
    void NmeaWrite(int stream, const char* sentence, int length) override {
        written.push_back(std::to_string(stream) + ":" + std::string(sentence, length));
    }
    std::vector<std::string> opened;
    std::vector<int> closed;
    std::vector<std::string> written;
};

// Keeps the frequency records and the fix status the commands hand over.
class AidingEngine : public velmora::testing::RecordingEngine {
  public:
    // The base class keeps the call text and this override adds a copy of the record, so its
    // fields can be checked after the command has returned.
    void RefFreqStatus(const LxFreqStatus* status) override {
        RecordingEngine::RefFreqStatus(status);
        freq.push_back(*status);
    }
    // Copies sizeof(LxPeFixReport) bytes from the pointer, so the caller must hand over a complete
    // report and not a shorter record.
    uint32_t SetFixStatus(const LxPeFixReport* status) override {
        memcpy(static_cast<void*>(&fix), status, sizeof(fix));
        return RecordingEngine::SetFixStatus(status);
    }
    std::vector<LxFreqStatus> freq;
    LxPeFixReport fix{};
};

// Counts quit commands and keeps the flags of each abort in order, so a test can see what every
// single abort delivered.
class Listener : public ILxIrmListener {
  public:
    void Quit() override { ++quits; }
    void Abort(uint32_t flags) override { aborts.push_back(flags); }
    int quits = 0;
    std::vector<uint32_t> aborts;
};

// Inside lxtools the plain name testing finds lxtools::testing, the support code, so the
// GoogleTest namespace has to be written with leading colons here.
class IrmFixture : public ::testing::Test {
  protected:
    // The configuration, the log target and the engine are shared by the whole process, so they
    // are set up again before every test. The startup aiding block is put back by the tests that
    // change it.
    void SetUp() override {
        LxToolsResetConfig();
        LxToolsSetLogTarget(&callbacks);
        irm.Attach(&engine, &maker);
        irm.Init(callbacks, nullptr);
    }
    // The shared engine outlives the fixture, so its pointers to the fixture's members, and the
    // log target, must be dropped before those members are destroyed.
    void TearDown() override {
        irm.Attach(nullptr, nullptr);
        LxToolsSetLogTarget(nullptr);
    }
    StreamCallbacks callbacks;
    AidingEngine engine;
    Maker maker;
    // A reference to the shared instance, not an engine of the fixture's own.
    LxIrmEngine& irm = LxIrmEngine::Instance();
};

TEST_F(IrmFixture, a_named_periodic_request_streams_its_nmea_until_stopped) {
    LxToolsConfig& config = LxToolsGetConfig();
    // One remap entry turns a requested accuracy of 20 into 25, so the "acc,20" below must arrive
    // in the spec as 25.
    config.remap[0] = {20, 25};
    config.remapCount = 1;
    ASSERT_EQ(irm.Execute("$plxirm,req_pos,nav1,period,2000,acc,20", nullptr), 0);
    ASSERT_EQ(maker.specs.size(), 1u);
    EXPECT_EQ(maker.specs[0].type, 0);
    EXPECT_EQ(maker.specs[0].periodMs, 2000);
    EXPECT_EQ(maker.specs[0].accuracy, 25);
    // The command gives no timeout, so the configured periodic timeout is used.
    EXPECT_EQ(maker.specs[0].timeoutSec, config.periodicTimeOutSec);
    EXPECT_EQ(engine.calls.back(), "StartRequest(1)");
    LxNmeaStreamSlot* slot = irm.streams().Find("nav1");
    ASSERT_NE(slot, nullptr);
    // The pointer is taken now because the slot can no longer be found by name once OnStop has
    // run, while the request itself still belongs to the maker.
    LxRequest* request = slot->request;
    irm.streams().OnStart(request, 0);
    EXPECT_EQ(callbacks.opened, (std::vector<std::string>{"nav1"}));
    irm.streams().OnSentence(request, "$GPGGA", 6);
    EXPECT_EQ(callbacks.written, (std::vector<std::string>{"11:$GPGGA"}));

    // The stop command looks the request up by its name and passes it to the engine. The test then
    // delivers the stop callback itself, which closes stream 11 and frees the name.
    ASSERT_EQ(irm.Execute("$plxirm,stop,nav1", nullptr), 0);
    EXPECT_EQ(engine.calls.back(), "StopRequest(1)");
    irm.streams().OnStop(request);
    EXPECT_EQ(callbacks.closed, (std::vector<int>{11}));
    EXPECT_EQ(irm.streams().Find("nav1"), nullptr);
    // A name that is no longer known still returns 0; only the log tells that nothing was stopped.
    EXPECT_EQ(irm.Execute("$plxirm,stop,nav1", nullptr), 0);
    EXPECT_EQ(callbacks.Count("IRM: req not found"), 1);
}

// There are three stream slots. None of the requests is stopped here, so "a", "b" and "c" hold
// them all when "d" arrives.
TEST_F(IrmFixture, a_fourth_named_request_gets_no_slot) {
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_EQ(irm.Execute((std::string("$plxirm,req_pos_single,") + name).c_str(), nullptr), 0);
    }
    EXPECT_EQ(irm.Execute("$plxirm,req_pos_single,d,acc,10", nullptr), 0);
    // The count stays at three because the slot is claimed before the factory is asked; "d" never
    // gets as far as a spec.
    EXPECT_EQ(maker.specs.size(), 3u);
    EXPECT_EQ(callbacks.Count("ERROR: Couldn't create Nmea Stream 'd'"), 1);
    // Accuracy 50 and timeout 30 are the values a single-shot request gets when the command names
    // neither.
    EXPECT_EQ(maker.specs[0].accuracy, 50);
    EXPECT_EQ(maker.specs[0].timeoutSec, 30);
}

TEST_F(IrmFixture, unknown_or_malformed_lines_are_refused) {
    // The cases are an upper-case prefix, a missing command, a prefix with an extra letter, an
    // unknown command, an upper-case command and a line without the prefix. Prefix and command are
    // both matched with regard to case.
    const char* lines[] = {"$PLXIRM,req_pos,x", "$plxirm,",          "$plxirmx,stop,all",
                           "$plxirm,supl_ni",   "$plxirm,REQ_POS,x", "hello world"};
    for (const char* line : lines) {
        EXPECT_EQ(irm.Execute(line, nullptr), -1) << line;
    }
    EXPECT_TRUE(maker.specs.empty());
    // The line is 13 + 250 = 263 characters long. A short stop command with an unknown name
    // returns 0, so the -1 here comes from the length alone.
    const std::string tooLong = "$plxirm,stop," + std::string(250, 'x');
    EXPECT_EQ(irm.Execute(tooLong.c_str(), nullptr), -1);
}

// The accepted range is 1 to 2000 with both ends included. The cases sit on each limit and one
// step outside it; a value out of range still returns 0 but makes no engine call.
TEST_F(IrmFixture, clock_uncertainty_changes_only_within_range) {
    struct Case {
        const char* line;
        bool sent;
    };
    const Case cases[] = {{"$plxirm,clk_unc_change,unc,0", false},
                          {"$plxirm,clk_unc_change,unc,2001", false},
                          {"$plxirm,clk_unc_change,unc,1", true},
                          {"$plxirm,clk_unc_change,unc,2000", true}};
    for (const Case& c : cases) {
        engine.calls.clear();
        EXPECT_EQ(irm.Execute(c.line, nullptr), 0);
        EXPECT_EQ(!engine.calls.empty(), c.sent) << c.line;
    }
}

}  // namespace
}  // namespace lxtools

namespace lxtools {
namespace {

// A missing factory is handled apart from one that fails: no assertion is raised, yet the slot
// claimed for "nav1" is given back all the same. Otherwise refused commands would use up the
// slots.
TEST_F(IrmFixture, without_a_request_factory_the_command_is_refused_and_the_slot_freed) {
    irm.Attach(&engine, nullptr);
    EXPECT_EQ(irm.Execute("$plxirm,req_pos,nav1", nullptr), 0);
    EXPECT_TRUE(callbacks.asserts.empty());
    EXPECT_EQ(irm.streams().Find("nav1"), nullptr);
    EXPECT_TRUE(engine.calls.empty());
}

}  // namespace
}  // namespace lxtools

namespace lxtools {
namespace {

TEST_F(IrmFixture, request_commands_build_their_kind_of_engine_request) {
    struct Case {
        const char* line;
        uint32_t kind;
        // The lambdas in the table capture nothing, so they convert to plain function pointers.
        bool (*check)(const LxRequest& request);
    };
    // Each check covers the fields that belong to its kind of request, including defaults. For
    // req_gps_data, no argument gives mask 63 (0x3F), "alm" gives 450 (0x1C2), and a number such
    // as 0x21 is taken as it is.
    const Case cases[] = {
        {"$plxirm,req_cntin", LX_REQ_QUERY_CNTIN,
         [](const LxRequest& r) { return r.onCntin != nullptr; }},
        {"$plxirm,req_collect_eph", LX_REQ_COLLECT_EPH,
         [](const LxRequest& r) { return r.onStop == nullptr; }},
        {"$plxirm,req_arm_syncin,timeout,7", LX_REQ_QUERY_SYNCIN,
         [](const LxRequest& r) { return r.timeoutSec == 7 && r.onSyncInTime != nullptr; }},
        {"$plxirm,factory,ft,prn,7,LX_FACT_TEST_MODE,LX_FACT_TEST_ONCE,"
         "LX_FACT_TEST_ITEMS,LX_FACT_TEST_CN0,avg_int_sec,4",
         LX_REQ_FACTORY_TEST,
         [](const LxRequest& r) {
             // One item keyword gives an item count of 1, LX_FACT_TEST_ONCE gives mode 0, and
             // avg_int_sec sets the window to 4.
             return r.mode == 0 && r.itemCount == 1 && r.averagingWindowSec == 4 &&
                    r.onFactTest != nullptr && r.onNmea != nullptr;
         }},
        {"$plxirm,factory,ft2", LX_REQ_FACTORY_TEST,
         [](const LxRequest& r) {
             // With a name only, the defaults apply: mode 1, three items and a window of 10.
             return r.mode == 1 && r.itemCount == 3 && r.averagingWindowSec == 10;
         }},
        {"$plxirm,req_aid,aid", LX_REQ_QUERY_RQD_ASST_DATA,
         [](const LxRequest& r) { return r.onAsstStatus != nullptr && r.onNmea != nullptr; }},
        {"$plxirm,req_gps_data", LX_REQ_QUERY_GPS_DATA,
         [](const LxRequest& r) { return r.dataMask == 63; }},
        {"$plxirm,req_gps_data,alm", LX_REQ_QUERY_GPS_DATA,
         [](const LxRequest& r) { return r.dataMask == 450; }},
        {"$plxirm,req_gps_data,0x21", LX_REQ_QUERY_GPS_DATA,
         [](const LxRequest& r) { return r.dataMask == 0x21; }},
        {"$plxirm,req_geofence,lat,1.5,lon,-2.25", LX_REQ_GEOFENCE,
         [](const LxRequest& r) {
             // Both 1.5 and -2.25 are exact in binary, so comparing with == is reliable. The
             // radius was not given and falls back to 50. There is a stop callback but no start
             // callback.
             return r.geofenceLatitudeDeg == 1.5 && r.geofenceLongitudeDeg == -2.25 &&
                    r.geofenceRadiusM == 50.0 && r.onStart == nullptr && r.onStop != nullptr;
         }},
        {"$plxirm,req_breadcrumb", LX_REQ_BREADCRUMB,
         [](const LxRequest& r) { return r.onStop != nullptr; }},
        {"$plxirm,req_meas_single,m1,timeout,9", LX_REQ_MEAS_SINGLE_SHOT,
         [](const LxRequest& r) { return r.timeoutSec == 9 && r.onMeasurement != nullptr; }},
    };
    for (const Case& c : cases) {
        engine.calls.clear();
        // The number of requests is noted first, so the check below proves that this line made
        // exactly one and that made.back() is the one it made.
        const size_t before = maker.made.size();
        EXPECT_EQ(irm.Execute(c.line, nullptr), 0) << c.line;
        ASSERT_EQ(maker.made.size(), before + 1) << c.line;
        const LxRequest& request = *maker.made.back();
        EXPECT_EQ(request.kind, c.kind) << c.line;
        EXPECT_TRUE(c.check(request)) << c.line;
        EXPECT_EQ(engine.calls, (std::vector<std::string>{"StartRequest(1)"})) << c.line;
        // Named requests give their slot back when they stop.
        if (request.onStop != nullptr) {
            // The table uses the names ft, ft2, aid and m1 with only three slots to share, so each
            // must be released before the next line. The null check is needed because
            // req_collect_eph installs no stop callback.
            request.onStop(maker.made.back(), 0);
        }
    }
    EXPECT_TRUE(callbacks.asserts.empty());
}

TEST_F(IrmFixture, the_installed_callbacks_route_a_request_to_its_stream) {
    ASSERT_EQ(irm.Execute("$plxirm,req_pos,nav1", nullptr), 0);
    ASSERT_EQ(maker.made.size(), 1u);
    LxRequest* request = maker.made[0];
    // The callbacks are static functions that receive just the request, so they have to find the
    // stream through the shared instance.
    EXPECT_EQ(maker.specs[0].onStart, &LxIrmEngine::OnReqStart);
    request->onStart(request, 0);
    request->onNmea(request, "$GPRMC", 6);
    // A null response is accepted; the callback still writes its log line.
    request->onResponse(request, nullptr);
    EXPECT_EQ(callbacks.opened, (std::vector<std::string>{"nav1"}));
    EXPECT_EQ(callbacks.written, (std::vector<std::string>{"11:$GPRMC"}));
    EXPECT_EQ(callbacks.Count("IrmReqOnResponse()"), 1);
    request->onStop(request, 0);
    EXPECT_EQ(callbacks.closed, (std::vector<int>{11}));
    EXPECT_EQ(irm.streams().Find("nav1"), nullptr);
}

// One command has a name and a slot and the other has neither, and each raises the assertion once,
// giving two. The recording callbacks let execution go on after an assertion, so the clean-up of
// the slot and the return value can be checked.
TEST_F(IrmFixture, a_factory_that_fails_raises_the_assertion) {
    maker.refuse = true;
    EXPECT_EQ(irm.Execute("$plxirm,req_pos,nav1", nullptr), 0);
    EXPECT_EQ(irm.Execute("$plxirm,req_cntin", nullptr), 0);
    EXPECT_EQ(callbacks.AssertCount("ASSERT(pRequest) failed"), 2);
    EXPECT_EQ(irm.streams().Find("nav1"), nullptr) << "the slot is given back";
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(IrmFixture, cpu_usage_levels) {
    struct Case {
        const char* mode;
        const char* call;
    };
    // "medium" may carry a number: medium7 gives 7 and medium10 gives 10. With no number, one
    // above 10 or something that is not a number, the level falls back to 1.
    const Case cases[] = {{"low", "SetCpuUsage(0)"},     {"normal", "SetCpuUsage(10)"},
                          {"medium7", "SetCpuUsage(7)"}, {"medium10", "SetCpuUsage(10)"},
                          {"medium", "SetCpuUsage(1)"},  {"medium11", "SetCpuUsage(1)"},
                          {"mediumx", "SetCpuUsage(1)"}};
    for (const Case& c : cases) {
        engine.calls.clear();
        EXPECT_EQ(irm.Execute((std::string("$plxirm,cpu,") + c.mode).c_str(), nullptr), 0);
        EXPECT_EQ(engine.calls, (std::vector<std::string>{c.call})) << c.mode;
    }
    engine.calls.clear();
    // An unknown mode changes nothing: the command returns 0 and the engine is not called.
    EXPECT_EQ(irm.Execute("$plxirm,cpu,high", nullptr), 0);
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(IrmFixture, pps_needs_offset_and_width_to_switch_on) {
    struct Case {
        const char* line;
        const char* call;  // null: nothing
    };
    // Switching off needs no further values, while switching on needs at least the offset and the
    // width; the last two numbers are optional. The recorded text shows only the on/off argument.
    const Case cases[] = {{"$plxirm,pps,0", "SetPpsSettings(0)"},
                          {"$plxirm,pps,1,100,200", "SetPpsSettings(1)"},
                          {"$plxirm,pps,1,100,200,30,4", "SetPpsSettings(1)"},
                          {"$plxirm,pps,1,100", nullptr},
                          {"$plxirm,pps,1", nullptr}};
    for (const Case& c : cases) {
        engine.calls.clear();
        // The log is emptied for each case so that the count of 1 below belongs to this line
        // alone.
        callbacks.lines.clear();
        EXPECT_EQ(irm.Execute(c.line, nullptr), 0);
        if (c.call == nullptr) {
            EXPECT_TRUE(engine.calls.empty()) << c.line;
        } else {
            EXPECT_EQ(engine.calls, (std::vector<std::string>{c.call})) << c.line;
            EXPECT_EQ(callbacks.Count(strcmp(c.call, "SetPpsSettings(0)") == 0 ? "\aPPS OFF"
                                                                               : "\aPPS ON"),
                      1)
                << c.line;
        }
    }
}

// Flags add up over several clear commands: the two set to true give 0x210000, which is 0x200000
// plus 0x10000. A name set to false adds no bit, and the unknown name does not spoil the rest of
// its line. The first abort hands the flags over and resets them, so the second delivers 0.
TEST_F(IrmFixture, clear_flags_gather_until_abort_hands_them_over) {
    Listener listener;
    EXPECT_EQ(irm.Execute("$plxirm,clear,ignore_pos,true,ignore_nav,false", &listener), 0);
    EXPECT_EQ(irm.Execute("$plxirm,clear,ignore_xeo,true,bogus,true", &listener), 0);
    EXPECT_EQ(irm.Execute("$plxirm,abort", &listener), 0);
    EXPECT_EQ(irm.Execute("$plxirm,abort", &listener), 0);
    EXPECT_EQ(listener.aborts, (std::vector<uint32_t>{0x210000u, 0u}));
    EXPECT_EQ(irm.Execute("$plxirm,quit", &listener), 0);
    EXPECT_EQ(listener.quits, 1);
}

TEST_F(IrmFixture, quit_and_abort_without_a_listener_end_the_process) {
    // GoogleTest runs these statements in a child process, so the test program itself carries on.
    // Quit must end with exit code 0, whereas abort must end with a failure code or a signal.
    EXPECT_EXIT(irm.Execute("$plxirm,quit", nullptr), ::testing::ExitedWithCode(0), "");
    EXPECT_DEATH(irm.Execute("$plxirm,abort", nullptr), "");
}

TEST_F(IrmFixture, startup_replaces_the_startup_aiding_block) {
    // Seeds a field the command does not mention, so the zero expected below can only come from
    // the block being cleared.
    LxToolsGetStartupAiding().oscOffsetPpb = 77;
    EXPECT_EQ(irm.Execute("$plxirm,startup,ignore_time,true,ignore_rom_alm,true,rtc_error_ms,"
                          "1500,pos_error,true,pos_age_sec,60,osc_age_sec,30,osc_unc_ppb,200",
                          nullptr),
              0);
    const LxToolsStartupAiding& block = LxToolsGetStartupAiding();
    // Two ignore options set to true give two bits: 0x40 plus 0x04.
    EXPECT_EQ(block.startupFlags, 0x44u);
    EXPECT_EQ(block.rtcErrorMs, 1500u);
    EXPECT_EQ(block.posError, 1);
    EXPECT_EQ(block.posAgeSec, 60u);
    EXPECT_EQ(block.oscAgeSec, 30u);
    EXPECT_EQ(block.oscUncertaintyPpb, 200u);
    EXPECT_EQ(block.oscOffsetPpb, 0) << "the block is cleared first";
    // The block is global, so it is returned to its defaults for the tests that follow.
    LxToolsGetStartupAiding() = LxToolsStartupAiding{};
}

TEST_F(IrmFixture, set_aid_pos_injects_only_a_clean_set_of_pairs) {
    struct Case {
        const char* line;
        const char* log;
        bool injected;
    };
    // Values left out take defaults, as the first log line shows: 50.0 for the third coordinate,
    // and 10000.0 and 3000.0 in the brackets. One unknown name, unreadable number or name without
    // a value rejects the whole command, even after a valid Lat.
    const Case cases[] = {
        {"$plxirm,set_aid,pos,Lat,10.5,Lon,-20.25,AgeSec,12",
         "IRM: IrmSetAid_pos 10.500000,-20.250000,50.0 [10000.0,3000.0] 12 = 1", true},
        {"$plxirm,set_aid,pos,Lat,10.5,Height,3", "IrmSetAid_pos unknown parameter \"Height\"",
         false},
        {"$plxirm,set_aid,pos,Lat,north", "IrmSetAid_pos illegal parameter \"Lat\" = \"north\"",
         false},
        {"$plxirm,set_aid,pos,Lat,10.5,Lon", "IrmSetAid_pos missing parameter \"Lon\"", false},
        {"$plxirm,set_aid,vel", "IRM: IrmSetAid unknown aiding \"vel\"", false},
        {"$plxirm,set_aid", "IRM: IrmSetAid missing aiding", false},
    };
    for (const Case& c : cases) {
        engine.calls.clear();
        callbacks.lines.clear();
        EXPECT_EQ(irm.Execute(c.line, nullptr), 0);
        EXPECT_EQ(callbacks.Count(c.log), 1) << c.line;
        EXPECT_EQ(!engine.calls.empty(), c.injected) << c.line;
    }
    // The position is still that of the first case, because none of the later cases reached the
    // engine.
    EXPECT_DOUBLE_EQ(engine.position[0], 10.5);
    EXPECT_DOUBLE_EQ(engine.position[1], -20.25);
    EXPECT_DOUBLE_EQ(engine.position[2], 50.0);
}

TEST_F(IrmFixture, set_aid_freq_sends_offset_and_uncertainty_or_uncertainty_alone) {
    // Of these four commands only the first two send a record. An offset without an uncertainty is
    // not sent, and a negative uncertainty is reported as illegal.
    EXPECT_EQ(irm.Execute("$plxirm,set_aid,freq,offst_ppb,-120,unc_ppb,300", nullptr), 0);
    EXPECT_EQ(irm.Execute("$plxirm,set_aid,freq,unc_ppb,40,offst_age_sec,9,grow_ppb,-3", nullptr),
              0);
    EXPECT_EQ(irm.Execute("$plxirm,set_aid,freq,offst_ppb,5", nullptr), 0);
    EXPECT_EQ(irm.Execute("$plxirm,set_aid,freq,unc_ppb,-1", nullptr), 0);
    ASSERT_EQ(engine.freq.size(), 2u);
    EXPECT_EQ(engine.freq[0].offset, -120);
    EXPECT_EQ(engine.freq[0].uncertainty, 300u);
    // Status 4 goes with offset and uncertainty together; the record with the uncertainty alone
    // has status 5.
    EXPECT_EQ(engine.freq[0].status, 4u);
    EXPECT_EQ(engine.freq[0].flags, 0u);
    EXPECT_EQ(engine.freq[1].uncertainty, 40u);
    EXPECT_EQ(engine.freq[1].status, 5u);
    EXPECT_EQ(engine.freq[1].flags, 0u);
    // The age and grow_ppb values of the second command end up in the startup aiding block, so
    // that block has to be reset at the end.
    EXPECT_EQ(LxToolsGetStartupAiding().oscAgeSec, 9u);
    EXPECT_EQ(LxToolsGetStartupAiding().oscOffsetPpb, -3);
    EXPECT_EQ(callbacks.Count("IrmSetAid_freq illegal parameter \"unc_ppb\" = \"-1\""), 1);
    LxToolsGetStartupAiding() = LxToolsStartupAiding{};
}

TEST_F(IrmFixture, ref_time_needs_week_and_tow) {
    EXPECT_EQ(irm.Execute("$plxirm,ref_time,week,2000,tow,5000", nullptr), 0);
    // A week has 604800000 ms, so week 2000 plus 5000 ms is 1209600005000. That does not fit in 32
    // bits, hence the ULL constants.
    EXPECT_EQ(engine.time_offset_ms, 2000ULL * 604800000ULL + 5000ULL);
    EXPECT_EQ(engine.time_uncertainty_ms, 1000u);
    // GPS weeks are counted from January 1980, so the time is sent as an offset from that base
    // year.
    EXPECT_EQ(engine.time_base[0], 1980);
    // No uncertainty was given, so 1000 ms is used and the log marks it with <ignore>.
    EXPECT_EQ(callbacks.Count("IRMSetRefTime:: WN=2000 TOW=5000 <ignore>1000"), 1);
    EXPECT_EQ(irm.Execute("$plxirm,ref_time,week,2001,tow,1,unc_ms,20", nullptr), 0);
    EXPECT_EQ(engine.time_uncertainty_ms, 20u);
    engine.calls.clear();
    // Week alone is not enough: the log shows that only flag 1 was received, and no time is sent.
    EXPECT_EQ(irm.Execute("$plxirm,ref_time,week,2000", nullptr), 0);
    EXPECT_EQ(callbacks.Count("Incorrect formatting flagsRcvd 1"), 1);
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(IrmFixture, settings_commands_reach_the_engine) {
    struct Case {
        const char* line;
        std::vector<std::string> calls;
    };
    // An empty list means that the command is recognised but its argument is not, so it returns 0
    // without an engine call.
    const Case cases[] = {
        {"$plxirm,xeo,reload", {"ForceReadXeoFile"}},
        {"$plxirm,xeo,drop", {}},
        {"$plxirm,fix_status", {"SetFixStatus(1)"}},
        {"$plxirm,pwm,on", {"EnablePowerSave(1)"}},
        {"$plxirm,pwm,maybe", {}},
        {"$plxirm,flight_mode,1", {"SetFlightMode(1)"}},
        {"$plxirm,stop,all", {"StopAllRequests(0)"}},
    };
    for (const Case& c : cases) {
        engine.calls.clear();
        EXPECT_EQ(irm.Execute(c.line, nullptr), 0) << c.line;
        EXPECT_EQ(engine.calls, c.calls) << c.line;
    }
    // The engine reads a whole fix report: the test record is one.
    EXPECT_EQ(engine.fix.fixValid, 1);
    EXPECT_DOUBLE_EQ(engine.fix.latitudeDeg, 33.7);
    EXPECT_DOUBLE_EQ(engine.fix.longitudeDeg, -122.2);
    EXPECT_DOUBLE_EQ(engine.fix.altitudeM, 123.4);
    EXPECT_EQ(engine.fix.svCount, 0);
}

TEST_F(IrmFixture, count_in_and_measurement_results_are_logged) {
    // The measured value is a plain ratio and is scaled for the log, so 2.5e-9 becomes 2.5ppb; the
    // uncertainty of 0.5 is already in ppb. The callback accepts a null request.
    LxIrmEngine::OnReqCntIn(nullptr, 1, 2.5e-9, 0.5);
    EXPECT_EQ(callbacks.Count("\aCNTIN Calibrated 2.5ppb (+/-0.5ppb)"), 1);
    // Status 1 above means success. Status 3 has a text of its own, while 9 has none and is logged
    // as "unknown".
    for (int status : {3, 9}) {
        LxIrmEngine::OnReqCntIn(nullptr, status, 0.0, 0.0);
    }
    EXPECT_EQ(callbacks.Count("\aCNTIN Error[3]: \"No input frequency\""), 1);
    EXPECT_EQ(callbacks.Count("\aCNTIN Error[9]: \"unknown\""), 1);

    LxMsaMeasReport report{};
    report.count = 3;
    // Satellite ids count from 0 in the report and from 1 in the log, so 0, 4 and 31 appear as 1,
    // 5 and 32.
    report.entries[0].satelliteId = 0;
    report.entries[1].satelliteId = 4;
    report.entries[2].satelliteId = 31;
    LxIrmEngine::OnReqMeas(nullptr, &report);
    EXPECT_EQ(callbacks.Count("IrmMeas(Periodic) 3 = {1 5 32 }"), 1);
    report.count = 1000;  // a damaged count stays within the report
    LxIrmEngine::OnReqMeas(nullptr, &report);
    // The count is cut to 12 before the entries are read, so the loop cannot run past the report.
    EXPECT_EQ(callbacks.Count("IrmMeas(Periodic) 12 = {"), 1);
}

TEST(LxToolsLogAidLists, lists_group_by_constellation_and_wrap_long_lines) {
    testing::RecordingCallbacks callbacks;
    LxToolsSetLogTarget(&callbacks);
    LxAsstStatus status;
    // The status is declared without an initialiser, so every count is set before the logger uses
    // it.
    for (LxAidList& list : status.lists) {
        list.count = 0;
    }
    status.lists[0].count = 3;
    // Each entry holds the constellation first and the satellite number second. Two entries for 0
    // and one for 2 become "GPS,1,7  GLONASS,3".
    status.lists[0].entries[0] = {0, 1};
    status.lists[0].entries[1] = {0, 7};
    status.lists[0].entries[2] = {2, 3};
    // With their commas, the numbers 1 to 40 need 9 * 2 + 31 * 3 = 111 characters, which is more
    // than the 90 allowed on a line, so the list has to wrap.
    status.lists[2].count = 40;
    for (int i = 0; i < 40; ++i) {
        // The cast is needed because braces do not allow an int variable to be narrowed to eight
        // bits.
        status.lists[2].entries[i] = {0, static_cast<uint8_t>(i + 1)};
    }
    LxToolsLogAidLists(&status);
    // The recorder is local to this test, so it is removed as log target before it goes out of
    // scope.
    LxToolsSetLogTarget(nullptr);
    EXPECT_EQ(callbacks.Count("BE[3]\n"), 1);
    EXPECT_EQ(callbacks.Count("BE[3]  GPS,1,7  GLONASS,3\n"), 1);
    // An empty list still gets its line with the count.
    EXPECT_EQ(callbacks.Count("ALM[0]\n"), 1);
    EXPECT_EQ(callbacks.Count("Ruxe[0]\n"), 1);
    int xeoLines = 0;
    for (const std::string& line : callbacks.lines) {
        // rfind with position 0 tests whether the line starts with the text. A wrapped line
        // continues with a comma, which is how the follow-up lines are found.
        if (line.rfind("Xeo[40]  GPS", 0) == 0 || line.rfind(",", 0) == 0) {
            ++xeoLines;
            EXPECT_LE(line.size(), 90u) << line;
        }
    }
    EXPECT_GE(xeoLines, 2) << "forty satellites do not fit one line";
}

}  // namespace
}  // namespace lxtools
