#pragma once

#include <cstdint>

#include "engine/assistance/LxPeTimePoint.h"
#include "engine/frame/LxSlogRecord.h"

// A SYNC-IN pulse and the precise time applied to it: serial-log record 81.
class LxPeSyncinRecord : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 81;
    static constexpr uint32_t kCurrentVersion = 1;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int ToSlogIfEnabled(LxSlogSink* destination, uint32_t version);
    int FromSlog(SysLogEntry& entry) override;

    double captureLms = 0.0;
    LxPeGpsTimeMs time;
};
