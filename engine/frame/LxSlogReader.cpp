/*
 * Rebuilds binary entries from marked text lines, where one entry may span several numbered lines.
 * ParseLine finds the marker and tag, then DecodeLine checks the line header and appends the
 * decoded bytes to the payload of entry_. Assembly state lasts between calls, so the lines of an
 * entry must arrive in order. Only the last line of a faultless entry yields a pointer, and it
 * refers to the reader's own entry_, which later lines overwrite.
 */
#include "engine/frame/LxSlogReader.h"

#include <cstdarg>
#include <cstring>

#include "engine/frame/LxBase64.h"
#include "engine/frame/LxStrFormat.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr uint8_t kZoneErrors = 11;

// Accepts uppercase digits only; a lowercase one gives -1, which DecodeLine reports as an invalid
// header.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes single header digits, where 'B' is 1 and '/' is 63, so an entry can have at most 63
// lines.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

}  // namespace

// Leaves error_ and message_ alone, so the caller can still read why an entry was dropped.
void LxSlogReader::ResetAssembly() {
    lines_ = 0;
    nextExpected_ = 0;
    failed_ = 0;
    decoded_ = 0;
}

void LxSlogReader::Error(uint32_t lineNumber, const char* format, ...) {
    char detail[kMessageSize];
    va_list args;
    va_start(args, format);
    lxutl_vformat(detail, sizeof(detail), format, args);
    va_end(args);
    error_ = 1;
    lxutl_snprintf(message_, sizeof(message_), "SLOG entry corrupt on Line Number:%d", lineNumber);
    if (LxUtils::IsLogEnabled(kZoneErrors)) {
        LxUtils::Log(LxUtils::Instance(), kZoneErrors, "%s\n", message_);
        LxUtils::Log(LxUtils::Instance(), kZoneErrors, "%s\n", detail);
    }
    // Appends the detail after the prefix, passing only the room that is left. Each call rewrites
    // the message, so the latest error wins.
    size_t used = std::strlen(message_);
    lxutl_snprintf(message_ + used, static_cast<uint32_t>(sizeof(message_) - used), "  Error:%s",
                   detail);
}

SysLogEntry* LxSlogReader::ParseLine(const char* line, uint32_t lineNumber) {
    if (line == nullptr) {
        return nullptr;
    }
    const char* marker = std::strstr(line, "@^@");
    if (marker == nullptr) {
        return nullptr;
    }
    const char* text = marker + 3;
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) {
        --length;
    }
    if (length < 4) {
        Error(lineNumber, "Error decoding SLOG entry. Line missing entry tag and body.");
        return nullptr;
    }
    int type = lxslog_TypeOfTag(text[0], text[1]);
    if (type < 0) {
        // This tag is skipped without an error, and an entry in assembly stays untouched.
        if (text[0] == 'a' && text[1] == 'l') {
            return nullptr;
        }
        Error(lineNumber, "Error decoding SLOG entry. Unrecognized tag \"%c%c\".", text[0],
              text[1]);
        return nullptr;
    }
    if (DecodeLine(text + 2, static_cast<uint32_t>(length - 2), lineNumber) != 1) {
        return nullptr;
    }
    entry_.type_ = static_cast<uint32_t>(type);
    // Byte 0 exists because DecodeLine fails a line that decodes to nothing. The cursor below
    // starts at 1 to step over it.
    entry_.version_ = entry_.payload_[0];
    entry_.lineNumber_ = lineNumber;
    entry_.cursor_ = 1;
    entry_.readFault_ = 0;
    return &entry_;
}

int LxSlogReader::DecodeLine(const char* text, uint32_t length, uint32_t lineNumber) {
    if (length < 4) {
        Error(lineNumber, "Error decoding SLOG entry. Line missing header.");
        ResetAssembly();
        return 0;
    }
    int high = HexValue(text[0]);
    int low = HexValue(text[1]);
    int count = Base64Value(text[2]);
    int number = Base64Value(text[3]);
    if (high < 0 || low < 0 || count < 0 || number < 0) {
        Error(lineNumber, "Error decoding SLOG entry. Line header \"%c%c%c%c\" is not valid.",
              text[0], text[1], text[2], text[3]);
        ResetAssembly();
        return 0;
    }
    uint32_t characters = static_cast<uint32_t>(high * 16 + low);
    uint32_t present = length - 4;
    bool missingBytes = characters > present;
    if (missingBytes) {
        Error(lineNumber, "Line missing bytes. Expected %d bytes but only %d were found.",
              characters, present);
    } else {
        trailing_ = static_cast<uint16_t>(present - characters);
    }

    if (number == 1) {
        if (lines_ != 0) {
            Error(lineNumber, "Error decoding SLOG entry. Missing line %d of %d lines", lines_ - 1,
                  lines_);
        }
        ResetAssembly();
        lines_ = static_cast<uint8_t>(count);
        nextExpected_ = 2;
        failed_ = missingBytes ? 1 : 0;
    } else {
        if (lines_ == 0) {
            Error(lineNumber, "Error decoding SLOG entry. Missing line 1 of %d lines.", count);
            lines_ = static_cast<uint8_t>(count);
            failed_ = 1;
        } else if (number != nextExpected_) {
            Error(lineNumber,
                  "Error decoding SLOG entry. Expected line %d but found line %d of %d lines.",
                  nextExpected_, number, lines_);
            failed_ = 1;
        }
        nextExpected_ = static_cast<uint8_t>(number + 1);
        if (missingBytes) {
            failed_ = 1;
        }
    }
    // Four characters carry three bytes: 58 characters add 58 * 3 / 4 = 43. Checking before
    // decoding keeps the remaining room from going negative.
    uint32_t size = decoded_ + characters * 3 / 4;
    if (size > SysLogEntry::kMaxPayload) {
        Error(lineNumber,
              "Error decoding SLOG entry. Entry size is %d.  Max supported size is %lu.", size,
              static_cast<uint32_t>(SysLogEntry::kMaxPayload));
        failed_ = 1;
    }
    // A line shorter than it claims has set failed_, so the decoder is never told to read past its
    // end.
    if (failed_ == 0) {
        uint32_t bytes = lxutl_Base64Decode(
            text + 4, characters, entry_.payload_ + decoded_, SysLogEntry::kMaxPayload - decoded_,
            LX_BASE64_REJECT_OTHER | LX_BASE64_REJECT_SPACE, nullptr, nullptr);
        if (bytes == 0) {
            Error(lineNumber, "Error decoding SLOG entry. Error in b64 decode.");
            failed_ = 1;
        } else {
            decoded_ = static_cast<uint16_t>(decoded_ + bytes);
        }
    }
    // More lines are due, so 0 here does not by itself mean an error.
    if (number != lines_) {
        return 0;
    }
    int result = failed_ == 0 ? 1 : 0;
    if (result == 1) {
        entry_.length_ = decoded_;
    }
    // Must come last, since it clears the failed_ and decoded_ values used just above.
    ResetAssembly();
    return result;
}
