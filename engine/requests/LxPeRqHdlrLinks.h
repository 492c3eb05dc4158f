#pragma once

#include <cstdint>

#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/assistance/LxPeTimePoint.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxSet.h"

class LxHsmEventPump;
class LxPeAsstMgr;
class LxPeKF;
class LxPeOscMgr;
class LxPeRangeAidGen;
class LxPeTimeManager;
class LxReqSm;

// What the request handlers read of the position engine's neighbours. Each
// handler kind keeps the components it needs; every one may be null, and a
// missing one answers "nothing known".

// Everything the bag's factory hands to the handler kinds.
struct LxPeRqHdlrLinks {
    LxPeTimeManager* time = nullptr;
    // The oscillator offset of the measurement reports.
    LxPeOscMgr* osc = nullptr;
    const LxPeAsstPosMgr* refPos = nullptr;
    LxPeRangeAidGen* rangeAid = nullptr;
    // The navigation filter: its start type, first measurement, fine-time fix
    // and estimated accuracy.
    const LxPeKF* kf = nullptr;
    // The assistance hub: the GPS-data query hands its records out in the
    // host's form.
    LxPeAsstMgr* hub = nullptr;
    // The request state machine: the sync-in handler reports its end to it.
    LxReqSm* syncinOwner = nullptr;
    LxHsmEventPump* pump = nullptr;
    // The settings' platform-specific flags (bit 11: report measurements
    // without a confirmed time).
    uint32_t platformFlags = 0;
    // The receiver's noise figure, the factory test's level base (dB).
    double noiseFigureDb = 0.0;
};
