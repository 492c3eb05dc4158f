#pragma once

#include <cstdint>

#include "engine/frame/LxSlogRecord.h"

// The position engine's oscillator aiding as the serial log keeps it.
class LxMeOscAidInfo : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 22;
    static constexpr uint32_t kCurrentVersion = 1;

    // Record 22; version 0 means the current one.
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    uint32_t timeMs = 0;
    double oscOffset = 0.0;
    double oscOffsetUnc = 0.0;
};
