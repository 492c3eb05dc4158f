/*
 * Checks the measurement manager through the interfaces the filter uses. SetMsmtSet loads an
 * epoch; measurements then go out as LxPeKfMeas copies, and changed tracking states and per-SV
 * records come back through the update and store calls. With SetFilter, whole milliseconds set in
 * the manager also reach the filter's own record. An unknown value is -1 on the filter's side and
 * 0xFFFFFFFF in the manager's unsigned record.
 */
#include <gtest/gtest.h>

#include "engine/assistance/LxPeTimeManager.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

// One epoch with SVs 3 and 52 valid and SV 7 present without the valid bit. Calls through adapter
// and mgr act on the same object, but adapter sees only the filter's interface, whose GetCurrMeas
// fills a copy instead of returning a pointer.
struct Fixture {
    Fixture() {
        osc.SetOscOff(0.0, 100e-9, 0);
        LxMeMsmtSet set;
        set.lms = 5000;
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
    EngineTestHost host;
    // Declaration order matters: the oscillator manager is built on this object's address, and the
    // measurement manager on the oscillator manager's.
    LxPeTimeManager time;
    LxPeOscMgr osc{100e-9, &time};
    LxPeMsmtMgr mgr{&osc};
    // The manager as the filter reads it.
    LxPeKfMsmtView& adapter = mgr;
};

// One epoch of two SVs in the measurement manager and a filter whose records
// the manager mirrors.
struct TwoSvEpoch {
    TwoSvEpoch() {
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
        mgr.SetFilter(&kf);
    }
    EngineTestHost host;
    LxPeTimeManager time;
    LxPeOscMgr osc{100e-9, &time};
    LxPeMsmtMgr mgr{&osc};
    LxPeKF kf{LxPeKfLinks{}};
};

}  // namespace

TEST(LxPeMsmtMgr, epoch_measurements_in_the_filter_records) {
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
    EXPECT_EQ(m.flags & LxPeKfMeas::kCodeSync, 0u);
    EXPECT_EQ(m.accumulationCount, 17u);
    // Exact equality here and below, even for doubles: the view has to hand the values over
    // without scaling or arithmetic.
    EXPECT_EQ(m.signalDbm, -131.5f);
    EXPECT_EQ(m.transmitTimeS, 345600.0725);
    EXPECT_EQ(m.prSigmaS, 2e-8);
    EXPECT_EQ(m.carrierM, 1234.5);
    EXPECT_EQ(m.doppler, -1.5e-6);
    EXPECT_EQ(m.dopplerSigma, 3e-9);
    // SV 7 is in the epoch but not valid, SV 9 is not in the epoch; both are refused alike.
    EXPECT_FALSE(f.adapter.GetCurrMeas(7, &m));
    EXPECT_FALSE(f.adapter.GetCurrMeas(9, &m));
}

TEST(LxPeMsmtMgr, only_a_valid_carrier_phase_is_the_filters_carrier_valid) {
    struct Case {
        uint32_t engineFlags;
        bool carrierValid;
    } cases[] = {
        {0x2 | (1u << LxMeSigMeas::kEpochCountValid), false},
        {0x2 | (1u << LxMeSigMeas::kCarrierValid), true},
        {0x2 | (1u << LxMeSigMeas::kEpochCountValid) | (1u << LxMeSigMeas::kCarrierValid), true},
    };
    for (const Case& c : cases) {
        Fixture f;
        LxMeSigMeas changed = *f.mgr.GetCurrMeas(3);
        // Replaces the whole flag word, including the carrier bit the fixture set; otherwise the
        // first case could not expect false.
        changed.statusFlags.SetWord(0, c.engineFlags);
        f.mgr.UpdateCurrMeas(changed);
        LxPeKfMeas m;
        ASSERT_TRUE(f.adapter.GetCurrMeas(3, &m));
        EXPECT_EQ((m.flags & LxPeKfMeas::kCarrierValid) != 0, c.carrierValid) << c.engineFlags;
        EXPECT_EQ(m.flags & LxPeKfMeas::kCodePeak, LxPeKfMeas::kCodePeak);
    }
}

