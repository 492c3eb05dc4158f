#include "engine/replay/LxDebugProxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxEngine.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/replay/tests/ReplayTestSupport.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPeFixReport.h"
#include "engine/requests/LxPosEng.h"

namespace {

// The host of a recording and of a replay, reached through the engine's C
// callbacks.
struct Host {
    uint32_t nowMs = 5000;
    std::string log;                  // everything the log-line callback received
    std::vector<std::string> faults;  // the stop texts of code 2
    std::vector<uint32_t> stops;      // other stop codes
    std::vector<uint32_t> timers;
    int loaded = 0;
    // The replay input and how it is handed over.
    std::string input;
    size_t position = 0;
    uint32_t chunk = 97;
    // What OnStart sets.
    bool setSettings = true;
    std::string nameOverride;
    // Setter calls with values outside their ranges, made by OnStart.
    bool badSettings = false;
    // Assistance naming an SV beyond the engine's sets, given after the start.
    bool badAssistance = false;
    uint32_t refusedValues = 0;
    LxSettings* seenSettings = nullptr;
    bool captureSettings = false;
    std::vector<std::string> requestEvents;
    std::string nvLine;
    std::vector<uint8_t> xeo;
    std::vector<std::pair<double, double>> mathCalls;
    std::vector<double> mathResults;
    // A reader the stored state is read into at the first engine log line,
    // standing in for the engine's own reader.
    LxNvStorageReader* nvTarget = nullptr;
    LxXeoFileReader* xeoTarget = nullptr;
    // Run once at the first engine log line (the measurement engine's part).
    std::function<void()> onEngineLine;
    // The engine's settings as a log line found them.
    struct {
        bool seen = false;
        int32_t rfGainDb = 0;
        uint16_t meParamB = 0;
        uint16_t meParamC = 0;
        std::string name;
        uint32_t dbgParams = 0;
        uint8_t noChip = 0;
    } atStop;
};

Host* g_host = nullptr;

int16_t OnStart(LxEngine*, LxSettings* settings) {
    g_host->seenSettings = settings;
    if (!g_host->nameOverride.empty()) {
        settings->SetName(g_host->nameOverride.c_str());
    }
    if (g_host->setSettings) {
        settings->SetName("session");
        settings->SetRfGainDb(-1234567);
        settings->SetMeParamB(0x1234, 0x5678);
        settings->AddDbgParam("kf_q", "3");
        settings->SetNoChip();
    }
    if (g_host->badSettings) {
        settings->SetFeature(200, true);
        settings->SetMode3(2, 7, 7);
        settings->SetFreqPlan(99);
        settings->SetPlatformSpecificFlag(0x18);
    }
    return 0;
}
void OnStop(LxEngine*, uint32_t code, const char* text) {
    if (code == LX_STOP_SW_PANIC) {
        g_host->faults.emplace_back(text != nullptr ? text : "");
        return;
    }
    g_host->stops.push_back(code);
}
uint32_t GetTimeMs(LxEngine*) {
    return g_host->nowMs;
}
// Keeps the engine's settings as they are while a log line passes.
void CaptureSettings() {
    LxDebugProxy* proxy = LxDebugProxy::Live();
    const LxSettings* settings = proxy != nullptr ? proxy->Impl().Settings() : nullptr;
    if (settings == nullptr) {
        return;
    }
    g_host->refusedValues = proxy->RefusedValues();
    g_host->atStop = {true,
                      settings->GetRfGainDb(),
                      settings->GetMeParamB(),
                      settings->GetMeParamC(),
                      settings->GetName(),
                      settings->GetDbgParamCount(),
                      settings->GetNoChip()};
}
void OnLog(LxEngine*, const char* line) {
    g_host->log += line;
    if (g_host->captureSettings) {
        CaptureSettings();
    }
    const bool engineLine = std::strncmp(line, "~^~", 3) != 0 && std::strncmp(line, "@(#)", 4) != 0;
    if (engineLine && !g_host->mathCalls.empty()) {
        // Math asked for at the same point of the engine's run in the
        // recording and in the replay.
        for (const auto& call : g_host->mathCalls) {
            g_host->mathResults.push_back(lxdebug_atan2(call.first, call.second));
        }
        g_host->mathCalls.clear();
    }
    if (engineLine && g_host->nvTarget != nullptr) {
        LxNvStorageReader* target = g_host->nvTarget;
        g_host->nvTarget = nullptr;
        LxDebugProxy::Live()->OnNvStgRead(target);
    }
    if (engineLine && g_host->onEngineLine) {
        auto run = std::move(g_host->onEngineLine);
        g_host->onEngineLine = nullptr;
        run();
    }
    if (engineLine && g_host->xeoTarget != nullptr) {
        LxXeoFileReader* target = g_host->xeoTarget;
        g_host->xeoTarget = nullptr;
        LxDebugProxy::Live()->OnXeoFileRead(target);
    }
}

class OrbitFile : public LxXeoFileReader {
  public:
    void FeedBytes(const uint8_t*, uint32_t length) override { lengths.push_back(length); }
    std::vector<uint32_t> lengths;
};

class StoredLines : public LxNvStorageReader {
  public:
    void SetDataToIgnore(uint32_t, bool) override {}
    void SetRtcError(uint32_t ms) override { rtcErrorMs = ms; }
    void AlterOscValues(int32_t, uint32_t) override {}
    void SetForcedOscUnc(uint32_t) override {}
    void SetPosError(uint8_t) override {}
    void SetPosAgeSec(uint32_t) override {}
    void FeedBytes(const uint8_t* bytes, int32_t count) override {
        lines.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    }
    uint32_t rtcErrorMs = 0;
    std::vector<std::string> lines;
};
void OnTimer(LxEngine*, uint32_t ms, uint32_t, uint32_t) {
    g_host->timers.push_back(ms);
}
void OnLoaded(LxEngine*) {
    ++g_host->loaded;
}
int32_t ReadInput(void* buffer, uint32_t size) {
    uint32_t n = 0;
    auto* out = static_cast<char*>(buffer);
    while (n < size && n < g_host->chunk && g_host->position < g_host->input.size()) {
        out[n++] = g_host->input[g_host->position++];
    }
    return static_cast<int32_t>(n);
}

void OnNvStgRead(LxEngine*, LxNvStorageReader* reader) {
    reader->SetRtcError(77);
    if (!g_host->nvLine.empty()) {
        reader->FeedBytes(reinterpret_cast<const uint8_t*>(g_host->nvLine.data()),
                          static_cast<int32_t>(g_host->nvLine.size()));
    }
}
void OnXeoFileRead(LxEngine*, LxXeoFileReader* reader) {
    if (!g_host->xeo.empty()) {
        reader->FeedBytes(g_host->xeo.data(), static_cast<uint32_t>(g_host->xeo.size()));
    }
}

void OnRequestStart(LxRequest*, int32_t code) {
    g_host->requestEvents.push_back("start " + std::to_string(code));
}
void OnRequestStop(LxRequest*, int32_t reason) {
    g_host->requestEvents.push_back("stop " + std::to_string(reason));
}

LxEngine* Create() {
    return LxEngine::Create(&OnStart, &OnStop, &GetTimeMs, nullptr, &OnNvStgRead, nullptr,
                            &OnXeoFileRead, nullptr, nullptr, nullptr);
}

// A whole session of a host without a chip: start, assistance, a request,
// ticks, a stop and the shutdown.
std::string RecordSession(Host& host) {
    g_host = &host;
    LxEngine* engine = Create();
    EXPECT_NE(engine, nullptr);
    engine->SetOnSysLogLine(&OnLog);
    engine->SetOnTimerSet(&OnTimer);
    engine->SetOnLoaded(&OnLoaded);
    EXPECT_EQ(engine->WriteNvMem(), 1u);
    LxAsstTimeRecord time{};
    time.week = 2400;
    time.msOfWeek = 345600000;
    engine->SetAsstTime(&time, 2000);
    LxAsstPosRecord position{51.5, -0.12, 30.0, 3000.0, 100.0};
    engine->SetAsstPos(&position, 0);
    LxIonoRecord iono{};
    for (uint8_t i = 0; i < 8; ++i) {
        iono.bytes[i] = static_cast<uint8_t>(i * 3);
    }
    engine->SetAsstIono(&iono);
    if (host.badAssistance) {
        LxAsstEphRecord eph{};
        eph.words[0] = 200;
        engine->SetAsstEph(&eph);
        LxAsstAlmRecord alm{};
        alm.bytes[0] = 200;
        engine->SetAsstAlm(&alm);
    }
    for (int i = 0; i < 3; ++i) {
        host.nowMs += 1000;
        engine->Tick();
    }
    LxRequest* request = LxRequest::MakePosReqSingle(30, 50, 0, &OnRequestStart, nullptr, 7);
    request->SetOnStop(&OnRequestStop);
    engine->StartRequest(request);
    host.nowMs += 1000;
    engine->Tick();
    engine->StopAllRequests(1);
    host.nowMs += 10;
    engine->Tick();
    engine->Shutdown(0);
    LxEngine::Destroy(engine);
    return host.log;
}

// Replays input into a fresh engine; the faults it raised.
std::vector<std::string> Replay(const std::string& input, uint8_t strict, Host& host) {
    g_host = &host;
    host.input = input;
    host.position = 0;
    host.setSettings = false;
    LxEngine* engine = Create();
    EXPECT_NE(engine, nullptr);
    engine->SetReplayInput(&ReadInput, strict, 1, 0x3F);
    LxEngine::Destroy(engine);
    return host.faults;
}

std::vector<std::string> RecordLines(const std::string& log) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < log.size()) {
        const size_t end = log.find('\n', at);
        lines.push_back(log.substr(at, end - at + 1));
        at = end + 1;
    }
    return lines;
}

