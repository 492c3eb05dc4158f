/*
 * Carries out the out-of-line operations of a bit set over caller-held words, together with the
 * three-word set, the one-word set and the iterator built on it. Operations such as Merge and
 * AndInto settle a shared word count through CommonCount and then go word by word, so a size
 * mismatch asserts but stays inside both arrays. The factories of LxSet96 and LxSet32 start from a
 * cleared local set, let the base class fill it and return it by value.
 */
#include "engine/frame/LxSet.h"

#include "engine/frame/LxStrFormat.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxutl_set";

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

// Without a population-count instruction in the target's baseline the
// builtin becomes a library call per word; the bit-parallel sum stays inline.
uint8_t PopCount(uint32_t word) {
    // Sums neighbouring bits into 2-bit, 4-bit and then 8-bit fields; the multiplication adds the
    // four bytes into the top one. For 0xFF the steps give 0xAA, 0x44 and 0x08, and the result is
    // 8. The largest sum, 32, fits the top byte.
    word = word - ((word >> 1) & 0x55555555u);
    word = (word & 0x33333333u) + ((word >> 2) & 0x33333333u);
    word = (word + (word >> 4)) & 0x0F0F0F0Fu;
    return static_cast<uint8_t>((word * 0x01010101u) >> 24);
}

}  // namespace

// The constructors come here for null words or a zero count. With count_ at 0, loops bounded by it
// do nothing and index checks fail, so the null pointer is not followed.
void LxSet::Unbind() {
    Fail(__LINE__);
    words_ = nullptr;
    count_ = 0;
}

uint32_t LxSet::WordOutOfRange() {
    Fail(__LINE__);
    return 0;
}

LxSet LxSet::LxSetWord0(uint32_t* words, uint8_t count, uint32_t w0) {
    const uint32_t initial[1] = {w0};
    // LxSet cannot be copied, so the temporary has to be returned directly; a named local would
    // not compile.
    return LxSet(words, count, initial, 1);
}

LxSet LxSet::LxSetWords3(uint32_t* words, uint8_t count, uint32_t w2, uint32_t w1, uint32_t w0) {
    if (count < 3) {
        Fail(__LINE__);
    }
    // Parameters come highest first, storage is lowest first. With count 2, w0 and w1 are kept and
    // w2 is dropped.
    const uint32_t initial[3] = {w0, w1, w2};
    return LxSet(words, count, initial, count < 3 ? count : 3);
}

LxSet LxSet::LxSetFrom(uint32_t* words, uint8_t count, const LxSet& other) {
    uint8_t common = other.count_ < count ? other.count_ : count;
    return LxSet(words, count, other.words_, common);
}

// Returns the shorter length, so loops bounded by it index both sets validly. Intersects passes
// false because it accepts any sizes.
uint8_t LxSet::CommonCount(const LxSet& other, bool assertEqual) const {
    if (assertEqual && other.count_ != count_) {
        Fail(__LINE__);
    }
    return other.count_ < count_ ? other.count_ : count_;
}

void LxSet::Fill() {
    for (uint8_t i = 0; i < count_; ++i) {
        words_[i] = 0xFFFFFFFFu;
    }
}

bool LxSet::IsEmpty() const {
    for (uint8_t i = 0; i < count_; ++i) {
        if (words_[i] != 0) {
            return false;
        }
    }
    return true;
}

bool LxSet::Any() const {
    return !IsEmpty();
}

// Tests whole words, so a three-word set is full only with members 0 to 95 present. A set with no
// words counts as full as well as empty.
bool LxSet::IsFull() const {
    for (uint8_t i = 0; i < count_; ++i) {
        if (words_[i] != 0xFFFFFFFFu) {
            return false;
        }
    }
    return true;
}

bool LxSet::Equals(const LxSet& other) const {
    uint8_t common = CommonCount(other, true);
    for (uint8_t i = 0; i < common; ++i) {
        if (words_[i] != other.words_[i]) {
            return false;
        }
    }
    return true;
}

uint8_t LxSet::LowByte() const {
    return count_ > 0 ? static_cast<uint8_t>(words_[0]) : 0;
}

void LxSet::SetWord(uint32_t index, uint32_t word) {
    if (index >= count_) {
        Fail(__LINE__);
        return;
    }
    words_[index] = word;
}

uint8_t LxSet::Count() const {
    uint8_t total = 0;
    for (uint8_t i = 0; i < count_; ++i) {
        // The cast wraps the sum: eight full words hold 256 members and give 0. The three words of
        // an LxSet96 reach at most 96.
        total = static_cast<uint8_t>(total + PopCount(words_[i]));
    }
    return total;
}

