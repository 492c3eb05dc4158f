/*
 * Drives LxSuplHalAndroid from connection set-up to close and compares the reports that come out
 * with exact lists of event codes. The fixture tests run a real select loop: the resolver maps a
 * name to the port of a local TLS server, OpenConnection starts the attempt, and RunUntilEvents
 * turns the loop until enough codes have arrived. The plain tests have no loop and call the HAL
 * directly, with null or counting timers. SuplConfig is shared by the whole process, so tests that
 * depend on it reset it around their work, and settings needed for a connection are made before
 * OpenConnection.
 */
#include "gpsd/supl/LxSuplHalAndroid.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gpsd/HalPlatf.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/supl/SuplSessionLog.h"
#include "gpsd/supl/tests/SuplEngineDouble.h"
#include "gpsd/supl/tests/TlsTestServer.h"
#include "ipc/SelectManager.h"
#include "ipc/TimerManager.h"
#include "supl/asn/UlpCodec.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

// Keeps event codes twice: `events` holds the bare codes, while `calls` mixes them with network
// events, so that a test can check the order between the two kinds.
class EventReporter : public LxSuplReporter {
  public:
    void ReportNetworkEvent(uint32_t mask, int32_t code) override {
        calls.push_back("net " + std::to_string(mask) + "," + std::to_string(code));
    }
    void SetPositioningMode(int32_t) override {}
    void ReportFixEnd(int32_t) override {}
    void ReportFixStart(int32_t) override {}
    void SetSessionKind(int32_t) override {}
    void StartNetworkSession(int32_t) override {}
    void EndNetworkActivity(uint32_t, int32_t) override {}
    int32_t GetPositioningMode() override { return 0; }
    int32_t GetSessionKind() override { return 0; }
    void OpenLogSession(const void*) override {}
    void WriteEvent(int32_t event, const char*, size_t) override {
        events.push_back(event);
        calls.push_back("event " + std::to_string(event));
    }
    // Only the length is added up, so a test can tell that bytes are missing but not that they are
    // wrong.
    void WritePdu(int32_t, const uint8_t*, size_t length) override { received += length; }
    size_t received = 0;
    std::vector<int32_t> events;
    std::vector<std::string> calls;
};

// Every SLP name resolves to a loopback port chosen by the test.
class LoopbackResolver : public ISlpResolver, public IDns {
  public:
    // The port argument is dropped, because the `ports` map alone decides where a connection goes.
    void SetFqdn(const char* host, int) override { host_ = host; }
    IDns* Resolver() override { return this; }
    // Answers before it returns, so the caller must be ready for OnResolved inside Resolve. A name
    // without an entry in `ports` gives a null address but still returns 0. The address is a local
    // variable and its pointer is good only during the callback.
    int Resolve(IDnsEvents* events) override {
        const std::string host = host_;
        asked.push_back(host);
        const auto port = ports.find(host);
        if (port == ports.end()) {
            events->OnResolved(this, nullptr);
            return 0;
        }
        DnsAddress address;
        address.host = host;
        address.port = std::to_string(port->second);
        address.address.sin_family = AF_INET;
        address.address.sin_port = htons(static_cast<uint16_t>(port->second));
        address.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        events->OnResolved(this, &address);
        return 0;
    }
    std::map<std::string, int> ports;
    std::vector<std::string> asked;

  private:
    std::string host_;
};

constexpr const char* kServer = "slp.example.test";
constexpr const char* kHslp = "h-slp.mnc260.mcc310.pub.3gppnetwork.org";

class LxSuplHalAndroidTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SuplConfig::Instance().Reset();
        ASSERT_EQ(loop_.Init(), 0);
        ASSERT_EQ(timers_.Init(), 0);
        hal_.SetReporter(&reporter_);
        hal_.SetResolver(&resolver_);
    }
    void TearDown() override { SuplConfig::Instance().Reset(); }
    static void SetCfg(const char* key, const char* value) {
        ASSERT_EQ(SuplConfig::Instance().SetCfgValue(key, value), 0) << key;
    }
    static void SetImsi() {
        SuplConfig::Values& v = SuplConfig::Instance().values;
        // Digits are stored with the low half of each octet first: 0x13, 0x20, 0x06 read 3 1 0 2 6
        // 0, which gives the mcc310 and mnc260 of kHslp. The F in the last octet fills up the odd
        // fifteenth digit.
        const uint8_t imsi[8] = {0x13, 0x20, 0x06, 0x21, 0x43, 0x65, 0x87, 0xF9};
        v.setIdKind = SuplTls::kSetIdImsi;
        memcpy(v.setId, imsi, sizeof(imsi));
    }
    // Runs the loop until the reporter saw `count` events; false when the
    // loop ran dry first.
    bool RunUntilEvents(size_t count) {
        // The limit counts passes of the loop, not time. One pass may bring several events, so
        // callers still compare the whole list afterwards.
        for (int i = 0; i < 5000 && reporter_.events.size() < count; ++i) {
            loop_.PerformOneWaitAndProcess();
        }
        return reporter_.events.size() >= count;
    }

    // loop_, timers_ and engine_ are declared before hal_, which is given pointers to them, so
    // they are built first and destroyed after it.
    SelectManager loop_{"test"};
    TimerManager timers_{&loop_};
    testing::SuplEngineDouble engine_;
    LxSuplHalAndroid hal_{&loop_, &timers_};
    EventReporter reporter_;
    LoopbackResolver resolver_;
};

// Follows the choice of server through three attempts on one HAL: a mismatch that is cured by the
// H-SLP, a mismatch that is not retried there, and a plain connection that fails to resolve. The
// attempts build on each other, so their order matters.
TEST_F(LxSuplHalAndroidTest, host_mismatch_gives_event_18_and_one_retry_through_the_hslp) {
    ASSERT_TRUE(testing::Certificates::Get().ok());
    SetCfg("tlsCertPath", testing::Certificates::Get().Path("ca.pem").c_str());
    SetCfg("acSuplServer", kServer);
    SetImsi();
    ASSERT_NE(hal_.InitEngine(&engine_), nullptr);
    EXPECT_STREQ(hal_.SlpHost(), kServer);

    {
        // The configured server shows the H-SLP's certificate; the H-SLP itself passes.
        testing::TlsServer server("hslp");
        testing::TlsServer hslp("hslp");
        // The ports must be in the map before OpenConnection, since the resolver treats a name
        // without a port as unresolved.
        resolver_.ports[kServer] = server.WaitForPort();
        resolver_.ports[kHslp] = hslp.WaitForPort();
        hal_.OpenConnection();
        ASSERT_TRUE(RunUntilEvents(4));
        EXPECT_EQ(reporter_.events, (std::vector<int32_t>{18, 12, 26, 15}));
        // One lookup for each name, in this order, shows that the single retry went to the H-SLP
        // and not back to the configured server.
        EXPECT_EQ(resolver_.asked, (std::vector<std::string>{kServer, kHslp}));
        EXPECT_TRUE(hal_.Engine()->Connected());
        hal_.CloseConnection(nullptr);
        EXPECT_EQ(reporter_.events.back(), 24) << "closed: the session end";
    }

    // A new identity chooses the configured server again; its second
    // mismatch ends the attempt without a further retry.
    reporter_.events.clear();
    resolver_.asked.clear();
    SuplSetIdRecord id;
    id.kind = SuplSetIdRecord::kImsi;
    // These are the same octets that SetImsi stored, so it is the call to SetId, not a different
    // identity value, that brings the configured server back.
    memcpy(id.value, SuplConfig::Instance().values.setId, 8);
    id.length = 8;
    hal_.SetId(id);
    EXPECT_STREQ(hal_.SlpHost(), kServer);
    testing::TlsServer again("hslp");
    // Only the configured server gets a new port. The kHslp entry still names the port of a server
    // that ended with the block above, and the check of `asked` shows that it is not looked up.
    resolver_.ports[kServer] = again.WaitForPort();
    hal_.OpenConnection();
    ASSERT_TRUE(RunUntilEvents(3));
    EXPECT_EQ(reporter_.events, (std::vector<int32_t>{18, 18, 24}));
    EXPECT_EQ(resolver_.asked, std::vector<std::string>{kServer});

    // The mismatch of that attempt does not follow a plain one.
    reporter_.events.clear();
    SetCfg("tlsEnable", "false");
    // With no ports left, the lookup yields a null address. A mismatch remembered from the attempt
    // before would show up as an 18 in the list.
    resolver_.ports.clear();
    hal_.OpenConnection();
    ASSERT_TRUE(RunUntilEvents(2));
    EXPECT_EQ(reporter_.events, (std::vector<int32_t>{14, 24}));
}

