/*
 * Checks LxPeCallbacks, the adapter that puts plain host function pointers behind the
 * LxHostServices interface. A Recorder poses as the engine pointer, the host functions write what
 * they receive into it, and the tests compare that record with the calls they made. Some callbacks
 * are fixed at construction, others are installed through setters and can change while the adapter
 * is in use. Tests that need assertions, log zones or profiling also build an LxUtils on
 * callbacks.HostServices() and detach it before it goes out of scope.
 */
#include "engine/frame/LxPeCallbacks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/frame/LxSlogReader.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {

// The host side: every callback records what it got. The engine pointer the
// adapter passes first is the recorder itself, so each callback also proves it
// received the engine.
struct Recorder {
    // One list shared by many callbacks, so a test can check the order across them as well as
    // their arguments.
    std::vector<std::string> events;
    std::vector<uint32_t> nvStates;
    std::vector<std::string> nvTexts;
    std::vector<std::string> logLines;
    int16_t startResult = 0;
    uint32_t nowMs = 1234;
    uint32_t nowUs = 1000;
    // Added to nowUs after each read, so two reads in a row differ by exactly one step; 0 keeps
    // the clock still.
    uint32_t usStep = 0;
    uint32_t probeClaims = 2;
    void* notified = nullptr;
};

// Undoes AsEngine. The pointer is only cast back to its real type and not used as an LxEngine, so
// no engine object is needed.
Recorder* Of(LxEngine* engine) {
    return reinterpret_cast<Recorder*>(engine);
}

LxEngine* AsEngine(Recorder* recorder) {
    return reinterpret_cast<LxEngine*>(recorder);
}

int16_t HostOnStart(LxEngine* e, LxSettings* s) {
    Of(e)->events.push_back(std::string("start:") + (s != nullptr ? "settings" : "null"));
    return Of(e)->startResult;
}
void HostOnStop(LxEngine* e, uint32_t code, const char* text) {
    Of(e)->events.push_back("stop:" + std::to_string(code) + ":" + (text ? text : "null"));
}
uint32_t HostGetTimeMs(LxEngine* e) {
    return Of(e)->nowMs;
}
void HostOnAsicData(LxEngine* e, const uint8_t* bytes, uint16_t length) {
    Of(e)->events.push_back("asic:" + std::string(reinterpret_cast<const char*>(bytes), length));
}
void HostOnNvStgRead(LxEngine* e, LxNvStorageReader* reader) {
    Of(e)->events.push_back(std::string("nvread:") + (reader ? "reader" : "null"));
}
// Calls that only report a state pass null bytes. They still add an empty text, which keeps
// nvStates and nvTexts in step by index.
void HostOnNvStgWrite(LxEngine* e, uint32_t state, const uint8_t* bytes, uint32_t length) {
    Of(e)->nvStates.push_back(state);
    Of(e)->nvTexts.emplace_back(bytes != nullptr
                                    ? std::string(reinterpret_cast<const char*>(bytes), length)
                                    : std::string());
}
void HostOnXeoFileRead(LxEngine* e, LxXeoFileReader* reader) {
    Of(e)->events.push_back(std::string("xeo:") + (reader ? "reader" : "null"));
}
int32_t HostOnEEFileRead(LxEngine* e, uint32_t value, LxEeFileReader*) {
    Of(e)->events.push_back("ee:" + std::to_string(value));
    return 17;
}
void HostOnLoaded(LxEngine* e) {
    Of(e)->events.push_back("loaded");
}
void HostOnBinaryOut(LxEngine* e, const uint8_t* bytes, uint16_t length) {
    Of(e)->events.push_back("binary:" + std::string(reinterpret_cast<const char*>(bytes), length));
}
// Returns the time before the step: with nowUs 1000 and usStep 1500 the reads give 1000, 2500,
// 4000.
uint32_t HostGetTimeUs(LxEngine* e) {
    uint32_t now = Of(e)->nowUs;
    Of(e)->nowUs += Of(e)->usStep;
    return now;
}
void HostOnSysLogLine(LxEngine* e, const char* line) {
    Of(e)->logLines.emplace_back(line);
}
void HostOnTimerSet(LxEngine* e, uint32_t ms, uint32_t zero, uint32_t id) {
    Of(e)->events.push_back("timer:" + std::to_string(ms) + ":" + std::to_string(zero) + ":" +
                            std::to_string(id));
}
void HostOnFreqUpdate(LxEngine* e, uint32_t code) {
    Of(e)->events.push_back("freq:" + std::to_string(code));
}
void HostOnAsstStatus(LxEngine* e, const LxAsstStatus* status) {
    Of(e)->events.push_back(std::string("asst:") + (status ? "status" : "null"));
}
void HostOnFixStatus(LxEngine* e, const LxFixStatus* status) {
    Of(e)->events.push_back(std::string("fix:") + (status ? "status" : "null"));
}
int32_t HostOnGetString(LxEngine* e, uint32_t key, char* buffer, uint32_t size) {
    Of(e)->events.push_back("get:" + std::to_string(key) + ":" + std::to_string(size));
    buffer[0] = 'x';
    buffer[1] = '\0';
    return 1;
}
// A host that fills its whole room without a terminator and claims more.
int32_t HostOnGetStringTooLong(LxEngine*, uint32_t, char* buffer, uint32_t size) {
    // With size 8 this writes eight 'y' and returns 108, so the adapter has to supply both the
    // terminator and a usable length.
    for (uint32_t i = 0; i < size; ++i) {
        buffer[i] = 'y';
    }
    return static_cast<int32_t>(size + 100);
}
// Leaves a 'z' behind a negative result, so the test can tell a cleared buffer from an untouched
// one.
int32_t HostOnGetStringNegative(LxEngine*, uint32_t, char* buffer, uint32_t) {
    buffer[0] = 'z';
    return -5;
}
int32_t HostOnPutString(LxEngine* e, uint32_t key, const char* text) {
    Of(e)->events.push_back("put:" + std::to_string(key) + ":" + text);
    return 5;
}
void HostOnPpsPlatformTime(LxEngine* e) {
    Of(e)->events.push_back("pps");
}
// Fills the whole array but claims probeClaims values, so the returned count can be told apart
// from what was written.
uint32_t HostCpuProbe(LxEngine* e, uint32_t* values, uint32_t capacity) {
    for (uint32_t i = 0; i < capacity; ++i) {
        values[i] = 40 + i;
    }
    return Of(e)->probeClaims;
}
// The hook receives the context given to SetNotifyHook. The cast works only because the test
// passes the recorder there, in its engine disguise.
void HostNotify(void* context) {
    Of(static_cast<LxEngine*>(context))->events.push_back("notify");
}

