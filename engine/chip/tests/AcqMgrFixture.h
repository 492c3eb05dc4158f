#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "engine/chip/acq/LxMeAcqMgr.h"
#include "engine/chip/acq/LxMeGroupMgr.h"
#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/tests/BringUpFixture.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/LxMeClkMod.h"
#include "engine/measurement/LxMeMeasAidFilter.h"
#include "engine/measurement/LxMeWinMgr.h"

inline constexpr uint32_t kRevision = 0x200E87F2u;

// The position engine's side: the chip bytes, and the reports the tests
// check.
class AcqPosEng : public BringUpPosEng {
  public:
    void ChipCommunicationFailure() override { ++breakdowns; }
    void AsicStopped() override { ++stopped; }
    void OnMeStatus(const LxMeStatus&) override { ++statusReports; }
    void SetMeasurements(LxMeMsmtSet* set) override { msmtSets.push_back(*set); }
    void SetSubFrame(const LxMeSubFrame& subframe) override { subframes.push_back(subframe); }
    void OnPpsCapture(double chipMs) override { ppsCaptures.push_back(chipMs); }
    struct CwResult {
        uint8_t valid;
        uint8_t complete;
        double signalDbm;
        double frequency;
        double secondValue;
        uint8_t gps;
    };
    void OnCwTestResult(uint8_t valid, uint8_t complete, double signalDbm, double frequency,
                        double secondValue, uint8_t gps) override {
        cwResults.push_back({valid, complete});
        cwFull.push_back({valid, complete, signalDbm, frequency, secondValue, gps});
    }

    int breakdowns = 0;
    int stopped = 0;
    int statusReports = 0;
    std::vector<LxMeMsmtSet> msmtSets;
    std::vector<LxMeSubFrame> subframes;
    std::vector<double> ppsCaptures;
    std::vector<std::pair<uint8_t, uint8_t>> cwResults;
    std::vector<CwResult> cwFull;
};

// A window manager whose clock model a test can set outright; until it does,
// the real clock-model manager answers.
class ScriptedClockWinMgr : public LxMeWinMgr {
  public:
    int GetClockModel(LxMeClkMod* model, uint32_t timeMs) override {
        if (!scripted) {
            return LxMeWinMgr::GetClockModel(model, timeMs);
        }
        *model = clock;
        return 1;
    }
    // A known oscillator with the uncertainty in ppb; time known to the
    // given uncertainties.
    void Set(double oscUncPpb, double gpsTimeUncS = 1.0, bool oscKnown = true) {
        clock = LxMeClkMod();
        if (oscKnown) {
            clock.flags.Add(LxMeClkMod::kOscKnown);
        }
        clock.oscOffsetUnc = oscUncPpb * 1e-9;
        clock.maxOscOffsetUnc = oscUncPpb * 1e-9;
        clock.gpsSysTmBiasUncS = gpsTimeUncS;
        scripted = true;
    }
    bool scripted = false;
    LxMeClkMod clock;
};

// The acquisition manager with the real aid filter, driven by a scripted
// chip: the test plays the chip's answers to what the manager sends, and
// time moves only when the test steps it.
class AcqMgrTest : public ::testing::Test {
  protected:
    AcqMgrTest() {
        utils.SetLogPriMask(0xFFFFFFFFu);
        utils.SetLogFacMask(0xFFFFFFFFu);
        posEng.host = &host;
        cfg.SetRefClockHz(26000000);
        cfg.SetRfType(5, 0);
        cfg.ecpuMode = 1;
        filter = LxMeMeasAidFilter::Create(&posEng, nullptr, 0, 0, &winMgr);
        acq = std::make_unique<LxMeAcqMgr>(&pump, 79, LxMeAcqMgr::kPriority, &cfg, &posEng,
                                           &groupMgr, filter, 1000, 0);
    }
    // A new manager with the given feature flags.
    void Rebuild(uint32_t featureFlags) {
        acq.reset();
        acq = std::make_unique<LxMeAcqMgr>(&pump, 79, LxMeAcqMgr::kPriority, &cfg, &posEng,
                                           &groupMgr, filter, 1000, featureFlags);
    }
    ~AcqMgrTest() override {
        acq.reset();
        LxMeMeasAidFilter::Destroy(nullptr);
    }

    void Step(uint32_t ms) {
        for (uint32_t i = 0; i < ms; ++i) {
            ++host.nowMs;
            pump.Run(nullptr, nullptr);
        }
    }
    void ChipPacket(uint8_t type, uint8_t id, const std::vector<uint32_t>& words) {
        const std::vector<uint8_t> bytes = ChipFrame(type, id, 0, words);
        acq->OnChipData(bytes.data(), static_cast<uint16_t>(bytes.size()));
    }
    void Heartbeat(uint32_t chipMs) { ChipPacket(0x2F, 0x0B, {chipMs, 0, 0, 0, 0}); }

    // The chip of RF kind 5 answers the bring-up: two start-up reports, then
    // the first heartbeat once the heartbeat was started.
    void BringUp() {
        acq->TurnAsicOn();
        Step(1);
        ChipPacket(0x00, 0x00, {kRevision});
        Step(2);
        ChipPacket(0x00, 0x00, {kRevision});
        Step(11);
        ASSERT_EQ(posEng.Commands(47, 2).size(), 1u) << "the heartbeat was started";
        Heartbeat(chipMs);
        Step(1);
    }
    // The satellite aiding the filter holds, each with an elevation.
    void AidSatellites(const std::vector<std::pair<uint8_t, int16_t>>& svs) {
        LxMeSatAidSet set;
        set.refLms = host.nowMs;
        set.weekTimeUncS = 5e-6;
        for (size_t i = 0; i < svs.size(); ++i) {
            LxMeSatAid& a = set.entries[i];
            a.svId = svs[i].first;
            a.statusFlags.Add(1);
            a.statusFlags.Add(4);
            a.statusFlags.Add(7);
            a.elevationDeg = svs[i].second;
            a.rxTimeOffsetUncS = 5e-6;
            a.dopplerUnc = 1e-8;
        }
        filter->SetSatAidInfo(set);
    }
    static LxMeSigAid SignalAiding(const std::vector<uint16_t>& svs) {
        LxMeSigAid aiding;
        for (uint16_t sv : svs) {
            aiding.entries[aiding.count].svId = sv;
            aiding.entries[aiding.count].flags = 14;
            ++aiding.count;
        }
        return aiding;
    }
    std::vector<uint8_t> Queue() const {
        std::vector<uint8_t> out;
        for (int16_t i = 0; i < acq->AssistedQueue().Count(); ++i) {
            out.push_back(acq->AssistedQueue().At(i));
        }
        return out;
    }

    BringUpHost host;
    LxUtils utils{&host};
    ScriptedClockWinMgr winMgr;
    AcqPosEng posEng;
    LxHsmEventPump pump;
    LxMeAsicCfg cfg;
    LxMeGroupMgr groupMgr{1000};
    LxMeMeasAidFilter* filter = nullptr;
    std::unique_ptr<LxMeAcqMgr> acq;
    uint32_t chipMs = 100;
};
