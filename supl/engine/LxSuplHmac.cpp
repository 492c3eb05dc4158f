/*
 * Computes the 8-byte ver by one of three routes chosen from the host text: zeros, the text's own
 * bytes, or a truncated HMAC keyed by the text. The returned Kind tells the caller which route was
 * taken.
 */
#include "supl/engine/LxSuplHmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace velmora {

bool LxSuplHmac::Hmac(bool sha256, const uint8_t* key, size_t keyLength, const uint8_t* data,
                      size_t length, uint8_t* out, size_t n) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    // Gives HMAC a readable address for a null message, which must therefore come with length 0.
    static const uint8_t kEmpty = 0;
    if (HMAC(sha256 ? EVP_sha256() : EVP_sha1(), key, static_cast<int>(keyLength),
             data != nullptr ? data : &kEmpty, length, digest, &digestLength) == nullptr) {
        return false;
    }
    // Asking for 32 bytes of a 20-byte SHA-1 digest copies 20 and leaves the last 12 of out
    // untouched.
    std::memcpy(out, digest, n < digestLength ? n : digestLength);
    return true;
}

static bool isHostChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

LxSuplHmac::Kind LxSuplHmac::ComputeVer(const char* host, bool sha256, const uint8_t* init,
                                        size_t length, uint8_t ver[8]) {
    std::memset(ver, 0, 8);
    if (host == nullptr) {
        return Kind::none;
    }
    bool allHostChars = true;
    size_t i = 0;
    for (; i < 8; ++i) {
        // The NUL test ends the scan inside a short text: "slp.com" stops at index 7 and
        // "my_slp.net" at the underscore, index 2, where ver becomes "my_slp.n".
        if (host[i] == '\0' || !isHostChar(host[i])) {
            allHostChars = false;
            break;
        }
    }
    if (!allHostChars) {
        // The text's own bytes up to its end, zeros after.
        for (size_t k = 0; k < 8 && host[k] != '\0'; ++k) {
            ver[k] = static_cast<uint8_t>(host[k]);
        }
        return Kind::hostBytes;
    }
    Hmac(sha256, reinterpret_cast<const uint8_t*>(host), std::strlen(host), init, length, ver, 8);
    return sha256 ? Kind::sha256 : Kind::sha1;
}

}  // namespace velmora
