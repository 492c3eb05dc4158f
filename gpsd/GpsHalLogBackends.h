#pragma once

#include "gpsd/IVlmrGpsHalLog.h"

namespace velmora {

// The back end for a "Log" value: 0 file, 1 logcat, 2 the log daemon, 3 UDP.
// Each is created on first use and lives until the process ends; another
// value gives null.
IVlmrGpsHalLog* GpsHalCreateLogBackend(int log);

}  // namespace velmora
