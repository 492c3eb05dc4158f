#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"

class LxMeAcqWindow;
class LxMeAsicIf;
class LxMeEvtRouter;
class LxMeLscvMetric;
class LxMeNavBitBlock;
class LxMeDspMeas;
class LxSet;
struct LxMeAsicCfg;

// The start parameters of a channel algorithm, as the task hands them to the
// channel-start record and to the measurement aid filter.
struct LxDspStartParams {
    double startTimeS = 0.0;
    double secondTimeS = 0.0;
    const LxSet* svSet = nullptr;
};

// The GLONASS epoch of the aid filter at a time: flags bit 8 marks it valid.
struct LxDspGlnsEpoch {
    uint32_t flags = 0;
    uint32_t epochCount = 0;
};

// The Doppler residual estimate of the aid filter for one satellite.
struct LxDspDopplerResidual {
    uint32_t timeMs = 0;  // time of the last update, 0: never updated
    double residual = 0.0;
    double driftRate = 0.0;  // fraction of the carrier per second
};

// The aid filter's receiver-clock drift estimator: its count of high-rate
// clock updates and its drift rate (dimensionless per second).
struct LxDspClockDrift {
    uint16_t highRateCount = 0;
    double rate = 0.0;
};

// One step of the acquisition manager's CW test.
struct LxDspCwTestParams {
    double frequency = 0.0;  // fraction of the carrier
    double timeS = 0.0;
    uint32_t lengthMs = 0;
    uint8_t notGlonass = 1;
    uint8_t powerSum = 0;
};

// A task's only window on its search object, the acquisition and group
// managers and the measurement aid filter. It lives in the search object and
// is never owned by the task; the search object gives every task it builds
// the same adapter.
class LxDspChanAdapter {
  public:
    virtual uint8_t GetSvId() = 0;
    virtual uint8_t GetChannel() = 0;
    // The number under which the router posts to the search object.
    virtual int16_t GetSoIndex() = 0;
    // The second number: the parameter of a secondary task's reports.
    virtual int16_t GetPartnerSoIndex() = 0;
    // The search object's mode byte is not 1: the task works beside its main
    // task.
    virtual bool IsSecondaryInstance() = 0;
    virtual uint8_t GetOptionByte() = 0;
    // The acquisition manager's second state flag.
    virtual uint8_t IsSyncInArmed() = 0;
    virtual uint8_t GetAcqMgrFlag() = 0;
    virtual void ClearGroupMgrFlag() = 0;
    // IsItOkToMove: the group manager's move flag.
    virtual uint8_t GetGroupMgrFlag() = 0;
    virtual bool IsFirstFix() = 0;
    virtual bool GetMsecStatus() = 0;
    virtual uint8_t Is1HzPhaseSet() = 0;
    virtual LxMeAsicIf* GetAsicIf() = 0;
    virtual LxMeAsicCfg* GetAsicCfg() = 0;
    virtual LxMeEvtRouter* GetEvtRouter() = 0;
    // The SV of a running factory test, or 0.
    virtual uint8_t GetFactoryTestSvId() = 0;
    // The aid filter's low-level switch.
    virtual uint8_t GetLowLevelSwitch() = 0;
    virtual LxDspGlnsEpoch GetGlnsEpoch(double timeMs) = 0;
    // The FLL and PLL blocks of one delivery to the aid filter's bit input.
    virtual uint16_t SetNavBitBlocks(const LxMeNavBitBlock& fll, const LxMeNavBitBlock& pll) = 0;
    // The time field of the SV's acquisition window at a time in ms.
    virtual double GetMeAcqWindowTime(double targetTimeMs) = 0;
    virtual double GetTargetTimeLms() = 0;
    // A channel algorithm starts (with its parameters) or ends (0, null).
    virtual void NotifyChannelAlgorithm(uint32_t algorithm, const LxDspStartParams* params) = 0;
    // A measurement for the aid filter; the filter's result.
    virtual int SetDSPMeas(const LxMeDspMeas& meas) = 0;
    // A measurement that only the acquisition manager takes.
    virtual void SetAcqMgrDspMeas(const LxMeDspMeas& meas) = 0;
    // The aid filter's store of the SV's measurement from a second task.
    virtual void SetSecondaryMeas(const LxMeDspMeas& meas) = 0;
    virtual const LxMeDspMeas* GetSecondaryMeas() = 0;

