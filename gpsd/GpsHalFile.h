#pragma once

#include <sys/types.h>

namespace velmora {

// Modes of the files the daemon creates. The lock file only needs its
// owner; the control FIFO is written by test tools of the daemon's group and
// the NMEA FIFO read by them; nothing is writable by everybody.
inline constexpr mode_t kGpsHalLockFileMode = 0600;
inline constexpr mode_t kGpsHalCtrlFifoMode = 0620;
inline constexpr mode_t kGpsHalNmeaFifoMode = 0640;

// Marks `fd` close-on-exec: 0, or -1 (also for fd -1).
int GpsHalSetCloexec(int fd);

// Takes a write lock on the first byte of `path` (created when missing) and
// keeps the descriptor open for the life of the process: 0 when the lock is
// held, -1 when the file cannot be opened or another process holds it.
int GpsHalLockFile(const char* path);

// Opens the FIFO at `path`, creating it with `mode` when nothing is there.
// A path that exists and is not a FIFO (a link included) is refused. The
// descriptor, close-on-exec, or -1.
int OpenFifo(const char* path, int flags, mode_t mode);

// Test hook: the "need a reader" hint of OpenFifo is printed again.
void GpsHalResetFifoHintForTest();

}  // namespace velmora
