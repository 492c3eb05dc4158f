/*
 * Runs whole SUPL sessions through the real states, from the first request or SUPL INIT to the end
 * of the session. Helpers build the SLP's messages, encode them and feed them to the manager; the
 * answers are decoded from the PDUs FakeHost collected, and EngineDouble records what the session
 * asked of the positioning engine. A session advances in a fixed order: start, connection, cells
 * with position and assistance request, then the SUPL POS exchange and SUPL END. Skipping a step
 * in a helper leaves the session waiting in an earlier state. Timer values differ for each of the
 * three timers, so an armed timer can be told by its duration.
 */
#include "supl/engine/LxSupl10States.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "supl/asn/RrlpCodec.h"
#include "supl/asn/UlpCodec.h"
#include "supl/engine/LxSupl10Mgr.h"
#include "supl/engine/LxSuplEngine.h"
#include "supl/engine/LxSuplHostView.h"
#include "supl/engine/LxSuplLog.h"
#include "supl/engine/tests/SuplTestHost.h"

namespace velmora {
namespace {

using testing::FakeAdapter;
using testing::FakeHost;
using testing::PduBuilder;
using Kind = ulp::UlpMessage::Kind;

// The positioning engine as the session reaches it.
class EngineDouble : public FakeAdapter {
  public:
    void RequestPosition(int method, const LxSuplQoP*) override {
        positionRequests.push_back(method);
    }
    void RequestAiding(int) override { ++aidingRequests; }
    // endStatus separates three outcomes: -2 means no report was made, -1 a report without a
    // status, and anything else is the status itself. The pointers are evaluated during the call
    // and not kept.
    void lxcb_supl_ReportFromSuplEnd(const LxSuplEnginePosition* p, const int* status) override {
        ++endReports;
        endStatus = status != nullptr ? *status : -1;
        endHadPosition = p != nullptr;
    }
    void RequestMeasurement(const LxSuplMethod& m) override { methods.push_back(m); }
    void InjectReferenceTime(const LxSuplReferenceTime& t) override { referenceTimes.push_back(t); }
    void InjectUtcModel(const LxSuplUtcModel&) override { ++utcModels; }
    void InjectGlonassNavigationModel(const LxSuplGlonassNavModel&) override { ++glonassOrbits; }
    void InjectGlonassUtcModel(const LxSuplGlonassUtcModel& u) override { glonassUtc.push_back(u); }
    int glonassOrbits = 0;
    std::vector<LxSuplGlonassUtcModel> glonassUtc;
    std::vector<int> positionRequests;
    int aidingRequests = 0, endReports = 0, endStatus = -2, utcModels = 0;
    bool endHadPosition = false;
    std::vector<LxSuplMethod> methods;
    std::vector<LxSuplReferenceTime> referenceTimes;
};

class Owner : public LxSuplSessionOwner {
  public:
    void OnSessionDestroyed() override {}
};

// The accuracy is filled in whatever the kind. The SET-based request delivers it to the engine as
// 20, while for msAssisted the engine is expected to see accuracyPresent 0. ref comes back as the
// reference number of the answer.
rrlp::PDU MeasureRequest(int ref, rrlp::MethodType::Kind kind) {
    rrlp::PDU pdu;
    pdu.referenceNumber = ref;
    pdu.component.kind = rrlp::RRLPComponent::Kind::msrPositionReq;
    pdu.component.msrPositionReq.positionInstruct.methodType.kind = kind;
    pdu.component.msrPositionReq.positionInstruct.methodType.accuracy = 20;
    pdu.component.msrPositionReq.positionInstruct.measureResponseTime = 4;
    return pdu;
}

// EXPECT is used here and in the decoder because an ASSERT needs a function that returns void.
// After a failure the test goes on with whatever was produced.
std::vector<uint8_t> EncodeRrlp(const rrlp::PDU& pdu) {
    std::vector<uint8_t> out;
    EXPECT_EQ(rrlp::encodeRrlpPdu(pdu, out), uper::UperError::none);
    return out;
}

rrlp::PDU DecodeRrlp(const std::vector<uint8_t>& bytes) {
    rrlp::PDU pdu;
    EXPECT_EQ(rrlp::decodeRrlpPdu(bytes.data(), bytes.size(), pdu), uper::UperError::none);
    return pdu;
}

class SessionFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        LxSuplLog::SetSink(&host);
        Renew();
    }
    // A fresh session with a known SET and its own timer values.
    void Renew() {
        // Clearing the writes makes Written() speak of the new session. Log lines, engine records
        // and host counters are not cleared, so tests that loop over cases reset those they count.
        // The old manager is destroyed before the new one is built; assigning directly would have
        // both alive for a moment.
        host.writes.clear();
        mgr.reset();
        mgr = std::make_unique<LxSupl10Mgr>(view, engine, owner, LxSupl10States::Ready());
        LxSuplSetId id;
        const uint8_t msisdn[8] = {0x64, 0x07, 0x11, 0x22, 0x33, 0x44, 0x55, 0xF6};
        std::memcpy(id.bytes, msisdn, 8);
        mgr->SetID(id);
        // Three different durations make the timers distinguishable: 11000 is seen after SUPL
        // START and SUPL TRIGGERED START, 12000 after SUPL POS INIT and 13000 once a position
        // request has been answered.
        mgr->SetTimers(11000, 12000, 13000);
    }
    void TearDown() override {
        mgr.reset();
        LxSuplLog::SetSink(nullptr);
    }

