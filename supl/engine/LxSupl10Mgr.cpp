/*
 * Carries one SUPL session from host events to state handlers and back to the wire. Stream bytes
 * are cut into PDUs, decoded into pdu_, checked for version and session identifiers, and handed to
 * the current state. Handlers answer through the Send functions, which rebuild pdu_, encode it and
 * write it to the host by way of io_. Receiving and sending share pdu_, so a handler has to take
 * what it needs from a message before it sends. io_ is shared too, by the stored SUPL INIT,
 * outgoing RRLP and encoded PDUs.
 */
#include "supl/engine/LxSupl10Mgr.h"

#include <cstring>
#include <new>
#include <string_view>

#include "supl/asn/UlpCodec.h"
#include "supl/engine/LxEngineSuplAdapter.h"
#include "supl/engine/LxSupl10State.h"
#include "supl/engine/LxSuplConv.h"
#include "supl/engine/LxSuplHmac.h"
#include "supl/engine/LxSuplHostView.h"
#include "supl/engine/LxSuplLog.h"

namespace velmora {

using namespace ulp;
using Kind = UlpMessage::Kind;
using uper::UperError;

namespace {
// First state of each new session. Create returns null until SetReady has supplied one.
LxSupl10State* g_ready = nullptr;
// Set by the decoder's element observer; one decoder runs at a time.
bool g_slpSessionIdSeen = false;

// The table is indexed by the numeric value of Kind, so its order has to follow the enumerators. A
// value past the last entry gives "UNKNOWN" instead of reading beyond the table.
const char* messageName(Kind kind) {
    static const char* const kNames[] = {"SUPLINIT",
                                         "SUPLSTART",
                                         "SUPLRESPONSE",
                                         "SUPLPOSINIT",
                                         "SUPLPOS",
                                         "SUPLEND",
                                         "SUPLAUTHREQ",
                                         "SUPLAUTHRESP",
                                         "SUPLTRIGGEREDSTART",
                                         "SUPLTRIGGEREDRESPONSE",
                                         "SUPLTRIGGEREDSTOP",
                                         "SUPLNOTIFY",
                                         "SUPLNOTIFYRESPONSE",
                                         "SUPLSETINIT",
                                         "SUPLREPORT"};
    size_t index = static_cast<size_t>(kind);
    return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : "UNKNOWN";
}
}  // namespace

LxSupl10State* LxSupl10State::Ready() {
    return g_ready;
}
void LxSupl10State::SetReady(LxSupl10State* state) {
    g_ready = state;
}

uint16_t& LxSupl10Mgr::SessionCounter() {
    static uint16_t counter = 0;
    return counter;
}

LxSupl10Mgr* LxSupl10Mgr::Create(LxSuplHostView& host, LxEngineSuplAdapter& adapter,
                                 LxSuplSessionOwner& owner) {
    LxSupl10State* ready = LxSupl10State::Ready();
    if (ready == nullptr) {
        return nullptr;
    }
    // The object is built by placement new in memory from the host allocator, so it has to be
    // released through Destroy and not with delete.
    void* block = host.MemAlloc(sizeof(LxSupl10Mgr));
    if (block == nullptr) {
        return nullptr;
    }
    return new (block) LxSupl10Mgr(host, adapter, owner, ready);
}

void LxSupl10Mgr::Destroy(LxSupl10Mgr* mgr) {
    if (mgr == nullptr) {
        return;
    }
    // The host reference is fetched before the destructor runs, because host_ may not be read
    // through mgr afterwards.
    LxSuplHostView& host = mgr->host_;
    mgr->~LxSupl10Mgr();
    host.MemFree(mgr);
}

LxSupl10Mgr::LxSupl10Mgr(LxSuplHostView& host, LxEngineSuplAdapter& adapter,
                         LxSuplSessionOwner& owner, LxSupl10State* initial)
    : host_(host), adapter_(adapter), owner_(owner), state_(initial) {
    // Starts from a default capability record, so messages sent before SetCapabilities still carry
    // a converted set.
    LxSuplConv::ToUlpCapabilities(LxSuplCapabilities{}, version_.maj, caps_);
}

// The timer and a half-received PDU belong to the host and are given back while host_ is still
// usable. The owner is told last, after both are released.
LxSupl10Mgr::~LxSupl10Mgr() {
    StopTimer();
    ResetReceive();
    owner_.OnSessionDestroyed();
}

// Forgets a partial PDU as well as a lone first octet, so the next byte received is read as the
// start of a new length field.
void LxSupl10Mgr::ResetReceive() {
    if (rxBlock_ != nullptr) {
        host_.MemFree(rxBlock_);
        rxBlock_ = nullptr;
    }
    rxExpected_ = 0;
    rxReceived_ = 0;
    hasPendingOctet_ = false;
}

void LxSupl10Mgr::ReportError(int status) {
    LxSuplLog::Log(3, kSuplZoneSession, "%-30s: OnError(%d)\n", state_->Name(), status);
    state_->OnError(*this, status);
}

// ---- configuration ----

void LxSupl10Mgr::SetVersion(int major, int minor) {
    // The configured minor value goes out as the service indicator.
    version_ = ulp::Version{major, 0, minor};
    // This replaces caps_ with the defaults for the new version, so SetCapabilities has to be
    // called after SetVersion or its record is lost.
    LxSuplConv::ToUlpCapabilities(LxSuplCapabilities{}, major, caps_);
}

void LxSupl10Mgr::SetID(const LxSuplSetId& record) {
    // 12 is the status reported for wrong session identifiers. ownId_ then holds the received
    // identifiers for the reply, and a new SET id must not be written into them.
    if (firstError == 12) {
        return;
    }
    SETId id;
    // A record that cannot be converted leaves the previous identity and its known flag untouched.
    if (!LxSuplConv::ToUlpSetId(record, id)) {
        return;
    }
    setId_ = id;
    setIdKnown_ = LxSuplConv::IsSetIdKnown(record);
    // ownId_ carries its own copy of the SET id, so a session number already drawn needs the new
    // identity written in as well.
    if (ownId_.setSessionID) {
        ownId_.setSessionID->setId = id;
    }
}

void LxSupl10Mgr::SetCapabilities(const LxSuplCapabilities& record) {
    LxSuplConv::ToUlpCapabilities(record, version_.maj, caps_);
}

void LxSupl10Mgr::SetTimers(uint32_t ut1, uint32_t ut2, uint32_t ut3) {
    ut1_ = ut1;
    ut2_ = ut2;
    ut3_ = ut3;
}

void LxSupl10Mgr::SetQoP(const LxSuplQoP& qop) {
    ulp::QoP q;
    LxSuplConv::ToUlpQoP(qop, q);
    qop_ = q;
}

void LxSupl10Mgr::SetApplicationId(const LxSuplApplicationId& id) {
    ApplicationID a;
    LxSuplConv::ToUlpApplicationId(id, a);
    appId_ = a;
}

// Null means that no position could be had: the old value is dropped and the status becomes
// failed, which keeps the field out of later messages.
void LxSupl10Mgr::SetPosition(const Position* position) {
    if (position == nullptr) {
        position_.reset();
        status.position = kFailed;
        return;
    }
    position_ = *position;
    status.position = kDone;
}

void LxSupl10Mgr::SetRequestedAssistData(const RequestedAssistData* data) {
    if (data == nullptr) {
        // The earlier request stays stored, but SendSuplPosInit ignores it unless the status is
        // kDone.
        status.assistance = kFailed;
        return;
    }
    requestedAssist_ = *data;
    status.assistance = kDone;
}

// ---- events ----

int LxSupl10Mgr::OnRequest() {
    LxSuplLog::Log(7, kSuplZoneSession, "%-30s: OnRequest()", state_->Name());
    return state_->OnRequest(*this);
}

void LxSupl10Mgr::OnConnected(int result) {
    LxSuplLog::Log(7, kSuplZoneSession, "%-30s: OnConnected(%d)", state_->Name(), result);
    state_->OnConnected(*this, result);
}

void LxSupl10Mgr::OnConnectionClosed() {
    LxSuplLog::Log(7, kSuplZoneSession, "%-30s: OnConnectionClosed", state_->Name());
    state_->OnConnectionClosed(*this);
}

void LxSupl10Mgr::OnVerificationResponse(int accepted) {
    LxSuplLog::Log(7, kSuplZoneSession, "%-30s: OnVerificationResponse(%d)", state_->Name(),
                   accepted);
    state_->OnVerificationResponse(*this, accepted);
}

void LxSupl10Mgr::OnSetLocationId(const LxSuplLocationId* record) {
    LxSuplLog::Log(7, kSuplZoneSession, "%-30s: OnSetLocationId(%s)", state_->Name(),
                   record != nullptr ? "" : "0");
    // A kind outside the GSM to WiMAX range is neither stored nor counted. With three usable
    // records, the first goes to locationId_, the other two to the later lists, and the count
    // becomes 3.
    if (record != nullptr && record->kind >= LXSUPL_CELL_INFO_GSM &&
        record->kind <= LXSUPL_CELL_INFO_WIMAX) {
        if (!haveLocationId_) {
            locationId_ = *record;
            haveLocationId_ = true;
        } else {
            LocationIdData data;
            // A later record that fails conversion is left out of the list for SUPL START, yet it
            // is still kept in raw form below and counted.
            if (LxSuplConv::ToUlpLocationId(*record, data.locationId)) {
                multipleLocationIds_.push_back(std::move(data));
            }
            laterLocationIds_.push_back(*record);
        }
        ++locationCount_;
    }
    // The flag tells the state whether a record was passed at all, so it is true even for one
    // whose kind was rejected above.
    state_->OnSetLocationId(*this, record != nullptr);
}

void LxSupl10Mgr::OnPosition(const LxSuplEnginePosition* record) {
    LxSuplLog::Log(7, kSuplZoneSession, "%-30s: OnPosition()", state_->Name());
    // The position is kept twice, converted for outgoing messages and raw for the states. Null
    // changes neither copy nor the status, and the state just receives false.
    if (record != nullptr) {
        Position p;
        LxSuplConv::ToUlpPosition(*record, p);
        SetPosition(&p);
        enginePosition_ = *record;
    }
    state_->OnPosition(*this, record != nullptr);
}

void LxSupl10Mgr::OnRequestAssistanceData(const LxSuplRequestedAssist* request) {
    LxSuplLog::Log(7, kSuplZoneSession, "%-30s: OnRequestAssistanceData()\n", state_->Name());
    if (request != nullptr) {
        RequestedAssistData data;
        LxSuplConv::ToUlpRequestedAssist(*request, data);
        // The GANSS part of the request is filled in only when the configured major version is 2
        // or higher.
        if (version_.maj >= 2) {
            LxSuplConv::ToUlpGanssRequest(*request, data);
        }
        SetRequestedAssistData(&data);
    }
    // The caller's record is borrowed for the length of the handler call. Clearing it afterwards
    // keeps a later handler from reading a pointer that may no longer be valid.
    assistRequest_ = request;
    state_->OnRequestAssistanceData(*this, request != nullptr);
    assistRequest_ = nullptr;
}

void LxSupl10Mgr::OnReportGpsMeasurements(const LxSuplGpsMeasurements* record) {
    LxSuplLog::Log(7, kSuplZoneSession, "%-30s: OnReportGpsMeasurements()", state_->Name());
    // Borrowed like assistRequest_: the state reads it through Measurements() during this call,
    // and null tells it that there are none.
    measurements_ = record;
    state_->OnReportGpsMeasurements(*this);
    measurements_ = nullptr;
}

void LxSupl10Mgr::OnReportLocationInfo(const LxSuplLocationInfo* record) {
    LxSuplLog::Log(7, kSuplZoneSession, "%-30s: OnReportLocationInfo()", state_->Name());
    // Visible through LocationInfo() until the handler returns. A state that needs it longer has
    // to copy it.
    locationInfo_ = record;
    state_->OnReportLocationInfo(*this);
    locationInfo_ = nullptr;
}

void LxSupl10Mgr::OnTimeout() {
    LxSuplLog::Log(7, kSuplZoneSession, "%-30s: OnTimeout", state_->Name());
    // Cleared before the handler runs, so a StartTimer call from inside it arms the existing timer
    // again without first disarming one that has already fired.
    timerArmed_ = false;
    state_->OnTimeout(*this);
}

void LxSupl10Mgr::OnAbort() {
    LxSuplLog::Log(7, kSuplZoneSession, "%-30s: OnAbort", state_->Name());
    state_->OnAbort(*this);
}

void LxSupl10Mgr::OnAbortWithStatusCode(int code) {
    LxSuplLog::Log(7, kSuplZoneSession, "%-30s: OnAbortWithStatusCode(%d)", state_->Name(), code);
    state_->OnAbortWithStatusCode(*this, code);
}

// ---- SUPL INIT entry ----

int LxSupl10Mgr::OnSuplInit(const uint8_t* bytes, size_t length, const char* slpHost) {
    // The limit is strict: 1999 bytes are accepted and 2000 are refused. This refusal is the one
    // case that returns 0; a missing SET identity further down still returns 1.
    if (length >= kIoSize) {
        LxSuplLog::Log(3, kSuplZoneSession, "SUPLINIT is too big -- please ABORT\n");
        return 0;
    }
    // Null bytes ask for the ver value to be computed again over the message stored by an earlier
    // call, for instance with another host name. That works only as long as nothing else has been
    // written to io_.
    if (bytes != nullptr) {
        std::memcpy(io_, bytes, length);
        storedInitLength_ = length;
    }
    // An explicit SHA-256 setting wins. The automatic setting picks it for major version 2, so
    // automatic with version 1 gives false here.
    bool sha256 = hash_ == LXSUPL_HASH_SHA256 || (hash_ == LXSUPL_HASH_AUTO && version_.maj == 2);
    uint8_t ver[8];
    switch (LxSuplHmac::ComputeVer(slpHost, sha256, io_, storedInitLength_, ver)) {
        case LxSuplHmac::Kind::hostBytes:
            LxSuplLog::Log(7, kSuplZoneSession, "MAC Binary");
            break;
        case LxSuplHmac::Kind::sha256:
            LxSuplLog::Log(7, kSuplZoneSession, "MAC Binary SHA256");
            break;
        case LxSuplHmac::Kind::sha1:
            LxSuplLog::Log(7, kSuplZoneSession, "MAC Binary SHA1");
            break;
        case LxSuplHmac::Kind::none:
            break;
    }
    std::memcpy(ver_.data(), ver, 8);
    LxSuplLog::LogBinary(7, kSuplZoneSession, ver, 8);
    // The recomputing call ends here: ver_ is refreshed, but nothing is decoded and the state is
    // not called.
    if (bytes == nullptr) {
        return 1;
    }
    // From here on SUPL POS INIT and SUPL END carry ver_, until SendSuplEnd clears the flag.
    verPresent_ = true;
    if (!setIdKnown_) {
        // Without a SET identity the session can never answer; holding the
        // only session slot would refuse every later request, so it ends here.
        LxSuplLog::Log(1, kSuplZoneSession, "lxsupl_SetID() must be called");
        LxSuplLog::Log(3, kSuplZoneSession, "SUPL is not ready");
        EndSession();
        return 1;
    }
    // The stored copy is decoded: the I/O buffer is only overwritten by sending.
    std::vector<uint8_t> copy(io_, io_ + length);
    // The message takes the same path as stream data, so the length, version and identifier checks
    // apply to it too.
    OnDataReceived(copy.data(), copy.size());
    return 1;
}

// ---- the stream ----

void LxSupl10Mgr::OnDataReceived(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr) {
        // Null input is reported as status 4 and an empty read as status 3. Neither disturbs a PDU
        // in progress.
        ReportError(4);
        return;
    }
    if (length == 0) {
        ReportError(3);
        return;
    }
    // A PDU may come in several reads (its length field says when it is
    // whole), but a read completes at most one: the SLP writes each PDU on
    // its own, so bytes past the length field in the same read are a fault
    // of the sender. A read longer than the length field it starts with is
    // taken whole, and the decoder reports the size mismatch; bytes beyond
    // the end of a PDU in progress are a protocol error. A lone first octet
    // waits for the second.
    if (rxBlock_ == nullptr && hasPendingOctet_) {
        hasPendingOctet_ = false;
        // The length field is two octets, high octet first. A pending 0x01 followed by 0x2C gives
        // 0x012C, which is 300.
        const size_t expected = static_cast<size_t>(pendingOctet_) << 8 | bytes[0];
        // Five octets or fewer cannot be a usable PDU, so no block is allocated. The two header
        // octets are enough to reach the short-message branch, which also clears the identifiers.
        if (expected <= 5) {
            const uint8_t header[2] = {pendingOctet_, bytes[0]};
            HandleCompletePdu(header, 2);  // refused as too short
            return;
        }
        rxBlock_ = static_cast<uint8_t*>(host_.MemAlloc(expected + 1));
        if (rxBlock_ == nullptr) {
            ResetReceive();
            ReportError(11);
            return;
        }
        rxBlock_[0] = pendingOctet_;
        rxExpected_ = expected;
        // Just the pending octet is stored so far. The current read, starting with the second
        // length octet, is appended by the code below; with 300 expected, 299 are still needed.
        rxReceived_ = 1;
    }
    if (rxBlock_ == nullptr) {
        // Without the second octet the length is unknown, so there is no size to allocate yet.
        if (length < 2) {
            pendingOctet_ = bytes[0];
            hasPendingOctet_ = true;
            return;
        }
        const size_t expected = static_cast<size_t>(bytes[0]) << 8 | bytes[1];
        // With a length field of 0x0040, which is 64, a read of 64 or 70 bytes is handled straight
        // from the caller's buffer. A read of 40 bytes opens a block that still needs 24.
        if (length >= expected) {
            HandleCompletePdu(bytes, length);
            return;
        }
        rxBlock_ = static_cast<uint8_t*>(host_.MemAlloc(expected + 1));
        if (rxBlock_ == nullptr) {
            ResetReceive();
            ReportError(11);
            return;
        }
        rxExpected_ = expected;
        std::memcpy(rxBlock_, bytes, length);
        rxReceived_ = length;
        return;
    }
    const size_t needed = rxExpected_ - rxReceived_;
    // The excess cannot be assigned to a message, so the partial PDU is dropped along with this
    // read and status 3 is reported.
    if (length > needed) {
        ResetReceive();
        ReportError(3);
        return;
    }
    std::memcpy(rxBlock_ + rxReceived_, bytes, length);
    rxReceived_ += length;
    if (rxReceived_ < rxExpected_) {
        return;
    }
    // The block is detached from the members first. A handler that receives more data or resets
    // reception then finds an empty receiver and cannot free the block still being decoded.
    uint8_t* block = rxBlock_;
    const size_t size = rxExpected_;
    rxBlock_ = nullptr;
    rxExpected_ = rxReceived_ = 0;
    HandleCompletePdu(block, size);
    // host_ is used after the handlers have returned, so they must not destroy the manager.
    // EndSession therefore just clears alive.
    host_.MemFree(block);
}

