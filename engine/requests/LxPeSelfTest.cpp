/*
 * Turns the engine's events into comma-separated text lines, writes them to the host and gathers
 * run statistics from those same lines. The event handlers format through Emit, which hands the
 * line to the host and then to ProcessLine, so the numbers come from the written text. WriteReport
 * prints them as T lines and closes the report. If the host supplied expected text at
 * construction, T lines are matched by name against expected ones held in a ring, and a worse
 * value becomes a Finding that fails the run. A failed write stops output and gathering for good.
 */
#include "engine/requests/LxPeSelfTest.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/frame/LxQuickSort.h"
#include "engine/frame/LxStrFormat.h"
#include "engine/frame/LxUtils.h"
#include "engine/requests/LxPosEng.h"

namespace {

constexpr const char* kModule = "lxposeng/test/lxpe_selftest";
constexpr uint8_t kZoneFinding = 11;
constexpr double kSpeedOfLight = 299792458.0;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kTwoPow32 = 4294967296.0;
// GetTimeFields rejects an event whose time uncertainty exceeds this many microseconds, just under
// 1000 s.
constexpr uint32_t kMaxUncUs = 999999999;
constexpr uint32_t kWeekMs = 604800000;
constexpr uint32_t kHalfWeekMs = 302400000;
constexpr int64_t kDayMs = 86400000;

void AssertAt(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

// ---- names

constexpr const char* kVariableNames[] = {
    "AID_FRQ", "AID_RNG", "MES_BIT", "MES_FRQ", "MES_NRG",       "MES_RNG",         "MES_TIM",
    "SAT_POS", "USR_DIR", "USR_POS", "USR_SPD", "NUM_VARIABLES", "INVALID_VARIABLE"};
// In these name tables the position of a name is the value Parse returns, and callers use it as
// the enumerator. The names must stay in enumerator order, with the NUM_ entry and then the
// invalid entry at the end. ParseSlotName splits at '-', so no name may contain one.
constexpr const char* kStatisticNames[] = {"ACTUAL", "NORMAL", "NUM_STATISTICS",
                                           "INVALID_STATISTIC"};
constexpr const char* kSystemNames[] = {"GLN", "GPS",         "SBS",
                                        "QZS", "NUM_SYSTEMS", "INVALID_SYSTEM"};
constexpr const char* kSourceNames[] = {"ALMANAC", "BRDCAST",     "NETWORK",       "PREDCLT",
                                        "PREDSRV", "NUM_SOURCES", "INVALID_SOURCE"};
constexpr const char* kMultipathNames[] = {"NOT_FOUND",        "BELOW_05M", "BELOW_43M",
                                           "ABOVE_43M",        "CORRECTED", "NUM_MULTIPATH",
                                           "INVALID_MULTIPATH"};
constexpr const char* kRatioNames[] = {
    "AIDING_FOR_VISIBLE", "SATPOS_FOR_VISIBLE", "SATPOS_FROM_SERVER", "FRAME_ERROR_TIME",
    "FRAME_ERROR_WORD",   "FLAGGED_ANY_BAD",    "FLAGGED_ALL_GOOD",   "FLAGGED_FRQ_BAD",
    "FLAGGED_FRQ_GOOD",   "FLAGGED_RNG_BAD",    "FLAGGED_RNG_GOOD",   "MEAS_UNEXPECTED",
    "POSITION_OUTAGE",    "NUM_RATIOS",         "INVALID_RATIO"};
constexpr const char* kOtherNames[] = {"POSITION_YIELD", "MEASUREMENTS", "EPHEMERIS_DECODING",
                                       "NUM_OTHERS", "INVALID_OTHER"};
constexpr const char* kParameterNames[] = {"BAD_MEAS", "IGNORE_MEAS", "NUM_PARAMETERS",
                                           "INVALID_PARAMETER"};

// A value outside the table gives an empty text rather than null, so callers can print it or test
// its first character directly.
template <size_t N>
const char* NameOf(const char* const (&names)[N], uint32_t value) {
    return value < N ? names[value] : "";
}

// An empty or missing text gives the invalid value (the last one).
template <size_t N>
uint32_t Parse(const char* const (&names)[N], const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return N - 1;
    }
    // The NUM_ entry is searched too, so its own name parses to a value that callers must refuse
    // with a limit check.
    for (uint32_t i = 0; i < N; ++i) {
        if (std::strcmp(names[i], text) == 0) {
            return i;
        }
    }
    return N - 1;
}

// ---- slots

struct VariableShape {
    // A size of 1 in this and the next three fields marks a dimension the variable does not have.
    // It then takes no part in the slot number or the slot's name.
    uint32_t statistics;
    uint32_t systems;
    // Unordered pairs of five members, so 5 + 4 + 3 + 2 + 1 = 15 where the dimension exists.
    uint32_t sourcePairs;
    uint32_t multipathPairs;
    int32_t base;
};

// The blocks lie back to back, each base being the previous base plus the previous block's
// SlotCount. AID_FRQ takes 2 * 4 * 15 = 120 slots from 0, so AID_RNG starts at 120; MES_BIT takes
// 4 from 240, so MES_FRQ starts at 244. Changing a size shifts the later bases, and SlotFields
// needs them ascending. The last block is the single slot 555.
constexpr VariableShape kShapes[LxPeSelfTest::NUM_VARIABLES] = {
    {2, 4, 15, 1, 0},  {2, 4, 15, 1, 120}, {1, 4, 1, 1, 240}, {2, 4, 1, 15, 244},
    {1, 4, 1, 1, 364}, {2, 4, 1, 15, 368}, {1, 4, 1, 1, 488}, {1, 4, 15, 1, 492},
    {1, 1, 1, 1, 552}, {2, 1, 1, 1, 553},  {1, 1, 1, 1, 555},
};
// Sources and multipath classes both have five valid values, 0 to 4.
constexpr uint32_t kPairMembers = 5;

int32_t SlotCount(const VariableShape& s) {
    return static_cast<int32_t>(s.statistics * s.systems * s.sourcePairs * s.multipathPairs);
}

// Position of the unordered pair in (0,0) (0,1) .. (0,4) (1,1) .. (4,4).
int32_t PairIndex(uint32_t a, uint32_t b) {
    const uint32_t lo = a < b ? a : b;
    const uint32_t hi = a < b ? b : a;
    // The NUM_ and invalid codes 5 and 6 form no pair; SlotIndex turns the -1 into its own
    // failure.
    if (hi >= kPairMembers) {
        return -1;
    }
    // The rows before lo hold 5, 4, 3 and so on pairs. For (3,1), lo is 1 and hi is 3, giving 5 -
    // 0 + 2 = 7; (4,4) gives 20 - 6 + 0 = 14, the last position. With lo 0 the unsigned lo - 1
    // wraps, but the product is still 0.
    return static_cast<int32_t>(lo * kPairMembers - lo * (lo - 1) / 2 + (hi - lo));
}

// Inverse of PairIndex by searching the 15 pairs, so it follows a change of the numbering by
// itself. An index beyond them gives (0,0).
void PairOf(uint32_t index, uint32_t* lo, uint32_t* hi) {
    for (uint32_t a = 0; a < kPairMembers; ++a) {
        for (uint32_t b = a; b < kPairMembers; ++b) {
            if (static_cast<uint32_t>(PairIndex(a, b)) == index) {
                *lo = a;
                *hi = b;
                return;
            }
        }
    }
    *lo = 0;
    *hi = 0;
}

// The self-test's system of an engine SV id.
uint32_t SystemOfSv(uint32_t svId) {
    if (svId >= 52 && svId <= 65) {
        return LxPeSelfTest::GLN;
    }
    if (svId >= 1 && svId <= 32) {
        return LxPeSelfTest::GPS;
    }
    if (svId >= 33 && svId <= 51) {
        return LxPeSelfTest::SBS;
    }
    if (svId >= 66 && svId <= 70) {
        return LxPeSelfTest::QZS;
    }
    // The invalid system, which lies above NUM_SYSTEMS, so AddMedianResiduals makes no sample from
    // it.
    return 5;
}

// Satellite-state source kinds 0-5 as the record's source; 6 for others.
uint32_t MapSource(uint32_t kind) {
    // In the order of kSourceNames, kind 1 becomes BRDCAST, 2 NETWORK, 3 PREDSRV, 4 ALMANAC and 5
    // PREDCLT, while kind 0 becomes the invalid source.
    static constexpr uint32_t kMap[6] = {6, 1, 2, 4, 0, 3};
    return kind < 6 ? kMap[kind] : 6;
}

// Nominal signal travel time of the SV's constellation.
double TravelTimeS(uint32_t svId) {
    // The B records add the same figures to their uncertainty, in microseconds: 77000 for GPS,
    // 125000 for SBAS and 73000 for GLONASS.
    switch (SystemOfSv(svId)) {
        case LxPeSelfTest::GPS:
            return 0.077;
        case LxPeSelfTest::SBS:
            return 0.125;
        case LxPeSelfTest::GLN:
            return 0.073;
        case LxPeSelfTest::QZS:
            return 0.129;
        default:
            return 0.0;
    }
}

// How one residual list is treated: the variable whose slots receive the samples, whether values
// are reduced modulo periodS, and the factor applied once the median has been taken off.
struct ResidualKind {
    uint32_t variable;
    bool wraps;
    double periodS;
    // The speed of light turns seconds into metres for MES_RNG, and 1000 turns them into
    // milliseconds for MES_BIT.
    double scale;
};

// The row number is the kind given to AddResidual: 0 for the 1 ms ambiguity, 1 to 3 for data bits
// of 2, 10 and 20 ms, 4 and 5 for the day and the week, 6 for frequency, which has no period to
// remove. BitKindOf and TimeKindOf return these row numbers, so the rows cannot be reordered
// alone.
constexpr ResidualKind kResidualKindTable[LxPeSelfTest::kResidualKinds] = {
    {LxPeSelfTest::MES_RNG, true, 0.001, 299792458.0}, {LxPeSelfTest::MES_BIT, true, 0.002, 1000.0},
    {LxPeSelfTest::MES_BIT, true, 0.01, 1000.0},       {LxPeSelfTest::MES_BIT, true, 0.02, 1000.0},
    {LxPeSelfTest::MES_TIM, true, 86400.0, 1.0},       {LxPeSelfTest::MES_TIM, true, 604800.0, 1.0},
    {LxPeSelfTest::MES_FRQ, false, 0.0, 1.0},
};

// Data bits last 2 ms on SBAS, 10 ms on GLONASS and 20 ms on GPS and QZSS.
uint32_t BitKindOf(uint32_t system) {
    if (system == LxPeSelfTest::SBS) {
        return 1;
    }
    // An unknown system gets the 20 ms kind as well. Its residual takes part in the median but
    // yields no sample.
    return system == LxPeSelfTest::GLN ? 2 : 3;
}

// GLONASS measures time of day, the others time of week.
uint32_t TimeKindOf(uint32_t system) {
    return system == LxPeSelfTest::GLN ? 4 : 5;
}

// Gives CompareLines its direction: for these ratios a value above the expected one is a finding,
// for the others a value below it.
bool IsHigherRatioBad(uint32_t ratio) {
    return ratio == LxPeSelfTest::FRAME_ERROR_TIME || ratio == LxPeSelfTest::FRAME_ERROR_WORD ||
           ratio == LxPeSelfTest::FLAGGED_ALL_GOOD || ratio == LxPeSelfTest::FLAGGED_FRQ_GOOD ||
           ratio == LxPeSelfTest::FLAGGED_RNG_GOOD || ratio == LxPeSelfTest::MEAS_UNEXPECTED ||
           ratio == LxPeSelfTest::POSITION_OUTAGE;
}

// Splits a CSV line into at most max fields (in place).
uint32_t SplitFields(char* text, char** fields, uint32_t max) {
    uint32_t n = 0;
    char* p = text;
    // An empty field stays as an empty text, so field numbers hold: "A,,3" gives three fields. At
    // max the last field is still cut at its comma and the rest of the line is dropped.
    while (n < max) {
        fields[n++] = p;
        char* comma = std::strchr(p, ',');
        if (comma == nullptr) {
            break;
        }
        *comma = '\0';
        p = comma + 1;
    }
    // Drop the line end of the last field.
    if (n > 0) {
        char* last = fields[n - 1];
        last[std::strcspn(last, "\r\n")] = '\0';
    }
    return n;
}

// An empty or non-numeric field gives 0.
double ToDouble(const char* text) {
    return std::strtod(text, nullptr);
}

// A leading minus wraps around, so casting the result to int32_t gives the negative number back:
// "-5" becomes 4294967291 and then -5. Non-numeric text gives 0.
uint32_t ToU32(const char* text, int base = 10) {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, base));
}

