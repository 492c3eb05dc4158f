#pragma once

#include <cfloat>
#include <cstdint>

class LxMeSatAidMgr;

// Tracks the oscillator offset from single Doppler measurements against the
// aiding, and the rate at which the CNTIN-measured offset drifts.
class LxMeClkDriftEst {
  public:
    explicit LxMeClkDriftEst(LxMeSatAidMgr* satAid = nullptr) : satAid_(satAid) {}
    virtual ~LxMeClkDriftEst() = default;

    // 1 when the SV's aiding let the measurement update the estimate.
    virtual int UpdateFromDoppler(uint16_t svId, double doppler, double dopplerUnc, double timeS);
    virtual int UpdateRate(double offset, uint32_t timeMs);

    double GetOffsetEstimate() const { return estimate_; }
    double GetVariance() const { return variance_; }
    void SetVariance(double variance) { variance_ = variance; }
    // The latest external (CNTIN) oscillator offset.
    double GetCurrentOffset() const { return currOffset_; }
    double GetDriftRate() const { return drift_; }
    uint16_t GetHighRateCount() const { return highRateCount_; }
    uint16_t GetRateCount() const { return rateCount_; }
    // The time of the last update from a Doppler measurement (0: none).
    uint32_t GetLastTimeMs() const { return lastTimeMs_; }

  private:
    LxMeSatAidMgr* satAid_;
    uint32_t lastTimeMs_ = 0;
    uint32_t highRateCopy_ = 0;
    double estimate_ = 0.0;
    double variance_ = DBL_MAX;
    double drift_ = 0.0;
    double prevOffset_ = 0.0;
    double currOffset_ = 0.0;
    uint32_t updateCount_ = 1;
    uint16_t rateCount_ = 0;
    uint16_t highRateCount_ = 0;
    uint32_t prevTimeMs_ = 0;
};
