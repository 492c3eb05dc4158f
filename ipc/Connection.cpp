/*
 * Runs one outgoing TCP or TLS connection as a state machine on a select loop. Connect() asks the
 * resolver for an address, OnResolved() opens a non-blocking socket, and OnSelect() then finishes
 * the connect, advances the TLS handshake, tells the listener about data and sends what is
 * buffered. ProvideFdListForSelect() derives the wanted events from the same state and flags. A
 * broken connection ends in Close(), which reports the close_reason_ set beforehand. Listener
 * callbacks may close the connection, so the descriptor and state are checked again after them.
 */
#include "ipc/Connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "ipc/IpcHost.h"
#include "ipc/SelectManager.h"
#include "ipc/SslLib.h"

namespace velmora {
namespace {

constexpr size_t kDeviceNameMax = 15;

// Lines of the connection go to the host's log only.
void ConnectionLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ConnectionLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    IpcLogLineV(level, false, format, args);
    va_end(args);
}

bool IsIpLiteral(const std::string& host) {
    in_addr ipv4{};
    in6_addr ipv6{};
    return inet_pton(AF_INET, host.c_str(), &ipv4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &ipv6) == 1;
}

}  // namespace

Connection::Connection() = default;

Connection::~Connection() {
    // A connection still in use reports its closing from here, so the listener has to outlive this
    // object or the connection must be closed before.
    Close();
    if (select_manager_ != nullptr) {
        select_manager_->RemoveSelectHandler(this);
    }
}

int Connection::Init(SelectManager* select_manager, IConnectionEvents* listener) {
    select_manager_ = select_manager;
    listener_ = listener;
    if (select_manager_ == nullptr) {
        return -1;
    }
    return select_manager_->AddSelectHandler(this);
}

int Connection::Connect(IDns* dns, SSL_CTX* ctx, const char* device) {
    VERIFY_SINGLE_THREAD_USAGE(verifier_);
    // While the address is being resolved there is no socket yet, so fd_ alone would not show that
    // an attempt is under way.
    if (fd_ != -1 || state_ != kClosed) {
        ConnectionLog(kIpcLogError,
                      "Can not perform Connect(). Connection is already in use, close it first.\n");
        return -1;
    }
    // The context is borrowed and first used by SSL_new() in StartHandshake(), so the caller must
    // keep it alive at least until then.
    ctx_ = ctx;
    device_ = device != nullptr ? std::string(device).substr(0, kDeviceNameMax) : std::string();
    verify_result_ = X509_V_OK;
    state_ = kResolving;
    if (dns == nullptr || dns->Resolve(this) != 0) {
        close_reason_ = kConnectionClosedNotResolved;
        // The listener gets no event for this failure; the caller learns of it from the return
        // value.
        state_ = kClosed;
        ConnectionLog(kIpcLogError, "Can not perform Connect(). Resolve() failed.\n");
        return -1;
    }
    return 0;
}

void Connection::OnResolved(IDns* /*dns*/, const DnsAddress* address) {
    ConnectionLog(kIpcLogDebug, "Connection::OnResolved()\n");
    close_reason_ = kConnectionClosedNotResolved;
    // An answer that arrives after Close() finds the connection in kClosed and is dropped.
    if (state_ != kResolving) {
        return;
    }
    if (address == nullptr) {
        Close();
        return;
    }
    close_reason_ = kConnectionClosedSetupFailed;
    host_ = address->host;
    port_ = address->port;
    address_ = address->address;
    state_ = kConnecting;
    handshake_wants_write_ = false;
    handshake_attempted_ = false;
    read_wants_write_ = false;
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        ConnectionLog(kIpcLogError, "Can not create socket descriptor, errno=%d.\n", errno);
        fd_ = -1;
        Close();
        return;
    }
    if (!device_.empty()) {
        ConnectionLog(kIpcLogDebug, "Binding fd=%d to device \"%s\"\n", fd_, device_.c_str());
        if (setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, device_.c_str(),
                       static_cast<socklen_t>(device_.size() + 1)) != 0) {
            ConnectionLog(kIpcLogError, "Binding fd=%d to the device \"%s\" failed...%d(%s) \n",
                          fd_, device_.c_str(), errno, strerror(errno));
        }
    }
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0) {
        ConnectionLog(kIpcLogError, "Can not get the file descriptor's flags, errno=%d.\n", errno);
        Close();
        return;
    }
    // Makes connect() return at once with EINPROGRESS instead of holding up the loop.
    if (fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) {
        ConnectionLog(kIpcLogError, "Can not set O_NONBLOCK option, errno=%d.\n", errno);
        Close();
        return;
    }
    int result;
    do {
        result = connect(fd_, reinterpret_cast<const sockaddr*>(&address_), sizeof(address_));
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        // No OnSelect() call will finish this connect, so the follow-up runs here. With TLS the
        // handshake still waits for OnSelect(), for which the state kHandshake asks for
        // writability.
        close_reason_ = kConnectionClosedNone;
        OnTcpConnect();
        select_manager_->Wakeup();
        return;
    }
    if (errno == EINPROGRESS) {
        // The socket turns writable once the attempt has succeeded or failed, and OnSelect() then
        // reads the outcome from SO_ERROR.
        return;
    }
    LogConnectError(errno);
    close_reason_ = errno == ECONNREFUSED ? kConnectionClosedRefused : kConnectionClosedSetupFailed;
    Close();
}

