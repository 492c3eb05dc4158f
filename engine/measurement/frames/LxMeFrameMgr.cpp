/*
 * Turns one satellite's navigation bits, delivered in blocks by an FLL and a PLL side, into
 * ten-word subframes. While searching, Search scans the bits for telemetry and hand-over words and
 * stores them per side; a consistent find leads through DeclareSync to Replay, which feeds the
 * stored bits to AddBestWord. Once synchronised, a block waits in the pending fields until its
 * partner or a later block arrives, and ProcessPending then cuts it into words. AddBestWord
 * chooses or votes the word for its slot, and SendSubFrame checks and delivers a full set.
 */
#include "engine/measurement/frames/LxMeFrameMgr.h"

#include <cstdlib>

#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"
#include "engine/measurement/LxMeWinMgr.h"

namespace {

constexpr const char* kModule = "lxme_framemgr";
constexpr uint8_t kZoneSync = 87;
constexpr uint8_t kZoneTrace = 119;
constexpr uint8_t kZoneDetail = 151;
constexpr uint8_t kZoneErrors = 63;

constexpr uint32_t kMaxTimeErrorS = 100;          // MAX_TIME_ERROR_SEC
constexpr uint32_t kMaxUnconfirmedFailAidS = 30;  // MAX_TIME_NOT_CONFIRMED_TOW_FAIL_AID_SEC
constexpr uint32_t kMaxUnconfirmedPassAidS = 60;  // MAX_TIME_NOT_CONFIRMED_TOW_PASS_AID_SEC
constexpr double kMaxAidTimeUncS = 60.0;
// Number of subframes in which a remembered telemetry or hand-over word may stand in before a good
// one has to arrive again.
constexpr uint32_t kSubstitutionBudget = 10;
constexpr uint32_t kMaxFailuresBeforeConfirmation = 5;

uintptr_t KeyFunction(uintptr_t argument) {
    return argument;
}

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

template <typename... Args>
void Log(uint8_t zone, const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

void DumpWords(uint8_t zone, const uint32_t* words, uint32_t count) {
    if (!LxUtils::IsLogEnabled(zone)) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        LxUtils::Log(LxUtils::Instance(), zone, "%08lx ", static_cast<unsigned long>(words[i]));
    }
    LxUtils::Log(LxUtils::Instance(), zone, "\n");
}

// The sign of the received bits is unknown, so a word and its complement count as the same word.
bool SameWord(uint32_t a, uint32_t b) {
    return a == b || a == ~b;
}

uint32_t Bit(uint32_t word, uint32_t d) {
    // D1 in bit 29 ... D30 in bit 0.
    return (word >> (30 - d)) & 1u;
}

// The GPS word parity sums over D1..D24 for D25..D30 (bit k of a mask = D k).
constexpr uint32_t kParityTerms[6] = {
    // D25: 1 2 3 5 6 10 11 12 13 14 17 18 20 23
    (1u << 1) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 10) | (1u << 11) |
        (1u << 12) | (1u << 13) | (1u << 14) | (1u << 17) | (1u << 18) | (1u << 20) | (1u << 23),
    // D26: 2 3 4 6 7 11 12 13 14 15 18 19 21 24
    (1u << 2) | (1u << 3) | (1u << 4) | (1u << 6) | (1u << 7) | (1u << 11) | (1u << 12) |
        (1u << 13) | (1u << 14) | (1u << 15) | (1u << 18) | (1u << 19) | (1u << 21) | (1u << 24),
    // D27: 1 3 4 5 7 8 12 13 14 15 16 19 20 22
    (1u << 1) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 7) | (1u << 8) | (1u << 12) |
        (1u << 13) | (1u << 14) | (1u << 15) | (1u << 16) | (1u << 19) | (1u << 20) | (1u << 22),
    // D28: 2 4 5 6 8 9 13 14 15 16 17 20 21 23
    (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 8) | (1u << 9) | (1u << 13) |
        (1u << 14) | (1u << 15) | (1u << 16) | (1u << 17) | (1u << 20) | (1u << 21) | (1u << 23),
    // D29: 1 3 5 6 7 9 10 14 15 16 17 18 21 22 24
    (1u << 1) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 9) | (1u << 10) |
        (1u << 14) | (1u << 15) | (1u << 16) | (1u << 17) | (1u << 18) | (1u << 21) | (1u << 22) |
        (1u << 24),
    // D30: 3 5 6 8 9 10 11 13 15 19 22 23 24
    (1u << 3) | (1u << 5) | (1u << 6) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11) |
        (1u << 13) | (1u << 15) | (1u << 19) | (1u << 22) | (1u << 23) | (1u << 24),
};

// The sum of the listed D bits of the word (bit k of terms = D k).
uint32_t TermSum(uint32_t word, uint32_t terms) {
    uint32_t sum = 0;
    for (uint32_t d = 1; d <= 24; ++d) {
        if ((terms >> d) & 1u) {
            sum ^= Bit(word, d);
        }
    }
    return sum;
}

// Parity bits D25..D30 of source data bits (word bits 29..6), given D29* and
// D30* of the previous word; D25 first, in bits 5..0.
uint32_t SourceParity(uint32_t word, uint32_t d29Star, uint32_t d30Star) {
    // Which carried bit enters which parity bit, in the order D25 to D30: D25, D27 and D30 take
    // D29*, the others D30*.
    uint32_t star[6] = {d29Star, d30Star, d29Star, d30Star, d30Star, d29Star};
    uint32_t parity = 0;
    for (uint32_t i = 0; i < 6; ++i) {
        parity = (parity << 1) | (star[i] ^ TermSum(word, kParityTerms[i]));
    }
    return parity;
}

// A bit run of up to 288 bits, most significant first.
struct WorkBits {
    // Nine words hold the 32 residual bits plus the eight data words of a pending block.
    static constexpr uint32_t kWords = 9;

    void Append(uint32_t value, uint32_t n) {
        // Bits beyond the capacity are dropped without notice, so callers must keep within it.
        for (uint32_t i = 0; i < n && length < 32 * kWords; ++i) {
            uint32_t bit = (value >> (n - 1 - i)) & 1u;
            uint32_t mask = 1u << (31 - length % 32);
            words[length / 32] = bit != 0 ? words[length / 32] | mask : words[length / 32] & ~mask;
            ++length;
        }
    }
    uint32_t Read(uint32_t at, uint32_t n) const {
        uint32_t value = 0;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t position = at + i;
            // Positions past the end read as 0.
            uint32_t bit =
                position < length ? (words[position / 32] >> (31 - position % 32)) & 1u : 0u;
            value = (value << 1) | bit;
        }
        return value;
    }

    uint32_t words[kWords] = {};
    uint32_t length = 0;
};

uint32_t LowMask(uint32_t n) {
    // A shift by 32 is undefined for a 32-bit value, so the full mask is handled apart.
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
}

uint32_t TrailingOnes(uint32_t value, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && ((value >> n) & 1u) != 0) {
        ++n;
    }
    return n;
}

int32_t EpochDiff(uint32_t a, uint32_t b) {
    // The signed difference keeps the order right across a wrap of the unsigned epoch count, as
    // long as the two lie less than 2^31 apart.
    return static_cast<int32_t>(a - b);
}

}  // namespace

uint32_t PopCount32(uint32_t word) {
    uint32_t count = 0;
    // Every pass clears the lowest set bit, so the loop runs once per set bit.
    for (; word != 0; word &= word - 1) {
        ++count;
    }
    return count;
}

// ---- subframe record

int LxMeSubFrameRecord::ToSlog(LxSlogSink* destination, uint32_t version) {
    // Version 0 asks for the current layout, the one layout written here.
    if (version == 0) {
        version = kCurrentVersion;
    }
    if (version != kCurrentVersion) {
        Fail(__LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutU16(subframe.svId);
    entry.PutU8(subframe.subframeId);
    // A filler field that FromSlog reads and discards; both must keep it, or the fields after it
    // shift.
    entry.PutU32(0);
    entry.PutU32(subframe.towS);
    for (uint32_t word : subframe.words) {
        entry.PutU32(word);
    }
    entry.Write(destination, SysLogEntry::kDefaultPriority);
    return 1;
}

int LxMeSubFrameRecord::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kCurrentVersion) {
        return 0;
    }
    // The 40 is the ten 4-byte words; a shorter entry is refused before a field is taken from it.
    if (entry.GetLength() < 1 + 2 + 1 + 4 + 4 + 40) {
        Fail(__LINE__);
        return 0;
    }
    subframe.svId = entry.GetU16();
    subframe.subframeId = entry.GetU8();
    entry.GetU32();
    subframe.towS = entry.GetU32();
    for (uint32_t& word : subframe.words) {
        word = entry.GetU32();
    }
    return entry.CheckFullyRead(static_cast<int>(kType));
}

// ---- word-aid store

void LxMeWordAidStore::Clear() {
    pairs_[0] = Pair();
    pairs_[1] = Pair();
}

void LxMeWordAidStore::SetWordAiding(const LxMeBitAid& aid) {
    // Rounds up to the next subframe start and counts the 600 ms words up to it. A time of 13200
    // gives boundary 18000 and k = 8, so words 8 and 9 are the telemetry and hand-over words of
    // the subframe starting there.
    uint32_t boundary = (aid.timeMs + 5999) / 6000 * 6000;
    uint32_t k = (boundary - aid.timeMs) / 600;
    if (k == 0) {
        Fail(__LINE__);
        return;
    }
    uint32_t count = aid.wordCount <= LxMeBitAid::kMaxWords ? aid.wordCount : LxMeBitAid::kMaxWords;
    // Old pairs go even when the new aid is too short to supply one.
    Clear();
    if (k + 1 >= count) {
        return;
    }
    pairs_[0].startMs = boundary;
    // Telemetry keeps its 30 bits at the low end and the hand-over word is shifted to the high
    // end, so the two values read as one unbroken run of 60 bits. Transitions and AndShifted rely
    // on this when they carry across the pair.
    pairs_[0].telemetry = aid.words[k] & 0x3FFFFFFFu;
    pairs_[0].handOver = aid.words[k + 1] << 2;
    // The following subframe's pair lies ten words further on and is stored when the aid reaches
    // that far.
    if (k + 11 < count) {
        pairs_[1].startMs = boundary + 6000;
        pairs_[1].telemetry = aid.words[k + 10] & 0x3FFFFFFFu;
        pairs_[1].handOver = aid.words[k + 11] << 2;
    }
}

