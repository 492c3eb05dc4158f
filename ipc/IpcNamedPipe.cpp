/*
 * Connects two processes over a pair of FIFOs and brings all writes onto the loop's thread.
 * RestartConnection drops the old descriptors and starts a helper thread, which waits in open()
 * for the peer and posts both descriptors to the loop's queue, where OnOpen installs them.
 * WriteData uses the same queue for data that may not go out at once, and HandleIncomingMessage
 * receives both kinds of message. Init has to succeed first, since it supplies the queue.
 */
#include "ipc/IpcNamedPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "ipc/IpcFd.h"
#include "ipc/IpcHost.h"

namespace velmora {
namespace {

constexpr int32_t kLocalServerId = 0;
constexpr int32_t kOpenedMessageId = 0;
constexpr int32_t kWriteMessageId = 1;

}  // namespace

IpcNamedPipeThread::IpcNamedPipeThread(bool server, std::string path1, std::string path2,
                                       IpcMessageQueue* queue, IpcNamedPipe* pipe)
    : Thread(false),
      server_(server),
      path1_(std::move(path1)),
      path2_(std::move(path2)),
      queue_(queue),
      pipe_(pipe) {}

// Opening a FIFO waits for the other end, so both sides must take path1 first: the server to read,
// the client to write. If one side began with path2, each would wait for the other for good. A
// cancel between the two opens skips the second one.
void IpcNamedPipeThread::Run() {
    int read_fd = -1;
    int write_fd = -1;
    if (server_) {
        read_fd = CreateAndOpenNamedPipe(path1_.c_str(), O_RDONLY);
        if (read_fd >= 0 && !cancelled_.load()) {
            write_fd = CreateAndOpenNamedPipe(path2_.c_str(), O_WRONLY);
        }
    } else {
        write_fd = CreateAndOpenNamedPipe(path1_.c_str(), O_WRONLY);
        if (write_fd >= 0 && !cancelled_.load()) {
            read_fd = CreateAndOpenNamedPipe(path2_.c_str(), O_RDONLY);
        }
    }
    bool posted = false;
    if (read_fd >= 0 && write_fd >= 0 && !cancelled_.load()) {
        IpcLocalMessage message(queue_, kLocalServerId, kOpenedMessageId);
        // The cast matters because the pipe has several base classes: the pointer must be that of
        // its IpcMessageHandler part to be turned back into one. HandleIncomingMessage starts
        // reading at the integers that follow.
        message.WritePtr(static_cast<IpcMessageHandler*>(pipe_));
        message.WriteInt(read_fd);
        message.WriteInt(write_fd);
        posted = message.Send() == 0;
    }
    // Once Send has succeeded the descriptors belong to the message; until then they are still
    // this thread's to close. A cancelled open is no error and is not logged.
    if (!posted) {
        CloseFd(read_fd);
        CloseFd(write_fd);
        if (!cancelled_.load()) {
            IpcLogError("Can not open IPC communication channel.");
        }
    }
    // Set last, after the final use of the queue and the descriptors: the owner takes it to mean
    // that Join will not wait for a peer.
    finished_.store(true);
}

IpcNamedPipe::IpcNamedPipe(const char* local_name, const char* peer_name)
    : IpcPipeTransportBase(local_name, peer_name) {
    SetReadAhead(true);
}

IpcNamedPipe::~IpcNamedPipe() {
    // The opener keeps a raw pointer to this object, and stopping it needs the path strings, so it
    // must end before the members go.
    StopOpener();
}

int IpcNamedPipe::Init(const char* path1, const char* path2, bool server,
                       ISelectManager* select_manager) {
    if (path1 == nullptr || path2 == nullptr || select_manager == nullptr) {
        return -1;
    }
    if (IpcPipeTransportBase::Init(select_manager) != 0) {
        return -1;
    }
    path1_ = path1;
    path2_ = path2;
    server_ = server;
    // Set only after registration succeeded. Until then queue_ is null, and RestartConnection and
    // WriteData refuse to work.
    queue_ = select_manager->GetMessageQueue();
    return 0;
}

void IpcNamedPipe::StopOpener() {
    if (!opener_) {
        return;
    }
    if (!opener_->finished()) {
        // The opener waits in open() for a peer that may never come. Opening
        // a FIFO for reading and writing never blocks and satisfies a waiting
        // open of either kind, so the thread gets past each of its opens.
        opener_->Cancel();
        // Repeated because the descriptor is closed again at once: a thread that reaches its
        // open() just afterwards would miss it. Both paths are tried, as it is not known here
        // which one the thread is waiting on.
        while (!opener_->finished()) {
            for (const std::string* path : {&path1_, &path2_}) {
                const int fd = open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    close(fd);
                }
            }
            usleep(1000);
        }
    }
    opener_->Join();
    opener_.reset();
}

