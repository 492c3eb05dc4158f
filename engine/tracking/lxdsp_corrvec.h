#pragma once

#include <cstdint>

#include "engine/frame/LxSlogRecord.h"

class LxMeLscvMetric;
class SysLogEntry;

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

// The count class of a signal strength: how many epochs a peak fit sums.
uint8_t lxdsp_SigStrengthToCount(float dbm);
// The multipath grade 1 to 3 of a peak fit from its least-squares error and
// its offset from the vector's centre.
uint32_t lxdsp_MultipathIndicatorLs(float dbm, float lsError, float fit);

// A ring of the last N epochs of one correlation vector. Rows carry epoch
// stamps; a stamp that steps back or skips restarts the ring, so a sum never
// mixes epochs across a gap.
class LxDspCorrVecHist {
  public:
    static constexpr uint16_t kMaxDepth = 32;
    static constexpr uint16_t kMaxTaps = 7;

    LxDspCorrVecHist(uint16_t depth, uint16_t taps);
    void Add(const uint32_t* taps, uint32_t count, uint32_t stamp);
    // Sums of the newest n rows; recent is the energy of the newer half,
    // total that of all n rows.
    void Sum(uint32_t n, uint32_t* out, float* recent, float* total) const;
    // Keeps the sums of the newest n rows and their ratio of recent to total
    // energy (1.0 when steady); n = 0 keeps the sums as they were.
    const uint32_t* Average(uint32_t n, float* ratio);
    void CopySums(uint32_t* out) const;
    uint32_t Count() const { return full_ != 0 ? depth_ : write_; }
    uint32_t LastStamp() const { return rows_[last_].stamp; }
    uint32_t SumsStamp() const { return sumsStamp_; }
    uint16_t Depth() const { return depth_; }
    uint16_t Taps() const { return taps_; }
    const uint32_t* Sums() const { return sums_; }

  private:
    struct Row {
        uint32_t taps[kMaxTaps];
        uint32_t stamp;
    };
    void Empty();
    bool IsEmpty() const { return full_ == 0 && write_ == 0; }

    uint16_t depth_;
    uint16_t taps_;
    uint8_t full_ = 0;
    Row rows_[kMaxDepth] = {};
    uint32_t sums_[kMaxTaps] = {};
    uint32_t sumsStamp_ = 0;
    uint16_t write_ = 0;
    uint16_t last_ = 0;
};

// The result of one peak fit over a history; depth is the caller's.
struct LxDspPeakFitResult {
    void Start() {
        validity = 0;
        peakIndex = 3.0f;
        vorlan = 1.0f;
        lsError = 10.0f;
        peakValueA = 0.0f;
        peakValueB = 1.0f;
        multipath = 0;
    }
    uint32_t validity = 0;  // 1 valid peak, 2 invalid, other codes of the classification
    float peakIndex = 3.0f;
    float vorlan = 1.0f;
    uint32_t spare = 0;
    float lsError = 10.0f;
    float peakValueA = 0.0f;
    float peakValueB = 1.0f;
    float energyRatio = 1.0f;
    uint32_t multipath = 0;
    uint16_t depth = 0;
};

// Decides whether a summed vector of a history shows one clean correlation
// peak, and where it lies.
class LxDspCorrVecCheck {
  public:
    // Peaks whose newer half holds this little of the energy are a fading
    // signal, not a peak.
    static constexpr float kMinEnergyRatio = 0.375f;

    LxDspCorrVecCheck(LxDspCorrVecHist* history, const LxMeLscvMetric* metric)
        : history_(history), metric_(metric) {}
    uint32_t Count() const { return history_->Count(); }
    uint32_t SumIfAvailable(uint32_t n, uint32_t* out) const;
    uint32_t PeakFit(float dbm, LxDspPeakFitResult& result, uint32_t fitLength, uint32_t* sums,
                     uint8_t svId, bool msecStatus);
    // The largest least-squares error a valid peak may have at a signal
    // strength and depth; the flag widens the short-depth limit.
    static float LsErrorThreshold(float dbm, uint32_t depth, bool flag);

