/*
 * Feeds byte streams to the packet router and checks what comes out: the messages that reach the
 * manager and the channel tasks, the counters in stats, and the log. ChipFrame() builds a good
 * frame from type, id, sequence number and payload words, and the tests damage, cut or join such
 * frames before handing them over. Frames are dispatched only after the start-up report, so tests
 * of dispatching begin with Start(), which leaves one message in acqMgr.seen and 12 bytes in
 * stats.rxBytes. Counters, log and sequence state persist within a test, so loops over cases reset
 * what they compare.
 */
#include "engine/chip/asic/LxMeAsicPktRouter.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/chip/tests/ChipLinkFixture.h"
#include "engine/frame/LxCrc8.h"
#include "engine/frame/LxMeSignal.h"

namespace {

using PktRouter = ChipLinkTest;

// Lengths run from 0 to 299, so an empty buffer can come up too. The seed is fixed, which makes a
// failing round repeatable.
TEST(LxMeCrc8, table_driven_crc_agrees_with_a_bitwise_one_on_random_buffers) {
    std::mt19937 random(20261221);
    for (int round = 0; round < 500; ++round) {
        std::vector<uint8_t> bytes(random() % 300);
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(random());
        }
        uint8_t acc;
        lxutl_Crc8Init(&acc);
        lxutl_Crc8Update(&acc, bytes.data(), static_cast<uint16_t>(bytes.size()));
        ASSERT_EQ(lxutl_Crc8Get(&acc), BitwiseCrc8(bytes.data(), bytes.size())) << round;
    }
    // Pins the reference routine to a known value. If both routines shared a mistake, the
    // comparison above would still pass.
    uint8_t one = 1;
    EXPECT_EQ(BitwiseCrc8(&one, 1), 0x4D);
}

// A well-formed frame that arrives too early still counts in rxPackets, but parsing it fails and
// no machine sees it. The frame of type 0 and id 0 opens the gate.
TEST_F(PktRouter, nothing_is_dispatched_before_the_start_up_report) {
    Feed(ChipFrame(0x2F, 0x0B, 1, {1, 2, 3, 4, 5}));
    EXPECT_TRUE(acqMgr.seen.empty());
    EXPECT_FALSE(router.IsReady());
    EXPECT_EQ(stats.rxPackets, 1u);
    EXPECT_TRUE(engine.host.Logged("ParseChipData: Parse() failed\n"));

    Feed(ChipFrame(0x00, 0x00, 0, {7}));
    ASSERT_TRUE(router.IsReady());
    ASSERT_EQ(acqMgr.seen.size(), 1u);
    // For type 0 the code is 0x4000 plus the word count times 256 plus the id, so one word with id
    // 0 gives 0x4100.
    EXPECT_EQ(acqMgr.seen[0].code, 0x4100u);
    EXPECT_EQ(acqMgr.seen[0].signal, AI2AM_GOT_PACKET_SEQ_OK);
    EXPECT_EQ(acqMgr.seen[0].word0, 7u);

    Feed(ChipFrame(0x2F, 0x0B, 2, {1, 2, 3, 4, 5}));
    ASSERT_EQ(acqMgr.seen.size(), 2u);
    EXPECT_EQ(acqMgr.seen[1].code, 0x2F0Bu);
    EXPECT_EQ(acqMgr.seen[1].signal, AI2AM_HEARTBEAT);
}

TEST_F(PktRouter, stray_bytes_before_a_start_byte_are_counted_once_and_logged_from_two_on) {
    struct Case {
        std::vector<uint8_t> stray;
        uint32_t malformed;
        bool line;
    };
    // A run of stray bytes is one malformed event whatever its length, so five bytes still count
    // 1. The extra line with the length needs at least two bytes.
    const Case cases[] = {{{0x11}, 1, false}, {{0x11, 0x22}, 1, true}, {{1, 2, 3, 4, 5}, 1, true}};
    for (const Case& c : cases) {
        // Without this reset the second case would log malformed packet #2 and the expected counts
        // would no longer hold.
        stats.Reset();
        engine.host.log.clear();
        Feed(Concat({c.stray, ChipFrame(0x00, 0x00, 0, {1})}));
        EXPECT_EQ(stats.rxMalformed, c.malformed);
        EXPECT_TRUE(engine.host.Logged("SIO:RxERR MF packet #1. Field:SOP Data:11\n") ||
                    engine.host.Logged("Field:SOP Data:01"));
        std::string line = "SIO:RxERR " + std::to_string(c.stray.size()) + " bytes before SOP\n";
        EXPECT_EQ(engine.host.Logged(line), c.line) << c.stray.size();
        EXPECT_EQ(stats.rxPackets, 1u);
    }
}

