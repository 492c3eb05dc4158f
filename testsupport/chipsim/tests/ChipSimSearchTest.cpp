#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/asic/LxMeRspPacket.h"
#include "engine/chip/pmm/LxMeChipTables.h"
#include "engine/chip/tests/ChipLinkFixture.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/tracking/LxDspBase.h"
#include "testsupport/chipsim/ChipSim.h"
#include "testsupport/chipsim/ChipSimOptions.h"
#include "testsupport/chipsim/GlonassModel.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/chipsim/SbasModel.h"
#include "testsupport/chipsim/tests/ChipSimTestData.h"

using testsupport::ChipProfile;
using testsupport::ChipSim;
using testsupport::SatModel;
using testsupport::SatView;
using testsupport::SimGpsTime;

namespace {

constexpr uint8_t kChannel = 2;

int BinOffset(uint32_t bin) {
    const int half = static_cast<int>((bin + 1) >> 1);
    return (bin & 1) != 0 ? half : -half;
}

// The engine's link and chip configuration of the sample RF kind, with the
// simulated chip under the station's sky; a recording task on one channel
// sees what the chip reports for its search.
class ChipSimSearch : public ChipLinkTest {
  protected:
    ChipSimSearch() {
        cfg.SetRefClockHz(26000000);
        cfg.SetRfType(6, 0);
        ChipProfile profile = ChipProfile::TarnBA1();
        profile.romImage = -1;
        sky = std::make_unique<SatModel>(Station().nav, testsupport::kChipSimStationEcef);
        chip = std::make_unique<ChipSim>(
            profile, sky.get(), testsupport::ChipSimStationFirstEpoch(),
            [this](const uint8_t* b, size_t n) { Feed(std::vector<uint8_t>(b, b + n)); });
        posEng.onWrite = [this] {
            const std::vector<uint8_t>& w = posEng.writes.back();
            chip->OnHostBytes(w.data(), w.size());
        };
        LxMeRawCmd reset(0, 1, false, &asicIf);
        reset.SendHeaderOnly(0);
    }

    // What the frequency-bin search programs for a pass: the bin slot of
    // its mode, then the satellite with the grid centred on Doppler 0.
    uint32_t Program(uint8_t svId, int32_t mode) {
        LxMeBinSlotConfig slot;
        cfg.ConfigureBinSlot(0, mode, &asicIf, svId, false, false, slot);
        step = static_cast<int32_t>(slot.stepWord);
        centre = lxdsp_CarrierNcoValue(cfg, 0.0, svId);
        LxMeSvSelection s{0, svId, 0, 0, centre, {1, 1, 0, 1, 1}};
        LxMeCmdSvSelect select(s, &asicIf);
        select.Send(kChannel);
        return slot.nonCoherentCount * slot.coherentCount + 10;
    }

    std::unique_ptr<SatModel> sky;
    std::unique_ptr<ChipSim> chip;
    int32_t step = 0;
    uint32_t centre = 0;
};

}  // namespace

