/*
 * Turns the correlation vectors in the chip's packets into the working fields that later steps
 * read: peak magnitudes, fitted peak indexes with their fit status, model errors and the sums kept
 * for noise. ProcessFullZoomCorrVec and ProcessZoomPeak both hand 14 central taps to
 * Egy0MiniCvZoom, while Egy0MiniCvNormal works on the central six itself. An earlier, second peak
 * is sought in the taps before the centre. The mode-3 methods fit values over delay, and
 * ProcessRm1CorrVec and BitEnergyTriangle return their results without touching the working
 * fields.
 */
#include <cmath>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxUtils.h"
#include "engine/tracking/LxDspBase.h"

namespace {

constexpr const char* kModule = "lxdsp_base";
constexpr uint8_t kCvZone = 103;
constexpr uint8_t kFullZoomZone = 151;
constexpr uint32_t kZoomTaps = 14;
constexpr uint32_t kMaxDelayValues = 32;
constexpr uint32_t kMaxRm1Taps = 19;

void LogTapList(const uint32_t* taps, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        lxme_Log(kCvZone, " %lu", static_cast<unsigned long>(taps[i]));
    }
}

// Rounds to the nearest tap and holds negative indexes at 0, so the result can serve as an
// unsigned tap index: 2.6 gives 3 and -0.4 gives 0.
uint32_t RoundedIndex(float index) {
    long r = std::lround(index);
    return r < 0 ? 0u : static_cast<uint32_t>(r);
}

}  // namespace

// snr_ must already hold the SNR of this measurement: the width test below reads it and may
// overwrite it.
void LxDspBase::Egy0MiniCvNormal(const LxMeRspPacket& packet) {
    fitStatus_ = 0;
    secondFitStatus_ = 0;
    zoomMode_ = 0;
    ClearPending(1);
    uint32_t raw[16] = {};
    const uint32_t n = packet.GetCorrVector12(16, raw);
    const LxDspCorrVec v(raw, n);
    // The main peak is sought only in the six central taps. With 12 taps off is 3 and taps 3 to 8
    // are used; fewer than 7 taps are used whole, from offset 0.
    const uint32_t off = n >= 7 ? (n - 6) / 2 : 0;
    const uint32_t wn = n >= 7 ? 6 : n;
    // Without taps the magnitudes become 0, but fitIndex_ and the excluded sums keep their earlier
    // values; only the cleared fit status tells that they are stale.
    if (wn == 0) {
        peakMagnitude_ = 0;
        secondPeakMagnitude_ = 0;
        return;
    }
    const uint32_t p = v.LastMax(off, wn);
    const uint32_t ws = v.PeakWindowStart(p);
    peakMagnitude_ = (v.WindowSum(ws, 4) + 1) / 2;
    secondPeakMagnitude_ = 0;
    // The start is signed because a window at tap 0 gives -1, which would wrap as an unsigned
    // number.
    v.ExcludedSums(static_cast<int32_t>(ws) - 1, 4, &excludedSum_, &excludedSquares_);

    // The peak needs a neighbour on both sides within the central taps, which also keeps p - 1
    // from going below 0.
    if (p > off && p + 1 < off + wn && snr_ > 5) {
        // A peak wider than a correlation triangle is not a clean signal.
        const uint32_t limit = static_cast<uint32_t>(0.8 * v.Tap(p));
        // With a peak of 1000 the limit is 800. Both direct neighbours must exceed it to count as
        // wide, but one tap two or three places away is enough.
        bool wide = v.Tap(p - 1) > limit && v.Tap(p + 1) > limit;
        for (uint32_t i = off; i < off + wn; ++i) {
            uint32_t apart = i > p ? i - p : p - i;
            if ((apart == 2 || apart == 3) && v.Tap(i) > limit) {
                wide = true;
            }
        }
        if (wide) {
            snr_ = 1;
        }
    }
    float power = 0.0f;
    // The fit sees only the central taps, so fitIndex_ counts from off and not from the start of
    // the vector.
    fitStatus_ = pkTriangleFit(v.Taps() + off, wn, 2, &fitIndex_, &power, nullptr);
    if (LxUtils::IsLoggingOn()) {
        lxme_Log(kCvZone, "<%sEgy0MiniCvNormal><CHN%d><SvId%02d><SNR%i><PkEst=%f><Pkfit=%f> [",
                 "LxDspBase::", channel_, SvId(), snr_, static_cast<double>(peakMagnitude_),
                 fitIndex_);
        LogTapList(v.Taps() + off, wn);
        lxme_Log(kCvZone, "]\n");
    }
    if (n > 6) {
        // The second fit stops short of the main peak and its left neighbour, which would
        // otherwise dominate it. With p at 6 it sees taps 0 to 4.
        const uint32_t front = p >= 1 ? p - 1 : 0;
        float position = 0.0f;
        uint32_t status = pkTriangleFit(v.Taps(), front, 2, &position, &power, nullptr);
        secondIndex_ = position - static_cast<float>(off);
        // An earlier peak counts only when it lies three to five taps before the main one. With
        // off 3, a fitIndex_ of 3 and a position of 2, secondIndex_ is -1 and the distance is
        // exactly 4.
        if (std::fabs((fitIndex_ - 4.0f) - secondIndex_) > 1.0f) {
            secondFitStatus_ = 0;
        } else {
            secondFitStatus_ = status;
            if (status == LXDSP_FIT_VALID) {
                // The earlier peak lies before the central taps: its index
                // is negative there, and is rounded in the whole vector.
                const uint32_t q = RoundedIndex(secondIndex_ + static_cast<float>(off));
                secondPeakMagnitude_ = (v.WindowSum(v.PeakWindowStart(q), 4) + 1) / 2;
            }
        }
    }
}

