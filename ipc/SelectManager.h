#pragma once

#include <poll.h>

#include <cstddef>
#include <memory>

#include "ipc/ISelectManager.h"
#include "ipc/IpcAnonymousPipe.h"

namespace velmora {

inline constexpr size_t MAX_SELECT_HANDLERS = 30;
inline constexpr size_t MAX_FD_RECORDS = 1024;

// The descriptors and time-outs asked for in one pass of a loop. Each
// descriptor record gets its own poll entry, so two handlers may watch one
// descriptor and each hears of it.
class FdList : public IFdList {
  public:
    struct Record {
        int fd;
        void* user_data;
        ISelectHandler* handler;
        int timeout_ms;
        // Index of the record's poll entry, -1 for a pure time-out request.
        int poll_index;
        bool read;
        bool write;
        bool error;
    };

    FdList() = default;
    void Add(int fd, bool read, bool write, bool error, int timeout_ms, void* user_data) override;
    void SetCurrentHandler(ISelectHandler* handler) { current_handler_ = handler; }

    pollfd* polls() { return polls_; }
    size_t poll_count() const { return poll_count_; }
    int timeout_ms() const { return timeout_ms_; }
    size_t count() const { return count_; }
    const Record& record(size_t index) const { return records_[index]; }
    // What the wait found for a record, in the select sense: readable also at
    // the peer's hang-up or an error, writable also at an error, "error" for
    // urgent data.
    void Result(const Record& record, bool* readable, bool* writable, bool* error) const;

  private:
    int timeout_ms_ = -1;
    ISelectHandler* current_handler_ = nullptr;
    size_t count_ = 0;
    size_t poll_count_ = 0;
    Record records_[MAX_FD_RECORDS];
    pollfd polls_[MAX_FD_RECORDS];
};

// The event loop of one thread.
class SelectManager : public ISelectManager, public IpcMessageHandler {
  public:
    explicit SelectManager(const char* name);
    ~SelectManager() override;

    // Opens the message queue and registers it first; 0 or -1.
    int Init();

    int AddSelectHandler(ISelectHandler* handler) override;
    // Loop thread. Lets an owner that goes away first leave the loop; its
    // records of the current pass are skipped.
    void RemoveSelectHandler(ISelectHandler* handler);
    void Wakeup() override;
    IpcMessageQueue* GetMessageQueue() override { return &queue_; }
    void SendMessage(std::unique_ptr<IMessage> message) override;
    void ProcessEvent(ISelectHandler* handler, int fd, bool readable, bool writable, bool error,
                      void* user_data) override;
    void HandleIncomingMessage(IpcIncomingMessage& message) override;

    // One wait and the handler calls it produced; returns 0.
    int PerformOneWaitAndProcess();

    size_t handler_count() const { return handler_count_; }

  private:
    bool IsRegistered(const ISelectHandler* handler) const;

    ISelectHandler* handlers_[MAX_SELECT_HANDLERS] = {};
    size_t handler_count_ = 0;
    IpcMessageQueue queue_;
};

}  // namespace velmora
