/*
 * Feeds CheckWrappedFileContent small image files built in memory and checks both its result and
 * the version it reports. The builder functions fill a WrappedSpec, bending one size, id or offset
 * where a case needs it, and return the file's bytes. A CheckCase pairs those bytes with the id to
 * ask for and the expected outcome; the parameterised test writes them to a temporary directory
 * and makes the call. The version starts from a marker value, so a case also shows whether the
 * output was written.
 */
#include "bootfsd/WrappedFile.h"

#include <gtest/gtest.h>

#include <ostream>

#include "bootfsd/tests/BootTestSupport.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

using bootfsd_test::Bt2Image;
using bootfsd_test::Bt2PayloadWithTrailer;
using bootfsd_test::BuildWrapped;
using bootfsd_test::PatternBytes;
using bootfsd_test::PutLe32;
using bootfsd_test::VersionText;
using bootfsd_test::WrappedSpec;

// Differs from the versions the table expects (0x10000, 0x10200, 0x10400), so an output left alone
// can't pass for a real one.
constexpr uint32_t kUnset = 0xDEAD;

struct CheckCase {
    // Also becomes the test's name suffix, so it must be unique and hold just letters, digits and
    // underscores.
    const char* name;
    std::string file;
    uint32_t id;
    bool passes;
    uint32_t version;  // compatibility version afterwards (kUnset: untouched)

