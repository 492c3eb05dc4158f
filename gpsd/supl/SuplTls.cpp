/*
 * Prepares the TLS client context for a SUPL connection and chooses the server address to connect
 * to. The context is built from the shared configuration, and its verify callback accepts the
 * server certificate only if it also names the expected host. That host and the mismatch result
 * pass through file-level variables, so one connection attempt must end before the next is
 * prepared. After a mismatch the address object can switch once from the configured server to one
 * derived from the IMSI.
 */
#include "gpsd/supl/SuplTls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gpsd/GpsHalLog.h"
#include "gpsd/SuplConfig.h"
#include "ipc/SslLib.h"

namespace velmora {
namespace {

// Main thread only: the callback has no user pointer of its own.
char g_expected_host[SuplConfig::kServerSize] = "";
// Set by the verify callback and kept until the next PrepareTlsContext, so that the cause can
// still be asked for after the handshake has failed.
bool g_host_mismatch = false;

// MCCs whose MNC has three digits.
constexpr int kThreeDigitMnc[] = {200, 302, 310, 338, 342, 344, 346, 348, 350, 356,
                                  358, 360, 364, 365, 366, 376, 405, 467, 722, 732};

// Takes an explicit length because a certificate string may lack a terminator or hold a NUL
// inside. The comparison ignores case but is otherwise literal: a wildcard is not expanded.
bool SameHost(const char* a, size_t a_len, const char* b) {
    return a_len == strlen(b) && strncasecmp(a, b, a_len) == 0 && memchr(a, '\0', a_len) == nullptr;
}

// The server certificate names the host in its DNS subjectAltNames when it has
// any; only without them does the common name count.
bool CertificateNamesHost(X509* cert, const char* host, char* cn, size_t cn_size) {
    // The lookup leaves the buffer alone when the subject has no common name, so it must start as
    // an empty string. The name is fetched even if the alternative names decide, because the
    // caller logs it.
    cn[0] = '\0';
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn,
                              static_cast<int>(cn_size));
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (names != nullptr) {
        bool any_dns = false;
        bool match = false;
        for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
            if (name->type != GEN_DNS) {
                continue;
            }
            any_dns = true;
            const ASN1_STRING* s = name->d.dNSName;
            match = match || SameHost(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                      static_cast<size_t>(ASN1_STRING_length(s)), host);
        }
        GENERAL_NAMES_free(names);
        // One DNS entry is enough to rule out the common name, even when none of them matches. A
        // list holding only other types, such as IP addresses, still falls through to it.
        if (any_dns) {
            return match;
        }
    }
    return strcasecmp(cn, host) == 0;
}

}  // namespace

// Reads the first six IMSI digits, packed two per byte with the low half first. Bytes 0x13 0x10
// 0x32 give 310123, so MCC 310 and, as 310 is in the list, MNC 123. A two-digit MNC is padded: 01
// becomes mnc001. Any of the six above 9 returns false and leaves out untouched, even if the sixth
// would not be used.
bool SuplTls::DeriveHslp(const uint8_t imsi[8], char (&out)[kHslpSize]) {
    int d[6];
    for (int i = 0; i < 6; ++i) {
        d[i] = (i % 2 == 0) ? (imsi[i / 2] & 0x0F) : (imsi[i / 2] >> 4);
        if (d[i] > 9) {
            return false;
        }
    }
    const int mcc = 100 * d[0] + 10 * d[1] + d[2];
    int mnc = 10 * d[3] + d[4];
    for (int three : kThreeDigitMnc) {
        if (three == mcc) {
            mnc = 100 * d[3] + 10 * d[4] + d[5];
        }
    }
    snprintf(out, kHslpSize, "h-slp.mnc%03d.mcc%03d.pub.3gppnetwork.org", mnc, mcc);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "SUPL: Auto SLP: %s:%d\n", out, kHslpPort);
    return true;
}

// Clearing the pointer of the caller makes a repeated call do nothing. The pointer must be null or
// a live context on entry.
void SuplTls::FreeTlsContext(SSL_CTX** ctx) {
    if (*ctx != nullptr) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "SUPL: SSL_CTX_free()\n");
        SSL_CTX_free(*ctx);
        *ctx = nullptr;
    }
}

bool SuplTls::HostMismatch() {
    return g_host_mismatch;
}

