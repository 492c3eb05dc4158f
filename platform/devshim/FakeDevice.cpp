/*
 * Plays a device driver over a Unix-domain SOCK_SEQPACKET socket, answering each well-formed
 * request through a handler and keeping a log of the calls. Start binds the socket and launches
 * one thread, which polls in Serve and passes a ready connection to Handle. Handle checks the
 * framing, runs a copy of the matching handler, logs the request through Record and then sends the
 * reply. mutex_ guards the handlers and the log, while the connection list belongs to the serving
 * thread alone. The descriptors are set before that thread starts and closed after it is joined,
 * so it reads them without the lock.
 */
#include "platform/devshim/FakeDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/PlatformPath.h"
#include "platform/devshim/DeviceIo.h"
#include "platform/devshim/DeviceWire.h"

namespace platform {
namespace {

using devwire::Header;
using devwire::Kind;

// Creates the directories above the last component: /a/dev/ctl makes /a and /a/dev and leaves ctl
// for bind. The search starts at index 1 because a leading slash would otherwise yield an empty
// name.
int MakeParentDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string directory = path.substr(0, slash);
        if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
            return -errno;
        }
    }
    return 0;
}

// Header and payload are joined in one buffer because each send on a SOCK_SEQPACKET socket makes
// its own record; two sends would arrive as two records.
bool SendRecord(int fd, const Header& header, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> record(sizeof(Header) + payload.size());
    std::memcpy(record.data(), &header, sizeof(Header));
    if (!payload.empty()) {
        std::memcpy(record.data() + sizeof(Header), payload.data(), payload.size());
    }
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a vanished peer into a failed send; otherwise SIGPIPE could end the
        // whole test process.
        sent = ::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(record.size());
}

}  // namespace

// The path is resolved once, here, so the platform root has to be in place before the device is
// constructed.
FakeDevice::FakeDevice(std::string device_path) : socket_path_(ResolvePath(device_path)) {}

// The thread uses the members, so it must be joined before they go; destroying a joinable
// std::thread would also terminate the process.
FakeDevice::~FakeDevice() { Stop(); }

// Handle copies the handler under this same lock, so a replacement counts from the next request
// and a call already running finishes with its own copy.
void FakeDevice::OnOpen(OpenHandler handler) {
    std::lock_guard lock(mutex_);
    on_open_ = std::move(handler);
}

void FakeDevice::OnIoctl(IoctlHandler handler) {
    std::lock_guard lock(mutex_);
    on_ioctl_ = std::move(handler);
}

void FakeDevice::OnRead(ReadHandler handler) {
    std::lock_guard lock(mutex_);
    on_read_ = std::move(handler);
}

void FakeDevice::OnWrite(WriteHandler handler) {
    std::lock_guard lock(mutex_);
    on_write_ = std::move(handler);
}

int FakeDevice::Start() {
    // listen_fd_ doubles as the running flag. Stop sets it back to -1, after which Start may be
    // called again.
    if (listen_fd_ >= 0) {
        return -EALREADY;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, so a path exactly as long as the array is
    // refused too.
    if (socket_path_.size() >= sizeof(address.sun_path)) {
        return -ENAMETOOLONG;
    }
    if (int rc = MakeParentDirectories(socket_path_); rc < 0) {
        return rc;
    }
    std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    ::unlink(socket_path_.c_str());
    // bind fails with EADDRINUSE if the name exists, even as a leftover socket file, hence the
    // unlink just before.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 16) != 0) {
        // close may overwrite errno, so the cause is saved first.
        int error = errno;
        ::close(fd);
        return -error;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        int error = errno;
        ::close(fd);
        ::unlink(socket_path_.c_str());
        return -error;
    }
    listen_fd_ = fd;
    wake_read_fd_ = wake[0];
    wake_write_fd_ = wake[1];
    thread_ = std::thread([this] { Serve(); });
    return 0;
}

