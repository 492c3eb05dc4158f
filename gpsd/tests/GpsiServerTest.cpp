/*
 * Tests the pipe server first end to end and then message by message. The first test runs the real
 * HAL interface on a loop against a spawned client process, answers the resulting request in the
 * engine's place and checks what the client copied to its file. The second runs the server in a
 * child process and checks how that process ends once the client has left. The fixture tests use
 * no pipe: they write a message to memory, parse it back and hand it to the server, whose function
 * tables append text to g_calls or g_blocks. Both vectors are globals, so they are cleared before
 * use.
 */
#include "gpsd/GpsiServer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/frame/LxRequest.h"
#include "engine/requests/LxPeFixReport.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsInterfaceImpl.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/tests/EngineDouble.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "gpsd/tests/GpsiTestSupport.h"
#include "ipc/GpsiProtocol.h"
#include "ipc/TimerManager.h"
#include "platform/PlatformPath.h"
#include "testsupport/TempDir.h"

// POSIX leaves the declaration of environ to the program. It is passed to posix_spawn so that the
// client runs with the test's own environment.
extern char** environ;

namespace velmora {
namespace {

using testing::CaptureOut;
using testing::Deliver;
using testing::ParseMessages;
using testing::RecordingBackend;

// Starts the module's stand-in; returns its pid.
pid_t SpawnClient(const std::string& out_file, int count, std::vector<std::string> steps) {
    // The order is the one the client's main expects: the FIFO it writes, the FIFO it reads, the
    // output file, the message count, then the steps. The client opens its arguments as they
    // stand, so the pipe paths are resolved here.
    std::vector<std::string> args = {
        GPSI_TEST_CLIENT_PATH, platform::ResolvePath(gpsi::kPipeToGpsd),
        platform::ResolvePath(gpsi::kPipeToJni), out_file, std::to_string(count)};
    args.insert(args.end(), steps.begin(), steps.end());
    // argv holds pointers into the strings of args, so args must not grow or change from here
    // until the spawn.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself and does not set errno, so a nonzero result is
    // the failure. A program that cannot be executed may instead show up later as a child that
    // exits with status 127.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

// OnPeerClosed is a plain function without state of its own, so it reports through this global.
// Nothing sets it back to false: a second test in the same process that waited on it would see it
// true at once.
bool g_peer_closed = false;
void OnPeerClosed() {
    g_peer_closed = true;
}

// A timer that ends a loop that would otherwise wait for ever on a broken
// peer; the test fails when it fires.
class Watchdog : public ITimerEvents {
  public:
    void OnTimeout() override { fired = true; }
    // Set while the loop runs its timers and read by the wait loops before their next pass.
    bool fired = false;
};

// Builds the engine's report by hand: a valid position, a time with milliseconds and four tracked
// satellites, all marked as used. The expected values of the first test are derived from these
// numbers, so the two must be changed together.
LxPeFixReport FixWithFourSatellites() {
    LxPeFixReport report{};
    report.fixValid = 1;
    report.latitudeDeg = 48.1375;
    report.longitudeDeg = 11.575;
    report.altitudeM = 519.0;
    report.estimatedAccuracyM = 12.0;
    report.utc.year = 2026;
    report.utc.month = 3;
    report.utc.day = 14;
    report.utc.hour = 12;
    report.utc.minute = 30;
    report.utc.second = 15;
    // The milliseconds must survive the conversion: they are the last three digits of the expected
    // timestamp 1773491415250.
    report.utc.millisecond = 250;
    struct Sv {
        uint8_t constellation;
        uint8_t number;
    };
    const Sv svs[] = {
        {LX_PE_GNSS_GPS, 3}, {LX_PE_GNSS_GPS, 7}, {LX_PE_GNSS_GPS, 12}, {LX_PE_GNSS_GLONASS, 5}};
    for (const Sv& sv : svs) {
        // svCount serves as index and as count. The report starts zeroed, so the entries go to
        // slots 0 to 3 and the count ends at 4.
        LxPeFixSv& entry = report.svs[report.svCount++];
        entry.tracked = 1;
        entry.constellation = sv.constellation;
        entry.svNumber = sv.number;
        entry.snrDbHz = 40;
        entry.elevationDeg = 30;
        entry.azimuthDeg = 120;
    }
    // Satellite n has bit n - 1: 3, 7 and 12 give bits 2, 6 and 11, which is 0x4 + 0x40 + 0x800 =
    // 0x844.
    report.usedMasks[LX_PE_GNSS_GPS] = (1u << 2) | (1u << 6) | (1u << 11);
    // Used in the fix but outside the framework's 32-bit mask of GPS prns.
    report.usedMasks[LX_PE_GNSS_GLONASS] = 1u << 4;
    return report;
}

// Follows one whole session. The client's init, mode and start lead to a request, the test then
// calls that request's callbacks as the engine would, and the loop runs on until the client has
// its eight messages and closes the pipe.
TEST(GpsiServer, module_start_reaches_the_engine_and_a_fix_returns_location_satellites_and_nmea) {
    testsupport::PlatformRootDir root;
    root.MakeDirs("data/gps");
    // The test drives the loop itself, so its own thread is recorded as the main one before
    // anything is initialised.
    g_main_thread_id = pthread_self();
    RecordingBackend log;
    GpsHalSetLogBackend(&log);
    HalPlatf::Instance().cLogEnabled.store(true);

    // Declared before the timers, which hold its address, so that it is destroyed after them.
    SelectManager loop("TestMain");
    ASSERT_EQ(loop.Init(), 0);
    TimerManager timers(&loop);
    ASSERT_EQ(timers.Init(), 0);
    testing::RecordingEngine engine;
    // Without this callback a closed pipe ends the process, as the next test shows, and that would
    // end the test run. It is in place before the client exists.
    GpsiServer::Instance().SetOnPeerClosed(&OnPeerClosed);
    GpsInterfaceImpl& gps = GpsInterfaceImpl::Instance();
    gps.Init(&loop, &timers, &engine);

    // The client creates this file; it is read back further down by its name relative to the root.
    const std::string out = root.Sub("received");
    // No orbit file was ever downloaded here: the start asks the framework
    // for one as well.
    const pid_t client = SpawnClient(out, 8, {"init", "mode=1,0,0,0,0", "start"});
    ASSERT_GT(client, 0);
    Watchdog watchdog;
    // Armed once, so both wait loops below share a single time limit.
    timers.Arm(&watchdog, 20000);
    // The client's messages are handled only inside the passes of the loop. A pass may deal with
    // something other than the start message, hence the repeated check for a request.
    while (gps.CurrentRequest() == nullptr && !watchdog.fired) {
        loop.PerformOneWaitAndProcess();
    }
    ASSERT_FALSE(watchdog.fired);
    LxRequest* request = gps.CurrentRequest();
    // The client sent 0 for interval, accuracy and time. The period stays 0, but the request
    // carries a timeout of 20 and an accuracy of 50, so these two are not simply the values from
    // the message.
    EXPECT_EQ(request->kind, LX_REQ_PERIODIC);
    EXPECT_EQ(request->periodMs, 0u);
    EXPECT_EQ(request->timeoutSec, 20);
    EXPECT_EQ(request->accuracyM, 50);
    // A request held by the interface does not prove that the engine was asked to run it; the
    // recorded call does.
    EXPECT_NE(std::find(engine.calls.begin(), engine.calls.end(), "StartRequest(1)"),
              engine.calls.end());

    const LxPeFixReport report = FixWithFourSatellites();
    // From here the test plays the engine and calls the request's callbacks directly, on the
    // thread that runs the loop. The report stays alive until the end of the test.
    request->onResponse(request, &report);
    static const char kSentence[] =
        "$GPGGA,123015.25,4808.250,N,01134.500,E,1,04,1.0,519,M,,M,,*4F\r\n";
    // The length counts the closing line break but not the terminating null. The client must get
    // back exactly this many characters.
    request->onNmea(request, kSentence, static_cast<int16_t>(strlen(kSentence)));

    // The client closes its output file before it closes the pipes, so a closed peer also means
    // that the file is complete.
    while (!g_peer_closed && !watchdog.fired) {
        loop.PerformOneWaitAndProcess();
    }
    // The exit status tells where the client failed: 2 for too few arguments, 3 for a step it
    // could not send, 4 for the output file, 5 for a bad or missing length and 6 for a message
    // that broke off.
    int status = 0;
    ASSERT_EQ(waitpid(client, &status, 0), client);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_FALSE(watchdog.fired);

    auto messages = ParseMessages(root.ReadFile("received"));
    // ParseMessages stops at the first malformed message, so the full count also shows that each
    // of them parsed.
    ASSERT_EQ(messages.size(), 8u);
    // The ids in order of arrival; the last three come from the two callbacks called by hand
    // above. The list must have as many entries as the count given to the client: with a higher
    // count the client would go on reading and keep the pipe open until the watchdog fires.
    const int32_t expected_ids[] = {gpsi::kSetCapabilitiesCb,
                                    gpsi::kStatusCb,
                                    gpsi::kStatusCb,
                                    gpsi::kXtraDownloadRequestCb,
                                    gpsi::kAgpsRilRequestSetId,
                                    gpsi::kLocationCb,
                                    gpsi::kSvStatusCb,
                                    gpsi::kNmeaCb};
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i]->server_id(), gpsi::kServerCallbacks) << i;
        EXPECT_EQ(messages[i]->message_id(), expected_ids[i]) << i;
    }

