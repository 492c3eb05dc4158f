#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPatchBase.h"
#include "engine/frame/LxPeIf.h"
#include "engine/frame/LxSlogRecord.h"
#include "engine/measurement/frames/LxMeNavBitBlock.h"

// One second of SBAS data bits as logged: serial-log record 18.
class LxMeWaasBlock : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 18;
    static constexpr uint32_t kCurrentVersion = 2;

    // The PRN written for an SV id: GPS as it is, SBAS + 87, QZSS + 127,
    // anything else 255.
    static uint16_t PrnOfSv(uint16_t svId);

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    uint16_t prn = 0;
    uint16_t bitCount = 0;
    uint32_t words[8] = {};
};

// Finds the 250-bit SBAS messages in the satellite's one-second blocks with
// the preamble pairs and the CRC-24Q, and hands every good message to the
// position engine.
class LxMeWaasFrameMgr : public LxPatchBase {
  public:
    static constexpr uint32_t kBlockBits = 250;
    static constexpr uint8_t kNoType = 255;
    static constexpr uint8_t kGeoNavigationType = 9;
    static constexpr uint32_t kCrc24QGenerator = 0x1864CFB;

    LxMeWaasFrameMgr();

    virtual void SetSink(LxPeIf* sink) { sink_ = sink; }
    // 1 when the message handed over in this call has type 9.
    virtual int Update(const LxMeNavBitBlock& block);
    virtual void SearchPreamble();
    virtual int CheckCrc(bool inverted) const;

    uint8_t GetLastType() const { return lastType_; }
    uint16_t GetSvId() const { return svId_; }

  private:
    void ShiftRegister();

    uint32_t messageWords_[8] = {};
    // Words 0-6 and bits 31..6 of word 7: the 250-bit window; the low 8 bits
    // of word 8: the first 8 bits of the following message; words 9-16: the
    // newest block.
    uint32_t register_[17] = {};
    uint32_t messageTimeMs_ = 0;
    uint8_t svId_ = 0;
    uint8_t lastType_ = kNoType;
    uint8_t found_ = 0;
    LxPeIf* sink_ = nullptr;
};