void Connection::LogConnectError(int error) {
    if (error == ECONNREFUSED) {
        ConnectionLog(kIpcLogError, "Couldn't connect to %s:%s, connection refused.\n",
                      host_.c_str(), port_.c_str());
    } else if (error == ENETUNREACH) {
        ConnectionLog(kIpcLogError, "Couldn't connect to %s:%s, network is unreachable.\n",
                      host_.c_str(), port_.c_str());
    } else {
        ConnectionLog(kIpcLogError, "Couldn't connect to %s:%s, errno=%d.\n", host_.c_str(),
                      port_.c_str(), error);
    }
}

void Connection::OnTcpConnect() {
    ConnectionLog(kIpcLogDebug, "OnTcpConnect(fd%d, %s:%s)\n", fd_, host_.c_str(), port_.c_str());
    state_ = ctx_ != nullptr ? kHandshake : kConnected;
    close_reason_ = kConnectionClosedNone;
    // The listener may close the connection inside OnTcpConnected(), and then OnConnected() must
    // not follow. Comparing descriptor and state catches that. With TLS, OnConnected() waits for
    // OnSslHandshake().
    const int fd = fd_;
    if (listener_ != nullptr) {
        listener_->OnTcpConnected(this);
    }
    if (ctx_ == nullptr && fd_ == fd && state_ == kConnected && listener_ != nullptr) {
        listener_->OnConnected(this);
    }
}

void Connection::OnSslHandshake() {
    ConnectionLog(kIpcLogDebug, "OnSslHandshake(fd%d, %s:%s)\n", fd_, host_.c_str(), port_.c_str());
    state_ = kConnected;
    if (listener_ != nullptr) {
        listener_->OnConnected(this);
    }
}

bool Connection::StartHandshake() {
    // The handshake may take several OnSelect() rounds, and they must go on with the same session.
    if (ssl_ != nullptr) {
        return true;
    }
    SslLib::Instance();
    ssl_ = SSL_new(ctx_);
    if (ssl_ == nullptr) {
        ConnectionLog(kIpcLogError, "SSL_new failed, errno=%d.\n", errno);
        Close();
        return false;
    }
    if (SSL_set_fd(ssl_, fd_) != 1) {
        ConnectionLog(kIpcLogError, "SSL_set_fd(%p, %d) failed, errno=%d\n",
                      static_cast<void*>(ssl_), fd_, errno);
        Close();
        return false;
    }
    // The unsent rest is rebuilt into a new block on each append.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // OpenSSL returns 0 for a context without a set minimum. A stricter one is kept: TLS 1.3
    // stays, while TLS 1.0 or no minimum is raised to TLS 1.2.
    const int min_version = SSL_get_min_proto_version(ssl_);
    if (min_version == 0 || min_version < TLS1_2_VERSION) {
        SSL_set_min_proto_version(ssl_, TLS1_2_VERSION);
    }
    // The server is always checked, whatever the context asks for.
    SSL_set_verify(ssl_, SSL_VERIFY_PEER, SSL_get_verify_callback(ssl_));
    bool host_set;
    // An address is compared with the certificate's IP entries and gets no SNI, which can carry
    // DNS names only. For a name both SNI and the name to verify must be set, or the handshake is
    // not started.
    if (IsIpLiteral(host_)) {
        host_set = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host_.c_str()) == 1;
    } else {
        host_set = SSL_set_tlsext_host_name(ssl_, host_.c_str()) == 1 &&
                   SSL_set1_host(ssl_, host_.c_str()) == 1;
    }
    if (!host_set) {
        ConnectionLog(kIpcLogError, "Can not set the TLS host name %s\n", host_.c_str());
        SslLib::PrintErrorQueue();
        close_reason_ = kConnectionClosedTlsFailed;
        Close();
        return false;
    }
    return true;
}

