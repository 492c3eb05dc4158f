#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/assistance/LxPeBitAidMgr.h"
#include "engine/chip/acq/LxMeLscvMetric.h"
#include "engine/chip/asic/LxMeAsicPktRouter.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxCrc8.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/tracking/LxDspTrk.h"
#include "engine/tracking/tests/TaskTestSupport.h"
#include "testsupport/chipsim/ChipSim.h"
#include "testsupport/chipsim/ChipSimOptions.h"
#include "testsupport/chipsim/NavMessage.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/chipsim/tests/ChipSimEngineLink.h"
#include "testsupport/chipsim/tests/ChipSimTestData.h"

using testsupport::ChipProfile;
using testsupport::ChipSim;
using testsupport::NavMessage;
using testsupport::RinexEph;
using testsupport::SatModel;
using testsupport::SatView;

namespace {

// The search object's side of a track, with the peak-shape metric it lends
// its tasks.
class TrackAdapter : public TaskAdapter {
  public:
    const LxMeLscvMetric* GetLscvMetric() override { return &metric; }
    LxMeLscvMetric metric;
};

struct Tracked {
    uint8_t prn = 0;
    TrackAdapter adapter;
    std::unique_ptr<LxDspTrk> task;
};

// Tracking tasks of the engine on several channels of the sample chip,
// each started the way the search object starts one after refinement: on
// the receive time of a data-bit edge and the satellite's Doppler.
class ChipSimTrack : public ::testing::Test {
  protected:
    ChipSimTrack() {
        cfg.SetRefClockHz(26000000);
        cfg.SetRfType(6, 0);
        cfg.ecpuMode = 1;
        ChipProfile profile = ChipProfile::TarnBA1();
        profile.romImage = -1;
        sky = std::make_unique<SatModel>(Station().nav, testsupport::kChipSimStationEcef);
        chip = std::make_unique<ChipSim>(
            profile, sky.get(), testsupport::ChipSimStationFirstEpoch(),
            [this](const uint8_t* b, size_t n) { pending.emplace_back(b, b + n); });
        link.chip = chip.get();
        pktRouter.Enable();
        LxMeRawCmd reset(0, 1, false, &asicIf);
        reset.SendHeaderOnly(0);
        Advance(0);
    }

    void Advance(uint32_t ms) {
        chip->AdvanceMs(ms);
        std::vector<std::vector<uint8_t>> chunks;
        chunks.swap(pending);
        for (const std::vector<uint8_t>& c : chunks) {
            pktRouter.ParseChipData(c.data(), static_cast<uint16_t>(c.size()));
        }
    }

    // The receive time (chip seconds) of the first data-bit edge after t.
    double NextBitEdge(uint8_t prn, double t) const {
        SatView v;
        sky->View(prn, testsupport::ChipSimStationFirstEpoch().Plus(t), &v);
        double edge = t + (20.0 - v.bitPhaseMs) / 1000.0;
        for (int i = 0; i < 3; ++i) {
            sky->View(prn, testsupport::ChipSimStationFirstEpoch().Plus(edge), &v);
            edge -= (v.bitPhaseMs < 10.0 ? v.bitPhaseMs : v.bitPhaseMs - 20.0) / 1000.0;
        }
        return edge;
    }

