/*
 * Makes, accepts and uses IPv4 TCP connections. A server first binds with OpenSocketServer, then
 * calls OpenServer on that descriptor for each client; a client calls OpenClient instead. Both
 * store the connected descriptor in m_socket only when everything has succeeded, and Read, Write
 * and the waits load it from there. The listening descriptor stays with the caller and outlives
 * the connections accepted from it. Failed opens and waits on a single connection leave a text in
 * m_error, while Read and Write report only through their result.
 */
#include "obrin_log_serial/common/KcSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// A size of zero keeps the system's default. The results are not checked, so a refused size does
// not fail the open.
void SetBufferSizes(int fd, int receive_buffer_size, int send_buffer_size) {
    if (receive_buffer_size != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_size, sizeof(receive_buffer_size));
    }
    if (send_buffer_size != 0) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer_size, sizeof(send_buffer_size));
    }
}

// Converts to host order first so that the shifts give the parts in reading order: 0x7f000001
// becomes 127.0.0.1.
KcAString DottedAddress(uint32_t network_order) {
    uint32_t host = ntohl(network_order);
    KcAString text;
    text.Printf("%lu.%lu.%lu.%lu", static_cast<unsigned long>((host >> 24) & 0xff),
                static_cast<unsigned long>((host >> 16) & 0xff),
                static_cast<unsigned long>((host >> 8) & 0xff),
                static_cast<unsigned long>(host & 0xff));
    return text;
}

}  // namespace

