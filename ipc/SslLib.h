#pragma once

#include <pthread.h>

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace velmora {

// Prepares the TLS library once per process and turns its errors into log
// lines.
class SslLib {
  public:
    static SslLib& Instance();

    // Logs every entry of the calling thread's TLS error queue.
    static void PrintErrorQueue();

    // A client context that verifies the server against the CA certificates
    // in `ca_file` (PEM) and speaks TLS 1.2 or newer. Null on failure (the
    // error queue is printed).
    static SSL_CTX* CreateClientContext(const char* ca_file);

    // Locking entry kept for callers of the older threading interface.
    void ThreadsLockingCallback(int mode, int type);
    int lock_count() const { return lock_count_; }
    int lock_depth(int type) const;

    ~SslLib();
    SslLib(const SslLib&) = delete;
    SslLib& operator=(const SslLib&) = delete;

  private:
    SslLib();

    int lock_count_;
    std::unique_ptr<pthread_mutex_t[]> locks_;
    std::unique_ptr<int[]> lock_counters_;
};

// Lock modes of ThreadsLockingCallback.
inline constexpr int kSslLock = 1;
inline constexpr int kSslUnlock = 2;

const char* SslErrorName(int code);
// Logs "ssl_error = <name>(<code>)" and the error queue.
void PrintSslError(int code);

}  // namespace velmora
