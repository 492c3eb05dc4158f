/*
 * Checks ObrinUtil through the files it writes: power control, the USB stack switch and the wake
 * lock. Properties name the power and USB files and the values to write, so each test sets them
 * before calling the matching config method. Regular files show the content left at the end, while
 * FIFOs with reader threads are used where the sequence of writes matters.
 */
#include "bootfsd/ObrinUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Properties.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

// Collects what writers put into a FIFO, in order, until `expected` bytes
// arrived (or a generous time-out passed).
std::string ReadFifo(const std::string& fifo, size_t expected) {
    // Without O_NONBLOCK the open would wait for a writer. If the open fails, the loop is skipped
    // and the result is empty.
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fd >= 0 && data.size() < expected && std::chrono::steady_clock::now() < deadline) {
        char buffer[64];
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            data.append(buffer, static_cast<size_t>(n));
        } else {
            // A read of 0 only means that no writer has the FIFO open right now, and -1 can mean
            // that it is empty. Neither ends the loop, because the writer may close and reopen the
            // FIFO between writes.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return data;
}

// One power command and its effect. The file starts as "-", so a row that expects "-" proves that
// nothing was written.
struct PowerCase {
    const char* name;
    int command;
    bool force;
    const char* powercontrol;  // nullptr: property unset
    int result;
    std::string written;  // final content of the power file

    friend void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.name; }
};

class PowerControlTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerControlTest, writes_the_configured_value) {
    const PowerCase& c = GetParam();
    testsupport::PlatformRootDir root;
    root.WriteFile("sys/modem/power", "-");
    // The property holds the path, the off value and the on value, in that order. The path
    // resolves inside the test root, which is why the file is created there without the leading
    // slash.
    ASSERT_EQ(0, platform::PropertySet("modem.power.device", "/sys/modem/power,0,1"));
    if (c.powercontrol != nullptr) {
        ASSERT_EQ(0, platform::PropertySet("modem.powercontrol", c.powercontrol));
    }
    ObrinUtil util;
    ASSERT_TRUE(util.ObrinModemPowerControlConfig());
    EXPECT_EQ(c.result, util.ObrinModemPowerControl(c.command, c.force));
    EXPECT_EQ(c.written, root.ReadFile("sys/modem/power"));
}

// Without force, both "disabled" and "bootfs_disabled" block the command; with force the property
// is ignored. The cycle row can only show the last value, "1", because the file keeps just the
// final content.
INSTANTIATE_TEST_SUITE_P(
    Commands, PowerControlTest,
    ::testing::Values(PowerCase{"on", 0, true, nullptr, 0, "1"},
                      PowerCase{"off", 1, true, nullptr, 0, "0"},
                      PowerCase{"cycle_ends_on", 2, true, nullptr, 0, "1"},
                      PowerCase{"unknown_command_writes_nothing", 7, true, nullptr,
                                ObrinUtil::kPowerUnknownCommand, "-"},
                      PowerCase{"disabled_without_force", 0, false, "disabled",
                                ObrinUtil::kPowerDisabledByProperty, "-"},
                      PowerCase{"bootfs_disabled_without_force", 0, false, "bootfs_disabled",
                                ObrinUtil::kPowerDisabledByProperty, "-"},
                      PowerCase{"enabled_without_force", 0, false, "enabled", 0, "1"},
                      PowerCase{"force_overrides_the_property", 1, true, "disabled", 0, "0"}),
    [](const ::testing::TestParamInfo<PowerCase>& info) { return std::string(info.param.name); });

// A FIFO keeps both writes of the cycle, where a regular file would show only the second.
TEST(ObrinUtil, power_cycle_writes_off_then_on) {
    testsupport::PlatformRootDir root;
    root.MakeDirs("sys/modem");
    std::string fifo = root.Sub("sys/modem/power");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, platform::PropertySet("modem.power.device", "/sys/modem/power,OFF,ON"));
    ObrinUtil util;
    ASSERT_TRUE(util.ObrinModemPowerControlConfig());
    std::string writes;
    // The reader runs beside the call because opening a FIFO for writing needs a reader at the
    // other end. It waits for 5 bytes, the length of "OFF" plus "ON".
    std::thread reader([&] { writes = ReadFifo(fifo, 5); });
    EXPECT_EQ(0, util.ObrinModemPowerControl(ObrinUtil::kPowerCycle, true));
    // Only after the join may this thread read the string that the reader fills.
    reader.join();
    EXPECT_EQ("OFFON", writes);
}