// Returns 0 on success and -1 on failure. With TLS disabled it returns 0 and leaves *ctx null, so
// the caller has to look at the pointer to know whether to use TLS. On every failure *ctx is null
// as well. On success the caller owns the context and releases it with FreeTlsContext.
int SuplTls::PrepareTlsContext(const char* host, SSL_CTX** ctx) {
    FreeTlsContext(ctx);
    // A mismatch belongs to the attempt that saw it: one without host
    // checking must not inherit it.
    g_host_mismatch = false;
    const SuplConfig::Values& cfg = SuplConfig::Instance().values;
    if (!cfg.tlsEnable) {
        return 0;
    }
    SslLib::Instance();
    // SSL 3.0 and TLS 1.0/1.1 are broken: whatever the setting names, the
    // connection speaks TLS 1.2 or newer.
    const char* method = cfg.sslMethod == SuplConfig::kSslV23 ? "SSLv23" : "TLSv1";
    if (cfg.sslMethod == SuplConfig::kSslV3) {
        GpsHalPlatfLog(kGpsHalLogLevelError,
                       "SUPL: SSLv3 is refused, TLS 1.2 is the minimum version\n");
    }
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
        GpsHalPlatfLog(kGpsHalLogLevelError, "SUPL: SSL_CTX_new(%s=%p) failed\n", method,
                       static_cast<void*>(context));
        SslLib::PrintErrorQueue();
        // Also reached when the creation itself failed; SSL_CTX_free accepts null.
        SSL_CTX_free(context);
        return -1;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "SUPL: ctx = SSL_CTX_new(%s)\n", method);
    bool verify_peer = true;
    // Verification is the default: an unsupported setting is logged and treated like "verify
    // peer", and only the explicit "none" turns it off.
    if (cfg.sslVerify == SuplConfig::kSslVerifyNone) {
        verify_peer = false;
    } else if (cfg.sslVerify != SuplConfig::kSslVerifyPeer) {
        GpsHalPlatfLog(kGpsHalLogLevelError,
                       "SUPL: Unsupported value in SuplConfig.m_nSSLVerifyMode: %d\n",
                       cfg.sslVerify);
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "SUPL: SuplConfig.arp-supl-ssl-verify is %s\n",
                   verify_peer ? "SSL_VERIFY_PEER" : "SSL_VERIFY_NONE");
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "SUPL: SuplConfig.tlsCertPath is \"%s\"\n",
                   cfg.tlsCertPath);
    // Without verification no callback is installed, so HostMismatch stays false for this attempt.
    // The stop setting takes priority and refuses the connection.
    if (!verify_peer) {
        if (cfg.tlsStopForInvPath) {
            GpsHalPlatfLog(kGpsHalLogLevelError,
                           "SUPL: Error TLS certificate path is not specified\n");
            SSL_CTX_free(context);
            return -1;
        }
        GpsHalPlatfLog(kGpsHalLogLevelWarning,
                       "SUPL: Security Warning: Server's certificate will not be verified.\n");
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
        *ctx = context;
        return 0;
    }
    struct stat st {};
    const bool named = cfg.tlsCertPath[0] != '\0';
    const bool exists = named && stat(cfg.tlsCertPath, &st) == 0;
    // OpenSSL takes a bundle file and a certificate directory as separate arguments, so exactly
    // one of the two is non-null. Any other kind of path counts as unusable, like a missing one,
    // and is logged with errno 0 because stat succeeded.
    if (exists && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        const char* file = S_ISREG(st.st_mode) ? cfg.tlsCertPath : nullptr;
        const char* dir = S_ISDIR(st.st_mode) ? cfg.tlsCertPath : nullptr;
        const int ret = SSL_CTX_load_verify_locations(context, file, dir);
        if (ret != 1) {
            GpsHalPlatfLog(kGpsHalLogLevelError,
                           "SUPL: SSL_CTX_load_verify_locations(ctx, \"%s\", \"%s\") failed, ret "
                           "= %d \n",
                           file ? file : "NULL", dir ? dir : "NULL", ret);
            SSL_CTX_free(context);
            return -1;
        }
        GpsHalPlatfLog(kGpsHalLogLevelDebug,
                       "SUPL: SSL_CTX_load_verify_locations(ctx, \"%s\", \"%s\")\n",
                       file ? file : "NULL", dir ? dir : "NULL");
    } else if (cfg.tlsStopForInvPath) {
        if (!named) {
            GpsHalPlatfLog(kGpsHalLogLevelError,
                           "SUPL: Error TLS certificate path is not specified\n");
        } else {
            GpsHalPlatfLog(kGpsHalLogLevelError,
                           "SUPL: The TLS certificate path \"%s\" is inaccessible. (The errno of "
                           "stat() = %d.) \n",
                           cfg.tlsCertPath, exists ? 0 : errno);
        }
        SSL_CTX_free(context);
        return -1;
    } else {
        // With no usable path and no stop setting, the default certificate locations of OpenSSL
        // are used, and the peer is still verified.
        SSL_CTX_set_default_verify_paths(context);
    }
    g_host_mismatch = false;
    // Must be in place before the handshake, since the callback compares against this copy and not
    // against the host argument.
    snprintf(g_expected_host, sizeof(g_expected_host), "%s", host != nullptr ? host : "");
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, ssl_verify_callback);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "SUPL: SSL_CTX_set_verify(ctx, %s, NULL)\n",
                   "SSL_VERIFY_PEER");
    *ctx = context;
    return 0;
}

