/*
 * Checks the message codec at the level of single bits as well as by round trips. Most tests build
 * an LbsPdu, encode it through Fixture, and look at the bit count, the deciphered bits or the
 * decoded copy; others write the bits by hand with UperEncoder to show the decoder what this
 * encoder would not produce. Cell and access point lists take a second path, in which the codec
 * streams records out of or into a manager attached to the context. The last tests feed cut and
 * damaged frames and check that no heap block stays behind.
 */
#include "location_service/library/protocol/Lbs1Codec.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "location_service/library/LXLBSEngine.h"
#include "location_service/library/LbsConfig.h"
#include "location_service/library/databases/LbsGeo.h"
#include "location_service/library/managers/LbsRilMgr.h"
#include "location_service/library/managers/LbsWlanMgr.h"
#include "location_service/tests/FakeLbsHost.h"
#include "platform/uper/UperEncoder.h"

namespace {

using namespace lbs1;
using velmora::uper::UperEncoder;

// The fixture's context and its Plain and Sealed helpers all use this one key; a helper with
// another key would yield noise for any frame long enough to be enciphered.
const LbsDbKey kKey = LbsConfig::kDefaultMsgKey;
const LbsDbKey kOtherKey{{1u, 2u, 3u, 4u}};

// Bits are numbered from the top of the first byte, as the encoding packs them. Bit 10, for
// example, is in byte 1 and is reached by a shift of 7 - 2 = 5. The caller must keep from + count
// within the bytes.
std::string Bits(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
    std::string out;
    for (size_t i = from; i < from + count; ++i)
        out.push_back((bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0');
    return out;
}

// The counterpart of Bits, with the highest of the count bits written first. Writing 5 (101) in 3
// bits at position 10 sets mask 0x20, clears 0x10 and sets 0x08 in byte 1. Bits outside the range
// keep their values, so one field of a valid frame can be replaced.
void SetBits(std::vector<uint8_t>& bytes, size_t from, unsigned count, uint64_t value) {
    for (unsigned i = 0; i < count; ++i) {
        const size_t bit = from + i;
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
        if ((value >> (count - 1 - i)) & 1)
            bytes[bit / 8] |= mask;
        else
            bytes[bit / 8] &= static_cast<uint8_t>(~mask);
    }
}

LbsPdu Pdu(uint32_t message) {
    LbsPdu pdu;
    // The first number is the major version, the one the decoder insists on; frames built by hand
    // carry the same three as 0x020100.
    pdu.version = {2, 1, 0};
    pdu.message.t = message;
    return pdu;
}

struct Fixture {
    // Declared first, so the callbacks are installed before the codec and the context exist and
    // stay until both are gone. Only one host may live at a time, so a test can have just one
    // Fixture in scope.
    FakeLbsHost host;
    Lbs1Codec codec;
    Lbs1Context ctx{kKey};
    std::vector<uint8_t> frame;

    // The frame as sent, or empty when the encoding failed.
    std::vector<uint8_t> Encode(LbsPdu&& pdu) { return Encode(pdu); }
    // Takes the PDU by reference because encoding may change it, as the streamed lists show by
    // their count going to 0. Temporaries end up here too, since the named parameter of the other
    // overload is an lvalue. A result of zero or less from the codec becomes an empty vector.
    std::vector<uint8_t> Encode(LbsPdu& pdu) {
        std::vector<uint8_t> buffer(65536);
        const int32_t n =
            codec.Encode(ctx, pdu, buffer.data(), static_cast<uint32_t>(buffer.size()));
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        frame = buffer;
        return buffer;
    }
    // The frame as it would be in clear.
    std::vector<uint8_t> Plain(std::vector<uint8_t> bytes) const {
        // The argument is a copy, so the frame that was passed in stays sealed. Frames of 12 bytes
        // or less come back unchanged, because the cipher leaves them alone.
        Lbs1CipherBody(bytes.data(), static_cast<uint32_t>(bytes.size()), kKey, false);
        return bytes;
    }
    std::vector<uint8_t> Sealed(std::vector<uint8_t> bytes) const {
        // Needed for frames written by hand once they reach 13 bytes; the shorter ones are handed
        // to Decode as they are.
        Lbs1CipherBody(bytes.data(), static_cast<uint32_t>(bytes.size()), kKey, true);
        return bytes;
    }
    int32_t Decode(std::vector<uint8_t> bytes, LbsPdu& pdu) {
        // An exact-size copy, so that a read past the frame is caught.
        auto copy = std::make_unique<uint8_t[]>(bytes.size() ? bytes.size() : 1);
        // An empty vector may have a null data pointer, which memcpy does not allow even for zero
        // bytes. The array then has one byte, so the codec still gets a pointer that is not null
        // along with length 0.
        if (!bytes.empty())
            std::memcpy(copy.get(), bytes.data(), bytes.size());
        return codec.Decode(ctx, copy.get(), static_cast<int32_t>(bytes.size()), pdu);
    }
    bool ErrorNames(const std::string& element) const {
        for (uint32_t i = 0; i < ctx.ErrorCount(); ++i)
            if (element == ctx.ErrorAt(i).where)
                return true;
        return false;
    }
};

// Bits of the version, the empty header and the message choice.
constexpr size_t kEnvelopeBits = 40 + 3 + 4;

// The 47 envelope bits leave one padding bit in the sixth byte. That byte, 0x08, reads as 000 for
// the empty header, 0100 for the message choice (no extension, alternative 4) and a 0 as padding.
// Six bytes are too few for the cipher, so the expected bytes can be compared directly.
TEST(Lbs1Codec, an_ack_with_an_empty_header_is_six_bytes_in_clear) {
    Fixture f;
    const auto frame = f.Encode(Pdu(LbsMessage::kLbsAck));
    EXPECT_EQ(frame, (std::vector<uint8_t>{0x00, 0x06, 0x02, 0x01, 0x00, 0x08}));
    EXPECT_EQ(f.ctx.EncodedBits(), 47u);
    LbsPdu back;
    ASSERT_EQ(f.Decode(frame, back), 1);
    EXPECT_EQ(back.message.t, LbsMessage::kLbsAck);
    EXPECT_EQ(back.length, 6);
    EXPECT_EQ(back.version.minor, 1);
}

// The device id adds 129 bits, an extension bit and twice 64, to the 47 of the envelope. That
// gives 176 bits, or exactly 22 bytes. From byte 5 on there are 17 bytes, which makes four words
// of four bytes and one byte left over.
TEST(Lbs1Codec, an_ack_with_a_device_id_is_22_bytes_enciphered_after_byte_4) {
    Fixture f;
    LbsPdu pdu = Pdu(LbsMessage::kLbsAck);
    pdu.header.present = LbsHeader::kDeviceIdPresent;
    for (uint8_t i = 0; i < 8; ++i) {
        pdu.header.deviceId.imsi.data[i] = static_cast<uint8_t>(0x10 + i);
        pdu.header.deviceId.imei.data[i] = static_cast<uint8_t>(0xA0 + i);
    }
    const auto frame = f.Encode(pdu);
    ASSERT_EQ(frame.size(), 22u);
    const auto plain = f.Plain(frame);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 5),
              (std::vector<uint8_t>{0x00, 0x16, 0x02, 0x01, 0x00}));
    EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.begin() + 5),
              std::vector<uint8_t>(frame.begin(), frame.begin() + 5));
    // Four whole words are enciphered; the last byte stays as it was.
    EXPECT_NE(std::vector<uint8_t>(plain.begin() + 5, plain.begin() + 21),
              std::vector<uint8_t>(frame.begin() + 5, frame.begin() + 21));
    EXPECT_EQ(plain[21], frame[21]);
    EXPECT_EQ(Bits(plain, 40, 4), "0100");  // no additions, device id, no session, no additions
    LbsPdu back;
    ASSERT_EQ(f.Decode(frame, back), 1);
    ASSERT_EQ(back.header.present, LbsHeader::kDeviceIdPresent);
    EXPECT_EQ(0, std::memcmp(back.header.deviceId.imei.data, pdu.header.deviceId.imei.data, 8));
    EXPECT_EQ(0, std::memcmp(back.header.deviceId.imsi.data, pdu.header.deviceId.imsi.data, 8));

    // Under another key the body is noise.
    Lbs1Context other(kOtherKey);
    LbsPdu garbled;
    std::vector<uint8_t> copy = frame;
    // The version lies before the enciphered part, so it passes the check under either key and the
    // failure comes from the body that follows.
    EXPECT_EQ(f.codec.Decode(other, copy.data(), 22, garbled), 0);
    EXPECT_TRUE(f.host.Logged("Decoding failed\n"));
}

