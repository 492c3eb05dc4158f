/*
 * Estimates the receiver clock with three scalar Kalman filters: one for the oscillator offset,
 * fed by Doppler residuals, and two for the GPS and GLONASS time biases. MeasUpdate gates a
 * measurement, then feeds the oscillator filter and one bias filter; EpochUpdate turns the states
 * reached at that time into a clock model for the clock manager. NoMeasUpdate moves the filters
 * forward instead and hands over a model that carries just its time. Each filter's sincePredict
 * flags record which kinds of measurement came since its last prediction, and in the bias filters
 * they decide how far the next one may move the estimate.
 */
#include "engine/measurement/LxMeMkf.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/frame/LxUtils.h"
#include "engine/measurement/LxMeClkMod.h"
#include "engine/measurement/LxMeClkModMgr.h"
#include "engine/measurement/LxMeDspMeas.h"

namespace {

constexpr const char* kModule = "lxme_mkf";
constexpr uint8_t kZone = 96;
constexpr double kOscP0 = 5e-6 * 5e-6;
constexpr double kOscQ = 1.25e-12;
constexpr double kOscRf = 8.1e-15;
// A variance in s²: its root is 0.5 ms, half of the 1 ms ambiguity.
constexpr double kBiasP0 = 2.5e-7;
// Seconds of drift per millisecond, since Update multiplies it by a gap in ms: 1000 ms give 5e-6
// s, so 2.5e-11 s² is added to P.
constexpr double kBiasQ = 5e-6 / 1000.0;
constexpr double kBitS = 0.02;
constexpr double kEpochS = 0.001;
constexpr uint32_t kNavKeepMs = 180000;
constexpr double kNavAgeLimitS = 180.0;
constexpr double kOscUncGrowthPerS = 1e-9;

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

template <typename... Args>
void Log(const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(kZone)) {
        LxUtils::Log(LxUtils::Instance(), kZone, format, args...);
    }
}

bool Has(const LxSet& set, uint32_t member) {
    return set.IsNotMember(member) == 0;
}

double ModPositive(double value, double period) {
    double r = std::fmod(value, period);
    if (r < 0.0) {
        r += period;
    }
    // Adding the period to a tiny negative remainder can round up to the period itself; returning
    // 0 then keeps the result inside [0, period).
    return r >= period ? 0.0 : r;
}

}  // namespace

// Leaves navTimeMs alone: BiasUpdate sets it before calling Update, whose reset must not wipe it.
void LxMeSkfCore::CoreReset() {
    x = 0.0;
    q2 = 0.0;
    K = 0.0;
    P = P0;
    Pmin = Rf;
    lastTimeMs = 0;
    reinit = 1;
}

// Predicts once per new time, then corrects; further measurements of the same time correct without
// a new prediction. A time before the last one is refused with the assertion, as the unsigned gap
// would wrap.
void LxMeSkfCore::Update(uint32_t timeMs, double z, double R) {
    bool predict = false;
    uint32_t dtMs = 0;
    if (reinit != 0) {
        Reset();
        predict = true;
    } else if (timeMs < lastTimeMs) {
        Fail(__LINE__);
        return;
    } else {
        dtMs = timeMs - lastTimeMs;
        predict = dtMs != 0;
    }
    // Set before Predict, because the bias filter's Predict measures the age of navTimeMs from the
    // new time.
    lastTimeMs = timeMs;
    if (predict) {
        Predict();
        // P may not sink below Pmin, the smallest R seen at this time (for Rf > 0, at most Rf), so
        // many measurements of one time can't make the filter overconfident. With P = 2.5e-7 and R
        // = 1e-8, K is 0.96 and P would fall to 9.6e-9, but is held at 1e-8.
        Pmin = Rf > 0.0 ? std::min(R, Rf) : R;
        const double step = static_cast<double>(dtMs) * q;
        q2 = step * step;
        P = std::min(P + q2, Pmax);
        reinit = 0;
    } else {
        Pmin = std::min(Pmin, R);
    }
    K = P / (R + P);
    ApplyInnovation(z - x);
    // Reads K again after ApplyInnovation, which may have replaced it.
    P = std::max((1.0 - K) * P, Pmin);
}

