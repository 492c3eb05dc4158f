#pragma once

#include <cstdarg>
#include <cstdint>

// The utilities' view of the host: clock, log lines and fatal errors. The
// engine reaches its host for these only through this interface; the adapter
// over the host's callbacks implements it.
class LxHostServices {
  public:
    virtual bool IsLogAvailable() = 0;
    // True when the engine formats its log lines itself and hands them over
    // through LogLine; false when the host wants the format and arguments.
    virtual bool FormatsLocally() = 0;
    virtual void LogLine(const char* text) = 0;
    virtual void LogFormatted(uint8_t zone, const char* format, va_list args) = 0;
    virtual uint32_t GetTimeMs() = 0;
    virtual uint32_t GetTimeUs() = 0;
    // The assertion's report path: the host stops the engine with this text.
    virtual void Panic(const char* text) = 0;
    virtual void LogLineAndNotify(const char* text) = 0;

  protected:
    ~LxHostServices() = default;
};
