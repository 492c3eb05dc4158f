#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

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

using testsupport::ChipProfile;
using testsupport::ChipSim;
using testsupport::SatModel;
using testsupport::SimGpsTime;

namespace {

// The RF front end of the daemon's sample configuration and its frequency
// plan, as the configuration parser codes them.
constexpr uint32_t kRfType = 13;
constexpr uint32_t kFreqPlan = 14;
constexpr double kFixToleranceM = 15.0;
constexpr double kChainToleranceM = 100.0;
// A cold start without assistance needs a subframe 1 to 3 of at least four
// satellites after their search: well under five minutes.
constexpr int kMaxSeconds = 300;
// The daemon reads the chip link in blocks of this size.
constexpr size_t kReadBytes = 268;

// The daemon's side of the engine: its clock, the engine's timer, both
// directions of the chip link and the fixes its request answers with.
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
Host* g_host = nullptr;

int16_t OnStart(LxEngine*, LxSettings* settings) {
    settings->SetRfType(kRfType);
    settings->SetFreqPlan(kFreqPlan);
    return 0;
}
void OnStop(LxEngine*, uint32_t code, const char*) {
    g_host->stops.push_back(code);
}
uint32_t GetTimeMs(LxEngine*) {
    return g_host->nowMs;
}
void OnAsicData(LxEngine*, const uint8_t* bytes, uint16_t length) {
    g_host->toChip.insert(g_host->toChip.end(), bytes, bytes + length);
}
void OnTimerSet(LxEngine*, uint32_t ms, uint32_t, uint32_t) {
    g_host->timerSet = ms != kLxNoTimerMs;
    g_host->timerDueMs = g_host->nowMs + ms;
}
void OnResponse(LxRequest*, const LxPeFixReport* report) {
    if (report == nullptr) {
        return;
    }
    ++g_host->reports;
    if (report->fixValid != 0) {
        g_host->fixes.push_back(*report);
    }
}

double Distance(const LxPeFixReport& fix, const double truth[3]) {
    LxPeEcef e;
    lxpe_LlaToEcef(&e, LxPeLla{fix.latitudeDeg, fix.longitudeDeg, fix.altitudeM});
    return std::sqrt((e.x - truth[0]) * (e.x - truth[0]) + (e.y - truth[1]) * (e.y - truth[1]) +
                     (e.z - truth[2]) * (e.z - truth[2]));
}

// The engine product as the daemon runs it, on the simulated chip under the
// station's sky, in one process: the host hands bytes both ways each
// millisecond, the chip's once-a-second heartbeats drive the engine's
// epochs.
class ChipSimFirstFix : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Station().ok) << Station().error;
        g_host = &host_;
        sky_ = std::make_unique<SatModel>(Station().nav, testsupport::kChipSimStationEcef);
        chip_ = std::make_unique<ChipSim>(ChipProfile::TarnBA1(), sky_.get(),
                                          testsupport::ChipSimStationFirstEpoch(),
                                          [this](const uint8_t* b, size_t n) {
                                              host_.fromChip.insert(host_.fromChip.end(), b, b + n);
                                          });
        LxEngineCreateCallbacks callbacks;
        callbacks.onStart = &OnStart;
        callbacks.onStop = &OnStop;
        callbacks.getTimeMs = &GetTimeMs;
        callbacks.onAsicData = &OnAsicData;
        engine_ = LxEngineProduct::Create(callbacks);
        ASSERT_NE(engine_, nullptr);
        engine_->SetOnTimerSet(&OnTimerSet);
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
    // A cold start with nothing known, the engine answering a periodic
    // request: the seconds to the first fix (-1 when none came) and the
    // fix; the chain's progress every 30 s.
    int ColdStart(LxPeFixReport* fix) {
        LxRequest* request = LxRequest::MakePosReqPeriodic(1000, 0, 50, nullptr, nullptr, 0);
        if (request == nullptr) {
            ADD_FAILURE() << "no request";
            return -1;
        }
        request->SetOnResponse(&OnResponse);
        const SimGpsTime started = chip_->GpsTime();
        EXPECT_EQ(engine_->StartRequest(request), 1u);
        for (int s = 1; s <= kMaxSeconds; ++s) {
            Run(1000);
            if (!host_.stops.empty()) {
                ADD_FAILURE() << "the engine stopped at " << s << " s";
                return -1;
            }
            if (s % 30 == 0) {
                std::printf("%3d s: %s\n", s, Progress().c_str());
            }
            if (!host_.fixes.empty()) {
                *fix = host_.fixes.front();
                const double ttffS = chip_->GpsTime().Minus(started);
                std::printf(
                    "time to first fix %.1f simulated seconds, %.1f m from the simulated "
                    "position (%s)\n",
                    ttffS, Distance(*fix, testsupport::kChipSimStationEcef), Progress().c_str());
                return s;
            }
        }
        return -1;
    }
    // What the chain holds after a second: satellites tracked, satellites
    // the position engine has a measurement and an ephemeris of, and
    // whether it knows the time.
    std::string Progress() {
        std::set<uint8_t> tracked;
        LxMeSoCont& so = LxPelsaCtrl::Instance()->AcqMgr().SoCont();
        for (uint8_t i = 0; i < LxMeSoCont::kSlots; ++i) {
            LxMeSrchObj* o = so.GetSo(i);
            if (o != nullptr && o->IsIn(LxState<LxMeSrchObj, &LxMeSrchObj::ContinuousTrack>)) {
                tracked.insert(o->GetSvId());
            }
        }
        LxPosEng& pe = *LxDebugProxy::Live()->Impl().PosEng();
        uint32_t measured = 0;
        uint32_t withEph = 0;
        for (uint8_t prn : tracked) {
            measured += pe.MsmtMgr().GetCurrMeas(prn) != nullptr ? 1 : 0;
            LxGpsEphRaw raw;
            uint32_t source = 0;
            withEph += pe.Hub().GetGpsEphMgr().GetEph(prn, &raw, &source) != 0 ? 1 : 0;
        }
        char text[160];
        std::snprintf(text, sizeof(text),
                      "%zu tracked, %u measured by the position engine, %u with ephemeris, "
                      "time %s, %u reports",
                      tracked.size(), measured, withEph, pe.HasTime() ? "known" : "unknown",
                      host_.reports);
        return text;
    }

    Host host_;
    std::unique_ptr<SatModel> sky_;
    std::unique_ptr<ChipSim> chip_;
    LxEngine* engine_ = nullptr;
};

