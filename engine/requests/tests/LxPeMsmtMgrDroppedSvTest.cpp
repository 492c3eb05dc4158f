// The filter's accuracy estimate walks the satellites of its last fix; one of
// them may have left the measurement set since. The manager's view reports it
// absent instead of tripping the engine assertion.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/navigation/tests/KfQaTestSupport.h"
#include "engine/requests/LxPeMsmtMgr.h"

namespace {

constexpr uint32_t kValid = 0x2;
constexpr uint16_t kDropped = 6;
constexpr uint16_t kGlonass = 52;

LxMeMsmtSet Epoch(uint32_t lms, std::initializer_list<uint16_t> svs, float weakDbm) {
    LxMeMsmtSet set;
    set.lms = lms;
    uint32_t i = 0;
    for (uint16_t sv : svs) {
        LxMeSigMeas& s = set.meas[i++];
        s.svId = sv;
        s.statusFlags.SetWord(0, kValid);
        // The satellite that drops out is a weak one in multipath, the
        // others are clean and strong.
        const bool weak = sv == kDropped || sv == kGlonass;
        s.trackingState = weak ? 2 : 1;
        s.signalStrengthDbm = weak ? weakDbm : -130.0f;
    }
    return set;
}

// The filter over the real measurement manager, its last fix over SVs 1-6
// and GLONASS 52.
struct DroppedSvFixture {
    DroppedSvFixture() {
        f.links.qaMsmt = &mgr;
        f.kf = std::make_unique<kfqa::QaKf>(f.links);
        f.kf->skf_.latDeg = 37.5;
        f.kf->skf_.lonDeg = 127.0;
        f.kf->skf_.altM = 40.0;
        f.Use({1, 2, 3, 4, 5, 6, 52});
        f.kf->m_cNbPrMeas = 7;
        f.kf->m_cNbStates = 4;
        f.kf->skf_.fHdop = 1.5f;
        f.kf->skf_.dPostResid = 6.0;
        f.kf->m_dtsLs = 0;
        f.lsPos.solve = [](const LxSet96&, LxPeLsqResult* r) -> uint8_t {
            r->latDeg = 37.5;
            r->lonDeg = 127.0;
            r->heightM = 40.0;
            r->dops.hdop = 1.5;
            r->r = 5.0;
            return 1;
        };
    }
    kfqa::QaFixture f;
    LxPeMsmtMgr mgr{&f.asst.osc};
};

}  // namespace

TEST(LxPeMsmtMgrDroppedSv, accuracy_estimate_over_a_satellite_that_left_the_epoch) {
    struct Case {
        const char* what;
        uint16_t leaves;
        uint32_t stepMs;
        float weakDbm;
        bool held;  // the manager still serves its propagated copy
    } cases[] = {
        {"GPS lost for one second", kDropped, 1000, -150.0f, true},
        {"GPS lost over three seconds", kDropped, 3000, -150.0f, false},
        {"GPS too weak to keep", kDropped, 1000, -153.0f, false},
        {"GLONASS lost", kGlonass, 1000, -150.0f, false},
    };
    for (const Case& c : cases) {
        DroppedSvFixture d;
        d.mgr.SetMsmtSet(Epoch(5000, {1, 2, 3, 4, 5, 6, 52}, c.weakDbm), 32);
        LxMeMsmtSet next = Epoch(5000 + c.stepMs, {1, 2, 3, 4, 5, 6, 52}, c.weakDbm);
        // The satellite's slot goes to the end marker, the rest move up.
        uint32_t out = 0;
        for (uint32_t i = 0; i < 7; ++i) {
            if (next.meas[i].svId != c.leaves) {
                next.meas[out++] = next.meas[i];
            }
        }
        next.meas[out] = LxMeSigMeas{};
        next.meas[out].svId = 4095;
        // The other weak one stays strong in the second epoch, so that only
        // the one that left can ask for re-validation.
        for (uint32_t i = 0; i < out; ++i) {
            next.meas[i].trackingState = 1;
            next.meas[i].signalStrengthDbm = -130.0f;
        }
        d.mgr.SetMsmtSet(next, 32);

        uint8_t atPosAid = 0;
        uint8_t revalidated = 0;
        d.f.kf->ComputeEAfromLS(&atPosAid, &revalidated);
        EXPECT_TRUE(d.f.engine.host.panics.empty())
            << c.what << ": " << (d.f.engine.host.panics.empty() ? "" : d.f.engine.host.panics[0]);
        EXPECT_EQ(revalidated, c.held ? 1 : 0) << c.what;
        const std::string because = "MpIdx 2 fSigStrDbm[" + std::to_string(c.leaves) + "] -150.0";
        EXPECT_EQ(d.f.Logged(because), c.held) << c.what;
    }
}
