/*
 * Derives SNR, signal strength and noise power from the sums a correlation dwell returns. The
 * packet handlers store sums, AGC and peak data in members; the Mode 1 calculators turn them into
 * a mean, a standard deviation and a peak-to-noise ratio, and test for cross-correlation.
 * GetSignalStrength converts an SNR and the integration lengths to dBm for the measurement
 * reports. The M3 methods compare a magnitude with noise tables chosen by RF type and coherent
 * length, optionally corrected for blanking.
 */
#include <cmath>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxUtils.h"
#include "engine/tracking/LxDspBase.h"
#include "engine/tracking/lxdsp_fixed.h"

namespace {

constexpr const char* kModule = "lxdsp_base";
constexpr uint8_t kSnrZone = 103;
constexpr uint8_t kInvalidZone = 14;
constexpr uint8_t kXcorZone = 12;
constexpr uint8_t kNoiseZone = 151;

// Signal strength: dBm = -1 - S[coherent class][total-time class][SNR class].
constexpr uint32_t kCoherentClasses[6] = {1, 2, 3, 5, 10, 20};
// ClassIndex and the interpolation in GetSignalStrength rely on ascending order in these class
// lists.
constexpr uint32_t kTotalClasses[6] = {100, 500, 2000, 5000, 30000, 60000};
constexpr uint32_t kSnrClasses[7] = {7, 15, 20, 25, 30, 35, 40};
constexpr uint8_t kStrength[6][6][7] = {
    {{145, 140, 138, 135, 131, 128, 124},
     {148, 144, 142, 139, 136, 133, 129},
     {151, 147, 145, 142, 139, 136, 133},
     {153, 149, 147, 144, 142, 139, 136},
     {158, 153, 151, 148, 145, 143, 140},
     {160, 155, 152, 150, 147, 144, 142}},
    {{146, 142, 139, 136, 132, 128, 124},
     {150, 146, 143, 140, 137, 134, 130},
     {153, 149, 146, 143, 141, 138, 134},
     {155, 151, 148, 146, 143, 140, 137},
     {159, 155, 152, 149, 147, 144, 142},
     {161, 156, 154, 151, 148, 146, 143}},
    {{147, 143, 140, 136, 133, 129, 124},
     {150, 146, 144, 141, 138, 134, 130},
     {154, 149, 147, 144, 141, 138, 135},
     {156, 151, 149, 146, 144, 141, 138},
     {160, 155, 153, 150, 148, 145, 142},
     {162, 157, 154, 152, 149, 147, 144}},
    {{148, 143, 140, 137, 133, 129, 124},
     {152, 147, 145, 142, 138, 135, 131},
     {155, 151, 148, 145, 142, 139, 135},
     {157, 153, 150, 147, 145, 142, 138},
     {161, 157, 154, 151, 149, 146, 143},
     {162, 158, 155, 153, 150, 148, 145}},
    {{149, 145, 141, 138, 134, 129, 125},
     {153, 149, 146, 143, 139, 135, 131},
     {156, 152, 149, 146, 143, 140, 136},
     {158, 154, 152, 149, 146, 143, 139},
     {162, 158, 155, 153, 150, 148, 144},
     {164, 160, 157, 154, 152, 149, 146}},
    {{151, 146, 142, 138, 134, 129, 125},
     {155, 150, 147, 144, 140, 136, 131},
     {158, 153, 151, 148, 144, 141, 137},
     {160, 156, 153, 150, 147, 144, 140},
     {164, 159, 157, 154, 152, 149, 146},
     {165, 161, 158, 156, 153, 151, 148}},
};

// Noise-power tables of the RF front ends: 8 classes of a pair each.
using NoiseTable = float[8][2];

// Rows 0 and 3 are zero because NoiseValue takes those classes from kNoiseRows, where they differ
// between front ends.
constexpr float kShared[8][2] = {{0, 0},
                                 {119384.203125f, 119384.203125f},
                                 {238768.40625f, 58078.796875f},
                                 {0, 0},
                                 {151650.1875f, 38719.203125f},
                                 {77438.40625f, 22586.19921875f},
                                 {96798.0f, 29039.3984375f},
                                 {132290.59375f, 45172.3984375f}};

// Holds the classes that vary by front end. Class 0 has one value for both elements of the pair.
struct NoiseRow {
    float class0;
    float class3[2];
};

// The order must match the rows of kNoiseRows, which these values index.
enum NoiseId { kNA, kNB, kNR, kND, kNE, kNFGps, kNFGlonass, kNGGps, kNGGlonass, kNoiseIds };

constexpr NoiseRow kNoiseRows[kNoiseIds] = {
    {248448.1875f, {316206.8125f, 77438.40625f}},    {222635.40625f, {266194.5f, 69371.90625f}},
    {295233.875f, {387192.0f, 98411.296875f}},       {248448.1875f, {275874.3125f, 70985.203125f}},
    {248448.1875f, {330726.5f, 74211.796875f}},      {237155.09375f, {308140.3125f, 75825.09375f}},
    {190369.40625f, {240381.6875f, 61305.3984375f}}, {237155.09375f, {330726.5f, 79051.703125f}},
    {190369.40625f, {240381.6875f, 61305.3984375f}},
};

// Table NH with its 4 classes lies in front of table NR: element indexes 8
// and above continue into NR.
struct NhNr {
    // Eight NH values are followed by the 16 of NR, so class c, element e of NR sits at 8 + 2 * c
    // + e.
    float v[24];
    NhNr() {
        const float nh[8] = {258128.0f,    258128.0f, 80665.0f, 80665.0f,
                             316206.8125f, 80665.0f,  0.0f,     0.0f};
        for (int i = 0; i < 8; ++i) {
            v[i] = nh[i];
        }
        for (int c = 0; c < 8; ++c) {
            for (int e = 0; e < 2; ++e) {
                v[8 + 2 * c + e] =
                    NoiseValue(kNR, static_cast<uint32_t>(c), static_cast<uint32_t>(e));
            }
        }
    }
    static float NoiseValue(NoiseId id, uint32_t c, uint32_t e) {
        if (c == 0) {
            return kNoiseRows[id].class0;
        }
        if (c == 3) {
            return kNoiseRows[id].class3[e];
        }
        return kShared[c][e];
    }
};

const NhNr& NhThenNr() {
    // Built once on first use, then shared by GetNoisePower and EstimateSnrFromMagnitude.
    static const NhNr table;
    return table;
}

// Noise class of a coherent length in ms (table of 41 entries; longer
// lengths take the last class).
uint32_t NoiseClassOf(uint32_t ms) {
    if (ms <= 1)
        return 0;
    if (ms == 2)
        return 1;
    if (ms <= 4)
        return 2;
    if (ms == 5)
        return 3;
    if (ms <= 10)
        return 4;
    if (ms <= 20)
        return 5;
    if (ms <= 40)
        return 6;
    return 7;
}

uint32_t NhClassOf(uint32_t ms) {
    if (ms <= 1)
        return 0;
    if (ms == 2)
        return 1;
    if (ms <= 5)
        return 2;
    return 3;
}

// Largest index whose class value is at most x; 0 when none.
template <size_t N>
uint32_t ClassIndex(const uint32_t (&classes)[N], double x) {
    // The last match wins, so 7 in {1, 2, 3, 5, 10, 20} gives index 3. A value below the first
    // class also gives 0, which lets callers extrapolate downwards.
    uint32_t index = 0;
    for (uint32_t i = 0; i < N; ++i) {
        if (static_cast<double>(classes[i]) <= x) {
            index = i;
        }
    }
    return index;
}

uint32_t SubClamped(uint32_t a, uint32_t b) {
    // Stops at zero instead of wrapping, since the excluded part can exceed the total.
    return a > b ? a - b : 0;
}

}  // namespace

