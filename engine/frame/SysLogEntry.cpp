/*
 * Packs fields into a byte payload, unpacks them again and turns a payload into base64 text lines.
 * Writing runs Open, then the Put methods, which append at length_, then Write, which cuts the
 * payload into numbered lines. Reading moves cursor_ through the same bytes with Get calls in the
 * order of the Puts, version byte first, and ends in CheckFullyRead, which wants the cursor to
 * meet the length. A field too big to append goes to the assertion, while a bad stored field only
 * latches readFault_ and adds to g_refusedReads.
 */
#include "engine/frame/SysLogEntry.h"

#include <cstring>

#include "engine/frame/LxBase64.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxutl_slog_codec";
// Facility 1, priority 3: 1 * 8 + 3.
constexpr uint8_t kZoneErrors = 11;
constexpr const char* kMarker = "@^@";
constexpr const char* kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

// Stored records come from files and recordings the engine does not control:
// a field that does not fit the record refuses the record, it never stops the
// engine.
uint32_t g_refusedReads = 0;

struct TagRow {
    uint32_t type;
    const char* tag;
};

// Lookups go by content, so row order is free. Tags are case-sensitive: "ac" is type 64, "AC" is
// type 25.
constexpr TagRow kTagRows[SysLogEntry::kTypeCount] = {
    {1, "dm"},  {63, "aw"}, {3, "db"},  {2, "cv"},  {4, "iq"},  {5, "rd"},    {6, "td"},
    {13, "vc"}, {7, "hb"},  {8, "si"},  {9, "gp"},  {14, "me"}, {15, "ma"},   {16, "sf"},
    {17, "bm"}, {18, "wm"}, {19, "gd"}, {20, "sa"}, {21, "ra"}, {22, "oa"},   {23, "cp"},
    {24, "st"}, {26, "nv"}, {27, "rp"}, {28, "tr"}, {29, "gt"}, {30, "ef"},   {31, "eb"},
    {32, "ge"}, {33, "se"}, {34, "gi"}, {35, "am"}, {36, "io"}, {37, "sm"},   {38, "ut"},
    {39, "lt"}, {40, "ps"}, {41, "rb"}, {42, "es"}, {43, "rw"}, {44, "ms"},   {45, "md"},
    {61, "cm"}, {10, "ds"}, {11, "df"}, {12, "dw"}, {60, "rs"}, {64, "ac"},   {25, "AC"},
    {65, "ha"}, {66, "ah"}, {67, "hs"}, {68, "sh"}, {72, "as"}, {62, "oo"},   {46, "ee"},
    {47, "ei"}, {48, "do"}, {80, "co"}, {49, "ff"}, {50, "mc"}, {51, "rh"},   {52, "sp"},
    {69, "sr"}, {70, "ep"}, {71, "rx"}, {53, "cc"}, {54, "ik"}, {55, "rt"},   {73, "ba"},
    {56, "su"}, {57, "hm"}, {58, "in"}, {59, "at"}, {74, "pa"}, {75, "ak"},   {76, "xd"},
    {77, "xs"}, {78, "xp"}, {79, "sx"}, {81, "pt"}, {82, "pr"}, {0, nullptr},
};

struct TypeLookup {
    int rowOfType[SysLogEntry::kTypeCount];
};

// Built once, on first use.
const TypeLookup& Lookup() {
    static const TypeLookup lookup = [] {
        TypeLookup table{};
        for (int& row : table.rowOfType) {
            // Row 0 is a real row, so a type without a tag needs -1 to stand apart; type 0 keeps
            // it because its tag is null.
            row = -1;
        }
        for (uint32_t row = 0; row < SysLogEntry::kTypeCount; ++row) {
            if (kTagRows[row].tag != nullptr && kTagRows[row].type < SysLogEntry::kTypeCount) {
                table.rowOfType[kTagRows[row].type] = static_cast<int>(row);
            }
        }
        return table;
    }();
    return lookup;
}

// Clamped so the index stays within the 64 digits: 1 gives 'B', 63 and above give '/'.
char Base64Digit(uint32_t value) {
    return kBase64Digits[value < 63 ? value : 63];
}

}  // namespace

const char* lxslog_TagOfType(uint32_t type) {
    if (type >= SysLogEntry::kTypeCount) {
        return nullptr;
    }
    int row = Lookup().rowOfType[type];
    return row < 0 ? nullptr : kTagRows[row].tag;
}

int lxslog_TypeOfTag(char first, char second) {
    for (const TagRow& row : kTagRows) {
        if (row.tag != nullptr && row.tag[0] == first && row.tag[1] == second) {
            return static_cast<int>(row.type);
        }
    }
    return -1;
}

// The version takes byte 0, so the length starts at 1 and the first read returns it. Only its low
// eight bits are stored: 300 stays 300 in version_ but enters the payload as 44.
void SysLogEntry::Open(uint32_t type, uint32_t version) {
    type_ = type;
    version_ = version;
    lineNumber_ = 0;
    cursor_ = 0;
    length_ = 1;
    readFault_ = 0;
    payload_[0] = static_cast<uint8_t>(version);
}

