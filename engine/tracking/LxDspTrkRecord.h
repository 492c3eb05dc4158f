#pragma once

#include <cstdint>

#include "engine/tracking/LxDspTrkBuf.h"

class LxMeRspPacket;

// Where the parts of a track packet (code 0x210E) lie. Words 0 and 1 are the
// channel time that the base reads; words 2 and 3 are read through the
// packet's top-section accessors; the rest follows in this order, each part
// only when the packet declares it: the two HSS frequencies (one word),
// vector 1, the vector-2 flag word, vector 2, the two LSS words and the bit
// sections PBT, PMG, FBT and FMG.
struct LxDspTrkLayout {
    // Word 2.
    static constexpr uint32_t kPbtBit = 31;
    static constexpr uint32_t kPmgBit = 30;
    static constexpr uint32_t kFbtBit = 29;
    static constexpr uint32_t kFmgBit = 28;
    static constexpr uint32_t kHssFreqBit = 27;  // one word of HSS frequencies follows
    static constexpr uint32_t kFirstCodeBit = 23;
    // Bits 21-22 of word 2 are the correlator's delays on each side of the
    // prompt tap; bit 31 of word 3 the second tracking code; bit 23 of word
    // 3 marks an LSS packet.
    static constexpr uint16_t kPhaseWord = 4;  // PLL phase in the high, FLL phase in the low half
    static constexpr uint8_t kTopWords = 5;
    static constexpr uint8_t kLssWords = 2;
};

// The working record of one track packet: what the decoders read from it and
// what the per-packet update derives. Built fresh for every packet.
struct LxDspTrkRecord {
    static constexpr uint32_t kTaps = 7;
    static constexpr uint32_t kSectionWords = 16;
    enum Section : uint8_t { kPbt = 0, kPmg = 1, kFbt = 2, kFmg = 3, kSections = 4 };

    const LxMeRspPacket* packet = nullptr;
    uint8_t lssPacket = 0;
    uint8_t hssPacket = 0;
    uint8_t cursor = 0;
    float snr = 0.0f;
    float signalStrength = -174.0f;
    float metric = 1.0f;
    float fit = 3.0f;
    uint32_t validity = 4;  // 1 valid, 2 skewed vector, 4 no usable vector, 7 no fit
    float vorlans = 1.0f;
    float quelbrit = 1.0f;
    uint8_t flags = 0;
    uint8_t taskFlag = 0;
    uint8_t codes[2] = {};
    uint8_t delays = 0;
    uint16_t bitCount = 0;
    uint8_t sectionWords[kSections] = {};
    float blockFrequency = 0.0f;
    uint8_t pllLowMag = 0;
    uint8_t fllLowMag = 0;
    uint8_t fllWild = 0;
    float fllFrequency = 0.0f;
    float pllFrequency = 0.0f;
    uint8_t frequencyDisagree = 0;
    int32_t lssE = 0;
    int32_t lssL = 0;
    int32_t lssH = 0;
    int32_t lssLow = 0;
    uint32_t lssP = 0;
    uint8_t copCoh = 0;
    uint32_t vector1[kTaps] = {};
    uint32_t vector2[kTaps] = {};
    uint8_t vector2Present = 0;
    uint32_t sections[kSections][kSectionWords] = {};
    uint8_t fllUnlock = 0;
    uint8_t pllUnlock = 0;
    float frequencyError = 0.0f;
    float codeError = 0.0f;
    uint8_t dataKnown = 0;
};
