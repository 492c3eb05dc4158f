#include <cmath>
#include <cstring>

#include "engine/chip/acq/LxMeLscvMetric.h"
#include "engine/tracking/LxDspTrk.h"
#include "engine/tracking/lxdsp_fixed.h"
#include "engine/tracking/tests/TaskTestSupport.h"
#include "engine/tracking/tests/TrackPacketSupport.h"

namespace {

// A tracking task whose packets are one second apart, that keeps what it
// hands to the track programming.
class PacketTrk : public LxDspTrk {
  public:
    using LxDspTrk::LxDspTrk;
    double ProcessChanTime(const LxMeRspPacket&) override {
        epochCount_ += 1000;
        m_dTimeStampSecs += 1.0;
        return interval * HsClkHz();
    }
    void ReportViterbi(uint8_t errors) override {
        viterbi.push_back(errors);
        LxDspTrk::ReportViterbi(errors);
    }
    double interval = 1.0;
    std::vector<uint8_t> viterbi;
};

// The search object's side with a satellite aid the test sets.
class AidAdapter : public TaskAdapter {
  public:
    bool GetSatAidAtTime(LxMeAcqWindow* out, double) override {
        *out = aid;
        return haveAid;
    }
    uint8_t IsHighSpeed() override { return highSpeed ? 1 : 0; }
    bool IsSbasFrameSynced() override { return true; }
    bool HasFineTimeAid(uint8_t, uint32_t) override { return fineTimeAid; }
    int SetFrameData(uint32_t, uint8_t level, uint32_t* out) override {
        levels.push_back(level);
        // Bits not known yet: the alignment check asks for nothing.
        out[0] = 0;
        out[1] = 1;
        out[2] = 7;
        out[3] = out[4] = 0;
        return 1;
    }
    uint8_t IsUserStatic() override { return userStatic ? 1 : 0; }
    bool fineTimeAid = false;
    bool userStatic = true;
    std::vector<uint8_t> levels;
    const LxMeLscvMetric* GetLscvMetric() override { return &metric; }
    LxMeLscvMetric metric;
    bool haveAid = false;
    bool highSpeed = false;
    LxMeAcqWindow aid;
};

// SBAS symbols as the satellite sends them: a 7-bit register, newest bit in
// bit 0, two symbols per bit from taps 171 and 133 (octal).
std::vector<uint8_t> Encode(const std::vector<uint8_t>& bits) {
    std::vector<uint8_t> symbols;
    uint32_t reg = 0;
    for (uint8_t bit : bits) {
        reg = ((reg << 1) | bit) & 0x7F;
        symbols.push_back(static_cast<uint8_t>(__builtin_popcount(reg & 0x4F) & 1));
        symbols.push_back(static_cast<uint8_t>(__builtin_popcount(reg & 0x6D) & 1));
    }
    return symbols;
}

// A bit section as the chip sends it: most significant bit first, the
// remainder of the last word in its low bits.
std::vector<uint32_t> PackSection(const uint8_t* bits, uint32_t n) {
    std::vector<uint32_t> words((n + 31) / 32, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t word = i / 32;
        const uint32_t inWord = word + 1 < words.size() || n % 32 == 0 ? 32 : n % 32;
        words[word] |= static_cast<uint32_t>(bits[i] & 1u) << (inWord - 1 - i % 32);
    }
    return words;
}

class TrackChain : public TaskTest {
  protected:
    TrackChain() {
        cfg.m_lIDP = 1;
        aid.asicIf = &chipIf;
        aid.cfg = &cfg;
        aid.router = &router;
        aid.window = task.window;
    }
    const LxMeRspPacket& Make(const TrackPacketSpec& spec) {
        words_ = spec.Words();
        packet_.Set(LxDspTrk::kTrackCode, static_cast<uint16_t>(words_.size()),
                    static_cast<uint8_t>(aid.channel + 1), words_.data());
        return packet_;
    }
    // A weak signal: little power and no peak in the vectors.
    static TrackPacketSpec Weak() {
        TrackPacketSpec s;
        s.blkMag = 1;
        s.vector1 = {1000, 2000, 3000, 4000, 5000, 6000, 7000};
        s.vector2 = s.vector1;
        return s;
    }
    // Delivers a track packet as the chip addresses it: channel plus one.
    void DeliverTrack(QHsm& machine, std::vector<uint32_t> words) {
        words_ = std::move(words);
        packet_.Set(LxDspTrk::kTrackCode, static_cast<uint16_t>(words_.size()),
                    static_cast<uint8_t>(task.channel + 1), words_.data());
        chipIf.current = &packet_;
        const LxHsmEvent e = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
        machine.Dispatch(&e);
        chipIf.current = nullptr;
    }
    // A good aid whose code phase sits `chips` away from the track's.
    void AidOffsetBy(double chips, double timeS) {
        aid.haveAid = true;
        aid.aid.dopplerCentre = 0.0;
        aid.aid.dopplerUnc = 1e-9;
        aid.aid.trigTimeUncS = 1e-9;
        aid.aid.trigTimeStampS = timeS + chips / 1.023e6;
    }
    size_t Frames(uint8_t id) const {
        size_t n = 0;
        for (const auto& f : chip.frames) {
            n += f.id == id ? 1 : 0;
        }
        return n;
    }
    size_t Posts(uint8_t signal) const {
        size_t n = 0;
        for (const auto& p : router.posts) {
            n += p.signal == signal ? 1 : 0;
        }
        return n;
    }

