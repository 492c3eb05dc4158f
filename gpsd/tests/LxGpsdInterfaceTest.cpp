/*
 * Drives the daemon from three distances. EngineHostTest calls the engine callbacks of
 * LxGpsdInterface directly, with a recording engine, a recording log and a temporary root
 * directory; CommandLineTest runs GpsdMain or GpsdStartup in a child process and judges its exit
 * status and output; MainJobScriptTest runs the start script on the built program with a silent
 * chip behind a socket. Configuration, links, log backend and fault counters are process-wide, so
 * fixtures and tests set them before use and put them back afterwards. Whatever ends the process
 * or sets up the main loop runs in a child, which reports by text on standard error.
 */
#include "gpsd/LxGpsdInterface.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/assistance/LxAsstStatus.h"
#include "engine/frame/LxSettings.h"
#include "engine/product/LxEngineProduct.h"
#include "engine/requests/LxPeFixReport.h"
#include "gpsd/AGpsRilInterfaceImpl.h"
#include "gpsd/GpsHalChipLinkFaults.h"
#include "gpsd/GpsHalCtrlPipe.h"
#include "gpsd/GpsHalFile.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalPlatf.h"
#include "gpsd/GpsInterfaceImpl.h"
#include "gpsd/GpsXtraInterfaceImpl.h"
#include "gpsd/GpsiServer.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/VlmrGpsHalGpio.h"
#include "gpsd/XeoCache.h"
#include "gpsd/sensors/SensorsConfig.h"
#include "gpsd/supl/LxSuplHalAndroid.h"
#include "gpsd/tests/EngineDouble.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "gpsd/tools/LxIrmEngine.h"
#include "gpsd/tools/LxToolsConfig.h"
#include "ipc/IpcHost.h"
#include "platform/PlatformLog.h"
#include "testsupport/PtyPair.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

using testing::RecordingEngine;

// Turns each override into a line of text, so that one comparison checks values and order
// together. Chunk sizes are kept apart from the bytes: the one shows how the store was split, the
// other that nothing was lost.
class RecordingNvReader : public LxNvStorageReader {
  public:
    void SetDataToIgnore(uint32_t bits, bool clear) override {
        // The bits are printed in decimal, whereas the daemon's log line has them in hexadecimal:
        // 0x18F is "Ignore 399" here.
        calls.push_back("Ignore " + std::to_string(bits) + (clear ? " clear" : ""));
    }
    void SetRtcError(uint32_t ms) override { calls.push_back("Rtc " + std::to_string(ms)); }
    void AlterOscValues(int32_t value, uint32_t age) override {
        calls.push_back("Osc " + std::to_string(value) + " " + std::to_string(age));
    }
    void SetForcedOscUnc(uint32_t u) override { calls.push_back("OscUnc " + std::to_string(u)); }
    void SetPosError(uint8_t flag) override { calls.push_back("PosError " + std::to_string(flag)); }
    void SetPosAgeSec(uint32_t s) override { calls.push_back("PosAge " + std::to_string(s)); }
    void FeedBytes(const uint8_t* bytes, int32_t count) override {
        chunks.push_back(count);
        text.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    }
    std::vector<std::string> calls;
    std::vector<int32_t> chunks;
    std::string text;
};

// The orbit file's counterpart of the reader above; its lengths are unsigned, and it takes no
// overrides.
class RecordingXeoReader : public LxXeoFileReader {
  public:
    void FeedBytes(const uint8_t* bytes, uint32_t length) override {
        chunks.push_back(length);
        total.append(reinterpret_cast<const char*>(bytes), length);
    }
    std::vector<uint32_t> chunks;
    std::string total;
};

// A global because the sleep hook is a plain function. SetUp empties it, so each test sees its own
// sleeps, and none of them costs real time.
std::vector<uint32_t> g_sleeps;
void RecordSleep(uint32_t ms) {
    g_sleeps.push_back(ms);
}

// Filled by the two wake lock callbacks, which capture nothing and so need a global. Tests clear
// it midway to look at one phase alone.
std::vector<std::string> g_wake_lock;

// Puts the daemon's singletons into a state in which the engine callbacks can be called directly.
// The order in SetUp matters in part: the configuration is reset first, so that the values set
// after it stay.
class EngineHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HalPlatf::ResetConfig();
        // Many tests count log lines in backend_, so logging has to be on and the level high
        // enough before any daemon code runs.
        HalPlatf::Instance().cLogEnabled = true;
        HalPlatfConfig::Instance().HalLogLevel = 5;
        // The engine starts here without the sensors thread; the sensors'
        // own tests run it.
        SensorsConfig::Instance().Enable = 0;
        GpsHalSetLogBackend(&backend_);
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        // Main-thread operations compare the caller with this id. Without it a direct SetConfig
        // from a test body would be taken for a call from a foreign thread and end the process.
        g_main_thread_id = pthread_self();
        LxGpsdInterface::SetLinks(links_);
        g_wake_lock.clear();
        callbacks_.size = sizeof(callbacks_);
        callbacks_.acquire_wakelock_cb = [] { g_wake_lock.push_back("acquire"); };
        callbacks_.release_wakelock_cb = [] { g_wake_lock.push_back("release"); };
        GpsInterfaceImpl::Instance().init(&callbacks_);
        // The daemon gets a pointer to a member of this fixture, so TearDown has to take it away
        // before the fixture is destroyed.
        LxGpsdInterface::Instance().SetEngineForTest(&engine_);
        g_sleeps.clear();
        VlmrGpsHalGpio::SetSleepForTest(&RecordSleep);
        root_.MakeDirs("data/gps");
    }
    // Withdraws the pointers to callbacks_, engine_ and backend_ while these members still exist,
    // then resets the configuration for the next test.
    void TearDown() override {
        testing::ForgetCallbacks<GpsCallbacks>(GpsInterfaceImpl::Instance());
        LxGpsdInterface::Instance().SetEngineForTest(nullptr);
        LxGpsdInterface::SetLinks(LxGpsdLinks{});
        VlmrGpsHalGpio::SetSleepForTest(nullptr);
        platform::SetLogSink(nullptr);
        IpcSetHostHooks(IpcHostHooks{});
        GpsHalSetLogBackend(nullptr);
        HalPlatf::ResetConfig();
    }
    void Relink() { LxGpsdInterface::SetLinks(links_); }
    static void SetPort(const std::string& port) {
        // The bounded copy writes into the live configuration, so the port has to be set before
        // the serial link is initialised or OnStart looks at it.
        HalCopyText(HalPlatf::Instance().acPortName, HalPlatfValues::kShortText, port.c_str());
    }
    // Runs `body` in a child whose daemon log goes to its standard error and
    // whose assertions end it with status 1.
    testing::ChildResult InChild(const std::function<void()>& body) {
        // Set in the parent before the child exists and inherited by it.
        HalPlatfConfig::Instance().AssertEnabled = false;
        return testing::RunInChild([&body] {
            // Static, so that the backend outlives this lambda's frame; code that runs while the
            // child exits may still log.
            static testing::StderrBackend stderr_backend;
            GpsHalSetLogBackend(&stderr_backend);
            body();
        });
    }

    // Absolute paths that the daemon uses, such as /data/gps/xeo/, resolve below this directory;
    // tests reach the same files by names without the leading slash.
    testsupport::PlatformRootDir root_;
    testing::RecordingBackend backend_;
    RecordingEngine engine_;
    GpsCallbacks callbacks_{};
    LxGpsdLinks links_;
};

// 300 bytes are split into 128, 128 and 44: the last chunk carries just what is left.
TEST_F(EngineHostTest, nv_store_is_fed_in_chunks_of_128_bytes) {
    std::string stored;
    for (int i = 0; i < 300; ++i) {
        // The alphabet does not divide 128 evenly, so the chunks start with different letters (a,
        // y and w) and a swapped or repeated chunk changes the text.
        stored.push_back(static_cast<char>('a' + i % 26));
    }
    root_.WriteFile("data/gps/lxdata.sto", stored);
    GpsHalPlatfNvStorageInit();
    RecordingNvReader reader;
    LxGpsdInterface::OnNvStgRead(nullptr, &reader);
    EXPECT_EQ(reader.chunks, (std::vector<int32_t>{128, 128, 44}));
    EXPECT_EQ(reader.text, stored);
    EXPECT_TRUE(reader.calls.empty()) << "no start-up overrides were given";
    EXPECT_EQ(backend_.Count("Closed NVRAM file"), 1);
}

