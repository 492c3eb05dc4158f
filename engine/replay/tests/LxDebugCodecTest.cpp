/*
 * Pins the byte form of each field kind and record layout, and the way a live value is checked
 * against a recorded one. Values are written into a record by an in-memory codec, and the text is
 * then decoded for its raw bytes or reopened and read or checked through the same layout code. The
 * direction is a mode held in the codec, so the calls that take a field by reference need SetMode
 * first, while Write, Read and Check are called without it. Faults collect in the codec as
 * strings, and the tests compare them exactly.
 */
#include "engine/replay/LxDebugCodec.h"

#include <gtest/gtest.h>

#include "engine/assistance/LxPeAlmMgr.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/replay/LxDebugLayouts.h"
#include "engine/replay/tests/ReplayTestSupport.h"

namespace {

// The field bytes of one record written by fill (header stripped).
std::vector<uint8_t> FieldBytes(const std::function<void(MemoryCodec&)>& fill) {
    // A decoded record starts with three header bytes, the sequence and the 16-bit id, so the id
    // used here does not affect the result. If there is not exactly one whole record the result is
    // empty, and the caller's comparison then fails, unless it too expects nothing.
    MemoryCodec codec;
    codec.BeginRecord(0x0601);
    fill(codec);
    codec.EndWriteRecord(true);
    const auto records = DecodeRecords(codec.Text());
    if (records.size() != 1 || records[0].size() < 3) {
        return {};
    }
    return std::vector<uint8_t>(records[0].begin() + 3, records[0].end());
}

// Writes one record, then reads it back through the stream.
MemoryCodec& Reopen(MemoryCodec& codec) {
    // A codec that was given input keeps it; otherwise its own output is rewound to become the
    // input. The header is taken here so that the caller's next read starts at the first field.
    if (codec.input.empty()) {
        codec.Rewind();
    }
    uint16_t id = 0;
    // EXPECT is needed because an ASSERT returns without a value, which does not compile in a
    // function that returns a reference.
    EXPECT_TRUE(codec.PeekHeader(&id));
    codec.TakeHeader(true);
    return codec;
}

TEST(LxDebugCodec, primitives_are_big_endian_ieee_values) {
    using Bytes = std::vector<uint8_t>;
    EXPECT_EQ(FieldBytes([](MemoryCodec& c) { c.Put(1.0); }),
              (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    // 2.5 is 1.25 times 2 to the power 1, so the exponent field is 128 and the word with its sign
    // is 0xC0200000.
    EXPECT_EQ(FieldBytes([](MemoryCodec& c) { c.Put(-2.5f); }), (Bytes{0xC0, 0x20, 0, 0}));
    EXPECT_EQ(FieldBytes([](MemoryCodec& c) { c.Put<uint16_t>(0x0601); }), (Bytes{0x06, 0x01}));
    EXPECT_EQ(FieldBytes([](MemoryCodec& c) { c.Put<int16_t>(-2); }), (Bytes{0xFF, 0xFE}));
    EXPECT_EQ(FieldBytes([](MemoryCodec& c) { c.Put<int64_t>(-1); }), Bytes(8, 0xFF));
    EXPECT_EQ(FieldBytes([](MemoryCodec& c) { c.Put(true); }), (Bytes{0x01}));
    // A NaN loses its payload on the wire: the exponent is all ones, the fraction is 1 and only
    // the sign is kept. Payload 7 therefore comes out as 1, and the quiet float NaN below as
    // 0xFF800001.
    EXPECT_EQ(FieldBytes([](MemoryCodec& c) { c.Put(std::nan("7")); }),
              (Bytes{0x7F, 0xF0, 0, 0, 0, 0, 0, 0x01}));
    EXPECT_EQ(FieldBytes([](MemoryCodec& c) { c.Put(-std::numeric_limits<float>::quiet_NaN()); }),
              (Bytes{0xFF, 0x80, 0, 0x01}));
    EXPECT_EQ(FieldBytes([](MemoryCodec& c) {
                  // E8 works on a variable in the direction of the current mode, so it needs an
                  // lvalue and a mode. Only the low byte is written, so 0x1FF becomes 0xFF.
                  uint32_t e = 0x1FF;
                  c.SetMode(LxDebugCodec::kWrite);
                  c.E8(e);
              }),
              (Bytes{0xFF}));
}

TEST(LxDebugCodec, nan_and_enumerations_read_back) {
    MemoryCodec codec;
    codec.BeginRecord(1);
    codec.Put(std::numeric_limits<double>::quiet_NaN());
    // The second NaN is for Check. A plain == would call two NaNs different and report a fault on
    // every replay of such a value.
    codec.Put(std::numeric_limits<double>::quiet_NaN());
    uint32_t e = 0x1FF;
    codec.SetMode(LxDebugCodec::kWrite);
    codec.E8(e);
    // The smallest denormal has a single bit set, so it is lost if the encoding scales or flushes
    // the number on its way.
    codec.Put(std::numeric_limits<double>::denorm_min());
    codec.EndWriteRecord(true);
    Reopen(codec);
    EXPECT_TRUE(std::isnan(codec.Get<double>()));
    codec.Check(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(codec.faults.empty()) << "a recorded NaN equals a live NaN";
    // Reading an enumeration replaces the whole 32-bit variable. The high bytes set here would
    // survive if only the low byte were stored.
    uint32_t read = 0x12345678;
    codec.SetMode(LxDebugCodec::kRead);
    codec.E8(read);
    EXPECT_EQ(read, 0xFFu);
    EXPECT_EQ(codec.Get<double>(), std::numeric_limits<double>::denorm_min());
    codec.EndReadRecord(false);
    EXPECT_TRUE(codec.faults.empty());
}

TEST(LxDebugCodec, nothing_is_written_while_not_recording) {
    MemoryCodec codec;
    codec.recording = false;
    codec.BeginRecord(0x0631);
    codec.Put(1.0);
    LxAsstPosRecord position{1, 2, 3, 4, 5};
    codec.Write(position);
    codec.EndWriteRecord(true);
    EXPECT_TRUE(codec.lines.empty());
    // A record that is not written must use up no sequence number, or a strict reader would later
    // see a gap where nothing was lost.
    EXPECT_EQ(codec.WriteSequence(), 0);
}

TEST(LxDebugCodec, fixed_array_counts_sets_and_byte_strings) {
    uint32_t four[4] = {1, 2, 3, 4};
    const auto a4 = FieldBytes([&](MemoryCodec& c) {
        c.SetMode(LxDebugCodec::kWrite);
        c.A(four);
    });
    // A fixed array is preceded by its element count as a 32-bit value: 4 bytes of count and 4
    // times 4 bytes of elements.
    ASSERT_EQ(a4.size(), 20u);
    EXPECT_EQ(std::vector<uint8_t>(a4.begin(), a4.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 4}));

    // A recording with count 5 where 4 are expected.
    MemoryCodec codec;
    codec.BeginRecord(1);
    uint32_t five[5] = {1, 2, 3, 4, 5};
    codec.SetMode(LxDebugCodec::kWrite);
    codec.A(five);
    uint8_t name[6] = {'n', 'a', 'm', 'e', 'x', 'y'};
    // The length goes by pointer because it is an input when writing and a result when reading.
    uint32_t nameLength = 6;
    codec.Bytes32(name, &nameLength, 6, LxDebugCodec::kLineLongLength);
    codec.Put<uint16_t>(0xBEEF);
    LxSet96 set = LxSet96::LxSet96Words(7, 8, 9);
    codec.Set(set);
    codec.EndWriteRecord(true);
    Reopen(codec);
    uint32_t got[4] = {};
    // The count 5 differs from the expected 4, which is one fault, and the read then takes just
    // the four elements that fit. The fifth stays in the stream.
    codec.Read(got);
    EXPECT_EQ(codec.faults, (std::vector<std::string>{"lxdebug_codec:698"}));
    // Without this read, the next field would take the fifth element for its length.
    codec.Get<uint32_t>();  // the fifth element
    uint8_t small[4] = {};
    uint32_t smallLength = 0;
    codec.SetMode(LxDebugCodec::kRead);
    // With room for 4 of the 6 bytes, the length is cut to 4, a fault is recorded and the
    // remaining "xy" is read past, which keeps the following fields in step.
    codec.Bytes32(small, &smallLength, sizeof(small), LxDebugCodec::kLineLongLength);
    EXPECT_EQ(smallLength, 4u);
    EXPECT_EQ(std::memcmp(small, "name", 4), 0);
    EXPECT_EQ(codec.faults.back(), "lxdebug_codec:499");
    EXPECT_EQ(codec.Get<uint16_t>(), 0xBEEF) << "the rest of the long string was consumed";
    LxSet96 back;
    codec.SetMode(LxDebugCodec::kRead);
    codec.Set(back);
    EXPECT_TRUE(back.Equals(set));
    codec.EndReadRecord(false);
    // Only the array count and the long string have been reported, so the strict end found no
    // unread bytes after the set.
    EXPECT_EQ(codec.faults.size(), 2u);
}

// Every layout: its wire size, a round trip and a changed field caught by
// the check of its kind.
struct LayoutCase {
    const char* name;
    // Counts the fields only, without the three header bytes and the check byte.
    size_t wireBytes;
    // 0 writes the value, 1 reads it into the copy, 2 checks the value.
    std::function<void(LxDebugCodec&, int direction)> walk;
    std::function<bool()> equal;   // the read value equals the written
    // Alters the original that walk also uses, so it must run after the passes that expect a
    // match.
    std::function<void()> change;  // changes one field of the value
    // The one fault expected, so change must touch a single field that is on the wire. The string
    // depends on the field's kind, for example lxdebug_codec:726 for a double and
    // lxdebug_codec:691 for a 16-bit field of the calendar.
    std::string checkFault;
};

template <typename T>
LayoutCase Case(const char* name, size_t wireBytes, T& original, T& copy,
                std::function<void(T&)> fill, std::function<void(T&)> change,
                std::string checkFault) {
    // The original is filled at once, while the lambdas keep references to it and to the copy, so
    // both must outlive the returned case. Callers name T explicitly, because it cannot be deduced
    // from a lambda passed as a std::function.
    fill(original);
    return LayoutCase{name,
                      wireBytes,
                      [&original, &copy](LxDebugCodec& c, int direction) {
                          if (direction == 0) {
                              c.Write(original);
                          } else if (direction == 1) {
                              c.Read(copy);
                          } else {
                              c.Check(original);
                          }
                      },
                      [&original, &copy] {
                          // Compares the encodings, not the memory, so padding and members that
                          // are not on the wire cannot cause a false difference. Both codecs are
                          // new and use the same id, which makes their headers equal.
                          MemoryCodec a;
                          MemoryCodec b;
                          a.BeginRecord(1);
                          a.Write(original);
                          a.EndWriteRecord(true);
                          b.BeginRecord(1);
                          b.Write(copy);
                          b.EndWriteRecord(true);
                          return a.Text() == b.Text();
                      },
                      [&original, change] { change(original); },
                      checkFault};
}

TEST(LxDebugCodec, every_layout_round_trips_and_checks) {
    // In each pair, element 0 is the value written and checked, and element 1 receives what is
    // read back.
    LxFreqStatus freq[2]{};
    LxCalendarTime date[2]{};
    LxAsstTimeRecord time[2]{};
    LxPreciseTime precise[2]{};
    LxAsstPosRecord position[2]{};
    LxAsstEphRecord eph[2]{};
    LxPpsPlatformTime pps[2]{};
    LxIonoRecord iono[2]{};
    LxAcqRecord acq[2]{};
    LxAsstAlmRecord alm[2]{};
    LxUtcRecord utc[2]{};
    LxMsaMeasReport meas[2]{};
    LxMeCaps caps[2]{};
    LxMeMsmtSet set[2]{};
    LxRequest request[2] = {
        {LX_REQ_PERIODIC, nullptr, nullptr, 0, 10, 50, 0, 0, 0},
        {LX_REQ_PERIODIC, nullptr, nullptr, 0, 10, 50, 0, 0, 0},
    };
    const LayoutCase cases[] = {
        Case<LxFreqStatus>(
            "freq status", 17, freq[0], freq[1],
            [](LxFreqStatus& v) {
                v = {-5, 7, 0x102, 9, 11};
            },
            [](LxFreqStatus& v) { v.flags++; }, "lxdebug_codec:698"),
        Case<LxCalendarTime>(
            "calendar", 12, date[0], date[1],
            [](LxCalendarTime& v) { v = {2026, 12, 26, 22, 5, 9}; },
            [](LxCalendarTime& v) { v.minute++; }, "lxdebug_codec:691"),
        Case<LxAsstTimeRecord>(
            "time", 2 + 4 + 4 + 4 + 4 + 32, time[0], time[1],
            [](LxAsstTimeRecord& v) {
                v.week = 2400;
                v.msOfWeek = 345600000;
                // The count does not shorten the record: with 2 entries in use the size is still 2
                // + 4 * 4 + 32 = 50 bytes. That is why the change to -1 below gives one fault and
                // leaves nothing unread.
                v.svCount = 2;
                v.svs[0] = 3;
                v.svs[1] = 17;
            },
            [](LxAsstTimeRecord& v) { v.svCount = -1; }, "lxdebug_codec:663"),
        Case<LxPreciseTime>(
            "precise time", 2 + 4 + 4 + 12 + 4, precise[0], precise[1],
            [](LxPreciseTime& v) {
                v.week = 7;
                v.subMsNs = 999;
                v.utc.year = 2026;
                v.utcMs = 12;
            },
            [](LxPreciseTime& v) { v.week++; }, "lxdebug_codec:691"),
        Case<LxAsstPosRecord>(
            "position", 40, position[0], position[1],
            [](LxAsstPosRecord& v) {
                v = {51.5, -0.1, 35.0, 50.0, 80.0};
            },
            [](LxAsstPosRecord& v) { v.altitudeM = -1.0; }, "lxdebug_codec:726"),
        Case<LxAsstEphRecord>(
            "ephemeris", 140, eph[0], eph[1],
            [](LxAsstEphRecord& v) {
                // Each word gets a different value, so a swapped or repeated word shows up. The
                // change below is made in word 34, the last one, to prove that the check reaches
                // the end.
                for (uint32_t i = 0; i < 35; ++i) {
                    v.words[i] = 0x01020304u * i;
                }
            },
            [](LxAsstEphRecord& v) { v.words[34] ^= 1; }, "lxdebug_codec:698"),
        Case<LxPpsPlatformTime>(
            "pps platform time", 16, pps[0], pps[1],
            [](LxPpsPlatformTime& v) { v = {2026, 1, 2, 3, 4, 5, 6, 7}; },
            [](LxPpsPlatformTime& v) { v.microsecond = 0; }, "lxdebug_codec:691"),
        // W7: eight signed bytes.
        Case<LxIonoRecord>(
            "iono", 8, iono[0], iono[1],
            [](LxIonoRecord& v) {
                for (uint8_t i = 0; i < 8; ++i) {
                    // 0xF0 to 0xF7 are negative as signed bytes, so the case also covers the sign.
                    v.bytes[i] = static_cast<uint8_t>(0xF0 + i);
                }
            },
            [](LxIonoRecord& v) { v.bytes[3] = 0; }, "lxdebug_codec:649"),
        // W44: the time word, the i16 count and two rows of twelve i16.
        Case<LxAcqRecord>(
            "acquisition", 4 + 2 + 2 * 24, acq[0], acq[1],
            [](LxAcqRecord& v) {
                // The count sits at byte 4 in the machine's own byte order, hence the memcpy. The
                // change at byte 8 + 24 + 3 = 35 falls in the second row, in its second i16, and
                // is therefore reported as a 16-bit difference.
                std::memset(v.bytes, 0x5A, sizeof(v.bytes));
                const int16_t count = 2;
                std::memcpy(v.bytes + 4, &count, sizeof(count));
            },
            [](LxAcqRecord& v) { v.bytes[8 + 24 + 3] ^= 1; }, "lxdebug_codec:656"),
        // W20: the scaled almanac, 32 bytes of fields.
        Case<LxAsstAlmRecord>(
            "almanac", 32, alm[0], alm[1],
            [](LxAsstAlmRecord& v) {
                // The record is plain bytes, so the fields are set in the raw structure and copied
                // over it. The negative m0 takes a sign through the round trip.
                LxGpsAlmRaw raw;
                raw.prn = 7;
                raw.e = 0x1234;
                raw.sqrtA = 10560000;
                raw.m0 = -123456;
                raw.week = 1316;
                std::memcpy(v.bytes, &raw, sizeof(raw));
            },
            [](LxAsstAlmRecord& v) { v.bytes[12] ^= 1; }, "lxdebug_codec:698"),
        // W19: A1, A0 and six bytes.
        Case<LxUtcRecord>(
            "utc", 14, utc[0], utc[1],
            [](LxUtcRecord& v) {
                // A1 comes before A0, at bytes 0 and 4, and the six single bytes follow from byte
                // 8. The two set below are the third and the last of them.
                const int32_t a1 = -3;
                const int32_t a0 = 1000;
                std::memcpy(v.bytes, &a1, 4);
                std::memcpy(v.bytes + 4, &a0, 4);
                v.bytes[10] = 13;
                v.bytes[13] = 14;
            },
            [](LxUtcRecord& v) { v.bytes[10] = 14; }, "lxdebug_codec:649"),
        Case<LxMsaMeasReport>(
            "measurement report", 4 + 4 + 4 + 2 + 4 + 4 + 12 * 32, meas[0], meas[1],
            [](LxMsaMeasReport& v) {
                // One entry is in use, but twelve of 32 bytes are written, so the size is 22 + 384
                // = 406 bytes whatever the count.
                v.count = 1;
                v.entries[0].doppler = -250;
                v.estimatedAccuracyM = 65535;
            },
            [](LxMsaMeasReport& v) { v.entries[0].doppler = 250; }, "lxdebug_codec:663"),
        Case<LxMeCaps>(
            "capabilities", 2 + 2 + 4 + 4 + 14 * 4, caps[0], caps[1],
            [](LxMeCaps& v) {
                v.channelCount = 12;
                // Index 13 is the last of the fourteen floats, so a loop that stops short loses
                // it.
                v.icBias[13] = 0.25f;
            },
            [](LxMeCaps& v) { v.channelCount = 13; }, "lxdebug_codec:691"),
        Case<LxMeMsmtSet>(
            "measurement set",
            4 + 5 * 2 + 4 + 4 + 24 * (2 + 2 + 5 + 1 + 4 + 4 + 4 + 8 + 4 + 7 * 8 + 4 + 13 + 1 + 4),
            set[0], set[1],
            [](LxMeMsmtSet& v) {
                v.lms = 1234;
                v.meas[0].svId = 5;
                // 1e-7 has no exact binary form, so it survives only if its bits are carried over
                // unchanged.
                v.meas[0].doppler = 1e-7;
                v.meas[0].svSet.Add(5);
                // Entry 23 is the last of 24. An entry takes 112 bytes, which with the 22 bytes in
                // front makes 24 * 112 + 22 = 2710.
                v.meas[23].rawSignalLevel = 41.5f;
            },
            [](LxMeMsmtSet& v) { v.meas[0].transmitTimeS = 0.5; }, "lxdebug_codec:726"),
        Case<LxRequest>(
            "request parameters",
            1 + 4 + 1 + 1 + 2 + 4 + 2 + 4 + (4 + 12) + (4 + 12) + 4 + 4 + 2 + 2 + 4 + 4 +
                (4 + 12 + 1 + 1) + (4 + 24) + 2 + 24 + 4 + 4 + 2 + 2,
            request[0], request[1], [](LxRequest& v) { v.periodMs = 1000; },
            [](LxRequest& v) { v.geofenceRadiusM = 5.0; }, "lxdebug_codec:726"),
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryCodec codec;
        codec.BeginRecord(1);
        c.walk(codec, 0);
        codec.EndWriteRecord(true);
        const auto records = DecodeRecords(codec.Text());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].size() - 3, c.wireBytes);

        // Each pass opens a new reader on the same text, so neither an earlier pass nor a changed
        // live value affects the recording.
        auto pass = [&](int direction) {
            MemoryCodec reader;
            reader.input = codec.Text();
            Reopen(reader);
            // Only faults raised by the fields and by the strict end are to be compared.
            reader.faults.clear();
            c.walk(reader, direction);
            reader.EndReadRecord(false);
            return reader.faults;
        };
        EXPECT_TRUE(pass(1).empty());
        EXPECT_TRUE(c.equal());
        EXPECT_TRUE(pass(2).empty()) << "the recording equals the live value";
        // From here the live value differs from the text already written. Exactly one fault must
        // follow, which also shows that a difference does not put the later fields out of step.
        c.change();
        EXPECT_EQ(pass(2), std::vector<std::string>{c.checkFault});
    }
}

TEST(LxDebugCodec, check_mode_reports_the_first_difference_of_each_field) {
    LxAsstPosRecord recorded{1, 2, 3, 4, 5};
    MemoryCodec codec;
    codec.BeginRecord(1);
    codec.Write(recorded);
    codec.EndWriteRecord(true);
    Reopen(codec);
    LxAsstPosRecord live = recorded;
    live.latitudeDeg = 9;
    // A NaN against a recorded number is a difference, although two NaNs count as equal. With the
    // latitude that makes two faults, one per field, and the three equal fields add none.
    live.verticalAccuracyM = std::numeric_limits<double>::quiet_NaN();
    codec.Check(live);
    codec.EndReadRecord(false);
    EXPECT_EQ(codec.faults, (std::vector<std::string>{"lxdebug_codec:726", "lxdebug_codec:726"}));
}

}  // namespace
