/*
 * Drives the filter's least-squares reset check, the step that turns recent speeds into a dynamics
 * mode and a multipath flag, and the storing of least-squares velocity. The tests write state into
 * a Filter, run a step for one or more epochs and read back the mode, the flags or the stored
 * record. That state carries over between epochs, so call order and time stamps decide the
 * outcome: a mode rests on three speeds, and a vertical speed is judged against the one stored
 * before it.
 */
#include <gtest/gtest.h>

#include "engine/navigation/tests/OutputTestSupport.h"

namespace {

using out_test::Filter;

// At dynamics 0 the limit starts from 500 m and has grown by 6670 m after one second, giving 7170
// m. At the same age, higher dynamics allow much more drift.
TEST(LxPeKF, lsq_skf_limit_grows_with_time_and_dynamics) {
    struct Case {
        uint32_t dtMs;
        int32_t dyn;
        double limit;
    } cases[] = {{1000, 0, 7170.0}, {1000, 1, 19900.0}, {1000, 2, 56100.0}, {0, 0, 500.0}};
    for (const Case& c : cases) {
        EXPECT_NEAR(c.limit, LxPeKF::LsqSkfLimitM(c.dtMs, c.dyn), 1e-6);
    }
}

TEST(LxPeKF, lsq_skf_reset_when_the_filter_drifts_beyond_the_limit) {
    struct Case {
        double offsetKm;
        uint8_t outsideFlight;
        uint32_t dtMs;
        bool reset;
    } cases[] = {
        {7.2, 1, 1000, true},   // beyond 7170 m
        {7.1, 1, 1000, false},  // within it
        {7.2, 0, 1000, false},  // flying
        {7.2, 1, 5000, false},  // the least-squares fix is too old
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offsetKm);
        Filter f;
        f->SetFixCount(40);
        f->SetLmsNow(100000);
        LxPeSkfRt& rt = f.rt();
        rt.lla[0] = 48.0;
        rt.lla[1] = 11.0;
        LxPeLla lsq{};
        // The offset goes wholly north, so the distance to the filter's position is the offset
        // itself: 7.2 km lies just beyond the 7170 m allowed at one second, 7.1 km just within.
        lxpe_LlaAddOffset(&lsq, LxPeLla{48.0, 11.0, 0.0}, LxPeNed{c.offsetKm * 1000.0, 0.0, 0.0});
        LxPeKfLsqRecord& r = f->LsqRecord();
        r.latDeg = lsq.latDeg;
        r.lonDeg = lsq.lonDeg;
        r.lms = 100000 - c.dtMs;
        EXPECT_EQ(c.reset, f->CheckLsqSkfReset(c.outsideFlight, 0, 10));
        EXPECT_EQ(c.reset, f.SkfReset());
    }
}

// Runs the dynamics step over the speeds, 31 s after the filter started.
int32_t DynAfter(std::initializer_list<double> speeds, uint8_t mpathVetter = 0) {
    Filter f;
    f->SetFixCount(10);
    f->DynState().vetter = mpathVetter;
    uint32_t t = 100000;
    for (double v : speeds) {
        LxPeKfDynEpoch e;
        e.speedValid = 1;
        e.navigating = 1;
        e.speed = v;
        // With the start at 0 and the first epoch at 100000 ms, each epoch is past the 30 s wait,
        // so the filter's age does not hold the mode back here.
        e.skfStartLms = 0;
        e.skfLms = t;
        e.solutionLms = t;
        e.svCount = 8;
        f->UpdateDynamicsAndMultipath(e);
        t += 1000;
    }
    return f->DynState().mode;
}

TEST(LxPeKF, the_classification_reaches_the_track_filter_and_the_checks) {
    Filter f;
    f->SetFixCount(10);
    // A counter of 35 keeps the multipath flag up. The speeds below would otherwise mean driving,
    // mode 2, so the 1 expected from both readers shows that the lowered mode is the one passed
    // on.
    f->DynState().vetter = 35;
    uint32_t t = 100000;
    for (double v : {19.5, 20.0, 25.0}) {
        LxPeKfDynEpoch e;
        e.speedValid = 1;
        e.navigating = 1;
        e.speed = v;
        e.skfLms = t;
        e.solutionLms = t;
        f->UpdateDynamicsAndMultipath(e);
        t += 1000;
    }
    EXPECT_EQ(1, f->TrackFilterDyn());
    EXPECT_EQ(1, f->IntegrityDyn());
    EXPECT_EQ(1, f->TsState().m_bMpath);
}

