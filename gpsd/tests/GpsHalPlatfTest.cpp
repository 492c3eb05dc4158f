/*
 * Checks the start-up of the platform layer, the creation of directories, the store for engine
 * data and the mutex. The code under test is given paths such as /data/gps, and the checks find
 * the same files below the temporary root through root_.Sub. The store follows a fixed order:
 * initialise, open for one direction, transfer, close. Tests in which the process dies or refuses
 * to start run in a child, and the parent looks at what is left behind.
 */
#include "gpsd/GpsHalPlatf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalMutex.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "ipc/IpcHost.h"
#include "platform/PlatformLog.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

class GpsHalPlatfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HalPlatf::ResetConfig();
        HalPlatf::Instance().cLogEnabled = true;
        GpsHalSetLogBackend(&backend_);
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
    }
    void TearDown() override {
        platform::SetLogSink(nullptr);
        // GpsHalPlatfInit connects the library's log lines to the daemon, so the hooks are emptied
        // here for the next test.
        IpcSetHostHooks(IpcHostHooks{});
        GpsHalSetLogBackend(nullptr);
        HalPlatf::ResetConfig();
    }
    // A path that cannot be examined counts as no directory. stat follows links, so a link to a
    // directory is accepted.
    bool IsDirectory(const std::string& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    testsupport::PlatformRootDir root_;
    testing::RecordingBackend backend_;
};

