#pragma once

#include <cstdint>

// Carrier-smoothed sub-millisecond code phase of one SV: a running average of
// the raw phase, each step propagated with the carrier (or the Doppler), over
// at most 60 epochs.
class LxPeCodeSmoother {
  public:
    static constexpr double kSpeedOfLight = 299792458.0;
    static constexpr int32_t kMaxUpdates = 60;
    static constexpr uint32_t kMinStepMs = 500;
    static constexpr uint32_t kMaxGapMs = 5000;
    static constexpr uint32_t kMaxMeasGapMs = 2500;
    // The accumulated carrier range wraps at this many metres either side.
    static constexpr double kRangeWrapM = 262144.0;

    LxPeCodeSmoother() { Reset(); }

    void Reset();
    // rawS: code phase time (s); carrier: accumulated carrier range / c (s),
    // or with useDoppler the Doppler (fraction). restart only resets.
    void Update(uint16_t svId, double rawS, double carrier, uint32_t epochMs, uint32_t measTimeMs,
                bool useDoppler, bool restart);
    double GetSmoothedMs() const { return smoothedMs_; }
    int32_t GetCount() const { return count_; }
    // A range change beyond the carrier's wrap is brought back by one wrap.
    static double UnwrapRangeChangeM(double rangeM);

  private:
    double smoothedMs_;
    uint32_t lastEpochMs_;
    uint8_t flags_;
    int32_t count_;
    double accCarrierMs_;
    uint32_t lastMeasTime_;
};
