/*
 * Turns a search object's task request into a running task: the kind picks the concrete class, and
 * the object is constructed in the caller's memory and started before its pointer is handed back.
 * The channel adapter has to be built first, because a task request without one is refused.
 * Nothing is taken from the heap, so the returned pointers are valid only as long as the caller's
 * memory.
 */
#include "engine/tracking/LxDspTaskFactory.h"

#include <new>

#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/tracking/LxDsp1dbit.h"
#include "engine/tracking/LxDsp2dbit.h"
#include "engine/tracking/LxDspBinwmm.h"
#include "engine/tracking/LxDspCW.h"
#include "engine/tracking/LxDspCcrnmm.h"
#include "engine/tracking/LxDspPm1Reacq.h"
#include "engine/tracking/LxDspPmmTrk.h"
#include "engine/tracking/LxDspSoChanAdapter.h"
#include "engine/tracking/LxDspTrk.h"
#include "engine/tracking/LxDspWait4Kill.h"

namespace {

// Every task is built in the search object's task memory.
static_assert(sizeof(LxDspTrk) <= LxMeSrchObj::kTaskMemoryBytes &&
                  sizeof(LxDspBinwmm) <= LxMeSrchObj::kTaskMemoryBytes &&
                  sizeof(LxDspPmmTrk) <= LxMeSrchObj::kTaskMemoryBytes &&
                  sizeof(LxDsp2dbit) <= LxMeSrchObj::kTaskMemoryBytes,
              "a task does not fit the search object's task memory");

// The size is tested at run time too, since the static_assert above covers only four of the task
// classes. The result lives inside the given memory, so it must be ended by a destructor call and
// not by delete.
template <class Task, class... Args>
Task* Place(void* memory, size_t size, Args&&... args) {
    if (memory == nullptr || size < sizeof(Task)) {
        return nullptr;
    }
    // The cast to Args&& does the work of std::forward, so references reach the constructor as
    // references.
    auto* task = new (memory) Task(static_cast<Args&&>(args)...);
    // Started only once the constructor has returned, so the state machine runs on a complete
    // object.
    task->StartTask();
    return task;
}

}  // namespace

LxDspChanAdapter* LxDspTaskFactory::BuildAdapter(LxMeSrchObj& so, void* memory, size_t size) {
    return LxDspSoChanAdapter::Build(so, memory, size);
}

LxDspBase* LxDspTaskFactory::BuildTask(const LxMeSoTaskParams& p, void* memory, size_t size,
                                       LxDspChanAdapter* adapter) {
    // Tested before anything is constructed: LxDspTrk, for one, calls the adapter in StartTask
    // without a check of its own.
    if (adapter == nullptr) {
        return nullptr;
    }
    switch (p.kind) {
        case LxMeSoTaskKind::Ccrnmm:
            return Place<LxDspCcrnmm>(memory, size, adapter, p.options, p.a3, p.timeMs, p.a5,
                                      static_cast<uint32_t>(p.algorithm), p.a7);
        case LxMeSoTaskKind::Cw:
            return Place<LxDspCW>(memory, size, adapter, p.options);
        case LxMeSoTaskKind::Pm1Reacq:
            return Place<LxDspPm1Reacq>(memory, size, adapter, p.options, p.reportIntervalMs,
                                        p.corrTimeMs);
        case LxMeSoTaskKind::PmmTrk:
            return Place<LxDspPmmTrk>(memory, size, adapter, p.options, p.reportIntervalMs,
                                      p.corrTimeMs);
        case LxMeSoTaskKind::Binwmm:
            return Place<LxDspBinwmm>(memory, size, adapter, p.options,
                                      static_cast<uint32_t>(p.binMode), p.windowTimeLink);
        case LxMeSoTaskKind::Bit1d:
            return Place<LxDsp1dbit>(memory, size, adapter, p.options);
        case LxMeSoTaskKind::Bit2d:
            return Place<LxDsp2dbit>(memory, size, adapter, p.options, p.bitAlign, p.windowTime);
        case LxMeSoTaskKind::Wait4Kill:
            return Place<LxDspWait4Kill>(memory, size, adapter, p.options);
        case LxMeSoTaskKind::Trk:
            // The 0 is the unit-test override: with it the track keeps its normal coherent length
            // and code mode.
            return Place<LxDspTrk>(memory, size, adapter, p.options, 0u);
        default:
            return nullptr;
    }
}
