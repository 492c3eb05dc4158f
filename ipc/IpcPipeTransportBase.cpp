/*
 * Carries messages over a read and a write descriptor under a select loop. The loop asks
 * ProvideFdListForSelect what to watch and calls OnSelect, where the incoming message pulls its
 * bytes through ReadData and goes to the handler once complete. ReadData may fetch more than was
 * asked for and serves later calls from that surplus. A closed peer or a failed read or write
 * leads to RestartConnection, which the derived class supplies. A descriptor of -1 means not
 * connected.
 */
#include "ipc/IpcPipeTransportBase.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ipc/CallSentry.h"
#include "ipc/IpcFd.h"
#include "ipc/IpcHost.h"

namespace velmora {
namespace {

constexpr uint32_t kPipeWarningMs = 100;
constexpr uint32_t kPipeFatalMs = 2000;

}  // namespace

IpcPipeTransportBase::IpcPipeTransportBase(const char* local_name, const char* peer_name)
    : local_name_(local_name != nullptr ? local_name : ""),
      peer_name_(peer_name != nullptr ? peer_name : "") {}

IpcPipeTransportBase::~IpcPipeTransportBase() {
    CloseFd(read_fd_.exchange(-1));
    CloseFd(write_fd_.exchange(-1));
}

int IpcPipeTransportBase::Init(ISelectManager* select_manager) {
    if (select_manager == nullptr) {
        return -1;
    }
    return select_manager->AddSelectHandler(this) == 0 ? 0 : -1;
}

void IpcPipeTransportBase::SetDescriptors(int read_fd, int write_fd) {
    // Bytes left from the previous connection would otherwise be taken for the start of the new
    // stream.
    DropReadAhead();
    read_fd_.store(read_fd);
    write_fd_.store(write_fd);
}

// When this returns -1 after a closed peer or a failed read, the restart has already been asked
// for, so the descriptors may have changed by the time the caller sees the result.
int IpcPipeTransportBase::ReadData(void* buffer, size_t size, size_t* got) {
    *got = 0;
    const int fd = read_fd_.load();
    if (fd < 0) {
        IpcLogError("%s: Cannot communicate (read) with a %s\n", local_name_.c_str(),
                    peer_name_.c_str());
        return -1;
    }
    // Bytes read ahead are a copy, not a call that could hang.
    if (HasReadAhead()) {
        *got = TakeReadAhead(buffer, size);
        return 0;
    }
    CallSentry sentry("ReadData", kPipeWarningMs, kPipeFatalMs);
    // A short request reads ahead into our own buffer, so that a message's
    // header and body come in one read().
    const bool ahead = read_ahead_ && size < kReadAheadSize;
    // With read-ahead on, a request for 8 bytes asks the pipe for up to 4096. If 20 arrive, 8 go
    // to the caller and 12 wait for the next calls. Requests of 4096 bytes or more go directly
    // into the caller's buffer.
    ssize_t result;
    do {
        result = ahead ? read(fd, ahead_, kReadAheadSize) : read(fd, buffer, size);
    } while (result < 0 && errno == EINTR);
    // End of file: no process holds the write end open any more.
    if (result == 0) {
        OnConnectionClosedByPeer();
        return -1;
    }
    if (result < 0) {
        // Nothing is waiting. *got is still 0, which tells this case from a real read.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        IpcLogError("%s => %s: read(fd%d, data, %d) returned %d, errno = %d\n", local_name_.c_str(),
                    peer_name_.c_str(), fd, static_cast<int>(size), static_cast<int>(result),
                    errno);
        RestartConnection();
        return -1;
    }
    if (ahead) {
        ahead_begin_ = 0;
        ahead_end_ = static_cast<size_t>(result);
        *got = TakeReadAhead(buffer, size);
        return 0;
    }
    *got = static_cast<size_t>(result);
    return 0;
}

