/*
 * Drives an assistance hub against recording fakes and checks how it routes work by satellite: id
 * conversion, stored records, drops, remaining validity, horizon tests and aid masks. The fixture
 * wires one hub to a time manager, the fakes and a satellite-position manager, and the tests then
 * store packed ephemerides through the hub's record dispatch. Results are read back from the hub,
 * from its GPS and QZSS ephemeris managers, or from what the fakes and the engine host recorded.
 * Many expectations depend on the clock, which the fixture sets to the ephemeris reference time
 * unless a test asks for its own.
 */
#include "engine/assistance/LxPeAsstMgr.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/assistance/LxPeSatPosMgr.h"
#include "engine/assistance/tests/EphTestSupport.h"
#include "engine/frame/LxPeGeodesy.h"

namespace {

using broadcast::kToeLms;

// Members are destroyed in reverse order of declaration, so the fakes and the time manager, which
// the hub holds by raw pointer, must stay declared above it. The clock is set before the hub is
// built.
struct HubFixture {
    // timeAtToe false leaves the time manager to the test.
    explicit HubFixture(bool timeAtToe = true) {
        if (timeAtToe) {
            broadcast::SetTimeAtToe(time);
        }
        glnSvStatus.slots[-6] = 3;  // slot 3 uses channel -6 (SV 53)
        LxPeAsstMgrLinks links;
        links.kf = &kf;
        links.rangeAid = &rangeAid;
        links.health = &health;
        links.glnEph = &glnEph;
        links.glnSvStatus = &glnSvStatus;
        links.waas = &waas;
        links.xeo = &xeo;
        links.alm = &alm;
        links.clkCal = &clk;
        hub = std::make_unique<LxPeAsstMgr>(&time, links);
        satPos = std::make_unique<LxPeSatPosMgr>(hub.get());
        // The two objects refer to each other: the position manager needs the hub in its
        // constructor, so the hub can be given its pointer only afterwards. The SBAS horizon
        // checks go through this link.
        hub->SetSatPosMgr(satPos.get());
    }
    // Wraps the same packed ephemeris, that of kPrn3, under the requested constellation, number
    // and source, so satellites stored this way share one orbit and reference time. The result is
    // the dispatcher's: the satellite number when the record is taken, 0 when an aid mask refuses
    // it.
    int Store(uint32_t constellation, uint8_t number, uint32_t source = LX_EPH_SOURCE_BROADCAST) {
        auto entry =
            Record30Entry(constellation, PackedBroadcast(broadcast::kPrn3, number, source));
        return hub->NvDispatch(*entry);
    }
    RecordingEngine engine;
    LxPeTimeManager time;
    FakeKf kf;
    FakeRangeAid rangeAid;
    FakeHealth health;
    FakeGlnEphMgr glnEph;
    FakeGlnSvStatus glnSvStatus;
    FakeWaasMgr waas;
    FakeXeoMgr xeo;
    FakeAlmMgr alm;
    FakeClkCal clk;
    std::unique_ptr<LxPeAsstMgr> hub;
    std::unique_ptr<LxPeSatPosMgr> satPos;
};

// A subframe as the measurement engine hands it on: 24 data bits per word
// in bits 6-29.
LxMeSubFrame NavSubframe(uint16_t svId, uint8_t id, const uint32_t (&data)[10]) {
    LxMeSubFrame sf;
    sf.svId = svId;
    sf.subframeId = id;
    for (int w = 0; w < 10; ++w) {
        // The shift leaves bits 0-5, where a GPS word carries its parity, at zero.
        sf.words[w] = data[w] << 6;
    }
    return sf;
}

// The broadcast UTC page is what a receiver without GLONASS or stored time
// has for GPS - UTC once the built-in schedule has ended: the hub's UTC
// model must reach the time manager it was built with.
TEST(LxPeAsstMgr, a_decoded_utc_page_sets_the_time_managers_gps_less_utc) {
    HubFixture f(false);
    constexpr uint32_t kWeekPastSchedule = 2500;
    f.time.InitializeWithGpsTime(1000, kWeekPastSchedule, 100000000, 1000);
    f.time.SetCurrentAsicLms(2000);
    // Guards the premise: with a valid offset already present, the checks at the end would prove
    // nothing about the page.
    ASSERT_FALSE(f.time.IsUtcOffsetValid());

    // All-zero data leaves the health bits of subframe 1 clear, and this subframe is delivered
    // ahead of the UTC page from the same satellite.
    const uint32_t healthy[10] = {};
    LxMeSubFrame first = NavSubframe(5, 1, healthy);
    f.hub->GetUtcMgr().OnSubframe(&first);
    constexpr int32_t kLeapS = 19;
    uint32_t page18[10] = {};
    page18[2] = 1u << 22 | 56u << 16;  // data id 1, page 18's SV id 56
    // The page carries week numbers modulo 256: 2500 % 256 = 196.
    page18[7] = kWeekPastSchedule % 256;  // WNt
    // Current leap seconds, the week of the leap event and its day number, one byte each. The
    // event week is 2400 % 256 = 96, which is 100 weeks before WNt, so the event already lies in
    // the past.
    page18[8] = static_cast<uint32_t>(kLeapS) << 16 | (kWeekPastSchedule - 100) % 256 << 8 | 1;
    // The future leap count equals the current one, so the expected offset is 19 s on either side
    // of the event.
    page18[9] = static_cast<uint32_t>(kLeapS) << 16;
    LxMeSubFrame page = NavSubframe(5, 4, page18);
    f.hub->GetUtcMgr().OnSubframe(&page);

    EXPECT_TRUE(f.time.IsUtcOffsetValid());
    EXPECT_EQ(f.time.GetUtcOffsetMs(), kLeapS * 1000);
}

TEST(LxPeAsstMgr, engine_ids_and_constellation_pairs_convert_both_ways) {
    HubFixture f;
    struct ToId {
        uint32_t constellation;
        uint8_t number;
        uint8_t svId;
    };
    // GPS numbers map to themselves, SBAS adds 32 (8 gives 40) and QZSS adds 65 (2 gives 67).
    // GLONASS goes through the channel table: slot 3 on channel -6 gives 53, while slot 4 has no
    // channel there and gives 0. Numbers out of range and constellation 5 also give 0.
    const ToId toIds[] = {{0, 5, 5}, {0, 33, 0}, {1, 8, 40}, {1, 20, 0}, {2, 3, 53},
                          {2, 4, 0}, {2, 25, 0}, {3, 2, 67}, {3, 6, 0},  {5, 1, 0}};
    for (const ToId& c : toIds) {
        EXPECT_EQ(f.hub->GnssToSvId(c.constellation, c.number), c.svId)
            << c.constellation << " " << int(c.number);
        EXPECT_EQ(f.hub->GnssToSvId(LxPeGnssSvId{c.constellation, c.number}), c.svId);
    }
    struct FromId {
        uint32_t svId;
        bool ok;
        uint32_t constellation;
        uint8_t number;
    };
    // The failing rows differ: SV 60 is still recognised as GLONASS and reports constellation 2
    // with number 0, whereas 71 and 0 belong to no constellation and report 5 with number 0.
    const FromId fromIds[] = {{1, true, 0, 1},   {32, true, 0, 32}, {33, true, 1, 1},
                              {40, true, 1, 8},  {51, true, 1, 19}, {53, true, 2, 3},
                              {60, false, 2, 0}, {66, true, 3, 1},  {70, true, 3, 5},
                              {71, false, 5, 0}, {0, false, 5, 0}};
    for (const FromId& c : fromIds) {
        // Starts from values no row expects, so the checks show that the output is written on
        // failure too.
        LxPeGnssSvId id{9, 9};
        EXPECT_EQ(f.hub->SvIdToGnss(c.svId, &id), c.ok) << c.svId;
        EXPECT_EQ(id.constellation, c.constellation) << c.svId;
        EXPECT_EQ(id.number, c.number) << c.svId;
    }
    EXPECT_EQ(f.hub->GlonassSlotOfChannel(-6), 3);
    EXPECT_EQ(f.hub->GlonassSlotOfChannel(-8), 0);

    LxSet96 svs;
    for (uint32_t sv : {3u, 40u, 60u, 67u}) {
        svs.Add(sv);
    }
    LxGnssSet gnss;
    // A member that can't be converted makes the result false but doesn't stop the rest: three of
    // the four satellites still arrive.
    EXPECT_FALSE(f.hub->SvSetToGnssSet(svs, &gnss));  // SV 60 has no slot
    EXPECT_TRUE(gnss.IsMember({LX_GNSS_GPS, 3}));
    EXPECT_TRUE(gnss.IsMember({LX_GNSS_SBAS, 8}));
    EXPECT_TRUE(gnss.IsMember({LX_GNSS_QZSS, 2}));
    EXPECT_EQ(gnss.Count(), 3);
}

TEST(LxPeAsstMgr, stored_records_go_to_their_managers) {
    HubFixture f;
    EXPECT_EQ(f.Store(0, 3), 3);
    EXPECT_EQ(f.Store(3, 2), 2);
    // IsNotMember returns an integer, and 0 means the satellite is held.
    EXPECT_EQ(f.hub->GetGpsEphMgr().GetHaveSet().IsNotMember(3), 0);
    EXPECT_TRUE(f.hub->GetGpsEphMgr().GetHaveSet().IsNotMember(2) != 0);
    EXPECT_EQ(f.hub->GetQzssEphMgr().GetHaveSet().IsNotMember(2), 0);
    ASSERT_EQ(f.health.notices.size(), 2u);
    // The second notice belongs to the second store, QZSS number 2.
    EXPECT_EQ(f.health.notices[1].first, 302u);
    EXPECT_TRUE(f.health.notices[1].second);

    // Type 32 must reach the GLONASS manager and type 33 the SBAS one; 40 and 47 must reach
    // neither, which is why each fake ends with exactly one read.
    for (uint32_t type : {32u, 33u, 40u, 47u}) {
        SysLogEntry entry;
        entry.Open(type, 1);
        entry.PutU8(0);
        f.hub->NvDispatch(entry);
    }
    ASSERT_EQ(f.glnEph.readTypes.size(), 1u);
    EXPECT_EQ(f.glnEph.readTypes[0], 32u);
    ASSERT_EQ(f.waas.readTypes.size(), 1u);
    EXPECT_EQ(f.waas.readTypes[0], 33u);
}

TEST(LxPeAsstMgr, usable_ephemerides_split_by_source) {
    HubFixture f;
    ASSERT_EQ(f.Store(0, 3), 3);
    ASSERT_EQ(f.Store(0, 6, LX_EPH_SOURCE_ASSIST), 6);
    ASSERT_EQ(f.Store(3, 2, LX_EPH_SOURCE_XEO), 2);
    LxGnssSet all;
    LxGnssSet broadcastSet;
    LxGnssSet assist;
    LxGnssSet xeo;
    LxGnssSet extended;
    // Put in beforehand to show that the call empties a set it has nothing to report in.
    extended.Add({LX_GNSS_GPS, 1});
    f.hub->GetUsableEph(&all, &broadcastSet, &assist, &xeo, &extended);
    EXPECT_EQ(all.Count(), 3);
    EXPECT_TRUE(broadcastSet.IsMember({LX_GNSS_GPS, 3}));
    EXPECT_TRUE(assist.IsMember({LX_GNSS_GPS, 6}));
    EXPECT_TRUE(xeo.IsMember({LX_GNSS_QZSS, 2}));
    // Together with the three membership checks, a sum of 3 means no satellite is counted under
    // two sources.
    EXPECT_EQ(broadcastSet.Count() + assist.Count() + xeo.Count(), 3);
    EXPECT_TRUE(extended.IsEmpty());
    LxGnssSet have;
    f.hub->GetHaveEph(&have);
    EXPECT_EQ(have.Count(), 3);
}

TEST(LxPeAsstMgr, drop_unverify_clear_and_changed_flag) {
    HubFixture f;
    ASSERT_EQ(f.Store(0, 3), 3);
    ASSERT_EQ(f.Store(3, 2), 2);
    // Loading stored records doesn't count as a change; the drops below do.
    EXPECT_FALSE(f.hub->TakeEphChanged());
    f.hub->DropEph(LX_GNSS_GPS, 3);
    f.hub->DropEph(LX_GNSS_GLONASS, 7);
    f.hub->DropEph(LX_GNSS_SBAS, 4);
    EXPECT_TRUE(f.hub->TakeEphChanged());
    // Reading the flag clears it, so a second read without a new change is false.
    EXPECT_FALSE(f.hub->TakeEphChanged());
    EXPECT_EQ(f.hub->GetEphStatus(LX_GNSS_GPS, 3, 3, kToeLms), LX_EPH_STATUS_NONE);
    EXPECT_EQ(f.hub->GetEphStatus(LX_GNSS_QZSS, 2, 67, kToeLms), LX_EPH_STATUS_USABLE);
    ASSERT_EQ(f.glnEph.dropped.size(), 1u);
    EXPECT_EQ(f.glnEph.dropped[0], 7);
    EXPECT_TRUE(f.engine.host.panics.empty());

    f.hub->GetQzssEphMgr().MarkVerified(2);
    // Unverify takes an engine id, unlike DropEph, which takes constellation and number: 67 is
    // QZSS 2, and 53 below is GLONASS slot 3.
    f.hub->Unverify(67);
    EXPECT_FALSE(f.hub->GetQzssEphMgr().IsVerified(2));
    f.hub->Unverify(53);
    ASSERT_EQ(f.glnEph.unverified.size(), 1u);
    EXPECT_EQ(f.glnEph.unverified[0], 3);

    f.hub->ClearEph();
    EXPECT_TRUE(f.hub->GetQzssEphMgr().GetHaveSet().IsEmpty());
    EXPECT_EQ(f.glnEph.clears, 1);
    EXPECT_EQ(f.waas.clears, 1);

    // A constellation outside the known ones raises a panic, which the test host records instead
    // of ending the run.
    f.hub->DropEph(7, 1);
    ASSERT_EQ(f.engine.host.panics.size(), 1u);
    EXPECT_NE(f.engine.host.panics[0].find("lxpe_asstmgr:1249"), std::string::npos);
}

TEST(LxPeAsstMgr, remaining_validity_by_constellation) {
    HubFixture f;
    ASSERT_EQ(f.Store(0, 3), 3);  // 4 h fit
    ASSERT_EQ(f.Store(3, 2), 2);  // 2 h fit
    // Validity runs for half the fit interval past the reference time. After 1800 s, GPS has 7200
    // - 1800 = 5400 s left and QZSS 3600 - 1800 = 1800 s.
    f.time.SetCurrentAsicLms(kToeLms + 1800000);
    EXPECT_EQ(f.hub->GetRemainingSec({LX_GNSS_GPS, 3}), 7200u - 1800u);
    EXPECT_EQ(f.hub->GetRemainingSec({LX_GNSS_QZSS, 2}), 3600u - 1800u);
    EXPECT_EQ(f.hub->GetRemainingSec({LX_GNSS_GPS, 4}), 0u);
    f.time.SetCurrentAsicLms(kToeLms + 3600000);
    EXPECT_EQ(f.hub->GetRemainingSec({LX_GNSS_QZSS, 2}), 0u);

    f.waas.remaining = 1234;
    EXPECT_EQ(f.hub->GetRemainingSec({LX_GNSS_SBAS, 8}), 1234u);
    // The fake would still answer 1234, so the 0 shows that the hub rejects the number itself.
    EXPECT_EQ(f.hub->GetRemainingSec({LX_GNSS_SBAS, 230}), 0u);
    struct Glonass {
        bool held;
        uint32_t ageS;
        uint32_t remaining;
    };
    // GLONASS counts down from 1800 s of age: 600 leaves 1200, and 1800 leaves 0. An age of 4000
    // must stop at 0 and not wrap in unsigned arithmetic; an ephemeris that isn't held gives 0
    // however young it is.
    for (const Glonass& c : {Glonass{true, 600, 1200}, Glonass{true, 1800, 0},
                             Glonass{true, 4000, 0}, Glonass{false, 10, 0}}) {
        f.glnEph.held_ = c.held;
        f.glnEph.ageS = c.ageS;
        EXPECT_EQ(f.hub->GetRemainingSec({LX_GNSS_GLONASS, 3}), c.remaining) << c.ageS;
    }
}

TEST(LxPeAsstMgr, horizon_test_by_constellation) {
    HubFixture f;
    ASSERT_EQ(f.Store(0, 3), 3);
    LxPeSatState gps;
    const LxPeEph eph = broadcast::Unpacked(broadcast::kPrn3);
    LxPeEphMgrBase::EphSatPos(&eph, 0, 0, 0.0, &gps, false);
    const double r = std::sqrt(gps.x * gps.x + gps.y * gps.y + gps.z * gps.z);
    // Scales the satellite's direction to the Earth's equatorial radius, giving a point directly
    // beneath it where it stands near the zenith. The negated point lies on the far side of the
    // Earth.
    const double below[3] = {gps.x / r * 6378137.0, gps.y / r * 6378137.0, gps.z / r * 6378137.0};
    const double opposite[3] = {-below[0], -below[1], -below[2]};
    EXPECT_TRUE(f.hub->IsAboveHorizon(3, kToeLms, below));
    EXPECT_FALSE(f.hub->IsAboveHorizon(3, kToeLms + 5000, opposite));

    // SBAS through the satellite positions: a GEO over the equator at 0 E.
    LxPeGeoEph geo;
    geo.week = broadcast::kWeek;
    geo.t0S = broadcast::kToeS;
    // Geostationary radius in metres along the x axis, so the satellite is straight overhead at
    // the point called equator and hidden by the Earth from farSide.
    geo.position[0] = 42164000.0;
    f.waas.geo[40] = geo;
    const double equator[3] = {6378137.0, 0.0, 0.0};
    const double farSide[3] = {-6378137.0, 0.0, 0.0};
    EXPECT_TRUE(f.hub->IsAboveHorizon(40, kToeLms, equator));
    EXPECT_FALSE(f.hub->IsAboveHorizon(40, kToeLms, farSide));
    // SV 41 has no stored orbit and 71 belongs to no constellation; both count as not above the
    // horizon.
    EXPECT_FALSE(f.hub->IsAboveHorizon(41, kToeLms, equator));
    EXPECT_FALSE(f.hub->IsAboveHorizon(71, kToeLms, equator));
}

TEST(LxPeAsstMgr, last_navigation_position_and_cached_conversion) {
    HubFixture f;
    double ecef[3] = {};
    // The return value is 0 until a position has been set, then 1.
    EXPECT_EQ(f.hub->GetLastNavPos(ecef), 0);
    f.hub->SetLastNavPos(48.0, 11.0, 500.0);
    ASSERT_EQ(f.hub->GetLastNavPos(ecef), 1);
    LxPeEcef expected;
    lxpe_LlaToEcef(&expected, LxPeLla{48.0, 11.0, 500.0});
    // Exact comparison of doubles holds because the expected value comes from the same conversion
    // with the same input.
    EXPECT_EQ(ecef[0], expected.x);
    EXPECT_EQ(ecef[1], expected.y);
    EXPECT_EQ(ecef[2], expected.z);
    const double lla[3] = {-10.0, 120.0, 0.0};
    double out[3];
    f.hub->LlaToEcefCached(lla, out);
    lxpe_LlaToEcef(&expected, LxPeLla{-10.0, 120.0, 0.0});
    EXPECT_EQ(out[0], expected.x);
    // Repeats the input of the previous call, so a cached answer must match the direct conversion
    // as well.
    f.hub->LlaToEcefCached(lla, out);
    EXPECT_EQ(out[2], expected.z);
}

TEST(LxPeAsstMgr, high_long_term_orbit_residual_drops_old_orbits_only) {
    struct Case {
        uint32_t svId;
        double residualM;
        bool usesXeo;
        uint32_t ageS;
        bool dropped;
        bool logged;
    };
    // A drop needs a residual above 400 m, a satellite using the long-term orbit, and data older
    // than 86400 s. Both limits are strict: 400.0 m does nothing, and an age of exactly 86400 s
    // keeps the orbit and logs why. SV 71 belongs to no constellation and is ignored.
    const Case cases[] = {
        {5, 400.0, true, 90000, false, false},  {5, 400.5, true, 90000, true, false},
        {5, 400.5, true, 86400, false, true},   {5, 900.0, false, 90000, false, false},
        {71, 900.0, true, 90000, false, false},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case keeps drops and log lines of earlier rows from satisfying
        // later ones.
        HubFixture f;
        if (c.usesXeo) {
            f.kf.xeoSvs.insert(static_cast<uint8_t>(c.svId));
        }
        f.xeo.hasData = true;
        // Absolute GPS seconds at the fixture's clock: 604800 s per week plus the seconds of the
        // reference time. Subtracting the age gives the start of the data.
        const uint32_t nowS = 604800u * broadcast::kWeek + broadcast::kToeS;
        f.xeo.dataStartS = nowS - c.ageS;
        f.hub->OnHighXeoResidual(c.svId, c.residualM);
        EXPECT_EQ(!f.kf.droppedXeo.empty(), c.dropped) << c.residualM << " " << c.ageS;
        // The residual of 400.5 m is printed as 401.
        EXPECT_EQ(f.engine.host.Logged("<SKFNAV> High XEO residual (401m) for SV (GPS,5) but not "
                                       "removing because XEO age for this GNSS is 86400 sec "
                                       "(threshold is 86400 sec)\n"),
                  c.logged)
            << c.residualM << " " << c.ageS;
    }
}

TEST(LxPeAsstMgr, writes_ephemerides_and_passes_subframes_and_status) {
    HubFixture f;
    ASSERT_EQ(f.Store(0, 3), 3);
    ASSERT_EQ(f.Store(3, 2), 2);
    RecordingSink sink;
    f.hub->WriteEph(0, 0, &sink);
    LxSlogReader reader;
    std::vector<uint32_t> constellations;
    uint32_t number = 1;
    for (const std::string& line : sink.lines) {
        // Lines the reader doesn't turn into an entry are skipped; the ones it does must be type
        // 30, with the constellation in payload byte 1.
        if (SysLogEntry* entry = reader.ParseLine(line.c_str(), number++)) {
            EXPECT_EQ(entry->GetType(), 30u);
            constellations.push_back(entry->Payload()[1]);
        }
    }
    ASSERT_EQ(constellations.size(), 2u);
    EXPECT_EQ(constellations[0], 0u);  // GPS first, then QZSS
    EXPECT_EQ(constellations[1], 3u);
    EXPECT_EQ(f.waas.writes, 1);

    const uint8_t bytes[3] = {1, 2, 3};
    f.hub->SetStatusBytes(bytes, 99);
    uint8_t out[3] = {};
    uint32_t pending = 0;
    f.hub->GetStatusBytes(out, &pending);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(pending, 99u);
}

// The host's aid-mask block: five lists, each a u32 source, a u8 count at
// byte 4 and 16-byte rows from byte 8 beginning with constellation and id.
struct AidBlock {
    AidBlock() {
        // Writes the list index into the low byte of each little-endian source field; the
        // remaining bytes are already zero from the member initializer.
        for (uint32_t list = 0; list < LxPeAsstMgr::kAidLists; ++list) {
            bytes[list * LxPeAsstMgr::kAidListBytes] = static_cast<uint8_t>(list);
        }
    }
    // Appends a row after those already counted, then raises the count. A list takes 1256 bytes,
    // so the second row of list 1 starts at 1256 + 8 + 16 = 1280. Nothing is checked here: the
    // caller must keep list below kAidLists and stay within the 78 rows that fit.
    void Add(uint32_t list, uint8_t constellation, uint8_t number) {
        uint8_t* at = &bytes[list * LxPeAsstMgr::kAidListBytes];
        uint8_t* row = at + 8 + at[4] * LxPeAsstMgr::kAidEntryBytes;
        row[0] = constellation;
        row[1] = number;
        ++at[4];
    }
    uint8_t bytes[LxPeAsstMgr::kAidLists * LxPeAsstMgr::kAidListBytes] = {};
};

TEST(LxPeAsstMgr, aid_mask_lists_reach_their_managers) {
    HubFixture f;
    AidBlock block;
    block.Add(0, LX_GNSS_GPS, 3);
    block.Add(0, LX_GNSS_QZSS, 2);
    block.Add(0, LX_GNSS_GLONASS, 24);
    block.Add(1, LX_GNSS_GPS, 5);
    block.Add(2, LX_GNSS_SBAS, 19);
    block.Add(3, LX_GNSS_QZSS, 1);
    block.Add(4, LX_GNSS_GPS, 32);
    f.hub->SetAidMask(true, block.bytes, sizeof(block.bytes));
    // Satellite n is bit n - 1: GPS 3 sets bit 2, GLONASS 24 bit 23, and GPS 32 the top bit,
    // 0x80000000. List 0 feeds the ephemeris managers, 1 the almanac, 2 the long-term orbits, 3
    // the hub's own extended mask and 4 the clock calibration.
    EXPECT_EQ(f.hub->GetGpsEphMgr().GetRefusedMask(), 1u << 2);
    EXPECT_EQ(f.hub->GetQzssEphMgr().GetRefusedMask(), 1u << 1);
    EXPECT_EQ(f.glnEph.GetRefusedMask(), 1u << 23);
    ASSERT_TRUE(f.alm.maskValid);
    EXPECT_EQ(f.alm.mask[LX_GNSS_GPS], 1u << 4);
    ASSERT_TRUE(f.xeo.maskValid);
    EXPECT_EQ(f.xeo.mask[LX_GNSS_SBAS], 1u << 18);
    EXPECT_TRUE(f.hub->ExtendedMaskValid());
    EXPECT_EQ(f.hub->ExtendedMask().Mask(LX_GNSS_QZSS), 1u);
    ASSERT_TRUE(f.clk.maskValid);
    EXPECT_EQ(f.clk.mask[LX_GNSS_GPS], 0x80000000u);
    EXPECT_TRUE(f.engine.host.Logged("SetAidMask(BE 3)\n"));
    EXPECT_TRUE(f.engine.host.Logged("SetAidMask(<calMASK> 1)\n"));
    // The masked broadcast ephemeris is not read from the store.
    EXPECT_EQ(f.Store(0, 3), 0);
    EXPECT_EQ(f.Store(0, 4), 4);

    // Flag 0: nothing suppressed any more, the calibration mask stays.
    f.hub->SetAidMask(false, block.bytes, sizeof(block.bytes));
    // The block still holds its rows, so the cleared masks show that the flag decides and the
    // contents are not applied.
    EXPECT_TRUE(f.engine.host.Logged("SetAidMask(0)\n"));
    EXPECT_FALSE(f.alm.maskValid);
    EXPECT_FALSE(f.xeo.maskValid);
    EXPECT_FALSE(f.hub->ExtendedMaskValid());
    EXPECT_EQ(f.hub->GetGpsEphMgr().GetRefusedMask(), 0u);
    EXPECT_EQ(f.glnEph.GetRefusedMask(), 0u);
    EXPECT_TRUE(f.clk.maskValid);
}

TEST(LxPeAsstMgr, aid_mask_block_out_of_bounds_is_refused) {
    HubFixture f;
    AidBlock block;
    block.Add(1, LX_GNSS_GPS, 5);
    // A short block is refused whole.
    f.hub->SetAidMask(true, block.bytes, sizeof(block.bytes) - 1);
    EXPECT_FALSE(f.alm.maskValid);
    // Five lists of 1256 bytes make 6280, and the block passed is one byte short.
    EXPECT_TRUE(f.engine.host.Logged("SetAidMask: block of 6279 bytes refused\n"));
    // A list claiming more rows than it holds is refused; the others apply.
    block.Add(0, LX_GNSS_GPS, 7);
    // Overwrites the count of list 0, which Add had just set to 1. A list has room for (1256 - 8)
    // / 16 = 78 rows, so 200 would run into the following lists.
    block.bytes[4] = 200;
    f.hub->SetAidMask(true, block.bytes, sizeof(block.bytes));
    EXPECT_TRUE(f.engine.host.Logged("SetAidMask: list 0 with 200 entries refused\n"));
    EXPECT_EQ(f.hub->GetGpsEphMgr().GetRefusedMask(), 0u);
    EXPECT_TRUE(f.alm.maskValid);
    // Rows naming no satellite are skipped.
    AidBlock odd;
    // An unknown constellation, then GPS numbers on either side of the range 1 to 32.
    odd.Add(1, 7, 3);
    odd.Add(1, LX_GNSS_GPS, 0);
    odd.Add(1, LX_GNSS_GPS, 33);
    f.hub->SetAidMask(true, odd.bytes, sizeof(odd.bytes));
    // The previous call left this mask valid, so a list whose rows are all skipped must clear it.
    // Unlike DropEph, an unknown constellation in a row raises no panic.
    EXPECT_FALSE(f.alm.maskValid);
    EXPECT_TRUE(f.engine.host.panics.empty());
}

}  // namespace
