/*
 * Keeps one object of configuration values: setters check and store them, Dump prints them as
 * text, and ToSlog and FromSlog exchange a small part of them with a versioned record. Range
 * errors go through Fail; some setters then return, while others store the value all the same. The
 * constructor applies plan 1 and the default features, which hold until a setter replaces them.
 * Feature choices must be in place before FirstLoad, which samples one of them and then writes the
 * record.
 */
#include "engine/frame/LxSettings.h"

#include <cmath>
#include <cstring>

#include "engine/frame/LxMemAlloc.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxsettings";

static_assert(sizeof(LxSettings) <= kLxMemSettingsBlockBytes,
              "the settings must fit their pool block");

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

struct FreqPlan {
    uint32_t clockAHz;
    uint32_t clockBHz;  // 0: single-clock plan
    double clockBUncertainty;
};

// Plans 1..49 by index code - 1.
constexpr FreqPlan kFreqPlanTable[LxSettings::kFreqPlans] = {
    {10000000, 0, 1e-7},        {12000000, 0, 1e-7},        {13000000, 0, 1e-7},
    {14400000, 0, 1e-7},        {15360000, 0, 1e-7},        {16200000, 0, 1e-7},
    {16367667, 0, 1e-7},        {16369000, 0, 1e-7},        {16800000, 0, 1e-7},
    {19200000, 0, 1e-7},        {19680000, 0, 1e-7},        {19800000, 0, 1e-7},
    {20000000, 0, 1e-7},        {26000000, 0, 1e-7},        {33600000, 0, 1e-7},
    {38400000, 0, 1e-7},        {52000000, 0, 1e-7},         // 1-17
    {10000000, 10000000, 1e-7},                              // 18
    {16367667, 26000000, 1e-7}, {16369000, 26000000, 1e-7},  // 19, 20
    {16800000, 10000000, 1e-7}, {16800000, 13000000, 1e-7}, {16800000, 26000000, 1e-7},
    {19200000, 26000000, 1e-7},  // 24
    {26000000, 10000000, 1e-7}, {26000000, 19660800, 1e-7}, {26000000, 19200000, 1e-7},
    {26000000, 26000000, 1e-7}, {26000000, 38400000, 1e-7}, {26000000, 52000000, 1e-7},
    {33600000, 26000000, 1e-7},  // 31
    {10000000, 10000000, 3e-7},  // 32
    {16367667, 26000000, 3e-7}, {16369000, 10000000, 3e-7}, {16369000, 26000000, 3e-7},
    {16800000, 10000000, 3e-7}, {16800000, 13000000, 3e-7}, {16800000, 26000000, 3e-7},
    {19200000, 26000000, 3e-7},  // 39
    {26000000, 10000000, 3e-7}, {26000000, 13000000, 3e-7}, {26000000, 26000000, 3e-7},
    {26000000, 1625000, 3e-7},  {26000000, 38400000, 3e-7},                       // 40-44
    {33600000, 26000000, 3e-7},                                                   // 45
    {10000000, 10000000, 5e-7},                                                   // 46
    {12655000, 0, 1e-7},        {18260000, 0, 1e-7},        {26000000, 0, 1e-7},  // 47-49
};

// Chip model expected for each RF type; 0 where the type names no chip.
constexpr uint32_t kAsicModels[LxSettings::kRfTypes] = {
    0,    4751, 4752, 4753, 4754, 4755, 4756, 4757, 4758, 4759, 4760, 4761, 4762,
    4763, 4764, 4765, 4766, 4767, 4768, 4769, 4770, 4771, 4772, 4773, 4774,
};

constexpr const char* kClockKindNames[] = {"UNKN", "OCXO", "GSM", "TCXO"};
constexpr char kDynModeLetters[] = {'A', 'P', 'V'};
constexpr const char* kSignalClassNames[] = {"", "reference", "high", "low"};
constexpr const char* kClockClassNames[] = {"", "reference", "med", "high"};
constexpr const char* kAnalogIfNames[] = {"disabled", "gps", "glonass"};

