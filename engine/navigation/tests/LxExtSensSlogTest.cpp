/*
 * Checks how a sensor record is written to system log lines and read back. Blank builds a zeroed
 * record with a plain header and RoundTrip sends it through a writer, a recording sink, ReadBack
 * and a reader, so a test compares the record it filled with the one that came out. Other tests
 * build an entry by hand to reach contents the writer would refuse, or pack a written line into
 * playback records and decode it. A RecordingEngine gathers the log text and panics that the code
 * under test raises, which is how refusals are told apart.
 */
#include "engine/navigation/LxExtSensSlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/frame/SysLogEntry.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/tests/SlogTestSupport.h"

namespace {

// The stamps run 0, 10, 20 and so on, so sample 1 can be recognised by its stamp of 10. A stamp is
// set for each counted sample, so count must stay within what the record holds.
LxExtSensData Blank(uint32_t type, int16_t count) {
    LxExtSensData r;
    std::memset(r.bytes, 0, sizeof(r.bytes));
    lxsens::SetType(r, type);
    lxsens::SetHeaderKind(r, lxsens::kHeaderKindPlain);
    lxsens::SetCount(r, count);
    for (int16_t s = 0; s < count; ++s) {
        lxsens::SetStamp(r, s, static_cast<int16_t>(s * 10));
    }
    return r;
}

// False means the writer did not return 1, the lines gave no entry, or the reader did not return
// 1. Callers assert the result before looking at out, which holds a full record only on success.
bool RoundTrip(const LxExtSensData& in, uint32_t version, LxExtSensData* out) {
    RecordingSink sink;
    LxExtSensSlog writer(&in);
    if (writer.LogToSlog(&sink, version) != 1) {
        return false;
    }
    auto entry = ReadBack(sink.lines);
    if (entry == nullptr) {
        return false;
    }
    LxExtSensSlog reader(out);
    return reader.ReadFromSlog(*entry) == 1;
}

// Found by fuzzing the stored records: a sensor record of an unknown version
// stopped the engine; it is refused and counted.
TEST(LxExtSensSlog, an_unknown_version_is_refused_and_counted) {
    for (uint32_t version : {0u, 3u, 200u}) {
        RecordingEngine engine;
        SysLogEntry entry;
        entry.Open(LxExtSensSlog::kType, version);
        // Two bytes stand before the samples, and the second is the sample count. With a count of
        // 0 the entry needs no samples, which leaves the version as the reason for the refusal.
        entry.PutU8(0);
        entry.PutU8(0);
        RecordingSink sink;
        entry.Write(&sink);
        auto back = ReadBack(sink.lines);
        ASSERT_NE(back, nullptr) << version;
        LxExtSensData out;
        LxExtSensSlog reader(&out);
        // The counter belongs to the class and keeps growing through this loop, so the test
        // compares it with its value just before the read.
        const uint32_t refusedBefore = SysLogEntry::RefusedReads();
        EXPECT_EQ(reader.ReadFromSlog(*back), 0) << version;
        EXPECT_EQ(SysLogEntry::RefusedReads(), refusedBefore + 1) << version;
        EXPECT_TRUE(engine.host.panics.empty()) << version;
    }
}

}  // namespace

TEST(LxExtSensSlog, gyro_accuracy_by_version) {
    struct Case {
        uint32_t version;
        // Version 1 does not carry the accuracy: the 0.5 written comes back as 100. Version 2
        // keeps it. A 0 given to the writer is accepted and keeps the accuracy too, although an
        // entry stored with version 0 is refused by the reader.
        float accuracy;
    } cases[] = {{1, 100.0f}, {2, 0.5f}, {0, 0.5f}};
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxExtSensData in = Blank(4, 2);
        lxsens::SetF32(in, 0, 8, 1.25f);
        lxsens::SetF32(in, 1, 8, -2.5f);
        lxsens::SetF32(in, 1, 40, 0.5f);
        LxExtSensData out;
        ASSERT_TRUE(RoundTrip(in, c.version, &out)) << c.version;
        EXPECT_EQ(lxsens::Type(out), 4u);
        EXPECT_EQ(lxsens::Count(out), 2);
        EXPECT_EQ(lxsens::Stamp(out, 1), 10);
        EXPECT_FLOAT_EQ(lxsens::F32(out, 1, 8), -2.5f);
        EXPECT_FLOAT_EQ(lxsens::F32(out, 1, 40), c.accuracy) << c.version;
        EXPECT_EQ(lxsens::HeaderKind(out), lxsens::kHeaderKindPlain);
    }
}

