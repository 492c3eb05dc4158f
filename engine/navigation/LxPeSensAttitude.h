#pragma once

#include <cstdint>

#include "engine/navigation/LxPeSampleRing.h"
#include "engine/requests/LxPeFixReport.h"

class LxPeSensMgr;
class LxPeSensRecordList;

// The pedestrian estimator: steps, walked distance and walking state from the
// accelerometer; a heading about the local vertical from the gyroscope, its
// bias learned while the device is still, aligned to the GNSS course.
// Accelerometer values in m/s^2, gyroscope rates in degrees per second.
class LxPeSensAttitude {
  public:
    static constexpr int32_t kRingSamples = 100;
    static constexpr int32_t kWindowSamples = 300;
    static constexpr float kDefaultStepLengthM = 0.65f;

    explicit LxPeSensAttitude(LxPeSensMgr* manager);
    virtual ~LxPeSensAttitude() = default;
    LxPeSensAttitude(const LxPeSensAttitude&) = delete;
    LxPeSensAttitude& operator=(const LxPeSensAttitude&) = delete;

    virtual void AccelInput(uint32_t timeMs, float x, float y, float z);
    virtual void MagInput(uint32_t timeMs, float x, float y, float z);
    virtual void GyroInput(uint32_t timeMs, float x, float y, float z);
    // Number of records written.
    virtual int Output(LxPeSensRecordList* list);
    virtual void PerSecond() {}
    virtual void SetFix(const LxPeFixReport& report);

    uint32_t WalkingState() const { return walkingState_; }
    int32_t AccumulatedSteps() const { return accumulatedSteps_; }
    float DistanceM() const { return distanceM_; }
    float DistanceAccuracyM() const { return distanceAccuracyM_; }
    float StepLengthM() const { return stepLengthM_; }
    int32_t VerticalAxis() const { return verticalAxis_; }
    float HeadingRad() const { return headingRad_; }
    const float* GyroBias() const { return bias_; }
    bool BiasValid() const { return biasValid_ != 0; }
    bool IsStill() const { return still_ != 0; }
    bool EverAligned() const { return alignedOnce_ != 0; }
    float CourseSpreadRad() const { return courseSpread_; }

  private:
    struct AccelEntry {
        float v[3];
        float t;
    };
    struct GyroEntry {
        float v[3];
        float t;
        float dt;
    };

    // Step counter.
    void CountSteps(float t, float x, float y, float z);
    int32_t ScanSteps(int32_t* lastPeak, int32_t* lastStep, int32_t* peakCount);
    void UpdateDistance(int32_t newSteps, float now);
    float UserStepSize() const;
    // Gravity, bias and heading.
    void UpdateGravity(float t, const float a[3]);
    void SelectVerticalAxis();
    void SetScale();
    bool IsQuiet() const;
    void UpdateCourse(const LxPeFixReport& report, float now);
    void Align(const LxPeFixReport& report);

    LxPeSensMgr* manager_;

    float accel_[3] = {0.0f, 0.0f, 0.0f};
    float accelTime_ = 0.0f;
    float gyro_[3] = {0.0f, 0.0f, 0.0f};
    float gyroTime_ = 0.0f;
    bool haveGyro_ = false;
    float mag_[3] = {0.0f, 0.0f, 0.0f};
    float magTime_ = 0.0f;
    bool haveMag_ = false;
    float lastOutputTime_ = 0.0f;

    // Step counter.
    LxPeSampleRing ring_ = {};
    float lastSampleTime_ = -100.0f;
    double gravityMag_ = 9.81;
    double gravitySum_ = 0.0;
    int32_t gravityCount_ = 0;
    float stepLengthM_ = 0.0f;
    int32_t accumulatedSteps_ = 0;
    float distanceM_ = 0.0f;
    float distanceAccuracyM_ = -1.0f;
    uint32_t walkingState_ = 0;
    bool stepsSeen_[2] = {true, true};
    float lastUpdateTime_ = 0.0f;
    // Time of the last step, or of the last valley too late to be one, kept
    // across scans of the ring (-100: none, or time ran backwards).
    float lastStepTime_ = -100.0f;

    // Gravity, bias and heading.
    float gravity_[3] = {0.0f, 0.0f, 0.0f};
    bool haveGravity_ = false;
    AccelEntry accelWindow_[kWindowSamples] = {};
    int32_t accelHead_ = 0;
    int32_t accelCount_ = 0;
    float accelMean_[3] = {0.0f, 0.0f, 0.0f};
    float accelVar_[3] = {0.0f, 0.0f, 0.0f};
    float smoothedRate_[3] = {0.0f, 0.0f, 0.0f};
    GyroEntry gyroWindow_[kWindowSamples] = {};
    int32_t gyroHead_ = 0;
    int32_t gyroCount_ = 0;
    float gyroVar_[3] = {0.0f, 0.0f, 0.0f};
    float rotationSum_[3] = {0.0f, 0.0f, 0.0f};
    int32_t verticalAxis_ = 0;
    float scale_ = -1.0f;
    float bias_[3] = {0.0f, 0.0f, 0.0f};
    int32_t biasCount_ = 0;
    uint8_t biasValid_ = 0;
    float biasQuality_ = 0.0f;
    uint8_t still_ = 0;
    float headingRad_ = 0.0f;
    float refineTime_ = 0.0f;
    double accumChangeDeg_ = 0.0;
    float accumTime_[3] = {0.0f, 0.0f, 0.0f};
    uint8_t alignedOnce_ = 0;
    uint8_t alignedLast_ = 0;

    LxPeFixReport lastFix_ = {};

    // GNSS course history.
    float courses_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint8_t courseHead_ = 0;
    uint8_t courseCount_ = 0;
    float courseTime_ = 0.0f;
    uint32_t courseFixTime_ = 0;
    float courseSpread_ = 0.0f;

    // Samples of the current output interval and of the last one (N).
    uint8_t accelSamples_ = 0;
    uint8_t gyroSamples_ = 0;
    uint8_t magSamples_ = 0;
    uint8_t accelPerInterval_ = 0;
    uint8_t gyroPerInterval_ = 0;
    uint8_t magPerInterval_ = 0;
    uint8_t outputOnTime_ = 0;
};
