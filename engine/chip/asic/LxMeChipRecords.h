#pragma once

#include <cstdint>

#include "engine/frame/LxSlogRecord.h"

class SysLogEntry;

// The chip's last heartbeat as the acquisition manager decoded it.
class LxMeHeartbeatRec : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 7;
    static constexpr uint32_t kVersion = 3;

    LxMeHeartbeatRec() = default;
    LxMeHeartbeatRec(const LxMeHeartbeatRec&) = default;
    LxMeHeartbeatRec& operator=(const LxMeHeartbeatRec&) = default;
    void Clear() { *this = LxMeHeartbeatRec(); }

    // Always 1: a heartbeat record counts as logged even while logging is off.
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    double heartbeatTimeS = 0.0;
    double secondTimeS = 0.0;
    uint32_t heartbeatTimeMs = 0;
    uint32_t counterWord = 0;
    uint16_t wordA = 0;
    uint16_t wordB = 0;
};

// One block of bytes written to (type 65) or read from (type 66) the chip.
// The bytes belong to the builder; capacity bounds what FromSlog may store.
class LxMeChipBytesRec : public LxSlogRecord {
  public:
    static constexpr uint32_t kVersion = 1;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    // Refuses (0, nothing changed) an entry of another type or version, and
    // one that carries more bytes than the record's buffer holds.
    int FromSlog(SysLogEntry& entry) override;

    uint16_t count = 0;
    uint8_t* bytes = nullptr;
    uint16_t capacity = 0;

  protected:
    LxMeChipBytesRec(uint32_t type, const uint8_t* data, uint16_t n)
        : count(n), bytes(const_cast<uint8_t*>(data)), capacity(n), type_(type) {}
    LxMeChipBytesRec(uint32_t type, uint8_t* buffer, uint16_t bufferSize, bool)
        : count(0), bytes(buffer), capacity(bufferSize), type_(type) {}

  private:
    uint32_t type_;
};

class LxMeChipTxRec : public LxMeChipBytesRec {
  public:
    static constexpr uint32_t kType = 65;
    // For writing: the bytes are only read.
    LxMeChipTxRec(const uint8_t* data, uint16_t n) : LxMeChipBytesRec(kType, data, n) {}
    // For reading back into a buffer of bufferSize bytes.
    static LxMeChipTxRec ForReading(uint8_t* buffer, uint16_t bufferSize) {
        return LxMeChipTxRec(buffer, bufferSize, true);
    }

  private:
    LxMeChipTxRec(uint8_t* buffer, uint16_t bufferSize, bool reading)
        : LxMeChipBytesRec(kType, buffer, bufferSize, reading) {}
};

class LxMeChipRxRec : public LxMeChipBytesRec {
  public:
    static constexpr uint32_t kType = 66;
    LxMeChipRxRec(const uint8_t* data, uint16_t n) : LxMeChipBytesRec(kType, data, n) {}
    static LxMeChipRxRec ForReading(uint8_t* buffer, uint16_t bufferSize) {
        return LxMeChipRxRec(buffer, bufferSize, true);
    }

  private:
    LxMeChipRxRec(uint8_t* buffer, uint16_t bufferSize, bool reading)
        : LxMeChipBytesRec(kType, buffer, bufferSize, reading) {}
};

struct LxMeDspChanEntry {
    uint8_t channel = 0;
    uint8_t svId = 0;
    uint32_t timeMs = 0;
    uint8_t flag1 = 0;
    uint8_t flag2 = 0;
    uint16_t spare = 0;
    uint8_t chipAlgorithm = 0;
};

// The start or end of a signal-processing task on a chip channel.
class LxMeDspChanRec : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 69;
    static constexpr uint32_t kVersion = 2;

    // One entry of the record's own.
    explicit LxMeDspChanRec(const LxMeDspChanEntry& entry)
        : count(1), entries(&own), capacity(1), own(entry) {}
    // Entries of the caller's array (written from, or read back into).
    LxMeDspChanRec(LxMeDspChanEntry* array, uint8_t n, uint8_t arrayCapacity)
        : count(n), entries(array), capacity(arrayCapacity) {}

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    // Refuses an entry that holds more entries than the array does.
    int FromSlog(SysLogEntry& entry) override;

    uint8_t count;
    LxMeDspChanEntry* entries;
    uint8_t capacity;
    LxMeDspChanEntry own;
};

// Word-error statistics bins by signal level.
constexpr uint8_t kLxMeWerBins = 15;
uint8_t WerBinIndex(int level_dbm);
const char* WerBinName(uint32_t bin);
