/*
 * Finds where a correlation vector peaks, judges how far that peak can be believed, and packs
 * vectors into log records. Tap vectors enter the history through Add, which keeps a ring of rows
 * with consecutive stamps; PeakFit sums the newest rows, runs the triangle fit on the sums and
 * then marks the result down by slope, template error, energy ratio and distance from the centre.
 * The accumulator is a separate path: it holds vectors as 16-bit words with their fit values, and
 * ToSlog and FromSlog must agree on one field order. A vector slot can be filled once between two
 * calls of Clear.
 */
#include "engine/tracking/lxdsp_corrvec.h"

#include <cmath>
#include <initializer_list>

#include "engine/chip/acq/LxMeLscvMetric.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxdsp_corrvec";
constexpr uint8_t kFitZone = 103;
// Longest walk of one side of the fit: a side never holds more than the
// vector's taps.
constexpr uint32_t kMaxSide = LxDspCorrVec::kMaxTaps + 1;

// One edge of the triangle, stored from the peak outwards: element 0 is the innermost tap, so
// index rises along the right side and falls along the left.
struct Side {
    uint32_t index[kMaxSide];
    float value[kMaxSide];
    uint32_t n = 0;
    void Add(uint32_t i, uint32_t v) {
        if (n < kMaxSide) {
            index[n] = i;
            value[n] = static_cast<float>(v);
            ++n;
        }
    }
    // Drop from one tap to the next one further out, positive where the edge falls away from the
    // peak. The caller must keep k + 1 below n.
    float Step(uint32_t k) const { return value[k] - value[k + 1]; }
};

void LogTaps(const uint32_t* taps, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        lxme_Log(kFitZone, "0x%lx ", static_cast<unsigned long>(taps[i]));
    }
    lxme_Log(kFitZone, "}\n");
}

// Mean index and value of points [s, e] of a side, sums seeded with 1e-10.
void Means(const Side& side, uint32_t s, uint32_t e, float* mx, float* my) {
    // The seed is far too small to move a mean of real taps. The range must hold at least one
    // point, since e - s + 1 is the divisor.
    float sx = 1e-10f;
    float sy = 1e-10f;
    for (uint32_t k = s; k <= e; ++k) {
        sx += static_cast<float>(side.index[k]);
        sy += side.value[k];
    }
    float n = static_cast<float>(e - s + 1);
    *mx = sx / n;
    *my = sy / n;
}

}  // namespace

