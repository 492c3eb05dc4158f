/*
 * Turns textual name/value pairs into the filter's debug settings. ParseFrom walks the pairs in
 * order and hands each to Apply, which looks the name up in one table; the entry's kind decides
 * how the value text is read. A flag, number or sensor bit that cannot be read ends in Assert with
 * its field unchanged. Sensor keys edit the mask left by earlier pairs, so the order of pairs can
 * change the result.
 */
#include "engine/navigation/LxPeKfParams.h"

#include <cstdlib>
#include <cstring>

#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxposeng/poscomp/lxpe_kf";
constexpr uint32_t kMaxParams = 32;

enum class Kind { Flag, Byte, Word, SvList, Bits };

struct Key {
    const char* name;
    Kind kind;
    // Used by Kind::Bits entries alone; the other kinds carry 0.
    uint32_t bits;
};

// Searched in this order; the first exact match wins.
constexpr Key kKeys[] = {
    {"ChangeCphSign", Kind::Flag, 0},
    {"SBASDisable", Kind::Flag, 0},
    {"TestGeoFence", Kind::Flag, 0},
    {"XtcEnable", Kind::Flag, 0},
    {"NMins", Kind::Byte, 0},
    {"MaskAngle", Kind::Byte, 0},
    {"StartSatsCmdLms", Kind::Word, 0},
    {"EndSatsCmdLms", Kind::Word, 0},
    {"IncludeSats", Kind::SvList, 0},
    {"RemoveSats", Kind::SvList, 0},
    {"NoSensors", Kind::Bits, 0x0},
    {"Accel_X", Kind::Bits, 0x1},
    {"Accel_Y", Kind::Bits, 0x2},
    {"Accel_Z", Kind::Bits, 0x4},
    {"Gyro_X", Kind::Bits, 0x8},
    {"Gyro_Y", Kind::Bits, 0x10},
    {"Gyro_Z", Kind::Bits, 0x20},
    {"Baro", Kind::Bits, 0x40},
    {"Temp", Kind::Bits, 0x80},
    {"Range", Kind::Bits, 0x100},
    {"DeltaPos", Kind::Bits, 0x200},
    {"Location", Kind::Bits, 0x400},
    {"Altitude", Kind::Bits, 0x800},
    {"VertSpeed", Kind::Bits, 0x1000},
    {"AlongTrackSpeed", Kind::Bits, 0x2000},
    {"CrossTrackSpeed", Kind::Bits, 0x4000},
    {"Heading", Kind::Bits, 0x8000},
    {"TurnRate", Kind::Bits, 0x10000},
    {"Moving", Kind::Bits, 0x20000},
    {"Turning", Kind::Bits, 0x40000},
    {"Mount", Kind::Bits, 0x80000},
    {"AllSensors", Kind::Bits, 0xFFFFFFFFu},
};

// Callers pass fixed numbers, one per kind of bad value, so editing this file does not shift them.
void Assert(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

// 1 or 0 for a true/false text, -1 otherwise.
int TruthOf(const char* v) {
    // The match is exact and case-sensitive: "True" or "1 " gives -1.
    if (std::strcmp(v, "true") == 0 || std::strcmp(v, "1") == 0) {
        return 1;
    }
    if (std::strcmp(v, "false") == 0 || std::strcmp(v, "0") == 0) {
        return 0;
    }
    return -1;
}

// A decimal number; a result of 0 is accepted only from a text that begins
// with '0'.
bool NumberOf(const char* v, long* out) {
    *out = std::strtol(v, nullptr, 10);
    // strtol also returns 0 when it finds no digits, so the first character tells "0" from "abc".
    // Trailing text is ignored: "15x" gives 15.
    return *out != 0 || v[0] == '0';
}

}  // namespace

bool LxPeKfParams::Apply(const char* name, const char* value) {
    if (name == nullptr) {
        return false;
    }
    // A null value is read as empty text, which the flag, number and bit kinds refuse.
    const char* v = value != nullptr ? value : "";
    for (const Key& key : kKeys) {
        if (std::strcmp(name, key.name) != 0) {
            continue;
        }
        switch (key.kind) {
            case Kind::Flag: {
                const int t = TruthOf(v);
                if (t < 0) {
                    Assert(808);
                    // Still true, because the name was a key; false is kept for unknown names.
                    return true;
                }
                // Entries are told apart by their position in kKeys, here and in the branches
                // below. Inserting or reordering rows means updating these indices, or a value
                // lands in another field.
                uint8_t* field = key.name == kKeys[0].name   ? &changeCphSign
                                 : key.name == kKeys[1].name ? &sbasDisable
                                 : key.name == kKeys[2].name ? &testGeoFence
                                                             : &xtcEnable;
                *field = static_cast<uint8_t>(t);
                return true;
            }
            case Kind::Byte:
            case Kind::Word: {
                // NumberOf writes its result even when it refuses the text, so it fills a local
                // and the field stays untouched.
                long n = 0;
                if (!NumberOf(v, &n)) {
                    Assert(816);
                    return true;
                }
                if (key.name == kKeys[4].name) {
                    nMins = static_cast<uint8_t>(n);
                } else if (key.name == kKeys[5].name) {
                    maskAngleDeg = static_cast<uint8_t>(n);
                } else if (key.name == kKeys[6].name) {
                    startSatsCmdLms = static_cast<uint32_t>(n);
                } else {
                    endSatsCmdLms = static_cast<uint32_t>(n);
                }
                return true;
            }
            case Kind::Bits: {
                const int t = TruthOf(v);
                if (t < 0) {
                    Assert(841);
                    return true;
                }
                // From the default mask, Gyro_X=false gives 0xFFFFFFF7. AllSensors=false followed
                // by Accel_X=true leaves 0x1; the reverse order leaves 0.
                sensorUseMask = t != 0 ? (sensorUseMask | key.bits) : (sensorUseMask & ~key.bits);
                return true;
            }
            case Kind::SvList: {
                LxSet96& set = key.name == kKeys[8].name ? includeSats : removeSats;
                // Any non-digit separates ids, so "3,7-9" adds 3, 7 and 9, not a range. The set is
                // not cleared first, so repeated keys accumulate.
                for (const char* p = v; *p != '\0';) {
                    if (*p < '0' || *p > '9') {
                        ++p;
                        continue;
                    }
                    uint32_t id = 0;
                    // For "1234567" the value stops at 123456 and the last digit is only skipped,
                    // which keeps the arithmetic from wrapping round to a small id.
                    while (*p >= '0' && *p <= '9') {
                        // Saturates: a run too long for an SV id is still one
                        // (refused) member.
                        id = id > 100000u ? id : id * 10u + static_cast<uint32_t>(*p - '0');
                        ++p;
                    }
                    set.Add(id);
                }
                if (set.IsEmpty()) {
                    Assert(863);
                }
                return true;
            }
        }
    }
    return false;
}

void LxPeKfParams::ParseFrom(const LxSettings& settings) {
    const uint32_t count = settings.GetDbgParamCount();
    // The cap counts positions, so an entry that cannot be fetched still uses one of the 32.
    for (uint32_t i = 0; i < count && i < kMaxParams; ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        if (settings.GetDbgParam(i, &name, &value)) {
            Apply(name, value);
        }
    }
}
