/*
 * Builds the fixed tracking and search parameters at start-up and serves them by constellation,
 * mode, gear index or bin type. One field table drives both the filling of the gear bytes and
 * their logging. A single gear is shared by pointer from a single mode record, which all three
 * constellation records point to. Gear lookups split the index into constellation and gear, take
 * the mode as 1 and give null where the table holds nothing. Search parameters and mode
 * descriptors are worked out on demand into member buffers, so a result lasts only until the next
 * call that fills the same buffer.
 */
#include "engine/measurement/LxMePelsaReceiverParams.h"

#include <cstring>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/pmm/LxMeChipTables.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxme_pelsa_receiver_params";
constexpr uint8_t kZone = 175;

enum FieldType : uint8_t { kU8, kU16, kU32, kF32 };

// The value is held as a float whatever the type; BuildGear converts it back, so an integer entry
// must be a whole number that both a float and the target type hold exactly.
struct GearField {
    uint16_t offset;
    FieldType type;
    float value;
};

// The gear record in the order the logger writes it.
constexpr GearField kGearFields[] = {
    {0, kU8, 16},        {4, kF32, 3.2118f},     {8, kU8, 4},         {12, kF32, 0.02f},
    {16, kF32, 0.9375f}, {20, kF32, 0.005f},     {24, kF32, 0.02f},   {28, kF32, 0.02f},
    {32, kU8, 3},        {36, kF32, 4.0f},       {40, kF32, 0.0f},    {44, kF32, 0.0f},
    {48, kF32, 0.0f},    {52, kU8, 5},           {56, kF32, 0.02f},   {60, kU8, 1},
    {64, kF32, 0.2f},    {68, kF32, 0.0f},       {72, kF32, 0.0f},    {76, kF32, 20.0f},
    {80, kU8, 5},        {84, kU8, 0},           {88, kU8, 1},        {92, kF32, 0.02f},
    {96, kF32, 0.4f},    {100, kF32, 0.820312f}, {104, kU8, 1},       {108, kU8, 0},
    {112, kU8, 0},       {116, kF32, 1.0f},      {120, kU8, 10},      {124, kF32, 26.0f},
    {128, kU8, 10},      {132, kF32, -3.0f},     {136, kF32, -2.0f},  {140, kF32, 69.35f},
    {144, kF32, 70.67f}, {148, kU16, 0},         {152, kF32, 0.0f},   {156, kU32, 0},
    {160, kU8, 3},       {164, kU8, 1},          {168, kU8, 0},       {172, kU8, 0},
    {176, kU8, 0},       {180, kU8, 0},          {184, kF32, 1.0f},   {188, kU8, 1},
    {192, kU8, 0},       {196, kU8, 10},         {200, kF32, -3.0f},  {204, kF32, -2.0f},
    {208, kF32, 69.35f}, {212, kF32, 70.67f},    {216, kU8, 0},       {220, kF32, 30.0f},
    {224, kU8, 0},       {228, kU8, 0},          {232, kF32, 0.0f},   {236, kU8, 0},
    {240, kF32, 0.0f},   {252, kU8, 1},          {256, kF32, 999.0f}, {260, kF32, 999.0f},
    {264, kF32, 5.0f},   {268, kU16, 0},         {270, kU16, 0},      {272, kU16, 0},
    {244, kU8, 1},       {248, kU32, 3},         {276, kU8, 0},       {280, kF32, 0.0f},
    {284, kF32, 0.0f},   {288, kF32, 0.0f},
};

// Starts from all zeros, so bytes that no table entry covers, such as 1 to 3 after the U8 at
// offset 0, stay zero. The last entry, an F32 at 288, ends exactly at the 292-byte limit; an entry
// beyond that would write outside the array, as the offsets are not checked here.
LxMeGearTrkParams BuildGear() {
    LxMeGearTrkParams gear{};
    for (const GearField& f : kGearFields) {
        switch (f.type) {
            case kU8:
                gear.bytes[f.offset] = static_cast<uint8_t>(f.value);
                break;
            case kU16: {
                const auto v = static_cast<uint16_t>(f.value);
                // Copied bytewise because the record is a plain byte array; the value lands in the
                // machine's own byte order, which the U16, U32 and F32 readers expect.
                std::memcpy(&gear.bytes[f.offset], &v, sizeof(v));
                break;
            }
            case kU32: {
                const auto v = static_cast<uint32_t>(f.value);
                std::memcpy(&gear.bytes[f.offset], &v, sizeof(v));
                break;
            }
            case kF32:
                std::memcpy(&gear.bytes[f.offset], &f.value, sizeof(f.value));
                break;
        }
    }
    return gear;
}

