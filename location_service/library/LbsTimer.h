#pragma once

#include <cstdint>

// Whatever waits for a timer; its first virtual operation is the expiry.
class LbsTimerListener {
  public:
    virtual void onTimeout() = 0;

  protected:
    ~LbsTimerListener() = default;
};

class LbsTimerPool;

// One timer of the pool. A listener holds it from the pool's Create until
// its Release.
class LbsTimer {
  public:
    virtual void Arm(uint32_t milliseconds) = 0;
    virtual void Disarm() = 0;
    virtual ~LbsTimer() = default;
    virtual void Release() = 0;

    bool IsArmed() const { return m_armed != 0; }
    LbsTimerListener* Listener() const { return m_listener; }

  protected:
    explicit LbsTimer(LbsTimerPool* owner) : m_owner(owner) {}

    // The expiry clears the flag first, so that the listener may arm again.
    void Fire();

    LbsTimerPool* m_owner;
    LbsTimerListener* m_listener = nullptr;
    uint8_t m_armed = 0;

    friend class LbsTimerPool;
};

// A timer over the host's timer callbacks.
class LbsOsTimer final : public LbsTimer {
  public:
    explicit LbsOsTimer(LbsTimerPool* owner) : LbsTimer(owner) {}
    void Arm(uint32_t milliseconds) override;
    void Disarm() override;
    void Release() override;

    int32_t Identifier() const { return m_identifier; }

  private:
    int32_t m_identifier = 0;

    friend class LbsTimerPool;
};

// A timer with a deadline on the host's millisecond clock; it fires only
// from the pool's Poll.
class LbsSoftwareTimer final : public LbsTimer {
  public:
    explicit LbsSoftwareTimer(LbsTimerPool* owner) : LbsTimer(owner) {}
    void Arm(uint32_t milliseconds) override;
    void Disarm() override;
    void Release() override;

    uint32_t Deadline() const { return m_deadline; }

  private:
    uint32_t m_deadline = 0;

    friend class LbsTimerPool;
};

// The library's two timers: one over the host, one in software for when the
// host cannot give a timer.
class LbsTimerPool {
  public:
    LbsTimerPool();
    virtual LbsTimer* Create(LbsTimerListener* listener);
    virtual void Release(LbsTimer* timer);
    // The expiry of a host timer, reported by the host.
    virtual void OnOsTimeout(int32_t identifier);
    // Fires the software timer when its deadline has passed. Nothing in the
    // library calls it on its own; whoever drives the library does.
    virtual void Poll();
    virtual ~LbsTimerPool();

    LbsTimerPool(const LbsTimerPool&) = delete;
    LbsTimerPool& operator=(const LbsTimerPool&) = delete;

  private:
    LbsOsTimer m_osTimer;
    LbsSoftwareTimer m_softwareTimer;
};

// The pool of the process.
extern LbsTimerPool* g_lbsTimerPool;
