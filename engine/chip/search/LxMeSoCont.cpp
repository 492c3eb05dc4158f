/*
 * Builds search objects with placement new in fixed slot memory, ends them by explicit destructor
 * calls, and answers questions about them by slot number or satellite. Two records describe a
 * slot: freeSlots_ says whether its memory may be taken, objects_ whether its object may be asked.
 * Create takes the number first and lists the object later; Destroy unlists the object first and
 * returns the number last. Between those points the slot is neither free nor visible, which keeps
 * calls made from a constructor or destructor away from a half-built or half-ended object.
 */
#include "engine/chip/search/LxMeSoCont.h"

#include <new>

#include "engine/frame/LxMeSignal.h"
#include "engine/tracking/LxDspBase.h"

namespace {

constexpr const char* kModule = "lxme_so_cont";
constexpr uint8_t kSbasChannel = 8;

// The QZSS range 66 to 70 counts here as well, because Create ties both groups to the same
// channel.
bool IsSbasOrQzss(uint8_t svId) {
    return (svId >= 33 && svId <= 51) || (svId >= 66 && svId <= 70);
}

bool IsSbas(uint8_t svId) {
    return svId >= 33 && svId <= 51;
}

}  // namespace

// links_ is this container's own copy, with the container pointer set to itself, so each object
// built from it can call back here. nonSbasSvs_ receives satellites 1 to 70 except 33 to 51; the
// QZSS numbers 66 to 70 are therefore members and do not count as SBAS in CountSbasBusy.
LxMeSoCont::LxMeSoCont(const LxMeSoLinks& links) : links_(links) {
    links_.container = this;
    for (uint32_t i = 0; i < kSlots; ++i) {
        freeSlots_.Add(i);
        countedSlots_.Add(i);
    }
    for (uint32_t sv = 1; sv <= 70; ++sv) {
        if (!IsSbas(static_cast<uint8_t>(sv))) {
            nonSbasSvs_.Add(sv);
        }
    }
    LogSizes();
}

// Ending a parent also ends its children in other slots, so the loop may reach slots that are
// already empty; Destroy ignores those.
LxMeSoCont::~LxMeSoCont() {
    for (int16_t i = 0; i < kSlots; ++i) {
        Destroy(i);
    }
}

void LxMeSoCont::LogSizes() const {
    lxme_Log(kZone, "Size,alUnionSrchObjMem,%u\n", static_cast<unsigned>(sizeof slots_));
    lxme_Log(kZone, "Size,LxMeSrchObj,%u\n", static_cast<unsigned>(sizeof(LxMeSrchObj)));
    lxme_Log(kZone, "Size,LxDspBase,%u\n", static_cast<unsigned>(sizeof(LxDspBase)));
}

bool LxMeSoCont::IsUsed(int16_t index) const {
    return index >= 0 && index < kSlots && objects_[index] != nullptr;
}

// An index out of range or an empty slot is ignored. The destructor of an instance 1 object comes
// back here for its children through DestroyChildrenOfSv, so calls nest.
void LxMeSoCont::Destroy(int16_t index) {
    if (!IsUsed(index)) {
        return;
    }
    LxMeSrchObj* so = objects_[index];
    // The slot is free before the destructor runs: the object's own end may
    // ask the container about its children.
    objects_[index] = nullptr;
    // The object was placed in slots_, so only its destructor runs and no memory is released.
    so->~LxMeSrchObj();
    lxme_Log(kZone, "Normal SO %d destroyed\n", index);
    // The number is returned last: a Create during the destructor cannot build over memory still
    // in use.
    freeSlots_.Add(static_cast<uint32_t>(index));
}

// Returns the slot that was emptied, or -1 when the satellite has no such instance. The index no
// longer names a live object afterwards.
int16_t LxMeSoCont::DestroyChild(uint8_t svId, uint8_t instanceId) {
    const int16_t index = FindBySvAndInstance(svId, instanceId);
    if (index >= 0) {
        Destroy(index);
    }
    return index;
}

