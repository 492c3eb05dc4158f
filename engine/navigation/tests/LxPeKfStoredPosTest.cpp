/*
 * Checks the store of recent positions and the reference the Kalman filter derives from it.
 * Positions enter through AddRecent, or through AAPTAE when a fix is accurate, still and
 * converged. BuildApsReference drops stale entries and takes the median; ApplyAps compares the
 * reference with the filter's position, may pass it to dead reckoning, and masks low satellites at
 * a site with limited openings. The clock and the positions must be set before either call, as
 * ages are measured against GPS time.
 */
#include <gtest/gtest.h>

#include "engine/navigation/tests/OutputTestSupport.h"

namespace {

using out_test::Filter;

// Shared by the stored positions, so their ages differ only by the milliseconds within the week.
constexpr uint32_t kWeek = 2200;

TEST(LxPeKF, recent_position_median_of_even_and_odd_counts) {
    struct Case {
        std::vector<double> lats;
        double median;
    } cases[] = {
        {{1.0, 2.0, 3.0, 5.0}, 2.5},
        {{5.0, 3.0, 2.0, 1.0}, 2.5},
        {{1.0, 2.0, 9.0}, 2.0},
        {{4.0}, 4.0},
    };
    for (const Case& c : cases) {
        Filter f;
        for (double lat : c.lats) {
            f->AddRecent(lat, 11.0, kWeek, 1000);
        }
        EXPECT_DOUBLE_EQ(c.median, f->RecentPosMedian(1));
    }
}

TEST(LxPeKF, stale_recent_positions_are_dropped_and_the_rest_move_up) {
    Filter f;
    f->SetLmsNow(4000000);                    // GPS time: week start + 4000 s
    f->AddRecent(1.0, 11.0, kWeek, 3000000);  // 1000 s old
    f->AddRecent(2.0, 11.0, kWeek, 399000);   // 3601 s old
    f->AddRecent(3.0, 11.0, kWeek, 400000);   // exactly 3600 s old
    ASSERT_TRUE(f->BuildApsReference());
    // The age limit is inclusive: 3600 s stays and 3601 s goes. The third entry moves into the
    // gap, so the list has no holes.
    EXPECT_EQ(2u, f->GetRecentPosCount());
    EXPECT_DOUBLE_EQ(1.0, f->RecentAt(0).latDeg);
    EXPECT_DOUBLE_EQ(3.0, f->RecentAt(1).latDeg);
    // The median of the two that are left, (1 + 3) / 2; the dropped entry happens to have the same
    // latitude but plays no part.
    EXPECT_DOUBLE_EQ(2.0, f->ApsReference().latDeg);
    EXPECT_EQ(1000, f->ApsAgeS());  // 3600 s is no partner for the even median
}

TEST(LxPeKF, no_reference_without_gps_time_or_positions) {
    Filter f;
    EXPECT_FALSE(f->BuildApsReference());
    f->AddRecent(1.0, 11.0, kWeek, 1000);
    // A position is stored now, so the missing time alone must block the reference: without it no
    // age can be worked out.
    f.time.SetUnknown();
    EXPECT_FALSE(f->BuildApsReference());
}

LxPePosSolution StillFix(double lat, double ea) {
    LxPePosSolution fix;
    fix.latitudeDeg = lat;
    fix.longitudeDeg = 11.0;
    fix.estimatedAccuracyM = ea;
    fix.speedValid = 1;
    fix.speedVariance = 0.01;
    return fix;
}

TEST(LxPeKF, accurate_still_fixes_are_stored_once_per_spot) {
    Filter f;
    f->SetLmsNow(5000);
    // 50.0 m is still accepted, while 50.1 m below is refused.
    f->AAPTAE(StillFix(48.0, 50.0), 1, 1);
    EXPECT_EQ(1u, f->GetRecentPosCount());
    f->AAPTAE(StillFix(48.000001, 20.0), 1, 1);  // the same spot: overwritten
    EXPECT_EQ(1u, f->GetRecentPosCount());
    EXPECT_DOUBLE_EQ(48.000001, f->RecentAt(0).latDeg);
    EXPECT_EQ(kWeek, f->RecentWeek(0));
    // 48.1 is about 11 km away, so if one of these three were accepted the count would rise to
    // two. Each fails exactly one condition.
    f->AAPTAE(StillFix(48.1, 50.1), 1, 1);  // not accurate enough
    f->AAPTAE(StillFix(48.1, 20.0), 0, 1);  // not still
    f->AAPTAE(StillFix(48.1, 20.0), 1, 0);  // not converged
    EXPECT_EQ(1u, f->GetRecentPosCount());
}

TEST(LxPeKF, a_full_ring_replaces_its_oldest_position) {
    Filter f;
    for (int i = 0; i < 25; ++i) {
        // Entry 7 is the oldest at 100000, and entry 0 follows at 105000. With the oldest in the
        // middle, replacing simply the first or last slot would fail the test.
        f->AddRecent(10.0 + i, 11.0, kWeek, 100000u + (i == 7 ? 0u : 1000u * i + 5000u));
    }
    f->SetLmsNow(9000);
    f->AAPTAE(StillFix(48.0, 10.0), 1, 1);
    EXPECT_EQ(25u, f->GetRecentPosCount());
    EXPECT_DOUBLE_EQ(48.0, f->RecentAt(7).latDeg);
}

// The reference 'offsetM' north of the filter's position; the filter's
// accuracy, 1.5 times its post-fit sigma, is 'ea'.
bool ApplyAt(double offsetM, uint8_t limit, double ea, bool* fed) {
    Filter f;
    // Undoes the factor of 1.5, so the filter's accuracy comes out as exactly 'ea'.
    f->MutableSolution().dPostSigma = ea / 1.5;
    f->SetLmsNow(4000000);
    f->AddRecent(48.0, 11.0, kWeek, 3000000);
    LxPeLla skf{};
    // The filter is moved south by offsetM, which puts the stored position that far to its north.
    lxpe_LlaAddOffset(&skf, LxPeLla{48.0, 11.0, 0.0}, LxPeNed{-offsetM, 0.0, 0.0});
    f->ApplyAps(skf, limit, 8);
    *fed = f.dr.ExtPosValid();
    // The apply time equals the current time only if this call applied the reference.
    return f->ApsLms() == 4000000;
}

TEST(LxPeKF, stored_reference_is_applied_within_300_m) {
    struct Case {
        double offsetM;
        uint8_t limit;
        double ea;
        bool applied;
        bool fed;
    } cases[] = {
        {299.0, 0, 5.0, true, true},
        {301.0, 0, 5.0, false, false},
        {100.0, 1, 15.0, true, false},  // limited and the propagated accuracy is poor
        {100.0, 1, 14.9, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offsetM);
        SCOPED_TRACE(c.ea);
        bool fed = false;
        EXPECT_EQ(c.applied, ApplyAt(c.offsetM, c.limit, c.ea, &fed));
        EXPECT_EQ(c.fed, fed);
    }
}

}  // namespace

