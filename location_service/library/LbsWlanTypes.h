#pragma once

#include <cstdint>

// An access point with a position.
struct LbsWlanApFix {
    static constexpr uint8_t kAltitudeValid = 1u << 0;
    static constexpr uint8_t kUncertaintyValid = 1u << 1;
    uint8_t mac[6] = {};
    int8_t rssi = 0;
    uint8_t flags = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    int16_t altitude = 0;
    uint16_t uncertainty = 0;
    // Where a lookup found it.
    uint8_t downloaded = 0;
};

// The access points of one scan.
struct LbsWlanScanList {
    static constexpr int32_t kMaxAccessPoints = 64;
    struct AccessPoint {
        uint8_t mac[6] = {};
        int8_t rssi = 0;
    };
    int32_t count = 0;
    AccessPoint accessPoints[kMaxAccessPoints];
};

// A WLAN report of the host: type 0 is a scan; a negative status reports an
// error.
struct LbsWlanRecord {
    static constexpr int32_t kTypeScan = 0;
    int32_t type = 0;
    int32_t status = 0;
    LbsWlanScanList scan;
};
