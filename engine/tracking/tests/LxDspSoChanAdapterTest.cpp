#include "engine/tracking/LxDspSoChanAdapter.h"

#include <gtest/gtest.h>

#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/tests/SearchFixture.h"

namespace {

class AdapterFactory : public LxMeSoTaskFactory {
  public:
    LxDspChanAdapter* BuildAdapter(LxMeSrchObj& so, void* memory, size_t size) override {
        return LxDspSoChanAdapter::Build(so, memory, size);
    }
    LxDspBase* BuildTask(const LxMeSoTaskParams&, void*, size_t, LxDspChanAdapter*) override {
        return nullptr;
    }
};

struct AdapterRig {
    explicit AdapterRig(const LxMeSoParams& params) : asicIf(nullptr, nullptr, &cfg) {
        links.acqMgr = &acqMgr;
        links.asicIf = &asicIf;
        links.taskFactory = &factory;
        so.reset(new LxMeSrchObj(params, links, true));
    }
    LxDspChanAdapter& Adapter() { return *so->GetAdapter(); }

    RecordingEngine engine;
    LxMeAsicCfg cfg;
    LxMeAsicIf asicIf;
    SoAcqMgrDouble acqMgr;
    AdapterFactory factory;
    LxMeSoLinks links;
    std::unique_ptr<LxMeSrchObj> so;
};

TEST(LxDspSoChanAdapter, answers_for_its_search_object) {
    struct Case {
        uint8_t instanceId;
        uint16_t parentIndex;
        int16_t partner;
        bool secondary;
    };
    const Case cases[] = {{1, 0, -1, false}, {1, 6, -1, false}, {2, 6, 6, true}, {0, 3, 3, true}};
    for (const Case& c : cases) {
        LxMeSoParams params;
        params.svId = 17;
        params.channel = 9;
        params.soIndex = 4;
        params.instanceId = c.instanceId;
        params.parentIndex = c.parentIndex;
        AdapterRig rig(params);
        ASSERT_NE(rig.so->GetAdapter(), nullptr);
        LxDspChanAdapter& a = rig.Adapter();
        EXPECT_EQ(a.GetSvId(), 17u);
        EXPECT_EQ(a.GetChannel(), 9u);
        EXPECT_EQ(a.GetSoIndex(), 4);
        EXPECT_EQ(a.GetPartnerSoIndex(), c.partner) << int{c.instanceId};
        EXPECT_EQ(a.IsSecondaryInstance(), c.secondary) << int{c.instanceId};
        EXPECT_EQ(a.GetAsicIf(), &rig.asicIf);
        EXPECT_EQ(a.GetAsicCfg(), &rig.cfg);
        EXPECT_EQ(a.GetTargetTimeLms(), 1000.0);
    }
}

TEST(LxDspSoChanAdapter, follows_the_acquisition_manager_as_it_changes) {
    LxMeSoParams params;
    params.svId = 3;
    AdapterRig rig(params);
    LxDspChanAdapter& a = rig.Adapter();
    rig.acqMgr.firstFix = true;
    EXPECT_TRUE(a.IsFirstFix());
    rig.acqMgr.firstFix = false;
    EXPECT_FALSE(a.IsFirstFix());
    // Without a group manager the heartbeat and phase flags read 0.
    EXPECT_EQ(a.GetGroupMgrFlag(), 0u);
    EXPECT_EQ(a.Is1HzPhaseSet(), 0u);
    a.ClearGroupMgrFlag();
}

TEST(LxDspSoChanAdapter, is_built_only_in_memory_that_holds_it) {
    LxMeSoParams params;
    AdapterRig rig(params);
    alignas(16) unsigned char memory[32];
    EXPECT_EQ(LxDspSoChanAdapter::Build(*rig.so, memory, sizeof(LxDspSoChanAdapter) - 1), nullptr);
    EXPECT_EQ(LxDspSoChanAdapter::Build(*rig.so, nullptr, sizeof memory), nullptr);
    LxDspChanAdapter* built = LxDspSoChanAdapter::Build(*rig.so, memory, sizeof memory);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(static_cast<void*>(built), static_cast<void*>(memory));
}

}  // namespace
