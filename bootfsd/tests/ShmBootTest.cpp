/*
 * Drives the shared-memory boot server against ordinary files that stand in for the two memory
 * devices and the sysfs directory. The fixture runs ShmBoot on its own thread, while the test
 * plays the modem: it writes a code to the status file, wakes the server and waits for a status, a
 * log line or a semaphore. The window file then shows where the images landed. Other tests cover
 * refused pushes, failing initialization, the sysfs integer reader and the posting of a code.
 * Initialization has to succeed before ShmBoot or a post can be used.
 */
#include "bootfsd/ShmBoot.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <thread>

#include "bootfsd/tests/BootTestSupport.h"
#include "platform/PlatformLog.h"
#include "platform/Properties.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

using bootfsd_test::BuildWrapped;
using bootfsd_test::GetLe;
using bootfsd_test::PatternBytes;
using bootfsd_test::WrappedSpec;

// Size of the private window, 1048576 bytes. The first kSecured bytes must stay untouched, with
// the boot image right after them, and the last kReserved bytes must stay free, so images have to
// end at or below 1048320.
constexpr uint32_t kWindow = 1 << 20;
constexpr uint32_t kSecured = 0x1020;
constexpr uint32_t kReserved = 0x100;

// Stands in for the file system server. It does nothing except count disconnects, which lets a
// test see that a push drops the connection once.
class FakeFs : public IFileSystemServer {
  public:
    int FileSystemServerInit(const Config&) override { return 1; }
    void FileSystemServerRun() override {}
    void DisconnectFsServer() override { ++disconnects; }
    bool IsConnected() const override { return true; }
    void DisableService() override {}
    void Stop() override {}
    // Atomic because the test reads it while ShmBoot is running on another thread.
    std::atomic<int> disconnects{0};
};

