/*
 * Tracks a weak satellite signal with a three-state filter of range, range rate and amplitude
 * whose gains come from fixed tables. Configure derives the scales, offsets and attenuation
 * tables; Reset or SetRange then supplies the starting point, and Update runs once per measurement
 * period. Update predicts the state, models the early-late, high-low and prompt sums expected
 * there, and corrects the state by the gains times the differences. It then judges validity,
 * proposes the next mode and reports uncertainty, restarts and acquisition adjustments. The caller
 * picks the mode that runs; lastMode_ and prevCarrier_ link one update to the next.
 */
#include "engine/tracking/LxDspFltApproxLssTrk.h"

#include <cmath>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxUtils.h"
#include "engine/tracking/LxDspTrkAiding.h"

namespace {

constexpr const char* kModule = "lxdsp_flt_lss";
constexpr uint8_t kZone = 95;
constexpr double kLightSpeed = 299792458.0;
constexpr double kPi = 3.14159265358979323846;
constexpr float kVlssMinDbm = -163.5f;
constexpr float kVlssMinGlonassDbm = -154.0f;
constexpr float kDlssMinDbm = -166.5f;
constexpr double kInnovationLimit = 100000005.5;
// Ten capped prompts add up to 2147483640, so the energy sum in Update cannot overflow its 32
// bits.
constexpr uint32_t kPromptCap = 214748364u;

// One row of gains and test weights, used from its lower bound of predicted
// strength up to the row above.
struct GainRow {
    float fromDbm;
    // The first four entries link the early-late and high-low differences with range and range
    // rate; the fifth alone drives the amplitude from the prompt difference.
    double g[5];
    float w[4];  // prompt, HL, EL, cross
    // Multiplies the weighted sum of squares in the innovation test. Update reads w and scale in
    // kModeLss only, so the zero weights of the other two tables have no effect.
    float scale;
};

constexpr float kBelowAll = -1e30f;

constexpr GainRow kVlssRows[] = {
    {-157.0f,
     {0.001686315169, 0.001105510513, 5.884616985e-05, 0.0002366066328, 2.874092934e-05},
     {0, 0, 0, 0},
     1.0f},
    {-159.0f,
     {0.009586893953, 0.002352781827, 0.0001193501957, 0.0004011603887, 0.0002039059036},
     {0, 0, 0, 0},
     1.0f},
    {kBelowAll,
     {0.0151827829, 0.003717717482, 0.0001879031624, 0.0005138088018, 0.0003194283927},
     {0, 0, 0, 0},
     1.0f},
};

constexpr GainRow kDlssRows[] = {
    {-161.33f,
     {0.006900172215, 0.0009685186087, 2.276027044e-05, 0.0001518773497, 0.0001594066853},
     {0, 0, 0, 0},
     1.0f},
    {-162.66f,
     {0.005552513525, 0.001355327666, 3.159265907e-05, 8.964363224e-05, 0.0001175119251},
     {0, 0, 0, 0},
     1.0f},
    {kBelowAll,
     {0.008790360764, 0.002120376565, 4.901969805e-05, 0.0001179347091, 0.0001856684976},
     {0, 0, 0, 0},
     1.0f},
};

constexpr GainRow kLssRows[] = {
    {-147.0f,
     {0.002903152024, 0.000249349454, 2.4060535e-05, 0.0009342359845, 0.0001003587677},
     {8.299398e-07f, 3.607465e-08f, 1.4693546e-06f, -4.1749512e-08f},
     0.5f},
    {-148.0f,
     {0.003326811595, 0.0003279830271, 3.126597221e-05, 0.001167327748, 0.0001146309296},
     {1.045722e-06f, 5.587237e-08f, 1.7322262e-06f, -4.9941878e-08f},
     0.6875f},
    {-149.0f,
     {0.003826220287, 0.0004318327701, 4.064862878e-05, 0.001454293611, 0.0001304048783},
     {1.2981546e-06f, 8.613847e-08f, 2.007027e-06f, -5.9025144e-08f},
     0.6875f},
    {-150.0f,
     {0.00442651473, 0.0005701935734, 5.298903125e-05, 0.00180434715, 0.0001478139748},
     {1.5865154e-06f, 1.3183113e-07f, 2.2855684e-06f, -6.904116e-08f},
     0.78571427f},
    {-151.0f,
     {0.005162365735, 0.0007566144341, 6.942894834e-05, 0.002225932665, 0.0001670535275},
     {1.907522e-06f, 1.9957936e-07f, 2.559281e-06f, -8.010319e-08f},
     0.6875f},
    {-152.0f,
     {0.006079878658, 0.001010917011, 9.164126823e-05, 0.002724976977, 0.0001884266821},
     {2.2551403e-06f, 2.9755438e-07f, 2.820234e-06f, -9.240961e-08f},
     0.8148148f},
    {-153.0f,
     {0.007238228805, 0.001361711533, 0.0001220381018, 0.00330263353, 0.0002124093589},
     {2.620816e-06f, 4.3464158e-07f, 3.062018e-06f, -1.062145e-07f},
     0.7586207f},
    {kBelowAll,
     {0.008711241186, 0.001848993939, 0.0001639811671, 0.003953139298, 0.0002397360804},
     {2.9941618e-06f, 6.1865705e-07f, 3.280287e-06f, -1.2173832e-07f},
     0.73333335f},
};

template <size_t N>
uint32_t PickRow(const GainRow (&rows)[N], float ssp) {
    // Rows must run from the strongest bound down, because the first match wins: -149.5 dBm in
    // kLssRows passes over -147, -148 and -149 and stops at index 3. A NaN matches no bound and
    // falls through to the last row.
    for (uint32_t i = 0; i < N; ++i) {
        if (ssp >= rows[i].fromDbm) {
            return i;
        }
    }
    return N - 1;
}

const char* ModeName(int32_t mode) {
    switch (mode) {
        case LxDspFltApproxLssTrk::kModeLss:
            return "LssTrk";
        case LxDspFltApproxLssTrk::kModeVlss:
            return "VLssTrk";
        case LxDspFltApproxLssTrk::kModeDlss:
            return "DLssTrk";
        default:
            return "Null";
    }
}

const char* InvalidText(int32_t reason) {
    // Indexed by the reason numbers that Update assigns, so the order here must follow them.
    static constexpr const char* kTexts[] = {"Valid",
                                             "BAD_HSS_TO_VLSS_OR_DATA_WIPE_OFF ",
                                             "BAD_LSS_INNOV_TEST_FAIL",
                                             "BAD_LSS_SMALL_PROMPT",
                                             "BAD_BIG_AID_RMSE_AND_SIG_STR_TOO_LOW",
                                             "BAD_BIG_AID_RMSE_AND_POSITION_COMPUTED ",
                                             "GOOD_BIG_AID_RMSE ",
                                             "BAD_BIG_DIFF_IN_AID_VS_EST",
                                             "BAD_MEAS_ATTEN_FACTOR",
                                             "Valid",
                                             "BAD_VLSS_MOV_AVG_ENERGY",
                                             "BAD_SIG_STR_EST_LESS_THAN_VLSS_MIN",
                                             "BAD_SIG_STR_EST_LESS_THAN_WIPEOFF_MIN",
                                             "BAD_NEED_AID_TO_TRK_BUT_NOT_AVAIL "};
    return reason >= 0 && reason <= 13 ? kTexts[reason] : "Valid";
}

const char* KillText(int32_t reason) {
    switch (reason) {
        case 1:
            return "MEAS_ATTEN_FACTOR";
        case 2:
            return "MANY_CONTIG_INVALID_BLKS ";
        case 4:
            return "INVALID_RNG_RMSE ";
        case 5:
            return "NEED_AID_TO_TRK_BUT_NOT_AVAIL ";
        default:
            return "No Kill";
    }
}

// 2^y by the engine's fast form: (1 + frac x ln 2) x 2^trunc(y).
double FastPow2(double y) {
    // Truncation goes toward zero, so a negative y leaves a negative fraction: -1.5 gives k = -1
    // and 0.653 x 0.5 = 0.327, where the exact power is 0.354. The fraction stays above -1, which
    // keeps the result positive.
    const double k = std::trunc(y);
    return std::ldexp(1.0 + (y - k) * 0.693147180559945, static_cast<int>(k));
}

}  // namespace