// A result of 0 means that an attempt is under way, not that the peer is connected;
// OnIpcConnectionEstablished tells that later.
int IpcNamedPipe::RestartConnection() {
    Close();
    if (queue_ == nullptr) {
        IPC_COMMUNICATION_ERROR();
        return -1;
    }
    if (opener_ && !opener_->finished()) {
        // One opener at a time: the running one already waits for the peer.
        return 0;
    }
    if (opener_) {
        opener_->Join();
        opener_.reset();
    }
    opener_ = std::make_unique<IpcNamedPipeThread>(server_, path1_, path2_, queue_, this);
    if (opener_->Start() != 0) {
        opener_.reset();
        return -1;
    }
    return 0;
}

// For a posted write, 0 means accepted, not written: a later failure on the loop's thread is not
// reported to this caller.
int IpcNamedPipe::WriteData(const void* data, size_t length) {
    if (write_fd() < 0) {
        IpcLogError("%s: Cannot communicate (write) with a %s\n", local_name().c_str(),
                    peer_name().c_str());
        return -1;
    }
    if (queue_ == nullptr) {
        IPC_COMMUNICATION_ERROR();
        return -1;
    }
    if (length > kIpcMaxMessageLength) {
        IPC_COMMUNICATION_ERROR();
        return -1;
    }
    // A direct write must not overtake posted ones. If another thread has posted A and the loop's
    // thread now writes B, the count is 1, so B is posted too and the peer gets A, then B. Before
    // the first connection loop_thread_ matches no thread.
    if (std::this_thread::get_id() == loop_thread_.load() && posted_writes_.load() == 0) {
        return IpcPipeTransportBase::WriteData(data, length);
    }
    // malloc(0) may return null, which would look like a lack of memory, so an empty message asks
    // for one byte.
    void* copy = malloc(length > 0 ? length : 1);
    if (copy == nullptr) {
        IPC_COMMUNICATION_ERROR();
        return -1;
    }
    if (length > 0) {
        memcpy(copy, data, length);
    }
    const uint32_t length_word = static_cast<uint32_t>(length);
    IpcLocalMessage message(queue_, kLocalServerId, kWriteMessageId);
    message.WritePtr(static_cast<IpcMessageHandler*>(this));
    message.WriteBytes(&length_word, sizeof(length_word));
    message.WritePtr(copy);
    // Counted before sending, because the loop may handle the message before Send returns. Its
    // decrement would otherwise take the unsigned count from 0 to 4294967295.
    posted_writes_.fetch_add(1);
    if (message.Send() != 0) {
        posted_writes_.fetch_sub(1);
        free(copy);
        return -1;
    }
    return 0;
}

void IpcNamedPipe::HandleIncomingMessage(IpcIncomingMessage& message) {
    switch (message.message_id()) {
        case kOpenedMessageId: {
            int32_t read_fd = -1;
            int32_t write_fd = -1;
            message.ReadInt(&read_fd);
            message.ReadInt(&write_fd);
            if (!message.ReadCompleted()) {
                IPC_COMMUNICATION_ERROR();
                return;
            }
            OnOpen(read_fd, write_fd);
            return;
        }
        case kWriteMessageId: {
            uint32_t length = 0;
            const bool have_length = message.ReadBytes(&length, sizeof(length)) != nullptr;
            void* copy = message.ReadPtr();
            if (!have_length || !message.ReadCompleted()) {
                IPC_COMMUNICATION_ERROR();
                return;
            }
            IpcPipeTransportBase::WriteData(copy, length);
            free(copy);
            // Done even if the write failed: a count left over would push every later write
            // through the queue.
            posted_writes_.fetch_sub(1);
            return;
        }
        default:
            IPC_COMMUNICATION_ERROR();
            return;
    }
}

void IpcNamedPipe::OnOpen(int read_fd, int write_fd) {
    if (this->read_fd() != -1 || this->write_fd() != -1) {
        IPC_COMMUNICATION_ERROR();
        CloseFd(read_fd);
        CloseFd(write_fd);
        return;
    }
    SetDescriptors(read_fd, write_fd);
    // Stored before the callback, so that a write made in OnIpcConnectionEstablished can already
    // go straight to the pipe.
    loop_thread_.store(std::this_thread::get_id());
    OnIpcConnectionEstablished();
}

}  // namespace velmora
