/*
 * Drives a tracking task from the outside, with packets and timeouts dispatched to its state
 * machine, and from the inside, by calling single steps and reading its fields. Tests that
 * dispatch start the task first, and those that send a track packet the task should accept also
 * give it a trigger time. Many of the others build a fresh task for each row of a table, so that
 * counters and pending kills from one row cannot leak into the next. Limits are mostly checked
 * from both sides, with one value that just passes and one that just fails.
 */
#include "engine/tracking/LxDspTrk.h"

#include <cmath>

#include "engine/tracking/LxDspTrkBuf.h"
#include "engine/tracking/LxMeDspFilter.h"
#include "engine/tracking/lxme_viterbi.h"
#include "engine/tracking/tests/TaskTestSupport.h"
#include "engine/tracking/tests/TrackPacketSupport.h"

namespace {

// A tracking task whose packet interval (in seconds) the test sets.
class ScriptedTrk : public LxDspTrk {
  public:
    using LxDspTrk::LxDspTrk;
    // The packet is ignored: the interval is turned from seconds into ticks of the task's own
    // clock, so a test can choose any interval, even one that a well-formed packet would not give.
    double ProcessChanTime(const LxMeRspPacket&) override { return interval * HsClkHz(); }
    double interval = 1.0;
};

// Keeps the words and the packet as members, so that what the packet was given a pointer to
// outlives the dispatch. Each Send overwrites both, so only the latest packet is available.
class Track : public TaskTest {
  protected:
    // A packet of a code as the chip addresses it: channel number plus one.
    // A track packet is a well-formed one of a strong signal.
    void Send(QHsm& machine, uint32_t code, uint8_t channelByte) {
        words_ = code == LxDspTrk::kTrackCode ? TrackPacketSpec().Words()
                                              : std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0};
        packet_.Set(code, static_cast<uint16_t>(words_.size()), channelByte, words_.data());
        // The event carries only a signal, so the packet is put where the chip interface offers it
        // before the dispatch. It is taken away again afterwards, so that a later signal such as a
        // timeout cannot find an old packet there.
        chipIf.current = &packet_;
        const LxHsmEvent e = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
        machine.Dispatch(&e);
        chipIf.current = nullptr;
    }
    // Gives the channel byte that this task answers to. One more than this addresses the next
    // channel, which the tests use for a packet the task must ignore.
    uint8_t Own() const { return static_cast<uint8_t>(task.channel + 1); }

    std::vector<uint32_t> words_;
    LxMeRspPacket packet_;
};

TEST_F(Track, times_out_after_entry_then_after_each_trigger_or_track_packet) {
    ScriptedTrk trk(&task, LxSet32(), 0);
    trk.StartTask();
    EXPECT_EQ(trk.algorithm_, 8u);
    // The start allows 4500 ms for the first packet; a trigger or a track packet then sets the
    // longer 6500 ms.
    EXPECT_EQ(trk.ChannelTimer().GetIntervalMs(), 4500u);
    Send(trk, LxDspTrk::kTriggerCode, Own());
    EXPECT_EQ(trk.ChannelTimer().GetIntervalMs(), 6500u);
    // Disarmed by hand, so that a running timer after the next packet can only have been armed by
    // that packet.
    trk.ChannelTimer().Disarm();
    // A track packet needs a trigger time that is not negative; with a negative one it fails the
    // track, as the next test shows.
    trk.trigTime_ = 10.0;
    Send(trk, LxDspTrk::kTrackCode, Own());
    EXPECT_EQ(trk.GetState(), LxDspTrk::kRunning);
    EXPECT_EQ(trk.ChannelTimer().GetIntervalMs(), 6500u);
    EXPECT_EQ(trk.ChannelTimer().GetState(), LxHsmTimer::kOneShot);

    // A packet for another channel neither counts nor re-arms.
    trk.ChannelTimer().Disarm();
    Send(trk, LxDspTrk::kTrackCode, static_cast<uint8_t>(Own() + 1));
    EXPECT_EQ(trk.ChannelTimer().GetState(), LxHsmTimer::kDisarmed);
    EXPECT_EQ(trk.GetState(), LxDspTrk::kRunning);

    // The timeout fails the track: it posts the no-energy message exactly once and leaves an N as
    // the third character of the status text.
    Signal(trk, DSP2DSP_CHAN_TIMEOUT);
    EXPECT_EQ(trk.GetState(), LxDspTrk::kWaitToBeKilled);
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_EQ(trk.status_.ToString()[2], 'N');
}

TEST_F(Track, track_packet_before_any_trigger_fails_the_track_and_waits) {
    ScriptedTrk trk(&task, LxSet32(), 0);
    trk.StartTask();
    // Checks the precondition: a started task has a negative trigger time until a trigger sets it,
    // and the failure below depends on that.
    ASSERT_LT(trk.trigTime_, 0.0);
    Send(trk, LxDspTrk::kTrackCode, Own());
    EXPECT_EQ(trk.status_.ToString()[0], 'T');
    EXPECT_EQ(trk.GetState(), LxDspTrk::kWaitToBeKilled);
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 1u);
    // Nothing more reaches a failed track.
    Send(trk, LxDspTrk::kTrackCode, Own());
    Signal(trk, DSP2DSP_CHAN_TIMEOUT);
    EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 1u);
}

