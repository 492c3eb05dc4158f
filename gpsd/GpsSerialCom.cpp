/*
 * Carries bytes between the chip and a sink over one non-blocking descriptor, which is either a
 * serial port or a TCP socket. Init attaches the configuration and has to run before Open, which
 * picks the kind of link and sets fd_. From then on the select loop drives the traffic:
 * ProvideFdListForSelect says what to wait for, and OnSelect hands received bytes to the sink and
 * flushes waiting output. Write queues into a ring buffer that Flush empties as far as the
 * descriptor accepts. An fd_ of -1 means no link, and the I/O paths then do nothing.
 */
#include "gpsd/GpsSerialCom.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpsd/GpsHalFile.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "platform/PlatformPath.h"

namespace velmora {
namespace {

constexpr const char* kNullPort = "null";
// Fits the longest TCP form: 4 characters for "tcp:", 15 for the address, 1 colon and 5 port
// digits make 25.
constexpr size_t kPortFieldChars = 25;
// Length of a dotted IPv4 address with three digits in all four parts.
constexpr size_t kAddressChars = 15;

struct SpeedRow {
    int32_t baud;
    speed_t code;
};
// termios takes B constants rather than plain numbers, so a configured rate has to appear here to
// be usable.
constexpr SpeedRow kSpeeds[] = {
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Receive statistics: how large the reads from the chip are.
struct RxBin {
    uint32_t limit;
    uint32_t count;
};
struct RxStatistics {
    bool enabled = false;
    const char* name = "rxSize";
    uint32_t count = 0;
    uint32_t largest = 0;
    // Inclusive upper limits in ascending order; a read counts in the first bin that holds it, so
    // 20 bytes go to the 64 bin. The last limit catches whatever is larger. The 0 bin stays empty
    // because OnSelect counts only reads that returned data.
    RxBin bins[9] = {{0, 0},  {1, 0},   {4, 0},   {8, 0},         {16, 0},
                     {64, 0}, {128, 0}, {256, 0}, {0xFFFFFFFF, 0}};
};
RxStatistics g_rx;

// Copy of the cLogEnabled property for the free functions here, which have no object to ask. It is
// refreshed in Init, Open and Close, so a change in between is not noticed until the next of
// these.
bool g_log_enabled = false;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
    if (!g_log_enabled) {
        return;
    }
    va_list args;
    va_start(args, format);
    GpsHalPlatfLogV(kGpsHalLogLevelDebug, format, args);
    va_end(args);
}

// Aborts whether or not logging is on; with logging off the process ends without this message.
[[noreturn]] void Fatal(int line) {
    Log("ERROR: ASSERT in %s:%d\n", __FILE__, line);
    abort();
}

}  // namespace

GpsSerialCom& GpsSerialCom::Instance() {
    static GpsSerialCom com;
    return com;
}

GpsSerialCom::GpsSerialCom() {
    write_buffer_.Init(write_storage_, kWriteBufferSize);
}

GpsSerialCom::~GpsSerialCom() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// The table has no B0 row, so 0 can stand for "not found" without being mistaken for a speed.
unsigned GpsSerialCom::SpeedCode(int32_t baud) {
    for (const SpeedRow& row : kSpeeds) {
        if (row.baud == baud) {
            return row.code;
        }
    }
    return 0;
}

void GpsSerialCom::Init(IGpsChipDataSink* sink) {
    log_enabled_.Attach("cLogEnabled");
    g_log_enabled = log_enabled_.Get();
    Log("GpsSerialCom::%s\n", "Init");
    port_name_.Attach("acPortName");
    baud_rate_.Attach("lBaudRate");
    flow_control_.Attach("eFlowControl");
    xon_.Attach("ucSwFlowControlXon");
    xoff_.Attach("ucSwFlowControlXoff");
    // The sink is not owned: it is never deleted here and has to outlive the traffic.
    sink_ = sink;
}

int GpsSerialCom::Open() {
    g_log_enabled = log_enabled_.Get();
    Log("GpsSerialCom::%s\n", "Open");
    // Receive statistics run only when logging is on at this point, and start from zero so that
    // Close reports a single session.
    g_rx.enabled = g_log_enabled;
    if (g_rx.enabled) {
        g_rx.count = 0;
        g_rx.largest = 0;
        for (RxBin& bin : g_rx.bins) {
            bin.count = 0;
        }
    }
    // Opening again without Close ends the process, since overwriting fd_ would leak the first
    // descriptor.
    if (fd_ >= 0) {
        Fatal(__LINE__);
    }
    write_buffer_.Init(write_storage_, kWriteBufferSize);
    const char* port = port_name_.Get();
    // Reports success although fd_ stays -1. Written bytes then gather in the ring buffer, and
    // once it is full further ones are dropped.
    if (strcmp(port, kNullPort) == 0) {
        return 1;
    }
    // strtok_r writes terminators into its input, so it works on a copy and the configured string
    // stays whole for OpenTty.
    char fields[kPortFieldChars + 1];
    HalCopyText(fields, sizeof(fields), port);
    char* save = nullptr;
    const char* kind = strtok_r(fields, ":", &save);
    if (kind != nullptr && strcmp(kind, "tcp") == 0) {
        Log("asic com thru tcp\n");
        const char* address = strtok_r(nullptr, ":", &save);
        const char* port_text = strtok_r(nullptr, ":", &save);
        if (address == nullptr || port_text == nullptr) {
            return 0;
        }
        // The remainder keeps the number within the 16 bits OpenTcp passes to htons: 70000 becomes
        // 4464. Text without leading digits gives 0.
        return OpenTcp(address, static_cast<int>(strtoul(port_text, nullptr, 10) % 65536));
    }
    Log("asic com thru TTY\n");
    return OpenTty(port, baud_rate_.Get());
}

int GpsSerialCom::OpenTty(const char* path, int32_t baud) {
    Log("GpsSerialCom::%s(\"%s\",%ld)\n", "OpenTTY", path, static_cast<long>(baud));
    const speed_t code = SpeedCode(baud);
    if (code == 0) {
        Log("ERROR: Error identifying port speed.\n");
        return 0;
    }
    const std::string resolved = platform::ResolvePath(path);
    // O_NOCTTY keeps the port from becoming the daemon's controlling terminal. O_NONBLOCK keeps
    // open from waiting for a carrier and later reads and writes from stalling the select loop.
    const int fd = open(resolved.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Log("ERROR: Open error %d %s\n", errno, strerror(errno));
        return 0;
    }
    GpsHalSetCloexec(fd);
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        Log("ERROR: Error reading GPS serial port config");
        close(fd);
        return 0;
    }
    // The link carries binary data, so input translation must be off: ICRNL would turn a byte 13
    // into 10, and ISTRIP would clear the top bit.
    settings.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // CSIZE is a field of several bits and must be cleared before CS8 is set. Without HUPCL,
    // closing the port does not drop the modem lines, and CLOCAL makes the driver ignore their
    // state.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | HUPCL);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    // 1 selects RTS/CTS and 2 selects XON/XOFF. With 2 the driver takes the two control characters
    // out of the received stream, so the payload must not contain them unescaped.
    switch (flow_control_.Get()) {
        case 1:
            settings.c_cflag |= CRTSCTS;
            break;
        case 2:
            settings.c_iflag |= IXON | IXOFF;
            settings.c_cc[VSTART] = xon_.Get();
            settings.c_cc[VSTOP] = xoff_.Get();
            break;
        default:
            break;
    }
    settings.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
    // These two apply because ICANON is off. With VMIN 0 a read may return 0 merely because no
    // byte is there, so OnSelect treats 0 as a closed peer only on a socket.
    settings.c_cc[VTIME] = 1;
    settings.c_cc[VMIN] = 0;
    // The speed codes share one bit field; bits left from the old speed would combine with the new
    // code into a different one.
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD);
    settings.c_cflag |= code;
    cfsetispeed(&settings, code);
    cfsetospeed(&settings, code);
    // Discards bytes received under the old settings. The second flush, after tcsetattr, discards
    // those that arrived during the change.
    tcflush(fd, TCIOFLUSH);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        Log("ERROR: Error configuring the GPS serial port\n");
        close(fd);
        return 0;
    }
    tcflush(fd, TCIOFLUSH);
    // The result of this read is not used further, so a failure is logged and the port still
    // counts as open.
    if (tcgetattr(fd, &settings) != 0) {
        Log("ERROR: Error reading back the port configuration.\n");
    }
    fd_ = fd;
    is_socket_ = false;
    Log("GpsSerialCom::%s(GPS: OPEN: %d)\n", "OpenTTY", fd_);
    return 1;
}