    // The SLP's message in this session, with the identifiers the SET uses.
    void FromSlp(ulp::UlpMessage message, int maj = 2) {
        // OwnSessionId() has both identifiers once a SUPL INIT or SUPL RESPONSE has brought the
        // SLP's. Before that the SLP's part has to be put in by hand, as SlpResponse does.
        ulp::UlpPdu pdu;
        pdu.version = {maj, 0, 0};
        pdu.sessionID = mgr->OwnSessionId();
        pdu.message = std::move(message);
        std::vector<uint8_t> bytes = PduBuilder::Encode(pdu);
        mgr->OnDataReceived(bytes.data(), bytes.size());
    }
    // This message is the first to carry the SLP's identifier in a SET-initiated session, so it is
    // set here explicitly and the SET's own part is copied back from the manager.
    void SlpResponse(ulp::PosMethod method) {
        ulp::UlpMessage m;
        m.kind = Kind::msSUPLRESPONSE;
        m.msSUPLRESPONSE.posMethod = method;
        ulp::UlpPdu pdu;
        pdu.version = {2, 0, 0};
        pdu.sessionID.setSessionID = mgr->OwnSessionId().setSessionID;
        pdu.sessionID.slpSessionID = PduBuilder::SlpId("slp.example.org");
        pdu.message = m;
        std::vector<uint8_t> bytes = PduBuilder::Encode(pdu);
        mgr->OnDataReceived(bytes.data(), bytes.size());
    }
    void SlpPos(const rrlp::PDU& rrlp, int maj = 2) {
        ulp::UlpMessage m;
        m.kind = Kind::msSUPLPOS;
        m.msSUPLPOS.posPayLoad.kind = ulp::PosPayLoad::Kind::rrlpPayload;
        m.msSUPLPOS.posPayLoad.payload = EncodeRrlp(rrlp);
        FromSlp(m, maj);
    }
    void SlpEnd() {
        ulp::UlpMessage m;
        m.kind = Kind::msSUPLEND;
        FromSlp(m);
    }
    // A null record marks the end of the cell list. After OnConnected this is the call that brings
    // out SUPL START in a SET-initiated session.
    void Cell(bool then_null = true) {
        LxSuplLocationId cell;
        cell.kind = LXSUPL_CELL_INFO_GSM;
        cell.gsm.mcc = 262;
        cell.gsm.mnc = 1;
        cell.gsm.lac = 100;
        cell.gsm.ci = 200;
        mgr->OnSetLocationId(&cell);
        if (then_null) {
            mgr->OnSetLocationId(nullptr);
        }
    }
    // A SUPL INIT carries the SLP's identifier alone; a set session id in it would be refused. A
    // failed ASSERT leaves this helper but not the test that called it, so later failures may be
    // mere consequences.
    void NetworkInit(const ulp::SuplInit& init, int maj = 2) {
        ulp::UlpPdu pdu;
        pdu.version = {maj, 0, 0};
        pdu.sessionID.slpSessionID = PduBuilder::SlpId("slp.example.org");
        pdu.message.kind = Kind::msSUPLINIT;
        pdu.message.msSUPLINIT = init;
        std::vector<uint8_t> bytes = PduBuilder::Encode(pdu);
        ASSERT_EQ(mgr->OnSuplInit(bytes.data(), bytes.size(), "slp.example.org"), 1);
    }
    // SET-initiated up to the SUPL POS INIT.
    void SetInitiatedToPosInit(ulp::PosMethod method, int maj = 2) {
        // Calling SetVersion without need would undo the capabilities a test has set beforehand,
        // as the_slp_method_is_checked_against_the_set_capabilities does. That test keeps version
        // 2 and so skips this branch.
        if (maj != mgr->Version().maj) {
            mgr->SetVersion(maj, 0);  // which sets the default capabilities again
        }
        ASSERT_EQ(mgr->OnRequest(), 1);
        mgr->OnConnected(1);
        Cell();
        ASSERT_EQ(Written(), Kind::msSUPLSTART);
        ulp::UlpMessage m;
        m.kind = Kind::msSUPLRESPONSE;
        m.msSUPLRESPONSE.posMethod = method;
        ulp::UlpPdu pdu;
        pdu.version = {maj, 0, 0};
        pdu.sessionID.setSessionID = mgr->OwnSessionId().setSessionID;
        pdu.sessionID.slpSessionID = PduBuilder::SlpId("slp.example.org");
        pdu.message = m;
        std::vector<uint8_t> bytes = PduBuilder::Encode(pdu);
        mgr->OnDataReceived(bytes.data(), bytes.size());
        ASSERT_STREQ(mgr->State()->Name(), "LxSupl10StateWait4InitInformation");
        // The cells sent for SUPL START do not count for SUPL POS INIT: this state collects anew.
        // It takes the cell list, the position and the answer about assistance, where null says
        // that none is requested, before the message is written.
        Cell();
        LxSuplEnginePosition fix;
        fix.position.latitude = 48.1;
        fix.position.longitude = 11.5;
        mgr->OnPosition(&fix);
        mgr->OnRequestAssistanceData(nullptr);
        ASSERT_EQ(Written(), Kind::msSUPLPOSINIT);
    }
    Kind Written() const {
        return host.writes.empty() ? Kind::unknown : host.LastWritten().message.kind;
    }
    // -1: a SUPL END without statusCode; -2: the last message is no SUPL END.
    int EndStatus() const {
        if (Written() != Kind::msSUPLEND) {
            return -2;
        }
        const auto& code = host.LastWritten().message.msSUPLEND.statusCode;
        return code ? static_cast<int>(*code) : -1;
    }
    const char* StateName() const { return mgr->State()->Name(); }
    // Looks at the timer created last and requires that it is still armed, so a timer stopped or
    // given back does not match even if its duration does.
    bool TimerArmedWith(uint32_t ms) const {
        return !host.timers.empty() && host.timers.back()->armed &&
               host.timers.back()->armedMs == ms;
    }
    rrlp::PDU SentRrlp() const {
        ulp::UlpPdu last = host.LastWritten();
        EXPECT_EQ(last.message.kind, Kind::msSUPLPOS);
        return DecodeRrlp(last.message.msSUPLPOS.posPayLoad.payload);
    }

    FakeHost host;
    LxSuplHostView view{host};
    EngineDouble engine;
    Owner owner;
    std::unique_ptr<LxSupl10Mgr> mgr;
};