// Wakes the loop now and then, so that a stalled read shows as missing bytes
// instead of a wait without end.
class Nudge : public ITimerEvents {
  public:
    void OnTimeout() override {}
};

TEST_F(LxSuplHalAndroidTest, a_tls_record_longer_than_the_buffer_arrives_whole) {
    ASSERT_TRUE(testing::Certificates::Get().ok());
    SetCfg("tlsCertPath", testing::Certificates::Get().Path("ca.pem").c_str());
    SetCfg("acSuplServer", kServer);
    ASSERT_NE(hal_.InitEngine(&engine_), nullptr);
    testing::TlsServer server("cnonly");
    resolver_.ports[kServer] = server.WaitForPort();
    // Two full buffers and a third that is 100 bytes short, so one read cannot take it all and the
    // end does not fall on a buffer boundary. Once a TLS record has been taken off the socket, its
    // undelivered rest no longer makes the socket readable, so a reader that stopped after one
    // buffer would stall.
    const size_t size = 3 * LxSuplHalAndroid::kReceiveSize - 100;
    ASSERT_TRUE(server.Send(std::string(size, 'x')));
    hal_.OpenConnection();
    ASSERT_TRUE(RunUntilEvents(2));
    ASSERT_EQ(reporter_.events[0], 12) << "connected";
    Nudge nudge;
    // The timer ends each wait after about 10 ms, so a stall costs roughly 200 x 10 ms = 2 s
    // before the byte count is compared.
    for (int i = 0; i < 200 && reporter_.received < size; ++i) {
        timers_.Arm(&nudge, 10);
        loop_.PerformOneWaitAndProcess();
    }
    EXPECT_EQ(reporter_.received, size);
    hal_.CloseConnection(nullptr);
}

// The `ports` map stays empty, so the resolver reports a null address and no socket is needed to
// reach the failure.
TEST_F(LxSuplHalAndroidTest, unresolved_server_is_a_network_failure) {
    SetCfg("tlsEnable", "false");
    SetCfg("acSuplServer", kServer);
    ASSERT_NE(hal_.InitEngine(&engine_), nullptr);
    hal_.OpenConnection();
    ASSERT_TRUE(RunUntilEvents(2));
    EXPECT_EQ(reporter_.events, (std::vector<int32_t>{14, 24}));
}

// The timer manager as the SUPL timer sees it.
class CountingTimers : public ITimerManager {
  public:
    int32_t Arm(ITimerEvents*, int ms) override {
        armed.push_back(ms);
        return next++;
    }
    int Disarm(int32_t handle) override {
        disarmed.push_back(handle);
        return 0;
    }
    std::vector<int> armed;
    std::vector<int32_t> disarmed;
    int32_t next = 7;
};

// Runs the same expiry with and without the operator profile, with fresh objects each time.
// OnTimeout is called by hand because no loop exists to fire it.
TEST(LxSuplHalAndroid, supl_timer_expiry_times_out_or_aborts) {
    for (const bool operatorProfile : {false, true}) {
        SuplConfig::Instance().Reset();
        SuplConfig::Instance().values.SuplForOperatorProfile = operatorProfile;
        CountingTimers timers;
        testing::SuplEngineDouble engine;
        EventReporter reporter;
        LxSuplHalAndroid hal(nullptr, &timers);
        hal.SetReporter(&reporter);
        ASSERT_NE(hal.InitEngine(&engine), nullptr);
        LxSuplTimer* timer = hal.CreateTimer();
        ASSERT_EQ(timer->Arm(3000), 1);
        ASSERT_EQ(timer->Arm(4000), 1);  // a second arming replaces the first
        EXPECT_EQ(timers.armed, (std::vector<int>{3000, 4000}));
        // The first arming got handle 7 and the second 8; only 7 is cancelled. Arm itself returns
        // 1 in both cases, not the handle.
        EXPECT_EQ(timers.disarmed, std::vector<int32_t>{7});
        hal.OnTimeout();
        EXPECT_FALSE(hal.TimerArmed());
        if (operatorProfile) {
            EXPECT_TRUE(reporter.events.empty()) << "an abort without a session reports nothing";
        } else {
            EXPECT_EQ(reporter.calls, (std::vector<std::string>{"net 131072,6", "event 20"}));
        }
        // Handle 8 has already expired, so Disarm still reports success but passes nothing on to
        // the timer manager.
        EXPECT_EQ(timer->Disarm(), 1);
        EXPECT_EQ(timers.disarmed.size(), 1u) << "nothing armed, nothing to disarm";
    }
    SuplConfig::Instance().Reset();
}

