#pragma once

#include <cstdint>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace velmora {

// The SLP address the SUPL platform adapter connects to, and the TLS context
// of one connection attempt with its server host-name check.
class SuplTls {
  public:
    static constexpr uint32_t kHslpSize = 128;
    static constexpr int32_t kHslpPort = 7275;
    // The SET identity kind that carries an IMSI in BCD digits.
    static constexpr uint32_t kSetIdImsi = 4;

    // The H-SLP name built from the MCC and MNC of an 8-byte BCD IMSI (first
    // digit in the low nibble). Returns false for an IMSI with a non-digit in
    // its first six nibbles.
    static bool DeriveHslp(const uint8_t imsi[8], char (&out)[kHslpSize]);

    // Builds the context of a connection attempt from the SUPL configuration
    // into `*ctx` (null for plain TCP). 0 to go on, -1 to stop. `host` is the
    // name the server's certificate must carry.
    static int PrepareTlsContext(const char* host, SSL_CTX** ctx);
    static void FreeTlsContext(SSL_CTX** ctx);

    // Set by the verification callback when the server's certificate named
    // another host; cleared by every PrepareTlsContext.
    static bool HostMismatch();

    static int ssl_verify_callback(int preverify_ok, X509_STORE_CTX* store);
};

// Which SLP the adapter connects to: the configured server, or the H-SLP
// derived from the IMSI; and the one retry through the derived H-SLP that a
// server certificate naming another host earns in the adapter's lifetime.
class SuplSlpAddress {
  public:
    // Not forced with a configured server: that server and its port. Else the
    // H-SLP of the stored IMSI (a default IMSI is stored first when none is
    // known) on port 7275.
    void autoConfigSlp(bool forced);
    // After an attempt closed on a host mismatch: true once, when the retry
    // is to be made (the address is then the derived H-SLP); false ever after.
    bool TakeMismatchRetry();

    const char* host() const { return host_; }
    int32_t port() const { return port_; }
    bool retry_done() const { return retry_done_; }

  private:
    char hslp_[SuplTls::kHslpSize] = "";
    const char* host_ = nullptr;
    int32_t port_ = 0;
    bool retry_done_ = false;
};

}  // namespace velmora
