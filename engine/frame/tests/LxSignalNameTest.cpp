/*
 * Checks the two lookups that turn a uint8_t signal number into its text name, one for the LxMe
 * signals and one for the LxPe signals. Each test walks chosen numbers and expects the exact text,
 * or a null pointer where a number has no name. A few enumerators are also compared with plain
 * numbers, so a signal inserted or removed ahead of them shows up as a shift.
 */
#include <gtest/gtest.h>

#include "engine/frame/LxMeSignal.h"
#include "engine/frame/LxPeSignal.h"

namespace {

TEST(LxMeSignal, names_by_number) {
    const struct {
        int signal;
        const char* name;
    } cases[] = {
        {0, "Q_EMPTY_SIG"},
        {4, "Q_USER_SIG"},
        {5, "DSP2SO_M1EGY"},
        {21, "DSP2DSP_CHAN_TIMEOUT"},
        {58, "AI2DSP_GOT_PACKET_SEQ_OK"},
        {128, "CM2AM_SEND_DEFERED_EVENT"},
        {143, "AM2CI_CNTIN_TOUT"},
        {153, "PE2ME_NEW_PWR_STATE"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(lxme_signal_name(static_cast<uint8_t>(c.signal)), nullptr) << c.signal;
        EXPECT_STREQ(lxme_signal_name(static_cast<uint8_t>(c.signal)), c.name);
    }
    EXPECT_EQ(AM2SO_TRKMODE, 95);
    EXPECT_EQ(UD2UD_TIMEOUT, 121);
}

TEST(LxMeSignal, thirty_three_numbers_and_everything_above_153_have_no_name) {
    const int unnamed[] = {11,  22,  32,  36,  52,  54,  55,  56,  60,  67,  68,
                           71,  79,  80,  92,  93,  99,  100, 112, 129, 130, 131,
                           132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142};
    static_assert(sizeof(unnamed) / sizeof(unnamed[0]) == 33);
    int missing = 0;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int s = 0; s < 256; ++s) {
        if (lxme_signal_name(static_cast<uint8_t>(s)) == nullptr) {
            ++missing;
        }
    }
    // Numbers 154 to 255 add 256 - 154 = 102 to the 33 gaps, 135 in total, so a gap that the list
    // above lacks breaks the sum.
    EXPECT_EQ(missing, 33 + (256 - 154));
    for (int s : unnamed) {
        EXPECT_EQ(lxme_signal_name(static_cast<uint8_t>(s)), nullptr) << s;
    }
    EXPECT_EQ(lxme_signal_name(154), nullptr);
    EXPECT_EQ(lxme_signal_name(255), nullptr);
}

TEST(LxPeSignal, names_by_number) {
    const struct {
        int signal;
        const char* name;
    } cases[] = {
        {1, "Q_INIT_SIG"},
        {5, "US2PE_QUERY_ASST_STATUS"},
        {7, "US2PE_START_REQUEST"},
        {15, "ME2PE_NEW_MEAS"},
        {18, "PE2PE_WAIT_FOR_USER_TIMEOUT"},
        {34, "US2PE_ASST_EXTSENS_DATA"},
        {39, "ME2PE_FRQ_MEASURED"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(lxhsm_PeSignalName(static_cast<uint8_t>(c.signal)), nullptr) << c.signal;
        EXPECT_STREQ(lxhsm_PeSignalName(static_cast<uint8_t>(c.signal)), c.name);
    }
    for (int s : {11, 12, 16, 17, 40, 255}) {
        EXPECT_EQ(lxhsm_PeSignalName(static_cast<uint8_t>(s)), nullptr) << s;
    }
    EXPECT_EQ(US2PE_GOT_CNTIN_REQ, 36);
}

}  // namespace