LxMeOscFilter::LxMeOscFilter() : LxMeSkfCore(kOscP0, kOscQ, kOscP0, kOscRf) {}

void LxMeOscFilter::Propagate(uint32_t timeMs) {
    // Both times become double before the subtraction, so an earlier timeMs gives a negative span
    // instead of an unsigned wrap.
    const double dtS = (static_cast<double>(timeMs) - static_cast<double>(lastTimeMs)) / 1000.0;
    const double sigma = std::sqrt(P) + std::fabs(dtS) * 5e-10;
    P = sigma * sigma;
}

void LxMeOscFilter::Reset() {
    CoreReset();
    sincePredict.Clear();
}

LxMeBiasFilter::LxMeBiasFilter(const LxMeSkfCore* oscillator)
    : LxMeSkfCore(kBiasP0, kBiasQ, kBiasP0, 0.0) {
    // Borrowed, not owned; a null pointer makes Propagate work as if the oscillator had no offset
    // and no uncertainty.
    osc = oscillator;
}

void LxMeBiasFilter::Propagate(uint32_t timeMs) {
    const double dtS = (static_cast<double>(timeMs) - static_cast<double>(lastTimeMs)) / 1000.0;
    const double oscX = osc != nullptr ? osc->x : 0.0;
    const double oscP = osc != nullptr ? osc->P : 0.0;
    // The bias drifts against the oscillator offset and stays inside one 20 ms bit: 0.000001 s
    // with an offset of 1e-6 over 2 s gives -0.000001, stored as 0.019999.
    x = ModPositive(x - dtS * oscX, kBitS);
    const double sigma = std::sqrt(P) + std::fabs(dtS) * std::sqrt(oscP);
    P = sigma * sigma;
    lastTimeMs = timeMs;
}

void LxMeBiasFilter::Reset() {
    CoreReset();
    sincePredict.Clear();
    firstBit = 1;
}

void LxMeBiasFilter::Predict() {
    // Knowledge of the data polarity outlives the prediction for a while.
    const bool keepNav = navTimeMs != kNoTime && lastTimeMs >= navTimeMs &&
                         lastTimeMs - navTimeMs < kNavKeepMs && Has(sincePredict, kNav);
    sincePredict.Clear();
    if (keepNav) {
        sincePredict.Add(kNav);
    }
}

void LxMeBiasFilter::ApplyInnovation(double innovation) {
    double a = std::fmod(innovation, kEpochS);
    double b = std::fmod(innovation, kBitS) - a;
    if (a > 0.0005) {
        a -= kEpochS;
        b += kEpochS;
    } else if (a < -0.0005) {
        a += kEpochS;
        b -= kEpochS;
    }
    // Whole milliseconds, kept inside the bit.
    b = std::round(std::fmod(b, kBitS) / kEpochS) * kEpochS;
    const bool updBit = Has(current, kBit);
    // A measurement known just modulo 1 ms can't tell which millisecond of the bit it is in, so
    // once a bit or nav measurement has fixed that, it corrects the fraction alone.
    if (!updBit && (Has(sincePredict, kBit) || Has(sincePredict, kNav))) {
        x += K * a;
        return;
    }
    // The first bit measurement after sub-epoch ones of the same time nearly replaces the fraction
    // too; Update then shrinks P with this larger K.
    if (updBit && firstBit != 0 && Has(sincePredict, kSubEpoch)) {
        K = 0.995;
        firstBit = 0;
    }
    // Milliseconds fixed by a nav measurement are not moved by one that lacks the nav flag.
    const double c = (!Has(current, kNav) && Has(sincePredict, kNav)) ? 0.0 : 1.0;
    x += K * a + c * b;
}

