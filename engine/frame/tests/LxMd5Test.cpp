/*
 * Checks the MD5 routines against known digests and then against themselves with the input cut
 * into pieces. Md5Of hands a whole message to the final call, while the split test feeds it
 * through updates and finishes without data, so both ways of supplying input must agree.
 */
#include "engine/frame/LxMd5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string Hex(const uint8_t digest[16]) {
    // 32 digits and the terminator. Each snprintf writes two digits and a zero that the next one
    // overwrites.
    char text[33];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    }
    return text;
}

std::string Md5Of(const std::string& message) {
    LxMd5Context context;
    lxutl_Md5Init(&context);
    lxutl_Md5Final(&context, reinterpret_cast<const uint8_t*>(message.data()),
                   static_cast<uint32_t>(message.size()));
    return Hex(context.digest);
}

// The test suite of RFC 1321, appendix A.5.
TEST(LxMd5, rfc1321_test_suite) {
    // The 62-byte message leaves no room for the 8-byte length in its 64-byte block, so padding
    // needs a second one. The 80-byte message crosses a block boundary by itself.
    const struct {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Md5Of(c.message), c.digest) << c.message;
    }
}

TEST(LxMd5, digest_does_not_depend_on_how_the_input_is_split) {
    std::string message(1000, '\0');
    for (size_t i = 0; i < message.size(); ++i) {
        // The step of 31 makes neighbouring 64-byte blocks differ, so a lost or swapped block
        // would show in the digest.
        message[i] = static_cast<char>(i * 31 + 7);
    }
    const std::string whole = Md5Of(message);
    // Sizes around 56 and 64 leave the block buffer almost full, exactly full or just overrun; 200
    // spans several blocks in one call.
    for (size_t chunk : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 200u}) {
        LxMd5Context context;
        lxutl_Md5Init(&context);
        for (size_t offset = 0; offset < message.size(); offset += chunk) {
            // The last piece may be shorter: with chunks of 64 it is 1000 - 960 = 40 bytes.
            size_t length = std::min(chunk, message.size() - offset);
            lxutl_Md5Update(&context, reinterpret_cast<const uint8_t*>(message.data() + offset),
                            static_cast<uint32_t>(length));
        }
        lxutl_Md5Final(&context);
        EXPECT_EQ(Hex(context.digest), whole) << chunk;
    }
}

}  // namespace
