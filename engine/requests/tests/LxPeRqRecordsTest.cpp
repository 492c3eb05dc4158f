/*
 * Checks that records survive being written as log lines and read back, and that malformed ones
 * are refused. A test fills a record, lets ToSlog write into a LineSink, turns the captured text
 * into entries with Read and passes these to FromSlog of a second record. Layouts that ToSlog does
 * not write, such as older versions or surplus bytes, are put together by hand in a SysLogEntry.
 * The ClockHost at the top of a test collects the panics, so an expected assertion becomes a count
 * that can be compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frame/LxSlogReader.h"
#include "engine/frame/SysLogEntry.h"
#include "engine/requests/LxMsaMeasRecord.h"
#include "engine/requests/LxPeReqBagRecord.h"
#include "engine/requests/LxPeSyncinRecord.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

// Builds each string from the pointer and the length, so the text need not end in a zero byte.
// Every write becomes one element of lines.
class LineSink : public LxSlogSink {
  public:
    void NvStgWrite(uint32_t, const char* text, uint32_t length) override {
        lines.emplace_back(text, length);
    }
    std::vector<std::string> lines;
};

// Parses the lines with one reader, numbering them from 1. A line for which ParseLine returns null
// is dropped, so callers check the size of the result before they index it. Entries are copied
// into the vector because the reader itself ends with this function.
std::vector<SysLogEntry> Read(const std::vector<std::string>& lines) {
    LxSlogReader reader;
    std::vector<SysLogEntry> entries;
    uint32_t number = 1;
    for (const std::string& line : lines) {
        SysLogEntry* entry = reader.ParseLine(line.c_str(), number++);
        if (entry != nullptr) {
            entries.push_back(*entry);
        }
    }
    return entries;
}

TEST(LxMsaMeasRecord, round_trip_and_refusals) {
    ClockHost host;
    LxMsaMeasRecord record;
    // Wider than a byte on purpose: the log keeps 0x1234 & 0xFF = 0x34, which is what the
    // read-back expects.
    record.requestId = 0x1234;
    record.kind = LxMsaMeasRecord::kKindFineTime;
    record.report.timeUncertaintyMs = 12;
    record.report.msOfWeek = 345678901;
    record.report.estimatedAccuracyM = 65535;
    record.report.count = 2;
    // Entry 0 keeps its defaults, but the count of 2 has both written. The negative doppler shows
    // that the sign survives.
    record.report.entries[1] = {31, 44, -12345, 1022, 1023, 3, 63, 0};
    LineSink sink;
    ASSERT_EQ(record.ToSlog(&sink, 0), 1);
    std::vector<SysLogEntry> entries = Read(sink.lines);
    ASSERT_EQ(entries.size(), 1u);
    LxMsaMeasRecord back;
    ASSERT_EQ(back.FromSlog(entries[0]), 1);
    EXPECT_EQ(back.requestId, 0x34u) << "the low byte of the request id";
    EXPECT_EQ(back.kind, LxMsaMeasRecord::kKindFineTime);
    EXPECT_EQ(back.report.msOfWeek, 345678901u);
    // The written record never had this field set, so reading has to derive it: 345678901 - 24 *
    // 14400000 = 78901.
    EXPECT_EQ(back.report.msOfWeekMod14400000, 345678901u % 14400000u);
    EXPECT_EQ(back.report.count, 2u);
    EXPECT_EQ(back.report.entries[1].doppler, -12345);
    EXPECT_EQ(back.report.entries[1].fractionalChips, 1023u);
    EXPECT_EQ(back.report.entries[1].rmsErrorIndex, 63u);
    // Pins the panic count at zero before the refused write, so that the one counted next can come
    // only from there.
    EXPECT_TRUE(host.panics.empty());

    EXPECT_EQ(record.ToSlog(&sink, 3), 0);
    EXPECT_EQ(host.panics.size(), 1u) << "only version 2 is written";

    // A count above the report's twelve entries is refused.
    SysLogEntry bad;
    // The fields have to be put in the order in which FromSlog takes them, as the entry carries no
    // ToSlog check of its own. The count is the last of them.
    bad.Open(LxMsaMeasRecord::kType, 2);
    bad.PutS32(0);
    bad.PutU8(0);
    bad.PutU8(0);
    bad.PutU32(0);
    bad.PutU16(0);
    bad.PutU8(13);
    LineSink badSink;
    bad.Write(&badSink);
    std::vector<SysLogEntry> badEntries = Read(badSink.lines);
    ASSERT_EQ(badEntries.size(), 1u);
    // The counter is static and shared by all entries of the process, so only differences from
    // this starting value mean something.
    const uint32_t refusedBefore = SysLogEntry::RefusedReads();
    // Reads into the record that already holds the good data: its count of 2 would change if
    // fields were stored before the refusal.
    EXPECT_EQ(back.FromSlog(badEntries[0]), 0);
    EXPECT_EQ(back.report.count, 2u) << "the record is left as it was";
    EXPECT_EQ(SysLogEntry::RefusedReads(), refusedBefore + 1) << "and the refusal counted";

    // Bytes left over refuse the record as well, and no longer stop the engine.
    SysLogEntry longer;
    longer.Open(LxMsaMeasRecord::kType, 2);
    longer.PutS32(0);
    longer.PutU8(0);
    longer.PutU8(0);
    longer.PutU32(0);
    longer.PutU16(0);
    longer.PutU8(0);
    // With a count of 0 the record is complete after the previous byte, which makes this one the
    // surplus.
    longer.PutU8(0);
    LineSink longerSink;
    longer.Write(&longerSink);
    std::vector<SysLogEntry> longerEntries = Read(longerSink.lines);
    ASSERT_EQ(longerEntries.size(), 1u);
    EXPECT_EQ(back.FromSlog(longerEntries[0]), 0);
    EXPECT_EQ(back.report.count, 2u);
    // Both refusals are measured from the same starting value: one for the count of 13, one for
    // the surplus byte.
    EXPECT_EQ(SysLogEntry::RefusedReads(), refusedBefore + 2);
    EXPECT_EQ(host.panics.size(), 1u) << "only the write of version 3 above";
}

TEST(LxPeSyncinRecord, round_trip_of_pulse_and_time) {
    ClockHost host;
    LxPeSyncinRecord record;
    // Needs a full double: single precision has steps of about 0.008 at this size and would fail
    // the comparison after the round trip.
    record.captureLms = 123456.789;
    record.time.week = 2300;
    record.time.msOfWeek = 300000000;
    record.time.usOfMs = 250;
    record.time.nsOfUs = 17;
    record.time.uncUs = 3;
    LineSink sink;
    ASSERT_EQ(record.ToSlog(&sink, 1), 1);
    std::vector<SysLogEntry> entries = Read(sink.lines);
    ASSERT_EQ(entries.size(), 1u);
    LxPeSyncinRecord back;
    ASSERT_EQ(back.FromSlog(entries[0]), 1);
    EXPECT_DOUBLE_EQ(back.captureLms, 123456.789);
    EXPECT_EQ(back.time.msOfWeek, 300000000u);
    EXPECT_EQ(back.time.nsOfUs, 17);
    EXPECT_EQ(back.time.uncUs, 3u);
    // Version 1 was accepted above; version 2 returns 0 and raises the one panic.
    EXPECT_EQ(record.ToSlog(&sink, 2), 0);
    EXPECT_EQ(host.panics.size(), 1u);
}

TEST(LxPeReqBagRecord, writes_version_3_and_round_trips) {
    ClockHost host;
    LxPeReqBagRecord record;
    record.marker = LxPeReqBagRecord::kPrimaryExisted;
    record.timeoutS = 30;
    record.remainingMs = 12500;
    record.elapsedMs = 17500;
    // Does not fit into 16 bits, so it comes back whole only from the wider accuracy field of
    // version 3.
    record.accuracyM = 100000;
    record.rareFixMode = 1;
    LineSink sink;
    // Version 0 as an argument asks for the current layout, not for the old version 0: the entry
    // read back says 3.
    ASSERT_EQ(record.ToSlog(&sink, 0), 1);
    std::vector<SysLogEntry> entries = Read(sink.lines);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].GetVersion(), 3u);
    LxPeReqBagRecord back;
    ASSERT_EQ(back.FromSlog(entries[0]), 1);
    EXPECT_EQ(back.marker, -2);
    EXPECT_EQ(back.timeoutS, 30);
    EXPECT_EQ(back.remainingMs, 12500u);
    EXPECT_EQ(back.elapsedMs, 17500u);
    EXPECT_EQ(back.accuracyM, 100000);
    EXPECT_EQ(back.rareFixMode, 1);
    EXPECT_EQ(record.ToSlog(&sink, 2), 0) << "only the current version is written";
    EXPECT_EQ(host.panics.size(), 1u);
}

// The older layouts: versions 0 and 1 kept start and end times and no
// marker, version 1 no rare-fix flag, version 2 a 16-bit accuracy.
TEST(LxPeReqBagRecord, reads_the_older_versions) {
    // For versions 0 and 1 the times are derived: elapsed is 54000 - 50000 = 4000 ms, and
    // remaining is the timeout of 10 s less that, 6000 ms. Version 2 stores both, and its 700 and
    // 300 do not add up to 10 s, which shows that they are taken as they stand. Where no marker is
    // stored, -2 is expected.
    const struct {
        uint32_t version;
        int8_t marker;
        uint32_t remainingMs;
        uint32_t elapsedMs;
        uint8_t rareFix;
    } cases[] = {
        {0, -2, 6000, 4000, 1},
        {1, -2, 6000, 4000, 0},
        {2, -1, 700, 300, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // A new host for each case, so a panic in one version cannot be blamed on the next.
        ClockHost host;
        LineSink sink;
        SysLogEntry entry;
        entry.Open(LxPeReqBagRecord::kType, c.version);
        if (c.version >= 2) {
            entry.PutS8(c.marker);
            entry.PutS16(10);
            entry.PutU32(c.remainingMs);
            entry.PutU32(c.elapsedMs);
            // Minus one in 16 bits must be sign-extended; read as unsigned it would come back as
            // 65535.
            entry.PutS16(-1);
            entry.PutU8(c.rareFix);
        } else {
            entry.PutS16(10);
            entry.PutU32(50000);
            entry.PutU32(54000);
            entry.PutS32(-1);
            // Version 1 ends before the flag, and the read is expected to give 0 for it.
            if (c.version == 0) {
                entry.PutU8(c.rareFix);
            }
        }
        entry.Write(&sink, SysLogEntry::kDefaultPriority);
        std::vector<SysLogEntry> entries = Read(sink.lines);
        ASSERT_EQ(entries.size(), 1u);
        LxPeReqBagRecord back;
        ASSERT_EQ(back.FromSlog(entries[0]), 1);
        EXPECT_EQ(back.marker, c.marker);
        EXPECT_EQ(back.timeoutS, 10);
        EXPECT_EQ(back.remainingMs, c.remainingMs);
        EXPECT_EQ(back.elapsedMs, c.elapsedMs);
        EXPECT_EQ(back.accuracyM, -1);
        EXPECT_EQ(back.rareFixMode, c.rareFix);
        EXPECT_TRUE(host.panics.empty());
    }
}

// A record with bytes left over, or of another type, changes nothing.
TEST(LxPeReqBagRecord, refuses_left_over_bytes_and_other_types) {
    ClockHost host;
    LineSink sink;
    SysLogEntry longer;
    longer.Open(LxPeReqBagRecord::kType, 3);
    longer.PutS8(-2);
    longer.PutS16(10);
    longer.PutU32(1);
    longer.PutU32(2);
    longer.PutS32(3);
    longer.PutU8(0);
    // The version 3 layout is complete before this byte, so nothing but the surplus can cause the
    // refusal.
    longer.PutU8(0xEE);
    longer.Write(&sink, SysLogEntry::kDefaultPriority);
    SysLogEntry other;
    other.Open(LxPeReqBagRecord::kType + 1, 3);
    other.PutU8(0);
    other.Write(&sink, SysLogEntry::kDefaultPriority);
    std::vector<SysLogEntry> entries = Read(sink.lines);
    ASSERT_EQ(entries.size(), 2u);
    LxPeReqBagRecord back;
    // Differs from the 10 in the first entry. Surplus bytes show up only after the fields have
    // been read, so a record that stored them on the way would lose the 77.
    back.timeoutS = 77;
    EXPECT_EQ(back.FromSlog(entries[0]), 0);
    EXPECT_EQ(back.FromSlog(entries[1]), 0);
    EXPECT_EQ(back.timeoutS, 77);
    EXPECT_EQ(host.panics.size(), 1u) << "the reader asserts on unread bytes";
}

}  // namespace
