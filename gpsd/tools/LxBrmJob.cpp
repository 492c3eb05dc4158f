/*
 * Builds a job record from the XML elements of a job. The parser reports element starts and ends
 * to Element, which passes them to the method for their group; that method reads the attributes
 * through a small handler object, which checks each value and writes it into the record. A task
 * reads its attributes at its start tag and is counted at its end tag, while the elements inside
 * it read theirs at the end tag. Requests and assistance are written to the entry at the current
 * count, and as a rule the count grows only after a clean read, so a rejected entry is overwritten
 * by the next one.
 */
#include "gpsd/tools/LxBrmJob.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "gpsd/tools/LxToolsFlags.h"

namespace lxtools {
namespace {

// Takes the length from the array type, so the tables can grow without a separate count, and a
// plain pointer does not compile.
template <typename T, size_t N>
constexpr size_t CountOf(const T (&)[N]) {
    return N;
}

// strncpy writes no terminator when the text fills the buffer, so the last byte is set by hand:
// with size 4, "abcdef" becomes "abc". Too long a text is cut without a report. `size` must be at
// least 1.
void CopyText(char* out, size_t size, const char* value) {
    strncpy(out, value, size - 1);
    out[size - 1] = '\0';
}

// The whole text has to be a number: "12.5" passes, while "12x" and empty text fail and leave *out
// as it was. Leading blanks are accepted, because strtod skips them.
bool ParseDouble(const char* text, double* out) {
    char* end = nullptr;
    const double v = strtod(text, &end);
    if (end == text || *end != '\0') {
        return false;
    }
    *out = v;
    return true;
}

// Id 0 is the job's text id; any other id is read as the loop count. `record` has to be set before
// the handler is used, which JobAttributes does.
class JobAttributesHandler : public ILxXmlAttributes {
  public:
    LxBrmJobRecord* record = nullptr;
    int Attribute(TSynLevel& parser, int id, const char* name, const char* value) override {
        if (id == 0) {
            CopyText(record->id, sizeof(record->id), value);
            return 0;
        }
        int32_t n = 0;
        if (!LxXmlParseInt32(value, &n)) {
            parser.Report(-3, "token parameter %s failed\n", name);
            return kXmlValueFailed;
        }
        record->loops = n;
        return 0;
    }
};
JobAttributesHandler g_jobAttributes;

// Several spellings share one id, and the handlers decide by the id alone. A new spelling
// therefore needs just a row here, a new meaning also a branch in the handler. The other attribute
// tables work the same way.
constexpr LxXmlName kTaskAttributes[] = {{"Id", 0},
                                         {"id", 0},
                                         {"Repeat", 1},
                                         {"repeat", 1},
                                         {"EnableRandomSleepBetweenIterations", 2},
                                         {"RandomSleepSecondsBetweenIterations", 3}};

// Two attributes feed randomSleep: the switch stores 32 when true and changes nothing when false,
// the seconds value stores 0 to 3600. Whichever is handled last wins, so the switch as true
// followed by seconds of 0 ends with 0. StartTask tests the field only for being nonzero.
class TaskAttributes : public ILxXmlAttributes {
  public:
    explicit TaskAttributes(LxBrmTask& task) : task_(task) {}
    int Attribute(TSynLevel& parser, int id, const char* name, const char* value) override {
        if (id == 0) {
            CopyText(task_.id, sizeof(task_.id), value);
            return 0;
        }
        if (id == 2) {
            bool on = false;
            if (!LxXmlParseBool(value, &on)) {
                parser.Report(-3, "token parameter %s failed\n", name);
                return kXmlValueFailed;
            }
            if (on) {
                task_.randomSleep = 32;
            }
            return 0;
        }
        int32_t n = 0;
        if (!LxXmlParseInt32(value, &n)) {
            parser.Report(-3, "token parameter %s failed\n", name);
            return kXmlValueFailed;
        }
        if (id == 1) {
            task_.repeat = n;
            return 0;
        }
        if (n < 0 || n > 3600) {
            // Longer than an hour between iterations is a typing slip.
            task_.randomSleep = 0;
            parser.Report(-12, "Task missed attrib value");
            return -12;
        }
        task_.randomSleep = static_cast<uint32_t>(n);
        return 0;
    }

