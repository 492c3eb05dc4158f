/*
 * Resolves one host name at a time into an IPv4 address without blocking the select loop.
 * SetFqdn() and Resolve() only post messages; their handlers run on the loop thread and start a
 * lookup thread, which posts its result back the same way. HandleResult() fills the cache and
 * answers the waiting listener. Messages pass through a router keyed by serial number, so those of
 * a destroyed resolver are dropped. The name, the cache and waiting_ are touched only on the loop
 * thread and need no lock. Init() has to come before the posting calls.
 */
#include "ipc/Dns.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <strings.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "ipc/IpcHost.h"
#include "ipc/IpcMessage.h"
#include "ipc/SelectManager.h"

namespace velmora {
namespace {

constexpr int32_t kLocalServerId = 0;
constexpr int32_t kSetNameMessage = 0;
constexpr int32_t kResolveMessage = 1;
constexpr int32_t kResultMessage = 2;

// Names under this domain never exist; they are answered without a query.
constexpr const char* kInvalidDomain = ".invalid";

// Compares without regard to case and ignores one trailing dot: "invalid", "Host.INVALID" and
// "host.invalid." match, while "notinvalid" does not because the suffix includes its leading dot.
bool UnderInvalidDomain(const std::string& host) {
    std::string name = host;
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    const size_t suffix = strlen(kInvalidDomain);
    if (strcasecmp(name.c_str(), kInvalidDomain + 1) == 0) {
        return true;
    }
    return name.size() > suffix &&
           strcasecmp(name.c_str() + name.size() - suffix, kInvalidDomain) == 0;
}

const char* FamilyName(int family) {
    switch (family) {
        case AF_INET:
            return "AF_INET";
        case AF_INET6:
            return "AF_INET6";
        default:
            return "UNKNOWN";
    }
}

const char* SocketTypeName(int type) {
    switch (type) {
        case SOCK_STREAM:
            return "SOCK_STREAM";
        case SOCK_DGRAM:
            return "SOCK_DGRAM";
        case SOCK_RAW:
            return "SOCK_RAW";
        case SOCK_RDM:
            return "SOCK_RDM";
        case SOCK_SEQPACKET:
            return "SOCK_SEQPACKET";
        case SOCK_PACKET:
            return "SOCK_PACKET";
        default:
            return "UNKNOWN";
    }
}

// A resolver's requests and its lookups' results travel through the loop's
// queue and may arrive after the resolver was destroyed. They are addressed to
// this router, which hands each to its resolver only while that one is alive,
// by serial number, so a new resolver at the same address never gets an old
// message.
class DnsResultRouter : public IpcMessageHandler {
  public:
    static DnsResultRouter& Instance() {
        static DnsResultRouter router;
        return router;
    }

    uint32_t Enrol(Dns* dns) {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t serial = ++last_serial_;
        // When the counter wraps, 0 is skipped, so no resolver ever has the serial 0.
        if (serial == 0) {
            serial = ++last_serial_;
        }
        alive_[serial] = dns;
        return serial;
    }

    void Withdraw(uint32_t serial) {
        std::lock_guard<std::mutex> lock(mutex_);
        alive_.erase(serial);
    }

    // Loop thread, like the resolvers themselves.
    void HandleIncomingMessage(IpcIncomingMessage& message) override {
        // Must be read before the message is handed on, since the resolver's handlers expect to
        // start behind it.
        int32_t serial = 0;
        message.ReadInt(&serial);
        if (message.IsError()) {
            IPC_COMMUNICATION_ERROR();
            return;
        }
        Dns* dns = nullptr;
        {
            // The lock covers the search only. OnResolved() may run inside the resolver's handler
            // and create or destroy other resolvers, which takes the same non-recursive mutex. The
            // pointer stays valid without the lock as long as resolvers are destroyed on this
            // thread.
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = alive_.find(static_cast<uint32_t>(serial));
            if (it != alive_.end()) {
                dns = it->second;
            }
        }
        if (dns == nullptr) {
            IpcLogDebug("DNS message %d for a destroyed resolver dropped\n",
                        static_cast<int>(message.message_id()));
            return;
        }
        dns->HandleIncomingMessage(message);
    }

