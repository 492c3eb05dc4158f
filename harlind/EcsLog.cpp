/*
 * Formats a log line into a stack buffer and appends it to the file, opening and closing the file
 * on each call. A line that cannot be opened for or written is dropped without notice to the
 * caller.
 */
#include "harlind/EcsLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/PlatformPath.h"

namespace harlind {
namespace {

constexpr size_t kMaxLine = 256;

}  // namespace

EcsLog::EcsLog() : path_(kLogFilePath) {}

// The pointer is kept, not the text, so the string must outlive the log.
EcsLog::EcsLog(const char* path) : path_(path) {}

void EcsLog::Print(const char* format, ...) {
    const int saved_errno = errno;
    char line[kMaxLine + 1];
    time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    int prefix = std::snprintf(line, sizeof(line), "%02d/%02d %02d:%02d:%02d ", local.tm_mon + 1,
                               local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (prefix < 0) {
        prefix = 0;
    }
    va_list args;
    va_start(args, format);
    // The prefix takes 15 characters, which leaves 241 for the message.
    std::vsnprintf(line + prefix, sizeof(line) - static_cast<size_t>(prefix), format, args);
    va_end(args);
    const size_t length = std::strlen(line);

    std::string path = platform::ResolvePath(path_);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
    if (fd >= 0) {
        size_t done = 0;
        // A write may take only part of the line; interrupted writes are repeated, and other
        // errors give up.
        while (done < length) {
            ssize_t n = ::write(fd, line + done, length - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    errno = saved_errno;
}

}  // namespace harlind