// The chain from a cold start to a first fix: the engine brings the chip up,
// searches, tracks, decodes the navigation data, sets its time from it and
// answers its request with a fix at the simulated receiver; the whole
// milliseconds and the time are right (one millisecond wrong would put the
// fix 300 km away, a wrong second some hundred metres).
TEST_F(ChipSimFirstFix, cold_start_reports_a_first_fix_from_the_navigation_data) {
    LxPeFixReport fix{};
    const int ttffS = ColdStart(&fix);
    ASSERT_GE(ttffS, 0) << "no fix in " << kMaxSeconds << " s: " << Progress();
    EXPECT_TRUE(host_.stops.empty());
    EXPECT_TRUE(LxDebugProxy::Live()->Impl().PosEng()->HasTime());
    EXPECT_LT(Distance(fix, testsupport::kChipSimStationEcef), kChainToleranceM);
}

// The first fix and the next minute's lie within 15 m of the simulated
// receiver (the output holds its position while the receiver stands still,
// so a poor first fix would stay).
TEST_F(ChipSimFirstFix, first_fix_lies_within_15_m_of_the_simulated_position) {
    LxPeFixReport fix{};
    ASSERT_GE(ColdStart(&fix), 0) << Progress();
    EXPECT_LT(Distance(fix, testsupport::kChipSimStationEcef), kFixToleranceM);
    Run(60000);
    EXPECT_TRUE(host_.stops.empty());
    EXPECT_GE(host_.fixes.size(), 60u);
    for (const LxPeFixReport& later : host_.fixes) {
        EXPECT_LT(Distance(later, testsupport::kChipSimStationEcef), kFixToleranceM);
    }
}

}  // namespace