// Fits a rising and a falling line of equal steepness to at most w taps on each side of the
// largest tap and takes their crossing as the peak. The power and gradient are set only with
// LXDSP_FIT_VALID; on other results they stay 0, while the index holds the middle, the largest tap
// or 0, depending on how far the fit came.
uint32_t pkTriangleFit(const uint32_t* x, uint32_t n, uint32_t w, float* peakIndex,
                       float* peakPower, float* gradient) {
    *peakPower = 0.0f;
    if (gradient != nullptr) {
        *gradient = 0.0f;
    }
    *peakIndex = static_cast<float>(n / 2);
    if (n < 2) {
        *peakIndex = 0.0f;
        return LXDSP_FIT_EDGE;
    }
    uint32_t imax = 0;
    uint32_t vmin = x[0];
    // The strict comparison keeps the first of several equal maxima. The minimum is needed later
    // to scale the slope threshold.
    for (uint32_t i = 1; i < n; ++i) {
        if (x[i] > x[imax]) {
            imax = i;
        }
        vmin = x[i] < vmin ? x[i] : vmin;
    }
    // A maximum on the first or last tap has no neighbour on one side, so no second edge exists.
    // Returning here also keeps the reads at imax - 1 and imax + 1 inside the vector.
    if (imax == 0 || imax == n - 1) {
        *peakIndex = static_cast<float>(imax);
        return LXDSP_FIT_EDGE;
    }
    // The peak tap joins the side whose neighbour is lower, because the true peak lies towards the
    // higher neighbour. Equal neighbours put it on the right side.
    const uint32_t rh = x[imax + 1] > x[imax - 1] ? 1 : 0;
    Side left;
    Side right;
    if (rh == 1) {
        left.Add(imax, x[imax]);
    } else {
        right.Add(imax, x[imax]);
    }
    const uint32_t leftStart = left.n;
    // The walk outwards is signed so that it can pass below tap 0 and stop. The rh term shortens
    // this side by one when it already holds the peak tap, so either side ends with at most w
    // points.
    for (int64_t i = static_cast<int64_t>(imax) - 1; i >= 0; --i) {
        if (i < static_cast<int64_t>(imax) - static_cast<int64_t>(w) + rh) {
            break;
        }
        uint32_t inner = x[i + 1];
        // A tap may exceed its inner neighbour by up to 1 percent, in integer arithmetic, and
        // still count as the same edge; a larger rise ends the side. With an inner tap of 250 the
        // limit is 252.
        if (x[i] > inner + inner / 100) {
            break;
        }
        left.Add(static_cast<uint32_t>(i), x[i]);
    }
    const uint32_t rightStart = right.n;
    for (uint64_t i = imax + 1; i < n && i + 1 <= static_cast<uint64_t>(imax) + w + rh; ++i) {
        uint32_t inner = x[i - 1];
        if (x[i] > inner + inner / 100) {
            break;
        }
        right.Add(static_cast<uint32_t>(i), x[i]);
    }
    // Each side needs a tap besides the peak itself. A width below 2 always ends here, because one
    // of the two walks then adds nothing.
    if (left.n == leftStart || right.n == rightStart) {
        if (LxUtils::IsLoggingOn()) {
            lxme_Log(kFitZone, "pkTriangleFit(0x%lx, %u, %u) maxPos %u = {",
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(x)), n, w, imax);
            LogTaps(x, n);
        }
        return LXDSP_FIT_ONE_SIDED;
    }

    // The median step of both edges sets what counts as a real slope.
    float steps[2 * kMaxSide];
    // Steps of both sides are pooled, so one edge alone does not decide what a normal slope is.
    // Each side gives one step less than its points, which fits the array.
    uint32_t m = 0;
    for (const Side* side : {&left, &right}) {
        for (uint32_t k = 0; k + 1 < side->n; ++k) {
            steps[m++] = side->Step(k);
        }
    }
    *peakIndex = static_cast<float>(imax);
    if (m == 0) {
        return LXDSP_FIT_FLAT;
    }
    // Ascending order is what the pick of the middle element below relies on; the list is short
    // enough for a plain exchange sort.
    for (uint32_t a = 0; a < m; ++a) {
        for (uint32_t b = a + 1; b < m; ++b) {
            if (steps[b] < steps[a]) {
                float t = steps[a];
                steps[a] = steps[b];
                steps[b] = t;
            }
        }
    }
    // For an even count this is the upper of the two middle steps, for an odd count the one above
    // the middle. With a single step mid would be 1, past the end, so the last element is taken.
    uint32_t mid = (m + 1) / 2;
    const float d = steps[mid < m ? mid : m - 1];
    // The spread term is 30 percent of the average drop per tap from peak to minimum, a floor for
    // when the median step is small. The width cannot be 0 here, since that case has already
    // returned as one-sided.
    const float spread = 0.3f * static_cast<float>(x[imax] - vmin) / static_cast<float>(w);
    const float threshold = spread > 0.8f * d ? spread : 0.8f * d;

    uint32_t s[2] = {0, 0};
    uint32_t e[2] = {0, 0};
    const Side* sides[2] = {&left, &right};
    for (int k = 0; k < 2; ++k) {
        const Side& side = *sides[k];
        // Flat taps next to the peak, such as a rounded top, are skipped first, then flat taps at
        // the outer end. The inner trim uses the higher threshold; the outer one only 0.8 of the
        // median step. At least one point always remains.
        uint32_t first = 0;
        while (first + 1 < side.n && side.Step(first) < threshold) {
            ++first;
        }
        uint32_t last = side.n - 1;
        while (last > first && side.Step(last - 1) < 0.8f * d) {
            --last;
        }
        s[k] = first;
        e[k] = last;
    }

    float mxL, myL, mxR, myR;
    Means(left, s[0], e[0], &mxL, &myL);
    Means(right, s[1], e[1], &mxR, &myR);
    // Least-squares sums for each edge. The right side subtracts its products, so both gradients
    // come out positive for a proper triangle and can be pooled.
    float sxyL = 0.0f;
    float sxxL = 1e-10f;
    for (uint32_t k = s[0]; k <= e[0]; ++k) {
        float dx = static_cast<float>(left.index[k]) - mxL;
        sxyL += dx * (left.value[k] - myL);
        sxxL += dx * dx;
    }
    float sxyR = 1e-10f;
    float sxxR = 1e-10f;
    for (uint32_t k = s[1]; k <= e[1]; ++k) {
        float dx = static_cast<float>(right.index[k]) - mxR;
        sxyR -= dx * (right.value[k] - myR);
        sxxR += dx * dx;
    }
    // A side with one point has no spread in index and leaves its sum at the seed. When that holds
    // for both sides there is no slope to measure.
    if (sxxR == 1e-10f && sxxL == 1e-10f) {
        return LXDSP_FIT_FLAT;
    }
    const uint32_t nL = e[0] - s[0] + 1;
    const uint32_t nR = e[1] - s[1] + 1;
    float g;
    float anchorX = mxR;
    float anchorY = myR;
    // A side trimmed to one point gives no slope of its own and borrows that of the other; its
    // mean, which is that point, still fixes where its line runs.
    if (nL < 2) {
        g = sxyR / sxxR;
    } else if (nR < 2) {
        g = sxyL / sxxL;
    } else {
        float gL = sxyL / sxxL;
        float gR = sxyR / sxxR;
        float big = gL > gR ? gL : gR;
        float small = gL > gR ? gR : gL;
        // When one slope is more than 1.7 times the other they are not pooled: the left slope
        // serves both lines, and the falling line runs through the innermost right-hand tap
        // instead of the right-hand mean. A left side of just two points is not relied on in this
        // way.
        if (big > 1.7f * small && nL != 2) {
            g = gL;
            uint32_t at = rh == 0 ? imax : imax + 1;
            anchorX = static_cast<float>(at);
            anchorY = static_cast<float>(x[at]);
        } else {
            g = (sxyL + sxyR) / (sxxL + sxxR);
        }
    }
    if (g == 0.0f) {
        return LXDSP_FIT_BAD;
    }
    // The lines are bL + g * i and bR - g * i. For taps 10, 40, 70, 100, 70, 40, 10 and w = 3 the
    // left mean is (1, 40), the right mean (4, 70) and g is 30, so bL = 10 and bR = 190; they
    // cross at index 180 / 60 = 3 with power 100.
    const float bL = myL - g * mxL;
    const float bR = anchorY + g * anchorX;
    const float index = (bR - bL) / (2.0f * g);
    const float power = (bL + bR) / 2.0f;
    if (!std::isfinite(g) || !std::isfinite(index) || !std::isfinite(power)) {
        if (LxUtils::IsLoggingOn()) {
            lxme_Log(kFitZone, "pkTriangleFit Not Finite (fGradient=%s fFitIdx=%s fEstPow=%s)\n",
                     std::isfinite(g) ? "ok" : "nan", std::isfinite(index) ? "ok" : "nan",
                     std::isfinite(power) ? "ok" : "nan");
            LogTaps(x, n);
        }
        return LXDSP_FIT_BAD;
    }
    // The outputs are written only after this check, so a crossing outside the vector leaves the
    // index at the largest tap and the power at 0.
    if (index < 0.0f || index > static_cast<float>(n)) {
        return LXDSP_FIT_BAD;
    }
    *peakIndex = index;
    *peakPower = power;
    if (gradient != nullptr) {
        *gradient = g;
    }
    return LXDSP_FIT_VALID;
}

