/*
 * Follows almanacs through LxPeAlmMgr from their sources to their uses. They enter as GPS subframe
 * pages, host assistance, stored records, ephemerides, GLONASS strings or built-in tables, and
 * come out as LxPeAlmanac, scaled records, satellite positions, orbital planes, visibility and
 * search lists. AlmFixture puts a fresh manager over a clock that is set to toe or left unset,
 * because much depends on a known time: whether an almanac is current, which week it is placed in
 * and how the search is ordered. Constellations are numbered 0 for GPS, 1 for SBAS, 2 for GLONASS
 * and 3 for QZSS.
 */
#include "engine/assistance/LxPeAlmMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/assistance/tests/EphTestSupport.h"
#include "engine/assistance/tests/NavEncoder.h"

namespace {

constexpr double kPi = 3.1415926535898;
constexpr uint32_t kCount = broadcast::kToeS / 6 + 5;  // a subframe 5 near toe

// Data words of an almanac page of one satellite, toa in units of 4096 s.
void AlmanacPage(uint32_t sv, uint32_t toaUnits, uint32_t health, uint32_t data[8]) {
    data[0] = 1u << 22 | sv << 16 | 0x2345;           // e
    data[1] = toaUnits << 16 | navenc::U(-1234, 16);  // delta i
    data[2] = navenc::U(-700, 16) << 8 | health;      // omega dot, health
    data[3] = 10554432;                               // sqrt A * 2^11
    data[4] = navenc::U(-3000000, 24);                // omega0
    data[5] = navenc::U(1500000, 24);                 // omega
    data[6] = navenc::U(-400000, 24);                 // M0
    // The clock offset is split around af1: 0x1F5 = 501 has its upper eight bits, 62, at the top
    // and its lower three, 5, below the 11 bits of af1 (62 * 8 + 5 = 501). The two lowest bits
    // stay 0, as they serve the parity.
    data[7] = navenc::U(0x1F5 >> 3, 8) << 16 | navenc::U(-3, 11) << 5 | (0x1F5 & 7u) << 2;
}

void ReferencePage(uint32_t toaUnits, uint32_t week, uint32_t data[8]) {
    for (int w = 0; w < 8; ++w) {
        data[w] = 0;
    }
    // Satellite id 51 marks the page that gives toa and week for the whole almanac. The week field
    // has eight bits, so only the low part of a week number fits.
    data[0] = 1u << 22 | 51u << 16 | toaUnits << 8 | week;
}

struct AlmFixture {
    // alm is built before the clock is set and sees the time later through the address it was
    // given.
    explicit AlmFixture(bool timeKnown = true) : alm(&time) {
        if (timeKnown) {
            broadcast::SetTimeAtToe(time);
        }
    }
    void Page(const uint32_t data[8], uint16_t tx = 3) {
        alm.OnSubframe45(navenc::MakeSubFrame(tx, kCount, 5, data));
    }
    RecordingEngine engine;
    LxPeTimeManager time;
    LxPeAlmMgr alm;
};

TEST(LxPeAlmMgr, a_page_before_the_reference_page_waits_for_it) {
    AlmFixture f;
    uint32_t page[8];
    AlmanacPage(5, 84, 0, page);
    f.Page(page);
    // A page carries its toa but no week, so it is held back until a reference page with the same
    // toa supplies one.
    EXPECT_TRUE(f.alm.IsPending(0, 5));
    EXPECT_FALSE(f.alm.IsCurrent(0, 5));
    uint32_t ref[8];
    ReferencePage(84, 54, ref);
    f.Page(ref);
    EXPECT_FALSE(f.alm.IsPending(0, 5));
    LxPeAlmanac a;
    ASSERT_EQ(f.alm.GetAlmanac(0, 5, &a, true), 1);
    EXPECT_DOUBLE_EQ(a.e, 0x2345 * std::ldexp(1.0, -21));
    EXPECT_EQ(a.toa, 84u * 4096u);
    // The page sends the inclination as an offset from 0.30 semicircles, here -1234 steps of
    // 2^-19.
    EXPECT_DOUBLE_EQ(a.i, (0.30 - 1234 * std::ldexp(1.0, -19)) * kPi);
    EXPECT_DOUBLE_EQ(a.omegaDot, -700 * std::ldexp(1.0, -38) * kPi);
    EXPECT_DOUBLE_EQ(a.sqrtA, 10554432 * std::ldexp(1.0, -11));
    EXPECT_DOUBLE_EQ(a.omega0, -3000000 * std::ldexp(1.0, -23) * kPi);
    EXPECT_DOUBLE_EQ(a.omega, 1500000 * std::ldexp(1.0, -23) * kPi);
    EXPECT_DOUBLE_EQ(a.m0, -400000 * std::ldexp(1.0, -23) * kPi);
    EXPECT_DOUBLE_EQ(a.af0, 0x1F5 * std::ldexp(1.0, -20));
    EXPECT_DOUBLE_EQ(a.af1, -3 * std::ldexp(1.0, -38));
    EXPECT_EQ(a.week, 54u);
    EXPECT_EQ(a.source, static_cast<uint32_t>(LxPeAlmanac::kDecoded));
    // The page rebuilt for bit aiding carries the same data bits.
    for (uint32_t w = 3; w <= 10; ++w) {
        uint32_t word = 0;
        ASSERT_EQ(f.alm.GetPageWord(&word, 5, 5, w), 1);
        // Words 3 to 10 match page[0] to page[7], and the shift drops the six parity bits. In word
        // 10 the two lowest data bits belong to the parity and are expected as 0.
        const uint32_t want = w == 10 ? page[7] & ~3u : page[w - 3];
        EXPECT_EQ(word >> 6, want) << w;
    }
}

TEST(LxPeAlmMgr, pages_are_refused_on_toa_or_health) {
    struct Case {
        const char* name;
        uint32_t toaUnits;
        uint32_t health;
    } cases[] = {{"other toa", 85, 0}, {"unhealthy", 84, 0x3F}};
    for (const Case& c : cases) {
        AlmFixture f;
        uint32_t ref[8];
        ReferencePage(84, 54, ref);
        // The reference page goes in first, so the toa of the second page has something to be
        // compared with and the page need not wait.
        f.Page(ref);
        uint32_t page[8];
        AlmanacPage(5, c.toaUnits, c.health, page);
        f.Page(page);
        EXPECT_FALSE(f.alm.IsCurrent(0, 5)) << c.name;
    }
}

TEST(LxPeAlmMgr, built_in_almanacs_are_poor_without_time) {
    AlmFixture f(false);
    f.alm.CheckHardcoded();
    EXPECT_EQ(f.engine.host.CountLogged("Set:valid"), 0u);
    // The seven are one each for GPS, GLONASS and QZSS and four for SBAS. Without a time their age
    // cannot be judged, so they count as old and not as current.
    EXPECT_EQ(f.engine.host.CountLogged("Set:poor"), 7u);
    EXPECT_TRUE(f.engine.host.Logged("AlmMgr: using hardcoded almanac for GPS 1  Set:poor"));
    EXPECT_TRUE(f.engine.host.Logged("AlmMgr: using hardcoded almanac for SBAS 129  Set:poor"));
    EXPECT_TRUE(f.alm.IsOld(0, 1));
    EXPECT_TRUE(f.alm.IsOld(2, 1));
    EXPECT_TRUE(f.alm.IsOld(3, 1));
    // SBAS satellites are numbered from PRN 120 as 1, so PRN 129 is satellite 10.
    EXPECT_TRUE(f.alm.IsOld(1, 129 - 119));
    EXPECT_FALSE(f.alm.IsCurrent(0, 1));
}

TEST(LxPeAlmMgr, built_in_almanacs_are_valid_near_their_date) {
    RecordingEngine engine;
    LxPeTimeManager time;
    time.InitializeWithGpsTime(1000, 1704 + 10, 0, 1000);  // ten weeks after the tables
    time.SetCurrentAsicLms(1000);
    LxPeAlmMgr alm(&time);
    alm.CheckHardcoded();
    EXPECT_EQ(engine.host.CountLogged("Set:valid"), 7u);
    EXPECT_TRUE(alm.IsCurrent(0, 1));
}

// The built-in geostationary SBAS satellites stay over their longitudes,
// on the equator at the geostationary radius, at any time of the week:
// a receiver without any almanac can look for them.
TEST(LxPeAlmMgr, built_in_sbas_satellites_stay_over_their_longitudes) {
    RecordingEngine engine;
    LxPeTimeManager time;
    time.InitializeWithGpsTime(1000, 1704 + 10, 0, 1000);
    time.SetCurrentAsicLms(1000);
    LxPeAlmMgr alm(&time);
    alm.CheckHardcoded();
    const struct {
        uint16_t prn;
        double lonDeg;
    } geos[] = {{120, -15.5}, {129, 140.0}, {137, 145.0}, {138, -107.3}};
    for (const auto& g : geos) {
        // The start of the week, 57 * 4096 s into it, and almost six days into it. If the turn of
        // the orbit did not cancel that of the Earth, the difference would build up over these
        // spans and show in the longitude.
        for (uint32_t msOfWeek : {0u, 233472000u, 500000000u}) {
            LxPeSatState s;
            ASSERT_TRUE(alm.GetSatPosFromAlm(1, static_cast<uint8_t>(g.prn - 119), msOfWeek, &s))
                << "PRN " << g.prn;
            const double r = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
            EXPECT_NEAR(r, 42164170.0, 1000.0) << "PRN " << g.prn;
            EXPECT_NEAR(s.z, 0.0, 1000.0) << "PRN " << g.prn;
            // At this radius 0.05 degrees is about 37 km along the orbit.
            EXPECT_NEAR(std::atan2(s.y, s.x) * 180.0 / M_PI, g.lonDeg, 0.05)
                << "PRN " << g.prn << " at " << msOfWeek << " ms";
        }
    }
}

TEST(LxPeAlmMgr, without_almanac_the_search_list_is_gps_in_order_once) {
    AlmFixture f;
    LxSet96 received;
    LxPeSearchRequestList out;
    ASSERT_EQ(f.alm.BuildSearchList(&received, &out, 9, true, false), 1);
    ASSERT_EQ(out.count, 32u);
    for (uint32_t k = 0; k < 32; ++k) {
        EXPECT_EQ(out.entries[k].svId, k + 1);
        EXPECT_EQ(out.entries[k].value, 9u);
    }
    // 77 is only a mark: a call that finds nothing new to search returns 0 and must not touch the
    // list.
    out.count = 77;
    EXPECT_EQ(f.alm.BuildSearchList(&received, &out, 9, true, false), 0);
    EXPECT_EQ(out.count, 77u);  // left as it was
}

TEST(LxPeAlmMgr, interleaving_places_every_glonass_id) {
    AlmFixture f;
    LxSet96 received;
    LxPeSearchRequestList out;
    ASSERT_EQ(f.alm.BuildSearchList(&received, &out, 0, true, true), 1);
    // These are the 32 GPS satellites and the 14 GLONASS ids from 52 to 65.
    EXPECT_EQ(out.count, 46u);
    EXPECT_EQ(out.entries[2].svId, 52u);  // after the second position
    std::vector<uint32_t> glonass;
    for (uint32_t k = 0; k < out.count; ++k) {
        if (out.entries[k].svId >= 52) {
            glonass.push_back(out.entries[k].svId);
        }
    }
    ASSERT_EQ(glonass.size(), 14u);
    EXPECT_EQ(glonass.back(), 65u);
}

TEST(LxPeAlmMgr, an_ephemeris_becomes_an_almanac_with_a_position) {
    AlmFixture f;
    LxPeEph eph = broadcast::Unpacked(broadcast::kPrn3);
    eph.svId = 3;
    eph.constellation = 0;
    f.alm.StoreFromEph(eph);
    LxPeAlmanac a;
    ASSERT_EQ(f.alm.GetAlmanac(0, 3, &a, true), 1);
    EXPECT_EQ(a.source, static_cast<uint32_t>(LxPeAlmanac::kFromEph));
    LxPeSatState state;
    ASSERT_TRUE(f.alm.GetSatPosFromAlm(0, 3, broadcast::kToeS * 1000, &state));
    const double r = std::sqrt(state.x * state.x + state.y * state.y + state.z * state.z);
    // The radius of a GPS orbit is about 26560 km; the margin of 200 km leaves room for the
    // eccentricity.
    EXPECT_NEAR(r, 26.56e6, 0.2e6);
    const double v = std::sqrt(state.vx * state.vx + state.vy * state.vy + state.vz * state.vz);
    // The limits are wide because the speed relative to the turning Earth changes along the orbit.
    EXPECT_GT(v, 1000.0);
    EXPECT_LT(v, 5000.0);
    EXPECT_EQ(state.sourceKind, LxPeSatState::kSourceAlmanac);
    EXPECT_FALSE(f.alm.GetSatPosFromAlm(0, 4, broadcast::kToeS * 1000, &state));
}

// Assisted ephemerides come without their week: the almanac copy takes the
// week of toe nearest now, or waits for a time to place it.
TEST(LxPeAlmMgr, an_ephemeris_without_its_week_is_placed_by_the_time) {
    for (bool timeKnown : {true, false}) {
        AlmFixture f(timeKnown);
        LxPeEph eph = broadcast::Unpacked(broadcast::kPrn3);
        eph.svId = 3;
        eph.constellation = 0;
        // With the week marked invalid its 0 must not be used, since that would make the almanac
        // years old. The nearest week puts toe at most half a week from now, 302400 s, and the
        // limit below adds an hour.
        eph.weekValid = false;
        eph.week = 0;
        f.alm.StoreFromEph(eph);
        LxPeAlmanac a;
        ASSERT_EQ(f.alm.GetAlmanac(0, 3, &a, true), timeKnown ? 1 : 0) << timeKnown;
        if (timeKnown) {
            EXPECT_EQ(a.week, broadcast::kWeek % 1024);
            EXPECT_LT(f.alm.GetAlmAgeSec(a), 604800 / 2 + 3600) << "not years old";
        }
    }
}

}  // namespace

