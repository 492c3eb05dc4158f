/*
 * Keeps one clock model, carries it to a requested time and folds new estimates into it. The
 * setters may filter or alter their input before Merge propagates the stored model to the input's
 * time through GetClkMod, takes over the oscillator and time parts that qualify, reports the
 * changes to the observer and stores the result. GetClkMod leaves the stored model alone but may
 * refresh the bit times that decide when bit knowledge expires. An accurate oscillator offset from
 * the position engine shuts out the Kalman filter's input for two minutes.
 */
#include "engine/measurement/LxMeClkModMgr.h"

#include <algorithm>
#include <cmath>

#include "engine/frame/LxUtils.h"
#include "engine/measurement/LxMeMkf.h"
#include "engine/measurement/LxMeWinMgr.h"

namespace {

constexpr const char* kModule = "lxme_clkmodmgr";
constexpr uint8_t kZone = 97;
constexpr double kGpsChipS = 1.0 / 1.023e6;
constexpr double kGlnsChipS = 1.0 / 511000.0;
// About 107.5 us for GPS and 356.2 us for GLONASS; a bias uncertainty below its limit counts as a
// known epoch.
constexpr double kGpsEpochLimitS = 110.0 * kGpsChipS;
constexpr double kGlnsEpochLimitS = 182.0 * kGlnsChipS;
constexpr double kOscUncGrowthPerS = 5e-10;
constexpr double kBitLimitS = 0.001;
constexpr uint32_t kBitAgeLimitS = 180;
constexpr uint32_t kTrustPeMs = 120000;
constexpr double kUncStep = 5e-8;
constexpr const char* kEvt = "<DCM><EVT:";

// The zone test skips the formatting, but the caller has already evaluated the arguments.
template <typename... Args>
void Log(const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(kZone)) {
        LxUtils::Log(LxUtils::Instance(), kZone, format, args...);
    }
}

double ModPositive(double value, double period) {
    // fmod keeps the sign of the value, so -0.3 ms with a 1 ms period gives -0.3 and is lifted to
    // 0.7. Lifting a tiny negative remainder can round to the period itself, which the last line
    // turns into 0 to keep the result below the period.
    double r = std::fmod(value, period);
    if (r < 0.0) {
        r += period;
    }
    return r >= period ? 0.0 : r;
}

// The distance of a bias difference from the nearest whole millisecond.
double OffWholeMs(double differenceS) {
    const double r = ModPositive(differenceS, 0.001);
    // A remainder just under 1 ms is also close to a whole one: 2.9 ms leaves 0.9, and the
    // distance is 0.1 ms.
    return std::min(r, 0.001 - r);
}

// The signed part below 1 ms and the whole milliseconds within the 20-ms bit.
void SplitBias(double biasS, double* fracS, double* wholeS) {
    *fracS = std::fmod(biasS, 0.001);
    *wholeS = std::round((ModPositive(biasS, 0.02) - ModPositive(biasS, 0.001)) / 0.001) * 0.001;
}

}  // namespace

LxMeClkModMgr::LxMeClkModMgr(LxMeClkDriftEst* drift, LxMeWinMgr* winMgr, LxMeMkf* mkf)
    : drift_(drift), mkf_(mkf), winMgr_(winMgr) {}

bool LxMeClkModMgr::FactoryTestActive() const {
    // Without a window manager the factory test counts as inactive.
    return winMgr_ != nullptr && winMgr_->IsFactoryTestActive();
}

void LxMeClkModMgr::SetRefClockParams(double uncertaintyA, double uncertaintyB) {
    // The aid filter has rounded the whole ppb to the half and scaled them
    // already; scaling again made a 2 ppm clock 0.5 ppb, and the first
    // position-engine offset of a few ppb stopped the engine.
    model_.maxOscOffsetUnc = uncertaintyA;
    maxOscOffset_ = uncertaintyA;
    oscUncCap_ = uncertaintyA;
    oscUncThreshold_ = uncertaintyB;
}

void LxMeClkModMgr::NotifyDeferred() {
    if (observer_ != nullptr) {
        observer_->OnClockEvent(2, LxSet32());
    }
}