void FakeDevice::Stop() {
    if (listen_fd_ < 0) {
        return;
    }
    // The byte's value does not matter: it makes the pipe readable, which ends a poll that has no
    // timeout.
    char byte = 1;
    ssize_t ignored = ::write(wake_write_fd_, &byte, 1);
    (void)ignored;
    if (thread_.joinable()) {
        // Joining comes before the closes, since Serve could otherwise poll a descriptor number
        // that has been closed or reused.
        thread_.join();
    }
    ::close(listen_fd_);
    ::close(wake_read_fd_);
    ::close(wake_write_fd_);
    listen_fd_ = wake_read_fd_ = wake_write_fd_ = -1;
    ::unlink(socket_path_.c_str());
}

void FakeDevice::Serve() {
    std::vector<Connection> connections;
    int next_number = 1;
    for (;;) {
        std::vector<pollfd> fds;
        // Slot 0 is the wake pipe, slot 1 the listener, and connection i sits in slot i + 2. The
        // array is rebuilt on each pass because connections come and go.
        fds.push_back({wake_read_fd_, POLLIN, 0});
        fds.push_back({listen_fd_, POLLIN, 0});
        for (const Connection& connection : connections) {
            fds.push_back({connection.fd, POLLIN, 0});
        }
        int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        // Connections first: the indices of `fds` follow `connections`.
        std::vector<Connection> kept;
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection& connection = connections[i];
            short events = fds[i + 2].revents;
            // A hang-up also sets revents, so Handle finds the end of stream and returns false.
            // The copy into kept is made after Handle because Handle may have set opened.
            if (events == 0 || Handle(connection)) {
                kept.push_back(connection);
                continue;
            }
            // Only an accepted open is paired with a close in the log; refused opens and malformed
            // first records leave none.
            if (connection.opened) {
                Call call;
                call.kind = CallKind::kClose;
                call.connection = connection.number;
                call.pid = connection.pid;
                Record(std::move(call));
            }
            ::close(connection.fd);
        }
        connections = std::move(kept);
        if ((fds[1].revents & POLLIN) != 0) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                ucred credentials {};
                socklen_t size = sizeof(credentials);
                pid_t pid = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
                                ? credentials.pid
                                : 0;
                // A new connection is first polled on the next pass. Its number is used up even if
                // its open is later refused.
                connections.push_back({fd, next_number++, pid, false});
            }
        }
    }
    for (const Connection& connection : connections) {
        ::close(connection.fd);
    }
}

