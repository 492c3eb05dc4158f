#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"

class LxMeClkModMgr;

// The scalar Kalman core the clock filters share.
class LxMeSkfCore {
  public:
    // Measurement flags of a bias update.
    static constexpr uint32_t kSubEpoch = 1;
    static constexpr uint32_t kBit = 2;
    static constexpr uint32_t kNav = 3;
    static constexpr uint32_t kNoTime = 0xFFFFFFFFu;

    LxMeSkfCore(double p0, double q, double pMax, double rFloor)
        : P0(p0), q(q), Pmax(pMax), Rf(rFloor) {
        CoreReset();
    }
    virtual ~LxMeSkfCore() = default;

    virtual void Propagate(uint32_t timeMs) = 0;
    virtual void Reset() { CoreReset(); }
    virtual void Predict() {}
    virtual void ApplyInnovation(double innovation) { x += K * innovation; }

    // One measurement z of variance R at the time.
    void Update(uint32_t timeMs, double z, double R);

    double x = 0.0;
    double q2 = 0.0;
    double P = 0.0;
    double K = 0.0;
    double Pmin = 0.0;
    uint32_t lastTimeMs = 0;
    uint8_t reinit = 1;
    double P0;
    double q;
    double Pmax;
    double Rf;
    LxSet32 sincePredict;
    LxSet32 current;
    const LxMeSkfCore* osc = nullptr;
    uint32_t navTimeMs = kNoTime;
    uint8_t firstBit = 1;

  protected:
    void CoreReset();
};

// The oscillator-offset filter.
class LxMeOscFilter : public LxMeSkfCore {
  public:
    LxMeOscFilter();
    void Propagate(uint32_t timeMs) override;
    void Reset() override;
};

// A receive-time bias filter, the bias known modulo 1 ms or 20 ms.
class LxMeBiasFilter : public LxMeSkfCore {
  public:
    explicit LxMeBiasFilter(const LxMeSkfCore* oscillator);
    void Propagate(uint32_t timeMs) override;
    void Reset() override;
    void Predict() override;
    void ApplyInnovation(double innovation) override;

    void BiasUpdate(uint32_t timeMs, double z, double R, const LxSet32& flags);
};

// Estimates the receiver clock from the measurements: the oscillator offset
// from Doppler residuals and the GPS and GLONASS receive-time biases from
// received-system-time residuals against the aiding.
class LxMeMkf {
  public:
    // Result flags of an update.
    static constexpr uint32_t kResGpsBit = 1;
    static constexpr uint32_t kResGpsNav = 2;
    static constexpr uint32_t kResGpsEpoch = 3;
    static constexpr uint32_t kResOsc = 4;
    static constexpr uint32_t kResGlnsBit = 5;
    static constexpr uint32_t kResGlnsNav = 6;
    static constexpr uint32_t kResGlnsEpoch = 7;
    static constexpr uint32_t kAnyTime = 0xFFFFFFFFu;

    explicit LxMeMkf(LxMeClkModMgr* clock = nullptr);
    virtual ~LxMeMkf() = default;

    virtual void NoMeasUpdate(uint32_t timeMs);
    // Result flags of the update (empty when nothing was used).
    virtual LxSet32 MeasUpdate(uint32_t timeMs, const LxMeSigMeas& meas, const LxMeSatAid& aid,
                               bool bit);
    virtual void EpochUpdate(uint32_t timeMs, const LxSet32& results);
    // 1 when the system time is known at navigation level to within 1 ms at
    // the time; the bias (s) and the flag of the bit knowledge.
    virtual int GetClockState(uint32_t timeMs, double* biasS, LxSet32* flags);
    virtual int GetOscillator(uint32_t timeMs, double* offset, double* uncertainty);
    virtual void SetOscillator(uint32_t timeMs, double offset, double variance);
    uint32_t GetGpsNavTime() const { return gps_.navTimeMs; }
    uint32_t GetGlnsNavTime() const { return glns_.navTimeMs; }
    void Reset();
    // Result flags of the filters updated at the time (all for kAnyTime).
    LxSet32 ResultFlags(uint32_t timeMs) const;

    void SetClkModMgr(LxMeClkModMgr* clock) { clock_ = clock; }
    const LxMeSkfCore& Osc() const { return osc_; }
    LxMeBiasFilter& Gps() { return gps_; }
    LxMeBiasFilter& Glns() { return glns_; }

  private:
    int BiasState(const LxMeSkfCore& filter, uint32_t timeMs, double* biasS) const;

    LxMeClkModMgr* clock_;
    LxMeOscFilter osc_;
    LxMeBiasFilter gps_;
    LxMeBiasFilter glns_;
};
