#include <gtest/gtest.h>

#include <string>

#include "engine/navigation/tests/OutputTestSupport.h"

namespace {

using out_test::Filter;

LxPeKfTtffInputs GoodStart() {
    LxPeKfTtffInputs in;
    in.firstFixWritten = 1;
    in.firstFixLms = 30000;
    in.initTimeAvailable = 1;
    in.initTimeUncUs = 1000.0;
    in.initFreqValid = 1;
    in.initFreqUncPpb = 100;
    in.initPosAvailable = 1;
    in.initPosErrM = 500.0;
    for (int sv = 1; sv <= 8; ++sv) {
        in.visible.Add(static_cast<uint32_t>(sv));
    }
    in.firstFixSvs.Add(3);
    return in;
}

void AddSvs(LxSet96& set, int first, int count) {
    for (int sv = first; sv < first + count; ++sv) {
        set.Add(static_cast<uint32_t>(sv));
    }
}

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
    } cases[] = {
        {"four broadcast", 1000.0, 100, 500.0, 4, 0, 0, "Hot"},
        {"three broadcast, four ruxe", 1000.0, 100, 500.0, 3, 4, 0, "WarmWithOrbits"},
        {"three of each", 1000.0, 100, 500.0, 3, 3, 0, "Warm"},
        {"invisible svs do not count", 1000.0, 100, 500.0, 3, 0, 2, "Warm"},
        {"time uncertainty of 60 s", 60000000.0, 100, 500.0, 4, 0, 0, "Cold"},
        {"time uncertainty just below", 59999999.0, 100, 500.0, 4, 0, 0, "Hot"},
        {"frequency uncertainty of 1000 ppb", 1000.0, 1000, 500.0, 4, 0, 0, "Cold"},
        {"frequency just below", 1000.0, 999, 500.0, 4, 0, 0, "Hot"},
        {"position 100 km off", 1000.0, 100, 100000.0, 4, 0, 0, "Cold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Filter f;
        LxPeKfTtffInputs in = GoodStart();
        in.initTimeUncUs = c.timeUncUs;
        in.initFreqUncPpb = c.freqUncPpb;
        in.initPosErrM = c.posErrM;
        AddSvs(in.broadcast, 1, c.broadcast);
        AddSvs(in.broadcast, 20, c.invisibleBroadcast);
        AddSvs(in.ruxe, 1, c.ruxe);
        LxPeKfTtffResult r;
        f->InitialDataAnalysis(in, &r);
        EXPECT_EQ(std::string(c.type), r.startType);
    }
}

TEST(LxPeKF, missing_start_knowledge_makes_a_cold_start) {
    for (int missing = 0; missing < 3; ++missing) {
        Filter f;
        LxPeKfTtffInputs in = GoodStart();
        AddSvs(in.broadcast, 1, 8);
        in.initTimeAvailable = missing == 0 ? 0 : 1;
        in.initFreqValid = missing == 1 ? 0 : 1;
        in.initPosAvailable = missing == 2 ? 0 : 1;
        LxPeKfTtffResult r;
        f->InitialDataAnalysis(in, &r);
        EXPECT_EQ(std::string("Cold"), r.startType) << missing;
    }
}

TEST(LxPeKF, analysis_runs_once_and_only_after_the_first_fix) {
    Filter f;
    LxPeKfTtffInputs in = GoodStart();
    in.firstFixWritten = 0;
    LxPeKfTtffResult r;
    r.startType = "none";
    f->InitialDataAnalysis(in, &r);
    EXPECT_EQ(0, f->AnalysisDone());
    EXPECT_EQ(std::string("none"), r.startType);
    in.firstFixWritten = 1;
    f->InitialDataAnalysis(in, &r);
    EXPECT_EQ(1, f->AnalysisDone());
    r.startType = "again";
    f->InitialDataAnalysis(in, &r);
    EXPECT_EQ(std::string("again"), r.startType);
}

TEST(LxPeKF, constellation_of_the_start_from_the_first_fix_svs) {
    struct Case {
        std::vector<uint32_t> svs;
        const char* gnss;
    } cases[] = {{{3, 55}, "GNSS"}, {{55}, "GLNS"}, {{40, 67}, "GPS"}, {{3}, "GPS"}};
    for (const Case& c : cases) {
        Filter f;
        LxPeKfTtffInputs in = GoodStart();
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
    EXPECT_EQ(std::string("GLNS"), r.expectedGnss);
    EXPECT_DOUBLE_EQ(30.0, r.actualS);
}

}  // namespace