// The SV pairs and value ranges the random pick chooses from.
constexpr uint16_t kPickPairs[6][2] = {{13, 26}, {8, 31}, {1, 28}, {6, 17}, {4, 21}, {18, 20}};
// Each row is a start and a width, not a start and an end: {100, 900} covers 100 up to just under
// 1000.
constexpr double kPickRanges[3][2] = {{10, 90}, {100, 900}, {1000, 9000}};

// Linear congruential generator: the same pick for the same time on every
// platform.
class PickGenerator {
  public:
    explicit PickGenerator(uint32_t seed) : state_(seed) {}
    // Uniform in [0, 1).
    double Next() {
        // The state wraps modulo 2^32 by unsigned arithmetic. Its top 24 bits are divided by 2^24,
        // so the largest result stays below 1 and the conversion to double is exact.
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<double>(state_ >> 8) / 16777216.0;
    }

  private:
    uint32_t state_;
};

// Cuts the text to room - 1 characters and terminates it; null gives an empty string. With room 4,
// "abcdef" is stored as "abc". room must be at least 1, because the terminator is written without
// a check.
void CopyText(char* destination, uint32_t room, const char* source) {
    if (source == nullptr) {
        destination[0] = '\0';
        return;
    }
    uint32_t length = 0;
    while (length + 1 < room && source[length] != '\0') {
        destination[length] = source[length];
        ++length;
    }
    destination[length] = '\0';
}

void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LxUtils::VLog(LxUtils::Instance(), LxSettings::kZoneDump, format, args);
    va_end(args);
}

}  // namespace

// The default features go straight into enabledFeatures_ and not through SetFeature, so they are
// on without counting as configured.
LxSettings::LxSettings() {
    SetFreqPlan(1);
    enabledFeatures_.Add(1);
    enabledFeatures_.Add(6);
    enabledFeatures_.Add(8);
}

// Fills the clock fields from the table row at code - 1: plan 19 gives clock A 16367667 Hz, clock
// B 26000000 Hz and two clocks. A code outside 1 to kFreqPlans is still stored in freqPlan_, while
// the clock fields keep their former values.
void LxSettings::SetFreqPlan(uint32_t code) {
    freqPlan_ = code;
    if (code < 1 || code > kFreqPlans) {
        Fail(__LINE__);
        return;
    }
    const FreqPlan& plan = kFreqPlanTable[code - 1];
    clockKind_ = kClockTcxo;
    clockAHz_ = plan.clockAHz;
    clockAUncertainty_ = 2e-6;
    clockBUncertainty_ = plan.clockBUncertainty;
    if (plan.clockBHz == 0) {
        twoClocks_ = 0;  // clock B keeps its frequency
        return;
    }
    clockBHz_ = plan.clockBHz;
    twoClocks_ = 1;
}

void LxSettings::SetMode3(uint32_t mode, uint8_t a, uint8_t b) {
    if (mode > 2 || (mode == 2 && a == b)) {
        Fail(__LINE__);
    }
    mode3_ = mode;
    mode3A_ = a;
    mode3B_ = b;
}

void LxSettings::SetFeature(uint32_t index, bool on) {
    if (index >= kFeatureMembers) {
        Fail(__LINE__);
        return;
    }
    // Marked for on and off alike, so a feature switched off by a call can be told from one left
    // at its default.
    configuredFeatures_.Add(index);
    // Off must clear a feature that is on by default, or a configured "off"
    // (and the aiding's own choice for the highest-elevation pick) is lost.
    if (on) {
        enabledFeatures_.Add(index);
    } else {
        enabledFeatures_.Remove(index);
    }
}

bool LxSettings::IsFeatureEnabled(uint32_t index) const {
    return index < kFeatureMembers && enabledFeatures_.IsNotMember(index) == 0;
}

void LxSettings::SetName(const char* text) {
    CopyText(name_, sizeof(name_), text);
}

void LxSettings::SetFarStart(uint8_t enable, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    farStart_ = {enable, {a, b, c, d}};
}

// table must hold as many bytes as extGlnsBias_. GetExtGlnsBias returns nothing until the present
// flag is set here, and a null table leaves an earlier one in force.
void LxSettings::SetExtGlnsBias(const float* table, float common) {
    if (table == nullptr) {
        Fail(__LINE__);
        return;
    }
    std::memcpy(extGlnsBias_, table, sizeof(extGlnsBias_));
    extGlnsBiasCommon_ = common;
    extGlnsBiasPresent_ = 1;
}

