/*
 * Checks when a LxPeRqHdlrCollectEph handler ends by itself. Each case builds a fresh Rig, feeds
 * the handler one simulated epoch per second and compares the LMS at which it completes. An epoch
 * goes from Epoch into the measurement manager and on to the handler through OnEpoch, while the
 * range aid, reached through the links, says which SVs are aided and which ephemerides last. The
 * tests declare the handler after the Rig, so the handler is gone before the Rig destroys the
 * request.
 */
#include "engine/requests/LxPeRqHdlrCollectEph.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/LxPeReqBag.h"
#include "engine/requests/tests/HandlerDoubles.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

int g_stops = 0;
void OnStop(LxRequest*, int32_t) {
    ++g_stops;
}

struct Rig {
    Rig() {
        // The counter outlives a rig; without this reset the second case of a loop would count the
        // stops of the first as well.
        g_stops = 0;
        osc.SetOscOff(0.0, 100e-9, 0);
        links.rangeAid = &aid;
        request = LxRequest::MakeCollectEph(nullptr, nullptr, 0);
        request->SetOnStop(OnStop);
        request->SetStartTick(0);
    }
    ~Rig() { LxRequest::Destroy(request); }
    ClockHost host;
    // The order of these members matters: osc takes the address of time, and msmt that of osc.
    LxPeTimeManager time;
    LxPeOscMgr osc{100e-9, &time};
    std::unique_ptr<LxPeMsmtMgr> msmt = std::make_unique<LxPeMsmtMgr>(&osc);
    FakeRangeAid aid;
    LxPeRqHdlrLinks links;
    LxRequest* request;

    // One SV, power-only at the power, or with C/N0 only.
    void Epoch(uint32_t lms, uint32_t flags, float powerDbm, float cn0) {
        LxMeMsmtSet set;
        set.lms = lms;
        LxMeSigMeas& m = set.meas[0];
        m.svId = 7;
        m.statusFlags.SetWord(0, 0x2 | flags);
        m.signalStrengthDbm = powerDbm;
        m.rawSignalLevel = cn0;
        msmt->SetMsmtSet(set, 32);
    }
    // Runs epochs each second until the handler completes; the elapsed time
    // at completion, or 0 when it ran to the end.
    uint32_t Run(LxPeRqHdlrCollectEph& h, uint32_t flags, float power, float cn0) {
        // With this offset and the start tick both 0, t is also the time since the request
        // started.
        h.SetLms2Os(0);
        // Running 10 s past the longest expected end turns a handler that never completes into a
        // result of 0.
        for (uint32_t t = 1000; t <= 70000; t += 1000) {
            h.UpdateTimeouts(t);
            Epoch(t, flags, power, cn0);
            h.OnEpoch(msmt.get());
            h.Cleanup();
            if (h.IsComplete()) {
                return t;
            }
        }
        return 0;
    }
};

TEST(LxPeRqHdlrCollectEph, no_decodable_signal_ends_after_10_s_else_60_s) {
    struct Case {
        uint32_t flags;
        float power;
        float cn0;
        uint32_t endMs;
    };
    // The rows bracket both limits: -140 dBm passes and -140.5 fails, 30 passes and 29.5 fails.
    // The last row has strong values but no flag bit for them, so they do not count.
    const Case cases[] = {
        {0x200, -140.0f, 0.0f, 60000},    // strong enough power
        {0x200, -140.5f, 0.0f, 10000},    //
        {0x4000, -150.0f, 30.0f, 60000},  // strong enough C/N0
        {0x4000, -150.0f, 29.5f, 10000},
        {0x0, -120.0f, 45.0f, 10000},  // neither value marked valid
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.power + c.cn0);
        Rig rig;
        LxPeRqHdlrCollectEph h(rig.request, 0, 0, nullptr, rig.links);
        EXPECT_EQ(rig.Run(h, c.flags, c.power, c.cn0), c.endMs);
        EXPECT_EQ(g_stops, 1);
    }
}

TEST(LxPeRqHdlrCollectEph, six_lasting_ephemerides_after_a_valid_fix_end_early) {
    struct Case {
        uint16_t lasting;
        bool fix;
        uint32_t endMs;
    };
    for (const Case& c : {Case{6, true, 1000}, Case{5, true, 60000}, Case{6, false, 60000}}) {
        SCOPED_TRACE(c.lasting * 10 + c.fix);
        Rig rig;
        for (uint16_t sv = 1; sv <= 8; ++sv) {
            rig.aid.aided.insert(sv);
        }
        for (uint16_t sv = 1; sv <= c.lasting; ++sv) {
            rig.aid.lasting.insert(sv);
        }
        LxPeRqHdlrCollectEph h(rig.request, 0, 0, nullptr, rig.links);
        if (c.fix) {
            LxPeFixReport fix;
            fix.Clear();
            fix.fixValid = 1;
            h.SetFixStatus(&fix);
        }
        // At -130 dBm the signal counts as decodable, which keeps the 10 s end out of play.
        EXPECT_EQ(rig.Run(h, 0x200, -130.0f, 0.0f), c.endMs);
    }
}

}  // namespace
