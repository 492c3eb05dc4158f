#pragma once

#include <cstdint>

#include "engine/frame/LxEngineCallbacks.h"

class LxEngine;

// What lxgps (GpsdMain) plugs into the daemon beside the components it calls
// directly: the engine's entry (the engine product; tests make a test engine
// of the engine's own interface). A slot left null skips its steps.
namespace velmora {

// The library entry with the host's callbacks (LxEngineProduct::Create in
// lxgps); null when the engine cannot be made.
using LxEngineCreateFn = LxEngine* (*)(const LxEngineCreateCallbacks& callbacks);

struct LxGpsdLinks {
    LxEngineCreateFn createEngine = nullptr;
};

}  // namespace velmora
