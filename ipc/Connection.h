#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ipc/Dns.h"
#include "ipc/ISelectManager.h"
#include "ipc/Thread.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace velmora {

class SelectManager;
class IConnection;

// Why a connection was closed.
inline constexpr int kConnectionClosedNone = 0;  // by the user, the peer or an I/O error
inline constexpr int kConnectionClosedNotResolved = 1;
inline constexpr int kConnectionClosedSetupFailed = 2;  // socket, options, unreachable network, ...
inline constexpr int kConnectionClosedTlsFailed = 3;
inline constexpr int kConnectionClosedRefused = 4;

// Largest amount of unsent data a connection keeps.
inline constexpr size_t kConnectionWriteBufferLimit = 1000000;

class IConnectionEvents {
  public:
    virtual ~IConnectionEvents() = default;
    virtual void OnTcpConnected(IConnection* connection) = 0;
    virtual void OnConnected(IConnection* connection) = 0;
    virtual void OnDataAvailable(IConnection* connection) = 0;
    virtual void OnConnectionClosed(IConnection* connection, int reason) = 0;
};

class IConnection {
  public:
    virtual ~IConnection() = default;
    // The host and port were set on the Dns object beforehand. ctx null:
    // plain TCP; device: network device to bind to, or null.
    virtual int Connect(IDns* dns, SSL_CTX* ctx, const char* device) = 0;
    // Bytes read, 0 when nothing is waiting or the peer closed, -1 on error.
    virtual int Read(void* buffer, size_t length) = 0;
    // 0 when sent or buffered, -1 when the connection was closed by it.
    virtual int Write(const void* data, size_t length) = 0;
    virtual int Close() = 0;
};

// A non-blocking TCP client driven by a select loop, optionally with TLS.
// With TLS the server's certificate is always verified against the
// context's CA store and the host name (subjectAltName, else common name),
// the host name is sent as SNI and TLS 1.2 is the oldest version spoken.
class Connection : public IConnection, public ISelectHandler, public IDnsEvents {
  public:
    enum State { kClosed = 0, kResolving = 1, kConnecting = 2, kHandshake = 3, kConnected = 4 };

    Connection();
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int Init(SelectManager* select_manager, IConnectionEvents* listener);

    int Connect(IDns* dns, SSL_CTX* ctx, const char* device) override;
    int Read(void* buffer, size_t length) override;
    int Write(const void* data, size_t length) override;
    int Close() override;

    void OnResolved(IDns* dns, const DnsAddress* address) override;
    void ProvideFdListForSelect(IFdList& list) override;
    void OnSelect(int fd, bool readable, bool writable, bool error, void* user_data) override;

    State state() const { return state_; }
    // Decrypted bytes that TLS holds beyond the last Read: the socket shows
    // nothing readable for them. 0 without TLS or when not connected.
    int Pending() const;
    size_t buffered() const { return write_buffer_size_ - write_buffer_position_; }
    // Result of the last certificate verification (X509_V_OK when none failed).
    long verify_result() const { return verify_result_; }

  private:
    void OnTcpConnect();
    void OnSslHandshake();
    bool StartHandshake();
    int SendData(const uint8_t* data, size_t length, bool from_buffer);
    int WriteToBuffer(const uint8_t* data, size_t length);
    void LogConnectError(int error);

    SingleThreadVerifier verifier_;
    int fd_ = -1;
    State state_ = kClosed;
    SelectManager* select_manager_ = nullptr;
    IConnectionEvents* listener_ = nullptr;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string device_;
    bool handshake_wants_write_ = false;
    bool handshake_attempted_ = false;
    bool read_wants_write_ = false;
    std::string host_;
    std::string port_;
    sockaddr_in address_{};
    std::unique_ptr<uint8_t[]> write_buffer_;
    size_t write_buffer_position_ = 0;
    size_t write_buffer_size_ = 0;
    int close_reason_ = kConnectionClosedNone;
    long verify_result_ = 0;
};

}  // namespace velmora