// The request asks at once for both the connection and the cells. SUPL START goes out when both
// are there and arms UT1; since the SLP can be reached by then, the timeout is reported with
// status 1 before the session ends.
TEST_F(SessionFixture, ut1_expiry_waiting_for_the_response_sends_system_failure) {
    ASSERT_EQ(mgr->OnRequest(), 1);
    EXPECT_STREQ(StateName(), "LxSupl10StateWait4ConnectionSI");
    EXPECT_EQ(host.connectionRequests, 1);
    EXPECT_EQ(host.locationRequests, 1);
    mgr->OnConnected(1);
    Cell();
    EXPECT_EQ(Written(), Kind::msSUPLSTART);
    EXPECT_TRUE(TimerArmedWith(11000));
    mgr->OnTimeout();
    EXPECT_EQ(EndStatus(), 1);
    EXPECT_STREQ(StateName(), "LxSupl10StateEndSession");
    EXPECT_FALSE(mgr->alive);
    EXPECT_EQ(engine.ends, 1);
}

TEST_F(SessionFixture, before_the_connection_a_timeout_is_an_unexpected_event) {
    ASSERT_EQ(mgr->OnRequest(), 1);
    mgr->OnTimeout();
    EXPECT_TRUE(host.Logged("Unexpected message 'OnTimeout' in 'LxSupl10StateWait4ConnectionSI'"));
    EXPECT_TRUE(host.writes.empty());  // not connected: nothing to tell the SLP
    EXPECT_STREQ(StateName(), "LxSupl10StateEndSession");
}

TEST_F(SessionFixture, a_failed_connection_ends_without_a_message) {
    ASSERT_EQ(mgr->OnRequest(), 1);
    mgr->OnConnected(0);
    EXPECT_TRUE(host.writes.empty());
    EXPECT_STREQ(StateName(), "LxSupl10StateEndSession");
}

// Null in OnPosition means that the engine has no position. Even while the SUPL RESPONSE is still
// awaited this ends the session with status 1, and the SLP is told.
TEST_F(SessionFixture, late_position_waiting_for_the_response_ends_with_system_failure) {
    ASSERT_EQ(mgr->OnRequest(), 1);
    mgr->OnConnected(1);
    Cell();
    mgr->OnPosition(nullptr);
    EXPECT_EQ(EndStatus(), 1);
}

// The SET-based method and E-CID lead on to collecting. The others end with a status of their own:
// 7 for a method that is not supported, 6 for noPosition and 5 for one that makes no sense in a
// response. aFLT is switched on below, so the 7 does not come from a capability that is off.
TEST_F(SessionFixture, response_pos_methods) {
    struct Case {
        ulp::PosMethod method;
        int status;  // -2: the session goes on
    };
    const Case cases[] = {
        {ulp::PosMethod::agpsSETbased, -2},
        {ulp::PosMethod::ecid, -2},
        {ulp::PosMethod::aflt, 7},
        {ulp::PosMethod::noPosition, 6},
        {ulp::PosMethod::ver2HistoricalDataRetrieval, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.method));
        Renew();
        LxSuplCapabilities caps;
        caps.aFLT = 1;
        mgr->SetCapabilities(caps);
        ASSERT_EQ(mgr->OnRequest(), 1);
        mgr->OnConnected(1);
        Cell();
        SlpResponse(c.method);
        if (c.status == -2) {
            EXPECT_STREQ(StateName(), "LxSupl10StateWait4InitInformation");
            EXPECT_EQ(mgr->posMethod, c.method);
        } else {
            EXPECT_EQ(EndStatus(), c.status);
            EXPECT_STREQ(StateName(), "LxSupl10StateEndSession");
        }
    }
}

TEST_F(SessionFixture, set_initiated_version_2_runs_to_supl_end) {
    SetInitiatedToPosInit(ulp::PosMethod::agpsSETbased);
    EXPECT_EQ(engine.positionRequests, std::vector<int>{1});
    EXPECT_EQ(engine.aidingRequests, 1);
    EXPECT_TRUE(host.LastWritten().message.msSUPLPOSINIT.position.has_value());
    EXPECT_TRUE(TimerArmedWith(12000));

    // The SLP's request carries assistance; the engine receives it first.
    rrlp::PDU request = MeasureRequest(3, rrlp::MethodType::Kind::msBased);
    rrlp::GPSAssistData gps;
    rrlp::ReferenceTime time;
    time.gpsWeek = 321;
    time.gpsTOW23b = 4000;
    gps.controlHeader.referenceTime = time;
    gps.controlHeader.utcModel = rrlp::UTCModel{};
    request.component.msrPositionReq.gpsAssistData = gps;
    size_t before = host.writes.size();
    SlpPos(request);
    ASSERT_EQ(engine.referenceTimes.size(), 1u);
    EXPECT_EQ(engine.referenceTimes[0].gpsWeek, 321);
    EXPECT_EQ(engine.utcModels, 1);
    // The kind msBased reaches the engine as method 2, with the accuracy from the request. The
    // write count taken before SlpPos then shows that receiving assistance together with a request
    // sends no acknowledgement of its own.
    ASSERT_EQ(engine.methods.size(), 1u);
    EXPECT_EQ(engine.methods[0].method, 2);
    EXPECT_EQ(engine.methods[0].accuracy, 20);
    EXPECT_EQ(host.writes.size(), before);  // nothing to answer until the fix

    // The fix closes the open request: the answer must repeat reference number 3 so that the SLP
    // can match it, and carries locationInfo because the SET computed the position.
    LxSuplLocationInfo info;
    info.fixType = 1;
    info.position.latitude = 48.1;
    mgr->OnReportLocationInfo(info);
    rrlp::PDU answer = SentRrlp();
    EXPECT_EQ(answer.referenceNumber, 3);
    ASSERT_EQ(answer.component.kind, rrlp::RRLPComponent::Kind::msrPositionRsp);
    EXPECT_TRUE(answer.component.msrPositionRsp.locationInfo.has_value());
    // Version 2 waits in the same state with UT3 running.
    EXPECT_STREQ(StateName(), "LxSupl10StateWait4_SUPL_POS");
    EXPECT_TRUE(TimerArmedWith(13000));
    EXPECT_TRUE(host.Logged("Arming UT3(13000)"));

    SlpEnd();
    EXPECT_STREQ(StateName(), "LxSupl10StateEndSession");
    EXPECT_EQ(engine.endReports, 1);
    // SlpEnd sends no statusCode, so the engine gets a null status, which the double records as
    // -1. The initial -2 would mean that no report came.
    EXPECT_EQ(engine.endStatus, -1);
    EXPECT_EQ(engine.ends, 1);
}