uint32_t LxDspBase::Egy0MiniCvZoom(const uint32_t* taps, uint8_t rangeFlag) {
    fitStatus_ = 0;
    secondFitStatus_ = 0;
    ClearPending(1);
    zoomMode_ = 1;
    const LxDspCorrVec v(taps, kZoomTaps);
    const uint32_t p = v.FirstMax(0, kZoomTaps);
    const uint32_t ws = v.PeakWindowStart(p);
    // Multiplying by 5/16 divides the four-tap sum by 3.2, rounded to nearest: a sum of 3200 gives
    // 1000.
    peakMagnitude_ = (v.WindowSum(ws, 4) * 5 + 8) / 16;
    rangeFlag_ = rangeFlag;
    // Both ranges end at ws + 4; the flag only moves the start ten taps earlier. For ws 5 they run
    // from 2 to 9, or from -8 to 9, so the start must stay signed.
    if (rangeFlag != 0) {
        v.ExcludedSums(static_cast<int32_t>(ws) - 13, 18, &excludedSum_, &excludedSquares_);
    } else {
        v.ExcludedSums(static_cast<int32_t>(ws) - 3, 8, &excludedSum_, &excludedSquares_);
    }
    modelError_ = 1000.0f;
    float power = 0.0f;
    float gradient = 0.0f;
    fitStatus_ = pkTriangleFit(taps, kZoomTaps, 5, &fitIndex_, &power, &gradient);
    if (fitStatus_ == LXDSP_FIT_VALID) {
        modelError_ = CorrVecSlopeError(taps, kZoomTaps, fitIndex_, gradient);
    }
    // A fit that fails leaves modelError_ at 1000 and so sets the flag too. This method never
    // clears multipath_.
    if (HasFirstFix() && modelError_ >= 0.2f) {
        multipath_ = 1;
    }
    if (LxUtils::IsLoggingOn()) {
        lxme_Log(kCvZone,
                 "<%sEgy0MiniCvZoom><CHN%d><SvId%02d><SNR%i><PkEst=%f><Pkfit=%f><errM=%f> [",
                 "LxDspBase::", channel_, SvId(), snr_, static_cast<double>(peakMagnitude_),
                 fitIndex_, modelError_);
        LogTapList(taps, kZoomTaps);
        lxme_Log(kCvZone, "]\n");
    }
    return p;
}

