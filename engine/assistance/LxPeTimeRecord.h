#pragma once

#include <cstdint>

#include "engine/frame/LxSlogRecord.h"

// The time manager's reference, persisted as serial-log record 28. One
// reference LMS serves both GPS and GLONASS time.
class LxPeTimeRecord : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 28;
    static constexpr uint32_t kDefaultVersion = 6;
    static constexpr uint32_t kMaxVersion = 7;
    static constexpr uint32_t kNoTime = 0xFFFFFFFFu;
    static constexpr int32_t kDefaultUtcOffsetMs = 16000;

    // 0 when nothing was written (engine log off, or a version out of range).
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    // 1 when the entry was a record 28 of versions 1-7 and was read.
    int FromSlog(SysLogEntry& entry) override;

    bool operator==(const LxPeTimeRecord& other) const;
    bool operator!=(const LxPeTimeRecord& other) const { return !(*this == other); }

    uint32_t uncUs = kNoTime;
    uint32_t refLms = 0;
    uint32_t refMsOfWeek = 0;
    uint16_t refWeek = 65535;
    uint32_t rtcLow = 0;
    uint16_t rtcHigh = 65535;
    uint32_t glnsMsOfDay = 0;
    double tauGpsS = 0.0;
    uint16_t N4 = 65535;
    uint16_t Nt = 65535;
    uint8_t tauGpsValid = 0;
    uint8_t gpsValid = 0;
    uint8_t glnsValid = 0;
    uint8_t utcOffsetValid = 0;
    int32_t utcOffsetMs = kDefaultUtcOffsetMs;
    uint32_t lastSleepS = 0;
};