TEST_F(PktRouter, sixty_seven_words_are_accepted_and_sixty_eight_refused) {
    Start();
    std::vector<uint32_t> words67(67, 0xA5A5A5A5);
    Feed(ChipFrame(0x2F, 0x10, 1, words67));
    ASSERT_EQ(acqMgr.seen.size(), 2u);
    EXPECT_EQ(router.GetWordCount(), 67);

    // The second byte of a frame holds the word count less one. 67 here announces 68 words, one
    // above the limit, and shows up in the log in hex as 43.
    std::vector<uint8_t> tooLong = {0xFE, 67, 0xFD, 0x2F, 0x11, 2};
    Feed(Concat({tooLong, ChipFrame(0x2F, 0x12, 2, {9})}));
    // The refused header, then its remaining bytes as garbage before the
    // next start byte.
    EXPECT_EQ(stats.rxMalformed, 2u);
    EXPECT_TRUE(engine.host.Logged("SIO:RxERR MF packet #1. Field:Length Data:43\n"));
    // The frame after the refused header still gets through.
    ASSERT_EQ(acqMgr.seen.size(), 3u);
    EXPECT_EQ(acqMgr.seen[2].code, 0x2F12u);
}

TEST_F(PktRouter, bad_header_and_end_bytes_lose_only_their_frame) {
    Start();
    // The third byte must be 0xFD to end the header; 0x77 breaks that. The second frame is damaged
    // in its last byte instead. Each costs two counts, one for the bad field and one for the bytes
    // skipped afterwards, so 2 * 2 = 4.
    std::vector<uint8_t> badEoh = {0xFE, 0x00, 0x77};
    std::vector<uint8_t> badEop = ChipFrame(0x2F, 0x20, 1, {5});
    badEop.back() = 0x00;
    Feed(Concat({badEoh, badEop, ChipFrame(0x2F, 0x21, 2, {6})}));
    // Each bad frame, and the rest of it skipped as garbage.
    EXPECT_EQ(stats.rxMalformed, 4u);
    EXPECT_TRUE(engine.host.Logged("Field:EOH Data:77\n"));
    EXPECT_TRUE(engine.host.Logged("Field:EOP Data:00\n"));
    ASSERT_EQ(acqMgr.seen.size(), 2u);
    EXPECT_EQ(acqMgr.seen[1].code, 0x2F21u);
}

TEST_F(PktRouter, a_frame_with_a_bad_crc_split_over_two_chunks_is_reparsed_from_the_next_start) {
    Start();
    const std::vector<uint8_t> g = ChipFrame(0x2F, 0x31, 1, {0x01020304});
    const std::vector<uint8_t> h = ChipFrame(0x2F, 0x32, 2, {0x05060708});
    // A two-word header whose body swallows frame g; its CRC byte is g's end
    // byte, which does not match.
    std::vector<uint8_t> chunk1 = {0xFE, 0x01, 0xFD};
    // Two words mean 3 bytes of type, id and sequence number, 8 of payload and then the CRC, which
    // is exactly the 12 bytes of g. The cut falls in the middle of g, so when the CRC fails, its
    // first half is no longer in the current chunk and has to come from what the router buffered.
    chunk1.insert(chunk1.end(), g.begin(), g.begin() + 6);
    std::vector<uint8_t> chunk2(g.begin() + 6, g.end());
    chunk2.insert(chunk2.end(), h.begin(), h.end());

    EXPECT_EQ(Feed(chunk1), 0);
    EXPECT_EQ(Feed(chunk2), 1);
    EXPECT_EQ(stats.rxCrcErrors, 1u);
    EXPECT_TRUE(engine.host.Logged("Uh oh! Recursive call"));
    // Bytes that are parsed a second time are not counted again: 12 + 9 + 18 = 39.
    EXPECT_EQ(stats.rxBytes, 12u + chunk1.size() + chunk2.size());
    ASSERT_EQ(acqMgr.seen.size(), 3u);
    EXPECT_EQ(acqMgr.seen[1].code, 0x2F31u);
    EXPECT_EQ(acqMgr.seen[1].word0, 0x01020304u);
    EXPECT_EQ(acqMgr.seen[2].code, 0x2F32u);
    EXPECT_EQ(acqMgr.seen[2].signal, AI2AM_GOT_PACKET_SEQ_OK);
}

