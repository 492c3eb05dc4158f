#pragma once

#include <time.h>

#include <cstdint>

#include "ipc/ISelectManager.h"
#include "ipc/Thread.h"

namespace velmora {

class SelectManager;

inline constexpr int MAX_TIMERS = 20;

class ITimerEvents {
  public:
    virtual ~ITimerEvents() = default;
    virtual void OnTimeout() = 0;
};

class ITimerManager {
  public:
    virtual ~ITimerManager() = default;
    // Returns the timer's handle, or -1 when every slot is armed.
    virtual int32_t Arm(ITimerEvents* handler, int ms) = 0;
    virtual int Disarm(int32_t handle) = 0;
};

// Up to MAX_TIMERS one-shot millisecond timers of one select loop, ordered by
// expiry on the monotonic clock. Confined to the loop's thread.
class TimerManager : public ITimerManager, public ISelectHandler {
  public:
    // Reads the monotonic clock; tests pass their own.
    using Clock = timespec (*)();

    explicit TimerManager(SelectManager* select_manager, Clock clock = nullptr);

    int Init();
    int32_t Arm(ITimerEvents* handler, int ms) override;
    int Disarm(int32_t handle) override;
    void ProvideFdListForSelect(IFdList& list) override;
    void OnSelect(int fd, bool readable, bool writable, bool error, void* user_data) override;

  private:
    static constexpr int kNone = MAX_TIMERS;

    struct Slot {
        ITimerEvents* handler = nullptr;
        int64_t expiry_seconds = 0;
        int64_t expiry_microseconds = 0;
        int next = kNone;
        int previous = kNone;
        int32_t handle = -1;
        uint64_t arm_serial = 0;
    };

    timespec Now() const;
    void FreeSlot(int index);
    static bool IsLater(const Slot& slot, int64_t seconds, int64_t microseconds);

    SingleThreadVerifier verifier_;
    SelectManager* select_manager_;
    Clock clock_;
    Slot slots_[MAX_TIMERS];
    int active_head_ = kNone;
    int free_head_ = kNone;
    uint32_t sequence_ = 0;
    uint64_t arm_serial_ = 0;
};

}  // namespace velmora
