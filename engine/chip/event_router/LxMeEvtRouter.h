/*
 * Declares the router through which the machines reach one another without holding pointers to
 * each other. A machine must be registered or set in its slot before events are sent to it, and
 * must leave the slot before it is destroyed, since the slots are bare pointers. Slots of type
 * LxHsmActive belong to machines with a queue, and slots of type QHsm are reached by dispatch
 * alone.
 */
#pragma once

#include <cstdint>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxHsm.h"
#include "engine/frame/LxPatchBase.h"

// Declared only, as this header uses no more than pointers to them.
class LxHsmActive;
class LxHsmEventPump;

// Switchboard of the chip-control machines: each registers in the slot of its
// role, and the others reach it by role, either through its queue (post) or
// by running its handlers at once (dispatch). It owns none of them.
class LxMeEvtRouter : public LxPatchBase {
  public:
    // The pump may be null; registration then only fills the slots.
    explicit LxMeEvtRouter(LxHsmEventPump* pump) : pump_(pump) {}

    // Dispatch methods run the handlers inside the call and return 0 in every case. Post methods
    // return the queue's answer, or 0 when nothing could be posted.
    virtual int DispatchToTask(uint8_t channel, const LxHsmEvent* e);
    virtual int DispatchToAcqMgr(const LxHsmEvent* e);
    virtual int PostToSo(uint8_t index, const LxHsmEvent* e);
    // Forwards through the virtual call, so a subclass that overrides PostToSo changes this one
    // too. The numbered PostToAcqMgr methods follow PostToAcqMgr in the same way.
    virtual int PostToSo2(uint8_t index, const LxHsmEvent* e) { return PostToSo(index, e); }
    virtual int PostToAcqMgr(const LxHsmEvent* e);
    virtual int PostToAcqMgr2(const LxHsmEvent* e) { return PostToAcqMgr(e); }
    virtual int PostToAcqMgr3(const LxHsmEvent* e) { return PostToAcqMgr(e); }
    virtual int PostToAcqMgr4(const LxHsmEvent* e) { return PostToAcqMgr(e); }
    virtual int PostToPmm(const LxHsmEvent* e);
    virtual int DispatchToSo(uint8_t index, const LxHsmEvent* e);
    virtual int PostToAcqMgr5(const LxHsmEvent* e) { return PostToAcqMgr(e); }
    virtual int DispatchToAsicInit(const LxHsmEvent* e);
    virtual int PostToAcqMgr6(const LxHsmEvent* e) { return PostToAcqMgr(e); }
    virtual int DispatchToBlindMgr(const LxHsmEvent* e);
    virtual int PostToAcqMgr7(const LxHsmEvent* e) { return PostToAcqMgr(e); }
    virtual int DispatchToAssistedMgr(const LxHsmEvent* e);
    virtual int PostToAcqMgr8(const LxHsmEvent* e) { return PostToAcqMgr(e); }
    virtual int DispatchToSyncIn(const LxHsmEvent* e);
    virtual int DispatchToSpare(const LxHsmEvent* e);
    virtual void RegisterChannel(LxHsmActive* task, uint8_t channel);
    virtual void UnRegisterChannel(LxHsmActive* task, uint8_t channel);
    virtual void RegisterAcqMgr(LxHsmActive* object);
    virtual void UnregisterAcqMgr(LxHsmActive* object);
    virtual void RegisterPmm(LxHsmActive* object);
    virtual void UnregisterPmm(LxHsmActive* object);
    virtual void RegisterSo(uint8_t index, LxHsmActive* object);
    virtual void UnregisterSo(uint8_t index, LxHsmActive* object);
    // The line handed on is this header's, while the assert is raised in the source file under its
    // module name, so look here for the line it reports. This holds for all the Set and Clear
    // pairs.
    virtual void SetAsicInit(QHsm* machine) { SetSlot(asicInit_, machine, __LINE__); }
    virtual void ClearAsicInit(QHsm* machine) { ClearSlot(asicInit_, machine, __LINE__); }
    virtual void SetBlindMgr(QHsm* machine) { SetSlot(blindMgr_, machine, __LINE__); }
    virtual void ClearBlindMgr(QHsm* machine) { ClearSlot(blindMgr_, machine, __LINE__); }
    virtual void SetAssistedMgr(QHsm* machine) { SetSlot(assistedMgr_, machine, __LINE__); }
    virtual void ClearAssistedMgr(QHsm* machine) { ClearSlot(assistedMgr_, machine, __LINE__); }
    virtual void SetSyncIn(QHsm* machine) { SetSlot(syncIn_, machine, __LINE__); }
    virtual void ClearSyncIn(QHsm* machine) { ClearSlot(syncIn_, machine, __LINE__); }
    virtual void SetSpare(QHsm* machine) { SetSlot(spare_, machine, __LINE__); }
    virtual void ClearSpare(QHsm* machine) { ClearSlot(spare_, machine, __LINE__); }

    // Null both for a channel out of range and for one without a task, and no assert in either
    // case, so it can be used to probe.
    LxHsmActive* GetTask(uint8_t channel) const {
        return channel < MAX_ECPU_CHANNELS ? tasks_[channel] : nullptr;
    }
    LxHsmActive* GetSo(uint8_t index) const {
        return index < MAX_ECPU_CHANNELS ? searchObjects_[index] : nullptr;
    }
    // Null while nobody is registered.
    LxHsmActive* GetAcqMgr() const { return acqMgr_; }
    LxHsmActive* GetPmm() const { return pmm_; }

  private:
    // Static, as they work only on the machine handed in; the line is used for the assert alone.
    static int Dispatch(QHsm* machine, const LxHsmEvent* e, int line);
    static int Post(LxHsmActive* object, const LxHsmEvent* e, int line);
    void SetSlot(QHsm*& slot, QHsm* machine, int line);
    void ClearSlot(QHsm*& slot, QHsm* machine, int line);
    // The table argument is tasks_ or searchObjects_, both MAX_ECPU_CHANNELS long, which is what
    // the index is checked against.
    void RegisterInTable(LxHsmActive** table, uint8_t index, LxHsmActive* object, int line);
    void UnregisterFromTable(LxHsmActive** table, uint8_t index, LxHsmActive* object, int line);

    // Not owned, and must outlive the last unregistration.
    LxHsmEventPump* pump_;
    LxHsmActive* acqMgr_ = nullptr;
    QHsm* asicInit_ = nullptr;
    QHsm* blindMgr_ = nullptr;
    QHsm* assistedMgr_ = nullptr;
    QHsm* spare_ = nullptr;
    QHsm* syncIn_ = nullptr;
    // Indexed by channel; null marks a free one, for which DispatchToTask drops events silently.
    LxHsmActive* tasks_[MAX_ECPU_CHANNELS] = {};
    LxHsmActive* searchObjects_[MAX_ECPU_CHANNELS] = {};
    LxHsmActive* pmm_ = nullptr;
};