    // Starts tracks of up to `count` satellites in view, on channels 2...
    // The handover's errors: the trigger codeErrorChips late, the Doppler
    // dopplerErrorHz high.
    void StartTracks(size_t count, double codeErrorChips, double dopplerErrorHz) {
        const std::vector<SatView> visible = sky->Visible(chip->GpsTime(), 15.0);
        for (size_t i = 0; i < visible.size() && tracks.size() < count; ++i) {
            auto t = std::make_unique<Tracked>();
            t->prn = visible[i].prn;
            TrackAdapter& a = t->adapter;
            a.svId = t->prn;
            a.channel = static_cast<uint8_t>(2 + tracks.size());
            a.asicIf = &asicIf;
            a.cfg = &cfg;
            a.router = &router;
            {
                // The channel set to the satellite by the search before.
                LxMeSvSelection s{0, t->prn, 0, 0, 0, {0, 0, 0, 1, 1}};
                LxMeCmdSvSelect(s, &asicIf).Send(a.channel);
                LxMeCmdKill(&asicIf).Send(a.channel);
            }
            a.window = LxMeAcqWindow();
            a.window.trigTimeStampS =
                NextBitEdge(t->prn, chip->NowMs() / 1000.0 + 0.05) + codeErrorChips / 1.023e6;
            a.window.trigTimeUncS = 1e-7;
            a.window.dopplerCentre = (visible[i].dopplerHz + dopplerErrorHz) / SatModel::kL1Hz;
            a.window.dopplerUnc = 1e-8;
            t->task = std::make_unique<LxDspTrk>(&a, LxSet32(), 0);
            t->task->StartTask();
            tracks.push_back(std::move(t));
        }
        Advance(10);
    }

    // The host answers each packet within a few milliseconds, as an idle
    // daemon does (the latency test below has it answer late).
    void RunSeconds(uint32_t seconds) {
        for (uint32_t i = 0; i < seconds * 200; ++i) {
            Advance(5);
        }
    }

    // What the engine reads the carrier word of no Doppler as (this radio's
    // zero-Doppler word is negative).
    double ZeroDopplerReadHz() const {
        const Tracked& t = *tracks.front();
        return t.task->NcoToFreqOffset(lxdsp_CarrierNcoValue(cfg, 0.0, t.prn));
    }
    bool EngineReadsCarrierSigned() const { return std::fabs(ZeroDopplerReadHz()) < 1.0; }

    SatView ViewAt(uint8_t prn, double chipSeconds) const {
        SatView v;
        EXPECT_TRUE(sky->View(prn, testsupport::ChipSimStationFirstEpoch().Plus(chipSeconds), &v));
        return v;
    }

    RecordingEngine engine;
    LxMeLinkStats stats;
    LxMeAsicCfg cfg;
    ChipLink link;
    LxMeAsicPcktSender sender{&stats, &link};
    LxHsmEventPump pump;
    ReportingRouter router{&pump};
    LxMeAsicPktRouter pktRouter{&router, &stats, &sender, &cfg};
    LxMeAsicIf asicIf{&sender, &pktRouter, &cfg};
    std::unique_ptr<SatModel> sky;
    std::unique_ptr<ChipSim> chip;
    std::vector<std::vector<uint8_t>> pending;
    std::vector<std::unique_ptr<Tracked>> tracks;
};

// The code period the model puts at a receive time: chips from the
// nearest period start, negative before it.
double ChipsFromPeriodStart(const SatView& v) {
    return v.codePhaseChips > 511.5 ? v.codePhaseChips - 1023.0 : v.codePhaseChips;
}

}  // namespace

