#pragma once

#include <cstdint>

class LxHsmActive;

// A time event. It is a member of the object that arms it; the kernel only
// links it into the owner's list of armed timers.
class LxHsmTimer {
  public:
    enum State : uint8_t { kDisarmed = 0, kOneShot = 1, kPeriodic = 2 };

    LxHsmTimer() = default;
    LxHsmTimer(const LxHsmTimer&) = delete;
    LxHsmTimer& operator=(const LxHsmTimer&) = delete;
    ~LxHsmTimer();

    void ArmOneShot(LxHsmActive* owner, uint8_t signal, uint8_t parameter, uint32_t intervalMs);
    void ArmPeriodic(LxHsmActive* owner, uint8_t signal, uint8_t parameter, uint32_t intervalMs);
    // (Re)starts the interval from the current tick; an armed timer keeps its
    // place in the owner's list.
    void Arm(uint8_t signal, uint8_t parameter, uint32_t intervalMs);
    void Disarm();

    uint8_t GetState() const { return state_; }
    uint32_t GetIntervalMs() const { return intervalMs_; }
    uint32_t GetStartMs() const { return startMs_; }
    LxHsmActive* GetOwner() const { return owner_; }

  private:
    friend class LxHsmActive;

    void Link();
    void Unlink();

    LxHsmTimer* prev_ = nullptr;
    LxHsmTimer* next_ = nullptr;
    uint32_t intervalMs_ = 0;
    uint32_t startMs_ = 0;
    uint8_t state_ = kDisarmed;
    uint8_t signal_ = 0;
    uint8_t parameter_ = 0;
    LxHsmActive* owner_ = nullptr;
};
