// The framework's extension calls that reach the daemon's AGPS, RIL and
// extension-channel interfaces: the platform GPS module loaded by the
// framework's test client, lxgps on the chip simulator behind it. Each call
// goes framework -> module -> pipe -> daemon; the daemon's debug log shows
// what it took, and positioning goes on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpsd/tests/FrameworkScenarioFixture.h"
#include "testsupport/ReceiverRig.h"
#include "testsupport/suplserver/SuplServer.h"
#include "testsupport/suplserver/TestCertificate.h"

namespace velmora {
namespace {

class FrameworkExtensionsScenario : public FrameworkScenario {
  protected:
    // The daemon's debug log shows each call it takes; the scenarios begin
    // once positioning runs.
    void SetUp() override {
        ASSERT_TRUE(rig_.EditConfig("HalLogLevel=\"LOG_INFO\"", "HalLogLevel=\"LOG_DEBUG\""));
        FrameworkScenario::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_FALSE(After(0, IsLocation).empty()) << "no location\n" << rig_.Diagnostics();
    }

    // Each call answered and its lines in the daemon's log; then positioning
    // goes on.
    void ExpectTaken(const std::vector<CallCase>& cases) {
        ExpectCallsTaken(cases);
        EXPECT_FALSE(After(rig_.ClientLines().size(), IsLocation).empty())
            << "positioning stopped after the calls\n"
            << rig_.Diagnostics();
        EXPECT_TRUE(rig_.DaemonRunning());
    }

    static bool IsLocation(const std::string& l) { return l.rfind("location ", 0) == 0; }
};

// A TCP listener on a loopback port of its own choosing.
class Listener {
  public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~Listener() {
        if (peer_ >= 0) {
            close(peer_);
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int port() const { return port_; }
    // Whether a peer connected within the guard.
    bool Accepted(double guardS) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(guardS * 1000)) != 1) {
            return false;
        }
        peer_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return peer_ >= 0;
    }

  private:
    int fd_ = -1;
    int peer_ = -1;
    int port_ = 0;
};

// With SUPL on the framework's data connection: an assisted start makes the
// SUPL client ask the framework for the connection. Opened, it goes to the
// SUPL server and with the subscriber the framework named; failed, the
// session gives up. Either way the session's end hands the connection back.
class FrameworkApnScenario : public FrameworkExtensionsScenario,
                             public ::testing::WithParamInterface<const char*> {
  protected:
    void Configure() override {
        ASSERT_TRUE(rig_.EditConfig("arp-supl-enable=\"true\"",
                                    "arp-supl-enable=\"true\" arp-supl-use-apn=\"true\""));
    }
};

TEST_P(FrameworkApnScenario, an_assisted_start_asks_the_framework_for_the_data_connection) {
    const std::string answer = GetParam();
    const bool opened = answer.rfind("data_conn_open", 0) == 0;
    Listener server;
    ASSERT_GT(server.port(), 0);
    const std::string port = std::to_string(server.port());
    ExpectTaken({
        {("set_server 1 127.0.0.1 " + port).c_str(),
         "set_server 0",
         {"AGpsInterfaceImpl::set_server(1, 127.0.0.1, "}},
        // A new SET identity makes the SUPL client take the configured server.
        {"set_id 1 001010123456789", "set_id", {"LxSuplEngine::SetID(4)"}},
    });
    const size_t from = rig_.ClientLines().size();
    ASSERT_EQ(Call("set_position_mode 0 1000 1"), "set_position_mode 0");
    // AGPS_TYPE_SUPL, GPS_REQUEST_AGPS_DATA_CONN
    ASSERT_FALSE(After(from, [](const std::string& l) { return l == "agps_status 1 1"; }).empty())
        << "the framework was not asked for a data connection\n"
        << rig_.Diagnostics();
    const size_t asked = rig_.ClientLines().size();
    const std::string resolved = "name=127.0.0.1, port=" + port + ")";
    if (opened) {
        ExpectTaken({{answer.c_str(),
                      "data_conn_open 0",
                      {"AGpsInterfaceImpl::data_conn_open(internet)", resolved.c_str()}}});
        EXPECT_TRUE(server.Accepted(kGuardS))
            << "the daemon did not connect to the framework's server";
    } else {
        ExpectTaken({{answer.c_str(),
                      "data_conn_failed 0",
                      {"AGpsInterfaceImpl::data_conn_failed", "LxSuplEngine::OnConnected(0)"}}});
        EXPECT_EQ(rig_.EngineLog().find(resolved), std::string::npos);
    }
    // GPS_RELEASE_AGPS_DATA_CONN
    EXPECT_FALSE(After(asked, [](const std::string& l) { return l == "agps_status 1 2"; }).empty())
        << "the data connection was not handed back\n"
        << rig_.Diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Answers, FrameworkApnScenario,
                         ::testing::Values("data_conn_open internet", "data_conn_failed"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param).substr(0, std::string(i.param).find(' '));
                         });

