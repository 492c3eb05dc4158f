#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/chip/asic/LxMeAsicPktRouter.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/tracking/LxDsp1dbit.h"
#include "engine/tracking/LxDsp2dbit.h"
#include "engine/tracking/LxDspBinwmm.h"
#include "engine/tracking/LxDspCW.h"
#include "engine/tracking/LxDspCcrnmm.h"
#include "engine/tracking/LxDspPm1Reacq.h"
#include "engine/tracking/LxDspPmmTrk.h"
#include "engine/tracking/tests/TaskTestSupport.h"
#include "testsupport/chipsim/ChipSim.h"
#include "testsupport/chipsim/ChipSimOptions.h"
#include "testsupport/chipsim/GlonassModel.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/chipsim/tests/ChipSimEngineLink.h"
#include "testsupport/chipsim/tests/ChipSimTestData.h"

using testsupport::ChipProfile;
using testsupport::ChipSim;
using testsupport::SatModel;
using testsupport::SatView;

namespace {

// The engine's frequency-bin search task on one channel of the sample RF
// kind, over the engine's own packet link, against the simulated chip
// under the station's sky.
class ChipSimBinTask : public ::testing::Test {
  protected:
    // The daemon's RF type of this front end (a tarnB chip): its noise
    // table.
    ChipSimBinTask() : ChipSimBinTask(ChipProfile::TarnBA1(), 13) {}
    ChipSimBinTask(ChipProfile profile, uint32_t rfType) {
        cfg.SetRefClockHz(26000000);
        cfg.SetRfType(profile.rfKind, 0);
        cfg.rfType = rfType;
        cfg.glonassCapable = profile.glonass ? 1 : 0;
        cfg.ecpuMode = 1;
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
        task.asicIf = &asicIf;
        task.cfg = &cfg;
        task.router = &router;
        task.channel = 4;
        task.window = LxMeAcqWindow();
        task.window.trigTimeStampS = 100.0;
        task.window.trigTimeUncS = 1e-5;
        task.window.dopplerCentre = 0.0;
    }

