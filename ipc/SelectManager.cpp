#include "ipc/SelectManager.h"

#include <cerrno>

#include "ipc/IpcHost.h"

namespace velmora {
namespace {

constexpr int32_t kLocalServerId = 0;
constexpr int32_t kWakeupMessageId = 0;
constexpr int32_t kExecuteMessageId = 1;

}  // namespace

FdList::FdList() {
    FD_ZERO(&read_);
    FD_ZERO(&write_);
    FD_ZERO(&error_);
}

void FdList::Add(int fd, bool read, bool write, bool error, int timeout_ms, void* user_data) {
    if (count_ >= MAX_FD_RECORDS) {
        IpcAssertFail(__FILE__, __LINE__, "MAX_FD_RECORDS exceeded\n");
    }
    records_[count_++] = Record{fd, user_data, current_handler_, timeout_ms};
    if (timeout_ms >= 0 && (timeout_ms_ < 0 || timeout_ms < timeout_ms_)) {
        timeout_ms_ = timeout_ms;
    }
    if (fd < 0 || !(read || write || error)) {
        return;
    }
    // A select set has room for descriptors below FD_SETSIZE only.
    if (fd >= FD_SETSIZE) {
        IpcAssertFail(__FILE__, __LINE__, "fd %d beyond the select set size %d\n", fd, FD_SETSIZE);
    }
    if (read) {
        FD_SET(fd, &read_);
        read_active_ = &read_;
    }
    if (write) {
        FD_SET(fd, &write_);
        write_active_ = &write_;
    }
    if (error) {
        FD_SET(fd, &error_);
        error_active_ = &error_;
    }
    if (fd > highest_fd_) {
        highest_fd_ = fd;
    }
}

SelectManager::SelectManager(const char* name) : queue_(name) {}

SelectManager::~SelectManager() = default;

int SelectManager::Init() {
    if (queue_.Init(this) != 0) {
        return -1;
    }
    return 0;
}

int SelectManager::AddSelectHandler(ISelectHandler* handler) {
    for (size_t i = 0; i < handler_count_; ++i) {
        if (handlers_[i] == handler) {
            IpcLogError(
                "Error in SelectManager::AddSelectHandler: the handler is already registered\n");
            return -1;
        }
    }
    if (handler_count_ >= MAX_SELECT_HANDLERS) {
        IpcAssertFail(__FILE__, __LINE__, "Can not add new Select Handler\n");
    }
    handlers_[handler_count_++] = handler;
    return 0;
}

void SelectManager::RemoveSelectHandler(ISelectHandler* handler) {
    for (size_t i = 0; i < handler_count_; ++i) {
        if (handlers_[i] == handler) {
            for (size_t j = i + 1; j < handler_count_; ++j) {
                handlers_[j - 1] = handlers_[j];
            }
            handlers_[--handler_count_] = nullptr;
            return;
        }
    }
}

bool SelectManager::IsRegistered(const ISelectHandler* handler) const {
    for (size_t i = 0; i < handler_count_; ++i) {
        if (handlers_[i] == handler) {
            return true;
        }
    }
    return false;
}

void SelectManager::Wakeup() {
    IpcLocalMessage message(&queue_, kLocalServerId, kWakeupMessageId);
    message.WritePtr(static_cast<IpcMessageHandler*>(this));
    message.Send();
}

void SelectManager::SendMessage(std::unique_ptr<IMessage> command) {
    IpcLocalMessage message(&queue_, kLocalServerId, kExecuteMessageId);
    message.WritePtr(static_cast<IpcMessageHandler*>(this));
    message.WritePtr(command.get());
    if (message.Send() == 0) {
        // Owned by the message in the pipe until the loop runs it.
        command.release();
    }
}

void SelectManager::ProcessEvent(ISelectHandler* handler, int fd, bool readable, bool writable,
                                 bool error, void* user_data) {
    handler->OnSelect(fd, readable, writable, error, user_data);
}

void SelectManager::HandleIncomingMessage(IpcIncomingMessage& message) {
    switch (message.message_id()) {
        case kWakeupMessageId:
            return;
        case kExecuteMessageId: {
            std::unique_ptr<IMessage> command(static_cast<IMessage*>(message.ReadPtr()));
            if (message.IsError()) {
                command.release();
                IPC_COMMUNICATION_ERROR();
                return;
            }
            if (command) {
                command->Execute();
            }
            return;
        }
        default:
            IpcAssertFail(__FILE__, __LINE__, "Unknown local message %d\n", message.message_id());
    }
}

int SelectManager::PerformOneWaitAndProcess() {
    FdList list;
    for (size_t i = 0; i < handler_count_; ++i) {
        list.SetCurrentHandler(handlers_[i]);
        handlers_[i]->ProvideFdListForSelect(list);
    }
    timeval timeout{};
    timeval* timeout_pointer = nullptr;
    if (list.timeout_ms() >= 0) {
        timeout.tv_sec = list.timeout_ms() / 1000;
        timeout.tv_usec = (list.timeout_ms() % 1000) * 1000;
        timeout_pointer = &timeout;
    }
    const int result = select(list.highest_fd() + 1, list.read_set(), list.write_set(),
                              list.error_set(), timeout_pointer);
    if (result < 0) {
        if (errno == EINTR) {
            return 0;
        }
        IpcAssertFail(__FILE__, __LINE__, "select(%d, ...) returned error %d, errno = %d\n",
                      list.highest_fd() + 1, result, errno);
    }
    for (size_t i = 0; i < list.count(); ++i) {
        const FdList::Record& record = list.record(i);
        const bool has_fd = record.fd >= 0;
        const bool readable =
            has_fd && list.read_set() != nullptr && FD_ISSET(record.fd, list.read_set());
        const bool writable =
            has_fd && list.write_set() != nullptr && FD_ISSET(record.fd, list.write_set());
        const bool error =
            has_fd && list.error_set() != nullptr && FD_ISSET(record.fd, list.error_set());
        if (!readable && !writable && !error) {
            if (result > 0) {
                continue;
            }
            if (record.timeout_ms < 0) {
                continue;
            }
        }
        if (!IsRegistered(record.handler)) {
            continue;
        }
        ProcessEvent(record.handler, record.fd, readable, writable, error, record.user_data);
    }
    return 0;
}

}  // namespace velmora
