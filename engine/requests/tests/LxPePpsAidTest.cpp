/*
 * Checks which time LxPePpsAid uses for the pulse on each Update: the delta of a valid fix, that
 * of a candidate satellite, or the last value carried on when there is neither. PpsFixture
 * connects it to fake links and a recording measurement engine, so every hand-over is an entry in
 * me.pps, and the chosen source and uncertainty are read back from the report. Deltas are in
 * milliseconds and are negated on hand-over. The coasting tests depend on earlier updates of the
 * same fixture.
 */
#include <gtest/gtest.h>

#include "engine/requests/LxPePpsAid.h"
#include "engine/requests/tests/AidingDoubles.h"

namespace {

// A fix states its uncertainty in microseconds, so 1 us meets this limit exactly and 2 us exceeds
// it.
constexpr uint32_t kMaxUncNs = 1000;

// The links and the aid point at each other, so a fixture must stay where it was built and must
// not be copied.
struct PpsFixture {
    PpsFixture() : pps(&links, &me) {
        links.pps = &pps;
        // The 100 and 200 return in the results: 100 ns is the uncertainty reported for a
        // candidate, and 200 ns is added by each coasted update.
        pps.SetSettings(1, 0, 100, kMaxUncNs, 200);
        report.Clear();
        report.lms = 50000;
    }
    // A valid fix at a GPS time with its uncertainty in us.
    void Fix(uint32_t msOfWeek, uint16_t us, uint16_t ns, uint32_t uncUs) {
        report.fixValid = 1;
        report.gpsTime.msOfWeek = msOfWeek;
        report.gpsTime.usOfMs = us;
        report.gpsTime.nsOfUs = ns;
        report.gpsTime.uncUs = uncUs;
    }
    void NoFix() {
        report.fixValid = 0;
        report.gpsTime.uncUs = 0xFFFFFFFFu;
    }

