#pragma once

#include <cstdint>

#include "engine/frame/LxPatchBase.h"

class LxSlogSink;
class SysLogEntry;
struct LxMeAsicCfg;

struct LxMeBitEdgeRecord {
    static constexpr uint32_t kMaxEnergies = 20;
    uint32_t energies[kMaxEnergies];
    uint32_t count;
    uint32_t peak;
    uint32_t peakIndex;
    double ratio;
};

struct LxMeBitHistPeak {
    uint32_t index;
    uint16_t count;
    bool sumEqualsPeak;
};

struct LxMeM3SnrRecord {
    uint8_t flag;
    int32_t value0;
    float a;
    float b;
    float ratio;
};

// The clock record that scales the capture word of a time packet.
struct LxMeClockRateRecord {
    double rateWord;
};

// Read-only view of the one packet received from the chip. Every getter
// checks the word index against the packet's word count: a short packet from
// the chip reads as 0 and raises the engine assertion, never past the payload.
class LxMeRspPacket : public LxPatchBase {
  public:
    static constexpr uint32_t kSlogType = 60;
    static constexpr uint32_t kSlogVersion = 1;

    LxMeRspPacket() = default;

    virtual void Advance(uint16_t n);
    virtual uint32_t GetCode() const { return code_; }
    virtual uint8_t GetChannel() const { return channel_; }
    virtual uint16_t GetWordCount() const { return wordCount_; }
    virtual const uint32_t* GetPayload() const { return payload_; }
    virtual uint32_t GetBits(uint16_t word, uint32_t shift, uint32_t mask) const;
    virtual uint32_t GetWord(uint16_t i) const;
    // Reads past the word count of packets since the process started (they
    // read as 0).
    static uint32_t ShortReads();
    virtual void Set(uint32_t code, uint16_t wordCount, uint8_t channel, const uint32_t* payload);
    static uint32_t DecodeFloat16(uint32_t v);
    static float DecodeScale12(uint32_t v);

    int ToSlog(LxSlogSink* destination, uint32_t version) const;
    // payloadBuffer receives at most capacityWords words; a longer record is
    // refused.
    int FromSlog(SysLogEntry& entry, uint32_t* payloadBuffer, uint16_t capacityWords);
    void LogToSlog() const { ToSlog(nullptr, 0); }

    uint8_t GetFirstId() const { return firstId_; }
    uint8_t GetLastId() const { return lastId_; }

    // Energy per bit edge.
    void GetBitEdgeEnergies(LxMeBitEdgeRecord& record) const;
    // Bit histogram.
    void GetBitHistPeak(LxMeBitHistPeak& out, uint32_t svId) const;
    uint32_t GetFirstWord() const { return GetWord(0); }
    // Mantissa pairs: returns 2 x words - 1 values (capacity bounds them).
    uint32_t GetFloat16Pairs(uint32_t* out, uint32_t capacity) const;
    void GetM3SnrRecord(LxMeM3SnrRecord& record, const LxMeAsicCfg& cfg) const;

    // Trigger.
    uint32_t GetTrigTime() const { return GetWord(0); }
    uint32_t GetTrigFlagB19() const { return GetBits(1, 19, 1); }
    uint32_t GetTrigFlagB20() const { return GetBits(1, 20, 1); }
    uint32_t GetTrigFieldB24x4() const { return GetBits(1, 24, 0xF); }
    uint32_t GetTrigFlagB28() const { return GetBits(1, 28, 1); }
    uint32_t GetTrigEpochByte() const;

    // Heartbeat.
    uint32_t GetHbWord0() const { return GetWord(0); }
    uint32_t GetHbWord1() const { return GetWord(1); }
    uint32_t GetHbW4Hi() const { return GetBits(4, 24, 0xFF); }
    double GetHbSecondTime() const;
    int GetHbWord5(uint32_t* out, bool asked, bool secondOption) const;
    // 12 nibbles, 18 with the extended option; returns how many were written.
    uint32_t GetHbNibbles(uint8_t* out, bool alternate, bool extended) const;

    // Channel time.
    uint32_t GetChanTimeWord0() const { return GetWord(0); }
    uint32_t GetChanTimeB16x16() const { return GetBits(1, 16, 0xFFFF); }
    uint32_t GetChanTimeB8x8() const { return GetBits(1, 8, 0xFF); }
    uint32_t GetChanTimeB0x8() const { return GetBits(1, 0, 0xFF); }

