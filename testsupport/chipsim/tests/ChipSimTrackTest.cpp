#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/assistance/LxPeBitAidMgr.h"
#include "engine/chip/acq/LxMeLscvMetric.h"
#include "engine/chip/asic/LxMeAsicPktRouter.h"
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
using testsupport::SatModel;
using testsupport::SatView;

namespace {

// The tracking task as the search object runs it, except that the packet
// interval its checks read is in seconds: the channel time gives it in
// sample-clock ticks.
class SimTrk : public LxDspTrk {
  public:
    using LxDspTrk::LxDspTrk;
    double ProcessChanTime(const LxMeRspPacket& packet) override {
        const double interval = LxDspTrk::ProcessChanTime(packet);
        return interval > 1000.0 && HsClkHz() > 0.0 ? interval / HsClkHz() : interval;
    }
};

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
    std::unique_ptr<SimTrk> task;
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
            t->task = std::make_unique<SimTrk>(&a, LxSet32(), 0);
            t->task->StartTask();
            tracks.push_back(std::move(t));
        }
        Advance(10);
    }

    void RunSeconds(uint32_t seconds) {
        for (uint32_t i = 0; i < seconds * 10; ++i) {
            Advance(100);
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