// Four reads in a row show the life of the overrides: held back during an assistance reset,
// delivered once on the next read, then reduced to the flags. The reader gets them before any
// bytes.
TEST_F(EngineHostTest, start_up_overrides_go_to_the_reader_first) {
    // A reference to the daemon's own values, so the assignments below are what the next store
    // read finds.
    lxtools::LxToolsStartupAiding& aiding = lxtools::LxToolsGetStartupAiding();
    aiding.startupFlags = 0x18F;
    aiding.rtcErrorMs = 2000;
    aiding.oscOffsetPpb = -30;
    aiding.oscUncertaintyPpb = 500;
    aiding.posError = 1;
    aiding.posAgeSec = 3600;
    GpsHalPlatfNvStorageInit();
    GpsInterfaceImpl& gps = GpsInterfaceImpl::Instance();
    // The state decides whether a read may use the overrides. In this one they are neither passed
    // on nor used up, which the next read proves by still getting all of them.
    gps.SetStateForTest(GpsInterfaceStateResetingAdB4Request::Instance());
    RecordingNvReader skipped;
    LxGpsdInterface::OnNvStgRead(nullptr, &skipped);
    EXPECT_TRUE(skipped.calls.empty()) << "an assistance reset keeps the overrides for later";
    gps.SetStateForTest(GpsInterfaceStateIdle::Instance());
    RecordingNvReader reader;
    LxGpsdInterface::OnNvStgRead(nullptr, &reader);
    // The order is part of the check. The second number of "Osc -30 0" is the age, for which the
    // read passes 0.
    EXPECT_EQ(reader.calls, (std::vector<std::string>{"Ignore 399", "Rtc 2000", "Osc -30 0",
                                                      "OscUnc 500", "PosError 1", "PosAge 3600"}));
    EXPECT_EQ(backend_.Count("NvStorageToIgnore [0000018F]"), 1);
    // The delivery above used up the clock, oscillator and position values; a later read must not
    // apply such errors twice.
    RecordingNvReader again;
    LxGpsdInterface::OnNvStgRead(nullptr, &again);
    EXPECT_EQ(again.calls, (std::vector<std::string>{"Ignore 399"}))
        << "only the startup flags stay for the next read";
    // One failed open for each of the three reads: the overrides do not depend on a store being
    // there.
    EXPECT_EQ(backend_.Count("open(r) error"), 3) << "no store file yet";
}

// The first step opens the file and the last closes it, and both carry data. The file holds the
// pieces end to end with nothing between them: "first part;last part".
TEST_F(EngineHostTest, nv_store_write_sequence) {
    GpsHalPlatfNvStorageInit();
    const std::string first = "first part;";
    const std::string last = "last part";
    LxGpsdInterface::OnNvStgWrite(nullptr, LX_NV_STG_FIRST,
                                  reinterpret_cast<const uint8_t*>(first.data()),
                                  static_cast<uint32_t>(first.size()));
    LxGpsdInterface::OnNvStgWrite(nullptr, LX_NV_STG_LAST,
                                  reinterpret_cast<const uint8_t*>(last.data()),
                                  static_cast<uint32_t>(last.size()));
    EXPECT_EQ(root_.ReadFile("data/gps/lxdata.sto"), first + last);
    EXPECT_EQ(backend_.Count("LxGpsdInterface::OnNvStgWrite(LX_NV_STG_FIRST)"), 1);
    EXPECT_EQ(backend_.Count("LxGpsdInterface::OnNvStgWrite(LX_NV_STG_LAST)"), 1);
}

// Creates each kind of file and FIFO the daemon makes, in a child because the umask belongs to the
// process, and then reads the modes from outside.
TEST_F(EngineHostTest, what_the_daemon_writes_keeps_its_modes_under_any_umask) {
    const std::string root = root_.path();
    const testing::ChildResult child = InChild([root] {
        // Takes away the caller's mask, so that wide modes are not narrowed by chance; the modes
        // seen below are then the daemon's own choice.
        umask(0);
        GpsdSetFileModes();
        GpsHalPlatfNvStorageInit();
        const uint8_t text[] = {'n', 'v'};
        LxGpsdInterface::OnNvStgWrite(nullptr, LX_NV_STG_FIRST, text, 2);
        LxGpsdInterface::OnNvStgWrite(nullptr, LX_NV_STG_LAST, text, 2);
        HalCopyText(HalPlatf::Instance().acXeoDir, HalPlatfValues::kPathText, "/data/gps/xeo/");
        HalCopyText(HalPlatf::Instance().xeoFileName, HalPlatfValues::kPathText, "lxo.xeo");
        const uint8_t orbit[] = {1, 2, 3};
        const bool xeo = XeoFileWriter::WriteFiles(orbit, sizeof(orbit));
        const bool lock = GpsHalLockFile((root + "/data/gps/.gpsd.lock").c_str()) == 0;
        // With O_NONBLOCK, opening a FIFO for reading returns at once instead of waiting for a
        // writer.
        const int ctrl =
            OpenFifo((root + "/data/gps/ctrl").c_str(), O_RDONLY | O_NONBLOCK, kGpsHalCtrlFifoMode);
        const int nmea =
            OpenFifo((root + "/data/gps/nmea").c_str(), O_RDONLY | O_NONBLOCK, kGpsHalNmeaFifoMode);
        // Names what could be made, in a fixed order. A creation that failed is thus told apart
        // from one that gave the wrong mode.
        testing::WriteStderr((std::string("made ") + (xeo ? "xeo " : "") + (lock ? "lock " : "") +
                              (ctrl >= 0 ? "ctrl " : "") + (nmea >= 0 ? "nmea" : "") + "\n")
                                 .c_str());
    });
    EXPECT_NE(child.output.find("made xeo lock ctrl nmea\n"), std::string::npos) << child.output;
    const struct {
        const char* path;
        mode_t mode;
    } cases[] = {
        {"data/gps/lxdata.sto", 0664},
        {"data/gps/xeo/lxo.xeo", 0644},
        {"data/gps/xeo/xeoStatus.txt", 0644},
        {"data/gps/.gpsd.lock", 0600},
        {"data/gps/ctrl", 0620},
        {"data/gps/nmea", 0640},
    };
    for (const auto& c : cases) {
        struct stat info {};
        // lstat looks at the entry itself, so a symbolic link in place of a file would not pass by
        // way of its target.
        ASSERT_EQ(lstat(root_.Sub(c.path).c_str(), &info), 0) << c.path;
        // The mask removes the file type and keeps the permission bits together with set-id and
        // sticky, so a stray special bit fails too.
        EXPECT_EQ(info.st_mode & 07777, c.mode) << c.path;
    }
}

TEST_F(EngineHostTest, a_write_sequence_that_cannot_open_drops_everything) {
    // A plain file where the store's directory should be: no open succeeds.
    root_.WriteFile("data/gps/blocked", "");
    HalCopyText(HalPlatf::Instance().acNvStoDir, 256, "/data/gps/blocked/");
    GpsHalPlatfNvStorageInit();
    const uint8_t bytes[] = {'x', 'y'};
    // The open fails on this step and is reported once. The steps after it must neither write nor
    // close nor repeat the error, since no file is there.
    LxGpsdInterface::OnNvStgWrite(nullptr, LX_NV_STG_FIRST, bytes, 2);
    LxGpsdInterface::OnNvStgWrite(nullptr, LX_NV_STG_IN_PROGRESS, bytes, 2);
    LxGpsdInterface::OnNvStgWrite(nullptr, LX_NV_STG_LAST, bytes, 2);
    // 7 is none of the known steps. It gets logged as UNKNOWN, and with no bytes there is nothing
    // to write.
    LxGpsdInterface::OnNvStgWrite(nullptr, 7, bytes, 0);
    EXPECT_EQ(backend_.Count("NvStorage: Couldn't Open file!"), 1);
    EXPECT_EQ(backend_.Count("Attempt to write"), 0);
    EXPECT_EQ(backend_.Count("Attempt to close"), 0);
    EXPECT_EQ(backend_.Count("Bytes written only"), 0);
    EXPECT_EQ(backend_.Count("LxGpsdInterface::OnNvStgWrite(UNKNOWN)"), 1);
}