TEST_F(Track, glonass_odd_bit_position_moves_to_the_next_even_one) {
    struct Case {
        uint8_t in;
        uint8_t out;
        double shiftS;
    };
    const double d = 2e-6;
    // Positions run from 0 to 199 and one step lasts 10 ms of the signal's time, shortened by the
    // Doppler d. So 199 goes on to 200, which wraps to 0, and the time moves by 0.01 * (1 - 2e-6)
    // = 0.00999998 s. Even positions keep both values. 255 is odd but is left alone, as it means
    // that no position is known.
    const Case cases[] = {{199, 0, 0.01 * (1 - d)},
                          {1, 2, 0.01 * (1 - d)},
                          {198, 198, 0.0},
                          {0, 0, 0.0},
                          {255, 255, 0.0}};
    for (const Case& c : cases) {
        uint8_t b = c.in;
        double t = 100.0;
        LxDspTrk::RealignGlnsBit(&b, &t, d);
        EXPECT_EQ(b, c.out) << int(c.in);
        EXPECT_DOUBLE_EQ(t, 100.0 + c.shiftS) << int(c.in);
    }

    task.svId = 60;
    // Data wipe-off is the chip's: without its switch a start keeps no bit
    // position.
    cfg.glonassWipeOff = 1;
    ScriptedTrk trk(&task, LxSet32(), 0);
    trk.StartTask();
    // Takes the same path through a whole start: position 199 becomes 0 and the trigger moves with
    // it, which shows that the start realigns before it stores either value.
    trk.StartTrack(200.0, d, 199);
    EXPECT_EQ(trk.bitPosition_, 0);
    EXPECT_DOUBLE_EQ(trk.startTriggerS_, 200.0 + 0.01 * (1 - d));
    EXPECT_NE(trk.signalFlags_ & LxDspBase::kSigGlnsWipeOff, 0u);
    // Restarts the same task without a bit position. The wipe-off flag set by the start before
    // must be cleared, and the flag for wipe-off from aiding must not take its place.
    trk.StartTrack(200.0, d, 255);
    EXPECT_EQ(trk.signalFlags_ & (LxDspBase::kSigGlnsWipeOff | LxDspBase::kSigGlnsWipeOffFromAid),
              0u);
}

// The search object's half-bit request moves an SBAS track's start trigger
// by a millisecond of the signal's time (half a 2 ms symbol); GPS tracks
// start where the window says.
TEST_F(Track, a_half_bit_request_moves_only_an_sbas_trigger) {
    struct Case {
        uint8_t svId;
        uint8_t flag;
        double shiftS;
    };
    // The shift is a millisecond as sent, so at the receiver it shrinks by the Doppler at the
    // centre of the search window.
    const double d = task.window.dopplerCentre;
    const Case cases[] = {{40, 1, 0.001 * (1.0 - d)}, {40, 0, 0.0}, {5, 1, 0.0}};
    for (const Case& c : cases) {
        task.svId = c.svId;
        // Builds and starts a new track for each flag, since the flag has to be in the task before
        // the start works out the trigger.
        auto startTrigger = [&](uint8_t flag) {
            task.continuousTrackFlag = flag;
            ScriptedTrk trk(&task, LxSet32(), 0);
            trk.StartTask();
            return trk.startTriggerS_;
        };
        // The start without the flag is taken for the same satellite as the reference, so the
        // check sees only what the flag adds and need not know how the window gives the trigger.
        const double unshifted = startTrigger(0);
        EXPECT_DOUBLE_EQ(startTrigger(c.flag), unshifted + c.shiftS)
            << int(c.svId) << " flag " << int(c.flag);
    }
}

// The coded SBAS stream of a pseudo-random message, as a transmitter
// sends it: register newest bit in bit 0, taps 171 and 133 (octal).
std::vector<uint8_t> CodedStream(size_t bits) {
    std::vector<uint8_t> symbols;
    uint32_t reg = 0;
    uint32_t lfsr = 0xACE1u;
    for (size_t i = 0; i < bits; ++i) {
        // A shift register with feedback gives the message bits. Its fixed seed makes every run
        // the same, and the seed is not zero because a zero register would stay zero. The minus
        // turns the low bit into a mask of all ones or all zeros: 0xACE1 has its low bit set, so
        // it becomes 0x5670 ^ 0xB400 = 0xE270, and the first message bit is 0.
        lfsr = (lfsr >> 1) ^ (-(lfsr & 1u) & 0xB400u);
        reg = ((reg << 1) | (lfsr & 1u)) & 0x7Fu;
        // With the newest bit in bit 0 the tap masks are the octal ones read backwards: 171 is
        // 1111001, reversed 1001111 or 0x4F, and 133 is 1011011, reversed 1101101 or 0x6D. The
        // parity is the sum modulo 2 of the tapped bits. Each message bit gives two symbols, and
        // their order is what makes a pair.
        symbols.push_back(static_cast<uint8_t>(__builtin_parity(reg & 0x4Fu)));
        symbols.push_back(static_cast<uint8_t>(__builtin_parity(reg & 0x6Du)));
    }
    return symbols;
}