void Connection::ProvideFdListForSelect(IFdList& list) {
    VERIFY_SINGLE_THREAD_USAGE(verifier_);
    if (fd_ < 0) {
        return;
    }
    // Writability is requested only with a reason, since an idle socket is nearly always writable
    // and the loop would spin. The reasons are a pending connect, the first handshake attempt, a
    // TLS operation that wants to write, and buffered data.
    const bool write =
        state_ == kConnecting ||
        (state_ == kHandshake && (!handshake_attempted_ || handshake_wants_write_)) ||
        (state_ == kConnected && read_wants_write_) || buffered() > 0;
    list.Add(fd_, true, write, false, -1, nullptr);
}

void Connection::OnSelect(int fd, bool readable, bool writable, bool error, void* /*user_data*/) {
    VERIFY_SINGLE_THREAD_USAGE(verifier_);
    ConnectionLog(kIpcLogDebug, "%s(fd=%d, rd=%d, wr=%d, err=%d, user_data)\n",
                  "Connection::OnSelect", fd, readable ? 1 : 0, writable ? 1 : 0, error ? 1 : 0);
    // Later closings in this round without a more exact reason, such as a read error, are reported
    // as kConnectionClosedNone.
    close_reason_ = kConnectionClosedNone;
    if (fd != fd_ || fd_ < 0 || (!readable && !writable)) {
        return;
    }
    bool just_connected = false;
    if (state_ == kConnecting) {
        int socket_error = 0;
        socklen_t length = sizeof(socket_error);
        const int result = getsockopt(fd_, SOL_SOCKET, SO_ERROR, &socket_error, &length);
        if (result != 0) {
            ConnectionLog(kIpcLogError,
                          "getsockopt(%d, SOL_SOCKET, SO_ERROR, valopt) returned %d, errno=%d\n",
                          fd_, result, errno);
            Close();
            return;
        }
        if (socket_error != 0) {
            LogConnectError(socket_error);
            close_reason_ = socket_error == ENETUNREACH ? kConnectionClosedSetupFailed
                                                        : kConnectionClosedRefused;
            Close();
            return;
        }
        OnTcpConnect();
        just_connected = true;
        if (fd_ != fd) {
            return;
        }
    }
    if (state_ == kHandshake) {
        if (!StartHandshake()) {
            return;
        }
        handshake_wants_write_ = false;
        handshake_attempted_ = true;
        // SSL_get_error() also looks at the thread's error queue, so a leftover from an earlier
        // call would turn a harmless result into a failure.
        ERR_clear_error();
        const int result = SSL_connect(ssl_);
        if (result == 1) {
            OnSslHandshake();
            return;
        }
        const int ssl_error = SSL_get_error(ssl_, result);
        if (ssl_error == SSL_ERROR_WANT_READ) {
            return;
        }
        if (ssl_error == SSL_ERROR_WANT_WRITE) {
            // Once the first attempt has been made, this flag is what makes
            // ProvideFdListForSelect() ask for writability during the handshake.
            handshake_wants_write_ = true;
            return;
        }
        ConnectionLog(kIpcLogError,
                      "SSL_connect(%d) returned %d, ssl_connect_error=%d, errno=%d.\n", fd_, result,
                      ssl_error, errno);
        // Read before Close() frees the session. Close() leaves verify_result_ alone, so the
        // listener can ask for it until the next Connect().
        verify_result_ = SSL_get_verify_result(ssl_);
        if (verify_result_ != X509_V_OK) {
            ConnectionLog(kIpcLogError, "Server certificate verification failed: %s (%ld)\n",
                          X509_verify_cert_error_string(verify_result_), verify_result_);
        }
        PrintSslError(ssl_error);
        close_reason_ = kConnectionClosedTlsFailed;
        Close();
        return;
    }
    // The event on a plain socket told of the connect, not of data; waiting bytes show up in the
    // next round.
    if (just_connected) {
        return;
    }
    if (state_ != kConnected) {
        return;
    }
    // Called for a merely writable socket too, because a TLS read may have been waiting for that
    // (read_wants_write_). The listener has to cope with a Read() that returns 0.
    if (listener_ != nullptr) {
        listener_->OnDataAvailable(this);
    }
    // The listener may have closed the connection, through a failing Read() for instance, and the
    // buffer went with it.
    if (fd_ != fd || state_ != kConnected) {
        return;
    }
    if (writable && buffered() > 0) {
        ConnectionLog(kIpcLogDebug, "Connection::WriteFromBuffer(fd%d, %d)\n", fd_,
                      static_cast<int>(buffered()));
        SendData(write_buffer_.get() + write_buffer_position_, buffered(), true);
    }
}

