#pragma once

#include <cstdint>

#include "engine/frame/LxEngineRecords.h"

class LxPeTimeManager;

// Dead reckoning: keeps what the phone's motion sensors report, per sensor
// type, for the navigation filter. The gyro analysis and heading filter work
// on the blocks kept here.
class LxPeDr {
  public:
    static constexpr uint32_t kPreset = 6;
    static constexpr double kExtPosValidLimitM = 10000.0;
    static constexpr float kStillVariance = 0.027378f;

    struct Axis {
        float mean = 0.0f;
        float variance = 0.0f;
        float bias = 0.0f;
        float rate = 0.0f;  // gyro: (mean - bias) x tilt scale; accel: the deviation
        float range = 0.0f;
        double lastSampleS = 0.0;
        double delayS = 0.0;
        double spacingS = 0.0;
        float scale = 1.0f;
        uint8_t seen = 0;
    };

    struct ThreeAxis {
        uint8_t valid = 0;  // holds calibrated biases
        uint8_t receiving = 0;
        uint8_t still = 0;
        uint8_t bad = 0;
        uint32_t strikes = 0;
        Axis axis[3];
    };

    struct ScalarBlock {
        uint8_t isNew = 0;
        uint8_t valid = 0;
        float value = 0.0f;
        float second = 0.0f;
        uint32_t timeMs = 0;
    };

    struct ExtPos {
        uint8_t valid = 0;
        uint8_t consumed = 0;
        double latitudeDeg = 0.0;
        double longitudeDeg = 0.0;
        double heightM = 0.0;
        double uncertaintyM = 1000000.0;
        double secondUncertaintyM = 1000000.0;
        uint32_t confidence = 0;
        uint32_t arrivalMs = 0;
        int32_t sampleAgeMs = 0;
    };

    explicit LxPeDr(LxPeTimeManager* timeManager = nullptr);

    // One sensor record from the host; records without samples are ignored.
    void SetSensorData(const LxExtSensData& record);

    double SensorAge(uint32_t nowMs) const;
    double MaxSensorDelay() const;
    bool IsStatic(uint32_t elapsedMs, uint32_t fixCount) const;
    // Learns the step length from the distance the fixes walked: starts with
    // a fix better than 20 m, then follows the pedometer's steps; leaving the
    // walk drops the learning (the length learned so far stays).
    void UpdateStepLength(bool walking, float fixAccuracyM, uint32_t nowMs, double walkedM);

    bool ExtPosValid() const {
        return extPos_.valid != 0 && extPos_.uncertaintyM < kExtPosValidLimitM;
    }
    bool ExtPosConsumed() const { return extPos_.consumed != 0; }
    void MarkExtPosConsumed() { extPos_.consumed = 1; }
    void ClearExtPos() { extPos_.valid = 0; }
    void ResetExtPos();
    void RevalidateExtPos();
    const ExtPos& GetExtPos() const { return extPos_; }

    bool HasSensorData() const { return sensorDataReceived_ != 0; }
    uint32_t GetPreset() const { return preset_; }
    uint32_t GetStepCount() const { return stepCount_; }
    float GetStepLength() const { return stepLength_; }
    const ThreeAxis& Accel() const { return accel_; }
    const ThreeAxis& Gyro() const { return gyro_; }
    ThreeAxis& GyroForAnalysis() { return gyro_; }
    const ScalarBlock& Scalar(uint32_t type) const;
    double GetBaroAltitudeM() const { return baroAltM_; }
    double GetBaroTimeS() const { return baroTimeS_; }
    double GetBaroSpacingS() const { return baroSpacingS_; }
    void SetBaroReference(double altitudeM) {
        baroRefM_ = altitudeM;
        baroRefSet_ = 1;
    }
    int32_t GetMotionState() const { return motionState_; }
    double GetMotionTimeS() const { return motionTimeS_; }
    uint8_t HasNewMotionState() const { return newMotionState_; }
    int32_t GetState18() const { return state18_; }
    int32_t GetState19() const { return state19_; }
    uint16_t GetStatusWord() const { return statusWord_; }
    float GetDistanceSum() const { return distanceSum_; }
    float GetDistanceSigma() const { return distanceSigma_; }

  private:
    void TakeThreeAxis(ThreeAxis& block, uint32_t axis, const LxExtSensData& r, uint32_t n,
                       bool gyro);
    void TakeScalar(uint32_t type, const LxExtSensData& r, uint32_t n);
    void TakeExtPos(const LxExtSensData& r, uint32_t n);
    void TakeDistanceSum(const LxExtSensData& r, uint32_t n);
    static double LastSampleS(uint32_t nowMs, const LxExtSensData& r, uint32_t n);
    static double MeanSpacingS(const LxExtSensData& r, uint32_t n);

    LxPeTimeManager* timeManager_;
    uint32_t preset_ = kPreset;
    uint8_t sensorDataReceived_ = 0;
    float minAccelVarSum_ = 150.0f;
    ThreeAxis accel_;
    ThreeAxis gyro_;
    ScalarBlock scalars_[4];  // types 11, 13, 14, 15
    ScalarBlock none_;
    uint8_t utcTimes_ = 0;
    double baroAltM_ = 0.0;
    double baroRefM_ = 0.0;
    uint8_t baroRefSet_ = 0;
    double baroTimeS_ = 0.0;
    double baroSpacingS_ = 1.0;
    float type7Mean_ = 0.0f;
    double type7TimeS_ = 0.0;
    double type7SpacingS_ = 1.0;
    ExtPos extPos_;
    uint32_t stepCount_ = 0;
    float stepLength_ = 0.7f;
    struct StepMark {
        uint32_t steps = 0;
        double distanceM = 0.0;
        uint32_t timeMs = 0;
    };
    uint8_t stepLearning_ = 0;
    StepMark stepStart_;
    StepMark stepLast_;
    float distanceSum_ = 0.0f;
    float distanceSigma_ = 0.0f;
    uint32_t distanceTimeMs_ = 0;
    uint8_t distanceNew_ = 0;
    int32_t motionState_ = 0;
    double motionTimeS_ = 0.0;
    uint8_t newMotionState_ = 0;
    int32_t state18_ = 0;
    double state18TimeS_ = 0.0;
    int32_t state19_ = 0;
    double state19TimeS_ = 0.0;
    uint16_t statusWord_ = 0;
};
