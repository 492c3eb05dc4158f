#pragma once

#include <cstdint>

#include "engine/frame/LxArray.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPatchBase.h"
#include "engine/frame/LxPeIf.h"
#include "engine/frame/LxSet.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/measurement/LxMeDspMeas.h"

class LxMeMsmtMgr;
class LxMeWinMgr;

// Collects the measurement reports of one epoch and turns them, at its end,
// into the measurement set of the position engine: one signal measurement per
// satellite propagated to the target time, placeholders for the channels that
// still search, and the frame time of the best satellite when none has one.
class LxMeMsmtHolder : public LxPatchBase {
  public:
    static constexpr uint8_t kMaxReports = 24;
    static constexpr uint8_t kChannels = 24;

    struct ChannelInfo {
        uint8_t svId = 0;
        uint16_t value = 0;
        float doppler = 0.0f;
        float dopplerUnc = 0.0001f;
        float trigTimeS = 0.0f;
        float trigTimeUncS = 0.001f;
    };

    LxMeMsmtHolder(LxPeIf* sink, LxMeMsmtMgr* msmtMgr, LxMeWinMgr* winMgr);
    ~LxMeMsmtHolder() override;
    LxMeMsmtHolder(const LxMeMsmtHolder&) = delete;
    LxMeMsmtHolder& operator=(const LxMeMsmtHolder&) = delete;

    int Reset();
    void RemoveSv(uint8_t svId);
    void SetMsmtSetInfo(const LxMeMsmtSetInfo& info);
    // Stores the report, or drops it; marks the caller's report as
    // cross-correlated or not.
    void SetDSPMeas(LxMeDspMeas& report);
    void SetChannelInfo(uint8_t channel, uint8_t svId, uint16_t value, const LxMeAcqWindow* window);
    LxMeSigMeas MakeSigMeas(uint32_t targetTimeMs, uint8_t svId);
    void MsmtsComplete(uint32_t targetTimeMs, uint32_t maxPropagationMs, bool weakSignals,
                       bool firstFixOver);
    void PickBestSvId4FrameSyncOnly(const LxSet96& candidates, LxMeMsmtSet& set);

    const LxMeMsmtSet& GetMsmtSet() const { return set_; }
    const LxSet96& GetHeldSvs() const { return held_; }
    const ChannelInfo& GetChannelInfo(uint8_t channel) const {
        return channelInfo_[channel % kChannels];
    }
    const LxMeDspMeas* FindReport(uint8_t svId) const;

  private:
    LxMeDspMeas* Held(uint8_t svId) const;
    void Destroy(uint8_t svId);
    void ResetPick();

    LxPeIf* sink_;
    LxMeMsmtMgr* msmtMgr_;
    LxMeWinMgr* winMgr_;
    LxSet96 held_;
    alignas(LxMeDspMeas) unsigned char storage_[kMaxReports * sizeof(LxMeDspMeas)];
    uint8_t index_[70];
    uint8_t slots_[kMaxReports];
    LxArray store_;
    LxMeMsmtSet set_;
    ChannelInfo channelInfo_[kChannels];
    LxSet96 channelsWithInfo_;
    LxSet96 frameSyncCandidates_;
    float bestRatio_;
    uint8_t bestSvId_ = 255;
    uint32_t bestMsIntoSubframe_ = 0;
    uint32_t bestRelationLms_ = 0;
};