// After the answer a version 1 session leaves the SUPL POS state, while version 2 stays there for
// further requests. UT3 runs in either case, and its expiry ends the session with status 1.
TEST_F(SessionFixture, version_1_waits_for_supl_end_in_its_own_state) {
    SetInitiatedToPosInit(ulp::PosMethod::agpsSETbased, 1);
    SlpPos(MeasureRequest(1, rrlp::MethodType::Kind::msBasedPref), 1);
    LxSuplLocationInfo info;
    mgr->OnReportLocationInfo(info);
    EXPECT_EQ(Written(), Kind::msSUPLPOS);
    EXPECT_STREQ(StateName(), "LxSupl10StateWait4_SUPL_END");
    EXPECT_TRUE(TimerArmedWith(13000));
    mgr->OnTimeout();
    EXPECT_EQ(EndStatus(), 1);
}

// Status 5 stands for a payload too short to be read, 8 for a kind that is not handled. A list
// fails as a whole if one element is too short: {1, 2, 3} is followed by {4}, and the result is 5.
// An extension that has LPP but not the TIA-801 list counts as not handled.
TEST_F(SessionFixture, supl_pos_payload_faults) {
    struct Case {
        const char* name;
        ulp::PosPayLoad payload;
        int status;
    };
    ulp::PosPayLoad shortRrlp;
    shortRrlp.payload = {0x01};
    ulp::PosPayLoad rrc;
    rrc.kind = ulp::PosPayLoad::Kind::rrcPayload;
    rrc.payload = {0x01, 0x02};
    ulp::PosPayLoad shortElement;
    shortElement.kind = ulp::PosPayLoad::Kind::ver2PosPayLoadExtension;
    shortElement.ver2PosPayLoadExtension.tia801Payload =
        std::vector<std::vector<uint8_t>>{{1, 2, 3}, {4}};
    ulp::PosPayLoad lppOnly;
    lppOnly.kind = ulp::PosPayLoad::Kind::ver2PosPayLoadExtension;
    lppOnly.ver2PosPayLoadExtension.lPPPayload = std::vector<std::vector<uint8_t>>{{1, 2, 3}};
    const Case cases[] = {
        {"rrlp of one octet", shortRrlp, 5},
        {"rrc", rrc, 8},
        {"list with a one-octet element", shortElement, 5},
        {"extension without the list", lppOnly, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        SetInitiatedToPosInit(ulp::PosMethod::agpsSETbased);
        ulp::UlpMessage m;
        m.kind = Kind::msSUPLPOS;
        m.msSUPLPOS.posPayLoad = c.payload;
        FromSlp(m);
        EXPECT_EQ(EndStatus(), c.status);
        EXPECT_STREQ(StateName(), "LxSupl10StateEndSession");
    }
}

// The set session id is right and the SLP's differs, so the comparison has to cover both parts.
// The request is otherwise valid; an empty engine.methods shows that the check comes before the
// payload is used.
TEST_F(SessionFixture, supl_pos_of_another_session_is_invalid_session) {
    SetInitiatedToPosInit(ulp::PosMethod::agpsSETbased);
    ulp::UlpPdu pdu;
    pdu.version = {2, 0, 0};
    pdu.sessionID = mgr->OwnSessionId();
    pdu.sessionID.slpSessionID = PduBuilder::SlpId("other.example.org");
    pdu.message.kind = Kind::msSUPLPOS;
    pdu.message.msSUPLPOS.posPayLoad.payload =
        EncodeRrlp(MeasureRequest(1, rrlp::MethodType::Kind::msBased));
    std::vector<uint8_t> bytes = PduBuilder::Encode(pdu);
    mgr->OnDataReceived(bytes.data(), bytes.size());
    EXPECT_EQ(EndStatus(), 12);
    EXPECT_TRUE(engine.methods.empty());
}

// SUPL RESPONSE was already taken on the way to SUPL POS INIT. A second one is well formed and
// names the right session, so status 2 can come from the state alone.
TEST_F(SessionFixture, a_ulp_message_out_of_turn_ends_with_unexpected_message) {
    SetInitiatedToPosInit(ulp::PosMethod::agpsSETbased);
    ulp::UlpMessage m;
    m.kind = Kind::msSUPLRESPONSE;
    FromSlp(m);
    EXPECT_EQ(EndStatus(), 2);
}

// The connection has to be up first, since without it no SUPL END is written. The same OnAbort
// then yields 100 in a session the SET started and 0 in one started by the network.
TEST_F(SessionFixture, abort_status_depends_on_who_started_the_session) {
    ASSERT_EQ(mgr->OnRequest(), 1);
    mgr->OnConnected(1);
    mgr->OnAbort();
    EXPECT_EQ(EndStatus(), 100);

    Renew();
    ulp::SuplInit init;
    init.posMethod = ulp::PosMethod::agpsSETbased;
    NetworkInit(init);
    mgr->OnConnected(1);
    mgr->OnAbort();
    EXPECT_EQ(EndStatus(), 0);
}

// Network-initiated sessions that end as soon as the connection is up.
TEST_F(SessionFixture, network_initiated_endings) {
    struct Case {
        const char* name;
        ulp::PosMethod method;
        std::optional<ulp::NotificationType> notification;
        ulp::SLPMode mode;
        int verification;  // -1 none given, 0 refused, 1 accepted
        bool cell;         // a location id record before the end of the list
        int status;        // -1 without statusCode
    };
    using N = ulp::NotificationType;
    const Case cases[] = {
        {"notification only, no position", ulp::PosMethod::noPosition, N::notificationOnly,
         ulp::SLPMode::proxy, -1, false, -1},
        {"no notification, no position", ulp::PosMethod::noPosition, std::nullopt,
         ulp::SLPMode::proxy, -1, false, -1},
        {"verification refused", ulp::PosMethod::noPosition, N::notificationAndVerficationAllowedNA,
         ulp::SLPMode::proxy, 0, false, 100},
        {"verification granted, no position", ulp::PosMethod::noPosition,
         N::notificationAndVerficationDeniedNA, ulp::SLPMode::proxy, 1, false, 101},
        {"refused with a position method", ulp::PosMethod::agpsSETbased,
         N::notificationAndVerficationAllowedNA, ulp::SLPMode::proxy, 0, true, 100},
        {"non-proxy", ulp::PosMethod::agpsSETbased, std::nullopt, ulp::SLPMode::nonProxy, -1, true,
         13},
        {"no location id", ulp::PosMethod::agpsSETbased, std::nullopt, ulp::SLPMode::proxy, -1,
         false, 9},
    };
    for (const Case& c : cases) {
        // Connection and collected information may arrive in either order and must give the same
        // ending. If the information comes first, the outcome has to be kept until OnConnected, as
        // nothing can be sent before. For example, a refusal is remembered and goes out as status
        // 100 when the connection stands.
        for (bool connectFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (connectFirst ? ", connected first" : ""));
            host.notifications = 0;
            Renew();
            ulp::SuplInit init;
            init.posMethod = c.method;
            init.sLPMode = c.mode;
            if (c.notification) {
                ulp::Notification n;
                n.notificationType = *c.notification;
                init.notification = n;
            }
            NetworkInit(init);
            EXPECT_STREQ(StateName(), "LxSupl10StateWait4ConnectionAndVerification");
            EXPECT_EQ(host.notifications, c.notification ? 1 : 0);
            if (connectFirst) {
                mgr->OnConnected(1);
            }
            // Without a position method no cells are awaited, so none are delivered. With one, a
            // list that is closed while empty is itself a result: it leads to status 9.
            if (c.method != ulp::PosMethod::noPosition) {
                if (c.cell) {
                    Cell();
                } else {
                    mgr->OnSetLocationId(nullptr);
                }
            }
            if (c.verification >= 0) {
                mgr->OnVerificationResponse(c.verification);
            }
            if (!connectFirst) {
                EXPECT_TRUE(host.writes.empty());  // nothing before the connection
                mgr->OnConnected(1);
            }
            EXPECT_EQ(EndStatus(), c.status);
            EXPECT_STREQ(StateName(), "LxSupl10StateEndSession");
        }
    }
}

