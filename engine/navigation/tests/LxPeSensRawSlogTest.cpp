/*
 * Tests of the converter between a set of raw sensor samples and system log record 43. Most write
 * a set or a hand-built entry into a recording sink, read the lines back as an entry and feed that
 * to FromSlog. They pin the byte layout, the values kept for each sample type, and that a refused
 * record leaves the caller's set as it was. The captured log shows which refusals also raise a
 * panic or a message.
 */
#include "engine/navigation/LxPeSensRawSlog.h"

#include <gtest/gtest.h>

#include "engine/frame/SysLogEntry.h"
#include "engine/frame/tests/SlogTestSupport.h"
#include "engine/navigation/tests/SensTestSupport.h"

TEST(LxPeSensRawSlog, record_43_round_trips_with_the_values_of_each_type) {
    SensLogCapture log;
    LxPeSensRawSample samples[] = {
        {0, 1000, {1.5f, -2.25f, 9.75f}},  {1, 1001, {30.0f, -4.0f, 12.5f}},
        {2, 1002, {0.1f, 0.2f, 0.3f}},     {3, 1003, {271.5f, 0.0f, 0.0f}},
        {4, 1004, {1013.25f, 0.0f, 0.0f}}, {5, 1005, {120.0f, 0.0f, 0.0f}},
    };
    LxPeSensRawSet set{6, 6, samples};
    RecordingSink sink;
    ASSERT_EQ(LxPeSensRawSlog(&set).ToSlog(&sink, 0), 1);
    auto entry = ReadBack(sink.lines);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetType(), 43u);
    EXPECT_EQ(entry->GetVersion(), 1u);
    // count, then 5-byte heads, 12 value bytes for types 0-2 and 4 for type 3.
    EXPECT_EQ(entry->GetLength() - entry->GetCursor(), 1 + 6 * 5 + 3 * 12 + 4);

    LxPeSensRawSample back[8] = {};
    // The set has room for 8 and starts with count 0, so the 6 checked below must come from the
    // record.
    LxPeSensRawSet restored{0, 8, back};
    ASSERT_EQ(LxPeSensRawSlog(&restored).FromSlog(*entry), 1);
    ASSERT_EQ(restored.count, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(back[i].type, samples[i].type);
        EXPECT_EQ(back[i].time, samples[i].time);
    }
    EXPECT_FLOAT_EQ(back[0].values[2], 9.75f);
    EXPECT_FLOAT_EQ(back[1].values[1], -4.0f);
    EXPECT_FLOAT_EQ(back[3].values[0], 271.5f);
    // Barometer and altitude samples carry no value in the record.
    EXPECT_FLOAT_EQ(back[4].values[0], 0.0f);
    EXPECT_TRUE(log.host.panics.empty());
}

TEST(LxPeSensRawSlog, reader_refuses_more_samples_than_the_set_holds) {
    SensLogCapture log;
    LxPeSensRawSample samples[3] = {{0, 1, {1, 2, 3}}, {0, 2, {1, 2, 3}}, {0, 3, {1, 2, 3}}};
    LxPeSensRawSet set{3, 3, samples};
    RecordingSink sink;
    ASSERT_EQ(LxPeSensRawSlog(&set).ToSlog(&sink, 1), 1);
    auto entry = ReadBack(sink.lines);
    ASSERT_NE(entry, nullptr);
    LxPeSensRawSample back[2] = {};
    LxPeSensRawSet small{0, 2, back};
    EXPECT_EQ(LxPeSensRawSlog(&small).FromSlog(*entry), 0);
    // The first two samples would have fitted, yet nothing is stored: the count is held against
    // the capacity before any sample is copied.
    EXPECT_EQ(small.count, 0);
    EXPECT_EQ(back[0].time, 0u);
    EXPECT_TRUE(log.Has("11: OVERFLOW\n"));
}

TEST(LxPeSensRawSlog, reader_refuses_later_versions_and_short_records) {
    SensLogCapture log;
    LxPeSensRawSample back[4] = {};
    LxPeSensRawSet set{0, 4, back};

    SysLogEntry later;
    later.Open(43, 2);
    // The body is a plain count of zero, so the version alone is the ground for refusal.
    later.PutU8(0);
    RecordingSink laterSink;
    ASSERT_GT(later.Write(&laterSink), 0);
    EXPECT_EQ(LxPeSensRawSlog(&set).FromSlog(*ReadBack(laterSink.lines)), 0);

    // Two samples announced, the second one cut inside its values.
    SysLogEntry shortEntry;
    shortEntry.Open(43, 1);
    shortEntry.PutU8(2);
    shortEntry.PutU8(3);
    shortEntry.PutU32(10);
    shortEntry.PutF32(5.0f);
    shortEntry.PutU8(0);
    shortEntry.PutU32(11);
    // A type 0 sample needs three floats and gets one. The complete type 3 sample ahead of it must
    // not reach the set either, which the zero time in back[0] shows.
    shortEntry.PutF32(1.0f);
    RecordingSink sink;
    ASSERT_GT(shortEntry.Write(&sink), 0);
    EXPECT_EQ(LxPeSensRawSlog(&set).FromSlog(*ReadBack(sink.lines)), 0);
    EXPECT_EQ(set.count, 0);
    EXPECT_EQ(back[0].time, 0u);
    EXPECT_TRUE(log.host.panics.empty());
}

TEST(LxPeSensRawSlog, wrong_type_or_version_raises_the_assertion) {
    SensLogCapture log;
    LxPeSensRawSample back[1] = {};
    LxPeSensRawSet set{0, 1, back};
    SysLogEntry other;
    other.Open(42, 1);
    EXPECT_EQ(LxPeSensRawSlog(&set).FromSlog(other), 0);
    // A wrong type raises a panic, unlike the later version and the short record above, which are
    // refused without one.
    EXPECT_EQ(log.host.panics.size(), 1u);
    RecordingSink sink;
    EXPECT_EQ(LxPeSensRawSlog(&set).ToSlog(&sink, 2), 0);
    EXPECT_TRUE(sink.lines.empty());
}