// Mean absolute deviation of the tap-to-tap steps from gradient g, as a fraction of g, over about
// two taps on each side of c. 0 is a perfect triangle; 1 is also the answer when there are no
// steps or g is not positive.
float CorrVecSlopeError(const uint32_t* x, uint32_t n, float c, float g) {
    if (n == 0) {
        return 1.0f;
    }
    // For c = 3 in a 7-tap vector this gives taps 1 to 5: two rising steps and two falling ones.
    // Near an end the range is cut and fewer steps count.
    int32_t lo = static_cast<int32_t>(std::lround(c - 2.0f));
    int32_t hi = static_cast<int32_t>(std::lround(c + 2.0f));
    lo = lo < 0 ? 0 : lo;
    hi = hi > static_cast<int32_t>(n) - 1 ? static_cast<int32_t>(n) - 1 : hi;
    float sum = 0.0f;
    uint32_t pairs = 0;
    int32_t k = lo;
    // A pair that ends on the peak tap itself still belongs to the rising
    // edge: a clean triangle centred on a tap has no error.
    for (; k + 1 <= hi && static_cast<float>(k + 1) <= c; ++k) {
        sum += std::fabs(g - (static_cast<float>(x[k + 1]) - static_cast<float>(x[k])));
        ++pairs;
    }
    // A step that straddles the peak counts as falling: with c = 3.4 the step from tap 3 to tap 4
    // is measured here. Converting to float before subtracting keeps a negative step from
    // wrapping.
    for (; k + 1 <= hi; ++k) {
        sum += std::fabs(g - (static_cast<float>(x[k]) - static_cast<float>(x[k + 1])));
        ++pairs;
    }
    // This part only logs; the returned error does not depend on it.
    if (n == 7 && lo >= 0 && hi >= 0) {
        for (int32_t i = 0; i < lo; ++i) {
            if (x[i] > x[lo]) {
                lxme_Log(kFitZone, "NonMonotonic rising corrvec edge %i  ", i);
                LogTaps(x, n);
            }
        }
        for (int32_t i = hi + 1; i < static_cast<int32_t>(n); ++i) {
            if (x[i] > x[hi]) {
                lxme_Log(kFitZone, "NonMonotonic falling cor vec edge %i  ", i);
                LogTaps(x, n);
            }
        }
    }
    if (pairs == 0 || g <= 0.0f) {
        return 1.0f;
    }
    return sum / (static_cast<float>(pairs) * g);
}

// Sum of squared differences between the taps and a modelled peak. Beyond a taps from c the model
// is the straight edge p - d * g; nearer, a parabola scaled by p takes its place. The result is in
// squared tap units, so it grows with signal power.
float FitCorrVecModel(const uint32_t* x, uint32_t n, float c, float p, float g, bool glonass) {
    if (n > 9) {
        lxme_Assert(kModule, __LINE__);
        // The model array holds nine values, so longer vectors are cut to that before the loops.
        n = 9;
    }
    const float a = glonass ? 0.15191892f : 0.30413514f;
    const float b = glonass ? 0.9848081f : 0.9695865f;
    const float q = glonass ? 0.65824586f : 0.3288012f;
    float model[9];
    float err = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        float d = std::fabs(static_cast<float>(i) - c);
        model[i] = d > a ? p - d * g : (b + q * d * d) * p;
        float diff = model[i] - static_cast<float>(x[i]);
        err += diff * diff;
    }
    if (LxUtils::IsLoggingOn()) {
        lxme_Log(kFitZone, "ErrCorVec = [%f]\n", err);
        lxme_Log(kFitZone, "MeasCorVec = [");
        for (uint32_t i = 0; i < n; ++i) {
            lxme_Log(kFitZone, " %lu", static_cast<unsigned long>(x[i]));
        }
        lxme_Log(kFitZone, "]\nModelCorVec = [");
        for (uint32_t i = 0; i < n; ++i) {
            lxme_Log(kFitZone, " %.1f", model[i]);
        }
        lxme_Log(kFitZone, "]\n");
    }
    return err;
}