    AidAdapter aid;
    std::vector<uint32_t> words_;
    LxMeRspPacket packet_;
};

TEST_F(TrackChain, top_section_decodes_to_the_record) {
    PacketTrk trk(&aid, LxSet32(), 0);
    TrackPacketSpec s;
    s.blockFreq = 0x0800;
    s.firstCode = 1;
    s.secondCode = 1;
    s.pllLowMag = 7;
    s.fllLowMag = 9;
    s.pllPhase = 1024;
    s.fllPhase = static_cast<uint16_t>(-512);
    LxDspTrkRecord r;
    r.bitCount = 50;
    ASSERT_TRUE(trk.PacketTop(Make(s), r));
    EXPECT_EQ(r.packet, &packet_);
    EXPECT_EQ(r.codes[0], 1);
    EXPECT_EQ(r.codes[1], 1);
    EXPECT_EQ(r.delays, 3);
    EXPECT_FLOAT_EQ(r.blockFrequency, 0x0800 / 65536.0f);
    EXPECT_EQ(r.lssPacket, 0);
    EXPECT_EQ(r.hssPacket, 1);
    EXPECT_EQ(r.pllLowMag, 7);
    EXPECT_EQ(r.fllLowMag, 9);
    // 200 blocks of 5 ms in a packet; phases in 1/512 cycle.
    EXPECT_FLOAT_EQ(r.pllFrequency, 1024.0f / (200 * 512));
    EXPECT_FLOAT_EQ(r.fllFrequency, -512.0f / (200 * 512));
    EXPECT_DOUBLE_EQ(trk.accPllPhase_, 2.0);
    EXPECT_EQ(r.cursor, LxDspTrkLayout::kTopWords);
    EXPECT_GT(r.signalStrength, -135.0f);
    EXPECT_LT(r.signalStrength, -120.0f);
    // The SNR is kept in steps of 1/256.
    EXPECT_FLOAT_EQ(r.snr * 256.0f, std::round(r.snr * 256.0f));

    // The HSS frequency words replace the phase estimates; a saturated FLL
    // word marks the loop wild.
    s.hssFreq = true;
    s.pllFreq = 0x0100;
    s.fllFreq = 0x7FFF;
    s.lss = true;
    LxDspTrkRecord q;
    q.bitCount = 50;
    ASSERT_TRUE(trk.PacketTop(Make(s), q));
    EXPECT_FLOAT_EQ(q.pllFrequency, 0x0100 / 65536.0f);
    EXPECT_EQ(q.fllWild, 1);
    EXPECT_EQ(q.cursor, LxDspTrkLayout::kTopWords + 1);
    EXPECT_EQ(q.lssPacket, 1);
    EXPECT_EQ(q.hssPacket, 0);
}

TEST_F(TrackChain, power_falls_back_to_the_block_power_and_saturates_its_shift) {
    PacketTrk trk(&aid, LxSet32(), 0);
    auto strength = [&](uint32_t mag, uint32_t pwr, uint32_t exp, uint32_t scale = 0) {
        TrackPacketSpec s;
        s.pwrScale = scale;
        s.blkMag = mag;
        s.blkPwr = pwr;
        s.blkPwrExp = exp;
        LxDspTrkRecord r;
        r.bitCount = 50;
        EXPECT_TRUE(trk.PacketTop(Make(s), r));
        return r.signalStrength;
    };
    // A magnitude below 2 beside a power above 253 means the power.
    EXPECT_FLOAT_EQ(strength(1, 254, 3), strength(254, 0, 3));
    EXPECT_LT(strength(1, 253, 3), strength(254, 0, 3));
    // A shift that would lose bits reads as the largest value, not a wrap.
    EXPECT_FLOAT_EQ(strength(200, 0, 0, 1), strength(255, 0, 0, 1));
    EXPECT_GT(strength(200, 0, 0, 1), strength(200, 0, 0, 0));
}

// A packet's strength is that of its SNR rounded to 1/256, one
// millisecond's worth whatever the coherent length: 10 log10(SNR) - 140, so
// a 40 dB-Hz signal (SNR 10) reads -130 dBm and its C/N0 comes back as 40.
TEST_F(TrackChain, signal_strength_is_the_rounded_snr_over_one_millisecond) {
    PacketTrk trk(&aid, LxSet32(), 0);
    TrackPacketSpec s;
    s.blkMag = 200;
    s.blkPwrExp = 3;
    LxDspTrkRecord r;
    r.bitCount = 50;
    ASSERT_TRUE(trk.PacketTop(Make(s), r));
    const float snr = trk.GetM3Snr(static_cast<float>(200u << 21), trk.acqCoh_,
                                   1000u / trk.acqCoh_, trk.corrModeByte_, 0, true);
    ASSERT_GT(snr, 1.0f);
    const float rounded = std::round(snr * 256.0f) / 256.0f;
    EXPECT_FLOAT_EQ(r.snr, rounded);
    EXPECT_FLOAT_EQ(r.signalStrength, lxdsp_FloatToDbm(rounded, 1));
    EXPECT_NEAR(r.signalStrength, 10.0 * std::log10(rounded) - 140.0, 0.1);
    EXPECT_NEAR(r.signalStrength + 174.0f - 4.0f, 10.0 * std::log10(rounded * 1000.0), 0.1);
}

TEST_F(TrackChain, malformed_packets_are_refused_and_kill_the_track) {
    struct Case {
        const char* name;
        void (*change)(TrackPacketSpec&, std::vector<uint32_t>&);
    };
    const Case cases[] = {
        {"top section cut", [](TrackPacketSpec&, std::vector<uint32_t>& w) { w.resize(4); }},
        {"hss words cut",
         [](TrackPacketSpec& s, std::vector<uint32_t>& w) {
             s.hssFreq = true;
             w = s.Words();
             w.resize(5);
         }},
        {"vector 1 cut", [](TrackPacketSpec&, std::vector<uint32_t>& w) { w.resize(7); }},
        {"vector 2 cut", [](TrackPacketSpec&, std::vector<uint32_t>& w) { w.resize(11); }},
        {"gps without vector 2",
         [](TrackPacketSpec& s, std::vector<uint32_t>& w) {
             s.vector2Present = false;
             w = s.Words();
         }},
        {"lss words cut",
         [](TrackPacketSpec& s, std::vector<uint32_t>& w) {
             s.lss = true;
             w = s.Words();
             w.pop_back();
         }},
        {"bit section cut",
         [](TrackPacketSpec& s, std::vector<uint32_t>& w) {
             s.pbt = {1, 2};
             s.fbt = {3, 4};
             w = s.Words();
             w.pop_back();
         }},
    };
    for (const Case& c : cases) {
        PacketTrk trk(&aid, LxSet32(), 0);
        TrackPacketSpec s;
        words_ = s.Words();
        c.change(s, words_);
        packet_.Set(LxDspTrk::kTrackCode, static_cast<uint16_t>(words_.size()), aid.channel + 1,
                    words_.data());
        const uint32_t refusedBefore = LxDspTrk::RefusedPackets();
        const uint32_t shortBefore = LxMeRspPacket::ShortReads();
        const size_t measBefore = aid.filterMeas.size();
        trk.ProcessTrackPacket(packet_);
        EXPECT_EQ(trk.killPending_, 1) << c.name;
        EXPECT_EQ(LxDspTrk::RefusedPackets(), refusedBefore + 1) << c.name;
        EXPECT_EQ(LxMeRspPacket::ShortReads(), shortBefore) << c.name;
        EXPECT_EQ(aid.filterMeas.size(), measBefore) << c.name;
    }
}

TEST_F(TrackChain, tap_count_other_than_the_tasks_kills) {
    PacketTrk trk(&aid, LxSet32(), 0);
    TrackPacketSpec s;
    s.delays = 2;
    s.vector1.resize(5);
    s.vector2.resize(5);
    LxDspTrkRecord r;
    r.bitCount = 50;
    EXPECT_FALSE(trk.PacketTop(Make(s), r));
    EXPECT_EQ(trk.killPending_, 1);
}

TEST_F(TrackChain, sbas_may_not_carry_long_sections_beside_others) {
    aid.svId = 40;
    PacketTrk trk(&aid, LxSet32(), 0);
    TrackPacketSpec s;
    s.delays = 1;
    s.vector1 = {100, 4000, 100};
    s.vector2 = {100, 4000, 100};
    s.pbt.assign(16, 0);
    s.pmg.assign(16, 0);
    const uint32_t before = LxDspTrk::RefusedPackets();
    trk.ProcessTrackPacket(Make(s));
    EXPECT_EQ(trk.killPending_, 1);
    EXPECT_EQ(LxDspTrk::RefusedPackets(), before + 1);
}

TEST_F(TrackChain, gps_bits_reach_the_fll_and_pll_blocks) {
    PacketTrk trk(&aid, LxSet32(), 0);
    TrackPacketSpec s;
    s.pbt = {0x12345678u, 0x0003FFFFu};  // 50 bits: the last 18 in the low bits
    s.fbt = {0xF0000000u, 0};
    s.pmg = {0xFFFFFFFFu, 0x0003FFFFu};
    trk.ProcessTrackPacket(Make(s));
    ASSERT_EQ(aid.blocks.size(), 1u);
    const LxMeNavBitBlock& fll = aid.blocks[0].fll;
    const LxMeNavBitBlock& pll = aid.blocks[0].pll;
    EXPECT_TRUE(fll.IsFll());
    EXPECT_FALSE(pll.IsFll());
    EXPECT_EQ(fll.m_ucNumBits, 50);
    EXPECT_EQ(fll.m_usSvId, aid.svId);
    // Differential FLL bits: every 1 toggles the state.
    EXPECT_EQ(fll.m_aulData[0], 0xA0000000u);
    EXPECT_EQ(pll.m_aulData[0], 0x12345678u);
    EXPECT_EQ(pll.m_aulData[1], 0xFFFFC000u);
    EXPECT_EQ(pll.m_aulQuality[0], 0xFFFFFFFFu);
    // Strong and locked: level flags set, no unlock flag; without FMG the
    // FLL block's quality reads 0.
    EXPECT_TRUE(fll.Has(7));
    EXPECT_TRUE(fll.Has(4));
    EXPECT_EQ(fll.m_aulQuality[0], 0u);
    EXPECT_TRUE(pll.Has(7));
}

TEST_F(TrackChain, block_flags_follow_the_signal_level) {
    struct Case {
        float dbm;
        bool strong;
        bool above150;
        bool filled;
    };
    const Case cases[] = {
        {-141.0f, true, true, true},
        {-145.0f, false, true, true},
        {-151.0f, false, false, true},
        {-153.0f, false, false, false},
    };
    for (const Case& c : cases) {
        PacketTrk trk(&aid, LxSet32(), 0);
        LxDspTrkRecord r;
        r.signalStrength = c.dbm;
        r.bitCount = 50;
        r.sectionWords[LxDspTrkRecord::kFbt] = 2;
        r.sections[LxDspTrkRecord::kFbt][0] = 0xC0000000u;
        LxMeNavBitBlock a;
        LxMeNavBitBlock b;
        trk.UpdateLockInfo(r, a, b);
        EXPECT_EQ(a.Has(7), c.strong) << c.dbm;
        EXPECT_EQ(a.Has(4), c.above150) << c.dbm;
        EXPECT_EQ(a.m_aulData[0] == 0xC0000000u, c.filled) << c.dbm;
        // Below the FLL's level the loop is unlocked: quality all ones.
        if (c.filled) {
            EXPECT_EQ(a.Has(3), c.dbm < -152.0f) << c.dbm;
        }
    }
}

TEST_F(TrackChain, weak_loops_are_reinitialised_by_the_chip) {
    PacketTrk trk(&aid, LxSet32(), 0);
    // The PLL re-initialises at its 4th unlocked packet, the FLL at its 6th.
    std::vector<size_t> commands;
    for (int i = 0; i < 6; ++i) {
        LxDspTrkRecord r;
        r.signalStrength = -155.0f;
        r.bitCount = 50;
        LxMeNavBitBlock a;
        LxMeNavBitBlock b;
        trk.UpdateLockInfo(r, a, b);
        commands.push_back(Frames(13));
    }
    EXPECT_EQ(commands, (std::vector<size_t>{0, 0, 0, 1, 1, 2}));
    EXPECT_EQ(trk.fllUnlockCount_, -1);
}

TEST_F(TrackChain, sbas_bits_go_through_the_viterbi_decoder) {
    aid.svId = 40;
    PacketTrk trk(&aid, LxSet32(), 0);
    std::vector<uint8_t> bits(6 * 250);
    for (size_t i = 0; i < bits.size(); ++i) {
        bits[i] = static_cast<uint8_t>((i * 7 + i / 3) % 5 < 2);
    }
    const std::vector<uint8_t> symbols = Encode(bits);
    for (uint32_t block = 0; block < 6; ++block) {
        TrackPacketSpec s;
        s.delays = 1;
        s.vector1 = {1000, 10000, 1000};
        s.vector2 = {2000, 20000, 2000};
        s.pbt = PackSection(&symbols[block * 500], 500);
        trk.ProcessTrackPacket(Make(s));
        ASSERT_EQ(trk.killPending_, 0) << block;
        // Until the sixth block nothing of the SBAS stream goes out.
        EXPECT_EQ(aid.blocks.size(), block < 5 ? 0u : 1u) << block;
    }
    ASSERT_EQ(trk.viterbi.size(), 6u);
    EXPECT_EQ(trk.viterbi.back(), 0);
    // Each block's result reaches the search object.
    EXPECT_EQ(Posts(DSP2SO_VITERBI), 6u);
    ASSERT_EQ(aid.blocks.size(), 1u);
    const LxMeNavBitBlock& decoded = aid.blocks[0].pll;
    EXPECT_EQ(decoded.m_ucNumBits, 250);
    EXPECT_FALSE(decoded.Has(3));
    // The decoder's bits lag the symbols by 35 bits.
    for (uint32_t j = 0; j < 250; ++j) {
        ASSERT_EQ(decoded.DataBit(j), bits[5 * 250 + j - 35]) << j;
    }
}

// A chain whose packets start on the second symbol of each pair: the first
// blocks decode with errors, the pairing moves by one symbol, and from then
// on the decoded bits are the message's again, clean.
TEST_F(TrackChain, sbas_blocks_that_start_mid_pair_are_paired_anew) {
    aid.svId = 40;
    PacketTrk trk(&aid, LxSet32(), 0);
    std::vector<uint8_t> bits(10 * 250 + 1);
    for (size_t i = 0; i < bits.size(); ++i) {
        bits[i] = static_cast<uint8_t>((i * 7 + i / 3) % 5 < 2);
    }
    const std::vector<uint8_t> symbols = Encode(bits);
    for (uint32_t block = 0; block < 10; ++block) {
        TrackPacketSpec s;
        s.delays = 1;
        s.vector1 = {1000, 10000, 1000};
        s.vector2 = {2000, 20000, 2000};
        s.pbt = PackSection(&symbols[1 + block * 500], 500);
        trk.ProcessTrackPacket(Make(s));
        ASSERT_EQ(trk.killPending_, 0) << block;
    }
    ASSERT_EQ(trk.viterbi.size(), 10u);
    EXPECT_GE(trk.viterbi[0], 15);
    EXPECT_GE(trk.viterbi[1], 15);
    EXPECT_EQ(trk.sbasPairShift_, 1);
    for (size_t b = 3; b < 10; ++b) {
        EXPECT_EQ(trk.viterbi[b], 0) << b;
    }
    ASSERT_FALSE(aid.blocks.empty());
    // Paired one symbol later, the last block's bits are the message's from
    // 35 bits back (the decoder's delay), as received from its first symbol.
    const LxMeNavBitBlock& decoded = aid.blocks.back().pll;
    for (uint32_t j = 0; j < 250; ++j) {
        ASSERT_EQ(decoded.DataBit(j), bits[9 * 250 + j - 35]) << j;
    }
}

TEST_F(TrackChain, strong_packet_reports_a_valid_measurement_weak_one_an_invalid) {
    struct Case {
        TrackPacketSpec spec;
        bool valid;
    };
    const Case cases[] = {{TrackPacketSpec(), true}, {Weak(), false}};
    for (const Case& c : cases) {
        PacketTrk trk(&aid, LxSet32(), 0);
        aid.filterMeas.clear();
        router.posts.clear();
        trk.ProcessTrackPacket(Make(c.spec));
        ASSERT_EQ(aid.filterMeas.size(), 1u) << c.valid;
        const LxMeDspMeas& m = aid.filterMeas[0];
        EXPECT_EQ(m.svId, aid.svId);
        EXPECT_EQ(m.Has(LxMeDspMeas::kCodePeakValid), c.valid);
        EXPECT_EQ(m.Has(LxMeDspMeas::kDopplerValid), c.valid);
        EXPECT_TRUE(m.Has(LxMeDspMeas::kTimeValid));
        EXPECT_TRUE(m.Has(LxMeDspMeas::kEpochCountValid));
        EXPECT_EQ(m.epochCount, trk.epochCount_);
        EXPECT_EQ(trk.missingCount_, c.valid ? 0 : 1);
        EXPECT_EQ(trk.killPending_, 0);
        // The first packets of a track tell the search object it runs.
        EXPECT_EQ(Posts(DSP2SO_TRK1ST2), 1u);
    }
}

TEST_F(TrackChain, code_offset_and_uncertainty_are_seconds_of_the_channels_code_rate) {
    // A peak half a delay late of the centre tap.
    TrackPacketSpec late;
    late.vector1 = {1000, 2500, 5500, 8500, 8500, 5500, 2500};
    late.vector2 = {2000, 5000, 11000, 17000, 17000, 11000, 5000};
    struct Case {
        uint8_t svId;
        TrackPacketSpec spec;
        double delaysPerS;
        bool offCentre;
    };
    const Case cases[] = {{5, TrackPacketSpec(), 2046000.0, false},
                          {5, late, 2046000.0, true},
                          {60, TrackPacketSpec(), 1022000.0, false}};
    cfg.glonassCapable = 1;
    for (const Case& c : cases) {
        aid.svId = c.svId;
        aid.filterMeas.clear();
        PacketTrk trk(&aid, LxSet32(), 0);
        LxDspTrkRecord r;
        LxMeDspFilterOut out;
        LxMeDspMeas m;
        m.Reset(255);
        trk.ProcessTrack(Make(c.spec), r, out, m);
        ASSERT_EQ(aid.filterMeas.size(), 1u) << int{c.svId};
        EXPECT_EQ(trk.TapSpacing(), static_cast<uint32_t>(c.delaysPerS));
        const LxMeDspMeas& sent = aid.filterMeas[0];
        // About -130 dBm: metres, not kilometres, of code noise.
        const double uncM = sent.codePhaseUncS * LxMeDspFilter::kLightMps;
        EXPECT_GE(uncM, 2.0) << int{c.svId};
        EXPECT_LT(uncM, 30.0) << int{c.svId};
        // The fit in delays over delays per second.
        const double half = trk.m3Mode_ != 0 ? trk.tapCount_ / 2 : 0;
        EXPECT_NEAR(sent.codePhaseOffsetS, (r.fit - half) / c.delaysPerS, 1e-12) << int{c.svId};
        EXPECT_LT(std::fabs(sent.codePhaseOffsetS) * LxMeDspFilter::kLightMps, 150.0);
        EXPECT_EQ(std::fabs(r.fit - half) > 0.1, c.offCentre) << r.fit;
    }
}

TEST_F(TrackChain, filter_input_carries_the_packet_time_and_the_window) {
    aid.window.dopplerCentre = 2.5e-6;
    aid.window.dopplerUnc = 1e-6;
    struct Case {
        uint8_t lss;
        double dopplerUnc;
        uint32_t lssFlag;
    };
    // Weak-signal tracking trusts no window Doppler wider than 20 ppb.
    const Case cases[] = {{0, 1e-6, 0}, {1, 2e-8, LxMeDspFilterIn::kFlagLssMode}};
    for (const Case& c : cases) {
        PacketTrk trk(&aid, LxSet32(), 0);
        trk.m_dTimeStampSecs = 123.25;
        LxDspTrkRecord r;
        r.lssPacket = c.lss;
        r.signalStrength = -130.0f;
        LxMeDspFilterIn in;
        trk.GetMeCurrAcqWindow(in, r);
        EXPECT_DOUBLE_EQ(in.timeS, 123.25);
        EXPECT_DOUBLE_EQ(in.window.dopplerCentre, 2.5e-6);
        EXPECT_DOUBLE_EQ(in.window.dopplerUnc, c.dopplerUnc);
        EXPECT_EQ(in.flags & LxMeDspFilterIn::kFlagLssMode, c.lssFlag);
        EXPECT_NEAR(in.signalAmplitude * in.signalAmplitude, in.signalPower, 1e-9);
    }
}

TEST_F(TrackChain, start_flags_of_the_window_mark_the_measurements) {
    struct Case {
        std::vector<uint32_t> windowFlags;
        bool first;
        bool second;
        bool third;
    };
    const Case cases[] = {
        {{}, false, false, false},
        {{LxMeAcqWindow::kTimeTagBitAligned}, true, false, false},
        {{LxMeAcqWindow::kTimeTagBitAligned, LxMeAcqWindow::kBitValid}, true, false, true},
        {{LxMeAcqWindow::kTimeTagBitAligned, LxMeAcqWindow::kTimingFromBit}, true, true, false},
        // Without the first flag the others mark nothing.
        {{LxMeAcqWindow::kBitValid, LxMeAcqWindow::kTimingFromBit}, false, false, false}};
    for (const Case& c : cases) {
        LxMeAcqWindow window;
        for (uint32_t f : c.windowFlags) {
            window.flags.Add(f);
        }
        aid.filterMeas.clear();
        PacketTrk trk(&aid, LxSet32(), 0);
        trk.ParameterInitialization(window);
        EXPECT_EQ(trk.acqCoh_, 5);
        EXPECT_EQ(trk.corrModeByte_, trk.trackParams_.correlatorMode);
        trk.ProcessTrackPacket(Make(TrackPacketSpec()));
        ASSERT_EQ(aid.filterMeas.size(), 1u);
        const LxMeDspMeas& m = aid.filterMeas[0];
        EXPECT_EQ(m.Has(10), c.first) << c.windowFlags.size();
        EXPECT_EQ(m.Has(3), c.second) << c.windowFlags.size();
        EXPECT_EQ(m.Has(9), c.third) << c.windowFlags.size();
    }
}

TEST_F(TrackChain, missing_measurements_without_aiding_end_in_a_failed_aided_mode) {
    PacketTrk trk(&aid, LxSet32(), 0);
    for (int i = 1; i <= 8; ++i) {
        trk.ProcessTrackPacket(Make(Weak()));
        ASSERT_EQ(trk.killPending_, 0) << i;
        ASSERT_EQ(trk.aidingModeActive_, 0) << i;
    }
    // The 9th asks for the aided mode, which has no aid to steer from.
    trk.ProcessTrackPacket(Make(Weak()));
    EXPECT_EQ(trk.killPending_, 1);
    EXPECT_EQ(trk.aidingModeActive_, 0);
}

TEST_F(TrackChain, aided_mode_steers_from_the_aid_and_ends_on_a_good_peak) {
    PacketTrk trk(&aid, LxSet32(), 0);
    trk.m_ulCarrierInc = lxdsp_CarrierNcoValue(cfg, 0.0, aid.svId);
    // A weak HSS packet with a good aid goes to the aided mode at once and
    // sends the aid's code and carrier.
    AidOffsetBy(1.0, 1.0);
    trk.ProcessTrackPacket(Make(Weak()));
    EXPECT_EQ(trk.aidingModeActive_, 1);
    EXPECT_EQ(trk.GetAidingModeBlocks(), 1);
    EXPECT_EQ(trk.killPending_, 0);
    EXPECT_EQ(trk.restartPending_, 0);
    EXPECT_NEAR(trk.aidingCheck_.codeErrorDelays, -2.0f, 1e-3);
    EXPECT_EQ(Frames(10), 1u);
    EXPECT_EQ(Frames(11), 1u);
    // While aided, measurements are withheld.
    AidOffsetBy(1.0, 2.0);
    trk.ProcessTrackPacket(Make(Weak()));
    EXPECT_EQ(trk.aidingModeActive_, 1);
    EXPECT_EQ(trk.GetAidingModeBlocks(), 2);
    EXPECT_FALSE(aid.filterMeas.back().Has(LxMeDspMeas::kCodePeakValid));
    // A strong packet with a clean peak brings the loops back.
    AidOffsetBy(1.0, 3.0);
    trk.ProcessTrackPacket(Make(TrackPacketSpec()));
    EXPECT_EQ(trk.aidingModeActive_, 0);
    EXPECT_EQ(trk.killPending_, 0);
}

TEST_F(TrackChain, aiding_error_beyond_its_limit_restarts_through_the_search_object) {
    PacketTrk trk(&aid, LxSet32(), 0);
    trk.StartTask();
    trk.trigTime_ = 10.0;
    trk.m_ulCarrierInc = lxdsp_CarrierNcoValue(cfg, 0.0, aid.svId);
    struct Case {
        bool haveAid;
        double chips;
        bool restart;
    };
    // 3.33 us is 3.4 chips.
    const Case cases[] = {{false, 5.0, false}, {true, 2.0, false}, {true, 5.0, true}};
    for (const Case& c : cases) {
        AidOffsetBy(c.chips, trk.m_dTimeStampSecs + 1.0);
        aid.haveAid = c.haveAid;
        router.posts.clear();
        DeliverTrack(trk, TrackPacketSpec().Words());
        EXPECT_EQ(Posts(DSP2SO_RESTARTME_FROM_AIDING), c.restart ? 1u : 0u) << c.chips;
        EXPECT_EQ(trk.GetState(), LxDspTrk::kRunning) << c.chips;
    }
}

TEST_F(TrackChain, restart_is_asked_by_the_packet_that_needs_it_only) {
    PacketTrk trk(&aid, LxSet32(), 0);
    trk.StartTask();
    trk.trigTime_ = 10.0;
    trk.m_ulCarrierInc = lxdsp_CarrierNcoValue(cfg, 0.0, aid.svId);
    struct Step {
        double chips;
        size_t restarts;
        size_t measurements;
    };
    // A packet beyond the aiding limit asks; the good one after it is
    // measured and asks nothing.
    const Step steps[] = {{5.0, 1, 0}, {0.0, 0, 1}, {0.0, 0, 1}};
    for (const Step& step : steps) {
        AidOffsetBy(step.chips, trk.m_dTimeStampSecs + 1.0);
        router.posts.clear();
        aid.filterMeas.clear();
        DeliverTrack(trk, TrackPacketSpec().Words());
        EXPECT_EQ(Posts(DSP2SO_RESTARTME_FROM_AIDING), step.restarts) << step.chips;
        EXPECT_EQ(aid.filterMeas.size(), step.measurements) << step.chips;
        EXPECT_EQ(trk.GetState(), LxDspTrk::kRunning);
    }
}

TEST_F(TrackChain, weak_signal_packet_steps_the_frequency_and_aided_mode_restarts_its_filter) {
    PacketTrk trk(&aid, LxSet32(), 0);
    trk.m_ulCarrierInc = lxdsp_CarrierNcoValue(cfg, 0.0, aid.svId);
    TrackPacketSpec s = Weak();
    s.lss = true;
    trk.ProcessTrackPacket(Make(s));
    ASSERT_EQ(trk.killPending_, 0);
    // The weak-signal filter ran and asked for its steps: command 46.
    EXPECT_EQ(Frames(46), 1u);
    // In the aided mode an LSS packet restarts the weak-signal filter from
    // the aid: it starts again in its first mode.
    trk.aidingModeActive_ = 1;
    AidOffsetBy(1.0, trk.m_dTimeStampSecs + 1.0);
    EXPECT_FALSE(engine.host.Logged("ResetLss at"));
    trk.ProcessTrackPacket(Make(s));
    EXPECT_TRUE(engine.host.Logged("ResetLss at"));
    EXPECT_EQ(trk.filter_.LssDesiredMode(), 2);
}

TEST_F(TrackChain, a_flat_peak_five_packets_running_kills_the_track) {
    PacketTrk trk(&aid, LxSet32(), 0);
    TrackPacketSpec flat;
    flat.vector1 = {20000, 10000, 10000, 10000, 10000, 10000, 20000};
    flat.vector2 = flat.vector1;
    // A clean triangle is not flat.
    for (int i = 0; i < 6; ++i) {
        trk.ProcessTrackPacket(Make(TrackPacketSpec()));
        ASSERT_EQ(trk.killPending_, 0) << i;
    }
    for (int i = 1; i <= 4; ++i) {
        trk.ProcessTrackPacket(Make(flat));
        ASSERT_EQ(trk.killPending_, 0) << i;
    }
    trk.ProcessTrackPacket(Make(flat));
    EXPECT_EQ(trk.killPending_, 1);
}

TEST_F(TrackChain, kill_and_restart_of_the_chain_reach_the_search_object) {
    // A packet the task cannot read fails the track and waits for the kill.
    {
        PacketTrk trk(&task, LxSet32(), 0);
        trk.StartTask();
        trk.trigTime_ = 10.0;
        DeliverTrack(trk, std::vector<uint32_t>(6, 0));
        EXPECT_EQ(trk.GetState(), LxDspTrk::kWaitToBeKilled);
        EXPECT_EQ(CountPosts(DSP2SO_NOEGYFOUND), 1u);
    }
    // A good packet keeps it running.
    {
        PacketTrk trk(&task, LxSet32(), 0);
        trk.StartTask();
        trk.trigTime_ = 10.0;
        DeliverTrack(trk, TrackPacketSpec().Words());
        EXPECT_EQ(trk.GetState(), LxDspTrk::kRunning);
        EXPECT_EQ(trk.killPending_, 0);
    }
}

TEST_F(TrackChain, driving_kills_at_the_fifth_missing_measurement) {
    aid.highSpeed = true;
    PacketTrk trk(&aid, LxSet32(), 0);
    for (int i = 1; i <= 4; ++i) {
        trk.ProcessTrackPacket(Make(Weak()));
        ASSERT_EQ(trk.killPending_, 0) << i;
    }
    trk.ProcessTrackPacket(Make(Weak()));
    EXPECT_EQ(trk.killPending_, 1);
}

TEST_F(TrackChain, glonass_track_hands_over_10_ms_symbols_and_restarts_from_a_fine_time_aid) {
    aid.svId = 60;
    cfg.glonassCapable = 1;
    cfg.glonassWipeOff = 1;
    struct Case {
        bool fineTimeAid;
        size_t restarts;
        size_t feeds;
    };
    const Case cases[] = {{true, 1, 0}, {false, 0, 1}};
    for (const Case& c : cases) {
        aid.fineTimeAid = c.fineTimeAid;
        aid.levels.clear();
        aid.blocks.clear();
        router.posts.clear();
        PacketTrk trk(&aid, LxSet32(), 0);
        TrackPacketSpec s;
        s.pbt = {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0xF};  // 100 symbols
        trk.ProcessTrackPacket(Make(s));
        ASSERT_EQ(trk.killPending_, 0);
        ASSERT_EQ(aid.blocks.size(), 1u);
        EXPECT_EQ(aid.blocks[0].pll.m_ucNumBits, 100);
        EXPECT_EQ(aid.blocks[0].pll.m_aulData[3], 0xF0000000u);
        EXPECT_EQ(Posts(DSP2SO_RESTARTME), c.restarts) << c.fineTimeAid;
        EXPECT_EQ(aid.levels.size(), c.feeds) << c.fineTimeAid;
    }
}

TEST_F(TrackChain, peak_fit_depth_stops_at_the_users_factor_and_at_the_history) {
    struct Case {
        bool userStatic;
        uint32_t rows;
        uint32_t available;
        uint32_t validity;
        uint16_t depth;
    };
    const Case cases[] = {
        // Moving: 5 rows are more than a moving user's 4; nothing is fitted.
        {false, 10, 10, 0, 0},
        // Depths 2, 2, 2, 2, 3, 3: the fit at 3 finds 2 rows and ends it.
        {true, 2, 3, 1, 2},
        // Nothing stored: the first fit fails.
        {true, 0, 1, 7, 0},
    };
    const std::vector<uint32_t> triangle = {1000, 4000, 7000, 10000, 7000, 4000, 1000};
    for (const Case& c : cases) {
        aid.userStatic = c.userStatic;
        PacketTrk trk(&aid, LxSet32(), 0);
        for (uint32_t i = 0; i < c.rows; ++i) {
            trk.longHist_.Add(triangle.data(), 7, i);
        }
        LxDspCorrVecCheck check(&trk.longHist_, &aid.metric);
        const LxDspPeakFitResult fit = trk.PeakFitOverDepth(-130.0f, check, c.available, 20, false);
        EXPECT_EQ(fit.validity, c.validity) << c.rows << " " << c.available;
        EXPECT_EQ(fit.depth, c.depth) << c.rows << " " << c.available;
    }
}

TEST_F(TrackChain, glonass_wipeoff_level_is_raised_by_its_band) {
    struct Case {
        uint8_t in;
        uint8_t out;
    };
    const Case cases[] = {{0, 160},   {31, 191},  {32, 160},  {95, 223},
                          {100, 196}, {128, 160}, {159, 191}, {160, 160}};
    for (const Case& c : cases) {
        EXPECT_EQ(LxDspTrk::RaiseWipeoffLevel(c.in), c.out) << int(c.in);
    }
}

}  // namespace

