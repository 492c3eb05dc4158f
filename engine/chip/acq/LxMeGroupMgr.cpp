/*
 * Keeps the 1 Hz phase in phaseMs_, within one period. The first heartbeat sets it, and later ones
 * are compared with it to decide whether the chip has to shift. getTargetTimeLms then snaps a
 * time, or the last heartbeat, to the nearest tick with that phase.
 */
#include "engine/chip/acq/LxMeGroupMgr.h"

#include <cmath>

#include "engine/chip/asic/LxMeChipDefs.h"

namespace {

constexpr const char* kModule = "lxme_group_mgr";
constexpr uint8_t kZone = 126;

}  // namespace

LxMeGroupMgr::LxMeGroupMgr(uint16_t periodMs) : periodMs_(periodMs) {
    if (periodMs_ == 0) {
        // Every computation divides by the period.
        lxme_Assert(kModule, __LINE__);
        periodMs_ = 1000;
    }
}

// Floor brings negative phases into range as well: -250 with a period of 1000 becomes 750.
// phaseInitialised_ is left alone, so a first heartbeat that comes later replaces this phase.
void LxMeGroupMgr::Set1HzPhaseMs(double phaseMs) {
    phaseSet_ = 1;
    const double period = periodMs_;
    phaseMs_ = phaseMs - std::floor(phaseMs / period) * period;
    lxme_Log(kZone, "<LxMeGroupMgr::Set1HzPhaseMs>  m_d1HzPhaseMs = %f (arg=%f) \n", phaseMs_,
             phaseMs);
}

int LxMeGroupMgr::rcvdHeartbeat(uint32_t heartbeatLms, uint16_t periodMs, uint16_t* newPhase) {
    if (periodMs == 0 || newPhase == nullptr) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    heartbeatSeen_ = 1;
    int result = 0;
    if (phaseInitialised_ == 0) {
        phaseInitialised_ = 1;
        *newPhase = static_cast<uint16_t>(heartbeatLms % periodMs);
        // The epoch lies 100 ms before the heartbeat: a heartbeat at 12345 gives newPhase 345 and
        // phase 245, one at 50040 gives 40 - 100 + 1000 = 940.
        double phase = static_cast<double>(*newPhase) - kHeartbeatOffsetMs;
        while (phase < 0.0) {
            phase += periodMs;
        }
        phaseMs_ = phase;
        lxme_Log(kZone, "<LxMeGroupMgr::rcvdHeartbeat> <HbLms = %lu, XXX>\n",
                 static_cast<unsigned long>(heartbeatLms));
    } else if (periodMs <= 1000) {
        const auto target = static_cast<uint16_t>(std::floor(phaseMs_ + kHeartbeatOffsetMs + 0.5));
        *newPhase = static_cast<uint16_t>(target % periodMs);
        lxme_Log(kZone,
                 "<LxMeGroupMgr::rcvdHeartbeat> <HbLms = %lu, m_d1HzPhaseMs=%f usTargetPhase=%d> "
                 "<NewLmsPhase = %i>\n",
                 static_cast<unsigned long>(heartbeatLms), phaseMs_, static_cast<int>(target),
                 static_cast<int>(*newPhase));
        int d = static_cast<int16_t>(*newPhase - static_cast<int>(heartbeatLms % periodMs));
        // Folds the difference into half a period either side, so target 5 and heartbeat phase 995
        // are 10 ms apart, not 990.
        const int half = periodMs / 2;
        while (d >= half) {
            d -= periodMs;
        }
        while (d < -half) {
            d += periodMs;
        }
        // One unsigned comparison tests both limits: -10 to 10 maps to 0 to 20 and passes, while
        // -15 wraps to 65531 and asks for a move.
        result = static_cast<uint16_t>(d + kAllowedDriftMs) > 2 * kAllowedDriftMs ? 1 : 0;
    } else {
        *newPhase = static_cast<uint16_t>((periodMs + heartbeatLms) % periodMs);
    }
    lastHeartbeat_ = heartbeatLms;
    return result;
}

uint32_t LxMeGroupMgr::getTargetTimeLms(uint32_t timeLms, bool useLastHeartbeat) {
    if (useLastHeartbeat) {
        timeLms = lastHeartbeat_;
    }
    const auto requested = static_cast<uint16_t>(std::floor(phaseMs_ + 0.5));
    int d = static_cast<int16_t>(static_cast<int>(timeLms % periodMs_) - requested);
    const int half = periodMs_ / 2;
    // With phase 245, time 12300 goes back 55 to 12245, while 12900 (655, folded to -345) goes
    // forward to 13245.
    if (d < -half) {
        d += periodMs_;
    }
    if (d > half) {
        d -= periodMs_;
    }
    uint32_t target = timeLms - static_cast<uint32_t>(d);
    // Near zero the earlier tick would wrap below 0, so the time itself is returned: time 100 with
    // phase 900 stays 100.
    if (d > 0 && static_cast<uint32_t>(d) > timeLms) {
        target = timeLms;
    }
    if (target != lastTarget_) {
        lxme_Log(kZone,
                 "<LxMeGroupMgr::getTargetTimeLms> <TargetTime = %lu> ,CurrentTime=%lu, "
                 "usReqPhase=%d\n",
                 static_cast<unsigned long>(target), static_cast<unsigned long>(timeLms),
                 static_cast<int>(requested));
        lastTarget_ = target;
    }
    return target;
}