// Blocks of 500 symbols that start on the second symbol of a pair decode
// with errors all through; two of them move the pairing by one symbol,
// after which the blocks decode clean. A stream that starts on a pair is
// never moved.
TEST_F(Track, an_sbas_track_finds_the_pairing_of_its_symbols) {
    struct Case {
        size_t firstSymbol;
        uint8_t pairing;
    };
    const Case cases[] = {{1, 1}, {0, 0}};
    constexpr uint32_t kBlock = 500;
    for (const Case& c : cases) {
        task.svId = 40;
        ScriptedTrk trk(&task, LxSet32(), 0);
        LxDspTrkBuf state;
        state.Clear();
        // 4000 message bits give 8000 symbols, more than the 3501 that seven blocks with an offset
        // of one can read.
        const std::vector<uint8_t> stream = CodedStream(8 * kBlock);
        std::vector<int> errors;
        for (uint32_t b = 0; b < 7; ++b) {
            uint32_t words[LxDspTrkRecord::kSectionWords] = {};
            for (uint32_t k = 0; k < kBlock; ++k) {
                if (stream[c.firstSymbol + b * kBlock + k] != 0) {
                    // Symbols are packed from the top bit down: symbol 0 goes to bit 31 of the
                    // first word and symbol 32 to bit 31 of the second.
                    words[k / 32] |= 1u << (31 - k % 32);
                }
            }
            // The order matters: the pairing is applied to the block before it is decoded, and its
            // errors are noted afterwards, so a move takes effect from the next block. The decoder
            // carries its state from block to block and restarts only on the first one or when the
            // pairing has just moved.
            const bool fresh = trk.PairSbasSymbols(words, kBlock);
            const int e = lxme_ViterbiDecodeBits(kBlock, words, b == 0 || fresh, &state);
            trk.NoteSbasSymbolErrors(e);
            errors.push_back(e);
        }
        EXPECT_EQ(trk.sbasPairShift_, c.pairing) << c.firstSymbol;
        if (c.pairing != 0) {
            EXPECT_GE(errors[0], 15);
            EXPECT_GE(errors[1], 15);
        }
        // After two bad blocks the pairing moves, so block 2 is the first one decoded with it,
        // from a fresh decoder state. Its count is not checked; from block 3 on there must be no
        // errors at all.
        for (size_t b = c.pairing != 0 ? 3 : 0; b < errors.size(); ++b) {
            EXPECT_EQ(errors[b], 0) << "block " << b << " from symbol " << c.firstSymbol;
        }
    }
}

// A pairing is moved only by blocks in a row: one bad block between clean
// ones changes nothing, and a moved pairing that fares no better is moved
// back.
TEST_F(Track, only_bad_blocks_in_a_row_move_the_sbas_pairing) {
    task.svId = 40;
    ScriptedTrk trk(&task, LxSet32(), 0);
    // A block is bad from 15 errors on. The two 40s are parted by a clean 0, and 14 still counts
    // as clean, so only the 15, 15 moves the pairing to 1. The next two bad blocks, 30 and 30,
    // move it back to 0, which shows that the count starts again after a move.
    const int sequence[] = {40, 0, 40, 3, 14, 15, 15, 30, 30};
    const uint8_t pairing[] = {0, 0, 0, 0, 0, 0, 1, 1, 0};
    for (size_t i = 0; i < sizeof(sequence) / sizeof(sequence[0]); ++i) {
        trk.NoteSbasSymbolErrors(sequence[i]);
        EXPECT_EQ(trk.sbasPairShift_, pairing[i]) << "after block " << i;
    }
    // Moved: the next block's symbols come one later, the first one carried
    // in from the block before (none yet: 0), and the decoder starts afresh
    // once.
    uint32_t words[2] = {0x80000001u, 0x00000001u};
    // The loop above ended with the pairing back at 0, so two more bad blocks are needed to move
    // it to 1 again.
    trk.NoteSbasSymbolErrors(99);
    trk.NoteSbasSymbolErrors(99);
    ASSERT_EQ(trk.sbasPairShift_, 1);
    EXPECT_TRUE(trk.PairSbasSymbols(words, 64));
    // Symbols 0, 31 and 63 are set. Each comes one later: 0 goes to bit 30, 31 crosses into the
    // top bit of the second word, and 63 drops out of this block and is held for the next.
    EXPECT_EQ(words[0], 0x40000000u);
    EXPECT_EQ(words[1], 0x80000000u);
    uint32_t next[2] = {0, 0};
    // The request to start the decoder afresh was used up by the call before. Asking again on each
    // block would throw away the state the decoder carries across blocks.
    EXPECT_FALSE(trk.PairSbasSymbols(next, 64));
    EXPECT_EQ(next[0], 0x80000000u);  // the last symbol carried over
}

