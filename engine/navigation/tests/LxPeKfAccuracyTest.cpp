#include <gtest/gtest.h>

#include <cmath>

#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/tests/KfQaTestSupport.h"

using kfqa::QaFixture;

namespace {

// A fix of `prs` pseudoranges over SVs 1..prs with a settled covariance and
// no time-shift uncertainty.
void Fix(QaFixture& f, int prs) {
    f.kf->m_setUsedSvs.Clear();
    for (int sv = 1; sv <= prs; ++sv) {
        f.kf->m_setUsedSvs.Add(static_cast<uint32_t>(sv));
    }
    f.kf->m_cNbPrMeas = static_cast<int8_t>(prs);
    f.kf->m_cNbStates = 4;
    f.P.Set(7, 7, 0.0);
    f.kf->skf_.fHdop = 1.5f;
    f.kf->skf_.dPostSigma = 4.0;
    f.kf->skf_.dPostResid = 6.0;
}

// Solutions at the fix, or `offsetM` north of it when the subset leaves out
// `moved`.
void Solutions(QaFixture& f, uint32_t moved, double offsetM) {
    f.lsPos.solve = [&f, moved, offsetM](const LxSet96& svs, LxPeLsqResult* r) -> uint8_t {
        double p[3];
        kfqa::NorthOf(f.kf->skf_.latDeg, f.kf->skf_.lonDeg,
                      svs.IsNotMember(moved) != 0 ? offsetM : 0.0, p);
        r->latDeg = p[0];
        r->lonDeg = p[1];
        r->heightM = 40.0;
        r->dops.hdop = 1.5;
        r->r = 5.0;
        return 1;
    };
}

}  // namespace

TEST(LxPeKfAccuracy, no_degree_of_freedom_gives_fifty_metres) {
    QaFixture f;
    Fix(f, 4);
    uint8_t atPosAid = 0;
    uint8_t revalidated = 0;
    EXPECT_DOUBLE_EQ(f.kf->ComputeEAfromLS(&atPosAid, &revalidated), 50.0);
    EXPECT_EQ(f.lsPos.calls, 0);

    // The whole chain reports it: the covariance alone says 21 m.
    EXPECT_NEAR(f.kf->ComputeEA(1), 1.5 * std::sqrt(200.0), 1e-9);
    EXPECT_DOUBLE_EQ(f.kf->ComputeEA(0), 50.0);
    EXPECT_DOUBLE_EQ(f.kf->skf_.estPosErrM, 50.0);
    EXPECT_EQ(f.kf->m_bPoorEa, 1);
}

TEST(LxPeKfAccuracy, four_hundred_metres_still_runs_the_subset_check) {
    struct Case {
        double ea;
        bool runs;
    } cases[] = {{400.0, true}, {400.1, false}};
    for (const Case& c : cases) {
        QaFixture f;
        Fix(f, 6);
        f.kf->m_bKfUpdated = 1;
        f.kf->skf_.fHdop = 2.0f;
        uint8_t jump = 0;
        uint8_t atPosAid = 0;
        EXPECT_DOUBLE_EQ(f.kf->ComputeEALS(c.ea, &jump, &atPosAid), c.ea);
        EXPECT_EQ(f.lsPos.calls, c.runs ? 7 : 0) << c.ea;
        EXPECT_EQ(f.Logged("<SKFNAV> ComputeEA: Skip EALS."), !c.runs);
        EXPECT_DOUBLE_EQ(f.kf->EaHeuristic(c.ea), c.ea);
        EXPECT_EQ(f.Logged("<SKFNAV> ComputeEA: Heur do not increase ea 400.0"), c.runs);
    }
}

