// The position manager's steps as the epoch calls them. Until the position
// manager is in, the filter update produces no position of its own: the
// epoch's result stays the empty one SetMsmt prepared.

#include <cmath>

#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPePosSolution.h"

namespace {

constexpr uint8_t kZoneInfo = 14;
constexpr uint8_t kZoneFix = 110;
constexpr unsigned short kAccuracyMaskM = 400;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

}  // namespace

int LxPeKF::UpdateSkfInit() {
    return 0;
}

void LxPeKF::KFComputePosition(LxPePosSolution* fix) {
    (void)fix;
}

void LxPeKF::FinishEpochExtLoc() {}

double LxPeKF::GetRrResidMetric(int svId) {
    (void)svId;
    return 0.0;
}

void LxPeKF::LogFixLine(const LxPePosSolution& fix) {
    Log(kZoneInfo,
        "LX006 Lat=%.6f Lon=%.6f Alt=%.0f EstAcc=%.0f AltAcc=%.0f AccMask=%3hu dts=%ld(%ld:%lu) "
        "%s\n",
        fix.latitudeDeg, fix.longitudeDeg, fix.altitudeM, fix.estimatedAccuracyM,
        fix.altitudeAccuracyM, kAccuracyMaskM, static_cast<long>(fix.timeOffsetMs),
        static_cast<long>(skf_.rtDts), static_cast<unsigned long>(fix.solutionLms),
        fix.fixValid != 0 ? "Valid" : "Invalid");
    Log(kZoneFix, "************ FIX:%lu, LMS:%lu ************\n",
        static_cast<unsigned long>(fixCount_), static_cast<unsigned long>(lmsNow_));
}
