/*
 * Derives two separate figures: an oscillator offset blended from Doppler measurements against
 * their aiding, and a smoothed drift rate from successive measured offsets. UpdateFromDoppler and
 * UpdateRate share no state, so neither depends on the other being called first.
 */
#include "engine/measurement/LxMeClkDriftEst.h"

#include <cmath>

#include "engine/frame/LxUtils.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/measurement/LxMeSatAidMgr.h"

namespace {

constexpr uint8_t kZone = 97;
constexpr double kMinGain = 0.2;
constexpr double kGoodRate = 50e-9;  // per second
constexpr double kHighDrift = 5e-9;  // per second
constexpr uint32_t kMaxGapMs = 10000;
constexpr uint16_t kRateWindow = 61;

}  // namespace

int LxMeClkDriftEst::UpdateFromDoppler(uint16_t svId, double doppler, double dopplerUnc,
                                       double timeS) {
    if (satAid_ == nullptr || !(lxme_IsGpsSv(svId) || lxme_IsGlnsSv(svId))) {
        return 0;
    }
    const LxMeSatAid* aid = satAid_->GetSatAid(svId, timeS * 1000.0);
    if (aid == nullptr) {
        return 0;
    }
    const double sigma = dopplerUnc + aid->dopplerUnc;
    const double e = -(doppler - aid->doppler);
    // The counter starts at 1, so the first accepted measurement replaces the estimate outright
    // and later ones are blended.
    if (updateCount_ <= 1) {
        estimate_ = e;
    } else {
        double gain = variance_ / (variance_ + sigma * sigma);
        // variance_ holds the previous measurement's squared sigma, so equal sigmas give a gain of
        // 0.5. The negated test also catches NaN: with both variances zero, 0/0 becomes the
        // minimum gain of 0.2.
        if (!(gain >= kMinGain)) {
            gain = kMinGain;
        }
        estimate_ = (1.0 - gain) * estimate_ + gain * e;
    }
    variance_ = sigma * sigma;
    lastTimeMs_ = static_cast<uint32_t>(std::llround(timeS * 1000.0));
    ++updateCount_;
    return 1;
}

int LxMeClkDriftEst::UpdateRate(double offset, uint32_t timeMs) {
    prevOffset_ = currOffset_;
    currOffset_ = offset;
    const uint32_t diffMs = timeMs - prevTimeMs_;
    if (rateCount_ > 0 && diffMs > kMaxGapMs) {
        rateCount_ = 0;
        highRateCount_ = 0;
    }
    ++rateCount_;
    double rate = 0.0;
    if (rateCount_ >= 2 && timeMs != prevTimeMs_) {
        // Scaled to a change per second: 10e-9 over 500 ms is 20e-9, below kGoodRate, so it enters
        // the average with weight 0.3.
        rate = (offset - prevOffset_) * 1000.0 / static_cast<double>(diffMs);
        if (std::fabs(rate) < kGoodRate) {
            drift_ = 0.699999988079071 * drift_ + 0.30000001192092896 * rate;
            if (std::fabs(drift_) > kHighDrift) {
                ++highRateCount_;
            }
        } else if (rateCount_ == 2) {
            // An excessive rate on the second sample makes the new offset the first of a fresh
            // run.
            rateCount_ = 1;
        }
    }
    if (rateCount_ >= kRateWindow) {
        rateCount_ = 0;
        highRateCount_ = 0;
    }
    if (LxUtils::IsLogEnabled(kZone)) {
        LxUtils::Log(LxUtils::Instance(), kZone,
                     "Clk dynamics: Count%d, CntHighClkRate%d, clkrate:%lf, CurrLms:%lu, "
                     "m_ulPrevLms:%lu, DiffLms:%lu \n",
                     rateCount_, highRateCount_, rate * 1e9, static_cast<unsigned long>(timeMs),
                     static_cast<unsigned long>(prevTimeMs_), static_cast<unsigned long>(diffMs));
    }
    prevTimeMs_ = timeMs;
    highRateCopy_ = highRateCount_;
    return 1;
}
