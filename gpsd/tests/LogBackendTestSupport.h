#pragma once

#include <cstdarg>
#include <map>
#include <string>

#include "gpsd/GpsHalLog.h"
#include "gpsd/IVlmrGpsHalLog.h"

namespace velmora::testing {

// Calls the back end's write with a printf-style argument list.
void WriteLine(IVlmrGpsHalLog& backend, int level, bool in_signal_handler, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The ".txt" files of a directory by name (empty when it does not exist).
std::map<std::string, std::string> TextFiles(const std::string& directory);

// True when `text` starts with a local time of day "HH:MM:SS.mmm".
bool StartsWithTimeOfDay(const std::string& text);

}  // namespace velmora::testing