// 20000 bytes arrive as 8192, 8192 and 3616. Without a file the reader is not called at all, which
// differs from a call with length zero.
TEST_F(EngineHostTest, orbit_file_arrives_in_chunks_of_8192_bytes) {
    std::string file(20000, '\0');
    for (size_t i = 0; i < file.size(); ++i) {
        // 7 is odd, so the pattern runs through all 256 byte values before it repeats. Zeros occur
        // early, and code that treats the file as text would fall short.
        file[i] = static_cast<char>(i * 7);
    }
    struct Case {
        const char* name;
        bool stored;
        std::vector<uint32_t> chunks;
    } cases[] = {
        {"stored file", true, {8192, 8192, 3616}},
        {"no file", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HalCopyText(HalPlatf::Instance().acXeoDir, HalPlatfValues::kPathText, "/data/gps/xeo/");
        HalCopyText(HalPlatf::Instance().xeoFileName, HalPlatfValues::kPathText, "lto.bin");
        if (c.stored) {
            root_.WriteFile("data/gps/xeo/lto.bin", file);
        } else {
            // The root is shared by both rounds, so the file written by the first has to go.
            std::filesystem::remove(root_.Sub("data/gps/xeo/lto.bin"));
        }
        RecordingXeoReader reader;
        LxGpsdInterface::OnXeoFileRead(nullptr, &reader);
        EXPECT_EQ(reader.chunks, c.chunks);
        EXPECT_EQ(reader.total, c.stored ? file : std::string());
        EXPECT_EQ(XeoCache::Current(), nullptr) << "the engine's reference is given back";
    }
}

// Same truncation towards zero as in the summary: 75.8 is logged as 75 and -12.9 as -12, while the
// coordinates keep six decimals.
TEST_F(EngineHostTest, a_fix_status_is_logged_from_the_engines_fix_report) {
    const struct {
        double lat, lon, alt, accuracy;
        uint8_t valid;
        const char* line;
    } cases[] = {
        {35.132066, 139.624302, 75.8, 12.6, 1,
         "LxGpsdInterface::OnResponse(35.132066, 139.624302, 75, 12) valid"},
        {-33.5, -70.25, -12.9, 9999.0, 0,
         "LxGpsdInterface::OnResponse(-33.500000, -70.250000, -12, 9999) invalid"},
    };
    for (const auto& c : cases) {
        LxPeFixReport report{};
        report.latitudeDeg = c.lat;
        report.longitudeDeg = c.lon;
        report.altitudeM = c.alt;
        // This and the second accuracy hold values that differ from the expected ones, so a mix-up
        // of fields changes the logged line.
        report.seaLevelAltitudeM = c.alt + 100.0;
        report.estimatedAccuracyM = c.accuracy;
        report.secondAccuracyM = 1.0;
        report.fixValid = c.valid;
        // The callback's status pointer is a handle for the engine's fix report; a null engine is
        // enough, as the line is built from the report alone.
        LxGpsdInterface::OnResponse(nullptr, reinterpret_cast<const LxFixStatus*>(&report));
        EXPECT_EQ(backend_.Count(c.line), 1) << c.line;
    }
}

// Plain TEST, since creating an engine needs none of the fixture. The engine must go back through
// Destroy; that is what empties the single slot.
TEST(LxEngineProduct, the_daemons_engine_entry_refuses_an_allocator_and_a_second_engine) {
    LxEngineCreateCallbacks callbacks;
    callbacks.allocate = [](uint32_t) -> void* { return nullptr; };
    EXPECT_EQ(LxEngineProduct::Create(callbacks), nullptr);
    callbacks.allocate = nullptr;
    LxEngine* first = LxEngineProduct::Create(callbacks);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(LxEngineProduct::Create(callbacks), nullptr);
    LxEngineProduct::Destroy(first);
    LxEngine* again = LxEngineProduct::Create(callbacks);
    EXPECT_NE(again, nullptr) << "the slot is free once the engine is given back";
    LxEngineProduct::Destroy(again);
}

// A missing or empty text makes the daemon name the stop code, a text given by the engine takes
// its place, and an unlisted code such as 9 is reported by number. Each case ends the process with
// status 1, hence a child for each.
TEST_F(EngineHostTest, engine_stop_codes_stop_the_daemon) {
    const struct {
        uint32_t code;
        const char* text;
        const char* message;
    } cases[] = {
        {LX_STOP_SW_PANIC, "", "LX_STOP_SW_PANIC"},
        {LX_STOP_HW_PANIC, nullptr, "LX_STOP_HW_PANIC"},
        {LX_STOP_BAD_TIME, "", "LX_STOP_BAD_TIME"},
        {LX_STOP_ABORT, "", "LX_STOP_ABORT"},
        {LX_STOP_SW_PANIC, "assert in pe.cpp:12", "assert in pe.cpp:12"},
        {9, "", "Unsupported stop code from LXL: 9"},
    };
    // Without a chip OnStart has no link to open, so it succeeds in each child.
    SetPort("null");
    for (const auto& c : cases) {
        const testing::ChildResult child = InChild([&c] {
            // The stop checks that a start came before it; without this line the child would end
            // on that check and not on the stop code.
            LxGpsdInterface::OnStart(nullptr, nullptr);
            LxGpsdInterface::OnStop(nullptr, c.code, c.text);
        });
        EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1) << c.message;
        EXPECT_NE(child.output.find(std::string(": ") + c.message), std::string::npos)
            << child.output;
    }
    // The same stop without a start: the output names the flag that the check tests.
    const testing::ChildResult unbalanced =
        InChild([] { LxGpsdInterface::OnStop(nullptr, LX_STOP_NORMAL, nullptr); });
    EXPECT_NE(unbalanced.output.find("s_bIsLxEngineStarted"), std::string::npos);
}

// Follows one engine run through power, link, data and stop. The pseudo-terminal's slave end is
// the daemon's serial port, and the test plays the chip at the other end.
TEST_F(EngineHostTest, start_powers_the_chip_and_stop_puts_it_to_standby) {
    testsupport::PtyPair pty;
    root_.MakeDirs("dev");
    // The port is configured as /dev/ttyGPS, which resolves below the test root; the link there
    // leads to the real pseudo-terminal.
    ASSERT_EQ(symlink(pty.slave_path().c_str(), root_.Sub("dev/ttyGPS").c_str()), 0);
    SetPort("/dev/ttyGPS");
    root_.WriteFile("sys/gpio/value", "0");
    HalCopyText(HalPlatfConfig::Instance().gpioNStdbyPath, 256, "/sys/gpio/value");
    // The start raises the standby line and then sleeps this long; g_sleeps shows the 80 without
    // the wait.
    HalPlatfConfig::Instance().gpioDelayMs = 80;
    // The line's path has to be in the configuration before this, and the serial link is tied to
    // the daemon before the engine starts.
    GpsHalGetGpio().Init();
    GpsSerialCom::Instance().Init(&LxGpsdInterface::Instance());
    LxSettings settings;
    // 0 accepts the load; a link that cannot be opened gives 1.
    EXPECT_EQ(LxGpsdInterface::OnStart(nullptr, &settings), 0);
    EXPECT_EQ(root_.ReadFile("sys/gpio/value"), "1\n");
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{80}));
    EXPECT_GE(GpsSerialCom::Instance().fd(), 0);
    EXPECT_EQ(settings.GetNoChip(), 0);
    EXPECT_EQ(settings.GetRfType(), lxtools::LxToolsGetConfig().rfType) << "the block applied";
    EXPECT_TRUE(GpsInterfaceImpl::Instance().IsInState(GpsInterfaceStateRunning::Instance()));
    EXPECT_EQ(g_wake_lock, (std::vector<std::string>{"acquire"}));

    const std::string command = "\x7e\x10\x7e";
    LxGpsdInterface::OnAsicData(nullptr, reinterpret_cast<const uint8_t*>(command.data()), 3);
    // OnAsicData queues the command and writes nothing yet. The three bytes leave in OnSelect,
    // when the port is ready for writing.
    EXPECT_EQ(GpsSerialCom::Instance().Waiting(), 3u);
    ASSERT_TRUE(pty.Write("from chip"));
    // Bytes written to a pseudo-terminal may take a moment to show up on its other side. The ten
    // seconds are a limit for failure, not a delay.
    pollfd watch{GpsSerialCom::Instance().fd(), POLLIN, 0};
    ASSERT_EQ(poll(&watch, 1, 10000), 1);
    // Readable and writable at once: one call passes the chip's bytes to the engine and sends the
    // queued command.
    GpsSerialCom::Instance().OnSelect(GpsSerialCom::Instance().fd(), true, true, false, nullptr);
    // One read may return a part of what was written, so just the beginning is compared.
    EXPECT_EQ(engine_.chip.substr(0, 4), "from");
    EXPECT_EQ(pty.Read(3, std::chrono::seconds(10)), command);

    // Emptied so that the release can be checked without the acquire from the start.
    g_wake_lock.clear();
    const int closes = backend_.closes;
    LxGpsdInterface::OnStop(nullptr, LX_STOP_NORMAL, nullptr);
    EXPECT_EQ(root_.ReadFile("sys/gpio/value"), "0\n");
    // -1 marks a closed link; the power line is back at 0 as well.
    EXPECT_EQ(GpsSerialCom::Instance().fd(), -1);
    EXPECT_TRUE(GpsInterfaceImpl::Instance().IsInState(GpsInterfaceStateIdle::Instance()));
    EXPECT_EQ(g_wake_lock, (std::vector<std::string>{"release"}));
    EXPECT_EQ(backend_.closes, closes + 1) << "the log file ends with the engine";
    EXPECT_FALSE(LxGpsdInterface::IsEngineStarted());
}

TEST_F(EngineHostTest, a_null_port_starts_without_chip) {
    SetPort("null");
    root_.WriteFile("sys/gpio/value", "0");
    HalCopyText(HalPlatfConfig::Instance().gpioNStdbyPath, 256, "/sys/gpio/value");
    GpsHalGetGpio().Init();
    LxSettings settings;
    EXPECT_EQ(LxGpsdInterface::OnStart(nullptr, &settings), 0);
    EXPECT_EQ(settings.GetNoChip(), 1);
    // The file was written without a newline, while the daemon writes "1\n" and "0\n". A plain "0"
    // therefore shows that nothing was written, not merely that the value is the same.
    EXPECT_EQ(root_.ReadFile("sys/gpio/value"), "0") << "the power line is not touched";
    EXPECT_TRUE(GpsInterfaceImpl::Instance().IsInState(GpsInterfaceStateRunning::Instance()));
    EXPECT_TRUE(g_wake_lock.empty()) << "no wake lock";
    // An empty text works like a null one for a normal stop. The call also leaves the daemon in
    // the stopped state for the next test.
    LxGpsdInterface::OnStop(nullptr, LX_STOP_NORMAL, "");
}

// The engine learns of the failure by the result 1. A stop still follows, because the refused
// start has already marked the engine as started.
TEST_F(EngineHostTest, a_chip_link_that_does_not_open_refuses_the_load) {
    SetPort("/dev/no_such_tty");
    GpsSerialCom::Instance().Init(&LxGpsdInterface::Instance());
    LxSettings settings;
    EXPECT_EQ(LxGpsdInterface::OnStart(nullptr, &settings), 1);
    EXPECT_EQ(backend_.Count("ASIC open failed"), 1);
    LxGpsdInterface::OnStop(nullptr, LX_STOP_NORMAL, "");
}

