#include "engine/requests/LxPeKfQaAdapter.h"

#include <gtest/gtest.h>

#include "engine/assistance/LxPeTimeManager.h"
#include "engine/requests/LxPeNavMsmtAdapter.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

// One epoch of two SVs in the measurement manager and a filter whose records
// the manager mirrors.
struct Fixture {
    Fixture() {
        LxMeMsmtSet set;
        set.lms = 5000;
        for (uint16_t i = 0; i < 2; ++i) {
            LxMeSigMeas& s = set.meas[i];
            s.svId = i == 0 ? 3 : 9;
            s.statusFlags.SetWord(0, 0x2 | 0x30);
            s.trackingState = 2;
            s.signalStrengthDbm = -140.5f;
        }
        mgr.SetMsmtSet(set, 32);
        nav.SetFilter(&kf);
        qaMsmt.SetFilter(&kf);
        qaFilter.SetFilter(&kf);
    }
    EngineTestHost host;
    LxPeTimeManager time;
    LxPeOscMgr osc{100e-9, &time};
    LxPeMsmtMgr mgr{&osc};
    LxPeKF kf{LxPeKfLinks{}};
    LxPeNavMsmtAdapter nav{&mgr};
    LxPeKfQaMsmtAdapter qaMsmt{&mgr};
    LxPeKfQaFilterAdapter qaFilter{nullptr, nullptr};
};

}  // namespace

TEST(LxPeKfQaAdapter, resolved_whole_milliseconds_reach_the_filters_record) {
    // The measurement model resolves through the manager's mirror; the filter
    // must carry the value on, or it packs the range without its whole
    // milliseconds at the next epoch and in its residual checks.
    Fixture f;
    f.nav.SetSvIntMs(3, 77);
    EXPECT_EQ(f.kf.SvRecord(3)->prIntMs, 77);
    EXPECT_EQ(f.mgr.GetSvMsmtRec(3)->prIntMs, 77u);
    EXPECT_EQ(f.kf.SvRecord(9)->prIntMs, -1);
    f.nav.SetSvIntMs(71, 5);  // outside the ids: nothing changes, nothing breaks
}

TEST(LxPeKfQaAdapter, invalidating_the_records_forgets_the_filters_whole_milliseconds) {
    Fixture f;
    f.nav.SetSvIntMs(3, 77);
    f.nav.SetSvIntMs(9, 70);
    f.qaMsmt.InvalidateSvRecords();
    EXPECT_EQ(f.kf.SvRecord(3)->prIntMs, -1);
    EXPECT_EQ(f.kf.SvRecord(9)->prIntMs, -1);
    EXPECT_EQ(f.mgr.GetSvMsmtRec(3)->prIntMs, 0xFFFFFFFFu);
}

TEST(LxPeKfQaAdapter, records_carry_status_time_and_the_last_elevation) {
    Fixture f;
    LxPeSvMsmtRec& r = *f.mgr.GetSvMsmtRec(3);
    r.status = LxPeKfQaSvRecord::kFullPrValid;
    r.lms = 5000;
    LxPeKfQaSvRecord out;
    ASSERT_TRUE(f.qaMsmt.GetSvMsmtRec(3, &out));
    EXPECT_EQ(out.status, LxPeKfQaSvRecord::kFullPrValid);
    EXPECT_EQ(out.time, 5000);
    EXPECT_EQ(out.elevation, 90) << "not evaluated yet: taken as overhead";
    f.qaMsmt.SetElevation(3, -4);
    ASSERT_TRUE(f.qaMsmt.GetSvMsmtRec(3, &out));
    EXPECT_EQ(out.elevation, -4);
    ASSERT_TRUE(f.qaMsmt.GetSvMsmtRec(9, &out));
    EXPECT_EQ(out.time, -1) << "never measured";
    EXPECT_FALSE(f.qaMsmt.GetSvMsmtRec(0, &out));
    EXPECT_FALSE(f.qaMsmt.GetSvMsmtRec(71, &out));

    int32_t mp = 0;
    float dbm = 0.0f;
    ASSERT_TRUE(f.qaMsmt.GetMeas(9, &mp, &dbm));
    EXPECT_EQ(mp, 2);
    EXPECT_EQ(dbm, -140.5f);
    EXPECT_FALSE(f.qaMsmt.GetMeas(4, &mp, &dbm));
    LxSet96 svs;
    f.qaMsmt.GetCurrentSvs(&svs);
    EXPECT_EQ(svs.Count(), 2);
}

TEST(LxPeKfQaAdapter, pseudorange_without_measurement_or_model_is_not_packed) {
    Fixture f;
    LxPeKfPrEval e;
    EXPECT_EQ(f.qaFilter.EvalPr(3, false, false, &e), LxPeKfQaFilterView::kPackFailed);
    EXPECT_FALSE(f.qaFilter.EvalExtLoc(0, nullptr));
    EXPECT_FALSE(f.qaFilter.IsAirborne());
}