// Shared by pointer from all five gear slots of the mode record, so a changed value shows in every
// gear of every constellation.
const LxMeGearTrkParams g_gear = BuildGear();

// Every constellation tracks only in POSTBIT, with five equal gears.
const LxMeModeTrkParams g_postbit = {
    5,
    {9.0f, 2.0f, 15.0f},
    22.0f,
    {15.0f, 20.0f, 30.0f, 40.0f},
    {0.02f, 0.005f},
    {0, 0, 1},
    23.0f,
    {&g_gear, &g_gear, &g_gear, &g_gear, &g_gear},
};

// The header and the constellation constants are not read by any task of
// this engine; they are kept at zero so that the log shows the layout.
const LxMeConstellationTrkParams MakeConstellation() {
    // Zeroes all constants first; only POSTBIT then gets a record, and the null slots are what
    // IsModeValid reports as unavailable.
    LxMeConstellationTrkParams c{};
    c.modes[0] = nullptr;
    c.modes[1] = &g_postbit;
    c.modes[2] = nullptr;
    return c;
}

const LxMeConstellationTable g_constellations = {
    0.0f, {}, 0, 0, 0.0f, 0, {MakeConstellation(), MakeConstellation(), MakeConstellation()},
};

constexpr float kScaleTable[3] = {1.0f, 0.0f, 0.0f};
// Indexed by tracking mode minus 1, so modes 1, 2, 3 and 4 start from gears 2, 1, 0 and 4.
constexpr uint32_t kGearBaseTable[4] = {2, 1, 0, 4};
constexpr float kFloatA = 1.0f;
constexpr float kFloatB = 1.0f;

// Walks the field table rather than the bytes, so padding is left out and the log order is the
// table's: offsets 244 and 248 follow 272. Moving a table row changes the logged layout but not
// the gear in memory.
void Put(SysLogEntry& e, const LxMeGearTrkParams& gear) {
    for (const GearField& f : kGearFields) {
        switch (f.type) {
            case kU8:
                e.PutU8(gear.U8(f.offset));
                break;
            case kU16:
                e.PutU16(gear.U16(f.offset));
                break;
            case kU32:
                e.PutU32(gear.U32(f.offset));
                break;
            case kF32:
                e.PutF32(gear.F32(f.offset));
                break;
        }
    }
}

// Leaves out the gear pointers, which mean nothing in a log; LogReceiverParams appends the gears
// themselves after this block.
void Put(SysLogEntry& e, const LxMeModeTrkParams& m) {
    e.PutU8(m.gearCount);
    for (float v : m.loopA) {
        e.PutF32(v);
    }
    e.PutF32(m.loopB);
    for (float v : m.thresholds) {
        e.PutF32(v);
    }
    for (float v : m.rates) {
        e.PutF32(v);
    }
    for (uint8_t v : m.options) {
        e.PutU8(v);
    }
    e.PutF32(m.limit);
}

// The mode pointers are not written; available modes get entries of their own in
// LogReceiverParams.
void Put(SysLogEntry& e, const LxMeConstellationTrkParams& c) {
    for (float v : c.floatsA) {
        e.PutF32(v);
    }
    e.PutU8(c.bytesA[0]);
    e.PutU8(c.bytesA[1]);
    e.PutF32(c.floatsB[0]);
    e.PutF32(c.floatsB[1]);
    e.PutU8(c.bytesB[0]);
    e.PutU8(c.bytesB[1]);
    e.PutF32(c.floatC);
    for (uint8_t v : c.bytesC) {
        e.PutU8(v);
    }
    for (uint8_t v : c.bytesD) {
        e.PutU8(v);
    }
    for (uint8_t v : c.bytesE) {
        e.PutU8(v);
    }
    for (float v : c.floatsD) {
        e.PutF32(v);
    }
}

