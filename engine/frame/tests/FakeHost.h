/*
 * Stands in for the host in tests: texts handed over are appended to vectors the test can inspect,
 * and both clocks are plain fields that each read returns and then advances by their step.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/frame/LxHostServices.h"
#include "engine/frame/LxStrFormat.h"

// Records what the engine hands to its host; the clocks are set by the test
// and may advance by a fixed step on every read.
class FakeHost : public LxHostServices {
  public:
    bool IsLogAvailable() override { return logAvailable; }
    bool FormatsLocally() override { return formatsLocally; }
    void LogLine(const char* text) override { lines.emplace_back(text); }
    void LogFormatted(uint8_t zone, const char* format, va_list args) override {
        // Text beyond the buffer is not kept. The entry starts with the zone, as in "30:text".
        char text[512];
        lxutl_vformat(text, sizeof(text), format, args);
        formatted.emplace_back(std::to_string(zone) + ":" + text);
    }
    uint32_t GetTimeMs() override {
        // Returns the value before the step: from 100 with step 5, reads give 100, then 105.
        uint32_t now = nowMs;
        nowMs += msStep;
        return now;
    }
    uint32_t GetTimeUs() override {
        uint32_t now = nowUs;
        nowUs += usStep;
        return now;
    }
    void Panic(const char* text) override { panics.emplace_back(text); }
    void LogLineAndNotify(const char* text) override { lines.emplace_back(text); }

    // Joins without separators, so a text handed over in pieces compares as one string.
    std::string AllLines() const {
        std::string all;
        for (const std::string& line : lines) {
            all += line;
        }
        return all;
    }

    bool logAvailable = true;
    bool formatsLocally = true;
    uint32_t nowMs = 0;
    uint32_t msStep = 0;
    uint32_t nowUs = 0;
    uint32_t usStep = 0;
    std::vector<std::string> lines;
    std::vector<std::string> formatted;
    std::vector<std::string> panics;
};
