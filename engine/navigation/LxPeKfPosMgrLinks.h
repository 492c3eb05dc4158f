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

// The external values that dead reckoning keeps beside the external
// location: heading, along-track speed and altitude with their sigmas and
// times, the location's kind and source mode.
struct LxPeKfExtValue {
    double value = 0.0;
    double sigma = -1.0;  // negative: none
    uint32_t timeMs = 0;
    uint8_t status = 0;  // the altitude's first status byte
};

class LxPeKfExtValuesView {
  public:
    virtual LxPeKfExtValue GetHeading() const = 0;  // degrees
    virtual LxPeKfExtValue GetAlongTrackSpeed() const = 0;
    virtual LxPeKfExtValue GetAltitude() const = 0;
    virtual void SetAltitude(const LxPeKfExtValue& altitude) = 0;
    // The external altitude is flagged for use as the altitude measurement.
    virtual bool AltitudeWanted() const = 0;
    virtual void MarkAltitudeTaken() = 0;
    virtual uint32_t ExtLocKind() const = 0;  // 3: verified
    virtual uint32_t ExtLocSourceMode() const = 0;
    // Stillness with its activity metric.
    virtual bool IsStill(double* activity) const = 0;
    // What the quality-check block reports: the external location's sample
    // double at offset +64, the motion state when usable, the calibration,
    // the tag-15 status word, the last values of sensor types 18 and 19, and
    // the vertical and attitude values.
    virtual double ExtLocSample64() const = 0;
    virtual bool GetMotionState(int32_t* value) const = 0;
    virtual bool IsCalibrated() const = 0;
    virtual uint16_t StatusWord15() const = 0;
    virtual int32_t LastValue18() const = 0;
    virtual int32_t LastValue19() const = 0;
    virtual LxPeKfExtValue GetVerticalValue() const = 0;
    virtual LxPeKfExtValue GetAttitude() const = 0;  // degrees

  protected:
    ~LxPeKfExtValuesView() = default;
};

// Dead reckoning's state as the position manager supervises it.
class LxPeKfDrSupervisionView {
  public:
    virtual bool IsActive() const = 0;
    virtual void ArmMotionState() = 0;
    virtual bool PositionValid() const = 0;
    virtual bool HeadingValid() const = 0;
    virtual bool CalibrationValid() const = 0;  // both calibration bytes
    // Clears position and heading validity and sets the reset code 3; with
    // clearSamples also the sample count and the per-axis accumulators, with
    // clearCalibration also both calibration bytes.
    virtual void Reset(bool clearSamples, bool clearCalibration) = 0;
    virtual uint32_t SensorKind() const = 0;  // 1: timestamped platform sensors
    virtual double MaxSensorDelayS() const = 0;
    // The oldest of the axes' latest sample times (s).
    virtual double OldestSampleS() const = 0;
    virtual bool CheckGyroGaps() = 0;
    virtual void PropagateHeading(const struct LxPeSkfRt& rt) = 0;
    virtual void SetSlowMotion(bool slow) = 0;

  protected:
    ~LxPeKfDrSupervisionView() = default;
};