// Written member by member, since dumping the struct would also put its alignment padding into the
// log.
void Put(SysLogEntry& e, const LxMeSearchParams& p) {
    e.PutU8(p.binType);
    e.PutF32(p.coherentTimeS);
    e.PutU16(p.nonCoherentCount);
    e.PutU16(p.codeBins);
    e.PutU8(p.valueA);
    e.PutU8(p.flag);
    e.PutF32(p.dopplerStepHz);
    e.PutF32(p.valueB);
    e.PutU8(p.two);
    e.PutU16(p.zeroWord);
    e.PutU8(p.zeroByte);
    e.PutF32(p.zeroFloat);
    e.PutU8(p.lastByte);
}

}  // namespace

// Out-of-range offsets read as 0 without an assert, so a caller can't tell a wrong offset from a
// stored zero.
uint8_t LxMeGearTrkParams::U8(uint32_t offset) const {
    return offset < kBytes ? bytes[offset] : 0;
}

uint16_t LxMeGearTrkParams::U16(uint32_t offset) const {
    uint16_t v = 0;
    // The whole value has to fit: offset 290 is the last one that gives two bytes, while 291
    // returns 0.
    if (offset + sizeof(v) <= kBytes) {
        std::memcpy(&v, &bytes[offset], sizeof(v));
    }
    return v;
}

uint32_t LxMeGearTrkParams::U32(uint32_t offset) const {
    uint32_t v = 0;
    // Offset 288 is the last that holds four bytes; 289 already returns 0. The copy also allows
    // offsets that are not aligned for the type.
    if (offset + sizeof(v) <= kBytes) {
        std::memcpy(&v, &bytes[offset], sizeof(v));
    }
    return v;
}

float LxMeGearTrkParams::F32(uint32_t offset) const {
    float v = 0.0f;
    if (offset + sizeof(v) <= kBytes) {
        std::memcpy(&v, &bytes[offset], sizeof(v));
    }
    return v;
}

const char* lxme_ConstellationName(uint32_t constellation) {
    static constexpr const char* kNames[3] = {"GPS", "GLONASS", "SBAS"};
    if (constellation >= 3) {
        lxme_Assert(kModule, __LINE__);
        return "?";
    }
    return kNames[constellation];
}

const char* lxme_TrackingModeName(uint32_t mode) {
    static constexpr const char* kNames[3] = {"PREBIT", "POSTBIT", "POSTFRAME"};
    if (mode >= 3) {
        lxme_Assert(kModule, __LINE__);
        return "?";
    }
    return kNames[mode];
}

// Lists every gear present, in constellation, mode, gear order, packed as constellation x 64 +
// mode x 8 + gear. With only POSTBIT filled this gives 15 values: 8 to 12, 72 to 76 and 136 to
// 140. The largest possible value, 2 x 64 + 2 x 8 + 4 = 148, fits a byte, and 3 x 3 x 5 = 45 gears
// would just fill the array.
LxMePelsaReceiverParams::LxMePelsaReceiverParams() {
    for (uint8_t c = 0; c < kConstellations; ++c) {
        for (uint8_t m = 0; m < kModes; ++m) {
            const LxMeModeTrkParams* mode = g_constellations.constellations[c].modes[m];
            if (mode == nullptr) {
                continue;
            }
            for (uint8_t g = 0; g < LxMeModeTrkParams::kMaxGears; ++g) {
                if (mode->gears[g] != nullptr && tripleCount_ < kMaxTriples) {
                    triples_[tripleCount_++] = static_cast<uint8_t>(c * 64 + m * 8 + g);
                }
            }
        }
    }
}

// Adds the constellation's offset to the base gear of the mode. SV 60 in mode 4 gives 4 + 5 = 9,
// and SV 40 in mode 1 gives 2 + 10 = 12. An SV outside both ranges keeps the plain base, which
// lies in the first constellation's gears.
uint8_t LxMePelsaReceiverParams::GearIndexForSv(uint16_t svId, uint32_t trackingMode) {
    const uint32_t base =
        trackingMode >= 1 && trackingMode <= 4 ? kGearBaseTable[trackingMode - 1] : 1;
    if (svId >= 52 && svId <= 65) {
        return static_cast<uint8_t>(base + 5);
    }
    if (svId >= 33 && svId <= 51) {
        return static_cast<uint8_t>(base + 10);
    }
    return static_cast<uint8_t>(base);
}