// Estimates the peak from the imbalance of the two neighbours of one tap. Returns 2 when the
// largest tap is at an end or all taps are 0, and 1 when a position was computed.
uint32_t lxdsp_RatioPeakFit(const uint32_t* x, uint32_t n, uint32_t w, float* position) {
    uint32_t imax = 0;
    uint32_t best = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (x[i] > best) {
            best = x[i];
            imax = i;
        }
    }
    if (n == 0 || imax == 0) {
        *position = 0.0f;
        return 2;
    }
    if (imax == n - 1) {
        *position = static_cast<float>(imax);
        return 2;
    }
    uint32_t j = 0;
    best = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (i != imax && x[i] > best) {
            best = x[i];
            j = i;
        }
    }
    // A second-largest tap that lies before the largest one, but not at tap 0, is used in its
    // place. Either choice has both neighbours inside the vector, because the largest tap is no
    // longer at an end.
    const uint32_t p = (j > 0 && j < imax) ? j : imax;
    const int32_t l = static_cast<int32_t>(x[p - 1]);
    const int32_t r = static_cast<int32_t>(x[p + 1]);
    // With both neighbours at 0 the ratio has no value and the tap itself is the answer. Otherwise
    // the position moves towards the larger neighbour: for taps 10, 40, 100, 60, 10 and w = 3 it
    // is 2 - (-20 * 2 / 100) = 2.4.
    const int32_t sum = l + r;
    if (sum == 0) {
        *position = static_cast<float>(p);
        return 1;
    }
    *position = static_cast<float>(p) - static_cast<float>(l - r) *
                                            static_cast<float>(static_cast<int32_t>(w) - 1) /
                                            static_cast<float>(sum);
    return 1;
}

// Weighted absolute error of a triangle with centre c, height p and slope g, relative to the
// weighted size of the model. The smallest tap is first taken off both taps and height, so a
// constant floor does not count as misfit.
float lxdsp_TriangleFitError(const uint32_t* x, uint32_t n, float c, float p, float g) {
    if (n > 14) {
        lxme_Assert(kModule, __LINE__);
    }
    if (n == 0) {
        return 0.0f;
    }
    uint32_t m = x[0];
    for (uint32_t i = 1; i < n; ++i) {
        m = x[i] < m ? x[i] : m;
    }
    const double peak = static_cast<double>(p) - m;
    float num = 0.0f;
    float den = 1e-10f;
    for (uint32_t i = 0; i < n; ++i) {
        double d = std::fabs(static_cast<double>(i) - c);
        double model = peak - d * g;
        // A tap within half a tap of the centre counts half, so a rounded top weighs less than the
        // edges do.
        double weight = d < 0.5 ? 0.5 : 1.0;
        double y = static_cast<double>(x[i]) - m;
        num = static_cast<float>(num + weight * std::fabs(y - model));
        den = static_cast<float>(den + weight * std::fabs(model));
    }
    return num / den;
}

// Packs a value as 11 leading bits and a 5-bit shift count. 1000 is shifted left by 22 to
// 0xFA000000 and stored as 0xFA16. Lower bits are cut, not rounded: values of up to 11 significant
// bits survive exactly, while 4097 comes back as 4096.
uint16_t lxdsp_EncodeFloat16(uint32_t value) {
    // Zero has no leading bit, so the loop below would never end. The word 0 is free for it, as a
    // packed non-zero value has its top bit set.
    if (value == 0) {
        return 0;
    }
    uint32_t shift = 0;
    while ((value & 0x80000000u) == 0) {
        value <<= 1;
        ++shift;
    }
    return static_cast<uint16_t>(((value >> 16) & 0xFFE0u) | shift);
}

// Undoes the packing by moving the 11 bits back to the top and shifting them down by the stored
// count; the word 0 gives 0.
uint32_t lxdsp_DecodeTap(uint16_t word) {
    return (static_cast<uint32_t>(word & 0xFFE0u) << 16) >> (word & 31u);
}

void LxDspCorrVec::Assign(const uint32_t* taps, uint32_t count) {
    SetCount(count);
    for (uint32_t i = 0; i < count_; ++i) {
        taps_[i] = taps[i];
    }
}

// Ties go to the lowest index here and to the highest in LastMax. Both stop at the end of the
// vector and return start itself when the range is empty.
uint32_t LxDspCorrVec::FirstMax(uint32_t start, uint32_t n) const {
    uint32_t best = start;
    for (uint32_t i = start; i < start + n && i < count_; ++i) {
        if (taps_[i] > taps_[best]) {
            best = i;
        }
    }
    return best;
}

uint32_t LxDspCorrVec::LastMax(uint32_t start, uint32_t n) const {
    uint32_t best = start;
    for (uint32_t i = start; i < start + n && i < count_; ++i) {
        if (taps_[i] >= taps_[best]) {
            best = i;
        }
    }
    return best;
}

