/*
 * Converts external sensor records to and from system log entries. A record is a plain byte array,
 * and the lxsens accessors read and write its fields at fixed offsets with bounds checks.
 * LogToSlog packs the header and the fields its type uses into an entry, and ReadFromSlog unpacks
 * them in exactly the same order. The entry carries no field tags, so a change to one of the two
 * needs the same change in the other. DecodePlayback handles records that hold log text: it parses
 * each text into an entry and passes that to ReadFromSlog.
 */
#include "engine/navigation/LxExtSensSlog.h"

#include <cstdarg>
#include <cstring>

#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxSlogReader.h"
#include "engine/frame/LxStrFormat.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxposeng/poscomp/lxpe_dr";
constexpr uint8_t kZoneInfo = 14;
constexpr uint8_t kZoneWarn = 11;

// Byte offsets in the record header. The six 16-bit date fields fill bytes 8 to 19, so the
// millisecond follows at 20 without a gap.
constexpr uint32_t kOffType = 0;
constexpr uint32_t kOffKind = 4;
constexpr uint32_t kOffDate = 8;
constexpr uint32_t kOffMs = 20;
constexpr uint32_t kOffSpare16 = 22;
constexpr uint32_t kOffSpare32 = 24;
constexpr uint32_t kOffCount = 28;

template <typename T>
T Load(const LxExtSensData& r, uint32_t at) {
    T v{};
    // A read that would pass the end of the record gives zero instead. The copy through memcpy
    // also spares the field any alignment need, as the record is just bytes.
    if (at + sizeof(T) <= sizeof(r.bytes)) {
        std::memcpy(&v, r.bytes + at, sizeof(T));
    }
    return v;
}

template <typename T>
void Store(LxExtSensData& r, uint32_t at, T v) {
    if (at + sizeof(T) <= sizeof(r.bytes)) {
        std::memcpy(r.bytes + at, &v, sizeof(T));
    }
}

uint32_t SampleAt(uint32_t sample, uint32_t offset) {
    return lxsens::kHeaderBytes + sample * lxsens::kSampleBytes + offset;
}

// Sample offsets of the double-valued types, in the order they are logged.
constexpr uint32_t kType8Offsets[8] = {8, 16, 24, 32, 40, 48, 56, 64};
// Byte 32 is left out here, so types 9 and 10 carry seven doubles where type 8 carries eight.
constexpr uint32_t kSevenOffsets[7] = {8, 16, 24, 40, 48, 56, 64};

void Assert(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

// Appends to the log line being built, silently truncated at its end.
void Append(char* line, size_t capacity, const char* format, ...) {
    // The line must already be terminated, as its length is measured anew at each call. With 1000
    // characters in a 1024-byte line, the formatter is given the remaining 24 bytes.
    const size_t used = std::strlen(line);
    if (used + 1 >= capacity) {
        return;
    }
    va_list args;
    va_start(args, format);
    lxutl_vformat(line + used, static_cast<uint32_t>(capacity - used), format, args);
    va_end(args);
}

}  // namespace

