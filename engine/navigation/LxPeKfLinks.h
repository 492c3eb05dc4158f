#pragma once

#include <cstdint>

// What the Kalman filter reads of components built elsewhere, each through a
// narrow view; the engine plugs the real components in.

// The sequential filter's start and covariance re-initialisation, and its
// covariance elements (counted from 1).
class LxPeSeqSkfView {
  public:
    struct Start {
        double latDeg;
        double lonDeg;
        double altM;
        uint32_t source;  // 1 recent, 3 NV store, 4 Doppler navigation
        float horizontalUncM;
        uint8_t airborne;
        uint32_t timeUncUs;
        uint32_t lms;
    };
    virtual void Init(const Start& start) = 0;
    virtual void ResetPosSpdCov(bool largeTimeUnc, bool airborne, uint32_t lms) = 0;
    virtual double P(int row, int column) const = 0;
    // How many epochs gave a solution of the sequential filter.
    virtual uint32_t SolutionCount() const { return 0; }

  protected:
    ~LxPeSeqSkfView() = default;
};
