/*
 * Runs the TLS contexts made by SuplTls against a real openssl server on the loopback address,
 * then checks how the server address is chosen. Tests put settings into the shared SuplConfig,
 * PrepareTlsContext turns them into a context, and a handshake with it shows whether the
 * certificate passes. HostMismatch then tells whether the name was the reason for a failure, which
 * is what entitles a session to one retry through the H-SLP name derived from the IMSI.
 */
#include "gpsd/supl/SuplTls.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/supl/tests/TlsTestServer.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

using testing::Certificates;
using testing::TlsServer;

// One blocking handshake with the context; true when it succeeded.
bool Handshake(SSL_CTX* ctx, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        SSL* ssl = SSL_new(ctx);
        // SSL_set_fd leaves the socket with the caller, so SSL_free does not close it and the
        // close below is needed on both paths.
        SSL_set_fd(ssl, fd);
        ok = SSL_connect(ssl) == 1;
        SSL_free(ssl);
    }
    close(fd);
    return ok;
}

// Starts each test from reset settings with the test authority as trust file, and frees the
// context and resets the settings afterwards, because SuplConfig is shared by the whole process.
class SuplTlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The first call makes the certificates; without them no handshake result would mean
        // anything.
        ASSERT_TRUE(Certificates::Get().ok());
        SuplConfig::Instance().Reset();
        SetCfg("tlsCertPath", Certificates::Get().Path("ca.pem").c_str());
    }
    void TearDown() override {
        SuplTls::FreeTlsContext(&ctx_);
        SuplConfig::Instance().Reset();
    }
    static void SetCfg(const char* key, const char* value) {
        // A failed ASSERT returns from this helper, not from the test that called it; the key in
        // the message tells which setting was refused.
        ASSERT_EQ(SuplConfig::Instance().SetCfgValue(key, value), 0) << key;
    }
    // Starts a fresh server for each try, since it accepts one connection, and prepares the
    // context anew so that settings changed since the last try count. The host goes into the
    // context alone, so the name check is part of what PrepareTlsContext sets up. A null context,
    // which means plain TCP, counts as a failure.
    bool Try(const std::string& cert, const char* host) {
        TlsServer server(cert);
        const int port = server.WaitForPort();
        EXPECT_GT(port, 0);
        EXPECT_EQ(SuplTls::PrepareTlsContext(host, &ctx_), 0);
        return ctx_ != nullptr && Handshake(ctx_, port);
    }
    SSL_CTX* ctx_ = nullptr;
};

// Pairs the base name of a certificate from Certificates with the host the client asks for and the
// expected outcome.
struct HostCase {
    const char* cert;
    const char* host;
    bool passes;
};

TEST_F(SuplTlsTest, server_certificate_must_name_the_slp_host) {
    const HostCase cases[] = {
        {"sanonly", "slp.example.test", true},
        {"sanonly", "SLP.EXAMPLE.TEST", true},  // letter case does not count
        {"sanonly", "wrong.test", false},       // the common name is ignored beside a SAN
        {"cnonly", "slp.example.test", true},   // no SAN: the common name, any case
        {"cnonly", "example.test", false},
        {"sanfirst", "slp.example.test", false},  // the SAN names another host
        {"sanfirst", "other.test", true},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " " + c.host);
        EXPECT_EQ(Try(c.cert, c.host), c.passes);
        // Passing cases follow failing ones, so this also shows that a mismatch does not stick to
        // the next handshake.
        EXPECT_EQ(SuplTls::HostMismatch(), !c.passes);
    }
}

TEST_F(SuplTlsTest, untrusted_authority_fails_without_host_mismatch) {
    // The trust file is now a server certificate that did not sign cnonly. The name would match,
    // so the failure must not be reported as a mismatch, which would earn a retry.
    SetCfg("tlsCertPath", Certificates::Get().Path("sanonly.pem").c_str());
    EXPECT_FALSE(Try("cnonly", "slp.example.test"));
    EXPECT_FALSE(SuplTls::HostMismatch());
}

