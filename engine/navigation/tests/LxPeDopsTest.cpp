/*
 * Checks ComputeNewDops, which turns a satellite set and its geometry into dilution-of-precision
 * values. A request names the satellites and gives their geometry either as H rows matched by
 * satellite id or as a ready matrix. The tests pass a working and a result object, and the reuse
 * test calls again with the same pair because the earlier values must survive in them. A value of
 * 99 stands both for a geometry that gives no solution and for the cap on a very poor one.
 */
#include "engine/navigation/LxPeDops.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

// A Kalman-layout H row of a line of sight at an azimuth and elevation.
LxPeDopHRow Row(int8_t sv, double azDeg, double elDeg) {
    const double az = azDeg * M_PI / 180.0;
    const double el = elDeg * M_PI / 180.0;
    LxPeDopHRow r;
    r.svId = sv;
    // The line of sight enters with its sign turned: north in 1, east in 3, down in 7, and the
    // clock in 5. At azimuth 90 and elevation 45 this gives about 0, -0.707, 0.707 and 1.
    r.row[1] = -std::cos(el) * std::cos(az);
    r.row[3] = -std::cos(el) * std::sin(az);
    r.row[7] = std::sin(el);
    r.row[5] = 1.0;
    return r;
}

LxSet96 Svs(std::initializer_list<uint32_t> ids) {
    LxSet96 s;
    for (uint32_t id : ids) {
        s.Add(id);
    }
    return s;
}

TEST(ComputeNewDops, two_svs_leave_99_and_store_the_uncertainty) {
    RecordingEngine engine;
    LxSet96 svs = Svs({3, 7});
    LxPeDopHRow rows[2] = {Row(3, 0, 45), Row(7, 90, 45)};
    LxPeDopRequest request;
    request.svs = &svs;
    request.rows = rows;
    request.rowCount = 2;
    request.heightRow = 1;
    // The height prior does not make up for the missing satellites, so the DOPs stay at 99. Its 35
    // m is still stored as the height uncertainty, and passThrough is copied over.
    request.useHeightPrior = 1;
    request.priorHeightUncM = 35.0;
    request.passThrough = 77;
    LxPeDops working, result;
    ComputeNewDops(&result, &working, request);
    EXPECT_EQ(result.hdop, 99.0f);
    EXPECT_EQ(result.vdop, 99.0f);
    EXPECT_EQ(result.tsdop, 99.0f);
    EXPECT_EQ(result.heightUncM, 35.0f);
    EXPECT_EQ(result.passThrough, 77u);
}

TEST(ComputeNewDops, square_with_height_row_matches_the_closed_form) {
    RecordingEngine engine;
    LxSet96 svs = Svs({1, 2, 3, 4});
    const double el = 30.0;
    LxPeDopHRow rows[4] = {Row(1, 0, el), Row(2, 90, el), Row(3, 180, el), Row(4, 270, el)};
    LxPeDopRequest request;
    request.svs = &svs;
    request.rows = rows;
    request.rowCount = 4;
    request.heightTight = 1;
    LxPeDops working, result;
    ComputeNewDops(&result, &working, request);
    // Four satellites 90 degrees apart: north and east decouple, each with
    // 2 cos^2(el); up and clock share 4 sin^2, 4 sin and 4, plus the height
    // row 1/s^2 with s = 10 weighted as (10/s)^2 = 1.
    const double c2 = std::pow(std::cos(el * M_PI / 180), 2);
    const double s1 = std::sin(el * M_PI / 180);
    const double nn = 1.0 / (2 * c2);
    const double a = 4 * s1 * s1 + 1.0, b = -4 * s1, d = 4.0;  // down, clock block
    // At 30 degrees c2 is 0.75 and s1 is 0.5, so a = 2, b = -2, d = 4 and det = 4. That gives ndop
    // 0.816, hdop 1.155, vdop 1 and tdop 0.707.
    const double det = a * d - b * b;
    EXPECT_NEAR(result.ndop, std::sqrt(nn), 1e-5);
    EXPECT_NEAR(result.hdop, std::sqrt(2 * nn), 1e-5);
    EXPECT_NEAR(result.vdop, std::sqrt(d / det), 1e-5);
    EXPECT_NEAR(result.tdop, std::sqrt(a / det), 1e-5);
    // The request does not ask for the five-state solution, so there is no time-shift value and
    // tsdop stays at 99.
    EXPECT_EQ(result.tsdop, 99.0f);
    EXPECT_EQ(result.heightUncM, 10.0f);
    EXPECT_TRUE(engine.host.Logged("<DOP> 01 02 03 04 AL "));
}

