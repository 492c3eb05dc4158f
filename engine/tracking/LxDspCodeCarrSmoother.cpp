/*
 * Smooths a code range with the carrier range change and, separately, grades multipath over a ring
 * of recent samples. Each class steps its own count_ on every Update, with usable input or not.
 * The smoother derives its gain from that count; the detector derives its ring slot and the age of
 * a detection.
 */
#include "engine/tracking/LxDspCodeCarrSmoother.h"

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxUtils.h"

namespace {
constexpr uint8_t kZone = 95;
constexpr float kMinGain = 0.02f;
}  // namespace

void LxDspCodeCarrSmoother::Init(const LxDspSmootherInput& in) {
    range_ = in.codeRange;
    second_ = in.carrierChange;
    cov_.Zero();
    cov_.m[0] = 20.0;
    cov_.m[4] = static_cast<double>(in.variance) * in.variance;
}

void LxDspCodeCarrSmoother::Update(const LxDspSmootherInput& in, LxDspSmootherOutput& out) {
    if (in.codeValid != 0 && in.carrierValid != 0 && in.continuity != 0) {
        // After Reset count_ is 1, so the first gain is 1 and range_ takes the code range
        // outright; the tenth is 0.1. From count 50 on the floor holds 0.02. Without Reset the
        // starting count of 100000 gives 0.02 at once.
        float k = 1.0f / static_cast<float>(count_ == 0 ? 1 : count_);
        if (k < kMinGain) {
            k = kMinGain;
        }
        const float predicted = static_cast<float>(range_ + in.carrierChange);
        range_ = predicted + k * (in.codeRange - predicted);
        out.range = range_;
        out.rangeRate = in.rangeRate;
        out.variance = in.variance * 0.25f;
        out.passed = in.passed;
        out.reserved = 0;
        out.valid = 1;
    } else {
        out.range = 0.0;
        out.rangeRate = 0.0f;
        out.variance = 1e6f;
        out.passed = 1e6f;
        out.reserved = 0;
        out.valid = 0;
    }
    ++count_;
}

void LxDspMultipathDet::Update(const LxDspMultipathInput& in, LxDspMultipathOutput& out) {
    const uint32_t i = count_ % kSlots;
    const bool logging = LxUtils::IsLoggingOn();
    int32_t result = 0;
    if (in.dbm > -126.5f) {
        innovation_[i] = 0.0f;
        cvStatistic_[i] = 0.0f;
        result = 1;
    } else if (in.valid == 0 || in.dbm < -138.0f) {
        // A zeroed slot passes both sets of limits below, so only stored samples can raise the
        // grade.
        innovation_[i] = 0.0f;
        cvStatistic_[i] = 0.0f;
    } else {
        innovation_[i] = in.innovation;
        cvStatistic_[i] = in.cvStatistic;
        bool quiet = true;
        bool moderate = true;
        for (uint32_t s = 0; s < kSlots; ++s) {
            quiet = quiet && innovation_[s] <= 4.0f && cvStatistic_[s] <= 0.15f;
            moderate = moderate && innovation_[s] <= 30.0f && cvStatistic_[s] <= 0.2f;
        }
        result = quiet ? 1 : (moderate ? 2 : 3);
        firstRun_ = 0;
        if (logging) {
            lxme_Log(kZone, "MultipathDetDbg(%lu) ", static_cast<unsigned long>(count_));
            for (uint32_t s = 0; s < kSlots; ++s) {
                lxme_Log(kZone, "<%6.2f,%6.2e>", static_cast<double>(innovation_[s]),
                         static_cast<double>(cvStatistic_[s]));
            }
        }
    }
    ++count_;
    out.inflate = 0;
    if (declared_ == 0) {
        if (result == 2 || result == 3) {
            declared_ = 1;
            declaredAt_ = count_;
            out.inflate = 1;
            out.rangeRmse = kInflatedRmse;
        }
    } else if (count_ - declaredAt_ < kInflateUpdates) {
        out.inflate = 1;
        out.rangeRmse = kInflatedRmse;
    }
    out.result = result;
    if (logging) {
        lxme_Log(kZone, "<%i> \n", result);
    }
}