TEST(LxDebugProxy, first_record_is_the_log_callback_call_and_its_reply) {
    Host host;
    g_host = &host;
    LxEngine* engine = Create();
    ASSERT_NE(engine, nullptr);
    engine->SetOnSysLogLine(&OnLog);
    LxEngine::Destroy(engine);
    const auto records = DecodeRecords(host.log);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (std::vector<uint8_t>{0x00, 0x06, 0x23}));
    EXPECT_EQ(records[1], (std::vector<uint8_t>{0x01, 0x86, 0x23}));
    EXPECT_EQ(host.log.substr(0, 4), "~^~{");
}

TEST(LxDebugProxy, a_tick_is_armoured_on_its_own_line) {
    Host host;
    g_host = &host;
    LxEngine* engine = Create();
    ASSERT_NE(engine, nullptr);
    // No log callback yet: nothing is recorded.
    engine->Tick();
    engine->SetOnSysLogLine(&OnLog);
    host.log.clear();
    engine->Tick();
    LxEngine::Destroy(engine);
    const auto lines = RecordLines(host.log);
    ASSERT_FALSE(lines.empty());
    // Sequence 2: the SetOnSysLogLine call and reply came first.
    const auto records = DecodeRecords(host.log);
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0], (std::vector<uint8_t>{0x02, 0x06, 0x31}));
}

