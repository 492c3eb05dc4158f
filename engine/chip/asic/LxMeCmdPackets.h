#pragma once

#include <cstdint>

#include "engine/chip/asic/LxMeCmdPacket.h"

struct LxMeAsicCfg;

// The commands of the chip's ECPU firmware. Each constructor takes the values
// of its payload in layout order; chip-wide commands go out with
// SendChipWide, per-channel ones with Send(channel).

// Raw command (base 0): payload set word by word.
class LxMeRawCmd : public LxMeCmdPacket {
  public:
    LxMeRawCmd(uint8_t id, uint16_t words, bool channelFlag, LxMeAsicIf* asicIf)
        : LxMeCmdPacket(id, kBaseRaw, words, channelFlag, asicIf) {}
    void SetB11(uint16_t n, uint32_t v) { setField(v, n, 11, 1); }
    void SetB9(uint16_t n, uint32_t v) { setField(v, n, 9, 1); }
    void SetB6(uint16_t n, uint32_t v) { setField(v, n, 6, 1); }
    void SetB13(uint16_t n, uint32_t v) { setField(v, n, 13, 1); }
    void SetB3(uint16_t n, uint32_t v) { setField(v, n, 3, 1); }
    void SetB2(uint16_t n, uint32_t v) { setField(v, n, 2, 1); }
    void SetB8x20(uint16_t n, uint32_t v) { setField(v, n, 8, 0xFFFFF); }
    void SetB0(uint16_t n, uint32_t v) { setField(v, n, 0, 1); }
};

// Container of the autobaud burst and of zero bursts (id 0, base 0).
class LxMeCmdBurst : public LxMeCmdPacket {
  public:
    explicit LxMeCmdBurst(LxMeAsicIf* asicIf) : LxMeCmdPacket(0, kBaseRaw, kMaxWords, asicIf) {}
};

// DSP correlator command (base 1).
class LxMeDspCmd : public LxMeCmdPacket {
  public:
    LxMeDspCmd(uint8_t id, uint16_t words, LxMeAsicIf* asicIf)
        : LxMeCmdPacket(id, kBaseDsp, words, id != 35 && id != 36, asicIf) {}
    void SetB14(uint16_t n, uint32_t v) { setField(v, n, 14, 1); }
    void SetB17(uint16_t n, uint32_t v) { setField(v, n, 17, 1); }
    void SetB21(uint16_t n, uint32_t v) { setField(v, n, 21, 1); }
    void SetB22(uint16_t n, uint32_t v) { setField(v, n, 22, 1); }
    void SetB24x6(uint16_t n, uint32_t v) { setField(v, n, 24, 0x3F); }
    void SetB30(uint16_t n, uint32_t v) { setField(v, n, 30, 1); }
    void SetB31(uint16_t n, uint32_t v) { setField(v, n, 31, 1); }
    void SetB24x8Minus1(uint16_t n, uint32_t v) { setField(v - 1, n, 24, 0xFF); }
    void SetB18x6(uint16_t n, uint32_t v) { setField(v, n, 18, 0x3F); }
    void SetB0x16Minus1OrB16(uint16_t n, uint32_t v);
    void SetB0x8Minus1AndB14(uint16_t n, uint32_t v);
    void SetB24x8(uint16_t n, uint32_t v) { setField(v, n, 24, 0xFF); }
    void SetB16x8Minus1AndB15(uint16_t n, uint32_t v);
    void SetB10(uint16_t n, uint32_t v) { setField(v, n, 10, 1); }
    void SetB8(uint16_t n, uint32_t v) { setField(v, n, 8, 1); }
    void SetB24x3(uint16_t n, uint32_t v) { setField(v, n, 24, 7); }
    void SetB8x4(uint16_t n, uint32_t v) { setField(v, n, 8, 0xF); }
};

// Register access (base 48, or 62 with the configuration's register-base
// flag): each word one register from the first one on.
class LxMeRegCmd : public LxMeCmdPacket {
  public:
    LxMeRegCmd(uint8_t firstRegister, uint16_t registers, LxMeAsicIf* asicIf);
    void SetWrite(uint16_t n, uint32_t v) {
        SetWord(n, (v & ~((1u << 6) | (1u << 9))) | (1u << 5));
    }
    void SetRead(uint16_t n, uint32_t v) { SetWord(n, v & 0x60); }
    void SetB4x4(uint16_t n, uint32_t v) { setField(v, n, 4, 0xF); }
    void SetB0x3(uint16_t n, uint32_t v) { setField(v, n, 0, 7); }
    void SetB0x20(uint16_t n, uint32_t v) { setField(v, n, 0, 0xFFFFF); }
    void SendReadRequest(uint8_t channel) { SendHeaderOnly(channel); }
};