void LxMeBiasFilter::BiasUpdate(uint32_t timeMs, double z, double R, const LxSet32& flags) {
    const bool nav = Has(flags, kNav);
    if (nav) {
        navTimeMs = timeMs;
        // A nav measurement restarts the filter, so the estimate is rebuilt from it and older
        // whole milliseconds have no say.
        reinit = 1;
    }
    // ApplyInnovation reads current, so it is set first. The merge into sincePredict waits until
    // after Update, which may clear the set and must test it against the earlier measurements
    // alone.
    current.Assign(flags);
    Update(timeMs, z, R);
    sincePredict.Merge(flags);
    if (nav) {
        firstBit = 0;
    }
}

LxMeMkf::LxMeMkf(LxMeClkModMgr* clock) : clock_(clock), gps_(&osc_), glns_(&osc_) {}

void LxMeMkf::Reset() {
    osc_.Reset();
    gps_.Reset();
    glns_.Reset();
}

void LxMeMkf::NoMeasUpdate(uint32_t timeMs) {
    // The oscillator goes first, since the bias filters grow their uncertainty from its P.
    osc_.Propagate(timeMs);
    gps_.Propagate(timeMs);
    glns_.Propagate(timeMs);
    LxMeClkMod model;
    model.timeTagMs = timeMs;
    Log("MKF NoMeasUpdate %lu\n", static_cast<unsigned long>(timeMs));
    if (clock_ != nullptr) {
        clock_->SetClkModFromNoMsmt(model);
    }
}

LxSet32 LxMeMkf::MeasUpdate(uint32_t timeMs, const LxMeSigMeas& meas, const LxMeSatAid& aid,
                            bool bit) {
    LxSet32 none;
    // The measurement is used when the aiding has both flags and a time uncertainty below 0.9 ms,
    // and the signal has a valid code peak and no cross-correlation mark; otherwise no filter
    // changes.
    if (lxme_IsSbasSv(meas.svId) || !Has(aid.statusFlags, 1) || !Has(aid.statusFlags, 4) ||
        aid.rxTimeOffsetUncS >= 0.0009 || meas.Has(LxMeSigMeas::kCrossCorrelation) ||
        !meas.Has(LxMeSigMeas::kCodePeakValid)) {
        return none;
    }
    if (meas.dopplerSigma < DBL_MAX) {
        Log("<DMkfFlg>New meas sv%hi Add OSC_VAL\n", static_cast<short>(meas.svId));
        const double R = aid.dopplerUnc * aid.dopplerUnc + meas.dopplerSigma * meas.dopplerSigma;
        osc_.Update(timeMs, -(meas.doppler - aid.doppler), R);
        // After the update: a first update resets the filter and its flags.
        osc_.sincePredict.Add(0);
    }
    // Measured minus aided transmit time. With timeMs 5000, an aided offset of -0.075 s and a
    // transmit time of 4.9387 s it is 0.0137 s; z is then 0.0137 with bit knowledge and 0.0007
    // without.
    const double residual = meas.transmitTimeS - (aid.rxTimeOffsetS + timeMs / 1000.0);
    LxSet32 flags;
    flags.Add(LxMeSkfCore::kSubEpoch);
    double z = 0.0;
    if (meas.Has(LxMeSigMeas::kBitSynced) || meas.Has(LxMeSigMeas::kBitUsableForTiming)) {
        Log("<DMkfFlg>New meas sv%hi: Add BIT_VAL+SE_VAL\n", static_cast<short>(meas.svId));
        z = ModPositive(residual, kBitS);
        flags.Add(LxMeSkfCore::kBit);
        if (bit) {
            flags.Add(LxMeSkfCore::kNav);
        }
    } else {
        Log("<DMkfFlg>New meas sv%hi: Add SE_VAL\n", static_cast<short>(meas.svId));
        z = ModPositive(residual, kEpochS);
    }
    const double R = aid.rxTimeOffsetUncS * aid.rxTimeOffsetUncS + meas.prSigmaS * meas.prSigmaS;
    LxMeBiasFilter& filter = lxme_IsGlnsSv(meas.svId) ? glns_ : gps_;
    filter.BiasUpdate(timeMs, z, R, flags);
    return ResultFlags(timeMs);
}