bool LxSettings::GetExtGlnsBias(float* table, float* common) const {
    if (extGlnsBiasPresent_ == 0) {
        return false;
    }
    if (table != nullptr) {
        std::memcpy(table, extGlnsBias_, sizeof(extGlnsBias_));
    }
    if (common != nullptr) {
        *common = extGlnsBiasCommon_;
    }
    return true;
}

void LxSettings::SetOptionTriple(uint8_t a, uint8_t b, uint8_t c) {
    optionTriple_[0] = a;
    optionTriple_[1] = b;
    optionTriple_[2] = c;
}

// Both checks only raise the assertion; the flags are stored as passed. A clock class other than 0
// sets the factor to 3.0, and a later word with class 0 does not set it back.
void LxSettings::SetPlatformSpecificFlag(uint32_t flags) {
    if ((flags & kPsfSignalClassMask) > 2) {
        Fail(__LINE__);
    }
    uint32_t clockClass = (flags & kPsfClockClassMask) >> 3;
    if (clockClass == 3) {
        Fail(__LINE__);
    }
    psf_ = flags;
    if (clockClass != 0) {
        psfClockFactor_ = 3.0;
    }
}

void LxSettings::SetWarmStandbyTimeoutsMs(uint32_t first, uint32_t second) {
    warmStandbyMs_[0] = first;
    warmStandbyMs_[1] = second;
}

void LxSettings::SetPsfBit12(bool on) {
    psf_ = on ? (psf_ | kPsfBit12) : (psf_ & ~kPsfBit12);
}

void LxSettings::SetMeParamBlock(const uint8_t* block) {
    if (block == nullptr) {
        Fail(__LINE__);
        return;
    }
    std::memcpy(meParamBlock_, block, sizeof(meParamBlock_));
}

void LxSettings::SetMeParamB(uint16_t b, uint16_t c) {
    meParamB_ = b;
    meParamC_ = c;
}

// Returns the new number of entries, so the added one has index result - 1. When the table is full
// the count comes back unchanged. Equal names are not merged; each call takes a new entry.
uint32_t LxSettings::AddDbgParam(const char* name, const char* value) {
    if (dbgParamCount_ >= kDbgParams) {
        Fail(__LINE__);
        return dbgParamCount_;
    }
    CopyText(dbgParamNames_[dbgParamCount_], kDbgParamChars, name);
    CopyText(dbgParamValues_[dbgParamCount_], kDbgParamChars, value);
    return ++dbgParamCount_;
}

bool LxSettings::GetDbgParam(uint32_t index, const char** name, const char** value) const {
    if (index >= dbgParamCount_) {
        Fail(__LINE__);
        return false;
    }
    if (name != nullptr) {
        *name = dbgParamNames_[index];
    }
    if (value != nullptr) {
        *value = dbgParamValues_[index];
    }
    return true;
}

void LxSettings::GetFourValues(uint16_t* out) const {
    if (out == nullptr) {
        return;
    }
    std::memcpy(out, fourValues_, sizeof(fourValues_));
}

uint32_t LxSettings::GetAsicModel() const {
    return rfType_ < kRfTypes ? kAsicModels[rfType_] : 0;
}

// One number decides each flag: 1, 33, 52 and 66. A set with 2 to 32 but not 1 leaves hasGps_ at
// 0.
void LxSettings::SetUsableSvs(const LxSet96& svs) {
    usableSvs_ = svs;
    hasGps_ = usableSvs_.IsNotMember(1) == 0 ? 1 : 0;
    hasSbas_ = usableSvs_.IsNotMember(33) == 0 ? 1 : 0;
    hasGlonass_ = usableSvs_.IsNotMember(52) == 0 ? 1 : 0;
    hasQzss_ = usableSvs_.IsNotMember(66) == 0 ? 1 : 0;
}

