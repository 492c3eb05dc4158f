#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"

class LxPeKF;
struct LxPePosSolution;
struct LxPeSkfRt;
struct LxPeLsqResult;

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