uint32_t LxDspFltApproxLssTrk::GainRowIndex(int32_t mode, float ssp) {
    switch (mode) {
        case kModeLss:
            return PickRow(kLssRows, ssp);
        case kModeVlss:
            return PickRow(kVlssRows, ssp);
        case kModeDlss:
            return PickRow(kDlssRows, ssp);
        default:
            return 0;
    }
}

LxDspFltApproxLssTrk::LxDspFltApproxLssTrk(LxDspLssTrkOwner* owner) : owner_(owner) {
    Configure(LxDspLssConfig());
}

// Derives everything that depends on the satellite and the integration lengths. The satellite id
// is read from the owner here and kept, so a new satellite needs a new call. x_ and lastMode_ are
// left alone; since the amplitude state is relative to the offsets computed here, seed it again
// after they change.
void LxDspFltApproxLssTrk::Configure(const LxDspLssConfig& config) {
    contiguousInvalid_ = 0;
    // While this is nonzero, Update accepts a block that comes without aiding.
    needAid_ = 2;
    reinit_ = 0;
    updateCount_ = 1;
    // Zero would send the logarithms below to minus infinity, so it becomes 1 ms.
    coherentMs_ = config.coherentMs == 0 ? 1 : config.coherentMs;
    svId_ = owner_ != nullptr ? owner_->GetSvId() : 0;
    const float scale0 = owner_ != nullptr ? owner_->SnrScale(coherentMs_, 0) : 16133.0f;
    const float scale1 = owner_ != nullptr ? owner_->SnrScale(coherentMs_, 1) : 16133.0f;
    // A scale of 16133 gives 19.6 x 0.007934 = 0.1555. A scale of zero or less gives 0, which
    // turns all three measured sums into 0 instead of dividing by zero.
    measScale_ = scale0 > 0.0f ? (19.6 / (scale0 / 16133.0)) * 0.007934048224136863 : 0.0;
    coherentRatio_ = scale1 != 0.0f ? scale0 / scale1 : 0.0f;
    noiseH_ = 5.0f;
    noiseL_ = 19.6f;
    period_ = static_cast<double>(config.blocksPerPeriod) * coherentMs_ * 0.001;
    // Strength in dBm is twice the amplitude state plus an offset. With 20 ms coherent time offH_
    // is -10 log10(100) - 140 = -160 and offL_ is about -165.9.
    offH_ = static_cast<float>(-10.0 * std::log10(coherentMs_ * 5.0) - 140.0);
    offL_ = static_cast<float>(-10.0 * std::log10(coherentMs_ * 19.6) - 140.0);
    // The lowest strengths allowed, turned into amplitude states: with offH_ at -160, -163.5 dBm
    // becomes -1.75 and the wipe-off limit of -166.5 dBm becomes -3.25.
    floorH_ = (-163.5f - offH_) / 2.0f;
    floorL_ = (-163.5f - offL_) / 2.0f;
    floorWipeH_ = (-166.5f - offH_) / 2.0f;
    floorWipeL_ = (-166.5f - offL_) / 2.0f;
    // Half of the 5.93 dB between offH_ and offL_, because the state counts in steps of 2 dB:
    // about 2.97.
    carrierStep_ = static_cast<float>(5.0 * std::log10(19.6 / 5.0));
    vlssThreshold_ = 21000;
    minPrompt_ = 19.6 * 102.0408163265306;
    // Carrier wavelength in metres. GLONASS satellites each have their own frequency channel, and
    // id 59 maps to channel 0; the constant is the GPS L1 wavelength.
    const double lambda = IsGlonass()
                              ? kLightSpeed / (1.602e9 + (static_cast<int>(svId_) - 59) * 562.5e3)
                              : 0.19029367;
    static constexpr uint8_t kStages[3] = {2, 4, 8};
    static constexpr double kFreqTaps[3] = {30.0, 25.0, 10.0};
    for (uint32_t m = 0; m < 3; ++m) {
        ModeConfig& c = modes_[m];
        c.stage = kStages[m];
        // Wavelength times a frequency in Hz gives a rate in m/s: 30 Hz on GPS is about 5.7 m/s.
        c.freqOffset = static_cast<float>(lambda * kFreqTaps[m]);
        c.elOffset = IsGlonass() ? 117.3356f : 58.61045f;
        // Integer division drops a partial group: 100 blocks at stage 8 give n = 12, and the noise
        // biases below count those 12 only.
        c.n = static_cast<uint16_t>(config.blocksPerPeriod / c.stage);
        for (uint32_t i = 0; i < kTableSize; ++i) {
            // Sums stage equally spaced phasors, taken in symmetric pairs so that only cosines
            // remain. Entry 0 is 1000 x stage, so after the scaling in FreqAtten a zero offset
            // yields 2, 4 or 8, not 1.
            double sum = 0.0;
            for (uint32_t k = 0; k < c.stage / 2u; ++k) {
                sum += std::cos((2.0 * k + 1.0) * kPi * i / 100.0);
            }
            c.table[i] = static_cast<int32_t>(std::lround(2000.0 * sum));
        }
        c.biasH = static_cast<float>(c.stage) * 5.0f * c.n;
        c.biasL = static_cast<float>(c.stage) * 19.6f * c.n;
    }
}

