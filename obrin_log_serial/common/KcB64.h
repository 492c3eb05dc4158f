#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "obrin_log_serial/common/KcAString.h"

// The Base64 alphabet and the value of every byte in it: 0 to 63 for the
// alphabet, kSkip for the white space a text may carry, kInvalid otherwise.
class KcB64Init {
public:
    static constexpr uint8_t kInvalid = 255;
    static constexpr uint8_t kSkip = 254;
    static constexpr const char* m_chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const uint8_t* Values();
};

// Standard Base64 (RFC 4648) with "=" padding.
class KcB64 {
public:
    // Decodes `length` characters into `output`; on a character outside the
    // alphabet the bytes decoded so far stay in the output and the error text
    // says which character it was.
    static bool Decode(const char* text, size_t length, std::string& output, size_t& count,
                       KcAString* error = nullptr);
    static KcAString& Encode(const uint8_t* data, size_t count, KcAString& output);
};
