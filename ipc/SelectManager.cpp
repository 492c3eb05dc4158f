/*
 * Runs the event loop of one thread on top of poll(). Each pass of PerformOneWaitAndProcess lets
 * the registered handlers fill a fresh FdList, waits, and calls back the handlers whose records
 * got a result. Other threads reach the loop through its message queue, itself a handler: Wakeup
 * and SendMessage post to it, which ends the wait, and HandleIncomingMessage runs on the loop's
 * thread. Init must succeed before anything is posted. The handler table has no lock, so it must
 * not be changed while another thread runs a pass.
 */
#include "ipc/SelectManager.h"

#include <cerrno>

#include "ipc/IpcHost.h"

namespace velmora {
namespace {

constexpr int32_t kLocalServerId = 0;
constexpr int32_t kWakeupMessageId = 0;
constexpr int32_t kExecuteMessageId = 1;

}  // namespace

void FdList::Add(int fd, bool read, bool write, bool error, int timeout_ms, void* user_data) {
    if (count_ >= MAX_FD_RECORDS) {
        IpcAssertFail(__FILE__, __LINE__, "MAX_FD_RECORDS exceeded\n");
    }
    Record& record = records_[count_++];
    record = Record{fd, user_data, current_handler_, timeout_ms, -1, read, write, error};
    // Keeps the shortest time-out asked for: -1, 500 and 200 give 200. If no record asks for one,
    // -1 stays and poll() waits without limit; 0 makes it return at once.
    if (timeout_ms >= 0 && (timeout_ms_ < 0 || timeout_ms < timeout_ms_)) {
        timeout_ms_ = timeout_ms;
    }
    // A pure time-out request keeps its record but gets no poll entry. From then on the two arrays
    // count differently, which is why a record stores its poll_index. As poll_count_ never exceeds
    // count_, the check at the top covers both arrays.
    if (fd < 0 || !(read || write || error)) {
        return;
    }
    const short events =
        static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0) | (error ? POLLPRI : 0));
    record.poll_index = static_cast<int>(poll_count_);
    polls_[poll_count_++] = pollfd{fd, events, 0};
}

void FdList::Result(const Record& record, bool* readable, bool* writable, bool* error) const {
    // poll() reports POLLHUP and POLLERR without being asked. A peer that hangs up may set POLLHUP
    // alone; it still counts as readable, so that the handler reads and finds the end of file.
    const short found = record.poll_index >= 0 ? polls_[record.poll_index].revents : 0;
    *readable = record.read && (found & (POLLIN | POLLHUP | POLLERR)) != 0;
    *writable = record.write && (found & (POLLOUT | POLLERR)) != 0;
    *error = record.error && (found & POLLPRI) != 0;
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
    // A handler registered twice would be asked for its descriptors, and called, twice in each
    // pass.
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
            // Closes the gap so that the others keep their order, which is also the order of their
            // calls: A, B, C without A becomes B, C. An unknown handler is ignored.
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

// The message carries no work. Its arrival ends the wait, and the next pass asks every handler
// again, so changed descriptors or time-outs take effect.
void SelectManager::Wakeup() {
    IpcLocalMessage message(&queue_, kLocalServerId, kWakeupMessageId);
    message.WritePtr(static_cast<IpcMessageHandler*>(this));
    message.Send();
}

void SelectManager::SendMessage(std::unique_ptr<IMessage> command) {
    IpcLocalMessage message(&queue_, kLocalServerId, kExecuteMessageId);
    message.WritePtr(static_cast<IpcMessageHandler*>(this));
    message.WritePtr(command.get());
    // If sending fails, command still owns the object and destroys it on return; the caller is not
    // told.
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
            // Takes back the ownership that SendMessage gave up, so the command is destroyed once
            // it has run.
            std::unique_ptr<IMessage> command(static_cast<IMessage*>(message.ReadPtr()));
            if (message.IsError()) {
                // After a read error the pointer cannot be relied on, so it is let go rather than
                // deleted.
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
        // Must come before the handler's turn, because Add stamps each record with the current
        // handler.
        list.SetCurrentHandler(handlers_[i]);
        handlers_[i]->ProvideFdListForSelect(list);
    }
    // poll() rather than select(): it costs less per wait (no descriptor
    // bitmaps to fill, copy and scan) and takes descriptors of any number.
    const int result = poll(list.polls(), list.poll_count(), list.timeout_ms());
    if (result < 0) {
        // A signal cut the wait short. No handler is called, and the next pass starts its
        // time-outs afresh.
        if (errno == EINTR) {
            return 0;
        }
        IpcAssertFail(__FILE__, __LINE__, "poll(%zu, ...) returned error %d, errno = %d\n",
                      list.poll_count(), result, errno);
    }
    // A handler that hands in a closed descriptor is as broken as before,
    // when the wait refused it: poll() would only flag it and return at once
    // on every pass.
    for (size_t i = 0; result > 0 && i < list.poll_count(); ++i) {
        if ((list.polls()[i].revents & POLLNVAL) != 0) {
            IpcAssertFail(__FILE__, __LINE__, "poll(%zu, ...) found fd %d not open\n",
                          list.poll_count(), list.polls()[i].fd);
        }
    }
    // Goes over records, not poll entries, so that pure time-out requests get their turn as well.
    for (size_t i = 0; i < list.count(); ++i) {
        const FdList::Record& record = list.record(i);
        bool readable = false;
        bool writable = false;
        bool error = false;
        list.Result(record, &readable, &writable, &error);
        if (!readable && !writable && !error) {
            // If any descriptor had an event, time-outs are not delivered in this pass. If none
            // had, every record with a time-out is called with all flags false, even one that
            // asked for longer: with 200 and 500, both are called after 200 ms. A handler that
            // needs its exact time must check the clock.
            if (result > 0) {
                continue;
            }
            if (record.timeout_ms < 0) {
                continue;
            }
        }
        // A handler called earlier in this pass may have removed this one, and its object may be
        // gone. The check compares pointers without following them.
        if (!IsRegistered(record.handler)) {
            continue;
        }
        ProcessEvent(record.handler, record.fd, readable, writable, error, record.user_data);
    }
    return 0;
}

}  // namespace velmora