// Works on a copy, so asking for a time, even an earlier one, never shifts the stored model.
// Without flags there is nothing known to propagate, and only the time tag is set.
void LxMeClkModMgr::GetClkMod(LxMeClkMod* out, uint32_t timeMs) {
    LxMeClkMod m = model_;
    if (m.flags.IsEmpty()) {
        m.timeTagMs = timeMs;
        *out = m;
        return;
    }
    const bool factory = FactoryTestActive();
    double filterBias = 0.0;
    LxSet32 filterFlags;
    if (!factory && mkf_ != nullptr && mkf_->GetClockState(timeMs, &filterBias, &filterFlags)) {
        m.flags.Merge(filterFlags);
        Log("GetClkMod [dSysTmBiasMsGps %lf,dSysTmBiasMsGlns %lf] ", m.gpsSysTmBiasS * 1000.0,
            m.glnsSysTmBiasS * 1000.0);
        const bool gps = filterFlags.IsNotMember(LxMeClkMod::kGpsBit) == 0;
        // The filter supplies a single bias, so it is applied to one system, with GPS taking
        // precedence when both bits are set.
        const bool glns = !gps && filterFlags.IsNotMember(LxMeClkMod::kGlnsBit) == 0;
        if (gps || glns) {
            double& bias = gps ? m.gpsSysTmBiasS : m.glnsSysTmBiasS;
            double frac = 0.0;
            double whole = 0.0;
            double filterFrac = 0.0;
            double filterWhole = 0.0;
            SplitBias(bias, &frac, &whole);
            SplitBias(filterBias, &filterFrac, &filterWhole);
            // Keeps the model's own part below 1 ms and takes the whole milliseconds from the
            // filter, stepping by 1 ms when the two fractions lie on opposite sides of a boundary.
            // With a model bias of 7.9 ms and a filter bias of 12.1 ms, 0.9 + 12 gives 12.9; the
            // fractions differ by 0.8, so the result is 11.9 ms, the candidate nearest the filter.
            double merged = frac + filterWhole;
            if (frac - filterFrac > 0.0005) {
                merged -= 0.001;
            } else if (frac - filterFrac < -0.0005) {
                merged += 0.001;
            }
            bias = merged;
            // This updates the member, not the copy, so bit knowledge confirmed by the filter has
            // its age restarted before the expiry check below.
            const uint32_t navMs = gps ? mkf_->GetGpsNavTime() : mkf_->GetGlnsNavTime();
            (gps ? gpsBitTimeS_ : glnsBitTimeS_) = navMs / 1000;
        }
        Log("MKF CbMs %lf,[dSysTmBiasMsGps %lf,dSysTmBiasMsGlns %lf] GpsNavBit%s, GlnsNavBit%s\n",
            filterBias * 1000.0, m.gpsSysTmBiasS * 1000.0, m.glnsSysTmBiasS * 1000.0,
            gps ? "T" : "F", glns ? "T" : "F");
    }
    const uint32_t nowS = timeMs / 1000;
    const struct {
        uint32_t flag;
        uint32_t bitTimeS;
        const char* text;
    } bits[] = {{LxMeClkMod::kGpsBit, gpsBitTimeS_, "<DCM><GPS Bit Lock LOST=%ld>\n"},
                {LxMeClkMod::kGlnsBit, glnsBitTimeS_, "<DCM><GLNS Bit Lock LOST=%ld>\n"}};
    for (const auto& b : bits) {
        if (!m.Has(b.flag)) {
            continue;
        }
        if (b.bitTimeS == kNever) {
            LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
            continue;
        }
        // The first comparison keeps the unsigned subtraction from wrapping when the requested
        // time lies before the confirmation. At an age of 180 s or more the bit is dropped.
        if (nowS >= b.bitTimeS && nowS - b.bitTimeS >= kBitAgeLimitS) {
            m.flags.Remove(b.flag);
            Log(b.text, static_cast<long>(nowS - b.bitTimeS));
        }
    }
    // Converting before subtracting lets the step be negative for an earlier time. Biases follow
    // its sign, while uncertainties grow with its size: 10 s at an offset of 1e-6 moves a bias by
    // 10 us.
    const double dtS = (static_cast<double>(timeMs) - static_cast<double>(m.timeTagMs)) / 1000.0;
    m.timeTagMs = timeMs;
    m.gpsSysTmBiasS -= dtS * m.oscOffset;
    m.glnsSysTmBiasS -= dtS * m.oscOffset;
    // DBL_MAX marks an unknown bias and has to stay exactly that.
    if (m.gpsSysTmBiasUncS < DBL_MAX) {
        m.gpsSysTmBiasUncS += std::fabs(dtS) * m.oscOffsetUnc;
    }
    if (m.glnsSysTmBiasUncS < DBL_MAX) {
        m.glnsSysTmBiasUncS += std::fabs(dtS) * m.oscOffsetUnc;
    }
    if (!factory) {
        Log("Prop clk unc from %.1f ppb ", m.oscOffsetUnc * 1e9);
        // Grows by 0.5 ppb per second, after the bias uncertainties have used the value from
        // before the step.
        m.oscOffsetUnc += std::fabs(dtS) * kOscUncGrowthPerS;
        Log("to %.1f ppb, %.0f\n", m.oscOffsetUnc * 1e9, dtS);
    } else {
        Log("FactoryTest: Clock Propagation Disabled!\n");
    }
    // Capping comes before the flag test, so with a cap below 5e-6 the oscillator stays known
    // however long the propagation.
    m.oscOffsetUnc = std::min(m.oscOffsetUnc, oscUncCap_);
    auto setFlag = [&m](uint32_t flag, bool on) {
        if (on) {
            m.flags.Add(flag);
        } else {
            m.flags.Remove(flag);
        }
    };
    setFlag(LxMeClkMod::kOscKnown, m.oscOffsetUnc < 5e-6);
    setFlag(LxMeClkMod::kGpsEpoch, m.gpsSysTmBiasUncS < kGpsEpochLimitS);
    setFlag(LxMeClkMod::kGlnsEpoch, m.glnsSysTmBiasUncS < kGlnsEpochLimitS);
    // Uncertainty can only take the bit away. A small value fixes the position within a
    // millisecond but does not tell which millisecond of the bit it is, so the flag is not set
    // here.
    if (m.gpsSysTmBiasUncS > kBitLimitS) {
        m.flags.Remove(LxMeClkMod::kGpsBit);
    }
    if (m.glnsSysTmBiasUncS > kBitLimitS) {
        m.flags.Remove(LxMeClkMod::kGlnsBit);
    }
    *out = m;
}

