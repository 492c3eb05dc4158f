/*
 * Checks the engine's self-test, which writes a run as text records, gathers statistics from them
 * and compares its report with expected lines. Fixture joins a host that keeps written lines and
 * serves expected ones, an engine that notes stop causes, real time, hub and satellite positions,
 * and fakes for almanac, SBAS manager and aiding list. Make builds the object under test from
 * them, and building it already writes the format line and reads expectations, so host settings
 * have to come first. Tests then feed it through the On... methods or give ready lines to
 * ProcessLine, and look at written lines, slots, findings and causes.
 */
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/requests/LxPeSelfTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/requests/LxPosEng.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

// The host's string output and input: every line written is kept; expected
// lines are served one by one.
class StringHost : public EngineTestHost {
  public:
    // A negative result stands for a failed write, and then nothing is kept. Otherwise the length
    // of the text is returned.
    int32_t PutString(uint32_t, const char* text) override {
        if (refuse) {
            return -1;
        }
        written.emplace_back(text);
        return static_cast<int32_t>(written.back().size());
    }
    // Returns 0 once the expected lines are used up, which ends the input. A line too long for the
    // buffer is cut by snprintf, while the returned length is that of the whole line.
    int32_t GetString(uint32_t, char* buffer, uint32_t size) override {
        if (expected.empty()) {
            return 0;
        }
        // A copy is needed, since pop_front destroys the element that a reference would point to.
        const std::string line = expected.front();
        expected.pop_front();
        std::snprintf(buffer, size, "%s", line.c_str());
        return static_cast<int32_t>(line.size());
    }
    // The lines written that begin with the letter.
    std::vector<std::string> Lines(char letter) const {
        // The first letter tells the kind of record, so this picks one kind in the order written,
        // over the whole life of the host.
        std::vector<std::string> out;
        for (const std::string& l : written) {
            if (!l.empty() && l[0] == letter) {
                out.push_back(l);
            }
        }
        return out;
    }
    std::vector<std::string> written;
    std::deque<std::string> expected;
    bool refuse = false;
};

// The position engine, keeping every stop cause it is given. Built without
// a parts factory, so that no other test's factory reaches it.
class RecordingPosEng : public LxPosEng {
  public:
    RecordingPosEng() : LxPosEng(nullptr, nullptr, nullptr, nullptr, 0) {}
    // Notes the cause instead of passing it to the base class, so a test can also see how many
    // times it was given.
    void SetDeathCause(uint32_t cause) override { causes.push_back(cause); }
    std::vector<uint32_t> causes;
};

std::unique_ptr<RecordingPosEng> MakeRecordingPosEng() {
    // The factory is one setting for the whole process. It is saved, cleared while the engine is
    // built and then put back, so other tests still find theirs; the restore must follow the
    // construction.
    const LxPosEngPartsFactory saved = LxPosEng::GetPartsFactory();
    LxPosEng::SetPartsFactory(nullptr);
    auto posEng = std::make_unique<RecordingPosEng>();
    LxPosEng::SetPartsFactory(saved);
    return posEng;
}

// The almanac behind the satellite positions: the states a test sets, by
// GPS number; every request is kept.
class FakeAlm : public LxPeAlmMgr {
  public:
    void StoreFromEph(const LxPeEph&) override {}
    bool GetSatPosFromAlm(uint32_t constellation, uint8_t number, uint32_t,
                          LxPeSatState* out) override {
        // Noted before any refusal, so requests for unknown satellites and other constellations
        // count as well.
        asked.emplace_back(constellation, number);
        if (constellation != LX_GNSS_GPS) {
            return false;
        }
        auto it = states.find(number);
        if (it == states.end()) {
            return false;
        }
        *out = it->second;
        return true;
    }
    void SetAidMask(const uint32_t*, bool) override {}
    // How often the GPS satellite was asked for.
    long AskedGps(uint8_t number) const {
        return std::count(asked.begin(), asked.end(),
                          std::pair<uint32_t, uint8_t>(LX_GNSS_GPS, number));
    }
    std::map<uint8_t, LxPeSatState> states;
    std::vector<std::pair<uint32_t, uint8_t>> asked;
};

// The SBAS manager, asked for GEO ephemerides only when the satellite
// positions may use ephemerides; it holds none.
class FakeWaas : public LxPeWaasMgr {
  public:
    FakeWaas() : LxPeWaasMgr(nullptr, nullptr) {}
    // Refuses every request but notes the number. The method is const, which is why the list has
    // to be mutable.
    bool CopyGeoEph(uint8_t svId, LxPeGeoEph*) const override {
        asked.push_back(svId);
        return false;
    }
    mutable std::vector<uint8_t> asked;
};

