#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/frame/LxHostServices.h"
#include "engine/frame/LxSlogRecord.h"
#include "engine/frame/LxStrFormat.h"
#include "engine/frame/LxUtils.h"

// A loaded engine's utilities over a host that keeps every log line and
// assertion, with all log zones enabled.
class TestHost : public LxHostServices {
  public:
    bool IsLogAvailable() override { return true; }
    bool FormatsLocally() override { return true; }
    void LogLine(const char* text) override { log += text; }
    void LogFormatted(uint8_t, const char* format, va_list args) override {
        char text[512];
        lxutl_vformat(text, sizeof(text), format, args);
        log += text;
    }
    uint32_t GetTimeMs() override { return nowMs; }
    uint32_t GetTimeUs() override { return nowMs * 1000u; }
    void Panic(const char* text) override { panics.emplace_back(text); }
    void LogLineAndNotify(const char* text) override { log += text; }

    bool Logged(const std::string& text) const { return log.find(text) != std::string::npos; }

    uint32_t nowMs = 0;
    std::string log;
    std::vector<std::string> panics;
};

class TestEngine {
  public:
    TestEngine() {
        utils.SetLogFacMask(0xFFFFFFFFu);
        utils.SetLogPriMask(0xFFFFFFFFu);
    }
    TestHost host;
    LxUtils utils{&host};
};

// Collects the record lines handed to a storage destination.
class LineSink : public LxSlogSink {
  public:
    void NvStgWrite(uint32_t, const char* text, uint32_t length) override {
        lines.emplace_back(text, length);
    }
    std::vector<std::string> lines;
};
