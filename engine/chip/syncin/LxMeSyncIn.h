#pragma once

#include <cstdint>

#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxSlogRecord.h"

class LxMeAsicInitAcqMgr;
class LxMeAsicIf;
class LxMeEvtRouter;
class LxPeIf;
class SysLogEntry;

// Sync-in status values as the position engine's request knows them.
enum LxSyncInStatus : uint32_t {
    LX_SYNCIN_STAT_ARM = 0,
    LX_SYNCIN_STAT_RCVD_PULSE = 1,
    LX_SYNCIN_STAT_REPORT_TIME = 2,
    LX_SYNCIN_STAT_TOUT = 3,
    LX_SYNCIN_STAT_FAIL = 4,
    LX_SYNCIN_STAT_ABORT = 5,
    LX_SYNCIN_STAT_COMPLETE = 6,
};

// One captured SYNC_IN pulse: serial-log record 8.
class LxMeSyncInRec : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 8;
    static constexpr uint32_t kVersion = 1;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    double pulseTimeMs = 0.0;
    double secondValue = 0.0;
};

// Runs one SYNC_IN capture at a time for the position engine's sync-in
// request: arms the chip's capture, reports the armed input, reports each
// pulse with its time and re-arms until the request is cancelled. It has no
// queue; the acquisition manager dispatches to it.
class LxMeSyncIn : public LxHsmActive {
  public:
    static constexpr uint8_t kCaptureKindPulse = 1;

    LxMeSyncIn(uint8_t zone, LxMeEvtRouter* router, LxPeIf* posEng, LxMeAsicIf* asicIf,
               LxMeAsicInitAcqMgr* acqMgr);
    ~LxMeSyncIn() override;
    LxMeSyncIn(const LxMeSyncIn&) = delete;
    LxMeSyncIn& operator=(const LxMeSyncIn&) = delete;

    // The two words are the halves of the pulse time in chip milliseconds.
    virtual void OnCapture(uint32_t kind, uint32_t timeLow, uint32_t timeHigh);
    void OnArmStatus(uint8_t status);

    static QState Initial(LxMeSyncIn& me, const LxHsmEvent* e);
    static QState Wait4SyncInReq(LxMeSyncIn& me, const LxHsmEvent* e);
    static QState Wait4SyncInArm(LxMeSyncIn& me, const LxHsmEvent* e);
    static QState Wait4SyncInPulse(LxMeSyncIn& me, const LxHsmEvent* e);

  private:
    void Report(uint32_t status, uint32_t timeLow = 0, uint32_t timeHigh = 0);
    void SendCapture(uint32_t word);
    void SetActive(bool on);

    LxMeEvtRouter* router_;
    LxMeAsicIf* asicIf_;
    LxPeIf* posEng_;
    LxMeAsicInitAcqMgr* acqMgr_;
    uint8_t pulseSeen_ = 0;
};
