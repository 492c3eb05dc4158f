#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/frame/LxPatchBase.h"
#include "engine/frame/LxSet.h"

// The memory of every search object: 18 fixed slots, each holding one search
// object with the task inside it. The strategies and the search objects
// create and destroy search objects here and ask it about a satellite's
// search objects. A slot's number is its object's index.
class LxMeSoCont : public LxPatchBase {
  public:
    static constexpr uint8_t kSlots = MAX_ECPU_CHANNELS;
    static constexpr uint8_t kZone = 127;
    static constexpr size_t kSlotBytes = (sizeof(LxMeSrchObj) + 3) & ~static_cast<size_t>(3);

    // `links` gives every search object its router, channel and group
    // managers, chip interface, acquisition manager, LSCV metric, aid filter
    // and task factory; the container puts itself in.
    explicit LxMeSoCont(const LxMeSoLinks& links);
    ~LxMeSoCont() override;
    LxMeSoCont(const LxMeSoCont&) = delete;
    LxMeSoCont& operator=(const LxMeSoCont&) = delete;

    // The builder of the search objects' adapters and tasks, given by the
    // product that links the tracking tasks in; objects made later use it.
    void SetTaskFactory(LxMeSoTaskFactory* factory) { links_.taskFactory = factory; }
    // The measurement aid filter of the objects made later.
    void SetAidFilter(LxMeSoAidFilter* filter) { links_.aidFilter = filter; }

    void Destroy(int16_t index);
    int16_t DestroyChild(uint8_t svId, uint8_t instanceId);
    void DestroyChildrenOfSv(uint8_t svId);
    LxSet96 GetSvSetOf(int16_t index) const;
    uint8_t GetInstanceId(int16_t index) const;
    LxMeSrchObj* GetSo(int16_t index) const;
    bool GetSvId(int16_t index, uint8_t* svId) const;
    int16_t FindBySvAndInstance(uint8_t svId, uint8_t instanceId) const;
    bool GetSearchOnly(int16_t index) const;
    bool IsInHacq(int16_t index) const;
    bool IsInDoubleMacq(int16_t index) const;
    bool IsInMacq(int16_t index) const;
    bool IsInLacq(int16_t index) const;
    bool IsInWaitHereToBeKilled(int16_t index) const;
    bool IsTracking(int16_t index) const;
    bool IsSynchronising(int16_t index) const;
    bool IsFree(int16_t index) const;
    LxSet32 GetUsedSlots() const;
    bool CountSbasBusy() const;
    bool IsSvTrackedElsewhere(uint8_t svId, int16_t ownIndex) const;
    bool HasOtherSoForSv(uint8_t svId, int16_t ownIndex) const;
    // The new object's index; -1 when no slot is free, -2 for an SBAS or QZSS
    // satellite off channel 8 without fixed channels.
    int16_t Create(int16_t channel, uint8_t svId, uint8_t instanceId, const uint32_t* drillList,
                   const uint32_t* reacqList, bool bitNeeded, bool dataBitsNeeded, uint32_t trkMode,
                   bool searchOnly, uint16_t pmmReportIntervalMs, uint16_t pmmCorrTimeMs,
                   uint16_t parentIndex, bool fixedChannels);

    // Writes the size lines of the search objects and their tasks.
    void LogSizes() const;

  private:
    bool InState(int16_t index, QStateHandler state) const;
    bool IsUsed(int16_t index) const;

    LxMeSoLinks links_;
    LxSet32 freeSlots_;
    LxSet96 nonSbasSvs_;
    LxSet32 countedSlots_;
    LxMeSrchObj* objects_[kSlots] = {};
    alignas(16) unsigned char slots_[kSlots][kSlotBytes];
};
