#pragma once

#include <cstdint>

// Fits a 7-sample correlation vector against triangular peak templates whose
// peak lies between samples 1 and 5 in tenths of a sample, and reports the
// best peak position with the normalised residual of the fit.
class LxMeLscvMetric {
  public:
    static constexpr uint32_t kSamples = 7;
    static constexpr uint32_t kTemplates = 41;

    struct Template {
        uint8_t shape[kSamples];
        uint16_t sum;
        float scale;
        float position;
        float mean;
    };

    LxMeLscvMetric();

    // The residual of the best fit; count must be 7 (else the engine assertion
    // and a residual of 1 with the position untouched).
    float Compute(const uint32_t* magnitudes, uint32_t count, float* position) const;

    const Template& GetTemplate(uint32_t index) const { return table_[index % kTemplates]; }

  private:
    Template table_[kTemplates];
};
