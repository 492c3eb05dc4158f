/*
 * Checks how the manager turns SBAS messages, stored records and orbit-file records into
 * geostationary orbits, UTC parameters and ionospheric delays. Each test first gives a time
 * manager a known GPS time, because a time of day or a 10-bit week can only be placed relative to
 * it, then feeds input and reads the result back through the getters. The ionospheric tests keep a
 * fixed order: grid origin, mask, delays, since the mask decides which slot of a delay message
 * fills which window cell. The later tests enter through ReadEph and SetGeoEphem instead of
 * OnMessage and cover their refusals.
 */
#include "engine/assistance/LxPeWaasMgr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/tests/AsstDoubles.h"
#include "engine/assistance/tests/SbasTestSupport.h"
#include "engine/frame/SysLogEntry.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/tests/SlogTestSupport.h"

namespace {

using namespace sbastest;

constexpr uint32_t kLms = 900000;
constexpr uint16_t kWeek = 1590;
constexpr uint8_t kSv = 40;

// The manager is given pointers to time and health, so both are declared before it and outlive it.
// The constructor body runs after the members are built, so the manager is created while the time
// is still unknown. The default second of week is 2 * 86400 + 43200 = 216000, noon of day 2.
struct WaasFixture {
    // GPS time known: the week and second of week at kLms.
    explicit WaasFixture(uint32_t sowS = 2 * 86400 + 43200) {
        time.SetCurrentAsicLms(kLms);
        time.InitializeWithGpsTime(kLms, kWeek, sowS * 1000, 1000);
    }
    // Moves only the receiver clock. The reference set at kLms stays, so At(kLms + 60000) also
    // means a GPS time one minute later.
    void At(uint32_t lms) { time.SetCurrentAsicLms(lms); }
    RecordingEngine engine;
    LxPeTimeManager time;
    FakeHealth health;
    LxPeWaasMgr waas{&time, &health};
};

TEST(LxPeWaasMgr, message_9_gives_the_geo_navigation_record) {
    WaasFixture f;
    // Type9 takes t0 in steps of 16 s: 2700 * 16 = 43200 s of the day, exactly the fixture's time.
    // The record's age is therefore 0, which is why the full 2160 s remain below.
    f.waas.OnMessage(Type9(2700).m);  // t0 12:00:00
    const LxPeGeoEph* e = f.waas.GetGeoEph(kSv);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->week, kWeek);
    EXPECT_EQ(e->t0S, 2 * 86400.0 + 43200.0);
    EXPECT_EQ(e->uraIndex, 2);
    EXPECT_DOUBLE_EQ(e->position[0], 42164000.0);
    EXPECT_DOUBLE_EQ(e->position[1], -1000.0);
    EXPECT_DOUBLE_EQ(e->position[2], -1000.0);
    EXPECT_DOUBLE_EQ(e->velocity[0], 1.0);
    EXPECT_DOUBLE_EQ(e->velocity[1], -2.0);
    EXPECT_DOUBLE_EQ(e->velocity[2], 1.0);
    EXPECT_DOUBLE_EQ(e->acceleration[0], 0.001);
    EXPECT_DOUBLE_EQ(e->acceleration[1], -0.001);
    EXPECT_DOUBLE_EQ(e->acceleration[2], 0.001);
    EXPECT_DOUBLE_EQ(e->af0, -1000 * std::ldexp(1.0, -31));
    EXPECT_DOUBLE_EQ(e->af1, 100 * std::ldexp(1.0, -40));
    EXPECT_EQ(f.waas.GetGeoEphRemainingSec(kSv), 2160u);
    // IsNotMember answers 0 for a member. This set is indexed by the SV id itself, while the sets
    // from GetGeoSets further down use the id less 32.
    EXPECT_EQ(f.waas.GetType9Set().IsNotMember(kSv), 0);
    ASSERT_EQ(f.health.notices.size(), 1u);
    EXPECT_EQ(f.health.notices[0].first, 108u);
    EXPECT_TRUE(f.health.notices[0].second);