void LxDspBase::ProcessFullZoomCorrVec(const LxMeRspPacket& packet) {
    lxme_Log(kFullZoomZone, "Received full zoom corrvec, SvId%02d chan0 %d\n", SvId(), channel_);
    LxDspCorrVec v;
    v.SetCount(packet.GetCorrVector12(LxDspCorrVec::kMaxTaps, v.MutableTaps()));
    // Taps the chip did not deliver read as 0.
    uint32_t central[kZoomTaps] = {};
    const uint32_t off = v.CentralOffset(kZoomTaps);
    for (uint32_t i = 0; i < kZoomTaps; ++i) {
        central[i] = v.Tap(off + i);
    }
    Egy0MiniCvZoom(central, 0);
}

void LxDspBase::ProcessZoomPeak(const LxMeRspPacket& packet) {
    uint32_t raw[30] = {};
    const uint32_t n = packet.GetCorrVector12(30, raw);
    // Below 15 taps nothing lies ahead of the central 14, so no second peak is sought and missing
    // taps stay 0.
    if (n < 15) {
        uint32_t central[kZoomTaps] = {};
        for (uint32_t i = 0; i < n && i < kZoomTaps; ++i) {
            central[i] = raw[i];
        }
        Egy0MiniCvZoom(central, 0);
        return;
    }
    const LxDspCorrVec v(raw, n);
    const uint32_t k = (n - kZoomTaps) / 2;
    const uint32_t p = Egy0MiniCvZoom(raw + k, 0);
    // p counts from the central taps, so k is added to index the whole vector. With 30 taps k is
    // 8; a p of 7 is tap 15, and the second fit sees taps 0 to 10.
    const uint32_t front = p + k >= 4 ? p + k - 4 : 0;
    float position = 0.0f;
    float power = 0.0f;
    uint32_t status = pkTriangleFit(raw, front, 5, &position, &power, nullptr);
    secondIndex_ = position - static_cast<float>(k);
    lxme_Log(kCvZone, "2nd zoom mode1 peak, index=%f, validity=%d\n", secondIndex_, status);
    // The earlier peak must lie about ten taps ahead, from 6.01 to 13.99. On rejection
    // secondPeakMagnitude_ keeps its old value, so it is meaningful only with a valid
    // secondFitStatus_.
    if (std::fabs((fitIndex_ - secondIndex_) - 10.0f) > 3.99f) {
        secondFitStatus_ = 0;
        return;
    }
    secondFitStatus_ = status;
    if (status == LXDSP_FIT_VALID) {
        const uint32_t q = RoundedIndex(secondIndex_ + static_cast<float>(k));
        secondPeakMagnitude_ = (v.WindowSum(v.PeakWindowStart(q), 4) * 5 + 8) / 16;
    }
}

uint32_t LxDspBase::ProcessEgy0MiniCv(const LxMeRspPacket& packet) {
    ClearPending(3);
    uint32_t values[kMaxDelayValues] = {};
    uint32_t n = packet.GetWordCount();
    n = n < kMaxDelayValues ? n : kMaxDelayValues;
    for (uint32_t i = 0; i < n; ++i) {
        values[i] = packet.GetWord(static_cast<uint16_t>(i));
    }
    // M3PeakFromCentre needs this count to find the centre: with 11 values, a fitted index of 6.5
    // lies 1.5 past the centre at 5.
    m3ValueCount_ = static_cast<uint8_t>(n);
    if (LxUtils::IsLoggingOn()) {
        lxme_Log(kCvZone, "<ProcessEgy0MiniCv M3Dlys:%d\n", n);
        LogTapList(values, n);
    }
    float power = 0.0f;
    fitStatus_ = pkTriangleFit(values, n, 5, &fitIndex_, &power, nullptr);
    lxme_Log(kCvZone, "]  PeakFit=%.2f\n", fitIndex_);
    return fitStatus_;
}

