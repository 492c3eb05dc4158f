#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "gpsd/lbs/LbsWlanScanner.h"
#include "ipc/TimerManager.h"
#include "location_service/library/LbsRilRecord.h"
#include "location_service/library/LbsWlanTypes.h"

namespace velmora {

struct SuplCellDescription;

class IVlmrGpsHalLbsRil {
  public:
    virtual ~IVlmrGpsHalLbsRil() = default;
    virtual void RequestRil(int32_t kind) = 0;
};

class IVlmrGpsHalLbsWlan {
  public:
    virtual ~IVlmrGpsHalLbsWlan() = default;
    virtual void RequestWlan(int32_t kind) = 0;
};

// The default cell source: asks the framework for the reference cell
// location and repeats the question every 5 s while enabled. The framework
// side is reached through the request function; its answers come from the
// RIL extension to SetLocationId.
class LbsLocationIdRequest final : public ILbsRequestReceiver, public ITimerEvents {
  public:
    static constexpr int kRepeatMs = 5000;

    using RequestFn = std::function<void()>;
    using DeliverFn = std::function<void(const LbsRilRecord&)>;

    LbsLocationIdRequest(ITimerManager* timers, DeliverFn deliver);
    ~LbsLocationIdRequest() override;
    void SetRequestFn(RequestFn request) { m_request = std::move(request); }
    void Enable(bool enable) override;
    void OnTimeout() override;
    // The serving cell, or null for none; a cell of a kind the service does
    // not know, and no cell, reach it as an unavailable cell.
    void SetLocationId(const SuplCellDescription* cell);
    bool Enabled() const { return m_enabled != 0; }

  private:
    ITimerManager* m_timers;
    DeliverFn m_deliver;
    RequestFn m_request;
    uint8_t m_enabled = 0;
    int32_t m_timerHandle = -1;
};

// The RIL and WLAN glue of the location library: answers its data requests
// through the request receivers and passes the data back to it.
class LxLbsInterface : public IVlmrGpsHalLbsRil, public IVlmrGpsHalLbsWlan {
  public:
    static constexpr int32_t kKindOnce = 0;
    static constexpr int32_t kKindPeriodic = 3;
    static constexpr int32_t kKindStop = 4;
    static constexpr int32_t kStatusUnavailable = -6;

    // post runs a task on the main thread.
    LxLbsInterface(ITimerManager* timers, LbsWlanScanner::PostFn post);
    ~LxLbsInterface() override;
    // The timer manager and poster once the daemon has them.
    void Bind(ITimerManager* timers, LbsWlanScanner::PostFn post);

    void RequestRil(int32_t kind) override;
    void RequestWlan(int32_t kind) override;
    virtual void NotifyRil(const LbsRilRecord& record);
    virtual void SetOnRequestRil(ILbsRequestReceiver* receiver);
    virtual void SetOnRequestWlan(ILbsRequestReceiver* receiver);
    virtual void NotifyWlan(const LbsWlanRecord* record);

    LbsLocationIdRequest& DefaultRil() { return *m_defaultRil; }
    LbsWlanScanner& DefaultWlan() { return *m_defaultWlan; }
    bool WlanDelivery() const { return m_wlanDelivery != 0; }
    // The thread the glue belongs to; the constructing one by default.
    void SetMainThread(std::thread::id id) { m_mainThread = id; }

  private:
    bool OnMainThread() const;

    ILbsRequestReceiver* m_rilReceiver;
    ILbsRequestReceiver* m_wlanReceiver;
    std::unique_ptr<LbsLocationIdRequest> m_defaultRil;
    std::unique_ptr<LbsWlanScanner> m_defaultWlan;
    int32_t m_lastRilKind = kKindStop;
    int32_t m_lastWlanKind = kKindStop;
    uint8_t m_wlanDelivery = 0;
    std::thread::id m_mainThread;
};

}  // namespace velmora