// Stores the sums and SNR of a dwell for the Mode 1 calculators and the reports, and passes back a
// further packet field. A power sum of all ones marks an invalid dwell, for which the SNR is
// forced to 1.
uint32_t LxDspBase::ProcessSNR(const LxMeRspPacket& packet) {
    ClearPending(10);
    powerSum_ = packet.GetSnrPwrSum();
    magnitudeSum_ = packet.GetSnrMagSum();
    agc_ = static_cast<uint16_t>(packet.GetSnrB16x16());
    const bool invalid = powerSum_ == 0xFFFFFFFFu;
    if (invalid) {
        lxme_Log(kInvalidZone, "INFO(sv%u,ch=%d): SNPSS\n", SvId(), channel_);
        snr_ = 1;
    } else {
        snr_ = static_cast<uint8_t>(packet.GetSnrB0x8());
    }
    lxme_Log(kSnrZone,
             "%sProcessSNR(M1) channel0 %u, SvId%02d, Snr %u MagSum=%lu  PwrSum=%lu Agc=%hu "
             "Stat=%s\n",
             "LxDspBase::", channel_, SvId(), snr_, static_cast<unsigned long>(magnitudeSum_),
             static_cast<unsigned long>(powerSum_), agc_, invalid ? "INVALID" : "OK");
    return packet.GetSnrB8x8();
}