void LxMeClkModMgr::CheckOffset(const LxMeClkMod& model) const {
    // With the initial maximum of 5e-6 this reports offsets beyond 50 ppm.
    if (std::fabs(model.oscOffset) > 10.0 * maxOscOffset_) {
        LxUtils::AssertMsg(LxUtils::Instance(), kModule, __LINE__,
                           "OscOffPpb=%f, MaxOscOffUncPpb=%f\n", model.oscOffset * 1e9,
                           maxOscOffset_ * 1e9);
    }
}

void LxMeClkModMgr::SetClkModFromMkf(const LxMeClkMod& model) {
    LxMeClkMod m = model;
    // While the position engine is trusted, these three flags are removed, and the test before
    // Merge then fails even if epoch flags remain. Input tagged earlier than the trusted time is
    // not held back.
    if (trustPe_ != 0 && m.timeTagMs >= trustTimeMs_ && m.timeTagMs - trustTimeMs_ <= kTrustPeMs) {
        m.flags.Remove(LxMeClkMod::kGpsBit);
        m.flags.Remove(LxMeClkMod::kOscKnown);
        m.flags.Remove(LxMeClkMod::kGlnsBit);
        const uint32_t age = m.timeTagMs - trustTimeMs_;
        if (age != lastTrustAge_) {
            Log("Trust PE age %ld\n", static_cast<long>(age));
            lastTrustAge_ = age;
        }
    }
    Log("SetClkModFromMkf:%f,%c\n", m.oscOffsetUnc * 1e9, m.Has(LxMeClkMod::kOscKnown) ? 'T' : 'F');
    LogClkMod("INPUTmk", m);
    // Filter input has to know the oscillator or a bit, and be better than 16 ppb.
    if ((m.Has(LxMeClkMod::kOscKnown) || m.Has(LxMeClkMod::kGpsBit) ||
         m.Has(LxMeClkMod::kGlnsBit)) &&
        m.oscOffsetUnc < 1.6e-8) {
        Merge(m, false);
    }
}

void LxMeClkModMgr::SetClkModFromNoMsmt(const LxMeClkMod& model) {
    Log("SetClkModFromNoMsmt:%f,%c\n", model.oscOffsetUnc * 1e9,
        model.Has(LxMeClkMod::kOscKnown) ? 'T' : 'F');
    Merge(model, false);
}

