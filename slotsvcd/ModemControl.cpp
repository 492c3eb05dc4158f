/*
 * Carries out modem power, slot switch and battery requests as ioctl calls on control devices.
 * Each operation opens its device anew and closes it before returning, so no descriptor outlives a
 * call and the clock is the only state the methods share. Opening or switching is retried in the
 * slot mode and power status methods, with pauses that block the calling thread. Driver error
 * codes are not passed on; callers see just the small result values.
 */
#include "slotsvcd/ModemControl.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/devshim/DeviceIo.h"
#include "slotsvcd/SlotClock.h"
#include "slotsvcd/SlotLog.h"

namespace slotsvcd {
namespace {

constexpr int kDeviceFlags = O_RDWR | O_NONBLOCK | O_NOCTTY;
constexpr int kInitialBatteryVoltage = 0xFFFF;

// An unknown type gives nullptr, which callers must check before they open the path.
const char* DeviceOfType(int modem_type) {
    switch (modem_type) {
        case kModemCdma:
            return kDeviceEvdo;
        case kModemGsm:
            return kDeviceGsm;
        case kModemTd:
            return kDeviceTd;
        default:
            return nullptr;
    }
}

// Owns one descriptor, so every early return in the methods below closes it. Copying is deleted
// because two owners would close the same descriptor twice.
class Device {
  public:
    explicit Device(const char* path) : m_fd(platform::DeviceOpen(path, kDeviceFlags)) {}
    ~Device() {
        if (m_fd >= 0) {
            platform::DeviceClose(m_fd);
        }
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    int fd() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }

  private:
    int m_fd;
};

}  // namespace

int ModemControl::operateModemPower(int modem_type, unsigned long request) {
    SlotLog("CP_COMM: operateModemPower, modemType = %d, cmd = %d++", modem_type,
            static_cast<int>(request));
    const char* path = DeviceOfType(modem_type);
    if (path == nullptr) {
        return 0;
    }
    Device device(path);
    if (!device.ok()) {
        SlotLog("CP_COMM: fd open failed.");
        return 0;
    }
    // The request number encodes a four-byte read-write argument, so the driver needs a valid word
    // to point at even though the result is not used.
    int32_t none = 0;
    int rc = platform::DeviceIoctl(device.fd(), request, &none);
    SlotLog("CP_COMM: operateModemPower--");
    return rc < 0 ? 0 : 1;
}

int ModemControl::getCdmaModemStatus(int modem_type, int* status) {
    const char* path = DeviceOfType(modem_type);
    unsigned long request = modem_type == kModemGsm ? kIoctlGsmPowerStatus : kIoctlPowerStatus;
    if (path == nullptr) {
        SlotLog("CP_COMM: getCdmaModemStatus, error modemType = %d.", modem_type);
        return 0;
    }
    int fd = -1;
    // Up to three opens with a one-second pause before the second and third, so a missing device
    // costs about two seconds. The ioctl itself is issued once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            m_clock.SleepMs(1000);
        }
        fd = platform::DeviceOpen(path, kDeviceFlags);
        if (fd >= 0) {
            SlotLog("CP_COMM: open %s success.", path);
            break;
        }
        SlotLog("CP_COMM: open %s failed", path);
    }
    int32_t value = -1;
    int rc = -1;
    if (fd >= 0) {
        rc = platform::DeviceIoctl(fd, request, &value);
        platform::DeviceClose(fd);
    }
    // A failed ioctl may have left something in the word, so it is set back to -1 before it
    // reaches the caller.
    if (rc < 0) {
        value = -1;
    }
    if (status != nullptr) {
        *status = value;
    }
    return rc < 0 ? 0 : 1;
}