const LxMeWordAidStore::Pair* LxMeWordAidStore::Lookup(uint32_t timeMs) const {
    // Accepts a pair for the subframe that contains the time or for the next one; with both
    // stored, the earlier comes first.
    uint32_t start = timeMs / 6000 * 6000;
    for (const Pair& pair : pairs_) {
        if (pair.startMs != 0xFFFFFFFFu &&
            (pair.startMs == start || pair.startMs == start + 6000)) {
            return &pair;
        }
    }
    return nullptr;
}

// Sets a bit where it differs from the bit after it, treating the two values as one 64-bit run.
// The result is the same for complemented data, so it can be compared without knowing the sign.
// The very last bit is compared with 0.
void LxMeWordAidStore::Transitions(uint32_t a, uint32_t b, uint32_t* outA, uint32_t* outB) {
    *outA = a ^ ((a << 1) | (b >> 31));
    *outB = b ^ (b << 1);
}

// Keeps a bit where it and the bit after it are both set, which turns a mask of usable bits into a
// mask of usable transitions. The last bit has no successor and is cleared.
void LxMeWordAidStore::AndShifted(uint32_t a, uint32_t b, uint32_t* outA, uint32_t* outB) {
    *outA = a & ((a << 1) | (b >> 31));
    *outB = b & (b << 1);
}

double LxMeWordAidStore::MatchRatio(const uint32_t* a, const uint32_t* b, const uint32_t* masks) {
    uint32_t total = PopCount32(masks[0]) + PopCount32(masks[1]);
    // With nothing to compare the ratio is 0, a complete mismatch, and the division by zero is
    // avoided.
    if (total == 0) {
        return 0.0;
    }
    uint32_t agree = PopCount32(~(a[0] ^ b[0]) & masks[0]) + PopCount32(~(a[1] ^ b[1]) & masks[1]);
    return static_cast<double>(agree) / total;
}

// ---- frame manager

LxMeFrameMgr::LxMeFrameMgr(uint16_t svId, LxMeFrameAidMgr* frameAid, LxMeWinMgr* winMgr,
                           LxMeFrameObserver* observer, bool relaxedChecks)
    : winMgr_(winMgr),
      frameAid_(frameAid),
      observer_(observer),
      svId_(svId),
      relaxedChecks_(relaxedChecks ? 1 : 0) {
    CheckPatch(reinterpret_cast<uintptr_t>(&KeyFunction));
    ResetVoteTables();
    // No vote has been cast yet, so the first VoteWord call starts with fresh tables.
    lastVotedTow_ = kNone;
    SetState(SEARCH);
}

void LxMeFrameMgr::ResetVoteTables() {
    for (auto& slot : voteCounters_) {
        for (int8_t& counter : slot) {
            counter = 0;
        }
    }
    for (uint32_t& word : lastDecided_) {
        word = 0xF0F0F0F0u;
    }
    // Issue numbers are taken from 8 bits, so 0xFFFF cannot equal a received one and stands for
    // none.
    issueOfData_ = 0xFFFF;
    candidateIssueOfData_ = 0xFFFF;
}

void LxMeFrameMgr::SetState(uint8_t state) {
    if (state == SEARCH) {
        // Starting from a fresh state drops stored bits, word positions and word aiding together,
        // so nothing counted on the old epochs survives.
        search_ = SearchState();
        state_ = SEARCH;
        if (frameAid_ != nullptr) {
            frameAid_->CountSearching(true);
        }
        return;
    }
    if (state != SYNCED) {
        Fail(__LINE__);
        return;
    }
    // The fresh state has no TOW count or subframe end; DeclareSync must set both before words are
    // added.
    synced_ = SyncedState();
    state_ = SYNCED;
    if (frameAid_ != nullptr) {
        frameAid_->CountSearching(false);
    }
}

void LxMeFrameMgr::SetWordAiding(const LxMeBitAid& aid) {
    // The store belongs to the search state, so aiding that arrives while synchronised is ignored.
    if (state_ == SEARCH) {
        search_.wordAid.SetWordAiding(aid);
    }
}

int LxMeFrameMgr::IsWordValid(uint32_t word) const {
    return word == LXME_WORD_MISSING || word == LXME_WORD_REJECTED ? 0 : 1;
}

uint32_t LxMeFrameMgr::FixPolarity(uint32_t word) const {
    // Bit 30 is the previous word's last bit, D30*. When it is 1 the data bits were sent
    // complemented, so inverting the whole word gives them true.
    return (word & (1u << 30)) != 0 ? ~word : word;
}

int LxMeFrameMgr::CheckParity(uint32_t word) const {
    // Bits 31 and 30 hold D29* and D30* of the previous word, bits 29 to 0 hold D1 to D30. A word
    // and its complement give the same answer, so a pass says nothing about the sign.
    uint32_t d29Star = word >> 31;
    uint32_t d30Star = (word >> 30) & 1u;
    // The data bits are still complemented when D30* is 1: D25..D28 sum an
    // even number of them, D29 and D30 an odd number, hence the forms below.
    uint32_t expected[6] = {
        d29Star ^ TermSum(word, kParityTerms[0]),
        d30Star ^ TermSum(word, kParityTerms[1]),
        d29Star ^ TermSum(word, kParityTerms[2]),
        d30Star ^ TermSum(word, kParityTerms[3]),
        TermSum(word, kParityTerms[4]),
        d29Star ^ d30Star ^ TermSum(word, kParityTerms[5]),
    };
    for (uint32_t i = 0; i < 6; ++i) {
        if (Bit(word, 25 + i) != expected[i]) {
            return 0;
        }
    }
    return 1;
}

int LxMeFrameMgr::CheckCarriedBits(uint32_t word, uint32_t index, uint32_t previous,
                                   bool previousGood) const {
    uint32_t carried = word >> 30;
    // Comparing with the previous word's last two bits, no difference means agreement and two mean
    // a flipped sign; exactly one cannot come from a sign change and fails.
    if (previousGood && index != 0 && index != 2 && PopCount32(carried ^ (previous & 3u)) == 1) {
        return 0;
    }
    uint32_t pair = 0;
    // The second and tenth words of a subframe end in 00, or 11 when inverted. That shows in the
    // carried bits of words index 0 and 2 and in the last bits of words index 1 and 9; other
    // places have no such rule.
    if (index == 0 || index == 2) {
        pair = carried;
    } else if (index == 1 || index == 9) {
        pair = word & 3u;
    } else {
        return 1;
    }
    return pair == 0 || pair == 3 ? 1 : 0;
}

int LxMeFrameMgr::IsTlm(uint32_t word) const {
    uint32_t carried = word >> 30;
    uint32_t preamble = (word >> 22) & 0xFFu;
    // 0x74 is the complement of the preamble 0x8B, so it is accepted with inverted carried bits 11
    // and not with 00.
    return (carried == 0 && preamble == 0x8B) || (carried == 3 && preamble == 0x74) ? 1 : 0;
}

int LxMeFrameMgr::DecodeHow(uint32_t word, uint32_t* towCount) const {
    // A hand-over word ends in 00, so 11 reveals an inverted word. After that, D30* = 1 still
    // means D1 to D24 were sent complemented, which the mask undoes without touching the parity
    // bits.
    if ((word & 3u) == 3u) {
        word = ~word;
    }
    if ((word & (1u << 30)) != 0) {
        word ^= 0x3FFFFFC0u;
    }
    // The count is handed back even when the checks below fail; it has a meaning just when 1 is
    // returned.
    uint32_t tow = (word >> 13) & 0x1FFFFu;
    *towCount = tow;
    uint32_t subframeId = (word >> 8) & 7u;
    // The subframe number has to follow from the count: 1 gives 1, 5 gives 5 and 6 gives 1 again.
    // This rejects many chance parity passes.
    return (word & 3u) == 0 && tow < kTowCounts && subframeId == (tow + 4) % 5 + 1 ? 1 : 0;
}

uint32_t LxMeFrameMgr::FirstWordOffset(uint32_t lastBitEpoch, uint32_t subframeEndEpoch,
                                       uint32_t bitCount) const {
    uint32_t span = Bits2Epochs(bitCount);
    // A span longer than the epoch count is taken to start at epoch 0.
    uint32_t start = lastBitEpoch > span ? lastBitEpoch - span : 0;
    // Reads begin two bits, 40 epochs, before a word so that they include the carried pair. With
    // 100 bits ending at epoch 2000 and a subframe end at 0, the phase is 560 and the offset 28
    // bits.
    uint32_t phase = (subframeEndEpoch + kWordEpochs - 40 % kWordEpochs) % kWordEpochs;
    uint32_t ahead = (phase + kWordEpochs - start % kWordEpochs) % kWordEpochs;
    uint32_t offset = Epochs2Bits(ahead);
    // When no word starts within the bits, the offset is their count, which leaves nothing to
    // read.
    return offset < bitCount ? offset : bitCount;
}