int GpsSerialCom::OpenTcp(const char* address, int port) {
    Log("GpsSerialCom::%s\n", "OpenTCP");
    Log("Opening TCP %s @ %d\n", address, port);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton takes numeric addresses only, so a host name fails here at once instead of
    // starting a lookup that could block.
    if (strlen(address) > kAddressChars || inet_pton(AF_INET, address, &peer.sin_addr) != 1) {
        Log("ERROR: Connetion to UIPC failed\n");
        return 0;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        Log("ERROR: Error creating socket\n");
        return 0;
    }
    // A bounded connect: the main loop must not hang on an absent peer.
    int result = connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
    // On a non-blocking socket EINPROGRESS means the connect is still running, not that it failed.
    if (result != 0 && errno == EINPROGRESS) {
        int timeout = HalPlatfConfig::Instance().TcpConnectionTimeoutMs.load();
        // A negative time-out would make poll wait without end, so it gets the cap as well: -1 and
        // 5000 both become 1000, while 300 stays.
        if (timeout < 0 || timeout > kMaxConnectTimeoutMs) {
            timeout = kMaxConnectTimeoutMs;
        }
        pollfd watch{fd, POLLOUT, 0};
        // Stays in place when poll times out or fails, so both count as a failed connect. A
        // writable socket only shows that the attempt has ended; SO_ERROR tells whether it
        // succeeded, with 0 for success.
        int error = ETIMEDOUT;
        if (poll(&watch, 1, timeout) == 1) {
            socklen_t size = sizeof(error);
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        }
        result = error == 0 ? 0 : -1;
    }
    if (result != 0) {
        Log("ERROR: Connetion to UIPC failed\n");
        close(fd);
        return 0;
    }
    fd_ = fd;
    is_socket_ = true;
    Log("Tcp %s:%d opened Ok fd=%d\n", address, port, fd_);
    return 1;
}

