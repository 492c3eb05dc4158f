/*
 * Drives one LxSupl10Mgr with raw octets and direct calls and checks what comes out at its edges.
 * Received PDUs go in through OnDataReceived, whole or in pieces, and come out as events or error
 * statuses in a RecordingState, which takes the place of the session states. Sent PDUs land in
 * FakeHost, where the tests decode the last one written; the same host hands out the memory blocks
 * and timers that are counted afterwards. SET id, version and hash selector have to be set before
 * the SUPL INIT or PDU that depends on them.
 */
#include "supl/engine/LxSupl10Mgr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "supl/asn/UlpCodec.h"
#include "supl/engine/LxSuplHmac.h"
#include "supl/engine/LxSuplHostView.h"
#include "supl/engine/LxSuplLog.h"
#include "supl/engine/tests/SuplTestHost.h"

namespace velmora {
namespace {

using testing::FakeAdapter;
using testing::FakeHost;
using testing::PduBuilder;
using testing::RecordingState;

class CountingOwner : public LxSuplSessionOwner {
  public:
    void OnSessionDestroyed() override { ++calls; }
    int calls = 0;
};

class MgrFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        LxSuplLog::SetSink(&host);
        mgr = std::make_unique<LxSupl10Mgr>(view, adapter, owner, &state);
        LxSuplSetId id;
        id.kind = 0;
        const uint8_t msisdn[8] = {0x64, 0x07, 0x11, 0x22, 0x33, 0x44, 0x55, 0xF6};
        std::memcpy(id.bytes, msisdn, 8);
        // Without a SET id OnSuplInit ends the session at once, as
        // supl_init_without_set_id_ends_the_session shows. Drawing the set session id here gives
        // OwnSessionId().setSessionID a value from the start, which the SUPL END test reads
        // directly.
        mgr->SetID(id);
        mgr->NewSetSessionId();
    }
    void TearDown() override {
        // The manager goes first, while host can still take what it logs. The sink points at this
        // fixture's host and has to be cleared before the fixture dies, or later log lines would
        // go to a dead object.
        mgr.reset();
        LxSuplLog::SetSink(nullptr);
    }
    void Feed(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
        mgr->OnDataReceived(bytes.data() + from, to - from);
    }

    FakeHost host;
    LxSuplHostView view{host};
    FakeAdapter adapter;
    CountingOwner owner;
    RecordingState state;
    std::unique_ptr<LxSupl10Mgr> mgr;
};

TEST_F(MgrFixture, pdu_split_over_three_reads_is_dispatched_once) {
    std::vector<uint8_t> pdu = PduBuilder::SuplPos(2, 40);
    ASSERT_GT(pdu.size(), 20u);
    Feed(pdu, 0, 1);  // only half of the length field
    Feed(pdu, 1, 10);
    EXPECT_TRUE(state.events.empty());
    Feed(pdu, 10, pdu.size());
    ASSERT_EQ(state.events, std::vector<std::string>{"POS"});
    EXPECT_TRUE(state.errors.empty());
    EXPECT_EQ(mgr->Pdu().message.msSUPLPOS.posPayLoad.payload.size(), 40u);
    EXPECT_EQ(host.liveBlocks, 0);  // the reassembly block is returned
}

