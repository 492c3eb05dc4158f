/*
 * Has tshark, an independent decoder, read the messages that our encoder writes. A sample PDU is
 * encoded, wrapped in a SUPL POS with its length set, and passed to dissectSuplPayload, which
 * returns the full text of the dissection and the requested fields as strings. The expected
 * strings restate values from the sample builders, so a change there must be repeated here.
 * Without tshark or text2pcap the tests are skipped, not failed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "supl/asn/RrlpCodec.h"
#include "supl/asn/UlpCodec.h"
#include "supl/asn/tests/RrlpSamples.h"
#include "supl/asn/tests/TsharkDissection.h"
#include "supl/asn/tests/UlpSamples.h"

namespace velmora::rrlp {
namespace {

// The RRLP PDU inside the SUPL POS that carries it, length field set.
std::vector<uint8_t> inSuplPos(const PDU& pdu) {
    std::vector<uint8_t> rrlp;
    EXPECT_EQ(encodeRrlpPdu(pdu, rrlp), uper::UperError::none);
    std::vector<uint8_t> ulp;
    EXPECT_EQ(ulp::encodeUlpPdu(ulp::testing::suplPos(rrlp), ulp), uper::UperError::none);
    // Must come after the encoding, because the total length is known only once the octets exist.
    ulp::setUlpLength(ulp);
    return ulp;
}

struct Expected {
    const char* field;
    // Text exactly as tshark prints it. A field that occurs several times gives one string with
    // commas, in message order, so "3,9" means two satellites.
    const char* value;
};

struct Case {
    const char* name;
    PDU (*make)();
    std::vector<Expected> expected;
};

// The component value is the choice index, which runs on into the extension alternatives, hence 6
// for posCapabilityRsp. Some strings show what was left out: ephemToe reads "7200,450" for three
// satellites because the middle one is marked old and carries no ephemeris. The bit string dataID
// prints as "c0" since its two set bits sit at the top of an octet.
const Case kCases[] = {
    {"msrPositionRsp with measurements",
     testing::msrPositionRspMeasurements,
     {{"rrlp.referenceNumber", "5"},
      {"rrlp.component", "1"},
      {"rrlp.satelliteID", "3,9"},
      {"rrlp.cNo", "45,30"},
      {"rrlp.smlc_code", "63"},
      {"rrlp.transaction_ID", "262143"}}},
    {"msrPositionRsp with a position",
     testing::msrPositionRspLocation,
     {{"rrlp.component", "1"},
      {"rrlp.fixType", "1"},
      {"rrlp.posEstimate",
       "90c00000eaaaab80641412"
       "2d1e44"}}},
    {"msrPositionRsp with a location error",
     testing::msrPositionRspLocationError,
     {{"rrlp.component", "1"}, {"rrlp.locErrorReason", "6"}}},
    {"assistanceDataAck",
     testing::assistanceDataAck,
     {{"rrlp.referenceNumber", "2"}, {"rrlp.component", "3"}}},
    {"protocolError",
     testing::protocolErrorSent,
     {{"rrlp.component", "4"}, {"rrlp.errorCause", "2"}}},
    {"posCapabilityRsp",
     testing::posCapabilityRsp,
     {{"rrlp.component", "6"}, {"rrlp.transaction_ID", "4242"}}},
    {"msrPositionReq with GLONASS",
     testing::msrPositionReq,
     {{"rrlp.component", "0"},
      {"rrlp.ephemToe", "7200,450"},
      {"rrlp.gloX", "-67108864"},
      {"rrlp.gloAlmNA", "1461"}}},
    {"assistanceData with GLONASS",
     testing::assistanceData,
     {{"rrlp.component", "2"}, {"rrlp.moreAssDataToBeSent", "1"}, {"rrlp.gloAlmNA", "1461"}}},
    {"assistanceData with the release 8 GANSS additions",
     testing::assistanceDataWithRelease8Ganss,
     {{"rrlp.component", "2"},
      {"rrlp.dataID", "c0"},
      {"rrlp.teop", "40000"},
      {"rrlp.deltaUT1", "-1073741824"},
      {"rrlp.sbasID", "5"},
      {"rrlp.nA", "1461"},
      {"rrlp.tauC", "-2147483647"},
      {"rrlp.utcStandardID", "7"},
      {"rrlp.channelNumber", "-7,13"}}},
    {"msrPositionReq with every part",
     testing::msrPositionReqWithEveryPart,
     {{"rrlp.component", "0"},
      {"rrlp.roughRTD", "1250,0"},
      {"rrlp.cnavE", "8589934591"},
      {"rrlp.midiAlmSqrtA", "131071"}}},
    {"msrPositionRsp with every part",
     testing::msrPositionRspWithEveryPart,
     {{"rrlp.component", "1"}, {"rrlp.refFrameNumber", "42431,1,1"}, {"rrlp.gpsTowSubms", "9999"}}},
};

TEST(RrlpDissector, rrlp_pdus_in_supl_pos_decode_cleanly_with_their_values) {
    if (!ulp::testing::tsharkAvailable()) {
        GTEST_SKIP() << "tshark or text2pcap is not installed (scripts/install-deps.sh)";
    }
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        // Asks tshark for just the fields this case compares, so the lookups by name below have an
        // entry to find.
        for (const Expected& e : c.expected) {
            names.emplace_back(e.field);
        }
        const ulp::testing::Dissection dissection =
            ulp::testing::dissectSuplPayload(inSuplPos(c.make()), names);
        ASSERT_TRUE(dissection.ran);
        // Shows that the payload reached the RRLP dissector. Without this, finding no "Malformed"
        // would prove nothing.
        ASSERT_NE(dissection.verbose.find("Radio Resource LCS Protocol"), std::string::npos)
            << dissection.verbose;
        EXPECT_EQ(dissection.verbose.find("Malformed"), std::string::npos) << dissection.verbose;
        for (const Expected& e : c.expected) {
            EXPECT_EQ(dissection.fields.at(e.field), e.value) << e.field;
        }
    }
}

// Checks the same four octets with both decoders and compares the results with each other, so it
// tests the reading side without using our RRLP encoder.
TEST(RrlpDissector, the_hand_built_request_reads_the_same_in_tshark) {
    if (!ulp::testing::tsharkAvailable()) {
        GTEST_SKIP() << "tshark or text2pcap is not installed (scripts/install-deps.sh)";
    }
    // The codec test's hand-built measure position request, as octets.
    const std::vector<uint8_t> rrlp = {0x20, 0x01, 0x28, 0xC8};
    PDU pdu;
    ASSERT_EQ(decodeRrlpPdu(rrlp.data(), rrlp.size(), pdu), uper::UperError::none);
    std::vector<uint8_t> ulp;
    ASSERT_EQ(ulp::encodeUlpPdu(ulp::testing::suplPos(rrlp), ulp), uper::UperError::none);
    ulp::setUlpLength(ulp);
    const ulp::testing::Dissection dissection = ulp::testing::dissectSuplPayload(
        ulp, {"rrlp.referenceNumber", "rrlp.msBased", "rrlp.positionMethod",
              "rrlp.measureResponseTime", "rrlp.useMultipleSets"});
    ASSERT_TRUE(dissection.ran);
    EXPECT_EQ(dissection.verbose.find("Malformed"), std::string::npos) << dissection.verbose;
    const PositionInstruct& instruct = pdu.component.msrPositionReq.positionInstruct;
    EXPECT_EQ(dissection.fields.at("rrlp.referenceNumber"), std::to_string(pdu.referenceNumber));
    // The field is named after the chosen method and its value is the accuracy, 20 here.
    EXPECT_EQ(dissection.fields.at("rrlp.msBased"), std::to_string(instruct.methodType.accuracy));
    // tshark prints the number of an enumerated value and not its name, hence the cast; gps is 1,
    // from the bits 01.
    EXPECT_EQ(dissection.fields.at("rrlp.positionMethod"),
              std::to_string(static_cast<int>(instruct.positionMethod)));
    EXPECT_EQ(dissection.fields.at("rrlp.measureResponseTime"),
              std::to_string(instruct.measureResponseTime));
    EXPECT_EQ(dissection.fields.at("rrlp.useMultipleSets"), "1");
}

}  // namespace
}  // namespace velmora::rrlp
