#pragma once

#include <cstdint>

// Root class of the engine's classes. CheckPatch is the hook through which a
// run-time patch of an engine function would be found; no patches exist, so it
// does nothing.
class LxPatchBase {
  public:
    LxPatchBase() = default;
    LxPatchBase(const LxPatchBase&) = default;
    LxPatchBase& operator=(const LxPatchBase&) = default;
    virtual ~LxPatchBase();
    virtual void CheckPatch(uintptr_t function);

  private:
    [[maybe_unused]] uint32_t patchWord_ = 0;
};
