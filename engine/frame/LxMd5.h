#pragma once

#include <cstdint>

// MD5 message digest (RFC 1321). The digest stays readable in the context
// after lxutl_Md5Final.
struct LxMd5Context {
    uint32_t state[4];
    uint32_t bitCount[2];  // message length in bits: low word, high word
    uint8_t block[64];
    uint8_t blockFill;
    uint8_t digest[16];
};

void lxutl_Md5Init(LxMd5Context* context);
void lxutl_Md5Update(LxMd5Context* context, const uint8_t* bytes, uint32_t length);
// Adds the given bytes, then pads and stores the digest in context->digest.
void lxutl_Md5Final(LxMd5Context* context, const uint8_t* bytes = nullptr, uint32_t length = 0);