TEST_F(Track, missing_measurements_go_aided_then_kill_or_restart) {
    struct Case {
        bool driving;
        bool aidingGood;
        uint16_t packets;
        LxDspTrk::MissingAction last;
        bool kill;
        bool restart;
    };
    using A = LxDspTrk::MissingAction;
    // A driving track is killed on its fifth packet without a measurement. Otherwise the ninth
    // switches to aided mode, which lasts through the sixtieth; the sixty-first restarts the track
    // if the aiding is good and kills it if not.
    const Case cases[] = {
        {false, false, 8, A::None, false, false},
        {false, false, 9, A::AidedMode, false, false},
        {true, false, 4, A::None, false, false},
        {true, false, 5, A::Kill, true, false},
        {false, true, 60, A::AidedMode, false, false},
        {false, true, 61, A::Restart, false, true},
        {false, false, 61, A::Kill, true, false},
    };
    for (const Case& c : cases) {
        ScriptedTrk trk(&task, LxSet32(), 0);
        LxSet32 out;
        // Member 2 is put in beforehand, so that its absence later proves that aided mode took it
        // out.
        out.Add(2);
        A action = A::None;
        for (uint16_t i = 0; i < c.packets; ++i) {
            action = trk.CountMissingMeas(false, c.driving, c.aidingGood, &out);
        }
        EXPECT_EQ(action, c.last) << c.packets << " driving " << c.driving;
        EXPECT_EQ(trk.killPending_ != 0, c.kill) << c.packets;
        EXPECT_EQ(trk.restartPending_ != 0, c.restart) << c.packets;
        if (c.packets > 8 && !c.driving) {
            // The query is a negative one: 0 means that the member is in the set, so aided mode
            // has added 3, and a value other than 0 for 2 means that it is gone.
            EXPECT_EQ(out.IsNotMember(3), 0u) << "aided mode asked";
            EXPECT_NE(out.IsNotMember(2), 0u) << "no Doppler while aided";
        }
        if (c.packets == 61) {
            EXPECT_EQ(trk.missingCount_, 0u) << "count restarts";
        }
    }
    // A complete measurement resets the count.
    ScriptedTrk trk(&task, LxSet32(), 0);
    // Eight missing packets are one short of aided mode. If the complete measurement after them
    // did not clear the count, the next missing one would be the ninth and would not return None.
    for (int i = 0; i < 8; ++i) {
        trk.CountMissingMeas(false, false, false, nullptr);
    }
    trk.CountMissingMeas(true, false, false, nullptr);
    EXPECT_EQ(trk.CountMissingMeas(false, false, false, nullptr), LxDspTrk::MissingAction::None);
}

TEST_F(Track, five_flat_peaks_in_a_row_kill_the_track) {
    struct Case {
        uint8_t pattern5;
        uint8_t pattern20;
        bool kill;
    };
    // The bits are shifted in from the highest down, so the lowest bit is the latest packet. 0x1F
    // ends in five flat peaks and kills, while 0x1E ends in a good one after only four. Each
    // pattern has its own run: four in both, 0x0F and 0x0F, do not add up.
    const Case cases[] = {{0x1F, 0x00, true},
                          {0x1E, 0x00, false},
                          {0x00, 0x1F, true},
                          {0x0F, 0x0F, false},
                          {0x3D, 0x1D, false}};
    for (const Case& c : cases) {
        ScriptedTrk trk(&task, LxSet32(), 0);
        bool killed = false;
        for (int bit = 7; bit >= 0; --bit) {
            killed =
                trk.ShiftCwTest(((c.pattern5 >> bit) & 1) != 0, ((c.pattern20 >> bit) & 1) != 0);
        }
        EXPECT_EQ(killed, c.kill) << std::hex << int(c.pattern5) << " " << int(c.pattern20);
        EXPECT_EQ(trk.killPending_ != 0, c.kill);
    }
}

TEST_F(Track, packet_interval_kills_on_a_negative_time_or_a_rate_error_above_6000_ppb) {
    struct Case {
        double intervalS;
        bool ok;
    };
    // The limit of 6000 ppb still passes, and the error is taken per packet period. An interval of
    // 2.0 s with 10000 ns too much covers two periods, so its error is 5000 ppb and it passes.
    // Zero fails as a negative time does.
    const Case cases[] = {{1.0, true},
                          {1.0 - 6000e-9, true},
                          {1.0 + 6000e-9, true},
                          {1.0 + 6000.1e-9, false},
                          {1.0 - 6000.1e-9, false},
                          {2.0 + 2 * 5000e-9, true},
                          {-0.001, false},
                          {0.0, false}};
    for (const Case& c : cases) {
        ScriptedTrk trk(&task, LxSet32(), 0);
        EXPECT_EQ(trk.CheckPacketInterval(c.intervalS), c.ok) << c.intervalS;
        EXPECT_EQ(trk.killPending_ != 0, !c.ok) << c.intervalS;
    }
    int8_t n = 0;
    // The error is negative when the interval is too long. The call also returns how many periods
    // of 1000 ms the interval covers, here one and below three.
    EXPECT_NEAR(LxDspTrk::RateErrorPpb(1.0 + 6000e-9, 1000, &n), -6000.0, 1e-6);
    EXPECT_EQ(n, 1);
    LxDspTrk::RateErrorPpb(3.0, 1000, &n);
    EXPECT_EQ(n, 3);
}

