#pragma once

#include <cstdint>

namespace velmora {

class LxSupl10Mgr;

// One state of a SUPL session: a stateless singleton with one handler per
// event. The states themselves are built apart from the session manager; the
// manager reaches them only through this interface.
class LxSupl10State {
  public:
    virtual ~LxSupl10State() = default;
    virtual const char* Name() const = 0;
    virtual void Entry(LxSupl10Mgr&) {}
    virtual void Exit(LxSupl10Mgr&) {}
    virtual int OnRequest(LxSupl10Mgr&) { return 0; }
    virtual void OnConnected(LxSupl10Mgr&, int /*result*/) {}
    virtual void OnConnectionClosed(LxSupl10Mgr&) {}
    virtual void OnVerificationResponse(LxSupl10Mgr&, int /*accepted*/) {}
    virtual void OnSetLocationId(LxSupl10Mgr&, bool /*record*/) {}
    virtual void OnPosition(LxSupl10Mgr&, bool /*record*/) {}
    virtual void OnRequestAssistanceData(LxSupl10Mgr&, bool /*record*/) {}
    virtual void OnReportGpsMeasurements(LxSupl10Mgr&) {}
    virtual void OnReportLocationInfo(LxSupl10Mgr&) {}
    virtual void OnTimeout(LxSupl10Mgr&) {}
    virtual void OnAbort(LxSupl10Mgr&) {}
    virtual void OnAbortWithStatusCode(LxSupl10Mgr&, int /*status*/) {}
    virtual void OnError(LxSupl10Mgr&, int /*status*/) {}
    // One handler per received ULP message; the PDU is the manager's.
    virtual void On_SUPL_INIT(LxSupl10Mgr&) {}
    virtual void On_SUPL_START(LxSupl10Mgr&) {}
    virtual void On_SUPL_RESPONSE(LxSupl10Mgr&) {}
    virtual void On_SUPL_POS_INIT(LxSupl10Mgr&) {}
    virtual void On_SUPL_POS(LxSupl10Mgr&) {}
    virtual void On_SUPL_END(LxSupl10Mgr&) {}
    virtual void On_SUPL_AUTH_REQ(LxSupl10Mgr&) {}
    virtual void On_SUPL_AUTH_RESP(LxSupl10Mgr&) {}
    virtual void On_SUPL_TRIGGERED_START(LxSupl10Mgr&) {}
    virtual void On_SUPL_TRIGGERED_RESPONSE(LxSupl10Mgr&) {}
    virtual void On_SUPL_TRIGGERED_STOP(LxSupl10Mgr&) {}
    virtual void On_SUPL_NOTIFY(LxSupl10Mgr&) {}
    virtual void On_SUPL_NOTIFY_RESPONSE(LxSupl10Mgr&) {}
    virtual void On_SUPL_SET_INIT(LxSupl10Mgr&) {}
    virtual void On_SUPL_REPORT(LxSupl10Mgr&) {}

    // The state a new session starts in; null until the states are installed,
    // and then no session can be made.
    static LxSupl10State* Ready();
    static void SetReady(LxSupl10State* state);
};

}  // namespace velmora