TEST(Lbs1Codec, the_cipher_covers_whole_words_from_byte_5_only_from_13_bytes_on) {
    struct Case {
        uint32_t length;
        uint32_t cipheredEnd;  // one past the last enciphered byte, 5 for none
    };
    // The end is 5 plus four for each whole word that fits. For 300 bytes, 295 / 4 gives 73 words,
    // and 5 + 292 = 297. For 16 bytes two words fit and the last three bytes stay clear. At 12
    // bytes one whole word would fit, but a single word is not enciphered, so 13 is the first
    // length with any change.
    for (const Case& c : {Case{6, 5}, Case{12, 5}, Case{13, 13}, Case{14, 13}, Case{16, 13},
                          Case{17, 17}, Case{300, 297}}) {
        std::vector<uint8_t> bytes(c.length);
        for (uint32_t i = 0; i < c.length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        const std::vector<uint8_t> original = bytes;
        Lbs1CipherBody(bytes.data(), c.length, kKey, true);
        for (uint32_t i = 0; i < c.length; ++i) {
            const bool inside = i >= 5 && i < c.cipheredEnd;
            if (!inside) {
                EXPECT_EQ(bytes[i], original[i]) << c.length << " byte " << i;
            }
        }
        // Compared as a whole range, because a single enciphered byte may happen to equal the
        // original one.
        if (c.cipheredEnd > 5) {
            EXPECT_NE(std::vector<uint8_t>(bytes.begin() + 5, bytes.begin() + c.cipheredEnd),
                      std::vector<uint8_t>(original.begin() + 5, original.begin() + c.cipheredEnd))
                << c.length;
        }
        // Deciphering must pick the same range from the same length, so a second call brings back
        // each byte, including those that were left alone.
        Lbs1CipherBody(bytes.data(), c.length, kKey, false);
        EXPECT_EQ(bytes, original) << c.length;
    }
}

TEST(Lbs1Codec, the_length_field_is_the_true_length_and_is_not_trusted_on_decode) {
    Fixture f;
    LbsPdu pdu = Pdu(LbsMessage::kLbsAck);
    // The encoder ignores this value and writes the size of the finished frame.
    pdu.length = 1234;
    auto frame = f.Encode(pdu);
    ASSERT_EQ(frame.size(), 6u);
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(frame[1], 6);
    // A frame claiming 255 bytes decodes from the six it has.
    frame[1] = 0xFF;
    LbsPdu back;
    ASSERT_EQ(f.Decode(frame, back), 1);
    // The claimed length is reported to the caller as it was received, while the decoding is
    // bounded by the size passed to Decode.
    EXPECT_EQ(back.length, 255);
    EXPECT_EQ(back.message.t, LbsMessage::kLbsAck);
}

// A frame needs at least six bytes. Below three there is no major version to read, so the log
// shows -1; the five-byte frame has the right version and is refused for its size, which is why
// its line says 2 != 2. The 20-byte frame is long enough for the cipher, so finding it unchanged
// shows that the version is checked before anything is deciphered.
TEST(Lbs1Codec, short_frames_and_other_major_versions_are_refused_untouched) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* logged;
    };
    const Case cases[] = {
        {{}, "LBS Protocol version error: -1 != 2\n"},
        {{0x00, 0x02}, "LBS Protocol version error: -1 != 2\n"},
        {{0x00, 0x05, 0x02, 0x01, 0x00}, "LBS Protocol version error: 2 != 2\n"},
        {{0x00, 0x06, 0x03, 0x01, 0x00, 0x08}, "LBS Protocol version error: 3 != 2\n"},
        {std::vector<uint8_t>(20, 0x01), "LBS Protocol version error: 1 != 2\n"},
    };
    for (const Case& c : cases) {
        Fixture f;
        std::vector<uint8_t> bytes = c.bytes;
        LbsPdu pdu;
        EXPECT_EQ(f.codec.Decode(f.ctx, bytes.empty() ? nullptr : bytes.data(),
                                 static_cast<int32_t>(bytes.size()), pdu),
                  0);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_TRUE(f.host.Logged(c.logged)) << f.host.AllText();
    }
}

TEST(Lbs1Codec, end_error_codes_decode_with_their_texts_and_extensions_as_unknown) {
    struct Case {
        const char* bits;  // the LbsEnd body after the message choice
        uint8_t present;
        uint32_t code;
        const char* text;
    };
    // The first two bits are the extension bit and the presence of the code. The code itself has
    // an extension bit and three bits of value, so 0101 is 5. With the extension bit set, seven
    // bits of index follow; a value from a later version becomes kUnknownEnumerated and the decode
    // still succeeds.
    const Case cases[] = {
        {"00", 0, 0, "unspecified"},
        {"01 0000", LbsEnd::kErrorCodePresent, 0, "unspecified"},
        {"01 0101", LbsEnd::kErrorCodePresent, 5, "unexpectedDataValue"},
        {"01 0011", LbsEnd::kErrorCodePresent, 3, "protocolError"},
        {"01 1 0000011", LbsEnd::kErrorCodePresent, kUnknownEnumerated, "_UNKNOWN_"},
    };
    for (const Case& c : cases) {
        Fixture f;
        UperEncoder bits;
        // The length field stays 0, as the decoder does not depend on it.
        bits.writeBits(0, 16);
        bits.writeBits(0x020100, 24);
        bits.writeBits(0, 3);       // empty header
        bits.writeBits(0b0011, 4);  // LBS_END
        // The blanks in the table only separate the fields for the reader. At most 57 bits are
        // written, so the frame stays below 13 bytes and needs no sealing.
        for (const char* p = c.bits; *p; ++p)
            if (*p != ' ')
                bits.writeBits(*p == '1', 1);
        LbsPdu pdu;
        ASSERT_EQ(f.Decode(bits.bytes(), pdu), 1) << c.bits;
        ASSERT_EQ(pdu.message.t, LbsMessage::kLbsEnd);
        EXPECT_EQ(pdu.message.lbsEnd.present, c.present) << c.bits;
        EXPECT_EQ(pdu.message.lbsEnd.errorCode, c.code) << c.bits;
        EXPECT_STREQ(Lbs1ErrorCodeText(pdu.message.lbsEnd.errorCode), c.text);
    }
    EXPECT_STREQ(Lbs1ErrorCodeText(6), "_UNKNOWN_");
}

// The root has six alternatives, numbered 0 to 5, so the extension alternative with index 2
// becomes 6 + 2 = 8. Its content comes as an open type with its own length, which lets the decoder
// step over two octets it cannot interpret and still accept the message.
TEST(Lbs1Codec, unknown_message_alternatives_are_numbered_after_the_root) {
    Fixture f;
    UperEncoder bits;
    bits.writeBits(0, 16);
    bits.writeBits(0x020100, 24);
    bits.writeBits(0, 3);
    bits.writeBits(1, 1);  // an extension alternative
    bits.writeBits(2, 7);  // the third one
    bits.writeBits(2, 8);  // its open type: two octets
    bits.writeBits(0xBEEF, 16);
    LbsPdu pdu;
    ASSERT_EQ(f.Decode(bits.bytes(), pdu), 1);
    EXPECT_EQ(pdu.message.t, 8u);
}

// The additions sit in the middle of the message, between the cell and the orbit request. The
// orbit fields read correctly only if the decoder skips the additions by their exact lengths; one
// bit too many or too few would shift the format and the duration.
TEST(Lbs1Codec, extension_additions_of_a_later_version_are_skipped) {
    Fixture f;
    UperEncoder bits;
    bits.writeBits(0, 16);
    bits.writeBits(0x020100, 24);
    bits.writeBits(0, 3);
    bits.writeBits(0b0001, 4);     // LBS_AD_REQ
    bits.writeBits(0b0101000, 7);  // cell and orbit request, nothing asked
    bits.writeBits(1, 1);          // a WCDMA cell
    bits.writeBits(0b1000, 4);     // with additions, no optional parts
    bits.writeBits(244, 10);
    bits.writeBits(91, 10);
    bits.writeBits(123456789, 28);
    // The number of additions is written less one, so 1 means two. A presence bit for each
    // follows, and then each addition with its length in octets: one octet 0xA5, then two octets
    // 0xFFFF.
    bits.writeBits(0b0000001, 7);  // two additions
    bits.writeBits(0b11, 2);
    bits.writeBits(1, 8);
    bits.writeBits(0xA5, 8);
    bits.writeBits(2, 8);
    bits.writeBits(0xFFFF, 16);
    bits.writeBits(0b010, 3);  // orbit request: raw, duration extension bit 0
    bits.writeBits(0b10, 2);   // ten days
    LbsPdu pdu;
    // The message has 161 bits, which makes 21 bytes, so it has to be sealed before the decoder
    // sees it.
    ASSERT_EQ(f.Decode(f.Sealed(bits.bytes()), pdu), 1) << f.host.AllText();
    const LbsAdReq& r = pdu.message.lbsAdReq;
    ASSERT_EQ(r.present, LbsAdReq::kCellInfoPresent | LbsAdReq::kXeoRequestPresent);
    EXPECT_EQ(r.cellInfo.t, CellInfo::kWcdmaCell);
    EXPECT_EQ(r.cellInfo.wcdmaCell.refUC, 123456789u);
    EXPECT_EQ(r.xeoRequest.xeoFormat, XeoRequest::kFormatRaw);
    EXPECT_EQ(r.xeoRequest.xeoDuration, XeoRequest::kDuration10Days);
}

// The seven bits are the extension bit, four presence bits for the optional parts and the two
// request flags. With only the flags set this gives 00000 followed by 11.
TEST(Lbs1Codec, a_request_for_reference_location_and_time_only_is_seven_bits) {
    Fixture f;
    LbsPdu pdu = Pdu(LbsMessage::kLbsAdReq);
    pdu.message.lbsAdReq.referenceLocationRequested = 1;
    pdu.message.lbsAdReq.referenceTimeRequested = 1;
    const auto frame = f.Encode(pdu);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(f.ctx.EncodedBits(), kEnvelopeBits + 7);
    EXPECT_EQ(Bits(f.Plain(frame), kEnvelopeBits, 7), "0000011");

    // A response with more set and nothing else is seven bits too.
    LbsPdu rsp = Pdu(LbsMessage::kLbsAdRsp);
    rsp.message.lbsAdRsp.more = 1;
    const auto rspFrame = f.Encode(rsp);
    EXPECT_EQ(f.ctx.EncodedBits(), kEnvelopeBits + 7);
    // Starting four bits earlier takes in the message choice, 0010, so the check covers the
    // alternative as well as the body.
    EXPECT_EQ(Bits(f.Plain(rspFrame), kEnvelopeBits - 4, 11),
              "0010"
              "0000001");
}