// The real hub and satellite positions over the fixture's time, with an
// almanac and an SBAS manager of the test's own.
struct HubSetup {
    // The satellite positions are built on the hub and then handed back to it, so the hub has to
    // exist first. The links hold plain pointers to alm and waas. These are declared ahead of hub
    // and satPos and are therefore destroyed after them.
    explicit HubSetup(LxPeTimeManager* time) {
        LxPeAsstMgrLinks links;
        links.alm = &alm;
        links.waas = &waas;
        hub = std::make_unique<LxPeAsstMgr>(time, links);
        satPos = std::make_unique<LxPeSatPosMgr>(hub.get());
        hub->SetSatPosMgr(satPos.get());
    }
    // A reference position on the equator at the prime meridian: the local
    // vertical is the earth-fixed x axis.
    void SetReferencePosition() {
        hub->GetPosMgr().SetPos({0.0, 0.0, 0.0, 10.0, 10.0}, LxPeAsstPosMgr::FROM_AGPS,
                                LxPeAsstPosMgr::STATIC, nullptr, nullptr, true);
    }
    FakeAlm alm;
    FakeWaas waas;
    std::unique_ptr<LxPeAsstMgr> hub;
    std::unique_ptr<LxPeSatPosMgr> satPos;
};

class FakeAidList : public LxPeSatAidList {
  public:
    // Returns null for a satellite without an entry, otherwise a pointer into the map, which stays
    // good until that entry is removed.
    const LxMeSatAid* Find(uint16_t svId) const override {
        auto it = entries.find(svId);
        return it == entries.end() ? nullptr : &it->second;
    }
    uint32_t GetLms() const override { return lms; }
    std::map<uint16_t, LxMeSatAid> entries;
    // Later than the measurement time of 1000 used below, so the A and V records show which clock
    // their time comes from.
    uint32_t lms = 2000;
};

struct Fixture {
    // Ties LMS 0 to the start of week 2000, so LMS 1000 appears in the records as 2000,1000.
    Fixture() { time.InitializeWithGpsTime(0, 2000, 0, 100); }
    std::unique_ptr<LxPeSelfTest> Make() {
        // Hands out raw pointers into the fixture, so the self-test must be destroyed before it.
        // The tests get this by declaring the fixture first.
        return std::make_unique<LxPeSelfTest>(owner.get(), &host, asst.satPos.get(), asst.hub.get(),
                                              &asst.hub->GetPosMgr(), &time, &aids, &settings);
    }
    StringHost host;
    std::unique_ptr<RecordingPosEng> owner = MakeRecordingPosEng();
    FakeAidList aids;
    // Declared before asst, whose initializer takes its address and builds the hub on it.
    LxPeTimeManager time;
    HubSetup asst{&time};
    LxSettings settings;
};

LxPeFixReport Fix(uint32_t lms, double accuracyM) {
    LxPeFixReport r;
    r.Clear();
    r.lms = lms;
    r.fixValid = 1;
    r.latitudeDeg = 45.0;
    r.longitudeDeg = -90.0;
    r.altitudeM = 12.3456;
    r.estimatedAccuracyM = accuracyM;
    return r;
}

}  // namespace

TEST(LxPeSelfTest, slot_indexes_and_their_inverse) {
    // Declared here to collect the panics; the calls below are static and are not given a host.
    EngineTestHost host;
    using S = LxPeSelfTest;
    struct Case {
        uint32_t v, stat, sys, a, b, c, d;
        int32_t index;
    };
    const Case cases[] = {
        {S::AID_FRQ, S::NORMAL, S::GPS, S::BRDCAST, S::ALMANAC, 0, 0, 76},
        {S::AID_FRQ, S::NORMAL, S::GPS, S::ALMANAC, S::BRDCAST, 0, 0, 76},  // unordered pair
        {S::USR_POS, S::NORMAL, 0, 0, 0, 0, 0, 554},
        {S::AID_FRQ, S::ACTUAL, S::GLN, 0, 0, 0, 0, 0},
        {S::MES_RNG, S::NORMAL, S::QZS, 0, 0, 4, 4, 487},
        {S::USR_SPD, 0, 0, 0, 0, 0, 0, 555},
        {S::MES_BIT, 0, S::SBS, 3, 3, 3, 3, 242},  // sources and multipath ignored
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S::SlotIndex(c.v, c.stat, c.sys, c.a, c.b, c.c, c.d), c.index) << c.index;
    }
    char name[96];
    S::SlotName(76, name, sizeof(name));
    // The two sources appear in a fixed order in the name, although the first case gave them the
    // other way round.
    EXPECT_STREQ(name, "AID_FRQ-NORMAL-GPS-ALMANAC-BRDCAST");
    S::SlotName(554, name, sizeof(name));
    EXPECT_STREQ(name, "USR_POS-NORMAL");
    // Every slot's name and coordinates lead back to it.
    for (int32_t i = 0; i < static_cast<int32_t>(S::kSlots); ++i) {
        S::SlotCoordinates c = {};
        ASSERT_TRUE(S::SlotFields(i, &c));
        EXPECT_EQ(S::SlotIndex(c.variable, c.statistic, c.system, c.sourceA, c.sourceB,
                               c.multipathA, c.multipathB),
                  i);
        S::SlotName(i, name, sizeof(name));
        EXPECT_EQ(S::ParseSlotName(name), i) << name;
    }
    EXPECT_TRUE(host.panics.empty());
    // A position slot takes no system, and the frequency slot on the next line lacks the parts it
    // needs. Both names are refused.
    EXPECT_EQ(S::ParseSlotName("USR_POS-ACTUAL-GPS"), -1);
    EXPECT_EQ(S::ParseSlotName("AID_FRQ-NORMAL"), -1);
    EXPECT_EQ(S::SlotIndex(S::NUM_VARIABLES, 0, 0, 0, 0, 0, 0), -1);
    EXPECT_FALSE(host.panics.empty());
    EXPECT_EQ(S::SlotIndex(S::AID_FRQ, 2, 0, 0, 0, 0, 0), -1);
}