    // URA index 15: kept but not usable.
    f.waas.OnMessage(Type9(2700, 15).m);
    // The second record replaces a usable one, so the getter must go back to null, and a second
    // notice carries false for the same SV.
    EXPECT_EQ(f.waas.GetGeoEph(kSv), nullptr);
    EXPECT_FALSE(f.health.notices[1].second);
}

TEST(LxPeWaasMgr, t0_is_placed_in_the_day_nearest_the_current_time) {
    struct Case {
        const char* name;
        uint32_t sowS;
        uint32_t t0S;  // of the day, a multiple of 16
        uint16_t week;
        double t0OfWeek;
    };
    // The day is chosen so that t0 minus now lies above -43200 s and at most at +43200 s. With now
    // at 10000 and t0 at 53200 the difference is exactly 43200 and the day stays; at 9999 it is
    // 43201, so t0 moves to the day before. On the other side, 16 - 43215 = -43199 stays, while 16
    // - 43216 = -43200 moves to the next day. Leaving day 0 or day 6 also changes the week.
    const Case cases[] = {
        {"12 h ahead", 2 * 86400 + 10000, 53200, kWeek, 2 * 86400 + 53200.0},
        {"12 h and 1 s ahead", 2 * 86400 + 9999, 53200, kWeek, 86400 + 53200.0},
        {"23:59:44 seen at 00:05 of day 0", 300, 86384, kWeek - 1, 6 * 86400 + 86384.0},
        {"00:00:16 seen late on day 6", 6 * 86400 + 80000, 16, kWeek + 1, 16.0},
        {"just under 12 h behind", 3 * 86400 + 43215, 16, kWeek, 3 * 86400 + 16.0},
        {"12 h behind", 3 * 86400 + 43216, 16, kWeek, 4 * 86400 + 16.0},
    };
    for (const Case& c : cases) {
        WaasFixture f(c.sowS);
        f.waas.OnMessage(Type9(c.t0S / 16).m);
        const LxPeGeoEph* e = f.waas.GetGeoEph(kSv);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->week, c.week) << c.name;
        EXPECT_EQ(e->t0S, c.t0OfWeek) << c.name;
    }
}

TEST(LxPeWaasMgr, message_0_discards_everything_for_60_seconds) {
    WaasFixture f;
    f.waas.OnMessage(Type9(2700).m);
    f.waas.SetGridOrigin(0.0, 0.0);
    EXPECT_TRUE(f.waas.IsIonoGateSet());  // open from construction on
    // Closed by hand, since otherwise the check after message 0 would pass even if that message
    // left the gate alone.
    f.waas.ClearIonoGate();
    f.waas.OnMessage(Message(0).m);
    EXPECT_EQ(f.waas.GetGeoEph(kSv), nullptr);
    EXPECT_FALSE(f.waas.IsOriginSet());
    // The discarded grid's cached delays are gone with it: fresh ones may be
    // computed again.
    EXPECT_TRUE(f.waas.IsIonoGateSet());
    EXPECT_TRUE(f.engine.host.Logged("WAASDATA Type 0 from SvId40 at lms:900000."));
    // The last millisecond of the discard period: the orbit is still not stored. At exactly 60000
    // ms the same message is taken again.
    f.At(kLms + 59999);
    f.waas.OnMessage(Type9(2700).m);
    EXPECT_EQ(f.waas.GetGeoEph(kSv), nullptr);
    EXPECT_EQ(f.waas.GetMsgCount(kSv), 2u);
    f.At(kLms + 60000);
    f.waas.OnMessage(Type9(2700).m);
    EXPECT_NE(f.waas.GetGeoEph(kSv), nullptr);
    EXPECT_EQ(f.waas.GetMsgCount(kSv), 3u);
}

