#pragma once

#include <cstdint>

class LxMeAsicIf;
class LxMeEvtRouter;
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

  protected:
    ~LxDspChanAdapter() = default;
};