namespace lxsens {

uint32_t Type(const LxExtSensData& r) {
    return Load<uint32_t>(r, kOffType);
}
void SetType(LxExtSensData& r, uint32_t type) {
    Store(r, kOffType, type);
}
uint32_t HeaderKind(const LxExtSensData& r) {
    return Load<uint32_t>(r, kOffKind);
}
void SetHeaderKind(LxExtSensData& r, uint32_t kind) {
    Store(r, kOffKind, kind);
}
uint16_t DateField(const LxExtSensData& r, int index) {
    // An index outside 0 to 5 would land on neighbouring header fields, so it reads as zero, and
    // SetDateField ignores it.
    return index < 0 || index > 5 ? 0 : Load<uint16_t>(r, kOffDate + 2u * index);
}
void SetDateField(LxExtSensData& r, int index, uint16_t value) {
    if (index >= 0 && index <= 5) {
        Store(r, kOffDate + 2u * index, value);
    }
}
int16_t Millisecond(const LxExtSensData& r) {
    return Load<int16_t>(r, kOffMs);
}
void SetMillisecond(LxExtSensData& r, int16_t value) {
    Store(r, kOffMs, value);
}
uint16_t Spare16(const LxExtSensData& r) {
    return Load<uint16_t>(r, kOffSpare16);
}
void SetSpare16(LxExtSensData& r, uint16_t value) {
    Store(r, kOffSpare16, value);
}
uint32_t Spare32(const LxExtSensData& r) {
    return Load<uint32_t>(r, kOffSpare32);
}
void SetSpare32(LxExtSensData& r, uint32_t value) {
    Store(r, kOffSpare32, value);
}
int16_t Count(const LxExtSensData& r) {
    return Load<int16_t>(r, kOffCount);
}
void SetCount(LxExtSensData& r, int16_t count) {
    Store(r, kOffCount, count);
}
// Gives a count that is fit for a loop over the record: negative becomes 0, and anything above
// kMaxSamples becomes kMaxSamples. Count returns the stored number unchanged, which is how
// LogToSlog can tell an oversized record.
uint32_t Samples(const LxExtSensData& r) {
    const int16_t n = Count(r);
    if (n < 0) {
        return 0;
    }
    return n > static_cast<int16_t>(kMaxSamples) ? kMaxSamples : static_cast<uint32_t>(n);
}

// The time stamp is the first two bytes of a sample, so the values logged for a sample begin
// further on, at offset 8.
int16_t Stamp(const LxExtSensData& r, uint32_t s) {
    return S16(r, s, 0);
}
void SetStamp(LxExtSensData& r, uint32_t s, int16_t stamp) {
    SetS16(r, s, 0, stamp);
}

// Defines a getter and setter pair for each value type. The offset counts from the start of the
// sample, and the whole value must lie inside that sample, so a wrong offset cannot reach the next
// one. A read outside gives zero and a write outside does nothing.
#define LX_SENS_ACCESS(Name, T)                                              \
    T Name(const LxExtSensData& r, uint32_t s, uint32_t offset) {            \
        return s < kMaxSamples && offset + sizeof(T) <= kSampleBytes         \
                   ? Load<T>(r, SampleAt(s, offset))                         \
                   : T{};                                                    \
    }                                                                        \
    void Set##Name(LxExtSensData& r, uint32_t s, uint32_t offset, T value) { \
        if (s < kMaxSamples && offset + sizeof(T) <= kSampleBytes) {         \
            Store(r, SampleAt(s, offset), value);                            \
        }                                                                    \
    }
LX_SENS_ACCESS(F32, float)
LX_SENS_ACCESS(F64, double)
LX_SENS_ACCESS(S16, int16_t)
LX_SENS_ACCESS(U32, uint32_t)
LX_SENS_ACCESS(U8, uint8_t)
#undef LX_SENS_ACCESS

size_t PlaybackText(const LxExtSensData& r, char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) {
        return 0;
    }
    const uint8_t* text = r.bytes + kPlaybackTextOffset;
    const size_t room = sizeof(r.bytes) - kPlaybackTextOffset;
    size_t n = 0;
    // Stops at the terminator, at the end of the record or one short of the capacity, whichever
    // comes first. The record's text therefore need not be terminated, and there is always room
    // for the closing zero.
    while (n < room && n + 1 < capacity && text[n] != 0) {
        out[n] = static_cast<char>(text[n]);
        ++n;
    }
    out[n] = '\0';
    return n;
}

}  // namespace lxsens

// A record given as const can be logged but not filled: target_ stays null, and ReadFromSlog then
// returns 0.
LxExtSensSlog::LxExtSensSlog(const LxExtSensData* record) : source_(record), target_(nullptr) {
    if (record == nullptr) {
        Assert(__LINE__);
    }
}