TEST(LxDebugProxy, nmea_handles_name_the_proxy_table_entries) {
    Host host;
    g_host = &host;
    LxEngine* engine = Create();
    ASSERT_NE(engine, nullptr);
    engine->WriteNvMem();
    LxPeFixReport report{};
    report.Clear();
    EXPECT_EQ(engine->AllocateNmeaContext(&report), 1);
    // This engine holds one pull context: the second is refused by it, and
    // the proxy's entry stays free.
    EXPECT_EQ(engine->AllocateNmeaContext(&report), 0);
    EXPECT_TRUE(host.faults.empty());
    engine->FreeNmeaContext(1);
    EXPECT_EQ(engine->AllocateNmeaContext(&report), 1);
    char buffer[16];
    EXPECT_EQ(engine->GetNextNmeaSentence(3, buffer, sizeof(buffer)), 0) << "no third handle";
    LxEngine::Destroy(engine);
}

void OnResponse(LxRequest*, const LxPeFixReport*) {}

TEST(LxDebugProxy, request_setters_are_recorded_once_the_request_is_started) {
    Host host;
    g_host = &host;
    host.setSettings = false;
    LxEngine* engine = Create();
    ASSERT_NE(engine, nullptr);
    engine->SetOnSysLogLine(&OnLog);
    engine->WriteNvMem();
    LxRequest* request = LxRequest::MakePosReqSingle(30, 50, 0, &OnRequestStart, nullptr, 1);
    ASSERT_NE(request, nullptr);
    size_t mark = host.log.size();
    request->SetOnStop(&OnRequestStop);
    EXPECT_EQ(host.log.size(), mark) << "before the start a setter only stores";
    engine->StartRequest(request);
    mark = host.log.size();
    request->SetOnResponse(&OnResponse);
    request->StopAfter(1, 2, 3, 4);
    const auto records = DecodeRecords(host.log.substr(mark));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(RecordId(records[0]), 0x0C05);
    EXPECT_EQ(std::vector<uint8_t>(records[0].begin() + 3, records[0].end()),
              (std::vector<uint8_t>{0, 0, 0, 0}))
        << "registry index 0";
    EXPECT_EQ(RecordId(records[1]), 0x8C05);
    EXPECT_EQ(RecordId(records[2]), 0x0C09);
    EXPECT_EQ(records[2].size(), 3u + 4u + 3 * 4u + 2u);
    engine->StopAllRequests(1);
    host.nowMs += 10;
    engine->Tick();
    engine->Shutdown(0);
    LxEngine::Destroy(engine);

    Host replay;
    EXPECT_EQ(Replay(host.log, 1, replay), std::vector<std::string>{});
}

TEST(LxDebugProxy, null_record_pointer_is_refused_without_a_record) {
    Host host;
    g_host = &host;
    LxEngine* engine = Create();
    ASSERT_NE(engine, nullptr);
    engine->SetOnSysLogLine(&OnLog);
    host.log.clear();
    EXPECT_EQ(engine->SetAsstPos(nullptr, 0), 0u);
    EXPECT_EQ(engine->SetAsstEph(static_cast<const LxAsstEphRecord*>(nullptr)), 0u);
    LxEngine::Destroy(engine);
    EXPECT_TRUE(host.log.empty());
    EXPECT_EQ(host.faults, (std::vector<std::string>{"engine/replay/lxdebug_engine:337",
                                                     "engine/replay/lxdebug_engine:293"}));
}

TEST(LxDebugProxy, scripted_session_replays_strictly_into_a_fresh_engine) {
    Host recording;
    const std::string log = RecordSession(recording);
    ASSERT_TRUE(recording.faults.empty());
    EXPECT_GE(recording.loaded, 1);
    const auto records = DecodeRecords(log);
    ASSERT_GT(records.size(), 20u);
    bool requestCallback = false;
    for (const auto& record : records) {
        ASSERT_FALSE(record.empty()) << "every record carries a good check byte";
        requestCallback = requestCallback || RecordId(record) == 0x021D;
    }
    ASSERT_FALSE(recording.requestEvents.empty());
    EXPECT_TRUE(requestCallback) << "the request's start callback was recorded";

    Host replay;
    EXPECT_EQ(Replay(log, 1, replay), std::vector<std::string>{});
    EXPECT_EQ(replay.stops, recording.stops) << "the engine stopped the same way";
    EXPECT_EQ(replay.loaded, 0) << "the replaying host's callbacks are not called";
    EXPECT_TRUE(replay.requestEvents.empty());

    Host tolerant;
    EXPECT_EQ(Replay(log, 0, tolerant), std::vector<std::string>{});
}