TEST(LxPeKfAccuracy, heuristic_floors_from_satellite_count_and_hdop) {
    struct Case {
        int8_t prs;
        float hdop;
        uint8_t tight;
        uint32_t goodFixes;
        double ea;
        double expected;
    } cases[] = {
        {3, 12.0f, 0, 0, 5.0, 150.0},  // poor geometry with three ranges
        {3, 12.0f, 1, 2, 5.0, 48.0},   // tight convergence after good fixes
        {3, 12.0f, 1, 0, 5.0, 50.0},  {2, 2.0f, 0, 0, 5.0, 50.0},  {3, 4.0f, 0, 0, 5.0, 30.0},
        {5, 2.0f, 0, 0, 5.0, 10.0},   {5, 2.0f, 0, 0, 12.0, 12.0},  // never lowers the estimate
    };
    for (const Case& c : cases) {
        QaFixture f;
        f.kf->m_bKfUpdated = 1;
        f.kf->m_cNbPrMeas = c.prs;
        f.kf->skf_.fHdop = c.hdop;
        f.kf->bTightConvergeFlag = c.tight;
        f.kf->m_cGoodFixes = c.goodFixes;
        EXPECT_DOUBLE_EQ(f.kf->EaHeuristic(c.ea), c.expected)
            << int(c.prs) << " " << c.hdop << " " << int(c.tight);
    }
}

TEST(LxPeKfAccuracy, covariance_estimate_and_the_time_shift_penalty) {
    struct Case {
        double pHoriz;  // north and east variance each
        double p88;
        int strongSvs;
        int8_t gate;
        double expected;
    } cases[] = {
        {50.0, 0.0, 3, 0, 15.0},
        {50.0, 1e-5, 7, 0, 25.0},
        {50.0, 1e-5, 3, 0, 32.5},  // few strong signals: floor near 30
        {50.0, 1e-5, 3, 1, 15.0},  // the gate closed without an external location
        {200.0, 1e-5, 3, 0, 1.5 * 20.0 + 10.0},
    };
    for (const Case& c : cases) {
        QaFixture f;
        Fix(f, 8);
        f.P.Set(0, 0, c.pHoriz);
        f.P.Set(2, 2, c.pHoriz);
        f.P.Set(7, 7, c.p88);
        f.kf->skf_.dPostSigma = 1.0;
        f.kf->m_cEaGate = c.gate;
        for (int sv = 1; sv <= 8; ++sv) {
            f.kf->m_aSvSigDbm[sv - 1] = sv <= c.strongSvs ? -140 : -150;
        }
        EXPECT_NEAR(f.kf->ComputeKfEA(99.0), c.expected, 1e-9) << c.pHoriz << " " << c.p88;
    }
    // Range rates alone at the first fix keep the previous estimate.
    QaFixture f;
    f.P.Set(7, 7, 0.0);
    f.kf->m_cNbPrMeas = 0;
    f.kf->m_cNbRrMeas = 4;
    EXPECT_DOUBLE_EQ(f.kf->ComputeKfEA(77.0), 77.0);
}

TEST(LxPeKfAccuracy, a_doubtful_satellite_at_the_first_fix_lifts_the_estimate_to_251) {
    QaFixture f;
    Fix(f, 6);
    f.msmt.AddRecords({2, 3, 4, 5, 6});
    f.msmt.AddRecords({1}, LxPeKfQaSvRecord::kM1);
    Solutions(f, 1, 300.0);  // the subsets that keep SV 1 lie 300 m north
    uint8_t jump = 0;
    uint8_t atPosAid = 0;
    // Every stored subset but the one without SV 1 sits 300 m north: a
    // spread of 150 m, which a first fix without recent positions reports
    // as 251 m.
    EXPECT_DOUBLE_EQ(f.kf->ComputeEALS(20.0, &jump, &atPosAid), 251.0);
    EXPECT_TRUE(f.Logged("<SKFNAV> ComputeEA: Re-validate LSQ LLA"));
    EXPECT_EQ(f.kf->ealsCount_, 6);

    // With recent positions held the threshold is 200 m and 150 m stays out.
    QaFixture g;
    Fix(g, 6);
    g.msmt.AddRecords({1}, LxPeKfQaSvRecord::kM1);
    Solutions(g, 1, 300.0);
    g.kf->recentCount_ = 1;
    EXPECT_DOUBLE_EQ(g.kf->ComputeEALS(20.0, &jump, &atPosAid), 20.0);
    EXPECT_TRUE(g.Logged("<SKFNAV> ComputeEA: DO NOT increase estPosErr from  20.0 to lsq  1"));
}