TEST_F(Track, rate_error_kill_through_a_track_packet_fails_the_track) {
    ScriptedTrk trk(&task, LxSet32(), 0);
    trk.StartTask();
    trk.trigTime_ = 10.0;
    // Just above the limit, and sent as a real packet, to show that the kill found while checking
    // the interval reaches the state machine and ends the track.
    trk.interval = 1.0 + 6000.1e-9;
    Send(trk, LxDspTrk::kTrackCode, Own());
    EXPECT_EQ(trk.GetState(), LxDspTrk::kWaitToBeKilled);
}

TEST_F(Track, fll_bits_decode_differentially_across_words) {
    struct Case {
        std::vector<uint32_t> in;
        uint32_t bits;
        uint8_t state;
        std::vector<uint32_t> out;
        uint8_t endState;
    };
    // Each output bit is the input bit XORed with the output bit before it, the state standing in
    // front of the first. From state 0, 1111 followed by zeros gives 1010 and zeros, or
    // 0xA0000000; from state 1 it gives the complement. In the third row the first word ends on 1,
    // so the leading 1 of the second word gives 0 and the zeros after it stay 0.
    const Case cases[] = {
        {{0xF0000000u}, 32, 0, {0xA0000000u}, 0},
        {{0xF0000000u}, 32, 1, {0x5FFFFFFFu}, 1},
        {{0x80000000u, 0x80000000u}, 50, 0, {0xFFFFFFFFu, 0x00000000u}, 0},
        {{0x40000000u}, 2, 0, {0x40000000u}, 1},
    };
    for (const Case& c : cases) {
        uint32_t out[4] = {};
        uint8_t state = c.state;
        LxDspTrk::DecodeDifferentialBits(c.in.data(), c.bits, &state, out);
        for (size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(out[i], c.out[i]) << std::hex << c.in[0] << " word " << i;
        }
        EXPECT_EQ(state, c.endState) << std::hex << c.in[0];
    }
}

TEST_F(Track, aiding_mode_corrects_below_8_delays_and_gives_up_after_30_blocks) {
    struct Case {
        uint16_t blocksBefore;
        float error;
        bool checkValid;
        bool restart;
        bool kill;
        bool corrected;
    };
    // An error of 8 delays in either direction already restarts the track. A block that follows 30
    // aided ones is still corrected, but after 31 the mode gives up and restarts. Without a valid
    // check there is nothing to correct by, and the track is killed.
    const Case cases[] = {
        {0, 7.99f, true, false, false, true}, {0, 8.0f, true, true, false, false},
        {0, -8.0f, true, true, false, false}, {30, 1.0f, true, false, false, true},
        {31, 1.0f, true, true, false, false}, {0, 1.0f, false, false, true, false},
    };
    for (const Case& c : cases) {
        ScriptedTrk trk(&task, LxSet32(), 0);
        // A row with no blocks before starts with the mode off, so the request in member 3 has to
        // switch it on; the other rows carry on a mode that is already running.
        trk.aidingModeActive_ = c.blocksBefore > 0 ? 1 : 0;
        trk.aidingModeBlocks_ = c.blocksBefore;
        trk.aidingCheck_ = {c.checkValid, c.error, 3e-7};
        LxSet32 out;
        out.Add(3);
        trk.UpdateTrackAidingMode(false, 4, &out);
        EXPECT_EQ(trk.restartPending_ != 0, c.restart) << c.blocksBefore << " " << c.error;
        EXPECT_EQ(trk.killPending_ != 0, c.kill) << c.blocksBefore << " " << c.error;
        // A correction is queued for later rather than applied here: the code error goes under
        // source 0, with an entry under source 11 beside it. On a restart or a kill nothing may be
        // queued.
        EXPECT_EQ(trk.aiding_.Has(0) != 0, c.corrected) << c.blocksBefore << " " << c.error;
        if (c.corrected) {
            EXPECT_DOUBLE_EQ(trk.aiding_.Value(0), c.error);
            EXPECT_EQ(trk.aiding_.Has(11), 1);
            EXPECT_EQ(trk.GetAidingModeBlocks(), c.blocksBefore + 1);
        }
    }
}

TEST_F(Track, aiding_mode_starts_only_on_request_and_ends_on_a_good_peak) {
    ScriptedTrk trk(&task, LxSet32(), 0);
    trk.aidingCheck_ = {true, 1.0f, 0.0};
    LxSet32 out;
    trk.UpdateTrackAidingMode(false, 4, &out);
    EXPECT_EQ(trk.aidingModeActive_, 0) << "no request";
    out.Add(3);
    trk.UpdateTrackAidingMode(false, 4, &out);
    EXPECT_EQ(trk.aidingModeActive_, 1);
    // The request is removed once it has started the mode, so the same request cannot start it
    // again after a good peak has ended it.
    EXPECT_EQ(out.IsNotMember(3), 1u) << "request taken";
    trk.UpdateTrackAidingMode(false, 1, &out);
    EXPECT_EQ(trk.aidingModeActive_, 0) << "good HSS peak";
    out.Add(3);
    // Switches the mode on again, so that the call after it has something to end. With the first
    // argument true, members 1 and 2 together end it, even though the second argument is still 4.
    trk.UpdateTrackAidingMode(true, 4, &out);
    out.Add(1);
    out.Add(2);
    trk.UpdateTrackAidingMode(true, 4, &out);
    EXPECT_EQ(trk.aidingModeActive_, 0) << "good LSS";
    trk.killPending_ = 1;
    out.Add(3);
    trk.UpdateTrackAidingMode(false, 4, &out);
    EXPECT_EQ(trk.aidingModeActive_, 0) << "nothing while a kill is pending";
}