const float* LxMePelsaReceiverParams::GetScaleTable() const {
    return kScaleTable;
}

const uint32_t* LxMePelsaReceiverParams::GetGearBaseTable() const {
    return kGearBaseTable;
}

// Ignores the index, because a gear index carries no mode and POSTBIT is the only mode with a
// record. Gears added under another mode would not be found through the index lookups.
uint8_t LxMePelsaReceiverParams::GetModeOfGear(uint32_t) const {
    return 1;
}

// Does not check the range: index 7 gives 1, but 15 gives 3, which is no constellation. Callers
// have to test the result before using it as a subscript.
uint8_t LxMePelsaReceiverParams::GetConstellationOfGear(uint32_t index) const {
    return static_cast<uint8_t>(index / 5);
}

// First index of the constellation's block of five, so 12 gives 10; GetGearOfIndex subtracts it to
// get gear 2.
uint8_t LxMePelsaReceiverParams::GetGearBase(uint32_t index) const {
    return static_cast<uint8_t>((index / 5) * 5);
}

// An invalid pair asserts but still returns constellation x 5. The mode only takes part in the
// check, as it has no share in the index.
uint8_t LxMePelsaReceiverParams::GetGearIndexBase(uint32_t constellation, uint32_t mode) const {
    if (!IsModeValid(constellation, mode)) {
        lxme_Assert(kModule, __LINE__);
    }
    return static_cast<uint8_t>(constellation * 5);
}

uint8_t LxMePelsaReceiverParams::GetGearOfIndex(uint32_t index) const {
    return static_cast<uint8_t>(index - GetGearBase(index));
}

bool LxMePelsaReceiverParams::IsModeValid(uint32_t constellation, uint32_t mode) const {
    // Must come before the table access: callers pass values past the end, such as the modes 3 to
    // 5 that LogReceiverParams probes.
    if (constellation >= kConstellations || mode >= kModes) {
        return false;
    }
    return g_constellations.constellations[constellation].modes[mode] != nullptr;
}

const LxMeConstellationTable& LxMePelsaReceiverParams::GetConstellationTable() const {
    return g_constellations;
}

const LxMeConstellationTrkParams* LxMePelsaReceiverParams::GetConstellationRecordOfGear(
    uint32_t index) const {
    return GetConstellationRecord(GetConstellationOfGear(index));
}

const LxMeConstellationTrkParams* LxMePelsaReceiverParams::GetConstellationRecord(
    uint32_t constellation) const {
    if (constellation >= kConstellations) {
        lxme_Assert(kModule, __LINE__);
        return nullptr;
    }
    return &g_constellations.constellations[constellation];
}

// Gives null without an assert for a constellation outside the table, for example from index 15,
// and leaves the reporting to the caller.
const LxMeModeTrkParams* LxMePelsaReceiverParams::GetModeValidOfGear(uint32_t index) const {
    const uint32_t constellation = GetConstellationOfGear(index);
    if (constellation >= kConstellations) {
        return nullptr;
    }
    return g_constellations.constellations[constellation].modes[GetModeOfGear(index)];
}

// Index 7 resolves to constellation 1, mode 1, gear 2. The null check stands before the log call
// because the name lookup would assert again on a constellation out of range. The pointer refers
// to the shared constant gear and stays valid for the program's life.
const LxMeGearTrkParams* LxMePelsaReceiverParams::GetGearTrkParams(uint32_t index) const {
    const uint32_t constellation = GetConstellationOfGear(index);
    const uint32_t mode = GetModeOfGear(index);
    const uint32_t gear = GetGearOfIndex(index);
    const LxMeModeTrkParams* record = GetModeValidOfGear(index);
    if (record == nullptr || record->gears[gear] == nullptr) {
        lxme_Assert(kModule, __LINE__);
        return nullptr;
    }
    lxme_Log(kZone, "GetGearTrkParams: Cnstl %u (%s) Mode %u (%s) GearIndex %u\n", constellation,
             lxme_ConstellationName(constellation), mode, lxme_TrackingModeName(mode), index);
    return record->gears[gear];
}

