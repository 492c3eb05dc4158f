#pragma once

#include <cstdint>

#include "ipc/TimerManager.h"

namespace velmora {

// A named one-shot timer on the daemon's timer manager. Owners derive and
// say in OnTimer what the expiry does; the name shows in the log lines.
class LxPlatfTimer : public ITimerEvents {
  public:
    LxPlatfTimer() = default;
    ~LxPlatfTimer() override;
    LxPlatfTimer(const LxPlatfTimer&) = delete;
    LxPlatfTimer& operator=(const LxPlatfTimer&) = delete;

    // Once per timer; a second call stops the process.
    void SetTimerManager(ITimerManager* manager);
    // Disarms a running timer first; true when armed.
    bool Arm(int ms);
    void Disarm();
    bool IsArmed() const { return handle_ != -1; }

    void OnTimeout() override;
    virtual const char* GetName() const = 0;
    virtual void OnTimer() = 0;

  private:
    ITimerManager* m_timerManager = nullptr;
    int32_t handle_ = -1;
};

}  // namespace velmora