    // Without this, a failing case would be printed by googletest as a raw byte dump of the
    // struct.
    friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

// A BT2 payload whose trailer size word (520 bytes before the end) is `size`.
std::string Bt2WithTrailerSize(uint32_t size) {
    // 100 + 4 + 516 = 620 bytes, which puts the size word at offset 100, 520 bytes before the end.
    std::string payload = PatternBytes(100, 2);
    PutLe32(&payload, size);
    payload += std::string(516, '\0');
    WrappedSpec spec;
    spec.id = 1;
    spec.payload = payload;
    return BuildWrapped(spec);
}

// A BT2 whose trailer declares a text length of `length` (but carries `text`).
std::string Bt2WithTextLength(uint32_t length, const std::string& text) {
    // The size word counts the magic, the length word, the text and itself: with "<x>" that is 8 +
    // 3 + 4 = 15. After the length word 3 + 4 + 516 = 523 bytes remain, so a declared length of
    // 530 overshoots by 7.
    std::string payload = PatternBytes(40, 4);
    PutLe32(&payload, 0x1CEB72AB);
    PutLe32(&payload, length);
    payload += text;
    PutLe32(&payload, static_cast<uint32_t>(8 + text.size() + 4));
    payload += std::string(516, '\0');
    WrappedSpec spec;
    spec.id = 1;
    spec.payload = payload;
    return BuildWrapped(spec);
}

// A BT2 with a boot map: the trailer lies at header length + m2 + (m1 without bit 30).
std::string Bt2WithBootMap(uint32_t m1, uint32_t m2, const std::string& text) {
    // With m1 = 64 plus bit 30 and m2 = 0 the offset lands on the magic. With m2 = 0xFFFFFFF0 a
    // 32-bit sum would wrap to a small offset inside the file, so that case needs a wider sum or a
    // range check to fail.
    std::string payload;
    PutLe32(&payload, 0);
    PutLe32(&payload, m1);
    PutLe32(&payload, m2);
    payload += PatternBytes(52, 6);  // the trailer starts 64 bytes into the payload
    PutLe32(&payload, 0x1CEB72AB);
    PutLe32(&payload, static_cast<uint32_t>(text.size()));
    payload += text;
    WrappedSpec spec;
    spec.tag = kBt2BootMapTag;
    spec.id = 1;
    spec.payload = payload;
    return BuildWrapped(spec);
}

// Declares sizes independently of the real payload. The pairs (8, 34) and (400, 10) still add up
// to a 32-byte header plus the real 10 or 378 bytes, so just the header length can be at fault.
// 0xFFFFFFF0 + 0x3A leaves 42 in 32 bits, again the sum that would look right.
std::string WithHeader(int64_t header_length, int64_t payload_size, size_t real_payload) {
    WrappedSpec spec;
    spec.id = 16;
    spec.payload = PatternBytes(real_payload, 1);
    spec.header_length = header_length;
    spec.payload_size = payload_size;
    return BuildWrapped(spec);
}

// The 8-byte payload is far too short for a BT2 trailer, which lets the same helper serve the case
// of id 1 without one.
std::string WithId(uint32_t id) {
    WrappedSpec spec;
    spec.id = id;
    spec.payload = "payload!";
    return BuildWrapped(spec);
}

class CheckWrappedFileContentTest : public ::testing::TestWithParam<CheckCase> {};

// The version is preset so that failing checks, and passing files without a version, can be seen
// to leave it alone.
TEST_P(CheckWrappedFileContentTest, checks_header_and_trailer) {
    const CheckCase& c = GetParam();
    testsupport::TempDir dir;
    dir.WriteFile("image.wrapped", c.file);
    uint32_t version = kUnset;
    EXPECT_EQ(c.passes, CheckWrappedFileContent(dir.Sub("image.wrapped"), c.id, &version));
    EXPECT_EQ(c.version, version);
}

// Versions are decimal text: 66048 reads back as 0x10200, while 70000 (0x11170) is cut to 0x10400.
// A BT2 with no version tags or no room for a trailer still passes with the version untouched; a
// trailer that is present but broken fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckWrappedFileContentTest,
    ::testing::Values(
        CheckCase{"config_file_good", WithId(16), 16, true, kUnset},
        CheckCase{"wrong_id", WithId(17), 16, false, kUnset},
        CheckCase{"id_ignores_the_compression_byte",
                  [] {
                      WrappedSpec spec;
                      spec.id = 0;
                      // The case still expects id 0 to match, so the comparison has to leave this
                      // byte out.
                      spec.id_high_byte = 1;
                      spec.payload = "zz";
                      return BuildWrapped(spec);
                  }(),
                  0, true, kUnset},
        CheckCase{"file_shorter_than_the_header", std::string(20, '\0'), 0, false, kUnset},
        CheckCase{"payload_size_too_big", WithHeader(32, 1000, 10), 16, false, kUnset},
        CheckCase{"payload_size_too_small", WithHeader(32, 5, 10), 16, false, kUnset},
        // Header length plus payload size wraps around 32 bits.
        CheckCase{"sizes_overflow_32_bits", WithHeader(0xFFFFFFF0ll, 0x3A, 10), 16, false, kUnset},
        CheckCase{"header_length_below_32", WithHeader(8, 34, 10), 16, false, kUnset},
        CheckCase{"header_length_above_320", WithHeader(400, 10, 378), 16, false, kUnset},
        CheckCase{"bt2_version_above_own_is_capped", Bt2Image("70000"), 1, true, 0x10400},
        CheckCase{"bt2_version_65536", Bt2Image("65536"), 1, true, 0x10000},
        CheckCase{"bt2_without_version_tags",
                  [] {
                      WrappedSpec spec;
                      spec.id = 1;
                      spec.payload = Bt2PayloadWithTrailer("code", "<image></image>");
                      return BuildWrapped(spec);
                  }(),
                  1, true, kUnset},
        CheckCase{"bt2_too_short_for_a_trailer", WithId(1), 1, true, kUnset},
        CheckCase{"bt2_trailer_size_reaches_before_the_file", Bt2WithTrailerSize(0x7FFFFFFF), 1,
                  false, kUnset},
        CheckCase{"bt2_trailer_bad_magic", Bt2WithTrailerSize(100), 1, false, kUnset},
        CheckCase{"bt2_text_length_past_the_end", Bt2WithTextLength(0xFFFFFFF0u, "<x>"), 1, false,
                  kUnset},
        CheckCase{"bt2_text_length_just_past_the_end", Bt2WithTextLength(530, "<x>"), 1, false,
                  kUnset},
        CheckCase{"bt2_boot_map", Bt2WithBootMap(64 | (1u << 30), 0, VersionText("66048")), 1, true,
                  0x10200},
        CheckCase{"bt2_boot_map_offset_past_the_end", Bt2WithBootMap(64, 0x7FFFFF00, "t"), 1, false,
                  kUnset},
        CheckCase{"bt2_boot_map_offset_wraps_32_bits", Bt2WithBootMap(0, 0xFFFFFFF0u, "t"), 1,
                  false, kUnset}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(CheckWrappedFileContent, missing_file_fails) {
    testsupport::TempDir dir;
    uint32_t version = 0;
    EXPECT_FALSE(CheckWrappedFileContent(dir.Sub("none.wrapped"), 0, &version));
}

}  // namespace
}  // namespace velmora