// Handles a packet that carries the SNR header followed by the tap vector. The header must be read
// first, because Advance then moves the packet on for the peak routine.
void LxDspBase::ProcessSnrAndVector(LxMeRspPacket& packet, bool zoom) {
    powerSum_ = packet.GetSnrPwrSum();
    magnitudeSum_ = packet.GetSnrMagSum();
    agc_ = static_cast<uint16_t>(packet.GetSnrB16x16());
    if (powerSum_ == 0xFFFFFFFFu) {
        lxme_Log(kInvalidZone, "INFO(sv%u,ch=%d): SNPSS\n", SvId(), channel_);
        snr_ = 1;
    } else {
        snr_ = static_cast<uint8_t>(packet.GetSnrB0x8());
    }
    // The M1 reports assert on these three flags before they use the values stored below.
    carrierRegPresent_ = 1;
    peakRegPresent_ = 1;
    ncRegPresent_ = 1;
    m_ulCarrierInc = packet.GetWord3();
    m_usMaxPos = static_cast<uint16_t>(packet.GetSnrW4Lo());
    m_usMaxVal = static_cast<uint16_t>(packet.GetMaxTap12());
    m_usNcStat = static_cast<uint16_t>(packet.GetSnrW4Hi());
    // Skips the five header words, or fewer if the packet is shorter, so that it does not run past
    // the end.
    packet.Advance(packet.GetWordCount() < 5 ? packet.GetWordCount() : 5);
    if (zoom) {
        ProcessZoomPeak(packet);
    } else {
        Egy0MiniCvNormal(packet);
    }
    ClearPending(11);
    ClearPending(1);
    ClearPending(10);
}

