#pragma once

#include <cstdint>

// The word-statistics observer of the navigation-data layer: the acquisition
// manager's listener, installed through the aid filter. The frame managers
// run without it when it is null. Decoded navigation data leaves them through
// the position-engine interface (engine/frame/LxPeIf.h).
class LxMeFrameObserver {
  public:
    // One GPS word was completed on at least one side; good tells whether it
    // passed its checks.
    virtual void OnWord(uint16_t svId, bool good) = 0;
    // The GLONASS satellite's tracking must leave post-frame (wipe-off) mode.
    virtual void EndPostFrameMode(uint16_t svId) = 0;

  protected:
    ~LxMeFrameObserver() = default;
};
