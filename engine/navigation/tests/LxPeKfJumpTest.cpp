/*
 * Tests the filter's guards against wrong positions and wrong ranges: position jumps, gross and
 * post-fit residuals, the return of quarantined GLONASS satellites, bad long-term orbits and the
 * multipath timer. The range tests plant a residual per SV in the fixture, call one method and
 * read the set, health state or log line it leaves. MeasurementQA feeds both the request that
 * GetSvResetSet hands out and the health table whose states RTIRehabilitation can lift. It judges
 * ranges only once there is a usable fix, so fixCount_ and bPosUsable have to be set before a
 * finding can be expected.
 */
#include <gtest/gtest.h>

#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/tests/KfQaTestSupport.h"

using kfqa::QaFixture;

// With dyn 0 the limit is 30 m; with dyn 1 it is 50 m at 0.5 m/s and 100 m at 1.5 m/s, so the same
// 60 m step is a jump in one row and normal in the other. A tunnel hold suspends the check for dyn
// 1 but not for dyn 0.
TEST(LxPeKfJump, jump_limit_follows_dynamics_speed_and_tunnel) {
    struct Case {
        int32_t dyn;
        uint8_t speedValid;
        double speedMps;
        int16_t tunnelHold;
        double moveM;
        int jump;
        double reported;  // negative: the distance moved
    } cases[] = {
        {0, 0, 0.0, 0, 29.9, 0, -1.0},                                  // within the walking limit
        {0, 0, 0.0, 0, 30.1, 1, -1.0},  {1, 1, 0.5, 0, 60.0, 1, -1.0},  // slow in the city: 50 m
        {1, 1, 1.5, 0, 60.0, 0, -1.0},                                  // faster: 100 m
        {2, 0, 0.0, 0, 100.5, 1, -1.0}, {1, 0, 0.0, 3, 500.0, 0, 0.0},  // tunnel hold: no check
        {0, 0, 0.0, 3, 500.0, 1, -1.0},  // a pedestrian is still judged
    };
    for (const Case& c : cases) {
        QaFixture f;
        f.kf->m_eDyn = c.dyn;
        f.kf->skf_.rtSpeedValid = c.speedValid;
        f.kf->skf_.rtSpeedMps = c.speedMps;
        f.kf->m_cTunnelHold = c.tunnelHold;
        // The negative distance puts the last good position south of the reference point, so the
        // fix lies moveM north of it.
        kfqa::NorthOf(37.5, 127.0, -c.moveM, f.kf->m_lastGoodLla);
        f.kf->m_lastGoodLla[2] = 40.0;
        // No distance can be -5.0, so the 0.0 expected in the tunnel row proves that the output is
        // written even when no check is made.
        double d = -5.0;
        EXPECT_EQ(f.kf->isPosJumpDetected(&d, 0), c.jump) << c.dyn << " " << c.moveM;
        if (c.reported >= 0.0) {
            EXPECT_DOUBLE_EQ(d, c.reported);
        } else {
            EXPECT_NEAR(d, c.moveM, 0.2);
        }
        EXPECT_EQ(f.Logged("<SKFNAV> isPosJumpDetected large jump:"), c.jump == 1);
    }
    QaFixture q;
    kfqa::NorthOf(37.5, 127.0, -200.0, q.kf->m_lastGoodLla);
    double d = 0.0;
    // A second argument of 1 silences the log but keeps the verdict; 200 m is beyond each limit in
    // the table.
    EXPECT_EQ(q.kf->isPosJumpDetected(&d, 1), 1);
    EXPECT_FALSE(q.Logged("large jump"));
}

