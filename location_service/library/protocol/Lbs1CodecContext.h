#pragma once

#include <cstdint>

#include "location_service/library/protocol/Lbs1Records.h"

// What the managers need of the LBS1 codec while it streams a list to or from
// a database: the per-type routines on the runtime context the list coder
// runs, and the context's error record. Each routine returns the runtime
// status, 0 for success.
class Lbs1CodecContext {
  public:
    virtual int32_t EncodeLearnedCell(const lbs1::LearnedCell& value) = 0;
    // Gives back the temporary parts of an encoded element.
    virtual void ReleaseLearnedCell(lbs1::LearnedCell& value) = 0;
    virtual int32_t EncodeWlanRecord(const lbs1::WlanRecord& value) = 0;
    virtual int32_t DecodeCellRecord(lbs1::CellRecord& value) = 0;
    virtual int32_t DecodeWlanRecord(lbs1::WlanRecord& value) = 0;
    // Records a failure with the source that saw it, so that the message
    // exchange fails as a whole.
    virtual void RecordError(int32_t status, const char* sourceName, int32_t line) = 0;

  protected:
    ~Lbs1CodecContext() = default;
};

// Runtime statuses, 0 for success.
inline constexpr int32_t kLbs1StatusOk = 0;
inline constexpr int32_t kLbs1StatusTruncated = -2;
inline constexpr int32_t kLbs1StatusValueOutOfRange = -3;
inline constexpr int32_t kLbs1StatusSizeOutOfRange = -4;
inline constexpr int32_t kLbs1StatusBadCharacter = -5;
inline constexpr int32_t kLbs1StatusInvalidEncoding = -6;
inline constexpr int32_t kLbs1StatusUnsupported = -7;
inline constexpr int32_t kLbs1StatusHeapExhausted = -8;
inline constexpr int32_t kLbs1StatusBufferFull = -9;
// The status a database that cannot take another record reports.
inline constexpr int32_t kLbs1StatusNoSpace = -10;
// A streamed list whose manager gave another number of elements than its count.
inline constexpr int32_t kLbs1StatusCountMismatch = -11;
// The context is attached to no encoding or decoding.
inline constexpr int32_t kLbs1StatusNotAttached = -12;
// The status of a streamed list whose manager does not exist.
inline constexpr int32_t kLbsNoManager = -47;
