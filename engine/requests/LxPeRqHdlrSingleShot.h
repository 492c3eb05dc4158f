#pragma once

#include <cstdint>

#include "engine/requests/LxPeRqHdlr.h"
#include "engine/requests/LxPeRqHdlrLinks.h"

// A single position request: answered once, with the first fix good enough
// for it, or at the end of its response time with an aged fix made from the
// stored reference position (or the invalid report when none can be made).
class LxPeRqHdlrSingleShot : public LxPeRqHdlr {
  public:
    static constexpr int32_t kRelaxedMaskM = 400;
    // Tavo position-source bit that keeps an inaccurate fix from answering.
    static constexpr uint32_t kTavoHoldBit = 0x4;
    static constexpr uint32_t kAgedFixType = 5;

    LxPeRqHdlrSingleShot(LxRequest* request, uint32_t now, uint16_t id, LxPeNmeaGen* nmea,
                         const LxPeRqHdlrLinks& links, LxPeKF* kfMask);

    void SetFixStatus(const LxPeFixReport* report) override;
    int SendNmea(uint32_t kind, const LxPeFixReport* report, const char* text,
                 int16_t length) override;
    void SetFixReport(const LxPeFixReport* report, uint32_t flag) override;
    const LxPeFixReport* GetFixReport() const override { return &own_; }
    void Cleanup() override;

    // The mask a fix must meet now; the request's accuracy goes to accuracy.
    int32_t GetAccuracyMask(uint32_t hostFlag, int32_t* accuracy);
    int32_t CurrentMask() const { return currentMask_; }
    bool FixAccepted() const { return fixAccepted_ != 0; }

  private:
    int32_t TimedAccuracyMask(int32_t accuracy);
    // Fills the own report as an aged fix; false when one cannot be made.
    bool MakeAgedFix(uint32_t lms);

    LxPeTimeManager* time_;
    const LxPeAsstPosMgr* refPos_;
    const LxPeKF* kf_;
    uint8_t fixAccepted_ = 0;
    uint8_t ownRidSent_ = 0;
    LxPeKF* kfMask_;
    int32_t currentMask_ = 0;
    int32_t relaxedMask_ = kRelaxedMaskM;
    LxPeFixReport own_;
};
