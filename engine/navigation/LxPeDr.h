#pragma once

#include <cstdint>

#include "engine/frame/LxEngineRecords.h"

class LxPeTimeManager;
struct LxPeSkfRt;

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
        double sample56 = 0.0;  // the sample's doubles at +56 and +64
        double sample64 = 0.0;
    };

    // An external value beside the external location, as the filter's
    // checks read it: a negative sigma means none.
    struct ExtValue {
        double value = 0.0;
        double sigma = -1.0;
        uint32_t timeMs = 0;
        uint8_t status = 0;  // the altitude's first status byte
    };
    // The sensor kind of the host's records: timestamped platform sensors.
    static constexpr uint32_t kPlatformSensors = 1;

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

    // -- External values the filter checks before it uses them.
    // Heading (type 15, degrees) and along-track speed (type 14, m/s), their
    // second values the sigmas.
    ExtValue ExtHeading() const;
    ExtValue ExtAlongTrackSpeed() const;
    // The altitude (type 11, m, or the external location's height); the
    // filter writes back what its check made of it.
    const ExtValue& ExtAltitude() const { return extAlt_; }
    void SetExtAltitude(const ExtValue& altitude) { extAlt_ = altitude; }
    // A new altitude came in since the filter last took one.
    bool ExtAltitudeWanted() const { return extAltWanted_ != 0; }
    void MarkExtAltitudeTaken() { extAltWanted_ = 0; }
    // The external location's kind (its confidence code, 3 verified) and the
    // host's source mode (the sample's double at +56).
    uint32_t ExtLocKind() const { return extPos_.confidence; }
    uint32_t ExtLocSourceMode() const;
    // The accelerometer's stillness with its activity: the sum of the axis
    // variances in units of the still variance.
    bool IsStill(double* activity) const;
    // The motion state once armed for use.
    bool UsableMotionState(int32_t* value) const;
    // The vertical value (type 7); no sensor type carries an attitude angle.
    ExtValue ExtVerticalValue() const;
    ExtValue ExtAttitude() const { return ExtValue(); }

    // -- Supervision by the position manager. Dead reckoning's position is
    // the external position it holds.
    bool IsActive() const { return HasSensorData(); }
    bool PositionValid() const { return ExtPosValid(); }
    // True with the horizontal uncertainty while the position is usable.
    bool GetPositionUnc(double* uncM) const;
    // True with a usable position whose uncertainty u is above 0 and whose
    // horizontal distance from lla (degrees, degrees, m) exceeds u x factor
    // (mode 1, u at most 35 m, or at most max(u, 35) with the flag) or
    // factor metres (other modes, u at most 101 m).
    bool IsFarFrom(const double* lla, double factor, int mode, bool flag) const;
    bool HeadingValid() const { return gyroInUse_ != 0; }
    bool CalibrationValid() const { return accel_.valid != 0 && gyro_.valid != 0; }
    // Drops position and heading and reports a timed-out calibration; with
    // clearSamples also the axis statistics, with clearCalibration also the
    // learned biases.
    void Reset(bool clearSamples, bool clearCalibration);
    // The host's kind of sensors (1: timestamped platform sensors).
    uint32_t SensorKind() const { return sensorKind_; }
    void SetSensorKind(uint32_t kind) { sensorKind_ = kind; }
    // The oldest of the six axes' last sample times (s).
    double OldestSampleS() const;
    // The gap check over this epoch's gyro sample spacings.
    bool CheckGyroGaps(uint32_t nowMs);
    void SetSlowMotion(bool slow) { slowMotion_ = slow ? 1 : 0; }
    bool SlowMotion() const { return slowMotion_ != 0; }

    // -- Gyro analysis and heading filter.
    // The real-time state as the heading filter reads it.
    struct GyroRt {
        uint32_t lms = 0;
        double speed = 0.0;       // m/s
        double headingRad = 0.0;  // of the real-time record
        double smoothTrackRad = 0.0;
        double smoothTrackChangeRad = 0.0;
        double headings[4] = {};  // oldest first, rad
        double trackVar = 0.0;    // rad^2
        double headingVar = 0.0;  // rad^2
        double trackQuality = 0.0;
        uint8_t velocityValid = 0;
        uint8_t trackValid = 0;
        int qualityCount = 0;
    };
    // The filter's epoch counters the calibration waits for.
    struct GyroFixContext {
        uint32_t epochs = 0;
        uint32_t referenceEpochs = 0;
    };
    static constexpr uint16_t kResetTilt = 1;
    static constexpr uint16_t kResetHeading = 2;
    static constexpr uint16_t kResetTimedOut = 3;

    void GyroAnalysis(const GyroRt& rt, const GyroFixContext& fix, uint32_t nowMs);
    // Static bias learning, the track update and the integrity checks of one
    // epoch; the sensor manager's state 2 (without hold) and its hold flag.
    void UpdateHeading(const GyroRt& rt, uint32_t nowMs, uint8_t managerState2,
                       uint8_t managerHold);
    void PropagateHeading(const GyroRt& rt);
    void PropagateHeading(const LxPeSkfRt& rt) { PropagateHeading(FromRt(rt)); }
    // The filter's real-time record as the heading filter reads it.
    static GyroRt FromRt(const LxPeSkfRt& rt);
    // Kalman update of the heading from the filter's track.
    void UpdateHeadingFromTrack(const GyroRt& rt, uint32_t nowMs, uint8_t tightLimit);
    bool AcceptBias(uint32_t nowMs, double biasDps, int staticEpochs);
    void CountGyroStrike(uint8_t velocityValid, double speed, double trackDeg, int count1,
                         int count2, uint8_t force, uint32_t nowMs);
    // One epoch's gyro sample spacing sum (s) and the gap check.
    bool CheckGyroGaps(uint32_t nowMs, double spacingSumS);
    void ReportStatus();
    void ArmMotionState() { motionStateArmed_ = newMotionState_ != 0 ? 1 : motionStateArmed_; }
    bool InvalidateNotMoving(uint8_t speedValid, double speed, double variance, int satellites);
    bool InvalidateFrozen(uint8_t speedValid, double speed, double variance, int satellites);
    void ResetHeadingFilter(uint16_t code);

    double HeadingDeg() const { return headingDeg_; }
    void SetHeadingDeg(double deg) { headingDeg_ = deg; }
    double HeadingError() const { return hdgX_; }
    double GyroBias() const { return hdgB_; }
    void SetGyroBias(double radPerS) { hdgB_ = radPerS; }
    double P00() const { return hdgP00_; }
    double P01() const { return hdgP01_; }
    double P11() const { return hdgP11_; }
    void SetP(double p00, double p01, double p11) {
        hdgP00_ = p00;
        hdgP01_ = p01;
        hdgP11_ = p11;
    }
    int16_t StaticEpochs() const { return staticEpochs_; }
    void SetStaticEpochs(int16_t n) { staticEpochs_ = n; }
    void SetVerticalAxis(int axis, double sign) {
        verticalAxis_ = axis;
        verticalSign_ = sign;
    }
    bool GyroCalibrated() const { return gyroCalibrated_ != 0; }
    bool GyroInUse() const { return gyroInUse_ != 0; }
    uint16_t ResetCode() const { return resetCode_; }
    int BiasCount() const { return biasCount_; }
    bool VerticalAxisFound() const { return axisFound_ != 0; }
    int VerticalAxis() const { return verticalAxis_; }
    double VerticalSign() const { return verticalSign_; }
    float NoiseFactor() const { return noiseFactor_; }
    int16_t TiltCounter() const { return tiltCounter_; }
    double LastIncrementDeg() const { return lastIncrementDeg_; }
    uint32_t HeadingUpdateLms() const { return headingUpdateLms_; }
    uint8_t MotionStateUsable() const { return motionStateArmed_; }
    // -- (end of gyro analysis and heading filter)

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
    ExtValue extAlt_;
    uint8_t extAltWanted_ = 0;
    uint8_t type7Seen_ = 0;
    uint32_t type7Ms_ = 0;
    uint32_t sensorKind_ = kPlatformSensors;
    uint8_t slowMotion_ = 0;

    // -- Gyro analysis and heading filter.
    struct BiasEntry {
        double biasDps = 0.0;
        uint32_t lms = 0;
        int epochs = 0;
    };
    void Calibrate(const GyroRt& rt, const GyroFixContext& fix, uint32_t nowMs);
    void StillnessStep(const GyroRt& rt, uint32_t nowMs);
    bool CheckOrientation();
    void UpdateNoiseFactor(uint32_t nowMs);
    void CheckTilt(const GyroRt& rt);
    void ClearWindow();
    uint8_t axisFound_ = 0;
    int detVertical_ = 2;
    int axisA_ = 0;
    int axisB_ = 1;
    int16_t windowCount_ = 0;
    double winAccMean_[3] = {};
    double winAccVar_[3] = {};
    double winGyrMean_[3] = {};
    double winGyrVar_[3] = {};
    uint8_t stillFlag_ = 0;
    uint32_t biasLms_ = 0;
    double staticGyroSum_ = 0.0;
    double staticAccSum_ = 0.0;
    double prevAccHoriz_[2] = {};
    int16_t tiltCounter_ = 0;
    float tiltMinVarSum_ = 150.0f;
    uint32_t noiseForcedLms_ = 0;
    uint8_t noiseForced_ = 0;
    uint8_t noiseTurn_[3] = {};
    double noiseInc_[3] = {};
    int noiseCount_ = 0;
    uint32_t noiseHistoryLms_ = 0;
    uint32_t lastTurnLms_ = 0;
    uint8_t turnSeen_ = 0;
    uint8_t gyroInUse_ = 0;
    uint8_t gyroCalibrated_ = 0;
    uint8_t calibrationAllowed_ = 1;
    int verticalAxis_ = 2;
    double verticalSign_ = 1.0;
    double headingDeg_ = 0.0;
    double hdgX_ = 0.0;
    double hdgB_ = 0.0;
    double hdgP00_ = 0.0001;
    double hdgP01_ = 0.0;
    double hdgP11_ = 6.25e-8;
    float noiseFactor_ = 1.0f;
    double lastIncrementDeg_ = 0.0;
    uint32_t headingUpdateLms_ = 0;
    uint32_t calibrationLms_ = 0;
    int16_t staticEpochs_ = 0;
    BiasEntry biases_[3];
    int biasCount_ = 0;
    double strikeGyroSum_ = 0.0;
    double strikeTrackSum_ = 0.0;
    uint32_t strikeLastLms_ = 0;
    double strikePreviousTrack_ = 0.0;
    uint8_t strikeRestart_ = 1;
    uint32_t gapCount_ = 0;
    uint32_t gapResetLms_ = 0;
    uint32_t gapResetAtLms_ = 0;
    uint8_t gapResetSeen_ = 0;
    uint32_t firstGapCheckLms_ = 0;
    uint8_t gapCheckStarted_ = 0;
    uint16_t resetCode_ = 0;
    uint8_t statusPending_ = 0;
    int16_t statusCountdown_ = 15;
    uint8_t motionStateArmed_ = 0;
    // -- (end of gyro analysis and heading filter)
};
