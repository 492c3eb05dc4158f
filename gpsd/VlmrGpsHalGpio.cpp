/*
 * Drives the chip's standby line through its power-up and power-down sequences. The base class
 * holds the order of steps and the delays, and the variants supply reading, setting and clearing
 * the pin, either through sysfs files or through ioctls on a device. Each pin operation opens its
 * file or device and closes it again, so no descriptor is kept between calls. The accessor at the
 * end picks the variant once but does not initialise it; Init has to run first, because it
 * attaches the configuration values that the other steps read.
 */
#include "gpsd/VlmrGpsHalGpio.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "gpsd/GpsHalFile.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalCfgValue.h"
#include "gpsd/HalPlatfConfig.h"
#include "platform/PlatformPath.h"
#include "platform/devshim/DeviceIo.h"

namespace velmora {
namespace {

constexpr size_t kTypeChars = 32;

// Splits the time so that the nanosecond part stays below one second: 1500 ms becomes 1 s and
// 500000000 ns. When a signal interrupts the sleep, nanosleep stores the remaining time in the
// same variable, so the loop sleeps only the rest.
void RealSleep(uint32_t ms) {
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Shared by all line objects in the process; a null passed to the setter puts the real sleep back.
VlmrGpsHalGpio::SleepFn g_sleep = &RealSleep;

const char* BaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

void VlmrGpsHalGpio::SetSleepForTest(SleepFn sleep) {
    g_sleep = sleep != nullptr ? sleep : &RealSleep;
}

// Both variants call this from their own Init, since Normal() reads the delay attached here.
void VlmrGpsHalGpio::Init() {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "VlmrGpsHalGpio::%s\n", "Init");
    delay_ms_.Attach("gpioDelayMs");
}

void VlmrGpsHalGpio::Standby() {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "VlmrGpsHalGpio::%s\n", "Standby");
    ClearStandbyPin();
}

// Produces a low-to-high edge even if the line is already high, then waits for the configured
// time. A pin that reads 0 or cannot be read (-1) skips the low phase and is simply set high.
void VlmrGpsHalGpio::Normal() {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "VlmrGpsHalGpio::%s\n", "Normal");
    if (ReadStandbyPin() == 1) {
        // The chip was left powered: take it through standby first.
        ClearStandbyPin();
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "ClearNstdbyPin() delay: 50ms\n");
        g_sleep(kClearDelayMs);
    }
    SetStandbyPin();
    // The value is limited to 0..500 before the cast to unsigned: -5 gives 0 and 2000 gives 500. A
    // negative number cast directly would become a sleep of weeks.
    int32_t delay = delay_ms_.Get();
    if (delay < 0) {
        delay = 0;
    }
    if (delay > kMaxDelayMs) {
        delay = kMaxDelayMs;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "Power enable delay: %dms\n", delay);
    g_sleep(static_cast<uint32_t>(delay));
}

void VlmrGpsHalGpioSysfs::Init() {
    VlmrGpsHalGpio::Init();
    rfkill_type_.Attach("rfkillNStdby");
    reset_path_.Attach("gpioNResetPath");
    standby_path_.Attach("gpioNStdbyPath");
    // Clearing the cached path makes the next pin access look it up again with the newly attached
    // values.
    resolved_[0] = '\0';
}

// Finds the standby file once and caches it. The configured path is stored first as the fallback,
// and a matching rfkill switch then overwrites it. If a fallback exists and no switch matches, the
// fallback stays until Init; if both are empty, each pin access searches again.
void VlmrGpsHalGpioSysfs::Resolve() {
    if (resolved_[0] != '\0') {
        return;
    }
    HalCopyText(resolved_, sizeof(resolved_), standby_path_.Get());
    const char* type = rfkill_type_.Get();
    if (type[0] == '\0') {
        return;
    }
    const std::string directory = platform::ResolvePath(kRfkillDirectory);
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), &closedir);
    if (!listing) {
        return;
    }
    // Only the configured characters are compared, because the type file ends in a line feed:
    // "gps" matches a file holding "gps\n". At most 32 characters count, the size of the read
    // buffer.
    const size_t type_length = strnlen(type, kTypeChars);
    while (const dirent* entry = readdir(listing.get())) {
        if (strncmp(entry->d_name, "rfkill", 6) != 0) {
            continue;
        }
        char path[512];
        snprintf(path, sizeof(path), "%s/%s/type", directory.c_str(), entry->d_name);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char text[kTypeChars] = {};
        const ssize_t got = read(fd, text, sizeof(text));
        close(fd);
        if (got >= static_cast<ssize_t>(type_length) && strncmp(text, type, type_length) == 0) {
            // The path is stored without ResolvePath, as OpenPin applies that when it opens the
            // file.
            const std::string state =
                std::string(kRfkillDirectory) + "/" + entry->d_name + "/state";
            HalCopyText(resolved_, sizeof(resolved_), state.c_str());
            return;
        }
    }
}

