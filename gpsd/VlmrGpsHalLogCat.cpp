/*
 * Turns printf-style log lines into entries of the platform log, in a buffer chosen from the
 * configuration. Open picks that buffer and lets lines through; lines written before it are
 * dropped. A line is formatted into a stack buffer and written at the priority that matches its
 * level. With no file to rotate, passing the line threshold just runs Close, which leaves a note
 * in the log and starts the count afresh. Settings changes leave similar notes.
 */
#include "gpsd/VlmrGpsHalLogCat.h"

#include <cstdio>

#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalLogFormat.h"
#include "gpsd/HalPlatfConfig.h"
#include "platform/logbuf/LogBuffer.h"

namespace velmora {
namespace {

constexpr const char* kTag = "slog";
constexpr size_t kInPlaceLimit = 299;
constexpr size_t kLineBufferSize = kInPlaceLimit + 2;
constexpr size_t kPathLimit = 255;

// Level 1 shares the info priority with level 3, so the priority alone can't tell the two apart.
platform::LogPriority PriorityOf(int level) {
    switch (level) {
        case 0:
            return platform::LogPriority::kError;
        case 1:
            return platform::LogPriority::kInfo;
        case 2:
            return platform::LogPriority::kWarn;
        case 3:
            return platform::LogPriority::kInfo;
        case 4:
            return platform::LogPriority::kDebug;
        case 5:
            return platform::LogPriority::kVerbose;
        default:
            return static_cast<platform::LogPriority>(1);
    }
}

platform::LogBufferId BufferOf(int value) {
    switch (value) {
        case 1:
            return platform::LogBufferId::kRadio;
        case 3:
            return platform::LogBufferId::kSystem;
        default:
            return platform::LogBufferId::kMain;
    }
}

}  // namespace

void VlmrGpsHalLogCat::Open() {
    buffer_ = HalPlatfConfig::Instance().LogCatBufferName.load();
    opened_ = true;
}

// Writes straight to the platform log, past the opened_ check and the line count, so it works
// before Open and never triggers a rotation. Text beyond 300 characters is cut.
void VlmrGpsHalLogCat::Note(const char* format, ...) {
    char text[kLineBufferSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    platform::LogBufWrite(BufferOf(buffer_), platform::LogPriority::kDebug, kTag, text);
}

void VlmrGpsHalLogCat::SetEnabled(bool on) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    if (on == enabled_) {
        return;
    }
    enabled_ = on;
    if (on) {
        Note("acLogDir=%s", log_directory_.c_str());
    }
    Note("cLogEnabled=%s", on ? "true" : "false");
}

void VlmrGpsHalLogCat::SetLogDir(const char* directory) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    // Null becomes an empty path, and a longer path keeps its first 255 characters.
    log_directory_ = std::string(directory != nullptr ? directory : "").substr(0, kPathLimit);
    if (enabled_) {
        Note("acLogDir=%s", log_directory_.c_str());
    }
}

void VlmrGpsHalLogCat::SetPrintToConsole(bool /*on*/) {}

void VlmrGpsHalLogCat::SetLogLineThreshold(int lines) {
    line_threshold_ = static_cast<uint32_t>(lines);
}

void VlmrGpsHalLogCat::WriteLineFmtV(int level, const char* format, va_list args,
                                     bool in_signal_handler) {
    if (!opened_) {
        return;
    }
    if (!in_signal_handler) {
        const uint32_t threshold = line_threshold_;
        const uint32_t lines = line_count_;
        if (threshold != 0 && lines > threshold) {
            Note("Rotate, threshold = %d, lines = %u\n", static_cast<int>(threshold), lines);
            Close();
        }
    }
    ++line_count_;
    char buffer[kLineBufferSize];
    GpsHalLineFormatter formatter(buffer, 0, kInPlaceLimit);
    const GpsHalFormatResult result = formatter.Format(!in_signal_handler, format, args);
    switch (result) {
        case GpsHalFormatResult::kOk:
            platform::LogBufWrite(BufferOf(buffer_), PriorityOf(level), kTag,
                                  std::string_view(formatter.data(), formatter.size()));
            return;
        case GpsHalFormatResult::kTooLongForHandler:
            return;
        case GpsHalFormatResult::kFormatError:
            // exchange lets one thread report the first failure; further ones stay silent until
            // Close clears the flag, so a bad format in a busy loop can't flood the log.
            if (!error_reported_.exchange(true)) {
                GpsHalSysLog(kGpsHalLogLevelError, "%s: Couldn't format message using fmt=\"%s\"\n",
                             "VlmrGpsHalLogCat::WriteLineFmtV", format);
            }
            return;
        case GpsHalFormatResult::kNoMemory:
            if (!error_reported_.exchange(true)) {
                GpsHalSysLog(kGpsHalLogLevelError, "%s: Couldn't allocate %u bytes\n",
                             "VlmrGpsHalLogCat::WriteLineFmtV",
                             static_cast<unsigned>(formatter.requested()));
            }
            return;
    }
}

void VlmrGpsHalLogCat::Close() {
    error_reported_ = false;
    // A close with no lines since the last one leaves no note. opened_ stays set, so lines may
    // follow.
    if (line_count_ != 0) {
        Note("GpsHalPlatfCloseLogFile");
        line_count_ = 0;
    }
}

}  // namespace velmora
