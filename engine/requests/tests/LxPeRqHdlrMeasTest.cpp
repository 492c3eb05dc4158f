/*
 * Checks the measurement request handlers in two layers. The first tests call the static
 * conversions and the ranking metric with plain numbers. The others run a single-shot or periodic
 * handler over a real measurement manager: Epoch stores a synthetic set of SVs, OnEpoch lets the
 * handler judge it, and the callbacks collect reports, sentences and stops in g_meas. Report
 * callbacks carry no time, so the loops that check answer times set g_nowLms before each epoch.
 * The last two tests add an assistance hub to see how bit timing flows to and from the handler.
 */
#include "engine/requests/LxPeRqHdlrMeas.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/assistance/LtsMgr.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/LxPeNmeaGen.h"
#include "engine/requests/LxPeReqBag.h"
#include "engine/requests/tests/HandlerDoubles.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

TEST(LxPeRqHdlrMeas, rms_error_index_follows_the_six_bit_scale) {
    struct Case {
        double errorM;
        uint32_t index;
    };
    // The rows fit a scale that splits each doubling from 0.5 m into eight steps, after index 0
    // for anything smaller. 1.125 is one step above 1.0, so index 9 becomes 10; 104 is 64 times
    // 1.625, five steps above 64 at index 57, so 62. From 112 m on the index stays at 63, the
    // largest six-bit value.
    const Case cases[] = {{0.0, 0},    {0.4, 0},    {0.5, 1},    {0.99, 8},
                          {1.0, 9},    {1.1, 9},    {1.125, 10}, {103.9, 61},
                          {104.0, 62}, {111.9, 62}, {112.0, 63}, {5000.0, 63}};
    for (const Case& c : cases) {
        EXPECT_EQ(LxPeRqHdlrMeas::RmsIndex(c.errorM), c.index) << c.errorM;
    }
}

TEST(LxPeRqHdlrMeas, code_phase_to_chips_rolls_over_at_the_boundaries) {
    struct Case {
        double phase;
        uint32_t whole;
        uint32_t fraction;
    };
    // The fraction counts 1024ths of a chip. Half a period is 511.5 chips, hence 511 and 512.
    const Case cases[] = {
        {0.0, 0, 0},
        {0.5, 511, 512},
        // 1022.9999 chips: the fraction rounds to 1024 and wraps into chip
        // 1023, which is chip 0 of the next code period.
        {1022.9999 / 1023.0, 0, 0},
        // 1021.9999 chips: the fraction rolls into whole chip 1022.
        {1021.9999 / 1023.0, 1022, 0},
    };
    for (const Case& c : cases) {
        // Starting from 99, which no row expects, exposes an output that is not written.
        uint32_t whole = 99;
        uint32_t fraction = 99;
        LxPeRqHdlrMeas::PhaseToChips(c.phase, &whole, &fraction);
        EXPECT_EQ(whole, c.whole) << c.phase;
        EXPECT_EQ(fraction, c.fraction) << c.phase;
    }
}

TEST(LxPeRqHdlrMeas, assumed_hdop_by_number_of_measured_svs) {
    // The position in the list is the number of SVs: fewer than three give 100, five give 4, and
    // eight or more give 1.
    const int32_t expected[] = {100, 100, 100, 20, 20, 4, 2, 2, 1, 1};
    for (uint32_t n = 0; n < 10; ++n) {
        EXPECT_EQ(LxPeRqHdlrMeas::HdopOfCount(n), expected[n]) << n;
    }
}

