/*
 * Checks the RRLP encoder and decoder against bits written out by hand, against the sample
 * messages and against damaged input. A builder makes a PDU, encode turns it into octets,
 * decodeRrlpPdu reads them back, and the tests then compare chosen fields, or the octets of a
 * second encoding, with what went in. The round trip and the damage test share the kSamples table,
 * so a message added there gets both. The field tests repeat literal values from the builders, so
 * the two must change together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "supl/asn/RrlpCodec.h"
#include "supl/asn/tests/RrlpSamples.h"

namespace velmora::rrlp {
namespace {

using uper::UperError;

// Packs the 0 and 1 characters from the most significant bit down and skips other characters, so
// spaces can group the fields. An octet that is not filled keeps zeros in its low bits, which
// matches the padding expected from the encoder. "010 0 011 0" gives the single octet 0x46.
std::vector<uint8_t> bytesOfBits(std::string_view bits) {
    std::vector<uint8_t> bytes;
    size_t count = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') {
            continue;
        }
        // A new octet starts at bit counts 0, 8, 16 and so on, before back() is used below. Input
        // without bits gives an empty vector.
        if (count % 8 == 0) {
            bytes.push_back(0);
        }
        if (c == '1') {
            bytes.back() |= static_cast<uint8_t>(0x80u >> (count % 8));
        }
        ++count;
    }
    return bytes;
}

// Uses EXPECT because ASSERT returns without a value and does not compile in a function that
// returns octets. After a failure the caller still runs on with whatever the encoder left in the
// vector.
std::vector<uint8_t> encode(const PDU& pdu) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(encodeRrlpPdu(pdu, bytes), UperError::none);
    return bytes;
}

// Written bit by bit from the encoding rules: reference number 1, a measure
// position request for msBased GPS with accuracy 20, response time 4, one set.
constexpr const char* kHandBuiltRequest =
    "001"         // referenceNumber
    "0 000"       // msrPositionReq
    "0 00000"     // no extension, no optional components
    "0"           // no environmentCharacter
    "01 0010100"  // msBased, accuracy 20
    "01 100 1"    // gps, measureResponseTime 4, oneSet
    "000";

// The 29 field bits and 3 padding bits make the octets 20 01 28 C8. They do not come from the
// encoder, so they catch a mistake that encoder and decoder share, which a round trip cannot show.
TEST(RrlpCodec, a_hand_built_measure_position_request_decodes_to_its_values) {
    const auto bytes = bytesOfBits(kHandBuiltRequest);
    ASSERT_EQ(bytes.size(), 4u);
    PDU pdu;
    ASSERT_EQ(decodeRrlpPdu(bytes.data(), bytes.size(), pdu), UperError::none);
    EXPECT_EQ(pdu.referenceNumber, 1);
    ASSERT_EQ(pdu.component.kind, RRLPComponent::Kind::msrPositionReq);
    const PositionInstruct& instruct = pdu.component.msrPositionReq.positionInstruct;
    EXPECT_EQ(instruct.methodType.kind, MethodType::Kind::msBased);
    EXPECT_EQ(instruct.methodType.accuracy, 20);
    EXPECT_EQ(instruct.positionMethod, PositionMethod::gps);
    EXPECT_EQ(instruct.measureResponseTime, 4);
    EXPECT_EQ(instruct.useMultipleSets, UseMultipleSets::oneSet);
    EXPECT_FALSE(pdu.component.msrPositionReq.gpsAssistData.has_value());
    EXPECT_EQ(encode(pdu), bytes);
}

// Inside velmora::rrlp the name testing:: finds the namespace of the samples before the one of
// gtest. The fields take seven bits and the eighth is padding, so the expected octet is 0x46.
TEST(RrlpCodec, the_acknowledgement_is_one_octet_of_reference_and_choice) {
    // reference 2, no extension, alternative 3 of 5, no value
    EXPECT_EQ(encode(testing::assistanceDataAck()), bytesOfBits("010 0 011 0"));
}

struct Sample {
    const char* name;
    // A plain function pointer takes both the named builders and a lambda without captures, which
    // lets the last table entry be written in place. A fresh PDU is built on each call, so tests
    // may change theirs.
    PDU (*make)();
};

const Sample kSamples[] = {
    {"msrPositionReq", testing::msrPositionReq},
    {"assistanceData", testing::assistanceData},
    {"protocolError received", testing::protocolErrorReceived},
    {"posCapabilityReq", testing::posCapabilityReq},
    {"assistanceDataAck", testing::assistanceDataAck},
    {"posCapabilityRsp", testing::posCapabilityRsp},
    {"protocolError sent", testing::protocolErrorSent},
    {"msrPositionRsp measurements", testing::msrPositionRspMeasurements},
    {"msrPositionRsp location", testing::msrPositionRspLocation},
    {"msrPositionRsp location error", testing::msrPositionRspLocationError},
    {"msrPositionReq with every part", testing::msrPositionReqWithEveryPart},
    {"msrPositionRsp with every part", testing::msrPositionRspWithEveryPart},
    {"Keplerian almanac set",
     [] {
         // The full request ends its GANSS list with the element that has the three-entry almanac
         // model, so back() below finds it and this set becomes the fourth entry. It is added here
         // and not in the builder because the tshark test uses that builder too.
         PDU pdu = testing::msrPositionReqWithEveryPart();
         GANSSAlmanacElement kepler;
         kepler.kind = GANSSAlmanacElement::Kind::keplerianAlmanacSet;
         kepler.keplerianAlmanacSet.kepSVStatusINAV = uper::BitString::fromValue(0xA, 4);
         kepler.keplerianAlmanacSet.kepSVStatusFNAV = uper::BitString::fromValue(1, 2);
         // This value and the next are the two ends of a signed 13-bit range.
         kepler.keplerianAlmanacSet.kepAlmanacAPowerHalf = -4096;
         kepler.keplerianAlmanacSet.kepAlmanacAF1 = 4095;
         // Must be a reference: a copy of the list would take the new element and leave pdu as it
         // was.
         auto& generic = *pdu.component.msrPositionReq.rel7MsrPositionReqExtension->ganssAssistData
                              ->ganssGenericAssistDataList;
         generic.back().ganssAlmanacModel->ganssAlmanacList.push_back(kepler);
         return pdu;
     }},
};

TEST(RrlpCodec, every_pdu_round_trips_to_the_same_encoding) {
    for (const Sample& sample : kSamples) {
        SCOPED_TRACE(sample.name);
        const PDU original = sample.make();
        const std::vector<uint8_t> bytes = encode(original);
        ASSERT_FALSE(bytes.empty());
        PDU decoded;
        ASSERT_EQ(decodeRrlpPdu(bytes.data(), bytes.size(), decoded), UperError::none);
        EXPECT_EQ(decoded.referenceNumber, original.referenceNumber);
        EXPECT_EQ(decoded.component.kind, original.component.kind);
        // Comparing octets stands in for comparing the structures field by field. A value that the
        // decoder drops or changes shows up as a different second encoding.
        EXPECT_EQ(encode(decoded), bytes);
    }
}

// Looks at single decoded fields, mostly ones the builders set to the end of a range, where a
// wrong width, offset or sign shows first.
TEST(RrlpCodec, received_assistance_keeps_gps_and_glonass_values) {
    const auto bytes = encode(testing::assistanceData());
    PDU pdu;
    ASSERT_EQ(decodeRrlpPdu(bytes.data(), bytes.size(), pdu), UperError::none);
    const AssistanceData& data = pdu.component.assistanceData;
    // Comparing with an optional makes a missing value fail the check, with no dereference of an
    // empty optional.
    EXPECT_EQ(data.moreAssDataToBeSent, std::optional(MoreAssDataToBeSent::moreMessagesOnTheWay));
    const auto& satellites = data.gpsAssistData->controlHeader.navigationModel->navModelList;
    // Asserted, not expected, because the lines below index into the list.
    ASSERT_EQ(satellites.size(), 3u);
    EXPECT_EQ(satellites[0].satelliteID, 3);
    EXPECT_EQ(satellites[0].satStatus.ephemeris.ephemToe, 7200);
    EXPECT_EQ(satellites[0].satStatus.ephemeris.ephemM0, INT32_MIN);
    // All 32 bits are set, so this also shows that the value is kept unsigned.
    EXPECT_EQ(satellites[0].satStatus.ephemeris.ephemE, 4294967295u);
    EXPECT_EQ(satellites[1].satStatus.kind, SatStatus::Kind::oldSatelliteAndModel);
    EXPECT_EQ(data.gpsAssistData->controlHeader.referenceTime->gpsWeek, 800);
    EXPECT_EQ(data.rel5AssistanceDataExtension->extendedReference.transactionID, 2);

    const GANSSAssistData& ganss = *data.rel7AssistanceDataExtension->ganssAssistData;
    const GANSSGenericAssistDataElement& glonass = (*ganss.ganssGenericAssistDataList)[0];
    EXPECT_EQ(glonass.ganssID, std::optional<int>(4));
    const GANSSSatelliteElement& satellite = glonass.ganssNavigationModel->ganssSatelliteList[0];
    ASSERT_EQ(satellite.ganssClockModel.kind, GANSSClockModel::Kind::glonassClockModel);
    // This is -2^21, the lowest signed 22-bit value. The gloX and gloZ checks below use both ends
    // of a signed 27-bit range, -2^26 and 2^26 - 1.
    EXPECT_EQ(satellite.ganssClockModel.glonassClockModel.gloTau, -2097152);
    EXPECT_EQ(satellite.ganssClockModel.glonassClockModel.gloDeltaTau, std::optional<int>(-16));
    ASSERT_EQ(satellite.ganssOrbitModel.kind, GANSSOrbitModel::Kind::glonassECEF);
    EXPECT_EQ(satellite.ganssOrbitModel.glonassECEF.gloX, -67108864);
    EXPECT_EQ(satellite.ganssOrbitModel.glonassECEF.gloZ, 67108863);
    EXPECT_EQ(satellite.ganssOrbitModel.glonassECEF.gloP1.toValue(), 2u);
    EXPECT_EQ(glonass.ganssNavigationModel->ganssSatelliteList[1].ganssOrbitModel.kind,
              GANSSOrbitModel::Kind::keplerianSet);
    const AlmanacGlonassAlmanacSet& almanac =
        glonass.ganssAlmanacModel->ganssAlmanacList[0].keplerianGLONASS;
    EXPECT_EQ(almanac.gloAlmNA, 1461);
    EXPECT_EQ(almanac.gloAlmLambdaA, -1048576);
    EXPECT_EQ(almanac.gloAlmMA->toValue(), 3u);
    EXPECT_EQ(ganss.ganssCommonAssistData->ganssReferenceTime->ganssRefTimeInfo.ganssTOD, 86399);
}

TEST(RrlpCodec, the_request_keeps_its_reference_extensions) {
    const auto bytes = encode(testing::msrPositionReq());
    PDU pdu;
    ASSERT_EQ(decodeRrlpPdu(bytes.data(), bytes.size(), pdu), UperError::none);
    const MsrPositionReq& request = pdu.component.msrPositionReq;
    EXPECT_TRUE(request.rel98MsrPositionReqExtension->gpsTimeAssistanceMeasurementRequest);
    EXPECT_EQ(request.rel98MsrPositionReqExtension->gpsReferenceTimeUncertainty,
              std::optional<int>(127));
    EXPECT_EQ(request.rel5MsrPositionReqExtension->extendedReference.smlcCode, 63);
    EXPECT_EQ(request.rel5MsrPositionReqExtension->extendedReference.transactionID, 262143);
    EXPECT_TRUE(request.rel7MsrPositionReqExtension->velocityRequested);
    EXPECT_EQ(request.positionInstruct.methodType.msAssistedAccuracy, std::optional<int>(20));
    // The extra parentheses keep the preprocessor from reading the comma inside the braces as a
    // separator between macro arguments.
    EXPECT_EQ(request.gpsAssistData->controlHeader.realTimeIntegrity, (std::vector<int>{13, 63}));
}

// The index counts on from the five alternatives before the extension marker, so extension
// alternative 2 is reported as 5 + 2 = 7. The length octet lets the decoder step over a value
// whose type it does not know.
TEST(RrlpCodec, a_later_component_is_kept_as_unknown) {
    // reference 7, extension alternative 2 (multilaterationOTDReq), one octet of value
    const auto bytes = bytesOfBits("111 1 0000010 00000001 10101010 0000");
    PDU pdu;
    ASSERT_EQ(decodeRrlpPdu(bytes.data(), bytes.size(), pdu), UperError::none);
    EXPECT_EQ(pdu.component.kind, RRLPComponent::Kind::unknown);
    EXPECT_EQ(pdu.component.unknown.index, 7u);
}

// Each case takes a sample that the round-trip test encodes and spoils one thing in it, so the
// refusal must come from that change. Reference number 8 needs four bits where the field has
// three, and 262144 is 2^18, one more than 18 bits can hold.
TEST(RrlpCodec, values_outside_their_constraints_are_not_encoded) {
    struct Case {
        const char* name;
        PDU (*make)();
        void (*spoil)(PDU&);
    };
    const Case cases[] = {
        {"reference number 8", testing::assistanceDataAck, [](PDU& p) { p.referenceNumber = 8; }},
        {"seventeen measurements", testing::msrPositionRspMeasurements,
         [](PDU& p) {
             p.component.msrPositionRsp.gpsMeasureInfo->gpsMsrSetList[0].gpsMsrList.resize(17);
         }},
        {"cNo 64", testing::msrPositionRspMeasurements,
         [](PDU& p) {
             p.component.msrPositionRsp.gpsMeasureInfo->gpsMsrSetList[0].gpsMsrList[0].cNo = 64;
         }},
        {"a 21-octet position", testing::msrPositionRspLocation,
         [](PDU& p) { p.component.msrPositionRsp.locationInfo->posEstimate.resize(21); }},
        {"41 octets of requested assistance", testing::msrPositionRspLocationError,
         [](PDU& p) {
             p.component.msrPositionRsp.locationError->additionalAssistanceData->gpsAssistanceData
                 ->resize(41);
         }},
        {"transaction id above 262143", testing::posCapabilityRsp,
         [](PDU& p) { p.component.posCapabilityRsp.extendedReference.transactionID = 262144; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PDU pdu = c.make();
        c.spoil(pdu);
        // Starts with one octet in it, so the empty check below proves that a failed encoding
        // clears the output and leaves no old or partial octets.
        std::vector<uint8_t> bytes{1};
        EXPECT_NE(encodeRrlpPdu(pdu, bytes), UperError::none);
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(RrlpCodec, truncated_and_mutated_pdus_never_read_past_the_buffer) {
    // The fixed seed makes a failure repeatable. The engine is used directly with %, and its
    // sequence is set by the C++ standard, so the same damage is done on each platform.
    std::mt19937 random(44031);
    for (const Sample& sample : kSamples) {
        SCOPED_TRACE(sample.name);
        const std::vector<uint8_t> bytes = encode(sample.make());
        // Tries the lengths from 0 to two below the full size: a four-octet message gives 0, 1 and
        // 2, and the one-octet acknowledgement gives none. Adding 1 on the left avoids the wrap
        // that size() - 1 would have on an empty vector.
        for (size_t size = 0; size + 1 < bytes.size(); ++size) {
            std::vector<uint8_t> prefix(bytes.begin(),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(size));
            PDU pdu;
            EXPECT_NE(decodeRrlpPdu(prefix.data(), prefix.size(), pdu), UperError::none) << size;
        }
        for (int round = 0; round < 2000; ++round) {
            std::vector<uint8_t> mutated = bytes;
            // One to six flips. Two of them may hit the same bit and cancel out, so a round can
            // leave the octets unchanged.
            const int flips = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < flips; ++i) {
                mutated[random() % mutated.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            }
            // The new length runs from 0 to the full size inclusive, so flipped bits are tried
            // with and without truncation.
            mutated.resize(random() % (mutated.size() + 1));
            PDU pdu;
            // The result is not checked because damaged octets may still form a valid PDU. What
            // counts is that the call returns; a bad read shows up as a crash or in a memory
            // checker.
            decodeRrlpPdu(mutated.data(), mutated.size(), pdu);
        }
    }
}

// Runs apart from kSamples because its checks go into the added fields. The list holds the GLONASS
// element first, then the two elements with ganssID 1 and 2, which between them use UTC model
// forms 3, 2 and 4.
TEST(RrlpCodec, the_release_8_ganss_additions_survive_a_round_trip) {
    const PDU sent = testing::assistanceDataWithRelease8Ganss();
    std::vector<uint8_t> bytes;
    ASSERT_EQ(encodeRrlpPdu(sent, bytes), uper::UperError::none);
    PDU got;
    ASSERT_EQ(decodeRrlpPdu(bytes.data(), bytes.size(), got), uper::UperError::none);
    const GANSSAssistData& ganss = *got.component.assistanceData.rel7AssistanceDataExtension->ganssAssistData;
    const GANSSCommonAssistData& common = *ganss.ganssCommonAssistData;
    ASSERT_TRUE(common.ganssAddIonosphericModel.has_value());
    // The last of the eight coefficients, so it is right only if the seven before it took the
    // right number of bits.
    EXPECT_EQ(common.ganssAddIonosphericModel->ionoModel.beta3, -8);
    ASSERT_TRUE(common.ganssEarthOrientParam.has_value());
    EXPECT_EQ(common.ganssEarthOrientParam->deltaUT1dot, 262143);
    const auto& list = *ganss.ganssGenericAssistDataList;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].sbasID, std::optional<int>(5));
    ASSERT_TRUE(list[0].ganssAddUTCModel.has_value());
    ASSERT_EQ(list[0].ganssAddUTCModel->kind, GANSSAddUTCModel::Kind::utcModel3);
    EXPECT_EQ(list[0].ganssAddUTCModel->utcModel3.b2, std::optional<int>(-512));
    EXPECT_EQ(list[0].ganssAddUTCModel->utcModel3.kp->toValue(), 3u);
    ASSERT_TRUE(list[0].ganssAuxiliaryInfo.has_value());
    ASSERT_EQ(list[0].ganssAuxiliaryInfo->elements.size(), 2u);
    EXPECT_EQ(list[0].ganssAuxiliaryInfo->elements[1].channelNumber, 13);
    EXPECT_EQ(list[1].ganssAddUTCModel->kind, GANSSAddUTCModel::Kind::utcModel2);
    EXPECT_EQ(list[1].ganssAddUTCModel->utcModel2.utcDN.toValue(), 9u);
    EXPECT_EQ(list[1].ganssAuxiliaryInfo->kind, GANSSAuxiliaryInformation::Kind::ganssID1);
    EXPECT_EQ(list[1].ganssAuxiliaryInfo->elements[0].svID, 63);
    EXPECT_EQ(list[2].ganssAddUTCModel->utcModel4.utcA0wnt, 2147483647);
    EXPECT_FALSE(list[2].sbasID.has_value());
    // Everything before the additions is as it was.
    std::vector<uint8_t> again;
    ASSERT_EQ(encodeRrlpPdu(got, again), uper::UperError::none);
    EXPECT_EQ(again, bytes);
}

}  // namespace
}  // namespace velmora::rrlp