    // The chip's bytes reach the engine in the reads after its clock moved,
    // never inside the call that wrote to the chip (a serial line is not
    // that fast, and a task being destroyed must not hear its own kill).
    void Advance(uint32_t ms) {
        chip->AdvanceMs(ms);
        std::vector<std::vector<uint8_t>> chunks;
        chunks.swap(pending);
        for (const std::vector<uint8_t>& c : chunks) {
            pktRouter.ParseChipData(c.data(), static_cast<uint16_t>(c.size()));
        }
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
    TaskAdapter task;
    std::unique_ptr<SatModel> sky;
    std::unique_ptr<ChipSim> chip;
    std::vector<std::vector<uint8_t>> pending;
};

}  // namespace

// The LSS bin search (mode 3) of each satellite in view programs its grid
// around an aided Doppler, follows the chip's coarse results to the
// trigger, then reports energy on its best bin: the bin that holds the
// satellite's Doppler.
TEST_F(ChipSimBinTask, the_engines_bin_search_finds_the_satellites_doppler) {
    ASSERT_TRUE(Station().ok) << Station().error;
    const std::vector<SatView> visible = sky->Visible(chip->GpsTime(), 15.0);
    ASSERT_GE(visible.size(), 3u);
    size_t found = 0;
    for (const SatView& v : visible) {
        task.svId = v.prn;
        // An aided search: the window's centre is off the satellite's
        // Doppler by what an aiding error of 250 ppb gives.
        task.window.dopplerCentre = v.dopplerHz / SatModel::kL1Hz + 2.5e-7;
        task.filterMeas.clear();
        router.soPosts.clear();
        {
            LxDspBinwmm t(&task, LxSet32(), 3, nullptr);
            t.StartTask();
            for (int i = 0; i < 1000 && Count(router.soPosts, DSP2SO_M1EGY) == 0 &&
                            Count(router.soPosts, DSP2SO_NOEGYFOUND) == 0;
                 ++i) {
                Advance(100);
            }
            ASSERT_EQ(Count(router.soPosts, DSP2SO_M1EGY), 1u) << int(v.prn);
            EXPECT_EQ(Count(router.acqMgrPosts, DSP2AM_EGYFOUND), found + 1);
            ASSERT_FALSE(task.filterMeas.empty());
            const LxMeDspMeas& m = task.filterMeas.back();
            ASSERT_TRUE(m.Has(LxMeDspMeas::kDopplerValid));
            EXPECT_EQ(m.svId, v.prn);
            // The best bin the task reports holds the satellite's Doppler,
            // placed on the grid by the host's own NCO programming.
            const double truth = lxdsp_CarrierNcoValue(cfg, v.dopplerHz / SatModel::kL1Hz, v.prn);
            const double trueOffset =
                static_cast<int32_t>(static_cast<uint32_t>(truth) - t.programmedCarrierInc_) *
                256.0 / t.binSpacing_;
            EXPECT_LE(std::fabs(LxDspBinwmm::BinOffset(router.bestBin) - trueOffset), 1.0)
                << "SV " << int(v.prn) << " bin " << int(router.bestBin) << " true offset "
                << trueOffset;
            ++found;
        }
        // The task's end killed the channel; the chip confirmed it.
        Advance(10);
    }
    EXPECT_EQ(found, visible.size());
    EXPECT_EQ(stats.rxSeqErrors, 0u);
    EXPECT_EQ(stats.rxCrcErrors, 0u);
    EXPECT_EQ(chip->Stats().hostSeqErrors, 0u);
}

// The engine's 1-D bit synchronisation, on a channel the bin search left
// set to a satellite: the chip answers its blocks (channel time, M3 record,
// edge energies, M3 vector) from that satellite's data bits, and the task
// locks on the hypothesis where the model puts the data-bit edge, with the
// signal strength the satellite's C/N0 gives.
TEST_F(ChipSimBinTask, the_engines_bit_synchronisation_locks_on_the_data_bit_edge) {
    ASSERT_TRUE(Station().ok);
    const std::vector<SatView> visible = sky->Visible(chip->GpsTime(), 15.0);
    ASSERT_FALSE(visible.empty());
    for (const SatView& v : visible) {
        task.svId = v.prn;
        task.filterMeas.clear();
        router.soPosts.clear();
        {
            // The channel set to the satellite by the search before it.
            LxMeSvSelection s{0, v.prn, 0, 0, 0, {0, 0, 0, 1, 1}};
            LxMeCmdSvSelect select(s, &asicIf);
            select.Send(task.channel);
        }
        {
            LxMeCmdKill kill(&asicIf);
            kill.Send(task.channel);
        }
        task.window.dopplerCentre = v.dopplerHz / SatModel::kL1Hz;
        task.window.trigTimeStampS = (chip->NowMs() + 40) / 1000.0;
        LxSet32 events;
        events.Add(13);  // the acquisition manager asked for the data bit
        LxDsp1dbit t(&task, events);
        t.StartTask();
        for (int i = 0; i < 100 && Count(router.soPosts, DSP2SO_FREQ_BIT_YES) == 0; ++i) {
            Advance(100);
        }
        ASSERT_EQ(Count(router.soPosts, DSP2SO_FREQ_BIT_YES), 1u) << "SV " << int(v.prn);
        ASSERT_FALSE(task.filterMeas.empty());
        const LxMeDspMeas& m = task.filterMeas.back();
        EXPECT_TRUE(m.Has(LxMeDspMeas::kBitLock));
        EXPECT_GE(m.signalStrengthDbm, v.cn0DbHz - 170.0 - 3.0);
        EXPECT_LE(m.signalStrengthDbm, v.cn0DbHz - 170.0 + 3.0);
        // The block time the task held before it moved the measurement to
        // the edge it decided on (hypothesis k: an edge k ms after that
        // time), and where the model puts the next edge after that time.
        const uint32_t k = t.energy_.peakIndex;
        const double offsetS = ((20 - k) % 20) * 0.001 * (1.0 - m.doppler);
        SatView atBlock;
        ASSERT_TRUE(sky->View(
            v.prn, testsupport::ChipSimStationFirstEpoch().Plus(m.timeS + offsetS), &atBlock));
        const double nextEdgeMs = 20.0 - atBlock.bitPhaseMs;
        // Whole milliseconds of the chip: the edge lies within the
        // millisecond after hypothesis k.
        EXPECT_GE(nextEdgeMs, static_cast<double>(k) - 1e-3) << "SV " << int(v.prn);
        EXPECT_LT(nextEdgeMs, k + 1.0 + 1e-3) << "SV " << int(v.prn);
    }
    EXPECT_EQ(stats.rxSeqErrors, 0u);
}

// The engine's 2-D bit synchronisation: per block the chip reports each
// frequency row's bit-edge energies around the NCO; the task decides on the
// row that holds the satellite's Doppler (the window's is 3 Hz off) and the
// hypothesis where the model puts the data-bit edge.
TEST_F(ChipSimBinTask, the_engines_2d_bit_synchronisation_finds_edge_and_doppler) {
    ASSERT_TRUE(Station().ok);
    const std::vector<SatView> visible = sky->Visible(chip->GpsTime(), 15.0);
    ASSERT_FALSE(visible.empty());
    for (const SatView& v : visible) {
        task.svId = v.prn;
        task.filterMeas.clear();
        router.soPosts.clear();
        {
            LxMeSvSelection s{0, v.prn, 0, 0, 0, {0, 0, 0, 1, 1}};
            LxMeCmdSvSelect select(s, &asicIf);
            select.Send(task.channel);
        }
        {
            LxMeCmdKill kill(&asicIf);
            kill.Send(task.channel);
        }
        task.window.dopplerCentre = (v.dopplerHz + 3.0) / SatModel::kL1Hz;
        task.window.dopplerUnc = 1e-8;
        task.window.trigTimeStampS = (chip->NowMs() + 40) / 1000.0;
        LxDsp2dbit t(&task, LxSet32(), 0, 0.0);
        t.StartTask();
        for (int i = 0; i < 150 && Count(router.soPosts, DSP2SO_FREQ_BIT_YES) == 0; ++i) {
            Advance(100);
        }
        ASSERT_EQ(Count(router.soPosts, DSP2SO_FREQ_BIT_YES), 1u) << "SV " << int(v.prn);
        ASSERT_FALSE(task.filterMeas.empty());
        const LxMeDspMeas& m = task.filterMeas.back();
        EXPECT_TRUE(m.Has(LxMeDspMeas::kBitLock));
        ASSERT_TRUE(m.Has(LxMeDspMeas::kDopplerValid));
        // The measurement's time is moved onto the edge it decided on: within
        // the chip's whole millisecond, and what the move (up to 20 ms,
        // scaled by the Doppler) takes from the task's own Doppler error.
        SatView atEdge;
        ASSERT_TRUE(
            sky->View(v.prn, testsupport::ChipSimStationFirstEpoch().Plus(m.timeS), &atEdge));
        const double fromEdgeMs =
            atEdge.bitPhaseMs > 10.0 ? atEdge.bitPhaseMs - 20.0 : atEdge.bitPhaseMs;
        const double dopplerError = std::fabs(m.doppler - atEdge.dopplerHz / SatModel::kL1Hz);
        EXPECT_LT(std::fabs(fromEdgeMs), 1.0 + 20.0 * dopplerError + 1e-3) << "SV " << int(v.prn);
        // One row of the 50 Hz grid is 1.6 Hz.
        if (std::fabs(t.NcoToFreqOffset(lxdsp_CarrierNcoValue(cfg, 0.0, v.prn))) < 1.0) {
            EXPECT_NEAR(m.doppler * SatModel::kL1Hz, atEdge.dopplerHz, 2.0) << "SV " << int(v.prn);
        }
        Advance(10);
    }
    EXPECT_EQ(stats.rxSeqErrors, 0u);
}

// The slow search of a blind start (mode 7), centred on the Doppler its
// scan sniffed: the chip stops on the first bin with energy, triggers, and
// runs the two mode-1 ranges and the mode-3 stage on it. The task reports a
// bit-measured energy (FREQ_BIT_YES) whose Doppler, code epoch and data-bit
// edge are the model's.
TEST_F(ChipSimBinTask, the_slow_search_refines_its_energy_to_code_doppler_and_bit_edge) {
    ASSERT_TRUE(Station().ok);
    const std::vector<SatView> visible = sky->Visible(chip->GpsTime(), 15.0);
    ASSERT_GE(visible.size(), 3u);
    for (const SatView& v : visible) {
        task.svId = v.prn;
        task.filterMeas.clear();
        router.soPosts.clear();
        router.acqMgrPosts.clear();
        // The scan's Doppler, 200 Hz off the satellite's.
        task.sniffedPpb =
            static_cast<int16_t>(std::lround((v.dopplerHz + 200.0) / SatModel::kL1Hz * 1e9));
        {
            LxDspBinwmm t(&task, LxSet32(), 7, nullptr);
            t.StartTask();
            for (int i = 0; i < 300 && Count(router.soPosts, DSP2SO_FREQ_BIT_YES) == 0 &&
                            Count(router.soPosts, DSP2SO_FREQ_BIT_NO) == 0 &&
                            Count(router.soPosts, DSP2SO_NOEGYFOUND) == 0;
                 ++i) {
                Advance(100);
            }
            ASSERT_EQ(Count(router.soPosts, DSP2SO_FREQ_BIT_YES), 1u) << "SV " << int(v.prn);
            EXPECT_EQ(Count(router.soPosts, DSP2SO_NOEGYFOUND), 0u);
            // The ranges' mode-1 measurements, then the mode-3 one.
            EXPECT_EQ(Count(router.acqMgrPosts, DSP2AM_EGYFOUND), 3u);
            ASSERT_FALSE(task.filterMeas.empty());
            const LxMeDspMeas& m = task.filterMeas.back();
            EXPECT_TRUE(m.Has(LxMeDspMeas::kBitMeasured));
            EXPECT_TRUE(m.Has(LxMeDspMeas::kBitLock));
            ASSERT_TRUE(m.Has(LxMeDspMeas::kDopplerValid));
            ASSERT_TRUE(m.Has(LxMeDspMeas::kCodePeakValid));
            // The engine's C/N0 of the strength is the model's.
            EXPECT_NEAR(m.signalStrengthDbm, v.cn0DbHz - 170.0, 1.0) << "SV " << int(v.prn);
            // The measurement's time is a data-bit edge's arrival (so also a
            // code epoch's), less the code offset the task fitted.
            SatView at;
            ASSERT_TRUE(sky->View(
                v.prn, testsupport::ChipSimStationFirstEpoch().Plus(m.timeS + m.codePhaseOffsetS),
                &at));
            const double fromEdgeMs = at.bitPhaseMs > 10.0 ? at.bitPhaseMs - 20.0 : at.bitPhaseMs;
            EXPECT_LT(std::fabs(fromEdgeMs), 0.5 / 1023.0) << "SV " << int(v.prn);
            EXPECT_NEAR(m.doppler * SatModel::kL1Hz, at.dopplerHz, 1.0) << "SV " << int(v.prn);
        }
        Advance(10);
    }
    EXPECT_EQ(stats.rxSeqErrors, 0u);
    EXPECT_EQ(chip->Stats().hostSeqErrors, 0u);
}

// The refinement task of a weak-signal or lost satellite (coherent code 2,
// 1 s dwell, mode 3, algorithm 9) programmed on a window that lies on a bit
// edge: for a satellite in view the chip's cycles hold energy, its mode-3
// stage follows, and the task reports the satellite's Doppler, strength and
// code epoch, bit-synchronised; below the horizon the dwell ends empty.
TEST_F(ChipSimBinTask, the_refinement_task_reports_a_satellite_in_view_and_none_below) {
    ASSERT_TRUE(Station().ok);
    std::vector<SatView> cases = sky->Visible(chip->GpsTime(), 15.0);
    ASSERT_GE(cases.size(), 3u);
    uint8_t hidden = 0;
    for (uint8_t prn = 1; prn <= 32 && hidden == 0; ++prn) {
        SatView v;
        if (sky->View(prn, chip->GpsTime(), &v) && v.elevationDeg < -10.0) {
            hidden = prn;
            cases.push_back(v);
        }
    }
    ASSERT_NE(hidden, 0);
    for (const SatView& v : cases) {
        const bool inView = v.prn != hidden;
        task.svId = v.prn;
        task.filterMeas.clear();
        router.soPosts.clear();
        {
            LxMeSvSelection s{0, v.prn, 0, 0, 0, {0, 0, 0, 1, 1}};
            LxMeCmdSvSelect(s, &asicIf).Send(task.channel);
            LxMeCmdKill(&asicIf).Send(task.channel);
        }
        Advance(10);
        // A bit edge 50 ms on; the Doppler 20 Hz off.
        SatView now;
        sky->View(v.prn, chip->GpsTime().Plus(0.05), &now);
        task.window = LxMeAcqWindow();
        task.window.trigTimeStampS =
            chip->NowMs() / 1000.0 + 0.05 + (20.0 - now.bitPhaseMs) / 1000.0;
        task.window.trigTimeUncS = 1e-6;
        task.window.dopplerCentre = (v.dopplerHz + 20.0) / SatModel::kL1Hz;
        task.window.dopplerUnc = 1e-7;
        task.window.flags.Add(LxMeAcqWindow::kTimeTagBitAligned);
        {
            LxDspCcrnmm t(&task, LxSet32(), 2, 1000, 1, 9, 0);
            t.StartTask();
            for (int i = 0; i < 100 && Count(router.soPosts, DSP2SO_FREQ_BIT_YES) == 0 &&
                            Count(router.soPosts, DSP2SO_FREQ_BIT_NO) == 0 &&
                            Count(router.soPosts, DSP2SO_NOEGYFOUND) == 0;
                 ++i) {
                Advance(50);
            }
            if (!inView) {
                EXPECT_EQ(Count(router.soPosts, DSP2SO_NOEGYFOUND), 1u) << "SV " << int(v.prn);
                EXPECT_EQ(Count(router.soPosts, DSP2SO_FREQ_BIT_YES), 0u);
                EXPECT_TRUE(task.filterMeas.empty());
                continue;
            }
            ASSERT_EQ(Count(router.soPosts, DSP2SO_FREQ_BIT_YES), 1u) << "SV " << int(v.prn);
            EXPECT_TRUE(t.IsMode3Entered());
            ASSERT_FALSE(task.filterMeas.empty());
            const LxMeDspMeas& m = task.filterMeas.back();
            EXPECT_EQ(m.mode, LxMeDspMeas::MIXMODE);
            ASSERT_TRUE(m.Has(LxMeDspMeas::kDopplerValid));
            EXPECT_TRUE(m.Has(LxMeDspMeas::kBitLock));
            EXPECT_NEAR(m.signalStrengthDbm, v.cn0DbHz - 170.0, 1.0) << "SV " << int(v.prn);
            SatView at;
            ASSERT_TRUE(sky->View(
                v.prn, testsupport::ChipSimStationFirstEpoch().Plus(m.timeS + m.codePhaseOffsetS),
                &at));
            const double fromEpochMs = at.bitPhaseMs - std::round(at.bitPhaseMs);
            EXPECT_LT(std::fabs(fromEpochMs), 0.5 / 1023.0) << "SV " << int(v.prn);
            EXPECT_NEAR(m.doppler * SatModel::kL1Hz, at.dopplerHz, 1.0) << "SV " << int(v.prn);
        }
        Advance(10);
    }
    EXPECT_EQ(stats.rxSeqErrors, 0u);
    EXPECT_EQ(chip->Stats().hostSeqErrors, 0u);
}

// The power-mode track (1 s reports of 100 ms correlations) on a window that
// lies on a bit edge: each interval the chip triggers on a code epoch and
// ends its correlation with the mode-3 results; the task reports the
// satellite's Doppler, strength and code epoch each second. Below the
// horizon its results are too weak, and after three of them it gives up.
TEST_F(ChipSimBinTask, the_power_mode_track_reports_each_interval_and_gives_up_on_nothing) {
    ASSERT_TRUE(Station().ok);
    // Three in view and one below: the link has no heartbeats, so its
    // times hold for half a minute.
    std::vector<SatView> cases = sky->Visible(chip->GpsTime(), 15.0);
    ASSERT_GE(cases.size(), 3u);
    cases.resize(3);
    uint8_t hidden = 0;
    for (uint8_t prn = 1; prn <= 32 && hidden == 0; ++prn) {
        SatView v;
        if (sky->View(prn, chip->GpsTime(), &v) && v.elevationDeg < -10.0) {
            hidden = prn;
            cases.push_back(v);
        }
    }
    ASSERT_NE(hidden, 0);
    for (const SatView& v : cases) {
        const bool inView = v.prn != hidden;
        task.svId = v.prn;
        task.filterMeas.clear();
        router.soPosts.clear();
        {
            LxMeSvSelection s{0, v.prn, 0, 0, 0, {0, 0, 0, 1, 1}};
            LxMeCmdSvSelect(s, &asicIf).Send(task.channel);
            LxMeCmdKill(&asicIf).Send(task.channel);
        }
        Advance(10);
        SatView now;
        sky->View(v.prn, chip->GpsTime().Plus(0.3), &now);
        task.window = LxMeAcqWindow();
        task.window.trigTimeStampS =
            chip->NowMs() / 1000.0 + 0.3 + (20.0 - now.bitPhaseMs) / 1000.0;
        task.window.trigTimeUncS = 1e-6;
        task.window.dopplerCentre = (v.dopplerHz + 5.0) / SatModel::kL1Hz;
        task.window.dopplerUnc = 1e-8;
        task.window.flags.Add(LxMeAcqWindow::kTimeTagBitAligned);
        {
            LxDspPmmTrk t(&task, LxSet32(), 1000, 100);
            t.StartTask();
            for (int i = 0; i < 50 && Count(router.soPosts, DSP2SO_NOEGYFOUND) == 0; ++i) {
                Advance(100);
            }
            if (!inView) {
                EXPECT_EQ(Count(router.soPosts, DSP2SO_NOEGYFOUND), 1u) << "SV " << int(v.prn);
                EXPECT_TRUE(task.filterMeas.empty());
                continue;
            }
            EXPECT_EQ(Count(router.soPosts, DSP2SO_NOEGYFOUND), 0u) << "SV " << int(v.prn);
            ASSERT_GE(task.filterMeas.size(), 4u) << "SV " << int(v.prn);
            for (const LxMeDspMeas& m : task.filterMeas) {
                EXPECT_EQ(m.mode, LxMeDspMeas::PMM);
                ASSERT_TRUE(m.Has(LxMeDspMeas::kDopplerValid));
                EXPECT_NEAR(m.signalStrengthDbm, v.cn0DbHz - 170.0, 1.0) << "SV " << int(v.prn);
                SatView at;
                ASSERT_TRUE(sky->View(
                    v.prn,
                    testsupport::ChipSimStationFirstEpoch().Plus(m.timeS + m.codePhaseOffsetS),
                    &at));
                const double fromEpochMs = at.bitPhaseMs - std::round(at.bitPhaseMs);
                EXPECT_LT(std::fabs(fromEpochMs), 0.5 / 1023.0) << "SV " << int(v.prn);
                EXPECT_NEAR(m.doppler * SatModel::kL1Hz, at.dopplerHz, 1.0) << "SV " << int(v.prn);
            }
        }
        Advance(10);
    }
    EXPECT_EQ(stats.rxSeqErrors, 0u);
    EXPECT_EQ(chip->Stats().hostSeqErrors, 0u);
}

// The power-mode reacquisition (1 s intervals of 100 ms mode-1
// correlations) on a window placed on the satellite: the first result holds
// energy and the task reports it with M1EGY; below the horizon the results
// stay empty until the task gives up.
TEST_F(ChipSimBinTask, the_power_mode_reacquisition_finds_a_satellite_in_view_only) {
    ASSERT_TRUE(Station().ok);
    std::vector<SatView> cases = sky->Visible(chip->GpsTime(), 15.0);
    ASSERT_GE(cases.size(), 2u);
    cases.resize(2);
    uint8_t hidden = 0;
    for (uint8_t prn = 1; prn <= 32 && hidden == 0; ++prn) {
        SatView v;
        if (sky->View(prn, chip->GpsTime(), &v) && v.elevationDeg < -10.0) {
            hidden = prn;
            cases.push_back(v);
        }
    }
    ASSERT_NE(hidden, 0);
    for (const SatView& v : cases) {
        const bool inView = v.prn != hidden;
        task.svId = v.prn;
        task.filterMeas.clear();
        router.soPosts.clear();
        {
            LxMeSvSelection s{0, v.prn, 0, 0, 0, {0, 0, 0, 1, 1}};
            LxMeCmdSvSelect(s, &asicIf).Send(task.channel);
            LxMeCmdKill(&asicIf).Send(task.channel);
        }
        Advance(10);
        SatView now;
        sky->View(v.prn, chip->GpsTime().Plus(0.3), &now);
        task.window = LxMeAcqWindow();
        task.window.trigTimeStampS =
            chip->NowMs() / 1000.0 + 0.3 + (20.0 - now.bitPhaseMs) / 1000.0;
        task.window.trigTimeUncS = 1e-6;
        task.window.dopplerCentre = (v.dopplerHz + 5.0) / SatModel::kL1Hz;
        task.window.dopplerUnc = 1e-8;
        {
            LxDspPm1Reacq t(&task, LxSet32(), 1000, 100);
            t.StartTask();
            for (int i = 0; i < 160 && Count(router.soPosts, DSP2SO_M1EGY) == 0 &&
                            Count(router.soPosts, DSP2SO_NOEGYFOUND) == 0;
                 ++i) {
                Advance(100);
            }
            if (!inView) {
                EXPECT_EQ(Count(router.soPosts, DSP2SO_NOEGYFOUND), 1u) << "SV " << int(v.prn);
                EXPECT_EQ(Count(router.soPosts, DSP2SO_M1EGY), 0u);
                continue;
            }
            EXPECT_EQ(Count(router.soPosts, DSP2SO_M1EGY), 1u) << "SV " << int(v.prn);
            ASSERT_FALSE(task.filterMeas.empty()) << "SV " << int(v.prn);
            EXPECT_TRUE(task.filterMeas.back().Has(LxMeDspMeas::kCodePeakValid));
        }
        Advance(10);
    }
    EXPECT_EQ(stats.rxSeqErrors, 0u);
    EXPECT_EQ(chip->Stats().hostSeqErrors, 0u);
}

// The same refinement on a window whose time is known only to a
// millisecond: the task programs normal correlations over the code period,
// the chip places the peak where the signal's code epoch falls after the
// local one, and the task's mode-1 reports and its mode-3 one put the code
// epoch where the model has it.
TEST_F(ChipSimBinTask, the_wide_refinement_finds_the_code_epoch_over_the_code_period) {
    ASSERT_TRUE(Station().ok);
    const std::vector<SatView> visible = sky->Visible(chip->GpsTime(), 15.0);
    ASSERT_GE(visible.size(), 3u);
    for (const SatView& v : visible) {
        task.svId = v.prn;
        task.filterMeas.clear();
        router.soPosts.clear();
        {
            LxMeSvSelection s{0, v.prn, 0, 0, 0, {0, 0, 0, 1, 1}};
            LxMeCmdSvSelect(s, &asicIf).Send(task.channel);
            LxMeCmdKill(&asicIf).Send(task.channel);
        }
        Advance(10);
        // A trigger time 0.37 ms off the bit edge, its uncertainty a
        // millisecond.
        SatView now;
        sky->View(v.prn, chip->GpsTime().Plus(0.05), &now);
        task.window = LxMeAcqWindow();
        task.window.trigTimeStampS =
            chip->NowMs() / 1000.0 + 0.05 + (20.0 - now.bitPhaseMs + 0.37) / 1000.0;
        task.window.trigTimeUncS = 1e-3;
        task.window.dopplerCentre = (v.dopplerHz + 20.0) / SatModel::kL1Hz;
        task.window.dopplerUnc = 1e-7;
        {
            LxDspCcrnmm t(&task, LxSet32(), 2, 1000, 1, 9, 0);
            t.StartTask();
            EXPECT_FALSE(t.zoom_);
            for (int i = 0; i < 100 && Count(router.soPosts, DSP2SO_FREQ_BIT_YES) == 0 &&
                            Count(router.soPosts, DSP2SO_FREQ_BIT_NO) == 0 &&
                            Count(router.soPosts, DSP2SO_NOEGYFOUND) == 0;
                 ++i) {
                Advance(50);
            }
            EXPECT_EQ(Count(router.soPosts, DSP2SO_FREQ_BIT_NO), 1u) << "SV " << int(v.prn);
            ASSERT_GE(task.filterMeas.size(), 2u) << "SV " << int(v.prn);
            for (const LxMeDspMeas& m : task.filterMeas) {
                SatView at;
                ASSERT_TRUE(sky->View(
                    v.prn,
                    testsupport::ChipSimStationFirstEpoch().Plus(m.timeS + m.codePhaseOffsetS),
                    &at));
                const double fromEpochMs = at.bitPhaseMs - std::round(at.bitPhaseMs);
                EXPECT_LT(std::fabs(fromEpochMs), 0.5 / 1023.0)
                    << "SV " << int(v.prn) << " mode " << int(m.mode);
            }
            EXPECT_EQ(task.filterMeas.back().mode, LxMeDspMeas::MIXMODE);
        }
        Advance(10);
    }
    EXPECT_EQ(stats.rxSeqErrors, 0u);
}

// The engine's CW measurement of a signal generator's tone: the chip
// measures the tone on the frequency the task programs, and the task's
// result carries the tone's power and frequency. Each level is measured on
// its own frequency step of the sweep.
TEST_F(ChipSimBinTask, the_cw_test_measures_the_tones_power_and_frequency) {
    struct Case {
        double dbm;
        double offsetHz;
        double stepHz;  // the sweep's frequency against the tone
    };
    const Case cases[] = {{-125.0, 1500.0, 20.0}, {-135.0, -3000.0, -35.0}};
    for (const Case& c : cases) {
        chip->SetCwTone(c.dbm, c.offsetHz);
        task.cwMeas.clear();
        router.soPosts.clear();
        router.acqMgrPosts.clear();
        task.svId = 1;
        task.cwParams.frequency = (c.offsetHz + c.stepHz) / SatModel::kL1Hz;
        // The sweep's step starts half a second ahead, on the chip's clock.
        task.cwParams.timeS = chip->NowMs() / 1000.0 + 0.5;
        task.cwParams.lengthMs = 2000;
        task.cwParams.notGlonass = 1;
        task.cwParams.powerSum = 0;
        const uint32_t before = chip->Stats().cwResults;
        {
            LxDspCW cw(&task, LxSet32());
            cw.StartTask();
            for (int i = 0; i < 100 && task.cwMeas.empty(); ++i) {
                Advance(100);
            }
            ASSERT_EQ(task.cwMeas.size(), 1u)
                << c.dbm << " results " << chip->Stats().cwResults << " triggers "
                << chip->Stats().triggers << " now " << chip->NowMs();
            EXPECT_EQ(chip->Stats().cwResults, before + 1);
            const LxMeDspMeas& m = task.cwMeas[0];
            EXPECT_TRUE(m.Has(6)) << "valid " << c.dbm;
            EXPECT_NEAR(m.signalStrengthDbm, c.dbm, 1.0) << c.dbm;
            EXPECT_NEAR(m.doppler * SatModel::kL1Hz, c.offsetHz, 2.0) << c.dbm;
            EXPECT_EQ(Count(router.acqMgrPosts, DSP2AM_EGYFOUND), 1u) << c.dbm;
            std::printf("CW tone %.1f dBm at %+.1f Hz: measured %.2f dBm at %+.2f Hz\n", c.dbm,
                        c.offsetHz, static_cast<double>(m.signalStrengthDbm),
                        m.doppler * SatModel::kL1Hz);
        }
        Advance(10);
    }
}

namespace {

// GLONASS broadcast orbits of 2009, moved by whole days to the station's
// day; their leap seconds of 2005.
constexpr int32_t kLeapSeconds2005 = 13;
// The GLONASS front end's RF type.
constexpr uint32_t kGlonassRfType = 5;

int GlonassDaysToStation() {
    testsupport::SimGpsTime from;
    testsupport::SimGpsTime to;
    testsupport::RinexGpsTime(2009, 4, 1, 0, 0, 0.0, &from.week, &from.towS);
    testsupport::RinexGpsTime(2005, 4, 2, 0, 0, 0.0, &to.week, &to.towS);
    return static_cast<int>(std::lround(to.Minus(from) / 86400.0));
}

// The bin search task of the GLONASS-capable chip, under the GLONASS
// satellites over the station.
class ChipSimGlonassBinTask : public ChipSimBinTask {
  protected:
    ChipSimGlonassBinTask() : ChipSimBinTask(ChipProfile::TarnFA1(), kGlonassRfType) {
        std::ifstream in(std::string(CHIPSIM_DATA_DIR) + "/brdc0910.09g");
        std::string error;
        loaded = testsupport::ReadGlonassNav(in, &nav, &error);
        EXPECT_TRUE(loaded) << error;
        testsupport::ShiftGlonassDays(&nav, GlonassDaysToStation());
        glonass = std::make_unique<testsupport::GlonassModel>(
            nav, &Station().nav, testsupport::kChipSimStationEcef, kLeapSeconds2005);
        chip->SetGlonassSky(glonass.get());
    }
    bool loaded = false;
    testsupport::GlonassNavFile nav;
    std::unique_ptr<testsupport::GlonassModel> glonass;
};

}  // namespace

// The slow search of a GLONASS satellite from a scan's Doppler some way
// off its own: near it, and so far off (370 Hz, past the first null of the
// 3 ms coherent sums) that the grid's first bin holds only a side lobe of
// the signal. Each mode-1 range is accepted on the SNR the chip reports
// for it, and lies on a code epoch of the signal; the mode-3 stage brings
// the Doppler in to the satellite's.
TEST_F(ChipSimGlonassBinTask, the_slow_search_refines_a_scan_doppler_hundreds_of_hertz_off) {
    ASSERT_TRUE(Station().ok);
    ASSERT_TRUE(loaded);
    const std::vector<testsupport::GlonassView> visible = glonass->Visible(chip->GpsTime(), 15.0);
    ASSERT_GE(visible.size(), 3u);
    for (double offHz : {60.0, 370.0}) {
        for (const testsupport::GlonassView& v : visible) {
            const auto svId = static_cast<uint8_t>(v.frequencyNumber + 59);
            task.svId = svId;
            task.filterMeas.clear();
            router.soPosts.clear();
            router.acqMgrPosts.clear();
            task.sniffedPpb =
                static_cast<int16_t>(std::lround((v.dopplerHz + offHz) / v.carrierHz * 1e9));
            {
                LxDspBinwmm t(&task, LxSet32(), 7, nullptr);
                t.StartTask();
                for (int i = 0; i < 300 && Count(router.soPosts, DSP2SO_FREQ_BIT_YES) == 0 &&
                                Count(router.soPosts, DSP2SO_FREQ_BIT_NO) == 0 &&
                                Count(router.soPosts, DSP2SO_NOEGYFOUND) == 0;
                     ++i) {
                    Advance(100);
                }
                const std::string what =
                    "SV " + std::to_string(svId) + ", " + std::to_string(offHz) + " Hz off";
                ASSERT_EQ(Count(router.soPosts, DSP2SO_NOEGYFOUND), 0u) << what;
                ASSERT_EQ(Count(router.soPosts, DSP2SO_FREQ_BIT_YES) +
                              Count(router.soPosts, DSP2SO_FREQ_BIT_NO),
                          1u)
                    << what;
                // Both ranges' mode-1 measurements, then the mode-3 one.
                uint32_t ranges = 0;
                for (const LxMeDspMeas& m1 : task.filterMeas) {
                    if (m1.mode != LxMeDspMeas::MODE1_NOT_HACQ) {
                        continue;
                    }
                    ++ranges;
                    EXPECT_GE(m1.acqSnr, 7.0f) << what;
                    testsupport::GlonassView at;
                    ASSERT_TRUE(glonass->View(v.slot,
                                              testsupport::ChipSimStationFirstEpoch().Plus(
                                                  m1.timeS + m1.codePhaseOffsetS),
                                              &at));
                    const double chips =
                        std::remainder(at.codePhaseChips, testsupport::GlonassModel::kChipsPerMs);
                    EXPECT_LT(std::fabs(chips), 1.0) << what << ", range " << ranges;
                }
                EXPECT_EQ(ranges, 2u) << what;
                const LxMeDspMeas& m = task.filterMeas.back();
                ASSERT_TRUE(m.Has(LxMeDspMeas::kDopplerValid)) << what;
                testsupport::GlonassView now;
                ASSERT_TRUE(glonass->View(
                    v.slot, testsupport::ChipSimStationFirstEpoch().Plus(m.timeS), &now));
                EXPECT_NEAR(m.doppler * v.carrierHz, now.dopplerHz, 1.0) << what;
            }
            Advance(10);
        }
    }
    EXPECT_EQ(stats.rxSeqErrors, 0u);
    EXPECT_EQ(chip->Stats().hostSeqErrors, 0u);
}