// A satellite high in the sky: the chip walks the bins from the centre
// outwards and triggers on the bin that holds the satellite's Doppler, as
// the host's own NCO conversion places it.
TEST_F(ChipSimSearch, triggers_on_the_bin_of_the_satellites_doppler) {
    ASSERT_TRUE(Station().ok) << Station().error;
    RecordingMachine& task = AddTask(kChannel);
    const std::vector<SatView> visible = sky->Visible(chip->GpsTime(), 10.0);
    ASSERT_FALSE(visible.empty());
    SatView best = visible[0];
    for (const SatView& v : visible) {
        if (v.elevationDeg > best.elevationDeg) {
            best = v;
        }
    }
    // The blind scan's grid: 15 bins of 466.67 ppb.
    constexpr int32_t kMode = 6;
    const uint32_t dwell = Program(best.prn, kMode);
    ASSERT_NE(step, 0);
    for (int i = 0; i < 30 && chip->Stats().triggers == 0; ++i) {
        chip->AdvanceMs(dwell);
    }
    ASSERT_EQ(chip->Stats().triggers, 1u);
    // Every bin of the grid came in order from bin 0, then the trigger.
    ASSERT_EQ(task.seen.size(), lxme_get_bin_type_params(kMode).word[8] + 1);
    const RecordingMachine::Seen& trigger = task.seen.back();
    EXPECT_EQ(trigger.code, 0x2106u);
    EXPECT_EQ(trigger.signal, AI2DSP_GOT_PACKET_SEQ_OK);
    uint32_t bin = 0;
    uint32_t bestSnr = 0;
    for (size_t k = 0; k + 1 < task.seen.size(); ++k) {
        EXPECT_EQ(task.seen[k].code, 0x2110u);
        EXPECT_EQ((task.seen[k].word0 >> 8) & 0xFF, k);
        if ((task.seen[k].word0 & 0xFF) > bestSnr) {
            bestSnr = task.seen[k].word0 & 0xFF;
            bin = static_cast<uint32_t>(k);
        }
    }
    EXPECT_GE(bestSnr, 7u);
    const double truth = lxdsp_CarrierNcoValue(cfg, best.dopplerHz / SatModel::kL1Hz, best.prn);
    const double trueOffset = (truth - static_cast<double>(centre)) * 256.0 / step;
    EXPECT_LE(std::fabs(BinOffset(bin) - trueOffset), 1.0)
        << "bin " << bin << " true offset " << trueOffset;
    EXPECT_EQ(stats.rxSeqErrors, 0u);
    EXPECT_EQ(stats.rxCrcErrors, 0u);
}

// A satellite below the horizon has no energy in any bin: the pass ends
// with the chip's end-of-search report.
TEST_F(ChipSimSearch, ends_the_search_without_energy_for_a_satellite_out_of_view) {
    ASSERT_TRUE(Station().ok);
    RecordingMachine& task = AddTask(kChannel);
    uint8_t hidden = 0;
    for (uint8_t prn = 1; prn <= 32 && hidden == 0; ++prn) {
        SatView v;
        if (sky->View(prn, chip->GpsTime(), &v) && v.elevationDeg < -10.0) {
            hidden = prn;
        }
    }
    ASSERT_NE(hidden, 0);
    const uint32_t dwell = Program(hidden, 1);
    for (int i = 0; i < 30 && chip->Stats().searchesEnded == 0; ++i) {
        chip->AdvanceMs(dwell);
    }
    ASSERT_EQ(chip->Stats().searchesEnded, 1u);
    EXPECT_EQ(chip->Stats().triggers, 0u);
    ASSERT_FALSE(task.seen.empty());
    EXPECT_EQ(task.seen.back().code, 0x2204u);
    for (size_t k = 0; k + 1 < task.seen.size(); ++k) {
        EXPECT_EQ(task.seen[k].code, 0x2110u);
        EXPECT_LT(task.seen[k].word0 & 0xFF, 7u);
    }
}