// The letter counts if it stands right after '#' and six digits and is followed by a space.
// "#000123W " passes with no text behind it, while "#000123W" and "#000123Wxtext" fall back to
// debug, as does an empty line.
TEST_F(EngineHostTest, engine_log_line_levels) {
    const struct {
        const char* line;
        int level;
    } cases[] = {
        {"#000123W text", kGpsHalLogLevelWarning},
        {"#000123E text", kGpsHalLogLevelError},
        {"#000123A text", kGpsHalLogLevelError},
        {"#000123M text", kGpsHalLogLevelError},
        {"#000123I text", kGpsHalLogLevelInfo},
        {"#000123N text", kGpsHalLogLevelInfo},
        {"#000123D text", kGpsHalLogLevelDebug},
        {"#000123W ", kGpsHalLogLevelWarning},
        {"#000123W", kGpsHalLogLevelDebug},
        {"#000123Wxtext", kGpsHalLogLevelDebug},
        {"", kGpsHalLogLevelDebug},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LxGpsdInterface::SysLogLineLevel(c.line), c.level) << c.line;
    }
    LxGpsdInterface::OnSysLogLine(nullptr, "#000001W low signal");
    const auto lines = backend_.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, kGpsHalLogLevelWarning);
    // The level is taken from the line, but the line itself goes to the log unchanged, prefix
    // included.
    EXPECT_EQ(lines.back().text, "#000001W low signal");
}

// The main loop is set up once per process: these run in a child each.
TEST_F(EngineHostTest, engine_timer_fires_tick_and_is_replaced) {
    const testing::ChildResult child = InChild([this] {
        LxGpsdInterface& daemon = LxGpsdInterface::Instance();
        // The select manager is set up before the timers. Status 2 tells a failed setup apart from
        // the status 1 of an assertion.
        if (daemon.GetMainSelectManager().Init() != 0 || daemon.GetTimerManager().Init() != 0) {
            _exit(2);
        }
        // InChild sent the log to standard error. The recording backend is put back here, as the
        // child's own copy, so that lines can be counted.
        GpsHalSetLogBackend(&backend_);
        // A request for no timer still arms one and yields a handle, but leaves no log line. It
        // gives the next call something to replace.
        LxGpsdInterface::OnTimerSet(nullptr, kLxNoTimerMs, 0, 0);
        const int quiet = backend_.Count("LxEngine::OnTimerSet(");
        const int32_t idle = daemon.EngineTimerHandle();
        // Zero delay, so it is due on the next pass of the loop.
        LxGpsdInterface::OnTimerSet(nullptr, 0, 0, 3);
        const int logged = backend_.Count("LxEngine::OnTimerSet(0, 0, 3)");
        const bool replaced = daemon.EngineTimerHandle() != idle && idle != -1;
        // A pass may serve something other than the timer, so several are allowed; the loop ends
        // with the first tick.
        for (int pass = 0; pass < 100 && engine_.ticks == 0; ++pass) {
            daemon.GetMainSelectManager().PerformOneWaitAndProcess();
        }
        // One string carries all results out of the child. The handle is read after the tick, and
        // -1 shows that a fired timer forgets its handle.
        const std::string report =
            "quiet=" + std::to_string(quiet) + " logged=" + std::to_string(logged) +
            " replaced=" + std::to_string(replaced) + " ticks=" + std::to_string(engine_.ticks) +
            " handle=" + std::to_string(daemon.EngineTimerHandle());
        testing::WriteStderr(report.c_str());
    });
    EXPECT_EQ(child.output, "quiet=0 logged=1 replaced=1 ticks=1 handle=-1")
        << "the no-timer value is armed quietly, and only the replacing timer fires";
}

TEST_F(EngineHostTest, pending_tool_events_run_later_on_the_main_loop) {
    const testing::ChildResult child = InChild([] {
        LxGpsdInterface& daemon = LxGpsdInterface::Instance();
        if (daemon.GetMainSelectManager().Init() != 0) {
            _exit(2);
        }
        // Static, so that the event can count without captures.
        static int runs = 0;
        LxToolsCallbacksImpl callbacks(&daemon);
        callbacks.OnPutPendingEvent([] { ++runs; });
        // Taken before the loop runs: 0 proves that the event was queued and not run within the
        // call.
        const int inside = runs;
        for (int pass = 0; pass < 100 && runs == 0; ++pass) {
            daemon.GetMainSelectManager().PerformOneWaitAndProcess();
        }
        // Copies id and bytes within the handler, so that the check does not depend on how long
        // the message buffer lives.
        struct Target : ILxGpsdMessageTarget {
            void HandleMessage(int32_t id, void* data, uint32_t size) override {
                got_id = id;
                got.assign(static_cast<const char*>(data), size);
            }
            int32_t got_id = 0;
            std::string got;
        } target;
        std::string payload = "copied before the call returns";
        const int sent =
            daemon.SendMessage(&target, 42, payload.data(), static_cast<uint32_t>(payload.size()));
        // The sender's buffer is overwritten before the loop delivers the message. The target
        // still gets the old text, so SendMessage must have copied it.
        payload.assign(payload.size(), 'x');
        for (int pass = 0; pass < 100 && target.got.empty(); ++pass) {
            daemon.GetMainSelectManager().PerformOneWaitAndProcess();
        }
        const std::string report = "inside=" + std::to_string(inside) +
                                   " runs=" + std::to_string(runs) +
                                   " sent=" + std::to_string(sent) +
                                   " id=" + std::to_string(target.got_id) + " data=" + target.got;
        testing::WriteStderr(report.c_str());
    });
    EXPECT_NE(child.output.find("inside=0 runs=1 sent=0 id=42 data=copied before the call returns"),
              std::string::npos)
        << child.output;
}

// Sends the same status while server name and switch change. With "supl.example" no session
// begins, with "labsim.example" one does, and with SUPL switched off none does again.
TEST_F(EngineHostTest, assistance_requests_go_to_supl_and_the_integrity_download) {
    // The daemon's SUPL adapter with its SUPL engine; the data connection is
    // the framework's, which is not there, so a session only begins.
    HalPlatfConfig::Instance().arpSuplUseApn.store(true);
    LxSuplHalAndroid adapter(nullptr, nullptr);
    ASSERT_NE(adapter.InitEngine(&engine_), nullptr);
    // Setting up the engine also makes this adapter the one that the daemon looks up, so the
    // requests below find it.
    ASSERT_EQ(SuplHalAndroid(), &adapter);
    SuplConfig::Values& values = SuplConfig::Instance().values;
    values.arpSuplEnable = true;
    HalCopyText(values.acSuplServer, sizeof(values.acSuplServer), "supl.example");
    LxAsstStatus ephemeris;
    ephemeris.flags = 0x08;
    LxAsstStatus integrity;
    // A separate status with another bit, to show that the two kinds of request take different
    // ways.
    integrity.flags = 0x20;
    LxGpsdInterface::OnAsstStatus(nullptr, &ephemeris);
    EXPECT_FALSE(adapter.Engine()->HasSession()) << "left to the platform aiding";
    HalCopyText(values.acSuplServer, sizeof(values.acSuplServer), "labsim.example");
    LxGpsdInterface::OnAsstStatus(nullptr, &ephemeris);
    EXPECT_TRUE(adapter.Engine()->HasSession());
    // Ends the session, so that a later HasSession speaks for the request just before it and not
    // for this one.
    adapter.Engine()->Abort();
    ASSERT_FALSE(adapter.Engine()->HasSession());
    // Without an integrity server the downloader only says it is off.
    HalCopyText(values.rtiConfig, sizeof(values.rtiConfig), "");
    LxGpsdInterface::OnAsstStatus(nullptr, &integrity);
    EXPECT_FALSE(adapter.Engine()->HasSession()) << "the integrity bit alone asks no SUPL";
    EXPECT_EQ(backend_.Count("RTI download disabled"), 1);
    // The server name is still the one that worked above, so the missing session is due to this
    // switch alone.
    values.arpSuplEnable = false;
    LxGpsdInterface::OnAsstStatus(nullptr, &ephemeris);
    EXPECT_FALSE(adapter.Engine()->HasSession());
    // The SUPL values are process-wide, and this test has changed several of them.
    SuplConfig::Instance().Reset();
}

// The call itself is valid, as the next test shows with the same key; the thread it comes from is
// what ends the process. The child inherits the main thread's id, which stays right for the thread
// that made the child.
TEST_F(EngineHostTest, main_thread_only_operations_stop_other_threads) {
    const testing::ChildResult child = InChild([] {
        std::thread other([] { LxGpsdInterface::Instance().SetConfig("HalLogLevel", "3"); });
        other.join();
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1);
    EXPECT_NE(child.output.find("pthread_equal(g_main_thread_id, pthread_self())"),
              std::string::npos)
        << child.output;
}

// A level may be given by name: LOG_WARNING becomes 2. An unknown key ends the process, so that
// part runs in a child.
TEST_F(EngineHostTest, run_time_configuration) {
    LxGpsdInterface::Instance().SetConfig("HalLogLevel", "LOG_WARNING");
    EXPECT_EQ(HalPlatfConfig::Instance().HalLogLevel.load(), 2);
    // An accepted change is also saved, so it is not confined to the running process.
    EXPECT_TRUE(HalPlatf::HasSavedState());
    const testing::ChildResult child =
        InChild([] { LxGpsdInterface::Instance().SetConfig("NoSuchKey", "1"); });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1);
    EXPECT_NE(child.output.find("Unsupported parameter : 'NoSuchKey'"), std::string::npos);
}

