#pragma once

#include <cstdint>

#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"
#include "engine/frame/LxSvIdList.h"

class LxMeAcqMgr;
class LxMeChanMgr;
class LxMeEvtRouter;
class LxMeMeasAidFilter;
class LxMeSoCont;
struct LxMeAsicCfg;

// The acquisition strategy for satellites without usable aiding. It judges
// the radio environment (open sky, normal, indoor) from what was found,
// picks the next queued satellite and its search plan, and kills its own
// searches when channels are wanted elsewhere or their satellites lose
// priority in the signal aiding. It has no queue: the acquisition manager
// dispatches to it through the event router.
class LxMeAcqMgrBlnd : public LxHsmActive {
  public:
    static constexpr const char* kMachineName = "mesmBlondMgr";
    static constexpr uint8_t kRecentSlots = 24;
    static constexpr uint32_t kRecentMs = 120000;
    static constexpr uint32_t kAbortGapMs = 10000;
    // Examines every search object of the strategy.
    static constexpr uint8_t kAll = 18;

    // Everything the strategy works on; none is owned. The sets and lists
    // are the acquisition manager's.
    struct Links {
        LxMeEvtRouter* router = nullptr;
        LxSet32* mySos = nullptr;
        LxSvIdList* queue = nullptr;
        LxMeChanMgr* chanMgr = nullptr;
        LxMeSoCont* container = nullptr;
        LxSet96* flag13Set = nullptr;
        LxSet96* bitNeededSet = nullptr;
        LxSet96* dataBitsSet = nullptr;
        LxMeAcqMgr* acqMgr = nullptr;
        LxMeMeasAidFilter* aidFilter = nullptr;
        LxMeAsicCfg* cfg = nullptr;
    };

    LxMeAcqMgrBlnd(uint8_t zone, const Links& links);
    ~LxMeAcqMgrBlnd() override;
    LxMeAcqMgrBlnd(const LxMeAcqMgrBlnd&) = delete;
    LxMeAcqMgrBlnd& operator=(const LxMeAcqMgrBlnd&) = delete;

    virtual void SetSigAid(const LxMeSigAid* aiding) { sigAid_ = aiding; }
    virtual int32_t GetMaxGpsLevel();
    virtual bool HasStrongGpsSvs();
    virtual void GetRecentSvs(LxSet96& out);
    // True when a search object was started.
    virtual bool CreateSearchObject();
    virtual void RebuildQueue();
    virtual void RequeueAided();
    virtual void QueueSv(uint8_t svId);
    virtual void MarkScanned(uint8_t svId, bool scanned);
    virtual void TerminateSearches(uint8_t count);
    virtual bool ErrorBinningAborted(uint8_t index);
    virtual void CheckEnvironment();
    virtual void Reset();
    virtual uint16_t GetPmmMode();

    uint32_t GetDrillCode() const { return drillCode_; }
    const LxSet96& Scanned() const { return scanned_; }
    const LxSet96& NotScanned() const { return notScanned_; }

    static QState Initial(LxMeAcqMgrBlnd& me, const LxHsmEvent* e);
    static QState Idle(LxMeAcqMgrBlnd& me, const LxHsmEvent* e);
    static QState Search(LxMeAcqMgrBlnd& me, const LxHsmEvent* e);
    static QState Opensky(LxMeAcqMgrBlnd& me, const LxHsmEvent* e);
    static QState Normal(LxMeAcqMgrBlnd& me, const LxHsmEvent* e);
    static QState Indoor(LxMeAcqMgrBlnd& me, const LxHsmEvent* e);
    static QState Indoor1000(LxMeAcqMgrBlnd& me, const LxHsmEvent* e);
    static QState Indoor2000(LxMeAcqMgrBlnd& me, const LxHsmEvent* e);

  private:
    struct Recent {
        int16_t svId;
        uint32_t timeMs;
    };

    uint32_t Now() const;
    bool FlagD() const;
    bool IsQueueAllScanned() const;
    void EnterSearchState(uint32_t drillCode);
    void OnGotEnergy(uint8_t svId);
    void GoTo(QStateHandler state);
    int AidIndexOf(uint8_t svId) const;
    // The queued satellites a search on the channel may take, the scan
    // order's choice without aiding marks.
    LxSet96 MustScan(int16_t channel);
    // Of the searches the reorder would kill, those whose channel goes to a
    // satellite ranked above them.
    LxSet96 OutrankedSearches(const LxSet96& kill);
    void LogSet(const char* name, const LxSet96& set) const;
    void LogQueue() const;

    uint32_t lastAbortMs_ = 0;
    uint8_t abortCount_ = 0;
    uint32_t normalCounter_ = 0;
    LxSet96 scanned_;
    LxSet96 notScanned_;
    LxSet96 sbasQzss_;
    uint32_t drillCode_ = 0;
    Links links_;
    const LxMeSigAid* sigAid_ = nullptr;
    LxMeSigAid previous_;
    Recent recent_[kRecentSlots] = {};
};
