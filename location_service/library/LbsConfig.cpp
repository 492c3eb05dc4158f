/*
 * Turns a text of name=value settings into the fields of LbsConfig. Parse cuts the text into
 * pieces, and ParseLine looks each name up in a table whose rows say how to read the value, its
 * limits and which member receives it. Settings the text does not name keep their values, and a
 * later valid line for the same name overrides an earlier one. Load uses the library's own table
 * and then corrects sizes that are too small.
 */
#include "location_service/library/LbsConfig.h"

#include <cstdlib>
#include <cstring>

#include "location_service/library/LbsOs.h"

namespace {

// Values longer than this are cut.
constexpr size_t kMaxValueLength = 49;
// A downloaded database smaller than this many KiB holds too little to be
// worth having.
constexpr int32_t kMinDownloadedDbSizeKb = 8;

// The plus sign lets one line hold several settings: LbsMode=1+DisableDbUpload=1 gives two. It
// therefore cannot stand in a value.
bool IsSeparator(char c) {
    return c == '\n' || c == '\r' || c == '+';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ParseKey(const char* text, LbsDbKey& key) {
    // Longer text is refused, not cut to fit: a value of 60 digits arrives here with 49 and still
    // fails.
    if (std::strlen(text) != 32)
        return false;
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    // Written once all 32 digits have proved valid, so a bad digit leaves the old key whole.
    key = LbsDbKey::FromBytes(bytes);
    return true;
}

}  // namespace

// The order matters, as the first row whose name begins with the given text wins: Min sets
// MinDbSyncDelay, while at least MinC is needed to reach MinCheckpointDistance.
const LbsConfig::Entry LbsConfig::kTable[] = {
    {"MinDbSyncDelay", ValueKind::kInteger, 30, INT32_MAX, &LbsConfig::m_MinDbSyncDelay},
    {"MinCheckpointDistance", ValueKind::kInteger, 0, INT32_MAX,
     &LbsConfig::m_MinCheckpointDistance},
    {"MaxPositionTTL", ValueKind::kInteger, 0, INT32_MAX, &LbsConfig::m_MaxPositionTTL},
    {"LbsMode", ValueKind::kInteger, 0, 2, &LbsConfig::m_LbsMode},
    {"DisableDbUpload", ValueKind::kInteger, 0, 1, &LbsConfig::m_DisableDbUpload},
    {"RilLearnedDbSizeKb", ValueKind::kInteger, 0, 128, &LbsConfig::m_RilLearnedDbSizeKb},
    {"RilDownloadedDbSizeKb", ValueKind::kInteger, 0, 128, &LbsConfig::m_RilDownloadedDbSizeKb},
    {"WlanLearnedDbSizeKb", ValueKind::kInteger, 0, 128, &LbsConfig::m_WlanLearnedDbSizeKb},
    {"WlanDownloadedDbSizeKb", ValueKind::kInteger, 0, 256, &LbsConfig::m_WlanDownloadedDbSizeKb},
    // Last, so that no abbreviation meant for the keys above reaches them.
    {"DbKey", ValueKind::kKey, 0, 0, nullptr, &LbsConfig::m_dbKey},
    {"MsgKey", ValueKind::kKey, 0, 0, nullptr, &LbsConfig::m_msgKey},
};
const size_t LbsConfig::kTableSize = sizeof(kTable) / sizeof(kTable[0]);

LbsConfig::LbsConfig() {
    m_setFlags.fill(1);
    m_clearFlags.fill(0);
}

LbsConfig::~LbsConfig() = default;

void LbsConfig::Load(const char* text) {
    Parse(text, kTable, kTableSize);
    // Runs even when the text was null and nothing was parsed.
    Check();
}

void LbsConfig::Parse(const char* text, const Entry* table, size_t tableSize) {
    if (!text || !table) {
        LbsDebugPrint(kLbsLevelInfo, "LbsConfig: null string passed\n");
        return;
    }
    const char* end = text + std::strlen(text);
    const char* line = text;
    while (line < end) {
        const char* lineEnd = line;
        while (lineEnd < end && !IsSeparator(*lineEnd)) ++lineEnd;
        ParseLine(line, static_cast<size_t>(lineEnd - line), table, tableSize);
        // Stops at the end of the text, with or without a final separator. An empty piece, as
        // between a carriage return and a line feed, goes to ParseLine and is dropped there.
        if (lineEnd >= end || lineEnd + 1 >= end)
            break;
        line = lineEnd + 1;
    }
}

void LbsConfig::ParseLine(const char* line, size_t length, const Entry* table, size_t tableSize) {
    const char* equals = static_cast<const char*>(std::memchr(line, '=', length));
    // An empty name must be refused here: comparing zero characters below would match the first
    // row. A missing equals sign or an empty value also drops the line.
    if (!equals || equals == line || equals + 1 == line + length)
        return;
    const size_t keyLength = static_cast<size_t>(equals - line);
    const Entry* match = nullptr;
    for (size_t i = 0; i < tableSize; ++i) {
        if (std::strncmp(table[i].name, line, keyLength) == 0) {
            match = &table[i];
            break;
        }
    }
    const int printedKeyLength = static_cast<int>(keyLength);
    if (!match) {
        LbsDebugPrint(kLbsLevelInfo, "LbsConfig: Unsupported parameter ignored: \"%.*s\"\n",
                      printedKeyLength, line);
        return;
    }
    LbsDebugPrint(kLbsLevelDebug, "LbsConfig: Parsing parameter \"%.*s\" ...\n", printedKeyLength,
                  line);
    char value[kMaxValueLength + 1];
    // For LbsMode=2 the length is 9 and the key length 7, which leaves 1 character.
    size_t valueLength = length - keyLength - 1;
    if (valueLength > kMaxValueLength)
        valueLength = kMaxValueLength;
    std::memcpy(value, equals + 1, valueLength);
    value[valueLength] = '\0';

    if (match->kind == ValueKind::kKey) {
        // The key itself is never logged.
        if (!match->keyField || !ParseKey(value, this->*(match->keyField))) {
            LbsDebugPrint(kLbsLevelWarning,
                          "LbsConfig: %s needs 32 hexadecimal digits, kept the previous key\n",
                          match->name);
        }
        return;
    }
    // strtol saturates where atol would overflow; for values in range the two agree.
    long number = std::strtol(value, nullptr, 10);
    // Limiting the number as a long first makes the narrowing below exact. LbsMode=7 becomes 2,
    // and a value without digits counts as 0, so MinDbSyncDelay=x becomes 30.
    if (number < match->minimum)
        number = match->minimum;
    if (number > match->maximum)
        number = match->maximum;
    this->*(match->field) = static_cast<int32_t>(number);
}

void LbsConfig::CheckDownloadedSize(int32_t& value, const char* name) {
    // Sizes 1 to 7 become 0, while 0 stays 0 and 8 is kept.
    if (value >= 1 && value < kMinDownloadedDbSizeKb) {
        value = 0;
        LbsDebugPrint(kLbsLevelWarning, "%s < %d => %s = 0\n", name, kMinDownloadedDbSizeKb, name);
    }
}

void LbsConfig::Check() {
    CheckDownloadedSize(m_RilDownloadedDbSizeKb, "RilDownloadedDbSizeKb");
    CheckDownloadedSize(m_WlanDownloadedDbSizeKb, "WlanDownloadedDbSizeKb");
}
