/*
 * Checks our encoding against an independent decoder. Each sample is encoded, given its length and
 * passed to dissectSuplPayload, and the fields tshark reports are compared with expected text. The
 * first test compares field values of sent messages, the second mainly the message number of
 * further samples, and the last gives the same hand-made octets to tshark and to our decoder. All
 * three skip themselves when tshark or text2pcap is missing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "supl/asn/UlpCodec.h"
#include "supl/asn/tests/TsharkDissection.h"
#include "supl/asn/tests/UlpSamples.h"

namespace velmora::ulp {
namespace {

// value is the text tshark prints, so numbers are strings and repeated fields are joined by
// commas: 3,1,0,0,2,6 is six separate digits in the order they occur.
struct Expected {
    const char* field;
    const char* value;
};

struct SentCase {
    const char* name;
    UlpPdu (*make)();
    std::vector<Expected> expected;
};

// tshark shows enumerations by their values, bit strings by their octets in hex.
const SentCase kSentCases[] = {
    {"SUPL START",
     testing::suplStart,
     {{"ulp.message", "1"},
      {"ulp.sessionId", "8"},
      {"ulp.refMCC", "262"},
      {"ulp.refMNC", "1"},
      {"ulp.refCI", "15437"},
      {"ulp.MCC_MNC_Digit", "3,1,0,0,2,6"},
      {"ulp.cellIdentity", "12345670"},
      {"ulp.majorVersionField", "8"},
      {"ulp.appProvider", "Velmora"}}},
    {"SUPL POS INIT",
     testing::suplPosInit,
     {{"ulp.message", "3"},
      {"ulp.sessionId", "8"},
      {"ulp.fqdn", "supl.example-slp.net"},
      {"ulp.latitudeSign", "1"},
      {"ulp.latitude", "4194304"},
      {"ulp.longitude", "-1398101"},
      {"ulp.timestamp", "261226190512Z"},
      {"ulp.navigationModelRequested", "1"},
      {"ulp.ver", "0123456789abcdef"}}},
    {"SUPL END",
     testing::suplEnd,
     {{"ulp.message", "5"}, {"ulp.statusCode", "3"}, {"ulp.ver", "0123456789abcdef"}}},
    {"SUPL TRIGGERED START",
     testing::suplTriggeredStart,
     {{"ulp.message", "8"},
      {"ulp.minInt", "1"},
      {"ulp.realtime", "1"},
      {"ulp.quasirealtime", "0"},
      {"ulp.latitudeSign", "1"}}},
    {"SUPL REPORT",
     testing::suplReport,
     {{"ulp.message", "14"}, {"ulp.latitude", "4194304"}, {"ulp.altitude", "100"}}},
};

// The length is set last because the encoded size is not known earlier. In a TCP stream that field
// is what tells a receiver where the PDU ends.
std::vector<uint8_t> encodeWithLength(const UlpPdu& pdu) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(encodeUlpPdu(pdu, bytes), uper::UperError::none);
    setUlpLength(bytes);
    return bytes;
}

TEST(UlpDissector, every_sent_message_decodes_cleanly_with_its_values) {
    if (!testing::tsharkAvailable()) {
        GTEST_SKIP() << "tshark or text2pcap is not installed (scripts/install-deps.sh)";
    }
    for (const SentCase& c : kSentCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        for (const Expected& e : c.expected) {
            names.emplace_back(e.field);
        }
        const testing::Dissection dissection =
            testing::dissectSuplPayload(encodeWithLength(c.make()), names);
        ASSERT_TRUE(dissection.ran);
        // Without this, octets that tshark did not recognise as ULP at all would pass the search
        // for Malformed below.
        ASSERT_NE(dissection.verbose.find("OMA UserPlane Location Protocol"), std::string::npos);
        EXPECT_EQ(dissection.verbose.find("Malformed"), std::string::npos) << dissection.verbose;
        for (const Expected& e : c.expected) {
            // at() finds each name that was asked for, because dissectSuplPayload stores an empty
            // string for an absent field. A missing field therefore fails the comparison and does
            // not throw.
            EXPECT_EQ(dissection.fields.at(e.field), e.value) << e.field;
        }
    }
}

TEST(UlpDissector, every_other_message_and_cell_kind_we_encode_decodes_cleanly) {
    if (!testing::tsharkAvailable()) {
        GTEST_SKIP() << "tshark or text2pcap is not installed (scripts/install-deps.sh)";
    }
    // message is the index of the alternative in the message choice, as text. Together with
    // kSentCases the table covers 0 to 14; number 3, SUPL POS INIT, is checked only there.
    const struct {
        const char* name;
        UlpPdu (*make)();
        const char* message;
    } cases[] = {
        {"SUPL INIT", testing::suplInit, "0"},
        {"SUPL RESPONSE", testing::suplResponse, "2"},
        {"SUPL POS", testing::suplPosReceived, "4"},
        {"SUPL END", testing::suplEndReceived, "5"},
        {"SUPL TRIGGERED RESPONSE", testing::suplTriggeredResponse, "9"},
        {"SUPL REPORT", testing::suplReportReceived, "14"},
        {"SUPL START with every cell kind", testing::suplStartWithEveryCellKind, "1"},
        {"SUPL AUTH REQ", testing::suplAuthReq, "6"},
        {"SUPL AUTH RESP", testing::suplAuthResp, "7"},
        {"SUPL TRIGGERED START periodic", testing::suplTriggeredStartPeriodic, "8"},
        {"SUPL TRIGGERED STOP", testing::suplTriggeredStop, "10"},
        {"SUPL NOTIFY", testing::suplNotify, "11"},
        {"SUPL NOTIFY RESPONSE", testing::suplNotifyResponse, "12"},
        {"SUPL SET INIT", testing::suplSetInit, "13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::Dissection dissection =
            testing::dissectSuplPayload(encodeWithLength(c.make()), {"ulp.message", "ulp.length"});
        ASSERT_TRUE(dissection.ran);
        EXPECT_EQ(dissection.verbose.find("Malformed"), std::string::npos) << dissection.verbose;
        // This also shows that the ULP dissector ran, since the field would otherwise be empty. If
        // tshark saw two PDUs in the payload, the text would be two numbers joined by a comma and
        // fail as well.
        EXPECT_EQ(dissection.fields.at("ulp.message"), c.message);
    }
}

TEST(UlpDissector, the_hand_built_supl_init_reads_the_same_in_tshark) {
    if (!testing::tsharkAvailable()) {
        GTEST_SKIP() << "tshark or text2pcap is not installed (scripts/install-deps.sh)";
    }
    // The same bits as the codec test's hand-built SUPL INIT, as octets.
    const std::vector<uint8_t> bytes = {0x00, 0x17, 0x02, 0x00, 0x00, 0x70, 0x2A, 0x00,
                                        0x00, 0x40, 0x50, 0x00, 0x00, 0x08, 0x48, 0x11,
                                        0x29, 0x00, 0x20, 0x60, 0x10, 0x20, 0x00};
    // The sixth octet shows how the fields run across octet borders: 0x70 is 01 110000, the two
    // session ID presence bits followed by the first six bits of 0xC0.
    UlpPdu pdu;
    ASSERT_EQ(decodeUlpPdu(bytes.data(), bytes.size(), pdu), uper::UperError::none);
    ASSERT_EQ(pdu.message.kind, UlpMessage::Kind::msSUPLINIT);
    const testing::Dissection dissection = testing::dissectSuplPayload(
        bytes,
        {"ulp.posMethod", "ulp.horacc", "ulp.delay", "ulp.minimumMajorVersion", "ulp.sLPMode"});
    ASSERT_TRUE(dissection.ran);
    EXPECT_EQ(dissection.verbose.find("Malformed"), std::string::npos) << dissection.verbose;
    // tshark prints the number of the enumeration value, so the enumerators of PosMethod have to
    // be numbered as they are encoded. agpsSETbased travels as 0001, so both sides give 1.
    EXPECT_EQ(dissection.fields.at("ulp.posMethod"),
              std::to_string(static_cast<int>(pdu.message.msSUPLINIT.posMethod)));
    EXPECT_EQ(dissection.fields.at("ulp.horacc"),
              std::to_string(pdu.message.msSUPLINIT.qoP->horacc));
    EXPECT_EQ(dissection.fields.at("ulp.delay"), "4");
    EXPECT_EQ(dissection.fields.at("ulp.minimumMajorVersion"), "2");
    // proxy is sent as a single 0 bit, which tshark prints as its number.
    EXPECT_EQ(dissection.fields.at("ulp.sLPMode"), "0");
}

}  // namespace
}  // namespace velmora::ulp