TEST_F(PktRouter, a_bad_crc_within_one_chunk_resumes_after_its_start_byte) {
    Start();
    std::vector<uint8_t> bad = ChipFrame(0x2F, 0x40, 1, {1});
    // The CRC is the last byte but one, just before the end byte. A single flipped bit is enough
    // for a mismatch.
    bad[bad.size() - 2] ^= 0x01;
    Feed(Concat({bad, ChipFrame(0x2F, 0x41, 2, {2})}));
    EXPECT_EQ(stats.rxCrcErrors, 1u);
    EXPECT_TRUE(engine.host.Logged("SIO:RxERR: CRC ch 47 rx:"));
    ASSERT_EQ(acqMgr.seen.size(), 2u);
    EXPECT_EQ(acqMgr.seen[1].code, 0x2F41u);
}

TEST_F(PktRouter, a_frame_in_small_pieces_parses_as_one) {
    Start();
    std::vector<uint8_t> f = ChipFrame(0x2F, 0x42, 1, {1, 2, 3});
    // With one byte per call, the parse state and the partial frame have to survive from call to
    // call. Three words make a frame of 8 + 3 * 4 = 20 bytes, each counted once.
    for (uint8_t byte : f) {
        router.ParseChipData(&byte, 1);
    }
    ASSERT_EQ(acqMgr.seen.size(), 2u);
    EXPECT_EQ(acqMgr.seen[1].code, 0x2F42u);
    EXPECT_EQ(stats.rxBytes, 12u + f.size());
}

TEST_F(PktRouter, sequence_numbers_run_to_255_then_1_and_0_is_always_in_sequence) {
    Start();
    const uint8_t index = router.GetSeqIndex(0x2F);
    EXPECT_EQ(index, 15);
    for (int seq = 0; seq <= 255; ++seq) {
        Feed(ChipFrame(0x2F, 0x50, static_cast<uint8_t>(seq), {0}));
    }
    // After 255 the expected number wraps to 1, not 0, because 0 is accepted at any time and marks
    // a fresh start.
    EXPECT_EQ(router.GetExpectedSeq(index), 1);
    Feed(ChipFrame(0x2F, 0x50, 1, {0}));
    // Number 2 would be due here, yet 0 is no error.
    Feed(ChipFrame(0x2F, 0x50, 0, {0}));
    EXPECT_EQ(stats.rxSeqErrors, 0u);
    for (const auto& s : acqMgr.seen) {
        EXPECT_EQ(s.signal, AI2AM_GOT_PACKET_SEQ_OK);
    }
}

TEST_F(PktRouter, an_out_of_sequence_packet_is_dispatched_as_seq_no_with_its_drop_count) {
    Start();
    Feed(ChipFrame(0x2F, 0x51, 0, {0}));
    // Number 0 makes 1 the next one expected. 5 arrives instead, so 5 - 1 = 4 packets count as
    // dropped. The packet itself is still delivered, only with a different signal.
    Feed(ChipFrame(0x2F, 0x52, 5, {0}));
    ASSERT_EQ(acqMgr.seen.size(), 3u);
    EXPECT_EQ(acqMgr.seen[2].signal, AI2AM_GOT_PACKET_SEQ_NO);
    EXPECT_EQ(stats.rxSeqErrors, 1u);
    EXPECT_TRUE(
        engine.host.Logged("SIO:RxERR: Sequence error ch 47 seq 5 (expected 1) dropped 4\n"));
    // A heartbeat out of sequence is still a heartbeat.
    Feed(ChipFrame(0x2F, 0x0B, 9, {0, 0, 0, 0, 0}));
    EXPECT_EQ(acqMgr.seen.back().signal, AI2AM_HEARTBEAT);
}