    uint32_t capabilities = 0;
    messages[0]->ReadBytes(&capabilities, sizeof(capabilities));
    // Tested for equality and not bit by bit, so an additional capability fails here too.
    EXPECT_EQ(capabilities, GPS_CAPABILITY_MSB | GPS_CAPABILITY_MSA);

    IpcIncomingMessage& location_message = *messages[5];
    // A message without fields has 20 bytes, as the gps_init test below checks. With the 56 bytes
    // of the location that makes 76, which leaves 4 bytes beside the block.
    EXPECT_EQ(location_message.total_length(), 80);
    GpsLocation location{};
    ASSERT_NE(location_message.ReadBytes(&location, sizeof(location)), nullptr);
    // Nothing may follow the location block.
    EXPECT_TRUE(location_message.ReadCompleted());
    EXPECT_EQ(location.size, 56u);
    // In the Android GPS HAL 0x13 is position (0x1), altitude (0x2) and accuracy (0x10). The
    // report sets no speed or bearing, so their bits, 0x4 and 0x8, have to stay clear.
    EXPECT_EQ(location.flags, 0x13);
    EXPECT_DOUBLE_EQ(location.latitude, 48.1375);
    EXPECT_DOUBLE_EQ(location.longitude, 11.575);
    EXPECT_FLOAT_EQ(location.accuracy, 12.0f);
    EXPECT_EQ(location.timestamp, 1773491415250LL);  // 2026-03-14 12:30:15.250 UTC