void LxSettings::RandomPick(uint32_t gpsMs, uint16_t week) {
    if (randomPickEnabled_ == 0) {
        randomPickSvs_[0] = 0;
        randomPickSvs_[1] = 0;
        randomPickMagnitude_ = 0;
        return;
    }
    if (randomPickDone_ != 0) {
        return;
    }
    // 604800000 is the number of milliseconds in a week. The sum may wrap modulo 2^32; the seed
    // only has to be the same for the same time.
    PickGenerator generator(static_cast<uint32_t>(week) * 604800000u + gpsMs);
    auto pair = static_cast<uint32_t>(std::floor(6.0 * generator.Next()));
    auto range = static_cast<uint32_t>(std::floor(3.0 * generator.Next()));
    // r < 1 keeps both indexes inside their tables; the bounds stay explicit.
    pair = pair < 6 ? pair : 5;
    range = range < 3 ? range : 2;
    randomPickSvs_[0] = kPickPairs[pair][0];
    randomPickSvs_[1] = kPickPairs[pair][1];
    // The draws must stay in the order pair, range, magnitude, since each Next() advances the
    // state and another order would give different picks. Range 1 with a draw of 0.5 gives (100 +
    // 450) * 100 = 55000.
    double magnitude = (kPickRanges[range][0] + kPickRanges[range][1] * generator.Next()) * 100.0;
    randomPickMagnitude_ = static_cast<uint32_t>(std::lround(magnitude));
    randomPickDone_ = 1;
}

// A block shorter than the mask is accepted and the rest reads as 0; length 0 gives an empty mask
// that still counts as present. A refused block leaves the old mask in place, without an
// assertion.
bool LxSettings::SetAidMask(const uint8_t* block, uint32_t length) {
    if (block == nullptr || length > kAidMaskBytes) {
        return false;
    }
    std::memset(aidMask_, 0, sizeof(aidMask_));
    std::memcpy(aidMask_, block, length);
    aidMaskPresent_ = 1;
    return true;
}

void LxSettings::SetCpuProbe(uint16_t count, const char* label) {
    cpuProbeCount_ = count;
    CopyText(cpuProbeLabel_, sizeof(cpuProbeLabel_), label);
}

void LxSettings::Dump() const {
    if (!LxUtils::IsLogEnabled(kZoneDump)) {
        return;
    }
    Log("SetLogFacMask(0x%08lX)\n", logFacMask_);
    Log("SetLogPriMask(0x%08lX)\n", logPriMask_);
    const char* kind = clockKind_ < 4 ? kClockKindNames[clockKind_] : "?";
    // Frequencies are printed in kHz with the remainder cut, so 16367667 Hz shows as 16367.
    // Uncertainties are in parts per billion, 2e-6 as 2000; they are rounded because the
    // floating-point product may fall just short of the whole number.
    Log("LX_RF_TYPE(%d) LX_FREQ_PLAN(%d) - %lu,%ld,%ld,%c,%lu,%s, %d dB %.1lf dB\n", rfType_,
        freqPlan_, clockAHz_ / 1000, static_cast<int32_t>(std::lround(clockAUncertainty_ * 1e9)),
        static_cast<int32_t>(std::lround(clockBUncertainty_ * 1e9)), twoClocks_ ? 'G' : '-',
        clockBHz_ / 1000, kind, rfGainDb_, signalOffsetDb_);
    Log("DYN_MODE(%c)\n", dynMode_ < 3 ? kDynModeLetters[dynMode_] : '?');
    Log("FeatureSet ");
    enabledFeatures_.Print(kZoneDump);
    Log("\n");
    Log("PSF 0x%lx\n", psf_);
    uint32_t signalClass = psf_ & kPsfSignalClassMask;
    if (signalClass != 0) {
        // The bound check matters because the setter stores a bad class after its assertion and
        // FromSlog takes psf_ from a record without checking it.
        Log("PSF SS %s\n", signalClass < 4 ? kSignalClassNames[signalClass] : "invalid");
    }
    uint32_t clockClass = (psf_ & kPsfClockClassMask) >> 3;
    if (clockClass != 0) {
        Log("PSF Clk Variations %s\n", kClockClassNames[clockClass]);
    }
    if ((psf_ & kPsfLowerThresholds) != 0) {
        Log("PSF Lower detection thresholds used\n");
    }
    if ((psf_ & kPsfLargeClockOffset) != 0) {
        Log("PSF expecting large clock offset\n");
    }
    uint32_t analogIf = (psf_ & kPsfAnalogIfMask) >> 8;
    if (analogIf != 0) {
        Log("PSF analog IF output: %s\n", analogIf < 3 ? kAnalogIfNames[analogIf] : "invalid");
    }
    const struct {
        uint32_t bit;
        const char* line;
    } lines[] = {
        {kPsfPedestrianVdr, "PSF enabling pedestrian virtual DR\n"},
        {kPsfEarlyMeasurement, "PSF early measurement\n"},
        {kPsfWideBinning, "PSF enable wide binning\n"},
        {kPsfStrictAssert, "PSF enable StrictAssert\n"},
        {kPsfNoClamping, "PSF disable clamping\n"},
        {kPsfTiming, "PSF timing application\n"},
    };
    for (const auto& entry : lines) {
        if ((psf_ & entry.bit) != 0) {
            Log("%s", entry.line);
        }
    }
    Log("Build FCT(%lu)\n", buildNumber_);
}

