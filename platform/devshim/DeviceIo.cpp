/*
 * Gives device code one set of open, ioctl, read, write and close calls that work on real device
 * nodes and on sockets where another process plays the driver. DeviceOpen picks the route by
 * checking whether the resolved path is a socket. Ioctl, read and write check the descriptor's
 * type again, so no table of open devices is needed. On the socket route, each operation is one
 * request record followed by one reply record. Replies are matched by kind and code alone, so
 * threads sharing such a descriptor must take turns.
 */
#include "platform/devshim/DeviceIo.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/PlatformPath.h"
#include "platform/devshim/DeviceWire.h"

namespace platform {
namespace {

using devwire::Header;
using devwire::Kind;

// If fstat fails the answer is false, so the real system call runs and reports the bad descriptor
// itself.
bool IsForwarded(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int Fail(int error) {
    errno = error;
    return -1;
}

// One request out, one reply in. Returns the reply's result (>= 0) or -1 with
// errno; `reply_payload` receives the reply bytes, which must not exceed
// `max_reply`.
int Exchange(int fd, Kind kind, uint32_t code, uint64_t value, const void* payload,
             size_t payload_size, std::vector<uint8_t>& reply_payload, size_t max_reply) {
    if (payload_size > devwire::kMaxPayload) {
        return Fail(EINVAL);
    }
    Header header;
    header.kind = static_cast<uint32_t>(kind);
    header.code = code;
    header.value = value;
    header.length = static_cast<uint32_t>(payload_size);
    // Header and payload go out in a single send because the socket keeps record boundaries; two
    // sends would arrive as two records.
    std::vector<uint8_t> record(sizeof(Header) + payload_size);
    std::memcpy(record.data(), &header, sizeof(Header));
    if (payload_size > 0) {
        std::memcpy(record.data() + sizeof(Header), payload, payload_size);
    }
    ssize_t sent;
    do {
        sent = ::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        // A driver that has gone away is reported as an I/O error, so callers do not meet socket
        // errors from a device.
        return Fail(errno == EPIPE || errno == ECONNRESET ? EIO : errno);
    }
    if (static_cast<size_t>(sent) != record.size()) {
        return Fail(EIO);
    }

    std::vector<uint8_t> in(devwire::kMaxRecord);
    ssize_t got;
    do {
        // MSG_TRUNC returns the record's full length even when it did not fit, which lets the
        // check below reject an oversized reply.
        got = ::recv(fd, in.data(), in.size(), MSG_TRUNC);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return Fail(errno == ECONNRESET ? EIO : errno);
    }
    // End of stream: the driver went away, as a device that vanished would.
    if (got == 0 || static_cast<size_t>(got) > in.size() ||
        static_cast<size_t>(got) < sizeof(Header)) {
        return Fail(EIO);
    }
    Header answer;
    std::memcpy(&answer, in.data(), sizeof(Header));
    // The reply must repeat the request's kind with the reply bit set and the same code, and its
    // stated length must match the bytes received.
    if (answer.kind != (header.kind | devwire::kReplyBit) || answer.code != header.code ||
        answer.length != static_cast<size_t>(got) - sizeof(Header) ||
        answer.length > max_reply) {
        return Fail(EIO);
    }
    // Drivers return errors as negated errno values: -5 gives -1 with errno set to 5.
    if (answer.result < 0) {
        return Fail(-answer.result);
    }
    reply_payload.assign(in.begin() + sizeof(Header), in.begin() + got);
    return answer.result;
}

// Returns the connected socket itself as the device descriptor, once the driver has accepted the
// open request.
int ForwardedOpen(const std::string& socket_path, int flags) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof(address.sun_path)) {
        return Fail(ENAMETOOLONG);
    }
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // A socket nobody listens on is a device without a driver.
        int error = errno == ECONNREFUSED ? ENXIO : errno;
        ::close(fd);
        return Fail(error);
    }
    std::vector<uint8_t> reply;
    // The cast to 32 bits keeps the flags from being sign-extended into the 64-bit value. A reply
    // limit of 0 rejects an answer that carries a payload.
    if (Exchange(fd, Kind::kOpen, 0, static_cast<uint32_t>(flags), nullptr, 0, reply, 0) < 0) {
        // errno is saved first because close may change it.
        int error = errno;
        ::close(fd);
        return Fail(error);
    }
    return fd;
}

}  // namespace

