// The post-fit residuals of every satellite measured in the epoch, used or
// not, against the filter's updated state: a satellite whose range lies far
// beyond what the used ones show joins the large-residual set.

#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeKfQaMsmtView.h"
#include "engine/navigation/LxPeZrhCalc.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr int kMostSvs = 18;
constexpr double kMostPrSigmaS = 9e-7;
constexpr uint32_t kSettledAfterMs = 60000;
constexpr uint32_t kFirstGlonass = 52;
constexpr uint32_t kLastGlonass = 65;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

}  // namespace

double LxPeKF::LargeResidThresholdM(int usedSvs) const {
    if (IsAirborne()) {
        return 400.0;
    }
    if (usedSvs <= 3) {
        return 100.0;
    }
    if (usedSvs == 4) {
        return 40.0;
    }
    if (m_bMpath != 0) {
        return 30.0;
    }
    return usedSvs == 5 ? 20.0 : 10.0;
}

void LxPeKF::ComputeAllResids() {
    m_setLargeResid.Clear();
    if (links_.qaMsmt == nullptr) {
        return;
    }
    LxSet96 svs;
    links_.qaMsmt->GetCurrentSvs(&svs);
    const bool glonassTime = links_.time != nullptr && links_.time->IsGlnsValid();
    // A walker or driver whose filter has run a minute is judged by the
    // filter's own screening alone.
    const bool judge = !(dyn_.mode != 0 && lmsNow_ - skfStartLms_ >= kSettledAfterMs);
    const double threshold = LargeResidThresholdM(usedPr_.Count());
    int done = 0;
    LxSetIter it(svs);
    for (uint16_t sv = it.First(); !it.IsEnd() && done < kMostSvs; sv = it.Next()) {
        const LxPeKfMeas* m = CurrMeas(sv);
        if (m == nullptr || SvRecord(sv) == nullptr || !(m->prSigmaS <= kMostPrSigmaS)) {
            continue;
        }
        ++done;
        if (sv >= kFirstGlonass && sv <= kLastGlonass && !glonassTime) {
            continue;
        }
        LxPeKfPrEval e;
        const uint32_t status = QaEvalPr(sv, false, false, &e);
        if (status == kQaPackFailed) {
            Log(kZone, "<SKFNAV> ComputeAllResids: err from PackSkfMeas_PR_SvId, SvId %d\n",
                static_cast<int>(sv));
            continue;
        }
        if (status != LxPeZrhCalc::kDone) {
            Log(kZone, "<SKFNAV> ComputeAllResids: err from ComputeZRH(SvId:%d stat:%d)\n",
                static_cast<int>(sv), static_cast<int>(status));
            continue;
        }
        const double resid = e.measured - e.predicted;
        if (judge && resid > threshold && dyn_.mode < 2) {
            m_setLargeResid.Add(sv);
        }
        Log(kZone, "<SKFNAV> Post-Fit Resids SvId: %02d %lu %f\n", static_cast<int>(sv),
            static_cast<unsigned long>(lmsNow_), resid);
    }
}
