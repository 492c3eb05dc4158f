#include <gtest/gtest.h>

#include <memory>

#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxSettings.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

// The filter the parts factory builds over the position engine's views.
struct FilterPart {
    LxSettings settings;
    std::unique_ptr<LxPeKF> kf;
};
FilterPart* g_part = nullptr;

void BuildFilter(LxPosEng* posEng, uint8_t, LxPosEngParts* parts) {
    LxPeKfLinks links;
    links.settings = &g_part->settings;
    links.msmt = posEng->KfMsmtView();
    links.time = posEng->KfTimeView();
    links.fixOut = posEng->KfFixOutView();
    g_part->kf = std::make_unique<LxPeKF>(links);
    parts->kf = g_part->kf.get();
}

}  // namespace

TEST(LxPosEng, filter_step_runs_the_navigation_filter_on_the_epoch) {
    EngineTestHost host;
    FilterPart part;
    g_part = &part;
    LxSettings settings;
    LxHsmEventPump pump;
    LxPosEng::SetPartsFactory(&BuildFilter);
    auto posEng = std::make_unique<LxPosEng>(nullptr, &settings, &pump, nullptr, 0);
    LxPosEng::SetPartsFactory(nullptr);
    ASSERT_NE(part.kf, nullptr);
    LxPeKF& kf = *part.kf;

    LxMeMsmtSet set;
    set.lms = 7000;
    set.meas[0].svId = 3;
    set.meas[0].statusFlags.SetWord(0, LxPeKfMeas::kCodePeak | LxPeKfMeas::kCodeLock);
    posEng->MsmtMgr().SetMsmtSet(set, 32);

    LxPeFixReport report;
    posEng->RunFilter(false, &report);
    EXPECT_EQ(posEng->LastKfSolution(), nullptr) << "without the filter this epoch";
    posEng->RunFilter(true, &report);
    ASSERT_NE(posEng->LastKfSolution(), nullptr);
    EXPECT_EQ(kf.LmsNow(), 7000u);
    EXPECT_EQ(kf.EpochSvs().IsNotMember(3), 0);

    posEng->KfSetRequestParams(50, 30000, true);
    EXPECT_EQ(kf.RareFixMode(), 1);
    posEng->KfInitSKF();
    EXPECT_NE(kf.NavFlags() & (1u << 3), 0u) << "the filter runs";
    posEng.reset();
    g_part = nullptr;
}