// The recording with the first time record whose value repeats the one
// before it taken out, call and reply.
std::string WithoutOneTimeRecord(const std::string& log) {
    const auto lines = RecordLines(log);
    uint32_t previous = 0xFFFFFFFF;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto call = DecodeRecords(lines[i]);
        const auto reply = DecodeRecords(lines[i + 1]);
        if (call.size() != 1 || reply.size() != 1 || RecordId(call[0]) != 0x0213 ||
            RecordId(reply[0]) != 0x8213) {
            continue;
        }
        const auto& r = reply[0];
        const uint32_t value = (uint32_t{r[3]} << 24) | (r[4] << 16) | (r[5] << 8) | r[6];
        if (value == previous) {
            std::string out;
            for (size_t k = 0; k < lines.size(); ++k) {
                if (k != i && k != i + 1) {
                    out += lines[k];
                }
            }
            return out;
        }
        previous = value;
    }
    return log;
}

TEST(LxDebugProxy, a_missing_time_record_fails_strict_and_passes_tolerant_replay) {
    Host recording;
    const std::string log = RecordSession(recording);
    const std::string cut = WithoutOneTimeRecord(log);
    ASSERT_LT(cut.size(), log.size());

    Host strict;
    const auto strictFaults = Replay(cut, 1, strict);
    // Either the engine's time call finds another record next, or the next
    // time record shows the gap in the sequence.
    ASSERT_FALSE(strictFaults.empty());
    EXPECT_TRUE(strictFaults[0] == "engine/replay/lxdebug_proxy:334" ||
                strictFaults[0] == "engine/replay/lxdebug_codec:684")
        << strictFaults[0];

    Host tolerant;
    EXPECT_EQ(Replay(cut, 0, tolerant), std::vector<std::string>{});
}