// Heartbeats and kill confirmations always count as in sequence: they are
// neither counted nor logged as sequence errors when their number is off.
TEST_F(PktRouter, packets_that_always_count_as_in_sequence_are_not_sequence_errors) {
    RecordingMachine& task2 = AddTask(2);
    RecordingMachine& task5 = AddTask(5);
    Start();
    struct Case {
        const char* label;
        std::vector<uint8_t> opening;  // the packet before, on the same index
        std::vector<uint8_t> offBeat;  // number 7, not the one expected
        RecordingMachine* to;
        uint8_t signal;
        uint32_t seqErrors;
    };
    // After the opening packet 2 is expected, or 1 in the last row, so number 7 is off in each
    // case. The second kill row uses another channel because a confirmed kill holds its channel
    // back until number 0. The last row opens with 0, which is accepted whatever number the
    // heartbeat row left as expected on the same index.
    const Case cases[] = {
        {"kill confirmed", ChipFrame(0x23, 0x01, 1, {0}), ChipFrame(0x23, 0xFF, 7, {0x05}), &task2,
         AI2DSP_GOT_PACKET_SEQ_OK, 0},
        {"kill confirmed, second code", ChipFrame(0x26, 0x01, 1, {0}),
         ChipFrame(0x26, 0xFF, 7, {0x0B}), &task5, AI2DSP_GOT_PACKET_SEQ_OK, 0},
        {"heartbeat", ChipFrame(0x2F, 0x40, 1, {0}), ChipFrame(0x2F, 0x0B, 7, {0, 0, 0, 0, 0}),
         &acqMgr, AI2AM_HEARTBEAT, 0},
        {"ordinary packet", ChipFrame(0x2F, 0x41, 0, {0}), ChipFrame(0x2F, 0x42, 7, {0}), &acqMgr,
         AI2AM_GOT_PACKET_SEQ_NO, 1},
    };
    for (const Case& c : cases) {
        Feed(c.opening);
        // Resetting after the opening packet leaves only the second packet in the counts and the
        // log.
        stats.Reset();
        engine.host.log.clear();
        size_t before = c.to->seen.size();
        Feed(c.offBeat);
        ASSERT_EQ(c.to->seen.size(), before + 1) << c.label;
        EXPECT_EQ(c.to->seen.back().signal, c.signal) << c.label;
        EXPECT_EQ(stats.rxPackets, 1u) << c.label;
        EXPECT_EQ(stats.rxSeqErrors, c.seqErrors) << c.label;
        EXPECT_EQ(engine.host.CountLogged("SIO:RxERR: Sequence error"), c.seqErrors) << c.label;
    }
}

