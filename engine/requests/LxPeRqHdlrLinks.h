#pragma once

#include <cstdint>

#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/assistance/LxPeTimePoint.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxSet.h"

class LxHsmEventPump;
class LxPeKfMaskView;
class LxPeOscMgr;
class LxPeRangeAidGen;
class LxPeTimeManager;
class LxReqSm;

// What the request handlers read of the position engine's neighbours. Each
// handler kind keeps the components it needs; every one may be null, and a
// missing one answers "nothing known". The two views below stand for what
// their components do not offer yet: the filter's start type, first
// measurement and fine-time fix, and the assistance records in the host's
// form.

// The navigation filter beyond its mask operations; the filter does not
// offer these yet.
class LxPeRqKfView {
  public:
    // 0 cold, 1 warm with assistance, 2 warm, 3 hot.
    virtual uint32_t GetStartType() const = 0;
    // The LMS of the filter's first epoch with measurements; false while none.
    virtual bool GetFirstMeasLms(uint32_t* lms) const = 0;
    virtual bool HasFineTimeFix() const = 0;
    virtual double GetEstimatedAccuracyM() const = 0;

  protected:
    ~LxPeRqKfView() = default;
};

// The assistance managers as the GPS-data query hands their records out; only
// the GPS ephemerides and almanacs are kept in this form yet (by the position
// engine), the other records not.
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
    LxPeRqKfView* kf = nullptr;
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