// Compares instead of subtracting, because the difference of two large unsigned values would not
// carry the right sign.
int CompareU32(const void* a, const void* b) {
    const uint32_t x = *static_cast<const uint32_t*>(a);
    const uint32_t y = *static_cast<const uint32_t*>(b);
    if (x < y) {
        return -1;
    }
    return x > y ? 1 : 0;
}

// A result beyond 32 bits would lose its high part, so the caller's scale must keep the range
// within them. A course of 360 degrees gives 360 * 11930464 = 4294967040, which still fits.
uint32_t Fixed(double value) {
    return static_cast<uint32_t>(LxPeSelfTest::RoundHalfDown(value));
}

int32_t FixedSigned(double value) {
    return static_cast<int32_t>(LxPeSelfTest::RoundHalfDown(value));
}

}  // namespace

// ---- names and slots

const char* LxPeSelfTest::VariableName(uint32_t v) {
    return NameOf(kVariableNames, v);
}
const char* LxPeSelfTest::StatisticName(uint32_t v) {
    return NameOf(kStatisticNames, v);
}
const char* LxPeSelfTest::SystemName(uint32_t v) {
    return NameOf(kSystemNames, v);
}
const char* LxPeSelfTest::SourceName(uint32_t v) {
    return NameOf(kSourceNames, v);
}
const char* LxPeSelfTest::MultipathName(uint32_t v) {
    return NameOf(kMultipathNames, v);
}
const char* LxPeSelfTest::RatioName(uint32_t v) {
    return NameOf(kRatioNames, v);
}
const char* LxPeSelfTest::OtherName(uint32_t v) {
    return NameOf(kOtherNames, v);
}
const char* LxPeSelfTest::ParameterName(uint32_t v) {
    return NameOf(kParameterNames, v);
}
uint32_t LxPeSelfTest::ParseVariable(const char* t) {
    return Parse(kVariableNames, t);
}
uint32_t LxPeSelfTest::ParseStatistic(const char* t) {
    return Parse(kStatisticNames, t);
}
uint32_t LxPeSelfTest::ParseSystem(const char* t) {
    return Parse(kSystemNames, t);
}
uint32_t LxPeSelfTest::ParseSource(const char* t) {
    return Parse(kSourceNames, t);
}
uint32_t LxPeSelfTest::ParseMultipath(const char* t) {
    return Parse(kMultipathNames, t);
}
uint32_t LxPeSelfTest::ParseRatio(const char* t) {
    return Parse(kRatioNames, t);
}
uint32_t LxPeSelfTest::ParseOther(const char* t) {
    return Parse(kOtherNames, t);
}
uint32_t LxPeSelfTest::ParseParameter(const char* t) {
    return Parse(kParameterNames, t);
}

// Gives the place of a statistic in slots_, or -1 after an assert when the variable or a
// coordinate it needs is out of range. Coordinates of a dimension the variable lacks are not
// looked at, so callers pass 0 there. Pairs are unordered: swapping sourceA and sourceB gives the
// same slot.
int32_t LxPeSelfTest::SlotIndex(uint32_t variable, uint32_t statistic, uint32_t system,
                                uint32_t sourceA, uint32_t sourceB, uint32_t multipathA,
                                uint32_t multipathB) {
    if (variable >= NUM_VARIABLES) {
        AssertAt(__LINE__);
        return -1;
    }
    const VariableShape& s = kShapes[variable];
    // Mixed radix over the dimensions larger than one, the last least
    // significant.
    const struct {
        uint32_t size;
        int32_t coordinate;
    } dims[4] = {
        {s.statistics, static_cast<int32_t>(statistic)},
        {s.systems, static_cast<int32_t>(system)},
        {s.sourcePairs, PairIndex(sourceA, sourceB)},
        {s.multipathPairs, PairIndex(multipathA, multipathB)},
    };
    // For MES_RNG, ACTUAL, GPS and multipath pair (1,1) the coordinates are 0 of 2, 1 of 4 and 5
    // of 15. The offset runs 0, 1, 1 * 15 + 5 = 20, and the slot is 368 + 20 = 388.
    int32_t offset = 0;
    for (const auto& d : dims) {
        if (d.size <= 1) {
            continue;
        }
        if (d.coordinate < 0 || static_cast<uint32_t>(d.coordinate) >= d.size) {
            AssertAt(__LINE__);
            return -1;
        }
        offset = offset * static_cast<int32_t>(d.size) + d.coordinate;
    }
    if (offset >= SlotCount(s)) {
        AssertAt(__LINE__);
        return -1;
    }
    return s.base + offset;
}