TEST_F(PktRouter, routes_by_type_to_the_manager_or_the_task_of_the_channel) {
    RecordingMachine& task0 = AddTask(0);
    RecordingMachine& task17 = AddTask(17);
    Start();
    struct Case {
        bool alternate;
        uint8_t type;
        uint8_t id;
        uint16_t words;
        RecordingMachine* to;
        uint32_t code;
        uint8_t signal;
    };
    // The low five bits of the type give the channel, counted from one: 0x21 and 0x01 reach task
    // 0, 0x12 reaches task 17. For types 0x01, 0x03 and 0x12 the code is 0x8000 plus the word
    // count times 256 plus the id, so 40 words with id 0x23 give 0xA823. Type 0x21 keeps its own
    // value as the high byte of the code, and a type 0x32 packet is coded with 0x21 as well.
    const Case cases[] = {
        {false, 0x21, 0x05, 1, &task0, 0x2105, AI2DSP_GOT_PACKET_SEQ_OK},
        {false, 0x01, 0x07, 3, &task0, 0x8307, AI2DSP_GOT_PACKET_SEQ_OK},
        {false, 0x12, 0x07, 2, &task17, 0x8207, AI2DSP_GOT_PACKET_SEQ_OK},
        {false, 0x03, 0x23, 40, &acqMgr, 0xA823, AI2AM_GOT_PACKET_SEQ_OK},
        {false, 0x12, 0x23, 16, &acqMgr, 0x9023, AI2AM_GOT_PACKET_SEQ_OK},
        // Without the alternate flag, types from 0x30 on belong to the manager.
        {false, 0x32, 0x0F, 2, &acqMgr, 0x210F, AI2AM_GOT_PACKET_SEQ_OK},
        {true, 0x32, 0x0F, 2, &task17, 0x210F, AI2DSP_IQ_DUMP},
        {true, 0x3F, 0x0B, 5, &acqMgr, 0x2F0B, AI2AM_HEARTBEAT},
        {false, 0x30, 0x10, 2, &acqMgr, 0x3210, AI2AM_GOT_PACKET_SEQ_OK},
        {false, 0x3E, 0x10, 2, &acqMgr, 0x2110, AI2AM_GOT_PACKET_SEQ_OK},
        {true, 0x3E, 0x10, 2, &acqMgr, 0x3210, AI2AM_GOT_PACKET_SEQ_OK},
        {false, 0x38, 0x04, 1, &acqMgr, 0x5104, AI2AM_GOT_PACKET_SEQ_OK},
        {false, 0x00, 0x00, 37, &acqMgr, 0x6500, AI2AM_GLOBAL_DUMP},
    };
    for (const Case& c : cases) {
        // The flag is changed between frames on a running router, so it has to be looked up for
        // each packet. Type 0x32 goes to the manager without it and to task 17 with it.
        cfg.alternateType = c.alternate ? 1 : 0;
        size_t before = c.to->seen.size();
        // Sequence number 0 is accepted whatever came before, which keeps the rows independent of
        // each other.
        Feed(ChipFrame(c.type, c.id, 0, std::vector<uint32_t>(c.words, 0)));
        ASSERT_EQ(c.to->seen.size(), before + 1) << std::hex << c.code;
        EXPECT_EQ(c.to->seen.back().code, c.code);
        EXPECT_EQ(c.to->seen.back().signal, c.signal) << std::hex << c.code;
    }
    cfg.alternateType = 0;
    // Type 0x20 is dropped; a channel field above 18 never reaches a task.
    size_t all = acqMgr.seen.size() + task0.seen.size() + task17.seen.size();
    Feed(ChipFrame(0x20, 0x01, 0, {0}));
    cfg.alternateType = 1;
    Feed(ChipFrame(0x33, 0x01, 0, {0}));
    cfg.alternateType = 0;
    // An unchanged sum over the three receivers shows that neither frame was delivered. With the
    // flag set, type 0x33 yields channel 0x33 & 0x1F = 19, one above the highest.
    EXPECT_EQ(acqMgr.seen.size() + task0.seen.size() + task17.seen.size(), all);
    EXPECT_TRUE(engine.host.Logged("Packet Ch(19) >= MAX_ECPU_CHANNELS(18)"));
    // Suspended task dispatch.
    router.SetDspDispatchSuspended(true);
    Feed(ChipFrame(0x21, 0x05, 0, {0}));
    // The two messages come from the first two rows of the table; the frame fed while suspended
    // adds none.
    EXPECT_EQ(task0.seen.size(), 2u);
}

TEST_F(PktRouter, after_a_kill_confirmation_the_channel_is_dropped_until_sequence_zero) {
    RecordingMachine& task2 = AddTask(2);
    Start();
    Feed(ChipFrame(0x23, 0x01, 1, {0}));
    ASSERT_EQ(task2.seen.size(), 1u);
    // Kill confirmation: id 0xFF with first byte 0x05.
    Feed(ChipFrame(0x23, 0xFF, 2, {0x05}));
    ASSERT_EQ(task2.seen.size(), 2u);
    EXPECT_EQ(task2.seen[1].code, 0x2205u);
    // The query takes the channel counted from one: type 0x23 is channel 3, although its task is
    // number 2.
    EXPECT_TRUE(router.IsAlgoChangePending(3));
    // Packets held back still move the sequence on. Number 3 is dropped but makes 4 the next
    // expected, which is what the log line for number 9 reports.
    Feed(ChipFrame(0x23, 0x02, 3, {0}));
    Feed(ChipFrame(0x23, 0x03, 9, {0}));
    EXPECT_EQ(task2.seen.size(), 2u);
    EXPECT_TRUE(engine.host.Logged("Seq err (algo change) ch 35 seq 9 (expected 4)"));
    // Chip-wide packets are never held back.
    Feed(ChipFrame(0x2F, 0x60, 1, {0}));
    EXPECT_EQ(acqMgr.seen.back().code, 0x2F60u);
    // Number 0 lifts the hold and is itself delivered, so the first packet of the new sequence is
    // not lost.
    Feed(ChipFrame(0x23, 0x04, 0, {0}));
    ASSERT_EQ(task2.seen.size(), 3u);
    EXPECT_EQ(task2.seen[2].code, 0x2104u);
    EXPECT_FALSE(router.IsAlgoChangePending(3));
}

