#pragma once

#include <cstdint>

#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxSet.h"
#include "engine/frame/LxSvIdList.h"

class LxMeAcqMgr;
class LxMeChanMgr;
class LxMeEvtRouter;
class LxMeMeasAidFilter;
class LxMeSoCont;
struct LxMeAsicCfg;

// The acquisition strategy for satellites with aiding. It sorts the
// receiver's frequency uncertainty into classes; each class fixes the search
// plan and the Doppler scan tables of the search objects it creates. It takes
// channels from the channel manager, creates search objects through the
// container, kills those whose aiding became useless and arbitrates the extra
// channels of double searches. It has no queue: the acquisition manager and
// the search objects dispatch to it through the event router.
class LxMeAcqMgrAsst : public LxHsmActive {
  public:
    static constexpr const char* kMachineName = "mesmAssistedMgr";
    static constexpr uint32_t kListLength = 8;
    static constexpr uint32_t kScanEntries = 19;

    // The frequency classes, from the finest.
    enum FreqClass : uint8_t {
        kWait4GpsLost,
        kFc50Factory,
        kFc50,
        kFcFresh,
        kFc100,
        kFc100ft,
        kFc300ft,
        kFc300,
        kFc500,
        kFc2000,
        kClassCount,
    };

    // Everything the strategy works on; none is owned. The sets and lists
    // are the acquisition manager's.
    struct Links {
        LxMeSoCont* container = nullptr;
        LxMeChanMgr* chanMgr = nullptr;
        LxMeEvtRouter* router = nullptr;
        LxMeMeasAidFilter* aidFilter = nullptr;
        LxSet32* soSet = nullptr;
        LxSet96* farSet = nullptr;
        LxSet96* bitSet = nullptr;
        LxSet96* dataBitSet = nullptr;
        LxSvIdList* aqList = nullptr;
        LxSvIdList* pairList = nullptr;
        LxSvIdList* pairList2 = nullptr;
        LxMeAcqMgr* acqMgr = nullptr;
        LxMeAsicCfg* cfg = nullptr;
    };

    LxMeAcqMgrAsst(uint8_t zone, const Links& links);
    ~LxMeAcqMgrAsst() override;
    LxMeAcqMgrAsst(const LxMeAcqMgrAsst&) = delete;
    LxMeAcqMgrAsst& operator=(const LxMeAcqMgrAsst&) = delete;

    // Runs the initial transition and registers with the router.
    void Start();

    virtual void RequeueSv(uint8_t svId, bool atEnd);
    virtual void QueueSvs(const LxSet96& svs);
    virtual LxSet96& GetScanSet() { return scanSet_; }
    virtual const LxSvIdList& GetQueue() const { return svQueue_; }
    virtual bool IsMaxScan() const { return maxScan_ != 0; }
    virtual void ClearMaxScan() { maxScan_ = 0; }
    virtual void SetMaxScan() { maxScan_ = 1; }
    virtual void CreateAll();
    // Copies a 0-terminated list; more than 7 entries assert and are cut.
    virtual void SetList(uint32_t* to, const uint32_t* from);
    virtual void SelectFreqState(bool initial);
    // The channel used, -1 (nothing created) or -2 (refused by the
    // container).
    virtual int16_t CreateSearchObject();
    virtual void KillAllSos();
    virtual void KillUntrackedSos();
    virtual void KillSosWithBadAiding(const LxSet96& svs, bool strict);
    virtual void KillSosWithoutFreshAiding();
    virtual LxSet96 GetFreshAidSvSet();
    virtual bool IsBusy() const { return false; }
    virtual uint16_t GetPmmMode();
    virtual uint16_t GetExtraChanNeeded() const { return extraNeeded_; }
    virtual uint8_t CountDyingSos() const;

    // The next Doppler offset (a fraction of the carrier) of the GPS (member
    // 1) or GLONASS (member 2) table; it wraps after the last entry.
    float GetScanEntry(const LxSet32& constellation);
    bool IsPairPending();

