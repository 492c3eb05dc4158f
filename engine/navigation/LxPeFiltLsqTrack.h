#pragma once

#include <cstdint>

#include "engine/frame/LxPeMatrix.h"
#include "engine/frame/LxSet.h"

struct LxPeGlnsBiasRecord;

// A simple comparison track beside the Kalman fix: three independent
// position-and-velocity filters (north, east, vertical) that follow the fix.
struct LxPeFiltLsqTrack {
    double latDeg = 0.0;
    double lonDeg = 0.0;
    float horizontalSigmaM = 0.0f;
    float heightM = 0.0f;
    float verticalSigmaM = 0.0f;
    float headingRad = 0.0f;
    float startValue = 0.0f;  // set at the start, 0 after each update
    float speedMps = 0.0f;
    float speedSigmaMps = 0.0f;
    float verticalVelMps = 0.0f;
    float verticalVelSigmaMps = 0.0f;
    // Over (position, velocity) per axis.
    LxPeMatrix4 covNorth;
    LxPeMatrix4 covEast;
    LxPeMatrix4 covUp;
    uint32_t lmsLastUpdate = 0;  // 0: not started
    uint8_t failures = 0;
    double prResidualRssM = 0.0;  // the epoch's pseudoranges at the track
};

// The Kalman filter's fix as the track follows it, with the track itself.
struct LxPeFiltLsqFix {
    double latDeg = 0.0;
    double lonDeg = 0.0;
    float horizontalSigmaM = 0.0f;
    float heightM = 0.0f;
    float verticalSigmaM = 0.0f;
    float headingRad = 0.0f;  // clockwise from north
    uint8_t velocityValid = 0;
    float speedMps = 0.0f;
    float speedSigmaMps = 0.0f;
    uint8_t verticalVelValid = 0;
    float verticalVelMps = 0.0f;
    float verticalVelSigmaMps = 0.0f;
    LxPeVector12 residuals;  // of the Kalman fix
    LxPeFiltLsqTrack track;
};

struct LxPeFiltLsqRequest {
    const LxSet* svs = nullptr;
    uint8_t altAllowed = 0;
    uint32_t lms = 0;
    const double* basePosition = nullptr;  // the Kalman linearisation point
    double biasBase = 0.0;
    int32_t timeShiftMs = 0;
    const LxPeGlnsBiasRecord* glnsBias = nullptr;
    double isb = 0.0;
    const LxSet* extEphSvs = nullptr;
    uint32_t cacheRefLms = 0;
};
