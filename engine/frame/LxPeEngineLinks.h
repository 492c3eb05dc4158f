#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"

// The narrow view of a position-engine component that the time manager and
// the fix status both read. One declaration, so that every part of the engine
// sees the same class; the engine plugs the real component in.

// The range-aid generator's satellite aiding list.
class LxPeSatAidList {
  public:
    // The SV's aiding record, or null.
    virtual const LxMeSatAid* Find(uint16_t svId) const = 0;
    // LMS of the time the list's aiding refers to.
    virtual uint32_t GetLms() const = 0;

  protected:
    ~LxPeSatAidList() = default;
};