// These callbacks are fixed at construction; the optional ones go through InstallAll. A
// default-built struct serves other tests as the set with no callbacks.
LxEngineCreateCallbacks FullCreateCallbacks() {
    LxEngineCreateCallbacks c;
    c.onStart = HostOnStart;
    c.onStop = HostOnStop;
    c.getTimeMs = HostGetTimeMs;
    c.onAsicData = HostOnAsicData;
    c.onNvStgRead = HostOnNvStgRead;
    c.onNvStgWrite = HostOnNvStgWrite;
    c.onXeoFileRead = HostOnXeoFileRead;
    c.onEEFileRead = HostOnEEFileRead;
    return c;
}

void InstallAll(LxPeCallbacks& callbacks) {
    callbacks.SetOnLoaded(HostOnLoaded);
    callbacks.SetOnBinaryOut(HostOnBinaryOut);
    callbacks.SetOnGetTimeUs(HostGetTimeUs);
    callbacks.SetOnSysLogLine(HostOnSysLogLine);
    callbacks.SetOnTimerSet(HostOnTimerSet);
    callbacks.SetOnFreqUpdate(HostOnFreqUpdate);
    callbacks.SetOnAsstStatus(HostOnAsstStatus);
    callbacks.SetOnFixStatus(HostOnFixStatus);
    callbacks.SetOnGetString(HostOnGetString);
    callbacks.SetOnPutString(HostOnPutString);
    callbacks.SetOnPPSPlatformTime(HostOnPpsPlatformTime);
    callbacks.SetCpuProbe(HostCpuProbe);
}

class NvReaderStub : public LxNvStorageReader {
  public:
    void SetDataToIgnore(uint32_t, bool) override {}
    void SetRtcError(uint32_t) override {}
    void AlterOscValues(int32_t, uint32_t) override {}
    void SetForcedOscUnc(uint32_t) override {}
    void SetPosError(uint8_t) override {}
    void SetPosAgeSec(uint32_t) override {}
    void FeedBytes(const uint8_t*, int32_t) override {}
};

class XeoReaderStub : public LxXeoFileReader {
  public:
    void FeedBytes(const uint8_t*, uint32_t) override {}
};