TEST_F(Track, multipath_indicator_and_depth_class_by_signal_level) {
    struct Mp {
        float dbm, vorlans, quelbrit, fit;
        uint8_t indicator;
    };
    // The first row has values that give 3 at -130 dBm, yet gets 1 because the signal is at -126
    // dBm or above. In the fifth row a quelbrit of 0.28 likewise brings the result down to 1.
    // Comparisons with NaN are false, so in the last row a NaN there does not change the 2.
    const Mp mps[] = {{-126.0f, 0.9f, 0.5f, 2.0f, 1},  {-126.1f, 0.3f, 0.5f, 0.5f, 2},
                      {-130.0f, 0.6f, 0.5f, 0.0f, 3},  {-130.0f, 0.1f, 0.5f, 1.1f, 3},
                      {-130.0f, 0.9f, 0.28f, 2.0f, 1}, {-130.0f, 0.1f, 0.5f, 0.5f, 1},
                      {-130.0f, 0.3f, NAN, 0.5f, 2}};
    for (const Mp& m : mps) {
        EXPECT_EQ(LxDspTrk::SetMultipathIndicator(m.dbm, m.vorlans, m.quelbrit, m.fit), m.indicator)
            << m.dbm << " " << m.vorlans << " " << m.fit;
    }
    struct Count {
        float dbm;
        uint8_t count;
    };
    // The count rises as the signal weakens. A level exactly on a step belongs to the weaker side:
    // -139.9 gives 1 but -140.0 gives 2, and -148.4 gives 3 but -148.5 gives 4.
    const Count counts[] = {{-139.9f, 1}, {-140.0f, 2},  {-148.4f, 3}, {-148.5f, 4},
                            {-150.5f, 8}, {-158.5f, 24}, {-159.0f, 32}};
    for (const Count& c : counts) {
        EXPECT_EQ(LxDspTrk::SigStrengthToCount(c.dbm), c.count) << c.dbm;
    }
}

TEST_F(Track, loop_coefficients_follow_coherent_length_and_bandwidths) {
    struct Case {
        uint8_t t;
        float b1, b2;
        uint16_t out[5];
    };
    // The first and fourth values grow with the coherent length, the second and fifth with its
    // square and the third with its cube. From 2 to 5 the factors are 2.5, 6.25 and 15.6: 2831
    // becomes 7078, 61 becomes 382 and 5.3 becomes 83.
    const Case cases[] = {{5, 9.0f, 3.0f, {7078, 382, 83, 13382, 537}},
                          {2, 9.0f, 3.0f, {2831, 61, 5, 5353, 86}},
                          {5, 0.0f, 0.0f, {0, 0, 0, 0, 0}}};
    for (const Case& c : cases) {
        // Filled with ones, so that bandwidths of zero pass only if the zeros are really written.
        uint16_t out[5] = {1, 1, 1, 1, 1};
        LxDspTrk::LoopCoefficients(c.t, c.b1, c.b2, out);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(out[i], c.out[i]) << int(c.t) << " coefficient " << i;
        }
    }
}

TEST_F(Track, code_hit_scales_by_source_and_takes_back_the_last_two_full_hits) {
    struct Case {
        uint16_t source;
        double value;
        float hit;
    };
    // Sources 0, 3 and 7 correct in full, with the sign turned, and take back the two hits before:
    // 1.0 gives -1.0 - 0.2 - 0.3 = -1.5, and -0.5 gives 0.5 - 0.5 = 0. Source 1 applies only a
    // fifth of its value and source 4 only 0.15 of it, with nothing taken back.
    const Case cases[] = {{0, 1.0, -1.5f}, {3, 1.0, -1.5f}, {7, -0.5, 0.0f},
                          {1, 1.0, -0.2f}, {4, 2.0, -0.3f}, {5, 1.0, -0.75f}};
    for (const Case& c : cases) {
        ScriptedTrk trk(&task, LxSet32(), 0);
        trk.prevCodeHit_ = 0.2f;
        trk.lastCodeHit_ = 0.3f;
        trk.aiding_.Set(c.source, c.value);
        trk.aiding_.Set(11, 1e-7);
        // Frames of the same kind sent to this channel are counted before and after, so frames
        // from earlier rows do not matter and exactly one new frame of each kind is required.
        const size_t codeBefore = FramesLike(LxMeCmdCodeNco(2, 0.0f, &chipIf), task.channel).size();
        const size_t carrierBefore =
            FramesLike(LxMeCmdCarrierNco(1, 0, 2, &chipIf), task.channel).size();
        trk.ApplyAidingCorrections();
        EXPECT_FLOAT_EQ(trk.lastCodeHit_, c.hit) << c.source;
        EXPECT_FLOAT_EQ(trk.prevCodeHit_, 0.3f) << c.source;
        EXPECT_EQ(FramesLike(LxMeCmdCodeNco(2, 0.0f, &chipIf), task.channel).size(),
                  codeBefore + 1);
        EXPECT_EQ(FramesLike(LxMeCmdCarrierNco(1, 0, 2, &chipIf), task.channel).size(),
                  carrierBefore + 1);
    }
    // Nothing queued still moves the pair on.
    ScriptedTrk trk(&task, LxSet32(), 0);
    // With an empty queue the last hit still becomes the previous one and 0 takes its place, so
    // that an old hit is not taken back twice.
    trk.lastCodeHit_ = 0.3f;
    trk.ApplyAidingCorrections();
    EXPECT_EQ(trk.lastCodeHit_, 0.0f);
    EXPECT_FLOAT_EQ(trk.prevCodeHit_, 0.3f);
}