TEST(LxPeKfAccuracy, close_solutions_away_from_the_filter_report_their_distance) {
    QaFixture f;
    double a[3];
    double b[3];
    kfqa::NorthOf(37.5, 127.0, 300.0, a);
    kfqa::NorthOf(37.5, 127.0, 400.0, b);
    uint8_t flag = 0;
    EXPECT_NEAR(f.kf->LsqKfDiff(&flag, a, b, 2), 350.0, 2.0);
    EXPECT_EQ(flag, 1);

    // After good fixes one solution alone is not trusted against the filter.
    f.kf->m_cGoodFixes = 3;
    flag = 0;
    EXPECT_NEAR(f.kf->LsqKfDiff(&flag, a, b, 1), 50.0, 0.5);
    EXPECT_EQ(flag, 0);
}

TEST(LxPeKfAccuracy, position_aid_found_by_a_subset_raises_a_cold_estimate) {
    QaFixture f;
    Fix(f, 6);
    f.kf->m_bColdStart = 1;
    f.kf->m_bKfUpdated = 1;
    f.kf->m_stPosAid.bValid = 1;
    double pa[3];
    kfqa::NorthOf(37.5, 127.0, 300.0, pa);
    f.kf->m_stPosAid.lla[0] = pa[0];
    f.kf->m_stPosAid.lla[1] = pa[1];
    // Only the subset without SVs 2 and 5 lands on the aiding point.
    f.lsPos.solve = [&pa](const LxSet96& svs, LxPeLsqResult* r) -> uint8_t {
        const bool hit = svs.IsNotMember(2) != 0 && svs.IsNotMember(5) != 0;
        r->latDeg = hit ? pa[0] : 37.5;
        r->lonDeg = hit ? pa[1] : 127.0;
        r->heightM = 40.0;
        return 1;
    };
    EXPECT_EQ(f.kf->CheckPosAidBySubsets(), 1);
    EXPECT_NEAR(f.kf->EaPosAidIncrease(20.0), 300.0, 1.0);
    EXPECT_TRUE(f.Logged("<SKFNAV> ComputeEA: PA increase ea 20.0 to"));
    EXPECT_DOUBLE_EQ(f.kf->EaPosAidIncrease(400.5), 400.5);
    f.kf->m_cGoodFixes = 1;
    EXPECT_DOUBLE_EQ(f.kf->EaPosAidIncrease(20.0), 20.0);
}

TEST(LxPeKfAccuracy, last_good_position_follows_a_trusted_fix) {
    struct Case {
        uint32_t fixes;
        int32_t raim;
        double pHoriz;
        bool stored;
    } cases[] = {
        {5, 0, 100.0, true},
        {5, 1, 100.0, false},
        {5, 0, 6000.0, false},
        {0, 1, 6000.0, true},  // the first fix is always kept
    };
    for (const Case& c : cases) {
        QaFixture f;
        Fix(f, 8);
        f.kf->m_bKfUpdated = 1;
        f.kf->m_bTsFromKf = 1;
        f.kf->fixCount_ = c.fixes;
        f.kf->skf_.raim = c.raim;
        f.kf->lmsNow_ = 5000;
        f.P.Set(0, 0, c.pHoriz);
        f.P.Set(2, 2, c.pHoriz);
        f.kf->ComputeEA(0);
        EXPECT_EQ(f.kf->m_lastGoodLla[0] == 37.5, c.stored) << c.fixes << " " << c.raim;
        EXPECT_EQ(f.kf->m_lmsLastGood, c.stored ? 5000u : 0u);
        EXPECT_EQ(f.kf->skf_.llaFix[1] == 127.0, c.stored);
    }
}

