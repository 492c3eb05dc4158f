/*
 * Drives the assistance position manager with made-up positions and reads back what it holds, logs
 * and passes to a fake Kalman filter. Positions reach the manager on two paths: SetPos, as live
 * assistance, and Deserialize, from stored records that the tests first write to text and parse
 * again. The tests then check the source, user class, age and uncertainties that come out, and
 * whether the filter was given the position. Ages depend on the clock, so the fixture sets it to a
 * known GPS time before a test body runs.
 */
#include "engine/assistance/LxPeAsstPosMgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/assistance/tests/AsstDoubles.h"
#include "engine/assistance/tests/BroadcastFixture.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/tests/SlogTestSupport.h"

namespace {

using broadcast::kToeLms;
// The GPS time of week the fixture's clock stands at, in milliseconds; the tests make a position N
// seconds old by subtracting N * 1000 from it.
constexpr uint32_t kNowMs = broadcast::kToeS * 1000;

// The manager gets the addresses of kf and time, so both are declared before it and outlive it.
// The constructor body runs after the members are built, so the manager already exists when the
// clock is set to toe.
struct PosFixture {
    PosFixture() { broadcast::SetTimeAtToe(time); }
    // A stored record of a position, ready to be read.
    std::unique_ptr<SysLogEntry> Stored(const LxPeAsstPosLla& p, uint32_t ageS, uint16_t source,
                                        uint16_t userDyn, uint32_t version = 0) {
        // The week is fixed and the subtraction is unsigned, so ageS * 1000 must not exceed
        // kNowMs; a larger age would wrap instead of reaching into the week before.
        LxPeAsstPosRecord record;
        record.position = p;
        record.gpsWeek = broadcast::kWeek;
        record.gpsMs = kNowMs - ageS * 1000;
        record.weekModulus = 65536;
        record.source = source;
        record.userDyn = userDyn;
        RecordingSink sink;
        // Going through text and back hands the manager an entry that has passed the real writer
        // and reader, not one filled in by hand.
        record.ToSlog(&sink, version);
        return ReadBack(sink.lines);
    }
    RecordingEngine engine;
    LxPeTimeManager time;
    FakeKf kf;
    LxPeAsstPosMgr mgr{&kf, &time};
};

// Latitude, longitude, altitude, then horizontal and vertical uncertainty. Both uncertainties are
// positive, so the defaults for missing accuracies never replace them and they can be compared
// exactly after a round trip.
const LxPeAsstPosLla kMunich{48.137, 11.575, 520.0, 50.0, 20.0};

// A line for which the parser returns null is skipped, so the result can be shorter than the
// input. Each entry is copied into the vector, so the list does not hang on the reader, which goes
// away on return.
std::vector<SysLogEntry> Entries(const std::vector<std::string>& lines) {
    std::vector<SysLogEntry> entries;
    LxSlogReader reader;
    uint32_t number = 1;
    for (const std::string& line : lines) {
        if (SysLogEntry* entry = reader.ParseLine(line.c_str(), number++)) {
            entries.push_back(*entry);
        }
    }
    return entries;
}

TEST(LxPeAsstPosMgr, missing_accuracies_take_the_defaults) {
    PosFixture f;
    LxPeAsstPosLla out;
    EXPECT_EQ(f.mgr.GetPos(&out), LxPeAsstPosMgr::INVALID);
    EXPECT_EQ(f.mgr.GetPosIfValid(&out), 0);
    // Filled with ones so that the zero checked below must have been written by the failing call.
    double ecef[3] = {1, 1, 1};
    EXPECT_EQ(f.mgr.GetPosEcef(ecef), 0);
    EXPECT_EQ(ecef[0], 0.0);

    // Both forms of a missing accuracy in one call: 0.0 for the horizontal becomes 3000 m and -1.0
    // for the vertical becomes 300 m.
    f.mgr.SetPos({10.0, 20.0, 30.0, 0.0, -1.0}, LxPeAsstPosMgr::FROM_AGPS, LxPeAsstPosMgr::MOVING,
                 nullptr, nullptr, false);
    ASSERT_EQ(f.mgr.GetPosIfValid(&out), 1);
    EXPECT_EQ(out.horizontalUncM, 3000.0);
    EXPECT_EQ(out.verticalUncM, 300.0);
    EXPECT_TRUE(f.engine.host.Logged("Warning: Using default horizontal accuracy (3000.000000)"));
    EXPECT_TRUE(f.engine.host.Logged("Warning: Using default vertical accuracy (300.000000)"));
    EXPECT_EQ(f.mgr.GetUserDyn(), LxPeAsstPosMgr::MOVING);
    ASSERT_EQ(f.kf.initPositions.size(), 1u);
    EXPECT_EQ(f.kf.lastSource, LxPeAsstPosMgr::FROM_AGPS);
    double lla[3];
    ASSERT_EQ(f.mgr.GetPosLla(lla), 1);
    EXPECT_EQ(lla[1], 20.0);
    // Converted back to latitude and longitude, because degrees are easier to check than Cartesian
    // metres; 1e-6 degrees is about a tenth of a metre.
    ASSERT_EQ(f.mgr.GetPosEcef(ecef), 1);
    LxPeLla back{};
    lxpe_EcefToLla(LxPeEcef{ecef[0], ecef[1], ecef[2]}, &back);
    EXPECT_NEAR(back.latDeg, 10.0, 1e-6);
    EXPECT_NEAR(back.lonDeg, 20.0, 1e-6);
}

TEST(LxPeAsstPosMgr, age_follows_the_stamp_or_the_gps_time) {
    PosFixture f;
    int32_t age = 0;
    // Without a position the call fails and still writes the output, changing it from 0 to -1.
    EXPECT_FALSE(f.mgr.GetPosAgeSec(&age));
    EXPECT_EQ(age, -1);

    // An age handed in counts from the moment of the call: 20 s at kToeLms, and 25 s once the
    // clock has moved on by 5000 ms.
    const uint32_t given = 20;
    f.mgr.SetPos(kMunich, LxPeAsstPosMgr::FROM_AGPS, LxPeAsstPosMgr::STATIC, nullptr, &given,
                 false);
    ASSERT_TRUE(f.mgr.GetPosAgeSec(&age));
    EXPECT_EQ(age, 20);
    f.time.SetCurrentAsicLms(kToeLms + 5000);
    ASSERT_TRUE(f.mgr.GetPosAgeSec(&age));
    EXPECT_EQ(age, 25);

    const LxPeGpsWeekMs when{kNowMs - 100000, broadcast::kWeek, 0};
    // The clock goes back to toe first, otherwise the 5 s added above would make the age 105
    // instead of 100.
    f.time.SetCurrentAsicLms(kToeLms);
    f.mgr.SetPos(kMunich, LxPeAsstPosMgr::UNITTEST, LxPeAsstPosMgr::STATIC, &when, nullptr, false);
    ASSERT_TRUE(f.mgr.GetPosAgeSec(&age));
    EXPECT_EQ(age, 100);
    EXPECT_EQ(f.mgr.GetTimeKind(), 1u);
    // A GPS time in the future counts as age 0.
    const LxPeGpsWeekMs ahead{kNowMs + 100000, broadcast::kWeek, 0};
    f.mgr.SetPos(kMunich, LxPeAsstPosMgr::UNITTEST, LxPeAsstPosMgr::STATIC, &ahead, nullptr, false);
    ASSERT_TRUE(f.mgr.GetPosAgeSec(&age));
    EXPECT_EQ(age, 0);
}

TEST(LxPeAsstPosMgr, records_40_and_74_round_trip) {
    PosFixture f;
    const LxPeGpsWeekMs when{kNowMs - 30000, broadcast::kWeek, 0};
    f.mgr.SetPos(kMunich, LxPeAsstPosMgr::FROM_AGPS, LxPeAsstPosMgr::HIGH_SPEED, &when, nullptr,
                 false);
    // Two recent positions in the filter, so Serialize should write three records: the held
    // position as type 40 first, then one of type 74 for each recent position.
    f.kf.recent = {{1.0, 2.0, 3.0, 4.0, 5.0}, {6.0, 7.0, 8.0, 9.0, 10.0}};
    RecordingSink sink;
    f.mgr.Serialize(&sink);
    std::vector<SysLogEntry> entries = Entries(sink.lines);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].GetType(), 40u);
    EXPECT_EQ(entries[1].GetType(), 74u);
    EXPECT_EQ(entries[2].GetType(), 74u);
    EXPECT_EQ(entries[0].GetVersion(), 5u);

    // A second manager with its own clock at the same GPS time. The age of 30 s can only come from
    // the time stored in the record.
    PosFixture reader;
    reader.mgr.Deserialize(&entries[0], false, nullptr, false, false);
    LxPeAsstPosLla out;
    // Written to the store it carries source FROM_NVRAM.
    EXPECT_EQ(reader.mgr.GetPos(&out), LxPeAsstPosMgr::FROM_NVRAM);
    EXPECT_EQ(out.latDeg, kMunich.latDeg);
    EXPECT_EQ(out.lonDeg, kMunich.lonDeg);
    EXPECT_EQ(out.altM, kMunich.altM);
    EXPECT_EQ(out.horizontalUncM, kMunich.horizontalUncM);
    EXPECT_EQ(out.verticalUncM, kMunich.verticalUncM);
    EXPECT_EQ(reader.mgr.GetUserDyn(), LxPeAsstPosMgr::HIGH_SPEED);
    int32_t age = 0;
    ASSERT_TRUE(reader.mgr.GetPosAgeSec(&age));
    EXPECT_EQ(age, 30);

    // With the last argument true a record goes to the filter's list and not to the held position.
    // The second one carries 6 to 10, so its first and last fields show that order and layout
    // survive.
    reader.mgr.Deserialize(&entries[1], false, nullptr, false, true);
    reader.mgr.Deserialize(&entries[2], false, nullptr, false, true);
    ASSERT_EQ(reader.kf.added.size(), 2u);
    EXPECT_EQ(reader.kf.added[1].latDeg, 6.0);
    EXPECT_EQ(reader.kf.added[1].verticalUncM, 10.0);

    // Every version reads what it holds; a record of the filter's list is 74.
    for (uint32_t version = 1; version <= 5; ++version) {
        LxPeAsstPosRecord record;
        record.position = kMunich;
        record.gpsWeek = 1590;
        record.gpsMs = 1234;
        record.weekModulus = 1024;
        record.userDyn = LxPeAsstPosMgr::FLYING;
        // This source makes the writer choose type 74 instead of 40, even in versions 1 to 3,
        // whose records do not give the source back.
        record.source = LxPeAsstPosMgr::KF_ASSIST;
        RecordingSink lines;
        ASSERT_EQ(record.ToSlog(&lines, version), 1);
        auto entry = ReadBack(lines.lines);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->GetType(), 74u);
        LxPeAsstPosRecord read;
        ASSERT_EQ(read.FromSlog(*entry), 1) << version;
        EXPECT_EQ(read.gpsMs, 1234u);
        EXPECT_EQ(read.weekModulus, 1024u);
        // The user class is read back from version 3 on and the source from version 4 on; from
        // older records both come out as 0, while time and week modulus are there in all five.
        EXPECT_EQ(read.userDyn, version >= 3 ? LxPeAsstPosMgr::FLYING : 0u) << version;
        EXPECT_EQ(read.source, version >= 4 ? LxPeAsstPosMgr::KF_ASSIST : 0u) << version;
    }
}