TEST_F(SuplTlsTest, verification_off_only_when_configured) {
    // Peer verification by default: a wrong host fails.
    EXPECT_FALSE(Try("cnonly", "elsewhere.test"));
    SetCfg("arp-supl-ssl-verify", "none");
    EXPECT_TRUE(Try("cnonly", "elsewhere.test"));
    // The trust file is still the valid ca.pem, so the refusal comes from verification being off
    // while this setting is on. The context left by the last try must be gone afterwards.
    SetCfg("tlsStopForInvPath", "true");
    EXPECT_EQ(SuplTls::PrepareTlsContext("elsewhere.test", &ctx_), -1);
    EXPECT_EQ(ctx_, nullptr);
}

TEST_F(SuplTlsTest, every_method_setting_keeps_tls12_minimum) {
    // All three names stand for protocols older than TLS 1.2, yet none may lower the minimum.
    for (const char* method : {"SSLv3", "SSLv23", "TLSv1"}) {
        SCOPED_TRACE(method);
        SetCfg("arp-supl-ssl-method", method);
        ASSERT_EQ(SuplTls::PrepareTlsContext("slp.example.test", &ctx_), 0);
        EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx_), TLS1_2_VERSION);
    }
}

TEST_F(SuplTlsTest, tls_off_gives_plain_tcp) {
    SetCfg("tlsEnable", "false");
    // Result 0 with a null context means plain TCP, while -1 means failure, so a caller has to
    // look at both.
    EXPECT_EQ(SuplTls::PrepareTlsContext("slp.example.test", &ctx_), 0);
    EXPECT_EQ(ctx_, nullptr);
}

TEST_F(SuplTlsTest, inaccessible_trust_path_stops_only_when_asked) {
    SetCfg("tlsCertPath", "/nonexistent/ca.pem");
    EXPECT_EQ(SuplTls::PrepareTlsContext("slp.example.test", &ctx_), 0);
    EXPECT_NE(ctx_, nullptr);
    SetCfg("tlsStopForInvPath", "true");
    EXPECT_EQ(SuplTls::PrepareTlsContext("slp.example.test", &ctx_), -1);
    // This file exists but holds a private key, so its content causes the refusal, not its path.
    SetCfg("tlsCertPath", Certificates::Get().Path("cnonly.key").c_str());
    EXPECT_EQ(SuplTls::PrepareTlsContext("slp.example.test", &ctx_), -1);  // not certificates
}

struct ImsiCase {
    uint8_t imsi[8];
    const char* hslp;
};

TEST(SuplTls, hslp_name_from_mcc_and_mnc) {
    // Digits are packed two to a byte, low half first: 0x13 0x20 0x06 reads 3,1,0,2,6,0, so MCC
    // 310 and MNC 260. In the second case 0x62 0x02 0x31 reads 2,6,2,0,1,3, where the 3 already
    // belongs to the subscriber's number.
    const ImsiCase cases[] = {
        // 310 260 ...: MCC with three-digit MNCs.
        {{0x13, 0x20, 0x06, 0x21, 0x43, 0x65, 0x87, 0xF9},
         "h-slp.mnc260.mcc310.pub.3gppnetwork.org"},
        // 262 01 ...: two-digit MNC, written with three digits.
        {{0x62, 0x02, 0x31, 0x21, 0x43, 0x65, 0x87, 0xF9},
         "h-slp.mnc001.mcc262.pub.3gppnetwork.org"},
        // 732 123: the last entry of the three-digit list.
        {{0x37, 0x12, 0x32, 0x21, 0x43, 0x65, 0x87, 0xF9},
         "h-slp.mnc123.mcc732.pub.3gppnetwork.org"},
    };
    for (const ImsiCase& c : cases) {
        char name[SuplTls::kHslpSize];
        ASSERT_TRUE(SuplTls::DeriveHslp(c.imsi, name));
        EXPECT_STREQ(name, c.hslp);
    }
    // 0xF0 puts the filler F where the first MNC digit belongs, so no name can be derived.
    const uint8_t bad[8] = {0x13, 0xF0, 0x06, 0, 0, 0, 0, 0};
    char name[SuplTls::kHslpSize];
    EXPECT_FALSE(SuplTls::DeriveHslp(bad, name));
}

