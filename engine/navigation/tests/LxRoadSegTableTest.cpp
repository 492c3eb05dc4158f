/*
 * Tests for the road segment table, from raw bytes up to lookup. Encode packs readable rows into
 * the table's binary record layout, an LxRoadSegTable is built from those bytes, and the tests
 * check decoding, the latitude index, attribute queries, geometry and flag rewriting. The geometry
 * tests skip the table and fill an LxRoadSegDecoded by hand for LxRoadSeg::Build. Points are
 * placed in metres north and east of a segment's start, and output flags often begin at the
 * opposite of the expected value so that a missing write shows up.
 */
#include "engine/navigation/LxRoadSegTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/frame/LxPeGeodesy.h"

namespace {

// Find and UpdateSiteFlags take headings in radians, while rows and test cases are written in
// degrees.
constexpr double kPi = 3.14159265358979;

// One record in plain units. The sign of latDeg is dropped on encoding, so a southern row needs
// bit 0 set in flags. Whole metres limit halfWidthM to 255 and lengthM to 65535.
struct Row {
    uint16_t flags;
    double latDeg;
    double lonDeg;
    double directionDeg;
    uint8_t halfWidthM;
    uint16_t lengthM;
};

// Low byte first: 0x1234 is stored as 34 12. Bits above 15 are silently dropped, which Put32
// avoids by splitting its value first.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// Each row becomes exactly 20 bytes, with no header or separator, so the byte order here must
// match what LxRoadSegRecord::Parse reads.
std::vector<uint8_t> Encode(const std::vector<Row>& rows) {
    std::vector<uint8_t> b;
    for (const Row& r : rows) {
        Put16(b, r.flags);
        Put16(b, 0);
        // Latitude is a magnitude scaled so that 90 degrees is 2^23: 33.9 becomes 3159709. One
        // step is about 0.00001 degrees, well inside the 1e-4 tolerance used when decoding.
        Put32(b, static_cast<uint32_t>(std::lround(std::fabs(r.latDeg) / 90.0 * 8388608.0)));
        // Longitude carries its own sign, unlike latitude, with 360 degrees as 2^24. Going through
        // int32_t gives two's complement: -90 becomes -4194304, stored as 0xFFC00000.
        Put32(b, static_cast<uint32_t>(
                     static_cast<int32_t>(std::lround(r.lonDeg / 360.0 * 16777216.0))));
        // Hundredths of a degree, so 359.99 is stored as 35999 and fits in 16 bits.
        Put16(b, static_cast<uint32_t>(std::lround(r.directionDeg * 100.0)));
        b.push_back(r.halfWidthM);
        b.push_back(0);
        Put16(b, r.lengthM);
        b.push_back(255);
        b.push_back(255);
    }
    return b;
}

// A point at a local offset from a start point.
LxPeLatLon At(double latDeg, double lonDeg, double northM, double eastM) {
    LxPeLla out;
    lxpe_LlaAddOffset(&out, LxPeLla{latDeg, lonDeg, 0.0}, LxPeNed{northM, eastM, 0.0});
    return {out.latDeg, out.lonDeg};
}

TEST(LxRoadSegTable, built_in_rows_decode_to_their_sites) {
    LxRoadSegTable table;
    ASSERT_FALSE(table.LoadFailed());
    ASSERT_EQ(3, table.Count());
    struct Case {
        int index;
        double lat, lon, direction, halfWidth, length;
        uint8_t oneWay, bit3;
    } cases[] = {
        {0, 37.49854, 127.02955, 68.79, 100, 3493, 0, 0},
        {1, 40.75048, -73.99146, 298.92, 35, 463, 1, 0},
        {2, 52.21956, 21.01283, 137.65, 20, 90, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const LxRoadSegDecoded d = LxRoadSegTable::DecodeRecord(*table.Record(c.index));
        EXPECT_NEAR(c.lat, d.latDeg, 1e-4);
        EXPECT_NEAR(c.lon, d.lonDeg, 1e-4);
        EXPECT_NEAR(c.direction, d.directionDeg, 1e-3);
        EXPECT_EQ(c.halfWidth, d.halfWidthM);
        EXPECT_EQ(c.length, d.lengthM);
        EXPECT_EQ(c.oneWay, d.oneWay);
        EXPECT_EQ(c.bit3, d.bit3);
        EXPECT_EQ(255.0f, d.z1);
    }
    // An index just past the end or below zero yields null instead of a record.
    EXPECT_EQ(nullptr, table.Record(3));
    EXPECT_EQ(nullptr, table.Record(-1));
}

// The row holds a positive 33.9 with flag bit 0 set; only that bit makes the decoded value
// negative.
TEST(LxRoadSegTable, south_flag_negates_the_latitude) {
    const std::vector<uint8_t> bytes = Encode({{1, 33.9, 18.4, 0.0, 20, 100}});
    LxRoadSegTable table(bytes.data(), bytes.size());
    EXPECT_NEAR(-33.9, LxRoadSegTable::DecodeRecord(*table.Record(0)).latDeg, 1e-4);
}

// The band is the latitude truncated toward zero plus 39: 37.2 gives 76 and 40.1 gives 79.
// Truncation puts -0.5 in band 39, where flooring would give 38. Band entries number records from
// one, so that zero can mean an empty band, whereas Find returns an index counted from zero.
TEST(LxRoadSegTable, band_index_counts_records_from_one_and_truncates_toward_zero) {
    const std::vector<uint8_t> bytes = Encode({
        {1, 0.5, 10.0, 90.0, 20, 100},   // latitude -0.5: band 39, with latitude 0
        {0, 37.2, 10.0, 90.0, 20, 100},  // band 76
        {0, 37.9, 11.0, 90.0, 20, 100},  // band 76
        {0, 40.1, 12.0, 90.0, 20, 100},  // band 79
    });
    LxRoadSegTable table(bytes.data(), bytes.size());
    ASSERT_EQ(4, table.Count());
    EXPECT_EQ(102, table.BandCount());
    EXPECT_EQ(1, table.BandEntry(39)->first);
    EXPECT_EQ(1, table.BandEntry(39)->last);
    EXPECT_EQ(0, table.BandEntry(38)->first);
    EXPECT_EQ(2, table.BandEntry(76)->first);
    EXPECT_EQ(3, table.BandEntry(76)->last);
    EXPECT_EQ(4, table.BandEntry(79)->first);
    EXPECT_EQ(0, table.BandEntry(77)->first);

    const LxRoadSegQuery any;
    // The start value 9 is neither valid answer, so the checks below prove that Find writes the
    // flag both on a hit and on an empty band.
    uint8_t nearFound = 9;
    EXPECT_EQ(2, table.Find(At(37.9, 11.0, 0.0, 50.0), 0, 0.0, &nearFound, any));
    EXPECT_EQ(1, nearFound);
    EXPECT_EQ(0, table.Find(At(-0.5, 10.0, 0.0, 50.0), 0, 0.0, &nearFound, any));
    // An empty band and a latitude outside the index.
    EXPECT_EQ(-1, table.Find({38.5, 10.0}, 0, 0.0, &nearFound, any));
    EXPECT_EQ(0, nearFound);
    // Latitude 80 would be band 119, beyond the 102 bands, and must give no match rather than a
    // read past the index.
    EXPECT_EQ(-1, table.Find({80.0, 10.0}, 0, 0.0, &nearFound, any));
}

// Records must come in ascending latitude, because a band stores only a first and last record. A
// refused table reports zero records, and Find on it returns -1 even with a null nearFound.
TEST(LxRoadSegTable, rows_that_cannot_be_indexed_are_refused) {
    const std::vector<uint8_t> unsorted =
        Encode({{0, 40.1, 0, 0, 20, 100}, {0, 37.2, 0, 0, 20, 100}});
    LxRoadSegTable a(unsorted.data(), unsorted.size());
    EXPECT_TRUE(a.LoadFailed());
    EXPECT_EQ(0, a.Count());
    EXPECT_EQ(-1, a.Find({37.2, 0.0}, 0, 0.0, nullptr, LxRoadSegQuery()));

    std::vector<uint8_t> cut = Encode({{0, 37.2, 0, 0, 20, 100}});
    // Leaves 19 bytes, one short of a record, which both the table and Parse must reject.
    cut.pop_back();
    LxRoadSegTable b(cut.data(), cut.size());
    EXPECT_TRUE(b.LoadFailed());
    EXPECT_EQ(0, b.Count());

    LxRoadSegRecord r;
    EXPECT_FALSE(LxRoadSegRecord::Parse(cut.data(), cut.size(), &r));
}

// Flag 0x0004 must agree with the query's special value, 0x0040 separates kinds 1 and 2, and
// 0x0008 separates kinds 3 and 4. The decoded record and the built segment agree except on kinds 3
// and 4, which the built segment does not match in these cases.
TEST(LxRoadSegTable, queries_select_by_attribute_bits) {
    struct Case {
        uint16_t flags;
        uint8_t special;
        uint32_t kind;
        bool decoded;
        bool geometry;
    } cases[] = {
        {0x0000, 0, 0, true, true},   {0x0004, 0, 0, false, false}, {0x0004, 1, 7, true, true},
        {0x0000, 1, 0, false, false}, {0x0040, 0, 1, false, false}, {0x0000, 0, 1, true, true},
        {0x0040, 0, 2, true, true},   {0x0008, 0, 3, true, false},  {0x0000, 0, 4, true, false},
        {0x0008, 0, 4, false, false}, {0x0000, 0, 5, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << int(c.special) << " " << c.kind);
        LxRoadSegRecord r;
        r.flags = c.flags;
        const LxRoadSegDecoded d = LxRoadSegTable::DecodeRecord(r);
        const LxRoadSegQuery q{c.special, c.kind};
        EXPECT_EQ(c.decoded, LxRoadSegTable::MatchesQuery(d, q));
        EXPECT_EQ(c.geometry, LxRoadSeg::Build(d).MatchesQuery(q));
    }
}

TEST(LxRoadSegTable, axis_aligned_segments_contain_their_whole_box) {
    for (double direction : {90.0, 0.0}) {
        SCOPED_TRACE(direction);
        LxRoadSegDecoded d;
        d.latDeg = 37.5f;
        d.lonDeg = 127.0f;
        d.directionDeg = static_cast<float>(direction);
        d.halfWidthM = 20.0f;
        d.lengthM = 200.0f;
        const LxRoadSeg seg = LxRoadSeg::Build(d);
        const double n0 = seg.boxMin.north, n1 = seg.boxMax.north;
        const double e0 = seg.boxMin.east, e1 = seg.boxMax.east;
        // Fractions 0 and 1 put points exactly on the box edges and corners, which count as
        // inside.
        for (double fn : {0.0, 0.3, 1.0}) {
            for (double fe : {0.0, 0.7, 1.0}) {
                uint8_t inside = 0;
                EXPECT_TRUE(
                    seg.ContainsLocal(n0 + fn * (n1 - n0), e0 + fe * (e1 - e0), 0, &inside, 0.0));
                EXPECT_EQ(1, inside);
            }
        }
        uint8_t inside = 1;
        EXPECT_FALSE(seg.ContainsLocal(n1 + 1.0, e1, 0, &inside, 0.0));
        EXPECT_EQ(0, inside);
    }
}

// A two-way segment also accepts the reverse heading, 225 against 45, while a one-way segment does
// not. A heading 35 degrees off (80) passes here, and one 45 degrees off (0, one-way) fails.
TEST(LxRoadSegTable, heading_test_of_one_way_and_two_way_segments) {
    struct Case {
        uint16_t flags;
        double headingDeg;
        bool contains;
    } cases[] = {
        {2, 45.0, true},   {2, 225.0, false}, {0, 225.0, true},
        {0, 135.0, false}, {0, 80.0, true},   {2, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.headingDeg);
        const std::vector<uint8_t> bytes = Encode({{c.flags, 37.5, 127.0, 45.0, 30, 500}});
        LxRoadSegTable table(bytes.data(), bytes.size());
        const LxPeLatLon onLine = At(37.5, 127.0, 100.0, 100.0);
        uint8_t nearFound = 0;
        const int32_t found =
            table.Find(onLine, 1, c.headingDeg * kPi / 180.0, &nearFound, LxRoadSegQuery());
        EXPECT_EQ(c.contains ? 0 : -1, found);
        // nearFound stays 1 even when the heading rejects the segment, so a caller can tell a
        // wrong heading from having no segment nearby.
        EXPECT_EQ(1, nearFound);
        // Without the heading test the point is on the segment either way.
        EXPECT_EQ(0, table.Find(onLine, 0, 0.0, &nearFound, LxRoadSegQuery()));
    }
}

TEST(LxRoadSegTable, a_point_beside_a_diagonal_segment_snaps_onto_its_centre_line) {
    LxRoadSegDecoded d;
    d.latDeg = 37.5f;
    d.lonDeg = 127.0f;
    d.directionDeg = 45.0f;
    d.halfWidthM = 30.0f;
    d.lengthM = 500.0f;
    const LxRoadSeg seg = LxRoadSeg::Build(d);
    // 10 m to the right of the line, 150 m along it.
    const double s = std::sqrt(0.5);
    // Along the line is (s, s) in north and east, and to its right is (-s, s). The point is
    // therefore about 99.0 m north and 113.1 m east, and should snap to 106.1 m on both axes.
    const LxPeLatLon point = At(d.latDeg, d.lonDeg, 150.0 * s - 10.0 * s, 150.0 * s + 10.0 * s);
    uint8_t inside = 0;
    EXPECT_TRUE(seg.Contains(point, 0, &inside, 0.0));
    LxPeLla snapped;
    ASSERT_TRUE(seg.Snap(point, &snapped));
    const LxPeLla from{point.latDeg, point.lonDeg, 0.0};
    EXPECT_NEAR(10.0, lxpe_LlaDistance2d(from, snapped), 0.05);
    LxPeNed local;
    lxpe_LlaDiffLocal(&local, snapped, seg.origin, 0);
    EXPECT_NEAR(local.north, local.east, 0.05);
    EXPECT_NEAR(150.0, std::hypot(local.north, local.east), 0.1);
    // Outside the box there is nothing to snap to.
    EXPECT_FALSE(seg.Snap(At(d.latDeg, d.lonDeg, -200.0, 0.0), &snapped));
}

TEST(LxRoadSegTable, a_point_across_the_line_falls_outside_the_half_width) {
    LxRoadSegDecoded d;
    d.directionDeg = 45.0f;
    d.halfWidthM = 20.0f;
    d.lengthM = 500.0f;
    const LxRoadSeg seg = LxRoadSeg::Build(d);
    uint8_t inside = 1;
    // 25 m north of the line at 200 m east: within the box, beyond the half-width along north.
    EXPECT_FALSE(seg.ContainsLocal(200.0 + 30.0, 200.0, 0, &inside, 0.0));
    EXPECT_EQ(0, inside);
    // The half-width is measured across the line, so at 45 degrees it allows 20 / cos 45, about
    // 28.3 m, along north. An offset of 25 m passes and 30 m does not.
    EXPECT_TRUE(seg.ContainsLocal(200.0 + 25.0, 200.0, 0, &inside, 0.0));
}

// Ten rows are needed because the rule writes records 4 and 7 and the current record goes up to 9.
// Each starts with flags 2, so a 2 in the expected columns means unchanged. The outcome depends on
// both the current record and the heading, and with record 3 current nothing changes.
TEST(LxRoadSegTable, site_rule_rewrites_the_flags_of_two_records) {
    std::vector<Row> rows;
    for (int i = 0; i < 10; ++i) {
        rows.push_back({2, 37.5, 127.0 + 0.01 * i, 90.0, 20, 100});
    }
    const std::vector<uint8_t> bytes = Encode(rows);
    struct Case {
        int current;
        double headingDeg;
        uint16_t flags4;
        uint16_t flags7;
    } cases[] = {
        {2, 270.0, 16, 0}, {2, 90.0, 16, 2},  {1, 270.0, 4096, 2}, {1, 90.0, 16, 2},
        {9, 270.0, 32, 2}, {9, 100.0, 16, 2}, {3, 270.0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " " << c.headingDeg);
        // A new table for each case, since the update changes the table's records and would carry
        // over into the next case.
        LxRoadSegTable table(bytes.data(), bytes.size());
        // The current record must be set before the update, which takes only the heading as an
        // argument.
        table.SetCurrent(c.current);
        table.UpdateSiteFlags(c.headingDeg * kPi / 180.0);
        EXPECT_EQ(c.flags4, table.Record(4)->flags);
        EXPECT_EQ(c.flags7, table.Record(7)->flags);
    }
    // The built-in rows stop short of the records the rule rewrites.
    LxRoadSegTable builtIn;
    builtIn.SetCurrent(1);
    builtIn.UpdateSiteFlags(0.0);
    EXPECT_EQ(2, builtIn.Record(1)->flags);
}

}  // namespace
