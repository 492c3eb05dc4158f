/*
 * Checks that the task factory turns a task kind into a started task inside memory the caller
 * owns, or returns null and leaves nothing registered. The fixture supplies the adapter, named
 * task, and a router double that records which channels were registered.
 */
#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/tracking/LxDspCW.h"
#include "engine/tracking/LxDspCcrnmm.h"
#include "engine/tracking/LxDspPm1Reacq.h"
#include "engine/tracking/LxDspPmmTrk.h"
#include "engine/tracking/LxDspTaskFactory.h"
#include "engine/tracking/LxDspWait4Kill.h"
#include "engine/tracking/tests/TaskTestSupport.h"

namespace {

class TaskFactory : public TaskTest {
  protected:
    // As large as the task memory of a search object, so the test also shows that the listed tasks
    // fit there.
    alignas(16) unsigned char memory[LxMeSrchObj::kTaskMemoryBytes];
    LxDspTaskFactory factory;
};

TEST_F(TaskFactory, builds_and_starts_each_task_of_this_folder_in_the_given_memory) {
    struct Case {
        LxMeSoTaskKind kind;
        uint32_t algorithm;
    };
    // params.algorithm is 14 in every pass, so the other expected numbers cannot be that field
    // merely passed through.
    const Case cases[] = {{LxMeSoTaskKind::Ccrnmm, 14},   {LxMeSoTaskKind::Cw, 28},
                          {LxMeSoTaskKind::Pm1Reacq, 13}, {LxMeSoTaskKind::PmmTrk, 20},
                          {LxMeSoTaskKind::Wait4Kill, 0}, {LxMeSoTaskKind::Binwmm, 3},
                          {LxMeSoTaskKind::Bit1d, 7},     {LxMeSoTaskKind::Bit2d, 19},
                          {LxMeSoTaskKind::Trk, 8}};
    for (const Case& c : cases) {
        // The router outlives each pass; without clearing, the exact comparison below would also
        // see earlier registrations.
        router.registered.clear();
        LxMeSoTaskParams params;
        params.kind = c.kind;
        params.a3 = 253;
        params.timeMs = 30000;
        params.algorithm = 14;
        params.a7 = 1;
        params.reportIntervalMs = 1000;
        params.corrTimeMs = 200;
        params.binMode = 3;
        LxDspBase* built = factory.BuildTask(params, memory, sizeof memory, &task);
        ASSERT_NE(built, nullptr) << static_cast<int>(c.kind);
        EXPECT_EQ(static_cast<void*>(built), static_cast<void*>(memory));
        EXPECT_EQ(built->algorithm_, c.algorithm);
        EXPECT_EQ(router.registered, std::vector<uint8_t>{task.channel});
        EXPECT_NE(built->GetState(), nullptr) << "started";
        // The task sits in the fixture's buffer, so it is destroyed in place, not deleted, before
        // the next pass reuses the same bytes.
        built->~LxDspBase();
    }
}

TEST_F(TaskFactory, refuses_memory_too_small_and_unknown_kinds) {
    LxMeSoTaskParams params;
    params.kind = LxMeSoTaskKind::PmmTrk;
    EXPECT_EQ(factory.BuildTask(params, memory, sizeof(LxDspPmmTrk) - 1, &task), nullptr);
    EXPECT_EQ(factory.BuildTask(params, memory, sizeof memory, nullptr), nullptr);
    // A value outside the listed kinds, given with good memory and adapter so that only the kind
    // can cause the refusal.
    params.kind = static_cast<LxMeSoTaskKind>(200);
    EXPECT_EQ(factory.BuildTask(params, memory, sizeof memory, &task), nullptr);
    EXPECT_TRUE(router.registered.empty());
}

}  // namespace
