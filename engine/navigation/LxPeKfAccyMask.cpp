// What the request handlers ask of the filter: the accuracy mask the
// conditions allow and whether a mask may be relaxed; and the heading
// sector of the velocity hold.

#include <cmath>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeEph.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeSeqSkf.h"

namespace {

// Answers accuracy questions from the state the filter already holds. One path picks an accuracy
// mask from the convergence flag, the SVs in use, external location, tunnel state and, for the
// other kind of request, the age of broadcast orbits. Another decides from measurement counts and
// signal strength whether a mask may be relaxed, and may shorten the caller's timeout. The heading
// sector keeps its own stored values between calls and moves only when the heading leaves the held
// sector.
constexpr uint8_t kZone = 111;
constexpr uint32_t kRecentBeAheadMs = 7200000;
constexpr uint32_t kRecentBeMinMs = 18001;
constexpr uint32_t kRecentBeMaskM = 400;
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
    // fmod keeps the sign of its input, so a negative remainder is shifted up by one turn: -1 rad
    // becomes about 5.283.
    double r = std::fmod(rad, kTwoPi);
    return r < 0.0 ? r + kTwoPi : r;
}

}  // namespace

int LxPeKF::CountRecentBe(const LxSet96& svs) const {
    if (links_.hub == nullptr) {
        return 0;
    }
    // Recent: the broadcast ephemeris is still usable two hours from now.
    const uint32_t later = lmsNow_ + kRecentBeAheadMs;
    int count = 0;
    LxSetIter it(svs);
    for (uint32_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        LxPeEphMgr* eph = nullptr;
        uint32_t id = 0;
        // Only ids 1 to 32 and 66 to 70 have a manager here, the latter renumbered 1 to 5; with
        // other ids eph stays null and the SV is not counted.
        if (sv >= 1 && sv <= 32) {
            eph = &links_.hub->GetGpsEphMgr();
            id = sv;
        } else if (sv >= 66 && sv <= 70) {
            eph = &links_.hub->GetQzssEphMgr();
            id = sv - 65;
        }
        uint32_t source = 0;
        if (eph != nullptr && eph->GetEphStatus(id, later, nullptr, &source) == LX_EPH_STATUS_USABLE &&
            source == LX_EPH_SOURCE_BROADCAST) {
            ++count;
        }
    }
    return count;
}

uint32_t LxPeKF::GetDynamicAccyMask(uint32_t m, uint32_t t, bool f) {
    uint32_t mask = 50;
    if (bTightConvergeFlag == 0) {
        mask = 100;
        Log(kZone, "GetDynamicAccyMask: tight flag, %ld\n", static_cast<long>(mask));
    }
    // Later assignments override earlier ones, so the tunnel test comes last and its 200 replaces
    // whatever the empty-set case chose.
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
        // Terrain is looked up only in a tunnel and with m below 200; a successful lookup keeps
        // the finer mask.
        if (kTunnelMaskM > m && bInTunnel != 0 && !LookUpTerrain(&alt, &unc)) {
            mask = kTunnelMaskM;
            Log(kZone, "GetDynamicAccyMask: tunnel flag, %ld\n", static_cast<long>(mask));
        }
    } else {
        // A periodic request whose fixes come from fresh orbits of a few SVs
        // takes a coarse fix after the 18 s a frame's orbit data needs.
        const int recent = CountRecentBe(m_setUsedSvs);
        if (recent >= 3 && t >= kRecentBeMinMs) {
            mask = kRecentBeMaskM;
            Log(kZone, "<SKFNAV> VLM %d recent BE\n", recent);
        }
    }
    return mask;
}

bool LxPeKF::CheckRelaxAccyMask(uint32_t timeMs, uint16_t* timeout, uint32_t a, uint32_t b) {
    if (a != 0 && b != 0) {
        return false;
    }
    // With both a and b nonzero the method has already refused; from here h blocks the default
    // relaxation r, which also needs fewer than 6 in nPr and less than 9 s elapsed.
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
            // The timeout is cut as soon as four strong SVs are found, even when b or h makes the
            // answer fall back to r and r is false.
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
        // Rounds to the nearest multiple of 45: 100 gives 2.22, then 2, so sector 90. 350 gives
        // 360, which the remainder below treats as equal to 0.
        headingSector_ = std::round(h / 45.0) * 45.0;
        return;
    }
    const double fromStored = std::fabs(std::remainder(h - headingStored_, 360.0));
    const double fromSector = std::fabs(std::remainder(h - headingSector_, 360.0));
    // With sector 90 held, 110 is 20 away and changes nothing, while 115 is 25 away and moves the
    // sector to 135.
    if (fromStored <= 54.0 && fromSector <= 22.5) {
        return;
    }
    headingStored_ = h;
    headingSector_ = std::round(h / 45.0) * 45.0;
}