// Radio register access (base 56): each word one 8-bit register.
class LxMeRadioCmd : public LxMeCmdPacket {
  public:
    LxMeRadioCmd(uint8_t firstRegister, uint16_t registers, LxMeAsicIf* asicIf)
        : LxMeCmdPacket(firstRegister, kBaseRadio, registers, asicIf) {}
    void SetRegister(uint16_t n, uint32_t v) { SetWord(n, v & 0xFF); }
    void SetB1(uint16_t n, uint32_t v) { KeepLowByte(n, v, 1, 1); }
    void SetB0x6(uint16_t n, uint32_t v) { KeepLowByte(n, v, 0, 0x3F); }

  private:
    void KeepLowByte(uint16_t n, uint32_t v, uint32_t shift, uint32_t mask) {
        setField(v, n, shift, mask);
        SetWord(n, GetPayloadWord(n) & 0xFF);
    }
};

// id 0 base 33: kill the channel.
class LxMeCmdKill : public LxMeCmdPacket {
  public:
    explicit LxMeCmdKill(LxMeAsicIf* asicIf) : LxMeCmdPacket(0, kBaseChannel, 1, asicIf) {}
    void Send(uint8_t channel) override { SendWithAlgoChange(channel); }
};

// Chip-wide commands whose payload is one whole word (ids 1 and 43) or
// nothing (ids 58, 251 and 254, built with 0).
class LxMeCmdChipWord : public LxMeCmdPacket {
  public:
    LxMeCmdChipWord(uint8_t id, uint32_t value, LxMeAsicIf* asicIf)
        : LxMeCmdPacket(id, kBaseChipWide, 1, asicIf) {
        SetWord(0, value);
    }
};

// Per-channel commands whose payload is one whole word (ids 17 and 28).
class LxMeCmdChannelWord : public LxMeCmdPacket {
  public:
    LxMeCmdChannelWord(uint8_t id, uint32_t value, LxMeAsicIf* asicIf)
        : LxMeCmdPacket(id, kBaseChannel, 1, asicIf) {
        SetWord(0, value);
    }
};

// id 2: heartbeat control; the short form carries 65535 as value B.
class LxMeCmdHeartbeatCtrl : public LxMeCmdPacket {
  public:
    LxMeCmdHeartbeatCtrl(uint32_t a, LxMeAsicIf* asicIf);
    LxMeCmdHeartbeatCtrl(uint32_t a, uint32_t b, uint32_t c, LxMeAsicIf* asicIf);
};

struct LxMeSvSelection {
    uint8_t flagA;
    uint8_t svId;
    uint8_t high4;  // w1 bits 28-31
    uint8_t mid4;   // w1 bits 24-27
    uint32_t word0;
    uint8_t flags[5];  // w1 bits 0, 1, 3, 4, 5
};

// id 3: satellite selection; sent with algorithm change.
class LxMeCmdSvSelect : public LxMeCmdPacket {
  public:
    LxMeCmdSvSelect(const LxMeSvSelection& s, LxMeAsicIf* asicIf);
    void Send(uint8_t channel) override { SendWithAlgoChange(channel); }
};

// id 4: search bin slot from a 17-value record.
class LxMeCmdBinSlot : public LxMeCmdPacket {
  public:
    LxMeCmdBinSlot(const uint32_t (&r)[17], LxMeAsicIf* asicIf);
};

// id 5.
class LxMeCmdBinSearch : public LxMeCmdPacket {
  public:
    LxMeCmdBinSearch(uint32_t count, uint32_t value12a, uint32_t value2, uint32_t value12b,
                     uint32_t word1, LxMeAsicIf* asicIf);
};

// id 6: 1-D bit synchronisation set-up; sent with algorithm change.
class LxMeCmdBitSync : public LxMeCmdPacket {
  public:
    LxMeCmdBitSync(uint32_t v3, uint32_t v5, uint32_t v8, uint32_t v11, uint32_t w1lo,
                   uint32_t w1hi, uint32_t w2, LxMeAsicIf* asicIf);
    void Send(uint8_t channel) override { SendWithAlgoChange(channel); }
};

// id 8: GPS frequency plan.
class LxMeCmdGpsFreqPlan : public LxMeCmdPacket {
  public:
    LxMeCmdGpsFreqPlan(const LxMeAsicCfg& cfg, LxMeAsicIf* asicIf);
};

// id 9: channel mask, one or two words.
class LxMeCmdChannelMask : public LxMeCmdPacket {
  public:
    LxMeCmdChannelMask(bool twoWords, LxMeAsicIf* asicIf)
        : LxMeCmdPacket(9, kBaseChipWide, twoWords ? 2 : 1, asicIf) {}
    void AddChannel(uint8_t channel);
};

