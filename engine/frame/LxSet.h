#pragma once

#include <cstdint>

// A bit set of small ids over caller-supplied 32-bit words: member i is bit
// (i mod 32) of word (i / 32), bit 0 the least significant. The set never owns
// its words. Operations that combine sets expect equal word counts (engine
// assertion otherwise) and then work over the common words; an out-of-range
// member or word is never read or written.
class LxSet {
  public:
    // Binds the words and clears them. Inline, as the accessors below: sets
    // are made, cleared and read many thousand times an epoch.
    LxSet(uint32_t* words, uint8_t count) : words_(words), count_(count) {
        if (words == nullptr || count == 0) {
            Unbind();
            return;
        }
        for (uint8_t i = 0; i < count_; ++i) {
            words_[i] = 0;
        }
    }
    static LxSet LxSetWord0(uint32_t* words, uint8_t count, uint32_t w0);
    // The three lowest words, highest first.
    static LxSet LxSetWords3(uint32_t* words, uint8_t count, uint32_t w2, uint32_t w1, uint32_t w0);
    // Copies the first min(count, other's count) words, clears the rest.
    static LxSet LxSetFrom(uint32_t* words, uint8_t count, const LxSet& other);

    LxSet(const LxSet&) = delete;
    LxSet& operator=(const LxSet&) = delete;

    void Clear() {
        for (uint8_t i = 0; i < count_; ++i) {
            words_[i] = 0;
        }
    }
    void Fill();
    bool IsEmpty() const;
    bool Any() const;
    bool IsFull() const;
    bool Equals(const LxSet& other) const;
    uint8_t LowByte() const;
    uint32_t GetWord(uint32_t index) const {
        if (index >= count_) {
            return WordOutOfRange();
        }
        return words_[index];
    }
    void SetWord(uint32_t index, uint32_t word);
    uint8_t SizeBytes() const { return static_cast<uint8_t>(4u * count_); }
    uint8_t WordCount() const { return count_; }
    const uint32_t* Words() const { return words_; }
    // Members counted modulo 256.
    uint8_t Count() const;
    // The lowest member, or -1 when empty.
    int First() const;
    // 1 when done, 0 (after the assertion) for a member outside the set.
    int Add(uint32_t member);
    int Remove(uint32_t member);
    // 1 when the member is absent (also for a member outside the set).
    // Inline: asked for every satellite many times an epoch.
    int IsNotMember(uint32_t member) const {
        if (member / 32 >= count_) {
            return 1;
        }
        return (words_[member / 32] & (1u << (member % 32))) == 0 ? 1 : 0;
    }

    // Calls visit(member) for each member in rising order. Each word is read
    // as the walk reaches it: a visit may take out the member at hand.
    template <typename Visit>
    void ForEachMember(Visit visit) const {
        for (uint8_t w = 0; w < count_; ++w) {
            for (uint32_t bits = words_[w]; bits != 0; bits &= bits - 1) {
                visit(w * 32u + static_cast<uint32_t>(__builtin_ctz(bits)));
            }
        }
    }

    void Merge(const LxSet& other);
    void Unite(const LxSet& other) { Merge(other); }
    void Intersect(const LxSet& other);
    // Inline: every copy of a record that holds a set assigns it.
    void Assign(const LxSet& other) {
        if (other.count_ != count_) {
            AssignUnequal(other);
            return;
        }
        for (uint8_t i = 0; i < count_; ++i) {
            words_[i] = other.words_[i];
        }
    }
    void AndInto(LxSet& result, const LxSet& other) const;
    void OrInto(LxSet& result, const LxSet& other) const;
    void XorInto(LxSet& result, const LxSet& other) const;
    void NotInto(LxSet& result) const;
    // Shifts by n <= 31 bits toward lower (right) or higher (left) members
    // across word boundaries; bits shifted out are lost.
    void ShiftRightInto(LxSet& result, uint32_t n) const;
    void ShiftLeftInto(LxSet& result, uint32_t n) const;

    int IsDisjoint(const LxSet& other) const;
    // A common member within the shorter set's words; any sizes.
    int Intersects(const LxSet& other) const;
    // Every member of other is a member here; other's words beyond this set's
    // count must be zero. Any sizes.
    int Contains(const LxSet& other) const;

    // Logs every member as "%02d " when the zone is enabled.
    void Print(uint8_t zone) const;
    // The members in ascending order, separated by the separator; a number
    // that does not fit with its separator and the terminator ends the text.
    void ToText(char* buffer, uint32_t size, char separator) const;

