#pragma once

#include <cstddef>
#include <cstdint>

// Blocks of the navigation filter's solution that the fix report carries
// unchanged, by layout.

// The navigation filter's external-location quality checks (offsets fixed).
struct LxPeQualityBlock {
    uint32_t validity;
    uint8_t altitudePresent;
    uint8_t spare0;
    int16_t altitudeM;
    int32_t locationResult;
    int16_t externalAltitudeM;
    int16_t spare1;
    int16_t headingDeg;
    int16_t spare2;
    int32_t headingDirection;
    int32_t motionState;
    int32_t accuracyResult;
    int32_t groundResult;
    float alongTrackSpeed;
    int32_t speedDirection;
    float verticalValue;
    int32_t verticalDirection;
    int32_t sensorType18;
    int16_t attitudeDeg;
    int16_t spare3;
    int32_t sensorType19;
};
static_assert(sizeof(LxPeQualityBlock) == 64);
static_assert(offsetof(LxPeQualityBlock, headingDeg) == 16);
static_assert(offsetof(LxPeQualityBlock, motionState) == 24);
static_assert(offsetof(LxPeQualityBlock, attitudeDeg) == 56);
static_assert(offsetof(LxPeQualityBlock, sensorType19) == 60);

// The least-squares solution of the epoch; status -1 disabled, 0 none.
struct LxPeLsqBlock {
    int8_t status;
    double latitudeDeg;
    double longitudeDeg;
    float values1[2];
    int8_t status2;
    float values2[3];
    int8_t status3;
    float values3[2];
    int8_t status4;
    float values4[2];
    int8_t status5;
    float values5[2];
    int16_t count;
};
static_assert(sizeof(LxPeLsqBlock) == 88);
