/*
 * Checks the byte layout and the default values of the records exchanged with the measurement
 * engine. Most tests fill a record, write it with ToSlog into a recording sink, parse the recorded
 * lines back into an entry, and then either let FromSlog rebuild the record or read the fields one
 * by one. Payload lengths are spelled out as sums of field sizes, so a change of layout fails even
 * where reader and writer still agree with each other. Malformed input is expected to raise an
 * assertion, which the fake host collects in panics.
 */
#include "engine/frame/LxMePeIfTypes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "engine/frame/LxUtils.h"
#include "engine/frame/tests/FakeHost.h"
#include "engine/frame/tests/SlogTestSupport.h"

namespace {

class RecordTest : public ::testing::Test {
  protected:
    // Writes the record and parses the recorded lines again. The result can be null, so callers
    // assert on it before they use it.
    template <typename Record>
    std::unique_ptr<SysLogEntry> Written(Record& record, uint32_t version) {
        RecordingSink sink;
        record.ToSlog(&sink, version);
        return ReadBack(sink.lines);
    }
    FakeHost host;
    LxUtils utils{&host};
};

// Three entries whose ids and flags need different widths, so a field that is cut short shows up
// after reading back.
LxMeSigAid SampleSigAid() {
    LxMeSigAid list;
    list.lms = 123456789;
    list.count = 3;
    list.entries[0] = {3, 0x0003};
    list.entries[1] = {40, 0x0800};
    list.entries[2] = {300, 0x1000};  // does not fit the one-byte id of versions 2 and 3
    return list;
}

TEST_F(RecordTest, signal_aiding_versions) {
    const LxMeSigAid source = SampleSigAid();
    // The payload is the version byte, the LMS in version 3, the count, then the entries. An entry
    // takes 3 bytes with a one-byte id and 4 with a two-byte id, so version 3 needs 1 + 4 + 1 + 9
    // = 15. The id 300 comes back as 44 from one byte.
    const struct {
        uint32_t version;
        uint16_t payloadLength;
        uint32_t lmsAfter;
        uint16_t lastSv;
    } cases[] = {
        {0, 1 + 4 + 1 + 3 * 3, 123456789, 300 & 0xFF},  // version 0 means 3
        {3, 1 + 4 + 1 + 3 * 3, 123456789, 300 & 0xFF},
        {2, 1 + 1 + 3 * 3, 42, 300 & 0xFF},  // no LMS: the reader keeps its own
        {1, 1 + 1 + 3 * 4, 42, 300},
    };
    for (const auto& c : cases) {
        LxMeSigAid list = source;
        std::unique_ptr<SysLogEntry> entry = Written(list, c.version);
        ASSERT_NE(entry, nullptr) << c.version;
        EXPECT_EQ(entry->GetLength(), c.payloadLength) << c.version;
        LxMeSigAid back;
        // A marker value: versions 1 and 2 carry no LMS, and the reader must then leave this field
        // as it was.
        back.lms = 42;
        EXPECT_EQ(back.FromSlog(*entry), 1);
        EXPECT_EQ(back.lms, c.lmsAfter) << c.version;
        EXPECT_EQ(back.count, 3);
        EXPECT_EQ(back.entries[0].svId, 3);
        EXPECT_EQ(back.entries[1].flags, 0x0800);
        EXPECT_EQ(back.entries[2].svId, c.lastSv) << c.version;
    }
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(RecordTest, empty_signal_aiding_list_is_the_lms_and_a_zero_count) {
    LxMeSigAid list;
    list.lms = 0x01020304;
    std::unique_ptr<SysLogEntry> entry = Written(list, 3);
    ASSERT_NE(entry, nullptr);
    // Shows the byte order: the version comes first, the LMS follows with its low byte first, and
    // the count is written even when it is zero.
    EXPECT_EQ(std::vector<uint8_t>(entry->Payload(), entry->Payload() + entry->GetLength()),
              (std::vector<uint8_t>{3, 0x04, 0x03, 0x02, 0x01, 0}));
}

TEST_F(RecordTest, signal_aiding_is_not_built_without_destination_or_serial_log) {
    LxMeSigAid list = SampleSigAid();
    EXPECT_EQ(list.ToSlog(nullptr, 0), 0);
    EXPECT_TRUE(host.lines.empty());
    // With these masks set the record goes to the host's log although no sink is given, and the
    // return value changes from 0 to 1.
    utils.SetLogPriMask(0xFF);
    utils.SetLogFacMask(0x8);
    EXPECT_EQ(list.ToSlog(nullptr, 0), 1);
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_NE(host.lines[0].find("@^@sa"), std::string::npos);
}

TEST_F(RecordTest, readers_leave_the_record_alone_for_other_types_and_versions) {
    LxMeSigAid list = SampleSigAid();
    std::unique_ptr<SysLogEntry> sigAid = Written(list, 3);
    LxMeBitAid bitAid;
    // Set beforehand, so that a reader which writes fields before it checks the type would be
    // noticed.
    bitAid.svId = 9;
    EXPECT_EQ(bitAid.FromSlog(*sigAid), 0);
    EXPECT_EQ(bitAid.svId, 9);
    LxMeTmDecodeInfo info;
    EXPECT_EQ(info.FromSlog(*sigAid), 0);
    LxMeCapsRecord caps;
    EXPECT_EQ(caps.FromSlog(*sigAid), 0);

    SysLogEntry future;
    // The right type, but one version above the newest the reader knows. It must return 0 and must
    // not try to read the payload as version 3.
    future.Open(LxMeSigAid::kType, 4);
    future.PutU32(1);
    RecordingSink sink;
    future.Write(&sink);
    std::unique_ptr<SysLogEntry> back = ReadBack(sink.lines);
    ASSERT_NE(back, nullptr);
    LxMeSigAid untouched = SampleSigAid();
    EXPECT_EQ(untouched.FromSlog(*back), 0);
    EXPECT_EQ(untouched.lms, 123456789u);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(RecordTest, signal_aiding_count_above_64_is_read_no_further) {
    SysLogEntry entry;
    entry.Open(LxMeSigAid::kType, 2);
    // The count claims more entries than the list can hold. The ids run from 1, so an entry's id
    // tells its position in the payload.
    entry.PutS8(70);
    for (int i = 0; i < 70; ++i) {
        entry.PutU16(0);
        entry.PutU8(static_cast<uint8_t>(i + 1));
    }
    RecordingSink sink;
    entry.Write(&sink);
    std::unique_ptr<SysLogEntry> back = ReadBack(sink.lines);
    ASSERT_NE(back, nullptr);
    LxMeSigAid list;
    // An excessive count is no read failure: the result is still 1, the first 64 entries are kept,
    // and one assertion reports the excess.
    EXPECT_EQ(list.FromSlog(*back), 1);
    EXPECT_EQ(list.count, 64);
    EXPECT_EQ(list.entries[63].svId, 64);
    EXPECT_EQ(host.panics.size(), 1u);
}

TEST_F(RecordTest, bit_aiding_count_above_20_is_read_no_further) {
    SysLogEntry entry;
    entry.Open(LxMeBitAid::kType, 1);
    // The count comes first and exceeds the 20 words that are kept. The reader must limit it
    // before the loop, or it would write past the array.
    entry.PutU8(25);
    entry.PutS16(12);
    entry.PutU32(1000);
    for (uint32_t i = 0; i < 25; ++i) {
        entry.PutU32(i + 1);
    }
    RecordingSink sink;
    entry.Write(&sink);
    std::unique_ptr<SysLogEntry> back = ReadBack(sink.lines);
    ASSERT_NE(back, nullptr);
    LxMeBitAid aid;
    EXPECT_EQ(aid.FromSlog(*back), 1);
    EXPECT_EQ(aid.wordCount, 20);
    EXPECT_EQ(aid.svId, 12);
    EXPECT_EQ(aid.words[19], 20u);
    // Version, count, id and time take 8 bytes, and 20 words of 4 bytes follow, so the cursor
    // stops at 88.
    EXPECT_EQ(back->GetCursor(), 1 + 1 + 2 + 4 + 80);  // five words left unread
    ASSERT_EQ(host.panics.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(host.panics[0].rfind("Assertion failed in lxmepeif_types:", 0), 0u);
}

TEST_F(RecordTest, bit_aiding_round_trip) {
    LxMeBitAid aid;
    aid.wordCount = 20;
    // A negative id shows that the 16-bit field is read back with its sign.
    aid.svId = -5;
    aid.timeMs = 604799000;
    aid.svSet.Add(7);
    for (uint32_t i = 0; i < 20; ++i) {
        // Word 3 carries the flag on top of its pattern 0x03030303, so the flag has to survive
        // inside the word itself.
        aid.words[i] = i * 0x01010101u | (i == 3 ? LxMeBitAid::kWordNotPredictable : 0);
    }
    std::unique_ptr<SysLogEntry> entry = Written(aid, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetLength(), 1 + 1 + 2 + 4 + 80);
    LxMeBitAid back;
    EXPECT_EQ(back.FromSlog(*entry), 1);
    EXPECT_EQ(back.wordCount, 20);
    EXPECT_EQ(back.svId, -5);
    EXPECT_EQ(back.timeMs, 604799000u);
    EXPECT_EQ(back.words[3], aid.words[3]);
    EXPECT_EQ(back.words[19], aid.words[19]);
    EXPECT_TRUE(back.svSet.IsEmpty());  // not serialised
    // With neither a sink nor the log masks set there is nowhere to write, so 0 is returned.
    EXPECT_EQ(aid.ToSlogIfEnabled(nullptr, 0), 0);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(RecordTest, time_mark_and_capability_round_trips) {
    LxMeTmDecodeInfo info;
    info.value0 = 0xA1A2;
    info.value1 = 0xB3;
    info.value2 = 7;
    info.value3 = 0xDEADBEEF;
    info.value4 = 9;
    info.values[0] = 1;
    info.values[2] = 3;
    info.timeS = 1234.5678;
    std::unique_ptr<SysLogEntry> entry = Written(info, 0);
    ASSERT_NE(entry, nullptr);
    // The sum follows the field order: version, value0 to value4, three 32-bit values and an
    // 8-byte double, 32 bytes in all.
    EXPECT_EQ(entry->GetLength(), 1 + 2 + 1 + 2 + 4 + 2 + 12 + 8);
    LxMeTmDecodeInfo backInfo;
    EXPECT_EQ(backInfo.FromSlog(*entry), 1);
    EXPECT_EQ(backInfo.value1, 0xB3);
    EXPECT_EQ(backInfo.value3, 0xDEADBEEFu);
    EXPECT_EQ(backInfo.values[2], 3u);
    // An exact comparison is right here, because the time is stored as a full 64-bit double.
    EXPECT_EQ(backInfo.timeS, 1234.5678);

    LxMeCapsRecord caps;
    caps.caps.channelCount = 48;
    caps.caps.constellationMask = 0x7;
    caps.caps.commonBias = -1.25f;
    caps.caps.icBias[13] = 2.5f;
    caps.caps.onChipPositioning = 1;
    entry = Written(caps, 0);
    ASSERT_NE(entry, nullptr);
    // Version, two 16-bit fields and 15 floats, 65 bytes: commonBias and the icBias values up to
    // index 13.
    EXPECT_EQ(entry->GetLength(), 1 + 2 + 2 + 15 * 4);
    EXPECT_EQ(lxslog_TagOfType(entry->GetType()), std::string("AC"));
    LxMeCapsRecord backCaps;
    EXPECT_EQ(backCaps.FromSlog(*entry), 1);
    EXPECT_EQ(backCaps.caps.channelCount, 48);
    EXPECT_EQ(backCaps.caps.commonBias, -1.25f);
    EXPECT_EQ(backCaps.caps.icBias[13], 2.5f);
    EXPECT_EQ(backCaps.caps.onChipPositioning, 0);  // not serialised
    EXPECT_TRUE(host.panics.empty());
}

// Four 16-bit values, the 32-bit LMS, another 16-bit value and a float: 18 bytes, without the
// version byte in front.
constexpr uint16_t kHeaderBytes = 2 * 4 + 4 + 2 + 4;
// Two ids, a 13-byte set, the tracking byte, four 32-bit fields, six doubles, a second 13-byte set
// and a float: 99 bytes. Keep it in step with the field order read in
// measurement_fields_in_record_order.
constexpr uint16_t kMeasBytes = 2 + 2 + 13 + 1 + 4 + 4 + 4 + 4 + 6 * 8 + 13 + 4;

TEST_F(RecordTest, measurement_set_whose_first_sv_is_4095) {
    LxMeMsmtSet set;
    set.lms = 1000;
    set.rfValue = -1;
    set.pwrValue = 2.0f;
    RecordingSink sink;
    set.ToSlog(&sink, 0);
    std::unique_ptr<SysLogEntry> entry = ReadBack(sink.lines);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetVersion(), 7u);
    // An empty set still writes one measurement, the terminator, so the payload is 1 + 18 + 99 =
    // 118 bytes.
    EXPECT_EQ(entry->GetLength(), 1 + kHeaderBytes + kMeasBytes);
    // Reading starts behind the version byte, at rfValue.
    EXPECT_EQ(entry->GetS16(), -1);
    entry->GetS16();
    entry->GetS16();
    entry->GetS16();
    EXPECT_EQ(entry->GetU32(), 1000u);
    entry->GetS16();
    EXPECT_EQ(entry->GetF32(), 2.0f);
    EXPECT_EQ(entry->GetU16(), 65535);  // 4095 written as 65535
    EXPECT_EQ(entry->GetU16(), 65535);  // second id
}

// A fresh set must be the empty epoch Init() makes of a used one: callers
// fill it from the front and rely on every other record reading as no SV.
TEST(LxMeMsmtSet, fresh_set_is_the_initialised_empty_epoch) {
    // Fields are given values unlike their defaults, so one that Init() forgets differs from the
    // fresh set below. A new field has to be added both here and to the comparisons.
    LxMeMsmtSet used;
    used.lms = 5;
    used.rfValue = used.rValue = used.value = used.sValue = used.measValue = 7;
    used.pwrValue = 1.5f;
    for (LxMeSigMeas& m : used.meas) {
        // Reset comes before the assignments, so it cannot undo them.
        m.Reset(9);
        m.secondId = 3;
        m.statusFlags.Add(2);
        m.trackingState = m.dopplerValue = 4;
        m.accumulationCount = m.accumulationValue = m.transmitValue = m.measurementMode = 6;
        m.signalStrengthDbm = m.rawSignalLevel = -130.0f;
        m.transmitTimeS = m.meTerms[0] = m.meTerms[1] = m.prSigmaS = m.carrierPhaseM = 2.0;
        m.carrierValue = m.doppler = m.dopplerSigma = 2.0;
        m.svSet.Add(40);
        m.meByte = 8;
    }
    used.Init();
    const LxMeMsmtSet fresh;
    EXPECT_EQ(fresh.lms, used.lms);
    EXPECT_EQ(fresh.rfValue, used.rfValue);
    EXPECT_EQ(fresh.rValue, used.rValue);
    EXPECT_EQ(fresh.value, used.value);
    EXPECT_EQ(fresh.sValue, used.sValue);
    EXPECT_EQ(fresh.measValue, used.measValue);
    EXPECT_EQ(fresh.pwrValue, used.pwrValue);
    for (uint32_t i = 0; i < LxMeMsmtSet::kMaxMeas; ++i) {
        const LxMeSigMeas& a = fresh.meas[i];
        const LxMeSigMeas& b = used.meas[i];
        SCOPED_TRACE(i);
        // Checked against the constant as well, since two sets with the same wrong id would pass
        // the comparison alone.
        EXPECT_EQ(a.svId, LX_ME_NO_SV);
        EXPECT_EQ(a.svId, b.svId);
        EXPECT_EQ(a.secondId, b.secondId);
        EXPECT_TRUE(a.statusFlags.IsEmpty());
        EXPECT_TRUE(b.statusFlags.IsEmpty());
        EXPECT_EQ(a.trackingState, b.trackingState);
        EXPECT_EQ(a.accumulationCount, b.accumulationCount);
        EXPECT_EQ(a.accumulationValue, b.accumulationValue);
        EXPECT_EQ(a.signalStrengthDbm, b.signalStrengthDbm);
        EXPECT_EQ(a.transmitTimeS, b.transmitTimeS);
        EXPECT_EQ(a.transmitValue, b.transmitValue);
        EXPECT_EQ(a.meTerms[0], b.meTerms[0]);
        EXPECT_EQ(a.meTerms[1], b.meTerms[1]);
        EXPECT_EQ(a.prSigmaS, b.prSigmaS);
        EXPECT_EQ(a.carrierPhaseM, b.carrierPhaseM);
        EXPECT_EQ(a.carrierValue, b.carrierValue);
        EXPECT_EQ(a.doppler, b.doppler);
        EXPECT_EQ(a.dopplerSigma, b.dopplerSigma);
        EXPECT_EQ(a.dopplerValue, b.dopplerValue);
        EXPECT_TRUE(a.svSet.IsEmpty());
        EXPECT_TRUE(b.svSet.IsEmpty());
        EXPECT_EQ(a.meByte, b.meByte);
        EXPECT_EQ(a.rawSignalLevel, b.rawSignalLevel);
        EXPECT_EQ(a.measurementMode, b.measurementMode);
    }
}

TEST_F(RecordTest, measurement_fields_in_record_order) {
    LxMeMsmtSet set;
    LxMeSigMeas& m = set.meas[0];
    m.Reset(17);
    m.statusFlags.Add(1);
    m.trackingState = 0x102;  // only the low byte is written
    m.dopplerValue = -3;
    m.signalStrengthDbm = -130.5f;
    m.accumulationCount = 11;
    m.accumulationValue = 12;
    m.transmitTimeS = 0.075;
    m.doppler = 1.5e-6;
    m.carrierPhaseM = -100.25;
    m.svSet.Add(70);
    m.rawSignalLevel = 44.0f;
    RecordingSink sink;
    set.ToSlog(&sink, 7);
    std::unique_ptr<SysLogEntry> e = ReadBack(sink.lines);
    ASSERT_NE(e, nullptr);
    // 1 + 18 + 2 * 99 = 217 bytes.
    EXPECT_EQ(e->GetLength(),
              1 + kHeaderBytes + 2 * kMeasBytes);  // one measurement and the terminator
    // Steps over the header byte by byte; its fields are checked in the test of the empty set.
    for (int i = 0; i < kHeaderBytes; ++i) {
        e->GetU8();
    }
    EXPECT_EQ(e->GetU16(), 17);
    EXPECT_EQ(e->GetU16(), 65535);
    LxSet96 flags;
    e->GetSet(flags);
    EXPECT_EQ(flags.First(), 1);
    EXPECT_EQ(e->GetU8(), 0x02);
    EXPECT_EQ(e->GetS32(), -3);
    EXPECT_EQ(e->GetF32(), -130.5f);
    EXPECT_EQ(e->GetU32(), 11u);
    EXPECT_EQ(e->GetU32(), 12u);
    // The six doubles follow in the order transmit time, its sigma field prSigmaS, doppler,
    // dopplerSigma, carrier phase and carrierValue. Those not set above must show their reset
    // values.
    EXPECT_EQ(e->GetF64(), 0.075);
    EXPECT_EQ(e->GetF64(), LxMeSigMeas::kResetPrSigmaS);
    EXPECT_EQ(e->GetF64(), 1.5e-6);
    EXPECT_EQ(e->GetF64(), LxMeSigMeas::kResetDopplerSigma);
    EXPECT_EQ(e->GetF64(), -100.25);
    EXPECT_EQ(e->GetF64(), static_cast<double>(FLT_MAX));
    LxSet96 svSet;
    e->GetSet(svSet);
    EXPECT_EQ(svSet.First(), 70);
    EXPECT_EQ(e->GetF32(), 44.0f);
    EXPECT_EQ(e->GetU16(), 65535);  // the terminating measurement follows
}

TEST_F(RecordTest, full_measurement_set_has_no_terminator) {
    LxMeMsmtSet set;
    for (uint16_t i = 0; i < LxMeMsmtSet::kMaxMeas; ++i) {
        // Ids from 1 to 24 keep clear of the 4095 that marks the end of the used measurements.
        set.meas[i].Reset(static_cast<uint16_t>(i + 1));
    }
    RecordingSink sink;
    set.ToSlog(&sink, 0);
    std::unique_ptr<SysLogEntry> entry = ReadBack(sink.lines);
    ASSERT_NE(entry, nullptr);
    // With all 24 places used nothing marks the end, so a reader has to stop at the maximum count
    // as well as at a terminator.
    EXPECT_EQ(entry->GetLength(), 1 + kHeaderBytes + 24 * kMeasBytes);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(RecordTest, reset_and_empty_values) {
    LxMeSigMeas m;
    EXPECT_EQ(m.svId, LX_ME_NO_SV);
    EXPECT_EQ(m.secondId, 65535);
    EXPECT_EQ(m.prSigmaS, 604800.0);
    EXPECT_EQ(m.dopplerSigma, 1e-4);
    EXPECT_GT(m.dopplerSigma, 1.59e-8);
    EXPECT_EQ(m.carrierValue, static_cast<double>(FLT_MAX));
    m.statusFlags.Add(5);
    LxMeSigMeas copy;
    copy.Assign(m);
    m.statusFlags.Remove(5);
    // The predicate is negated: 0 means that 5 is still a member of the copy after its removal
    // from the source.
    EXPECT_EQ(copy.statusFlags.IsNotMember(5), 0);  // sets copied by value

    LxMeSatAidSet set;
    // The starting uncertainties span the whole period: 604800 s is 7 * 86400 s, a full week, and
    // 86400 s a full day.
    EXPECT_EQ(set.weekTimeUncS, 604800.0);
    EXPECT_EQ(set.dayTimeUncS, 86400.0);
    EXPECT_EQ(set.entries[35].source, LxMeSatAid::kSourceNone);
    EXPECT_EQ(set.entries[0].gnssId.constellation, LX_GNSS_NONE);
    set.entries[2].svId = 12;
    set.entries[2].statusFlags.Add(3);
    // The copy is changed afterwards, both in a plain field and in a set, to show that it shares
    // nothing with its source in either.
    LxMeSatAidSet copySet = LxMeSatAidSet::LxMeSatAidSetCopy(set);
    copySet.entries[2].svId = 13;
    copySet.entries[2].statusFlags.Add(4);
    EXPECT_EQ(set.entries[2].svId, 12);
    EXPECT_EQ(set.entries[2].statusFlags.IsNotMember(4), 1);
    LxMeSatAidSet assigned;
    assigned.Assign(copySet);
    EXPECT_EQ(assigned.entries[2].svId, 13);

    LxMeMsmtSet msmt;
    // Places 0 to 2 stay empty, so a Clear() that stopped at the first empty place would leave
    // this one behind.
    msmt.meas[3].Reset(5);
    msmt.lms = 9;
    msmt.Clear();
    EXPECT_EQ(msmt.meas[3].svId, LX_ME_NO_SV);
    EXPECT_EQ(msmt.lms, 0u);
}

TEST_F(RecordTest, signal_aiding_dump) {
    // The dump goes through the log, so without these masks there might be no lines to compare.
    utils.SetLogPriMask(0xFF);
    utils.SetLogFacMask(0xFFFFFFFF);
    LxMeSigAid list;
    list.lms = 500;
    list.count = 3;
    list.entries[0] = {3, 0x0003};
    list.entries[1] = {40, 0x0800};
    list.entries[2] = {5, 0x1000};
    LxMeSigAid::Dump(list, 8, false);
    EXPECT_EQ(host.lines, std::vector<std::string>{"$000000M SIGAID(03) LMS 500 :03 40 05 \n"});
    // Emptied so that the next comparison sees the lines of the second call alone.
    host.lines.clear();
    LxMeSigAid::Dump(list, 8, true);
    // The detailed form repeats the short line, then adds the counts and two lines for each group
    // that has entries. Ids 3 and 5 stay together as GPS although 40 stands between them. Capital
    // letters mark set flags: 0x0003 gives RFpa, 0x0800 gives rfPa and 0x1000 gives rfpA.
    EXPECT_EQ(host.lines, (std::vector<std::string>{
                              "$000000M SIGAID(03) LMS 500 :03 40 05 \n",
                              "$000000M SIGAID(03): LMS 500 Svid, 2 GPS, 1 SBAS, 0 GLNS, 0 QZSS\n",
                              "$000000M SIGAID  GPS(02):  03   05 \n",
                              "$000000M SIGAID  GPS(02):RFpa rfpA \n",
                              "$000000M SIGAID SBAS(01):  40 \n",
                              "$000000M SIGAID SBAS(01):rfPa \n",
                          }));
    EXPECT_TRUE(host.panics.empty());
    // The same list with id 71 in place of 40 must raise one assertion in the detailed form.
    list.entries[1].svId = 71;
    LxMeSigAid::Dump(list, 8, true);
    EXPECT_EQ(host.panics.size(), 1u);
}

}  // namespace
