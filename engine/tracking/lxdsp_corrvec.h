#pragma once

#include <cstdint>

// Correlation vectors: the chip's correlator magnitudes around the expected
// code peak, the triangle fit that finds the peak between taps, the error
// measures of that fit, and the chip's 16-bit compressed tap format in which
// vectors are stored and logged.

// Fit status codes of pkTriangleFit.
enum LxDspFitStatus : uint32_t {
    LXDSP_FIT_VALID = 1,
    LXDSP_FIT_EDGE = 2,       // maximum at an end, or fewer than 2 taps
    LXDSP_FIT_ONE_SIDED = 3,  // no usable tap on one side of the maximum
    LXDSP_FIT_BAD = 4,        // outside the vector, zero gradient or not finite
    LXDSP_FIT_FLAT = 5,       // neither side has spread
};

// The bit-edge energies of one bit-synchronisation packet.
struct LxDspEnergyVector {
    static constexpr uint32_t kEnergies = 20;
    void Clear() { *this = LxDspEnergyVector(); }
    uint32_t energies[kEnergies] = {};
    uint8_t peakIndex = 0;
    uint32_t peakValue = 0;
    float peakRatio = 0.0f;
};

// The peak bin of a bit-edge histogram.
struct LxDspBitHistPeak {
    void Clear() { *this = LxDspBitHistPeak(); }
    uint8_t peakIndex = 0;
    uint16_t peakValue = 0;
    uint8_t allInPeak = 0;
};

// Returns the status; peak power and gradient are 0 and the index count / 2
// unless the fit says otherwise.
uint32_t pkTriangleFit(const uint32_t* taps, uint32_t count, uint32_t halfWidth, float* peakIndex,
                       float* peakPower, float* gradient);

// Mean deviation of the vector's edges from the fitted slope, relative to it;
// 1.0 when nothing can be measured.
float CorrVecSlopeError(const uint32_t* taps, uint32_t count, float peakIndex, float gradient);

// Sum of squared differences between the taps and the correlation model of
// the signal; at most 9 taps.
float FitCorrVecModel(const uint32_t* taps, uint32_t count, float peakIndex, float peakPower,
                      float gradient, bool glonass);

// Peak position of M3 delay values from the ratio of the peak's neighbours;
// 1 fitted, 2 not fitted.
uint32_t lxdsp_RatioPeakFit(const uint32_t* values, uint32_t count, uint32_t halfWidth,
                            float* position);

// Relative error of M3 delay values against a triangle of the given peak.
float lxdsp_TriangleFitError(const uint32_t* values, uint32_t count, float peakIndex,
                             float peakPower, float gradient);

// The tap format: 11 significant bits and a shift, decoded as
// (word & 0xFFE0) << 16 >> (word & 31).
uint16_t lxdsp_EncodeFloat16(uint32_t value);
uint32_t lxdsp_DecodeTap(uint16_t word);

// One correlation vector of up to kMaxTaps magnitudes. Windows that reach
// past an end of the delivered taps are moved inside the vector, so no
// operation reads a tap the chip did not deliver.
class LxDspCorrVec {
  public:
    static constexpr uint32_t kMaxTaps = 250;

    LxDspCorrVec() = default;
    // Copies at most kMaxTaps taps.
    LxDspCorrVec(const uint32_t* taps, uint32_t count) { Assign(taps, count); }
    void Assign(const uint32_t* taps, uint32_t count);

    uint32_t Count() const { return count_; }
    const uint32_t* Taps() const { return taps_; }
    uint32_t* MutableTaps() { return taps_; }
    void SetCount(uint32_t count) { count_ = count < kMaxTaps ? count : kMaxTaps; }
    uint32_t Tap(uint32_t i) const { return i < count_ ? taps_[i] : 0; }

    // Index of the first (or last) largest tap in [start, start + n).
    uint32_t FirstMax(uint32_t start, uint32_t n) const;
    uint32_t LastMax(uint32_t start, uint32_t n) const;
    // Start of a window of n taps beginning at `start` (may be negative),
    // moved inside the vector.
    uint32_t ClampWindow(int32_t start, uint32_t n) const;
    // Start of the four-tap window around peak p: p-2..p+1 when the left
    // neighbour is larger, else p-1..p+2; moved inside the vector.
    uint32_t PeakWindowStart(uint32_t p) const;
    uint32_t WindowSum(uint32_t start, uint32_t n) const;
    // Sum and sum of squares of n taps from a (clamped) start.
    void ExcludedSums(int32_t start, uint32_t n, uint32_t* sum, uint32_t* sumOfSquares) const;
    // Offset of the central n taps (0 when the vector holds n or fewer).
    uint32_t CentralOffset(uint32_t n) const { return count_ > n ? (count_ - n) / 2 : 0; }

  private:
    uint32_t taps_[kMaxTaps] = {};
    uint32_t count_ = 0;
};