int ModemControl::setSlotConnectMode(int modem, int slot) {
    Device device(kDeviceCard);
    SlotLog("[check_card]:CP_COMM: enter setSlotConnectMode, fd = %d, mid = %d, sid = %d.",
            device.fd(), modem, slot);
    if (!device.ok()) {
        SlotLog("CP_COMM: fd open failed.");
        return 0;
    }
    // Modem 1 with slot 1 gives 0, modem 0 with slot 1 gives 1. Any other pair, such as 2 and 2,
    // also gives 1.
    int32_t mode = ((modem == 0 && slot == 0) || (modem == 1 && slot == 1)) ? 0 : 1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            m_clock.SleepMs(1000);
        }
        // Built anew for each attempt, so a retry sends the intended mode whatever the failed call
        // left in the buffer.
        int32_t words[2] = {mode, 0};
        if (platform::DeviceIoctl(device.fd(), kIoctlSlotMode, words, sizeof(words)) >= 0) {
            return 1;
        }
        SlotLog("CP_COMM: switch slot failed, i = %d.", attempt);
    }
    return 0;
}

int ModemControl::getSlotConnectMode(int* mode) {
    int fd = -1;
    int attempt = 0;
    for (; attempt < 3; ++attempt) {
        if (attempt > 0) {
            m_clock.SleepMs(1000);
        }
        fd = platform::DeviceOpen(kDeviceCard, kDeviceFlags);
        if (fd >= 0) {
            break;
        }
    }
    SlotLog("CP_COMM: enter getSlotConnectMode, fd = %d, iN = %d.", fd, attempt);
    if (fd < 0) {
        return 0;
    }
    // The first word selects reading instead of switching, and the answer is taken from the
    // second. Starting that at -1 makes an unfilled answer fail the range check at the end.
    int32_t words[2] = {kSlotModeRead, -1};
    int rc = platform::DeviceIoctl(fd, kIoctlSlotMode, words, sizeof(words));
    platform::DeviceClose(fd);
    if (rc < 0) {
        return 0;
    }
    SlotLog("CP_COMM: get slot connect mode, mode = %d.", words[1]);
    if (mode != nullptr) {
        *mode = words[1];
    }
    return (words[1] == 0 || words[1] == 1) ? 1 : 0;
}

// The two failures differ: 0 when the device does not open, 65535 (0xFFFF) when the ioctl fails.
// Callers have to rule out both before using the number as a voltage.
int ModemControl::getBatteryVolt() {
    Device device(kDeviceCard);
    if (!device.ok()) {
        SlotLog("CP_COMM: getBatteryVolt, open fd failed.");
        return 0;
    }
    int32_t voltage = kInitialBatteryVoltage;
    if (platform::DeviceIoctl(device.fd(), kIoctlBatteryVoltage, &voltage) < 0) {
        voltage = kInitialBatteryVoltage;
    }
    SlotLog("CP_COMM: getBatteryVolt, bat_volt = %d.", voltage);
    return voltage;
}

// The driver gets the address of the local parameter, so anything it writes back is dropped.
int ModemControl::tdRequest(unsigned long request, int32_t value) {
    Device device(kDeviceTd);
    if (!device.ok()) {
        SlotLog("CP_COMM: fd open failed.");
        return 0;
    }
    return platform::DeviceIoctl(device.fd(), request, &value) < 0 ? 0 : 1;
}

int ModemControl::tdPortPrepare() {
    return tdRequest(kIoctlTdPortPrepare, 0);
}

int ModemControl::tdPowerOffPrepare() {
    return tdRequest(kIoctlTdPowerOffPrepare, 0);
}

int ModemControl::tdSoftwarePowerOff() {
    return tdRequest(kIoctlSoftwarePowerOff, 1);
}

// Passes a null argument, so it cannot go through tdRequest, which hands over the address of a
// word.
int ModemControl::tdReset() {
    Device device(kDeviceTd);
    if (!device.ok()) {
        SlotLog("CP_COMM: fd open failed.");
        return 0;
    }
    return platform::DeviceIoctl(device.fd(), kIoctlTdReset, nullptr) < 0 ? 0 : 1;
}

}  // namespace slotsvcd