// Lines of the system log while the object lives.
class LogCapture {
  public:
    // The sink may be called from the ShmBoot thread while the test counts lines, so every access
    // to lines_ takes the mutex. The text is copied because a string_view does not own its
    // characters.
    LogCapture() {
        platform::SetLogSink(
            [this](platform::LogPriority priority, std::string_view, std::string_view text) {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.emplace_back(priority, std::string(text));
            });
    }
    // The sink holds a pointer to this object, so it must be removed before the object's members
    // go away.
    ~LogCapture() { platform::SetLogSink(nullptr); }
    // Matches a part of the line, so the priority and a distinctive piece of text are enough. Keep
    // the piece specific: "0x7" would also match a line with 0x70.
    int Count(platform::LogPriority priority, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        int count = 0;
        for (const auto& [p, line] : lines_) {
            count += (p == priority && line.find(text) != std::string::npos) ? 1 : 0;
        }
        return count;
    }
    // Counts lines whatever their text, which lets a test prove that no further error was logged
    // beside the expected one.
    int CountPriority(platform::LogPriority priority) {
        std::lock_guard<std::mutex> lock(mutex_);
        int count = 0;
        for (const auto& entry : lines_) {
            count += entry.first == priority ? 1 : 0;
        }
        return count;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<platform::LogPriority, std::string>> lines_;
};

// Builds a wrapped image. Its header takes 32 bytes plus the extended part: "EXTHDR" makes it 38,
// and with a payload of 20000 the whole image has 20038 bytes. A nonzero high byte marks the
// application as compressed, which changes how the server places it.
std::string Image(uint32_t id, size_t payload_size, uint32_t load_word = 0, uint32_t high = 0,
                  const std::string& extended = "", uint32_t seed = 1) {
    WrappedSpec spec;
    spec.id = id;
    spec.load_word = load_word;
    spec.id_high_byte = high;
    spec.extended = extended;
    spec.payload = PatternBytes(payload_size, seed);
    return BuildWrapped(spec);
}

// SetUp prepares a complete, valid environment but starts nothing. Tests can therefore change
// files or config first and then call Start, or call the initialization themselves to see it fail.
class ShmBootTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root.WriteFile("dev/sorin_bb_priv0", "");
        // Growing an empty file fills it with zeros. The tests rely on that: any nonzero byte in
        // the secured or reserved area must have been written by the server.
        std::filesystem::resize_file(root.Sub("dev/sorin_bb_priv0"), kWindow);
        root.WriteFile("dev/sorin_bb_ipc0", "");
        std::filesystem::resize_file(root.Sub("dev/sorin_bb_ipc0"), 65536);
        root.WriteFile(kSysfs + "/status", "0\n");
        // The sizes end in a line feed because the reader refuses a value without one.
        root.WriteFile(kSysfs + "/priv_size", std::to_string(kWindow) + "\n");
        root.WriteFile(kSysfs + "/ipc_size", "65536\n");
        config.shm_priv = root.Sub("dev/sorin_bb_priv0");
        config.shm_ipc = root.Sub("dev/sorin_bb_ipc0");
        config.shm_sysfs = root.Sub(kSysfs);
        config.shm_secured = kSecured;
        config.shm_reserved = kReserved;
        config.bt2_path = root.Sub("app/bt2");
        config.app_path = root.Sub("app/app");
        config.platform_config = "HW-S";
        // The value that modem.powercontrol must return to after a successful boot; during the
        // boot the server sets it to something else.
        config.power_control_at_start = "enabled";
        state.compatibility_version = 0x10400;
        // Kept in a member because later offsets depend on its size: 32 + 5000 = 5032 bytes, so it
        // fills the window from 4128 up to 9160.
        bt2 = Image(1, 5000, 0, 0, "", 2);
        root.WriteFile("app/bt2", bt2);
    }

    void TearDown() override {
        // Stop has to come before join. ShmBoot goes on waiting after most codes, even after a
        // successful boot, so join alone would not return.
        server.Stop();
        // Tests that never call Start have no thread to join. A thread that was started must be
        // joined here, since destroying a joinable std::thread ends the process.
        if (thread.joinable()) {
            thread.join();
        }
    }

    // Initializes on the test thread, so errors show up at once, and only then starts the loop. An
    // ASSERT that fails in here leaves Start but not the calling test.
    void Start() {
        ASSERT_EQ(0, server.bootfsd_ShmBootInit(config));
        thread = std::thread([this] {
            server.ShmBoot();
            ended = true;
        });
        // The status read at start ("0") is handled before the modem speaks.
        ASSERT_TRUE(Eventually([&] {
            return log.Count(platform::LogPriority::kInfo, "ShmBoot: Unknown IPC: 0x0") == 1;
        }));
    }

    // Sets the status as the modem would and lets the poll thread see it.
    void Signal(int code) {
        // The file is written before the semaphore is posted, so the woken thread cannot read the
        // previous code.
        root.WriteFile(kSysfs + "/status", std::to_string(code) + "\n");
        changed.Post();
    }

    std::string Status() const { return root.ReadFile(kSysfs + "/status"); }

    // Waits for something the other thread does, checking every 5 milliseconds. The condition is
    // tried before the deadline is looked at, so a condition that already holds returns at once;
    // the 30 seconds only limit how long a failing test takes.
    template <typename Condition>
    bool Eventually(Condition condition) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::string Window() const { return root.ReadFile("dev/sorin_bb_priv0"); }

    const std::string kSysfs = "sys/devices/platform/sorin_bb.0";
    // Declared before the server and so destroyed after it, which keeps the log sink in place for
    // as long as the server can log.
    LogCapture log;
    testsupport::PlatformRootDir root;
    DaemonState state;
    FakeFs fs;
    // Handed over at initialization and not to the constructor, which is why a test may still edit
    // it after SetUp.
    StartupConfig config;
    // Must be declared before the server, whose wait callback uses it.
    BootfsdSemaphore changed;
    // The status file is a regular file, which never signals a priority
    // event: the test says when the modem changed it.
    ShmBootServer server{state, &fs, [this](int, int cancel_fd) {
                             // Alternates between the two reasons to wake up: true means the
                             // status changed, false means the server is being stopped. The wait
                             // on the semaphore is limited to 10 milliseconds so that a stop is
                             // noticed soon, and poll gets a timeout of 0 so that it never delays
                             // a change.
                             while (true) {
                                 if (changed.WaitFor(std::chrono::milliseconds(10))) {
                                     return true;
                                 }
                                 pollfd pfd{cancel_fd, POLLIN, 0};
                                 if (poll(&pfd, 1, 0) > 0) {
                                     return false;
                                 }
                             }
                         }};
    std::thread thread;
    // Set once ShmBoot has returned. It tells tests whether a code ended the loop or left it
    // waiting.
    std::atomic<bool> ended{false};
    std::string bt2;
};

