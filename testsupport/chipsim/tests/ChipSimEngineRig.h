#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/chip/acq/LxMeAcqMgr.h"
#include "engine/chip/search/LxMeSoCont.h"
#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/frame/LxEngine.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/measurement/LxPelsaCtrl.h"
#include "engine/product/LxEngineProduct.h"
#include "engine/replay/LxDebugProxy.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPeFixReport.h"
#include "engine/requests/LxPosEng.h"
#include "testsupport/chipsim/ChipSim.h"
#include "testsupport/chipsim/ChipSimOptions.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/chipsim/tests/ChipSimTestData.h"

namespace chipsim_rig {

// The RF front end of the daemon's sample configuration (a tarnB chip) and
// its frequency plan, as the configuration parser codes them.
constexpr uint32_t kRfType = 13;
constexpr uint32_t kFreqPlan = 14;
// The daemon reads the chip link in blocks of this size.
constexpr size_t kReadBytes = 268;
// Simulated seconds a cold start has for its first fix.
constexpr int kFirstFixWithinS = 300;

// The daemon's side of the engine: its clock, the engine's timer, both
// directions of the chip link, the engine's stops and the fixes its request
// answers with.
struct Host {
    uint32_t nowMs = 1000;
    uint32_t timerDueMs = 0;
    bool timerSet = false;
    std::vector<uint8_t> toChip;
    std::vector<uint8_t> fromChip;
    std::vector<uint32_t> stops;
    std::vector<LxPeFixReport> fixes;
    uint32_t reports = 0;
};
inline Host* g_host = nullptr;
// The RF front end the next engine starts with.
inline uint32_t g_rfType = kRfType;
// Whether the next engine is configured, as a calibrated board's
// configuration file would, with the simulated front end's GLONASS group
// delays: none, on every frequency channel and against GPS alike.
inline bool g_glonassDelaysConfigured = false;
// Whether the next engine may track in low power: power save allowed by
// the host and, for a receiver standing still, low power for pedestrians.
inline bool g_lowPower = false;
constexpr uint32_t kFeatureLowPowerPedestrian = 11;

inline int16_t OnStart(LxEngine*, LxSettings* settings) {
    settings->SetRfType(g_rfType);
    if (g_glonassDelaysConfigured) {
        const float none[14] = {};
        settings->SetExtGlnsBias(none, 0.0f);
    }
    if (g_lowPower) {
        settings->SetFeature(kFeatureLowPowerPedestrian, true);
        settings->SetPowerSave(1);
    }

    settings->SetFreqPlan(kFreqPlan);
    return 0;
}
inline void OnStop(LxEngine*, uint32_t code, const char*) {
    g_host->stops.push_back(code);
}
inline uint32_t GetTimeMs(LxEngine*) {
    return g_host->nowMs;
}
inline void OnAsicData(LxEngine*, const uint8_t* bytes, uint16_t length) {
    g_host->toChip.insert(g_host->toChip.end(), bytes, bytes + length);
}
inline void OnTimerSet(LxEngine*, uint32_t ms, uint32_t, uint32_t) {
    g_host->timerSet = ms != kLxNoTimerMs;
    g_host->timerDueMs = g_host->nowMs + ms;
}
inline void OnResponse(LxRequest*, const LxPeFixReport* report) {
    if (report == nullptr) {
        return;
    }
    ++g_host->reports;
    if (report->fixValid != 0) {
        g_host->fixes.push_back(*report);
    }
}

// How far a fix lies from the simulated receiver at the station (m).
inline double DistanceToStationM(const LxPeFixReport& fix) {
    LxPeEcef e;
    lxpe_LlaToEcef(&e, LxPeLla{fix.latitudeDeg, fix.longitudeDeg, fix.altitudeM});
    const double* t = testsupport::kChipSimStationEcef;
    return std::sqrt((e.x - t[0]) * (e.x - t[0]) + (e.y - t[1]) * (e.y - t[1]) +
                     (e.z - t[2]) * (e.z - t[2]));
}

// The engine product as the daemon runs it (its measurement engine and
// tracking tasks), on the simulated chip under the station's sky, in one
// process: the host hands bytes both ways each millisecond, and the chip's
// once-a-second heartbeats drive the engine's epochs.
class Rig : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Station().ok) << Station().error;
        g_host = &host_;
        g_rfType = RfType();
        g_glonassDelaysConfigured = GlonassDelaysConfigured();
        g_lowPower = LowPowerAllowed();
        sky_ = std::make_unique<testsupport::SatModel>(GpsNav(),
                                                       testsupport::kChipSimStationEcef);
        chip_ = std::make_unique<testsupport::ChipSim>(
            Profile(), sky_.get(),
            PowerOnTime(), [this](const uint8_t* b, size_t n) {
                host_.fromChip.insert(host_.fromChip.end(), b, b + n);
            });
        LxEngineCreateCallbacks callbacks;
        callbacks.onStart = &OnStart;
        callbacks.onStop = &OnStop;
        callbacks.getTimeMs = &GetTimeMs;
        callbacks.onAsicData = &OnAsicData;
        AddCallbacks(callbacks);
        engine_ = LxEngineProduct::Create(callbacks);
        ASSERT_NE(engine_, nullptr);
        engine_->SetOnTimerSet(&OnTimerSet);
    }
    // Host callbacks a fixture adds to the engine's (files, stores).
    virtual void AddCallbacks(LxEngineCreateCallbacks&) {}
    // The chip and the engine's configuration of its front end.
    virtual testsupport::ChipProfile Profile() const { return testsupport::ChipProfile::TarnBA1(); }
    virtual uint32_t RfType() const { return kRfType; }
    // Whether the engine is told the front end's GLONASS delays (the
    // default: it assumes its chip's built-in table).
    virtual bool GlonassDelaysConfigured() const { return false; }
    // Whether the engine may track in low power (the default: it may not).
    virtual bool LowPowerAllowed() const { return false; }
    // The GPS satellites' broadcast file.
    virtual const testsupport::RinexNavFile& GpsNav() const { return Station().nav; }
    virtual testsupport::SimGpsTime PowerOnTime() const {
        return testsupport::ChipSimStationFirstEpoch();
    }
    void TearDown() override {
        if (engine_ != nullptr) {
            engine_->StopAllRequests(1);
            for (int i = 0; i < 4 && host_.stops.empty(); ++i) {
                engine_->Tick();
            }
            LxEngineProduct::Destroy(engine_);
        }
        g_host = nullptr;
    }
    // One millisecond at a time: the engine's timer when due, its writes to
    // the chip, the chip's clock, the chip's bytes in the daemon's reads.
    void Run(uint32_t ms) {
        for (uint32_t i = 0; i < ms; ++i) {
            ++host_.nowMs;
            if (host_.timerSet && static_cast<int32_t>(host_.nowMs - host_.timerDueMs) >= 0) {
                host_.timerSet = false;
                engine_->Tick();
            }
            if (!host_.toChip.empty()) {
                std::vector<uint8_t> bytes;
                bytes.swap(host_.toChip);
                chip_->OnHostBytes(bytes.data(), bytes.size());
            }
            chip_->AdvanceMs(1);
            if (!host_.fromChip.empty()) {
                std::vector<uint8_t> bytes;
                bytes.swap(host_.fromChip);
                for (size_t at = 0; at < bytes.size(); at += kReadBytes) {
                    const size_t n = std::min(kReadBytes, bytes.size() - at);
                    engine_->ChipData(bytes.data() + at, static_cast<uint32_t>(n));
                }
            }
        }
    }

    // Time moved on in a fixture's own steps: a fixture that watches the
    // engine on the way steps in its own way.
    virtual void Step(uint32_t ms) { Run(ms); }

    // A periodic request (a fix a second) from a cold start, stepped until
    // its first fix; false when none came within kFirstFixWithinS.
    bool RunToFirstFix() {
        LxRequest* request = LxRequest::MakePosReqPeriodic(1000, 0, 50, nullptr, nullptr, 0);
        if (request == nullptr) {
            return false;
        }
        request->SetOnResponse(&OnResponse);
        EXPECT_EQ(engine_->StartRequest(request), 1u);
        for (int s = 1; s <= kFirstFixWithinS && host_.fixes.empty(); ++s) {
            Step(1000);
        }
        return !host_.fixes.empty();
    }

    // The measurement engine's power save and its search objects, for the
    // fixtures that let the engine track in low power.
    static bool InPowerSave() {
        return LxPelsaCtrl::Instance()->AcqMgr().IsIn(
            LxState<LxMeAcqMgr, &LxMeAcqMgr::SteadyPowerSave>);
    }
    // The search object that holds a satellite, or null.
    static LxMeSrchObj* HolderOf(uint8_t prn) {
        LxMeSoCont& so = LxPelsaCtrl::Instance()->AcqMgr().SoCont();
        for (uint8_t i = 0; i < LxMeSoCont::kSlots; ++i) {
            LxMeSrchObj* o = so.GetSo(i);
            if (o != nullptr && o->GetSvId() == prn) {
                return o;
            }
        }
        return nullptr;
    }
    static bool HolderIn(uint8_t prn, QStateHandler state) {
        LxMeSrchObj* o = HolderOf(prn);
        return o != nullptr && o->IsIn(state);
    }
    // Whether the navigation has a measurement of the satellite this epoch.
    static bool MeasuredNow(uint8_t prn) {
        LxPosEng& pe = *LxDebugProxy::Live()->Impl().PosEng();
        return pe.MsmtMgr().GetCurrMeas(prn) != nullptr;
    }

    Host host_;
    std::unique_ptr<testsupport::SatModel> sky_;
    std::unique_ptr<testsupport::ChipSim> chip_;
    LxEngine* engine_ = nullptr;
};

}  // namespace chipsim_rig
