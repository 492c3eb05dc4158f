/*
 * Moves bytes over a descriptor and lets another thread break a blocked wait. Reads go from
 * bootfsd_PollFull through bootfsd_Poll to WaitFor, while writes reach WaitFor only when the
 * descriptor takes no more. WaitFor polls the channel together with the read end of a CancelPipe,
 * so Raise() ends the wait with ECANCELED; the byte stays in the pipe and cancels later waits too
 * until Clear() drains it. ConfigureSerialChannel puts a serial line into raw mode, with speed
 * constants from the same table that IsSupportedBaudRate searches.
 */
#include "bootfsd/Channel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bootfsd/BootfsdLog.h"

namespace velmora {
namespace {

constexpr size_t kWritePieceSize = 2048;

// Waits for `events` on `fd`; 1 ready, 0 time-out, -1 error or cancelled.
int WaitFor(int fd, short events, int timeout_ms, int cancel_fd) {
    pollfd fds[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
    // With a negative cancel_fd only the channel is polled, and the wait cannot be cancelled.
    nfds_t count = cancel_fd >= 0 ? 2 : 1;
    while (true) {
        int rc = poll(fds, count, timeout_ms);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            return -1;
        }
        if (rc == 0) {
            errno = ETIMEDOUT;
            return 0;
        }
        // Cancellation is tested before success is returned, so it wins even when the channel is
        // ready at the same moment.
        if (count == 2 && (fds[1].revents & POLLIN) != 0) {
            errno = ECANCELED;
            return -1;
        }
        // Hang-up and error conditions also end up here as ready; the read or write that follows
        // reports them.
        return 1;
    }
}

}  // namespace

const std::array<BaudRateEntry, 30>& SupportedBaudRates() {
    static const std::array<BaudRateEntry, 30> rates{{
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    }};
    return rates;
}

bool IsSupportedBaudRate(int rate) {
    const auto& rates = SupportedBaudRates();
    return std::any_of(rates.begin(), rates.end(),
                       [rate](const BaudRateEntry& entry) { return entry.rate == rate; });
}

CancelPipe::CancelPipe() {
    int fds[2];
    // Both ends must be non-blocking: Clear() reads until the pipe is empty and would otherwise
    // hang there, and Raise() would block on a full pipe. If pipe2 fails, both descriptors stay -1
    // and WaitFor polls the channel alone.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        read_fd_ = fds[0];
        write_fd_ = fds[1];
    }
}

CancelPipe::~CancelPipe() {
    if (read_fd_ >= 0) {
        close(read_fd_);
    }
    if (write_fd_ >= 0) {
        close(write_fd_);
    }
}

void CancelPipe::Raise() {
    raised_ = true;
    char byte = 1;
    ssize_t ignored = write(write_fd_, &byte, 1);
    (void)ignored;
}

void CancelPipe::Clear() {
    raised_ = false;
    char buffer[64];
    while (read(read_fd_, buffer, sizeof(buffer)) > 0) {
    }
}

ssize_t bootfsd_Poll(int fd, void* buffer, size_t length, int timeout_ms, int cancel_fd) {
    int ready = WaitFor(fd, POLLIN, timeout_ms, cancel_fd);
    if (ready == 0) {
        BootLog(kLogWarn, "%s: Read timeout.\n", "bootfsd_Poll");
        return -1;
    }
    if (ready < 0) {
        return -1;
    }
    while (true) {
        ssize_t n = read(fd, buffer, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // Readiness without data: let the caller try again.
            errno = ETIMEDOUT;
            return -1;
        }
        // A pseudo-terminal whose other side went away reports EIO: that is
        // the end of the stream, as on a serial line that lost its peer.
        if (n < 0 && errno == EIO) {
            return 0;
        }
        return n;
    }
}

// With a length of 8 and a first read of 3 bytes, the next read stores at offset 3 and asks for 5.
// A time-out or error gives -1 even after some bytes arrived, so the caller does not learn how
// many were already taken from the channel.
ssize_t bootfsd_PollFull(int fd, void* buffer, size_t length, int timeout_ms, int cancel_fd) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = bootfsd_Poll(fd, static_cast<char*>(buffer) + done, length - done, timeout_ms,
                                 cancel_fd);
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            return static_cast<ssize_t>(done);
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t bootfsd_WriteOnChannel(int fd, const void* data, size_t length, int cancel_fd) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        // 5000 bytes go out as 2048, 2048 and 904 if each write takes its whole piece; a short
        // write moves `done` by just what was taken.
        size_t piece = std::min(kWritePieceSize, length - done);
        ssize_t n = write(fd, bytes + done, piece);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // This wait has no time limit: a full channel holds the caller until it drains, fails
            // or is cancelled.
            if (WaitFor(fd, POLLOUT, -1, cancel_fd) < 0) {
                BootLog(kLogError, "%s: failure. %s", "bootfsd_WriteOnChannel", strerror(errno));
                return -1;
            }
            continue;
        }
        if (n == 0) {
            BootLog(kLogError, "%s: EOF on channel.", "bootfsd_WriteOnChannel");
            return 0;
        }
        if (n < 0) {
            BootLog(kLogError, "%s: failure. %s", "bootfsd_WriteOnChannel", strerror(errno));
            return n;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(length);
}

int ConfigureSerialChannel(int fd, int baud_rate, bool flow_control) {
    const auto& rates = SupportedBaudRates();
    auto it = std::find_if(rates.begin(), rates.end(), [baud_rate](const BaudRateEntry& entry) {
        return entry.rate == baud_rate;
    });
    // An unlisted rate is refused before the terminal settings are read or changed.
    if (it == rates.end()) {
        return -EINVAL;
    }
    termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        return -errno;
    }
    // Binary data has to pass unchanged: ICRNL would turn a received 0x0D into 0x0A, and IXON
    // would take the stop and start characters out of the stream.
    tio.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    if (flow_control) {
        tio.c_cflag |= CRTSCTS;
    } else {
        tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    }
    // A read returns as soon as one byte is there, without a timer in the driver; bootfsd_Poll
    // sets the time limit and bootfsd_PollFull gathers the rest.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, it->speed) != 0 || cfsetospeed(&tio, it->speed) != 0) {
        return -errno;
    }
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        return -errno;
    }
    return 0;
}

}  // namespace velmora