  private:
    std::mutex mutex_;
    uint32_t last_serial_ = 0;
    std::unordered_map<uint32_t, Dns*> alive_;
};

// The handler pointer and then the serial go in ahead of the payload, which callers add afterwards
// in the order in which the handler reads it.
void AddressTo(IpcLocalMessage& message, uint32_t serial) {
    message.WritePtr(static_cast<IpcMessageHandler*>(&DnsResultRouter::Instance()));
    message.WriteInt(static_cast<int32_t>(serial));
}

}  // namespace

void Dns::AddressToSelf(IpcLocalMessage& message) const {
    AddressTo(message, serial_);
}

// One lookup with its own copies of host and port.
class Dns::LookupThread : public Thread {
  public:
    // The raw queue pointer is used until Run() ends. The resolver's destructor joins the threads,
    // so the queue has to outlive the resolver.
    LookupThread(std::string host, std::string port, IpcMessageQueue* queue, uint32_t serial)
        : host_(std::move(host)), port_(std::move(port)), queue_(queue), serial_(serial) {}
    bool finished() const { return finished_.load(); }

  protected:
    void Run() override {
        sockaddr_in answer{};
        const bool found = Lookup(&answer);
        IpcLocalMessage message(queue_, kLocalServerId, kResultMessage);
        AddressTo(message, serial_);
        message.WriteString(host_.c_str());
        message.WriteString(port_.c_str());
        // A failed lookup sends its result too, without an address, because HandleResult() has to
        // clear thread_running_ and answer the listener.
        message.WriteBytes(found ? &answer : nullptr, found ? sizeof(answer) : 0);
        if (message.Send() != 0) {
            IPC_COMMUNICATION_ERROR();
        }
        // Set last, as ReapLookups() takes it to mean that a join will hardly wait. The result may
        // be handled before this, and the thread is then joined at a later reaping.
        finished_.store(true);
    }

  private:
    bool Lookup(sockaddr_in* answer) {
        IpcLogDebug("Using getaddrinfo() to lookup DNS name %s:%s.\n", host_.c_str(),
                    port_.c_str());
        if (UnderInvalidDomain(host_)) {
            IpcLogDebug("%s:%d: DNS query finished: err-code=%d(%s)\n", __FILE__, __LINE__,
                        EAI_NONAME, gai_strerror(EAI_NONAME));
            return false;
        }
        addrinfo hints{};
        // Restricted to IPv4 because the answer travels as a sockaddr_in; naming the socket type
        // keeps getaddrinfo() from listing each address once per type.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* results = nullptr;
        const int error = getaddrinfo(host_.c_str(), port_.c_str(), &hints, &results);
        if (error != 0) {
            IpcLogDebug("%s:%d: DNS query finished: err-code=%d(%s)\n", __FILE__, __LINE__, error,
                        gai_strerror(error));
            return false;
        }
        for (const addrinfo* result = results; result != nullptr; result = result->ai_next) {
            char dotted[INET_ADDRSTRLEN] = "";
            int port = 0;
            if (result->ai_family == AF_INET && result->ai_addrlen == sizeof(sockaddr_in)) {
                const sockaddr_in* ipv4 = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
                inet_ntop(AF_INET, &ipv4->sin_addr, dotted, sizeof(dotted));
                port = ntohs(ipv4->sin_port);
            }
            IpcLogDebug(
                "DNS result: flags=%d, family=%s, socktype=%s, protocol=%d, addrlen=%u, port=%d, "
                "ip=%s\n",
                result->ai_flags, FamilyName(result->ai_family),
                SocketTypeName(result->ai_socktype), result->ai_protocol,
                static_cast<unsigned>(result->ai_addrlen), port, dotted);
        }
        bool found = false;
        if (results->ai_family == AF_INET && results->ai_addrlen == sizeof(sockaddr_in)) {
            memcpy(answer, results->ai_addr, sizeof(sockaddr_in));
            found = true;
        } else {
            IpcLogDebug("%s: Couldn't resolve ip=%s:%s\n", "dns_thread_proc", host_.c_str(),
                        port_.c_str());
        }
        freeaddrinfo(results);
        return found;
    }