TEST(LxPeRqHdlrMeas, quality_metric_ranks_weak_and_multipath_signals_last) {
    // The copies below each change one property of this signal, so a different metric can only
    // come from that property. A lower metric is better, and for a strong signal it is practically
    // the range sigma.
    LxMeSigMeas strong;
    strong.Reset(4);
    strong.signalStrengthDbm = -130.0f;
    strong.prSigmaS = 1e-8;
    strong.dopplerSigma = 1e-9;
    LxMeSigMeas weak = strong;
    weak.signalStrengthDbm = -155.0f;
    LxMeSigMeas multipath = strong;
    multipath.trackingState = 3;
    LxMeSigMeas propagated = strong;
    propagated.statusFlags.Add(LxMeSigMeas::kPropagated);
    EXPECT_NEAR(LxPeRqHdlrMeas::Metric(strong), 1e-8, 1e-12);
    // The weak signal lands behind even the multipath one, whose metric is about a hundred times
    // smaller.
    EXPECT_GE(LxPeRqHdlrMeas::Metric(weak), 1e8);
    EXPECT_NEAR(LxPeRqHdlrMeas::Metric(multipath), 1.1e6, 1.0);
    // A negative value sets a propagated measurement apart from the measured ones, whose metrics
    // here are all positive.
    EXPECT_EQ(LxPeRqHdlrMeas::Metric(propagated), -1.0);
}

}  // namespace

// ---- the handler over a measurement manager

namespace {

struct MeasSeen {
    std::vector<LxMsaMeasReport> reports;
    std::vector<uint32_t> lms;
    std::vector<std::string> sentences;
    int stops = 0;
};
MeasSeen g_meas;
// Set by the test loops and read by OnMeas, which has no other way to know at which epoch a report
// came.
uint32_t g_nowLms = 0;

void OnMeas(LxRequest*, const LxMsaMeasReport* report) {
    g_meas.reports.push_back(*report);
    g_meas.lms.push_back(g_nowLms);
}
void OnMeasNmea(LxRequest*, const char* text, int16_t) {
    g_meas.sentences.emplace_back(text);
}
void OnMeasStop(LxRequest*, int32_t) {
    ++g_meas.stops;
}

class NoOwner : public LxPeReqBagOwner {
  public:
    void StartWarmStandbyTimers() override {}
};

struct MeasRig {
    MeasRig() {
        g_meas = MeasSeen{};
        osc.SetOscOff(0.0, 100e-9, 0);
        // The handler takes its time and oscillator from the HandlerTime double. The rig's own osc
        // and timeManager serve the measurement manager only.
        links.time = &time.manager;
        links.osc = &time.osc;
        links.rangeAid = &aid;
        for (uint16_t sv = 1; sv <= 12; ++sv) {
            aid.aided.insert(sv);
        }
    }
    ClockHost host;
    LxSettings settings;
    LxPeNmeaGen nmea{&settings};
    LxPeTimeManager timeManager;
    LxPeOscMgr osc{100e-9, &timeManager};
    std::unique_ptr<LxPeMsmtMgr> msmt = std::make_unique<LxPeMsmtMgr>(&osc);
    HandlerTime time;
    FakeRangeAid aid;
    NoOwner owner;
    // A bag that has smoothed nothing yet.
    LxPeReqBag smoothing{&settings, &owner, 0};
    LxPeRqHdlrLinks links;