void LxMeClkModMgr::SetClkModFromRst(const LxMeClkMod& model) {
    LxMeClkMod given = model;
    LxMeClkMod propagated;
    GetClkMod(&propagated, model.timeTagMs);
    // When the propagated model is already better than the threshold and the given offset differs
    // by more than 0.2 ppm, the current offset wins but is given the threshold as its uncertainty.
    // A given 1.5 ppm against a current 1.0 ppm therefore merges as 1.0 ppm.
    if (propagated.oscOffsetUnc < oscUncThreshold_ &&
        std::fabs(given.oscOffset - propagated.oscOffset) > 2e-7) {
        given.oscOffset = propagated.oscOffset;
        given.oscOffsetUnc = oscUncThreshold_;
        given.flags.Add(LxMeClkMod::kOscKnown);
    }
    Merge(given, true);
    // Ends the trust in the position engine, so filter input is accepted again. The tighter cap
    // comes after the merge and applies from the next propagation on.
    trustPe_ = 0;
    trustTimeMs_ = 0;
    oscUncCap_ = 3e-7;
}

void LxMeClkModMgr::SetClkModFromPe(uint32_t timeMs, const LxMeClkMod& model) {
    LxMeClkMod m = model;
    if (m.Has(LxMeClkMod::kOscKnown)) {
        // An input that knows the oscillator contributes only that: its time flags are removed, so
        // Merge leaves the biases to propagation. Time is taken only from input without a known
        // oscillator.
        for (uint32_t f : {LxMeClkMod::kGpsBit, LxMeClkMod::kGpsEpoch, LxMeClkMod::kGlnsBit,
                           LxMeClkMod::kGlnsEpoch}) {
            m.flags.Remove(f);
        }
        LogClkMod("INPUTpe", m);
        Merge(m, false);
        // An uncertainty of 10 ppb or better starts the trust, which stays on until a model is set
        // from outside. Later offsets, even coarser ones, still renew its time.
        if (m.oscOffsetUnc <= 1e-8) {
            trustPe_ = 1;
        }
        trustTimeMs_ = timeMs;
    } else if (m.HasAnyTime()) {
        LogClkMod("INPUTpe_cb", m);
        Merge(m, false);
    }
}