  private:
    LxBrmTask& task_;
};

// The ids 0 to 4 are indexes into the field list in AsstAttributes, so both have to keep the same
// order; 5 is the age.
constexpr LxXmlName kPosAttributes[] = {{"Lat", 0},    {"Lon", 1},    {"Alt", 2},
                                        {"HorAcc", 3}, {"VerAcc", 4}, {"AgeSec", 5}};
constexpr LxXmlName kGpsTimeAttributes[] = {{"WeekNum", 0}, {"TowMs", 1}};
constexpr LxXmlName kTimeAttributes[] = {{"Week", 0}, {"week", 0}, {"Tow", 1}, {"tow", 1}};
constexpr LxXmlName kFreqAttributes[] = {{"OffsetPpb", 0},      {"offst_ppb", 0},
                                         {"UncertaintyPpb", 1}, {"unc_ppb", 1},
                                         {"OffsetAgeSec", 2},   {"offst_age_sec", 2}};

// Serves position, time and frequency elements; element_ selects the meaning of the ids, which
// start at 0 in each table. Values are read as doubles throughout, so the integer fields drop a
// fraction: an AgeSec of 2.9 is stored as 2.
class AsstAttributes : public ILxXmlAttributes {
  public:
    AsstAttributes(LxBrmAsst& entry, int element) : entry_(entry), element_(element) {}
    int Attribute(TSynLevel& parser, int id, const char* name, const char* value) override {
        double d = 0;
        if (!ParseDouble(value, &d)) {
            parser.Report(-3, "token parameter %s failed\n", name);
            return kXmlValueFailed;
        }
        switch (element_) {
            case kXmlPos:
            case kXmlPosition: {
                double* fields[] = {&entry_.lat, &entry_.lon, &entry_.alt, &entry_.horAcc,
                                    &entry_.verAcc};
                if (id < 5) {
                    *fields[id] = d;
                } else {
                    entry_.ageSec = static_cast<int32_t>(d);
                }
                break;
            }
            case kXmlGpsTime:
            case kXmlTime:
                // Week and time of week are unsigned, and converting a negative double to an
                // unsigned type is undefined, so negatives are refused before the casts.
                if (d < 0) {
                    parser.Report(-3, "token parameter %s failed\n", name);
                    return kXmlValueFailed;
                }
                if (id == 0) {
                    entry_.week = static_cast<uint16_t>(d);
                } else {
                    entry_.towMs = static_cast<uint32_t>(d);
                }
                break;
            default:
                if (id == 0) {
                    entry_.freqOffsetPpb = static_cast<int32_t>(d);
                    entry_.freqSource = 4;
                } else if (id == 1) {
                    entry_.freqUncPpb = static_cast<uint16_t>(d);
                } else {
                    if (d < 0) {
                        parser.Report(-2, "Field \"offst_age_sec\" is negative");
                        return -2;
                    }
                    entry_.freqAgeSec = static_cast<int32_t>(d);
                }
                break;
        }
        return 0;
    }

  private:
    LxBrmAsst& entry_;
    int element_;
};

constexpr LxXmlName kAidMaskAttributes[] = {{"BE", 0},   {"ALM", 1}, {"Xeo", 2},
                                            {"Ruxe", 3}, {"CAL", 4}, {"MEAS", 5}};

// The attribute id is the index of the list it fills, and the test keeps an id beyond the array
// from writing past it. LxBrmFillAidList sets the entries and their count but not `kind`, which is
// therefore set here.
class AidMaskAttributes : public ILxXmlAttributes {
  public:
    explicit AidMaskAttributes(LxToolsAidMaskArea& area) : area_(area) {}
    int Attribute(TSynLevel& /*parser*/, int id, const char* /*name*/, const char* value) override {
        if (id >= static_cast<int>(kLxToolsAidLists)) {
            return kXmlValueFailed;
        }
        LxToolsAidList& list = area_.lists[id];
        LxBrmFillAidList(value, list);
        list.kind = static_cast<uint32_t>(id);
        return 0;
    }

  private:
    LxToolsAidMaskArea& area_;
};

// Startup names: flags set their bit when true; the others carry a value.
// Ids of the valued names lie above every flag bit.
enum StartupValue : int { kRtcError = 0x1000000, kPosError, kPosAge, kOscOffset, kOscAge, kOscUnc };
// For a flag the id is the bit itself: IgnoreTime set to true ORs 0x4 into startupFlags. A new
// flag bit has to stay below 0x1000000, where the ids of the valued names begin.
constexpr LxXmlName kStartupAttributes[] = {
    {"IgnorePosition", 0x1},
    {"ignore_pos", 0x1},
    {"IgnoreNav", 0x2},
    {"ignore_nav", 0x2},
    {"IgnoreTime", 0x4},
    {"ignore_time", 0x4},
    {"IgnoreRamAlm", 0x8},
    {"ignore_ram_alm", 0x8},
    {"IgnoreOsc", 0x10},
    {"ignore_osc", 0x10},
    {"IgnoreBadXeoList", 0x20},
    {"ignore_xeo", 0x20},
    {"IgnoreRomAlm", 0x40},
    {"ignore_rom_alm", 0x40},
    {"IgnoreIono", 0x80},
    {"ignore_iono", 0x80},
    {"IgnoreUtc", 0x100},
    {"ignore_utc", 0x100},
    {"RtcErrorMs", kRtcError},
    {"rtc_error_ms", kRtcError},
    {"PositionError", kPosError},
    {"pos_error", kPosError},
    {"IgnoreTerrain", 0x800},
    {"ignore_terrain", 0x800},
    {"PositionAgeSec", kPosAge},
    {"pos_age_sec", kPosAge},
    {"IgnoreOscIfBadUid", 0x200},
    {"ignore_osc_if_bad_uid", 0x200},
    {"OscOffsetPpb", kOscOffset},
    {"osc_offset_ppb", kOscOffset},
    {"OscAgeSec", kOscAge},
    {"osc_age_sec", kOscAge},
    {"OscUncPpb", kOscUnc},
    {"osc_unc_ppb", kOscUnc},
    {"IgnoreCalibration", 0x1000},
    {"ignore_calibration", 0x1000},
    {"IgnoreEeim", 0x400},
    {"ignore_eeim", 0x400},
    {"DeletePosition", 0x10000},
    {"delete_pos", 0x10000},
    {"DeleteNav", 0x20000},
    {"delete_nav", 0x20000},
};

// Only the word "true", in any letter case, sets a flag. Other text leaves the flag as it was and
// does not clear it, so several attributes add up in startupFlags. PositionError is tested before
// the number is parsed because it too takes a truth value and is stored as 1 or 0.
class StartupAttributes : public ILxXmlAttributes {
  public:
    explicit StartupAttributes(LxToolsStartupAiding& block) : block_(block) {}
    int Attribute(TSynLevel& parser, int id, const char* name, const char* value) override {
        const bool on = strcasecmp(value, "true") == 0;
        if (id < kRtcError) {
            if (on) {
                block_.startupFlags |= static_cast<uint32_t>(id);
            }
            return 0;
        }
        if (id == kPosError) {
            block_.posError = on ? 1 : 0;
            return 0;
        }
        int32_t n = 0;
        if (!LxXmlParseInt32(value, &n)) {
            parser.Report(-3, "token parameter %s failed\n", name);
            return kXmlValueFailed;
        }
        switch (id) {
            case kRtcError:
                block_.rtcErrorMs = static_cast<uint32_t>(n);
                break;
            case kPosAge:
                block_.posAgeSec = static_cast<uint32_t>(n);
                break;
            case kOscOffset:
                block_.oscOffsetPpb = n;
                break;
            case kOscAge:
                block_.oscAgeSec = static_cast<uint32_t>(n);
                break;
            default:
                block_.oscUncertaintyPpb = static_cast<uint32_t>(n);
                break;
        }
        return 0;
    }
    // Other flag names of the ignore/delete table.
    int Additional(TSynLevel& /*parser*/, const char* name, const char* value) override {
        // Gets names that kStartupAttributes does not list. A zero bit means the name is unknown,
        // answered with 1 rather than a negative code, since StartupElement passes on only
        // negative results as errors.
        const uint32_t bit = LxToolsIgnoreFlagOfName(name);
        if (bit == 0) {
            return 1;
        }
        if (strcasecmp(value, "true") == 0) {
            block_.startupFlags |= bit;
        }
        return 0;
    }