// Maps pin 0 to the reset path and pin 1 to the resolved standby path; other numbers have no file.
// On success the caller owns the descriptor and must close it.
int VlmrGpsHalGpioSysfs::OpenPin(int pin) {
    Resolve();
    const char* path = pin == 0 ? reset_path_.Get() : pin == 1 ? resolved_ : "";
    if (path[0] == '\0') {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "No GPIO file for %d\n", pin);
        return -1;
    }
    // No file is created: a missing value file is a board without the line.
    const int fd = open(platform::ResolvePath(path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s %d Error opening file: %s (%s) \n",
                       BaseName(__FILE__), __LINE__, path, strerror(errno));
        return -1;
    }
    GpsHalSetCloexec(fd);
    return fd;
}

void VlmrGpsHalGpioSysfs::WritePin(int pin, const char* value) {
    const int fd = OpenPin(pin);
    if (fd < 0) {
        return;
    }
    // Only the first character of the value is written, followed by a line feed. One accepted byte
    // already counts as success, since the digit comes first.
    const char text[2] = {value[0], '\n'};
    if (write(fd, text, sizeof(text)) < 1) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s %d Error writting to GPIO %d: (%s)\n",
                       BaseName(__FILE__), __LINE__, pin, strerror(errno));
    } else {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s pin [%d] value[%s] successful\n", "WriteSysfs",
                       pin, value);
    }
    close(fd);
}

// Reads one character, so the line feed after the digit doesn't matter. Anything but '0' or '1',
// such as the '2' of a hard-blocked rfkill switch, gives -1.
int VlmrGpsHalGpioSysfs::ReadStandbyPin() {
    const int fd = OpenPin(1);
    if (fd < 0) {
        return -1;
    }
    char value = 0;
    int result = -1;
    if (read(fd, &value, 1) != 1) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "Error reading from GPIO: %d (%s) \n", errno,
                       strerror(errno));
    } else if (value == '0' || value == '1') {
        result = value - '0';
    } else {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "Value %c not recognized\n", value);
    }
    close(fd);
    return result;
}

void VlmrGpsHalGpioIoctl::Init() {
    VlmrGpsHalGpio::Init();
    device_.Attach("acPortName");
}

void VlmrGpsHalGpioIoctl::SetPin(uint32_t value) {
    // A pin of 24 would need a shift by 32, which is undefined for a 32-bit word. Negative pins
    // other than -1 also select this variant and are stopped here.
    if (pin_ < 0 || pin_ >= kPinLimit) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "ioctl: pin %d out of range\n", pin_);
        return;
    }
    const char* device = device_.Get();
    const int fd = platform::DeviceOpen(device, O_RDONLY);
    if (fd < 0) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s %d Error opening %s (%d:%s)\n", BaseName(__FILE__),
                       __LINE__, device, errno, strerror(errno));
        return;
    }
    GpsHalSetCloexec(fd);
    // The low bit selects the pin and the bit eight above it carries the level: pin 5 gives 0x2020
    // for high and 0x20 for low.
    uint32_t word = (1u << pin_) | (value << (pin_ + 8));
    if (platform::DeviceIoctl(fd, kSetRequest, &word) != 0) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "ioctl: %d:%s\n", errno, strerror(errno));
    } else {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "GPIO %d set to %d\n", pin_, static_cast<int>(value));
    }
    platform::DeviceClose(fd);
}

int VlmrGpsHalGpioIoctl::ReadStandbyPin() {
    if (pin_ < 0 || pin_ >= kPinLimit) {
        return -1;
    }
    const char* device = device_.Get();
    const int fd = platform::DeviceOpen(device, O_RDONLY);
    if (fd < 0) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s %d Error opening %s (%d:%s)\n", BaseName(__FILE__),
                       __LINE__, device, errno, strerror(errno));
        return -1;
    }
    GpsHalSetCloexec(fd);
    // Starts with all bits set, so a bit that the call leaves unwritten reads as high.
    uint32_t states = 0xFFFFFFFFu;
    int result = -1;
    if (platform::DeviceIoctl(fd, kGetRequest, &states, sizeof(states)) == 0) {
        // Moves the pin's bit to the bottom and masks the rest: states 0x20 with pin 5 gives 1.
        result = static_cast<int>((states >> pin_) & 1u);
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "GPIO states %X (pin %d state %d)\n", states, pin_,
                       result);
    } else {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s %d: error [%s]\n", BaseName(__FILE__), __LINE__,
                       strerror(errno));
    }
    platform::DeviceClose(fd);
    return result;
}

// The choice is made on the first call and kept, so a later change of the setting has no effect.
// Initialisation of a local static runs once even if several threads arrive together.
VlmrGpsHalGpio& GpsHalGetGpio() {
    static std::unique_ptr<VlmrGpsHalGpio> gpio = []() -> std::unique_ptr<VlmrGpsHalGpio> {
        const int32_t pin = HalPlatfConfig::Instance().ioctlNStdby.load();
        if (pin != -1) {
            return std::make_unique<VlmrGpsHalGpioIoctl>(pin);
        }
        return std::make_unique<VlmrGpsHalGpioSysfs>();
    }();
    return *gpio;
}

}  // namespace velmora
