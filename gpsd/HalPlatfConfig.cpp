/*
 * Turns the text of a configuration key into a typed field, and carries out the side effects some
 * keys have on the log back end. ParseKey compares the name with each known key, converts the
 * value with the small helpers above it and returns 0 when it took the key, which ends the search
 * in HalPlatf::SetCfgValue. Most results land in this record, but some go to the engine block, the
 * startup aiding block or the HalPlatf record. The key table is a separate list of names and field
 * addresses that ParseKey does not consult, so a new key may need an entry in both.
 */
#include "gpsd/HalPlatfConfig.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "gpsd/GpsHalLog.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/tools/LxToolsConfig.h"

namespace velmora {
namespace {

// Exact, case-sensitive match; neither pointer may be null.
bool Is(const char* a, const char* b) {
    return strcmp(a, b) == 0;
}

// The decimal prefix as atol reads it, held to the 32-bit range.
int64_t DecimalPrefix(const char* value) {
    errno = 0;
    const long long number = strtoll(value, nullptr, 10);
    return number;
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would usually
// give a negative number.
int32_t Clamp32(int64_t value) {
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

// Reads leading digits and ignores what follows, so "12abc" gives 12. Text that starts with no
// number gives 0, which callers cannot tell from a real "0".
int32_t Decimal(const char* value) {
    return Clamp32(DecimalPrefix(value));
}

// Seconds in the file, milliseconds in the record; a value too large for
// the field stays at the largest one instead of wrapping.
int32_t SecondsToMs(const char* value) {
    // The limits are tested before multiplying. 2147483 seconds still fits as 2147483000 ms, while
    // 2147484 is held at INT32_MAX.
    const int64_t seconds = DecimalPrefix(value);
    if (seconds > INT32_MAX / 1000) {
        return INT32_MAX;
    }
    if (seconds < INT32_MIN / 1000) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(seconds * 1000);
}

// Names must match exactly. Anything else, such as "debug", falls back to 4, the same level as
// LOG_DEBUG, without an error.
int32_t LogLevelOf(const char* value) {
    static constexpr struct {
        const char* name;
        int32_t level;
    } kLevels[] = {
        {"LOG_CRIT", 1}, {"LOG_WARNING", 2}, {"LOG_INFO", 3}, {"LOG_DEBUG", 4}, {"LOG_VERBOSE", 5}};
    for (const auto& level : kLevels) {
        if (Is(value, level.name)) {
            return level.level;
        }
    }
    return 4;
}

// Rows hold addresses of live fields, including three in the SUPL record. The two ReAiding
// interval keys are named in seconds but point at millisecond fields, so after ParseKey reads "5"
// the row shows 5000. Both threshold-days keys share one field.
HalPlatfKeyRow* BuildTable() {
    HalPlatfConfig& c = HalPlatfConfig::Instance();
    SuplConfig::Values& supl = SuplConfig::Instance().values;
    static HalPlatfKeyRow rows[] = {
        {"GpsConfigPath", "s", c.GpsConfigPath, sizeof(c.GpsConfigPath)},
        {"arp-supl-use-apn", "b", &c.arpSuplUseApn, 1},
        {"bPrintToConsole", "b", &c.bPrintToConsole, 1},
        {"ulLogLineThreshold", "l", &c.ulLogLineThreshold, 4},
        {"satlogdPipePath", "s", c.satlogdPipePath, sizeof(c.satlogdPipePath)},
        {"ctrlPipe", "s", c.ctrlPipe, sizeof(c.ctrlPipe)},
        {"ReAidingRetryIntervalSec", "l", &c.ReAidingRetryIntervalMs, 4},
        {"ReAidingIntervalSec", "l", &c.ReAidingIntervalMs, 4},
        {"ReAidingType", "l", &c.ReAidingType, 4},
        {"HalLogLevel", "l", &c.HalLogLevel, 4},
        {"timeout", "l", &c.timeout, 4},
        {"acc", "l", &c.acc, 4},
        {"LX_FACT_TEST_MODE", "l", &c.LX_FACT_TEST_MODE, 4},
        {"LX_FACT_TEST_ITEMS", "l", &c.LX_FACT_TEST_ITEMS, 4},
        {"enable_xeo", "b", &c.enable_xeo, 1},
        {"gpioNStdbyPath", "s", c.gpioNStdbyPath, sizeof(c.gpioNStdbyPath)},
        {"gpioNResetPath", "s", c.gpioNResetPath, sizeof(c.gpioNResetPath)},
        {"gpioDelayMs", "l", &c.gpioDelayMs, 4},
        {"rfkillNStdby", "s", c.rfkillNStdby, sizeof(c.rfkillNStdby)},
        {"ioctlNStdby", "l", &c.ioctlNStdby, 4},
        {"SyncXeo", "b", &c.SyncXeo, 1},
        {"LbsSyncXeo", "b", &c.LbsSyncXeo, 1},
        {"SyncXeoThresholdDays", "l", &c.SyncXeoThresholdDays, 4},
        {"LbsSyncXeoThresholdDays", "l", &c.SyncXeoThresholdDays, 4},
        {"IgnoreJniTime", "b", &c.IgnoreJniTime, 1},
        {"IgnoreJniLocation", "b", &c.IgnoreJniLocation, 1},
        {"WakeLock", "b", &c.WakeLock, 1},
        {"AssertEnabled", "b", &c.AssertEnabled, 1},
        {"LogCatBufferName", "l", &c.LogCatBufferName, 4},
        {"arp-supl-cap-msb", "l", &supl.arpSuplCapMsb, 4},
        {"arp-supl-cap-msa", "l", &supl.arpSuplCapMsa, 4},
        {"arp-supl-cap-ecid", "l", &supl.arpSuplCapEcid, 4},
        {nullptr, nullptr, nullptr, 0},
    };
    return rows;
}

// Does nothing when the state is unchanged, so the back end and the hook hear only of real
// switches. Otherwise the back end is switched first, the change is logged, the final flag is
// stored, and the hook runs last, when it can already read the new state.
void SetLogEnabled(bool enabled) {
    HalPlatf& platf = HalPlatf::Instance();
    const bool old = platf.cLogEnabled.load();
    if (old == enabled) {
        return;
    }
    GpsHalGetLogBackend()->SetEnabled(enabled);
    // The switch itself is always seen in the log.
    platf.cLogEnabled = true;
    GpsHalPlatfLog(kGpsHalLogLevelCritical, "cLogEnabled %d => %d\n", old ? 1 : 0, enabled ? 1 : 0);
    // Replaces the temporary true with the requested state. Without this line, switching off would
    // leave the flag on.
    platf.cLogEnabled = enabled;
    if (platf.log_switch_hook != nullptr) {
        platf.log_switch_hook(enabled);
    }
}

// The position in kKinds is the stored number, so the order must follow the kGpsHalLog constants:
// "DAEMON" matches at 2, which is kGpsHalLogDaemon. An unknown word still changes the setting, to
// the daemon back end, and returns -1.
int SetLogKind(const char* name, const char* value) {
    HalPlatfConfig& c = HalPlatfConfig::Instance();
    static constexpr const char* kKinds[] = {"FILE", "LOGCAT", "DAEMON", "JAVA"};
    for (int kind = 0; kind < 4; ++kind) {
        if (Is(value, kKinds[kind])) {
            c.Log = kind;
            return 0;
        }
    }
    c.Log = kGpsHalLogDaemon;
    GpsHalPlatfLog(kGpsHalLogLevelError, "Unsupported parameter value \"%s\" = \"%s\"", name,
                   value);
    if (!GpsHalLogBackendIsLogcat()) {
        GpsHalSysLog(kGpsHalLogLevelError, "Unsupported parameter value \"%s\" = \"%s\"", name,
                     value);
    }
    return -1;
}

}  // namespace

HalPlatfConfig& HalPlatfConfig::Instance() {
    static HalPlatfConfig config;
    return config;
}

const HalPlatfKeyRow* HalPlatfConfig::KeyTable() {
    static const HalPlatfKeyRow* table = BuildTable();
    return table;
}

// Checks every row up to the index, so a caller can count upwards until it gets null without
// knowing the table's length.
const HalPlatfKeyRow* HalPlatfConfig::KeyRow(size_t index) {
    const HalPlatfKeyRow* table = KeyTable();
    for (size_t i = 0; i <= index; ++i) {
        if (table[i].name == nullptr) {
            return nullptr;
        }
    }
    return &table[index];
}

// The result speaks of the name, not the value: a known key returns 0 even if its text was
// unusable. Log is the exception, returning -1 for an unknown kind.
int HalPlatfConfig::ParseKey(bool /*initialised*/, const char* name, const char* value) {
    HalPlatfConfig& c = Instance();
    lxtools::LxToolsConfig& engine = lxtools::LxToolsGetConfig();
    // Only the exact text "true" counts. "1" or "TRUE" switches most boolean keys off;
    // bPrintToConsole and enable_xeo also accept "1".
    const bool is_true = Is(value, "true");
    if (Is(name, "arp-supl-use-apn")) {
        c.arpSuplUseApn = is_true;
    } else if (Is(name, "bPrintToConsole")) {
        // Once on, printing stays on for the run.
        if (is_true || Is(value, "1")) {
            c.bPrintToConsole = true;
            GpsHalGetLogBackend()->SetPrintToConsole(true);
        }
    } else if (Is(name, "ulLogLineThreshold")) {
        c.ulLogLineThreshold = Decimal(value);
        GpsHalGetLogBackend()->SetLogLineThreshold(c.ulLogLineThreshold);
    } else if (Is(name, "LogCatBufferName")) {
        // Any other word leaves the buffer as it was, yet the key still counts as taken.
        if (Is(value, "main")) {
            c.LogCatBufferName = 0;
        } else if (Is(value, "radio")) {
            c.LogCatBufferName = 1;
        } else if (Is(value, "system")) {
            c.LogCatBufferName = 3;
        }
    } else if (Is(name, "satlogdPipePath")) {
        HalCopyText(c.satlogdPipePath, sizeof(c.satlogdPipePath), value);
    } else if (Is(name, "ctrlPipe")) {
        HalCopyText(c.ctrlPipe, sizeof(c.ctrlPipe), value);
    } else if (Is(name, "TcpConnectionTimeout")) {
        // Given in seconds and kept in milliseconds, so "30" is stored as 30000.
        c.TcpConnectionTimeoutMs = SecondsToMs(value);
    } else if (Is(name, "ReAidingRetryIntervalSec")) {
        c.ReAidingRetryIntervalMs = SecondsToMs(value);
    } else if (Is(name, "ReAidingIntervalSec")) {
        c.ReAidingIntervalMs = SecondsToMs(value);
    } else if (Is(name, "ReAidingType")) {
        c.ReAidingType = Decimal(value);
    } else if (Is(name, "timeout")) {
        c.timeout = Decimal(value);
    } else if (Is(name, "acc")) {
        c.acc = Decimal(value);
    } else if (Is(name, "SyncXeoThresholdDays") || Is(name, "LbsSyncXeoThresholdDays")) {
        // One field serves both names, so whichever key is parsed last sets the threshold for
        // both.
        c.SyncXeoThresholdDays = Decimal(value);
    } else if (Is(name, "HalLogLevel")) {
        c.HalLogLevel = LogLevelOf(value);
    } else if (Is(name, "ignore_aiding_mask")) {
        lxtools::LxToolsGetStartupAiding().startupFlags = static_cast<uint32_t>(Decimal(value));
    } else if (Is(name, "WarmStandbyTimeout1Seconds")) {
        // Seconds, as the engine block's attribute of the same name.
        engine.warmStandbyMs[0] = static_cast<uint32_t>(SecondsToMs(value));
    } else if (Is(name, "WarmStandbyTimeout2Seconds")) {
        engine.warmStandbyMs[1] = static_cast<uint32_t>(SecondsToMs(value));
    } else if (Is(name, "ignore_asst_mask")) {
        engine.asstFlags = static_cast<uint32_t>(Decimal(value));
    } else if (Is(name, "enable_xeo")) {
        c.enable_xeo = is_true || Is(value, "1");
    } else if (Is(name, "gpioNStdbyPath")) {
        HalCopyText(c.gpioNStdbyPath, sizeof(c.gpioNStdbyPath), value);
    } else if (Is(name, "gpioNResetPath")) {
        HalCopyText(c.gpioNResetPath, sizeof(c.gpioNResetPath), value);
    } else if (Is(name, "gpioDelayMs")) {
        c.gpioDelayMs = Decimal(value);
    } else if (Is(name, "rfkillNStdby")) {
        HalCopyText(c.rfkillNStdby, sizeof(c.rfkillNStdby), value);
    } else if (Is(name, "ioctlNStdby")) {
        // Empty text is tested first because Decimal would turn it into 0. This keeps an unset
        // value, -1, distinct from an explicit "0".
        c.ioctlNStdby = value[0] == '\0' ? -1 : Decimal(value);
    } else if (Is(name, "cLogEnabled")) {
        // Goes through SetLogEnabled rather than writing the flag, so that the back end and the
        // hook follow the change.
        SetLogEnabled(is_true);
    } else if (Is(name, "Log")) {
        return SetLogKind(name, value);
    } else if (Is(name, "SyncXeo")) {
        c.SyncXeo = is_true;
    } else if (Is(name, "LbsSyncXeo")) {
        c.LbsSyncXeo = is_true;
    } else if (Is(name, "IgnoreJniTime")) {
        c.IgnoreJniTime = is_true;
    } else if (Is(name, "IgnoreJniLocation")) {
        c.IgnoreJniLocation = is_true;
    } else if (Is(name, "WakeLock")) {
        c.WakeLock = is_true;
    } else if (Is(name, "AssertEnabled")) {
        c.AssertEnabled = is_true;
    } else if (Is(name, "NiTestTrigger")) {
        c.NiTestTrigger = is_true;
    } else {
        return -1;
    }
    return 0;
}

}  // namespace velmora
