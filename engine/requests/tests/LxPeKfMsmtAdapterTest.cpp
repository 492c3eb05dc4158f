/*
 * Checks that the adapter presents the measurement manager's current epoch as filter records and
 * carries the filter's changes back. A shared fixture loads one epoch into the manager, and each
 * test then works through the adapter. Reads are compared with the loaded values, while writes are
 * confirmed by looking at the manager directly or, for the filter's epoch set, through the
 * adapter's own getter.
 */
#include "engine/requests/LxPeKfMsmtAdapter.h"

#include <gtest/gtest.h>

#include "engine/assistance/LxPeTimeManager.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

struct Fixture {
    Fixture() {
        osc.SetOscOff(0.0, 100e-9, 0);
        LxMeMsmtSet set;
        set.lms = 5000;
        // Index 0 becomes satellite 3 and index 1 becomes satellite 52, with otherwise identical
        // values, so a test can change one and use the other as a control.
        for (uint16_t i = 0; i < 2; ++i) {
            LxMeSigMeas& s = set.meas[i];
            s.svId = i == 0 ? 3 : 52;
            s.statusFlags.SetWord(0, 0x2 | 0x30 | (1u << LxMeSigMeas::kCarrierValid));
            s.trackingState = 1;
            s.accumulationCount = 17;
            s.signalStrengthDbm = -131.5f;
            s.transmitTimeS = 345600.0725;
            s.prSigmaS = 2e-8;
            s.carrierPhaseM = 1234.5;
            s.doppler = -1.5e-6;
            s.dopplerSigma = 3e-9;
        }
        // Not valid: measured, yet not the filter's.
        set.meas[2].svId = 7;
        mgr.SetMsmtSet(set, 32);
    }
    // Members are constructed in declaration order, and each pointer passed below refers to a
    // member declared earlier. Keep time, osc, mgr and adapter in this order.
    EngineTestHost host;
    LxPeTimeManager time;
    LxPeOscMgr osc{100e-9, &time};
    LxPeMsmtMgr mgr{&osc};
    LxPeKfMsmtAdapter adapter{&mgr};
};

}  // namespace

TEST(LxPeKfMsmtAdapter, epoch_measurements_in_the_filter_records) {
    Fixture f;
    EXPECT_EQ(f.adapter.GetMsmtLms(), 5000u);
    LxSet96 svs;
    f.adapter.GetEpochSvSet(&svs);
    EXPECT_EQ(svs.Count(), 2);
    EXPECT_EQ(svs.IsNotMember(3), 0);
    EXPECT_EQ(svs.IsNotMember(52), 0);

    LxPeKfMeas m;
    ASSERT_TRUE(f.adapter.GetCurrMeas(3, &m));
    EXPECT_EQ(m.svId, 3);
    EXPECT_EQ(m.flags & LxPeKfMeas::kCodePeak, LxPeKfMeas::kCodePeak);
    EXPECT_EQ(m.flags & LxPeKfMeas::kCodeLock, LxPeKfMeas::kCodeLock);
    EXPECT_EQ(m.flags & LxPeKfMeas::kCarrierValid, LxPeKfMeas::kCarrierValid);
    // The fixture sets no bit that maps to code sync, so this catches a translation that reports
    // too much.
    EXPECT_EQ(m.flags & LxPeKfMeas::kCodeSync, 0u);
    EXPECT_EQ(m.accumulationCount, 17u);
    EXPECT_EQ(m.signalDbm, -131.5f);
    // Exact comparison of doubles holds only if the value passes through without rescaling or
    // rounding.
    EXPECT_EQ(m.transmitTimeS, 345600.0725);
    EXPECT_EQ(m.prSigmaS, 2e-8);
    EXPECT_EQ(m.carrierM, 1234.5);
    EXPECT_EQ(m.doppler, -1.5e-6);
    EXPECT_EQ(m.dopplerSigma, 3e-9);
    // Satellite 7 has an entry without status flags and 9 has no entry; both must be refused.
    EXPECT_FALSE(f.adapter.GetCurrMeas(7, &m));
    EXPECT_FALSE(f.adapter.GetCurrMeas(9, &m));
}

TEST(LxPeKfMsmtAdapter, only_a_valid_carrier_phase_is_the_filters_carrier_valid) {
    struct Case {
        uint32_t engineFlags;
        bool carrierValid;
    } cases[] = {
        {0x2 | (1u << LxMeSigMeas::kEpochCountValid), false},
        {0x2 | (1u << LxMeSigMeas::kCarrierValid), true},
        {0x2 | (1u << LxMeSigMeas::kEpochCountValid) | (1u << LxMeSigMeas::kCarrierValid), true},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps flags from carrying over. It starts with kCarrierValid
        // set, so the first case also proves that the update clears it.
        Fixture f;
        LxMeSigMeas changed = *f.mgr.GetCurrMeas(3);
        changed.statusFlags.SetWord(0, c.engineFlags);
        f.mgr.UpdateCurrMeas(changed);
        LxPeKfMeas m;
        ASSERT_TRUE(f.adapter.GetCurrMeas(3, &m));
        EXPECT_EQ((m.flags & LxPeKfMeas::kCarrierValid) != 0, c.carrierValid) << c.engineFlags;
        EXPECT_EQ(m.flags & LxPeKfMeas::kCodePeak, LxPeKfMeas::kCodePeak);
    }
}

TEST(LxPeKfMsmtAdapter, filter_changes_reach_the_measurement_manager) {
    Fixture f;
    LxPeKfMeas m;
    ASSERT_TRUE(f.adapter.GetCurrMeas(3, &m));
    m.trackingState = 3;  // judged multipath by the filter
    f.adapter.UpdateCurrMeas(m);
    EXPECT_EQ(f.mgr.GetCurrMeas(3)->trackingState, 3);
    EXPECT_EQ(f.mgr.GetCurrMeas(52)->trackingState, 1);

    LxPeKfSvTrack r;
    // The two ranges agree: 0.25 ms at about 299792.458 m per ms is about 74948.1 m.
    r.rangeMs = 0.25;
    r.rangeM = 74948.1;
    r.sigmaM = 4.0;
    r.lms = 5000;
    r.prIntMs = 71;
    r.bitTiming = -1;
    r.status = LxPeKfSvTrack::kPrAvailable | LxPeKfSvTrack::kRrAvailable;
    f.adapter.StoreSvRecord(3, r);
    const LxPeSvMsmtRec& stored = *f.mgr.GetSvMsmtRec(3);
    EXPECT_EQ(stored.rangeMs, 0.25);
    EXPECT_EQ(stored.rangeM, 74948.1);
    EXPECT_EQ(stored.rangeSigmaM, 4.0);
    EXPECT_EQ(stored.prIntMs, 71u);
    // The signed -1 becomes the largest 32-bit unsigned value when stored.
    EXPECT_EQ(stored.bitTimingMs, 0xFFFFFFFFu) << "still unknown";
    EXPECT_EQ(stored.status, r.status);
    // Nothing is asserted for ids 0 and 71; the test only requires these calls to return.
    f.adapter.StoreSvRecord(0, r);
    f.adapter.StoreSvRecord(71, r);

    f.adapter.AddToKfEpochSet(3);
    f.adapter.AddToKfEpochSet(71);
    // Two ids were added but only 3 counts, so 71 must be ignored.
    EXPECT_EQ(f.adapter.GetKfEpochSet().Count(), 1);
    f.adapter.ClearKfEpochSet();
    EXPECT_TRUE(f.adapter.GetKfEpochSet().IsEmpty());
}
