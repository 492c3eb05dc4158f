/*
 * Checks the command words LxDspTrk sends when it programs and starts a tracking channel. The
 * tests run a task against the fixture's captured chip frames and pick them out by command id; the
 * nine-word command 12 is unpacked into named fields and compared with worked values. Further
 * cases cover the frequency step command, refusals that send nothing, the Viterbi post, and the
 * GLONASS start, where aiding settles the bit position, epoch count and trigger shift. Task,
 * configuration and capture are shared by the cases of a test, so the loops clear the captured
 * frames before each case.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/chip/asic/LxMeRspPacket.h"
#include "engine/measurement/frames/LxMeNavBitBlock.h"
#include "engine/tracking/LxDspTrk.h"
#include "engine/tracking/tests/TaskTestSupport.h"

namespace {

// A tracking task whose frame manager answers as the test sets.
class FramedTrk : public LxDspTrk {
  public:
    using LxDspTrk::LxDspTrk;
    // Frames are reported as known on each call, so a case varies only the alignment and the
    // position. The GLONASS cases show both being used: an aligned answer of 37 is taken, while an
    // aligned 250 is passed over for the position given to StartTrack.
    uint8_t FeedGlnsWipeoff(uint8_t* known, uint8_t* aligned) override {
        *known = 1;
        *aligned = framesAligned;
        return framePosition;
    }
    uint8_t framesAligned = 0;
    uint8_t framePosition = 0;
};

// The track-program command's fields as the chip reads them.
struct TrackProgramWords {
    // Unpacks only a command of exactly nine words. Any other length, including the empty list
    // LastProgram passes when nothing was sent, leaves ok false and the fields zero, so ok is what
    // tells a real zero field from an absent command.
    explicit TrackProgramWords(const std::vector<uint32_t>& w) {
        if (w.size() != 9) {
            return;
        }
        ok = true;
        s1 = w[0] >> 30;
        s2 = (w[0] >> 28) & 3;
        packets = (w[0] >> 16) & 0xFFF;
        s3 = (w[0] >> 5) & 7;
        copCoh = w[0] & 0x1F;
        // The count is stored less one, so five bits cover 1 to 32 steps: a stored 1 means 2
        // steps.
        steps = (w[1] >> 27) + 1;
        flagA = (w[1] >> 26) & 1;
        flagB = (w[1] >> 25) & 1;
        frequency = w[1] & 0x1FFFFFF;
        coefficients[0] = w[2] >> 16;
        coefficients[1] = w[2] & 0xFFFF;
        mode = w[3];
        // The halves swap order here: word 2 holds its first coefficient in the high half, whereas
        // words 4 and 5 start from the low half. The indexes must stay in step with the kT5 and
        // kT2 tables.
        coefficients[2] = w[4] & 0xFFFF;
        coefficients[3] = w[4] >> 16;
        coefficients[4] = w[5] & 0xFFFF;
        window1 = w[5] >> 16;
        gains[0] = w[6];
        gains[1] = w[7];
        window2 = w[8] >> 16;
        control = w[8] & 0xFFFF;
    }
    bool ok = false;
    uint32_t s1 = 0, s2 = 0, packets = 0, s3 = 0, copCoh = 0, steps = 0, flagA = 0, flagB = 0;
    uint32_t frequency = 0, mode = 0, window1 = 0, window2 = 0, control = 0;
    uint32_t coefficients[5] = {};
    uint32_t gains[2] = {};
};

// Fixture that finds captured frames by command id, keeping the order in which they were sent.
class TrackProgram : public TaskTest {
  protected:
    std::vector<CommandCapture::Frame> Frames(uint8_t id) const {
        std::vector<CommandCapture::Frame> out;
        for (const auto& f : chip.frames) {
            if (f.id == id) {
                out.push_back(f);
            }
        }
        return out;
    }
    // The position of a command's first frame in what was sent, or -1.
    int IndexOf(uint8_t id) const {
        for (size_t i = 0; i < chip.frames.size(); ++i) {
            if (chip.frames[i].id == id) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Takes the newest command 12, so an earlier program in the same capture does not matter.
    TrackProgramWords LastProgram() const {
        const auto frames = Frames(12);
        return TrackProgramWords(frames.empty() ? std::vector<uint32_t>{} : frames.back().words);
    }
};

// Runs the default parameters through ProgramTrack for each system and checks the whole command.
// Packets times coherent length comes to 1000 in each row: 200 x 5, or 500 x 2 for SBAS.
TEST_F(TrackProgram, programs_the_loops_of_gps_sbas_and_glonass) {
    struct Case {
        const char* name;
        uint8_t svId;
        int32_t rfType;
        uint8_t mode;
        uint8_t acqCoh;
        uint32_t s1, s2, s3, copCoh, packets, frequency;
        uint32_t coefficients[5];
        uint32_t window1, window2;
        // Parameter bytes 6, 3, 5, 4 and 2 at bits 15, 7, 13, 14 and 5;
        // both 5-bit fields 1.
        uint32_t control;
    };
    // Expected loop coefficients for coherent lengths 5 and 2, in the decoder's index order. They
    // follow the coherent length alone, not the satellite system, so the GPS and GLONASS rows
    // share kT5.
    const uint32_t kT5[5] = {7078, 382, 83, 13382, 537};
    const uint32_t kT2[5] = {2831, 61, 5, 5353, 86};
    const Case cases[] = {
        {"gps", 5, 7, 0, 5, 0, 0, 1, 4, 200, 5033164, {}, 1248, 352, 0xE181},
        {"gps narrow rf", 5, 2, 0, 5, 0, 0, 1, 4, 200, 5033164, {}, 832, 512, 0xE181},
        {"gps data stripped", 5, 7, 1, 5, 2, 2, 2, 4, 200, 5033164, {}, 1248, 352, 0xE181},
        {"sbas", 40, 7, 0, 2, 1, 1, 1, 0, 500, 2013265, {}, 1248, 352, 0x0181},
        {"glonass", 60, 7, 0, 5, 0, 0, 1, 2, 200, 5033164, {}, 832, 256, 0xE181},
        {"glonass narrow rf", 60, 4, 0, 5, 0, 0, 1, 2, 200, 5033164, {}, 576, 352, 0xE181},
    };
    for (const Case& c : cases) {
        chip.frames.clear();
        cfg.rfType = c.rfType;
        task.svId = c.svId;
        LxDspTrk trk(&task, LxSet32(), 0);
        // Set before the defaults are taken, so that both the parameters and the program are
        // worked out for this coherent length.
        trk.acqCoh_ = c.acqCoh;
        LxDspTrk::TrackParams p = trk.DefaultTrackParams();
        p.mode = c.mode;
        ASSERT_TRUE(trk.ProgramTrack(p)) << c.name;
        const TrackProgramWords w = LastProgram();
        ASSERT_TRUE(w.ok) << c.name;
        EXPECT_EQ(w.s1, c.s1) << c.name;
        EXPECT_EQ(w.s2, c.s2) << c.name;
        EXPECT_EQ(w.s3, c.s3) << c.name;
        EXPECT_EQ(w.copCoh, c.copCoh) << c.name;
        EXPECT_EQ(w.packets, c.packets) << c.name;
        EXPECT_EQ(w.steps, 2u) << c.name;
        EXPECT_EQ(w.flagA, 0u) << c.name;
        EXPECT_EQ(w.flagB, 1u) << c.name;
        EXPECT_EQ(w.frequency, c.frequency) << c.name;
        EXPECT_EQ(w.mode, 0x81u) << c.name;
        const uint32_t* coefficients = c.acqCoh == 2 ? kT2 : kT5;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(w.coefficients[i], coefficients[i]) << c.name << " coefficient " << i;
        }
        EXPECT_EQ(w.window1, c.window1) << c.name;
        EXPECT_EQ(w.window2, c.window2) << c.name;
        EXPECT_EQ(w.control, c.control) << c.name;
        // The bit length explains the expected copCoh: 20 / 5 gives 4 for GPS and 10 / 5 gives 2
        // for GLONASS. For SBAS 2 / 2 is a single interval, and the field is 0.
        EXPECT_EQ(trk.bitLength_, c.svId == 40 ? 2 : (c.svId == 60 ? 10 : 20)) << c.name;
        EXPECT_TRUE(Frames(17).empty()) << c.name;
    }
}

TEST_F(TrackProgram, gain_words_carry_the_same_gains_in_integer_and_chip_float_form) {
    struct Case {
        uint8_t svId;
        uint8_t acqCoh;
    };
    // Entries 2 and 3 of the GPS and SBAS level tables are equal, so both
    // words carry the same gains.
    const Case cases[] = {{5, 5}, {40, 2}};
    for (const Case& c : cases) {
        chip.frames.clear();
        task.svId = c.svId;
        LxDspTrk trk(&task, LxSet32(), 0);
        trk.acqCoh_ = c.acqCoh;
        ASSERT_TRUE(trk.ProgramTrack(trk.DefaultTrackParams()));
        const TrackProgramWords w = LastProgram();
        ASSERT_TRUE(w.ok);
        // Kind 0 is the low half of each gain word and kind 1 the high half.
        for (uint32_t kind = 0; kind < 2; ++kind) {
            const uint32_t whole = (w.gains[0] >> (16 * kind)) & 0xFFFF;
            const uint32_t packed =
                LxMeRspPacket::DecodeFloat16((w.gains[1] >> (16 * kind)) & 0xFFFF);
            // Without this check two empty words would agree with each other and the comparison
            // below would prove nothing.
            ASSERT_GT(whole, 0u) << int{c.svId} << " kind " << kind;
            // The short float cannot hold each integer exactly, so the match allows one part in
            // 1024 plus one unit for rounding. A gain of 5000 may differ by about 5.9.
            EXPECT_NEAR(static_cast<double>(packed), static_cast<double>(whole),
                        whole / 1024.0 + 1.0)
                << int{c.svId} << " kind " << kind;
        }
    }
    // The option that removes the gains leaves both words empty.
    chip.frames.clear();
    task.svId = 5;
    LxSet32 options;
    options.Add(LxDspTrk::kOptionNoGains);
    LxDspTrk trk(&task, options, 0);
    ASSERT_TRUE(trk.ProgramTrack(trk.DefaultTrackParams()));
    const TrackProgramWords w = LastProgram();
    EXPECT_EQ(w.gains[0], 0u);
    EXPECT_EQ(w.gains[1], 0u);
}

TEST_F(TrackProgram, unit_test_mode_strips_the_data_and_follows_with_command_17) {
    task.svId = 5;
    // The third constructor argument is the override; the other tests pass 0. At 20 it selects the
    // same s1, s2 and s3 values as mode 1 does in the GPS data-stripped case, though the
    // parameters here are the defaults.
    LxDspTrk trk(&task, LxSet32(), 20);
    trk.acqCoh_ = 20;
    ASSERT_TRUE(trk.ProgramTrack(trk.DefaultTrackParams()));
    const TrackProgramWords w = LastProgram();
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.s1, 2u);
    EXPECT_EQ(w.s2, 2u);
    EXPECT_EQ(w.s3, 2u);
    EXPECT_EQ(w.copCoh, 0u) << "an override of 20 or more clears the data-strip count";
    EXPECT_EQ(w.packets, 50u);
    const auto extra = Frames(17);
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_EQ(extra[0].words, std::vector<uint32_t>{0x310031});
    EXPECT_GT(IndexOf(17), IndexOf(12));
}

TEST_F(TrackProgram, refuses_a_coherent_length_the_packet_period_cannot_hold) {
    // 25 divides 1000 evenly and is still refused, so a whole number of packets is not enough to
    // make a length acceptable. A refusal must also leave command 12 unsent, not merely return
    // false.
    for (uint8_t t : {0, 3, 7, 25}) {
        chip.frames.clear();
        LxDspTrk trk(&task, LxSet32(), 0);
        LxDspTrk::TrackParams p = trk.DefaultTrackParams();
        p.acqCoh = t;
        EXPECT_FALSE(trk.ProgramTrack(p)) << int{t};
        EXPECT_TRUE(Frames(12).empty()) << int{t};
    }
}

TEST_F(TrackProgram, frequency_step_command_and_its_limits) {
    struct Case {
        uint8_t acqCoh;
        float value;
        uint8_t count;
        bool sent;
        uint32_t word;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The word is value x coherent length / 1000 as a 25-bit two's complement fraction, cut to an
    // integer. 30 x 5 / 1000 = 0.15, times 2^25 is 5033164.8, giving 5033164; -25 gives -0.125, or
    // -4194304, which wraps to 29360128. 120 would give 0.6, past the half that the signed field
    // can hold. Counts 0 and 33 do not fit the less-one field, and NaN must be refused although it
    // fails ordinary comparisons.
    const Case cases[] = {
        {5, 30.0f, 2, true, 5033164}, {5, 10.0f, 8, true, 1677721},  {5, -25.0f, 4, true, 29360128},
        {2, 30.0f, 2, true, 2013265}, {5, 30.0f, 32, true, 5033164}, {5, 30.0f, 0, false, 0},
        {5, 30.0f, 33, false, 0},     {5, 120.0f, 2, false, 0},      {5, nan, 2, false, 0},
    };
    for (const Case& c : cases) {
        chip.frames.clear();
        LxDspTrk trk(&task, LxSet32(), 0);
        trk.acqCoh_ = c.acqCoh;
        EXPECT_EQ(trk.SendFrequencyStep(c.value, c.count), c.sent)
            << c.value << " x" << int{c.count};
        const auto frames = Frames(46);
        ASSERT_EQ(frames.size(), c.sent ? 1u : 0u) << c.value << " x" << int{c.count};
        if (!c.sent) {
            continue;
        }
        ASSERT_EQ(frames[0].words.size(), 1u);
        const uint32_t w = frames[0].words[0];
        EXPECT_EQ((w >> 27) + 1, c.count) << c.value;
        // The two flags are the reverse of those in the track program, where the first is 0 and
        // the second 1.
        EXPECT_EQ((w >> 26) & 1, 1u) << "first flag";
        EXPECT_EQ((w >> 25) & 1, 0u) << "second flag";
        EXPECT_EQ(w & 0x1FFFFFF, c.word) << c.value;
    }
}

TEST_F(TrackProgram, viterbi_report_goes_to_the_search_object) {
    LxDspTrk trk(&task, LxSet32(), 0);
    // Drops anything posted while the task was built, so the single post counted below belongs to
    // the report.
    router.posts.clear();
    trk.ReportViterbi(7);
    ASSERT_EQ(router.posts.size(), 1u);
    EXPECT_FALSE(router.posts[0].toAcqMgr);
    EXPECT_EQ(router.posts[0].index, task.soIndex);
    EXPECT_EQ(router.posts[0].signal, DSP2SO_VITERBI);
    EXPECT_EQ(router.posts[0].parameter, 7);
}

// Starts a GLONASS channel under different aiding and checks the state kept in the task, the
// blocks reported and the order of commands. A usable position turns the wipe-off on; without one
// it stays off, and bit, epoch count and trigger shift remain zero.
TEST_F(TrackProgram, glonass_start_decides_the_wipeoff_and_reprograms_the_channel) {
    enum class Nav : uint8_t { Empty, Sync };
    struct Case {
        const char* name;
        uint8_t wipeSwitch;
        bool restart;
        bool epochValid;
        bool option5;
        uint8_t aligned;
        uint8_t framePosition;
        uint8_t b;
        uint8_t wipeOff;
        uint8_t bit;
        uint32_t epochCount;
        double shiftS;
        uint32_t signalFlags;
        uint32_t copCoh;
        std::vector<std::pair<Nav, uint32_t>> reports;
    };
    const double d = 2e-6;
    // One 10 ms half-bit, shortened by the fraction d given to StartTrack: 9.99998 ms. The
    // correction is 2e-8 s, far above the 1e-12 tolerance, so leaving it out would fail the check.
    const double s = 0.01 * (1 - d);
    const uint32_t both = LxDspTrk::kSigWipeOffFromAid | LxDspTrk::kSigWipeOffActive;
    // The usable positions here are odd, and the start moves on one half-bit: 199 wraps to 0, 9
    // becomes 10, and 37 from the frames becomes 38. Sync blocks carry the milliseconds left in
    // the 200 half-bit string, (200 - 10) x 10 = 1900 or 2000 from bit 0. Aligned frames instead
    // advance the epoch, 5000 + 10 = 5010, and send no block.
    const Case cases[] = {
        {"odd position",
         1,
         false,
         false,
         false,
         0,
         0,
         199,
         1,
         0,
         0,
         s,
         both,
         4,
         {{Nav::Empty, 0}, {Nav::Sync, 2000}}},
        {"no position", 1, false, false, false, 0, 0, 255, 0, 0, 0, 0.0, 0, 2, {{Nav::Empty, 0}}},
        {"restart on aligned frames",
         1,
         true,
         true,
         true,
         1,
         37,
         9,
         1,
         38,
         5010,
         s,
         LxDspTrk::kSigWipeOffFromAid,
         2,
         {}},
        {"restart on unaligned frames",
         1,
         true,
         true,
         true,
         0,
         0,
         9,
         1,
         10,
         0,
         s,
         both,
         4,
         {{Nav::Empty, 0}, {Nav::Sync, 1900}}},
        {"restart without aiding",
         1,
         true,
         false,
         false,
         0,
         0,
         255,
         0,
         0,
         0,
         0.0,
         0,
         2,
         {{Nav::Empty, 0}, {Nav::Empty, 0}}},
        {"switch off", 0, true, true, true, 1, 37, 199, 0, 0, 0, 0.0, 0, 2, {}},
        // Positions past the string's 200 half-bits name no bit.
        {"position out of range",
         1,
         false,
         false,
         false,
         0,
         0,
         230,
         0,
         0,
         0,
         0.0,
         0,
         2,
         {{Nav::Empty, 0}}},
        {"frame index out of range",
         1,
         true,
         true,
         true,
         1,
         250,
         9,
         1,
         10,
         0,
         s,
         both,
         4,
         {{Nav::Empty, 0}, {Nav::Sync, 1900}}},
    };
    for (const Case& c : cases) {
        cfg.glonassWipeOff = c.wipeSwitch;
        cfg.glonassCapable = 1;
        task.svId = 60;
        // Bit 8 is the flag the cases use to mark the epoch as valid; the count is filled in
        // either way, so only the flag differs.
        task.glnsEpoch.flags = c.epochValid ? 1u << 8 : 0u;
        task.glnsEpoch.epochCount = 5000;
        LxSet32 options;
        if (c.option5) {
            options.Add(LxDspTrk::kOptionWipeoffFromFrames);
        }
        FramedTrk trk(&task, options, 0);
        trk.framesAligned = c.aligned;
        trk.framePosition = c.framePosition;
        // The restart flag must be set before StartTrack, since it is what lets a case use the
        // frames' position.
        if (c.restart) {
            trk.signalFlags_ |= LxDspTrk::kSigRestart;
        }
        chip.frames.clear();
        task.blocks.clear();
        trk.StartTrack(200.0, d, c.b);

        EXPECT_EQ(trk.wipeOff_, c.wipeOff) << c.name;
        EXPECT_EQ(trk.bitPosition_, c.bit) << c.name;
        EXPECT_EQ(trk.epochCount_, c.epochCount) << c.name;
        EXPECT_NEAR(trk.startTriggerS_ - 200.0, c.shiftS, 1e-12) << c.name;
        EXPECT_EQ(trk.signalFlags_ & both, c.signalFlags) << c.name;
        ASSERT_EQ(task.blocks.size(), c.reports.size()) << c.name;
        for (size_t i = 0; i < c.reports.size(); ++i) {
            const LxMeNavBitBlock& block = task.blocks[i].fll;
            // Only a Sync block has its epoch count compared; the number beside an Empty entry is
            // not used.
            if (c.reports[i].first == Nav::Empty) {
                EXPECT_EQ(block.m_otFlags.IsNotMember(LxMeNavBitBlock::kEpochCntWillReset), 0u)
                    << c.name;
            } else {
                EXPECT_EQ(block.m_otFlags.IsNotMember(LxMeNavBitBlock::kTimingNotification), 0u)
                    << c.name;
                EXPECT_EQ(block.m_ulEpochCnt, c.reports[i].second) << c.name;
            }
        }
        // The frequency channel with the wipe-off and the bit position, then
        // the loops, the chip's wipe-off switch and the trigger.
        const auto channel = Frames(55);
        ASSERT_EQ(channel.size(), 1u) << c.name;
        // The position sits at bit 8 and the wipe-off at bit 16 above a constant 1: bit 38 with
        // wipe-off on gives 0x12601.
        EXPECT_EQ(channel[0].words[0], 1u | (uint32_t{c.wipeOff} << 16) | (uint32_t{c.bit} << 8))
            << c.name;
        const TrackProgramWords w = LastProgram();
        ASSERT_TRUE(w.ok) << c.name;
        EXPECT_EQ(w.copCoh, c.copCoh) << c.name;
        const auto dsp = Frames(30);
        // Command 30 may be sent with other contents, so the search is for this exact word. It
        // follows the configuration switch, not the outcome: it is expected even where no position
        // was found and the wipe-off stayed off.
        const bool switchSent =
            std::any_of(dsp.begin(), dsp.end(), [](const CommandCapture::Frame& f) {
                return f.words == std::vector<uint32_t>{0x1f090000};
            });
        EXPECT_EQ(switchSent, c.wipeSwitch != 0) << c.name;
        EXPECT_LT(IndexOf(11), IndexOf(55)) << c.name;
        EXPECT_LT(IndexOf(55), IndexOf(12)) << c.name;
        // IndexOf gives -1 for a command that was not sent, so this also proves that the trigger,
        // command 29, went out.
        EXPECT_LT(IndexOf(12), IndexOf(29)) << c.name;
        EXPECT_EQ(Frames(32).size(), 0u) << c.name;
    }
}

// Starts the same GPS channel with and without the legacy flag. Command 32 must come between the
// program and the trigger, and its word works out to 0xEE01.
TEST_F(TrackProgram, legacy_flag_sends_command_32_after_the_program) {
    for (bool legacy : {false, true}) {
        task.svId = 5;
        LxDspTrk trk(&task, LxSet32(), 0);
        if (legacy) {
            trk.signalFlags_ |= LxDspTrk::kSigLegacyCommand;
        }
        chip.frames.clear();
        trk.StartTrack(200.0, 1e-6, 255);
        const auto frames = Frames(32);
        ASSERT_EQ(frames.size(), legacy ? 1u : 0u);
        EXPECT_TRUE(Frames(55).empty()) << "no frequency channel outside GLONASS";
        ASSERT_TRUE(LastProgram().ok);
        if (legacy) {
            EXPECT_EQ(frames[0].words[0], 1u | (14u << 8) | (14u << 12));
            EXPECT_GT(IndexOf(32), IndexOf(12));
            EXPECT_LT(IndexOf(32), IndexOf(29));
        }
    }
}

}  // namespace