TEST_F(SessionFixture, network_initiated_set_assisted_runs_through_assistance_to_supl_end) {
    ulp::SuplInit init;
    init.posMethod = ulp::PosMethod::agpsSETassisted;
    NetworkInit(init);
    // The SLP computes the position: none is asked of the engine.
    EXPECT_TRUE(engine.positionRequests.empty());
    EXPECT_EQ(engine.aidingRequests, 1);
    mgr->OnConnected(1);
    Cell();
    EXPECT_TRUE(host.writes.empty());  // the assistance request is still open
    // Null closes the assistance request as the last open item. For a SET-assisted method no
    // position is awaited, so connection, cells and this call are enough for SUPL POS INIT.
    mgr->OnRequestAssistanceData(nullptr);
    ASSERT_EQ(Written(), Kind::msSUPLPOSINIT);
    EXPECT_TRUE(host.LastWritten().message.msSUPLPOSINIT.ver.has_value());
    EXPECT_FALSE(host.LastWritten().message.msSUPLPOSINIT.position.has_value());

    rrlp::PDU assistance;
    assistance.referenceNumber = 2;
    assistance.component.kind = rrlp::RRLPComponent::Kind::assistanceData;
    rrlp::GPSAssistData gps;
    gps.controlHeader.referenceTime = rrlp::ReferenceTime{};
    assistance.component.assistanceData.gpsAssistData = gps;
    // Assistance without a position request is acknowledged at once with assistanceDataAck. The
    // session then waits for more, and UT3 must not run until a request has been answered.
    SlpPos(assistance);
    EXPECT_EQ(engine.referenceTimes.size(), 1u);
    EXPECT_EQ(SentRrlp().component.kind, rrlp::RRLPComponent::Kind::assistanceDataAck);
    // More is expected in a network-initiated session: no UT3 yet.
    EXPECT_STREQ(mgr->Rrlp().StateName(), "LxRrlpStateWait4More");
    EXPECT_FALSE(host.Logged("Arming UT3"));

    SlpPos(MeasureRequest(4, rrlp::MethodType::Kind::msAssisted));
    ASSERT_EQ(engine.methods.size(), 1u);
    EXPECT_EQ(engine.methods[0].method, 1);
    // msAssisted hands no accuracy on, although MeasureRequest fills one in. The answer further
    // down carries measurements instead of a location, since the SLP does the computing.
    EXPECT_EQ(engine.methods[0].accuracyPresent, 0);
    LxSuplGpsMeasurements measurements;
    measurements.setCount = 1;
    measurements.sets[0].satCount = 1;
    measurements.sets[0].sats[0].satelliteID = 12;
    mgr->OnReportGpsMeasurements(measurements);
    rrlp::PDU answer = SentRrlp();
    ASSERT_TRUE(answer.component.msrPositionRsp.gpsMeasureInfo.has_value());
    EXPECT_EQ(
        answer.component.msrPositionRsp.gpsMeasureInfo->gpsMsrSetList[0].gpsMsrList[0].satelliteID,
        12);
    EXPECT_TRUE(TimerArmedWith(13000));

    ulp::UlpMessage end;
    end.kind = Kind::msSUPLEND;
    ulp::Position position;
    position.positionEstimate.latitude = 1000;
    end.msSUPLEND.position = position;
    // The enumerator unspecified arrives at the engine as status 0, which is different from the -1
    // of a SUPL END without statusCode. The position in the message is passed on as well.
    end.msSUPLEND.statusCode = ulp::StatusCode::unspecified;
    FromSlp(end);
    EXPECT_STREQ(StateName(), "LxSupl10StateEndSession");
    EXPECT_EQ(engine.endReports, 1);
    EXPECT_TRUE(engine.endHadPosition);
    EXPECT_EQ(engine.endStatus, 0);
}

