#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/requests/LxPeRqHdlr.h"
#include "engine/requests/LxPeRqHdlrLinks.h"

// Keeps the receiver running until enough satellites carry an ephemeris that
// still holds an hour from now, or until it is plain that none will come.
class LxPeRqHdlrCollectEph : public LxPeRqHdlr {
  public:
    // The ephemerides must last this long past the request's start.
    static constexpr uint32_t kValidityMs = 3700000;
    static constexpr uint32_t kMaxRunMs = 60000;
    static constexpr uint32_t kNoSignalRunMs = 10000;
    static constexpr uint8_t kEnoughSvs = 6;
    static constexpr float kDecodePowerDbm = -140.0f;
    static constexpr float kDecodeCn0DbHz = 30.0f;

    LxPeRqHdlrCollectEph(LxRequest* request, uint32_t now, uint16_t id, LxPeNmeaGen* nmea,
                         const LxPeRqHdlrLinks& links);

    void SetFixStatus(const LxPeFixReport* report) override;
    void OnEpoch(LxPeMsmtMgr* msmtMgr) override;
    void Cleanup() override;

    const LxSet96& DecodingSvs() const { return svDecoding_; }

  private:
    LxSet96 svDecoding_;
    uint8_t fixSeen_ = 0;
    uint32_t validityLms_;
    LxPeRangeAidGen* rangeAid_;
};
