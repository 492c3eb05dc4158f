#pragma once

#include <cstdint>

#include "engine/frame/LxPeMatrix.h"
#include "engine/frame/LxSet.h"

class LxGeoAltTable;
class LxPeDr;

// The two residual components of the external location (m).
struct LxPeSkfExtLocResid {
    double north = 0.0;
    double east = 0.0;
};

struct LxPeSkfRaimInput;
struct LxPeSkfRaimFilter;

// The residual check's state; the Kalman filter keeps one across epochs.
class LxPeSkfRaim {
  public:
    static constexpr uint32_t kGood = 0;
    static constexpr uint32_t kBad = 1;
    static constexpr uint32_t kNotJudged = 2;

    LxPeSkfRaim(LxGeoAltTable* terrain, const LxPeDr* dr);
    // The state of a new filter; the links stay.
    void Reset();

    // Keeps or drops the flag that relaxes the residual limits while dead
    // reckoning vouches for the motion.
    void UpdateRelaxedLimits(const LxPeSkfRaimInput& input, const LxPeSkfRaimFilter& filter);
    bool DrAllowsRelax(uint8_t relaxOff2) const;

    uint32_t result = kBad;
    int16_t consecutiveBad = 0;
    double maxAbsResid = 0.0;
    double meanAbsResid = 0.0;
    int8_t nbPrResid = 0;
    uint32_t heightFailed = 1;
    uint8_t extLocUsed = 0;
    uint8_t extLocUsed2 = 0;
    LxGeoAltTable* terrain;
    const LxPeDr* dr;
};

// One epoch's inputs, filled by the position manager.
struct LxPeSkfRaimInput {
    const double* lla = nullptr;  // latitude deg, longitude deg, height m
    int32_t timeShiftMs = 0;
    uint32_t updateCount = 0;
    uint8_t positionPresent = 0;
    int8_t nbResid = 0;
    uint8_t noTarget1 = 0;
    const LxSet* usedSvs = nullptr;
    double clockDriftMps = 0.0;
    const int16_t* svSigDbm = nullptr;  // indexed by SV id - 1
    const LxPeSkfExtLocResid* extLoc = nullptr;
    const double* residualsM = nullptr;  // nbResid values
    uint32_t terrainLms = 0;
    uint8_t fewSvLimit = 0;
    uint8_t noTarget2 = 0;
    uint8_t multipath = 0;
    uint8_t skipHeightCheck = 0;
    uint8_t noTarget3 = 0;
    const double* initLla = nullptr;
    float dop = 0.0f;
    uint8_t relaxOff1 = 0;
    uint8_t target5 = 0;
    uint8_t countConsecutive = 0;
    uint8_t terrainNoAltitude = 0;
    uint8_t jump1 = 0;
    uint8_t jump2 = 0;
    uint8_t jump3 = 0;
    uint8_t relaxOff2 = 0;
    uint8_t drCheck = 0;
    uint8_t extLocValid = 0;
};

// The filter side: P in the Kalman layout (1 north, 2 north velocity, 3 east,
// 4 east velocity, 5 clock bias, 6 clock drift, 7 down, 8 time shift) and the
// flag that relaxes the residual limits with its hold counter.
struct LxPeSkfRaimFilter {
    LxPeMatrix12* P = nullptr;
    uint8_t* relaxed = nullptr;
    int16_t* relaxHold = nullptr;
};

// Judges the Kalman solution from its residuals (good, bad or not judged),
// keeps the relaxed-limit flag and inflates P's position and clock block when
// the residuals are larger than P admits.
void SkfRAIM(LxPeSkfRaim& state, const LxPeSkfRaimInput& input, const LxPeSkfRaimFilter& filter);
void InflateP(LxPeSkfRaim& state, const LxPeSkfRaimInput& input, LxPeMatrix12& P);
