/*
 * Drives the engine through its public calls with a fake host, a fake adapter and a recording
 * state in place of the platform. The tests start sessions from the device side or with a SUPL
 * INIT, then compare what the engine left behind: state events, written PDUs, log lines and
 * reporter calls. The engine holds one session at a time, and a SET ID has to be given before a
 * session can run. Created and released around each fixture test, the engine must return all its
 * memory to the host.
 */
#include "supl/engine/LxSuplEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "supl/asn/UlpCodec.h"
#include "supl/engine/LxSupl10Mgr.h"
#include "supl/engine/LxSuplHmac.h"
#include "supl/engine/LxSuplLog.h"
#include "supl/engine/tests/SuplTestHost.h"

namespace velmora {
namespace {

using testing::FakeAdapter;
using testing::FakeHost;
using testing::PduBuilder;
using testing::RecordingState;

// The recording state is installed through a static setter, so it is in place before the engine
// exists and is removed after Release, before the member it points to is destroyed. The block
// count is read after Release because the engine itself counts as a block of the host.
class EngineFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        LxSupl10State::SetReady(&state);
        engine = LxSuplEngine::Create(host, adapter);
        ASSERT_NE(engine, nullptr);
    }
    void TearDown() override {
        engine->Release();
        EXPECT_EQ(host.liveBlocks, 0);
        LxSupl10State::SetReady(nullptr);
    }
    void GiveSetId() {
        LxSuplSetId id;
        id.kind = 4;
        // Fifteen digits with two to a byte, the first in the low half; the F in the last byte
        // fills the unused half.
        const uint8_t imsi[8] = {0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0xF5};
        std::memcpy(id.bytes, imsi, 8);
        engine->SetID(id);
    }
    // Returns 1 when a session was started and 0 otherwise. The assistance bits must not be 0,
    // since the engine starts nothing for an empty request.
    int Start(int32_t accuracy = 100) {
        LxSuplAssistRequest request;
        request.assistanceBits = 0x1F;
        request.horizontalAccuracy = accuracy;
        return engine->StartSuplSession(request, nullptr);
    }

    FakeHost host;
    FakeAdapter adapter;
    RecordingState state;
    LxSuplEngine* engine = nullptr;
};

TEST_F(EngineFixture, start_without_requested_assistance_starts_nothing) {
    LxSuplAssistRequest request;
    EXPECT_EQ(engine->StartSuplSession(request, nullptr), 0);
    EXPECT_FALSE(engine->HasSession());
    EXPECT_TRUE(host.Logged("LxSuplEngine::StartSuplSession(00000000)"));
}

TEST_F(EngineFixture, start_configures_the_session_and_a_second_start_is_refused) {
    GiveSetId();
    // An unsupported version is logged and ignored, so the engine stays at 2. The minor number set
    // below ends up in servind, while min remains 0.
    engine->SetVersion(3);
    EXPECT_TRUE(host.Logged("Version is not supported"));
    EXPECT_EQ(engine->MajorVersion(), 2);
    engine->SetMinorVersion(5);
    LxSuplApplicationId app;
    std::strcpy(app.appProvider, "velmora");
    std::strcpy(app.appName, "maps");
    LxSuplAssistRequest request;
    request.assistanceBits = 0x1F;
    request.horizontalAccuracy = 100;
    ASSERT_EQ(engine->StartSuplSession(request, &app), 1);
    ASSERT_TRUE(engine->HasSession());
    LxSupl10Mgr& s = *engine->Session();
    EXPECT_EQ(s.Version().maj, 2);
    EXPECT_EQ(s.Version().min, 0);
    EXPECT_EQ(s.Version().servind, 5);
    ASSERT_TRUE(s.QoP().has_value());
    // The request's 100 metres are sent as accuracy code 25, not as metres.
    EXPECT_EQ(s.QoP()->horacc, 25);
    EXPECT_EQ(s.QoP()->maxLocAge, 1);
    EXPECT_FALSE(s.QoP()->veracc.has_value());
    EXPECT_EQ(adapter.kept.assistanceBits, 0x1Fu);
    EXPECT_EQ((std::vector<std::string>{"net 64,234", "kind 1", "open"}), host.reporter.calls);

    // The refusal comes from the session that is still running; the request itself is the same as
    // one that would otherwise be accepted.
    EXPECT_EQ(Start(), 0);
    EXPECT_TRUE(host.Logged("Start session failed: another session exists"));
}

TEST_F(EngineFixture, version_one_applies_to_later_sessions) {
    GiveSetId();
    // The version has to be set before Start, because the session takes it over when it is
    // configured.
    engine->SetVersion(1);
    ASSERT_EQ(Start(), 1);
    EXPECT_EQ(engine->Session()->Version().maj, 1);
    // Version 1 capabilities carry no version-2 extension.
    EXPECT_FALSE(engine->Session()->GetCapabilities().ver2SETCapabilitiesExtension.has_value());
}

