#pragma once

#include <cstdint>

namespace slotsvcd {

class SlotClock;

// Modem type numbers of the control devices.
inline constexpr int kModemCdma = 0;  // "/dev/modem-evdo"
inline constexpr int kModemGsm = 1;   // "/dev/modem-gsm"
inline constexpr int kModemTd = 2;    // "/dev/modem-td"

inline constexpr const char* kDeviceEvdo = "/dev/modem-evdo";
inline constexpr const char* kDeviceGsm = "/dev/modem-gsm";
inline constexpr const char* kDeviceTd = "/dev/modem-td";
inline constexpr const char* kDeviceCard = "/dev/modem-card";

// Requests of the modem control devices (type 'M', read-write).
inline constexpr unsigned long kIoctlPowerOn = 0xC0044D01;
inline constexpr unsigned long kIoctlPowerOff = 0xC0044D03;
inline constexpr unsigned long kIoctlSoftwarePowerOff = 0xC0044D04;
inline constexpr unsigned long kIoctlTdPortPrepare = 0xC0044D0F;      // request 15
inline constexpr unsigned long kIoctlTdPowerOffPrepare = 0xC0044D46;  // request 70
inline constexpr unsigned long kIoctlPowerStatus = 0xC0044D1C;        // evdo and td
inline constexpr unsigned long kIoctlGsmPowerStatus = 0xC0044D1D;
inline constexpr unsigned long kIoctlSlotMode = 0xC0044D17;
inline constexpr unsigned long kIoctlBatteryVoltage = 0xC0044D27;
inline constexpr unsigned long kIoctlTdReset = 7;

// Slot-switch requests carried in the first word of kIoctlSlotMode.
inline constexpr int32_t kSlotModeRead = 3;

// Power status values.
inline constexpr int kPowerOff = 0;
inline constexpr int kPowerOn = 1;

// The control-device operations on modem power and the slot switch. Every
// device is opened read-write, non-blocking, without controlling terminal;
// results are 1 for success and 0 for failure unless noted.
class ModemControl {
  public:
    explicit ModemControl(SlotClock& clock) : m_clock(clock) {}

    // Issues kIoctlPowerOn / kIoctlPowerOff (or another plain request) on
    // the modem device of the type.
    int operateModemPower(int modem_type, unsigned long request);
    // Reads the power status (-1 stored when it could not be read).
    int getCdmaModemStatus(int modem_type, int* status);
    // Connects `modem` to `slot`: mode 0 when both are 0 or both 1, else 1.
    int setSlotConnectMode(int modem, int slot);
    // Reads the connection mode; 1 only for a mode of 0 or 1.
    int getSlotConnectMode(int* mode);
    // The battery voltage, 0 when the device cannot be opened.
    int getBatteryVolt();

    // Single requests of the TD modem device; 1 when issued.
    int tdPortPrepare();
    int tdPowerOffPrepare();
    int tdSoftwarePowerOff();
    int tdReset();

  private:
    int tdRequest(unsigned long request, int32_t value);

    SlotClock& m_clock;
};

}  // namespace slotsvcd