// The chip takes a carrier word at the end of the block it came in: the
// block under way still runs the word the task started with, and the next
// carrier read-back, checked against the carrier increment, must find that
// one. A correction sent on the first packet leaves the increment alone (the
// read-back after it brings the new word in); taking the new word at once
// failed the check whenever the host's answer came late in the block.
TEST_F(Track, a_carrier_correction_leaves_the_running_word_to_the_read_back) {
    ScriptedTrk trk(&task, LxSet32(), 0);
    trk.StartTask();
    const uint32_t started = trk.m_ulCarrierInc;
    // The correction must give another carrier word than the one running, or an unchanged
    // increment below would prove nothing.
    ASSERT_NE(lxdsp_CarrierNcoValue(cfg, 2e-7, task.svId), started);
    trk.aiding_.Set(9, 2e-7);
    trk.ApplyAidingCorrections();
    EXPECT_EQ(trk.m_ulCarrierInc, started);
}

TEST_F(Track, loops_reinitialise_at_their_unlock_limits_and_then_skip_a_packet) {
    struct Case {
        int8_t limit;
        bool wild;
        int firstReinit;  // packet number of the first re-initialisation
    };
    // Without a wild error the loop re-initialises on the packet that brings the count up to the
    // limit, the sixth or the fourth. A wild error does so on the first packet, whatever the
    // limit.
    const Case cases[] = {{6, false, 6}, {4, false, 4}, {6, true, 1}};
    for (const Case& c : cases) {
        int8_t counter = 0;
        int first = 0;
        for (int packet = 1; packet <= 10 && first == 0; ++packet) {
            if (LxDspTrk::CountUnlock(&counter, true, c.wild, c.limit)) {
                first = packet;
            }
        }
        EXPECT_EQ(first, c.firstReinit) << int(c.limit) << " wild " << c.wild;
        // A re-initialisation leaves -1 behind rather than 0. The next packet only brings it back
        // to 0, which gives the loop one packet to settle before unlocked ones count again.
        EXPECT_EQ(counter, -1);
        EXPECT_FALSE(LxDspTrk::CountUnlock(&counter, true, false, c.limit));
        EXPECT_EQ(counter, 0) << "back to 0 without counting";
        EXPECT_FALSE(LxDspTrk::CountUnlock(&counter, true, false, c.limit));
        EXPECT_EQ(counter, 1);
        EXPECT_FALSE(LxDspTrk::CountUnlock(&counter, false, false, c.limit));
        EXPECT_EQ(counter, 0) << "a locked packet resets";
    }
}

TEST_F(Track, sbas_track_dies_on_the_fifth_weak_packet_in_a_row) {
    task.svId = 40;
    ScriptedTrk trk(&task, LxSet32(), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(trk.CountSbasLowSignal(-137.0f)) << i;
    }
    // -137.0 dBm still counts as weak and -136.9 does not, so this one packet clears the four
    // before it and four more weak ones are survived.
    EXPECT_TRUE(trk.CountSbasLowSignal(-136.9f)) << "a stronger packet resets";
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(trk.CountSbasLowSignal(-140.0f)) << i;
    }
    // The fourth weak packet in a row is marked by a small w as a warning; the fifth, which kills
    // the track, changes it to a capital.
    EXPECT_EQ(trk.status_.ToString()[4], 'w');
    EXPECT_FALSE(trk.CountSbasLowSignal(-140.0f));
    EXPECT_EQ(trk.killPending_, 1);
    EXPECT_EQ(trk.status_.ToString()[4], 'W');
}