    // What the acquisition manager sets and reads besides the events.
    void SetScanLevel(uint32_t level) { scanLevel_ = level; }
    uint32_t GetScanLevel() const { return scanLevel_; }
    void SetEarlyPhase(uint8_t on) { earlyPhase_ = on; }
    uint8_t GetEarlyPhase() const { return earlyPhase_; }
    void ResetScanCursors() {
        gpsScanCursor_ = 0;
        glnsScanCursor_ = 0;
    }
    // A free channel is worth offering while aided satellites wait.
    bool WantsChannel();
    FreqClass GetFreqClass() const { return class_; }
    const uint32_t* GetDrillList() const { return drillList_; }
    uint8_t GetMartyrs() const { return martyrs_; }
    void SetKeepBitNeeded(bool on) { keepBitNeeded_ = on ? 1 : 0; }
    void SetKillAllOnEntry(bool on) { killAllOnEntry_ = on ? 1 : 0; }

    static QState Initial(LxMeAcqMgrAsst& me, const LxHsmEvent* e);
    static QState Assisted(LxMeAcqMgrAsst& me, const LxHsmEvent* e);
    static QState Wait4GpsFreq(LxMeAcqMgrAsst& me, const LxHsmEvent* e);
    static QState Fc50Factory(LxMeAcqMgrAsst& me, const LxHsmEvent* e);
    static QState Fc50(LxMeAcqMgrAsst& me, const LxHsmEvent* e);
    static QState FcFresh(LxMeAcqMgrAsst& me, const LxHsmEvent* e);
    static QState Fc100(LxMeAcqMgrAsst& me, const LxHsmEvent* e);
    static QState Fc100ft(LxMeAcqMgrAsst& me, const LxHsmEvent* e);
    static QState Fc300ft(LxMeAcqMgrAsst& me, const LxHsmEvent* e);
    static QState Fc300(LxMeAcqMgrAsst& me, const LxHsmEvent* e);
    static QState Fc500(LxMeAcqMgrAsst& me, const LxHsmEvent* e);
    static QState Fc2000(LxMeAcqMgrAsst& me, const LxHsmEvent* e);
    static QState Wait4GpsLost(LxMeAcqMgrAsst& me, const LxHsmEvent* e);

    static QStateHandler StateOf(FreqClass c);

  private:
    static QState ClassState(LxMeAcqMgrAsst& me, const LxHsmEvent* e, FreqClass c);
    FreqClass Classify();
    void EnterClass(FreqClass c);
    void DispatchToSo(uint8_t index, uint8_t signal, uint8_t parameter = 0);
    void OnExtraChannel(uint8_t signal, uint8_t parameter);
    bool HandleSearchReport(const LxHsmEvent* e, const char* stateName);
    bool FitsChannel(uint8_t svId, int16_t channel) const;
    void LogSet(const char* prefix, const LxSet96& set) const;

    Links links_;
    uint8_t maxScan_ = 1;
    LxSet96 scanSet_;
    LxSvIdList svQueue_;
    LxSet96 sbasSet_;
    LxSet96 svIdSet_;
    uint16_t extraNeeded_ = 0;
    uint8_t martyrs_ = 0;
    uint32_t scanLevel_ = 0;
    uint8_t earlyPhase_ = 1;
    uint8_t gpsScanCursor_ = 0;
    uint8_t glnsScanCursor_ = 0;
    float gpsScanTable_[kScanEntries];
    float glnsScanTable_[kScanEntries];
    LxSet96 notTriedSet_;
    LxSet96 failedSet_;
    uint8_t keepBitNeeded_ = 0;
    uint8_t killAllOnEntry_ = 0;
    uint32_t scanList_[kListLength] = {};
    uint32_t drillList_[kListLength] = {};
    uint32_t reacqList_[kListLength] = {};
    FreqClass class_ = kFc2000;
    uint8_t started_ = 0;
};