void LxMeFrameMgr::Update(const LxMeNavBitBlock& block) {
    if (block.m_usSvId != svId_) {
        Fail(__LINE__);
        return;
    }
    // Search and Synced alter the block, clearing quality or dropping bits, so they work on a
    // copy.
    LxMeNavBitBlock copy = block;
    // A block longer than a GPS block cannot come from a GPS channel.
    if (copy.m_ucNumBits > LxMeNavBitBlock::kMaxGpsBits) {
        Fail(__LINE__);
        return;
    }
    if (!copy.Has(LxMeNavBitBlock::kDataBits)) {
        // A block without data bits still carries an epoch and flags, so it is processed with a
        // length of 0.
        copy.m_ucNumBits = 0;
    }
    Log(kZoneDetail, "LxMeFrameMgr::Update: SvId = %hu, state = %s", svId_,
        state_ == SEARCH ? "SEARCH\n" : (state_ == SYNCED ? "SYNCED\n" : "UNKNOWN!\n"));
    if (LxUtils::IsLogEnabled(kZoneTrace)) {
        char side = copy.IsFll() ? 'F' : 'P';
        char data = copy.Has(LxMeNavBitBlock::kDataBits) ? 'D' : '?';
        Log(kZoneTrace, "LxMeFrameMgr[I,B,%02d,%c,%c,%3d,%ld] ", svId_, side, data,
            copy.m_ucNumBits, static_cast<long>(copy.m_ulEpochCnt));
        DumpWords(kZoneTrace, copy.m_aulData, (copy.m_ucNumBits + 31u) / 32u);
        Log(kZoneTrace, "LxMeFrameMgr[I,L,%02d,%c,%c,%3d,%ld] ", svId_, side, data,
            copy.m_ucNumBits, static_cast<long>(copy.m_ulEpochCnt));
        DumpWords(kZoneTrace, copy.m_aulQuality, (copy.m_ucNumBits + 31u) / 32u);
    }
    if (state_ == SEARCH) {
        Search(copy);
    } else {
        Synced(copy);
    }
    if (state_ == SYNCED) {
        Log(kZoneTrace, "LxMeFrameMgr[S,%02d,%ld] ", svId_,
            static_cast<long>(synced_.subframeEndEpoch));
        DumpWords(kZoneTrace, synced_.words, synced_.wordsCollected);
    } else {
        Log(kZoneTrace, "LxMeFrameMgr[S,%02d,F,%3d,%ld]\n", svId_,
            static_cast<int>(search_.fll.stream.DataLength()),
            static_cast<long>(search_.fll.ulEpochCnt));
        Log(kZoneTrace, "LxMeFrameMgr[S,%02d,P,%3d,%ld]\n", svId_,
            static_cast<int>(search_.pll.stream.DataLength()),
            static_cast<long>(search_.pll.ulEpochCnt));
    }
}

void LxMeFrameMgr::StoreSearchBits(uint32_t gapBits, const uint32_t* quality, const uint32_t* data,
                                   uint32_t bitCount, bool dataFlag, LxMeSearchStream& stream,
                                   uint32_t epoch) {
    LxMeFlaggedBitStream& bits = stream.stream;
    // A gap longer than the stream would push out the stored bits anyway, so the stream is started
    // again instead.
    if (gapBits > bits.DataCapacity()) {
        bits.Reset();
    } else {
        // Missing bits are written as absent zeros so that bit positions keep matching epochs
        // across the gap.
        for (uint32_t left = gapBits; left > 0;) {
            uint32_t n = left < 32 ? left : 32;
            bits.Write(0, n, false, false, false);
            left -= n;
        }
    }
    uint32_t written = 0;
    while (written < bitCount) {
        uint32_t phase = bits.DataLength() % 30;
        // Runs end at multiples of 30 bits of stream length, which limits how far one poor bit
        // spreads its mark.
        uint32_t n = 30 - phase;
        if (n > bitCount - written) {
            n = bitCount - written;
        }
        uint32_t value = 0;
        // A set quality bit marks a poor bit, and one of them takes the confidence from its whole
        // run.
        bool confident = true;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t at = written + i;
            value = (value << 1) | ((data[at / 32] >> (31 - at % 32)) & 1u);
            if (((quality[at / 32] >> (31 - at % 32)) & 1u) != 0) {
                confident = false;
            }
        }
        bits.Write(value, n, true, confident, dataFlag);
        written += n;
    }
    stream.ulEpochCnt = epoch;
}

void LxMeFrameMgr::AppendToReplayStream(LxMeSearchStream& stream, const LxMeNavBitBlock& block) {
    // The read position is noted as an epoch before writing, because writing to a full stream
    // drops old bits and shifts the bit positions.
    uint32_t left = stream.stream.DataBitsLeft();
    uint32_t cursorEpoch = stream.ulEpochCnt - Bits2Epochs(left);
    uint32_t prior = block.m_ulEpochCnt - Bits2Epochs(block.m_ucNumBits);
    uint32_t gap =
        EpochDiff(prior, stream.ulEpochCnt) > 0 ? Epochs2Bits(prior - stream.ulEpochCnt) : 0;
    StoreSearchBits(gap, block.m_aulQuality, block.m_aulData, block.m_ucNumBits,
                    block.Has(LxMeNavBitBlock::kDataBits), stream, block.m_ulEpochCnt);
    // Keep the reading position at the same time, then move it to the next
    // word start.
    uint32_t length = stream.stream.DataLength();
    uint32_t back = EpochDiff(stream.ulEpochCnt, cursorEpoch) > 0
                        ? Epochs2Bits(stream.ulEpochCnt - cursorEpoch)
                        : 0;
    // If the old read position has been dropped from the stream, reading resumes at its oldest
    // bit.
    uint32_t cursor = back < length ? length - back : 0;
    uint32_t align = FirstWordOffset(stream.ulEpochCnt, synced_.subframeEndEpoch, length - cursor);
    stream.stream.Seek(cursor + align);
}

bool LxMeFrameMgr::NextStreamWord(LxMeSearchStream& stream, Side* side, uint32_t* endEpoch) {
    // A read needs 32 bits: the two carried ones and the 30 of the word.
    if (stream.stream.DataBitsLeft() <= 31) {
        *side = Side();
        return false;
    }
    LxMeFlaggedBitStream::Masks masks;
    side->word = stream.stream.ReadWithMasks(32, &masks);
    // A bit counts as present when it was received and its block carried data bits.
    side->presence = masks.presence & masks.dataFlag;
    side->confidence = masks.confidence;
    *endEpoch = stream.ulEpochCnt - Bits2Epochs(stream.stream.DataBitsLeft());
    // Steps back over the word's last two bits, which are the carried bits of the next word, so a
    // read advances by 30.
    stream.stream.Seek(stream.stream.DataCursor() - 2);
    return true;
}