// The assertion returns, so callers must test the result and skip the whole field; length_ is then
// unchanged.
bool SysLogEntry::Reserve(uint32_t bytes, int line) {
    if (length_ + bytes > kMaxPayload) {
        Fail(line);
        return false;
    }
    return true;
}

// Only the first fault is counted and logged, so one broken record adds one to the count however
// many fields are read after it.
void SysLogEntry::RefuseRead(int line) {
    if (readFault_ != 0) {
        return;
    }
    readFault_ = 1;
    ++g_refusedReads;
    if (LxUtils::IsLogEnabled(kZoneErrors)) {
        LxUtils::Log(LxUtils::Instance(), kZoneErrors,
                     "SysLogEntry %lu refused: field at %hu does not fit %hu bytes (%d)\n",
                     static_cast<unsigned long>(type_), cursor_, length_, line);
    }
}

void SysLogEntry::RefuseValue(int caller) {
    if (readFault_ == 0) {
        readFault_ = 1;
        ++g_refusedReads;
    }
    // Logged even when an earlier fault has already counted the record.
    if (LxUtils::IsLogEnabled(kZoneErrors)) {
        LxUtils::Log(LxUtils::Instance(), kZoneErrors, "SysLogEntry %lu refused: value (%d)\n",
                     static_cast<unsigned long>(type_), caller);
    }
}

uint32_t SysLogEntry::RefusedReads() {
    return g_refusedReads;
}

bool SysLogEntry::Available(uint32_t bytes, int line) {
    if (readFault_ != 0) {
        return false;
    }
    if (cursor_ + bytes > length_) {
        RefuseRead(line);
        return false;
    }
    return true;
}

void SysLogEntry::PutU8(uint8_t value) {
    if (Reserve(1, __LINE__)) {
        payload_[length_++] = value;
    }
}

void SysLogEntry::PutU16(uint16_t value) {
    if (Reserve(2, __LINE__)) {
        payload_[length_++] = static_cast<uint8_t>(value);
        payload_[length_++] = static_cast<uint8_t>(value >> 8);
    }
}

void SysLogEntry::PutU32(uint32_t value) {
    if (Reserve(4, __LINE__)) {
        for (int shift = 0; shift < 32; shift += 8) {
            payload_[length_++] = static_cast<uint8_t>(value >> shift);
        }
    }
}

void SysLogEntry::PutF32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    PutU32(bits);
}

void SysLogEntry::PutF64(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    // One reservation covers all eight bytes; two PutU32 calls could leave half a value at the end
    // of the payload.
    if (Reserve(8, __LINE__)) {
        for (int shift = 0; shift < 64; shift += 8) {
            payload_[length_++] = static_cast<uint8_t>(bits >> shift);
        }
    }
}

void SysLogEntry::PutBytes(const uint8_t* bytes, uint16_t count) {
    if (bytes == nullptr && count > 0) {
        Fail(__LINE__);
        return;
    }
    // Prefix and bytes are reserved together, so no count is stored without its bytes and the
    // PutU16 below cannot fail.
    if (!Reserve(2u + count, __LINE__)) {
        return;
    }
    PutU16(count);
    if (count > 0) {
        std::memcpy(payload_ + length_, bytes, count);
        length_ = static_cast<uint16_t>(length_ + count);
    }
}

void SysLogEntry::PutSet(const LxSet& set) {
    if (!Reserve(1u + set.SizeBytes(), __LINE__)) {
        return;
    }
    PutU8(set.SizeBytes());
    for (uint8_t i = 0; i < set.WordCount(); ++i) {
        PutU32(set.GetWord(i));
    }
}

uint8_t SysLogEntry::GetU8() {
    if (!Available(1, __LINE__)) {
        return 0;
    }
    return payload_[cursor_++];
}

uint16_t SysLogEntry::GetU16() {
    if (!Available(2, __LINE__)) {
        return 0;
    }
    // Low byte first: the bytes 0x34 0x12 read as 0x1234.
    uint16_t value = static_cast<uint16_t>(payload_[cursor_] | (payload_[cursor_ + 1] << 8));
    cursor_ = static_cast<uint16_t>(cursor_ + 2);
    return value;
}

uint32_t SysLogEntry::GetU32() {
    if (!Available(4, __LINE__)) {
        return 0;
    }
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | payload_[cursor_ + i];
    }
    cursor_ = static_cast<uint16_t>(cursor_ + 4);
    return value;
}

