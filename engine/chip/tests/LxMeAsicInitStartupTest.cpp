/*
 * Runs the chip start-up code against recorded writes and checks the packets sent, the calibration
 * values computed and the log lines left behind. The packets are picked out of posEng by a pair of
 * numbers such as (47, 14), and their words are compared with tables or literal values. Most tests
 * call Kind() and then methods of init directly; the last one drives the sequence from its start
 * signal through Step() calls and chip replies. Recorded writes pile up within a test, so the
 * loops over several kinds clear them before each case.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/bringup/LxMeAcqMgrAsicInit.h"
#include "engine/chip/tests/BringUpFixture.h"

namespace {

class StartupPackets : public BringUpTest {
  protected:
    // Prepares cfg for one RF kind and builds the objects under test from it. Kinds 1, 2 and 4
    // keep the reference clock already in cfg, the others get 26 MHz. Build() comes last so that
    // it finds a finished configuration. A test that calls this repeatedly resets init and clears
    // the recorded writes first.
    void Kind(int32_t kind) {
        if (kind != 1 && kind != 2 && kind != 4) {
            cfg.SetRefClockHz(26000000);
        }
        cfg.SetRfType(kind, 0);
        cfg.EvaluateMasks();
        Build();
    }
};

TEST_F(StartupPackets, test_register_groups_of_kind_3_carry_their_table_rows) {
    Kind(3);
    init->SendTestRegisterGroups();
    const std::vector<SentCommand> groups = posEng.Commands(47, 14);
    ASSERT_EQ(groups.size(), 3u);
    // One row per group, holding the three entries that travel in words 1 to 3. With the header in
    // word 0 and a value pair in word 4, that makes the five words asserted below.
    const uint32_t entries[3][3] = {{0x1054718u, 0x1054718u, 0xF0C05u},
                                    {0x3054718u, 0x3054718u, 0x20F0C05u},
                                    {0x4054718u, 0x4054718u, 0x30F0C05u}};
    for (uint32_t g = 0; g < 3; ++g) {
        SCOPED_TRACE(g);
        ASSERT_EQ(groups[g].words.size(), 5u);
        // Group byte in bits 8-15, group number in bits 0-2.
        EXPECT_EQ(groups[g].words[0], (uint32_t{kLxMeTestRegGroupsType3.groupBytes[g]} << 8) | g);
        for (uint32_t j = 0; j < 3; ++j) {
            EXPECT_EQ(groups[g].words[1 + j], entries[g][j]);
        }
    }
    // Two 16-bit values share word 4, the first in the low half: 80 is 0x50 and 600 is 0x258, so
    // the word is 0x02580050.
    EXPECT_EQ(groups[0].words[4], 80u | (600u << 16));
    EXPECT_TRUE(posEng.Commands(47, 56).empty());
}

TEST_F(StartupPackets, register_groups_follow_the_rf_kind) {
    struct Case {
        int32_t kind;
        const uint32_t* entries;
        size_t commands;
    };
    const Case cases[] = {
        {3, kLxMeRegEntriesA, 8},   {1, kLxMeRegEntriesB, 8}, {4, kLxMeRegEntriesB, 8},
        {5, kLxMeRegEntriesC, 8},   {9, kLxMeRegEntriesC, 8}, {7, kLxMeRegEntriesD, 16},
        {10, kLxMeRegEntriesD, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The old init goes before the writes are cleared and the next one is built, so Commands()
        // below finds packets of this case only.
        init.reset();
        posEng.writes.clear();
        posEng.writeTimes.clear();
        Kind(c.kind);
        init->SendRegisterGroups();
        const std::vector<SentCommand> groups = posEng.Commands(47, 14);
        ASSERT_EQ(groups.size(), c.commands);
        // Each group takes three consecutive table entries. Group 5 therefore starts at entry 5 *
        // 3 = 15, and the last entry of group 7 is 7 * 3 + 2 = 23.
        EXPECT_EQ(groups[5].words[1], c.entries[15]);
        EXPECT_EQ(groups[7].words[3], c.entries[23]);
        EXPECT_EQ(groups[0].words[0] >> 31, 0u);
        if (c.commands == 16) {
            // The second series: entries E, the common values, bit 31 set.
            EXPECT_EQ(groups[8].words[0] >> 31, 1u);
            EXPECT_EQ(groups[8].words[1], kLxMeRegEntriesE[0]);
            EXPECT_EQ(groups[8].words[4], kLxMeRegGroupValues[0].first |
                                              (uint32_t{kLxMeRegGroupValues[0].second} << 16));
            EXPECT_EQ(posEng.Commands(47, 56).size(), 1u);
        } else {
            EXPECT_TRUE(posEng.Commands(47, 56).empty());
        }
    }
}

TEST_F(StartupPackets, the_block_words_enable_what_the_aux_flags_leave_on) {
    Kind(7);
    // Set after Kind() has built init, so the flag has to be read from cfg at sending time to have
    // an effect on the words.
    cfg.auxBlock[1].a = 1;
    init->SendRegisterGroups();
    const std::vector<SentCommand> block = posEng.Commands(47, 56);
    ASSERT_EQ(block.size(), 1u);
    EXPECT_EQ(block[0].words, (std::vector<uint32_t>{0x704051u, 0xB04030u, 0xA04041u, 0xFA4021u}));
    init->SendTestRegisterGroups();
    const std::vector<SentCommand> test = posEng.Commands(47, 56);
    // Nothing is cleared between the two calls: index 0 is still the block packet of
    // SendRegisterGroups(), index 1 the one of the test groups. The total at the end adds up the
    // same way, 16 groups from the two series and 6 test groups.
    ASSERT_EQ(test.size(), 2u);
    EXPECT_EQ(test[1].words, (std::vector<uint32_t>{0x54050u, 0x54030u, 0xA4040u, 0xA4020u}));
    EXPECT_EQ(posEng.Commands(47, 14).size(), 16u + 6u);
}

TEST_F(StartupPackets, core_registers_by_rf_kind) {
    struct Case {
        int32_t kind;
        uint32_t word2;
        uint32_t word4;
        bool clockRatio;
        size_t idlePackets;
    };
    // Only words 2 and 4 of the five core words vary with the kind. Kind 1 expects 0x800 and
    // 0x2040, kind 5 expects 0x200 and 0x40.
    const Case cases[] = {
        {1, 1u << 11, (1u << 6) | (1u << 13), true, 0},
        {5, 1u << 9, 1u << 6, false, 0},
        {3, kLxMeType3CoreWord2, (1u << 6) | (1u << 13), true, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        init.reset();
        posEng.writes.clear();
        posEng.writeTimes.clear();
        Kind(c.kind);
        init->ContinueStartupPackets();
        const std::vector<SentCommand> core = posEng.Commands(0, 4);
        ASSERT_EQ(core.size(), 1u);
        EXPECT_EQ(core[0].words, (std::vector<uint32_t>{kLxMeCoreRegWord0, kLxMeCoreRegWord1,
                                                        c.word2, kLxMeCoreRegWord1, c.word4}));
        EXPECT_EQ(posEng.Commands(47, 26).size(), c.clockRatio ? 1u : 0u);
        // Idle packets: id 0 on channel k, type 0x40 + 33 + k.
        size_t idle = 0;
        // The type looked for moves up by one with each match, so the packets count only in rising
        // order, from 0x61 to 0x6C for twelve. A skipped channel stops the count there.
        for (const SentCommand& command : posEng.Commands()) {
            idle += command.id == 0 && command.type == 0x61 + idle ? 1 : 0;
        }
        EXPECT_EQ(idle, c.idlePackets);
        EXPECT_EQ(posEng.Commands(47, 8).size(), 1u);
        EXPECT_EQ(posEng.Commands(47, 42)[0].words[0], 0x300u);
        // Idle packets mark each channel's algorithm change.
        for (uint8_t channel = 0; channel < 12; ++channel) {
            EXPECT_EQ(router.IsAlgoChangePending(static_cast<uint8_t>(channel + 1)), c.kind == 3);
        }
    }
}

TEST_F(StartupPackets, a_glonass_front_end_gets_its_plans_and_notch_filters) {
    Kind(7);
    init->ContinueStartupPackets();
    const std::vector<SentCommand> plans = posEng.Commands(47, 54);
    ASSERT_EQ(plans.size(), 14u);
    // The signed number sits in bits 16-23 as a two's complement byte, so -7 reads as 0xF9. From
    // -7 to 6 there are fourteen values, which matches the number of plans.
    EXPECT_EQ((plans[0].words[0] >> 16) & 0xFF, static_cast<uint32_t>(static_cast<uint8_t>(-7)));
    EXPECT_EQ((plans[13].words[0] >> 16) & 0xFF, 6u);
    std::vector<uint8_t> notchRegisters;
    // Ids are collected in sending order, so the comparison demands each of the six exactly once
    // and ascending.
    for (const SentCommand& c : posEng.Commands()) {
        if (c.Base() == 48 && c.id >= 0x0E && c.id <= 0x13) {
            notchRegisters.push_back(c.id);
        }
    }
    EXPECT_EQ(notchRegisters, (std::vector<uint8_t>{0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13}));
    EXPECT_TRUE(host.Logged("<NOTCH FILTER - GPS IM REJ> ADDR = 0x12"));
}

TEST_F(StartupPackets, rcal_and_rccal_from_the_radio_readbacks) {
    struct Case {
        uint32_t refHz;
        uint16_t first;
        uint16_t second;
        uint8_t rcal;
        uint8_t rccal;
    };
    // Hand-computed from the calibration formulas; 8.53 rounds up, 16.96
    // rounds up, the zero and reversed read-backs hit the limits.
    const Case cases[] = {
        {26000000, 3400, 3800, 6, 11},  {26000000, 3400, 3750, 6, 17}, {16368000, 2000, 2300, 9, 5},
        {26000000, 3000, 3300, 11, 24}, {26000000, 0, 100, 15, 31},    {26000000, 3400, 3300, 6, 0},
    };
    Kind(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        // The clock is written straight into cfg while init stays the same object, so
        // ComputeRcal() has to pick it up on each call. The read-backs must be set before it runs.
        cfg.refClockHz = c.refHz;
        init->SetReadbacks(c.first, c.second);
        init->ComputeRcal();
        EXPECT_EQ(init->GetRcal(), c.rcal);
        EXPECT_EQ(init->GetRccal(), c.rccal);
    }
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(StartupPackets, an_external_radio_is_calibrated_before_the_core_registers) {
    cfg.SetRfType(1, 0);
    Build();
    Dispatch(ME2AS_START_ASIC);
    Step(80);
    Step(205);
    ChipPacket(0x00, 0x00, {0x201087F1u});
    Step(205);
    // The radio steps wait a millisecond between writes.
    host.ticking = true;
    ChipPacket(0x00, 0x00, {0x201087F1u});
    EXPECT_TRUE(host.Logged("tarnDx ASIC (0x201087F1)\n"));
    EXPECT_TRUE(host.Logged("Vlmr GPS radio - radio init\n"));
    // Stage C depends on both read-backs. At this point only the radio configuration and the first
    // read-back request are out.
    EXPECT_FALSE(host.Logged("INIT_STAGE C"));
    const std::vector<SentCommand> config = posEng.Commands(56, 0);
    ASSERT_EQ(config.size(), 1u);
    EXPECT_EQ(config[0].words.size(), 32u);
    EXPECT_EQ(posEng.Commands(56, 46).size(), 1u);

    // Read-backs 1308 and 1458 at 10 MHz: Rcal 5.998 -> 6, RCcal 12.35 -> 12.
    ChipPacket(0x38, 0x2E, {0x1C, 0x05});
    // The reply carries its low byte first: 0x1C, 0x05 is 0x051C, or 1308. It triggers the second
    // request, whose reply 0xB2, 0x05 is 0x05B2, or 1458.
    EXPECT_EQ(posEng.Commands(56, 46).size(), 2u);
    EXPECT_FALSE(host.Logged("INIT_STAGE C"));
    ChipPacket(0x38, 0x2E, {0xB2, 0x05});
    EXPECT_TRUE(host.Logged("Vlmr GPS radio - computing Rcal/RCcal\n"));
    const std::vector<SentCommand> calibration = posEng.Commands(56, 12);
    ASSERT_EQ(calibration.size(), 1u);
    EXPECT_EQ(calibration[0].words, (std::vector<uint32_t>{6, 12}));
    EXPECT_EQ(acqMgr.regDumpRequests, 1);
    EXPECT_TRUE(host.Logged("Vlmr GPS radio init complete\n"));
    EXPECT_TRUE(host.Logged("INIT_STAGE C: Loading GPS core system registers\n"));
}

}  // namespace