// Bad and suspect are separate findings. Above 1000 m a range is bad even after one fix and, for
// GLONASS, suspect as well, while exactly 1000.0 m is neither. A 500 m residual can only make a
// suspect, and that takes both bTightConvergeFlag and more than 60 fixes: 61 is enough, 60 is not.
TEST(LxPeKfJump, measurement_check_resets_gross_ranges_and_reports_glonass_suspects) {
    struct Case {
        int sv;
        double residM;
        uint32_t fixes;
        uint8_t tight;
        bool bad;
        bool suspect;
    } cases[] = {
        {7, 2000.0, 100, 1, true, false},  // GPS: channel reset, never a suspect
        {55, 500.0, 61, 1, false, true},  {55, 500.0, 60, 1, false, false},
        {55, 500.0, 61, 0, false, false}, {55, 1000.5, 1, 0, true, true},
        {55, 1000.0, 1, 0, false, false},
    };
    for (const Case& c : cases) {
        QaFixture f;
        f.kf->m_setMeasSvs.Add(static_cast<uint32_t>(c.sv));
        f.msmt.AddRecords({c.sv});
        // The residual is negative, so the check has to compare its size; a signed comparison
        // would find nothing in any row.
        f.filter.prs[static_cast<uint16_t>(c.sv)] = {0, -c.residM};
        f.kf->fixCount_ = c.fixes;
        f.kf->skf_.rt.bPosUsable = 1;
        f.kf->bTightConvergeFlag = c.tight;
        f.kf->MeasurementQA();
        EXPECT_TRUE(f.filter.lastAllowPrevious);
        EXPECT_EQ(f.kf->m_setBadMeasSvs.IsNotMember(static_cast<uint32_t>(c.sv)) == 0, c.bad)
            << c.sv << " " << c.residM;
        // A connected device holds a detected satellite as a filter suspect
        // until an integrity report or the filter clears it.
        EXPECT_EQ(f.asst.health.GetState(2, 4), c.suspect ? KF_SUSPECT : SAT_USABLE)
            << c.sv << " " << c.residM;
        // SV 55 is number 4 of constellation 2 in the health table, hence "2  4" in the message.
        EXPECT_EQ(f.Logged("SVHM: Detected 2  4\n"), c.suspect) << c.sv << " " << c.residM;
    }
}

// GetSvResetSet empties the request as it returns it, so a second read finds nothing until another
// MeasurementQA run finds SV 7 wrong again. SV 9, only 20 m off, goes through the same runs and
// stays out.
TEST(LxPeKfJump, a_grossly_wrong_range_asks_once_for_its_channel_to_be_reset) {
    QaFixture f;
    for (uint32_t sv : {7u, 9u}) {
        f.kf->m_setMeasSvs.Add(sv);
    }
    f.msmt.AddRecords({7, 9});
    f.filter.prs[7] = {0, -2500.0};
    f.filter.prs[9] = {0, -20.0};
    f.kf->MeasurementQA();
    EXPECT_TRUE(f.kf->GetSvResetSet().IsEmpty()) << "no fix yet: no range is judged";
    f.kf->fixCount_ = 5;
    f.kf->skf_.rt.bPosUsable = 1;
    f.kf->MeasurementQA();
    const LxSet96 reset = f.kf->GetSvResetSet();
    EXPECT_EQ(reset.Count(), 1);
    EXPECT_EQ(reset.IsNotMember(7), 0) << "the channel of the wrong range restarts";
    EXPECT_TRUE(f.kf->GetSvResetSet().IsEmpty()) << "a channel is reset once per finding";
    f.kf->MeasurementQA();
    EXPECT_EQ(f.kf->GetSvResetSet().IsNotMember(7), 0) << "found wrong again, reset again";
}