void LxMeFrameMgr::Search(LxMeNavBitBlock& block) {
    // This is an FLL block that begins at epoch 0 with its very first bit alone marked poor in the
    // first quality word. Clearing the mark keeps StoreSearchBits from taking the confidence from
    // the whole first run.
    if (block.IsFll() && block.m_ulEpochCnt == Bits2Epochs(block.m_ucNumBits) &&
        block.m_ucNumBits >= 32 && block.m_aulQuality[0] == 0x80000000u) {
        block.m_aulQuality[0] = 0;
    }
    if (block.Has(LxMeNavBitBlock::kEpochCntWillReset)) {
        Log(kZoneDetail,
            "LxMeFrameMgr::Search: SvId %hu LXME_DSPDATABIT_EPOCH_CNT_WILL_RESET -> "
            "SetState(SEARCH)\n",
            svId_);
        SetState(SEARCH);
    }
    // SetState assigns into search_, so this reference stays valid when the search is restarted
    // below.
    LxMeSearchStream& stream = block.IsFll() ? search_.fll : search_.pll;
    uint32_t n = block.m_ucNumBits;
    uint32_t span = Bits2Epochs(n);
    uint32_t prior = block.m_ulEpochCnt >= span ? block.m_ulEpochCnt - span : 0;
    Log(kZoneDetail,
        "otDataBits.m_ulEpochCnt = %lu Bits2Epochs(otDataBits.m_ucNumBits) = %lu ulPriorEpochCnt = "
        "%lu pstSearch->ulEpochCnt = %lu\n",
        static_cast<unsigned long>(block.m_ulEpochCnt), static_cast<unsigned long>(span),
        static_cast<unsigned long>(prior), static_cast<unsigned long>(stream.ulEpochCnt));
    if (EpochDiff(prior, stream.ulEpochCnt) < 0) {
        // The bits stored were counted on an epoch count that no longer
        // runs: none of their positions can be joined to this block's.
        NoteOutOfOrder(block, stream.ulEpochCnt);
        SetState(SEARCH);
    }
    bool behind = EpochDiff(prior, stream.ulEpochCnt) < 0;

    // Prime the register with the newest stored bits that run on without a gap.
    uint32_t reg = 0;
    uint32_t regBits = 0;
    // Number of bits missing between the stored stream and this block; 0 means the block continues
    // it directly.
    uint32_t gap = behind ? 0 : Epochs2Bits(prior - stream.ulEpochCnt);
    if (gap == 0 && !behind) {
        LxMeFlaggedBitStream& bits = stream.stream;
        uint32_t take = bits.DataLength() < 31 ? bits.DataLength() : 31;
        uint32_t cursor = bits.DataCursor();
        // Reads the newest 31 bits at most, then puts the cursor back.
        bits.Seek(bits.DataLength() - take);
        LxMeFlaggedBitStream::Masks masks;
        uint32_t value = bits.ReadWithMasks(take, &masks);
        bits.Seek(cursor);
        // The newest bits stay in the register as far back as they are unbrokenly present; a word
        // must not span absent bits.
        regBits = TrailingOnes(masks.presence & masks.dataFlag, take);
        reg = value & LowMask(regBits);
    }
    uint32_t next = 0;
    // Fills up to 31 bits without testing, so that the first bit shifted in by the loop below
    // completes a full 32-bit candidate.
    while (regBits < 31 && next < n) {
        reg = (reg << 1) | block.DataBit(next++);
        ++regBits;
    }
    uint32_t blockEndBits = block.m_ulEpochCnt / 20;
    bool gps = IsGps();
    for (; next < n; ++next) {
        reg = (reg << 1) | block.DataBit(next);
        if (CheckParity(reg) == 0) {
            continue;
        }
        // Bits of the block that follow the candidate word; from it come the distances to the word
        // and subframe starts.
        uint32_t r = n - next - 1;
        // Kept because one candidate can pass as telemetry and hand-over word at once, and the
        // telemetry branch overwrites the stored position.
        uint32_t earlierTelemetry = search_.telemetryPosition;
        if (IsTlm(reg) != 0) {
            // Positions are bit counts of the subframe's end: a telemetry word starts r + 30 bits
            // before the block end, and the subframe ends 300 bits after that start.
            uint32_t position = blockEndBits - (r + 30) + 300;
            search_.telemetryPosition = position;
            if (gps && frameAid_ != nullptr) {
                frameAid_->UpdateAiding(block.m_dTimeStamp, r + 30);
            }
            uint32_t howPosition = search_.handOverPosition;
            // An earlier hand-over word a whole number of subframes back confirms the telemetry
            // word. With position 900 and count 50 stored, telemetry at 1500 gives two subframes
            // and count 52.
            if (howPosition != kNone && howPosition <= position &&
                (position - howPosition) % 300 == 0) {
                DeclareSync(block, (position - howPosition) / 300 + search_.handOverTow, r + 30);
                return;
            }
            uint32_t aidedTow = 0;
            int32_t offset = 0;
            // Without a hand-over word of its own, the satellite may synchronise on other
            // satellites' timing if the telemetry start agrees with the predicted boundary within
            // the uncertainty.
            int32_t uncertainty = 0;
            if (gps && frameAid_ != nullptr &&
                frameAid_->GetAiding(block.m_dTimeStamp, &aidedTow, &offset, &uncertainty) != 0 &&
                std::abs(offset - static_cast<int32_t>(r + 30)) <= uncertainty) {
                DeclareSync(block, aidedTow, r + 30);
                return;
            }
        }
        uint32_t tow = 0;
        if (DecodeHow(reg, &tow) == 0) {
            continue;
        }
        // The hand-over word is the second of its subframe, so the start lies 60 bits before the
        // end of this word. The result is comparable with a telemetry position.
        uint32_t position = blockEndBits - (r + 60) + 300;
        search_.handOverPosition = position;
        search_.handOverTow = tow;
        if (gps && frameAid_ != nullptr) {
            frameAid_->UpdateAiding(block.m_dTimeStamp, r + 60, tow);
        }
        auto precedes = [position](uint32_t telemetry) {
            // The same subframe counts too, with a difference of 0, which is the usual case of a
            // telemetry word directly before this one.
            return telemetry != kNone && telemetry <= position && (position - telemetry) % 300 == 0;
        };
        if (precedes(search_.telemetryPosition) ||
            (IsTlm(reg) != 0 && precedes(earlierTelemetry))) {
            DeclareSync(block, tow, r + 60);
            return;
        }
        uint32_t aidedTow = 0;
        int32_t offset = 0;
        int32_t uncertainty = 0;
        // With no telemetry word seen, a hand-over word needs both the predicted place and the
        // predicted TOW count to agree.
        if (gps && frameAid_ != nullptr && search_.telemetryPosition == kNone &&
            frameAid_->GetAiding(block.m_dTimeStamp, &aidedTow, &offset, &uncertainty) != 0 &&
            std::abs(offset - static_cast<int32_t>(r + 60)) <= uncertainty && aidedTow == tow) {
            DeclareSync(block, tow, r + 60);
            return;
        }
    }
    // Reached when nothing led to synchronisation; otherwise DeclareSync deals with this block's
    // bits itself.
    StoreSearchBits(gap, block.m_aulQuality, block.m_aulData, n,
                    block.Has(LxMeNavBitBlock::kDataBits), stream, block.m_ulEpochCnt);
}

void LxMeFrameMgr::DeclareSync(const LxMeNavBitBlock& block, uint32_t tow, uint32_t bitsFromStart) {
    Log(kZoneSync, "LxMeFrameMgr[L,%02d] GOT SYNC!!!\n", svId_);
    // The search state is kept whole for the case that the replay fails, while the separate stream
    // copies are read and extended by it.
    SearchState saved = search_;
    LxMeSearchStream fll = search_.fll;
    LxMeSearchStream pll = search_.pll;
    SetState(SYNCED);
    tow %= kTowCounts;
    // Rewinds to the first subframe end of the epoch count so the stored bits can be replayed from
    // their beginning. At epoch 10000 and 90 bits into the subframe, the end is 14200, n is 2 and
    // the stored end becomes 2200.
    uint32_t subframeEnd = block.m_ulEpochCnt + kSubframeEpochs - Bits2Epochs(bitsFromStart);
    uint32_t n = (subframeEnd / kSubframeEpochs) % kTowCounts;
    synced_.subframeEndEpoch = subframeEnd % kSubframeEpochs;
    // The count is taken back by the same n subframes: 50 becomes 48. Adding a week of counts when
    // tow is not above n keeps the result between 1 and 100800.
    synced_.towCount = tow > n ? tow - n : tow + kTowCounts - n;
    uint32_t stampMs = static_cast<uint32_t>(block.m_dTimeStamp * 1000.0);
    // Time stamp in milliseconds moved from the block end to the rewound subframe end; AddBestWord
    // advances it together with that end.
    synced_.TowLms = synced_.subframeEndEpoch - block.m_ulEpochCnt + stampMs;
    synced_.FirstBlock = static_cast<int32_t>(block.m_dTimeStamp);
    Log(kZoneTrace,
        "Gotsync SvId(%u) TowLms %lu FirstBlock %ld, (databits %f epochcount  %lu sync epoch cnt "
        "%lu tow(%lu)\n",
        svId_, static_cast<unsigned long>(synced_.TowLms), static_cast<long>(synced_.FirstBlock),
        block.m_dTimeStamp, static_cast<unsigned long>(block.m_ulEpochCnt),
        static_cast<unsigned long>(subframeEnd), static_cast<unsigned long>(tow));

    if (!Replay(block, fll, pll)) {
        // Synchronisation was lost on the stored bits: search on as before.
        search_ = saved;
        state_ = SEARCH;
        LxMeSearchStream& stream = block.IsFll() ? search_.fll : search_.pll;
        uint32_t prior = block.m_ulEpochCnt - Bits2Epochs(block.m_ucNumBits);
        uint32_t gap =
            EpochDiff(prior, stream.ulEpochCnt) > 0 ? Epochs2Bits(prior - stream.ulEpochCnt) : 0;
        // Search returns right after DeclareSync, so the block has to be stored here or its bits
        // would be lost to the search.
        StoreSearchBits(gap, block.m_aulQuality, block.m_aulData, block.m_ucNumBits,
                        block.Has(LxMeNavBitBlock::kDataBits), stream, block.m_ulEpochCnt);
        return;
    }
    LxMeSearchStream* sides[2] = {&fll, &pll};
    Residual* residuals[2] = {&synced_.fllResidual, &synced_.pllResidual};
    for (uint32_t i = 0; i < 2; ++i) {
        LxMeFlaggedBitStream& bits = sides[i]->stream;
        // What the replay left over, too short for a word, becomes the beginning of the next one
        // in ProcessPending.
        uint32_t left = bits.DataBitsLeft();
        LxMeFlaggedBitStream::Masks masks;
        uint32_t value = bits.ReadWithMasks(left, &masks);
        residuals[i]->bits = value;
        residuals[i]->presence = masks.presence & masks.dataFlag;
        residuals[i]->confidence = masks.confidence;
    }
    // Marks how far bits have been used. If the replay already took this block, it equals the
    // pending epoch, and Synced will not process the block again by itself.
    synced_.expectedEpoch =
        EpochDiff(fll.ulEpochCnt, pll.ulEpochCnt) > 0 ? fll.ulEpochCnt : pll.ulEpochCnt;
    synced_.pendingEpoch = block.m_ulEpochCnt;
    synced_.pendingBits = block.Has(LxMeNavBitBlock::kDataBits) ? block.m_ucNumBits : 0;
    synced_.pendingFlags = block.m_otFlags;
    for (uint32_t i = 0; i < 8; ++i) {
        synced_.pendingData[i] = block.m_aulData[i];
        synced_.pendingQuality[i] = block.m_aulQuality[i];
    }
}

bool LxMeFrameMgr::Replay(const LxMeNavBitBlock& block, LxMeSearchStream& fll,
                          LxMeSearchStream& pll) {
    // Merges the two sides' stored bits in time order, passing words that end together as a pair
    // and others alone. It returns false when the sides' word boundaries disagree or AddBestWord
    // gives up synchronisation.
    LxMeSearchStream* sides[2] = {&fll, &pll};
    for (LxMeSearchStream* side : sides) {
        uint32_t length = side->stream.DataLength();
        side->stream.Seek(FirstWordOffset(side->ulEpochCnt, synced_.subframeEndEpoch, length));
    }
    bool appended = false;
    // Each pass consumes at least one word or appends the block once.
    for (uint32_t guard = 0; guard < 64; ++guard) {
        bool has[2];
        uint32_t end[2];
        for (uint32_t i = 0; i < 2; ++i) {
            uint32_t left = sides[i]->stream.DataBitsLeft();
            has[i] = left > 31;
            // Epoch at which the side's next 32-bit read would end.
            end[i] = has[i] ? sides[i]->ulEpochCnt - Bits2Epochs(left - 32) : 0;
        }
        if (!has[0] && !has[1]) {
            return true;
        }
        if (!has[0] || !has[1]) {
            uint32_t dry = has[0] ? 1 : 0;
            uint32_t other = 1 - dry;
            bool blockSide = block.IsFll() ? dry == 0 : dry == 1;
            // The current block is added when its own side has run dry, extends that side and is
            // needed before the other side's next word. Doing this once lets its words pair with
            // the other side's.
            if (!appended && blockSide &&
                EpochDiff(block.m_ulEpochCnt, sides[dry]->ulEpochCnt) > 0 &&
                EpochDiff(sides[dry]->ulEpochCnt, end[other]) < 0) {
                AppendToReplayStream(*sides[dry], block);
                appended = true;
                continue;
            }
        }
        Side words[2];
        uint32_t t = 0;
        if (has[0] && has[1] && end[0] == end[1]) {
            NextStreamWord(fll, &words[0], &t);
            NextStreamWord(pll, &words[1], &t);
        } else {
            // Takes the side whose word ends first, or the one that still has a word; the other
            // side stays absent for this word.
            uint32_t first = !has[1] ? 0 : (!has[0] ? 1 : (EpochDiff(end[0], end[1]) < 0 ? 0 : 1));
            if (has[0] && has[1] &&
                static_cast<uint32_t>(std::abs(EpochDiff(end[0], end[1]))) % kWordEpochs != 0) {
                // The two sides' words do not share word boundaries: their
                // bits cannot be voted against each other.
                NoteOutOfOrder(block, end[first]);
                return false;
            }
            NextStreamWord(*sides[first], &words[first], &t);
        }
        if (AddBestWord(t, words[0], words[1]) == 0) {
            return false;
        }
    }
    return true;
}