// A read completes at most one PDU: bytes past its end are a fault of the
// SLP, which writes every PDU on its own.
TEST_F(MgrFixture, bytes_past_the_end_of_a_pdu_are_a_protocol_error) {
    std::vector<uint8_t> a = PduBuilder::SuplPos(2, 30);
    std::vector<uint8_t> b = PduBuilder::SuplPos(2, 50);
    std::vector<uint8_t> stream = a;
    stream.insert(stream.end(), b.begin(), b.end());
    // First read: the start of a. Second: the rest of a and the start of b.
    const size_t cut = 7;
    // The first read is octets 0 to 6 of a; the second starts at octet 7 and runs five octets into
    // b, so a is complete but the read goes on past its end.
    Feed(stream, 0, cut);
    Feed(stream, cut, a.size() + 5);
    // RecordingState notes an error twice, as a status in errors and as text such as "ERROR 10" in
    // events. Equal counts therefore mean that the events are errors alone and no message got
    // through.
    EXPECT_TRUE(state.events.size() == state.errors.size()) << "nothing dispatched";
    EXPECT_EQ(state.errors, std::vector<int>{3});
    EXPECT_EQ(host.liveBlocks, 0);
    // The next PDU, read on its own, is taken again.
    state.errors.clear();
    Feed(b, 0, b.size());
    EXPECT_TRUE(state.errors.empty());
    EXPECT_EQ(mgr->Pdu().message.msSUPLPOS.posPayLoad.payload.size(), 50u);
}

