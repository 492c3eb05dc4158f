/*
 * Converts between bytes and Base64 text, four characters for every three bytes. Both directions
 * share the alphabet in KcB64Init; decoding looks characters up in a 256-entry table built from it
 * once at start-up. Decoding is lenient about form: white space is skipped, missing padding is
 * accepted, and the first group containing "=" ends the data.
 */
#include "obrin_log_serial/common/KcB64.h"

#include <array>

namespace {

std::array<uint8_t, 256> MakeValues() {
    std::array<uint8_t, 256> values{};
    // Everything starts out invalid, then the alphabet and the white space are entered over it.
    values.fill(KcB64Init::kInvalid);
    for (uint8_t i = 0; i < 64; ++i) {
        values[static_cast<uint8_t>(KcB64Init::m_chars[i])] = i;
    }
    for (char c : {'\r', '\n', '\t', ' '}) {
        values[static_cast<uint8_t>(c)] = KcB64Init::kSkip;
    }
    return values;
}

// Filled during static initialisation, so Decode should not be called from a static initialiser in
// another source file, which may run earlier.
const std::array<uint8_t, 256> kValues = MakeValues();

}  // namespace

const uint8_t* KcB64Init::Values() {
    return kValues.data();
}

// Null or empty input succeeds with an empty output. Whatever follows a padded group is not
// examined, not even for invalid characters.
bool KcB64::Decode(const char* text, size_t length, std::string& output, size_t& count,
                   KcAString* error) {
    output.clear();
    count = 0;
    if (text == nullptr || length == 0) {
        return true;
    }
    uint32_t sextets[4] = {};
    bool padded[4] = {};
    size_t held = 0;
    bool ended = false;
    size_t i = 0;
    while (!ended) {
        if (i >= length) {
            if (held == 0) {
                break;
            }
            // The end of the input completes the group with zero sextets; only
            // the bytes the characters carry are produced.
            const size_t carried = held;
            for (; held < 4; ++held) {
                sextets[held] = 0;
                padded[held] = true;
            }
            const uint32_t group =
                (sextets[0] << 18) | (sextets[1] << 12) | (sextets[2] << 6) | sextets[3];
            // One character carries only 6 bits and yields no byte, two yield one and three yield
            // two: "TQ" gives "M" and "TWE" gives "Ma".
            if (carried >= 2) {
                output.push_back(static_cast<char>(group >> 16));
            }
            // The third place may be an explicit "=", as in "TQ=", which counts as held but
            // carries no data.
            if (carried >= 3 && !padded[2]) {
                output.push_back(static_cast<char>(group >> 8));
            }
            break;
        }
        const auto c = static_cast<uint8_t>(text[i++]);
        uint8_t value = kValues[c];
        // Tested before the table value, because "=" is not in the alphabet and the table lists it
        // as invalid.
        if (c == '=') {
            sextets[held] = 0;
            padded[held] = true;
            ++held;
        } else if (value == KcB64Init::kSkip) {
            continue;
        } else if (value == KcB64Init::kInvalid) {
            if (error != nullptr) {
                error->Printf(
                    "Base 64 decode error. An input character is out of range 0x%02X '%c'.", c,
                    static_cast<char>(c));
            }
            // Only complete groups are counted; the characters of the unfinished one are lost.
            count = output.size();
            return false;
        } else {
            sextets[held] = value;
            padded[held] = false;
            ++held;
        }
        if (held < 4) {
            continue;
        }
        // The first character ends up in the top 6 of 24 bits. "TWFu" has the values 19, 22, 5 and
        // 46, which make 0x4D616E, the bytes of "Man".
        const uint32_t group =
            (sextets[0] << 18) | (sextets[1] << 12) | (sextets[2] << 6) | sextets[3];
        output.push_back(static_cast<char>(group >> 16));
        if (!padded[2]) {
            output.push_back(static_cast<char>(group >> 8));
        }
        if (!padded[3]) {
            output.push_back(static_cast<char>(group));
        }
        ended = padded[0] || padded[1] || padded[2] || padded[3];
        held = 0;
    }
    count = output.size();
    return true;
}

// Null data gives an empty text whatever the count.
KcAString& KcB64::Encode(const uint8_t* data, size_t count, KcAString& output) {
    output.clear();
    if (data == nullptr) {
        return output;
    }
    for (size_t i = 0; i < count; i += 3) {
        const size_t left = count - i;
        uint32_t group = static_cast<uint32_t>(data[i]) << 16;
        if (left > 1) {
            group |= static_cast<uint32_t>(data[i + 1]) << 8;
        }
        if (left > 2) {
            group |= data[i + 2];
        }
        output.push_back(KcB64Init::m_chars[(group >> 18) & 63]);
        output.push_back(KcB64Init::m_chars[(group >> 12) & 63]);
        // Places without input bytes become "=": the single byte "M" is encoded as "TQ==" and "Ma"
        // as "TWE=".
        output.push_back(left > 1 ? KcB64Init::m_chars[(group >> 6) & 63] : '=');
        output.push_back(left > 2 ? KcB64Init::m_chars[group & 63] : '=');
    }
    return output;
}
