#pragma once

#include <cstdint>

#include "engine/frame/SysLogEntry.h"

// Turns serial-log text lines back into entries. Errors never stop the
// reader: the entry being assembled is dropped, the reason is logged at zone 11
// and kept in the message, and reading goes on with the next line.
class LxSlogReader {
  public:
    static constexpr uint32_t kMessageSize = 256;

    LxSlogReader() = default;

    // The completed entry, or null for a line that is not (yet) a complete
    // valid entry. Text before the "@^@" marker (a log prefix) is ignored.
    SysLogEntry* ParseLine(const char* line, uint32_t lineNumber);
    // The text after the tag; 1 when it completed an entry without error.
    int DecodeLine(const char* text, uint32_t length, uint32_t lineNumber);

    bool HasError() const { return error_ != 0; }
    const char* GetMessage() const { return message_; }
    void ClearError() {
        error_ = 0;
        message_[0] = '\0';
    }
    uint16_t GetTrailingCount() const { return trailing_; }

  private:
    void Error(uint32_t lineNumber, const char* format, ...);
    void ResetAssembly();

    uint8_t lines_ = 0;  // 0: no entry in assembly
    uint8_t nextExpected_ = 0;
    uint8_t failed_ = 0;
    uint8_t error_ = 0;
    char message_[kMessageSize] = {};
    uint16_t trailing_ = 0;
    uint16_t decoded_ = 0;
    SysLogEntry entry_;
};
