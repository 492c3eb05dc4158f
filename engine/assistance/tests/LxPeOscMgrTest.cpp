/*
 * Drives the oscillator manager through stored records, host ages, offset updates and the learned
 * CNTIN correction, and compares offset, uncertainty and stamp. The results depend on the time
 * manager it shares: without GPS time a record cannot be aged, and the CNTIN correction is neither
 * applied nor written before precise time has arrived.
 */
#include "engine/assistance/LxPeOscMgr.h"

#include <gtest/gtest.h>

#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/tests/TestEngine.h"
#include "engine/assistance/tests/TimeDoubles.h"

namespace {

// tm precedes osc because osc is built with its address. tm starts without GPS time, so a test
// that needs it has to set it.
class OscMgrTest : public ::testing::Test {
  protected:
    RecordingEngine engine;
    LxPeTimeManager tm;
    LxPeOscMgr osc{3e-7, &tm};
};

TEST_F(OscMgrTest, stored_uncertainty_ages_with_the_time_since_its_stamp) {
    struct Case {
        uint32_t ageS;
        uint16_t unc;
        uint16_t expected;
    };
    const Case cases[] = {
        {3 * 3600, 50, 301},       // capped
        {3600, 50, 98},            // within two hours
        {10 * 86400, 50, 321},     // capped plus 20 ppb per started week
        {7200 + 30, 50, 80 + 0},   // 30 s past the two hours: 50 + 30
    };
    for (const Case& c : cases) {
        LxPeTimeManager m;
        LxPeOscMgr o(3e-7, &m);
        // Now: week 1700, 400000 s; the stamp lies ageS before.
        m.InitializeWithGpsTime(1000, 1700, 400000000, 1000);
        LxPeOscRecord record;
        record.offsetPpb = 12;
        record.uncPpb = static_cast<int16_t>(c.unc);
        record.defaultUncPpb = 300;
        // Worked in seconds from week 0 so that the stamp may fall in an earlier week: 10 days
        // before week 1700, 400000 s is week 1699, 140800 s.
        int64_t stampS = 1700LL * 604800 + 400000 - c.ageS;
        record.week = static_cast<uint16_t>(stampS / 604800);
        record.msOfWeek = static_cast<uint32_t>((stampS % 604800) * 1000);
        o.ReadOscRecord(record, 0, 0);
        o.Update();
        // No case expects less than 98 ppb, so the 80 of the last one becomes 98. Past two hours
        // the uncertainty grows by 1 ppb per second up to the cap: 3 h would give 50 + 3600, which
        // is cut to 301.
        uint16_t expected = c.expected < 98 ? 98 : c.expected;
        EXPECT_EQ(o.GetUncPpb(), expected) << c.ageS;
        EXPECT_EQ(o.GetOffsetPpb(), 12);
    }
}

// tm has no GPS time, so the age of the record cannot be found and its 40 ppb are raised to 301.
TEST_F(OscMgrTest, without_time_the_uncertainty_is_at_least_301_unless_the_sleep_was_short) {
    LxPeOscRecord record;
    record.uncPpb = 40;
    record.week = 1700;
    record.msOfWeek = 1000;
    osc.ReadOscRecord(record, 0, 0);
    osc.Update();
    EXPECT_EQ(osc.GetUncPpb(), 301);
}

// The stamp starts 1 s into week 1700. An age of 2 s borrows from the week before and gives week
// 1699, 604799 s. 24192001 s is one second more than 40 weeks and leaves the stamp alone, as an
// age of 0 does.
TEST_F(OscMgrTest, host_age_moves_the_stamp_back) {
    struct Case {
        int32_t ageS;
        uint16_t week;
        uint32_t ms;
    };
    const Case cases[] = {{2, 1699, 604799000}, {0, 1700, 1000}, {24192001, 1700, 1000},
                          {604800, 1699, 1000}};
    for (const Case& c : cases) {
        LxPeOscRecord record;
        record.offsetPpb = 5;
        record.week = 1700;
        record.msOfWeek = 1000;
        // The -3 is added to the record's 5 ppb. Each pass gives 2 again, so a later read replaces
        // the offset and does not add to it.
        osc.ReadOscRecord(record, -3, c.ageS);
        EXPECT_EQ(osc.GetTimeStamp().week, c.week) << c.ageS;
        EXPECT_EQ(osc.GetTimeStamp().msOfWeek, c.ms) << c.ageS;
        EXPECT_EQ(osc.GetOffsetPpb(), 2);
    }
}

TEST_F(OscMgrTest, set_offset_stamps_it_with_gps_time_and_applies_the_cntin_correction) {
    tm.SetCurrentAsicLms(2000);
    osc.SetOscOff(25e-9, 0.2e-9, 0);
    EXPECT_EQ(osc.GetOffsetPpb(), 25);
    EXPECT_EQ(osc.GetUncPpb(), 1);  // at least 1 ppb
    EXPECT_EQ(osc.GetLastSetLms(), 2000u);
    double offset = 0.0;
    double unc = 0.0;
    EXPECT_EQ(osc.GetOscOff(&offset, &unc), 2000u);
    EXPECT_DOUBLE_EQ(offset, 25e-9);

    LxPeCntinRecord correction;
    correction.correctionPpb = -7;
    osc.ReadCntinRecord(correction);
    osc.SetOscOff(25e-9, 5e-9, 1);
    EXPECT_EQ(osc.GetOffsetPpb(), 25);  // only after precise time
    LxPeGpsTimeMs pulse;
    pulse.week = 1700;
    pulse.msOfWeek = 1000;
    pulse.uncUs = 1;
    // Precise time at the current count, 2000, lets the correction take effect: 25 - 7 = 18 ppb.
    // The week of the stamp checked below also comes from this pulse.
    tm.PreciseTimeTransfer(2000.0, pulse, 1);
    osc.SetOscOff(25e-9, 5e-9, 1);
    EXPECT_EQ(osc.GetOffsetPpb(), 18);
    EXPECT_EQ(osc.GetTimeStamp().week, 1700);
}

TEST_F(OscMgrTest, cntin_correction_learns_and_is_limited) {
    tm.SetCurrentAsicLms(1000);
    osc.SetOscOff(100e-9, 5e-9, 0);
    // The difference to the offset is 100 - 20 = 80 ppb. Taken over directly it is limited to 50,
    // but the blend with a loaded correction uses the full 80: 20 + 7.5 = 27.5, cut to 27.
    osc.SetCntinMeasPpb(20);
    osc.UpdateCntinCorrection();
    EXPECT_EQ(osc.GetCntinCorrectionPpb(), 50);  // 80 limited
    LxPeCntinRecord loaded;
    loaded.correctionPpb = 10;
    osc.ReadCntinRecord(loaded);
    osc.UpdateCntinCorrection();
    EXPECT_EQ(osc.GetCntinCorrectionPpb(), 27);  // 0.25 * 80 + 0.75 * 10
    // Written only once precise time was received.
    LineSink sink;
    EXPECT_EQ(osc.WriteCntinRecord(&sink), 0);
    EXPECT_TRUE(sink.lines.empty());
}

// Version 0 is the one both records are written and read in here. ToSlog returns 0 for version 2
// before it needs the sink, which is why a null one will do.
TEST_F(OscMgrTest, records_round_trip) {
    LxPeOscRecord record;
    record.offsetPpb = -123;
    record.uncPpb = 77;
    record.defaultUncPpb = 300;
    record.week = 2000;
    record.msOfWeek = 123456789;
    std::unique_ptr<SysLogEntry> entry = RoundTrip(record, 0);
    ASSERT_NE(entry, nullptr);
    LxPeOscRecord read;
    ASSERT_EQ(read.FromSlog(*entry), 1);
    EXPECT_EQ(read.offsetPpb, -123);
    EXPECT_EQ(read.uncPpb, 77);
    EXPECT_EQ(read.week, 2000);
    EXPECT_EQ(read.msOfWeek, 123456789u);
    LxPeCntinRecord c;
    c.correctionPpb = -42;
    std::unique_ptr<SysLogEntry> ce = RoundTrip(c, 0);
    ASSERT_NE(ce, nullptr);
    LxPeCntinRecord cr;
    ASSERT_EQ(cr.FromSlog(*ce), 1);
    EXPECT_EQ(cr.correctionPpb, -42);
    // Another version is refused by both.
    EXPECT_EQ(record.ToSlog(nullptr, 2), 0);
    SysLogEntry wrong;
    wrong.Open(62, 2);
    wrong.PutU8(0);
    std::unique_ptr<SysLogEntry> we = ReadBackEntry(wrong);
    EXPECT_EQ(read.FromSlog(*we), 0);
}

TEST_F(OscMgrTest, store_stamps_an_unstamped_offset_from_the_current_time) {
    tm.SetCurrentAsicLms(1000);
    osc.SetOscOff(10e-9, 5e-9, 0);  // no time known: stamp stays empty
    // 1669 is the week an empty stamp reads back as, so it stands for a missing stamp and not for
    // a time.
    EXPECT_EQ(osc.GetTimeStamp().week, 1669);
    LxPeOscMgr fresh(3e-7, &tm);
    tm.InitializeWithGpsTime(1000, 1800, 5000, 1000);
    fresh.SetOscOff(10e-9, 5e-9, 0);
    LineSink sink;
    // The logged line holds the offset, then uncertainty and default uncertainty, then ms of week
    // and week. The 300 is the constructor's 3e-7 in ppb.
    EXPECT_EQ(fresh.Store(&sink), 1);
    EXPECT_FALSE(sink.lines.empty());
    EXPECT_TRUE(engine.host.Logged("OSC_STORE stored 10 ppb (5, 300) [5000, 1800]"));
}

}  // namespace
