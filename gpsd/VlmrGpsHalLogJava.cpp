/*
 * Collects log lines in a 32768-byte packet and sends it as one UDP datagram when the next line
 * wouldn't fit or when the log is closed. Open stores the configuration path and lets lines
 * through; WriteLineFmtV then adds a logcat-style header and appends the line, under mutex_ unless
 * in a signal handler. A packet starts with a letter, which Close moves on to mark a new file, and
 * a running number. Between SetEnabled(true) and SetEnabled(false) a thread repeats the two path
 * datagrams, so a viewer started late still learns them.
 */
#include "gpsd/VlmrGpsHalLogJava.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalLogFormat.h"
#include "gpsd/GpsHalSignal.h"
#include "gpsd/HalPlatfConfig.h"

namespace velmora {
namespace {

// Length of the header made in WriteLineFmtV: 18 for date and time, 12 for two five-digit ids with
// their spaces, 3 for the level letter with its spaces, and 10 for the tag with its padding and
// colon.
constexpr size_t kHeaderSpace = 43;
constexpr size_t kInPlaceLimit = 255;
constexpr size_t kLineBufferSize = 300;
constexpr size_t kPacketHeaderLength = 11;  // file letter and "%010u"
constexpr uint32_t kPacketNumberLimit = 2000000000u;
constexpr size_t kPathLimit = 255;
constexpr const char* kRawMarker = "~^~";

char LevelLetter(int level) {
    switch (level) {
        case 0:
            return 'E';
        case 1:
            return 'C';
        case 2:
            return 'W';
        case 3:
            return 'I';
        case 5:
            return 'V';
        default:
            return 'D';
    }
}

}  // namespace

void VlmrGpsHalLogJavaSend(const char* data, size_t length) {
    static const char* kWhere = "WriteToUdpSocket";
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(kUdpLogServerPort);
    const int converted = inet_aton(kUdpLogServerIp, &address.sin_addr);
    if (converted == 0) {
        GpsHalSysLog(kGpsHalLogLevelError,
                     "%s: inet_aton(UDP_SERVER_IP, &si_other.sin_addr) returned %d, errno = %d\n",
                     kWhere, converted, errno);
        return;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        GpsHalSysLog(kGpsHalLogLevelError,
                     "%s: socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) returned %d, errno = %d\n",
                     kWhere, fd, errno);
        return;
    }
    // Success means that the kernel took the datagram; UDP doesn't tell whether a viewer was there
    // to read it.
    const ssize_t sent = sendto(
        fd, data, length, 0, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address));
    if (sent < 0) {
        GpsHalSysLog(kGpsHalLogLevelError,
                     "%s: sendto(fd, buf, %d, 0, &si_other, slen) returned %d, errno = %d\n",
                     kWhere, static_cast<int>(length), static_cast<int>(sent), errno);
    } else if (static_cast<size_t>(sent) != length) {
        GpsHalSysLog(kGpsHalLogLevelError,
                     "%s: sendto(fd, buf, %d, 0, &si_other, slen) returned %d\n", kWhere,
                     static_cast<int>(length), static_cast<int>(sent));
    }
    if (close(fd) != 0) {
        GpsHalSysLog(kGpsHalLogLevelError, "%s: close(fd%d) returned %d, errno = %d\n", kWhere, fd,
                     -1, errno);
    }
}

// Destroying a std::thread that is still joinable ends the process, so the heartbeat has to be
// joined first.
VlmrGpsHalLogJava::~VlmrGpsHalLogJava() {
    StopHeartbeat();
}

void VlmrGpsHalLogJava::Open() {
    GpsHalMutexLock lock(mutex_);
    config_path_ = std::string(HalPlatfConfig::Instance().GpsConfigPath).substr(0, kPathLimit);
    opened_ = true;
}

void VlmrGpsHalLogJava::SetEnabled(bool on) {
    if (!on) {
        StopHeartbeat();
        return;
    }
    // A second start is ignored, since assigning to a thread that is still joinable would end the
    // process too.
    if (heartbeat_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(heartbeat_mutex_);
        heartbeat_stop_ = false;
    }
    heartbeat_ = std::thread([this] { HeartbeatLoop(); });
}

// The caller must not hold mutex_: the loop takes it to send headers, and join would then wait for
// ever. After the join the thread is no longer joinable, so a repeated call returns at once and
// SetEnabled can start a new one.
void VlmrGpsHalLogJava::StopHeartbeat() {
    if (!heartbeat_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(heartbeat_mutex_);
        heartbeat_stop_ = true;
    }
    heartbeat_wake_.notify_all();
    heartbeat_.join();
}

void VlmrGpsHalLogJava::HeartbeatLoop() {
    std::unique_lock<std::mutex> wait_lock(heartbeat_mutex_);
    while (!heartbeat_stop_) {
        // heartbeat_mutex_ is let go while sending, so StopHeartbeat can set the flag meanwhile. A
        // stop set during the send isn't missed, as wait_for tests the flag before it sleeps.
        wait_lock.unlock();
        {
            GpsHalMutexLock lock(mutex_);
            SendHeadersLocked();
        }
        wait_lock.lock();
        heartbeat_wake_.wait_for(wait_lock, std::chrono::seconds(1),
                                 [this] { return heartbeat_stop_; });
    }
}

void VlmrGpsHalLogJava::SetLogDir(const char* directory) {
    GpsHalMutexLock lock(mutex_);
    log_directory_ = std::string(directory != nullptr ? directory : "").substr(0, kPathLimit);
}

void VlmrGpsHalLogJava::SetPrintToConsole(bool /*on*/) {}

