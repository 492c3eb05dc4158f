#pragma once

namespace harlind {

inline constexpr const char* kLogFilePath = "/data/misc/sensors/harlind.log";

// The daemon's own log file. Each line is opened, appended and closed, so
// the file may be removed or rotated under the running daemon.
class EcsLog {
public:
    EcsLog();
    explicit EcsLog(const char* path);

    // printf-style; the line gets a "MM/DD hh:mm:ss " prefix of local time and
    // is cut to 256 characters. errno is left as the caller had it.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    const char* path_;
};

}  // namespace harlind