// The limit tightens as more satellites are used: 100.5 m is marked with three, 40.5 m with four,
// 20.5 m with five and 10.5 m with six. Multipath loosens it, so that with five satellites 20.5 m
// is kept and 30.5 m is marked.
TEST(LxPeKfJump, post_fit_residuals_mark_ranges_far_beyond_the_used_geometry) {
    struct Case {
        int usedSvs;
        uint8_t mpath;
        int32_t dyn;
        uint32_t filterAgeMs;
        double residM;
        bool large;
    } cases[] = {
        {3, 0, 0, 0, 100.5, true},      {3, 0, 0, 0, 100.0, false},  // at the threshold: kept
        {4, 0, 0, 0, 40.5, true},       {5, 0, 0, 0, 20.5, true},   {5, 1, 0, 0, 20.5, false},
        {5, 1, 0, 0, 30.5, true},       {6, 0, 0, 0, 10.5, true},   {8, 0, 0, 0, -500.0, false},
        {6, 0, 1, 59999, 10.5, true},    // a city receiver is judged in its first minute
        {6, 0, 1, 60000, 500.0, false},  // and by the filter's own screening after it
        {6, 0, 2, 0, 500.0, false},      // a driver never is
    };
    for (const Case& c : cases) {
        QaFixture f;
        const uint16_t sv = 11;
        f.msmt.current.Add(sv);
        f.kf->measPresent_[sv - 1] = 1;
        // Half of the 1e-6 s that the next test treats as too noisy, so this range is judged.
        f.kf->meas_[sv - 1].prSigmaS = 5e-7;
        f.filter.prs[sv] = {0, c.residM};
        for (int i = 0; i < c.usedSvs; ++i) {
            // The used satellites are numbered from 20, so SV 11 is not among them: a range the
            // fix did not use is judged as well.
            f.kf->usedPr_.Add(static_cast<uint32_t>(20 + i));
        }
        f.kf->m_bMpath = c.mpath;
        f.kf->dyn_.mode = c.dyn;
        f.kf->skfStartLms_ = 1000000;
        // The age is lmsNow_ minus skfStartLms_. For dyn 1 the first minute ends exactly at 60000
        // ms, which is no longer judged, while 59999 ms still is.
        f.kf->lmsNow_ = 1000000 + c.filterAgeMs;
        f.kf->ComputeAllResids();
        EXPECT_EQ(f.kf->m_setLargeResid.IsNotMember(sv) == 0, c.large)
            << c.usedSvs << " " << c.residM << " " << c.dyn;
        EXPECT_TRUE(f.Logged("<SKFNAV> Post-Fit Resids SvId: 11 "));
    }
}

// Four SVs with the same 900 m residual each drop out for a different reason, so any of them in
// the set would point to its guard. SVs 1 and 2 are passed over without a post-fit line, whereas
// SVs 3 and 4 leave an error message.
TEST(LxPeKfJump, post_fit_residuals_skip_noisy_unmeasured_and_failing_ranges) {
    QaFixture f;
    for (uint16_t sv : {1, 2, 3, 4}) {
        f.msmt.current.Add(sv);
        f.filter.prs[sv] = {0, 900.0};
    }
    for (uint16_t sv : {1, 3, 4}) {
        f.kf->measPresent_[sv - 1] = 1;
        f.kf->meas_[sv - 1].prSigmaS = 5e-7;
    }
    f.kf->meas_[0].prSigmaS = 1e-6;  // too noisy to judge
    f.filter.prs[3] = {LxPeZrhCalc::kFailed, 900.0};
    // With no entry in prs the measurement cannot be packed, which is the error expected for SV 4.
    f.filter.prs.erase(4);
    f.kf->ComputeAllResids();  // 2 has no measurement
    EXPECT_TRUE(f.kf->m_setLargeResid.IsEmpty());
    EXPECT_TRUE(f.Logged("<SKFNAV> ComputeAllResids: err from ComputeZRH(SvId:3 stat:2)\n"));
    EXPECT_TRUE(f.Logged("<SKFNAV> ComputeAllResids: err from PackSkfMeas_PR_SvId, SvId 4\n"));
    EXPECT_FALSE(f.Logged("Post-Fit Resids SvId: 01"));
    EXPECT_FALSE(f.Logged("Post-Fit Resids SvId: 02"));
}

// Each of the five SVs meets a different obstacle before its residual could count. SVs 1 and 2 are
// turned away by the rejected and excluded sets even though their 5000 m would be gross.
TEST(LxPeKfJump, measurement_check_skips_rejected_unrecorded_and_failing_satellites) {
    QaFixture f;
    for (uint32_t sv : {1u, 2u, 3u, 4u, 5u}) {
        f.kf->m_setMeasSvs.Add(sv);
    }
    f.msmt.AddRecords({1, 2, 3, 5});
    f.kf->m_setFilterRejected.Add(1);
    f.kf->m_setExcludedSvs.Add(2);
    for (uint16_t sv = 1; sv <= 4; ++sv) {
        f.filter.prs[sv] = {0, 5000.0};
    }
    f.filter.prs[3] = {LxPeZrhCalc::kFailed, 5000.0};
    f.kf->fixCount_ = 5;
    // Without a usable fix no range would be judged, and the empty set below would prove nothing.
    f.kf->skf_.rt.bPosUsable = 1;
    f.kf->MeasurementQA();  // 4 has no record, 5 does not pack
    EXPECT_TRUE(f.kf->m_setBadMeasSvs.IsEmpty());
    EXPECT_TRUE(f.Logged("<SKFNAV> MeasurementQA: err from ComputeZRH(SvId:3 stat:2)\n"));
    EXPECT_TRUE(f.Logged("<SKFNAV> MeasurementQA: err from PackSkfMeas_PR_SvId, SvId 5\n"));
    // A missing record is passed over without a message, unlike a range that fails to pack.
    EXPECT_FALSE(f.Logged("SvId 4"));
}