TEST(ObrinUtil, power_control_not_configured) {
    testsupport::PlatformRootDir root;
    ObrinUtil util;
    EXPECT_FALSE(util.ObrinModemPowerControlConfig());
    EXPECT_EQ(ObrinUtil::kPowerNotConfigured, util.ObrinModemPowerControl(0, true));
    // Two fields instead of three: the on value is missing, so the configuration is refused.
    ASSERT_EQ(0, platform::PropertySet("modem.power.device", "/sys/modem/power,0"));
    EXPECT_FALSE(util.ObrinModemPowerControlConfig());
}

// The config call accepts a well-formed property without looking for the file. The failure shows
// up at the write, which does not create the file either.
TEST(ObrinUtil, power_write_to_a_missing_file_fails) {
    testsupport::PlatformRootDir root;
    ASSERT_EQ(0, platform::PropertySet("modem.power.device", "/sys/none/power,0,1"));
    ObrinUtil util;
    ASSERT_TRUE(util.ObrinModemPowerControlConfig());
    EXPECT_EQ(ObrinUtil::kPowerWriteFailed, util.ObrinModemPowerControl(0, true));
    EXPECT_FALSE(root.Exists("sys/none/power"));
}

TEST(ObrinUtil, usb_stack_switch_only_when_configured) {
    testsupport::PlatformRootDir root;
    root.WriteFile("sys/usb/modem", "");
    ObrinUtil util;
    EXPECT_FALSE(util.ObrinUsbStackConfig());
    // With no configuration this call has to leave the file empty. After the property is set, the
    // same call writes the middle field, "U", and the reload writes the last one, "R".
    util.ObrinUnloadUsbStack();
    EXPECT_EQ("", root.ReadFile("sys/usb/modem"));

    ASSERT_EQ(0, platform::PropertySet("modem.power.usbdevice", "/sys/usb/modem,U,R"));
    EXPECT_TRUE(util.ObrinUsbStackConfig());
    util.ObrinUnloadUsbStack();
    EXPECT_EQ("U", root.ReadFile("sys/usb/modem"));
    util.ObrinReloadUsbStack();
    EXPECT_EQ("R", root.ReadFile("sys/usb/modem"));
}

// Two acquires and two releases give two writes on each side. A regular file could not tell one
// write from two, hence the FIFOs.
TEST(ObrinUtil, uncounted_wake_lock_writes_on_every_acquire_and_release) {
    testsupport::PlatformRootDir root;
    root.MakeDirs("sys/power");
    std::string lock = root.Sub("sys/power/wake_lock");
    std::string unlock = root.Sub("sys/power/wake_unlock");
    ASSERT_EQ(0, mkfifo(lock.c_str(), 0600));
    ASSERT_EQ(0, mkfifo(unlock.c_str(), 0600));
    ObrinUtil util;
    util.ObrinWakeLockRegister("bootfsdLock", false);
    util.ObrinWakeLockRegister("other", true);  // a second registration changes nothing

    std::string locks;
    std::string unlocks;
    // "bootfsdLock" has 11 characters, so two writes make 22 bytes. Each FIFO has its own reader,
    // so that neither the acquire nor the release side is left without one.
    std::thread lock_reader([&] { locks = ReadFifo(lock, 22); });
    std::thread unlock_reader([&] { unlocks = ReadFifo(unlock, 22); });
    util.ObrinWakeLockAcquire();
    util.ObrinWakeLockAcquire();
    util.ObrinWakeLockRelease();
    util.ObrinWakeLockRelease();
    lock_reader.join();
    unlock_reader.join();
    EXPECT_EQ("bootfsdLockbootfsdLock", locks);
    EXPECT_EQ("bootfsdLockbootfsdLock", unlocks);
}

TEST(ObrinUtil, counted_wake_lock_unlocks_at_zero_only) {
    testsupport::PlatformRootDir root;
    root.WriteFile("sys/power/wake_lock", "");
    root.WriteFile("sys/power/wake_unlock", "");
    ObrinUtil util;
    util.ObrinWakeLockRegister("counted", true);
    util.ObrinWakeLockAcquire();
    util.ObrinWakeLockAcquire();
    EXPECT_EQ(2, util.WakeLockCount());
    // The count goes from 2 to 1, so the unlock file must still be empty. The next release reaches
    // 0 and writes the name.
    util.ObrinWakeLockRelease();
    EXPECT_EQ("", root.ReadFile("sys/power/wake_unlock"));
    util.ObrinWakeLockRelease();
    EXPECT_EQ("counted", root.ReadFile("sys/power/wake_unlock"));
    util.ObrinWakeLockRelease();  // below zero: logged, count stays 0
    EXPECT_EQ(0, util.WakeLockCount());
}

}  // namespace
}  // namespace velmora
