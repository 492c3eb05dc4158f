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

// The SUPL engine's request for assistance: the engine's assistance-status
// form, word 0 the types wanted (bits 0 to 4), word 2 the accuracy in m.
struct SuplAssistanceRequest {
    static constexpr int kWords = 16;
    uint32_t words[kWords] = {};
};

// The SET capabilities the SUPL engine offers the server.
struct SuplSetCapabilities {
    uint32_t msAssisted = 0;
    uint32_t msBased = 0;
    uint32_t enhancedCellId = 0;
    uint32_t autonomous = 0;
};

// The SUPL engine (LxSuplEngine) as platform aiding and the GPS interface
// use it.
class ILxSuplEngine {
  public:
    virtual ~ILxSuplEngine() = default;
    virtual void StartSuplSession(const SuplAssistanceRequest& request, int flag) = 0;
    virtual void Abort() = 0;
    virtual void AbortWithStatusCode(int code) = 0;
    virtual void GetCapabilities(SuplSetCapabilities* capabilities) = 0;
    virtual void SetCapabilities(const SuplSetCapabilities& capabilities) = 0;
};

struct LxGpsdLinks {
    LxEngineCreateFn createEngine = nullptr;
    ILxSuplEngine* suplEngine = nullptr;
    // What the framework's radio side reaches: the SUPL adapter and the
    // location service.
    IRilSuplAdapter* rilSupl = nullptr;
    IRilLbsLink* rilLbs = nullptr;
};

}  // namespace velmora
