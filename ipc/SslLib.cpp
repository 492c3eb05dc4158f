/*
 * Prepares OpenSSL for the process, builds client contexts that check the server's certificate,
 * and logs the library's errors. Instance() creates the one SslLib object on first use, and
 * CreateClientContext calls it itself, so callers need no set-up step. OpenSSL keeps its error
 * queue per thread, so the printing functions must run on the thread whose call failed.
 */
#include "ipc/SslLib.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "ipc/IpcHost.h"

namespace velmora {
namespace {

// The library serialises itself; the table only serves the locking entry.
constexpr int kLockCount = 41;
constexpr size_t kErrorTextSize = 1024;

// The attribute makes the compiler check the arguments against the format string.
void LogSslError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogSslError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    IpcLogLineV(kIpcLogError, false, format, args);
    va_end(args);
}

}  // namespace

SslLib& SslLib::Instance() {
    // The language guarantees that a local static is built once, even if several threads come here
    // together.
    static SslLib instance;
    return instance;
}

SslLib::SslLib()
    : lock_count_(kLockCount),
      locks_(new pthread_mutex_t[kLockCount]),
      lock_counters_(new int[kLockCount]) {
    // Loads the message texts; without them the error queue would print as bare numbers.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    for (int i = 0; i < lock_count_; ++i) {
        lock_counters_[i] = 0;
        pthread_mutex_init(&locks_[i], nullptr);
    }
}

SslLib::~SslLib() {
    for (int i = 0; i < lock_count_; ++i) {
        pthread_mutex_destroy(&locks_[i]);
    }
}

void SslLib::ThreadsLockingCallback(int mode, int type) {
    // Valid types run from 0 to 40. Others are logged and skipped, so neither array is indexed
    // outside its bounds.
    if (type < 0 || type >= lock_count_) {
        LogSslError("Error: SSL ThreadsLockingCallback type %d, but MAX is %d.\n", type,
                    lock_count_);
        return;
    }
    if ((mode & kSslLock) != 0) {
        pthread_mutex_lock(&locks_[type]);
        // The counter changes only while its mutex is held: raised after locking, lowered before
        // unlocking.
        ++lock_counters_[type];
        return;
    }
    --lock_counters_[type];
    pthread_mutex_unlock(&locks_[type]);
}

int SslLib::lock_depth(int type) const {
    // -1 marks an unknown type, as 0 already means not locked.
    return type >= 0 && type < lock_count_ ? lock_counters_[type] : -1;
}

void SslLib::PrintErrorQueue() {
    // Each call removes the oldest entry, and 0 means empty. Entries left behind could be taken
    // for the cause of a later failure.
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        char text[kErrorTextSize] = "";
        ERR_error_string_n(code, text, sizeof(text));
        if (text[0] != '\0') {
            LogSslError("%s\n", text);
        }
    }
}

// The caller owns the returned context and frees it with SSL_CTX_free. Null means failure, already
// logged.
SSL_CTX* SslLib::CreateClientContext(const char* ca_file) {
    Instance();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        PrintErrorQueue();
        return nullptr;
    }
    // The null test stands before the load call, so a missing CA file is a failure here and not a
    // reason to fall back on the system's certificates.
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 || ca_file == nullptr ||
        SSL_CTX_load_verify_locations(context, ca_file, nullptr) != 1) {
        LogSslError("Cannot set up the TLS context with the CA file %s\n",
                    ca_file != nullptr ? ca_file : "(none)");
        PrintErrorQueue();
        SSL_CTX_free(context);
        return nullptr;
    }
    // On a client this makes the handshake fail when the server's certificate does not verify
    // against the loaded CA file.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return context;
}

// Takes the codes that SSL_get_error returns; those above 8 or below 0 give "UNKNOWN".
const char* SslErrorName(int code) {
    switch (code) {
        case 0:
            return "SSL_ERROR_NONE";
        case 1:
            return "SSL_ERROR_SSL";
        case 2:
            return "SSL_ERROR_WANT_READ";
        case 3:
            return "SSL_ERROR_WANT_WRITE";
        case 4:
            return "SSL_ERROR_WANT_X509_LOOKUP";
        case 5:
            return "SSL_ERROR_SYSCALL";
        case 6:
            return "SSL_ERROR_ZERO_RETURN";
        case 7:
            return "SSL_ERROR_WANT_CONNECT";
        case 8:
            return "SSL_ERROR_WANT_ACCEPT";
        default:
            return "UNKNOWN";
    }
}

void PrintSslError(int code) {
    LogSslError("ssl_error = %s(%d)\n", SslErrorName(code), code);
    // The code names only the kind of failure; the details, if there are any, are in the queue.
    SslLib::PrintErrorQueue();
}

}  // namespace velmora
