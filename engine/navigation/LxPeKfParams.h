#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"

class LxSettings;

// The Kalman filter's debug parameters, set from the settings' name/value
// pairs. Unknown names are ignored; a malformed value raises the engine
// assertion and leaves the field as it was.
struct LxPeKfParams {
    // Sensor-use mask bits, one per external-sensor key.
    static constexpr uint32_t kAllSensors = 0xFFFFFFFFu;

    uint8_t changeCphSign = 0;
    uint8_t spare0 = 0;
    uint8_t sbasDisable = 0;
    uint32_t sensorUseMask = kAllSensors;
    uint8_t testGeoFence = 0;
    uint8_t maskAngleDeg = 15;
    uint8_t nMins = 10;
    uint8_t xtcEnable = 1;
    LxSet96 removeSats;
    LxSet96 includeSats;
    uint32_t startSatsCmdLms = 0;
    uint32_t endSatsCmdLms = 0xFFFFFFFFu;
    uint8_t spare1 = 0;

    // Applies one parameter; false when the name is no key (nothing changes).
    bool Apply(const char* name, const char* value);
    // Applies the settings' debug parameters in their order (at most 32).
    void ParseFrom(const LxSettings& settings);
};
