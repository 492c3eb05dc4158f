#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"

// The corrections one track packet finds, by their source, so that the end
// of the packet sends the chip exactly one code and one carrier correction.
// Sources 0-7 are code offsets in code delays, 9-12 Doppler fractions.
class LxDspTrkAiding {
  public:
    static constexpr uint16_t kSources = 13;

    void Reset();
    // A source above 12 asserts and stores nothing.
    int Set(uint16_t source, double value);
    // Moves a present source to another with a new value; nothing otherwise.
    void Move(uint16_t from, uint16_t to, double value);
    uint8_t Has(uint16_t source) const;
    // Whatever was stored last, also after the source was removed.
    double Value(uint16_t source) const { return source < kSources ? value_[source] : 0.0; }

  private:
    LxSet96 present_;
    double value_[kSources] = {};
};

// Which of the 21 failure and status conditions of a track packet were
// evaluated, and which held, printed as one line of letters.
class LxDspTrkFlags {
  public:
    static constexpr uint32_t kFlags = 21;

    void Clear();
    void Set(uint32_t flag, bool value);
    char Letter(uint32_t flag, char upper, char lower) const;
    // One static buffer that every call overwrites: log it at once.
    const char* ToString() const;

  private:
    LxSet96 evaluated_;
    LxSet96 value_;
};