bool FakeDevice::Handle(Connection& connection) {
    std::vector<uint8_t> in(devwire::kMaxRecord);
    ssize_t got;
    do {
        // With MSG_TRUNC recv returns the record's real length even when it exceeds the buffer,
        // which is how an oversize record shows.
        got = ::recv(connection.fd, in.data(), in.size(), MSG_TRUNC);
    } while (got < 0 && errno == EINTR);
    // End of stream, an oversize record or a malformed header: the peer is
    // not a well-behaved caller, so it loses the connection.
    if (got <= 0 || static_cast<size_t>(got) > in.size() ||
        static_cast<size_t>(got) < sizeof(Header)) {
        return false;
    }
    Header header;
    std::memcpy(&header, in.data(), sizeof(Header));
    if (header.length != static_cast<size_t>(got) - sizeof(Header)) {
        return false;
    }
    std::vector<uint8_t> payload(in.begin() + sizeof(Header), in.begin() + got);
    Kind kind = static_cast<Kind>(header.kind);
    // Nothing but an open comes first on a connection, and only once.
    if ((kind == Kind::kOpen) == connection.opened) {
        return false;
    }

    Call call;
    call.connection = connection.number;
    call.pid = connection.pid;
    call.code = header.code;
    call.value = header.value;
    // Copied before the handler runs, so the log keeps the bytes as received even if the handler
    // changes its argument.
    call.data = payload;

    Header reply;
    reply.kind = header.kind | devwire::kReplyBit;
    reply.code = header.code;
    std::vector<uint8_t> reply_payload;

    std::unique_lock lock(mutex_);
    switch (kind) {
    case Kind::kOpen: {
        call.kind = CallKind::kOpen;
        OpenHandler handler = on_open_;
        // Handlers run without the lock, so a slow one does not block Calls, WaitFor or a handler
        // replacement on other threads.
        lock.unlock();
        reply.result = handler ? handler(static_cast<int>(header.value)) : 0;
        connection.opened = reply.result >= 0;
        break;
    }
    case Kind::kIoctl: {
        call.kind = CallKind::kIoctl;
        IoctlHandler handler = on_ioctl_;
        lock.unlock();
        std::vector<uint8_t> arg = payload;
        reply.result = handler ? handler(header.code, header.value, arg) : -ENOTTY;
        // A size that differs from the code's own field must have been given explicitly. Code
        // 0x6D02 encodes 0, so a 3-byte argument counts as explicit and is sent back without a
        // read direction.
        bool explicit_size = payload.size() != IoctlArgumentSize(header.code);
        if (reply.result >= 0 && !payload.empty() &&
            (IoctlReadsBack(header.code) || explicit_size)) {
            // A handler that resized the argument cannot push more or fewer
            // bytes than the caller owns.
            arg.resize(payload.size());
            reply_payload = std::move(arg);
        }
        break;
    }
    case Kind::kRead: {
        call.kind = CallKind::kRead;
        if (header.length != 0 || header.value > devwire::kMaxPayload) {
            return false;
        }
        ReadHandler handler = on_read_;
        lock.unlock();
        reply.result = handler ? handler(header.value, reply_payload) : 0;
        if (reply.result < 0) {
            reply_payload.clear();
        } else {
            if (reply_payload.size() > header.value) {
                reply_payload.resize(header.value);
            }
            // The byte count replaces the handler's non-negative result: 5 bytes offered for a
            // read of 4 give a result of 4.
            reply.result = static_cast<int32_t>(reply_payload.size());
        }
        break;
    }
    case Kind::kWrite: {
        call.kind = CallKind::kWrite;
        WriteHandler handler = on_write_;
        lock.unlock();
        reply.result = handler ? handler(payload) : static_cast<int32_t>(payload.size());
        // A caller must not be told that more bytes were taken than it sent; short counts and
        // errors pass unchanged.
        if (reply.result > static_cast<int32_t>(payload.size())) {
            reply.result = static_cast<int32_t>(payload.size());
        }
        break;
    }
    default:
        return false;
    }
    if (lock.owns_lock()) {
        lock.unlock();
    }
    reply.length = static_cast<uint32_t>(reply_payload.size());
    call.when = std::chrono::steady_clock::now();
    // Logged before the reply leaves, so a caller whose request has returned already finds it in
    // Calls without waiting.
    Record(std::move(call));
    if (!SendRecord(connection.fd, reply, reply_payload)) {
        return false;
    }
    // A refused open still gets its reply with the error, and only then loses the connection.
    return header.kind != static_cast<uint32_t>(Kind::kOpen) || connection.opened;
}

void FakeDevice::Record(Call call) {
    {
        std::lock_guard lock(mutex_);
        // Handle stamps its calls itself; the close entries made in Serve arrive with the default
        // time and are stamped here.
        if (call.when == std::chrono::steady_clock::time_point {}) {
            call.when = std::chrono::steady_clock::now();
        }
        calls_.push_back(std::move(call));
    }
    changed_.notify_all();
}

std::vector<FakeDevice::Call> FakeDevice::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeDevice::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

bool FakeDevice::WaitFor(const std::function<bool(const std::vector<Call>&)>& predicate,
                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first wait and again at the timeout, so calls logged
    // earlier count and the result is its last value.
    return changed_.wait_for(lock, timeout, [&] { return predicate(calls_); });
}

// Failed requests count too, since logging ignores the result; ClearCalls starts the count afresh.
size_t FakeDevice::IoctlCount(uint32_t code) const {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (const Call& call : calls_) {
        if (call.kind == CallKind::kIoctl && call.code == code) {
            ++count;
        }
    }
    return count;
}

}  // namespace platform