class TriggeredFixture : public SessionFixture {
  protected:
    // A network-initiated SET-based session of the given trigger type up to
    // its SUPL TRIGGERED START.
    void ToTriggeredStart(ulp::TriggerType type) {
        ulp::SuplInit init;
        init.posMethod = ulp::PosMethod::agpsSETbased;
        ulp::Ver2SuplInitExtension ext;
        ext.triggerType = type;
        init.ver2SuplInitExtension = ext;
        NetworkInit(init);
        mgr->OnConnected(1);
        Cell();
        mgr->OnPosition(&fix);
        mgr->OnRequestAssistanceData(nullptr);
        ASSERT_EQ(Written(), Kind::msSUPLTRIGGEREDSTART);
        EXPECT_EQ(host.LastWritten().message.msSUPLTRIGGEREDSTART.reportingCap.has_value(),
                  type == ulp::TriggerType::periodic);
        EXPECT_TRUE(TimerArmedWith(11000));
    }
    void TriggeredResponse(const ulp::TriggerParams& params) {
        ulp::UlpMessage m;
        m.kind = Kind::msSUPLTRIGGEREDRESPONSE;
        m.msSUPLTRIGGEREDRESPONSE.posMethod = ulp::PosMethod::agpsSETbased;
        m.msSUPLTRIGGEREDRESPONSE.triggerParams = params;
        FromSlp(m);
    }
    // Converts degrees to the integer scale of the protocol, 2^23 steps for 90 degrees of latitude
    // and 2^24 for 360 degrees of longitude. 48.105 becomes 4483711 and 11.5 becomes 535939.
    // Rounding matters because a plain cast would cut towards zero and move the centre.
    static ulp::CircularArea Circle(double latitude, double longitude, int radius) {
        ulp::CircularArea c;
        c.coordinate.latitude = static_cast<int>(std::lround(latitude * 8388608.0 / 90));
        c.coordinate.longitude = static_cast<int>(std::lround(longitude * 16777216.0 / 360));
        c.radius = radius;
        return c;
    }
    std::vector<Kind> WrittenKinds() const {
        std::vector<Kind> kinds;
        for (const auto& bytes : host.writes) {
            ulp::UlpPdu pdu;
            ulp::decodeUlpPdu(bytes.data(), bytes.size(), pdu);
            kinds.push_back(pdu.message.kind);
        }
        return kinds;
    }
    LxSuplEnginePosition fix = [] {
        LxSuplEnginePosition p;
        p.position.latitude = 48.1;
        p.position.longitude = 11.5;
        return p;
    }();
};

TEST_F(TriggeredFixture, area_event_with_a_target_circle_reports_and_ends) {
    ToTriggeredStart(ulp::TriggerType::areaEvent);
    ulp::TriggerParams params;
    params.kind = ulp::TriggerParams::Kind::areaEventParams;
    params.areaEventParams.areaEventType = ulp::AreaEventType::insideArea;
    ulp::GeographicTargetArea area;
    // The fix lies at latitude 48.1 and the same longitude, 0.005 degrees from the centre. At
    // about 111 km for a degree that is some 560 m, well within the radius of 1000, so insideArea
    // holds.
    area.circularArea = Circle(48.105, 11.5, 1000);
    params.areaEventParams.geographicTargetAreaList = std::vector<ulp::GeographicTargetArea>{area};
    TriggeredResponse(params);
    ASSERT_EQ(Written(), Kind::msSUPLPOSINIT);

    SlpPos(MeasureRequest(1, rrlp::MethodType::Kind::msBased));
    LxSuplLocationInfo info;
    mgr->OnReportLocationInfo(info);
    EXPECT_STREQ(StateName(), "LxSupl10StateWait4_SUPL_REPORT");
    EXPECT_EQ(engine.positionRequests.size(), 2u);  // once collecting, once for the report
    mgr->OnPosition(&fix);

    ulp::UlpMessage report;
    report.kind = Kind::msSUPLREPORT;
    FromSlp(report);
    std::vector<Kind> kinds = WrittenKinds();
    // Guards the subtraction below: size() is unsigned, and with fewer than two messages
    // kinds.size() - 2 would wrap to a huge index. The SET's SUPL REPORT has to stand directly
    // before its SUPL END, which carries no statusCode.
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[kinds.size() - 2], Kind::msSUPLREPORT);
    EXPECT_EQ(EndStatus(), -1);
    EXPECT_STREQ(StateName(), "LxSupl10StateEndSession");
}

// Cell() reports mobile country code 262, and the lists are compared with that. Inside 262 and
// outside 228 hold and are reported; inside 228 does not. leavingArea with 262 is not reported
// either, as the SET is still in the area. Reported or not, the session ends without a statusCode,
// so the search for SUPL REPORT is what tells the cases apart.
TEST_F(TriggeredFixture, area_id_lists_are_evaluated_once_collection_is_done) {
    struct Case {
        ulp::AreaEventType type;
        int mcc;
        bool reported;
    };
    const Case cases[] = {
        {ulp::AreaEventType::insideArea, 262, true},
        {ulp::AreaEventType::insideArea, 228, false},
        {ulp::AreaEventType::outsideArea, 228, true},
        {ulp::AreaEventType::leavingArea, 262, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mcc);
        Renew();
        ToTriggeredStart(ulp::TriggerType::areaEvent);
        ulp::TriggerParams params;
        params.kind = ulp::TriggerParams::Kind::areaEventParams;
        params.areaEventParams.areaEventType = c.type;
        ulp::AreaId areaId;
        areaId.gSMAreaId.refMCC = c.mcc;
        ulp::AreaIdList list;
        list.areaIdSet = {areaId};
        params.areaEventParams.areaIdLists = std::vector<ulp::AreaIdList>{list};
        TriggeredResponse(params);
        EXPECT_STREQ(StateName(), "LxSupl10StateWait4InitInformation");
        Cell();
        mgr->OnPosition(&fix);
        mgr->OnRequestAssistanceData(nullptr);
        std::vector<Kind> kinds = WrittenKinds();
        bool reported = std::find(kinds.begin(), kinds.end(), Kind::msSUPLREPORT) != kinds.end();
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(EndStatus(), -1);
        EXPECT_STREQ(StateName(), "LxSupl10StateEndSession");
    }
}