TEST(LxPeKF, three_fast_speeds_mean_driving) {
    struct Case {
        std::initializer_list<double> speeds;
        int32_t mode;
    } cases[] = {
        {{19.5, 20.0, 25.0}, 2},
        {{19.4, 20.0, 25.0}, 1},  // 19.4 is not above the limit
        {{1.0, 1.0, 1.0}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.mode, DynAfter(c.speeds));
    }
}

TEST(LxPeKF, dynamics_are_classified_only_thirty_seconds_after_the_filter_start) {
    // Moving speeds (above 6.67 m/s, below driving) make city once the SKF
    // has run for more than 30 s since its own start.
    struct Case {
        uint32_t skfAgeMs;
        int32_t mode;
    } cases[] = {{20000, 0}, {30000, 0}, {30001, 1}, {40000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skfAgeMs);
        Filter f;
        f->SetFixCount(10);
        const uint32_t start = 100000;
        for (int i = 0; i < 3; ++i) {
            LxPeKfDynEpoch e;
            e.speedValid = 1;
            e.navigating = 1;
            e.speed = 10.0;
            e.skfStartLms = start;
            // The last of the three epochs lands exactly on the tested age. For 30001 the ages are
            // 28001, 29001 and 30001 ms, so just one epoch is past the limit.
            e.skfLms = start + c.skfAgeMs - 2000 + 1000 * static_cast<uint32_t>(i);
            e.solutionLms = e.skfLms;
            f->UpdateDynamicsAndMultipath(e);
        }
        EXPECT_EQ(c.mode, f->DynState().mode);
    }
}

TEST(LxPeKF, an_empty_speed_history_is_slow) {
    // No speed measured yet: the three zero speeds of the history keep the
    // receiver walking, while three moving ones make it city.
    struct Case {
        uint8_t speedValid;
        int32_t mode;
    } cases[] = {{0, 0}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.speedValid));
        Filter f;
        f->SetFixCount(10);
        for (uint32_t t = 100000; t < 103000; t += 1000) {
            LxPeKfDynEpoch e;
            e.speedValid = c.speedValid;
            e.navigating = 1;
            e.speed = 10.0;
            e.skfLms = t;
            e.solutionLms = t;
            f->UpdateDynamicsAndMultipath(e);
        }
        EXPECT_EQ(c.mode, f->DynState().mode);
    }
}

TEST(LxPeKF, the_walking_timeout_counts_from_the_first_epoch) {
    // A city receiver that turns slow goes back to walking only when it has
    // not moved for the walking timeout (300 s): counted from the first
    // epoch when it never moved fast, not from time zero.
    struct Case {
        uint32_t sinceFirstMs;
        int32_t mode;
    } cases[] = {{200000, 1}, {300001, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sinceFirstMs);
        Filter f;
        f->SetFixCount(10);
        f->DynState().mode = 1;
        // This start is itself far beyond 300 s. Were the timeout counted from zero, it would have
        // run out in the 200000 ms case too and given 0 instead of 1.
        const uint32_t first = 5000000;
        for (uint32_t t : {first, first + c.sinceFirstMs}) {
            LxPeKfDynEpoch e;
            e.speedValid = 1;
            e.navigating = 1;
            e.speed = 1.0;
            e.skfLms = t;
            e.solutionLms = t;
            f->UpdateDynamicsAndMultipath(e);
        }
        EXPECT_EQ(c.mode, f->DynState().mode);
    }
}

TEST(LxPeKF, multipath_prevents_driving) {
    EXPECT_EQ(1, DynAfter({19.5, 20.0, 25.0}, 35));
}

TEST(LxPeKF, multipath_flag_has_hysteresis_on_the_vetter_counter) {
    Filter f;
    LxPeKfDynState& d = f->DynState();
    LxPeKfDynEpoch e;
    e.svCount = 8;
    // One below the setting point: the event raises 29 to 30, the flag goes up, and the event is
    // cleared so that it counts once.
    d.vetter = 29;
    d.vetterEvent = 1;
    d.vetterMetric = 30.0f;
    f->UpdateDynamicsAndMultipath(e);
    EXPECT_EQ(30, d.vetter);
    EXPECT_EQ(1, d.mpath);
    EXPECT_EQ(0, d.vetterEvent);
    // From here each epoch takes one off. Ten epochs bring 30 down to 20, where the flag still
    // stands; the eleventh gives 19 and drops it. The gap keeps the flag from flickering around a
    // single value.
    d.vetterCompleted = 1;
    for (int i = 0; i < 10; ++i) {
        f->UpdateDynamicsAndMultipath(e);
    }
    EXPECT_EQ(20, d.vetter);
    EXPECT_EQ(1, d.mpath);
    f->UpdateDynamicsAndMultipath(e);
    EXPECT_EQ(19, d.vetter);
    EXPECT_EQ(0, d.mpath);
}

