/*
 * Drives whole RRLP conversations through a subclass of LxRrlpConv that records what its hooks
 * receive. A test feeds an encoded PDU to OnPdu, plays the engine by calling an OnReport or
 * OnRequest method, then decodes the answer from the output buffer and checks the state name.
 * Order matters: an engine result is answered only while a request has the conversation in a
 * matching position state, and an answered request brings it back to Ready. Counters, log lines
 * and the buffer belong to the recording object, so they add up over all messages fed to it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "supl/asn/RrlpCodec.h"
#include "supl/engine/LxRrlpConv.h"

namespace velmora {
namespace {

using rrlp::RRLPComponent;
using Method = rrlp::MethodType::Kind;

// An owner that records what the conversation hands it.
class RecordingConv : public LxRrlpConv {
  public:
    // Runs in the constructor body, when out already exists and is zeroed. The buffer has to be
    // set before the first PDU, because answers are written there.
    RecordingConv() { SetOutputBuffer(out, sizeof out); }
    std::vector<uint8_t> Sent() const { return {out, out + EncodedLength()}; }
    // A decoding failure is recorded with EXPECT, as ASSERT cannot be used in a function that
    // returns a value. The caller then goes on with whatever the decoder left in pdu.
    rrlp::PDU SentPdu() const {
        rrlp::PDU pdu;
        std::vector<uint8_t> bytes = Sent();
        EXPECT_EQ(rrlp::decodeRrlpPdu(bytes.data(), bytes.size(), pdu), uper::UperError::none);
        return pdu;
    }
    // Going through the real encoder means OnPdu sees octets, as it would from the network. A
    // failed ASSERT here leaves only Feed, not the test that called it.
    void Feed(const rrlp::PDU& pdu) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(rrlp::encodeRrlpPdu(pdu, bytes), uper::UperError::none);
        OnPdu(bytes.data(), bytes.size());
    }
    // Finds the text anywhere in any line kept so far, so a match may stem from an earlier message
    // unless lines was cleared.
    bool Logged(const std::string& text) const {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    uint8_t out[2000] = {};
    int starts = 0, utcModels = 0, referenceTimes = 0, encoded = 0;
    bool methodOk = true;
    // Passed to SetMethod for each accepted request: 1 leads to LxRrlpStateInPositionUEA, which
    // takes GPS measurements, and 2 to LxRrlpStateInPositionUEB, which takes location info.
    int methodToSet = 2;
    bool more = false;
    std::vector<std::string> lines;

  protected:
    void OnReferenceTime(const LxSuplReferenceTime&) override { ++referenceTimes; }
    void OnUtcModel(const LxSuplUtcModel&) override { ++utcModels; }
    // Counts the start and reports success without producing a result, so the conversation stays
    // in its position state until the test delivers one.
    bool StartMeasurement(const rrlp::PositionInstruct&) override {
        ++starts;
        return true;
    }
    // Ignores the method in the request, so the state reached depends on methodToSet alone: a
    // msAssisted request with the default 2 still ends up in the UEB state.
    bool CheckMethod(const rrlp::MethodType&) override {
        if (methodOk) {
            SetMethod(methodToSet);
        }
        return methodOk;
    }
    void OnPduEncoded() override { ++encoded; }
    // Keeps the base class's own knowledge from the PDU and adds the owner's wish; either one is
    // enough to wait for more.
    bool MoreExpected() override { return more || MoreAssistance(); }
    void LogLine(int, const char* text) override { lines.emplace_back(text); }
};

rrlp::PDU Request(int ref, Method method = Method::msAssisted) {
    rrlp::PDU pdu;
    pdu.referenceNumber = ref;
    pdu.component.kind = RRLPComponent::Kind::msrPositionReq;
    pdu.component.msrPositionReq.positionInstruct.methodType.kind = method;
    return pdu;
}

// The smlcCode stays fixed, so two requests with the same ref differ only by their transaction.
rrlp::PDU ExtendedRequest(int ref, int transaction) {
    rrlp::PDU pdu = Request(ref);
    rrlp::Rel5Extension ext;
    ext.extendedReference.smlcCode = 5;
    ext.extendedReference.transactionID = transaction;
    pdu.component.msrPositionReq.rel5MsrPositionReqExtension = ext;
    return pdu;
}

// One satellite is the least that counts as a result; a set with none is answered with an error.
LxSuplGpsMeasurements OneSatellite() {
    LxSuplGpsMeasurements m;
    m.setCount = 1;
    m.sets[0].satCount = 1;
    m.sets[0].sats[0].satelliteID = 7;
    return m;
}

TEST(LxRrlpConversation, a_repeated_request_starts_one_measurement_until_it_is_answered) {
    RecordingConv c;
    c.methodToSet = 1;
    c.Feed(Request(0));  // the first request counts whatever its number
    EXPECT_EQ(c.starts, 1);
    EXPECT_STREQ(c.StateName(), "LxRrlpStateInPositionUEA");
    c.Feed(Request(0));
    EXPECT_EQ(c.starts, 1);
    EXPECT_TRUE(c.Logged("Second request with same ref. number ignored"));
    EXPECT_EQ(c.EncodedLength(), 0u);

    LxSuplGpsMeasurements m = OneSatellite();
    // The report is what closes the request: it writes the answer and returns to Ready. From then
    // on reference 0 is no longer a duplicate, so the same request below starts a second
    // measurement.
    c.OnReportGpsMeasurements(&m);
    rrlp::PDU answer = c.SentPdu();
    ASSERT_EQ(answer.component.kind, RRLPComponent::Kind::msrPositionRsp);
    EXPECT_TRUE(answer.component.msrPositionRsp.gpsMeasureInfo.has_value());
    EXPECT_TRUE(c.IsReady());
    c.Feed(Request(0));
    EXPECT_EQ(c.starts, 2);
}

// All three requests share reference number 3. The repeated transaction 100 is ignored, but 101
// starts a new measurement although the first was never answered, and the later answer carries
// 101, the latest transaction.
TEST(LxRrlpConversation, extended_references_tell_requests_apart) {
    RecordingConv c;
    c.Feed(ExtendedRequest(3, 100));
    c.Feed(ExtendedRequest(3, 100));
    EXPECT_EQ(c.starts, 1);
    c.Feed(ExtendedRequest(3, 101));
    EXPECT_EQ(c.starts, 2);
    EXPECT_TRUE(c.Logged("MPR RN = 3"));

    LxSuplLocationInfo info;
    c.OnReportLocationInfo(&info);
    rrlp::PDU answer = c.SentPdu();
    EXPECT_EQ(answer.referenceNumber, 3);
    ASSERT_TRUE(answer.component.msrPositionRsp.rel5MsrPositionRspExtension.has_value());
    EXPECT_EQ(answer.component.msrPositionRsp.rel5MsrPositionRspExtension->extendedReference
                  ->transactionID,
              101);
}

// The error ends the running measurement and brings the conversation back to Ready with nothing
// written to the buffer. The log shows the cause as a number, 4 for messageTooShort.
TEST(LxRrlpConversation, a_protocol_error_from_the_slp_is_not_answered) {
    RecordingConv c;
    c.Feed(Request(1));
    ASSERT_STREQ(c.StateName(), "LxRrlpStateInPositionUEB");
    rrlp::PDU error;
    error.referenceNumber = 1;
    error.component.kind = RRLPComponent::Kind::protocolError;
    error.component.protocolError.errorCause = rrlp::ErrorCodes::messageTooShort;
    c.Feed(error);
    EXPECT_EQ(c.EncodedLength(), 0u);
    EXPECT_TRUE(c.IsReady());
    EXPECT_TRUE(c.Logged("ProtocolError(4)"));
}

// Both inputs get the same answer, though the second one decodes well: an acknowledgement is not
// something this side accepts. Its reference number 6 is not taken over, and the answer carries 0.
TEST(LxRrlpConversation, undecodable_or_unsupported_input_is_answered_with_incorrect_data) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    rrlp::PDU ack;
    ack.referenceNumber = 6;
    ack.component.kind = RRLPComponent::Kind::assistanceDataAck;
    std::vector<uint8_t> ackBytes;
    ASSERT_EQ(rrlp::encodeRrlpPdu(ack, ackBytes), uper::UperError::none);
    const Case cases[] = {
        {"garbage", {0xFF, 0xFF, 0xFF}},
        {"an acknowledgement", ackBytes},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RecordingConv c;
        c.OnPdu(k.bytes.data(), k.bytes.size());
        rrlp::PDU answer = c.SentPdu();
        EXPECT_EQ(answer.referenceNumber, 0);
        ASSERT_EQ(answer.component.kind, RRLPComponent::Kind::protocolError);
        EXPECT_EQ(answer.component.protocolError.errorCause, rrlp::ErrorCodes::incorrectData);
    }
    RecordingConv c;
    // A null pointer is dropped without even a protocol error, despite the non-zero length.
    c.OnPdu(nullptr, 4);
    EXPECT_EQ(c.encoded, 0);
}

// Either the flag in the PDU or the owner's own expectation leads to Wait4More, and only when both
// are missing is the state Ready. The acknowledgement goes out in all three cases, with the
// reference number of the data.
TEST(LxRrlpConversation, assistance_is_delivered_once_and_acknowledged) {
    struct Case {
        bool moreOnTheWay;
        bool ownerExpectsMore;
        const char* state;
    };
    const Case cases[] = {
        {true, false, "LxRrlpStateWait4More"},
        {false, true, "LxRrlpStateWait4More"},
        {false, false, "LxRrlpStateReady"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.state);
        RecordingConv c;
        c.more = k.ownerExpectsMore;
        rrlp::PDU pdu;
        pdu.referenceNumber = 2;
        pdu.component.kind = RRLPComponent::Kind::assistanceData;
        rrlp::GPSAssistData gps;
        gps.controlHeader.utcModel = rrlp::UTCModel{};
        gps.controlHeader.referenceTime = rrlp::ReferenceTime{};
        pdu.component.assistanceData.gpsAssistData = gps;
        if (k.moreOnTheWay) {
            pdu.component.assistanceData.moreAssDataToBeSent =
                rrlp::MoreAssDataToBeSent::moreMessagesOnTheWay;
        }
        c.Feed(pdu);
        EXPECT_EQ(c.utcModels, 1);
        EXPECT_EQ(c.referenceTimes, 1);
        // Reflects the flag in the PDU only; the owner's expectation enters through MoreExpected
        // and must not show here.
        EXPECT_EQ(c.MoreAssistance(), k.moreOnTheWay);
        EXPECT_STREQ(c.StateName(), k.state);
        rrlp::PDU answer = c.SentPdu();
        EXPECT_EQ(answer.component.kind, RRLPComponent::Kind::assistanceDataAck);
        EXPECT_EQ(answer.referenceNumber, 2);
    }
}

// The refusal comes before StartMeasurement, so no engine work has to be undone. It is sent as a
// position response with a location error, not as a protocol error.
TEST(LxRrlpConversation, a_refused_method_answers_method_not_supported) {
    RecordingConv c;
    c.methodOk = false;
    c.Feed(Request(4));
    EXPECT_EQ(c.starts, 0);
    rrlp::PDU answer = c.SentPdu();
    ASSERT_TRUE(answer.component.msrPositionRsp.locationError.has_value());
    EXPECT_EQ(answer.component.msrPositionRsp.locationError->locErrorReason,
              rrlp::LocErrorReason::methodNotSupported);
    EXPECT_TRUE(c.IsReady());
}

TEST(LxRrlpConversation, engine_results_out_of_turn_reset_without_an_answer) {
    RecordingConv c;
    c.Feed(Request(1, Method::msBased));
    ASSERT_STREQ(c.StateName(), "LxRrlpStateInPositionUEB");
    LxSuplGpsMeasurements m = OneSatellite();
    // GPS measurements do not fit the UEB state, which waits for location info. The mismatch drops
    // the request: the line is logged, nothing is sent, and the conversation is Ready again.
    c.OnReportGpsMeasurements(&m);
    EXPECT_TRUE(c.Logged("Unexpected message OnReportGpsMeasurements in LxRrlpStateInPositionUEB"));
    EXPECT_EQ(c.EncodedLength(), 0u);
    EXPECT_TRUE(c.IsReady());

    LxSuplRequestedAssist request;
    c.OnRequestAssistanceData(request);
    EXPECT_TRUE(c.Logged("Unexpected message OnRequestAssistanceData in LxRrlpStateReady"));
    EXPECT_EQ(c.EncodedLength(), 0u);
}

TEST(LxRrlpConversation, results_without_data_report_not_enough_satellites) {
    RecordingConv c;
    c.methodToSet = 1;
    c.Feed(Request(1));
    LxSuplGpsMeasurements none;
    // One set whose satCount stays 0, so the presence of a set alone does not pass as a result.
    none.setCount = 1;
    c.OnReportGpsMeasurements(&none);
    rrlp::PDU answer = c.SentPdu();
    ASSERT_TRUE(answer.component.msrPositionRsp.locationError.has_value());
    EXPECT_EQ(answer.component.msrPositionRsp.locationError->locErrorReason,
              rrlp::LocErrorReason::notEnoughSats);

    // Changed before the next request so that it enters the UEB state, where a location report is
    // expected; a null report then counts as no result.
    c.methodToSet = 2;
    c.Feed(Request(2));
    c.OnReportLocationInfo(nullptr);
    EXPECT_EQ(c.SentPdu().component.msrPositionRsp.locationError->locErrorReason,
              rrlp::LocErrorReason::notEnoughSats);
}

// A request for assistance ends up inside a position response, as location error gpsAssDataMissing
// with the wanted items attached. Bit 0x01 of the first octet stands for the almanac, the same bit
// that ToAdditionalAssistance sets.
TEST(LxRrlpConversation, missing_assistance_is_asked_for_during_a_measurement) {
    RecordingConv c;
    c.Feed(Request(5, Method::msBased));
    LxSuplRequestedAssist request;
    request.almanacRequested = 1;
    c.OnRequestAssistanceData(request);
    rrlp::PDU answer = c.SentPdu();
    ASSERT_TRUE(answer.component.msrPositionRsp.locationError.has_value());
    const auto& error = *answer.component.msrPositionRsp.locationError;
    EXPECT_EQ(error.locErrorReason, rrlp::LocErrorReason::gpsAssDataMissing);
    ASSERT_TRUE(error.additionalAssistanceData->gpsAssistanceData.has_value());
    EXPECT_EQ((*error.additionalAssistanceData->gpsAssistanceData)[0] & 0x01, 0x01);
}

// Needs no measurement and is answered at once. The transaction 77 has to come back unchanged, as
// it ties the answer to the request.
TEST(LxRrlpConversation, capability_request_is_answered_with_its_reference) {
    RecordingConv c;
    rrlp::PDU pdu;
    pdu.referenceNumber = 6;
    pdu.component.kind = RRLPComponent::Kind::posCapabilityReq;
    pdu.component.posCapabilityReq.extendedReference.smlcCode = 9;
    pdu.component.posCapabilityReq.extendedReference.transactionID = 77;
    c.Feed(pdu);
    rrlp::PDU answer = c.SentPdu();
    ASSERT_EQ(answer.component.kind, RRLPComponent::Kind::posCapabilityRsp);
    EXPECT_EQ(answer.component.posCapabilityRsp.extendedReference.transactionID, 77);
    EXPECT_TRUE(
        answer.component.posCapabilityRsp.posCapabilities.nonGANSSpositionMethods.has_value());
}

// The percent sign arrives as an argument and must survive, so the finished text may not be used
// as a format a second time. The closing newline is taken off before LogLine gets the text.
TEST(LxRrlpConversation, log_lines_keep_percent_signs_and_are_cut_at_150) {
    RecordingConv c;
    c.Log(6, "%s\n", "100% done");
    ASSERT_FALSE(c.lines.empty());
    EXPECT_EQ(c.lines.back(), "100% done");
    // Emptied so that the size check below counts only lines from the long text.
    c.lines.clear();
    std::string longText(200, 'x');
    c.Log(6, "%s", longText.c_str());
    // One format gives at most 150 characters, handed on as one line.
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.lines[0], std::string(150, 'x'));
}

}  // namespace
}  // namespace velmora