TEST(LxPeAsstPosMgr, record_without_source_reads_as_static_from_the_store) {
    PosFixture f;
    // Version 2 holds neither source nor user class, so the FROM_AGPS and MOVING given here are
    // lost in writing; the manager falls back to FROM_NVRAM and STATIC and logs a warning.
    auto entry = f.Stored(kMunich, 60, LxPeAsstPosMgr::FROM_AGPS, LxPeAsstPosMgr::MOVING, 2);
    f.mgr.Deserialize(entry.get(), false, nullptr, false, false);
    LxPeAsstPosLla out;
    EXPECT_EQ(f.mgr.GetPos(&out), LxPeAsstPosMgr::FROM_NVRAM);
    EXPECT_EQ(f.mgr.GetUserDyn(), LxPeAsstPosMgr::STATIC);
    EXPECT_TRUE(
        f.engine.host.Logged("~>>> Warning: AsstPos source not derivable.  Assuming FROMNVRAM.\n"));
}

// Found by fuzzing the NV store: a stored position with bytes left over, or a
// list of recent positions ending in a part of one, stopped the engine. The
// position is refused, the whole recent positions are kept, the rest counted.
TEST(LxPeAsstPosMgr, a_stored_position_with_bytes_left_over_is_refused_and_counted) {
    PosFixture f;
    auto whole = f.Stored(kMunich, 60, LxPeAsstPosMgr::FROM_AGPS, LxPeAsstPosMgr::MOVING);
    ASSERT_TRUE(whole);
    // The same bytes are tried as the held position, type 40, and as a list of recent positions,
    // type 74.
    for (bool list : {false, true}) {
        SysLogEntry written;
        written.Open(list ? 74 : 40, whole->GetVersion());
        for (uint16_t i = 1; i < whole->GetLength(); ++i) {
            written.PutU8(whole->Payload()[i]);
        }
        // Three bytes are too few for another position, so a list ends in a part of one and a
        // single position has a tail.
        for (int i = 0; i < 3; ++i) {
            written.PutU8(0x55);
        }
        RecordingSink sink;
        ASSERT_GT(written.Write(&sink), 0);
        auto entry = ReadBack(sink.lines);
        ASSERT_TRUE(entry);
        PosFixture reader;
        // The counter is static and shared by all tests in the process, so only its difference is
        // checked.
        const uint32_t refusedBefore = SysLogEntry::RefusedReads();
        reader.mgr.Deserialize(entry.get(), false, nullptr, false, list);
        EXPECT_EQ(SysLogEntry::RefusedReads(), refusedBefore + 1) << list;
        LxPeAsstPosLla out;
        EXPECT_EQ(reader.mgr.GetPos(&out), LxPeAsstPosMgr::INVALID) << list;
        // For the list the one whole position before the tail is still handed to the filter; for
        // the single position nothing is.
        EXPECT_EQ(reader.kf.added.size(), list ? 1u : 0u);
        EXPECT_TRUE(reader.engine.host.panics.empty()) << list;
    }
}