// id 10: code NCO hit.
class LxMeCmdCodeNco : public LxMeCmdPacket {
  public:
    LxMeCmdCodeNco(uint32_t value8, float delay_chips, LxMeAsicIf* asicIf);
};

// id 11: carrier NCO.
class LxMeCmdCarrierNco : public LxMeCmdPacket {
  public:
    LxMeCmdCarrierNco(uint32_t increment, uint32_t flag, uint32_t value7, LxMeAsicIf* asicIf);
};

struct LxMeTrackProgram {
    uint32_t w0b30, w0b28, w0b16x12, w0b8x8, w0b5x3, w0b0x5;
    uint32_t count, flag26, flag25, value25;
    uint32_t w2hi, w2lo;
    uint32_t word3;
    uint32_t w4lo, w4hi, w5lo, w5hi;
    uint32_t ctrl16;
    uint8_t ctrlFlags[6];  // bits 15, 7, 13, 14, 6, 5
    uint32_t ctrlB8x5, ctrlB0x5;
};

// id 12 (57 when asked for and both chip options are set): track program.
// Optional words go after word 5; the control word follows them.
class LxMeCmdTrackProgram : public LxMeCmdPacket {
  public:
    LxMeCmdTrackProgram(const LxMeTrackProgram& p, bool alternateId, LxMeAsicIf* asicIf);
    void AddOptionalWord(uint32_t value);
    void Send(uint8_t channel) override;

  private:
    uint32_t control_ = 0;
    uint8_t cursor_ = 6;
};

// id 13: loop re-initialisation.
class LxMeCmdLoopInit : public LxMeCmdPacket {
  public:
    LxMeCmdLoopInit(uint32_t flag0, uint32_t flag1, LxMeAsicIf* asicIf);
};

struct LxMeStartupGroup {
    uint32_t flag29, value5, b16, b0, b8;
};

// id 14: start-up parameters.
class LxMeCmdStartupParams : public LxMeCmdPacket {
  public:
    LxMeCmdStartupParams(uint32_t value8, uint32_t value3, const LxMeStartupGroup (&groups)[3],
                         uint32_t w4lo, uint32_t w4hi, LxMeAsicIf* asicIf);
};

// id 15: one word, or two once NextWord was called; sent with algorithm
// change.
class LxMeCmdCcrn : public LxMeCmdPacket {
  public:
    explicit LxMeCmdCcrn(LxMeAsicIf* asicIf);
    void NextWord(uint32_t value);
    void SetFlagB23(uint32_t v) { setField(v, cursor_, 23, 1); }
    void SetB16x8(uint32_t v) { setField(v, cursor_, 16, 0xFF); }
    void SetB24x3(uint32_t v) { setField(v, cursor_, 24, 7); }
    void SetFlagB27(uint32_t v) { setField(v, cursor_, 27, 1); }
    void SetB0x16(uint32_t v) { setField(v, cursor_, 0, 0xFFFF); }
    void Send(uint8_t channel) override { SendWithAlgoChange(channel); }

  private:
    uint8_t cursor_ = 0;
};

// id 16.
class LxMeCmdBitSync2 : public LxMeCmdPacket {
  public:
    LxMeCmdBitSync2(uint32_t f0x16, uint32_t f16x5, uint32_t f21x3, uint32_t f24x7, int32_t value25,
                    LxMeAsicIf* asicIf);
};

// id 19: two 16-bit values.
class LxMeCmdPair16 : public LxMeCmdPacket {
  public:
    LxMeCmdPair16(uint32_t lo, uint32_t hi, LxMeAsicIf* asicIf);
};

// id 20; sent with algorithm change.
class LxMeCmdPmmTrack : public LxMeCmdPacket {
  public:
    LxMeCmdPmmTrack(uint32_t v16, uint32_t v5, uint32_t w1hi, uint32_t w1lo, uint32_t w2,
                    LxMeAsicIf* asicIf);
    void Send(uint8_t channel) override { SendWithAlgoChange(channel); }
};

// id 22: patch control.
class LxMeCmdPatchCtrl : public LxMeCmdPacket {
  public:
    LxMeCmdPatchCtrl(bool enable, LxMeAsicIf* asicIf);
};

// id 23: patch data, n bytes packed four to a word behind the index word.
class LxMeCmdPatchData : public LxMeCmdPacket {
  public:
    static constexpr uint16_t kMaxBytes = 4 * (kMaxWords - 1);
    LxMeCmdPatchData(uint16_t index, const uint8_t* data, uint16_t n, LxMeAsicIf* asicIf);
};

// id 24: checksum request.
class LxMeCmdChecksum : public LxMeCmdPacket {
  public:
    explicit LxMeCmdChecksum(LxMeAsicIf* asicIf) : LxMeCmdPacket(24, kBaseChipWide, 1, asicIf) {}
    LxMeCmdChecksum(uint32_t lo, uint32_t hi, LxMeAsicIf* asicIf);
};