// Estimates noise from the sums after removing the peak's share, then expresses both peaks in
// standard deviations. It sets invalid only on failure, so the caller must clear it beforehand;
// secondSnr is not written in that case.
uint16_t LxDspBase::CalculateMode1SnrNorm(bool* invalid, uint32_t* magMean, uint32_t* pwrMean,
                                          uint16_t* secondSnr) {
    int64_t k = IsGlonass() ? 1032 : 2108;
    const uint32_t limit = IsGlonass() ? 14 : 66;
    // A peak near the start doubles the excluded share and takes 4 more samples out of the count.
    // The doubling is written back to the members, so they need fresh values before a further
    // call.
    if (m_usMaxPos < limit) {
        k -= 4;
        excludedSum_ *= 2;
        excludedSquares_ *= 2;
    }
    // Adding half the divisor rounds to nearest: m is the mean magnitude and q the mean square, so
    // q - m * m is the variance.
    const int64_t m = (static_cast<int64_t>(SubClamped(magnitudeSum_, excludedSum_)) + k / 2) / k;
    const int64_t q = (static_cast<int64_t>(SubClamped(powerSum_, excludedSquares_)) + k / 2) / k;
    const int64_t variance = q - m * m;
    *magMean = static_cast<uint32_t>(m);
    *pwrMean = static_cast<uint32_t>(q);
    if (variance <= 0) {
        *invalid = true;
        return 0;
    }
    const uint32_t s =
        lxdsp_SqrtQ8(variance > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(variance));
    uint16_t snr = 255;
    uint16_t second = 255;
    // Without a valid power sum, or with a deviation of zero, both ratios stay at 255.
    if (powerSum_ != 0xFFFFFFFFu && s != 0) {
        auto estimate = [&](uint32_t peak) {
            int64_t excess = static_cast<int64_t>(peak) - 2 * m;
            excess = excess < 0 ? 0 : excess;
            // s has 8 fraction bits, so the shift by 14 leaves 6, which the last step rounds away.
            // With m = 100, a peak of 600 and a deviation of 50 (s = 12800), the excess is 400, v
            // is 512 and the SNR is 8.
            int64_t v = (((excess << 14) / s) + 32) >> 6;
            return static_cast<uint16_t>(v > 255 ? 255 : v);
        };
        snr = estimate(peakMagnitude_);
        second = estimate(secondPeakMagnitude_);
    }
    *secondSnr = second;
    lxme_Log(kSnrZone,
             "CalculateMode1SnrNorm(sv%u,ch=%d): fStdDev %.2f ...    ulSnrEst1=%lu,ulSnrEst2=%lu  "
             "NCStat = %d\n",
             SvId(), channel_, s / 256.0, static_cast<unsigned long>(snr),
             static_cast<unsigned long>(second), m_usNcStat);
    if (!IsGlonass() && snr < 12) {
        const int64_t denominator = static_cast<int64_t>(agc_) + m;
        if (denominator > 0) {
            // Both factors carry 8 fraction bits, so r has 16 and 49807 stands for 0.76. With a
            // deviation of 50, 16 sums and agc_ + m = 250, the ratio is 50 * 4 / 250 = 0.8, which
            // counts as cross-correlation and forces both SNRs to 1.
            const int64_t r = static_cast<int64_t>(s) * lxdsp_SqrtQ8(m_usNcStat) / denominator;
            if (r > 49807) {
                lxme_Log(kXcorZone,
                         "Xcor Detected(sv%u,ch=%d): ulMagSum %lu ulStdDev %.2f Std2MeanRatio %.2f "
                         "ulSnrEst %lu  NCStat %hu\n",
                         SvId(), channel_, static_cast<unsigned long>(magnitudeSum_), s / 256.0,
                         r / 65536.0, static_cast<unsigned long>(snr), m_usNcStat);
                *secondSnr = 1;
                return 1;
            }
        }
    }
    return snr;
}

