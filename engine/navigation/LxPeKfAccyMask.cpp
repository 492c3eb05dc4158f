// What the request handlers ask of the filter: the accuracy mask the
// conditions allow and whether a mask may be relaxed; and the heading
// sector of the velocity hold.

#include <cmath>

#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeSeqSkf.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr uint32_t kTunnelMaskM = 200;
constexpr double kFiveDegRad = 0.087266;
constexpr double kTwoPi = 6.28318530717958647692;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

double Wrap(double rad) {
    double r = std::fmod(rad, kTwoPi);
    return r < 0.0 ? r + kTwoPi : r;
}

}  // namespace

uint32_t LxPeKF::GetDynamicAccyMask(uint32_t m, uint32_t t, bool f) {
    (void)t;
    uint32_t mask = 50;
    if (bTightConvergeFlag == 0) {
        mask = 100;
        Log(kZone, "GetDynamicAccyMask: tight flag, %ld\n", static_cast<long>(mask));
    }
    if (f) {
        if (kfSvs_.IsEmpty()) {
            mask = 400;
            if (m_bExtLocUsed == 0) {
                const double d = AngleDiff(Wrap(savedRt_.track), Wrap(savedRt_.trackSmooth));
                mask = std::fabs(d) > kFiveDegRad ? 30 : 50;
            }
        }
        double alt = 0.0;
        double unc = 0.0;
        if (kTunnelMaskM > m && bInTunnel != 0 && !LookUpTerrain(&alt, &unc)) {
            mask = kTunnelMaskM;
            Log(kZone, "GetDynamicAccyMask: tunnel flag, %ld\n", static_cast<long>(mask));
        }
    }
    return mask;
}

bool LxPeKF::CheckRelaxAccyMask(uint32_t timeMs, uint16_t* timeout, uint32_t a, uint32_t b) {
    if (a != 0 && b != 0) {
        return false;
    }
    const bool h = extLocPacked_ != 0 && IsExtLocHighConf();
    const bool r = counts_.nPr < 6 && !h && timeMs < 9000;
    const uint32_t skfCount = links_.seqSkf != nullptr ? links_.seqSkf->SolutionCount() : 0;
    if (skfCount >= 2 && counts_.nPr < 8) {
        int strong = 0;
        for (int id = 1; id <= kSvIds; ++id) {
            const LxPeKfMeas* meas = CurrMeas(id);
            strong +=
                kfSvs_.IsNotMember(id) == 0 && meas != nullptr && meas->signalDbm > -140.0f ? 1 : 0;
        }
        if (strong >= 4) {
            *timeout = 1000;
            return (b != 0 || h) ? r : true;
        }
    }
    return r;
}

void LxPeKF::UpdateHeadingSector() {
    const double h = fixedHeadingDeg_;
    if (headingFirst_ != 0) {
        headingFirst_ = 0;
        headingStored_ = h;
        headingSector_ = std::round(h / 45.0) * 45.0;
        return;
    }
    const double fromStored = std::fabs(std::remainder(h - headingStored_, 360.0));
    const double fromSector = std::fabs(std::remainder(h - headingSector_, 360.0));
    if (fromStored <= 54.0 && fromSector <= 22.5) {
        return;
    }
    headingStored_ = h;
    headingSector_ = std::round(h / 45.0) * 45.0;
}
