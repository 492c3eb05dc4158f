/*
 * Delivers events to machines looked up by role, and keeps the slots they are looked up in.
 * Dispatch calls run the target's handlers before returning, while posts put the signal and
 * parameter in the target's queue. Queued machines are also registered with the event pump when
 * they take their slot, and leave it when they give the slot up. The public methods mostly pick a
 * slot and leave the null check to a shared helper, handing on their own line number so that an
 * assert names the entry point used.
 */
#include "engine/chip/event_router/LxMeEvtRouter.h"

#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxHsmEventPump.h"

namespace {
constexpr const char* kModule = "lxme_evtrtr";
}

// The kernel's synchronous dispatch is the router's: it keeps the machine's
// cursor, walks the handlers from the current state up, asking the
// state-patch hook before each, and restores the cursor when the event is
// handled, so a machine that is itself in the middle of a dispatch further up
// the stack carries on from the superstate it had reached.
int LxMeEvtRouter::Dispatch(QHsm* machine, const LxHsmEvent* e, int line) {
    // An empty slot is a caller's error here, unlike in DispatchToTask. The result is 0 either
    // way, so it tells the caller nothing.
    if (machine == nullptr) {
        lxme_Assert(kModule, line);
        return 0;
    }
    machine->Dispatch(e);
    return 0;
}

int LxMeEvtRouter::Post(LxHsmActive* object, const LxHsmEvent* e, int line) {
    if (object == nullptr) {
        lxme_Assert(kModule, line);
        return 0;
    }
    // Only the two values are handed over, so the event may be a local of the caller, as it is in
    // mePMM::PostPowerState.
    return object->Queue().PostFifo(e->signal, e->parameter);
}

int LxMeEvtRouter::DispatchToTask(uint8_t channel, const LxHsmEvent* e) {
    if (channel >= MAX_ECPU_CHANNELS) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    // A channel without a running task drops its packets without a word:
    // packets still in flight for a freed channel end here.
    if (tasks_[channel] == nullptr) {
        return 0;
    }
    tasks_[channel]->Dispatch(e);
    return 0;
}

int LxMeEvtRouter::DispatchToAcqMgr(const LxHsmEvent* e) {
    return Dispatch(acqMgr_, e, __LINE__);
}

int LxMeEvtRouter::PostToSo(uint8_t index, const LxHsmEvent* e) {
    // Checked before the table is read, as Post can only catch a null entry, not a bad index.
    if (index >= MAX_ECPU_CHANNELS) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    return Post(searchObjects_[index], e, __LINE__);
}

int LxMeEvtRouter::PostToAcqMgr(const LxHsmEvent* e) {
    return Post(acqMgr_, e, __LINE__);
}

int LxMeEvtRouter::PostToPmm(const LxHsmEvent* e) {
    return Post(pmm_, e, __LINE__);
}

int LxMeEvtRouter::DispatchToSo(uint8_t index, const LxHsmEvent* e) {
    if (index >= MAX_ECPU_CHANNELS) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    return Dispatch(searchObjects_[index], e, __LINE__);
}

int LxMeEvtRouter::DispatchToAsicInit(const LxHsmEvent* e) {
    return Dispatch(asicInit_, e, __LINE__);
}

int LxMeEvtRouter::DispatchToBlindMgr(const LxHsmEvent* e) {
    return Dispatch(blindMgr_, e, __LINE__);
}

int LxMeEvtRouter::DispatchToAssistedMgr(const LxHsmEvent* e) {
    return Dispatch(assistedMgr_, e, __LINE__);
}

int LxMeEvtRouter::DispatchToSyncIn(const LxHsmEvent* e) {
    return Dispatch(syncIn_, e, __LINE__);
}

int LxMeEvtRouter::DispatchToSpare(const LxHsmEvent* e) {
    return Dispatch(spare_, e, __LINE__);
}