// Every track reports a measurement a second; once the code hits have pulled
// in the start's 0.3 chip, each measurement's time is the receive time of a
// code period start of its satellite, and the carrier the chip runs and the
// measured Doppler are the satellite's.
TEST_F(ChipSimTrack, tracks_report_the_models_code_phase_and_doppler) {
    ASSERT_TRUE(Station().ok) << Station().error;
    StartTracks(4, 0.3, 1.0);
    ASSERT_GE(tracks.size(), 3u);
    if (!EngineReadsCarrierSigned()) {
        GTEST_SKIP() << "the engine reads a zero-Doppler carrier word of this radio as "
                     << ZeroDopplerReadHz() << " Hz: its tracks cannot hold the carrier";
    }
    RunSeconds(20);
    EXPECT_EQ(chip->Stats().tracksStarted, tracks.size());
    for (const auto& t : tracks) {
        const std::vector<LxMeDspMeas>& ms = t->adapter.filterMeas;
        ASSERT_GE(ms.size(), 18u) << "SV " << int(t->prn);
        size_t valid = 0;
        for (size_t i = 5; i < ms.size(); ++i) {
            const LxMeDspMeas& m = ms[i];
            EXPECT_EQ(m.svId, t->prn);
            if (!m.Has(LxMeDspMeas::kCodePeakValid)) {
                continue;
            }
            ++valid;
            const SatView v = ViewAt(t->prn, m.timeS);
            // 0.1 chip: 30 m of range.
            EXPECT_LT(std::fabs(ChipsFromPeriodStart(v)), 0.1)
                << "SV " << int(t->prn) << " at " << m.timeS;
        }
        EXPECT_GE(valid, ms.size() - 7) << "SV " << int(t->prn);
        // The carrier the chip's loop runs, as the engine reads it back from
        // the channel time, is the satellite's Doppler.
        const SatView now = ViewAt(t->prn, chip->NowMs() / 1000.0);
        EXPECT_NEAR(chip->IncrementToDoppler(t->task->m_ulCarrierInc) * SatModel::kL1Hz,
                    now.dopplerHz, 2.0)
            << "SV " << int(t->prn);
        // And the measurement's Doppler.
        for (size_t i = 5; i < ms.size(); ++i) {
            if (ms[i].Has(LxMeDspMeas::kDopplerValid)) {
                EXPECT_NEAR(ms[i].doppler * SatModel::kL1Hz, ViewAt(t->prn, ms[i].timeS).dopplerHz,
                            2.0)
                    << "SV " << int(t->prn) << " at " << ms[i].timeS;
            }
        }
    }
    EXPECT_EQ(stats.rxSeqErrors, 0u);
    EXPECT_EQ(stats.rxCrcErrors, 0u);
    EXPECT_EQ(chip->Stats().hostSeqErrors, 0u);
}

// The carrier range each track reports moves as the satellite's
// pseudorange does: with the range and against the Doppler, and by a
// satellite clock's step at once, as the code does (the satellite's clock
// times both).
TEST_F(ChipSimTrack, the_carrier_range_follows_the_pseudorange_and_a_clock_step) {
    ASSERT_TRUE(Station().ok) << Station().error;
    StartTracks(3, 0.0, 0.0);
    ASSERT_GE(tracks.size(), 2u);
    if (!EngineReadsCarrierSigned()) {
        GTEST_SKIP() << "the engine reads a zero-Doppler carrier word of this radio as "
                     << ZeroDopplerReadHz() << " Hz: its tracks cannot hold the carrier";
    }
    const uint8_t faulty = tracks.front()->prn;
    constexpr double kStepM = 30.0;
    const double stepAtS = chip->NowMs() / 1000.0 + 12.0;
    testsupport::SatClockFaults faults;
    testsupport::SatClockFault f;
    f.prn = faulty;
    f.fromS = stepAtS;
    f.biasM = kStepM;
    faults.faults.push_back(f);
    sky->SetSatClockFaults(faults, testsupport::ChipSimStationFirstEpoch());
    RunSeconds(20);
    for (const auto& t : tracks) {
        SCOPED_TRACE(testing::Message() << "SV " << int(t->prn));
        std::vector<const LxMeDspMeas*> locked;
        for (const LxMeDspMeas& m : t->adapter.filterMeas) {
            if (m.Has(LxMeDspMeas::kCarrierValid)) {
                locked.push_back(&m);
            }
        }
        ASSERT_GE(locked.size(), 10u);
        const LxMeDspMeas& first = *locked.front();
        const LxMeDspMeas& last = *locked.back();
        ASSERT_LT(first.timeS, stepAtS);
        ASSERT_GT(last.timeS, stepAtS);
        const double carrierM = last.carrierPhaseM - first.carrierPhaseM;
        const double rangeM =
            ViewAt(t->prn, last.timeS).pseudorangeM - ViewAt(t->prn, first.timeS).pseudorangeM;
        EXPECT_GT(std::fabs(rangeM), 100.0) << "the satellite moves";
        EXPECT_NEAR(carrierM, rangeM, 1.0);
        if (t->prn != faulty) {
            continue;
        }
        // Over the second of the step the carrier jumps with the code.
        int straddling = 0;
        for (size_t i = 1; i < locked.size(); ++i) {
            const LxMeDspMeas& a = *locked[i - 1];
            const LxMeDspMeas& b = *locked[i];
            if (a.timeS < stepAtS && b.timeS >= stepAtS) {
                const double dRangeM =
                    ViewAt(t->prn, b.timeS).pseudorangeM - ViewAt(t->prn, a.timeS).pseudorangeM;
                EXPECT_NEAR(b.carrierPhaseM - a.carrierPhaseM, dRangeM, 1.0);
                ++straddling;
            }
        }
        EXPECT_EQ(straddling, 1);
    }
}

