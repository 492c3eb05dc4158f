#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/uper/UperCodec.h"
#include "platform/uper/tests/UperBits.h"

namespace velmora::uper {
namespace {

using testing::bitsOf;
using testing::bytesOfBits;

// Sample ::= SEQUENCE {
//   a INTEGER (0..7), b BOOLEAN OPTIONAL, ...,
//   c INTEGER (0..255) OPTIONAL, d BOOLEAN OPTIONAL, e INTEGER (0..3) OPTIONAL }
// `knownAdditions` plays an older or newer peer that knows fewer or more of c, d, e.
struct Sample {
    int a = 0;
    std::optional<bool> b;
    std::optional<int> c;
    std::optional<bool> d;
    std::optional<int> e;
};

template <class Io>
void code(Io& io, Sample& v, size_t knownAdditions) {
    std::optional<int> none;
    bool extension = anyPresent(knownAdditions > 0 ? v.c : none,
                                knownAdditions > 1 ? v.d : std::optional<bool>{},
                                knownAdditions > 2 ? v.e : none);
    io.extensionBit(extension);
    io.optional(v.b);
    io.integer(v.a, 0, 7);
    if (v.b) {
        io.boolean(*v.b);
    }
    if (!extension) {
        return;
    }
    ExtensionAdditions<Io> additions(io, knownAdditions);
    if (knownAdditions > 0) {
        additions.addition(v.c, [](auto& inner, int& c) { inner.integer(c, 0, 255); });
    }
    if (knownAdditions > 1) {
        additions.addition(v.d, [](auto& inner, bool& d) { inner.boolean(d); });
    }
    if (knownAdditions > 2) {
        additions.addition(v.e, [](auto& inner, int& e) { inner.integer(e, 0, 3); });
    }
    additions.finish();
}

TEST(ExtensionAdditions, sequence_with_optional_and_additions_matches_reference_bits) {
    Sample sample;
    sample.a = 3;
    sample.c = 17;
    UperEncoder encoder;
    code(encoder, sample, 2);
    ASSERT_TRUE(encoder.ok());
    // extension bit, b absent, a, bitmap length 2, bitmap, open type of c
    EXPECT_EQ(bitsOf(encoder),
              "1"
              "0"
              "011"
              "0000001"
              "10"
              "00000001"
              "00010001");
}

TEST(ExtensionAdditions, a_peer_knowing_fewer_additions_skips_the_rest) {
    Sample sample;
    sample.a = 5;
    sample.b = true;
    sample.c = 200;
    sample.d = true;
    sample.e = 2;
    UperEncoder encoder;
    code(encoder, sample, 3);
    ASSERT_TRUE(encoder.ok());

    for (size_t known = 0; known <= 3; ++known) {
        SCOPED_TRACE(known);
        UperDecoder decoder(encoder.bytes().data(), encoder.bytes().size());
        Sample decoded;
        code(decoder, decoded, known);
        ASSERT_TRUE(decoder.ok());
        EXPECT_EQ(decoded.a, 5);
        EXPECT_EQ(decoded.b, std::optional<bool>(true));
        EXPECT_EQ(decoded.c.has_value(), known > 0);
        EXPECT_EQ(decoded.d.has_value(), known > 1);
        EXPECT_EQ(decoded.e, known > 2 ? std::optional<int>(2) : std::nullopt);
        // Everything was consumed up to the padding of the last octet.
        EXPECT_LT(decoder.remainingBits(), 8u);
    }
}

TEST(ExtensionAdditions, a_peer_knowing_more_additions_sees_them_absent) {
    Sample sample;
    sample.a = 1;
    sample.c = 9;
    UperEncoder encoder;
    code(encoder, sample, 1);
    ASSERT_TRUE(encoder.ok());
    UperDecoder decoder(encoder.bytes().data(), encoder.bytes().size());
    Sample decoded;
    decoded.e = 3;
    code(decoder, decoded, 3);
    ASSERT_TRUE(decoder.ok());
    EXPECT_EQ(decoded.c, std::optional<int>(9));
    EXPECT_FALSE(decoded.d.has_value());
    EXPECT_FALSE(decoded.e.has_value());
}

TEST(ExtensionAdditions, an_addition_whose_open_type_is_broken_fails_the_decoding) {
    // extension bit, a = 0, one addition present, open type of one octet that
    // claims more than it holds inside: c needs 8 bits but the inner value is cut
    const auto bytes = bytesOfBits("1 0 000 0000000 1 00000010 00010001");
    UperDecoder decoder(bytes.data(), bytes.size());
    Sample decoded;
    code(decoder, decoded, 1);
    EXPECT_EQ(decoder.error(), UperError::truncated);
}

// Ch ::= CHOICE { x INTEGER (0..3), y BOOLEAN, ..., z INTEGER (0..255) }
struct Ch {
    enum class Kind { x, y, z, unknown };
    Kind kind = Kind::x;
    int x = 0;
    bool y = false;
    int z = 0;
    UnknownAlternative unknown;
};

template <class Io>
void code(Io& io, Ch& v, size_t knownAdditions) {
    auto index = static_cast<size_t>(v.kind);
    if (knownAdditions == 0 && v.kind == Ch::Kind::unknown) {
        index = 2;
    }
    choice(io, index, 2, true, knownAdditions, v.unknown, [&](auto& inner) {
        switch (index) {
            case 0:
                inner.integer(v.x, 0, 3);
                break;
            case 1:
                inner.boolean(v.y);
                break;
            case 2:
                if (knownAdditions > 0) {
                    inner.integer(v.z, 0, 255);
                }
                break;
        }
    });
    v.kind = static_cast<Ch::Kind>(index == 2 && knownAdditions == 0 ? 3 : index);
}

TEST(UperChoice, root_and_addition_alternatives_match_reference_bits) {
    struct Case {
        Ch value;
        const char* bits;
    };
    Ch x;
    x.kind = Ch::Kind::x;
    x.x = 2;
    Ch y;
    y.kind = Ch::Kind::y;
    y.y = true;
    Ch z;
    z.kind = Ch::Kind::z;
    z.z = 5;
    const Case cases[] = {{x, "0010"}, {y, "011"}, {z, "1000000000000001 00000101"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Ch value = c.value;
        UperEncoder encoder;
        code(encoder, value, 1);
        ASSERT_TRUE(encoder.ok());
        std::string expected = c.bits;
        std::erase(expected, ' ');
        EXPECT_EQ(bitsOf(encoder), expected);

        UperDecoder decoder(encoder.bytes().data(), encoder.bytes().size());
        Ch decoded;
        code(decoder, decoded, 1);
        ASSERT_TRUE(decoder.ok());
        EXPECT_EQ(decoded.kind, c.value.kind);
        EXPECT_EQ(decoded.x, c.value.x);
        EXPECT_EQ(decoded.y, c.value.y);
        EXPECT_EQ(decoded.z, c.value.z);
    }
}

TEST(UperChoice, an_unknown_addition_is_kept_and_re_encoded_unchanged) {
    Ch z;
    z.kind = Ch::Kind::z;
    z.z = 77;
    UperEncoder newer;
    code(newer, z, 1);
    ASSERT_TRUE(newer.ok());

    UperDecoder older(newer.bytes().data(), newer.bytes().size());
    Ch decoded;
    code(older, decoded, 0);
    ASSERT_TRUE(older.ok());
    EXPECT_EQ(decoded.kind, Ch::Kind::unknown);
    EXPECT_EQ(decoded.unknown.index, 2u);
    EXPECT_EQ(decoded.unknown.encoding, std::vector<uint8_t>{77});

    UperEncoder again;
    code(again, decoded, 0);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(bitsOf(again), bitsOf(newer));
}

TEST(UperChoice, a_non_extensible_choice_refuses_an_index_beyond_its_root) {
    size_t index = 3;
    UnknownAlternative unknown;
    UperEncoder encoder;
    choice(encoder, index, 3, false, 0, unknown, [](auto&) {});
    EXPECT_EQ(encoder.error(), UperError::valueOutOfRange);
}

TEST(UperSequenceOf, counts_outside_the_bounds_are_refused_both_ways) {
    auto codeList = [](auto& io, std::vector<int>& list) {
        sequenceOf(io, list, 1, 3,
                   [](auto& inner, int& element) { inner.integer(element, 0, 15); });
    };
    std::vector<int> empty;
    UperEncoder encodeEmpty;
    codeList(encodeEmpty, empty);
    EXPECT_EQ(encodeEmpty.error(), UperError::sizeOutOfRange);

    std::vector<int> three{1, 2, 15};
    UperEncoder encoder;
    codeList(encoder, three);
    ASSERT_TRUE(encoder.ok());
    EXPECT_EQ(bitsOf(encoder),
              "10"
              "0001"
              "0010"
              "1111");

    const auto four = bytesOfBits("11 0001 0010 0011 0100");
    UperDecoder decoder(four.data(), four.size());
    std::vector<int> decoded;
    codeList(decoder, decoded);
    EXPECT_EQ(decoder.error(), UperError::sizeOutOfRange);
}

TEST(UperSequenceOf, an_unbounded_count_larger_than_the_input_is_refused_before_allocating) {
    const auto bytes = bytesOfBits("10111111 11111111");  // 16383 elements, no bits left
    UperDecoder decoder(bytes.data(), bytes.size());
    std::vector<std::string> decoded;
    sequenceOf(decoder, decoded, 0, kUnbounded,
               [](auto& inner, std::string& element) { inner.ia5String(element, 0, 10); });
    EXPECT_EQ(decoder.error(), UperError::truncated);
    EXPECT_TRUE(decoded.empty());
}

TEST(UperSequenceOf, a_bounded_count_larger_than_the_input_is_refused_before_allocating) {
    // SIZE (1..1024) OF a 16-bit value: a count of 1000 in ten bits, then two octets.
    const auto bytes = bytesOfBits("1111100111 00000000 00000001 000000");
    UperDecoder decoder(bytes.data(), bytes.size());
    std::vector<int> decoded;
    sequenceOf(
        decoder, decoded, 1, 1024,
        [](auto& inner, int& element) { inner.integer(element, 0, 65535); }, 16);
    EXPECT_EQ(decoder.error(), UperError::truncated);
    EXPECT_TRUE(decoded.empty());
}

struct Composite {
    Sample sample;
    std::vector<Ch> choices;
    std::string name;
    std::vector<uint8_t> payload;
};

template <class Io>
void code(Io& io, Composite& v) {
    code(io, v.sample, 3);
    sequenceOf(io, v.choices, 0, 8, [](auto& inner, Ch& c) { code(inner, c, 1); });
    io.ia5String(v.name, 1, 40);
    io.octetString(v.payload, 1, 8192);
}

Composite sampleComposite() {
    Composite v;
    v.sample.a = 6;
    v.sample.b = false;
    v.sample.c = 100;
    v.sample.e = 1;
    Ch z;
    z.kind = Ch::Kind::z;
    z.z = 250;
    Ch x;
    x.kind = Ch::Kind::x;
    x.x = 3;
    v.choices = {z, x, z};
    v.name = "composite value";
    v.payload.assign(40, 0x5A);
    return v;
}

TEST(UperDecoder, every_truncation_of_a_valid_encoding_fails_cleanly) {
    Composite value = sampleComposite();
    UperEncoder encoder;
    code(encoder, value);
    ASSERT_TRUE(encoder.ok());
    const std::vector<uint8_t>& full = encoder.bytes();
    for (size_t size = 0; size < full.size(); ++size) {
        SCOPED_TRACE(size);
        // A heap copy of exactly `size` bytes, so that the sanitizers see any read beyond it.
        std::vector<uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        UperDecoder decoder(prefix.data(), prefix.size());
        Composite decoded;
        code(decoder, decoded);
        EXPECT_FALSE(decoder.ok());
    }
}

TEST(UperDecoder, random_and_mutated_inputs_never_read_outside_the_buffer) {
    Composite value = sampleComposite();
    UperEncoder encoder;
    code(encoder, value);
    ASSERT_TRUE(encoder.ok());
    std::mt19937 random(61);
    size_t decodedCleanly = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> input;
        if (round % 2 == 0) {
            input.resize(random() % 64);
            for (uint8_t& octet : input) {
                octet = static_cast<uint8_t>(random());
            }
        } else {
            input = encoder.bytes();
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < flips; ++i) {
                input[random() % input.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            }
        }
        UperDecoder decoder(input.data(), input.size());
        Composite decoded;
        code(decoder, decoded);
        if (decoder.ok()) {
            ++decodedCleanly;
            EXPECT_LE(decoder.bitPosition(), input.size() * 8);
        }
    }
    // Some single-bit mutations still give valid values; the loop must have met both kinds.
    EXPECT_GT(decodedCleanly, 0u);
}

}  // namespace
}  // namespace velmora::uper