  private:
    LxToolsStartupAiding& block_;
};

constexpr LxXmlName kFarStartAttributes[] = {
    {"Enabled", 0},
    {"enabled", 0},
    {"TrustPositionForSec", 1},
    {"trust_pos_for_sec", 1},
    {"ClearPositionAfterSec", 2},
    {"clear_pos_after_sec", 2},
    {"TestPeriodSec", 3},
    {"period_in_sec", 3},
    {"TestDurationSec", 4},
    {"duration_in_sec", 4},
};

// The ids 0 to 4 index the five values directly, so an id above 4 in the table would write past
// the array. Value 0 is inverted: "true" or "1" stores 0, and other text stores 1.
class FarStartAttributes : public ILxXmlAttributes {
  public:
    explicit FarStartAttributes(uint32_t (&values)[5]) : values_(values) {}
    int Attribute(TSynLevel& parser, int id, const char* name, const char* value) override {
        if (id == 0) {
            // Flag 0 enables far start.
            values_[0] = (strcmp(value, "true") == 0 || strcmp(value, "1") == 0) ? 0 : 1;
            return 0;
        }
        int32_t n = 0;
        if (!LxXmlParseInt32(value, &n) || n < 0) {
            parser.Report(-3, "token parameter %s failed\n", name);
            return kXmlValueFailed;
        }
        values_[id] = static_cast<uint32_t>(n);
        return 0;
    }

  private:
    uint32_t (&values_)[5];
};

// The order matters: the ids from kPtTxPackets to kPtPattern map to p.p[0] to p.p[5] by
// subtraction, so a name put between them would shift the ones after it.
enum PlatformAttr : int {
    kPtType,
    kPtTestId,
    kPtTxPackets,
    kPtRxPackets,
    kPtTxLength,
    kPtRxLength,
    kPtPatternId,
    kPtPattern,
    kPtAll,
    kPtDuration,
};

// Numbers are read with base 0, so "0x10" gives 16, "010" gives 8 and "10" gives ten. kPtDuration
// has no name in the table; RequestAttributes maps the common duration attribute to it.
class PlatformAttributes : public ILxXmlAttributes {
  public:
    explicit PlatformAttributes(LxBrmRequest& req) : req_(req) {}
    int Attribute(TSynLevel& parser, int id, const char* name, const char* value) override {
        LxPlatformTestParams& p = req_.platform;
        if (id == kPtType) {
            if (strcmp(value, "SerialStressTest") != 0) {
                parser.Report(-3, "token parameter %s failed\n", name);
                return -3;
            }
            p.testNumber = 1;
            return 0;
        }
        if (id == kPtAll) {
            // Integers from the TX-packets field on, at most six.
            const char* cursor = value;
            // "10,0x20" sets p.p[0] to 10 and p.p[1] to 32 and leaves the other values alone. A
            // trailing comma is accepted, since the loop then meets the end of the text, and a
            // seventh number is not read. When an item is malformed, the ones before it are
            // already stored.
            for (int i = 0; i < 6 && *cursor != '\0'; ++i) {
                char* end = nullptr;
                const long n = strtol(cursor, &end, 0);
                if (end == cursor || (*end != ',' && *end != '\0')) {
                    parser.Report(-3, "token parameter %s failed\n", name);
                    return kXmlValueFailed;
                }
                p.p[i] = static_cast<int32_t>(n);
                cursor = *end == ',' ? end + 1 : end;
            }
            return 0;
        }
        char* end = nullptr;
        const long n = strtol(value, &end, 0);
        if (end == value || *end != '\0') {
            parser.Report(-3, "token parameter %s failed\n", name);
            return kXmlValueFailed;
        }
        switch (id) {
            case kPtTestId:
                p.testNumber = static_cast<uint32_t>(n);
                break;
            case kPtDuration:
                req_.duration = static_cast<int32_t>(n);
                break;
            default:
                p.p[id - kPtTxPackets] = static_cast<int32_t>(n);
                break;
        }
        return 0;
    }

