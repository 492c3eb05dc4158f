#pragma once

#include <cstdint>

// What the Kalman filter reads of components built elsewhere, each through a
// narrow view; the engine plugs the real components in.

// The time manager as the filter reads it.
class LxPeKfTimeView {
  public:
    // GPS time of an LMS in whole seconds (week x 604800 + ms / 1000); false
    // while GPS time is unknown.
    virtual bool GpsSeconds(uint32_t lms, uint32_t* seconds) const = 0;
    virtual uint32_t GetTimeUncertaintyUs() const = 0;
    virtual bool IsLeapSecondKnown() const = 0;
    virtual int32_t GetLeapSecondsMs() const = 0;

  protected:
    ~LxPeKfTimeView() = default;
};

// The NV store: its state word and the stored GLONASS inter-channel biases.
class LxPeKfNvView {
  public:
    virtual uint32_t GetStateWord() const = 0;
    // The stored bias of channel index 0..13; false when none is stored.
    virtual bool GetGlnsBias(int channel, uint32_t* t0GpsS, double* bias,
                             double* variance) const = 0;

  protected:
    ~LxPeKfNvView() = default;
};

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

  protected:
    ~LxPeSeqSkfView() = default;
};

// The range-aid generator's reset, which clearing the initial position asks for.
class LxPeKfRangeAidView {
  public:
    virtual void Reset(int full) = 0;

  protected:
    ~LxPeKfRangeAidView() = default;
};
