// Satellites lost while the receiver tracks in low power: one lost for
// longer than the power-mode reacquisition tries, and most of them at once.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <set>
#include <string>

#include "engine/chip/acq/LxMeAcqMgr.h"
#include "engine/chip/search/LxMeSoCont.h"
#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/measurement/LxPelsaCtrl.h"
#include "engine/replay/LxDebugProxy.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPosEng.h"
#include "testsupport/chipsim/SignalLevels.h"
#include "testsupport/chipsim/tests/ChipSimEngineRig.h"

namespace {

using chipsim_rig::DistanceToStationM;
using testsupport::SignalLevels;

constexpr double kFixToleranceM = 15.0;
// Power save must have begun this long after the first fix, with at least
// this many satellites in power-mode tracking.
constexpr int kPowerSaveWithinS = 120;
constexpr size_t kLowPowerTracks = 7;
// The power-mode tracking settles before a fade.
constexpr uint32_t kSettleMs = 3000;
// A fade longer than the power-mode reacquisition's fourteen results of a
// second each, and how long after its end the lost satellite is watched.
constexpr double kLongFadeS = 40.0;
constexpr int kWatchAfterFadeS = 30;
// Most satellites fade at once: as many as leave four tracked, the count at
// which power save must end (below five above -142 dBm); power save ends
// within this long of the fade, and each faded satellite is measured again
// within this long of its return.
constexpr size_t kLeftTracked = 4;
constexpr double kMassFadeS = 30.0;
constexpr int kExitWithinS = 5;
constexpr int kReturnWithinS = 20;
// After they are all back, power save may begin again within this long;
// some seconds after, the fixes' oscillator offset meets the simulated
// clock's (no drift) within a tolerance.
constexpr int kReentryWithinS = 300;
constexpr uint32_t kOscSettleMs = 10000;
constexpr int32_t kOscTolerancePpb = 10;

constexpr QStateHandler kDiscreteTrack = LxState<LxMeSrchObj, &LxMeSrchObj::DiscreteTrack>;
constexpr QStateHandler kPm1Reacq = LxState<LxMeSrchObj, &LxMeSrchObj::Pm1Reacq>;
constexpr QStateHandler kContinuousTrack = LxState<LxMeSrchObj, &LxMeSrchObj::ContinuousTrack>;

class ChipSimPowerSaveLoss : public chipsim_rig::Rig {
  protected:
    bool LowPowerAllowed() const override { return true; }

