#pragma once

#include <cstdarg>

// The log daemon's small platform layer: its log, FIFOs, descriptor flags,
// directories and the assertion.
namespace satlogd {

inline constexpr const char* kLogTag = "satlogd";

// Levels as the positioning daemon's: 0 and 1 are errors, every other level
// is a debug line.
void SatlogdLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SatlogdLogV(int level, const char* format, va_list args);

// Makes a FIFO when nothing exists at `path`. 0, or -1 when it cannot be
// made or the existing file is not a FIFO.
int GpsHalCreateFifo(const char* path, unsigned mode);

// Creates the FIFO and opens it; -1 on failure.
int GpsHalOpenFifo(const char* path, bool for_writing, bool non_blocking_open,
                   bool non_blocking_after, unsigned mode);

int GpsHalSetNonBlock(int fd, bool on);
int GpsHalSetCloexec(int fd);
// -1 is left alone; a failing close is logged.
void GpsHalCloseFd(int fd);

// Creates every missing directory of `path` (mode 0700), resolved against the
// platform root. 0, or -1 with errno set.
int GpsHalMakeDirectory(const char* path, bool log_errors);

[[noreturn]] void SatlogdAssertFail(const char* file, int line, const char* condition);

}  // namespace satlogd

#define SATLOGD_ASSERT(condition)                                         \
    do {                                                                  \
        if (!(condition)) {                                               \
            ::satlogd::SatlogdAssertFail(__FILE__, __LINE__, #condition); \
        }                                                                 \
    } while (0)