// Moves a window of n taps so that it lies inside the vector: with 7 taps and n = 4, a start of 5
// becomes 3. A window as long as the vector or longer starts at 0.
uint32_t LxDspCorrVec::ClampWindow(int32_t start, uint32_t n) const {
    if (n >= count_ || start <= 0) {
        return 0;
    }
    uint32_t last = count_ - n;
    return static_cast<uint32_t>(start) > last ? last : static_cast<uint32_t>(start);
}

uint32_t LxDspCorrVec::PeakWindowStart(uint32_t p) const {
    const uint32_t left = p > 0 ? Tap(p - 1) : 0;
    const uint32_t right = Tap(p + 1);
    // The four taps hold the peak, one tap on its lower side and two on its higher side. For p = 3
    // with the larger neighbour on the left they are taps 1 to 4; equal neighbours give taps 2 to
    // 5. At the ends the window is shifted, not shortened.
    const int32_t start = static_cast<int32_t>(p) - (left > right ? 2 : 1);
    return ClampWindow(start, 4);
}

uint32_t LxDspCorrVec::WindowSum(uint32_t start, uint32_t n) const {
    uint32_t sum = 0;
    for (uint32_t i = start; i < start + n && i < count_; ++i) {
        sum += taps_[i];
    }
    return sum;
}

void LxDspCorrVec::ExcludedSums(int32_t start, uint32_t n, uint32_t* sum,
                                uint32_t* sumOfSquares) const {
    // The window is shifted into the vector before summing, so near an end the sums still cover n
    // taps, or the whole vector if it is shorter.
    uint32_t first = ClampWindow(start, n);
    uint32_t s = 0;
    uint32_t q = 0;
    for (uint32_t i = first; i < first + n && i < count_; ++i) {
        s += taps_[i];
        q += taps_[i] * taps_[i];
    }
    *sum = s;
    *sumOfSquares = q;
}

// Number of vectors to sum at a signal level; weaker signals need more. LsErrorThreshold measures
// the depth in use against it.
uint8_t lxdsp_SigStrengthToCount(float dbm) {
    struct Step {
        float above;
        uint8_t count;
    };
    static constexpr Step kSteps[] = {{-140.0f, 1},  {-147.0f, 2},  {-148.5f, 3},
                                      {-150.0f, 4},  {-153.0f, 8},  {-154.0f, 10},
                                      {-155.0f, 12}, {-158.0f, 20}, {-159.0f, 24}};
    // The steps run from strong to weak and the first match wins, so their order matters. Bounds
    // are exclusive: exactly -150 dBm fails that step and gives 8, not 4.
    for (const Step& s : kSteps) {
        if (dbm > s.above) {
            return s.count;
        }
    }
    return 32;
}

// Grades multipath from 1, the lowest, to 3. The template error counts only below -126 dBm; at or
// above that level only the offset from the centre does, and the grade stops at 2. An error of
// 0.05 with an offset of 0.2 gives 2 at -130 dBm but 1 at -120 dBm.
uint32_t lxdsp_MultipathIndicatorLs(float dbm, float lsError, float fit) {
    uint32_t result = 0;
    if (dbm < -126.0f && (std::fabs(fit) > 1.5f || lsError > 0.08f)) {
        result = 3;
    } else if (dbm < -126.0f && lsError > 0.04f) {
        result = 2;
    } else {
        result = std::fabs(fit) > 1.0f ? 2 : 1;
    }
    if (LxUtils::IsLoggingOn()) {
        lxme_Log(kFitZone,
                 "SetMultipathIndicator: fHssSS=%.1f, fErrLS=%.3f, fFit=%.3f  Indicator = %d\n",
                 static_cast<double>(dbm), static_cast<double>(lsError), static_cast<double>(fit),
                 static_cast<int>(result));
    }
    return result;
}

LxDspCorrVecHist::LxDspCorrVecHist(uint16_t depth, uint16_t taps) : depth_(depth), taps_(taps) {
    if (depth_ < 1 || depth_ > kMaxDepth || taps_ < 1 || taps_ > kMaxTaps) {
        lxme_Assert(kModule, __LINE__);
        // Out-of-range sizes are pulled to the nearest limit, so the row loops stay within the
        // fixed arrays.
        depth_ = depth_ < 1 ? 1 : (depth_ > kMaxDepth ? kMaxDepth : depth_);
        taps_ = taps_ < 1 ? 1 : (taps_ > kMaxTaps ? kMaxTaps : taps_);
    }
    Empty();
}

void LxDspCorrVecHist::Empty() {
    for (Row& r : rows_) {
        r = Row{};
    }
    for (uint32_t& s : sums_) {
        s = 0;
    }
    sumsStamp_ = 0;
    write_ = 0;
    last_ = 0;
    full_ = 0;
}

