#pragma once

#include <cstdint>

// What the statistics self-test reports to a component that is built
// elsewhere: a narrow view that the engine plugs the real component into.

// The position engine as the self-test reports to it: a failed run records
// stop cause 4.
class LxPeSelfTestOwner {
  public:
    virtual void SetDeathCause(uint32_t cause) = 0;

  protected:
    ~LxPeSelfTestOwner() = default;
};