TEST(LxPeKF, vetter_counter_stays_within_60) {
    Filter f;
    LxPeKfDynState& d = f->DynState();
    d.vetter = 60;
    LxPeKfDynEpoch e;
    e.qaFailed = 1;
    f->UpdateDynamicsAndMultipath(e);
    EXPECT_EQ(60, d.vetter);
}

TEST(LxPeKF, speed_goes_to_the_measurement_engine_clamped) {
    Filter f;
    // The negative speed becomes 0, 12.7 loses its fraction rather than rounding to 13, and 70000
    // stops at 65535, the largest 16-bit value.
    for (double v : {-3.0, 12.7, 70000.0}) {
        LxPeKfDynEpoch e;
        e.speedValid = 1;
        e.speed = v;
        f->UpdateDynamicsAndMultipath(e);
    }
    EXPECT_EQ((std::vector<uint32_t>{0, 12, 65535}), f.measEng.speeds);
    EXPECT_EQ((std::vector<float>{0.0f, 0.0f, 0.0f}), f.measEng.accelerations);
}

TEST(LxPeKF, vertical_speed_is_refused_when_it_jumps_sign) {
    Filter f;
    LxPeLsqVelResult v;
    v.velNorth = 10.0;
    v.velNorthVariance = 0.01;
    v.velEastVariance = 0.01;
    v.velDown = -0.4;
    f->StoreLsqVel(v, 1, 1, 1000);
    EXPECT_FLOAT_EQ(0.4f, f->LsqRecord().upSpeed);
    v.velDown = 0.6;  // 0.6 > 0.54 and the previous one went up 1 s ago
    f->StoreLsqVel(v, 1, 1, 2000);
    EXPECT_EQ(0, f->LsqRecord().verticalValid[1]);
    // The mean is (0.4 + 0.2) / 2 = 0.3. The refused value in between must not take part, since
    // with -0.6 the result would be -0.2.
    v.velDown = -0.2;
    f->StoreLsqVel(v, 1, 1, 2500);
    EXPECT_FLOAT_EQ(0.3f, f->LsqRecord().upSpeed);  // the mean with the previous
}

}  // namespace

namespace {

TEST(LxPeKF, a_fast_walker_is_checked_by_least_squares_before_its_speed_counts) {
    // Walking and faster than 6.67 m/s: the least-squares position and the
    // velocity at it are stored, and the dynamics step reads that speed.
    // Slower, or not walking, no least squares runs.
    struct Case {
        int32_t mode;
        double speed;
        bool checked;
    } cases[] = {{0, 10.0, true}, {0, 5.0, false}, {1, 10.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.speed);
        Filter f;
        f->DynState().mode = c.mode;
        f->intResolved_ = 1;
        f->SetLmsNow(100000);
        f.rt().bSpeedValid = 1;
        f.rt().speed = c.speed;
        f.lsPos.lsq.valid = 1;
        f.lsPos.lsq.latDeg = 48.0;
        f.lsPos.lsq.lonDeg = 11.0;
        // North is the only component set, so the stored speed is 3.0. It differs from the
        // filter's own 10.0, which shows that the epoch carries the least-squares one.
        f.lsPos.vel.velNorth = 3.0;
        f.lsPos.vel.velNorthVariance = 0.01;
        f.lsPos.vel.velEastVariance = 0.01;
        f.lsPos.velOk = 1;
        f->DynamicsLsqCheck();
        EXPECT_EQ(f.lsPos.velRuns, c.checked ? 1 : 0);
        // Must follow the check, which stores the velocity that this epoch picks up.
        const LxPeKfDynEpoch e = f->DynamicsEpoch();
        EXPECT_EQ(e.lsqSpeedValid, c.checked ? 1 : 0);
        if (c.checked) {
            EXPECT_NEAR(e.lsqSpeed, 3.0, 1e-6);
        }
    }
}

}  // namespace