    std::string host_;
    std::string port_;
    IpcMessageQueue* queue_;
    uint32_t serial_;
    std::atomic<bool> finished_{false};
};

Dns::Dns() : serial_(DnsResultRouter::Instance().Enrol(this)) {}

Dns::~Dns() {
    // Withdrawn first: a result posted while the lookups are joined is dropped.
    DnsResultRouter::Instance().Withdraw(serial_);
    // Waits for lookups still inside getaddrinfo(), so destroying a resolver can take as long as a
    // slow query.
    ReapLookups(true);
}

int Dns::Init(SelectManager* select_manager) {
    if (select_manager_ != nullptr) {
        IpcLogError("Dns instance is already initialized, %s:%d %s\n", __FILE__, __LINE__,
                    __func__);
        return -1;
    }
    select_manager_ = select_manager;
    return select_manager_ != nullptr ? 0 : -1;
}

// Returning 0 means that the change is queued, not that it has happened: host_ and port_ are set
// in HandleSetName().
int Dns::SetFqdn(const char* name, int port) {
    IpcLogDebug("Dns::%s(this=%p, name=%s, port=%d)\n", __func__, static_cast<void*>(this),
                name != nullptr ? name : "(null)", port);
    if (select_manager_ == nullptr) {
        IpcLogError("Dns instance is not initialized, %s:%d %s\n", __FILE__, __LINE__, __func__);
        return -1;
    }
    IpcLocalMessage message(select_manager_->GetMessageQueue(), kLocalServerId, kSetNameMessage);
    AddressToSelf(message);
    message.WriteString(name);
    message.WriteInt(port);
    if (message.Send() != 0) {
        IPC_COMMUNICATION_ERROR();
        return -1;
    }
    return 0;
}

// The answer comes later through OnResolved() on the loop thread. events travels as a raw pointer
// and must stay valid until then.
int Dns::Resolve(IDnsEvents* events) {
    IpcLogDebug("Dns::%s(this=%p)\n", __func__, static_cast<void*>(this));
    if (select_manager_ == nullptr) {
        IpcLogError("Dns instance is not initialized, %s:%d %s\n", __FILE__, __LINE__, __func__);
        return -1;
    }
    IpcLocalMessage message(select_manager_->GetMessageQueue(), kLocalServerId, kResolveMessage);
    AddressToSelf(message);
    message.WritePtr(events);
    if (message.Send() != 0) {
        IPC_COMMUNICATION_ERROR();
        return -1;
    }
    return 0;
}

void Dns::HandleIncomingMessage(IpcIncomingMessage& message) {
    switch (message.message_id()) {
        case kSetNameMessage:
            HandleSetName(message);
            return;
        case kResolveMessage:
            HandleResolve(message);
            return;
        case kResultMessage:
            HandleResult(message);
            return;
        default:
            IPC_COMMUNICATION_ERROR();
    }
}

void Dns::HandleSetName(IpcIncomingMessage& message) {
    const char* name = message.ReadString();
    int32_t port = 0;
    message.ReadInt(&port);
    if (!message.ReadCompleted()) {
        IPC_COMMUNICATION_ERROR();
        return;
    }
    const std::string host = name != nullptr ? name : "";
    const std::string port_text = std::to_string(port);
    // Setting the same name again keeps the cached address and starts no lookup.
    if (host == host_ && port_text == port_) {
        return;
    }
    host_ = host;
    port_ = port_text;
    cached_ = false;
    cache_ = DnsAddress{};
    // A lookup for the old name may still be running. Clearing the flag lets one for the new name
    // start beside it; the old result is recognised in HandleResult() by its name and ignored. A
    // listener already waiting stays and gets the new name's answer.
    thread_running_ = false;
    StartLookup();
}

void Dns::HandleResolve(IpcIncomingMessage& message) {
    IDnsEvents* events = static_cast<IDnsEvents*>(message.ReadPtr());
    if (!message.ReadCompleted()) {
        IPC_COMMUNICATION_ERROR();
        return;
    }
    // There is room for one waiting listener. The same one may ask again before its answer;
    // another one is a fatal error.
    if (waiting_ != nullptr && waiting_ != events) {
        IpcAssertFail(__FILE__, __LINE__, "!m_pDnsEvents || m_pDnsEvents == pDnsEvents");
    }
    waiting_ = events;
    if (!cached_) {
        StartLookup();
        return;
    }
    // A cached address is given out at once whatever its age. An old one then starts a lookup
    // whose result serves later requests, so this listener does not wait for the refresh.
    IDnsEvents* listener = waiting_;
    waiting_ = nullptr;
    if (listener != nullptr) {
        listener->OnResolved(this, &cache_);
    }
    // The cache fields are read after the callback, so the listener must not destroy this resolver
    // from inside it.
    if (cached_ && IpcGetTimer() - answer_time_ms_ <= kDnsCacheAgeLimitMs) {
        return;
    }
    StartLookup();
}

void Dns::HandleResult(IpcIncomingMessage& message) {
    const char* host = message.ReadString();
    const char* port = message.ReadString();
    const void* address = message.ReadBytes(sizeof(sockaddr_in));
    if (!message.ReadCompleted()) {
        IPC_COMMUNICATION_ERROR();
        IpcAssertFail(__FILE__, __LINE__, "malformed DNS result message");
    }
    thread_running_ = false;
    ReapLookups(false);
    const std::string host_text = host != nullptr ? host : "";
    const std::string port_text = port != nullptr ? port : "";
    // The name changed while this lookup ran. waiting_ is left alone, to be answered by the lookup
    // of the current name.
    if (host_text != host_ || port_text != port_) {
        IpcLogDebug("DNS Name was resolved but not used: %s:%d\n", host_text.c_str(),
                    atoi(port_text.c_str()));
        return;
    }
    // A failed lookup keeps the earlier address and its time. A listener waiting below then still
    // gets that address, and the unchanged time lets a later Resolve() try again.
    if (address != nullptr) {
        cache_.host = host_text;
        cache_.port = port_text;
        memcpy(&cache_.address, address, sizeof(sockaddr_in));
        answer_time_ms_ = IpcGetTimer();
        cached_ = true;
    }
    IDnsEvents* listener = waiting_;
    waiting_ = nullptr;
    if (listener != nullptr) {
        IpcLogDebug("Dns: answering %p with %s\n", static_cast<void*>(listener),
                    cached_ ? "the cached address" : "nothing");
        listener->OnResolved(this, cached_ ? &cache_ : nullptr);
    }
}

void Dns::StartLookup() {
    // A request that comes while a lookup runs is answered by that lookup's result.
    if (thread_running_) {
        IpcLogDebug("Dns thread is already running\n");
        return;
    }
    ReapLookups(false);
    thread_running_ = true;
    auto lookup =
        std::make_unique<LookupThread>(host_, port_, select_manager_->GetMessageQueue(), serial_);
    if (lookup->Start() != 0) {
        // Without clearing the flag no later lookup could ever start.
        thread_running_ = false;
        IpcLogError("error creating thread %d(%s)\n", errno, strerror(errno));
        return;
    }
    // Added only after the start. The result cannot be handled before, because this code runs on
    // the loop thread that would handle it.
    lookups_.push_back(std::move(lookup));
}

// Joins and frees threads: the finished ones, or with wait all of them, blocking until each ends.
void Dns::ReapLookups(bool wait) {
    for (auto it = lookups_.begin(); it != lookups_.end();) {
        if (wait || (*it)->finished()) {
            (*it)->Join();
            it = lookups_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace velmora
