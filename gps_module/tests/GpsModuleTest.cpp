// Loads the module as the framework does and drives the real daemon
// start-up and module server (with a recording engine) in a process of its
// own. Every test runs in its own process (one per ctest case): the module's
// client is one per process, like the framework's.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gps_module/GpsModule.h"
#include "testsupport/TempDir.h"

// posix_spawn takes the environment explicitly; passing this one on lets the daemon inherit the
// test's.
extern char** environ;

// The module's IPC thread is still running at exit, with thread-local data
// of the loaded library that the leak checker cannot walk; it checks
// everything else.
extern "C" const char* __lsan_default_options() {
    // LeakSanitizer looks this hook up by its fixed name, which is why the function has C linkage.
    return "use_tls=0";
}

namespace velmora {
namespace {

using SyncFn = int (*)(int32_t, const void*, uint32_t, void*, uint32_t, int);

// These count the wake lock callbacks, which can run on a thread of the module while a test reads
// the totals, hence the atomics. Nothing resets them, so the exact counts hold only because each
// test has a process of its own.
std::atomic<int> g_acquired{0};
std::atomic<int> g_released{0};

// The thread must be detached, since destroying a joinable std::thread ends the process. The null
// result means the module gets no handle with which to join it.
void* CreateThread(const char*, void (*start)(void*), void* arg) {
    std::thread(start, arg).detach();
    return nullptr;
}
void OnAcquire() {
    ++g_acquired;
}
void OnRelease() {
    ++g_released;
}

std::string DaemonConfig() {
    return "<?xml version=\"1.0\"?>\n<lxgps>\n<hal Log=\"LOGCAT\" cLogEnabled=\"true\" "
           "AssertEnabled=\"false\" acPortName=\"null\" ctrlPipe=\"/data/gps/ctrl\"/>\n"
           "<lxl RfType=\"LX_RF_VR4770_SIP\" FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\"/>\n</lxgps>\n";
}

// A file that does not exist yet reads as an empty string, so a caller polling a log just sees no
// match and tries again.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names of the traced messages with `prefix`, in order.
std::vector<std::string> Traced(const std::string& log, const std::string& prefix) {
    std::vector<std::string> names;
    size_t at = 0;
    // With the prefix "GPSIS.INP.", a log holding "GPSIS.INP.gps_init();" yields "gps_init": the
    // search steps past the prefix and takes the text up to the next parenthesis.
    while ((at = log.find(prefix, at)) != std::string::npos) {
        at += prefix.size();
        const size_t end = log.find('(', at);
        names.push_back(log.substr(at, end - at));
    }
    return names;
}

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// SetUp loads the module and fetches its interface, but starts neither the connection nor a
// daemon. A test that needs them calls Init, then StartDaemon, then Connected, and reads what
// happened from the log files under the root directory.
class GpsModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // As in the framework's process, a write into a pipe whose reader
        // has gone fails instead of ending the process.
        signal(SIGPIPE, SIG_IGN);
        root_.MakeDirs("data/gps");
        root_.WriteFile("data/gps/libgps.conf", "# trace on\nLogEnabled = yes\n");
        root_.WriteFile("gps.xml", DaemonConfig());
        // The module writes to the system log, which is standard error here.
        fflush(stderr);
        // The original standard error is saved before it is replaced, and before the first
        // assertion. TearDown also runs after a failed SetUp and needs the saved descriptor to put
        // it back.
        saved_stderr_ = dup(2);
        const int log = open(root_.Sub("module.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(log, 0);
        dup2(log, 2);
        close(log);
        // RTLD_NOW makes an unresolved function fail here and not in the middle of a test.
        // RTLD_LOCAL keeps the library's symbols out of the global scope, so the tests reach them
        // through dlsym on this handle.
        library_ = dlopen(GPS_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        // "HMI" is the symbol under which an Android hardware module exports its record.
        module_ = static_cast<framework::hw_module_t*>(dlsym(library_, "HMI"));
        ASSERT_NE(module_, nullptr);
        framework::hw_device_t* device = nullptr;
        ASSERT_EQ(module_->methods->open(module_, "gps", &device), 0);
        // The cast relies on the common part lying at the very start of the device struct.
        device_ = reinterpret_cast<framework::gps_device_t*>(device);
        gps_ = device_->get_gps_interface(device_);
        ASSERT_NE(gps_, nullptr);
    }

    void TearDown() override {
        StopDaemon();
        fflush(stderr);
        dup2(saved_stderr_, 2);
        close(saved_stderr_);
        // The library stays loaded: its IPC thread runs until the process ends.
    }

    void Init() {
        // Only the size and three callbacks are filled in; the others stay null from the member's
        // initialiser. The table is a member, not a local, so it is still there when the module
        // calls back later in the test.
        callbacks_.size = sizeof(callbacks_);
        callbacks_.acquire_wakelock_cb = &OnAcquire;
        callbacks_.release_wakelock_cb = &OnRelease;
        callbacks_.create_thread_cb = &CreateThread;
        ASSERT_EQ(gps_->init(&callbacks_), 0);
    }

    void StartDaemon(const std::string& log_name) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The file is opened as descriptor 2 in the child only, so the daemon's trace stays apart
        // from the module's log. A restarted daemon needs a new log name, because O_TRUNC would
        // wipe the first one's trace.
        posix_spawn_file_actions_addopen(&actions, 2, root_.Sub(log_name).c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // argv needs writable char pointers, so the paths are copied into strings that live until
        // posix_spawn returns.
        std::string program = GPS_TEST_DAEMON_PATH;
        std::string config = root_.Sub("gps.xml");
        char* argv[] = {program.data(), config.data(), nullptr};
        ASSERT_EQ(posix_spawn(&daemon_, argv[0], &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    void StopDaemon() {
        // The guard matters twice: TearDown calls this again after a test has stopped the daemon
        // itself, and kill with a pid of -1 would signal every process it is allowed to reach.
        if (daemon_ > 0) {
            // SIGKILL leaves the daemon no chance to tidy up or say goodbye, so the module has to
            // notice the loss by itself. waitpid then makes sure the process is gone before a new
            // one starts.
            kill(daemon_, SIGKILL);
            waitpid(daemon_, nullptr, 0);
            daemon_ = -1;
        }
    }

    std::string ModuleLog() {
        fflush(stderr);
        return ReadWhole(root_.Sub("module.log"));
    }

    // Waits (bounded, for a broken build) until `done` holds.
    static bool Eventually(const std::function<bool()>& done) {
        // 2000 rounds of 10 ms give about 20 seconds, plus the time the checks take; one last
        // check follows the final sleep.
        for (int i = 0; i < 2000; ++i) {
            if (done()) {
                return true;
            }
            usleep(10 * 1000);
        }
        return done();
    }

    bool Connected(int connections) {
        // The count covers the module's log since SetUp, not one daemon's life. After a restart a
        // test therefore asks for 2, as 1 would be met at once by the first connection.
        return Eventually(
            [&] { return Count(ModuleLog(), "GPSIC.OUT.gps_init();") >= connections; });
    }

    SyncFn Sync() {
        // This is the mangled C++ name, which encodes the parameter types and must agree with
        // SyncFn. If the function's signature changes, dlsym returns null, which the tests check
        // before calling.
        return reinterpret_cast<SyncFn>(
            dlsym(library_, "_ZN7velmora27SendSyncGpsExtensionMessageEiPKvjPvji"));
    }

    // Kept for the process's life: after the daemon is gone the module's IPC
    // thread goes on remaking its FIFOs there until the process ends.
    static testsupport::PlatformRootDir& Root() {
        static testsupport::PlatformRootDir* root = new testsupport::PlatformRootDir;
        return *root;
    }
    testsupport::PlatformRootDir& root_ = Root();
    int saved_stderr_ = -1;
    void* library_ = nullptr;
    framework::hw_module_t* module_ = nullptr;
    framework::gps_device_t* device_ = nullptr;
    const framework::GpsInterface* gps_ = nullptr;
    framework::GpsCallbacks callbacks_{};
    // -1 means that no daemon is running.
    pid_t daemon_ = -1;
};

TEST_F(GpsModuleTest, module_record_device_and_tables) {
    EXPECT_EQ(module_->tag, framework::kHardwareModuleTag);
    EXPECT_EQ(module_->version_major, 1);
    EXPECT_EQ(module_->version_minor, 1);
    EXPECT_STREQ(module_->id, "gps");
    EXPECT_EQ(device_->common.tag, framework::kHardwareDeviceTag);
    EXPECT_EQ(device_->common.module, module_);
    EXPECT_EQ(device_->common.close, nullptr);
    framework::hw_device_t* again = nullptr;
    // The name passed to open does not select anything: "other" yields the same device as "gps".
    ASSERT_EQ(module_->methods->open(module_, "other", &again), 0);
    EXPECT_EQ(again, &device_->common) << "one device for the library's life";
    auto exported =
        reinterpret_cast<const framework::GpsInterface* (*)()>(dlsym(library_, "gps_get_hardware_interface"));
    ASSERT_NE(exported, nullptr);
    EXPECT_EQ(exported(), gps_);
    EXPECT_EQ(gps_->size, kGpsInterfaceSize);

    const struct {
        const char* name;
        size_t size;
    } tables[] = {{"gps-xtra", kGpsXtraInterfaceSize},
                  {"agps", kAGpsInterfaceSize},
                  {"gps-ni", kGpsNiInterfaceSize},
                  {"agps_ril", kAGpsRilInterfaceSize},
                  {"gps-debug", kGpsDebugInterfaceSize}};
    for (const auto& table : tables) {
        // Each extension table begins with its size as a size_t, so the loop can check it without
        // knowing the table's type.
        const auto* found = static_cast<const size_t*>(gps_->get_extension(table.name));
        ASSERT_NE(found, nullptr) << table.name;
        EXPECT_EQ(*found, table.size) << table.name;
    }
    const auto* debug = static_cast<const framework::GpsDebugInterface*>(gps_->get_extension("gps-debug"));
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // The debug interface reports 0 bytes of state and must leave the caller's buffer as it was.
    EXPECT_EQ(debug->get_internal_state(buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(std::string(buffer, 4), "xxxx");
    // "gps-xtra2" begins with a supported name, so a lookup that compared only the prefix would
    // wrongly find a table. A null name must yield null too.
    EXPECT_EQ(gps_->get_extension("gps-xtra2"), nullptr);
    EXPECT_EQ(gps_->get_extension(nullptr), nullptr);
    EXPECT_NE(ModuleLog().find("Interface \"gps-xtra2\" is not supported"), std::string::npos);
    EXPECT_NE(ModuleLog().find("E/libgps("), std::string::npos) << "the module's own tag";
}

TEST_F(GpsModuleTest, injections_before_init_are_dropped_and_other_calls_fail) {
    // Without a connection an injection is dropped but still reports 0; only the log tells of the
    // loss. start instead waits for a connection and returns -1 when that wait runs out.
    EXPECT_EQ(gps_->inject_time(1000, 2000, 3), 0);
    EXPECT_EQ(gps_->inject_location(48.0, 11.0, 5.0f), 0);
    EXPECT_EQ(gps_->start(), -1) << "no connection before init";
    const std::string log = ModuleLog();
    EXPECT_NE(log.find("Cannot communicate (write) with a GPSD"), std::string::npos) << log;
    EXPECT_NE(log.find("IPC Communication Error"), std::string::npos);
    EXPECT_NE(log.find("gps_start: Waiting for IPC connection - timeout"), std::string::npos);
}

TEST_F(GpsModuleTest, a_restarted_daemon_gets_the_last_known_state_and_the_wake_lock_is_released) {
    Init();
    StartDaemon("daemon1.log");
    ASSERT_TRUE(Connected(1)) << ModuleLog();
    const auto* agps = static_cast<const framework::AGpsInterface*>(gps_->get_extension("agps"));
    EXPECT_EQ(agps->set_server(AGPS_TYPE_SUPL, "supl.example.net", 7275), 0);
    EXPECT_EQ(gps_->set_position_mode(GPS_POSITION_MODE_MS_BASED, 0, 1000, 50, 0), 0);
    EXPECT_EQ(gps_->start(), 0);
    // The daemon takes the wake lock before it answers.
    SyncFn sync = Sync();
    ASSERT_NE(sync, nullptr);
    // The result 0 is the length of the empty answer. Having it means the acquire callback has
    // already run, so the counter can be read without waiting.
    EXPECT_EQ(sync(5, nullptr, 0, nullptr, 0, 5000), 0);
    EXPECT_EQ(g_acquired.load(), 1);

    // The daemon dies while holding the wake lock and can no longer release it; the module must do
    // so when it loses the connection.
    StopDaemon();
    ASSERT_TRUE(Eventually([] { return g_released.load() >= 1; }));
    EXPECT_NE(ModuleLog().find("GPSIC.OTH.gps_release_wakelock_cb();"), std::string::npos);

    StartDaemon("daemon2.log");
    ASSERT_TRUE(Connected(2));
    // gps_start is the last message of the replay, so once it is in the second daemon's log the
    // list compared below is complete.
    ASSERT_TRUE(Eventually([&] {
        return ReadWhole(root_.Sub("daemon2.log")).find("GPSIS.INP.gps_start") != std::string::npos;
    })) << ReadWhole(root_.Sub("daemon2.log"));
    const std::vector<std::string> expected = {"gps_init", "agps_set_server",
                                               "gps_set_position_mode", "gps_start"};
    EXPECT_EQ(Traced(ReadWhole(root_.Sub("daemon2.log")), "GPSIS.INP."), expected);
    const std::string log = ModuleLog();
    EXPECT_NE(log.find("Restore last known AGPS server state"), std::string::npos);
    // The numbers are the arguments given to set_position_mode above, with
    // GPS_POSITION_MODE_MS_BASED printed as 1.
    EXPECT_NE(log.find("Restore last known position mode: 1, 0, 1000, 50, 0"), std::string::npos);
    EXPECT_NE(log.find("Restore last known GPS state: GPS ON"), std::string::npos);
    EXPECT_EQ(g_released.load(), 1) << "released once";
}

TEST_F(GpsModuleTest, after_stop_a_restarted_daemon_gets_only_the_initialisation) {
    Init();
    StartDaemon("daemon1.log");
    ASSERT_TRUE(Connected(1));
    const auto* agps = static_cast<const framework::AGpsInterface*>(gps_->get_extension("agps"));
    EXPECT_EQ(agps->set_server(AGPS_TYPE_SUPL, "", 7275), 0);
    EXPECT_EQ(gps_->set_position_mode(GPS_POSITION_MODE_STANDALONE, 0, 1000, 0, 0), 0);
    EXPECT_EQ(gps_->start(), 0);
    EXPECT_EQ(gps_->stop(), 0);
    // A round trip: the first daemon has read everything before it goes.
    SyncFn sync = Sync();
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync(2, nullptr, 0, nullptr, 0, 5000), 0);
    StopDaemon();
    StartDaemon("daemon2.log");
    ASSERT_TRUE(Connected(2));
    // A message after the replay marks the end of what the replay sent.
    gps_->delete_aiding_data(GPS_DELETE_ALL);
    ASSERT_TRUE(Eventually([&] {
        return ReadWhole(root_.Sub("daemon2.log")).find("GPSIS.INP.gps_delete_aiding_data") !=
               std::string::npos;
    }));
    // Anything else the module replayed would stand between these two names and break the
    // comparison.
    const std::vector<std::string> expected = {"gps_init", "gps_delete_aiding_data"};
    EXPECT_EQ(Traced(ReadWhole(root_.Sub("daemon2.log")), "GPSIS.INP."), expected);
}

TEST_F(GpsModuleTest, synchronous_answers_fit_the_callers_buffer) {
    Init();
    StartDaemon("daemon.log");
    ASSERT_TRUE(Connected(1));
    SyncFn sync = Sync();
    ASSERT_NE(sync, nullptr);
    uint8_t big[64] = {};
    // The result is the answer's length: 12 bytes, with the values 0 to 11, in a buffer of 64.
    EXPECT_EQ(sync(1, "q", 1, big, sizeof(big), 5000), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(big[i], i);
    }
    uint8_t small[8] = {};
    // Twelve bytes do not fit into 8, which gives -2, distinct from the -1 of a time-out.
    EXPECT_EQ(sync(1, "q", 1, small, sizeof(small), 5000), -2);
    uint8_t untouched[4] = {7, 7, 7, 7};
    EXPECT_EQ(sync(2, nullptr, 0, untouched, sizeof(untouched), 5000), 0);
    EXPECT_EQ(untouched[0], 7);
}

TEST_F(GpsModuleTest, a_late_answer_is_lost_and_the_caller_times_out) {
    Init();
    StartDaemon("daemon.log");
    ASSERT_TRUE(Connected(1));
    SyncFn sync = Sync();
    ASSERT_NE(sync, nullptr);
    uint8_t buffer[64] = {};
    // The daemon waits 300 ms before it answers id 3, so a caller that allows 100 ms has given up
    // well before.
    EXPECT_EQ(sync(3, nullptr, 0, buffer, sizeof(buffer), 100), -1);
    // The buffer may only be checked once the late answer has arrived and been discarded; earlier,
    // the check would pass without proving anything.
    ASSERT_TRUE(
        Eventually([&] { return ModuleLog().find("Lost IPC response") != std::string::npos; }));
    // The late answer would have put 1 here. Byte 0 would prove nothing, as its value in the
    // answer is 0 as well.
    EXPECT_EQ(buffer[1], 0) << "the late answer reached no caller";
    // The slot is free again: the next call is answered.
    EXPECT_EQ(sync(1, nullptr, 0, buffer, sizeof(buffer), 5000), 12);
}

TEST_F(GpsModuleTest, an_eleventh_outstanding_call_is_refused_even_without_a_time_out) {
    Init();
    StartDaemon("daemon.log");
    ASSERT_TRUE(Connected(1));
    SyncFn sync = Sync();
    ASSERT_NE(sync, nullptr);
    std::vector<std::thread> callers;
    std::atomic<int> timed_out{0};
    for (int i = 0; i < 10; ++i) {
        // The daemon does not answer id 4, so each of these ten callers holds a slot until its 3
        // seconds are over.
        callers.emplace_back([&] {
            uint8_t buffer[16];
            if (sync(4, nullptr, 0, buffer, sizeof(buffer), 3000) == -1) {
                ++timed_out;
            }
        });
    }
    // The extra call must wait until the ten requests are on their way, or it could take a free
    // slot itself.
    ASSERT_TRUE(Eventually([&] { return Count(ModuleLog(), "GPSIC.OUT.GPSE_MSG(4") == 10; }));
    uint8_t buffer[16];
    // With every slot taken the request never leaves; a caller without a
    // time-out is not left waiting for ever.
    EXPECT_EQ(sync(4, nullptr, 0, buffer, sizeof(buffer), 0), -1);
    EXPECT_NE(ModuleLog().find("Too many IPC sessions"), std::string::npos);
    for (std::thread& caller : callers) {
        // The callers write to timed_out, a local of this test, so they must have finished before
        // the total is read and before it goes out of scope.
        caller.join();
    }
    EXPECT_EQ(timed_out.load(), 10);
}

}  // namespace
}  // namespace velmora