namespace {

// The health table's index of a GLONASS slot.
int Slot(uint32_t slot) {
    return LxPeSvHealthMgr::Index(2, slot);
}

}  // namespace

// A state is lifted when eight satellites are used and the residual is below 15 m: 14.9 passes,
// 15.0 does not, and seven satellites are too few even at 1 m. States 3 and 4 go back to 0, while
// state 2 is left as it is.
TEST(LxPeKfJump, quiet_fix_readmits_quarantined_glonass_satellites) {
    struct Case {
        int usedSvs;
        uint8_t state;
        double residM;
        uint8_t expected;
    } cases[] = {
        {8, 4, 14.9, 0},  // quarantine lifted
        {8, 3, 14.9, 0},  // suspect lifted
        {8, 4, 15.0, 4},  // not small enough
        {7, 4, 1.0, 4},   // too few satellites to judge
        {8, 2, 1.0, 2},   // a state the check leaves alone
    };
    for (const Case& c : cases) {
        QaFixture f;
        for (int sv = 1; sv <= c.usedSvs; ++sv) {
            f.kf->m_setUsedSvs.Add(static_cast<uint32_t>(sv));
        }
        f.kf->skf_.cNbSKFSats = static_cast<int8_t>(c.usedSvs);
        for (int i = 0; i < c.usedSvs; ++i) {
            // Residuals alternating between 10 and -10 m still count as a quiet fix; the 120 m
            // further down does not.
            f.kf->m_aPostResid[i].dZ = i % 2 == 0 ? 10.0 : -10.0;
        }
        f.kf->m_bRtiCheck = 1;
        f.msmt.second.Add(60);
        f.msmt.second.Add(5);  // GPS: never a candidate
        f.msmt.AddRecords({5, 60});
        f.msmt.records[60].time = -1;
        f.filter.prs[60] = {0, c.residM};
        f.filter.prs[5] = {0, 0.0};
        // SV 60 is GLONASS slot 9; slot 5 is quarantined but not measured.
        ASSERT_TRUE(f.asst.health.CompareAndSetState(Slot(9), SAT_USABLE, c.state));
        // The state changes only if the slot holds the expected old one, so the assertion also
        // confirms that it started as usable.
        ASSERT_TRUE(f.asst.health.CompareAndSetState(Slot(5), SAT_USABLE, QUARANTINE));
        f.kf->RTIRehabilitation();
        EXPECT_EQ(f.asst.health.GetState(2, 9), c.expected) << c.usedSvs << " " << c.residM;
        EXPECT_EQ(f.asst.health.GetState(2, 5), QUARANTINE);
        if (c.expected == 0) {
            EXPECT_TRUE(f.filter.lastFirstEpoch);
            EXPECT_TRUE(
                f.Logged("<SKFNAV> RTIRehabilitation: Svid:60 chg from "
                         "SV_HLTH_QUARANTINE to SV_HLTH_SAT_USABLE.\n"));
        }
    }
    // A noisy fix rehabilitates nothing; nor does an unusable ephemeris.
    QaFixture f;
    for (uint32_t sv = 1; sv <= 8; ++sv) {
        f.kf->m_setUsedSvs.Add(sv);
    }
    f.kf->skf_.cNbSKFSats = 8;
    f.kf->m_aPostResid[0].dZ = 120.0;
    f.kf->m_bRtiCheck = 1;
    f.msmt.second.Add(60);
    f.msmt.AddRecords({60});
    f.filter.prs[60] = {0, 1.0};
    ASSERT_TRUE(f.asst.health.CompareAndSetState(Slot(9), SAT_USABLE, QUARANTINE));
    f.kf->RTIRehabilitation();
    EXPECT_EQ(f.asst.health.GetState(2, 9), QUARANTINE);
    // The fix is quiet again, so the ephemeris status of slot 9 is now the one thing that holds
    // the satellite back.
    f.kf->m_aPostResid[0].dZ = 1.0;
    f.asst.glnEph.status[9] = LX_EPH_STATUS_NONE;
    f.kf->RTIRehabilitation();
    EXPECT_EQ(f.asst.health.GetState(2, 9), QUARANTINE);
    // Nor without GLONASS time.
    f.asst.glnEph.status.clear();
    // The ephemeris fault was cleared on the line before, which leaves the missing time as the
    // only obstacle.
    f.asst.time.ClearGlnsTime();
    f.kf->RTIRehabilitation();
    EXPECT_EQ(f.asst.health.GetState(2, 9), QUARANTINE);
}