// A pass walks the grid the host's bin slot describes: as many bins as the
// slot's count, each for the slot's dwell, and ends after the last one;
// from a later start bin it walks only the rest of the grid. A pass of a
// fixed length would spend the dwell of bins no one asked for, or leave
// part of the asked span unsearched.
TEST_F(ChipSimSearch, a_pass_walks_the_bins_of_its_slot_and_ends_after_the_last) {
    ASSERT_TRUE(Station().ok);
    uint8_t hidden = 0;
    for (uint8_t prn = 1; prn <= 32 && hidden == 0; ++prn) {
        SatView v;
        if (sky->View(prn, chip->GpsTime(), &v) && v.elevationDeg < -10.0) {
            hidden = prn;
        }
    }
    ASSERT_NE(hidden, 0);
    struct Case {
        int32_t mode;
        uint8_t startBin;
    };
    const Case cases[] = {{1, 0}, {6, 0}, {8, 0}, {6, 5}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " from bin " << int{c.startBin});
        const auto channel = static_cast<uint8_t>(kChannel + i);
        RecordingMachine& task = AddTask(channel);
        const LxMeBinTypeParams& row = lxme_get_bin_type_params(static_cast<uint32_t>(c.mode));
        const uint32_t bins = row.word[8];
        const uint32_t binMs = row.word[10];
        LxMeBinSlotConfig slot;
        // A slot programmed for another mode first, so that each case sends
        // its own record.
        cfg.ConfigureBinSlot(0, c.mode == 1 ? 2 : 1, &asicIf, hidden, false, false, slot);
        cfg.ConfigureBinSlot(0, c.mode, &asicIf, hidden, false, false, slot);
        LxMeSvSelection s{0, hidden, 0, c.startBin, lxdsp_CarrierNcoValue(cfg, 0.0, hidden),
                          {1, 1, 0, 1, 1}};
        const uint32_t endsBefore = chip->Stats().searchesEnded;
        LxMeCmdSvSelect select(s, &asicIf);
        select.Send(channel);
        const uint32_t walkMs = (bins - c.startBin) * binMs;
        chip->AdvanceMs(walkMs - binMs / 2);
        EXPECT_EQ(chip->Stats().searchesEnded, endsBefore) << "ended before its last bin";
        chip->AdvanceMs(binMs);
        ASSERT_EQ(chip->Stats().searchesEnded, endsBefore + 1);
        ASSERT_EQ(task.seen.size(), bins - c.startBin + 1);
        for (size_t k = 0; k + 1 < task.seen.size(); ++k) {
            EXPECT_EQ((task.seen[k].word0 >> 8) & 0xFF, c.startBin + k);
        }
        EXPECT_EQ(task.seen.back().code, 0x2204u);
    }
}

// The chip's SNR byte means what the receiver's signal-strength table
// says it means: a signal of the table's strength, searched with the
// table's coherent length and dwell, reads back the table's SNR (20 log10
// of the byte) within 2 dB. The rows are cells of that table (strength =
// -1 - entry dBm, for the SNR classes 15 to 40 dB); a signal's C/N0 is its
// strength over the thermal floor, -174 dBm/Hz, less the front end's 4 dB.
TEST(ChipSimCoarseSnr, the_snr_byte_matches_the_receivers_signal_strength_table) {
    struct Row {
        uint32_t coherentMs;
        uint32_t totalMs;
        int entries[6];  // SNR classes 15, 20, 25, 30, 35 and 40 dB
    };
    static const Row kRows[] = {
        {1, 100, {140, 138, 135, 131, 128, 124}},
        {3, 500, {146, 144, 141, 138, 134, 130}},
        {5, 2000, {151, 148, 145, 142, 139, 135}},
        {20, 500, {150, 147, 144, 140, 136, 131}},
    };
    static const double kSnrClassesDb[] = {15.0, 20.0, 25.0, 30.0, 35.0, 40.0};
    constexpr double kCn0OverDbm = 174.0 - 4.0;
    constexpr double kToleranceDb = 2.0;
    for (const Row& r : kRows) {
        for (size_t i = 0; i < 6; ++i) {
            const double dbm = -1.0 - r.entries[i];
            const uint8_t snr = ChipSim::CoarseSnr(dbm + kCn0OverDbm, 0.0, r.coherentMs, r.totalMs);
            EXPECT_NEAR(20.0 * std::log10(static_cast<double>(snr)), kSnrClassesDb[i],
                        kToleranceDb)
                << r.coherentMs << " ms of " << r.totalMs << " ms at " << dbm << " dBm";
        }
    }
}

// A search holding no signal reads the noise floor, whatever its dwell.
TEST(ChipSimCoarseSnr, no_signal_reads_the_noise_floor) {
    EXPECT_EQ(ChipSim::CoarseSnr(-100.0, 0.0, 1, 300), 3u);
    EXPECT_EQ(ChipSim::CoarseSnr(-100.0, 0.0, 20, 60000), 3u);
}

TEST(ChipSimCoarseSnr, falls_off_with_the_frequency_error_and_rises_with_c_n0) {
    EXPECT_GE(ChipSim::CoarseSnr(45.0, 0.0, 1, 100), 7u);
    EXPECT_LT(ChipSim::CoarseSnr(45.0, 1000.0, 1, 100), 7u);
    EXPECT_LT(ChipSim::CoarseSnr(20.0, 0.0, 1, 100), 7u);
    EXPECT_GT(ChipSim::CoarseSnr(45.0, 0.0, 1, 100), ChipSim::CoarseSnr(40.0, 0.0, 1, 100));
    EXPECT_GT(ChipSim::CoarseSnr(45.0, 100.0, 1, 100), ChipSim::CoarseSnr(45.0, 400.0, 1, 100));
    EXPECT_EQ(ChipSim::CoarseSnr(99.0, 0.0, 20, 2000), 255u);
}

