/*
 * Turns a received status body into the words of an LxRtiStatus. LxRtiStatusParse gathers the
 * bytes into words, has them deciphered and writes them back over the body, then walks the text
 * line by line with SplitAttribute, NextLine and ParseList. Version must come first and Timestamp
 * second; the lists may follow in any order. A list's valid word is set before its numbers are
 * read, so a failed parse can leave a partly filled result, whose fields count only when the
 * return is 0.
 */
#include "gpsd/LxRtiStatusParser.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "gpsd/GpsHalLog.h"

namespace velmora {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9;
constexpr uint32_t kAllValid = 0xFFFFFFFF;

// Mixes a word's neighbours y and z with the round sum and one key word. The index stays within 0
// to 3: p of 5 and e of 3 give 1 ^ 3, which picks words[2].
uint32_t Mx(uint32_t sum, uint32_t y, uint32_t z, uint32_t p, uint32_t e, const LxRtiKey& key) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^
           ((sum ^ y) + (key.words[(p & 3) ^ e] ^ z));
}

bool IsLineEnd(char c) {
    return c == '\0' || c == '\n' || c == '\r';
}

// One "name=value" line: the name and the offset of the value behind the
// "=" (spaces skipped). False for a line without "=" or starting with it.
bool SplitAttribute(const char* line, std::string* name, const char** value) {
    const char* p = line;
    while (!IsLineEnd(*p) && *p != '=') {
        ++p;
    }
    if (*p != '=' || p == line) {
        return false;
    }
    // A space before the "=" stays in the name, so "Version =1" does not match "Version".
    name->assign(line, static_cast<size_t>(p - line));
    ++p;
    while (*p == ' ') {
        ++p;
    }
    *value = p;
    return true;
}

// At the terminating zero the pointer comes back unchanged, which is what ends the loop in
// LxRtiStatusParse.
const char* NextLine(const char* p) {
    while (*p != '\0' && *p != '\n') {
        ++p;
    }
    return *p == '\n' ? p + 1 : p;
}

// Sets bit (number - base) for each listed number: with base 120, "122, 125" sets bits 2 and 5, a
// mask of 0x24. A comma is optional, so spaces alone also separate numbers.
int ParseList(const std::string& name, const char* list, uint32_t base, uint32_t* mask) {
    const char* p = list;
    while (!IsLineEnd(*p)) {
        while (*p == ' ') {
            ++p;
        }
        if (IsLineEnd(*p)) {
            break;
        }
        if (*p < '0' || *p > '9') {
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "rtiparser: not a number in %s, pos %d\n",
                           name.c_str(), static_cast<int>(p - list));
            return -1;
        }
        const char* start = p;
        uint64_t number = 0;
        while (*p >= '0' && *p <= '9') {
            // Digits are no longer added once the number is past the range, so a long one cannot
            // wrap back into it: with base 1, "99999" stays at 99 and is refused.
            if (number <= base + 31u) {
                number = number * 10 + static_cast<uint64_t>(*p - '0');
            }
            ++p;
        }
        if (number < base || number > base + 31u) {
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "rtiparser: unexpected value in %s, pos %d\n",
                           name.c_str(), static_cast<int>(start - list));
            return -2;
        }
        *mask |= 1u << (number - base);
        while (*p == ' ') {
            ++p;
        }
        if (*p == ',') {
            ++p;
        }
    }
    return 0;
}

}  // namespace

void LxRtiXxteaDecipher(uint32_t* v, uint32_t n, const LxRtiKey& key) {
    // Fewer words get more rounds: n of 2 gives 32, n of 512 gives 6. An n of 0 would divide by
    // zero.
    uint32_t rounds = 6 + 52 / n;
    uint32_t sum = rounds * kDelta;
    uint32_t y = v[0];
    while (rounds-- > 0) {
        const uint32_t e = (sum >> 2) & 3;
        uint32_t p = n - 1;
        // The order must run downwards: z has to be the lower neighbour before this round changes
        // it. For the last word, y wraps round to v[0].
        for (; p > 0; --p) {
            const uint32_t z = v[p - 1];
            y = v[p] -= Mx(sum, y, z, p, e, key);
        }
        const uint32_t z = v[n - 1];
        y = v[0] -= Mx(sum, y, z, p, e, key);
        sum -= kDelta;
    }
}

int LxRtiStatusParse(uint8_t* body, uint32_t length, const LxRtiKey& key, LxRtiStatus* result) {
    *result = LxRtiStatus{};
    // Up to three trailing bytes stay as they came: a length of 10 gives n of 2 and leaves bytes 8
    // and 9 alone.
    const uint32_t n = length / 4;
    if (n >= 2) {
        // The words are little-endian whatever the host.
        std::vector<uint32_t> words(n);
        for (uint32_t i = 0; i < n; ++i) {
            words[i] = static_cast<uint32_t>(body[4 * i]) |
                       static_cast<uint32_t>(body[4 * i + 1]) << 8 |
                       static_cast<uint32_t>(body[4 * i + 2]) << 16 |
                       static_cast<uint32_t>(body[4 * i + 3]) << 24;
        }
        LxRtiXxteaDecipher(words.data(), n, key);
        for (uint32_t i = 0; i < n; ++i) {
            for (int b = 0; b < 4; ++b) {
                body[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
            }
        }
    }
    // The helpers take no length and rely on this zero to stop.
    body[length] = 0;
    body[length + 1] = 0;
    // A zero inside the body ends the text there.
    const char* text = reinterpret_cast<const char*>(body);

    std::string name;
    const char* value = nullptr;
    if (!SplitAttribute(text, &name, &value) || name != "Version") {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "rtiparser: Missing version\n");
        return -1;
    }
    const int version = atoi(value);
    if (version != 1) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "rtiparser: Unsupported version %d\n", version);
        return -2;
    }
    const char* line = NextLine(text);
    if (!SplitAttribute(line, &name, &value) || name != "Timestamp") {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "rtiparser: Missing timestamp\n");
        return -1;
    }
    for (line = NextLine(line); *line != '\0'; line = NextLine(line)) {
        if (!SplitAttribute(line, &name, &value)) {
            continue;
        }
        uint32_t* valid = nullptr;
        uint32_t* mask = nullptr;
        uint32_t base = 0;
        if (name == "BadGpsPRNs") {
            valid = &result->gpsValid;
            mask = &result->gpsMask;
            base = 1;
        } else if (name == "BadSbasPRNs") {
            valid = &result->sbasValid;
            mask = &result->sbasMask;
            base = 120;
        } else if (name == "BadQzssPRNs") {
            valid = &result->qzssValid;
            mask = &result->qzssMask;
            base = 193;
        } else if (name == "BadGlonassOSNs") {
            valid = &result->glonassValid;
            mask = &result->glonassMask;
            base = 1;
        } else {
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "rtiparser: Unexpected attribute %s\n",
                           name.c_str());
            return -1;
        }
        *valid = kAllValid;
        // An empty list succeeds with the valid word set and a mask of 0, which tells "none bad"
        // from "not listed".
        const int rc = ParseList(name, value, base, mask);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

}  // namespace velmora
