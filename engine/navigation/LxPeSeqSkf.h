#pragma once

#include <cstdint>

#include "engine/frame/LxPeMatrix.h"
#include "engine/frame/LxSet.h"
#include "engine/navigation/LxPeNavMsmtView.h"
#include "engine/navigation/LxPeVetter.h"
#include "engine/navigation/LxPeZrhCalc.h"

class LxGeoAltTable;

// What the sequential filter touches outside itself: the measurement
// manager's time-known flag, the filter's per-SV KF measurement records, dead
// reckoning and the SBAS manager's ionosphere-grid gate. The engine plugs the
// real components in.
class LxPeSkfNeighbours {
  public:
    // Bits of the per-SV KF measurement record.
    static constexpr uint32_t kPrUsed = 1u << 2;
    static constexpr uint32_t kRrAvailable = 1u << 4;
    static constexpr uint32_t kRrUsed = 1u << 5;

    virtual bool IsTimeKnown() const = 0;
    virtual void ClearTimeKnown() = 0;
    virtual void ClearSvBits(uint16_t svId, uint32_t bits) = 0;
    virtual void SetSvIntMs(uint16_t svId, int32_t intMs) = 0;
    // Elevation and azimuth (whole degrees) of the SV's last evaluation.
    virtual void SetSvAngles(uint16_t svId, int16_t elevationDeg, int16_t azimuthDeg) = 0;
    // Dead reckoning's own position lies more than factor x its uncertainty
    // from lla (mode and flag as dead reckoning defines them).
    virtual bool DrFarFrom(const double lla[3], double factor, int mode, int flag) const = 0;
    virtual bool DrAltitude(double* altitudeM, double* sigmaM) const = 0;
    virtual void AllowIonoGridLookup() = 0;

  protected:
    ~LxPeSkfNeighbours() = default;
};

// The owner's epoch record, kept aside before an update and put back after a
// failed one.
class LxPeSkfEpochRecord {
  public:
    virtual void Save() = 0;
    virtual void Restore() = 0;

  protected:
    ~LxPeSkfEpochRecord() = default;
};

struct LxPeSkfSettings {
    double clockNoiseFactor = 1.0;
};

// The start of the filter.
struct LxPeSkfStart {
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double altM = 0.0;
    uint32_t source = 0;  // 1 recent, 3 NV store, 4 Doppler navigation
};

// The per-epoch update parameters the SKF manager fills.
struct LxPeSkfUpdateParams {
    const LxSet* tolerantSvs = nullptr;  // a failed evaluation only skips them
    int8_t measCount = 0;
    uint8_t batchOption = 0;
    uint8_t dopplerChecks = 0;
    uint8_t batchEval = 0;
    uint8_t tightNoise = 0;
    double timeOffsetRate = 0.0;  // m/s
    double motionFigure = 0.0;
    double vertAccelVariance = 0.0;
    double downRate = 0.0;  // m/s
    uint8_t noAgeFlag = 0;
    uint8_t skipScreening = 0;
    uint8_t drAltitude = 0;
    uint8_t driftFloor = 0;
    int32_t dynamicsClass = 0;  // below 2: slow or static
    double accelSigma = 0.0;    // m/s^2
    uint8_t terrain = 0;
    uint8_t strictDoppler = 0;
    double dt = 0.0;  // s
    uint32_t lookupTimeMs = 0;
    uint8_t lookupDisabled = 0;
    uint8_t noDrCheck = 0;
    uint32_t timeSigmaUs = 0;
    float driftNoiseCap = 0.0f;
    double driftNoise = 0.0;  // ppb per second of propagation
    // What the measurement model needs besides the state.
    const LxSet* extEphSvs = nullptr;
    const LxPeGlnsBiasRecord* glnsBias = nullptr;
    double isb = 0.0;
    uint32_t cacheRefLms = 0;
    // The Vetter check's own inputs, as the SKF manager sets them; the filter
    // adds the residual, the counts, the covariance sums and the terrain.
    LxPeVetterInput vetter;
};

