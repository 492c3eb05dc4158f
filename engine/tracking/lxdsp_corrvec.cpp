#include "engine/tracking/lxdsp_corrvec.h"

#include <cmath>
#include <initializer_list>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxdsp_corrvec";
constexpr uint8_t kFitZone = 103;
// Longest walk of one side of the fit: a side never holds more than the
// vector's taps.
constexpr uint32_t kMaxSide = LxDspCorrVec::kMaxTaps + 1;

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
    for (uint32_t i = 1; i < n; ++i) {
        if (x[i] > x[imax]) {
            imax = i;
        }
        vmin = x[i] < vmin ? x[i] : vmin;
    }
    if (imax == 0 || imax == n - 1) {
        *peakIndex = static_cast<float>(imax);
        return LXDSP_FIT_EDGE;
    }
    const uint32_t rh = x[imax + 1] > x[imax - 1] ? 1 : 0;
    Side left;
    Side right;
    if (rh == 1) {
        left.Add(imax, x[imax]);
    } else {
        right.Add(imax, x[imax]);
    }
    const uint32_t leftStart = left.n;
    for (int64_t i = static_cast<int64_t>(imax) - 1; i >= 0; --i) {
        if (i < static_cast<int64_t>(imax) - static_cast<int64_t>(w) + rh) {
            break;
        }
        uint32_t inner = x[i + 1];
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
    for (uint32_t a = 0; a < m; ++a) {
        for (uint32_t b = a + 1; b < m; ++b) {
            if (steps[b] < steps[a]) {
                float t = steps[a];
                steps[a] = steps[b];
                steps[b] = t;
            }
        }
    }
    uint32_t mid = (m + 1) / 2;
    const float d = steps[mid < m ? mid : m - 1];
    const float spread = 0.3f * static_cast<float>(x[imax] - vmin) / static_cast<float>(w);
    const float threshold = spread > 0.8f * d ? spread : 0.8f * d;

    uint32_t s[2] = {0, 0};
    uint32_t e[2] = {0, 0};
    const Side* sides[2] = {&left, &right};
    for (int k = 0; k < 2; ++k) {
        const Side& side = *sides[k];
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
    if (sxxR == 1e-10f && sxxL == 1e-10f) {
        return LXDSP_FIT_FLAT;
    }
    const uint32_t nL = e[0] - s[0] + 1;
    const uint32_t nR = e[1] - s[1] + 1;
    float g;
    float anchorX = mxR;
    float anchorY = myR;
    if (nL < 2) {
        g = sxyR / sxxR;
    } else if (nR < 2) {
        g = sxyL / sxxL;
    } else {
        float gL = sxyL / sxxL;
        float gR = sxyR / sxxR;
        float big = gL > gR ? gL : gR;
        float small = gL > gR ? gR : gL;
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

float CorrVecSlopeError(const uint32_t* x, uint32_t n, float c, float g) {
    if (n == 0) {
        return 1.0f;
    }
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
    for (; k + 1 <= hi; ++k) {
        sum += std::fabs(g - (static_cast<float>(x[k]) - static_cast<float>(x[k + 1])));
        ++pairs;
    }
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

float FitCorrVecModel(const uint32_t* x, uint32_t n, float c, float p, float g, bool glonass) {
    if (n > 9) {
        lxme_Assert(kModule, __LINE__);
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
    const uint32_t p = (j > 0 && j < imax) ? j : imax;
    const int32_t l = static_cast<int32_t>(x[p - 1]);
    const int32_t r = static_cast<int32_t>(x[p + 1]);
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
        double weight = d < 0.5 ? 0.5 : 1.0;
        double y = static_cast<double>(x[i]) - m;
        num = static_cast<float>(num + weight * std::fabs(y - model));
        den = static_cast<float>(den + weight * std::fabs(model));
    }
    return num / den;
}

uint16_t lxdsp_EncodeFloat16(uint32_t value) {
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

uint32_t lxdsp_DecodeTap(uint16_t word) {
    return (static_cast<uint32_t>(word & 0xFFE0u) << 16) >> (word & 31u);
}

void LxDspCorrVec::Assign(const uint32_t* taps, uint32_t count) {
    SetCount(count);
    for (uint32_t i = 0; i < count_; ++i) {
        taps_[i] = taps[i];
    }
}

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
