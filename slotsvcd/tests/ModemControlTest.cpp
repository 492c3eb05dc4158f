/*
 * Drives ModemControl against fake devices and checks which request reaches which modem.
 * ModemHardware holds the state behind those devices: a test presets it, calls the control and
 * then looks at the result, the changed state or the recorded ioctls. The power control tests at
 * the end add a scripted modem on the GSM port, because CommPort::powerControl combines AT
 * commands with requests to the TD device.
 */
#include "slotsvcd/ModemControl.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "slotsvcd/CommPort.h"
#include "slotsvcd/SlotClock.h"
#include "slotsvcd/tests/ModemRig.h"

namespace slotsvcd {
namespace {

using testing::LogCapture;
using testing::ModemHardware;

struct DeviceFixture {
    testsupport::PlatformRootDir root;
    ModemHardware hardware;
    SteppedClock clock{10};
    ModemControl devices{clock};
};

// Among these pairs the mode is 0 only for 0,0 and 1,1. The pair 2,2 gives 1, so equal numbers
// alone do not decide it.
TEST(ModemControl, slot_switch_mode_from_modem_and_slot) {
    struct Case {
        int modem;
        int slot;
        int mode;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {2, 2, 1}};
    DeviceFixture f;
    for (const Case& c : cases) {
        // A value that no switch can produce, so the mode read afterwards must come from this
        // call.
        f.hardware.SetMode(7);
        ASSERT_EQ(f.devices.setSlotConnectMode(c.modem, c.slot), 1);
        EXPECT_EQ(f.hardware.Mode(), c.mode) << c.modem << "," << c.slot;
        int read = -1;
        EXPECT_EQ(f.devices.getSlotConnectMode(&read), 1);
        EXPECT_EQ(read, c.mode);
    }
}

// The ioctl itself succeeds here; the 0 comes from checking the value it delivered.
TEST(ModemControl, slot_mode_outside_zero_and_one_is_not_a_mode) {
    DeviceFixture f;
    f.hardware.SetMode(5);
    int mode = -1;
    EXPECT_EQ(f.devices.getSlotConnectMode(&mode), 0);
}

// The GSM device is asked with a status code of its own, the TD device with the common one. A type
// outside the three known ones gives 0 for status and for power requests alike.
TEST(ModemControl, power_status_reaches_the_device_of_each_type) {
    DeviceFixture f;
    f.hardware.SetPower(kModemCdma, 1);
    f.hardware.SetPower(kModemGsm, 0);
    f.hardware.SetPower(kModemTd, 1);
    int status = -5;
    EXPECT_EQ(f.devices.getCdmaModemStatus(kModemCdma, &status), 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(f.devices.getCdmaModemStatus(kModemGsm, &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(f.devices.getCdmaModemStatus(kModemTd, &status), 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(f.hardware.gsm.IoctlCount(kIoctlGsmPowerStatus), 1u);
    EXPECT_EQ(f.hardware.td.IoctlCount(kIoctlPowerStatus), 1u);
    LogCapture log;
    EXPECT_EQ(f.devices.getCdmaModemStatus(3, &status), 0);
    EXPECT_TRUE(log.Contains("CP_COMM: getCdmaModemStatus, error modemType = 3."));

    EXPECT_EQ(f.devices.operateModemPower(kModemTd, kIoctlPowerOff), 1);
    EXPECT_EQ(f.hardware.Power(kModemTd), 0);
    EXPECT_EQ(f.devices.operateModemPower(9, kIoctlPowerOn), 0);
}

// Without a ModemHardware no device can be opened. The status is overwritten with -1, so the old 3
// does not survive a failed query, and the open is tried three times. A failed voltage reading
// returns 0, which lies below kLowBatteryVoltage.
TEST(ModemControl, missing_devices_fail_with_their_log_lines) {
    LogCapture log;
    testsupport::PlatformRootDir root;
    SteppedClock clock{10};
    ModemControl devices(clock);
    int status = 3;
    EXPECT_EQ(devices.getCdmaModemStatus(kModemCdma, &status), 0);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(log.Count("CP_COMM: open /dev/modem-evdo failed"), 3u);
    EXPECT_EQ(devices.setSlotConnectMode(0, 1), 0);
    int mode = -1;
    EXPECT_EQ(devices.getSlotConnectMode(&mode), 0);
    EXPECT_EQ(devices.getBatteryVolt(), 0);
    EXPECT_TRUE(log.Contains("CP_COMM: getBatteryVolt, open fd failed."));
    EXPECT_EQ(devices.operateModemPower(kModemCdma, kIoctlPowerOn), 0);
    EXPECT_TRUE(log.Contains("CP_COMM: fd open failed."));
}

TEST(ModemControl, battery_voltage_and_td_requests) {
    DeviceFixture f;
    f.hardware.SetBattery(3700);
    EXPECT_EQ(f.devices.getBatteryVolt(), 3700);
    EXPECT_EQ(f.devices.tdPortPrepare(), 1);
    EXPECT_EQ(f.devices.tdReset(), 1);
    EXPECT_EQ(f.hardware.td.IoctlCount(kIoctlTdPortPrepare), 1u);
    EXPECT_EQ(f.hardware.td.IoctlCount(kIoctlTdReset), 1u);
}

// The base is built first, so its root directory exists when the link is made. With answers set to
// false the modem receives commands but stays silent.
struct PowerControlFixture : DeviceFixture {
    explicit PowerControlFixture(bool answers)
        : gsm([answers](const std::string&) { return answers ? "\r\nOK\r\n" : ""; }) {
        std::filesystem::create_symlink(gsm.slave_path(), root.Sub("dev/ttyHS0"));
    }
    testing::ScriptedModem gsm;
    SlotContext context{clock};
};

TEST(CommPort, power_control_switches_the_td_modem_off_in_order) {
    PowerControlFixture f(true);
    f.hardware.SetPower(kModemTd, 1);
    CommPort port(f.context, f.devices);
    EXPECT_EQ(port.powerControl(), 0);
    EXPECT_EQ(f.hardware.Power(kModemTd), 0);
    std::vector<uint32_t> codes;
    // The fake device records other kinds of calls as well; only the ioctls matter for the order.
    for (const auto& call : f.hardware.td.Calls()) {
        if (call.kind == platform::FakeDevice::CallKind::kIoctl) {
            codes.push_back(call.code);
        }
    }
    // More than four are allowed, since the status may be read repeatedly until the modem is off.
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(codes[0], kIoctlTdPowerOffPrepare);
    EXPECT_EQ(codes[1], kIoctlTdPortPrepare);
    EXPECT_EQ(codes[2], kIoctlSoftwarePowerOff);
    EXPECT_EQ(codes[3], kIoctlPowerStatus);
    // A single answered AT is enough to go on to AT^DSOFF.
    EXPECT_EQ(f.gsm.Commands(), (std::vector<std::string>{"AT", "AT^DSOFF"}));
}

// After four unanswered AT commands the result is -1, and the software power-off request is not
// sent.
TEST(CommPort, power_control_without_at_answer_gives_up) {
    LogCapture log;
    PowerControlFixture f(false);
    f.hardware.SetPower(kModemTd, 1);
    CommPort port(f.context, f.devices);
    EXPECT_EQ(port.powerControl(), -1);
    EXPECT_EQ(f.gsm.CountCommand("AT"), 4u);
    EXPECT_EQ(f.hardware.td.IoctlCount(kIoctlSoftwarePowerOff), 0u);
    EXPECT_TRUE(log.Contains("CP_COMM: [powerControl] AT fail goto error."));
}

}  // namespace
}  // namespace slotsvcd