  protected:
    // Binds the words, clears them and copies initialCount initial words
    // (lowest first). Inline: the copy of every held set comes here.
    LxSet(uint32_t* words, uint8_t count, const uint32_t* initial, uint8_t initialCount)
        : words_(words), count_(count) {
        if (words == nullptr || count == 0) {
            Unbind();
            return;
        }
        for (uint8_t i = 0; i < count_; ++i) {
            words_[i] = (initial != nullptr && i < initialCount) ? initial[i] : 0;
        }
    }
    void Rebind(uint32_t* words) { words_ = words; }

  private:
    uint8_t CommonCount(const LxSet& other, bool assertEqual) const;
    [[gnu::cold]] void Unbind();
    [[gnu::cold]] void AssignUnequal(const LxSet& other);
    [[gnu::cold]] static uint32_t WordOutOfRange();

    uint32_t* words_;
    uint8_t count_;
};

template <uint8_t N>
struct LxSetStorage {
    uint32_t storage[N] = {};
};

// Members 0..95 in three words held by the object itself; copies copy the
// words. Engine satellite numbers (1-70) live in one of these.
class LxSet96 : private LxSetStorage<3>, public LxSet {
  public:
    LxSet96() : LxSet(storage, 3) {}
    LxSet96(const LxSet96& other) : LxSet(storage, 3, other.storage, 3) {}
    LxSet96& operator=(const LxSet96& other) {
        Assign(other);
        return *this;
    }
    static LxSet96 LxSet96Word0(uint32_t w0);
    static LxSet96 LxSet96Words(uint32_t w2, uint32_t w1, uint32_t w0);
    // The first three words of any set.
    static LxSet96 LxSet96Copy(const LxSet& other);
    static LxSet96 ShiftRight(const LxSet& a, uint32_t n);
    static LxSet96 And(const LxSet& a, const LxSet& b);
    static LxSet96 Or(const LxSet& a, const LxSet& b);
    static LxSet96 Xor(const LxSet& a, const LxSet& b);
    static LxSet96 Not(const LxSet& a);
};

// Members 0..31 in one word held by the object.
class LxSet32 : private LxSetStorage<1>, public LxSet {
  public:
    LxSet32() : LxSet(storage, 1) {}
    LxSet32(const LxSet32& other) : LxSet(storage, 1, other.storage, 1) {}
    LxSet32& operator=(const LxSet32& other) {
        Assign(other);
        return *this;
    }
    static LxSet32 LxSet32Word(uint32_t w0);
    // The first word of any set.
    static LxSet32 LxSet32Copy(const LxSet& other);
    static LxSet32 ShiftLeft(const LxSet& a, uint32_t n);
    static LxSet32 ShiftRight(const LxSet& a, uint32_t n);
    static LxSet32 And(const LxSet& a, const LxSet& b);
    static LxSet32 Or(const LxSet& a, const LxSet& b);
    static LxSet32 Not(const LxSet& a);
};

// Iterates a copy of a set of at most three words in ascending order. At the
// end the current member equals 32 x the set's word count.
class LxSetIter {
  public:
    explicit LxSetIter(const LxSet& set);
    // Restarts from the copy of the iterated set; returns the lowest member.
    uint16_t First() {
        for (int i = 0; i < 3; ++i) {
            working_[i] = iterated_[i];
        }
        wordIndex_ = 0;
        Step();
        return current_;
    }
    // Drops the current member and moves to the next one, which it returns.
    uint16_t Next() {
        if (!IsEnd()) {
            working_[current_ / 32u] &= ~(1u << (current_ % 32u));
            Step();
        }
        return current_;
    }
    uint16_t Current() const { return current_; }
    bool IsEnd() const { return current_ == 32u * wordCount_; }

  private:
    void Step() {
        for (; wordIndex_ < wordCount_; ++wordIndex_) {
            const uint32_t word = working_[wordIndex_];
            if (word != 0) {
                current_ = static_cast<uint16_t>(wordIndex_ * 32u +
                                                 static_cast<uint32_t>(__builtin_ctz(word)));
                return;
            }
        }
        current_ = static_cast<uint16_t>(32u * wordCount_);
    }

    uint8_t wordIndex_ = 0;
    uint8_t wordCount_ = 0;
    uint16_t current_ = 0;
    uint32_t working_[3] = {};
    uint32_t iterated_[3] = {};
};
