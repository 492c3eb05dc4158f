/*
 * Tests the filter's decisions one at a time: confidence, convergence, fault detection, limits,
 * accuracy reporting, stillness hold and heading sectors. The tests write the filter's members
 * directly rather than running whole epochs, call the method under test, then compare its result,
 * the members it changed and the log. Log texts are part of the expectations, so rewording a
 * message in the filter breaks tests here. The accuracy step, the tight convergence clock and the
 * heading sector live on between calls, so those tests reuse one filter on purpose and the order
 * of their calls matters.
 */
#include <gtest/gtest.h>

#include "engine/navigation/tests/NavTestSupport.h"
#include "engine/navigation/tests/PosMgrTestSupport.h"

namespace {

using posmgr::PmFixture;

// The degrees of freedom are the pseudorange count less four: 5 PRs give 1, 3 give -1. With FDI
// state 1 the result falls to 0 below two degrees and is 2 from there. With state 0 and four
// degrees, only the tight convergence flag separates 3 from 2.
TEST(LxPeKF, confidence_follows_the_degrees_of_freedom) {
    struct Case {
        const char* name;
        int nPr;
        uint8_t fdiState;
        bool tight;
        uint8_t confidence;
        const char* line;
    } cases[] = {
        {"ndof 1 after FDI failed", 5, 1, false, 0, "CONF: ndof 1 < 2 state 1. Set Unknown"},
        {"ndof 2 after FDI failed", 6, 1, false, 2, "CONF: ndof 2 state 1"},
        {"ndof 4 converged", 8, 0, true, 3, "CONF: ndof 4 state 0"},
        {"ndof 4 not converged", 8, 0, false, 2, "CONF: ndof 4 state 0"},
        {"ndof 0", 4, 0, false, 1, "CONF: ndof 0 state 0"},
        {"ndof -1", 3, 0, false, 0, "CONF neg: ndof -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmFixture f;
        f.kf->fixCount_ = 5;
        f.kf->minPr_ = 5;
        f.kf->counts_.nPr = c.nPr;
        f.kf->fdiState_ = c.fdiState;
        if (c.tight) {
            f.kf->SetTightConverge();
        }
        EXPECT_EQ(f.kf->ComputeConfidence(), c.confidence);
        EXPECT_TRUE(f.Logged(c.line));
    }
}

// The minimum falls as time gets better known: 6 without time or fixes, 5 just below 121 s, 3 with
// fine time and an altitude. Earlier fixes also lower the unknown-time minimum from 6 to 5.
TEST(LxPeKF, first_fix_minimum_follows_time_and_altitude) {
    struct Case {
        const char* name;
        uint32_t timeUncUs;
        uint32_t fixCount;
        uint8_t cAl;
        int minimum;
        uint8_t cAlAfter;
    } cases[] = {
        {"unknown time, no fix", 0xFFFFFFFFu, 0, 0, 6, 0},
        {"just below 121 s", 120999999u, 0, 0, 5, 0},
        {"fine time with altitude", 12000, 0, 1, 3, 1},
        {"two altitudes are one", 12000, 0, 2, 3, 1},
        {"unknown time after fixes", 0xFFFFFFFFu, 3, 0, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmFixture f;
        f.kf->timeUncUs_ = c.timeUncUs;
        f.kf->fixCount_ = c.fixCount;
        // The method writes the altitude count back through the pointer, cutting 2 down to 1.
        // Working on a copy leaves the table's input intact for the log check below.
        uint8_t cAl = c.cAl;
        f.kf->SetMinPrForFirstFix(&cAl);
        EXPECT_EQ(f.kf->firstFixMin_, c.minimum);
        EXPECT_EQ(cAl, c.cAlAfter);
        EXPECT_EQ(f.Logged("Warning cNumAlMeas>1 in SetMinPrForFirstFix"), c.cAl > 1);
    }
}

// The removal threshold lies between elevations 39 and 40. At 40 the worst satellite stays and
// only the wish to remove it is logged; at 39 it goes.
TEST(LxPeKF, fault_detection_keeps_a_strong_high_worst_satellite) {
    struct Case {
        int elevation;
        bool removed;
    } cases[] = {{40, false}, {39, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elevation);
        PmFixture f;
        // Satellite 6 is made the outlier, with a residual of -80 against 2 for the others.
        // Elevations are keyed by satellite number, while residuals sit at the number less one.
        for (int sv = 1; sv <= 7; ++sv) {
            f.kf->AddSv(sv, sv == 6 ? -150.0f : -130.0f);
            f.qaMsmt.elevations[static_cast<uint16_t>(sv)] = sv == 6 ? c.elevation : 60;
            f.kf->m_aPostResid[sv - 1].svId = static_cast<int8_t>(sv);
            f.kf->m_aPostResid[sv - 1].dZ = sv == 6 ? -80.0 : 2.0;
        }
        // The counts match the seven residuals filled above, and the expected log line repeats
        // them together with the RAIM and convergence flags.
        f.kf->skf_.cNbSKFSats = 7;
        f.kf->skf_.cNbPr = 7;
        f.kf->skf_.raim = 1;
        f.kf->skf_.bConverged = 1;
        f.kf->fixCount_ = 20;
        // The result is 0 whether or not a satellite was removed, so the outcome has to be read
        // from the log, the status bit and the removed set.
        EXPECT_EQ(f.kf->FDI(), 0);
        EXPECT_TRUE(f.Logged("Run FDI because of GNSS: Pr 7 min 5 RAIM 1 conv 1"));
        EXPECT_EQ(f.Logged("FDI Wants to Rmv SvId:6 with el 40"), !c.removed);
        EXPECT_EQ(f.Logged("<SKFNAV> FDI Rmv SvId:6 RAIM Flag 1\n"), c.removed);
        EXPECT_EQ((f.kf->Status(6) & LxPeKfSvTrack::kPrWanted) == 0, c.removed);
        // IsNotMember gives 0 for a member, so 0 here means that satellite 6 was entered in the
        // removed set.
        EXPECT_EQ(f.kf->fdiRemoved_.IsNotMember(6) == 0, c.removed);
    }
}

// Eight pseudoranges exceed the minimum of five, yet detection does not run, because RAIM raises
// no alarm and the filter has converged.
TEST(LxPeKF, fault_detection_needs_an_alarm_or_no_convergence) {
    PmFixture f;
    f.kf->skf_.cNbPr = 8;
    f.kf->skf_.raim = 0;
    f.kf->skf_.bConverged = 1;
    EXPECT_EQ(f.kf->FDI(), 0);
    EXPECT_TRUE(f.Logged("<SKFNAV> FDI not run because nPr 8 em 0 min 5 rf 0 cf 1"));
}

// Two separate limits with different effects. Breaking the altitude limit resets the filter, while
// a speed above 600 m/s only invalidates the fix and keeps the fix count. Both boundaries are
// inclusive: 18288.0 m and 600.0 m/s still pass. Above the ceiling, six pseudoranges prevent the
// reset that five do not, but at 520 m/s a converged filter is reset even with eight.
TEST(LxPeKF, altitude_and_speed_limits) {
    struct Case {
        const char* name;
        double altM;
        double speed;
        int usedPr;
        bool tight;
        bool reset;
        bool speedLimit;
    } cases[] = {
        {"18288.0 m", 18288.0, 10.0, 5, false, false, false},
        {"18288.1 m with 5 PRs", 18288.1, 10.0, 5, false, true, false},
        {"18288.1 m with 6 PRs", 18288.1, 10.0, 6, false, false, false},
        {"converged at 520 m/s", 18300.0, 520.0, 8, true, true, false},
        {"converged at 500 m/s", 18300.0, 500.0, 8, true, false, false},
        {"below -1000 m", -1000.1, 0.0, 8, true, true, false},
        {"600.0 m/s", 100.0, 600.0, 8, false, false, false},
        {"600.1 m/s", 100.0, 600.1, 8, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmFixture f;
        f.kf->navFlags_ |= 1u << 3;
        // A nonzero count and a valid fix are needed beforehand, since the checks recognise a
        // reset by the count dropping to 0 and a withdrawn fix by the flag being cleared.
        f.kf->fixCount_ = 20;
        f.kf->rtFixValid_ = 1;
        f.kf->skf_.rtAltM = c.altM;
        f.kf->skf_.rt.speed = c.speed;
        for (int sv = 1; sv <= c.usedPr; ++sv) {
            f.kf->usedPr_.Add(static_cast<uint32_t>(sv));
        }
        if (c.tight) {
            f.kf->SetTightConverge();
        }
        f.kf->CheckLimits();
        EXPECT_EQ(f.kf->FixCount() == 0, c.reset);
        EXPECT_EQ(f.Logged("<SKFNAV> Altitude limit exceeded."), c.reset);
        EXPECT_EQ(f.Logged("Speed limit exceeded. Speed="), c.speedLimit);
        EXPECT_EQ(f.kf->rtFixValid_ == 0, c.reset || c.speedLimit);
    }
}

// Small values go to the nearest step, and a value exactly halfway goes down: 1.75 becomes 1.5 and
// 1.76 becomes 2.0, just as 196 lies between 192 and 200 and becomes 192. Beyond 400 the steps are
// coarse and values go up, so 400.5 gives 3000 and 3000.1 gives 10000.
TEST(LxPeKF, reported_accuracy_steps) {
    struct Case {
        double accuracyM;
        double reported;
    } cases[] = {
        {5.5, 6.0},        {1.7, 1.5},     {1.75, 1.5},    {1.76, 2.0},
        {0.1, 0.5},        {399.0, 400.0}, {400.5, 3000},  {3000.0, 3000.0},
        {3000.1, 10000.0}, {197.0, 200.0}, {196.0, 192.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accuracyM);
        // Each value needs a new filter, because the last reported step is remembered and would
        // influence the next result.
        PmFixture f;
        EXPECT_EQ(f.kf->QuantizeEstAcc(c.accuracyM), c.reported);
    }
}

TEST(LxPeKF, reported_accuracy_holds_its_step_three_times) {
    PmFixture f;
    EXPECT_EQ(f.kf->QuantizeEstAcc(5.5), 6.0);
    // The first call set the step to 6. A value of 4.8 belongs to step 4, but three calls in a row
    // still return 6 and only the fourth changes over.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.kf->QuantizeEstAcc(4.8), 6.0) << i;
    }
    EXPECT_EQ(f.kf->QuantizeEstAcc(4.8), 4.0);
    // Outside the band of 4 (3.15 to 5.5) the new step is taken at once.
    EXPECT_EQ(f.kf->QuantizeEstAcc(9.0), 8.0);
}

// With mode 0 and bRemoveAll_ set, 5.5 is reported as 64 rather than its own step of 6. Once the
// flag is cleared, the same filter reports the plain step again, so the floor does not linger.
TEST(LxPeKF, walking_with_all_weak_signals_reports_at_least_64_m) {
    PmFixture f;
    f.kf->DynState().mode = 0;
    f.kf->bRemoveAll_ = 1;
    EXPECT_EQ(f.kf->GetReportedEstAcc(5.5), 64.0);
    f.kf->bRemoveAll_ = 0;
    EXPECT_EQ(f.kf->GetReportedEstAcc(9.0), 8.0);
}

// The error bound includes 40.0 m, while HDOP must stay below 10.0. A failed integer check blocks
// convergence even with a 10 m error and an HDOP of 1.
TEST(LxPeKF, tight_convergence_needs_all_five_conditions) {
    struct Case {
        const char* name;
        double estPosErr;
        float hdop;
        uint8_t qaFailed;
        bool tight;
    } cases[] = {
        {"EA 40.0, HDOP 9.9", 40.0, 9.9f, 0, true},
        {"EA 40.1", 40.1, 9.9f, 0, false},
        {"HDOP 10.0", 40.0, 10.0f, 0, false},
        {"integer check failed", 10.0, 1.0f, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmFixture f;
        // The time uncertainty and the six used satellites are the same in all rows, so a row can
        // fail only through the error, the HDOP or the integer check.
        f.kf->timeUncUs_ = 10;
        for (int sv = 1; sv <= 6; ++sv) {
            f.kf->AddSv(sv, -130.0f);
            f.kf->usedPr_.Add(static_cast<uint32_t>(sv));
        }
        f.kf->skf_.estPosErrM = c.estPosErr;
        f.kf->skf_.fHdop = c.hdop;
        f.kf->m_bIntQaFailed = c.qaFailed;
        f.kf->UpdateTightConverge();
        EXPECT_EQ(f.kf->bTightConvergeFlag != 0, c.tight);
        EXPECT_EQ(f.Logged("<SKFNAV> bTightConvergeFlag = true\n"), c.tight);
    }
}

// The clock starts at 100000 ms. At 105000 exactly 5000 ms have passed and the flag survives; one
// millisecond more clears it.
TEST(LxPeKF, tight_convergence_is_lost_after_five_seconds_without_good_svs) {
    PmFixture f;
    f.kf->timeUncUs_ = 10;
    f.kf->SetTightConverge();
    f.kf->bInTunnel = 1;
    for (int sv = 1; sv <= 3; ++sv) {
        f.kf->AddSv(sv, -130.0f);
        f.kf->usedPr_.Add(static_cast<uint32_t>(sv));
    }
    f.kf->lmsNow_ = 100000;
    f.kf->UpdateTightConverge();  // three good SVs: the clock restarts
    // Only the used set is emptied. The three strong measurements remain, so it is being used that
    // makes a satellite count here.
    f.kf->usedPr_.Clear();
    f.kf->lmsNow_ = 105000;
    f.kf->UpdateTightConverge();
    EXPECT_EQ(f.kf->bTightConvergeFlag, 1);
    f.kf->lmsNow_ = 105001;
    f.kf->UpdateTightConverge();
    EXPECT_EQ(f.kf->bTightConvergeFlag, 0);
    EXPECT_TRUE(f.Logged("<SKFNAV> bInTunnel and bTightConvergeFlag = false\n"));
    // Without the flag the horizontal variances keep their floor.
    EXPECT_GE(f.kf->skf_.horizontalVarM2[0], 400.0);
}

}  // namespace

namespace {

// The hold takes effect with six satellites at -150 dBm and is released once they read -130 three
// seconds later.
TEST(LxPeKF, stillness_hold_follows_weak_signals_and_lets_go) {
    posmgr::PmFixture f;
    f.kf->navFlags_ |= 1u << 3;
    f.kf->static_ = 1;
    for (int sv = 1; sv <= 6; ++sv) {
        f.kf->AddSv(sv, -150.0f);
    }
    f.kf->skf_.estPosErrM = 100.0;
    uint8_t speedAccurate = 0;
    uint8_t headingSmall = 0;
    uint32_t word = 0;
    float best = 0.0f;
    f.kf->lmsNow_ = 100000;
    EXPECT_TRUE(f.kf->CheckHold(&speedAccurate, &headingSmall, &word, &best));
    EXPECT_EQ(best, -150.0f);
    for (int sv = 1; sv <= 6; ++sv) {
        f.kf->meas_[sv - 1].signalDbm = -130.0f;
    }
    f.kf->lmsNow_ = 103000;
    EXPECT_FALSE(f.kf->CheckHold(&speedAccurate, &headingSmall, &word, &best));
    f.kf->static_ = 0;
    f.kf->lmsNow_ = 103500;
    EXPECT_FALSE(f.kf->CheckHold(&speedAccurate, &headingSmall, &word, &best));
    // With static_ cleared, the best signal comes back as -200 although the satellites still read
    // -130, so callers must not take it for a measured level.
    EXPECT_EQ(best, -200.0f);
}

}  // namespace

namespace {

// The requested mask is 100 in all rows. Tight convergence halves it to 50, also without
// satellites when the flag is set, and the tunnel row doubles it to 200.
TEST(LxPeKF, dynamic_accuracy_mask) {
    struct Case {
        const char* name;
        bool tight;
        bool flag;
        bool inTunnel;
        bool noSvs;
        uint32_t mask;
    } cases[] = {
        {"converged", true, false, false, false, 50},
        {"not converged", false, false, false, false, 100},
        {"in a tunnel off the terrain tables", true, true, true, false, 200},
        {"no SV, track steady", true, true, false, true, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        posmgr::PmFixture f;
        f.kf->SetKfPosition(0.0, -20.0, 0.0);  // open ocean
        if (c.tight) {
            f.kf->SetTightConverge();
        }
        f.kf->bInTunnel = c.inTunnel ? 1 : 0;
        if (!c.noSvs) {
            f.kf->AddSv(3, -130.0f);
        }
        EXPECT_EQ(f.kf->GetDynamicAccyMask(100, 1000, c.flag), c.mask);
        // This message belongs to the row without tight convergence; the three converged rows must
        // not log it.
        EXPECT_EQ(f.Logged("GetDynamicAccyMask: tight flag, 100"), !c.tight);
    }
}

// A periodic request's mask opens to 400 m once three used SVs fly on
// recent broadcast orbits and a frame's orbit data had time to come.
TEST(LxPeKF, dynamic_accuracy_mask_with_recent_broadcast_orbits) {
    struct Case {
        const char* name;
        int usedGps;
        int usedGlonass;
        uint32_t elapsedMs;
        bool flag;
        uint32_t mask;
    } cases[] = {
        {"three recent, after 18 s", 3, 0, 18001, false, 400},
        {"three recent, at 18 s", 3, 0, 18000, false, 100},
        {"two recent and a GLONASS SV", 2, 1, 30000, false, 100},
        {"position flag set", 3, 0, 30000, true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sky is declared first so that it is destroyed last and its hub outlives the filter
        // that points to it.
        sky::Sky sky;
        posmgr::PmFixture f;
        f.links.hub = sky.hub.get();
        // The fixture's own filter already exists when the hub link is set, so a second one is
        // built from the completed links.
        posmgr::PmKf kf(f.links);
        kf.lmsNow_ = broadcast::kToeLms - 3600000;
        for (int i = 0; i < c.usedGps; ++i) {
            kf.m_setUsedSvs.Add(static_cast<uint32_t>(i + 1));
        }
        for (int i = 0; i < c.usedGlonass; ++i) {
            kf.m_setUsedSvs.Add(static_cast<uint32_t>(52 + i));
        }
        // One tracked satellite keeps these rows apart from the case without satellites, which the
        // previous test covers.
        kf.AddSv(3, -130.0f);
        EXPECT_EQ(kf.CountRecentBe(kf.m_setUsedSvs), c.usedGps);
        // The wait must exceed 18 s: 18000 ms leaves the mask at 100 and 18001 opens it. The
        // GLONASS satellite does not count as recent, so two GPS satellites and one of those fall
        // short of three.
        EXPECT_EQ(kf.GetDynamicAccyMask(100, c.elapsedMs, c.flag), c.mask);
        EXPECT_EQ(f.Logged("<SKFNAV> VLM 3 recent BE"), c.mask == 400);
    }
}

TEST(LxPeKF, heading_sector_changes_only_beyond_its_bands) {
    posmgr::PmFixture f;
    const struct {
        double headingDeg;
        double sector;
    } steps[] = {{10.0, 0.0}, {22.0, 0.0}, {23.0, 45.0}, {60.0, 45.0}, {100.0, 90.0}};
    // One filter walks through all headings, because the current sector influences the next
    // choice. From sector 0, 22 degrees stays and 23 moves on to 45, either side of the midpoint
    // at 22.5.
    for (const auto& s : steps) {
        f.kf->SetFixedHeading(true, s.headingDeg);
        f.kf->UpdateHeadingSector();
        EXPECT_EQ(f.kf->HeadingSectorDeg(), s.sector) << s.headingDeg;
    }
}

}  // namespace
