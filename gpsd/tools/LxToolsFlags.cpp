/*
 * Translates textual flag names into bit masks through two constant tables, one for ignore and
 * delete flags and one for assistance flags. Each public function checks the name's prefix, then
 * searches its table for an exact, case-sensitive match. An unknown name gives 0, so OR-ing the
 * result into a flag word changes nothing.
 */
#include "gpsd/tools/LxToolsFlags.h"

#include <cstring>

namespace lxtools {
namespace {

struct FlagName {
    const char* name;
    uint32_t bit;
};

// Different spellings may share a bit. The ignore flags use the low half of the word and the
// delete flags start at 0x10000, so both kinds fit in one value.
constexpr FlagName kIgnoreFlags[] = {
    {"ignore_pos", 0x1},
    {"IgnorePosition", 0x1},
    {"ignore_nav", 0x2},
    {"IgnoreNav", 0x2},
    {"ignore_time", 0x4},
    {"IgnoreTime", 0x4},
    {"ignore_ram_alm", 0x8},
    {"IgnoreRamAlm", 0x8},
    {"ignore_osc", 0x10},
    {"IgnoreOsc", 0x10},
    {"ignore_xeo", 0x20},
    {"IgnoreBadXeoList", 0x20},
    {"ignore_rom_alm", 0x40},
    {"IgnoreRomAlm", 0x40},
    {"ignore_iono", 0x80},
    {"IgnoreIono", 0x80},
    {"ignore_utc", 0x100},
    {"IgnoreUtc", 0x100},
    {"ignore_osc_if_bad_uid", 0x200},
    {"IgnoreOscIfBadUid", 0x200},
    {"ignore_eeim", 0x400},
    {"IgnoreEeim", 0x400},
    {"ignore_terrain", 0x800},
    {"IgnoreTerrain", 0x800},
    {"ignore_calibration", 0x1000},
    {"IgnoreCalibration", 0x1000},
    {"delete_pos", 0x10000},
    {"DeletePosition", 0x10000},
    {"delete_nav", 0x20000},
    {"DeleteNav", 0x20000},
    {"DeleteTime", 0x40000},
};

// These bits belong to a separate word: 0x1 means time here but position in the table above, so
// the two results must not be mixed.
constexpr FlagName kAsstIgnoreFlags[] = {
    {"asst_ignore_time", 0x1},         {"AsstIgnoreTime", 0x1},
    {"asst_ignore_precise_time", 0x2}, {"AsstIgnorePreciseTime", 0x2},
    {"asst_ignore_pos", 0x4},          {"AsstIgnorePosition", 0x4},
    {"asst_ignore_eph", 0x8},          {"AsstIgnoreEphemeris", 0x8},
    {"asst_ignore_glns_eph", 0x10},    {"AsstIgnoreGlonassEphemeris", 0x10},
    {"asst_ignore_alm", 0x20},         {"AsstIgnoreAlm", 0x20},
    {"asst_ignore_glns_alm", 0x40},    {"AsstIgnoreGlonassAlm", 0x40},
    {"asst_ignore_iono", 0x80},        {"AsstIgnoreIono", 0x80},
    {"asst_ignore_utc", 0x100},        {"AsstIgnoreUtc", 0x100},
    {"asst_ignore_acq", 0x200},        {"AsstIgnoreAcquisitionAssistance", 0x200},
    {"asst_ignore_rti", 0x400},        {"AsstIgnoreRti", 0x400},
    {"asst_ignore_sens", 0x800},       {"AsstIgnoreSensor", 0x800},
    {"asst_ignore_fix", 0x1000},       {"AsstIgnoreFix", 0x1000},
    {"asst_ignore_xeo", 0x2000},       {"AsstIgnoreXeo", 0x2000},
    {"asst_ignore_ruxe", 0x4000},      {"AsstIgnoreRuxe", 0x4000},
    {"asst_ignore_all", 0xFFFFFFFFu},  {"AsstIgnoreAll", 0xFFFFFFFFu},
};

bool StartsWith(const char* name, const char* prefix) {
    return strncmp(name, prefix, strlen(prefix)) == 0;
}

// N is deduced from the array, so a table can grow without a separate count.
template <size_t N>
uint32_t Lookup(const FlagName (&table)[N], const char* name) {
    for (const FlagName& flag : table) {
        if (strcmp(flag.name, name) == 0) {
            return flag.bit;
        }
    }
    return 0;
}

}  // namespace

uint32_t LxToolsIgnoreFlagOfName(const char* name) {
    // A new table entry needs one of these prefixes, or it would never be found. The prefix alone
    // is not enough: "ignore_position" passes here but matches no entry and yields 0.
    if (!StartsWith(name, "ignore_") && !StartsWith(name, "Ignore") &&
        !StartsWith(name, "delete_") && !StartsWith(name, "Delete")) {
        return 0;
    }
    return Lookup(kIgnoreFlags, name);
}

uint32_t LxToolsAsstIgnoreFlagOfName(const char* name) {
    // The same rule applies to additions here. The name must not be null, since the comparison
    // reads it at once.
    if (!StartsWith(name, "asst_") && !StartsWith(name, "AsstIgnore")) {
        return 0;
    }
    return Lookup(kAsstIgnoreFlags, name);
}

}  // namespace lxtools