// The command line, in child processes.
class CommandLineTest : public ::testing::Test {
  protected:
    // Sets no engine, links or log backend in the parent: each child builds the daemon from its
    // command line and a configuration file.
    void SetUp() override {
        HalPlatf::ResetConfig();
        root_.MakeDirs("data/gps/log");
    }
    void TearDown() override { HalPlatf::ResetConfig(); }
    // Builds a small valid file for a daemon without a chip. The extra text lands inside the hal
    // element, so it has to consist of attributes; the tests use it for a real key as well as for
    // an unknown one.
    static std::string Config(const char* extra) {
        return std::string(
                   "<?xml version=\"1.0\"?>\n<lxgps>\n<hal Log=\"FILE\" "
                   "acLogDirectory=\"/data/gps/log/\" AssertEnabled=\"false\" "
                   "acPortName=\"null\" ctrlPipe=\"/data/gps/ctrl\" ") +
               extra +
               "/>\n<lxl RfType=\"LX_RF_VR4770_SIP\" FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\"/>\n"
               "</lxgps>\n";
    }
    // With stopWhenRunning the child ends itself through SIGTERM, as init
    // stops the daemon, once start-up is complete and the main loop runs.
    testing::ChildResult Main(std::vector<std::string> args, const LxGpsdLinks& links = {},
                              bool stopWhenRunning = false) {
        return testing::RunInChild([args, links, stopWhenRunning] {
            platform::SetLogSink(
                [](platform::LogPriority, std::string_view, std::string_view text) {
                    // Sends the platform log to the child's standard error, where the parent
                    // collects it together with the daemon's own output.
                    testing::WriteStderr(std::string(text).c_str());
                });
            LxGpsdInterface::SetLinks(links);
            if (stopWhenRunning) {
                // The loop below holds the child's main thread until the daemon ends, so another
                // thread has to watch for the end of start-up. It is detached because the process
                // goes away without joining it.
                std::thread([] {
                    while (!HalPlatf::Instance().initialised.load()) {
                        usleep(1000);
                    }
                    testing::WriteStderr("start-up done\n");
                    kill(getpid(), SIGTERM);
                }).detach();
            }
            std::vector<char*> argv;
            for (const std::string& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            // argc does not count this entry, but an argument list ends with a null pointer by
            // convention.
            argv.push_back(nullptr);
            // exit rather than _exit, so that exit handlers run as they would for the real
            // program, and the result becomes the status the tests look at.
            exit(GpsdMain(static_cast<int>(args.size()), argv.data()));
        });
    }

    testsupport::PlatformRootDir root_;
};

// All three print the help text. Asking for it is a success with status 0, while an unknown option
// gives 1, also when it comes after a known one.
TEST_F(CommandLineTest, options) {
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"lxgps", "-h"}, 0},
        {{"lxgps", "-x"}, 1},
        {{"lxgps", "-c", "-q"}, 1},
    };
    for (const auto& c : cases) {
        const testing::ChildResult child = Main(c.args);
        EXPECT_TRUE(WIFEXITED(child.status)) << c.args[1];
        EXPECT_EQ(WEXITSTATUS(child.status), c.status) << c.args[1];
        EXPECT_NE(child.output.find("lxgps [config_file] [job_name]\n\t-h: This help\n"),
                  std::string::npos)
            << child.output;
    }
}

TEST_F(CommandLineTest, a_second_instance_exits_at_once) {
    // The test takes the lock itself and so stands in for a daemon that is already running.
    ASSERT_EQ(GpsHalLockFile(root_.Sub("data/gps/.gpsd.lock").c_str()), 0);
    root_.WriteFile("vendor/etc/gps.xml", Config(""));
    const testing::ChildResult child = Main({"lxgps"});
    EXPECT_TRUE(WIFEXITED(child.status));
    // A status keeps eight bits, so a result of -1 reads as 255. It also differs from the 1 that
    // other failed starts give.
    EXPECT_EQ(WEXITSTATUS(child.status), 255);
    const std::string text = LxGpsdInterface::kSecondInstanceText;
    EXPECT_EQ(text.size(), 68u);
    EXPECT_EQ(testing::Occurrences(child.output, text), 2) << "standard error and the platform log";
    EXPECT_EQ(child.output.find("Failed"), std::string::npos) << "the configuration is untouched";
    // The control FIFO is made during platform start-up, so its absence shows that the second
    // instance left before that.
    EXPECT_FALSE(root_.Exists("data/gps/ctrl"));
}

TEST_F(CommandLineTest, without_operands_the_vendor_configuration_is_read) {
    // Run before the vendor file exists, so the message proves which file is looked for when no
    // name is given.
    const testing::ChildResult missing = Main({"lxgps", "-c"});
    EXPECT_NE(missing.output.find("Failed to read config file."), std::string::npos)
        << missing.output;
    root_.WriteFile("vendor/etc/gps.xml", Config(""));
    LxGpsdLinks links;
    // The real engine, not a recorder: this start has to pass the engine's own set-up.
    links.createEngine = &LxEngineProduct::Create;
    // Nothing else would end this daemon, so the child stops itself once it is up. Status 0 then
    // means that SIGTERM leads to an orderly end.
    const testing::ChildResult child = Main({"lxgps"}, links, true);
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    EXPECT_EQ(child.output.find("Failed"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("start-up done"), std::string::npos)
        << "start-up got past the engine to the main loop: " << child.output;
    struct stat info {};
    ASSERT_EQ(lstat(root_.Sub("data/gps/ctrl").c_str(), &info), 0) << "platform initialised";
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// The chip's end of the "tcp:" chip link on a loopback port of its own: it
// takes one connection and keeps what the daemon writes until the daemon is
// gone. It never answers, so the daemon meets a silent chip.
class SilentChip {
  public:
    // Bounds both the wait for the daemon's connection and the wait for certain bytes, so a daemon
    // that does not come fails the test instead of blocking it.
    static constexpr int kGuardMs = 60000;

    // Binds to port 0, so the system picks a free port, and getsockname reads back which one. If
    // any step fails, port_ stays 0 and no thread starts; tests check Port() before they go on.
    SilentChip() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        reader_ = std::thread([this] { Serve(); });
    }
    // Joins before closing the listener, because the thread may still be waiting on it.
    ~SilentChip() {
        if (reader_.joinable()) {
            reader_.join();
        }
        if (listener_ >= 0) {
            close(listener_);
        }
    }
    int Port() const { return port_; }
    // Waits for the daemon's end of the link to close.
    std::string Received() {
        // The thread can be joined once. Received may have been called before, and the destructor
        // asks the same question.
        if (reader_.joinable()) {
            reader_.join();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    bool Connected() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connected_;
    }
    // Waits until the bytes hold `needle` or the link ended; true for the
    // first. The bound is a guard against a hung peer, not a measure.
    bool WaitFor(const std::string& needle) {
        std::unique_lock<std::mutex> lock(mutex_);
        // ended_ is part of the condition, so a link that closes early ends the wait at once; the
        // result is then decided by the bytes alone.
        changed_.wait_for(lock, std::chrono::milliseconds(kGuardMs),
                          [&] { return ended_ || received_.find(needle) != std::string::npos; });
        return received_.find(needle) != std::string::npos;
    }

  private:
    // Takes one connection and reads until the peer closes it. If no connection comes in time,
    // link is -1, the loop is passed over and the end is still announced.
    void Serve() {
        pollfd waiting{listener_, POLLIN, 0};
        const int link = poll(&waiting, 1, kGuardMs) == 1
                             ? accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)
                             : -1;
        if (link >= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            connected_ = true;
        }
        char buffer[4096];
        ssize_t got;
        // The read runs without the lock, which is taken just to append. WaitFor can therefore
        // look at the bytes while the link is idle.
        while (link >= 0 && (got = read(link, buffer, sizeof(buffer))) > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buffer, static_cast<size_t>(got));
            changed_.notify_all();
        }
        if (link >= 0) {
            close(link);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Set on each way out, a failed accept included; otherwise WaitFor would run to its time
        // limit.
        ended_ = true;
        changed_.notify_all();
    }

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = false;
    bool ended_ = false;
    std::string received_;
    std::thread reader_;
};

// The first frame of the ROM-mode dialogue: the state request, message 3.
const std::string kStateRequestStart("\xA5\x93\x03\x00", 4);

// Every path under root whose mode lets others write, symbolic links aside.
std::vector<std::string> WorldWritable(const std::string& root) {
    std::vector<std::string> found;
    // With an error code the walk does not throw: an entry that cannot be read ends it, and the
    // paths found so far are returned.
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        struct stat info {};
        // Linux gives symbolic links the mode 0777, so without this exception each link would
        // count as writable by others.
        if (lstat(it->path().c_str(), &info) == 0 && !S_ISLNK(info.st_mode) &&
            (info.st_mode & S_IWOTH) != 0) {
            found.push_back(it->path().string());
        }
    }
    return found;
}

