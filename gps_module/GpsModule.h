#pragma once

#include <cstdint>

#include "platform/gpshal/GpsHal.h"

// The framework-facing half of the platform GPS module: the hardware-module
// record the framework looks up by its exported name, the device, and the
// interface tables whose entries each forward one message to the daemon.

namespace velmora {

inline constexpr uint32_t kHardwareModuleTag = 0x48574D54;
inline constexpr uint32_t kHardwareDeviceTag = 0x48574454;

struct hw_module_t;
struct hw_device_t;

struct hw_module_methods_t {
    int (*open)(const hw_module_t* module, const char* id, hw_device_t** device);
};

struct hw_module_t {
    uint32_t tag;
    uint16_t version_major;
    uint16_t version_minor;
    const char* id;
    const char* name;
    const char* author;
    hw_module_methods_t* methods;
    void* dso;
    uint32_t reserved[32 - 7];
};

struct hw_device_t {
    uint32_t tag;
    uint32_t version;
    hw_module_t* module;
    uint32_t reserved[12];
    int (*close)(hw_device_t* device);
};

struct gps_device_t {
    hw_device_t common;
    const GpsInterface* (*get_gps_interface)(gps_device_t* device);
};

// Sizes the tables carry in their size field.
inline constexpr size_t kGpsInterfaceSize = 40;
inline constexpr size_t kGpsXtraInterfaceSize = 12;
inline constexpr size_t kGpsDebugInterfaceSize = 8;
inline constexpr size_t kAGpsInterfaceSize = 24;
inline constexpr size_t kGpsNiInterfaceSize = 12;
inline constexpr size_t kAGpsRilInterfaceSize = 28;

struct GpsDebugInterface {
    size_t size;
    size_t (*get_internal_state)(char* buffer, size_t size);
};

// The entries the client's replay calls again on a new connection.
int GpsModuleStart();
int GpsModuleSetPositionMode(uint32_t mode, uint32_t recurrence, uint32_t min_interval,
                             uint32_t preferred_accuracy, uint32_t preferred_time);
int GpsModuleAgpsSetServer(uint16_t type, const char* hostname, int port);

}  // namespace velmora

extern "C" {
// The record the framework finds by this name.
extern velmora::hw_module_t HMI;
const velmora::GpsInterface* gps_get_hardware_interface();
}