    // SNR.
    uint32_t GetSnrB0x8() const { return GetBits(0, 0, 0xFF); }
    uint32_t GetSnrB8x8() const { return GetBits(0, 8, 0xFF); }
    uint32_t GetSnrB16x16() const { return GetBits(0, 16, 0xFFFF); }
    uint32_t GetSnrMagSum() const { return GetWord(1); }
    uint32_t GetSnrPwrSum() const { return GetWord(2); }
    uint32_t GetSnrW4Hi() const { return GetBits(4, 16, 0xFFFF); }
    uint32_t GetSnrW4Lo() const { return GetBits(4, 0, 0xFFFF); }
    uint32_t GetMaxTap12() const;
    uint32_t GetWord1() const { return GetWord(1); }
    uint32_t GetWord2() const { return GetWord(2); }
    uint32_t GetWord3() const { return GetWord(3); }

    // Track output.
    uint32_t GetTopFlagB31() const { return GetBits(2, 31, 1); }
    uint32_t GetTopFlagB30() const { return GetBits(2, 30, 1); }
    uint32_t GetTopFlagB29() const { return GetBits(2, 29, 1); }
    uint32_t GetTopFlagB28() const { return GetBits(2, 28, 1); }
    uint32_t GetTopFlagB27() const { return GetBits(2, 27, 1); }
    uint32_t GetTopPwrScale() const { return GetBits(2, 24, 7); }
    uint32_t GetTopFlagB23() const { return GetBits(2, 23, 1); }
    uint32_t GetTopFieldB21x2() const { return GetBits(2, 21, 3); }
    uint32_t GetTopBlkPwrExp() const { return GetBits(2, 16, 0x1F); }
    int32_t GetTopHssFreq(const LxMeAsicCfg& cfg) const;
    uint32_t GetTopW3FlagB31() const { return GetBits(3, 31, 1); }
    uint32_t GetTopFllLowMagCnt() const { return GetBits(3, 24, 0x7F); }
    uint32_t GetTopHlFlag() const { return GetBits(3, 23, 1); }
    uint32_t GetTopPllLowMagCnt() const { return GetBits(3, 16, 0x7F); }
    uint32_t GetTopBlkMag() const { return GetBits(3, 8, 0xFF); }
    uint32_t GetTopBlkPwr() const { return GetBits(3, 0, 0xFF); }
    int32_t GetTopFreqA(const LxMeAsicCfg& cfg) const;
    int32_t GetTopFreqB(const LxMeAsicCfg& cfg) const;

    // n mantissa values from the start word on; returns the words used.
    uint32_t GetFloat16Run(uint16_t startWord, uint32_t n, uint32_t* out) const;
    uint32_t GetLssCorrelations(uint16_t word, int32_t* out1, int32_t* out2, int32_t* out3,
                                int32_t* out4, uint32_t* coherentCount) const;
    // Copies ceil(n / 32) words into out (capacity words at most).
    uint32_t GetBitRun(uint16_t startWord, uint32_t n, uint32_t* out, uint32_t capacity) const;

    uint32_t GetCwFlagB15() const { return GetBits(0, 15, 1); }
    uint32_t GetCwFlagB16() const { return GetBits(0, 16, 1); }
    uint32_t GetCoarseWord1() const { return GetWord(1); }
    uint32_t GetCoarseB0x12() const { return GetBits(2, 0, 0xFFF); }

    uint32_t GetByteCount() const { return GetBits(0, 16, 0xFF); }
    // Returns the bytes written (at most capacity and what the payload holds).
    uint32_t GetByteVector(int32_t* out, uint32_t capacity) const;

    int GetRegister(uint32_t reg, uint32_t* out) const;
    uint32_t GetCorrVector12(uint32_t count, uint32_t* out) const;

    uint32_t GetPeakValue() const { return Half(0); }
    uint32_t GetPeakIndex() const { return Half(1); }
    uint32_t GetSecondPeakValue() const { return Half(2); }
    uint32_t GetSecondPeakIndex() const { return Half(3); }
    uint32_t GetPeakMagSum() const { return GetWord(2); }
    uint32_t GetPeakPwrSum() const { return GetWord(3); }

    double GetRatioW2W0() const;
    uint32_t GetW3FlagB31() const { return GetBits(3, 31, 1); }
    uint32_t GetW0FlagB28() const { return GetBits(0, 28, 1); }
    double GetScaledW4(const LxMeClockRateRecord& clock) const;
    double GetCaptureTime() const;
    uint32_t GetW0FlagB14() const { return GetBits(0, 14, 1); }

    int CheckDumpMarker() const;

  private:
    void NoteShortRead(uint16_t word) const;
    uint32_t Half(uint32_t index) const {
        return GetBits(static_cast<uint16_t>(index / 2), (index % 2) * 16, 0xFFFF);
    }
    bool Has(uint32_t word) const { return payload_ != nullptr && word < wordCount_; }

    uint32_t code_ = 0;
    uint16_t wordCount_ = 0;
    const uint32_t* payload_ = nullptr;
    uint8_t firstId_ = 0;
    uint8_t lastId_ = 0;
    uint8_t channel_ = 0;
};
