#pragma once

#include <cstdint>

#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/assistance/LxPeTimePoint.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxSet.h"

class LxHsmEventPump;
class LxPeKF;
class LxPeOscMgr;
class LxPeRangeAidGen;
class LxPeTimeManager;
class LxReqSm;

// What the request handlers read of the position engine's neighbours. Each
// handler kind keeps the components it needs; every one may be null, and a
// missing one answers "nothing known". The view below stands for what its
// components do not offer yet: the assistance records in the host's form.

// The assistance managers as the GPS-data query hands their records out in
// the host's form. The position engine implements it: it keeps the GPS
// ephemerides and almanacs in that form; the hub's ionosphere and UTC models
// and the other constellations' almanacs have no host form yet.
class LxPeRqGpsDataView {
  public:
    // SV index 0-31.
    virtual bool GetGpsEph(uint32_t index, LxAsstEphRecord* out) const = 0;
    virtual bool GetGpsAlm(uint32_t index, LxAsstAlmRecord* out) const = 0;
    virtual bool GetIonoModel(LxIonoRecord* out) const = 0;
    virtual bool GetUtcModel(LxUtcRecord* out) const = 0;
    // Constellation 1 SBAS, 2 GLONASS, 3 QZSS, in the external almanac form.
    virtual bool GetAlmanac(uint32_t constellation, uint8_t number, LxAsstAlmRecord* out) const = 0;
    // The source of the reference position (5: none).
    virtual uint32_t GetRefPos(LxAsstPosRecord* out) const = 0;

  protected:
    ~LxPeRqGpsDataView() = default;
};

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
    LxPeRqGpsDataView* gpsData = nullptr;
    // The request state machine: the sync-in handler reports its end to it.
    LxReqSm* syncinOwner = nullptr;
    LxHsmEventPump* pump = nullptr;
    // The settings' platform-specific flags (bit 11: report measurements
    // without a confirmed time).
    uint32_t platformFlags = 0;
    // The receiver's noise figure, the factory test's level base (dB).
    double noiseFigureDb = 0.0;
};