namespace {

// prnIndex counts from 0, so 4 stands for PRN 5 and 193 for PRN 194, which is QZSS satellite 2.
LxGpsAlmRaw AssistRaw(uint8_t prnIndex, uint8_t toa, uint16_t week) {
    LxGpsAlmRaw raw;
    raw.prn = prnIndex;
    raw.e = 0x1200;
    raw.toa = toa;
    raw.deltaI = 2000;
    raw.omegaDot = -650;
    raw.sqrtA = 10554000;
    raw.omega0 = -1000000;
    raw.omega = 2000000;
    raw.m0 = 300000;
    raw.af1 = -2;
    raw.af0 = 100;
    raw.week = week;
    return raw;
}

TEST(LxPeAlmMgr, assistance_round_trips_through_the_scaled_record) {
    for (uint8_t prnIndex : {uint8_t{4}, uint8_t{193}}) {
        AlmFixture f;
        const LxGpsAlmRaw raw = AssistRaw(prnIndex, 84, broadcast::kWeek);
        ASSERT_EQ(f.alm.SetAsstAlmGps(raw), 1) << int{prnIndex};
        LxGpsAlmRaw out;
        ASSERT_EQ(f.alm.GetAlm(prnIndex, &out), 1);
        // The record goes in with an index and comes out with the PRN, one higher, so a record
        // read this way cannot be passed back in as it is.
        EXPECT_EQ(out.prn, prnIndex + 1);
        EXPECT_EQ(out.e, raw.e);
        EXPECT_EQ(out.toa, raw.toa);
        EXPECT_EQ(out.deltaI, raw.deltaI);
        EXPECT_EQ(out.omegaDot, raw.omegaDot);
        EXPECT_EQ(out.sqrtA, raw.sqrtA);
        EXPECT_EQ(out.omega0, raw.omega0);
        EXPECT_EQ(out.omega, raw.omega);
        EXPECT_EQ(out.m0, raw.m0);
        EXPECT_EQ(out.af1, raw.af1);
        EXPECT_EQ(out.af0, raw.af0);
    }
    AlmFixture f;
    LxGpsAlmRaw out;
    // Index 120 is PRN 121, and the scaled form is not given out for SBAS through this call.
    EXPECT_EQ(f.alm.GetAlm(120, &out), 0);  // SBAS
}

TEST(LxPeAlmMgr, a_qzss_eccentricity_fits_the_scaled_record) {
    AlmFixture f;
    LxPeEph eph = broadcast::Unpacked(broadcast::kPrn3, 3);
    eph.svId = 2;
    eph.e = 0.075;
    f.alm.StoreFromEph(eph);
    LxGpsAlmRaw out;
    ASSERT_EQ(f.alm.GetAlm(193, &out), 1);
    // e has 16 bits in steps of 2^-21 and ends near 0.031, too low for 0.075. For QZSS the record
    // therefore holds the offset from 0.06, here 0.015.
    EXPECT_NEAR(std::ldexp(static_cast<double>(out.e), -21), 0.015, 1e-6);
}

TEST(LxPeAlmMgr, assistance_is_checked) {
    struct Case {
        const char* name;
        LxGpsAlmRaw raw;
        const char* refusal;
    };
    std::vector<Case> cases;
    // Index 40 is PRN 41, neither GPS nor QZSS. A toa of 148 means 148 * 4096 = 606208 s, past the
    // week's 604800 s, so 147 is the last that fits. 0x1000000 needs 25 bits where sqrtA has 24,
    // and 1024 is one more than 11 signed bits can hold; both of these must be named in a single
    // refusal.
    LxGpsAlmRaw r = AssistRaw(40, 84, broadcast::kWeek);
    cases.push_back({"prn", r, "Reject Alm 41 [ SatID ]"});
    r = AssistRaw(4, 148, broadcast::kWeek);
    cases.push_back({"toa", r, "Reject Alm 5 [ toa ]"});
    r = AssistRaw(4, 84, broadcast::kWeek);
    r.sqrtA = 0x1000000;
    r.af0 = 1024;
    cases.push_back({"two fields", r, "Reject Alm 5 [ Asqrt a_f0 ]"});
    for (const Case& c : cases) {
        AlmFixture f;
        EXPECT_EQ(f.alm.SetAsstAlmGps(c.raw), 0) << c.name;
        EXPECT_TRUE(f.engine.host.Logged(c.refusal)) << c.name << f.engine.host.log;
    }
}

TEST(LxPeAlmMgr, older_assistance_is_refused_only_with_time) {
    for (bool timeKnown : {true, false}) {
        AlmFixture f(timeKnown);
        ASSERT_EQ(f.alm.SetAsstAlmGps(AssistRaw(4, 84, broadcast::kWeek)), 1);
        // A toa of 20 lies 64 * 4096 s, about three days, before the toa of 84 in the same week.
        // With a known time the older almanac is refused; without one it is taken.
        EXPECT_EQ(f.alm.SetAsstAlmGps(AssistRaw(4, 20, broadcast::kWeek)), timeKnown ? 0 : 1);
    }
}

TEST(LxPeAlmMgr, stored_almanacs_read_back_current_or_old) {
    struct Case {
        const char* name;
        bool timeKnown;
        uint16_t weeksBack;
        bool current;
    } cases[] = {
        {"recent", true, 1, true},
        {"200 days", true, 29, false},
        {"no time", false, 1, false},
    };
    for (const Case& c : cases) {
        // The writer knows the time in each case, so in the last one the reader's unset clock
        // alone makes the almanac old. 29 weeks are 203 days: such an almanac is still read back,
        // but only as an old one.
        AlmFixture writer;
        ASSERT_EQ(writer.alm.SetAsstAlmGps(
                      AssistRaw(4, 84, static_cast<uint16_t>(broadcast::kWeek - c.weeksBack))),
                  1);
        RecordingSink sink;
        writer.alm.WriteNv(&sink);
        ASSERT_EQ(sink.lines.empty(), false);
        auto entry = ReadBack(sink.lines);
        ASSERT_TRUE(entry);
        AlmFixture reader(c.timeKnown);
        ASSERT_EQ(reader.alm.ReadNv(*entry, false), 1) << c.name;
        EXPECT_EQ(reader.alm.IsCurrent(0, 5), c.current) << c.name;
        EXPECT_EQ(reader.alm.IsOld(0, 5), !c.current) << c.name;
        EXPECT_TRUE(reader.engine.host.Logged("Read NVRAM GPS Almanac PRN5")) << c.name;
    }
}

TEST(LxPeAlmMgr, a_stored_record_with_a_bad_id_is_refused) {
    AlmFixture f;
    LxPeAlmRecord35 record;
    record.almanac.constellation = 3;
    record.almanac.svId = 9;  // QZSS has 1-5
    RecordingSink sink;
    record.ToSlog(&sink, 0);
    auto entry = ReadBack(sink.lines);
    ASSERT_TRUE(entry);
    // The record decodes, but its id is out of range for the constellation. That has to end in a
    // log line and a return of 0, not in a panic.
    EXPECT_EQ(f.alm.ReadNv(*entry, false), 0);
    EXPECT_TRUE(f.engine.host.panics.empty());
    EXPECT_TRUE(f.engine.host.Logged("Almanac record refused: constellation 3 SV 9\n"));
}

TEST(LxPeAlmMgr, coarse_elevation_of_a_circular_orbit) {
    AlmFixture f;
    LxPeAlmanac a;
    a.constellation = 0;
    // The two receivers stand at opposite ends of an equatorial diameter, so for one almanac and
    // one time the first sees the satellite and the second has the whole Earth in between. 69 is
    // the figure of the coarse formula, not of an exact one, so a change to the approximation will
    // show here.
    const double equator[3] = {6378137.0, 0.0, 0.0};
    EXPECT_EQ(f.alm.ApproxElevation(a, 0.0, equator), 69);
    const double farSide[3] = {-6378137.0, 0.0, 0.0};
    EXPECT_EQ(f.alm.ApproxElevation(a, 0.0, farSide), -90);
    EXPECT_TRUE(f.alm.IsAboveHorizon(a, 0.0, equator));
    EXPECT_FALSE(f.alm.IsAboveHorizon(a, 0.0, farSide));
}

}  // namespace