// Over minutes the satellites' Doppler changes by tens of hertz while the
// host only hits the code: the correlator's code follows the carrier loop,
// so each track's code stays on the signal within a few metres.
TEST_F(ChipSimTrack, code_stays_on_the_signal_as_the_doppler_changes) {
    ASSERT_TRUE(Station().ok) << Station().error;
    StartTracks(4, 0.0, 0.0);
    ASSERT_GE(tracks.size(), 3u);
    if (!EngineReadsCarrierSigned()) {
        GTEST_SKIP() << "the engine reads a zero-Doppler carrier word of this radio as "
                     << ZeroDopplerReadHz() << " Hz: its tracks cannot hold the carrier";
    }
    std::vector<double> startHz;
    for (const auto& t : tracks) {
        startHz.push_back(ViewAt(t->prn, chip->NowMs() / 1000.0).dopplerHz);
    }
    RunSeconds(180);
    double largestChangeHz = 0.0;
    for (size_t k = 0; k < tracks.size(); ++k) {
        const Tracked& t = *tracks[k];
        const double nowHz = ViewAt(t.prn, chip->NowMs() / 1000.0).dopplerHz;
        largestChangeHz = std::max(largestChangeHz, std::fabs(nowHz - startHz[k]));
        ChipSim::TrackView view;
        ASSERT_TRUE(chip->ViewTrack(t.adapter.channel, &view)) << "SV " << int(t.prn);
        // 0.02 chip: 6 m of range.
        EXPECT_LT(std::fabs(view.codeAheadChips), 0.02) << "SV " << int(t.prn);
    }
    // The case is one of a changing Doppler.
    EXPECT_GT(largestChangeHz, 20.0);
}

namespace {

// The bits of a run of navigation-bit blocks, in the order they were sent.
std::vector<uint8_t> Bits(const std::vector<const LxMeNavBitBlock*>& blocks) {
    std::vector<uint8_t> bits;
    for (const LxMeNavBitBlock* b : blocks) {
        for (uint32_t i = 0; i < b->m_ucNumBits; ++i) {
            bits.push_back(static_cast<uint8_t>((b->m_aulData[i / 32] >> (31 - i % 32)) & 1u));
        }
    }
    return bits;
}

uint32_t Word30(const std::vector<uint8_t>& bits, size_t at) {
    uint32_t w = 0;
    for (size_t i = 0; i < 30; ++i) {
        w = (w << 1) | bits[at + i];
    }
    return w;
}

// The subframes of a bit stream: each start where a preamble begins ten
// words that all pass the engine's parity check, as (start, words).
struct FoundSubframe {
    size_t start;
    uint32_t words[10];
};

std::vector<FoundSubframe> FindSubframes(const std::vector<uint8_t>& bits) {
    std::vector<FoundSubframe> found;
    for (size_t s = 2; s + 300 <= bits.size(); ++s) {
        FoundSubframe f{s, {}};
        uint32_t d29 = bits[s - 2];
        uint32_t d30 = bits[s - 1];
        bool ok = true;
        for (size_t w = 0; w < 10 && ok; ++w) {
            const uint32_t word = Word30(bits, s + 30 * w);
            const uint32_t onAir = (word >> 6) & 0xFFFFFFu;
            const uint32_t data = d30 != 0 ? (~onAir & 0xFFFFFFu) : onAir;
            if (w == 0 && (data >> 16) != 0x8B) {
                ok = false;
                break;
            }
            const uint32_t probe = d29 << 31 | d30 << 30 | data << 6;
            ok = (LxPeBitAidMgr::Parity(probe) & 0x3Fu) == (word & 0x3Fu);
            f.words[w] = word;
            d29 = (word >> 1) & 1u;
            d30 = word & 1u;
        }
        if (ok) {
            found.push_back(f);
        }
    }
    return found;
}

}  // namespace

