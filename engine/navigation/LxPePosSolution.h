#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/navigation/LxPeSolutionBlocks.h"

// The navigation filter's position solution of one epoch. The filter fills
// it; the fix status turns it into the fix report.
struct LxPePosSolution {
    // GPS, SBAS, GLONASS, QZSS: the fix report's order.
    static constexpr int kConstellations = 4;

    uint32_t kind = 0;  // 2: SKF solution
    uint32_t userDynamicsMode = 0;
    uint8_t fixValid = 0;
    uint8_t startedFromStoredPosition = 0;
    uint32_t solutionLms = 0;
    double latitudeDeg = 0.0;
    double longitudeDeg = 0.0;
    double altitudeM = 0.0;
    double geoBoxValue = 0.0;  // geoid separation of the geographic-table check (m)
    uint32_t geoBoxCompanion = 0;
    double headingRad = 0.0;
    double headingVariance = 0.0;
    uint8_t headingValid = 0;
    double speedMps = 0.0;
    double speedVariance = 0.0;
    uint8_t speedValid = 0;
    uint8_t updateFlags = 0;  // bit 0 speed updated, bit 1 heading latch
    uint8_t kfStatus = 0;
    uint8_t externalLocationUsed = 0;
    uint8_t slowMotionHold = 1;
    uint8_t altitudeCalibration = 0;
    uint32_t posSrcFlags = 0;
    uint32_t confidence = 0;
    uint8_t perEpochKfByte = 0;
    uint16_t svsUsed = 0;
    uint32_t usedPrMasks[kConstellations] = {};
    uint32_t secondMasks[kConstellations] = {};
    LxSet96 usedSvs;
    uint32_t usedSetWords[3] = {};
    int32_t timeOffsetMs = 0;
    uint32_t timeUncertaintyUs = 0;
    double clockBiasS = 0.0;
    double clockBiasSigmaS = 0.0;
    double hdop = 99.0;
    double pdop = 99.0;
    double vdop = 99.0;
    double fourthDop = 99.0;
    double estimatedAccuracyM = 9999.0;
    double secondAccuracyM = 9999.0;
    double altitudeAccuracyM = 9999.0;
    double secondErrorValue = 0.0;  // the SKF state value, carried as the report's scale
    LxPeQualityBlock qualityBlock = {};
    uint32_t positionSourceWord = 0xFFFFFFFFu;
    LxPeLsqBlock lsq = {};
    uint8_t drSensorKind16 = 0;
    double northVariance = 9999.0;
    double eastVariance = 9999.0;
    double northEastCovariance = 9999.0;
    uint8_t kfConfiguration = 0;
    uint8_t headingHeld = 0;
    uint8_t straightTrackConfirmed = 0;
    float straightTrackHeadingDeg = 0.0f;
};