TEST(LxPeSelfTest, names_parse_back_and_unknown_values_are_empty) {
    using S = LxPeSelfTest;
    EXPECT_EQ(S::ParseVariable("MES_TIM"), S::MES_TIM);
    // Empty, null and unknown text give the invalid value of their kind.
    EXPECT_EQ(S::ParseVariable(""), S::INVALID_VARIABLE);
    EXPECT_EQ(S::ParseVariable(nullptr), S::INVALID_VARIABLE);
    EXPECT_EQ(S::ParseSource("PREDSRV"), S::PREDSRV);
    EXPECT_EQ(S::ParseMultipath("nonsense"), S::INVALID_MULTIPATH);
    EXPECT_EQ(S::ParseRatio("POSITION_OUTAGE"), S::POSITION_OUTAGE);
    EXPECT_EQ(S::ParseParameter("IGNORE_MEAS"), S::IGNORE_MEAS);
    EXPECT_EQ(S::ParseOther("EPHEMERIS_DECODING"), S::EPHEMERIS_DECODING);
    EXPECT_STREQ(S::SystemName(S::SBS), "SBS");
    EXPECT_STREQ(S::SystemName(99), "");
    // The invalid value has a name of its own; only numbers outside the list give an empty string.
    EXPECT_STREQ(S::StatisticName(S::INVALID_STATISTIC), "INVALID_STATISTIC");
}

