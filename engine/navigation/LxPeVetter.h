#pragma once

#include <cstdint>

#include "engine/navigation/LxPeZrhCalc.h"

// What the sequential filter knows about one residual when it asks the check.
struct LxPeVetterInput {
    double residualM = 0.0;  // measured minus predicted
    const LxPeZrhMeas* meas = nullptr;
    uint8_t prUsed = 0;  // pseudoranges used so far in this pass
    uint8_t rrUsed = 0;
    uint8_t trusted = 0;
    double heightM = 0.0;
    double posVarianceSum = 0.0;  // P11 + P33 + P77 + P55
    double velVarianceSum = 0.0;  // P22 + P44 + P66
    double p55 = 0.0;
    uint32_t updateCount = 0;
    uint8_t flagA = 0;
    double sigmaS = 0.0;
    int32_t modeM = 0;
    uint8_t flagK = 0;
    int32_t lastFixMs = 0;
    uint8_t flagE = 0;
    int32_t dynamics = 0;  // below 2: pedestrian or static
    uint32_t resetUpdateCount = 0;
    uint8_t flagB = 0;
    int32_t nowMs = 0;
    uint8_t countN = 0;
    uint32_t lastFullFixMs = 0;
    uint8_t countR = 0;
    uint8_t flagH = 0;
    uint8_t terrainFound = 0;
    double terrainAltM = 0.0;
    double terrainSigmaM = 1000.0;
    uint8_t flagW = 0;
    uint8_t crossCorr = 0;
};

// Judges each residual of the sequential filter before it is used.
class LxPeVetter {
  public:
    static constexpr int32_t kNever = INT32_MIN;

    LxPeVetter();
    void Reset();

    // True rejects the measurement; the flags tell why.
    bool Check(const LxPeVetterInput& in);

    uint8_t enabled = 1;
    int32_t lastMsmtMs[70];
    uint32_t resetCount = 0;
    uint8_t checked = 0;
    uint8_t rejected = 0;
    uint8_t intMsError = 0;
    uint8_t crossCorrSuspect = 0;
    uint8_t excludeSv = 0;

  private:
    bool CheckRangeRate(const LxPeVetterInput& in) const;
};