// The orbit request adds five bits to the seven of the request: its extension bit, one bit of
// format, the extension bit of the duration and two bits of duration. In 00001 the format is 0 and
// the duration 1, the seven days.
TEST(Lbs1Codec, an_orbit_request_alone_carries_its_format_and_duration) {
    Fixture f;
    LbsPdu pdu = Pdu(LbsMessage::kLbsAdReq);
    LbsAdReq& r = pdu.message.lbsAdReq;
    r.present = LbsAdReq::kXeoRequestPresent;
    r.xeoRequest.xeoFormat = XeoRequest::kFormatEph;
    r.xeoRequest.xeoDuration = XeoRequest::kDuration7Days;
    const auto frame = f.Encode(pdu);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(f.ctx.EncodedBits(), kEnvelopeBits + 7 + 5);
    EXPECT_EQ(Bits(f.Plain(frame), kEnvelopeBits, 12),
              "0001000"
              "00001");
    LbsPdu back;
    ASSERT_EQ(f.Decode(frame, back), 1);
    EXPECT_EQ(back.message.lbsAdReq.xeoRequest.xeoDuration, 1u);
}

TEST(Lbs1Codec, locations_are_50_or_73_bits) {
    struct Case {
        uint8_t present;
        uint32_t bits;
    };
    // Two presence bits and two coordinates of 24 bits make 50. The altitude adds 16 and the
    // uncertainty 7, so both together give 73.
    for (const Case& c : {Case{0, 50}, Case{Location::kAltitudePresent, 66},
                          Case{Location::kUncertaintyPresent, 57},
                          Case{Location::kAltitudePresent | Location::kUncertaintyPresent, 73}}) {
        Fixture f;
        LbsPdu pdu = Pdu(LbsMessage::kLbsAdRsp);
        LbsAdRsp& r = pdu.message.lbsAdRsp;
        r.present = LbsAdRsp::kReferenceLocationPresent;
        // Each value is at an end of its range, where an error of one in an offset or a width
        // would show. Altitude and uncertainty are set in each case, but only travel when their
        // flag is.
        r.referenceLocation = {c.present, -8388608, 8388607, -32768, 127};
        const auto frame = f.Encode(pdu);
        ASSERT_FALSE(frame.empty());
        EXPECT_EQ(f.ctx.EncodedBits(), kEnvelopeBits + 7 + c.bits);
        LbsPdu back;
        ASSERT_EQ(f.Decode(frame, back), 1);
        const Location& l = back.message.lbsAdRsp.referenceLocation;
        EXPECT_EQ(l.present, c.present);
        EXPECT_EQ(l.latitude, -8388608);
        EXPECT_EQ(l.longitude, 8388607);
        if (c.present & Location::kAltitudePresent) {
            EXPECT_EQ(l.altitude, -32768);
        }
        if (c.present & Location::kUncertaintyPresent) {
            EXPECT_EQ(l.uncertainty, 127);
        }
    }
}

// Each case fixes the exact size of one kind of cell and then sends it through a round trip. The
// fields are mostly at their upper limits, so a field that is a bit too narrow would change the
// value as well as the total. The measurement nodes are linked by raw pointers and have to stay in
// place until the last case is encoded.
TEST(Lbs1Codec, serving_cells_take_their_bits_and_come_back_whole) {
    static NMRelement nmr{nullptr, 1023, 63, 0};
    static CellMeasuredResults fdd;
    fdd.present = CellMeasuredResults::kCellIdentityPresent;
    fdd.cellIdentity = 268435455;
    fdd.mode = CellMeasuredResults::kFdd;
    fdd.modePresent = CellMeasuredResults::kEcN0Present;
    fdd.primaryScramblingCode = 511;
    fdd.cpich_Ec_N0 = 63;
    static CellMeasuredResults tdd;
    tdd.mode = CellMeasuredResults::kTdd;
    tdd.modePresent = CellMeasuredResults::kTgsnPresent | CellMeasuredResults::kTddRscpPresent |
                      CellMeasuredResults::kTddPathlossPresent | CellMeasuredResults::kIscpPresent;
    tdd.cellParametersID = 127;
    tdd.proposedTGSN = 14;
    tdd.primaryCCPCH_RSCP = 127;
    tdd.pathloss = 46;
    tdd.timeslotIscpCount = 2;
    tdd.timeslotIscp[0] = 127;
    tdd.timeslotIscp[1] = 1;
    static MeasuredResults measured[2];
    measured[0].present = MeasuredResults::kCarrierRssiPresent | MeasuredResults::kCellListPresent;
    measured[0].utra_CarrierRSSI = 127;
    measured[0].cellMeasuredResultsList = {1, &fdd};
    measured[1].present = MeasuredResults::kCellListPresent;
    measured[1].cellMeasuredResultsList = {1, &tdd};

    struct Case {
        const char* name;
        CellInfo cell;
        uint32_t bits;  // with the choice bit
    };
    std::vector<Case> cases;
    CellInfo gsm;
    gsm.t = CellInfo::kGsmCell;
    gsm.gsmCell.refMCC = 999;
    gsm.gsmCell.refMNC = 999;
    gsm.gsmCell.refLAC = 65535;
    gsm.gsmCell.refCI = 65535;
    // One bit for the choice, one for extensions, two for the optional parts, then 10 and 10 for
    // the network codes and 16 and 16 for the area and the cell: 56 in all.
    cases.push_back({"gsm", gsm, 56});
    gsm.gsmCell.present = GsmCellInformation::kNmrPresent | GsmCellInformation::kTaPresent;
    gsm.gsmCell.nMR = {1, &nmr};
    gsm.gsmCell.tA = 255;
    cases.push_back({"gsm with nMR and tA", gsm, 91});
    CellInfo wcdma;
    wcdma.t = CellInfo::kWcdmaCell;
    wcdma.wcdmaCell.refMCC = 244;
    wcdma.wcdmaCell.refMNC = 91;
    wcdma.wcdmaCell.refUC = 268435455;
    // One bit for the choice, one for extensions, three for the optional parts, 10 and 10 for the
    // network codes and 28 for the cell: 53. The cases below copy this cell and add parts to it.
    cases.push_back({"wcdma", wcdma, 53});
    CellInfo fddFrequency = wcdma;
    fddFrequency.wcdmaCell.present =
        WcdmaCellInformation::kFrequencyInfoPresent | WcdmaCellInformation::kPscPresent;
    fddFrequency.wcdmaCell.frequencyInfo.t = FrequencyInfo::kFdd;
    fddFrequency.wcdmaCell.frequencyInfo.fddPresent = FrequencyInfo::kUarfcnUlPresent;
    fddFrequency.wcdmaCell.frequencyInfo.uarfcn_UL = 16383;
    fddFrequency.wcdmaCell.frequencyInfo.uarfcn_DL = 9;
    fddFrequency.wcdmaCell.primaryScramblingCode = 300;
    cases.push_back({"wcdma with frequency", fddFrequency, 95});
    CellInfo measuredFdd = wcdma;
    measuredFdd.wcdmaCell.present = WcdmaCellInformation::kMeasuredResultsPresent;
    measuredFdd.wcdmaCell.measuredResultsList = {1, &measured[0]};
    cases.push_back({"wcdma measured fdd", measuredFdd, 119});
    CellInfo measuredTdd = wcdma;
    measuredTdd.wcdmaCell.present = WcdmaCellInformation::kMeasuredResultsPresent;
    measuredTdd.wcdmaCell.measuredResultsList = {1, &measured[1]};
    // Written as a sum so that the parts stay visible: the plain WCDMA cell takes the first 53
    // bits, and the nested lists with their one measurement take the other 60, which makes 113.
    cases.push_back({"wcdma measured tdd", measuredTdd, 53 + 3 + 3 + 5 + 49});

    for (const Case& c : cases) {
        Fixture f;
        LbsPdu pdu = Pdu(LbsMessage::kLbsAdReq);
        pdu.message.lbsAdReq.present = LbsAdReq::kCellInfoPresent;
        pdu.message.lbsAdReq.cellInfo = c.cell;
        const auto frame = f.Encode(pdu);
        ASSERT_FALSE(frame.empty()) << c.name << f.host.AllText();
        EXPECT_EQ(f.ctx.EncodedBits(), kEnvelopeBits + 7 + c.bits) << c.name;
        LbsPdu back;
        ASSERT_EQ(f.Decode(frame, back), 1) << c.name;
        const CellInfo& got = back.message.lbsAdReq.cellInfo;
        ASSERT_EQ(got.t, c.cell.t) << c.name;
        // The two kinds keep their values in different members, so only the one named by the
        // choice is compared.
        if (got.t == CellInfo::kGsmCell) {
            EXPECT_EQ(got.gsmCell.refCI, 65535);
            EXPECT_EQ(got.gsmCell.present, c.cell.gsmCell.present);
            if (got.gsmCell.nMR.first) {
                EXPECT_EQ(got.gsmCell.nMR.first->aRFCN, 1023);
                EXPECT_EQ(got.gsmCell.tA, 255);
            }
        } else {
            const WcdmaCellInformation& w = got.wcdmaCell;
            EXPECT_EQ(w.refUC, 268435455u);
            EXPECT_EQ(w.present, c.cell.wcdmaCell.present) << c.name;
            // Compared in each WCDMA case, also where the part was not sent: the decoded field
            // must then hold the same default as the sender's.
            EXPECT_EQ(w.frequencyInfo.uarfcn_UL, c.cell.wcdmaCell.frequencyInfo.uarfcn_UL);
            EXPECT_EQ(w.primaryScramblingCode, c.cell.wcdmaCell.primaryScramblingCode);
            if (w.measuredResultsList.first) {
                const CellMeasuredResults& m =
                    *w.measuredResultsList.first->cellMeasuredResultsList.first;
                const CellMeasuredResults& sent =
                    *c.cell.wcdmaCell.measuredResultsList.first->cellMeasuredResultsList.first;
                EXPECT_EQ(m.mode, sent.mode) << c.name;
                EXPECT_EQ(m.modePresent, sent.modePresent) << c.name;
                EXPECT_EQ(m.cellIdentity, sent.cellIdentity) << c.name;
                EXPECT_EQ(m.cpich_Ec_N0, sent.cpich_Ec_N0) << c.name;
                EXPECT_EQ(m.pathloss, sent.pathloss) << c.name;
                EXPECT_EQ(m.timeslotIscpCount, sent.timeslotIscpCount) << c.name;
                EXPECT_EQ(m.timeslotIscp[1], sent.timeslotIscp[1]) << c.name;
            }
        }
        // Decoding allocates the list nodes from the context's heap, and Release has to give them
        // all back. Values read through the decoded lists must be checked before this.
        f.codec.Release(f.ctx, back);
        EXPECT_EQ(f.ctx.LiveBlocks(), 0u) << c.name;
    }
}

