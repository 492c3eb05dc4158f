#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/tests/ChipLinkFixture.h"
#include "engine/frame/LxMeSignal.h"
#include "testsupport/chipsim/ChipSim.h"

using testsupport::ChipFaults;
using testsupport::ChipProfile;
using testsupport::ChipSim;
using testsupport::SimGpsTime;

namespace {

// The engine's own packet link (sender, router, statistics) wired to the
// simulated chip: what the chip sends is framed, checked and counted by the
// receive path the daemon runs.
class ChipSimLink : public ChipLinkTest {
  protected:
    void Connect(const ChipFaults& faults = {}) {
        chip = std::make_unique<ChipSim>(
            ChipProfile::QuellfinTarnAA1(), nullptr, SimGpsTime{1316, 518400.0},
            [this](const uint8_t* b, size_t n) { chunks.emplace_back(b, b + n); });
        chip->SetFaults(faults);
        posEng.onWrite = [this] {
            const std::vector<uint8_t>& w = posEng.writes.back();
            chip->OnHostBytes(w.data(), w.size());
        };
    }
    // Hands over what the chip sent, chunk by chunk as a serial read
    // would.
    void Deliver() {
        for (const std::vector<uint8_t>& c : chunks) {
            Feed(c);
        }
        chunks.clear();
    }
    void SoftReset() {
        LxMeRawCmd reset(0, 1, false, &asicIf);
        reset.SendHeaderOnly(0);
        Deliver();
    }
    void StartHeartbeat() {
        LxMeCmdHeartbeatCtrl heartbeat(1, &asicIf);
        heartbeat.SendChipWide();
    }
    size_t Seen(uint8_t signal, uint32_t code) const {
        size_t n = 0;
        for (const RecordingMachine::Seen& s : acqMgr.seen) {
            n += s.signal == signal && s.code == code ? 1 : 0;
        }
        return n;
    }

    std::unique_ptr<ChipSim> chip;
    std::vector<std::vector<uint8_t>> chunks;
};

}  // namespace

TEST_F(ChipSimLink, heartbeats_carry_consistent_times) {
    Connect();
    SoftReset();
    ASSERT_EQ(Seen(AI2AM_GOT_PACKET_SEQ_OK, LX_RSP_STARTUP_REPORT), 1u);
    EXPECT_EQ(acqMgr.seen.back().word0, ChipProfile::QuellfinTarnAA1().revision);
    StartHeartbeat();
    std::vector<uint32_t> times;
    std::vector<uint32_t> counters;
    for (int s = 0; s < 3; ++s) {
        chip->AdvanceMs(1000);
        const std::vector<std::vector<uint8_t>> got = chunks;
        Deliver();
        ASSERT_EQ(acqMgr.seen.back().signal, AI2AM_HEARTBEAT);
        LxMeRspPacket* p = router.GetRspPacket();
        ASSERT_EQ(p->GetCode(), LX_RSP_HEARTBEAT);
        times.push_back(p->GetHbWord0());
        counters.push_back(p->GetHbWord1());
        EXPECT_NEAR(p->GetHbSecondTime(), p->GetHbWord0() / 1000.0, 1.0 / 4096.0);
    }
    EXPECT_EQ(times[0] % 1000u, 0u);
    EXPECT_EQ(times[1] - times[0], 1000u);
    EXPECT_EQ(times[2] - times[1], 1000u);
    // The counter runs at the sample clock the host computes for the same
    // RF kind.
    EXPECT_NEAR(static_cast<double>(counters[1] - counters[0]), chip->SampleClockHz(), 1.0);
    EXPECT_GT(chip->SampleClockHz(), 1e6);
    EXPECT_EQ(stats.rxCrcErrors, 0u);
    EXPECT_EQ(stats.rxSeqErrors, 0u);
}

// The NVRAM record the host writes is battery-backed: the firmware reports
// it after every later reset, and not before one was written.
TEST_F(ChipSimLink, the_nvram_record_survives_a_reset_and_is_reported_at_start_up) {
    Connect();
    SoftReset();
    ASSERT_EQ(Seen(AI2AM_GOT_PACKET_SEQ_OK, LX_RSP_STARTUP_REPORT), 1u);
    EXPECT_EQ(Seen(AI2AM_GOT_PACKET_SEQ_OK, 0x2F17), 0u) << "nothing written yet";
    const uint32_t record[4] = {65900, 0x3BFFFF, 0x6600FD03u, 0x41E};
    {
        LxMeCmdNvramWrite write(0, record, 4, &asicIf);
        write.SendChipWide();
    }
    Deliver();
    for (int reset = 0; reset < 2; ++reset) {
        SoftReset();
        ASSERT_EQ(Seen(AI2AM_GOT_PACKET_SEQ_OK, 0x2F17), static_cast<size_t>(reset + 1));
        LxMeRspPacket* p = router.GetRspPacket();
        ASSERT_EQ(p->GetCode(), 0x2F17u);
        ASSERT_EQ(p->GetWordCount(), 4u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(p->GetPayload()[i], record[i]) << i;
        }
    }
}

