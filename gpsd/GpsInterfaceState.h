#pragma once

namespace velmora {

class GpsInterfaceImpl;

// One state of the GPS interface: each event of the framework, the engine,
// the request and the BRM job runner is a handler. An event that a state
// does not expect stops the process; the module replays its state to the
// restarted daemon.
class GpsInterfaceState {
  public:
    virtual ~GpsInterfaceState() = default;
    virtual void OnStart(GpsInterfaceImpl& gps);
    virtual void OnStop(GpsInterfaceImpl& gps);
    virtual void OnInjectTime(GpsInterfaceImpl& gps);
    virtual void OnInjectLocation(GpsInterfaceImpl& gps);
    virtual void OnInjectXEO(GpsInterfaceImpl& gps);
    virtual void OnSetPositionMode(GpsInterfaceImpl& gps);
    virtual void OnLxEngineStart(GpsInterfaceImpl& gps);
    virtual void OnLxEngineStop(GpsInterfaceImpl& gps);
    virtual void OnLxRequestStop(GpsInterfaceImpl& gps);
    virtual void OnStartBrm(GpsInterfaceImpl& gps);
    virtual void OnBrmStopped(GpsInterfaceImpl& gps);
    virtual void OnTimer(GpsInterfaceImpl& gps);
    virtual const char* GetName() const = 0;