// The range starts at 1 and the value is sent less one, so 65536 becomes 65535, sixteen ones, and
// still fits in 16 bits. Sending the value itself would take a seventeenth bit.
TEST(Lbs1Codec, memory_cells_take_sixteen_bits_up_to_65536) {
    Fixture f;
    LbsPdu pdu = Pdu(LbsMessage::kLbsAdReq);
    LbsAdReq& r = pdu.message.lbsAdReq;
    r.present = LbsAdReq::kNeighborsPresent;
    r.neighborsCellsRequest.present = NeighborsCellsRequest::kMemoryCellsPresent;
    r.neighborsCellsRequest.memoryCells = 65536;
    const auto frame = f.Encode(pdu);
    ASSERT_FALSE(frame.empty());
    // Request root (7), neighbours (extension bit and six presence bits), the value.
    EXPECT_EQ(Bits(f.Plain(frame), kEnvelopeBits + 14, 16), std::string(16, '1'));
    LbsPdu back;
    ASSERT_EQ(f.Decode(frame, back), 1);
    EXPECT_EQ(back.message.lbsAdReq.neighborsCellsRequest.memoryCells, 65536u);
}

// Each case spoils one thing in an otherwise empty request. The encoder must return -1, record the
// element under its name and log the status, and the status tells a value outside its range from a
// wrong number of elements or bits. Many of the values are just one past the limit, such as
// 8388608 for a latitude that ends at 8388607.
TEST(Lbs1Codec, values_outside_their_ranges_are_refused_and_named) {
    struct Case {
        const char* name;
        void (*fill)(LbsPdu&);
        const char* element;
        int32_t status;
    };
    const Case cases[] = {
        {"memoryCells 65537",
         [](LbsPdu& p) {
             auto& n = p.message.lbsAdReq.neighborsCellsRequest;
             p.message.lbsAdReq.present = LbsAdReq::kNeighborsPresent;
             n.present = NeighborsCellsRequest::kMemoryCellsPresent;
             n.memoryCells = 65537;
         },
         "pvalue->memoryCells", kLbs1StatusValueOutOfRange},
        {"memoryWlans 0",
         [](LbsPdu& p) {
             auto& n = p.message.lbsAdReq.neighborsCellsRequest;
             p.message.lbsAdReq.present = LbsAdReq::kNeighborsPresent;
             n.present = NeighborsCellsRequest::kMemoryWlansPresent;
             n.memoryWlans = 0;
         },
         "pvalue->memoryWlans", kLbs1StatusValueOutOfRange},
        {"toeLimit 11",
         [](LbsPdu& p) {
             p.message.lbsAdReq.present = LbsAdReq::kNavigationModelPresent;
             p.message.lbsAdReq.navigationModelRequest.navModelParams.toeLimit = 11;
         },
         "pvalue->toeLimit", kLbs1StatusValueOutOfRange},
        {"refMCC 1000",
         [](LbsPdu& p) {
             p.message.lbsAdReq.present = LbsAdReq::kCellInfoPresent;
             p.message.lbsAdReq.cellInfo.t = CellInfo::kGsmCell;
             p.message.lbsAdReq.cellInfo.gsmCell.refMCC = 1000;
         },
         "pvalue->refMCC", kLbs1StatusValueOutOfRange},
        {"latitude 8388608",
         [](LbsPdu& p) {
             p.message.lbsAdReq.present = LbsAdReq::kNeighborsPresent;
             auto& n = p.message.lbsAdReq.neighborsCellsRequest;
             n.present = NeighborsCellsRequest::kLocationPresent;
             n.location.latitude = 8388608;
         },
         "pvalue->latitude", kLbs1StatusValueOutOfRange},
        {"cellArray 2049",
         [](LbsPdu& p) {
             p.message.t = LbsMessage::kLbsCells;
             p.message.lbsCells.count = 2049;
         },
         "pvalue->cellArray", kLbs1StatusSizeOutOfRange},
        {"empty wlanArray",
         [](LbsPdu& p) {
             p.message.lbsAdReq.present = LbsAdReq::kNeighborsPresent;
             auto& n = p.message.lbsAdReq.neighborsCellsRequest;
             // The presence flag announces an array whose count is still 0, and an announced array
             // must have at least one element.
             n.present = NeighborsCellsRequest::kWlanArrayPresent;
         },
         "pvalue->wlanArray", kLbs1StatusSizeOutOfRange},
        {"mac of 47 bits",
         [](LbsPdu& p) {
             // Static because the PDU keeps a pointer to it after the lambda has returned. The
             // lambda cannot capture a local from the test either, since the table holds plain
             // function pointers.
             static WlanAp ap;
             ap.macBits = 47;
             p.message.lbsAdReq.present = LbsAdReq::kNeighborsPresent;
             auto& n = p.message.lbsAdReq.neighborsCellsRequest;
             n.present = NeighborsCellsRequest::kWlanMeasurementsPresent;
             n.wlanMeasurements = {1, &ap};
         },
         "pvalue->mac", kLbs1StatusSizeOutOfRange},
        {"a list shorter than its count",
         [](LbsPdu& p) {
             static WlanAp ap;
             p.message.lbsAdReq.present = LbsAdReq::kNeighborsPresent;
             auto& n = p.message.lbsAdReq.neighborsCellsRequest;
             n.present = NeighborsCellsRequest::kWlanMeasurementsPresent;
             // The count says two but the chain ends after one node. The encoder has to notice the
             // null pointer instead of following it.
             n.wlanMeasurements = {2, &ap};
         },
         "pvalue->wlanMeasurements", kLbs1StatusSizeOutOfRange},
        {"message 6", [](LbsPdu& p) { p.message.t = 6; }, "pvalue->message",
         kLbs1StatusValueOutOfRange},
        {"errorCode 6",
         [](LbsPdu& p) {
             p.message.t = LbsMessage::kLbsEnd;
             p.message.lbsEnd.present = LbsEnd::kErrorCodePresent;
             p.message.lbsEnd.errorCode = 6;
         },
         "pvalue->errorCode", kLbs1StatusValueOutOfRange},
    };
    for (const Case& c : cases) {
        Fixture f;
        LbsPdu pdu = Pdu(LbsMessage::kLbsAdReq);
        c.fill(pdu);
        std::vector<uint8_t> buffer(1024);
        // Failure is -1 and not 0, so a caller can test for a positive length.
        EXPECT_EQ(f.codec.Encode(f.ctx, pdu, buffer.data(), 1024), -1) << c.name;
        EXPECT_TRUE(f.ErrorNames(c.element)) << c.name << "\n" << f.host.AllText();
        EXPECT_TRUE(f.host.Logged("Encoding failed: stat=" + std::to_string(c.status)))
            << c.name << "\n"
            << f.host.AllText();
        EXPECT_TRUE(f.host.Logged(std::string("'") + c.element + "'")) << c.name;
    }
}

TEST(Lbs1Codec, a_null_or_full_buffer_sends_nothing) {
    Fixture f;
    LbsPdu pdu = Pdu(LbsMessage::kLbsAck);
    EXPECT_EQ(f.codec.Encode(f.ctx, pdu, nullptr, 100), -1);
    // One byte less than the acknowledgement needs. The buffer must still be all zeros afterwards,
    // so not even the length and version at its start are written when the frame does not fit.
    uint8_t small[5] = {};
    EXPECT_EQ(f.codec.Encode(f.ctx, pdu, small, sizeof(small)), -1);
    EXPECT_TRUE(f.host.Logged("Encoding failed: stat=-9"));
    EXPECT_EQ(std::vector<uint8_t>(small, small + 5), std::vector<uint8_t>(5, 0));
}