// Follows a whole boot: request, push, answer, success. The load offset names the place of the
// payload, so the image with its header starts 38 bytes earlier.
TEST_F(ShmBootTest, push_places_the_images_and_the_configuration_block) {
    std::string app = Image(0, 20000, 0x40000, 0, "EXTHDR", 3);  // header length 38
    root.WriteFile("app/app", app);
    Start();
    Signal(2);
    // The server posts 4 when the push is finished. Waiting for it makes it valid to read the
    // window without further synchronization.
    ASSERT_TRUE(Eventually([&] { return Status() == "4\n"; }));
    std::string window = Window();
    EXPECT_EQ(std::string(kSecured, '\0'), window.substr(0, kSecured));
    EXPECT_EQ(bt2, window.substr(kSecured, bt2.size()));
    // The configuration block follows the boot image directly, at 4128 + 5032 = 9160. It holds the
    // compatibility version, the application offset, a length and then that many bytes of data.
    size_t block = kSecured + bt2.size();
    EXPECT_EQ(0x10400u, GetLe(window, block, 4));
    uint32_t app_offset = GetLe(window, block + 4, 4);
    // 262144 - 38 = 262106.
    EXPECT_EQ(0x40000u - 38, app_offset);  // the payload starts at the load offset
    // The length covers two 4-byte words and the four characters of "HW-S", 12 bytes in all.
    // ASSERT, because the lines below take it for granted.
    ASSERT_EQ(12u, GetLe(window, block + 8, 4));
    std::string files = window.substr(block + 12, 12);
    EXPECT_EQ(1u, GetLe(files, 0, 4));
    EXPECT_EQ(4u, GetLe(files, 4, 4));
    EXPECT_EQ("HW-S", files.substr(8, 4));
    EXPECT_EQ(app, window.substr(app_offset, app.size()));
    EXPECT_EQ(std::string(kReserved, '\0'), window.substr(kWindow - kReserved));
    // There is no wait for these three, so the mode, the property and the disconnect must all be
    // done before the 4 is posted.
    EXPECT_EQ(kModeBootInProgress, state.server_mode.load());
    EXPECT_EQ("bootfs_disabled", platform::PropertyGet("modem.powercontrol"));
    EXPECT_EQ(1, fs.disconnects.load());

    // The daemon's own code read back, then the modem's success.
    Signal(4);
    Signal(5);
    // The server posts this semaphore after the modem's success. The mode and the property must
    // already have their final values by then.
    ASSERT_TRUE(state.secondary_go.WaitFor(std::chrono::seconds(30)));
    EXPECT_EQ(kModeFileSystem, state.server_mode.load());
    EXPECT_EQ("enabled", platform::PropertyGet("modem.powercontrol"));
    // Success does not end the loop; the server stays ready for later codes.
    EXPECT_FALSE(ended);
}

// A compressed application ignores its load offset and is placed as high as possible below the
// reserved area, rounded down to a multiple of 4.
TEST_F(ShmBootTest, compressed_application_ends_below_the_reserved_area) {
    std::string app = Image(0, 30001, 0x40000, 1, "", 4);  // header 32, payload 30001
    root.WriteFile("app/app", app);
    Start();
    Signal(3);  // a core-dump request pushes the same way
    ASSERT_TRUE(Eventually([&] { return Status() == "4\n"; }));
    std::string window = Window();
    // 1048576 - 30001 - 32 - 256 = 1018287, rounded down to 1018284. The image then ends at
    // 1048317, 3 bytes below the reserved area. The odd payload size makes the rounding matter.
    uint32_t expected = (kWindow - 30001 - 32 - kReserved) & ~3u;
    EXPECT_EQ(expected, GetLe(window, kSecured + bt2.size() + 4, 4));
    EXPECT_EQ(app, window.substr(expected, app.size()));
}

