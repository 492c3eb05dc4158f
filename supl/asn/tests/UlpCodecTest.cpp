/*
 * Checks the ULP encoder and decoder from several sides. Bits written by hand pin down the
 * encoding itself; sample PDUs then go through encode, decode and encode again, and selected
 * decoded fields are compared with literals. The other tests cover the length field, values that
 * break a constraint, the observer, an unknown message alternative, and damaged or random input.
 * The tables hold functions that build the samples, so each use starts from a fresh PDU.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "supl/asn/UlpCodec.h"
#include "supl/asn/tests/UlpSamples.h"

namespace velmora::ulp {
namespace {

using uper::UperError;

// Packs the 0 and 1 characters into octets, highest bit first, and skips everything else, so
// spaces can group the fields. A last octet that is not full keeps zeros in its low bits: 101
// gives 0xA0.
std::vector<uint8_t> bytesOfBits(std::string_view bits) {
    std::vector<uint8_t> bytes;
    size_t count = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') {
            continue;
        }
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

// The size is known only after encoding, so setUlpLength has to come second and put it into the
// first two octets. A failed encoding is reported by EXPECT_EQ but does not stop the calling test.
std::vector<uint8_t> encodeWithLength(const UlpPdu& pdu) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(encodeUlpPdu(pdu, bytes), UperError::none);
    setUlpLength(bytes);
    return bytes;
}

// A SUPL INIT written bit by bit from the encoding rules, not by our encoder:
// version 2.0.0, SLP session 0xC0A80001 at 10.0.0.1, posMethod agpsSETbased,
// QoP horacc 20 with delay 4, proxy mode, minimumMajorVersion 2.
constexpr const char* kHandBuiltSuplInit =
    "00000000 00010111"                          // length 23
    "00000010 00000000 00000000"                 // version
    "0 1"                                        // no setSessionID, slpSessionID
    "11000000 10101000 00000000 00000001"        // sessionID
    "0 0 0 00001010 00000000 00000000 00000001"  // slpId iPAddress ipv4Address
    "0 000"                                      // msSUPLINIT
    "1 0 0 1 0 0"                                // extension, only qoP of the optionals
    "0 0001"                                     // agpsSETbased
    "0 0 0 1 0010100 100"                        // QoP
    "0"                                          // proxy
    "0000000 1 00000011"                         // one addition, present, 3 octets
    "0 00000001 00000010 0000000";               // minimumMajorVersion 2, padding

TEST(UlpCodec, a_hand_built_supl_init_decodes_to_its_values) {
    // The string holds 179 bits. The zeros that fill the last octet bring it to 184 bits, which is
    // 23 octets, the number in the length field.
    const auto bytes = bytesOfBits(kHandBuiltSuplInit);
    ASSERT_EQ(bytes.size(), 23u);
    UlpPdu pdu;
    ASSERT_EQ(decodeUlpPdu(bytes.data(), bytes.size(), pdu), UperError::none);
    EXPECT_EQ(pdu.length, 23);
    EXPECT_EQ(pdu.version.maj, 2);
    EXPECT_FALSE(pdu.sessionID.setSessionID.has_value());
    ASSERT_TRUE(pdu.sessionID.slpSessionID.has_value());
    EXPECT_EQ(pdu.sessionID.slpSessionID->sessionID, (std::array<uint8_t, 4>{0xC0, 0xA8, 0, 1}));
    EXPECT_EQ(pdu.sessionID.slpSessionID->slpId.iPAddress.ipv4Address,
              (std::array<uint8_t, 4>{10, 0, 0, 1}));
    ASSERT_EQ(pdu.message.kind, UlpMessage::Kind::msSUPLINIT);
    const SuplInit& init = pdu.message.msSUPLINIT;
    EXPECT_EQ(init.posMethod, PosMethod::agpsSETbased);
    ASSERT_TRUE(init.qoP.has_value());
    // Ahead of horacc stand the bits 0 0 0 1: the extension bit and three presence bits. Only the
    // last is set, for delay, so veracc is absent. 0010100 is 20 and 100 is 4.
    EXPECT_EQ(init.qoP->horacc, 20);
    EXPECT_EQ(init.qoP->delay, std::optional<int>(4));
    EXPECT_FALSE(init.qoP->veracc.has_value());
    EXPECT_EQ(init.sLPMode, SLPMode::proxy);
    // The addition travels in three octets of its own: 17 bits of content, of which the last eight
    // are the 2, and seven bits of padding.
    ASSERT_TRUE(init.ver2SuplInitExtension.has_value());
    EXPECT_EQ(init.ver2SuplInitExtension->minimumMajorVersion, std::optional<int>(2));

    // Our encoder gives back exactly the same bits.
    std::vector<uint8_t> again;
    // setUlpLength is not called here: the length was decoded as 23, and the encoder has to write
    // that field back for the octets to match.
    ASSERT_EQ(encodeUlpPdu(pdu, again), UperError::none);
    EXPECT_EQ(again, bytes);
}

// make takes no arguments, so a builder that needs some goes into the table through a lambda
// without captures, as suplPos does.
struct Sample {
    const char* name;
    UlpPdu (*make)();
};

const Sample kReceived[] = {
    {"SUPL INIT", testing::suplInit},
    {"SUPL RESPONSE", testing::suplResponse},
    {"SUPL POS", testing::suplPosReceived},
    {"SUPL END", testing::suplEndReceived},
    {"SUPL TRIGGERED RESPONSE", testing::suplTriggeredResponse},
    {"SUPL REPORT", testing::suplReportReceived},
};

const Sample kSent[] = {
    {"SUPL START", testing::suplStart},
    {"SUPL POS INIT", testing::suplPosInit},
    {"SUPL POS",
     [] {
         return testing::suplPos({0x20, 0x10});
     }},
    {"SUPL END", testing::suplEnd},
    {"SUPL TRIGGERED START", testing::suplTriggeredStart},
    {"SUPL REPORT", testing::suplReport},
    {"SUPL START with every cell kind", testing::suplStartWithEveryCellKind},
    {"SUPL AUTH REQ", testing::suplAuthReq},
    {"SUPL AUTH RESP", testing::suplAuthResp},
    {"SUPL NOTIFY", testing::suplNotify},
    {"SUPL NOTIFY RESPONSE", testing::suplNotifyResponse},
    {"SUPL SET INIT", testing::suplSetInit},
    {"SUPL TRIGGERED STOP", testing::suplTriggeredStop},
    {"SUPL TRIGGERED START periodic", testing::suplTriggeredStartPeriodic},
};

// Compares encodings, not structs: a field that the decoder loses or changes shows up as a
// difference in the second encoding. A mistake made alike by encoder and decoder still passes,
// which is what the hand-built bits guard against.
TEST(UlpCodec, every_message_round_trips_to_the_same_encoding) {
    std::vector<Sample> all(std::begin(kReceived), std::end(kReceived));
    all.insert(all.end(), std::begin(kSent), std::end(kSent));
    for (const Sample& sample : all) {
        SCOPED_TRACE(sample.name);
        const UlpPdu original = sample.make();
        const std::vector<uint8_t> bytes = encodeWithLength(original);
        // encodeWithLength does not end the test when encoding fails, so this keeps an empty
        // buffer from reaching the decoder.
        ASSERT_FALSE(bytes.empty());

        UlpPdu decoded;
        ASSERT_EQ(decodeUlpPdu(bytes.data(), bytes.size(), decoded), UperError::none);
        EXPECT_EQ(decoded.length, static_cast<int>(bytes.size()));
        EXPECT_EQ(decoded.message.kind, original.message.kind);
        std::vector<uint8_t> again;
        ASSERT_EQ(encodeUlpPdu(decoded, again), UperError::none);
        EXPECT_EQ(again, bytes);
    }
}

// The round trip cannot notice a field that the encoder never writes, since both encodings would
// lack it. Comparing decoded fields with the values set in the samples does.
TEST(UlpCodec, decoded_received_messages_carry_the_values_sent) {
    {
        const auto bytes = encodeWithLength(testing::suplInit());
        UlpPdu pdu;
        ASSERT_EQ(decodeUlpPdu(bytes.data(), bytes.size(), pdu), UperError::none);
        // The nested optionals below are dereferenced without a check, so suplInit() has to keep
        // them filled. Taking a part out of the sample means changing this block too.
        const SuplInit& init = pdu.message.msSUPLINIT;
        EXPECT_EQ(init.posMethod, PosMethod::agpsSETassistedpref);
        ASSERT_TRUE(init.notification.has_value());
        EXPECT_EQ(init.notification->clientName,
                  (std::vector<uint8_t>{'c', 'l', 'i', 'e', 'n', 't'}));
        EXPECT_TRUE(init.notification->ver2NotificationExtension->emergencyCallLocation);
        EXPECT_EQ(init.sLPAddress->iPAddress.kind, IPAddress::Kind::ipv6Address);
        EXPECT_EQ(init.qoP->ver2ResponseTime, std::optional<int>(30));
        EXPECT_EQ(init.mac->toValue(), 0x1122334455667788ull);
        const auto& extension = *init.ver2SuplInitExtension;
        EXPECT_EQ(extension.eSLPAddress->fqdn, "e-slp.example.org");
        // UPER sends a constrained integer as its distance from the lower bound, so a negative
        // value such as -600 still travels as unsigned bits.
        EXPECT_EQ(extension.historicReporting->reportingCriteria->timeWindow->startTime, -600);
        EXPECT_EQ(extension.protectionLevel->basicProtectionParams->basicReplayCounter, 4242);
        EXPECT_TRUE((*extension.supportedNetworkInformation->supportedWLANApsList
                          ->supportedWLANapsChannel11bg)[5]);
        EXPECT_EQ(extension.minimumMajorVersion, std::optional<int>(2));
    }
    {
        const auto bytes = encodeWithLength(testing::suplTriggeredResponse());
        UlpPdu pdu;
        ASSERT_EQ(decodeUlpPdu(bytes.data(), bytes.size(), pdu), UperError::none);
        const SuplTriggeredResponse& response = pdu.message.msSUPLTRIGGEREDRESPONSE;
        EXPECT_EQ(response.posMethod, PosMethod::ver2AgnssSETbased);
        const AreaEventParams& area = response.triggerParams->areaEventParams;
        EXPECT_EQ(area.areaEventType, AreaEventType::leavingArea);
        ASSERT_EQ(area.geographicTargetAreaList->size(), 3u);
        // The indexes here and below follow the order in the sample: target area 1 is the ellipse,
        // area ids 1 and 2 are LTE and WiMAX. Reordering the sample would make these lines read a
        // different alternative.
        EXPECT_EQ((*area.geographicTargetAreaList)[1].ellipticalArea.semiMinorMax,
                  std::optional<int>(1500000));
        const AreaIdList& ids = (*area.areaIdLists)[0];
        ASSERT_EQ(ids.areaIdSet.size(), 4u);
        EXPECT_EQ(ids.areaIdSet[1].lTEAreaId.refCI->toValue(), 0x1ABCDEFu);
        EXPECT_EQ(ids.areaIdSet[2].wiMAXAreaId.bsIDLSB.toValue(), 0x123456u);
        EXPECT_EQ(response.reportingMode->repMode, RepModee::batch);
        EXPECT_EQ(response.reportingMode->batchRepConditions->numMinutes, 2048);
    }
    {
        const auto bytes = encodeWithLength(testing::suplReportReceived());
        UlpPdu pdu;
        ASSERT_EQ(decodeUlpPdu(bytes.data(), bytes.size(), pdu), UperError::none);
        const ReportData& data = (*pdu.message.msSUPLREPORT.reportDataList)[0];
        EXPECT_EQ(data.resultCode, std::optional<ResultCode>(ResultCode::other));
        EXPECT_EQ(data.timestamp->relativeTime, 31536000);
        EXPECT_EQ(data.positionData->position.positionEstimate.latitudeSign, LatitudeSign::south);
        EXPECT_TRUE(pdu.message.msSUPLREPORT.moreComponents);
    }
}

TEST(UlpCodec, the_length_field_holds_the_encoded_size) {
    const auto bytes = encodeWithLength(testing::suplStart());
    ASSERT_GE(bytes.size(), 2u);
    // The length is big-endian, high octet first: 0x01 0x2C would read as 300.
    EXPECT_EQ((bytes[0] << 8) | bytes[1], static_cast<int>(bytes.size()));
}

// Each case starts from a fresh suplStart(), which encodes without error, and spoils one value, so
// a wrong result points at that constraint. Several values lie just one past the limit: 65536,
// 1000, sixteen elements, 25 characters.
TEST(UlpCodec, values_outside_their_constraints_are_not_encoded) {
    struct Case {
        const char* name;
        void (*spoil)(UlpPdu&);
    };
    const Case cases[] = {
        {"session id above 65535", [](UlpPdu& p) { p.sessionID.setSessionID->sessionId = 65536; }},
        {"MCC above 999",
         [](UlpPdu& p) { p.message.msSUPLSTART.locationId.cellInfo.gsmCell.refMCC = 1000; }},
        {"sixteen NMR elements",
         [](UlpPdu& p) { p.message.msSUPLSTART.locationId.cellInfo.gsmCell.nmr->resize(16); }},
        {"FQDN with an underscore",
         [](UlpPdu& p) {
             // The session ID is replaced first so that slpSessionID is present to dereference.
             // After that only the string changes, and the underscore is what has to be refused.
             p.sessionID = testing::fullSessionId();
             p.sessionID.slpSessionID->slpId.fqdn = "bad_name";
         }},
        {"application provider longer than 24",
         [](UlpPdu& p) {
             p.message.msSUPLSTART.ver2SuplStartExtension->applicationID->appProvider =
                 std::string(25, 'x');
         }},
        {"MNC of four digits",
         [](UlpPdu& p) {
             auto& lte = (*p.message.msSUPLSTART.ver2SuplStartExtension->multipleLocationIds)[0]
                             .locationId.cellInfo.ver2CellInfoExtension.lteCell;
             lte.cellGlobalIdEUTRA.plmnIdentity.mnc = {1, 2, 3, 4};
         }},
        {"a 27-bit cell identity",
         [](UlpPdu& p) {
             auto& lte = (*p.message.msSUPLSTART.ver2SuplStartExtension->multipleLocationIds)[0]
                             .locationId.cellInfo.ver2CellInfoExtension.lteCell;
             // The value 1 would fit; it is the width that breaks the rule, since an E-UTRAN cell
             // identity has exactly 28 bits.
             lte.cellGlobalIdEUTRA.cellIdentity = uper::BitString::fromValue(1, 27);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UlpPdu pdu = testing::suplStart();
        c.spoil(pdu);
        // Starts non-empty, so the check below shows that a failed encoding clears the output and
        // leaves neither old nor partial octets behind.
        std::vector<uint8_t> bytes{1, 2, 3};
        EXPECT_NE(encodeUlpPdu(pdu, bytes), UperError::none);
        EXPECT_TRUE(bytes.empty());
    }
}

// The second half is cut off after the length was set, so the field still gives the full size. The
// session ID precedes the message body, so the observer must hear of it before the decoder runs
// out of data and returns truncated. A decoder that reported names only after success would fail
// here.
TEST(UlpCodec, the_observer_sees_slpSessionID_even_when_the_message_is_broken) {
    std::vector<uint8_t> bytes = encodeWithLength(testing::suplInit());
    bytes.resize(bytes.size() / 2);
    bool sawSlpSessionId = false;
    UlpPdu pdu;
    const UperError error =
        decodeUlpPdu(bytes.data(), bytes.size(), pdu, [&](std::string_view name) {
            if (name == "slpSessionID") {
                sawSlpSessionId = true;
            }
        });
    EXPECT_EQ(error, UperError::truncated);
    EXPECT_TRUE(sawSlpSessionId);
}

TEST(UlpCodec, a_message_alternative_from_a_later_version_is_kept_as_unknown) {
    // Hand-built: length, version 3.0.0, no session ids, alternative 8 + 7 (beyond
    // msSUPLREPORT) holding one octet.
    const auto bytes = bytesOfBits(
        "00000000 00001000 00000011 00000000 00000000 0 0"
        "1 0000111 00000001 10101010 000000");
    UlpPdu pdu;
    // A higher major version is no error by itself: the decoder carries on and leaves it to the
    // caller to look at version.maj.
    ASSERT_EQ(decodeUlpPdu(bytes.data(), bytes.size(), pdu), UperError::none);
    EXPECT_EQ(pdu.version.maj, 3);
    EXPECT_EQ(pdu.message.kind, UlpMessage::Kind::unknown);
    // The leading 1 marks an alternative beyond the root, and 0000111 is its number there, 7.
    // After eight root alternatives, 0 to 7, that makes 15, one past msSUPLREPORT at 14.
    EXPECT_EQ(pdu.message.unknown.index, 15u);
    // Only the content is kept; the octet 00000001 before it is its length.
    EXPECT_EQ(pdu.message.unknown.encoding, std::vector<uint8_t>{0xAA});
}

TEST(UlpCodec, truncated_and_mutated_pdus_are_refused_without_reading_past_the_buffer) {
    // The fixed seed gives the same inputs on every run, so a failure can be reproduced.
    std::mt19937 random(7275);
    for (const Sample& sample : kReceived) {
        SCOPED_TRACE(sample.name);
        const std::vector<uint8_t> bytes = encodeWithLength(sample.make());
        for (size_t size = 0; size < bytes.size(); ++size) {
            // Every strict prefix has to fail, from no octets at all upward. Padding at the end is
            // shorter than an octet, so dropping even the last one loses encoded bits. At size 0
            // the decoder may be handed a null pointer, because data() of an empty vector can be
            // null.
            std::vector<uint8_t> prefix(bytes.begin(),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(size));
            UlpPdu pdu;
            EXPECT_NE(decodeUlpPdu(prefix.data(), prefix.size(), pdu), UperError::none) << size;
        }
        for (int round = 0; round < 3000; ++round) {
            std::vector<uint8_t> mutated = bytes;
            const int flips = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < flips; ++i) {
                mutated[random() % mutated.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            }
            mutated.resize(random() % (mutated.size() + 1));
            UlpPdu pdu;
            // The result is not checked, since a PDU with flipped bits can still be valid; the
            // decoder only has to return. There are one to six flips, which may hit the same bit
            // twice, and the cut leaves anything from zero octets to all of them. A bad read would
            // show as a crash or a sanitizer report.
            decodeUlpPdu(mutated.data(), mutated.size(), pdu);
        }
    }
    // Noise of 0 to 199 octets has random length and version fields too, so it is not tied to the
    // shape of any sample.
    for (int round = 0; round < 5000; ++round) {
        std::vector<uint8_t> noise(random() % 200);
        for (uint8_t& octet : noise) {
            octet = static_cast<uint8_t>(random());
        }
        UlpPdu pdu;
        decodeUlpPdu(noise.data(), noise.size(), pdu);
    }
}

}  // namespace
}  // namespace velmora::ulp
