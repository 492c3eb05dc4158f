/*
 * Checks how the standby line of the GPS chip is switched, once through a sysfs value file and
 * once through ioctls on the serial port. Files live under a temporary platform root and the port
 * is a fake device, so no hardware is touched. Sleeps go to a recorder instead of waiting, which
 * makes the delays of the power sequence comparable as a list. In the tests Init comes first, then
 * Normal raises the line and Standby lowers it, while the configuration set beforehand chooses
 * path, delay and port.
 */
#include "gpsd/VlmrGpsHalGpio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "platform/PlatformLog.h"
#include "platform/devshim/FakeDevice.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

// Holds the requested delays in call order; the hook is a plain function pointer, so the list has
// to be global.
std::vector<uint32_t> g_sleeps;

void RecordSleep(uint32_t ms) {
    g_sleeps.push_back(ms);
}

class GpioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HalPlatf::ResetConfig();
        HalPlatf::Instance().cLogEnabled = true;
        GpsHalSetLogBackend(&backend_);
        // Platform messages are dropped; the tests look only at what reaches the recording back
        // end.
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        g_sleeps.clear();
        VlmrGpsHalGpio::SetSleepForTest(&RecordSleep);
    }
    // Hooks and configuration are process-wide, so they go back to their defaults before backend_
    // is destroyed.
    void TearDown() override {
        VlmrGpsHalGpio::SetSleepForTest(nullptr);
        platform::SetLogSink(nullptr);
        GpsHalSetLogBackend(nullptr);
        HalPlatf::ResetConfig();
    }
    // The standby value file: written values are appended so that the test
    // sees the whole sequence.
    void UseStandbyFile(const std::string& initial) {
        root_.WriteFile("sys/gpio/value", initial);
        // The configured path is absolute, but it is looked up under the temporary root, where the
        // line above put the file.
        HalCopyText(HalPlatfConfig::Instance().gpioNStdbyPath, 256, "/sys/gpio/value");
    }

    testsupport::PlatformRootDir root_;
    testing::RecordingBackend backend_;
};

TEST_F(GpioTest, sysfs_line_goes_high_after_start_and_low_at_stop) {
    UseStandbyFile("0");
    HalPlatfConfig::Instance().gpioDelayMs = 150;
    VlmrGpsHalGpioSysfs gpio;
    gpio.Init();
    gpio.Normal();
    // The file shows just the latest value, with a newline added by the write.
    EXPECT_EQ(root_.ReadFile("sys/gpio/value"), "1\n");
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{150})) << "the configured power-enable delay";
    EXPECT_EQ(backend_.Count("Power enable delay: 150ms"), 1);
    gpio.Standby();
    EXPECT_EQ(root_.ReadFile("sys/gpio/value"), "0\n");
    EXPECT_EQ(g_sleeps.size(), 1u) << "standby does not wait";
}

// A line that already reads 1 is first driven to 0 and held for 50 ms, so that the chip sees a
// rising edge. Then it is set to 1, followed by the 120 ms that apply when no delay is configured.
TEST_F(GpioTest, a_line_left_high_is_cleared_first) {
    UseStandbyFile("1");
    VlmrGpsHalGpioSysfs gpio;
    gpio.Init();
    gpio.Normal();
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{50, 120}));
    EXPECT_EQ(backend_.Count("ClearNstdbyPin() delay: 50ms"), 1);
    const std::vector<testing::RecordingBackend::Line> lines = backend_.Lines();
    std::vector<std::string> writes;
    for (const auto& line : lines) {
        // The file would show only the final 1, so the order of the two writes is taken from the
        // log.
        if (line.text.find("WriteSysfs pin [1]") != std::string::npos) {
            writes.push_back(line.text);
        }
    }
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_NE(writes[0].find("value[0]"), std::string::npos);
    EXPECT_NE(writes[1].find("value[1]"), std::string::npos);
}

// The delay is held between 0 and 500 ms: 501 becomes 500 and -5 becomes 0. A delay of 0 still
// makes one sleep call, so the list has one entry in each case.
TEST_F(GpioTest, power_enable_delay_is_bounded) {
    const struct {
        int32_t configured;
        uint32_t slept;
    } cases[] = {{0, 0}, {500, 500}, {501, 500}, {100000, 500}, {-5, 0}};
    for (const auto& c : cases) {
        // The previous case left the line at 1, which would add the 50 ms clearing to the list.
        UseStandbyFile("0");
        HalPlatfConfig::Instance().gpioDelayMs = c.configured;
        g_sleeps.clear();
        VlmrGpsHalGpioSysfs gpio;
        gpio.Init();
        gpio.Normal();
        EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{c.slept})) << c.configured;
    }
}