// The periodic trigger has a collecting state of its own and needs cells, position and assistance
// request again. With the last one still open the newest message remains SUPL TRIGGERED START; the
// null that closes it brings out SUPL POS INIT.
TEST_F(TriggeredFixture, periodic_trigger_collects_then_positions) {
    ToTriggeredStart(ulp::TriggerType::periodic);
    ulp::TriggerParams params;
    params.kind = ulp::TriggerParams::Kind::periodicParams;
    params.periodicParams.numberOfFixes = 5;
    TriggeredResponse(params);
    EXPECT_STREQ(StateName(), "LxSupl10StateWait4PeriodicTrigger");
    Cell();
    mgr->OnPosition(&fix);
    EXPECT_EQ(Written(), Kind::msSUPLTRIGGEREDSTART);  // the assistance request is open
    mgr->OnRequestAssistanceData(nullptr);
    EXPECT_EQ(Written(), Kind::msSUPLPOSINIT);
    EXPECT_STREQ(StateName(), "LxSupl10StateWait4_SUPL_POS");
}

// The two faults are of different kinds. Area event parameters that name no area give status 3. In
// the second half the set session id is off by 7, which gives 12, the same status as for a SUPL
// POS of another session.
TEST_F(TriggeredFixture, triggered_response_faults) {
    ToTriggeredStart(ulp::TriggerType::areaEvent);
    ulp::TriggerParams params;
    params.kind = ulp::TriggerParams::Kind::areaEventParams;
    TriggeredResponse(params);  // neither areas nor area ids
    EXPECT_TRUE(host.Logged("Unsupported areaEventParams"));
    EXPECT_EQ(EndStatus(), 3);

    Renew();
    ToTriggeredStart(ulp::TriggerType::periodic);
    ulp::UlpPdu pdu;
    pdu.version = {2, 0, 0};
    pdu.sessionID = mgr->OwnSessionId();
    pdu.sessionID.setSessionID->sessionId += 7;
    pdu.message.kind = Kind::msSUPLTRIGGEREDRESPONSE;
    std::vector<uint8_t> bytes = PduBuilder::Encode(pdu);
    mgr->OnDataReceived(bytes.data(), bytes.size());
    EXPECT_EQ(EndStatus(), 12);
    EXPECT_STREQ(StateName(), "LxSupl10StateEndSession");
}

