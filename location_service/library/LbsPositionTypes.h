#pragma once

#include <cstdint>

// A position as the library keeps it.
struct LbsPosition {
    static constexpr uint8_t kAltitudePresent = 1u << 0;
    static constexpr uint8_t kHorizontalUncertaintyPresent = 1u << 1;
    static constexpr uint8_t kVerticalUncertaintyPresent = 1u << 2;

    // The fix's time block, copied unchanged from the GNSS fix.
    struct TimeBlock {
        uint16_t first = 0;
        uint16_t dateTime[8] = {};
        uint32_t second = 0;
        uint16_t third = 0;
        uint32_t fourth = 0;
    };

    uint8_t flags = 0;
    uint8_t valid = 0;
    TimeBlock time;
    double latitude = 0.0;
    double longitude = 0.0;
    int16_t altitude = 0;
    uint32_t horizontalUncertainty = 0;
    uint16_t verticalUncertainty = 0;
    double quality = 0.0;
    double speed = 0.0;
    double heading = 0.0;
};

struct LbsGpsSatellite {
    uint8_t usedInFix = 0;
    uint8_t signal = 0;
    uint16_t number = 0;
    uint16_t values[7] = {};
};

struct LbsGpsFix {
    static constexpr uint8_t kMaxSatellites = 12;
    LbsPosition position;
    uint8_t satelliteCount = 0;
    LbsGpsSatellite satellites[kMaxSatellites];
};

struct LbsPositionSlot {
    uint8_t enabled = 0;
    uint8_t computeLocally = 0;
    LbsPosition position;
    uint32_t storedAtMs = 0;
    uint32_t computedAtMs = 0;
    uint8_t active = 0;
    uint8_t sessionPending = 0;
    // The GNSS slot keeps the request of an application session here.
    uintptr_t sessionArgument = 0;
};

// Source kinds of positions, which are also the slot order.
inline constexpr int32_t kLbsSourceGnss = 1;
inline constexpr int32_t kLbsSourceRil = 2;
inline constexpr int32_t kLbsSourceWlan = 3;

// The engine's three slots, GNSS, RIL and WLAN, and the satellites of the
// last GNSS fix.
struct LbsPositionSlots {
    LbsPositionSlot slots[3];
    uint8_t satelliteCount = 0;
    LbsGpsSatellite satellites[LbsGpsFix::kMaxSatellites];

    LbsPositionSlot& Gnss() { return slots[0]; }
    const LbsPositionSlot& Gnss() const { return slots[0]; }
};
