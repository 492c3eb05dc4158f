/*
 * Declares the events of a server exchange as virtual methods and the seven states that answer
 * them. The engine hands itself to each handler, and the states move it on through ChangeState. A
 * state overrides the events that matter to it and inherits silence for the rest. The request
 * events are bundled by an intermediate class that Ready alone derives from, so a request event
 * that reaches another state triggers nothing there.
 */
#pragma once

#include <cstdint>

class LbsServerConEngine;

// One state of the connection engine: a stateless singleton with one
// handler per event; the base ignores every event.
class LbsConState {
  public:
    virtual const char* GetName() const = 0;
    // Can run twice without an OnExit between: WaitForConnection calls its own OnEnter again for a
    // retry.
    virtual void OnEnter(LbsServerConEngine&) {}
    // The five states that arm the timer disarm it here, so that a wait ends together with its
    // state.
    virtual void OnExit(LbsServerConEngine&) {}
    virtual void onAbort(LbsServerConEngine&) {}
    // The flag tells success from failure. States that are not waiting for a connection still
    // close a successful one, so that it is not left open.
    virtual void onConnected(LbsServerConEngine&, bool) {}
    virtual void onDisconnected(LbsServerConEngine&) {}
    // WaitForResponse passes the bytes on, Abort logs the event, and the other states drop the
    // data.
    virtual void onDataReceived(LbsServerConEngine&, const uint8_t*, int32_t) {}
    virtual void onTimeout(LbsServerConEngine&) {}
    virtual void onReferenceLocationUpdated(LbsServerConEngine&) {}
    virtual void onRilUpdated(LbsServerConEngine&) {}
    virtual void onWlanUpdated(LbsServerConEngine&) {}
    virtual void onDeviceIdUpdated(LbsServerConEngine&) {}
    virtual void onRequestReferenceTime(LbsServerConEngine&) {}
    virtual void onRequestReferenceLocation(LbsServerConEngine&) {}
    virtual void onRequestNavigationModel(LbsServerConEngine&) {}
    virtual void onRequestXEO(LbsServerConEngine&) {}
    virtual void onRequestCellNeighbors(LbsServerConEngine&) {}
    virtual void onRequestWlanNeighbors(LbsServerConEngine&) {}
    virtual void onRequestCellDbUpload(LbsServerConEngine&) {}
    virtual void onRequestWlanDbUpload(LbsServerConEngine&) {}
    virtual ~LbsConState() = default;

  protected:
    // "Unexpected message '<event>' in '<state>'".
    void Unexpected(const char* event) const;
};

// A request of any kind.
class LbsConStateAnyRequest : public LbsConState {
  public:
    void onRequestReferenceTime(LbsServerConEngine& e) override { OnRequest(e); }
    void onRequestReferenceLocation(LbsServerConEngine& e) override { OnRequest(e); }
    void onRequestNavigationModel(LbsServerConEngine& e) override { OnRequest(e); }
    void onRequestXEO(LbsServerConEngine& e) override { OnRequest(e); }
    void onRequestCellNeighbors(LbsServerConEngine& e) override { OnRequest(e); }
    void onRequestWlanNeighbors(LbsServerConEngine& e) override { OnRequest(e); }
    void onRequestCellDbUpload(LbsServerConEngine& e) override { OnRequest(e); }
    void onRequestWlanDbUpload(LbsServerConEngine& e) override { OnRequest(e); }

  protected:
    // The one hook behind the eight request events. The kind of request is not passed on, so an
    // override has to find it in the engine if it matters.
    virtual void OnRequest(LbsServerConEngine&) {}
};

// The resting state, and the one place where a request starts an exchange. It ignores
// onDisconnected, since entering it has already closed the connection.
class LbsConStateReady final : public LbsConStateAnyRequest {
  public:
    static LbsConStateReady& Instance();
    const char* GetName() const override { return "LbsConStateReady"; }
    void OnEnter(LbsServerConEngine& e) override;
    void onAbort(LbsServerConEngine& e) override;
    void onConnected(LbsServerConEngine& e, bool success) override;
    void onTimeout(LbsServerConEngine& e) override;

  protected:
    void OnRequest(LbsServerConEngine& e) override;
};