float SysLogEntry::GetF32() {
    uint32_t bits = GetU32();
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

double SysLogEntry::GetF64() {
    if (!Available(8, __LINE__)) {
        return 0.0;
    }
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) {
        bits = (bits << 8) | payload_[cursor_ + i];
    }
    cursor_ = static_cast<uint16_t>(cursor_ + 8);
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

uint16_t SysLogEntry::GetBytes(uint8_t* buffer, uint16_t capacity) {
    uint16_t count = GetU16();
    // If the count itself could not be read it is 0, and this check still fails because the fault
    // is latched.
    if (!Available(count, __LINE__)) {
        return 0;
    }
    uint16_t copied = count;
    // A field larger than the buffer is cut to capacity and marks the record, but the cursor still
    // passes all of it: count 10 with capacity 4 copies 4 and moves 10. The return value alone
    // does not show the cut.
    if (count > capacity || (buffer == nullptr && count > 0)) {
        RefuseRead(__LINE__);
        copied = buffer == nullptr ? 0 : capacity;
    }
    if (copied > 0) {
        std::memcpy(buffer, payload_ + cursor_, copied);
    }
    cursor_ = static_cast<uint16_t>(cursor_ + count);
    return copied;
}

void SysLogEntry::GetSet(LxSet& set) {
    uint8_t size = GetU8();
    if (readFault_ != 0) {
        return;
    }
    if (size == 0 || size % 4 != 0) {
        RefuseRead(__LINE__);
        return;
    }
    uint32_t words = size / 4u;
    if (!Available(size, __LINE__)) {
        return;
    }
    // The stored set may have fewer words than the target; the remaining ones must become 0, not
    // keep old members.
    for (uint32_t i = 0; i < set.WordCount(); ++i) {
        set.SetWord(i, 0);
    }
    for (uint32_t i = 0; i < words; ++i) {
        uint32_t word = GetU32();
        // Extra words are accepted while they are zero, so a wider set reads back as long as its
        // members fit.
        if (i < set.WordCount()) {
            set.SetWord(i, word);
        } else if (word != 0) {
            RefuseRead(__LINE__);  // members the target set cannot hold
        }
    }
}

// There is no size prefix here. Testing all twelve bytes at once keeps the set from being half
// overwritten.
void SysLogEntry::GetSet96(LxSet96& set) {
    if (!Available(12, __LINE__)) {
        return;
    }
    for (uint32_t i = 0; i < 3; ++i) {
        set.SetWord(i, GetU32());
    }
}

void SysLogEntry::GetSet96Raw(LxSet96& set) {
    if (!Available(8, __LINE__)) {
        return;
    }
    set.SetWord(0, GetU32());
    set.SetWord(1, GetU32());
    set.SetWord(2, 0);
}

// Unread bytes refuse the record just as a fault does, so call this after the last Get.
int SysLogEntry::CheckFullyRead(int caller) {
    if (readFault_ == 0 && cursor_ == length_) {
        return 1;
    }
    if (readFault_ == 0) {
        ++g_refusedReads;
        readFault_ = 1;
    }
    if (LxUtils::IsLogEnabled(kZoneErrors)) {
        LxUtils::Log(LxUtils::Instance(), kZoneErrors, "SysLogEntry %hu != %hu from %d\n", length_,
                     cursor_, caller);
    }
    return 0;
}

int SysLogEntry::Write(LxSlogSink* sink, uint32_t priority) {
    if (sink == nullptr && !lxslog_IsEnabled()) {
        return 0;
    }
    if (length_ == 0) {
        return 0;
    }
    const char* tag = lxslog_TagOfType(type_);
    if (tag == nullptr) {
        Fail(__LINE__);
        return 0;
    }
    // Rounds up: 54 bytes make one line, 55 make two. 63 lines hold 3402 bytes, so an entry of
    // 3403 is refused although the payload has room for 4096.
    uint32_t lines = (length_ + kBytesPerLine - 1) / kBytesPerLine;
    if (lines > kMaxLines) {
        // The line count would not fit its single digit and the entry would be
        // lost on reading; refuse it here where the writer can see it.
        Fail(__LINE__);
        return 0;
    }
    auto zone = static_cast<uint8_t>(24 + priority);
    for (uint32_t i = 1; i <= lines; ++i) {
        uint32_t offset = (i - 1) * kBytesPerLine;
        uint32_t bytes = length_ - offset < kBytesPerLine ? length_ - offset : kBytesPerLine;
        // Nine header characters, 72 base64 characters for 54 bytes (three bytes become four
        // characters), a newline and the terminating zero.
        char line[9 + 72 + 2];
        uint32_t characters =
            lxutl_Base64Encode(payload_ + offset, bytes, line + 9, 72, 0, nullptr);
        std::memcpy(line, kMarker, 3);
        std::memcpy(line + 3, tag, 2);
        static constexpr char kHex[] = "0123456789ABCDEF";
        line[5] = kHex[(characters >> 4) & 0xF];
        line[6] = kHex[characters & 0xF];
        // Numbering starts at 1, so the first of two lines carries "CB".
        line[7] = Base64Digit(lines);
        line[8] = Base64Digit(i);
        uint32_t length = 9 + characters;
        if (sink != nullptr) {
            // The sink gets the newline inside the text; length leaves out the terminating zero.
            line[length++] = '\n';
            line[length] = '\0';
            sink->NvStgWrite(LxSlogSink::kStateInProgress, line, length);
        } else {
            line[length] = '\0';
            if (LxUtils::IsLogEnabled(zone)) {
                LxUtils::Log(LxUtils::Instance(), zone, "%s\n", line);
            }
        }
    }
    return static_cast<int>(lines);
}
