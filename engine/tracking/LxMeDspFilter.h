#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/measurement/LxMeDspMeas.h"

// What the tracking task hands its filter for one track packet.
struct LxMeDspFilterIn {
    static constexpr uint32_t kOptionNoHss = 1;
    static constexpr uint32_t kFlagLssMode = 0x02;
    static constexpr uint32_t kFlagPeakFitValid = 0x20;
    LxSet32 options;
    uint32_t flags = 0;
    double signalPower = 0.0;
};

// What the filter asks of the task: the code correction and its validity.
struct LxMeDspFilterOut {
    static constexpr uint32_t kCodeOffsetValid = 1;
    static constexpr uint32_t kDopplerValid = 2;
    LxSet32 flags;
    float codeOffsetDelays = 0.0f;
};

// Decides per track packet whether the loops' code offset and Doppler can be
// trusted: above the signal levels of the constellation they are, below them
// the measurement carries uncertainties that the measurement engine treats
// as unusable.
class LxMeDspFilter {
  public:
    static constexpr double kLightMps = 299792458.0;
    static constexpr double kMinCodeUncS = 6.6712817e-09;
    static constexpr double kNoDopplerUnc = 1000000.0;
    static constexpr float kNoCodeUncS = 100000.0f;

    // Code and Doppler signal levels in dBm.
    static const float* ThresholdsFor(bool sbas);

    explicit LxMeDspFilter(const float* thresholds) : thresholds_(thresholds) {}
    void Init(double doppler, uint8_t svId, uint8_t channel);
    void Configure(uint8_t coherentMs, uint32_t tapSpacing);
    // Signal strength in dBm of a power summed over a coherent length.
    static float PowerToDbm(double power, uint32_t coherentMs);
    // The high-signal path of one packet; returns a copy of the measurement.
    LxMeDspMeas Update(LxMeDspMeas& meas, const LxMeDspFilterIn& in, LxMeDspFilterOut& out);

    bool SmootherResetNeeded() const { return resetNeeded_ != 0; }
    float LastRangeRate() const { return lastRangeRate_; }

  private:
    const float* thresholds_;
    uint8_t coherentMs_ = 5;
    uint32_t tapSpacing_ = 1;
    uint8_t svId_ = 255;
    uint8_t channel_ = 255;
    uint8_t firstPacket_ = 1;
    uint8_t resetNeeded_ = 1;
    double doppler_ = 0.0;
    float lastRangeRate_ = -0.0f;
};