int LxSet::First() const {
    for (uint8_t i = 0; i < count_; ++i) {
        uint32_t word = words_[i];
        if (word == 0) {
            continue;
        }
        int bit = 0;
        // Halving search for the lowest set bit: an empty low half is shifted out and its width
        // added to bit. For 0x50 only the step of 4 shifts, leaving 5, so bit is 4.
        for (int half = 16; half > 0; half /= 2) {
            if ((word & ((1u << half) - 1u)) == 0) {
                word >>= half;
                bit += half;
            }
        }
        return i * 32 + bit;
    }
    return -1;
}

int LxSet::Add(uint32_t member) {
    if (member / 32 >= count_) {
        Fail(__LINE__);
        return 0;
    }
    words_[member / 32] |= 1u << (member % 32);
    return 1;
}

int LxSet::Remove(uint32_t member) {
    if (member / 32 >= count_) {
        Fail(__LINE__);
        return 0;
    }
    words_[member / 32] &= ~(1u << (member % 32));
    return 1;
}

void LxSet::Merge(const LxSet& other) {
    uint8_t common = CommonCount(other, true);
    for (uint8_t i = 0; i < common; ++i) {
        words_[i] |= other.words_[i];
    }
}

void LxSet::Intersect(const LxSet& other) {
    uint8_t common = CommonCount(other, true);
    for (uint8_t i = 0; i < common; ++i) {
        words_[i] &= other.words_[i];
    }
}

// Assign comes here only when the counts differ. Words of this set beyond the common count keep
// their old values.
void LxSet::AssignUnequal(const LxSet& other) {
    uint8_t common = CommonCount(other, true);
    for (uint8_t i = 0; i < common; ++i) {
        words_[i] = other.words_[i];
    }
}

// Works over the shortest of the three sets. Each result word depends only on the operand words at
// the same index, so result may be either operand. Result words past the common count are left as
// they were.
void LxSet::AndInto(LxSet& result, const LxSet& other) const {
    uint8_t common = CommonCount(other, true);
    uint8_t withResult = result.CommonCount(*this, true);
    common = withResult < common ? withResult : common;
    for (uint8_t i = 0; i < common; ++i) {
        result.words_[i] = words_[i] & other.words_[i];
    }
}

void LxSet::OrInto(LxSet& result, const LxSet& other) const {
    uint8_t common = CommonCount(other, true);
    uint8_t withResult = result.CommonCount(*this, true);
    common = withResult < common ? withResult : common;
    for (uint8_t i = 0; i < common; ++i) {
        result.words_[i] = words_[i] | other.words_[i];
    }
}

void LxSet::XorInto(LxSet& result, const LxSet& other) const {
    uint8_t common = CommonCount(other, true);
    uint8_t withResult = result.CommonCount(*this, true);
    common = withResult < common ? withResult : common;
    for (uint8_t i = 0; i < common; ++i) {
        result.words_[i] = words_[i] ^ other.words_[i];
    }
}

void LxSet::NotInto(LxSet& result) const {
    uint8_t common = result.CommonCount(*this, true);
    for (uint8_t i = 0; i < common; ++i) {
        // Flips whole words, so numbers the caller does not use become members too: the complement
        // of 1 to 70 in three words is 0 and 71 to 95.
        result.words_[i] = ~words_[i];
    }
}

void LxSet::ShiftRightInto(LxSet& result, uint32_t n) const {
    if (n > 31) {
        Fail(__LINE__);
        return;
    }
    uint8_t common = result.CommonCount(*this, true);
    // Ascending, so that result may be this set.
    for (uint8_t i = 0; i < common; ++i) {
        uint32_t word = words_[i] >> n;
        // Shifting a 32-bit word by 32 is undefined, so n = 0 takes no carry. With n = 1, member
        // 32 is bit 0 of word 1 and moves to bit 31 of word 0.
        if (n > 0 && i + 1 < common) {
            word |= words_[i + 1] << (32 - n);
        }
        result.words_[i] = word;
    }
}

void LxSet::ShiftLeftInto(LxSet& result, uint32_t n) const {
    if (n > 31) {
        Fail(__LINE__);
        return;
    }
    uint8_t common = result.CommonCount(*this, true);
    // Descending, so that result may be this set.
    for (int i = common - 1; i >= 0; --i) {
        uint32_t word = words_[i] << n;
        if (n > 0 && i > 0) {
            word |= words_[i - 1] >> (32 - n);
        }
        result.words_[i] = word;
    }
}

int LxSet::IsDisjoint(const LxSet& other) const {
    uint8_t common = CommonCount(other, true);
    for (uint8_t i = 0; i < common; ++i) {
        if ((words_[i] & other.words_[i]) != 0) {
            return 0;
        }
    }
    return 1;
}

int LxSet::Intersects(const LxSet& other) const {
    uint8_t common = CommonCount(other, false);
    for (uint8_t i = 0; i < common; ++i) {
        if ((words_[i] & other.words_[i]) != 0) {
            return 1;
        }
    }
    return 0;
}

