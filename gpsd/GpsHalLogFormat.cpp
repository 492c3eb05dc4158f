/*
 * Supplies the pieces of a log line: a level prefix, the local time and the formatted text with
 * its line end. The formatter measures and writes the text in one pass into the caller's buffer,
 * and turns to the heap only when the text is too long for it. Format comes first; the prefix
 * space and EnsureLineFeed may be used only after kOk.
 */
#include "gpsd/GpsHalLogFormat.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace velmora {

const char* GpsHalLogLevelPrefix(int level) {
    switch (level) {
        case 0:
            return "E/gpsd ";
        case 1:
            return "C/gpsd ";
        case 2:
            return "W/gpsd ";
        case 3:
            return "I/gpsd ";
        case 5:
            return "V/gpsd ";
        default:
            return "D/gpsd ";
    }
}

GpsHalLocalTime GpsHalGetLocalTime() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm broken {};
    localtime_r(&now.tv_sec, &broken);
    GpsHalLocalTime result;
    result.year = broken.tm_year + 1900;
    result.month = broken.tm_mon + 1;
    result.day = broken.tm_mday;
    result.hour = broken.tm_hour;
    result.minute = broken.tm_min;
    result.second = broken.tm_sec;
    result.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return result;
}

GpsHalLineFormatter::~GpsHalLineFormatter() {
    free(heap_);
}

GpsHalFormatResult GpsHalLineFormatter::Format(bool may_allocate, const char* format,
                                               va_list args) {
    va_list copy;
    // The first pass consumes its argument list, so it works on a copy and leaves args for the
    // heap pass.
    va_copy(copy, args);
    const int needed = vsnprintf(buffer_ + prefix_length_, in_place_limit_ + 1, format, copy);
    va_end(copy);
    if (needed < 0) {
        return GpsHalFormatResult::kFormatError;
    }
    const size_t text_length = static_cast<size_t>(needed);
    // With a prefix of 10 and a limit of 20, a 20-character text still fits: the line feed goes to
    // index 30 and the terminator to 31, so the buffer needs 32 bytes.
    if (text_length <= in_place_limit_) {
        line_ = buffer_;
        length_ = prefix_length_ + text_length;
        return GpsHalFormatResult::kOk;
    }
    if (!may_allocate) {
        return GpsHalFormatResult::kTooLongForHandler;
    }
    // Prefix, text, line feed, terminator.
    requested_ = prefix_length_ + text_length + 2;
    heap_ = static_cast<char*>(malloc(requested_));
    if (heap_ == nullptr) {
        return GpsHalFormatResult::kNoMemory;
    }
    if (vsnprintf(heap_ + prefix_length_, text_length + 1, format, args) < 0) {
        return GpsHalFormatResult::kFormatError;
    }
    line_ = heap_;
    length_ = prefix_length_ + text_length;
    return GpsHalFormatResult::kOk;
}

void GpsHalLineFormatter::EnsureLineFeed() {
    // The length test keeps an empty text from being judged by the last prefix byte.
    if (length_ > prefix_length_ && line_[length_ - 1] == '\n') {
        return;
    }
    line_[length_++] = '\n';
    line_[length_] = '\0';
}

}  // namespace velmora
