/*
 * Exercises how a velocity becomes a track-and-speed sample, how a least-squares velocity is
 * tested against its residuals, its variances and the previous state, and which range rates reach
 * the solver. The Filter helper wraps an LxPeKF with scripted inputs: f-> reaches its methods,
 * f.s() and f.rt() its state, and f.vel hands out prepared solutions keyed by the range-rate limit
 * while recording the requests. An accepted velocity is kept in m_stLSVel, where its age decides
 * whether the sequential filter's own velocity replaces it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/tests/TrackSpeedTestSupport.h"

namespace {

using ts_test::Filter;
using ts_test::kDeg;
using ts_test::kPi;
using ts_test::Velocity;

// The result is a - b taken the short way round: 0.1 - 6.2 = -6.1, and one turn added gives 0.183.
// A difference of exactly pi stays positive, so the upper end belongs to the range.
TEST(LxPeKF, angle_diff_wraps_into_minus_pi_to_pi) {
    struct Case {
        double a, b, expected;
    } cases[] = {
        {0.1, 6.2, 0.18318530717958},
        {6.2, 0.1, -0.18318530717958},
        {1.0, 2.0, -1.0},
        {kPi, 0.0, kPi},
        {0.0, 0.0, 0.0},
        // Out of range inputs are brought back by a turn first.
        {-0.1, 0.1, -0.2},
        {2.0 * kPi + 0.3, 0.1, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        EXPECT_NEAR(c.expected, LxPeKF::AngleDiff(c.a, c.b), 1e-9);
    }
}

TEST(LxPeKF, track_and_speed_from_a_velocity) {
    struct Case {
        double vN, vE, var;
        // Lets a track stand at a lower speed: 1.0 m/s gives none without the flag and a valid one
        // with it, while 0.00005 m/s is too slow even then.
        uint8_t lowSpeed;
        uint8_t speedValid, trackValid;
        // Radians clockwise from north, from 0 up to a full turn, so (-5, -5) gives 225 degrees
        // and not -135.
        double track;
    } cases[] = {
        {3.0, 4.0, 400.0, 0, 0, 0, 0.0},  // a variance of 400 is too high
        {3.0, 4.0, 399.9, 0, 1, 1, std::atan2(4.0, 3.0)},
        {1.0, 0.0, 1.0, 0, 1, 0, 0.0},  // exactly 1 m/s gives no track
        {1.0, 0.0, 1.0, 1, 1, 1, 0.0},
        {0.00005, 0.0, 1.0, 1, 1, 0, 0.0},
        {-5.0, -5.0, 1.0, 0, 1, 1, 225.0 * kDeg},
        {0.0, -10.0, 1.0, 0, 1, 1, 270.0 * kDeg},
    };
    Filter f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vN << " " << c.vE << " " << c.var);
        LxPeTsSample iTS;
        f->ComputeTrackSpeed(&iTS, Velocity(c.vN, c.vE, c.var), c.lowSpeed);
        // The speed is filled in even when it is marked invalid, so readers have to look at
        // bSpeedValid first.
        EXPECT_NEAR(std::hypot(c.vN, c.vE), iTS.speed, 1e-12);
        EXPECT_EQ(c.speedValid, iTS.bSpeedValid);
        EXPECT_EQ(c.trackValid, iTS.bTrackValid);
        EXPECT_NEAR(c.track, iTS.track, 1e-9);
        // A missing track carries a huge variance, so a consumer that weighs by variance gives it
        // next to no influence.
        if (c.trackValid == 0) {
            EXPECT_EQ(1000000.0, iTS.dTrackSigma2);
        }
    }
}

TEST(LxPeKF, track_variance_follows_the_velocity_variances_and_is_capped) {
    Filter f;
    LxPeTsSample iTS;
    LxPeLsqVelResult v = Velocity(0.0, 10.0);
    v.velNorthVariance = 2.0;
    v.velEastVariance = 0.5;
    f->ComputeTrackSpeed(&iTS, v, 0);
    // Only the variance across the track counts: 100 x 2 / 10^4.
    EXPECT_NEAR(0.02, iTS.dTrackSigma2, 1e-12);
    // Uncapped, this would be 1.5^2 x 150 / 1.5^4 = 66.7 rad^2; the cap is pi squared, 9.87.
    v = Velocity(1.5, 0.0);
    v.velEastVariance = 150.0;
    f->ComputeTrackSpeed(&iTS, v, 0);
    EXPECT_NEAR(9.869604401089338, iTS.dTrackSigma2, 1e-12);
}

TEST(LxPeKF, a_held_track_stands_in_for_a_missing_one) {
    Filter f;
    f.s().m_bHeldTrack = 1;
    f.s().m_dHeldTrack = 1.25;
    LxPeTsSample iTS;
    // At 0.1 m/s the velocity gives no direction. The held track fills the value only, and
    // bTrackValid stays 0 so that it is not taken for a measured one.
    f->ComputeTrackSpeed(&iTS, Velocity(0.1, 0.0), 0);
    EXPECT_EQ(0, iTS.bTrackValid);
    EXPECT_EQ(1.25, iTS.track);
}

TEST(LxPeKF, basic_velocity_tests) {
    struct Case {
        const char* what;
        double vN, vE, vD, var;
        int16_t postCount;
        double post;
        int cNbRr;
        uint8_t motion;
        int pass;
    } cases[] = {
        {"variance at the limit", 5, 0, 0, 9.0, 0, 0, 5, 0, 1},
        {"variance above the limit", 5, 0, 0, 9.01, 0, 0, 5, 0, 0},
        {"moving device has a tighter limit", 5, 0, 0, 4.5, 0, 0, 5, 1, 0},
        {"residual sum equal to 50 per range rate", 5, 0, 0, 1.0, 5, 50.9, 5, 0, 1},
        {"residual sum above 50 per range rate", 5, 0, 0, 1.0, 5, 51.0, 5, 0, 0},
        {"steep climb", 2, 0, 12, 1.0, 0, 0, 5, 0, 0},
        {"steep but slow", 2, 0, 3, 1.0, 0, 0, 5, 0, 1},
        {"moving device: flatter glide", 10, 0, 6, 1.0, 0, 0, 5, 1, 0},
        {"flat and fast", 10, 0, 6, 1.0, 0, 0, 5, 0, 1},
    };
    Filter f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One Filter serves all the cases, so the motion flag has to be written in each round or
        // it would leak from the row before.
        f.dr.state.motionFlag = c.motion;
        LxPeLsqVelResult v = Velocity(c.vN, c.vE, c.var);
        v.velDown = c.vD;
        v.posterioriResiduals.count = c.postCount;
        for (int i = 0; i < c.postCount; ++i) {
            // Alternating signs make a plain sum nearly cancel, so the failing row fails only if
            // magnitudes are added.
            v.posterioriResiduals.values[i] = i % 2 == 0 ? c.post : -c.post;
        }
        uint32_t zPostSum = 0;
        EXPECT_EQ(c.pass, f->tSFilterBasicTests(v, c.cNbRr, &zPostSum));
    }
}

// The limit is on the rate and not on the angle: 50 degrees in 1 s fails, but the same turn over 2
// s, 25 degrees per second, passes. An available heading tightens it, so that 25 per second fails
// too. Speed steps are judged the same way, with the limit between 4 and 6 m/s in one second.
TEST(LxPeKF, turn_rate_and_speed_step_tests) {
    struct Case {
        const char* what;
        double trackDeg;
        double speed;
        uint32_t dtMs;
        uint8_t heading;
        int32_t dyn;
        int pass;
    } cases[] = {
        {"50 degrees in 1 s", 50.0, 10.0, 1000, 0, 1, 0},
        {"40 degrees in 1 s", 40.0, 10.0, 1000, 0, 1, 1},
        {"50 degrees in 1 s with a heading", 50.0, 10.0, 1000, 1, 1, 0},
        {"50 degrees in 2 s", 50.0, 10.0, 2000, 0, 1, 1},
        {"50 degrees in 2 s with a heading", 50.0, 10.0, 2000, 1, 1, 0},
        {"walking turns freely", 90.0, 10.0, 1000, 0, 0, 1},
        {"speed up by 6 m/s in 1 s", 0.0, 16.0, 1000, 0, 1, 0},
        {"speed up by 4 m/s in 1 s", 0.0, 14.0, 1000, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A passing velocity moves m_lmsTsLast, so each case needs its own filter to start from
        // 50000.
        Filter f;
        f->SetFixCount(10);
        f.s().m_eDyn = c.dyn;
        f.s().m_lmsTsLast = 50000;
        f.dr.state.headingAvailable = c.heading;
        f.rt().bTrackValid = 1;
        f.rt().bSpeedValid = 1;
        f.rt().track = 0.0;
        f.rt().speed = 10.0;
        LxPeLsqVelResult v = Velocity(c.speed * std::cos(c.trackDeg * kDeg),
                                      c.speed * std::sin(c.trackDeg * kDeg), 0.5, 50000 + c.dtMs);
        uint32_t zPostSum = 0;
        EXPECT_EQ(c.pass, f->tSFilterTests(v, 6, &zPostSum));
        // Only a passing velocity becomes the new time reference; after a failure the next
        // interval still counts from the old one.
        EXPECT_EQ(c.pass != 0 ? 50000u + c.dtMs : 50000u, f.s().m_lmsTsLast);
    }
}

TEST(LxPeKF, large_prior_residual_fails_after_the_first_fix) {
    for (uint32_t fn : {0u, 1u}) {
        Filter f;
        f->SetFixCount(fn);
        LxPeLsqVelResult v = Velocity(5.0, 0.0);
        v.prioriResiduals.count = 3;
        // The large residual is negative and not the first, so the check has to scan the list by
        // magnitude. At fix count 0 it is skipped, as there is no earlier state worth comparing
        // with.
        v.prioriResiduals.values[1] = -7.5;
        uint32_t zPostSum = 0;
        EXPECT_EQ(fn == 0 ? 1 : 0, f->tSFilterTests(v, 5, &zPostSum)) << fn;
    }
}

TEST(LxPeKF, residual_sum_inflates_optimistic_variances) {
    Filter f;
    LxPeLsqVelResult v = Velocity(5.0, 0.0, 0.02);
    uint32_t zPostSum = 200;  // 2 m/s over 5 range rates: z = (2 / 2)^2
    // The call rewrites v in place: variances given as 0.02 come back raised until they sum to z =
    // 1.
    ASSERT_EQ(1, f->tSFilterTests(v, 5, &zPostSum));
    EXPECT_NEAR(1.0, v.velNorthVariance + v.velEastVariance, 1e-12);
}

// Common start for ComputeLsVelocity: measurements 200 ms after the epoch, which still count, and
// a previous speed of 4 m/s at 99000 that an accepted velocity copies into the entrance fields.
struct VelocityInput : public testing::Test {
    VelocityInput() {
        f.s().m_lmsMsmt = 100000;
        f.msmt.lms = 100200;
        f.s().x[5] = 0.7;
        f->SetFixCount(20);
        f.s().m_eDyn = 2;
        f.rt().speed = 4.0;
        f.rt().speedVar = 0.3;
        f.rt().lms = 99000;
    }
    Filter f;
    LxPeLsqVelResult vel;
    // Starting at 9, a value the call does not produce, shows that both flags are really written,
    // on failure as well.
    uint8_t pass = 9, accepted = 9;
    int8_t nRr = 0, nStrong = 0;
    uint32_t zPostSum = 0;
    double maxResid = 0.0;
    // State carries over between calls, so a test may run twice and change one input in between.
    void Run() {
        f->ComputeLsVelocity(f.rt(), &vel, &pass, &accepted, &nRr, &nStrong, &zPostSum, &maxResid);
    }
};

TEST_F(VelocityInput, one_range_rate_gives_no_solution) {
    f.AddSvs(1, -130.0f);
    // A usable solution is on offer, so the failure below comes from the count of range rates and
    // not from the solver.
    f.vel.byMaxRr[8] = Velocity(5.0, 0.0);
    Run();
    EXPECT_EQ(0, pass);
    EXPECT_EQ(0, accepted);
    EXPECT_EQ(9900u, zPostSum);
    // The solver records each request here; an empty list means it was not asked at all.
    EXPECT_TRUE(f.vel.maxRrSeen.empty());
    EXPECT_EQ(0, f.s().m_bRrPassLast);
}

TEST_F(VelocityInput, range_rates_of_an_old_epoch_or_without_both_bits_do_not_count) {
    // These three carry the available bit without the wanted bit, so only the one satellite added
    // next is counted.
    f.AddSvs(3, -130.0f, LxPeKfSvTrack::kRrAvailable);
    f.AddSvs(1, -130.0f);
    f.vel.byMaxRr[8] = Velocity(5.0, 0.0);
    Run();
    EXPECT_EQ(1, nRr);
    EXPECT_TRUE(f.vel.maxRrSeen.empty());
    f.ClearSvs();
    f.AddSvs(5, -130.0f);
    // Now 500 ms from the epoch at 100000, against 200 ms in the fixture, so all five range rates
    // are dropped.
    f.msmt.lms = 100500;
    Run();
    EXPECT_EQ(0, nRr);
}

TEST_F(VelocityInput, an_accepted_velocity_is_kept_and_marks_the_entrance_speed) {
    f.AddSvs(4, -130.0f);
    f.AddSvs(2, -150.0f);
    LxPeLsqVelResult solved = Velocity(3.0, 4.0, 0.4, 100200);
    solved.posterioriResiduals.count = 6;
    // Negative, and reported as 35.0: maxResid is a magnitude.
    solved.posterioriResiduals.values[2] = -35.0;
    f.vel.byMaxRr[8] = solved;
    Run();
    ASSERT_EQ(1, pass);
    EXPECT_EQ(1, accepted);
    EXPECT_EQ(6, nRr);
    EXPECT_EQ(4, nStrong);
    EXPECT_EQ(35.0, maxResid);
    EXPECT_EQ(3.0, f.s().m_stLSVel.velNorth);
    EXPECT_EQ(6, f.s().m_cNbRrUsed);
    EXPECT_EQ(4, f.s().m_cNbStrongRrUsed);
    EXPECT_EQ(100200u, f.s().m_lmsLsVelSet);
    EXPECT_EQ(1, f.s().m_bRrPassLast);
    // The entrance values come from the state before this velocity, hence 4.0 and not the new
    // speed of 5.0.
    EXPECT_EQ(4.0, f.rt().entrySpeed);
    EXPECT_EQ(0.3, f.rt().entrySpeedVar);
    EXPECT_EQ(99000u, f.rt().entryLms);
}

TEST_F(VelocityInput, the_solver_gets_every_range_rate_and_the_epoch_keeps_its_taken_marks) {
    // SVs 1 and 2 went into the filter's update this epoch; the velocity
    // takes them as well and must not mark SVs 3 and 4 as taken.
    const uint32_t taken =
        LxPeKfSvTrack::kRrAvailable | LxPeKfSvTrack::kRrWanted | LxPeKfSvTrack::kRrExcluded;
    f.AddSvs(2, -130.0f, taken);
    f.AddSvs(2, -130.0f);
    f.vel.byMaxRr[8] = Velocity(3.0, 4.0, 0.4, 100200);
    Run();
    ASSERT_EQ(1, pass);
    EXPECT_EQ(4, nRr);
    std::vector<int> svs = f.vel.rrSvsSeen;
    // Sorted because only the set of satellites matters here, not the order in which the solver
    // receives them.
    std::sort(svs.begin(), svs.end());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), svs);
    for (int id = 1; id <= 4; ++id) {
        EXPECT_EQ(id <= 2, (f->SvRecord(id)->status & LxPeKfSvTrack::kRrExcluded) != 0) << id;
    }
}

TEST_F(VelocityInput, a_rejected_velocity_leaves_the_kept_one) {
    // All six are weak. With strong ones the tests would be skipped and the variance of 12 would
    // not matter.
    f.AddSvs(6, -150.0f);
    f.s().m_stLSVel = Velocity(1.0, 1.0);
    f.vel.byMaxRr[8] = Velocity(3.0, 4.0, 12.0, 100200);  // too uncertain
    Run();
    EXPECT_EQ(0, pass);
    EXPECT_EQ(0, accepted);
    EXPECT_EQ(1.0, f.s().m_stLSVel.velNorth);
    EXPECT_EQ(0.0, f.rt().entrySpeed);
    EXPECT_EQ(0, f.s().m_cNbRrUsed);
}

TEST_F(VelocityInput, strong_range_rates_skip_the_tests_outside_a_tunnel) {
    f.AddSvs(6, -130.0f);
    f.vel.byMaxRr[8] = Velocity(3.0, 4.0, 12.0, 100200);
    Run();
    EXPECT_EQ(1, accepted);
    // In a tunnel the strong signals no longer excuse the velocity, so the same solution is now
    // tested and its variance of 12 rejects it.
    f.s().bInTunnel = 1;
    Run();
    EXPECT_EQ(0, accepted);
}

TEST_F(VelocityInput, a_reseed_request_takes_the_filter_velocity) {
    f.s().x[1] = 2.0;
    f.s().x[3] = -1.0;
    f.s().m_stLSVel.lms = 777;
    // Bit 11 of the status word asks for it; nothing to solve this epoch.
    f->SetStatusBits(1u << 11);
    Run();
    EXPECT_EQ(2.0, f.s().m_stLSVel.velNorth);
    EXPECT_EQ(-1.0, f.s().m_stLSVel.velEast);
    EXPECT_EQ(0.7, f.s().m_stLSVel.drift);
    // The variance is set to 400 rather than taken from the filter. ComputeTrackSpeed refuses that
    // value, so the seed alone yields no valid track or speed.
    EXPECT_EQ(400.0, f.s().m_stLSVel.velNorthVariance);
    EXPECT_EQ(0u, f.s().m_stLSVel.lms);
    // The request bit is cleared once served; left set, it would overwrite the kept velocity again
    // in the next epoch.
    EXPECT_EQ(0u, f->NavFlags() & (1u << 11));
}

TEST(LxPeKF, retry_keeps_the_count_with_the_smallest_residual) {
    Filter f;
    auto solution = [](double resid) {
        LxPeLsqVelResult v = Velocity(1.0, 0.0);
        v.posterioriResiduals.count = 1;
        v.posterioriResiduals.values[0] = resid;
        return v;
    };
    f.vel.byMaxRr[7] = solution(40.0);
    f.vel.byMaxRr[6] = solution(60.0);
    // Eight range rates leave a residual of 300; limits of 7 and 6 are then tried, and 7 wins with
    // 40 against 60.
    LxPeLsqVelResult v = solution(300.0);
    int8_t out = 0;
    LxPeZrhMeas rr[8];
    EXPECT_EQ(1, f->RetryRr2VelDropping(&v, 8, &out, f->MakeVelRequest(8), rr));
    EXPECT_EQ(7, out);
    EXPECT_EQ(40.0, v.posterioriResiduals.values[0]);
    // The last solve repeats the winning count, so that v holds the solution for 7 and not the one
    // for 6 tried after it.
    EXPECT_EQ((std::vector<int>{7, 6, 7}), f.vel.maxRrSeen);

    // Below five range rates nothing is retried; a failed solve gives up.
    f.vel.maxRrSeen.clear();
    EXPECT_EQ(1, f->RetryRr2VelDropping(&v, 4, &out, f->MakeVelRequest(8), rr));
    EXPECT_EQ(4, out);
    EXPECT_TRUE(f.vel.maxRrSeen.empty());
    // The solve for 7 still works, but the failure at 6 ends the whole retry: the call returns 0
    // and the count is cleared.
    f.vel.byMaxRr.erase(6);
    EXPECT_EQ(0, f->RetryRr2VelDropping(&v, 8, &out, f->MakeVelRequest(8), rr));
    EXPECT_EQ(0, out);
}

TEST(LxPeKF, stale_velocity_is_replaced_by_the_filter_velocity) {
    // A velocity exactly 1000 ms old is still kept; one millisecond more makes it stale.
    for (uint32_t age : {1000u, 1001u}) {
        Filter f;
        f.s().m_lmsMsmt = 50000;
        f.s().m_stLSVel = Velocity(9.0, 9.0, 0.5, 50000 - age);
        f.s().x[1] = 1.0;
        f.s().x[3] = 2.0;
        // Covariance indices count from 1 and x from 0, so entry 2 belongs to x[1] and entry 4 to
        // x[3]. The negative value comes out as 0.3, because the magnitude is taken.
        f.cov.Set(2, 2, -0.3);
        f.cov.Set(4, 4, 0.4);
        f.s().m_cNbStrongRrUsed = 5;
        uint8_t accepted = 0;
        f->VelocityFromCkfIfStale(&accepted);
        // The strong count moves to the previous one in both cases, before the age decides
        // anything.
        EXPECT_EQ(5, f.s().m_cNbStrongRrPrev);
        if (age == 1000) {
            EXPECT_EQ(0, accepted);
            EXPECT_EQ(9.0, f.s().m_stLSVel.velNorth);
            continue;
        }
        EXPECT_EQ(1, accepted);
        EXPECT_EQ(1.0, f.s().m_stLSVel.velNorth);
        EXPECT_EQ(2.0, f.s().m_stLSVel.velEast);
        EXPECT_EQ(0.3, f.s().m_stLSVel.velNorthVariance);
        EXPECT_EQ(0.4, f.s().m_stLSVel.velEastVariance);
    }
}

TEST(LxPeKF, early_static_average_runs_for_the_first_twelve_fixes) {
    Filter f;
    f.s().x[1] = 0.0;
    f.s().x[3] = 2.0;
    f.cov.Set(2, 2, 0.5);
    // The two velocity variances add up to a measurement variance of 1, which makes the gain one
    // half.
    f.cov.Set(4, 4, 0.5);
    f.s().m_stStaticTs.dTrackVar = 1.0;
    f->SetFixCount(3);
    f->UpdateStaticTs();
    const LxPeKfStaticTs& st = f.s().m_stStaticTs;
    EXPECT_EQ(1, st.bValid);
    EXPECT_EQ(1u, st.count);
    // p = 1, K = 1 / (1 + 1): half way to 2 m/s.
    EXPECT_NEAR(1.0, st.dSpeed, 1e-6);
    EXPECT_NEAR(0.5, st.dSpeedVar, 1e-12);
    // The filter moves due east, pi / 2, and the average has turned only part of the way there.
    EXPECT_GT(st.dTrack, 0.0);
    EXPECT_LT(st.dTrack, kPi / 2.0);
    f->SetFixCount(13);
    f->UpdateStaticTs();
    // Past the twelfth fix the average is marked invalid, but its count and values are left as
    // they were.
    EXPECT_EQ(0, st.bValid);
    EXPECT_EQ(1u, st.count);
}

TEST(LxPeKF, track_spread_is_half_the_largest_leave_one_out_deviation) {
    Filter f;
    f.s().dopplerSvs.Add(3);
    f.s().dopplerSvs.Add(8);
    f.s().dopplerSvs.Add(12);
    // With three satellites, leaving one out would leave two, so no spread is computed and the
    // result is 0.
    EXPECT_EQ(0.0, f->MaxTrackSpread(0.5));
    f.s().dopplerSvs.Add(20);
    const double t = 0.5;
    f.vel.withoutSv[3] = Velocity(10.0 * std::cos(t), 10.0 * std::sin(t));
    f.vel.withoutSv[8] = Velocity(10.0 * std::cos(t + 0.2), 10.0 * std::sin(t + 0.2));
    f.vel.withoutSv[12] = Velocity(10.0 * std::cos(t - 0.1), 10.0 * std::sin(t - 0.1));
    f.vel.withoutSv[20] = Velocity(10.0 * std::cos(t), 10.0 * std::sin(t));
    // The deviations are 0, 0.2, 0.1 and 0 rad, so half of the largest is 0.1.
    EXPECT_NEAR(0.1, f->MaxTrackSpread(t), 1e-9);
}

TEST(LxPeKF, track_and_speed_from_the_filter_state) {
    Filter f;
    f.s().x[1] = 0.0;
    f.s().x[3] = -8.0;
    // Entries 1 and 3 are position terms and end up in covN, covE and covNE; entries 2 and 4 are
    // velocity variances whose sum, 0.3, becomes speedVar.
    f.cov.Set(1, 1, 4.0);
    f.cov.Set(3, 3, 9.0);
    f.cov.Set(1, 3, 1.0);
    f.cov.Set(2, 2, 0.1);
    f.cov.Set(4, 4, 0.2);
    f->MutableSolution().dts = 42;
    f.rt().tt = 5000;
    f.s().dopplerSvs.Add(1);
    f.s().dopplerSvs.Add(2);
    f->SetKfTrackSpeed();
    const LxPeSkfRt& rt = f.rt();
    // atan2(-8, 0) is -90 degrees, brought into the range from 0 to a full turn.
    EXPECT_NEAR(270.0 * kDeg, rt.track, 1e-9);
    EXPECT_NEAR(-1.0, rt.sinTrack, 1e-9);
    EXPECT_EQ(8.0, rt.speed);
    EXPECT_NEAR(0.3, rt.speedVar, 1e-12);
    EXPECT_EQ(5000u, rt.lms);
    EXPECT_EQ(4.0, rt.covN);
    EXPECT_EQ(9.0, rt.covE);
    EXPECT_EQ(1.0, rt.covNE);
    EXPECT_EQ(-8.0, rt.vEs);
    EXPECT_EQ(42, rt.dts);
    // The count comes from the size of the Doppler satellite set filled above.
    EXPECT_EQ(2, f.s().m_cNbStrongRrUsed);
}

}  // namespace