LxSet32 LxMeMkf::ResultFlags(uint32_t timeMs) const {
    LxSet32 r;
    const struct {
        const LxMeSkfCore& filter;
        uint32_t bit, nav, epoch;
    } biases[] = {{gps_, kResGpsBit, kResGpsNav, kResGpsEpoch},
                  {glns_, kResGlnsBit, kResGlnsNav, kResGlnsEpoch}};
    for (const auto& b : biases) {
        // A filter that was not touched at the asked time reports nothing, even if older flags are
        // still set.
        if (timeMs != kAnyTime && b.filter.lastTimeMs != timeMs) {
            continue;
        }
        if (Has(b.filter.sincePredict, LxMeSkfCore::kBit)) {
            r.Add(b.bit);
        }
        if (Has(b.filter.sincePredict, LxMeSkfCore::kNav)) {
            r.Add(b.nav);
        }
        if (Has(b.filter.sincePredict, LxMeSkfCore::kSubEpoch)) {
            r.Add(b.epoch);
        }
    }
    if ((timeMs == kAnyTime || osc_.lastTimeMs == timeMs) && Has(osc_.sincePredict, 0)) {
        r.Add(kResOsc);
    }
    return r;
}

// Picks the best knowledge in order: GPS bit, GPS epoch, GLONASS bit, GLONASS epoch. A GPS bias
// also fills the GLONASS fields, but a GLONASS bias leaves the GPS ones unset. The results have to
// belong to updates at timeMs, or the assertion is raised.
void LxMeMkf::EpochUpdate(uint32_t timeMs, const LxSet32& results) {
    LxMeClkMod model;
    model.timeTagMs = timeMs;
    if (Has(results, kResGpsBit) && Has(results, kResGpsEpoch)) {
        if (gps_.lastTimeMs != timeMs) {
            Fail(__LINE__);
        }
        for (uint32_t f : {LxMeClkMod::kGpsBit, LxMeClkMod::kGpsEpoch, LxMeClkMod::kGlnsBit,
                           LxMeClkMod::kGlnsEpoch}) {
            model.flags.Add(f);
        }
        model.gpsSysTmBiasS = model.glnsSysTmBiasS = ModPositive(gps_.x, kBitS);
        model.gpsSysTmBiasUncS = model.glnsSysTmBiasUncS = std::sqrt(gps_.P);
        if (Has(results, kResGpsNav)) {
            model.flags.Add(LxMeClkMod::kGpsNav);
            model.flags.Add(LxMeClkMod::kGlnsNav);
        }
    } else if (Has(results, kResGpsEpoch)) {
        model.flags.Add(LxMeClkMod::kGpsEpoch);
        model.flags.Add(LxMeClkMod::kGlnsEpoch);
        // Without the bit the bias is meaningful modulo 1 ms, so it is reduced to that before it
        // is handed over.
        model.gpsSysTmBiasS = model.glnsSysTmBiasS = ModPositive(gps_.x, kEpochS);
        model.gpsSysTmBiasUncS = model.glnsSysTmBiasUncS = std::sqrt(gps_.P);
    } else if (Has(results, kResGlnsBit) && Has(results, kResGlnsEpoch)) {
        model.flags.Add(LxMeClkMod::kGlnsBit);
        model.flags.Add(LxMeClkMod::kGlnsEpoch);
        model.glnsSysTmBiasS = ModPositive(glns_.x, kBitS);
        model.glnsSysTmBiasUncS = std::sqrt(glns_.P);
        if (Has(results, kResGlnsNav)) {
            model.flags.Add(LxMeClkMod::kGlnsNav);
        }
    } else if (Has(results, kResGlnsEpoch)) {
        model.flags.Add(LxMeClkMod::kGlnsEpoch);
        model.glnsSysTmBiasS = ModPositive(glns_.x, kEpochS);
        model.glnsSysTmBiasUncS = std::sqrt(glns_.P);
    }
    if (Has(results, kResOsc)) {
        if (osc_.lastTimeMs != timeMs) {
            Fail(__LINE__);
        }
        model.flags.Add(LxMeClkMod::kOscKnown);
        model.oscOffset = osc_.x;
        model.oscOffsetUnc = std::sqrt(osc_.P);
    }
    Log("MKF EpochUpdate %lu\n", static_cast<unsigned long>(timeMs));
    if (clock_ != nullptr) {
        clock_->SetClkModFromMkf(model);
    }
}

