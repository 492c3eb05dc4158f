#pragma once

#include <cstdint>

#include "engine/frame/LxHsmTimer.h"
#include "engine/frame/LxSet.h"
#include "engine/tracking/LxDspBase.h"

// Parks a channel: sends the kill, repeats it every 3000 ms until the chip
// confirms, then tells the search object once.
class LxDspWait4Kill : public LxDspBase {
  public:
    static constexpr uint32_t kRepeatMs = 3000;
    LxDspWait4Kill(LxDspChanAdapter* adapter, const LxSet32& options);
    ~LxDspWait4Kill() override;
    void StartTask();

    uint8_t killConfirmed_ = 0;
    LxHsmTimer& KillTimer() { return killTimer_; }

  private:
    static QState Initial(QHsm* me, const LxHsmEvent* e);
    static QState Idle(LxDspWait4Kill& me, const LxHsmEvent* e);
    LxHsmTimer killTimer_;

  public:
    static constexpr QStateHandler kIdle = LxState<LxDspWait4Kill, &LxDspWait4Kill::Idle>;
};