TEST(LxPeWaasMgr, message_12_gives_the_network_time_parameters) {
    WaasFixture f;
    Message msg(12);
    // Put takes the start bit, the width and the value. The raw integers are chosen so that the
    // scaled results are exact: A0 is 2^20 * 2^-30 = 2^-10, and tot is 147 * 4096 = 602112 s.
    msg.Put(14, 24, -3)
        .Put(38, 32, 1 << 20)
        .Put(70, 8, 147)
        .Put(78, 8, 30)
        .Put(86, 8, -15)
        .Put(94, 8, 31)
        .Put(102, 8, 0xFF)
        .Put(110, 8, 16)
        .Put(118, 3, 2);
    f.waas.OnMessage(msg.m);
    const LxPeWaasMgr::UtcParams& u = f.waas.GetUtcParams();
    ASSERT_TRUE(u.present);
    EXPECT_DOUBLE_EQ(u.A1, -3 * std::ldexp(1.0, -50));
    EXPECT_DOUBLE_EQ(u.A0, std::ldexp(1.0, -10));
    EXPECT_EQ(u.tot, 147u * 4096u);
    EXPECT_EQ(u.WNt, 30);
    // The week numbers come out as the 8-bit values of the message; they are not widened against
    // the current week.
    EXPECT_EQ(u.dtLS, -15);
    EXPECT_EQ(u.WNLSF, 31);
    // The byte was filled with 0xFF, yet 7 comes out, so the raw byte is not handed on as it
    // stands.
    EXPECT_EQ(u.DN, 7);
    EXPECT_EQ(u.dtLSF, 16);
    EXPECT_EQ(u.standard, 2);
}

// A0 fills the whole 32-bit field: a negative offset is read as one, down
// to the field's most negative value.
TEST(LxPeWaasMgr, message_12_reads_a_negative_a0_over_the_whole_field) {
    // The two extremes scale to -2 and just under 2. Read without its sign, -1 would come out
    // close to 4 instead of -2^-30. The values are int64_t so that the list has one type and Put
    // receives each with its sign.
    for (int64_t a0 : {int64_t{-5}, int64_t{INT32_MIN}, int64_t{INT32_MAX}, int64_t{-1}}) {
        SCOPED_TRACE(a0);
        WaasFixture f;
        Message msg(12);
        msg.Put(14, 24, 1).Put(38, 32, a0).Put(86, 8, -3);
        f.waas.OnMessage(msg.m);
        const LxPeWaasMgr::UtcParams& u = f.waas.GetUtcParams();
        ASSERT_TRUE(u.present);
        EXPECT_DOUBLE_EQ(u.A0, std::ldexp(static_cast<double>(a0), -30));
        EXPECT_DOUBLE_EQ(u.A1, std::ldexp(1.0, -50));
        EXPECT_EQ(u.dtLS, -3);
    }
}

// Band 4 spans 20W-15E. Its mask order, by 5-degree column from 20W: 27,
// 23, 27, 23 points, then the 0E column of 28 (75S, 65S, 55S-55N, 65N, 75N,
// 85N), then 5E of 23 and 10E of 27.
TEST(LxPeWaasMgr, mask_and_delays_fill_the_window_cells) {
    WaasFixture f;
    // The window starts 20 degrees south and west of the cell holding the position, and cells are
    // 5 degrees wide. Cell (4, 4) is therefore at -20 + 4 * 5 = 0 in both directions, and column 9
    // is at 25E.
    f.waas.SetGridOrigin(1.0, 2.0);  // window from 20S, 20W
    EXPECT_EQ(f.waas.GetOriginLat(), -20.0);
    EXPECT_EQ(f.waas.GetOriginLon(), -20.0);
    f.waas.OnMessage(FullMask(4, 1).m);
    const LxPeWaasMgr::Cell& c = f.waas.GetCell(4, 4);  // 0N 0E
    EXPECT_EQ(c.band, 4);
    // A delay message carries a block of 15 points. In the mask order above, 100 points of four
    // columns and 13 of the 0E column come before 0N 0E, so it falls in block 113 / 15 = 7, the
    // block addressed by the last message of this test.
    EXPECT_EQ(c.block, kEquator0.index / 15);
    EXPECT_EQ(c.position, kEquator0.index % 15);
    EXPECT_EQ(f.waas.GetCell(4, 9).band, LxPeWaasMgr::kNoIgp);  // 25E: band 5
    // 400 steps of 0.125 m do not fit in eight bits, so a cell that stored the delay in a byte
    // would fail here.
    GiveDelays(f.waas, {{kEquator0, 400}});
    EXPECT_EQ(f.waas.GetCell(4, 4).delay, 400);  // 50 m kept whole
    EXPECT_EQ(f.waas.GetCell(4, 4).givei, 3);

    // Delays under another mask issue: nothing is monitored any more.
    uint16_t d[15] = {};
    // These indicators are all 0, yet the cell ends at 15: the values of a message with a foreign
    // mask issue are not taken over, they only end the monitoring.
    uint8_t g[15] = {};
    f.waas.OnMessage(Delays(4, 7, 2, d, g).m);
    EXPECT_EQ(f.waas.GetCell(4, 4).givei, 15);
}

