#pragma once

#include <cstdint>

#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxSlogRecord.h"

// A measurement request's report in the engine log: serial-log record 15.
class LxMsaMeasRecord : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 15;
    static constexpr uint32_t kCurrentVersion = 2;
    // Kinds: the answer, and the fine-time report kept only in the log.
    static constexpr uint8_t kKindAnswer = 0;
    static constexpr uint8_t kKindFineTime = 2;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int ToSlogIfEnabled(LxSlogSink* destination, uint32_t version);
    // Versions 1 and 2; a count above 12 is refused.
    int FromSlog(SysLogEntry& entry) override;

    uint32_t requestId = 0;
    LxMsaMeasReport report{};
    uint8_t kind = kKindAnswer;
};
