#pragma once

#include <cstdint>

struct LxMeAsicCaps;

// The position engine's side of the chip link: every byte for the chip and
// every report of the chip's state leaves the measurement engine through it.
// Only the operations the chip control uses are declared here; the position
// engine implements them. The reports default to nothing so that a link
// that only carries bytes need not answer them.
class LxPosEng {
  public:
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