namespace {

// Six planes of four satellites, 60 degrees of node apart, each at 0, 90, 180
// and 270 degrees of latitude argument: PRN 4p+1 .. 4p+4 in the p-th plane
// counted from the smallest node.
void SixPlanes(LxPeAlmMgr& alm) {
    // Mean anomalies in steps of 2^-23 semicircles: 1 << 22 is 90 degrees, -(1 << 23) is 180 and
    // -(1 << 22) is 270.
    const int32_t m0[4] = {0, 1 << 22, -(1 << 23), -(1 << 22)};
    for (uint32_t p = 0; p < 6; ++p) {
        for (uint32_t k = 0; k < 4; ++k) {
            LxGpsAlmRaw raw;
            raw.prn = static_cast<uint8_t>(4 * p + k);
            raw.sqrtA = 10554573;
            raw.toa = 0;
            raw.week = broadcast::kWeek;
            // The nodes run from -2.5 rad to -2.5 + 5 * 1.047 = 2.74 rad, which is still below pi.
            // No node wraps round, so the order by PRN is also the order by node.
            raw.omega0 = static_cast<int32_t>(std::lround((-2.5 + p * kPi / 3) / kPi * (1 << 23)));
            raw.m0 = m0[k];
            // A failure here leaves only this helper, not the test that called it.
            ASSERT_EQ(alm.SetAsstAlmGps(raw), 1);
        }
    }
}

std::vector<uint32_t> Ids(const LxPeSearchRequestList& out) {
    std::vector<uint32_t> ids;
    for (uint32_t k = 0; k < out.count; ++k) {
        ids.push_back(out.entries[k].svId);
    }
    return ids;
}

TEST(LxPeAlmMgr, satellites_fall_into_their_planes) {
    AlmFixture f;
    SixPlanes(f.alm);
    ASSERT_EQ(f.alm.EnsurePlanes(), 1);
    EXPECT_TRUE(f.alm.PlanesValid());
    for (uint32_t p = 0; p < 6; ++p) {
        for (uint32_t k = 1; k <= 4; ++k) {
            // Plane numbers do not start at the smallest node: PRN 1 to 4 fall into plane 6 and
            // PRN 5 to 8 into plane 1.
            EXPECT_EQ(f.alm.PlaneOf(4 * p + k), p == 0 ? 6u : p) << 4 * p + k;
        }
    }
    // PRN 30 has no almanac, which is shown by plane 0.
    EXPECT_EQ(f.alm.PlaneOf(30), 0u);
}

TEST(LxPeAlmMgr, with_nothing_received_the_planes_are_searched_in_turn) {
    AlmFixture f;
    SixPlanes(f.alm);
    LxSet96 received;
    LxPeSearchRequestList out;
    ASSERT_EQ(f.alm.BuildSearchList(&received, &out, 0, true, false), 1);
    // The planes come in the order 1, 3, 5, 2, 4, 6. The first round takes two opposite satellites
    // from each, at 0 and 180 degrees, and the second round the two at 90 and 270. PRN 25 to 32
    // have no almanac and close the list.
    const std::vector<uint32_t> want = {5, 7, 13, 15, 21, 23, 9,  11, 17, 19, 1,
                                        3, 6, 8,  14, 16, 22, 24, 10, 12, 18, 20,
                                        2, 4, 25, 26, 27, 28, 29, 30, 31, 32};
    EXPECT_EQ(Ids(out), want);
    EXPECT_EQ(f.alm.BuildSearchList(&received, &out, 0, true, false), 0);
}

TEST(LxPeAlmMgr, without_time_received_satellites_lead_with_their_neighbours) {
    AlmFixture f(false);
    SixPlanes(f.alm);
    LxSet96 received;
    received.Add(5);
    // In plane 1 satellites 6 and 8 both stand 90 degrees from 5, which makes the tie that the
    // next checks settle.
    LxPeSearchRequestList out;
    ASSERT_EQ(f.alm.BuildSearchList(&received, &out, 0, true, false), 1);
    const std::vector<uint32_t> ids = Ids(out);
    ASSERT_GE(ids.size(), 5u);
    EXPECT_EQ(ids[0], 5u);
    EXPECT_EQ(ids[1], 8u);   // ties go to the previous satellite
    EXPECT_EQ(ids[4], 13u);  // then the other planes, plane 1 left out
    EXPECT_EQ(ids.size(), 32u);
    // The same satellite received again asks for nothing new.
    EXPECT_EQ(f.alm.BuildSearchList(&received, &out, 0, true, false), 0);
}

TEST(LxPeAlmMgr, with_time_the_nearest_satellites_follow_the_received_ones) {
    AlmFixture f;
    SixPlanes(f.alm);
    LxSet96 received;
    received.Add(5);
    LxPeSearchRequestList out;
    ASSERT_EQ(f.alm.BuildSearchList(&received, &out, 0, true, false), 1);
    const std::vector<uint32_t> ids = Ids(out);
    ASSERT_EQ(ids.size(), 32u);
    EXPECT_EQ(ids[0], 5u);
    // Satellite 5 stands opposite 7 in its plane: 7 is among the farthest.
    const auto at7 = std::find(ids.begin(), ids.end(), 7u) - ids.begin();
    const auto at6 = std::find(ids.begin(), ids.end(), 6u) - ids.begin();
    EXPECT_LT(at6, at7);
    // At least 17 satellites must come before 7, which is 180 degrees away from the received one,
    // while 6 is only 90 degrees away.
    EXPECT_GT(at7, 16);
}

}  // namespace