void GpsSerialCom::ProvideFdListForSelect(IFdList& list) {
    if (fd_ < 0) {
        return;
    }
    // Writability is asked for only while bytes wait. An idle link is nearly always writable, and
    // asking then would wake the loop at every pass.
    list.Add(fd_, true, write_buffer_.Used() > 0, false, -1, nullptr);
}

void GpsSerialCom::OnSelect(int /*fd*/, bool readable, bool writable, bool /*error*/,
                            void* /*user_data*/) {
    if (readable && fd_ >= 0) {
        // Takes at most 268 bytes per pass; the rest stays in the kernel and makes the descriptor
        // readable again.
        const ssize_t got = read(fd_, receive_, sizeof(receive_));
        if (got > 0) {
            const uint32_t size = static_cast<uint32_t>(got);
            if (g_rx.enabled) {
                ++g_rx.count;
                if (size > g_rx.largest) {
                    g_rx.largest = size;
                }
                for (RxBin& bin : g_rx.bins) {
                    if (bin.limit >= size) {
                        ++bin.count;
                        break;
                    }
                }
            }
            if (sink_ != nullptr) {
                // The size is at most 268, so the cast loses nothing. The next read overwrites
                // receive_, so the sink has to use or copy the bytes before it returns.
                sink_->ChipData(receive_, static_cast<uint16_t>(size));
            }
        } else if (got == 0 && is_socket_) {
            // The peer went away; without this the loop would see end of
            // file at every pass.
            Log("GpsSerialCom: peer closed fd=%d\n", fd_);
            close(fd_);
            // Keeps Close and the destructor from closing a number that the system may have given
            // to another file by then, and makes the Flush below return at once.
            fd_ = -1;
        }
    }
    if (writable) {
        Flush();
    }
}

void GpsSerialCom::Write(const uint8_t* bytes, uint32_t length) {
    if (length == 0) {
        Log("Nothing to write!!\n");
        return;
    }
    // Fills the free space first, then flushes and tries the remainder once more. With 576 bytes
    // free and 1000 to write, 576 go in now, and the other 424 follow if the flush makes room.
    uint32_t fit = length < write_buffer_.Free() ? length : write_buffer_.Free();
    write_buffer_.Write(bytes, fit);
    // Up to 12288 waiting bytes are left for OnSelect to send; from 12289 on they are sent from
    // here.
    if (write_buffer_.Used() > kWriteFlushThreshold) {
        Flush();
    }
    if (fit < length) {
        // What the buffer cannot take after a flush is dropped; nothing that
        // already waits is lost.
        const uint32_t more =
            length - fit < write_buffer_.Free() ? length - fit : write_buffer_.Free();
        write_buffer_.Write(bytes + fit, more);
        fit += more;
        if (fit < length) {
            Log("ERROR: write buffer full, %u bytes dropped\n", length - fit);
        }
    }
}

