/*
 * Checks how the filter's state becomes the reported solution: accuracy, held position, track, SV
 * masks, time, geoid separation and the position source words. The tests set the inputs of an
 * epoch through the filter's accessors, call a fill or query method and read the result. Where
 * cases must not influence each other, a new filter is made for each. The stored position, the
 * track confirmation and the stored separation live on between calls, so the tests for those keep
 * one filter and depend on the order of their calls.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/navigation/tests/OutputTestSupport.h"

namespace {

using out_test::Filter;
using out_test::State;

// The floor is five times the HDOP, and the larger of floor and state accuracy is reported. An
// HDOP of 2.0 gives 10, below the state's 32, so 32 stands; 1.2 gives 6, above the state's 3, so 6
// is reported. A value between two ladder steps goes to the lower one, as the floor of 10 between
// 8 and 12 shows.
TEST(LxPeKF, reported_accuracy_is_floored_by_the_hdop) {
    struct Case {
        double hdop;
        double ea;
        uint8_t hold;
        uint8_t drPos;
        double expected;
    } cases[] = {
        // Reported on the accuracy ladder (..., 6, 8, 12, ..., 32, ..., 200).
        {50.0, 32.0, 0, 0, 200.0},  // 5 x HDOP capped at 200
        {2.0, 32.0, 0, 0, 32.0},    // the state's accuracy is above the floor
        {1.2, 3.0, 0, 0, 6.0},      // the floor lifts a small accuracy
        {50.0, 3.0, 1, 0, 8.0},     // a hold lowers the floor to 10, reported as 8
        {50.0, 32.0, 0, 1, 32.0},   // a dead-reckoning position reports the state's value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hdop);
        Filter f;
        f->SetLmsNow(10000);
        LxPeKfOutputEpoch& e = f->OutputEpoch();
        e.skfRunning = 1;
        e.hdop = c.hdop;
        e.holdFlag = c.hold;
        e.drPosValid = c.drPos;
        LxPePosSolution sol;
        // The state carries the same time as the filter, so it counts as a fresh fix and the
        // solution is marked valid.
        f->FillPosSolution(&sol, State(c.ea, 10000), 0);
        EXPECT_DOUBLE_EQ(c.expected, sol.estimatedAccuracyM);
        EXPECT_EQ(2u, sol.kind);
        EXPECT_EQ(1, sol.fixValid);
    }
}

// Two epochs one second apart run on the same filter. The first stores a position; the second is 3
// m or 50 m to the east, and only the larger move replaces the stored one.
TEST(LxPeKF, a_stopped_vehicle_keeps_its_stored_position) {
    struct Case {
        double movedEastM;
        bool held;
    } cases[] = {{3.0, true}, {50.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movedEastM);
        Filter f;
        f->DynState().mode = 1;
        f->SetFixCount(30);
        f->OutputEpoch().skfRunning = 1;
        f->OutputEpoch().hdop = 1.0;
        LxPePosSolution first;
        LxPeSkfRt s = State(8.0, 1000);
        f->SetLmsNow(1000);
        // This fill stores the position the second epoch is compared with, so it cannot be left
        // out even though little of its result is checked.
        f->FillPosSolution(&first, s, 0);
        EXPECT_DOUBLE_EQ(0.0, first.speedMps);

        LxPeLla moved{};
        // The offset is purely eastward, so only the longitude is carried over into the state.
        lxpe_LlaAddOffset(&moved, LxPeLla{s.lla[0], s.lla[1], 0.0},
                          LxPeNed{0.0, c.movedEastM, 0.0});
        s.lla[1] = moved.lonDeg;
        s.lms = 2000;
        f->SetLmsNow(2000);
        LxPePosSolution second;
        f->FillPosSolution(&second, s, 0);
        // The exact comparison is intended. A held fix repeats the earlier longitude bit for bit,
        // and a released one is the new longitude itself, not a blend of the two.
        EXPECT_EQ(c.held, second.longitudeDeg == first.longitudeDeg);
        EXPECT_EQ(c.held, second.longitudeDeg != moved.lonDeg);
    }
}

// A state stamped with the filter's time reports its SVs; one 500 ms older reports no SVs and
// empty masks although the epoch's sets are the same. SV 55 is bit 3 of the third mask because
// that constellation starts at id 52.
TEST(LxPeKF, used_sv_masks_follow_the_record_sets_of_a_fresh_fix) {
    struct Case {
        uint32_t stateLms;
        uint16_t svs;
        uint32_t gpsMask;
        uint32_t glnsMask;
    } cases[] = {{10000, 2, 1u << 2, 1u << 3}, {9500, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stateLms);
        Filter f;
        f->SetLmsNow(10000);
        LxPeKfOutputEpoch& e = f->OutputEpoch();
        e.skfRunning = 1;
        e.usedSvs.Add(3);
        e.usedSvs.Add(55);
        // SV 3 is put into both record sets and still counts once, which is why two SVs are
        // expected and not three.
        e.recordSets[0].Add(3);
        e.recordSets[1].Add(3);
        e.recordSets[1].Add(55);
        LxPePosSolution sol;
        f->FillPosSolution(&sol, State(5.0, c.stateLms), 0);
        EXPECT_EQ(c.svs, sol.svsUsed);
        EXPECT_EQ(c.gpsMask, sol.usedPrMasks[0]);
        EXPECT_EQ(c.glnsMask, sol.usedPrMasks[2]);
        // The filter's own quality block: with sensors in use it always
        // carries validity bits 7, 8, 12 and 14.
        EXPECT_EQ(0x5180u, sol.qualityBlock.validity & 0x5180u);
        EXPECT_EQ(-1, sol.lsq.status);
    }
}

// The ids run 1 to 32, 33 to 51, 52 to 65 and 66 to 70 for the four constellations, and the bit is
// the id less the first id of its range: 51 gives bit 18 and 65 gives bit 13. Ids 0, 71 and 95 lie
// outside and must set no bit anywhere.
TEST(LxPeKF, used_sv_masks_place_each_constellation_edge_id) {
    struct Case {
        uint16_t sv;
        int constellation;  // -1: an id outside every constellation
        uint32_t mask;
    } cases[] = {
        {1, 0, 1u << 0},   {31, 0, 1u << 30}, {32, 0, 1u << 31}, {33, 1, 1u << 0},
        {51, 1, 1u << 18}, {52, 2, 1u << 0},  {63, 2, 1u << 11}, {64, 2, 1u << 12},
        {65, 2, 1u << 13}, {66, 3, 1u << 0},  {70, 3, 1u << 4},  {0, -1, 0},
        {71, -1, 0},       {95, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sv);
        Filter f;
        LxPeKfFirstFixOut ff;
        ff.position = {48.0, 11.0, 500.0};
        ff.svs.Add(c.sv);
        LxPePosSolution sol;
        f->FillPosSolutionFromFirstFix(&sol, ff);
        // Every mask is checked, not just the expected one, so an id that spills into a
        // neighbouring constellation is caught.
        for (int i = 0; i < LxPePosSolution::kConstellations; ++i) {
            EXPECT_EQ(i == c.constellation ? c.mask : 0u, sol.usedPrMasks[i]) << i;
        }
    }
}

// From 12000 us upwards the filter's own time is too coarse and the first fix supplies it: 1.5 s
// becomes 1500 ms and 2.5 s becomes 2500000 us. At 11999 us the filter keeps its offset of 7 ms
// and its own uncertainty.
TEST(LxPeKF, first_fix_fill_takes_the_fix_time_only_when_coarse) {
    struct Case {
        uint32_t filterUncUs;
        int32_t dts;
        uint32_t uncUs;
    } cases[] = {{12000, 1500, 2500000}, {11999, 7, 11999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filterUncUs);
        Filter f;
        f->SetTimeOffset(7, c.filterUncUs);
        LxPeKfFirstFixOut ff;
        ff.position = {48.0, 11.0, 500.0};
        ff.estAccM = 40.0;
        ff.svs.Add(5);
        ff.timeOffsetS = 1.5;
        ff.timeUncS = 2.5;
        // The bias is given in metres and reported in seconds, so the distance light travels in
        // one second must come out as exactly 1.
        ff.clockBiasM = LxPeKF::kLightM;
        ff.speedValid = 1;
        ff.speedMps = 0.4;
        LxPePosSolution sol;
        f->FillPosSolutionFromFirstFix(&sol, ff);
        EXPECT_EQ(c.dts, sol.timeOffsetMs);
        EXPECT_EQ(c.uncUs, sol.timeUncertaintyUs);
        EXPECT_DOUBLE_EQ(1.0, sol.clockBiasS);
        EXPECT_EQ(1u << 4, sol.usedPrMasks[0]);
        EXPECT_FLOAT_EQ(LxGeoidModel(0.25f).GetSeparation(48.0f, 11.0f),
                        static_cast<float>(sol.geoBoxValue));
        EXPECT_EQ(1, sol.fixValid);
    }
}

// All cases share one filter, so their order matters. The distance is measured from where the
// separation was last computed, not from the last position asked about: 48.3 is only 0.1 degrees
// from the second case but 0.3 from the stored 48.0, so it is computed again.
TEST(LxPeKF, geographic_check_reuses_the_separation_within_a_quarter_degree) {
    Filter f;
    struct Case {
        double lat;
        double lon;
        uint8_t recomputed;
        double separationAt[2];  // where the stored separation was interpolated
    } cases[] = {
        {48.0, 11.0, 1, {48.0, 11.0}},
        {48.2, 10.8, 0, {48.0, 11.0}},   // still within 0.25 degrees
        {48.3, 11.0, 1, {48.3, 11.0}},   // moved beyond it
        {-33.9, 18.4, 1, {-33.9, 18.4}}  // far off, another cell of the grid
    };
    const LxGeoidModel grid(0.25f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lat);
        LxPePosSolution sol;
        sol.latitudeDeg = c.lat;
        sol.longitudeDeg = c.lon;
        sol.altitudeM = 300.0;
        EXPECT_EQ(c.recomputed, f->CheckGeoBox(&sol));
        EXPECT_EQ(c.recomputed, sol.geoBoxCompanion);
        EXPECT_FLOAT_EQ(grid.GetSeparation(static_cast<float>(c.separationAt[0]),
                                           static_cast<float>(c.separationAt[1])),
                        static_cast<float>(sol.geoBoxValue));
        EXPECT_DOUBLE_EQ(300.0, sol.altitudeM) << "the fix stays ellipsoidal";
    }
    // If the grid gave the same value at both places, the comparisons above could not tell a
    // reused separation from a new one.
    EXPECT_NE(grid.GetSeparation(48.0f, 11.0f), grid.GetSeparation(-33.9f, 18.4f));
}

// A count of 3 is below both minima and 5 meets both, so the result does not depend on which
// minimum applies. The hold flag alone changes nothing; together with the sensors it turns 2 into
// 0x222.
TEST(LxPeKF, position_source_flags_judge_the_pseudorange_count) {
    struct Case {
        uint8_t present;
        int skfPr;
        uint32_t mask;
        uint8_t hold;
        uint32_t expected;
    } cases[] = {
        {0, 9, 0, 0, 0},      // no solution: nothing
        {1, 3, 0, 0, 1},      // fewer than the minimum
        {1, 5, 0, 1, 2},      // enough; no sensors stops before the hold flags
        {1, 5, 1, 1, 0x222},  // with sensors the hold adds 0x220
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Filter f;
        f->MutableConfig().params.sensorUseMask = c.mask;
        f->SetFixCount(3);
        LxPeKfPosSrcState& p = f->PosSrc();
        p.solutionPresent = c.present;
        p.timeUsable = 1;
        p.nPr = 6;
        p.minPrFirstFix = 4;
        p.minPr = 5;
        p.skfPrCount = c.skfPr;
        p.holdPacked = c.hold;
        // The 7 is a marker: with no solution the method must return before it touches the
        // verification result.
        p.extLocVerifResult = c.present == 0 ? 7 : 0;
        EXPECT_EQ(c.expected, f->GetPosSrcFlags(0));
        if (c.present == 0) {
            EXPECT_EQ(7u, p.extLocVerifResult);
        }
    }
}

// Argument 1 asks for the override. It is granted only in the second call, with the verification
// state at 2, and that call also sets the result to 2.
TEST(LxPeKF, position_source_override_needs_a_verified_location) {
    Filter f;
    f->PosSrc().extLocVerifState = 0;
    EXPECT_EQ(0u, f->GetPosSrcFlags(1));
    f->PosSrc().extLocVerifState = 2;
    EXPECT_EQ(0x10000u, f->GetPosSrcFlags(1));
    EXPECT_EQ(2u, f->PosSrc().extLocVerifResult);
}

// With sensors on, the word has bits 2, 4, 5, 6, 7, 9, 12 and 13 set, which is 0x32F4, and slow
// motion adds bit 8 to give 0x33F4. With sensors off the word is still written, as 0.
TEST(LxPeKF, position_source_word_reports_the_sensor_bits) {
    struct Case {
        uint32_t mask;
        uint8_t slow;
        uint32_t ret;
        uint32_t word;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 1, 0x32F4}, {1, 1, 1, 0x33F4}};
    for (const Case& c : cases) {
        Filter f;
        f->MutableConfig().params.sensorUseMask = c.mask;
        f->PosSrc().drSlowMotion = c.slow;
        // No case expects 99, so a word the method failed to write would be noticed.
        uint32_t w = 99;
        EXPECT_EQ(c.ret, f->GetPosSrcWord(&w));
        EXPECT_EQ(c.word, w);
        if (c.ret != 0) {
            for (int bit : {2, 4, 5, 6, 7, 9, 12, 13}) {
                EXPECT_NE(0u, w & (1u << bit)) << bit;
            }
        }
    }
}

// The record holds radians and may be negative; the block gives degrees from north in the positive
// range, so minus a quarter turn becomes 270. The tolerance allows for the record's single
// precision.
TEST(LxPeKF, least_squares_block_reports_the_heading_in_degrees) {
    Filter f;
    LxPeKfLsqRecord& r = f->LsqRecord();
    r.valid = 1;
    r.latDeg = 10.0;
    r.headingRad = static_cast<float>(-out_test::kPi / 2.0);
    r.svCount = 7;
    LxPeLsqBlock block;
    f->CopyLsqBlock(&block);
    EXPECT_EQ(1, block.status);
    EXPECT_DOUBLE_EQ(10.0, block.latitudeDeg);
    EXPECT_NEAR(270.0, block.values2[2], 1e-3);
    EXPECT_EQ(7, block.count);
}

}  // namespace

namespace {

// One epoch of a moving receiver with a valid track and speed.
LxPePosSolution MovingEpoch(Filter& f, uint32_t lms, uint8_t extLocUsed = 0) {
    f->SetLmsNow(lms);
    LxPeKfOutputEpoch& e = f->OutputEpoch();
    e.skfRunning = 1;
    e.hdop = 1.0;
    e.extLocUsed = extLocUsed;
    f->OutputTrack().historyLength = 5;
    LxPeSkfRt s = State(5.0, lms);
    s.speed = 10.0;
    s.speedSmooth = 10.0;
    s.bSpeedValid = 1;
    s.bTrackValid = 1;
    s.track = 1.0;
    // The velocity components are worked out from the same speed and track, north by the cosine
    // and east by the sine, so the state does not contradict itself.
    s.vNs = 10.0 * std::cos(1.0);
    s.vEs = 10.0 * std::sin(1.0);
    LxPePosSolution sol;
    f->FillPosSolution(&sol, s, 0);
    return sol;
}

// Confirmation builds up across epochs on one filter. The heading becomes valid one epoch after
// the track is stored, hence only in the fourth of the four.
TEST(LxPeKF, track_is_reported_after_three_held_epochs) {
    Filter f;
    f->DynState().mode = 2;
    f->SetFixCount(30);
    std::vector<uint8_t> valid;
    for (uint32_t t : {1000u, 2000u, 3000u, 4000u}) {
        valid.push_back(MovingEpoch(f, t).headingValid);
    }
    // The third held epoch stores the track; the epoch after reports it.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1}), valid);
    EXPECT_EQ(1, f->OutputState().previousTrackStored);
    EXPECT_DOUBLE_EQ(1.0, f->OutputState().storedTrack);
}

// Epochs 1000 ms apart continue the count, while a gap of 1002 ms starts it over at 1, so the
// third epoch stores no track.
TEST(LxPeKF, a_gap_restarts_the_track_confirmation) {
    Filter f;
    f->DynState().mode = 2;
    f->SetFixCount(30);
    MovingEpoch(f, 1000);
    MovingEpoch(f, 2000);
    MovingEpoch(f, 3002);  // 1002 ms later: counts as the first again
    EXPECT_EQ(0, f->OutputState().previousTrackStored);
    EXPECT_EQ(1, f->OutputState().confirmCount);
    // A second filter is needed because the first already carries a confirmation count.
    Filter g;
    g->SetFixCount(30);
    MovingEpoch(g, 1000, 1);  // a used external location confirms at once
    EXPECT_EQ(1, g->OutputState().previousTrackStored);
}

// An HDOP of 50 would lift the accuracy to 200 if the filter were running; here the state's 30
// passes through. The caller's latitude is left as it was, and the SV in the epoch's set is not
// counted.
TEST(LxPeKF, without_the_filter_the_state_speed_and_accuracy_pass_unchanged) {
    Filter f;
    f->SetLmsNow(5000);
    LxPeKfOutputEpoch& e = f->OutputEpoch();
    e.skfRunning = 0;
    e.hdop = 50.0;
    e.usedSvs.Add(3);
    LxPeSkfRt s = State(30.0, 5000);
    s.speed = 4.0;
    s.speedSmooth = 9.0;
    s.bSpeedValid = 1;
    LxPePosSolution sol;
    sol.latitudeDeg = 1.0;
    f->FillPosSolution(&sol, s, 0);
    EXPECT_EQ(0, sol.fixValid);
    EXPECT_DOUBLE_EQ(30.0, sol.estimatedAccuracyM);
    EXPECT_DOUBLE_EQ(1.0, sol.latitudeDeg);
    EXPECT_EQ(0, sol.svsUsed);
    EXPECT_EQ(0u, sol.timeUncertaintyUs);
}

}  // namespace
