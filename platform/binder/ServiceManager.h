#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/binder/Binder.h"

namespace platform::binder {

// Directory (resolved against the platform root) that stands in for the
// binder driver and the service manager: each registered service is a local
// socket named after the service, served by the process that registered it.
inline constexpr const char* kServiceDirectory = "/dev/binder";

class IServiceManager {
  public:
    virtual ~IServiceManager() = default;
    // Registers a local object under `name`; OK or a negative status.
    virtual status_t addService(std::string_view name, std::shared_ptr<IBinder> service) = 0;
    // A proxy of the named service, or null when nobody serves it.
    virtual std::shared_ptr<IBinder> getService(std::string_view name) = 0;
};

// The service manager, or null when the binder stand-in is not present
// (its directory does not exist under the platform root).
std::shared_ptr<IServiceManager> defaultServiceManager();

// A proxy that sends each transaction over the service's local socket.
class BpBinder : public IBinder {
  public:
    explicit BpBinder(std::string socket_path) : m_socket_path(std::move(socket_path)) {}
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags = 0) override;

  private:
    std::string m_socket_path;
};

// The process's side of the transport: the local services it registered
// and the threads that serve them.
class ProcessState {
  public:
    static ProcessState& self();

    // Starts one pool thread that serves transactions.
    void startThreadPool();
    // Serves on the calling thread until shutdown().
    void joinThreadPool();
    // Stops every serving thread, joins the pool threads and drops the
    // registrations of this process (their sockets are removed).
    void shutdown();

    // Threads serving right now (pool threads and joined threads).
    int servingThreads();

    status_t registerLocal(const std::string& socket_path, std::shared_ptr<IBinder> service);

  private:
    ProcessState();
    ~ProcessState();
    void serveLoop();

    struct Local {
        int listen_fd;
        std::string path;
        std::shared_ptr<IBinder> service;
    };

    std::mutex m_mutex;
    std::vector<Local> m_locals;
    std::vector<std::thread> m_threads;
    int m_wake_pipe[2] = {-1, -1};
    bool m_stopping = false;
    int m_active = 0;
    std::condition_variable m_idle;
};

}  // namespace platform::binder
