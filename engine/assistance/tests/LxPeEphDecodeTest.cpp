/*
 * Navigation subframes are encoded from known broadcast records and fed to the ephemeris manager
 * as if received, to follow a set from its bits to a stored, verified record. A first complete set
 * is stored unverified, and an identical second one verifies it and hands it on as almanac. Sets
 * that differ are held back, or cost the stored record its place, depending on whether that record
 * was verified and how far the orbits disagree. The last test reads packed bit fields and compares
 * them with a slow bit-by-bit reading.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/assistance/tests/EphTestSupport.h"
#include "engine/assistance/tests/NavEncoder.h"

namespace {

// The count runs in units of 6 s, the length of a subframe, and names the subframe's end.
constexpr uint32_t kCount1 = broadcast::kToeS / 6 + 1;  // subframe 1 ends 6 s after toe

// Hands over one subframe at a time, as reception does; the manager has to collect the set itself.
void Feed(LxPeEphMgr& mgr, const std::vector<LxMeSubFrame>& subframes) {
    for (const LxMeSubFrame& sf : subframes) {
        mgr.SetDataSubFrmMeas(&sf);
    }
}

TEST(LxPeEphMgr, decoded_subframes_give_the_published_scale_factors) {
    EphMgrFixture f;
    const LxGpsEphRaw raw = broadcast::Raw(broadcast::kPrn3);
    // The encoder gets the week modulo 1024 because the message has ten bits for it: 1590 is sent
    // as 566.
    Feed(*f.gps, navenc::Ephemeris(3, raw, broadcast::kWeek % 1024, kCount1));
    LxPeEph eph;
    ASSERT_EQ(f.gps->GetEphRecord(3, &eph), 1);
    const broadcast::Values v = broadcast::Parse(broadcast::kPrn3);
    const double pi = 3.1415926535898;
    // The tolerances are absolute because the fields differ by many orders of magnitude. One step
    // of af0 is 2^-31 s, about 4.7e-10, so 1e-12 catches an error of a single step, as well as a
    // wrong scale factor.
    struct Case {
        const char* name;
        double got, want, tolerance;
    } cases[] = {
        {"af0", eph.af0, v.af0, 1e-12},
        {"af1", eph.af1, v.af1, 1e-16},
        {"crs", eph.crs, v.crs, 0.04},
        {"deltaN", eph.deltaN, v.deltaN, 1e-15},
        {"m0", eph.m0, v.m0, 1e-8},
        {"cuc", eph.cuc, v.cuc, 1e-8},
        {"e", eph.e, v.e, 1e-9},
        {"cus", eph.cus, v.cus, 1e-8},
        {"sqrtA", eph.sqrtA, v.sqrtA, 1e-5},
        {"cic", eph.cic, v.cic, 1e-8},
        {"omega0", eph.omega0, v.omega0, 1e-8},
        {"cis", eph.cis, v.cis, 1e-8},
        {"i0", eph.i0, v.i0, 1e-8},
        {"crc", eph.crc, v.crc, 0.04},
        {"omega", eph.omega, v.omega, 1e-8},
        {"omegaDot", eph.omegaDot, v.omegaDot, 1e-15},
        {"idot", eph.idot, v.idot, 1e-13},
        {"tgd", eph.tgd, v.tgd, 1e-9},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.got, c.want, c.tolerance) << c.name;
    }
    EXPECT_EQ(eph.toe, broadcast::kToeS);
    EXPECT_EQ(eph.toc, broadcast::kToeS);
    EXPECT_EQ(eph.iodc, raw.iodc);
    // The issue of data of the orbit part is the low eight bits of the clock's, which is how the
    // three subframes are known to belong together.
    EXPECT_EQ(eph.iode, raw.iodc & 0xFFu);
    EXPECT_TRUE(eph.weekValid);
    EXPECT_EQ(eph.week, broadcast::kWeek % 1024);
    EXPECT_EQ(eph.source, static_cast<uint32_t>(LX_EPH_SOURCE_BROADCAST));
    // Divided by pi, the angle is back in semicircles, the unit it is sent in.
    EXPECT_NEAR(eph.i0 / pi, v.i0 / pi, 1e-9);
    // The clock terms go to the calibration of long-term orbits.
    ASSERT_EQ(f.clk.clocks.size(), 1u);
    // The calibration receives the integer as transmitted, not the scaled seconds checked above.
    EXPECT_EQ(f.clk.clocks[0].af0, raw.af0);
    EXPECT_EQ(f.clk.clocks[0].tocS, broadcast::kToeS);
}

// One reception may hold a bad decode, so the first set is stored but not trusted yet. The almanac
// is stored once, at the moment of verification.
TEST(LxPeEphMgr, a_second_identical_reception_verifies) {
    EphMgrFixture f;
    const auto subframes =
        navenc::Ephemeris(3, broadcast::Raw(broadcast::kPrn3), broadcast::kWeek % 1024, kCount1);
    Feed(*f.gps, subframes);
    EXPECT_TRUE(f.engine.host.Logged("EphMgr(GPS,3): Valid Eph decoded."));
    EXPECT_FALSE(f.gps->IsVerified(3));
    EXPECT_FALSE(f.engine.host.Logged("just verified"));
    Feed(*f.gps, subframes);
    EXPECT_TRUE(f.engine.host.Logged("EphMgr(GPS,3): just verified.  total verified:1"));
    EXPECT_TRUE(f.gps->IsVerified(3));
    ASSERT_EQ(f.alm.stored.size(), 1u);
    EXPECT_EQ(f.alm.stored[0], 3u);
}

TEST(LxPeEphMgr, changed_words_with_the_same_iode_wait_to_be_verified) {
    EphMgrFixture f;
    const LxGpsEphRaw raw = broadcast::Raw(broadcast::kPrn3);
    Feed(*f.gps, navenc::Ephemeris(3, raw, broadcast::kWeek % 1024, kCount1));
    // The second reception makes the stored set a verified one. That matters: a mismatch with an
    // unverified record takes another path and can remove it.
    Feed(*f.gps, navenc::Ephemeris(3, raw, broadcast::kWeek % 1024, kCount1));
    ASSERT_TRUE(f.gps->IsVerified(3));
    LxGpsEphRaw changed = raw;
    changed.crs += 1;  // same IODE, another Crs
    Feed(*f.gps, navenc::Ephemeris(3, changed, broadcast::kWeek % 1024, kCount1));
    EXPECT_TRUE(f.engine.host.Logged("EphMgr mismatch GPS:03:02:03:"));
    EXPECT_TRUE(f.engine.host.Logged("EphMgr(GPS,3): new eph, wait to be verified"));
    // The stored ephemeris is kept as it was.
    LxPeEph eph;
    ASSERT_EQ(f.gps->GetEphRecord(3, &eph), 1);
    EXPECT_NEAR(eph.crs, broadcast::Parse(broadcast::kPrn3).crs, 0.04);
}

// Satellite 1's broadcast record carries a nonzero health. The set is kept in spite of it, and the
// health listener is told that the satellite is not usable.
TEST(LxPeEphMgr, an_unhealthy_first_decode_goes_on_probation) {
    EphMgrFixture f;
    Feed(*f.gps,
         navenc::Ephemeris(1, broadcast::Raw(broadcast::kPrn1), broadcast::kWeek % 1024, kCount1));
    EXPECT_TRUE(f.engine.host.Logged(
        "EphMgr(GPS,1): First decode is marked unhealthy by SV.  Putting on probation."));
    EXPECT_TRUE(f.gps->IsOnProbation(1));
    // IsNotMember gives 0 for a member, so this says that the record is in the set.
    EXPECT_TRUE(f.gps->GetHaveSet().IsNotMember(1) == 0);
    ASSERT_FALSE(f.health.notices.empty());
    EXPECT_FALSE(f.health.notices.back().second);
}

// 0.05 is too eccentric for a GPS orbit but normal for QZSS, whose orbits are elliptical by
// design. The same raw set is thus refused by one manager and stored by the other.
TEST(LxPeEphMgr, eccentricity_limit_depends_on_the_constellation) {
    struct Case {
        uint32_t constellation;
        uint16_t svId;
        bool stored;
    } cases[] = {{0, 6, false}, {3, 67, true}};
    for (const Case& c : cases) {
        EphMgrFixture f;
        LxGpsEphRaw raw = broadcast::Raw(broadcast::kPrn6);
        // The field counts in steps of 2^-33, so 0.05 becomes 429496730 after rounding.
        raw.e = static_cast<uint32_t>(std::llround(std::ldexp(0.05, 33)));
        LxPeEphMgr& mgr = c.constellation == 0 ? *f.gps : *f.qzss;
        Feed(mgr, navenc::Ephemeris(c.svId, raw, broadcast::kWeek % 1024, kCount1));
        // QZSS satellite 67 is member 2 of its own manager's set, which counts from 1 and not from
        // the receiver-wide number.
        const uint32_t id = c.constellation == 0 ? c.svId : c.svId - 65u;
        EXPECT_EQ(mgr.GetHaveSet().IsNotMember(id) == 0, c.stored) << c.constellation;
        EXPECT_EQ(f.engine.host.Logged("Ecc out of range (0.05)"), !c.stored) << c.constellation;
    }
}

TEST(LxPeEphMgr, a_qzss_subframe_leaves_the_gps_manager_alone) {
    EphMgrFixture f;
    // Number 67 is fed to the GPS manager on purpose: it logs the subframe and stores nothing.
    Feed(*f.gps,
         navenc::Ephemeris(67, broadcast::Raw(broadcast::kPrn6), broadcast::kWeek % 1024, kCount1));
    EXPECT_EQ(f.gps->GetHaveSet().Count(), 0u);
    EXPECT_TRUE(f.engine.host.Logged("LxPeEphMgr::SetDataSubFrmMeas QZSS:67 eph"));
}

TEST(LxPeEphMgr, stitched_receptions_store_one_complete_set) {
    EphMgrFixture f;
    f.gps->SetStitching(true);
    const auto subframes =
        navenc::Ephemeris(6, broadcast::Raw(broadcast::kPrn6), broadcast::kWeek % 1024, kCount1);
    f.gps->SetDataSubFrmMeas(&subframes[0]);
    f.gps->SetDataSubFrmMeas(&subframes[1]);
    // Two of the three subframes are not a set yet, so nothing may be stored.
    EXPECT_EQ(f.gps->GetHaveSet().Count(), 0u);
    f.gps->SetDataSubFrmMeas(&subframes[2]);
    // One strong reception of subframes 1-3 is a complete set: the issue of
    // data that subframe 1 brought first does not hold it back a frame.
    EXPECT_EQ(f.gps->GetHaveSet().Count(), 1u);
    LxMeSubFrame again = subframes[0];
    // A frame is five subframes of 6 s, so subframe 1 comes again after 30 s and its count goes up
    // by 5.
    again.towS += 30;
    // The count sits in the second word, which has to be encoded anew. Its parity depends on the
    // word before it, which is why that word is passed in.
    again.words[1] = navenc::Word(navenc::HowData(kCount1 + 5, 1), again.words[0], true);
    f.gps->SetDataSubFrmMeas(&again);
    LxPeEph eph;
    ASSERT_EQ(f.gps->GetEphRecord(6, &eph), 1);
    // The repeated subframe 1 must not damage the record already stored.
    EXPECT_NEAR(eph.sqrtA, broadcast::Parse(broadcast::kPrn6).sqrtA, 1e-5);
}

TEST(LxPeEphMgr, a_dropped_satellite_starts_its_stitching_over) {
    EphMgrFixture f;
    f.gps->SetStitching(true);
    const auto subframes =
        navenc::Ephemeris(6, broadcast::Raw(broadcast::kPrn6), broadcast::kWeek % 1024, kCount1);
    f.gps->SetDataSubFrmMeas(&subframes[0]);
    f.gps->SetDataSubFrmMeas(&subframes[1]);
    // Dropping the satellite must discard the partly collected subframes too, or old halves could
    // be joined with those of a later set.
    f.gps->DropEph(6);
    f.gps->SetDataSubFrmMeas(&subframes[2]);
    LxMeSubFrame again = subframes[0];
    again.towS += 30;
    again.words[1] = navenc::Word(navenc::HowData(kCount1 + 5, 1), again.words[0], true);
    f.gps->SetDataSubFrmMeas(&again);
    // Subframe 2 went with the dropped stitcher.
    EXPECT_EQ(f.gps->GetHaveSet().Count(), 0u);
}

// The record from the store is unverified, so one reception decides. Equal words verify it at
// once; different words leave neither set in place, since it is unknown which of the two is wrong.
TEST(LxPeEphMgr, a_decode_is_checked_against_the_unverified_stored_record) {
    struct Case {
        const char* name;
        int32_t crsChange;
        const char* logged;
        bool kept;
        bool verified;
    } cases[] = {
        {"same", 0, "EphMgr(GPS,3): Compare with NVRAM Matched.  Marking as verifed.", true, true},
        {"other", 5,
         "EphMgr(GPS,3): Compare with unverified NVRAM did not match. Possible bad decode.", false,
         false},
    };
    for (const Case& c : cases) {
        EphMgrFixture f;
        auto entry = Record30Entry(0, PackedBroadcast(broadcast::kPrn3));
        ASSERT_EQ(f.gps->ReadRecord30(*entry, 0), 3) << c.name;
        // The origin must be the store here, because a record heard over the air would be compared
        // in another way.
        ASSERT_EQ(f.gps->GetOrigin(3), LX_EPH_ORIGIN_NV) << c.name;
        LxGpsEphRaw raw = broadcast::Raw(broadcast::kPrn3);
        raw.crs += c.crsChange;
        Feed(*f.gps, navenc::Ephemeris(3, raw, broadcast::kWeek % 1024, kCount1));
        EXPECT_TRUE(f.engine.host.Logged(c.logged)) << c.name << f.engine.host.log;
        EXPECT_EQ(f.gps->GetHaveSet().IsNotMember(3) == 0, c.kept) << c.name;
        EXPECT_EQ(f.gps->IsVerified(3), c.verified) << c.name;
        EXPECT_FALSE(f.engine.host.Logged("Valid Eph decoded")) << c.name;
        // Losing an unverified record is not reported to the navigation filter as a bad ephemeris.
        EXPECT_FALSE(f.gps->TakeFoundBad()) << c.name;
    }
}

// A satellite verified by the stored record it matched still has its
// ephemeris kept as its almanac once it is heard twice, as a receiver that
// restarted from its store and then ran on keeps it.
TEST(LxPeEphMgr, an_ephemeris_verified_against_the_store_becomes_the_almanac_when_heard_twice) {
    EphMgrFixture f;
    auto entry = Record30Entry(0, PackedBroadcast(broadcast::kPrn3));
    ASSERT_EQ(f.gps->ReadRecord30(*entry, 0), 3);
    const auto subframes =
        navenc::Ephemeris(3, broadcast::Raw(broadcast::kPrn3), broadcast::kWeek % 1024, kCount1);
    Feed(*f.gps, subframes);
    ASSERT_TRUE(f.gps->IsVerified(3));
    // Verification through the store rests on a single reception, and the almanac waits for the
    // second.
    EXPECT_TRUE(f.alm.stored.empty()) << "heard once";
    Feed(*f.gps, subframes);
    ASSERT_EQ(f.alm.stored.size(), 1u);
    EXPECT_EQ(f.alm.stored[0], 3u);
}

TEST(LxPeEphMgr, an_orbit_in_another_plane_is_taken_for_cross_correlation) {
    EphMgrFixture f;
    ASSERT_EQ(f.Play(*f.gps, PackedBroadcast(broadcast::kPrn3)), 3);
    // Satellite 1's orbit, in another plane, arriving under satellite 3's
    // number.
    LxGpsEphRaw other = broadcast::Raw(broadcast::kPrn1);
    // Health is cleared because satellite 1's own value would send the set down the unhealthy path
    // before the planes are compared.
    other.health = 0;
    Feed(*f.gps, navenc::Ephemeris(3, other, broadcast::kWeek % 1024, kCount1));
    EXPECT_TRUE(f.engine.host.Logged("EphMgr(GPS,3): New ephemeris set detected."));
    EXPECT_TRUE(f.engine.host.Logged("EphMgr(GPS,3): Possible cross correlation detected!"));
    // The stored record goes as well, since it cannot be told which of the two belongs to
    // satellite 3.
    EXPECT_EQ(f.gps->GetHaveSet().IsNotMember(3), 1);
    EXPECT_TRUE(f.gps->TakeFoundBad()) << "the navigation filter is told";
    // Taking the flag clears it, so one bad set is reported a single time.
    EXPECT_FALSE(f.gps->TakeFoundBad()) << "once";
}

}  // namespace

// The stored set's fields are cut from whole words: every place and width
// reads what the bits say, across word borders and up to the table's end.
TEST(LxPeEphPacked, fields_read_the_bits_at_every_place_and_width) {
    LxPeEphPacked packed;
    uint32_t seed = 0x2468ACE1u;
    for (uint32_t& word : packed.words) {
        // A fixed seed gives the same mixed bit pattern on every run, so a failure can be
        // repeated. The unsigned product wraps at 32 bits, which is well defined.
        seed = seed * 1664525u + 1013904223u;
        word = seed;
    }
    // Bit 0 is the highest bit of the first word, so bit 35 is words[1] shifted right by 28. Bits
    // past the end are left out and not filled with zeros: eight bits asked for three before the
    // end give a three-bit value.
    auto bitByBit = [&packed](uint32_t first, uint32_t width) {
        uint32_t value = 0;
        for (uint32_t bit = first; bit < first + width && bit < LxPeEphPacked::kBits; ++bit) {
            value = (value << 1) | ((packed.words[bit / 32] >> (31 - bit % 32)) & 1u);
        }
        return value;
    };
    // The start runs to one past the end, and the width from 0 to a full word, so empty fields,
    // fields across two words and fields wholly outside the table are covered. Starting at 20 with
    // width 20 takes 12 bits from one word and 8 from the next.
    for (uint32_t first = 0; first <= LxPeEphPacked::kBits + 1; ++first) {
        for (uint32_t width = 0; width <= 32; ++width) {
            ASSERT_EQ(packed.GetBits(first, width), bitByBit(first, width))
                << "first " << first << " width " << width;
        }
    }
}