void LxMeClkModMgr::Merge(const LxMeClkMod& in, bool force) {
    CheckOffset(in);
    LxMeClkMod cur;
    // Comparing at the input's own time keeps ordinary clock drift from looking like an
    // adjustment. The jump flag describes one merge only, so the old one is cleared first.
    GetClkMod(&cur, in.timeTagMs);
    cur.flags.Remove(LxMeClkMod::kOscJump);
    LogClkMod("STATEap", cur);
    const double uncBefore = cur.oscOffsetUnc;
    LxSet32 events;
    if (in.Has(LxMeClkMod::kOscKnown)) {
        // Coarse input, above 30 ppb, replaces the oscillator values without raising a jump.
        // Forced input skips this branch and is compared by the stricter rules of the next.
        if (cur.Has(LxMeClkMod::kOscKnown) && !force && in.oscOffsetUnc > 3e-8) {
            if (std::fabs(in.oscOffsetUnc - cur.oscOffsetUnc) > 1e-6) {
                events.Add(kEvtOscUncAdjust);
                events.Add(kEvtUncStep);
            } else if (std::fabs(in.oscOffset - cur.oscOffset) > 5e-8) {
                events.Add(kEvtOscAdjust);
            }
            cur.oscOffset = in.oscOffset;
            cur.oscOffsetUnc = in.oscOffsetUnc;
        } else if (cur.Has(LxMeClkMod::kOscKnown)) {
            // A change of more than 20 ppb in this branch is marked as a jump, both in the model
            // and in the events.
            if (std::fabs(in.oscOffset - cur.oscOffset) > 2e-8) {
                cur.flags.Add(LxMeClkMod::kOscJump);
                events.Add(kEvtOscAdjust);
                events.Add(kEvtOscJump);
            }
            // Reports reaching 30 ppb or moving to another 50 ppb step: 40 to 60 ppb goes from
            // step 0 to step 1.
            if ((cur.oscOffsetUnc > 3e-8 && in.oscOffsetUnc <= 3e-8) ||
                std::trunc(cur.oscOffsetUnc / kUncStep) != std::trunc(in.oscOffsetUnc / kUncStep)) {
                events.Add(kEvtOscUncAdjust);
                events.Add(kEvtUncStep);
            }
            cur.oscOffset = in.oscOffset;
            cur.oscOffsetUnc = in.oscOffsetUnc;
        } else if (in.oscOffsetUnc <= oscUncCap_) {
            // The first knowledge of the oscillator is accepted up to the cap but announced only
            // below 1.5 ppm.
            if (in.oscOffsetUnc < 1.5e-6) {
                for (uint32_t e : {kEvtOscAdjust, kEvtOscUncAdjust, kEvtOscJump, kEvtUncStep}) {
                    events.Add(e);
                }
            }
            cur.oscOffset = in.oscOffset;
            cur.oscOffsetUnc = in.oscOffsetUnc;
            cur.flags.Add(LxMeClkMod::kOscKnown);
        }
        // Once the uncertainty reaches the threshold, the cap is tightened to 0.3 ppm and applied
        // at once. With the initial 5e-6 threshold, an accepted uncertainty of 1 ppm is stored as
        // 0.3 ppm.
        if (cur.oscOffsetUnc <= oscUncThreshold_) {
            oscUncCap_ = 3e-7;
        }
        cur.oscOffsetUnc = std::min(cur.oscOffsetUnc, oscUncCap_);
    }
    // Member pointers let one loop apply the same rules to GPS and GLONASS, each with its own
    // limits, flags and events.
    const struct System {
        uint32_t bit, epoch;
        double epochLimitS, adjustLimitS;
        double LxMeClkMod::*bias;
        double LxMeClkMod::*unc;
        uint32_t* bitTimeS;
        uint32_t evtSync, evtAdjust, evtBit;
        const char* adj1;
        const char* adj2;
    } systems[] = {
        {LxMeClkMod::kGpsBit, LxMeClkMod::kGpsEpoch, kGpsEpochLimitS, 55.0 * kGpsChipS,
         &LxMeClkMod::gpsSysTmBiasS, &LxMeClkMod::gpsSysTmBiasUncS, &gpsBitTimeS_, kEvtCorSync,
         kEvtCorAdjust, kEvtGpsBitSync, "CorCtr adj1:%f \n", "CorCtr adj2:%f \n"},
        {LxMeClkMod::kGlnsBit, LxMeClkMod::kGlnsEpoch, kGlnsEpochLimitS, 91.0 * kGlnsChipS,
         &LxMeClkMod::glnsSysTmBiasS, &LxMeClkMod::glnsSysTmBiasUncS, &glnsBitTimeS_,
         kEvtGlnsEpochSync, kEvtGlnsCorAdjust, kEvtGlnsBitSync, "CorCtr adj3:%f \n",
         "CorCtr adj4:%f \n"},
    };
    for (const System& s : systems) {
        const double inUnc = in.*(s.unc);
        const bool withBit = in.Has(s.bit) && in.Has(s.epoch) && inUnc < s.epochLimitS;
        // An epoch without its bit leaves the whole milliseconds open, so it may not replace a
        // bias already known to the bit.
        const bool epochOnly = !withBit && in.Has(s.epoch) && !in.Has(s.bit) &&
                               inUnc < s.epochLimitS && !cur.Has(s.bit);
        if (withBit || epochOnly) {
            // Tests the uncertainty from before the update, so the sync event marks the step from
            // unknown to known epoch; it has to precede the assignment below.
            if (cur.*(s.unc) >= s.epochLimitS) {
                events.Add(s.evtSync);
            }
            const double diff = in.*(s.bias) - cur.*(s.bias);
            // Whole milliseconds are ignored: a difference of 3.02 ms is 20 us off, under the GPS
            // limit of about 53.8 us, and raises no adjustment.
            if (OffWholeMs(diff) > s.adjustLimitS) {
                events.Add(s.evtAdjust);
                Log(withBit ? s.adj1 : s.adj2, diff * 1000.0);
            }
            if (withBit) {
                if (!cur.Has(s.bit)) {
                    events.Add(s.evtBit);
                }
                cur.flags.Add(s.bit);
                cur.flags.Add(s.epoch);
                cur.*(s.bias) = in.*(s.bias);
                *s.bitTimeS = in.timeTagMs / 1000;
            } else {
                cur.flags.Add(s.epoch);
                // Only the part within one millisecond is known, so the bias is reduced to the
                // range from 0 to below 1 ms.
                cur.*(s.bias) = ModPositive(in.*(s.bias), 0.001);
            }
            cur.*(s.unc) = inUnc;
        } else if (FactoryTestActive() && in.Has(s.bit) && !in.Has(s.epoch) && !cur.Has(s.bit) &&
                   !cur.Has(s.epoch)) {
            // During a factory test a bit without an epoch is accepted without an uncertainty
            // limit, but only while the model has neither for that system.
            cur.flags.Add(s.bit);
            cur.*(s.bias) = in.*(s.bias);
            cur.*(s.unc) = inUnc;
        }
    }
    // Clamped before the cast because a double outside the range of uint16_t has no defined
    // conversion. Comparing with the last reported step also catches growth from propagation
    // alone; the initial 5e-6 corresponds to step 100.
    const uint16_t step = static_cast<uint16_t>(std::min(cur.oscOffsetUnc / kUncStep, 65535.0));
    if (step != lastUncStep_) {
        events.Add(kEvtOscUncAdjust);
        events.Add(kEvtUncStep);
    }
    if (events.IsNotMember(kEvtOscUncAdjust) == 0 || events.IsNotMember(kEvtUncStep) == 0) {
        lastUncStep_ = step;
        Log("ClkUncAdj4\n");
    }
    if (!events.IsEmpty()) {
        if (events.IsNotMember(kEvtCorAdjust) == 0) {
            Log("%sCOR CTR ADJUST>\n", kEvt);
        }
        if (events.IsNotMember(kEvtCorSync) == 0) {
            Log("%sCOR SYNC(Z)>\n", kEvt);
        }
        if (events.IsNotMember(kEvtOscAdjust) == 0) {
            Log("%sOSC CTR ADJUST>\n", kEvt);
        }
        if (events.IsNotMember(kEvtOscUncAdjust) == 0) {
            Log("%sOSC UNC ADJUST>\n", kEvt);
        }
        if (events.IsNotMember(kEvtGpsBitSync) == 0) {
            Log("%sBIT SYNC>\n", kEvt);
        }
        // The observer receives the whole event set, including events without a log line above.
        // During this call model_ still holds the state from before the merge, whereas the code 2
        // notification below follows the store.
        if (observer_ != nullptr) {
            observer_->OnClockEvent(1, events);
        }
    }
    model_ = cur;
    // Deferred work is requested for an uncertainty change above 1 ppm, a new epoch sync or a drop
    // below 30 ppb, and after each merge during a factory test.
    if (std::fabs(cur.oscOffsetUnc - uncBefore) > 1e-6 || events.IsNotMember(kEvtCorSync) == 0 ||
        events.IsNotMember(kEvtGlnsEpochSync) == 0 ||
        (uncBefore >= 3e-8 && cur.oscOffsetUnc < 3e-8) || FactoryTestActive()) {
        Log("Send DeferredClk Evt\n");
        NotifyDeferred();
    }
    model_.ToSlog(nullptr, LxMeClkMod::kCurrentVersion);
    LogClkMod("STATEau", model_);
}