TEST(ComputeNewDops, singular_and_poor_geometries) {
    RecordingEngine engine;
    LxSet96 svs = Svs({1, 2, 3, 4});
    LxPeDops working, result;
    LxPeDopRequest request;
    request.svs = &svs;
    // Four rows of one line of sight.
    LxPeMatrix12 same(4, 4);
    // Equal rows give a matrix of rank one, so its normal matrix cannot be factored. The failure
    // is logged and the DOPs fall back to 99.
    for (int r = 0; r < 4; ++r) {
        same.Set(r, 0, 0.5);
        same.Set(r, 1, 0.5);
        same.Set(r, 2, -0.5);
        same.Set(r, 3, 1.0);
    }
    request.geometry = &same;
    ComputeNewDops(&result, &working, request);
    EXPECT_EQ(result.hdop, 99.0f);
    EXPECT_TRUE(engine.host.Logged("<SKFNAV> cmptHDop cholsl fails, 4 sats\n"));

    // Satellites close together: finite but capped at 99.
    LxPeDopHRow rows[4] = {Row(1, 0, 60), Row(2, 1, 60), Row(3, 0, 61), Row(4, 1, 61.3)};
    // The ready matrix has to be cleared for the rows to be used in its place.
    request.geometry = nullptr;
    request.rows = rows;
    request.rowCount = 4;
    // The failure message of the first call would otherwise still be in the log and break the
    // check that this call does not fail.
    engine.host.log.clear();
    ComputeNewDops(&result, &working, request);
    EXPECT_FALSE(engine.host.Logged("cholsl fails"));
    EXPECT_EQ(result.hdop, 99.0f);
    EXPECT_EQ(result.vdop, 99.0f);
    // The last figure of the log line is not held to 99 like the two before it.
    EXPECT_TRUE(engine.host.Logged(" 99.0 99.0 2000.0\n"));
}

TEST(ComputeNewDops, reuse_keeps_the_previous_values) {
    RecordingEngine engine;
    LxSet96 svs = Svs({1, 2, 3, 4, 5});
    LxPeDopHRow rows[5] = {Row(1, 0, 30), Row(2, 90, 40), Row(3, 180, 50), Row(4, 270, 20),
                           Row(5, 45, 80)};
    LxPeDopRequest request;
    request.svs = &svs;
    request.rows = rows;
    request.rowCount = 5;
    request.heightRow = 1;
    request.useHeightPrior = 1;
    request.priorHeightUncM = 40.0;
    LxPeDops working, result;
    ComputeNewDops(&result, &working, request);
    const float hdop = result.hdop;
    // A low starting value matters here: if it were already 99, an unchanged hdop would say
    // nothing about reuse.
    ASSERT_LT(hdop, 5.0f);
    // The same uncertainty within 1 m and a worse geometry: nothing is redone.
    rows[4] = Row(5, 46, 10);
    request.reuse = 1;
    request.priorHeightUncM = 40.6;
    ComputeNewDops(&result, &working, request);
    EXPECT_EQ(result.hdop, hdop);
    // 42 m lies more than 1 m from both 40 and 40.6, so the DOPs are computed again and the
    // changed fifth row now shows in hdop.
    request.priorHeightUncM = 42.0;
    ComputeNewDops(&result, &working, request);
    EXPECT_NE(result.hdop, hdop);
    EXPECT_EQ(result.heightUncM, 42.0f);
}

TEST(ComputeNewDops, missing_record_leaves_its_row_zero_and_its_sv_out) {
    RecordingEngine engine;
    LxSet96 svs = Svs({1, 2, 3, 4, 9});
    // Satellite 9 is in the set but has no row here. As the fifth satellite it owns row 4 of G,
    // which stays in the matrix as zeroes while 9 is dropped from the result's set.
    LxPeDopHRow rows[4] = {Row(1, 0, 30), Row(2, 90, 40), Row(3, 180, 50), Row(4, 270, 20)};
    LxPeDopRequest request;
    request.svs = &svs;
    request.rows = rows;
    request.rowCount = 4;
    request.fiveState = 1;
    LxPeDops working, result;
    ComputeNewDops(&result, &working, request);
    EXPECT_TRUE(engine.host.Logged("<SKFNAV> ComputeNewDops: sat state lookup failed\n"));
    EXPECT_EQ(result.svs.IsNotMember(9), 1);
    EXPECT_EQ(result.svs.Count(), 4);
    EXPECT_EQ(result.G.Rows(), 5);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(result.G.Get(4, c), 0.0);
    }
    // With a zero time-shift column the five-state geometry is singular.
    EXPECT_EQ(result.tsdop, 99.0f);
}

}  // namespace