// The radio side's SET identities, cells and network as the framework hands
// them over: each reaches the SUPL client as its kind of record, a kind the
// SUPL client has no record for is refused, a closed data connection is
// only noted, and a new mobile network makes the daemon ask the framework
// for the subscriber's identity.
TEST_F(FrameworkExtensionsScenario, the_radio_side_s_identity_cell_and_network_reach_the_daemon) {
    const size_t from = rig_.ClientLines().size();
    ExpectTaken({
        {"set_id 2 819012345678",
         "set_id",
         {"AGpsRilInterfaceImpl::set_set_id(2, **********78)", "LxSuplEngine::SetID(1)"}},
        {"set_id 0 -",
         "set_id",
         {"AGpsRilInterfaceImpl::set_set_id(0, -)", "LxSuplEngine::SetID(7)"}},
        {"set_id 3 123", "set_id", {"Unknown SET id type 3 refused"}},
        {"ref_cell 2 244 5 0 11259375",
         "ref_cell",
         {"LXSUPL_CELL_INFO_WCDMA: mcc = 244, mnc = 5, cid = 11259375"}},
        {"data_conn_closed", "data_conn_closed 0", {"AGpsInterfaceImpl::data_conn_closed"}},
        {"network_availability 1 internet",
         "network_availability",
         {"AGpsRilInterfaceImpl::update_network_availability(1, internet)"}},
        {"network_state 1 0 0 mobile",
         "network_state",
         {"AGpsRilInterfaceImpl::update_network_state(1, 0, 0, mobile)",
          "GPSIS.OUT.agps_ril_request_setid(0x1 = 0 | AGPS_RIL_REQUEST_SETID_IMSI)"}},
    });
    // AGPS_RIL_REQUEST_SETID_IMSI, as the framework's radio side hears it.
    EXPECT_FALSE(After(from, [](const std::string& l) { return l == "request_set_id 1"; }).empty());
}

// A network-initiated SUPL message from the radio side reaches the SUPL
// client: as it came, or, inside the radio's containers, unwrapped to the
// SUPL message.
TEST_F(FrameworkExtensionsScenario, a_network_initiated_message_reaches_the_supl_client) {
    ExpectTaken({
        {"ni_message 0102030405060708",
         "ni_message",
         {"AGpsRilInterfaceImpl::ni_message(8)", "LxSuplEngine::OnNetworkRequest(",
          "BIN: 01 02 03 04 05 06 07 08 "}},
        // One container of 24 bytes whose SUPL message (length 8) starts at
        // byte 16.
        {"ni_message 00000018111111111111111111111111"
         "0008010000AABBCC",
         "ni_message",
         {"AGpsRilInterfaceImpl::ni_message(24)", "LxSuplEngine::OnNetworkRequest(",
          "BIN: 00 08 01 00 00 AA BB CC "}},
    });
}

// Another component of the framework's process sends the daemon extension
// messages over the module's channel: the daemon, which runs no extension
// code, drops them, and a caller waiting for an answer gets none in its
// time-out.
TEST_F(FrameworkExtensionsScenario, extension_messages_reach_the_daemon_which_drops_them) {
    ExpectTaken({
        {"extension 7 0102",
         "extension 0",
         {"GPSIS.INP.GPSE_MSG(7, ", "Extension message 7 dropped: no handler"}},
        {"sync_extension 8 01 500",
         "sync_extension -1",
         {"GPSIS.INP.GPSE_MSG(8, ", "Extension message 8 dropped: no handler"}},
    });
}

// A network-initiated SUPL session asking the user: the radio side hands
// the server's SUPL INIT to the framework, the daemon asks the framework to
// show the notification, and the user's answer (through the framework)
// decides: accepted, the daemon connects to the server named by the
// framework and opens the session with the INIT's hash; denied, it only
// tells the server so in its SUPL END.
struct NotificationCase {
    const char* name;
    int response;  // GPS_NI_RESPONSE_ACCEPT 1, GPS_NI_RESPONSE_DENY 2
    const char* firstFromSet;
    int endStatus;  // the SET's SUPL END status; -1: none
};

class FrameworkNiScenario : public FrameworkExtensionsScenario,
                            public ::testing::WithParamInterface<NotificationCase> {
  protected:
    void Configure() override {
        ASSERT_TRUE(cert_.ok()) << cert_.Log();
        ASSERT_TRUE(rig_.EditConfig("tlsCertPath=\"/system/etc/security/cacerts\"",
                                    "tlsCertPath=\"" + cert_.AuthorityPem() + "\""));
    }
    testsupport::TestCertificate cert_{"localhost"};
};

