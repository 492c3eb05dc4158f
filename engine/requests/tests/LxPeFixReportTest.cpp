/*
 * Pins the binary layout of the fix report and the values it holds after Clear. The first test
 * compares the size and a table of field offsets with fixed numbers, so a changed width or order
 * shows up by field name; the second fills a report with a byte pattern, clears it and reads back
 * its start values.
 */
#include "engine/requests/LxPeFixReport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

// Hosts and the record stream read the report by layout: these offsets follow
// from the widths and order of its fields with natural alignment.
TEST(LxPeFixReport, layout_matches_the_record_hosts_read) {
    // The size can reveal a field appended at the end, which moves none of the offsets below.
    EXPECT_EQ(sizeof(LxPeFixReport), 1488u);
    struct Case {
        const char* field;
        size_t offset;
        size_t expected;
    };
    const Case cases[] = {
        {"lms", offsetof(LxPeFixReport, lms), 0},
        {"utc", offsetof(LxPeFixReport, utc), 4},
        {"gpsTime", offsetof(LxPeFixReport, gpsTime), 24},
        {"timeSource", offsetof(LxPeFixReport, timeSource), 40},
        {"svCount", offsetof(LxPeFixReport, svCount), 44},
        {"svs", offsetof(LxPeFixReport, svs), 46},
        {"fixValid", offsetof(LxPeFixReport, fixValid), 606},
        {"fixType", offsetof(LxPeFixReport, fixType), 608},
        {"fixFlags", offsetof(LxPeFixReport, fixFlags), 616},
        {"latitudeDeg", offsetof(LxPeFixReport, latitudeDeg), 624},
        {"geoidSeparationM", offsetof(LxPeFixReport, geoidSeparationM), 656},
        {"hdop", offsetof(LxPeFixReport, hdop), 664},
        {"estimatedAccuracyM", offsetof(LxPeFixReport, estimatedAccuracyM), 688},
        {"timeOffsetMs", offsetof(LxPeFixReport, timeOffsetMs), 712},
        {"speedValid", offsetof(LxPeFixReport, speedValid), 728},
        {"speedKnots", offsetof(LxPeFixReport, speedKnots), 736},
        {"courseDeg", offsetof(LxPeFixReport, courseDeg), 752},
        {"oscOffsetPpb", offsetof(LxPeFixReport, oscOffsetPpb), 760},
        {"firstWindowRangePpb", offsetof(LxPeFixReport, firstWindowRangePpb), 768},
        {"svsUsed", offsetof(LxPeFixReport, svsUsed), 782},
        {"usedMasks", offsetof(LxPeFixReport, usedMasks), 784},
        {"secondMasks", offsetof(LxPeFixReport, secondMasks), 848},
        {"ephAvailability", offsetof(LxPeFixReport, ephAvailability), 864},
        {"clockBiasUs", offsetof(LxPeFixReport, clockBiasUs), 1144},
        {"solutionScale", offsetof(LxPeFixReport, solutionScale), 1160},
        {"fixState", offsetof(LxPeFixReport, fixState), 1168},
        {"ellipseSemiMajorM", offsetof(LxPeFixReport, ellipseSemiMajorM), 1208},
        {"combinedTimeFloor", offsetof(LxPeFixReport, combinedTimeFloor), 1264},
        {"tavoPosSrc", offsetof(LxPeFixReport, tavoPosSrc), 1272},
        {"travelledDistanceM", offsetof(LxPeFixReport, travelledDistanceM), 1280},
        {"qualityBlock", offsetof(LxPeFixReport, qualityBlock), 1284},
        {"positionSourceWord", offsetof(LxPeFixReport, positionSourceWord), 1348},
        {"lsq", offsetof(LxPeFixReport, lsq), 1352},
        {"ppsPlatformTime", offsetof(LxPeFixReport, ppsPlatformTime), 1440},
        {"ppsState", offsetof(LxPeFixReport, ppsState), 1460},
        {"assistanceFlags", offsetof(LxPeFixReport, assistanceFlags), 1468},
        {"aidedSvCount", offsetof(LxPeFixReport, aidedSvCount), 1472},
        {"headingHeld", offsetof(LxPeFixReport, headingHeld), 1476},
        {"straightTrackHeadingDeg", offsetof(LxPeFixReport, straightTrackHeadingDeg), 1480},
    };
    // A field that changes its width shifts those after it, so the first row that fails is the one
    // closest to the cause.
    for (const Case& c : cases) {
        EXPECT_EQ(c.offset, c.expected) << c.field;
    }
    // These two offsets count from the start of the least squares block. With lsq at 1352 they lie
    // at 1384 and 1436 of the report.
    EXPECT_EQ(offsetof(LxPeLsqBlock, status2), 32u);
    EXPECT_EQ(offsetof(LxPeLsqBlock, count), 84u);
}

TEST(LxPeFixReport, clear_gives_the_values_of_a_report_before_any_solution) {
    LxPeFixReport report;
    // The pattern makes a field that Clear misses show up as a nonzero value; fresh memory could
    // be zero by chance. The cast to void* keeps compilers from warning about raw writes over a
    // class type.
    std::memset(static_cast<void*>(&report), 0x5A, sizeof(report));
    report.Clear();
    EXPECT_EQ(report.hdop, 99.0);
    EXPECT_EQ(report.vdop, 99.0);
    EXPECT_EQ(report.pdop, 99.0);
    EXPECT_EQ(report.estimatedAccuracyM, 9999.0);
    EXPECT_EQ(report.secondAccuracyM, 9999.0);
    EXPECT_EQ(report.ellipseSemiMajorM, 9999.0);
    EXPECT_EQ(report.ellipseSemiMinorM, 9999.0);
    // An uncertainty of 180 degrees to either side covers the full circle, so the course says
    // nothing yet.
    EXPECT_EQ(report.courseUncertaintyDeg, 180.0);
    EXPECT_EQ(report.lsq.status, -1);
    EXPECT_EQ(report.lsq.status2, -1);
    EXPECT_EQ(report.fixValid, 0);
    EXPECT_EQ(report.svCount, 0);
    // Unlike the horizontal accuracies this one starts at zero, so before a solution a zero here
    // must not be read as an exact altitude.
    EXPECT_EQ(report.altitudeAccuracyM, 0.0);
    EXPECT_EQ(report.ellipseOrientationDeg, 0.0);
    EXPECT_EQ(report.lms, 0u);
    // Entries are indexed by SV id minus one, so this is the one for SV id 70.
    EXPECT_EQ(report.ephAvailability[69], 0u);
    EXPECT_EQ(report.straightTrackHeadingDeg, 0.0f);
}
