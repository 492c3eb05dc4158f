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
#include "testsupport/chipsim/tests/ChipSimEngineRig.h"
#include "testsupport/chipsim/tests/ChipSimTestData.h"

using testsupport::ChipProfile;
using testsupport::ChipSim;
using testsupport::SatModel;
using testsupport::SimGpsTime;

namespace {

constexpr double kFixToleranceM = 15.0;
constexpr double kChainToleranceM = 100.0;
// A cold start without assistance needs a subframe 1 to 3 of at least four
// satellites after their search: well under five minutes.
constexpr int kMaxSeconds = 300;

using chipsim_rig::OnResponse;

double Distance(const LxPeFixReport& fix, const double truth[3]) {
    LxPeEcef e;
    lxpe_LlaToEcef(&e, LxPeLla{fix.latitudeDeg, fix.longitudeDeg, fix.altitudeM});
    return std::sqrt((e.x - truth[0]) * (e.x - truth[0]) + (e.y - truth[1]) * (e.y - truth[1]) +
                     (e.z - truth[2]) * (e.z - truth[2]));
}

// A cold start of the engine product on the simulated chip, as the daemon
// runs it.
class ChipSimFirstFix : public chipsim_rig::Rig {
  protected:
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