    GpsSvStatus sv{};
    ASSERT_NE(messages[6]->ReadBytes(&sv, sizeof(sv)), nullptr);
    ASSERT_EQ(sv.num_svs, 4);
    EXPECT_EQ(sv.sv_list[0].prn, 3);
    // The list keeps the order of the report, so the GLONASS satellite comes last. Its number 5 is
    // passed on as 64 + 5 = 69, which keeps it apart from the GPS numbers.
    EXPECT_EQ(sv.sv_list[3].prn, 69);
    EXPECT_EQ(sv.used_in_fix_mask, (1u << 2) | (1u << 6) | (1u << 11));
    EXPECT_EQ(sv.ephemeris_mask, 0u);

    IpcIncomingMessage& nmea = *messages[7];
    // The fields have to be read in the order they were written: time stamp, length, text.
    int64_t stamp = 0;
    int32_t length = 0;
    nmea.ReadBytes(&stamp, sizeof(stamp));
    nmea.ReadInt(&length);
    ASSERT_EQ(length, static_cast<int32_t>(strlen(kSentence)));
    // The stated length equals the strlen of the sentence, so no terminator is counted in it. The
    // string below is therefore built from pointer and length.
    const void* text = nmea.ReadBytes(static_cast<size_t>(length));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(text), length), kSentence);
    EXPECT_TRUE(nmea.ReadCompleted());
    EXPECT_GT(stamp, 0);
    GpsHalSetLogBackend(nullptr);
}

