/*
 * Checks how the filter ties a position to a road segment, keeps or drops that match, and passes
 * the matched point and heading on to dead reckoning and prediction. The fixture tests put a
 * scripted road table behind a newly built filter, set its route state directly, run one or more
 * epochs and read the state back. RouteRig drives MatchRoute alone, while ConstrainedRig goes
 * through RouteConstraint with a fix and an epoch. The remaining tests call static helpers, use
 * the built-in table or set up a filter of their own. Links have to be filled in before the filter
 * is constructed from them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxSettings.h"
#include "engine/navigation/tests/OutputTestSupport.h"

namespace {

using out_test::Filter;

// A road table whose search finds whatever segment the test names; every
// index reads one record heading headingDeg from start. The start lies far
// from the test positions unless a test moves it, so a kept segment is
// searched again every epoch and a projection leaves the position as it is.
class ScriptedRoadSegs : public LxRoadSegTable {
  public:
    int32_t Find(const LxPeLatLon&, uint32_t, double, uint8_t* nearFound,
                 const LxRoadSegQuery& query) const override {
        kinds.push_back(static_cast<int>(query.kind));
        *nearFound = 1;
        // While byKind stays at -1, a search of any kind other than 0 finds nothing, whatever
        // segment next names.
        return query.kind == 0 ? next : byKind;
    }
    const LxRoadSegRecord* Record(int index) const override {
        if (index < 0) {
            return nullptr;
        }
        // Scales degrees to the record's integers: 90 degrees of latitude is 2^23 and 360 degrees
        // of longitude is 2^24. The default start of 10, 10 becomes 932068 and 466034 after
        // rounding.
        record.latitude = static_cast<int32_t>(std::lround(start.latDeg / 90.0 * 8388608.0));
        record.longitude = static_cast<int32_t>(std::lround(start.lonDeg / 360.0 * 16777216.0));
        // Directions are stored in hundredths of a degree, so 20.0 becomes 2000.
        record.direction = static_cast<uint16_t>(std::lround(headingDeg * 100.0));
        record.halfWidthM = 50;
        record.lengthM = 2000;
        return &record;
    }

    int next = -1;
    int byKind = -1;
    double headingDeg = 0.0;
    LxPeLla start{10.0, 10.0, 0.0};
    mutable std::vector<int> kinds;
    // One record serves every index and is rewritten by each Record call, so a pointer handed out
    // earlier shows the latest start and heading.
    mutable LxRoadSegRecord record;
};

struct RouteRig {
    RouteRig() {
        // The table is linked before the filter is rebuilt from the links. The route settings
        // below belong to the new filter and would be lost if they were made before the rebuild.
        f.links.routeTable = &table;
        f.kf = std::make_unique<out_test::OutKf>(f.links);
        f->Route().enabled = 1;
        f->Route().keepMatch = 1;  // no second search: the bounce alone decides
        f->DynState().mode = 1;
    }
    // Runs one epoch and returns the segment the filter holds afterwards, -1 when the match was
    // dropped, not MatchRoute's own result. Position and track are the same on every call, so only
    // the table's answer changes. The final argument, 6, is the pseudorange count.
    int MatchOn(int segment) {
        table.next = segment;
        LxPeLla point{};
        float heading = 0.0f;
        f->MatchRoute(LxPeLla{37.5, 127.0, 0.0}, &point, 1, 0.0, &heading, 0, 6);
        return f->Route().segment;
    }
    Filter f;
    ScriptedRoadSegs table;
};

struct Routed : public RouteRig, public testing::Test {};

// Each case matches a, then b, then a again. The return to a drops the match for 20-21-20 and
// 0-21-0, but 19-21-19, 74-21-74 and 0-75-0 keep it, so the segment numbers decide whether a
// bounce counts.
TEST_F(Routed, a_bounce_between_two_segments_drops_the_match) {
    struct Case {
        int a;
        int b;
        int result;
    } cases[] = {{20, 21, -1}, {19, 21, 19}, {74, 21, 74}, {0, 75, 0}, {0, 21, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a * 100 + c.b);
        // Clears the whole history, since segments left from the case before could form a bounce
        // with the new ones.
        f->Route().segment = -1;
        f->Route().previous = -1;
        f->Route().beforePrevious = -1;
        EXPECT_EQ(c.a, MatchOn(c.a));
        EXPECT_EQ(c.b, MatchOn(c.b));
        EXPECT_EQ(c.result, MatchOn(c.a));
        EXPECT_EQ(c.b, f->Route().previous);  // the history stays
    }
}

TEST_F(Routed, a_vehicle_after_90_fixes_reports_no_matched_point) {
    f->Route().keepMatch = 0;
    f->Route().vehicle = 1;
    // With keepMatch off the filter may search a second time, and this lets that search find the
    // same segment as the first.
    table.byKind = 5;
    LxPeLla point{};
    float heading = 0.0f;
    for (uint32_t fixes : {90u, 91u}) {
        f->SetFixCount(fixes);
        table.next = 5;
        // The limit is inclusive: fix count 90 still reports a point and 91 does not, although the
        // table finds segment 5 both times.
        EXPECT_EQ(fixes <= 90,
                  f->MatchRoute(LxPeLla{37.5, 127.0, 0.0}, &point, 1, 0.0, &heading, 0, 6));
    }
    // The list runs on over both epochs, so this is the kind of the very last search made.
    EXPECT_EQ(4, table.kinds.back());
}

TEST_F(Routed, no_match_with_two_pseudoranges_or_the_option_off) {
    LxPeLla point{};
    float heading = 0.0f;
    // A segment is on offer in both calls, so each refusal has one cause: first the pseudorange
    // count of 2, then the disabled option with a count of 6.
    table.next = 3;
    EXPECT_FALSE(f->MatchRoute(LxPeLla{37.5, 127.0, 0.0}, &point, 1, 0.0, &heading, 0, 2));
    f->Route().enabled = 0;
    EXPECT_FALSE(f->MatchRoute(LxPeLla{37.5, 127.0, 0.0}, &point, 1, 0.0, &heading, 0, 6));
}

// Headings 10 and 180 give the same pair, and 90 and 300 give that pair swapped, so the road's
// axis matters and not its sense. Some segments have rules of their own: segment 3 at heading 10
// gets the values of an eastward road, and segment 0 changes its lower bound with longitude.
TEST(LxPeKF, route_uncertainties_follow_the_segment_heading) {
    struct Case {
        int segment;
        double heading;
        double lon;
        int32_t dyn;
        uint8_t dr;
        double h;
        double s;
    } cases[] = {
        {30, 10.0, 126.0, 1, 0, 1.0, 100.0},  // along north: tight across the road
        {30, 180.0, 126.0, 1, 0, 1.0, 100.0},
        {30, 90.0, 126.0, 1, 0, 100.0, 1.0},  // along east
        {30, 300.0, 126.0, 1, 0, 100.0, 1.0},
        {30, 45.0, 126.0, 1, 0, 10.0, 10.0},   // diagonal
        {30, 10.0, 126.0, 1, 1, 10.0, 100.0},  // with a dead-reckoning position
        {3, 10.0, 126.0, 1, 0, 100.0, 1.0},
        {13, 10.0, 126.0, 1, 1, 5.0, 100.0},
        {19, 10.0, 126.0, 0, 0, 5.0, 10.0},
        {0, 10.0, 127.057, 0, 0, 20.0, 100.0},  // segment 0 east on foot: base 20
        {0, 90.0, 127.057, 1, 0, 100.0, 5.0},   // segment 0 east: s no tighter than 5
        {0, 90.0, 127.0, 1, 0, 100.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment * 1000 + c.heading);
        double h = 0.0;
        double s = 0.0;
        LxPeKF::RouteUncertainties(c.segment, c.heading, c.lon, c.dyn, c.dr, &h, &s);
        EXPECT_DOUBLE_EQ(c.h, h);
        EXPECT_DOUBLE_EQ(c.s, s);
    }
}

// The segment heading is 20 degrees in both cases. A track of 10 leaves it alone, while a track of
// 200 is exactly opposite and turns it to 200. Angles go in as radians and the scalar comes out in
// degrees.
TEST(LxPeKF, route_feed_turns_the_segment_heading_to_the_track) {
    struct Case {
        double trackDeg;
        float expected;
    } cases[] = {{10.0, 20.0f}, {200.0, 200.0f}};
    for (const Case& c : cases) {
        Filter f;
        f->FeedRouteMatch(LxPeLla{37.5, 127.0, 0.0}, static_cast<float>(20.0 * out_test::kDeg), 1,
                          c.trackDeg * out_test::kDeg, 1);
        EXPECT_TRUE(f.dr.ExtPosValid());
        EXPECT_DOUBLE_EQ(37.5, f.dr.GetExtPos().latitudeDeg);
        EXPECT_NEAR(c.expected, f.dr.Scalar(15).value, 1e-3);
        EXPECT_EQ(1, f->Route().sampleFed);
    }
}

TEST(LxPeKF, exactly_50_m_counts_as_an_accurate_fix) {
    Filter f;
    LxPePosSolution fix;
    fix.fixValid = 1;
    // Of the three fixes 50.0 and 10.0 are counted and 50.1 is not, which gives the 2 expected
    // below.
    for (double ea : {50.0, 50.1, 10.0}) {
        fix.estimatedAccuracyM = ea;
        f->RouteConstraint(fix, LxPeKfRouteEpoch{});
    }
    EXPECT_EQ(2u, f->OutputState().accurateFixes);
}

TEST(LxPeKF, route_heading_check_widens_with_a_kept_match) {
    Filter f;
    f->Route().enabled = 1;
    f->Route().extLocVerification = 1;
    uint8_t large = 0;
    EXPECT_TRUE(f->CheckRouteHeading(1, 1, 1, 19.0, 0.0, &large));
    EXPECT_FALSE(f->CheckRouteHeading(1, 1, 1, 30.0, 0.0, &large));
    // The same difference of 30 that was just refused passes once a segment is held and keepMatch
    // is set, and the large flag reports that the wider limit was needed.
    f->Route().segment = 4;
    f->Route().keepMatch = 1;
    EXPECT_TRUE(f->CheckRouteHeading(1, 1, 1, 30.0, 0.0, &large));
    EXPECT_EQ(1, large);
    // A zero in the first argument refuses the check even when the two headings agree exactly.
    EXPECT_FALSE(f->CheckRouteHeading(0, 1, 1, 0.0, 0.0, &large));
}

}  // namespace

namespace {

// Starts from a state in which a match does feed samples: enough fixes, enough accurate ones, six
// pseudoranges and a track equal to the segment heading of 20 degrees. Each test then spoils or
// changes one condition.
struct ConstrainedRig : public RouteRig {
    ConstrainedRig() {
        f->Route().keepMatch = 0;
        f->SetFixCount(30);
        f->OutputState().accurateFixes = 5;
        f->OutputEpoch().nPr = 6;
        // This reference points into the filter the base constructor built, so it must not be kept
        // across a rebuild of f.kf.
        LxPeSkfRt& rt = f.rt();
        rt.lla[0] = 37.5;
        rt.lla[1] = 127.0;
        rt.bTrackValid = 1;
        rt.track = 20.0 * out_test::kDeg;
        f->OutputTrack().filteredTrackRad = rt.track;
        table.headingDeg = 20.0;
        fix.fixValid = 1;
        fix.estimatedAccuracyM = 10.0;
    }
    // Whether a position and a heading sample reached dead reckoning.
    void Feed(int segment, bool* position, bool* heading) {
        table.next = segment;
        f->RouteConstraint(fix, epoch);
        *position = f.dr.ExtPosValid();
        *heading = f.dr.Scalar(15).valid != 0 || f.dr.Scalar(15).isNew != 0;
    }
    LxPePosSolution fix;
    LxPeKfRouteEpoch epoch;
};

struct Constrained : public ConstrainedRig, public testing::Test {};

TEST_F(Constrained, a_matched_segment_feeds_position_and_heading) {
    bool position = false;
    bool heading = false;
    Feed(30, &position, &heading);
    EXPECT_TRUE(position);
    EXPECT_TRUE(heading);
    EXPECT_NEAR(20.0, f.dr.Scalar(15).value, 1e-3);
    ASSERT_EQ(1u, f.output.predictedHeadings.size());
    EXPECT_NEAR(20.0 * out_test::kDeg, f.output.predictedHeadings[0], 1e-6);
}

TEST_F(Constrained, driving_against_the_segment_turns_heading_and_prediction) {
    // The real-time track and the filtered track are moved together, so the filter sees one
    // consistent direction opposite to the segment's 20 degrees.
    f.rt().track = 200.0 * out_test::kDeg;
    f->OutputTrack().filteredTrackRad = f.rt().track;
    bool position = false;
    bool heading = false;
    Feed(30, &position, &heading);
    ASSERT_TRUE(heading);
    EXPECT_NEAR(200.0, f.dr.Scalar(15).value, 1e-3);
    ASSERT_EQ(1u, f.output.predictedHeadings.size());
    EXPECT_NEAR(200.0 * out_test::kDeg, f.output.predictedHeadings[0], 1e-6);
}

// The position is fed in every case and only the heading is held back. For segment 5 the limit
// lies between latitudes 37.2006 and 37.2007, for segment 6 between 37.2025 and 37.2026; segment 2
// gives no heading at 37.2030.
TEST_F(Constrained, segment_rules_withhold_the_heading) {
    struct Case {
        int segment;
        double lat;
        bool heading;
    } cases[] = {{5, 37.2006, false},
                 {5, 37.2007, true},
                 {6, 37.2025, false},
                 {6, 37.2026, true},
                 {2, 37.2030, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment * 1000 + c.lat);
        // A new rig for each case, because a heading sample left in dead reckoning by one case
        // would show up in the next.
        ConstrainedRig t;
        t.f.rt().lla[0] = c.lat;
        bool position = false;
        bool heading = false;
        t.Feed(c.segment, &position, &heading);
        EXPECT_TRUE(position);
        EXPECT_EQ(c.heading, heading);
    }
}

TEST_F(Constrained, no_samples_in_a_tunnel_or_before_enough_accurate_fixes) {
    bool position = false;
    bool heading = false;
    epoch.tunnelCountdown = 3;
    Feed(30, &position, &heading);
    EXPECT_FALSE(position);
    epoch.tunnelCountdown = 0;
    // Overwrites whatever the tunnel epoch counted, so the outcome rests on this number alone.
    f->OutputState().accurateFixes = 1;
    Feed(30, &position, &heading);  // this fix makes two: still not enough
    EXPECT_FALSE(position);
}

TEST_F(Constrained, least_squares_off_the_segment_drops_the_match) {
    // Segment 8 is kept; the least-squares position lies far beyond its end.
    ScriptedRoadSegs other;
    other.next = 8;
    other.start = LxPeLla{37.49, 127.0, 0.0};
    f.links.routeTable = &other;
    // The rebuild discards everything the rig had set inside the old filter, so the option, fix
    // count, accurate fixes and pseudorange count are set again below.
    f.kf = std::make_unique<out_test::OutKf>(f.links);
    f->Route().enabled = 1;
    f->SetFixCount(30);
    f->SetLmsNow(5000);
    f->OutputState().accurateFixes = 5;
    f->OutputEpoch().nPr = 6;
    f->Route().segment = 8;
    f.lsPos.lsq.valid = 1;
    // About 3.5 degrees north of the segment's start, against a segment length of 2000 m.
    f.lsPos.lsq.latDeg = 41.0;
    LxPeLsqRequest request;
    epoch.lsqRequest = &request;
    epoch.tightConverge = 1;
    f->RouteConstraint(fix, epoch);
    EXPECT_EQ(-1, f->Route().segment);
    EXPECT_FALSE(f.dr.ExtPosValid());
}

TEST(LxPeKF, built_in_table_matches_a_position_beside_the_first_avenue) {
    // 500 m along the first built-in segment and 20 m to its side.
    const double dir = 68.79 * out_test::kDeg;
    LxPeLla beside{};
    // The first terms go along the road and the second at right angles to it, to the right when
    // facing along dir. Together they come to about 162 m north and 473 m east.
    lxpe_LlaAddOffset(&beside, LxPeLla{37.49854, 127.02955, 0.0},
                      LxPeNed{500.0 * std::cos(dir) - 20.0 * std::sin(dir),
                              500.0 * std::sin(dir) + 20.0 * std::cos(dir), 0.0});
    struct Case {
        double trackDeg;
        double position[2];
        bool matched;
    } cases[] = {
        {68.79, {beside.latDeg, beside.lonDeg}, true},
        {248.79, {beside.latDeg, beside.lonDeg}, true},  // a two-way avenue
        {68.79, {37.6, 127.2}, false},                   // nowhere near a segment
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trackDeg);
        Filter f;
        f->Route().enabled = 1;
        f->Route().keepMatch = 1;
        f->DynState().mode = 1;
        LxPeLla point{};
        float heading = 0.0f;
        const LxPeLla at{c.position[0], c.position[1], 0.0};
        ASSERT_EQ(c.matched,
                  f->MatchRoute(at, &point, 1, c.trackDeg * out_test::kDeg, &heading, 0, 6));
        if (!c.matched) {
            EXPECT_EQ(-1, f->Route().segment);
            continue;
        }
        EXPECT_EQ(0, f->Route().segment);
        // MatchRoute reports the segment's own heading even for the track of 248.79; turning it to
        // the track is left to the feeding step.
        EXPECT_NEAR(68.79, heading / out_test::kDeg, 1e-3);
        // The matched point lies on the centre line, 20 m from the position.
        EXPECT_NEAR(20.0, lxpe_LlaDistance2d(at, point), 0.5);
        EXPECT_EQ(0, f->RoadSegs().CurrentIndex());
    }
}

// A point 60 m along the first line has to land 60 m along the second, about 36 m to the side, so
// the 0.5 m tolerance tells a moved point from an unmoved one. Tracks may run either way along the
// road: 140 is accepted at 17.58 degrees from the reverse direction, 120 is refused at 37.58.
TEST(LxPeKF, place_a_projects_the_first_parallel_segment_onto_the_second) {
    const double dir = 337.58 * out_test::kDeg;
    LxPeLla onS1{};
    lxpe_LlaAddOffset(&onS1, LxPeLla{37.507450, 127.059280, 0.0},
                      LxPeNed{60.0 * std::cos(dir), 60.0 * std::sin(dir), 0.0});
    struct Case {
        double trackDeg;
        bool projected;
    } cases[] = {{337.58, true}, {140.0, true}, {68.79, false}, {120.0, false}, {345.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trackDeg);
        LxPeLla point{};
        EXPECT_EQ(c.projected, LxPeKF::PlaceAProjection(onS1, c.trackDeg, &point));
        if (c.projected) {
            LxPeLla expected{};
            lxpe_LlaAddOffset(&expected, LxPeLla{37.507538, 127.059677, 0.0},
                              LxPeNed{60.0 * std::cos(dir), 60.0 * std::sin(dir), 0.0});
            EXPECT_NEAR(0.0, lxpe_LlaDistance2d(expected, point), 0.5);
        }
    }
    LxPeLla far{};
    // The track fits here, so only the 100 m offset to the east can cause the refusal.
    lxpe_LlaAddOffset(&far, onS1, LxPeNed{0.0, 100.0, 0.0});
    LxPeLla point{};
    EXPECT_FALSE(LxPeKF::PlaceAProjection(far, 337.58, &point));
}

}  // namespace

namespace {

TEST(LxPeKF, the_route_option_follows_xtc_enable) {
    // On by default; the XtcEnable debug parameter switches it off.
    struct Case {
        const char* value;
        uint8_t enabled;
    } cases[] = {{nullptr, 1}, {"1", 1}, {"0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "default");
        LxSettings settings;
        // A null value adds no parameter at all, which tests the default and not an empty setting.
        if (c.value != nullptr) {
            settings.AddDbgParam("XtcEnable", c.value);
        }
        LxPeKfLinks links;
        links.settings = &settings;
        LxPeKF kf(links);
        EXPECT_EQ(kf.Route().enabled, c.enabled);
    }
}

TEST(LxPeKF, a_matched_point_moves_the_real_time_state_along_the_road) {
    // Without a prediction link of the owner's, the filter's own moves the
    // real-time state onto the point, heading along the road, and on with
    // its speed to the current time.
    LxPeKfLinks links;
    LxPeKF kf(links);
    LxPeSkfRt& rt = kf.MutableSolution().rt;
    // The state starts roughly a kilometre from the point, so the result can only come out right
    // if the position is replaced before it is carried forward.
    rt.lla[0] = 48.01;
    rt.lla[1] = 11.01;
    rt.speed = 10.0;
    rt.speedVar = 0.0;
    rt.trackVar = 0.0;
    rt.bTrackValid = 1;
    rt.tt = 99000;
    kf.SetLmsNow(101000);
    kf.PredictRtTo(LxPeLla{48.0, 11.0, 0.0}, 0.5 * 3.14159265358979323846);  // east
    LxPeNed d{};
    lxpe_LlaDiffLocal(&d, LxPeLla{rt.lla[0], rt.lla[1], 0.0}, LxPeLla{48.0, 11.0, 0.0}, 0);
    EXPECT_NEAR(d.north, 0.0, 0.01);
    EXPECT_NEAR(d.east, 20.0, 0.01);  // two seconds at 10 m/s
    EXPECT_NEAR(rt.track, 0.5 * 3.14159265358979323846, 1e-9);
    EXPECT_EQ(rt.tt, 101000u);
}

}  // namespace