// May return less than asked. With begin 8, end 20 and a size of 50 it hands out 12 bytes and
// resets both indexes to 0, so that HasReadAhead turns false and the next call reads the pipe.
size_t IpcPipeTransportBase::TakeReadAhead(void* buffer, size_t size) {
    const size_t taken = std::min(size, ahead_end_ - ahead_begin_);
    memcpy(buffer, ahead_ + ahead_begin_, taken);
    ahead_begin_ += taken;
    if (ahead_begin_ == ahead_end_) {
        DropReadAhead();
    }
    return taken;
}

int IpcPipeTransportBase::WriteData(const void* data, size_t length) {
    CallSentry sentry("WriteData", kPipeWarningMs, kPipeFatalMs);
    const int fd = write_fd_.load();
    if (fd < 0) {
        IpcLogError("%s: Cannot communicate (write) with a %s\n", local_name_.c_str(),
                    peer_name_.c_str());
        return -1;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t remaining = length;
    // write() may take only part of the data: if 60 of 100 bytes go out, the next turn starts at
    // offset 60 with 40 remaining. A length of 0 succeeds without a call.
    while (remaining > 0) {
        const ssize_t result = write(fd, bytes, remaining);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        // This error is seen only where SIGPIPE does not end the process first.
        if (result < 0 && errno == EPIPE) {
            OnConnectionClosedByPeer();
            return -1;
        }
        // A result of 0 counts as a failure too, or the loop could spin without progress. Part of
        // the message may already be in the pipe, so the connection is restarted rather than the
        // message sent again.
        if (result <= 0) {
            IpcLogError("%s => %s: write(fd%d, data, %d) returned %d, errno = %d\n",
                        local_name_.c_str(), peer_name_.c_str(), fd, static_cast<int>(remaining),
                        static_cast<int>(result), errno);
            RestartConnection();
            return -1;
        }
        bytes += result;
        remaining -= static_cast<size_t>(result);
    }
    return 0;
}

void IpcPipeTransportBase::ProvideFdListForSelect(IFdList& list) {
    // While disconnected nothing is added, so the transport stays registered but is not called for
    // input.
    const int fd = read_fd_.load();
    if (fd >= 0) {
        list.Add(fd, true, false, false, -1, nullptr);
    }
}

void IpcPipeTransportBase::OnSelect(int fd, bool readable, bool /*writable*/, bool /*error*/,
                                    void* /*user_data*/) {
    // A handler called earlier in the same pass may have closed or replaced the descriptor after
    // the list was built.
    if (!readable || fd != read_fd_.load()) {
        return;
    }
    // Messages already read ahead are handled now: the descriptor may have
    // nothing more to wake the loop with.
    do {
        incoming_.Receive(this);
        // After an error it is unknown where the next message begins, so the buffered bytes go
        // together with the broken message.
        if (incoming_.IsError()) {
            incoming_.Clear();
            DropReadAhead();
            return;
        }
        // The part received so far stays in incoming_, and the next wake-up continues it.
        if (!incoming_.IsComplete()) {
            return;
        }
        if (handler_ != nullptr) {
            handler_->HandleIncomingMessage(incoming_);
        }
        // The handler may have called Close(), which empties the buffer and sets the descriptor to
        // -1; either one ends the loop.
        incoming_.Clear();
    } while (HasReadAhead() && read_fd_.load() == fd);
}

void IpcPipeTransportBase::OnConnectionClosedByPeer() {
    RestartConnection();
}

int IpcPipeTransportBase::Close() {
    DropReadAhead();
    // Swapping in -1 first means that each descriptor is closed by one call only, even if two
    // calls meet. The write end is closed even when closing the read end failed.
    const int old_read = read_fd_.exchange(-1);
    const int old_write = write_fd_.exchange(-1);
    int result = 0;
    if (CloseFd(old_read) != 0) {
        IpcLogError("%s: Can't close read fd of named pipe.\n", local_name_.c_str());
        result = -1;
    }
    if (CloseFd(old_write) != 0) {
        IpcLogError("%s: Can't close write fd of named pipe.\n", local_name_.c_str());
        result = -1;
    }
    return result;
}

}  // namespace velmora