void LxMeFrameMgr::Synced(LxMeNavBitBlock& block) {
    uint32_t epoch = block.m_ulEpochCnt;
    // The reset notice should come empty and at epoch 0. Whatever it holds is zeroed, so no old
    // bits are counted on the new epochs.
    bool reset = block.Has(LxMeNavBitBlock::kEpochCntWillReset);
    if (reset) {
        if (block.m_ucNumBits != 0 || epoch != 0) {
            Fail(__LINE__);
        }
        block.m_ucNumBits = 0;
        block.m_ulEpochCnt = 0;
        epoch = 0;
    }
    if (!reset && (EpochDiff(epoch, synced_.pendingEpoch) < 0 ||
                   EpochDiff(synced_.pendingEpoch, synced_.expectedEpoch) < 0)) {
        // Subframe timing rests on the epoch count: a block behind it means
        // the count restarted, so the timing is lost with it.
        NoteOutOfOrder(block, synced_.pendingEpoch);
        LoseSync("LxMeFrameMgr[L,%02d] LOST SYNC: epoch count went back\n");
        // The block itself may be good on the new count, so it becomes the first one of the new
        // search.
        Search(block);
        return;
    }
    // Two blocks ending at the same epoch are the FLL and PLL view of the same bits. A second
    // block from the same side raises an assertion and is not paired.
    bool partner = epoch == synced_.pendingEpoch;
    bool pendingFll = synced_.pendingFlags.IsNotMember(LxMeNavBitBlock::kFllBlock) == 0;
    if (partner && block.IsFll() == pendingFll) {
        Fail(__LINE__);
        partner = false;
    }
    // The pending block is used when its partner is here or when its bits have not been used yet.
    // Otherwise it was already processed with a partner or in the replay.
    if (partner || EpochDiff(synced_.expectedEpoch, synced_.pendingEpoch) < 0) {
        ProcessPending(block, partner);
        if (state_ != SYNCED) {
            return;
        }
        synced_.expectedEpoch = synced_.pendingEpoch;
    }
    // A partner is stored here too, although already used; the expected epoch then equals the
    // pending one, which keeps it from being processed twice.
    synced_.pendingEpoch = epoch;
    synced_.pendingBits = block.m_ucNumBits;
    synced_.pendingFlags = block.m_otFlags;
    for (uint32_t i = 0; i < 8; ++i) {
        synced_.pendingData[i] = block.m_aulData[i];
        synced_.pendingQuality[i] = block.m_aulQuality[i];
    }
    if (reset) {
        Log(kZoneDetail,
            "LxMeFrameMgr::Synced: SvId %hu LXME_DSPDATABIT_EPOCH_CNT_WILL_RESET -> "
            "SetState(SEARCH)\n",
            svId_);
        // An empty word at the subframe end fills the open slots as missing and sends the subframe
        // before the state is thrown away.
        AddBestWord(synced_.subframeEndEpoch, Side(), Side());
        SetState(SEARCH);
    }
}

void LxMeFrameMgr::ProcessPending(const LxMeNavBitBlock& block, bool partner) {
    SyncedState& s = synced_;
    uint32_t pendingStart = s.pendingEpoch - Bits2Epochs(s.pendingBits);
    // The pending block does not start where the used bits ended, so the left-over bits cannot be
    // joined to it.
    if (pendingStart != s.expectedEpoch) {
        s.fllResidual = Residual();
        s.pllResidual = Residual();
    }
    WorkBits data[2];
    WorkBits presence[2];
    WorkBits confidence[2];
    const Residual* residuals[2] = {&s.fllResidual, &s.pllResidual};
    for (uint32_t i = 0; i < 2; ++i) {
        // Residual bits are right-aligned, so the unused places in front are appended as absent
        // and the newest bit touches the block's first.
        data[i].Append(residuals[i]->bits, 32);
        presence[i].Append(residuals[i]->presence, 32);
        confidence[i].Append(residuals[i]->confidence, 32);
    }
    auto append = [&](uint32_t side, const uint32_t* bits, const uint32_t* quality,
                      uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            data[side].Append((bits[i / 32] >> (31 - i % 32)) & 1u, 1);
            presence[side].Append(1, 1);
            // Quality marks poor bits and confidence good ones, hence the inversion.
            confidence[side].Append(((quality[i / 32] >> (31 - i % 32)) & 1u) ^ 1u, 1);
        }
    };
    bool pendingFll = s.pendingFlags.IsNotMember(LxMeNavBitBlock::kFllBlock) == 0;
    append(pendingFll ? 0 : 1, s.pendingData, s.pendingQuality, s.pendingBits);
    if (partner) {
        append(pendingFll ? 1 : 0, block.m_aulData, block.m_aulQuality, block.m_ucNumBits);
    }
    uint32_t length = data[0].length > data[1].length ? data[0].length : data[1].length;
    for (uint32_t i = 0; i < 2; ++i) {
        // The shorter side is padded with absent bits so that both can be read at the same
        // positions.
        while (data[i].length < length) {
            data[i].Append(0, 1);
            presence[i].Append(0, 1);
            confidence[i].Append(0, 1);
        }
    }
    uint32_t cursor = FirstWordOffset(s.pendingEpoch, s.subframeEndEpoch, length);
    // The residue is at most 31 bits, so position 0 is padding and a read there would be
    // incomplete; the first useful word starts 30 bits later.
    if (cursor == 0) {
        cursor = 30;
    }
    if (cursor > length) {
        cursor = length;
    }
    if (length - cursor < 32) {
        // Epoch at which the next word starts, two bits after the cursor. If that is at or past
        // the subframe end, no further word can belong to the subframe, and an empty word closes
        // it.
        uint32_t nextStart = s.pendingEpoch + 40 - Bits2Epochs(length - cursor);
        if (EpochDiff(nextStart, s.subframeEndEpoch) >= 0 &&
            AddBestWord(nextStart, Side(), Side()) == 0) {
            return;
        }
    }
    while (length - cursor >= 32) {
        Side sides[2];
        for (uint32_t i = 0; i < 2; ++i) {
            sides[i].word = data[i].Read(cursor, 32);
            sides[i].presence = presence[i].Read(cursor, 32);
            sides[i].confidence = confidence[i].Read(cursor, 32);
        }
        uint32_t remaining = length - cursor - 32;
        // Epoch of the word's last bit, from which AddBestWord derives the slot.
        uint32_t t = s.pendingEpoch - Bits2Epochs(remaining);
        if (AddBestWord(t, sides[0], sides[1]) == 0) {
            return;
        }
        // Shares this satellite's timing while others still search. One word collected means the
        // telemetry word was just stored, 30 bits from the subframe start; two mean the hand-over
        // word, 60 bits from it, passed on when its count matches ours.
        if (IsGps() && partner && frameAid_ != nullptr && frameAid_->AnySearching()) {
            uint32_t tow = 0;
            if (s.wordsCollected == 1 && CheckParity(s.words[0]) != 0 && IsTlm(s.words[0]) != 0) {
                frameAid_->UpdateAiding(block.m_dTimeStamp, remaining + 30);
            } else if (s.wordsCollected == 2 && CheckParity(s.words[1]) != 0 &&
                       DecodeHow(s.words[1], &tow) != 0 && tow == s.towCount) {
                frameAid_->UpdateAiding(block.m_dTimeStamp, remaining + 60, tow);
            }
        }
        // Advances 30 bits of the 32 read, so the last two serve again as carried bits.
        cursor += 30;
    }
    uint32_t left = length - cursor;
    Residual* outs[2] = {&s.fllResidual, &s.pllResidual};
    // Fewer than 32 bits remain, including the two carried ones, and they wait for the next block.
    for (uint32_t i = 0; i < 2; ++i) {
        outs[i]->bits = data[i].Read(cursor, left);
        outs[i]->presence = presence[i].Read(cursor, left);
        outs[i]->confidence = confidence[i].Read(cursor, left);
    }
}

void LxMeFrameMgr::NoteOutOfOrder(const LxMeNavBitBlock& block, uint32_t streamEpoch) {
    ++outOfOrderBlocks_;
    Log(kZoneErrors,
        "LxMeFrameMgr: SvId %hu %c block of %u bits ending at epoch %lu does not follow the "
        "stream at %lu (%lu so far), search restarted\n",
        svId_, block.IsFll() ? 'F' : 'P', static_cast<unsigned>(block.m_ucNumBits),
        static_cast<unsigned long>(block.m_ulEpochCnt), static_cast<unsigned long>(streamEpoch),
        static_cast<unsigned long>(outOfOrderBlocks_));
}