namespace {

// A near-equatorial almanac whose sub-satellite point lies at the longitude
// at toa 0; a slightly negative inclination puts eastern points just south
// of the equator and western ones just north.
void Equatorial(LxPeAlmMgr& alm, uint32_t prn, double lonDeg) {
    LxPeEph eph;
    eph.constellation = 0;
    eph.svId = prn;
    eph.sqrtA = 5153.6;
    eph.i0 = -0.05;
    eph.m0 = lonDeg * kPi / 180.0;
    eph.toe = 0;
    eph.week = broadcast::kWeek % 1024;
    alm.StoreFromEph(eph);
}

TEST(LxPeAlmMgr, satellites_below_the_horizon_spread_over_the_compass) {
    AlmFixture f;
    // Seen from latitude and longitude 0, a satellite at GPS height drops below the horizon about
    // 76 degrees away. So 10 degrees is up, and the others, 100 to 140 degrees away, are down.
    Equatorial(f.alm, 3, 10.0);  // above the horizon
    Equatorial(f.alm, 11, 120.0);
    Equatorial(f.alm, 12, 100.0);
    Equatorial(f.alm, 13, 130.0);
    Equatorial(f.alm, 14, 110.0);
    Equatorial(f.alm, 20, -140.0);
    LxPeGpsTimeMs time;
    time.week = broadcast::kWeek;
    time.msOfWeek = 0;
    uint32_t count = 0;
    LxSet96 set;
    uint8_t list[32];
    f.alm.Visible(0, time, 0.0, 0.0, 0.0, &count, &set, list);
    ASSERT_EQ(count, 5u);
    const std::vector<uint32_t> got(list, list + count);
    // Satellite 12, at 100 degrees, is the least far below the horizon. Satellite 20 follows as
    // the only one in the west, though it is the lowest of all, and then the rest of the east by
    // distance: 110, 120 and 130 degrees.
    EXPECT_EQ(got, (std::vector<uint32_t>{12, 20, 14, 11, 13}));
    EXPECT_EQ(set.IsNotMember(3), 1);
    // Satellite 3 is above the horizon, so it appears in the log but neither in the set nor in the
    // list.
    EXPECT_TRUE(f.engine.host.Logged("AlmMgr::Visible 3 "));

    // There is no SBAS almanac here. count and set still hold the GPS result and have to be
    // emptied, not left as they were.
    f.alm.Visible(1, time, 0.0, 0.0, 0.0, &count, &set, list);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(set.Count(), 0u);
}

}  // namespace

