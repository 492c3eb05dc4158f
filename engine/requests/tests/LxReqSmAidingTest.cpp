#include <gtest/gtest.h>

#include <memory>

#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxPeSignal.h"
#include "engine/frame/LxRequest.h"
#include "engine/requests/LxReqSm.h"
#include "engine/requests/tests/AidingDoubles.h"

namespace {

void OnStart(LxRequest*, int32_t) {}

// A request state machine with the aiding plugged in, woken for a periodic
// request.
struct AidedRig {
    AidedRig() : aiding(&settings, &aidLinks, &me), pps(&ppsLinks, &me) {
        EnableConstellations(settings, true, false, false, false);
        aidLinks.almSvs = {4, 9};
        aidLinks.measured = SetOf({9});
        ppsLinks.pps = &pps;
        sm = std::make_unique<LxReqSm>(127, &pump, &settings, &links, &me, nullptr, nullptr,
                                       nullptr, LxReqSmConfig(), 0);
        sm->SetAiding(&aiding, &pps);
        sm->StartRequest(LxRequest::MakePosReqPeriodic(1000, 60, 50, OnStart, nullptr, 0));
        sm->Queue().PostFifo(ME2PE_ME_IS_ON, 0);
        pump.Run(nullptr, nullptr);
    }

    ClockHost host;
    LxHsmEventPump pump;
    LxSettings settings;
    FakeLinks links;
    RecordingMeasEng me;
    FakeAidingLinks aidLinks;
    FakePpsLinks ppsLinks;
    LxPeReqSmAiding aiding;
    LxPePpsAid pps;
    std::unique_ptr<LxReqSm> sm;
};

TEST(LxReqSm, processing_begins_with_a_full_aiding_over_no_measured_svs) {
    AidedRig rig;
    ASSERT_STREQ(rig.sm->StateName(), "processing");
    ASSERT_EQ(rig.me.sigAids.size(), 1u);
    EXPECT_EQ(rig.me.LastSigAidSvs(), (std::vector<uint16_t>{4, 9}));
    EXPECT_EQ(rig.me.satAids.size(), 1u);
}

TEST(LxReqSm, each_epoch_aids_the_measurement_engine_and_the_pps) {
    AidedRig rig;
    rig.settings.SetPpsSettings({1, 0, 100, 1000, 200});
    rig.links.fix.fixValid = 1;
    rig.links.fix.gpsTime.msOfWeek = 1000250;
    rig.links.fix.gpsTime.uncUs = 1;
    rig.aidLinks.gpsTime = true;
    rig.aidLinks.bitAidFill = 1;

    rig.sm->NewMeasurement(0);

    EXPECT_EQ(rig.me.sigAids.size(), 2u);
    EXPECT_EQ(rig.me.satAids.size(), 2u);
    EXPECT_EQ(rig.me.bitAids.size(), 1u);
    // The fix of the epoch reached the far-start check.
    EXPECT_NE(rig.aiding.FarStartFlags() & LxPeReqSmAiding::kFarFixed, 0u);
    ASSERT_EQ(rig.me.pps.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.me.pps[0].delta, -250.0);
    EXPECT_EQ(rig.sm->PpsFlag(), 1);
}

TEST(LxReqSm, without_pps_settings_the_pps_flag_stays_clear) {
    AidedRig rig;
    rig.sm->NewMeasurement(0);
    EXPECT_TRUE(rig.me.pps.empty());
    EXPECT_EQ(rig.sm->PpsFlag(), 0);
}

}  // namespace
