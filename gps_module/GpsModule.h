#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gpshal/FrameworkGps.h"

// The framework-facing half of the platform GPS module: the hardware-module
// record the framework looks up by its exported name, the device, and the
// interface tables whose entries each forward one message to the daemon.

namespace velmora {

// The structures the framework reads are its own layout on the ABI being
// built (framework::); the unqualified GPS types of this namespace are the
// daemon's pipe records.

// Each table's size field holds the table's size on this ABI, which is what
// a framework compares to tell a table's version; on 32 bits these are 40,
// 12, 8, 24, 12 and 28.
inline constexpr size_t kGpsInterfaceSize = sizeof(framework::GpsInterface);
inline constexpr size_t kGpsXtraInterfaceSize = sizeof(framework::GpsXtraInterface);
inline constexpr size_t kGpsDebugInterfaceSize = sizeof(framework::GpsDebugInterface);
inline constexpr size_t kAGpsInterfaceSize = sizeof(framework::AGpsInterface);
inline constexpr size_t kGpsNiInterfaceSize = sizeof(framework::GpsNiInterface);
inline constexpr size_t kAGpsRilInterfaceSize = sizeof(framework::AGpsRilInterface);

// The entries the client's replay calls again on a new connection.
int GpsModuleStart();
int GpsModuleSetPositionMode(uint32_t mode, uint32_t recurrence, uint32_t min_interval,
                             uint32_t preferred_accuracy, uint32_t preferred_time);
int GpsModuleAgpsSetServer(uint16_t type, const char* hostname, int port);

}  // namespace velmora

extern "C" {
// The record the framework finds by this name.
extern velmora::framework::hw_module_t HMI;
const velmora::framework::GpsInterface* gps_get_hardware_interface();
}
