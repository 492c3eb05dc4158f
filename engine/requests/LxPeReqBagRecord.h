#pragma once

#include <cstdint>

#include "engine/frame/LxSlogRecord.h"

// The primary request as the Kalman filter follows it: serial-log record 41
// (tag "rb"), so that a run read back from its log knows the response time
// and accuracy its filter was given.
class LxPeReqBagRecord : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 41;
    static constexpr uint32_t kCurrentVersion = 3;
    // The marker of a record written while a primary request existed.
    static constexpr int8_t kPrimaryExisted = -2;
    static constexpr int8_t kNoPrimary = -1;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    // Versions 0 to 3; 0 when the entry is of another type or version, or
    // when bytes remain unread.
    int FromSlog(SysLogEntry& entry) override;

    int8_t marker = kNoPrimary;
    int16_t timeoutS = 0;
    uint32_t remainingMs = 0;
    uint32_t elapsedMs = 0;
    int32_t accuracyM = 0;
    uint8_t rareFixMode = 0;
};