    static std::set<uint8_t> TrackedInLowPower() {
        std::set<uint8_t> tracked;
        for (uint8_t prn = 1; prn <= 32; ++prn) {
            if (HolderIn(prn, kDiscreteTrack)) {
                tracked.insert(prn);
            }
        }
        return tracked;
    }
    // A periodic session from a cold start to power save with enough
    // satellites tracked in low power; false when it never came.
    bool RunToPowerSave() {
        RunToFirstFix();
        for (int s = 0; s < kPowerSaveWithinS &&
                        !(InPowerSave() && TrackedInLowPower().size() >= kLowPowerTracks);
             ++s) {
            Run(1000);
        }
        Run(kSettleMs);
        return InPowerSave() && TrackedInLowPower().size() >= kLowPowerTracks;
    }
    double LastFixOffM() const {
        return host_.fixes.empty() ? 1e9 : DistanceToStationM(host_.fixes.back());
    }
};

// A satellite lost for longer than the power-mode reacquisition tries: it
// goes from power-mode tracking to the reacquisition, which gives up after
// its fourteenth result. Power save goes on over the other satellites (it
// ends only when five or fewer are left), no search object is made for the
// lost one while it lasts, and the fixes stay good.
TEST_F(ChipSimPowerSaveLoss, a_satellite_lost_past_the_reacquisition_is_given_up_in_power_save) {
    ASSERT_TRUE(RunToPowerSave()) << "no power save with " << kLowPowerTracks << " tracks";
    const uint8_t prn = *TrackedInLowPower().begin();
    SignalLevels fade;
    fade.fades.push_back({prn, 0.0, kLongFadeS});
    sky_->SetSignalLevels(fade, chip_->GpsTime());
    bool reacquiring = false;
    bool gaveUp = false;
    bool leftPowerSave = false;
    const int watchS = static_cast<int>(kLongFadeS) + kWatchAfterFadeS;
    for (int s = 0; s < watchS; ++s) {
        Run(1000);
        reacquiring = reacquiring || HolderIn(prn, kPm1Reacq);
        gaveUp = gaveUp || (reacquiring && HolderOf(prn) == nullptr);
        leftPowerSave = leftPowerSave || !InPowerSave();
    }
    std::printf("SV %u: reacquisition %d, given up %d, held by a search object at the end %d, "
                "power save left %d; last fix %.1f m off\n",
                prn, reacquiring ? 1 : 0, gaveUp ? 1 : 0, HolderOf(prn) != nullptr ? 1 : 0,
                leftPowerSave ? 1 : 0, LastFixOffM());
    EXPECT_TRUE(reacquiring) << "SV " << int(prn) << " never reached the reacquisition";
    EXPECT_TRUE(gaveUp) << "SV " << int(prn) << " still reacquired after its fourteen results";
    EXPECT_EQ(HolderOf(prn), nullptr) << "a search object for SV " << int(prn) << " in power save";
    EXPECT_FALSE(leftPowerSave);
    EXPECT_LT(LastFixOffM(), kFixToleranceM);
}

// Most of the satellites tracked in low power fade at once, leaving four:
// power save ends at once, the receiver goes on fixing from the four, and
// as the faded satellites return it tracks them again in full power. The
// fade begins now or a second later: the power-mode cycle stands at
// another phase.
struct MassFadeCase {
    const char* name;
    double delayS;
};

class ChipSimMassFade : public ChipSimPowerSaveLoss,
                        public ::testing::WithParamInterface<MassFadeCase> {
  protected:
    // Fades all but four of the low-power tracks; the faded ones.
    std::set<uint8_t> FadeAllButFour() {
        const std::set<uint8_t> low = TrackedInLowPower();
        std::set<uint8_t> faded;
        SignalLevels fade;
        for (uint8_t prn : low) {
            if (low.size() - faded.size() <= kLeftTracked) {
                break;
            }
            faded.insert(prn);
            fade.fades.push_back({prn, GetParam().delayS, GetParam().delayS + kMassFadeS});
        }
        sky_->SetSignalLevels(fade, chip_->GpsTime());
        return faded;
    }
    // Runs past the fade's end until every faded satellite is tracked in
    // full power and measured; the seconds after the end it took, or -1.
    // alreadyS: seconds run since the fade was set.
    int RunUntilAllBack(const std::set<uint8_t>& faded, double alreadyS = 0.0) {
        Run(static_cast<uint32_t>((GetParam().delayS + kMassFadeS - alreadyS) * 1000.0) -
            kExitWithinS * 1000u);
        for (int s = 0; s < kExitWithinS + kReturnWithinS; ++s) {
            Run(1000);
            bool all = true;
            for (uint8_t prn : faded) {
                all = all && HolderIn(prn, kContinuousTrack) && MeasuredNow(prn);
            }
            if (all) {
                return s + 1 - kExitWithinS;
            }
        }
        return -1;
    }
};

TEST_P(ChipSimMassFade, power_save_ends_and_the_faded_satellites_return_in_full_power) {
    ASSERT_TRUE(RunToPowerSave()) << "no power save with " << kLowPowerTracks << " tracks";
    const std::set<uint8_t> faded = FadeAllButFour();
    const size_t fixesBefore = host_.fixes.size();
    Run(static_cast<uint32_t>(GetParam().delayS * 1000.0));
    int exitS = -1;
    for (int s = 0; s < kExitWithinS && exitS < 0; ++s) {
        Run(1000);
        exitS = InPowerSave() ? -1 : s + 1;
    }
    ASSERT_GT(exitS, 0) << "still in power save " << kExitWithinS << " s after the fade";
    const int backS = RunUntilAllBack(faded, exitS + GetParam().delayS);
    std::printf("%zu satellites faded: power save over after %d s, all tracked again %d s after "
                "their return; %zu fixes meanwhile, the last %.1f m off\n",
                faded.size(), exitS, backS, host_.fixes.size() - fixesBefore, LastFixOffM());
    EXPECT_GE(backS, 0) << "not every faded satellite tracked again";
    // A fix each second went on from the four left.
    EXPECT_GE(host_.fixes.size() - fixesBefore, static_cast<size_t>(kMassFadeS));
    EXPECT_LT(LastFixOffM(), kFixToleranceM);
}

// Once the satellites are back, the conditions for power save hold again
// (ten satellites above -142 dBm, a receiver standing still): it begins
// again, and the fixes report the simulated clock's oscillator offset
// (none). When the fade begins three seconds later, the first ranges of the
// returning satellites pull the filter's clock drift some 50 ppb off; its
// range rates then all miss by the same 17 m/s, which must bring the drift
// back rather than have every range rate rejected and the fix valid only
// every other epoch.
TEST_P(ChipSimMassFade, power_save_begins_again_once_the_satellites_are_back) {
    ASSERT_TRUE(RunToPowerSave()) << "no power save with " << kLowPowerTracks << " tracks";
    const std::set<uint8_t> faded = FadeAllButFour();
    ASSERT_GE(RunUntilAllBack(faded), 0) << "not every faded satellite tracked again";
    int s = 0;
    for (; s < kReentryWithinS && !InPowerSave(); ++s) {
        Run(1000);
    }
    Run(kOscSettleMs);
    ASSERT_FALSE(host_.fixes.empty());
    const int32_t oscPpb = host_.fixes.back().oscOffsetPpb;
    std::printf("power save %s %d s after the satellites were back; oscillator offset %d ppb\n",
                InPowerSave() ? "again" : "still not", s, oscPpb);
    EXPECT_TRUE(InPowerSave()) << "power save never began again";
    EXPECT_LE(std::abs(oscPpb), kOscTolerancePpb);
    EXPECT_LT(LastFixOffM(), kFixToleranceM);
}

INSTANTIATE_TEST_SUITE_P(Phases, ChipSimMassFade,
                         ::testing::Values(MassFadeCase{"now", 0.0},
                                           MassFadeCase{"three_seconds_later", 3.0}),
                         [](const ::testing::TestParamInfo<MassFadeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
