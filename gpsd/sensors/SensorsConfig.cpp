/*
 * Sets fields of the one shared SensorsConfig from text keys. A table ties each key to a value
 * kind and a byte offset, and SensorsConfigSetKey finds the row, converts the text and writes the
 * result at that offset. SensorsConfigKeyParser offers the same function in the form the
 * platform's key hook takes.
 */
#include "gpsd/sensors/SensorsConfig.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "gpsd/GpsHalLog.h"

namespace velmora {

SensorsConfig& SensorsConfig::Instance() {
    static SensorsConfig config;
    return config;
}

namespace {

enum class Kind { Flag, Hex, Dec, Float };

// The kind decides how many bytes are written at offset: one for Flag, four for the others. It has
// to match the field's width, or the write would spill into neighbouring fields or fill only part
// of one.
struct KeyRow {
    const char* name;
    Kind kind;
    size_t offset;
};

#define SENS_KEY(key, kind, field) \
    { key, kind, offsetof(SensorsConfig, field) }
// SensorsTimePeriodGyroMs and SensorsTimePeriodMs write the same field, so whichever is set last
// wins.
const KeyRow kKeys[] = {
    SENS_KEY("SensorsMoEnable", Kind::Flag, MoEnable),
    SENS_KEY("SensorsTurnEnable", Kind::Flag, TurnEnable),
    SENS_KEY("SensorsTurnRateEnable", Kind::Flag, TurnRateEnable),
    SENS_KEY("SensorsHeadingEnable", Kind::Flag, HeadingEnable),
    SENS_KEY("SensorsStepEnable", Kind::Flag, StepEnable),
    SENS_KEY("SensorsOrientationEnable", Kind::Flag, OrientationEnable),
    SENS_KEY("SensorsRawAcclGyroEnable", Kind::Flag, RawAcclGyroEnable),
    SENS_KEY("SensorsUserStepSize", Kind::Float, UserStepSize),
    SENS_KEY("SensorsMask", Kind::Hex, Mask),
    SENS_KEY("SensorsTimePeriodGyroMs", Kind::Dec, TimePeriodGyroMs),
    SENS_KEY("SensorsTimePeriodMs", Kind::Dec, TimePeriodGyroMs),
    SENS_KEY("SensorsTimePeriodAcclMs", Kind::Dec, TimePeriodAcclMs),
    SENS_KEY("SensorsBaroEnable", Kind::Flag, BaroEnable),
    SENS_KEY("SensorsLog", Kind::Flag, Log),
    SENS_KEY("SensorsDebugLog", Kind::Flag, DebugLog),
    SENS_KEY("SensorsEnable", Kind::Flag, Enable),
    SENS_KEY("SensorsPowerSave", Kind::Flag, PowerSave),
    SENS_KEY("SensorsForceEnable", Kind::Flag, ForceEnable),
};
#undef SENS_KEY

}  // namespace

int SensorsConfigSetKey(const char* name, const char* value) {
    if (name == nullptr) {
        return -1;
    }
    // A null value is treated as empty text, which turns a flag off and sets a number to 0.
    if (value == nullptr) {
        value = "";
    }
    auto* base = reinterpret_cast<uint8_t*>(&SensorsConfig::Instance());
    for (const KeyRow& row : kKeys) {
        if (strcmp(row.name, name) != 0) {
            continue;
        }
        // Logged before the write, so a line that switches SensorsLog off still appears itself.
        SENS_LOG("SENS_CTX: CONFIG: %s = %s\n", name, value);
        switch (row.kind) {
            case Kind::Flag:
                // Just the exact word true switches a flag on; 1 or TRUE gives 0.
                base[row.offset] = strcmp(value, "true") == 0 ? 1 : 0;
                break;
            case Kind::Hex: {
                // Base 16 accepts the digits with or without a prefix: both 0D and 0x0D give 13.
                const uint32_t v = static_cast<uint32_t>(strtoul(value, nullptr, 16));
                memcpy(base + row.offset, &v, sizeof(v));
                break;
            }
            case Kind::Dec: {
                // Conversion stops at the first character that is not a digit, so 50ms gives 50. A
                // negative number wraps: -1 is stored as 4294967295.
                const uint32_t v = static_cast<uint32_t>(strtol(value, nullptr, 10));
                memcpy(base + row.offset, &v, sizeof(v));
                break;
            }
            case Kind::Float: {
                const float v = strtof(value, nullptr);
                memcpy(base + row.offset, &v, sizeof(v));
                break;
            }
        }
        return 0;
    }
    return -1;
}

int SensorsConfigKeyParser(bool /*initialised*/, const char* name, const char* value) {
    return SensorsConfigSetKey(name, value);
}

}  // namespace velmora