// Inverse of SlotIndex. Dimensions come off in the opposite order, least significant first, and an
// absent dimension leaves its field 0. Slot 388 lies in the block from 368; offset 20 gives pair
// 20 % 15 = 5, which is (1,1), then system 1 % 4 = 1 and statistic 0.
bool LxPeSelfTest::SlotFields(int32_t index, SlotCoordinates* out) {
    if (index < 0 || static_cast<uint32_t>(index) >= kSlots || out == nullptr) {
        return false;
    }
    // Walks down from the last block to the first base that is not above index. The first
    // variable's base of 0 ends the loop, since a negative index was refused above.
    uint32_t v = NUM_VARIABLES - 1;
    while (kShapes[v].base > index) {
        --v;
    }
    const VariableShape& s = kShapes[v];
    auto offset = static_cast<uint32_t>(index - s.base);
    *out = {v, 0, 0, 0, 0, 0, 0};
    uint32_t pair = 0;
    if (s.multipathPairs > 1) {
        pair = offset % s.multipathPairs;
        offset /= s.multipathPairs;
        PairOf(pair, &out->multipathA, &out->multipathB);
    }
    if (s.sourcePairs > 1) {
        pair = offset % s.sourcePairs;
        offset /= s.sourcePairs;
        PairOf(pair, &out->sourceA, &out->sourceB);
    }
    if (s.systems > 1) {
        out->system = offset % s.systems;
        offset /= s.systems;
    }
    out->statistic = offset;
    return true;
}

// Writes the form that ParseSlotName reads back: the variable and the dimensions it has, joined by
// '-', such as MES_RNG-ACTUAL-GPS-BELOW_05M-BELOW_05M for slot 388. An invalid index leaves an
// empty text.
void LxPeSelfTest::SlotName(int32_t index, char* text, uint32_t size) {
    if (text == nullptr || size == 0) {
        return;
    }
    text[0] = '\0';
    SlotCoordinates c = {};
    if (!SlotFields(index, &c)) {
        return;
    }
    const VariableShape& s = kShapes[c.variable];
    const char* parts[7] = {VariableName(c.variable),
                            s.statistics > 1 ? StatisticName(c.statistic) : "",
                            s.systems > 1 ? SystemName(c.system) : "",
                            s.sourcePairs > 1 ? SourceName(c.sourceA) : "",
                            s.sourcePairs > 1 ? SourceName(c.sourceB) : "",
                            s.multipathPairs > 1 ? MultipathName(c.multipathA) : "",
                            s.multipathPairs > 1 ? MultipathName(c.multipathB) : ""};
    uint32_t length = 0;
    for (const char* part : parts) {
        if (part[0] == '\0') {
            continue;
        }
        const int n =
            lxutl_snprintf(text + length, size - length, "%s%s", length == 0 ? "" : "-", part);
        length += n > 0 ? static_cast<uint32_t>(n) : 0;
        // Stopping at a full buffer keeps size - length from wrapping around in the next round.
        if (length >= size) {
            break;
        }
    }
}

// Inverse of SlotName; -1 means the text is no slot name, which is how CompareLines tells slot
// thresholds from ratios and the rest. MES_BIT has a single statistic, so in "MES_BIT-GPS" the
// second part is read as the system and the slot is 240 + 1 = 241.
int32_t LxPeSelfTest::ParseSlotName(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    char copy[128];
    std::strncpy(copy, name, sizeof(copy) - 1);
    copy[sizeof(copy) - 1] = '\0';
    // The longest valid name has five parts. The spare places let surplus parts be counted, so
    // that the at != n test below refuses them.
    char* parts[8] = {};
    uint32_t n = 0;
    for (char* p = copy; n < 8;) {
        parts[n++] = p;
        char* dash = std::strchr(p, '-');
        if (dash == nullptr) {
            break;
        }
        *dash = '\0';
        p = dash + 1;
    }
    const uint32_t variable = ParseVariable(parts[0]);
    if (variable >= NUM_VARIABLES) {
        return -1;
    }
    const VariableShape& s = kShapes[variable];
    uint32_t at = 1;
    // Takes one part for a dimension the variable has and none for one it lacks. The parts are
    // consumed through at, so the calls below must run in SlotName's order; the || chain ensures
    // that and stops at the first bad part. The limit refuses the NUM_ and invalid codes that
    // parse can return.
    auto next = [&](uint32_t dimension, auto parse, uint32_t limit, uint32_t* value) {
        if (dimension <= 1) {
            return true;
        }
        if (at >= n) {
            return false;
        }
        *value = parse(parts[at++]);
        return *value < limit;
    };
    uint32_t stat = 0, sys = 0, sa = 0, sb = 0, ma = 0, mb = 0;
    if (!next(s.statistics, ParseStatistic, NUM_STATISTICS, &stat) ||
        !next(s.systems, ParseSystem, NUM_SYSTEMS, &sys) ||
        !next(s.sourcePairs, ParseSource, NUM_SOURCES, &sa) ||
        !next(s.sourcePairs, ParseSource, NUM_SOURCES, &sb) ||
        !next(s.multipathPairs, ParseMultipath, NUM_MULTIPATH, &ma) ||
        !next(s.multipathPairs, ParseMultipath, NUM_MULTIPATH, &mb) || at != n) {
        return -1;
    }
    return SlotIndex(variable, stat, sys, sa, sb, ma, mb);
}

int64_t LxPeSelfTest::RoundHalfDown(double value) {
    return static_cast<int64_t>(std::ceil(value - 0.5));
}

// Tests a measurement against a parameter block in two independent halves: flags with multipath
// class, and magnitude of the value. The larger class of the pair counts. A multipathLimit of 6,
// the invalid class, switches the class test off, while a limit of 3 is hit by classes 3 and 4.
void LxPeSelfTest::ClassifyMeas(const MeasParams& block, uint32_t flags, uint32_t multipathA,
                                uint32_t multipathB, uint32_t kind, double value,
                                bool* multipathHit, bool* valueHit) {
    const uint32_t worst = multipathA > multipathB ? multipathA : multipathB;
    const bool flagsMatch =
        (flags & block.requiredFlags) == block.requiredFlags && (flags & block.excludingFlags) == 0;
    *multipathHit = flagsMatch && (block.multipathLimit == 6 || block.multipathLimit <= worst);
    *valueHit = std::fabs(value) > (kind == 3 ? block.a : block.b);
}

// Both halves must hit. A large value whose flags or multipath class do not match stays in the
// statistics.
bool LxPeSelfTest::IsExcluded(const MeasParams& block, uint32_t flags, uint32_t multipathA,
                              uint32_t multipathB, uint32_t kind, double value) {
    bool multipathHit = false;
    bool valueHit = false;
    ClassifyMeas(block, flags, multipathA, multipathB, kind, value, &multipathHit, &valueHit);
    return multipathHit && valueHit;
}

// ---- construction

LxPeSelfTest::LxPeSelfTest(LxPosEng* owner, LxHostServices* host, LxPeSatPosMgr* satPos,
                           const LxPeAsstMgr* asstMgr, const LxPeAsstPosMgr* asstPos,
                           const LxPeTimeManager* timeManager, const LxPeSatAidList* aidList,
                           const LxSettings* settings)
    : owner_(owner),
      host_(host),
      satPos_(satPos),
      asstMgr_(asstMgr),
      asstPos_(asstPos),
      timeManager_(timeManager),
      aidList_(aidList),
      settings_(settings),
      validPositions_(0),
      ringWrite_(0),
      ringFill_(0),
      ringOldest_(0),
      initialWeek_(0),
      initialMs_(0),
      initialSet_(0),
      writeFailed_(0),
      expectationsLoaded_(0),
      formatAccepted_(0),
      runPassed_(1),
      initialWritten_(0),
      hostExhausted_(0),
      causeRecorded_(0),
      unformattedReads_(0),
      expectedThresholds_(0),
      checkedThresholds_(0),
      glnsBiasCommon_(0.0f) {
    std::memset(slots_, 0, sizeof(slots_));
    std::memset(ratioNumerators_, 0, sizeof(ratioNumerators_));
    std::memset(ratioDenominators_, 0, sizeof(ratioDenominators_));
    std::memset(histogram_, 0, sizeof(histogram_));
    std::memset(firstDecodeS_, 0, sizeof(firstDecodeS_));
    std::memset(residuals_, 0, sizeof(residuals_));
    std::memset(ring_, 0, sizeof(ring_));
    std::memset(ringUsed_, 0, sizeof(ringUsed_));
    std::memset(line_, 0, sizeof(line_));
    std::memset(glnsBias_, 0, sizeof(glnsBias_));
    params_[BAD_MEAS] = {50.0, 5e-9, 0, 0, 3};
    // The block requires and forbids all 32 flags at once, which no flag word can meet, so it
    // excludes nothing until an X line replaces it.
    params_[IGNORE_MEAS] = {1e9, 1.5e-8, 0xFFFFFFFFu, 0xFFFFFFFFu, 6};
    // Whether the host returns a first line decides the mode for the whole run: with one, the
    // report is compared; without one, slot samples are gathered. The content does not matter
    // here, since the format line may still follow.
    if (ReadExpectedLine()) {
        expectationsLoaded_ = 1;
    }
    // Has the form that ReadExpectedLine looks for before it accepts expected lines.
    Emit("F,%d\n", kFormatVersion);
}