TEST_F(ShmBootTest, unknown_and_cold_boot_codes_keep_it_waiting) {
    root.WriteFile("app/app", Image(0, 100, 0x40000));
    Start();
    Signal(7);
    // Waiting for each log line before the next Signal is needed because the status file holds a
    // single code: a second write could replace the first before it is read.
    ASSERT_TRUE(Eventually(
        [&] { return log.Count(platform::LogPriority::kInfo, "ShmBoot: Unknown IPC: 0x7") == 1; }));
    Signal(1);
    ASSERT_TRUE(Eventually([&] {
        return log.Count(platform::LogPriority::kInfo, "ShmBoot: Cold boot indication...") == 1;
    }));
    // A push that still works proves that the two earlier codes left the loop running.
    Signal(2);
    EXPECT_TRUE(Eventually([&] { return Status() == "4\n"; }));
    EXPECT_FALSE(ended);
}

// Pairs a code with its own message, so two messages swapped in the server would fail both rows.
struct FatalCase {
    int code;
    const char* text;
    friend void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.code; }
};

class ShmFatalCodeTest : public ShmBootTest, public ::testing::WithParamInterface<FatalCase> {};

// Codes 4096 to 4101 are failures reported by the modem. Each must be logged, signalled through
// state.fatal and end the loop.
TEST_P(ShmFatalCodeTest, logs_one_error_and_is_fatal) {
    root.WriteFile("app/app", Image(0, 100, 0x40000));
    Start();
    Signal(GetParam().code);
    ASSERT_TRUE(state.fatal.WaitFor(std::chrono::seconds(30)));
    // The semaphore can be posted shortly before ShmBoot returns, so the end of the loop needs its
    // own wait.
    EXPECT_TRUE(Eventually([&] { return ended.load(); }));
    EXPECT_EQ(1, log.Count(platform::LogPriority::kError, GetParam().text));
    // Together with the line above: the expected message is the only error logged.
    EXPECT_EQ(1, log.CountPriority(platform::LogPriority::kError));
}

INSTANTIATE_TEST_SUITE_P(Codes, ShmFatalCodeTest,
                         ::testing::Values(FatalCase{4096, "ShmBoot: Invalid BT2 header."},
                                           FatalCase{4097, "ShmBoot: Fail to authenticate BT2."},
                                           FatalCase{4098, "ShmBoot: Invalid HWID."},
                                           FatalCase{4099, "ShmBoot: Invalid APP header."},
                                           FatalCase{4100, "ShmBoot: Fail to authenticate APP."},
                                           FatalCase{4101, "ShmBoot: Fail to inflate APP."}),
                         [](const ::testing::TestParamInfo<FatalCase>& info) {
                             return std::to_string(info.param.code);
                         });

// Images that do not fit the window are refused before anything lands
// outside it; the failed push is fatal.
struct RefusedPushCase {
    const char* name;
    // Runs after SetUp and before Start, so it can replace an image as well as change the
    // configuration.
    std::function<void(testsupport::TempDir&, StartupConfig&)> setup;
    friend void PrintTo(const RefusedPushCase& c, std::ostream* os) { *os << c.name; }
};

class ShmRefusedPushTest : public ShmBootTest,
                           public ::testing::WithParamInterface<RefusedPushCase> {};

TEST_P(ShmRefusedPushTest, is_fatal_without_writing_outside_the_window) {
    // A valid application is written first, so each row spoils one thing only and the refusal has
    // a single cause.
    root.WriteFile("app/app", Image(0, 100, 0x40000));
    GetParam().setup(root, config);
    Start();
    Signal(2);
    ASSERT_TRUE(state.fatal.WaitFor(std::chrono::seconds(30)));
    EXPECT_EQ(1, log.Count(platform::LogPriority::kError, "ShmBoot: fail to push BB data in shm."));
    // Still the modem's own request: the server must not post 4 after a failed push.
    EXPECT_EQ("2\n", Status());
    std::string window = Window();
    // A write past the end could have changed the size of the file, and the check of the last 256
    // bytes needs the full length.
    ASSERT_EQ(kWindow, window.size());
    EXPECT_EQ(std::string(kReserved, '\0'), window.substr(kWindow - kReserved));
}