// OpenSSL calls this during the chain check; returning 0 ends the handshake. The result of OpenSSL
// is passed on unchanged unless the host differs, so a matching name never hides a chain error.
int SuplTls::ssl_verify_callback(int preverify_ok, X509_STORE_CTX* store) {
    static const char* const kName = "ssl_verify_callback";
    const int depth = X509_STORE_CTX_get_error_depth(store);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s: Verify:%d, Error:%d, Depth:%d\n", kName, preverify_ok,
                   X509_STORE_CTX_get_error(store), depth);
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    // Depth 0 is the certificate of the server itself. Those above it are issuers, which do not
    // carry the host name.
    if (depth != 0 || cert == nullptr) {
        return preverify_ok;
    }
    char cn[256];
    const bool match = CertificateNamesHost(cert, g_expected_host, cn, sizeof(cn));
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s: peer cert's common name=%s\n", kName, cn);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s: peer's domain name=%s\n", kName, g_expected_host);
    if (match) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s: OK\n", kName);
        return preverify_ok;
    }
    g_host_mismatch = true;
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s: returns NOK\n", kName);
    return 0;
}

// Uses the configured server unless it is empty or forced is set, and derives the address from the
// IMSI otherwise.
void SuplSlpAddress::autoConfigSlp(bool forced) {
    SuplConfig::Values& cfg = SuplConfig::Instance().values;
    if (!forced && cfg.acSuplServer[0] != '\0') {
        host_ = cfg.acSuplServer;
        port_ = cfg.SuplPort;
        return;
    }
    if (cfg.setIdKind != SuplTls::kSetIdImsi) {
        // The test network's IMSI 001010000000000: MCC 001, MNC 01.
        static constexpr uint8_t kDefaultImsi[8] = {0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s: Using default IMSI 001010000000000\n",
                       "autoConfigSlp");
        // This changes the shared configuration, not a local copy: later calls find an IMSI there
        // and skip this block. The default derives to MNC 001 and MCC 001.
        cfg.setIdKind = SuplTls::kSetIdImsi;
        memset(cfg.setId, 0, sizeof(cfg.setId));
        memcpy(cfg.setId, kDefaultImsi, sizeof(kDefaultImsi));
    }
    if (!SuplTls::DeriveHslp(cfg.setId, hslp_)) {
        GpsHalPlatfLog(kGpsHalLogLevelError, "SUPL: the stored IMSI is not BCD digits\n");
        // A failed derivation leaves an empty host with the default port, so callers must be ready
        // for an empty name.
        hslp_[0] = '\0';
    }
    host_ = hslp_;
    port_ = SuplTls::kHslpPort;
}

// The first call moves to the derived address, even over a configured one, and returns true. Later
// calls return false, which keeps a server with the wrong name from causing endless retries.
bool SuplSlpAddress::TakeMismatchRetry() {
    if (retry_done_) {
        return false;
    }
    autoConfigSlp(true);
    retry_done_ = true;
    return true;
}

}  // namespace velmora