TEST(LxExtSensSlog, value_types_read_back) {
    RecordingEngine engine;
    struct Case {
        uint32_t type;
    } cases[] = {{9}, {8}, {10}, {13}, {17}, {21}, {6}};
    for (const Case& c : cases) {
        LxExtSensData in = Blank(c.type, 2);
        for (uint32_t s = 0; s < 2; ++s) {
            // Each slot gets its own value, so a swapped offset or sample shows up: offset 8 holds
            // 12 in sample 0 and 13 in sample 1, and offset 16 holds 24 and 25.
            for (uint32_t off = 8; off <= 64; off += 8) {
                // For types 9 and 10 the slot at 32 stays zero from Blank. The comparison below
                // still visits it, so it must read back as zero.
                if ((c.type != 9 && c.type != 10) || off != 32) {
                    lxsens::SetF64(in, s, off, 1.5 * off + s);
                }
            }
            if (c.type == 10) {
                lxsens::SetU32(in, s, 72, 2);
            }
            // These narrower writes go over the doubles laid down above, so they have to come
            // after that loop. Sample 1 then holds 3.5 + 1 = 4.5 at offset 8.
            if (c.type == 13 || c.type == 6) {
                lxsens::SetF32(in, s, 8, 3.5f + s);
                lxsens::SetF32(in, s, 40, 0.25f);
            }
            if (c.type == 17) {
                lxsens::SetS16(in, s, 8, static_cast<int16_t>(3 + s));
            }
            if (c.type == 21) {
                lxsens::SetU8(in, s, 8, 15);
                lxsens::SetU32(in, s, 12, 0x12345u);
                lxsens::SetF32(in, s, 40, 7.0f);
            }
        }
        LxExtSensData out;
        ASSERT_TRUE(RoundTrip(in, 2, &out)) << c.type;
        // Every field the record keeps for its type comes back.
        const LxExtSensData& expect = in;
        // These four types are checked field by field. The doubles left at their other offsets are
        // filler that is not compared.
        if (c.type == 13 || c.type == 6 || c.type == 17 || c.type == 21) {
            if (c.type == 13) {
                EXPECT_FLOAT_EQ(lxsens::F32(out, 1, 8), 4.5f);
                EXPECT_FLOAT_EQ(lxsens::F32(out, 1, 40), 0.25f);
            } else if (c.type == 6) {
                EXPECT_FLOAT_EQ(lxsens::F32(out, 1, 8), 4.5f);
                // For type 6 the 0.25 written at offset 40 is not kept, so it reads back as 0,
                // unlike type 13 with the same input.
                EXPECT_FLOAT_EQ(lxsens::F32(out, 1, 40), 0.0f);
            } else if (c.type == 17) {
                EXPECT_EQ(lxsens::S16(out, 1, 8), 4);
            } else {
                EXPECT_EQ(lxsens::U8(out, 1, 8), 15);
                EXPECT_EQ(lxsens::U32(out, 1, 12), 0x12345u);
                EXPECT_FLOAT_EQ(lxsens::F32(out, 1, 40), 7.0f);
            }
            continue;
        }
        for (uint32_t s = 0; s < 2; ++s) {
            for (uint32_t off = 8; off <= 64; off += 8) {
                EXPECT_DOUBLE_EQ(lxsens::F64(out, s, off), lxsens::F64(expect, s, off))
                    << c.type << " " << off;
            }
        }
        if (c.type == 10) {
            EXPECT_EQ(lxsens::U32(out, 1, 72), 2u);
        }
    }
}

