/*
 * Helpers for tests of log back ends. One turns a variadic call into the back end's va_list write,
 * one reads a directory's text files into memory, and one checks the time stamp that opens a line.
 */
#include "gpsd/tests/LogBackendTestSupport.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::testing {

void WriteLine(IVlmrGpsHalLog& backend, int level, bool in_signal_handler, const char* format,
               ...) {
    va_list args;
    va_start(args, format);
    backend.WriteLineFmtV(level, format, args, in_signal_handler);
    va_end(args);
}

std::map<std::string, std::string> TextFiles(const std::string& directory) {
    std::map<std::string, std::string> files;
    std::error_code error;
    // The error_code form reports a failed open in `error` instead of throwing, so a directory
    // that does not exist gives an empty map.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.path().extension() != ".txt") {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        files[entry.path().filename().string()] = out.str();
    }
    return files;
}

bool StartsWithTimeOfDay(const std::string& text) {
    const std::string shape = "dd:dd:dd.ddd";
    if (text.size() < shape.size()) {
        return false;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        // A 'd' takes a decimal digit and any other character must match itself, so "12-34:56.789"
        // fails at index 2. Only the shape counts: "99:99:99.999" passes.
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace velmora::testing