int Connection::Pending() const {
    if (state_ != kConnected || ssl_ == nullptr) {
        return 0;
    }
    return SSL_pending(ssl_);
}

// Returns 0 both when nothing is waiting and after the peer closed; state() tells the two apart,
// since the second case has run Close(). Without TLS length must not be 0, because a read of no
// bytes returns 0 and counts as the end of the stream.
int Connection::Read(void* buffer, size_t length) {
    VERIFY_SINGLE_THREAD_USAGE(verifier_);
    if (state_ != kConnected || fd_ < 0) {
        ConnectionLog(kIpcLogError, "Connection is not established, cannot perform Read()\n");
        return -1;
    }
    const int request =
        length > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(length);
    int result;
    int ssl_error = SSL_ERROR_NONE;
    if (ssl_ != nullptr) {
        read_wants_write_ = false;
        ERR_clear_error();
        result = SSL_read(ssl_, buffer, request);
        if (result <= 0) {
            ssl_error = SSL_get_error(ssl_, result);
        }
    } else {
        result = static_cast<int>(read(fd_, buffer, static_cast<size_t>(request)));
    }
    if (result > 0) {
        return result;
    }
    const int saved_errno = errno;
    if ((ssl_ == nullptr && result == 0) || ssl_error == SSL_ERROR_ZERO_RETURN) {
        ConnectionLog(kIpcLogDebug, "Connection closed by peer\n");
        Close();
        return 0;
    }
    if (ssl_ != nullptr) {
        if (ssl_error == SSL_ERROR_WANT_READ) {
            return 0;
        }
        if (ssl_error == SSL_ERROR_WANT_WRITE) {
            // A TLS read may have to send protocol data first; the flag makes the loop wait until
            // the socket takes it.
            read_wants_write_ = true;
            return 0;
        }
    } else if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK) {
        return 0;
    } else if (saved_errno == EINTR) {
        usleep(1);
        return 0;
    }
    ConnectionLog(kIpcLogError, "%s(%d, buf, %u) returned %d, errno=%d.\n",
                  ssl_ != nullptr ? "SSL_read" : "read", fd_, static_cast<unsigned>(request),
                  result, saved_errno);
    if (ssl_ != nullptr) {
        PrintSslError(ssl_error);
    }
    Close();
    return -1;
}

int Connection::Write(const void* data, size_t length) {
    VERIFY_SINGLE_THREAD_USAGE(verifier_);
    if (state_ != kConnected || fd_ < 0) {
        ConnectionLog(kIpcLogError, "Connection is not established, cannot perform Write().\n");
        return -1;
    }
    // An empty send would return 0, which SendData() takes for a failure and closes the
    // connection.
    if (length == 0) {
        return 0;
    }
    return SendData(static_cast<const uint8_t*>(data), length, false);
}

