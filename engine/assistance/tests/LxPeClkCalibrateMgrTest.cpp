/*
 * Clock corrections for stored satellite orbits are given to the manager, then applied, aged,
 * placed in a full GPS week and carried through stored text lines. The manager reads the present
 * from the time manager it points to, so the tests set that time first and express each toc as an
 * offset from it. A correction is stored by SetCalibration and judged later, when
 * ApplyCalibrationParameters is asked to change an orbit. The feature bit given at construction
 * decides whether anything is stored.
 */
#include "engine/assistance/LxPeClkCalibrateMgr.h"

#include <gtest/gtest.h>

#include "engine/assistance/tests/EphTestSupport.h"
#include "engine/frame/LxGpsWeek.h"

namespace {

// GPS seconds since week 0, on the same scale as the toc values the records are built from. It is
// the instant the fixture's time manager is set to.
constexpr int64_t kNowS = int64_t{broadcast::kWeek} * 604800 + broadcast::kToeS;

// Members are built in declaration order and destroyed in reverse, so the engine and the time
// outlive the manager that points to the time.
struct CalFixture {
    CalFixture() { broadcast::SetTimeAtToe(time); }
    // Splits an absolute toc into week and second of week. The week stays a full one here; a test
    // that needs a ten-bit week reduces it itself.
    LxPeClkCalibration Record(uint8_t number, int64_t tocGpsS) const {
        LxPeClkCalibration r;
        r.constellation = 0;
        r.number = number;
        r.week = static_cast<uint32_t>(tocGpsS / 604800);
        r.tocS = static_cast<uint32_t>(tocGpsS % 604800);
        r.af0 = -321;
        r.af1 = 12;
        return r;
    }
    RecordingEngine engine;
    LxPeTimeManager time;
    LxPeClkCalibrateMgr mgr{&time, LxPeClkCalibrateMgr::kFeatureBit};
};

// The file's first epoch is now minus its age. In the first case that is now - 259201 and the toc
// is now - 255601, 3600 s into the file; in the fifth the toc lies 1 s before the first epoch and
// is refused. A lead of exactly 7200 s is still accepted.
TEST(LxPeClkCalibrateMgr, a_correction_applies_only_to_a_file_old_enough_and_not_too_far_ahead) {
    const struct {
        const char* what;
        int64_t tocFromNowS;
        uint32_t fileAgeS;
        uint32_t ura;
        bool applied;
    } cases[] = {
        {"3 days 1 s into the file, 1 h after its first epoch", -(259201 - 3600), 259201, 1, true},
        {"the same with a file 2 days old", -(172800 - 3600), 172800, 1, false},
        {"toc 2 h after now", 7200, 259201, 1, true},
        {"toc 2 h 1 s after now", 7201, 259201, 1, false},
        {"correction older than the file", -259202, 259201, 1, false},
        {"URA index 15", -3600, 259201, 15, false},
    };
    for (const auto& c : cases) {
        CalFixture f;
        f.mgr.SetCalibration(f.Record(5, kNowS + c.tocFromNowS));
        LxGpsEphRaw orbit;
        // The orbit counts satellites from 0 and the calibration from 1, so index 4 is number 5.
        orbit.svIndex = 4;
        orbit.ura = c.ura;
        // Differs from the record's -321, so an orbit changed despite a refusal would show.
        orbit.af0 = 1;
        const bool applied = f.mgr.ApplyCalibrationParameters(0, &orbit, kNowS, c.fileAgeS);
        EXPECT_EQ(applied, c.applied) << c.what;
        EXPECT_EQ(orbit.af0, c.applied ? -321 : 1) << c.what;
        EXPECT_EQ(orbit.ura, c.applied ? 2u : c.ura) << c.what;
        // The week is reported as nonzero once a record has been applied; storing one is not
        // enough.
        EXPECT_EQ(f.mgr.GetCalibrationWeek(0, 5) != 0, c.applied) << c.what;
    }
}

// 700 + 1024 = 1724 lies 134 weeks from 1590, while 700 itself lies 890 weeks away, so the nearer
// reading wins.
TEST(LxPeClkCalibrateMgr, a_week_below_1024_is_one_rollover_later) {
    CalFixture f;
    LxPeClkCalibration r = f.Record(3, kNowS);
    r.week = 700;
    f.mgr.SetCalibration(r);
    LxGpsEphRaw orbit;
    orbit.svIndex = 2;
    // now lies in week 1590: 1724 is far in the future and refused, but the
    // week reported with an applied record is the full one.
    EXPECT_FALSE(f.mgr.ApplyCalibrationParameters(0, &orbit, kNowS, 400000));
    EXPECT_EQ(f.mgr.GetCalibration(0, 3)->FullWeek(broadcast::kWeek), 1724u);
}

TEST(LxPeClkCalibrateMgr, a_ten_bit_week_is_placed_against_the_time_now) {
    const struct {
        uint32_t nowWeek;
        uint32_t nowTowS;
        int64_t ageS;
    } cases[] = {
        {2340, 100000, 3600},  // 2024: week 292 is 2340, not 1316
        {3364, 100000, 3600},  // past the second rollover
        {2048, 1000, 3600},    // toc in week 2047 (1023), now in week 2048 (0)
        {2560, 1000, 7200},    // toc in week 2559 (511), now in 2560 (512)
    };
    for (const auto& c : cases) {
        RecordingEngine engine;
        LxPeTimeManager time;
        // Time is set at local millisecond 1000 and the current count is 1000 too, so no time has
        // passed and the ages come out exact.
        time.InitializeWithGpsTime(1000, static_cast<uint16_t>(c.nowWeek), c.nowTowS * 1000, 1000);
        time.SetCurrentAsicLms(1000);
        LxPeClkCalibrateMgr mgr{&time, LxPeClkCalibrateMgr::kFeatureBit};
        const int64_t tocGpsS = int64_t{c.nowWeek} * 604800 + c.nowTowS - c.ageS;
        LxPeClkCalibration r;
        r.constellation = 0;
        r.number = 4;
        // Drops the rollover count, which the manager has to restore. For the third case the toc
        // is 2600 s before week 2048 begins, thus week 2047, sent as 1023.
        r.week = static_cast<uint32_t>(tocGpsS / 604800) % 1024;
        r.tocS = static_cast<uint32_t>(tocGpsS % 604800);
        mgr.SetCalibration(r);
        EXPECT_EQ(mgr.GetCalibrationAge(0, 4), c.ageS) << c.nowWeek;
        EXPECT_EQ(mgr.GetCalibration(0, 4)->FullWeek(time.ReferenceWeek()),
                  static_cast<uint32_t>(tocGpsS / 604800))
            << c.nowWeek;
    }
    // Without a time the build pivot places it: never before the build.
    LxPeClkCalibration r;
    r.week = 292;
    EXPECT_GE(r.FullWeek(kLxNoReferenceWeek), lxtime_PivotWeek());
    EXPECT_EQ(r.FullWeek(kLxNoReferenceWeek) % 1024, 292u);
    r.week = 2340;
    EXPECT_EQ(r.FullWeek(kLxNoReferenceWeek), 2340u) << "a full week stays";
}

TEST(LxPeClkCalibrateMgr, without_the_feature_nothing_is_stored) {
    CalFixture f;
    LxPeClkCalibrateMgr off(&f.time, 0);
    off.SetCalibration(f.Record(5, kNowS));
    EXPECT_EQ(off.GetCalibration(0, 5), nullptr);
    EXPECT_TRUE(f.engine.host.Logged("XeoCalibrate(GPS,5) disabled"));
    LxPeClkCalibration other = f.Record(5, kNowS);
    // The feature is on in this manager, so the refusal comes from the constellation alone.
    other.constellation = 2;
    f.mgr.SetCalibration(other);
    EXPECT_EQ(f.mgr.GetCalibration(2, 5), nullptr);
}

TEST(LxPeClkCalibrateMgr, stored_records_round_trip_and_stale_ones_are_not_held) {
    CalFixture f;
    f.mgr.SetCalibration(f.Record(5, kNowS - 3600));
    // Eight days old: it may be dropped on writing or on reading, and the test accepts either, as
    // long as the reader does not hold it.
    f.mgr.SetCalibration(f.Record(9, kNowS - 8 * 86400));
    RecordingSink sink;
    f.mgr.WriteNv(&sink);
    LxPeClkCalibrateMgr read(&f.time, LxPeClkCalibrateMgr::kFeatureBit);
    LxSlogReader reader;
    uint32_t line = 1;
    for (const std::string& text : sink.lines) {
        // A line that yields no entry gives null and is passed over; the check for satellite 5
        // below proves that at least one was read.
        if (SysLogEntry* entry = reader.ParseLine(text.c_str(), line++)) {
            EXPECT_EQ(read.ReadNv(*entry), 1);
        }
    }
    ASSERT_NE(read.GetCalibration(0, 5), nullptr);
    EXPECT_EQ(read.GetCalibration(0, 5)->af0, -321);
    EXPECT_EQ(read.GetCalibrationAge(0, 5), 3600);
    EXPECT_EQ(read.GetCalibration(0, 9), nullptr) << "8 days old";
    read.Reset();
    EXPECT_EQ(read.GetCalibration(0, 5), nullptr);
}

}  // namespace
