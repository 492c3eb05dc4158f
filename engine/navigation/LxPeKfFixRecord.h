#pragma once

#include <cstdint>

#include "engine/frame/LxSlogRecord.h"

// The filter's position of one epoch as serial-log record 82, with its GPS
// time and UTC date from version 2 on.
struct LxPeKfFixRecord : public LxSlogRecord {
    static constexpr uint32_t kType = 82;
    static constexpr uint32_t kCurrentVersion = 2;

    uint8_t replay = 0;  // always 0
    uint8_t kind = 0;
    uint32_t lms = 0;
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double altM = 0.0;
    int16_t svsUsed = 0;
    uint32_t svMasks[8] = {};
    double clockBiasS = 0.0;
    double accuracyM = 0.0;
    uint16_t gpsWeek = 0;
    double gpsTowS = 0.0;
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    double utcSeconds = 0.0;
    double timeUncertainty = 4294967295.0;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;
};
