/*
 * Hands out up to two timers, one driven by the host's timer callbacks and one checked against the
 * host's millisecond clock. Create tries the host first and falls back to the software timer; the
 * holder then arms, disarms and finally releases it. An expiry arrives through OnOsTimeout for the
 * host timer and through Poll for the software one, and both end in Fire.
 */
#include "location_service/library/LbsTimer.h"

#include "location_service/library/LbsOs.h"

namespace {
LbsTimerPool g_pool;
}  // namespace

LbsTimerPool* g_lbsTimerPool = &g_pool;

void LbsTimer::Fire() {
    m_armed = 0;
    if (m_listener)
        m_listener->onTimeout();
}

void LbsOsTimer::Arm(uint32_t milliseconds) {
    if (m_armed) {
        LbsDebugPrint(kLbsLevelError, "Timer is already armed\n");
        return;
    }
    // The host takes a signed 32-bit time, so 3,000,000,000 ms is cut to 2,147,483,647 instead of
    // turning negative.
    const int32_t ms = milliseconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(milliseconds);
    if (LbsOsTimerArm(m_identifier, ms) == 1) {
        m_armed = 1;
        return;
    }
    // A waiter must never hang on a timer that will not come: it hears of the
    // expiry at once instead.
    LbsDebugPrint(kLbsLevelError, "Failed to arm timer\n");
    // The listener runs inside Arm, so a caller must have its own state ready before it arms.
    if (m_listener)
        m_listener->onTimeout();
}

void LbsOsTimer::Disarm() {
    if (!m_armed)
        return;
    LbsOsTimerDisarm(m_identifier);
    m_armed = 0;
}

void LbsOsTimer::Release() {
    if (m_identifier == 0)
        return;
    Disarm();
    LbsOsTimerDestroy(m_identifier);
    m_identifier = 0;
    m_listener = nullptr;
}

void LbsSoftwareTimer::Arm(uint32_t milliseconds) {
    if (m_armed) {
        LbsDebugPrint(kLbsLevelError, "Timer is already armed\n");
        return;
    }
    m_deadline = LbsOsGetMsTime() + milliseconds;
    m_armed = 1;
}

void LbsSoftwareTimer::Disarm() {
    m_deadline = 0;
    m_armed = 0;
}

void LbsSoftwareTimer::Release() {
    Disarm();
    m_listener = nullptr;
}

LbsTimerPool::LbsTimerPool() : m_osTimer(this), m_softwareTimer(this) {}

LbsTimerPool::~LbsTimerPool() = default;

// A nonzero identifier marks the host timer as taken, a listener marks the software one; Release
// clears these marks.
LbsTimer* LbsTimerPool::Create(LbsTimerListener* listener) {
    if (!listener)
        return nullptr;
    if (m_osTimer.m_identifier == 0) {
        const int32_t identifier = LbsOsTimerCreate();
        if (identifier != 0) {
            m_osTimer.m_identifier = identifier;
            m_osTimer.m_listener = listener;
            m_osTimer.m_armed = 0;
            return &m_osTimer;
        }
        LbsDebugPrint(kLbsLevelWarning, "Timer creation failed\n");
    }
    if (!m_softwareTimer.m_listener) {
        m_softwareTimer.m_listener = listener;
        m_softwareTimer.Disarm();
        return &m_softwareTimer;
    }
    LbsDebugPrint(kLbsLevelError, "No more timers available\n");
    return nullptr;
}

void LbsTimerPool::Release(LbsTimer* timer) {
    if (timer)
        timer->Release();
}

void LbsTimerPool::OnOsTimeout(int32_t identifier) {
    if (identifier == 0 || identifier != m_osTimer.m_identifier)
        return;
    if (!m_osTimer.m_armed) {
        LbsDebugPrint(kLbsLevelError, "Timer is not armed\n");
        return;
    }
    m_osTimer.Fire();
}

void LbsTimerPool::Poll() {
    if (!m_softwareTimer.m_armed)
        return;
    // The clock wraps at 32 bits: the deadline has passed when now lies
    // after it by less than half the clock's range.
    const uint32_t now = LbsOsGetMsTime();
    // With the deadline wrapped to 5 and now at 0xFFFFFFF0 the difference is -21, so it waits; at
    // equality it waits too.
    if (static_cast<int32_t>(now - m_softwareTimer.m_deadline) <= 0)
        return;
    // Cleared before Fire, because the listener may arm again from onTimeout and a later clear
    // would wipe the new deadline.
    m_softwareTimer.m_deadline = 0;
    m_softwareTimer.Fire();
}
