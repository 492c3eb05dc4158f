/*
 * Implements the host, the recording session state and the PDU builder that tests of the SUPL
 * manager run against. What the manager asks of the host ends up in counters and lists that a test
 * reads back, while switches such as failAlloc steer what the host answers. Session callbacks are
 * stored as text in order of arrival and may call back into the manager. The builder works the
 * other way round: it fills a PDU in memory and returns the encoded bytes.
 */
#include "supl/engine/tests/SuplTestHost.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "supl/asn/UlpCodec.h"
#include "supl/engine/LxSupl10Mgr.h"

namespace velmora::testing {

FakeHost::~FakeHost() {
    for (FakeTimer* t : timers) {
        delete t;
    }
}

void* FakeHost::MemAlloc(size_t size) {
    if (failAlloc) {
        return nullptr;
    }
    // Counted only past the failAlloc exit, so liveBlocks is back at 0 once every block handed out
    // has returned through MemFree.
    ++liveBlocks;
    return std::malloc(size);
}

void FakeHost::MemFree(void* block) {
    if (block != nullptr) {
        --liveBlocks;
    }
    std::free(block);
}

void FakeHost::Log(int, uint32_t, const char* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof(line), format, args);
    lines.emplace_back(line);
}

void FakeHost::Assert(const char* text) {
    // Throwing keeps the no-return promise of the declaration and lets a test catch the assertion.
    throw std::runtime_error(text);
}

LxSuplTimer* FakeHost::CreateTimer() {
    ++timersCreated;
    timers.push_back(new FakeTimer);
    return timers.back();
}

void FakeHost::DestroyTimer(LxSuplTimer*) {
    // The timer object lives on until the host is destroyed, so a test can still read its state
    // after the engine has given it up.
    ++timersDestroyed;
}

bool FakeHost::Logged(const std::string& text) const {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

ulp::UlpPdu FakeHost::LastWritten() const {
    ulp::UlpPdu pdu;
    // Without a write the caller gets a default PDU, so a test should check that writes is not
    // empty first.
    if (!writes.empty()) {
        ulp::decodeUlpPdu(writes.back().data(), writes.back().size(), pdu);
    }
    return pdu;
}

int RecordingState::OnRequest(LxSupl10Mgr& m) {
    events.emplace_back("REQUEST");
    if (requestResult != 0) {
        m.NewSetSessionId();
    }
    return requestResult;
}

void RecordingState::OnConnected(LxSupl10Mgr& m, int result) {
    events.emplace_back("CONNECTED " + std::to_string(result));
    // A result of 0 is the failed connection here; other results leave the session open.
    if (result == 0 && endOnFailedConnect) {
        m.EndSession();
    }
}

void RecordingState::OnAbort(LxSupl10Mgr& m) {
    events.emplace_back("ABORT");
    if (endOnAbort) {
        m.EndSession();
    }
}

void RecordingState::OnError(LxSupl10Mgr&, int status) {
    events.emplace_back("ERROR " + std::to_string(status));
    errors.push_back(status);
}

ulp::SlpSessionID PduBuilder::SlpId(const std::string& fqdn) {
    ulp::SlpSessionID id;
    id.sessionID = {0xDE, 0xAD, 0xBE, 0xEF};
    id.slpId.kind = ulp::SLPAddress::Kind::fqdn;
    id.slpId.fqdn = fqdn;
    return id;
}

ulp::SetSessionID PduBuilder::SetIdMsisdn(int sessionId) {
    ulp::SetSessionID id;
    id.sessionId = sessionId;
    id.setId.kind = ulp::SETId::Kind::msisdn;
    id.setId.msisdn = {0x64, 0x07, 0x11, 0x22, 0x33, 0x44, 0x55, 0xF6};
    return id;
}

std::vector<uint8_t> PduBuilder::Encode(ulp::UlpPdu pdu) {
    std::vector<uint8_t> out;
    if (ulp::encodeUlpPdu(pdu, out) != uper::UperError::none) {
        throw std::runtime_error("test PDU does not encode");
    }
    // setUlpLength works on the finished buffer, so it has to follow the encoding.
    ulp::setUlpLength(out);
    return out;
}

std::vector<uint8_t> PduBuilder::SuplInit(int maj, std::optional<int> minimumMajor,
                                          const std::string& fqdn, ulp::NotificationType type) {
    ulp::UlpPdu pdu;
    pdu.version = {maj, 0, 0};
    pdu.sessionID.slpSessionID = SlpId(fqdn);
    pdu.message.kind = ulp::UlpMessage::Kind::msSUPLINIT;
    pdu.message.msSUPLINIT.posMethod = ulp::PosMethod::agpsSETbased;
    // Both optional parts are set only on demand: SuplInit(1) gives version 1.0.0 with neither,
    // SuplInit(1, 2) adds the extension with minimumMajorVersion 2.
    if (type != ulp::NotificationType::noNotificationNoVerification) {
        ulp::Notification n;
        n.notificationType = type;
        pdu.message.msSUPLINIT.notification = n;
    }
    if (minimumMajor) {
        ulp::Ver2SuplInitExtension ext;
        ext.minimumMajorVersion = *minimumMajor;
        pdu.message.msSUPLINIT.ver2SuplInitExtension = ext;
    }
    return Encode(pdu);
}

std::vector<uint8_t> PduBuilder::SuplPos(int maj, size_t payloadSize) {
    ulp::UlpPdu pdu;
    pdu.version = {maj, 0, 0};
    pdu.sessionID.setSessionID = SetIdMsisdn(1);
    pdu.sessionID.slpSessionID = SlpId("slp.example.org");
    pdu.message.kind = ulp::UlpMessage::Kind::msSUPLPOS;
    pdu.message.msSUPLPOS.posPayLoad.kind = ulp::PosPayLoad::Kind::rrlpPayload;
    pdu.message.msSUPLPOS.posPayLoad.payload.assign(payloadSize, 0x5A);
    return Encode(pdu);
}

}  // namespace velmora::testing