TEST(LxPeSelfTest, round_half_down) {
    const struct {
        double value;
        // A tie goes towards minus infinity, not towards zero: 2.5 becomes 2, but -2.5 becomes -3.
        // The values beside the ties round to the nearest.
        int64_t rounded;
    } cases[] = {{2.5, 2}, {-2.5, -3}, {2.6, 3}, {2.4, 2}, {-2.6, -3}, {0.5, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(LxPeSelfTest::RoundHalfDown(c.value), c.rounded) << c.value;
    }
}

TEST(LxPeSelfTest, start_writes_the_format_and_positions_their_records) {
    Fixture f;
    auto st = f.Make();
    ASSERT_FALSE(f.host.written.empty());
    EXPECT_EQ(f.host.written[0], "F,5\n");
    // The host had no lines to serve, so the run counts as one without expectations.
    EXPECT_FALSE(st->ExpectationsLoaded());

    st->OnPosition(Fix(1000, 1.0));
    const std::vector<std::string> initial = f.host.Lines('I');
    ASSERT_EQ(initial.size(), 1u);
    // rfind with position 0 looks only at the start of the text, so this is a prefix test.
    EXPECT_EQ(initial[0].rfind("I,2000,1000,", 0), 0u) << initial[0];
    const std::vector<std::string> p = f.host.Lines('P');
    ASSERT_EQ(p.size(), 1u);
    // 45 degrees x 23860929.0 exactly; -90 x 11930464.0; 12.3456 m in mm.
    EXPECT_NE(p[0].find(",0,1,1073741805,-1073741760,12346,1000,0,0,0,0\n"), std::string::npos)
        << p[0];
    st->OnPosition(Fix(2000, 2.0));
    EXPECT_EQ(f.host.Lines('I').size(), 1u);  // written once
}

TEST(LxPeSelfTest, samples_1_2_3_give_mean_2_and_deviation_1) {
    Fixture f;
    auto st = f.Make();
    // A position's accuracy (mm) enters as metres times sqrt(2).
    for (const char* line : {"P,2000,1000,0,100,0,1,0,0,0,1000,0,0,0,0\n",
                             "P,2000,2000,0,100,0,1,0,0,0,2000,0,0,0,0\n",
                             "P,2000,3000,0,100,0,1,0,0,0,3000,0,0,0,0\n",
                             "P,2000,4000,0,100,0,0,0,0,0,9000,0,0,0,0\n"}) {
        // The fourth line differs by a 0 in the validity field. Its 9000 would raise mean and
        // maximum if it were counted.
        st->ProcessLine(line);
    }
    const int32_t slot =
        LxPeSelfTest::SlotIndex(LxPeSelfTest::USR_POS, LxPeSelfTest::ACTUAL, 0, 0, 0, 0, 0);
    const LxPeSelfTest::SlotStats& s = st->Slot(slot);
    const double root2 = std::sqrt(2.0);
    EXPECT_EQ(s.count, 3u);  // the invalid fix is not a sample
    EXPECT_DOUBLE_EQ(s.mean / root2, 2.0);
    // m2 holds the sum of squared deviations: for 1, 2, 3 that is 1 + 0 + 1 = 2, and 2 / (3 - 1) =
    // 1. The root of 2 is divided out because it was multiplied into each sample.
    EXPECT_DOUBLE_EQ(std::sqrt(s.m2 / (s.count - 1)) / root2, 1.0);
    EXPECT_DOUBLE_EQ(s.largest / root2, 3.0);
    EXPECT_EQ(st->ValidPositions(), 3u);
}

TEST(LxPeSelfTest, a_failing_host_stops_every_record) {
    Fixture f;
    // Must be set before Make, since the constructor already writes the format line and meets the
    // failure there.
    f.host.refuse = true;
    auto st = f.Make();
    EXPECT_TRUE(st->WriteFailed());
    st->OnPosition(Fix(1000, 1.0));
    st->WriteReport();
    // The host works again, but the failure is latched: the next fix is neither written nor
    // counted.
    f.host.refuse = false;
    st->OnPosition(Fix(2000, 1.0));
    EXPECT_TRUE(f.host.written.empty());
    EXPECT_EQ(st->ValidPositions(), 0u);
}

TEST(LxPeSelfTest, expected_count_above_own_is_a_finding_with_stop_cause_4) {
    Fixture f;
    f.host.EnableZone(11);
    f.host.expected = {"F,5", "T,POSITION_YIELD,1,10"};
    auto st = f.Make();
    EXPECT_TRUE(st->ExpectationsLoaded());
    EXPECT_TRUE(st->FormatAccepted());
    // Nine valid fixes against an expected yield of ten.
    for (uint32_t i = 0; i < 9; ++i) {
        st->OnPosition(Fix(1000 + i * 1000, 5.0));
    }
    st->WriteReport();
    EXPECT_TRUE(f.host.HasLineContaining("LXPE_ST_EVENT: POSITION_YIELD 9 < 10\n"));
    EXPECT_FALSE(st->RunPassed());
    EXPECT_EQ(f.owner->causes, (std::vector<uint32_t>{4}));  // once, however many findings
    // The report's own lines without an expected twin are findings too.
    EXPECT_TRUE(f.host.HasLineContaining(
        "LXPE_ST_EVENT: MEASUREMENTS not processed (threshold was not checked)\n"));
}

TEST(LxPeSelfTest, a_run_matching_its_expectations_passes) {
    // A first run without expectations produces the report a second run is
    // checked against. Slot statistics are gathered only without
    // expectations, so their lines are not expected of the second run.
    std::vector<std::string> report;
    {
        Fixture f;
        auto st = f.Make();
        for (uint32_t i = 0; i < 5; ++i) {
            st->OnPosition(Fix(1000 + i * 1000, 5.0 + i));
        }
        st->WriteReport();
        for (const std::string& l : f.host.written) {
            // Keeps the format line and the thresholds except those of the position slots. The
            // kept lines still end in a newline, while other tests serve theirs without one; both
            // are accepted.
            if (l[0] == 'F' || (l[0] == 'T' && l.find("USR_POS") == std::string::npos)) {
                report.push_back(l);
            }
        }
    }
    Fixture f;
    f.host.EnableZone(11);
    f.host.expected.assign(report.begin(), report.end());
    auto st = f.Make();
    for (uint32_t i = 0; i < 5; ++i) {
        st->OnPosition(Fix(1000 + i * 1000, 5.0 + i));
    }
    st->WriteReport();
    EXPECT_TRUE(st->RunPassed()) << (f.host.lines.empty() ? "" : f.host.lines[0]);
    EXPECT_TRUE(f.owner->causes.empty());

    // A worse second run: fewer positions.
    Fixture g;
    g.host.EnableZone(11);
    g.host.expected.assign(report.begin(), report.end());
    auto worse = g.Make();
    // Four fixes instead of five, each with an accuracy of 50 m.
    for (uint32_t i = 0; i < 4; ++i) {
        worse->OnPosition(Fix(1000 + i * 1000, 50.0));
    }
    worse->WriteReport();
    EXPECT_FALSE(worse->RunPassed());
    EXPECT_TRUE(g.host.HasLineContaining("LXPE_ST_EVENT: POSITION_YIELD 4 < 5\n"));
}

TEST(LxPeSelfTest, thresholds_compared_with_the_expected_lines) {
    struct Case {
        const char* expected;
        const char* own;
        const char* finding;  // null: none
    };
    // The number after the name is the same throughout; the values follow it. Slot lines are
    // checked for a count that is too low and for a mean or maximum that is too high. Ratios are
    // divided first: 2 of 100 is 0.02 against an allowed 0.01, and 90 of 100 is 0.9 against a
    // required 0.95. In the lists a missing value is reported by the count, and positions start at
    // 1, so the 6 against 5 is number 2.
    const Case cases[] = {
        {"T,USR_POS-ACTUAL,1,10,1.0,1.0,2.0", "T,USR_POS-ACTUAL,1,9,0.5,0.5,1.0\n",
         "USR_POS-ACTUAL count 9 < 10"},
        {"T,USR_POS-ACTUAL,1,10,1.0,1.0,2.0", "T,USR_POS-ACTUAL,1,10,1.5,0.5,1.0\n",
         "USR_POS-ACTUAL mean 1.5 > 1"},
        {"T,USR_POS-ACTUAL,1,10,1.0,1.0,2.0", "T,USR_POS-ACTUAL,1,10,1.0,1.0,2.5\n",
         "USR_POS-ACTUAL max 2.5 > 2"},
        {"T,USR_POS-ACTUAL,1,10,1.0,1.0,2.0", "T,USR_POS-ACTUAL,1,12,1.0,1.0,2.0\n", nullptr},
        {"T,FRAME_ERROR_WORD,1,1,100", "T,FRAME_ERROR_WORD,1,2,100\n",
         "FRAME_ERROR_WORD 2e-002 > 1e-002"},  // the engine formatter's %g
        {"T,AIDING_FOR_VISIBLE,1,95,100", "T,AIDING_FOR_VISIBLE,1,90,100\n",
         "AIDING_FOR_VISIBLE 0.9 < 0.95"},
        {"T,AIDING_FOR_VISIBLE,1,95,100", "T,AIDING_FOR_VISIBLE,1,99,100\n", nullptr},
        {"T,POSITION_YIELD,1,10", "T,POSITION_YIELD,1,9\n", "POSITION_YIELD 9 < 10"},
        {"T,MEASUREMENTS,1,0,5,7", "T,MEASUREMENTS,1,0,5\n", "MEASUREMENTS count 2 < 3"},
        {"T,MEASUREMENTS,1,0,5,7", "T,MEASUREMENTS,1,0,6,7\n", "MEASUREMENTS 2 6 > 5"},
        {"T,EPHEMERIS_DECODING,1,30,40", "T,EPHEMERIS_DECODING,1,30\n",
         "EPHEMERIS_DECODING count 1 < 2"},
        {"T,EPHEMERIS_DECODING,1,30,40", "T,EPHEMERIS_DECODING,1,30,45\n",
         "EPHEMERIS_DECODING 2 45 > 40"},
        {"T,SOMETHING,1,1", "T,SOMETHING,1,1\n", "SOMETHING unhandled (threshold was not checked)"},
        {"T,POSITION_YIELD,1,1", "T,USR_SPD,1,3,1,1,1\n",
         "USR_SPD not processed (threshold was not checked)"},
    };
    // Each case gets its own fixture, as expected lines, findings and stop causes stay with the
    // host and the engine.
    for (const Case& c : cases) {
        Fixture f;
        f.host.EnableZone(11);
        // The format line has to come first, or the threshold behind it would not be taken.
        f.host.expected = {"F,5", c.expected};
        auto st = f.Make();
        st->ProcessLine(c.own);
        if (c.finding == nullptr) {
            EXPECT_TRUE(st->RunPassed()) << c.own;
            // The text after the check is evaluated only if the check fails, and then front() has
            // a line to return.
            EXPECT_TRUE(f.host.lines.empty()) << f.host.lines.front();
            continue;
        }
        EXPECT_TRUE(f.host.HasLineContaining(std::string("LXPE_ST_EVENT: ") + c.finding + "\n"))
            << c.own << (f.host.lines.empty() ? "" : f.host.lines.front());
        EXPECT_EQ(f.owner->causes, (std::vector<uint32_t>{4})) << c.own;
    }
}

TEST(LxPeSelfTest, thresholds_behind_many_event_lines_are_still_checked) {
    Fixture f;
    f.host.EnableZone(11);
    f.host.expected.push_back("F,5");
    for (int i = 0; i < 1500; ++i) {
        // Event lines lie in front of the thresholds and have to be passed over without using up
        // room for them.
        f.host.expected.push_back("M,2000,1000,0,100,5,00000202,0,-130000,0,0,0,0,0,0");
    }
    // More thresholds than the ring holds at once.
    for (int i = 0; i < 600; ++i) {
        f.host.expected.push_back("T,POSITION_YIELD,1,0");
    }
    f.host.expected.push_back("T,USR_SPD-X,1,1");
    auto st = f.Make();
    for (int i = 0; i < 600; ++i) {
        // Each own line uses up one expected line. A yield of 0 against 0 passes, because only a
        // smaller one is a finding.
        st->ProcessLine("T,POSITION_YIELD,1,0\n");
    }
    EXPECT_TRUE(st->RunPassed()) << (f.host.lines.empty() ? "" : f.host.lines.front());
    // Finding the twin of this last line shows that the thresholds were refilled up to the end of
    // the input. The name itself is not one that can be compared, so it is reported as unhandled.
    st->ProcessLine("T,USR_SPD-X,1,2\n");
    EXPECT_TRUE(f.host.HasLineContaining("LXPE_ST_EVENT: USR_SPD-X unhandled"));
}

TEST(LxPeSelfTest, a_file_without_its_format_line_is_not_taken) {
    Fixture f;
    f.host.EnableZone(11);
    // One line more than a thousand in front of the format line, which is then no longer found.
    for (int i = 0; i < 1001; ++i) {
        f.host.expected.push_back("junk");
    }
    f.host.expected.push_back("F,5");
    f.host.expected.push_back("T,POSITION_YIELD,1,10");
    auto st = f.Make();
    EXPECT_TRUE(st->ExpectationsLoaded());
    // Had the expectations been taken, this would be reported as 0 < 10. The line counts as one
    // without a twin instead.
    st->ProcessLine("T,POSITION_YIELD,1,0\n");
    EXPECT_FALSE(st->FormatAccepted());
    EXPECT_TRUE(f.host.HasLineContaining(
        "LXPE_ST_EVENT: POSITION_YIELD not processed (threshold was not checked)\n"));
}

TEST(LxPeSelfTest, an_expected_threshold_left_unchecked_is_a_finding) {
    Fixture f;
    f.host.EnableZone(11);
    f.host.expected = {"F,5", "T,FLAGGED_ANY_BAD,1,0,100"};
    auto st = f.Make();
    // No own line matches the expected one, and that can only be known when the report ends.
    st->WriteReport();
    EXPECT_TRUE(
        f.host.HasLineContaining("LXPE_ST_EVENT: Not all values checked (update thresholds)\n"));
}

TEST(LxPeSelfTest, parameter_lines_replace_the_measurement_blocks) {
    Fixture f;
    // The values after the name are a, b, the required flags, the excluding flags and the
    // multipath limit. The second line names no known block.
    f.host.expected = {"F,5", "X,BAD_MEAS,20.0,1e-9,2,4,BELOW_43M", "X,NOPE,1,1,0,0,NOT_FOUND"};
    auto st = f.Make();
    st->WriteReport();
    const LxPeSelfTest::MeasParams& bad = st->Params(LxPeSelfTest::BAD_MEAS);
    EXPECT_EQ(bad.a, 20.0);
    EXPECT_EQ(bad.b, 1e-9);
    EXPECT_EQ(bad.requiredFlags, 2u);
    EXPECT_EQ(bad.excludingFlags, 4u);
    EXPECT_EQ(bad.multipathLimit, static_cast<uint32_t>(LxPeSelfTest::BELOW_43M));
    // The unknown name changed nothing: this block still has its default.
    EXPECT_EQ(st->Params(LxPeSelfTest::IGNORE_MEAS).a, 1e9);
}

TEST(LxPeSelfTest, classify_measurements_by_flags_multipath_and_value) {
    using S = LxPeSelfTest;
    // In order: limit 50.0 for kind 3, limit 5e-9 for the other kinds, required flag 0x2,
    // excluding flag 0x8 and multipath limit 2. In the first case 0x2 is set and 0x8 is not, the
    // worse class is 2, and 60 is above 50, so both parts hit.
    const S::MeasParams block = {50.0, 5e-9, 0x2, 0x8, 2};
    struct Case {
        uint32_t flags, a, b, kind;
        double value;
        bool multipathHit, valueHit;
    };
    const Case cases[] = {
        {0x2, 1, 2, 3, 60.0, true, true},    // worst class reaches the limit; A for kind 3
        {0x2, 1, 1, 3, 60.0, false, true},   // class below the limit
        {0xA, 2, 2, 0, 1e-8, false, true},   // an excluding flag
        {0x0, 2, 2, 0, 1e-9, false, false},  // required flag missing; B for other kinds
    };
    for (const Case& c : cases) {
        bool mp = false;
        bool value = false;
        S::ClassifyMeas(block, c.flags, c.a, c.b, c.kind, c.value, &mp, &value);
        EXPECT_EQ(mp, c.multipathHit) << c.flags << c.a << c.b;
        EXPECT_EQ(value, c.valueHit) << c.value;
        // Exclusion needs both parts: a large value alone, as in the second and third case, is not
        // enough.
        EXPECT_EQ(S::IsExcluded(block, c.flags, c.a, c.b, c.kind, c.value),
                  c.multipathHit && c.valueHit);
    }
    // The IGNORE_MEAS default excludes nothing of a real measurement.
    const S::MeasParams ignore = {1e9, 1.5e-8, 0xFFFFFFFFu, 0xFFFFFFFFu, 6};
    // The value 1.0 is far above 1.5e-8, but the block requires all 32 flags and 0x2 has one, so
    // the multipath part fails.
    EXPECT_FALSE(S::IsExcluded(ignore, 0x2, 0, 0, 0, 1.0));
}

TEST(LxPeSelfTest, code_phase_residuals_wrap_at_half_a_millisecond) {
    // Two GPS measurements of 1 ms code: 0.0004 s and 0.0006 s. The second
    // wraps to -0.0004 s, so the median is 0 and both deviate by 0.0004 s;
    // without the wrap they would deviate by 0.0001 s only.
    Fixture f;
    auto st = f.Make();
    // The inverse of what is done on reading, where the field is divided by 2^32 and multiplied by
    // the root of 2. This way the residuals come out as the plain seconds below.
    const double scale = 4294967296.0 / std::sqrt(2.0);
    for (double seconds : {0.0004, 0.0006}) {
        char line[256];
        std::snprintf(line, sizeof(line), "M,2000,1000,0,100,5,00000202,0,-130000,0,0,0,%u,0,0\n",
                      static_cast<uint32_t>(std::llround(seconds * scale)));
        st->ProcessLine(line);
    }
    // Closes the epoch of two measurements. The median needs all of them, so this line must follow
    // the M lines.
    st->ProcessLine("N,2000,1000,0,100,1,2\n");
    const int32_t slot = LxPeSelfTest::SlotIndex(LxPeSelfTest::MES_RNG, LxPeSelfTest::ACTUAL,
                                                 LxPeSelfTest::GPS, 0, 0, 0, 0);
    const LxPeSelfTest::SlotStats& s = st->Slot(slot);
    EXPECT_EQ(s.count, 2u);
    // About 119917 m; without the wrap it would be near 29979 m. The absolute value is taken
    // because either of the two residuals, equal in size, may be the one kept.
    EXPECT_NEAR(std::fabs(s.largest), 0.0004 * 299792458.0, 1.0);
    EXPECT_NEAR(s.mean, 0.0, 1.0);
    // One epoch had two measurements.
    EXPECT_EQ(st->HistogramCount(2), 1u);
}

TEST(LxPeSelfTest, measurement_epoch_records) {
    Fixture f;
    LxSettings& settings = f.settings;
    float bias[LxSettings::kGlonassChannels] = {};
    // The table starts at SV 52, so SV 60 is index 8. The bias is in metres, hence the speed of
    // light.
    bias[60 - 52] = 299792458.0f * 0.002f;  // 2 ms of range for SV 60
    settings.SetExtGlnsBias(bias, 0.0f);
    auto st = f.Make();

    LxMeMsmtSet set;
    set.lms = 1000;
    LxMeSigMeas& gps = set.meas[0];
    gps.svId = 5;
    gps.statusFlags.SetWord(0, 0x202);
    gps.dopplerValue = 2;
    gps.signalStrengthDbm = -130.5f;
    // Written as whole seconds and a fraction in units of 2^-32: 100 and 0.25 * 2^32 = 1073741824.
    gps.transmitTimeS = 100.25;
    // 0.5 * 2^32 is 2147483648, one more than a signed 32-bit number holds, so the record shows
    // 2147483647.
    gps.meTerms[0] = 0.5;
    gps.doppler = 1e-9;
    // In units of 1e-12 this is -2, printed as an unsigned 32-bit number: 4294967294.
    gps.meTerms[1] = -2e-12;
    LxMeSigMeas& glns = set.meas[1];
    glns.svId = 60;
    glns.statusFlags.SetWord(0, 0x222);
    glns.signalStrengthDbm = -140.0f;
    glns.transmitTimeS = 0.001;  // less the 2 ms bias: negative, raised by a day
    LxMeSigMeas& weak = set.meas[2];
    weak.svId = 7;
    weak.statusFlags.SetWord(0, 0x2);  // no power bit: no M record
    LxPeMsmtMgr msmt(nullptr);
    msmt.SetMsmtSet(set, 32);

    // SV 3 straight overhead, SV 9 beyond the earth, SV 10 overhead with a
    // source kind out of range.
    LxPeSatState state;
    // The equatorial radius of 6378137 m plus 20000 km, along the x axis on which the reference
    // position lies.
    state.x = 26378137.0;
    state.y = 2.5;
    state.z = -2.5;
    state.clockBiasS = 1e-9;
    state.sourceKind = LxPeSatState::kSourceBroadcast;  // the record's source 1
    f.asst.alm.states[3] = state;
    LxPeSatState low = state;
    low.x = -26378137.0;
    f.asst.alm.states[9] = low;
    LxPeSatState bad = state;
    bad.sourceKind = 7;
    f.asst.alm.states[10] = bad;
    // Elevations need a place to be seen from, so this comes before the first epoch.
    f.asst.SetReferencePosition();

    LxMeSatAid aid;
    aid.svId = 12;
    aid.rxTimeOffsetS = -0.07;
    aid.rxTimeOffsetUncS = 1e-6;
    aid.doppler = -2e-6;
    aid.dopplerUnc = 1e-8;
    aid.source = 0;
    f.aids.entries[12] = aid;
    LxMeSatAid unmapped;
    // Its number is missing from the A records, while the first figure of the V record still
    // counts two entries.
    unmapped.svId = 55;  // a GLONASS SV of no known slot: counted, not written
    f.aids.entries[55] = unmapped;

    st->OnMeasurements(msmt);
    const std::vector<std::string> m = f.host.Lines('M');
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0],
              "M,2000,1000,0,100,5,00000202,2,-130500,100,1073741824,0,2147483647,1000,"
              "4294967294\n");
    // 0.001 - 0.002 + 86400 = 86399.999 s, so the whole seconds are 86399.
    EXPECT_EQ(m[1].rfind("M,2000,1000,0,100,60,00000222,0,-140000,86399,", 0), 0u) << m[1];
    EXPECT_EQ(f.host.Lines('N'), (std::vector<std::string>{"N,2000,1000,0,100,1,2\n"}));
    const std::vector<std::string> s = f.host.Lines('S');
    ASSERT_EQ(s.size(), 1u);
    // Coordinates are in units of 0.2 m: 26378137 * 5 = 131890685. The other two are ties, 12.5
    // and -12.5, and round down to 12 and -13.
    EXPECT_EQ(s[0], "S,2000,1000,0,100,3,1,131890685,12,-13,0,0,0,1,0\n");
    // Ephemerides and the almanac are both allowed: the SBAS manager is asked
    // for a GEO ephemeris, the almanac for the GPS satellite.
    EXPECT_NE(std::count(f.asst.waas.asked.begin(), f.asst.waas.asked.end(), 40), 0);
    EXPECT_EQ(f.asst.alm.AskedGps(3), 1);
    const std::vector<std::string> a = f.host.Lines('A');
    ASSERT_EQ(a.size(), 1u);
    // The offset becomes a positive range in tenths of a metre: 0.07 s times the speed of light is
    // 20985472.1 m. The uncertainty of 1e-6 s gives 2998 in the same way, and the Dopplers are in
    // units of 1e-12.
    EXPECT_EQ(a[0], "A,2000,2000,0,100,1,12,6,209854721,2998,-2000000,10000\n");
    EXPECT_EQ(f.host.Lines('V'), (std::vector<std::string>{"V,2000,2000,0,100,2,0,1,0,0,0\n"}));
    EXPECT_FALSE(f.host.panics.empty());  // the source kind 7

    // SV 9 went below -10 degrees: it is not asked for again until the LMS
    // passes a multiple of 65536.
    f.asst.alm.asked.clear();
    set.lms = 2000;
    msmt.SetMsmtSet(set, 32);
    st->OnMeasurements(msmt);
    EXPECT_EQ(f.asst.alm.AskedGps(9), 0);
    EXPECT_EQ(f.asst.alm.AskedGps(3), 1);
    // 2000 lies in the first block of 65536 ms and this value opens the second, which lifts the
    // pause for SV 9.
    set.lms = 65536;
    msmt.SetMsmtSet(set, 32);
    f.asst.alm.asked.clear();
    st->OnMeasurements(msmt);
    EXPECT_EQ(f.asst.alm.AskedGps(9), 1);
}