namespace {

LxGlnsAlmRaw GlonassRaw(uint8_t slot, uint8_t channel) {
    LxGlnsAlmRaw raw;
    raw.slot = slot;
    raw.channel = channel;
    // tLambda counts in steps of 1/32 s. deltaT counts in steps of 1/512 s from 43200 s, so the
    // value below means 43200 - 2656 = 40544 s.
    raw.tLambda = 3600u * 32u;  // node an hour into the day
    raw.epsilon = 0x200;
    raw.deltaT = -2656 * 512;  // the nominal Draconian period, 40544 s
    raw.tau = 100;
    raw.healthy = 1;
    return raw;
}

TEST(LxPeAlmMgr, a_glonass_almanac_takes_keplerian_form) {
    AlmFixture f;
    ASSERT_EQ(f.alm.StoreGlnsAlm(GlonassRaw(1, 1), 100, 7, LxPeAlmanac::kDecoded), 1);
    EXPECT_TRUE(f.engine.host.Logged("New Almanac for Glonass OSN:1"));
    LxPeAlmanac a;
    ASSERT_EQ(f.alm.GetAlmanac(2, 1, &a, true), 1);
    // A period of 40544 s belongs to a semi-major axis of about 25508 km, the square of 5050.6.
    EXPECT_NEAR(a.sqrtA, 5050.6, 0.1);
    EXPECT_DOUBLE_EQ(a.i, 0.35 * kPi);
    EXPECT_DOUBLE_EQ(a.e, 0x200 * std::ldexp(1.0, -20));
    // tau and af0 have opposite signs, so +100 steps of tau become -100 steps of af0.
    EXPECT_DOUBLE_EQ(a.af0, -100 * std::ldexp(1.0, -18));
    // toa has to lie on the 4096 s grid, because the scaled record keeps it in that unit.
    EXPECT_EQ(a.toa % 4096, 0u);
    EXPECT_LT(a.omegaDot, 0.0);
    EXPECT_EQ(a.freqChannel, 1);
    EXPECT_EQ(f.alm.GetGlnsFreq(1, false), 1);
    EXPECT_GT(a.omega0, -kPi);
    EXPECT_LE(a.omega0, kPi);

    // The same data for the same day is answered with 0 and a log line of its own, so a caller can
    // tell a repeat from a new almanac.
    EXPECT_EQ(f.alm.StoreGlnsAlm(GlonassRaw(1, 1), 100, 7, LxPeAlmanac::kDecoded), 0);
    EXPECT_TRUE(f.engine.host.Logged("Duplicate Almanac for Glonass OSN:1"));
}

TEST(LxPeAlmMgr, glonass_channels_and_slots) {
    AlmFixture f;
    ASSERT_EQ(f.alm.StoreGlnsAlm(GlonassRaw(2, 25), 100, 7, LxPeAlmanac::kDecoded), 1);
    // Negative channels are sent with 32 added, so 25 means 25 - 32 = -7.
    EXPECT_EQ(f.alm.GetGlnsFreq(2, false), -7);
    // Channel 7 lies above the highest channel, 6, and slot 25 lies beyond the 24 slots. Both are
    // refused.
    EXPECT_EQ(f.alm.StoreGlnsAlm(GlonassRaw(3, 7), 100, 7, LxPeAlmanac::kDecoded), 0);
    EXPECT_EQ(f.alm.StoreGlnsAlm(GlonassRaw(25, 1), 100, 7, LxPeAlmanac::kDecoded), 0);
    // -8, one below the lowest channel, says that none is known for the slot. With the second
    // argument true, a default for the slot is given instead.
    EXPECT_EQ(f.alm.GetGlnsFreq(3, false), -8);
    EXPECT_EQ(f.alm.GetGlnsFreq(3, true), -6);
    uint8_t slots[2] = {};
    EXPECT_EQ(f.alm.GetGlnsSlotsForFreq(-6, true, slots), 1u);
    EXPECT_EQ(slots[0], 3u);
    // Slots 1 and 5 stand opposite each other in one plane and can share a channel. The array has
    // room for such a pair.
    ASSERT_EQ(f.alm.GetGlnsSlotsForFreq(1, true, slots), 2u);
    EXPECT_EQ(slots[0], 1u);
    EXPECT_EQ(slots[1], 5u);
    // Neither slot has a stored almanac, so without the defaults no slot is found.
    EXPECT_EQ(f.alm.GetGlnsSlotsForFreq(1, false, slots), 0u);
}

TEST(LxPeAlmMgr, glonass_assistance_needs_glonass_time) {
    AlmFixture f(false);
    // This call is given no day or interval, unlike StoreGlnsAlm above, which takes them as
    // arguments. They have to come from the clock, so the almanac is refused while the clock is
    // unset.
    EXPECT_EQ(f.alm.SetAsstAlmGlns(GlonassRaw(1, 1)), 0);
    EXPECT_FALSE(f.alm.IsCurrent(2, 1));
}

}  // namespace