void LxDspCorrVecHist::Add(const uint32_t* taps, uint32_t count, uint32_t stamp) {
    if (count != taps_ || taps == nullptr) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    // Rows must carry consecutive stamps, so that a sum covers one unbroken stretch. After stamp
    // 100, another 100 is ignored and 101 is appended, while 99 or 103 empties the history and
    // becomes its first row.
    if (!IsEmpty() || last_ != 0) {
        const uint32_t newest = rows_[last_].stamp;
        if (newest == stamp) {
            return;
        }
        if (newest > stamp || stamp - newest > 1) {
            Empty();
        }
    }
    Row& row = rows_[write_];
    for (uint32_t i = 0; i < taps_; ++i) {
        row.taps[i] = taps[i];
    }
    row.stamp = stamp;
    last_ = write_;
    // The ring wraps at depth_; once it has wrapped, every row is in use and the oldest one is
    // overwritten next.
    if (++write_ >= depth_) {
        write_ = 0;
        full_ = 1;
    }
}

// Adds up the newest n rows tap by tap. It does not check how many rows are filled, so callers
// compare with Count() first. An n above the depth yields zeros.
void LxDspCorrVecHist::Sum(uint32_t n, uint32_t* out, float* recent, float* total) const {
    if (out == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < taps_; ++i) {
        out[i] = 0;
    }
    if (n > depth_) {
        lxme_Assert(kModule, __LINE__);
        n = 0;
    }
    const uint32_t newer = n / 2;
    // write_ is one past the newest row, so each pass steps back before it reads. With depth 4 and
    // write_ at 1 the order is 0, 3, 2, 1.
    uint32_t row = write_;
    auto addRows = [&](uint32_t rows) {
        for (uint32_t k = 0; k < rows; ++k) {
            row = row == 0 ? depth_ - 1u : row - 1u;
            for (uint32_t i = 0; i < taps_; ++i) {
                out[i] += rows_[row].taps[i];
            }
        }
    };
    auto energy = [&]() {
        float e = 0.0f;
        for (uint32_t i = 0; i < taps_; ++i) {
            e += static_cast<float>(out[i]);
        }
        return e;
    };
    // The newer half goes in first, so the energy taken at this point covers those rows alone; the
    // rest is then added to the same sums.
    addRows(newer);
    if (recent != nullptr) {
        *recent = energy();
    }
    addRows(n - newer);
    // The tiny offset keeps Average from dividing by zero when the summed taps are all 0.
    if (total != nullptr) {
        *total = 1e-10f + energy();
    }
}

// Returns the plain sums, not divided by n. The pointer leads to the member array, which the next
// call overwrites. With n of 0 the earlier sums come back and the ratio is left alone.
const uint32_t* LxDspCorrVecHist::Average(uint32_t n, float* ratio) {
    if (n == 0) {
        return sums_;
    }
    if (n > depth_) {
        lxme_Assert(kModule, __LINE__);
        return sums_;
    }
    float recent = 0.0f;
    float total = 0.0f;
    Sum(n, sums_, &recent, &total);
    sumsStamp_ = LastStamp();
    // The ratio compares the newer rows with the whole. For n = 8 and a steady signal the newer
    // four hold half the energy, giving 0.5 * 8 / 4 = 1; a signal that faded lately gives less.
    if (ratio != nullptr) {
        *ratio =
            n >= 2 ? recent / total * static_cast<float>(n) / static_cast<float>(n - n / 2) : 1.0f;
    }
    return sums_;
}

void LxDspCorrVecHist::CopySums(uint32_t* out) const {
    if (out == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < taps_; ++i) {
        out[i] = sums_[i];
    }
}

uint32_t LxDspCorrVecCheck::SumIfAvailable(uint32_t n, uint32_t* out) const {
    // With too few rows the output is left untouched and 0 tells the caller so.
    if (n > Count()) {
        return 0;
    }
    history_->Sum(n, out, nullptr, nullptr);
    return 1;
}

// Largest template error still accepted, from the signal level and the number of vectors summed.
// The flag adds 0.15 to the short-sum limit, an allowance that fades out as the depth reaches the
// wanted count.
float LxDspCorrVecCheck::LsErrorThreshold(float dbm, uint32_t depth, bool flag) {
    static constexpr float kShort[9] = {0.135f, 0.13f, 0.125f, 0.075f, 0.08f,
                                        0.09f,  0.1f,  0.12f,  0.12f};
    static constexpr float kFull[9] = {0.135f, 0.13f, 0.125f, 0.075f, 0.095f,
                                       0.121f, 0.15f, 0.175f, 0.2f};
    static constexpr int32_t kBandFloor[8] = {-124, -129, -134, -139, -145, -147, -151, -154};
    // The cast drops the fraction towards zero, so -124.9 becomes -124 and still falls in the
    // first band. Levels below the last floor use band 8.
    const int32_t s = static_cast<int32_t>(dbm);
    uint32_t band = 8;
    for (uint32_t b = 0; b < 8; ++b) {
        if (s >= kBandFloor[b]) {
            band = b;
            break;
        }
    }
    const uint32_t n = lxdsp_SigStrengthToCount(dbm);
    const float bonus = flag ? 0.15f : 0.0f;
    if (depth >= n) {
        return kFull[band];
    }
    if (depth <= n / 2) {
        return kShort[band] + bonus;
    }
    // Between half and the full count the two tables are blended, with r running from 1 to 2. At
    // -152.5 dBm the wanted count is 8 and the band 7, so a depth of 6 gives r = 1.5 and 0.5 *
    // 0.175 + 0.5 * 0.12 = 0.1475 without the flag.
    const float r = 2.0f * static_cast<float>(depth) / static_cast<float>(n);
    return (r - 1.0f) * kFull[band] + (2.0f - r) * (kShort[band] + bonus);
}

