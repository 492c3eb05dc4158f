#pragma once

#include <cstdint>

#include "engine/frame/LxPatchBase.h"
#include "engine/frame/LxSet.h"

struct LxMeAsicCfg;

// Hands the chip's correlator channels to search objects. On chips with both
// low and high channels it steers GPS and QZSS satellites to the low ones and
// the others to the high ones, and names the companion channels that paired
// high channels need kept alive.
class LxMeChanMgr : public LxPatchBase {
  public:
    static constexpr uint32_t kClass1 = 1u << 0;
    static constexpr uint32_t kClass2 = 1u << 1;
    static constexpr uint32_t kClass4 = 1u << 2;
    static constexpr uint32_t kFlagChannels = 24;
    // The last channel that steering still counts as a low one.
    static constexpr int16_t kLastLowChannel = 9;

    LxMeChanMgr();

    virtual void Release(int16_t channel);
    // The reserved channel, or -1 when none of the asked classes is free.
    virtual int16_t Reserve(uint32_t classFlags, int16_t svId);
    virtual int16_t Confirm(int16_t svId, int16_t channel, bool queryOnly);
    virtual int NiceToMove(int16_t svId, int16_t channel);
    virtual int16_t ReserveSbasOnly();
    virtual void UpdateNumChannels(const LxMeAsicCfg& cfg);
    virtual uint8_t GetNumFree() const;
    virtual int16_t PickChannel(int16_t first, int16_t svId, const LxSet& candidates);
    int KeepAlive(LxSet96& out);

    bool IsEnabled() const { return enabled_ != 0; }
    void SetMoveInhibit(uint32_t inhibit) { moveInhibit_ = inhibit; }
    const LxSet96& Free() const { return free_; }
    const LxSet96& Class1() const { return class1_; }
    const LxSet96& Class2() const { return class2_; }
    const LxSet96& Class4() const { return class4_; }

  private:
    uint8_t sbasChannel_ = 0;
    LxSet96 free_;
    LxSet96 class1_;
    LxSet96 class4_;
    LxSet96 class2_;
    uint8_t enabled_ = 0;
    uint32_t reservationFlags_[kFlagChannels] = {};
    uint32_t moveInhibit_ = 0;
};

// The highest chip channel a search object may use for tracking: 8 until the
// channel manager learns the chip's channel count.
uint8_t lxme_GetHighestChannel();
void lxme_SetHighestChannel(uint8_t channel);
