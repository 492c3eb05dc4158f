#pragma once

#include <cstdint>

#include "engine/frame/LxEngineCallbacks.h"

class LxEngine;
class LxPosEng;
struct LxPosEngParts;

// The engine with a receiver behind it: the library's engine (the recorder
// around the implementation) whose position engine gets the measurement
// engine's controller, built over the chip link with its acquisition manager
// and search objects, and whose search objects build the tracking tasks.
// Chip bytes of ChipData reach the controller's receive path; the chip
// commands leave through the host's OnAsicData.
class LxEngineProduct {
  public:
    // The engine, or null when the library refuses it (an allocator given,
    // or an engine already made).
    static LxEngine* Create(const LxEngineCreateCallbacks& callbacks);
    // Gives the engine back; the engine must be unloaded.
    static void Destroy(LxEngine* engine);

    // The position engine's parts factory while a product engine exists:
    // a factory installed before keeps its say, then the controller is
    // added over the position engine's chip interface (the recorder's
    // when it stands between them).
    static void BuildParts(LxPosEng* posEng, uint8_t reload, LxPosEngParts* parts);
};
