#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/uper/UperDecoder.h"
#include "platform/uper/UperEncoder.h"
#include "platform/uper/tests/UperBits.h"

namespace velmora::uper {
namespace {

using testing::bitsOf;
using testing::bytesOfBits;

std::string strip(std::string_view bits) {
    std::string result;
    for (char c : bits) {
        if (c == '0' || c == '1') {
            result.push_back(c);
        }
    }
    return result;
}

enum class IntegerKind { constrained, semiConstrained, unconstrained };

struct IntegerCase {
    IntegerKind kind;
    int64_t lowerBound;
    int64_t upperBound;
    int64_t value;
    const char* bits;
};

// Vectors worked out by hand from the unaligned PER rules.
const IntegerCase kIntegerCases[] = {
    {IntegerKind::constrained, 0, 7, 5, "101"},
    {IntegerKind::constrained, 0, 255, 200, "11001000"},
    {IntegerKind::constrained, 5, 5, 5, ""},
    {IntegerKind::constrained, 0, 999, 999, "1111100111"},
    {IntegerKind::constrained, 1, 128, 128, "1111111"},
    {IntegerKind::constrained, 46, 173, 46, "0000000"},
    {IntegerKind::constrained, -8388608, 8388607, -1, "0111 1111 1111 1111 1111 1111"},
    {IntegerKind::constrained, 0, 4294967295, 4294967295, "11111111 11111111 11111111 11111111"},
    {IntegerKind::constrained, -2147483648, 2147483647, 0, "10000000 00000000 00000000 00000000"},
    {IntegerKind::semiConstrained, 0, 0, 0, "00000001 00000000"},
    {IntegerKind::semiConstrained, 1, 0, 256, "00000001 11111111"},
    {IntegerKind::semiConstrained, 0, 0, 256, "00000010 00000001 00000000"},
    {IntegerKind::unconstrained, 0, 0, 0, "00000001 00000000"},
    {IntegerKind::unconstrained, 0, 0, -1, "00000001 11111111"},
    {IntegerKind::unconstrained, 0, 0, 128, "00000010 00000000 10000000"},
    {IntegerKind::unconstrained, 0, 0, -129, "00000010 11111111 01111111"},
};

template <class Io>
void codeInteger(Io& io, const IntegerCase& c, int64_t& value) {
    switch (c.kind) {
        case IntegerKind::constrained:
            io.integer(value, c.lowerBound, c.upperBound);
            return;
        case IntegerKind::semiConstrained:
            io.semiConstrained(value, c.lowerBound);
            return;
        case IntegerKind::unconstrained:
            io.unconstrained(value);
            return;
    }
}

TEST(UperEncoder, integers_encode_to_their_reference_bits_and_decode_back) {
    for (const IntegerCase& c : kIntegerCases) {
        SCOPED_TRACE(c.value);
        UperEncoder encoder;
        int64_t value = c.value;
        codeInteger(encoder, c, value);
        ASSERT_TRUE(encoder.ok());
        EXPECT_EQ(bitsOf(encoder), strip(c.bits));

        const auto bytes = bytesOfBits(c.bits);
        UperDecoder decoder(bytes.data(), bytes.size());
        int64_t decoded = 12345;
        codeInteger(decoder, c, decoded);
        ASSERT_TRUE(decoder.ok());
        EXPECT_EQ(decoded, c.value);
    }
}

TEST(UperEncoder, values_outside_their_constraint_are_refused) {
    UperEncoder tooLarge;
    int value = 8;
    tooLarge.integer(value, 0, 7);
    EXPECT_EQ(tooLarge.error(), UperError::valueOutOfRange);

    UperEncoder tooSmall;
    int below = 0;
    tooSmall.semiConstrained(below, 1);
    EXPECT_EQ(tooSmall.error(), UperError::valueOutOfRange);

    UperEncoder tooLong;
    std::vector<uint8_t> octets(9, 0);
    tooLong.octetString(octets, 1, 8);
    EXPECT_EQ(tooLong.error(), UperError::sizeOutOfRange);

    UperEncoder badCharacter;
    std::string fqdn = "a_b";
    badCharacter.visibleString(fqdn, 1, 255,
                               "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(badCharacter.error(), UperError::badCharacter);

    UperEncoder notExtensible;
    enum class Mode { proxy, nonProxy };
    auto mode = static_cast<Mode>(2);
    notExtensible.enumerated(mode, 2, false);
    EXPECT_EQ(notExtensible.error(), UperError::valueOutOfRange);
}

TEST(UperDecoder, encodings_outside_their_constraint_are_refused) {
    struct Case {
        const char* name;
        const char* bits;
        void (*decode)(UperDecoder&);
        UperError expected;
    };
    const Case cases[] = {
        {"0..999 given 1000", "1111101000",
         [](UperDecoder& d) {
             int v = 0;
             d.integer(v, 0, 999);
         },
         UperError::valueOutOfRange},
        {"enumeration of 3 given index 3", "11",
         [](UperDecoder& d) {
             int v = 0;
             d.enumerated(v, 3, false);
         },
         UperError::valueOutOfRange},
        {"SIZE(1..3) given 4", "11",
         [](UperDecoder& d) {
             size_t n = 0;
             d.length(n, 1, 3);
         },
         UperError::sizeOutOfRange},
        {"octets longer than the input", "00000101 00000001",
         [](UperDecoder& d) {
             std::vector<uint8_t> v;
             d.octetString(v, 0, kUnbounded);
         },
         UperError::truncated},
        {"fragmented length", "11000001",
         [](UperDecoder& d) {
             std::vector<uint8_t> v;
             d.octetString(v, 0, kUnbounded);
         },
         UperError::unsupported},
        {"IA5String ending inside a character", "00001 1000001",
         [](UperDecoder& d) {
             std::string s;
             d.ia5String(s, 1, 24);
         },
         UperError::truncated},
        {"visible character below space", "00000001 0000001",
         [](UperDecoder& d) {
             std::string s;
             d.visibleString(s, 0, kUnbounded);
         },
         UperError::badCharacter},
        {"choice index beyond the root", "11",
         [](UperDecoder& d) {
             size_t index = 0;
             d.choiceIndex(index, 3);
         },
         UperError::valueOutOfRange},
        {"empty open type", "00000000",
         [](UperDecoder& d) {
             std::vector<uint8_t> v;
             d.openTypeBytes(v);
         },
         UperError::invalidEncoding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = bytesOfBits(c.bits);
        UperDecoder decoder(bytes.data(), bytes.size());
        c.decode(decoder);
        EXPECT_EQ(decoder.error(), c.expected);
    }
}

TEST(UperDecoder, reads_past_the_end_fail_as_truncated_and_stay_failed) {
    const uint8_t data[] = {0xA5};
    UperDecoder decoder(data, sizeof data);
    EXPECT_EQ(decoder.readBits(4), 0xAu);
    EXPECT_EQ(decoder.readBits(5), 0u);
    EXPECT_EQ(decoder.error(), UperError::truncated);
    EXPECT_EQ(decoder.readBits(1), 0u);
    EXPECT_EQ(decoder.bitPosition(), 4u);
}

enum class PosMethod {
    agpsSETassisted,
    agpsSETbased,
    a2,
    a3,
    a4,
    a5,
    a6,
    a7,
    a8,
    noPosition,
    v10,
    v11
};
constexpr int kStatusRoot[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   9,
                               10, 11, 12, 13, 14, 15, 16, 17, 100, 101};
constexpr int kStatusExtension[] = {18, 19, 20, 21, 102, 103};

TEST(UperEncoder, enumerations_are_coded_by_their_index) {
    struct Case {
        int value;
        bool mapped;
        const char* bits;
    };
    const Case cases[] = {
        {3, false, "0 0011"},                                // root index of ten
        {9, false, "0 1001"},                                // last root value
        {11, false, "1 0000001"},                            // second extension addition
        {100, true, "0 10010"},                              // value 100 is root index 18 of 20
        {17, true, "0 10001"},    {102, true, "1 0000100"},  // fifth addition
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        UperEncoder encoder;
        if (c.mapped) {
            int value = c.value;
            encoder.enumerated(value, kStatusRoot, kStatusExtension, true);
        } else {
            auto value = static_cast<PosMethod>(c.value);
            encoder.enumerated(value, 10, true);
        }
        ASSERT_TRUE(encoder.ok());
        EXPECT_EQ(bitsOf(encoder), strip(c.bits));

        const auto bytes = bytesOfBits(c.bits);
        UperDecoder decoder(bytes.data(), bytes.size());
        int decoded = -1;
        if (c.mapped) {
            decoder.enumerated(decoded, kStatusRoot, kStatusExtension, true);
        } else {
            PosMethod method{};
            decoder.enumerated(method, 10, true);
            decoded = static_cast<int>(method);
        }
        ASSERT_TRUE(decoder.ok());
        EXPECT_EQ(decoded, c.value);
    }
}

TEST(UperDecoder, an_unknown_enumeration_addition_survives_a_round_trip) {
    const auto bytes = bytesOfBits("1 0001001");  // addition 9: beyond the six we know
    UperDecoder decoder(bytes.data(), bytes.size());
    int value = 0;
    decoder.enumerated(value, kStatusRoot, kStatusExtension, true);
    ASSERT_TRUE(decoder.ok());
    EXPECT_GE(value, kUnknownEnumeration);

    UperEncoder encoder;
    encoder.enumerated(value, kStatusRoot, kStatusExtension, true);
    ASSERT_TRUE(encoder.ok());
    EXPECT_EQ(bitsOf(encoder), "10001001");
}

TEST(UperDecoder,
     an_unknown_addition_of_a_plain_enumeration_round_trips_and_a_huge_one_is_refused) {
    const auto later = bytesOfBits("1 0001010");  // addition 10 of a ten-value root
    UperDecoder decoder(later.data(), later.size());
    PosMethod method{};
    decoder.enumerated(method, 10, true);
    ASSERT_TRUE(decoder.ok());
    EXPECT_EQ(static_cast<int>(method), 20);
    UperEncoder encoder;
    encoder.enumerated(method, 10, true);
    ASSERT_TRUE(encoder.ok());
    EXPECT_EQ(bitsOf(encoder), "10001010");

    // addition number 2^32 as a normally small number of five octets
    const auto huge = bytesOfBits("1 1 00000101 00000001 00000000 00000000 00000000 00000000");
    UperDecoder refusing(huge.data(), huge.size());
    refusing.enumerated(method, 10, true);
    EXPECT_EQ(refusing.error(), UperError::valueOutOfRange);
}

TEST(UperEncoder, lengths_and_normally_small_numbers) {
    struct Case {
        size_t value;
        bool normallySmall;
        size_t lowerBound;
        size_t upperBound;
        const char* bits;
    };
    const Case cases[] = {
        {3, false, 1, 15, "0010"},
        {8, false, 8, 8, ""},
        {127, false, 0, kUnbounded, "01111111"},
        {128, false, 0, kUnbounded, "10000000 10000000"},
        {16383, false, 0, kUnbounded, "10111111 11111111"},
        {200, false, 1, 8192, "0000011000111"},
        {5, true, 0, 0, "0000101"},
        {63, true, 0, 0, "0111111"},
        {64, true, 0, 0, "1 00000001 01000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        UperEncoder encoder;
        size_t value = c.value;
        if (c.normallySmall) {
            encoder.normallySmall(value);
        } else {
            encoder.length(value, c.lowerBound, c.upperBound);
        }
        ASSERT_TRUE(encoder.ok());
        EXPECT_EQ(bitsOf(encoder), strip(c.bits));

        const auto bytes = bytesOfBits(c.bits);
        UperDecoder decoder(bytes.data(), bytes.size());
        size_t decoded = 0;
        if (c.normallySmall) {
            decoder.normallySmall(decoded);
        } else {
            decoder.length(decoded, c.lowerBound, c.upperBound);
        }
        ASSERT_TRUE(decoder.ok());
        EXPECT_EQ(decoded, c.value);
    }
    UperEncoder fragmented;
    size_t large = 16384;
    fragmented.length(large, 0, kUnbounded);
    EXPECT_EQ(fragmented.error(), UperError::unsupported);
}

constexpr std::string_view kFqdnAlphabet =
    "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

TEST(UperEncoder, strings_and_bit_and_octet_strings) {
    struct Case {
        const char* name;
        void (*code)(UperEncoder&);
        const char* bits;
    };
    const Case cases[] = {
        {"IA5String SIZE(1..24)",
         [](UperEncoder& e) {
             std::string s = "AB";
             e.ia5String(s, 1, 24);
         },
         "00001 1000001 1000010"},
        // 64 permitted characters take 6 bits; 'z' is above 63, so the index is sent
        {"FQDN by alphabet index",
         [](UperEncoder& e) {
             std::string s = "a.b";
             e.visibleString(s, 1, 255, kFqdnAlphabet);
         },
         "00000010 100110 000001 100111"},
        {"UTCTime as 7-bit VisibleString",
         [](UperEncoder& e) {
             std::string s = "24Z";
             e.utcTime(s);
         },
         "00000011 0110010 0110100 1011010"},
        {"fixed BIT STRING(SIZE(9))",
         [](UperEncoder& e) {
             BitString b = BitString::fromValue(0x155, 9);
             e.bitString(b, 9, 9);
         },
         "101010101"},
        {"BIT STRING(SIZE(1..8))",
         [](UperEncoder& e) {
             BitString b = BitString::fromValue(0x5, 3);
             e.bitString(b, 1, 8);
         },
         "010 101"},
        {"fixed OCTET STRING(SIZE(4))",
         [](UperEncoder& e) {
             std::array<uint8_t, 4> o{0xDE, 0xAD, 0xBE, 0xEF};
             e.octetString(o);
         },
         "11011110 10101101 10111110 11101111"},
        {"OCTET STRING(SIZE(1..8192))",
         [](UperEncoder& e) {
             std::vector<uint8_t> o{0x01, 0x02};
             e.octetString(o, 1, 8192);
         },
         "0000000000001 00000001 00000010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UperEncoder encoder;
        c.code(encoder);
        ASSERT_TRUE(encoder.ok());
        EXPECT_EQ(bitsOf(encoder), strip(c.bits));
    }
}

TEST(UperDecoder, strings_decode_back_to_their_values) {
    UperEncoder encoder;
    std::string fqdn = "slp.Example-7.net";
    std::string nai = "user@host";
    std::string time = "261226190000Z";
    BitString cell = BitString::fromValue(0x1234567, 28);
    std::vector<uint8_t> payload{1, 2, 3, 4, 5};
    encoder.visibleString(fqdn, 1, 255, kFqdnAlphabet);
    encoder.ia5String(nai, 1, 1000);
    encoder.utcTime(time);
    encoder.bitString(cell, 28, 28);
    encoder.octetString(payload, 1, 8192);
    ASSERT_TRUE(encoder.ok());

    UperDecoder decoder(encoder.bytes().data(), encoder.bytes().size());
    std::string fqdnOut, naiOut, timeOut;
    BitString cellOut;
    std::vector<uint8_t> payloadOut;
    decoder.visibleString(fqdnOut, 1, 255, kFqdnAlphabet);
    decoder.ia5String(naiOut, 1, 1000);
    decoder.utcTime(timeOut);
    decoder.bitString(cellOut, 28, 28);
    decoder.octetString(payloadOut, 1, 8192);
    ASSERT_TRUE(decoder.ok());
    EXPECT_EQ(fqdnOut, fqdn);
    EXPECT_EQ(naiOut, nai);
    EXPECT_EQ(timeOut, time);
    EXPECT_EQ(cellOut, cell);
    EXPECT_EQ(cellOut.toValue(), 0x1234567u);
    EXPECT_EQ(payloadOut, payload);
}

TEST(BitString, values_fill_the_last_bits_most_significant_first) {
    const BitString cell = BitString::fromValue(19088743, 28);
    EXPECT_EQ(cell.bytes, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x70}));
    EXPECT_EQ(cell.toValue(), 19088743u);

    const BitString wide = BitString::fromValue(0x8001, 128);
    ASSERT_EQ(wide.bytes.size(), 16u);
    EXPECT_EQ(wide.bytes[13], 0x00);
    EXPECT_EQ(wide.bytes[14], 0x80);
    EXPECT_EQ(wide.bytes[15], 0x01);

    // Bits past the declared count are cleared, so equal strings compare equal.
    const BitString cut = BitString::fromBytes({0xFF, 0xFF}, 12);
    EXPECT_EQ(cut.bytes[1], 0xF0);
    EXPECT_EQ(cut, BitString::fromValue(0xFFF, 12));
}

}  // namespace
}  // namespace velmora::uper