TEST_F(TrackChain, the_fll_leftover_frequency_completes_the_ncos_doppler) {
    struct Case {
        const char* name;
        int16_t fllWord;
        bool weak;
        float error;  // cycles per coherent sum
    };
    const Case cases[] = {
        {"leftover above the NCO", 0x0400, false, 0x0400 / 65536.0f},
        {"leftover below the NCO", -0x0200, false, -0x0200 / 65536.0f},
        {"wild FLL is not trusted", 0x7FFF, false, 0.0f},
        // A weak signal whose FLL and block estimates are 47 Hz apart.
        {"disagreeing FLL is not trusted", 0x4000, true, 0.0f},
    };
    for (const Case& c : cases) {
        PacketTrk trk(&aid, LxSet32(), 0);
        TrackPacketSpec s = c.weak ? Weak() : TrackPacketSpec();
        s.hssFreq = true;
        s.fllFreq = c.fllWord;
        LxDspTrkRecord r;
        r.bitCount = 50;
        ASSERT_TRUE(trk.PacketTop(Make(s), r)) << c.name;
        EXPECT_EQ(r.frequencyDisagree != 0, c.weak) << c.name;
        EXPECT_FLOAT_EQ(r.frequencyError, c.error) << c.name;
        LxMeDspFilterIn in;
        trk.GetMeCurrAcqWindow(in, r);
        LxMeDspMeas m;
        trk.FillDspMeas(m, r, in);
        // 5 ms coherent sums: a cycle per sum is 200 Hz.
        const double loopHz = trk.NcoToFreqOffset(trk.m_ulCarrierInc);
        EXPECT_NEAR(m.doppler * 1575.42e6, loopHz + c.error * 200.0, 1e-3) << c.name;
    }
}