TEST(LxPeWaasMgr, ionospheric_delay_from_four_three_or_too_few_points) {
    struct Case {
        const char* name;
        double lat, lon;
        bool dropNorthEast;
        bool dropTwo;
        bool ok;
        double metres;
    };
    // Corners 0N0E 80, 5N0E 160, 0N5E 240, 5N5E 320 (x 0.125 m).
    const Case cases[] = {
        {"on a point", 0.0, 0.0, false, false, true, 10.0},
        {"cell centre", 2.5, 2.5, false, false, true, 25.0},
        {"three points, inside", 1.0, 1.0, true, false, true,
         0.125 * (0.6 * 80 + 0.2 * 160 + 0.2 * 240)},
        {"three points, outside", 4.0, 4.0, true, false, false, 0.0},
        {"two points", 1.0, 1.0, true, true, false, 0.0},
    };
    // The origin is the receiver position and the elevation is 90 degrees, so the pierce point is
    // straight above it and no slant is added. At the centre the result is the mean, 200 * 0.125 =
    // 25 m. With three points, (1, 1) lies 0.2 into the cell each way, giving 128 * 0.125 = 16 m;
    // (4, 4) lies 0.8 each way, beyond the diagonal of the triangle, and is refused.
    for (const Case& c : cases) {
        WaasFixture f;
        f.waas.SetGridOrigin(c.lat, c.lon);
        f.waas.OnMessage(FullMask(4, 1).m);
        if (c.dropTwo) {
            GiveDelays(f.waas, {{kEquator0, 80}, {kNorth5At0, 160}});
        } else if (c.dropNorthEast) {
            GiveDelays(f.waas, {{kEquator0, 80}, {kNorth5At0, 160}, {kEquator5, 240}});
        } else {
            GiveDelays(f.waas,
                       {{kEquator0, 80}, {kNorth5At0, 160}, {kEquator5, 240}, {kNorth5At5, 320}});
        }
        double delay = -1.0;
        EXPECT_EQ(f.waas.GetIonoDelay(0.0, 90.0, &delay), c.ok) << c.name;
        if (c.ok) {
            EXPECT_NEAR(delay, c.metres, 1e-9) << c.name;
        }
    }
}