int LxMeMkf::BiasState(const LxMeSkfCore& filter, uint32_t timeMs, double* biasS) const {
    if (filter.navTimeMs == LxMeSkfCore::kNoTime) {
        return 0;
    }
    const double dtS =
        (static_cast<double>(timeMs) - static_cast<double>(filter.navTimeMs)) / 1000.0;
    // A time before navTimeMs gives a negative age and passes; the uncertainty below grows with
    // its absolute value.
    if (dtS > kNavAgeLimitS) {
        return 0;
    }
    if (biasS != nullptr) {
        *biasS = ModPositive(filter.x - dtS * osc_.x, kBitS);
    }
    // With a bias sigma of 1e-6 s and an oscillator sigma of 5e-6, 180 s give 0.901 ms, which
    // still passes. biasS has been written by now even if the answer is 0.
    return std::sqrt(filter.P) + std::fabs(dtS) * std::sqrt(osc_.P) < kEpochS ? 1 : 0;
}

int LxMeMkf::GetClockState(uint32_t timeMs, double* biasS, LxSet32* flags) {
    const LxSet32 r = ResultFlags(kAnyTime);
    int ok = 0;
    uint32_t flag = 0;
    // GLONASS is asked when GPS has no nav flag, not when the GPS bias turns out too old or too
    // uncertain.
    if (Has(r, kResGpsNav)) {
        ok = BiasState(gps_, timeMs, biasS);
        flag = LxMeClkMod::kGpsBit;
    } else if (Has(r, kResGlnsNav)) {
        ok = BiasState(glns_, timeMs, biasS);
        flag = LxMeClkMod::kGlnsBit;
    }
    if (ok != 0 && flags != nullptr) {
        flags->Add(flag);
    }
    return ok;
}

int LxMeMkf::GetOscillator(uint32_t timeMs, double* offset, double* uncertainty) {
    double unc = std::sqrt(osc_.P);
    if (offset != nullptr) {
        *offset = osc_.x;
    }
    // An oscillator filter that was never fed or was reset still writes its starting values, but
    // returns 0.
    if (osc_.reinit != 0) {
        if (uncertainty != nullptr) {
            *uncertainty = unc;
        }
        return 0;
    }
    if (timeMs > osc_.lastTimeMs) {
        unc += (timeMs - osc_.lastTimeMs) / 1000.0 * kOscUncGrowthPerS;
    }
    // The cap keeps the reported uncertainty below the limit of the final test: without a clock
    // manager, 5e-6 is cut to 4.998e-6 and the result is 1.
    const double cap = (clock_ != nullptr ? clock_->GetOscUncCap() : 5e-6) - 2e-9;
    unc = std::min(unc, cap);
    if (uncertainty != nullptr) {
        *uncertainty = unc;
    }
    return unc < 5e-6 ? 1 : 0;
}

void LxMeMkf::SetOscillator(uint32_t timeMs, double offset, double variance) {
    osc_.x = offset;
    osc_.P = variance;
    osc_.lastTimeMs = timeMs;
    // Clearing reinit makes the next Update build on this value instead of resetting to zero.
    osc_.reinit = 0;
}
