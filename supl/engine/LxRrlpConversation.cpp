// The RRLP exchange of a session: decoding, its four states, the answers.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "supl/asn/RrlpCodec.h"
#include "supl/engine/LxRrlpConv.h"

namespace velmora {

using namespace rrlp;
using Kind = RRLPComponent::Kind;

namespace {

// The only state with an entry action. It forwards to LxRrlpStateReady below, because LxRrlpConv
// names that class as its friend and this one, local to the file, has no access to the protected
// OnReadyEntry.
class LxRrlpStateReadyImpl : public LxRrlpState {
  public:
    const char* Name() const override { return "LxRrlpStateReady"; }
    void Entry(LxRrlpConv& c) override;
};

// Waits for the rest of a split assistance delivery. It overrides no event, so a report or an
// assistance request arriving here takes the base class path through Unexpected and ends in Ready.
class LxRrlpStateWait4More : public LxRrlpState {
  public:
    const char* Name() const override { return "LxRrlpStateWait4More"; }
};

// Entered when method_ is 1. It answers with raw GPS measurements; a finished position reported
// here is unexpected and drops the exchange back to Ready.
class LxRrlpStateInPositionUEA : public LxRrlpState {
  public:
    const char* Name() const override { return "LxRrlpStateInPositionUEA"; }
    void OnRequestAssistanceData(LxRrlpConv& c, const LxSuplRequestedAssist& r) override {
        c.SendRequestMissingAssistanceData(r);
    }
    void OnReportGpsMeasurements(LxRrlpConv& c, const LxSuplGpsMeasurements* r) override {
        c.SendReportMeasurements(r);
    }
};

// Entered when method_ is 2. It mirrors the state above but answers with a computed position, so
// here GPS measurements are the unexpected report.
class LxRrlpStateInPositionUEB : public LxRrlpState {
  public:
    const char* Name() const override { return "LxRrlpStateInPositionUEB"; }
    void OnRequestAssistanceData(LxRrlpConv& c, const LxSuplRequestedAssist& r) override {
        c.SendRequestMissingAssistanceData(r);
    }
    void OnReportLocationInfo(LxRrlpConv& c, const LxSuplLocationInfo* r) override {
        c.SendReportPosition(r);
    }
};

// The line assembler: what was formatted but not yet ended by a newline.
char g_line[300];
// Shared by every conversation in the process, so text without a newline stays pending until some
// later Log call completes it.
size_t g_lineLength = 0;
constexpr size_t kMaxLine = 150;

}  // namespace

// Declared outside the unnamed namespace so that it is the very class the header befriends; moving
// it inside would lose the access to OnReadyEntry.
class LxRrlpStateReady {
  public:
    static void Entry(LxRrlpConv& c) { c.OnReadyEntry(); }
};

void LxRrlpStateReadyImpl::Entry(LxRrlpConv& c) {
    LxRrlpStateReady::Entry(c);
}

// Each accessor returns the one instance of its state, built on first use. The states hold no
// data, so all conversations can share them, and comparing pointers is enough to tell states
// apart.
LxRrlpState* LxRrlpState::Ready() {
    static LxRrlpStateReadyImpl state;
    return &state;
}
LxRrlpState* LxRrlpState::Wait4More() {
    static LxRrlpStateWait4More state;
    return &state;
}
LxRrlpState* LxRrlpState::InPositionUEA() {
    static LxRrlpStateInPositionUEA state;
    return &state;
}
LxRrlpState* LxRrlpState::InPositionUEB() {
    static LxRrlpStateInPositionUEB state;
    return &state;
}

// Two plain references match on the number alone. Once both are extended the SMLC code and
// transaction must match too: number 5 with transaction 2 differs from number 5 with transaction
// 3. The time assistance flag is left out, so it does not make a repeat look new.
bool LxRrlpConv::Reference::operator==(const Reference& o) const {
    if (referenceNumber != o.referenceNumber || extended != o.extended) {
        return false;
    }
    return !extended || (smlcCode == o.smlcCode && transactionID == o.transactionID);
}

// The state is set directly, not through SetState, so OnReadyEntry does not run for a new
// conversation.
LxRrlpConv::LxRrlpConv() : state_(LxRrlpState::Ready()) {}

// Stores the pointer without taking ownership, so the buffer must outlive every later send. Call
// it before OnPdu: it clears current_, which responses echo, so a report sent after a buffer
// change would carry number 0 and no extended reference. last_ is kept, and repeats are still
// recognised.
void LxRrlpConv::SetOutputBuffer(uint8_t* buffer, size_t size) {
    out_ = buffer;
    outSize_ = size;
    encodedLength_ = 0;
    moreAssistance_ = false;
    current_ = Reference{};
}

bool LxRrlpConv::IsReady() const {
    return state_ == LxRrlpState::Ready();
}

const char* LxRrlpConv::StateName() const {
    return state_->Name();
}

// Asking for the current state does nothing, so Entry and Exit run only on a real change; a
// request refused while already in Ready does not call OnReadyEntry again.
void LxRrlpConv::SetState(LxRrlpState* state) {
    if (state == nullptr || state == state_) {
        return;
    }
    Log(7, "%-30s: EXIT\n", state_->Name());
    state_->Exit(*this);
    // Switched between Exit and Entry, so that IsReady and StateName already give the new state
    // when an entry callback asks.
    state_ = state;
    Log(7, "%-30s: ENTRY\n", state_->Name());
    state_->Entry(*this);
}

// Formats at most 150 characters per call, cutting the rest, and feeds them to the shared line.
// "abc" followed by "def\n" gives one LogLine call with "abcdef", at the level of the second call.
void LxRrlpConv::Log(int level, const char* format, ...) {
    char piece[kMaxLine + 1];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    size_t length = std::strlen(piece);
    for (size_t i = 0; i < length; ++i) {
        char ch = piece[i];
        if (ch != '\n') {
            g_line[g_lineLength++] = ch;
        }
        // A full line is flushed without waiting for its newline, which keeps the index inside
        // g_line. A newline coming right after the 150th character then yields an empty line.
        if (ch == '\n' || g_lineLength >= kMaxLine) {
            g_line[g_lineLength] = '\0';
            g_lineLength = 0;
            LogLine(level, g_line);
        }
    }
}

// ---- receiving ----

void LxRrlpConv::OnPdu(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length == 0) {
        return;
    }
    // Cleared first, so that a PDU which calls for no answer, such as a repeated request, leaves a
    // length of 0.
    encodedLength_ = 0;
    PDU pdu;
    uper::UperError error = decodeRrlpPdu(bytes, length, pdu);
    Reference ref;
    ref.referenceNumber = pdu.referenceNumber;
    const RRLPComponent& c = pdu.component;
    if (error == uper::UperError::none) {
        if (c.kind == Kind::msrPositionReq) {
            if (c.msrPositionReq.rel5MsrPositionReqExtension) {
                ref.extended = true;
                ref.smlcCode =
                    c.msrPositionReq.rel5MsrPositionReqExtension->extendedReference.smlcCode;
                ref.transactionID =
                    c.msrPositionReq.rel5MsrPositionReqExtension->extendedReference.transactionID;
            }
            if (c.msrPositionReq.rel98MsrPositionReqExtension) {
                ref.timeAssistanceRequested = c.msrPositionReq.rel98MsrPositionReqExtension
                                                  ->gpsTimeAssistanceMeasurementRequest;
            }
        } else if (c.kind == Kind::assistanceData && c.assistanceData.rel5AssistanceDataExtension) {
            ref.extended = true;
            ref.smlcCode = c.assistanceData.rel5AssistanceDataExtension->extendedReference.smlcCode;
            ref.transactionID =
                c.assistanceData.rel5AssistanceDataExtension->extendedReference.transactionID;
        } else if (c.kind == Kind::posCapabilityReq) {
            ref.extended = true;
            ref.smlcCode = c.posCapabilityReq.extendedReference.smlcCode;
            ref.transactionID = c.posCapabilityReq.extendedReference.transactionID;
        }
    }
    // Set before any handler runs, since the answers take their reference from current_. last_
    // still holds the earlier request at this point, which is what makes the repeat check
    // possible.
    current_ = ref;
    // Components that decode well but are not among these four, such as a response, are answered
    // just like bytes that fail to decode.
    if (error != uper::UperError::none ||
        (c.kind != Kind::msrPositionReq && c.kind != Kind::assistanceData &&
         c.kind != Kind::protocolError && c.kind != Kind::posCapabilityReq)) {
        SendProtocolError();
        return;
    }
    switch (c.kind) {
        case Kind::msrPositionReq:
            if (haveLast_ && last_.referenceNumber != 0 && !(last_ == current_)) {
                Log(6, "MPR RN = %d\n", current_.referenceNumber);
            }
            Log(6, "%-30s: OnMeasurePositionRequest()\n", state_->Name());
            HandleMeasurePositionRequest(c.msrPositionReq);
            // Must follow the handler, which compares current_ with last_; set earlier, every
            // request would look repeated. It is stored for refused requests as well, so their
            // repeats are ignored too.
            last_ = current_;
            haveLast_ = true;
            break;
        case Kind::assistanceData:
            Log(6, "%-30s: OnAssistanceData()\n", state_->Name());
            HandleAssistanceData(c.assistanceData);
            // Assistance data ends the repeat check: a position request that reuses the earlier
            // reference afterwards is handled as new.
            haveLast_ = false;
            break;
        case Kind::protocolError:
            Log(6, "%-30s: ProtocolError(%d)\n", state_->Name(),
                static_cast<int>(c.protocolError.errorCause));
            SetState(LxRrlpState::Ready());
            haveLast_ = false;
            break;
        default:
            Log(6, "%-30s: OnPositioningCapabilityRequest()\n", state_->Name());
            SendPositioningCapabilityResponse();
            last_ = current_;
            haveLast_ = true;
            break;
    }
}

