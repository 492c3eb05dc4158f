#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/tests/BringUpFixture.h"
#include "testsupport/chipsim/ChipSim.h"

using testsupport::ChipFaults;
using testsupport::ChipProfile;
using testsupport::ChipSim;
using testsupport::SimGpsTime;

namespace {

// The engine's bring-up machine on one side, the simulated chip on the
// other; each millisecond the host's writes reach the chip, the chip's
// clock moves on and its bytes reach whichever receiver the host's mode
// asks for.
class ChipSimBringUp : public BringUpTest {
  protected:
    void Start(const ChipProfile& profile, const ChipFaults& faults = {}) {
        chip = std::make_unique<ChipSim>(
            profile, nullptr, SimGpsTime{1316, 518400.0},
            [this](const uint8_t* b, size_t n) { fromChip.insert(fromChip.end(), b, b + n); });
        chip->SetFaults(faults);
        if (profile.refClockHz != 0) {
            cfg.SetRefClockHz(profile.refClockHz);
        }
        cfg.SetRfType(profile.rfKind, 0);
        // A chip without a boot ROM dialogue is known to run its firmware.
        cfg.ecpuMode = profile.romImage < 0 ? 1 : 0;
        Build();
        Dispatch(ME2AS_START_ASIC);
    }
    void OnStep() override {
        for (; delivered_ < posEng.writes.size(); ++delivered_) {
            const std::vector<uint8_t>& w = posEng.writes[delivered_];
            chip->OnHostBytes(w.data(), w.size());
        }
        chip->AdvanceMs(1);
        if (!fromChip.empty()) {
            std::vector<uint8_t> bytes;
            bytes.swap(fromChip);
            ChipSends(bytes);
        }
    }
    void RunUntilStarted(uint32_t limitMs) {
        for (uint32_t t = 0; t < limitMs && !acqMgr.Saw(AI2AM_ASIC_INIT_COMPLETE) &&
                             !acqMgr.Saw(AI2AM_COMMUNICATION_BREAKDOWN);
             ++t) {
            Step(1);
        }
    }

    std::unique_ptr<ChipSim> chip;
    std::vector<uint8_t> fromChip;

  private:
    size_t delivered_ = 0;
};

size_t RecordsOf(uint32_t image) {
    const LxMeChipImage i = lxme_RomPatchImage(image);
    size_t n = 0;
    for (size_t at = 0; at + 2 <= i.size; ++n) {
        at += static_cast<uint16_t>(i.bytes[at] | (i.bytes[at + 1] << 8));
    }
    return n;
}

}  // namespace

// The sample configuration's chip: its boot ROM answers the state request,
// takes RAM patch image 1 record by record, hands over to the firmware,
// which reports its revision after the soft reset and starts its
// heartbeat; the engine completes the bring-up without a link error.
TEST_F(ChipSimBringUp, the_boot_rom_dialogue_and_the_firmware_bring_the_chip_up) {
    Start(ChipProfile::TarnBA1());
    RunUntilStarted(6000);
    ASSERT_TRUE(acqMgr.Saw(AI2AM_ASIC_INIT_COMPLETE));
    EXPECT_FALSE(acqMgr.Saw(AI2AM_COMMUNICATION_BREAKDOWN));
    EXPECT_FALSE(acqMgr.Saw(AI2AM_ASIC_MISMATCH));
    EXPECT_TRUE(host.Logged("tarnB A1 detected!\n"));
    EXPECT_TRUE(host.Logged("tarnB ASIC (0x2012B1F1)\n"));
    EXPECT_EQ(cfg.ecpuMode, 1);
    EXPECT_EQ(chip->Stats().patchRecordsAccepted, RecordsOf(1));
    EXPECT_EQ(chip->Stats().patchRecordsRefused, 0u);
    EXPECT_EQ(chip->Stats().meifBadChecksums, 0u);
    EXPECT_GE(chip->Stats().softResets, 1u);
    EXPECT_TRUE(chip->HeartbeatRunning());
    ASSERT_EQ(posEng.started.size(), 1u);
    // The heartbeat that completed the bring-up fell on a whole second of
    // the chip's clock.
    EXPECT_EQ(posEng.started[0].chipMs % 1000u, 0u);
    EXPECT_LE(posEng.started[0].chipMs, chip->NowMs());
    EXPECT_EQ(stats.rxCrcErrors, 0u);
    EXPECT_EQ(stats.rxSeqErrors, 0u);
    EXPECT_EQ(stats.rxMalformed, 0u);
    EXPECT_EQ(chip->Stats().hostCrcErrors, 0u);
    EXPECT_EQ(chip->Stats().hostSeqErrors, 0u);
    EXPECT_TRUE(host.panics.empty());

    // Running on: heartbeats every second and nothing breaks down.
    const uint32_t beats = chip->Stats().heartbeats;
    Step(5000);
    EXPECT_EQ(chip->Stats().heartbeats, beats + 5);
    EXPECT_FALSE(acqMgr.Saw(AI2AM_COMMUNICATION_BREAKDOWN));
}