// The daemon's log lines.
class LogLines : public IVlmrGpsHalLog {
  public:
    void WriteLineFmtV(int, const char* format, va_list args, bool) override {
        char line[1024];
        // A line longer than 1023 characters is cut. Lines bring their own newline, so they are
        // joined as they come.
        std::vsnprintf(line, sizeof(line), format, args);
        std::lock_guard<std::mutex> lock(mutex);
        text += line;
    }
    std::mutex mutex;
    std::string text;
};

TEST_F(SuplTlsTest, address_is_configured_server_or_derived_hslp) {
    LogLines log;
    GpsHalSetLogBackend(&log);
    // Level and switch are shared by the process, so they are saved here and put back before the
    // checks.
    const auto level = HalPlatfConfig::Instance().HalLogLevel.load();
    const bool logOn = HalPlatf::Instance().cLogEnabled.load();
    HalPlatf::Instance().cLogEnabled = true;
    HalPlatfConfig::Instance().HalLogLevel = 5;  // debug lines too
    SuplSlpAddress address;
    // With false a configured server wins over the H-SLP; with true, at the end of the test, the
    // H-SLP is used although a server is set.
    address.autoConfigSlp(false);
    GpsHalSetLogBackend(nullptr);
    HalPlatfConfig::Instance().HalLogLevel = level;
    HalPlatf::Instance().cLogEnabled = logOn;
    // No server and no IMSI: the default IMSI is stored and gives 001/01.
    EXPECT_STREQ(address.host(), "h-slp.mnc001.mcc001.pub.3gppnetwork.org");
    EXPECT_EQ(address.port(), 7275);
    EXPECT_EQ(SuplConfig::Instance().values.setIdKind, SuplTls::kSetIdImsi);
    // Low half first, 00 01 01 reads 0,0,1,0,1,0: MCC 001, MNC 01 and the first zero of the
    // subscriber's number.
    const uint8_t defaultImsi[8] = {0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(memcmp(SuplConfig::Instance().values.setId, defaultImsi, 8), 0);
    EXPECT_NE(log.text.find("autoConfigSlp: Using default IMSI 001010000000000\n"),
              std::string::npos)
        << log.text;
    EXPECT_NE(log.text.find("SUPL: Auto SLP: h-slp.mnc001.mcc001.pub.3gppnetwork.org:7275\n"),
              std::string::npos);
    SetCfg("acSuplServer", "slp.example.test");
    SetCfg("SuplPort", "7276");
    address.autoConfigSlp(false);
    EXPECT_STREQ(address.host(), "slp.example.test");
    EXPECT_EQ(address.port(), 7276);
    address.autoConfigSlp(true);
    EXPECT_STREQ(address.host(), "h-slp.mnc001.mcc001.pub.3gppnetwork.org");
}

TEST_F(SuplTlsTest, host_mismatch_earns_one_retry_through_the_hslp) {
    SuplConfig::Values& v = SuplConfig::Instance().values;
    // The same IMSI as in the first name case, so the derived host equals the common name in the
    // hslp certificate.
    const uint8_t imsi[8] = {0x13, 0x20, 0x06, 0x21, 0x43, 0x65, 0x87, 0xF9};
    v.setIdKind = SuplTls::kSetIdImsi;
    memcpy(v.setId, imsi, sizeof(imsi));
    SetCfg("acSuplServer", "slp.example.test");
    SuplSlpAddress address;
    address.autoConfigSlp(false);

    // The configured server presents the H-SLP's certificate: mismatch.
    EXPECT_FALSE(Try("hslp", address.host()));
    ASSERT_TRUE(SuplTls::HostMismatch());
    // The call both grants the retry and switches the address to the H-SLP.
    ASSERT_TRUE(address.TakeMismatchRetry());
    EXPECT_STREQ(address.host(), "h-slp.mnc260.mcc310.pub.3gppnetwork.org");
    EXPECT_TRUE(Try("hslp", address.host()));

    // A later mismatch, even in a new session, gets no further retry.
    address.autoConfigSlp(false);
    EXPECT_FALSE(Try("hslp", address.host()));
    EXPECT_TRUE(SuplTls::HostMismatch());
    EXPECT_FALSE(address.TakeMismatchRetry());
    // A refused retry leaves the configured server in place.
    EXPECT_STREQ(address.host(), "slp.example.test");
}

}  // namespace
}  // namespace velmora