void LxRrlpConv::HandleMeasurePositionRequest(const MsrPositionReq& request) {
    // A repeat changes no state and sends nothing, so a measurement already running goes on
    // undisturbed.
    if (haveLast_ && current_ == last_) {
        Log(4, "Second request with same ref. number ignored\n");
        // The request stays the last one handled.
        return;
    }
    if (!CheckRequest(request)) {
        SetState(LxRrlpState::Ready());
        return;
    }
    if (!StartMeasurement(request.positionInstruct)) {
        SetState(LxRrlpState::Ready());
        return;
    }
    // Read only after CheckRequest and StartMeasurement, so a method set by either of them counts.
    // With any value other than 1 or 2 the state stays as it was.
    if (method_ == 1) {
        SetState(LxRrlpState::InPositionUEA());
    } else if (method_ == 2) {
        SetState(LxRrlpState::InPositionUEB());
    }
}

// Assistance is handed over before the method is checked, so the owner receives it even when the
// request is then refused with methodNotSupported.
bool LxRrlpConv::CheckRequest(const MsrPositionReq& request) {
    if (request.gpsAssistData) {
        DeliverGpsAssistance(request.gpsAssistData->controlHeader);
    }
    if (!CheckMethod(request.positionInstruct.methodType)) {
        SendLocationError(LocErrorReason::methodNotSupported);
        return false;
    }
    return true;
}