TEST(LxDebugProxy, settings_are_recorded_in_full_width_and_replayed) {
    Host recording;
    const std::string log = RecordSession(recording);
    bool sawGain = false;
    bool sawParamB = false;
    bool sawName = false;
    bool sawDbg = false;
    for (const auto& r : DecodeRecords(log)) {
        const std::vector<uint8_t> fields(r.begin() + 3, r.end());
        switch (RecordId(r)) {
            case 0x0E16:
                sawGain = true;
                EXPECT_EQ(fields, (std::vector<uint8_t>{0xFF, 0xED, 0x29, 0x79}));
                break;
            case 0x0E03:
                sawParamB = true;
                EXPECT_EQ(fields, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
                break;
            case 0x0E10:
                sawName = true;
                EXPECT_EQ(fields,
                          (std::vector<uint8_t>{0, 0, 0, 7, 's', 'e', 's', 's', 'i', 'o', 'n'}));
                break;
            case 0x0E1C:
                sawDbg = true;
                break;
            default:
                break;
        }
    }
    EXPECT_TRUE(sawGain && sawParamB && sawName && sawDbg);

    // The replayed engine runs with the recorded settings; its log lines
    // come while they are loaded.
    Host replay;
    g_host = &replay;
    replay.input = log;
    replay.setSettings = false;
    replay.captureSettings = true;
    LxEngine* engine = Create();
    ASSERT_NE(engine, nullptr);
    engine->SetOnSysLogLine(&OnLog);
    engine->SetReplayInput(&ReadInput, 1, 1, 0x3F);
    LxEngine::Destroy(engine);
    EXPECT_EQ(replay.faults, std::vector<std::string>{});
    ASSERT_TRUE(replay.atStop.seen);
    EXPECT_EQ(replay.atStop.rfGainDb, -1234567);
    EXPECT_EQ(replay.atStop.meParamB, 0x1234);
    EXPECT_EQ(replay.atStop.meParamC, 0x5678);
    EXPECT_EQ(replay.atStop.name, "session");
    EXPECT_EQ(replay.atStop.dbgParams, 1u) << "the debug parameter was replayed";
    EXPECT_EQ(replay.atStop.noChip, 1);
}

// A recording is a stored file: a setter value or an assistance record the
// engine cannot take must not stop the replayed engine; the record is
// refused and the replay goes on.
TEST(LxDebugProxy, recorded_setter_values_out_of_range_are_refused_and_the_replay_goes_on) {
    Host recording;
    recording.badSettings = true;
    recording.badAssistance = true;
    const std::string log = RecordSession(recording);
    // Each start of the recorded engine made the four bad calls.
    uint32_t starts = 0;
    for (const auto& r : DecodeRecords(log)) {
        starts += RecordId(r) == 0x0E0A && r.size() > 3 && r[3] == 200 ? 1 : 0;
    }
    ASSERT_GE(starts, 1u);
    for (uint8_t strict : {uint8_t{1}, uint8_t{0}}) {
        Host replay;
        g_host = &replay;
        replay.input = log;
        replay.setSettings = false;
        replay.captureSettings = true;
        LxEngine* engine = Create();
        ASSERT_NE(engine, nullptr);
        engine->SetOnSysLogLine(&OnLog);
        engine->SetReplayInput(&ReadInput, strict, 1, 0x3F);
        LxEngine::Destroy(engine);
        // A strict replay may end on the stop the recording engine made
        // inside the bad call; that is the replay's own fault, never the
        // engine's assertion.
        for (const std::string& fault : replay.faults) {
            EXPECT_EQ(fault.rfind("engine/replay/", 0), 0u) << fault;
        }
        if (strict == 0) {
            EXPECT_EQ(replay.refusedValues, 4 * starts + 2);
            EXPECT_EQ(replay.atStop.name, "session");
        }
    }
}

TEST(LxDebugProxy, host_settings_calls_during_a_replay_are_refused) {
    Host recording;
    const std::string log = RecordSession(recording);
    // A tolerant replay calls the host's OnStart, whose setters are refused.
    Host replay;
    g_host = &replay;
    replay.input = log;
    LxEngine* engine = Create();
    ASSERT_NE(engine, nullptr);
    engine->SetReplayInput(&ReadInput, 0, 1, 0x3F);
    LxEngine::Destroy(engine);
    ASSERT_FALSE(replay.faults.empty());
    EXPECT_EQ(replay.faults[0], "engine/replay/lxdebug_settings:249");
}

TEST(LxDebugProxy, priority_mask_zero_stops_recording_before_its_own_record) {
    Host host;
    g_host = &host;
    host.setSettings = false;
    LxEngine* engine = Create();
    ASSERT_NE(engine, nullptr);
    engine->SetOnSysLogLine(&OnLog);
    engine->WriteNvMem();
    ASSERT_NE(host.seenSettings, nullptr);
    host.log.clear();
    host.seenSettings->SetLogPriMask(0);
    engine->Tick();
    EXPECT_TRUE(host.log.find("~^~") == std::string::npos) << host.log;
    host.seenSettings->SetLogPriMask(0x3F);
    const auto records = DecodeRecords(host.log);
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(RecordId(records[0]), 0x0E0E) << "the record that turns recording on is written";
    LxEngine::Destroy(engine);
}

TEST(LxDebugProxy, math_calls_are_recorded_without_reply_on_a_shared_line) {
    Host host;
    g_host = &host;
    LxEngine* engine = Create();
    ASSERT_NE(engine, nullptr);
    engine->SetOnSysLogLine(&OnLog);
    host.log.clear();
    const double sine = lxdebug_sin(0.5);
    lxdebug_atan2(1.0, 2.0);
    engine->Tick();
    LxEngine::Destroy(engine);
    const auto records = DecodeRecords(host.log);
    ASSERT_GE(records.size(), 3u);
    std::vector<uint8_t> expected = {0x02, 0x00, 27, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0};
    uint64_t bits = 0;
    std::memcpy(&bits, &sine, sizeof(bits));
    for (int i = 0; i < 8; ++i) {
        expected.push_back(static_cast<uint8_t>(bits >> (56 - 8 * i)));
    }
    EXPECT_EQ(records[0], expected);
    EXPECT_EQ(records[1].size(), 3u + 24u) << "atan2: two arguments and the result";
    EXPECT_EQ(RecordId(records[2]), 0x0631) << "no reply records in between";
    EXPECT_EQ(RecordLines(host.log)[0].find("~^~", 1), std::string::npos)
        << "the math records and the tick share one line";
}

// The recorder sees the engine's math only while it records: a call made
// with recording off leaves no record, and one made after recording came
// back on is written.
TEST(LxDebugProxy, math_is_recorded_only_while_recording_is_on) {
    struct Case {
        const char* name;
        bool logCallback;
        uint32_t priorityMask;
        bool recorded;
    };
    const Case cases[] = {
        {"no log callback", false, 0x3F, false},
        {"priority mask zero", true, 0, false},
        {"recording", true, 0x3F, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        g_host = &host;
        host.setSettings = false;
        LxEngine* engine = Create();
        ASSERT_NE(engine, nullptr);
        engine->SetOnSysLogLine(&OnLog);
        engine->WriteNvMem();
        ASSERT_NE(host.seenSettings, nullptr);
        if (!c.logCallback) {
            engine->SetOnSysLogLine(nullptr);
        }
        host.seenSettings->SetLogPriMask(c.priorityMask);
        lxdebug_sin(0.25);
        // Recording on again: only what follows is written.
        engine->SetOnSysLogLine(&OnLog);
        host.seenSettings->SetLogPriMask(0x3F);
        lxdebug_cos(0.25);
        engine->Tick();
        LxEngine::Destroy(engine);
        int sines = 0;
        int cosines = 0;
        for (const auto& record : DecodeRecords(host.log)) {
            sines += RecordId(record) == LXDEBUG_MATH_SIN ? 1 : 0;
            cosines += RecordId(record) == LXDEBUG_MATH_COS ? 1 : 0;
        }
        EXPECT_EQ(sines, c.recorded ? 1 : 0);
        EXPECT_EQ(cosines, 1);
    }
}

struct MathCase {
    std::vector<std::pair<double, double>> replayed;
    std::vector<std::string> faults;
};

TEST(LxDebugProxy, replayed_math_is_matched_by_function_and_arguments) {
    Host recording;
    recording.mathCalls = {{1.0, 2.0}, {1.0, 3.0}};
    const std::string log = RecordSession(recording);
    ASSERT_EQ(recording.mathResults.size(), 2u);
    const MathCase cases[] = {
        // The same first argument: each call takes its own record.
        {{{1.0, 3.0}, {1.0, 2.0}}, {}},
        // A call the recording does not hold is computed and reported.
        {{{1.0, 4.0}}, {"engine/replay/lxdebug_math:237"}},
    };
    for (const MathCase& c : cases) {
        Host replay;
        g_host = &replay;
        replay.input = log;
        replay.setSettings = false;
        replay.mathCalls = c.replayed;
        LxEngine* engine = Create();
        ASSERT_NE(engine, nullptr);
        engine->SetOnSysLogLine(&OnLog);
        engine->SetReplayInput(&ReadInput, 1, 1, 0x3F);
        LxEngine::Destroy(engine);
        ASSERT_EQ(replay.mathResults.size(), c.replayed.size());
        for (size_t i = 0; i < c.replayed.size(); ++i) {
            EXPECT_EQ(replay.mathResults[i], std::atan2(c.replayed[i].first, c.replayed[i].second));
        }
        // The unanswered records wait in the cache; in strict replay an
        // unasked-for math record is no fault of its own.
        if (c.faults.empty()) {
            EXPECT_EQ(replay.faults, c.faults);
        } else {
            ASSERT_FALSE(replay.faults.empty());
            EXPECT_EQ(replay.faults[0], c.faults[0]);
        }
    }
}

// Recorded blocks longer than the replay's buffers are refused at their
// bound, and the rest of the recording still lines up.
struct BoundCase {
    const char* name;
    void (*script)(LxEngine* engine, Host& host);
    const char* fault;  // the replay's first fault, null for none
    uint16_t recordId;  // a record the recording must hold
};

TEST(LxDebugProxy, recorded_lengths_are_bounded_in_replay) {
    const BoundCase cases[] = {
        {"chip data over 272 bytes",
         [](LxEngine* engine, Host&) {
             std::vector<uint8_t> bytes(600, 0x42);
             engine->ChipData(bytes.data(), static_cast<uint32_t>(bytes.size()));
         },
         "engine/replay/lxdebug_codec:492", 0x0602},
        {"an NMEA buffer over 256 bytes",
         [](LxEngine* engine, Host&) {
             engine->WriteNvMem();
             LxPeFixReport report{};
             report.Clear();
             const int32_t handle = engine->AllocateNmeaContext(&report);
             char buffer[1000] = {};
             engine->GetNextNmeaSentence(handle, buffer, sizeof(buffer));
             engine->FreeNmeaContext(handle);
         },
         "engine/replay/lxdebug_proxy:861", 0x0608},
        {"a settings name over 255 characters",
         [](LxEngine* engine, Host& host) {
             host.setSettings = false;
             host.nameOverride = std::string(300, 'x');
             engine->WriteNvMem();
         },
         "engine/replay/lxdebug_codec:499", 0x0E10},
        // The samples are recorded, not the host's pointer to them: a
        // replay that followed the recorded pointer would read anywhere.
        {"raw sensor samples",
         [](LxEngine* engine, Host&) {
             engine->WriteNvMem();
             const LxSensRawSample samples[2] = {{0, 100, {0.1f, 0.2f, 9.8f}},
                                                 {4, 120, {1013.0f, 0.0f, 0.0f}}};
             const LxSensRawInfo info{2, 2, samples};
             engine->SetSensRawInfo(&info);
         },
         nullptr, 0x062D},
        {"raw sensor samples over 100",
         [](LxEngine* engine, Host&) {
             engine->WriteNvMem();
             static LxSensRawSample samples[150] = {};
             const LxSensRawInfo info{150, 150, samples};
             engine->SetSensRawInfo(&info);
         },
         "engine/replay/lxdebug_codec:3339", 0x062D},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        Host recording;
        g_host = &recording;
        LxEngine* engine = Create();
        ASSERT_NE(engine, nullptr);
        engine->SetOnSysLogLine(&OnLog);
        c.script(engine, recording);
        engine->Tick();
        engine->Shutdown(0);
        LxEngine::Destroy(engine);
        EXPECT_TRUE(recording.faults.empty());
        bool found = false;
        for (const auto& r : DecodeRecords(recording.log)) {
            found = found || RecordId(r) == c.recordId;
        }
        EXPECT_TRUE(found);
        Host replay;
        const auto faults = Replay(recording.log, 1, replay);
        if (c.fault == nullptr) {
            EXPECT_EQ(faults, std::vector<std::string>{});
        } else {
            ASSERT_FALSE(faults.empty());
            EXPECT_EQ(faults[0], c.fault);
        }
    }
}

// Found by fuzzing recordings: a sensor list whose recorded count is far more
// than its record holds was read record by record for as long as the count
// said, one fault each. The replay now stops reading at the record's end.
TEST(LxDebugProxy, a_sensor_list_count_beyond_its_record_ends_at_the_record) {
    Host recording;
    const std::string log = RecordSession(recording);
    MemoryCodec writer;
    writer.BeginRecord(0x0626);
    writer.Put(uint32_t{0xFFFFFFFFu});
    writer.Put(uint8_t{7});
    writer.EndWriteRecord(true);
    ASSERT_EQ(writer.lines.size(), 1u);
    const size_t end = log.rfind("~^~");
    ASSERT_NE(end, std::string::npos);
    const std::string mutated = log.substr(0, end) + writer.lines[0] + log.substr(end);
    Host replay;
    const auto faults = Replay(mutated, 0, replay);
    EXPECT_FALSE(faults.empty());
    EXPECT_LT(faults.size(), 50u);
}

std::vector<std::string> Distinct(const std::vector<std::string>& faults) {
    std::vector<std::string> out;
    for (const std::string& f : faults) {
        if (std::find(out.begin(), out.end(), f) == out.end()) {
            out.push_back(f);
        }
    }
    return out;
}

struct NvCase {
    size_t lineLength;
    std::vector<std::string> faults;
    size_t replayedLength;
};

TEST(LxDebugProxy, stored_lines_pushed_by_the_host_reach_the_reader_in_replay) {
    const NvCase cases[] = {
        {82, {}, 82},
        {300, {"engine/replay/lxdebug_codec:492"}, 256},
    };
    for (const NvCase& c : cases) {
        SCOPED_TRACE(c.lineLength);
        Host recording;
        StoredLines live;
        recording.nvTarget = &live;
        recording.nvLine = std::string(c.lineLength - 1, 'n') + "\n";
        RecordSession(recording);
        ASSERT_EQ(live.lines.size(), 1u);
        EXPECT_EQ(live.rtcErrorMs, 77u);
        bool found = false;
        for (const auto& r : DecodeRecords(recording.log)) {
            if (RecordId(r) == 0x0A06) {
                found = true;
                EXPECT_EQ(r.size(), 3u + 4u + c.lineLength);
            }
        }
        EXPECT_TRUE(found);

        Host replay;
        StoredLines replayed;
        g_host = &replay;
        replay.input = recording.log;
        replay.setSettings = false;
        replay.nvTarget = &replayed;
        LxEngine* engine = Create();
        ASSERT_NE(engine, nullptr);
        engine->SetOnSysLogLine(&OnLog);
        engine->SetReplayInput(&ReadInput, 1, 1, 0x3F);
        LxEngine::Destroy(engine);
        // The engine's own store may read again after a refused line; each
        // read meets the same fault.
        EXPECT_EQ(Distinct(replay.faults), c.faults);
        ASSERT_EQ(replayed.lines.size(), 1u) << "the host was not asked; the recording was";
        EXPECT_EQ(replayed.lines[0].size(), c.replayedLength);
        EXPECT_EQ(replayed.rtcErrorMs, 77u);
    }
}

TEST(LxDebugProxy, an_orbit_block_over_8192_bytes_is_cut_in_replay) {
    const uint32_t sizes[] = {8192, 8193};
    for (uint32_t size : sizes) {
        SCOPED_TRACE(size);
        Host recording;
        OrbitFile live;
        recording.xeoTarget = &live;
        recording.xeo.assign(size, 0x5A);
        RecordSession(recording);
        ASSERT_EQ(live.lengths, std::vector<uint32_t>{size});

        Host replay;
        OrbitFile replayed;
        g_host = &replay;
        replay.input = recording.log;
        replay.setSettings = false;
        replay.xeoTarget = &replayed;
        LxEngine* engine = Create();
        ASSERT_NE(engine, nullptr);
        engine->SetOnSysLogLine(&OnLog);
        engine->SetReplayInput(&ReadInput, 1, 1, 0x3F);
        LxEngine::Destroy(engine);
        EXPECT_EQ(replayed.lengths, std::vector<uint32_t>{8192u});
        // The engine's orbit reader may read again after a refused block.
        EXPECT_EQ(Distinct(replay.faults),
                  size > 8192 ? std::vector<std::string>{"engine/replay/lxdebug_codec:506"}
                              : std::vector<std::string>{});
    }
}

// The measurement engine as the parts factory builds it: it keeps the
// position engine's interface it is given.
LxPeIf* g_peIf = nullptr;
void Parts(LxPosEng*, uint8_t, LxPosEngParts* parts) {
    g_peIf = parts->peIf;
}

struct CapsCase {
    uint8_t strict;
    uint16_t replayedChannels;  // what the live measurement engine reports
    std::vector<std::string> faults;
};

TEST(LxDebugProxy, measurement_engine_reports_are_checked_or_substituted) {
    LxPosEng::SetPartsFactory(&Parts);
    Host recording;
    recording.onEngineLine = [] {
        LxMeCaps caps;
        caps.channelCount = 12;
        caps.constellationMask = 5;
        ASSERT_NE(g_peIf, nullptr);
        g_peIf->SetMeCaps(caps);
    };
    const std::string log = RecordSession(recording);
    bool found = false;
    for (const auto& r : DecodeRecords(log)) {
        found = found || RecordId(r) == 0x1208;
    }
    EXPECT_TRUE(found);
    const CapsCase cases[] = {
        {1, 12, {}},
        // A live report that differs is reported and still delivered.
        {1, 13, {"engine/replay/lxdebug_codec:691"}},
        // Tolerant: the recorded report goes to the position engine.
        {0, 13, {}},
    };
    for (const CapsCase& c : cases) {
        SCOPED_TRACE(c.replayedChannels);
        Host replay;
        g_host = &replay;
        replay.input = log;
        replay.setSettings = false;
        const uint16_t channels = c.replayedChannels;
        replay.onEngineLine = [channels] {
            LxMeCaps caps;
            caps.channelCount = channels;
            caps.constellationMask = 5;
            ASSERT_NE(g_peIf, nullptr);
            g_peIf->SetMeCaps(caps);
        };
        LxEngine* engine = Create();
        ASSERT_NE(engine, nullptr);
        engine->SetOnSysLogLine(&OnLog);
        engine->SetReplayInput(&ReadInput, c.strict, 1, 0x3F);
        LxEngine::Destroy(engine);
        EXPECT_EQ(replay.faults, c.faults);
    }
    LxPosEng::SetPartsFactory(nullptr);
}

// A recording that begins right after an engine stop carries the stop's
// reply, a timer call and its reply and the reply of the chip-data call.
struct PreambleCase {
    std::vector<uint16_t> ids;
    std::vector<std::string> faults;
};

TEST(LxDebugProxy, a_recording_may_begin_after_an_engine_stop) {
    const PreambleCase cases[] = {
        {{0x8211, 0x0214, 0x8214, 0x8602}, {}},
        {{0x8211, 0x0631, 0x8214, 0x8602}, {"engine/replay/lxdebug_proxy:426"}},
        {{0x8211, 0x0214, 0x8214, 0x8631}, {"engine/replay/lxdebug_proxy:434"}},
    };
    for (const PreambleCase& c : cases) {
        MemoryCodec writer;
        for (uint16_t id : c.ids) {
            writer.BeginRecord(id);
            if (id == 0x0214) {
                writer.Put<uint32_t>(100);
            }
            writer.EndWriteRecord(true);
        }
        Host replay;
        const auto faults = Replay(writer.Text(), 1, replay);
        ASSERT_FALSE(c.faults.empty() && !faults.empty()) << ::testing::PrintToString(faults);
        if (!c.faults.empty()) {
            ASSERT_FALSE(faults.empty());
            EXPECT_EQ(faults[0], c.faults[0]);
        }
    }
}

TEST(LxDebugProxy, truncated_recordings_end_with_a_fault_and_never_overrun) {
    Host recording;
    const std::string log = RecordSession(recording);
    const size_t cuts[] = {log.size() / 7, log.size() / 3, log.size() / 2, log.size() - 20};
    for (size_t cut : cuts) {
        // Cut inside the armour of a record.
        const size_t open = log.find('{', cut);
        ASSERT_NE(open, std::string::npos);
        const size_t at = open + 3;
        Host replay;
        const auto faults = Replay(log.substr(0, at), 1, replay);
        EXPECT_FALSE(faults.empty()) << "cut at " << at;
    }
}

// Mutated recordings that once stopped the engine with its assertion or
// overran a buffer, kept as found: the first byte gives the read size (low 7
// bits, plus one) and strict replay (top bit), the rest is the recording.
// Each replays to its end with no fault but the replay's own.
TEST(LxDebugProxy, recordings_that_once_broke_the_replay_end_with_only_replay_faults) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(REPLAY_RECORDINGS_DIR)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), 2u);
        const auto mode = static_cast<uint8_t>(bytes[0]);
        Host replay;
        replay.chunk = (mode & 0x7Fu) + 1u;
        const auto faults = Replay(bytes.substr(1), (mode & 0x80u) != 0 ? 1 : 0, replay);
        for (const std::string& fault : faults) {
            EXPECT_NE(fault.rfind("Assertion failed in ", 0), 0u) << fault;
        }
    }
}