  protected:
    GpsInterfaceState() = default;
    // The "A" of the table: the process stops, naming where.
    [[noreturn]] static void Unexpected(const char* file, int line);
};

// Injected assistance waits for the next request start.
class GpsInterfaceStateIgnoreInjected : public GpsInterfaceState {
  public:
    void OnInjectTime(GpsInterfaceImpl& gps) override;
    void OnInjectLocation(GpsInterfaceImpl& gps) override;
    void OnInjectXEO(GpsInterfaceImpl& gps) override;
};

// The engine runs: injected assistance goes to it at once.
class GpsInterfaceStateApplyInjected : public GpsInterfaceState {
  public:
    void OnInjectTime(GpsInterfaceImpl& gps) override;
    void OnInjectLocation(GpsInterfaceImpl& gps) override;
    void OnInjectXEO(GpsInterfaceImpl& gps) override;
};

#define GPS_INTERFACE_STATE_INSTANCE(Name) \
  public:                                  \
    static Name& Instance() {              \
        static Name state;                 \
        return state;                      \
    }                                      \
    const char* GetName() const override { \
        return #Name;                      \
    }                                      \
                                           \
  private:                                 \
    Name() = default;                      \
                                           \
  public:

class GpsInterfaceStateIdle : public GpsInterfaceStateIgnoreInjected {
    GPS_INTERFACE_STATE_INSTANCE(GpsInterfaceStateIdle)
    void OnStart(GpsInterfaceImpl& gps) override;
    void OnStop(GpsInterfaceImpl& gps) override;
    void OnSetPositionMode(GpsInterfaceImpl& gps) override;
    void OnLxEngineStart(GpsInterfaceImpl& gps) override;
    void OnStartBrm(GpsInterfaceImpl& gps) override;
};

class GpsInterfaceStateStartingRequest : public GpsInterfaceStateApplyInjected {
    GPS_INTERFACE_STATE_INSTANCE(GpsInterfaceStateStartingRequest)
    void OnStop(GpsInterfaceImpl& gps) override;
    // The engine has not started: it reads the orbit file when it does.
    void OnInjectXEO(GpsInterfaceImpl& gps) override;
    void OnSetPositionMode(GpsInterfaceImpl& gps) override;
    void OnLxEngineStart(GpsInterfaceImpl& gps) override;
    void OnStartBrm(GpsInterfaceImpl& gps) override;
};

class GpsInterfaceStateRunning : public GpsInterfaceStateApplyInjected {
    GPS_INTERFACE_STATE_INSTANCE(GpsInterfaceStateRunning)
    void OnStart(GpsInterfaceImpl& gps) override;
    void OnSetPositionMode(GpsInterfaceImpl& gps) override;
    void OnLxEngineStop(GpsInterfaceImpl& gps) override;
    void OnStartBrm(GpsInterfaceImpl& gps) override;
};

class GpsInterfaceStateRunningRequest : public GpsInterfaceStateApplyInjected {
    GPS_INTERFACE_STATE_INSTANCE(GpsInterfaceStateRunningRequest)
    void OnStop(GpsInterfaceImpl& gps) override;
    void OnSetPositionMode(GpsInterfaceImpl& gps) override;
    void OnLxRequestStop(GpsInterfaceImpl& gps) override;
    void OnStartBrm(GpsInterfaceImpl& gps) override;
};

// The two states that wait for the framework's stop after the request ended
// by itself, and the two that wait after a foreground BRM job.
class GpsInterfaceStateRunningWait4Stop : public GpsInterfaceStateApplyInjected {
    GPS_INTERFACE_STATE_INSTANCE(GpsInterfaceStateRunningWait4Stop)
    void OnStop(GpsInterfaceImpl& gps) override;
    void OnSetPositionMode(GpsInterfaceImpl& gps) override;
    void OnLxEngineStop(GpsInterfaceImpl& gps) override;
};

class GpsInterfaceStateIdleWait4Stop : public GpsInterfaceStateIgnoreInjected {
    GPS_INTERFACE_STATE_INSTANCE(GpsInterfaceStateIdleWait4Stop)
    void OnStop(GpsInterfaceImpl& gps) override;
    void OnSetPositionMode(GpsInterfaceImpl& gps) override;
    void OnLxEngineStart(GpsInterfaceImpl& gps) override;
};

class GpsInterfaceStateRunningWait4StopBrm : public GpsInterfaceStateApplyInjected {
    GPS_INTERFACE_STATE_INSTANCE(GpsInterfaceStateRunningWait4StopBrm)
    void OnStop(GpsInterfaceImpl& gps) override;
    void OnSetPositionMode(GpsInterfaceImpl& gps) override;
    void OnLxEngineStop(GpsInterfaceImpl& gps) override;
    void OnTimer(GpsInterfaceImpl& gps) override;
};

class GpsInterfaceStateIdleWait4StopBrm : public GpsInterfaceStateIgnoreInjected {
    GPS_INTERFACE_STATE_INSTANCE(GpsInterfaceStateIdleWait4StopBrm)
    void OnStop(GpsInterfaceImpl& gps) override;
    void OnSetPositionMode(GpsInterfaceImpl& gps) override;
    void OnLxEngineStart(GpsInterfaceImpl& gps) override;
    void OnTimer(GpsInterfaceImpl& gps) override;
};

// The engine is being stopped so that it starts again with its assistance
// reset, or for a BRM job; a further BRM request while it stops is dropped.
class GpsInterfaceStateResetingAD : public GpsInterfaceStateIgnoreInjected {
  public:
    void OnSetPositionMode(GpsInterfaceImpl& gps) override;
    void OnStartBrm(GpsInterfaceImpl& gps) override;
};

class GpsInterfaceStateResetingAdB4Request : public GpsInterfaceStateResetingAD {
    GPS_INTERFACE_STATE_INSTANCE(GpsInterfaceStateResetingAdB4Request)
    void OnStop(GpsInterfaceImpl& gps) override;
    void OnLxEngineStop(GpsInterfaceImpl& gps) override;
};

class GpsInterfaceStateResetingAdB4BrmBG : public GpsInterfaceStateResetingAD {
    GPS_INTERFACE_STATE_INSTANCE(GpsInterfaceStateResetingAdB4BrmBG)
    void OnStart(GpsInterfaceImpl& gps) override;
    void OnLxEngineStop(GpsInterfaceImpl& gps) override;
};

class GpsInterfaceStateResetingAdB4BrmFG : public GpsInterfaceStateResetingAD {
    GPS_INTERFACE_STATE_INSTANCE(GpsInterfaceStateResetingAdB4BrmFG)
    void OnStop(GpsInterfaceImpl& gps) override;
    void OnLxEngineStop(GpsInterfaceImpl& gps) override;
};

// A BRM job owns the engine; the engine's own start and stop belong to it.
class GpsInterfaceStateBrm : public GpsInterfaceStateApplyInjected {
  public:
    void OnSetPositionMode(GpsInterfaceImpl& gps) override;
    void OnLxEngineStart(GpsInterfaceImpl& gps) override;
    void OnLxEngineStop(GpsInterfaceImpl& gps) override;
    void OnStartBrm(GpsInterfaceImpl& gps) override;
};

class GpsInterfaceStateBrmBG : public GpsInterfaceStateBrm {
    GPS_INTERFACE_STATE_INSTANCE(GpsInterfaceStateBrmBG)
    void OnStart(GpsInterfaceImpl& gps) override;
    void OnBrmStopped(GpsInterfaceImpl& gps) override;
};

class GpsInterfaceStateBrmFG : public GpsInterfaceStateBrm {
    GPS_INTERFACE_STATE_INSTANCE(GpsInterfaceStateBrmFG)
    void OnStop(GpsInterfaceImpl& gps) override;
    void OnBrmStopped(GpsInterfaceImpl& gps) override;
};

#undef GPS_INTERFACE_STATE_INSTANCE

}  // namespace velmora
