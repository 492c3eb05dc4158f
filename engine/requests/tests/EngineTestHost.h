#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/frame/LxHostServices.h"
#include "engine/frame/LxStrFormat.h"
#include "engine/frame/LxUtils.h"

// A loaded engine's utilities over a host that records log lines and the
// assertion's reports. Only one may exist at a time.
class EngineTestHost : public LxHostServices {
  public:
    EngineTestHost() : utils_(this) {}
    virtual ~EngineTestHost() { utils_.Detach(); }

    bool IsLogAvailable() override { return true; }
    bool FormatsLocally() override { return true; }
    void LogLine(const char* text) override { lines.emplace_back(text); }
    void LogFormatted(uint8_t, const char*, va_list) override {}
    uint32_t GetTimeMs() override { return 0; }
    uint32_t GetTimeUs() override { return 0; }
    void Panic(const char* text) override { panics.emplace_back(text); }
    void LogLineAndNotify(const char* text) override { lines.emplace_back(text); }

    // Opens one log zone (priority bits 0-2, facility bits 3-7).
    void EnableZone(uint8_t zone) {
        utils_.SetLogFacMask(utils_.GetLogFacMask() | (1u << (zone >> 3)));
        utils_.SetLogPriMask(utils_.GetLogPriMask() | (1u << (zone & 7)));
        LxUtils::RecomputeLogState();
    }

    bool HasLineContaining(const std::string& text) const {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> lines;
    std::vector<std::string> panics;

  private:
    LxUtils utils_;
};