// The rows cover both images and both ends of the window, then an empty file, a path that does not
// exist and a configuration that leaves no room.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShmRefusedPushTest,
    ::testing::Values(
        RefusedPushCase{
            "application_past_the_reserved_area",
            []([[maybe_unused]] testsupport::TempDir& r, [[maybe_unused]] StartupConfig& c) {
                // The payload would run from 1047576 to 1051576, past the reserved area at 1048320
                // and past the window itself.
                r.WriteFile("app/app", Image(0, 4000, kWindow - 1000));
            }},
        RefusedPushCase{
            "application_over_the_boot_image",
            []([[maybe_unused]] testsupport::TempDir& r, [[maybe_unused]] StartupConfig& c) {
                // The image would start at 4192 - 32 = 4160, inside the boot image, which fills
                // 4128 to 9160.
                r.WriteFile("app/app", Image(0, 100, kSecured + 64));
            }},
        RefusedPushCase{
            "negative_application_offset",
            []([[maybe_unused]] testsupport::TempDir& r, [[maybe_unused]] StartupConfig& c) {
                // 8 - 32 = -24. In unsigned 32-bit arithmetic this would wrap to a huge offset, so
                // the case has to be caught before the subtraction is used.
                r.WriteFile("app/app", Image(0, 100, 8));
            }},
        RefusedPushCase{
            "compressed_application_larger_than_the_window",
            []([[maybe_unused]] testsupport::TempDir& r, [[maybe_unused]] StartupConfig& c) {
                // Placing it from the top gives 1048576 - 1048576 - 32 - 256 = -288, again below
                // zero.
                r.WriteFile("app/app", Image(0, kWindow, 0, 1));
            }},
        RefusedPushCase{
            "boot_image_larger_than_the_window",
            []([[maybe_unused]] testsupport::TempDir& r, [[maybe_unused]] StartupConfig& c) {
                // The payload alone fills the window, leaving nothing for its header or the
                // secured area in front.
                r.WriteFile("app/bt2", Image(1, kWindow, 0));
            }},
        RefusedPushCase{"empty_application",
                        []([[maybe_unused]] testsupport::TempDir& r,
                           [[maybe_unused]] StartupConfig& c) { r.WriteFile("app/app", ""); }},
        RefusedPushCase{"missing_application",
                        []([[maybe_unused]] testsupport::TempDir& r,
                           [[maybe_unused]] StartupConfig& c) { c.app_path = "/nonexistent/app"; }},
        RefusedPushCase{"secured_and_reserved_areas_cover_the_window",
                        []([[maybe_unused]] testsupport::TempDir& r,
                           [[maybe_unused]] StartupConfig& c) { c.shm_secured = kWindow; }}),
    [](const ::testing::TestParamInfo<RefusedPushCase>& info) {
        return std::string(info.param.name);
    });

struct InitCase {
    const char* name;
    std::function<void(testsupport::TempDir&, StartupConfig&)> setup;
    friend void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }
};

class ShmInitTest : public ShmBootTest, public ::testing::WithParamInterface<InitCase> {};

// Calls the initialization directly, without Start, so no thread runs. At least one error line is
// required, but the exact number is left open.
TEST_P(ShmInitTest, fails_with_a_clear_error) {
    GetParam().setup(root, config);
    EXPECT_EQ(1, server.bootfsd_ShmBootInit(config));
    EXPECT_GE(log.CountPriority(platform::LogPriority::kError), 1);
}

// The fixture's kSysfs is a member, which the lambdas in the table below cannot reach.
const char* const kSysfsDir = "sys/devices/platform/sorin_bb.0";

