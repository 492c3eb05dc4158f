#pragma once

#include <cstdint>

#include "platform/sensors/SensorService.h"

namespace velmora {

using NdkSensorsCallback = void (*)(const SensorEvent* events, int count);

// The phone's sensor service as the sensors thread uses it. Only the sensors
// thread calls these.
int NdkSensorsStart(uint32_t mask, int gyroPeriodMs, int acclPeriodMs, NdkSensorsCallback callback);
void NdkSensorsScanStart();
void NdkSensorsScanStop();
int NdkSensorsQueueFd();
void NdkSensorsPollLooper();

}  // namespace velmora