// ---- Lists streamed through the RIL manager -----------------------------------------

LbsRilCell Gsm(uint16_t ci) {
    LbsRilCell c;
    c.type = kLbsRadioGsm;
    c.mcc = 244;
    c.mnc = 5;
    c.lac = 100;
    c.ci = ci;
    // With these three flags the conversion to the protocol's cell makes one measurement element,
    // which the upload test looks for later. Only the last identity number differs between cells,
    // so each call with a new number gives a separate cell.
    c.gsmPresent = LbsRilCell::kRxLevPresent | LbsRilCell::kArfcnPresent | LbsRilCell::kBsicPresent;
    c.rxLev = 30;
    c.arfcn = 55;
    c.bsic = 9;
    return c;
}

// Latitudes are given as the protocol's integers and converted to the fix's own form here. After
// the codec has converted them back, a test can compare exact integers instead of allowing a
// tolerance.
LbsCellFix At(const LbsRilCell& cell, int32_t latitude) {
    LbsCellFix f;
    f.cell = cell;
    f.fix.gpsWeek = 2200;
    f.fix.msOfWeek = 1000000;
    f.fix.flags = LbsFix::kAltitudeValid | LbsFix::kUncertaintyValid;
    f.fix.latitude = LbsIntToLatitude(latitude);
    f.fix.longitude = LbsIntToLongitude(2000000);
    f.fix.altitude = 12;
    f.fix.uncertainty = 10;
    return f;
}

CellRecord DownloadedGsm(uint16_t ci) {
    CellRecord e;
    e.t = CellRecord::kGsmCellRecord;
    e.gsmCellRecord.present = GsmCellRecord::kParamsPresent;
    e.gsmCellRecord.cellId.present = GsmCellId::kGlobalIdPresent | GsmCellId::kRadioPresent;
    e.gsmCellRecord.cellId.gsmGlobalId = {244, 5, 100, ci};
    e.gsmCellRecord.cellId.gsmRadio = {512, 33};
    e.gsmCellRecord.gsmCellParams.present = GsmCellParams::kRxLevPresent |
                                            GsmCellParams::kTxPowerPresent |
                                            GsmCellParams::kAntennaPresent;
    e.gsmCellRecord.gsmCellParams.antenna.present = AntennaInfo::kAzimuthPresent;
    e.gsmCellRecord.gsmCellParams.antenna.azimuth = 179;
    e.gsmCellRecord.gsmCellParams.rxLev = 40;
    e.gsmCellRecord.gsmCellParams.txPower = -10;
    // The latitude follows the cell number, which gives each record a place of its own. The link
    // to a next record is left for the caller to set.
    e.gsmCellRecord.location = {0, 1000000 + ci, 2000000, 0, 0};
    return e;
}

// Adds a RIL manager to the fixture and attaches it to the context, which makes the codec stream
// cell lists through it. The databases live in the two vectors: 12 bytes and 32 per record for the
// downloaded cells, 16 bytes and 36 per record, for sixteen records, for the learned ones. The
// manager works in these buffers, so they are declared before it and destroyed after it, and must
// not be resized.
struct RilFixture : Fixture {
    std::vector<uint8_t> downloaded;
    std::vector<uint8_t> learned = std::vector<uint8_t>(16 + 36 * 16);
    std::unique_ptr<LbsRilMgr> mgr;

    explicit RilFixture(uint32_t downloadedRecords = 8) : downloaded(12 + 32 * downloadedRecords) {
        mgr = std::make_unique<LbsRilMgr>(LbsConfig::kDefaultDbKey);
        mgr->Init(LbsRilCallbacks{}, downloaded.data(), static_cast<uint32_t>(downloaded.size()),
                  learned.data(), static_cast<uint32_t>(learned.size()));
        // No WLAN manager is attached, so access point lists have nowhere to be streamed to or
        // from in these tests.
        ctx.SetManagers(mgr.get(), nullptr);
    }
};

// The PDU carries only a count. While encoding, the codec asks the manager for one prepared cell
// after another, so PrepareUpload has to come first and its result has to go into the count. The
// counts 1 and 5 cover a list without a successor and one with several.
TEST(Lbs1Codec, an_uploaded_cell_array_encodes_each_prepared_cell_once) {
    for (uint32_t n : {1u, 5u}) {
        RilFixture f;
        for (uint16_t ci = 1; ci <= n; ++ci)
            ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(ci), 1000000 + ci)), 0);
        const uint32_t prepared = f.mgr->PrepareUpload();
        ASSERT_EQ(prepared, n);
        LbsPdu pdu = Pdu(LbsMessage::kLbsAdReq);
        LbsAdReq& r = pdu.message.lbsAdReq;
        r.present = LbsAdReq::kNeighborsPresent;
        r.neighborsCellsRequest.present = NeighborsCellsRequest::kCellArrayPresent;
        r.neighborsCellsRequest.cellArray.count = prepared;
        const auto frame = f.Encode(pdu);
        ASSERT_FALSE(frame.empty()) << f.host.AllText();
        EXPECT_EQ(f.ctx.StreamedCount(), n);
        // The encoder clears the count in the caller's PDU, so the same PDU cannot be sent again
        // without preparing the upload anew.
        EXPECT_EQ(pdu.message.lbsAdReq.neighborsCellsRequest.cellArray.count, 0u);

        // Decoded, the array is in memory: the cells in the manager's order.
        LbsPdu back;
        ASSERT_EQ(f.Decode(frame, back), 1) << f.host.AllText();
        const CellArray& cells = back.message.lbsAdReq.neighborsCellsRequest.cellArray;
        ASSERT_EQ(cells.count, n);
        uint32_t seen = 0;
        for (const LearnedCell* c = cells.first; c; c = c->next, ++seen) {
            EXPECT_EQ(c->cell.t, CellInfo::kGsmCell);
            // The manager hands out the newest cell first: five cells added as 1 to 5 arrive as 5,
            // 4, 3, 2, 1. The latitude was derived from the same number, so it shows that identity
            // and position stay together.
            EXPECT_EQ(c->cell.gsmCell.refCI, n - seen);
            EXPECT_EQ(c->position.location.latitude, static_cast<int32_t>(1000000 + n - seen));
            ASSERT_EQ(c->cell.gsmCell.nMR.count, 1u);
            EXPECT_EQ(c->cell.gsmCell.nMR.first->aRFCN, 55);
        }
        EXPECT_EQ(seen, n);
        // Learned cells are not streamed into a database on decode, so they occupy the context's
        // heap until Release.
        EXPECT_GT(f.ctx.LiveBlocks(), 0u);
        f.codec.Release(f.ctx, back);
        EXPECT_EQ(f.ctx.LiveBlocks(), 0u);
        EXPECT_EQ(f.ctx.HeapBytes(), 0u);
    }
}

// Three cells are prepared, and the count in the message must say exactly that. Both 4 and 2 are
// refused, since the receiver would either miss a cell or read leftover bits as something else.
// With the right count but no manager there is no source for the cells, and the status says so.
TEST(Lbs1Codec, an_upload_whose_count_differs_from_the_cells_is_not_sent) {
    struct Case {
        uint32_t count;
        bool withManager;
        int32_t status;
    };
    for (const Case& c : {Case{4, true, kLbs1StatusCountMismatch},
                          Case{2, true, kLbs1StatusCountMismatch}, Case{3, false, kLbsNoManager}}) {
        RilFixture f;
        for (uint16_t ci = 1; ci <= 3; ++ci)
            ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(ci), 1000000 + ci)), 0);
        ASSERT_EQ(f.mgr->PrepareUpload(), 3u);
        if (!c.withManager)
            f.ctx.SetManagers(nullptr, nullptr);
        LbsPdu pdu = Pdu(LbsMessage::kLbsCells);
        pdu.message.lbsCells.count = c.count;
        EXPECT_TRUE(f.Encode(pdu).empty()) << c.count;
        EXPECT_TRUE(f.host.Logged("Encoding failed: stat=" + std::to_string(c.status)))
            << f.host.AllText();
    }
}

