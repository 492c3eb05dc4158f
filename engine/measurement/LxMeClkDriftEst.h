#pragma once

#include <cstdint>

// The clock-drift estimator of the window manager as the aid filter feeds
// it: single Doppler measurements and CNTIN oscillator offsets.
class LxMeClkDriftEst {
  public:
    // 1 when the SV's aiding let the measurement update the estimate.
    virtual int UpdateFromDoppler(uint16_t svId, double doppler, double dopplerUnc,
                                  double timeS) = 0;
    virtual int UpdateRate(double offset, uint32_t timeMs) = 0;

  protected:
    ~LxMeClkDriftEst() = default;
};
