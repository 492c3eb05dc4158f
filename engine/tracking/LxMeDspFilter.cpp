#include "engine/tracking/LxMeDspFilter.h"

#include <cmath>

#include "engine/chip/asic/LxMeChipDefs.h"

namespace {
constexpr uint8_t kZone = 127;
constexpr float kGpsLevels[2] = {-148.0f, -148.0f};
constexpr float kSbasLevels[2] = {-143.0f, -143.0f};
}  // namespace

const float* LxMeDspFilter::ThresholdsFor(bool sbas) {
    return sbas ? kSbasLevels : kGpsLevels;
}

void LxMeDspFilter::Init(double doppler, uint8_t svId, uint8_t channel) {
    svId_ = svId;
    channel_ = channel;
    doppler_ = doppler;
    firstPacket_ = 1;
    resetNeeded_ = 1;
    lastRangeRate_ = static_cast<float>(-doppler * kLightMps);
}

void LxMeDspFilter::Configure(uint8_t coherentMs, uint32_t tapSpacing) {
    coherentMs_ = coherentMs != 0 ? coherentMs : 1;
    tapSpacing_ = tapSpacing != 0 ? tapSpacing : 1;
}

float LxMeDspFilter::PowerToDbm(double power, uint32_t coherentMs) {
    // Worked in double so that a level exactly on a threshold stays on it.
    if (power <= 0.0 || coherentMs == 0) {
        return -174.0f;
    }
    return static_cast<float>(10.0 * std::log10(power / coherentMs) - 140.0);
}

LxMeDspMeas LxMeDspFilter::Update(LxMeDspMeas& meas, const LxMeDspFilterIn& in,
                                  LxMeDspFilterOut& out) {
    const double power = in.signalPower;
    meas.signalStrengthDbm = PowerToDbm(power, coherentMs_);
    const double amplitude = power > 0.0 ? std::sqrt(power) : 0.0;
    double codeUnc = amplitude > 0.0 ? 0.2728 / (tapSpacing_ * amplitude) : kMinCodeUncS;
    meas.codePhaseUncS = static_cast<float>(codeUnc < kMinCodeUncS ? kMinCodeUncS : codeUnc);

    const float s = meas.signalStrengthDbm;
    const bool peakFitValid = (in.flags & LxMeDspFilterIn::kFlagPeakFitValid) != 0;
    if (s >= thresholds_[1]) {
        meas.SetFlag(LxMeDspMeas::kDopplerValid, true);
        lastRangeRate_ = static_cast<float>(-meas.doppler * kLightMps);
        lxme_Log(kZone, "DH %02u> HSS DSPFilt Doppler OK (sigstr %.1f, need %.1f)\n", svId_, s,
                 thresholds_[1]);
    } else {
        resetNeeded_ = 1;
        meas.dopplerUnc = kNoDopplerUnc;
    }
    out.codeOffsetDelays = 0.0f;
    out.flags.Remove(LxMeDspFilterOut::kCodeOffsetValid);
    if (s >= thresholds_[0] && peakFitValid) {
        meas.SetFlag(LxMeDspMeas::kCodePeakValid, true);
        lxme_Log(kZone,
                 "DH %02u> HSS DSPFilt, Peak Offset Valid, %s from codeCarr smoothing before "
                 "firstfix\n",
                 svId_, "F");
        if (meas.status == 1) {
            out.codeOffsetDelays = static_cast<float>(tapSpacing_) * meas.codePhaseOffsetS;
            out.flags.Add(LxMeDspFilterOut::kCodeOffsetValid);
        }
    } else if (s >= thresholds_[0]) {
        meas.SetFlag(LxMeDspMeas::kCodePeakValid, false);
        meas.SetFlag(LxMeDspMeas::kDopplerValid, false);
        lxme_Log(kZone,
                 "DH %02u> HSS DSPFilt, Peak Offset INVALID (sigstr OK: %.1f, need %.1f) "
                 "(DspFiltIn flag = %u)\n",
                 svId_, s, thresholds_[0], in.flags);
    } else {
        meas.SetFlag(LxMeDspMeas::kCodePeakValid, false);
        resetNeeded_ = 1;
        meas.codePhaseUncS = kNoCodeUncS;
        lxme_Log(kZone,
                 "DH %02u> HSS DSPFilt, Peak Offset INVALID (sigstr too low: %.1f, need %.1f) "
                 "(DspFiltIn flag = %u)\n",
                 svId_, s, thresholds_[0], in.flags);
    }
    if (meas.Has(LxMeDspMeas::kDopplerValid) && meas.Has(LxMeDspMeas::kCodePeakValid)) {
        out.flags.Add(LxMeDspFilterOut::kDopplerValid);
    }
    firstPacket_ = 0;
    return meas;
}