TEST(LxPeMsmtMgr, filter_changes_reach_the_measurement_manager) {
    Fixture f;
    LxPeKfMeas m;
    ASSERT_TRUE(f.adapter.GetCurrMeas(3, &m));
    m.trackingState = 3;  // judged multipath by the filter
    // The filter holds only a copy, so its new tracking state counts once it is handed back; SV 52
    // must keep its 1.
    f.adapter.UpdateCurrMeas(m);
    EXPECT_EQ(f.mgr.GetCurrMeas(3)->trackingState, 3);
    EXPECT_EQ(f.mgr.GetCurrMeas(52)->trackingState, 1);

    LxPeKfSvTrack r;
    r.rangeMs = 0.25;
    // The same range in metres: 0.25 ms times 299792.458 m per ms is about 74948.1.
    r.rangeM = 74948.1;
    r.sigmaM = 4.0;
    r.lms = 5000;
    r.prIntMs = 71;
    // Signed -1 is unknown here; converted to the manager's unsigned field it becomes 0xFFFFFFFF,
    // checked below.
    r.bitTiming = -1;
    r.status = LxPeKfSvTrack::kPrAvailable | LxPeKfSvTrack::kRrAvailable;
    f.adapter.StoreSvRecord(3, r);
    const LxPeSvMsmtRec& stored = *f.mgr.GetSvMsmtRec(3);
    EXPECT_EQ(stored.rangeMs, 0.25);
    EXPECT_EQ(stored.rangeM, 74948.1);
    EXPECT_EQ(stored.rangeSigmaM, 4.0);
    EXPECT_EQ(stored.prIntMs, 71u);
    EXPECT_EQ(stored.bitTimingMs, 0xFFFFFFFFu) << "still unknown";
    EXPECT_EQ(stored.status, r.status);
    // Ids on either side of the valid range; no record is checked afterwards, the calls only have
    // to return.
    f.adapter.StoreSvRecord(0, r);
    f.adapter.StoreSvRecord(71, r);

    f.adapter.AddToKfEpochSet(3);
    // 71 is no SV id and must not enter the set, so the count stays at 1.
    f.adapter.AddToKfEpochSet(71);
    EXPECT_EQ(f.mgr.GetKfEpochSet().Count(), 1);
    f.adapter.ClearKfEpochSet();
    EXPECT_TRUE(f.mgr.GetKfEpochSet().IsEmpty());
}

TEST(LxPeMsmtMgr, resolved_whole_milliseconds_reach_the_filters_record) {
    // The measurement model resolves through the manager's mirror; the filter
    // must carry the value on, or it packs the range without its whole
    // milliseconds at the next epoch and in its residual checks.
    TwoSvEpoch f;
    f.mgr.SetSvIntMs(3, 77);
    EXPECT_EQ(f.kf.SvRecord(3)->prIntMs, 77);
    EXPECT_EQ(f.mgr.GetSvMsmtRec(3)->prIntMs, 77u);
    // SV 9 was not resolved, so its record keeps the unknown value; setting one SV must not touch
    // another.
    EXPECT_EQ(f.kf.SvRecord(9)->prIntMs, -1);
    f.mgr.SetSvIntMs(71, 5);  // outside the ids: nothing changes, nothing breaks
}

TEST(LxPeMsmtMgr, invalidating_the_records_forgets_the_filters_whole_milliseconds) {
    TwoSvEpoch f;
    f.mgr.SetSvIntMs(3, 77);
    f.mgr.SetSvIntMs(9, 70);
    f.mgr.InvalidateSvRecords();
    EXPECT_EQ(f.kf.SvRecord(3)->prIntMs, -1);
    EXPECT_EQ(f.kf.SvRecord(9)->prIntMs, -1);
    EXPECT_EQ(f.mgr.GetSvMsmtRec(3)->prIntMs, 0xFFFFFFFFu);
}

TEST(LxPeMsmtMgr, records_carry_status_time_and_the_last_elevation) {
    TwoSvEpoch f;
    // A reference into the manager's own record, so the writes below show up in the copy that the
    // two-argument overload fills.
    LxPeSvMsmtRec& r = *f.mgr.GetSvMsmtRec(3);
    r.status = LxPeKfQaSvRecord::kFullPrValid;
    r.lms = 5000;
    LxPeKfQaSvRecord out;
    ASSERT_TRUE(f.mgr.GetSvMsmtRec(3, &out));
    EXPECT_EQ(out.status, LxPeKfQaSvRecord::kFullPrValid);
    EXPECT_EQ(out.time, 5000);
    EXPECT_EQ(out.elevation, 90) << "not evaluated yet: taken as overhead";
    // A negative elevation must come through with its sign, not clamped to the horizon.
    f.mgr.SetElevation(3, -4);
    ASSERT_TRUE(f.mgr.GetSvMsmtRec(3, &out));
    EXPECT_EQ(out.elevation, -4);
    ASSERT_TRUE(f.mgr.GetSvMsmtRec(9, &out));
    EXPECT_EQ(out.time, -1) << "never measured";
    EXPECT_FALSE(f.mgr.GetSvMsmtRec(0, &out));
    EXPECT_FALSE(f.mgr.GetSvMsmtRec(71, &out));

    int32_t mp = 0;
    float dbm = 0.0f;
    ASSERT_TRUE(f.mgr.GetMeas(9, &mp, &dbm));
    // The multipath index is the tracking state 2 that the fixture gave the measurement.
    EXPECT_EQ(mp, 2);
    EXPECT_EQ(dbm, -140.5f);
    EXPECT_FALSE(f.mgr.GetMeas(4, &mp, &dbm));
    LxSet96 svs;
    f.mgr.GetCurrentSvs(&svs);
    EXPECT_EQ(svs.Count(), 2);
}
