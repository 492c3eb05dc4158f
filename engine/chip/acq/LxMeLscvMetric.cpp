/*
 * The constructor precomputes 41 triangular templates with their sums and scales. Compute
 * correlates the samples with each of them, takes the position of the one that explains most of
 * the variation, and returns what that fit leaves over.
 */
#include "engine/chip/acq/LxMeLscvMetric.h"

#include <cmath>

#include "engine/chip/asic/LxMeChipDefs.h"

LxMeLscvMetric::LxMeLscvMetric() {
    for (uint32_t i = 0; i < kTemplates; ++i) {
        Template& t = table_[i];
        uint32_t sum = 0;
        for (uint32_t k = 0; k < kSamples; ++k) {
            // In tenths of a sample: template 0 peaks at sample 1 with shape 40, 50, 40, 30, 20,
            // 10, 0 and sum 190, template 40 at sample 5.
            const int distance = std::abs(static_cast<int>(10 * k) - static_cast<int>(10 + i));
            t.shape[k] = static_cast<uint8_t>(50 - (distance < 50 ? distance : 50));
            sum += t.shape[k];
        }
        t.sum = static_cast<uint16_t>(sum);
        t.mean = static_cast<float>(sum) / kSamples;
        double spread = 0.0;
        for (uint8_t value : t.shape) {
            spread += (value - t.mean) * (value - t.mean);
        }
        t.scale = static_cast<float>((1.0 / kSamples) / spread);
        t.position = static_cast<float>(10 + i) / 10.0f;
    }
}

float LxMeLscvMetric::Compute(const uint32_t* magnitudes, uint32_t count, float* position) const {
    if (count != kSamples || magnitudes == nullptr || position == nullptr) {
        lxme_Assert("lxme_lscv_metric", __LINE__);
        return 1.0f;
    }
    uint32_t largest = 0;
    for (uint32_t k = 0; k < kSamples; ++k) {
        largest = magnitudes[k] > largest ? magnitudes[k] : largest;
    }
    uint32_t shift = 0;
    // Scales the input to at most 65536; a largest value of 200000 takes shift 2. The ratio
    // returned at the end hardly depends on the scale.
    while ((largest >> shift) > 0x10000u) {
        ++shift;
    }
    int64_t x[kSamples];
    int64_t total = 0;
    for (uint32_t k = 0; k < kSamples; ++k) {
        x[k] = magnitudes[k] >> shift;
        total += x[k];
    }

    uint32_t best = 0;
    int64_t bestA = 0;
    double bestScore = -1.0;
    for (uint32_t i = 0; i < kTemplates; ++i) {
        const Template& t = table_[i];
        int64_t dot = 0;
        for (uint32_t k = 0; k < kSamples; ++k) {
            dot += x[k] * t.shape[k];
        }
        // This is 7 times the covariance sum, kept in integers. The factor 1/7 inside t.scale
        // makes a * t.scale the least-squares gain. Zero or negative values would fit an inverted
        // peak and are passed over.
        const int64_t a = 7 * dot - total * t.sum;
        if (a <= 0) {
            continue;
        }
        const double score = static_cast<double>(a) * static_cast<double>(a) * t.scale;
        if (score > bestScore) {
            bestScore = score;
            best = i;
            bestA = a;
        }
    }

    const Template& t = table_[best];
    *position = t.position;
    const double m = static_cast<double>(total) / kSamples;
    const double gain = static_cast<double>(bestA) * t.scale;
    double numerator = 0.0;
    // Keeps the division defined for flat input. No template scores then, so template 0 stays
    // chosen with gain 0.
    double denominator = 1e-10;
    for (uint32_t k = 0; k < kSamples; ++k) {
        const double offset = std::fabs(static_cast<double>(k) - t.position);
        // For a peak at 3.0, samples 1, 2, 4 and 5 count fully and samples 0, 3 and 6 count half.
        const double w = offset >= 0.5 && offset <= 2.5 ? 1.0 : 0.5;
        const double centred = static_cast<double>(x[k]) - m;
        const double r = centred - gain * (t.shape[k] - t.mean);
        numerator += w * r * r;
        denominator += w * centred * centred;
    }
    return static_cast<float>(numerator / denominator);
}