// Instance 1 is the parent and is spared; every other instance of the satellite ends, whichever
// parent index it carries.
void LxMeSoCont::DestroyChildrenOfSv(uint8_t svId) {
    for (int16_t i = 0; i < kSlots; ++i) {
        if (IsUsed(i) && objects_[i]->GetSvId() == svId && objects_[i]->GetInstanceId() != 1) {
            Destroy(i);
        }
    }
}

LxSet96 LxMeSoCont::GetSvSetOf(int16_t index) const {
    LxSet96 set;
    if (IsUsed(index)) {
        set.Add(objects_[index]->GetSvId());
    }
    return set;
}

uint8_t LxMeSoCont::GetInstanceId(int16_t index) const {
    return IsUsed(index) ? objects_[index]->GetInstanceId() : 0;
}

LxMeSrchObj* LxMeSoCont::GetSo(int16_t index) const {
    return IsUsed(index) ? objects_[index] : nullptr;
}

bool LxMeSoCont::GetSvId(int16_t index, uint8_t* svId) const {
    if (!IsUsed(index) || svId == nullptr) {
        return false;
    }
    *svId = objects_[index]->GetSvId();
    return true;
}

// When several objects match, the lowest slot wins.
int16_t LxMeSoCont::FindBySvAndInstance(uint8_t svId, uint8_t instanceId) const {
    for (int16_t i = 0; i < kSlots; ++i) {
        if (IsUsed(i) && objects_[i]->GetSvId() == svId &&
            objects_[i]->GetInstanceId() == instanceId) {
            return i;
        }
    }
    return -1;
}

bool LxMeSoCont::GetSearchOnly(int16_t index) const {
    return IsUsed(index) && objects_[index]->GetSearchOnly();
}

bool LxMeSoCont::InState(int16_t index, QStateHandler state) const {
    return IsUsed(index) && objects_[index]->IsIn(state) != 0;
}

bool LxMeSoCont::IsInHacq(int16_t index) const {
    return InState(index, LxState<LxMeSrchObj, &LxMeSrchObj::Hacq>);
}

bool LxMeSoCont::IsInDoubleMacq(int16_t index) const {
    return InState(index, LxState<LxMeSrchObj, &LxMeSrchObj::DoubleMacq>);
}

bool LxMeSoCont::IsInMacq(int16_t index) const {
    return InState(index, LxState<LxMeSrchObj, &LxMeSrchObj::Macq>);
}

// The combined LacqAndHacq state counts as Lacq too, so both states are tested.
bool LxMeSoCont::IsInLacq(int16_t index) const {
    return InState(index, LxState<LxMeSrchObj, &LxMeSrchObj::Lacq>) ||
           InState(index, LxState<LxMeSrchObj, &LxMeSrchObj::LacqAndHacq>);
}

bool LxMeSoCont::IsInWaitHereToBeKilled(int16_t index) const {
    return InState(index, LxState<LxMeSrchObj, &LxMeSrchObj::WaitHereToBeKilled>);
}

// Phase kind 3 is tracking and kind 2 is synchronising; an empty slot is neither.
bool LxMeSoCont::IsTracking(int16_t index) const {
    return IsUsed(index) && objects_[index]->GetPhaseKind() == 3;
}

bool LxMeSoCont::IsSynchronising(int16_t index) const {
    return IsUsed(index) && objects_[index]->GetPhaseKind() == 2;
}

bool LxMeSoCont::IsFree(int16_t index) const {
    return !IsUsed(index);
}

// Reads freeSlots_ and not objects_, so a slot whose object is being built or destroyed counts as
// used here although IsFree already reports it free.
LxSet32 LxMeSoCont::GetUsedSlots() const {
    LxSet32 used;
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (freeSlots_.IsNotMember(i) != 0) {
            used.Add(i);
        }
    }
    return used;
}

