#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"

class LxMeDspMeas;

// One step of the CW sweep for a CW search object's task: the frequency to
// measure (a fraction of the carrier), the dwell, the carrier's system, the
// time in seconds and whether each measurement is reported.
struct LxMeCwTestStep {
    double frequency = 0.0;
    uint32_t dwell = 0;
    bool gps = true;
    double timeS = 0.0;
    uint8_t reportEach = 0;
};

// What the search objects and their container use of the acquisition manager
// that owns them. The acquisition manager implements it.
class LxMeSoAcqMgr {
  public:
    virtual bool IsFirstFix() = 0;
    virtual bool GetMsecStatus() = 0;
    virtual bool IsVlssEnabled() = 0;
    virtual uint32_t GetTargetTimeLms() = 0;
    // The SYNC_IN-captured flag and the armed flag beside it.
    virtual bool IsSyncInCaptured() = 0;
    virtual bool IsSyncInArmed() = 0;
    // The three search-limit flags, 0 the first.
    virtual bool GetSearchLimitFlag(uint32_t which) = 0;
    virtual bool IsPeForcedFastReacq() = 0;
    virtual bool IsFactoryTestRunning() = 0;
    virtual bool IsFactoryKillSent() = 0;
    virtual void SetFactoryKillSent(bool sent) = 0;
    // Some satellite's aiding carries stop flag 13.
    virtual bool IsStopSetNonEmpty() = 0;
    virtual bool IsOkToStartDualSearch() = 0;
    // The assisted manager is in fc50factory, fc50, fcFRESH or fc100.
    virtual bool IsAsstMgrInFineClass() = 0;
    virtual uint32_t GetConfigFlags() = 0;
    virtual bool IsQzssAided() = 0;
    virtual uint16_t GetPmmReportIntervalMs() = 0;
    virtual uint16_t GetOnTimeMs() = 0;
    // The chip configuration does not forbid 2-D bit synchronisation.
    virtual bool Is2dBitSyncAllowed() = 0;
    virtual void AddSvDiag(uint8_t svId, int16_t value) = 0;
    // The next sweep step; the sweep advances by one step each call.
    virtual LxMeCwTestStep GetCwTestParams() = 0;
    virtual void ReportCwMeas(uint32_t flags, float signalDbm, double frequency,
                              double secondValue) = 0;
    // The assisted strategy's next Doppler scan offset for the constellation
    // (member 1 GPS, member 2 GLONASS).
    virtual float GetAsstScanEntry(const LxSet32& constellation) = 0;
    // The manager's copy of the user-dynamics flag for motion within the
    // last 180 s; a manager that keeps none answers no motion.
    virtual bool WasMovingRecently() { return false; }
    // A task's measurement meant for the manager alone: it becomes the
    // manager's measurement record. A manager that keeps none drops it.
    virtual void CopyDspMeas(const LxMeDspMeas& /*meas*/) {}

  protected:
    ~LxMeSoAcqMgr() = default;
};
