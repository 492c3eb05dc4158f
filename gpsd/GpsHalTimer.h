#pragma once

#include <cstdint>

#include "ipc/IpcHost.h"

namespace velmora {

// The daemon's monotonic millisecond clock (unsigned 32-bit, wrapping).
inline uint32_t GpsHalGetTimer() {
    return IpcGetTimer();
}

}  // namespace velmora
