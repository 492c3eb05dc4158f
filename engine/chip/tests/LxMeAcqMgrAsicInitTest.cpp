/*
 * Runs the bring-up machine against simulated chips, from the start signal to either a started
 * position engine or a reported failure. RomBringUp plays a boot ROM that answers by itself in
 * each step, and its tests follow the autobaud bursts, the register writes and the patch download.
 * EcpuBringUp begins with a chip already running its firmware, and there the tests send each
 * packet by hand. ReachStageB brings such a chip to the revision check, from which the later tests
 * go on to the checksum, the patch, the NVRAM and the heartbeat.
 */
#include "engine/chip/bringup/LxMeAcqMgrAsicInit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/chip/tests/BringUpFixture.h"
#include "engine/chip/tests/MeifPeer.h"

namespace {

// The length is checked as well, so a longer or shorter run of 0x80 bytes does not count as a
// burst.
bool IsAutobaudBurst(const std::vector<uint8_t>& w) {
    return w.size() == 20 && std::all_of(w.begin(), w.end(), [](uint8_t b) { return b == 0x80; });
}

// The same layout as a frame with one data word: the length byte is 0 and the checksum covers all
// bytes before it.
std::vector<uint8_t> AutobaudReply(uint32_t revision) {
    std::vector<uint8_t> r = {0xFE, 0x00, 0xFD, 0x40, 0x00, 0x01};
    PutLe32(r, revision);
    r.push_back(BitwiseCrc8(r.data(), r.size()));
    r.push_back(0xFC);
    return r;
}

// A boot ROM on the other end of the line: it answers the state request
// with its state and configuration, and acknowledges register writes and
// patch records. Its answers arrive in the same millisecond.
class RomBringUp : public BringUpTest {
  protected:
    struct Seen {
        MeifMessage message;
        uint32_t atMs;
    };

    void OnStep() override {
        // Feeding an answer can make the bring-up write again at once, so the loop reads the new
        // writes and answers them too. It ends when no answer is waiting, which is how a whole
        // exchange fits in one millisecond.
        for (;;) {
            while (consumed_ < posEng.writes.size()) {
                const std::vector<uint8_t>& w = posEng.writes[consumed_++];
                // Only a chip with running firmware answers a burst, and only the first one.
                if (firmwareRuns && IsAutobaudBurst(w) && !replied_) {
                    replied_ = true;
                    pending_.push_back(AutobaudReply(0x2012B1F1u));
                }
                frames_.Add(w);
            }
            // The index is kept across calls, so each message is answered once although the list
            // of messages keeps growing.
            for (; handled_ < frames_.messages.size(); ++handled_) {
                Answer(frames_.messages[handled_]);
            }
            if (pending_.empty()) {
                return;
            }
            // Copied before the pop, which destroys the queue's own element.
            const std::vector<uint8_t> bytes = pending_.front();
            pending_.pop_front();
            ChipSends(bytes);
        }
    }

    void Answer(const MeifMessage& m) {
        seen.push_back({m, host.nowMs});
        if (m.id == 3) {
            // One request gets two answers, the state first and then the configuration, both
            // carrying the serial number of the request.
            Reply(4, m.serial, {0, 0, 1, 0});
            Reply(8, m.serial, MeifConfigValues(version, variant));
        } else if (m.id == 0x8100) {
            // An empty message with id 0 is the acknowledgement.
            Reply(0, m.serial, {});
        } else if (m.id == 16) {
            // Records are numbered from 0 in order of arrival. The default of -1 matches none of
            // them, so all are acknowledged.
            if (records_++ != withheldRecord) {
                Reply(0, m.serial, {});
            }
        }
    }
    void Reply(uint16_t id, uint8_t acked, const std::vector<uint8_t>& payload) {
        // Answers are queued, not sent from here, so OnStep deals with all waiting messages before
        // the bring-up reacts to the first answer. The chip's own serial numbers start at 1.
        pending_.push_back(MeifFrame(id, ++chipSerial_, acked, payload));
    }