LxExtSensSlog::LxExtSensSlog(LxExtSensData* record) : source_(record), target_(record) {
    // A null record is reported here, yet the object still exists, so LogToSlog and ReadFromSlog
    // test their pointers again.
    if (record == nullptr) {
        Assert(__LINE__);
    }
}

int LxExtSensSlog::LogToSlog(LxSlogSink* destination, uint32_t version) {
    // Version 0 asks for the current layout. It is replaced before the range check, which accepts
    // 1 and 2.
    if (version == 0) {
        version = kCurrentVersion;
    }
    if (version != 1 && version != 2) {
        Assert(__LINE__);
        return 0;
    }
    if (source_ == nullptr || lxslog_SkipWrite(destination)) {
        return 0;
    }
    const LxExtSensData& r = *source_;
    const uint32_t type = lxsens::Type(r);
    const uint32_t n = lxsens::Samples(r);
    if (lxsens::Count(r) < 1) {
        if (LxUtils::IsLogEnabled(kZoneWarn)) {
            LxUtils::Log(LxUtils::Instance(), kZoneWarn, " NO DATA\n");
        }
        return 0;
    }
    // Samples would cut the count to the limit, so this test uses the raw Count. Past this point n
    // equals the stored count and is at least 1.
    if (lxsens::Count(r) > static_cast<int16_t>(lxsens::kMaxSamples)) {
        if (LxUtils::IsLogEnabled(kZoneWarn)) {
            LxUtils::Log(LxUtils::Instance(), kZoneWarn, "Sens%d: %d samples refused\n",
                         static_cast<int>(type), static_cast<int>(lxsens::Count(r)));
        }
        return 0;
    }
    const bool gyro = type >= 3 && type <= 5;
    const bool dated = lxsens::HeaderKind(r) == lxsens::kHeaderKindDated;
    SysLogEntry entry;
    entry.Open(kType, version);
    // The type shares its byte with the dated flag and has seven bits, so it must be at most 127
    // to come back unchanged.
    entry.PutU8(static_cast<uint8_t>((type & 0x7Fu) | (dated ? kDatedFlag : 0u)));
    // The date block is written just for dated records. The reader learns from the flag whether to
    // expect it.
    if (dated) {
        for (int i = 0; i < 6; ++i) {
            entry.PutU16(lxsens::DateField(r, i));
        }
        entry.PutS16(lxsens::Millisecond(r));
        entry.PutU16(lxsens::Spare16(r));
        entry.PutU32(lxsens::Spare32(r));
    }
    entry.PutU8(static_cast<uint8_t>(n));
    // A readable copy of the entry for the info log. It is cut when it grows past the buffer,
    // which leaves the entry itself complete.
    char line[1024];
    lxutl_snprintf(line, sizeof(line), "Sens%d %d [%d]", static_cast<int>(type),
                   static_cast<int>(lxsens::HeaderKind(r)), static_cast<int>(lxsens::Count(r)));
    for (uint32_t s = 0; s < n; ++s) {
        const int16_t stamp = lxsens::Stamp(r, s);
        entry.PutS16(stamp);
        if (gyro) {
            entry.PutF32(lxsens::F32(r, s, 8));
            Append(line, sizeof(line), ",%d,%.3f", stamp, lxsens::F32(r, s, 8));
        } else if (type == 8) {
            Append(line, sizeof(line), ",%d", stamp);
            for (uint32_t off : kType8Offsets) {
                entry.PutF64(lxsens::F64(r, s, off));
                Append(line, sizeof(line), ",%f", lxsens::F64(r, s, off));
            }
        } else if (type == 9 || type == 10) {
            Append(line, sizeof(line), ",%d", stamp);
            for (uint32_t off : kSevenOffsets) {
                entry.PutF64(lxsens::F64(r, s, off));
                Append(line, sizeof(line), ",%f", lxsens::F64(r, s, off));
            }
            if (type == 10) {
                // Held as 32 bits in the record but logged as 16. On reading, values other than 1
                // to 3 become 0.
                const int16_t code = static_cast<int16_t>(lxsens::U32(r, s, 72));
                entry.PutS16(code);
                Append(line, sizeof(line), ",%d", code);
            }
        } else if (type >= 11 && type <= 16) {
            entry.PutF32(lxsens::F32(r, s, 8));
            entry.PutF32(lxsens::F32(r, s, 40));
            Append(line, sizeof(line), ",%d,%.2f,%.2f", stamp, lxsens::F32(r, s, 8),
                   lxsens::F32(r, s, 40));
        } else if (type >= 17 && type <= 19) {
            entry.PutS16(lxsens::S16(r, s, 8));
            Append(line, sizeof(line), ",%d,%d", stamp, lxsens::S16(r, s, 8));
        } else if (type == 21) {
            entry.PutU8(lxsens::U8(r, s, 8));
            entry.PutU32(lxsens::U32(r, s, 12));
            entry.PutF32(lxsens::F32(r, s, 40));
            Append(line, sizeof(line), ",%d,%d,%ld,%.2f", stamp, lxsens::U8(r, s, 8),
                   static_cast<long>(lxsens::U32(r, s, 12)), lxsens::F32(r, s, 40));
        } else {
            // Any type not named above is logged as one float per sample, and the reader has the
            // same fallback.
            entry.PutF32(lxsens::F32(r, s, 8));
            Append(line, sizeof(line), ",%d,%.2f", stamp, lxsens::F32(r, s, 8));
        }
    }
    // Version 2 adds one float after all samples of types 3 to 5, taken from the last sample. The
    // index n - 1 is valid because empty records were refused above.
    if (version == 2 && gyro) {
        entry.PutF32(lxsens::F32(r, n - 1, 40));
        Append(line, sizeof(line), ",%f", lxsens::F32(r, n - 1, 40));
    }
    if (LxUtils::IsLogEnabled(kZoneInfo)) {
        LxUtils::Log(LxUtils::Instance(), kZoneInfo, "%s\n", line);
    }
    entry.Write(destination, SysLogEntry::kDefaultPriority);
    return 1;
}

