/*
 * Runs the real daemon as a child process against a temporary platform root and checks what it
 * does from outside: log text, exit status, files, properties and the traffic on its channels. The
 * fixture first fills the root with boot images, configuration files, power and wake lock files,
 * and links the device names to pseudo-terminals. A test may then alter that tree before it starts
 * the daemon, and afterwards plays the modem through the terminals or reads files back. Daemon and
 * test run concurrently, so tests wait for a log line or poll a condition before relying on its
 * effects.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bootfsd/tests/BootTestSupport.h"
#include "bootfsd/tests/ObexTestSupport.h"
#include "platform/Properties.h"
#include "testsupport/PtyPair.h"
#include "testsupport/TempDir.h"

namespace {

using bootfsd_test::Bt2Image;
using bootfsd_test::BuildWrapped;
using bootfsd_test::PatternBytes;
using bootfsd_test::ScriptedModem;
using bootfsd_test::WrappedSpec;

// The real program, started with the test's platform root; its output goes
// to files in that root.
class DaemonProcess {
  public:
    // Keeps only a reference to `root`, which must therefore outlive this object. The parent
    // returns straight after the fork, so callers have to wait for a log line or an exit before
    // they expect any effect.
    DaemonProcess(const testsupport::TempDir& root, std::vector<std::string> arguments)
        : root_(root) {
        // By convention the first argument is the program itself; execv below also takes its path
        // from there.
        arguments.insert(arguments.begin(), BOOTFSD_PROGRAM);
        pid_ = fork();
        if (pid_ == 0) {
            int out = open(root.Sub("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(root.Sub("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            // The pointers refer to the strings in the child's own copy of `arguments`, which
            // stays alive until execv replaces the process image.
            std::vector<char*> argv;
            for (std::string& argument : arguments) {
                argv.push_back(argument.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv failed. _exit skips the exit handlers and stdio flushing
            // inherited from the test process, which would otherwise run a second time in the
            // child.
            _exit(127);
        }
    }

    // A daemon that sleeps or serves does not end by itself, so it is killed here. The blocking
    // waitpid reaps it, which also means it can no longer touch the root when the fixture is torn
    // down.
    ~DaemonProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Waits until the daemon's log holds `text`.
    bool WaitForLog(const std::string& text) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // The whole file is searched on each pass, so text logged before the call counts as
            // well.
            if (root_.ReadFile("stderr.txt").find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Exit status, or -1 when the process did not end in time.
    int WaitForExit() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once reaped, the process id may be reused by the system; the flag keeps the
                // destructor from signalling it.
                exited_ = true;
                // Death by signal is reported in the shell's manner, so SIGKILL (9) gives 137 and
                // cannot be mistaken for a small exit status of the daemon.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    bool Running() {
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child exists but has not ended.
        return waitpid(pid_, &status, WNOHANG) == 0;
    }

    std::string Log() const { return root_.ReadFile("stderr.txt"); }

  private:
    const testsupport::TempDir& root_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

// Polls `condition` with a generous deadline.
template <typename Condition>
bool Eventually(Condition condition) {
    // The condition is tested before the deadline, so it is evaluated at least once and an already
    // true one returns without sleeping.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// File contents with a valid header: the lengths are derived from the strings, so Wrapped(4,
// "imei") is 32 + 4 = 36 bytes with the payload at offset 32.
std::string Wrapped(uint32_t id, std::string payload, std::string extended = "") {
    WrappedSpec spec;
    spec.id = id;
    spec.payload = std::move(payload);
    spec.extended = std::move(extended);
    return BuildWrapped(spec);
}

// A root in which a normal boot succeeds; tests for failures take something away or pass other
// arguments. The daemon is a local of the test body, so it is gone before these members are
// destroyed.
class BootfsdProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Decimal 66560 is 0x10400, the version the serial boot test later expects in the
        // application image's transfer.
        root.WriteFile("data/rfs/app/secondary_boot.wrapped", Bt2Image("66560", 3000));
        // The two-byte extended header puts the payload at offset 34 of the file.
        app = Wrapped(0, PatternBytes(70000, 11), "XH");
        root.WriteFile("data/rfs/app/modem.wrapped", app);
        root.WriteFile("data/rfs/data/factory/platformConfig.xml", "<hwPlat>HW-7</hwPlat>");
        root.WriteFile("data/rfs/data/factory/calibration_0.bin", "c");
        root.WriteFile("data/rfs/data/factory/deviceConfig.bin", Wrapped(16, "dev"));
        root.WriteFile("data/rfs/data/factory/imei.bin", Wrapped(4, "imei"));
        // Starts with neither of the values named in the power property, so a "1" found later was
        // written by the daemon.
        root.WriteFile("sys/modem/power", "-");
        root.WriteFile("sys/power/wake_lock", "");
        root.WriteFile("sys/power/wake_unlock", "");
        ASSERT_EQ(0, platform::PropertySet("modem.power.device", "/sys/modem/power,0,1"));
        root.MakeDirs("dev");
        // The daemon opens a fixed device name inside the root; the link leads it to the slave end
        // while the test holds the other end.
        ASSERT_EQ(0, symlink(pty.slave_path().c_str(), root.Sub("dev/modem_boot").c_str()));
        ASSERT_EQ(0, symlink(fs_pty.slave_path().c_str(), root.Sub("dev/modem_fs").c_str()));
    }

    testsupport::PlatformRootDir root;
    testsupport::PtyPair pty;
    testsupport::PtyPair fs_pty;
    std::string app;
};

TEST_F(BootfsdProcessTest, boots_the_modem_over_hsi) {
    DaemonProcess daemon(root, {"-p", "/dev/modem_boot", "-f", "/dev/modem_fs"});
    ASSERT_TRUE(daemon.WaitForLog("Will loop waiting for client request")) << daemon.Log();
    // Both values are read without polling, so the daemon must have set them before it logs the
    // line awaited above.
    EXPECT_EQ("1", root.ReadFile("sys/modem/power"));
    EXPECT_EQ("1", platform::PropertyGet("modem.ril.enabled"));

    // Protocol words are four bytes wide here: code 0x7F goes out as 0x7F00AA, low byte first.
    ScriptedModem modem(pty, 4);
    modem.SendCode(0x7F);
    ScriptedModem::Transfer bt2 = modem.ReceiveImage(false, ScriptedModem::AcceptAll());
    ASSERT_TRUE(bt2.ok) << daemon.Log();
    EXPECT_EQ(root.ReadFile("data/rfs/app/secondary_boot.wrapped").substr(32), bt2.payload);

    modem.SendCode(0x7C);
    ScriptedModem::Transfer image = modem.ReceiveImage(true, ScriptedModem::AcceptAll());
    ASSERT_TRUE(image.ok) << daemon.Log();
    EXPECT_EQ(modem.Word(0x75), image.open_word);
    EXPECT_EQ(0x10400u, image.version);
    EXPECT_EQ(app.substr(34), image.payload);
    // The lock is released some time after the last block is acknowledged, hence the polling.
    EXPECT_TRUE(Eventually([&] { return root.ReadFile("sys/power/wake_unlock") == "bootfsdLock"; }))
        << daemon.Log();
    EXPECT_TRUE(
        Eventually([] { return platform::PropertyGet("modem.powercontrol") == "enabled"; }));

    // After the boot the modem reaches its file system.
    bootfsd_test::ObexClient client(fs_pty);
    ASSERT_EQ(0xA0, client.Request(bootfsd_test::ConnectPacket(8192)).code) << daemon.Log();
    // OBEX GET by name; the path is relative to data/rfs in the root. The answer 0x90 (continue)
    // means another GET, without a name, must fetch the rest.
    bootfsd_test::ObexResponse first = client.Request(
        bootfsd_test::Packet(0x83, bootfsd_test::TextHeader(0x01, "data/factory/imei.bin")));
    ASSERT_EQ(0x90, first.code);
    bootfsd_test::ObexResponse body = client.Request(bootfsd_test::Packet(0x83, ""));
    EXPECT_EQ(0xA0, body.code);
    ASSERT_EQ(1u, body.Headers().size());
    // The file is served whole, with its 32-byte header, and not just the payload.
    EXPECT_EQ(Wrapped(4, "imei"), body.Headers()[0].bytes);
}

TEST_F(BootfsdProcessTest, read_error_on_the_boot_channel_ends_the_process_with_5) {
    // An empty regular file stands in for the channel, so a read meets end of file at once.
    root.WriteFile("dev/ended", "");
    DaemonProcess daemon(root, {"-p", "/dev/ended", "-f", "/dev/modem_fs"});
    EXPECT_EQ(5, daemon.WaitForExit()) << daemon.Log();
    EXPECT_NE(std::string::npos, daemon.Log().find("BOOTFSD Fatal Error"));
}

// `result` is the number expected in the log message, not an exit status, since the process stays
// alive. PrintTo lets GoogleTest show the name instead of raw bytes.
struct StartFailureCase {
    const char* name;
    std::vector<std::string> arguments;
    bool remove_bt2;
    int result;
    friend void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }
};

class StartFailureTest : public BootfsdProcessTest,
                         public ::testing::WithParamInterface<StartFailureCase> {};

// Start failures leave the modem powered on and the daemon asleep.
TEST_P(StartFailureTest, powers_the_modem_on_and_sleeps) {
    const StartFailureCase& c = GetParam();
    if (c.remove_bt2) {
        std::remove(root.Sub("data/rfs/app/secondary_boot.wrapped").c_str());
    }
    DaemonProcess daemon(root, c.arguments);
    ASSERT_TRUE(daemon.WaitForLog("BOOTFSD initialized with error " + std::to_string(c.result) +
                                  " - sleeping..."))
        << daemon.Log();
    EXPECT_EQ("1", root.ReadFile("sys/modem/power"));
    EXPECT_TRUE(daemon.Running());
}

INSTANTIATE_TEST_SUITE_P(
    Results, StartFailureTest,
    ::testing::Values(
        StartFailureCase{"usage", {"-f", "/dev/modem_fs"}, false, 1},
        StartFailureCase{
            "no_bootable_files", {"-p", "/dev/modem_boot", "-f", "/dev/modem_fs"}, true, 2},
        StartFailureCase{"boot_server_init_failure",
                         {"-p", "/dev/modem_boot", "-f", "/dev/modem_fs", "--scheme", "3"},
                         false,
                         3}),
    [](const ::testing::TestParamInfo<StartFailureCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in this suffix, which limits
        // what `name` may hold.
        return std::string(info.param.name);
    });

TEST_F(BootfsdProcessTest, usage_is_printed_on_standard_output) {
    DaemonProcess daemon(root, {"-h"});
    ASSERT_TRUE(daemon.WaitForLog("BOOTFSD initialized with error 1")) << daemon.Log();
    EXPECT_EQ(0u, root.ReadFile("stdout.txt").find("Usage:\nbootfsd <options> \n"));
}

}  // namespace

namespace {

TEST_F(BootfsdProcessTest, boots_the_modem_over_shared_memory) {
    // The sizes published in sysfs below must agree with the regular files that take the place of
    // the device nodes.
    constexpr size_t kWindow = 1 << 20;
    root.WriteFile("dev/sorin_bb_priv0", std::string(kWindow, '\0'));
    root.WriteFile("dev/sorin_bb_ipc0", std::string(4096, '\0'));
    const std::string sysfs = "sys/devices/platform/sorin_bb.0";
    root.WriteFile(sysfs + "/priv_size", std::to_string(kWindow) + "\n");
    root.WriteFile(sysfs + "/ipc_size", "4096\n");
    root.WriteFile(sysfs + "/status", "2\n");  // the modem asks for its images at once
    WrappedSpec spec;
    spec.id = 0;
    spec.load_word = 0x80000;
    spec.payload = PatternBytes(5000, 21);
    std::string shm_app = BuildWrapped(spec);
    root.WriteFile("data/rfs/app/modem.wrapped", shm_app);

    DaemonProcess daemon(root, {"--scheme", "2", "-f", "/dev/modem_fs"});
    // The status change is awaited first because the window is read only once, right after it.
    ASSERT_TRUE(Eventually([&] { return root.ReadFile(sysfs + "/status") == "4\n"; }))
        << daemon.Log();
    std::string window = root.ReadFile("dev/sorin_bb_priv0");
    std::string bt2 = root.ReadFile("data/rfs/app/secondary_boot.wrapped");
    EXPECT_EQ(bt2, window.substr(0x1020, bt2.size()));
    // The load word 0x80000 is where the payload lands, so the file's header begins 32 bytes
    // lower, at 0x7FFE0.
    EXPECT_EQ(shm_app, window.substr(0x80000 - 32, shm_app.size()));
    EXPECT_TRUE(daemon.Running());
}

// Same arguments as in the preceding test, but the fixture creates neither the device files nor
// the sysfs entries.
TEST_F(BootfsdProcessTest, shared_memory_boot_without_its_devices_fails_to_start) {
    DaemonProcess daemon(root, {"--scheme", "2", "-f", "/dev/modem_fs"});
    ASSERT_TRUE(daemon.WaitForLog("BOOTFSD initialized with error 3 - sleeping..."))
        << daemon.Log();
    EXPECT_NE(std::string::npos, daemon.Log().find("cannot find shm sysfs interface"));
}

}  // namespace

namespace {

TEST_F(BootfsdProcessTest, file_system_only_serves_at_once) {
    DaemonProcess daemon(root, {"--fs-only", "-f", "/dev/modem_fs", "--version", "0x10200"});
    ASSERT_TRUE(daemon.WaitForLog("BOOTFSD compatibility version used from cmd line: 0x10200"))
        << daemon.Log();
    bootfsd_test::ObexClient client(fs_pty);
    ASSERT_EQ(0xA0, client.Request(bootfsd_test::ConnectPacket(8192)).code) << daemon.Log();
    // A single final PUT carries both the name and the end-of-body data, so the file is complete
    // when the success code arrives.
    EXPECT_EQ(0xA0, client
                        .Request(bootfsd_test::Packet(
                            0x82, bootfsd_test::TextHeader(0x01, "data/new.bin") +
                                      bootfsd_test::BytesHeader(0x49, "fresh")))
                        .code);
    EXPECT_EQ("fresh", root.ReadFile("data/rfs/data/new.bin"));
    // Disconnecting stops the OBEX server, yet the process itself must go on running.
    EXPECT_EQ(0xA0, client.Request(bootfsd_test::Packet(0x81, "")).code);
    ASSERT_TRUE(daemon.WaitForLog("OBEX: Server: stopped")) << daemon.Log();
    EXPECT_TRUE(daemon.Running());
}

}  // namespace

namespace {

TEST_F(BootfsdProcessTest, missing_imei_file_disables_the_ril) {
    std::remove(root.Sub("data/rfs/data/factory/imei.bin").c_str());
    // Preset to "1" so that the "0" seen later can only come from the daemon.
    ASSERT_EQ(0, platform::PropertySet("modem.ril.enabled", "1"));
    DaemonProcess daemon(root, {"-p", "/dev/modem_boot", "-f", "/dev/modem_fs"});
    ASSERT_TRUE(daemon.WaitForLog("Disable RIL")) << daemon.Log();
    EXPECT_TRUE(Eventually([] { return platform::PropertyGet("modem.ril.enabled") == "0"; }));
}

}  // namespace
