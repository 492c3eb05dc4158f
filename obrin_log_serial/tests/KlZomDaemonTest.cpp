/*
 * Runs the daemon-mode log writer against a fake port and modem and checks what it leaves on disk:
 * file names, sizes, contents, deletions and the lines of daemon.log. Log data does not come
 * through the port but goes straight into NewLogData from the test's own thread. The usual order
 * is Initialise, a wait until the modem has been initialised, the blocks, and then Shutdown, so
 * that contents and daemon.log are read when nothing is being written any more.
 */
#include "obrin_log_serial/KlZomDaemon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TempDir.h"

// Shows paths as text in failure messages.
void PrintTo(const KcAString& text, std::ostream* out) {
    *out << '"' << static_cast<const std::string&>(text) << '"';
}

namespace {

using namespace std::chrono_literals;

// Daemon mode with the port and the modem played by counters.
class TestDaemon : public KlZomDaemon {
public:
    // Shutdown has to run while this class still exists: later, virtual calls from the daemon
    // would no longer reach these overrides. Some tests have already called it by then, so a
    // second call must be harmless.
    ~TestDaemon() override { Shutdown(); }
    void ClosePort() override { ++closes; }
    // With failing_opens at 1, the first call compares 1 > 1 and fails, the second compares 2 > 1
    // and succeeds.
    bool OpenPort() override { return ++opens > failing_opens; }
    bool SendPort(const uint8_t*, uint32_t length) override {
        sent += length;
        return true;
    }
    bool InitialiseTarget() override {
        ++initialisations;
        return true;
    }
    void SocketClientDisconnect() override {}
    void OnNewLogSegment() override { ++segments; }

