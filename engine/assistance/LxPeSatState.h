#pragma once

#include <cstdint>

#include "engine/frame/LxGnssSet.h"

// One satellite's earth-fixed state at a time: what every navigation filter,
// assistance manager and aiding generator exchanges.
struct LxPeSatState {
    // Kinds of orbit data a state was made from.
    static constexpr uint32_t kSourceBroadcast = 1;
    static constexpr uint32_t kSourceAssist = 2;
    static constexpr uint32_t kSourceXeo = 3;
    static constexpr uint32_t kSourceAlmanac = 4;
    static constexpr uint32_t kSourceExtended = 5;

    LxPeSatState() = default;
    void Copy(const LxPeSatState& other) { *this = other; }

    double x = 0.0;  // m, ECEF (WGS-84)
    double y = 0.0;
    double z = 0.0;
    double vx = 0.0;  // m/s
    double vy = 0.0;
    double vz = 0.0;
    double clockBiasS = 0.0;
    double clockDriftSps = 0.0;
    uint32_t sourceKind = kSourceAlmanac;
};

// A satellite as (constellation, number within the constellation).
using LxPeGnssSvId = LxGnssSvId;

// A satellite by engine SV id together with its constellation and number.
struct LxPeSatDesc {
    uint8_t svId = 0;
    uint32_t constellation = LX_GNSS_NONE;
    uint8_t number = 0;
};

// The log name of a constellation code.
const char* lxpe_GnssName(uint32_t constellation);