    void StartRomChip() {
        cfg.SetRefClockHz(26000000);
        cfg.SetRfType(6, 0);
        // With ecpuMode at 0 the answers go to the bring-up's ROM receiver. A failed ASSERT leaves
        // only this function, and the calling test carries on.
        ASSERT_EQ(cfg.ecpuMode, 0);
        Build();
        Dispatch(ME2AS_START_ASIC);
    }
    std::vector<uint16_t> SeenIds() const {
        std::vector<uint16_t> ids;
        for (const Seen& s : seen) {
            ids.push_back(s.message.id);
        }
        return ids;
    }
    std::vector<Seen> SeenOf(uint16_t id) const {
        std::vector<Seen> out;
        for (const Seen& s : seen) {
            if (s.message.id == id) {
                out.push_back(s);
            }
        }
        return out;
    }

    // The defaults describe the tarnB A0 ROM. A test for another ROM changes them before its first
    // Step, since they are read when the state request is answered.
    uint16_t version = 10;
    uint32_t variant = 0x210F000Du;
    int withheldRecord = -1;
    bool firmwareRuns = false;
    std::vector<Seen> seen;

  private:
    MeifHostFrames frames_;
    std::deque<std::vector<uint8_t>> pending_;
    size_t consumed_ = 0;
    size_t handled_ = 0;
    int records_ = 0;
    uint8_t chipSerial_ = 0;
    bool replied_ = false;
};

TEST_F(RomBringUp, a_tarnB_A0_rom_gets_its_registers_and_image_0_then_the_firmware_starts) {
    StartRomChip();
    Step(3000);

    std::vector<uint32_t> bursts;
    for (size_t i = 0; i < posEng.writes.size(); ++i) {
        if (IsAutobaudBurst(posEng.writes[i])) {
            bursts.push_back(posEng.writeTimes[i]);
        }
    }
    // This chip does not answer the bursts, so all ten are sent before the bring-up turns to the
    // boot ROM.
    ASSERT_EQ(bursts.size(), 10u);
    for (size_t k = 1; k < bursts.size(); ++k) {
        // A wait counted in whole milliseconds may end one step late, hence the range of 10 to 11.
        // The other time checks in this test allow one millisecond for the same reason.
        EXPECT_GE(bursts[k] - bursts[k - 1], 10u);
        EXPECT_LE(bursts[k] - bursts[k - 1], 11u);
    }
    const std::vector<SentCommand> resets = posEng.Commands(0, 0);
    // The first of these frames is the reset after the bursts; the second follows the download and
    // is used below as the moment the firmware is started.
    ASSERT_GE(resets.size(), 2u);
    EXPECT_TRUE(resets[0].headerOnly);
    EXPECT_GE(resets[0].atMs, bursts.back() + 10);

    // State request, four register writes, a second state request, then the four patch records.
    // The state is asked for again after the registers were written, and only then does the
    // download begin.
    const std::vector<uint16_t> expectedIds = {3, 0x8100, 0x8100, 0x8100, 0x8100,
                                               3, 16,     16,     16,     16};
    ASSERT_EQ(SeenIds(), expectedIds);
    const uint32_t stateRequestMs = seen[0].atMs;
    EXPECT_GE(stateRequestMs - resets[0].atMs, 750u);
    EXPECT_LE(stateRequestMs - resets[0].atMs, 751u);

    // Address and value of each write in the order expected; the second and the third are the same
    // on purpose, as this ROM gets that write twice.
    const uint32_t writes[4][2] = {{0x00201308u, 0x00008639u},
                                   {0x00201008u, 0x0021F012u},
                                   {0x00201008u, 0x0021F012u},
                                   {0x00329008u, 0x00000000u}};
    const std::vector<Seen> registers = SeenOf(0x8100);
    for (size_t k = 0; k < 4; ++k) {
        const std::vector<uint8_t>& p = registers[k].message.payload;
        ASSERT_EQ(p.size(), 12u);
        EXPECT_EQ(GetLe32(p, 0), 10u | (3u << 16));
        EXPECT_EQ(GetLe32(p, 4), writes[k][0]);
        EXPECT_EQ(GetLe32(p, 8), writes[k][1]);
    }

    const LxMeChipImage image = lxme_RomPatchImage(0);
    const std::vector<Seen> records = SeenOf(16);
    size_t offset = 0;
    for (size_t k = 0; k < records.size(); ++k) {
        // The image is a chain of records, each starting with a 16-bit length, low byte first,
        // which counts its own two bytes. A length of 100 thus means 98 bytes of payload, and the
        // next record begins 100 bytes further on.
        const uint16_t length =
            static_cast<uint16_t>(image.bytes[offset] | (image.bytes[offset + 1] << 8));
        const std::vector<uint8_t>& p = records[k].message.payload;
        // Only a lower limit: the message may carry more than the record's bytes, and the
        // comparison covers just these.
        ASSERT_GE(p.size(), length - 2u);
        EXPECT_TRUE(std::equal(p.begin(), p.begin() + (length - 2), image.bytes + offset + 2));
        offset += length;
    }

    EXPECT_EQ(cfg.ecpuMode, 1);
    EXPECT_TRUE(host.Logged("tarnB A0 detected!\n"));
    EXPECT_TRUE(host.Logged("Switching to ECPU mode\n"));
    EXPECT_TRUE(host.Logged("INIT_STAGE B: ASIC is reset, continue with init.\n"));
    // The firmware is started 200 ms after the fourth record went out.
    const uint32_t ecpuMs = resets[1].atMs;
    EXPECT_GE(ecpuMs - records[3].atMs, 200u);
    EXPECT_LE(ecpuMs - records[3].atMs, 201u);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(RomBringUp, the_next_record_waits_for_the_ack_of_the_previous_one) {
    // Counted from 0, so the second record is the one left without an answer. It is still sent,
    // which is why two are seen and the third is not.
    withheldRecord = 1;
    StartRomChip();
    Step(3000);
    EXPECT_EQ(SeenOf(16).size(), 2u);
    EXPECT_EQ(cfg.ecpuMode, 0);
    // The whole download has 1500 ms.
    EXPECT_TRUE(acqMgr.Saw(AI2AM_COMMUNICATION_BREAKDOWN));
}

// One ROM and the download it should lead to. The name becomes part of the test's name, so it may
// hold only letters, digits and underscores.
struct RomImageCase {
    const char* name;
    uint16_t version;
    uint32_t variant;
    uint32_t image;
    size_t records;
};

class RomImages : public RomBringUp, public ::testing::WithParamInterface<RomImageCase> {};

TEST_P(RomImages, the_other_tarnB_roms_download_their_own_image) {
    const RomImageCase& c = GetParam();
    version = c.version;
    variant = c.variant;
    StartRomChip();
    Step(3000);
    const std::vector<Seen> records = SeenOf(16);
    ASSERT_EQ(records.size(), c.records);
    // Unlike the A0 ROM above, these go to the download without register writes.
    EXPECT_TRUE(SeenOf(0x8100).empty());
    const LxMeChipImage image = lxme_RomPatchImage(c.image);
    size_t offset = 0;
    for (const Seen& record : records) {
        const uint16_t length =
            static_cast<uint16_t>(image.bytes[offset] | (image.bytes[offset + 1] << 8));
        ASSERT_GE(record.message.payload.size(), length - 2u);
        EXPECT_TRUE(std::equal(record.message.payload.begin(),
                               record.message.payload.begin() + (length - 2),
                               image.bytes + offset + 2));
        offset += length;
    }
    // The records that were seen must use up the image exactly, so a download that stops early
    // fails here even if each record was right.
    EXPECT_EQ(offset, image.size);
    EXPECT_EQ(cfg.ecpuMode, 1);
    EXPECT_TRUE(host.panics.empty());
}

INSTANTIATE_TEST_SUITE_P(LxMeAcqMgrAsicInit, RomImages,
                         ::testing::Values(RomImageCase{"tarnB_A1", 6, 0x09001181u, 1, 2},
                                           RomImageCase{"tarnB_A2", 6, 0x0D0025FFu, 2, 3},
                                           RomImageCase{"tarnBe_A0", 0, 0, 3, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RomBringUp, an_unknown_rom_version_is_logged_and_left_to_time_out) {
    version = 7;
    // The log shows the version and then the two halves of this word, low half first: 0x00020001
    // appears as 1 and 2.
    variant = 0x00020001u;
    StartRomChip();
    Step(2500);
    EXPECT_TRUE(host.Logged("tarnB version number unknown (7 1 2)!\n"));
    EXPECT_TRUE(SeenOf(16).empty());
    EXPECT_EQ(cfg.ecpuMode, 0);
    EXPECT_TRUE(acqMgr.Saw(AI2AM_COMMUNICATION_BREAKDOWN));
}

TEST_F(RomBringUp, a_chip_that_runs_its_firmware_answers_the_first_burst) {
    firmwareRuns = true;
    StartRomChip();
    Step(100);
    // No boot ROM message is sent at all: the answer to the first burst sets the mode, so the
    // remaining bursts and the download are skipped.
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(cfg.ecpuMode, 1);
    EXPECT_FALSE(host.Logged("Switching to ECPU mode\n"));
    EXPECT_TRUE(host.Logged("INIT_STAGE B: ASIC is reset, continue with init.\n"));
    EXPECT_EQ(std::count_if(posEng.writes.begin(), posEng.writes.end(), IsAutobaudBurst), 1);
}

// The chip already runs its firmware: the bring-up talks packets.
class EcpuBringUp : public BringUpTest {
  protected:
    void Kind(int32_t kind) {
        // The reference clock is set only for the other kinds; for 1, 2 and 4 it stays as cfg has
        // it.
        if (kind != 1 && kind != 2 && kind != 4) {
            cfg.SetRefClockHz(26000000);
        }
        cfg.SetRfType(kind, 0);
        // Set after the RF type, so that this mode stands whatever SetRfType does to it. It also
        // makes ChipSends use the packet router.
        cfg.ecpuMode = 1;
    }
    // Stage A and the start-up report that opens stage B.
    void ReachStageB(int32_t kind, uint32_t revision) {
        Kind(kind);
        Build();
        Dispatch(ME2AS_START_ASIC);
        // A patch chip first gets its 8051 initialisation and then a reset, which takes 285 ms
        // here before the chip can report; other chips are ready after one step.
        if (cfg.IsPatchChip()) {
            Step(80);
            Step(205);
        } else {
            Step(1);
        }
        ChipPacket(0x00, 0x00, {revision});
        Step(cfg.IsPatchChip() ? 205 : 2);
        ASSERT_TRUE(host.Logged("INIT_STAGE B: ASIC is reset, continue with init.\n"));
        // The first report opens stage B, and this second one is the report whose revision is
        // checked there. Without it the bring-up would wait until its time runs out.
        ChipPacket(0x00, 0x00, {revision});
    }
    void Heartbeat(uint32_t chipMs, uint32_t secondsWord = 0) {
        // Word 0 is the chip's millisecond clock and word 2 its seconds word; the rest are left at
        // 0.
        ChipPacket(0x2F, 0x0B, {chipMs, 0, secondsWord, 0, 0});
    }
};

TEST_F(EcpuBringUp, a_patch_chip_is_reset_after_its_8051_initialisation) {
    Kind(1);
    Build();
    Dispatch(ME2AS_START_ASIC);
    Step(74);
    // Nothing may be sent in the first 74 ms; the patch and both control commands follow within
    // the next 6.
    EXPECT_TRUE(posEng.Commands().empty());
    Step(6);
    const std::vector<SentCommand> patch = posEng.Commands(47, 23);
    ASSERT_EQ(patch.size(), 1u);
    // The guard fills the upper half of the word. The lower half is the offset of the data, 0 for
    // this first and only piece.
    EXPECT_EQ(patch[0].words[0], static_cast<uint32_t>(kLxMePatchDataGuard) << 16);
    // One word for guard and offset, then 101 bytes rounded up to whole words: 1 + 26 = 27.
    EXPECT_EQ(patch[0].words.size(), 1u + (101 + 3) / 4);
    const std::vector<SentCommand> control = posEng.Commands(47, 22);
    ASSERT_EQ(control.size(), 2u);
    // The control word is first cleared and then set to the guard, so the patch is off before it
    // is switched on.
    EXPECT_EQ(control[0].words[0], 0u);
    EXPECT_EQ(control[1].words[0], kLxMePatchGuard);
    EXPECT_TRUE(posEng.Commands(0, 0).empty());
    Step(205);
    ASSERT_EQ(posEng.Commands(0, 0).size(), 1u);
    EXPECT_TRUE(posEng.Commands(0, 0)[0].headerOnly);
}

struct RefusedCase {
    const char* name;
    int32_t kind;
    uint32_t revision;
    const char* logLine;
};

TEST_F(EcpuBringUp, a_refused_or_unknown_revision_ends_the_bring_up_as_a_mismatch) {
    const RefusedCase cases[] = {
        {"refused for the RF kind", 3, 0x201087F1u,
         "Asic type mismatch between config file and device\n"},
        {"not in the revision table", 1, 0x20AB0001u, "ASIC mismatch = (0x20AB0001)\n"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The old machine has to go before ReachStageB builds the next one. The log is emptied
        // too, because ReachStageB takes the stage B line in it as proof of progress.
        init.reset();
        acqMgr.seen.clear();
        host.log.clear();
        ReachStageB(c.kind, c.revision);
        Step(1);
        EXPECT_TRUE(acqMgr.Saw(AI2AM_ASIC_MISMATCH));
        EXPECT_TRUE(host.Logged(c.logLine));
        EXPECT_FALSE(host.Logged("INIT_STAGE C"));
        EXPECT_FALSE(init->IsRevisionVerified());
        EXPECT_EQ(posEng.featureReports, 0);
        // Nothing of the bring-up is left running.
        Step(3000);
        EXPECT_FALSE(acqMgr.Saw(AI2AM_COMMUNICATION_BREAKDOWN));
        Heartbeat(1000);
        EXPECT_TRUE(posEng.started.empty());
    }
}

TEST_F(EcpuBringUp, a_tarnA_A1_rom_gets_its_patch_and_the_chip_starts) {
    ReachStageB(1, 0x2012B1F1u);
    EXPECT_TRUE(host.Logged("tarnB ASIC (0x2012B1F1)\n"));
    EXPECT_EQ(posEng.featureReports, 1);
    EXPECT_EQ(acqMgr.updateChipConfigCalls, 1);
    EXPECT_TRUE(host.Logged("INIT_STAGE F: Requesting ECPU ROM Checksum\n"));
    ASSERT_EQ(posEng.Commands(47, 24).size(), 1u);

    // Revision verified, but neither the ROM checksum nor the heartbeat start.
    Heartbeat(5000);
    EXPECT_TRUE(host.Logged("Ignore HB : T=F V=F R=T ROM=T\n"));

    // The initialisation before the reset used the same commands, so the checks below count only
    // from this point on.
    const size_t mark = posEng.writes.size();
    ChipPacket(0x2F, 0x15, {0xD041CC64u});
    // The checksum identifies the ROM, and the ROM decides which patch is sent.
    EXPECT_EQ(init->GetRomId(), 2u);
    EXPECT_TRUE(
        host.Logged("INIT_STAGE H: Received ECPU code ROM checksum = (d041cc64) CHIP=tarnAA1\n"));
    const LxMeChipImage patch = lxme_EcpuPatch(LxMeEcpuPatch::kTarnAA1);
    const std::vector<SentCommand> data = posEng.Commands(47, 23, mark);
    ASSERT_EQ(data.size(), 8u);
    std::vector<uint8_t> received;
    for (size_t k = 0; k < data.size(); ++k) {
        // The lower half is the offset of the piece and the upper half the guard. The 772 bytes go
        // out as seven pieces of 100 and one of 72, so the last piece has offset 700.
        EXPECT_EQ(data[k].words[0],
                  (k * 100u) | (static_cast<uint32_t>(kLxMePatchDataGuard) << 16));
        const size_t n = k < 7 ? 100 : 72;
        EXPECT_EQ(data[k].words.size(), 1 + (n + 3) / 4);
        for (size_t i = 0; i < n; ++i) {
            // Undoes the packing, low byte first: byte 5 of a piece is in word 2 of the command,
            // shifted down by 8.
            received.push_back(static_cast<uint8_t>(data[k].words[1 + i / 4] >> (8 * (i % 4))));
        }
    }
    EXPECT_TRUE(std::equal(received.begin(), received.end(), patch.bytes));
    EXPECT_EQ(received.size(), 772u);
    const std::vector<SentCommand> on = posEng.Commands(47, 22, mark);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].words[0], kLxMePatchGuard);

    Step(11);
    const std::vector<SentCommand> request = posEng.Commands(47, 24, mark);
    ASSERT_EQ(request.size(), 1u);
    // The length to be summed is in the upper half and the start offset, 0, in the lower.
    EXPECT_EQ(request[0].words[0], 772u << 16);

    // The firmware of this ROM sums one byte less than it is sent.
    uint32_t sum = 0;
    for (size_t i = 0; i < 771; ++i) {
        sum += patch.bytes[i];
    }
    // The byte sum fills the lower 24 bits and the CRC the top byte. 771 bytes add up to at most
    // 196605, so the mask cuts nothing off here.
    const uint32_t checksum =
        (sum & 0x00FFFFFFu) | (static_cast<uint32_t>(BitwiseCrc8(patch.bytes, 771)) << 24);
    EXPECT_EQ(init->GetPatchChecksum(), checksum);
    ChipPacket(0x2F, 0x15, {checksum});
    // The right checksum does not start the heartbeat at once; the command follows only after a
    // delay, within the next 11 ms.
    EXPECT_TRUE(posEng.Commands(47, 2).empty());
    Step(11);
    const std::vector<SentCommand> heartbeat = posEng.Commands(47, 2);
    ASSERT_EQ(heartbeat.size(), 1u);
    EXPECT_EQ(heartbeat[0].words[0], 1u | (65535u << 8));

    Heartbeat(5000);
    EXPECT_TRUE(host.Logged("INIT_STAGE L: Initialization complete, starting full ME\n"));
    EXPECT_TRUE(acqMgr.Saw(AI2AM_ASIC_INIT_COMPLETE));
    ASSERT_EQ(posEng.started.size(), 1u);
    EXPECT_EQ(posEng.started[0].chipMs, 5000u);
    EXPECT_EQ(posEng.started[0].nvRamValid, 0);
    EXPECT_EQ(posEng.Commands(47, 50).size(), 1u);
    ASSERT_EQ(posEng.Commands(47, 1).size(), 1u);
    EXPECT_EQ(posEng.Commands(47, 1)[0].words[0], 30000u);
    // Runs past the bring-up's time limit to show that its timer was stopped on completion.
    Step(3000);
    EXPECT_FALSE(acqMgr.Saw(AI2AM_COMMUNICATION_BREAKDOWN));
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(EcpuBringUp, a_patch_checksum_mismatch_ends_the_bring_up_as_a_failure) {
    ReachStageB(1, 0x2012B1F1u);
    ChipPacket(0x2F, 0x15, {0x4240C4C1u});
    EXPECT_EQ(init->GetRomId(), 1u);
    EXPECT_EQ(init->GetPatchLength(), 815u);
    Step(11);
    // One wrong bit is enough to be refused.
    ChipPacket(0x2F, 0x15, {init->GetPatchChecksum() ^ 1u});
    Step(1);
    EXPECT_TRUE(acqMgr.Saw(AI2AM_COMMUNICATION_BREAKDOWN));
    EXPECT_TRUE(host.Logged("INIT_STAGE M: Patch checksum mismatch"));
    EXPECT_FALSE(host.panics.empty());
    // Long enough for the delayed heartbeat command to have gone out if the bring-up were still
    // running.
    Step(100);
    EXPECT_TRUE(posEng.Commands(47, 2).empty());
    Heartbeat(5000);
    EXPECT_TRUE(posEng.started.empty());
}

TEST_F(EcpuBringUp, a_chip_without_patch_skips_to_the_heartbeat_start) {
    ReachStageB(5, 0x200E87F2u);
    EXPECT_TRUE(host.Logged("**** ECPU Patch not required for this ASIC ****\n"));
    EXPECT_TRUE(host.Logged("**** ECPU clock switch not applicable to this ASIC ****\n"));
    EXPECT_TRUE(posEng.Commands(47, 24).empty());
    // This chip is not asked for its ROM checksum, so the flag is set without an answer; otherwise
    // the bring-up would wait for one.
    EXPECT_TRUE(init->IsRomChecksumReceived());
    Step(11);
    EXPECT_EQ(posEng.Commands(47, 2).size(), 1u);
    EXPECT_TRUE(posEng.Commands(47, 23).empty());
}

TEST_F(EcpuBringUp, the_nvram_record_decides_what_the_position_engine_learns_of_the_rtc) {
    struct Case {
        const char* name;
        bool valid;
        uint32_t heartbeatSecondsWord;
        uint8_t consistent;
        // What the RTC ran on since the record's time count.
        double sinceStampMs;
    };
    // NVRAM time (word 2 bits 24-31 + word 3 x 256) / 4096 = 0.0625 s; the
    // heartbeat's RTC is its seconds word x 256 / 4096 s, 6.25 s for 100.
    const Case cases[] = {
        {"invalid", false, 0, 0, 0.0},
        {"valid, chip clock ahead", true, 100, 1, 6187.5},
        {"valid, chip clock behind", true, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        init.reset();
        host.log.clear();
        posEng.started.clear();
        // cfg outlives the rebuilt machine, so a record left by the previous case has to be
        // cleared by hand.
        cfg.nvRam[0] = cfg.nvRam[1] = cfg.nvRam[2] = cfg.nvRam[3] = 0;
        ReachStageB(5, 0x200E87F2u);
        Step(11);
        uint32_t words[4] = {0x1234, 0x5678, 0x00000003u, 1};
        uint8_t bytes[16];
        for (int i = 0; i < 16; ++i) {
            bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
        }
        // The check byte is the inverted CRC of the 16 bytes combined with 0x13, computed while
        // its own place, bits 8 to 15 of word 2, is still 0.
        const auto check = static_cast<uint8_t>(~BitwiseCrc8(bytes, 16) ^ 0x13);
        // For the invalid case all eight bits are inverted, so the result cannot match by chance.
        words[2] |= static_cast<uint32_t>(c.valid ? check : static_cast<uint8_t>(check ^ 0xFF))
                    << 8;
        ChipPacket(0x2F, 0x17, {words[0], words[1], words[2], words[3]});
        Heartbeat(777, c.heartbeatSecondsWord);
        ASSERT_EQ(posEng.started.size(), 1u);
        EXPECT_EQ(posEng.started[0].chipMs, 777u);
        EXPECT_EQ(posEng.started[0].nvRamValid, c.valid ? 1 : 0);
        EXPECT_EQ(posEng.started[0].nvRam[0], c.valid ? 0x1234u : 0u);
        EXPECT_EQ(posEng.started[0].nvRam[1], c.valid ? 0x5678u : 0u);
        EXPECT_EQ(posEng.started[0].rtcValid, c.consistent);
        EXPECT_DOUBLE_EQ(posEng.started[0].rtcTimeMs, c.sinceStampMs);
        EXPECT_EQ(host.Logged("LxAcqMgrInit:  NVRAM data is INVALID: RTC is not available\n"),
                  !c.valid);
    }
}

TEST_F(EcpuBringUp, a_running_rtc_is_captured_before_the_chip_is_started) {
    ReachStageB(5, 0x200E87F2u);
    Step(11);
    const size_t mark = posEng.writes.size();
    // The real-time-clock status: one raw word of id 0x0C, code 0x410C.
    ChipPacket(0x00, 0x0C, {0});
    Step(1);
    EXPECT_TRUE(acqMgr.Saw(AI2AM_ASIC_REFTIMECTR));
    const std::vector<SentCommand> capture = posEng.Commands(47, 43, mark);
    // Two capture commands in a fixed order, 0x44 and then 0x10.
    ASSERT_EQ(capture.size(), 2u);
    EXPECT_EQ(capture[0].words[0], 0x44u);
    EXPECT_EQ(capture[1].words[0], 0x10u);
    Heartbeat(1000);
    // A heartbeat that comes before the capture is answered is ignored; otherwise the position
    // engine would start without the captured time.
    EXPECT_TRUE(host.Logged("Ignore HB : T=T V=F R=F ROM=F\n"));
    // Five words make the code 0x450C; word 3 bit 31 marks the capture valid.
    ChipPacket(0x00, 0x0C, {1500, 0, 3, 0x80000000u, 0});
    EXPECT_EQ(init->GetRtcCaptureTimeMs(), 1500.0);
    Heartbeat(2000);
    ASSERT_EQ(posEng.started.size(), 1u);
    // The time reported is the captured one, not one derived from the heartbeat.
    EXPECT_EQ(posEng.started[0].rtcTimeMs, 1500.0);
}

TEST_F(EcpuBringUp, an_rtc_that_is_off_or_busy_with_sync_in_is_not_captured) {
    struct Case {
        const char* name;
        uint32_t status;
        bool syncIn;
        size_t rtcWords;
    };
    // With bit 24 set the clock is off, and two writes with id 12 are expected instead of a
    // capture. While SYNC_IN is active neither kind of command may be sent.
    const Case cases[] = {
        {"RTC off", 1u << 24, false, 2},
        {"SYNC_IN owns the capture", 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        init.reset();
        ReachStageB(5, 0x200E87F2u);
        Step(11);
        acqMgr.syncInActive = c.syncIn;
        const size_t mark = posEng.writes.size();
        ChipPacket(0x00, 0x0C, {c.status});
        EXPECT_TRUE(posEng.Commands(47, 43, mark).empty());
        const std::vector<SentCommand> rtc = posEng.Commands(0, 12, mark);
        ASSERT_EQ(rtc.size(), c.rtcWords);
        if (c.rtcWords == 2) {
            EXPECT_EQ(rtc[0].words[0], 0x13002980u);
            EXPECT_EQ(rtc[1].words[0], 0x13003180u);
        }
    }
}

TEST_F(EcpuBringUp, a_silent_chip_times_the_bring_up_out) {
    Kind(5);
    Build();
    Dispatch(ME2AS_START_ASIC);
    Step(1);
    // Only the report that opens stage B is sent. The second one is left out, so the revision
    // check has nothing to work on.
    ChipPacket(0x00, 0x00, {0x200E87F2u});
    Step(2);
    // Stops just short of the 2 s limit; the two steps after it cross the limit.
    Step(1999);
    EXPECT_FALSE(acqMgr.Saw(AI2AM_COMMUNICATION_BREAKDOWN));
    Step(2);
    EXPECT_TRUE(host.Logged("INIT_STAGE Error .. timed out waiting for response from ASIC\n"));
    EXPECT_TRUE(acqMgr.Saw(AI2AM_COMMUNICATION_BREAKDOWN));
}

TEST_F(EcpuBringUp, no_start_without_an_rf_kind) {
    // No RF kind is set in cfg, so the start signal must end in one panic with nothing written to
    // the chip.
    Build();
    Dispatch(ME2AS_START_ASIC);
    Step(100);
    EXPECT_TRUE(posEng.writes.empty());
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_TRUE(host.Logged("ERROR :Asic Type Not Supported: Check your RfType\n"));
}

}  // namespace
