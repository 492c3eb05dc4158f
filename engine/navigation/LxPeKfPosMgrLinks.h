#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"

class LxPeKF;
struct LxPePosSolution;
struct LxPeSkfRt;
struct LxPeLsqResult;

// The steps of the fix output, the stored positions, the route constraint,
// the filter's aiding and the least-squares cross-check's storage, as the
// position manager calls them in its order. The engine plugs in the real
// steps; each receives the filter it works on.
class LxPeKfOutputSteps {
  public:
    // The epoch's position result from the real-time record of the epoch.
    virtual void FillPosSolution(LxPeKF& kf, const LxPeSkfRt& rt, LxPePosSolution* fix) = 0;
    virtual void RouteConstraint(LxPeKF& kf, LxPePosSolution* fix) = 0;
    // The accurate-position recorder.
    virtual void AAPTAE(LxPeKF& kf, LxPePosSolution* fix) = 0;
    // The once-written first-fix record is in: the start-up analysis reads it.
    virtual void TtffAnalysis(LxPeKF& kf) = 0;
    virtual void KfAiding(LxPeKF& kf, const LxPeSkfRt& rt, const LxSet96& svs) = 0;
    // The stored accurate positions' check of the solution.
    virtual void Aps(LxPeKF& kf) = 0;
    // The route matcher at the SKF position and track: true with a matched
    // position (lla) and heading (degrees) that dead reckoning is to take.
    virtual bool RouteMatch(LxPeKF& kf, double* lla, double* headingDeg) = 0;
    virtual void DynamicsUpdate(LxPeKF& kf) = 0;
    // The vetter's count of the dynamics logic that the stillness hold reads.
    virtual uint32_t VetterCount(const LxPeKF& kf) const = 0;
    // The least-squares cross-check's input block, result storage and the
    // reset check that compares the two filters.
    virtual void ResetLsqInput(LxPeKF& kf) = 0;
    virtual void StoreLsq(LxPeKF& kf, const LxPeLsqResult& result) = 0;
    virtual void LsqSkfResetCheck(LxPeKF& kf) = 0;

  protected:
    ~LxPeKfOutputSteps() = default;
};

// What the position manager hands to the time manager, the start-up
// statistics, the measurement engine and the GLONASS bias store.
class LxPeKfPosMgrNeighbours {
  public:
    // Receiver time is valid in the measurement manager.
    virtual bool IsTimeValid() const = 0;
    virtual void ReportFirstTimeValid(uint32_t gpsSeconds) = 0;
    // ms, us; source 4, no SV.
    virtual void SetTimeTagError(double errorMs, double uncUs, uint32_t source, int svId) = 0;
    virtual void ReacquireAll(const LxSet96& svs) = 0;
    virtual void UpdateGlnsBias(int channel, uint32_t gpsS, double bias, double variance) = 0;

  protected:
    ~LxPeKfPosMgrNeighbours() = default;
};