// The GLONASS-capable chip: the same ROM dialogue brings it up, its
// revision fits RF kind 7 and the configuration comes out GLONASS-capable
// with GLONASS hardware, so that GLONASS channels can be programmed.
TEST_F(ChipSimBringUp, the_glonass_capable_chip_comes_up_glonass_capable) {
    Start(ChipProfile::TarnFA1());
    RunUntilStarted(6000);
    ASSERT_TRUE(acqMgr.Saw(AI2AM_ASIC_INIT_COMPLETE));
    EXPECT_FALSE(acqMgr.Saw(AI2AM_ASIC_MISMATCH));
    EXPECT_EQ(cfg.chipRevision, 0x2014B1F1u);
    EXPECT_EQ(cfg.glonassCapable, 1);
    EXPECT_TRUE(cfg.IsChipRevGroupA());
    EXPECT_TRUE(chip->HeartbeatRunning());
    EXPECT_EQ(stats.rxCrcErrors, 0u);
    EXPECT_TRUE(host.panics.empty());
}

// A patch chip: the firmware names its ECPU ROM by checksum, receives the
// ECPU patch and reports the checksum of what it received, which the host
// compares with its own.
TEST_F(ChipSimBringUp, the_firmware_checksums_the_ecpu_patch_it_received) {
    Start(ChipProfile::QuellfinTarnAA1());
    RunUntilStarted(8000);
    ASSERT_TRUE(acqMgr.Saw(AI2AM_ASIC_INIT_COMPLETE));
    EXPECT_EQ(init->GetRomId(), 2u);
    EXPECT_TRUE(host.Logged("INIT_STAGE M: Received Patch checksum = ("));
    EXPECT_FALSE(host.Logged("Patch checksum mismatch"));
    EXPECT_EQ(chip->Stats().guardRefused, 0u);
    EXPECT_TRUE(host.panics.empty());
}

struct BrokenChipCase {
    const char* what;
    ChipProfile profile;
    ChipFaults faults;
    uint32_t limitMs;
};

class ChipSimBrokenBringUp : public ChipSimBringUp,
                             public ::testing::WithParamInterface<BrokenChipCase> {};

ChipProfile WrongImage() {
    ChipProfile p = ChipProfile::TarnBA1();
    // Reports an A1 ROM but expects the A2's image: every record is refused.
    p.romImage = 2;
    return p;
}
ChipProfile FullLengthChecksum() {
    ChipProfile p = ChipProfile::QuellfinTarnAA1();
    p.checksumsOneShort = false;
    return p;
}
ChipFaults Silent() {
    ChipFaults f;
    f.silent = true;
    return f;
}

// What a chip that does not play along leads to: the bring-up gives up
// with a communication breakdown and never reports the chip started.
TEST_P(ChipSimBrokenBringUp, ends_in_a_communication_breakdown) {
    const BrokenChipCase& c = GetParam();
    Start(c.profile, c.faults);
    RunUntilStarted(c.limitMs);
    EXPECT_TRUE(acqMgr.Saw(AI2AM_COMMUNICATION_BREAKDOWN)) << c.what;
    EXPECT_FALSE(acqMgr.Saw(AI2AM_ASIC_INIT_COMPLETE)) << c.what;
    EXPECT_TRUE(posEng.started.empty()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Chips, ChipSimBrokenBringUp,
    ::testing::Values(BrokenChipCase{"silent boot ROM", ChipProfile::TarnBA1(), Silent(), 4000},
                      BrokenChipCase{"silent firmware", ChipProfile::QuellfinTarnAA1(), Silent(),
                                     4000},
                      BrokenChipCase{"ROM refuses the image", WrongImage(), {}, 4000},
                      BrokenChipCase{"patch checksum differs", FullLengthChecksum(), {}, 8000}));