int LxExtSensSlog::ReadFromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType) {
        Assert(__LINE__);
        return 0;
    }
    if (entry.GetVersion() != 1 && entry.GetVersion() != 2) {
        entry.RefuseValue(__LINE__);
        return 0;
    }
    // A record that was given as const cannot be filled, so nothing is read from the entry.
    if (target_ == nullptr) {
        return 0;
    }
    LxExtSensData& r = *target_;
    // Cleared first, so that a field the entry does not carry reads as zero and not as a leftover
    // of an earlier record.
    std::memset(r.bytes, 0, sizeof(r.bytes));
    const uint8_t typeByte = entry.GetU8();
    const uint32_t type = typeByte & 0x7Fu;
    lxsens::SetType(r, type);
    lxsens::SetHeaderKind(r, lxsens::kHeaderKindPlain);
    if ((typeByte & kDatedFlag) != 0) {
        lxsens::SetHeaderKind(r, lxsens::kHeaderKindDated);
        for (int i = 0; i < 6; ++i) {
            // The value is taken from the entry before the setter runs, so the read position moves
            // on and the fields after it stay in step.
            lxsens::SetDateField(r, i, entry.GetU16());
        }
        lxsens::SetMillisecond(r, entry.GetS16());
        lxsens::SetSpare16(r, entry.GetU16());
        lxsens::SetSpare32(r, entry.GetU32());
    }
    const uint8_t n = entry.GetU8();
    if (n > lxsens::kMaxSamples) {
        // More samples than the record holds: refused rather than written
        // past its end.
        if (LxUtils::IsLogEnabled(kZoneWarn)) {
            LxUtils::Log(LxUtils::Instance(), kZoneWarn, "Sens%d: %d samples refused\n",
                         static_cast<int>(type), static_cast<int>(n));
        }
        // The type and header were already filled in, so the record is cleared again and a refused
        // entry leaves nothing behind.
        std::memset(r.bytes, 0, sizeof(r.bytes));
        return 0;
    }
    // A count of zero is accepted here: the result is a record with a header and no samples, and
    // the return value is still 1.
    lxsens::SetCount(r, n);
    const bool gyro = type >= 3 && type <= 5;
    for (uint32_t s = 0; s < n; ++s) {
        lxsens::SetStamp(r, s, entry.GetS16());
        if (gyro) {
            lxsens::SetF32(r, s, 8, entry.GetF32());
        } else if (type == 8) {
            for (uint32_t off : kType8Offsets) {
                lxsens::SetF64(r, s, off, entry.GetF64());
            }
        } else if (type == 9 || type == 10) {
            for (uint32_t off : kSevenOffsets) {
                lxsens::SetF64(r, s, off, entry.GetF64());
            }
            // The code is read if at least two bytes are left. Otherwise the field keeps the zero
            // from the clearing above.
            if (type == 10 && entry.GetLength() - entry.GetCursor() >= 2) {
                const int16_t code = entry.GetS16();
                lxsens::SetU32(r, s, 72, code >= 1 && code <= 3 ? static_cast<uint32_t>(code) : 0u);
            }
        } else if (type >= 11 && type <= 16) {
            lxsens::SetF32(r, s, 8, entry.GetF32());
            lxsens::SetF32(r, s, 40, entry.GetF32());
        } else if (type >= 17 && type <= 19) {
            lxsens::SetS16(r, s, 8, entry.GetS16());
        } else if (type == 21) {
            lxsens::SetU8(r, s, 8, entry.GetU8());
            lxsens::SetU32(r, s, 12, entry.GetU32());
            lxsens::SetF32(r, s, 40, entry.GetF32());
        } else {
            lxsens::SetF32(r, s, 8, entry.GetF32());
        }
    }
    if (gyro && n > 0) {
        // Version 1 entries have no trailing float, so the last sample gets 100 and nothing is
        // read. The test for n > 0 keeps n - 1 from wrapping.
        lxsens::SetF32(r, n - 1, 40, entry.GetVersion() == 1 ? 100.0f : entry.GetF32());
    }
    return 1;
}

