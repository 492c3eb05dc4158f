/*
 * Checks the filter's one-time analysis of a start, which compares the first fix with what was
 * known before it and yields a start type, a constellation and an expected time to fix. GoodStart
 * supplies inputs with good time and frequency, and PlaceFilter gives the filter a reference and a
 * first fix at a chosen distance. A test then changes one condition and runs InitialDataAnalysis
 * on both. The inputs travel in a struct, but the reference and the fix live in the filter, so
 * both sides must be set before the call.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/navigation/tests/OutputTestSupport.h"

namespace {

using out_test::Filter;

// The values lie well inside the limits tested below: 1000 us against 60 s, 100 ppb against 1000
// ppb. No orbits are added here, so a test that wants Hot has to add them itself.
LxPeKfTtffInputs GoodStart() {
    LxPeKfTtffInputs in;
    in.firstFixWritten = 1;
    in.firstFixLms = 30000;
    in.lmsNow = 30000;
    in.initTimeAvailable = 1;
    in.initLms = 1000;
    in.initUncUsD = 1000.0;
    in.initFreqValid = 1;
    in.freqUncPpb = 100;
    // aidCount doubles as the write index, so SV n lands in slot n - 1. The low elevation test
    // relies on this when it lowers slots 0 and 1 to hide SVs 1 and 2.
    for (int sv = 1; sv <= 8; ++sv) {
        in.aidSv[in.aidCount] = static_cast<uint8_t>(sv);
        in.aidElevationDeg[in.aidCount] = 30.0;
        ++in.aidCount;
    }
    in.firstFixSvs.Add(3);
    return in;
}

// A filter whose first fix lies 'errorM' from its reference position.
void PlaceFilter(Filter& f, double errorM, bool reference = true) {
    LxPeKfConfig& c = f->MutableConfig();
    // Only the count takes the reference away; the snapshot position below is filled in either
    // way.
    c.historyCount = reference ? 1 : 0;
    c.refSnapshot.initPos.latDeg = 48.0;
    c.refSnapshot.initPos.lonDeg = 11.0;
    LxPeLla fix{};
    lxpe_LlaAddOffset(&fix, LxPeLla{48.0, 11.0, 0.0}, LxPeNed{errorM, 0.0, 0.0});
    f.rt().lla[0] = fix.latDeg;
    f.rt().lla[1] = fix.lonDeg;
}

// A count of 0 adds nothing, which the table rows use for an empty set.
void AddSvs(LxSet96& set, int first, int count) {
    for (int sv = first; sv < first + count; ++sv) {
        set.Add(static_cast<uint32_t>(sv));
    }
}

// Four visible SVs with broadcast orbits make a Hot start, else four in the ruxe set make
// WarmWithOrbits, else the start is Warm. A limit that is reached exactly already means Cold:
// 60000000 us fails and 59999999 us passes, 1000 ppb fails and 999 ppb passes.
TEST(LxPeKF, start_type_follows_the_start_knowledge_and_orbits) {
    struct Case {
        const char* what;
        double timeUncUs;
        int16_t freqUncPpb;
        double posErrM;
        int broadcast;
        int ruxe;
        int invisibleBroadcast;
        const char* type;
        uint32_t code;  // as the request handlers number start types
    } cases[] = {
        {"four broadcast", 1000.0, 100, 500.0, 4, 0, 0, "Hot", 3},
        {"three broadcast, four ruxe", 1000.0, 100, 500.0, 3, 4, 0, "WarmWithOrbits", 1},
        {"three of each", 1000.0, 100, 500.0, 3, 3, 0, "Warm", 2},
        {"invisible svs do not count", 1000.0, 100, 500.0, 3, 0, 2, "Warm", 2},
        {"time uncertainty of 60 s", 60000000.0, 100, 500.0, 4, 0, 0, "Cold", 0},
        {"time uncertainty just below", 59999999.0, 100, 500.0, 4, 0, 0, "Hot", 3},
        {"frequency uncertainty of 1000 ppb", 1000.0, 1000, 500.0, 4, 0, 0, "Cold", 0},
        {"frequency just below", 1000.0, 999, 500.0, 4, 0, 0, "Hot", 3},
        {"position 100 km off", 1000.0, 100, 100001.0, 4, 0, 0, "Cold", 0},
        {"position 99 km off", 1000.0, 100, 99000.0, 4, 0, 0, "Hot", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Filter f;
        PlaceFilter(f, c.posErrM);
        LxPeKfTtffInputs in = GoodStart();
        in.initUncUsD = c.timeUncUs;
        in.freqUncPpb = c.freqUncPpb;
        AddSvs(in.broadcast.svs, 1, c.broadcast);
        // SVs 20 and 21 are not among the eight that GoodStart lists, so they have orbits without
        // being visible. That row holds five broadcast orbits and still stays Warm with three that
        // count.
        AddSvs(in.broadcast.svs, 20, c.invisibleBroadcast);
        // Numbering starts at 1 again, so both sets overlap: "three of each" means the same three
        // SVs twice, not six.
        AddSvs(in.ruxe.svs, 1, c.ruxe);
        LxPeKfTtffResult r;
        // 0 is also the code of a Cold start, so GetStartType alone cannot tell "not run yet" from
        // "cold"; AnalysisDone can.
        EXPECT_EQ(f->GetStartType(), 0u) << "cold until the analysis ran";
        f->InitialDataAnalysis(in, &r);
        EXPECT_EQ(std::string(c.type), r.startType);
        EXPECT_EQ(f->GetStartType(), c.code);
    }
}

TEST(LxPeKF, missing_start_knowledge_makes_a_cold_start) {
    // 0 takes away the time, 1 the frequency and 2 the reference position. Eight broadcast orbits
    // are present throughout, so the orbits are not what makes the start cold.
    for (int missing = 0; missing < 3; ++missing) {
        Filter f;
        PlaceFilter(f, 10.0, missing != 2);
        LxPeKfTtffInputs in = GoodStart();
        AddSvs(in.broadcast.svs, 1, 8);
        in.initTimeAvailable = missing == 0 ? 0 : 1;
        in.initFreqValid = missing == 1 ? 0 : 1;
        LxPeKfTtffResult r;
        f->InitialDataAnalysis(in, &r);
        EXPECT_EQ(std::string("Cold"), r.startType) << missing;
    }
}

// An NVRAM reference counts at an age of 999 s and no longer at 1000 s, while one from AGPS still
// counts at 1000 s.
TEST(LxPeKF, a_late_stored_reference_does_not_count) {
    struct Case {
        uint32_t word;
        uint32_t source;
        const char* type;
    } cases[] = {
        {999, LxPeAsstPosMgr::FROM_NVRAM, "Hot"},
        {1000, LxPeAsstPosMgr::FROM_NVRAM, "Cold"},
        {1000, LxPeAsstPosMgr::FROM_AGPS, "Hot"},
    };
    for (const Case& c : cases) {
        Filter f;
        PlaceFilter(f, 10.0);
        f->MutableConfig().history[0].ageS = c.word;
        f->MutableConfig().history[0].source = c.source;
        LxPeKfTtffInputs in = GoodStart();
        AddSvs(in.broadcast.svs, 1, 4);
        LxPeKfTtffResult r;
        f->InitialDataAnalysis(in, &r);
        EXPECT_EQ(std::string(c.type), r.startType) << c.word << " " << c.source;
    }
}

TEST(LxPeKF, low_svs_are_not_visible_and_count_for_no_orbit_row) {
    Filter f;
    PlaceFilter(f, 10.0);
    LxPeKfTtffInputs in = GoodStart();
    // Just under the 1 degree limit. Of eight listed SVs six stay visible, and of five broadcast
    // orbits three count, one short of Hot.
    in.aidElevationDeg[0] = 0.9;
    in.aidElevationDeg[1] = 0.9;
    AddSvs(in.broadcast.svs, 1, 5);  // SVs 1 and 2 are below 1 degree
    LxPeKfTtffResult r;
    f->InitialDataAnalysis(in, &r);
    EXPECT_EQ(6, r.visible);
    EXPECT_EQ(3, r.nBroadcast);
    EXPECT_EQ(std::string("Warm"), r.startType);
}

TEST(LxPeKF, analysis_runs_once_and_only_after_the_first_fix) {
    Filter f;
    LxPeKfTtffInputs in = GoodStart();
    in.firstFixWritten = 0;
    LxPeKfTtffResult r;
    // The marker shows whether a call wrote a result: it must survive the call before the first
    // fix, and "again" must survive the call after the analysis has run.
    r.startType = "none";
    f->InitialDataAnalysis(in, &r);
    EXPECT_EQ(0, f->AnalysisDone());
    EXPECT_EQ(std::string("none"), r.startType);
    // The refused call must not have used up the single run.
    in.firstFixWritten = 1;
    f->InitialDataAnalysis(in, &r);
    EXPECT_EQ(1, f->AnalysisDone());
    r.startType = "again";
    f->InitialDataAnalysis(in, &r);
    EXPECT_EQ(std::string("again"), r.startType);
}

// A set with neither SV 3 nor SV 55 still comes out as GPS, as {40, 67} shows.
TEST(LxPeKF, constellation_of_the_start_from_the_first_fix_svs) {
    struct Case {
        std::vector<uint32_t> svs;
        const char* gnss;
    } cases[] = {{{3, 55}, "GNSS"}, {{55}, "GLNS"}, {{40, 67}, "GPS"}, {{3}, "GPS"}};
    for (const Case& c : cases) {
        Filter f;
        LxPeKfTtffInputs in = GoodStart();
        // GoodStart has already put SV 3 in the set, which would turn the {55} case into "GNSS".
        in.firstFixSvs.Clear();
        for (uint32_t sv : c.svs) {
            in.firstFixSvs.Add(sv);
        }
        LxPeKfTtffResult r;
        f->InitialDataAnalysis(in, &r);
        EXPECT_EQ(std::string(c.gnss), r.actualGnss);
    }
}

TEST(LxPeKF, expected_ttff_of_a_cold_start_waits_for_the_orbit_frame) {
    Filter f;
    PlaceFilter(f, 10.0);
    LxPeKfTtffInputs in = GoodStart();
    in.initTimeAvailable = 0;
    in.gpsSubframeLms = 12000;  // phase: (12000 - 5000 + 999) / 1000 = 7 -> 35 s
    in.minGpsLms = 7000;
    LxPeKfTtffResult r;
    f->InitialDataAnalysis(in, &r);
    EXPECT_EQ(std::string("Cold"), r.startType);
    // GPS: 7000 + 35000. Without a GLONASS string its base is 0, phase 15,
    // a wait of 25 s: the earlier of the two.
    EXPECT_DOUBLE_EQ(25.0, r.expectedS);
    // The constellation goes with the shorter wait, here 25 s against 42 s for GPS.
    EXPECT_EQ(std::string("GLNS"), r.expectedGnss);
    EXPECT_DOUBLE_EQ(30.0, r.actualS);
}

}  // namespace

namespace {

TEST(LxPeKF, analysis_report_shows_the_orbit_rows_and_the_verdict) {
    out_test::LogCapture log;
    Filter f;
    PlaceFilter(f, 10.0);
    LxPeKfTtffInputs in = GoodStart();
    // Cuts the list to two SVs; slot 1 then becomes SV 55, which the report prints as R04.
    in.aidCount = 2;
    in.aidSv[1] = 55;
    in.broadcast.svs.Add(1);
    // Indexed by SV. A negative value lies in the past: -7200 s prints as an age of +2.0 hours.
    in.broadcast.valueS[1] = -7200;  // two hours old
    in.reqMs = 30499;
    LxPeKfTtffResult r;
    f->InitialDataAnalysis(in, &r);
    EXPECT_EQ(1, log.Count("14:                Visible SVs:   G01   R04 \n"));
    EXPECT_EQ(1, log.Count("14:                  Elev(deg):    30    30 \n"));
    EXPECT_EQ(1, log.Count("14:     Broadcast Eph Age(hrs):  +2.0    -- \n"));
    EXPECT_EQ(1, log.Count("14:           Type of Start: Warm\n"));
    EXPECT_EQ(1, log.Count("13:---SMART_LOGGING---<Warm>---|30|\n"));
    EXPECT_EQ(1, log.Count("LxPeManager::End Initial data analysis"));
}

// No LogCapture here: the analysis has to mark itself done even when nobody collects the report.
TEST(LxPeKF, analysis_without_logging_still_runs_once) {
    Filter f;
    PlaceFilter(f, 10.0);
    LxPeKfTtffInputs in = GoodStart();
    LxPeKfTtffResult r;
    f->InitialDataAnalysis(in, &r);
    EXPECT_EQ(1, f->AnalysisDone());
}

// The filter's own fixes overwrite its start position; the report judges
// the first fix against the reference position as it was received.
TEST(LxPeKF, the_start_position_is_judged_against_the_received_reference) {
    out_test::LogCapture log;
    Filter f;
    LxPeKfRefPos ref;
    ref.latDeg = 48.0;
    ref.lonDeg = 11.0;
    ref.horizontalUncM = 50.0;
    ref.altSigmaM = 30.0;
    f->SetInitPos(&ref, 20, LxPeAsstPosMgr::FROM_NVRAM);
    LxPeLla fix{};
    lxpe_LlaAddOffset(&fix, LxPeLla{48.0, 11.0, 0.0}, LxPeNed{0.0, 250.0, 0.0});
    f.rt().lla[0] = fix.latDeg;
    f.rt().lla[1] = fix.lonDeg;
    LxPeKfSolution& s = f->MutableSolution();
    s.rtLatDeg = fix.latDeg;
    s.rtLonDeg = fix.lonDeg;
    f->InitPosFromRt();
    // Proves that the start position really was overwritten. Without this the 250 m below would
    // show nothing about which position was used.
    ASSERT_NEAR(f->Config().initPos.lonDeg, fix.lonDeg, 1e-12);

    LxPeKfTtffInputs in = GoodStart();
    in.snapshotAgeS = f->Config().refSnapshot.ageS;
    LxPeKfTtffResult r;
    f->InitialDataAnalysis(in, &r);
    EXPECT_TRUE(r.posOk);
    // The fix lies 250 m east of the received reference. Measured against the overwritten start
    // position the error would read 0.
    EXPECT_EQ(1, log.Count("HorzErr:250.0(m) HorzUnc:3000(m) PosSrc:1\n"));
    EXPECT_EQ(1, log.Count("Init Position:  Age:20(s)   NumAssists:1\n"));
}

}  // namespace