// An index outside the slots gets a shared all-zero record, so the returned reference can be read
// in either case.
const LxPeSelfTest::SlotStats& LxPeSelfTest::Slot(int32_t index) const {
    static const SlotStats kNone = {};
    if (index < 0 || static_cast<uint32_t>(index) >= kSlots) {
        return kNone;
    }
    return slots_[index];
}

// 0 stands for no decode noted yet, and is also the answer for an SV id outside 1 to kSvIds.
uint32_t LxPeSelfTest::FirstDecodeS(uint16_t svId) const {
    return svId >= 1 && svId <= kSvIds ? firstDecodeS_[svId - 1] : 0;
}

// ---- output

void LxPeSelfTest::Emit(const char* format, ...) {
    if (writeFailed_ != 0) {
        return;
    }
    va_list args;
    va_start(args, format);
    lxutl_vsnprintf(line_, kLineBytes, format, args);
    va_end(args);
    // A null host counts as a failed write. The line is counted only after the host took it, so a
    // refused line leaves no trace in the statistics.
    const int32_t result = host_ != nullptr ? host_->PutString(kStringKey, line_) : -1;
    if (result < 0) {
        writeFailed_ = 1;
        return;
    }
    // ProcessLine still reads line_ while it works, so nothing it calls may use Emit, which would
    // overwrite the text.
    ProcessLine(line_);
}

// Converts a receiver time into the four time fields that open an event line. False means the
// event cannot be dated, either for want of a time manager or because the uncertainty is too
// large, and the handlers then write nothing for it.
bool LxPeSelfTest::GetTimeFields(uint32_t lms, TimeFields* out) {
    if (timeManager_ == nullptr) {
        return false;
    }
    LxPeGpsTimeMs t;
    double dtMs = 0.0;
    timeManager_->LmsToCorrectedGps(lms, &t, &dtMs);
    const int64_t correction = RoundHalfDown(dtMs);
    uint64_t unc = t.uncUs;
    // A correction of 1500 ms at an lms of 1000 adds 1500 * 1000 = 1500000 us to the uncertainty.
    if (correction > static_cast<int64_t>(lms)) {
        // The corrected LMS would fall before the receiver's start.
        unc += static_cast<uint64_t>(correction) * 1000u;
    }
    if (unc > kMaxUncUs) {
        return false;
    }
    *out = {t.week, t.msOfWeek, t.usOfMs * 1000u + t.nsOfUs, static_cast<uint32_t>(unc)};
    if (initialWritten_ == 0) {
        initialWritten_ = 1;
        Emit("I,%lu,%lu,%lu,%lu\n", out->week, out->msOfWeek, out->subMsNs, out->uncUs);
    }
    return true;
}

void LxPeSelfTest::OnPosition(const LxPeFixReport& r) {
    TimeFields t = {};
    if (writeFailed_ != 0 || !GetTimeFields(r.lms, &t)) {
        return;
    }
    // The angle scales nearly fill 32 bits: 90 * 23860929 = 2147483610 and 180 * 11930464 =
    // 2147483520, both just below 2^31. Altitude, accuracy and speed are in thousandths.
    // ProcessLine reads the validity from field 6 and the accuracy from field 10, so the field
    // order is fixed.
    Emit("P,%lu,%lu,%lu,%lu,%d,%u,%ld,%ld,%ld,%lu,%u,%lu,%u,%lu\n", t.week, t.msOfWeek, t.subMsNs,
         t.uncUs, 0, r.fixValid, FixedSigned(r.latitudeDeg * 23860929.0),
         FixedSigned(r.longitudeDeg * 11930464.0), FixedSigned(r.altitudeM * 1000.0),
         Fixed(r.estimatedAccuracyM * 1000.0), r.speedValid, Fixed(r.speedKnots * 1000.0),
         r.courseValid, Fixed(r.courseDeg * 11930464.0));
}

// Writes a subframe's ten words as a B record. The record carries the subframe's own time when
// that lies less than 3 s from the current time, and the current time otherwise.
void LxPeSelfTest::OnGpsSubframe(const LxMeSubFrame& sf) {
    TimeFields t = {};
    if (writeFailed_ != 0 || timeManager_ == nullptr ||
        !GetTimeFields(timeManager_->GetCurrentLms(), &t)) {
        return;
    }
    // The subframe's own time in the event's week, taken across a week end
    // when that is nearer.
    int64_t week = t.week;
    const int64_t subframeMs = static_cast<int64_t>(sf.towS) * 1000;
    const int64_t eventMs = t.msOfWeek;
    // With the event at 604799000 ms and the subframe at 0, the gap exceeds half a week, so the
    // subframe belongs to the next week. The distance is then 1000 ms instead of nearly a week.
    if (eventMs - subframeMs > kHalfWeekMs) {
        week += 1;
    } else if (subframeMs - eventMs > kHalfWeekMs) {
        week -= 1;
    }
    const int64_t distance =
        (week * kWeekMs + subframeMs) - (static_cast<int64_t>(t.week) * kWeekMs + eventMs);
    if (std::llabs(distance) < 3000) {
        t.week = static_cast<uint32_t>(week);
        t.msOfWeek = static_cast<uint32_t>(subframeMs);
        // The uncertainty grows by the GPS travel time only when the subframe's time has replaced
        // the event's.
        t.uncUs += 77000;
    }
    const uint32_t* w = sf.words;
    Emit(
        "B,%lu,%lu,%lu,%lu,%u,%u,%lu,%u,%08lx,%08lx,%08lx,%08lx,%08lx,%08lx,%08lx,%08lx,%08lx,"
        "%08lx\n",
        t.week, t.msOfWeek, t.subMsNs, t.uncUs, sf.svId, 1, sf.towS, 10, w[0], w[1], w[2], w[3],
        w[4], w[5], w[6], w[7], w[8], w[9]);
}

// Messages with nonzero flags are dropped. The record is dated 1000 ms after timeMs, while the
// field before the word count holds timeMs rounded to the nearest second: 12500 gives 13000 / 1000
// = 13.
void LxPeSelfTest::OnSbasMessage(uint16_t svId, uint8_t flags, uint32_t timeMs,
                                 const uint32_t words[8]) {
    TimeFields t = {};
    if (writeFailed_ != 0 || flags != 0 || words == nullptr || !GetTimeFields(timeMs + 1000, &t)) {
        return;
    }
    Emit("B,%lu,%lu,%lu,%lu,%u,%u,%lu,%u,%08lx,%08lx,%08lx,%08lx,%08lx,%08lx,%08lx,%08lx\n", t.week,
         t.msOfWeek, t.subMsNs, t.uncUs + 125000, svId, flags, (timeMs + 500) / 1000, 8, words[0],
         words[1], words[2], words[3], words[4], words[5], words[6], words[7]);
}

// Packs the 32 message bytes into eight words, first byte highest, so the bytes 12 34 56 78 in hex
// print as 12345678. value1 is passed on as the flags and value2 as the time.
void LxPeSelfTest::OnSbasMessage(const LxMeSbasMsg& message) {
    uint32_t words[8];
    for (uint32_t i = 0; i < 8; ++i) {
        const uint8_t* b = message.bytes + 4 * i;
        words[i] = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                   (static_cast<uint32_t>(b[2]) << 8) | b[3];
    }
    OnSbasMessage(message.svId, message.value1, message.value2, words);
}

