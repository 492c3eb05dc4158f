#pragma once

#include <cstdint>

#include "gpsd/tools/LxToolsCallbacks.h"

class LxEngine;

namespace lxtools {

// Called when a BRM job has stopped.
using LxToolsCbOnJobStopped = void (*)(int result);

// The BRM job runner as the tools object drives it.
class ILxToolsBrmEngine {
  public:
    virtual ~ILxToolsBrmEngine() = default;
    virtual void Init(LxToolsCallbacks& callbacks, LxEngine* engine) = 0;
    virtual bool IsRunning() const = 0;
    // Loads the job through the parser's job-load entry; -1 when the parser is busy.
    virtual int LoadJob(const char* path, const char* text, const char* jobName) = 0;
    virtual void Start(LxToolsCbOnJobStopped onStopped) = 0;
    // The engine started or stopped: a running job gets a pending event.
    virtual void Poke() = 0;
};

// The IRM command interpreter as the tools object drives it.
class ILxToolsIrmEngine {
  public:
    virtual ~ILxToolsIrmEngine() = default;
    virtual void Init(LxToolsCallbacks& callbacks, LxEngine* engine) = 0;
    virtual int Execute(const char* line, void* listener) = 0;
};

// The static BRM runner and IRM interpreter that the tools object takes on
// first use (none: those operations are refused).
void LxToolsSetRunners(ILxToolsBrmEngine* brm, ILxToolsIrmEngine* irm);

// The daemon's test tooling: BRM jobs and IRM commands. One object lives in
// static memory; it reaches its host only through the callbacks.
class LxTools {
  public:
    // Null when an instance exists or its memory is taken (reported through
    // the callbacks' AssertAt).
    static LxTools* Create(LxToolsCallbacks* callbacks, void* host);

    virtual void Release(int code) = 0;
    virtual int StartBrm(const char* path, const char* text, const char* jobName,
                         LxToolsCbOnJobStopped onStopped) = 0;
    virtual int Irm(const char* line, void* listener) = 0;
    virtual void SetEngine(LxEngine* engine) = 0;
    virtual void OnEngineStarted() = 0;
    virtual void OnEngineStopped(int code) = 0;
    virtual bool EngineRunning() const = 0;

  protected:
    virtual ~LxTools() = default;
};

}  // namespace lxtools
