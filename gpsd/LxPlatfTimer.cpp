/*
 * Runs a named one-shot timer on a timer manager, with handle_ at -1 whenever nothing is pending.
 * SetTimerManager has to come before Arm or Disarm, which both assert it.
 */
#include "gpsd/LxPlatfTimer.h"

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"

namespace velmora {

LxPlatfTimer::~LxPlatfTimer() {
    // A timer that goes away armed must not fire into freed memory.
    if (m_timerManager != nullptr && handle_ != -1) {
        m_timerManager->Disarm(handle_);
    }
}

void LxPlatfTimer::SetTimerManager(ITimerManager* manager) {
    GPS_HAL_ASSERT(!m_timerManager);
    m_timerManager = manager;
}

bool LxPlatfTimer::Arm(int ms) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "TIMER %s ARM %d ms\n", GetName(), ms);
    GPS_HAL_ASSERT(m_timerManager);
    if (handle_ != -1) {
        m_timerManager->Disarm(handle_);
        handle_ = -1;
    }
    handle_ = m_timerManager->Arm(this, ms);
    return handle_ != -1;
}

void LxPlatfTimer::Disarm() {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "TIMER %s DISARM\n", GetName());
    GPS_HAL_ASSERT(m_timerManager);
    if (handle_ != -1) {
        m_timerManager->Disarm(handle_);
        handle_ = -1;
    }
}

void LxPlatfTimer::OnTimeout() {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "TIMER %s FIRED\n", GetName());
    // Cleared before OnTimer, so that the handler sees an unarmed timer and can call Arm again
    // without disarming the handle that has just fired.
    handle_ = -1;
    OnTimer();
}

}  // namespace velmora