TEST_F(CommandLineTest, the_sample_configuration_brings_a_chip_up_over_the_tcp_link) {
    SilentChip chip;
    // 0 means that the listener could not be set up; the daemon would have nothing to connect to.
    ASSERT_NE(chip.Port(), 0);
    // The shipped sample is used, with its port changed to the listener's, so this test also
    // covers the sample itself.
    const std::string config = testing::SampleConfigOnPort(GPSD_SAMPLE_CONFIG, chip.Port());
    ASSERT_FALSE(config.empty());
    root_.WriteFile("gps.xml", config);
    LxGpsdLinks links;
    links.createEngine = &LxEngineProduct::Create;
    const std::string path = root_.Sub("gps.xml");
    const testing::ChildResult child = testing::RunInChild([path, links] {
        // Whatever the caller's umask, the daemon chooses its own.
        umask(0);
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view text) {
            testing::WriteStderr(std::string(text).c_str());
        });
        LxGpsdInterface::SetLinks(links);
        // The third operand names a job to run. The count of 3 leaves out the closing null.
        const char* argv[] = {"lxgps", path.c_str(), "coldstart", nullptr};
        exit(GpsdMain(3, const_cast<char**>(argv)));
    });
    // The child has ended by now, so its end of the link is closed and this returns all it wrote.
    const std::string bytes = chip.Received();
    EXPECT_TRUE(chip.Connected()) << child.output;
    EXPECT_EQ(child.output.find("Failed to create LxEngine"), std::string::npos);
    ASSERT_FALSE(bytes.empty()) << child.output;
    EXPECT_EQ(static_cast<uint8_t>(bytes.front()), 0x80) << "the bring-up opens with autobaud";
    // The ROM-mode dialogue's first frame: the state request, message 3.
    EXPECT_NE(bytes.find(kStateRequestStart), std::string::npos);
    // A chip that never answers is a communication breakdown: the engine
    // stops with a hardware panic and the daemon ends for init to restart it.
    EXPECT_NE(child.output.find("LX_STOP_HW_PANIC"), std::string::npos) << child.output;
    // Accepts an error status as well as an end by a signal; a clean exit with 0 is what must not
    // happen.
    EXPECT_FALSE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0);
    // Compared with an empty list instead of by size, so a failure prints the paths.
    EXPECT_EQ(WorldWritable(root_.path()), std::vector<std::string>());
}

// The main-job script run on the built lxgps, with a stand-in for the chip
// simulator: a shell script written here that reports the test's own
// listener as the simulator's port, writes one sentence into the daemon's
// NMEA FIFO as the daemon would, and notes how it was started and stopped.
class MainJobScriptTest : public ::testing::Test {
  protected:
    static constexpr const char* kSentence = "$GPGGA,120000.00,,,,,0,00,,,M,,M,,*66";

    void SetUp() override {
        ASSERT_NE(chip_.Port(), 0);
        const std::string fifo = dir_.Sub("root/data/gps/nmea_out");
        // The long sleep runs in the background behind "wait" because a shell handles a trapped
        // signal after its foreground command ends. A waiting shell reacts at once, kills the
        // sleep and leaves its note.
        dir_.WriteFile("chipsim",
                       "#!/bin/sh\n"
                       "echo \"$@\" > '" +
                           dir_.Sub("chipsim.args") +
                           "'\n"
                           "while [ $# -gt 0 ]; do\n"
                           "  [ \"$1\" = --port-file ] && file=\"$2\"\n"
                           "  shift\n"
                           "done\n"
                           "trap 'kill $waiting; echo stopped > \"" +
                           dir_.Sub("chipsim.end") +
                           "\"; exit 0' TERM INT\n"
                           "echo " +
                           std::to_string(chip_.Port()) +
                           " > \"$file\"\n"
                           "while [ ! -p '" +
                           fifo +
                           "' ]; do sleep 0.01; done\n"
                           "echo '" +
                           kSentence + "' > '" + fifo +
                           "'\n"
                           "sleep 600 &\n"
                           "waiting=$!\n"
                           "wait $waiting\n");
        // The script is started by its path, so the file has to be executable.
        chmod(dir_.Sub("chipsim").c_str(), 0755);
    }

    // Starts the script; its standard output and error are gathered in a
    // thread until it ends.
    void Start() {
        int out[2];
        // Close-on-exec keeps the two original ends out of the script. The copies made by dup2 do
        // not inherit that flag, so output and error stay connected.
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const std::string chipsim = dir_.Sub("chipsim");
        const std::string root = dir_.Sub("root");
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);
            // Ctrl-C of a terminal reaches the script through its own
            // handler, whatever the test runner ignores.
            signal(SIGINT, SIG_DFL);
            setenv("CHIPSIM", chipsim.c_str(), 1);
            setenv("LXGPS", LXGPS_PATH, 1);
            setenv("SATLOGD", "/nonexistent", 1);
            // The root is handed over with -r; a value left in the environment by the test process
            // must not compete with it.
            unsetenv("PLATFORM_ROOT");
            execl("/bin/bash", "bash", RUN_MAIN_JOB_SCRIPT, "-r", root.c_str(), "--", "--rate", "2",
                  static_cast<char*>(nullptr));
            // Reached when execl fails. 127 is the shell's own status for a command that was not
            // found.
            _exit(127);
        }
        // While the parent holds a write end, the reading thread would not see the end of the
        // output.
        close(out[1]);
        // The thread owns the read end and writes output_ without a lock, so tests read output_
        // after Wait has joined it.
        collector_ = std::thread([this, fd = out[0]] {
            char buffer[4096];
            ssize_t got;
            while ((got = read(fd, buffer, sizeof(buffer))) > 0) {
                output_.append(buffer, static_cast<size_t>(got));
            }
            close(fd);
        });
    }
    // The join returns once all processes that hold the pipe have closed it, so children of the
    // script that are still running delay it. Call it once for each Start.
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        collector_.join();
        return status;
    }

    testsupport::TempDir dir_;
    SilentChip chip_;
    pid_t pid_ = -1;
    std::thread collector_;
    std::string output_;
};

TEST_F(MainJobScriptTest, starts_the_daemon_on_the_simulators_port_and_shows_its_nmea) {
    Start();
    const int status = Wait();
    // The stand-in never answers: the daemon gives up on the silent chip,
    // and the script ends with it and stops the simulator.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << output_;
    EXPECT_NE(chip_.Received().find(kStateRequestStart), std::string::npos) << output_;
    EXPECT_NE(output_.find(std::string(kSentence) + "\n"), std::string::npos) << output_;
    // Shows the script's part: the listen and port-file options come first, and what followed "--"
    // on its command line is added unchanged.
    EXPECT_EQ(dir_.ReadFile("chipsim.args"),
              "--listen 127.0.0.1:0 --port-file " + dir_.Sub("root/chipsim.port") + " --rate 2\n");
    EXPECT_EQ(dir_.ReadFile("chipsim.end"), "stopped\n");
    // The simulator chose the port at run time, so the script must have read the port file before
    // it wrote this configuration.
    const std::string config = dir_.ReadFile("root/vendor/etc/gps.xml");
    EXPECT_NE(config.find("acPortName=\"tcp:127.0.0.1:" + std::to_string(chip_.Port()) + "\""),
              std::string::npos);
}

TEST_F(MainJobScriptTest, an_interrupt_stops_the_daemon_and_the_simulator) {
    Start();
    // Makes sure that the interrupt comes in the middle of the bring-up, after the first frame and
    // not before the daemon exists.
    ASSERT_TRUE(chip_.WaitFor(kStateRequestStart)) << "the daemon is bringing the chip up";
    kill(pid_, SIGINT);
    const int status = Wait();
    // 128 plus the signal number is the shell's custom for an end by signal, and SIGINT is 2.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << output_;
    chip_.Received();  // the daemon's end of the link is closed: it is gone
    EXPECT_EQ(dir_.ReadFile("chipsim.end"), "stopped\n");
    EXPECT_EQ(dir_.ReadFile("root/lxgps.stderr").find("LX_STOP_HW_PANIC"), std::string::npos)
        << "stopped before the silent chip ended it";
}

// Asking for help is enough here: the umask has to be set before the options are even looked at.
TEST_F(CommandLineTest, the_daemon_sets_its_own_umask_first) {
    const testing::ChildResult child = testing::RunInChild([] {
        umask(0);
        atexit([] {
            // umask returns the old value, and setting a new one is the plain way to read it. The
            // handler runs during exit, after GpsdMain has returned, so it sees what the daemon
            // left.
            const mode_t mask = umask(0);
            testing::WriteStderr(("umask " + std::to_string(mask) + "\n").c_str());
        });
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        const char* argv[] = {"lxgps", "-h", nullptr};
        exit(GpsdMain(2, const_cast<char**>(argv)));
    });
    EXPECT_NE(child.output.find("umask " + std::to_string(LxGpsdInterface::kUmask) + "\n"),
              std::string::npos)
        << child.output;
    // Whatever else the mask holds, it takes the write permission from others.
    EXPECT_EQ(LxGpsdInterface::kUmask & S_IWOTH, static_cast<mode_t>(S_IWOTH));
}