// With flag bit 0 clear, timeMs is used as a receiver time. With it set, timeMs is a time of day,
// which is checked against the SV's current measurement and then turned into a receiver time; a
// string that disagrees or has no usable measurement is dropped.
void LxPeSelfTest::OnGlnsString(uint16_t svId, uint32_t flags, uint32_t timeMs, uint16_t stamp,
                                const uint32_t words[3], const LxPeMsmtMgr& msmtMgr) {
    if (writeFailed_ != 0 || words == nullptr) {
        return;
    }
    uint32_t lms = timeMs + 2000;
    if ((flags & 1u) != 0) {
        // The string's time must agree with its SV's measurement of the epoch.
        const LxMeSigMeas* m = msmtMgr.GetCurrMeas(svId);
        if (m == nullptr || (m->statusFlags.GetWord(0) & 0x20u) == 0) {
            return;
        }
        // Milliseconds from the measurement's transmit time to the string, the short way round the
        // day. A timeMs of 86399000 against a transmit time of 1 s gives 86398000, and less one
        // day that is -2000.
        int64_t b = static_cast<int64_t>(timeMs) - RoundHalfDown(m->transmitTimeS * 1000.0);
        while (b > kDayMs / 2) {
            b -= kDayMs;
        }
        while (b < -kDayMs / 2) {
            b += kDayMs;
        }
        // The same distance taken from the 16-bit counter, again the short way round: stamp 65000
        // against a count of 1464 gives 63536 - 65536 = -2000.
        int32_t a =
            static_cast<int32_t>(stamp) - static_cast<int32_t>(m->accumulationCount & 0xFFFF);
        while (a > 32768) {
            a -= 65536;
        }
        while (a < -32768) {
            a += 65536;
        }
        // The two distances may differ by 1 ms, which leaves room for the rounding of the transmit
        // time.
        if (std::llabs(a - b) > 1) {
            return;
        }
        // The measurement's receiver time moved by the agreed distance, so -2000 dates the string
        // two seconds before the measurement.
        lms = static_cast<uint32_t>(static_cast<int64_t>(msmtMgr.GetMsmtLms()) + b);
    }
    TimeFields t = {};
    if (!GetTimeFields(lms, &t)) {
        return;
    }
    Emit("B,%lu,%lu,%lu,%lu,%u,%u,%lu,%u,%08lx,%08lx,%08lx\n", t.week, t.msOfWeek, t.subMsNs,
         t.uncUs + 73000, svId, flags & 1u, (timeMs + 500) / 1000, 3, words[0], words[1], words[2]);
}

// Writes one measurement epoch: M records closed by an N record, S records, then A records closed
// by a V record. N has to come after the epoch's M lines, because on it ProcessLine counts the
// epoch and turns the collected residuals into samples.
void LxPeSelfTest::OnMeasurements(const LxPeMsmtMgr& msmtMgr) {
    TimeFields t = {};
    const uint32_t lms = msmtMgr.GetMsmtLms();
    if (writeFailed_ != 0 || !GetTimeFields(lms, &t)) {
        return;
    }
    // An epoch in the first second of a 65536 ms span empties the set, so satellites noted as far
    // below the horizon are tried again.
    if ((lms % 65536) < 1000) {
        belowHorizon_.Clear();
    }
    if (settings_ == nullptr || !settings_->GetExtGlnsBias(glnsBias_, &glnsBiasCommon_)) {
        AssertAt(__LINE__);
    }

    // M records, in array order, and the N record.
    uint32_t written = 0;
    const uint16_t measured = msmtMgr.GetMeasuredCount();
    for (uint16_t i = 0; i < measured; ++i) {
        const LxMeSigMeas* m = msmtMgr.GetMeasuredAt(i);
        if (m == nullptr) {
            continue;
        }
        const uint32_t flags = m->statusFlags.GetWord(0);
        // Both 0x2 and 0x200 must be set. ProcessLine later uses 0x2 to admit the measurement to
        // the range residuals.
        if ((flags & 0x202u) != 0x202u) {
            continue;
        }
        double first = m->transmitTimeS;
        // Ids 52 to 65 index the bias table from 0. The biases are in metres, hence the division
        // by the speed of light.
        if (m->svId >= 52 && m->svId <= 65) {
            first -= (glnsBias_[m->svId - 52] + glnsBiasCommon_) / kSpeedOfLight;
            // The bias can push a small time below zero, and it is brought back by the longest
            // period the flags vouch for: a day, 10 ms or 1 ms. With 0x2 alone, 0.00001 s less
            // 6000 m (about 0.00002 s) becomes 0.00099 s. The filter above has made sure of 0x2,
            // so one of the branches applies.
            if (first < 0.0) {
                if ((flags & 0x20u) != 0) {
                    first += 86400.0;
                } else if ((flags & 0x8u) != 0) {
                    first += 0.01;
                } else if ((flags & 0x2u) != 0) {
                    first += 0.001;
                }
            }
        }
        // The multipath class is read from dopplerValue and held to 0 to 4, the range for which
        // PairIndex has a pair.
        int32_t multipath = m->dopplerValue;
        if (multipath < 0 || multipath > 4) {
            AssertAt(__LINE__);
            multipath = multipath < 0 ? 0 : 4;
        }
        // Times go out as whole seconds and a 32-bit fraction. Scaling by 2^32 - 1 keeps a
        // fraction just below 1 from reaching 2^32 and wrapping to 0; a fraction of 0.5 becomes
        // 2147483647.
        const double firstWhole = std::floor(first);
        const double second = m->meTerms[0];
        const double secondWhole = std::floor(second);
        // meTerms[0] ends up in fields 11 and 12 and meTerms[1] in field 14, where ProcessLine
        // picks them up. The last field is printed unsigned and cast back to int32_t there, so a
        // negative value survives.
        Emit("M,%lu,%lu,%lu,%lu,%u,%08lx,%d,%ld,%lu,%lu,%lu,%lu,%ld,%lu\n", t.week, t.msOfWeek,
             t.subMsNs, t.uncUs, m->svId, flags, multipath,
             FixedSigned(static_cast<double>(m->signalStrengthDbm) * 1000.0),
             static_cast<uint32_t>(firstWhole), Fixed((first - firstWhole) * 4294967295.0),
             static_cast<uint32_t>(secondWhole), Fixed((second - secondWhole) * 4294967295.0),
             FixedSigned(m->doppler * 1e12),
             static_cast<uint32_t>(FixedSigned(m->meTerms[1] * 1e12)));
        ++written;
    }
    Emit("N,%lu,%lu,%lu,%lu,%u,%u\n", t.week, t.msOfWeek, t.subMsNs, t.uncUs, 1, written);

    // S records from the satellite positions, above the horizon when the
    // reference position allows the test.
    double ecef[3] = {};
    double lla[3] = {};
    // Both forms of the reference position are needed. Without them the S records are written
    // whatever the elevation.
    const bool elevationTest =
        asstPos_ != nullptr && asstPos_->GetPosEcef(ecef) && asstPos_->GetPosLla(lla);
    uint32_t sourceCounts[5] = {};
    const LxSet32 options = LxSet32::LxSet32Word(LX_SATPOS_EPH | LX_SATPOS_ALM);
    for (uint32_t sv = 1; sv <= kSvIds && satPos_ != nullptr; ++sv) {
        if (belowHorizon_.IsNotMember(sv) == 0) {
            continue;
        }
        LxPeSatState state;
        const double travelTimeS = TravelTimeS(sv);
        if (!satPos_->GetSatPos(sv, lms, &travelTimeS, &options, &state)) {
            continue;
        }
        if (elevationTest) {
            double elevation = 0.0;
            double azimuth = 0.0;
            satPos_->GetRangeAzEl(state, ecef, lla, nullptr, nullptr, &azimuth, &elevation,
                                  nullptr);
            // Below -10 the satellite is remembered and skipped in later epochs until the set is
            // cleared. Between -10 and 0 it is left out of this epoch alone and tried again in the
            // next.
            if (elevation < -10.0) {
                belowHorizon_.Add(sv);
                continue;
            }
            if (elevation < 0.0) {
                continue;
            }
        }
        if (state.sourceKind > 5) {
            AssertAt(__LINE__);
            continue;
        }
        // Positions, velocities and clock terms are in steps of 0.2 m or 0.2 m/s; the speed of
        // light turns the clock terms into lengths first. A coordinate of 42164000 m becomes
        // 210820000, well within 32 bits.
        Emit("S,%lu,%lu,%lu,%lu,%u,%d,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld\n", t.week, t.msOfWeek,
             t.subMsNs, t.uncUs, sv, MapSource(state.sourceKind), FixedSigned(state.x * 5.0),
             FixedSigned(state.y * 5.0), FixedSigned(state.z * 5.0), FixedSigned(state.vx * 5.0),
             FixedSigned(state.vy * 5.0), FixedSigned(state.vz * 5.0),
             FixedSigned(state.clockBiasS * 5.0 * kSpeedOfLight),
             FixedSigned(state.clockDriftSps * 5.0 * kSpeedOfLight));
        // Counted by the raw kind, not the mapped source. Kind 5 gets an S record but has no count
        // in the V record.
        if (state.sourceKind < 5) {
            ++sourceCounts[state.sourceKind];
        }
    }

    // A records of the aiding list, then the V record.
    TimeFields a = {};
    // The aiding list has a receiver time of its own, so its records are dated separately. If that
    // time cannot be used, neither A nor V records are written.
    if (aidList_ == nullptr || !GetTimeFields(aidList_->GetLms(), &a)) {
        return;
    }
    uint32_t entries = 0;
    for (uint32_t sv = 1; sv <= kSvIds; ++sv) {
        const LxMeSatAid* aid = aidList_->Find(static_cast<uint16_t>(sv));
        if (aid == nullptr || aid->svId == 0) {
            continue;
        }
        // Counted before the satellite is mapped to a constellation, so the V record can report
        // more entries than there are A lines.
        ++entries;
        uint32_t constellation = LX_GNSS_NONE;
        uint8_t number = 0;
        if (asstMgr_ == nullptr || !asstMgr_->SvIdToGnss(aid->svId, &constellation, &number)) {
            continue;
        }
        static constexpr uint32_t kSystems[4] = {GPS, SBS, GLN, QZS};
        const uint32_t system = constellation < 4 ? kSystems[constellation] : 5;
        // The two range terms are magnitudes in decimetres: seconds times the speed of light times
        // 10. The Doppler keeps its sign.
        Emit("A,%lu,%lu,%lu,%lu,%d,%u,%d,%lu,%lu,%ld,%lu\n", a.week, a.msOfWeek, a.subMsNs, a.uncUs,
             system, number, MapSource(aid->source),
             Fixed(std::fabs(aid->rxTimeOffsetS) * kSpeedOfLight * 10.0),
             Fixed(std::fabs(aid->rxTimeOffsetUncS) * kSpeedOfLight * 10.0),
             FixedSigned(aid->doppler * 1e12), Fixed(aid->dopplerUnc * 1e12));
    }
    Emit("V,%lu,%lu,%lu,%lu,%d,%d,%d,%d,%d,%d\n", a.week, a.msOfWeek, a.subMsNs, a.uncUs, entries,
         sourceCounts[0], sourceCounts[1], sourceCounts[2], sourceCounts[3], sourceCounts[4]);
}

