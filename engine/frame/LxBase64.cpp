/*
 * Converts bytes to Base64 text and back in one pass over buffers owned by the caller. Both
 * directions first work out the output size, return it when the destination is null, and refuse a
 * smaller buffer before writing, so the main loops need no bounds check per write. The lookup
 * tables are compile-time constants, and calls share no changing state.
 */
#include "engine/frame/LxBase64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotInAlphabet = 255;

// Inverts kAlphabet: 'A' maps to 0 and '/' to 63. '=' stays marked as outside the alphabet, so the
// decoder has to test for it separately.
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) {
        entry = kNotInAlphabet;
    }
    for (uint8_t i = 0; i < 64; ++i) {
        table[static_cast<uint8_t>(kAlphabet[i])] = i;
    }
    return table;
}

constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

void SetError(int* error, int code) {
    if (error != nullptr) {
        *error = code;
    }
}

// Lines hold whole groups of four: 10 becomes 8, while 3 is raised to 4 because rounding down
// would leave 0, which means no breaks.
uint32_t EffectiveLineLength(uint32_t lineLength) {
    if (lineLength == 0) {
        return 0;
    }
    uint32_t whole = lineLength - lineLength % 4;
    return whole == 0 ? 4 : whole;
}

}  // namespace

uint32_t lxutl_Base64Encode(const uint8_t* source, uint32_t length, char* destination,
                            uint32_t size, uint32_t lineLength, int* error) {
    SetError(error, LX_BASE64_OK);
    uint32_t line = EffectiveLineLength(lineLength);
    uint64_t needed = 4ull * ((static_cast<uint64_t>(length) + 2) / 3);
    if (line > 0 && needed > 0) {
        // Breaks go between lines only, hence the -1. Ten bytes need 16 characters; with lines of
        // 8 that is one break, 18 in all. The test for needed > 0 keeps the subtraction from
        // wrapping on empty input.
        needed += 2 * ((needed + line - 1) / line - 1);
    }
    if (needed > UINT32_MAX) {
        SetError(error, LX_BASE64_DEST_TOO_SMALL);
        return 0;
    }
    if (destination == nullptr) {
        return static_cast<uint32_t>(needed);
    }
    if (needed > size) {
        SetError(error, LX_BASE64_DEST_TOO_SMALL);
        return 0;
    }
    // Checked after the size query, which therefore works without a source; the error stays
    // LX_BASE64_OK here.
    if (source == nullptr) {
        return 0;
    }
    uint32_t out = 0;
    uint32_t onLine = 0;
    for (uint32_t i = 0; i < length; i += 3) {
        if (line > 0 && onLine >= line) {
            destination[out++] = '\r';
            destination[out++] = '\n';
            onLine = 0;
        }
        uint32_t remaining = length - i;
        // Missing bytes count as zero bits and their characters become '='. The single byte 0x4D
        // gives indexes 19 and 16, so "TQ==".
        uint32_t group = static_cast<uint32_t>(source[i]) << 16;
        if (remaining > 1) {
            group |= static_cast<uint32_t>(source[i + 1]) << 8;
        }
        if (remaining > 2) {
            group |= source[i + 2];
        }
        destination[out++] = kAlphabet[(group >> 18) & 63];
        destination[out++] = kAlphabet[(group >> 12) & 63];
        destination[out++] = remaining > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        destination[out++] = remaining > 2 ? kAlphabet[group & 63] : '=';
        onLine += 4;
    }
    return out;
}

uint32_t lxutl_Base64EncodeSimple(const uint8_t* source, uint32_t length, char* destination,
                                  uint32_t size) {
    return lxutl_Base64Encode(source, length, destination, size, 0, nullptr);
}

uint32_t lxutl_Base64Decode(const char* source, uint32_t length, uint8_t* destination,
                            uint32_t size, uint32_t flags, uint32_t* errorPosition, int* error) {
    SetError(error, LX_BASE64_OK);
    // An upper bound from the raw length, counting padding and skipped characters: "TQ==" requires
    // room for 3 bytes though only 1 is written. Even the largest length gives 3221225472, which
    // fits the 32-bit result.
    uint64_t needed = 3ull * ((static_cast<uint64_t>(length) + 3) / 4);
    if (destination == nullptr) {
        return static_cast<uint32_t>(needed);
    }
    if (needed > size) {
        SetError(error, LX_BASE64_DEST_TOO_SMALL);
        return 0;
    }
    if (length == 0 || source == nullptr) {
        return 0;
    }
    uint8_t group[4];
    uint32_t fill = 0;
    uint32_t padding = 0;
    uint32_t out = 0;
    for (uint32_t i = 0; i < length; ++i) {
        auto c = static_cast<uint8_t>(source[i]);
        uint8_t value = kDecode[c];
        if (c == '=') {
            value = 0;
            ++padding;
        } else if (value != kNotInAlphabet) {
            // Only '=' characters with no alphabet character after them shorten the output;
            // skipped characters leave the count alone.
            padding = 0;
        } else {
            if (c == '\r' || c == '\n') {
                continue;
            }
            bool space = c == '\b' || c == '\t' || c == '\v' || c == ' ';
            uint32_t rejectFlag = space ? LX_BASE64_REJECT_SPACE : LX_BASE64_REJECT_OTHER;
            if ((flags & rejectFlag) == 0) {
                continue;
            }
            // Groups decoded before this point are already in the destination, although the result
            // is 0.
            SetError(error, LX_BASE64_INVALID_CHAR);
            if (errorPosition != nullptr) {
                *errorPosition = i;
            }
            return 0;
        }
        group[fill++] = value;
        if (fill < 4) {
            continue;
        }
        fill = 0;
        // For "TQ==" the four values 19, 16, 0, 0 form 0x4D0000; the first byte is 0x4D, and two
        // paddings end the output there. Input after a padded group is neither read nor checked.
        uint32_t bits = (static_cast<uint32_t>(group[0]) << 18) |
                        (static_cast<uint32_t>(group[1]) << 12) |
                        (static_cast<uint32_t>(group[2]) << 6) | group[3];
        destination[out++] = static_cast<uint8_t>(bits >> 16);
        if (padding >= 2) {
            return out;
        }
        destination[out++] = static_cast<uint8_t>(bits >> 8);
        if (padding == 1) {
            return out;
        }
        destination[out++] = static_cast<uint8_t>(bits);
    }
    return out;
}

uint32_t lxutl_Base64DecodeSimple(const char* source, uint32_t length, uint8_t* destination,
                                  uint32_t size, uint32_t flags, uint32_t* errorPosition,
                                  int* error) {
    return lxutl_Base64Decode(source, length, destination, size, flags, errorPosition, error);
}