TEST_F(SessionFixture, the_slp_method_is_checked_against_the_set_capabilities) {
    using K = rrlp::MethodType::Kind;
    struct Case {
        const char* name;
        bool assisted, based;
        K kind;
        int method;  // 0: refused
    };
    const Case cases[] = {
        {"based preferred, assisted only", true, false, K::msBasedPref, 1},
        {"assisted preferred, based only", false, true, K::msAssistedPref, 2},
        {"assisted preferred, both", true, true, K::msAssistedPref, 1},
        {"assisted, based only", false, true, K::msAssisted, 0},
        {"based, assisted only", true, false, K::msBased, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        engine.methods.clear();
        LxSuplCapabilities caps;
        caps.agpsSETassisted = c.assisted;
        caps.agpsSETBased = c.based;
        // Has to come after Renew, which builds a new manager, and before the session starts. The
        // SUPL RESPONSE is then given a method that fits these capabilities, so the refusal under
        // test comes from the RRLP request and not earlier.
        mgr->SetCapabilities(caps);
        SetInitiatedToPosInit(c.based ? ulp::PosMethod::agpsSETbased
                                      : ulp::PosMethod::agpsSETassisted);
        SlpPos(MeasureRequest(1, c.kind));
        // A strict kind the SET lacks is answered with methodNotSupported in a SUPL POS, and the
        // session goes on. A preferred kind falls back to the method the SET has: for msBasedPref
        // with assisted only, Rrlp().Method() is 1, while the engine is still given 2, the kind
        // that was asked for.
        if (c.method == 0) {
            EXPECT_TRUE(engine.methods.empty());
            rrlp::PDU answer = SentRrlp();
            ASSERT_TRUE(answer.component.msrPositionRsp.locationError.has_value());
            EXPECT_EQ(answer.component.msrPositionRsp.locationError->locErrorReason,
                      rrlp::LocErrorReason::methodNotSupported);
        } else {
            ASSERT_EQ(engine.methods.size(), 1u);
            EXPECT_EQ(mgr->Rrlp().Method(), c.method);
            // The engine is told the kind of measurement the SLP asked for.
            EXPECT_EQ(engine.methods[0].method,
                      c.kind == K::msBased || c.kind == K::msBasedPref ? 2 : 1);
        }
    }
}

TEST_F(SessionFixture, ganss_assistance_is_injected_for_glonass_only) {
    SetInitiatedToPosInit(ulp::PosMethod::agpsSETbased);
    rrlp::GANSSSatelliteElement sat;
    sat.ganssClockModel.kind = rrlp::GANSSClockModel::Kind::glonassClockModel;
    sat.ganssOrbitModel.kind = rrlp::GANSSOrbitModel::Kind::glonassECEF;
    rrlp::GANSSNavModel nav;
    nav.ganssSatelliteList = {sat};
    rrlp::GANSSGenericAssistDataElement qzss;
    qzss.ganssID = 2;
    qzss.ganssNavigationModel = nav;
    // Copying the element leaves ganssID as the one difference, 2 for QZSS and 3 for GLONASS.
    // Clock and orbit model are of the GLONASS kind in both, so the id must decide about the
    // injection and not the type of the model.
    rrlp::GANSSGenericAssistDataElement glonass = qzss;
    glonass.ganssID = 3;
    rrlp::GANSSAssistData ganss;
    ganss.ganssGenericAssistDataList = std::vector<rrlp::GANSSGenericAssistDataElement>{qzss};
    rrlp::Rel7AssistanceDataExtension ext;
    ext.ganssAssistData = ganss;
    rrlp::PDU pdu;
    pdu.referenceNumber = 1;
    pdu.component.kind = rrlp::RRLPComponent::Kind::assistanceData;
    pdu.component.assistanceData.rel7AssistanceDataExtension = ext;
    SlpPos(pdu);
    EXPECT_TRUE(host.Logged("Received QZSS Navigation Model"));
    EXPECT_EQ(engine.glonassOrbits, 0);

    (*pdu.component.assistanceData.rel7AssistanceDataExtension->ganssAssistData
          ->ganssGenericAssistDataList)[0] = glonass;
    // Goes out with the same reference number 1 as before and is processed anew. The count rises
    // from 0 to 1, all of it due to the GLONASS element.
    SlpPos(pdu);
    EXPECT_TRUE(host.Logged("Received GLONASS Navigation Model"));
    EXPECT_EQ(engine.glonassOrbits, 1);
}

// The release 8 additions travel through the codec: the GLONASS UTC model
// reaches the adapter, the others are logged.
TEST_F(SessionFixture, release_8_ganss_additions_arrive_and_the_glonass_utc_model_is_injected) {
    SetInitiatedToPosInit(ulp::PosMethod::agpsSETbased);
    rrlp::GANSSAddUTCModel utc;
    utc.kind = rrlp::GANSSAddUTCModel::Kind::utcModel3;
    utc.utcModel3.nA = 1200;
    utc.utcModel3.tauC = -12345;
    utc.utcModel3.b1 = 100;
    utc.utcModel3.b2 = -5;
    utc.utcModel3.kp = uper::BitString::fromValue(1, 2);
    rrlp::GANSSAuxiliaryInformation aux;
    aux.kind = rrlp::GANSSAuxiliaryInformation::Kind::ganssID3;
    aux.elements = {{2, uper::BitString::fromValue(1, 3), -7}, {5, uper::BitString::fromValue(3, 3), 6}};
    rrlp::GANSSGenericAssistDataElement glonass;
    glonass.ganssID = 3;
    glonass.ganssAddUTCModel = utc;
    glonass.ganssAuxiliaryInfo = aux;
    rrlp::GANSSGenericAssistDataElement qzss;
    qzss.ganssID = 2;
    qzss.sbasID = 1;
    // QZSS gets the very same UTC model as GLONASS and stands first in the list. If the session
    // injected by model type, two records would arrive, or the first would come from the wrong
    // system; one is expected.
    qzss.ganssAddUTCModel = utc;
    rrlp::GANSSCommonAssistData common;
    common.ganssAddIonosphericModel.emplace().ionoModel.alfa0 = 12;
    common.ganssEarthOrientParam.emplace().deltaUT1 = -1000;
    rrlp::GANSSAssistData ganss;
    ganss.ganssCommonAssistData = common;
    ganss.ganssGenericAssistDataList = std::vector<rrlp::GANSSGenericAssistDataElement>{qzss, glonass};
    rrlp::Rel7AssistanceDataExtension ext;
    ext.ganssAssistData = ganss;
    rrlp::PDU pdu;
    pdu.referenceNumber = 1;
    pdu.component.kind = rrlp::RRLPComponent::Kind::assistanceData;
    pdu.component.assistanceData.rel7AssistanceDataExtension = ext;
    SlpPos(pdu);
    // Each addition must survive encoding and decoding to be logged, so these lines cover the
    // codec as well as the session. All but the GLONASS UTC model stop at the log.
    for (const char* line :
         {"Received GANSS Add Ionospheric Model", "Received GANSS Earth Orientation Param",
          "Received QZSS sbasID", "Received QZSS Add UTC Model", "Received GLONASS Add UTC Model",
          "Received GLONASS Auxiliary Info"}) {
        EXPECT_TRUE(host.Logged(line)) << line;
    }
    ASSERT_EQ(engine.glonassUtc.size(), 1u) << "GLONASS only";
    const LxSuplGlonassUtcModel& u = engine.glonassUtc[0];
    // utcModel3 arrives as type 2. b1 with b2 and kp are optional parts with presence flags of
    // their own, and since they were sent, the flags must be 1. The negative tauC and b2 show that
    // signs are kept; kp is the value 1 of a two-bit string.
    EXPECT_EQ(u.type, 2u);
    EXPECT_EQ(u.nA, 1200);
    EXPECT_EQ(u.tauC, -12345);
    EXPECT_EQ(u.b1b2Present, 1);
    EXPECT_EQ(u.b1, 100);
    EXPECT_EQ(u.b2, -5);
    EXPECT_EQ(u.kpPresent, 1);
    EXPECT_EQ(u.kp, 1);
}

// The ready state is shared by the whole process, so it is cleared first to be independent of
// tests that ran earlier. Constructing an engine fills the empty place with
// LxSupl10States::Ready(); a state set by someone else is left alone. Each engine lives in its own
// block and is gone before the next step.
TEST(LxSupl10States, the_engine_object_installs_them_unless_another_ready_state_is_set) {
    FakeHost host;
    FakeAdapter adapter;
    LxSupl10State::SetReady(nullptr);
    {
        LxSuplEngine engine(host, adapter);
        EXPECT_EQ(LxSupl10State::Ready(), LxSupl10States::Ready());
    }
    testing::RecordingState other;
    LxSupl10State::SetReady(&other);
    {
        LxSuplEngine engine(host, adapter);
        EXPECT_EQ(LxSupl10State::Ready(), &other);
    }
    // other and host are local to this test. Both shared pointers have to be cleared before they
    // go out of scope, or the next session and the next log line would use dead objects.
    LxSupl10State::SetReady(nullptr);
    LxSuplLog::SetSink(nullptr);
}

}  // namespace
}  // namespace velmora