// ---- statistics

void LxPeSelfTest::AddSample(int32_t slot, double value) {
    if (slot < 0 || static_cast<uint32_t>(slot) >= kSlots) {
        AssertAt(__LINE__);
        return;
    }
    SlotStats& s = slots_[slot];
    // Keeps the sign of the value with the largest magnitude; the report takes the absolute value.
    if (std::fabs(value) > std::fabs(s.largest)) {
        s.largest = value;
    }
    s.count += 1;
    // Running mean and sum of squared deviations, without storing the samples. The last line needs
    // the old delta and the new mean. Samples 2 and 4: the second has delta 2, moves the mean to 3
    // and adds (4 - 3) * 2 = 2 to m2, so the report's variance is 2 / (2 - 1) = 2.
    const double delta = value - s.mean;
    s.mean += delta / s.count;
    s.m2 += (value - s.mean) * delta;
}

// Collects a residual for the current epoch; AddMedianResiduals empties the lists when the N line
// arrives. Once a list is full, further residuals of that kind are dropped.
void LxPeSelfTest::AddResidual(uint32_t kind, double value, uint32_t system, uint32_t multipath,
                               uint32_t flags) {
    if (kind >= kResidualKinds) {
        return;
    }
    ResidualList& list = residuals_[kind];
    if (list.count >= kMaxResiduals) {
        return;
    }
    const ResidualKind& k = kResidualKindTable[kind];
    if (k.wraps) {
        // Into (-period/2, period/2].
        value = std::fmod(value, k.periodS);
        // fmod leaves a value less than one period from 0 with the sign of its input, so a single
        // step is enough: 0.0007 with a period of 0.001 becomes -0.0003.
        if (value > k.periodS / 2.0) {
            value -= k.periodS;
        } else if (value <= -k.periodS / 2.0) {
            value += k.periodS;
        }
    }
    // Insertion from the end keeps the list ascending, which the median relies on.
    uint32_t at = list.count;
    while (at > 0 && list.entries[at - 1].value > value) {
        list.entries[at] = list.entries[at - 1];
        --at;
    }
    list.entries[at] = {value, system, multipath, flags};
    ++list.count;
}

// Turns each residual into its distance from the median of its kind, so an offset common to the
// whole epoch drops out and a few outliers hardly move the reference. The lists are emptied
// afterwards for the next epoch.
void LxPeSelfTest::AddMedianResiduals() {
    for (uint32_t kind = 0; kind < kResidualKinds; ++kind) {
        ResidualList& list = residuals_[kind];
        if (list.count == 0) {
            continue;
        }
        // The sorted values 1, 2, 9 have the median 2; for 1, 2, 4, 9 it is (2 + 4) / 2 = 3.
        const uint32_t mid = list.count / 2;
        const double median = (list.count % 2) != 0
                                  ? list.entries[mid].value
                                  : (list.entries[mid - 1].value + list.entries[mid].value) / 2.0;
        const ResidualKind& k = kResidualKindTable[kind];
        for (uint32_t i = 0; i < list.count; ++i) {
            const Residual& r = list.entries[i];
            const double sample = (r.value - median) * k.scale;
            // Residuals left out here have still influenced the median. The system test must come
            // before SlotIndex, which would assert on the invalid system.
            if (r.system >= NUM_SYSTEMS ||
                IsExcluded(params_[IGNORE_MEAS], r.flags, r.multipath, r.multipath, kind, sample)) {
                continue;
            }
            AddSample(SlotIndex(k.variable, ACTUAL, r.system, 0, 0, r.multipath, r.multipath),
                      sample);
        }
        list.count = 0;
    }
}

// Updates the statistics from one written line, chosen by its first letter. Lines with too few
// fields and unknown letters are passed over.
void LxPeSelfTest::ProcessLine(const char* line) {
    if (line == nullptr || line[0] == '\0') {
        return;
    }
    // SplitFields cuts the text in place, so it works on a copy; the A case and MatchThreshold
    // still need the whole line.
    char copy[kLineBytes];
    std::strncpy(copy, line, sizeof(copy) - 1);
    copy[sizeof(copy) - 1] = '\0';
    char* f[32] = {};
    const uint32_t n = SplitFields(copy, f, 32);
    const char letter = line[0];
    // Slot samples are taken only while no expectations are loaded. The counts kept from N, P and
    // S lines are updated in both modes.
    const bool own = expectationsLoaded_ == 0;

    switch (letter) {
        case 'I':
            if (n >= 3) {
                initialWeek_ = ToU32(f[1]);
                initialMs_ = ToU32(f[2]);
                initialSet_ = 1;
            }
            break;
        case 'A': {
            // The reading layout of the aiding statistics; the A record
            // written here carries fewer fields, so only lines of that longer
            // layout feed them.
            int system = 0;
            int source = 0;
            unsigned long whole = 0;
            unsigned long fraction = 0;
            unsigned long frequency = 0;
            if (own &&
                std::sscanf(line, "A,%*u,%*u,%*u,%*u,%d,%*u,%d,%*u,%*u,%lu,%lu,%*d,%lu", &system,
                            &source, &whole, &fraction, &frequency) == 5 &&
                system >= 0 && system < static_cast<int>(NUM_SYSTEMS) && source >= 0 &&
                source < static_cast<int>(NUM_SOURCES)) {
                const auto sys = static_cast<uint32_t>(system);
                const auto src = static_cast<uint32_t>(source);
                const double range = (whole + fraction / kTwoPow32) * kSqrt2 * kSpeedOfLight;
                AddSample(SlotIndex(AID_RNG, ACTUAL, sys, src, src, 0, 0), range);
                AddSample(SlotIndex(AID_FRQ, ACTUAL, sys, src, src, 0, 0),
                          static_cast<double>(frequency) * 1e-12 * kSqrt2);
            }
            break;
        }
        case 'M':
            // A single M line can feed up to four lists: range, data bit and time of day or week
            // as its flags allow, and frequency in any case.
            if (own && n >= 15 && ToU32(f[7]) < NUM_MULTIPATH) {
                const uint32_t sv = ToU32(f[5]);
                const uint32_t flags = ToU32(f[6], 16);
                const uint32_t multipath = ToU32(f[7]);
                const uint32_t system = SystemOfSv(sv);
                const double v = (ToDouble(f[11]) + ToDouble(f[12]) / kTwoPow32) * kSqrt2;
                const double r =
                    static_cast<double>(static_cast<int32_t>(ToU32(f[14]))) * 1e-12 * kSqrt2;
                if ((flags & 0x2u) != 0) {
                    AddResidual(0, v, system, multipath, flags);
                }
                if ((flags & 0x8u) != 0) {
                    AddResidual(BitKindOf(system), v, system, multipath, flags);
                }
                if ((flags & 0x20u) != 0) {
                    AddResidual(TimeKindOf(system), v, system, multipath, flags);
                }
                AddResidual(6, r, system, multipath, flags);
            }
            break;
        case 'N':
            if (n >= 7) {
                // The number of M records in the epoch selects the histogram bin; larger numbers
                // share the last bin.
                uint32_t count = ToU32(f[6]);
                if (count > kHistogramBins - 1) {
                    AssertAt(__LINE__);
                    count = kHistogramBins - 1;
                }
                histogram_[count] += 1;
                AddMedianResiduals();
            }
            break;
        case 'P':
            if (n >= 11 && ToU32(f[6]) != 0) {
                validPositions_ += 1;
                if (own) {
                    AddSample(SlotIndex(USR_POS, ACTUAL, 0, 0, 0, 0, 0),
                              ToDouble(f[10]) * 0.001 * kSqrt2);
                }
            }
            break;
        case 'S':
            if (n >= 7 && ToU32(f[6]) == 1 && initialSet_ != 0) {
                const uint32_t sv = ToU32(f[5]);
                if (sv >= 1 && sv <= kSvIds && firstDecodeS_[sv - 1] == 0) {
                    const int64_t seconds =
                        (static_cast<int64_t>(ToU32(f[1])) - initialWeek_) * 604800 +
                        (static_cast<int64_t>(ToU32(f[2])) - initialMs_) / 1000;
                    firstDecodeS_[sv - 1] = seconds > 0 ? static_cast<uint32_t>(seconds) : 0;
                }
            }
            break;
        case 'T':
            if (expectationsLoaded_ != 0) {
                MatchThreshold(line);
            }
            break;
        case '_':
            // The "_" line ends the report, so expected thresholds that are still unmatched here
            // had no counterpart in this run.
            if (expectationsLoaded_ != 0 && checkedThresholds_ != expectedThresholds_) {
                Finding("Not all values checked (update thresholds)");
            }
            break;
        default:
            break;
    }
}