TEST_F(PktRouter, an_eram_dump_passes_an_algorithm_change) {
    RecordingMachine& task4 = AddTask(4);
    Start();
    // Puts the channel of type 0x25 on hold without a kill confirmation; the argument is the type
    // byte, not the channel. Id 0x1B gets through although its number is 7 and not 0.
    router.MarkAlgoChange(0x25);
    Feed(ChipFrame(0x25, 0x1B, 7, {0}));
    ASSERT_EQ(task4.seen.size(), 1u);
    EXPECT_EQ(task4.seen[0].code, 0x211Bu);
}

TEST_F(PktRouter, a_raw_packet_with_sixty_four_words_is_malformed_not_an_assertion) {
    Start();
    // The word count is part of the code from bit 8 up. 63 words give 0x4000 + 0x3F00 + 1 =
    // 0x7F01, but 64 would give 0x8001, which runs into the codes of other types. The packet is
    // therefore refused, and only the message from Start() has been seen.
    Feed(ChipFrame(0x00, 0x01, 0, std::vector<uint32_t>(64, 0)));
    EXPECT_EQ(acqMgr.seen.size(), 1u);
    EXPECT_EQ(stats.rxMalformed, 1u);
    EXPECT_TRUE(engine.host.panics.empty());
    Feed(ChipFrame(0x00, 0x01, 0, std::vector<uint32_t>(63, 0)));
    EXPECT_EQ(acqMgr.seen.back().code, 0x7F01u);
}

TEST_F(PktRouter, chip_reports_of_errors_in_host_frames_are_counted) {
    Start();
    // Id 0xFD reports a CRC error. Id 0xFF is shared with the kill confirmations, and its first
    // word tells them apart: 0x06 is a sequence error, 0x05 a kill. A type 0x20 packet is not
    // dispatched, but its report still counts.
    Feed(ChipFrame(0x20, 0xFD, 0, {0}));
    Feed(ChipFrame(0x2A, 0xFD, 0, {0}));
    Feed(ChipFrame(0x2A, 0xFF, 0, {0x06}));
    EXPECT_EQ(stats.txCrcErrors, 2u);
    EXPECT_EQ(stats.txSeqErrors, 1u);
    EXPECT_TRUE(engine.host.Logged("SIO:TxERR: CRC Error: Type 0x20fd  ch 32\n"));
    EXPECT_TRUE(engine.host.Logged("SIO:TxERR: SEQ Error: Type 0x2206  ch 42\n"));
}

TEST_F(PktRouter, an_acknowledgement_turns_the_stamp_into_a_latency) {
    Start();
    engine.host.nowMs = 1000;
    // Index 4 is the channel of type 0x25 counted from zero. The stamp has to be set before the
    // acknowledgement arrives; 1600 - 1000 = 600 ms then lands in bin 2.
    stats.StampTx(4);
    engine.host.nowMs = 1600;
    Feed(ChipFrame(0x25, 0x16, 0, {0}));
    EXPECT_EQ(stats.latencyBins[2], 1u);
}

TEST_F(PktRouter, ecpu_debug_prints_by_their_first_word) {
    Start();
    struct Case {
        uint8_t type;
        std::vector<uint32_t> words;
        const char* line;
    };
    // The first word selects the format. In the CORDIC and GENERIC lines len counts the words
    // after it, so five words print 04 and three print 02; the STARTCOP line shows 04 for four
    // words. GENERIC also prints a line of eight words, filled up with zeros, which is why the
    // same input appears twice.
    const Case cases[] = {
        {0x2F,
         {1, 0xA, 0xB, 0xC},
         "<dbgECPU ch=15,len=04,id=01(STARTCOP)> <instr=0000000a> <ppcop=0000000b>  "
         "<smpbit=0000000c>\n"},
        {0x2F,
         {2, 1, 2, 3, 4},
         "<dbgECPU ch=15,len=04,id=02(CORDIC)> CdpSum=0x00000001 CcpSum=0x00000002 "
         "angle=0x00000003 mag=0x00000004\n"},
        {0x2F, {9, 0xAA, 0xBB}, "<dbgECPU ch=15,len=02,id=09(GENERIC)>\n"},
        {0x2F,
         {9, 0xAA, 0xBB},
         "<dbgECPU> 000000AA 000000BB 00000000 00000000 00000000 00000000 00000000 00000000\n"},
    };
    for (const Case& c : cases) {
        engine.host.log.clear();
        Feed(ChipFrame(c.type, 0xFC, 0, c.words));
        EXPECT_TRUE(engine.host.Logged(c.line)) << c.line << "\n--\n" << engine.host.log;
    }
    // A channel's debug print goes to its task as well.
    RecordingMachine& task = AddTask(1);
    engine.host.log.clear();
    Feed(ChipFrame(0x22, 0xFC, 0, {7}));
    EXPECT_TRUE(engine.host.Logged("<dbgECPU ch=02,len=00,id=07(GENERIC)>\n"));
    EXPECT_EQ(task.seen.size(), 1u);
}

