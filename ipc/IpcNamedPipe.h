#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ipc/IpcAnonymousPipe.h"
#include "ipc/Thread.h"

namespace velmora {

class IpcNamedPipe;

// Opens the two FIFOs in the order that makes server and client meet, and
// posts the descriptors to the pipe's loop.
class IpcNamedPipeThread : public Thread {
  public:
    IpcNamedPipeThread(bool server, std::string path1, std::string path2, IpcMessageQueue* queue,
                       IpcNamedPipe* pipe);

    bool finished() const { return finished_.load(); }
    // Makes the thread give up: it posts nothing and closes what it opened.
    void Cancel() { cancelled_.store(true); }

  protected:
    void Run() override;

  private:
    bool server_;
    std::string path1_;
    std::string path2_;
    IpcMessageQueue* queue_;
    IpcNamedPipe* pipe_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
};

// Joins two processes over a pair of FIFOs. path1 carries client-to-server
// messages, path2 server-to-client ones. Every write is performed on the
// owning loop's thread, in the order posted; one made there goes straight
// to the pipe unless posted ones still wait.
class IpcNamedPipe : public IpcPipeTransportBase, public IpcMessageHandler {
  public:
    IpcNamedPipe(const char* local_name, const char* peer_name);
    ~IpcNamedPipe() override;

    int Init(const char* path1, const char* path2, bool server, ISelectManager* select_manager);

    int RestartConnection() override;
    // Any thread.
    int WriteData(const void* data, size_t length) override;
    virtual void OnIpcConnectionEstablished() {}
    void HandleIncomingMessage(IpcIncomingMessage& message) override;

  private:
    void OnOpen(int read_fd, int write_fd);
    void StopOpener();

    std::string path1_;
    std::string path2_;
    bool server_ = false;
    IpcMessageQueue* queue_ = nullptr;
    std::unique_ptr<IpcNamedPipeThread> opener_;
    // The loop's thread, known once the pipes opened there; a write made on
    // it with no posted write still waiting goes out at once.
    std::atomic<std::thread::id> loop_thread_{};
    std::atomic<uint32_t> posted_writes_{0};
};

}  // namespace velmora