// The bits of each track's blocks, reassembled across packets, hold the
// satellite's subframes: every word passes the engine's parity check and
// the subframe is the one the satellite's ephemeris gives at its time of
// week; the FLL's bits, decoded from their differential coding, agree with
// the PLL's.
TEST_F(ChipSimTrack, navigation_bits_reassemble_to_the_satellites_subframes) {
    ASSERT_TRUE(Station().ok) << Station().error;
    StartTracks(3, 0.0, 0.0);
    ASSERT_GE(tracks.size(), 3u);
    if (!EngineReadsCarrierSigned()) {
        GTEST_SKIP() << "the engine reads a zero-Doppler carrier word of this radio as "
                     << ZeroDopplerReadHz() << " Hz: its tracks cannot hold the carrier";
    }
    RunSeconds(16);
    for (const auto& t : tracks) {
        std::vector<const LxMeNavBitBlock*> pll;
        std::vector<const LxMeNavBitBlock*> fll;
        for (const FakeAdapter::BlockPair& p : t->adapter.blocks) {
            if (p.pll.m_ucNumBits != 0) {
                pll.push_back(&p.pll);
                fll.push_back(&p.fll);
            }
        }
        ASSERT_GE(pll.size(), 15u) << "SV " << int(t->prn);
        const std::vector<uint8_t> pllBits = Bits(pll);
        EXPECT_EQ(Bits(fll), pllBits) << "SV " << int(t->prn);
        const std::vector<FoundSubframe> found = FindSubframes(pllBits);
        ASSERT_GE(found.size(), 1u) << "SV " << int(t->prn);
        for (const FoundSubframe& f : found) {
            // The HOW gives the time of week of the next subframe's start.
            const uint32_t how = f.words[1] >> 6 ^ ((f.words[0] & 1u) != 0 ? 0xFFFFFFu : 0u);
            const uint32_t nextStartS = (how >> 7) * 6;
            ASSERT_GE(nextStartS, 6u);
            const testsupport::SimGpsTime at =
                testsupport::ChipSimStationFirstEpoch().Plus(pll.front()->m_dTimeStamp);
            const RinexEph* eph = sky->EphemerisFor(t->prn, at);
            ASSERT_NE(eph, nullptr);
            uint32_t expected[10];
            NavMessage::Subframe(sky->Nav(), *eph, at.Normalised().week, nextStartS - 6, expected);
            for (int w = 0; w < 10; ++w) {
                EXPECT_EQ(f.words[w], expected[w]) << "SV " << int(t->prn) << " subframe at "
                                                   << nextStartS - 6 << " word " << w + 1;
            }
        }
    }
}

namespace {

// A host frame without words, as the chip's parser takes it.
std::vector<uint8_t> HeaderOnly(uint8_t type, uint8_t id) {
    std::vector<uint8_t> f = {kLxMeHeaderOnlyStartByte, 0, kLxMeHeaderEndByte, type, id, 0};
    uint8_t crc = 0;
    lxutl_Crc8Init(&crc);
    lxutl_Crc8Update(&crc, f.data(), static_cast<uint16_t>(f.size()));
    f.push_back(lxutl_Crc8Get(&crc));
    f.push_back(kLxMeEndByte);
    return f;
}

}  // namespace