// Sums result.depth rows, fits the peak and judges it. The return value tells only that enough
// rows were there; whether the peak is usable stands in result.validity. The caller sets
// result.depth beforehand.
uint32_t LxDspCorrVecCheck::PeakFit(float dbm, LxDspPeakFitResult& result, uint32_t fitLength,
                                    uint32_t* sums, uint8_t /*svId*/, bool msecStatus) {
    result.Start();
    if (history_->Count() < result.depth) {
        return 0;
    }
    const uint32_t k = history_->Taps();
    const uint32_t* summed = history_->Average(result.depth, &result.energyRatio);
    // The triangle fit classifies the peak: its power and gradient are the
    // two peak values.
    result.validity = pkTriangleFit(summed, k, fitLength / 2, &result.peakIndex, &result.peakValueA,
                                    &result.peakValueB);
    // This must follow the fit, which writes validity itself. A signal that dropped within the
    // summed rows is marked down however good the triangle looks.
    if (result.energyRatio < kMinEnergyRatio) {
        result.validity = 2;
    }
    history_->CopySums(sums);
    // Starting from the fit's own index makes the later comparison of the two indexes neutral when
    // no template metric runs.
    float fitIndex = result.peakIndex;
    if (result.validity == LXDSP_FIT_VALID) {
        // The sums must belong to the newest row; a difference means the history changed after
        // they were formed.
        if (history_->LastStamp() != history_->SumsStamp()) {
            lxme_Assert(kModule, __LINE__);
        }
        result.vorlan = CorrVecSlopeError(summed, k, result.peakIndex, result.peakValueB);
        // The triangle templates span the 7 taps of a full vector.
        if (metric_ != nullptr && k == LxMeLscvMetric::kSamples) {
            result.lsError = metric_->Compute(summed, k, &fitIndex);
        }
        result.multipath = lxdsp_MultipathIndicatorLs(dbm, result.lsError, result.peakIndex - 3.0f);
    }
    // The checks below run even for a fit that was not valid, so they can replace its validity
    // code with 2. Index 3 is the centre of a 7-tap vector: peaks more than 2.5 taps away,
    // including any on tap 0 or 6, are turned down.
    const float threshold = LsErrorThreshold(dbm, result.depth, msecStatus);
    const bool logging = LxUtils::IsLoggingOn();
    if (result.lsError > threshold) {
        result.validity = 2;
        if (logging) {
            lxme_Log(kFitZone,
                     "LS Metric used to set CV as invalid: fErrLS = %f, threshold is %f, "
                     "SS=%.2fdBm, depth=%d\n",
                     static_cast<double>(result.lsError), static_cast<double>(threshold),
                     static_cast<double>(dbm), static_cast<int>(result.depth));
        }
    } else if (std::fabs(result.peakIndex - fitIndex) > 0.5f ||
               std::fabs(result.peakIndex - 3.0f) > 2.5f) {
        result.validity = 2;
        if (logging) {
            lxme_Log(kFitZone,
                     "LS Metric Fit used to set CV as invalid: fIndexErr=%.2f, "
                     "fFitWRTCenterOfCV=%.2f fLeastSquaresTriangleFitIndex=%.2f, "
                     "SS=%.2fdBm, depth=%d\n",
                     static_cast<double>(std::fabs(result.peakIndex - fitIndex)),
                     static_cast<double>(result.peakIndex - 3.0f), static_cast<double>(fitIndex),
                     static_cast<double>(dbm), static_cast<int>(result.depth));
        }
    }
    return 1;
}

LxDspCorrVecAccum::LxDspCorrVecAccum(uint8_t svId, uint8_t channel)
    : svId_(svId), channel_(channel) {
    if (svId < 1 || svId > 70 || channel >= 24) {
        lxme_Assert(kModule, __LINE__);
    }
    Clear();
}

// -1000 in the first fit value marks a slot without a fit; FromSlog uses the same mark for values
// that older records do not carry.
void LxDspCorrVecAccum::ResetFits() {
    for (uint32_t i = 0; i < kVectors; ++i) {
        fit_[0][i] = -1000.0f;
        fit_[1][i] = 0.0f;
        fit_[2][i] = 0.0f;
        fit_[3][i] = 0.0f;
    }
}

void LxDspCorrVecAccum::Clear() {
    mask_ = 0;
    tapCount_ = 0;
    ready_ = 0;
    ResetFits();
}

// Maps a vector number v and a group d to one mask bit: v = 2 with d = 3 gives bit 7. The same
// formula indexes the tap and fit arrays, so they must change together.
uint32_t LxDspCorrVecAccum::MaskBit(uint32_t v, uint32_t d) const {
    const uint32_t bit = v - 1u + 2u * d;
    if (v < 1 || bit > 31) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    return 1u << bit;
}

