#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"

// The position engine as the measurement engine reaches it: measurements,
// chip start and stop, and messages to the chip and to the host.
class LxPeIf {
  public:
    virtual void SetMeasurements(LxMeMsmtSet* set) = 0;
    virtual void AsicStarted(uint32_t chipModel, uint8_t nvRamValid, uint32_t nvFirst,
                             uint32_t nvSecond, uint8_t rtcValid, double rtcTime) = 0;
    virtual void AsicStopped() = 0;
    virtual void SendToAsic(const uint8_t* bytes, int16_t length) = 0;
    virtual void SendBinaryOut(const uint8_t* bytes, int16_t length) = 0;
    virtual void ChipCommunicationFailure() = 0;
    virtual void ChipMismatch() = 0;
    virtual void FreqUpdate(uint32_t code) = 0;

  protected:
    ~LxPeIf() = default;
};
