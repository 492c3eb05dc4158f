/*
 * Drives the engine through its host interface with a scripted host and a fake measurement engine,
 * and checks what the host gets back: return values, callback order, timer requests, stop codes
 * and log lines. The callbacks are plain functions, so they reach the running test's FakeHost
 * through a global pointer, record what they are told there, and call back into the engine when a
 * flag asks for it. Creating an engine loads nothing; a first call such as WriteNvMem loads it,
 * runs the pump and asks for a timer. A stop asked for with StopAllRequests(1) is carried out by
 * the next Tick, whereas Shutdown from outside a callback unloads at once.
 */
#include "engine/requests/LxEngineImplStd.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/frame/LxEngine.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPeIf.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

// The host as the engine sees it through its C callbacks.
struct FakeHost {
    // What OnStart answers: 0 accepts the start, and the tests use 1 to refuse it.
    int16_t startResult = 0;
    // The engine's clock. It moves only when a test changes it, so a timeout can be stepped over
    // exactly.
    uint32_t nowMs = 1000;
    // Callback names in the order they came. Comparing the whole vector also proves that no other
    // recorded callback ran in between.
    std::vector<std::string> events;
    // One entry for each timer request, the latest at the back. 0 asks for a tick at once,
    // kLxNoTimerMs for none.
    std::vector<uint32_t> timers;
    std::vector<uint32_t> stopCodes;
    // Runs parallel to stopCodes: entry i tells whether stop i came without a text.
    std::vector<bool> stopTextNull;
    std::vector<std::string> logs;
    // Bytes the engine sends towards the chip. This stays empty unless a test creates its engine
    // with OnAsicData.
    std::vector<uint8_t> chipBytes;
    LxEngine* engine = nullptr;
    // Handed to the engine as a raw pointer, so it has to outlive the engine. The same object
    // serves an engine loaded later as well, so its call counts run on across a reload.
    FakeMe me;
    bool provideMe = true;
    // Not cleared by the callback, so the nested WriteNvMem repeats on each chip data callback
    // while it is set.
    bool nestedWrite = false;
    bool nestedChip = false;
    // Every time query calls into the engine, as a replayed recording that
    // does not match can.
    bool callsFromTimeQuery = false;
    // Set while the nested Shutdown runs, so a time query made by that Shutdown just returns the
    // time and does not nest again.
    bool inTimeQuery = false;
    // The next stored-state write ticks the engine from inside the callback.
    bool tickFromNvWrite = false;
    // The start callback hands assistance to the engine it is starting.
    bool callFromStart = false;
    // Starts at 99, which is neither 0 nor 1, so a value the nested call has not yet set differs
    // from both answers.
    uint32_t nestedResult = 99;