int LxSet::Contains(const LxSet& other) const {
    for (uint8_t i = 0; i < other.count_; ++i) {
        // A word this set lacks reads as 0, so a member of other up there makes the result 0.
        uint32_t mine = i < count_ ? words_[i] : 0;
        if ((other.words_[i] & ~mine) != 0) {
            return 0;
        }
    }
    return 1;
}

void LxSet::Print(uint8_t zone) const {
    if (!LxUtils::IsLogEnabled(zone)) {
        return;
    }
    for (uint32_t member = 0; member < 32u * count_; ++member) {
        if (IsNotMember(member) == 0) {
            LxUtils::Log(LxUtils::Instance(), zone, "%02d ", member);
        }
    }
}

void LxSet::ToText(char* buffer, uint32_t size, char separator) const {
    if (buffer == nullptr || size == 0) {
        return;
    }
    uint32_t used = 0;
    bool first = true;
    for (uint32_t member = 0; member < 32u * count_; ++member) {
        if (IsNotMember(member) != 0) {
            continue;
        }
        // The largest possible set, 255 words, ends at member 8159, so four digits and the
        // terminator fit.
        char digits[8];
        uint32_t length =
            static_cast<uint32_t>(lxutl_snprintf(digits, sizeof(digits), "%u", member));
        // Counting separator and terminator before writing keeps used below size. With size 6, a
        // comma and members 5, 12 and 40, the text is "5,12": 40 needs 4 bytes and 2 are left.
        uint32_t needed = length + (first ? 0 : 1) + 1;
        if (needed > size - used) {
            break;
        }
        if (!first) {
            buffer[used++] = separator;
        }
        for (uint32_t i = 0; i < length; ++i) {
            buffer[used++] = digits[i];
        }
        first = false;
    }
    buffer[used] = '\0';
}

LxSet96 LxSet96::LxSet96Word0(uint32_t w0) {
    LxSet96 set;
    set.SetWord(0, w0);
    return set;
}

LxSet96 LxSet96::LxSet96Words(uint32_t w2, uint32_t w1, uint32_t w0) {
    LxSet96 set;
    set.SetWord(0, w0);
    set.SetWord(1, w1);
    set.SetWord(2, w2);
    return set;
}

LxSet96 LxSet96::LxSet96Copy(const LxSet& other) {
    LxSet96 set;
    for (uint32_t i = 0; i < 3 && i < other.WordCount(); ++i) {
        set.SetWord(i, other.GetWord(i));
    }
    return set;
}

LxSet96 LxSet96::ShiftRight(const LxSet& a, uint32_t n) {
    LxSet96 set;
    a.ShiftRightInto(set, n);
    return set;
}

LxSet96 LxSet96::And(const LxSet& a, const LxSet& b) {
    LxSet96 set;
    a.AndInto(set, b);
    return set;
}

LxSet96 LxSet96::Or(const LxSet& a, const LxSet& b) {
    LxSet96 set;
    a.OrInto(set, b);
    return set;
}

LxSet96 LxSet96::Xor(const LxSet& a, const LxSet& b) {
    LxSet96 set;
    a.XorInto(set, b);
    return set;
}

LxSet96 LxSet96::Not(const LxSet& a) {
    LxSet96 set;
    a.NotInto(set);
    return set;
}

LxSet32 LxSet32::LxSet32Word(uint32_t w0) {
    LxSet32 set;
    set.SetWord(0, w0);
    return set;
}

LxSet32 LxSet32::LxSet32Copy(const LxSet& other) {
    LxSet32 set;
    if (other.WordCount() > 0) {
        set.SetWord(0, other.GetWord(0));
    }
    return set;
}

LxSet32 LxSet32::ShiftLeft(const LxSet& a, uint32_t n) {
    LxSet32 set;
    a.ShiftLeftInto(set, n);
    return set;
}

LxSet32 LxSet32::ShiftRight(const LxSet& a, uint32_t n) {
    LxSet32 set;
    a.ShiftRightInto(set, n);
    return set;
}

LxSet32 LxSet32::And(const LxSet& a, const LxSet& b) {
    LxSet32 set;
    a.AndInto(set, b);
    return set;
}

LxSet32 LxSet32::Or(const LxSet& a, const LxSet& b) {
    LxSet32 set;
    a.OrInto(set, b);
    return set;
}

LxSet32 LxSet32::Not(const LxSet& a) {
    LxSet32 set;
    a.NotInto(set);
    return set;
}

// Later changes to the set do not affect the walk. wordCount_ and iterated_ must be filled before
// First() runs, since it loads the working copy from them. A set without words starts at its end.
LxSetIter::LxSetIter(const LxSet& set) : wordCount_(set.WordCount() < 3 ? set.WordCount() : 3) {
    if (set.WordCount() > 3) {
        Fail(__LINE__);
    }
    for (uint8_t i = 0; i < wordCount_; ++i) {
        iterated_[i] = set.Words()[i];
    }
    First();
}