INSTANTIATE_TEST_SUITE_P(
    Cases, ShmInitTest,
    ::testing::Values(
        InitCase{"missing_sysfs_directory",
                 []([[maybe_unused]] testsupport::TempDir& r, [[maybe_unused]] StartupConfig& c) {
                     c.shm_sysfs = r.Sub("sys/none");
                 }},
        InitCase{"missing_private_device",
                 []([[maybe_unused]] testsupport::TempDir& r, [[maybe_unused]] StartupConfig& c) {
                     c.shm_priv = r.Sub("dev/none");
                 }},
        InitCase{"missing_ipc_device",
                 []([[maybe_unused]] testsupport::TempDir& r, [[maybe_unused]] StartupConfig& c) {
                     c.shm_ipc = r.Sub("dev/none");
                 }},
        InitCase{"size_without_line_feed",
                 [](testsupport::TempDir& r, StartupConfig&) {
                     // The same number as in SetUp, so the missing line feed is the only thing
                     // wrong.
                     r.WriteFile(std::string(kSysfsDir) + "/priv_size", "1048576");
                 }},
        InitCase{"zero_window",
                 [](testsupport::TempDir& r, StartupConfig&) {
                     r.WriteFile(std::string(kSysfsDir) + "/ipc_size", "0\n");
                 }},
        InitCase{"window_larger_than_the_device",
                 [](testsupport::TempDir& r, StartupConfig&) {
                     // 2097152 is twice the size of the device file, so mapping that much would
                     // reach past its end.
                     r.WriteFile(std::string(kSysfsDir) + "/priv_size", "2097152\n");
                 }},
        InitCase{"device_that_cannot_be_mapped",
                 []([[maybe_unused]] testsupport::TempDir& r, [[maybe_unused]] StartupConfig& c) {
                     // The path exists, so a check for existence would pass, but a directory
                     // cannot be mapped as memory.
                     r.MakeDirs("dev/adir");
                     c.shm_priv = r.Sub("dev/adir");
                 }}),
    [](const ::testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

struct SysFsCase {
    const char* name;
    std::string content;
    int result;
    // Compared only when result is 0; rows that expect a failure just put 0 here.
    int value;
    friend void PrintTo(const SysFsCase& c, std::ostream* os) { *os << c.name; }
};

class GetSysFsIntEntryTest : public ::testing::TestWithParam<SysFsCase> {};

TEST_P(GetSysFsIntEntryTest, reads_a_decimal_line) {
    testsupport::TempDir dir;
    dir.WriteFile("entry", GetParam().content);
    // A start value that no row expects. A reader that reported success without storing anything
    // would be caught, even in the row where the right answer is 0.
    int value = -12345;
    EXPECT_EQ(GetParam().result, ShmBootServer::GetSysFsIntEntry(dir.Sub("entry"), -1, &value));
    if (GetParam().result == 0) {
        EXPECT_EQ(GetParam().value, value);
    }
}

// Parsing skips leading blanks, takes a sign and stops at the first other character, so "12ab"
// gives 12 and a bare line feed gives 0. The line feed is what makes an entry valid: "5" without
// one fails, as does an empty file.
INSTANTIATE_TEST_SUITE_P(Cases, GetSysFsIntEntryTest,
                         ::testing::Values(SysFsCase{"plain", "4101\n", 0, 4101},
                                           SysFsCase{"blanks_and_sign", "  -7\n", 0, -7},
                                           SysFsCase{"stops_at_other_characters", "12ab\n", 0, 12},
                                           SysFsCase{"empty_line", "\n", 0, 0},
                                           SysFsCase{"empty_file", "", 1, 0},
                                           SysFsCase{"no_line_feed", "5", 1, 0}),
                         [](const ::testing::TestParamInfo<SysFsCase>& info) {
                             return std::string(info.param.name);
                         });

// Tests the post alone, without a ShmBoot thread. The status file starts empty, so its content at
// the end comes from the post.
TEST(ShmBootServer, post_writes_the_code_and_a_line_feed) {
    testsupport::PlatformRootDir root;
    root.WriteFile("sys/shm/status", "");
    root.WriteFile("sys/shm/priv_size", "4096\n");
    root.WriteFile("sys/shm/ipc_size", "4096\n");
    root.WriteFile("dev/priv", std::string(4096, '\0'));
    root.WriteFile("dev/ipc", std::string(4096, '\0'));
    DaemonState state;
    // The wait callback is not used here, as ShmBoot never runs, and no file system server is
    // needed for the same reason.
    ShmBootServer server(state, nullptr, [](int, int) { return false; });
    StartupConfig config;
    config.shm_sysfs = root.Sub("sys/shm");
    config.shm_priv = root.Sub("dev/priv");
    config.shm_ipc = root.Sub("dev/ipc");
    // The server learns the sysfs directory only from this call, so it has to come before the
    // post.
    ASSERT_EQ(0, server.bootfsd_ShmBootInit(config));
    server.bootfsd_ShmIpcPost(4);
    EXPECT_EQ("4\n", root.ReadFile("sys/shm/status"));
}

}  // namespace
}  // namespace velmora
