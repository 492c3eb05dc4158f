#pragma once

#include <cstdint>

#include "engine/frame/LxHsm.h"
#include "engine/frame/LxSet.h"

class LxMeSigAid;
class LxSvIdList;

// What the acquisition manager reads and sets of its assisted strategy. The
// strategy's machine registers itself with the event router, through which
// the manager dispatches its AM2AS_ events to it.
class LxMeAcqMgrAsst {
  public:
    // Logged by the strategy only; steers nothing yet.
    virtual void SetScanLevel(uint8_t level) = 0;
    virtual void SetEarlyPhase(uint8_t on) = 0;
    virtual LxSet96& ScanSet() = 0;
    virtual uint8_t GetScanCount() const = 0;
    virtual void ResetScanBookkeeping() = 0;
    // The strategy's own queue of satellites to scan.
    virtual void AppendToQueue(uint8_t svId) = 0;
    virtual const LxSvIdList& Queue() const = 0;
    // The strategy wants the channel that has just come free.
    virtual bool WantsChannel() = 0;
    virtual uint8_t GetOwnCount() const = 0;
    virtual uint16_t GetExtraChanNeeded() const = 0;
    virtual int IsIn(QStateHandler state) = 0;

  protected:
    ~LxMeAcqMgrAsst() = default;
};

// What the acquisition manager hands its blind strategy besides the AM2BL_
// events dispatched through the event router.
class LxMeAcqMgrBlnd {
  public:
    virtual void SetSignalAiding(const LxMeSigAid& aiding) = 0;

  protected:
    ~LxMeAcqMgrBlnd() = default;
};
