#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>

#include "engine/chip/search/LxMeSoCont.h"
#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxRequest.h"
#include "engine/measurement/LxPelsaCtrl.h"
#include "engine/replay/LxDebugProxy.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPosEng.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/chipsim/tests/ChipSimEngineRig.h"

using testsupport::SatView;

namespace {

// The engine's carrier-to-noise density of a measurement: its strength in
// dBm over the thermal floor (-174 dBm/Hz), less the receiver's 4 dB.
constexpr double kCn0OverDbm = 174.0 - 4.0;
constexpr double kCn0ToleranceDb = 1.0;
constexpr int kMaxSeconds = 300;

class ChipSimScenario : public chipsim_rig::Rig {
  protected:
    // A periodic request from a cold start until the first fix; false when
    // none came.
    bool RunToFirstFix() {
        LxRequest* request = LxRequest::MakePosReqPeriodic(1000, 0, 50, nullptr, nullptr, 0);
        if (request == nullptr) {
            return false;
        }
        request->SetOnResponse(&chipsim_rig::OnResponse);
        EXPECT_EQ(engine_->StartRequest(request), 1u);
        for (int s = 1; s <= kMaxSeconds && host_.fixes.empty(); ++s) {
            Run(1000);
        }
        return !host_.fixes.empty();
    }
    std::set<uint8_t> Tracked() {
        std::set<uint8_t> tracked;
        LxMeSoCont& so = LxPelsaCtrl::Instance()->AcqMgr().SoCont();
        for (uint8_t i = 0; i < LxMeSoCont::kSlots; ++i) {
            LxMeSrchObj* o = so.GetSo(i);
            if (o != nullptr && o->IsIn(LxState<LxMeSrchObj, &LxMeSrchObj::ContinuousTrack>)) {
                tracked.insert(static_cast<uint8_t>(o->GetSvId()));
            }
        }
        return tracked;
    }
};

// Every satellite the engine tracks reports the C/N0 the sky gives it: the
// chip's packets carry the signal's SNR and the engine turns it back into
// dBm and C/N0 by its own scale, within a decibel at every elevation.
TEST_F(ChipSimScenario, each_tracked_satellite_reports_the_simulated_c_n0) {
    ASSERT_TRUE(RunToFirstFix());
    Run(10000);
    LxPosEng& pe = *LxDebugProxy::Live()->Impl().PosEng();
    const std::set<uint8_t> tracked = Tracked();
    ASSERT_GE(tracked.size(), 4u);
    uint32_t compared = 0;
    for (uint8_t prn : tracked) {
        const LxMeSigMeas* m = pe.MsmtMgr().GetCurrMeas(prn);
        SatView view;
        if (m == nullptr || !sky_->View(prn, chip_->GpsTime(), &view)) {
            continue;
        }
        const double reported = m->signalStrengthDbm + kCn0OverDbm;
        std::printf("SV %2u: simulated %.2f dB-Hz, reported %.2f dB-Hz (%.1f dBm)\n", prn,
                    view.cn0DbHz, reported, static_cast<double>(m->signalStrengthDbm));
        EXPECT_NEAR(reported, view.cn0DbHz, kCn0ToleranceDb) << "SV " << int(prn);
        ++compared;
    }
    EXPECT_GE(compared, 4u);
}

}  // namespace
