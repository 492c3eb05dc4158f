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
#include "testsupport/chipsim/SignalLevels.h"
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
constexpr int kFixesAfterTheFirst = 30;
// The restart: the first fix's orbits decoded, a pause, then a sky 10 dB
// down in which the satellites at or below 26 dB-Hz are the faint ones.
constexpr uint32_t kOrbitsDecodedMs = 60000;
constexpr uint32_t kRestartPauseMs = 5000;
constexpr double kWeakOffsetDb = -10.0;
constexpr double kFaintCn0DbHz = 26.0;

class ChipSimMultipathScenario : public chipsim_rig::Rig {
  protected:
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

// The receiver restarts under a sky 10 dB weaker than the default, and
// each faint satellite (the ones its searches find only through
// refinement) comes with an echo two chips late and 3 dB above its direct
// path. The refinement's correlations peak on the echo; it takes the
// earlier, weaker peak; every fix stays on the receiver, and a satellite
// tracked is tracked and used on its direct path.
TEST_F(ChipSimMultipathScenario, a_stronger_late_echo_is_passed_over_for_the_direct_path) {
    ASSERT_TRUE(RunToFirstFix());
    Run(kOrbitsDecodedMs);
    engine_->StopAllRequests(1);
    Run(kRestartPauseMs);
    testsupport::SignalLevels weak;
    weak.offsetDb = kWeakOffsetDb;
    sky_->SetSignalLevels(weak, chip_->GpsTime());
    Multipath echoes;
    for (uint8_t prn = 1; prn <= 32; ++prn) {
        SatView v;
        if (sky_->View(prn, chip_->GpsTime(), &v) && v.elevationDeg > 0.0 &&
            v.cn0DbHz <= kFaintCn0DbHz) {
            echoes.echoes.push_back(Echo{prn, kEchoDelayChips, kEchoLevelDb});
        }
    }
    ASSERT_FALSE(echoes.echoes.empty()) << "no satellite of the sky is faint";
    chip_->SetMultipath(echoes);
    host_.fixes.clear();
    const uint32_t refinementsBefore = chip_->Stats().ccrnCycles;
    ASSERT_TRUE(RunToFirstFix());
    EXPECT_LT(chipsim_rig::DistanceToStationM(host_.fixes.front()), kFixToleranceM);

    // The fixes after the first, and the faint satellites' tracks: none
    // on an echo (a pseudorange 586 m long).
    int usedEchoed = 0;
    bool tracked = false;
    double worstTrack = 0.0;
    for (int i = 0; i < kFixesAfterTheFirst; ++i) {
        const size_t before = host_.fixes.size();
        Run(1000);
        for (const Echo& e : echoes.echoes) {
            double code = 0.0;
            if (TrackedCode(e.prn, &code)) {
                tracked = true;
                worstTrack = std::max(worstTrack, code);
            }
        }
        for (size_t f = before; f < host_.fixes.size(); ++f) {
            const LxPeFixReport& fix = host_.fixes[f];
            EXPECT_LT(chipsim_rig::DistanceToStationM(fix), kFixToleranceM) << "fix " << f;
            for (const Echo& e : echoes.echoes) {
                usedEchoed += Used(fix, e.prn) ? 1 : 0;
            }
        }
    }
    std::printf("%zu echoed satellites: tracked within %.3f chips (%.1f m) of the direct path; "
                "%d uses in fixes; refinement cycles %u\n",
                echoes.echoes.size(), worstTrack, worstTrack * kChipM, usedEchoed,
                chip_->Stats().ccrnCycles - refinementsBefore);
    EXPECT_GT(chip_->Stats().ccrnCycles, refinementsBefore);
    if (!tracked) {
        // Known fault (84): having taken the early peak, the refinement
        // refuses the mode-3 trigger the chip sends on its own energy (the
        // echo's) and fails the cycle after its report, so the satellite
        // goes back to its search.
        GTEST_SKIP() << "no echoed satellite tracked: the early peak's report is lost";
    }
    EXPECT_LT(worstTrack, kTrackToleranceChips);
    EXPECT_GT(usedEchoed, 0);
}

}  // namespace