TEST_F(EngineFixture, session_ended_inside_an_event_is_gone_when_it_returns) {
    GiveSetId();
    ASSERT_EQ(Start(), 1);
    // The failed connection ends the session within this very call, so a pointer from Session()
    // must not be used after an event returns.
    engine->OnConnected(0);
    EXPECT_FALSE(engine->HasSession());
    EXPECT_EQ(host.aiding, std::vector<uint32_t>{0});
    EXPECT_EQ(adapter.ends, 1);
    size_t events = state.events.size();
    host.reporter.calls.clear();
    // With no session left, the event still reaches the reporter but no state, so the number of
    // state events must not change.
    engine->OnDisconnected();
    EXPECT_EQ(state.events.size(), events);
    EXPECT_EQ((std::vector<std::string>{"event 24", "net 131072,5"}), host.reporter.calls);
}

// The running session is told of the request and keeps its place, while the newcomer is answered
// with a SUPL END. That answer names the sender's session id and has version 1 although the SUPL
// INIT had version 2.
TEST_F(EngineFixture, supl_init_during_a_session_gets_a_busy_supl_end) {
    GiveSetId();
    ASSERT_EQ(Start(), 1);
    LxSupl10Mgr* running = engine->Session();
    std::vector<uint8_t> init = PduBuilder::SuplInit(2, {}, "h-slp.example.net");
    engine->OnNetworkRequest(init.data(), init.size(), "h-slp.example.net");
    EXPECT_EQ(engine->Session(), running);
    EXPECT_EQ(state.events, std::vector<std::string>{"REQUEST"});
    ASSERT_EQ(host.writes.size(), 1u);
    ASSERT_LE(host.writes[0].size(), 50u);
    ulp::UlpPdu end = host.LastWritten();
    ASSERT_EQ(end.message.kind, ulp::UlpMessage::Kind::msSUPLEND);
    EXPECT_EQ(end.length, static_cast<int>(host.writes[0].size()));
    EXPECT_EQ(end.version.maj, 1);
    ASSERT_TRUE(end.sessionID.slpSessionID.has_value());
    EXPECT_EQ(end.sessionID.slpSessionID->slpId.kind, ulp::SLPAddress::Kind::fqdn);
    EXPECT_EQ(end.sessionID.slpSessionID->slpId.fqdn, "h-slp.example.net");
    EXPECT_EQ(end.message.msSUPLEND.statusCode, ulp::StatusCode::unspecified);
    uint8_t ver[8];
    // The hash covers the SUPL INIT exactly as received, keyed with the host name, so the expected
    // value is computed from the same bytes and not from a decoded copy.
    LxSuplHmac::ComputeVer("h-slp.example.net", false, init.data(), init.size(), ver);
    ASSERT_TRUE(end.message.msSUPLEND.ver.has_value());
    EXPECT_EQ(end.message.msSUPLEND.ver->bytes, std::vector<uint8_t>(ver, ver + 8));
}

TEST_F(EngineFixture, undecodable_supl_init_during_a_session_is_answered_with_its_status) {
    GiveSetId();
    ASSERT_EQ(Start(), 1);
    // The first two bytes give a length of 8, which matches the array, so the message is not
    // refused for a wrong size.
    const uint8_t junk[] = {0x00, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    engine->OnNetworkRequest(junk, sizeof(junk), "slp.example.org");
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.LastWritten().message.msSUPLEND.statusCode,
              ulp::StatusCode::unexpectedDataValue);
    EXPECT_TRUE(engine->HasSession());
}

// Unlike the busy case, a privacy override writes no SUPL END: the old session sees REQUEST and
// then ABORT, and the INIT goes to a new one. The single aiding entry belongs to the session that
// was aborted.
TEST_F(EngineFixture, privacy_override_replaces_the_running_session) {
    GiveSetId();
    ASSERT_EQ(Start(), 1);
    std::vector<uint8_t> init =
        PduBuilder::SuplInit(2, {}, "slp.example.org", ulp::NotificationType::privacyOverride);
    engine->OnNetworkRequest(init.data(), init.size(), "slp.example.org");
    EXPECT_TRUE(host.writes.empty());
    ASSERT_TRUE(engine->HasSession());
    EXPECT_EQ(state.events, (std::vector<std::string>{"REQUEST", "ABORT", "INIT"}));
    EXPECT_EQ(host.aiding, std::vector<uint32_t>{0});
}

// A session that cannot be configured must not block the slot. After the refusal a normal start
// succeeds as soon as the SET ID is there.
TEST_F(EngineFixture, supl_init_before_the_set_id_frees_the_slot) {
    std::vector<uint8_t> init = PduBuilder::SuplInit(2);
    engine->OnNetworkRequest(init.data(), init.size(), "slp.example.org");
    EXPECT_FALSE(engine->HasSession());
    EXPECT_TRUE(host.Logged("lxsupl_SetID() must be called"));
    EXPECT_EQ(host.aiding, std::vector<uint32_t>{0});
    GiveSetId();
    EXPECT_EQ(Start(), 1);
}