// In flight the age decides in two steps. At 200 s the stored position is held and given to the
// filter, at 400 s it is held but not given, and at 4000 s it is dropped. The filter itself is not
// cleared in any of these cases.
TEST(LxPeAsstPosMgr, stored_position_in_flight_is_kept_handed_on_or_cleared_by_age) {
    struct Case {
        uint32_t ageS;
        bool kept;
        bool handed;
    };
    const Case cases[] = {{200, true, true}, {400, true, false}, {4000, false, false}};
    for (const Case& c : cases) {
        PosFixture f;
        f.kf.flight = true;
        auto entry = f.Stored(kMunich, c.ageS, LxPeAsstPosMgr::FROM_NVRAM, LxPeAsstPosMgr::STATIC);
        f.mgr.Deserialize(entry.get(), false, nullptr, false, false);
        LxPeAsstPosLla out;
        EXPECT_EQ(f.mgr.GetPosIfValid(&out), c.kept ? 1 : 0) << c.ageS;
        EXPECT_EQ(f.kf.initPositions.size(), c.handed ? 1u : 0u) << c.ageS;
        EXPECT_TRUE(f.engine.host.Logged("LxPeAsstPosMgr::ProcessAsstPos: flight mode 1."));
        EXPECT_EQ(f.kf.clears, 0);
    }
}

