/*
 * Drives modem power, the modem USB stack and a wake lock by writing short strings into control
 * files. The two config methods parse a property into a ControlFile, and the power and USB actions
 * refuse or do nothing until that has succeeded. Those actions copy the settings under the mutex
 * and write after releasing it, while the wake lock methods write with the mutex held so that the
 * count and the file change together.
 */
#include "bootfsd/ObrinUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "bootfsd/BootfsdLog.h"
#include "platform/PlatformPath.h"
#include "platform/Properties.h"

namespace velmora {
namespace {

// Keeps empty parts, so "a,,1" gives "a", "" and "1", and an empty text gives one empty part.
std::vector<std::string> SplitAtCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        parts.push_back(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return parts;
}

}  // namespace

// Callers hold mutex_, since out points at a member. Exactly three parts and a non-empty path are
// required, but the two values may be empty. A failed read resets the entry, so settings from an
// earlier read do not stay in force.
bool ObrinUtil::ReadControlProperty(const char* property, ControlFile* out) {
    std::string value = platform::PropertyGet(property);
    std::vector<std::string> parts = SplitAtCommas(value);
    if (value.empty() || parts.size() != 3 || parts[0].empty()) {
        *out = ControlFile{};
        return false;
    }
    out->configured = true;
    out->file = platform::ResolvePath(parts[0]);
    out->first_value = parts[1];
    out->second_value = parts[2];
    return true;
}

bool ObrinUtil::ObrinModemPowerControlConfig() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ReadControlProperty(kPowerDeviceProperty, &power_)) {
        UtilLog(kLogWarn, "Modem Power Control not configured with modem.power.device property.\n");
        return false;
    }
    return true;
}

int ObrinUtil::SysFsDeviceWrite(const std::string& file, std::string_view value) {
    int fd;
    do {
        // Without O_CREAT a missing control file is an error and is not created.
        fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        UtilLog(kLogError, "%s: Fail to open %s. %s", "SysFsDeviceWrite", file.c_str(),
                strerror(errno));
        return -1;
    }
    size_t done = 0;
    // A short write continues from where it stopped. An empty value writes nothing and succeeds.
    while (done < value.size()) {
        ssize_t n = write(fd, value.data() + done, value.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, or the loop could repeat without progress.
        if (n <= 0) {
            UtilLog(kLogError, "%s: Fail to write to %s. %s\n", "SysFsDeviceWrite", file.c_str(),
                    n < 0 ? strerror(errno) : "nothing written");
            close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return 0;
}

// Checks the configuration first, then the property unless force is set, and only then the
// command.
int ObrinUtil::ObrinModemPowerControl(int command, bool force) {
    ControlFile power;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        power = power_;
    }
    if (!power.configured) {
        UtilLog(kLogError, "Power control device not configured - exiting power control.\n");
        return kPowerNotConfigured;
    }
    if (!force) {
        std::string state = platform::PropertyGet(kPowerControlProperty, "enabled");
        // ShmBootServer::ShmBoot sets "bootfs_disabled" for the time of a boot, which holds off
        // unforced commands.
        if (state == "bootfs_disabled" || state == "disabled") {
            UtilLog(kLogInfo, "RIL power control disabled by modem.powercontrol property.\n");
            return kPowerDisabledByProperty;
        }
    }
    switch (command) {
        case kPowerOn:
            return SysFsDeviceWrite(power.file, power.second_value) == 0 ? 0 : kPowerWriteFailed;
        case kPowerOff:
            return SysFsDeviceWrite(power.file, power.first_value) == 0 ? 0 : kPowerWriteFailed;
        case kPowerCycle:
            // If the off value cannot be written, the on value is not tried.
            if (SysFsDeviceWrite(power.file, power.first_value) != 0) {
                return kPowerWriteFailed;
            }
            // The off value stays for at least 100 microseconds.
            usleep(100);
            return SysFsDeviceWrite(power.file, power.second_value) == 0 ? 0 : kPowerWriteFailed;
        default:
            UtilLog(kLogError, "Unknown Power Control command \n");
            return kPowerUnknownCommand;
    }
}

bool ObrinUtil::ObrinUsbStackConfig() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ReadControlProperty(kUsbDeviceProperty, &usb_);
}

bool ObrinUtil::UsbStackConfigured() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return usb_.configured;
}

// A failed write is only logged, by SysFsDeviceWrite, since there is no result to return.
void ObrinUtil::ObrinUnloadUsbStack() {
    ControlFile usb;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        usb = usb_;
    }
    if (!usb.configured) {
        return;
    }
    UtilLog(kLogInfo, "%s: Unload modem USB stack", "ObrinUnloadUsbStack");
    SysFsDeviceWrite(usb.file, usb.first_value);
}

void ObrinUtil::ObrinReloadUsbStack() {
    ControlFile usb;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        usb = usb_;
    }
    if (!usb.configured) {
        return;
    }
    UtilLog(kLogInfo, "%s: Reload modem USB stack", "ObrinReloadUsbStack");
    SysFsDeviceWrite(usb.file, usb.second_value);
}

// The first registration wins; a later call changes neither the name nor the counting mode.
void ObrinUtil::ObrinWakeLockRegister(std::string name, bool counted) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (wake_lock_registered_) {
        UtilLog(kLogWarn, "%s: already done.", "ObrinWakeLockRegister");
        return;
    }
    wake_lock_registered_ = true;
    wake_lock_name_ = std::move(name);
    wake_lock_counted_ = counted;
    wake_lock_count_ = 0;
}

void ObrinUtil::ObrinWakeLockAcquire() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!wake_lock_registered_) {
        return;
    }
    // When counted, two acquires write once, as the count goes 0, 1, 2. When not counted, the
    // count stays 0 and each acquire writes.
    if (wake_lock_count_ == 0) {
        SysFsDeviceWrite(platform::ResolvePath(kWakeLockPath), wake_lock_name_);
    }
    if (wake_lock_counted_) {
        ++wake_lock_count_;
    }
}

void ObrinUtil::ObrinWakeLockRelease() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!wake_lock_registered_) {
        return;
    }
    if (wake_lock_counted_) {
        --wake_lock_count_;
        // An unmatched release takes the count to -1; it is put back to 0 and the unlock is still
        // written below.
        if (wake_lock_count_ < 0) {
            UtilLog(kLogError, "wakelock_release: Count < 0");
            wake_lock_count_ = 0;
        }
    }
    if (wake_lock_count_ == 0) {
        SysFsDeviceWrite(platform::ResolvePath(kWakeUnlockPath), wake_lock_name_);
    }
}

int ObrinUtil::WakeLockCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wake_lock_count_;
}

}  // namespace velmora