TEST_F(CommandLineTest, an_unknown_key_stops_the_start) {
    // Apart from this key the file is the one other tests start with, so the count of 1 in the
    // message belongs to it.
    root_.WriteFile("gps.xml", Config("NoSuchKey=\"1\""));
    const testing::ChildResult child = Main({"lxgps", root_.Sub("gps.xml")});
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1);
    EXPECT_NE(child.output.find("There are 1 unrecognized parameters"), std::string::npos)
        << child.output;
}

// Set in the child's memory when the daemon creates its engine; in the parent it stays null.
RecordingEngine* g_engine = nullptr;
LxEngine* CreateRecordingEngine(const LxEngineCreateCallbacks& callbacks) {
    // Returning null makes the start fail, so the tests that use this function also prove that
    // start-up fills in these two callbacks and sets no allocator.
    if (callbacks.onStart == nullptr || callbacks.onNvStgRead == nullptr ||
        callbacks.allocate != nullptr) {
        return nullptr;
    }
    g_engine = new RecordingEngine;
    return g_engine;
}

TEST_F(CommandLineTest, start_up_creates_the_engine_and_registers_its_callbacks) {
    root_.WriteFile("gps.xml", Config("cLogEnabled=\"true\""));
    const std::string config = root_.Sub("gps.xml");
    const testing::ChildResult child = testing::RunInChild([config] {
        LxGpsdLinks links;
        links.createEngine = &CreateRecordingEngine;
        LxGpsdInterface::SetLinks(links);
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        // GpsdStartup returns once everything is set up and does not enter the main loop, so the
        // child can examine the result directly.
        LxGpsdInterface& daemon = GpsdStartup(config.c_str(), nullptr, nullptr);
        std::string report;
        // The calls are listed in the order they were made, and the parent compares them as one
        // string; a registration added or moved during start-up changes it.
        for (const std::string& call : g_engine->calls) {
            report += call + ";";
        }
        report += GpsiServer::Active() != nullptr ? "Init" : "";
        report += daemon.GetEngineInterfaceImpl() != nullptr ? ";wrapped" : "";
        report += HalPlatf::Instance().initialised.load() ? ";initialised" : "";
        testing::WriteStderr(report.c_str());
        // Leaves without exit handlers or static destructors, so the daemon's shutdown adds
        // nothing to the report.
        _exit(0);
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    // The sensors context hands its configuration to the engine last.
    EXPECT_NE(child.output.find("SetUserData;SetOnSysLogLine(1);SetOnAsstStatus(1);"
                                "SetOnTimerSet(1);SetOnPPSPlatformTime(1);SetOnFixStatus(1);"
                                "SetSensConfig(1);Init;wrapped;initialised"),
              std::string::npos)
        << child.output;
}

// Counts the download requests in the child, through a callback that captures nothing.
int g_xtra_requests = 0;

TEST_F(CommandLineTest, start_up_hands_the_ril_extension_its_engine_and_links) {
    // The network-initiated test trigger is on only through its key.
    root_.WriteFile("gps.xml", Config("NiTestTrigger=\"true\" "));
    const std::string config = root_.Sub("gps.xml");
    const testing::ChildResult child = testing::RunInChild([config] {
        static GpsXtraCallbacks xtra{[] { ++g_xtra_requests; }, nullptr};
        static testing::RecordingBackend log;
        LxGpsdLinks links;
        links.createEngine = &CreateRecordingEngine;
        // Done before start-up, so that the SUPL part is in place when the daemon brings up its
        // interfaces.
        InstallSupl();
        LxGpsdInterface::SetLinks(links);
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        GpsdStartup(config.c_str(), nullptr, nullptr);
        // Registered after start-up; the network update below then has a callback to reach.
        GpsXtraInterfaceImpl::Instance().init(&xtra);
        // What the SUPL engine was handed shows in its own log lines.
        GpsHalSetLogBackend(&log);
        HalPlatf::Instance().cLogEnabled.store(true);
        HalPlatfConfig::Instance().HalLogLevel.store(kGpsHalLogLevelVerbose);
        const AGpsRilInterface* ril = AGpsRilInterfaceImpl::Table();
        ril->set_set_id(AGPS_SETID_TYPE_IMSI, "46001123");
        uint8_t trigger[7] = {1, 2, 3, 4, 5, 0x30, 0x31};
        // Drops the calls made during start-up, so the report holds what the RIL calls alone
        // caused.
        g_engine->calls.clear();
        // The report's "ni=2" means that two of the seven bytes reach the SUPL engine as the
        // message.
        ril->ni_message(trigger, sizeof(trigger));
        ril->update_network_state(1, 1, 0, nullptr);
        // Detached before the lines are read, so that nothing more is added to them.
        GpsHalSetLogBackend(nullptr);
        std::string report = "ids=" + std::to_string(log.Count("LxSuplEngine::SetID(4)")) + " ni=";
        for (const auto& line : log.Lines()) {
            const size_t at = line.text.find("LxSuplEngine::OnNetworkRequest(");
            // Takes the one character after the comma, which is enough for a length below ten.
            if (at != std::string::npos) {
                // The message's length follows its address.
                report += line.text.substr(line.text.find(", ", at) + 2, 1);
            }
        }
        report += " xtra=" + std::to_string(g_xtra_requests) + " engine=";
        for (const std::string& call : g_engine->calls) {
            report += call + ";";
        }
        testing::WriteStderr(report.c_str());
        _exit(0);
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    EXPECT_NE(child.output.find("ids=1 ni=2 xtra=1 engine=StopAllRequests(0);"), std::string::npos)
        << child.output;
}

// Plays an outside program that writes commands into the control FIFO. One name, nav1, is followed
// from its start to its stop, then more names are added to see where a new one gets nothing.
TEST_F(CommandLineTest, control_fifo_lines_make_start_and_stop_named_requests) {
    root_.WriteFile("gps.xml", Config(""));
    const std::string config = root_.Sub("gps.xml");
    const std::string fifo = root_.Sub("data/gps/ctrl");
    const testing::ChildResult child = testing::RunInChild([config, fifo] {
        LxGpsdLinks links;
        links.createEngine = &CreateRecordingEngine;
        LxGpsdInterface::SetLinks(links);
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        GpsdStartup(config.c_str(), nullptr, nullptr);
        // Opening a FIFO for writing with O_NONBLOCK succeeds when a reader has it open, so this
        // also needs the daemon's end to be there after start-up.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // Sends one line, lets the daemon read it directly instead of through the main loop, and
        // returns the engine calls that this line alone caused.
        auto send = [writer](const char* line) {
            g_engine->calls.clear();
            const std::string text = std::string(line) + "\n";
            if (write(writer, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
                _exit(3);
            }
            GpsHalCtrlPipeRead();
            std::string calls;
            for (const std::string& call : g_engine->calls) {
                calls += call + ";";
            }
            return calls;
        };
        std::string report = "start=" + send("$plxirm,req_pos,nav1,period,2000,acc,20");
        lxtools::LxNmeaStreamSlot* slot = lxtools::LxIrmEngine::Instance().streams().Find("nav1");
        // Checked before the request is read through the slot. Status 2 and the text tell this
        // failure apart from a wrong value.
        if (slot == nullptr || slot->request == nullptr) {
            testing::WriteStderr("no slot for nav1");
            _exit(2);
        }
        const LxRequest& request = *slot->request;
        // The 20 from the command passes through the configured accuracy mapping, so the expected
        // value is worked out the same way and not written as a number.
        const int32_t accuracy = lxtools::LxToolsRemapAccuracy(lxtools::LxToolsGetConfig(), 20);
        report += " kind=" + std::to_string(request.kind) +
                  " period=" + std::to_string(request.periodMs) +
                  " acc=" + std::to_string(request.accuracyM == accuracy) +
                  " nmea=" + std::to_string(request.onNmea != nullptr) +
                  " stop=" + std::to_string(request.onStop != nullptr);
        // The fields of the request are in the report by now, so nothing below reads them through
        // the reference after the stop.
        report += " stopped=" + send("$plxirm,stop,nav1");
        send("$plxirm,req_pos_single,nav2");
        send("$plxirm,req_pos_single,nav3");
        // nav4 is the fourth name after nav1, nav2 and nav3. It causes no engine call and gets no
        // slot, which the empty "fourth=" and "found=0" show.
        report += " fourth=" + send("$plxirm,req_meas,nav4");
        report +=
            " found=" +
            std::to_string(lxtools::LxIrmEngine::Instance().streams().Find("nav4") != nullptr);
        testing::WriteStderr(report.c_str());
        _exit(0);
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    EXPECT_NE(child.output.find("start=StartRequest(1); kind=0 period=2000 acc=1 nmea=1 stop=1 "
                                "stopped=StopRequest(1); fourth= found=0"),
              std::string::npos)
        << child.output;
}

TEST_F(CommandLineTest, a_job_name_starts_the_job_after_start_up) {
    root_.WriteFile("gps.xml", Config(""));
    LxGpsdLinks links;
    links.createEngine = &CreateRecordingEngine;
    // The child is not told to stop itself here; the end of the job has to bring the daemon down.
    const testing::ChildResult child = Main({"lxgps", root_.Sub("gps.xml"), "TTFF"}, links);
    EXPECT_NE(child.output.find("Starting GpsRun to run [TTFF] job from [" + root_.Sub("gps.xml") +
                                "] file"),
              std::string::npos)
        << child.output;
    // The job is started after everything else and reaches the job runner; a
    // job the file does not hold has no tasks, so it ends at once and the
    // daemon leaves through the job's end.
    EXPECT_EQ(child.output.find("Failed to create LxEngine"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("OnBrmJobStopped: exit()"), std::string::npos) << child.output;
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
}

// An engine whose requests start and end as soon as they are handed over.
class PromptEngine : public RecordingEngine {
  public:
    // Plays a whole request within the call: start report, stop report, then destruction. The
    // request is gone on return, so the caller must not use its pointer again. The recorder's
    // version runs first, while the request still exists.
    uint32_t StartRequest(LxRequest* request) override {
        RecordingEngine::StartRequest(request);
        // Either callback may be missing from a request.
        if (request->onStart != nullptr) {
            request->onStart(request, 0);
        }
        if (request->onStop != nullptr) {
            request->onStop(request, 0);
        }
        LxRequest::Destroy(request);
        return 1;
    }
};
LxEngine* CreatePromptEngine(const LxEngineCreateCallbacks&) {
    return new PromptEngine;
}

TEST_F(CommandLineTest, a_command_line_job_plays_its_loops_and_tasks_then_exits) {
    std::string config = Config("cLogEnabled=\"true\"");
    // The job goes in just before the closing tag, so it becomes part of the same document as the
    // settings.
    config.insert(config.find("</lxgps>"),
                  "<job Id=\"JOB\" Repeat=\"2\"><task Id=\"A\"><req_cntin/></task>"
                  "<task Id=\"B\" Repeat=\"3\"><req_pos Period=\"1000\"/></task></job>\n");
    root_.WriteFile("gps.xml", config);
    LxGpsdLinks links;
    links.createEngine = &CreatePromptEngine;
    const testing::ChildResult child = Main({"lxgps", root_.Sub("gps.xml"), "JOB"}, links);
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    // The tools log is the daemon's log file.
    std::string log;
    // The log file's name is the daemon's choice, so whatever lies in the directory is read.
    for (const auto& entry : std::filesystem::directory_iterator(root_.Sub("data/gps/log"))) {
        log += root_.ReadFile("data/gps/log/" + entry.path().filename().string());
    }
    // What one loop must print: task A once and task B three times, each numbered from 1 again.
    const char* banners[] = {"<JOB-A>---TASK---|1 of 1|", "<JOB-B>---TASK---|1 of 3|",
                             "<JOB-B>---TASK---|2 of 3|", "<JOB-B>---TASK---|3 of 3|"};
    size_t at = 0;
    for (int loop = 0; loop < 2; ++loop) {
        for (const char* banner : banners) {
            // The search goes on from the last match, so the banners have to come in this order.
            // The step by one behind each match keeps a banner from being counted for both loops.
            at = log.find(banner, at);
            ASSERT_NE(at, std::string::npos) << "loop " << loop << " " << banner << "\n" << log;
            ++at;
        }
    }
    EXPECT_EQ(log.find("<JOB-A>", at), std::string::npos) << "no third loop";
    // Two loops with three repeats of task B make 6 periodic requests; task A uses another kind
    // and does not count.
    EXPECT_EQ(testing::Occurrences(log, "BRM: LxRequest::MakePosReqPeriodic(1000"), 6);
    EXPECT_NE(child.output.find("OnBrmJobStopped: exit()"), std::string::npos);
}

TEST_F(CommandLineTest, a_custom_handler_that_takes_every_key_stops_the_start) {
    root_.WriteFile("gps.xml", Config(""));
    const std::string config = root_.Sub("gps.xml");
    const testing::ChildResult child = testing::RunInChild([config] {
        struct Greedy : IOnCustomConfig {
            // 0 says that the handler knows the key. Saying so for all keys would hide misspelt
            // ones, which is why the start refuses such a handler.
            int OnCustomConfig(bool, const char*, const char*) override { return 0; }
        } greedy;
        HalPlatfConfig::Instance().AssertEnabled = false;
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view text) {
            testing::WriteStderr(std::string(text).c_str());
        });
        // The file holds no unknown key, so the refusal is due to the handler itself.
        GpsdStartup(config.c_str(), nullptr, &greedy);
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1) << child.output;
    EXPECT_NE(child.output.find("IOnCustomConfig must return non-zero value for unrecognized "
                                "parameters."),
              std::string::npos)
        << child.output;
}

TEST_F(CommandLineTest, the_end_of_a_command_line_job_ends_the_daemon_cleanly) {
    const testing::ChildResult child = testing::RunInChild([] {
        static testing::StderrBackend backend;
        // Replaces the real shutdown work with steps that write a line each, so the order can be
        // read from the output without a chip.
        static testing::StderrShutdownSteps steps;
        HalPlatf::Instance().cLogEnabled = true;
        GpsHalSetLogBackend(&backend);
        GpsdSetShutdownSteps(&steps);
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        OnBrmJobStopped(0);
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    const size_t line = child.output.find("OnBrmJobStopped: exit()");
    const size_t standby = child.output.find("chip standby");
    const size_t closed = child.output.find("backend closed");
    EXPECT_NE(line, std::string::npos) << child.output;
    // The positions give the order: the message first, then the chip's standby, and the log closed
    // last, so the steps before it can still log.
    EXPECT_TRUE(line < standby && standby < closed) << child.output;
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The four counters are read skip, write skip, read damage and write damage. Skipping comes first:
// with one skip and two damages on a write, "abcd" loses a, b and c are inverted, and d passes.
TEST(GpsHalChipLinkFaults, skips_then_damages_the_next_bytes_of_their_direction) {
    const struct {
        const char* what;
        GpsHalChipLinkTestCounters counters;
        // Picks the direction, and with it the pair of counters that applies; the other pair has
        // to come out unchanged.
        bool read;
        std::string in;
        // Damage inverts all bits of a byte: 'a' is 0x61 and becomes 0x9e. The literals are split
        // after an escape because b, c and d are hexadecimal digits too and would be read as part
        // of it.
        std::string out;
        // What remains for later calls. Six skips on a read of four bytes drop all four and leave
        // 2; negative counts do nothing and stay as they are.
        GpsHalChipLinkTestCounters left;
    } cases[] = {
        {"nothing set", {}, true, "abcd", "abcd", {}},
        {"skip two reads", {2, 0, 0, 0}, true, "abcd", "cd", {}},
        {"skip more than one read holds", {6, 0, 0, 0}, true, "abcd", "", {2, 0, 0, 0}},
        {"damage one read", {0, 0, 1, 0}, true, "abcd", "\x9e" "bcd", {}},
        {"skip, then damage", {0, 1, 0, 2}, false, "abcd", "\x9d\x9c" "d", {}},
        {"the other direction is untouched", {0, 3, 0, 3}, true, "abcd", "abcd", {0, 3, 0, 3}},
        {"negative counts act as none", {-4, 0, -1, 0}, true, "ab", "ab", {-4, 0, -1, 0}},
    };
    for (const auto& c : cases) {
        GpsHalGetChipLinkTestCounters() = c.counters;
        std::string out(c.in.size(), '\0');
        // Returns how many bytes remain, which may be 0. The output needs room for the whole
        // input, since without skips nothing is dropped.
        const size_t kept = GpsHalApplyChipLinkFaults(
            c.read, reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(),
            reinterpret_cast<uint8_t*>(out.data()));
        out.resize(kept);
        EXPECT_EQ(out, c.out) << c.what;
        const GpsHalChipLinkTestCounters& left = GpsHalGetChipLinkTestCounters();
        EXPECT_EQ(left.skipRead, c.left.skipRead) << c.what;
        EXPECT_EQ(left.skipWrite, c.left.skipWrite) << c.what;
        EXPECT_EQ(left.damageRead, c.left.damageRead) << c.what;
        EXPECT_EQ(left.damageWrite, c.left.damageWrite) << c.what;
    }
    // The counters are process-wide, and a leftover would alter the chip data of a later test.
    GpsHalGetChipLinkTestCounters() = {};
}

TEST_F(EngineHostTest, the_control_pipes_chip_link_tests_alter_what_the_engine_reads) {
    // Three skips and two damages for reads, used up by the first block: "0123456" loses 0, 1 and
    // 2, then '3' (0x33) turns into 0xcc and '4' (0x34) into 0xcb.
    GpsHalGetChipLinkTestCounters() = {3, 0, 2, 0};
    const std::string first = "0123456";
    LxGpsdInterface::Instance().ChipData(reinterpret_cast<const uint8_t*>(first.data()), 7);
    const std::string second = "xy";
    // Arrives after the counters have reached zero, so both bytes pass unchanged.
    LxGpsdInterface::Instance().ChipData(reinterpret_cast<const uint8_t*>(second.data()), 2);
    // The escapes stand in a literal of their own, since a 5 right after them would be read as
    // another hexadecimal digit.
    EXPECT_EQ(engine_.chip, std::string("\xcc\xcb") + "56xy")
        << "three bytes lost, two flipped, then the link is clean again";
    GpsHalGetChipLinkTestCounters() = {};
}

}  // namespace
}  // namespace velmora