// The zoom counterpart of CalculateMode1SnrNorm, with its own sample counts and an unrounded SNR
// as an extra result. As there, invalid is only ever set, and rawSnr and secondSnr stay unwritten
// on the failure returns.
uint16_t LxDspBase::CalculateMode1SnrZoom(bool* invalid, uint32_t* magMean, uint32_t* pwrMean,
                                          uint16_t* secondSnr, float* rawSnr) {
    int64_t k = IsGlonass() ? 902 : 542;
    if (rangeFlag_ != 0) {
        k -= 10;
    }
    if (magnitudeSum_ == 0 && powerSum_ == 0) {
        lxme_Log(kSnrZone, "CalculateMode1SnrZoom(sv%u,ch=%d): zero mag & pwr sums\n", SvId(),
                 channel_);
        *invalid = true;
        return 0;
    }
    int64_t pd = SubClamped(powerSum_, excludedSquares_);
    int64_t md = SubClamped(magnitudeSum_, excludedSum_);
    uint32_t s2 = 0;
    // Small sums are scaled up so that the integer means keep their digits.
    while (pd < (1ll << 29) && md < k * 16383 && s2 < 28) {
        // Both sums grow by 4 per pass while s2 grows by 2, so the scale is 2^s2. The limit on md
        // keeps the scaled mean within 16 bits, and its square within 32.
        pd *= 4;
        md *= 4;
        s2 += 2;
    }
    int64_t m = (md + k / 2) / k;
    const int64_t q = (pd + k / 2) / k;
    // Squaring m squares its scale as well, so the shift brings it back to that of q. After one
    // pass m is 4 times and m * m 16 times too large; the shift by 2 leaves 4, as in q.
    const int64_t variance = q - ((m * m) >> s2);
    *pwrMean = static_cast<uint32_t>(q >> s2);
    if (variance <= 0) {
        lxme_Log(kSnrZone, "CalculateMode1SnrZoom(sv%u,ch=%d): Negative Variance\n", SvId(),
                 channel_);
        *invalid = true;
        *magMean = static_cast<uint32_t>(m >> s2);
        return 0;
    }
    // The variance carries the scale 2^s2, so its root carries half that exponent, which is
    // removed here.
    const uint32_t s =
        lxdsp_SqrtQ8(variance > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(variance)) >>
        (s2 / 2);
    m >>= s2;
    *magMean = static_cast<uint32_t>(m);
    uint16_t snr = 255;
    uint16_t second = 255;
    *rawSnr = 255.0f;
    if (powerSum_ != 0xFFFFFFFFu && s != 0) {
        // The zoom window subtracts 1.25 times the mean from a peak, where the normal window
        // subtracts twice the mean.
        const int64_t offset = m + m / 4;
        auto scaled = [&](uint32_t peak) {
            int64_t excess = static_cast<int64_t>(peak) - offset;
            excess = excess < 0 ? 0 : excess;
            return (excess << 14) / s;
        };
        auto rounded = [](int64_t v) {
            v = (v + 32) >> 6;
            return static_cast<uint16_t>(v > 255 ? 255 : v);
        };
        *rawSnr = static_cast<float>(scaled(peakMagnitude_)) / 64.0f;
        snr = rounded(scaled(peakMagnitude_));
        second = rounded(scaled(secondPeakMagnitude_));
    }
    *secondSnr = second;
    lxme_Log(kSnrZone,
             "CalculateMode1SnrZoom(sv%u,ch=%d): fStdDev %.2f ...    ulSnrEst1=%lu (%f),"
             "ulSnrEst2=%lu  NCStat = %d\n",
             SvId(), channel_, s / 256.0, static_cast<unsigned long>(snr), *rawSnr,
             static_cast<unsigned long>(second), m_usNcStat);
    // Algorithm 9, which ReportM1Zoom reports as HACQ, skips this test.
    if (!IsGlonass() && snr < 12 && algorithm_ != 9) {
        const int64_t denominator = static_cast<int64_t>(agc_) + m;
        if (denominator > 0) {
            const int64_t r = static_cast<int64_t>(s) * lxdsp_SqrtQ8(m_usNcStat) / denominator;
            // The limit is 0.9 in 16 fraction bits, so a ratio of 0.8 passes here although the
            // normal window would reject it.
            if (r > 58982) {
                lxme_Log(kXcorZone,
                         "Xcor Detected(sv%u,ch=%d): ulMagSum %lu ulStdDev %.2f Std2MeanRatio %.2f "
                         "ulSnrEst %lu  NCStat %hu\n",
                         SvId(), channel_, static_cast<unsigned long>(magnitudeSum_), s / 256.0,
                         r / 65536.0, static_cast<unsigned long>(snr), m_usNcStat);
                *secondSnr = 1;
                return 1;
            }
        }
    }
    return snr;
}