uint32_t LxExtSensSlog::DecodePlayback(const LxExtSensData* records, uint32_t count,
                                       LxExtSensData* out, uint32_t capacity) {
    if (records == nullptr || out == nullptr || count > lxsens::kMaxPlaybackRecords) {
        Assert(__LINE__);
        return 0;
    }
    LxSlogReader reader;
    uint32_t decoded = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // One record of another type ends the whole call with 0, even if earlier records were
        // decoded into out, so the caller must go by the return value and not by the contents of
        // out.
        if (lxsens::Type(records[i]) != 20) {
            Assert(__LINE__);
            return 0;
        }
        char text[sizeof(records[i].bytes)];
        lxsens::PlaybackText(records[i], text, sizeof(text));
        SysLogEntry* entry = reader.ParseLine(text, i + 1);
        if (entry == nullptr) {
            // A text that yields no entry is skipped without using a place in out. If the second
            // of three records is such a text, the others land in out[0] and out[1] and the result
            // is 2.
            continue;
        }
        // Capacity is tested when an entry is ready to be stored, so skipped records do not count
        // against it.
        if (entry->GetType() != kType || decoded >= capacity) {
            Assert(__LINE__);
            return 0;
        }
        LxExtSensSlog slog(&out[decoded]);
        if (slog.ReadFromSlog(*entry) != 1) {
            Assert(__LINE__);
            return 0;
        }
        ++decoded;
    }
    return decoded;
}
