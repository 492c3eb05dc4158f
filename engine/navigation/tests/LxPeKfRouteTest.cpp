#include <gtest/gtest.h>

#include "engine/navigation/tests/OutputTestSupport.h"

namespace {

using out_test::Filter;

// A route table that matches whatever segment the test names.
class FakeRoute : public LxPeKfRouteTableView {
  public:
    int Search(const LxPeLla&, uint8_t, double, int kind) override {
        kinds.push_back(kind);
        return kind == 0 ? next : byKind;
    }
    bool IsApplicable(int) override { return false; }
    bool IsOnSegment(int, const LxPeLla&) override { return false; }
    void Project(int, const LxPeLla& position, LxPeLla* point, float* heading) override {
        *point = position;
        *heading = headingRad;
    }
    void UpdateAlongTrack(int, const LxPeLla&, double) override {}

    int next = -1;
    int byKind = -1;
    float headingRad = 0.0f;
    std::vector<int> kinds;
};

struct Routed : public testing::Test {
    Routed() {
        f.links.routeTable = &table;
        f.kf = std::make_unique<out_test::OutKf>(f.links);
        f->Route().enabled = 1;
        f->Route().keepMatch = 1;  // no second search: the bounce alone decides
        f->DynState().mode = 1;
    }
    int MatchOn(int segment) {
        table.next = segment;
        LxPeLla point{};
        float heading = 0.0f;
        f->MatchRoute(LxPeLla{37.5, 127.0, 0.0}, &point, 1, 0.0, &heading, 0, 6);
        return f->Route().segment;
    }
    Filter f;
    FakeRoute table;
};

TEST_F(Routed, a_bounce_between_two_segments_drops_the_match) {
    struct Case {
        int a;
        int b;
        int result;
    } cases[] = {{20, 21, -1}, {19, 21, 19}, {74, 21, 74}, {0, 75, 0}, {0, 21, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a * 100 + c.b);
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
    table.byKind = 5;
    LxPeLla point{};
    float heading = 0.0f;
    for (uint32_t fixes : {90u, 91u}) {
        f->SetFixCount(fixes);
        table.next = 5;
        EXPECT_EQ(fixes <= 90,
                  f->MatchRoute(LxPeLla{37.5, 127.0, 0.0}, &point, 1, 0.0, &heading, 0, 6));
    }
    EXPECT_EQ(4, table.kinds.back());
}

TEST_F(Routed, no_match_with_two_pseudoranges_or_the_option_off) {
    LxPeLla point{};
    float heading = 0.0f;
    table.next = 3;
    EXPECT_FALSE(f->MatchRoute(LxPeLla{37.5, 127.0, 0.0}, &point, 1, 0.0, &heading, 0, 2));
    f->Route().enabled = 0;
    EXPECT_FALSE(f->MatchRoute(LxPeLla{37.5, 127.0, 0.0}, &point, 1, 0.0, &heading, 0, 6));
}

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
    for (double ea : {50.0, 50.1, 10.0}) {
        fix.estimatedAccuracyM = ea;
        f->RouteConstraint(fix, 0, 0);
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
    f->Route().segment = 4;
    f->Route().keepMatch = 1;
    EXPECT_TRUE(f->CheckRouteHeading(1, 1, 1, 30.0, 0.0, &large));
    EXPECT_EQ(1, large);
    EXPECT_FALSE(f->CheckRouteHeading(0, 1, 1, 0.0, 0.0, &large));
}

}  // namespace