// The update's inputs and outputs.
struct LxPeSkfUpdateIo {
    static constexpr int kSignalSlots = 70;

    LxPeSkfEpochRecord* epochRecord = nullptr;
    LxSet* prUsedSvs = nullptr;
    LxSet* rrUsedSvs = nullptr;
    uint8_t* prSvCount = nullptr;
    LxSet* prRemovedSvs = nullptr;
    LxSet* crossCorrSuspects = nullptr;
    LxPeZrhMeas* meas = nullptr;
    uint16_t* signalDbm = nullptr;  // by SV id - 1, the rounded dBm as a 16-bit word
};

// The eight-state extended Kalman filter run once per navigation epoch:
// north/east/down offsets from a linearisation point, horizontal velocity,
// clock bias, drift and coarse-time offset, updated one scalar measurement at
// a time and iterated with re-linearisation until it converges.
class LxPeSeqSkf {
  public:
    // The navigation filter's start: position, its source (1 recent, 3 NV
    // store, 4 Doppler navigation), uncertainty, airborne flag, time
    // uncertainty and the time of the start.
    struct Start {
        double latDeg;
        double lonDeg;
        double altM;
        uint32_t source;
        float horizontalUncM;
        uint8_t airborne;
        uint32_t timeUncUs;
        uint32_t lms;
    };

    static constexpr const char* kVersion = "@(#) SKF ver.0001";
    static constexpr int kStates = 8;
    static constexpr int kMostPrPerPass = 18;
    static constexpr int kMostRrPerPass = 18;

    struct ProcessNoise {
        double Qpp = 0.0;
        double Qpv = 0.0;
        double Qvv = 0.0;
        double Qbb = 0.0;
        double Qbd = 0.0;
        double Qdd = 0.0;
        double Qvert = 0.0;
        double Qdts = 0.0;
    };

    LxPeSeqSkf(LxPeNavMsmtView* msmt, LxPeSkfNeighbours* neighbours,
               const LxPeSkfSettings* settings, LxPeAsstMgr* hub, LxPeZrhCalc* zrh,
               LxPeVetter* vetter, LxGeoAltTable* geo);
    virtual ~LxPeSeqSkf() = default;
    LxPeSeqSkf(const LxPeSeqSkf&) = delete;
    LxPeSeqSkf& operator=(const LxPeSeqSkf&) = delete;

    // drift: {ppb, ppb^2}.
    void Init(const LxPeSkfStart& start, const float drift[2], bool unknownVelocity,
              uint32_t timeSigmaUs, uint32_t timeMs);
    void ResetPosSpdCov(bool timeFloor, bool unknownVelocity);
    void SeqSKF(const LxPeSkfUpdateParams& params, LxPeSkfUpdateIo& io);

    // Steps of an update.
    void Propagate(const LxPeSkfUpdateParams& params);
    ProcessNoise ComputeProcessNoise(const LxPeSkfUpdateParams& params);
    static void PropagateCov(LxPeMatrix12& P, const ProcessNoise& q, double dt);
    void ScreenRangeRates(const LxPeSkfUpdateParams& params, LxPeZrhMeas* meas, int count);
    static int CountScreenableRr(const LxPeZrhMeas* meas, int count);
    // Range rates that all disagree alike with the prediction (signed
    // residuals, m/s) move the drift state, and the bias propagated over dt
    // seconds with it, by their mean; true when they did.
    bool ReseedDriftFromRangeRates(const double* residualsMps, int n, double dt);
    void OnModelFailure(const LxPeZrhMeas& m);
    void RecordUsedMeas(LxPeSkfUpdateIo& io, const LxPeZrhMeas& m);
    void PushCorrection(double squaredCorrection);
    static void BuildPrSvSet(const LxPeZrhMeas* meas, int count, LxSet& out);
    void RemoveRangeRatesOfSv(LxPeZrhMeas* meas, int count, int16_t svId, double motionFigure);