TEST_F(PktRouter, dumps_the_chunk_it_is_given) {
    std::vector<uint8_t> chunk(20, 0xAB);
    Feed(chunk);
    EXPECT_TRUE(engine.host.Logged("ParseChipData: input buffer[20]\n"));
    EXPECT_TRUE(engine.host.Logged("ParseChipData: enter[20]\n"));
    EXPECT_TRUE(engine.host.Logged("AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB ...\n"));
    // The shortened dump ends in "..." after its sixteenth byte and so does not match this string,
    // which leaves exactly one full line of sixteen.
    EXPECT_EQ(engine.host.CountLogged("AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB \n"), 1u);
    EXPECT_TRUE(engine.host.Logged(" AB AB AB AB \n"));
    EXPECT_TRUE(engine.host.Logged(
        "ParseChipData: called with usSize = 20, ulRemainingBytes = 0, state = 0.0\n"));
}

TEST_F(PktRouter, zero_tolerance_skips_one_zero_byte_silently) {
    router.SetZeroTolerance(true);
    Feed(Concat({{0x00}, ChipFrame(0x00, 0x00, 0, {1})}));
    EXPECT_EQ(stats.rxMalformed, 0u);
    router.SetZeroTolerance(false);
    // With the setting off, the same stream has one stray byte before its start byte. A total of 1
    // also confirms that the first pass added nothing.
    Feed(Concat({{0x00}, ChipFrame(0x00, 0x00, 0, {1})}));
    EXPECT_EQ(stats.rxMalformed, 1u);
}

TEST_F(PktRouter, a_disabled_router_takes_nothing) {
    router.Disable();
    // Even the start-up report has no effect here, and its bytes are not added to rxBytes.
    EXPECT_EQ(Feed(ChipFrame(0x00, 0x00, 0, {1})), 0);
    EXPECT_EQ(stats.rxBytes, 0u);
    EXPECT_FALSE(router.IsReady());
}

TEST_F(PktRouter, flushing_pushes_a_pending_frame_out_of_the_parser) {
    Start();
    ASSERT_TRUE(router.IsReady());
    // Seven of the twelve bytes of a one-word frame, which leaves the parser waiting inside the
    // payload.
    Feed({0xFE, 0x00, 0xFD, 0x00, 0x00, 0x00, 0x12});
    // Zeros end the half frame (its CRC or end byte cannot match); the
    // start-up report has to come again before anything is dispatched.
    EXPECT_EQ(router.FlushRxBuffer(), 0);
    EXPECT_FALSE(router.IsReady());
    EXPECT_EQ(router.GetParseState(), 0);
    EXPECT_EQ(router.FlushRxBuffer(), 0);  // nothing buffered
    const size_t before = acqMgr.seen.size();
    Feed(ChipFrame(0x2F, 0x44, 0, {1}));
    EXPECT_EQ(acqMgr.seen.size(), before);
    Start();
    // The one new message is the start-up report itself. The 0x2F frame fed before it is lost, not
    // delivered late.
    EXPECT_EQ(acqMgr.seen.size(), before + 1);
}