const LxMeModeTrkParams* LxMePelsaReceiverParams::GetModeTrkParams(uint32_t constellation,
                                                                   uint32_t mode) const {
    if (!IsModeValid(constellation, mode)) {
        lxme_Assert(kModule, __LINE__);
        return nullptr;
    }
    lxme_Log(kZone, "GetModeTrkParams: Cnstl %u (%s) Mode %u (%s)\n", constellation,
             lxme_ConstellationName(constellation), mode, lxme_TrackingModeName(mode));
    return g_constellations.constellations[constellation].modes[mode];
}

const float* LxMePelsaReceiverParams::GetFloatA() const {
    return &kFloatA;
}

const float* LxMePelsaReceiverParams::GetFloatB() const {
    return &kFloatB;
}

// Refills one member buffer on each call, so the reference returned earlier shows the new bin type
// afterwards; copy the result to keep it. The reset first clears the fields that neither branch
// sets, such as zeroWord and lastByte, which are therefore logged as 0.
const LxMeSearchParams& LxMePelsaReceiverParams::GetSearchParams(uint32_t binType) {
    LxMeSearchParams& p = searchParams_;
    p = LxMeSearchParams();
    p.binType = static_cast<uint8_t>(binType);
    // Types up to 10 come from the shared bin type table; higher ones have their timings here.
    if (binType <= 10) {
        const LxMeBinTypeParams& r = lxme_get_bin_type_params(binType);
        p.coherentTimeS = static_cast<float>(r.word[9] * 0.001);
        // Integer division of the two table words, so 100 over 20 gives 5 and a remainder is
        // dropped. A zero divisor is caught and gives a count of 1.
        p.nonCoherentCount = static_cast<uint16_t>(r.word[9] != 0 ? r.word[10] / r.word[9] : 1);
        p.valueA = static_cast<uint8_t>(r.word[8]);
        // Turns parts per billion into Hz at the GPS L1 carrier of 1575.42 MHz: 50 ppb gives about
        // 78.771 Hz, the step the other branch sets directly.
        p.dopplerStepHz = static_cast<float>(r.dopplerStepPpb * 1.57542e9 * 1e-9);
        p.valueB = static_cast<float>(r.word[11]);
    } else {
        struct Timing {
            uint32_t type;
            float coherentS;
            uint16_t count;
        };
        static constexpr Timing kTimings[] = {{11, 0.001f, 1}, {18, 0.001f, 1}, {12, 0.002f, 1},
                                              {13, 0.005f, 5}, {21, 0.005f, 5}, {14, 0.019f, 30},
                                              {15, 0.005f, 4}, {17, 0.01f, 30}, {19, 0.001f, 30}};
        // Fallback for types the list lacks, such as 16, 20 or anything above 21; a match below
        // replaces both values.
        p.coherentTimeS = 0.0001f;
        p.nonCoherentCount = 1;
        for (const Timing& t : kTimings) {
            // No early exit is needed, as each type occurs once; with a duplicate the later row
            // would win. Type 14, for instance, gets 0.019 s and a count of 30.
            if (t.type == binType) {
                p.coherentTimeS = t.coherentS;
                p.nonCoherentCount = t.count;
            }
        }
        p.valueA = 5;
        p.dopplerStepHz = 78.770996f;
        p.valueB = 7.0f;
    }
    p.codeBins = 1023;
    p.flag = 1;
    p.two = 2;
    return p;
}

// Maps modes 11 to 20 through the code table, so 11 gives 9, 12 gives 2 and 20 gives 11; other
// modes get 1. The six bytes live in a member that the next call overwrites.
const uint8_t* LxMePelsaReceiverParams::GetModeDescriptor(uint32_t mode) {
    uint8_t code = 1;
    if (mode >= 11 && mode <= 20) {
        static constexpr uint8_t kCodes[10] = {9, 2, 3, 4, 5, 6, 7, 8, 10, 11};
        code = kCodes[mode - 11];
    }
    modeDescriptor_[0] = static_cast<uint8_t>(mode);
    modeDescriptor_[1] = static_cast<uint8_t>(mode);
    modeDescriptor_[2] = code;
    modeDescriptor_[3] = 0;
    modeDescriptor_[4] = 0;
    modeDescriptor_[5] = 0;
    return modeDescriptor_;
}

