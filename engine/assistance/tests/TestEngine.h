#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/frame/LxSlogRecord.h"
#include "engine/frame/tests/RecordingEngineHost.h"

// Collects the record lines handed to a storage destination.
class LineSink : public LxSlogSink {
  public:
    void NvStgWrite(uint32_t, const char* text, uint32_t length) override {
        lines.emplace_back(text, length);
    }
    std::vector<std::string> lines;
};
