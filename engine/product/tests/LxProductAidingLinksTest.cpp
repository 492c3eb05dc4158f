#include "engine/product/LxProductAidingLinks.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

// A position engine without a measurement engine and the aiding step's view
// of it.
struct Rig {
    Rig() : posEng(std::make_unique<LxPosEng>(nullptr, &settings, &pump, nullptr, 0)) {}
    EngineTestHost host;
    LxSettings settings;
    LxHsmEventPump pump;
    std::unique_ptr<LxPosEng> posEng;
    LxProductAidingLinks links{posEng.get()};
};

}  // namespace

TEST(LxProductAidingLinks, the_nv_ignore_word_filter_and_measurement_manager_answer) {
    Rig rig;
    EXPECT_EQ(rig.links.NvIgnoreWord(), 0u);
    rig.posEng->NvInvalidate(0x40);
    EXPECT_EQ(rig.links.NvIgnoreWord(), 0x40u) << "the request to ignore the built-in almanac";

    EXPECT_EQ(rig.links.KfFixCount(), 0u);
    rig.posEng->Kf()->SetFixCount(3);
    EXPECT_EQ(rig.links.KfFixCount(), 3u);
    EXPECT_TRUE(rig.links.KfBitsNeeded().IsEmpty());

    EXPECT_FALSE(rig.links.InitialDopplersValid());
    rig.links.SetInitialDopplersValid(true);
    EXPECT_TRUE(rig.posEng->MsmtMgr().AreInitialDopplersValid());
    EXPECT_TRUE(rig.links.InitialDopplersValid());
}

TEST(LxProductAidingLinks, reference_position_age_and_clearing) {
    Rig rig;
    uint32_t ageS = 0;
    EXPECT_FALSE(rig.links.RefPosAgeS(&ageS)) << "no reference position";
    const uint32_t given = 100;
    rig.posEng->Hub().GetPosMgr().SetPos(LxPeAsstPosLla{48.0, 11.0, 500.0, 1500.0, 3000.0},
                                         LxPeAsstPosMgr::FROM_AGPS, LxPeAsstPosMgr::STATIC, nullptr,
                                         &given, true);
    ASSERT_TRUE(rig.links.HasRefPos());
    ASSERT_TRUE(rig.links.RefPosAgeS(&ageS));
    EXPECT_EQ(ageS, 100u);
    rig.links.ClearRefPos();
    EXPECT_FALSE(rig.links.HasRefPos());
    EXPECT_FALSE(rig.links.RefPosAgeS(&ageS));
}

TEST(LxProductAidingLinks, early_dates_come_from_the_time_manager) {
    struct Case {
        const char* what;
        uint16_t week;  // 0: no time
        bool early;
    } cases[] = {
        {"no time", 0, false},
        {"2008", 1500, true},
        {"2009-12-27", 1564, true},
        {"2024", 2300, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        if (c.week != 0) {
            rig.posEng->ApplyGpsTime(c.week, 0, 1000);
            ASSERT_TRUE(rig.posEng->TimeManager()->IsTimeKnown()) << c.what;
        }
        EXPECT_EQ(rig.links.IsEarlyDate(0), c.early) << c.what;
        EXPECT_FALSE(rig.links.HasFineTime()) << c.what << ": no precise time given";
    }
}