// A read that begins a PDU and runs past its length field is taken whole:
// the decoder reports both sizes and the session ends with a protocol error.
TEST_F(MgrFixture, a_read_longer_than_its_length_field_is_a_size_mismatch) {
    struct Case {
        const char* name;
        int shorterBy;  // how far the length field falls short of the read
        size_t extra;   // bytes of a next PDU after the first
    };
    const Case cases[] = {
        {"length field six short", 6, 0},
        {"length field one short", 1, 0},
        {"a whole PDU and then more", 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.errors.clear();
        state.events.clear();
        std::vector<uint8_t> pdu = PduBuilder::SuplPos(2, 40);
        // The length field is two octets, high one first: 0x0123 would be stored as 0x01, 0x23.
        // With shorterBy 6 and a PDU of n octets it says n - 6 while the read delivers n. With
        // shorterBy 0 it stays right, and the mismatch comes from the nine octets appended below,
        // which make the log line say n + 9 and n.
        const size_t field = pdu.size() - static_cast<size_t>(c.shorterBy);
        pdu[0] = static_cast<uint8_t>(field >> 8);
        pdu[1] = static_cast<uint8_t>(field);
        std::vector<uint8_t> next = PduBuilder::SuplPos(2, 30);
        pdu.insert(pdu.end(), next.begin(), next.begin() + static_cast<long>(c.extra));
        Feed(pdu, 0, pdu.size());
        ASSERT_EQ(state.errors, std::vector<int>{3});
        EXPECT_TRUE(state.events.size() == state.errors.size()) << "nothing dispatched";
        char line[64];
        snprintf(line, sizeof(line), "PDU size mismatch: %zu, %zu", pdu.size(), field);
        EXPECT_TRUE(host.Logged(line)) << line;
    }
    EXPECT_EQ(host.liveBlocks, 0);
}

// One manager goes through all the cases, so each also checks that the fault before it left
// nothing in the reassembly; a leftover octet would shift the next length field. Expected are 4
// for a null buffer, 3 for an impossible length and 5 for octets that do not decode.
TEST_F(MgrFixture, stream_faults_reach_the_state_as_errors) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool null;
        int status;
    };
    const Case cases[] = {
        {"no bytes", {}, true, 4},
        {"empty read", {}, false, 3},
        {"length field of five over two reads", {0x00}, false, -1},
        {"length field of five", {0x00, 0x05, 0x01, 0x02, 0x03}, false, 3},
        {"garbage of its own length", {0x00, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.errors.clear();
        const uint8_t none = 0;
        // data() of an empty vector may be null, which would turn the empty read into the
        // null-buffer case with its status 4. Pointing at none keeps them apart: a valid address
        // with length 0 gives 3.
        mgr->OnDataReceived(c.null            ? nullptr
                            : c.bytes.empty() ? &none
                                              : c.bytes.data(),
                            c.bytes.size());
        if (c.status < 0) {
            // A lone first octet waits for the rest of the length field.
            EXPECT_TRUE(state.errors.empty());
            // With the 0x00 already held this makes 00 05 01 02 03, the same five octets as the
            // next case. Field and octet count agree, yet the PDU is refused: five is too short
            // for a PDU, however the octets are split.
            const uint8_t rest[] = {0x05, 0x01, 0x02, 0x03};
            mgr->OnDataReceived(rest, sizeof(rest));
            ASSERT_EQ(state.errors, std::vector<int>{3});
            continue;
        }
        ASSERT_EQ(state.errors.size(), 1u);
        EXPECT_EQ(state.errors[0], c.status);
    }
    EXPECT_EQ(host.liveBlocks, 0);
}

// Ten octets are an incomplete PDU, so the manager has to ask the host for a block to keep them
// in. The failure must be reported with that very read, not once the rest has arrived.
TEST_F(MgrFixture, no_memory_for_reassembly_is_resource_shortage) {
    std::vector<uint8_t> pdu = PduBuilder::SuplPos(2, 40);
    host.failAlloc = true;
    Feed(pdu, 0, 10);
    ASSERT_EQ(state.errors, std::vector<int>{11});
}

struct VersionCase {
    const char* name;
    int configured;
    std::vector<std::vector<uint8_t>> pdus;  // fed in turn
    std::vector<std::string> events;
};

// The second argument of SuplInit is the SLP's minimum major version; a higher major version
// passes if that minimum is not above the configured one. In a version 2 session INIT 3 with
// minimum 2 passes, and then even a SUPL POS with major 7 is taken. In a version 1 session INIT 2
// with minimum 1 passes too, but the next SUPL POS with major 2 is still refused with 10.
TEST_F(MgrFixture, version_acceptance) {
    const VersionCase cases[] = {
        {"v2 takes maj 2", 2, {PduBuilder::SuplPos(2, 4)}, {"POS"}},
        {"v2 takes maj 3 with minimum 2, then any",
         2,
         {PduBuilder::SuplInit(3, 2), PduBuilder::SuplPos(7, 4)},
         {"INIT", "POS"}},
        {"v2 refuses maj 3 without minimum", 2, {PduBuilder::SuplInit(3)}, {"ERROR 10"}},
        {"v2 refuses maj 3 with minimum 3", 2, {PduBuilder::SuplInit(3, 3)}, {"ERROR 10"}},
        {"v2 refuses maj 1", 2, {PduBuilder::SuplPos(1, 4)}, {"ERROR 10"}},
        {"v1 takes maj 1", 1, {PduBuilder::SuplPos(1, 4)}, {"POS"}},
        {"v1 refuses maj 0", 1, {PduBuilder::SuplPos(0, 4)}, {"ERROR 10"}},
        {"v1 refuses maj 2 without extension", 1, {PduBuilder::SuplInit(2)}, {"ERROR 10"}},
        {"v1 takes maj 2 with minimum 1", 1, {PduBuilder::SuplInit(2, 1)}, {"INIT"}},
        {"v1 stays unconfirmed",
         1,
         {PduBuilder::SuplInit(2, 1), PduBuilder::SuplPos(2, 4)},
         {"INIT", "ERROR 10"}},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        state.events.clear();
        // An accepted version stays in effect for the manager, so each case needs a new one;
        // otherwise the case that takes major 7 would influence those after it.
        mgr = std::make_unique<LxSupl10Mgr>(view, adapter, owner, &state);
        mgr->SetVersion(c.configured, 0);
        for (const auto& pdu : c.pdus) {
            mgr->OnDataReceived(pdu.data(), pdu.size());
        }
        EXPECT_EQ(state.events, c.events);
    }
    EXPECT_TRUE(host.Logged("Unsupported version: 3"));
}

// The SUPL INIT is refused with 10, yet its slpSessionID has to be stored: the SUPL END that
// reports the refusal must name a session the SLP knows, next to the SET's own id.
TEST_F(MgrFixture, refused_version_keeps_the_slp_session_for_the_answer) {
    std::vector<uint8_t> init = PduBuilder::SuplInit(3);
    mgr->OnDataReceived(init.data(), init.size());
    ASSERT_EQ(state.errors, std::vector<int>{10});
    const ulp::SessionID& own = mgr->OwnSessionId();
    ASSERT_TRUE(own.slpSessionID.has_value());
    EXPECT_EQ(own.slpSessionID->slpId.fqdn, "slp.example.org");
    EXPECT_TRUE(own.setSessionID.has_value());
}

// A SUPL INIT opens the session, so the SLP cannot know a set session id yet. Neither 99 nor
// other.example.org comes from the fixture, so finding them in OwnSessionId() proves that the
// received identifiers replaced the own ones.
TEST_F(MgrFixture, supl_init_with_a_set_session_id_is_invalid_session) {
    ulp::UlpPdu pdu;
    pdu.version = {2, 0, 0};
    pdu.sessionID.setSessionID = PduBuilder::SetIdMsisdn(99);
    pdu.sessionID.slpSessionID = PduBuilder::SlpId("other.example.org");
    pdu.message.kind = ulp::UlpMessage::Kind::msSUPLINIT;
    std::vector<uint8_t> bytes = PduBuilder::Encode(pdu);
    mgr->OnDataReceived(bytes.data(), bytes.size());
    EXPECT_EQ(state.errors, std::vector<int>{12});
    // The SUPL END answers with the identifiers received.
    ASSERT_TRUE(mgr->OwnSessionId().setSessionID.has_value());
    EXPECT_EQ(mgr->OwnSessionId().setSessionID->sessionId, 99);
    EXPECT_EQ(mgr->OwnSessionId().slpSessionID->slpId.fqdn, "other.example.org");
}

TEST_F(MgrFixture, supl_end_must_name_our_session) {
    ulp::UlpPdu pdu;
    pdu.version = {2, 0, 0};
    pdu.sessionID.setSessionID = mgr->OwnSessionId().setSessionID;
    pdu.message.kind = ulp::UlpMessage::Kind::msSUPLEND;
    std::vector<uint8_t> good = PduBuilder::Encode(pdu);
    pdu.sessionID.setSessionID->sessionId += 1;
    std::vector<uint8_t> bad = PduBuilder::Encode(pdu);
    mgr->OnDataReceived(bad.data(), bad.size());
    EXPECT_EQ(state.errors, std::vector<int>{12});
    mgr->NewSetSessionId();
    // pdu holds a copy of the set session id. After the new draw it has to take the id again and
    // be encoded anew, or it would name the former session.
    pdu.sessionID.setSessionID = mgr->OwnSessionId().setSessionID;
    good = PduBuilder::Encode(pdu);
    mgr->OnDataReceived(good.data(), good.size());
    EXPECT_EQ(state.events.back(), "END");
}

TEST_F(MgrFixture, supl_start_carries_the_drawn_id_plus_one) {
    // SessionCounter() gives access to the counter itself, so the number can be fixed: from 6 the
    // draw yields 7, and the message carries 7 + 1 = 8.
    LxSupl10Mgr::SessionCounter() = 6;
    mgr->NewSetSessionId();
    LxSuplLocationId cell;
    cell.kind = LXSUPL_CELL_INFO_GSM;
    cell.gsm.mcc = 262;
    cell.gsm.mnc = 1;
    cell.gsm.lac = 100;
    cell.gsm.ci = 200;
    cell.gsm.nmrPresent = 1;
    cell.gsm.nmrCount = 1;
    mgr->OnSetLocationId(&cell);
    ASSERT_EQ(mgr->SendSuplStart(), 1);
    ulp::UlpPdu sent = host.LastWritten();
    ASSERT_EQ(sent.message.kind, ulp::UlpMessage::Kind::msSUPLSTART);
    EXPECT_EQ(sent.sessionID.setSessionID->sessionId, 8);
    EXPECT_FALSE(sent.sessionID.slpSessionID.has_value());
    EXPECT_EQ(sent.length, static_cast<int>(host.writes.back().size()));
    EXPECT_EQ(sent.message.msSUPLSTART.locationId.cellInfo.gsmCell.refCI, 200);
    // Without E-CID the NMR stays home.
    EXPECT_FALSE(sent.message.msSUPLSTART.locationId.cellInfo.gsmCell.nmr.has_value());
    EXPECT_TRUE(host.Logged("Sending SUPLSTART"));
}

// ver travels once: the first SUPL END takes it and the second goes without. Status 5 is below 102
// and becomes unexpectedDataValue, while 102 leaves statusCode out of the message.
TEST_F(MgrFixture, supl_end_carries_ver_once_and_status_below_102) {
    std::vector<uint8_t> init = PduBuilder::SuplInit(2);
    mgr->OnSuplInit(init.data(), init.size(), "slp.example.org");
    ASSERT_TRUE(mgr->VerPresent());
    mgr->SendSuplEnd(5);
    ulp::UlpPdu first = host.LastWritten();
    ASSERT_TRUE(first.message.msSUPLEND.ver.has_value());
    EXPECT_EQ(first.message.msSUPLEND.ver->bytes,
              std::vector<uint8_t>(mgr->Ver().begin(), mgr->Ver().end()));
    EXPECT_EQ(first.message.msSUPLEND.statusCode, ulp::StatusCode::unexpectedDataValue);
    mgr->SendSuplEnd(102);
    ulp::UlpPdu second = host.LastWritten();
    EXPECT_FALSE(second.message.msSUPLEND.ver.has_value());
    EXPECT_FALSE(second.message.msSUPLEND.statusCode.has_value());
}

// Expected values made with `openssl dgst -sha256 -hmac <host> init.bin` (and
// -sha1), init.bin holding the bytes of kInit.
const uint8_t kInit[] = {0x00, 0x1B, 0x02, 0x00, 0x00, 0x40, 0x10, 0xDE, 0xAD,
                         0xBE, 0xEF, 0x07, 0x33, 0xCD, 0x30, 0xB9, 0x64, 0xAD,
                         0x31, 0x65, 0x30, 0x91, 0x85, 0x81, 0x18, 0x00, 0x00};

struct VerCase {
    const char* host;
    bool sha256;
    LxSuplHmac::Kind kind;
    uint8_t ver[8];
};

TEST(LxSuplHmac, ver_from_the_slp_host) {
    const VerCase cases[] = {
        {"slp.example.org",
         true,
         LxSuplHmac::Kind::sha256,
         {0xae, 0x31, 0xc7, 0xaa, 0xdb, 0x90, 0x9f, 0xe1}},
        {"slp.example.org",
         false,
         LxSuplHmac::Kind::sha1,
         {0x16, 0x2d, 0x14, 0x27, 0x2d, 0xb3, 0xc4, 0xda}},
        {"10.0.0.12",
         true,
         LxSuplHmac::Kind::sha256,
         {0xa9, 0x6a, 0x5c, 0xae, 0xe7, 0x4e, 0xe3, 0x0a}},
        {"1.2.3.4", true, LxSuplHmac::Kind::hostBytes, {'1', '.', '2', '.', '3', '.', '4', 0}},
        {"ab", true, LxSuplHmac::Kind::hostBytes, {'a', 'b', 0, 0, 0, 0, 0, 0}},
        {"my_slp.example.org",
         true,
         LxSuplHmac::Kind::hostBytes,
         {'m', 'y', '_', 's', 'l', 'p', '.', 'e'}},
        {"fe80::1:2:3",
         true,
         LxSuplHmac::Kind::hostBytes,
         {'f', 'e', '8', '0', ':', ':', '1', ':'}},
        {nullptr, true, LxSuplHmac::Kind::none, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const VerCase& c : cases) {
        SCOPED_TRACE(c.host != nullptr ? c.host : "(none)");
        // ver has no defined content before the call, so ComputeVer must write all eight octets
        // itself, also for the null host, where zeros are expected.
        uint8_t ver[8];
        EXPECT_EQ(LxSuplHmac::ComputeVer(c.host, c.sha256, kInit, sizeof(kInit), ver), c.kind);
        EXPECT_EQ(std::memcmp(ver, c.ver, 8), 0);
    }
}

// LXSUPL_HASH_AUTO follows the major version, SHA-256 for 2 and SHA-1 for 1; a named hash wins
// over the version. Both settings have to precede OnSuplInit, which computes ver. These managers
// have no SET id, and ver is expected all the same.
TEST_F(MgrFixture, hash_follows_the_selector_and_the_version) {
    struct Case {
        int major;
        int32_t hash;
        bool sha256;
    };
    const Case cases[] = {{2, LXSUPL_HASH_AUTO, true},
                          {1, LXSUPL_HASH_AUTO, false},
                          {2, LXSUPL_HASH_SHA1, false},
                          {1, LXSUPL_HASH_SHA256, true}};
    for (const Case& c : cases) {
        mgr = std::make_unique<LxSupl10Mgr>(view, adapter, owner, &state);
        mgr->SetVersion(c.major, 0);
        mgr->SetHmacHash(c.hash);
        mgr->OnSuplInit(kInit, sizeof(kInit), "slp.example.org");
        uint8_t expected[8];
        LxSuplHmac::ComputeVer("slp.example.org", c.sha256, kInit, sizeof(kInit), expected);
        EXPECT_EQ(std::memcmp(mgr->Ver().data(), expected, 8), 0) << c.major << " " << c.hash;
        // A new host alone recomputes the hash over the stored SUPL INIT.
        mgr->OnSuplInit(nullptr, 0, "ab");
        EXPECT_EQ(mgr->Ver()[0], 'a');
    }
}

// The refusal is told by the return value 0 and the log; the state hears nothing. A SUPL INIT that
// is taken but ends the session for want of a SET id returns 1 instead.
TEST_F(MgrFixture, supl_init_of_2000_bytes_is_refused) {
    std::vector<uint8_t> big(2000, 0);
    EXPECT_EQ(mgr->OnSuplInit(big.data(), big.size(), "slp.example.org"), 0);
    EXPECT_TRUE(host.Logged("SUPLINIT is too big -- please ABORT"));
    EXPECT_TRUE(state.events.empty());
}

TEST_F(MgrFixture, supl_init_without_set_id_ends_the_session) {
    mgr = std::make_unique<LxSupl10Mgr>(view, adapter, owner, &state);
    std::vector<uint8_t> init = PduBuilder::SuplInit(2);
    EXPECT_EQ(mgr->OnSuplInit(init.data(), init.size(), "slp.example.org"), 1);
    EXPECT_FALSE(mgr->alive);
    EXPECT_EQ(adapter.ends, 1);
    EXPECT_TRUE(host.Logged("SUPL is not ready"));
    EXPECT_TRUE(state.events.empty());
}

// The second StartTimer arms the timer of the first again, so one creation is counted. The
// received PDU must both disarm it and give it back to the host.
TEST_F(MgrFixture, a_received_pdu_stops_the_ut_timer) {
    mgr->StartTimer(5000);
    ASSERT_TRUE(mgr->TimerHeld());
    EXPECT_EQ(host.timers.back()->armedMs, 5000u);
    mgr->StartTimer(7000);  // re-armed, same timer
    EXPECT_EQ(host.timersCreated, 1);
    std::vector<uint8_t> pdu = PduBuilder::SuplPos(2, 4);
    mgr->OnDataReceived(pdu.data(), pdu.size());
    EXPECT_FALSE(mgr->TimerHeld());
    EXPECT_EQ(host.timersDestroyed, 1);
    EXPECT_FALSE(host.timers.back()->armed);
}

TEST_F(MgrFixture, a_timer_that_does_not_arm_is_given_back) {
    // This call serves to create the timer, since armResult cannot be set before one exists. The
    // next one arms the same timer, gets 0 and must give it back: a timer held but not running
    // would look like a timeout that never comes.
    mgr->StartTimer(1);
    host.timers.back()->armResult = 0;
    mgr->StartTimer(2000);
    EXPECT_FALSE(mgr->TimerHeld());
    EXPECT_EQ(host.timersDestroyed, 1);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST_F(MgrFixture, supl_pos_init_carries_what_the_session_collected) {
    LxSuplLocationId cell;
    cell.kind = LXSUPL_CELL_INFO_WCDMA;
    cell.wcdma.uc = 0x0ABCDEF;
    cell.wcdma.measuredResultsPresent = 1;
    cell.wcdma.measuredResultsCount = 1;
    mgr->OnSetLocationId(&cell);
    LxSuplRequestedAssist none;
    mgr->OnRequestAssistanceData(&none);
    ASSERT_EQ(mgr->SendSuplPosInit(), 1);
    ulp::UlpPdu sent = host.LastWritten();
    ASSERT_EQ(sent.message.kind, ulp::UlpMessage::Kind::msSUPLPOSINIT);
    const ulp::SuplPosInit& init = sent.message.msSUPLPOSINIT;
    EXPECT_FALSE(init.requestedAssistData.has_value());  // nothing asked for
    EXPECT_FALSE(init.position.has_value());
    EXPECT_FALSE(init.ver.has_value());
    EXPECT_EQ(init.locationId.cellInfo.wcdmaCell.refUC, 0x0ABCDEFu);
    EXPECT_TRUE(init.locationId.cellInfo.wcdmaCell.measuredResultsList.has_value());

    LxSuplRequestedAssist r;
    r.referenceTimeRequested = 1;
    mgr->OnRequestAssistanceData(&r);
    LxSuplEnginePosition p;
    std::strcpy(p.utcTime, "261226201500Z");
    p.position.latitude = 52.5;
    mgr->OnPosition(&p);
    ASSERT_EQ(mgr->SendSuplPosInit(), 1);
    sent = host.LastWritten();
    ASSERT_TRUE(sent.message.msSUPLPOSINIT.requestedAssistData.has_value());
    EXPECT_TRUE(sent.message.msSUPLPOSINIT.requestedAssistData->referenceTimeRequested);
    ASSERT_TRUE(sent.message.msSUPLPOSINIT.position.has_value());
    EXPECT_EQ(sent.message.msSUPLPOSINIT.position->timestamp, "261226201500Z");
}

TEST_F(MgrFixture, the_glonass_request_travels_in_version_2_sessions_only) {
    LxSuplRequestedAssist r;
    r.referenceTimeRequested = 1;
    r.flags = LxSuplRequestedAssist::kGanssCommon;
    r.ganssCommon.ganssReferenceTime = 1;
    for (const int major : {1, 2}) {
        SCOPED_TRACE(major);
        mgr->SetVersion(major, 0);
        // The request is handed over again after each SetVersion, so both messages start from the
        // same data and the major version alone decides about the extension. In version 1 the
        // request itself still goes out.
        mgr->OnRequestAssistanceData(&r);
        ASSERT_EQ(mgr->SendSuplPosInit(), 1);
        const ulp::UlpPdu sent = host.LastWritten();
        ASSERT_TRUE(sent.message.msSUPLPOSINIT.requestedAssistData.has_value());
        EXPECT_EQ(sent.message.msSUPLPOSINIT.requestedAssistData->ver2RequestedAssistDataExtension
                      .has_value(),
                  major == 2);
    }
}

TEST_F(MgrFixture, supl_start_lists_later_cells_and_the_application) {
    LxSuplLocationId cell;
    cell.kind = LXSUPL_CELL_INFO_GSM;
    cell.gsm.ci = 1;
    mgr->OnSetLocationId(&cell);
    // Changing the record after the first call is allowed because the manager keeps a copy: refCI
    // 1 still arrives as locationId. Later cells go to multipleLocationIds, here refCI 2 as its
    // single element.
    cell.gsm.ci = 2;
    mgr->OnSetLocationId(&cell);
    LxSuplApplicationId app;
    std::strcpy(app.appProvider, "velmora");
    std::strcpy(app.appName, "nav");
    mgr->SetApplicationId(app);
    ASSERT_EQ(mgr->SendSuplStart(), 1);
    ulp::UlpPdu sent = host.LastWritten();
    const auto& ext = sent.message.msSUPLSTART.ver2SuplStartExtension;
    ASSERT_TRUE(ext.has_value());
    ASSERT_EQ(ext->multipleLocationIds->size(), 1u);
    EXPECT_EQ((*ext->multipleLocationIds)[0].locationId.cellInfo.gsmCell.refCI, 2);
    EXPECT_EQ(sent.message.msSUPLSTART.locationId.cellInfo.gsmCell.refCI, 1);
    EXPECT_EQ(ext->applicationID->appName, "nav");
}

TEST_F(MgrFixture, triggered_start_and_report) {
    // The argument asks for the periodic form, which is the one that carries reportingCap. ver
    // goes out with this message, so the SUPL REPORT further down is expected without it.
    ASSERT_EQ(mgr->SendSuplTriggeredStart(true), 1);
    ulp::UlpPdu sent = host.LastWritten();
    const ulp::SuplTriggeredStart& start = sent.message.msSUPLTRIGGEREDSTART;
    ASSERT_TRUE(start.ver.has_value());
    ASSERT_TRUE(start.reportingCap.has_value());
    EXPECT_EQ(start.reportingCap->minInt, 1);
    EXPECT_TRUE(start.reportingCap->repMode.realtime);
    EXPECT_FALSE(start.reportingCap->repMode.batch);
    EXPECT_FALSE(start.qoP.has_value());

    LxSuplEnginePosition p;
    std::strcpy(p.utcTime, "261226201500Z");
    ASSERT_EQ(mgr->SendSuplReport(&p), 1);
    sent = host.LastWritten();
    ASSERT_TRUE(sent.message.msSUPLREPORT.reportDataList.has_value());
    EXPECT_TRUE((*sent.message.msSUPLREPORT.reportDataList)[0].positionData.has_value());
    EXPECT_FALSE(sent.message.msSUPLREPORT.ver.has_value());
}

TEST_F(MgrFixture, a_message_that_does_not_encode_becomes_a_system_failure_end) {
    LxSuplApplicationId app;
    mgr->SetApplicationId(app);  // an empty provider name is outside its size
    // The result is 1 although no SUPL START was written, because a SUPL END went out in its
    // place. Log and last message are what tell the two apart.
    ASSERT_EQ(mgr->SendSuplStart(), 1);
    EXPECT_TRUE(host.Logged("Error encoding SUPL PDU"));
    ulp::UlpPdu sent = host.LastWritten();
    ASSERT_EQ(sent.message.kind, ulp::UlpMessage::Kind::msSUPLEND);
    EXPECT_EQ(sent.message.msSUPLEND.statusCode, ulp::StatusCode::systemFailure);
}

TEST_F(MgrFixture, end_session_closes_an_open_connection) {
    const struct {
        uint8_t connection;
        int closes;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}};
    for (const auto& c : cases) {
        host.connectionCloses = 0;
        // EndSession clears alive, so it is set again for each round; otherwise the check below
        // would hold from the second round on by itself. The connection is closed for 1 and 2 and
        // left alone for 0 and 3, while the adapter is told in all four rounds.
        mgr->alive = true;
        mgr->status.connection = c.connection;
        mgr->EndSession();
        EXPECT_EQ(host.connectionCloses, c.closes) << int(c.connection);
        EXPECT_FALSE(mgr->alive);
    }
    EXPECT_EQ(adapter.ends, 4);
}

}  // namespace
}  // namespace velmora
