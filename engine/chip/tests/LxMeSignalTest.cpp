/*
 * Checks the frame's signal name lookup from both sides: named signals give their exact text,
 * unnamed ones give null, and the trace falls back to the number when there is no text. The cases
 * lean on one another, because the count of named signals in the second shows that its list of
 * exceptions is complete, and the trace case prints one signal from each group.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/LxHsm.h"
#include "engine/frame/LxHsmTrace.h"
#include "engine/frame/LxMeSignal.h"

namespace {

// The signals the chip link sends and the numbers printed without a name
// share one table with the frame's name lookup.
TEST(LxMeSignal, the_link_signals_carry_their_names) {
    struct Case {
        uint8_t number;
        const char* name;
    };
    const Case cases[] = {
        {AI2DSP_GOT_PACKET_SEQ_OK, "AI2DSP_GOT_PACKET_SEQ_OK"},
        {AI2DSP_GOT_PACKET_SEQ_NO, "AI2DSP_GOT_PACKET_SEQ_NO"},
        {AI2AM_GOT_PACKET_SEQ_OK, "AI2AM_GOT_PACKET_SEQ_OK"},
        {AI2AM_GOT_PACKET_SEQ_NO, "AI2AM_GOT_PACKET_SEQ_NO"},
        {AI2AM_HEARTBEAT, "AI2AM_HEARTBEAT"},
        {AI2AM_GLOBAL_DUMP, "AI2AM_GLOBAL_DUMP"},
        {AI2AM_COMMUNICATION_BREAKDOWN, "AI2AM_COMMUNICATION_BREAKDOWN"},
        {CM2AM_SEND_DEFERED_EVENT, "CM2AM_SEND_DEFERED_EVENT"},
        {PE2ME_NEW_PWR_STATE, "PE2ME_NEW_PWR_STATE"},
    };
    for (const Case& c : cases) {
        // A missing name ends the test here and prints the number, which the text comparison below
        // would not show.
        ASSERT_NE(lxme_signal_name(c.number), nullptr) << int(c.number);
        EXPECT_STREQ(lxme_signal_name(c.number), c.name);
    }
    EXPECT_EQ(AI2DSP_GOT_PACKET_SEQ_OK, 58);
    EXPECT_EQ(AI2AM_HEARTBEAT, 63);
    EXPECT_EQ(AI2AM_GLOBAL_DUMP, 72);
}

TEST(LxMeSignal, the_unnamed_signals_have_no_text) {
    const uint8_t unnamed[] = {11, 22, 32, 36, 52, 54, 55, 56,  60, 67,
                               68, 71, 79, 80, 92, 93, 99, 100, 112};
    for (uint8_t n : unnamed) {
        EXPECT_EQ(lxme_signal_name(n), nullptr) << int(n);
    }
    for (uint8_t bit = 1; bit <= 14; ++bit) {
        EXPECT_EQ(lxme_signal_name(lxme_DeferredEventSignal(bit)), nullptr);
    }
    EXPECT_EQ(lxme_DeferredEventSignal(1), CM2AM_DEFERED_EVENT_1);
    EXPECT_EQ(lxme_DeferredEventSignal(14), CM2AM_DEFERED_EVENT_14);
    EXPECT_EQ(AI2DSP_IQ_DUMP, 60);
    EXPECT_EQ(lxme_signal_name(154), nullptr);
    EXPECT_EQ(lxme_signal_name(255), nullptr);
    // Every other number up to 153 has a name.
    int named = 0;
    for (int n = 0; n <= 153; ++n) {
        named += lxme_signal_name(static_cast<uint8_t>(n)) != nullptr ? 1 : 0;
    }
    // 0 to 153 are 154 numbers; the 19 listed above and the 14 deferred-event signals make 33
    // without a name, which leaves 121. Naming one of them means changing this figure too.
    EXPECT_EQ(named, 154 - 33);
}

TEST(LxMeSignal, the_trace_prints_an_unnamed_signal_by_number) {
    RecordingEngine engine;
    LxHsmTrace trace("meAcqMgr", -1, 100);
    LxHsmEvent cw = {ME2AM_CW_TEST, 1};
    trace.Log("AcqReady", &cw);
    LxHsmEvent hb = {AI2AM_HEARTBEAT, 0};
    trace.Log("AcqReady", &hb);
    // ME2AM_CW_TEST is 32, one of the unnamed numbers, so its value is printed; the trace name
    // meAcqMgr loses its first two letters.
    EXPECT_TRUE(engine.host.Logged("->AcqMgr::AcqReady(32,1)\n"));
    EXPECT_TRUE(engine.host.Logged("->AcqMgr::AcqReady(AI2AM_HEARTBEAT,0)\n"));
}

}  // namespace