    ClockHost host;
    FakePpsLinks links;
    RecordingMeasEng me;
    LxPePpsAid pps;
    LxPeFixReport report;
};

TEST(LxPePpsAid, disabled_does_nothing) {
    // Either a zero enable or a zero limit switches the aid off, even with a perfect fix.
    const uint32_t settings[][2] = {{0, kMaxUncNs}, {1, 0}};
    for (const auto& s : settings) {
        PpsFixture f;
        f.pps.SetSettings(static_cast<uint8_t>(s[0]), 0, 100, s[1], 200);
        f.Fix(1000500, 0, 0, 0);
        EXPECT_EQ(f.pps.Update(&f.report), 0);
        EXPECT_TRUE(f.me.pps.empty());
        EXPECT_EQ(f.links.platformRequests, 0);
    }
}

TEST(LxPePpsAid, fix_delta_is_folded_into_half_a_millisecond_either_side) {
    struct Case {
        uint32_t msOfWeek;
        uint16_t us;
        int32_t offNs;
        double handed;  // the negated delta the measurement engine gets
    };
    // The delta is the time past the whole second plus the configured offset: 1000000 ms with
    // -2000 ns gives -0.002, handed on as 0.002. Results above 500 have 1000 subtracted: 500.1
    // becomes -499.9.
    const Case cases[] = {
        {1000500, 0, 0, -500.0},   // exactly 500 stays
        {1000500, 100, 0, 499.9},  // 500.1 becomes -499.9
        {1000250, 0, 0, -250.0},  {1000000, 0, -2000, 0.002},
        {1000999, 0, 0, 1.0},  // 999 becomes -1
    };
    for (const Case& c : cases) {
        PpsFixture f;
        f.pps.SetSettings(1, c.offNs, 100, kMaxUncNs, 200);
        f.Fix(c.msOfWeek, c.us, 0, 1);
        EXPECT_EQ(f.pps.Update(&f.report), 1);
        ASSERT_EQ(f.me.pps.size(), 1u);
        EXPECT_NEAR(f.me.pps[0].delta, c.handed, 1e-9) << c.msOfWeek << " " << c.us;
        EXPECT_EQ(f.me.pps[0].enable, 1);
        EXPECT_DOUBLE_EQ(f.me.pps[0].timestamp, 50000.0);
        EXPECT_DOUBLE_EQ(f.me.pps[0].period, 1000.0);
        EXPECT_EQ(f.report.ppsState.timeFromFix, 1);
        EXPECT_EQ(f.report.ppsState.uncertaintyNs, 1000u);
    }
}

TEST(LxPePpsAid, fix_time_uncertainty_equal_to_the_limit_is_used) {
    struct Case {
        uint32_t uncUs;
        bool fromFix;
    };
    const Case cases[] = {{1, true}, {2, false}};
    for (const Case& c : cases) {
        PpsFixture f;
        f.Fix(1000300, 0, 0, c.uncUs);
        f.pps.Update(&f.report);
        EXPECT_EQ(f.report.ppsState.timeFromFix, c.fromFix ? 1 : 0) << c.uncUs;
        // With no earlier value there is nothing to hand on.
        EXPECT_EQ(f.me.pps.size(), c.fromFix ? 1u : 0u);
    }
}

TEST(LxPePpsAid, a_candidate_replaces_the_fix_delta_only_beyond_half_a_millisecond) {
    struct Case {
        double candidateMs;  // the candidate's delta within the second
        double handed;
    };
    // The fix says 300 ms. A candidate at 300.5 differs by exactly half a millisecond and loses;
    // 0.625 to either side wins.
    const Case cases[] = {{300.5, -300.0}, {300.625, -300.625}, {299.375, -299.375}};
    for (const Case& c : cases) {
        PpsFixture f;
        f.report.lms = 50000;  // LMS mod 1000 is 0: no LMS adjustment
        // The two times are in seconds and their difference is the candidate's delta: 0.3005 s is
        // 300.5 ms.
        f.links.AddSv(3, 10.0 + c.candidateMs / 1000.0, 10.0, -130.0f, {3, 5});
        f.Fix(1000300, 0, 0, 1);
        f.pps.Update(&f.report);
        EXPECT_EQ(f.pps.CandidateSv(), 3u);
        ASSERT_EQ(f.me.pps.size(), 1u);
        EXPECT_NEAR(f.me.pps[0].delta, c.handed, 1e-6) << c.candidateMs;
    }
}

TEST(LxPePpsAid, strongest_class_t_sv_becomes_the_candidate_without_a_fix) {
    PpsFixture f;
    f.report.lms = 50000;
    f.links.AddSv(3, 10.1, 10.0, -140.0f, {3, 5});
    f.links.AddSv(8, 10.2, 10.0, -128.0f, {3, 5});
    f.links.AddSv(9, 10.4, 10.0, -120.0f, {3});  // no system time: not class T
    f.NoFix();
    // The uncertainty is made small again while fixValid stays 0: the candidate must be chosen
    // although the GPS time looks precise.
    f.report.gpsTime.uncUs = 1;
    f.pps.Update(&f.report);
    EXPECT_EQ(f.pps.CandidateSv(), 8u);
    EXPECT_EQ(f.report.ppsState.timeFromSv, 1);
    EXPECT_EQ(f.report.ppsState.uncertaintyNs, 100u);
    ASSERT_EQ(f.me.pps.size(), 1u);
    EXPECT_NEAR(f.me.pps[0].delta, -200.0, 1e-6);
}

TEST(LxPePpsAid, aiding_uncertainty_above_the_limit_refuses_the_candidate) {
    PpsFixture f;
    // The last argument is in seconds: 2e-6 is 2000 ns, twice the limit. With the candidate
    // refused and no earlier value, nothing is handed on.
    f.links.AddSv(3, 10.1, 10.0, -130.0f, {3, 5}, 2e-6);
    f.NoFix();
    f.pps.Update(&f.report);
    EXPECT_EQ(f.pps.CandidateSv(), 0u);
    EXPECT_TRUE(f.me.pps.empty());
}

TEST(LxPePpsAid, without_fix_or_candidate_the_value_coasts_until_too_uncertain) {
    // A fix with no time uncertainty at all leaves nothing to grow: its
    // delta is handed on as it is.
    PpsFixture f;
    f.Fix(1000400, 0, 0, 0);
    f.pps.Update(&f.report);
    ASSERT_EQ(f.me.pps.size(), 1u);
    f.NoFix();
    f.pps.Update(&f.report);
    EXPECT_NEAR(f.me.pps.back().delta, -400.0, 1e-9);

    PpsFixture g;
    g.Fix(1000400, 0, 0, 1);  // 1000 ns: the first 200 ns of coasting exceed the limit
    g.pps.Update(&g.report);
    g.NoFix();
    g.links.oscOffset = 1e-6;
    g.pps.Update(&g.report);
    ASSERT_EQ(g.me.pps.size(), 2u);
    // An expired value is still handed on, but disabled and with a zero delta, so the engine does
    // not keep the old one. Its uncertainty is 1000 + 200 ns.
    EXPECT_EQ(g.me.pps[1].enable, 0);
    EXPECT_DOUBLE_EQ(g.me.pps[1].delta, 0.0);
    EXPECT_EQ(g.report.ppsState.uncertaintyNs, 1200u);
}

TEST(LxPePpsAid, coasting_follows_the_oscillator) {
    PpsFixture f;
    // The limit is raised to 5000 ns so that two coasted updates, 1000 + 200 + 200 = 1400 ns, stay
    // within it.
    f.pps.SetSettings(1, 0, 100, 5000, 200);
    f.Fix(1000400, 0, 0, 1);
    f.pps.Update(&f.report);
    f.NoFix();
    f.links.oscOffset = 1e-6;  // 1 us per second
    // The report's LMS does not advance, so each update counts as one second: 1e-6 of 1000 ms
    // takes 0.001 ms off the delta each time.
    f.pps.Update(&f.report);
    f.pps.Update(&f.report);
    ASSERT_EQ(f.me.pps.size(), 3u);
    EXPECT_NEAR(f.me.pps[1].delta, -(400.0 - 0.001), 1e-9);
    EXPECT_NEAR(f.me.pps[2].delta, -(400.0 - 0.002), 1e-9);
    EXPECT_EQ(f.report.ppsState.uncertaintyNs, 1400u);
}

TEST(LxPePpsAid, platform_time_of_the_pulse_goes_into_the_report) {
    PpsFixture f;
    f.links.answerTime = true;
    f.Fix(1000400, 0, 0, 1);
    f.pps.Update(&f.report);
    EXPECT_EQ(f.links.platformRequests, 1);
    EXPECT_EQ(f.report.ppsPlatformTime.second, 42);
    f.links.answerTime = false;
    // Without an answer the earlier 42 must not remain in the reused report.
    f.pps.Update(&f.report);
    EXPECT_EQ(f.report.ppsPlatformTime.second, 0);
}

TEST(LxPePpsAid, measured_svs_without_fresh_aiding_get_it_regenerated) {
    PpsFixture f;
    f.links.AddSv(3, 10.1, 10.0, -130.0f, {3, 5});
    f.links.AddSv(4, 10.1, 10.0, -130.0f, {3, 5});
    f.links.AddSv(5, 10.1, 10.0, -130.0f, {3, 5});
    // Only SV 3 has fresh aiding, which leaves SVs 4 and 5 to be regenerated.
    f.links.generated = SetOf({3});
    f.Fix(1000400, 0, 0, 1);
    f.pps.Update(&f.report);
    EXPECT_EQ(f.links.regenerations, 2);
}

}  // namespace
