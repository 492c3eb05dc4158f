#pragma once

#include <cstdint>

// The position engine's side of the chip link: every byte for the chip leaves
// the measurement engine through it. Only the operation the link uses is
// declared here; the position engine implements it.
class LxPosEng {
  public:
    virtual void WriteAsicData(const uint8_t* bytes, uint16_t count) = 0;

  protected:
    ~LxPosEng() = default;
};
