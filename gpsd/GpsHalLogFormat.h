#pragma once

#include <cstdarg>
#include <cstddef>

namespace velmora {

// "E/gpsd " (0), "C/gpsd " (1), "W/gpsd " (2), "I/gpsd " (3), "V/gpsd " (5),
// "D/gpsd " for every other level.
const char* GpsHalLogLevelPrefix(int level);

// The local wall-clock time broken down, with milliseconds.
struct GpsHalLocalTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};
GpsHalLocalTime GpsHalGetLocalTime();

enum class GpsHalFormatResult {
    kOk,
    kFormatError,
    kTooLongForHandler,  // longer than the in-place limit, and allocation is not allowed
    kNoMemory,
};

// Formats a log text behind a prefix of `prefix_length` bytes that the
// caller fills in afterwards. Texts of up to `in_place_limit` characters are
// formatted into the caller's buffer, which holds prefix, text, a line feed
// and the terminator; longer ones on the heap when `may_allocate`.
class GpsHalLineFormatter {
  public:
    GpsHalLineFormatter(char* buffer, size_t prefix_length, size_t in_place_limit)
        : buffer_(buffer), prefix_length_(prefix_length), in_place_limit_(in_place_limit) {}
    ~GpsHalLineFormatter();
    GpsHalLineFormatter(const GpsHalLineFormatter&) = delete;
    GpsHalLineFormatter& operator=(const GpsHalLineFormatter&) = delete;

    GpsHalFormatResult Format(bool may_allocate, const char* format, va_list args);
    // The whole line: the prefix space, then the text.
    char* data() { return line_; }
    size_t size() const { return length_; }
    // Bytes asked for when the result was kNoMemory.
    size_t requested() const { return requested_; }
    // Appends a line feed unless the text already ends in one.
    void EnsureLineFeed();

  private:
    char* buffer_;
    size_t prefix_length_;
    size_t in_place_limit_;
    char* heap_ = nullptr;
    char* line_ = nullptr;
    size_t length_ = 0;
    size_t requested_ = 0;
};

}  // namespace velmora