// Passes on each element present in the header, one callback per element, in a fixed order
// starting with time and location. Absent elements cause no callback.
void LxRrlpConv::DeliverGpsAssistance(const ControlHeader& h) {
    if (h.referenceTime) {
        LxSuplReferenceTime r;
        FromReferenceTime(*h.referenceTime, r);
        OnReferenceTime(r);
    }
    if (h.refLocation) {
        LxSuplPosition r;
        DecodeGad(h.refLocation->threeDLocation, r);
        OnReferenceLocation(r);
    }
    if (h.acquisAssist) {
        // The static records here are shared by all conversations and refilled by the next
        // delivery, so a handler that needs the data later must copy it.
        static LxSuplAcquisitionAssist r;
        FromAcquisAssist(*h.acquisAssist, r);
        OnAcquisitionAssistance(r);
    }
    if (h.almanac) {
        static LxSuplAlmanac r;
        FromAlmanac(*h.almanac, r);
        OnAlmanac(r);
    }
    if (h.navigationModel) {
        static LxSuplNavigationModel r;
        FromNavigationModel(*h.navigationModel, r);
        OnNavigationModel(r);
    }
    if (h.ionosphericModel) {
        LxSuplIonosphericModel r;
        FromIonosphericModel(*h.ionosphericModel, r);
        OnIonosphericModel(r);
    }
    if (h.utcModel) {
        LxSuplUtcModel r;
        FromUtcModel(*h.utcModel, r);
        OnUtcModel(r);
    }
    if (h.dgpsCorrections) {
        static LxSuplDgpsCorrections r;
        FromDgpsCorrections(*h.dgpsCorrections, r);
        OnDgpsCorrections(r);
    }
}