    // Counts whole-string matches, unlike HasLog, which accepts the text anywhere in a line.
    int Count(const std::string& event) const {
        int n = 0;
        for (const std::string& e : events) {
            n += e == event ? 1 : 0;
        }
        return n;
    }
    bool HasLog(const std::string& text) const {
        for (const std::string& line : logs) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// Set for the length of one test. The callbacks use it without a null check, so no engine may call
// back while it is null.
FakeHost* g_host = nullptr;

// Records its event before the nested call, so a second start triggered from inside would show up
// as a second "OnStart".
int16_t OnStart(LxEngine*, LxSettings* settings) {
    g_host->events.push_back("OnStart");
    if (g_host->callFromStart) {
        // Cleared before the call: if the nested call did start an engine, this callback would not
        // call in again without end.
        g_host->callFromStart = false;
        LxIonoRecord iono = {};
        g_host->nestedResult = g_host->engine->SetAsstIono(&iono);
    }
    // Opens every bit of both log masks, so that the lines the tests look for with HasLog are not
    // masked out.
    settings->SetLogFacMask(0xFFFFFFFFu);
    settings->SetLogPriMask(0xFFu);
    return g_host->startResult;
}
void OnStop(LxEngine*, uint32_t code, const char* text) {
    g_host->events.push_back("OnStop");
    g_host->stopCodes.push_back(code);
    g_host->stopTextNull.push_back(text == nullptr);
}
uint32_t GetTimeMs(LxEngine*) {
    if (g_host->callsFromTimeQuery && !g_host->inTimeQuery) {
        g_host->inTimeQuery = true;
        // Cleared before the call, so one arming gives one Shutdown. The test later reads the
        // cleared flag as proof that the engine did query the time.
        g_host->callsFromTimeQuery = false;
        g_host->engine->Shutdown(0);
        g_host->inTimeQuery = false;
    }
    return g_host->nowMs;
}
void OnNvStgWrite(LxEngine*, uint32_t, const uint8_t*, uint32_t) {
    if (g_host->tickFromNvWrite) {
        // Works once per arming; the cleared flag also tells the test that a stored-state write
        // took place.
        g_host->tickFromNvWrite = false;
        g_host->engine->Tick();
    }
}
void OnLoaded(LxEngine*) {
    g_host->events.push_back("OnLoaded");
}
void OnTimerSet(LxEngine*, uint32_t ms, uint32_t, uint32_t) {
    g_host->timers.push_back(ms);
}
void OnSysLogLine(LxEngine*, const char* line) {
    g_host->logs.emplace_back(line);
}
void OnAsicData(LxEngine*, const uint8_t* bytes, uint16_t length) {
    g_host->chipBytes.insert(g_host->chipBytes.end(), bytes, bytes + length);
}
void OnChipDataFromMe() {
    // The test on one chunk lets the extra data in once, during the first chunk of the outer call.
    // Later chunks, including those of the extra data itself, add nothing more.
    if (g_host->nestedChip && g_host->me.chunks.size() == 1) {
        // Only the first of the 300 bytes is 0x5A and the rest are zero, so a test can find
        // exactly where this block begins in the received stream.
        static const uint8_t more[300] = {0x5A};
        g_host->engine->ChipData(more, sizeof(more));
    }
    if (g_host->nestedWrite) {
        // A host callback that calls back into the engine in the middle of a
        // pump run.
        g_host->engine->WriteNvMem();
    }
}

// Supplies the fake in place of a measurement engine when the position engine is built. A null
// measEng plays the case where none could be made.
void Parts(LxPosEng*, uint8_t, LxPosEngParts* parts) {
    parts->measEng = g_host->provideMe ? &g_host->me : nullptr;
}

// Gives each test a created but not yet loaded engine. Tests that need other creation callbacks
// destroy it and put their own in host.engine, which TearDown then destroys.
class LxEngineImplStdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The global pointer and the parts factory come before Create, so that they are in place
        // whenever the engine calls back or builds its position engine.
        g_host = &host;
        host.me.onChipData = &OnChipDataFromMe;
        LxPosEng::SetPartsFactory(&Parts);
        host.engine = LxEngineImplStd::Create(&OnStart, &OnStop, &GetTimeMs, nullptr, nullptr,
                                              &OnNvStgWrite, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(host.engine, nullptr);
        // These three are installed by setters rather than through Create. Nothing is loaded yet,
        // so the first load already reports to them.
        host.engine->SetOnLoaded(&OnLoaded);
        host.engine->SetOnTimerSet(&OnTimerSet);
        host.engine->SetOnSysLogLine(&OnSysLogLine);
    }
    void TearDown() override {
        // The engine goes first: a callback made while it is being destroyed still finds g_host
        // set and the fake measurement engine alive.
        LxEngineImplStd::Destroy(host.engine);
        LxPosEng::SetPartsFactory(nullptr);
        g_host = nullptr;
    }
    // Gives access to the position engine, the settings and the loaded state. The cast holds
    // because host.engine comes from LxEngineImplStd::Create.
    LxEngineImplStd* Impl() { return static_cast<LxEngineImplStd*>(host.engine); }

    FakeHost host;
};

// The first Create is refused for its allocator argument. The second passes the same arguments
// without one and is refused because the fixture's engine still exists.
TEST_F(LxEngineImplStdTest, create_refuses_an_allocator_and_a_second_engine) {
    auto allocate = [](uint32_t) -> void* { return nullptr; };
    EXPECT_EQ(LxEngineImplStd::Create(&OnStart, &OnStop, &GetTimeMs, nullptr, nullptr, nullptr,
                                      nullptr, allocate, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(LxEngineImplStd::Create(&OnStart, &OnStop, &GetTimeMs, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_TRUE(host.events.empty()) << "creating loads nothing";
}

// Follows the timer count as a measure of pump runs: 1 after loading, 2 after the assistance call,
// 3 after the stop request. The stop request leaves the engine loaded, and the Tick after it
// delivers OnStop and unloads.
TEST_F(LxEngineImplStdTest, whole_life_from_first_call_to_user_abort) {
    EXPECT_EQ(host.engine->WriteNvMem(), 1u);
    EXPECT_EQ(host.events, std::vector<std::string>({"OnStart", "OnLoaded"}));
    EXPECT_TRUE(host.HasLog("LxEngineImplStd::Finished loading components"));
    EXPECT_TRUE(host.HasLog("LXL is built as Little Endian running on a Little Endian CPU"));
    EXPECT_EQ(host.timers.size(), 1u) << "one pump run and one timer request per call";

    LxIonoRecord iono = {};
    EXPECT_EQ(host.engine->SetAsstIono(&iono), 1u);
    EXPECT_EQ(host.timers.size(), 2u);

    EXPECT_EQ(host.engine->StopAllRequests(1), 1u);
    ASSERT_EQ(host.timers.size(), 3u);
    EXPECT_EQ(host.timers.back(), 0u) << "the host is asked to tick at once";
    EXPECT_TRUE(host.stopCodes.empty());
    host.engine->Tick();
    ASSERT_EQ(host.stopCodes.size(), 1u);
    EXPECT_EQ(host.stopCodes[0], LX_STOP_ABORT);
    EXPECT_TRUE(host.stopTextNull[0]);
    EXPECT_FALSE(Impl()->IsLoaded());

    // After the stop the next call loads a fresh engine.
    EXPECT_EQ(host.engine->WriteNvMem(), 1u);
    EXPECT_EQ(host.Count("OnStart"), 2);
}

// A host that takes the self-test's lines gets its final report before the
// stop.
TEST_F(LxEngineImplStdTest, stop_writes_the_self_test_report_first) {
    // The lambda captures nothing, so it converts to the plain function pointer the setter takes
    // and has to go through g_host.
    host.engine->SetOnPutString([](LxEngine*, uint32_t, const char* text) -> int32_t {
        g_host->events.push_back(std::string("put:") + text);
        return 0;
    });
    EXPECT_EQ(host.engine->WriteNvMem(), 1u);
    EXPECT_EQ(host.Count("put:F,5\n"), 1) << "the self-test starts with the engine";
    EXPECT_EQ(host.engine->StopAllRequests(1), 1u);
    host.engine->Tick();
    // Both positions start at the size of the list, meaning not found. The scan keeps the first
    // report line, and the assertion below fails if there was none.
    size_t report = host.events.size();
    size_t stop = host.events.size();
    for (size_t i = 0; i < host.events.size(); ++i) {
        if (host.events[i] == "put:T,POSITION_YIELD,1,0\n" && report == host.events.size()) {
            report = i;
        }
        if (host.events[i] == "OnStop") {
            stop = i;
        }
    }
    ASSERT_LT(report, host.events.size());
    EXPECT_LT(report, stop);
}

TEST_F(LxEngineImplStdTest, refused_start_stops_with_hardware_panic_and_every_call_returns_zero) {
    host.startResult = 1;
    EXPECT_EQ(host.engine->WriteNvMem(), 0u);
    // OnStop follows OnStart directly: a refused start never gets as far as OnLoaded.
    EXPECT_EQ(host.events, std::vector<std::string>({"OnStart", "OnStop"}));
    ASSERT_EQ(host.stopCodes.size(), 1u);
    EXPECT_EQ(host.stopCodes[0], LX_STOP_HW_PANIC);
    EXPECT_TRUE(host.stopTextNull[0]);
    ASSERT_FALSE(host.timers.empty());
    // With no engine loaded there is nothing to tick for, so the last timer request is the
    // no-timer value, and the refused calls below leave it so.
    EXPECT_EQ(host.timers.back(), kLxNoTimerMs);

    LxIonoRecord iono = {};
    LxAsstPosRecord pos = {1, 2, 3, 4, 5};
    const uint32_t results[] = {
        host.engine->SetAsstIono(&iono), host.engine->SetAsstPos(&pos, 0),
        host.engine->ForceReadXeoFile(),
        host.engine->StartRequest(LxRequest::MakeCollectEph(nullptr, nullptr, 0))};
    for (uint32_t r : results) {
        EXPECT_EQ(r, 0u);
    }
    EXPECT_EQ(host.timers.back(), kLxNoTimerMs);
    EXPECT_EQ(host.Count("OnLoaded"), 0);
}

TEST_F(LxEngineImplStdTest, a_call_from_inside_a_callback_leaves_the_pump_to_the_outer_run) {
    host.engine->WriteNvMem();
    host.nestedWrite = true;
    // Drops the line that the loading WriteNvMem logged, so the check below can be met only by the
    // nested call.
    host.logs.clear();
    const size_t before = host.timers.size();
    // Ten bytes fit into a single chunk, so the measurement engine's callback, and with it the
    // nested WriteNvMem, runs once.
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    host.engine->ChipData(bytes, sizeof(bytes));
    EXPECT_EQ(host.me.chunks.size(), 1u);
    EXPECT_TRUE(host.HasLog("LxEngineImplStd::WriteNvMem")) << "the inner call did its work";
    EXPECT_EQ(host.timers.size(), before + 1) << "only the outer call asked for a timer";
}

// Found by fuzzing replayed recordings: a stop the host asks for from inside a
// callback of another engine call (its time query, a stored-state write)
// tore the engine down under that call, which then used the freed position
// engine. The stop now waits for the next tick, which the host is asked for
// at once, and the outer call ends on a whole engine.
TEST_F(LxEngineImplStdTest, a_stop_from_inside_a_host_callback_waits_for_the_next_tick) {
    // Each entry is an outer engine call during which a host callback calls back in. All but the
    // last get a Shutdown from the time query; the last asks for an immediate stop itself and is
    // ticked from the stored-state write.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"Tick", [this] { host.engine->Tick(); }},
        {"SetAsstIono",
         [this] {
             LxIonoRecord iono = {};
             host.engine->SetAsstIono(&iono);
         }},
        {"StopAllRequests", [this] { host.engine->StopAllRequests(0); }},
        {"StartRequest",
         [this] { host.engine->StartRequest(LxRequest::MakeCollectEph(nullptr, nullptr, 0)); }},
        {"SetFlightMode", [this] { host.engine->SetFlightMode(1); }},
        {"immediate StopAllRequests, ticked from the stored-state write",
         [this] {
             host.tickFromNvWrite = true;
             host.engine->StopAllRequests(1);
         }},
    };
    for (const auto& [name, call] : calls) {
        // Every case ends unloaded, so each one starts by loading the engine again.
        ASSERT_EQ(host.engine->WriteNvMem(), 1u) << name;
        // The event list is not cleared between cases, so stops are counted against this starting
        // value.
        const int stopsBefore = host.Count("OnStop");
        // The name also selects the callback: rfind with position 0 tests for a prefix, so a name
        // starting with "immediate" leaves the time query quiet.
        host.callsFromTimeQuery = std::string(name).rfind("immediate", 0) != 0;
        call();
        EXPECT_FALSE(host.callsFromTimeQuery) << name << ": the host was called";
        EXPECT_FALSE(host.tickFromNvWrite) << name << ": the host was called";
        host.callsFromTimeQuery = false;
        EXPECT_TRUE(Impl()->IsLoaded()) << name << ": nothing torn down under the call";
        EXPECT_EQ(host.Count("OnStop"), stopsBefore) << name;
        ASSERT_FALSE(host.timers.empty());
        EXPECT_EQ(host.timers.back(), 0u) << name << ": the host is asked to tick at once";
        // This tick comes from outside any callback, so the postponed stop is carried out here:
        // one more OnStop and no position engine left.
        host.engine->Tick();
        EXPECT_FALSE(Impl()->IsLoaded()) << name;
        EXPECT_EQ(Impl()->PosEng(), nullptr) << name;
        EXPECT_EQ(host.Count("OnStop"), stopsBefore + 1) << name;
    }
}

// Found by fuzzing replayed recordings: a call from inside the host's start
// callback loaded a second engine inside the first, and a refused start then
// freed the settings twice. The inner call now finds no engine.
TEST_F(LxEngineImplStdTest, a_call_from_inside_the_start_callback_finds_no_engine) {
    // The refusal comes first, so the second pass also shows that the same engine object can still
    // load after a refused start.
    for (int16_t startResult : {int16_t{1}, int16_t{0}}) {
        host.events.clear();
        host.startResult = startResult;
        host.callFromStart = true;
        const uint32_t outer = host.engine->WriteNvMem();
        EXPECT_EQ(host.nestedResult, 0u) << startResult;
        EXPECT_EQ(host.Count("OnStart"), 1) << startResult;
        if (startResult != 0) {
            EXPECT_EQ(outer, 0u);
            EXPECT_EQ(host.events, std::vector<std::string>({"OnStart", "OnStop"}));
        } else {
            EXPECT_EQ(outer, 1u);
            EXPECT_EQ(host.events, std::vector<std::string>({"OnStart", "OnLoaded"}));
        }
    }
}

TEST_F(LxEngineImplStdTest, chip_data_handed_in_from_inside_the_pump_follows_in_order) {
    host.engine->WriteNvMem();
    host.nestedChip = true;
    std::vector<uint8_t> first(600, 0x11);
    host.engine->ChipData(first.data(), static_cast<uint32_t>(first.size()));
    // 600 bytes are cut into 268 + 268 + 64 and the nested 300 into 268 + 32. The nested block
    // arrives during the first chunk yet waits until the outer 600 are through, so the two never
    // mix.
    EXPECT_EQ(host.me.chunks, std::vector<uint16_t>({268, 268, 64, 268, 32}));
    ASSERT_EQ(host.me.chipBytes.size(), 900u);
    // Byte 599 is the last of the outer block and byte 600 the first of the nested one, 900 in
    // all.
    EXPECT_EQ(host.me.chipBytes[599], 0x11);
    EXPECT_EQ(host.me.chipBytes[600], 0x5A);
    EXPECT_EQ(host.me.chipBytes[601], 0x00);
}

TEST_F(LxEngineImplStdTest, ignored_assistance_is_logged_and_still_answers_one) {
    host.engine->WriteNvMem();
    // With this flag the ionosphere record is dropped. The caller still gets 1, so only the log
    // line and the unset pending bit show it.
    Impl()->Settings()->SetAsstFlags(0x80);
    LxIonoRecord iono = {};
    EXPECT_EQ(host.engine->SetAsstIono(&iono), 1u);
    EXPECT_TRUE(host.HasLog("LxEngine::SetAsstIono - ignored"));
    EXPECT_EQ(Impl()->PosEng()->ReqSm().GetReqStack().pendingMask & LX_PEND_IONO, 0u);
}

TEST_F(LxEngineImplStdTest, pps_settings_out_of_range_are_refused_and_disabled_ones_zeroed) {
    // These calls come before loading: a refused one answers 0, an accepted one 1. The disabled
    // call is accepted, but its 7 and 8 to 10 are not kept: the loaded settings read zero.
    EXPECT_EQ(host.engine->SetPpsSettings(1, 600000, 10, 10, 10), 0u);
    EXPECT_EQ(host.engine->SetPpsSettings(1, 100, 500000001, 10, 10), 0u);
    EXPECT_EQ(host.engine->SetPpsSettings(0, 7, 8, 9, 10), 1u);
    host.engine->WriteNvMem();
    const LxSettings::PpsSettings& pps = Impl()->Settings()->GetPpsSettings();
    EXPECT_EQ(pps.enable, 0);
    EXPECT_EQ(pps.offset, 0);
    EXPECT_EQ(pps.width, 0u);
    EXPECT_EQ(host.timers.size(), 1u) << "parked settings ask for no timer";
}

TEST_F(LxEngineImplStdTest, null_request_raises_the_assertion_as_a_software_panic) {
    host.engine->WriteNvMem();
    // The stop arrives during this call, without a tick in between, and unlike the abort and the
    // refused start it carries a text.
    EXPECT_EQ(host.engine->StartRequest(nullptr), 0u);
    ASSERT_EQ(host.stopCodes.size(), 1u);
    EXPECT_EQ(host.stopCodes[0], LX_STOP_SW_PANIC);
    EXPECT_FALSE(host.stopTextNull[0]);
}

TEST_F(LxEngineImplStdTest, only_the_first_death_cause_counts) {
    host.engine->WriteNvMem();
    LxPosEng* pe = Impl()->PosEng();
    // Cause 1 is set first and stays; the later 3 does not overwrite it.
    pe->SetDeathCause(1);
    pe->SetDeathCause(3);
    EXPECT_EQ(pe->GetStopCause(), 1u);
}

TEST_F(LxEngineImplStdTest, coarse_position_is_not_queued_as_a_position) {
    host.engine->WriteNvMem();
    // A coarse position keeps only a good altitude, as the filter's altitude
    // assistance.
    struct Case {
        double horizontalM;
        double verticalM;
        bool queued;
        bool altitudeKept;
    };
    // At 200000 m horizontally the position is not queued. Its altitude is kept at a vertical
    // uncertainty of 50 m and at exactly 100 m, but not at 150 m, nor at 0. At 100 m horizontally
    // the position itself is queued and the altitude is not stored separately.
    for (const Case& c : {Case{200000.0, 50.0, false, true}, Case{200000.0, 100.0, false, true},
                          Case{200000.0, 150.0, false, false}, Case{200000.0, 0.0, false, false},
                          Case{100.0, 50.0, true, false}}) {
        // The sum differs for each case (200050, 200100, 200150, 200000, 150), so it names the
        // failing one.
        SCOPED_TRACE(c.horizontalM + c.verticalM);
        LxPeKfAltAsst& altAsst = Impl()->PosEng()->Kf()->MutableConfig().altAsst;
        // Clears what the case before left. Otherwise its 500 m altitude, or its pending bit
        // further down, would pass for a result of this case.
        altAsst = LxPeKfAltAsst();
        LxAsstPosRecord pos = {48.0, 11.0, 500.0, c.horizontalM, c.verticalM};
        LxPeReqStack& block = Impl()->PosEng()->ReqSm().GetReqStack();
        block.pendingMask = 0;
        EXPECT_EQ(host.engine->SetAsstPos(&pos, 0), 1u);
        EXPECT_EQ(Impl()->PosEng()->HasAssistance(), true);
        // In idle the position waits for the engine to be on.
        EXPECT_EQ((block.pendingMask & LX_PEND_POS) != 0, c.queued);
        EXPECT_EQ(altAsst.altM, c.altitudeKept ? 500.0 : 0.0);
        if (c.altitudeKept) {
            // The filter keeps the uncertainty as a float, so the expected value is narrowed the
            // same way before the exact comparison.
            EXPECT_EQ(altAsst.sigmaM, static_cast<float>(c.verticalM));
            EXPECT_EQ(altAsst.latDeg, 48.0);
            EXPECT_EQ(altAsst.source, LxPeAsstPosMgr::FROM_AGPS);
        }
    }
}

TEST_F(LxEngineImplStdTest, measurement_rate_follows_the_cpu_usage_mode) {
    host.engine->WriteNvMem();
    struct Case {
        uint32_t mode;
        uint32_t rate;
    };
    // Mode 10 gives 32, modes 5 and 1 give their own number, and 0 and 11, just outside 1 to 10,
    // fall back to 1.
    for (const Case& c : {Case{10, 32}, Case{5, 5}, Case{1, 1}, Case{0, 1}, Case{11, 1}}) {
        SCOPED_TRACE(c.mode);
        host.engine->SetCpuUsage(c.mode);
        LxMeMsmtSet set;
        set.lms = 3000;
        Impl()->PosEng()->SetMeasurements(&set);
        EXPECT_EQ(Impl()->PosEng()->GetLastMsmtRate(), c.rate);
    }
}

TEST_F(LxEngineImplStdTest, chip_capabilities_give_the_usable_satellites) {
    host.engine->WriteNvMem();
    LxMeCaps caps;
    caps.channelCount = 48;
    caps.constellationMask = 1 | 4;
    caps.onChipPositioning = 1;
    Impl()->PosEng()->SetMeCaps(caps);
    const LxSettings& settings = *Impl()->Settings();
    // The satellite numbers sit at the edges of what the mask 1 | 4 opens: 1 and 32, then 52 and
    // 65. Their neighbours 33, 51 and 66 have to stay out. IsNotMember answers 0 for a member.
    for (uint32_t sv : {1u, 32u, 52u, 65u}) {
        EXPECT_EQ(settings.GetUsableSvs().IsNotMember(sv), 0) << sv;
    }
    for (uint32_t sv : {33u, 51u, 66u, 70u}) {
        EXPECT_NE(settings.GetUsableSvs().IsNotMember(sv), 0) << sv;
    }
    EXPECT_EQ(settings.GetMeChannelCount(), 48u);
    EXPECT_EQ(settings.GetOnChipPositioning(), 1);
    EXPECT_TRUE(settings.HasGps());
}

// The measurement engine holds the position engine only as its interface,
// whose reports default to nothing: each must reach the real object.
TEST_F(LxEngineImplStdTest, the_measurement_engine_interface_reaches_the_position_engine) {
    // A second engine is refused while one exists, so the fixture's engine goes before one with
    // the chip data callback is created.
    LxEngineImplStd::Destroy(host.engine);
    host.engine = LxEngineImplStd::Create(&OnStart, &OnStop, &GetTimeMs, &OnAsicData, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(host.engine, nullptr);
    host.engine->SetOnSysLogLine(&OnSysLogLine);
    host.engine->WriteNvMem();
    LxPeIf& pe = *Impl()->PosEng();

    const uint8_t chip[3] = {0xFE, 0x01, 0x7E};
    pe.SendToAsic(chip, 3);
    // A zero length must add nothing: the host ends up with exactly the three bytes of the call
    // before.
    pe.SendToAsic(chip, 0);
    EXPECT_EQ(host.chipBytes, std::vector<uint8_t>(chip, chip + 3));

    LxMeCaps caps;
    caps.channelCount = 24;
    caps.constellationMask = 1;
    pe.SetMeCaps(caps);
    EXPECT_EQ(Impl()->Settings()->GetMeChannelCount(), 24u);

    // A GLONASS string of channel -7, string number 4.
    LxMeTmDecodeInfo string;
    string.value0 = 52;
    // As a byte, -7 is 249. The log line has to show -7 again, so the value must be read back as
    // signed.
    string.value1 = static_cast<uint8_t>(-7);
    string.values[0] = 4u << 27;
    pe.SetGlnsString(string);
    EXPECT_TRUE(host.HasLog("Glonass string SvId:52 FCN:-7  Num:4\n"));

    // The log prints the two words in decimal: 0x1234 is 4660 and 0x5678 is 22136.
    pe.AsicStarted(5000, 1, 0x1234, 0x5678, 1, 1500.0);
    EXPECT_STREQ(Impl()->PosEng()->StageName(), "normal operation");
    EXPECT_TRUE(host.HasLog(
        "LxPosEng::AsicStarted(5000, NvRam Valid, 4660, 22136, RTC Valid, 1500.000000)"));

    pe.ChipMismatch();
    // The cause can be read here because no earlier one was set; the first cause is the one that
    // stays.
    EXPECT_EQ(Impl()->PosEng()->GetStopCause(), LxPosEng::kCauseChipMismatch);
}

// The chip's start hands its RTC and the NVRAM words it kept to the time
// manager (the unit id rides in bits 16-23 of the second word); a chip
// without a valid record hands nothing. The start-up statistics report
// when the engine unloads.
TEST_F(LxEngineImplStdTest, the_chip_start_reaches_the_time_manager_and_unloading_reports) {
    // In the first case the second word is (0x2A << 16) | 5: bits 16 to 23 give the unit id 0x2A,
    // and the low 5 must not leak into it. Without a valid record the id stays 0.
    const struct {
        uint8_t nvRamValid;
        uint32_t unitId;
    } cases[] = {{1, 0x2A}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nvRamValid);
        // Removes the report the previous pass logged when it unloaded, so the check before
        // Shutdown starts from an empty log.
        host.logs.clear();
        host.engine->WriteNvMem();
        LxPosEng& pe = *Impl()->PosEng();
        EXPECT_FALSE(host.HasLog("__REPORT__ Time To RefTime: "));
        pe.AsicStarted(5000, c.nvRamValid, c.nvRamValid != 0 ? 0x1234u : 0u,
                       c.nvRamValid != 0 ? (0x2Au << 16) | 5u : 0u, c.nvRamValid, 100.0);
        EXPECT_EQ(pe.TimeManager()->GetUnitId(), c.unitId);
        // Expected in both cases: the chip's millisecond count is taken over even without a valid
        // record.
        EXPECT_EQ(pe.TimeManager()->GetCurrentLms(), 5000u);
        host.engine->Shutdown(0);
        EXPECT_TRUE(host.HasLog("__REPORT__ Time To RefTime: "));
        LxEngineImplStd::Destroy(host.engine);
        host.engine = LxEngineImplStd::Create(&OnStart, &OnStop, &GetTimeMs, &OnAsicData, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(host.engine, nullptr);
        host.engine->SetOnSysLogLine(&OnSysLogLine);
    }
}

TEST_F(LxEngineImplStdTest, shutdown_stops_the_requests_and_unloads_at_once) {
    // Static, because the stop callback is a lambda without captures. It is set to zero again here
    // in case the test runs more than once in a process.
    static int stops = 0;
    stops = 0;
    LxRequest* request = LxRequest::MakePosReqSingle(30, 50, 0, nullptr, nullptr, 0);
    request->SetOnStop([](LxRequest*, int32_t) { ++stops; });
    host.engine->StartRequest(request);
    host.engine->Shutdown(0);
    EXPECT_EQ(stops, 1);
    ASSERT_EQ(host.stopCodes.size(), 1u);
    // Shutdown unloads without a further Tick and reports LX_STOP_NORMAL, where StopAllRequests(1)
    // ends in LX_STOP_ABORT.
    EXPECT_EQ(host.stopCodes[0], LX_STOP_NORMAL);
    EXPECT_FALSE(Impl()->IsLoaded());
}

TEST_F(LxEngineImplStdTest, operations_work_before_any_callback_is_installed) {
    // Replaces the fixture's engine with one on which no setter was called. OnStart was given to
    // Create and still runs; OnLoaded and the timer callback are missing and have to be skipped.
    LxEngineImplStd::Destroy(host.engine);
    host.engine = LxEngineImplStd::Create(&OnStart, &OnStop, &GetTimeMs, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(host.engine, nullptr);
    EXPECT_EQ(host.engine->WriteNvMem(), 1u);
    EXPECT_EQ(host.Count("OnStart"), 1);
    EXPECT_EQ(host.Count("OnLoaded"), 0);
    EXPECT_TRUE(host.timers.empty());
}

TEST_F(LxEngineImplStdTest, cpu_usage_before_loading_does_nothing) {
    // Unlike WriteNvMem, this call does not load the engine, so neither a start nor a timer
    // request follows.
    host.engine->SetCpuUsage(0);
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(host.timers.empty());
}

uint32_t g_probeCapacity = 0;
// Fills every slot it is offered with 100, 101 and so on, so the logged numbers show how many
// samples were taken and in which order. The offered capacity is kept for the test.
uint32_t Probe(LxEngine*, uint32_t* values, uint32_t capacity) {
    g_probeCapacity = capacity;
    for (uint32_t i = 0; i < capacity; ++i) {
        values[i] = 100 + i;
    }
    return capacity;
}

// The CPU probe given before loading becomes the bag's CPU report once
// loaded, and one given later reaches it at once; every experiment phase
// then logs the probe's samples (at most ten) under its label.
TEST_F(LxEngineImplStdTest, the_cpu_probe_reports_its_samples_under_its_label_at_each_phase) {
    struct Case {
        bool beforeLoad;
        uint32_t count;
        const char* label;
        uint32_t capacity;
        const char* samples;
    };
    // A count of 3 is offered as it is. A count of 12 is cut to a capacity of 10, so the last
    // sample is 109.
    const Case cases[] = {
        {true, 3, "pump", 3, "LXP,CPU,100,101,102"},
        {false, 12, "late", 10, "LXP,CPU,100,101,102,103,104,105,106,107,108,109"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LxEngineImplStd::Destroy(host.engine);
        host.logs.clear();
        host.engine = LxEngineImplStd::Create(&OnStart, &OnStop, &GetTimeMs, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(host.engine, nullptr);
        host.engine->SetOnSysLogLine(&OnSysLogLine);
        if (c.beforeLoad) {
            host.engine->SetCpuProbe(&Probe, c.count, c.label);
        }
        host.engine->WriteNvMem();
        if (!c.beforeLoad) {
            host.engine->SetCpuProbe(&Probe, c.count, c.label);
        }
        // The report keeps the count as given, 12 in the second case; the limit of ten applies
        // when the probe is called.
        EXPECT_EQ(Impl()->PosEng()->ReqSm().Bag().CpuReport().Mode(), c.count);
        // Reset after loading, so the capacity checked below can come only from the phase change.
        g_probeCapacity = 0;
        ASSERT_NE(LxUtils::Instance(), nullptr);
        LxUtils::Instance()->NextExperimentPhase("phase");
        EXPECT_EQ(g_probeCapacity, c.capacity);
        EXPECT_TRUE(host.HasLog(std::string("LXP,CPU,") + c.label));
        EXPECT_TRUE(host.HasLog(c.samples));
    }
}

TEST_F(LxEngineImplStdTest, start_request_while_stopping_is_refused_with_reason_three) {
    host.engine->WriteNvMem();
    // The engine stays loaded until the next Tick. A request started in that gap gets 0, and its
    // own stop callback hears the reason.
    host.engine->StopAllRequests(1);
    static int32_t reason = -1;
    LxRequest* request = LxRequest::MakePosReqSingle(30, 50, 0, nullptr, nullptr, 0);
    request->SetOnStop([](LxRequest*, int32_t r) { reason = r; });
    EXPECT_EQ(host.engine->StartRequest(request), 0u);
    EXPECT_EQ(reason, 3);
}

TEST_F(LxEngineImplStdTest, standby_exit_reloads_with_the_pending_block_handed_over) {
    LxRequest* request = LxRequest::MakePosReqPeriodic(1000, 60, 50, nullptr, nullptr, 0);
    ASSERT_EQ(host.engine->StartRequest(request), 1u);
    EXPECT_EQ(host.me.Count("TurnAsicOn"), 1);
    LxPosEng* pe = Impl()->PosEng();
    // The test reports the chip's start itself. The report alone is not the end of it: the state
    // is checked after the Tick that follows.
    pe->AsicStarted(0, 1, 0, 0, 1, 0.0);
    host.engine->Tick();
    ASSERT_STREQ(pe->ReqSm().StateName(), "processing");

    // Stops the requests without the immediate flag. With a measurement set and a Tick the engine
    // then goes to standby instead of unloading.
    host.engine->StopAllRequests(0);
    LxMeMsmtSet set;
    set.lms = 2000;
    pe->SetMeasurements(&set);
    host.engine->Tick();
    ASSERT_STREQ(pe->ReqSm().StateName(), "standby");
    EXPECT_EQ(host.me.Count("AsicToStandby"), 1);

    // An ephemeris while the receiver sleeps is kept through the reload.
    LxAsstEphRecord eph = {};
    // Word 0 holds the satellite's zero-based index, so 5 is read back below as satellite 6. The
    // 77 in word 24 is a marker to recognise the record by.
    eph.words[0] = 5;
    eph.words[24] = 77;
    host.engine->SetAsstEph(&eph);
    // The chip's stop makes the next Tick build a new position engine. The pointer pe belongs to
    // the old one, so the checks after it fetch the engine again through Impl().
    pe->AsicStopped();
    host.engine->Tick();

    EXPECT_TRUE(host.stopCodes.empty()) << "a reload is no stop";
    EXPECT_EQ(host.Count("OnStart"), 2);
    EXPECT_EQ(host.Count("OnLoaded"), 2);
    ASSERT_TRUE(Impl()->IsLoaded());
    LxAsstEphRecord restored = {};
    EXPECT_TRUE(Impl()->PosEng()->GetEphRecord(6, &restored));
    EXPECT_EQ(restored.words[24], 77u);
    EXPECT_EQ(host.me.Count("TurnAsicOn"), 2) << "the handed-over ephemeris wakes the new engine";
    EXPECT_STREQ(Impl()->PosEng()->ReqSm().StateName(), "wait4me");
}

TEST_F(LxEngineImplStdTest, restart_with_nothing_to_keep_ends_unloaded_with_its_stop_code) {
    LxRequest* request = LxRequest::MakePosReqSingle(30, 50, 0, nullptr, nullptr, 0);
    host.engine->StartRequest(request);
    // The chip never reports its start, and the clock jumps from 1000 to 11001 ms. The next Tick
    // gives up waiting and stops with a hardware panic.
    host.nowMs += 10001;
    host.engine->Tick();
    ASSERT_EQ(host.stopCodes.size(), 1u);
    EXPECT_EQ(host.stopCodes[0], LX_STOP_HW_PANIC);
    EXPECT_TRUE(host.HasLog(
        "Abnormal LxEngine stop. ASIC (0) communication failure during stage \"HAL init\"!"));
    EXPECT_FALSE(Impl()->IsLoaded());
    // Nothing was pending, so no second start follows, unlike the standby exit with its ephemeris.
    EXPECT_EQ(host.Count("OnStart"), 1);
}

TEST_F(LxEngineImplStdTest, no_measurement_engine_is_logged_and_the_engine_keeps_running) {
    host.provideMe = false;
    // The missing part is only logged: the call still answers 1 and the engine stays loaded.
    EXPECT_EQ(host.engine->WriteNvMem(), 1u);
    EXPECT_TRUE(host.HasLog("Couldn't allocate memory for the PE"));
    EXPECT_TRUE(Impl()->IsLoaded());
}

TEST_F(LxEngineImplStdTest, nmea_handles_are_only_those_the_engine_gave) {
    LxPeFixReport report;
    report.Clear();
    const int32_t handle = host.engine->AllocateNmeaContext(&report);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(host.engine->AllocateNmeaContext(&report), 0) << "one context at a time";
    EXPECT_EQ(host.engine->HasNextNmeaSentence(handle), 1);
    char buffer[128];
    // Tries the number after the valid handle, a negative one and zero, which is also the answer
    // of a failed allocation. HasNextNmeaSentence answers 0 for them and GetNextNmeaSentence -1.
    for (int32_t bogus : {handle + 1, -5, 0}) {
        EXPECT_EQ(host.engine->HasNextNmeaSentence(bogus), 0);
        EXPECT_EQ(host.engine->GetNextNmeaSentence(bogus, buffer, sizeof(buffer)), -1);
    }
    EXPECT_GT(host.engine->GetNextNmeaSentence(handle, buffer, sizeof(buffer)), 0);
    host.engine->FreeNmeaContext(handle);
    EXPECT_EQ(host.engine->HasNextNmeaSentence(handle), 0);
    EXPECT_EQ(host.engine->GetNextNmeaSentence(handle, buffer, sizeof(buffer)), -1);
    const int32_t next = host.engine->AllocateNmeaContext(&report);
    EXPECT_NE(next, 0);
    // A freed handle's number is not given out again at once, so a caller still holding the old
    // one does not reach the new context.
    EXPECT_NE(next, handle);
}

}  // namespace