  private:
    LxBrmRequest& req_;
};

enum ReqAttr : int {
    kTimeout,
    kAcc,
    kPrn,
    kItems,
    kMode,
    kPeriod,
    kFixCount,
    kValidFixes,
    kDurationSec,
    kAvgInt,
    kGsvRate,
    kPeriodicTimeOut,
    kPreferCoarse,
    kAge,
    kData,
    kInitFreq,
    kEndFreq,
    kStepFreq,
    kAcqTime,
    kBand,
    kFcn,
    kFenceLat,
    kFenceLon,
    kFenceRadius,
    kRbw,
    kVbw,
    kCoh,
    kNcoh,
};
// The platform test's own names follow from here.
constexpr int kPlatformBase = 1000;

constexpr LxXmlName kReqAttributes[] = {
    {"Timeout", kTimeout},
    {"timeout", kTimeout},
    {"AccuracyMask", kAcc},
    {"acc", kAcc},
    {"Prn", kPrn},
    {"PRN", kPrn},
    {"FactoryTestItems", kItems},
    {"LX_FACT_TEST_ITEMS", kItems},
    {"FactoryTestMode", kMode},
    {"LX_FACT_TEST_MODE", kMode},
    {"Period", kPeriod},
    {"period", kPeriod},
    {"FixCount", kFixCount},
    {"fixcount", kFixCount},
    {"ValidFixes", kValidFixes},
    {"validfix", kValidFixes},
    {"DurationSec", kDurationSec},
    {"duration_sec", kDurationSec},
    {"AveragingIntervalSec", kAvgInt},
    {"avg_int_sec", kAvgInt},
    {"GsvRate", kGsvRate},
    {"gsv_rate", kGsvRate},
    {"PeriodicTimeOutSec", kPeriodicTimeOut},
    {"PreferCoarseTime", kPreferCoarse},
    {"prefer_coarse_time", kPreferCoarse},
    {"Age", kAge},
    {"age", kAge},
    {"Data", kData},
    {"data", kData},
    {"InitL1OffsetHz", kInitFreq},
    {"init_freq", kInitFreq},
    {"EndL1OffsetHz", kEndFreq},
    {"end_freq", kEndFreq},
    {"StepFreqHz", kStepFreq},
    {"step_freq", kStepFreq},
    {"AcquisitionTimeUs", kAcqTime},
    {"acq_time_us", kAcqTime},
    {"Band", kBand},
    {"band", kBand},
    {"Fcn", kFcn},
    {"FCN", kFcn},
    {"FenceLatitude", kFenceLat},
    {"FenceLongitude", kFenceLon},
    {"FenceRadius", kFenceRadius},
    {"ResolutionBandwidthHz", kRbw},
    {"VideoBandwidthHz", kVbw},
    {"CoherentMs", kCoh},
    {"NoncoherentCount", kNcoh},
    {"Type", kPlatformBase + kPtType},
    {"TestIdHex", kPlatformBase + kPtTestId},
    {"TxPacketsPerSecond", kPlatformBase + kPtTxPackets},
    {"RxPacketsPerSecond", kPlatformBase + kPtRxPackets},
    {"TxLength", kPlatformBase + kPtTxLength},
    {"RxLength", kPlatformBase + kPtRxLength},
    {"PatternId", kPlatformBase + kPtPatternId},
    {"Pattern", kPlatformBase + kPtPattern},
    {"AllParameters", kPlatformBase + kPtAll},
};

struct NameValue {
    const char* name;
    int32_t value;
};
constexpr NameValue kDataNames[] = {
    {"LX_GPS_DATA_NAV", 1},   {"LX_GPS_DATA_ALM", 2},       {"LX_GPS_DATA_TIME", 4},
    {"LX_GPS_DATA_POS", 8},   {"LX_GPS_DATA_IONO", 16},     {"LX_GPS_DATA_UTC", 32},
    {"LX_SBAS_DATA_ALM", 64}, {"LX_GLONASS_DATA_ALM", 128}, {"LX_QZSS_DATA_ALM", 0x100},
};
constexpr NameValue kItemNames[] = {{"LX_FACT_TEST_CW", 0},
                                    {"LX_FACT_TEST_CN0", 1},
                                    {"LX_FACT_TEST_FRQ", 2},
                                    {"LX_FACT_TEST_WER", 3},
                                    {"LX_FACT_TEST_ACQ", 4}};

// Splits the text at any of the separators and ORs the bits of the known names:
// "LX_GPS_DATA_NAV|LX_GPS_DATA_POS" gives 1 | 8 = 9. Unknown words and words of 64 or more
// characters add nothing, so a text with no known name gives 0, while empty text gives -1, every
// bit set. Doubled separators produce words of length 0, which are skipped.
int32_t DataMask(const char* text) {
    if (text[0] == '\0') {
        return -1;
    }
    int32_t mask = 0;
    char word[64];
    const char* p = text;
    while (*p != '\0') {
        size_t n = strcspn(p, " |,+;");
        if (n > 0 && n < sizeof(word)) {
            memcpy(word, p, n);
            word[n] = '\0';
            for (const NameValue& entry : kDataNames) {
                if (strcmp(entry.name, word) == 0) {
                    mask |= entry.value;
                }
            }
        }
        p += n;
        if (*p != '\0') {
            ++p;
        }
    }
    return mask;
}

// One handler and one table serve the request elements other than the benchmark, so the request
// type decides which attributes apply. Some that do not fit the type, such as FixCount or
// AccuracyMask, are accepted and ignored; others, such as Prn or Period, fail the request. The
// request must have its type set by RequestDefaults before attributes are read.
class RequestAttributes : public ILxXmlAttributes {
  public:
    explicit RequestAttributes(LxBrmRequest& req) : req_(req) {}
    int Attribute(TSynLevel& parser, int id, const char* name, const char* value) override {
        const int type = req_.type;
        // The base is taken off before the call: TxLength arrives as 1004, becomes kPtTxLength = 4
        // and ends up in p.p[2]. An ordinary name other than the duration fails in a platform
        // test, and a platform name fails in the other types.
        if (id >= kPlatformBase || type == 10) {
            // A platform test takes only its own names and the duration.
            if (type != 10) {
                return kXmlValueFailed;
            }
            if (id == kDurationSec) {
                id = kPlatformBase + kPtDuration;
            } else if (id < kPlatformBase) {
                return kXmlValueFailed;
            }
            PlatformAttributes platform(req_);
            return platform.Attribute(parser, id - kPlatformBase, name, value);
        }
        auto only = [&](bool accepted) { return accepted; };
        double d = 0;
        int32_t n = 0;
        // Tried up front but judged only after the first switch, because the attributes handled
        // there take names, truth values or fractions and would fail as integers.
        const bool isNumber = LxXmlParseInt32(value, &n);
        switch (id) {
            case kFenceLat:
            case kFenceLon:
            case kFenceRadius:
                if (type != 11) {
                    return 0;
                }
                if (!ParseDouble(value, &d)) {
                    return Failed(parser, name);
                }
                (id == kFenceLat ? req_.fenceLat
                                 : (id == kFenceLon ? req_.fenceLon : req_.fenceRadius)) = d;
                return 0;
            case kItems:
                if (type != 5) {
                    return kXmlValueFailed;
                }
                // An unknown item name is no error: it leaves 3, the value of LX_FACT_TEST_WER and
                // also the default.
                req_.items = 3;
                for (const NameValue& entry : kItemNames) {
                    if (strcmp(entry.name, value) == 0) {
                        req_.items = entry.value;
                    }
                }
                return 0;
            case kMode:
                if (type != 5) {
                    return kXmlValueFailed;
                }
                req_.mode = strcmp(value, "LX_FACT_TEST_ONCE") == 0 ? 0 : 1;
                return 0;
            case kBand:
                if (type != 9) {
                    return kXmlValueFailed;
                }
                req_.gpsBand = strcmp(value, "LX_FACT_TEST_BAND_GLONASS") == 0 ? 0 : 1;
                return 0;
            case kData:
                if (type != 7) {
                    return kXmlValueFailed;
                }
                req_.dataMask = DataMask(value);
                return 0;
            case kPreferCoarse: {
                if (type != 2 && type != 3) {
                    return 0;
                }
                bool on = false;
                if (!LxXmlParseBool(value, &on)) {
                    return Failed(parser, name);
                }
                req_.preferCoarseTime = on ? 1 : 0;
                return 0;
            }
            default:
                break;
        }
        if (!isNumber) {
            return Failed(parser, name);
        }
        switch (id) {
            case kTimeout:
                // Timeout goes to a different field by type. With "30", a periodic position
                // request gets timeOutSec 30; the other types get duration 30, which
                // SingleTimeoutSec in the runner prefers for single requests. There DurationSec
                // writes the same field, so the later of the two counts.
                if (type == 0) {
                    req_.timeOutSec = static_cast<uint16_t>(n);
                } else {
                    req_.duration = n;
                }
                return 0;
            case kAcc:
                if (type >= 0 && type <= 3) {
                    req_.accuracy = n;
                }
                return 0;
            case kPrn:
                // The comma operator stores the value and yields 0 for success. The lines below
                // use the same form, so a type that does not fit returns the failure without
                // touching the field.
                return only(type == 5) ? (req_.prn = static_cast<uint16_t>(n), 0) : kXmlValueFailed;
            case kFcn:
                return type == 5 ? (req_.fcn = static_cast<int16_t>(n), 0) : kXmlValueFailed;
            case kAvgInt:
                return type == 5 ? (req_.avgIntervalSec = static_cast<uint16_t>(n), 0)
                                 : kXmlValueFailed;
            case kPeriod:
                return (type == 0 || type == 3) ? (req_.periodMs = static_cast<uint32_t>(n), 0)
                                                : kXmlValueFailed;
            case kFixCount:
                if (type == 0 || type == 3) {
                    req_.fixCount = n;
                }
                return 0;
            case kValidFixes:
                if (type == 0 || type == 3) {
                    req_.validFixes = n;
                }
                return 0;
            case kDurationSec:
                req_.duration = n;
                return 0;
            case kGsvRate:
                req_.gsvRate = static_cast<uint16_t>(n);
                return 0;
            case kPeriodicTimeOut:
                return type == 0 ? (req_.timeOutSec = static_cast<uint16_t>(n), 0)
                                 : kXmlValueFailed;
            case kAge:
                return type == 1 ? (req_.age = static_cast<uint16_t>(n), 0) : kXmlValueFailed;
            case kInitFreq:
                return type == 9 ? (req_.startHz = n, 0) : kXmlValueFailed;
            case kEndFreq:
                return type == 9 ? (req_.endHz = n, 0) : kXmlValueFailed;
            case kStepFreq:
                if (type != 9) {
                    return kXmlValueFailed;
                }
                req_.stepHz = static_cast<uint32_t>(n);
                // Remembers that the job named a step itself, so that ScanTiming does not replace
                // it with the one it derives.
                req_.stepSet = true;
                return 0;
            default:
                break;
        }
        // What is left here are the five timing attributes of the frequency scan, which ScanTiming
        // combines into one word.
        if (type != 9) {
            return kXmlValueFailed;
        }
        return ScanTiming(parser, id, n);
    }

