/*
 * Calls the AGPS extension through its function table, as the framework does, and from the SUPL
 * side, with recorders at both ends. Requests for a data connection go out through the status
 * callback, and the framework's answers come back as calls on the SUPL link. The extension keeps
 * its callbacks once init has run, so the checks without them must come first in the same test.
 */
#include "gpsd/AGpsInterfaceImpl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpsd/GpsInterfaceImpl.h"
#include "gpsd/SuplConfig.h"

namespace velmora {
namespace {

// Keeps the calls as text in the order they came, so one comparison covers order, count and
// result.
class RecordingSupl : public IAGpsSuplLink {
  public:
    void OpenConnection() override { calls.push_back("open"); }
    void OnConnected(int result) override {
        calls.push_back("connected " + std::to_string(result));
    }
    std::vector<std::string> calls;
};

// Global because the callback is a plain function pointer without a context argument.
std::vector<AGpsStatus> g_statuses;
void OnStatus(AGpsStatus* status) {
    g_statuses.push_back(*status);
}

// The extension is process-wide: one test walks it from before init to after.
TEST(AGpsInterfaceImpl, data_connection_before_and_after_init) {
    RecordingSupl supl;
    AGpsInterfaceImpl& agps = AGpsInterfaceImpl::Instance();
    agps.SetSupl(&supl);
    const AGpsInterface* table = AGpsInterfaceImpl::Table();
    // A 4-byte size and five 4-byte function pointers make 24, the layout of a 32-bit build.
    ASSERT_EQ(table->size, 24u);

    // Without the framework's callbacks the session sees a failed connection
    // at once, and an opened one still reaches the SUPL adapter.
    agps.RequestDataConnection();
    agps.ReleaseDataConnection();
    EXPECT_EQ(table->data_conn_open("internet"), 0);
    // The request yields "connected 0" and the opening "open"; the release in between adds
    // nothing.
    EXPECT_EQ(supl.calls, (std::vector<std::string>{"connected 0", "open"}));

    static AGpsCallbacks callbacks{};
    callbacks.status_cb = &OnStatus;
    table->init(&callbacks);
    supl.calls.clear();
    agps.RequestDataConnection();
    agps.ReleaseDataConnection();
    ASSERT_EQ(g_statuses.size(), 2u);
    EXPECT_EQ(g_statuses[0].size, 12u);
    EXPECT_EQ(g_statuses[0].type, AGPS_TYPE_SUPL);
    EXPECT_EQ(g_statuses[0].status, GPS_REQUEST_AGPS_DATA_CONN);
    EXPECT_EQ(g_statuses[0].ipaddr, 0u);
    EXPECT_EQ(g_statuses[1].status, GPS_RELEASE_AGPS_DATA_CONN);
    // With callbacks set, the session hears nothing until the framework reports back.
    EXPECT_TRUE(supl.calls.empty());

    EXPECT_EQ(table->data_conn_failed(), 0);
    EXPECT_EQ(table->data_conn_closed(), 0);
    // The failure is passed on as result 0, while the closing adds no call.
    EXPECT_EQ(supl.calls, std::vector<std::string>{"connected 0"});
    // The recorder is a local object, so the process-wide extension must let go of it.
    agps.SetSupl(nullptr);
}

TEST(AGpsInterfaceImpl, set_server_takes_supl_servers_only) {
    SuplConfig::Instance().Reset();
    const AGpsInterface* table = AGpsInterfaceImpl::Table();
    // An ignored server type still returns 0, so the stored values have to be checked.
    EXPECT_EQ(table->set_server(AGPS_TYPE_C2K, "c2k.example.test", 1234), 0);
    EXPECT_STREQ(SuplConfig::Instance().values.acSuplServer, "");
    EXPECT_EQ(SuplConfig::Instance().values.SuplPort, 7275);

    // The name has 205 characters, of which the first 127 are kept.
    const std::string longName = std::string(200, 'a') + ".test";
    EXPECT_EQ(table->set_server(AGPS_TYPE_SUPL, longName.c_str(), 7276), 0);
    EXPECT_EQ(std::string(SuplConfig::Instance().values.acSuplServer), longName.substr(0, 127));
    EXPECT_EQ(SuplConfig::Instance().values.SuplPort, 7276);
    EXPECT_EQ(table->set_server(AGPS_TYPE_SUPL, nullptr, 1), 0);
    EXPECT_EQ(SuplConfig::Instance().values.SuplPort, 7276) << "no host, no change";
    SuplConfig::Instance().Reset();
}

TEST(AGpsInterfaceImpl, offered_as_the_agps_extension) {
    EXPECT_EQ(GpsInterfaceImpl::Instance().get_extension("agps"), AGpsInterfaceImpl::Table());
}

}  // namespace
}  // namespace velmora