// First the filter reports a position, then assistance of a given age arrives. The manager takes
// the assistance as its own position in every case; what varies is whether the filter gets it too.
// For STATIC the change lies between 600 s and 601 s, while for HIGH_SPEED it comes somewhere
// between 120 s and 500 s, so the class set beforehand matters.
TEST(LxPeAsstPosMgr, the_filters_recent_position_is_kept_over_assistance) {
    struct Case {
        uint32_t previousUserDyn;
        uint32_t ageS;
        bool handed;
    };
    const Case cases[] = {
        {LxPeAsstPosMgr::STATIC, 500, false},     {LxPeAsstPosMgr::MOVING, 600, false},
        {LxPeAsstPosMgr::STATIC, 601, true},      {LxPeAsstPosMgr::HIGH_SPEED, 500, true},
        {LxPeAsstPosMgr::HIGH_SPEED, 120, false},
    };
    for (const Case& c : cases) {
        PosFixture f;
        f.mgr.SetUserDyn(c.previousUserDyn);
        f.mgr.SetPos(kMunich, LxPeAsstPosMgr::FROM_KF, LxPeAsstPosMgr::FLYING, nullptr, nullptr,
                     false);
        EXPECT_EQ(f.mgr.GetUserDyn(), c.previousUserDyn);  // the filter's class is ignored
        // A position that came from the filter is not handed back to it.
        EXPECT_TRUE(f.kf.initPositions.empty());
        f.mgr.SetPos(kMunich, LxPeAsstPosMgr::FROM_AGPS, LxPeAsstPosMgr::MOVING, nullptr, &c.ageS,
                     false);
        LxPeAsstPosLla out;
        EXPECT_EQ(f.mgr.GetPos(&out), LxPeAsstPosMgr::FROM_AGPS);
        EXPECT_EQ(f.kf.initPositions.size(), c.handed ? 1u : 0u)
            << c.previousUserDyn << " " << c.ageS;
    }
}

