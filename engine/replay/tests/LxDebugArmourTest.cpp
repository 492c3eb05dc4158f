/*
 * Checks the text armour in both directions: bytes pushed through an encoder must give the
 * expected characters, and text fed one character at a time must give the bytes back. The Armour
 * and Unarmour helpers create a fresh encoder or decoder per call, so no state passes between
 * cases. Literal vectors pin the format itself, because round trips alone would miss a change made
 * alike on both sides.
 */
#include "engine/replay/LxDebugArmour.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class StringSink : public LxDebugArmour::Sink {
  public:
    void PutChar(char c) override { text += c; }
    std::string text;
};

std::string Armour(const std::vector<uint8_t>& bytes) {
    StringSink sink;
    LxDebugArmour encoder;
    encoder.Open(sink);
    encoder.Put(bytes.data(), static_cast<uint32_t>(bytes.size()), sink);
    encoder.Close(sink);
    return sink.text;
}

struct Decoded {
    std::vector<uint8_t> bytes;
    bool complete = false;
    bool error = false;
};

Decoded Unarmour(const std::string& text) {
    LxDebugArmour decoder;
    Decoded out;
    for (char c : text) {
        decoder.Feed(c);
        // One character can complete a group and release several bytes, so the decoder is drained
        // before the next Feed.
        while (decoder.HasByte()) {
            out.bytes.push_back(decoder.Take());
        }
    }
    out.complete = decoder.IsComplete();
    out.error = decoder.IsError();
    return out;
}

TEST(LxDebugArmour, check_register_is_the_reflected_crc_of_polynomial_e9) {
    EXPECT_EQ(LxDebugArmour::CrcUpdate(0, 1), 0x86);
    EXPECT_EQ(LxDebugArmour::CrcUpdate(0, 2), 0x23);
    uint8_t crc = 0xFF;
    for (uint8_t b : {0x00, 0x06, 0x31}) {
        crc = LxDebugArmour::CrcUpdate(crc, b);
    }
    // The complement of the register goes out as the check byte: 0xEC gives 0x13. Running that
    // byte through as well leaves the fixed residue, which is how a reader can tell a good record.
    EXPECT_EQ(crc, 0xEC);
    EXPECT_EQ(static_cast<uint8_t>(~crc), 0x13);
    crc = LxDebugArmour::CrcUpdate(crc, 0x13);
    EXPECT_EQ(crc, LxDebugArmour::kCheckResidue);
}

struct ArmourCase {
    std::vector<uint8_t> bytes;
    std::string armour;
};

TEST(LxDebugArmour, known_records_encode_and_decode) {
    // With '!' as digit 0, "!!Y.k" is the base 85 digits 0, 0, 56, 13, 74, which make 405779 or
    // 0x00063113: the three bytes, then check byte 0x13.
    const ArmourCase cases[] = {
        {{0x00, 0x06, 0x31}, "{!!Y.k}"},
        {{0x01, 0x86, 0x31}, "{!JW=;}"},
    };
    for (const ArmourCase& c : cases) {
        EXPECT_EQ(Armour(c.bytes), c.armour);
        const Decoded d = Unarmour(c.armour);
        EXPECT_TRUE(d.complete);
        EXPECT_EQ(d.bytes, c.bytes) << c.armour;
    }
}

TEST(LxDebugArmour, group_forms_round_trip) {
    // Lengths 0..9 cover every short final group; zero groups become 'z',
    // and the value 31 is written '|', never '@'.
    for (uint32_t n = 0; n < 10; ++n) {
        std::vector<uint8_t> bytes(n, 0);
        const std::string zeros = Armour(bytes);
        // The check byte follows the data in the same groups, so a whole group is sure to be zero
        // only from four zero bytes on.
        if (n >= 4) {
            EXPECT_NE(zeros.find('z'), std::string::npos) << n;
        }
        EXPECT_EQ(Unarmour(zeros).bytes, bytes) << n;
        for (uint32_t i = 0; i < n; ++i) {
            bytes[i] = static_cast<uint8_t>(0x1F + 37 * i);
        }
        const std::string text = Armour(bytes);
        EXPECT_EQ(text.find('@'), std::string::npos);
        EXPECT_EQ(Unarmour(text).bytes, bytes) << n;
    }
    EXPECT_EQ(LxDebugArmour::DigitChar(31), '|');
    EXPECT_EQ(LxDebugArmour::DigitValue('|'), 31);
    EXPECT_EQ(LxDebugArmour::DigitValue('@'), -1);
}

TEST(LxDebugArmour, white_space_is_ignored_and_anything_else_out_of_place_is_an_error) {
    const Decoded spaced = Unarmour(" \t\r\n{!!Y\n .k}");
    EXPECT_TRUE(spaced.complete);
    EXPECT_EQ(spaced.bytes, (std::vector<uint8_t>{0x00, 0x06, 0x31}));

    // For the overflow case, 'u' is digit 84, and five of them make 4437053124, above the
    // 4294967295 that four bytes can hold.
    const char* broken[] = {
        "x{!!Y.k}",  // text before the brace
        "{!!@.k}",   // '@' is no digit
        "{!!Y.j}",   // wrong check byte
        "{!!Y.k!}",  // one lone digit before the brace
        "{!{Y.k}",   // a brace inside
        "{!z!Y.k}",  // 'z' inside a group
        "{uuuuu}",   // more than 32 bits
        "{}",        // no check byte at all
    };
    for (const char* text : broken) {
        const Decoded d = Unarmour(text);
        EXPECT_TRUE(d.error) << text;
        EXPECT_FALSE(d.complete) << text;
    }
}

}  // namespace
