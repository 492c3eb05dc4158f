/*
 * Satellite visibility, approximate elevation and the plausibility checks between two orbits of
 * one satellite are tried on recorded broadcast data. Observers are placed from the computed
 * satellite position, directly below it or on the far side of the earth, so the right answer is
 * known without a table. The comparisons start from one record and shift a copy of it by a chosen
 * distance, angle or time. Times count from kToeLms, the local millisecond of the records'
 * reference epoch, since fit limits and cached answers depend on the time asked for.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/assistance/LxPeEphMgr.h"
#include "engine/assistance/tests/EphTestSupport.h"
#include "engine/frame/LxPeGeodesy.h"

namespace {

constexpr double kEarthRadiusM = 6378137.0;
constexpr double kC = 299792458.0;
using broadcast::kToeLms;

// A user on the ground below (or opposite) the satellite's position.
void Below(const LxPeSatState& sat, double sign, double user[3]) {
    const double r = std::sqrt(sat.x * sat.x + sat.y * sat.y + sat.z * sat.z);
    user[0] = sign * sat.x / r * kEarthRadiusM;
    user[1] = sign * sat.y / r * kEarthRadiusM;
    user[2] = sign * sat.z / r * kEarthRadiusM;
}

// Evaluates the full orbit with no approximation from the manager under test; the callers pass 0,
// the reference epoch itself.
LxPeSatState Exact(const LxPeEph& eph, int32_t dtMs) {
    LxPeSatState s;
    LxPeEphMgrBase::EphSatPos(&eph, dtMs, dtMs, 0.0, &s, false);
    return s;
}

TEST(LxPeEphMgr, visibility_is_cached_for_under_a_second) {
    EphMgrFixture f;
    ASSERT_EQ(f.Play(*f.gps, PackedBroadcast(broadcast::kPrn3)), 3);
    const LxPeSatState sat = Exact(broadcast::Unpacked(broadcast::kPrn3), 0);
    double below[3];
    double opposite[3];
    Below(sat, 1.0, below);
    Below(sat, -1.0, opposite);

    EXPECT_TRUE(f.gps->IsAboveHorizon(3, kToeLms, below));
    // 999 ms later the cached answer stands even for the other side of the
    // earth; at 1000 ms the cache starts over.
    EXPECT_TRUE(f.gps->IsAboveHorizon(3, kToeLms + 999, opposite));
    EXPECT_FALSE(f.gps->IsAboveHorizon(3, kToeLms + 1000, opposite));
    // The restart at 1000 ms cached "not visible", and 500 ms later that still holds although this
    // observer would see the satellite. At 2000 ms it is worked out again.
    EXPECT_FALSE(f.gps->IsAboveHorizon(3, kToeLms + 1500, below));
    EXPECT_TRUE(f.gps->IsAboveHorizon(3, kToeLms + 2000, below));

    // No record, an unhealthy one, or a record out of its fit: not visible.
    EXPECT_FALSE(f.gps->IsAboveHorizon(4, kToeLms + 3000, below));
    // This record is stored, as the returned number shows, so the refusal that follows is due to
    // its health and not to a missing record.
    EXPECT_EQ(f.Play(*f.gps, PackedBroadcast(broadcast::kPrn1)), 1);
    EXPECT_FALSE(f.gps->IsAboveHorizon(1, kToeLms + 3000, below));
    // Three hours after the reference epoch is beyond the two hours that a four-hour fit allows on
    // either side.
    EXPECT_FALSE(f.gps->IsAboveHorizon(3, kToeLms + 3 * 3600000, below));
}

TEST(LxPeEphMgr, visibility_from_the_reference_position) {
    EphMgrFixture f;
    LxPeAsstPosMgr positions(nullptr, &f.time);
    f.links.refPos = &positions;
    // Built after the position link is set, so this manager is given the reference position
    // source.
    LxPeEphMgr gps(0, f.links);
    ASSERT_EQ(f.Play(gps, PackedBroadcast(broadcast::kPrn6)), 6);
    EXPECT_FALSE(gps.IsAboveHorizonFromRefPos(6, kToeLms));  // no reference position

    const LxPeSatState sat = Exact(broadcast::Unpacked(broadcast::kPrn6), 0);
    double below[3];
    Below(sat, 1.0, below);
    LxPeLla lla{};
    lxpe_EcefToLla(LxPeEcef{below[0], below[1], below[2]}, &lla);
    // The point lies on a sphere, so its true height is not quite the 0 passed here; with the
    // satellite nearly overhead this cannot put it below the horizon.
    positions.SetPos({lla.latDeg, lla.lonDeg, 0.0, 100.0, 100.0}, LxPeAsstPosMgr::FROM_AGPS,
                     LxPeAsstPosMgr::STATIC, nullptr, nullptr, true);
    EXPECT_TRUE(gps.IsAboveHorizonFromRefPos(6, kToeLms));
}

// The scale puts the horizon at 0 and the zenith at (1 - 0.24) x 90 degrees.
TEST(LxPeEphMgr, approximate_elevation_at_the_zenith_is_about_68_degrees) {
    EphMgrFixture f;
    const LxPeEph eph = broadcast::Unpacked(broadcast::kPrn3);
    // The circular orbit of the GPS model at toe.
    const double u = eph.m0 + eph.omega;
    // The node's longitude in the earth-fixed frame. At toe the node's own drift has contributed
    // nothing, so only the earth's rotation is taken off.
    const double Omega = eph.omega0 - 7.2921151467e-5 * eph.toe;
    const double model[3] = {
        std::cos(u) * std::cos(Omega) - std::sin(u) * std::cos(eph.i0) * std::sin(Omega),
        std::cos(u) * std::sin(Omega) + std::sin(u) * std::cos(eph.i0) * std::cos(Omega),
        std::sin(u) * std::sin(eph.i0)};
    const double zenith[3] = {model[0] * kEarthRadiusM, model[1] * kEarthRadiusM,
                              model[2] * kEarthRadiusM};
    // (1 - 0.24) x 90 is 68.4, which is why the tolerance is one degree.
    EXPECT_NEAR(f.gps->ApproxElevationDeg(eph, 0, zenith), 68, 1);
    const double nadir[3] = {-zenith[0], -zenith[1], -zenith[2]};
    // Below the horizon the answer is the fixed value -90, not a scaled angle.
    EXPECT_EQ(f.gps->ApproxElevationDeg(eph, 0, nadir), -90);

    // QZSS evaluates the full orbit, scaled for its own radius.
    LxPeEph qzss = broadcast::Unpacked(broadcast::kPrn3, 3);
    // Puts the orbit at 42164 km, the geosynchronous radius. The GPS values otherwise stay, since
    // only the geometry matters here.
    qzss.sqrtA = std::sqrt(42164000.0);
    double below[3];
    Below(Exact(qzss, 0), 1.0, below);
    EXPECT_NEAR(f.qzss->ApproxElevationDeg(qzss, 0, below), 68, 1);

    // Constellation 1 gets -90 even for the observer who has the satellite at the zenith in the
    // GPS case.
    LxPeEphMgr sbas(1, f.links);
    EXPECT_EQ(sbas.ApproxElevationDeg(eph, 0, zenith), -90);
}

TEST(LxPeEphMgr, suspected_bad_check_compares_slot_and_plane_at_a_common_epoch) {
    EphMgrFixture f;
    const LxPeEph first = broadcast::Unpacked(broadcast::kPrn3);
    LxPeEph later = first;
    LxPeEphMgrBase::EpochShift(&later, 3 * 86400);
    EXPECT_EQ(later.toe, (broadcast::kToeS + 3 * 86400) % 604800);
    // The three days carry toe past the end of the week, so the week goes from 566 to 567 while
    // toe wraps round.
    EXPECT_EQ(later.week, 1590u % 1024u + 1u);

    uint32_t diff = 0;
    bool same = false;
    f.gps->SuspectedBadCheck(first, later, &diff, &same);
    EXPECT_EQ(diff, 3u * 86400u);
    EXPECT_TRUE(same);

    LxPeEph moved = later;
    // Moves the satellite 40 degrees along its own orbit. The plane is unchanged, so it is the
    // slot comparison that fails.
    moved.m0 += 40.0 * 3.14159265358979 / 180.0;
    f.gps->SuspectedBadCheck(first, moved, &diff, &same);
    EXPECT_FALSE(same);
    EXPECT_TRUE(f.engine.host.Logged("SuspectedBadEph GPS,3 (259200)\n"));

    // Called with the later record first: only an assistance or long-term
    // orbit record is checked (the other way round).
    f.gps->SuspectedBadCheck(later, first, &diff, &same);
    // All ones means that no comparison took place.
    EXPECT_EQ(diff, 0xFFFFFFFFu);
    EXPECT_FALSE(same);
    LxPeEph assisted = later;
    assisted.source = LX_EPH_SOURCE_ASSIST;
    f.gps->SuspectedBadCheck(assisted, first, &diff, &same);
    EXPECT_TRUE(same);

    // The order is the accepted one, so the missing week alone prevents the check: without it the
    // two epochs cannot be related.
    LxPeEph noWeek = first;
    noWeek.weekValid = false;
    f.gps->SuspectedBadCheck(noWeek, later, &diff, &same);
    EXPECT_EQ(diff, 0xFFFFFFFFu);
}

// Verdict 1 suspects the long-term orbit and 0 accepts it. Position and clock count separately:
// 650 m or 120 m alone is too much, while 380 m together with 50 m passes.
TEST(LxPeEphMgr, long_term_orbit_is_suspected_or_confirmed_by_the_broadcast_one) {
    struct Case {
        double alongTrackM;
        double clockM;
        int verdict;
    };
    const Case cases[] = {{650.0, 0.0, 1}, {380.0, 50.0, 0}, {0.0, 120.0, 1}};
    for (const Case& c : cases) {
        EphMgrFixture f;
        ASSERT_EQ(f.Play(*f.gps, PackedBroadcast(broadcast::kPrn3)), 3);
        const LxPeEph bc = broadcast::Unpacked(broadcast::kPrn3);
        LxPeEph xeo = broadcast::Unpacked(broadcast::kPrn3, 0, LX_EPH_SOURCE_XEO);
        // Distance divided by the semi-major axis gives the angle to add: 650 m on a radius of
        // about 26560 km is roughly 2.4e-5 rad.
        xeo.m0 += c.alongTrackM / (xeo.sqrtA * xeo.sqrtA);
        // Clock error in metres becomes seconds through the speed of light; 120 m is about 4.0e-7
        // s.
        xeo.af0 += c.clockM / kC;
        if (c.verdict == 0) {
            // Marked bad beforehand, so the accepted case can show that agreement with the
            // broadcast orbit takes the mark away again.
            f.xeo.bad.insert({0, 3});
        }
        EXPECT_EQ(f.gps->CompareXeoBEPos(xeo, bc), c.verdict) << c.alongTrackM;
        EXPECT_TRUE(f.engine.host.Logged("CompareXeoBEPos(GPS,3): deltaPos:"));
        if (c.verdict == 0) {
            EXPECT_TRUE(f.gps->IsVerified(3));
            EXPECT_TRUE(f.xeo.bad.empty());
            EXPECT_TRUE(f.engine.host.Logged("rehabilitate the suspected Xeo(GPS,3)!\n"));
        } else {
            EXPECT_FALSE(f.gps->IsVerified(3));
            EXPECT_EQ(f.xeo.bad.count({0, 3}), 1u);
            // Range aiding built on the suspected orbit has to be withdrawn as well, once and for
            // this satellite.
            ASSERT_EQ(f.rangeAid.invalidated.size(), 1u);
            EXPECT_EQ(f.rangeAid.invalidated[0], 3);
            EXPECT_TRUE(f.engine.host.Logged("suspected Xeo (GPS,3)\n"));
        }
    }
}

// Verdict 2 means not compared. The last call repeats the first with the same records at the
// reference epoch, so the time alone made the difference.
TEST(LxPeEphMgr, records_out_of_their_fit_are_not_compared) {
    EphMgrFixture f;
    const LxPeEph bc = broadcast::Unpacked(broadcast::kPrn3);
    const LxPeEph xeo = broadcast::Unpacked(broadcast::kPrn3, 0, LX_EPH_SOURCE_XEO);
    f.time.SetCurrentAsicLms(kToeLms + 2 * 3600000 + 300000);  // 4 h fit plus the margin
    EXPECT_EQ(f.gps->CompareXeoBEPos(xeo, bc), 2);
    f.time.SetCurrentAsicLms(kToeLms);
    EXPECT_EQ(f.gps->CompareXeoBEPos(bc, bc), 2);  // not a long-term orbit
    EXPECT_EQ(f.gps->CompareXeoBEPos(xeo, bc), 0);
}

}  // namespace