namespace {

TEST(LxPeKF, low_svs_outside_the_site_openings_are_masked) {
    Filter f;
    f->SetLmsNow(4000000);
    f->AddRecent(52.218123, 21.01365, kWeek, 3000000);
    struct Sv {
        uint8_t id;
        double el;
        double az;
    } svs[] = {
        {3, 10.0, 100.0},  // low and blocked
        {4, 10.0, 40.0},   // low but in the first opening
        {5, 10.0, 280.0},  // in the second
        {6, 10.0, 48.0},   // on the bound: blocked
        {7, 13.0, 100.0},  // high enough
    };
    for (const Sv& sv : svs) {
        LxMeSatAid* aid = f.satAid.GetOrCreate(sv.id);
        aid->elevationDeg = static_cast<int16_t>(sv.el);
        aid->azimuthDeg = static_cast<uint16_t>(sv.az);
        // Each satellite is both tracked and in the used set, so the mask can be checked in both
        // places.
        f->AddPrSv(sv.id);
        f->OutputEpoch().usedSvs.Add(sv.id);
    }
    // The filter sits exactly on the stored position, so distance cannot keep the reference from
    // being applied.
    f->ApplyAps(LxPeLla{52.218123, 21.01365, 0.0}, 0, 8);
    // The masked ones count as packed and leave the used set; the others
    // stay wanted.
    for (const Sv& sv : svs) {
        SCOPED_TRACE(static_cast<int>(sv.id));
        const bool masked = sv.id == 3 || sv.id == 6;
        EXPECT_EQ(masked, (f->TrackStatus(sv.id) & LxPeKfSvTrack::kPrExcluded) != 0);
        EXPECT_EQ(masked, f->OutputEpoch().usedSvs.IsNotMember(sv.id) != 0);
        if (!masked) {
            EXPECT_NE(0u, f->TrackStatus(sv.id) & LxPeKfSvTrack::kPrWanted);
        }
    }

    // Once a fix was accurate the site needs no mask.
    Filter g;
    g->SetLmsNow(4000000);
    g->AddRecent(52.218123, 21.01365, kWeek, 3000000);
    // Satellite 3 has the same low, blocked direction that was masked above, so this counter alone
    // makes the difference.
    g->OutputState().accurateFixes = 1;
    LxMeSatAid* aid = g.satAid.GetOrCreate(3);
    aid->elevationDeg = 10;
    aid->azimuthDeg = 100;
    g->AddPrSv(3);
    g->OutputEpoch().usedSvs.Add(3);
    g->ApplyAps(LxPeLla{52.218123, 21.01365, 0.0}, 0, 8);
    EXPECT_EQ(0u, g->TrackStatus(3) & LxPeKfSvTrack::kPrExcluded);
}

}  // namespace