// Shared by the task and search object tables. A bad index changes nothing, while an occupied
// entry asserts and is then replaced.
void LxMeEvtRouter::RegisterInTable(LxHsmActive** table, uint8_t index, LxHsmActive* object,
                                    int line) {
    if (index >= MAX_ECPU_CHANNELS) {
        lxme_Assert(kModule, line);
        return;
    }
    if (table[index] != nullptr) {
        lxme_Assert(kModule, line);
    }
    // Joins the pump before the entry is filled, so the object cannot be reached through the table
    // before the pump knows it.
    if (pump_ != nullptr) {
        pump_->Register(object);
    }
    table[index] = object;
}

void LxMeEvtRouter::UnregisterFromTable(LxHsmActive** table, uint8_t index, LxHsmActive* object,
                                        int line) {
    // The range test comes first, so a bad index is never used to read the table.
    if (index >= MAX_ECPU_CHANNELS || table[index] != object) {
        lxme_Assert(kModule, line);
    }
    // Done even for a bad index: the object is going away and must not stay known to the pump.
    if (pump_ != nullptr) {
        pump_->Unregister(object);
    }
    // Tested again because execution goes on after the assert above.
    if (index < MAX_ECPU_CHANNELS) {
        table[index] = nullptr;
    }
}

void LxMeEvtRouter::RegisterChannel(LxHsmActive* task, uint8_t channel) {
    RegisterInTable(tasks_, channel, task, __LINE__);
}

void LxMeEvtRouter::UnRegisterChannel(LxHsmActive* task, uint8_t channel) {
    UnregisterFromTable(tasks_, channel, task, __LINE__);
}

void LxMeEvtRouter::RegisterSo(uint8_t index, LxHsmActive* object) {
    RegisterInTable(searchObjects_, index, object, __LINE__);
}

void LxMeEvtRouter::UnregisterSo(uint8_t index, LxHsmActive* object) {
    UnregisterFromTable(searchObjects_, index, object, __LINE__);
}

void LxMeEvtRouter::RegisterAcqMgr(LxHsmActive* object) {
    if (acqMgr_ != nullptr) {
        lxme_Assert(kModule, __LINE__);
    }
    if (pump_ != nullptr) {
        pump_->Register(object);
    }
    acqMgr_ = object;
}

void LxMeEvtRouter::UnregisterAcqMgr(LxHsmActive* object) {
    // Quiet on an empty slot, so unregistering twice does no harm.
    if (acqMgr_ == nullptr) {
        return;
    }
    if (acqMgr_ != object) {
        lxme_Assert(kModule, __LINE__);
    }
    if (pump_ != nullptr) {
        // Removes the machine held in the slot rather than the argument, so pump and slot stay in
        // step even if the two differ.
        pump_->Unregister(acqMgr_);
    }
    acqMgr_ = nullptr;
}

// mePMM::Start calls this after giving its queue to LxHsmActive::Start, so the queue is in place
// before others can post to it.
void LxMeEvtRouter::RegisterPmm(LxHsmActive* object) {
    if (pmm_ != nullptr) {
        lxme_Assert(kModule, __LINE__);
    }
    if (pump_ != nullptr) {
        pump_->Register(object);
    }
    pmm_ = object;
}

// Reached from mePMM's destructor, so the slot does not outlive the object.
void LxMeEvtRouter::UnregisterPmm(LxHsmActive* object) {
    if (pmm_ == nullptr) {
        return;
    }
    if (pmm_ != object) {
        lxme_Assert(kModule, __LINE__);
    }
    if (pump_ != nullptr) {
        pump_->Unregister(pmm_);
    }
    pmm_ = nullptr;
}

// Taking the slot by reference lets one function serve all five plain machines. They are never
// posted to, so the pump is not involved.
void LxMeEvtRouter::SetSlot(QHsm*& slot, QHsm* machine, int line) {
    if (slot != nullptr) {
        lxme_Assert(kModule, line);
    }
    slot = machine;
}

void LxMeEvtRouter::ClearSlot(QHsm*& slot, QHsm* machine, int line) {
    // The null test catches clearing an empty slot with a null machine, where the two would
    // compare equal. Unlike UnregisterPmm, clearing an empty slot asserts.
    if (slot != machine || slot == nullptr) {
        lxme_Assert(kModule, line);
    }
    slot = nullptr;
}