// ---- expectations

bool LxPeSelfTest::ReadExpectedLine() {
    // Reads the host's text up to the next line worth keeping and stores it in the ring; false
    // means the ring is full or the text has ended. hostExhausted_ stays set, so the host is not
    // asked again after its end.
    if (host_ == nullptr || hostExhausted_ != 0 || ringFill_ >= kRingLines) {
        return false;
    }
    char text[kLineBytes];
    for (;;) {
        // Limits the search for the format line, so a text without one is given up after
        // kMaxReadsWithoutFormat reads.
        if (formatAccepted_ == 0 && unformattedReads_ >= kMaxReadsWithoutFormat) {
            hostExhausted_ = 1;
            return false;
        }
        text[0] = '\0';
        if (host_->GetString(kStringKey, text, sizeof(text)) <= 0) {
            hostExhausted_ = 1;
            return false;
        }
        text[sizeof(text) - 1] = '\0';
        text[std::strcspn(text, "\r\n")] = '\0';
        if (formatAccepted_ == 0) {
            ++unformattedReads_;
            int version = 0;
            if (std::sscanf(text, "F,%d", &version) == 1 && version == kFormatVersion) {
                formatAccepted_ = 1;
            }
            // Before its format line a file is read but not kept.
            if (expectationsLoaded_ == 0) {
                return true;
            }
            continue;
        }
        // Parameter lines act at once and take no place in the ring.
        if (text[0] == 'X') {
            TakeParameterLine(text);
            continue;
        }
        // Only thresholds are compared; the expected event lines are read
        // past, so that a long file cannot crowd its thresholds out.
        if (text[0] != 'T') {
            continue;
        }
        // Counted as it enters the ring; the "_" line compares this total with the thresholds
        // actually matched.
        ++expectedThresholds_;
        std::memcpy(ring_[ringWrite_], text, sizeof(text));
        ringUsed_[ringWrite_] = 0;
        ringWrite_ = (ringWrite_ + 1) % kRingLines;
        ++ringFill_;
        return true;
    }
}

void LxPeSelfTest::FillRing() {
    // With expectations loaded, a true result means one more line in the ring, so the loop ends at
    // a full ring or at the end of the text.
    while (ReadExpectedLine()) {
    }
}

void LxPeSelfTest::TakeParameterLine(const char* line) {
    char copy[kLineBytes];
    std::strncpy(copy, line, sizeof(copy) - 1);
    copy[sizeof(copy) - 1] = '\0';
    char* f[8] = {};
    if (SplitFields(copy, f, 8) < 7) {
        return;
    }
    // An X line gives the block's name, two numbers, two flag words in hex and a multipath name.
    // An unknown block name is ignored. An empty or unknown multipath name gives the invalid class
    // 6, which ClassifyMeas takes as no limit.
    const uint32_t parameter = ParseParameter(f[1]);
    const uint32_t multipath = ParseMultipath(f[6]);
    if (parameter >= NUM_PARAMETERS || multipath > INVALID_MULTIPATH) {
        return;
    }
    params_[parameter] = {ToDouble(f[2]), ToDouble(f[3]), ToU32(f[4], 16), ToU32(f[5], 16),
                          multipath};
}

// Finds the expected line with the same name as one of our T lines and compares the two. The
// expected lines may come in another order, as long as the partner is within the ring; a T line
// without a partner is itself a finding.
void LxPeSelfTest::MatchThreshold(const char* line) {
    FillRing();
    char name[kLineBytes];
    // Skips "T," and cuts the text at the next comma, which leaves the name.
    std::strncpy(name, line + 2, sizeof(name) - 1);
    name[sizeof(name) - 1] = '\0';
    name[std::strcspn(name, ",\r\n")] = '\0';
    for (uint32_t k = 0; k < ringFill_; ++k) {
        const uint32_t i = (ringOldest_ + k) % kRingLines;
        const char* expected = ring_[i];
        if (ringUsed_[i] != 0 || expected[0] != 'T' || expected[1] != ',') {
            continue;
        }
        const size_t length = std::strlen(name);
        // The comma after the name must match too, otherwise a name would also match a longer one
        // that begins with it.
        if (std::strncmp(expected + 2, name, length) != 0 || expected[2 + length] != ',') {
            continue;
        }
        // A used line is not matched again, so a repeated name would need a second expected line.
        ringUsed_[i] = 1;
        ++checkedThresholds_;
        CompareLines(line, expected);
        // Matched lines at the old end make room for more.
        while (ringFill_ > 0 && ringUsed_[ringOldest_] != 0) {
            ringUsed_[ringOldest_] = 0;
            ringOldest_ = (ringOldest_ + 1) % kRingLines;
            --ringFill_;
        }
        return;
    }
    Finding("%s not processed (threshold was not checked)", name);
}

