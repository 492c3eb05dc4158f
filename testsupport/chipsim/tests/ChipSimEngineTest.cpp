#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/chip/search/LxMeSoAidFilter.h"
#include "engine/chip/search/LxMeSoCont.h"
#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/frame/LxEngine.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/measurement/LxMeMeasAidFilter.h"
#include "engine/measurement/LxPelsaCtrl.h"
#include "engine/product/LxEngineProduct.h"
#include "testsupport/chipsim/ChipSim.h"
#include "testsupport/chipsim/ChipSimOptions.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/chipsim/tests/ChipSimEngineRig.h"
#include "testsupport/chipsim/tests/ChipSimTestData.h"

using testsupport::ChipProfile;
using testsupport::ChipSim;
using testsupport::SatModel;
using testsupport::SatView;

namespace {

class ChipSimEngine : public chipsim_rig::Rig {
  protected:
    void StartPeriodic() {
        LxRequest* request = LxRequest::MakePosReqPeriodic(1000, 0, 50, nullptr, nullptr, 0);
        ASSERT_NE(request, nullptr);
        ASSERT_EQ(engine_->StartRequest(request), 1u);
        ASSERT_NE(LxPelsaCtrl::Instance(), nullptr);
    }
    LxMeSoCont& Container() { return LxPelsaCtrl::Instance()->AcqMgr().SoCont(); }
};

// A cold start under the station's sky: every satellite above the horizon
// is found by the blind search, refined, and tracked, with the track's code
// and carrier on the signal; a satellite below it gives no energy, and its
// search object is given back.
TEST_F(ChipSimEngine, a_cold_start_tracks_the_satellites_in_view) {
    StartPeriodic();
    std::set<uint8_t> above;
    std::set<uint8_t> below;
    for (uint8_t prn = 1; prn <= 32; ++prn) {
        SatView v;
        if (sky_->View(prn, chip_->GpsTime(), &v)) {
            (v.elevationDeg >= 0.0 ? above : below).insert(prn);
        }
    }
    ASSERT_GE(above.size(), 8u);
    ASSERT_GE(below.size(), 4u);
    // Each second for two minutes: which satellites have a search object,
    // how long each held one without a break over the first minute (later
    // searches of the blind plan dwell longer), which have been tracked.
    std::set<uint8_t> tracked;
    std::map<uint8_t, int> heldS;
    std::map<uint8_t, int> longestHeldS;
    for (int s = 0; s < 120; ++s) {
        Run(1000);
        std::set<uint8_t> held;
        for (uint8_t i = 0; i < LxMeSoCont::kSlots; ++i) {
            LxMeSrchObj* o = Container().GetSo(i);
            if (o == nullptr) {
                continue;
            }
            held.insert(o->GetSvId());
            if (o->IsIn(LxState<LxMeSrchObj, &LxMeSrchObj::ContinuousTrack>)) {
                tracked.insert(o->GetSvId());
            }
        }
        for (uint8_t prn = 1; prn <= 32 && s < 60; ++prn) {
            heldS[prn] = held.count(prn) != 0 ? heldS[prn] + 1 : 0;
            longestHeldS[prn] = std::max(longestHeldS[prn], heldS[prn]);
        }
    }
    EXPECT_TRUE(host_.stops.empty());
    EXPECT_EQ(tracked, above);
    EXPECT_GT(chip_->Stats().refinementsDone, 0u);
    // The tracks' measurements reached the measurement engine's filter
    // through the search objects' own link to it.
    for (uint8_t prn : tracked) {
        const LxMeDspMeas* m = LxPelsaCtrl::Instance()->AidFilter()->GetSvMeasState(prn);
        EXPECT_TRUE(m != nullptr && m->Has(LxMeDspMeas::kSignalStrengthValid)) << "SV " << int(prn);
    }
    // What the chip's channels do now: each tracks a satellite in view, on
    // its code within a tenth of a chip and its Doppler within 0.5 Hz.
    std::set<uint8_t> onChip;
    for (uint8_t ch = 0; ch < testsupport::MAX_CHIP_CHANNELS; ++ch) {
        ChipSim::TrackView t;
        if (!chip_->ViewTrack(ch, &t)) {
            continue;
        }
        onChip.insert(t.svId);
        EXPECT_LT(std::fabs(t.codeAheadChips), 0.1) << "SV " << int(t.svId);
        EXPECT_LT(std::fabs(t.dopplerErrorHz), 0.5) << "SV " << int(t.svId);
    }
    EXPECT_EQ(onChip, above);
    // Once the time is known the measurement epochs move onto the GPS
    // second; before the first-fix phase ends each track is moved onto them
    // once, and no track is lost.
    EXPECT_GE(chip_->Stats().tracksStarted, above.size());
    EXPECT_LE(chip_->Stats().tracksStarted, 2 * above.size());
    for (uint8_t prn : below) {
        EXPECT_EQ(tracked.count(prn), 0u) << "SV " << int(prn);
        // Its search ends empty and the object is released within a pass.
        EXPECT_LE(longestHeldS[prn], 15) << "SV " << int(prn);
    }
}

}  // namespace
