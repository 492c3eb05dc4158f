#pragma once

// The RRLP exchange of a session inside its SUPL POS messages, and the
// conversions between RRLP structures and the SUPL client's plain records,
// with the GAD coding of positions.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "supl/asn/RrlpMessages.h"
#include "supl/engine/LxSuplRecords.h"

namespace velmora {

class LxRrlpState;

class LxRrlpConv {
  public:
    // The request a measure position request, an assistance data or a
    // capability request named; compared to find a repeated request.
    struct Reference {
        int referenceNumber = 0;
        bool extended = false;
        int smlcCode = 0;
        int transactionID = 0;
        bool timeAssistanceRequested = false;
        bool operator==(const Reference& o) const;
    };

    LxRrlpConv();
    virtual ~LxRrlpConv() = default;
    LxRrlpConv(const LxRrlpConv&) = delete;
    LxRrlpConv& operator=(const LxRrlpConv&) = delete;

    void SetOutputBuffer(uint8_t* buffer, size_t size);
    // One PDU from the SLP; nothing for null bytes or none.
    void OnPdu(const uint8_t* bytes, size_t length);
    void OnReportGpsMeasurements(const LxSuplGpsMeasurements* record);
    void OnReportLocationInfo(const LxSuplLocationInfo* record);
    void OnRequestAssistanceData(const LxSuplRequestedAssist& request);

    bool IsReady() const;
    bool MoreAssistance() const { return moreAssistance_; }
    size_t EncodedLength() const { return encodedLength_; }
    int Method() const { return method_; }
    void SetMethod(int method) { method_ = method; }
    const char* StateName() const;

    // ---- for the states ----
    void SetState(LxRrlpState* state);
    void HandleMeasurePositionRequest(const rrlp::MsrPositionReq& request);
    void HandleAssistanceData(const rrlp::AssistanceData& data);
    void DeliverGpsAssistance(const rrlp::ControlHeader& header);
    void SendAcknowledgement();
    void SendPositioningCapabilityResponse();
    void SendProtocolError();
    void SendLocationError(rrlp::LocErrorReason reason);
    void SendRequestMissingAssistanceData(const LxSuplRequestedAssist& request);
    void SendReportMeasurements(const LxSuplGpsMeasurements* record);
    void SendReportPosition(const LxSuplLocationInfo* record);
    void Unexpected(const char* event);
    // Lines through the owner's log callback, cut at newlines or 150 characters.
    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  protected:
    // Owner callbacks, implemented by the session.
    virtual void OnReferenceTime(const LxSuplReferenceTime&) {}
    virtual void OnReferenceLocation(const LxSuplPosition&) {}
    virtual void OnAcquisitionAssistance(const LxSuplAcquisitionAssist&) {}
    virtual void OnAlmanac(const LxSuplAlmanac&) {}
    virtual void OnNavigationModel(const LxSuplNavigationModel&) {}
    virtual void OnIonosphericModel(const LxSuplIonosphericModel&) {}
    virtual void OnUtcModel(const LxSuplUtcModel&) {}
    virtual void OnDgpsCorrections(const LxSuplDgpsCorrections&) {}
    virtual bool StartMeasurement(const rrlp::PositionInstruct&) { return false; }
    // Delivers the request's assistance and checks its method; false stops it.
    virtual bool CheckRequest(const rrlp::MsrPositionReq& request);
    virtual void OnGanssAssistance(const rrlp::Rel7AssistanceDataExtension&) {}
    virtual bool CheckMethod(const rrlp::MethodType&) { return false; }
    virtual void OnPduEncoded() {}
    virtual bool MoreExpected() { return moreAssistance_; }
    virtual void LogLine(int /*level*/, const char* /*text*/) {}
    virtual void OnReadyEntry() {}

  private:
    friend class LxRrlpStateReady;
    void Send(rrlp::PDU& pdu, const char* line);
    rrlp::PDU ResponsePdu() const;

    int method_ = 0;
    Reference current_;
    Reference last_;
    bool haveLast_ = false;
    uint8_t* out_ = nullptr;
    size_t outSize_ = 0;
    size_t encodedLength_ = 0;
    bool moreAssistance_ = false;
    LxRrlpState* state_;

  public:
    // GAD shape to a position; unknown shapes give zeros and no flags.
    static void DecodeGad(const std::vector<uint8_t>& gad, LxSuplPosition& out);
    // Position to a GAD shape: 0x90 with uncertainty and altitude, 0x30 with
    // uncertainty only, else a bare point.
    static std::vector<uint8_t> EncodeGad(const LxSuplPosition& position);

    static void ToLocationInfo(const LxSuplLocationInfo& record, rrlp::LocationInfo& out);
    // One measurement set per plain set; the reference-frame MSB of the first
    // set goes into the response's time-assistance measurements.
    static void ToMeasureInfo(const LxSuplGpsMeasurements& record, rrlp::MsrPositionRsp& out);
    // The requested-GPS-data octets that ask the SLP for more assistance.
    static std::vector<uint8_t> ToAdditionalAssistance(const LxSuplRequestedAssist& record);

    static void FromReferenceTime(const rrlp::ReferenceTime& in, LxSuplReferenceTime& out);
    static void FromIonosphericModel(const rrlp::IonosphericModel& in, LxSuplIonosphericModel& out);
    static void FromUtcModel(const rrlp::UTCModel& in, LxSuplUtcModel& out);
    static void FromDgpsCorrections(const rrlp::DGPSCorrections& in, LxSuplDgpsCorrections& out);
    static void FromNavigationModel(const rrlp::NavigationModel& in, LxSuplNavigationModel& out);
    static void FromAlmanac(const rrlp::Almanac& in, LxSuplAlmanac& out);
    static void FromAcquisAssist(const rrlp::AcquisAssist& in, LxSuplAcquisitionAssist& out);
};

// One state of the RRLP exchange: a process-wide singleton.
class LxRrlpState {
  public:
    virtual ~LxRrlpState() = default;
    virtual const char* Name() const = 0;
    virtual void Entry(LxRrlpConv&) {}
    virtual void Exit(LxRrlpConv&) {}
    virtual void OnRequestAssistanceData(LxRrlpConv& c, const LxSuplRequestedAssist&) {
        c.Unexpected("OnRequestAssistanceData");
    }
    virtual void OnReportLocationInfo(LxRrlpConv& c, const LxSuplLocationInfo*) {
        c.Unexpected("OnReportLocationInfo");
    }
    virtual void OnReportGpsMeasurements(LxRrlpConv& c, const LxSuplGpsMeasurements*) {
        c.Unexpected("OnReportGpsMeasurements");
    }
    static LxRrlpState* Ready();
    static LxRrlpState* Wait4More();
    static LxRrlpState* InPositionUEA();
    static LxRrlpState* InPositionUEB();
};

}  // namespace velmora