TEST(LxSuplHalAndroid, changed_keys_reach_the_running_engine) {
    SuplConfig::Instance().Reset();
    testing::SuplEngineDouble engine;
    LxSuplHalAndroid hal(nullptr, nullptr);
    ASSERT_NE(hal.InitEngine(&engine), nullptr);
    LxSuplCapabilities caps;
    hal.Engine()->GetCapabilities(caps);
    EXPECT_EQ(caps.agpsSETassisted, 1);
    EXPECT_EQ(caps.prefMethod, 2);
    // Read before any change, so that the check for -1 does not depend on what the default major
    // version is.
    const int major = hal.Engine()->MajorVersion();

    // The keys are set through SetCfgValue after InitEngine, because the path from a changed key
    // to an engine already running is what is tested here.
    ASSERT_EQ(SuplConfig::Instance().SetCfgValue("arp-supl-cap-msa", "false"), 0);
    ASSERT_EQ(SuplConfig::Instance().SetCfgValue("SuplForOperatorProfile", "true"), 0);
    ASSERT_EQ(SuplConfig::Instance().SetCfgValue("arp-supl-cap-ecid", "true"), 0);
    hal.Engine()->GetCapabilities(caps);
    EXPECT_EQ(caps.agpsSETassisted, 0);
    EXPECT_EQ(caps.eCID, 1);
    EXPECT_EQ(caps.autonomousGPS, 0);
    EXPECT_EQ(caps.prefMethod, 1);

    ASSERT_EQ(SuplConfig::Instance().SetCfgValue("SuplVersion", "-1"), 0);
    EXPECT_EQ(hal.Engine()->MajorVersion(), major) << "-1 leaves the major version";
    ASSERT_EQ(SuplConfig::Instance().SetCfgValue("SuplVersion", "1"), 0);
    EXPECT_EQ(hal.Engine()->MajorVersion(), 1);
    SuplConfig::Instance().Reset();
}

TEST(LxSuplHalAndroid, location_id_is_forwarded_until_the_closing_null) {
    SuplConfig::Instance().Reset();
    testing::SuplEngineDouble engine;
    EventReporter reporter;
    LxSuplHalAndroid hal(nullptr, nullptr);
    hal.SetReporter(&reporter);
    ASSERT_NE(hal.InitEngine(&engine), nullptr);
    SuplCellDescription cell;
    cell.kind = SuplCellDescription::kGsm;
    hal.OnLocationId(&cell);
    EXPECT_TRUE(reporter.calls.empty()) << "nobody asked";

    // A fixed test cell answers at once, without the framework.
    SuplConfig::Instance().values.SuplFixedCellID = 1234;
    SuplConfig::Instance().values.SuplFixedMCC = 262;
    // Both reports arrive inside this call, as there is neither a loop nor a timer to deliver them
    // later. The closing null uses up the request, which is why the null passed in below adds
    // nothing.
    hal.RequestLocationId();
    EXPECT_EQ(reporter.calls, (std::vector<std::string>{"net 1,465", "net 1,465"}))
        << "the cell, then the null that ends the session's wait for cells";
    hal.OnLocationId(static_cast<const SuplCellDescription*>(nullptr));
    EXPECT_EQ(reporter.calls.size(), 2u) << "a later null finds no request";
    SuplConfig::Instance().Reset();
}

// SetReporter is not called here, so this checks the default. Tests that look at reports have to
// install their own reporter first.
TEST(LxSuplHalAndroid, reports_to_the_daemons_platform_callback_object) {
    LxSuplHalAndroid hal(nullptr, nullptr);
    EXPECT_EQ(hal.GetReporter(), LxGpsdInterface::Instance().GetPlatformCallbacks());
}

}  // namespace
}  // namespace velmora