void LxDspFltApproxLssTrk::Reset(const LxDspLssRange& start) {
    prevCarrier_ = start.carrierQuantity;
    x_.v[0] = start.range;
    x_.v[1] = start.rangeRate;
    // A placeholder: lastMode_ = 1 makes the next Update seed the amplitude before using it.
    x_.v[2] = -100000.0;
    lastMode_ = 1;
}

void LxDspFltApproxLssTrk::SetRange(const LxDspLssRange& range) {
    x_.v[0] = range.range;
    x_.v[1] = range.rangeRate;
    // Asks the next Update to seed the amplitude again, since the old one belongs to the track
    // before the jump.
    reinit_ = 1;
}

void LxDspFltApproxLssTrk::InitAmplitude(float dbm, int32_t carrierQuantity) {
    // Only a strength above -154 dBm is taken as given; anything else starts from -158.5. With an
    // offset of -160 that gives a state of 0.75.
    const float s = dbm > -154.0f ? dbm : -158.5f;
    x_.v[2] = (s - Offset(carrierQuantity)) * 0.5;
}

float LxDspFltApproxLssTrk::CodeAtten(double offset, bool* failed) const {
    const double inverse = IsGlonass() ? 0.001704512526462557 : 0.0034123606951519253;
    // The correlation triangle falls linearly from 1 to 0 at 293 m for GPS and twice that for
    // GLONASS. An offset of 58.6 m gives 0.8; 300 m would go negative, so it is held at 0 and
    // reported. The flag is only ever set, so the caller has to clear it first.
    double c = 1.0 - std::fabs(offset) * inverse;
    if (c < 0.0) {
        c = 0.0;
        if (failed != nullptr) {
            *failed = true;
        }
    }
    return static_cast<float>(c);
}

