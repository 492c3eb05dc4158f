#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace velmora {

// Modem power line, modem USB-stack switch and wake lock. The control files
// are sysfs-like files whose paths come from properties; every fixed path is
// resolved against the platform root.
class ObrinUtil {
  public:
    enum PowerCommand : int { kPowerOn = 0, kPowerOff = 1, kPowerCycle = 2 };

    static constexpr const char* kPowerDeviceProperty = "modem.power.device";
    static constexpr const char* kUsbDeviceProperty = "modem.power.usbdevice";
    static constexpr const char* kPowerControlProperty = "modem.powercontrol";
    static constexpr const char* kWakeLockPath = "/sys/power/wake_lock";
    static constexpr const char* kWakeUnlockPath = "/sys/power/wake_unlock";

    // Results of ObrinModemPowerControl besides 0.
    static constexpr int kPowerDisabledByProperty = -1;
    static constexpr int kPowerNotConfigured = -2;
    static constexpr int kPowerWriteFailed = -3;
    static constexpr int kPowerUnknownCommand = -4;

    // Reads "file,off value,on value" from modem.power.device.
    bool ObrinModemPowerControlConfig();
    int ObrinModemPowerControl(int command, bool force);

    // Writes `value` (no terminator) into an existing control file: 0 or -1.
    static int SysFsDeviceWrite(const std::string& file, std::string_view value);

    // Reads "file,unload value,reload value" from modem.power.usbdevice.
    bool ObrinUsbStackConfig();
    bool UsbStackConfigured() const;
    void ObrinUnloadUsbStack();
    void ObrinReloadUsbStack();

    void ObrinWakeLockRegister(std::string name, bool counted);
    void ObrinWakeLockAcquire();
    void ObrinWakeLockRelease();
    int WakeLockCount() const;

  private:
    struct ControlFile {
        bool configured = false;
        std::string file;
        std::string first_value;   // off / unload
        std::string second_value;  // on / reload
    };
    static bool ReadControlProperty(const char* property, ControlFile* out);

    mutable std::mutex mutex_;
    ControlFile power_;
    ControlFile usb_;
    bool wake_lock_registered_ = false;
    bool wake_lock_counted_ = false;
    std::string wake_lock_name_;
    int wake_lock_count_ = 0;
};

}  // namespace velmora
