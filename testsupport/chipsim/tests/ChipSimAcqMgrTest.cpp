#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/chip/tests/AcqMgrFixture.h"
#include "testsupport/chipsim/ChipSim.h"
#include "testsupport/chipsim/ChipSimOptions.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/chipsim/tests/ChipSimTestData.h"

using testsupport::ChipFaults;
using testsupport::ChipProfile;
using testsupport::ChipSim;
using testsupport::SatModel;

namespace {

// The engine's real acquisition manager (with its bring-up, packet link,
// heartbeat processing and aid filter) on the sample configuration's RF
// kind, starting in ROM mode, against the simulated chip under the
// station's sky.
class ChipSimAcqMgr : public AcqMgrTest {
  protected:
    void Start(const ChipFaults& faults = {}) {
        cfg.SetRfType(6, 0);
        cfg.ecpuMode = 0;
        sky = std::make_unique<SatModel>(Station().nav, testsupport::kChipSimStationEcef);
        chip = std::make_unique<ChipSim>(
            ChipProfile::TarnBA1(), sky.get(), testsupport::ChipSimStationFirstEpoch(),
            [this](const uint8_t* b, size_t n) { fromChip.insert(fromChip.end(), b, b + n); });
        chip->SetFaults(faults);
        acq->TurnAsicOn();
    }
    // One millisecond at a time: the engine's timers, the host's writes to
    // the chip, the chip's clock, the chip's bytes to the engine in reads
    // of at most 268 bytes as the daemon makes them.
    void Run(uint32_t ms) {
        for (uint32_t i = 0; i < ms; ++i) {
            ++host.nowMs;
            pump.Run(nullptr, nullptr);
            for (; delivered_ < posEng.writes.size(); ++delivered_) {
                chip->OnHostBytes(posEng.writes[delivered_].data(),
                                  posEng.writes[delivered_].size());
            }
            chip->AdvanceMs(1);
            for (size_t at = 0; at < fromChip.size(); at += 268) {
                const size_t n = fromChip.size() - at > 268 ? 268 : fromChip.size() - at;
                acq->OnChipData(fromChip.data() + at, static_cast<uint16_t>(n));
            }
            fromChip.clear();
        }
    }

    std::unique_ptr<SatModel> sky;
    std::unique_ptr<ChipSim> chip;
    std::vector<uint8_t> fromChip;

  private:
    size_t delivered_ = 0;
};

}  // namespace

TEST_F(ChipSimAcqMgr, brings_the_chip_up_and_follows_its_heartbeats) {
    ASSERT_TRUE(Station().ok) << Station().error;
    Start();
    Run(6000);
    ASSERT_EQ(posEng.started.size(), 1u);
    EXPECT_EQ(posEng.breakdowns, 0);
    EXPECT_EQ(cfg.chipRevision, ChipProfile::TarnBA1().revision);
    const uint32_t beats = chip->Stats().heartbeats;
    Run(30000);
    // Thirty seconds on, thirty more heartbeats: the link never broke down,
    // and the manager's heartbeat record is the chip's last one.
    EXPECT_EQ(chip->Stats().heartbeats, beats + 30);
    EXPECT_EQ(posEng.breakdowns, 0);
    const LxMeHeartbeatRec& hb = cfg.GetHeartbeatRecord();
    EXPECT_EQ(hb.heartbeatTimeMs % 1000u, 0u);
    EXPECT_NEAR(hb.heartbeatTimeS * 1000.0, chip->NowMs(), 1000.0);
    EXPECT_NEAR(hb.secondTimeS, hb.heartbeatTimeS, 1.0 / 4096.0);
    EXPECT_EQ(acq->Stats().rxCrcErrors, 0u);
    EXPECT_EQ(acq->Stats().rxSeqErrors, 0u);
    EXPECT_EQ(chip->Stats().hostCrcErrors, 0u);
    EXPECT_EQ(chip->Stats().hostSeqErrors, 0u);
    EXPECT_TRUE(host.panics.empty());
    // The register dumps were answered as whole blocks, so the manager
    // stopped asking for them after the first.
    EXPECT_LE(posEng.Commands(0x30, 0).size(), 2u);
    EXPECT_GE(posEng.Commands(0x38, 0x20).size(), 1u);
}

// A chip that falls silent after the bring-up: no heartbeat for 20 s is the
// loss of the chip link, reported once.
TEST_F(ChipSimAcqMgr, a_chip_that_falls_silent_is_reported_lost) {
    ASSERT_TRUE(Station().ok);
    Start();
    Run(6000);
    ASSERT_EQ(posEng.started.size(), 1u);
    ChipFaults silent;
    silent.silent = true;
    chip->SetFaults(silent);
    Run(25000);
    EXPECT_EQ(posEng.breakdowns, 1);
}

// Dropped and corrupted packets while running are counted by the link and
// do not lose the chip.
TEST_F(ChipSimAcqMgr, counts_dropped_and_corrupted_packets_and_keeps_the_chip) {
    ASSERT_TRUE(Station().ok);
    ChipFaults faults;
    faults.corruptCrcPer1000 = 200;
    faults.dropPer1000 = 200;
    faults.split = true;
    faults.seed = 3;
    Start(faults);
    Run(6000);
    ASSERT_EQ(posEng.started.size(), 1u);
    Run(60000);
    EXPECT_EQ(posEng.breakdowns, 0);
    EXPECT_GT(chip->Stats().framesCorrupted, 0u);
    EXPECT_GT(chip->Stats().framesDropped, 0u);
    EXPECT_EQ(acq->Stats().rxCrcErrors, chip->Stats().framesCorrupted);
    EXPECT_TRUE(host.panics.empty());
}