void LxSupl10Mgr::HandleCompletePdu(const uint8_t* bytes, size_t length) {
    // A complete PDU ends the wait for an answer even if it turns out to be bad. This comes first
    // so that a timer started by a handler below is not stopped again.
    StopTimer();
    // Nothing in so short a message can identify the session, so both identifiers are dropped
    // before the state reacts.
    if (length <= 5) {
        ownId_.setSessionID.reset();
        ownId_.slpSessionID.reset();
        ReportError(3);
        return;
    }
    // Decode has already reported the failure to the state, so reporting again here would call
    // OnError twice.
    if (!Decode(bytes, length)) {
        return;
    }
    Kind kind = pdu_.message.kind;
    const SessionID& received = pdu_.sessionID;
    int failure = 0;
    switch (kind) {
        // The SLP opens the session with this message, so it must bring its own identifier and
        // cannot yet know one from the SET.
        case Kind::msSUPLINIT:
            if (!received.slpSessionID || received.setSessionID) {
                LxSuplLog::Log(3, kSuplZoneSession,
                               "5.1.1.2.2\tSUPL-1.0-con-003 - Invalid SET Session ID.");
                failure = 12;
            }
            break;
        // The answer has to return the SET session id sent in SUPL START. The SLP's half is new at
        // this point and has nothing to be compared with.
        case Kind::msSUPLRESPONSE:
            if (!ownId_.setSessionID || !received.setSessionID ||
                !SetSessionIdsEqual(*ownId_.setSessionID, *received.setSessionID)) {
                LxSuplLog::Log(
                    3, kSuplZoneSession,
                    "5.1.1.2.3\tSUPL-1.0-con-004 - Missing or incorrect SLP Session ID.");
                failure = 12;
            }
            break;
        // Once the SLP's identifier is known, both halves must match. Before that, as when SUPL
        // START is refused outright, the SET half alone decides.
        case Kind::msSUPLEND: {
            bool ok = ownId_.slpSessionID
                          ? SessionIdsEqual(ownId_, received)
                          : (ownId_.setSessionID && received.setSessionID &&
                             SetSessionIdsEqual(*ownId_.setSessionID, *received.setSessionID));
            if (!ok) {
                LxSuplLog::Log(
                    3, kSuplZoneSession,
                    "5.1.1.2.3   SUPL-1.0-con-004 - Missing or incorrect SLP Session ID.");
                failure = 12;
            }
            break;
        }
        case Kind::unknown:
            LxSuplLog::Log(3, kSuplZoneSession, "Unexpected message type: %d",
                           static_cast<int>(kind) + 1);
            ReportError(5);
            return;
        default:
            break;
    }
    if (failure != 0) {
        // The SUPL END then answers with the identifiers received.
        ownId_ = received;
        ReportError(failure);
        return;
    }
    LxSuplLog::Log(7, kSuplZoneSession, "Received %s", messageName(kind));
    if (kind == Kind::msSUPLINIT) {
        // Copied because pdu_ is overwritten by the first message sent, while InitMessage() has to
        // keep working afterwards.
        init_ = pdu_.message.msSUPLINIT;
    }
    // The state is bound before the call because the handler may change state_ through SetState.
    // The message stays with the state that was current on arrival.
    LxSupl10State& s = *state_;
    const char* name = s.Name();
    switch (kind) {
// K is the message kind and H the handler, whose name also goes into the log. A kind without an
// entry falls to the default branch and is dropped without a call.
#define LX_DISPATCH(K, H)                                        \
    case Kind::K:                                                \
        LxSuplLog::Log(7, kSuplZoneSession, "%-30s: " #H, name); \
        s.H(*this);                                              \
        break;
        LX_DISPATCH(msSUPLINIT, On_SUPL_INIT)
        LX_DISPATCH(msSUPLSTART, On_SUPL_START)
        LX_DISPATCH(msSUPLRESPONSE, On_SUPL_RESPONSE)
        LX_DISPATCH(msSUPLPOSINIT, On_SUPL_POS_INIT)
        LX_DISPATCH(msSUPLPOS, On_SUPL_POS)
        case Kind::msSUPLEND:
            LxSuplLog::Log(7, kSuplZoneSession, "%-30s: On_SUPL_END", name);
            // The reporter is optional. The event is written before the handler runs, since the
            // handler may end the session.
            if (LxSuplReporter* r = host_.GetReporter()) {
                r->WriteEvent(24, "", 1);
            }
            s.On_SUPL_END(*this);
            break;
            LX_DISPATCH(msSUPLAUTHREQ, On_SUPL_AUTH_REQ)
            LX_DISPATCH(msSUPLAUTHRESP, On_SUPL_AUTH_RESP)
            LX_DISPATCH(msSUPLTRIGGEREDSTART, On_SUPL_TRIGGERED_START)
            LX_DISPATCH(msSUPLTRIGGEREDRESPONSE, On_SUPL_TRIGGERED_RESPONSE)
            LX_DISPATCH(msSUPLTRIGGEREDSTOP, On_SUPL_TRIGGERED_STOP)
            LX_DISPATCH(msSUPLNOTIFY, On_SUPL_NOTIFY)
            LX_DISPATCH(msSUPLNOTIFYRESPONSE, On_SUPL_NOTIFY_RESPONSE)
            LX_DISPATCH(msSUPLSETINIT, On_SUPL_SET_INIT)
            LX_DISPATCH(msSUPLREPORT, On_SUPL_REPORT)
#undef LX_DISPATCH
        default:
            break;
    }
}

// With version 2 configured, the first accepted message settles the matter for the session; with
// version 1 each message is checked. Any other configured major version accepts nothing.
bool LxSupl10Mgr::VersionAccepted(const UlpPdu& pdu) {
    int maj = pdu.version.maj;
    bool init = pdu.message.kind == Kind::msSUPLINIT;
    std::optional<int> minimum;
    // Only a SUPL INIT can state a minimum version, which lets a newer SLP invite an older SET.
    if (init && pdu.message.msSUPLINIT.ver2SuplInitExtension) {
        minimum = pdu.message.msSUPLINIT.ver2SuplInitExtension->minimumMajorVersion;
    }
    if (version_.maj == 2) {
        if (versionConfirmed_) {
            return true;
        }
        // An INIT of version 3 with minimum 2 is accepted. The same INIT with minimum 3, or with
        // no minimum, is refused.
        if (maj == 2 || (init && maj > 2 && minimum && *minimum <= 2)) {
            versionConfirmed_ = true;
            return true;
        }
        return false;
    }
    if (version_.maj == 1) {
        // An INIT of version 2 with minimum 1 passes, while any other message of version 2 is
        // refused.
        return maj == 1 || (init && maj > 1 && minimum && *minimum == 1);
    }
    return false;
}

// Fills pdu_ and returns true if the length, encoding and version are all good. Otherwise it
// prepares ownId_ for the reply, reports one status to the state and returns false.
bool LxSupl10Mgr::Decode(const uint8_t* bytes, size_t length) {
    LxSuplLog::LogBinary(7, kSuplZoneSession, bytes, length);
    receivedLength_ = length;
    // The flag is shared by the whole process and still holds the result of the previous decode.
    g_slpSessionIdSeen = false;
    // The observer notes that decoding reached the SLP session id, so the id can still be used for
    // the reply when a later element fails.
    UperError error = decodeUlpPdu(bytes, length, pdu_, [](std::string_view element) {
        if (element == "slpSessionID") {
            g_slpSessionIdSeen = true;
        }
    });
    // The length field as received, whatever the decoder made of the rest.
    const size_t lengthField = length >= 2 ? static_cast<size_t>(bytes[0] << 8 | bytes[1]) : 0;
    // The field must equal the number of bytes handed in. A field of 64 in a read of 70 fails
    // here.
    const bool lengthOk = lengthField == length;
    if (lengthOk && error == UperError::none && VersionAccepted(pdu_)) {
        return true;
    }
    SessionID received = pdu_.sessionID;
    ownId_.setSessionID.reset();
    ownId_.slpSessionID.reset();
    if (g_slpSessionIdSeen && received.slpSessionID) {
        // The order matters: NewSetSessionId clears slpSessionID, so the received value has to be
        // assigned after it.
        NewSetSessionId();
        ownId_.slpSessionID = received.slpSessionID;
    }
    int statusCode;
    // The size mismatch is tested first, so it wins over a decoding error that it may itself have
    // caused. A clean decode that still failed can then only be a version problem.
    if (!lengthOk) {
        LxSuplLog::Log(3, kSuplZoneSession, "PDU size mismatch: %d, %d", static_cast<int>(length),
                       static_cast<int>(lengthField));
        statusCode = 3;
    } else if (error == UperError::none) {
        LxSuplLog::Log(3, kSuplZoneSession, "Unsupported version: %d", pdu_.version.maj);
        statusCode = 10;
    } else {
        // The runtime allocates as it decodes and never runs short of
        // memory: every failure is a bad encoding.
        statusCode = 5;
    }
    ReportError(statusCode);
    return false;
}

// ---- identifiers ----

void LxSupl10Mgr::NewSetSessionId() {
    uint16_t& counter = SessionCounter();
    // Incremented before use, so the first session gets 1. The 16-bit counter wraps from 65535 to
    // 0.
    ++counter;
    SetSessionID id;
    id.sessionId = counter;
    if (setId_) {
        id.setId = *setId_;
    }
    ownId_.setSessionID = id;
    // An SLP identifier belongs to the earlier session number and must not be sent with the new
    // one.
    ownId_.slpSessionID.reset();
}

// Has to run while pdu_ still holds the received message, because SendPdu overwrites
// pdu_.sessionID with ownId_. If the message has no SLP id, the one already held stays.
void LxSupl10Mgr::TakeSlpSessionId() {
    if (pdu_.sessionID.slpSessionID) {
        ownId_.slpSessionID = pdu_.sessionID.slpSessionID;
    }
}

static bool ipEqual(const IPAddress& a, const IPAddress& b) {
    if (a.kind != b.kind) {
        return false;
    }
    return a.kind == IPAddress::Kind::ipv4Address ? a.ipv4Address == b.ipv4Address
                                                  : a.ipv6Address == b.ipv6Address;
}

// The kinds are compared first and then just the member that the kind selects, so content in the
// other members has no influence.
bool LxSupl10Mgr::SetSessionIdsEqual(const SetSessionID& a, const SetSessionID& b) {
    if (a.sessionId != b.sessionId || a.setId.kind != b.setId.kind) {
        return false;
    }
    switch (a.setId.kind) {
        case SETId::Kind::msisdn:
            return a.setId.msisdn == b.setId.msisdn;
        case SETId::Kind::mdn:
            return a.setId.mdn == b.setId.mdn;
        case SETId::Kind::imsi:
            return a.setId.imsi == b.setId.imsi;
        case SETId::Kind::min:
            return a.setId.min.bytes == b.setId.min.bytes;
        case SETId::Kind::nai:
            return a.setId.nai == b.setId.nai;
        case SETId::Kind::iPAddress:
            return ipEqual(a.setId.iPAddress, b.setId.iPAddress);
        // Identities with no recognised kind are never equal, not even to themselves, so an unset
        // identity cannot match another unset one.
        default:
            return false;
    }
}

bool LxSupl10Mgr::SessionIdsEqual(const SessionID& a, const SessionID& b) {
    // A full match needs both halves on both sides; two missing halves do not count as equal.
    if (!a.setSessionID || !a.slpSessionID || !b.setSessionID || !b.slpSessionID) {
        return false;
    }
    if (!SetSessionIdsEqual(*a.setSessionID, *b.setSessionID) ||
        a.slpSessionID->sessionID != b.slpSessionID->sessionID) {
        return false;
    }
    const SLPAddress& x = a.slpSessionID->slpId;
    const SLPAddress& y = b.slpSessionID->slpId;
    if (x.kind != y.kind) {
        return false;
    }
    if (x.kind == SLPAddress::Kind::fqdn) {
        return x.fqdn == y.fqdn;
    }
    return x.kind == SLPAddress::Kind::iPAddress && ipEqual(x.iPAddress, y.iPAddress);
}

// ---- sending ----

int LxSupl10Mgr::SendPdu() {
    pdu_.version = version_;
    pdu_.sessionID = ownId_;
    if (pdu_.message.kind == Kind::msSUPLSTART) {
        // The SLP assigns its identifier in its reply, so one left from before must not go out in
        // the opening message.
        pdu_.sessionID.slpSessionID.reset();
    }
    // The final size is unknown until encoding is done, so zero is encoded here and setUlpLength
    // fills in the field in the finished bytes.
    pdu_.length = 0;
    std::vector<uint8_t> out;
    std::string element;
    UperError error = encodeUlpPdu(pdu_, out, &element);
    // Keeps the copy into io_ within bounds: 2000 bytes still fit, 2001 are treated as an encoding
    // error.
    if (error == UperError::none && out.size() > kIoSize) {
        error = UperError::sizeOutOfRange;
    }
    if (error != UperError::none) {
        LxSuplLog::Log(7, kSuplZoneSession, "PDU binary");
        LxSuplLog::Log(7, kSuplZoneSession, "PDU offset %d", 0);
        LxSuplLog::Log(3, kSuplZoneSession, "%s: %s", element.c_str(), uper::uperErrorText(error));
        LxSuplLog::Log(3, kSuplZoneSession, "Error encoding SUPL PDU");
        // Stops the recursion: the replacement below is itself a SUPL END, so a second failure
        // ends here.
        if (pdu_.message.kind == Kind::msSUPLEND) {
            return 0;
        }
        pdu_.message = UlpMessage{};
        pdu_.message.kind = Kind::msSUPLEND;
        pdu_.message.msSUPLEND.statusCode = StatusCode::systemFailure;
        if (verPresent_) {
            pdu_.message.msSUPLEND.ver =
                BitString::fromBytes(std::vector<uint8_t>(ver_.begin(), ver_.end()), 64);
        }
        return SendPdu();
    }
    setUlpLength(out);
    std::memcpy(io_, out.data(), out.size());
    LxSuplLog::Log(6, kSuplZoneSession, "Sending %s", messageName(pdu_.message.kind));
    host_.Write(io_, out.size());
    return 1;
}

// Ends the exchange with an optional status. Callers may pass a number that is no status code,
// such as -1, and the field then stays as the fresh message left it.
int LxSupl10Mgr::SendSuplEnd(int statusCode) {
    pdu_.message = UlpMessage{};
    pdu_.message.kind = Kind::msSUPLEND;
    SuplEnd& end = pdu_.message.msSUPLEND;
    if (verPresent_) {
        end.ver = BitString::fromBytes(std::vector<uint8_t>(ver_.begin(), ver_.end()), 64);
        // The ver value answers the SUPL INIT once, so a further SUPL END goes out without it.
        verPresent_ = false;
    }
    if (statusCode >= 0 && statusCode < 102) {
        end.statusCode = static_cast<StatusCode>(statusCode);
    }
    return SendPdu();
}

int LxSupl10Mgr::SendSuplStart() {
    // The SET-initiated session's first message names the drawn number plus one.
    if (ownId_.setSessionID) {
        // Only this session's copy moves on, not the shared counter. A drawn 7 is sent as 8, and
        // the mask turns 65535 into 0.
        ownId_.setSessionID->sessionId = (ownId_.setSessionID->sessionId + 1) & 0xFFFF;
    }
    pdu_.message = UlpMessage{};
    pdu_.message.kind = Kind::msSUPLSTART;
    SuplStart& start = pdu_.message.msSUPLSTART;
    start.sETCapabilities = caps_;
    LxSuplConv::ToUlpLocationId(locationId_, start.locationId);
    // Cell measurements are sent only if the capabilities in the same message announce E-CID.
    if (!caps_.posTechnology.ecid) {
        LxSuplConv::DropMeasurements(start.locationId);
    }
    start.qoP = qop_;
    // The version 2 extension is attached only when it has something to carry, so a plain request
    // goes out without it.
    if (!multipleLocationIds_.empty() || appId_) {
        Ver2SuplStartExtension ext;
        if (!multipleLocationIds_.empty()) {
            ext.multipleLocationIds = multipleLocationIds_;
        }
        ext.applicationID = appId_;
        start.ver2SuplStartExtension = ext;
    }
    return SendPdu();
}

int LxSupl10Mgr::SendSuplPosInit() {
    // RRLP output is directed into io_, where SendSuplPos later expects the payload to start.
    rrlp_.SetOutput(io_, kIoSize, *this);
    pdu_.message = UlpMessage{};
    pdu_.message.kind = Kind::msSUPLPOSINIT;
    SuplPosInit& init = pdu_.message.msSUPLPOSINIT;
    init.sETCapabilities = caps_;
    LxSuplConv::ToUlpLocationId(locationId_, init.locationId);
    // A request in which nothing is asked for is left out, so the SLP is not sent an empty one.
    if (status.assistance == kDone && requestedAssist_ &&
        LxSuplConv::AnyRequested(*requestedAssist_)) {
        init.requestedAssistData = requestedAssist_;
    }
    if (status.position == kDone) {
        init.position = position_;
    }
    // verPresent_ stays set here, so the closing SUPL END repeats the value.
    if (verPresent_) {
        init.ver = BitString::fromBytes(std::vector<uint8_t>(ver_.begin(), ver_.end()), 64);
    }
    return SendPdu();
}

int LxSupl10Mgr::SendSuplPos(size_t rrlpLength) {
    if (rrlpLength > kIoSize) {
        return 0;
    }
    // The RRLP bytes already stand at the start of io_. They are copied out because SendPdu writes
    // the encoded PDU over the same buffer.
    std::vector<uint8_t> payload(io_, io_ + rrlpLength);
    pdu_.message = UlpMessage{};
    pdu_.message.kind = Kind::msSUPLPOS;
    pdu_.message.msSUPLPOS.posPayLoad.kind = PosPayLoad::Kind::rrlpPayload;
    pdu_.message.msSUPLPOS.posPayLoad.payload = std::move(payload);
    return SendPdu();
}

int LxSupl10Mgr::SendSuplTriggeredStart(bool periodic) {
    pdu_.message = UlpMessage{};
    pdu_.message.kind = Kind::msSUPLTRIGGEREDSTART;
    SuplTriggeredStart& start = pdu_.message.msSUPLTRIGGEREDSTART;
    start.sETCapabilities = caps_;
    LxSuplConv::ToUlpLocationId(locationId_, start.locationId);
    start.ver = BitString::fromBytes(std::vector<uint8_t>(ver_.begin(), ver_.end()), 64);
    if (status.position == kDone) {
        start.position = position_;
    }
    // The reporting capability is announced for periodic sessions only: real-time reports with a
    // minimum interval value of 1.
    if (periodic) {
        ReportingCap cap;
        cap.minInt = 1;
        cap.repMode.realtime = true;
        start.reportingCap = cap;
    }
    return SendPdu();
}

int LxSupl10Mgr::SendSuplReport(const LxSuplEnginePosition* position) {
    pdu_.message = UlpMessage{};
    pdu_.message.kind = Kind::msSUPLREPORT;
    // Without a position the report is still sent, just with no report data. Otherwise the list
    // holds exactly one entry.
    if (position != nullptr) {
        ReportData data;
        PositionData pd;
        LxSuplConv::ToUlpPosition(*position, pd.position);
        data.positionData = pd;
        pdu_.message.msSUPLREPORT.reportDataList = std::vector<ReportData>{data};
    }
    return SendPdu();
}

// ---- timers, states, end ----

void LxSupl10Mgr::StartTimer(uint32_t ms) {
    if (timer_ == nullptr) {
        timer_ = host_.CreateTimer();
        if (timer_ == nullptr) {
            return;
        }
    }
    if (timerArmed_) {
        timer_->Disarm();
        timerArmed_ = false;
    }
    // Zero cancels the running time but keeps the timer object, whereas StopTimer also gives it
    // back to the host.
    if (ms == 0) {
        return;
    }
    if (timer_->Arm(ms) != 0) {
        timerArmed_ = true;
    } else {
        // Arm returns 0 on failure. The timer is then destroyed, so TimerHeld() reports false and
        // the next StartTimer creates a fresh one.
        timer_->Disarm();
        host_.DestroyTimer(timer_);
        timer_ = nullptr;
    }
}

void LxSupl10Mgr::StopTimer() {
    if (timer_ == nullptr) {
        return;
    }
    if (timerArmed_) {
        timer_->Disarm();
        timerArmed_ = false;
    }
    host_.DestroyTimer(timer_);
    timer_ = nullptr;
}

void LxSupl10Mgr::SetState(LxSupl10State* state) {
    // Null and the current state are ignored, so re-entering the same state runs neither Exit nor
    // Entry.
    if (state == nullptr || state == state_) {
        return;
    }
    LxSuplLog::Log(7, kSuplZoneSession, "%-30s: EXIT", state_->Name());
    // Exit still sees the old state in State(). state_ is changed before Entry, so Entry can
    // itself call SetState and move on.
    state_->Exit(*this);
    state_ = state;
    LxSuplLog::Log(7, kSuplZoneSession, "%-30s: ENTRY", state_->Name());
    state_->Entry(*this);
}

void LxSupl10Mgr::RequestLocationId() {
    // Only the count restarts. The first record is kept, so records that answer a repeated request
    // join the later lists.
    locationCount_ = 0;
    host_.RequestLocationId();
}

void LxSupl10Mgr::EndSession() {
    // The host is asked to close only a connection whose status is 1 or 2, the values of kWaiting
    // and kDone.
    if (status.connection == 1 || status.connection == 2) {
        host_.CloseConnection(&status);
    }
    adapter_.OnSessionEnd();
    // The object itself stays valid, so handlers still on the stack can return. Its memory is
    // released by Destroy.
    alive = false;
}

}  // namespace velmora