// An absent flag counts as no more data. The owner can override that through MoreExpected, which
// is asked only after all the assistance has been delivered.
void LxRrlpConv::HandleAssistanceData(const AssistanceData& data) {
    moreAssistance_ = data.moreAssDataToBeSent &&
                      *data.moreAssDataToBeSent == MoreAssDataToBeSent::moreMessagesOnTheWay;
    if (data.gpsAssistData) {
        DeliverGpsAssistance(data.gpsAssistData->controlHeader);
    }
    if (data.rel7AssistanceDataExtension) {
        OnGanssAssistance(*data.rel7AssistanceDataExtension);
    }
    SetState(MoreExpected() ? LxRrlpState::Wait4More() : LxRrlpState::Ready());
    SendAcknowledgement();
    // Send leaves the length at 0 on failure. Without an acknowledgement to send, the conversation
    // does not stay waiting for further data.
    if (encodedLength_ == 0) {
        SetState(LxRrlpState::Ready());
    }
}

void LxRrlpConv::OnReportGpsMeasurements(const LxSuplGpsMeasurements* record) {
    encodedLength_ = 0;
    state_->OnReportGpsMeasurements(*this, record);
}

void LxRrlpConv::OnReportLocationInfo(const LxSuplLocationInfo* record) {
    encodedLength_ = 0;
    state_->OnReportLocationInfo(*this, record);
}

void LxRrlpConv::OnRequestAssistanceData(const LxSuplRequestedAssist& request) {
    encodedLength_ = 0;
    state_->OnRequestAssistanceData(*this, request);
}

// Ends the exchange without sending anything; the length was already cleared by the caller, so the
// owner sees 0.
void LxRrlpConv::Unexpected(const char* event) {
    Log(4, "Unexpected message %s in %s state\n", event, state_->Name());
    SetState(LxRrlpState::Ready());
}

// ---- sending ----

void LxRrlpConv::Send(PDU& pdu, const char* line) {
    encodedLength_ = 0;
    std::vector<uint8_t> bytes;
    uper::UperError error = encodeRrlpPdu(pdu, bytes);
    // A PDU that does not fit is dropped whole: 120 bytes for a 100-byte buffer copies nothing and
    // leaves the length at 0, which callers test as failure.
    if (error != uper::UperError::none || out_ == nullptr || bytes.size() > outSize_) {
        Log(3, "RRLP: encoding PDU failed\n");
        return;
    }
    std::memcpy(out_, bytes.data(), bytes.size());
    encodedLength_ = bytes.size();
    Log(6, "%s", line);
    // Called last, when the bytes and EncodedLength are both in place for the owner to use.
    OnPduEncoded();
}

// Starts every measure position response by echoing the request's number, plus the extended
// reference if the request had one. The caller then fills in a location, measurements or an error.
PDU LxRrlpConv::ResponsePdu() const {
    PDU pdu;
    pdu.referenceNumber = current_.referenceNumber;
    pdu.component.kind = Kind::msrPositionRsp;
    if (current_.extended) {
        Rel5MsrPositionRspExtension ext;
        ext.extendedReference = ExtendedReference{current_.smlcCode, current_.transactionID};
        pdu.component.msrPositionRsp.rel5MsrPositionRspExtension = ext;
    }
    return pdu;
}

void LxRrlpConv::SendAcknowledgement() {
    PDU pdu;
    pdu.referenceNumber = current_.referenceNumber;
    pdu.component.kind = Kind::assistanceDataAck;
    Send(pdu, "RRLP PDU: Acknowledgement\n");
}