TEST(LxDebugProxy, mutated_recordings_are_caught) {
    Host recording;
    const std::string log = RecordSession(recording);
    // The places that belong to records: the armour after "~^~".
    std::vector<size_t> armour;
    for (size_t at = 0; (at = log.find("~^~", at)) != std::string::npos;) {
        const size_t end = log.find('\n', at);
        for (size_t i = at + 3; i < end; ++i) {
            armour.push_back(i);
        }
        at = end;
    }
    ASSERT_FALSE(armour.empty());
    std::mt19937 random(39);
    const char alphabet[] = "!#%&0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstu|z{}~^@";
    constexpr int kMutations = 150;
    int caught = 0;
    std::vector<std::string> missed;
    for (int i = 0; i < kMutations; ++i) {
        std::string mutated = log;
        const size_t at = armour[random() % armour.size()];
        char now = alphabet[random() % (sizeof(alphabet) - 1)];
        if (now == mutated[at]) {
            now = now == '!' ? '#' : '!';
        }
        mutated[at] = now;
        if (random() % 4 == 0) {
            // And a run of characters lost somewhere after it (a record near
            // the end of the recording has fewer characters after it).
            const size_t from = at + 1 + random() % 64;
            const size_t count = 1 + random() % 40;
            mutated.erase(std::min(from, mutated.size()), count);
        }
        Host replay;
        const auto faults = Replay(mutated, 1, replay);
        if (faults.empty()) {
            missed.push_back(std::to_string(at) + ":" + now);
        } else {
            ++caught;
        }
    }
    // A changed digit that keeps the check byte right (one in 256) can
    // pass; every other change is caught, and none reads out of bounds.
    EXPECT_GE(caught, kMutations - 3) << ::testing::PrintToString(missed);
}

}  // namespace
