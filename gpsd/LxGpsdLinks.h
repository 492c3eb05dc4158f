#pragma once

#include <cstdint>

#include "engine/frame/LxEngineCallbacks.h"

class LxEngine;

// The components that the daemon singleton drives but that other parts of
// the system build: the engine library, the GPS interface with its module
// server, the sensors, the SUPL and location-service clients, the orbit-file
// cache and the session reporter. Each is reached through the few
// operations named here; a component that is not linked in is null and its
// steps are skipped. lxgps (GpsdMain) links every one of them, and tests put
// doubles in any slot.
namespace velmora {

class SelectManager;
class TimerManager;
class IRilSuplAdapter;
class IRilLbsLink;

// The library entry with the host's callbacks (LxEngineProduct::Create in
// lxgps); null when the engine cannot be made.
using LxEngineCreateFn = LxEngine* (*)(const LxEngineCreateCallbacks& callbacks);

struct LxGpsdLinks {
    LxEngineCreateFn createEngine = nullptr;
    // What the framework's radio side reaches: the SUPL adapter and the
    // location service.
    IRilSuplAdapter* rilSupl = nullptr;
    IRilLbsLink* rilLbs = nullptr;
};

}  // namespace velmora
