#pragma once

#include <string>
#include <utility>
#include <vector>

#include "gpsd/tools/LxToolsCallbacks.h"
#include "gpsd/tools/XmlParser.h"

namespace lxtools::testing {

// Keeps every log line and assertion; its Assert returns.
class RecordingCallbacks : public LxToolsCallbacks {
  public:
    void Log(const char* format, va_list args) override;
    void Assert(const char* text) override { asserts.emplace_back(text); }
    void OnPutPendingEvent(LxToolsCbOnPendingEvent callback) override {
        pending.push_back(callback);
    }
    int Count(const std::string& needle) const;
    int AssertCount(const std::string& needle) const;
    // The parser's error reports.
    std::vector<std::string> Errors() const;

    std::vector<std::string> lines;
    std::vector<std::string> asserts;
    std::vector<LxToolsCbOnPendingEvent> pending;
};

// The platform fields a `hal` element fills, held by the test.
struct FakeHal {
    FakeHal();
    char text[kXmlHalFields][256] = {};
    velmora::HalCfgValue<int32_t> baud{115200};
    velmora::HalCfgValue<bool> logEnabled{false};
    velmora::HalCfgValue<bool> suppress{false};
    LxXmlHalTarget target;
};

// One daemon parse of `text` into `hal`, `config` and the keys it passes on.
struct ParseRun {
    explicit ParseRun(const std::string& text, bool withConfig = true);
    int result = 0;
    FakeHal hal;
    LxToolsConfig config;
    RecordingCallbacks callbacks;
    std::vector<std::pair<std::string, std::string>> keys;
    int unknownKeys = 0;
};

// The parse of a configuration with `body` inside the root element.
std::string InRoot(const std::string& body);

}  // namespace lxtools::testing
