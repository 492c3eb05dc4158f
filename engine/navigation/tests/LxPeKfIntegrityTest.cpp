/*
 * Exercises the integrity check on the filter's solution: the analysis that returns a pass or a
 * fail, what follows from that verdict, and when the check runs at all. The helpers write
 * satellites and the start position straight into the filter, so intQAAnalysis can be judged
 * alone, while later tests enter through OnIntQaResult, RunIntQa, RunRaim or InitQaState. The
 * verdict drives shared state: a failure raises m_cIntQaFailCount and collects the used
 * satellites, and a pass clears both. Several tests carry that state from one call to the next, so
 * the order of their calls matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/tests/KfQaTestSupport.h"

using kfqa::QaFixture;

namespace {

// n posterior records for SVs 1..n, each with a full pseudorange above the
// horizon.
void Sats(QaFixture& f, int n) {
    // PosteriorResids normally fills these records; writing them here lets intQAAnalysis be tested
    // without it. Slot i holds SV i + 1, so Sats(f, 4) gives SVs 1 to 4.
    f.kf->skf_.cNbSKFSats = static_cast<int8_t>(n);
    for (int i = 0; i < n; ++i) {
        f.kf->m_aPostResid[i].svId = static_cast<int8_t>(i + 1);
        f.msmt.AddRecords({i + 1});
    }
}

// The default latitude and longitude are the point the distance test moves away from, so northKm
// there is the whole distance between fix and start.
void Source(QaFixture& f, uint32_t mode, double lat = 37.5, double lon = 127.0) {
    f.kf->config_.workingInitPos.mode = mode;
    f.kf->config_.workingInitPos.latDeg = lat;
    f.kf->config_.workingInitPos.lonDeg = lon;
    f.kf->config_.workingInitPos.altM = 40.0;
}

// Takes latitude and longitude from the filter, so a test moves the fix by changing skf_, while
// height, clock offset and residual come in as arguments. The defaults fail nothing by themselves,
// which lets a test spoil one value at a time.
int Analyse(QaFixture& f, double heightM = 40.0, double dtsS = 0.0, double residM = 10.0,
            uint8_t converged = 1) {
    const double lla[3] = {f.kf->skf_.latDeg, f.kf->skf_.lonDeg, heightM};
    return f.kf->intQAAnalysis(converged, residM, lla, dtsS);
}

}  // namespace

// The upper limit lies between 18287.0 and 18287.5 m and binds with five satellites but not with
// six, as the third row passes at the height that fails in the second. The lower limit still holds
// with six: -999.5 m fails there.
TEST(LxPeKfIntegrity, altitude_limits_depend_on_the_satellite_count) {
    struct Case {
        double heightM;
        int svs;
        int expected;
    } cases[] = {
        {18287.0, 5, 1}, {18287.5, 5, 0}, {18287.5, 6, 1}, {-999.0, 5, 1}, {-999.5, 6, 0},
    };
    for (const Case& c : cases) {
        QaFixture f;
        Source(f, SKF_AUTO);
        Sats(f, c.svs);
        // Differences of 3 and -4 m/s lie well inside the 20 m/s that the Doppler test below
        // accepts, so height and satellite count are what separate the rows.
        f.filter.SetRangeRates({0.0, 3.0, -4.0});
        EXPECT_EQ(Analyse(f, c.heightM), c.expected) << c.heightM << " " << c.svs;
        // The message must appear on a failure and stay away on a pass, so a failure for another
        // reason would be noticed.
        EXPECT_EQ(f.Logged("<SKFNAV> Int QA failed (alt out of rng "), c.expected == 0);
    }
}

// With three pseudoranges 60 km from the start is too far; with four it is accepted, but 101 km is
// not. The 90 s clock limit works on the magnitude, since 95 and -95 s both fail, and it is lifted
// when range rates are present: 95 s then passes.
TEST(LxPeKfIntegrity, estimated_start_is_held_to_its_distance_and_clock) {
    struct Case {
        double northKm;
        int8_t prs;
        double dtsS;
        uint8_t rangeRates;
        int expected;
        const char* log;
    } cases[] = {
        {60.0, 3, 0.0, 0, 0, "<SKFNAV> Int QA failed (pos> 60km from init val)\n"},
        {60.0, 4, 0.0, 0, 1, "<SKFNAV> Int QA Distance from init pos="},
        {101.0, 4, 0.0, 0, 0, "<SKFNAV> Int QA failed (pos>101km from init val)\n"},
        {0.0, 4, 95.0, 0, 0, "<SKFNAV> Int QA failed (|dts|>90s)\n"},
        {0.0, 4, -95.0, 0, 0, "<SKFNAV> Int QA failed (|dts|>90s)\n"},
        {0.0, 4, 95.0, 1, 1, "dts=95.000s"},
        {0.0, 4, 85.0, 0, 1, "dts=85.000s"},
    };
    for (const Case& c : cases) {
        QaFixture f;
        Source(f, SKF_EST);
        // The record count stays at three while m_cNbPrMeas changes, so the distance limit is
        // shown to follow the pseudorange count and not the number of residual records.
        Sats(f, 3);
        double fix[3];
        kfqa::NorthOf(37.5, 127.0, c.northKm * 1000.0, fix);
        f.kf->skf_.latDeg = fix[0];
        f.kf->skf_.lonDeg = fix[1];
        f.kf->m_cNbPrMeas = c.prs;
        f.kf->m_bRrPresent = c.rangeRates;
        EXPECT_EQ(Analyse(f, 40.0, c.dtsS), c.expected) << c.northKm << " " << c.dtsS;
        EXPECT_TRUE(f.Logged(c.log)) << f.Log();
        // An estimated start asks for no Doppler check by itself.
        EXPECT_EQ(f.filter.rrCalls, 0);
    }
}

// The return value is 0 for every kind of failure, so each block but the last also matches the log
// text to tell the reasons apart. Two satellites are still too few, and a filter that has not
// converged fails even with six.
TEST(LxPeKfIntegrity, too_few_satellites_no_convergence_and_large_residuals_fail) {
    {
        QaFixture f;
        Source(f, SKF_EST);
        EXPECT_EQ(Analyse(f), 0);
        EXPECT_TRUE(f.Logged("<SKFNAV> Int QA failed (not enough sats) m_stSKF.cNbSKFSats: 0\n"));
    }
    {
        QaFixture f;
        Source(f, SKF_EST);
        Sats(f, 2);
        EXPECT_EQ(Analyse(f), 0);
        EXPECT_TRUE(f.Logged("<SKFNAV> Int QA w/ SvIds: 01 02 \n"));
        EXPECT_TRUE(f.Logged("cNbSKFSats: 2\n"));
    }
    {
        QaFixture f;
        Source(f, SKF_EST);
        Sats(f, 6);
        EXPECT_EQ(Analyse(f, 40.0, 0.0, 10.0, 0), 0);
        EXPECT_TRUE(f.Logged("<SKFNAV> Int QA failed (KF not converge)!\n"));
    }
    {
        // Half a millisecond of range: a failure, and the Doppler check is
        // required from now on.
        QaFixture f;
        Source(f, SKF_EST);
        Sats(f, 6);
        // 149896.229 m is half of the 299792.458 m that light covers in a millisecond. The same
        // value is logged as 1.498962e+002 km with the failure and rounded to 149896 m in the line
        // giving the reason.
        EXPECT_EQ(Analyse(f, 40.0, 0.0, 149896.229), 0);
        EXPECT_EQ(f.kf->m_bDopResidChkReq, 1);
        EXPECT_TRUE(f.Logged("<SKFNAV> Int QA failed (|resid| = 1.498962e+002km).\n")) << f.Log();
        EXPECT_TRUE(f.Logged("<SKFNAV> intQA because max posteriori resid = 149896m\n"));
    }
    {
        // Source 4 without leniency needs five satellites.
        QaFixture f;
        Source(f, 4);
        Sats(f, 4);
        f.filter.SetRangeRates({0.0, 1.0});
        EXPECT_EQ(Analyse(f), 0);
        // Nothing but the leniency flag changes between the two calls, so the four satellites that
        // failed above now pass.
        f.kf->m_bIntQaLenient = 1;
        EXPECT_EQ(Analyse(f), 1);
    }
}

// Residuals are compared between two satellites, as "SvIds02-01" in the log shows, so an error
// common to both drops out. A difference of exactly 20.0 m/s passes and 20.01 fails. A single rate
// leaves no pair to compare and fails, as does a model that cannot be evaluated.
TEST(LxPeKfIntegrity, doppler_single_differences_decide_with_few_satellites) {
    struct Case {
        std::vector<double> sd;
        bool modelFails;
        int expected;
        const char* log;
    } cases[] = {
        {{0.0, 20.0, -20.0}, false, 1, "<SKFNAV> intQA sd dop resid   20.0m/s, SvIds02-01, 2-2\n"},
        {{0.0, 5.0, 20.01}, false, 0, "<SKFNAV> intQA failed DopResidChk.\n"},
        {{0.0}, false, 0, "<SKFNAV> Int QA failed (not enough dop meas in DopResidChk).\n"},
        {{0.0, 1.0}, true, 0, "<SKFNAV> ComputeZRH fails @ DopResidChk.\n"},
    };
    for (const Case& c : cases) {
        QaFixture f;
        Source(f, SKF_AUTO);
        Sats(f, 4);
        f.filter.rr.clear();
        for (size_t i = 0; i < c.sd.size(); ++i) {
            LxPeKfRrEval e;
            // The measured rates lie 50 m/s apart, yet predicted minus measured is just sd[i].
            // With sd[0] at 0, the difference between the second and first satellite is sd[1]
            // itself, 20.0 in the first row.
            e.measured = 50.0 * i;
            e.predicted = e.measured + c.sd[i];
            e.svId = static_cast<int16_t>(i + 1);
            e.kind = 2;
            f.filter.rr.push_back(e);
        }
        f.filter.rrModelFails = c.modelFails;
        // A drift of 1e-9 times 299792458 m/s is 0.299792458 m/s, and the uncertainty of 2e-9
        // becomes 0.599584916 m/s, squared for the variance. The clock offset of 1.5 s passed to
        // Analyse has to reach the filter as 1500 ms.
        f.asst.osc.SetOscOff(1e-9, 2e-9, 0);
        EXPECT_EQ(Analyse(f, 40.0, 1.5), c.expected) << c.log;
        EXPECT_TRUE(f.Logged(c.log)) << f.Log();
        EXPECT_NEAR(f.filter.lastOscMps, 0.299792458, 1e-12);
        EXPECT_NEAR(f.filter.lastOscVar, 0.599584916 * 0.599584916, 1e-12);
        EXPECT_EQ(f.filter.lastDtsMs, 1500);
    }
}

TEST(LxPeKfIntegrity, a_satellite_below_the_horizon_fails_and_a_missing_range_is_logged) {
    QaFixture f;
    Source(f, SKF_AUTO);
    Sats(f, 4);
    f.filter.SetRangeRates({0.0, 1.0});
    // Records are keyed by SV, so this puts SV 3 below the horizon. One such satellite is enough
    // to fail the whole solution.
    f.msmt.records[3].elevation = -2;
    EXPECT_EQ(Analyse(f), 0);
    EXPECT_TRUE(f.Logged("<SKFNAV> Int QA failed (sat elevation < 0.)\n"));

    QaFixture g;
    Source(g, SKF_AUTO);
    Sats(g, 4);
    g.filter.SetRangeRates({0.0, 1.0});
    g.msmt.records.erase(2);
    // A record with status 0 is treated like the erased one, so SVs 2 and 4 are both listed.
    // Neither fails the check, in contrast to the negative elevation above.
    g.msmt.records[4].status = 0;
    EXPECT_EQ(Analyse(g), 1);
    EXPECT_TRUE(g.Logged("<SKFNAV> Err: pr not found in meas @intQAAnalysis: 02 04 \n")) << g.Log();
}

// One filter goes through five failures and then a pass, so the counters and sets asserted late
// depend on the calls before them. The two other fixtures show how the kind of start decides
// whether it is dropped.
TEST(LxPeKfIntegrity, a_failure_throws_the_solution_away_and_a_pass_confirms_it) {
    QaFixture f;
    Source(f, SKF_EST);
    f.Use({3, 7});
    f.kf->skf_.bConverged = 1;
    f.kf->bStrongDopplersOnly = 1;
    f.kf->OnIntQaResult(0);
    EXPECT_EQ(f.kf->m_bIntQaFailed, 1);
    EXPECT_EQ(f.kf->skf_.bConverged, 0);
    EXPECT_EQ(f.kf->skf_.raim, 1);
    EXPECT_EQ(f.msmt.invalidations, 1);
    EXPECT_TRUE(f.Logged("<SKFNAV> RDIG ")) << "the time offset is restored";
    // 500100 is 500000 more than the 100 that element (2, 2) keeps: a failure widens (1, 1) and
    // (3, 3) and leaves (2, 2) alone.
    EXPECT_DOUBLE_EQ(f.P.At1(1, 1), 500100.0);
    EXPECT_DOUBLE_EQ(f.P.At1(3, 3), 500100.0);
    EXPECT_DOUBLE_EQ(f.P.At1(2, 2), 100.0);
    EXPECT_EQ(f.kf->m_cIntQaFailCount, 1);
    EXPECT_EQ(f.kf->m_cIntQaFails, 1);
    EXPECT_EQ(f.kf->bStrongDopplersOnly, 0);
    EXPECT_TRUE(f.Logged("<SKFNAV> bStrongDopplersOnly chged to false!\n"));
    EXPECT_EQ(f.kf->m_bRmvInitPos, 0);

    f.Use({9});
    for (int i = 0; i < 4; ++i) {
        f.kf->OnIntQaResult(0);
    }
    // The fifth consecutive failure of an estimated start drops it.
    EXPECT_EQ(f.kf->m_bRmvInitPos, 1);
    EXPECT_EQ(f.kf->m_bDopResidChkReq, 1);
    EXPECT_TRUE(f.Logged("<SKFNAV> 5 consecutive intQA fail, rmv init pos\n"));
    EXPECT_TRUE(f.Logged("<SKFNAV> will try doppler nav.\n"));
    // The failing sets add up: SVs 3 and 7 from the first failure and SV 9 from the four after it
    // make three members.
    EXPECT_EQ(f.kf->m_setIntQaFailSvs.Count(), 3);
    // The first failure switches bStrongDopplersOnly off; the later ones find it at 0 already and
    // log no second change.
    EXPECT_EQ(f.engine.host.CountLogged("chged to"), 1u);

    f.kf->m_setExcludedSvs.Add(4);
    // A pass takes the alarm count from 12 to 1, not to 0.
    f.kf->skf_.cNbRaimAlarms = 12;
    f.kf->OnIntQaResult(1);
    EXPECT_EQ(f.kf->m_bIntQaPassed, 1);
    EXPECT_EQ(f.kf->m_bIntQaFailed, 0);
    EXPECT_EQ(f.kf->m_cIntQaFailCount, 0);
    EXPECT_EQ(f.kf->m_cIntQaFails, 0);
    EXPECT_EQ(f.kf->skf_.cNbRaimAlarms, 1);
    EXPECT_EQ(f.kf->m_bDopResidChkReq, 0);
    EXPECT_TRUE(f.kf->m_setIntQaFailSvs.IsEmpty());
    EXPECT_TRUE(f.kf->m_setExcludedSvs.IsEmpty());
    EXPECT_EQ(f.kf->bStrongDopplersOnly, 1);

    // A stored start that fails goes to Doppler navigation at once; the
    // settings switch keeps an estimated one.
    QaFixture g;
    Source(g, SKF_NVRAM);
    g.kf->OnIntQaResult(0);
    EXPECT_EQ(g.kf->m_bRmvInitPos, 1);
    EXPECT_TRUE(g.Logged("<SKFNAV> intQA fail w/ POS_NVRAM, will try doppler nav.\n"));
    QaFixture h;
    Source(h, SKF_EST);
    h.kf->m_bRmvEstInitPos = 0;
    h.kf->skf_.cNbRaimAlarms = 10;
    h.kf->OnIntQaResult(0);
    EXPECT_EQ(h.kf->m_bRmvInitPos, 0);
}

// Each call fails because there is no satellite to check, and the count rises by one. At 60 the
// members of m_setSuspectXeoSvs are marked: SV 5 as number 5 of constellation 0, SV 60 as number 9
// of constellation 2.
TEST(LxPeKfIntegrity, sixty_failures_drop_the_suspect_orbits_and_restart_the_count_at_five) {
    QaFixture f;
    Source(f, SKF_AUTO);
    f.kf->skf_.cNbPr = 4;  // an update with pseudoranges, but no SV to check
    f.kf->m_setSuspectXeoSvs.Add(5);
    f.kf->m_setSuspectXeoSvs.Add(60);
    f.kf->m_setSuspectSvs.Add(7);
    const LxSet96 none;
    for (int i = 0; i < 59; ++i) {
        f.kf->RunIntQa(none);
    }
    EXPECT_EQ(f.kf->m_cIntQaFailCount, 59);
    EXPECT_FALSE(f.asst.XeoBad(0, 5));
    EXPECT_FALSE(f.asst.XeoBad(2, 9));
    f.kf->RunIntQa(none);
    EXPECT_EQ(f.kf->m_cIntQaFailCount, 5);
    EXPECT_TRUE(f.asst.XeoBad(0, 5));
    EXPECT_TRUE(f.asst.XeoBad(2, 9));
    EXPECT_FALSE(f.asst.XeoBad(0, 7));  // the second suspect set is dropped unreported
    EXPECT_TRUE(f.kf->m_setSuspectXeoSvs.IsEmpty());
    EXPECT_TRUE(f.kf->m_setSuspectSvs.IsEmpty());

    f.kf->m_setSuspectXeoSvs.Add(12);
    // As the count restarts at 5 and not at 0, the next report takes 55 failures: 5 + 54 = 59
    // leaves SV 12 unmarked, and one more reaches 60.
    for (int i = 0; i < 54; ++i) {
        f.kf->RunIntQa(none);
    }
    EXPECT_EQ(f.kf->m_cIntQaFailCount, 59);
    EXPECT_FALSE(f.asst.XeoBad(0, 12));
    f.kf->RunIntQa(none);
    EXPECT_EQ(f.kf->m_cIntQaFailCount, 5);
    EXPECT_TRUE(f.asst.XeoBad(0, 12));
}

TEST(LxPeKfIntegrity, the_check_runs_until_a_pass_and_then_only_on_alarms) {
    QaFixture f;
    Source(f, SKF_AUTO);
    const LxSet96 none;
    f.kf->RunIntQa(none);  // no pseudorange in the update: nothing
    EXPECT_EQ(f.kf->m_cIntQaFails, 0);

    f.kf->skf_.cNbPr = 5;
    f.kf->m_bIntQaPassed = 1;
    f.Use({4});
    f.msmt.AddRecords({4});
    f.filter.prs[4] = {0, 2.0};
    f.kf->RunIntQa(none);
    EXPECT_EQ(f.kf->m_cIntQaFails, 0);
    // Passed: no verdict, but the residual records are fresh.
    EXPECT_EQ(f.kf->skf_.cNbSKFSats, 1);
    // With no used satellite the check cannot pass, so the rising failure counter proves that the
    // 150001 m residual made it run although a pass was on record.
    f.Use({});
    f.kf->skf_.dPostResid = 150001.0;
    f.kf->RunIntQa(none);
    EXPECT_EQ(f.kf->m_cIntQaFails, 1);
    f.kf->skf_.dPostResid = 1.0;
    // The pass is put back so that the alarms alone can start the check; without it the check
    // would run anyway.
    f.kf->m_bIntQaPassed = 1;
    f.kf->skf_.cNbRaimAlarms = 10;
    f.kf->RunIntQa(none);
    EXPECT_EQ(f.kf->m_cIntQaFails, 2);
    EXPECT_TRUE(f.Logged("<SKFNAV> intQA because of 10 Consecutive RAIM Alarms\n"));
}

// An excluded satellite still gets its record and log line, marked Used 0, and a failed model
// evaluation stores 999 in place of a residual. The logged pseudorange of 0.06671281904 s is 20000
// km at the speed of light.
TEST(LxPeKfIntegrity, posterior_residuals_fill_one_record_per_checked_satellite) {
    QaFixture f;
    f.Use({2, 5, 9, 11});
    f.msmt.AddRecords({2, 9, 11});  // 5 has no record: its slot goes to 9
    f.filter.prs[2] = {0, 12.5};
    f.filter.prs[9] = {LxPeZrhCalc::kFailed, 0.0};
    f.filter.prs[11] = {0, -3.25};
    f.filter.extLoc = true;
    f.kf->m_lmsMsmt = 777;
    // The 4.0 stored before the pass is what the log prints as ARes, beside the new pRes of 1.5.
    f.kf->dExtLocResidLat = 4.0;
    LxSet96 excluded;
    excluded.Add(11);
    f.kf->PosteriorResids(excluded);

    ASSERT_EQ(f.kf->skf_.cNbSKFSats, 3);
    EXPECT_EQ(f.kf->m_aPostResid[0].svId, 2);
    EXPECT_NEAR(f.kf->m_aPostResid[0].dZ, 12.5, 1e-6);
    EXPECT_DOUBLE_EQ(f.kf->m_aPostResid[0].r, 25.0);
    EXPECT_DOUBLE_EQ(f.kf->m_aPostResid[0].h[7], 0.8);
    EXPECT_EQ(f.kf->m_aPostResid[1].svId, 9);
    EXPECT_DOUBLE_EQ(f.kf->m_aPostResid[1].dZ, 999.0);
    EXPECT_EQ(f.kf->m_aPostResid[2].svId, 11);
    EXPECT_TRUE(f.Logged("LMS 123456 SvId 02 PR 0.066712819040 dZ 12.500000 Used 1\n")) << f.Log();
    EXPECT_TRUE(f.Logged("SvId 11 PR 0.066712819040 dZ -3.250000 Used 0\n"));
    EXPECT_TRUE(f.Logged("EXTLOC USED LAT ARes:4.000000 pRes:1.500000\n"));
    EXPECT_DOUBLE_EQ(f.kf->dExtLocResidAlt, 4.5);
    // The pass must leave this time as it found it, although its log lines carry 123456.
    EXPECT_EQ(f.kf->m_lmsMsmt, 777u);
    EXPECT_TRUE(f.engine.host.panics.empty());

    // Without an external location the components read 999; a huge residual
    // under the diagnostic flag is reported but the pass goes on.
    QaFixture g;
    g.settings.SetPlatformSpecificFlag(LxSettings::kPsfStrictAssert);
    g.Use({1, 2});
    g.msmt.AddRecords({1, 2});
    g.filter.prs[1] = {0, 20000.0};
    g.filter.prs[2] = {0, 1.0};
    g.kf->PosteriorResids(LxSet96());
    EXPECT_EQ(g.kf->skf_.cNbSKFSats, 2);
    ASSERT_EQ(g.engine.host.panics.size(), 1u);
    EXPECT_NE(g.engine.host.panics[0].find("lxposeng/poscomp/lxpe_kfqa:112"), std::string::npos);
    EXPECT_DOUBLE_EQ(g.kf->dExtLocResidLon, 999.0);
}

// In the first row the squares 1 + 4 + 9 + 1 + 4 + 9 = 28 over two degrees of freedom give 14.
// Four satellites leave no freedom, and the expected 4.0 is the root of 16 over a divisor of 1.
// Without a usable residual the sigma is 0, and a fix count of 0 changes nothing.
TEST(LxPeKfIntegrity, the_post_fit_sigma_counts_only_the_fit_s_residuals_over_its_freedom) {
    struct Case {
        const char* name;
        std::vector<double> resid;  // SVs 1.., kFailed where the value is 999
        std::vector<int> excluded;
        uint32_t fixCount;
        double sigma;
    } cases[] = {
        // 28 m^2 over 6 - 4 degrees of freedom.
        {"six", {1.0, 2.0, 3.0, -1.0, -2.0, -3.0}, {}, 5, std::sqrt(14.0)},
        // A fit without redundancy still reports its residuals' size.
        {"four", {2.0, -2.0, 2.0, -2.0}, {}, 5, 4.0},
        // The rejected satellite and the failed model are no part of the fit.
        {"skips", {1.0, 2.0, 999.0, 3.0, -1.0, 60.0, -2.0, -3.0}, {6}, 5, std::sqrt(14.0)},
        {"first", {1.0, 2.0, 3.0, -1.0, -2.0, -3.0}, {}, 0, std::sqrt(14.0)},
        {"none", {999.0}, {}, 5, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QaFixture f;
        f.kf->m_setUsedSvs.Clear();
        for (size_t i = 0; i < c.resid.size(); ++i) {
            const int sv = static_cast<int>(i) + 1;
            f.kf->m_setUsedSvs.Add(static_cast<uint32_t>(sv));
            f.msmt.AddRecords({sv});
            // A failed model carries a residual of 0.0, so the status alone tells it apart.
            // Counting it in the "skips" row would raise the freedom to 3 and give the root of 28
            // / 3 instead of 14.
            f.filter.prs[static_cast<uint16_t>(sv)] = {c.resid[i] == 999.0 ? LxPeZrhCalc::kFailed : 0,
                                                       c.resid[i] == 999.0 ? 0.0 : c.resid[i]};
        }
        f.kf->fixCount_ = c.fixCount;
        LxSet96 excluded;
        for (int sv : c.excluded) {
            excluded.Add(static_cast<uint32_t>(sv));
        }
        // The update's residual check leaves the sigma with the solution.
        f.kf->prRemoved_ = excluded;
        f.kf->RunRaim();
        EXPECT_NEAR(f.kf->skf_.dPostSigma, c.sigma, 1e-6);
    }
}

// An automatic start and source 4 are lenient even with six pseudoranges. For a stored start the
// count decides, three being lenient and four not, while an estimated start is strict with just
// two.
TEST(LxPeKfIntegrity, a_new_start_resets_the_check_and_chooses_its_leniency) {
    struct Case {
        uint32_t mode;
        int prs;
        uint8_t lenient;
    } cases[] = {
        {SKF_AUTO, 6, 1}, {4, 6, 1}, {SKF_EST, 2, 0}, {SKF_NVRAM, 3, 1}, {SKF_NVRAM, 4, 0},
    };
    for (const Case& c : cases) {
        QaFixture f;
        Source(f, c.mode);
        // The fields start with leftovers of an earlier run, since resetting an already clean
        // filter would prove nothing.
        f.kf->m_cIntQaFailCount = 17;
        f.kf->m_bIntQaPassed = 1;
        f.kf->m_bDopResidChkReq = 1;
        f.kf->m_setIntQaFailSvs.Add(3);
        f.kf->m_bEaOverride = 1;
        f.P.Set(0, 0, 450.0);
        f.kf->InitQaState(c.prs);
        EXPECT_EQ(f.kf->m_bIntQaLenient, c.lenient) << c.mode << " " << c.prs;
        EXPECT_EQ(f.kf->m_cIntQaFailCount, 0);
        EXPECT_EQ(f.kf->m_bIntQaPassed, 0);
        EXPECT_EQ(f.kf->m_bDopResidChkReq, 0);
        EXPECT_TRUE(f.kf->m_setIntQaFailSvs.IsEmpty());
        EXPECT_EQ(f.kf->m_bEaOverride, 0);
        EXPECT_DOUBLE_EQ(f.kf->skf_.estPosErrM, 30.0);
    }
}

// Both conditions are needed: more than 60000 ms on the clock and at least five failures. The
// first two rows each miss one of them by the smallest step.
TEST(LxPeKfIntegrity, five_failures_after_a_minute_reset_the_failed_svs_once) {
    struct Case {
        uint32_t lmsNow;
        int failures;
        bool reset;
    } cases[] = {
        {60000, 5, false},
        {60001, 4, false},
        {60001, 5, true},
        {120000, 7, true},
    };
    for (const Case& c : cases) {
        QaFixture f;
        Source(f, SKF_EST);
        f.kf->lmsNow_ = c.lmsNow;
        for (int i = 0; i < c.failures; ++i) {
            // Each failure uses a different SV, from 3 upward, so the set must be as large as the
            // number of failures. In the last row SVs 3 to 9 all come back, including the two that
            // failed after the fifth.
            f.Use({3 + i});
            f.kf->OnIntQaResult(0);
        }
        const LxSet96 reset = f.kf->GetSvResetSet();
        EXPECT_EQ(reset.Count(), c.reset ? c.failures : 0) << c.lmsNow << " " << c.failures;
        if (c.reset) {
            // IsNotMember answers 0 for a member, so this says that SV 3 is in the set.
            EXPECT_EQ(reset.IsNotMember(3), 0);
            EXPECT_EQ(f.kf->m_cIntQaFailCount, 0) << "the reset starts the count again";
            EXPECT_TRUE(f.kf->GetSvResetSet().IsEmpty()) << "reported once";
        }
    }
}
