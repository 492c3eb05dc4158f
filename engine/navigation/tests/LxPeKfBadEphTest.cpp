/*
 * Feeds the filter a bad ephemeris while a scripted least-squares solver returns a position at a
 * chosen distance north, then reads the log, the running flag and the fix count to see whether the
 * filter restarted. The filter's position, time and velocity must be set before the call, as they
 * decide what the solver's answer is compared with.
 */
#include <gtest/gtest.h>

#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/tests/KfQaTestSupport.h"

using kfqa::QaFixture;

// A bad ephemeris restarts the filter only where least squares on the
// epoch's ranges lies far from it, or cannot be had.
TEST(LxPeKfBadEph, the_filter_restarts_when_least_squares_disagrees) {
    constexpr uint32_t kSkfRunning = 1u << 3;
    // 399 and 401 m bracket the limit of 400 m. The last two cases log 0 m because no distance was
    // worked out: the solver fails, or the time uncertainty of 12000 us rules least squares out
    // although it would agree within 10 m.
    struct Case {
        double lsqNorthM;  // negative: least squares fails
        uint32_t timeUncUs;
        bool restart;
        const char* logged;
    } cases[] = {
        {399.0, 100, false,
         "<SKFNAV> bad eph. but LS position only differs from KF by 399m, so no initialization "
         "needed.\n"},
        {401.0, 100, true,
         "<SKFNAV> bad eph. and LS position disagrees with KF by 401m. Initialize KF.\n"},
        {-1.0, 100, true,
         "<SKFNAV> bad eph. and LS position disagrees with KF by 0m. Initialize KF.\n"},
        {10.0, 12000, true,
         "<SKFNAV> bad eph. and LS position disagrees with KF by 0m. Initialize KF.\n"},
    };
    for (const Case& c : cases) {
        QaFixture f;
        f.kf->outEpoch_.skfRunning = 1;
        f.kf->timeUncUs_ = c.timeUncUs;
        f.kf->kfSvs_.Add(3);
        f.kf->fixCount_ = 40;
        // Cleared beforehand, so that finding the flag set afterwards proves a restart.
        f.kf->navFlags_ &= ~kSkfRunning;
        f.kf->skf_.rt.lla[0] = 37.5;
        f.kf->skf_.rt.lla[1] = 127.0;
        f.kf->skf_.rt.lla[2] = 40.0;
        // The filter's time is the current one, so its position is not carried forward and the
        // distance is exactly the scripted one.
        f.kf->skf_.rt.lms = f.kf->lmsNow_;
        f.lsPos.solve = [&c](const LxSet96&, LxPeLsqResult* r) -> uint8_t {
            if (c.lsqNorthM < 0.0) {
                return 0;
            }
            double at[3];
            kfqa::NorthOf(37.5, 127.0, c.lsqNorthM, at);
            r->latDeg = at[0];
            r->lonDeg = at[1];
            r->heightM = 40.0;
            r->valid = 1;
            return 1;
        };
        f.kf->OnBadEph();
        EXPECT_TRUE(f.Logged(c.logged)) << c.lsqNorthM << "\n" << f.Log();
        EXPECT_EQ((f.kf->navFlags_ & kSkfRunning) != 0, c.restart) << c.lsqNorthM;
        EXPECT_EQ(f.kf->fixCount_ == 0, c.restart) << c.lsqNorthM;
    }
}

// The filter's position is carried to the epoch by its velocity before it is
// compared: a car 900 m on after 30 s agrees with least squares there.
TEST(LxPeKfBadEph, the_filter_position_is_carried_to_the_epoch_first) {
    QaFixture f;
    f.kf->outEpoch_.skfRunning = 1;
    f.kf->timeUncUs_ = 100;
    f.kf->kfSvs_.Add(3);
    f.kf->fixCount_ = 40;
    f.kf->lmsNow_ = 1000000;
    f.kf->skf_.rt.lla[0] = 37.5;
    f.kf->skf_.rt.lla[1] = 127.0;
    f.kf->skf_.rt.lla[2] = 40.0;
    f.kf->skf_.rt.lms = 1000000 - 30000;
    // 30 m/s north for 30 s is 900 m, just where the solver puts the receiver. Compared without
    // this step, the 900 m would exceed the limit and force a restart.
    f.kf->skf_.rt.vNs = 30.0;
    f.lsPos.solve = [](const LxSet96&, LxPeLsqResult* r) -> uint8_t {
        double at[3];
        kfqa::NorthOf(37.5, 127.0, 900.0, at);
        r->latDeg = at[0];
        r->lonDeg = at[1];
        r->heightM = 40.0;
        r->valid = 1;
        return 1;
    };
    f.kf->OnBadEph();
    EXPECT_TRUE(f.Logged("<SKFNAV> bad eph. but LS position only differs from KF by 0m"))
        << f.Log();
    // A restart would have set the count to 0.
    EXPECT_EQ(f.kf->fixCount_, 40u);
}