// A killed channel's confirmation reaches its task in sequence, although
// the host drops that channel's packets while the kill is under way.
TEST_F(ChipSimLink, a_kill_is_confirmed_to_the_channels_task) {
    Connect();
    SoftReset();
    RecordingMachine& task = AddTask(3);
    {
        LxMeCmdKill kill(&asicIf);
        kill.Send(3);
    }
    Deliver();
    ASSERT_EQ(task.seen.size(), 1u);
    EXPECT_EQ(task.seen[0].signal, AI2DSP_GOT_PACKET_SEQ_OK);
    EXPECT_EQ(task.seen[0].code, static_cast<uint32_t>(LX_RSP_KILL_CONFIRMED));
    EXPECT_EQ(chip->Stats().killsConfirmed, 1u);
    // A second kill is confirmed again: the chip restarted the sequence.
    {
        LxMeCmdKill kill(&asicIf);
        kill.Send(3);
    }
    Deliver();
    ASSERT_EQ(task.seen.size(), 2u);
    EXPECT_EQ(task.seen[1].code, static_cast<uint32_t>(LX_RSP_KILL_CONFIRMED));
    EXPECT_EQ(stats.rxSeqErrors, 0u);
}

// A trigger is acknowledged at once (the host times its link on that) and
// fires at the chip time asked for, stamped with the counter the host turns
// back into that time.
TEST_F(ChipSimLink, a_trigger_is_acknowledged_and_fires_when_asked) {
    Connect();
    SoftReset();
    StartHeartbeat();
    chip->AdvanceMs(1000);
    Deliver();
    const uint32_t hbMs = router.GetRspPacket()->GetHbWord0();
    const uint32_t hbCounter = router.GetRspPacket()->GetHbWord1();
    RecordingMachine& task = AddTask(5);
    const double atMs = chip->NowMs() + 50.25;
    {
        LxMeCmdTrigger trigger(atMs / 1000.0, 0, false, 0, &asicIf);
        trigger.Send(5);
    }
    Deliver();
    ASSERT_EQ(task.seen.size(), 1u);
    EXPECT_EQ(task.seen[0].code, static_cast<uint32_t>(LX_RSP_ACK));
    uint32_t latencies = 0;
    for (uint32_t n : stats.latencyBins) {
        latencies += n;
    }
    EXPECT_EQ(latencies, 1u);
    chip->AdvanceMs(50);
    Deliver();
    EXPECT_EQ(task.seen.size(), 1u);
    chip->AdvanceMs(1);
    Deliver();
    ASSERT_EQ(task.seen.size(), 2u);
    EXPECT_EQ(task.seen[1].code, 0x2106u);
    // The host's reading: heartbeat time plus the counter difference, less
    // the trigger latency of 9 ticks.
    const double ticks = static_cast<double>(static_cast<int32_t>(task.seen[1].word0 - hbCounter));
    const double firedMs = hbMs + (ticks - 9.0) / chip->SampleClockHz() * 1000.0;
    EXPECT_NEAR(firedMs, atMs, 1e-4);
}