// Interpolates the strength table between total-time and SNR classes. The coherent length is not
// interpolated: 7 ms uses the 5 ms block. For 1 ms, 300 sums and a db of 30, the entries 131 and
// 136 average to 133.5, giving -134.5 dBm.
float LxDspBase::GetSignalStrength(uint32_t coherentMs, uint32_t nonCoherent, uint32_t snr) {
    uint32_t db = 7;
    if (snr >= 3) {
        // Multiplying by 256 overflows 32 bits from 0x1000000 on, so larger values saturate. An
        // SNR below 3 keeps the lowest class value, 7.
        const uint32_t v = snr > 0xFFFFFFu ? 0xFFFFFFFFu : snr * 256u;
        db = static_cast<uint32_t>((2 * lxdsp_DbQ8(v) + 128) >> 8);
    }
    const double total = static_cast<double>(nonCoherent) * coherentMs;
    const uint32_t c = ClassIndex(kCoherentClasses, coherentMs);
    const uint32_t t = ClassIndex(kTotalClasses, total);
    const uint32_t s = ClassIndex(kSnrClasses, db);
    double ft = 0.0;
    if (t + 1 < 6) {
        // A total below 100 ms makes this negative and extrapolates: 20 ms gives -0.2. From 60000
        // ms on it stays 0 and the last row is held.
        ft = (total - kTotalClasses[t]) / (kTotalClasses[t + 1] - kTotalClasses[t]);
    }
    double fs = 0.0;
    if (s + 1 < 7) {
        fs = (static_cast<double>(db) - kSnrClasses[s]) / (kSnrClasses[s + 1] - kSnrClasses[s]);
    }
    const uint32_t t1 = t + 1 < 6 ? t + 1 : t;
    const uint32_t s1 = s + 1 < 7 ? s + 1 : s;
    const uint8_t(&row)[6][7] = kStrength[c];
    const double value = (1 - ft) * (1 - fs) * row[t][s] + ft * (1 - fs) * row[t1][s] +
                         (1 - ft) * fs * row[t][s1] + ft * fs * row[t1][s1];
    return static_cast<float>(-1.0 - value);
}

float LxDspBase::DbmToPower(float dbm, float n) {
    // n is the power at -140 dBm, so -130 dBm gives 10 * n.
    return n * std::pow(10.0f, (dbm + 140.0f) / 10.0f);
}

uint32_t LxDspBase::GetNoiseClass(uint32_t coherentMs) {
    return NoiseClassOf(coherentMs);
}

// Picks the noise table by RF type and, for some types, by satellite system. An unlisted type uses
// the default chosen by altNoiseTable.
float LxDspBase::GetNoisePower(uint32_t coherentMs, uint32_t element) {
    const LxMeAsicCfg& cfg = Cfg();
    const uint32_t e = element != 0 ? 1 : 0;
    const bool glonass = IsGlonass();
    NoiseId id = cfg.altNoiseTable != 0 ? kNA : kNR;
    switch (cfg.rfType) {
        case 1:
        case 2:
        case 4:
            // These types use the NH table, which has its own, coarser classes, so NoiseClassOf
            // must not be used for them.
            return NhThenNr().v[2 * NhClassOf(coherentMs) + e];
        case 5:
        case 6:
            id = glonass ? kNFGlonass : kNFGps;
            break;
        case 12:
            id = kNA;
            break;
        case 13:
        case 14:
            id = kNB;
            break;
        case 16:
            id = kNE;
            break;
        case 17:
            id = kND;
            break;
        case 18:
        case 19:
        case 20:
            id = glonass ? kNGGlonass : kNGGps;
            break;
        default:
            break;
    }
    return NhNr::NoiseValue(id, NoiseClassOf(coherentMs), e);
}

