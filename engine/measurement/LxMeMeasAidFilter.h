#pragma once

#include "engine/frame/LxMePeIfTypes.h"

// What the chip-control side reads of the measurement aid filter: the
// measurement set of the latest epoch. The filter itself implements it.
class LxMeMeasAidFilter {
  public:
    virtual const LxMeMsmtSet& GetMsmtSet() const = 0;

  protected:
    ~LxMeMeasAidFilter() = default;
};