TEST_P(FrameworkNiScenario, the_user_s_answer_through_the_framework_decides) {
    const NotificationCase& c = GetParam();
    testsupport::ScriptedSuplOptions options;
    options.notificationType = 2;  // notification and verification
    std::unique_ptr<testsupport::ScriptedSuplServer> server(
        testsupport::ScriptedSuplServer::NetworkInitiated(
            cert_.ServerPem(), cert_.ServerKey(), testsupport::ScriptedSuplAssistance::Default(),
            "localhost", options));
    ASSERT_GT(server->Port(), 0) << server->Error();
    std::string init;
    for (uint8_t b : server->SuplInit()) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02X", b);
        init += hex;
    }
    ExpectTaken({
        {("set_server 1 localhost " + std::to_string(server->Port())).c_str(),
         "set_server 0",
         {"AGpsInterfaceImpl::set_server(1, localhost, "}},
        {"set_id 1 001010123456789", "set_id", {"LxSuplEngine::SetID(4)"}},
    });
    const size_t from = rig_.ClientLines().size();
    ASSERT_EQ(Call("ni_message " + init), "ni_message");
    const std::string notify =
        After(from, [](const std::string& l) { return l.rfind("ni_notify ", 0) == 0; });
    ASSERT_FALSE(notify.empty()) << "the framework was not asked to notify the user\n"
                                 << rig_.Diagnostics();
    int id = 0;
    unsigned type = 0;
    unsigned flags = 0;
    ASSERT_EQ(std::sscanf(notify.c_str(), "ni_notify %d %u %u", &id, &type, &flags), 3) << notify;
    EXPECT_EQ(flags, 3u) << "notify and verify";
    EXPECT_EQ(Call("ni_respond " + std::to_string(id) + " " + std::to_string(c.response)),
              "ni_respond");
    if (c.endStatus < 0) {
        // The session asks for the serving cell, which the framework's radio
        // side gives.
        ASSERT_FALSE(
            After(from, [](const std::string& l) { return l == "request_ref_location 1"; }).empty())
            << "the framework was not asked for the serving cell";
        EXPECT_EQ(Call("ref_cell 1 440 10 1234 56789"), "ref_cell");
    }
    ASSERT_TRUE(server->WaitDone(std::chrono::seconds(static_cast<int>(kGuardS))))
        << server->Error() << "\n"
        << rig_.Diagnostics();
    const std::vector<testsupport::ScriptedSuplPdu> pdus = server->Pdus();
    ASSERT_FALSE(pdus.empty()) << server->Error();
    EXPECT_FALSE(pdus[0].fromServer);
    EXPECT_EQ(pdus[0].message, c.firstFromSet) << server->Error();
    if (c.endStatus < 0) {
        EXPECT_TRUE(server->VerMatched());
        EXPECT_NE(pdus[0].xer.find("<refMCC>440</refMCC>"), std::string::npos) << pdus[0].xer;
        EXPECT_NE(pdus[0].xer.find("<refCI>56789</refCI>"), std::string::npos) << pdus[0].xer;
    } else {
        EXPECT_EQ(server->SetEndStatus(), c.endStatus);
    }
    EXPECT_TRUE(rig_.DaemonRunning());
}

INSTANTIATE_TEST_SUITE_P(Answers, FrameworkNiScenario,
                         ::testing::Values(NotificationCase{"accepted", 1, "SUPL POS INIT", -1},
                                           // consentDeniedByUser
                                           NotificationCase{"denied", 2, "SUPL END", 100}),
                         [](const ::testing::TestParamInfo<NotificationCase>& i) {
                             return std::string(i.param.name);
                         });

// The daemon asks the framework for an orbit file when a Wi-Fi network
// comes up; the framework downloads it and injects it, and the daemon
// keeps it as its orbit file. The framework's clean-up after a stop reaches
// the daemon, which keeps running for the next start.
TEST_F(FrameworkExtensionsScenario, an_orbit_file_the_framework_injects_is_kept) {
    const size_t from = rig_.ClientLines().size();
    ExpectTaken({{"network_state 1 1 0 wifi",
                  "network_state",
                  {"AGpsRilInterfaceImpl::update_network_state(1, 1, 0, wifi)"}}});
    ASSERT_FALSE(After(from, [](const std::string& l) { return l == "xtra_request"; }).empty())
        << "the framework was not asked for an orbit file";
    const std::string bytes = "orbit file\x01\x02\xff";
    std::string hex;
    for (unsigned char b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", b);
        hex += pair;
    }
    ExpectTaken({{("xtra_data " + hex).c_str(),
                  "xtra_data 0",
                  {"GpsXtraInterfaceImpl::inject_xtra_data(13)"}}});
    const std::string path = root_.path() + "/data/gps/xeo/lxo.xeo";
    std::string kept;
    for (int i = 0; i < 100 && kept != bytes; ++i) {
        std::ifstream in(path, std::ios::binary);
        kept.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        usleep(100 * 1000);
    }
    EXPECT_EQ(kept, bytes) << path;

    ASSERT_EQ(Call("stop"), "stop 0");
    const size_t at = rig_.EngineLog().size();
    ASSERT_EQ(Call("cleanup"), "cleanup");
    EXPECT_TRUE(WaitForDaemonLog(at, "GpsInterfaceImpl::cleanup()"));
    ExpectTaken({{"start", "start 0", {"GPSIS.INP.gps_start();"}}});
}

}  // namespace
}  // namespace velmora