void LxMeFrameMgr::LoseSync(const char* why) {
    // Votes are filed by subframe and word number, which the lost timing supplied, so they are
    // dropped with it.
    ResetVoteTables();
    Log(kZoneSync, why, svId_);
    SetState(SEARCH);
}

int LxMeFrameMgr::AddBestWord(uint32_t t, const Side& fll, const Side& pll) {
    Log(kZoneDetail, "LxMeFrameMgr::AddBestWord: SvId%02d\n", svId_);
    if (state_ != SYNCED) {
        Fail(__LINE__);
        return 0;
    }
    SyncedState& s = synced_;
    // A side is complete when its 32 bits, carried pair included, were received; parity is judged
    // for complete sides.
    bool fllComplete = fll.presence == 0xFFFFFFFFu;
    bool pllComplete = pll.presence == 0xFFFFFFFFu;
    bool fllGood = fllComplete && CheckParity(fll.word) != 0;
    bool pllGood = pllComplete && CheckParity(pll.word) != 0;
    if (observer_ != nullptr && (fllComplete || pllComplete)) {
        observer_->OnWord(svId_, fllComplete ? fllGood : pllGood);
    }
    if ((fll.presence | pll.presence) != 0) {
        Log(kZoneErrors, "LxMeFrameMgr::AddBestWord: WER %d %d %d\n", svId_, fllGood ? 1 : 0,
            pllGood ? 1 : 0);
    }
    if (EpochDiff(t, s.subframeEndEpoch) > 0) {
        if (s.wordsCollected > 0) {
            // A word past the subframe end shows that the remaining words did not come, so the
            // open subframe is closed with missing ones.
            while (s.wordsCollected < 10) {
                s.words[s.wordsCollected++] = LXME_WORD_MISSING;
            }
            if (SendSubFrame() == 0) {
                return 0;
            }
        }
        // Rounds up to whole subframes. With the end at 6000, a word ending at 6600 or 12000 moves
        // on by one and a word ending at 12600 by two; count, end and local time move together.
        uint32_t k =
            (static_cast<uint32_t>(EpochDiff(t, s.subframeEndEpoch)) + kSubframeEpochs - 1) /
            kSubframeEpochs;
        s.towCount = (s.towCount + k) % kTowCounts;
        s.subframeEndEpoch += kSubframeEpochs * k;
        s.TowLms += kSubframeEpochs * k;
        Log(kZoneTrace, "Synced TOWLms updated to %lu\n", static_cast<unsigned long>(s.TowLms));
    }
    uint32_t before = s.subframeEndEpoch - t;
    if (before > 9 * kWordEpochs) {
        // A word of the subframe before the current one: already past.
        return 1;
    }
    // A word ending at the subframe end is slot 9, one ending 5400 epochs earlier is slot 0.
    uint32_t slot = 9 - before / kWordEpochs;
    // The slot was filled before, for example by the other side's word, and the first decision
    // stands.
    if (slot < s.wordsCollected) {
        return 1;
    }
    while (s.wordsCollected < slot) {
        s.words[s.wordsCollected++] = LXME_WORD_MISSING;
    }
    uint32_t previous = s.wordsCollected > 0 ? s.words[s.wordsCollected - 1] : LXME_WORD_MISSING;
    bool previousGood = IsWordValid(previous) != 0 && CheckParity(previous) != 0;
    bool fllCarried = CheckCarriedBits(fll.word, slot, previous, previousGood) != 0;
    bool pllCarried = CheckCarriedBits(pll.word, slot, previous, previousGood) != 0;
    uint32_t fllConfident = PopCount32(fll.confidence);
    uint32_t pllConfident = PopCount32(pll.confidence);

    uint32_t subframeId = (s.towCount + 4) % 5 + 1;
    // Words 3 to 10 of subframes 1 to 3 repeat from frame to frame, so they are voted, even from
    // partial bits. The rest is chosen directly: a lone complete side, then equal words, then the
    // one with good parity, then more confident bits, then matching carried bits. Two good but
    // different words that tie are rejected, and two bad ones that differ stay missing.
    uint32_t chosen = LXME_WORD_MISSING;
    if (subframeId <= 3 && slot >= 2 && (fll.presence | pll.presence) != 0) {
        chosen = VoteWord(s.towCount, subframeId - 1, slot, previous, previousGood, fll, fllGood,
                          fllCarried, pll, pllGood, pllCarried)
                     .word;
    } else if (!fllComplete) {
        chosen = pllComplete ? pll.word : LXME_WORD_MISSING;
    } else if (!pllComplete) {
        chosen = fll.word;
    } else if (SameWord(fll.word, pll.word)) {
        chosen = fll.word;
    } else if (fllGood != pllGood) {
        chosen = fllGood ? fll.word : pll.word;
    } else if (fllGood) {
        if (fllConfident != pllConfident) {
            chosen = fllConfident > pllConfident ? fll.word : pll.word;
        } else if (fllCarried != pllCarried) {
            chosen = fllCarried ? fll.word : pll.word;
        } else {
            chosen = LXME_WORD_REJECTED;
        }
    }
    s.words[s.wordsCollected++] = chosen;
    if (relaxedChecks_ == 0 &&
        (10u - s.wordsCollected) * 30u != Epochs2Bits(s.subframeEndEpoch - t)) {
        // The word does not end where its place in the subframe says: the
        // epochs of the bits did not run on, and the subframe timing is void.
        ++outOfOrderBlocks_;
        Log(kZoneErrors,
            "LxMeFrameMgr: SvId %hu word %u ends at epoch %lu, off its place before %lu\n", svId_,
            static_cast<unsigned>(s.wordsCollected), static_cast<unsigned long>(t),
            static_cast<unsigned long>(s.subframeEndEpoch));
        LoseSync("LxMeFrameMgr[L,%02d] LOST SYNC: word off its place\n");
        return 0;
    }
    Log(kZoneTrace,
        "LxMeFrameMgr[A,%02u,%ld,%02lu,%02d,%c,%c,%ld] %08lx %08lx %08lx %08lx %08lx %08lx %d %d\n",
        svId_, static_cast<long>(s.towCount), static_cast<unsigned long>(subframeId),
        s.wordsCollected, pllGood ? 'P' : '-', fllGood ? 'F' : '-', static_cast<long>(t),
        static_cast<unsigned long>(fll.word), static_cast<unsigned long>(pll.word),
        static_cast<unsigned long>(fll.presence), static_cast<unsigned long>(pll.presence),
        static_cast<unsigned long>(fll.confidence), static_cast<unsigned long>(pll.confidence),
        fllConfident, pllConfident);
    if (s.wordsCollected == 10) {
        return SendSubFrame();
    }
    // The TOW checks below need a hand-over word with good parity that has just been stored.
    if (s.wordsCollected != 2 || IsWordValid(s.words[1]) == 0 || CheckParity(s.words[1]) == 0) {
        return 1;
    }
    uint32_t decoded = 0;
    if (s.towConfirmed == 0) {
        uint32_t telemetry = s.words[0];
        if (IsWordValid(telemetry) != 0 && CheckParity(telemetry) != 0) {
            if (IsTlm(telemetry) != 0 && DecodeHow(s.words[1], &decoded) != 0) {
                if (decoded != s.towCount) {
                    // The received count replaces the assumed one but does not confirm it; the
                    // next subframe's hand-over word has to agree first.
                    s.towCount = decoded;
                    return 1;
                }
                s.towConfirmed = 1;
            } else {
                Log(kZoneSync, "LxMeFrameMgr[L,%02d] %08lx\n", svId_,
                    static_cast<unsigned long>(telemetry));
                // Both words pass parity, yet they are not a telemetry and hand-over pair, so the
                // assumed subframe boundary is wrong. A telemetry word with bad parity decides
                // nothing.
                LoseSync(
                    "LxMeFrameMgr::AddBestWord: SvId%02d bad HOW or TLM -> SetState(SEARCH)\n");
                return 0;
            }
        }
    }
    if (s.towConfirmed != 0 && DecodeHow(s.words[1], &decoded) != 0 && decoded == s.towCount) {
        // Notes the end of the agreeing hand-over word and lets GetTowMeas count this subframe
        // once.
        s.ObservedEpochCnt = t;
        s.SubframeCounted = 0;
    }
    return 1;
}

