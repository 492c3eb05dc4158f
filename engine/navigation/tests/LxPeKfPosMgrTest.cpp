#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/navigation/LxExtSensSlog.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/tests/ExtPosRecord.h"
#include "engine/navigation/tests/PosMgrTestSupport.h"

namespace {

using posmgr::PmFixture;
using posmgr::SyntheticEpoch;

// Positions of the markers in the log, in the order given; -1 when missing.
std::vector<long> Positions(const std::string& log, const std::vector<std::string>& markers) {
    std::vector<long> out;
    size_t from = 0;
    for (const std::string& m : markers) {
        const size_t at = log.find(m, from);
        out.push_back(at == std::string::npos ? -1 : static_cast<long>(at));
        if (at != std::string::npos) {
            from = at;
        }
    }
    return out;
}

TEST(LxPeKF, position_manager_runs_its_steps_in_order_and_logs_the_fix) {
    SyntheticEpoch e;
    e.Start();
    // A stored accurate position at the truth from a minute ago: the young
    // filter is pulled toward it.
    e.kf->AddRecentPos({e.truth.lla.latDeg, e.truth.lla.lonDeg, 0.0, 5.0, 5.0}, 2200,
                       e.msmt.lms - 60000);
    e.sky.engine.host.log.clear();

    LxPePosSolution fix;
    e.kf->KFComputePosition(&fix);
    e.kf->LogFixLine(fix);

    ASSERT_EQ(e.seqSkf.IsValid(), 1);
    EXPECT_LT(e.ErrorM(), 10.0);
    EXPECT_EQ(e.kf->usedPr_.Count(), e.svs.size());
    const std::vector<std::string> order = {
        "<SKFNAV>TunnelLogic StrongSats=",  // tunnel logic, then the SKF manager
        "LX102 {",
        "<SKFNAV> FDI",  // fault detection after the update
        "<SKFNAV> Apply APS: Lat/Lon: ",
        "<SKFNAV> intQA after fixing ints",
        "<SKFNAV> SM ",  // the stationary decision of the output filter
        "<SKFNAV> m_stSKF.rt [",
        "<SKFNAV_RS> m_stSKF_rt:",
        "<SKFNAV> AAPTAE",  // the accurate-position recorder after the fix
        "LX006 Lat=",
        "************ FIX:2, LMS:",
    };
    const std::vector<long> at = Positions(e.Log(), order);
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_GE(at[i], 0);
    }
    EXPECT_TRUE(e.sky.engine.host.Logged(" Valid\n"));
    EXPECT_EQ(e.kf->FixCount(), 2u);
    // The fix carries the solution that the update left in the real-time
    // record: the SKF position.
    EXPECT_NEAR(fix.latitudeDeg, e.seqSkf.GetLla()[0], 1e-9);
    EXPECT_NEAR(fix.longitudeDeg, e.seqSkf.GetLla()[1], 1e-9);
    EXPECT_FALSE(e.sky.engine.host.Logged("Bumped"));
}

TEST(LxPeKF, filter_update_reaches_the_fix_as_a_valid_position) {
    // The output step fills the solution from the real-time record: the
    // update's fix-valid byte and the epoch's used SVs must get there.
    SyntheticEpoch e;
    e.Start();
    LxPePosSolution fix;
    e.kf->KFComputePosition(&fix);
    ASSERT_EQ(e.seqSkf.IsValid(), 1);
    EXPECT_EQ(fix.fixValid, 1);
    EXPECT_EQ(fix.kind, 2u);
    EXPECT_EQ(fix.svsUsed, e.svs.size());
    const double errorM =
        lxpe_LlaDistance2d(LxPeLla{fix.latitudeDeg, fix.longitudeDeg, 0.0}, e.truth.lla);
    EXPECT_LT(errorM, 10.0);
    EXPECT_GE(fix.estimatedAccuracyM, errorM);
    // A valid fix carries the geoid separation that its sea-level height
    // is reported with.
    EXPECT_FLOAT_EQ(LxGeoidModel(0.25f).GetSeparation(static_cast<float>(fix.latitudeDeg),
                                                      static_cast<float>(fix.longitudeDeg)),
                    static_cast<float>(fix.geoBoxValue));
    EXPECT_NE(0.0, fix.geoBoxValue);
}

TEST(LxPeKF, without_valid_time_or_an_outside_position_the_filter_is_left_alone) {
    SyntheticEpoch e;
    e.Start();
    e.time.SetUnknown();
    LxPePosSolution fix;
    e.kf->KFComputePosition(&fix);
    EXPECT_FALSE(e.sky.engine.host.Logged("<SKFNAV>TunnelLogic"));
    EXPECT_FALSE(e.sky.engine.host.Logged("<SKFNAV> AAPTAE"));
    EXPECT_EQ(fix.fixValid, 0);
    EXPECT_EQ(e.kf->FixCount(), 1u);
}