// The mode matters just for the real open; the driver receives the flags alone. Descriptors from
// both routes are closed on exec.
int DeviceOpen(std::string_view path, int flags, mode_t mode) {
    std::string resolved = ResolvePath(path);
    struct stat st {};
    if (::stat(resolved.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        return ForwardedOpen(resolved, flags);
    }
    int fd;
    do {
        fd = ::open(resolved.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Derives the argument size from the request number; the longer form takes it from the caller.
int DeviceIoctl(int fd, unsigned long request, void* arg) {
    return DeviceIoctl(fd, request, arg, IoctlArgumentSize(request));
}

int DeviceIoctl(int fd, unsigned long request, void* arg, size_t arg_size) {
    if (!IsForwarded(fd)) {
        int rc;
        do {
            rc = ::ioctl(fd, request, arg);
        } while (rc < 0 && errno == EINTR);
        return rc;
    }
    // The request travels in a 32-bit field, so a larger number would lose its upper bits.
    if (request > UINT32_MAX) {
        return Fail(EINVAL);
    }
    if (arg_size > 0 && arg == nullptr) {
        return Fail(EFAULT);
    }
    // With size 0 the argument is a plain number and is sent as the value. Otherwise it is a
    // pointer, meaningless in the driver's process, so the bytes it points to are sent instead.
    uint64_t plain = arg_size == 0 ? reinterpret_cast<uintptr_t>(arg) : 0;
    std::vector<uint8_t> reply;
    int rc = Exchange(fd, Kind::kIoctl, static_cast<uint32_t>(request), plain, arg, arg_size,
                      reply, arg_size);
    if (rc < 0) {
        return rc;
    }
    // The driver answers with the whole argument or with nothing.
    if (!reply.empty()) {
        // The caller's argument is written after this check, so a failed call leaves it unchanged.
        if (reply.size() != arg_size) {
            return Fail(EIO);
        }
        std::memcpy(arg, reply.data(), arg_size);
    }
    return rc;
}

ssize_t DeviceRead(int fd, void* buffer, size_t size) {
    if (!IsForwarded(fd)) {
        ssize_t rc;
        do {
            rc = ::read(fd, buffer, size);
        } while (rc < 0 && errno == EINTR);
        return rc;
    }
    // Large reads are cut to one record's payload, so callers must expect fewer bytes than they
    // asked for.
    size_t wanted = size < devwire::kMaxPayload ? size : devwire::kMaxPayload;
    std::vector<uint8_t> reply;
    int rc = Exchange(fd, Kind::kRead, 0, wanted, nullptr, 0, reply, wanted);
    if (rc < 0) {
        return rc;
    }
    // The driver's result and the number of bytes it sent must agree.
    if (static_cast<size_t>(rc) != reply.size()) {
        return Fail(EIO);
    }
    if (!reply.empty()) {
        std::memcpy(buffer, reply.data(), reply.size());
    }
    return static_cast<ssize_t>(reply.size());
}

ssize_t DeviceWrite(int fd, const void* buffer, size_t size) {
    if (!IsForwarded(fd)) {
        ssize_t rc;
        do {
            rc = ::write(fd, buffer, size);
        } while (rc < 0 && errno == EINTR);
        return rc;
    }
    // At most one payload is sent per call; the caller continues from the returned count, as with
    // a short write.
    size_t chunk = size < devwire::kMaxPayload ? size : devwire::kMaxPayload;
    std::vector<uint8_t> reply;
    int rc = Exchange(fd, Kind::kWrite, 0, 0, buffer, chunk, reply, 0);
    if (rc < 0) {
        return rc;
    }
    // A driver may take less than it was offered, but a larger count would push the caller past
    // its buffer.
    if (static_cast<size_t>(rc) > chunk) {
        return Fail(EIO);
    }
    return rc;
}

// On a forwarded descriptor this ends the connection, with no record sent to the driver
// beforehand.
int DeviceClose(int fd) {
    // Linux releases the descriptor even when close reports EINTR, so it is
    // not retried.
    return ::close(fd);
}

}  // namespace platform