void GpsSerialCom::Flush() {
    if (fd_ < 0) {
        return;
    }
    // This takes 24576 bytes of stack, which the calling thread must have to spare.
    uint8_t chunk[kWriteBufferSize];
    // Peek leaves the bytes in the buffer and Consume later removes just the accepted part. If 100
    // of 300 bytes are taken, the other 200 stay for the next pass.
    const uint32_t waiting = write_buffer_.Peek(chunk, sizeof(chunk));
    if (waiting == 0) {
        return;
    }
    // Sending to a peer that has gone away would raise SIGPIPE and by default kill the process;
    // MSG_NOSIGNAL turns that into an error return.
    const ssize_t written =
        is_socket_ ? send(fd_, chunk, waiting, MSG_NOSIGNAL) : write(fd_, chunk, waiting);
    if (written > 0) {
        Log("GpsSerialCom: write(fd=%d, %d) returned %d\n", fd_, static_cast<int>(waiting),
            static_cast<int>(written));
        write_buffer_.Consume(static_cast<uint32_t>(written));
        return;
    }
    if (written == 0) {
        Log("GpsSerialCom: write(fd=%d, %d) returned %d\n", fd_, static_cast<int>(waiting), 0);
        Log("ERROR: 0 write to com port\n");
        return;
    }
    // Saved before logging, because calls made while logging may change errno.
    const int error = errno;
    Log("GpsSerialCom: write(fd=%d, %d) returned %d, errno = %d(%s)\n", fd_,
        static_cast<int>(waiting), static_cast<int>(written), error, strerror(error));
    // Nothing was sent and nothing was consumed, so the same bytes are tried again at a later
    // flush.
    if (error == EINTR || error == EAGAIN) {
        return;
    }
    Log("ERROR: Unexpected error writing to the com port %d:%s\n", error, strerror(error));
    // Other errors, such as EIO from the port, end the process rather than leave a link that
    // cannot send.
    Fatal(__LINE__);
}

// Needs the descriptor still open, so Close calls it before closing, and only for a serial port.
// The queries are independent: one the driver does not support is left out of the log.
void GpsSerialCom::LogLineStatistics() {
    serial_icounter_struct counters{};
    if (ioctl(fd_, TIOCGICOUNT, &counters) == 0) {
        Log("SIO: icounter rx:%d tx:%d buf_overrun:%d\n", counters.rx, counters.tx,
            counters.buf_overrun);
        if (counters.frame != 0 || counters.overrun != 0 || counters.parity != 0 ||
            counters.brk != 0) {
            Log("SIO: icounter frame:%d overrun:%d parity:%d brk:%d\n", counters.frame,
                counters.overrun, counters.parity, counters.brk);
        }
        if (counters.cts != 0 || counters.dsr != 0 || counters.rng != 0 || counters.dcd != 0) {
            Log("SIO: icounter cts:%d dsr:%d rng:%d dcd:%d\n", counters.cts, counters.dsr,
                counters.rng, counters.dcd);
        }
        bool reserved = false;
        for (int value : counters.reserved) {
            reserved = reserved || value != 0;
        }
        if (reserved) {
            const int* r = counters.reserved;
            Log("SIO: icounter reserved{%d %d %d %d %d %d %d %d %d}\n", r[0], r[1], r[2], r[3],
                r[4], r[5], r[6], r[7], r[8]);
        }
    }
    int queued = 0;
    if (ioctl(fd_, TIOCINQ, &queued) == 0 && queued != 0) {
        Log("SIO: TIOCINQ:%d\n", queued);
    }
    queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued != 0) {
        Log("SIO: TIOCOUTQ:%d\n", queued);
    }
    int lines = 0;
    if (ioctl(fd_, TIOCMGET, &lines) == 0) {
        // Upper case marks a line that is set: a value of 6 begins le/dsr.DTR.RTS. The masks 0x40
        // and 0x80 appear twice because termios has two names for each of these lines.
        auto word = [lines](int bit, const char* on, const char* off) {
            return (lines & bit) != 0 ? on : off;
        };
        Log("SIO: TIOCMGET:%d %s.%s.%s.%s.%s.%s.%s.%s.%s.%s.%s\n", lines,
            word(0x1, "LE/DSR", "le/dsr"), word(0x2, "DTR", "dtr"), word(0x4, "RTS", "rts"),
            word(0x8, "ST", "si"), word(0x10, "SR", "sr"), word(0x20, "CTS", "cts"),
            word(0x40, "CAR", "car"), word(0x40, "CD", "cd"), word(0x80, "RNG", "rng"),
            word(0x80, "RI", "ri"), word(0x100, "DSR", "dsr"));
    }
}

void GpsSerialCom::Close() {
    g_log_enabled = log_enabled_.Get();
    Log("GpsSerialCom::%s\n", "Close");
    // Tests the setting taken at Open, since reads were counted only if it was on then.
    if (g_rx.enabled && g_rx.count > 0) {
        Log("%s stats:  %d times (max %d 0x%x)\n", g_rx.name, static_cast<int>(g_rx.count),
            static_cast<int>(g_rx.largest), g_rx.largest);
        // The counts are not cumulative, although the label reads "<=": the 64 line covers reads
        // of 17 to 64 bytes.
        for (const RxBin& bin : g_rx.bins) {
            Log("<= %u:  %u\n", bin.limit, bin.count);
        }
    }
    if (fd_ >= 0 && !is_socket_) {
        LogLineStatistics();
    }
    Log("GpsSerialCom::%s(GPS: CLOSE: %d)\n", "Close", fd_);
    // Close may be called on a link that is already closed. Bytes still in the ring buffer are not
    // sent.
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = -1;
    is_socket_ = false;
}

}  // namespace velmora
