// The bad-ephemeris check at the start of a navigation step: when the
// assistance hub reports that an ephemeris in use was bad, the filter's
// position may have followed it; least squares on the epoch's ranges decides
// whether the filter must start again.

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"

namespace {

constexpr uint8_t kZone = 109;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

}  // namespace

void LxPeKF::CheckBadEphRestart() {
    if (links_.hub != nullptr && links_.hub->TakeBadEph()) {
        OnBadEph();
    }
}

void LxPeKF::OnBadEph() {
    const double prior[3] = {skf_.latDeg, skf_.lonDeg, skf_.altM};
    LxPeLsqRequest request = LsqRequestAtFix(&kfSvs_, prior);
    request.cacheRefLms = lmsNow_;
    request.altAllowed = counts_.cAl > 0 ? 1 : 0;
    double distance = 0.0;
    if (LsqVsKfDistance(&distance, request) != 0) {
        Log(kZone,
            "<SKFNAV> bad eph. and LS position disagrees with KF by %1.0fm. Initialize KF.\n",
            distance);
        InitSKF();
    } else {
        Log(kZone,
            "<SKFNAV> bad eph. but LS position only differs from KF by %1.0fm, so no "
            "initialization needed.\n",
            distance);
    }
}