int Connection::SendData(const uint8_t* data, size_t length, bool from_buffer) {
    // Data goes out in the order written: behind what is still waiting.
    if (!from_buffer && buffered() > 0) {
        return WriteToBuffer(data, length);
    }
    const int request =
        length > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(length);
    int result;
    int ssl_error = SSL_ERROR_NONE;
    if (ssl_ != nullptr) {
        ERR_clear_error();
        result = SSL_write(ssl_, data, request);
        if (result <= 0) {
            ssl_error = SSL_get_error(ssl_, result);
        }
    } else {
        // A peer that has gone gives EPIPE here instead of a SIGPIPE that would end the process.
        result = static_cast<int>(send(fd_, data, static_cast<size_t>(request), MSG_NOSIGNAL));
    }
    const int saved_errno = errno;
    if (result > 0) {
        const size_t sent = static_cast<size_t>(result);
        if (from_buffer) {
            // With 1000 bytes buffered and 600 sent the position is 600 and buffered() is 400;
            // sending these too frees the block.
            write_buffer_position_ += sent;
            if (!write_buffer_ || write_buffer_position_ > write_buffer_size_) {
                IpcAssertFail(__FILE__, __LINE__, "m_writeBuf && m_writeBufPos <= m_writeBufSize");
            }
            if (write_buffer_position_ == write_buffer_size_) {
                write_buffer_.reset();
                write_buffer_position_ = 0;
                write_buffer_size_ = 0;
            }
            return 0;
        }
        return sent < length ? WriteToBuffer(data + sent, length - sent) : 0;
    }
    const char* soft = nullptr;
    if (ssl_ != nullptr) {
        soft = ssl_error == SSL_ERROR_WANT_READ    ? "SSL_ERROR_WANT_READ"
               : ssl_error == SSL_ERROR_WANT_WRITE ? "SSL_ERROR_WANT_WRITE"
                                                   : nullptr;
    } else if (result < 0 && (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK)) {
        soft = "EAGAIN";
    } else if (result < 0 && saved_errno == EINTR) {
        usleep(1);
        soft = "EINTR";
    }
    const char* call = ssl_ != nullptr ? "SSL_write" : "write";
    if (soft != nullptr) {
        ConnectionLog(kIpcLogDebug, "%s(%d, buf, %u) returned %d, errno=%s.\n", call, fd_,
                      static_cast<unsigned>(request), result, soft);
        // Unsent data stays in the buffer or goes there whole. Keeping it at the front matters for
        // TLS, where SSL_write() must be repeated with the same bytes.
        return from_buffer ? 0 : WriteToBuffer(data, length);
    }
    ConnectionLog(kIpcLogError, "%s(%d, buf, %u) returned %d, errno=%d.\n", call, fd_,
                  static_cast<unsigned>(request), result, saved_errno);
    if (ssl_ != nullptr) {
        PrintSslError(ssl_error);
    }
    Close();
    return -1;
}

// Appends by building a new block that starts with the unsent bytes, dropping what has gone out:
// 1000 bytes with position 600 plus 50 new ones make a block of 450. When it can't, it closes the
// connection, as a left-out piece would put a gap in the stream.
int Connection::WriteToBuffer(const uint8_t* data, size_t length) {
    ConnectionLog(kIpcLogDebug, "Connection::WriteToBuffer(fd%d, %u)\n", fd_,
                  static_cast<unsigned>(length));
    const size_t unsent = buffered();
    const size_t size = unsent + length;
    if (size > kConnectionWriteBufferLimit) {
        ConnectionLog(kIpcLogError, "Socket buffer is full.\n");
        Close();
        return -1;
    }
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size]);
    if (!block) {
        ConnectionLog(kIpcLogError, "Couldn't allocate %d bytes for connection's write buffer.\n",
                      static_cast<int>(size));
        Close();
        return -1;
    }
    if (unsent > 0) {
        memcpy(block.get(), write_buffer_.get() + write_buffer_position_, unsent);
    }
    memcpy(block.get() + unsent, data, length);
    write_buffer_ = std::move(block);
    write_buffer_position_ = 0;
    write_buffer_size_ = size;
    return 0;
}

// Can be called repeatedly; the listener hears of it only if an attempt or a connection was under
// way. The old connection's fields are reset before the event, because a Connect() from inside it
// already works on them; afterwards only the local descriptor is used.
int Connection::Close() {
    VERIFY_SINGLE_THREAD_USAGE(verifier_);
    if (ssl_ != nullptr) {
        // OpenSSL rejects a shutdown during the handshake. One call sends the closing alert; the
        // peer's answer is not awaited.
        if (SSL_is_init_finished(ssl_)) {
            SSL_shutdown(ssl_);
        }
        SSL_free(ssl_);
        ssl_ = nullptr;
        ERR_clear_error();
    }
    ctx_ = nullptr;
    write_buffer_.reset();
    write_buffer_position_ = 0;
    write_buffer_size_ = 0;
    host_.clear();
    port_.clear();
    address_ = sockaddr_in{};
    handshake_wants_write_ = false;
    handshake_attempted_ = false;
    read_wants_write_ = false;
    if (fd_ == -1 && state_ == kClosed) {
        return 0;
    }
    // Set before the event, so that a Close() from the listener returns early instead of reporting
    // twice.
    state_ = kClosed;
    // The socket is taken before the event so that the listener may connect
    // again from inside it.
    const int fd = fd_;
    fd_ = -1;
    if (listener_ != nullptr) {
        listener_->OnConnectionClosed(this, close_reason_);
    }
    if (fd >= 0) {
        const int result = close(fd);
        if (result != 0) {
            ConnectionLog(kIpcLogError, "close(fd%d) returned error %d, errno = %d\n", fd, result,
                          errno);
        }
    }
    return 0;
}

}  // namespace velmora
