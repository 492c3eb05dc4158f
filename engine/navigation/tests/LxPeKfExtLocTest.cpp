/*
 * Feeds external headings, locations and sensor readings into dead reckoning and checks what the
 * filter makes of them. The dead-reckoning object is linked into the fixture before the filter is
 * built from those links, so both sides work on the same object. Samples travel as packed sensor
 * records or through the location helper. The checks then read the filter's flags and, for
 * locations, dead reckoning's own validity, because the filter can invalidate a location there,
 * take it out or hand it back. The quality block at the end draws on the same stored sensor
 * values.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/navigation/LxExtSensSlog.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeSolutionBlocks.h"
#include "engine/navigation/tests/ExtPosRecord.h"
#include "engine/navigation/tests/PosMgrTestSupport.h"

namespace {

using posmgr::PmFixture;

// One sample of a two-value sensor type (heading 15, speed 14, altitude 11)
// in dead reckoning.
void GiveScalar(LxPeDr& dr, uint32_t type, float value, float second) {
    LxExtSensData r;
    // The setters below write only part of the record, so the remaining bytes must be zero rather
    // than whatever was on the stack.
    std::memset(r.bytes, 0, sizeof(r.bytes));
    lxsens::SetType(r, type);
    lxsens::SetHeaderKind(r, lxsens::kHeaderKindPlain);
    lxsens::SetStamp(r, 0, 0);
    lxsens::SetCount(r, 1);
    lxsens::SetF32(r, 0, lxsens::kValueOffset, value);
    lxsens::SetF32(r, 0, lxsens::kSecondOffset, second);
    dr.SetSensorData(r);
}

// The filter track is fixed at 0 degrees with variance 0, so the heading's own sigma of 2 is the
// whole uncertainty. The outcome changes between 11 and 13 degrees off: the first is logged but
// kept, the second refused. 359 counts as 1 degree off because the difference wraps at a full
// turn, whereas 725 is not folded back to 5 and comes out invalid.
TEST(LxPeKF, external_heading_against_the_filter_track) {
    struct Case {
        const char* name;
        double headingDeg;
        bool valid;
        const char* line;  // null: none
    } cases[] = {
        {"13 degrees off", 13.0, false, "TavoHdg rejected because dDeltaHdg from KF ="},
        {"11 degrees off", 11.0, true, "TavoHdg possibly invalid because dDeltaHdg from KF ="},
        {"1 degree the other way", 359.0, true, nullptr},
        {"beyond a turn", 725.0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmFixture f;
        LxPeDr dr;
        f.links.dr = &dr;
        f.kf = std::make_unique<posmgr::PmKf>(f.links);
        f.kf->navFlags_ |= 1u << 3;
        f.kf->skf_.rt.bTrackValid = 1;
        f.kf->skf_.rt.track = 0.0;
        f.kf->skf_.rt.trackVar = 0.0;
        GiveScalar(dr, 15, static_cast<float>(c.headingDeg), 2.0f);  // combined variance 4 deg^2
        // Half a second after the sample is well inside the age limit of 1000 ms, so only the
        // angle decides.
        f.kf->TavoHdg(dr.ExtHeading().timeMs + 500);
        EXPECT_EQ(f.kf->ExtHeadingValid(), c.valid);
        if (c.line != nullptr) {
            EXPECT_TRUE(f.Logged(c.line));
        }
    }
}

// The age limit is inclusive: a heading 1000 ms old is used and one 1001 ms old is not. The later
// time is tried first, which also shows that a refusal for age does not discard the stored sample.
TEST(LxPeKF, stale_external_heading_is_not_used) {
    PmFixture f;
    LxPeDr dr;
    f.links.dr = &dr;
    f.kf = std::make_unique<posmgr::PmKf>(f.links);
    f.kf->navFlags_ |= 1u << 3;
    f.kf->TavoHdg(1000);
    EXPECT_FALSE(f.kf->ExtHeadingValid());  // none received
    GiveScalar(dr, 15, 10.0f, 2.0f);
    const uint32_t t = dr.ExtHeading().timeMs;
    f.kf->TavoHdg(t + 1001);
    EXPECT_FALSE(f.kf->ExtHeadingValid());
    f.kf->TavoHdg(t + 1000);
    EXPECT_TRUE(f.kf->ExtHeadingValid());
    // A heading without a sigma is not valid in dead reckoning at all.
    GiveScalar(dr, 15, 10.0f, 0.0f);
    // The previous call left the flag set, so this one also shows that the flag is cleared again
    // when the heading cannot be used.
    f.kf->TavoHdg(t + 1000);
    EXPECT_FALSE(f.kf->ExtHeadingValid());
}

// The filter has a fix at the reference point with a variance of 100 m^2 on both horizontal axes.
// An external location 150 m away survives the check and one 250 m away is invalidated in dead
// reckoning itself, not just ignored by the filter.
TEST(LxPeKF, external_location_far_from_a_valid_fix_is_invalidated) {
    struct Case {
        double distanceM;
        bool kept;
    } cases[] = {{150.0, true}, {250.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distanceM);
        PmFixture f;
        LxPeDr dr;
        f.links.dr = &dr;
        f.kf = std::make_unique<posmgr::PmKf>(f.links);
        navtest::GiveExtPos(dr, 37.5, 127.0, c.distanceM, 30.0);
        // Without this precondition the 250 m case would also pass if the location had never been
        // accepted.
        ASSERT_TRUE(dr.ExtPosValid());
        f.kf->navFlags_ |= 1u << 3;
        f.kf->rtFixValid_ = 1;
        f.kf->fixCount_ = 20;
        f.kf->skf_.rt.lla[0] = 37.5;
        f.kf->skf_.rt.lla[1] = 127.0;
        // The state carries the filter's present time, so its age is zero when the location is
        // compared with it.
        f.kf->skf_.rt.lms = f.kf->lmsNow_;
        f.kf->skf_.horizontalVarM2[0] = f.kf->skf_.horizontalVarM2[1] = 100.0;
        f.kf->TavoLocMeasQA();
        EXPECT_EQ(dr.ExtPosValid(), c.kept);
    }
}

// The two calls must run in this order: ending the verification withdraws the location from dead
// reckoning, and the end of the epoch then gives it back.
TEST(LxPeKF, end_of_epoch_closes_a_verification_in_use) {
    PmFixture f;
    LxPeDr dr;
    f.links.dr = &dr;
    f.kf = std::make_unique<posmgr::PmKf>(f.links);
    navtest::GiveExtPos(dr, 37.5, 127.0, 0.0, 30.0);
    f.kf->fixCount_ = 3;
    f.kf->EndExtLocVerification();
    EXPECT_FALSE(dr.ExtPosValid());  // verified: taken out of dead reckoning
    // A verified location that has gone invalid is aborted at the end of
    // the epoch, and dead reckoning may take it again.
    f.kf->FinishEpochExtLoc();
    EXPECT_TRUE(dr.ExtPosValid());
}

}  // namespace

namespace {

// Both conditions are needed: multipath must be flagged and the location must lie far enough from
// the filter position. With an uncertainty of 20 m half of it is 10 m, so 9 m is too close and 30
// m is enough.
TEST(LxPeKF, external_location_goes_back_in_when_multipath_pulls_the_solution_away) {
    struct Case {
        const char* name;
        uint8_t multipath;
        double extFromSkfM;
        bool reinjected;
    } cases[] = {
        {"multipath, 30 m away", 1, 30.0, true},
        {"no multipath", 0, 30.0, false},
        {"multipath, within half the uncertainty", 1, 9.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmFixture f;
        LxPeDr dr;
        f.links.dr = &dr;
        f.kf = std::make_unique<posmgr::PmKf>(f.links);
        navtest::GiveExtPos(dr, 37.5, 127.0, c.extFromSkfM, 20.0);
        // One tracked SV is needed so that the exclusion of its pseudorange can be seen in its
        // status.
        f.kf->AddSv(3, -130.0f);
        f.kf->m_bMpath = c.multipath;
        f.kf->fixCount_ = 10;
        f.kf->skf_.latDeg = 37.5;
        f.kf->skf_.lonDeg = 127.0;
        LxPeLla rt;
        // The real-time position is put 20 m east of the filter position in all cases, so the
        // cases differ only in the multipath flag and the distance of the external location.
        lxpe_LlaAddOffset(&rt, LxPeLla{37.5, 127.0, 0.0}, LxPeNed{0.0, 20.0, 0.0});
        f.kf->skf_.rtLatDeg = rt.latDeg;
        f.kf->skf_.rtLonDeg = rt.lonDeg;
        f.kf->extLocPacked_ = 1;
        EXPECT_EQ(f.kf->ReinjectExtLoc(), c.reinjected);
        // The return value, the used flag and the exclusion of SV 3's pseudorange have to change
        // together; one without the others would leave the epoch half converted.
        EXPECT_EQ(f.kf->m_bExtLocUsed != 0, c.reinjected);
        EXPECT_EQ((f.kf->Status(3) & LxPeKfSvTrack::kPrExcluded) != 0, c.reinjected);
    }
}

}  // namespace

namespace {

// The same sensor samples are given in all three cases, so only the sensor mask and the sensor
// configuration make the difference. The status word reaches the accuracy result only in the
// aiding case; with sensors on but no aiding it stays 0.
TEST(LxPeKF, quality_block_reports_the_sensor_checks) {
    struct Case {
        const char* name;
        uint32_t sensorMask;
        bool aiding;
        int filled;
        uint32_t validity;
        int32_t accuracy;
        int32_t ground;
    } cases[] = {
        {"sensors off", 0, false, 0, 0, 0, 0},
        {"not calibrated", 1, false, 1, (1u << 6) | (1u << 7) | (1u << 8) | (1u << 12) | (1u << 14),
         0, 0},
        {"status word with sensor aiding", 1, true, 1,
         (1u << 6) | (1u << 7) | (1u << 8) | (1u << 12) | (1u << 14), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmFixture f;
        LxPeDr dr;
        // A frozen motion state armed for use, status word 2 (accuracy bit,
        // no ground bit) and the last values of types 18 and 19.
        struct State {
            uint32_t type;
            int16_t value;
        } states[] = {{17, 6}, {18, 18}, {19, 19}};
        // The values for types 18 and 19 equal their type numbers, so a block filled from the
        // wrong type would show in the value itself.
        for (const State& st : states) {
            LxExtSensData r;
            std::memset(r.bytes, 0, sizeof(r.bytes));
            lxsens::SetType(r, st.type);
            lxsens::SetCount(r, 1);
            lxsens::SetS16(r, 0, lxsens::kValueOffset, st.value);
            dr.SetSensorData(r);
        }
        dr.ArmMotionState();
        LxExtSensData status;
        std::memset(status.bytes, 0, sizeof(status.bytes));
        lxsens::SetType(status, 21);
        lxsens::SetCount(status, 1);
        lxsens::SetU8(status, 0, lxsens::kValueOffset, 15);
        lxsens::SetU32(status, 0, lxsens::kTagValueOffset, 2);
        dr.SetSensorData(status);
        f.links.dr = &dr;
        f.kf = std::make_unique<posmgr::PmKf>(f.links);
        f.kf->config_.params.sensorUseMask = c.sensorMask;
        if (c.aiding) {
            // This configuration differs between the second and third cases and is what lets the
            // accuracy bit of the status word through.
            const uint8_t config[5] = {0, 0, 0, 0, 1};
            f.kf->OnSensorConfig(config, sizeof(config));
        }
        LxPeQualityBlock q;
        // The block starts out as a non-zero pattern, so the zeros expected with the sensors off
        // must have been written by the call, even though it returns 0.
        std::memset(&q, 0xA5, sizeof(q));
        EXPECT_EQ(f.kf->FillQualityBlock(&q), c.filled);
        EXPECT_EQ(q.validity, c.validity);
        EXPECT_EQ(q.accuracyResult, c.accuracy);
        EXPECT_EQ(q.groundResult, c.ground);
        EXPECT_EQ(q.sensorType19, c.filled != 0 ? 19 : 0);
        EXPECT_EQ(q.attitudeDeg, 0);
    }
}

}  // namespace
