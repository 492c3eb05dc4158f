/*
 * Checks the OpenSSL wrapper: the names given to SSL error codes, the printing of the error queue,
 * the lock callback and the making of client contexts. OpenSSL keeps its error queue per thread
 * and it outlives a single test, so the tests that print the queue clear it first. A
 * CapturedIpcLog then collects the lines they count.
 */
#include "ipc/SslLib.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "ipc/tests/IpcTestLog.h"

namespace velmora {
namespace {

TEST(SslLib, error_names) {
    struct Case {
        int code;
        const char* name;
    };
    for (const Case& c :
         {Case{0, "SSL_ERROR_NONE"}, Case{1, "SSL_ERROR_SSL"}, Case{2, "SSL_ERROR_WANT_READ"},
          Case{3, "SSL_ERROR_WANT_WRITE"}, Case{4, "SSL_ERROR_WANT_X509_LOOKUP"},
          Case{5, "SSL_ERROR_SYSCALL"}, Case{6, "SSL_ERROR_ZERO_RETURN"},
          Case{7, "SSL_ERROR_WANT_CONNECT"}, Case{8, "SSL_ERROR_WANT_ACCEPT"}, Case{9, "UNKNOWN"},
          Case{-1, "UNKNOWN"}}) {
        EXPECT_STREQ(SslErrorName(c.code), c.name) << c.code;
    }
    // Ties the literal codes above to OpenSSL's own constant at the top of the range.
    EXPECT_EQ(SSL_ERROR_WANT_ACCEPT, 8);
}

TEST(SslLib, an_empty_error_queue_prints_only_the_code_line) {
    SslLib::Instance();
    ERR_clear_error();
    testing::CapturedIpcLog log;
    PrintSslError(5);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].text, "ssl_error = SSL_ERROR_SYSCALL(5)\n");
    EXPECT_EQ(log.Lines()[0].level, 0);
}

TEST(SslLib, queued_errors_are_printed_and_consumed) {
    SslLib::Instance();
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(context, nullptr);
    // The file does not exist, so the load fails and leaves entries in this thread's queue for
    // PrintSslError() to drain.
    EXPECT_NE(SSL_CTX_use_certificate_file(context, "/nonexistent/cert.pem", SSL_FILETYPE_PEM), 1);
    SSL_CTX_free(context);
    testing::CapturedIpcLog log;
    PrintSslError(1);
    EXPECT_GE(log.Lines().size(), 2u);
    // One line carries the code and each other line one queued error, hence the minus one.
    EXPECT_EQ(log.Count("error:"), static_cast<int>(log.Lines().size()) - 1);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(SslLib, locking_entry_checks_the_type) {
    SslLib& lib = SslLib::Instance();
    testing::CapturedIpcLog log;
    lib.ThreadsLockingCallback(kSslLock, 3);
    EXPECT_EQ(lib.lock_depth(3), 1);
    lib.ThreadsLockingCallback(kSslUnlock, 3);
    EXPECT_EQ(lib.lock_depth(3), 0);
    // Lock indices start at 0, so lock_count() is the first one out of range.
    lib.ThreadsLockingCallback(kSslLock, lib.lock_count());
    EXPECT_EQ(
        log.Count("Error: SSL ThreadsLockingCallback type " + std::to_string(lib.lock_count()) +
                  ", but MAX is " + std::to_string(lib.lock_count()) + "."),
        1);
}

TEST(SslLib, a_client_context_needs_its_ca_file) {
    testing::CapturedIpcLog log;
    EXPECT_EQ(SslLib::CreateClientContext("/nonexistent/ca.pem"), nullptr);
    EXPECT_EQ(SslLib::CreateClientContext(nullptr), nullptr);
    EXPECT_EQ(log.Count("Cannot set up the TLS context"), 2);
}

}  // namespace
}  // namespace velmora