TEST(Lbs1Codec, downloaded_cells_go_into_the_database_and_stop_when_it_is_full) {
    std::vector<CellRecord> records;
    for (uint16_t ci = 1; ci <= 6; ++ci) records.push_back(DownloadedGsm(ci));
    // Linked only after the vector is complete, because growing it could move the records and
    // leave the pointers dangling. The last GSM record is joined to the WCDMA one further down,
    // which makes seven.
    for (size_t i = 0; i + 1 < records.size(); ++i) records[i].next = &records[i + 1];
    CellRecord wcdma;
    wcdma.t = CellRecord::kWcdmaCellRecord;
    wcdma.wcdmaCellRecord.cellId.present = WcdmaCellId::kGlobalIdPresent | WcdmaCellId::kPscPresent;
    wcdma.wcdmaCellRecord.cellId.wcdmaGlobalId = {244, 91, 268435455};
    wcdma.wcdmaCellRecord.cellId.primaryScramblingCode = 511;
    wcdma.wcdmaCellRecord.present = WcdmaCellRecord::kParamsPresent;
    wcdma.wcdmaCellRecord.wcdmaCellParams.present =
        WcdmaCellParams::kRscpPresent | WcdmaCellParams::kUarfcnDlPresent;
    wcdma.wcdmaCellRecord.wcdmaCellParams.rscp = 91;
    wcdma.wcdmaCellRecord.wcdmaCellParams.uarfcn_DL = 10700;
    records.back().next = &wcdma;

    struct Case {
        uint32_t capacity;
        int32_t decoded;
        uint32_t stored;
    };
    // With room for eight, all seven records are stored and the decode succeeds. With room for
    // four, the fifth record fails the whole decode, but the four stored before it stay in the
    // database: a failed decode is not rolled back.
    for (const Case& c : {Case{8, 1, 7}, Case{4, 0, 4}}) {
        RilFixture f(c.capacity);
        LbsPdu pdu = Pdu(LbsMessage::kLbsAdRsp);
        LbsAdRsp& r = pdu.message.lbsAdRsp;
        r.present = LbsAdRsp::kNeighborsPresent;
        r.neighbors.present = Neighbors::kCellsPresent;
        r.neighbors.cells = {7, &records[0]};
        // The server's side needs no database.
        Lbs1Context server(kKey);
        std::vector<uint8_t> frame(4096);
        const int32_t n = f.codec.Encode(server, pdu, frame.data(), 4096);
        ASSERT_GT(n, 0) << f.host.AllText();
        frame.resize(static_cast<size_t>(n));

        LbsPdu back;
        EXPECT_EQ(f.Decode(frame, back), c.decoded) << c.capacity;
        EXPECT_EQ(f.mgr->DownloadedCells().Count(), c.stored);
        // The records went to the manager one at a time, so the decoded message holds none of them
        // and there is nothing on the heap even before Release.
        EXPECT_EQ(back.message.lbsAdRsp.neighbors.cells.count, 0u);
        EXPECT_EQ(f.ctx.LiveBlocks(), 0u);
        if (c.decoded == 0) {
            EXPECT_TRUE(f.host.Logged("Decoding failed\n"));
            EXPECT_TRUE(f.host.Logged("ASN.1 error -10 in "));
        }
    }
}

// A list of two whose first record is of a kind the codec does not know. The record has a length
// of its own, so the decoder can step over it, and the second must then be found at the right bit
// and stored. The count in the database is therefore 1 although the message announced two.
TEST(Lbs1Codec, a_downloaded_cell_of_an_unknown_kind_is_skipped) {
    RilFixture f;
    UperEncoder bits;
    bits.writeBits(0, 16);
    bits.writeBits(0x020100, 24);
    bits.writeBits(0, 3);
    bits.writeBits(0b0010, 4);     // LBS_AD_RSP
    bits.writeBits(0b0100000, 7);  // neighbours only, not more
    bits.writeBits(0b010, 3);      // no additions, cells, no access points
    // The count is sent less one in 11 bits, which allows lists of up to 2048 records.
    bits.writeBits(1, 11);         // two cells
    bits.writeBits(1, 1);          // the first of a kind added later
    // Index 0 among the later kinds, then a length of one octet and the octet itself, which the
    // decoder has to skip.
    bits.writeBits(0, 7);
    bits.writeBits(1, 8);
    bits.writeBits(0x5A, 8);
    CellRecord cell = DownloadedGsm(7);
    Lbs1Context plain(kKey);
    UperEncoder second;
    {
        // The second cell as the codec writes it: taken from a full frame.
        LbsPdu one = Pdu(LbsMessage::kLbsAdRsp);
        one.message.lbsAdRsp.present = LbsAdRsp::kNeighborsPresent;
        one.message.lbsAdRsp.neighbors.present = Neighbors::kCellsPresent;
        one.message.lbsAdRsp.neighbors.cells = {1, &cell};
        std::vector<uint8_t> buffer(256);
        const int32_t n = f.codec.Encode(plain, one, buffer.data(), 256);
        ASSERT_GT(n, 0);
        buffer.resize(static_cast<size_t>(n));
        // The record starts at bit 47 + 7 + 3 + 11 = 68: envelope, response root, presence bits of
        // the neighbours and the count. What is left of EncodedBits after those 68 is the record
        // alone, without the padding of the last byte.
        const std::string cellBits =
            Bits(f.Plain(buffer), kEnvelopeBits + 7 + 3 + 11, plain.EncodedBits() - 68);
        for (char b : cellBits) bits.writeBits(b == '1', 1);
    }
    LbsPdu pdu;
    ASSERT_EQ(f.Decode(f.Sealed(bits.bytes()), pdu), 1) << f.host.AllText();
    EXPECT_EQ(f.mgr->DownloadedCells().Count(), 1u);
}

// ---- Lists streamed through the WLAN manager ----------------------------------------

// The library engine as far as the WLAN manager asks it while coding.
class QuietEngine : public LXLBSEngineBase {
  public:
    bool IsLastGpsPositionFresh() const override { return false; }
    const LbsPosition& GetLastGpsPosition() const override { return position; }
    void SetServerPosition(const Location&) override {}
    uint8_t GetZeroFlagA() const override { return 0; }
    uint8_t GetZeroFlagB() const override { return 0; }
    const LbsConfig& GetConfig() const override { return config; }
    LbsGpsLink& GetGpsLink() override { return gpsLink; }
    Lbs1Codec& GetCodec() override { return codec; }
    LbsRilMgr* GetRilMgr() override { return nullptr; }
    LbsWlanMgr* GetWlanMgr() override { return nullptr; }
    LbsConEngine* GetConEngine() override { return nullptr; }
    int32_t ComputeAndSaveWlanAp(const LbsWlanMeasRecord&) override { return 0; }

    LbsConfig config;
    Lbs1Codec codec;
    LbsPosition position;
    // Built from config, so it has to be declared after it; members are initialised in the order
    // of their declaration.
    LbsGpsLink gpsLink{nullptr, config, nullptr};
};

// The counterpart of RilFixture for access points, with 12 bytes and 20 per record for the tile
// and 20 bytes and 28 per record, for eight records, for the learned ones. The engine and both
// buffers are declared before the manager that uses them, so they outlive it.
struct WlanFixture : Fixture {
    QuietEngine engine;
    std::vector<uint8_t> tile;
    std::vector<uint8_t> learned = std::vector<uint8_t>(20 + 28 * 8);
    std::unique_ptr<LbsWlanMgr> mgr;

    explicit WlanFixture(uint32_t tileRecords) : tile(12 + 20 * tileRecords) {
        mgr = std::make_unique<LbsWlanMgr>(LbsConfig::kDefaultDbKey, engine);
        mgr->Init(LbsWlanCallbacks{}, tile.data(), static_cast<uint32_t>(tile.size()),
                  learned.data(), static_cast<uint32_t>(learned.size()));
        ctx.SetManagers(nullptr, mgr.get());
    }
};

// The same context first streams five access points out of the learned database and then, on
// decode, into the tile. A tile of eight records takes all five. A tile of three fails the decode
// at the fourth record and keeps the first three.
TEST(Lbs1Codec, access_points_stream_out_of_and_into_the_wlan_databases) {
    struct Case {
        uint32_t tileRecords;
        int32_t decoded;
        uint32_t stored;
    };
    for (const Case& c : {Case{8, 1, 5}, Case{3, 0, 3}}) {
        WlanFixture f(c.tileRecords);
        for (uint8_t m = 1; m <= 5; ++m) {
            LbsWlanApFix ap;
            ap.mac[0] = 0x02;
            // Only the last byte of the address differs, and the latitude follows it, so a record
            // found later can be tied to the point it came from.
            ap.mac[5] = m;
            ap.latitude = 60.0 + m * 0.001;
            ap.longitude = 24.0;
            ap.flags = LbsWlanApFix::kUncertaintyValid;
            ap.uncertainty = 30;
            f.mgr->SaveAp(ap);
        }
        ASSERT_EQ(f.mgr->PrepareUpload(-1), 5u);
        LbsPdu pdu = Pdu(LbsMessage::kLbsAdReq);
        LbsAdReq& r = pdu.message.lbsAdReq;
        r.present = LbsAdReq::kNeighborsPresent;
        r.neighborsCellsRequest.present = NeighborsCellsRequest::kWlanArrayPresent;
        r.neighborsCellsRequest.wlanArray.count = 5;
        const auto frame = f.Encode(pdu);
        ASSERT_FALSE(frame.empty()) << f.host.AllText();
        EXPECT_EQ(f.ctx.StreamedCount(), 5u);

        // A received array goes into the downloaded tile as it is decoded;
        // when the tile is full the first records stay.
        LbsPdu back;
        EXPECT_EQ(f.Decode(frame, back), c.decoded) << f.host.AllText();
        EXPECT_EQ(f.mgr->Tile().Count(), c.stored);
        EXPECT_EQ(f.ctx.LiveBlocks(), 0u);
        LbsWlanApFix found;
        // The address of the point saved last. It must be found with either tile size, and its
        // latitude is 60.0 + 5 * 0.001 = 60.005.
        const uint8_t first[6] = {0x02, 0, 0, 0, 0, 5};
        f.mgr->Save();
        ASSERT_EQ(f.mgr->FindAp(first, found), 1);
        EXPECT_NEAR(found.latitude, 60.005, 1e-5);
    }
}

// ---- The response's own parts --------------------------------------------------------

struct ResponseParts {
    std::vector<NavModelElement> sats = std::vector<NavModelElement>(3);
    std::vector<std::unique_ptr<XeoFrame>> frames;
    std::vector<uint8_t> agnss;
};

