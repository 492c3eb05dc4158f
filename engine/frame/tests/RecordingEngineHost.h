#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/frame/LxHostServices.h"
#include "engine/frame/LxStrFormat.h"
#include "engine/frame/LxUtils.h"

// An engine host for the tests of the engine's components: it keeps every
// log line and assertion text, and its clock is whatever the test sets.
class RecordingEngineHost : public LxHostServices {
  public:
    bool IsLogAvailable() override { return true; }
    bool FormatsLocally() override { return true; }
    void LogLine(const char* text) override { log += text; }
    void LogFormatted(uint8_t, const char* format, va_list args) override {
        char text[1024];
        lxutl_vformat(text, sizeof(text), format, args);
        log += text;
    }
    uint32_t GetTimeMs() override { return nowMs; }
    uint32_t GetTimeUs() override { return nowMs * 1000u; }
    void Panic(const char* text) override { panics.emplace_back(text); }
    void LogLineAndNotify(const char* text) override { log += text; }

    bool Logged(const std::string& text) const { return log.find(text) != std::string::npos; }
    size_t CountLogged(const std::string& text) const {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    }

    uint32_t nowMs = 0;
    std::string log;
    std::vector<std::string> panics;
};

// One engine utilities object over the recording host, with every log zone on
// unless the test asks for none.
struct RecordingEngine {
    explicit RecordingEngine(bool logging = true) : utils(&host) {
        if (logging) {
            utils.SetLogPriMask(0xFFFFFFFFu);
            utils.SetLogFacMask(0xFFFFFFFFu);
        }
    }
    RecordingEngineHost host;
    LxUtils utils;
};