// Two digits per byte, high half first: 0x9a gives "9a". This lets digests be compared in their
// usual printed form.
std::string Hex(const uint8_t* bytes, uint32_t count) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (uint32_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// LogFormatted takes a va_list, which has to be started inside a variadic function, so the test
// needs this wrapper.
void AskForFormattedLog(LxHostServices* services, const char* format, ...) {
    va_list args;
    va_start(args, format);
    services->LogFormatted(14, format, args);
    va_end(args);
}

class PeCallbacksTest : public ::testing::Test {
  protected:
    // Must stay above callbacks, whose initializer takes its address and which is then destroyed
    // first.
    Recorder host;
    LxPeCallbacks callbacks{AsEngine(&host), FullCreateCallbacks()};
};

TEST_F(PeCallbacksTest, every_host_callback_is_reached_through_the_host_services) {
    InstallAll(callbacks);
    callbacks.SetNotifyHook(HostNotify, AsEngine(&host));
    NvReaderStub nvReader;
    XeoReaderStub xeoReader;
    const uint8_t chip[] = {'a', 'b', 'c'};
    char buffer[8] = {};
    uint32_t values[4] = {};
    auto settings = reinterpret_cast<LxSettings*>(&host);  // only passed through
    auto status = reinterpret_cast<const LxAsstStatus*>(&host);
    auto fix = reinterpret_cast<const LxFixStatus*>(&host);
    LxHostServices* services = callbacks.HostServices();

    EXPECT_EQ(services->OnStart(settings), 0);
    services->Stop(LX_STOP_ABORT, "bye");
    services->SendToAsic(chip, 3);
    services->OnNvStgRead(&nvReader);
    services->OnXeoFileRead(&xeoReader);
    EXPECT_EQ(services->OnEEFileRead(9, nullptr), 17);
    services->OnLoaded();
    services->BinaryOut(chip, 2);
    // The adapter adds the middle zero itself: SetTimer(250, 7) arrives as timer:250:0:7.
    services->SetTimer(250, 7);
    EXPECT_EQ(services->OnFreqUpdate(LX_FREQ_QUERY), 1);
    services->OnAsstStatus(status);
    services->OnFixStatus(fix);
    EXPECT_EQ(services->GetString(3, buffer, sizeof(buffer)), 1);
    EXPECT_STREQ(buffer, "x");
    EXPECT_EQ(services->PutString(4, "hi"), 5);
    services->OnPPSPlatformTime();
    // The line goes to the log callback and the hook runs once. The plain LogLine further down
    // adds no second "notify" to the events.
    services->LogLineAndNotify("flushed\n");
    EXPECT_EQ(services->OnGetCpuUsage(values, 4), 2u);
    EXPECT_EQ(values[1], 41u);
    EXPECT_EQ(services->GetTimeMs(), 1234u);
    EXPECT_EQ(callbacks.GetTimeMs(), 1234u);
    EXPECT_EQ(services->GetTimeUs(), 1000u);
    EXPECT_EQ(callbacks.GetTimeUs(), 1000u);
    EXPECT_TRUE(services->IsLogAvailable());
    EXPECT_TRUE(callbacks.IsLogAvailable());
    EXPECT_TRUE(services->FormatsLocally());
    services->LogLine("direct\n");

    const std::vector<std::string> expected = {
        "start:settings", "stop:4:bye", "asic:abc",    "nvread:reader",
        "xeo:reader",     "ee:9",       "loaded",      "binary:ab",
        "timer:250:0:7",  "freq:4",     "asst:status", "fix:status",
        "get:3:8",        "put:4:hi",   "pps",         "notify",
    };
    EXPECT_EQ(host.events, expected);
    EXPECT_EQ(host.logLines, (std::vector<std::string>{"flushed\n", "direct\n"}));
}

TEST_F(PeCallbacksTest, host_string_length_is_kept_inside_the_buffer) {
    LxPeCallbacks callbacks(AsEngine(&host), LxEngineCreateCallbacks{});
    char buffer[9];
    std::memset(buffer, 0, sizeof(buffer));
    callbacks.SetOnGetString(HostOnGetStringTooLong);
    // In a room of 8, 7 characters and a terminator fit: the claimed 108 is cut to 7 and the
    // eighth 'y' gives way to a zero.
    EXPECT_EQ(callbacks.GetString(0, buffer, 8), 7);
    EXPECT_STREQ(buffer, "yyyyyyy");
    EXPECT_EQ(buffer[8], 0);  // nothing written past the size given
    callbacks.SetOnGetString(HostOnGetStringNegative);
    // A negative count becomes 0 and the 'z' is cleared, so the caller gets an empty string.
    EXPECT_EQ(callbacks.GetString(0, buffer, 8), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(callbacks.GetString(0, buffer, 0), 0);
}

TEST_F(PeCallbacksTest, missing_callbacks_give_the_fixed_answers) {
    LxPeCallbacks bare(AsEngine(&host), LxEngineCreateCallbacks{});
    char buffer[4] = {};
    uint32_t values[2] = {};
    const uint8_t chip[] = {1};

    EXPECT_EQ(bare.OnStart(nullptr), 1);  // no OnStart: loading is refused
    EXPECT_EQ(bare.GetTimeMs(), 0u);
    EXPECT_EQ(bare.GetTimeUs(), 0u);
    EXPECT_EQ(bare.GetString(1, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(bare.PutString(1, "x"), -1);
    EXPECT_EQ(bare.OnFreqUpdate(LX_FREQ_OFF), 0);
    EXPECT_EQ(bare.OnGetCpuUsage(values, 2), 0u);
    EXPECT_EQ(bare.OnEEFileRead(1, nullptr), 0);
    EXPECT_FALSE(bare.IsLogAvailable());
    EXPECT_EQ(bare.GetAllocator(), nullptr);
    EXPECT_EQ(bare.GetRelease(), nullptr);
    // Each of these is skipped without touching the host.
    bare.Stop(2, "x");
    bare.SendToAsic(chip, 1);
    bare.LogLine("x\n");
    bare.SetTimer(1, 1);
    bare.BinaryOut(chip, 1);
    bare.OnLoaded();
    bare.OnNvStgRead(nullptr);
    bare.OnXeoFileRead(nullptr);
    bare.OnAsstStatus(nullptr);
    bare.OnFixStatus(nullptr);
    bare.OnPPSPlatformTime();
    bare.NvStgWrite(LX_NV_STG_FIRST, nullptr, 0);
    bare.NvStgWrite(LX_NV_STG_LAST, nullptr, 0);
    bare.HostServices()->LogLineAndNotify("x\n");
    LxHostServices* services = bare.HostServices();
    EXPECT_EQ(services->OnStart(nullptr), 1);
    EXPECT_EQ(services->PutString(1, "x"), -1);
    EXPECT_EQ(services->GetString(1, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(services->OnFreqUpdate(LX_FREQ_OFF), 0);
    EXPECT_EQ(services->OnGetCpuUsage(values, 2), 0u);
    EXPECT_EQ(services->OnEEFileRead(1, nullptr), 0);
    EXPECT_EQ(services->GetTimeMs(), 0u);
    EXPECT_FALSE(services->IsLogAvailable());
    services->Stop(2, "x");
    services->SendToAsic(chip, 1);
    services->SetTimer(1, 1);
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(host.nvStates.empty());
    EXPECT_TRUE(host.logLines.empty());
}

// FIRST opens a store, each chunk is passed on and added to the digest, and LAST sends the digest
// as one more state 1 line before state 2. In the other order the record would arrive after the
// host was told the store had ended.
TEST_F(PeCallbacksTest, nv_write_ends_with_the_md5_record_of_the_stored_lines) {
    LxHostServices* services = callbacks.HostServices();
    services->NvStgWrite(LX_NV_STG_FIRST, nullptr, 0);
    services->NvStgWrite(LX_NV_STG_IN_PROGRESS, "ab\n", 3);
    services->NvStgWrite(LX_NV_STG_IN_PROGRESS, "c\n", 2);
    services->NvStgWrite(LX_NV_STG_LAST, nullptr, 0);

    // state 0, the two chunks, the one line of the 17-byte end record, state 2
    ASSERT_EQ(host.nvStates, (std::vector<uint32_t>{0, 1, 1, 1, 2}));
    EXPECT_EQ(host.nvTexts[1], "ab\n");
    EXPECT_EQ(host.nvTexts[2], "c\n");
    const std::string& line = host.nvTexts[3];
    EXPECT_EQ(line.substr(0, 9), "@^@md18BB");
    EXPECT_EQ(line.back(), '\n');

    LxSlogReader reader;
    SysLogEntry* entry = reader.ParseLine(line.c_str(), 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetType(), 45u);
    EXPECT_EQ(entry->GetVersion(), 1u);
    // The 17 bytes are one leading byte and the 16 of the MD5, hence the + 1 on Payload() below.
    ASSERT_EQ(entry->GetLength(), 17u);
    // The chunks without their last bytes are "ab" and "c": MD5("abc") of
    // RFC 1321's test suite.
    EXPECT_EQ(Hex(entry->Payload() + 1, 16), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Hex(callbacks.GetNvDigest(), 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(PeCallbacksTest, an_empty_store_still_gets_the_digest_of_nothing) {
    callbacks.NvStgWrite(LX_NV_STG_FIRST, nullptr, 0);
    callbacks.NvStgWrite(LX_NV_STG_IN_PROGRESS, "\n", 1);  // only a newline: nothing added
    callbacks.NvStgWrite(LX_NV_STG_LAST, nullptr, 0);
    ASSERT_EQ(host.nvStates, (std::vector<uint32_t>{0, 1, 1, 2}));
    LxSlogReader reader;
    // The newline is still passed on as a chunk, so the record sits at index 2. Its digest is the
    // MD5 of zero bytes.
    SysLogEntry* entry = reader.ParseLine(host.nvTexts[2].c_str(), 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Hex(entry->Payload() + 1, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

// With an LxUtils alive the digest must also be found in its Md5() state. "abc\n" of length 4 is
// hashed as "abc", so one chunk gives the same value as "ab\n" and "c\n" did.
TEST_F(PeCallbacksTest, a_loaded_engine_keeps_the_digest_in_its_utilities) {
    LxUtils utils(callbacks.HostServices());
    callbacks.NvStgWrite(LX_NV_STG_FIRST, nullptr, 0);
    callbacks.NvStgWrite(LX_NV_STG_IN_PROGRESS, "abc\n", 4);
    callbacks.NvStgWrite(LX_NV_STG_LAST, nullptr, 0);
    EXPECT_EQ(Hex(utils.Md5().digest, 16), "900150983cd24fb0d6963f7d28e17f72");
    utils.Detach();
}

// No LxUtils is built here: both calls reach onStop with code 2. The formatted request is not
// rendered; "%d" and 5 are dropped and a fixed text is reported, in line with FormatsLocally()
// being true.
TEST_F(PeCallbacksTest, host_services_report_fatal_errors_through_on_stop) {
    callbacks.HostServices()->Panic("Assertion failed in lxmod:3\n");
    AskForFormattedLog(callbacks.HostServices(), "%d", 5);
    EXPECT_EQ(host.events, (std::vector<std::string>{"stop:2:Assertion failed in lxmod:3\n",
                                                     "stop:2:OnSysLog() not implemented\n"}));
}

// Module and number are joined as "lxmod:41" and sent with stop code 2. The silence after a first
// assertion does not carry over: the next test builds a new LxUtils and sees its own assertion
// reported.
TEST_F(PeCallbacksTest, the_assertion_reaches_the_host_as_a_software_panic) {
    LxUtils utils(callbacks.HostServices());
    LxUtils::Assert(&utils, "lxmod", 41);
    callbacks.Unimplemented();  // silent: the first assertion was reported
    EXPECT_EQ(host.events, (std::vector<std::string>{"stop:2:Assertion failed in lxmod:41\n"}));
    utils.Detach();
}

TEST_F(PeCallbacksTest, an_unimplemented_operation_asserts_in_its_module) {
    LxUtils utils(callbacks.HostServices());
    callbacks.Unimplemented();
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].rfind("stop:2:Assertion failed in lxpe_callbacks:", 0), 0u);
    utils.Detach();
}

TEST_F(PeCallbacksTest, logging_without_a_log_callback_is_a_no_op) {
    LxUtils utils(callbacks.HostServices());
    utils.SetLogPriMask(0xFF);
    utils.SetLogFacMask(0xFFFFFFFF);
    // Both masks are fully open, so the missing callback alone turns the zone off, and Log returns
    // 0 to say that nothing was written.
    EXPECT_FALSE(LxUtils::IsLogEnabled(14));
    EXPECT_EQ(LxUtils::Log(&utils, 14, "lost %d\n", 1), 0);
    callbacks.HostServices()->LogLineAndNotify("lost too\n");
    EXPECT_TRUE(host.logLines.empty());

    // The zone follows the callback at once: it comes on without rebuilding utils or setting the
    // masks again.
    callbacks.SetOnSysLogLine(HostOnSysLogLine);
    EXPECT_TRUE(LxUtils::IsLogEnabled(14));
    EXPECT_EQ(LxUtils::Log(&utils, 14, "kept %d\n", 2), 1);
    ASSERT_EQ(host.logLines.size(), 1u);
    // Searched rather than compared, because the logged line may carry a prefix before the text.
    EXPECT_NE(host.logLines[0].find("kept 2\n"), std::string::npos);

    // Null removes the callback, and the zone must go off with it, or Log would have no function
    // to call.
    callbacks.SetOnSysLogLine(nullptr);
    EXPECT_FALSE(LxUtils::IsLogEnabled(14));
    utils.Detach();
}

TEST_F(PeCallbacksTest, freq_update_logs_the_code_name) {
    callbacks.SetOnSysLogLine(HostOnSysLogLine);
    LxUtils utils(callbacks.HostServices());
    utils.SetLogPriMask(0xFF);
    utils.SetLogFacMask(0xFFFFFFFF);
    // Without a host callback nothing was called, so nothing is logged.
    EXPECT_EQ(callbacks.OnFreqUpdate(2), 0);
    EXPECT_TRUE(host.logLines.empty());
    callbacks.SetOnFreqUpdate(HostOnFreqUpdate);
    // Codes 0 to 5 have names. 7 lies outside them and is logged as UNKNOWN, yet it still reaches
    // the host unchanged, as the freq:7 check after the loop shows.
    const struct {
        uint32_t code;
        const char* name;
    } cases[] = {
        {0, "LX_STARTHOLD"},  {1, "LX_BREAKHOLD"}, {2, "LX_FREQ_REQUEST"}, {3, "LX_FREQ_FORCE"},
        {4, "LX_FREQ_QUERY"}, {5, "LX_FREQ_OFF"},  {7, "UNKNOWN"},
    };
    for (const auto& c : cases) {
        host.logLines.clear();
        EXPECT_EQ(callbacks.OnFreqUpdate(c.code), 1);
        ASSERT_EQ(host.logLines.size(), 1u) << c.code;
        EXPECT_NE(host.logLines[0].find(std::string("CNTIN:CbOnFreqUpdate(") + c.name + ")\n"),
                  std::string::npos)
            << host.logLines[0];
    }
    EXPECT_EQ(host.events.back(), "freq:7");
    utils.Detach();
}

TEST_F(PeCallbacksTest, a_cpu_probe_cannot_claim_more_values_than_the_array_holds) {
    callbacks.SetCpuProbe(HostCpuProbe);
    uint32_t values[3] = {};
    // The result is the smaller of claim and capacity: 50 against 3 gives 3. A null array gives 0
    // whatever the capacity, and must be caught before HostCpuProbe, which writes through the
    // pointer.
    host.probeClaims = 50;
    EXPECT_EQ(callbacks.OnGetCpuUsage(values, 3), 3u);
    EXPECT_EQ(callbacks.OnGetCpuUsage(nullptr, 3), 0u);
}

TEST_F(PeCallbacksTest, chip_writes_and_log_lines_are_profiled) {
    callbacks.SetOnGetTimeUs(HostGetTimeUs);
    callbacks.SetOnSysLogLine(HostOnSysLogLine);
    LxUtils utils(callbacks.HostServices());
    // From here two clock reads in a row differ by 1500. A profiled call adds the time between the
    // read before the host call and the read after it, so exactly 1500; one more read in between
    // would make it 3000.
    host.usStep = 1500;
    const uint8_t chip[] = {1, 2};
    // The counters are static and may hold time from other tests, so only their growth is checked.
    uint32_t commandBefore = LxUtils::GetProfCounter(LxPeCallbacks::kProfIndexHostCommand).totalUs;
    uint32_t logBefore = LxUtils::GetProfCounter(LxPeCallbacks::kProfIndexHostLog).totalUs;
    callbacks.SendToAsic(chip, 2);
    callbacks.LogLine("x\n");
    const LxProfCounter& command = LxUtils::GetProfCounter(LxPeCallbacks::kProfIndexHostCommand);
    const LxProfCounter& log = LxUtils::GetProfCounter(LxPeCallbacks::kProfIndexHostLog);
    EXPECT_STREQ(command.name, "Hcmd");
    EXPECT_STREQ(log.name, "Hlog");
    EXPECT_EQ(command.totalUs - commandBefore, 1500u);
    EXPECT_EQ(log.totalUs - logBefore, 1500u);
    utils.Detach();
}

}  // namespace