TEST(LxMeDspFilter, code_and_doppler_are_valid_from_the_signal_level_down) {
    struct Case {
        bool sbas;
        double dbm;
        bool peakFit;
        bool codeValid;
        bool dopplerValid;
    };
    // The level itself is still valid: -148 dBm in general and -143 dBm for SBAS. The third row
    // shows that a strong signal is not enough, as without a valid peak fit neither code nor
    // Doppler counts.
    const Case cases[] = {
        {false, -148.0, true, true, true},    {false, -148.1, true, false, false},
        {false, -130.0, false, false, false}, {true, -143.0, true, true, true},
        {true, -143.1, true, false, false},   {false, -147.9, true, true, true},
    };
    for (const Case& c : cases) {
        LxMeDspFilter filter(LxMeDspFilter::ThresholdsFor(c.sbas));
        filter.Init(1e-6, 5, 3);
        filter.Configure(5, 2);
        LxMeDspFilterIn in;
        // Works backwards from the level to the power that the filter should turn into it: 5
        // stands for -140 dBm and each 10 dB is a factor of ten, so -130 dBm needs 50.
        in.signalPower = 5.0 * std::pow(10.0, (c.dbm + 140.0) / 10.0);
        in.flags = c.peakFit ? LxMeDspFilterIn::kFlagPeakFitValid : 0;
        LxMeDspFilterOut out;
        LxMeDspMeas meas;
        meas.status = 1;
        const LxMeDspMeas copy = filter.Update(meas, in, out);
        EXPECT_FLOAT_EQ(copy.signalStrengthDbm, static_cast<float>(c.dbm)) << c.dbm;
        EXPECT_EQ(copy.Has(LxMeDspMeas::kCodePeakValid), c.codeValid) << c.dbm;
        EXPECT_EQ(copy.Has(LxMeDspMeas::kDopplerValid), c.dopplerValid) << c.dbm;
        // Below the level the uncertainties take their values for no measurement and the smoother
        // asks for a reset, so that old values are not carried over the gap.
        if (c.dbm < (c.sbas ? -143.0 : -148.0)) {
            EXPECT_EQ(copy.dopplerUnc, LxMeDspFilter::kNoDopplerUnc);
            EXPECT_EQ(copy.codePhaseUncS, LxMeDspFilter::kNoCodeUncS);
            EXPECT_TRUE(filter.SmootherResetNeeded());
        }
    }
}

}  // namespace

// Track packets as the chip sends them: a second of sample-clock ticks apart,
// the carrier phase advanced by the NCO word the task last programmed.
TEST_F(Track, packets_a_second_of_clock_ticks_apart_keep_the_track_and_count_epochs) {
    // The plain task is used here, not the scripted one, so the interval is worked out from the
    // clock in the packets.
    LxDspTrk trk(&task, LxSet32(), 0);
    trk.StartTask();
    trk.trigTime_ = 10.0;
    const double hz = cfg.sampleClockHz;
    ASSERT_GT(hz, 0.0);
    ASSERT_NE(trk.codeInc_, 0u) << "the start programs the code NCO";
    const auto ticks = static_cast<uint32_t>(hz);
    // Where the trigger packet left the channel's clock and carrier phase.
    uint32_t clock = 5000;
    double cycles = 1000.0;
    // The first packet is measured against these two values, so they must match the clock and
    // phase from which the loop counts on.
    trk.lastHsClk_ = clock;
    trk.lastCarrierPhase_ = cycles;
    for (uint32_t n = 1; n <= 4; ++n) {
        clock += ticks;
        // The increment is a signed fraction of a cycle per tick, in units of 2^-32: 0x40000000
        // would be a quarter of a cycle. It is read anew for each packet, since the task may have
        // changed it. The packet holds whole cycles in 16 bits, so the phase wraps at 65536.
        cycles = std::fmod(cycles + static_cast<int32_t>(trk.m_ulCarrierInc) / 4294967296.0 * ticks,
                           65536.0);
        // fmod keeps the sign of its input, so a negative increment can leave a phase below zero,
        // which is brought back into the range of the packet field.
        cycles += cycles < 0.0 ? 65536.0 : 0.0;
        TrackPacketSpec spec;
        spec.hsClock = clock;
        words_ = spec.Words();
        const auto whole = static_cast<uint32_t>(cycles);
        const auto frac = static_cast<uint32_t>(std::lround((cycles - whole) * 256.0)) & 0xFFu;
        // Whole cycles go in the upper half and the fraction, in steps of 1/256, in the byte
        // below: 1000.5 cycles become 0x03E88000.
        words_[1] = (whole << 16) | (frac << 8);
        // Built here rather than through Send, which would replace the words with those of a
        // default packet and lose the clock and the phase.
        packet_.Set(LxDspTrk::kTrackCode, static_cast<uint16_t>(words_.size()), Own(),
                    words_.data());
        chipIf.current = &packet_;
        const LxHsmEvent e = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
        trk.Dispatch(&e);
        chipIf.current = nullptr;
        ASSERT_EQ(trk.GetState(), LxDspTrk::kRunning) << "packet " << n;
        // Each packet closes one packet period.
        EXPECT_EQ(trk.epochCount_, 1000u * n) << "packet " << n;
        if (n == 1) {
            // The first packet ends a period after the trigger, not at it.
            EXPECT_NEAR(trk.m_dTimeStampSecs, 11.0, 1e-3);
        }
    }
}