  private:
    int Failed(TSynLevel& parser, const char* name) {
        parser.Report(-3, "token parameter %s failed\n", name);
        return kXmlValueFailed;
    }

    // cohNcoh packs two numbers as coh * 1000 + ncoh, so the default 1010 stands for coh 1 and
    // ncoh 10. Each attribute unpacks the word, changes its part and stores it again only if coh
    // is within 1 to 20 and ncoh within 1 to 128; a refused value leaves the word as it was.
    // AcquisitionTimeUs sets both parts, since it is split the same way: 10020 gives 10 and 20.
    int ScanTiming(TSynLevel& parser, int id, int32_t n) {
        int64_t coh = req_.cohNcoh / 1000;
        int64_t ncoh = req_.cohNcoh % 1000;
        const char* message = "";
        switch (id) {
            case kAcqTime:
                coh = n / 1000;
                ncoh = n % 1000;
                message = "SPA IntSec out of range";
                break;
            case kRbw:
                // The bandwidth becomes coh by division: 100 gives 1000 / 100 = 10. Once
                // VideoBandwidthHz has been read this is refused, because ncoh was computed from
                // the coh of that moment and would no longer match.
                if (req_.vbwSet) {
                    parser.Report(-5, "SPA RBW must come before VBW");
                    return -5;
                }
                coh = n > 0 ? 1000 / n : 0;
                message = "SPA RBW out of range";
                break;
            case kVbw:
                // With coh 10, a value of 5 gives 1000 / 5 / 10 = 20. A value of 0 gives 0, which
                // the range test below refuses, so there is no division by zero.
                ncoh = (n > 0 && coh > 0) ? 1000 / n / coh : 0;
                req_.vbwSet = true;
                message = "SPA VBW out of range";
                break;
            case kCoh:
                if (req_.vbwSet) {
                    parser.Report(-5, "SPA coh must come before VBW");
                    return -5;
                }
                coh = n;
                message = "SPA coh out of range";
                break;
            default:
                ncoh = n;
                message = "SPA ncoh out of range";
                break;
        }
        if (n < 0 || coh < 1 || coh > 20 || ncoh < 1 || ncoh > 128) {
            parser.Report(-5, "%s", message);
            return -5;
        }
        req_.cohNcoh = static_cast<uint32_t>(coh * 1000 + ncoh);
        if (!req_.stepSet) {
            // 1000 / coh rounded to the nearest integer by adding half the divisor first: coh 7
            // gives (1000 + 3) / 7 = 143. The range test above has made sure that coh is at least
            // 1.
            req_.stepHz = static_cast<uint32_t>((1000 + coh / 2) / coh);
        }
        return 0;
    }