float LxDspBase::CompensateNoisePwrForBlanking(float noise) {
    float ratio = static_cast<float>(Cfg().GetBlankingParam());
    float scale;
    if (ratio <= 0.99f) {
        scale = 1.0f - ratio;
    } else {
        // The cap keeps about 1 percent of the noise, so that a ratio near 1 does not bring the
        // divisor in GetM3Snr to zero.
        ratio = 0.99f;
        scale = 0.00999999f;
    }
    const float adjusted = noise * scale;
    lxme_Log(kNoiseZone,
             "%sCompensateNoisePwrForBlanking: fUnadjustedNoisePwr = %f fBlankingRatio = %.6f "
             "fNoisePowerScale = %.6f fAdjustedNoisePwr = %f\n",
             "LxDspBase::", noise, ratio, scale, adjusted);
    return adjusted;
}

// Scales the table noise by both counts and divides the magnitude by it. A magnitude of 4e8 over a
// noise of 2e7 gives 20; a blanking ratio of 0.2 lowers the noise to 1.6e7 and raises the result
// to 25.
float LxDspBase::GetM3Snr(float magnitude, uint32_t coherentMs, uint32_t sampleCount,
                          uint32_t coherentCount, uint32_t element, bool compensate) {
    const float noise = GetNoisePower(coherentMs, element) * static_cast<float>(sampleCount) *
                        static_cast<float>(coherentCount);
    const float adjusted = compensate ? CompensateNoisePwrForBlanking(noise) : noise;
    const float unadjusted = noise > 0.0f ? magnitude / noise : 0.0f;
    // A noise of zero, as NH holds for lengths over 5 ms, returns 0 instead of dividing by it.
    const float snr = adjusted > 0.0f ? magnitude / adjusted : 0.0f;
    if (LxUtils::IsLoggingOn()) {
        // The floor of 0.001 keeps the logarithm finite and affects just the log output.
        auto db = [](float x) { return 10.0f * std::log10(x > 0.001f ? x : 0.001f); };
        lxme_Log(kNoiseZone, "GetM3Snr:\n");
        lxme_Log(kNoiseZone, "fNoisePwr = %f (from table)\n", noise);
        lxme_Log(kNoiseZone, "fAdjustedNoisePwr = %f (compensated for blanking)\n", adjusted);
        lxme_Log(kNoiseZone, "usNumEramSamps = %hu ucCopCoh = %u\n",
                 static_cast<unsigned short>(sampleCount), coherentCount);
        const float shown = magnitude > 0.001f ? magnitude : 0.001f;
        lxme_Log(kNoiseZone, "fMag = %f = %f\n", shown, db(shown));
        lxme_Log(kNoiseZone, "M3SnrUnadjusted = %f = %f ", unadjusted, db(unadjusted));
        lxme_Log(kNoiseZone, "M3SnrAdjusted = %f = %f\n", snr, db(snr));
    }
    return snr;
}

float LxDspBase::GetScaledNoisePower(float x, uint32_t coherentMs, uint32_t n, uint32_t element) {
    const float count = static_cast<float>(n);
    // The noise grows with the square of n here, while GetM3Snr scales it linearly with its
    // counts.
    return x * GetNoisePower(coherentMs, element) * count * count;
}

