/*
 * Checks how raw satellite measurements become entries for the position filter: splitting the
 * signal's flight time into whole milliseconds and a remainder, predicting the whole part,
 * smoothing the code range with the carrier, finding the bit edge, and packing. A measurement
 * comes with a track record for its satellite; the tracking steps write their results into that
 * record, and packing reads from it. The recording host is set up before the filter in the tests
 * that read panics or log lines.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeZrhCalc.h"
#include "engine/navigation/tests/KfTestTime.h"

namespace {

struct Sv {
    LxPeKfMeas meas;
    LxPeKfSvTrack track;
};

// The range and sigma that get packed are the track's, 1234.5 m and 8.0 m. The measurement's sigma
// in seconds serves the packing order, so a test can change the order without changing the packed
// values.
Sv FullPrSv(uint16_t id, double transmitS, double prSigmaS) {
    Sv sv;
    sv.meas.svId = id;
    sv.meas.flags = LxPeKfMeas::kCodeLock | LxPeKfMeas::kSyncA;
    sv.meas.transmitTimeS = transmitS;
    sv.meas.prSigmaS = prSigmaS;
    sv.meas.signalDbm = -130.0f;
    sv.track.present = 1;
    sv.track.status = LxPeKfSvTrack::kPrAvailable;
    sv.track.rangeM = 1234.5;
    sv.track.sigmaM = 8.0;
    return sv;
}

}  // namespace

// The value is receiver time plus offset minus transmit time, brought back by one day of 86400000
// ms when it lies more than half a day off. In the fifth case 75 + 43200000 = 43200075 exceeds
// 43200000, and taking off a day leaves -43199925.
TEST(LxPeKfMsmt, whole_milliseconds_wrap_back_into_the_day) {
    struct Case {
        uint32_t lms;
        int32_t offset;
        double txMs;
        int32_t want;
        bool wrapped;
    } cases[] = {
        {1000, 0, 925.0, 75, false},
        {1000, -86400000, 925.0, 75, true},          // 75 - 86400000
        {1000, 86400000, 925.0, 75, true},           // 75 + 86400000
        {1000, -43200000, 925.0, -43199925, false},  // within half a day
        {1000, 43200000, 925.0, -43199925, true},
        {1000, 43199926, 925.0, -43199999, true},
    };
    for (const Case& c : cases) {
        bool wrapped = false;
        EXPECT_EQ(LxPeKF::IntMsOfFlight(c.lms, c.offset, c.txMs, &wrapped), c.want) << c.offset;
        EXPECT_EQ(wrapped, c.wrapped) << c.offset;
    }
}

TEST(LxPeKfMsmt, full_pseudoranges_pack_by_sigma_and_set_their_milliseconds) {
    RecordingEngine engine;
    KfTestTime time{2200, 0, 1000};
    LxPeKfLinks links;
    links.time = &time.manager;
    LxPeKF kf(links);
    kf.SetLmsNow(500000);
    // GPS time of week 100 s; the first SV fixes the receiver's offset so
    // that it is 77 ms away, the others follow from their transmit times.
    std::vector<Sv> svs = {FullPrSv(5, 100.0, 3e-8), FullPrSv(12, 100.0 - 0.00390625, 1e-8),
                           FullPrSv(20, 100.0, 2e-8)};
    svs[2].track.status = 0;  // no pseudorange available
    std::vector<LxPeKfFprInput> in;
    // Taken by reference because the inputs keep the addresses; a copy would be gone after the
    // loop, and the milliseconds written to it as well.
    for (Sv& s : svs) {
        in.push_back({&s.meas, &s.track});
    }
    LxPeZrhMeas out[4];
    const int n = kf.PackSkfMeas_FPR(in.data(), static_cast<int>(in.size()), out, 4);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(out[0].svId, 12);  // the smaller sigma first
    EXPECT_EQ(out[1].svId, 5);
    EXPECT_EQ(svs[0].track.prIntMs, 77);
    EXPECT_EQ(svs[1].track.prIntMs, 80);
    EXPECT_EQ(svs[2].track.prIntMs, -1);
    EXPECT_EQ(out[0].kind, ZRH_MEAS_PR);
    EXPECT_EQ(out[0].intMs, 80);
    EXPECT_DOUBLE_EQ(out[0].value, 1234.5);
    EXPECT_DOUBLE_EQ(out[0].sigma, 8.0);
    EXPECT_EQ(out[0].lms, 500000u);
    EXPECT_EQ(out[0].used, 1);

    // The limit caps what is packed.
    EXPECT_EQ(kf.PackSkfMeas_FPR(in.data(), static_cast<int>(in.size()), out, 1), 1);
    EXPECT_EQ(out[0].svId, 12);

    kf.PackSkfMeas_FPR(in.data(), 1, nullptr, 4);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST(LxPeKfMsmt, without_leap_seconds_only_glonass_packs_beside_glonass) {
    RecordingEngine engine;
    KfTestTime time{2200, 0, 1000};
    time.SetLeapSecondsUnknown();
    LxPeKfLinks links;
    links.time = &time.manager;
    LxPeKF kf(links);
    kf.SetLmsNow(500000);
    // GLONASS time runs three hours ahead of UTC, hence 10900 s beside 100 s. GPS time differs
    // from UTC by the leap seconds, so without them the two cannot be put on one scale, and SVs 5
    // and 40 are left out despite their smaller sigmas.
    std::vector<Sv> svs = {FullPrSv(5, 100.0, 1e-8), FullPrSv(55, 10900.0, 2e-8),
                           FullPrSv(40, 100.0, 1e-8)};
    std::vector<LxPeKfFprInput> in;
    for (Sv& s : svs) {
        in.push_back({&s.meas, &s.track});
    }
    LxPeZrhMeas out[4];
    EXPECT_EQ(kf.PackSkfMeas_FPR(in.data(), 3, out, 4), 1);
    EXPECT_EQ(out[0].svId, 55);
    EXPECT_EQ(svs[1].track.prIntMs, 73);
    EXPECT_EQ(svs[0].track.prIntMs, -1);
}

// The counter spans 524288: -262000 - 262000 = -524000, and adding one span gives 288. A
// difference of exactly half the span, 262144, is not wrapped.
TEST(LxPeKfMsmt, carrier_difference_wraps_at_half_the_span) {
    struct Case {
        double now;
        double previous;
        bool changeSign;
        double want;
    } cases[] = {
        {-262000.0, 262000.0, false, 288.0}, {262000.0, -262000.0, false, -288.0},
        {100.0, 40.0, false, 60.0},          {100.0, 40.0, true, -60.0},
        {262144.0, 0.0, false, 262144.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(LxPeKF::CarrierDelta(c.now, c.previous, c.changeSign), c.want)
            << c.now << " " << c.previous;
    }
}

// Whole part and remainder move together: from 70.1 ms, a remainder of 0.9 is taken as 69.9 and
// not 70.9, because round(0.8) = 1 comes off the old 70. A change of 0.3 is too far from a whole
// number to tell, and the answer is -1.
TEST(LxPeKfMsmt, integer_prediction_refuses_half_millisecond_jumps) {
    RecordingEngine engine;
    LxPeKF kf(LxPeKfLinks{});
    LxPeKfSvTrack prev;
    prev.present = 1;
    prev.rangeMs = 0.1;
    prev.lms = 1000;
    prev.prIntMs = 70;
    struct Case {
        double newMs;
        uint32_t lms;
        int32_t want;
    } cases[] = {
        {0.4, 2000, -1},                       // 0.3 ms: ambiguous
        {0.3, 2000, 70},                       // 0.2 ms: round(0.2) = 0
        {0.9, 2000, 69},                       // 0.8 ms: one millisecond less
        {0.05, 61000, 70}, {0.05, 61001, -1},  // too old
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kf.PredictIntMs(prev, c.newMs, c.lms, 7), c.want) << c.newMs << " " << c.lms;
    }
    // With this oscillator uncertainty an age of 30001 ms is already too old, although 60000 ms
    // passed above.
    kf.SetOscUncertaintyPpb(301.0);
    EXPECT_EQ(kf.PredictIntMs(prev, 0.05, 31001, 7), -1);
    // A stored -2 is handed back as it is, with no prediction made from it.
    prev.prIntMs = -2;
    EXPECT_EQ(kf.PredictIntMs(prev, 0.1, 2000, 7), -2);
    EXPECT_TRUE(engine.host.panics.empty());
    EXPECT_EQ(kf.PredictIntMs(prev, 0.1, 2000, 71), -1);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

// Values far from the others are left out before the mean is rounded, halves going away from zero:
// 100 and 101 give 100.5 and so 101, and -10.5 gives -11. Two values 40 ms apart do not show which
// one is wrong, so the call fails.
TEST(LxPeKfMsmt, robust_mean_drops_far_offsets) {
    RecordingEngine engine;
    LxPeKF kf(LxPeKfLinks{});
    struct Case {
        std::vector<double> values;
        bool ok;
        int32_t want;
    } cases[] = {
        {{100, 101, 140}, true, 101}, {{140, 101, 100}, true, 101},
        {{60, 100, 101}, true, 101},  {{100, 140}, false, 0},
        {{100.4}, true, 100},         {{-10.5, -10.5, -10.5}, true, -11},
    };
    for (Case& c : cases) {
        int32_t out = 0;
        EXPECT_EQ(kf.RobustMeanMs(c.values.data(), static_cast<int>(c.values.size()), &out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.want);
        }
    }
}

TEST(LxPeKfMsmt, a_single_offset_must_agree_once_integers_are_resolved) {
    RecordingEngine engine;
    LxPeKF kf(LxPeKfLinks{});
    kf.SetIntegersResolved(true);
    kf.SetFixCount(3);
    kf.SetTimeOffset(100, 10);
    kf.SetCovariance88(1e-6);  // one sigma 1 ms: six sigma 6 ms
    double near[] = {106.0};
    double far[] = {107.0};
    int32_t out = 0;
    EXPECT_TRUE(kf.RobustMeanMs(near, 1, &out));
    EXPECT_FALSE(kf.RobustMeanMs(far, 1, &out));
    // The rejected value is still written, so callers must go by the return value and not by the
    // output.
    EXPECT_EQ(out, 107);
}

TEST(LxPeKfMsmt, carrier_smoothing_follows_a_consistent_doppler) {
    RecordingEngine engine;
    LxPeKF kf(LxPeKfLinks{});
    LxPeKfSvTrack r;
    r.present = 1;
    r.status = LxPeKfSvTrack::kRrWanted;
    r.rangeMs = 0.5;
    LxPeKfMeas m;
    m.svId = 9;
    m.flags = LxPeKfMeas::kCarrierValid;
    m.prSigmaS = 1e-8;  // about 3 m
    m.carrierM = 1000.0;
    m.doppler = 0.0;
    // First epoch: nothing to compare with yet (reset flag of the record).
    r.carrierReset = 1;
    EXPECT_EQ(kf.RmvDr(m, 1000, r), 0);
    EXPECT_DOUBLE_EQ(r.rangeM, 0.5 * LxPeKF::kLightMsM);
    r.carrierReset = 0;
    // The receiver approaches: carrier and code shorten by 10 m in one second.
    // The carrier counts the Doppler: it grows as the range shrinks.
    m.doppler = 10.0 / LxPeKF::kLightM;
    m.carrierM = 1010.0;
    r.rangeMs = 0.5 - 10.0 / LxPeKF::kLightMsM;
    EXPECT_EQ(kf.RmvDr(m, 2000, r), 0);
    EXPECT_NEAR(r.rangeM, 0.5 * LxPeKF::kLightMsM - 10.0, 1e-6);
    EXPECT_LT(r.sigmaM, 3.0);
    EXPECT_DOUBLE_EQ(r.previousCarrierM, 1010.0);
    // A Doppler that disagrees with the carrier by 5 m in a second.
    m.carrierM = 1015.0;
    r.rangeMs -= 10.0 / LxPeKF::kLightMsM;
    // The carrier moved 5 m while the Doppler foretells 10 m. Such a mismatch returns 1 and is
    // logged, and the range falls back to the code alone.
    EXPECT_EQ(kf.RmvDr(m, 3000, r), 1);
    EXPECT_TRUE(engine.host.Logged("RmvDr(SvId9)"));
    EXPECT_DOUBLE_EQ(r.rangeM, r.rangeMs * LxPeKF::kLightMsM);  // started again
}

// Each case breaks one condition of smoothing. Time 2000 is exactly one second after the stored
// 1000 and count 5 follows the stored 4, so these two values are acceptable by themselves.
TEST(LxPeKfMsmt, carrier_gaps_and_resets_restart_the_smoothing) {
    struct Case {
        uint32_t flags;
        uint32_t lms;
        uint32_t accumulation;
    } cases[] = {
        {LxPeKfMeas::kCarrierValid | LxPeKfMeas::kCarrierReset, 2000, 5},
        {0, 2000, 5},                          // carrier not valid
        {LxPeKfMeas::kCarrierValid, 2001, 5},  // more than a second
        {LxPeKfMeas::kCarrierValid, 2000, 3},  // accumulation count went back
    };
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxPeKF kf(LxPeKfLinks{});
        LxPeKfSvTrack r;
        r.present = 1;
        r.rangeMs = 0.25;
        // A marker far from the code range of 0.25 ms, about 75 km, so that a value left from
        // before would show.
        r.rangeM = 5.0;
        r.carrierLms = 1000;
        r.accumulationCount = 4;
        LxPeKfMeas m;
        m.flags = c.flags;
        m.prSigmaS = 2e-8;
        m.carrierM = 77.0;
        m.accumulationCount = c.accumulation;
        // A restart is not a mismatch and returns 0. The new carrier still becomes the reference
        // for the next epoch, even where it was not flagged valid.
        EXPECT_EQ(kf.RmvDr(m, c.lms, r), 0);
        EXPECT_DOUBLE_EQ(r.rangeM, 0.25 * LxPeKF::kLightMsM);
        EXPECT_DOUBLE_EQ(r.sigmaM, 2e-8 * LxPeKF::kLightM);
        EXPECT_DOUBLE_EQ(r.previousCarrierM, 77.0);
    }
}

TEST(LxPeKfMsmt, tracking_splits_the_range_and_finds_the_bit_edge) {
    struct Case {
        uint16_t svId;
        uint32_t flags;
        int32_t bitTiming;
    } cases[] = {
        {7, LxPeKfMeas::kSyncB, 14},  // GPS bit of 20 ms
        {7, 0, -1},                   // no sync yet
        {60, LxPeKfMeas::kSyncA, 4},  // GLONASS with only the second byte: 10 ms
        {60, LxPeKfMeas::kSyncB, 14},
    };
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxPeKF kf(LxPeKfLinks{});
        LxPeKfMeas m;
        m.svId = c.svId;
        m.flags = c.flags;
        m.signalDbm = -130.0f;
        // 114.75 ms between the transmit time and the receiver's time: 14.75
        // ms past a 20 ms bit edge, 4.75 ms past a 10 ms one.
        m.transmitTimeS = (100000.0 - 74.75 - 40.0) / 1000.0;
        LxPeKfSvTrack r;
        kf.TrackIntMs(m, 100000, c.svId, r);
        // What is known at once is the part below a millisecond: 114.75 leaves 0.75. The whole
        // part stays at -1 until something can supply it.
        EXPECT_NEAR(r.rangeMs, 0.75, 1e-6) << c.svId;
        EXPECT_EQ(r.lms, 100000u);
        EXPECT_EQ(r.prIntMs, -1);  // nothing to predict from
        EXPECT_EQ(r.bitTiming, c.bitTiming) << c.svId << " " << c.flags;
        EXPECT_EQ(kf.IsBitSyncPending(c.svId), c.bitTiming == -1);
    }
}

TEST(LxPeKfMsmt, bit_timing_is_lent_from_a_recent_consistent_entry) {
    struct Case {
        uint32_t ageMs;
        double slipMs;
        bool lent;
    } cases[] = {{1000, 0.0, true}, {179999, 0.1, true}, {180000, 0.0, false}, {1000, 0.3, false}};
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxPeKF kf(LxPeKfLinks{});
        LxPeKfMeas synced;
        synced.svId = 3;
        synced.flags = LxPeKfMeas::kSyncB | LxPeKfMeas::kSyncA;
        synced.transmitTimeS = 10.0;
        uint8_t b = 0;
        uint8_t a = 0;
        kf.UpdateBitTiming(synced, 5000, &b, &a);
        LxPeKfMeas later;
        later.svId = 3;
        // Transmit time has to advance by as much as receiver time: a slip of 0.1 ms is accepted
        // and 0.3 ms is not. The age must stay below 180000 ms.
        later.transmitTimeS = 10.0 + c.ageMs / 1000.0 + c.slipMs / 1000.0;
        kf.UpdateBitTiming(later, 5000 + c.ageMs, &b, &a);
        EXPECT_EQ(b != 0 && a != 0, c.lent) << c.ageMs << " " << c.slipMs;
    }
}

// A noisy Doppler marks the pseudorange weak. At -155 dBm it also costs it the available and
// wanted flags, though not while the fix count is 0. A precise Doppler keeps them even at -160
// dBm.
TEST(LxPeKfMsmt, weak_dopplers_mark_the_pseudorange) {
    struct Case {
        double dopplerSigma;
        float signal;
        uint32_t fixes;
        uint32_t want;
    } cases[] = {
        {1e-8, -160.0f, 5, LxPeKfSvTrack::kPrAvailable | LxPeKfSvTrack::kPrWanted},
        {2e-8, -150.0f, 5,
         LxPeKfSvTrack::kPrAvailable | LxPeKfSvTrack::kPrWanted | LxPeKfSvTrack::kPrWeak},
        {2e-8, -155.0f, 5, LxPeKfSvTrack::kPrWeak},
        {2e-8, -155.0f, 0,
         LxPeKfSvTrack::kPrAvailable | LxPeKfSvTrack::kPrWanted | LxPeKfSvTrack::kPrWeak},
    };
    for (const Case& c : cases) {
        LxPeKF kf(LxPeKfLinks{});
        kf.SetFixCount(c.fixes);
        LxPeKfMeas m;
        m.dopplerSigma = c.dopplerSigma;
        m.signalDbm = c.signal;
        LxPeKfSvTrack r;
        // Starting with the weak mark set shows that a precise Doppler takes it away again.
        r.status = LxPeKfSvTrack::kPrWeak;
        kf.SetPrFlags(m, r);
        EXPECT_EQ(r.status, c.want) << c.dopplerSigma << " " << c.signal << " " << c.fixes;
    }
}

TEST(LxPeKfMsmt, range_rate_entry_from_the_doppler) {
    LxPeKF kf(LxPeKfLinks{});
    kf.SetLmsNow(7000);
    Sv sv = FullPrSv(11, 1.0, 1e-8);
    sv.meas.doppler = 2e-9;
    sv.meas.dopplerSigma = 1e-9;
    sv.track.status |= LxPeKfSvTrack::kRrWanted;
    LxPeZrhMeas e;
    ASSERT_EQ(kf.PackSkfMeas_RR_SvId(&e, {&sv.meas, &sv.track}), 1);
    // A positive Doppler means a shrinking range, so the sign turns over: 2e-9 of the carrier is a
    // range rate of about -0.6 m/s.
    EXPECT_DOUBLE_EQ(e.value, -2e-9 * LxPeKF::kLightM);
    EXPECT_DOUBLE_EQ(e.sigma, 1e-9 * LxPeKF::kLightM);
    EXPECT_EQ(e.kind, ZRH_MEAS_RR);
    EXPECT_EQ(e.lms, 7000u);
    EXPECT_EQ(e.used2, 1);
    sv.track.present = 0;
    EXPECT_EQ(kf.PackSkfMeas_RR_SvId(&e, {&sv.meas, &sv.track}), 0);
}
