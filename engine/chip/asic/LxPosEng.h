#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"

// The position engine's side of the interface with the measurement engine:
// every report to the position engine and every byte for the chip leaves the
// measurement engine through it. Only the operations in use are declared
// here, in their slot order; the position engine implements them and copies
// what it keeps during the call.
class LxPosEng {
  public:
    virtual void OnMsmtSet(const LxMeMsmtSet& set) = 0;
    virtual void OnSubFrame(const LxMeSubFrame& subframe) = 0;
    virtual void OnSbasMsg(const LxMeSbasMsg& message) = 0;
    virtual void OnGlnsString(const LxMeTmDecodeInfo& string) = 0;
    virtual void OnMsmtFlags(const LxMeMsmtFlags& flags) = 0;
    virtual void WriteAsicData(const uint8_t* bytes, uint16_t count) = 0;

  protected:
    ~LxPosEng() = default;
};