// Fills a response with values at the ends of their ranges and returns it with pointers into
// parts. Each call needs fresh parts: frames are appended, and the list starts at frames[0], which
// in a used object would be a frame of the earlier call. With agnssBytes 0 that part is left out
// altogether.
LbsPdu FullResponse(ResponseParts& parts, uint32_t agnssBytes) {
    LbsPdu pdu = Pdu(LbsMessage::kLbsAdRsp);
    LbsAdRsp& r = pdu.message.lbsAdRsp;
    r.present = LbsAdRsp::kReferenceLocationPresent | LbsAdRsp::kReferenceTimePresent |
                LbsAdRsp::kNavigationModelPresent | LbsAdRsp::kXeoDataPresent;
    r.more = 1;
    r.referenceLocation = {Location::kUncertaintyPresent, 4000000, -3000000, 0, 20};
    // A week has 7 * 86400 * 1000 = 604800000 milliseconds, so 604799999 is the last one of it.
    r.referenceTime = {1023, 604799999};
    r.navigationModel.navSystem = NavigationModelData::kSystemGps;
    for (size_t i = 0; i < parts.sats.size(); ++i) {
        NavModelElement& e = parts.sats[i];
        e.satelliteID = static_cast<uint8_t>(i * 31);
        // The three satellites get the statuses 1, 2 and 3: a new satellite with its model, an old
        // one without and a new model. One list thus covers elements of different sizes, and an
        // error in one would shift the next.
        e.satStatus.t = static_cast<uint32_t>(i + 1);
        UncompressedEphemeris& eph =
            i == 0 ? e.satStatus.newSatelliteAndModelUC : e.satStatus.newNaviModelUC;
        eph.ephemM0 = INT32_MIN;
        eph.ephemE = 4294967295u;
        eph.ephemToc = 37799;
        eph.ephemIDot = -8192;
        eph.ephemSF1Rsvd.reserved1 = 8388607;
        eph.ephemOmegaADot = -8388608;
        if (i + 1 < parts.sats.size())
            e.next = &parts.sats[i + 1];
    }
    r.navigationModel.navModelList = {3, &parts.sats[0]};
    r.xeoData.xeoTotalFrames = 128;
    for (uint32_t i = 0; i < 2; ++i) {
        parts.frames.push_back(std::make_unique<XeoFrame>());
        XeoFrame& frame = *parts.frames.back();
        frame.xeoFrame = static_cast<uint8_t>(126 + i);
        // The shortest and the longest frame side by side. Their numbers, 126 and 127, are the
        // last two of the total of 128.
        frame.numocts = i == 0 ? 1 : XeoFrame::kMaxData;
        for (uint32_t b = 0; b < frame.numocts; ++b) frame.data[b] = static_cast<uint8_t>(b + i);
        if (i == 1)
            parts.frames[0]->next = &frame;
    }
    r.xeoData.xeoFrames = {2, parts.frames[0].get()};
    if (agnssBytes) {
        parts.agnss.resize(agnssBytes);
        // The pattern changes from byte to byte, so a lost or doubled piece of a fragmented
        // transfer would show in the comparison.
        for (uint32_t b = 0; b < agnssBytes; ++b) parts.agnss[b] = static_cast<uint8_t>(b * 13);
        r.present |= LbsAdRsp::kAgnssResponsePresent;
        r.agnssResponse = {agnssBytes, parts.agnss.data()};
    }
    return pdu;
}

// Encodes a response with most of its parts present and compares the decoded copy element by
// element. The three sizes of the last part cover its absence, a simple length and a fragmented
// one. Afterwards Release has to empty the heap and also clear the list pointers in the PDU.
TEST(Lbs1Codec, a_full_response_comes_back_whole_and_releases_its_heap) {
    // 200 octets stay one open-type piece; 40000 (with the smaller parts
    // in the frame) need two fragments and a rest.
    for (uint32_t agnss : {0u, 200u, 40000u}) {
        Fixture f;
        ResponseParts parts;
        LbsPdu pdu = FullResponse(parts, agnss);
        const auto frame = f.Encode(pdu);
        ASSERT_FALSE(frame.empty()) << f.host.AllText();
        LbsPdu back;
        ASSERT_EQ(f.Decode(frame, back), 1) << agnss << f.host.AllText();
        const LbsAdRsp& r = back.message.lbsAdRsp;
        EXPECT_EQ(r.present, pdu.message.lbsAdRsp.present);
        EXPECT_EQ(r.more, 1);
        EXPECT_EQ(r.referenceTime.gpsWeekNumber, 1023);
        EXPECT_EQ(r.referenceTime.gpsTimeOfWeekMs, 604799999u);
        EXPECT_EQ(r.referenceLocation.latitude, 4000000);
        EXPECT_EQ(r.referenceLocation.longitude, -3000000);
        ASSERT_EQ(r.navigationModel.navModelList.count, 3u);
        const NavModelElement* e = r.navigationModel.navModelList.first;
        EXPECT_EQ(e->satStatus.t, SatStatus::kNewSatelliteAndModelUC);
        EXPECT_EQ(e->satStatus.newSatelliteAndModelUC.ephemM0, INT32_MIN);
        EXPECT_EQ(e->satStatus.newSatelliteAndModelUC.ephemE, 4294967295u);
        EXPECT_EQ(e->satStatus.newSatelliteAndModelUC.ephemOmegaADot, -8388608);
        // The old satellite carries no model, so only its status and its number are compared. The
        // satellite behind it is reached through it, which shows that the decoder found where this
        // shorter element ends.
        EXPECT_EQ(e->next->satStatus.t, SatStatus::kOldSatelliteAndModel);
        EXPECT_EQ(e->next->satelliteID, 31);
        EXPECT_EQ(e->next->next->satStatus.newNaviModelUC.ephemIDot, -8192);
        EXPECT_EQ(e->next->next->satStatus.newNaviModelUC.ephemToc, 37799);
        EXPECT_EQ(r.xeoData.xeoTotalFrames, 128);
        ASSERT_EQ(r.xeoData.xeoFrames.count, 2u);
        const XeoFrame* x = r.xeoData.xeoFrames.first;
        EXPECT_EQ(x->xeoFrame, 126);
        EXPECT_EQ(x->numocts, 1u);
        ASSERT_EQ(x->next->numocts, XeoFrame::kMaxData);
        EXPECT_EQ(0, std::memcmp(x->next->data, parts.frames[1]->data, XeoFrame::kMaxData));
        ASSERT_EQ(r.agnssResponse.numocts, agnss);
        if (agnss) {
            EXPECT_EQ(0, std::memcmp(r.agnssResponse.data, parts.agnss.data(), agnss));
        }
        f.codec.Release(f.ctx, back);
        EXPECT_EQ(f.ctx.LiveBlocks(), 0u);
        EXPECT_EQ(f.ctx.HeapBytes(), 0u);
        EXPECT_EQ(back.message.lbsAdRsp.xeoData.xeoFrames.first, nullptr);
    }
}

TEST(Lbs1Codec, an_agnss_answer_of_65535_bytes_is_accepted) {
    // Alone in a response, so that the frame stays within 65535 bytes.
    Fixture f;
    // Thirty bytes are left for the envelope, the presence bits and the lengths around the data.
    std::vector<uint8_t> agnss(65535 - 30);
    for (size_t i = 0; i < agnss.size(); ++i) agnss[i] = static_cast<uint8_t>(i);
    LbsPdu pdu = Pdu(LbsMessage::kLbsAdRsp);
    pdu.message.lbsAdRsp.present = LbsAdRsp::kAgnssResponsePresent;
    pdu.message.lbsAdRsp.agnssResponse = {static_cast<uint32_t>(agnss.size()), agnss.data()};
    const auto frame = f.Encode(pdu);
    ASSERT_FALSE(frame.empty()) << f.host.AllText();
    LbsPdu back;
    ASSERT_EQ(f.Decode(frame, back), 1);
    ASSERT_EQ(back.message.lbsAdRsp.agnssResponse.numocts, agnss.size());
    EXPECT_EQ(0, std::memcmp(back.message.lbsAdRsp.agnssResponse.data, agnss.data(), agnss.size()));
    f.codec.Release(f.ctx, back);

    // The largest value itself, in a frame of its own built by hand: the
    // open type holds 65537 octets in four 16K units and a rest of one.
    UperEncoder bits;
    bits.writeBits(0, 16);
    bits.writeBits(0x020100, 24);
    bits.writeBits(0, 3);
    bits.writeBits(0b0010, 4);                  // LBS_AD_RSP
    bits.writeBits(0b1000000, 7);               // extension, nothing in the root, not more
    bits.writeBits(0, 7);                       // one addition
    bits.writeBits(1, 1);                       // present
    // The two length octets count as part of the open type, so it holds 2 + 65535 = 65537 octets.
    std::vector<uint8_t> inner = {0xFF, 0xFE};  // length 65535 as (value - 1)
    for (uint32_t i = 0; i < 65535; ++i) inner.push_back(static_cast<uint8_t>(i * 3));
    size_t at = 0;
    // The two top bits mark a fragment and the low ones give the number of 16384-octet units, so
    // four units are 65536 octets. After a fragment another length must follow, here 1 for the
    // last octet.
    bits.writeBits(0b11000100, 8);  // four units of 16K
    for (; at < 65536; ++at) bits.writeBits(inner[at], 8);
    bits.writeBits(1, 8);
    bits.writeBits(inner[at], 8);
    std::vector<uint8_t> big = bits.bytes();
    LbsPdu largest;
    // More than 65535 bytes are handed over; the cipher sees the length
    // taken to 16 bits.
    ASSERT_GT(big.size(), 65535u);
    // The frame has 524374 bits, which makes 65547 bytes. Taken to 16 bits this is 11.
    Lbs1CipherBody(big.data(), static_cast<uint32_t>(big.size()), kKey, true);
    ASSERT_EQ(f.Decode(big, largest), 1) << f.host.AllText();
    ASSERT_EQ(largest.message.lbsAdRsp.agnssResponse.numocts, 65535u);
    // The last byte sits in the piece behind the fragment, so it is right only if both pieces were
    // joined without a gap.
    EXPECT_EQ(largest.message.lbsAdRsp.agnssResponse.data[65534], static_cast<uint8_t>(65534 * 3));
    f.codec.Release(f.ctx, largest);
}