// Each entry starts with its part number, and the parts go out in the order 0, 2, 1, 3, 4, 5. Part
// 4 is repeated for each available mode, so the present tables give 4 + 3 + 1 = 8 entries when all
// writes succeed.
int LxMePelsaReceiverParams::LogReceiverParams(LxSlogSink* destination) {
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    int written = 0;
    // Counts successful writes only; a failed one neither stops the later entries nor is tried
    // again.
    auto finish = [&written, destination](SysLogEntry& e) {
        if (e.Write(destination) > 0) {
            ++written;
        }
    };

    {
        SysLogEntry e;
        e.Open(kSlogType, 8);
        e.PutU8(0);
        e.PutF32(GetScaleTable()[0]);
        for (int i = 0; i < 3; ++i) {
            e.PutF32(static_cast<float>(GetGearBaseTable()[0]));
        }
        const LxMeConstellationTable& t = GetConstellationTable();
        e.PutF32(t.headerA);
        for (uint8_t v : t.headerBytes) {
            e.PutU8(v);
        }
        e.PutU16(t.headerWord);
        e.PutU8(t.headerByte);
        e.PutF32(t.headerB);
        e.PutU8(t.headerLast);
        for (const LxMeConstellationTrkParams& c : t.constellations) {
            Put(e, c);
        }
        finish(e);
    }
    {
        SysLogEntry e;
        e.Open(kSlogType, 2);
        e.PutU8(2);
        // The count precedes the records so that a reader knows how many follow; it has to agree
        // with the loop bound below.
        e.PutU8(GetSearchParamCount());
        for (uint32_t type = 0; type < kSearchParamCount; ++type) {
            // Each record is put into the entry before the next call overwrites the shared buffer,
            // so the results must not be gathered first.
            Put(e, GetSearchParamsIndirect(type));
        }
        finish(e);
    }
    {
        SysLogEntry e;
        e.Open(kSlogType, 1);
        e.PutU8(1);
        e.PutU8(GetModeDescriptorCount());
        for (uint32_t mode = 0; mode < kSearchParamCount; ++mode) {
            const uint8_t* d = GetModeDescriptor(mode);
            for (int i = 0; i < 6; ++i) {
                e.PutU8(d[i]);
            }
        }
        finish(e);
    }
    {
        SysLogEntry e;
        e.Open(kSlogType, 1);
        // This part consists of its number alone.
        e.PutU8(3);
        finish(e);
    }
    for (uint8_t c = 0; c < kConstellations; ++c) {
        for (uint8_t m = 0; m < kModes; ++m) {
            const LxMeModeTrkParams* mode = g_constellations.constellations[c].modes[m];
            if (mode == nullptr) {
                continue;
            }
            SysLogEntry e;
            e.Open(kSlogType, 13);
            e.PutU8(4);
            e.PutU8(c);
            e.PutU8(m);
            Put(e, *mode);
            // Bounded by both the gear count and the array size, so a count above five can't run
            // past the pointers. A null gear is skipped without a marker.
            for (uint8_t g = 0; g < mode->gearCount && g < LxMeModeTrkParams::kMaxGears; ++g) {
                if (mode->gears[g] != nullptr) {
                    Put(e, *mode->gears[g]);
                }
            }
            finish(e);
        }
    }
    {
        SysLogEntry e;
        e.Open(kSlogType, 1);
        e.PutU8(5);
        // Counted in a pass of its own because the number stands before the pairs; both passes
        // must use the same test or the count would not match the data.
        uint8_t pairs = 0;
        for (uint8_t c = 0; c < kConstellations; ++c) {
            for (uint8_t m = 0; m < 6; ++m) {
                pairs = static_cast<uint8_t>(pairs + (IsModeValid(c, m) ? 1 : 0));
            }
        }
        e.PutU8(pairs);
        for (uint8_t c = 0; c < kConstellations; ++c) {
            for (uint8_t m = 0; m < 6; ++m) {
                if (!IsModeValid(c, m)) {
                    continue;
                }
                // With the present tables the three groups are 0 5 0 1, 5 5 1 1 and 10 5 2 1:
                // index base, gear count, constellation, mode.
                e.PutU8(GetGearIndexBase(c, m));
                e.PutU8(g_constellations.constellations[c].modes[m]->gearCount);
                e.PutU8(c);
                e.PutU8(m);
            }
        }
        finish(e);
    }
    return written;
}