    // What the refinement, CW and power-mode tasks ask besides. A search
    // object that does not run those tasks keeps these answers.
    // The SV's acquisition window at a time in ms, read with a flag set;
    // false when there is none.
    virtual bool GetMeAcqWindow(double /*targetTimeMs*/, const LxSet32& /*flags*/,
                                LxMeAcqWindow* /*out*/) {
        return false;
    }
    // The satellite aid's Doppler at a time in ms; false without an aid.
    virtual bool GetSatAidDoppler(double /*targetTimeMs*/, double* /*doppler*/) { return false; }
    virtual LxDspDopplerResidual GetDopplerResidualEst() { return {}; }
    virtual LxDspClockDrift GetDriftEstimator() { return {}; }
    virtual bool GetAidFilterFlag() { return false; }
    virtual bool LatchWinFlagA() { return false; }
    // The next value of the assisted manager's scan list for a request set.
    virtual double GetAsstScanEntry(const LxSet32& /*request*/) { return 0.0; }
    virtual bool GetAcqMgrTestFlag() { return false; }
    // The next CW test step; the acquisition manager advances its sweep.
    virtual LxDspCwTestParams GetCwTestParams() { return {}; }
    virtual void ReportCwMeas(const LxMeDspMeas& /*meas*/) {}
    virtual uint8_t GetTrackGearIndex(uint8_t /*mode*/) { return 0; }
    // The search object's request that a new track start half a data
    // symbol later (1 when set); an SBAS track moves its trigger by it in ms.
    virtual uint8_t GetContinuousTrackFlag() { return 0; }
    // What the frequency-bin search asks besides: the search object's
    // sniffed Doppler (ppb, 0 when none) and the acquisition manager's SV
    // diagnostics.
    virtual int16_t GetSniffedDoppler() { return 0; }
    virtual void SetSniffedDoppler(int16_t /*ppb*/) {}
    virtual void AddSvDiag(uint8_t /*svId*/, int16_t /*value*/) {}
    // What the tracking task asks besides, answered here as a receiver
    // without aiding and without motion would answer.
    virtual bool IsAidingGood() { return false; }
    virtual uint8_t IsUserStatic() { return 1; }
    virtual uint8_t IsHighSpeed() { return 0; }
    virtual uint8_t WasMovingRecently() { return 0; }
    // 32 for a static user, 4 otherwise: the deepest useful peak-fit history.
    virtual uint32_t GetStaticFactor() { return IsUserStatic() != 0 ? 32u : 4u; }
    virtual const LxMeLscvMetric* GetLscvMetric() { return nullptr; }
    // The satellite aid at a time in ms; false without one.
    virtual bool GetSatAidAtTime(LxMeAcqWindow* /*out*/, double /*timeMs*/) { return false; }
    virtual bool HasFineTimeAid(uint8_t /*svId*/, uint32_t /*timeMs*/) { return false; }
    virtual bool IsSbasFrameSynced() { return false; }
    // The SVs the window manager holds aiding for, as the caller's own copy.
    virtual LxSet96 GetWinSvSet() { return LxSet96(); }
    // Known GLONASS data bits for the wipe-off at an epoch count and level:
    // out[0] bits known, out[1] 20-ms aligned, out[2] the bit index, out[3..4]
    // the data words. Returns the frame manager's result.
    virtual int SetFrameData(uint32_t /*epochCount*/, uint8_t /*level*/, uint32_t* out) {
        out[0] = out[1] = out[2] = out[3] = out[4] = 0;
        return 0;
    }

  protected:
    ~LxDspChanAdapter() = default;
};