float LxDspFltApproxLssTrk::FreqAtten(double offset, int32_t mode) const {
    if (mode < kModeLss || mode > kModeDlss) {
        lxme_Assert(kModule, __LINE__);
        return 0.0f;
    }
    const int32_t* t = modes_[mode - kModeLss].table;
    const double scaled = std::fabs(offset * 672.62213);
    // Written as a negated test so that a NaN also leaves here, before the conversion to an
    // integer. The limit corresponds to about 19 m/s.
    if (!(scaled < 12801.0)) {
        return static_cast<float>(t[kTableSize - 1] / 256000.0);
    }
    const uint32_t x = static_cast<uint32_t>(scaled);
    // Linear interpolation in steps of 1/256: an offset of 1 m/s scales to 672, which is entry 2
    // with remainder 160, so entries 2 and 3 are weighted 96 and 160.
    const uint32_t i = x / 256;
    const uint32_t r = x % 256;
    // At the table's last entry the upper neighbour has no weight.
    const int32_t upper = i + 1 < kTableSize ? t[i + 1] : 0;
    return static_cast<float>(((256.0 - r) * t[i] + r * static_cast<double>(upper)) / 256000.0);
}

void LxDspFltApproxLssTrk::Update(const LxDspLssInput& in, LxDspLssOutput& out,
                                  LxDspTrkFlags* flags) {
    // Cleared first, so that the early returns below leave defined output.
    out = LxDspLssOutput();
    if (in.nco == nullptr || in.sums == nullptr || in.satAccel == nullptr ||
        in.desiredMode == nullptr) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    const bool logging = LxUtils::IsLoggingOn();
    int32_t mode = 0;
    switch (*in.desiredMode) {
        case 2:
            mode = kModeLss;
            break;
        case 4:
            mode = kModeVlss;
            break;
        case 8:
            if (in.wipeOff != 0) {
                mode = kModeDlss;
            } else {
                // Without data wipe-off the long integration cannot run: the
                // track goes on at the next shorter one.
                lxme_Assert(kModule, __LINE__);
                mode = kModeVlss;
            }
            break;
        default:
            lxme_Assert(kModule, __LINE__);
            break;
    }
    // This return leaves the filter state and lastMode_ untouched, so a pending amplitude seeding
    // waits for the next usable mode.
    if (mode == 0) {
        // No configuration exists for this mode: nothing is estimated.
        out.mode = lastMode_;
        out.rangeRmse = 1000.0f;
        out.rangeRateRmse = 1000.0f;
        if (logging) {
            lxme_Log(kZone, "NullOut %i %i %.3f  invalid desired mode %u\n", in.svId, in.channel,
                     in.timeMs, *in.desiredMode);
        }
        return;
    }
    const ModeConfig& cfg = modes_[mode - kModeLss];
    const char* name = ModeName(mode);
    const int32_t carrier = in.nco->carrierQuantity;
    const float accel = *in.satAccel;
    if (in.svId == 1 && logging) {
        lxme_Log(kZone, "PRN%02dTrackAidingLSS dAccumDelAcqRngInMet=%f  KalSt=%f %f %f\n", in.svId,
                 in.accumAcqRangeChange, x_.v[0], x_.v[1], x_.v[2]);
    }
    if (lastMode_ == 1 || reinit_ != 0) {
        InitAmplitude(in.reinitDbm, carrier);
        reinit_ = 0;
    }
    if (carrier != prevCarrier_) {
        x_.v[2] += prevCarrier_ == 1 ? -carrierStep_ : carrierStep_;
    }
    LxDspVec3 xp;
    xp.v[0] = x_.v[0] + period_ * x_.v[1];
    xp.v[1] = x_.v[1] + period_ * accel;
    xp.v[2] = x_.v[2];
    // The factor is log2(10) / 5, so this is 10^(x/5), the linear power of 2x dB. A state of 5
    // gives about 9.79 by the fast form, against an exact 10.
    const double amplitude = FastPow2(xp.v[2] * 0.664385618977472);
    const float ssp = static_cast<float>(2.0 * xp.v[2] + Offset(carrier));
    // The row follows the predicted strength, so this block's sums do not influence their own
    // gains.
    const uint32_t rowIndex = GainRowIndex(mode, ssp);
    const GainRow& row = mode == kModeLss    ? kLssRows[rowIndex]
                         : mode == kModeVlss ? kVlssRows[rowIndex]
                                             : kDlssRows[rowIndex];

    const double dr = xp.v[0] - in.nco->acqRange;
    const double dv = xp.v[1] - in.nco->acqRangeRate;
    bool failed[6] = {};
    const double cp = CodeAtten(dr, &failed[0]);
    // The early and late points sit elOffset to either side, so they leave the triangle before the
    // prompt does: on GPS a range error beyond about 234 m is enough to fail the block.
    const double ce = CodeAtten(dr - cfg.elOffset, &failed[1]);
    const double cl = CodeAtten(dr + cfg.elOffset, &failed[2]);
    const double fp = FreqAtten(dv, mode);
    const double fh = FreqAtten(dv + cfg.freqOffset, mode);
    const double fl = FreqAtten(dv - cfg.freqOffset, mode);
    bool attenFailed = false;
    for (uint32_t i = 0; i < 6; ++i) {
        if (flags != nullptr) {
            // Only the three code terms can fail, so flags 17 to 19 are always written false.
            flags->Set(14 + i, failed[i]);
        }
        attenFailed = attenFailed || failed[i];
    }
    if (logging) {
        if (failed[0]) {
            lxme_Log(kZone, "LssTrkPromptRngAttenErr RngPred %f AcqRng %f\n ", xp.v[0],
                     static_cast<double>(in.nco->acqRange));
        }
        if (failed[1]) {
            lxme_Log(kZone, "LssTrkEarlyRngAttenErr RngPred %f AcqRng %f\n ", xp.v[0],
                     static_cast<double>(in.nco->acqRange));
        }
        if (failed[2]) {
            lxme_Log(kZone, "LssTrkLateRngAttenErr RngPred %f AcqRng %f\n", xp.v[0],
                     static_cast<double>(in.nco->acqRange));
        }
    }

    const double n = cfg.n;
    const double bias = carrier == 0 ? cfg.biasH : cfg.biasL;
    const double fp2 = fp * fp;
    // Squared early minus squared late power is zero when aligned and takes the sign of dr. For
    // GPS, dr = 10 m gives 0.834^2 - 0.766^2, about 0.109, before scaling. The high-low term does
    // the same for dv.
    const double predEl = (ce * ce - cl * cl) * n * amplitude * fp2;
    const double predHl = cp * cp * n * amplitude * (fl * fl - fh * fh);
    const double predP = bias + n * amplitude * fp2 * cp * cp;
    const double measEl = measScale_ * in.sums->earlyLate;
    const double measHl = measScale_ * in.sums->highLow;
    const double measP = measScale_ * in.sums->prompt;
    // The order is early-late, high-low, prompt. The gain matrix and the weighted sum in the
    // innovation test both rely on it, and the weights w are stored in the reverse order.
    const LxDspVec3 z{{measEl - predEl, measHl - predHl, measP - predP}};
    LxDspMat3 gain;
    gain.m[0] = row.g[0];
    gain.m[1] = row.g[1];
    gain.m[3] = row.g[2];
    gain.m[4] = row.g[3];
    gain.m[8] = row.g[4];
    const LxDspVec3 kz = gain.Times(z);
    // The correction is kept even if the block is judged invalid below; validity affects the
    // outputs and counters, not the state.
    x_ = lxdsp_Add(xp, kz);
    const float floor = in.wipeOff != 0 ? (carrier == 0 ? floorWipeH_ : floorWipeL_)
                                        : (carrier == 0 ? floorH_ : floorL_);
    if (x_.v[2] < floor) {
        x_.v[2] = floor;
    }
    const float ss = static_cast<float>(2.0 * x_.v[2] + Offset(carrier));

    // A proposal for the caller, sent in out.mode; the next update still runs whatever desiredMode
    // says. The comparisons are strict, so a strength of exactly -154 or -161 dBm keeps the
    // present mode.
    int32_t newMode = mode;
    if (mode == kModeVlss && ss > -154.0f) {
        newMode = kModeLss;
    } else if (mode == kModeVlss && ss < -161.0f && in.wipeOff != 0) {
        newMode = kModeDlss;
    } else if (mode == kModeDlss && ss > -161.0f) {
        newMode = kModeVlss;
    } else if (mode == kModeLss && ss < -154.0f) {
        newMode = kModeVlss;
    }
    // Once the owner's set is not empty, aiding becomes mandatory, and it stays so until Configure
    // runs again.
    if (needAid_ != 0 && owner_ != nullptr && !owner_->GetWinSvSet().IsEmpty()) {
        needAid_ = 0;
    }

    // Each test below can overwrite the reason of an earlier one, so the last failure is the one
    // reported.
    bool valid = false;
    int32_t reason = 0;
    if (in.aidPresent != 0) {
        double u = 3.0 * in.aidUncertainty;
        u = u < 1e-7 ? 1e-7 : u;
        // Reached when the aiding uncertainty is at most 4e-8. The aided rate is a fraction of
        // light speed with the sign reversed, and the smallest tolerance, 1e-7, equals about 30
        // m/s.
        if (u <= 1.2e-7) {
            valid = std::fabs(-x_.v[1] / kLightSpeed - in.aidRangeRate) <= u;
            reason = valid ? 0 : 7;
        } else if (ss < -153.0f) {
            reason = 4;
        } else if (in.positionComputed == 0) {
            valid = true;
            reason = 6;
        } else {
            reason = 5;
        }
    } else if (needAid_ != 0) {
        valid = true;
    } else {
        reason = 13;
        if (flags != nullptr) {
            flags->Set(13, true);
        }
    }
    if (attenFailed) {
        valid = false;
        reason = 8;
    }
    bool forcedRmse = false;
    double innovation = 0.0;
    if (mode == kModeLss) {
        // First update after Reset: a signal already too weak for this mode is rejected without
        // running the innovation and prompt tests.
        if (lastMode_ == 1 && (newMode == kModeVlss || newMode == kModeDlss)) {
            valid = false;
            reason = 1;
            forcedRmse = true;
        } else {
            innovation =
                row.scale * (row.w[0] * z.v[2] * z.v[2] + row.w[1] * z.v[1] * z.v[1] +
                             row.w[2] * z.v[0] * z.v[0] + 2.0 * row.w[3] * z.v[0] * z.v[1]);
            if (innovation > kInnovationLimit) {
                valid = false;
                reason = 2;
            }
            if (measP < minPrompt_) {
                valid = false;
                reason = 3;
            }
        }
    } else {
        // The energy history carries on across switches between the two long modes. On entry from
        // elsewhere each slot is filled with 2100, a tenth of the threshold, so the first prompt
        // must reach 2100 on its own to pass.
        if (lastMode_ == kModeVlss || lastMode_ == kModeDlss) {
            energyIndex_ = static_cast<uint8_t>((energyIndex_ + 1) % 10);
        } else {
            for (uint32_t& e : energy_) {
                e = vlssThreshold_ / 10;
            }
            energyIndex_ = 0;
        }
        energy_[energyIndex_] = in.sums->prompt > kPromptCap ? kPromptCap : in.sums->prompt;
        uint32_t sum = 0;
        for (uint32_t e : energy_) {
            sum += e;
        }
        if (sum < vlssThreshold_) {
            valid = false;
            reason = 10;
        }
    }
    // For GLONASS with the flag clear, the minimum strength rises to -154 dBm and the run of
    // invalid blocks before a restart shrinks from 26 to 5.
    const bool vlssDisable = IsGlonass() && in.vlssFlag == 0;
    if (mode == kModeVlss) {
        const float minimum = IsGlonass() && vlssDisable ? kVlssMinGlonassDbm : kVlssMinDbm;
        if (ss < minimum) {
            valid = false;
            reason = 11;
        }
    } else if (mode == kModeDlss && ss < kDlssMinDbm) {
        valid = false;
        reason = 12;
    }

    const bool firstFix = owner_ != nullptr && owner_->IsFirstFix();
    double rangeRmse = 1000.0;
    double rateRmse = 1000.0;
    if (valid && !forcedRmse) {
        // Uncertainty grows as the signal weakens: -150 dBm gives 232.5 - 210 = 22.5, or 10.5
        // before the first fix. Strong signals would go negative, hence the lower bound of 4
        // applied last.
        rangeRmse = -1.55 * ss - (firstFix ? 222.0 : 210.0);
        rateRmse = 2.0;
        // A large innovation or correction in LSS mode widens both figures: 22.5 becomes 47.25.
        if (mode == kModeLss &&
            !((innovation <= 3.0 && std::fabs(kz.v[0]) <= 6.5 && std::fabs(kz.v[1]) <= 2.0) ||
              firstFix)) {
            rangeRmse *= 2.1;
            rateRmse = 4.2;
        }
        rangeRmse = rangeRmse < 4.0 ? 4.0 : rangeRmse;
    }

    // The checks run in rising order of kill number and a later one overwrites an earlier one, in
    // newMode as well.
    int32_t kill = 0;
    if (attenFailed) {
        newMode = mode == kModeVlss ? kModeRestartAtten : kModeRestart;
        kill = 1;
    }
    if (flags != nullptr) {
        flags->Set(9, attenFailed);
    }
    bool limit = false;
    if (valid) {
        // Counts consecutive failures only: a single valid block clears the run, and so does the
        // restart it triggers.
        contiguousInvalid_ = 0;
    } else if (++contiguousInvalid_ >= (vlssDisable ? 5 : 26)) {
        contiguousInvalid_ = 0;
        newMode = kModeRestart;
        kill = 2;
        limit = true;
    }
    if (flags != nullptr) {
        flags->Set(10, limit);
    }
    // Invalid blocks report exactly 1000, which passes this check.
    const bool badRmse = rangeRmse > 1000.0 || rangeRmse < 0.0 || rateRmse < 0.0;
    if (badRmse) {
        newMode = kModeRestart;
        kill = 4;
    }
    if (flags != nullptr) {
        flags->Set(12, badRmse);
    }
    if (in.aidPresent == 0 && needAid_ == 0) {
        newMode = kModeRestart;
        kill = 5;
    }

    const float minAdjust = mode == kModeDlss ? kDlssMinDbm : kVlssMinDbm;
    if (valid && ss > minAdjust) {
        const double k = IsGlonass() ? -0.008522562632312785 : -0.017061803475759627;
        // Converts metres to units of the early-late offset, 58.6 m on GPS, with the sign
        // reversed. A rate error of 1 m/s over 2 s plus a fifth of a 20 m range error is 6 m, or
        // -0.10. The clamp of 0.75 limits a single step to about 44 m.
        double code = k * ((x_.v[1] - in.nco->acqRangeRate) * period_ +
                           (x_.v[0] - in.accumAcqRangeChange) * 0.2);
        code = code > 0.75 ? 0.75 : (code < -0.75 ? -0.75 : code);
        out.codeAdjust = static_cast<float>(code);
        out.rangeRateAdjust = static_cast<float>(-x_.v[1] - 3.0 * accel);
        out.adjustAcq = 1;
    }
    out.range = x_.v[0];
    out.rangeRate = static_cast<float>(x_.v[1]);
    out.dbm = ss;
    out.rangeRmse = static_cast<float>(rangeRmse);
    out.rangeRateRmse = static_cast<float>(rateRmse);
    out.valid = valid ? 1 : 0;
    out.mode = newMode;
    out.invalidReason = reason;
    out.killReason = kill;
    if (logging) {
        const char* prefix = name;
        lxme_Log(kZone, "%sOut %i %i %.3f  Rng %.1f %.1f RngRt %.1f %.1f SgStr %2.1f Valid %c\n",
                 prefix, in.svId, in.channel, in.timeMs, out.range, rangeRmse, x_.v[1], rateRmse,
                 static_cast<double>(ss), valid ? 'T' : 'F');
        lxme_Log(kZone, "%sAux4 %i %i %.3f InvalidMode %s KillMode %s\n", prefix, in.svId,
                 in.channel, in.timeMs, InvalidText(reason), KillText(kill));
    }
    ++updateCount_;
    // Saved last, because the steps above compare against the previous values. lastMode_ takes the
    // mode that ran, not the proposed one, so a reported restart does not reseed the filter; that
    // takes Reset or SetRange.
    prevCarrier_ = carrier;
    lastMode_ = mode;
}
