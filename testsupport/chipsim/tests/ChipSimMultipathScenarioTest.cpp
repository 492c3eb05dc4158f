// A satellite whose direct path is shaded while a reflection of it comes
// in stronger, two chips later: a normal mode-1 correlation peaks on the
// echo with the direct path's weaker peak before it. The track, the
// satellite's pseudorange and the fix follow the direct path.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "engine/frame/LxRequest.h"
#include "testsupport/chipsim/ChipSim.h"
#include "testsupport/chipsim/Multipath.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/chipsim/tests/ChipSimEngineRig.h"

namespace {

using testsupport::Echo;
using testsupport::Multipath;
using testsupport::SatView;

// The echo: two chips (about 586 m) late and 3 dB above the direct path.
constexpr double kEchoDelayChips = 2.0;
constexpr double kEchoLevelDb = 3.0;
constexpr double kChipM = 299792458.0 / 1.023e6;
// A track on the direct path holds its code within a fraction of a chip;
// one on the echo would sit two chips off.
constexpr double kTrackToleranceChips = 0.25;
constexpr double kFixToleranceM = 15.0;
constexpr int kMaxSeconds = 300;
constexpr int kFixesAfterTheFirst = 20;

class ChipSimMultipathScenario : public chipsim_rig::Rig {
  protected:
    // The highest satellite at power-on: the one the engine finds first.
    uint8_t Highest() {
        uint8_t best = 0;
        double elevation = -90.0;
        for (uint8_t prn = 1; prn <= 32; ++prn) {
            SatView v;
            if (sky_->View(prn, chip_->GpsTime(), &v) && v.elevationDeg > elevation) {
                elevation = v.elevationDeg;
                best = prn;
            }
        }
        return best;
    }
    // The code of each channel that tracks the satellite, against the
    // direct path's (chips); false when none tracks it.
    bool TrackedCode(uint8_t prn, double* worstChips) {
        bool any = false;
        *worstChips = 0.0;
        for (uint8_t ch = 0; ch < testsupport::MAX_CHIP_CHANNELS; ++ch) {
            testsupport::ChipSim::TrackView t;
            if (chip_->ViewTrack(ch, &t) && t.svId == prn) {
                any = true;
                *worstChips = std::max(*worstChips, std::fabs(t.codeAheadChips));
            }
        }
        return any;
    }
    static bool Used(const LxPeFixReport& fix, uint8_t prn) {
        return (fix.usedMasks[LX_PE_GNSS_GPS] & (1u << (prn - 1))) != 0;
    }
};

TEST_F(ChipSimMultipathScenario, a_stronger_late_echo_is_passed_over_for_the_direct_path) {
    const uint8_t prn = Highest();
    ASSERT_NE(prn, 0);
    Multipath sky;
    sky.echoes.push_back(Echo{prn, kEchoDelayChips, kEchoLevelDb});
    chip_->SetMultipath(sky);

    LxRequest* request = LxRequest::MakePosReqPeriodic(1000, 0, 50, nullptr, nullptr, 0);
    ASSERT_NE(request, nullptr);
    request->SetOnResponse(&chipsim_rig::OnResponse);
    ASSERT_EQ(engine_->StartRequest(request), 1u);
    for (int s = 1; s <= kMaxSeconds && host_.fixes.empty(); ++s) {
        Run(1000);
    }
    ASSERT_FALSE(host_.fixes.empty()) << "no fix";

    // Every later fix, and those that use the satellite most of all, stay
    // on the receiver: a pseudorange on the echo would be 586 m long.
    int usedIt = 0;
    double worstTrack = 0.0;
    bool tracked = false;
    for (int i = 0; i < kFixesAfterTheFirst; ++i) {
        const size_t before = host_.fixes.size();
        Run(1000);
        double code = 0.0;
        if (TrackedCode(prn, &code)) {
            tracked = true;
            worstTrack = std::max(worstTrack, code);
        }
        for (size_t f = before; f < host_.fixes.size(); ++f) {
            const LxPeFixReport& fix = host_.fixes[f];
            const double off = chipsim_rig::DistanceToStationM(fix);
            EXPECT_LT(off, kFixToleranceM) << "fix " << f;
            if (Used(fix, prn)) {
                ++usedIt;
            }
        }
    }
    std::printf("SV %u: echo %.1f chips late, %+.1f dB; track within %.3f chips (%.1f m) of the "
                "direct path; %d fixes used it, refinements %u\n",
                prn, kEchoDelayChips, kEchoLevelDb, worstTrack, worstTrack * kChipM, usedIt,
                chip_->Stats().refinements);
    ASSERT_TRUE(tracked) << "SV " << int(prn) << " never tracked";
    EXPECT_LT(worstTrack, kTrackToleranceChips);
    EXPECT_GT(usedIt, 0) << "no fix used SV " << int(prn);
}

}  // namespace