TEST(LxPeWaasMgr, high_latitudes_interpolate_over_10_degrees_and_low_elevations_slant) {
    WaasFixture f;
    // The 0E column steps from 55N straight to 65N, so 60N is interpolated between points 10
    // degrees apart: halfway between 100 and 300 is 200.
    f.waas.SetGridOrigin(60.0, 0.0);
    f.waas.OnMessage(FullMask(4, 1).m);
    GiveDelays(f.waas, {{k55At0, 100}, {k65At0, 300}, {k55At10, 100}, {k65At10, 300}});
    double delay = 0.0;
    ASSERT_TRUE(f.waas.GetIonoDelay(0.0, 90.0, &delay));
    EXPECT_NEAR(delay, 0.125 * 200, 1e-9);

    // At the equator the same vertical delay is seen slanted.
    WaasFixture g;
    g.waas.SetGridOrigin(0.0, 0.0);
    g.waas.OnMessage(FullMask(4, 1).m);
    // Four equal corners make the interpolated value 80 steps, or 10 m, wherever in the cell the
    // pierce point falls, so only the slant factor shows. At 60 degrees elevation it raises 10 m
    // to about 11.36 m.
    GiveDelays(g.waas, {{kEquator0, 80}, {kNorth5At0, 80}, {kEquator5, 80}, {kNorth5At5, 80}});
    ASSERT_TRUE(g.waas.GetIonoDelay(45.0, 60.0, &delay));
    const double k = 0.9479796 * std::cos(60.0 * M_PI / 180.0);
    EXPECT_NEAR(delay, 10.0 / std::sqrt(1 - k * k), 1e-9);
    // A pierce point out of the window.
    EXPECT_FALSE(g.waas.GetIonoDelay(0.0, 5.0, &delay));
}

TEST(LxPeWaasMgr, record_33_round_trip_and_refusals) {
    WaasFixture f;
    f.waas.OnMessage(Type9(2700).m);
    RecordingSink sink;
    ASSERT_EQ(f.waas.WriteEph(kSv, &sink), 1);
    EXPECT_TRUE(f.engine.host.Logged("Write NVRAM Ephemeris(SBAS,8)"));
    auto entry = ReadBack(sink.lines);
    ASSERT_TRUE(entry);
    WaasFixture g;
    // Copied before the first ReadEph, so that the second read starts from an untouched entry.
    SysLogEntry copy = *entry;
    ASSERT_EQ(g.waas.ReadEph(*entry, false), kSv);
    const LxPeGeoEph* e = g.waas.GetGeoEph(kSv);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->position[0], 42164000.0);
    // Compared as a float because velocity is stored in single precision, while the position is
    // stored as doubles and must return exactly.
    EXPECT_FLOAT_EQ(static_cast<float>(e->velocity[1]), -2.0f);
    EXPECT_EQ(e->source, LX_EPH_SOURCE_BROADCAST);
    EXPECT_EQ(g.waas.ReadEph(copy, false), kSv);  // a valid slot is kept

    // Version 1 carries no source; an SV id outside 33-51 is refused and
    // counted, without stopping the engine (found by fuzzing the store).
    const size_t panicsBefore = g.engine.host.panics.size();
    // The counter is static and may already hold refusals from elsewhere, so only its growth is
    // compared.
    const uint32_t refusedBefore = SysLogEntry::RefusedReads();
    for (uint8_t sv : {uint8_t{41}, uint8_t{52}}) {
        SysLogEntry v1;
        v1.Open(33, 1);
        v1.PutU8(sv);
        v1.PutU8(7);
        v1.PutU16(kWeek);
        v1.PutU32(1000);
        v1.PutU8(1);
        v1.PutF32(2.8f);
        for (int i = 0; i < 3; ++i) v1.PutF64(1.0);
        for (int i = 0; i < 6; ++i) v1.PutF32(0.0f);
        v1.PutF64(0.0);
        v1.PutF64(0.0);
        RecordingSink s1;
        ASSERT_GT(v1.Write(&s1), 0);
        auto old = ReadBack(s1.lines);
        EXPECT_EQ(g.waas.ReadEph(*old, false), sv == 41 ? 41 : 0);
    }
    uint32_t source = 0;
    // A version 1 record has no source field, and the reader fills in broadcast for it.
    EXPECT_TRUE(g.waas.GetGeoEphSource(41, &source));
    EXPECT_EQ(source, LX_EPH_SOURCE_BROADCAST);
    EXPECT_EQ(g.engine.host.panics.size(), panicsBefore);
    EXPECT_EQ(SysLogEntry::RefusedReads(), refusedBefore + 1);
}

