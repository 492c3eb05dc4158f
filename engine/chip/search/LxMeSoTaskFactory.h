#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/frame/LxSet.h"

class LxDspBase;
class LxDspChanAdapter;
class LxMeSrchObj;

// The task classes a search object builds, one per phase.
enum class LxMeSoTaskKind : uint8_t {
    Binwmm,
    Ccrnmm,
    Bit1d,
    Bit2d,
    Cw,
    Pm1Reacq,
    PmmTrk,
    Wait4Kill,
    Trk,
};

// Everything one task is built with besides its memory and adapter. The state
// code names the building state, which gives the task a type of its own.
struct LxMeSoTaskParams {
    LxMeSoTaskKind kind = LxMeSoTaskKind::Wait4Kill;
    uint8_t stateCode = 0;
    LxSet32 options;
    uint8_t binMode = 0;
    // The refinement task's five numbers.
    uint8_t a3 = 0;
    uint16_t timeMs = 0;
    uint8_t a5 = 0;
    uint8_t algorithm = 0;
    uint8_t a7 = 0;
    uint8_t bitAlign = 0;
    double windowTime = 0.0;
    // Where the mode-3 bin search leaves its window's time for the 2-D bit
    // synchronisation that follows it; null for other tasks.
    double* windowTimeLink = nullptr;
    uint16_t reportIntervalMs = 0;
    uint16_t corrTimeMs = 0;
};

// Builds a search object's channel adapter and its tasks in memory the search
// object owns. The adapter is built once, with the search object; a task is
// built (and started) on each phase entry and destroyed in place by the
// search object. Both answer null when the memory is too small.
class LxMeSoTaskFactory {
  public:
    virtual LxDspChanAdapter* BuildAdapter(LxMeSrchObj& so, void* memory, size_t size) = 0;
    virtual LxDspBase* BuildTask(const LxMeSoTaskParams& params, void* memory, size_t size,
                                 LxDspChanAdapter* adapter) = 0;

  protected:
    ~LxMeSoTaskFactory() = default;
};