void LxMeClkModMgr::LogClkMod(const char* tag, const LxMeClkMod& m) const {
    if (!LxUtils::IsLogEnabled(kZone)) {
        return;
    }
    const struct {
        const char* name;
        double bias, unc;
        uint32_t bit, nav, epoch;
    } rows[] = {{"<DCmGps>", m.gpsSysTmBiasS, m.gpsSysTmBiasUncS, LxMeClkMod::kGpsBit,
                 LxMeClkMod::kGpsNav, LxMeClkMod::kGpsEpoch},
                {"<DCmGlns>", m.glnsSysTmBiasS, m.glnsSysTmBiasUncS, LxMeClkMod::kGlnsBit,
                 LxMeClkMod::kGlnsNav, LxMeClkMod::kGlnsEpoch}};
    for (const auto& r : rows) {
        // The value is in nanoseconds despite its name and is printed in groups of three digits:
        // 0.012345678 s appears as 0.012.345.678.
        const long us = std::lround(r.bias * 1e9);
        Log("%s<%s><LTMms=%lu.0,%0.5f><OSCoff(ppb)=%6.2f,%6.2f "
            "CAP=%6.2f><RSTbias(sec)=%ld.%03ld.%03ld.%03ld>"
            "<FLG=%s|%s|%s><CAL=%6.2f,FULL=%6.2f>\n",
            r.name, tag, static_cast<unsigned long>(m.timeTagMs), r.unc, m.oscOffset * 1e9,
            m.oscOffsetUnc * 1e9, oscUncCap_ * 1e9, us / 1000000000L, (us / 1000000L) % 1000,
            (us / 1000L) % 1000, us % 1000, m.Has(r.bit) ? "BIT" : "-", m.Has(r.nav) ? "NAV" : "-",
            m.Has(r.epoch) ? "EPO" : "-", m.maxOscOffsetUnc * 1e9, maxOscOffset_ * 1e9);
    }
}
