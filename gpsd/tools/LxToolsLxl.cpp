/*
 * Turns the attribute text of the `lxl` element into fields of an LxToolsConfig. The name table
 * gives each spelling an id; Attribute takes the id with its value and decides by range whether to
 * set an ignore bit, switch a PSF bit or enter the switch, where the parsers and name tables turn
 * text into codes. Names that come through Additional are matched against the flag names instead.
 * Attributes are applied in the order they come and some share a field, such as the psf word or
 * the PPS offset, so a later one can replace an earlier one. A refused value leaves the block
 * unchanged.
 */
#include "gpsd/tools/LxToolsLxl.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "gpsd/tools/LxToolsFlags.h"

namespace lxtools {
namespace {

// These ids link the name table to the switch in Attribute. The plain ids must stay below 100,
// because Attribute takes anything from there up as a bit number and never reaches the switch with
// it.
enum LxlId : int {
    kRfType,
    kFrqPlan,
    kLogPriMask,
    kLogFacMask,
    kAcceptedIgnored,
    kRfAtt,
    kPmmPercent,
    kPadNum,
    kPpsEnable,
    kPpsOffsetMs,
    kPpsOffsetNs,
    kPpsWidthNs,
    kPpsMaxUncertaintyNs,
    kPpsOscDriftPpb,
    kNvmemWritePeriodMs,
    kCountInOffsetPpb,
    kBurstMode,
    kConfigParameters,
    kDynMode,
    kXeoRuxeQatest,
    kPlatformSpecificFlag,
    kPeriodicTimeOutSec,
    kWait4UserTimeoutSeconds,
    kWarmStandbyTimeout1Seconds,
    kWarmStandbyTimeout2Seconds,
    kPsfSignalStrength,
    kPsfClockVariationModel,
    kPsfAnalogIfOutput,
    kPsfDisableClamping,
    kExtGlnsBias,
    kFlowControl,
    kDebugStrict,
    kAsicDacEnabled,
    kPrecTimerEnabled,
    // A PSF bit switched by "true" or not: the base plus the bit number.
    kPsfBitBase = 100,
    // An ignore-flags bit set by "true": the base plus the bit number.
    kIgnoreBitBase = 200,
};

// Psf(6) is 106, which Attribute turns back into 1 << 6 = 0x40, the same bit
// PSF_LOWER_DETECTION_THRESHOLDS has in kPsfNames. Bit numbers must stay in 0..31.
constexpr int Psf(int bit) {
    return kPsfBitBase + bit;
}
// Ignore(16) is 216 and ends up as 1 << 16 in ignoreFlags.
constexpr int Ignore(int bit) {
    return kIgnoreBitBase + bit;
}

// Alternative spellings of one setting share an id, so they behave alike. PsfDisableClamping has
// an id of its own rather than Psf(19) because a value other than "true" must leave its bit as it
// is, while the Psf() ids clear theirs.
constexpr LxXmlName kLxlAttributes[] = {
    {"RfType", kRfType},
    {"FrqPlan", kFrqPlan},
    {"LogPriMask", kLogPriMask},
    {"LogFacMask", kLogFacMask},
    {"AdsSyncInMode", kAcceptedIgnored},
    {"AdsSyncInUncUsec", kAcceptedIgnored},
    {"AdsUplinkTmOffMs", kAcceptedIgnored},
    {"RfAtt", kRfAtt},
    {"PmmPercent", kPmmPercent},
    {"PadNum", kPadNum},
    {"PpsEnable", kPpsEnable},
    {"pps-enable", kPpsEnable},
    {"PpsOffsetMs", kPpsOffsetMs},
    {"pps-offset-ms", kPpsOffsetMs},
    {"PpsOffsetNs", kPpsOffsetNs},
    {"pps-offset-ns", kPpsOffsetNs},
    {"PpsWidthNs", kPpsWidthNs},
    {"pps-width-ns", kPpsWidthNs},
    {"PpsMaxUncertaintyNs", kPpsMaxUncertaintyNs},
    {"pps-max-uncertainty-ns", kPpsMaxUncertaintyNs},
    {"PpsOscDriftPpb", kPpsOscDriftPpb},
    {"pps-osc-drift-ppb", kPpsOscDriftPpb},
    {"NvmemWritePeriodMs", kNvmemWritePeriodMs},
    {"nvmem-write-period-ms", kNvmemWritePeriodMs},
    {"CountInOffsetPpb", kCountInOffsetPpb},
    {"count-in-offset-ppb", kCountInOffsetPpb},
    {"BurstMode", kBurstMode},
    {"burst-mode", kBurstMode},
    {"ConfigParameters", kConfigParameters},
    {"config_parameters", kConfigParameters},
    {"DynMode", kDynMode},
    {"XeoRuxeQatest", kXeoRuxeQatest},
    {"xeo-ruxe-qatest", kXeoRuxeQatest},
    {"PlatformSpecificFlag", kPlatformSpecificFlag},
    {"PeriodicTimeOutSec", kPeriodicTimeOutSec},
    {"Wait4UserTimeoutSeconds", kWait4UserTimeoutSeconds},
    {"WarmStandbyTimeout1Seconds", kWarmStandbyTimeout1Seconds},
    {"WarmStandbyTimeout2Seconds", kWarmStandbyTimeout2Seconds},
    {"PsfSignalStrength", kPsfSignalStrength},
    {"psf-signal-strength", kPsfSignalStrength},
    {"PsfClockVariationModel", kPsfClockVariationModel},
    {"psf-clock-variation-model", kPsfClockVariationModel},
    {"PsfEnableLowerDetectionThresholds", Psf(6)},
    {"psf-enable-lower-detection-thresholds", Psf(6)},
    {"PsfExpectLargeClockOffset", Psf(7)},
    {"psf-expect-large-clock-offset", Psf(7)},
    {"PsfEnableAnalogIfOutput", kPsfAnalogIfOutput},
    {"psf-enable-analog-if-output", kPsfAnalogIfOutput},
    {"PsfEnablePedVdr", Psf(10)},
    {"psf-enable-ped-vdr", Psf(10)},
    {"PsfEarlyMeasurements", Psf(11)},
    {"psf-early-measurements", Psf(11)},
    {"PsfEnableLeastSquares", Psf(12)},
    {"psf-enable-least-squares", Psf(12)},
    {"PsfEnableWideBinning", Psf(13)},
    {"psf-enable-wide-binning", Psf(13)},
    {"PsfDerateTimeAiding", Psf(14)},
    {"psf-derate-time-aiding", Psf(14)},
    {"PsfCwFtsWide", Psf(15)},
    {"psf-cw-fts-wide", Psf(15)},
    {"PsfRecoverJobsUponBadTime", Psf(16)},
    {"psf-recover-jobs-upon-bad-time", Psf(16)},
    {"PsfStrictAssert", Psf(17)},
    {"psf-strict-assert", Psf(17)},
    {"PsfNotConnected", Psf(18)},
    {"psf-not-connected", Psf(18)},
    {"PsfDisableClamping", kPsfDisableClamping},
    {"psf-disable-clamping", kPsfDisableClamping},
    {"PsfTimingApplication", Psf(20)},
    {"ExtGlnsBias", kExtGlnsBias},
    {"IgnorePosition", Ignore(0)},
    {"ignore_pos", Ignore(0)},
    {"IgnoreNav", Ignore(1)},
    {"ignore_nav", Ignore(1)},
    {"IgnoreTime", Ignore(2)},
    {"ignore_time", Ignore(2)},
    {"IgnoreRamAlm", Ignore(3)},
    {"ignore_ram_alm", Ignore(3)},
    {"IgnoreOsc", Ignore(4)},
    {"ignore_osc", Ignore(4)},
    {"IgnoreBadXeoList", Ignore(5)},
    {"ignore_xeo", Ignore(5)},
    {"IgnoreRomAlm", Ignore(6)},
    {"ignore_rom_alm", Ignore(6)},
    {"IgnoreIono", Ignore(7)},
    {"ignore_iono", Ignore(7)},
    {"IgnoreUtc", Ignore(8)},
    {"ignore_utc", Ignore(8)},
    // This word has its own layout: these four differ from the start-up
    // flag names' bits.
    {"IgnoreTerrain", Ignore(9)},
    {"ignore_terrain", Ignore(9)},
    {"IgnoreOscIfBadUid", Ignore(12)},
    {"ignore_osc_if_bad_uid", Ignore(12)},
    {"IgnoreCalibration", Ignore(10)},
    {"ignore_calibration", Ignore(10)},
    {"IgnoreEeim", Ignore(11)},
    {"ignore_eeim", Ignore(11)},
    {"DeletePosition", Ignore(16)},
    {"delete_pos", Ignore(16)},
    {"DeleteNav", Ignore(17)},
    {"delete_nav", Ignore(17)},
    {"FlowControl", kFlowControl},
    {"DebugStrict", kDebugStrict},
    {"AsicDacEnabled", kAsicDacEnabled},
    {"PrecTimerEnabled", kPrecTimerEnabled},
};
// Adding or removing a name means changing this count as well, or the build stops.
static_assert(sizeof(kLxlAttributes) / sizeof(kLxlAttributes[0]) == 104);

// Several names may carry the same code, as the long and short log priority names do; the lookup
// goes from name to code only.
struct NameCode {
    const char* name;
    uint32_t code;
};

// The receiver's RF front-end types (chip and board variant); no type has
// code 15.
constexpr NameCode kRfTypes[] = {
    {"LX_RF_UNKNOWN", 0},     {"LX_RF_VR4700_REF", 1},  {"LX_RF_VR4700_SMD", 2},
    {"LX_RF_VR4710_REF", 3},  {"LX_RF_VR4710_SMD", 4},  {"LX_RF_VR4720_REF", 5},
    {"LX_RF_VR4720_SIP", 6},  {"LX_RF_VR4750_REF", 7},  {"LX_RF_VR4750_SIP", 8},
    {"LX_RF_VR4760_REF", 9},  {"LX_RF_VR4760_SIP", 10}, {"LX_RF_VR4760_LNA", 11},
    {"LX_RF_VR4770_REF", 12}, {"LX_RF_VR4770_SIP", 13}, {"LX_RF_VR4770_LNA", 14},
    {"LX_RF_VR4800_REF", 16}, {"LX_RF_VR4800_SIP", 17}, {"LX_RF_VR4800_LNA", 18},
    {"LX_RF_VR4810_REF", 19}, {"LX_RF_VR4810_SIP", 20}, {"LX_RF_VR4810_LNA", 21},
    {"LX_RF_VR4820_REF", 22}, {"LX_RF_VR4820_SIP", 23}, {"LX_RF_VR4820_LNA", 24},
};

// The position in this array is the code: FRQ_PLAN_26MHZ_2PPM is the 15th entry and so has code
// 14. New plans belong at the end, since an insertion would renumber those after it.
constexpr const char* kFreqPlans[] = {
    "FRQ_PLAN_UNKNOWN",
    "FRQ_PLAN_10MHZ_2PPM",
    "FRQ_PLAN_12MHZ_2PPM",
    "FRQ_PLAN_13MHZ_2PPM",
    "FRQ_PLAN_14_4MHZ_2PPM",
    "FRQ_PLAN_15_36MHZ_2PPM",
    "FRQ_PLAN_16_2MHZ_2PPM",
    "FRQ_PLAN_16_367667MHZ_2PPM",
    "FRQ_PLAN_16_369MHZ_2PPM",
    "FRQ_PLAN_16_8MHZ_2PPM",
    "FRQ_PLAN_19_2MHZ_2PPM",
    "FRQ_PLAN_19_68MHZ_2PPM",
    "FRQ_PLAN_19_8MHZ_2PPM",
    "FRQ_PLAN_20MHZ_2PPM",
    "FRQ_PLAN_26MHZ_2PPM",
    "FRQ_PLAN_33_6MHZ_2PPM",
    "FRQ_PLAN_38_4MHZ_2PPM",
    "FRQ_PLAN_52MHZ_2PPM",
    "FRQ_PLAN_10MHZ_2PPM_10MHZ_100PPB",
    "FRQ_PLAN_16_367667MHZ_2PPM_26MHZ_100PPB",
    "FRQ_PLAN_16_369MHZ_2PPM_26MHZ_100PPB",
    "FRQ_PLAN_16_8MHZ_2PPM_10MHZ_100PPB",
    "FRQ_PLAN_16_8MHZ_2PPM_13MHZ_100PPB",
    "FRQ_PLAN_16_8MHZ_2PPM_26MHZ_100PPB",
    "FRQ_PLAN_19_2MHZ_2PPM_26MHZ_100PPB",
    "FRQ_PLAN_26MHZ_2PPM_10MHZ_100PPB",
    "FRQ_PLAN_26MHZ_2PPM_19_6608MHZ_100PPB",
    "FRQ_PLAN_26MHZ_2PPM_19_2MHZ_100PPB",
    "FRQ_PLAN_26MHZ_2PPM_26MHZ_100PPB",
    "FRQ_PLAN_26MHZ_2PPM_38_4MHZ_100PPB",
    "FRQ_PLAN_26MHZ_2PPM_52MHZ_100PPB",
    "FRQ_PLAN_33_6MHZ_2PPM_26MHZ_100PPB",
    "FRQ_PLAN_10MHZ_2PPM_10MHZ_300PPB",
    "FRQ_PLAN_16_367667MHZ_2PPM_26MHZ_300PPB",
    "FRQ_PLAN_16_369MHZ_2PPM_10MHZ_300PPB",
    "FRQ_PLAN_16_369MHZ_2PPM_26MHZ_300PPB",
    "FRQ_PLAN_16_8MHZ_2PPM_10MHZ_300PPB",
    "FRQ_PLAN_16_8MHZ_2PPM_13MHZ_300PPB",
    "FRQ_PLAN_16_8MHZ_2PPM_26MHZ_300PPB",
    "FRQ_PLAN_19_2MHZ_2PPM_26MHZ_300PPB",
    "FRQ_PLAN_26MHZ_2PPM_10MHZ_300PPB",
    "FRQ_PLAN_26MHZ_2PPM_13MHZ_300PPB",
    "FRQ_PLAN_26MHZ_2PPM_26MHZ_300PPB",
    "FRQ_PLAN_26MHZ_2PPM_1_625MHZ_300PPB",
    "FRQ_PLAN_26MHZ_2PPM_38_4MHZ_300PPB",
    "FRQ_PLAN_33_6MHZ_2PPM_26MHZ_300PPB",
    "FRQ_PLAN_10MHZ_2PPM_10MHZ_500PPB",
    "FRQ_PLAN_12_655MHZ_2PPM",
    "FRQ_PLAN_18_26MHZ_2PPM",
    "FRQ_PLAN_25_31MHZ_2PPM",
};
// This catches a lost or extra entry, but not two entries that changed places.
static_assert(sizeof(kFreqPlans) / sizeof(kFreqPlans[0]) == 50);

// The codes serve as shift counts in LxToolsLogPriMaskOfName, and the last three entries are
// longer spellings of codes already listed.
constexpr NameCode kLogPriorities[] = {
    {"LOG_EMERG", 0},     {"LOG_ALERT", 1},    {"LOG_CRIT", 2},  {"LOG_ERR", 3},
    {"LOG_WARNING", 4},   {"LOG_NOTICE", 5},   {"LOG_INFO", 6},  {"LOG_DEBUG", 7},
    {"LOG_EMERGENCY", 0}, {"LOG_CRITICAL", 2}, {"LOG_ERROR", 3},
};

// Facility codes are multiples of 8; the developer facilities fill 64..168.
constexpr NameCode kLogFacilities[] = {
    {"LOG_LXLIO", 0},      {"LOG_LXLAPI", 8},        {"LOG_NMEA", 16},
    {"LOG_RAWDATA", 24},   {"LOG_ASIC_IO", 32},      {"LOG_RF_DEBUG", 40},
    {"LOG_BBTEST", 48},    {"LOG_UNITTEST", 56},     {"LOG_DEV_ACQ", 64},
    {"LOG_DEV_TRK", 72},   {"LOG_DEV_BITSYNC", 80},  {"LOG_DEV_MEAS", 88},
    {"LOG_DEV_NAV", 96},   {"LOG_DEV_KALMAN", 104},  {"LOG_DEV_AIDING", 112},
    {"LOG_DEV_TIME", 120}, {"LOG_DEV_NVMEM", 128},   {"LOG_DEV_XEO", 136},
    {"LOG_DEV_SBAS", 144}, {"LOG_DEV_GLONASS", 152}, {"LOG_DEV_PMM", 160},
    {"LOG_DEV_CHIP", 168}, {"LOG_USR1", 216},        {"LOG_USR2", 224},
    {"LOG_USR3", 232},     {"LOG_USR4", 240},        {"LOG_USR5", 248},
    {"LOG_INTEGR", 8},     {"LOG_SENS", 224},
};
constexpr uint32_t kLogFacDefaultFull = 0xF83DFF3Fu;
// A mask in the form LxToolsLogFacMaskOf builds, with bit n standing for facility code 8 * n: 5
// has bits 0 and 2, so LOG_LXLIO and LOG_NMEA.
constexpr uint32_t kLogFacDefault = 5;

// Unlike the log facilities, these codes are finished masks that LxToolsPsfOf ORs together as they
// stand.
constexpr NameCode kPsfNames[] = {
    {"PSF_NO_INFO", 0},
    {"PSF_LOWER_DETECTION_THRESHOLDS", 0x40},
    {"PSF_EXPECT_LARGE_CLOCK_OFFSET", 0x80},
    {"PSF_PEDESTRIAN_VDR_ALLOWED", 0x400},
    {"PSF_EARLY_MEASUREMENTS", 0x800},
    {"PSF_ENABLE_LSQ", 0x1000},
    {"PSF_ENABLE_WIDE_BINNING", 0x2000},
    {"PSF_STRICT_ASSERT", 0x20000},
    {"PSF_DISABLE_CLAMPING", 0x80000},
    {"PSF_TIMING_APPLICATION", 0x100000},
};

// The code equals the decibels in the name, and it is stored as such in rfAttenuationDb.
constexpr NameCode kRfAttenuations[] = {
    {"LX_RF_ATT_DISABLED", 0}, {"LX_RF_ATT_3DB", 3},   {"LX_RF_ATT_6DB", 6},   {"LX_RF_ATT_9DB", 9},
    {"LX_RF_ATT_12DB", 12},    {"LX_RF_ATT_15DB", 15}, {"LX_RF_ATT_18DB", 18},
};

constexpr NameCode kDynModes[] = {{"DYN_AUTOMATIC", 0}, {"DYN_PEDESTRIAN", 1}, {"DYN_VEHICLE", 2}};

// These codes fill the lowest three bits of the psf word, so 7 is the largest that fits.
constexpr NameCode kSignalStrengths[] = {
    {"REFERENCE", 0},
    {"HIGH", 1},
    {"LOW", 2},
    {"PSF_SIGNAL_STRENGTH_REFERENCE", 0},
    {"PSF_SIGNAL_STRENGTH_HIGH", 1},
    {"PSF_SIGNAL_STRENGTH_LOW", 2},
    {"PSF_SIGNAL_STRENGTH_UNUSED_3", 3},
    {"PSF_SIGNAL_STRENGTH_UNUSED_4", 4},
    {"PSF_SIGNAL_STRENGTH_UNUSED_5", 5},
    {"PSF_SIGNAL_STRENGTH_UNUSED_6", 6},
    {"PSF_SIGNAL_STRENGTH_UNUSED_7", 7},
};

// The codes are already shifted to bits 3 and 4 of the psf word, so the third unused value is 3 <<
// 3 = 24. The same short words have other codes in the signal strength table.
constexpr NameCode kClockVariations[] = {
    {"REFERENCE", 0},
    {"MEDIUM", 8},
    {"HIGH", 16},
    {"PSF_CLOCK_VARIATION_REFERENCE", 0},
    {"PSF_CLOCK_VARIATION_MEDIUM", 8},
    {"PSF_CLOCK_VARIATION_HIGH", 16},
    {"PSF_CLOCK_VARIATION_UNUSED_3", 24},
};

// Already in place for bits 8 and 9 of the psf word.
constexpr NameCode kAnalogIfOutputs[] = {
    {"DISABLED", 0},
    {"GPS", 0x100},
    {"GLONASS", 0x200},
    {"PSF_ANALOG_IF_OUTPUT_DISABLED", 0},
    {"PSF_ANALOG_IF_OUTPUT_GPS", 0x100},
    {"PSF_ANALOG_IF_OUTPUT_GLONASS", 0x200},
    {"PSF_ANALOG_IF_OUTPUT_UNUSED_3", 0x300},
};

// Takes a length because names inside a list are not terminated. Both length and text must match,
// so "LOG_ERR" does not match the start of "LOG_ERROR". The match is case-sensitive, and on
// failure *code keeps its value.
template <size_t N>
bool Find(const NameCode (&table)[N], const char* name, size_t length, uint32_t* code) {
    for (const NameCode& entry : table) {
        if (strlen(entry.name) == length && strncmp(entry.name, name, length) == 0) {
            *code = entry.code;
            return true;
        }
    }
    return false;
}

template <size_t N>
uint32_t Lookup(const NameCode (&table)[N], const char* name, uint32_t unknown) {
    uint32_t code = unknown;
    return Find(table, name, strlen(name), &code) ? code : unknown;
}

// The cast matters: isalnum is undefined for negative values, which a plain char can hold for
// non-ASCII text.
bool IsNameChar(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Exact match only: "TRUE", "1" and " true" all count as not true.
bool IsTrue(const char* value) {
    return strcmp(value, "true") == 0;
}

// Seconds into milliseconds, held to the field.
uint32_t SecondsToMs(const char* value) {
    // Held in 64 bits so that the multiplication by 1000 cannot overflow before the limit is
    // applied.
    const int64_t seconds = LxXmlLeadingInt32(value);
    if (seconds <= 0) {
        return static_cast<uint32_t>(seconds * 1000);
    }
    // UINT32_MAX / 1000 is 4294967, far above what a 32-bit signed number of seconds would exceed
    // only past 2147483647: 4294967 gives 4294967000, and 4294968 gives UINT32_MAX.
    return seconds > UINT32_MAX / 1000 ? UINT32_MAX : static_cast<uint32_t>(seconds * 1000);
}

// "N,M" or ",X,Y" parts: a number 0..255 in the base the text gives,
// followed by exactly `terminator`.
bool ByteField(const char*& p, int base, char terminator, uint8_t* out) {
    // strtoul would accept leading spaces and a sign; asking for a digit first refuses both, as
    // well as an empty part.
    if (!isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    char* end = nullptr;
    const unsigned long value = strtoul(p, &end, base);
    // A number too large for strtoul comes back as ULONG_MAX, so the check against 255 refuses it
    // too.
    if (end == p || value > 255 || *end != terminator) {
        return false;
    }
    *out = static_cast<uint8_t>(value);
    // Steps over a separator so the next call starts on the next part, but never past the end of
    // the string. A failed call leaves p where it was.
    p = terminator == '\0' ? end : end + 1;
    return true;
}

// "true,10,20" gives 10 and 20; "true" alone or "true,10" fails. The first output may already be
// written when the second part fails, so callers should pass temporaries.
bool ParseBurstMode(const char* value, uint8_t* first, uint8_t* second) {
    if (strncmp(value, "true,", 5) != 0) {
        return false;
    }
    const char* p = value + 5;
    return ByteField(p, 10, ',', first) && ByteField(p, 10, '\0', second);
}

// "SW,0x11,0x13" gives mode 2, 17 and 19. Base 0 lets the text choose: 0x means hexadecimal, a
// leading 0 octal, anything else decimal. The mode is written only once both bytes have parsed.
bool ParseFlowControl(const char* value, int32_t* mode, uint8_t* xon, uint8_t* xoff) {
    static constexpr NameCode kModes[] = {{"DISABLED", 0}, {"HW", 1}, {"SW", 2}};
    const char* comma = strchr(value, ',');
    uint32_t code = 0;
    if (comma == nullptr || !Find(kModes, value, static_cast<size_t>(comma - value), &code)) {
        return false;
    }
    const char* p = comma + 1;
    if (!ByteField(p, 0, ',', xon) || !ByteField(p, 0, '\0', xoff)) {
        return false;
    }
    *mode = static_cast<int32_t>(code);
    return true;
}

// 14 numbers separated by commas.
bool ParseGlonassBiases(const char* value, float* out) {
    const char* p = value;
    for (uint32_t i = 0; i < kLxToolsGlonassBiases; ++i) {
        char* end = nullptr;
        // Results go straight into the caller's array, so a failure at the fifth number leaves
        // four new values in it. Attribute therefore parses into a local copy.
        out[i] = strtof(p, &end);
        if (end == p) {
            return false;
        }
        p = end;
        // A comma is required between numbers but not after the last, and the text behind the last
        // number is not looked at.
        if (i + 1 < kLxToolsGlonassBiases) {
            if (*p != ',') {
                return false;
            }
            ++p;
        }
    }
    return true;
}

}  // namespace

// The table is static and constant: the pointer stays valid for the whole run and must not be
// freed.
const LxXmlName* LxToolsLxlTable(size_t* count) {
    *count = sizeof(kLxlAttributes) / sizeof(kLxlAttributes[0]);
    return kLxlAttributes;
}

// "LX_RF_UNKNOWN" and a name not in the table both give 0, so Attribute refuses them alike.
uint32_t LxToolsRfTypeOfName(const char* name) {
    return Lookup(kRfTypes, name, 0);
}

// Returns the index of the matching name. Index 0 is the unknown plan, so a failed search and that
// name look the same to the caller.
uint32_t LxToolsFreqPlanOfName(const char* name) {
    for (uint32_t code = 0; code < sizeof(kFreqPlans) / sizeof(kFreqPlans[0]); ++code) {
        if (strcmp(kFreqPlans[code], name) == 0) {
            return code;
        }
    }
    return 0;
}

uint32_t LxToolsLogPriMaskOfName(const char* name) {
    const uint32_t priority = Lookup(kLogPriorities, name, 7);
    // Sets the bits of the given priority and of all more urgent ones. LOG_ERR is 3, so (2 << 3) -
    // 1 = 0x0F, bits 0 to 3; priority 7 gives 0xFF. Shifting 2 rather than 1 is what includes the
    // priority's own bit.
    return (2u << priority) - 1u;
}

// Reads names separated by any characters other than letters, digits and underscores.
// "LOG_NMEA|LOG_DEV_NAV" has codes 16 and 96, so bits 2 and 12 make 0x1004. An unknown name adds
// nothing.
uint32_t LxToolsLogFacMaskOf(const char* list) {
    // Attribute refuses an empty value before it gets here, so this default does not come into
    // play for an empty LogFacMask attribute.
    if (list[0] == '\0') {
        return kLogFacDefault;
    }
    uint32_t mask = 0;
    const char* p = list;
    while (*p != '\0') {
        if (!IsNameChar(*p)) {
            ++p;
            continue;
        }
        const char* start = p;
        while (IsNameChar(*p)) {
            ++p;
        }
        const size_t length = static_cast<size_t>(p - start);
        uint32_t code = 0;
        if (Find(kLogFacilities, start, length, &code)) {
            // Codes go up to 248, which is bit 31, so the shifted 1 has to be unsigned.
            mask |= 1u << (code / 8);
        } else if (length == 16 && strncmp(start, "LOG_DEFAULT_FULL", length) == 0) {
            // The two default names stand for whole masks, not single codes, so they cannot be
            // table entries. They add to what the list has named so far.
            mask |= kLogFacDefaultFull;
        } else if (length == 11 && strncmp(start, "LOG_DEFAULT", length) == 0) {
            mask |= kLogFacDefault;
        }
    }
    return mask;
}

// Splits the list as LxToolsLogFacMaskOf does. "PSF_ENABLE_LSQ|PSF_HEX 0x40" gives 0x1000 | 0x40 =
// 0x1040.
uint32_t LxToolsPsfOf(const char* list) {
    uint32_t flags = 0;
    const char* p = list;
    while (*p != '\0') {
        if (!IsNameChar(*p)) {
            ++p;
            continue;
        }
        const char* start = p;
        while (IsNameChar(*p)) {
            ++p;
        }
        const size_t length = static_cast<size_t>(p - start);
        uint32_t code = 0;
        if (Find(kPsfNames, start, length, &code)) {
            flags |= code;
        } else if (length == 7 && strncmp(start, "PSF_HEX", length) == 0) {
            // The bits that follow, in the base their text gives.
            char* end = nullptr;
            // p is just behind the word PSF_HEX here. strtoul skips spaces but no other separator,
            // so after "PSF_HEX=" it finds no number and the scan goes on as for an unknown word.
            const unsigned long bits = strtoul(p, &end, 0);
            if (end != p) {
                flags |= static_cast<uint32_t>(bits);
                // Continues behind the number, so its digits are not scanned again as a name.
                p = end;
            }
        }
    }
    return flags;
}

uint32_t LxToolsRfAttOfName(const char* name) {
    return Lookup(kRfAttenuations, name, 0);
}

// Returns 0 when the value is taken and kXmlValueFailed when it is refused. Several settings
// accept unreadable text without an error and either keep the old field or store a default, so 0
// does not prove that the value was understood.
int LxToolsLxlHandler::Attribute(TSynLevel& parser, int id, const char* name, const char* value) {
    // Applies to all ids, including those whose value is otherwise ignored.
    if (value[0] == '\0') {
        parser.Report(-3, "token parameter %s failed\n", name);
        return kXmlValueFailed;
    }
    // Without a block the values are checked and dropped.
    LxToolsConfig scratch;
    // From here on the code writes through c, so the cases need no null checks and run the same
    // with or without a block.
    LxToolsConfig& c = config_ != nullptr ? *config_ : scratch;
    const bool is_true = IsTrue(value);
    // The higher base has to be tested first, because an ignore id is above the PSF base too.
    if (id >= kIgnoreBitBase) {
        // Another value does not clear the bit; an ignore bit once set by an attribute can be
        // cleared only through Additional.
        if (is_true) {
            c.ignoreFlags |= 1u << (id - kIgnoreBitBase);
        }
        return 0;
    }
    if (id >= kPsfBitBase) {
        const uint32_t bit = 1u << (id - kPsfBitBase);
        // Here a value other than "true" clears the bit, so it can undo a flag set by an earlier
        // attribute.
        c.psf = is_true ? (c.psf | bit) : (c.psf & ~bit);
        return 0;
    }
    switch (id) {
        case kRfType: {
            const uint32_t type = LxToolsRfTypeOfName(value);
            if (type == 0) {
                parser.Assert(__LINE__, "ASSERT(pLxlConfig->etRfType != LX_RF_UNKNOWN) failed\n");
                return kXmlValueFailed;
            }
            c.rfType = type;
            break;
        }
        case kFrqPlan: {
            const uint32_t plan = LxToolsFreqPlanOfName(value);
            if (plan == 0) {
                parser.Assert(__LINE__,
                              "ASSERT(pLxlConfig->etFreqPlan != FRQ_PLAN_UNKNOWN) failed\n");
                return kXmlValueFailed;
            }
            c.freqPlan = plan;
            break;
        }
        case kLogPriMask:
            c.logPriMask = LxToolsLogPriMaskOfName(value);
            break;
        case kLogFacMask:
            c.logFacMask = LxToolsLogFacMaskOf(value);
            break;
        case kAcceptedIgnored:
            break;
        case kRfAtt:
            c.rfAttenuationDb = LxToolsRfAttOfName(value);
            break;
        case kPmmPercent: {
            const int32_t percent = LxXmlLeadingInt32(value);
            // The limits are inclusive. The percentage is stored in tenths, so 75 becomes 750, and
            // the largest result, 900, fits the 16-bit field.
            if (percent < 30 || percent > 90) {
                parser.Assert(__LINE__, "ASSERT(0) failed\n");
                return kXmlValueFailed;
            }
            c.pmmPercentX10 = static_cast<uint16_t>(percent * 10);
            break;
        }
        case kPadNum:
            c.padNum = static_cast<uint8_t>(LxXmlLeadingInt32(value));
            break;
        case kPpsEnable:
            if (is_true) {
                c.ppsEnable = 1;
            }
            break;
        case kPpsOffsetMs: {
            // Multiplied in 64 bits and then limited to the 32-bit field: 2147 ms gives 2147000000
            // ns, while 2148 ms would exceed INT32_MAX and is stored as that. PpsOffsetNs writes
            // the same field, so the later of the two counts.
            const int64_t ns = static_cast<int64_t>(LxXmlLeadingInt32(value)) * 1000000;
            c.ppsOffsetNs = ns > INT32_MAX
                                ? INT32_MAX
                                : (ns < INT32_MIN ? INT32_MIN : static_cast<int32_t>(ns));
            break;
        }
        case kPpsOffsetNs:
            c.ppsOffsetNs = LxXmlLeadingInt32(value);
            break;
        case kPpsWidthNs:
            c.ppsWidthNs = static_cast<uint32_t>(LxXmlLeadingInt32(value));
            break;
        case kPpsMaxUncertaintyNs:
            c.ppsMaxUncertaintyNs = static_cast<uint32_t>(LxXmlLeadingInt32(value));
            break;
        case kPpsOscDriftPpb:
            c.ppsOscDriftPpb = static_cast<uint32_t>(LxXmlLeadingInt32(value));
            break;
        case kNvmemWritePeriodMs:
            c.nvmemWritePeriodMs = static_cast<uint32_t>(LxXmlLeadingInt32(value));
            break;
        case kCountInOffsetPpb:
            c.countInOffsetPpb = LxXmlLeadingInt32(value);
            break;
        case kBurstMode: {
            uint8_t first = 0;
            uint8_t second = 0;
            // Text that does not parse leaves all three burst fields alone and is still accepted.
            if (ParseBurstMode(value, &first, &second)) {
                c.burstFlag = 1;
                c.burstFirst = first;
                c.burstSecond = second;
            }
            break;
        }
        case kConfigParameters:
            // A name that is too long is dropped whole, not shortened, and the earlier one stays.
            if (strlen(value) <= kLxToolsConfigNameChars) {
                velmora::HalCopyText(c.configName, sizeof(c.configName), value);
            }
            break;
        case kDynMode:
            c.dynMode = Lookup(kDynModes, value, 0);
            break;
        case kXeoRuxeQatest:
            if (is_true) {
                c.xeoRuxeQaTest = 1;
            }
            break;
        case kPlatformSpecificFlag:
            // Replaces the whole word, so this attribute has to come before the single Psf ones if
            // their bits are to survive.
            c.psf = LxToolsPsfOf(value);
            break;
        case kPeriodicTimeOutSec:
            c.periodicTimeOutSec = static_cast<uint16_t>(LxXmlLeadingInt32(value));
            break;
        case kWait4UserTimeoutSeconds:
            c.wait4UserTimeoutMs = SecondsToMs(value);
            break;
        case kWarmStandbyTimeout1Seconds:
            c.warmStandbyMs[0] = SecondsToMs(value);
            break;
        case kWarmStandbyTimeout2Seconds:
            c.warmStandbyMs[1] = SecondsToMs(value);
            break;
        case kPsfSignalStrength:
            // Clears the three-bit field before setting it, so the old level cannot mix with the
            // new: a psf of 0x42 with "HIGH" becomes 0x41. An unknown name gives level 0. The next
            // two cases treat their own bits the same way.
            c.psf = (c.psf & ~0x7u) | Lookup(kSignalStrengths, value, 0);
            break;
        case kPsfClockVariationModel:
            c.psf = (c.psf & ~0x18u) | Lookup(kClockVariations, value, 0);
            break;
        case kPsfAnalogIfOutput:
            c.psf = (c.psf & ~0x300u) | Lookup(kAnalogIfOutputs, value, 0);
            break;
        case kPsfDisableClamping:
            if (is_true) {
                c.psf |= 0x80000u;
            }
            break;
        case kExtGlnsBias: {
            float biases[kLxToolsGlonassBiases] = {};
            // Unlike the burst and flow control settings, a list that does not parse is an error.
            // The local array keeps a half-read list out of the block.
            if (!ParseGlonassBiases(value, biases)) {
                parser.Assert(__LINE__, "ASSERT(!bError) failed\n");
                return kXmlValueFailed;
            }
            memcpy(c.extGlnsBias, biases, sizeof(biases));
            c.extGlnsBiasSet = 1;
            break;
        }
        case kFlowControl: {
            int32_t mode = 0;
            uint8_t xon = 0;
            uint8_t xoff = 0;
            if (ParseFlowControl(value, &mode, &xon, &xoff)) {
                c.flowControlMode = mode;
                c.flowControlXon = xon;
                c.flowControlXoff = xoff;
            }
            break;
        }
        case kDebugStrict:
            // Anything but "true" turns this off, as with the two settings below.
            c.debugStrict = is_true ? 1 : 0;
            break;
        case kAsicDacEnabled:
            c.asicDacEnabled = is_true ? 1 : 0;
            break;
        case kPrecTimerEnabled:
            c.precTimerEnabled = is_true ? 1 : 0;
            break;
        default:
            break;
    }
    return 0;
}

// Returns 0 for a name it knows, even without a block to write to, and 1 for one it does not. A
// name found by the first lookup never reaches the second.
int LxToolsLxlHandler::Additional(TSynLevel& /*parser*/, const char* name, const char* value) {
    const bool set = IsTrue(value);
    uint32_t bit = LxToolsIgnoreFlagOfName(name);
    if (bit != 0) {
        if (config_ != nullptr) {
            // Works in both directions: "true" sets the bit, any other value clears it.
            config_->ignoreFlags =
                set ? (config_->ignoreFlags | bit) : (config_->ignoreFlags & ~bit);
        }
        return 0;
    }
    bit = LxToolsAsstIgnoreFlagOfName(name);
    if (bit != 0) {
        if (config_ != nullptr) {
            // The mask can hold many bits, since the "all" names give every bit; one such word
            // sets or clears the whole of asstFlags.
            config_->asstFlags = set ? (config_->asstFlags | bit) : (config_->asstFlags & ~bit);
        }
        return 0;
    }
    return 1;
}

}  // namespace lxtools
