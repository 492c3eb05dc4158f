/*
 * Checks what the assistance hub asks for and how it classifies and times a start. Ephemerides go
 * in through NvDispatch as stored records and a position through the position manager;
 * BuildAsstStatus then sums them up against the clock as request flags, satellite lists and need
 * masks. The startup statistics read the same hub when an event is reported, so a test must add
 * its data and set the host's time before it calls OnEvent.
 */
#include "engine/assistance/LxAsstStatus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/tests/EphTestSupport.h"

namespace {

// The hub keeps pointers to time and kf, so it is declared last and destroyed first. offsetMs
// moves the clock away from toe, and with timeKnown false the clock is left unset.
struct StatusFixture {
    explicit StatusFixture(bool timeKnown = true, int32_t offsetMs = 0) {
        if (timeKnown) {
            broadcast::SetTimeAtToe(time, offsetMs);
        }
        LxPeAsstMgrLinks links;
        links.kf = &kf;
        hub = std::make_unique<LxPeAsstMgr>(&time, links);
    }
    // Takes one broadcast ephemeris and changes only its PRN, so all satellites added this way
    // share the same toe and the same expiry.
    void AddEph(uint8_t prn) {
        hub->NvDispatch(*Record30Entry(0, PackedBroadcast(broadcast::kPrn3, prn)));
    }
    void FreshPosition() {
        const uint32_t ageS = 10;
        hub->GetPosMgr().SetPos({48.1, 11.6, 520.0, 30.0, 40.0}, LxPeAsstPosMgr::FROM_AGPS,
                                LxPeAsstPosMgr::STATIC, nullptr, &ageS, true);
    }
    RecordingEngine engine;
    LxPeTimeManager time;
    FakeKf kf;
    std::unique_ptr<LxPeAsstMgr> hub;
};

// Without time nothing can be judged fresh: all four request flags are set, the lists are empty,
// every GPS need bit is on and the position age is -1. Unused list slots must carry the invalid
// marker too.
TEST(LxPeAsstMgr, without_time_everything_is_asked_for) {
    StatusFixture f(false);
    LxAsstStatus s;
    f.hub->BuildAsstStatus(&s);
    EXPECT_EQ(s.flags, 0x0Fu);
    for (const LxAidList& l : s.lists) {
        EXPECT_EQ(l.count, 0);
    }
    EXPECT_EQ(s.needMask[0], 0xFFFFFFFFu);
    EXPECT_EQ(s.posAgeSec, -1);
    EXPECT_EQ(s.lists[4].source, 4u);
    EXPECT_EQ(s.lists[4].entries[77].expiresSec, LxAidEntry::kInvalid);
    EXPECT_TRUE(f.engine.host.Logged("<lxAid> REQUEST no time 0xf"));
}

TEST(LxPeAsstMgr, five_ephemerides_and_a_fresh_position_ask_for_navigation_data) {
    StatusFixture f;
    for (uint8_t prn = 1; prn <= 5; ++prn) {
        f.AddEph(prn);
    }
    f.FreshPosition();
    LxAsstStatus s;
    f.hub->BuildAsstStatus(&s);
    // The fresh position and the known time take their requests away, which leaves two flags. The
    // log shows the same as {ApNtm}, with the letters asked for in capitals.
    EXPECT_EQ(s.flags, LxAsstStatus::kFlagA | LxAsstStatus::kFlagN);
    ASSERT_EQ(s.lists[0].count, 5);
    EXPECT_EQ(s.lists[0].entries[0].constellation, 0);
    // The clock stands at toe, so age and remaining time are both half of the four-hour fit
    // interval, 7200 s.
    EXPECT_EQ(s.lists[0].entries[0].ageSec, 7200);
    EXPECT_EQ(s.lists[0].entries[0].expiresSec, 7200u);
    // PRN n has bit n - 1. PRNs 1 to 5 clear 0x1F from the full mask, which leaves 0xFFFFFFE0.
    EXPECT_EQ(s.needMask[0], 0xFFFFFFE0u);
    EXPECT_NEAR(s.latDeg, 48.1, 1e-9);
    EXPECT_EQ(s.time.week, broadcast::kWeek);
    EXPECT_NE(s.gpsIode[2], 0);

    f.hub->LogAsstStatus("POS", "CB", s);
    EXPECT_TRUE(f.engine.host.Logged("<lxAid> REQUEST(POS,CB) {ApNtm}"));
    EXPECT_TRUE(f.engine.host.Logged("<lxAid> BE[5] GPS 1 2 3 4 5\n"));
    EXPECT_TRUE(f.engine.host.Logged("<lxAid> need  ffffffe0.7ffff.ffffff.7"));
    EXPECT_TRUE(f.engine.host.Logged("</lxAid>"));
}

// An ephemeris can be listed and asked for at once. With 50 s left the clock is 7150 s past toe,
// and PRN 3 is still in the list while its bit, 1 << 2 = 4, stays set; with 61 s left the bit is
// cleared.
TEST(LxPeAsstMgr, an_ephemeris_about_to_expire_keeps_its_need_bit) {
    const struct {
        uint32_t leftS;
        bool needed;
    } cases[] = {{50, true}, {61, false}};
    for (const auto& c : cases) {
        // Half the four-hour fit interval after toe, less what is left.
        StatusFixture f(true, static_cast<int32_t>(7200 - c.leftS) * 1000);
        f.AddEph(3);
        LxAsstStatus s;
        f.hub->BuildAsstStatus(&s);
        ASSERT_EQ(s.lists[0].count, 1) << c.leftS;
        EXPECT_EQ(s.lists[0].entries[0].expiresSec, c.leftS);
        EXPECT_EQ((s.needMask[0] & 4u) != 0, c.needed) << c.leftS;
    }
}

// The week of toe is known only modulo 1024: the difference to now is the
// nearest one, so that near a week's end an ephemeris whose toe lies early in
// the next week is fresh, and near a rollover too.
TEST(LxPeAsstMgr, an_ephemeris_of_the_next_or_last_week_is_listed_with_its_real_age) {
    // Age is 7200 s plus the time since toe, and the remaining time is 7200 s less it. Toe 800 s
    // ahead gives 6400 and 8000; toe 1800 s ago gives 9000 and 5400. Weeks 2339 and 3363 are both
    // 291 modulo 1024, so the last two rows send the same week field and only the current week
    // tells them apart.
    const struct {
        uint16_t nowWeek;
        uint32_t nowTowS;
        uint32_t toeWeek;
        uint32_t toeS;
        int32_t ageSec;  // half the fit interval plus the time since toe
        uint32_t expiresSec;
    } cases[] = {
        {1590, 604000, 1591, 0, 6400, 8000},     // toe 800 s into the next week
        {2047, 604000, 2048, 0, 6400, 8000},     // and across the rollover of 2019
        {2340, 1000, 2339, 604000, 9000, 5400},  // toe 1800 s before the week began
        {3364, 1000, 3363, 604000, 9000, 5400},
    };
    for (const auto& c : cases) {
        StatusFixture f(false);
        f.time.InitializeWithGpsTime(1000, c.nowWeek, c.nowTowS * 1000, 1000);
        f.time.SetCurrentAsicLms(1000);
        LxPeEphPacked packed = PackedBroadcast(broadcast::kPrn3, 3);
        // The packed fields count in steps of 16 s. The toe values in the table are multiples of
        // 16, for example 604000 / 16 = 37750, so nothing is lost in the division.
        packed.Set(LxPeEphField::kToe, c.toeS / 16);
        packed.Set(LxPeEphField::kToc, c.toeS / 16);
        packed.Set(LxPeEphField::kWeek, c.toeWeek % 1024);
        f.hub->NvDispatch(*Record30Entry(0, packed));
        LxAsstStatus s;
        f.hub->BuildAsstStatus(&s);
        ASSERT_EQ(s.lists[0].count, 1) << c.nowWeek;
        EXPECT_EQ(s.lists[0].entries[0].ageSec, c.ageSec) << c.nowWeek;
        EXPECT_EQ(s.lists[0].entries[0].expiresSec, c.expiresSec) << c.nowWeek;
        // The newest week is reported as broadcast, modulo 1024, not resolved to the full week:
        // for toe week 2048 it is 0.
        EXPECT_EQ(s.newestEphWeek, c.toeWeek % 1024) << c.nowWeek;
    }
}

// Time and position are known in each row, so only the oscillator and the ephemerides decide. Four
// ephemerides with a known oscillator make a hot start; with neither it is cold.
TEST(LxPeStartupStats, the_start_is_classified_from_what_is_known) {
    const struct {
        bool osc;
        uint8_t ephs;
        const char* type;
    } cases[] = {
        {true, 0, "Warm"}, {false, 0, "Cold"}, {true, 4, "Hot"}, {false, 4, "WarmWithAsst"}};
    for (const auto& c : cases) {
        StatusFixture f;  // time known to 1 ms
        f.kf.posAvailable = true;
        if (c.osc) {
            f.hub->GetOscMgr().SetOscOff(1e-7, 100e-9, 0);
        }
        for (uint8_t prn = 1; prn <= c.ephs; ++prn) {
            f.AddEph(prn);
        }
        f.hub->GetStartupStats().OnEvent(0);
        EXPECT_STREQ(LxPeStartupStats::TypeName(f.hub->GetStartupStats().GetType()), c.type);
        EXPECT_TRUE(f.engine.host.Logged(std::string("LXL_Startup Type: ") + c.type +
                                         ",Tim[T],Osc[" + (c.osc ? "T" : "F") + "],Pos[T]"));
    }
}

// Slot i holds the time when i + 1 ephemerides were first present. The first event finds five and
// stamps slots 0 to 4 with 1000 ms; the second finds eight and stamps only slots 5 to 7 with 3000
// ms. Slot 8 stays unset.
TEST(LxPeStartupStats, ephemeris_times_fill_every_count_reached_at_once) {
    StatusFixture f;
    LxPeStartupStats& stats = f.hub->GetStartupStats();
    f.engine.host.nowMs = 1000;
    for (uint8_t prn = 1; prn <= 5; ++prn) {
        f.AddEph(prn);
    }
    stats.OnEvent(8);
    f.engine.host.nowMs = 3000;
    for (uint8_t prn = 6; prn <= 8; ++prn) {
        f.AddEph(prn);
    }
    stats.OnEvent(8);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(stats.GetEphMs(i), 1000u) << i;
    }
    for (uint32_t i = 5; i < 8; ++i) {
        EXPECT_EQ(stats.GetEphMs(i), 3000u) << i;
    }
    EXPECT_EQ(stats.GetEphMs(8), LxPeStartupStats::kUnset);
    // The first event 7 comes while the host's clock still reads 3000 ms; the repeat at 5000 ms
    // must not move it.
    stats.OnEvent(7);
    f.engine.host.nowMs = 5000;
    stats.OnEvent(7);
    EXPECT_EQ(stats.GetCntinMs(), 3000u) << "set once";
}

// Only event 8 is reported, so the lines for the other milestones must say NOT RECEIVED. The three
// ephemerides were all found at 2500 ms, hence the same 2.500 three times.
TEST(LxPeStartupStats, the_report_says_what_never_came) {
    StatusFixture f;
    f.engine.host.nowMs = 2500;
    for (uint8_t prn = 1; prn <= 3; ++prn) {
        f.AddEph(prn);
    }
    f.hub->GetStartupStats().OnEvent(8);
    f.hub->GetStartupStats().Report();
    const RecordingEngineHost& h = f.engine.host;
    EXPECT_TRUE(h.Logged("__REPORT__ Time To CNTIN: [GOOD|BAD] NOT RECEIVED\n"));
    EXPECT_TRUE(h.Logged("__REPORT__ Time To RefPosition: [GOOD|BAD] NOT RECEIVED\n"));
    EXPECT_TRUE(h.Logged("__REPORT__ Time To Three Ephemeris: [GOOD|BAD] 2.500 Seconds\n"));
    EXPECT_TRUE(
        h.Logged("__REPORT__ Time To All Ephemeris: [GOOD|BAD] 2.500,2.500,2.500 Seconds\n"));
}

}  // namespace
