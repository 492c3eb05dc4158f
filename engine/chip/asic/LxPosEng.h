#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"

struct LxMeAsicCaps;

// The position engine's side of the interface with the measurement engine:
// every report to the position engine, every byte for the chip and every
// report of the chip's state leaves the measurement engine through it. Only
// the operations in use are declared here, in their slot order; the position
// engine implements them and copies what it keeps during the call. The
// reports default to nothing so that a link that only carries bytes need not
// answer them.
class LxPosEng {
  public:
    // One measurement set per epoch.
    virtual void OnMsmtSet(const LxMeMsmtSet& set) { (void)set; }
    virtual void OnSubFrame(const LxMeSubFrame& subframe) { (void)subframe; }
    virtual void OnSbasMsg(const LxMeSbasMsg& message) { (void)message; }
    // A decoded GLONASS string.
    virtual void OnGlnsString(const LxMeTmDecodeInfo& string) { (void)string; }
    // The first bits of a GPS data-bit block.
    virtual void OnMsmtFlags(const LxMeMsmtFlags& flags) { (void)flags; }
    // Once after bring-up: the heartbeat's chip milliseconds, whether the
    // real-time clock survived (then the NVRAM record's first two words), and
    // whether the chip's RTC is not behind the stored time.
    virtual void AsicStarted(uint32_t chipMs, uint8_t rtcValid, const uint32_t* nvRamWords,
                             uint8_t consistent) {
        (void)chipMs;
        (void)rtcValid;
        (void)nvRamWords;
        (void)consistent;
    }
    // The chip's capabilities after its revision check.
    virtual void OnChipFeatures(const LxMeAsicCaps& caps) { (void)caps; }
    virtual void WriteAsicData(const uint8_t* bytes, uint16_t count) = 0;
    // SYNC_IN progress: status 0..6 and the two halves of the pulse time.
    virtual void OnSyncInStatus(uint32_t status, uint32_t timeLow, uint32_t timeHigh) {
        (void)status;
        (void)timeLow;
        (void)timeHigh;
    }

  protected:
    ~LxPosEng() = default;
};
