/*
 * Captures the lines that an entry's Write hands to a sink and feeds them to a reader again, so a
 * test can go from entry to text and back.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/frame/LxSlogReader.h"
#include "engine/frame/LxSlogRecord.h"
#include "engine/frame/SysLogEntry.h"

// Collects the text lines handed to a serial-log sink.
class RecordingSink : public LxSlogSink {
  public:
    void NvStgWrite(uint32_t state, const char* text, uint32_t length) override {
        states.push_back(state);
        lines.emplace_back(text, length);
    }
    std::vector<uint32_t> states;
    std::vector<std::string> lines;
};

// Reads lines back; the last completed entry is copied out.
inline std::unique_ptr<SysLogEntry> ReadBack(const std::vector<std::string>& lines,
                                             LxSlogReader& reader) {
    // Stays null when no line completes an entry; line numbers restart at 1 on each call, whatever
    // the reader was given before.
    std::unique_ptr<SysLogEntry> result;
    uint32_t number = 1;
    for (const std::string& line : lines) {
        SysLogEntry* entry = reader.ParseLine(line.c_str(), number++);
        if (entry != nullptr) {
            result = std::make_unique<SysLogEntry>(*entry);
        }
    }
    return result;
}

inline std::unique_ptr<SysLogEntry> ReadBack(const std::vector<std::string>& lines) {
    LxSlogReader reader;
    return ReadBack(lines, reader);
}
