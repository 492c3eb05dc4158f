#pragma once

#include <termios.h>

#include <sys/types.h>
#include <array>
#include <atomic>
#include <cstddef>

namespace velmora {

// UART rates the daemon can configure, each with its termios speed constant.
struct BaudRateEntry {
    int rate;
    speed_t speed;
};
const std::array<BaudRateEntry, 30>& SupportedBaudRates();
bool IsSupportedBaudRate(int rate);

// A pipe whose read end becomes readable once Raise() was called; blocked
// channel reads and writes poll it so another thread can interrupt them.
class CancelPipe {
  public:
    CancelPipe();
    ~CancelPipe();
    CancelPipe(const CancelPipe&) = delete;
    CancelPipe& operator=(const CancelPipe&) = delete;

    void Raise();
    void Clear();
    bool raised() const { return raised_.load(); }
    int fd() const { return read_fd_; }

  private:
    int read_fd_ = -1;
    int write_fd_ = -1;
    std::atomic<bool> raised_{false};
};

// Waits up to `timeout_ms` (-1: no limit) for `fd` to become readable, then
// reads once. Returns the bytes read, 0 at end of stream, or -1 on time-out,
// error or cancellation (errno ETIMEDOUT, the error, or ECANCELED).
ssize_t bootfsd_Poll(int fd, void* buffer, size_t length, int timeout_ms, int cancel_fd = -1);

// Repeats bootfsd_Poll until `length` bytes arrived; each wait has the full
// time-out. Returns `length`, the bytes read before end of stream, or -1.
ssize_t bootfsd_PollFull(int fd, void* buffer, size_t length, int timeout_ms, int cancel_fd = -1);

// Writes all bytes in pieces of at most 2048 and returns `length`; a write
// that gives 0 or fails ends it with that value.
ssize_t bootfsd_WriteOnChannel(int fd, const void* data, size_t length, int cancel_fd = -1);

// Raw mode, 8N1, receiver on, modem lines ignored, the rate and flow control.
// 0 or -errno.
int ConfigureSerialChannel(int fd, int baud_rate, bool flow_control);

}  // namespace velmora
