#pragma once

#include <cstdint>

#include "engine/frame/LxPatchBase.h"
#include "engine/tracking/lxdsp_mat3.h"

struct LxDspSmootherInput {
    float codeRange = 0.0f;  // m
    float rangeRate = 0.0f;
    float carrierChange = 0.0f;  // carrier range change since the last update, m
    float variance = 0.0f;
    float passed = 0.0f;
    uint8_t codeValid = 0;
    uint8_t carrierValid = 0;
    uint8_t continuity = 0;
};

struct LxDspSmootherOutput {
    double range = 0.0;
    float rangeRate = 0.0f;
    float variance = 0.0f;
    float passed = 0.0f;
    int32_t reserved = 0;
    uint8_t valid = 0;
};

// Smooths the noisy code range with the precise carrier range change: a
// running mean whose weight falls to 1/50 and stays there.
class LxDspCodeCarrSmoother : public LxPatchBase {
  public:
    virtual void Reset() { count_ = 1; }
    virtual void Init(const LxDspSmootherInput& in);
    virtual void Update(const LxDspSmootherInput& in, LxDspSmootherOutput& out);

    double SmoothedRange() const { return range_; }
    uint32_t UpdateCount() const { return count_; }

  private:
    double range_ = 0.0;
    double second_ = 0.0;
    LxDspMat3 cov_;
    LxDspMat3 spare_[3];
    // Held in the smoother's layout; no step reads it.
    [[maybe_unused]] float floor_ = -10000.0f;
    uint32_t count_ = 100000;
};

struct LxDspMultipathInput {
    float innovation = 0.0f;
    float cvStatistic = 0.0f;
    float dbm = 0.0f;
    uint8_t valid = 0;
};

struct LxDspMultipathOutput {
    int32_t result = 0;  // 0 undecided, 1 none, 2 moderate, 3 strong
    uint8_t inflate = 0;
    float rangeRmse = 0.0f;
};

// Grades a track's multipath from four packets of innovation and
// correlation-vector statistics and inflates the range uncertainty for a few
// packets after the first detection.
class LxDspMultipathDet : public LxPatchBase {
  public:
    static constexpr uint32_t kSlots = 4;
    static constexpr uint32_t kInflateUpdates = 5;
    static constexpr float kInflatedRmse = 100.0f;

    virtual void Reset() { *this = LxDspMultipathDet(); }
    virtual void Update(const LxDspMultipathInput& in, LxDspMultipathOutput& out);

  private:
    uint8_t firstRun_ = 1;
    uint8_t declared_ = 0;
    uint32_t count_ = 0;
    uint32_t declaredAt_ = 0;
    float innovation_[kSlots] = {};
    float cvStatistic_[kSlots] = {};
};