// Frames the host got wrong are reported back, and the host counts them
// as its own transmit errors.
TEST_F(ChipSimLink, the_chip_reports_bad_host_frames) {
    Connect();
    SoftReset();
    const uint32_t word = 0;
    std::vector<uint8_t> bad = ChipSim::Frame(0x2F, 58, 1, &word, 1);
    bad[bad.size() - 2] ^= 0xFF;
    chip->OnHostBytes(bad.data(), bad.size());
    Deliver();
    EXPECT_EQ(chip->Stats().hostCrcErrors, 1u);
    EXPECT_EQ(stats.txCrcErrors, 1u);

    const std::vector<uint8_t> first = ChipSim::Frame(0x2F, 58, 1, &word, 1);
    const std::vector<uint8_t> skipped = ChipSim::Frame(0x2F, 58, 5, &word, 1);
    chip->OnHostBytes(first.data(), first.size());
    chip->OnHostBytes(skipped.data(), skipped.size());
    Deliver();
    EXPECT_EQ(chip->Stats().hostSeqErrors, 1u);
    EXPECT_EQ(stats.txSeqErrors, 1u);

    // Garbage and an oversized length never stop the chip from reading on.
    const uint8_t junk[] = {0xFE, 0x7F, 0xFD, 0x12, 0xFF, 0x01, 0xFD};
    chip->OnHostBytes(junk, sizeof(junk));
    chip->OnHostBytes(first.data(), first.size());
    EXPECT_GE(chip->Stats().hostMalformed, 1u);
    EXPECT_EQ(chip->Stats().hostFrames, 4u);
}

struct FaultCase {
    const char* what;
    ChipFaults faults;
};

class ChipSimFaults : public ChipSimLink, public ::testing::WithParamInterface<FaultCase> {};

ChipFaults Faults(uint16_t corrupt, uint16_t drop, bool split, bool silent) {
    ChipFaults f;
    f.corruptCrcPer1000 = corrupt;
    f.dropPer1000 = drop;
    f.split = split;
    f.silent = silent;
    f.seed = 7;
    return f;
}

// Each fault shows in the engine's link statistics as what it is: a
// corrupted CRC as a CRC error, a dropped frame as a sequence gap, a split
// frame as nothing at all, a silent chip as no bytes.
TEST_P(ChipSimFaults, are_counted_by_the_engines_link_statistics) {
    const FaultCase& c = GetParam();
    Connect(c.faults);
    SoftReset();
    StartHeartbeat();
    // Each second a heartbeat and a checksum reply, both of the chip-wide
    // sequence.
    for (int s = 0; s < 200; ++s) {
        LxMeCmdChecksum request(0, 0, &asicIf);
        request.SendChipWide();
        chip->AdvanceMs(1000);
        Deliver();
    }
    const testsupport::ChipSimStats& sent = chip->Stats();
    const size_t heartbeats = Seen(AI2AM_HEARTBEAT, LX_RSP_HEARTBEAT);
    const size_t replies =
        Seen(AI2AM_GOT_PACKET_SEQ_OK, 0x2F15) + Seen(AI2AM_GOT_PACKET_SEQ_NO, 0x2F15);
    if (c.faults.silent) {
        EXPECT_EQ(stats.rxBytes, 0u);
        EXPECT_TRUE(acqMgr.seen.empty());
        return;
    }
    const size_t startup = Seen(AI2AM_GOT_PACKET_SEQ_OK, LX_RSP_STARTUP_REPORT);
    EXPECT_EQ(stats.rxCrcErrors, sent.framesCorrupted) << c.what;
    EXPECT_EQ(heartbeats + replies + startup, sent.framesSent - sent.framesCorrupted) << c.what;
    if (c.faults.corruptCrcPer1000 != 0) {
        EXPECT_GT(sent.framesCorrupted, 0u);
    } else {
        // Resynchronising after a bad CRC may skip the rest of that frame
        // as stray bytes; without one nothing is stray.
        EXPECT_EQ(stats.rxMalformed, 0u) << c.what;
    }
    if (c.faults.dropPer1000 != 0) {
        EXPECT_GT(sent.framesDropped, 0u);
        EXPECT_GT(stats.rxSeqErrors, 0u);
        EXPECT_LE(stats.rxSeqErrors, sent.framesDropped);
    }
    if (c.faults.split) {
        // All but the start-up report: faults begin with the heartbeat.
        EXPECT_EQ(sent.framesSplit, sent.framesSent - startup);
    }
    if (c.faults.corruptCrcPer1000 == 0 && c.faults.dropPer1000 == 0) {
        EXPECT_EQ(stats.rxSeqErrors, 0u) << c.what;
        EXPECT_EQ(heartbeats, 200u) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Link, ChipSimFaults,
                         ::testing::Values(FaultCase{"none", Faults(0, 0, false, false)},
                                           FaultCase{"corrupt CRC", Faults(300, 0, false, false)},
                                           FaultCase{"drop", Faults(0, 300, false, false)},
                                           FaultCase{"split", Faults(0, 0, true, false)},
                                           FaultCase{"all", Faults(100, 100, true, false)},
                                           FaultCase{"silent", Faults(0, 0, false, true)}));