// Compares two T lines field by field. The name decides the layout: a slot has a count, mean,
// deviation and maximum; a ratio has a numerator and denominator; the rest are handled by name.
// Lines too short for their layout are passed over.
void LxPeSelfTest::CompareLines(const char* own, const char* expected) {
    char a[kLineBytes];
    char b[kLineBytes];
    std::strncpy(a, own, sizeof(a) - 1);
    a[sizeof(a) - 1] = '\0';
    std::strncpy(b, expected, sizeof(b) - 1);
    b[sizeof(b) - 1] = '\0';
    char* x[80] = {};
    char* y[80] = {};
    const uint32_t nx = SplitFields(a, x, 80);
    const uint32_t ny = SplitFields(b, y, 80);
    if (nx < 3 || ny < 3) {
        return;
    }
    const char* name = x[1];
    if (ParseSlotName(name) >= 0) {
        if (nx < 7 || ny < 7) {
            return;
        }
        // Fewer samples than expected is a finding, while a larger mean, deviation or maximum is
        // one. A single line can therefore lead to four findings.
        const auto ownCount = static_cast<int32_t>(ToU32(x[3]));
        const auto expectedCount = static_cast<int32_t>(ToU32(y[3]));
        if (ownCount < expectedCount) {
            Finding("%s count %d < %d", name, ownCount, expectedCount);
        }
        const char* labels[3] = {"mean", "dev", "max"};
        for (uint32_t i = 0; i < 3; ++i) {
            const double o = ToDouble(x[4 + i]);
            const double e = ToDouble(y[4 + i]);
            if (o > e) {
                Finding("%s %s %.4lg > %.4lg", name, labels[i], o, e);
            }
        }
        return;
    }
    const uint32_t ratio = ParseRatio(name);
    if (ratio < NUM_RATIOS) {
        if (nx < 5 || ny < 5) {
            return;
        }
        // A zero denominator is replaced by 1 so that the division is defined. With 90 of 100
        // against an expected 95 of 100, a ratio where higher is good gives the finding 0.9 <
        // 0.95.
        const double od = ToDouble(x[4]);
        const double ed = ToDouble(y[4]);
        const double o = ToDouble(x[3]) / (od == 0.0 ? 1.0 : od);
        const double e = ToDouble(y[3]) / (ed == 0.0 ? 1.0 : ed);
        if (IsHigherRatioBad(ratio) ? o > e : o < e) {
            Finding(IsHigherRatioBad(ratio) ? "%s %.3lg > %.3lg" : "%s %.3lg < %.3lg", name, o, e);
        }
        return;
    }
    switch (ParseOther(name)) {
        case POSITION_YIELD: {
            const auto o = static_cast<int32_t>(ToU32(x[3]));
            const auto e = static_cast<int32_t>(ny > 3 ? ToU32(y[3]) : 0);
            if (o < e) {
                Finding("%s %d < %d", name, o, e);
            }
            return;
        }
        case MEASUREMENTS: {
            // The bins start at field 3. Fewer bins than expected is a finding; otherwise the
            // first bin with a larger count than expected is reported and the rest are not looked
            // at.
            const auto o = static_cast<int32_t>(nx - 3);
            const auto e = static_cast<int32_t>(ny - 3);
            if (o < e) {
                Finding("%s count %d < %d", name, o, e);
                return;
            }
            for (int32_t i = 0; i < e; ++i) {
                const auto ov = static_cast<int32_t>(ToU32(x[3 + i]));
                const auto ev = static_cast<int32_t>(ToU32(y[3 + i]));
                if (ov > ev) {
                    Finding("%s %d %d > %d", name, i + 1, ov, ev);
                    return;
                }
            }
            return;
        }
        case EPHEMERIS_DECODING: {
            // This count is one above the number of times, as field 2 is included, hence the - 1
            // below. A line with the times 30 and 45 has five fields, so o is 3 and the finding
            // would report 2.
            const auto o = static_cast<int32_t>(nx - 2);
            const auto e = static_cast<int32_t>(ny - 2);
            if (o < e) {
                Finding("%s count %d < %d", name, o - 1, e - 1);
                return;
            }
            // The sorted first-decode times: a later decode at the same rank
            // is worse.
            for (int32_t i = 0; i < e - 1; ++i) {
                const double ov = ToDouble(x[3 + i]);
                const double ev = ToDouble(y[3 + i]);
                if (ov > ev) {
                    Finding("%s %d %.3lg > %.3lg", name, i + 1, ov, ev);
                    return;
                }
            }
            return;
        }
        default:
            Finding("%s unhandled (threshold was not checked)", name);
            return;
    }
}

// Logs the text if its zone is enabled and marks the run as failed. It writes no line to the host,
// which matters because it runs inside Emit.
void LxPeSelfTest::Finding(const char* format, ...) {
    char text[kLineBytes];
    va_list args;
    va_start(args, format);
    lxutl_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (LxUtils::IsLogEnabled(kZoneFinding)) {
        LxUtils::Log(LxUtils::Instance(), kZoneFinding, "LXPE_ST_EVENT: %s\n", text);
    }
    runPassed_ = 0;
    // The first finding sets the owner's death cause; later ones leave it alone.
    if (causeRecorded_ == 0 && owner_ != nullptr) {
        owner_->SetDeathCause(kStopCause);
    }
    causeRecorded_ = 1;
}

// ---- report

void LxPeSelfTest::WriteReport() {
    // The order below matters in one place: the "_" line has to follow the T lines, because it
    // checks that the expected thresholds have been matched.
    if (writeFailed_ != 0) {
        return;
    }
    char glonass[LxSettings::kGlonassChannels * 4 + 24 * 2 + 8] = {};
    uint32_t length = 0;
    for (uint8_t slot = 1; slot <= 24; ++slot) {
        // -8 lies outside the searched channels -7 to 6 and marks a slot without one. Such a slot
        // is written as an empty field, so the field number still gives the slot.
        int channel = -8;
        for (int c = -7; c <= 6 && asstMgr_ != nullptr; ++c) {
            if (asstMgr_->GlonassSlotOfChannel(c) == slot) {
                channel = c;
                break;
            }
        }
        const int n =
            channel == -8
                ? lxutl_snprintf(glonass + length, sizeof(glonass) - length, ",")
                : lxutl_snprintf(glonass + length, sizeof(glonass) - length, ",%d", channel);
        length += n > 0 ? static_cast<uint32_t>(n) : 0;
    }
    Emit("G%s\n", glonass);
    Emit("T,%s,1,%lu\n", OtherName(POSITION_YIELD), validPositions_);

    char name[96];
    for (uint32_t i = 0; i < kSlots; ++i) {
        const SlotStats& s = slots_[i];
        // With a single sample the deviation below would divide by count - 1 = 0.
        if (s.count <= 1) {
            continue;
        }
        SlotCoordinates c = {};
        SlotFields(static_cast<int32_t>(i), &c);
        // Variables with two statistics also get a NORMAL line with the fixed mean 0, deviation 1
        // and maximum 3, but not while a comparison is running.
        if (kShapes[c.variable].statistics == 2 && expectationsLoaded_ == 0) {
            SlotName(SlotIndex(c.variable, NORMAL, c.system, c.sourceA, c.sourceB, c.multipathA,
                               c.multipathB),
                     name, sizeof(name));
            Emit("T,%s,1,%lu,%.4lg,%.4lg,%.4lg\n", name, s.count, 0.0, 1.0, 3.0);
        }
        SlotName(static_cast<int32_t>(i), name, sizeof(name));
        // Mean and maximum go out without their sign, because CompareLines treats the larger
        // number as the worse one.
        Emit("T,%s,1,%lu,%.4lg,%.4lg,%.4lg\n", name, s.count, std::fabs(s.mean),
             std::sqrt(s.m2 / (s.count - 1)), std::fabs(s.largest));
    }
    for (uint32_t r = 0; r < NUM_RATIOS; ++r) {
        uint32_t numerator = ratioNumerators_[r];
        uint32_t denominator = ratioDenominators_[r];
        // A ratio with nothing counted is written as 0 of 100 or 95 of 100 for the five named
        // here, and left out otherwise.
        if (denominator == 0 && numerator == 0) {
            if (r == SATPOS_FROM_SERVER || r == FRAME_ERROR_TIME || r == FRAME_ERROR_WORD) {
                numerator = 0;
                denominator = 100;
            } else if (r == AIDING_FOR_VISIBLE || r == SATPOS_FOR_VISIBLE) {
                numerator = 95;
                denominator = 100;
            } else {
                continue;
            }
        }
        Emit("T,%s,1,%lu,%lu\n", RatioName(r), numerator, denominator);
    }

    uint32_t times[kSvIds];
    uint32_t count = 0;
    for (uint32_t t : firstDecodeS_) {
        // 0 means not decoded. The times that remain are sorted, so CompareLines can compare them
        // rank by rank whichever satellites they belong to.
        if (t != 0) {
            times[count++] = t;
        }
    }
    lxutl_QuickSort(times, count, sizeof(uint32_t), CompareU32);
    char list[kLineBytes];
    length = 0;
    list[0] = '\0';
    // The length test ends the loop once the text no longer fits, which also keeps sizeof(list) -
    // length from wrapping.
    for (uint32_t i = 0; i < count && length < sizeof(list); ++i) {
        const int n = lxutl_snprintf(list + length, sizeof(list) - length, ",%lu", times[i]);
        length += n > 0 ? static_cast<uint32_t>(n) : 0;
    }
    Emit("T,%s,1%s\n", OtherName(EPHEMERIS_DECODING), list);

    uint32_t last = 0;
    // Finds the end of the last bin in use, so empty bins after it are not written. Empty bins
    // before it are kept, because the position gives the number of measurements: the bin for 5 is
    // field 3 + 5 = 8.
    for (uint32_t i = 0; i < kHistogramBins; ++i) {
        if (histogram_[i] != 0) {
            last = i + 1;
        }
    }
    length = 0;
    list[0] = '\0';
    for (uint32_t i = 0; i < last && length < sizeof(list); ++i) {
        const int n = lxutl_snprintf(list + length, sizeof(list) - length, ",%lu", histogram_[i]);
        length += n > 0 ? static_cast<uint32_t>(n) : 0;
    }
    Emit("T,%s,1%s\n", OtherName(MEASUREMENTS), list);
    Emit("_,4294967295,4294967295,0\n");
}