// The caller's modelError is written only after a valid fit, so it needs a value beforehand; null
// is accepted. It receives the whole-model error, while modelError_ holds the slope error.
uint32_t LxDspBase::ProcessEgy0MiniCvFloat(const LxMeRspPacket& packet, float* modelError) {
    ClearPending(4);
    uint32_t values[kMaxDelayValues] = {};
    const uint32_t n = packet.GetFloat16Pairs(values, kMaxDelayValues);
    m3ValueCount_ = static_cast<uint8_t>(n);
    if (LxUtils::IsLoggingOn()) {
        lxme_Log(kCvZone, "<ProcessEgy0MiniCvFloat M3Dlys:%d\n", n);
        LogTapList(values, n);
    }
    float power = 0.0f;
    float gradient = 0.0f;
    fitStatus_ = pkTriangleFit(values, n, 5, &fitIndex_, &power, &gradient);
    lxme_Log(kCvZone, "]  PeakFit=%.2f\n", fitIndex_);
    modelError_ = 1000.0f;
    if (fitStatus_ == LXDSP_FIT_VALID) {
        modelError_ = CorrVecSlopeError(values, n, fitIndex_, gradient);
        if (modelError != nullptr) {
            *modelError = FitCorrVecModel(values, n, fitIndex_, power, gradient);
        }
    }
    return fitStatus_;
}

float LxDspBase::FitCorrVecModel(const uint32_t* taps, uint32_t n, float index, float power,
                                 float gradient) {
    // The leading colons reach the free function, which this member of the same name would
    // otherwise hide.
    return ::FitCorrVecModel(taps, n, index, power, gradient, IsGlonass());
}

float LxDspBase::ProcessRm1CorrVec(const LxMeRspPacket& packet, float* codeOffset) {
    const uint32_t words = packet.GetWordCount();
    // Four header words precede the taps, which are packed two to a word with the low half first.
    // A packet of 13 words thus holds 18 taps.
    uint32_t n = words > 4 ? 2 * (words - 4) : 0;
    if (n > kMaxRm1Taps) {
        lxme_Assert(kModule, __LINE__);
        n = kMaxRm1Taps;
    }
    uint32_t taps[kMaxRm1Taps + 1] = {};
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w = packet.GetWord(static_cast<uint16_t>(4 + i / 2));
        taps[i] = (i % 2) == 0 ? (w & 0xFFFFu) : (w >> 16);
    }
    const LxDspCorrVec v(taps, n);
    const double magSum = packet.GetWord(1);
    // The power sum spans 48 bits: word 2 is the low part, and the low half of word 3 is scaled by
    // 2 to the power 32.
    const float pwrSum = static_cast<float>(packet.GetWord(2)) +
                         static_cast<float>(packet.GetBits(3, 0, 0xFFFF)) * 4294967296.0f;
    const uint32_t peakPos = packet.GetBits(0, 0, 0xFFFF);
    const uint32_t samples = packet.GetBits(3, 16, 0xFFF);
    const uint32_t chipMs = packet.GetBits(3, 28, 0xF);

    const uint32_t peak = v.Tap(6) > v.Tap(5) ? 6 : 5;
    const double estimate = v.WindowSum(v.PeakWindowStart(peak), 4) / 3.2;
    double tapSum = 0.0;
    double tapSquares = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        tapSum += taps[i];
        tapSquares += static_cast<double>(taps[i]) * taps[i];
    }
    float snr = 0.0f;
    if (samples > n) {
        // The noise statistics come from the samples left after the taps are taken out of the
        // totals. With 1018 samples and 18 taps, 1000 remain; a mean of 100, a variance of 2500
        // and an estimate of 625 give (625 - 125) / 50 = 10. Too few samples or no positive
        // variance leaves the SNR at 0.
        const double noiseCount = static_cast<double>(samples - n);
        const double mean = (magSum - tapSum) / noiseCount;
        const double variance = (pwrSum - tapSquares) / noiseCount - mean * mean;
        if (variance > 0.0) {
            snr = static_cast<float>((estimate - 1.25 * mean) / std::sqrt(variance));
        }
    }
    // The offset counts from the middle of the searched samples: position 520 of 1018 gives 11.
    // Above an SNR of 5 the fit shifts it by whole taps, rounded down, so with 18 taps a fitted
    // index of 8.6 subtracts 1.
    float offset = static_cast<float>(peakPos) - static_cast<float>(samples) / 2.0f;
    float fitted = 0.0f;
    if (snr > 5.0f) {
        float power = 0.0f;
        if (pkTriangleFit(taps, n, 5, &fitted, &power, nullptr) == LXDSP_FIT_VALID) {
            offset += std::floor(fitted - static_cast<float>(n / 2));
        }
    }
    *codeOffset = offset;
    if (LxUtils::IsLoggingOn()) {
        lxme_Log(kCvZone,
                 "RPM1-CHN%02dSvId%02d SNR=%.2f PkEst=%.2f Pkfit=%.1f ECPU time=%dms Corwidth=%d "
                 "CV: ",
                 channel_, SvId(), snr, estimate, fitted, chipMs, n);
        LogTapList(taps, n);
        lxme_Log(kCvZone, "\n");
    }
    return snr;
}