    LxBrmRequest& req_;
};

// Accepts whatever attributes a benchmark request carries, listed or not, so that none of them can
// fail the element.
class IgnoreAll : public ILxXmlAttributes {
  public:
    int Attribute(TSynLevel&, int, const char*, const char*) override { return 0; }
    int Additional(TSynLevel&, const char*, const char*) override { return 0; }
};

// These numbers go into the record's type, which the runner hands to its request factory, so they
// have to agree with the kIrm constants there; 8 is the benchmark that Process runs itself. The -1
// for other elements also tells Element that an element is no request.
int RequestType(int element) {
    switch (element) {
        case kXmlReqPos:
            return 0;
        case kXmlReqPosSingle:
            return 1;
        case kXmlReqMeasSingle:
            return 2;
        case kXmlReqMeas:
            return 3;
        case kXmlReqCntin:
            return 4;
        case kXmlReqFtest:
            return 5;
        case kXmlReqAsst:
            return 6;
        case kXmlReqLxlData:
            return 7;
        case kXmlReqBench:
            return 8;
        case kXmlReqFreqScan:
            return 9;
        case kXmlReqPlatformTest:
            return 10;
        case kXmlReqGeofence:
            return 11;
        case kXmlReqBreadcrumb:
            return 12;
        default:
            return -1;
    }
}

// Clears the entry first, because a rejected request may have left values in it. The periodic
// time-out is taken from the config at load time, so a later change of the config does not reach a
// loaded job. For the scan, the step of 1000 fits the default cohNcoh of 1010: coh 1 gives 1000 /
// 1.
void RequestDefaults(LxBrmRequest& r, int type) {
    r = LxBrmRequest{};
    r.type = type;
    switch (type) {
        case 0:
            r.periodMs = 1000;
            r.timeOutSec = LxToolsGetConfig().periodicTimeOutSec;
            r.accuracy = -1;
            break;
        case 1:
        case 2:
            r.accuracy = 50;
            break;
        case 3:
            r.periodMs = 1000;
            r.accuracy = 65535;
            r.validFixes = 50;
            break;
        case 5:
            r.prn = 27;
            r.fcn = -8;
            r.items = 3;
            r.mode = 1;
            r.avgIntervalSec = 10;
            break;
        case 9:
            r.startHz = -3000000;
            r.endHz = 3000000;
            r.stepHz = 1000;
            r.cohNcoh = 1010;
            r.gpsBand = 1;
            break;
        default:
            break;
    }
}

}  // namespace

// "GPS=1,5;GLONASS=*" yields the pairs (0,1), (0,5) and (2,1) to (2,24), 26 entries. The sections
// are looked up by key, so the entries come in the order of kSections whatever the order in the
// text. A missing section adds nothing, and entries beyond kLxToolsAidEntries are dropped without
// a report.
void LxBrmFillAidList(const char* text, LxToolsAidList& list) {
    struct Section {
        const char* key;
        uint8_t code;
        int count;
    };
    static constexpr Section kSections[] = {
        {"GPS=", 0, 32}, {"GLONASS=", 2, 24}, {"SBAS=", 1, 19}, {"QZSS=", 3, 5}};
    list.count = 0;
    auto add = [&list](uint8_t code, int number) {
        if (list.count < kLxToolsAidEntries) {
            list.entries[list.count][0] = code;
            list.entries[list.count][1] = static_cast<uint8_t>(number);
            ++list.count;
        }
    };
    for (const Section& section : kSections) {
        const char* start = strstr(text, section.key);
        if (start == nullptr) {
            continue;
        }
        start += strlen(section.key);
        // A section ends at the next semicolon or at the end of the text. Without this bound, the
        // comma search would run into the numbers of the following section.
        const char* end = strchr(start, ';');
        if (end == nullptr) {
            end = start + strlen(start);
        }
        const char* p = start;
        while (p < end) {
            const char* comma =
                static_cast<const char*>(memchr(p, ',', static_cast<size_t>(end - p)));
            const char* itemEnd = comma != nullptr ? comma : end;
            if (itemEnd - p == 1 && *p == '*') {
                for (int n = 1; n <= section.count; ++n) {
                    add(section.code, n);
                }
            } else {
                // The item is not terminated in the text, so it is copied to a zeroed buffer
                // before parsing. Items that are empty, longer than 15 characters, not a number or
                // outside 1 to 32 are skipped, and the rest of the section is still read.
                char number[16] = "";
                const size_t len = static_cast<size_t>(itemEnd - p);
                if (len > 0 && len < sizeof(number)) {
                    memcpy(number, p, len);
                    int32_t value = 0;
                    if (LxXmlParseInt32(number, &value) && value >= 1 && value <= 32) {
                        add(section.code, value);
                    }
                }
            }
            p = comma != nullptr ? comma + 1 : end;
        }
    }
}

void LxBrmJob::Init() {
    record_ = LxBrmJobRecord{};
    taskOpen_ = reqOpen_ = asstOpen_ = false;
}

ILxXmlAttributes& LxBrmJob::JobAttributes() {
    // The caller gets a reference that has to stay valid after the return, so the handler is a
    // global pointed at this job's record. For the same reason only one job can be parsed at a
    // time.
    g_jobAttributes.record = &record_;
    return g_jobAttributes;
}

int32_t* LxBrmJob::TaskFeatures() {
    LxBrmTask* task = OpenTask();
    return task != nullptr ? task->features : nullptr;
}

// taskCount is the index of the open task until the end tag raises it. With kBrmTasks tasks
// already stored, the surplus one is reported and not opened. The features start as a copy of the
// config's, so a task changes only those it names and StartTask can write the whole array back.
int LxBrmJob::TaskElement(TSynLevel& parser, int kind) {
    if (kind == kXmlStartTag) {
        if (record_.taskCount >= kBrmTasks) {
            parser.Report(13, "Too many <task> entries\n");
            return 0;
        }
        LxBrmTask& task = record_.tasks[record_.taskCount];
        task = LxBrmTask{};
        const LxToolsConfig& config = LxToolsGetConfig();
        memcpy(task.features, config.features, sizeof(task.features));
        TaskAttributes handler(task);
        taskOpen_ = true;
        const int result = parser.ReadAttributes(kTaskAttributes, CountOf(kTaskAttributes),
                                                 "Task missed attrib value", handler, false);
        // A task with a bad attribute is closed at once but still counted, so it keeps its place
        // in the job. The end tag finds taskOpen_ false and does not count it a second time.
        if (result != 0) {
            taskOpen_ = false;
            ++record_.taskCount;
            return result < 0 ? result : 0;
        }
        return 0;
    }
    if (taskOpen_) {
        taskOpen_ = false;
        ++record_.taskCount;
    }
    return 0;
}

// The start tag only puts the defaults into the next free entry; the attributes are read and the
// request counted at the end tag. reqOpen_ links the two, so the end tag of a surplus request is
// ignored.
int LxBrmJob::RequestElement(TSynLevel& parser, int element, int kind) {
    LxBrmTask* task = OpenTask();
    if (task == nullptr) {
        return 0;
    }
    if (kind == kXmlStartTag) {
        reqOpen_ = task->reqCount < kBrmRequests;
        if (!reqOpen_) {
            parser.Report(13, "Too many requests in the task\n");
            return 0;
        }
        RequestDefaults(task->req[task->reqCount], RequestType(element));
        if (element == kXmlPeriodicHorAccRemap) {
            // Counted at once: the runner cannot make it, which ends the job.
            ++task->reqCount;
            reqOpen_ = false;
        }
        return 0;
    }
    if (!reqOpen_) {
        return 0;
    }
    reqOpen_ = false;
    LxBrmRequest& req = task->req[task->reqCount];
    int result = 0;
    if (element == kXmlReqBench) {
        IgnoreAll handler;
        result = parser.ReadAttributes(nullptr, 0, "", handler, true);
    } else if (element == kXmlReqPlatformTest) {
        RequestAttributes handler(req);
        result = parser.ReadAttributes(kReqAttributes, CountOf(kReqAttributes),
                                       "PlatformTestReq missed attrib value", handler, false);
    } else {
        RequestAttributes handler(req);
        result = parser.ReadAttributes(kReqAttributes, CountOf(kReqAttributes),
                                       "TaskReq missed attrib value", handler, false);
    }
    // Without the increment, the next request in the task reuses this entry and resets it through
    // RequestDefaults. Only negative results go back to the parser; positive ones become 0.
    if (result == 0) {
        ++task->reqCount;
        return 0;
    }
    return result < 0 ? result : 0;
}

// The outer element opens and closes the group, and the inner ones for position, time and
// frequency fill the entries. `kind` is set only after the attributes were read without error, to
// the values StartTask tests: 1 for time, 2 for position, 4 for frequency.
int LxBrmJob::AsstElement(TSynLevel& parser, int element, int kind) {
    LxBrmTask* task = OpenTask();
    if (task == nullptr) {
        return 0;
    }
    if (element == kXmlAsst || element == kXmlAssistance) {
        if (kind == kXmlStartTag) {
            asstOpen_ = task->asstCount < kBrmAsstEntries;
            if (asstOpen_) {
                task->asst[task->asstCount] = LxBrmAsst{};
            } else {
                parser.Report(13, "Too many assistance entries in the task\n");
            }
        } else {
            asstOpen_ = false;
        }
        return 0;
    }
    // The limit is tested again because one group may hold several inner elements, and each
    // counted one moves on to the next entry.
    if (!asstOpen_ || task->asstCount >= kBrmAsstEntries) {
        return 0;
    }
    LxBrmAsst& entry = task->asst[task->asstCount];
    if (kind == kXmlStartTag) {
        // An attribute the element leaves out then stands for 0, whatever the entry held before.
        if (element == kXmlGpsTime) {
            entry.towMs = 0;
            entry.week = 0;
        }
        return 0;
    }
    const LxXmlName* table = kFreqAttributes;
    size_t count = CountOf(kFreqAttributes);
    int32_t kindValue = 4;
    const char* missed = "TaskAsst missed attrib value";
    if (element == kXmlPos || element == kXmlPosition) {
        table = kPosAttributes;
        count = CountOf(kPosAttributes);
        kindValue = 2;
    } else if (element == kXmlGpsTime) {
        table = kGpsTimeAttributes;
        count = CountOf(kGpsTimeAttributes);
        kindValue = 1;
    } else if (element == kXmlTime) {
        table = kTimeAttributes;
        count = CountOf(kTimeAttributes);
        kindValue = 1;
    }
    AsstAttributes handler(entry, element);
    const int result = parser.ReadAttributes(table, count, missed, handler, false);
    if (result != 0) {
        return result < 0 ? result : 0;
    }
    entry.kind = kindValue;
    if (element != kXmlTime) {
        ++task->asstCount;
    }
    return 0;
}

// Passes true as the last argument, unlike the task and far start reads; it goes with a handler
// that overrides Additional to take names outside the table.
int LxBrmJob::StartupElement(TSynLevel& parser, LxBrmTask& task) {
    StartupAttributes handler(task.startup);
    const int result = parser.ReadAttributes(kStartupAttributes, CountOf(kStartupAttributes),
                                             "TaskStartup missed attrib value", handler, true);
    return result < 0 ? result : 0;
}

int LxBrmJob::FarStartElement(TSynLevel& parser, LxBrmTask& task) {
    FarStartAttributes handler(task.farStart);
    const int result = parser.ReadAttributes(kFarStartAttributes, CountOf(kFarStartAttributes),
                                             "TaskFarStart missed attrib value", handler, false);
    return result < 0 ? result : 0;
}

// Sorts the elements by group. Character data carries nothing here and is dropped. Settings blocks
// and the aid mask act only at their end tag and only inside an open task, so elsewhere they are
// skipped without an error. Unknown elements return 0 as well, which lets a job contain elements
// this code does not use.
int LxBrmJob::Element(TSynLevel& parser, int element, int kind) {
    if (kind == kXmlCharData) {
        return 0;
    }
    if (element == kXmlStartup || element == kXmlFeatures || element == kXmlFarStart) {
        LxBrmTask* task = OpenTask();
        if (task == nullptr || kind != kXmlEndTag) {
            return 0;
        }
        if (element == kXmlStartup) {
            return StartupElement(parser, *task);
        }
        if (element == kXmlFarStart) {
            return FarStartElement(parser, *task);
        }
        const int result =
            LxXmlReadFeatures(parser, task->features, "TaskFeature missed attrib value");
        return result < 0 ? result : 0;
    }
    switch (element) {
        case kXmlTask:
            return TaskElement(parser, kind);
        case kXmlAsst:
        case kXmlAssistance:
        case kXmlPos:
        case kXmlPosition:
        case kXmlGpsTime:
        case kXmlFreq:
        case kXmlFrequency:
        case kXmlTime:
            return AsstElement(parser, element, kind);
        case kXmlAidMask: {
            LxBrmTask* task = OpenTask();
            if (task != nullptr && kind == kXmlEndTag) {
                AidMaskAttributes handler(task->aidMask);
                const int result =
                    parser.ReadAttributes(kAidMaskAttributes, CountOf(kAidMaskAttributes),
                                          "aid_mask missed attrib value", handler, false);
                return result < 0 ? result : 0;
            }
            return 0;
        }
        case kXmlPeriodicHorAccRemap:
            return RequestElement(parser, element, kind);
        default:
            if (RequestType(element) >= 0) {
                return RequestElement(parser, element, kind);
            }
            return 0;
    }
}

}  // namespace lxtools
