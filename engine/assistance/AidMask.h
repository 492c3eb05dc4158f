#pragma once

#include <cstdint>

// A named set of per-constellation suppression masks: a set bit keeps a kind
// of aiding from being used for that satellite. The hub's almanac,
// calibration, client-ephemeris and Xeo managers each own one.
class AidMask {
  public:
    static constexpr uint32_t kGpsBits = 0xFFFFFFFFu;
    static constexpr uint32_t kSbasBits = 0x7FFFFu;
    static constexpr uint32_t kGlonassBits = 0xFFFFFFu;
    // Five QZSS satellites (PRN 193-197), so five bits.
    static constexpr uint32_t kQzssBits = 0x1Fu;
    static constexpr uint32_t kConstellations = 4;
    static constexpr uint32_t kMaskBytes = 16;
    static constexpr uint32_t kTextBytes = 64;
    // Aid-mask list record: the count at byte 4, entries of 16 bytes from 8.
    static constexpr uint32_t kListCountOffset = 4;
    static constexpr uint32_t kListEntriesOffset = 8;
    static constexpr uint32_t kListEntryBytes = 16;

    explicit AidMask(const char* name);

    // 1 when the SV may be used; 0 (and a log line) when its bit is set.
    int Check(uint32_t constellation, uint32_t svNumber) const;
    void SetAll(uint32_t word);
    // Sets the bit of every (constellation, SV number) entry of the list
    // record; false, and nothing changed, when the record is shorter than
    // its count says.
    bool AddList(const uint8_t* record, uint32_t length);
    // The four masks as 16 bytes (GPS, SBAS, GLONASS, QZSS words).
    void SetMasks(const uint8_t* masks);
    // Not valid without a record or with four zero words.
    void Set(const uint8_t* record);
    void ToText(char* text, uint32_t size) const;

    uint32_t Mask(uint32_t constellation) const {
        return constellation < kConstellations ? masks_[constellation] : 0;
    }
    bool IsValid() const { return valid_ != 0; }
    const char* Name() const { return name_; }

  private:
    uint32_t masks_[kConstellations];
    uint8_t valid_;
    const char* name_;
};

const char* LxGnssToString(uint32_t constellation);
const char* LxAidSourceToString(uint32_t source);

// Ages in seconds as "invalid" (0x7FFFFFFF, result 0), days above 176400 s,
// hours above 1700 s, else seconds (result 1).
int LxFormatAge(char* text, uint32_t size, uint32_t seconds);
int LxFormatSignedAge(char* text, uint32_t size, int32_t seconds);

// One row of an aiding table: three ages in seconds.
struct LxAidRow {
    uint8_t constellation;
    uint8_t svNumber;
    int32_t ages[3];
};

void LxAidLogRow(const LxAidRow& row, const char* label);