// Runs in a child because the server is expected to end the process. The lambda never returns by
// itself, so the child's exit status shows which way it went.
TEST(GpsiServer, closing_the_module_end_ends_the_daemon_with_status_zero) {
    testing::ChildResult child = testing::RunInChild([] {
        testsupport::PlatformRootDir root;
        root.MakeDirs("data/gps");
        testing::StderrBackend log;
        GpsHalSetLogBackend(&log);
        HalPlatf::Instance().cLogEnabled.store(true);
        SelectManager loop("TestMain");
        if (loop.Init() != 0) {
            // The codes 7, 8 and 9 mark the set-up step that failed and keep it apart from the
            // expected status 0.
            _exit(7);
        }
        // A fresh server and not Instance(), on which the first test has set a callback for the
        // closed pipe.
        GpsiServer server;
        // Apart from its size the table is empty, so the client's init finds no function to call.
        // Only the end of the connection matters here.
        static const GpsInterface kNothing = {sizeof(GpsInterface),
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr};
        if (server.Init(&loop, &kNothing, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) {
            _exit(8);
        }
        // With a count of 0 the client waits for no message: it sends init, leaves an empty file
        // and closes both ends.
        if (SpawnClient(root.Sub("received"), 0, {"init"}) <= 0) {
            _exit(9);
        }
        for (;;) {
            loop.PerformOneWaitAndProcess();
        }
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.output;
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.output;
    EXPECT_NE(child.output.find("IPC Connection closed by libgps. Restarting GPS daemon..."),
              std::string::npos)
        << child.output;
    // The log back end must have been closed as well, so an exit that skips this step fails the
    // test.
    EXPECT_NE(child.output.find("backend closed"), std::string::npos) << child.output;
}

// ---- decoding, against a table that records what it is called with

std::vector<std::string> g_calls;

// The recorders turn a call into one line of text. Comparing the whole vector then checks the
// values, the order and the absence of further calls at once.
int RecordInit(GpsCallbacks*) {
    g_calls.push_back("init");
    return 0;
}
void RecordDelete(GpsAidingData flags) {
    g_calls.push_back("delete " + std::to_string(flags));
}
int RecordMode(GpsPositionMode mode, GpsPositionRecurrence recurrence, uint32_t interval,
               uint32_t accuracy, uint32_t time) {
    g_calls.push_back("mode " + std::to_string(mode) + "," + std::to_string(recurrence) + "," +
                      std::to_string(interval) + "," + std::to_string(accuracy) + "," +
                      std::to_string(time));
    return 0;
}
int RecordInjectTime(GpsUtcTime time, int64_t reference, int uncertainty) {
    g_calls.push_back("time " + std::to_string(time) + "," + std::to_string(reference) + "," +
                      std::to_string(uncertainty));
    return 0;
}
// A null text is recorded as a word, because a std::string must not be built from a null pointer.
void RecordSetId(uint16_t type, const char* id) {
    g_calls.push_back("setid " + std::to_string(type) + "," + (id != nullptr ? id : "null"));
}
// Records whether a location came, not what is in it, next to the size as it was stated.
void RecordRefLocation(const AGpsRefLocation* location, size_t size) {
    g_calls.push_back(std::string("refloc ") + (location != nullptr ? "record" : "null") + "," +
                      std::to_string(size));
}
int RecordServer(uint16_t type, const char* host, int port) {
    g_calls.push_back("server " + std::to_string(type) + "," + (host != nullptr ? host : "null") +
                      "," + std::to_string(port));
    return 0;
}

// Filled by position, so the entries must follow the member order of the struct. The slots left
// null are not used by the tests with this table.
const AGpsRilInterface kRil = {
    sizeof(AGpsRilInterface), nullptr, &RecordRefLocation, &RecordSetId, nullptr, nullptr, nullptr};
const AGpsInterface kAgps = {sizeof(AGpsInterface), nullptr, nullptr, nullptr, nullptr,
                             &RecordServer};

// Serves as the table's extension lookup and is also called directly by the fixture's Init. Other
// names give null.
const void* RecordExtension(const char* name) {
    if (strcmp(name, "agps_ril") == 0) {
        return &kRil;
    }
    if (strcmp(name, "agps") == 0) {
        return &kAgps;
    }
    return nullptr;
}

// The delete entry has a recorder although the one delete message sent here is malformed: if it
// got through, it would appear in g_calls.
const GpsInterface kRecording = {
    sizeof(GpsInterface), &RecordInit, nullptr,       nullptr,     nullptr,
    &RecordInjectTime,    nullptr,     &RecordDelete, &RecordMode, &RecordExtension};

// Gives the server single messages without a pipe or a second process. A test calls Init first,
// which sets the server's tables, and then Receive for each message.
class GpsiServerDecoding : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.MakeDirs("data/gps");
        GpsHalSetLogBackend(&log_);
        HalPlatf::Instance().cLogEnabled.store(true);
        // The tests count the GPSIS.INP lines that trace incoming calls, so logging is switched on
        // and set to the debug level.
        HalPlatfConfig::Instance().HalLogLevel.store(kGpsHalLogLevelDebug);
        ASSERT_EQ(loop_.Init(), 0);
        g_calls.clear();
    }
    // Google Test runs this even after a failed assertion in the test body. log_ is destroyed with
    // the fixture, so the log must let go of it first.
    void TearDown() override { GpsHalSetLogBackend(nullptr); }

    // A null table leaves out the GPS interface alone; the two A-GPS tables are passed in either
    // case. A failed assertion in here ends this helper, not the test that called it.
    void Init(const GpsInterface* table) {
        ASSERT_EQ(server_.Init(&loop_, table, nullptr, nullptr,
                               static_cast<const AGpsInterface*>(RecordExtension("agps")), nullptr,
                               static_cast<const AGpsRilInterface*>(RecordExtension("agps_ril"))),
                  0);
    }

    // Builds a message of server id 0 with `fill` and hands it to the server.
    template <typename Fill>
    void Receive(int32_t id, Fill fill) {
        // The message takes the way through its bytes, so fill may write fields that do not fit
        // the id. The server is called directly, and the recorders have run by the time this
        // returns.
        CaptureOut out;
        IpcOutgoingMessage message(&out, gpsi::kServerGpsInterface, id);
        fill(message);
        ASSERT_EQ(message.Send(), 0);
        auto incoming = Deliver(out.bytes);
        ASSERT_NE(incoming, nullptr);
        server_.HandleIncomingMessage(*incoming);
    }

    // Members are destroyed in reverse order: the server goes before the loop it was given, and
    // the directory goes last.
    testsupport::PlatformRootDir root_;
    RecordingBackend log_;
    SelectManager loop_{"TestMain"};
    GpsiServer server_;
};

TEST_F(GpsiServerDecoding, gps_init_is_twenty_bytes_and_hands_over_the_callbacks) {
    // Built by hand and not with Receive, because the size of the raw bytes is checked too.
    CaptureOut out;
    IpcOutgoingMessage message(&out, gpsi::kServerGpsInterface, gpsi::kGpsInit);
    ASSERT_EQ(message.Send(), 0);
    EXPECT_EQ(out.bytes.size(), 20u);
    Init(&kRecording);
    auto incoming = Deliver(out.bytes);
    server_.HandleIncomingMessage(*incoming);
    EXPECT_EQ(g_calls, std::vector<std::string>{"init"});
    EXPECT_EQ(log_.Count("GPSIS.INP.gps_init();"), 1);
}

TEST_F(GpsiServerDecoding, well_formed_messages_reach_their_entries_with_their_values) {
    Init(&kRecording);
    Receive(gpsi::kGpsSetPositionMode, [](IpcOutgoingMessage& m) {
        // Five separate fields in the order mode, recurrence, interval, accuracy, time.
        for (uint32_t value : {1u, 0u, 1000u, 50u, 20000u}) {
            m.WriteBytes(&value, sizeof(value));
        }
    });
    Receive(gpsi::kGpsInjectTime, [](IpcOutgoingMessage& m) {
        int64_t time = 1773491415250;
        int64_t reference = 5000;
        m.WriteBytes(&time, sizeof(time));
        m.WriteBytes(&reference, sizeof(reference));
        m.WriteInt(100);
    });
    Receive(gpsi::kAgpsSetServer, [](IpcOutgoingMessage& m) {
        uint16_t type = AGPS_TYPE_SUPL;
        m.WriteBytes(&type, sizeof(type));
        // The null string reaches the entry as a null pointer, recorded as null, while the trace
        // line prints it as "NULL".
        m.WriteString(nullptr);
        m.WriteInt(7275);
    });
    Receive(gpsi::kAgpsRilSetRefLocation, [](IpcOutgoingMessage& m) {
        uint32_t size = 16;
        // An empty block with a size of 16 after it is not refused here: the entry is called with
        // null and 16.
        m.WriteBytes(nullptr, 0);
        m.WriteBytes(&size, sizeof(size));
    });
    EXPECT_EQ(g_calls,
              (std::vector<std::string>{"mode 1,0,1000,50,20000", "time 1773491415250,5000,100",
                                        "server 1,null,7275", "refloc null,16"}));
    EXPECT_EQ(log_.Count("GPSIS.INP.gps_set_position_mode(GPS_POSITION_MODE_MS_BASED(1), "
                         "GPS_POSITION_RECURRENCE_PERIODIC(0), 1000, 50, 20000);"),
              1);
    EXPECT_EQ(log_.Count("GPSIS.INP.agps_set_server(AGPS_TYPE_SUPL(1), \"NULL\", 7275);"), 1);
}

// Messages whose fields do not match their table: each is named by its
// decoder and nothing is called.
TEST_F(GpsiServerDecoding, a_malformed_message_is_logged_with_its_decoder_and_dropped) {
    Init(&kRecording);
    struct Case {
        const char* name;
        int32_t id;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*fill)(IpcOutgoingMessage&);
        const char* decoder;
    };
    // A row breaks one rule at a time: a block of 3 bytes where the client's valid delete sends 2,
    // one field instead of five, a field where none belongs, and fields of the wrong type.
    const Case cases[] = {
        {"three-byte flags block", gpsi::kGpsDeleteAidingData,
         [](IpcOutgoingMessage& m) {
             const uint8_t flags[3] = {0xFF, 0xFF, 0};
             m.WriteBytes(flags, sizeof(flags));
         },
         "marshal_gps_delete_aiding_data"},
        {"missing field", gpsi::kGpsSetPositionMode,
         [](IpcOutgoingMessage& m) {
             uint32_t value = 1;
             m.WriteBytes(&value, sizeof(value));
         },
         "marshal_gps_set_position_mode"},
        {"extra field", gpsi::kGpsInit, [](IpcOutgoingMessage& m) { m.WriteInt(1); },
         "marshal_gps_init"},
        {"wrong field type", gpsi::kGpsInjectTime,
         [](IpcOutgoingMessage& m) {
             // The number of fields is right, but the first two are ints where the well-formed
             // message has 8-byte blocks.
             m.WriteInt(1);
             m.WriteInt(2);
             m.WriteInt(3);
         },
         "marshal_gps_inject_time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A log of its own for each case, so that the counts start at zero.
        RecordingBackend log;
        GpsHalSetLogBackend(&log);
        Receive(c.id, c.fill);
        EXPECT_EQ(log.Count(std::string("IPC Communication Error, ")), 1);
        EXPECT_EQ(log.Count(c.decoder), 1);
        // The two counts alone could come from different lines; this makes sure that the error
        // line itself names the decoder.
        for (const auto& line : log.Lines()) {
            if (line.text.find("IPC Communication Error") != std::string::npos) {
                EXPECT_NE(line.text.find(c.decoder), std::string::npos) << line.text;
            }
        }
        EXPECT_TRUE(g_calls.empty());
        // The case's log goes out of scope here, so the fixture's log takes its place first.
        GpsHalSetLogBackend(&log_);
    }
}

TEST_F(GpsiServerDecoding, an_unknown_message_id_is_logged_and_dropped) {
    Init(&kRecording);
    // The test needs an id the server has no decoder for. Should 19 come into use, another number
    // has to be chosen.
    Receive(19, [](IpcOutgoingMessage&) {});
    EXPECT_EQ(log_.Count("Unknown message 19"), 1);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(GpsiServerDecoding, without_a_gps_interface_every_message_is_dropped) {
    Init(nullptr);
    Receive(gpsi::kGpsInit, [](IpcOutgoingMessage&) {});
    Receive(gpsi::kGpsStart, [](IpcOutgoingMessage&) {});
    // One line per message: the missing interface is reported each time, not just at the first
    // message.
    EXPECT_EQ(log_.Count("GpsInterface is NULL"), 2);
}

TEST_F(GpsiServerDecoding, an_unknown_set_id_type_is_refused) {
    Init(&kRecording);
    // Both messages are well formed, so type 3 is refused for its value and not by the field
    // checks. The braces keep the values 16 bits wide, which sizeof(type) below relies on.
    for (uint16_t type : {uint16_t{1}, uint16_t{3}}) {
        Receive(gpsi::kAgpsRilSetSetId, [type](IpcOutgoingMessage& m) {
            m.WriteBytes(&type, sizeof(type));
            m.WriteString("262011234567890");
        });
    }
    EXPECT_EQ(g_calls, std::vector<std::string>{"setid 1,262011234567890"});
    EXPECT_EQ(log_.Count("Unknown SET id type 3 refused"), 1);
}

// ---- a block shorter than the length its message states

std::vector<std::string> g_blocks;

// Gives for example "xtra 5,xtra!", or "xtra 0,null" without a block. It reads length bytes from
// data, so the length must not exceed the block.
std::string BlockCall(const char* name, const void* data, size_t length) {
    std::string call = std::string(name) + " " + std::to_string(length) + ",";
    call += data != nullptr ? std::string(static_cast<const char*>(data), length) : "null";
    return call;
}
int RecordXtra(char* data, int length) {
    g_blocks.push_back(BlockCall("xtra", data, static_cast<size_t>(length)));
    return 0;
}
void RecordNiMessage(uint8_t* data, size_t length) {
    g_blocks.push_back(BlockCall("ni", data, length));
}
class RecordingExtensionHandler : public IGpsiExtensionHandler {
  public:
    void OnGpsExtensionMessage(int32_t id, const void* data, uint32_t size) override {
        // The id becomes part of the name, as in "ext7 4,abcd". The temporary string lives until
        // the call has returned, so its c_str() stays valid.
        g_blocks.push_back(BlockCall(("ext" + std::to_string(id)).c_str(), data, size));
    }
};

const GpsXtraInterface kXtraRecording = {sizeof(GpsXtraInterface), nullptr, &RecordXtra};
const AGpsRilInterface kRilRecording = {
    sizeof(AGpsRilInterface), nullptr, nullptr, nullptr, &RecordNiMessage, nullptr, nullptr};

// Each decoder that reads a length and then a block of that length: the
// block as sent reaches the entry, an empty block for a nonzero length is
// refused with the decoder's name and reaches nothing.
TEST_F(GpsiServerDecoding, a_block_that_disagrees_with_its_stated_length_is_refused) {
    // Calls the server directly because the fixture's Init passes no XTRA table and a different
    // RIL table.
    ASSERT_EQ(server_.Init(&loop_, &kRecording, &kXtraRecording, nullptr, nullptr, nullptr,
                           &kRilRecording),
              0);
    RecordingExtensionHandler handler;
    server_.SetOnGpsExtensionMessage(&handler);
    struct Case {
        const char* name;
        int32_t server;
        int32_t id;
        uint32_t stated;
        const char* block;  // null: an empty block
        const char* expected;  // the entry's call, or null when refused
        // A row sets either expected or decoder, never both.
        const char* decoder;
    };
    // Nothing stated and nothing sent is a valid case: the entry is called with null and 0.
    const Case cases[] = {
        {"xtra data as stated", gpsi::kServerGpsInterface, gpsi::kGpsXtraInjectXtraData, 5,
         "xtra!", "xtra 5,xtra!", nullptr},
        {"xtra data: empty block claims 5", gpsi::kServerGpsInterface,
         gpsi::kGpsXtraInjectXtraData, 5, nullptr, nullptr, "marshal_gps_xtra_inject_xtra_data"},
        {"xtra data: none stated, none sent", gpsi::kServerGpsInterface,
         gpsi::kGpsXtraInjectXtraData, 0, nullptr, "xtra 0,null", nullptr},
        {"ni message as stated", gpsi::kServerGpsInterface, gpsi::kAgpsRilNiMessage, 3, "abc",
         "ni 3,abc", nullptr},
        {"ni message: empty block claims 3", gpsi::kServerGpsInterface, gpsi::kAgpsRilNiMessage,
         3, nullptr, nullptr, "marshal_agps_ril_ni_message"},
        {"extension as stated", gpsi::kServerExtensionIn, 7, 4, "abcd", "ext7 4,abcd", nullptr},
        {"extension: empty block claims 4", gpsi::kServerExtensionIn, 7, 4, nullptr, nullptr,
         "HandleGpsExtensionMessage"},
        {"extension: empty block claims 4096", gpsi::kServerExtensionIn, 7, 4096, nullptr,
         nullptr, "HandleGpsExtensionMessage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_blocks.clear();
        RecordingBackend log;
        GpsHalSetLogBackend(&log);
        CaptureOut out;
        IpcOutgoingMessage message(&out, c.server, c.id);
        // An extension message has three more fields ahead of its length.
        if (c.server == gpsi::kServerExtensionIn) {
            message.WriteInt(gpsi::kNoSlot);
            message.WriteInt(gpsi::kNoSession);
            message.WritePtr(nullptr);
        }
        if (c.id == gpsi::kGpsXtraInjectXtraData && c.server == gpsi::kServerGpsInterface) {
            // The XTRA length travels as an int field, the others as a four-byte block. With the
            // wrong kind the message would be refused for its field type and the length check
            // would not be reached.
            message.WriteInt(static_cast<int32_t>(c.stated));
        } else {
            message.WriteBytes(&c.stated, sizeof(c.stated));
        }
        // As the senders write it: no block after a length of 0.
        if (c.stated != 0) {
            // For a null block this writes a field that is present but empty. The number of fields
            // is then right, and only the stated length disagrees.
            message.WriteBytes(c.block, c.block != nullptr ? c.stated : 0);
        }
        ASSERT_EQ(message.Send(), 0);
        auto incoming = Deliver(out.bytes);
        ASSERT_NE(incoming, nullptr);
        server_.HandleIncomingMessage(*incoming);
        if (c.expected != nullptr) {
            EXPECT_EQ(g_blocks, std::vector<std::string>{c.expected});
            EXPECT_EQ(log.Count("IPC Communication Error"), 0);
        } else {
            EXPECT_TRUE(g_blocks.empty());
            EXPECT_EQ(log.Count("IPC Communication Error"), 1);
            EXPECT_EQ(log.Count(c.decoder), 1);
        }
        GpsHalSetLogBackend(&log_);
    }
    // The handler is a local of this test, while the server belongs to the fixture and lives
    // longer.
    server_.SetOnGpsExtensionMessage(nullptr);
}

}  // namespace
}  // namespace velmora