TEST(LxExtSensSlog, dated_record_reads_back_with_its_header) {
    RecordingEngine engine;
    LxExtSensData in = Blank(15, 1);
    lxsens::SetHeaderKind(in, lxsens::kHeaderKindDated);
    // The six values all differ, so two date fields stored in the wrong order cannot pass.
    const uint16_t date[6] = {2026, 12, 26, 20, 14, 59};
    for (int i = 0; i < 6; ++i) {
        lxsens::SetDateField(in, i, date[i]);
    }
    lxsens::SetMillisecond(in, 321);
    lxsens::SetSpare32(in, 0xABCDu);
    lxsens::SetF32(in, 0, 8, 270.0f);
    lxsens::SetF32(in, 0, 40, 2.0f);
    LxExtSensData out;
    ASSERT_TRUE(RoundTrip(in, 2, &out));
    EXPECT_EQ(lxsens::Type(out), 15u);
    EXPECT_EQ(lxsens::HeaderKind(out), lxsens::kHeaderKindDated);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(lxsens::DateField(out, i), date[i]);
    }
    EXPECT_EQ(lxsens::Millisecond(out), 321);
    EXPECT_EQ(lxsens::Spare32(out), 0xABCDu);
    EXPECT_FLOAT_EQ(lxsens::F32(out, 0, 8), 270.0f);
    EXPECT_FLOAT_EQ(lxsens::F32(out, 0, 40), 2.0f);
}