// Good frames with garbage between them, cut into chunks at random places:
// however the stream is cut, every good frame comes through once, in order.
TEST_F(PktRouter, every_good_frame_survives_any_chunking_and_interleaved_garbage) {
    std::mt19937 random(777);
    Start();
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> stream;
        std::vector<uint32_t> sent;
        for (int k = 0; k < 6; ++k) {
            // Garbage that holds no start byte, and sometimes a broken frame
            // start (a start byte with a refused length).
            for (int g = random() % 5; g > 0; --g) {
                uint8_t b = static_cast<uint8_t>(random());
                // A stray 0xFE would open a frame of unknown length that might still be unfinished
                // when the round is checked, so it is replaced.
                stream.push_back(b == 0xFE ? 0x11 : b);
            }
            switch (random() % 4) {
                case 0:  // a refused length
                    stream.push_back(0xFE);
                    stream.push_back(0xF0);
                    break;
                case 1:  // a header whose body swallows the next frame's start
                    stream.push_back(0xFE);
                    // With two words announced, the CRC is read from the twelfth byte after this
                    // header. The shortest frame has twelve bytes, so the mismatch shows before
                    // the stream ends. A larger length could leave the last frame of a round still
                    // waiting in the parser.
                    stream.push_back(0x01);
                    stream.push_back(0xFD);
                    break;
                default:
                    break;
            }
            // The tag is unique because k stays below 16, and each payload word carries it, so
            // word0 identifies the frame. Sequence numbers are random, so the signal is not
            // compared.
            uint32_t tag = static_cast<uint32_t>(round * 16 + k);
            std::vector<uint32_t> words(1 + random() % 8, tag);
            std::vector<uint8_t> f =
                ChipFrame(0x2F, 0x70, static_cast<uint8_t>(1 + random() % 200), words);
            stream.insert(stream.end(), f.begin(), f.end());
            sent.push_back(tag);
        }
        const size_t before = acqMgr.seen.size();
        size_t at = 0;
        while (at < stream.size()) {
            // Pieces of 1 to 40 bytes cut frames of 12 to 40 bytes at arbitrary places, and one
            // piece can also span two frames.
            size_t n = 1 + random() % 40;
            n = std::min(n, stream.size() - at);
            router.ParseChipData(stream.data() + at, static_cast<uint16_t>(n));
            at += n;
        }
        ASSERT_EQ(acqMgr.seen.size(), before + sent.size()) << round;
        for (size_t k = 0; k < sent.size(); ++k) {
            EXPECT_EQ(acqMgr.seen[before + k].word0, sent[k]) << round;
        }
    }
    // Makes sure the random streams did reach the CRC failure and the reparse, without which the
    // loop would prove much less.
    EXPECT_GT(stats.rxCrcErrors, 0u);
    EXPECT_TRUE(engine.host.Logged("Uh oh! Recursive call"));
}

// Random bytes and damaged frames, under the sanitizers: the parser neither
// reads nor writes outside its buffers and keeps its counters consistent.
TEST_F(PktRouter, survives_random_and_damaged_input) {
    std::mt19937 random(4242);
    RecordingMachine& task = AddTask(5);
    Start();
    // Starts with the 12 bytes of the start-up report that Start() has fed.
    uint32_t fed = 12;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> chunk;
        switch (random() % 3) {
            case 0:
                chunk.resize(random() % 269);
                for (uint8_t& b : chunk) b = static_cast<uint8_t>(random());
                break;
            case 1: {
                std::vector<uint32_t> words(1 + random() % 67);
                for (uint32_t& w : words) w = static_cast<uint32_t>(random());
                chunk = ChipFrame(static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                  static_cast<uint8_t>(random()), words);
                // Overwrites up to three bytes anywhere in the frame, so the header, payload, CRC
                // or end byte may be hit, or nothing at all.
                for (int k = random() % 4; k > 0; --k) {
                    chunk[random() % chunk.size()] = static_cast<uint8_t>(random());
                }
                // A frame of 67 words has 8 + 67 * 4 = 276 bytes. Cutting it to 268 leaves an
                // unfinished frame that runs into the next chunk.
                if (chunk.size() > 268)
                    chunk.resize(268);
                break;
            }
            default:
                // An undamaged frame for channel 6, which is task 5. Number 0 also lifts any hold
                // that random input may have put on the channel, so the task can keep receiving.
                chunk = ChipFrame(0x26, static_cast<uint8_t>(random()), 0, {1, 2});
                break;
        }
        Feed(chunk);
        fed += static_cast<uint32_t>(chunk.size());
        // The word count must stay within the limit after each chunk, whatever length the damaged
        // headers announced.
        ASSERT_LE(router.GetWordCount(), 67);
    }
    EXPECT_GE(stats.rxBytes, fed);
    EXPECT_GT(task.seen.size(), 0u);
    EXPECT_GT(stats.rxMalformed + stats.rxCrcErrors, 0u);
}

}  // namespace
