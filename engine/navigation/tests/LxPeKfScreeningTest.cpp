/*
 * Checks which measurements the Kalman filter discards before an update: weak low satellites, what
 * is left of the signals in a tunnel, and coarse pseudoranges of a fast receiver. Cases start from
 * a fresh PmFixture, add satellites with AddSv, set counters and clock by hand where a step relies
 * on them, run that step and read back status bits, counters, flags or log lines. The tunnel entry
 * test instead keeps one filter over many epochs, because entry and hold depend on what came
 * before.
 */
#include <gtest/gtest.h>

#include "engine/navigation/tests/PosMgrTestSupport.h"

namespace {

using posmgr::PmFixture;

// Available and wanted are tested as a pair: a masked result of zero means both bits are gone, and
// the full mask means both are still set.
constexpr uint32_t kPrBits = LxPeKfSvTrack::kPrAvailable | LxPeKfSvTrack::kPrWanted;
constexpr uint32_t kRrBits = LxPeKfSvTrack::kRrAvailable | LxPeKfSvTrack::kRrWanted;

TEST(LxPeKF, low_pseudoranges_leave_by_signal_and_elevation) {
    struct Case {
        const char* name;
        bool weak;
        float dbm;
        int elevation;
        bool dropped;
    } cases[] = {
        {"-142.0 dBm at 9 degrees", false, -142.0f, 9, false},
        {"-142.1 dBm at 9 degrees", false, -142.1f, 9, true},
        {"-142.1 dBm at 10 degrees", false, -142.1f, 10, false},
        {"weak rule: -135.1 dBm at 29 degrees", true, -135.1f, 29, true},
        {"weak rule: -134.9 dBm at 29 degrees", true, -134.9f, 29, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmFixture f;
        // Five strong, high satellites that no rule touches, so only SV 6 can change the counters.
        for (int sv = 1; sv <= 5; ++sv) {
            f.kf->AddSv(sv, -130.0f);
            f.qaMsmt.elevations[static_cast<uint16_t>(sv)] = 45;
        }
        f.kf->AddSv(6, c.dbm);
        f.qaMsmt.elevations[6] = c.elevation;
        // No counting step runs before RemoveLowPr here, so the counters are filled in by hand.
        // They have to match the six satellites, since each removal takes one off.
        f.kf->counts_.nPr = f.kf->counts_.nRr = f.kf->counts_.nPrFF = 6;
        f.kf->RemoveLowPr(c.weak);
        EXPECT_EQ((f.kf->Status(6) & kPrBits) == 0, c.dropped);
        EXPECT_EQ((f.kf->Status(6) & kRrBits) == 0, c.dropped);
        EXPECT_EQ(f.kf->counts_.nPr, c.dropped ? 5 : 6);
        EXPECT_EQ(f.kf->counts_.nRr, c.dropped ? 5 : 6);
        EXPECT_EQ(f.Logged("<SKFNAV>RemoveLowPr exclude SV 6 (el "), c.dropped);
        // The strong satellite must keep both bits whichever rule is on.
        EXPECT_EQ(f.kf->Status(1) & kPrBits, kPrBits);
    }
}

TEST(LxPeKF, pseudorange_residual_metric_keeps_sbas_at_the_floor) {
    struct Case {
        int svId;
        double resid;  // negative: the evaluation fails
        double metric;
    } cases[] = {
        {3, 50.0, 50.0}, {33, 50.0, 200.0}, {51, 250.0, 250.0}, {52, 50.0, 50.0}, {3, -1.0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.svId);
        PmFixture f;
        f.kf->residAtPrediction[c.svId] = c.resid;
        EXPECT_EQ(f.kf->GetPrResidMetric(c.svId), c.metric);
    }
}

TEST(LxPeKF, residual_metric_of_an_unknown_sv_id_is_refused) {
    for (int id : {0, 71}) {
        SCOPED_TRACE(id);
        PmFixture f;
        EXPECT_EQ(f.kf->GetPrResidMetric(id), -1.0);
        // The return value is the same -1.0 as for a failed evaluation; only the recorded panic
        // tells a bad id from a missing measurement.
        EXPECT_EQ(f.engine.host.panics.size(), 1u);
    }
}

TEST(LxPeKF, residual_metrics_fail_without_a_measurement) {
    // No satellite is added, so packing the measurement fails for the pseudorange and the range
    // rate alike, each with its own log line.
    PmFixture f;
    EXPECT_EQ(f.kf->GetPrResidMetric(5), -1.0);
    EXPECT_TRUE(f.Logged("<SKFNAV> GetPrResidMetric: err from PackSkfMeas_PR_SvId\n"));
    EXPECT_EQ(f.kf->GetRrResidMetric(5), -1.0);
    EXPECT_TRUE(f.Logged("<SKFNAV> GetRrResidMetric: err from PackSkfMeas_RR_SvId\n"));
}

TEST(LxPeKF, tunnel_logic_removes_all_only_below_the_best_signal_limit) {
    struct Case {
        const char* name;
        std::vector<float> dbm;
        // Removal takes two conditions together: fewer than three strong satellites and a best
        // signal below -144.0 dBm. Three strong ones prevent it even with a best of -145 dBm. The
        // last case counts -150 dBm as strong but not -151 dBm.
        uint8_t removeAll;
    } cases[] = {
        {"two SVs, best exactly -144.0", {-144.0f, -149.0f}, 0},
        {"two SVs, best -144.1", {-144.1f, -149.0f}, 1},
        {"three strong SVs", {-145.0f, -149.0f, -150.0f}, 0},
        {"one strong SV among ghosts", {-150.0f, -151.0f, -160.0f}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmFixture f;
        int sv = 1;
        for (float d : c.dbm) {
            f.kf->AddSv(sv++, d);
        }
        f.kf->TunnelLogic();
        EXPECT_EQ(f.kf->bRemoveAll_, c.removeAll);
        EXPECT_TRUE(f.Logged(std::string("Expected Min StrongSats=3, bRemoveAll=") +
                             (c.removeAll != 0 ? "1" : "0")));
    }
}

TEST(LxPeKF, tunnel_entry_reacquires_once_and_holds_six_epochs) {
    PmFixture f;
    f.kf->SetTightConverge();
    f.kf->AddSv(1, -130.0f);
    f.kf->AddSv(2, -130.0f);
    f.kf->AddSv(3, -130.0f);
    // One epoch: move the clock, give all three satellites the same signal, then run the logic
    // once. Measurements sit in the order they were added, so SV n is at index n - 1.
    auto epoch = [&](uint32_t lms, float dbm) {
        f.kf->lmsNow_ = lms;
        for (int sv = 1; sv <= 3; ++sv) {
            f.kf->meas_[sv - 1].signalDbm = dbm;
        }
        f.kf->TunnelLogic();
    };
    epoch(200000, -130.0f);  // the weak-signal clock starts here
    // Only 5 s after the last strong epoch, too short to count as a tunnel.
    epoch(205000, -160.0f);
    EXPECT_EQ(f.kf->bInTunnel, 0);
    epoch(210001, -160.0f);  // more than 10 s of weak signals while walking
    EXPECT_EQ(f.kf->bInTunnel, 1);
    EXPECT_EQ(f.kf->m_cTunnelHold, 6);
    // The logged number is the time since the strong epoch: 210001 - 200000 = 10001 ms.
    EXPECT_TRUE(f.Logged("<SKFNAV>In Tunnel Now 10001\n"));
    // Every SV waits for the aiding to ask the measurement engine for its
    // reacquisition; the next epoch asks for none again.
    EXPECT_EQ(static_cast<int>(f.kf->TakeReacqSvSet().Count()), LxPeKF::kSvIds);
    epoch(211001, -160.0f);
    EXPECT_EQ(static_cast<int>(f.kf->TakeReacqSvSet().Count()), 0);
    // Six strong epochs, 212001 to 217001, use up the hold while the tunnel state stays on. The
    // seventh, at 218001, ends it.
    for (int i = 1; i <= 6; ++i) {
        epoch(211001 + i * 1000, -130.0f);
        EXPECT_EQ(f.kf->bInTunnel, 1) << "epoch " << i;
    }
    epoch(218001, -130.0f);
    EXPECT_EQ(f.kf->bInTunnel, 0);
}

TEST(LxPeKF, screening_counts_the_altitude_toward_five) {
    struct Case {
        const char* name;
        bool tight;
        uint8_t tooFew;
        uint8_t exactlyFive;
    } cases[] = {
        {"tightly converged", true, 0, 1},
        {"not converged: below the minimum", false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmFixture f;
        // Four satellites plus the altitude make exactly five measurements in both cases. Whether
        // five are enough depends on convergence.
        for (int sv = 1; sv <= 4; ++sv) {
            f.kf->AddSv(sv, -130.0f);
        }
        f.kf->timeUncUs_ = 10;
        if (c.tight) {
            f.kf->SetTightConverge();
        }
        f.kf->altMeas_.present = 1;
        f.kf->altMeas_.sigmaM = 50.0;
        // Has to run before the screening, which works on the counters filled here.
        f.kf->CountNewValidMeas(f.kf->kfSvs_, false);
        // 9 is neither of the expected values, so a result that was never written would fail the
        // test.
        uint8_t tooFew = 9;
        uint8_t five = 9;
        f.kf->ScreenSkfMeas(&tooFew, false, &five);
        EXPECT_EQ(tooFew, c.tooFew);
        EXPECT_EQ(five, c.exactlyFive);
    }
}

TEST(LxPeKF, fast_receiver_keeps_only_fine_pseudoranges) {
    struct Case {
        const char* name;
        int fine;
        uint32_t timeUncUs;
        bool dropped;
    } cases[] = {
        {"8 fine", 8, 10, true},
        {"7 fine, minimum 6", 7, 20000, true},
        {"5 fine, minimum 6", 5, 20000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmFixture f;
        f.kf->timeUncUs_ = c.timeUncUs;
        // The larger time uncertainty of 20000 us goes with the higher minimum of six; 10 us goes
        // with five.
        f.kf->minPr_ = c.timeUncUs > 12000 ? 6 : 5;
        for (int sv = 1; sv <= c.fine; ++sv) {
            f.kf->AddSv(sv, -130.0f);
        }
        f.kf->AddSv(20, -130.0f, 3);        // coarse
        f.kf->AddSv(21, -130.0f, 1, true);  // weak
        f.kf->skf_.rt.bSpeedValid = 1;
        // The rule is for a fast receiver, so the speed must be marked valid, and the last fix is
        // placed just one second back.
        f.kf->skf_.rt.speed = 11.0;
        f.kf->fixCount_ = 1;
        f.kf->lmsNow_ = 200000;
        f.kf->lastFixLms_ = 199000;
        // nPr counts the coarse and the weak satellite too, while nPrFF counts only the fine ones:
        // 10 and 8 in the first case.
        f.kf->counts_.nPr = c.fine + 2;
        f.kf->counts_.nPrFF = c.fine;
        uint8_t tooFew = 0;
        uint8_t five = 0;
        f.kf->ScreenSkfMeas(&tooFew, false, &five);
        EXPECT_EQ((f.kf->Status(20) & LxPeKfSvTrack::kPrWanted) == 0, c.dropped);
        EXPECT_EQ((f.kf->Status(21) & LxPeKfSvTrack::kPrWanted) == 0, c.dropped);
        EXPECT_NE(f.kf->Status(1) & LxPeKfSvTrack::kPrWanted, 0u);
    }
}

}  // namespace