void LxRrlpConv::SendPositioningCapabilityResponse() {
    // The senders that end an exchange go to Ready before encoding, so OnReadyEntry runs ahead of
    // OnPduEncoded, and the state is Ready even if encoding fails.
    SetState(LxRrlpState::Ready());
    PDU pdu;
    pdu.referenceNumber = current_.referenceNumber;
    pdu.component.kind = Kind::posCapabilityRsp;
    PosCapabilityRsp& rsp = pdu.component.posCapabilityRsp;
    // Needs no check of the extended flag, because a capability request always sets it in OnPdu.
    rsp.extendedReference = ExtendedReference{current_.smlcCode, current_.transactionID};
    // msAssistedEOTD, msBasedEOTD, msAssistedGPS, msBasedGPS, standaloneGPS
    rsp.posCapabilities.nonGANSSpositionMethods = BitString::fromValue(0b00111, 5);
    AssistanceSupported supported;
    // almanac, uTCmodel, ionosphericModel, navigationmodel, dGPScorrections,
    // referenceLocation, referenceTime
    supported.gpsAssistance = BitString::fromValue(0b0001011, 7);
    rsp.assistanceSupported = supported;
    Send(pdu, "RRLP PDU: PositioningCapabilityResponse\n");
}

void LxRrlpConv::SendProtocolError() {
    SetState(LxRrlpState::Ready());
    PDU pdu;
    // Uses 0 rather than the received number, which cannot be relied on when decoding failed.
    pdu.referenceNumber = 0;
    pdu.component.kind = Kind::protocolError;
    pdu.component.protocolError.errorCause = ErrorCodes::incorrectData;
    Send(pdu, "RRLP PDU: ProtocolError\n");
}

void LxRrlpConv::SendLocationError(LocErrorReason reason) {
    SetState(LxRrlpState::Ready());
    PDU pdu = ResponsePdu();
    LocationError e;
    e.locErrorReason = reason;
    pdu.component.msrPositionRsp.locationError = e;
    Send(pdu, "RRLP PDU: LocationError\n");
}

// Asks for more data by way of a location error, which closes this request. last_ is kept, so the
// same reference sent again by itself counts as a repeat, while assistance data in between clears
// it.
void LxRrlpConv::SendRequestMissingAssistanceData(const LxSuplRequestedAssist& request) {
    SetState(LxRrlpState::Ready());
    PDU pdu = ResponsePdu();
    LocationError e;
    e.locErrorReason = LocErrorReason::gpsAssDataMissing;
    AdditionalAssistanceData add;
    add.gpsAssistanceData = ToAdditionalAssistance(request);
    e.additionalAssistanceData = add;
    pdu.component.msrPositionRsp.locationError = e;
    Send(pdu, "RRLP PDU: RequestMissingAssistanceData\n");
}

void LxRrlpConv::SendReportMeasurements(const LxSuplGpsMeasurements* record) {
    SetState(LxRrlpState::Ready());
    PDU pdu = ResponsePdu();
    bool any = false;
    if (record != nullptr) {
        // Looks at no more than the first three sets. Satellite counts of 0 and 4 are enough to
        // send measurements; a null record, no sets or only empty ones become notEnoughSats.
        for (size_t s = 0; s < record->setCount && s < 3; ++s) {
            any = any || record->sets[s].satCount > 0;
        }
    }
    if (any) {
        ToMeasureInfo(*record, pdu.component.msrPositionRsp);
    } else {
        LocationError e;
        e.locErrorReason = LocErrorReason::notEnoughSats;
        pdu.component.msrPositionRsp.locationError = e;
    }
    Send(pdu, "RRLP PDU: ReportMeasurements\n");
    // Once the answer is encoded the request is finished, and its reference may be used again.
    // After a failed send it stays remembered.
    if (encodedLength_ != 0) {
        haveLast_ = false;
    }
}

void LxRrlpConv::SendReportPosition(const LxSuplLocationInfo* record) {
    SetState(LxRrlpState::Ready());
    PDU pdu = ResponsePdu();
    // A null record means no position was found and is reported as notEnoughSats, so the SLP still
    // gets an answer.
    if (record != nullptr) {
        LocationInfo info;
        ToLocationInfo(*record, info);
        pdu.component.msrPositionRsp.locationInfo = info;
    } else {
        LocationError e;
        e.locErrorReason = LocErrorReason::notEnoughSats;
        pdu.component.msrPositionRsp.locationError = e;
    }
    Send(pdu, "RRLP PDU: ReportPosition\n");
    if (encodedLength_ != 0) {
        haveLast_ = false;
    }
}

}  // namespace velmora