// The carrier NCO runs at the intermediate frequency less the Doppler and the
// chip's channel-time reading counts its cycles; the measurement record's
// carrier range must then grow as the range does (against the Doppler), the
// sense in which the measurement holder negates and propagates it and the
// filter checks it against the Doppler.
TEST_F(TrackChain, the_carrier_range_moves_against_the_doppler) {
    struct Case {
        uint32_t rfKind, refClockHz;
        double doppler;  // fraction, positive approaching
    } cases[] = {
        {1, 10000000, 2.0e-6}, {1, 10000000, -3.0e-6}, {7, 26000000, 2.0e-6},
        {7, 26000000, -3.0e-6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rf kind " << c.rfKind << " Doppler " << c.doppler);
        cfg.SetRefClockHz(c.refClockHz);
        cfg.SetRfType(c.rfKind, 0);
        ASSERT_GT(cfg.sampleClockHz, 0.0);
        LxDspTrk trk(&aid, LxSet32(), 0);
        trk.blockLength_ = 20;
        trk.firstBlockLength_ = 20;
        trk.codeInc_ = 0x40000000;
        trk.lastHsClk_ = 0;
        trk.m_ulCarrierInc = lxdsp_CarrierNcoValue(cfg, c.doppler, 5);
        const double perTick =
            std::fabs(static_cast<double>(static_cast<int32_t>(trk.m_ulCarrierInc))) / 4294967296.0;
        const auto ticks = static_cast<uint32_t>(cfg.sampleClockHz / 50.0);  // 20 ms
        LxDspTrkRecord r;
        r.pllUnlock = 0;
        const LxMeDspFilterIn in;
        std::vector<double> ranges;
        for (uint32_t n = 1; n <= 51; ++n) {
            const double cycles = std::fmod(perTick * ticks * n, 65536.0);
            const auto whole = static_cast<uint32_t>(cycles);
            const auto frac = static_cast<uint32_t>((cycles - whole) * 256.0);
            const std::vector<uint32_t> words = {ticks * n, (whole << 16) | (frac << 8)};
            LxMeRspPacket p;
            p.Set(0x2100, 2, aid.channel, words.data());
            trk.ProcessChanTime(p);
            LxMeDspMeas m;
            trk.FillDspMeas(m, r, in);
            ranges.push_back(m.carrierPhaseM);
        }
        // Fifty blocks: one second.
        const double seconds = 50.0 * ticks / cfg.sampleClockHz;
        EXPECT_NEAR(ranges.back() - ranges.front(), -c.doppler * 299792458.0 * seconds, 0.02);
    }
}