TEST_F(GpsHalPlatfTest, make_directory_creates_every_missing_level) {
    // The slash at the end must not count as another level. The deepest directory is open to its
    // owner only, mode 0700.
    EXPECT_EQ(GpsHalMakeDirectory("/data/one/two/three/", false), 0);
    for (const char* level : {"data", "data/one", "data/one/two", "data/one/two/three"}) {
        EXPECT_TRUE(IsDirectory(root_.Sub(level))) << level;
    }
    struct stat info {};
    ASSERT_EQ(stat(root_.Sub("data/one/two/three").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(GpsHalMakeDirectoryAndLog("/data/one/two"), 0) << "existing levels are accepted";
    EXPECT_TRUE(backend_.Lines().empty());
}

TEST_F(GpsHalPlatfTest, make_directory_failures) {
    root_.WriteFile("data/file", "x");
    // Cleared first, so that the ENOTDIR below must come from this call.
    errno = 0;
    EXPECT_EQ(GpsHalMakeDirectoryAndLog("/data/file/below"), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(backend_.Count("mkdir("), 1);
    // 20 is the number of ENOTDIR on Linux.
    EXPECT_EQ(backend_.Count("failed: errno = 20 \n"), 1);

    // The path has 6 + 260 = 266 characters and must be refused as a whole, not cut to a shorter
    // name.
    const std::string too_long = "/data/" + std::string(260, 'a');
    EXPECT_EQ(GpsHalMakeDirectoryAndLog(too_long.c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(backend_.Count("failed: name is too long\n"), 1);
    EXPECT_EQ(GpsHalMakeDirectory(too_long.c_str(), false), -1);
    EXPECT_EQ(backend_.Count("name is too long"), 1) << "no line without logErrors";
}

TEST_F(GpsHalPlatfTest, nv_store_round_trip_and_use_when_closed) {
    GpsHalPlatfNvStorageInit();
    EXPECT_EQ(GpsHalNvStgFileName(), "/data/gps/lxdata.sto");
    EXPECT_TRUE(IsDirectory(root_.Sub("data/gps")));
    // The open calls return 0 on failure and 1 on success. The 2 in the logged line is ENOENT.
    EXPECT_EQ(GpsHalNvStgOpenRead(), 0) << "no store yet";
    EXPECT_EQ(backend_.Count("NVRAM file [/data/gps/lxdata.sto] open(r) error (2:"), 1);

    ASSERT_EQ(GpsHalNvStgOpenWrite(), 1);
    EXPECT_EQ(GpsHalNvStgWrite("engine state", 12), 12);
    GpsHalNvStgClose();
    // The file is read after the close, which is the step that puts the new content in place.
    EXPECT_EQ(root_.ReadFile("data/gps/lxdata.sto"), "engine state");

    ASSERT_EQ(GpsHalNvStgOpenRead(), 1);
    char buffer[64] = {};
    EXPECT_EQ(GpsHalNvStgRead(buffer, sizeof(buffer)), 12);
    EXPECT_EQ(std::string(buffer), "engine state");
    GpsHalNvStgClose();

    char byte = 0;
    // Without an open store, transfers return 0 and a close does no harm. Each of the three writes
    // its own log line.
    EXPECT_EQ(GpsHalNvStgRead(&byte, 1), 0);
    EXPECT_EQ(GpsHalNvStgWrite(&byte, 1), 0);
    GpsHalNvStgClose();
    EXPECT_EQ(backend_.Count("Attempt to read from  not opened NV storage file\n"), 1);
    EXPECT_EQ(backend_.Count("Attempt to write to not opened NV storage file\n"), 1);
    EXPECT_EQ(backend_.Count("Attempt to close not opened NV storage file\n"), 1);
}

TEST_F(GpsHalPlatfTest, nv_transfers_are_capped_to_what_the_count_can_carry) {
    GpsHalPlatfNvStorageInit();
    // 40000 is more than 32767, the largest signed 16-bit number. One call transfers no more than
    // that and returns what it did, so a caller with more data has to look at the result.
    std::vector<char> big(40000, 'q');
    ASSERT_EQ(GpsHalNvStgOpenWrite(), 1);
    EXPECT_EQ(GpsHalNvStgWrite(big.data(), static_cast<int>(big.size())), 32767);
    GpsHalNvStgClose();
    ASSERT_EQ(GpsHalNvStgOpenRead(), 1);
    EXPECT_EQ(GpsHalNvStgRead(big.data(), static_cast<int>(big.size())), 32767);
    GpsHalNvStgClose();
}

TEST_F(GpsHalPlatfTest, a_crash_during_a_write_leaves_the_previous_store_in_place) {
    GpsHalPlatfNvStorageInit();
    ASSERT_EQ(GpsHalNvStgOpenWrite(), 1);
    GpsHalNvStgWrite("old complete store", 18);
    GpsHalNvStgClose();
    const testing::ChildResult child = testing::RunInChild([] {
        // Until it is closed, a write must not touch lxdata.sto itself. _exit ends the child
        // without running destructors, so nothing closes the store on the way out.
        GpsHalNvStgOpenWrite();
        GpsHalNvStgWrite("new, half", 9);
        _exit(9);  // dies before the store is closed
    });
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(root_.ReadFile("data/gps/lxdata.sto"), "old complete store");
    // The next complete write replaces it.
    ASSERT_EQ(GpsHalNvStgOpenWrite(), 1);
    // Whatever the child left behind must not get in the way of a new write.
    GpsHalNvStgWrite("newer", 5);
    GpsHalNvStgClose();
    EXPECT_EQ(root_.ReadFile("data/gps/lxdata.sto"), "newer");
}

// The layer and its back end write into the same list, so the order of calls across both can be
// compared in one step.
class FakePlatfLayer : public IGpsHalPlatfLayer {
  public:
    class Backend : public testing::RecordingBackend {
      public:
        explicit Backend(std::vector<std::string>* calls) : calls_(calls) {}
        void Open() override { calls_->push_back("Open"); }
        void SetEnabled(bool on) override {
            calls_->push_back(std::string("SetEnabled ") + (on ? "1" : "0"));
        }
        void SetLogDir(const char* directory) override {
            calls_->push_back(std::string("SetLogDir ") + directory);
        }
        void SetPrintToConsole(bool on) override {
            calls_->push_back(std::string("SetPrintToConsole ") + (on ? "1" : "0"));
        }
        void SetLogLineThreshold(int lines) override {
            calls_->push_back("SetLogLineThreshold " + std::to_string(lines));
        }

      private:
        std::vector<std::string>* calls_;
    };

    IVlmrGpsHalLog* CreateLogBackend(int log) override {
        calls.push_back("CreateLogBackend " + std::to_string(log));
        // The back end stays a member of the layer and is not handed over, so the layer must live
        // as long as the log uses it.
        return &backend;
    }
    void GpsHalNmeaInit() override { calls.push_back("GpsHalNmeaInit"); }
    void GpsHalCtrlPipeOpen() override { calls.push_back("GpsHalCtrlPipeOpen"); }
    void InitChipLink() override { calls.push_back("InitChipLink"); }

    // Declared before the back end, which holds a pointer to this list: members are built in this
    // order and destroyed in the reverse one.
    std::vector<std::string> calls;
    Backend backend{&calls};
};

TEST_F(GpsHalPlatfTest, initialisation_sets_up_the_back_end_directories_and_the_layer_in_order) {
    HalPlatf& platf = HalPlatf::Instance();
    HalPlatfConfig& config = HalPlatfConfig::Instance();
    config.Log = kGpsHalLogFile;
    HalCopyText(platf.acLogDirectory, HalPlatfValues::kPathText, "/data/log");
    config.bPrintToConsole = true;
    config.ulLogLineThreshold = 5000;
    // Directories left empty here take over the log directory, while acEEDir, which has a value,
    // keeps it.
    platf.acXeoDir[0] = '\0';
    platf.acNvStoDir[0] = '\0';
    HalCopyText(platf.acEEDir, HalPlatfValues::kPathText, "/data/ee/");
    FakePlatfLayer layer;
    GpsHalPlatfInit(layer);
    // The back end is created and set up before the rest of the layer starts, so lines from the
    // later steps have somewhere to go. It learns its directory before it is enabled.
    EXPECT_EQ(layer.calls, (std::vector<std::string>{
                               "CreateLogBackend 0", "Open", "SetLogDir /data/log", "SetEnabled 1",
                               "SetPrintToConsole 1", "SetLogLineThreshold 5000", "GpsHalNmeaInit",
                               "GpsHalCtrlPipeOpen", "InitChipLink"}));
    EXPECT_EQ(GpsHalGetLogBackend(), &layer.backend);
    EXPECT_STREQ(platf.acXeoDir, "/data/log");
    EXPECT_STREQ(platf.acNvStoDir, "/data/log");
    EXPECT_STREQ(platf.acEEDir, "/data/ee/");
    EXPECT_EQ(layer.backend.Count("acLogDir 1: /data/log\n"), 1);
    EXPECT_EQ(layer.backend.Count("acXeoDir 1: /data/log\n"), 1);
    EXPECT_EQ(GpsHalNvStgFileName(), "/data/loglxdata.sto");
    // The library's lines now reach the daemon's back end.
    IpcLogError("from the library\n");
    EXPECT_EQ(layer.backend.Count("from the library"), 1);
    // The layer is destroyed when this test returns, so the log must stop using its back end
    // first.
    GpsHalSetLogBackend(&backend_);
}

TEST_F(GpsHalPlatfTest, an_invalid_log_back_end_stops_the_start) {
    const testing::ChildResult child = testing::RunInChild([] {
        // 4 names no back end. Switching AssertEnabled off must not let the start go on with it.
        HalPlatfConfig::Instance().Log = 4;
        HalPlatfConfig::Instance().AssertEnabled = false;
        // Without the silent sink of SetUp the message can reach the child's output, where the
        // parent searches for it.
        platform::SetLogSink(nullptr);
        FakePlatfLayer layer;
        GpsHalPlatfInit(layer);
        testing::WriteStderr("started\n");
    });
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 1);
    EXPECT_NE(child.output.find("ASSERT in "), std::string::npos) << child.output;
    // The text "started" is written after GpsHalPlatfInit, so its absence shows that the call did
    // not return.
    EXPECT_EQ(child.output.find("started"), std::string::npos);
}

TEST(GpsHalMutex, serialises_threads_and_a_recursive_one_can_be_taken_twice) {
    for (bool recursive : {false, true}) {
        GpsHalMutex mutex(recursive);
        // A plain long, so updates lost to a lock that does not work would leave less than 2 *
        // 20000 = 40000.
        long counter = 0;
        auto work = [&] {
            for (int i = 0; i < 20000; ++i) {
                GpsHalMutexLock lock(mutex);
                ++counter;
            }
        };
        std::thread a(work), b(work);
        a.join();
        b.join();
        EXPECT_EQ(counter, 40000) << recursive;
    }
    GpsHalMutex recursive(true);
    recursive.Lock();
    // A second Lock by the same thread must not block here. Each Lock needs its own Unlock.
    recursive.Lock();
    recursive.Unlock();
    recursive.Unlock();
}

}  // namespace
}  // namespace velmora