namespace {

// A GLONASS string of a channel from its fields, most significant first.
struct GlnsStringBuilder {
    explicit GlnsStringBuilder(int8_t fcn, uint32_t number) {
        string.fcn = fcn;
        // A string opens with an idle bit of 0 and its number in four bits.
        Put(0, 1);
        Put(number, 4);
    }
    GlnsStringBuilder& Put(uint32_t value, uint32_t width) {
        // at counts through the whole string, so a field may run from one word into the next:
        // place 32 is the top bit of words[1]. Bits are only ORed in, so the fields have to be put
        // once each and in sending order.
        for (uint32_t k = width; k-- > 0; ++at) {
            string.words[at / 32] |= ((value >> k) & 1u) << (31 - at % 32);
        }
        return *this;
    }
    // GLONASS sends a sign bit and a magnitude, not two's complement: -50 in 10 bits is 512 + 50 =
    // 562. The magnitude has to fit into width - 1 bits, or it would run into the sign.
    GlnsStringBuilder& PutSigned(int32_t value, uint32_t width) {
        const uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value);
        return Put((value < 0 ? 1u << (width - 1) : 0u) | magnitude, width);
    }
    LxPeGlnsString string;
    uint32_t at = 0;
};

// Strings 5, 6 and 7 of frame 1: day 100 of interval 7, the almanac of slot 1.
std::vector<LxPeGlnsString> SlotOneStrings(int8_t fcn, uint32_t ln = 0) {
    // Each string comes to 77 bits with its idle bit and number, which is a GLONASS string without
    // its eight check bits. A changed width would shift the fields after it, so the sum has to
    // stay the same.
    GlnsStringBuilder s5(fcn, 5);
    s5.Put(100, 11).Put(0, 32).Put(0, 1).Put(7, 5).Put(0, 22).Put(0, 1);
    GlnsStringBuilder s6(fcn, 6);
    s6.Put(1, 1).Put(1, 2).Put(1, 5).PutSigned(-50, 10).PutSigned(300000, 21);
    s6.PutSigned(-2000, 18).Put(0x300, 15);
    GlnsStringBuilder s7(fcn, 7);
    s7.PutSigned(12000, 16).Put(3600 * 32, 21).PutSigned(-2656 * 512, 22).PutSigned(3, 7);
    // ln is the last bit of string 7; a 1 marks the almanac as not to be used.
    s7.Put(1, 5).Put(ln, 1);
    // Each string carries the time of its start: string n of frame 1 starts
    // 2 (n - 1) s into the superframe.
    s5.string.todMs = 8000;
    s6.string.todMs = 10000;
    s7.string.todMs = 12000;
    return {s5.string, s6.string, s7.string};
}