TEST(LxPeSelfTest, navigation_data_records) {
    Fixture f;
    auto st = f.Make();
    // Sets the time of the event, against which the 6 s from the subframe are compared.
    f.time.SetCurrentAsicLms(5000);
    LxMeSubFrame sf;
    sf.svId = 4;
    sf.towS = 6;  // 6000 ms, within 3 s of the event's 5000 ms
    // Only the first word is set; the record still lists all ten, the rest as zeros.
    sf.words[0] = 0x8B;
    st->OnGpsSubframe(sf);
    std::vector<std::string> b = f.host.Lines('B');
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0],
              "B,2000,6000,0,77100,4,1,6,10,0000008b,00000000,00000000,00000000,00000000,"
              "00000000,00000000,00000000,00000000,00000000\n");

    const uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    st->OnSbasMessage(40, 1, 3000, words);  // flagged: not recorded
    st->OnSbasMessage(40, 0, 3000, words);
    b = f.host.Lines('B');
    ASSERT_EQ(b.size(), 2u);
    // The time written is one second after the 3000 given.
    EXPECT_EQ(b[1].rfind("B,2000,4000,0,125100,40,0,3,8,00000001,", 0), 0u) << b[1];

    LxPeMsmtMgr msmt(nullptr);
    const uint32_t strings[3] = {0xA, 0xB, 0xC};
    // Three words are written with a time two seconds after the 7000 given. The 0 before it asks
    // for no check, so the empty measurements do not matter.
    st->OnGlnsString(60, 0, 7000, 0, strings, msmt);
    b = f.host.Lines('B');
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[2], "B,2000,9000,0,73100,60,0,7,3,0000000a,0000000b,0000000c\n");
    // Asked to check its time against a measurement that is not there.
    st->OnGlnsString(60, 1, 7000, 0, strings, msmt);
    // Lines gives everything since the start, so a count still at 3 means that the last string was
    // not recorded.
    EXPECT_EQ(f.host.Lines('B').size(), 3u);
}