// id 25: GPS satellite time for a power-save track.
class LxMeCmdSvTime : public LxMeCmdPacket {
  public:
    LxMeCmdSvTime(uint32_t flag6, double time_s, uint8_t gpsSvId, LxMeAsicIf* asicIf);
};

// id 26: clock ratio.
class LxMeCmdClockRatio : public LxMeCmdPacket {
  public:
    LxMeCmdClockRatio(bool enable, double ecpuClockHz, double refClockHz, LxMeAsicIf* asicIf);
};

// id 27: standby.
class LxMeCmdStandby : public LxMeCmdPacket {
  public:
    explicit LxMeCmdStandby(LxMeAsicIf* asicIf);
};

// id 29: trigger at time t; the only stamped command.
class LxMeCmdTrigger : public LxMeCmdPacket {
  public:
    // The first form scales the sub-millisecond part by 2^18, the second by
    // 2^18 - 1 and knows mode 2 with its 5-bit value.
    LxMeCmdTrigger(double t_s, uint32_t mode, bool secondForm, uint32_t value5, LxMeAsicIf* asicIf);
    void Send(uint8_t channel) override { FrameAndSend(channel, true); }
};

// id 31: PPS capture, one or two words.
class LxMeCmdPpsCapture : public LxMeCmdPacket {
  public:
    LxMeCmdPpsCapture(uint32_t w0, LxMeAsicIf* asicIf);
    LxMeCmdPpsCapture(uint32_t w0, uint32_t w1, LxMeAsicIf* asicIf);
};

// id 32.
class LxMeCmdTaskFlag : public LxMeCmdPacket {
  public:
    LxMeCmdTaskFlag(uint32_t flag, LxMeAsicIf* asicIf);
};

// ids 38..41: NVRAM write of up to 4 words.
class LxMeCmdNvramWrite : public LxMeCmdPacket {
  public:
    LxMeCmdNvramWrite(uint8_t bank, const uint32_t* words, uint32_t n, LxMeAsicIf* asicIf);
};

// id 42.
class LxMeCmdTwoBits : public LxMeCmdPacket {
  public:
    LxMeCmdTwoBits(uint32_t a, uint32_t b, LxMeAsicIf* asicIf);
};

// id 45: CNTIN interval in CNTIN clock periods.
class LxMeCmdCntinInterval : public LxMeCmdPacket {
  public:
    LxMeCmdCntinInterval(double clockHz, uint32_t intervalMs, LxMeAsicIf* asicIf);
};

// id 46.
class LxMeCmdTrackWord : public LxMeCmdPacket {
  public:
    LxMeCmdTrackWord(uint32_t count, uint32_t flag26, uint32_t flag25, uint32_t value25,
                     LxMeAsicIf* asicIf);
};

// id 49: data burst, sent chip-wide although of base 33.
class LxMeCmdDataBurst : public LxMeCmdPacket {
  public:
    LxMeCmdDataBurst(uint32_t enable, uint32_t a, uint32_t b, LxMeAsicIf* asicIf);
};

// id 50: ECPU features from the chip configuration.
class LxMeEcpuFeaturesCtrl : public LxMeCmdPacket {
  public:
    LxMeEcpuFeaturesCtrl(const LxMeAsicCfg& cfg, LxMeAsicIf* asicIf);
};

// id 54: GLONASS frequency plan for frequency channel n (-8: the GPS IF).
class LxMeCmdGlonassFreqPlan : public LxMeCmdPacket {
  public:
    LxMeCmdGlonassFreqPlan(const LxMeAsicCfg& cfg, int n, LxMeAsicIf* asicIf);
};

// id 55: sent by every task at its start.
class LxMeCmdTaskStart : public LxMeCmdPacket {
  public:
    LxMeCmdTaskStart(uint32_t value0, uint32_t flag16, uint32_t value8, LxMeAsicIf* asicIf);
};

// id 56: four words of a 16-byte block.
class LxMeCmdBlock : public LxMeCmdPacket {
  public:
    LxMeCmdBlock(const uint8_t (&block)[16], LxMeAsicIf* asicIf);
    void SetBit0(bool on);
};

// id 59: register read-modify-write.
class LxMeCmdRegRmw : public LxMeCmdPacket {
  public:
    LxMeCmdRegRmw(uint32_t reg, uint32_t b, uint32_t clearMask, uint32_t setBits,
                  LxMeAsicIf* asicIf);
};

// id 170.
class LxMeCmdRunFlag : public LxMeCmdPacket {
  public:
    LxMeCmdRunFlag(uint32_t flag, LxMeAsicIf* asicIf);
};
