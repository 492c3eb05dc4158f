#include "logrelay/LogCapture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logrelay/tests/RelayFixture.h"
#include "platform/Properties.h"

namespace logrelay {
namespace {

using testing::ListDir;
using testing::RelayRoot;

constexpr uint64_t kPlenty = 1ull << 40;
// Exactly the limit, which still counts as short because the limit itself is included.
constexpr uint64_t kShort = kMinFreeSpaceBytes;

// A free-space probe that answers from a script of values, repeating the last.
LogCapture::FreeSpaceProbe ScriptedSpace(std::vector<uint64_t> answers) {
    // The counter is shared, so a copy of the probe goes on where the script stands and does not
    // start over.
    auto calls = std::make_shared<size_t>(0);
    return [answers, calls](const std::string&, uint64_t* bytes) {
        // With two answers the first call gets index 0 and each later one index 1. The script must
        // not be empty, since size() - 1 would then wrap around and the index would run past the
        // end.
        const size_t index = std::min(*calls, answers.size() - 1);
        ++*calls;
        *bytes = answers[index];
        return true;
    };
}

TEST(LogCapture, start_results_follow_the_configuration) {
    const struct {
        const char* name;
        bool enabled;
        std::string path;
        const char* type;
        std::vector<uint64_t> space;
        int result;
    } cases[] = {
        {"disabled", false, "/sdcard/log", "63", {kPlenty}, kStartDisabled},
        {"relative path", true, "sdcard/log", "63", {kPlenty}, kStartNoDirectory},
        {"no type", true, "/sdcard/log", "0", {kPlenty}, kStartNoDirectory},
        {"bad type", true, "/sdcard/log", "sixty", {kPlenty}, kStartNoDirectory},
        {"no space", true, "/sdcard/log", "63", {kShort}, kStartNoSpace},
    };
    // Each row gets a fresh root, so no property or file of one case reaches the next. A refused
    // start must also leave no child recorded and no tool called.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelayRoot root;
        root.SetProperty(kPropEnable, c.enabled ? "1" : "0");
        root.SetProperty(kPropPath, c.path);
        root.SetProperty(kPropType, c.type);
        LogCapture capture("logrelay");
        capture.SetFreeSpaceProbe(ScriptedSpace(c.space));
        EXPECT_EQ(capture.StartRedirect(), c.result);
        EXPECT_EQ(capture.LoggingCount(), 0);
        EXPECT_TRUE(ListDir(root.Sub("calls")).empty());
    }
}

// A type mask of 0 gives the same result as an unusable path, so the directory's existence is what
// shows how far the start got.
TEST(LogCapture, no_type_fails_only_after_the_directory_was_made) {
    RelayRoot root;
    root.Configure(true, 0);
    LogCapture capture("logrelay");
    EXPECT_EQ(capture.StartRedirect(), kStartNoDirectory);
    EXPECT_TRUE(root.Exists("sdcard/log"));
}

TEST(LogCapture, marker_file_writes_the_default_configuration_once) {
    RelayRoot root;
    root.WriteFile("system/bin/logrelay.enable", "");
    LogCapture capture("logrelay");
    capture.ReadConfiguration();
    EXPECT_TRUE(capture.config().enabled);
    EXPECT_EQ(platform::PropertyGet(kPropEnable), "1");
    EXPECT_EQ(platform::PropertyGet(kPropPath), "/sdcard/log");
    EXPECT_EQ(platform::PropertyGet(kPropFormat), "time");
    EXPECT_EQ(platform::PropertyGet(kPropPriority), "Verbose");
    EXPECT_EQ(platform::PropertyGet(kPropType), "63");

    // A value that is set stays, marker or not.
    root.SetProperty(kPropEnable, "0");
    // The first read wrote "1" to the property; this second one finds "0" and must neither enable
    // the capture nor write the default again.
    capture.ReadConfiguration();
    EXPECT_FALSE(capture.config().enabled);
    EXPECT_EQ(platform::PropertyGet(kPropEnable), "0");
}

TEST(LogCapture, without_marker_capture_is_off_by_default) {
    RelayRoot root;
    LogCapture capture("logrelay");
    capture.ReadConfiguration();
    EXPECT_FALSE(capture.config().enabled);
    EXPECT_EQ(capture.config().log_dir, "/sdcard/log");
    // 63 has bits 0 to 5 set, which selects the types from kMain to kSyslog and leaves out the two
    // modem types.
    EXPECT_EQ(capture.config().type_mask, 63);
    // The defaults apply in memory only; without the marker the enable property is left unset.
    EXPECT_EQ(platform::PropertyGet(kPropEnable), "");
}

TEST(LogCapture, low_space_deletes_capture_files_but_keeps_the_directory) {
    RelayRoot root;
    root.Configure(true, 1);
    root.WriteFile("sdcard/log/1221103000.main.txt", "old capture");
    root.WriteFile("sdcard/log/1221103000.net.pcap", "old capture");
    root.WriteFile("sdcard/log/logbak/1220090000/1220090000.main.txt", "backup");
    root.WriteFile("sdcard/log/logbak/1220090000.tar.gz", "archive");
    root.WriteFile("sdcard/log/notes.txt", "someone else's");
    root.WriteFile("sdcard/log/photos/a.jpg", "someone else's");
    LogCapture capture("logrelay");
    // The first answer is short and triggers the deletion, the second is ample and lets the start
    // go on. With ample space from the beginning the old files would not be touched.
    capture.SetFreeSpaceProbe(ScriptedSpace({kShort, kPlenty}));
    ASSERT_EQ(capture.StartRedirect(), kStartOk);
    capture.stop_redirect_log();
    capture.WaitAllChildren();

    EXPECT_FALSE(root.Exists("sdcard/log/1221103000.main.txt"));
    EXPECT_FALSE(root.Exists("sdcard/log/1221103000.net.pcap"));
    EXPECT_FALSE(root.Exists("sdcard/log/logbak/1220090000"));
    EXPECT_FALSE(root.Exists("sdcard/log/logbak/1220090000.tar.gz"));
    // Files that do not carry a capture's name, and directories other than the backup one, must
    // survive the cleanup.
    EXPECT_TRUE(root.Exists("sdcard/log/notes.txt"));
    EXPECT_TRUE(root.Exists("sdcard/log/photos/a.jpg"));
}

TEST(LogCapture, still_short_space_starts_nothing) {
    RelayRoot root;
    root.Configure(true, 63);
    root.WriteFile("sdcard/log/notes.txt", "kept");
    LogCapture capture("logrelay");
    // The script repeats its last value, so space is still short after the cleanup and the start
    // gives up.
    capture.SetFreeSpaceProbe(ScriptedSpace({kShort}));
    EXPECT_EQ(capture.StartRedirect(), kStartNoSpace);
    EXPECT_EQ(capture.LoggingCount(), 0);
    EXPECT_TRUE(ListDir(root.Sub("calls")).empty());
    EXPECT_TRUE(root.Exists("sdcard/log/notes.txt"));
}

TEST(LogCapture, start_while_running_stops_the_earlier_children_first) {
    RelayRoot root;
    root.Configure(true, 1);
    LogCapture capture("logrelay");
    capture.SetFreeSpaceProbe(ScriptedSpace({kPlenty}));
    ASSERT_EQ(capture.StartRedirect(), kStartOk);
    // The id has to be kept here, because the second start replaces the recorded one.
    const pid_t first = capture.log_type(kMain).pid;
    ASSERT_GT(first, 0);
    ASSERT_EQ(capture.StartRedirect(), kStartOk);
    // The second start has to wait for the old child, not just signal it, or the process could
    // still exist at this point.
    EXPECT_TRUE(testing::ProcessGone(first));
    EXPECT_NE(capture.log_type(kMain).pid, first);
    capture.stop_redirect_log();
    capture.WaitAllChildren();
    EXPECT_EQ(capture.LoggingCount(), 0);
}

TEST(LogCapture, modem_types_start_their_tools_and_stop_runs_their_stop_commands) {
    RelayRoot root;
    // 0xC0 is 64 + 128, bits 6 and 7, which are kMdmlog and kMvlog; hence the count of 2 below.
    root.Configure(true, 0xC0);
    LogCapture capture("logrelay");
    capture.SetFreeSpaceProbe(ScriptedSpace({kPlenty}));
    ASSERT_EQ(capture.StartRedirect(), kStartOk);
    EXPECT_EQ(capture.LoggingCount(), 2);
    // The tools run as separate processes, so their calls may show up some time after
    // StartRedirect has returned.
    ASSERT_TRUE(root.WaitForCalls("mdm_diaglog", 1));
    ASSERT_TRUE(root.WaitForCalls("diagcmd", 1));
    EXPECT_EQ(root.Calls("mdm_diaglog")[0].args,
              (std::vector<std::string>{"-o", root.LogDir() + "/"}));
    EXPECT_EQ(root.Calls("diagcmd")[0].args, (std::vector<std::string>{"start", "FS"}));

    capture.stop_redirect_log();
    capture.WaitAllChildren();
    ASSERT_TRUE(root.WaitForCalls("busybox", 1));
    EXPECT_EQ(root.Calls("busybox")[0].args,
              (std::vector<std::string>{"pkill", "-9", "mdm_diaglog"}));
    ASSERT_TRUE(root.WaitForCalls("diagcmd", 2));
    // The start call is in the list too, so the stop call is looked for among all of them,
    // whatever its position.
    bool saw_stop = false;
    for (const auto& call : root.Calls("diagcmd")) {
        saw_stop = saw_stop || call.args == std::vector<std::string>{"stop", "FS"};
    }
    EXPECT_TRUE(saw_stop);
}

TEST(LogCapture, clearing_buffers_runs_one_logcat_per_buffer_and_waits) {
    RelayRoot root;
    root.Configure(true, 63);
    LogCapture capture("myname");
    capture.ClearLogcatBuffers();
    // No WaitForCalls is needed: ClearLogcatBuffers returns only after its children have ended,
    // which the check for gone processes confirms.
    const auto calls = root.Calls("logcat");
    ASSERT_EQ(calls.size(), 4u);
    std::vector<std::string> buffers;
    for (const auto& call : calls) {
        ASSERT_EQ(call.args.size(), 3u);
        EXPECT_EQ(call.args[0], "-c");
        EXPECT_EQ(call.args[1], "-b");
        buffers.push_back(call.args[2]);
        EXPECT_TRUE(testing::ProcessGone(call.pid));
    }
    // Sorted so that the test does not depend on the order in which the buffers are cleared.
    std::sort(buffers.begin(), buffers.end());
    EXPECT_EQ(buffers, (std::vector<std::string>{"events", "main", "radio", "system"}));
}

// Runs the same cycle twice, with a working and a failing copy tool. An original may go only after
// its copy or archive has succeeded, so the failing round must end with the capture still in the
// log directory.
TEST(LogCapture, move_and_archive_keep_the_capture_until_it_is_safely_elsewhere) {
    for (const bool broken_tools : {false, true}) {
        SCOPED_TRACE(broken_tools ? "failing copy tool" : "working copy tool");
        RelayRoot root;
        // 0x11 is 1 + 16, bits 0 and 4: kMain, run by logcat, and kNetlog, run by tcpdump.
        root.Configure(true, 0x11);
        if (broken_tools) {
            root.BreakBusybox();
        }
        LogCapture capture("logrelay");
        capture.SetFreeSpaceProbe(ScriptedSpace({kPlenty}));
        ASSERT_EQ(capture.StartRedirect(), kStartOk);
        // Both tools must have come up before the stop, or SIGTERM could end them before they had
        // done anything to check.
        ASSERT_TRUE(root.WaitForCalls("logcat", 1));
        ASSERT_TRUE(root.WaitForCalls("tcpdump", 1));
        capture.stop_redirect_log();
        capture.WaitAllChildren();
        // The stamp is read after the stop, because only then does the current stamp become the
        // last one, which the move and the archive work on.
        const std::string stamp = capture.last_stamp();
        ASSERT_EQ(stamp.size(), 10u);
        root.WriteFile("sdcard/log/unrelated.txt", "stays");

        capture.MoveLastCapture();
        const std::string backup = "sdcard/log/logbak/" + stamp + "/";
        EXPECT_TRUE(root.Exists("sdcard/log/unrelated.txt"));
        if (broken_tools) {
            EXPECT_TRUE(root.Exists("sdcard/log/" + stamp + ".main.txt"));
            EXPECT_TRUE(root.Exists("sdcard/log/" + stamp + ".net.pcap"));
        } else {
            EXPECT_FALSE(root.Exists("sdcard/log/" + stamp + ".main.txt"));
            EXPECT_FALSE(root.Exists("sdcard/log/" + stamp + ".net.pcap"));
            // The content is checked as well, since an empty file of the right name would not show
            // that the copy worked.
            EXPECT_NE(root.ReadFile(backup + stamp + ".main.txt").find("captured by"),
                      std::string::npos);
            EXPECT_TRUE(root.Exists(backup + stamp + ".net.pcap"));
        }

        capture.ArchiveLastCapture();
        const std::string archive = "sdcard/log/logbak/" + stamp + ".tar.gz";
        if (broken_tools) {
            EXPECT_FALSE(root.Exists(archive));
            // Without an archive the backup directory must stay, as it is removed only once it has
            // been packed.
            EXPECT_TRUE(root.Exists(backup));
        } else {
            EXPECT_TRUE(root.Exists(archive));
            EXPECT_FALSE(root.Exists(backup));
        }
    }
}

// No capture has been started and stopped, so there is no last stamp. Both calls must return
// before they create the backup directory or run a tool.
TEST(LogCapture, move_without_a_finished_capture_touches_nothing) {
    RelayRoot root;
    root.Configure(true, 63);
    root.WriteFile("sdcard/log/notes.txt", "stays");
    LogCapture capture("logrelay");
    capture.ReadConfiguration();
    capture.MoveLastCapture();
    capture.ArchiveLastCapture();
    EXPECT_TRUE(root.Exists("sdcard/log/notes.txt"));
    EXPECT_FALSE(root.Exists("sdcard/log/logbak"));
    EXPECT_TRUE(ListDir(root.Sub("calls")).empty());
}

TEST(LogCapture, copying_data_logs_deletes_only_what_was_copied) {
    for (const bool broken_tools : {false, true}) {
        SCOPED_TRACE(broken_tools ? "failing copy tool" : "working copy tool");
        RelayRoot root;
        root.Configure(true, 63);
        if (broken_tools) {
            root.BreakBusybox();
        }
        // Creates the log directory, which nothing else does here because StartRedirect is not
        // called.
        root.WriteFile("sdcard/log/.keep", "");
        root.WriteFile("data/log/a.txt", "aaa");
        root.WriteFile("data/log/b.system.txt", "bb");
        LogCapture capture("logrelay");
        capture.ReadConfiguration();
        capture.CopyDataLogs();
        if (broken_tools) {
            EXPECT_EQ(root.ReadFile("data/log/a.txt"), "aaa");
            EXPECT_EQ(root.ReadFile("data/log/b.system.txt"), "bb");
        } else {
            EXPECT_EQ(root.ReadFile("sdcard/log/a.txt"), "aaa");
            EXPECT_EQ(root.ReadFile("sdcard/log/b.system.txt"), "bb");
            // Once every file has been copied, the emptied source directory goes as well.
            EXPECT_FALSE(root.Exists("data/log"));
        }
    }
}

// The outcome is decided file by file: a.txt is copied and deleted, while the file in the
// subdirectory is not copied and so stays where it was.
TEST(LogCapture, copying_data_logs_keeps_what_the_copy_tool_cannot_take) {
    RelayRoot root;
    root.Configure(true, 63);
    root.WriteFile("sdcard/log/.keep", "");
    root.WriteFile("data/log/a.txt", "aaa");
    root.WriteFile("data/log/sub/deep.txt", "deep");
    LogCapture capture("logrelay");
    capture.ReadConfiguration();
    capture.CopyDataLogs();
    EXPECT_EQ(root.ReadFile("sdcard/log/a.txt"), "aaa");
    EXPECT_FALSE(root.Exists("data/log/a.txt"));
    EXPECT_EQ(root.ReadFile("data/log/sub/deep.txt"), "deep");
}

TEST(LogCapture, data_log_files_lose_their_world_access) {
    RelayRoot root;
    root.WriteFile("data/log/a.txt", "x");
    root.WriteFile("data/log/b.bin", "x");
    // The modes are set explicitly because those of newly created files depend on the umask of the
    // test run.
    chmod(root.Sub("data/log").c_str(), 0777);
    chmod(root.Sub("data/log/a.txt").c_str(), 0666);
    chmod(root.Sub("data/log/b.bin").c_str(), 0644);
    RestrictDataLogPermissions();
    struct stat st;
    ASSERT_EQ(stat(root.Sub("data/log").c_str(), &st), 0);
    // The directory and a.txt lose the last digit of their modes, 0777 to 0770 and 0666 to 0660,
    // whereas b.bin keeps 0644.
    EXPECT_EQ(st.st_mode & 07777, 0770u);
    ASSERT_EQ(stat(root.Sub("data/log/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    ASSERT_EQ(stat(root.Sub("data/log/b.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(LogCapture, delete_tree_removes_nested_directories) {
    testsupport::TempDir dir;
    dir.WriteFile("t/a.txt", "1");
    dir.WriteFile("t/b/c/d.txt", "2");
    dir.MakeDirs("t/e");
    EXPECT_TRUE(DeleteTree(dir.Sub("t")));
    EXPECT_FALSE(dir.Exists("t"));
    // The path no longer exists, and a second deletion reports that as a failure.
    EXPECT_FALSE(DeleteTree(dir.Sub("t")));
}

// Builds a small tree shaped like /proc. Both the name and the relation to the owner must match:
// 200 is a child of 50 but not a toolbox, and 100 is a toolbox with another parent.
TEST(LogCapture, finds_only_its_own_kernel_log_reader) {
    testsupport::TempDir proc;
    proc.WriteFile("100/status", "Name:\ttoolbox\nState:\tS\nPPid:\t1\n");
    proc.WriteFile("200/status", "Name:\tsh\nState:\tS\nPPid:\t50\n");
    proc.WriteFile("201/status", "Name:\ttoolbox\nState:\tS\nPPid:\t50\n");
    proc.WriteFile("300/status", "Name:\ttoolbox\nState:\tS\nPPid:\t9\n");
    proc.WriteFile("self/status", "Name:\ttoolbox\nPPid:\t50\n");
    // A status file without content must be passed over and not end the search.
    proc.WriteFile("400/status", "");
    EXPECT_EQ(FindToolboxProcess(proc.path(), 50), 201);
    // Process 300 is matched as the owner itself, although its parent is 9.
    EXPECT_EQ(FindToolboxProcess(proc.path(), 300), 300);
    // Nothing found gives 0, while an unreadable directory gives -1, so callers can tell the two
    // apart.
    EXPECT_EQ(FindToolboxProcess(proc.path(), 77), 0);
    EXPECT_EQ(FindToolboxProcess(proc.Sub("missing"), 50), -1);
}

TEST(LogCapture, capture_stamp_is_month_day_hour_minute_second) {
    const std::string stamp = MakeCaptureStamp();
    // Five fields of two digits each, padded with zeros: 21 December at 10:30:00 gives 1221103000.
    // Without the padding the length would vary and the fields could not be cut out by position.
    ASSERT_EQ(stamp.size(), 10u);
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
    const int month = std::stoi(stamp.substr(0, 2));
    EXPECT_GE(month, 1);
    EXPECT_LE(month, 12);
}

}  // namespace
}  // namespace logrelay
