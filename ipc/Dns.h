#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ipc/IpcTransport.h"
#include "ipc/Thread.h"

namespace velmora {

class IpcLocalMessage;
class SelectManager;
class IDns;

struct DnsAddress {
    std::string host;
    std::string port;
    sockaddr_in address{};  // port in network order
};

class IDnsEvents {
  public:
    virtual ~IDnsEvents() = default;
    // A null address means that the name was not resolved.
    virtual void OnResolved(IDns* dns, const DnsAddress* address) = 0;
};

class IDns {
  public:
    virtual ~IDns() = default;
    virtual int Resolve(IDnsEvents* events) = 0;
};

// Answers older than this are refreshed in the background.
inline constexpr uint32_t kDnsCacheAgeLimitMs = 600000;

// Resolves one host name and port to an IPv4 address off the loop thread
// and keeps the last good answer.
class Dns : public IDns, public IpcMessageHandler {
  public:
    Dns();
    // Waits for lookups still running.
    ~Dns() override;
    Dns(const Dns&) = delete;
    Dns& operator=(const Dns&) = delete;

    int Init(SelectManager* select_manager);
    // Loop thread. The work happens when the loop handles the posted message.
    int SetFqdn(const char* name, int port);
    int Resolve(IDnsEvents* events) override;
    void HandleIncomingMessage(IpcIncomingMessage& message) override;

    bool cached() const { return cached_; }
    bool lookup_running() const { return thread_running_; }

  private:
    class LookupThread;

    // Messages to this resolver go through the loop's queue by its serial.
    void AddressToSelf(IpcLocalMessage& message) const;
    void HandleSetName(IpcIncomingMessage& message);
    void HandleResolve(IpcIncomingMessage& message);
    void HandleResult(IpcIncomingMessage& message);
    void StartLookup();
    void ReapLookups(bool wait);

    // Names this resolver to the lookups' results.
    uint32_t serial_;
    SelectManager* select_manager_ = nullptr;
    IDnsEvents* waiting_ = nullptr;
    std::string host_;
    std::string port_;
    bool thread_running_ = false;
    uint32_t answer_time_ms_ = 0;
    bool cached_ = false;
    DnsAddress cache_;
    std::vector<std::unique_ptr<LookupThread>> lookups_;
};

}  // namespace velmora