// Success leads to WaitForInfo, a failure or a disconnect to Ready. An expiry repeats the request
// until the retry count is used up and then goes to DelayConnection.
class LbsConStateWaitForConnection final : public LbsConState {
  public:
    static LbsConStateWaitForConnection& Instance();
    const char* GetName() const override { return "LbsConStateWaitForConnection"; }
    void OnEnter(LbsServerConEngine& e) override;
    void OnExit(LbsServerConEngine& e) override;
    void onAbort(LbsServerConEngine& e) override;
    void onConnected(LbsServerConEngine& e, bool success) override;
    void onDisconnected(LbsServerConEngine& e) override;
    void onTimeout(LbsServerConEngine& e) override;
};

// The pause between two rounds of connection attempts; a configured delay of 0 or less skips it.
class LbsConStateDelayConnection final : public LbsConState {
  public:
    static LbsConStateDelayConnection& Instance();
    const char* GetName() const override { return "LbsConStateDelayConnection"; }
    void OnEnter(LbsServerConEngine& e) override;
    void OnExit(LbsServerConEngine& e) override;
    void onAbort(LbsServerConEngine& e) override;
    void onConnected(LbsServerConEngine& e, bool success) override;
    void onTimeout(LbsServerConEngine& e) override;
};

// Waits for the device identity and fresh cell and WLAN data. A host that
// never answers would leave it here for ever; the response time-out bounds
// the wait.
class LbsConStateWaitForInfo final : public LbsConState {
  public:
    static LbsConStateWaitForInfo& Instance();
    const char* GetName() const override { return "LbsConStateWaitForInfo"; }
    void OnEnter(LbsServerConEngine& e) override;
    void OnExit(LbsServerConEngine& e) override;
    void onAbort(LbsServerConEngine& e) override;
    void onConnected(LbsServerConEngine& e, bool success) override;
    void onDisconnected(LbsServerConEngine& e) override;
    void onTimeout(LbsServerConEngine& e) override;
    void onReferenceLocationUpdated(LbsServerConEngine& e) override;
    void onRilUpdated(LbsServerConEngine& e) override;
    void onWlanUpdated(LbsServerConEngine& e) override;
    void onDeviceIdUpdated(LbsServerConEngine& e) override;

  private:
    // May change the state, so callers make it their last step.
    void Check(LbsServerConEngine& e);
};

// Sends on entry and then waits. A time-out and a disconnect both end the exchange with
// kStatusNoAnswer.
class LbsConStateWaitForResponse final : public LbsConState {
  public:
    static LbsConStateWaitForResponse& Instance();
    const char* GetName() const override { return "LbsConStateWaitForResponse"; }
    void OnEnter(LbsServerConEngine& e) override;
    void OnExit(LbsServerConEngine& e) override;
    void onAbort(LbsServerConEngine& e) override;
    void onConnected(LbsServerConEngine& e, bool success) override;
    void onDisconnected(LbsServerConEngine& e) override;
    void onDataReceived(LbsServerConEngine& e, const uint8_t* bytes, int32_t length) override;
    void onTimeout(LbsServerConEngine& e) override;
};

// Waits a limited time for a new WLAN scan. Whether the scan or the expiry comes first, the
// exchange goes on; a disconnect or an abort ends it.
class LbsConStateWaitForPeriodicWlan final : public LbsConState {
  public:
    static LbsConStateWaitForPeriodicWlan& Instance();
    const char* GetName() const override { return "LbsConStateWaitForPeriodicWlan"; }
    void OnEnter(LbsServerConEngine& e) override;
    void OnExit(LbsServerConEngine& e) override;
    void onAbort(LbsServerConEngine& e) override;
    void onConnected(LbsServerConEngine& e, bool success) override;
    void onDisconnected(LbsServerConEngine& e) override;
    void onTimeout(LbsServerConEngine& e) override;
    void onWlanUpdated(LbsServerConEngine& e) override;
};

// The last state: it has no reaction to a time-out or a second abort, and no way out. Late
// connections are still closed.
class LbsConStateAbort final : public LbsConState {
  public:
    static LbsConStateAbort& Instance();
    const char* GetName() const override { return "LbsConStateAbort"; }
    void OnEnter(LbsServerConEngine& e) override;
    void OnExit(LbsServerConEngine& e) override;
    void onConnected(LbsServerConEngine& e, bool success) override;
    void onDataReceived(LbsServerConEngine& e, const uint8_t* bytes, int32_t length) override;
};