LxMeFrameMgr::VoteResult LxMeFrameMgr::VoteWord(uint32_t tow, uint32_t subframeIndex,
                                                uint32_t wordIndex, uint32_t previous,
                                                bool previousGood, const Side& fll, bool fllGood,
                                                bool fllCarried, const Side& pll, bool pllGood,
                                                bool pllCarried) {
    // Groups TOW counts into blocks of 1200, two hours: 1200 is in block 1 and 1201 in block 2.
    // Count 0 belongs to block 84, the same as 100800. Votes do not carry over, as the data may
    // change between blocks.
    auto block = [](uint32_t count) { return count == 0 ? 84u : (count + 1199) / 1200; };
    if (lastVotedTow_ == kNone || block(tow) != block(lastVotedTow_)) {
        ResetVoteTables();
    }
    lastVotedTow_ = tow;
    // Three subframes with eight voted words each give slots 0 to 23.
    uint32_t slotIndex = subframeIndex * 8 + (wordIndex - 2);
    if (slotIndex >= 24) {
        Fail(__LINE__);
        return VoteResult();
    }
    int8_t* counters = voteCounters_[slotIndex];
    // Votes are cast on changes between neighbouring bits rather than on the bits, so words
    // received with opposite signs support each other.
    uint32_t fllTransitions = fll.word ^ (fll.word >> 1);
    uint32_t pllTransitions = pll.word ^ (pll.word >> 1);
    for (uint32_t i = 0; i < 31; ++i) {
        int counter = counters[i];
        // A change needs both its bits present. A confident one counts double; on the FLL side the
        // lower bit's confidence decides, on the PLL side both bits must be confident.
        if (((fll.presence >> i) & 3u) == 3u) {
            int step = ((fllTransitions >> i) & 1u) != 0 ? 1 : -1;
            counter += ((fll.confidence >> i) & 1u) != 0 ? 2 * step : step;
        }
        if (((pll.presence >> i) & 3u) == 3u) {
            int step = ((pllTransitions >> i) & 1u) != 0 ? 1 : -1;
            counter += ((pll.confidence >> i) & 3u) == 3u ? 2 * step : step;
        }
        // Limiting the counters to 3 lets a few new receptions outvote a long history.
        counters[i] = static_cast<int8_t>(counter > 3 ? 3 : (counter < -3 ? -3 : counter));
    }
    uint32_t votedTransitions = 0;
    for (uint32_t i = 0; i < 31; ++i) {
        if (counters[i] > 0) {
            votedTransitions |= 1u << i;
        }
    }
    auto rebuild = [](uint32_t transitions) {
        // Adds up the changes from the top, starting from 0, so the sign of the rebuilt word is
        // arbitrary. CheckParity and SameWord do not depend on it.
        uint32_t word = 0;
        uint32_t bit = 0;
        for (int i = 30; i >= 0; --i) {
            bit ^= (transitions >> i) & 1u;
            word |= bit << i;
        }
        return word;
    };
    VoteResult vote;
    uint32_t lastWeak = 0xFFFFFFFFu;
    // Widens the set of doubtful changes step by step: first ties, then margins of 1, then of 2.
    // The search ends at the first step that yields a word or has more than six doubtful changes.
    for (int w = 0; w <= 2; ++w) {
        uint32_t weak = 0;
        for (uint32_t i = 0; i < 31; ++i) {
            if (std::abs(counters[i]) <= w) {
                weak |= 1u << i;
            }
        }
        // The same set would give the same failed combinations again.
        if (w > 0 && weak == lastWeak) {
            continue;
        }
        lastWeak = weak;
        uint32_t count = PopCount32(weak);
        if (count > 6) {
            vote.word = LXME_WORD_MISSING;
            vote.weakCount = count;
            break;
        }
        uint32_t positions[6];
        uint32_t k = 0;
        for (uint32_t i = 0; i < 31; ++i) {
            if ((weak >> i) & 1u) {
                positions[k++] = i;
            }
        }
        uint32_t found = 0;
        uint32_t candidate = 0;
        // Tries each way of flipping the doubtful changes, at most 64 words, and keeps those that
        // pass parity and the carried-bit rules.
        for (uint32_t combo = 0; combo < (1u << count); ++combo) {
            uint32_t transitions = votedTransitions;
            for (uint32_t j = 0; j < count; ++j) {
                if ((combo >> j) & 1u) {
                    transitions ^= 1u << positions[j];
                }
            }
            uint32_t word = rebuild(transitions);
            if (CheckCarriedBits(word, wordIndex, previous, previousGood) != 0 &&
                CheckParity(word) != 0) {
                ++found;
                candidate = word;
            }
        }
        if (found > 0) {
            // Several passing words cannot be told apart, so the vote counts as missing rather
            // than guessed.
            vote.word = found == 1 ? candidate : LXME_WORD_MISSING;
            vote.weakCount = count;
            break;
        }
    }

    bool fllOk = fllGood && fllCarried;
    bool pllOk = pllGood && pllCarried;
    uint32_t fllConfident = PopCount32(fll.confidence);
    uint32_t pllConfident = PopCount32(pll.confidence);
    uint32_t direct = LXME_WORD_MISSING;
    uint32_t directConfident = 0;
    uint32_t spread =
        fllConfident > pllConfident ? fllConfident - pllConfident : pllConfident - fllConfident;
    // Two good but different words cancel out unless one side has over 15 more confident bits;
    // then the more confident one is taken.
    if (fllOk && pllOk && !SameWord(fll.word, pll.word) && spread <= 15) {
        direct = LXME_WORD_MISSING;
    } else if (fllOk) {
        bool takePll = pllOk && pllConfident > fllConfident;
        direct = takePll ? pll.word : fll.word;
        directConfident = takePll ? pllConfident : fllConfident;
    } else if (pllOk) {
        direct = pll.word;
        directConfident = pllConfident;
    }
    Log(kZoneDetail, "SvId %u FllGoodWord %u FllReceived %u FllParity %u FllOverlap %u\n", svId_,
        fllOk ? 1 : 0, fll.presence == 0xFFFFFFFFu ? 1 : 0, fllGood ? 1 : 0, fllCarried ? 1 : 0);
    Log(kZoneDetail, "SvId %u PllGoodWord %u PllReceived %u PllParity %u PllOverlap %u\n", svId_,
        pllOk ? 1 : 0, pll.presence == 0xFFFFFFFFu ? 1 : 0, pllGood ? 1 : 0, pllCarried ? 1 : 0);

    uint32_t& last = lastDecided_[slotIndex];
    uint32_t result = LXME_WORD_MISSING;
    if (IsWordValid(direct) == 0) {
        // With no directly received word, the vote must repeat the last decision or rest on fewer
        // than three doubtful changes.
        if (IsWordValid(vote.word) != 0 && (SameWord(vote.word, last) || vote.weakCount < 3)) {
            result = vote.word;
        }
    } else {
        result = direct;
        // A new value that the two sides do not share and that has 24 confident bits or fewer
        // needs the vote to agree with it.
        if (!SameWord(direct, last) && !SameWord(fll.word, pll.word) && directConfident <= 24) {
            result = SameWord(vote.word, direct) ? direct : LXME_WORD_MISSING;
        }
    }
    if (IsWordValid(result) != 0) {
        // A withheld word is remembered as well, so receiving the same one in the next round
        // matches the last decision and passes.
        last = result;
    } else if (IsWordValid(direct) != 0) {
        last = direct;
    } else if (IsWordValid(vote.word) != 0) {
        last = vote.word;
    }
    // Every bit must have come in now from at least one side. Otherwise the word stays missing,
    // though its partial bits have already voted.
    if ((fll.presence | pll.presence) != 0xFFFFFFFFu) {
        result = LXME_WORD_MISSING;
    }
    Log(kZoneTrace,
        "FrameMgr[E,%02d,%02d,%02d,%08lx,%08lx,%02d,%02d,%c,%c,%08lx,%08lx,%08lx,%08lx] %s\n",
        svId_, subframeIndex + 1, wordIndex + 1, static_cast<unsigned long>(vote.word),
        static_cast<unsigned long>(direct), fllConfident, pllConfident, fllOk ? 'F' : '-',
        pllOk ? 'P' : '-', static_cast<unsigned long>(fll.word),
        static_cast<unsigned long>(pll.word), static_cast<unsigned long>(fll.presence),
        static_cast<unsigned long>(pll.presence), IsWordValid(result) != 0 ? "voted" : "missing");

    // These three words carry the issue number of the ephemeris in their first eight data bits.
    bool issueWord = (subframeIndex == 0 && wordIndex == 7) ||
                     (subframeIndex == 1 && wordIndex == 2) ||
                     (subframeIndex == 2 && wordIndex == 9);
    if (issueWord && IsWordValid(result) != 0) {
        uint32_t issue = (FixPolarity(result) >> 22) & 0xFFu;
        if (issue != issueOfData_) {
            // A changed issue number is accepted when no change was doubtful and either one side
            // has over 30 confident bits or the same number was already seen as candidate.
            bool accept = vote.weakCount == 0 && (fllConfident > 30 || pllConfident > 30 ||
                                                  issue == candidateIssueOfData_);
            if (accept) {
                if (issueOfData_ != 0xFFFF) {
                    // Votes for the old data set would spoil the new one. The reset also clears
                    // the issue number, so it is set afterwards.
                    ResetVoteTables();
                }
                issueOfData_ = issue;
                candidateIssueOfData_ = 0xFFFF;
            } else {
                candidateIssueOfData_ = issue;
                if (issueOfData_ != 0xFFFF) {
                    // An unconfirmed new number must not mix two data sets, so the word is held
                    // back while an accepted number exists.
                    result = LXME_WORD_MISSING;
                }
            }
        }
    }
    VoteResult out;
    out.word = result;
    out.weakCount = vote.weakCount;
    return out;
}

uint32_t LxMeFrameMgr::RebuildHandOver(uint32_t telemetry, uint32_t remembered) const {
    uint32_t subframeId = (synced_.towCount + 4) % 5 + 1;
    // Builds the word from the current TOW count and subframe number, keeping just D18 and D19 of
    // the remembered word.
    uint32_t word =
        ((synced_.towCount % kTowCounts) << 13) | (remembered & (3u << 11)) | (subframeId << 8);
    // Last two bits of the telemetry word, which enter the parity of this one.
    uint32_t d29Star = (telemetry >> 1) & 1u;
    uint32_t d30Star = telemetry & 1u;
    // D24 and D23 are the free bits that bring the parity bits D29 and D30 to 0.
    for (uint32_t free = 0; free < 4; ++free) {
        uint32_t candidate = word | (free << 6);
        uint32_t parity = SourceParity(candidate, d29Star, d30Star);
        if ((parity & 3u) == 0) {
            return candidate | parity;
        }
    }
    return word | SourceParity(word, d29Star, d30Star);
}