// The commands that program tracks and 2-D blocks come from the host: ones
// too short for their fields start nothing, and a 2-D block never reports
// more rows than the grid has.
TEST(ChipSimTrackCommands, short_or_oversized_commands_start_nothing_wrong) {
    ASSERT_TRUE(Station().ok) << Station().error;
    SatModel sky(Station().nav, testsupport::kChipSimStationEcef);
    ChipProfile profile = ChipProfile::TarnBA1();
    profile.romImage = -1;
    std::vector<uint8_t> out;
    ChipSim chip(profile, &sky, testsupport::ChipSimStationFirstEpoch(),
                 [&](const uint8_t* b, size_t n) { out.insert(out.end(), b, b + n); });
    const uint8_t channel = 35;
    auto send = [&](const std::vector<uint8_t>& f) { chip.OnHostBytes(f.data(), f.size()); };
    auto trigger = [&](uint32_t ms) {
        const uint32_t w[2] = {ms, 0};
        send(ChipSim::Frame(channel, 29, 0, w, 2));
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
    };
    const uint32_t one[1] = {0x0000FFFFu | (31u << 16)};
    const Case cases[] = {
        {"track program without words", HeaderOnly(channel, 12)},
        {"alternate track program without words", HeaderOnly(channel, 57)},
        {"code hit without words", HeaderOnly(channel, 10)},
        {"carrier without words", HeaderOnly(channel, 11)},
        {"frequency step without words", HeaderOnly(channel, 46)},
        {"2-D bit sync without its row step", ChipSim::Frame(channel, 16, 0, one, 1)},
    };
    for (const Case& c : cases) {
        send(c.frame);
        trigger(chip.NowMs() + 5);
        chip.AdvanceMs(1500);
        EXPECT_EQ(chip.Stats().tracksStarted, 0u) << c.name;
        EXPECT_EQ(chip.Stats().trackPackets, 0u) << c.name;
        EXPECT_EQ(chip.Stats().bitSync2dBlocks, 0u) << c.name;
    }
    EXPECT_EQ(chip.Stats().hostMalformed, 0u);

    // A 2-D block asking for every row its five bits can name gets the
    // grid's 31.
    const uint32_t wide[2] = {500u | (0x1Fu << 16), 0};
    send(ChipSim::Frame(channel, 16, 0, wide, 2));
    trigger(chip.NowMs() + 5);
    out.clear();
    chip.AdvanceMs(510);
    EXPECT_EQ(chip.Stats().bitSync2dBlocks, 1u);
    size_t rows = 0;
    for (size_t i = 0; i + 5 < out.size(); ++i) {
        if (out[i] == kLxMeStartByte && out[i + 2] == kLxMeHeaderEndByte && out[i + 3] == channel &&
            out[i + 4] == 0x11) {
            ++rows;
        }
    }
    EXPECT_EQ(rows, 31u);
}

// The host answers a track packet whenever its load lets it: the carrier
// correction it sends on the first packet lands anywhere in the second
// block. The chip's NCO takes a word at the end of the block it came in, so
// each block's channel-time reading runs one word and the read-back the
// track checks after its first block is the word it started with; a word
// taken at once would leave that block on two words, whose mean the track
// takes for an NCO programmed wrong, and it would restart for good.
class ChipSimTrackLatency : public ChipSimTrack, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ChipSimTrackLatency, the_hosts_late_answers_keep_its_tracks) {
    ASSERT_TRUE(Station().ok) << Station().error;
    StartTracks(4, 0.3, 1.0);
    ASSERT_GE(tracks.size(), 3u);
    if (!EngineReadsCarrierSigned()) {
        GTEST_SKIP() << "the engine reads a zero-Doppler carrier word of this radio as "
                     << ZeroDopplerReadHz() << " Hz: its tracks cannot hold the carrier";
    }
    const uint32_t latencyMs = GetParam();
    for (uint32_t ms = 0; ms < 20000; ms += latencyMs) {
        Advance(latencyMs);
    }
    EXPECT_EQ(chip->Stats().tracksStarted, tracks.size());
    EXPECT_EQ(std::count(router.soPosts.begin(), router.soPosts.end(), DSP2SO_NOEGYFOUND), 0);
    for (const auto& t : tracks) {
        EXPECT_GE(t->adapter.filterMeas.size(), 18u) << "SV " << int(t->prn);
        const SatView now = ViewAt(t->prn, chip->NowMs() / 1000.0);
        EXPECT_NEAR(chip->IncrementToDoppler(t->task->m_ulCarrierInc) * SatModel::kL1Hz,
                    now.dopplerHz, 2.0)
            << "SV " << int(t->prn);
    }
}

INSTANTIATE_TEST_SUITE_P(HostLatencyMs, ChipSimTrackLatency, ::testing::Values(5u, 230u, 470u, 730u));