// Deserialize with its second argument true shifts the position and its week. Each pass builds a
// fresh fixture, and the second must give exactly the coordinates of the first, so the shift may
// not depend on a changing random seed.
TEST(LxPeAsstPosMgr, position_error_displacement_is_the_same_on_every_start) {
    LxPeAsstPosLla first{};
    for (int start = 0; start < 2; ++start) {
        PosFixture f;
        auto entry = f.Stored(kMunich, 10, LxPeAsstPosMgr::FROM_NVRAM, LxPeAsstPosMgr::STATIC);
        f.mgr.Deserialize(entry.get(), true, nullptr, false, false);
        LxPeAsstPosLla out;
        ASSERT_EQ(f.mgr.GetPosIfValid(&out), 1);
        EXPECT_TRUE(out.latDeg != kMunich.latDeg || out.lonDeg != kMunich.lonDeg);
        EXPECT_TRUE(f.engine.host.Logged("PosError: "));
        // The week moved back: the position is a week and 10 s old.
        int32_t age = 0;
        ASSERT_TRUE(f.mgr.GetPosAgeSec(&age));
        // One week is 604800 s, plus the 10 s the record was old.
        EXPECT_EQ(age, 604810);
        if (start == 0) {
            first = out;
        } else {
            EXPECT_EQ(out.latDeg, first.latDeg);
            EXPECT_EQ(out.lonDeg, first.lonDeg);
        }
    }
}

TEST(LxPeAsstPosMgr, reading_respects_a_held_position_and_the_age_override) {
    PosFixture f;
    // The recording host only notes the panic, so the test carries on and the manager can still be
    // used afterwards.
    f.mgr.Deserialize(nullptr, false, nullptr, false, false);
    ASSERT_EQ(f.engine.host.panics.size(), 1u);
    EXPECT_NE(f.engine.host.panics[0].find("lxpe_asstposmgr:193"), std::string::npos);

    f.mgr.SetPos(kMunich, LxPeAsstPosMgr::FROM_AGPS, LxPeAsstPosMgr::STATIC, nullptr, nullptr,
                 false);
    LxPeAsstPosLla other = kMunich;
    other.latDeg = -33.0;
    auto entry = f.Stored(other, 10, LxPeAsstPosMgr::FROM_NVRAM, LxPeAsstPosMgr::STATIC);
    // Copied before the first Deserialize, which takes a non-const pointer, so the second read
    // starts from an untouched entry.
    SysLogEntry copy = *entry;
    f.mgr.Deserialize(entry.get(), false, nullptr, false, false);
    LxPeAsstPosLla out;
    f.mgr.GetPos(&out);
    EXPECT_EQ(out.latDeg, kMunich.latDeg);
    const uint32_t override = 77;
    // The first read left Munich in place because a position was already held. This one replaces
    // it, and the age of 77 s wins over the 10 s stored in the record.
    f.mgr.Deserialize(&copy, false, &override, true, false);
    f.mgr.GetPos(&out);
    EXPECT_EQ(out.latDeg, -33.0);
    int32_t age = 0;
    ASSERT_TRUE(f.mgr.GetPosAgeSec(&age));
    EXPECT_EQ(age, 77);
}

TEST(LxPeAsstPosMgr, clear_and_serialize_without_a_position) {
    PosFixture f;
    f.mgr.SetPos(kMunich, LxPeAsstPosMgr::FROM_AGPS, LxPeAsstPosMgr::FLYING, nullptr, nullptr,
                 true);
    // With true the filter is cleared as well, once. The user class falls back from FLYING to
    // STATIC, which the later log line, from STATIC to FLYING, shows again.
    f.mgr.Clear(true);
    EXPECT_EQ(f.kf.clears, 1);
    EXPECT_EQ(f.mgr.GetUserDyn(), LxPeAsstPosMgr::STATIC);
    RecordingSink sink;
    f.mgr.Serialize(&sink);
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_TRUE(
        f.engine.host.Logged("LxPeAsstPosMgr::Serialize  returning because asst pos is invalid\n"));
    f.mgr.SetUserDyn(LxPeAsstPosMgr::FLYING);
    EXPECT_TRUE(f.engine.host.Logged("LxPeAsstPosMgr::SetUserDyn(from:STATIC to:FLYING)\n"));
}

}  // namespace