LxDspEnergyVector LxDspBase::GetBitEdgeEnergies(const LxMeRspPacket& packet) {
    ClearPending(6);
    LxMeBitEdgeRecord record = {};
    packet.GetBitEdgeEnergies(record);
    LxDspEnergyVector out;
    const uint32_t n =
        record.count < LxDspEnergyVector::kEnergies ? record.count : LxDspEnergyVector::kEnergies;
    for (uint32_t i = 0; i < n; ++i) {
        out.energies[i] = record.energies[i];
    }
    out.peakIndex = static_cast<uint8_t>(record.peakIndex);
    out.peakValue = record.peak;
    out.peakRatio = static_cast<float>(record.ratio);
    return out;
}

// Fits a triangle that wraps around the bit to the energies by least squares and returns its
// height per step, or 0 for two energies or an unsupported count.
float LxDspBase::BitEnergyTriangle(const uint32_t* e, uint32_t n) {
    if (n == 2) {
        return 0.0f;
    }
    if (n != 10 && n != 20) {
        lxme_Assert(kModule, __LINE__);
        return 0.0f;
    }
    static constexpr int32_t kPattern20[20] = {-5, -4, -3, -2, -1, 0, 1,  2,  3,  4,
                                               5,  4,  3,  2,  1,  0, -1, -2, -3, -4};
    static constexpr int32_t kPattern10[10] = {0, 1, 2, 3, 4, 5, 4, 3, 2, 1};
    const int32_t* t = n == 20 ? kPattern20 : kPattern10;
    // These are the sums of the squares of each pattern, which turn the correlation below into a
    // least-squares slope.
    const double k = n == 20 ? 170.0 : 85.0;
    double mean = 0.0;
    uint32_t p = 0;
    uint32_t vmax = e[0];
    uint32_t vmin = e[0];
    for (uint32_t i = 0; i < n; ++i) {
        mean += e[i];
        if (e[i] > vmax) {
            vmax = e[i];
            p = i;
        }
        vmin = e[i] < vmin ? e[i] : vmin;
    }
    mean /= n;
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        // The rotation puts the largest energy under the pattern's top, the 5 at index n / 2. With
        // 20 energies and p at 3, i = 0 reads energy 13 and i = 10 reads energy 3.
        sum += t[i] * (e[(p + n / 2 + i) % n] - mean);
    }
    double amplitude = sum / k;
    amplitude = amplitude > 0.0 ? amplitude : 0.0;
    double residual = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        double r = e[(p + n / 2 + i) % n] - (mean + t[i] * amplitude);
        residual += r * r;
    }
    // Equal energies leave no residual and give 0.
    if (residual == 0.0 || vmax == 0) {
        return 0.0f;
    }
    const double span = static_cast<double>(vmax - vmin);
    // The slope is capped at the spread between the largest and smallest energy.
    return static_cast<float>(amplitude < span ? amplitude : span);
}
