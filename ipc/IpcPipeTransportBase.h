#pragma once

#include <atomic>
#include <string>

#include "ipc/ISelectManager.h"
#include "ipc/IpcMessage.h"
#include "ipc/IpcTransport.h"

namespace velmora {

// A transport over a read descriptor and a write descriptor, watched by a
// select loop; complete incoming messages go to the handler.
class IpcPipeTransportBase : public IpcTransport, public ISelectHandler {
  public:
    IpcPipeTransportBase(const char* local_name, const char* peer_name);
    ~IpcPipeTransportBase() override;
    IpcPipeTransportBase(const IpcPipeTransportBase&) = delete;
    IpcPipeTransportBase& operator=(const IpcPipeTransportBase&) = delete;

    int ReadData(void* buffer, size_t size, size_t* got) override;
    void SetIncomingMessageHandler(IpcMessageHandler* handler) override { handler_ = handler; }
    int WriteData(const void* data, size_t length) override;
    void ProvideFdListForSelect(IFdList& list) override;
    void OnSelect(int fd, bool readable, bool writable, bool error, void* user_data) override;
    virtual int RestartConnection() = 0;
    virtual void OnConnectionClosedByPeer();

    // Registers the transport with the loop; -1 when refused.
    int Init(ISelectManager* select_manager);
    int Close();

    int read_fd() const { return read_fd_.load(); }
    int write_fd() const { return write_fd_.load(); }
    const std::string& local_name() const { return local_name_; }
    const std::string& peer_name() const { return peer_name_; }

  protected:
    void SetDescriptors(int read_fd, int write_fd);
    // Off by default: a loop's own queue hands on one message per pass.
    void SetReadAhead(bool on) { read_ahead_ = on; }

  private:
    // Bytes read ahead of the message being assembled: one read() takes a
    // small message whole, and the next messages it caught are handled
    // without waiting for the loop.
    static constexpr size_t kReadAheadSize = 4096;
    size_t TakeReadAhead(void* buffer, size_t size);
    bool HasReadAhead() const { return ahead_begin_ < ahead_end_; }
    void DropReadAhead() { ahead_begin_ = ahead_end_ = 0; }

    std::string local_name_;
    std::string peer_name_;
    std::atomic<int> read_fd_{-1};
    std::atomic<int> write_fd_{-1};
    IpcIncomingMessage incoming_;
    IpcMessageHandler* handler_ = nullptr;
    uint8_t ahead_[kReadAheadSize];
    size_t ahead_begin_ = 0;
    size_t ahead_end_ = 0;
    bool read_ahead_ = false;
};

}  // namespace velmora