// The encoder refuses such a value, so it is written over a valid one in the finished frame. The
// field has 30 bits and could hold up to 1073741823; 604800000 therefore arrives intact, and only
// the range check of the decoder can reject it. The error has to name the field.
TEST(Lbs1Codec, a_value_beyond_its_range_on_the_wire_fails_the_decode) {
    Fixture f;
    LbsPdu pdu = Pdu(LbsMessage::kLbsAdRsp);
    pdu.message.lbsAdRsp.present = LbsAdRsp::kReferenceTimePresent;
    pdu.message.lbsAdRsp.referenceTime = {1, 604799999};
    auto plain = f.Plain(f.Encode(pdu));
    ASSERT_FALSE(plain.empty());
    // The time of week follows the envelope, the seven bits of the response root and the ten bits
    // of the week, which puts it at bit 64.
    const size_t towAt = kEnvelopeBits + 7 + 10;
    EXPECT_EQ(Bits(plain, towAt, 30), std::bitset<30>(604799999).to_string());
    SetBits(plain, towAt, 30, 604800000);
    LbsPdu back;
    EXPECT_EQ(f.Decode(f.Sealed(plain), back), 0);
    EXPECT_TRUE(f.ErrorNames("pvalue->gpsTimeOfWeekMs"));
    EXPECT_TRUE(f.host.Logged("Decoding failed\n"));
}

// The sender has the default heap, while the receiver's context gets 12000 as its limit. The
// decode runs out part of the way, with blocks already allocated for the elements before. They
// belong to the incomplete PDU, so Release has to be called after a failure as well, and must cope
// with lists that end early.
TEST(Lbs1Codec, a_heap_too_small_for_the_frames_fails_cleanly) {
    FakeLbsHost host;
    Lbs1Codec codec;
    Lbs1Context sender(kKey);
    ResponseParts parts;
    LbsPdu pdu = FullResponse(parts, 0);
    std::vector<uint8_t> buffer(65536);
    const int32_t n = codec.Encode(sender, pdu, buffer.data(), 65536);
    ASSERT_GT(n, 0);
    Lbs1Context small(kKey, 12000);
    LbsPdu back;
    EXPECT_EQ(codec.Decode(small, buffer.data(), n, back), 0);
    EXPECT_TRUE(host.Logged("ASN.1 error -8"));
    codec.Release(small, back);
    EXPECT_EQ(small.LiveBlocks(), 0u);
    EXPECT_EQ(small.HeapBytes(), 0u);
}

// ---- Hostile input ------------------------------------------------------------------

std::vector<std::vector<uint8_t>> SampleFrames() {
    std::vector<std::vector<uint8_t>> frames;
    RilFixture f;
    for (uint16_t ci = 1; ci <= 3; ++ci) f.mgr->AddLearnedCell(At(Gsm(ci), 1000000 + ci));
    ResponseParts parts;
    frames.push_back(f.Encode(FullResponse(parts, 300)));
    LbsPdu req = Pdu(LbsMessage::kLbsAdReq);
    LbsAdReq& r = req.message.lbsAdReq;
    r.present = LbsAdReq::kCellInfoPresent | LbsAdReq::kNeighborsPresent |
                LbsAdReq::kXeoRequestPresent | LbsAdReq::kNavigationModelPresent;
    LbsRilCell wcdma;
    wcdma.type = kLbsRadioWcdma;
    wcdma.mcc = 244;
    wcdma.mnc = 91;
    wcdma.ucid = 1234567;
    // Goes through the library's own conversion, so the request holds a serving cell in the form
    // the library itself would send.
    LbsRilCellToCellInfo(wcdma, r.cellInfo);
    r.neighborsCellsRequest.present = NeighborsCellsRequest::kCellArrayPresent |
                                      NeighborsCellsRequest::kMemoryCellsPresent |
                                      NeighborsCellsRequest::kLocationPresent;
    // Has to be the manager's own count, here of the three cells added above, or the encoding
    // would fail on a mismatch.
    r.neighborsCellsRequest.cellArray.count = f.mgr->PrepareUpload();
    r.neighborsCellsRequest.memoryCells = 1000;
    r.navigationModelRequest.satelliteSelection = NavigationModelRequest::kSelectionInView;
    frames.push_back(f.Encode(req));
    LbsPdu end = Pdu(LbsMessage::kLbsEnd);
    end.header.present = LbsHeader::kSessionIdPresent;
    end.header.sessionId.present = SessionId::kServerSessionIdPresent;
    end.header.sessionId.serverSessionId.serverAddress.t = ServerAddress::kFqdn;
    end.header.sessionId.serverSessionId.serverAddress.fqdn = "lbs-1.example.net";
    frames.push_back(f.Encode(end));
    for (const auto& frame : frames) EXPECT_FALSE(frame.empty());
    return frames;
}

// Cuts each sample at many lengths and decodes what is left in two ways. A frame cut in clear and
// sealed again must be refused, since its last bits are missing. A sealed frame that is cut may
// decipher to anything, so either result is allowed, but no block may be left on the heap.
TEST(Lbs1Codec, every_truncation_of_a_frame_is_refused) {
    const auto frames = SampleFrames();
    for (const auto& frame : frames) {
        RilFixture f;
        LbsPdu whole;
        ASSERT_EQ(f.Decode(frame, whole), 1);
        f.codec.Release(f.ctx, whole);
        // Each length is tried up to 300, where the headers and small fields lie. Beyond that
        // steps of 97 keep the number of decodes down. The full length is not reached.
        for (size_t length = 0; length < frame.size(); length += length < 300 ? 1 : 97) {
            // The frame cut short in clear, then sealed: every cut lacks bits.
            std::vector<uint8_t> cut = f.Plain(frame);
            cut.resize(length);
            LbsPdu pdu;
            EXPECT_EQ(f.Decode(f.Sealed(cut), pdu), 0) << frame.size() << " cut to " << length;
            f.codec.Release(f.ctx, pdu);
            EXPECT_EQ(f.ctx.LiveBlocks(), 0u);

            // The sealed frame cut short deciphers to other words; whatever
            // they read as, only the bytes handed over are read.
            cut.assign(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
            LbsPdu noise;
            const int32_t result = f.Decode(cut, noise);
            EXPECT_TRUE(result == 0 || result == 1);
            f.codec.Release(f.ctx, noise);
            EXPECT_EQ(f.ctx.LiveBlocks(), 0u);
            // The host keeps each logged line, and these decodes log errors over and over, so the
            // list would grow with each cut.
            f.host.lines.clear();
        }
    }
}

// Alternates between random bytes and valid frames with a few flipped bits. No particular result
// is expected of a single round: the decoder must return 0 or 1, and after Release nothing may be
// left on the heap. One fixture serves all rounds, so a leak is caught in the round that causes
// it.
TEST(Lbs1Codec, random_and_mutated_frames_stay_inside_their_bytes) {
    const auto frames = SampleFrames();
    // The seed is fixed and the standard defines the numbers this generator yields, so a failing
    // round can be repeated.
    std::mt19937 random(65);
    RilFixture f;
    int decoded = 0;
    for (int round = 0; round < 6000; ++round) {
        std::vector<uint8_t> bytes;
        if (round % 2 == 0) {
            bytes.resize(random() % 200);
            for (auto& b : bytes) b = static_cast<uint8_t>(random());
            // Gives the frame the right major version. Otherwise the version check would turn most
            // of the random frames away before the body is read.
            if (bytes.size() > 2)
                bytes[2] = 2;
        } else {
            // A valid frame in clear with a few bits flipped, then sealed.
            bytes = f.Plain(frames[random() % frames.size()]);
            // One to four flips. The same bit may be hit twice, which undoes the change and leaves
            // a valid frame.
            for (int flips = 1 + random() % 4; flips > 0; --flips) {
                // Flips start at bit 40, behind the length and the version, so the damage lies in
                // the part the message decoder reads.
                const size_t bit = 40 + random() % (bytes.size() * 8 - 40);
                bytes[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
            }
            bytes = f.Sealed(bytes);
        }
        LbsPdu pdu;
        const int32_t result = f.Decode(bytes, pdu);
        EXPECT_TRUE(result == 0 || result == 1);
        decoded += result;
        // Called for failed decodes too, because a PDU that was given up half way may still own
        // blocks.
        f.codec.Release(f.ctx, pdu);
        ASSERT_EQ(f.ctx.LiveBlocks(), 0u) << round;
        f.host.lines.clear();
    }
    // Flipped bits in clear still make some valid frames.
    EXPECT_GT(decoded, 0);
}

}  // namespace