// With no path configured, the read, the set and the clear each log a message, yet the
// power-enable delay is still kept.
TEST_F(GpioTest, missing_line_is_logged_and_the_sequence_goes_on) {
    VlmrGpsHalGpioSysfs gpio;
    gpio.Init();
    gpio.Normal();
    gpio.Standby();
    EXPECT_EQ(backend_.Count("No GPIO file for 1"), 3) << "read, set and clear";
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{120})) << "an unreadable line skips the clearing";
    // The same object takes up the new path without another Init. Now a path is known but its file
    // is not there, which gives a different message.
    HalCopyText(HalPlatfConfig::Instance().gpioNStdbyPath, 256, "/sys/gpio/absent");
    gpio.Standby();
    EXPECT_EQ(backend_.Count("Error opening file: /sys/gpio/absent"), 1);
    EXPECT_FALSE(root_.Exists("sys/gpio/absent")) << "no value file is created";
}

// The type text picks the directory, and the state file beside it then replaces the GPIO path.
// Here rfkill3 matches gps despite the newline in its type file.
TEST_F(GpioTest, rfkill_type_selects_the_state_file) {
    root_.WriteFile("sys/class/rfkill/rfkill0/type", "bluetooth\n");
    root_.WriteFile("sys/class/rfkill/rfkill0/state", "0");
    root_.WriteFile("sys/class/rfkill/rfkill3/type", "gps\n");
    root_.WriteFile("sys/class/rfkill/rfkill3/state", "0");
    // The matching type in a directory not named rfkill must not be chosen.
    root_.WriteFile("sys/class/rfkill/other/type", "gps\n");
    UseStandbyFile("0");
    HalCopyText(HalPlatfConfig::Instance().rfkillNStdby, 32, "gps");
    VlmrGpsHalGpioSysfs gpio;
    gpio.Init();
    gpio.Normal();
    EXPECT_STREQ(gpio.ResolvedStandbyPath(), "/sys/class/rfkill/rfkill3/state");
    EXPECT_EQ(root_.ReadFile("sys/class/rfkill/rfkill3/state"), "1\n");
    // Still without a newline, so the file was not written at all.
    EXPECT_EQ(root_.ReadFile("sys/class/rfkill/rfkill0/state"), "0");
    EXPECT_EQ(root_.ReadFile("sys/gpio/value"), "0");

    HalCopyText(HalPlatfConfig::Instance().rfkillNStdby, 32, "fm");
    VlmrGpsHalGpioSysfs unmatched;
    unmatched.Init();
    unmatched.Standby();
    EXPECT_STREQ(unmatched.ResolvedStandbyPath(), "/sys/gpio/value") << "no match: the GPIO path";
}

// Pin 5 uses two bits of the word: bit 5 as the mask and bit 13, eight higher, as the value. High
// is therefore 0x20 + 0x2000 = 0x2020, and low keeps only the mask, 0x20.
TEST_F(GpioTest, ioctl_line_sets_mask_and_value_bits) {
    platform::FakeDevice device("/dev/ttyGPS");
    ASSERT_EQ(device.Start(), 0);
    device.OnIoctl([](uint32_t code, uint64_t, std::vector<uint8_t>& arg) {
        if (code == VlmrGpsHalGpioIoctl::kGetRequest && arg.size() == 4) {
            // All lines read as low, so Normal has nothing to clear first and just two set
            // requests are expected.
            arg = {0x00, 0x00, 0x00, 0x00};
        }
        return 0;
    });
    HalCopyText(HalPlatf::Instance().acPortName, HalPlatfValues::kShortText, "/dev/ttyGPS");
    VlmrGpsHalGpioIoctl gpio(5);
    gpio.Init();
    gpio.Normal();
    gpio.Standby();
    std::vector<uint32_t> words;
    for (const auto& call : device.Calls()) {
        if (call.kind == platform::FakeDevice::CallKind::kIoctl &&
            call.code == VlmrGpsHalGpioIoctl::kSetRequest && call.data.size() == 4) {
            // Puts the four bytes together with the lowest first; the cast keeps the top byte's
            // shift out of signed arithmetic.
            words.push_back(call.data[0] | call.data[1] << 8 | call.data[2] << 16 |
                            static_cast<uint32_t>(call.data[3]) << 24);
        }
    }
    EXPECT_EQ(words, (std::vector<uint32_t>{0x2020, 0x20}));
    EXPECT_EQ(backend_.Count("GPIO 5 set to 1"), 1);
    EXPECT_EQ(backend_.Count("GPIO 5 set to 0"), 1);
    device.Stop();
}

// The value bit sits eight above the mask bit, so pin 23 would use bit 31, the last of the word,
// and pin 24 would need bit 32.
TEST_F(GpioTest, ioctl_pins_beyond_the_word_are_refused) {
    HalCopyText(HalPlatf::Instance().acPortName, HalPlatfValues::kShortText, "/dev/ttyGPS");
    VlmrGpsHalGpioIoctl gpio(24);
    gpio.Init();
    gpio.Normal();
    EXPECT_EQ(backend_.Count("ioctl: pin 24 out of range"), 1);
}

}  // namespace
}  // namespace velmora