void VlmrGpsHalLogJava::SetLogLineThreshold(int lines) {
    GpsHalMutexLock lock(mutex_);
    line_threshold_ = static_cast<uint32_t>(lines);
}

void VlmrGpsHalLogJava::WriteLineFmtV(int level, const char* format, va_list args,
                                      bool in_signal_handler) {
    if (!opened_) {
        return;
    }
    // In a signal handler the lock is left alone, because the interrupted thread may hold it and
    // couldn't release it.
    if (!in_signal_handler) {
        mutex_.Lock();
    }
    ++line_count_;
    char buffer[kLineBufferSize];
    GpsHalLineFormatter formatter(buffer, kHeaderSpace, kInPlaceLimit);
    const GpsHalFormatResult result = formatter.Format(!in_signal_handler, format, args);
    if (result == GpsHalFormatResult::kFormatError) {
        GpsHalSysLog(kGpsHalLogLevelError, "%s: Couldn't format message using fmt=\"%s\"\n",
                     "VlmrGpsHalLogJava::WriteLineFmtV", format);
    } else if (result == GpsHalFormatResult::kNoMemory) {
        GpsHalSysLog(kGpsHalLogLevelError, "%s: Couldn't allocate %u bytes\n",
                     "VlmrGpsHalLogJava::WriteLineFmtV",
                     static_cast<unsigned>(formatter.requested()));
    } else if (result == GpsHalFormatResult::kOk) {
        formatter.EnsureLineFeed();
        char* text = formatter.data() + kHeaderSpace;
        const size_t text_length = formatter.size() - kHeaderSpace;
        // Text that starts with the marker goes out as it is, marker included and without a
        // header.
        if (strncmp(text, kRawMarker, strlen(kRawMarker)) == 0) {
            AppendLocked(text, text_length);
        } else {
            const GpsHalLocalTime now = GpsHalGetLocalTime();
            char header[64];
            const int header_length = snprintf(
                header, sizeof(header),
                "%02d-%02d %02d:%02d:%02d.%03d %5d %5d %c slog    : ", now.month, now.day, now.hour,
                now.minute, now.second, now.millisecond, static_cast<int>(getpid()),
                static_cast<int>(syscall(SYS_gettid)), LevelLetter(level));
            if (header_length == static_cast<int>(kHeaderSpace)) {
                memcpy(formatter.data(), header, kHeaderSpace);
                AppendLocked(formatter.data(), formatter.size());
            } else {
                // Process or thread ids wider than five digits: send header
                // and text as one piece all the same.
                AppendLocked(header, static_cast<size_t>(header_length > 0 ? header_length : 0));
                AppendLocked(text, text_length);
            }
        }
    }
    if (!in_signal_handler) {
        mutex_.Unlock();
    }
}

// Adds bytes to the current packet, sending that one first if they don't fit and opening a new one
// when it is empty. A packet has 11 bytes of header and room for 32757 more; longer text is cut.
void VlmrGpsHalLogJava::AppendLocked(const char* text, size_t length) {
    // The 11 header bytes are counted even if the packet already has them: with fill_ at 32700, a
    // line of 58 bytes gives 32769 and goes into the next packet.
    if (fill_ + kPacketHeaderLength + length > kUdpLogPacketSize) {
        FlushLocked();
    }
    if (fill_ == 0) {
        ++packet_number_;
        if (packet_number_ > kPacketNumberLimit) {
            packet_number_ = 0;
        }
        char header[kPacketHeaderLength + 1];
        snprintf(header, sizeof(header), "%c%010u", file_letter_, packet_number_);
        memcpy(packet_, header, kPacketHeaderLength);
        fill_ = kPacketHeaderLength;
    }
    const size_t room = kUdpLogPacketSize - fill_;
    const size_t copied = length < room ? length : room;
    memcpy(packet_ + fill_, text, copied);
    fill_ += copied;
}

void VlmrGpsHalLogJava::SendHeadersLocked() {
    // Two letters, up to 255 characters of path and the terminator make 258, so length is at most
    // 257 and stays within the buffer.
    char datagram[kPathLimit + 3];
    int length = snprintf(datagram, sizeof(datagram), "CD%s", log_directory_.c_str());
    VlmrGpsHalLogJavaSend(datagram, static_cast<size_t>(length));
    length = snprintf(datagram, sizeof(datagram), "CX%s", config_path_.c_str());
    VlmrGpsHalLogJavaSend(datagram, static_cast<size_t>(length));
}

void VlmrGpsHalLogJava::FlushLocked() {
    if (fill_ == 0) {
        return;
    }
    if (packets_for_letter_ == 0) {
        SendHeadersLocked();
    }
    VlmrGpsHalLogJavaSend(packet_, fill_);
    // The packet is emptied even if the send failed, so those lines are lost rather than sent
    // again.
    fill_ = 0;
    ++packets_for_letter_;
}

void VlmrGpsHalLogJava::Close() {
    // The one-time shutdown may run in the signal handler while the
    // interrupted thread holds the lock; the buffer is then left unsent.
    if (GpsHalInSignalHandler()) {
        if (!mutex_.TryLock()) {
            return;
        }
    } else {
        mutex_.Lock();
    }
    // The order matters: lines waiting under the old letter leave first, then the empty append
    // opens a packet that holds just the new letter and number, and that goes out at once. If
    // a0000000003 was waiting, it is followed by b0000000004. Resetting packets_for_letter_ last
    // makes the next packet bring the paths again.
    FlushLocked();
    file_letter_ = file_letter_ == 'z' ? 'a' : static_cast<char>(file_letter_ + 1);
    AppendLocked("", 0);
    FlushLocked();
    packets_for_letter_ = 0;
    mutex_.Unlock();
}

}  // namespace velmora
