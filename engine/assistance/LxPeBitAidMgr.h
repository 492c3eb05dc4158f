#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"

class LxPeAlmMgr;
class LxPeEphMgr;
class LxPeIonoMgr;
class LxPeUtcMgr;
class LxPeTimeManager;

// The host's TLM and HOW parameters of one GPS satellite.
struct LxPeBitAidParams {
    uint8_t prn = 0;
    uint16_t tlmMessage = 16384;
    uint8_t antiSpoof = 2;
    uint8_t alert = 2;
    uint8_t tlmReserved = 4;
};

// One entry of the host's bit-aid record.
struct LxPeBitAidEntry {
    uint8_t prnIndex = 0;  // PRN - 1
    uint16_t tlmMessage = 0;
    uint8_t antiSpoof = 0;
    uint8_t alert = 0;
    uint8_t tlmReserved = 0;
};

// Twenty predicted words of one satellite: bits 29..0 as transmitted, bit 30
// set when the word is unknown.
struct LxPeBitAidWords {
    static constexpr uint32_t kUnknown = 1u << 30;
    uint8_t count = 20;
    uint16_t prn = 0;
    LxSet96 set;
    uint32_t startMs = 0;
    uint32_t words[20] = {};
};

// Predicts the words each GPS satellite is about to broadcast, from the host's
// TLM and HOW parameters and the ephemeris, almanac, ionosphere and UTC data.
class LxPeBitAidMgr : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 59;
    static constexpr uint32_t kVersion = 1;

    static constexpr uint32_t kEntries = 16;
    static constexpr uint32_t kUnknownWord = 0x80000000u;

    LxPeBitAidMgr(LxPeTimeManager* time, LxPeEphMgr* gpsEph, LxPeAlmMgr* alm, LxPeIonoMgr* iono,
                  LxPeUtcMgr* utc)
        : time_(time), gpsEph_(gpsEph), alm_(alm), iono_(iono), utc_(utc) {}

    void SetAlmMgr(LxPeAlmMgr* alm) { alm_ = alm; }
    void SetParams(const LxPeBitAidEntry* entries, uint16_t count);
    uint16_t GetTlmMessage(uint32_t prn) const;
    uint8_t GetTlmReserved(uint32_t prn) const;
    uint8_t GetAlert(uint32_t prn) const;
    uint8_t GetAntiSpoof(uint32_t prn) const;
    bool HasParams(uint32_t prn) const { return Find(prn) != nullptr; }

    uint32_t GetWord(uint32_t prn, uint32_t towCount, uint32_t page, uint32_t subframe,
                     uint32_t word) const;
    // out holds 32 entries.
    void Generate(uint32_t gpsMs, LxPeBitAidWords* out, uint32_t* count) const;

    // Record 59, the parameter table (debug stream only).
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    // The six parity bits of a word: the previous word's D29*, D30* in bits
    // 31..30, the 24 data bits in bits 29..6; the result is the word with its
    // parity in bits 5..0 (and D29*, D30* kept above).
    static uint32_t Parity(uint32_t word);
    // As Parity, with data bits 23 and 24 chosen so that D29 = D30 = 0.
    static uint32_t SolveParity(uint32_t word);

  private:
    const LxPeBitAidParams* Find(uint32_t prn) const;

    LxPeTimeManager* time_;
    LxPeEphMgr* gpsEph_;
    LxPeAlmMgr* alm_;
    LxPeIonoMgr* iono_;
    LxPeUtcMgr* utc_;
    LxPeBitAidParams table_[kEntries];
    uint32_t used_ = 0;
};