    // n GPS SVs 1..n; the last one's range error is lastErrorM.
    void Epoch(uint32_t lms, uint16_t n, double lastErrorM = 3.0) {
        LxMeMsmtSet set;
        set.lms = lms;
        for (uint16_t i = 0; i < n; ++i) {
            LxMeSigMeas& m = set.meas[i];
            m.svId = static_cast<uint16_t>(i + 1);
            m.statusFlags.SetWord(0, 0x2);
            m.signalStrengthDbm = -130.0f;
            m.dopplerSigma = 1e-9;
            m.doppler = 1e-7;
            m.transmitTimeS = 0.0671234 + i * 1e-4;
            // The errors are given in metres but stored in seconds, hence the division by the
            // speed of light.
            m.prSigmaS = (i + 1 == n ? lastErrorM : 3.0) / LxPeRqHdlrMeas::kSpeedOfLight;
        }
        msmt->SetMsmtSet(set, 32);
    }
};

TEST(LxPeRqHdlrMeas, good_measurements_answer_no_sooner_than_5_s_after_the_start) {
    MeasRig rig;
    LxRequest* r = LxRequest::MakeMeasReqSingle(60, 50, 0, nullptr, OnMeas, nullptr, 0, 0);
    r->SetOnStop(OnMeasStop);
    LxPeRqHdlrMeasSingleShot h(r, 10000, 0, &rig.nmea, rig.links, &rig.smoothing);
    // The loop stops at the first report, so the size check below proves that an answer came, and
    // the recorded LMS proves when. Epochs from 11000 to 14000 are good enough but too early for a
    // start at 10000.
    for (uint32_t lms = 11000; lms <= 17000 && g_meas.reports.empty(); lms += 1000) {
        g_nowLms = lms;
        rig.Epoch(lms, 8);
        h.OnEpoch(rig.msmt.get());
    }
    ASSERT_EQ(g_meas.reports.size(), 1u);
    EXPECT_EQ(g_meas.lms[0], 15000u);
    const LxMsaMeasReport& m = g_meas.reports[0];
    EXPECT_EQ(m.count, 8u);
    EXPECT_EQ(m.estimatedAccuracyM, 3u) << "hdop 1 times the 3 m errors";
    // Satellite ids count from 0, so SV 1 is reported as 0.
    EXPECT_EQ(m.entries[0].satelliteId, 0u);
    EXPECT_EQ(m.entries[0].cn0DbHz, 44u);
    // The Doppler goes out in fifths of a hertz at the L1 frequency: 1e-7 times 1575.42 MHz is
    // 157.542 Hz, times 5 is 787.71, cut to 787.
    EXPECT_EQ(m.entries[0].doppler, static_cast<int32_t>(1e-7 * 1575.42e6 * 5.0));
    EXPECT_EQ(m.entries[0].rmsErrorIndex, LxPeRqHdlrMeas::RmsIndex(3.0));
    EXPECT_EQ(m.msOfWeek, HandlerTime::kMsOfWeekAtZero + 15000);
    EXPECT_EQ(m.msOfWeekMod14400000, m.msOfWeek % 14400000u);
    h.Cleanup();
    EXPECT_TRUE(h.IsComplete());
    EXPECT_EQ(g_meas.stops, 1);
    // No sentence callback was set on this request, so nothing may arrive here.
    EXPECT_TRUE(g_meas.sentences.empty());
    LxRequest::Destroy(r);
}

TEST(LxPeRqHdlrMeas, range_error_above_90_m_is_forced_or_dropped) {
    struct Case {
        uint16_t svs;
        double lastErrorM;
        bool reported;
        uint32_t index;
    };
    // An error of exactly 90 m still passes unchanged. Above it, the SV is kept with the index of
    // 50 m when only five are measured, but left out when there are six, which gives a count of 5.
    const Case cases[] = {
        {5, 90.0, true, LxPeRqHdlrMeas::RmsIndex(90.0)},
        {5, 90.1, true, LxPeRqHdlrMeas::RmsIndex(50.0)},
        {6, 90.1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.svs * 1000 + c.lastErrorM);
        MeasRig rig;
        LxRequest* r = LxRequest::MakeMeasReqSingle(60, 50, 0, nullptr, OnMeas, nullptr, 0, 0);
        LxPeRqHdlrMeasSingleShot h(r, 10000, 0, &rig.nmea, rig.links, &rig.smoothing);
        rig.Epoch(11000, c.svs, c.lastErrorM);
        h.OnEpoch(rig.msmt.get());
        LxMsaMeasReport report;
        // One second after the start is too early for an answer by callback, so the report is
        // fetched directly.
        h.GetMeas(*rig.msmt, &report, true, false);
        EXPECT_EQ(report.count, c.reported ? c.svs : c.svs - 1u);
        if (c.reported) {
            EXPECT_EQ(report.entries[c.svs - 1].satelliteId, c.svs - 1u);
            EXPECT_EQ(report.entries[c.svs - 1].rmsErrorIndex, c.index);
        }
        LxRequest::Destroy(r);
    }
}

TEST(LxPeRqHdlrMeas, short_period_without_a_time_out_still_answers_once_per_period) {
    MeasRig rig;
    LxRequest* r = LxRequest::MakeMeasReqPeriodic(2000, 50, 0, nullptr, OnMeas, nullptr, 0, 0);
    // This is the condition under test: the request brings no response time-out that could trigger
    // the answers.
    ASSERT_LT(r->timeoutSec, 0);
    r->SetStartTick(0);
    LxPeRqHdlrMeasPeriodic h(r, 0, 0, &rig.nmea, rig.links, &rig.smoothing);
    h.SetLms2Os(0);
    for (uint32_t lms = 100; lms <= 5000; lms += 100) {
        g_nowLms = lms;
        h.UpdateTimeouts(lms);
        rig.Epoch(lms, 2);
        h.OnEpoch(rig.msmt.get());
    }
    // The first answer comes 900 ms before the 2000 ms period ends, and each later one 1800 ms
    // after the one before, 200 ms less than the period.
    EXPECT_EQ(g_meas.lms, std::vector<uint32_t>({1100, 2900, 4700}));
    LxRequest::Destroy(r);
}

TEST(LxPeRqHdlrMeas, few_measured_svs_are_joined_by_those_kept_propagated) {
    struct Case {
        uint16_t later;
        bool joined;
    };
    // SV 4 drops out after the first epoch; with four SVs still measured it
    // is taken from the manager's store, with five it is not needed.
    for (const Case& c : {Case{3, true}, Case{5, false}}) {
        SCOPED_TRACE(c.later);
        MeasRig rig;
        LxRequest* r = LxRequest::MakeMeasReqSingle(60, 50, 0, nullptr, nullptr, nullptr, 0, 0);
        LxPeRqHdlrMeasSingleShot h(r, 10000, 0, &rig.nmea, rig.links, &rig.smoothing);
        rig.Epoch(11000, 6);
        h.OnEpoch(rig.msmt.get());
        LxMeMsmtSet set;
        set.lms = 12000;
        uint16_t slot = 0;
        for (uint16_t sv = 1; sv <= 6; ++sv) {
            // SV 4 is skipped in both cases. With later at 3 the SVs measured are 1, 2 and 3; with
            // later at 5 they are 1, 2, 3, 5 and 6.
            if (sv == 4 || slot >= c.later) {
                continue;
            }
            LxMeSigMeas& m = set.meas[slot++];
            m.svId = sv;
            m.statusFlags.SetWord(0, 0x2);
            m.signalStrengthDbm = -130.0f;
            m.dopplerSigma = 1e-9;
            m.prSigmaS = 1e-8;
        }
        rig.msmt->SetMsmtSet(set, 32);
        // IsNotMember returns 0 for a member. SV 4 must still be in the store in both cases, so
        // that its absence from the chosen set can only be the handler's decision.
        ASSERT_EQ(rig.msmt->GetStoredSet().IsNotMember(4), 0);
        LxSet96 chosen;
        h.MeasQa(*rig.msmt, &chosen);
        EXPECT_EQ(chosen.IsNotMember(4) == 0, c.joined);
        LxRequest::Destroy(r);
    }
}

TEST(LxPeRqHdlrMeas, periodic_answers_once_per_period) {
    MeasRig rig;
    LxRequest* r = LxRequest::MakeMeasReqPeriodic(10000, 50, 0, nullptr, OnMeas, nullptr, 0, 0);
    r->SetOnNmea(OnMeasNmea);
    r->SetOnStop(OnMeasStop);
    r->SetStartTick(0);
    LxPeRqHdlrMeasPeriodic h(r, 0, 0, &rig.nmea, rig.links, &rig.smoothing);
    h.SetLms2Os(0);
    for (uint32_t lms = 100; lms <= 30000; lms += 100) {
        g_nowLms = lms;
        h.UpdateTimeouts(lms);
        // Two SVs are never good enough: only the period answers.
        rig.Epoch(lms, 2);
        h.OnEpoch(rig.msmt.get());
    }
    // The same rule as for the short period: 10000 less 900 is 9100, then steps of 9800.
    EXPECT_EQ(g_meas.lms, std::vector<uint32_t>({9100, 18900, 28700}));
    // The closing sentence must not appear while the request is still running, only after
    // Terminate and Cleanup below.
    EXPECT_TRUE(g_meas.sentences.empty() ||
                g_meas.sentences.back().find(",FIN,") == std::string::npos);
    h.Terminate();
    h.Cleanup();
    EXPECT_TRUE(h.IsComplete());
    ASSERT_FALSE(g_meas.sentences.empty());
    EXPECT_NE(g_meas.sentences.back().find(",FIN,"), std::string::npos);
    EXPECT_EQ(g_meas.stops, 1);
    LxRequest::Destroy(r);
}

// With time known to a few seconds and no subframe decoded, the time of
// week that the bit matching recovered for an SV dates the epoch; each SV's
// epoch count ties its bits to the LMS for that matching.
TEST(LxPeRqHdlrMeas, the_time_of_week_from_matched_bits_dates_the_epoch) {
    constexpr uint32_t kLms = HandlerTime::kLms;
    constexpr uint32_t kSubframeCount = 33340;
    const struct {
        const char* name;
        bool matched;
        uint32_t uncMs;
    } cases[] = {{"matched", true, 13}, {"not matched", false, 2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeasRig rig;
        // Without a match this coarse time is all the handler has, and its uncertainty shows up
        // below as 2000 ms.
        rig.time.SetGpsTime(2000000);
        LxPeAsstMgr hub{&rig.time.manager, LxPeAsstMgrLinks{}};
        rig.links.hub = &hub;
        if (c.matched) {
            LtsSlots* slot = hub.GetLtsMgr().GetSlot(1, false);
            ASSERT_NE(slot, nullptr);
            slot->towValid = 1;
            slot->matchCount = 1;
            slot->towCount = kSubframeCount;
            // The matched subframe lies 4 s before the epoch, so the handler has to add those 4000
            // ms to reach the epoch's own time.
            slot->subframeLms = kLms - 4000;
        }
        rig.Epoch(kLms, 4);
        LxRequest* r = LxRequest::MakeMeasReqSingle(60, 50, 0, nullptr, OnMeas, nullptr, 0, 0);
        {
            LxPeRqHdlrMeasSingleShot h(r, kLms, 0, &rig.nmea, rig.links, &rig.smoothing);
            h.SetTimeOfWeekMs(*rig.msmt);
            EXPECT_EQ(h.TimeUncMs(), c.uncMs);
            if (c.matched) {
                // In numbers: 33340 times 6000 is 200040000, and with 77 and 4000 added the result
                // is 200044077 ms of week.
                EXPECT_EQ(h.TimeGpsTowMs(), kSubframeCount * 6000u + 77u + 4000u);
            }
        }
        LxRequest::Destroy(r);
    }
}

TEST(LxPeRqHdlrMeas, each_sv_with_an_epoch_count_ties_its_bits_to_the_lms) {
    MeasRig rig;
    LxPeAsstMgr hub{&rig.time.manager, LxPeAsstMgrLinks{}};
    rig.links.hub = &hub;
    LxMeMsmtSet set;
    set.lms = HandlerTime::kLms;
    // The two words differ in bit 0x100 alone. SV 2 carries a count as well, but without that bit
    // it must be ignored.
    const uint32_t flags[] = {0x102, 0x2};  // SV 1 with a valid epoch count, SV 2 without
    for (uint16_t i = 0; i < 2; ++i) {
        LxMeSigMeas& m = set.meas[i];
        m.svId = static_cast<uint16_t>(i + 1);
        m.statusFlags.SetWord(0, flags[i]);
        m.accumulationCount = 777000 + i;
        m.signalStrengthDbm = -130.0f;
        m.prSigmaS = 3.0 / LxPeRqHdlrMeas::kSpeedOfLight;
    }
    rig.msmt->SetMsmtSet(set, 32);
    LxRequest* r = LxRequest::MakeMeasReqSingle(60, 50, 0, nullptr, OnMeas, nullptr, 0, 0);
    {
        LxPeRqHdlrMeasSingleShot h(r, HandlerTime::kLms, 0, &rig.nmea, rig.links, &rig.smoothing);
        h.SetSIGMeasuement(*rig.msmt);
    }
    LxRequest::Destroy(r);
    // Passing true only looks a slot up, so an SV that was never tied gives null, as SV 2 does
    // below.
    const LtsSlots* slot = hub.GetLtsMgr().GetSlot(1, true);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->refSet, 1);
    EXPECT_EQ(slot->refLms, HandlerTime::kLms);
    EXPECT_EQ(slot->refEpoch, 777000u);
    EXPECT_EQ(hub.GetLtsMgr().GetSlot(2, true), nullptr);
}

}  // namespace
