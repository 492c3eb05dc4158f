// One oscillator for the whole engine: what the NV store reads back and the
// chip's searches are aided from is what the filters and the aiding status
// read through the hub, and an offset the filters learn is what is stored.

#include <gtest/gtest.h>

#include <memory>

#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

TEST(LxPosEng, the_hub_reads_and_sets_the_oscillator_the_engine_stores) {
    EngineTestHost host;
    LxSettings settings;
    LxHsmEventPump pump;
    auto posEng = std::make_unique<LxPosEng>(nullptr, &settings, &pump, nullptr, 0);
    double offset = 0.0;
    double unc = 0.0;
    posEng->Hub().GetOscMgr().GetOscOff(&offset, &unc);
    EXPECT_DOUBLE_EQ(unc, 2000e-9) << "unknown before anything is read or learnt";

    // As the NV store's record read back at a warm start, aged to 98 ppb.
    posEng->OscMgr().SetOscOff(-35e-9, 98e-9, 0);
    posEng->Hub().GetOscMgr().GetOscOff(&offset, &unc);
    EXPECT_NEAR(offset * 1e9, -35.0, 1e-6);
    EXPECT_NEAR(unc * 1e9, 98.0, 1e-6);

    // As the first fix's velocity solution updates the clock model.
    posEng->Hub().GetOscMgr().SetOscOff(12e-9, 98e-9, 0);
    posEng->GetOscOff(&offset, &unc);
    EXPECT_NEAR(offset * 1e9, 12.0, 1e-6);
}

}  // namespace