// Answers whether at least two SBAS satellites are being tracked or synchronised, not how many.
// With one tracking and one synchronising the count is 2 and the answer true; one still searching
// adds nothing.
bool LxMeSoCont::CountSbasBusy() const {
    int busy = 0;
    for (int16_t i = 0; i < kSlots; ++i) {
        if (IsUsed(i) && countedSlots_.IsNotMember(static_cast<uint32_t>(i)) == 0 &&
            nonSbasSvs_.IsNotMember(objects_[i]->GetSvId()) != 0 &&
            (IsTracking(i) || IsSynchronising(i))) {
            ++busy;
        }
    }
    return busy >= 2;
}

// The caller's own slot is left out. An ownIndex of -1 matches no slot, so all objects are
// considered.
bool LxMeSoCont::IsSvTrackedElsewhere(uint8_t svId, int16_t ownIndex) const {
    for (int16_t i = 0; i < kSlots; ++i) {
        if (i != ownIndex && IsUsed(i) && objects_[i]->GetSvId() == svId && IsTracking(i)) {
            return true;
        }
    }
    return false;
}

bool LxMeSoCont::HasOtherSoForSv(uint8_t svId, int16_t ownIndex) const {
    for (int16_t i = 0; i < kSlots; ++i) {
        if (i != ownIndex && IsUsed(i) && objects_[i]->GetSvId() == svId) {
            return true;
        }
    }
    return false;
}

// The channel must already belong to the caller; once the object exists, its destructor releases
// it. The drill and reacquisition lists are copied by the object.
int16_t LxMeSoCont::Create(int16_t channel, uint8_t svId, uint8_t instanceId,
                           const uint32_t* drillList, const uint32_t* reacqList, bool bitNeeded,
                           bool dataBitsNeeded, uint32_t trkMode, bool searchOnly,
                           uint16_t pmmReportIntervalMs, uint16_t pmmCorrTimeMs,
                           uint16_t parentIndex, bool fixedChannels) {
    if (freeSlots_.IsEmpty()) {
        lxme_Assert(kModule, __LINE__);
        return -1;
    }
    // Refused before a slot is taken, so there is nothing to undo on this path.
    if (IsSbasOrQzss(svId) && channel != kSbasChannel && !fixedChannels) {
        return -2;
    }
    const int index = freeSlots_.First();
    if (index < 0 || index >= kSlots) {
        lxme_Assert(kModule, __LINE__);
        return -1;
    }
    freeSlots_.Remove(static_cast<uint32_t>(index));
    lxme_Log(kZone, "Normal SO %d created\n", index);
    // The parameters only carry values into the constructor; the object keeps its own copies.
    LxMeSoParams params;
    params.channel = channel;
    params.svId = svId;
    params.soIndex = static_cast<int16_t>(index);
    params.parentIndex = parentIndex;
    params.instanceId = instanceId;
    params.drillList = drillList;
    params.reacqList = reacqList;
    params.bitNeeded = bitNeeded;
    params.dataBitsNeeded = dataBitsNeeded;
    params.trkMode = trkMode;
    params.searchOnly = searchOnly;
    params.pmmReportIntervalMs = pmmReportIntervalMs;
    params.pmmCorrTimeMs = pmmCorrTimeMs;
    params.fixedChannels = fixedChannels;
    // The object is listed before it starts: its first phase may already ask
    // the container about it.
    LxMeSrchObj* so = new (slots_[index]) LxMeSrchObj(params, links_, true);
    objects_[index] = so;
    // The constructor was told not to start, so the start happens here, after listing. The
    // priority is the base plus the slot number, which gives each slot its own, and the queue lies
    // inside the object.
    so->Start(static_cast<uint8_t>(LxMeSrchObj::kBasePriority + index), so->QueueStorage(),
              LxMeSrchObj::kQueueLength, nullptr);
    return static_cast<int16_t>(index);
}
