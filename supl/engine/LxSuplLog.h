#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

class LxSuplHal;

// The process-wide sink of SUPL log lines: the host of the engine object
// constructed last. Nothing is logged before one is registered.
class LxSuplLog {
  public:
    static void SetSink(LxSuplHal* host);
    static LxSuplHal* Sink();
    static void Log(int severity, uint32_t zone, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // The bytes as hexadecimal text, `perLine` bytes a line, each "BIN: %s".
    static void LogBinary(int severity, uint32_t zone, const uint8_t* bytes, size_t length,
                          size_t perLine = 20);
};

}  // namespace velmora
