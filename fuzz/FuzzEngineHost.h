#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/frame/LxHostServices.h"
#include "engine/frame/LxStrFormat.h"
#include "engine/frame/LxUtils.h"

// An engine assertion reached from outside bytes is a finding: the target
// stops on it, so that libFuzzer keeps the input.
[[noreturn]] inline void FuzzStopOnAssertion(const char* text) {
    std::fprintf(stderr, "engine stopped on outside bytes: %s", text != nullptr ? text : "");
    std::abort();
}

// True for the text of an engine assertion (as the utilities write it).
inline bool FuzzIsEngineAssertion(const char* text) {
    static constexpr char kPrefix[] = "Assertion failed in ";
    return text != nullptr && std::strncmp(text, kPrefix, sizeof(kPrefix) - 1) == 0;
}

// The engine's host for a fuzz target: logs go nowhere (every log line is
// still formatted, so format faults show), and an engine assertion is a
// finding: bad outside bytes must be refused, never stop the engine.
class FuzzEngineHost : public LxHostServices {
  public:
    bool IsLogAvailable() override { return true; }
    bool FormatsLocally() override { return true; }
    void LogLine(const char*) override {}
    void LogFormatted(uint8_t, const char* format, va_list args) override {
        char text[512];
        lxutl_vformat(text, sizeof(text), format, args);
    }
    uint32_t GetTimeMs() override { return nowMs; }
    uint32_t GetTimeUs() override { return nowMs * 1000u; }
    void Panic(const char* text) override { FuzzStopOnAssertion(text); }
    void LogLineAndNotify(const char*) override {}

    uint32_t nowMs = 0;
};

// The loaded engine's utilities over the host, with every log zone on.
struct FuzzEngine {
    FuzzEngine() {
        utils.SetLogPriMask(0xFF);
        utils.SetLogFacMask(0xFFFFFFFFu);
    }
    FuzzEngineHost host;
    LxUtils utils{&host};
};