    // The navigation filter's start, which takes the drift prior from the
    // oscillator model, and its covariance re-initialisation.
    void Init(const Start& start);
    void ResetPosSpdCov(bool largeTimeUnc, bool airborne, uint32_t lms);
    // Covariance elements, counted from 1.
    double P(int row, int column) const { return P_.At1(row, column); }
    // How many updates since the start gave a solution.
    uint32_t SolutionCount() const { return solutionCount_; }
    // The covariance itself, for the residual check that reads it.
    LxPeMatrix12& Cov() { return P_; }

    // The owner moved k whole milliseconds out of the clock bias into the
    // integer milliseconds and the time offset: the accumulators follow, or
    // the next update would see every range and the clock measurement k ms off.
    void ShiftWholeMs(int32_t k);
    // The owner's time-tag correction (ms) as the accumulated time offset of
    // a filter that has not yet been updated since its start.
    void SeedTimeOffsetMs(int32_t ms) { accDtsMs_ = ms; }

    const double* GetLla() const { return lla_; }
    const LxPeVector12& State() const { return x_; }
    double X(int i) const { return x_.values[i - 1]; }
    uint8_t IsValid() const { return valid_; }
    double AccumulatedBiasM() const { return accBiasM_; }
    int32_t AccumulatedTimeOffsetMs() const { return accDtsMs_; }
    double LastSquaredCorrection() const { return lastSqCorrection_; }
    float LargestRemovedResidualM() const { return largestRemovedM_; }
    uint8_t ExtLocCount() const { return extLocCount_; }
    double VerticalNoiseScale() const { return vertNoiseScale_; }
    const LxSet96& RemovedSvs() const { return removedSvs_; }
    const double* CorrectionRing() const { return ring_; }
    uint8_t VetterChecked() const { return vetterChecked_; }
    uint8_t VetterRejected() const { return vetterRejected_; }

    // Kept by the owner.
    uint32_t updateCount = 0;
    uint32_t currentTimeMs = 0;
    uint8_t timeOffsetFlag = 0;

    // When the filter was last started (ms).
    uint32_t StartTimeMs() const { return startTimeMs_; }

  protected:
    // One measurement through the model into H, R, z and the prediction;
    // angles[0..1] take its elevation and azimuth. The model's status.
    virtual uint32_t Evaluate(const LxPeSkfUpdateParams& params, LxPeZrhMeas* meas, int index,
                              bool screening, double angles[2]);

  private:
    enum class Outcome { kDone, kAbort };
    Outcome ProcessMeas(const LxPeSkfUpdateParams& params, LxPeSkfUpdateIo& io, int index);
    void ScalarUpdate(double residual);
    LxPeZrhInput ModelInput(const LxPeSkfUpdateParams& params) const;
    uint32_t AgeMs() const { return currentTimeMs - startTimeMs_; }

    uint8_t valid_ = 0;
    uint32_t solutionCount_ = 0;
    double lla_[3] = {};
    double lastSqCorrection_ = 1e6;
    LxPeVector12 x_;
    LxPeMatrix12 P_;
    double accBiasM_ = 0.0;
    int32_t accDtsMs_ = 0;
    float slots_[12];
    uint8_t vetterChecked_ = 0;
    uint8_t vetterRejected_ = 0;
    float largestRemovedM_ = 1e6f;
    uint8_t ownerFlag_ = 0;
    uint32_t resetUpdateCount_ = 0;
    uint32_t startTimeMs_ = 0;
    uint8_t extLocCount_ = 0;
    double vertNoiseScale_ = 0.0;

    LxPeZrhOutput model_;
    double modelElev_[13] = {};
    double modelAzim_[13] = {};
    LxPeMatrix12 saved_;
    LxSet96 removedSvs_;
    double ring_[3] = {};
    uint8_t ringIndex_ = 0;
    uint8_t prUsed_ = 0;
    uint8_t rrUsed_ = 0;

    LxPeNavMsmtView* msmt_;
    LxPeSkfNeighbours* neighbours_;
    const LxPeSkfSettings* settings_;
    LxPeAsstMgr* hub_;
    LxPeZrhCalc* zrh_;
    LxPeVetter* vetter_;
    LxGeoAltTable* geo_;
};