// A 10-bit week of an orbit file's geo record is placed against the time
// now, past the second rollover and across a week boundary.
TEST(LxPeWaasMgr, a_ten_bit_geo_week_is_placed_against_the_time_now) {
    // 2340 and 3364 both leave 292 modulo 1024, so only the current time tells them apart. At week
    // 2048, 1023 means the week just past, 2047, and not 3071.
    const struct {
        uint16_t nowWeek;
        uint32_t nowSowS;
        uint16_t week10;
        uint16_t expected;
    } cases[] = {
        {2340, 43200, 292, 2340}, {3364, 43200, 292, 3364},  {2048, 100, 1023, 2047},
        {2047, 604700, 0, 2048},  {3364, 43200, 3364, 3364},  // a full week stays
    };
    for (const auto& c : cases) {
        // Built by hand because WaasFixture fixes the week at kWeek.
        RecordingEngine engine;
        LxPeTimeManager time;
        time.SetCurrentAsicLms(kLms);
        time.InitializeWithGpsTime(kLms, c.nowWeek, c.nowSowS * 1000, 1000);
        FakeHealth health;
        LxPeWaasMgr waas{&time, &health};
        LxPeGeoEphRaw raw;
        raw.svId = kSv;
        raw.week = c.week10;
        // In a raw record t0 counts 16 s steps from the start of the week, not of the day as in
        // message 9.
        raw.t0 = c.nowSowS / 16;
        raw.uraIndex = 3;
        ASSERT_EQ(waas.SetGeoEphem(raw, LX_EPH_SOURCE_XEO), 1);
        ASSERT_NE(waas.GetGeoEph(kSv), nullptr);
        EXPECT_EQ(waas.GetGeoEph(kSv)->week, c.expected) << c.nowWeek << " " << c.week10;
    }
}

TEST(LxPeWaasMgr, orbit_file_records_are_checked_against_the_message_ranges) {
    WaasFixture f;
    LxPeGeoEphRaw raw;
    raw.svId = kSv;
    // Week 1590 less 1024; the manager adds the rollover back from the fixture's time.
    raw.week = 566;  // 10 bits
    raw.t0 = (2 * 86400 + 43200) / 16;
    raw.uraIndex = 3;
    raw.position[0] = 527050000;
    ASSERT_EQ(f.waas.SetGeoEphem(raw, LX_EPH_SOURCE_XEO), 1);
    const LxPeGeoEph* e = f.waas.GetGeoEph(kSv);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->week, 1590);
    EXPECT_EQ(e->source, LX_EPH_SOURCE_XEO);
    LxSet96 b;
    LxSet96 a;
    LxSet96 x;
    EXPECT_EQ(f.waas.GetGeoSets(&b, &a, &x), 1);
    EXPECT_EQ(x.IsNotMember(kSv - 32), 0);

    raw.position[2] = 16777216 + 1;  // beyond 6710886.4 m
    EXPECT_EQ(f.waas.SetGeoEphem(raw, LX_EPH_SOURCE_XEO), 0);
    // Put back in range, so that the next refusal can only come from af1.
    raw.position[2] = 0;
    raw.af1 = 129;  // beyond 1.1642e-10 s/s
    EXPECT_EQ(f.waas.SetGeoEphem(raw, LX_EPH_SOURCE_XEO), 0);
    // Age 160 leaves 2160 - 160 = 2000 s, and past 2160 the result stops at 0 instead of wrapping.
    // An age of 0 is a special case with the largest positive value.
    EXPECT_EQ(LxPeWaasMgr::RemainingFromAge(0), 0x7fffffffu);
    EXPECT_EQ(LxPeWaasMgr::RemainingFromAge(160), 2000u);
    EXPECT_EQ(LxPeWaasMgr::RemainingFromAge(2161), 0u);
}

}  // namespace