bool KcSocket::OpenSocketServer(uint16_t port, int& listening, int receive_buffer_size,
                                int send_buffer_size, uint32_t address) {
    listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0) {
        return false;
    }
    // The daemon reopens its listening socket on the same port after every
    // reconnection of the modem; an earlier client's connection in TIME_WAIT
    // must not make that bind fail. Not for port 0: there it would let two
    // sockets that are bound but not yet listening share one ephemeral port.
    if (port != 0) {
        int reuse = 1;
        setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = address;
    if (bind(listening, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        return false;
    }
    SetBufferSizes(listening, receive_buffer_size, send_buffer_size);
    return true;
}

void KcSocket::CloseSocketServer(int& listening) {
    if (listening >= 0) {
        // On Linux this also wakes a thread blocked in accept on the descriptor, which close alone
        // does not do.
        shutdown(listening, SHUT_RDWR);
        close(listening);
        listening = -1;
    }
}

// Useful after binding to port 0, where the system picks the port and this is how the caller
// learns it.
uint16_t KcSocket::GetBoundPort(int listening) {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (listening < 0 || getsockname(listening, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

bool KcSocket::OpenServer(int listening, int receive_buffer_size, int send_buffer_size) {
    Close();
    m_error.clear();
    if (listening < 0) {
        m_error = "No listening socket.";
        return false;
    }
    // Called for each client; repeating listen on a socket that already listens is allowed.
    if (listen(listening, 0) != 0) {
        m_error.Printf("Failed to listen on socket (%d).", errno);
        return false;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    int fd;
    do {
        // accept4 overwrites the length, so it is set again before each attempt.
        length = sizeof(peer);
        fd = accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_error.Printf("Failed to accept socket connection (%d).", errno);
        return false;
    }
    SetBufferSizes(fd, receive_buffer_size, send_buffer_size);
    m_peerAddress = DottedAddress(peer.sin_addr.s_addr);
    m_socket = fd;
    return true;
}

bool KcSocket::OpenClient(uint16_t port, uint32_t address, int receive_buffer_size,
                          int send_buffer_size) {
    Close();
    m_error.clear();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_error.Printf("Failed to create socket (%d).", errno);
        return false;
    }
    SetBufferSizes(fd, receive_buffer_size, send_buffer_size);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = address;
    // A connect() interrupted by a signal goes on in the background; calling
    // it again would only answer EALREADY, so wait for that one to end.
    int error = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
        error = errno == EINTR ? FinishConnect(fd) : errno;
    }
    if (error != 0) {
        m_error.Printf("Failed to connect to socket (%d).", error);
        // The descriptor is not in m_socket yet, so Close would not find it and it has to be
        // closed here.
        close(fd);
        return false;
    }
    m_peerAddress = DottedAddress(address);
    m_socket = fd;
    return true;
}

// The socket becomes writable when the connect ends, whether it worked or not, so SO_ERROR is read
// afterwards to tell the two apart. The wait has no time limit.
int KcSocket::FinishConnect(int fd) {
    pollfd entry{};
    entry.fd = fd;
    entry.events = POLLOUT;
    int rc;
    do {
        rc = poll(&entry, 1, -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        return errno;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

// Returns the bytes received, or -1 with errno set. Zero means that the peer closed its side, that
// this socket is not open or that the capacity is not positive.
int KcSocket::Read(void* buffer, int capacity) {
    int fd = m_socket.load();
    if (fd < 0 || capacity <= 0) {
        return 0;
    }
    ssize_t n;
    do {
        n = recv(fd, buffer, static_cast<size_t>(capacity), 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

// May send fewer bytes than asked, so the caller has to go on from the returned count.
int KcSocket::Write(const void* data, int count) {
    int fd = m_socket.load();
    if (fd < 0 || count <= 0) {
        return 0;
    }
    ssize_t n;
    do {
        // A client that went away must not kill the process with SIGPIPE.
        n = send(fd, data, static_cast<size_t>(count), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

void KcSocket::Close() {
    // The exchange lets only one of several concurrent callers obtain the descriptor, so it is
    // closed once. A second caller gets -1 and skips the block.
    int fd = m_socket.exchange(-1);
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
    Clear();
}

// Forgets the descriptor without closing it, which is why Close takes it out first. m_error is
// kept, so the text of an earlier failure survives a Close.
void KcSocket::Clear() {
    m_socket = -1;
    m_dataReady = false;
    m_peerAddress.clear();
}

int KcSocket::SetBlocking(bool blocking) {
    int fd = m_socket.load();
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return -1;
    }
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags);
}

int KcSocket::Wait(int flags, uint32_t milliseconds) {
    int fd = m_socket.load();
    if (fd < 0) {
        m_error = "Wait failed as socket not open.";
        return -1;
    }
    // POLLPRI is always watched, and urgent data is treated below as a failed wait.
    pollfd watch{fd, POLLPRI, 0};
    if ((flags & kWaitRead) != 0) {
        watch.events |= POLLIN;
    }
    if ((flags & kWaitWrite) != 0) {
        watch.events |= POLLOUT;
    }
    // poll takes a signed int, so anything above 0x7fffffff, such as 0xffffffff, becomes -1 and
    // waits without limit.
    int timeout = milliseconds > 0x7fffffffu ? -1 : static_cast<int>(milliseconds);
    int rc;
    do {
        rc = poll(&watch, 1, timeout);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        m_error.Printf("Wait on socket timed out (%ums).", milliseconds);
        return 0;
    }
    if (rc < 0 || (watch.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0) {
        m_error.Printf("Wait on socket failed (%d, %d).", rc, rc < 0 ? errno : 0);
        return -1;
    }
    m_error.clear();
    int result = 0;
    // A hang-up counts as readable so that the caller goes on to Read and finds the end of the
    // connection there.
    if ((watch.revents & (POLLIN | POLLHUP)) != 0 && (flags & kWaitRead) != 0) {
        result |= kWaitRead;
    }
    if ((watch.revents & POLLOUT) != 0) {
        result |= kWaitWrite;
    }
    return result;
}

// Checks stop before each slice, so a stop request is noticed after at most about one slice. For
// example, 1000 ms in slices of 300 waits 300, 300, 300 and 100. The first slice that returns
// anything but a time-out ends the whole wait.
int KcSocket::SplitWait(int flags, uint32_t milliseconds, const std::atomic<bool>& stop,
                        uint32_t slice_ms) {
    // Zero means no slicing: the whole time is one wait, with stop checked only before it.
    if (slice_ms == 0) {
        slice_ms = milliseconds;
    }
    uint32_t left = milliseconds;
    // The test comes last so that a time of 0 still polls once.
    do {
        if (stop.load()) {
            return -2;
        }
        uint32_t slice = left < slice_ms ? left : slice_ms;
        int rc = Wait(flags, slice);
        if (rc != 0) {
            return rc;
        }
        left -= slice;
    } while (left > 0);
    // Replaces the text left by the last Wait, which names only the length of its slice.
    m_error.Printf("Wait on socket timed out (%ums).", milliseconds);
    return 0;
}

// Works on the caller's array: after a successful poll, open sockets that are not ready have been
// replaced by null, so the array must be refilled before the next call. Null entries and closed
// sockets are not polled and stay as they are.
int KcSocket::WaitForData(KcSocket** sockets, int count) {
    if (sockets == nullptr || count <= 0) {
        return 0;
    }
    std::vector<pollfd> watches;
    // Maps each poll entry back to its array index. With an open socket at 0, null at 1 and an
    // open socket at 2, owners holds 0 and 2.
    std::vector<int> owners;
    for (int i = 0; i < count; ++i) {
        if (sockets[i] == nullptr) {
            continue;
        }
        sockets[i]->m_dataReady = false;
        int fd = sockets[i]->m_socket.load();
        if (fd >= 0) {
            watches.push_back(pollfd{fd, POLLIN, 0});
            owners.push_back(i);
        }
    }
    // With nothing to watch, the unlimited poll below would never return.
    if (watches.empty()) {
        return 0;
    }
    int rc;
    do {
        rc = poll(watches.data(), watches.size(), -1);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) {
        return 0;
    }
    int ready = 0;
    for (size_t k = 0; k < watches.size(); ++k) {
        KcSocket*& entry = sockets[owners[k]];
        // Hang-up and error count as ready too, so that the caller's next Read reports them.
        if ((watches[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            entry->m_dataReady = true;
            ++ready;
        } else {
            entry = nullptr;
        }
    }
    return ready;
}
