#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// The 64-bit verification hash (ver) of a SUPL INIT.
class LxSuplHmac {
  public:
    enum class Kind { none, hostBytes, sha1, sha256 };

    // The first n (at most the digest size) bytes of HMAC-SHA-1 or HMAC-SHA-256.
    static bool Hmac(bool sha256, const uint8_t* key, size_t keyLength, const uint8_t* data,
                     size_t length, uint8_t* out, size_t n);

    // ver from the SLP host text: 8 zero bytes without a host; the text's own
    // first 8 bytes (zero filled) when it is shorter than 8 characters or one of
    // its first 8 is no host-name character; else the HMAC keyed by the whole text.
    static Kind ComputeVer(const char* host, bool sha256, const uint8_t* init, size_t length,
                           uint8_t ver[8]);
};

}  // namespace velmora
