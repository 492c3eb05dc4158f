/*
 * Writes fix records to a recording sink, rebuilds a log entry from the captured lines and parses
 * it into a second record, once for each supported version. It also checks what is refused and
 * how. A recording engine collects panics, which separates a caller's mistake, an unknown version
 * on writing, from bad stored data, which must be turned down quietly.
 */
#include "engine/navigation/LxPeKfFixRecord.h"

#include <gtest/gtest.h>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/tests/SlogTestSupport.h"

namespace {

LxPeKfFixRecord Sample() {
    LxPeKfFixRecord r;
    r.kind = 2;
    r.lms = 123456;
    r.latDeg = 37.25;
    r.lonDeg = 127.5;
    r.altM = 41.5;
    r.svsUsed = 9;
    for (int i = 0; i < 8; ++i) {
        // The eight masks differ, from 0x100 to 0x107, so a shifted index or a lost entry shows up
        // when the last one is read back.
        r.svMasks[i] = 0x100u + i;
    }
    r.clockBiasS = 1.5e-4;
    r.accuracyM = 12.0;
    r.gpsWeek = 2400;
    r.gpsTowS = 345600.125;
    r.year = 2026;
    r.month = 12;
    r.day = 26;
    r.hour = 20;
    r.minute = 14;
    r.utcSeconds = 38.5;
    r.timeUncertainty = 0.001;
    return r;
}

}  // namespace

// Version 1 carries no date or time. After reading it, the week, the time of week and the minute
// are 0, and the time uncertainty is 4294967295, the largest unsigned 32-bit value, so it cannot
// pass for a precise time.
TEST(LxPeKfFixRecord, versions_read_back) {
    struct Case {
        uint32_t version;
        bool dated;
    } cases[] = {{0, true}, {2, true}, {1, false}};
    for (const Case& c : cases) {
        RecordingEngine engine;
        RecordingSink sink;
        LxPeKfFixRecord out = Sample();
        ASSERT_EQ(out.ToSlog(&sink, c.version), 1);
        auto entry = ReadBack(sink.lines);
        ASSERT_NE(entry, nullptr);
        LxPeKfFixRecord in;
        ASSERT_EQ(in.FromSlog(*entry), 1);
        EXPECT_EQ(in.kind, 2);
        EXPECT_EQ(in.lms, 123456u);
        EXPECT_DOUBLE_EQ(in.lonDeg, 127.5);
        EXPECT_EQ(in.svsUsed, 9);
        EXPECT_EQ(in.svMasks[7], 0x107u);
        EXPECT_DOUBLE_EQ(in.accuracyM, 12.0);
        EXPECT_EQ(in.gpsWeek, c.dated ? 2400 : 0);
        EXPECT_DOUBLE_EQ(in.gpsTowS, c.dated ? 345600.125 : 0.0);
        EXPECT_EQ(in.minute, c.dated ? 14 : 0);
        EXPECT_DOUBLE_EQ(in.timeUncertainty, c.dated ? 0.001 : 4294967295.0);
        EXPECT_TRUE(engine.host.panics.empty());
    }
}

TEST(LxPeKfFixRecord, bad_versions_and_replay_flag) {
    RecordingEngine engine;
    RecordingSink sink;
    LxPeKfFixRecord r = Sample();
    EXPECT_EQ(r.ToSlog(&sink, 3), 0);
    EXPECT_EQ(engine.host.panics.size(), 1u);
    r.replay = 1;
    // Version 2 is valid, so the replay flag alone is what stops the write.
    EXPECT_EQ(r.ToSlog(&sink, 2), 0);
    EXPECT_TRUE(sink.lines.empty());

    SysLogEntry other;
    other.Open(LxPeKfFixRecord::kType, 3);
    LxPeKfFixRecord in;
    EXPECT_EQ(in.FromSlog(other), 0);

    // A stored record marked as a replay, or cut short, is refused without
    // stopping the engine and leaves the target as it was.
    RecordingEngine reader;
    for (bool cut : {false, true}) {
        SysLogEntry stored;
        stored.Open(LxPeKfFixRecord::kType, 1);
        // In the cut case the replay mark is 0, so that only the missing rest of the record can
        // cause the refusal.
        stored.PutU8(cut ? 0 : 1);
        stored.PutU8(2);
        stored.PutU32(1000);
        RecordingSink lines;
        stored.Write(&lines);
        std::unique_ptr<SysLogEntry> back = ReadBack(lines.lines);
        ASSERT_NE(back, nullptr);
        // The target starts out filled, so a parser that stored fields before finding the fault
        // would leave 1000 here in place of 123456.
        LxPeKfFixRecord target = Sample();
        EXPECT_EQ(target.FromSlog(*back), 0) << cut;
        EXPECT_EQ(target.lms, Sample().lms) << cut;
    }
    EXPECT_TRUE(reader.host.panics.empty());
}
