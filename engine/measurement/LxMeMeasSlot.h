#pragma once

#include <cstdint>

#include "engine/frame/LxPatchBase.h"
#include "engine/frame/LxPeIf.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/measurement/frames/GlonassFrameMgr.h"
#include "engine/measurement/frames/LxMeFrameAidMgr.h"
#include "engine/measurement/frames/LxMeFrameMgr.h"
#include "engine/measurement/frames/LxMeFrameObserver.h"

class LxMeWinMgr;

// What a measurement slot's frame manager is built with, besides its SV id.
struct LxMeFrameMgrLinks {
    LxMeFrameAidMgr* frameAid = nullptr;
    LxPeIf* posEng = nullptr;
    LxMeWinMgr* winMgr = nullptr;
    LxMeFrameObserver* observer = nullptr;
    uint8_t relaxedChecks = 0;
};

// The measurement manager's slot of one satellite: its latest merged report
// and its navigation-frame manager (GPS and QZSS, or GLONASS; SBAS has none
// here).
class LxMeMeasSlot : public LxPatchBase {
  public:
    static constexpr uint32_t kNever = 0xFFFFFFFFu;

    LxMeMeasSlot(uint8_t svId, const LxMeFrameMgrLinks& links);
    ~LxMeMeasSlot() override;
    LxMeMeasSlot(const LxMeMeasSlot&) = delete;
    LxMeMeasSlot& operator=(const LxMeMeasSlot&) = delete;

    // The frame manager of the asked SV; null, after the assertion, when the
    // slot belongs to another SV or system.
    virtual LxMeFrameMgr* GetGpsFrameMgr(uint8_t svId);
    virtual GlonassFrameMgr* GetGlnsFrameMgr(uint8_t svId);
    // The word-statistics observer of the slot's frame manager, if it has one.
    void SetFrameObserver(LxMeFrameObserver* observer);

    LxMeDspMeas meas;
    uint8_t svId = 255;
    uint32_t lastBitMeasureS = kNever;
    uint8_t bitOffsetMs = 0;
    uint8_t ownerSvId = 255;

  private:
    enum class Kind : uint8_t { None, Gps, Glonass };
    union Frame {
        Frame() {}
        ~Frame() {}
        LxMeFrameMgr gps;
        GlonassFrameMgr glonass;
    };

    Kind kind_ = Kind::None;
    Frame frame_;
};
