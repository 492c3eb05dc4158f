#include "ipc/IpcAnonymousPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ipc/IpcFd.h"
#include "ipc/IpcHost.h"

namespace velmora {

int IpcAnonymousPipe::WriteData(const void* data, size_t length) {
    if (length > kIpcAtomicPipeWrite) {
        IpcLogError("%s: Non-atomic operations are prohibited for this pipe.\n",
                    local_name().c_str());
        return -1;
    }
    const int fd = write_fd();
    if (fd < 0) {
        IpcLogError("%s: Cannot communicate (write) with a %s\n", local_name().c_str(),
                    peer_name().c_str());
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    // A write of at most the atomic size either goes in whole or not at all.
    // A full queue drops this message but keeps the pipe: remaking it here,
    // on the writer's thread, would close the descriptor that the loop's
    // thread may be waiting on.
    ssize_t result;
    do {
        result = write(fd, data, length);
    } while (result < 0 && errno == EINTR);
    if (result == static_cast<ssize_t>(length)) {
        return 0;
    }
    IpcLogError("%s => %s: write(fd%d, data, %d) returned %d, errno = %d\n", local_name().c_str(),
                peer_name().c_str(), fd, static_cast<int>(length), static_cast<int>(result), errno);
    return -1;
}

int IpcAnonymousPipe::RestartConnection() {
    Close();
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) {
        IpcLogError("%s: Can not create pipe, errno=%d.\n", local_name().c_str(), errno);
        return -1;
    }
    if (SetNonBlock(ends[0], true) != 0 || SetNonBlock(ends[1], true) != 0) {
        IpcLogError("%s: Can not set pipe non-blocking, errno=%d.\n", local_name().c_str(), errno);
        CloseFd(ends[0]);
        CloseFd(ends[1]);
        return -1;
    }
    SetDescriptors(ends[0], ends[1]);
    return 0;
}

IpcMessageQueue::IpcMessageQueue(const char* name) : pipe_(name, name) {}

int IpcMessageQueue::Init(ISelectManager* select_manager) {
    if (pipe_.RestartConnection() != 0) {
        return -1;
    }
    pipe_.SetIncomingMessageHandler(this);
    return pipe_.Init(select_manager);
}

void IpcMessageQueue::HandleIncomingMessage(IpcIncomingMessage& message) {
    IpcMessageHandler* target = static_cast<IpcMessageHandler*>(message.ReadPtr());
    if (message.IsError() || target == nullptr || target == this) {
        IPC_COMMUNICATION_ERROR();
        return;
    }
    target->HandleIncomingMessage(message);
}

}  // namespace velmora