TEST(LxExtSensSlog, empty_record_logs_no_data_and_writes_nothing) {
    RecordingEngine engine;
    RecordingSink sink;
    LxExtSensData in = Blank(3, 0);
    LxExtSensSlog writer(&in);
    EXPECT_EQ(writer.LogToSlog(&sink, 2), 0);
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_TRUE(engine.host.Logged(" NO DATA\n"));
    // A version the writer does not know also returns 0. One panic is expected over both calls,
    // whereas the reader turns down an unknown stored version without any.
    EXPECT_EQ(writer.LogToSlog(&sink, 3), 0);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST(LxExtSensSlog, log_line_lists_the_samples) {
    RecordingEngine engine;
    RecordingSink sink;
    LxExtSensData in = Blank(3, 2);
    lxsens::SetF32(in, 0, 8, 0.5f);
    lxsens::SetF32(in, 1, 8, 0.25f);
    lxsens::SetF32(in, 1, 40, 1.0f);
    LxExtSensSlog writer(&in);
    ASSERT_EQ(writer.LogToSlog(&sink, 2), 1);
    // Each sample adds its stamp and its value with three decimals: 0,0.500 and then 10,0.250. The
    // accuracy appears once, at the end with six decimals, and is the 1.0 set in sample 1.
    EXPECT_TRUE(engine.host.Logged("Sens3 2 [2],0,0.500,10,0.250,1.000000\n"));
}

TEST(LxExtSensSlog, more_samples_than_the_record_holds_are_refused) {
    RecordingEngine engine;
    SysLogEntry entry;
    entry.Open(LxExtSensSlog::kType, 2);
    entry.PutU8(0);
    // The entry really carries the 17 samples it announces, so the refusal comes from the count
    // and not from data running out.
    entry.PutU8(17);
    for (int s = 0; s < 17; ++s) {
        entry.PutS16(static_cast<int16_t>(s));
        entry.PutF32(1.0f);
    }
    RecordingSink sink;
    entry.Write(&sink);
    auto back = ReadBack(sink.lines);
    ASSERT_NE(back, nullptr);
    LxExtSensData out;
    LxExtSensSlog reader(&out);
    EXPECT_EQ(reader.ReadFromSlog(*back), 0);
    EXPECT_EQ(lxsens::Count(out), 0);
}

TEST(LxExtSensSlog, a_record_counting_more_than_sixteen_samples_is_not_written) {
    RecordingEngine engine;
    RecordingSink sink;
    LxExtSensData in = Blank(0, 16);
    LxExtSensSlog writer(&in);
    EXPECT_EQ(writer.LogToSlog(&sink, 2), 1);
    const size_t written = sink.lines.size();
    // The count is raised by itself, because calling Blank with 17 would stamp a sample beyond the
    // sixteen. The line count saved above then shows that the refused call added nothing to the
    // sink.
    lxsens::SetCount(in, 17);
    EXPECT_EQ(writer.LogToSlog(&sink, 2), 0);
    EXPECT_EQ(sink.lines.size(), written);
    EXPECT_TRUE(engine.host.Logged("Sens0: 17 samples refused\n"));
}

TEST(LxExtSensSlog, wrong_type_asserts) {
    RecordingEngine engine;
    SysLogEntry entry;
    // A foreign entry type panics, while an unknown version of the right type is counted as a
    // refused read.
    entry.Open(41, 1);
    LxExtSensData out;
    LxExtSensSlog reader(&out);
    EXPECT_EQ(reader.ReadFromSlog(entry), 0);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST(LxExtSensSlog, playback_text_is_bounded_by_the_record) {
    LxExtSensData r;
    // Without a zero byte anywhere in the record, the text can end only at the record's end. The
    // length returned leaves out the terminator, so an 8-byte buffer takes 7 characters.
    std::memset(r.bytes, 'A', sizeof(r.bytes));
    char text[2048];
    const size_t n = lxsens::PlaybackText(r, text, sizeof(text));
    EXPECT_EQ(n, sizeof(r.bytes) - lxsens::kPlaybackTextOffset);
    EXPECT_EQ(text[n], '\0');
    char small[8];
    EXPECT_EQ(lxsens::PlaybackText(r, small, sizeof(small)), 7u);
}

TEST(LxExtSensSlog, playback_lists_decode_and_long_lists_are_refused) {
    RecordingEngine engine;
    LxExtSensData gyro = Blank(3, 1);
    lxsens::SetF32(gyro, 0, 8, 4.0f);
    RecordingSink sink;
    LxExtSensSlog writer(&gyro);
    ASSERT_EQ(writer.LogToSlog(&sink, 2), 1);
    ASSERT_EQ(sink.lines.size(), 1u);
    LxExtSensData play[21];
    for (LxExtSensData& p : play) {
        // The memcpy below copies the line without a terminator, so the zeroes laid down here are
        // what end the text. The line must fit in the bytes after the text offset.
        std::memset(p.bytes, 0, sizeof(p.bytes));
        lxsens::SetType(p, 20);
        std::memcpy(p.bytes + lxsens::kPlaybackTextOffset, sink.lines[0].data(),
                    sink.lines[0].size());
    }
    LxExtSensData out[21];
    EXPECT_EQ(LxExtSensSlog::DecodePlayback(play, 2, out, 21), 2u);
    EXPECT_FLOAT_EQ(lxsens::F32(out[1], 0, 8), 4.0f);
    EXPECT_TRUE(engine.host.panics.empty());
    EXPECT_EQ(LxExtSensSlog::DecodePlayback(play, 20, out, 21), 20u);
    // Twenty records are the longest list accepted. With 21 the whole list is refused and nothing
    // is decoded, even though out has room for 21, and this is the one panic of the test.
    EXPECT_EQ(LxExtSensSlog::DecodePlayback(play, 21, out, 21), 0u);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST(LxExtSensSlog, playback_of_another_record_type_is_refused) {
    RecordingEngine engine;
    // Type 3 is a plain sensor record and not the type 20 that carries playback text, so decoding
    // yields 0 and panics.
    LxExtSensData play = Blank(3, 1);
    LxExtSensData out;
    EXPECT_EQ(LxExtSensSlog::DecodePlayback(&play, 1, &out, 1), 0u);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}