  private:
    LxDspCorrVecHist* history_;
    const LxMeLscvMetric* metric_;
};

// One epoch's raw and averaged vectors of a channel with their fit values,
// written as serial-log record 2. Index 2 x d + v - 1 names vector v (1 the
// 5 ms, 2 the 20 ms vector) at depth index d (0 raw, 1-5 averaged).
class LxDspCorrVecAccum : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 2;
    static constexpr uint32_t kVersion = 4;
    static constexpr uint32_t kVectors = 12;
    static constexpr uint16_t kMaxTaps = 14;

    LxDspCorrVecAccum(uint8_t svId, uint8_t channel);
    void Clear();
    void SetVector(const uint32_t* taps, uint32_t count, uint32_t v, uint32_t d);
    void SetVector0(const uint32_t* taps, uint32_t count, uint32_t v) {
        SetVector(taps, count, v, 0);
    }
    void SetFit0(const float values[4], uint32_t v);
    void SetFit(const float values[4], uint32_t v, uint32_t d);
    uint32_t MaskBit(uint32_t v, uint32_t d) const;
    bool Has(uint32_t v, uint32_t d) const { return (mask_ & MaskBit(v, d)) != 0; }
    // Null for a vector outside the record.
    const uint16_t* VectorTaps(uint32_t v, uint32_t d) const;
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    uint32_t Mask() const { return mask_; }
    uint16_t TapCount() const { return tapCount_; }
    float Fit(uint32_t array, uint32_t index) const {
        return array < 4 && index < kVectors ? fit_[array][index] : 0.0f;
    }

    uint8_t svId_;
    uint8_t channel_;
    uint32_t timeMs_ = 0;
    uint8_t ready_ = 0;

  private:
    void ResetFits();
    void StoreFits(const float values[4], uint32_t index);

    uint32_t mask_ = 0;
    uint16_t tapCount_ = 0;
    float fit_[4][kVectors] = {};
    uint16_t taps_[kVectors][kMaxTaps] = {};
};

// One entry of the measurement engine's correlation-vector store.
struct LxMeCorVecEntry {
    static constexpr uint16_t kMaxTaps = 8;
    static constexpr int32_t kEmptyIndex = 9;
    uint8_t valid = 0;
    uint8_t hasFit = 0;
    uint8_t hasExtra = 0;
    uint16_t taps[kMaxTaps] = {};
    uint8_t kind = 0;  // 2, 4, 5 or 10
    uint16_t tapCount = 0;
    int32_t index = kEmptyIndex;
    uint8_t weight = 0;
    uint8_t byteA = 0;
    uint8_t byteB = 0;
    uint8_t fitPresent = 0;
    uint16_t fitValue = 0;
    float fitA = 0.0f;
    float fitB = 0.0f;
    uint8_t fitByte = 0;
    uint32_t extra = 0;
};

// Up to 8 correlation vectors of the measurement engine, written as
// serial-log record 13.
class LxMeCorVec : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 13;
    static constexpr uint32_t kVersion = 3;
    static constexpr uint32_t kEntries = 8;

    LxMeCorVec(uint8_t a, uint8_t b, uint32_t c, double d);
    // Null for an index of 8 or more.
    LxMeCorVecEntry* Entry(uint32_t i);
    void SetEntry(LxMeCorVecEntry& entry, uint16_t tapCount, uint8_t kind, int32_t index,
                  uint8_t weight, uint8_t byteA, uint8_t byteB, const uint32_t* taps);
    void SetFit(LxMeCorVecEntry& entry, float value, float a, float b, uint8_t byte);
    void SetExtra(LxMeCorVecEntry& entry, uint32_t value);
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    uint8_t a_;
    uint8_t b_;
    uint32_t c_;
    double d_;

  private:
    // Reports every broken rule of the entries; the number of valid ones.
    uint32_t Verify() const;
    LxMeCorVecEntry entries_[kEntries];
};
