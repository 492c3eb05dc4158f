/*
 * Supplies the recorder, the platform fields and the one-step parse that the tool tests share.
 * ParseRun feeds a text to the daemon parse, which fills its own hal, config and keys, while log
 * lines and assertions gather in its callbacks.
 */
#include "gpsd/tools/tests/ToolsTestSupport.h"

#include <cstdio>

namespace lxtools::testing {

void RecordingCallbacks::Log(const char* format, va_list args) {
    char line[8192];
    vsnprintf(line, sizeof(line), format, args);
    lines.emplace_back(line);
}

// Counts lines that contain the text, not occurrences: a line holding it twice adds one.
int RecordingCallbacks::Count(const std::string& needle) const {
    int count = 0;
    for (const std::string& line : lines) {
        count += line.find(needle) != std::string::npos;
    }
    return count;
}

int RecordingCallbacks::AssertCount(const std::string& needle) const {
    int count = 0;
    for (const std::string& text : asserts) {
        count += text.find(needle) != std::string::npos;
    }
    return count;
}

// Keeps the order of the log, so back() is the latest error.
std::vector<std::string> RecordingCallbacks::Errors() const {
    std::vector<std::string> errors;
    for (const std::string& line : lines) {
        if (line.rfind("*** SYNPARSER:", 0) == 0) {
            errors.push_back(line);
        }
    }
    return errors;
}

FakeHal::FakeHal() {
    for (size_t i = 0; i < kXmlHalFields; ++i) {
        target.fields[i].text = text[i];
        // Fields 0 and 2 get less than their 256-byte buffer, so a test can see a text cut at 63
        // characters.
        target.fields[i].size = i == 0 || i == 2 ? 64 : 256;
    }
    // Fields 1, 3 and 14 hold a number or a flag. Assigning a new field first drops the text
    // pointer the loop has set.
    target.fields[1] = LxXmlHalField{};
    target.fields[1].number = &baud;
    target.fields[1].size = 4;
    target.fields[3] = LxXmlHalField{};
    target.fields[3].flag = &logEnabled;
    target.fields[3].size = 1;
    target.fields[14] = LxXmlHalField{};
    target.fields[14].flag = &suppress;
    target.fields[14].size = 1;
}

namespace {

int RecordKey(void* context, const char* name, const char* value) {
    auto* run = static_cast<ParseRun*>(context);
    run->keys.emplace_back(name, value);
    // The key is recorded before it is refused, so keys also holds the refused ones.
    if (std::string(name).rfind("Unknown", 0) == 0) {
        ++run->unknownKeys;
        return -1;
    }
    return 0;
}

}  // namespace

ParseRun::ParseRun(const std::string& text, bool withConfig) {
    // Keeps expected error reports out of the test output; stdout is put back after the parse.
    LxXmlSetConsole(nullptr);
    result = LxXmlParseConfig("test.xml", text.data(), text.size(), &hal.target, &RecordKey, this,
                              withConfig ? &config : nullptr, callbacks);
    LxXmlSetConsole(stdout);
}

std::string InRoot(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lxgps>\n" + body + "\n</lxgps>\n";
}

}  // namespace lxtools::testing
