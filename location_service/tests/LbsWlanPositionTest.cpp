/*
 * Checks two calculations: ComputeWlanPosition, which turns a scan into the position of the
 * device, and ComputeApPosition, which turns samples heard from one access point into an estimate
 * of where that point is. The scan tests put known access points into a fake source, build a scan
 * whose MACs match them by last byte, and read the result from the output position, the context's
 * tower list and the host log. The sample tests build a measurement record from a base position
 * and differences and pass it straight to the estimator. A result of 0 means a position was found
 * and -6 that there was none.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "location_service/library/managers/LbsWlanMgr.h"
#include "location_service/library/positioning/LbsPosContext.h"
#include "location_service/tests/FakeLbsHost.h"
#include "location_service/tests/FakeLbsPosSource.h"

namespace {

// The first five bytes are the same for every address, so n alone decides whether a scanned access
// point matches a known one. Ap and Scan both come through here for that reason.
void MacOf(uint8_t n, uint8_t mac[6]) {
    const uint8_t m[6] = {0x02, 0x11, 0x22, 0x33, 0x44, n};
    std::memcpy(mac, m, 6);
}

// An uncertainty of 0 means "not known": the valid flag stays clear and the field is left alone,
// so the accuracy has to come from the signal instead.
LbsWlanApFix Ap(uint8_t n, double latitude, double longitude, uint16_t uncertainty = 0) {
    LbsWlanApFix ap;
    MacOf(n, ap.mac);
    ap.latitude = latitude;
    ap.longitude = longitude;
    ap.altitude = 12;
    ap.flags = LbsWlanApFix::kAltitudeValid;
    if (uncertainty) {
        ap.flags |= LbsWlanApFix::kUncertaintyValid;
        ap.uncertainty = uncertainty;
    }
    return ap;
}

struct Heard {
    uint8_t n;
    int8_t rssi;
};

LbsWlanScanList Scan(std::initializer_list<Heard> heard) {
    LbsWlanScanList scan;
    for (const Heard& h : heard) {
        // Takes the next slot and counts it in one step, so the count starts from the
        // default-constructed list. Nothing checks the bound here; the list given must fit into
        // accessPoints.
        auto& ap = scan.accessPoints[scan.count++];
        MacOf(h.n, ap.mac);
        ap.rssi = h.rssi;
    }
    return scan;
}

// Member order matters: context is built from source, so source must be declared before it. The
// host comes first and so outlives the others.
struct Fixture {
    FakeLbsHost host;
    FakeLbsPosSource source;
    LbsPosContext context{source};
    LbsPosition out;
    int32_t Compute(const LbsWlanScanList& scan) { return ComputeWlanPosition(context, scan, out); }
};

// Access point 1 stays at -95 dBm, weaker than any second signal in the table, so the accuracy can
// only follow the stronger one. If the weaker signal or a mean were used, the early rows would not
// give 15 m.
TEST(ComputeWlanPosition, the_strongest_signal_sets_the_accuracy_without_ap_uncertainties) {
    struct Case {
        int8_t strongest;
        uint32_t accuracy;
    };
    // Pairs sit on both sides of a step where it matters: -59 gives 15 m and -60 gives 30 m, -75
    // gives 45 m and -76 gives 65 m, -81 gives 65 m and -82 gives 100 m.
    const Case cases[] = {{-50, 15}, {-59, 15}, {-60, 30}, {-69, 30},  {-72, 45},
                          {-75, 45}, {-76, 65}, {-81, 65}, {-82, 100}, {-90, 100}};
    for (const Case& c : cases) {
        Fixture f;
        f.source.accessPoints = {Ap(1, 60.0, 24.0), Ap(2, 60.0002, 24.0002)};
        ASSERT_EQ(f.Compute(Scan({{1, -95}, {2, c.strongest}})), 0) << int(c.strongest);
        EXPECT_EQ(f.out.horizontalUncertainty, c.accuracy) << int(c.strongest);
        EXPECT_EQ(f.out.valid, 1);
        EXPECT_DOUBLE_EQ(f.out.quality, 1.0);
        // The mask looks at two bits together: 0x02 must be set and 0x08 must be clear. Other
        // flags are left open.
        EXPECT_EQ(f.out.flags & 0x0A, 0x02);
    }
}

TEST(ComputeWlanPosition, the_position_is_weighted_by_signal) {
    Fixture f;
    f.source.accessPoints = {Ap(1, 60.0, 24.0), Ap(2, 60.001, 24.002)};
    // Weights (-61 + 100) x 2 = 78 and (-91 + 100) x 2 = 18.
    ASSERT_EQ(f.Compute(Scan({{1, -61}, {2, -91}})), 0);
    // The weighted latitude is 60 + 18 x 0.001 / 96 = 60.00019. A plain mean would be 60.0005, far
    // outside the tolerance of 1e-5 degrees, which is about one metre.
    EXPECT_NEAR(f.out.latitude, (78 * 60.0 + 18 * 60.001) / 96, 1e-5);
    EXPECT_NEAR(f.out.longitude, (78 * 24.0 + 18 * 24.002) / 96, 1e-5);
    // Strongest first.
    EXPECT_EQ(f.context.towers[0].signalDbm, -61);
}

// Both signals are equal, so each weighs (-60 + 100) x 2 = 80 and only the uncertainties differ.
// The access point of 150 m is left out of the tight subset, whose root of 1125 is 33.5 and is cut
// to 33, not rounded.
TEST(ComputeWlanPosition, ap_uncertainties_add_and_a_tight_subset_bounds_the_accuracy) {
    Fixture f;
    f.source.accessPoints = {Ap(1, 60.0, 24.0, 15), Ap(2, 60.0005, 24.0005, 150)};
    ASSERT_EQ(f.Compute(Scan({{1, -60}, {2, -60}})), 0);
    // All: sqrt(30^2 + (80 x 15^2 + 80 x 150^2) / 160) = 108; the subset of
    // uncertainty at most 20 m: sqrt(30^2 + 15^2) = 33.
    EXPECT_EQ(f.out.horizontalUncertainty, 33u);
    EXPECT_TRUE(f.host.Logged("VBWP20 = "));
}

TEST(ComputeWlanPosition, unknown_access_points_give_no_position) {
    Fixture f;
    f.source.accessPoints = {Ap(1, 60.0, 24.0)};
    EXPECT_EQ(f.Compute(Scan({{7, -60}, {8, -70}})), -6);
    // The result is -6 with or without access points in the scan; noApKnown tells the two apart.
    // It is 1 when something was heard but nothing matched, and goes back to 0 for an empty scan,
    // although the same context still held 1 from the call before.
    EXPECT_EQ(f.context.noApKnown, 1);
    EXPECT_EQ(f.out.valid, 0);
    f.source.accessPoints.clear();
    EXPECT_EQ(f.Compute(LbsWlanScanList{}), -6);
    EXPECT_EQ(f.context.noApKnown, 0);
}

// With a minimum of two, a single match counts only if it lies close to the last position. The
// limit falls between 0.0029 and 0.0031 degrees of latitude, roughly 322 m and 345 m. The block
// after the loop leaves hasLast at its default, and then one match is not enough.
TEST(ComputeWlanPosition, one_access_point_near_the_last_position_is_enough_when_two_are_needed) {
    struct Case {
        double lastLatitude;
        bool found;
    };
    const Case cases[] = {{60.0029, true}, {60.0031, false}};
    for (const Case& c : cases) {
        Fixture f;
        f.source.minimum = 2;
        f.source.hasLast = true;
        f.source.last.latitude = c.lastLatitude;
        f.source.last.longitude = 24.0;
        f.source.accessPoints = {Ap(1, 60.0, 24.0)};
        EXPECT_EQ(f.Compute(Scan({{1, -60}})), c.found ? 0 : -6) << c.lastLatitude;
    }
    Fixture f;
    f.source.minimum = 2;
    f.source.accessPoints = {Ap(1, 60.0, 24.0)};
    EXPECT_EQ(f.Compute(Scan({{1, -60}})), -6);
}

// The latitudes sort to 60.0001, 60.0002, 60.0003, 60.0003, 60.0004, 60.0005 and 60.0043, so the
// median is 60.0003; the median longitude is 24.0. Access point 6 is off in latitude only and 7 in
// longitude only, so each axis is tried alone. Both are the strongest by 20 dB and would pull the
// position away if they stayed.
TEST(ComputeWlanPosition, access_points_far_from_the_medians_are_dropped) {
    Fixture f;
    for (uint8_t n = 1; n <= 5; ++n) f.source.accessPoints.push_back(Ap(n, 60.0 + n * 1e-4, 24.0));
    f.source.accessPoints.push_back(Ap(6, 60.0043, 24.0));
    f.source.accessPoints.push_back(Ap(7, 60.0003, 24.0043));
    ASSERT_EQ(
        f.Compute(Scan({{1, -70}, {2, -70}, {3, -70}, {4, -70}, {5, -70}, {6, -50}, {7, -50}})), 0);
    EXPECT_EQ(f.context.towerCount, 5u);
    EXPECT_NEAR(f.out.latitude, 60.0003, 1e-5);
    EXPECT_NEAR(f.out.longitude, 24.0, 1e-5);
    EXPECT_EQ(f.host.CountLogged("***LBSWARN:: MAC out of range"), 2u);
    // The dropped strong ones do not set the accuracy: -70 dBm gives 45 m.
    EXPECT_EQ(f.out.horizontalUncertainty, 45u);
}

// The first two are about half a metre apart and become one tower. It takes signal and uncertainty
// from access point 2, the stronger, but keeps the MAC of access point 1. The third is over 100 m
// away and stays a tower of its own.
TEST(ComputeWlanPosition, access_points_at_one_place_merge_into_the_stronger_signal) {
    Fixture f;
    f.source.accessPoints = {Ap(1, 60.0, 24.0, 80), Ap(2, 60.000005, 24.0, 40),
                             Ap(3, 60.001, 24.001)};
    ASSERT_EQ(f.Compute(Scan({{1, -80}, {2, -62}, {3, -85}})), 0);
    ASSERT_EQ(f.context.towerCount, 2u);
    EXPECT_EQ(f.context.towers[0].signalDbm, -62);
    EXPECT_EQ(f.context.towers[0].uncertaintyM, 40);
    EXPECT_EQ(f.context.towers[0].mac[5], 1);
}

// A measurement record of samples at (latitude, longitude) with RSSI and fix
// uncertainty.
struct Sample {
    double latitude;
    double longitude;
    int8_t rssi;
    uint16_t uncertainty;
};

// The list must not be empty, because the first sample is read without a check to give the base.
LbsWlanMeasRecord Record(std::initializer_list<Sample> samples) {
    LbsWlanMeasRecord r;
    r.inUse = 1;
    MacOf(9, r.mac);
    const Sample& first = *samples.begin();
    // The base is a float, whose steps near 60 degrees are about 4e-6. The differences below are
    // taken from this rounded base and not from the exact first sample, so the rounding error does
    // not shift the samples.
    r.baseLatitude = static_cast<float>(first.latitude);
    r.baseLongitude = static_cast<float>(first.longitude);
    r.baseAltitude = 10;
    for (const Sample& s : samples) {
        auto& to = r.samples[r.sampleCount++];
        // Rounds before narrowing, since a bare cast would cut toward zero. The difference in
        // units must fit into 16 bits, so samples have to stay near the first one.
        to.latitudeDiff = static_cast<int16_t>(
            std::lround((s.latitude - r.baseLatitude) / LbsWlanMeasRecord::kDifferenceUnitDeg));
        to.longitudeDiff = static_cast<int16_t>(
            std::lround((s.longitude - r.baseLongitude) / LbsWlanMeasRecord::kDifferenceUnitDeg));
        to.rssi = s.rssi;
        to.uncertainty = s.uncertainty;
    }
    return r;
}

// The rule is 10^((-25 - rssi) / 35) metres plus the fix uncertainty: -95 gives 10^2 = 100, -60
// gives 10^1 = 10, and -25 gives 1, with 7 added 8. An RSSI of 0 does not go through the formula,
// which would give less than a metre; it yields 100 m.
TEST(ComputeApPosition, the_path_loss_rule_gives_100_m_at_minus_95_dbm_plus_the_fix_uncertainty) {
    struct Case {
        int8_t rssi;
        uint16_t fixUncertainty;
        uint16_t expected;
    };
    const Case cases[] = {{-95, 0, 100}, {-95, 20, 120}, {-60, 0, 10}, {-25, 7, 8}, {0, 0, 100}};
    for (const Case& c : cases) {
        FakeLbsHost host;
        FakeLbsPosSource source;
        LbsPosContext context{source};
        LbsApEstimate estimate;
        int32_t strongest = 0;
        ASSERT_EQ(ComputeApPosition(context, Record({{60.0, 24.0, c.rssi, c.fixUncertainty}}),
                                    estimate, strongest),
                  0);
        EXPECT_EQ(estimate.uncertainty, c.expected) << int(c.rssi);
        EXPECT_EQ(estimate.flags, LbsApEstimate::kAltitudeValid | LbsApEstimate::kUncertaintyValid);
        EXPECT_EQ(strongest, c.rssi);
    }
}

// The samples count equally in a running mean, which ends at 60.001. The distance part comes from
// -80 dBm and not from the strong sample, while the strongest signal is reported separately as
// -50.
TEST(ComputeApPosition, weak_samples_average_into_the_estimate_of_a_strong_one) {
    FakeLbsHost host;
    FakeLbsPosSource source;
    LbsPosContext context{source};
    LbsApEstimate estimate;
    int32_t strongest = 0;
    const LbsWlanMeasRecord record =
        Record({{60.0, 24.0, -50, 10}, {60.001, 24.0, -80, 10}, {60.002, 24.0, -80, 10}});
    ASSERT_EQ(ComputeApPosition(context, record, estimate, strongest), 0);
    // k = 2: (60.001 + 60) / 2; k = 3: (60.002 + 2 x 60.0005) / 3.
    EXPECT_NEAR(estimate.latitude, (60.002 + 2 * 60.0005) / 3, 2e-5);
    // 10^((-25 + 80) / 35) = 37.3, plus the mean fix uncertainty 10.
    EXPECT_EQ(estimate.uncertainty, 37 + 10);
    EXPECT_EQ(strongest, -50);
}

// The sample at -75 is thrown away once -55 arrives; a mean of the two would give 60.005. The
// accuracy then rests on the strong sample alone.
TEST(ComputeApPosition, a_later_strong_sample_starts_the_estimate_again) {
    FakeLbsHost host;
    FakeLbsPosSource source;
    LbsPosContext context{source};
    LbsApEstimate estimate;
    int32_t strongest = 0;
    const LbsWlanMeasRecord record = Record({{60.0, 24.0, -75, 0}, {60.01, 24.01, -55, 0}});
    ASSERT_EQ(ComputeApPosition(context, record, estimate, strongest), 0);
    EXPECT_NEAR(estimate.latitude, 60.01, 1e-5);
    EXPECT_NEAR(estimate.longitude, 24.01, 1e-5);
    EXPECT_EQ(estimate.uncertainty, 7);  // 10^(30/35)
}

TEST(ComputeApPosition, a_record_without_samples_gives_no_estimate) {
    FakeLbsHost host;
    FakeLbsPosSource source;
    LbsPosContext context{source};
    LbsApEstimate estimate;
    int32_t strongest = 0;
    EXPECT_EQ(ComputeApPosition(context, LbsWlanMeasRecord{}, estimate, strongest), -6);
    // With no flag set, a caller that ignores the result still finds no field marked valid.
    EXPECT_EQ(estimate.flags, 0);
}

}  // namespace
