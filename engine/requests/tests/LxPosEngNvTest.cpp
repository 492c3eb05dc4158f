/*
 * Has an engine write its NV store through host callbacks and parses the last line written, then
 * checks separately how range aiding survives a reset. The callbacks record phases, text and the
 * reader's state in the NvHost behind g_nv, which must be set before the engine is created and
 * stay valid until it is destroyed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/assistance/LxNvMem.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxEngine.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxSlogReader.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/tests/EngineTestHost.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

struct NvHost {
    std::vector<uint32_t> phases;
    std::string text;
    uint32_t stateSeenInRead = 0;
    FakeMe me;
};
NvHost* g_nv = nullptr;

int16_t OnStart(LxEngine*, LxSettings*) {
    return 0;
}
void OnStop(LxEngine*, uint32_t, const char*) {}
uint32_t GetTimeMs(LxEngine*) {
    return 1000;
}
void OnNvWrite(LxEngine*, uint32_t phase, const uint8_t* bytes, uint32_t length) {
    g_nv->phases.push_back(phase);
    // Only this phase adds text; the others are recorded by number, so text ends up as the store's
    // lines joined in order.
    if (phase == LX_NV_STG_IN_PROGRESS) {
        g_nv->text.append(reinterpret_cast<const char*>(bytes), length);
    }
}
void OnNvRead(LxEngine*, LxNvStorageReader* reader) {
    g_nv->stateSeenInRead = static_cast<LxNvMem*>(reader)->GetState();
}
// The measurement engine lives in the NvHost, so the host must outlive the engine.
void Parts(LxPosEng*, uint8_t, LxPosEngParts* parts) {
    parts->measEng = &g_nv->me;
}

TEST(LxPosEng, the_engine_writes_its_store_through_the_host_and_closes_it_with_a_digest) {
    NvHost host;
    g_nv = &host;
    LxPosEng::SetPartsFactory(&Parts);
    LxEngine* engine = LxEngineImplStd::Create(&OnStart, &OnStop, &GetTimeMs, nullptr, &OnNvRead,
                                               &OnNvWrite, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->WriteNvMem(), 1u);
    // Three calls are the least possible: the first phase, one piece of text and the last phase.
    ASSERT_GE(host.phases.size(), 3u);
    EXPECT_EQ(host.phases.front(), LX_NV_STG_FIRST);
    EXPECT_EQ(host.phases.back(), LX_NV_STG_LAST);
    EXPECT_EQ(host.stateSeenInRead, LxNvMem::kNestedRead) << "the store is read back first";
    // The last line is the end record 45.
    const size_t lastStart = host.text.rfind('\n', host.text.size() - 2) + 1;
    // The search starts at size - 2 to step over the final newline, which the substring also
    // leaves out. For "a\nbc\n", five characters long, lastStart is 2 and last is "bc".
    const std::string last = host.text.substr(lastStart, host.text.size() - lastStart - 1);
    LxSlogReader reader;
    SysLogEntry* end = reader.ParseLine(last.c_str(), 1);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->GetType(), 45u);
    LxEngineImplStd::Destroy(engine);
    LxPosEng::SetPartsFactory(nullptr);
    g_nv = nullptr;
}

TEST(LxPeRangeAidGen, a_partial_reset_keeps_the_host_aiding) {
    EngineTestHost log;
    LxPeTimeManager time;
    LxPeRangeAidGen gen(&time, nullptr, nullptr, nullptr);
    gen.AddTestAid(4, 0);  // host-side aiding: kept by a partial reset
    gen.Reset(false);
    EXPECT_TRUE(gen.HasAiding());
    gen.Reset(true);
    EXPECT_FALSE(gen.HasAiding());
}

}  // namespace