// Measures how far the magnitude lies above the noise mean in units of its spread, then maps that
// through a fitted cubic in dB to a power ratio.
float LxDspBase::EstimateSnrFromMagnitude(float magnitude, uint32_t coherentMs, uint32_t count,
                                          uint32_t n, bool flag) {
    if (n == 0 || count == 0) {
        return 0.0f;
    }
    // Steps through the joined table in blocks of 5 ms: 5 ms with flag reads index 2, while 20 ms
    // without it reads index 9, already within NR. From 60 ms on the index is held at 23.
    uint32_t index = (flag ? 0u : 1u) + 2u * (coherentMs / 5u);
    index = index < 24 ? index : 23;
    const double sigma = NhThenNr().v[index];
    const double r = static_cast<double>(count) / n;
    // These are the mean and standard deviation of a Rayleigh-distributed magnitude whose mean
    // power is n * sigma; r scales them to the number of values summed.
    const double mean = std::sqrt(n * M_PI * sigma / 4.0);
    const double spread = std::sqrt(n * (4.0 - M_PI) * sigma / 4.0 * r);
    double x = spread > 0.0 ? (magnitude - 1.09 * r * mean) / (1.09 * spread) : 0.0;
    // NaN and infinity become 0, so the conversion to an integer further down stays defined.
    x = x < 0.0 || !std::isfinite(x) ? 0.0 : (x > 255.0 ? 255.0 : x);
    const double scaled = x * x * 256.0 / r;
    const uint32_t v = scaled < 4294967295.0 ? static_cast<uint32_t>(scaled) : 0xFFFFFFFFu;
    const double d = lxdsp_DbQ8(v) / 256.0;
    // A d of 10 gives y = 0.671 and a returned ratio of about 4.69.
    const double y =
        0.1 * (0.7073698 * d - 0.36692205 - 0.0014039236 * d * d + 0.0001420147 * d * d * d);
    return static_cast<float>(std::pow(10.0, y));
}

// Adapts the base thresholds to the RF front end in use. They compare with magnitudes, so they
// scale with the square root of the noise power. Table NR gives a factor of 1, table NB about
// 0.868.
void LxDspBase::InitThresholds() {
    static constexpr float kBase[4] = {101612.59375f, 279434.65625f, 6350.787109375f,
                                       279434.65625f};
    const float reference = std::sqrt(NhNr::NoiseValue(kNR, 0, 1));
    const float factor = std::sqrt(GetNoisePower(1, 1)) / reference;
    for (int i = 0; i < 4; ++i) {
        thresholds_[i] = kBase[i] * factor;
    }
}

void LxDspBase::ProcessHssFreq(const LxMeRspPacket& packet) {
    ClearPending(2);
    packet.GetM3SnrRecord(m3Record_, Cfg());
    // value0 counts 2^-25 cycles per millisecond, so 2^25 means 1000 Hz, or about 190.3 m/s on a
    // 1575.42 MHz carrier. The speed is used for the log line alone.
    const double rangeRate =
        m3Record_.value0 * std::ldexp(1.0, -25) * 1000.0 / CarrierHz() * 299792458.0;
    lxme_Log(kSnrZone, "%sProcessHssFreq(M3Snr) channel0 %d, SvId%02d, Snr %f Cop RangeRate=%f\n",
             "LxDspBase::", channel_, SvId(), m3Record_.ratio, rangeRate);
}

// Interpolates between table points whose xs must ascend. Outside the table the first or last
// segment is extended in a straight line. With xs {0, 4} and ys {10, 20}, x = 1 gives 12.5, or 15
// when root is set.
float LxDspBase::InterpolateTable(float x, const float* xs, const float* ys, uint32_t n,
                                  bool root) {
    if (n < 2) {
        lxme_Assert(kModule, __LINE__);
        return n == 1 ? ys[0] : 0.0f;
    }
    uint32_t i = 0;
    if (x >= xs[n - 1]) {
        i = n - 2;
    } else {
        for (uint32_t k = 0; k + 1 < n; ++k) {
            if (xs[k] <= x) {
                i = k;
            }
        }
    }
    const float span = xs[i + 1] - xs[i];
    // Two equal xs would divide by zero, so the lower point is used.
    float t = span != 0.0f ? (x - xs[i]) / span : 0.0f;
    // The root applies within the segment only; extrapolated values stay linear, which also avoids
    // the root of a negative number.
    if (root && t >= 0.0f && t <= 1.0f) {
        t = std::sqrt(t);
    }
    return t * ys[i + 1] + (1.0f - t) * ys[i];
}
