#pragma once

#include <cstdint>

#include "gpsd/GpsHalLog.h"

namespace velmora {

// Mask bits of the sensors taken from the phone.
inline constexpr uint32_t kSensorsMaskAccl = 0x01;
inline constexpr uint32_t kSensorsMaskMag = 0x02;
inline constexpr uint32_t kSensorsMaskBaro = 0x04;
inline constexpr uint32_t kSensorsMaskGyro = 0x08;

// The engine receives this record as it is: keep its order and widths.
struct SensorsConfig {
    uint8_t MoEnable = 1;
    uint8_t TurnEnable = 0;
    uint8_t TurnRateEnable = 0;
    uint8_t HeadingEnable = 0;
    uint8_t StepEnable = 0;
    uint8_t OrientationEnable = 0;
    uint8_t RawAcclGyroEnable = 1;
    uint8_t Reserved[3] = {1, 0, 0};
    float UserStepSize = 0.0f;
    uint32_t Mask = 0x0D;
    uint32_t TimePeriodGyroMs = 50;
    uint32_t TimePeriodAcclMs = 25;
    uint8_t BaroEnable = 1;
    uint8_t Log = 1;
    uint8_t DebugLog = 0;
    uint8_t Enable = 1;
    uint8_t Running = 0;
    uint8_t Reserved2 = 0;
    uint8_t PowerSave = 1;
    uint8_t ForceEnable = 0;

    static SensorsConfig& Instance();
};

// The sensors' configuration keys: 0 when the key is one of them, -1 otherwise.
int SensorsConfigSetKey(const char* name, const char* value);
// The form the platform configuration offers keys in.
int SensorsConfigKeyParser(bool initialised, const char* name, const char* value);

}  // namespace velmora

// The sensors' lines of a run (configuration, start and stop, rates, engine
// requests, non-fatal assertions) follow "SensorsLog"; the per-event and
// per-call trace follows "SensorsDebugLog".
#define SENS_LOG(...)                                                                \
    do {                                                                             \
        if (::velmora::SensorsConfig::Instance().Log != 0) {                         \
            ::velmora::GpsHalPlatfLog(::velmora::kGpsHalLogLevelDebug, __VA_ARGS__); \
        }                                                                            \
    } while (0)
#define SENS_TRACE(...)                                                              \
    do {                                                                             \
        if (::velmora::SensorsConfig::Instance().DebugLog != 0) {                    \
            ::velmora::GpsHalPlatfLog(::velmora::kGpsHalLogLevelDebug, __VA_ARGS__); \
        }                                                                            \
    } while (0)