TEST(LxPeAlmMgr, glonass_strings_received_twice_give_the_almanac) {
    // The clock is left unset on purpose: string 5 brings the day and the interval that date the
    // almanac.
    AlmFixture f(false);
    for (const LxPeGlnsString& s : SlotOneStrings(1)) {
        f.alm.OnGlnsString(s);
    }
    // One reception is not enough, because an almanac is taken only once its strings have been
    // received again with the same contents.
    EXPECT_FALSE(f.alm.IsCurrent(2, 1));
    for (const LxPeGlnsString& s : SlotOneStrings(1)) {
        f.alm.OnGlnsString(s);
    }
    ASSERT_TRUE(f.alm.IsCurrent(2, 1)) << f.engine.host.log;
    EXPECT_EQ(f.engine.host.CountLogged("New Almanac for Glonass OSN:1"), 1u);
    LxPeAlmanac a;
    ASSERT_EQ(f.alm.GetAlmanac(2, 1, &a, true), 1);
    EXPECT_DOUBLE_EQ(a.e, 0x300 * std::ldexp(1.0, -20));
    EXPECT_DOUBLE_EQ(a.i, (0.35 - 2000 * std::ldexp(1.0, -20)) * kPi);
    EXPECT_DOUBLE_EQ(a.omega, 12000 * std::ldexp(1.0, -15) * kPi);
    // The string carries -50, and the change of sign between tau and af0 makes it positive.
    EXPECT_DOUBLE_EQ(a.af0, 50 * std::ldexp(1.0, -18));
    EXPECT_EQ(a.freqChannel, 1);
    EXPECT_EQ(a.source, static_cast<uint32_t>(LxPeAlmanac::kDecoded));
}

