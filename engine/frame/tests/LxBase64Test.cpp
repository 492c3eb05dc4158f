/*
 * Checks Base64 encoding and decoding, including size queries, line breaks, stray characters and
 * short destinations. Encode and Decode wrap the two library functions with a local buffer and
 * return the output as strings. Both preset their results to values that success has to overwrite
 * or leave alone, so the tests can tell whether the library wrote them.
 */
#include "engine/frame/LxBase64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Encode(const std::string& bytes, uint32_t lineLength = 0) {
    // The largest input, 256 bytes at line length 72, needs 344 characters plus four two-byte
    // breaks, 352 in all.
    char out[512];
    int error = -1;
    uint32_t n = lxutl_Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<uint32_t>(bytes.size()), out, sizeof(out),
                                    lineLength, &error);
    EXPECT_EQ(error, LX_BASE64_OK);
    return std::string(out, n);
}

struct Decoded {
    std::string bytes;
    int error;
    uint32_t position;
};

Decoded Decode(const std::string& text, uint32_t flags = 0) {
    uint8_t out[512];
    // Position 9999 marks "not written"; the error must change from -1 even on success.
    Decoded result{"", -1, 9999};
    uint32_t n = lxutl_Base64Decode(text.data(), static_cast<uint32_t>(text.size()), out,
                                    sizeof(out), flags, &result.position, &result.error);
    // Assigning by count keeps zero bytes that a C string would end at.
    result.bytes.assign(reinterpret_cast<const char*>(out), n);
    return result;
}

// RFC 4648 section 10.
TEST(LxBase64, rfc4648_vectors_both_ways) {
    const struct {
        const char* bytes;
        const char* text;
    } vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(Encode(v.bytes), v.text);
        Decoded d = Decode(v.text);
        EXPECT_EQ(d.bytes, v.bytes);
        EXPECT_EQ(d.error, LX_BASE64_OK);
    }
}

TEST(LxBase64, needed_lengths) {
    const struct {
        uint32_t bytes;
        uint32_t lineLength;
        uint32_t needed;
    } cases[] = {
        {0, 0, 0},    {1, 0, 4},    {2, 0, 4},  {3, 0, 4},   {4, 0, 8},
        {57, 76, 76}, {58, 76, 82}, {0, 76, 0}, {54, 0, 72},
    };
    for (const auto& c : cases) {
        // A null destination asks for the needed length. 58 bytes make 20 groups, 80 characters,
        // plus one break after column 76, giving 82.
        EXPECT_EQ(lxutl_Base64Encode(nullptr, c.bytes, nullptr, 0, c.lineLength, nullptr), c.needed)
            << c.bytes;
    }
    EXPECT_EQ(lxutl_Base64Decode("abcdefgh", 8, nullptr, 0, 0, nullptr, nullptr), 6u);
    // The decoder's answer is an upper bound: five characters count as two groups of three bytes.
    EXPECT_EQ(lxutl_Base64Decode("abcde", 5, nullptr, 0, 0, nullptr, nullptr), 6u);
}

TEST(LxBase64, line_breaks_after_whole_lines_only) {
    std::string bytes(58, '\xA5');
    std::string text = Encode(bytes, 76);
    ASSERT_EQ(text.size(), 82u);
    EXPECT_EQ(text.substr(76, 2), "\r\n");
    EXPECT_EQ(text.find('\r'), 76u);
    // 57 bytes fill one line of 76 exactly, and no break follows the last line.
    EXPECT_EQ(Encode(std::string(57, 'x'), 76).find('\r'), std::string::npos);
    // The decoder skips the line break.
    EXPECT_EQ(Decode(text).bytes, bytes);
}

TEST(LxBase64, padding_ends_decoding) {
    EXPECT_EQ(Decode("Zm9v").bytes, "foo");
    EXPECT_EQ(Decode("Zm8=").bytes, "fo");
    EXPECT_EQ(Decode("Zg==Zm9v").bytes, "f");
    EXPECT_EQ(Decode("Zm9vYg").bytes, "foo");  // incomplete last group dropped
}

TEST(LxBase64, stray_characters_by_flag) {
    // In these cases 0x100 rejects characters such as '*' and form feed but lets a tab pass, 0x200
    // rejects the tab but lets '*' pass, and CR LF passes even with both. A rejection reports the
    // zero-based position and returns no bytes, even when a whole group came before it, as in the
    // form feed case.
    const struct {
        const char* text;
        uint32_t flags;
        const char* bytes;
        int error;
        uint32_t position;
    } cases[] = {
        {"Zm*9v", 0, "foo", LX_BASE64_OK, 9999},
        {"Zm*9v", 0x100, "", LX_BASE64_INVALID_CHAR, 2},
        {"Zm*9v", 0x200, "foo", LX_BASE64_OK, 9999},
        {"Zm\t9v", 0x100, "foo", LX_BASE64_OK, 9999},
        {"Zm\t9v", 0x200, "", LX_BASE64_INVALID_CHAR, 2},
        {"Z m9v", 0x300, "", LX_BASE64_INVALID_CHAR, 1},
        {"Zm9v\f", 0x100, "", LX_BASE64_INVALID_CHAR, 4},
        {"Zm\r\n9v", 0x300, "foo", LX_BASE64_OK, 9999},
    };
    for (const auto& c : cases) {
        Decoded d = Decode(c.text, c.flags);
        EXPECT_EQ(d.bytes, c.bytes) << c.text << " " << c.flags;
        EXPECT_EQ(d.error, c.error) << c.text << " " << c.flags;
        EXPECT_EQ(d.position, c.position) << c.text << " " << c.flags;
    }
    // The length 5 is passed because the constructor would otherwise stop at the embedded zero.
    std::string withNul(
        "Zm\0"
        "9v",
        5);
    EXPECT_EQ(Decode(withNul, 0x100).error, LX_BASE64_INVALID_CHAR);
    EXPECT_EQ(Decode(withNul, 0).bytes, "foo");
}

TEST(LxBase64, destination_one_byte_short_fails_both_ways) {
    char text[8];
    int error = 0;
    const uint8_t bytes[3] = {1, 2, 3};
    // Three bytes need four characters, so a destination of three is refused and nothing is
    // counted as written.
    EXPECT_EQ(lxutl_Base64Encode(bytes, 3, text, 3, 0, &error), 0u);
    EXPECT_EQ(error, LX_BASE64_DEST_TOO_SMALL);
    uint8_t out[2];
    EXPECT_EQ(lxutl_Base64Decode("AQID", 4, out, 2, 0, nullptr, &error), 0u);
    EXPECT_EQ(error, LX_BASE64_DEST_TOO_SMALL);
}

TEST(LxBase64, all_byte_values_round_trip) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    EXPECT_EQ(Decode(Encode(bytes, 72), 0).bytes, bytes);
}

}  // namespace
