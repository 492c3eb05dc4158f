/*
 * Writes formatted log lines to a file, to the console or, when neither is available, to the
 * system log. A file is created by the first line that needs it, grows under a temporary name in a
 * ".tmp" subdirectory and gets its final name when it is closed or rotated. One mutex covers all
 * instances, and methods ending in Locked expect it to be held. Calls from a signal handler take
 * neither that lock nor the rotation step, as the interrupted thread may be in the middle of
 * either.
 */
#include "gpsd/VlmrGpsHalLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalLogFormat.h"
#include "gpsd/GpsHalPlatf.h"
#include "gpsd/GpsHalSignal.h"
#include "gpsd/GpsHalTimer.h"
#include "platform/PlatformPath.h"

namespace velmora {
namespace {

// The time and its space take 13 characters, as in "12:34:56.789 ", which leaves 7 for the level
// prefix.
constexpr size_t kPrefixLength = 20;
// Together with the prefix this makes 298, two bytes less than the line buffer.
constexpr size_t kInPlaceLimit = 278;
constexpr size_t kLineBufferSize = 300;
constexpr size_t kPathLimit = 255;
constexpr uint32_t kDirectoryFailureQuietMs = 1800000;
// Further files created within the same second get a numbered name, so a
// quick rotation never overwrites the file before it.
constexpr int kMaxSameSecondFiles = 1000;

// Set while this thread is writing a line. The mutex is not recursive, so a log call made from
// inside the write, or by a signal handler that interrupted it, goes to the system log instead of
// locking again.
thread_local bool t_inside = false;

bool PathExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::mutex& VlmrGpsHalLog::ClassMutex() {
    static std::mutex mutex;
    return mutex;
}

// Closes the stream without renaming it; the file gets its final name only if Close() ran before.
VlmrGpsHalLog::~VlmrGpsHalLog() {
    if (file_ != nullptr) {
        fclose(file_);
    }
}

// Only permits writing; the file itself is created by the first line that goes to it.
void VlmrGpsHalLog::Open() {
    std::lock_guard<std::mutex> lock(ClassMutex());
    opened_ = true;
}

void VlmrGpsHalLog::SetEnabled(bool /*on*/) {}

// Null counts as an empty string. A file already open keeps the names it was given, so the new
// directory applies from the next file on.
void VlmrGpsHalLog::SetLogDir(const char* directory) {
    std::lock_guard<std::mutex> lock(ClassMutex());
    log_directory_ = std::string(directory != nullptr ? directory : "").substr(0, kPathLimit);
}

void VlmrGpsHalLog::SetPrintToConsole(bool on) {
    std::lock_guard<std::mutex> lock(ClassMutex());
    print_to_console_ = on;
}

// Zero turns rotation off.
void VlmrGpsHalLog::SetLogLineThreshold(int lines) {
    std::lock_guard<std::mutex> lock(ClassMutex());
    line_threshold_ = static_cast<uint32_t>(lines);
}

void VlmrGpsHalLog::WriteLineFmtV(int level, const char* format, va_list args,
                                  bool in_signal_handler) {
    if (!opened_) {
        return;
    }
    if (t_inside) {
        GpsHalSysLog(kGpsHalLogLevelDebug, "preventing dead lock with the next message");
        GpsHalSysLogV(kGpsHalLogLevelDebug, format, args);
        return;
    }
    std::unique_lock<std::mutex> lock(ClassMutex(), std::defer_lock);
    if (!in_signal_handler) {
        lock.lock();
        t_inside = true;
    }
    FILE* target = nullptr;
    // In console mode no file is opened or rotated, but the lines are still counted.
    if (print_to_console_) {
        target = console_;
    } else {
        // A handler writes to whatever file is already open; with none open, its line goes to the
        // system log.
        if (!in_signal_handler) {
            RotateLocked();
        }
        target = file_;
    }
    char buffer[kLineBufferSize];
    GpsHalLineFormatter formatter(buffer, kPrefixLength, kInPlaceLimit);
    const GpsHalFormatResult result = formatter.Format(!in_signal_handler, format, args);
    if (result == GpsHalFormatResult::kFormatError) {
        GpsHalSysLog(kGpsHalLogLevelError,
                     "VlmrGpsHalLog::Log: Couldn't format message using fmt=\"%s\"\n", format);
    } else if (result == GpsHalFormatResult::kNoMemory) {
        GpsHalSysLog(kGpsHalLogLevelError, "VlmrGpsHalLog::Log: Couldn't allocate %u bytes\n",
                     static_cast<unsigned>(formatter.requested()));
    } else if (result == GpsHalFormatResult::kOk) {
        const GpsHalLocalTime now = GpsHalGetLocalTime();
        char prefix[kPrefixLength + 1];
        snprintf(prefix, sizeof(prefix), "%02d:%02d:%02d.%03d %s", now.hour, now.minute, now.second,
                 now.millisecond, GpsHalLogLevelPrefix(level));
        // Copies exactly 20 characters without the terminator, into the space reserved in front of
        // the message. The level prefix must fill its 7 characters, or the copied null would cut
        // the line off before the message.
        memcpy(formatter.data(), prefix, kPrefixLength);
        formatter.EnsureLineFeed();
        if (target == nullptr) {
            GpsHalSysLog(kGpsHalLogLevelDebug, "%s\n", formatter.data());
        } else {
            fputs(formatter.data(), target);
        }
    }
    ++line_count_;
    if (!in_signal_handler) {
        // Cleared while the lock is still held; the lock itself is released on return.
        t_inside = false;
    }
}

// The check comes before the line is written: with a threshold of 100, the file takes 101 lines
// and the next call starts a new one. If opening fails, the file stays null and the next line
// tries again.
void VlmrGpsHalLog::RotateLocked() {
    if (line_threshold_ != 0 && line_count_ > line_threshold_ && file_ != nullptr) {
        fprintf(file_, "Rotate, threshold = %d, lines = %u\n", static_cast<int>(line_threshold_),
                line_count_);
        CloseLocked();
    }
    if (file_ == nullptr) {
        OpenNewFileLocked();
    }
}

void VlmrGpsHalLog::OpenNewFileLocked() {
    const std::string temporary_directory = log_directory_ + "/.tmp";
    // The suffix adds 5 characters, so a log directory of up to 250 characters passes.
    if (temporary_directory.size() > kPathLimit) {
        return;
    }
    const uint32_t now_ms = GpsHalGetTimer();
    // Zero means that no failure is on record. The directory is still tried on each call, and only
    // the report is held back, for 30 minutes after the last one.
    const bool report =
        directory_failure_ms_ == 0 || now_ms - directory_failure_ms_ >= kDirectoryFailureQuietMs;
    if (GpsHalMakeDirectory(temporary_directory.c_str(), report) != 0) {
        if (report) {
            // A timer value of 0 is stored as 1, since 0 would read as no failure.
            directory_failure_ms_ = now_ms != 0 ? now_ms : 1;
            GpsHalSysLog(kGpsHalLogLevelError, "Ignore redundant mkdir failed error for %d seconds",
                         static_cast<int>(kDirectoryFailureQuietMs / 1000));
        }
        return;
    }
    directory_failure_ms_ = 0;
    const GpsHalLocalTime t = GpsHalGetLocalTime();
    char stamp[64];
    snprintf(stamp, sizeof(stamp), "lx-%04d-%02d-%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
             t.minute, t.second);
    std::string base = stamp;
    // Looks in both directories, because an open file exists only under its temporary name and a
    // finished one under its final name. If the plain stamp is taken, the next names tried end in
    // "_1", "_2" and so on.
    for (int n = 1; n < kMaxSameSecondFiles; ++n) {
        if (!PathExists(platform::ResolvePath(log_directory_ + "/" + base + ".txt")) &&
            !PathExists(platform::ResolvePath(temporary_directory + "/" + base + ".tmp"))) {
            break;
        }
        base = std::string(stamp) + "_" + std::to_string(n);
    }
    temporary_name_ = temporary_directory + "/" + base + ".tmp";
    final_name_ = log_directory_ + "/" + base + ".txt";
    // Owner-only from the start, without touching the process-wide umask.
    const int fd = open(platform::ResolvePath(temporary_name_).c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    file_ = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (file_ == nullptr) {
        // When fdopen fails it does not take over the descriptor, which must then be closed here.
        if (fd >= 0) {
            close(fd);
        }
        GpsHalSysLog(kGpsHalLogLevelError, "Can not open file [%s]\n", temporary_name_.c_str());
        temporary_name_.clear();
        final_name_.clear();
        return;
    }
    GpsHalSysLog(kGpsHalLogLevelVerbose, "New file [%s] created\n", temporary_name_.c_str());
    fprintf(file_, "pid = %d\n", static_cast<int>(getpid()));
}

// The data is flushed and synced before the rename, so a file appears under its final name only
// after its last line was handed to the disk. If the rename fails, the file remains under its
// temporary name.
void VlmrGpsHalLog::CloseLocked() {
    if (file_ == nullptr) {
        return;
    }
    fputs("GpsHalPlatfCloseLogFile\n", file_);
    fflush(file_);
    fsync(fileno(file_));
    fclose(file_);
    file_ = nullptr;
    const std::string from = platform::ResolvePath(temporary_name_);
    const std::string to = platform::ResolvePath(final_name_);
    if (rename(from.c_str(), to.c_str()) != 0) {
        GpsHalSysLog(kGpsHalLogLevelError, "Cannot rename file [%s] to [%s], errno=%d\n",
                     from.c_str(), to.c_str(), errno);
    }
    temporary_name_.clear();
    final_name_.clear();
    // The counter belongs to the file just closed; left as it was, it would rotate the next file
    // at once.
    line_count_ = 0;
}

// Writing stays permitted afterwards, so a later line opens a new file.
void VlmrGpsHalLog::Close() {
    // The one-time shutdown may run in the signal handler while the
    // interrupted thread holds the lock; then the file stays as it is.
    std::unique_lock<std::mutex> lock(ClassMutex(), std::defer_lock);
    if (GpsHalInSignalHandler()) {
        if (!lock.try_lock()) {
            return;
        }
    } else {
        lock.lock();
    }
    CloseLocked();
}

}  // namespace velmora