    // Polls until the modem has been initialised count times in total and the port is open. The
    // counter is not reset, so a test waiting for a reconnection asks for 2. It rises inside the
    // daemon's own call, which is why the port state is checked too. Gives false after 20 seconds.
    bool WaitForInitialisations(int count) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (initialisations.load() < count || !IsPortOpen()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    std::atomic<int> closes{0};
    std::atomic<int> opens{0};
    // A plain int, unlike the counters, so it must be set before Initialise, after which another
    // thread may call OpenPort.
    int failing_opens = 0;
    std::atomic<int> initialisations{0};
    std::atomic<int> segments{0};
    std::atomic<uint64_t> sent{0};
};

std::string Block(size_t size, char fill) {
    return std::string(size, fill);
}

void Feed(TestDaemon& daemon, const std::string& bytes) {
    daemon.NewLogData(reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<uint32_t>(bytes.size()));
}

// Path of the current log without segment number or extension, which the tests append. It holds
// the date and time, so it has to be asked for.
std::string BaseName(const KlZomDaemon& daemon) {
    KcAString base;
    daemon.GetCrashFileName(base);
    return base;
}

// A segment is filled to exactly 1000 bytes before the next one starts. The first two blocks make
// 800, so the third gives 200 bytes to _000 and 200 to _001. The fourth brings _001 to 900; the
// last adds 100 there and puts its other 2400 bytes into _002, past the limit.
TEST(KlZomDaemon, segments_split_exactly_at_the_limit) {
    testsupport::TempDir dir;
    TestDaemon daemon;
    ASSERT_TRUE(daemon.Initialise(dir.path().c_str(), 0, 1000));
    ASSERT_TRUE(daemon.WaitForInitialisations(1));
    Feed(daemon, Block(400, 'a'));
    Feed(daemon, Block(400, 'b'));
    Feed(daemon, Block(400, 'c'));
    Feed(daemon, Block(700, 'd'));
    Feed(daemon, Block(2500, 'e'));
    const std::string base = BaseName(daemon);
    EXPECT_EQ(daemon.GetFilePaths(), (std::vector<KcAString>{base + "_000.zom", base + "_001.zom",
                                                             base + "_002.zom"}));
    daemon.Shutdown();
    const std::string first = dir.ReadFile(base.substr(dir.path().size()) + "_000.zom");
    EXPECT_EQ(first, Block(400, 'a') + Block(400, 'b') + Block(200, 'c'));
    const std::string second = dir.ReadFile(base.substr(dir.path().size()) + "_001.zom");
    EXPECT_EQ(second, Block(200, 'c') + Block(700, 'd') + Block(100, 'e'));
    const std::string third = dir.ReadFile(base.substr(dir.path().size()) + "_002.zom");
    EXPECT_EQ(third, Block(2400, 'e')) << "a block is split at most once";
    EXPECT_EQ(daemon.segments.load(), 3) << "host time at every new segment";
    EXPECT_EQ(daemon.GetTotalSize(), 4400u);
    const std::string log = dir.ReadFile("daemon.log");
    EXPECT_NE(log.find("Log file closed '" + base + "_000.zom' of 1000 bytes."), std::string::npos)
        << log;
}

TEST(KlZomDaemon, without_a_segment_limit_one_file_per_log) {
    testsupport::TempDir dir;
    TestDaemon daemon;
    ASSERT_TRUE(daemon.Initialise(dir.path().c_str(), 0, 0));
    ASSERT_TRUE(daemon.WaitForInitialisations(1));
    Feed(daemon, Block(5000, 'x'));
    Feed(daemon, Block(5000, 'y'));
    const std::string base = BaseName(daemon);
    EXPECT_EQ(daemon.GetFilePaths(), (std::vector<KcAString>{base + ".zom"}));
    // A limit of 0 gives a file without a number, and OnNewLogSegment is not called even for the
    // first file.
    EXPECT_EQ(daemon.segments.load(), 0);
    daemon.Shutdown();
    struct stat st {};
    ASSERT_EQ(stat((base + ".zom").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 10000);
}

// Ten blocks of 500 bytes fill _000 to _004. After seven the total is 3500; the eighth would make
// 4000, over the limit of 3600, so one file of 1000 bytes goes and 3000 remain. The tenth block
// repeats this, so two files are gone at the end.
TEST(KlZomDaemon, deletion_order_with_and_without_keeping_the_first_segment) {
    // The names in left follow the order of GetFilePaths, which is the order of deletion. With
    // keep_first, _000 stands behind _003 and so is not the next to go.
    const struct {
        bool keep_first;
        std::vector<std::string> left;
    } cases[] = {
        {true, {"_003.zom", "_000.zom", "_004.zom"}},
        {false, {"_002.zom", "_003.zom", "_004.zom"}},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        TestDaemon daemon;
        daemon.SetKeepFirstSegment(c.keep_first);
        ASSERT_TRUE(daemon.Initialise(dir.path().c_str(), 3600, 1000));
        ASSERT_TRUE(daemon.WaitForInitialisations(1));
        for (int block = 0; block < 10; ++block) {
            Feed(daemon, Block(500, static_cast<char>('a' + block)));
        }
        const std::string base = BaseName(daemon);
        std::vector<KcAString> expected;
        for (const std::string& suffix : c.left) {
            expected.push_back(base + suffix);
        }
        EXPECT_EQ(daemon.GetFilePaths(), expected) << "keep first " << c.keep_first;
        EXPECT_EQ(daemon.GetTotalSize(), 3000u);
        for (const char* gone : {"_000.zom", "_001.zom", "_002.zom"}) {
            const bool kept = std::find(c.left.begin(), c.left.end(), gone) != c.left.end();
            EXPECT_EQ(dir.Exists(base.substr(dir.path().size()) + gone), kept) << gone;
        }
        // Going on deletes in the list's order.
        Feed(daemon, Block(700, 'z'));
        // 3000 + 700 bytes exceed 3600 again, and removing one file of 1000 bytes is enough, so
        // just the head of the list disappears.
        EXPECT_FALSE(dir.Exists(base.substr(dir.path().size()) + c.left[0]));
        EXPECT_TRUE(dir.Exists(base.substr(dir.path().size()) + c.left[1]));
        EXPECT_TRUE(dir.Exists(base.substr(dir.path().size()) + c.left[2]));
    }
}

// The two logs hold 200 bytes against a limit of 150, so Initialise already removes one. Names
// start with the year, so text order is time order; the newer name is written first here, so
// creation order would pick the wrong file. Neither notes.txt nor the folder may count towards the
// 200.
TEST(KlZomDaemon, existing_files_are_sorted_by_name_and_the_oldest_deleted) {
    testsupport::TempDir dir;
    dir.WriteFile("daemon_13-01-02_03-04-05.zom", Block(100, 'n'));
    dir.WriteFile("daemon_12-12-31_23-59-59.zom", Block(100, 'o'));
    dir.WriteFile("notes.txt", Block(5000, 't'));
    dir.MakeDirs("folder.zom");
    TestDaemon daemon;
    ASSERT_TRUE(daemon.Initialise(dir.path().c_str(), 150, 0));
    EXPECT_FALSE(dir.Exists("daemon_12-12-31_23-59-59.zom"));
    EXPECT_TRUE(dir.Exists("daemon_13-01-02_03-04-05.zom"));
    EXPECT_TRUE(dir.Exists("notes.txt"));
    EXPECT_EQ(daemon.GetFilePaths(),
              (std::vector<KcAString>{dir.Sub("daemon_13-01-02_03-04-05.zom")}));
    EXPECT_EQ(daemon.GetTotalSize(), 100u);
    ASSERT_TRUE(daemon.WaitForInitialisations(1));
    daemon.Shutdown();
    const std::string log = dir.ReadFile("daemon.log");
    EXPECT_NE(log.find("Current Logs Size: 200"), std::string::npos) << log;
    EXPECT_LT(log.find("Sorted '" + dir.Sub("daemon_12-12-31_23-59-59.zom")),
              log.find("Sorted '" + dir.Sub("daemon_13-01-02_03-04-05.zom")));
    EXPECT_NE(log.find("Deleting old file '" + dir.Sub("daemon_12-12-31_23-59-59.zom") +
                       "' of 100 bytes (total 200)."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Shut down"), std::string::npos);
}

TEST(KlZomDaemon, an_undeletable_file_is_reported_on_every_block_and_data_still_written) {
    testsupport::TempDir dir;
    dir.WriteFile("daemon_00-01-01_00-00-00.zom", Block(100, 'o'));
    TestDaemon daemon;
    ASSERT_TRUE(daemon.Initialise(dir.path().c_str(), 1000, 0));
    ASSERT_TRUE(daemon.WaitForInitialisations(1));
    // Something that unlink cannot remove now stands where the old file was.
    ASSERT_EQ(unlink(dir.Sub("daemon_00-01-01_00-00-00.zom").c_str()), 0);
    dir.WriteFile("daemon_00-01-01_00-00-00.zom/inside", "x");
    // The old file counts 100 bytes, so the totals after the blocks are 500, 900, 1300 and 1700.
    // The last two pass the limit of 1000, hence two reports: the file that could not be deleted
    // stays on the list and is tried again.
    for (int block = 0; block < 4; ++block) {
        Feed(daemon, Block(400, 'd'));
    }
    const std::string base = BaseName(daemon);
    daemon.Shutdown();
    const std::string log = dir.ReadFile("daemon.log");
    size_t reports = 0;
    for (size_t at = log.find("NewLogData. Failed to delete an old file."); at != std::string::npos;
         at = log.find("NewLogData. Failed to delete an old file.", at + 1)) {
        ++reports;
    }
    EXPECT_EQ(reports, 2u) << log;
    EXPECT_NE(log.find("DeleteOldestFile error. Failed to delete '" +
                       dir.Sub("daemon_00-01-01_00-00-00.zom") + "'."),
              std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((base + ".zom").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1600);
}

TEST(KlZomDaemon, port_failure_reconnects_and_starts_a_new_log) {
    testsupport::TempDir dir;
    TestDaemon daemon;
    daemon.failing_opens = 1;
    ASSERT_TRUE(daemon.Initialise(dir.path().c_str(), 0, 0));
    ASSERT_TRUE(daemon.WaitForInitialisations(1));
    EXPECT_EQ(daemon.opens.load(), 2) << "the first open failed and was retried";
    Feed(daemon, Block(300, 'p'));
    const std::string first_base = BaseName(daemon);
    daemon.PortFailureDetected();
    ASSERT_TRUE(daemon.WaitForInitialisations(2));
    Feed(daemon, Block(200, 'q'));
    daemon.Shutdown();
    const std::string log = dir.ReadFile("daemon.log");
    EXPECT_NE(log.find("Port Failure Detected."), std::string::npos);
    EXPECT_NE(log.find("Log file closed '" + first_base + ".zom' of 300 bytes."),
              std::string::npos)
        << log;
    // Both logs' data are kept, also when both got the same second's name.
    const std::string second_base = BaseName(daemon);
    uint64_t total = 0;
    struct stat st {};
    ASSERT_EQ(stat((first_base + ".zom").c_str(), &st), 0);
    total += static_cast<uint64_t>(st.st_size);
    if (second_base != first_base) {
        ASSERT_EQ(stat((second_base + ".zom").c_str(), &st), 0);
        total += static_cast<uint64_t>(st.st_size);
    }
    EXPECT_EQ(total, 500u);
    EXPECT_GE(daemon.closes.load(), 2);
}

TEST(KlZomDaemon, text_log_and_crash_name) {
    testsupport::TempDir dir;
    {
        // The inner scope destroys the daemon before daemon.log is read, because "ConnectThread:
        // Finished." is written only when the connection thread ends.
        TestDaemon daemon;
        daemon.SetSocketPort(-1, 0);
        ASSERT_TRUE(daemon.Initialise(dir.path().c_str(), 64ull << 20, 8ull << 20));
        ASSERT_TRUE(daemon.WaitForInitialisations(1));
        Feed(daemon, "abc");
        const std::string base = BaseName(daemon);
        EXPECT_EQ(base.rfind(dir.path() + "/daemon_", 0), 0u);
        // "/daemon_" has 8 characters, and a date and time such as 12-12-31_23-59-59 has 17.
        EXPECT_EQ(base.size(), dir.path().size() + 8 + 17);
    }
    const std::string log = dir.ReadFile("daemon.log");
    for (const char* line : {"Initialising started.", "Total Size: 67108864", "File Size: 8388608",
                             "Initialising finished.", "ConnectThread: Connect request.",
                             "ConnectThread: Port opened.", "ConnectThread: Finished."}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    // Every line starts with the day-first date.
    ASSERT_GE(log.size(), 21u);
    EXPECT_EQ(log[2], '/');
    EXPECT_EQ(log[5], '/');
    EXPECT_EQ(log.substr(19, 2), ": ");
}

}  // namespace