TEST(LxPeKfAccuracy, first_fix_multipath_override_holds_until_the_fix_settles) {
    QaFixture f;
    Fix(f, 4);  // no redundancy: not a good first fix
    f.msmt.AddRecords({3}, LxPeKfQaSvRecord::kM1);
    f.msmt.current.Add(3);
    EXPECT_DOUBLE_EQ(f.kf->EaFirstFixOverride(20.0), 65.0);
    EXPECT_EQ(f.kf->m_bEaOverride, 1);
    EXPECT_TRUE(f.Logged("<SKFNAV> ComputeEA: M1 at FF SV03 - EA override 20 to 65"));

    // Standing still 150 m from the last good position: held at 251 m.
    f.kf->fixCount_ = 1;
    f.kf->m_stStaticTs.bValid = 1;
    f.kf->m_stStaticTs.dSpeed = 0.5;
    kfqa::NorthOf(37.5, 127.0, -150.0, f.kf->m_lastGoodLla);
    f.kf->m_lastGoodLla[2] = 40.0;
    EXPECT_NEAR(f.kf->EaFirstFixOverride(20.0), 251.0, 1e-9);
    // Back within 30 m: the override ends.
    kfqa::NorthOf(37.5, 127.0, -10.0, f.kf->m_lastGoodLla);
    f.kf->m_lastGoodLla[2] = 40.0;
    EXPECT_DOUBLE_EQ(f.kf->EaFirstFixOverride(20.0), 20.0);
    EXPECT_EQ(f.kf->m_bEaOverride, 0);
}

TEST(LxPeKfAccuracy, unknowns_degrees_of_freedom_and_the_poor_estimate_flag) {
    QaFixture f;
    f.kf->m_cNbStates = 4;
    f.kf->m_cNbStatesLater = 6;
    f.kf->m_cNbPrMeas = 5;
    f.kf->m_cNbAuxMeas = 1;
    EXPECT_EQ(f.kf->GetNbUnknowns(), 4);
    EXPECT_EQ(f.kf->GetNdof(), 1);
    f.kf->fixCount_ = 2;
    EXPECT_EQ(f.kf->GetNbUnknowns(), 5);
    EXPECT_EQ(f.kf->GetNdof(), 1);

    f.kf->skf_.estPosErrM = 49.0;
    f.kf->m_bMpath = 1;
    f.kf->m_cNbPrExcluded = 0;
    f.kf->UpdatePoorEaFlag();  // ndof 1 with multipath
    EXPECT_EQ(f.kf->m_bPoorEa, 1);
    f.kf->m_cNbPrMeas = 6;
    f.kf->UpdatePoorEaFlag();
    EXPECT_EQ(f.kf->m_bPoorEa, 0);
    f.kf->m_cNbPrExcluded = 1;
    f.kf->UpdatePoorEaFlag();
    EXPECT_EQ(f.kf->m_bPoorEa, 1);

    EXPECT_EQ(f.kf->GetQaBypass(), 0);
    f.settings.SetPsfBit12(true);
    EXPECT_EQ(f.kf->GetQaBypass(), 1);
}

TEST(LxPeKfAccuracy, simulation_mode_and_a_large_jump_change_what_the_subsets_may_claim) {
    // Simulation mode without redundancy: a snapshot far from the output
    // position replaces the estimate.
    QaFixture f;
    Fix(f, 4);
    f.kf->m_featureWord = 1u << 6;
    f.lsPos.solve = [&f](const LxSet96&, LxPeLsqResult* r) -> uint8_t {
        double p[3];
        kfqa::NorthOf(f.kf->skf_.latDeg, f.kf->skf_.lonDeg, 800.0, p);
        r->latDeg = p[0];
        r->lonDeg = p[1];
        r->heightM = 40.0;
        return 1;
    };
    uint8_t jump = 0;
    uint8_t atPosAid = 0;
    EXPECT_NEAR(f.kf->ComputeEALS(20.0, &jump, &atPosAid), 800.0, 3.0);
    EXPECT_TRUE(f.Logged("<SKFNAV> ComputeEA: increase estPosErr sim from  20.0 to"));

    // A settled, clamped filter whose fix moved more than 50 m takes the
    // subsets' figure (here the default, HDOP x residual = 150 m) from 50 m
    // on instead of 200 m.
    struct Case {
        double movedM;
        double expected;
        uint8_t jump;
    } cases[] = {{120.0, 150.0, 1}, {80.0, 150.0, 0}, {40.0, 20.0, 0}};
    for (const Case& c : cases) {
        QaFixture g;
        Fix(g, 6);
        g.kf->skf_.dPostResid = 100.0;
        g.kf->fixCount_ = 100;
        g.kf->m_fnReset = 10;
        g.kf->m_bClamped = 1;
        g.kf->m_eDyn = 2;
        kfqa::NorthOf(37.5, 127.0, -c.movedM, g.kf->m_lastGoodLla);
        g.kf->m_lastGoodLla[2] = 40.0;
        Solutions(g, 1, 300.0);
        EXPECT_NEAR(g.kf->ComputeEALS(20.0, &jump, &atPosAid), c.expected, 1e-6) << c.movedM;
        EXPECT_EQ(jump, c.jump);
        EXPECT_EQ(g.Logged("<SKFNAV> ComputeEA: lower EALS threshholds due to large jump:"),
                  c.movedM > 50.0);
    }
}

