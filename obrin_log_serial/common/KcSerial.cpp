/*
 * Opens a terminal device as a raw line and moves bytes through its descriptor. Open replaces any
 * earlier descriptor, edits the device's current settings and closes it again if a step fails, so
 * a failed Open leaves the object closed. SetTotalTimeout needs an open line and must be repeated
 * after each Open, which resets reads to not waiting. Failing calls return false and leave an
 * errno value in m_errno, which Close does not touch.
 */
#include "obrin_log_serial/common/KcSerial.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace {

struct RateEntry {
    uint32_t rate;
    speed_t code;
};

// The only rates the line accepts, each mapped to the speed code of the same rate.
constexpr RateEntry kRates[] = {
    {0, B0},           {50, B50},           {75, B75},           {110, B110},
    {134, B134},       {150, B150},         {200, B200},         {300, B300},
    {600, B600},       {1200, B1200},       {1800, B1800},       {2400, B2400},
    {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000}, {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};
static_assert(std::size(kRates) == 31);

// Needs an exact match, so 9601 is refused rather than rounded. The result is separate from the
// code because B0 is itself a valid entry.
bool LookUpRate(uint32_t rate, speed_t& code) {
    for (const RateEntry& entry : kRates) {
        if (entry.rate == rate) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

}  // namespace

bool KcSerial::Open(const char* device, uint32_t rate, uint32_t flags) {
    Close();
    m_errno = 0;
    if (device == nullptr || *device == '\0') {
        m_errno = ENOENT;
        return false;
    }
    do {
        // O_NOCTTY keeps the device from becoming the process's controlling terminal, and
        // O_CLOEXEC keeps the descriptor out of programs started by exec.
        m_fd = open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        m_errno = errno;
        return false;
    }
    termios tio{};
    if (tcgetattr(m_fd, &tio) != 0) {
        m_errno = errno;
        Close();
        return false;
    }
    // Stops the driver from rewriting input: without ICRNL a 0x0D byte stays 0x0D, and without
    // IXON the bytes 0x11 and 0x13 arrive as data.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IUCLC | IXON | IXANY | IXOFF);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR);
    tio.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL |
                                          ECHOCTL | ECHOKE | IEXTEN);
    // CSIZE is a field of several bits, so it has to be cleared before CS8 is set.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    if ((flags & kHardwareFlowControl) != 0) {
        tio.c_cflag |= CRTSCTS;
    }
    // With both at zero a read returns at once with whatever has arrived, possibly nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    speed_t code = B0;
    if (!LookUpRate(rate, code)) {
        m_errno = EINVAL;
        Close();
        return false;
    }
    if (cfsetispeed(&tio, code) != 0 || cfsetospeed(&tio, code) != 0) {
        m_errno = errno;
        Close();
        return false;
    }
    // Drops input that arrived unread under the old settings.
    tcflush(m_fd, TCIFLUSH);
    if (tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        m_errno = errno;
        Close();
        return false;
    }
    return true;
}

bool KcSerial::SetTotalTimeout(uint32_t milliseconds) {
    if (m_fd < 0) {
        m_errno = EBADF;
        return false;
    }
    if (milliseconds > kMaxTotalTimeoutMs) {
        m_errno = EINVAL;
        return false;
    }
    termios tio{};
    if (tcgetattr(m_fd, &tio) != 0) {
        m_errno = errno;
        return false;
    }
    tio.c_cc[VMIN] = 0;
    // Whole tenths only: 250 ms becomes 2, 25500 becomes 255, and anything below 100 becomes 0,
    // which means no wait.
    tio.c_cc[VTIME] = static_cast<cc_t>(milliseconds / 100);
    if (tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        m_errno = errno;
        return false;
    }
    return true;
}

bool KcSerial::Read(void* buffer, uint32_t capacity, uint32_t& received) {
    m_errno = 0;
    received = 0;
    if (m_fd < 0) {
        m_errno = EBADF;
        return false;
    }
    ssize_t n;
    do {
        n = read(m_fd, buffer, capacity);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        m_errno = errno;
        return false;
    }
    // A time-out is a success with zero bytes received, so callers must check the count too.
    received = static_cast<uint32_t>(n);
    return true;
}

bool KcSerial::Write(const void* data, uint32_t count) {
    m_errno = 0;
    if (m_fd < 0) {
        m_errno = EBADF;
        return false;
    }
    ssize_t n;
    do {
        n = write(m_fd, data, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        m_errno = errno;
        return false;
    }
    // A partial write counts as failure, but the first n bytes have already been accepted by the
    // driver.
    if (static_cast<uint32_t>(n) != count) {
        m_errno = EAGAIN;
        return false;
    }
    return true;
}

void KcSerial::Close() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

int KcSerial::Release() {
    int fd = m_fd;
    // Forgetting the descriptor keeps Close and the destructor from closing what the caller now
    // owns.
    m_fd = -1;
    return fd;
}

void KcSerial::Attach(int fd) {
    Close();
    m_fd = fd;
}
