/*
 * Finds the GLONASS time mark in the symbols of one SV, decodes the strings and passes them with
 * their time to the position engine. Update takes a block from the FLL and one from the PLL.
 * Without sync it searches raw symbols for the mark; with sync it assembles strings from wiped-off
 * bits. Both paths end in HandOver, which reads the time from string 1 or carries it forward.
 * Sync, time and the history of both sides share area_, which SetState clears as a whole. Blocks
 * must arrive in rising epoch order, or the search starts again.
 */
#include "engine/measurement/frames/GlonassFrameMgr.h"

#include <cmath>

#include "engine/frame/LxUtils.h"
#include "engine/measurement/LxMeMsmtMgr.h"
#include "engine/measurement/LxMeWinMgr.h"

namespace {

constexpr const char* kModule = "lxme_glonassframemgr";
constexpr uint8_t kZoneFlow = 87;
constexpr uint8_t kZoneTrace = 119;
constexpr uint8_t kZoneTime = 143;
constexpr uint8_t kZoneDecode = 175;
constexpr uint8_t kZoneMode = 84;

// Wiped-off template of one string, from the last string position to the
// first: the time mark, then the meander of an all-zero data stream.
constexpr uint32_t kWipeOffTemplate[7] = {0x690AEC7E, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA,
                                          0xAAAAAAAA, 0xAAAAAAAA, 0xAA000000};
// Each table turns four symbol differences into two string bits for one assumed meander phase. The
// phase is not known beforehand, so both are tried and the Hamming check decides.
constexpr uint8_t kTableA[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
constexpr uint8_t kTableB[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};

// A string has 85 data bits and 15 bit lengths of time mark, 100 together, which equals 200
// symbols.
constexpr uint32_t kDataBits = 85;
constexpr uint32_t kStringBits = 100;
// Room for a full history plus a full block. StoreSymbols and BuildRun limit the two parts, so a
// run cannot overflow its arrays.
constexpr uint32_t kMaxRun = GlonassFrameMgr::kMaxHistory + LxMeNavBitBlock::kMaxGlonassBits;

// An inclusive range of string bit numbers, so {15, 15} is a single bit.
struct Range {
    uint8_t first;
    uint8_t last;
};

// Data bits summed by the check sums C1..C7 of the string's Hamming code.
constexpr Range kC1[] = {
    {9, 10},  {12, 13}, {15, 15}, {17, 17}, {19, 20}, {22, 22}, {24, 24}, {26, 26}, {28, 28},
    {30, 30}, {32, 32}, {34, 35}, {37, 37}, {39, 39}, {41, 41}, {43, 43}, {45, 45}, {47, 47},
    {49, 49}, {51, 51}, {53, 53}, {55, 55}, {57, 57}, {59, 59}, {61, 61}, {63, 63}, {65, 66},
    {68, 68}, {70, 70}, {72, 72}, {74, 74}, {76, 76}, {78, 78}, {80, 80}, {82, 82}, {84, 84}};
constexpr Range kC2[] = {{9, 9},   {11, 12}, {14, 15}, {18, 19}, {21, 22}, {25, 26}, {29, 30},
                         {33, 34}, {36, 37}, {40, 41}, {44, 45}, {48, 49}, {52, 53}, {56, 57},
                         {60, 61}, {64, 65}, {67, 68}, {71, 72}, {75, 76}, {79, 80}, {83, 84}};
constexpr Range kC3[] = {{10, 12}, {16, 19}, {23, 26}, {31, 34}, {38, 41}, {46, 49},
                         {54, 57}, {62, 65}, {69, 72}, {77, 80}, {85, 85}};
constexpr Range kC4[] = {{13, 19}, {27, 34}, {42, 49}, {58, 65}, {73, 80}};
constexpr Range kC5[] = {{20, 34}, {50, 65}, {81, 85}};
constexpr Range kC6[] = {{35, 65}};
constexpr Range kC7[] = {{66, 85}};

struct CheckSum {
    const Range* ranges;
    uint32_t count;
};

// Entry k belongs to check bit k + 1 of the string. Some ranges reach bit 85, which CheckHamming
// leaves out.
constexpr CheckSum kCheckSums[7] = {
    {kC1, sizeof(kC1) / sizeof(kC1[0])}, {kC2, sizeof(kC2) / sizeof(kC2[0])},
    {kC3, sizeof(kC3) / sizeof(kC3[0])}, {kC4, sizeof(kC4) / sizeof(kC4[0])},
    {kC5, sizeof(kC5) / sizeof(kC5[0])}, {kC6, sizeof(kC6) / sizeof(kC6[0])},
    {kC7, sizeof(kC7) / sizeof(kC7[0])},
};

// Its address is what the constructor gives to CheckPatch; the returned value plays no part.
uintptr_t KeyFunction(uintptr_t argument) {
    return argument;
}

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

template <typename... Args>
void Log(uint8_t zone, const char* format, Args... args) {
    // Tested here so that the log call is skipped for a zone that is off; the arguments are still
    // evaluated by the caller.
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

const char* TF(uint8_t flag) {
    return flag != 0 ? "T" : "F";
}

// Bit 0 is the top bit of the first word: index 33 is bit 30 of word 1. String bits are numbered
// differently, see StringBit.
uint32_t GetBit(const uint32_t* words, uint32_t i) {
    return (words[i / 32] >> (31 - i % 32)) & 1u;
}

void PutBit(uint32_t* words, uint32_t i, uint32_t value) {
    uint32_t mask = 1u << (31 - i % 32);
    words[i / 32] = value != 0 ? words[i / 32] | mask : words[i / 32] & ~mask;
}

// A side's symbols in time order: the stored history when the block
// continues it, then the block.
struct SymbolRun {
    uint8_t symbols[kMaxRun] = {};
    uint8_t quality[kMaxRun] = {};
    uint32_t length = 0;
    uint32_t blockStart = 0;
    uint32_t lastEpoch = 0;

    uint32_t Epoch(uint32_t k) const {
        // Counts back from the newest symbol, which carries the block's epoch. With 10 ms symbols,
        // the one three places before the end lies 30 epochs earlier.
        return lastEpoch - GlonassFrameMgr::kSymbolEpochs * (length - 1 - k);
    }
    // The 32 symbols ending at k, the newest in bit 0.
    uint32_t Register(uint32_t k, uint32_t* qualityOut) const {
        uint32_t value = 0;
        uint32_t q = 0;
        // Needs k of at least 31, otherwise the start index wraps below zero; callers test this
        // before the call.
        for (uint32_t i = k - 31; i <= k; ++i) {
            value = (value << 1) | symbols[i];
            q = (q << 1) | quality[i];
        }
        *qualityOut = q;
        return value;
    }
};

// The block joins the history only when its first symbol follows the last stored one. Ten 10 ms
// symbols ending at epoch 5000 need a stored epoch of 4900. A gap or overlap makes the run start
// afresh.
bool Continues(const LxMeNavBitBlock& block, uint32_t count,
               const GlonassFrameMgr::SideState& side) {
    return side.symbolCount > 0 &&
           block.m_ulEpochCnt - GlonassFrameMgr::kSymbolEpochs * count == side.epoch;
}

void BuildRun(const LxMeNavBitBlock& block, uint32_t count, const GlonassFrameMgr::SideState& side,
              SymbolRun* run) {
    run->length = 0;
    if (count > LxMeNavBitBlock::kMaxGlonassBits) {
        count = LxMeNavBitBlock::kMaxGlonassBits;
    }
    if (Continues(block, count, side)) {
        for (uint32_t i = 0; i < side.symbolCount; ++i) {
            run->symbols[run->length] = static_cast<uint8_t>(GetBit(side.symbols, i));
            run->quality[run->length] = static_cast<uint8_t>(GetBit(side.quality, i));
            ++run->length;
        }
    }
    // Marks where new symbols begin, so the search uses the history as context without testing its
    // positions again.
    run->blockStart = run->length;
    for (uint32_t i = 0; i < count; ++i) {
        run->symbols[run->length] = static_cast<uint8_t>(block.DataBit(i));
        run->quality[run->length] = static_cast<uint8_t>(block.QualityBit(i));
        ++run->length;
    }
    run->lastEpoch = block.m_ulEpochCnt;
}

// Adds a register's transitions to the vote: +1 for a transition, -1 for
// none, doubled when confident.
void AddVote(int* votes, uint32_t reg, uint32_t quality, bool pll) {
    // Bit i is set when symbols i and i + 1 differ. Transitions do not change when the whole
    // signal is inverted, so the vote needs no knowledge of polarity.
    uint32_t transitions = reg ^ (reg >> 1);
    for (uint32_t i = 0; i < 31; ++i) {
        int step = ((transitions >> i) & 1u) != 0 ? 1 : -1;
        // A zero quality bit means confident. The PLL needs both symbols of the pair to be so, the
        // FLL just the one bit.
        bool confident = pll ? ((quality >> i) & 3u) == 0 : ((quality >> i) & 1u) == 0;
        votes[i] += confident ? 2 * step : step;
    }
}

uint32_t VoteWord(const int* votes) {
    uint32_t word = 0;
    for (uint32_t i = 0; i < 31; ++i) {
        // A tie counts as no transition. A confident FLL transition (+2) against a doubtful PLL
        // objection (-1) leaves 1 and sets the bit; two confident opposites cancel to 0.
        if (votes[i] > 0) {
            word |= 1u << i;
        }
    }
    return word;
}

uint32_t PatternTransitions() {
    // Cut to 31 bits because 32 symbols have 31 transitions, which is what VoteWord fills in.
    return (GlonassFrameMgr::kTimeMarkTransitions)&0x7FFFFFFFu;
}

// String bits 84..1 of the 200 symbols of a string (time-mark symbols last),
// through one of the two meander-phase tables.
void DecodeSymbols(const uint8_t* s, const uint8_t* table, uint32_t* words) {
    words[0] = words[1] = words[2] = 0;
    uint32_t stringBit = 84;
    for (uint32_t group = 0; group < 42; ++group) {
        uint32_t index = 0;
        for (uint32_t j = 0; j < 4; ++j) {
            // Symbols are compared with the one two places earlier, one data bit back, so reading
            // starts at 2. The last group ends at symbol 169, just before the 30 time-mark
            // symbols.
            uint32_t k = 2 + 4 * group + j;
            index = (index << 1) | (s[k] ^ s[k - 2]);
        }
        uint8_t pair = table[index];
        // Two bits per group count the string down from 84, so the 42 groups finish with bit 1.
        GlonassFrameMgr::SetStringBit(words, stringBit--, (pair >> 1) & 1u);
        GlonassFrameMgr::SetStringBit(words, stringBit--, pair & 1u);
    }
}

}  // namespace

// Bits 84 to 54 fill word 0 from bit 30 down, 53 to 22 fill word 1, and 21 to 1 the top of word 2.
// Bit 21 is the top bit of word 2 and bit 1 its bit 11, so the low 11 bits carry nothing.
uint32_t GlonassFrameMgr::StringBit(const uint32_t* words, uint32_t s) {
    if (s >= 54) {
        return (words[0] >> (s - 54)) & 1u;
    }
    if (s >= 22) {
        return (words[1] >> (s - 22)) & 1u;
    }
    return (words[2] >> (s + 10)) & 1u;
}

// Uses the same layout as StringBit; the two must be changed together.
void GlonassFrameMgr::SetStringBit(uint32_t* words, uint32_t s, uint32_t value) {
    uint32_t word = s >= 54 ? 0 : (s >= 22 ? 1 : 2);
    uint32_t bit = s >= 54 ? s - 54 : (s >= 22 ? s - 22 : s + 10);
    uint32_t mask = 1u << bit;
    words[word] = value != 0 ? words[word] | mask : words[word] & ~mask;
}

GlonassFrameMgr::GlonassFrameMgr(uint16_t svId, LxPeIf* posEng, LxMeWinMgr* winMgr,
                                 LxMeFrameObserver* observer)
    : svId_(svId), posEng_(posEng), winMgr_(winMgr), observer_(observer) {
    CheckPatch(reinterpret_cast<uintptr_t>(&KeyFunction));
    SetState(0);
    Log(kZoneTrace, "SearchState called from constructor\n");
}

// Also serves as the full reset: setting state 0 again drops sync, time and both sides' histories.
void GlonassFrameMgr::SetState(uint32_t state) {
    if (state > 1) {
        Fail(__LINE__);
        return;
    }
    state_ = state;
    area_ = GlonassSearchState();
}

GlonassFrameMgr::GlonassSearchState* GlonassFrameMgr::GetSearchState() {
    if (state_ != 0) {
        Fail(__LINE__);
    }
    return &area_;
}

GlonassFrameMgr::GlonassSearchState* GlonassFrameMgr::GetSyncedState() {
    if (state_ != 1) {
        Fail(__LINE__);
    }
    return &area_;
}

// Ids 52 to 65 give channels -7 to 6, for example 52 - 59 = -7. Other ids give -8, which lies
// outside that range.
int8_t GlonassFrameMgr::FrequencyChannel() const {
    return svId_ >= 52 && svId_ <= 65 ? static_cast<int8_t>(svId_ - 59) : static_cast<int8_t>(-8);
}

// Fixes the string boundary without a search; a held system time is not touched.
void GlonassFrameMgr::SetSyncEpoch(uint32_t epoch) {
    area_.syncfound = 1;
    area_.syncEpoch = epoch;
}

int GlonassFrameMgr::GetSymbolPos(uint32_t epoch, uint8_t* position) const {
    // Returns 255 with position 0 when there is no sync to count from, and 1 otherwise.
    if (state_ != 0 || area_.syncfound == 0) {
        *position = 0;
        return 255;
    }
    // The signed difference keeps the test right when the epoch counter wraps. With 10 ms symbols,
    // 2050 epochs after sync give 205 % 200 = 5. Before the sync epoch the count runs backwards,
    // 30 epochs giving 197, and can yield 200, which stands for 0.
    if (static_cast<int32_t>(epoch - area_.syncEpoch) >= 0) {
        *position =
            static_cast<uint8_t>(((epoch - area_.syncEpoch) / kSymbolEpochs) % kStringSymbols);
    } else {
        *position = static_cast<uint8_t>(
            kStringSymbols - ((area_.syncEpoch - epoch) / kSymbolEpochs) % kStringSymbols);
    }
    return 1;
}

void GlonassFrameMgr::GetWipeOffAiding(uint32_t epoch, uint32_t symbolCount,
                                       WipeOffAiding* aiding) const {
    if (state_ > 1) {
        Fail(__LINE__);
        return;
    }
    // The caller's structure is left untouched in this state, while in state 0 it is cleared
    // first.
    if (state_ == 1) {
        return;
    }
    *aiding = WipeOffAiding();
    if (area_.syncfound == 0) {
        return;
    }
    uint8_t p = 0;
    // The position is taken symbolCount symbols ahead, where the wiped-off stretch is to begin.
    GetSymbolPos(epoch + kSymbolEpochs * symbolCount, &p);
    for (uint32_t w = 0; w < 5; ++w) {
        for (uint32_t b = 0; b < 32; ++b) {
            uint32_t q = (p + 32 * w + b) % kStringSymbols;
            // The template is stored from the last position to the first, hence 199 - q. Bit b of
            // word w belongs to symbol p + 32 * w + b, so five words cover 160 symbols and wrap at
            // the string end.
            if (GetBit(kWipeOffTemplate, 199 - q) != 0) {
                aiding->symbols[w] |= 1u << b;
            }
        }
    }
    // The larger epoch is chosen first, so the unsigned subtraction gives a plain distance in
    // either order.
    uint32_t distance = area_.fll.epoch >= area_.syncEpoch ? area_.fll.epoch - area_.syncEpoch
                                                           : area_.syncEpoch - area_.fll.epoch;
    // An even number of symbols between the FLL epoch and sync gives phase 1, an odd number phase
    // 0.
    aiding->meanderPhase = (distance / kSymbolEpochs) % 2 == 0 ? 1 : 0;
    aiding->syncfound = 1;
    // Reduced again because GetSymbolPos can give 200.
    aiding->symbolPosition = static_cast<uint8_t>(p % kStringSymbols);
}

// Returns 0 and leaves the outputs untouched outside state 0.
int GlonassFrameMgr::GetSysTime(uint32_t* syncEpoch, uint32_t* systemTime, uint8_t* syncfound,
                                uint8_t* timefound, uint8_t* confirmed) const {
    if (state_ != 0) {
        return 0;
    }
    *syncEpoch = area_.syncEpoch;
    *systemTime = area_.systemTime;
    *syncfound = area_.syncfound;
    *timefound = area_.timefound;
    *confirmed = area_.confirmed;
    Log(kZoneTime, "GlonassFrameMgr Getsystime %d: syncfound:%s, timefound:%s\n", svId_,
        TF(area_.syncfound), TF(area_.timefound));
    return 1;
}

int GlonassFrameMgr::IsTmDecoded() const {
    return state_ == 1 ? 1 : area_.tmDecoded;
}

// Detects errors without correcting them. Bits 1 to 84 must have even parity together, and then
// the seven check sums must come out as zero.
int GlonassFrameMgr::CheckHamming(const uint32_t* words) const {
    uint32_t all = 0;
    for (uint32_t s = 1; s <= 84; ++s) {
        all ^= StringBit(words, s);
    }
    if (all != 0) {
        return 0;
    }
    for (uint32_t k = 0; k < 7; ++k) {
        // The sum starts with check bit k + 1 itself, so it is zero when that bit matches its data
        // bits. Bit 8 appears in no sum and is covered by the overall parity alone.
        uint32_t sum = StringBit(words, k + 1);
        for (uint32_t r = 0; r < kCheckSums[k].count; ++r) {
            const Range& range = kCheckSums[k].ranges[r];
            for (uint32_t s = range.first; s <= range.last && s <= 84; ++s) {
                sum ^= StringBit(words, s);
            }
        }
        if (sum != 0) {
            return 0;
        }
    }
    return 1;
}

// Takes the FLL and PLL blocks of the same stretch. When the raw search finds sync, the same call
// goes on to the wiped-off search with these blocks.
void GlonassFrameMgr::Update(const LxMeNavBitBlock& fllIn, const LxMeNavBitBlock& pllIn) {
    if (fllIn.m_usSvId != svId_ || pllIn.m_usSvId != svId_) {
        Fail(__LINE__);
        return;
    }
    if (fllIn.m_ucNumBits > LxMeNavBitBlock::kMaxGlonassBits ||
        pllIn.m_ucNumBits > LxMeNavBitBlock::kMaxGlonassBits) {
        Fail(__LINE__);
        return;
    }
    Log(kZoneFlow,
        "GlonassFrameMgr::UpdateSvId %2i, SatId %2i, NumBits %3i, EpCnt %ld, Lms %12.6f\n", svId_,
        fllIn.m_ucChannel, fllIn.m_ucNumBits, static_cast<long>(fllIn.m_ulEpochCnt),
        fllIn.m_dTimeStamp);
    // A timing notification sets the string boundary from the block's epoch and ends the call, so
    // bits in either block are not used. The FLL's notification goes before the PLL's.
    if (fllIn.Has(LxMeNavBitBlock::kTimingNotification)) {
        SetSyncEpoch(fllIn.m_ulEpochCnt);
        return;
    }
    if (pllIn.Has(LxMeNavBitBlock::kTimingNotification)) {
        SetSyncEpoch(pllIn.m_ulEpochCnt);
        return;
    }
    // Copies, because the bit count is set to 0 below for a block without data; its epoch still
    // takes part in the order checks.
    LxMeNavBitBlock fll = fllIn;
    LxMeNavBitBlock pll = pllIn;
    if (!fll.Has(LxMeNavBitBlock::kDataBits)) {
        fll.m_ucNumBits = 0;
    }
    if (!pll.Has(LxMeNavBitBlock::kDataBits)) {
        pll.m_ucNumBits = 0;
    }
    if (state_ == 1) {
        SyncedHandler();
        return;
    }
    if (state_ != 0) {
        Fail(__LINE__);
        return;
    }
    Log(kZoneFlow, "GlonassFrameMgr::Update(Entry) %d: syncfound:%s, timefound:%s\n", svId_,
        TF(area_.syncfound), TF(area_.timefound));
    if (area_.syncfound == 0) {
        // Post-frame bits no longer hold the raw symbols that the time-mark search needs, so the
        // mode is ended first and this block is dropped.
        if (pll.Has(LxMeNavBitBlock::kGlnPostFrame)) {
            Log(kZoneMode,
                "GlonassFrameMgr throwing away bits until we return to symbol mode by killing "
                "postframe mode!\n");
            if (observer_ != nullptr) {
                observer_->EndPostFrameMode(svId_);
            }
            return;
        }
        SearchInManCodedBits(fll, pll);
    }
    // Tested anew, since the search above may just have set the sync or reset the state.
    if (state_ == 0 && area_.syncfound != 0) {
        if (pll.Has(LxMeNavBitBlock::kGlnPostFrame)) {
            SearchInWipedOffBits(fll, pll);
        } else {
            uint8_t position = 0;
            // The position comes from the FLL epoch and is used for converting both blocks.
            GetSymbolPos(fll.m_ulEpochCnt, &position);
            LxMeNavBitBlock fllBits = fll;
            LxMeNavBitBlock pllBits = pll;
            LxMeMsmtMgr::ConvertGlnsSymbols(fll, &fllBits, &area_.fll.pairState, position);
            LxMeMsmtMgr::ConvertGlnsSymbols(pll, &pllBits, &area_.pll.pairState, position);
            // The wiped-off search takes at most one string length, 100 bits; longer results are
            // dropped here.
            if (fllBits.m_ucNumBits <= kStringBits && pllBits.m_ucNumBits <= kStringBits) {
                SearchInWipedOffBits(fllBits, pllBits);
            }
        }
    }
    Log(kZoneFlow, "GlonassFrameMgr::Update(Exit) %d: syncfound:%s, timefound:%s\n", svId_,
        TF(area_.syncfound), TF(area_.timefound));
}

// Keeps the newest symbols, up to kMaxHistory, as context for the next block, oldest at index 0. A
// block that does not continue the history replaces it.
void GlonassFrameMgr::StoreSymbols(const LxMeNavBitBlock& block, SideState& side) {
    SymbolRun run;
    BuildRun(block, block.m_ucNumBits, side, &run);
    uint32_t keep = run.length < kMaxHistory ? run.length : kMaxHistory;
    uint32_t first = run.length - keep;
    for (uint32_t i = 0; i < keep; ++i) {
        PutBit(side.symbols, i, run.symbols[first + i]);
        PutBit(side.quality, i, run.quality[first + i]);
    }
    side.symbolCount = static_cast<uint16_t>(keep);
    // Taken even from an empty block, so the next call can test order and continuity against it.
    side.epoch = block.m_ulEpochCnt;
}

void GlonassFrameMgr::SearchInManCodedBits(const LxMeNavBitBlock& fll, const LxMeNavBitBlock& pll) {
    Log(kZoneTrace, "Regular Search in ManCodedbits [SvId%02d,chan%d,numbits%d]\n", svId_,
        fll.m_ucChannel, fll.m_ucNumBits);
    // The epoch must move forward; a repeated epoch counts as out of order too. A side without
    // history cannot fail this.
    bool outOfOrder = (area_.fll.symbolCount > 0 &&
                       static_cast<int32_t>(fll.m_ulEpochCnt - area_.fll.epoch) <= 0) ||
                      (area_.pll.symbolCount > 0 &&
                       static_cast<int32_t>(pll.m_ulEpochCnt - area_.pll.epoch) <= 0);
    if (fll.Has(LxMeNavBitBlock::kEpochCntWillReset) ||
        pll.Has(LxMeNavBitBlock::kEpochCntWillReset) || outOfOrder) {
        // Unlike the wiped-off search, this one goes on after the reset: the side states are now
        // empty, so the runs below consist of the present blocks alone.
        SetState(0);
    }
    SymbolRun runs[2];
    BuildRun(fll, fll.m_ucNumBits, area_.fll, &runs[0]);
    BuildRun(pll, pll.m_ucNumBits, area_.pll, &runs[1]);
    uint32_t index[2] = {runs[0].blockStart, runs[1].blockStart};
    const uint32_t transitionsPattern = PatternTransitions();
    bool found = false;
    uint32_t foundEpoch = 0;
    uint32_t foundLeft = 0;
    // Walks both runs in epoch order. The side with the older symbol advances, and both do when
    // the epochs are equal.
    while (!found && (index[0] < runs[0].length || index[1] < runs[1].length)) {
        bool has[2] = {index[0] < runs[0].length, index[1] < runs[1].length};
        uint32_t epoch[2] = {has[0] ? runs[0].Epoch(index[0]) : 0,
                             has[1] ? runs[1].Epoch(index[1]) : 0};
        bool advance[2];
        advance[0] = has[0] && (!has[1] || static_cast<int32_t>(epoch[0] - epoch[1]) <= 0);
        advance[1] = has[1] && (!has[0] || static_cast<int32_t>(epoch[1] - epoch[0]) <= 0);
        bool full[2];
        bool previousFull[2];
        uint32_t reg[2] = {};
        uint32_t quality[2] = {};
        uint32_t previousReg[2] = {};
        uint32_t previousQuality[2] = {};
        for (uint32_t s = 0; s < 2; ++s) {
            full[s] = advance[s] && index[s] >= 31;
            // Also asks for the register one string earlier. It ends 200 symbols back and needs 31
            // more before it, so the index must be at least 231.
            previousFull[s] =
                advance[s] && index[s] >= 31 + kStringSymbols && runs[s].lastEpoch > kStringEpochs;
            if (full[s]) {
                reg[s] = runs[s].Register(index[s], &quality[s]);
            }
            if (previousFull[s]) {
                previousReg[s] = runs[s].Register(index[s] - kStringSymbols, &previousQuality[s]);
            }
        }
        bool registerMatch = false;
        for (uint32_t s = 0; s < 2; ++s) {
            // An exact match on one side is enough, in either polarity, as the carrier phase may
            // be inverted.
            registerMatch =
                registerMatch ||
                (full[s] && (reg[s] == kTimeMarkPattern || reg[s] == ~kTimeMarkPattern));
        }
        bool currentMatch = false;
        bool extendedMatch = false;
        // The vote needs both sides at the same epoch. It can still find a mark when symbol errors
        // spoil the exact match.
        if (full[0] && full[1]) {
            int votes[31] = {};
            AddVote(votes, reg[0], quality[0], false);
            AddVote(votes, reg[1], quality[1], true);
            currentMatch = VoteWord(votes) == transitionsPattern;
            // Adds the mark expected one string earlier to the same votes, so four registers share
            // the decision and single errors weigh less.
            if (previousFull[0] && previousFull[1]) {
                AddVote(votes, previousReg[0], previousQuality[0], false);
                AddVote(votes, previousReg[1], previousQuality[1], true);
                extendedMatch = VoteWord(votes) == transitionsPattern;
            }
        }
        // When both advance, their epochs are equal and the FLL's can stand for both.
        uint32_t side = advance[0] ? 0 : 1;
        uint32_t left = runs[side].length - 1 - index[side];
        if (registerMatch || currentMatch || extendedMatch) {
            found = true;
            foundEpoch = epoch[side];
            foundLeft = left;
            Log(kZoneTrace, "Found Time Mark!!! %d %d %d %d, TM32Ends:%ld\n",
                full[0] && (reg[0] == kTimeMarkPattern || reg[0] == ~kTimeMarkPattern) ? 1 : 0,
                full[1] && (reg[1] == kTimeMarkPattern || reg[1] == ~kTimeMarkPattern) ? 1 : 0,
                currentMatch ? 1 : 0, extendedMatch ? 1 : 0, static_cast<long>(100 - left));
            break;
        }
        for (uint32_t s = 0; s < 2; ++s) {
            if (advance[s]) {
                ++index[s];
            }
        }
    }
    // Without a mark the symbols are kept, so a mark that runs across a block boundary is found by
    // the next call.
    if (!found) {
        StoreSymbols(fll, area_.fll);
        StoreSymbols(pll, area_.pll);
        return;
    }
    area_.syncfound = 1;
    // The 32-symbol register ends two symbols into the next string, after the 30 symbols of the
    // mark. With 10 ms symbols, a match at epoch 7020 puts the boundary at 7000.
    area_.syncEpoch = foundEpoch - 2 * kSymbolEpochs;
    // One epoch is one millisecond, so the distance to the boundary divided by 1000 takes the
    // block's time stamp back to it in seconds.
    double receiverTimeS = fll.m_dTimeStamp - (fll.m_ulEpochCnt - area_.syncEpoch) / 1000.0;
    if (fll.Has(LxMeNavBitBlock::kGlnWipeOffAided)) {
        area_.tmDecoded = 1;
        Log(kZoneDecode, "TMDECODE SvId%02d LMS %f\n", svId_, receiverTimeS);
        if (winMgr_ != nullptr) {
            winMgr_->SetTMDecodeInfo(svId_, receiverTimeS, 1);
        }
    }
    Log(kZoneFlow, "TimeMarkLog(%i,%i,%f.6,%lu) SyncEpochCnt=%lu,%.6f\n", svId_, fll.m_ucChannel,
        fll.m_dTimeStamp, static_cast<unsigned long>(foundLeft),
        static_cast<unsigned long>(area_.syncEpoch), receiverTimeS);

    // The string that just ended: its 200 symbols end at the sync epoch.
    uint32_t candidates[4][3] = {};
    bool passes[4] = {};
    for (uint32_t s = 0; s < 2; ++s) {
        const SymbolRun& run = runs[s];
        // A side that has not yet reached the boundary cannot supply the ended string.
        if (run.length == 0 || static_cast<int32_t>(run.lastEpoch - area_.syncEpoch) < 0) {
            continue;
        }
        uint32_t back = (run.lastEpoch - area_.syncEpoch) / kSymbolEpochs;
        // The symbol at the boundary must have index 199 or more, so that 200 symbols ending there
        // are present.
        if (back >= run.length || run.length - 1 - back < kStringSymbols - 1) {
            continue;
        }
        // With 250 symbols and 2 after the boundary, the string starts at index 48 and ends at
        // 247.
        const uint8_t* symbols = &run.symbols[run.length - back - kStringSymbols];
        DecodeSymbols(symbols, kTableA, candidates[2 * s]);
        DecodeSymbols(symbols, kTableB, candidates[2 * s + 1]);
        passes[2 * s] = CheckHamming(candidates[2 * s]) != 0;
        passes[2 * s + 1] = CheckHamming(candidates[2 * s + 1]) != 0;
        Log(kZoneTrace, s == 0 ? "Fll String: %d %d " : "Pll String: %d %d ",
            (candidates[2 * s][0] >> 27) & 0xF, (candidates[2 * s + 1][0] >> 27) & 0xF);
    }
    Log(kZoneTrace, "GLONASS Parity %d %d %d %d\n", passes[0] ? 1 : 0, passes[1] ? 1 : 0,
        passes[2] ? 1 : 0, passes[3] ? 1 : 0);
    // Majority vote over up to four strings, two sides by two phases. A string equal to the pick
    // adds one and a different one takes one off; at zero the next passing string becomes the
    // pick.
    int count = 0;
    const uint32_t* pick = nullptr;
    for (uint32_t c = 0; c < 4; ++c) {
        if (!passes[c]) {
            continue;
        }
        bool same = pick != nullptr && pick[0] == candidates[c][0] && pick[1] == candidates[c][1] &&
                    pick[2] == candidates[c][2];
        if (count == 0) {
            pick = candidates[c];
            count = 1;
        } else if (same) {
            ++count;
        } else {
            --count;
        }
    }
    // At least two agreeing strings are needed. A single passing one ends at 1, and so do two
    // equal ones against a third that differs. The sync found above is kept either way.
    if (pick == nullptr || count <= 1) {
        return;
    }
    // The decoded string is the one that ended at the boundary, so it began one string length
    // before it.
    uint32_t stringStart = area_.syncEpoch - kStringEpochs;
    uint32_t epochsFromStart = fll.m_ulEpochCnt - stringStart;
    uint32_t stringNumber = (pick[0] >> 27) & 0xFu;
    Log(kZoneTrace, "TimeMarkLogMSeq(%i,%i,%f.6,%lu) SyncEpochCnt=%lu,%.6f iStringNumber=%i\n",
        svId_, fll.m_ucChannel, fll.m_dTimeStamp, static_cast<unsigned long>(foundLeft),
        static_cast<unsigned long>(area_.syncEpoch), receiverTimeS, static_cast<int>(stringNumber));
    uint32_t words[3] = {pick[0], pick[1], pick[2]};
    HandOver(words, stringStart, epochsFromStart, fll);
}

bool GlonassFrameMgr::PredictionAccepted(uint32_t stringStart, uint32_t* prediction) const {
    // Advances the held time by the epochs since syncEpoch, then wraps at midnight: 86,399,000 ms
    // plus 2000 becomes 1000.
    uint64_t predicted = static_cast<uint64_t>(area_.systemTime) + (stringStart - area_.syncEpoch);
    predicted %= kDayMs;
    *prediction = static_cast<uint32_t>(predicted);
    // Below three hours the prediction is accepted as it stands, which lets the midnight wrap
    // through. Otherwise the held time must also lie above three hours and not after the
    // prediction: 36,000,000 to 36,002,000 passes.
    return *prediction < kThreeHoursMs ||
           (area_.systemTime > kThreeHoursMs && area_.systemTime <= *prediction);
}

// Gives up sync and time together and withdraws the decode information by sending 0 for it. Ending
// post-frame mode brings back the symbols that the new time-mark search needs.
void GlonassFrameMgr::DropTime(double receiverTimeS) {
    area_.syncfound = 0;
    area_.timefound = 0;
    area_.confirmed = 0;
    area_.tmDecoded = 0;
    if (winMgr_ != nullptr) {
        winMgr_->SetTMDecodeInfo(svId_, receiverTimeS, 0);
    }
    if (observer_ != nullptr) {
        observer_->EndPostFrameMode(svId_);
    }
}

// Both search paths end here. The string goes to the position engine with its system time if one
// is known, else with receiver time, and the held time moves to this string's start.
void GlonassFrameMgr::HandOver(const uint32_t* words, uint32_t stringStart,
                               uint32_t epochsFromStart, const LxMeNavBitBlock& block) {
    double receiverTimeS = block.m_dTimeStamp - epochsFromStart / 1000.0;
    LxMeTmDecodeInfo record;
    record.value0 = svId_;
    // Stored as a byte, so channel -7 appears as 249.
    record.value1 = static_cast<uint8_t>(FrequencyChannel());
    // Signed 64-bit, because the count may have restarted since the string began: 500 less 1700
    // gives -1200, which is stored as 0.
    int64_t count = static_cast<int64_t>(block.m_ulSecondEpochCnt) - epochsFromStart;
    record.value4 = static_cast<uint16_t>(count < 0 ? 0 : count);
    for (uint32_t i = 0; i < 3; ++i) {
        record.values[i] = words[i];
    }
    record.timeS = receiverTimeS;
    uint32_t stringNumber = (words[0] >> 27) & 0xFu;
    // Only string 1 carries the time of day. Once a second reading has confirmed it, later first
    // strings take the prediction branch like the others.
    if (stringNumber == 1 && area_.confirmed == 0) {
        uint32_t hours = (words[0] >> 18) & 0x1Fu;
        uint32_t minutes = (words[0] >> 12) & 0x3Fu;
        uint32_t halfMinute = (words[0] >> 11) & 1u;
        // Hours, minutes and a half-minute flag give milliseconds of the day: 12, 34 and 1 make
        // 45,270,000.
        uint32_t systemTime = 1000u * (3600u * hours + 60u * minutes + 30u * halfMinute);
        record.value2 |= 1u;
        record.value3 = systemTime;
        // With a time already held, the new reading must equal it plus the elapsed epochs to count
        // as confirmed. If it differs, the new reading still replaces the old one.
        if (area_.timefound != 0) {
            uint64_t expected =
                static_cast<uint64_t>(area_.systemTime) + (stringStart - area_.syncEpoch);
            if (expected >= kDayMs) {
                expected -= kDayMs;
            }
            if (expected == systemTime) {
                area_.confirmed = 1;
            }
        }
        // syncEpoch and systemTime describe the same instant and must move together, since later
        // predictions are counted from the pair.
        area_.syncEpoch = stringStart;
        area_.systemTime = systemTime;
        area_.timefound = 1;
    } else if (area_.timefound != 0) {
        uint32_t prediction = 0;
        if (PredictionAccepted(stringStart, &prediction)) {
            record.value2 |= 1u;
            record.value3 = prediction;
            area_.systemTime = prediction;
            area_.syncEpoch = stringStart;
        } else {
            // The string is still sent after the time is dropped, but without the system-time
            // flag.
            DropTime(receiverTimeS);
        }
    }
    // Bit 0 of value2 tells the receiver which time value3 holds. While it is clear, value3 is the
    // string start in whole receiver milliseconds.
    if ((record.value2 & 1u) == 0) {
        record.value3 =
            static_cast<uint32_t>(std::floor(block.m_dTimeStamp * 1000.0)) - epochsFromStart;
    }
    // The sync test keeps a time mark from being reported again right after DropTime has withdrawn
    // it.
    if (area_.syncfound != 0 && block.Has(LxMeNavBitBlock::kGlnWipeOffAided)) {
        area_.tmDecoded = 1;
        Log(kZoneDecode, "TMDECODE SvId%02d LMS %f\n", svId_, receiverTimeS);
        if (winMgr_ != nullptr) {
            winMgr_->SetTMDecodeInfo(svId_, receiverTimeS, 1);
        }
    }
    record.ToSlog(nullptr, 0);
    if (posEng_ != nullptr) {
        posEng_->SetGlnsString(record);
    }
}

// Places the block's bits at their string positions and reports a string when its 85th bit arrives
// with none missing. State in side carries a partly filled string from block to block.
bool GlonassFrameMgr::FindStringInWipedOffBits(const LxMeNavBitBlock& block, SideState& side,
                                               Found* found) {
    uint32_t n = block.m_ucNumBits;
    if (n > kStringBits) {
        return false;
    }
    int32_t sinceSync = static_cast<int32_t>(block.m_ulEpochCnt - area_.syncEpoch);
    uint32_t position = 0;
    if (sinceSync >= 0) {
        // The epoch marks the end of the block, so the first bit lies n places earlier; adding
        // three strings keeps the unsigned sum positive. With 20 ms bits, 10 bits ending 500
        // epochs after sync start at 315 % 100 = 15.
        position = (3 * kStringBits - n +
                    (static_cast<uint32_t>(sinceSync) % kStringEpochs) / kBitEpochs) %
                   kStringBits;
    } else {
        uint32_t before = (static_cast<uint32_t>(-sinceSync) % kStringEpochs) / kBitEpochs;
        // Counts back from the boundary: 10 bits ending 200 epochs before it give 380 % 100 = 80.
        position = (4 * kStringBits - n - before) % kStringBits;
    }
    const char* name = &side == &area_.fll ? "FLL" : "PLL";
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t p = (position + i) % kStringBits;
        // A position below the next expected one means that a new string has begun, so the
        // finished one is judged before its presence bits are cleared.
        if (p < side.stringPosition) {
            bool allMarks = true;
            for (uint32_t m = kDataBits; m < kStringBits; ++m) {
                allMarks = allMarks && GetBit(side.stringPresence, m) != 0;
            }
            // Correct wipe-off leaves the time mark nearly constant, so its transitions measure
            // how well the assumed position fits. A mark with missing bits is not counted.
            if (allMarks && side.timeMarkCheck != 0) {
                int transitions = 0;
                for (uint32_t m = kDataBits; m + 1 < kStringBits; ++m) {
                    transitions +=
                        GetBit(side.stringData, m) != GetBit(side.stringData, m + 1) ? 1 : 0;
                }
                side.transitionSum += transitions;
                ++side.transitionCount;
                // Packs mark positions 85 to 99 to the left of one word, 11 bits from word 2 and
                // the rest from word 3.
                Log(kZoneTrace, "TM bits [SvId%02d,chan%d] %s:[%08lx]", svId_, block.m_ucChannel,
                    name,
                    static_cast<unsigned long>(side.stringData[2] << 21 |
                                               side.stringData[3] >> 11));
                Log(kZoneTrace, " [%d %d %d %d]\n", transitions, side.transitionSum,
                    side.transitionCount, side.timeMarkCheck);
                // Decides after five marks and then starts a new sum. The division drops the
                // remainder, so 29 transitions average 5 and pass, while 30 average 6 and raise
                // the flag.
                if (side.transitionCount > 4) {
                    int average = side.transitionSum / side.transitionCount;
                    if (average > 5) {
                        side.tooManyTransitions = 1;
                        Log(kZoneTrace,
                            "Found %d>%d avg Xsitions in wipedoff TM bits [SvID%02d,chan%d] %s\n",
                            average, 5, svId_, block.m_ucChannel, name);
                    }
                    side.transitionSum = 0;
                    side.transitionCount = 0;
                }
            }
            for (uint32_t& word : side.stringPresence) {
                word = 0;
            }
            side.timeMarkCheck = 1;
            Log(kZoneTrace, "checkTm xsitions true[SvId%02d,chan%d]\n", svId_, block.m_ucChannel);
        }
        PutBit(side.stringData, p, block.DataBit(i));
        PutBit(side.stringPresence, p, 1);
        side.stringPosition = static_cast<uint8_t>(p + 1);
        // A mark from a block without wipe-off aiding keeps its own transitions, so it must not
        // enter the average. The check comes back on with the next string.
        if (p >= kDataBits && side.timeMarkCheck != 0 &&
            !block.Has(LxMeNavBitBlock::kGlnWipeOffAided)) {
            side.timeMarkCheck = 0;
            Log(kZoneTrace, "checkTm xsitions false[SvId%02d,chan%d]\n", svId_, block.m_ucChannel);
        }
        if (p + 1 != kDataBits) {
            continue;
        }
        // A gap in the data part discards the string; presence bits are needed because stringData
        // still holds older bits.
        bool allData = true;
        for (uint32_t d = 0; d < kDataBits; ++d) {
            allData = allData && GetBit(side.stringPresence, d) != 0;
        }
        if (!allData) {
            continue;
        }
        found->found = true;
        found->words[0] = found->words[1] = found->words[2] = 0;
        // Neighbouring bits are combined by exclusive or, so 85 received bits give string bits 84
        // to 1 and an inverted carrier cancels out.
        for (uint32_t d = 0; d + 1 < kDataBits; ++d) {
            uint32_t bit = GetBit(side.stringData, d) ^ GetBit(side.stringData, d + 1);
            SetStringBit(found->words, 84 - d, bit);
        }
        // Distance from the string start to the block end. With 20 ms bits, the last data bit at
        // index 9 of 50 leaves 40 bits after it: 800 + 1700 = 2500 epochs.
        found->epochsFromStart = kBitEpochs * (n - 1 - i) + kBitEpochs * kDataBits;
        found->hammingOk = CheckHamming(found->words) != 0;
        Log(kZoneTrace, "GLONASS wipedoff bits:%s diff encoded bits [%08lx %08lx %08lx %08lx]\n",
            name, static_cast<unsigned long>(side.stringData[0]),
            static_cast<unsigned long>(side.stringData[1]),
            static_cast<unsigned long>(side.stringData[2]),
            static_cast<unsigned long>(side.stringData[3]));
    }
    // Kept for the order check of the next call.
    side.epoch = block.m_ulEpochCnt;
    return found->found;
}

void GlonassFrameMgr::SearchInWipedOffBits(const LxMeNavBitBlock& fll, const LxMeNavBitBlock& pll) {
    Log(kZoneTrace, "Regular SearchInWipedOffBits [SvId%02d,chan%d,numbits%d]\n", svId_,
        fll.m_ucChannel, fll.m_ucNumBits);
    // Done on the first call after a reset, which had cleared the flags, so that the first time
    // mark is checked too.
    if (area_.initialised == 0) {
        area_.initialised = 1;
        area_.fll.timeMarkCheck = 1;
        area_.pll.timeMarkCheck = 1;
    }
    bool outOfOrder = static_cast<int32_t>(fll.m_ulEpochCnt - area_.fll.epoch) <= 0 ||
                      static_cast<int32_t>(pll.m_ulEpochCnt - area_.pll.epoch) <= 0;
    if (fll.Has(LxMeNavBitBlock::kEpochCntWillReset) ||
        pll.Has(LxMeNavBitBlock::kEpochCntWillReset) || outOfOrder) {
        SetState(0);
        // Here the block is given up after a reset, as wiped-off bits have no meaning without the
        // sync that was just cleared.
        return;
    }
    Found found[2];
    FindStringInWipedOffBits(fll, area_.fll, &found[0]);
    FindStringInWipedOffBits(pll, area_.pll, &found[1]);
    // Both sides must agree that the wipe-off does not fit before the sync is dropped; a flag on
    // one side alone is cleared below.
    if (area_.fll.tooManyTransitions != 0 && area_.pll.tooManyTransitions != 0) {
        SetState(0);
        Log(kZoneTime, "Stop wipeoff, too many xsitions in TM section[SvId%02d,chan%d]\n", svId_,
            fll.m_ucChannel);
        if (observer_ != nullptr) {
            observer_->EndPostFrameMode(svId_);
        }
        return;
    }
    area_.fll.tooManyTransitions = 0;
    area_.pll.tooManyTransitions = 0;
    bool counts[2] = {found[0].found && found[0].hammingOk, found[1].found && found[1].hammingOk};
    if (counts[0] && counts[1]) {
        // The low 11 bits of word 2 hold no string bits and are masked from the comparison.
        bool agree = found[0].words[0] == found[1].words[0] &&
                     found[0].words[1] == found[1].words[1] &&
                     (found[0].words[2] & ~0x7FFu) == (found[1].words[2] & ~0x7FFu);
        if (!agree) {
            Log(kZoneTrace,
                "GLONASS wipedoff bits:FLL and PLL bits do not match after passing parity, do not "
                "send "
                "bits to PE\n");
            // Two strings that pass the check and still differ cannot both be right, so neither is
            // sent.
            counts[0] = counts[1] = false;
        }
    }
    Log(kZoneDecode, "GlonassPostFrameParity [SvId%02d,chan%d][fll %d pll %d]\n", svId_,
        fll.m_ucChannel, counts[0] ? 1 : 0, counts[1] ? 1 : 0);
    // One passing side is enough; the FLL is taken when both pass, their strings being equal by
    // then.
    int chosen = counts[0] ? 0 : (counts[1] ? 1 : -1);
    if (chosen >= 0) {
        const LxMeNavBitBlock& block = chosen == 0 ? fll : pll;
        const Found& f = found[chosen];
        uint32_t stringStart = block.m_ulEpochCnt - f.epochsFromStart;
        Log(kZoneTrace,
            "GLONASS wipedoff bits:diff decoded bits [%08lx %08lx %08lx],string num:%d\n",
            static_cast<unsigned long>(f.words[0]), static_cast<unsigned long>(f.words[1]),
            static_cast<unsigned long>(f.words[2]), static_cast<int>((f.words[0] >> 27) & 0xF));
        HandOver(f.words, stringStart, f.epochsFromStart, block);
        return;
    }
    // From here on no usable string exists. A held time is still tested against the string's
    // start, and without one there is nothing to test.
    if (area_.timefound == 0) {
        return;
    }
    for (uint32_t s = 0; s < 2; ++s) {
        if (!found[s].found) {
            continue;
        }
        const LxMeNavBitBlock& block = s == 0 ? fll : pll;
        uint32_t stringStart = block.m_ulEpochCnt - found[s].epochsFromStart;
        uint32_t prediction = 0;
        // A refused prediction drops the time. An accepted one changes nothing, as the held time
        // moves in HandOver and not here.
        if (!PredictionAccepted(stringStart, &prediction)) {
            DropTime(block.m_dTimeStamp - found[s].epochsFromStart / 1000.0);
        }
        // The first side that found a string settles the matter; the other is not looked at.
        return;
    }
}