namespace {

// Six satellites' Kalman rows (north, east, clock bias, down and the time
// shift's range rate) around the sky, as the filter's residuals keep them.
void SixSatelliteRows(QaFixture& f) {
    struct Sat {
        double azDeg;
        double elDeg;
        double rangeRateMps;
    } sats[] = {{20.0, 65.0, -120.0}, {95.0, 30.0, 480.0},  {170.0, 15.0, -610.0},
                {240.0, 40.0, 250.0}, {300.0, 20.0, -390.0}, {50.0, 10.0, 700.0}};
    f.kf->usedPr_.Clear();
    for (int i = 0; i < 6; ++i) {
        const double az = sats[i].azDeg * M_PI / 180.0;
        const double el = sats[i].elDeg * M_PI / 180.0;
        auto& r = f.kf->m_aPostResid[i];
        r.svId = static_cast<int8_t>(i + 1);
        r.h[0] = -std::cos(el) * std::cos(az);
        r.h[2] = -std::cos(el) * std::sin(az);
        r.h[4] = 1.0;
        r.h[6] = std::sin(el);
        r.h[7] = sats[i].rangeRateMps;
        f.kf->usedPr_.Add(static_cast<uint32_t>(i + 1));
    }
    f.kf->skf_.cNbSKFSats = 6;
    f.kf->navFlags_ |= 1u << 3;  // the sequential filter runs
}

}  // namespace

// The HDOP of the update feeds the estimate's 5 x HDOP floor. While the time
// is coarse the time shift is a fifth unknown and dilutes the geometry; once
// the time is fine the same satellites give the plain four-state figure at
// the next update, not minutes later when the set changes.
TEST(LxPeKfAccuracy, the_update_s_hdop_follows_the_time_from_coarse_to_fine) {
    QaFixture fine;
    SixSatelliteRows(fine);
    fine.kf->fixCount_ = 3;
    fine.kf->lmsNow_ = 50000;
    fine.kf->timeUncUs_ = 1;
    fine.kf->UpdateDopCache();
    const float fourState = fine.kf->skf_.fHdop;

    QaFixture f;
    SixSatelliteRows(f);
    f.kf->fixCount_ = 3;
    f.kf->lmsNow_ = 49000;
    f.kf->timeUncUs_ = 1000000;
    f.kf->UpdateDopCache();
    const float fiveState = f.kf->skf_.fHdop;
    ASSERT_LT(fourState, 3.0f);
    ASSERT_GT(fiveState, fourState * 1.1f);

    f.kf->lmsNow_ = 50000;
    f.kf->timeUncUs_ = 1;
    f.kf->UpdateDopCache();
    EXPECT_FLOAT_EQ(f.kf->skf_.fHdop, fourState);
    f.kf->m_bKfUpdated = 1;
    f.kf->m_cNbPrMeas = 6;
    EXPECT_NEAR(f.kf->EaHeuristic(1.0), 5.0 * fourState, 1e-4);
}