// The chip's mantissa form read back by the engine's own decoder: within
// the 11 bits the mantissa keeps.
TEST(ChipSimFloat16, round_trips_through_the_engines_decoder) {
    for (uint32_t v : {0u, 1u, 2047u, 2048u, 123456u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        const uint32_t back = LxMeRspPacket::DecodeFloat16(ChipSim::EncodeFloat16(v));
        EXPECT_LE(back, v) << v;
        EXPECT_GE(static_cast<double>(back), v * (1.0 - 1.0 / 1024.0) - 1.0) << v;
    }
}

TEST(ChipSimBitEdges, peak_on_the_edge_and_half_on_the_opposite_hypothesis) {
    for (uint32_t edge : {0u, 7u, 19u}) {
        uint32_t energies[20];
        ChipSim::BitEdgeEnergies(45.0, edge, energies);
        LxMeRspPacket packet;
        packet.Set(0x2102, 20, 3, energies);
        LxMeBitEdgeRecord r;
        packet.GetBitEdgeEnergies(r);
        EXPECT_EQ(r.peakIndex, edge);
        EXPECT_GT(r.ratio, 1.475);
        EXPECT_LT(r.ratio, 2.1);
    }
}

namespace {

constexpr int32_t kLeapSeconds2005 = 13;
// Ten minutes into the station's day the re-dated GLONASS file has its
// first state vectors.
constexpr double kGlonassStartS = 600.0;

// The GLONASS-capable chip and the host's configuration of its front end,
// under the broadcast GLONASS satellites moved onto the station's day.
class ChipSimGlonassSearch : public ChipLinkTest {
  protected:
    ChipSimGlonassSearch() {
        cfg.SetRefClockHz(26000000);
        cfg.SetRfType(7, 0);
        cfg.glonassCapable = 1;
        std::ifstream in(std::string(CHIPSIM_DATA_DIR) + "/brdc0910.09g");
        std::string error;
        ok = testsupport::ReadGlonassNav(in, &nav, &error);
        SimGpsTime from, to;
        testsupport::RinexGpsTime(2009, 4, 1, 0, 0, 0.0, &from.week, &from.towS);
        testsupport::RinexGpsTime(2005, 4, 2, 0, 0, 0.0, &to.week, &to.towS);
        testsupport::ShiftGlonassDays(&nav,
                                      static_cast<int>(std::lround(to.Minus(from) / 86400.0)));
        glonass = std::make_unique<testsupport::GlonassModel>(
            nav, &Station().nav, testsupport::kChipSimStationEcef, kLeapSeconds2005);
        chip = std::make_unique<ChipSim>(
            ChipProfile::TarnFA1(), nullptr,
            testsupport::ChipSimStationFirstEpoch().Plus(kGlonassStartS),
            [this](const uint8_t* b, size_t n) { Feed(std::vector<uint8_t>(b, b + n)); });
        chip->SetGlonassSky(glonass.get());
        posEng.onWrite = [this] {
            const std::vector<uint8_t>& w = posEng.writes.back();
            chip->OnHostBytes(w.data(), w.size());
        };
        LxMeRawCmd reset(0, 1, false, &asicIf);
        reset.SendHeaderOnly(0);
    }

    // The frequency-bin search's programming of a GLONASS pass: the bin
    // slot four above the GPS one, the frequency channel's own carrier.
    uint32_t Program(uint8_t svId) {
        constexpr uint8_t kSlot = 0;
        LxMeBinSlotConfig slot;
        cfg.ConfigureBinSlot(kSlot, 1, &asicIf, svId, false, false, slot);
        step = static_cast<int32_t>(slot.stepWord);
        centre = lxdsp_CarrierNcoValue(cfg, 0.0, svId);
        LxMeSvSelection s{0, svId, kSlot + 4, 0, centre, {1, 1, 0, 1, 1}};
        LxMeCmdSvSelect select(s, &asicIf);
        select.Send(kChannel);
        return slot.nonCoherentCount * slot.coherentCount + 10;
    }

    bool ok = false;
    testsupport::GlonassNavFile nav;
    std::unique_ptr<testsupport::GlonassModel> glonass;
    std::unique_ptr<ChipSim> chip;
    int32_t step = 0;
    uint32_t centre = 0;
};

}  // namespace

// The GLONASS satellite highest in the sky: a search of its frequency
// channel walks the bins and triggers on the one that holds its Doppler on
// its own carrier, as the host's NCO conversion for that channel places it.
TEST_F(ChipSimGlonassSearch, triggers_on_the_bin_of_the_frequency_channels_doppler) {
    ASSERT_TRUE(ok);
    RecordingMachine& task = AddTask(kChannel);
    const std::vector<testsupport::GlonassView> visible =
        glonass->Visible(chip->GpsTime(), 10.0);
    ASSERT_FALSE(visible.empty());
    testsupport::GlonassView best = visible[0];
    for (const testsupport::GlonassView& v : visible) {
        if (v.elevationDeg > best.elevationDeg) {
            best = v;
        }
    }
    const auto svId = static_cast<uint8_t>(best.frequencyNumber + 59);
    const uint32_t dwell = Program(svId);
    ASSERT_NE(step, 0);
    for (int i = 0; i < 30 && chip->Stats().triggers == 0; ++i) {
        chip->AdvanceMs(dwell);
    }
    ASSERT_EQ(chip->Stats().triggers, 1u);
    EXPECT_EQ(chip->Stats().glonassRefinements, 1u);
    uint32_t bin = 0;
    uint32_t bestSnr = 0;
    for (size_t k = 0; k + 1 < task.seen.size(); ++k) {
        if (task.seen[k].code == 0x2110u && (task.seen[k].word0 & 0xFF) > bestSnr) {
            bestSnr = task.seen[k].word0 & 0xFF;
            bin = (task.seen[k].word0 >> 8) & 0xFF;
        }
    }
    EXPECT_GE(bestSnr, 7u);
    const double truth = lxdsp_CarrierNcoValue(cfg, best.dopplerHz / best.carrierHz, svId);
    const double trueOffset = (truth - static_cast<double>(centre)) * 256.0 / step;
    EXPECT_LE(std::fabs(BinOffset(bin) - trueOffset), 1.0)
        << "bin " << bin << " true offset " << trueOffset;
    EXPECT_EQ(stats.rxCrcErrors, 0u);
}

// A geostationary SBAS satellite: the search of its code (the SV id less
// 32, flagged as no GPS code) triggers on the bin of Doppler 0, where a
// satellite fixed over the Earth stays.
TEST_F(ChipSimSearch, an_sbas_search_triggers_on_the_geostationary_satellite) {
    ASSERT_TRUE(Station().ok);
    const std::vector<testsupport::SbasSatellite> geos = {{129, 140.0}};
    const testsupport::SbasModel sbas(*sky, geos);
    chip->SetSbasSky(&sbas);
    testsupport::SbasView view;
    ASSERT_TRUE(sbas.View(129, chip->GpsTime(), &view));
    ASSERT_GT(view.elevationDeg, 10.0);
    RecordingMachine& task = AddTask(kChannel);
    constexpr uint8_t kSvId = 129 - 87;
    const uint32_t dwell = Program(kSvId, 1);
    for (int i = 0; i < 30 && chip->Stats().triggers == 0; ++i) {
        chip->AdvanceMs(dwell);
    }
    ASSERT_EQ(chip->Stats().triggers, 1u);
    ASSERT_FALSE(task.seen.empty());
    EXPECT_EQ(task.seen.back().code, 0x2106u);
    // The first bin, Doppler 0, holds the energy.
    ASSERT_GE(task.seen.size(), 2u);
    EXPECT_EQ(task.seen.front().code, 0x2110u);
    EXPECT_GE(task.seen.front().word0 & 0xFF, 7u);
}