void LxSettings::FirstLoad() {
    // Feature 4 is sampled here, so the record shows its state at this call; a later SetFeature
    // does not alter recordFlag_.
    recordFlag_ = IsFeatureEnabled(4) ? 1 : 0;
    ToSlog(nullptr, 0);
}

// Each version appends fields to the one before, so their order must not change: version 1 has one
// value, version 4 five and version 6 seven. Version 0 selects the newest. The result is 1 also
// when the log is off and nothing is written.
int LxSettings::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kRecordVersion;
    }
    if (version > kRecordVersion) {
        Fail(__LINE__);
        return 0;
    }
    // Settings records follow the serial log even towards a sink.
    if (!lxslog_IsEnabled()) {
        return 1;
    }
    SysLogEntry entry;
    entry.Open(kRecordType, version);
    entry.PutU32(freqPlan_);
    if (version >= 2) {
        entry.PutU32(recordFlags_[0] != 0 ? 1 : 0);
        entry.PutU32(recordFlags_[1] != 0 ? 1 : 0);
    }
    if (version >= 3) {
        entry.PutU32(recordFlag_ != 0 ? 1 : 0);
    }
    if (version >= 4) {
        entry.PutU32(dynMode_);
    }
    if (version >= 5) {
        entry.PutU32(buildNumber_);
    }
    if (version >= 6) {
        entry.PutU32(psf_);
    }
    entry.Write(destination);
    return 1;
}

// Reads the fields in ToSlog's order. Values an older record lacks keep their present setting,
// except recordFlag_ and buildNumber_, which become 0.
int LxSettings::FromSlog(SysLogEntry& entry) {
    uint32_t version = entry.GetVersion();
    if (entry.GetType() != kRecordType || version < 1 || version > kRecordVersion) {
        return 0;
    }
    // Read whole before anything is applied: a record cut short or with bytes
    // left over changes nothing.
    uint32_t freqPlan = entry.GetU32();
    uint8_t recordFlags[2] = {recordFlags_[0], recordFlags_[1]};
    if (version >= 2) {
        recordFlags[0] = entry.GetU32() != 0 ? 1 : 0;
        recordFlags[1] = entry.GetU32() != 0 ? 1 : 0;
    }
    // The version test comes first, so GetU32 is not called for a value that an older record
    // lacks.
    uint8_t recordFlag = version >= 3 && entry.GetU32() != 0 ? 1 : 0;
    uint32_t dynMode = version >= 4 ? entry.GetU32() : dynMode_;
    // A build number counts only with the PSF beside it.
    uint32_t build = version >= 5 ? entry.GetU32() : 0;
    uint32_t psf = version >= 6 ? entry.GetU32() : psf_;
    if (entry.CheckFullyRead(static_cast<int>(kRecordType)) == 0) {
        return 0;
    }
    // Sets the plan code alone; the clock fields are not reloaded from the table as SetFreqPlan
    // would do.
    freqPlan_ = freqPlan;
    recordFlags_[0] = recordFlags[0];
    recordFlags_[1] = recordFlags[1];
    recordFlag_ = recordFlag;
    dynMode_ = dynMode;
    // A version 5 record had its build number read above, so that CheckFullyRead finds nothing
    // left over, but the value is dropped here.
    buildNumber_ = version >= 6 ? build : 0;
    psf_ = psf;
    return 1;
}