TEST_F(EngineFixture, network_request_starts_a_session_with_the_supl_init) {
    GiveSetId();
    std::vector<uint8_t> init = PduBuilder::SuplInit(2);
    engine->OnNetworkRequest(init.data(), init.size(), "slp.example.org");
    ASSERT_TRUE(engine->HasSession());
    EXPECT_EQ(state.events, std::vector<std::string>{"INIT"});
    EXPECT_TRUE(engine->Session()->VerPresent());
    // Kind 2 marks a session begun by the network; one started from the device reports kind 1.
    EXPECT_EQ(host.reporter.sessionKind, 2);
    // A new host name alone only recomputes the hash.
    engine->OnNetworkRequest(nullptr, 0, "ab");
    EXPECT_EQ(engine->Session()->Ver()[0], 'a');
    EXPECT_EQ(state.events.size(), 1u);
}

TEST_F(EngineFixture, failed_session_allocation_is_reported) {
    GiveSetId();
    // Set after SetUp has made the engine, so it is the session's allocation that fails.
    host.failAlloc = true;
    EXPECT_EQ(Start(), 0);
    EXPECT_TRUE(host.Logged("Start session failed"));
    host.failAlloc = false;
}

TEST_F(EngineFixture, set_location_id_reports_validity) {
    engine->SetLocationId(nullptr);
    EXPECT_TRUE(host.Logged("LxSuplEngine::SetLocationId(invalid)"));
    LxSuplLocationId cell;
    cell.kind = LXSUPL_CELL_INFO_GSM;
    engine->SetLocationId(&cell);
    // Null does not erase the stored cell. The first null is reported as invalid because nothing
    // was stored yet, this one as valid because the GSM cell is still held.
    engine->SetLocationId(nullptr);
    EXPECT_EQ((std::vector<std::string>{"net 131072,465", "net 1,465", "net 1,465"}),
              host.reporter.calls);
}

// No session exists here, so these reports do not depend on one. The list is cleared before each
// row because the rows share one reporter.
TEST_F(EngineFixture, platform_events_feed_the_reporter) {
    const struct {
        const char* name;
        std::function<void(LxSuplEngine&)> call;
        std::vector<std::string> calls;
    } cases[] = {
        {"connected", [](LxSuplEngine& e) { e.OnConnected(1); }, {"net 1,285", "event 15"}},
        {"not connected", [](LxSuplEngine& e) { e.OnConnected(0); }, {"net 131072,5", "event 16"}},
        {"time-out", [](LxSuplEngine& e) { e.OnTimeout(nullptr); }, {"net 131072,6", "event 20"}},
    };
    for (const auto& c : cases) {
        host.reporter.calls.clear();
        c.call(*engine);
        EXPECT_EQ(host.reporter.calls, c.calls) << c.name;
    }
}

TEST_F(EngineFixture, network_request_picks_the_log_mode_from_the_method) {
    GiveSetId();
    LxSuplCapabilities msaOnly;
    msaOnly.agpsSETBased = 0;
    engine->SetCapabilities(&msaOnly);
    EXPECT_TRUE(host.Logged("PosTechnology: MSA autonomous"));
    ulp::UlpPdu pdu;
    pdu.version = {2, 0, 0};
    pdu.sessionID.slpSessionID = PduBuilder::SlpId("slp.example.org");
    pdu.message.kind = ulp::UlpMessage::Kind::msSUPLINIT;
    // The network prefers a SET-based fix while the SET has just declared that it cannot do one,
    // and the log line must show both.
    pdu.message.msSUPLINIT.posMethod = ulp::PosMethod::agpsSETbasedpref;
    std::vector<uint8_t> init = PduBuilder::Encode(pdu);
    engine->OnNetworkRequest(init.data(), init.size(), "slp.example.org");
    EXPECT_TRUE(host.Logged("MSB preferred/Both; capMSB=0"));
    std::string pduCall = "pdu 1," + std::to_string(init.size());
    // Other reporter calls surround this one, so the list is searched for the PDU entry with its
    // size instead of being compared as a whole.
    bool found = false;
    for (const auto& call : host.reporter.calls) {
        found = found || call == pduCall;
    }
    EXPECT_TRUE(found);
}

// Kept outside the fixture, whose SetUp requires that Create succeeds.
TEST(LxSuplEngineCreate, allocation_failure_gives_null) {
    FakeHost host;
    FakeAdapter adapter;
    host.failAlloc = true;
    EXPECT_EQ(LxSuplEngine::Create(host, adapter), nullptr);
}

}  // namespace
}  // namespace velmora