int LxMeFrameMgr::SendSubFrame() {
    if (state_ != SYNCED) {
        Fail(__LINE__);
        return 0;
    }
    SyncedState& s = synced_;
    uint32_t stored[10];
    // Despite its name, this flag is true while the sign is settled. A missing or rejected word
    // clears it, and a word with a known 00 pair settles it again.
    bool mayComplement = true;
    bool previousKnown = true;
    uint32_t previousLast = 0;  // the last word of a subframe ends in 00
    uint32_t previous = LXME_WORD_MISSING;
    bool previousGood = false;
    uint32_t failures = 0;
    for (uint32_t i = 0; i < 10; ++i) {
        uint32_t word = s.words[i];
        if (IsWordValid(word) == 0) {
            // The marker passes through unchanged. The sign cannot be carried across the hole, so
            // the next word is not compared with this one.
            stored[i] = word;
            mayComplement = false;
            previousKnown = false;
            previous = word;
            previousGood = false;
            continue;
        }
        if (CheckCarriedBits(word, i, previous, previousGood) == 0) {
            stored[i] = LXME_WORD_REJECTED;
            mayComplement = false;
            previousKnown = false;
            previous = LXME_WORD_REJECTED;
            previousGood = false;
            continue;
        }
        // The carried bits must repeat the previous word's last bits; if they do not, the word was
        // received with the opposite sign.
        if (previousKnown && (word >> 30) != previousLast) {
            word = ~word;
        }
        bool special = i == 1 || i == 2 || i == 9;
        // CheckCarriedBits has limited this pair to 00 or 11, and the true value is 00, so 11
        // reveals an inverted word. With the sign already settled that is a contradiction and the
        // word is rejected; otherwise the word is turned round.
        uint32_t pair = i == 2 ? word >> 30 : word & 3u;
        if (special && pair != 0) {
            if (mayComplement) {
                stored[i] = LXME_WORD_REJECTED;
                mayComplement = false;
                previousKnown = false;
                previous = LXME_WORD_REJECTED;
                previousGood = false;
                continue;
            }
            word = ~word;
            mayComplement = true;
        } else if (special) {
            mayComplement = true;
        }
        uint32_t value = word & 0x3FFFFFFFu;
        // Undoes the transmitted complement of D1 to D24, so the stored data bits are true and
        // bits 31 and 30 are 0.
        if ((word & (1u << 30)) != 0) {
            value ^= 0x3FFFFFC0u;
        }
        if (CheckParity(word) == 0) {
            // Bit 31 marks a parity failure while keeping the bits, so a good word has 00 on top
            // and a failed one 10.
            value |= 1u << 31;
        }
        stored[i] = value;
        previous = word;
        previousGood = (value >> 30) == 0;
        previousLast = word & 3u;
        previousKnown = true;
    }
    for (uint32_t word : stored) {
        if ((word >> 30) == 2u) {
            ++failures;
        }
    }
    if (failures > 0) {
        Log(kZoneTrace, "LxMeFrameMgr[F,%02d,%d]\n", svId_, failures);
    }
    // A sixth parity failure before the TOW count is confirmed points to wrong subframe timing;
    // after confirmation failures are put down to reception.
    if (failures > kMaxFailuresBeforeConfirmation && s.towConfirmed == 0) {
        Log(kZoneSync, "LxMeFrameMgr[L,%02d]\n", svId_);
        LoseSync("LxMeFrameMgr::SendSubFrame: SvId %hu too many failures -> SetState(SEARCH)\n");
        return 0;
    }
    bool anyGood = false;
    for (uint32_t word : stored) {
        anyGood = anyGood || (word >> 31) == 0;
    }
    if (anyGood) {
        LxMeSubFrame subframe;
        subframe.svId = svId_;
        subframe.subframeId = static_cast<uint8_t>((s.towCount + 4) % 5 + 1);
        // One count is 6 seconds.
        subframe.towS = s.towCount * 6;
        auto good = [](uint32_t word) { return (word >> 30) == 0; };
        if (good(stored[0])) {
            s.lastGoodTelemetry = stored[0];
            // A good word refills its budget of ten, and a substitution uses one up. With the
            // budget spent, the received word stays as it is.
            s.telemetryBudget = kSubstitutionBudget;
        } else if (s.telemetryBudget > 0) {
            stored[0] = s.lastGoodTelemetry;
            --s.telemetryBudget;
        }
        if (good(stored[1])) {
            s.lastGoodHandOver = stored[1];
            s.handOverBudget = kSubstitutionBudget;
        } else if (s.handOverBudget > 0) {
            // The received telemetry word's own last bits carry into the
            // hand-over word's parity, also when a substitute was stored.
            uint32_t telemetry = IsWordValid(s.words[0]) != 0 ? FixPolarity(s.words[0]) : stored[0];
            stored[1] = RebuildHandOver(telemetry, s.lastGoodHandOver);
            --s.handOverBudget;
        }
        bool bodyGood = true;
        for (uint32_t i = 2; i < 10; ++i) {
            bodyGood = bodyGood && good(stored[i]);
        }
        // The subframe is delivered when words 3 to 10 are good; bad telemetry or hand-over words
        // do not hold it back but are marked.
        if (bodyGood) {
            if (IsTlm(stored[0]) == 0) {
                stored[0] |= 1u << 31;
            }
            uint32_t tow = 0;
            // A hand-over word that does not decode to the current count is marked bad, although
            // its parity may pass.
            if (DecodeHow(stored[1], &tow) == 0 || tow != s.towCount) {
                stored[1] |= 1u << 31;
            }
            for (uint32_t i = 0; i < 10; ++i) {
                subframe.words[i] = stored[i];
            }
            LxPeIf* sink = frameAid_ != nullptr ? frameAid_->GetSubframeSink() : nullptr;
            if (sink != nullptr) {
                sink->SetSubFrame(subframe);
            }
            Log(kZoneDetail, "LxMeFrameMgr[DHSF,%02d,%d,%ld] ", svId_, subframe.subframeId,
                static_cast<long>(s.towCount));
            DumpWords(kZoneDetail, subframe.words, 10);
            LxMeSubFrameRecord record;
            record.subframe = subframe;
            record.ToSlog(nullptr, 0);
        }
    }
    Log(kZoneTrace, "LxMeFrameMgr[O,%02d,%d,%ld] ", svId_,
        static_cast<int>((s.towCount + 4) % 5 + 1), static_cast<long>(s.towCount));
    DumpWords(kZoneTrace, stored, 10);
    // The next word starts a new subframe. Count and end epoch stay as they are until AddBestWord
    // sees a word past the end.
    s.wordsCollected = 0;
    return 1;
}

int LxMeFrameMgr::GetTowMeas(LxMeTowMeas* meas, uint32_t caller) {
    *meas = LxMeTowMeas();
    meas->SvId = static_cast<uint8_t>(svId_);
    if (state_ != SYNCED) {
        Log(kZoneDetail, "GetTowMeas: svid %u caller %u returning NOT_SYNCED\n", svId_, caller);
        return LXME_FRAME_NOT_SYNCED;
    }
    SyncedState& s = synced_;
    bool confirmed = false;
    // Until three subframes have confirmed the count, it is compared with the aiding time as well;
    // from then on that comparison is skipped.
    if (s.GoodTowCount < 3) {
        int64_t since = static_cast<int64_t>(s.TowLms / 1000) - s.FirstBlock;
        uint32_t unconfirmedS = static_cast<uint32_t>(since < 0 ? -since : since);
        // Confirmed means that an agreeing hand-over word was seen less than one subframe before
        // the current subframe end.
        confirmed =
            s.ObservedEpochCnt != kNone && EpochDiff(s.subframeEndEpoch, s.ObservedEpochCnt) <
                                               static_cast<int32_t>(kSubframeEpochs);
        // Repeated calls within one subframe must count it once; AddBestWord clears the mark at
        // the next agreeing hand-over word.
        if (confirmed && s.SubframeCounted == 0) {
            s.SubframeCounted = 1;
            ++s.GoodTowCount;
        }
        const LxMeSatAidSet* aid = winMgr_ != nullptr ? &winMgr_->GetSatAidSet() : nullptr;
        if (aid != nullptr && aid->weekTimeUncS < kMaxAidTimeUncS) {
            int64_t systm =
                static_cast<int64_t>(aid->weekTimeS) - static_cast<int64_t>(s.towCount) * 6;
            // Brings the difference into half a week either way: aiding time 604790 against TOW
            // time 30 gives 604760, which becomes -40.
            while (systm > 302400) {
                systm -= 604800;
            }
            while (systm < -302400) {
                systm += 604800;
            }
            // The same interval on the local clock. Aiding time 1000 at 50000 ms and count 170,
            // 1020 s, at 70000 ms give -20 both ways and an error of 0.
            int64_t lstm =
                (static_cast<int64_t>(aid->refLms) - static_cast<int64_t>(s.TowLms)) / 1000;
            int64_t error = systm - lstm;
            if (error < 0) {
                error = -error;
            }
            // Over 100 s of error withholds the measurement at once, but synchronisation is given
            // up after more than 30 s without confirmation, which leaves the count time to be
            // corrected.
            if (error > kMaxTimeErrorS) {
                if (unconfirmedS > kMaxUnconfirmedFailAidS) {
                    Log(kZoneSync,
                        "Resetting to SEARCH because MAX_TIME_NOT_CONFIRMED_TOW_FAIL_AID_SEC\n");
                    SetState(SEARCH);
                }
                return LXME_FRAME_NOT_SYNCED;
            }
            // Even with an agreeing time, more than 60 s without three confirmations restarts the
            // search.
            if (unconfirmedS > kMaxUnconfirmedPassAidS) {
                SetState(SEARCH);
                return LXME_FRAME_NOT_SYNCED;
            }
        }
    } else {
        confirmed =
            s.ObservedEpochCnt != kNone && EpochDiff(s.subframeEndEpoch, s.ObservedEpochCnt) <
                                               static_cast<int32_t>(kSubframeEpochs);
    }
    // The epoch and the time name the same instant, the end of the current subframe.
    meas->EpochCnt = s.subframeEndEpoch;
    meas->RcvdSysTime = s.towCount * 6;
    meas->ObservedEpochCnt = s.ObservedEpochCnt;
    return confirmed ? LXME_FRAME_TOW_CONFIRMED : LXME_FRAME_SYNCED;
}
