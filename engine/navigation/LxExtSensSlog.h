#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxSlogRecord.h"

class LxSlogReader;

// Typed access to one external-sensor record (1312 bytes: a 32-byte header
// and 16 samples of 80 bytes). Every read and write stays inside the record.
namespace lxsens {
constexpr uint32_t kHeaderBytes = 32;
constexpr uint32_t kSampleBytes = 80;
constexpr uint32_t kMaxSamples = 16;
constexpr uint32_t kTypeCount = 22;
constexpr uint32_t kHeaderKindDated = 1;
constexpr uint32_t kHeaderKindPlain = 2;
// Sample offsets shared by the writers and dead reckoning: a sample's value,
// the 32-bit value of a tagged sample, and the second value (the accuracy).
constexpr uint32_t kValueOffset = 8;
constexpr uint32_t kTagValueOffset = 12;
constexpr uint32_t kSecondOffset = 40;
// A playback record carries one serial-log text line from this byte on.
constexpr uint32_t kPlaybackTextOffset = 29;
constexpr uint32_t kMaxPlaybackRecords = 20;

uint32_t Type(const LxExtSensData& r);
void SetType(LxExtSensData& r, uint32_t type);
uint32_t HeaderKind(const LxExtSensData& r);
void SetHeaderKind(LxExtSensData& r, uint32_t kind);
// Year, month, day, hour, minute, second.
uint16_t DateField(const LxExtSensData& r, int index);
void SetDateField(LxExtSensData& r, int index, uint16_t value);
int16_t Millisecond(const LxExtSensData& r);
void SetMillisecond(LxExtSensData& r, int16_t value);
uint16_t Spare16(const LxExtSensData& r);
void SetSpare16(LxExtSensData& r, uint16_t value);
uint32_t Spare32(const LxExtSensData& r);
void SetSpare32(LxExtSensData& r, uint32_t value);
int16_t Count(const LxExtSensData& r);
void SetCount(LxExtSensData& r, int16_t count);
// The usable number of samples: the count clamped to 0..16.
uint32_t Samples(const LxExtSensData& r);

int16_t Stamp(const LxExtSensData& r, uint32_t sample);
void SetStamp(LxExtSensData& r, uint32_t sample, int16_t stamp);
float F32(const LxExtSensData& r, uint32_t sample, uint32_t offset);
void SetF32(LxExtSensData& r, uint32_t sample, uint32_t offset, float value);
double F64(const LxExtSensData& r, uint32_t sample, uint32_t offset);
void SetF64(LxExtSensData& r, uint32_t sample, uint32_t offset, double value);
int16_t S16(const LxExtSensData& r, uint32_t sample, uint32_t offset);
void SetS16(LxExtSensData& r, uint32_t sample, uint32_t offset, int16_t value);
uint32_t U32(const LxExtSensData& r, uint32_t sample, uint32_t offset);
void SetU32(LxExtSensData& r, uint32_t sample, uint32_t offset, uint32_t value);
uint8_t U8(const LxExtSensData& r, uint32_t sample, uint32_t offset);
void SetU8(LxExtSensData& r, uint32_t sample, uint32_t offset, uint8_t value);

// The playback text of a type-20 record, copied into out (always
// terminated). The text ends at its first NUL or at the end of the record,
// whichever comes first. Returns its length.
size_t PlaybackText(const LxExtSensData& r, char* out, size_t capacity);
}  // namespace lxsens

// Serial-log record 42: one external-sensor record, so that a run can be
// replayed. A record with a date/time header marks it in bit 7 of the type
// byte, so the reader knows the header is there.
class LxExtSensSlog : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 42;
    static constexpr uint32_t kCurrentVersion = 2;
    static constexpr uint8_t kDatedFlag = 0x80;

    explicit LxExtSensSlog(const LxExtSensData* record);
    explicit LxExtSensSlog(LxExtSensData* record);

    int LogToSlog(LxSlogSink* destination, uint32_t version);
    int ToSlog(LxSlogSink* destination, uint32_t version) override {
        return LogToSlog(destination, version);
    }
    // 1 when the entry was read into the record; 0 when it is not a record
    // 42 of version 1 or 2 or its sample count exceeds 16.
    int ReadFromSlog(SysLogEntry& entry);
    int FromSlog(SysLogEntry& entry) override { return ReadFromSlog(entry); }

    // Decodes a playback list (type-20 records, each one serial-log text
    // line) into out. Returns the number of decoded records; 0 for a list of
    // more than 20 records, a record of another type or a line that does not
    // decode (each after the engine assertion).
    static uint32_t DecodePlayback(const LxExtSensData* records, uint32_t count, LxExtSensData* out,
                                   uint32_t capacity);

  private:
    const LxExtSensData* source_;
    LxExtSensData* target_;
};