TEST(LxPeAlmMgr, glonass_strings_confirmed_by_another_channel) {
    AlmFixture f(false);
    for (const LxPeGlnsString& s : SlotOneStrings(1)) {
        f.alm.OnGlnsString(s);
    }
    // fcn is the channel on which the strings arrive and is no part of their contents. Both sets
    // describe slot 1 with channel 1, so the second confirms the first and there is still only one
    // new almanac.
    for (const LxPeGlnsString& s : SlotOneStrings(-2)) {
        f.alm.OnGlnsString(s);
    }
    EXPECT_TRUE(f.alm.IsCurrent(2, 1));
    EXPECT_EQ(f.engine.host.CountLogged("New Almanac for Glonass OSN:1"), 1u);
}

TEST(LxPeAlmMgr, a_glonass_almanac_marked_unusable_is_ignored) {
    AlmFixture f(false);
    // Two receptions are enough in the test of repeated strings, so here only the mark in string 7
    // can keep the almanac out.
    for (int k = 0; k < 2; ++k) {
        for (const LxPeGlnsString& s : SlotOneStrings(1, 1)) {
            f.alm.OnGlnsString(s);
        }
    }
    EXPECT_FALSE(f.alm.IsCurrent(2, 1));
}

}  // namespace

TEST(LxPeAlmanac, external_form_scales_from_the_constellations_reference_and_clamps) {
    constexpr double kPi = 3.1415926535898;
    struct Case {
        uint32_t constellation;
        double iSemicircles;
        double e;
        int16_t deltaI;
        uint16_t e21;
    } cases[] = {
        {2, 0.36, 0.001, 5243, 2097},     // GLONASS around 0.35 semicircles
        {3, 0.23, 0.075, -10486, 31457},  // QZSS: e as its offset from 0.06
        {1, 0.30, 0.0, 32767, 0},         // a GEO's 0 reference: clamped
        {0, 0.0, -0.01, -32768, 0},       // below the fields' ranges
    };
    for (const Case& c : cases) {
        LxPeAlmanac a;
        a.prn = 7;
        a.i = c.iSemicircles * kPi;
        a.e = c.e;
        a.sqrtA = 5153.6;
        a.toa = 61440;
        LxGpsAlmRaw raw;
        a.ToExternal(&raw, c.constellation);
        EXPECT_EQ(raw.deltaI, c.deltaI) << c.constellation;
        EXPECT_EQ(raw.e, c.e21) << c.constellation;
        // The PRN is passed on as it is. toa is 61440 / 4096 = 15, and sqrtA is 5153.6 * 2048 =
        // 10554572.8, rounded up.
        EXPECT_EQ(raw.prn, 7);
        EXPECT_EQ(raw.toa, 15);
        EXPECT_EQ(raw.sqrtA, 10554573u);
    }
}
