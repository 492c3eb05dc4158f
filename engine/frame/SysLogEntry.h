#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"

// A serial-log record: a type, a version and a little-endian payload of at
// most 4096 bytes whose byte 0 is the version. Written as text lines of the
// form "@^@" + tag + two hex digits (base64 characters in the line) + line
// count and line number as base64 digits + at most 54 payload bytes in base64.
class SysLogEntry {
  public:
    static constexpr uint16_t kMaxPayload = 4096;
    static constexpr uint32_t kBytesPerLine = 54;
    // Line count and number are single base64 digits: more lines do not read
    // back, so such an entry is refused when written.
    static constexpr uint32_t kMaxLines = 63;
    static constexpr uint32_t kTypeCount = 83;
    static constexpr uint32_t kDefaultPriority = 6;

    SysLogEntry() = default;

    void Open(uint32_t type, uint32_t version);

    void PutU8(uint8_t value);
    void PutS8(int8_t value) { PutU8(static_cast<uint8_t>(value)); }
    void PutU16(uint16_t value);
    void PutS16(int16_t value) { PutU16(static_cast<uint16_t>(value)); }
    void PutU32(uint32_t value);
    void PutS32(int32_t value) { PutU32(static_cast<uint32_t>(value)); }
    void PutF32(float value);
    void PutF64(double value);
    // A u16 count, then the bytes.
    void PutBytes(const uint8_t* bytes, uint16_t count);
    // A u8 size in bytes, then the set's words.
    void PutSet(const LxSet& set);

    uint8_t GetU8();
    int8_t GetS8() { return static_cast<int8_t>(GetU8()); }
    uint16_t GetU16();
    int16_t GetS16() { return static_cast<int16_t>(GetU16()); }
    uint32_t GetU32();
    int32_t GetS32() { return static_cast<int32_t>(GetU32()); }
    float GetF32();
    double GetF64();
    // Copies at most capacity bytes; returns the bytes copied.
    uint16_t GetBytes(uint8_t* buffer, uint16_t capacity);
    void GetSet(LxSet& set);
    void GetSet96(LxSet96& set);
    // The first two words only; the third becomes 0.
    void GetSet96Raw(LxSet96& set);

    // 1 when the whole payload was read and every field fitted; otherwise
    // logs the lengths and returns 0: the caller refuses the record. A field
    // that does not fit the rest of the entry reads as 0 (its target keeps its
    // value) and marks the entry, so every later read of it fails too.
    int CheckFullyRead(int caller);
    bool HasReadFault() const { return readFault_ != 0; }
    // Refuses a record whose fields read whole but hold a value its owner
    // cannot take (a version, a count or an id out of range): logs it with
    // the caller's line and counts it once, as a short record is counted.
    void RefuseValue(int caller);
    // Stored records refused since the process started.
    static uint32_t RefusedReads();

    // Writes the text lines to the sink, or to the engine log at zone
    // 24 + priority when there is none. Returns the number of lines written;
    // 0 when nothing was written (serial logging off, empty entry, unknown
    // type, or an entry too large to be read back).
    int Write(LxSlogSink* sink, uint32_t priority = kDefaultPriority);
    int WriteTo(LxSlogSink* sink, uint32_t priority = kDefaultPriority) {
        return Write(sink, priority);
    }

    uint32_t GetType() const { return type_; }
    uint32_t GetVersion() const { return version_; }
    uint32_t GetLineNumber() const { return lineNumber_; }
    uint16_t GetCursor() const { return cursor_; }
    uint16_t GetLength() const { return length_; }
    const uint8_t* Payload() const { return payload_; }

  private:
    friend class LxSlogReader;

    bool Reserve(uint32_t bytes, int line);
    bool Available(uint32_t bytes, int line);
    void RefuseRead(int line);

    uint32_t type_ = 0;
    uint32_t version_ = 0;
    uint32_t lineNumber_ = 0;
    uint16_t cursor_ = 0;
    uint16_t length_ = 0;
    uint8_t readFault_ = 0;
    uint8_t payload_[kMaxPayload] = {};
};

// The two-character tag of a record type, or null for type 0 and unknown types.
const char* lxslog_TagOfType(uint32_t type);
// The record type of a tag, or -1 when no type has it.
int lxslog_TypeOfTag(char first, char second);
