/*
 * Gathers health figures for the platform and turns them into pass, fail or none codes. Status
 * blocks, subframes, oscillator offsets and run ticks arrive through their own calls and wait in
 * members until OnEpoch, which adds the measurements and, about once a minute, calls Evaluate. Run
 * times take a second path: OnRunStart and OnRunEnd fill the current totals, RollOver folds them
 * into period totals, and LogIoTimes prints and clears those. Until SetMeStatus has been called,
 * the steps that need a status block are skipped.
 */
#include "engine/requests/LxPePfmStats.h"

#include <cmath>
#include <cstdlib>

#include "engine/frame/LxUtils.h"

namespace {

constexpr uint8_t kZoneLatency = 12;
constexpr uint8_t kZoneIoTimes = 13;
constexpr float kStrongDbm = -135.0f;
constexpr int16_t kWeakRfDbm = -127;
constexpr uint32_t kWordNotChecked = 1u << 30;
constexpr uint32_t kWordBad = 1u << 31;
constexpr int32_t kHighLatencyMs = 3000;

template <typename... Args>
void Log(uint8_t zone, const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

bool InSet(const LxSet& set, uint32_t member) {
    return set.IsNotMember(member) == 0;
}

// Rounds to the nearest whole percent, so 1 of 300 gives 0.33 + 0.5, cut to 0, while 2 of 300
// gives 1. The caller must rule out a total of zero.
int16_t Percent(uint32_t part, uint32_t total) {
    return static_cast<int16_t>(std::trunc(part * 100.0 / total + 0.5));
}

}  // namespace

LxPePfmStats::LxPePfmStats() {
    Reset();
    if (LxUtils* utils = LxUtils::Instance(); utils != nullptr) {
        utils->AddExperimentListener(&LxPePfmStats::OnExperiment,
                                     reinterpret_cast<uintptr_t>(this));
    }
}

uint32_t LxPePfmStats::OsTimeMs() {
    LxUtils* utils = LxUtils::Instance();
    return utils != nullptr ? utils->GetTimeMs() : 0;
}

void LxPePfmStats::Reset() {
    meStatus_.Clear();
    halStatus_ = kStatusNone;
    txErrors_ = 0;
    rxErrors_ = 0;
    lowLatencyPercent_ = 0;
    highLatencyPercent_ = 0;
    txCount_ = 0;
    rxCount_ = 0;
    dtMs_ = 0;
    dtInMax_ = 0;
    dtOutMax_ = 0;
    dtInSum_ = 0;
    dtOutSum_ = 0;
    periodDtInMax_ = 0;
    periodDtOutMax_ = 0;
    periodDtInSum_ = 0;
    periodDtOutSum_ = 0;
    hatmd_ = 0;
    rfStatus_ = kStatusNone;
    strongestSignal_ = -180;
    wordErrorValid_ = 0;
    wordErrorPercent_ = 0.0f;
    meWordErrors_ = 0;
    meWords_ = 0;
    oscValid_ = 0;
    oscStabilityPpb_ = 0.0f;
    meStatusByte_ = 0;
    rtcValue_ = 999.0f;
    rtcStatus_ = kStatusNone;
    stoStatus_ = kStatusNone;
    xeoStatus_ = kStatusNone;
    swStatus_ = kStatusPass;
    meByte_ = 0;
    meWord_ = 0;
    meStatusPresent_ = nullptr;
    nextEvaluationLms_ = kEvaluationPeriodMs;
    strongSet_.Clear();
    wordsChecked_ = 0;
    wordsGood_ = 0;
    oscSamplePresent_ = 0;
    havePrevious_ = 0;
    previousOffset_ = 0.0;
    largestHalfSquaredChange_ = 0.0;
    strongestSignalF_ = -180.0f;
    previousTxCount_ = 0;
    previousRxCount_ = 0;
    previousOsTime_ = OsTimeMs();
    // kUnset marks a missing earlier value. As the largest 32-bit number it also fails
    // UpdateLatency's less-than tests, so the first epoch after a reset just stores its times.
    runStart_ = kUnset;
    runEnd_ = kUnset;
    previousLms_ = kUnset;
    previousOsTimeForHatmd_ = kUnset;
    runningLatency_ = 0;
}

void LxPePfmStats::OnExperiment(uintptr_t context, const char*) {
    reinterpret_cast<LxPePfmStats*>(context)->LogIoTimes();
}

void LxPePfmStats::OnRunStart(uint32_t startTick) {
    runStart_ = startTick;
    // Without an earlier run end there is no gap to measure, so the outside totals start again
    // from zero. This also clears the outside totals that RollOver leaves standing.
    if (runEnd_ == kUnset) {
        dtOutMax_ = 0;
        dtOutSum_ = 0;
        return;
    }
    // Unsigned subtraction stays right across a tick wrap: an end at 0xFFFFFFF0 and a start at
    // 0x10 give 32.
    const uint32_t d = startTick - runEnd_;
    dtOutSum_ += d;
    dtOutMax_ = d > dtOutMax_ ? d : dtOutMax_;
}

void LxPePfmStats::OnRunEnd(uint32_t endTick) {
    if (runStart_ != kUnset) {
        const uint32_t d = endTick - runStart_;
        dtInSum_ += d;
        dtInMax_ = d > dtInMax_ ? d : dtInMax_;
    }
    runEnd_ = endTick;
}

void LxPePfmStats::RollOver() {
    periodDtInMax_ = dtInMax_ > periodDtInMax_ ? dtInMax_ : periodDtInMax_;
    periodDtInSum_ += dtInSum_;
    periodDtOutMax_ = dtOutMax_ > periodDtOutMax_ ? dtOutMax_ : periodDtOutMax_;
    periodDtOutSum_ += dtOutSum_;
    // Unsetting both ticks keeps a gap or a run that spans the roll-over out of the next totals.
    runStart_ = kUnset;
    runEnd_ = kUnset;
    dtInMax_ = 0;
    dtInSum_ = 0;
}

void LxPePfmStats::LogIoTimes() {
    Log(kZoneIoTimes, "LXP,DTIN,%lu,%lu,DTOUT,%lu,%lu,HATMD,%ld\n", periodDtInMax_, periodDtInSum_,
        periodDtOutMax_, periodDtOutSum_, hatmd_);
    periodDtInMax_ = 0;
    periodDtInSum_ = 0;
    periodDtOutMax_ = 0;
    periodDtOutSum_ = 0;
}

void LxPePfmStats::UpdateLatency(uint32_t lms) {
    const uint32_t now = OsTimeMs();
    // Both clocks must have moved forward; after a wrap or a step back the epoch just stores new
    // starting points.
    if (previousOsTimeForHatmd_ < now && previousLms_ < lms) {
        // Extra OS time over receiver time: 1200 ms against 1000 ms adds 200 ms, and an epoch that
        // catches up gives a negative value.
        const int32_t d =
            static_cast<int32_t>((now - previousOsTimeForHatmd_) - (lms - previousLms_));
        hatmd_ += d;
        // The running value restarts whenever the LMS's low 16 bits pass 64000.
        runningLatency_ = ((lms & 0xFFFFu) <= 64000 ? runningLatency_ : 0) + d;
        if (std::abs(runningLatency_) > kHighLatencyMs) {
            Log(kZoneLatency,
                "Warning: High latency detected, see HATMD in PLXOR,n,SIO sentence.\n");
        }
    }
    previousOsTimeForHatmd_ = now;
    previousLms_ = lms;
}

void LxPePfmStats::SetMeStatus(const LxMeStatus& status) {
    meStatus_.Assign(status);
    meStatusPresent_ = &meStatus_;
    meByte_ = status.byte0;
    meWord_ = status.value2;
    meWords_ = 0;
    meWordErrors_ = 0;
    for (uint32_t i = 0; i < 15; ++i) {
        meWords_ += status.wordCounts[i];
        meWordErrors_ += status.wordErrorCounts[i];
    }
    // Ten words or fewer are too few for a rate; the old percentage then stays but is marked not
    // valid. With 60 words and 3 errors it is 5 percent.
    wordErrorValid_ = meWords_ > 10 ? 1 : 0;
    if (wordErrorValid_ != 0) {
        wordErrorPercent_ = static_cast<float>(meWordErrors_ * 100.0 / meWords_);
    }
}

void LxPePfmStats::OnSubframe(const LxMeSubFrame& subframe) {
    // OnEpoch fills this set, so a subframe counts only if its satellite was last measured above
    // -135 dBm.
    if (!InSet(strongSet_, subframe.svId)) {
        return;
    }
    for (uint32_t word : subframe.words) {
        if ((word & kWordNotChecked) != 0) {
            continue;
        }
        ++wordsChecked_;
        if ((word & kWordBad) == 0) {
            ++wordsGood_;
        }
    }
}

void LxPePfmStats::OnOscOffset(double offset, double /*uncertainty*/) {
    if (offset < 2e-9) {
        if (havePrevious_ != 0) {
            // Half the squared step between neighbouring offsets: from 1e-9 to -1e-9 it is 2e-18,
            // which Evaluate turns into about 1.41 ppb.
            const double c = (offset - previousOffset_) * (offset - previousOffset_) / 2.0;
            oscSamplePresent_ = 1;
            largestHalfSquaredChange_ =
                c > largestHalfSquaredChange_ ? c : largestHalfSquaredChange_;
        }
        previousOffset_ = offset;
        havePrevious_ = 1;
    } else {
        // An offset of 2e-9 or more breaks the chain, so the next accepted one has no partner and
        // just becomes the new start.
        havePrevious_ = 0;
    }
    if (meStatusPresent_ != nullptr) {
        rtcValue_ = static_cast<float>(meStatus_.rtcValue);
        meStatusByte_ = meStatus_.statusByte;
    }
}

int LxPePfmStats::OnEpoch(const LxPeMsmtMgr& msmtMgr) {
    const LxSet96& measured = msmtMgr.GetValidSet();
    for (uint32_t sv = 1; sv <= LxPeMsmtMgr::kSvIds; ++sv) {
        // A satellite missing from the valid set keeps its earlier place in strongSet_; one in the
        // valid set but without a measurement loses it.
        if (!InSet(measured, sv)) {
            continue;
        }
        const LxMeSigMeas* m = msmtMgr.GetCurrMeas(static_cast<uint16_t>(sv));
        if (m == nullptr) {
            strongSet_.Remove(sv);
            continue;
        }
        if (m->signalStrengthDbm > kStrongDbm) {
            strongSet_.Add(sv);
        } else {
            strongSet_.Remove(sv);
        }
        if (m->signalStrengthDbm > strongestSignalF_) {
            strongestSignalF_ = m->signalStrengthDbm;
        }
    }
    if (meStatusPresent_ != nullptr) {
        txCount_ = meStatus_.txCounter - previousTxCount_;
        rxCount_ = meStatus_.rxCounter - previousRxCount_;
        previousTxCount_ = meStatus_.txCounter;
        previousRxCount_ = meStatus_.rxCounter;
    }
    const uint32_t now = OsTimeMs();
    dtMs_ = now - previousOsTime_;
    const uint32_t lms = msmtMgr.GetMsmtLms();
    UpdateLatency(lms);
    previousOsTime_ = now;
    // The error sums must be up to date before Evaluate, whose link verdict compares them with 2.
    if (meStatusPresent_ != nullptr) {
        txErrors_ = static_cast<int16_t>(meStatus_.errorCounters[0] + meStatus_.errorCounters[1]);
        rxErrors_ = static_cast<int16_t>(meStatus_.errorCounters[2] + meStatus_.errorCounters[3]);
    }
    if (lms > nextEvaluationLms_) {
        Evaluate();
        // The next limit counts from this epoch, not from the old limit. With epochs on each full
        // second the first evaluation runs at 61000, the limit becomes 121000 and, as the test is
        // strict, the next runs at 122000.
        nextEvaluationLms_ = lms + kEvaluationPeriodMs;
        return 1;
    }
    return 0;
}

void LxPePfmStats::Evaluate() {
    halStatus_ = kStatusNone;
    if (meStatusPresent_ != nullptr && meStatus_.activity[0] != 0 && meStatus_.activity[1] != 0) {
        uint32_t low = 0;
        uint32_t high = 0;
        // The first five bins count as low latency and the last four as high. If all are zero, the
        // link status stays none and the old percentages remain.
        for (uint32_t i = 0; i < 9; ++i) {
            (i < 5 ? low : high) += meStatus_.latencyHistogram[i];
        }
        const uint32_t total = low + high;
        if (total != 0) {
            highLatencyPercent_ = Percent(high, total);
            lowLatencyPercent_ = Percent(low, total);
            halStatus_ = highLatencyPercent_ == 0 && txErrors_ < 2 && rxErrors_ < 2 ? kStatusPass
                                                                                    : kStatusFail;
        }
    }
    strongestSignal_ = static_cast<int16_t>(std::trunc(strongestSignalF_ + 0.5f));
    // More than 100 checked words replace the figure from the status block. The counts run on
    // since Reset, so one bad word keeps rfStatus_ from passing until then.
    if (wordsChecked_ > 100) {
        wordErrorValid_ = 1;
        wordErrorPercent_ =
            static_cast<float>((wordsChecked_ - wordsGood_) * 100.0 / wordsChecked_);
    }
    if (oscSamplePresent_ != 0) {
        oscValid_ = 1;
        oscStabilityPpb_ = static_cast<float>(std::sqrt(largestHalfSquaredChange_) * 1e9);
    }
    // The order matters: a strongest signal of -127 dBm or less fails at once, even while the word
    // and oscillator figures are still missing.
    if (strongestSignal_ <= kWeakRfDbm) {
        rfStatus_ = kStatusFail;
    } else if (wordErrorValid_ == 0 || oscValid_ == 0) {
        rfStatus_ = kStatusNone;
    } else if (wordsGood_ == wordsChecked_ && oscStabilityPpb_ < 2.0f) {
        rfStatus_ = kStatusPass;
    } else {
        rfStatus_ = kStatusFail;
    }
}
