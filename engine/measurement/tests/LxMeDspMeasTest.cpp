/*
 * Checks that a measurement report survives the system log. Sample fills one report, Written logs
 * it at a chosen version and parses the captured lines, and FromSlog must then restore the fields.
 * Layouts that the writer refuses are assembled by hand in a SysLogEntry and sent through
 * Reparsed, so the reader meets them in the same text form. Other tests pin down what Reset clears
 * and how mode numbers beyond the tables are answered.
 */
#include "engine/measurement/LxMeDspMeas.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/tests/SlogTestSupport.h"

namespace {

// Reset comes first so that fields not listed here hold their defaults. The listed values differ
// from those defaults, so a field lost on the way through the log shows up in a comparison.
LxMeDspMeas Sample() {
    LxMeDspMeas r;
    r.Reset(17);
    r.channel = 9;
    r.flags.SetWord(0, 0x001F2AB2u);
    r.status = 3;
    r.signalStrengthDbm = -141.5f;
    r.cnoDbHz = 28.5f;
    r.epochCount = 123456789;
    r.syncEpochCount = 4242;
    r.doppler = -1.25e-6;
    r.dopplerUnc = 3e-9;
    r.carrierPhaseM = 1234.5;
    r.carrierPhaseUncM = 0.02f;
    r.codePhaseOffsetS = 2.5e-4f;
    r.codePhaseUncS = 1e-7f;
    r.propagationTimeS = 0.75;
    r.timeS = 98765.4321;
    r.mode = LxMeDspMeas::TRK_POSTBIT;
    r.spare = 7;
    r.msIntoSubframe = 4321;
    r.relationLms = 98000000;
    r.frameSyncRatio = 0.875f;
    return r;
}

// Goes through the text lines rather than handing over the entry directly, so writer and parser
// are both exercised. Callers check the result for null before using it.
std::unique_ptr<SysLogEntry> Written(LxMeDspMeas& r, uint32_t version) {
    RecordingSink sink;
    r.ToSlog(&sink, version);
    return ReadBack(sink.lines);
}

// Turns an entry that was filled with Put calls into one parsed from its own log lines, which is
// the form FromSlog gets in the other tests too.
std::unique_ptr<SysLogEntry> Reparsed(SysLogEntry& entry) {
    RecordingSink sink;
    entry.Write(&sink);
    return ReadBack(sink.lines);
}

// The fields every version holds, after the SV id and the flags.
void PutCommonTail(SysLogEntry& e) {
    // The order and the widths are the record's layout: 1+4+4+8+8+8+4+4+4+8+8 = 61 bytes. The
    // closing 55.5 must come back as timeS, so a value of the wrong width before it would be
    // noticed.
    e.PutU8(2);
    e.PutF32(-150.0f);
    e.PutU32(777);
    e.PutF64(1e-7);
    e.PutF64(2e-9);
    e.PutF64(10.0);
    e.PutF32(0.5f);
    e.PutF32(1e-4f);
    e.PutF32(2e-7f);
    e.PutF64(0.0);
    e.PutF64(55.5);
}

TEST(LxMeDspMeas, reset_gives_the_empty_values_and_keeps_the_snapshot) {
    LxMeDspMeas r = Sample();
    // Sample leaves these three alone; they need values of their own here, or a Reset that skipped
    // them could not be told from one that cleared them.
    r.snapshotEpochCount = 99;
    r.snapshotValid = 1;
    r.acqSnr = 12.0f;
    r.Reset(40);
    EXPECT_EQ(r.svId, 40);
    EXPECT_EQ(r.channel, 255);
    EXPECT_TRUE(r.flags.IsEmpty());
    // An unknown uncertainty is the largest value of its type, so it compares as worse than a
    // measured one.
    EXPECT_EQ(r.dopplerUnc, DBL_MAX);
    EXPECT_EQ(r.carrierPhaseUncM, FLT_MAX);
    EXPECT_EQ(r.codePhaseUncS, FLT_MAX);
    EXPECT_EQ(r.acqSnr, -1.0f);
    EXPECT_EQ(r.acqSecondValue, 7000.0f);
    EXPECT_EQ(r.mode, 0u);
    // Only the valid mark is cleared. The old count of 99 stays behind it, so the count means
    // nothing unless snapshotValid is set.
    EXPECT_EQ(r.snapshotValid, 0);
    EXPECT_EQ(r.snapshotEpochCount, 99u);
}

TEST(LxMeDspMeas, acquisition_class_and_names_of_the_modes) {
    // Indexed by mode number: 2, 5 to 9 and 15 count as acquisition.
    const bool acquisition[16] = {false, false, true,  false, false, true,  true,  true,
                                  true,  true,  false, false, false, false, false, true};
    for (uint32_t mode = 0; mode < 16; ++mode) {
        EXPECT_EQ(LxMeDspMeas::IsAcquisitionMode(mode), acquisition[mode]) << mode;
    }
    // 16 is the first number past the table. It must give false here and a fixed text from
    // ModeName, not a read beyond the end.
    EXPECT_FALSE(LxMeDspMeas::IsAcquisitionMode(16));
    EXPECT_STREQ(LxMeDspMeas::ModeName(13), "TRK_POSTFRAME");
    EXPECT_STREQ(LxMeDspMeas::ModeName(16), "ILLEGAL MODE!");
    EXPECT_STREQ(LxMeDspMeas::MultipathName(4), "CORR");
    EXPECT_STREQ(LxMeDspMeas::MultipathName(5), "ILLEGAL MULTIPATH TYPE!");
}

TEST(LxMeDspMeas, versions_nine_and_ten_read_back_what_was_written) {
    RecordingEngine engine;
    // Version 0 asks for the writer's default, which the entry then reports as 10.
    for (uint32_t version : {0u, 9u, 10u}) {
        LxMeDspMeas r = Sample();
        std::unique_ptr<SysLogEntry> entry = Written(r, version);
        ASSERT_NE(entry, nullptr) << version;
        EXPECT_EQ(entry->GetVersion(), version == 0 ? 10u : version);
        LxMeDspMeas back;
        ASSERT_EQ(back.FromSlog(*entry), 1) << version;
        EXPECT_EQ(back.svId, 17);
        EXPECT_EQ(back.channel, 9);
        EXPECT_EQ(back.flags.GetWord(0), 0x001F2AB2u);
        EXPECT_EQ(back.status, 3);
        EXPECT_EQ(back.signalStrengthDbm, -141.5f);
        EXPECT_EQ(back.cnoDbHz, 28.5f);
        EXPECT_EQ(back.epochCount, 123456789u);
        EXPECT_EQ(back.syncEpochCount, 4242u);
        EXPECT_EQ(back.doppler, -1.25e-6);
        EXPECT_EQ(back.dopplerUnc, 3e-9);
        EXPECT_EQ(back.carrierPhaseM, 1234.5);
        EXPECT_EQ(back.codePhaseOffsetS, 2.5e-4f);
        EXPECT_EQ(back.propagationTimeS, 0.75);
        EXPECT_EQ(back.timeS, 98765.4321);
        EXPECT_EQ(back.mode, LxMeDspMeas::TRK_POSTBIT);
        EXPECT_EQ(back.spare, 7);
        // Version 9 does not carry the last three fields, so they are 0 in the fresh object. The
        // request for version 0 counts as ten here because it was written as 10.
        const bool ten = version != 9;
        EXPECT_EQ(back.msIntoSubframe, ten ? 4321u : 0u) << version;
        EXPECT_EQ(back.relationLms, ten ? 98000000u : 0u) << version;
        EXPECT_EQ(back.frameSyncRatio, ten ? 0.875f : 0.0f) << version;
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxMeDspMeas, mixed_mode_is_written_as_the_mode_one_acquisition) {
    RecordingEngine engine;
    LxMeDspMeas r = Sample();
    r.mode = LxMeDspMeas::MIXMODE;
    std::unique_ptr<SysLogEntry> entry = Written(r, 10);
    ASSERT_NE(entry, nullptr);
    LxMeDspMeas back;
    ASSERT_EQ(back.FromSlog(*entry), 1);
    EXPECT_EQ(back.mode, LxMeDspMeas::MODE1_HACQ);
    // ToSlog gets the report by non-const reference, so this makes sure the replacement mode does
    // not stay in the caller's object.
    EXPECT_EQ(r.mode, LxMeDspMeas::MIXMODE);
}

TEST(LxMeDspMeas, other_write_versions_are_refused) {
    RecordingEngine engine;
    LxMeDspMeas r = Sample();
    RecordingSink sink;
    // The reader accepts layouts older than 9, but the writer does not produce them: it returns 0,
    // writes no line and raises one panic.
    EXPECT_EQ(r.ToSlog(&sink, 8), 0);
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST(LxMeDspMeas, old_versions_shift_their_flags_and_end_early) {
    RecordingEngine engine;
    // Each row tells which optional fields follow the common tail. In versions 1 and 3 the stored
    // flags are moved up one bit on reading, so 0x0F becomes 0x1E; from version 4 on they are
    // taken as they stand.
    const struct Case {
        uint32_t version;
        uint32_t expectedFlags;
        bool channel;
        bool mode;
        bool sync;
    } cases[] = {
        {1, 0x1Eu, false, false, false}, {3, 0x1Eu, true, true, false},
        {4, 0x0Fu, true, true, false},   {5, 0x0Fu, true, true, true},
        {7, 0x0Fu, true, true, true},
    };
    for (const Case& c : cases) {
        SysLogEntry e;
        e.Open(LxMeDspMeas::kType, c.version);
        e.PutU16(33);
        // The older layouts hold the flags as three separate 32-bit words, the version 7 case as
        // one set.
        if (c.version <= 5) {
            e.PutU32(0x0F);
            e.PutU32(0);
            e.PutU32(0);
        } else {
            e.PutSet(LxSet96::LxSet96Word0(0x0F));
        }
        PutCommonTail(e);
        if (c.channel) {
            e.PutU8(4);
        }
        if (c.mode) {
            e.PutU8(11);
        }
        if (c.sync) {
            e.PutU32(31337);
        }
        std::unique_ptr<SysLogEntry> read = Reparsed(e);
        ASSERT_NE(read, nullptr) << c.version;
        LxMeDspMeas back;
        // A preset other than 0 shows that a version without this field leaves the old value in
        // place instead of clearing it.
        back.syncEpochCount = 5;
        ASSERT_EQ(back.FromSlog(*read), 1) << c.version;
        EXPECT_EQ(back.svId, 33);
        EXPECT_EQ(back.flags.GetWord(0), c.expectedFlags) << c.version;
        EXPECT_EQ(back.timeS, 55.5);
        EXPECT_EQ(back.channel, c.channel ? 4 : 255) << c.version;
        EXPECT_EQ(back.mode, c.mode ? 11u : 0u) << c.version;
        EXPECT_EQ(back.syncEpochCount, c.sync ? 31337u : 5u) << c.version;
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxMeDspMeas, version_eleven_is_refused_and_changes_nothing) {
    RecordingEngine engine;
    LxMeDspMeas source = Sample();
    std::unique_ptr<SysLogEntry> written = Written(source, 10);
    ASSERT_NE(written, nullptr);
    SysLogEntry e;
    e.Open(LxMeDspMeas::kType, 11);
    // The first payload byte is the version, which Open has already written as 11. Copying the
    // rest gives a complete version 10 body, so the version number is the only ground for refusing
    // it.
    e.PutBytes(written->Payload() + 1, static_cast<uint16_t>(written->GetLength() - 1));
    std::unique_ptr<SysLogEntry> read = Reparsed(e);
    ASSERT_NE(read, nullptr);
    LxMeDspMeas kept;
    // These values differ from the sample's 17 and 98765.4321, so even a partial read before the
    // refusal would be seen.
    kept.Reset(5);
    kept.timeS = 1.5;
    EXPECT_EQ(kept.FromSlog(*read), 0);
    EXPECT_EQ(kept.svId, 5);
    EXPECT_EQ(kept.timeS, 1.5);
    EXPECT_TRUE(kept.flags.IsEmpty());
}

}  // namespace