TEST(LxPeKF, covariance_bump_when_pseudoranges_arrive) {
    struct Case {
        const char* name;
        uint8_t prevMax;
        int nPr;
        float hdop;
        uint8_t multipath;
        bool bumped;
    } cases[] = {
        {"3 to 4", 3, 4, 1.0f, 0, true},
        {"5 to 7, HDOP 5.0", 5, 7, 5.0f, 0, false},
        {"5 to 7, HDOP 5.1", 5, 7, 5.1f, 0, true},
        {"5 to 7, HDOP 5.1 with multipath", 5, 7, 5.1f, 1, false},
        {"6 to 8", 6, 8, 9.0f, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmFixture f;
        f.kf->prevMaxPr_ = c.prevMax;
        f.kf->counts_.nPr = c.nPr;
        f.kf->skf_.fHdop = c.hdop;
        f.kf->m_bMpath = c.multipath;
        f.kf->fixCount_ = 12;
        EXPECT_EQ(f.kf->BumpCovariance(), c.bumped);
        EXPECT_EQ(f.kf->FixCount(), c.bumped ? 0u : 12u);
        EXPECT_EQ(f.Logged("<SKFNAV> Bumped kF.P x,y,x,bc because"), c.bumped);
        EXPECT_EQ(f.kf->prevMaxPr_, c.nPr > c.prevMax ? c.nPr : c.prevMax);
    }
}

// A bump sets the fix count to 0; the next epoch restarts the filter from
// its start position. Without one (start mode 0) the filter would neither
// restart nor update again: the bump gives it its own position as start.
TEST(LxPeKF, bump_without_a_start_position_leaves_one_to_restart_from) {
    struct Case {
        const char* name;
        uint32_t mode;
        uint32_t fixes;
        uint32_t startMode;  // afterwards
        double startLatDeg;
    } cases[] = {
        {"no start, fixes made", SKF_AUTO, 12, SKF_EST, 48.5},
        {"stored start kept", SKF_NVRAM, 12, SKF_NVRAM, 47.0},
        {"no fix yet: nothing to start from", SKF_AUTO, 0, SKF_AUTO, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmFixture f;
        LxPeKfInitPos& w = f.kf->config_.workingInitPos;
        w = LxPeKfInitPos();
        if (c.mode != SKF_AUTO) {
            w.latDeg = 47.0;
        }
        w.mode = c.mode;
        f.kf->skf_.rtLatDeg = 48.5;
        f.kf->skf_.rtLonDeg = 11.0;
        f.kf->prevMaxPr_ = 3;
        f.kf->counts_.nPr = 4;
        f.kf->fixCount_ = c.fixes;
        ASSERT_TRUE(f.kf->BumpCovariance());
        EXPECT_EQ(f.kf->FixCount(), 0u);
        EXPECT_EQ(w.mode, c.startMode);
        EXPECT_EQ(w.latDeg, c.startLatDeg);
    }
}

TEST(LxPeKF, bumped_epoch_only_resets_the_epoch_bookkeeping) {
    SyntheticEpoch e;
    e.Start();
    e.kf->prevMaxPr_ = 3;
    e.sky.engine.host.log.clear();
    e.kf->PosManagerKF();
    EXPECT_TRUE(e.sky.engine.host.Logged("<SKFNAV> Bumped kF.P x,y,x,bc because 3 8"));
    EXPECT_FALSE(e.sky.engine.host.Logged("TunnelLogic"));
    EXPECT_FALSE(e.sky.engine.host.Logged("LX102"));
    EXPECT_EQ(e.seqSkf.IsValid(), 0);
}

// Failed integer checks of a poor start raise the vetter counter, which
// keeps low-power tracking off while it is 6 or more: each later epoch whose
// SKF update vetted its pseudoranges, with six SVs or more, takes one off.
// An epoch without an update (here a covariance bump) takes nothing off.
TEST(LxPeKF, vetted_updates_bring_the_vetter_counter_down_again) {
    SyntheticEpoch e;
    e.Start();
    // The integer check passed since: the epochs do not ask it again.
    e.kf->m_bIntQaPassed = 1;
    LxPeKfDynState& d = e.kf->DynState();
    d.vetter = 10;
    e.sky.engine.host.log.clear();
    for (uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        e.Measure(broadcast::kToeLms + i * 1000);
        e.kf->PosManagerKF();
        ASSERT_EQ(e.seqSkf.IsValid(), 1);
        ASSERT_EQ(e.kf->m_bIntQaFailed, 0);
        // The check lets the filter's first update through unvetted.
        EXPECT_EQ(d.vetter, i == 0 ? 10 : 10 - static_cast<int>(i));
    }
    EXPECT_TRUE(e.sky.engine.host.Logged("PMM::pe vetter:9s completed\n"));

    e.Measure(broadcast::kToeLms + 5000);
    e.kf->prevMaxPr_ = 3;
    e.kf->PosManagerKF();
    ASSERT_TRUE(e.sky.engine.host.Logged("<SKFNAV> Bumped kF.P"));
    EXPECT_EQ(d.vetter, 6);
    EXPECT_EQ(d.vetterCompleted, 0);
}

TEST(LxPeKF, clock_bias_renormalises_to_whole_milliseconds) {
    struct Case {
        const char* name;
        double biasMs;
        double expectMs;
        int k;
    } cases[] = {
        {"1.5 ms", 1.5, 0.5, -1},
        {"-0.2 ms", -0.2, 0.8, 1},
        {"0.7 ms stays", 0.7, 0.7, 0},
        {"3.25 ms", 3.25, 0.25, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmFixture f;
        f.kf->skf_.clockBiasM = c.biasMs * LxPeKF::kLightMsM;
        f.kf->skf_.dts = 10;
        f.kf->savedDts_ = 20;
        f.kf->tracks_[3].prIntMs = 70;
        f.kf->tracks_[4].prIntMs = -1;
        f.kf->RenormClockMs();
        EXPECT_NEAR(f.kf->skf_.clockBiasM, c.expectMs * LxPeKF::kLightMsM, 1e-6);
        EXPECT_EQ(f.kf->tracks_[3].prIntMs, 70 + c.k);
        EXPECT_EQ(f.kf->tracks_[4].prIntMs, -1);
        EXPECT_EQ(f.kf->skf_.dts, 10 - c.k);
        EXPECT_EQ(f.kf->savedDts_, 20 - c.k);
    }
}

TEST(LxPeKF, update_after_a_whole_millisecond_renormalisation_stays_on_the_position) {
    // A receiver clock 0.2 ms behind: the first update leaves a negative bias,
    // which the manager moves into the whole milliseconds of every range and
    // the time offset. The next update must see the same ranges.
    SyntheticEpoch e;
    e.truth.clockBiasM = -0.2 * LxPeKF::kLightMsM;
    sky::MakeEpoch(e.sky, e.msmt, e.truth, e.svs, broadcast::kToeLms);
    for (uint8_t sv : e.svs) {
        const LxPeNavSvRange& r = e.msmt.ranges.at(sv);
        e.kf->tracks_[sv - 1].rangeM = r.subMsRangeM;
        e.kf->tracks_[sv - 1].rangeMs = r.subMsRangeM / LxPeKF::kLightMsM;
    }
    e.Start();
    const int32_t intMs = e.kf->tracks_[e.svs[0] - 1].prIntMs;
    e.kf->PosManagerKF();
    ASSERT_EQ(e.seqSkf.IsValid(), 1);
    EXPECT_EQ(e.kf->tracks_[e.svs[0] - 1].prIntMs, intMs + 1) << "renormalised by one ms";
    EXPECT_NEAR(e.kf->skf_.clockBiasM, 0.8 * LxPeKF::kLightMsM, 50.0);
    EXPECT_NEAR(e.seqSkf.AccumulatedBiasM(), e.kf->skf_.clockBiasM, 1e-6);
    EXPECT_EQ(e.seqSkf.AccumulatedTimeOffsetMs(), e.kf->skf_.dts);

    e.kf->PosManagerKF();
    EXPECT_EQ(e.seqSkf.IsValid(), 1);
    EXPECT_EQ(e.kf->usedPr_.Count(), e.svs.size()) << "no range rejected after the shift";
    EXPECT_LT(e.ErrorM(), 10.0);
}

TEST(LxPeKF, a_started_filter_takes_the_time_tag_correction_as_its_time_offset) {
    // A coarse-time start: the receiver's time tags run 827 ms ahead of the
    // satellites' time, and the filter's time measurement says so to 10 us.
    // Its first update starts from that correction, not from the zero it
    // was left at, and places the satellites where they were.
    constexpr int32_t kTagErrorMs = 827;
    SyntheticEpoch e;
    e.truth.timeTagErrorMs = kTagErrorMs;
    sky::MakeEpoch(e.sky, e.msmt, e.truth, e.svs, broadcast::kToeLms);
    e.kf->lmsNow_ = e.msmt.lms;
    e.kf->dts_ = kTagErrorMs;
    e.Start();
    e.kf->PosManagerKF();
    ASSERT_EQ(e.seqSkf.IsValid(), 1);
    EXPECT_EQ(e.seqSkf.AccumulatedTimeOffsetMs(), kTagErrorMs);
    EXPECT_EQ(e.kf->skf_.dts, kTagErrorMs);
    EXPECT_LT(e.ErrorM(), 10.0);
}

TEST(LxPeKF, used_set_takes_the_pseudoranges_back_for_the_next_run) {
    PmFixture f;
    f.kf->AddSv(3, -130.0f);
    f.kf->AddSv(7, -130.0f);
    f.kf->AddSv(9, -130.0f);
    f.kf->tracks_[2].status |= LxPeKfSvTrack::kPrExcluded | LxPeKfSvTrack::kRrExcluded;
    f.kf->tracks_[6].status &= ~LxPeKfSvTrack::kPrWanted;
    f.kf->tracks_[6].status |= LxPeKfSvTrack::kPrExcluded;
    f.kf->tracks_[8].status &= ~LxPeKfSvTrack::kPrAvailable;
    LxSet96 only7;
    only7.Add(7);
    LxSet96 out;
    f.kf->BuildUsedSetWith(&out, only7, 3);
    EXPECT_EQ(out.Count(), 2);
    EXPECT_EQ(out.IsNotMember(3), 0);
    EXPECT_EQ(out.IsNotMember(7), 0);
    EXPECT_NE(f.kf->Status(7) & LxPeKfSvTrack::kPrWanted, 0u);
    EXPECT_EQ(f.kf->Status(3) & (LxPeKfSvTrack::kPrExcluded | LxPeKfSvTrack::kRrExcluded), 0u);
    EXPECT_NE(out.IsNotMember(9), 0);
}

TEST(LxPeKF, glonass_channel_biases_need_five_gps_residuals_and_a_started_channel) {
    struct Case {
        const char* name;
        int gpsResiduals;
        double phw;
        bool updated;
    } cases[] = {
        {"four GPS residuals", 4, 1.0, false},
        {"five GPS residuals", 5, 1.0, true},
        {"channel never started", 5, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmFixture f;
        KfTestTime time{2200, 0, 2000000};
        f.links.time = &time.manager;
        f.kf = std::make_unique<posmgr::PmKf>(f.links);
        int n = 0;
        for (int sv = 1; sv <= c.gpsResiduals; ++sv) {
            f.kf->m_aPostResid[n].svId = static_cast<int8_t>(sv);
            f.kf->m_aPostResid[n++].dZ = 1.0;
        }
        f.kf->m_aPostResid[n].svId = 55;  // channel index 3
        f.kf->m_aPostResid[n].dZ = 4.0;
        f.kf->m_aPostResid[n++].r = 1.0;
        f.kf->skf_.cNbSKFSats = static_cast<int8_t>(n);
        f.kf->glns_.phw[3] = c.phw;
        f.kf->glns_.dhw[3] = 0.0;
        f.kf->EstimateGlnsIcBias();
        if (c.updated) {
            // No covariance: R is the residual's own variance, so K = 1/2.
            EXPECT_DOUBLE_EQ(f.kf->glns_.dhw[3], 2.0);
            EXPECT_DOUBLE_EQ(f.kf->glns_.phw[3], 0.5);
            // The store keeps the update for the next start, with its
            // GPS time in seconds.
            uint32_t fct = 0;
            double dhw = 0.0;
            double phw = 0.0;
            ASSERT_TRUE(f.icBias.Get(3, &fct, &dhw, &phw));
            EXPECT_EQ(fct, 2200u * 604800u);
            EXPECT_DOUBLE_EQ(dhw, 2.0);
            EXPECT_DOUBLE_EQ(phw, 0.5);
            EXPECT_TRUE(f.Logged("<SKFNAV> Glns icBias:  SvId:55  idx: 3  Dhw:+2.00"));
        } else {
            EXPECT_EQ(f.kf->glns_.dhw[3], 0.0);
            EXPECT_FALSE(f.icBias.IsSet(3));
        }
    }
}

TEST(LxPeKF, glonass_bias_variance_never_falls_below_the_process_noise) {
    PmFixture f;
    KfTestTime time{2200, 0, 2000000};
    f.links.time = &time.manager;
    f.kf = std::make_unique<posmgr::PmKf>(f.links);
    for (int sv = 1; sv <= 5; ++sv) {
        f.kf->m_aPostResid[sv - 1].svId = static_cast<int8_t>(sv);
    }
    f.kf->m_aPostResid[5].svId = 52;
    f.kf->m_aPostResid[5].dZ = 1.0;
    f.kf->m_aPostResid[5].r = 0.0;  // an exact measurement drives P to zero
    f.kf->skf_.cNbSKFSats = 6;
    f.kf->glns_.phw[0] = 1e-9;
    f.kf->glns_.growthRate = 1e-20;
    f.kf->EstimateGlnsIcBias();
    EXPECT_EQ(f.kf->glns_.phw[0], 1e-20);
}

}  // namespace

namespace {

TEST(LxPeKF, real_time_record_holds_only_an_accurate_position) {
    struct Case {
        double estPosErr;
        bool held;
    } cases[] = {{399.9, true}, {400.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.estPosErr);
        posmgr::PmFixture f;
        f.kf->fixCount_ = 5;
        f.kf->DynState().mode = 1;
        f.kf->lmsNow_ = 200000;
        f.kf->lastSolutionLms_ = 200000;
        f.kf->skf_.latDeg = 10.0;
        f.kf->skf_.rtLatDeg = 20.0;
        f.kf->skf_.rtLms = 199000;
        f.kf->skf_.rt.lla[0] = 20.0;
        f.kf->skf_.rt.lms = 199000;
        f.kf->skf_.estPosErrM = c.estPosErr;
        f.kf->UpdateRtState();
        EXPECT_EQ(f.kf->skf_.rtLatDeg, c.held ? 20.0 : 10.0);
        EXPECT_EQ(f.kf->skf_.rtLms, 200000u);
        EXPECT_EQ(f.kf->skf_.rt.lla[0], f.kf->skf_.rtLatDeg);
    }
}

TEST(LxPeKF, fix_taken_from_the_filter_reports_the_accuracy_estimate) {
    // Taking the filter's position, the reported accuracy is the estimate's:
    // 1.5 times the larger of the covariance's horizontal error and the
    // residual sigma, not the covariance alone; before the first fix the
    // covariance figure stands.
    struct Case {
        uint32_t fixCount;
        double dPostSigma;
        double expected;
    } cases[] = {{5, 5.0, 7.5}, {5, 1.0, 6.0}, {0, 5.0, 5.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fixCount << " " << c.dPostSigma);
        posmgr::PmFixture f;
        LxPeMatrix12 P(8, 8);
        P.Set(0, 0, 8.0);  // north and east variances: 4 m together
        P.Set(2, 2, 8.0);
        f.links.kfP = &P;
        f.kf = std::make_unique<posmgr::PmKf>(f.links);
        f.kf->m_bTsFromKf = 1;  // the estimate without its subset checks
        f.kf->fixCount_ = c.fixCount;
        f.kf->solutionPresent_ = 1;
        f.kf->lmsNow_ = 200000;
        f.kf->lastSolutionLms_ = 200000;
        f.kf->skf_.rtLms = 199000;
        f.kf->skf_.fHdop = 1.0f;
        f.kf->skf_.dPostSigma = c.dPostSigma;
        f.kf->skf_.estPosErrM = 500.0;  // not accurate: the filter's position is taken
        f.kf->UpdateRtState();
        EXPECT_DOUBLE_EQ(f.kf->skf_.estPosErrM, c.expected);
    }
}

TEST(LxPeKF, a_held_position_reports_the_filter_estimate_and_its_distance_from_the_filter) {
    // A walker's real-time position is held between updates; the accuracy
    // it reports is still renewed from the filter at every fix, grown by how
    // far the held position lies from the filter's (0.0001 degree of
    // latitude at 10 degrees is 11.06 m of meridian arc), instead of staying
    // at whatever it was when the position was last taken.
    struct Case {
        double heldLatDeg;
        double expected;
    } cases[] = {{10.0, 6.0}, {10.0001, 6.0 + 11.06}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heldLatDeg);
        posmgr::PmFixture f;
        LxPeMatrix12 P(8, 8);
        P.Set(0, 0, 8.0);  // north and east variances: 4 m together
        P.Set(2, 2, 8.0);
        f.links.kfP = &P;
        f.kf = std::make_unique<posmgr::PmKf>(f.links);
        f.kf->m_bTsFromKf = 1;
        f.kf->DynState().mode = 0;
        f.kf->fixCount_ = 5;
        f.kf->solutionPresent_ = 1;
        f.kf->lmsNow_ = 200000;
        f.kf->lastSolutionLms_ = 200000;
        f.kf->skf_.fHdop = 1.0f;
        f.kf->skf_.latDeg = 10.0;
        f.kf->m_lastGoodLla[0] = 10.0;  // no jump
        f.kf->skf_.rtLatDeg = c.heldLatDeg;
        f.kf->skf_.rt.lla[0] = c.heldLatDeg;
        f.kf->skf_.rtLms = 199000;
        f.kf->skf_.rt.lms = 199000;
        f.kf->skf_.estPosErrM = 35.0;  // accurate enough to hold
        f.kf->UpdateRtState();
        EXPECT_EQ(f.kf->skf_.rtLatDeg, c.heldLatDeg);
        // Within the engine's distance approximation of the arc.
        EXPECT_NEAR(f.kf->skf_.estPosErrM, c.expected, 0.1);
        EXPECT_EQ(f.kf->skf_.rt.estPosErr, f.kf->skf_.estPosErrM);
    }
}

// The accuracy estimate at every fix runs on the time uncertainty the filter
// holds at that fix: a coarse time (1 s after a new request) makes it treat
// the time shift as an unknown, and once the time is fine it stops.
TEST(LxPeKF, the_accuracy_estimate_sees_the_filter_s_time_uncertainty) {
    struct Case {
        uint32_t timeUncUs;
        const char* logged;
    } cases[] = {{1000000, "ComputeEA: Skip EALS. dts 1000000."},
                 {12000, "ComputeEA: Skip EALS. dts 12000."},
                 {10, "ComputeEA: Skip EALS. dts 10."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeUncUs);
        posmgr::PmFixture f;
        LxPeMatrix12 P(8, 8);
        P.Set(0, 0, 8.0);
        P.Set(2, 2, 8.0);
        f.links.kfP = &P;
        f.kf = std::make_unique<posmgr::PmKf>(f.links);
        f.kf->DynState().mode = 0;
        f.kf->fixCount_ = 1;
        f.kf->solutionPresent_ = 1;
        f.kf->lmsNow_ = 200000;
        f.kf->lastSolutionLms_ = 200000;
        f.kf->skf_.fHdop = 1.0f;
        f.kf->skf_.latDeg = 10.0;
        f.kf->skf_.rtLatDeg = 10.0;
        f.kf->skf_.rt.lla[0] = 10.0;
        f.kf->m_lastGoodLla[0] = 10.0;
        f.kf->m_setExcludedSvs.Add(7);  // the subsets are skipped and say why
        f.kf->timeUncUs_ = c.timeUncUs;
        f.kf->UpdateRtState();
        EXPECT_EQ(f.kf->m_dtsLs, c.timeUncUs);
        EXPECT_TRUE(f.Logged(c.logged));
    }
}

TEST(LxPeKF, poor_accuracy_falls_back_to_the_last_good_position) {
    posmgr::PmFixture f;
    f.kf->skf_.rtLatDeg = 20.0;
    f.kf->skf_.estPosErrM = 50.0;
    f.kf->UpdateLastGoodPos();
    f.kf->skf_.rtLatDeg = 30.0;
    f.kf->skf_.estPosErrM = 1000.0;
    f.kf->UpdateLastGoodPos();
    EXPECT_EQ(f.kf->skf_.rtLatDeg, 20.0);
}

}  // namespace

namespace {

// One record per accelerometer and gyro axis at the host's time atMs: a
// still device, the weight on its z axis.
void SendStillAxes(posmgr::PmFixture& f, LxPeDr& dr, uint32_t atMs) {
    f.engine.host.nowMs = atMs;
    for (uint32_t type = 0; type < 6; ++type) {
        LxExtSensData r;
        std::memset(&r, 0, sizeof(r));
        lxsens::SetType(r, type);
        lxsens::SetCount(r, 1);
        lxsens::SetF32(r, 0, lxsens::kValueOffset, type == 2 ? 9.8f : (type < 3 ? 0.1f : 0.5f));
        dr.SetSensorData(r);
    }
}

// Dead reckoning with both biases learned from a still device, a position
// from an external location, and its sensors' last records at lastMs, the
// records before them gapMs earlier.
void CalibratedDr(posmgr::PmFixture& f, LxPeDr& dr, uint32_t lastMs, uint32_t gapMs) {
    for (int epoch = 0; epoch < 4; ++epoch) {
        SendStillAxes(f, dr, lastMs - gapMs);
        dr.GyroAnalysis(LxPeDr::GyroRt{}, LxPeDr::GyroFixContext{}, lastMs - gapMs);
    }
    SendStillAxes(f, dr, lastMs);
    LxExtSensData r;
    std::memset(&r, 0, sizeof(r));
    lxsens::SetType(r, 10);
    lxsens::SetCount(r, 1);
    lxsens::SetF64(r, 0, 40, 20.0);
    lxsens::SetF64(r, 0, 48, 20.0);
    lxsens::SetU32(r, 0, 72, 3);
    dr.SetSensorData(r);
}

TEST(LxPeKF, dead_reckoning_resets_on_stale_sensors) {
    const char* kValidity = "DR Validity Reset due to sensor outage > 5 seconds";
    const char* kOutage = "DR Reset due to sensor outage > 10 seconds";
    const char* kDelay = "DR Reset due to sensor delay > 3 seconds";
    const char* kBias = "DR Bias Reset due to sensor delay > 5 seconds";
    struct Case {
        const char* name;
        uint32_t kind;
        uint32_t gapMs;     // between the last two records
        uint32_t outageMs;  // from the last record to the epoch
        const char* lines[2];
        bool positionKept;
        bool calibrationKept;
    } cases[] = {
        {"outage 5.0 s", 2, 1000, 5000, {nullptr, nullptr}, true, true},
        {"outage 6 s", 2, 1000, 6000, {kValidity, nullptr}, false, true},
        {"outage exactly 10.0 s", 2, 1000, 10000, {kValidity, nullptr}, false, true},
        {"outage 10.001 s", 2, 1000, 10001, {kValidity, kOutage}, false, false},
        {"delay 3.0 s", 1, 3000, 0, {nullptr, nullptr}, true, true},
        {"delay 4 s", 1, 4000, 0, {kDelay, nullptr}, false, true},
        {"delay 5.5 s", 1, 5500, 0, {kDelay, kBias}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        posmgr::PmFixture f;
        LxPeDr dr;
        dr.SetSensorKind(c.kind);
        CalibratedDr(f, dr, 100000, c.gapMs);
        ASSERT_TRUE(dr.CalibrationValid());
        ASSERT_TRUE(dr.PositionValid());
        f.links.dr = &dr;
        f.kf = std::make_unique<posmgr::PmKf>(f.links);
        f.kf->lmsNow_ = 100000 + c.outageMs;
        f.kf->MutableConfig().params.sensorUseMask = LxPeKfParams::kAllSensors;
        f.kf->PosManagerKF();
        for (const char* line : {kValidity, kOutage, kDelay, kBias}) {
            const bool expected = (c.lines[0] != nullptr && std::strcmp(line, c.lines[0]) == 0) ||
                                  (c.lines[1] != nullptr && std::strcmp(line, c.lines[1]) == 0);
            EXPECT_EQ(f.Logged(line), expected) << line;
        }
        EXPECT_EQ(dr.PositionValid(), c.positionKept);
        EXPECT_EQ(dr.CalibrationValid(), c.calibrationKept);
    }
}

TEST(LxPeKF, dead_reckoning_position_goes_after_a_minute_without_fix) {
    posmgr::PmFixture f;
    LxPeDr dr;
    CalibratedDr(f, dr, 200000, 1000);
    f.links.dr = &dr;
    f.kf = std::make_unique<posmgr::PmKf>(f.links);
    f.kf->MutableConfig().params.sensorUseMask = LxPeKfParams::kAllSensors;
    f.kf->lmsNow_ = 200000;
    f.kf->fixCount_ = 3;
    f.kf->lastFixLms_ = 140000;
    f.kf->PosManagerKF();
    EXPECT_TRUE(dr.PositionValid());
    f.kf->lmsNow_ = 200001;
    f.kf->PosManagerKF();
    EXPECT_FALSE(dr.PositionValid());
    EXPECT_TRUE(dr.CalibrationValid());
    // The same epoch's gyro analysis reports the reset.
    EXPECT_TRUE(f.Logged("Calibration Timed Out!!!\n"));
    EXPECT_TRUE(f.Logged("<PosManagerKF> G. RESET due no fix for > 60 seconds\n"));
}

TEST(LxPeKF, dead_reckoning_is_supervised_while_any_sensor_is_in_use) {
    // The sensor-use mask holds every sensor unless the debug parameters
    // take them away: a fresh filter supervises dead reckoning, one whose
    // mask is empty does not.
    struct Case {
        bool clearMask;
        bool reset;
    } cases[] = {{false, true}, {true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clearMask);
        posmgr::PmFixture f;
        LxPeDr dr;
        CalibratedDr(f, dr, 200000, 1000);
        f.links.dr = &dr;
        f.kf = std::make_unique<posmgr::PmKf>(f.links);
        if (c.clearMask) {
            f.kf->MutableConfig().params.sensorUseMask = 0;
        }
        f.kf->fixCount_ = 3;
        f.kf->lastFixLms_ = 140000;
        f.kf->lmsNow_ = 200001;
        f.kf->PosManagerKF();
        EXPECT_EQ(f.Logged("<PosManagerKF> G. RESET due no fix for > 60 seconds\n"), c.reset);
        EXPECT_EQ(dr.PositionValid(), !c.reset);
    }
}

}  // namespace

namespace {

class FakeLsPos : public LxPeLsq {
  public:
    FakeLsPos() : LxPeLsq(nullptr, nullptr, nullptr, nullptr) {}
    uint8_t LsPos(const LxPeLsqRequest& request, LxPeLsqResult* result) override {
        ++calls;
        iterations = request.iterations;
        maskAngleDeg = request.maskAngleDeg;
        result->latDeg = request.priorPosition[0];
        return 1;
    }
    int calls = 0;
    uint8_t iterations = 0;
    double maskAngleDeg = -90.0;
};

TEST(LxPeKF, least_squares_cross_check_needs_fine_time) {
    struct Case {
        uint32_t timeUncUs;
        bool runs;
        double skfOffsetDeg;  // of the real-time position from the check's
        bool reset;
    } cases[] = {
        {11999, true, 0.0, false},
        {11999, true, 0.01, true},  // 1.1 km apart in the same epoch
        {12000, false, 0.01, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeUncUs);
        SCOPED_TRACE(c.skfOffsetDeg);
        posmgr::PmFixture f;
        FakeLsPos ls;
        f.links.lsPos = &ls;
        f.kf = std::make_unique<posmgr::PmKf>(f.links);
        f.kf->lmsNow_ = 200000;
        f.kf->timeUncUs_ = c.timeUncUs;
        f.kf->solutionPresent_ = 1;
        f.kf->fixCount_ = 30;
        f.kf->skf_.latDeg = 48.0;
        f.kf->skf_.rt.lla[0] = 48.0 + c.skfOffsetDeg;
        f.kf->MutableConfig().params.maskAngleDeg = 7;
        f.kf->LsqCrossCheck();
        // The check's solution is kept for the epoch; a filter that drifted
        // too far from it has its covariance opened again.
        EXPECT_EQ(f.kf->LsqRecord().lms, c.runs ? 200000u : 0u);
        EXPECT_EQ(f.Logged("<SKFNAV> Lsq-Skf reset "), c.reset);
        EXPECT_EQ(ls.calls, c.runs ? 1 : 0);
        // The settings' elevation mask keeps low SVs out of the check.
        EXPECT_EQ(ls.maskAngleDeg, c.runs ? 7.0 : -90.0);
        // The solver sums its variances over its iterations: none would
        // leave it nothing to report and trip its assertion.
        EXPECT_GE(ls.iterations, c.runs ? 1 : 0);
    }
}

TEST(LxPeKF, time_tag_error_from_the_clock_bias) {
    posmgr::PmFixture f;
    KfTestTime time{2200, 0, 2000000};
    f.links.time = &time.manager;
    f.kf = std::make_unique<posmgr::PmKf>(f.links);
    f.kf->lmsNow_ = 200000;
    f.kf->skf_.rtDts = 3;
    f.kf->skf_.clockBiasM = 0.5 * LxPeKF::kLightMsM;  // half a millisecond
    f.kf->skf_.clockDrift = LxPeKF::kLightMsM;        // a millisecond per second
    f.kf->lastSolutionLms_ = f.kf->lmsNow_ - 250;
    f.kf->TimeTagFeedback();
    // The time manager takes the filter's error even though its own
    // uncertainty is far better than the filter's.
    double errorMs = 0.0;
    double uncUs = 0.0;
    EXPECT_EQ(time.manager.GetTimeTagError(&errorMs, &uncUs), 4u);
    EXPECT_NEAR(errorMs, 3.75, 1e-9);
    EXPECT_TRUE(f.Logged("KFPosMgrUncMs DTS "));
}

// Each epoch the time manager folds the filter's reported time-tag error
// into its reference. The filter's offsets must take the same move, once:
// its next report is then only what the fold kept below the millisecond,
// its time (the manager's uncorrected time less its offset) has not moved,
// and a second fold finds nothing to move. A filter that kept its offsets
// would report the folded error again and move the time every epoch.
TEST(LxPeKF, a_fold_of_the_reported_time_tag_error_moves_the_filter_offsets_once) {
    struct Case {
        const char* name;
        int32_t dtsMs;
        double biasMs;
    } cases[] = {{"five milliseconds", 5, 0.0},
                 {"minus three and a quarter", -3, -0.25},
                 {"a decoded time 326 ms off", -326, 0.0},
                 {"bias carries a fraction", 2, 0.6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        posmgr::PmFixture f;
        KfTestTime time{2200, 0, 2000000};
        f.links.time = &time.manager;
        f.kf = std::make_unique<posmgr::PmKf>(f.links);
        LxPeTimeManager& tm = time.manager;
        auto epoch = [&](uint32_t lms) {
            f.kf->lmsNow_ = lms;
            f.kf->lastSolutionLms_ = lms;
            tm.SetCurrentAsicLms(lms);
        };
        // The filter's own time of an LMS: the uncorrected time less its
        // offset and its clock bias (ms of week).
        auto filterTime = [&](uint32_t lms) {
            LxPeGpsTimeMs g;
            tm.LmsToGps(lms, &g);
            return g.msOfWeek + g.usOfMs * 1e-3 - f.kf->dts_ -
                   f.kf->skf_.clockBiasM / LxPeKF::kLightMsM;
        };
        auto reported = [&]() {
            double errorMs = 0.0;
            double uncUs = 0.0;
            tm.GetTimeTagError(&errorMs, &uncUs);
            return errorMs;
        };
        epoch(200000);
        f.kf->FollowTimeMgrRebase();
        f.kf->dts_ = f.kf->skf_.dts = f.kf->skf_.rtDts = f.kf->savedDts_ = c.dtsMs;
        f.kf->skf_.clockBiasM = c.biasMs * LxPeKF::kLightMsM;
        f.kf->TimeTagFeedback();
        ASSERT_NEAR(reported(), c.dtsMs + c.biasMs, 1e-9);
        const double before = filterTime(201000);
        tm.RebaseToCurrentLms();

        epoch(201000);
        f.kf->FollowTimeMgrRebase();
        EXPECT_NEAR(filterTime(201000), before, 1e-6) << "the filter's time did not move";
        EXPECT_EQ(f.kf->skf_.dts, f.kf->dts_);
        EXPECT_EQ(f.kf->skf_.rtDts, f.kf->dts_);
        EXPECT_EQ(f.kf->savedDts_, f.kf->dts_);
        f.kf->TimeTagFeedback();
        EXPECT_LT(std::fabs(reported()), 1.0) << "only the part below the millisecond is left";

        LxPeGpsTimeMs once;
        tm.LmsToGps(201000, &once);
        tm.RebaseToCurrentLms();
        LxPeGpsTimeMs twice;
        tm.LmsToGps(201000, &twice);
        EXPECT_EQ(twice.msOfWeek, once.msOfWeek) << "a second fold moves nothing";
        const int32_t settled = f.kf->dts_;
        epoch(202000);
        f.kf->FollowTimeMgrRebase();
        EXPECT_EQ(f.kf->dts_, settled);
        LxPeGpsTimeMs next;
        tm.LmsToGps(202000, &next);
        EXPECT_EQ(next.msOfWeek - twice.msOfWeek, 1000u) << "a 1 s epoch stays 1000 ms";
    }
}

}  // namespace

namespace {

TEST(LxPeKF, a_filter_without_speeds_stays_walking_before_and_after_thirty_seconds) {
    // The speed history holds zero speeds until it is filled: a receiver
    // without speeds is slow, not city driving, however long the SKF has
    // run (the thirty-second gate itself is the dynamics step's test).
    for (uint32_t startedBeforeMs : {20000u, 40000u}) {
        SCOPED_TRACE(startedBeforeMs);
        SyntheticEpoch e;
        e.kf->lmsNow_ = e.msmt.lms - startedBeforeMs;
        e.Start();
        e.kf->lmsNow_ = e.msmt.lms;
        e.kf->fixCount_ = 5;
        LxPePosSolution fix;
        e.kf->KFComputePosition(&fix);
        ASSERT_EQ(e.seqSkf.IsValid(), 1);
        EXPECT_EQ(e.kf->DynState().mode, 0);
        EXPECT_FALSE(e.sky.engine.host.Logged("<SKFNAV> Change Dyn from walking to city\n"));
    }
}

}  // namespace

namespace {

using posmgr::UpdateAtPosition;

// A request's mask may relax after a second with four strong SVs once the
// sequential filter gave two solutions since its start. Solutions alone never
// widen the covariance of a filter without fix: only one restarted after
// fixes (its reference fix count) does so after 10 s without one.
TEST(LxPeKF, sequential_solutions_drive_mask_relaxing_and_covariance_restart) {
    SyntheticEpoch e;
    e.Start();
    auto widened = [&e]() {
        const uint32_t fixes = e.kf->fixCount_;
        const uint32_t lastFix = e.kf->lastFixLms_;
        e.kf->fixCount_ = 0;
        e.kf->lastFixLms_ = e.kf->lmsNow_ - 10001;
        e.sky.engine.host.log.clear();
        e.kf->ResetEpochSkf();
        e.kf->fixCount_ = fixes;
        e.kf->lastFixLms_ = lastFix;
        return e.sky.engine.host.Logged("Re-initialize KF pos&spd covariance");
    };
    auto relaxes = [&e](uint16_t* timeout) {
        e.kf->counts_.nPr = 7;
        *timeout = 0;
        // 20 s into the request: the early hold-back is over.
        return e.kf->CheckRelaxAccyMask(20000, timeout, 0, 0);
    };
    uint16_t timeout = 0;
    EXPECT_FALSE(widened()) << "no solution since the start";
    EXPECT_FALSE(relaxes(&timeout));

    // The epoch's own update, then one more of the sequential filter at the
    // position it found.
    for (uint32_t solutions : {1u, 2u}) {
        SCOPED_TRACE(solutions);
        if (solutions == 1) {
            e.kf->PosManagerKF();
        } else {
            UpdateAtPosition(e, 0.0);
        }
        ASSERT_EQ(e.seqSkf.SolutionCount(), solutions);
        EXPECT_EQ(relaxes(&timeout), solutions >= 2);
        EXPECT_EQ(timeout, solutions >= 2 ? 1000 : 0);
    }
    EXPECT_FALSE(widened()) << "two solutions, but no fix before the start";
    e.kf->m_fnReset = 5;
    EXPECT_TRUE(widened());
}

}  // namespace

namespace {

// The integrity checks' pseudorange evaluation goes through the filter's own
// packer and the measurement model at the sequential filter's solution: a
// used SV's residual is small; an SV without measurement, or a filter
// without a model, packs nothing.
TEST(LxPeKF, integrity_pseudorange_evaluation_uses_the_filter_solution) {
    SyntheticEpoch e;
    e.Start();
    e.kf->PosManagerKF();
    ASSERT_EQ(e.seqSkf.IsValid(), 1);
    for (uint8_t sv : e.svs) {
        SCOPED_TRACE(static_cast<int>(sv));
        LxPeKfPrEval eval;
        ASSERT_EQ(e.kf->QaEvalPr(sv, false, false, &eval), 0u);
        EXPECT_LT(std::fabs(eval.measured - eval.predicted), 10.0);
        EXPECT_GT(eval.predicted, 1.9e7);
        EXPECT_EQ(eval.states, LxPeSeqSkf::kStates);
        const double los = eval.h[0] * eval.h[0] + eval.h[2] * eval.h[2] + eval.h[6] * eval.h[6];
        EXPECT_NEAR(los, 1.0, 1e-3) << "a unit line of sight in the position states";
    }
    LxPeKfPrEval eval;
    uint8_t unmeasured = 1;
    while (std::find(e.svs.begin(), e.svs.end(), unmeasured) != e.svs.end()) {
        ++unmeasured;
    }
    EXPECT_EQ(e.kf->QaEvalPr(unmeasured, false, false, &eval), 0xFFFFFFFFu);

    posmgr::PmKf bare{LxPeKfLinks{}};
    EXPECT_EQ(bare.QaEvalPr(e.svs[0], false, false, &eval), 0xFFFFFFFFu);
}

}  // namespace

namespace {

// Within a pass the integrity checks take an SV's evaluation again instead of
// running the model twice at the same solution, but only while everything it
// was computed from holds: whatever moves the solution, the epoch or the
// SV's ephemeris makes the model run again, and the value then is the one a
// fresh evaluation gives.
struct QaMemoCase {
    const char* name;
    void (*change)(SyntheticEpoch& e, uint8_t sv);
    bool evaluatedAgain;
    bool residualMoves;  // the change itself shows in the residual
};

size_t ModelRuns(const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find("ZRH: Meas:"); at != std::string::npos;
         at = log.find("ZRH: Meas:", at + 1)) {
        ++n;
    }
    return n;
}

TEST(LxPeKF, integrity_evaluation_is_taken_again_only_while_its_inputs_hold) {
    const QaMemoCase cases[] = {
        {"nothing changed", [](SyntheticEpoch&, uint8_t) {}, false, false},
        {"whole milliseconds moved out of the bias",
         [](SyntheticEpoch& e, uint8_t) { e.seqSkf.ShiftWholeMs(1); }, true, true},
        {"the solution moved", [](SyntheticEpoch& e, uint8_t) { UpdateAtPosition(e, 0.0005); },
         true, true},
        {"a new epoch", [](SyntheticEpoch& e, uint8_t) { e.kf->lmsNow_ += 1000; }, true, false},
        {"the SV's extended ephemeris dropped",
         [](SyntheticEpoch& e, uint8_t sv) { e.kf->DropXeo(sv); }, true, false},
        {"another SV's orbit marked bad",
         [](SyntheticEpoch& e, uint8_t sv) { e.kf->OnBadXeoSv(sv + 1); }, true, false},
        {"the pass ended and a new one began",
         [](SyntheticEpoch& e, uint8_t) {
             e.kf->ScopeQaMemo(false);
             e.kf->ScopeQaMemo(true);
         },
         true, false},
    };
    for (const QaMemoCase& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticEpoch e;
        e.Start();
        e.kf->PosManagerKF();
        ASSERT_EQ(e.seqSkf.IsValid(), 1);
        const uint8_t sv = e.svs[0];
        std::string& log = e.sky.engine.host.log;

        e.kf->ScopeQaMemo(true);
        LxPeKfPrEval first;
        ASSERT_EQ(e.kf->QaEvalPr(sv, false, false, &first), 0u);
        c.change(e, sv);
        log.clear();
        LxPeKfPrEval again;
        ASSERT_EQ(e.kf->QaEvalPr(sv, false, false, &again), 0u);
        EXPECT_EQ(ModelRuns(log), c.evaluatedAgain ? 1u : 0u);

        // What the model gives now, with nothing kept.
        e.kf->ScopeQaMemo(false);
        LxPeKfPrEval fresh;
        ASSERT_EQ(e.kf->QaEvalPr(sv, false, false, &fresh), 0u);
        EXPECT_EQ(again.measured, fresh.measured);
        EXPECT_EQ(again.predicted, fresh.predicted);
        EXPECT_EQ(again.noise, fresh.noise);
        EXPECT_EQ(again.states, fresh.states);
        for (int i = 0; i < LxPeSeqSkf::kStates; ++i) {
            EXPECT_EQ(again.h[i], fresh.h[i]) << i;
        }
        if (c.residualMoves) {
            EXPECT_NE(again.predicted - again.measured, first.predicted - first.measured)
                << "the change must show in the residual";
        }
    }
}

}  // namespace

namespace {

// The external location of dead reckoning is judged against the filter's
// solution: 100 m north of it gives a latitude residual of 100 m and none in
// longitude; there is no external altitude, and nothing without a location.
TEST(LxPeKF, integrity_external_location_evaluation_against_the_solution) {
    SyntheticEpoch e;
    e.Start();
    e.kf->PosManagerKF();
    ASSERT_EQ(e.seqSkf.IsValid(), 1);
    LxPeDr dr;
    e.kf->links_.dr = &dr;
    double residual = 0.0;
    EXPECT_FALSE(e.kf->QaEvalExtLoc(0, &residual)) << "no external location yet";

    const double* p = e.seqSkf.GetLla();
    navtest::GiveExtPos(dr, p[0], p[1], 100.0, 20.0);
    ASSERT_TRUE(dr.ExtPosValid());

    ASSERT_TRUE(e.kf->QaEvalExtLoc(0, &residual));
    EXPECT_NEAR(residual, 100.0, 0.5);
    ASSERT_TRUE(e.kf->QaEvalExtLoc(1, &residual));
    EXPECT_NEAR(residual, 0.0, 0.5);
    EXPECT_FALSE(e.kf->QaEvalExtLoc(2, &residual));
}

}  // namespace

namespace {

TEST(LxPeKF, a_new_broadcast_ionosphere_drops_the_cached_delays_at_the_next_epoch) {
    // The delays cached from the old ionosphere are not used for the ten
    // minutes they would otherwise live; the tropospheric ones stay.
    posmgr::SyntheticEpoch e;
    LxPeAtmosDelays delays;
    delays.kinds.Add(LxPeAtmosDelays::kBroadcast);
    delays.kinds.Add(LxPeAtmosDelays::kTropo);
    e.zrh.AtmosCache().Store(e.msmt.lms, e.truth.lla, 100.0, 40.0, delays);
    LxPeIonoMgr& iono = e.sky.hub->GetIonoMgr();
    const int8_t params[8] = {10, 2, -5, 1, 70, 3, -4, 2};
    iono.SetFromHost(params);
    ASSERT_TRUE(iono.IsChanged());
    e.kf->RefreshIonoCache();
    EXPECT_FALSE(iono.IsChanged());
    const LxPeAtmosDelays& kept = e.zrh.AtmosCache().GetSlot(0).delays;
    EXPECT_FALSE(kept.Has(LxPeAtmosDelays::kBroadcast));
    EXPECT_TRUE(kept.Has(LxPeAtmosDelays::kTropo));
    // Unchanged since: the next epoch keeps what is cached (the store takes
    // the next free slot).
    e.zrh.AtmosCache().Store(e.msmt.lms, e.truth.lla, 100.0, 40.0, delays);
    e.kf->RefreshIonoCache();
    EXPECT_TRUE(e.zrh.AtmosCache().GetSlot(1).delays.Has(LxPeAtmosDelays::kBroadcast));
}

}  // namespace

namespace {

TEST(LxPeKF, the_vetter_is_armed_and_counts_only_epochs_without_a_fix_as_an_outage) {
    // Epochs 30 s apart that each gave a fix are no outage of fixes (the
    // check stays strict); an epoch that came without one is.
    posmgr::PmFixture f;
    LxPeVetterInput v;
    f.kf->lmsNow_ = 70000;
    f.kf->FillVetterParams(8, 3, &v);
    f.kf->lastFixLms_ = 70000;  // that epoch fixed
    f.kf->lmsNow_ = 100000;
    f.kf->FillVetterParams(8, 3, &v);
    EXPECT_EQ(v.flagA, 1);
    EXPECT_EQ(v.countN, 8);
    EXPECT_EQ(v.countR, 3);
    EXPECT_EQ(v.nowMs, 100000);
    EXPECT_EQ(v.lastFixMs, 100000);
    EXPECT_EQ(v.lastFullFixMs, 100000u);
    // A second pass of the same epoch (fault isolation) sees the same.
    f.kf->FillVetterParams(7, 3, &v);
    EXPECT_EQ(v.lastFixMs, 100000);
    // The epoch at 100 s gave no fix: at 130 s the last fix is 60 s old.
    f.kf->lmsNow_ = 130000;
    f.kf->FillVetterParams(8, 3, &v);
    EXPECT_EQ(v.lastFixMs, 70000);
}

}  // namespace

namespace {

TEST(LxPeKF, every_update_with_measurements_moves_the_motion_levels_on) {
    // The SKF manager runs the motion-level step after its update, so the
    // next propagation's acceleration noise is the level's, not a constant.
    posmgr::SyntheticEpoch e;
    e.Start();
    e.kf->lmsNow_ = e.msmt.lms;
    e.kf->fixCount_ = 5;
    e.kf->prevMotionLms_ = 0;
    LxPePosSolution fix;
    e.kf->KFComputePosition(&fix);
    ASSERT_EQ(e.seqSkf.IsValid(), 1);
    EXPECT_EQ(e.kf->prevMotionLms_, e.msmt.lms);
    const double level = std::fabs(e.kf->MotionAccel());
    EXPECT_GE(level, 0.01);
    EXPECT_LE(level, 3.0);
}

}  // namespace
