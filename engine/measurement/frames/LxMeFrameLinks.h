#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"

// Narrow views of the components around the frame managers: the window
// manager and the aid filter's observer; the frame managers see only what
// they call. Decoded navigation data leaves them through the position-engine
// interface (engine/frame/LxPeIf.h).

// The window manager: the satellite-aiding time and the GLONASS time-mark
// decode information.
class LxMeWinMgrIf {
  public:
    // Header of the current satellite-aiding set: weekTimeS, weekTimeUncS
    // (604800.0 without a time) and refLms are read.
    virtual const LxMeSatAidSet& GetSatAidSet() const = 0;
    virtual void SetTMDecodeInfo(uint16_t svId, double receiverTimeS, uint8_t decoded) = 0;

  protected:
    ~LxMeWinMgrIf() = default;
};

// The aid filter's observer of the navigation-data layer.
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
