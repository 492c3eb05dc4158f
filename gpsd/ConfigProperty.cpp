/*
 * Resolves configuration keys by name and binds typed property objects to the fields behind them.
 * Each Attach goes through Checked, which finds the row and compares its type and size before the
 * untyped pointer is cast. The property then keeps a pointer to the field, not a copy, so the
 * field must outlive it.
 */
#include "gpsd/ConfigProperty.h"

#include <cstring>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"

namespace velmora {
namespace {

const HalPlatfKeyRow* Find(const HalPlatfKeyRow* table, const char* name) {
    // A row with a null name ends the table; the search relies on it.
    for (; table->name != nullptr; ++table) {
        if (strcmp(table->name, name) == 0) {
            return table;
        }
    }
    return nullptr;
}

// The row when it has the type (and, unless zero, the size) asked for; else
// the attach is logged and the daemon stops.
const HalPlatfKeyRow* Checked(const char* name, const char* type, uint32_t size,
                              const char* message) {
    const HalPlatfKeyRow* row = ConfigKeyLookup(name);
    if (row != nullptr && strcmp(row->type, type) == 0 && (size == 0 || row->size == size)) {
        return row;
    }
    // The message is used as the format, so it must contain exactly one %s for the key.
    GpsHalPlatfLog(kGpsHalLogLevelError, message, name);
    if (!GpsHalLogBackendIsLogcat()) {
        GpsHalSysLog(kGpsHalLogLevelError, message, name);
    }
    GpsHalAssert(__FILE__, __LINE__, "ASSERT(%s)", name);
    return nullptr;
}

}  // namespace

const HalPlatfKeyRow* ConfigKeyLookup(const char* name) {
    const HalPlatfKeyRow* row = Find(HalPlatf::KeyTable(), name);
    // The first table wins if both contain the name.
    return row != nullptr ? row : Find(HalPlatfConfig::KeyTable(), name);
}

void ConfigPropertyString::Attach(const char* name) {
    // Size 0 accepts a text field of any length; the actual size is taken from the row.
    const HalPlatfKeyRow* row = Checked(name, "s", 0, "ConfigPropertyString::Attach(%s)\n");
    if (row != nullptr) {
        field_ = static_cast<const char*>(row->value);
        size_ = row->size;
    }
}

void ConfigPropertyBool::Attach(const char* name) {
    const HalPlatfKeyRow* row = Checked(name, "b", 1, "ConfigPropertyBool::Attach(%s)\n");
    if (row != nullptr) {
        field_ = static_cast<const HalCfgValue<bool>*>(row->value);
    }
}

void ConfigPropertyLong::Attach(const char* name) {
    const HalPlatfKeyRow* row = Checked(name, "l", 4, "ConfigPropertyLong::Attach(%s)\n");
    if (row != nullptr) {
        field_ = static_cast<const HalCfgValue<int32_t>*>(row->value);
    }
}

void ConfigPropertyUChar::Attach(const char* name) {
    const HalPlatfKeyRow* row = Checked(name, "uc", 1, "ConfigPropertyUChar::Attach(%s)\n");
    if (row != nullptr) {
        field_ = static_cast<const HalCfgValue<uint8_t>*>(row->value);
    }
}

}  // namespace velmora
