// The real program, started as the system starts it: it forks itself into
// the background, so the test makes itself the subreaper of its
// descendants to collect the daemon's exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>

#include "harlind/tests/DaemonFixture.h"
#include "testsupport/TempDir.h"

namespace harlind {
namespace {

using namespace std::chrono_literals;
using testing::CompassDrivers;
using testing::CountsForPoint;
using testing::DriverScript;
using testsupport::PlatformRootDir;

// An upper limit only, as the waits end once their condition holds.
constexpr auto kWait = 30s;

// Starts the real program in a temporary platform root and keeps track of its processes. Launch
// records the launcher, DaemonPid finds the daemon through the device it opens, and Reap collects
// whatever has ended. A daemon found by DaemonPid is killed in TearDown if a test leaves it
// running.
class HarlindProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before Launch: the daemon loses its parent when the launcher exits, and only a
        // subreaper then inherits it and can wait for it.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        root_.MakeDirs("data/misc/sensors");
    }
    void TearDown() override {
        for (pid_t pid : daemons_) {
            ::kill(pid, SIGKILL);
        }
        // A count of 0 means no target number, so this collects until no child is left or five
        // seconds have passed.
        Reap(0, 5s);
    }

    void Launch() {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The program's standard output goes to a file in the root, where a test can read it
            // after the exit.
            int out = ::open(root_.Sub("harlind.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                ::dup2(out, 1);
            }
            ::execl(HARLIND_PROGRAM, "harlind", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        launcher_ = child;
    }

    // Collects exit statuses of descendants until `count` have ended or the
    // time is up.
    std::map<pid_t, int> Reap(size_t count, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // reaped_ keeps its entries between calls, so the count includes processes collected
        // earlier.
        while (reaped_.size() < count || count == 0) {
            int status = 0;
            pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid > 0) {
                reaped_[pid] = status;
                // A collected pid may be given to another process, so it must not stay on the list
                // that TearDown kills.
                daemons_.erase(std::remove(daemons_.begin(), daemons_.end(), pid), daemons_.end());
                continue;
            }
            // waitpid returns 0 while children are still running and a negative value when none is
            // left, in which case waiting longer is pointless.
            if (pid < 0 || std::chrono::steady_clock::now() > deadline) {
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        return reaped_;
    }

    // The daemon's exit status (the launcher's is 0); -1 when it did not end.
    int DaemonExit(std::chrono::milliseconds timeout) {
        // Two exits are expected, the launcher's and the daemon's, and they can arrive in either
        // order.
        auto reaped = Reap(2, timeout);
        for (const auto& [pid, status] : reaped) {
            if (pid != launcher_) {
                // Death by signal is moved above the range of exit codes: SIGKILL gives 1009,
                // which no exit status from 0 to 255 can equal.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            }
        }
        return -1;
    }

    std::string Log() const { return root_.ReadFile("data/misc/sensors/harlind.log"); }

    // The pid of the process that opened the control device.
    pid_t DaemonPid(platform::FakeDevice& ctrl) {
        // Stays 0 if nothing opens the device in time. Callers must check for that, because kill
        // with pid 0 signals the test's own process group.
        pid_t pid = 0;
        ctrl.WaitFor(
            [&](const auto& calls) {
                for (const auto& call : calls) {
                    if (call.kind == platform::FakeDevice::CallKind::kOpen && call.pid > 0) {
                        pid = call.pid;
                        return true;
                    }
                }
                return false;
            },
            kWait);
        if (pid > 0) {
            daemons_.push_back(pid);
        }
        return pid;
    }

    bool WaitForYpr(DriverScript& script, platform::FakeDevice& ctrl,
                    const std::function<bool(const YprRecord&)>& predicate) {
        return ctrl.WaitFor(
            [&](const auto&) {
                // The predicate runs with the script locked, so it may read the script but must
                // not lock it.
                std::lock_guard lock(script.mutex);
                return !script.yprs.empty() && predicate(script.yprs.back());
            },
            kWait);
    }

    PlatformRootDir root_;
    pid_t launcher_ = 0;
    std::vector<pid_t> daemons_;
    std::map<pid_t, int> reaped_;
};

TEST_F(HarlindProgramTest, missing_control_device_is_reported_and_the_daemon_ends) {
    Launch();
    // An exit value of -1 arrives as 255, since only its low eight bits are reported.
    EXPECT_EQ(DaemonExit(kWait), 255);
    ASSERT_EQ(reaped_.count(launcher_), 1U);
    // The launcher succeeds although the daemon fails, so whoever starts the program learns of the
    // failure only from the log.
    EXPECT_EQ(WEXITSTATUS(reaped_[launcher_]), 0);
    std::string log = Log();
    EXPECT_NE(log.find("harlind started. version: 4.21\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ecs_ctrl fd: -1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ecs_ctrl open failed\n"), std::string::npos) << log;
}

TEST_F(HarlindProgramTest, unreadable_magnetometer_is_reported_and_the_daemon_ends) {
    DriverScript script;
    CompassDrivers drivers(script);
    // Set before the drivers start, so the daemon cannot open the device before the refusal is in
    // place.
    drivers.mag().OnOpen([](int) { return -EACCES; });
    ASSERT_EQ(drivers.Start(), 0);
    Launch();
    EXPECT_EQ(DaemonExit(kWait), 255);
    EXPECT_NE(Log().find("open mag dev failed\n"), std::string::npos) << Log();
    // It tried once and gave up: no polling of a driver it cannot use.
    EXPECT_EQ(drivers.ctrl().IoctlCount(kEcompassIocGetDelay), 0U);
}

TEST_F(HarlindProgramTest, stop_signal_syncs_logs_and_exits) {
    DriverScript script;
    script.delay.delay_ms[0] = 5;
    CompassDrivers drivers(script);
    ASSERT_EQ(drivers.Start(), 0);
    Launch();
    pid_t pid = DaemonPid(drivers.ctrl());
    ASSERT_GT(pid, 0);
    // Waiting for three records makes sure the signal arrives while the loop is running and not
    // during startup.
    ASSERT_TRUE(WaitForYpr(script, drivers.ctrl(), [&](const YprRecord&) {
        // Called with the script locked.
        return script.yprs.size() >= 3;
    }));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(DaemonExit(kWait), 0);
    std::string log = Log();
    size_t abort_at = log.find("harlind abort\n");
    ASSERT_NE(abort_at, std::string::npos) << log;
    // Each search starts where the previous text was found, so the order of the lines is checked
    // as well.
    size_t signal_at = log.find("signal: 15\n", abort_at);
    ASSERT_NE(signal_at, std::string::npos) << log;
    EXPECT_NE(log.find("harlind stopped\n", signal_at), std::string::npos) << log;
    // Created under the daemon's zero file-creation mask, yet not
    // writable by others.
    struct stat st {};
    ASSERT_EQ(::stat(root_.Sub("data/misc/sensors/ecs_nvm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660U);
    EXPECT_NE(root_.ReadFile("harlind.out").find("CompassLib init result: 0\n"), std::string::npos);
}

TEST_F(HarlindProgramTest, calibration_survives_a_restart) {
    const std::array<int, 3> centre = {4330, 3870, 4240};
    auto points = testing::SpherePoints(centre, 280, 64);
    std::array<int32_t, 3> learned {};
    {
        DriverScript script;
        // The shortest period keeps the many readings that calibration needs from taking long in
        // real time.
        script.delay.delay_ms[0] = 1;
        script.counts = [points](int n) { return CountsForPoint(points[static_cast<size_t>(n) % points.size()]); };
        CompassDrivers drivers(script);
        ASSERT_EQ(drivers.Start(), 0);
        Launch();
        pid_t pid = DaemonPid(drivers.ctrl());
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitForYpr(script, drivers.ctrl(), [](const YprRecord& r) { return r.orientation_status == 3; }));
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        // The file is read only after the daemon has ended, so nothing can still be changing it.
        ASSERT_EQ(DaemonExit(kWait), 0);
        std::string nvm = root_.ReadFile("data/misc/sensors/ecs_nvm");
        ASSERT_EQ(nvm.size(), 28U);
        for (int axis = 0; axis < 3; ++axis) {
            uint32_t v = 0;
            for (int b = 0; b < 4; ++b) {
                // The centre is stored as little-endian 32-bit values: 4330 is EA 10 00 00, and
                // 0xEA + (0x10 << 8) = 4330. The cast to uint8_t stops a byte such as 0xEA from
                // being sign-extended over the higher bytes.
                v |= static_cast<uint32_t>(static_cast<uint8_t>(nvm[axis * 4 + b])) << (8 * b);
            }
            learned[axis] = static_cast<int32_t>(v);
            EXPECT_NEAR(learned[axis], centre[axis], 2) << axis;
        }
    }
    // Without this the two old entries would satisfy Reap at once, and DaemonExit would report a
    // process of the first run.
    reaped_.clear();
    DriverScript script;
    script.delay.delay_ms[0] = 1;
    const std::array<int, 3> probe = {learned[0] + 512, learned[1] - 256, learned[2]};
    script.counts = [probe](int) { return CountsForPoint(probe); };
    CompassDrivers drivers(script);
    ASSERT_EQ(drivers.Start(), 0);
    Launch();
    pid_t pid = DaemonPid(drivers.ctrl());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForYpr(script, drivers.ctrl(), [](const YprRecord&) { return true; }));
    {
        std::lock_guard lock(script.mutex);
        // The first record and not the latest, because it has to use the stored centre before any
        // new calibration can take place.
        const YprRecord& first = script.yprs.front();
        EXPECT_EQ(first.field[0], DriverFieldUnits(1.0));
        EXPECT_EQ(first.field[1], DriverFieldUnits(-0.5));
        EXPECT_EQ(first.field[2], 0);
    }
    ::kill(pid, SIGTERM);
    EXPECT_EQ(DaemonExit(kWait), 0);
}

}  // namespace
}  // namespace harlind