void LxDspCorrVecAccum::SetVector(const uint32_t* taps, uint32_t count, uint32_t v, uint32_t d) {
    // The mask test comes last, so MaskBit is reached only with v and d in range. A slot that is
    // already filled is refused until Clear.
    if (taps == nullptr || count < 1 || count > kMaxTaps || v < 1 || v > 2 || d > 5 ||
        (mask_ & MaskBit(v, d)) != 0) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    if (tapCount_ != 0) {
        if (count != tapCount_) {
            lxme_Log(kFitZone, "CorrVecAccum SvId%02d: %u taps where the record holds %u\n", svId_,
                     count, tapCount_);
        }
    } else {
        if (mask_ != 0) {
            lxme_Log(kFitZone, "CorrVecAccum SvId%02d: vectors without a tap count\n", svId_);
        }
        // The first vector fixes the tap count of the whole record.
        tapCount_ = static_cast<uint16_t>(count);
    }
    const uint32_t index = 2u * d + v - 1u;
    mask_ |= 1u << index;
    for (uint32_t i = 0; i < count; ++i) {
        taps_[index][i] = lxdsp_EncodeFloat16(taps[i]);
    }
}

void LxDspCorrVecAccum::StoreFits(const float values[4], uint32_t index) {
    for (uint32_t a = 0; a < 4; ++a) {
        fit_[a][index] = values[a];
    }
}

void LxDspCorrVecAccum::SetFit0(const float values[4], uint32_t v) {
    if (v < 1 || v > 2) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    StoreFits(values, v - 1u);
}

// Takes groups 1 to 5; group 0 belongs to SetFit0. Neither sets a mask bit, so a fit is logged
// only if SetVector has filled the same slot.
void LxDspCorrVecAccum::SetFit(const float values[4], uint32_t v, uint32_t d) {
    if (v < 1 || v > 2 || d < 1 || d > 5) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    StoreFits(values, 2u * d + v - 1u);
}

// The words are still packed and need lxdsp_DecodeTap. The mask is not consulted, so the caller
// has to know that the slot was filled.
const uint16_t* LxDspCorrVecAccum::VectorTaps(uint32_t v, uint32_t d) const {
    if (v < 1 || v > 2 || d > 5) {
        lxme_Assert(kModule, __LINE__);
        return nullptr;
    }
    return taps_[2u * d + v - 1u];
}

// Writes the current layout only, which version 0 also selects, and needs ready_ to be set. A
// write that the log skips still returns 1.
int LxDspCorrVecAccum::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kVersion;
    }
    if (version != kVersion || tapCount_ > kMaxTaps || ready_ == 0) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 1;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutU8(svId_);
    entry.PutU8(channel_);
    entry.PutU32(timeMs_);
    entry.PutU32(mask_);
    entry.PutU16(tapCount_);
    // Fit values go out kind by kind, and within a kind by slot, for masked slots only. FromSlog
    // reads in this same order, so a change here needs one there and a new version.
    for (uint32_t a = 0; a < 4; ++a) {
        for (uint32_t i = 0; i < kVectors; ++i) {
            if ((mask_ & (1u << i)) != 0) {
                entry.PutF32(fit_[a][i]);
            }
        }
    }
    for (uint32_t i = 0; i < kVectors; ++i) {
        if ((mask_ & (1u << i)) != 0) {
            for (uint32_t t = 0; t < tapCount_; ++t) {
                entry.PutU16(taps_[i][t]);
            }
        }
    }
    entry.Write(destination);
    return 1;
}

int LxDspCorrVecAccum::FromSlog(SysLogEntry& entry) {
    const uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || version > kVersion) {
        return 0;
    }
    svId_ = entry.GetU8();
    channel_ = entry.GetU8();
    timeMs_ = entry.GetU32();
    // Bits beyond the slots are cleared, since each remaining bit drives reads into the fixed
    // arrays.
    const uint32_t mask = entry.GetU32() & ((1u << kVectors) - 1u);
    const uint16_t count = entry.GetU16();
    // The count is checked before it is stored because it bounds the tap loop below.
    if (count > kMaxTaps) {
        entry.RefuseValue(__LINE__);
        return 0;
    }
    mask_ = mask;
    tapCount_ = count;
    if (version == kVersion) {
        for (uint32_t a = 0; a < 4; ++a) {
            for (uint32_t i = 0; i < kVectors; ++i) {
                if ((mask_ & (1u << i)) != 0) {
                    fit_[a][i] = entry.GetF32();
                }
            }
        }
    } else {
        // Older layouts have at most two fit values, both of the first kind, for slots 0 and 1.
        fit_[0][0] = -1000.0f;
        fit_[0][1] = -1000.0f;
        if (version == 2 || version == 3) {
            fit_[0][0] = entry.GetF32();
            fit_[0][1] = entry.GetF32();
        }
        // Version 3 carries ten more floats here. They are read and dropped so that the taps that
        // follow are taken from the right place.
        if (version == 3) {
            for (int skip = 0; skip < 10; ++skip) {
                entry.GetF32();
            }
        }
        for (uint32_t i = 2; i < kVectors; ++i) {
            fit_[0][i] = -1000.0f;
        }
    }
    for (uint32_t i = 0; i < kVectors; ++i) {
        if ((mask_ & (1u << i)) != 0) {
            for (uint32_t t = 0; t < tapCount_; ++t) {
                taps_[i][t] = entry.GetU16();
            }
        }
    }
    // Only the epoch's raw vectors are of use to a reader.
    mask_ &= 3u;
    return entry.CheckFullyRead(__LINE__);
}