// SVs are turned into a constellation and a number: 53 becomes (2,2), 54 becomes (2,3) and 40
// becomes (1,8). SV 71 has no such pair and must not be logged as (0,0).
TEST(LxPeKfJump, bad_long_term_orbit_is_reported_with_its_file_id) {
    QaFixture f;
    f.kf->OnBadXeoSv(53);  // before any file: the id reads as zero
    EXPECT_TRUE(f.Logged("Bad Xeo for sv (2,2). Xeo id=0\n"));
    // The log prints the id in decimal: 1 * 16777216 + 2 * 65536 + 3 * 256 + 4 = 16909060.
    f.asst.SetXeoId(0x01020304);
    f.kf->OnBadXeoSv(54);
    EXPECT_TRUE(f.asst.XeoBad(2, 3));
    // The filter's finding goes to the high-residual set, not the set of
    // predictions found bad against broadcast ephemeris.
    EXPECT_TRUE(f.asst.xeo.GetBlock(2).badResidual.IsNotMember(3) == 0);
    EXPECT_TRUE(f.asst.xeo.GetBlock(2).badBroadcast.IsNotMember(3) != 0);
    EXPECT_TRUE(f.Logged("<SKFNAV> Xeo QA alert! Bad Xeo for sv (2,3). Xeo id=16909060\n"));
    // The same ending occurs in two log lines, one of them the "Xeo QA alert!" above, so the count
    // is 2.
    EXPECT_EQ(f.engine.host.CountLogged("Bad Xeo for sv (2,3). Xeo id=16909060\n"), 2u);
    f.kf->OnBadXeoSv(40);  // SBAS 8: a number, marked like the others
    EXPECT_TRUE(f.asst.XeoBad(1, 8));
    f.kf->OnBadXeoSv(71);  // no per-constellation number
    EXPECT_FALSE(f.Logged("Bad Xeo for sv (0,0)"));
}

// While multipath is present, each call moves m_lmsMpathSeen to the current epoch, which restarts
// the three minutes. The limit is strict: 230000 - 50000 is exactly 180000 ms and not yet quiet,
// one millisecond more is.
TEST(LxPeKfJump, multipath_quiet_after_three_minutes) {
    QaFixture f;
    f.kf->m_bMpath = 1;
    f.kf->m_lmsEpoch = 50000;
    f.kf->UpdateMpathQuiet();
    EXPECT_EQ(f.kf->m_bMpathQuiet, 0);
    EXPECT_EQ(f.kf->m_lmsMpathSeen, 50000u);
    f.kf->m_bMpath = 0;
    f.kf->m_lmsEpoch = 230000;
    f.kf->UpdateMpathQuiet();
    EXPECT_EQ(f.kf->m_bMpathQuiet, 0);
    f.kf->m_lmsEpoch = 230001;
    f.kf->UpdateMpathQuiet();
    EXPECT_EQ(f.kf->m_bMpathQuiet, 1);

    // Multipath seen within the first second of the clock counts as quiet;
    // the filter-driven track leaves the flag alone.
    QaFixture g;
    g.kf->m_bMpath = 1;
    g.kf->m_lmsEpoch = 500;
    g.kf->UpdateMpathQuiet();
    EXPECT_EQ(g.kf->m_bMpathQuiet, 1);
    g.kf->m_bTsFromKf = 1;
    // Cleared by hand because the call before set it; the same inputs would set it again if
    // m_bTsFromKf did not prevent that.
    g.kf->m_bMpathQuiet = 0;
    g.kf->UpdateMpathQuiet();
    EXPECT_EQ(g.kf->m_bMpathQuiet, 0);
}
