#pragma once

#include <cstdint>
#include <string>

#include "gpsd/GpsInterfaceState.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/LxGpsdLinks.h"
#include "gpsd/LxPlatfTimer.h"
#include "platform/gpshal/GpsHal.h"

class LxRequest;
struct LxPeFixReport;
struct LxPeFactTestResult;

namespace velmora {

class GpsInterfaceImpl;

// The "GpsInterface" timer: its expiry is the state machine's OnTimer.
class GpsInterfaceTimer : public LxPlatfTimer {
  public:
    explicit GpsInterfaceTimer(GpsInterfaceImpl* owner) : owner_(owner) {}
    const char* GetName() const override { return "GpsInterface"; }
    void OnTimer() override;

  private:
    GpsInterfaceImpl* owner_;
};

// The daemon's own implementation of the Android GPS interface: the module
// server hands it the framework's calls, it turns them into engine requests
// and assistance, and reports fixes, satellites, NMEA and status back.
// Main thread only.
class GpsInterfaceImpl : public ILxGpsdMessageTarget {
  public:
    static constexpr uint32_t kCapabilities = GPS_CAPABILITY_MSB | GPS_CAPABILITY_MSA;
    static constexpr int32_t kDefaultAccuracyM = 50;
    static constexpr int32_t kDefaultTimeoutSec = 20;
    static constexpr double kMinInjectedAccuracyM = 3000.0;
    static constexpr int32_t kInjectedPositionAgeSec = 14400;
    static constexpr int kBrmWaitMs = 1000;
    static constexpr double kKnotsToMps = 0.514444444;
    static constexpr int32_t kMessageStartRequest = 0;

    static GpsInterfaceImpl& Instance();
    // The table handed to the module server.
    static const GpsInterface* Table();
    // Elapsed-realtime clock in ms; tests pass their own (null: the real one).
    using Clock = int64_t (*)();
    static void SetElapsedRealtimeForTest(Clock clock);

    // Called by the daemon's start-up: starts the module server.
    void Init(SelectManager* selectManager, TimerManager* timerManager, LxEngine* engine);
    // The engine host's events.
    void OnLxEngineStart();
    void OnLxEngineStop();
    // In one of the three states that reset the assistance data first.
    bool IsResettingAssistance() const;
    void AcquireWakeLock();
    // Releases it when held.
    void ReleaseWakeLock();
    // The module server's extension messages (an IGpsiExtensionHandler).
    void SetOnGpsExtensionMessage(void* listener);
    int SendGpsExtensionMessage(int id, const void* data, uint32_t size);
    // The customer request wrappers hand on the callbacks of the current
    // request only.
    void OnCustomerStart(LxRequest* request, int32_t code);
    void OnCustomerStop(LxRequest* request, int32_t reason);
    void OnCustomerNmea(LxRequest* request, const char* text, int16_t length);
    void OnCustomerResponse(LxRequest* request, const LxPeFixReport* report);
    void OnCustomerFactTest(LxRequest* request, const LxPeFactTestResult* result);

    // Init without the module server, for tests that drive the entry points.
    void InitWithoutServer(ITimerManager* timerManager, LxEngine* engine);

    // The framework's entry points.
    int init(GpsCallbacks* callbacks);
    int start();
    int stop();
    void cleanup();
    int inject_time(GpsUtcTime time, int64_t timeReference, int uncertainty);
    int inject_location(double latitude, double longitude, float accuracy);
    void delete_aiding_data(GpsAidingData flags);
    int set_position_mode(GpsPositionMode mode, GpsPositionRecurrence recurrence,
                          uint32_t minInterval, uint32_t preferredAccuracy, uint32_t preferredTime);
    const void* get_extension(const char* name);

    void OnStartBrm(const char* path, const char* text, const char* job);
    void OnBrmStopped();
    void OnInjectXEO();
    void OnTimer();

    // The request callbacks.
    static void LxRequestOnStart(LxRequest* request, int32_t error);
    static void LxRequestOnResponse(LxRequest* request, const LxPeFixReport* report);
    static void OnNmea(LxRequest* request, const char* sentence, int16_t length);
    static void LxRequestOnStop(LxRequest* request, int32_t reason);
    static void on_factory_test(LxRequest* request, const LxPeFactTestResult* result);
    // The fix as location and satellite status.
    void FixStatus(const LxPeFixReport* report);

    void OnCustStartRequest(LxRequest* request);
    uint32_t GetMinInterval() const { return min_interval_; }
    void HandleMessage(int32_t id, void* data, uint32_t size) override;

    // ---- what the states do
    void SetState(GpsInterfaceState& state);
    bool IsInState(const GpsInterfaceState& state) const { return state_ == &state; }
    GpsInterfaceState& State() const { return *state_; }
    uint32_t StartupFlags() const;
    void StartLxRequest();
    void PostStartLxRequest();
    void StopLxRequest();
    void StopAllLxRequests();
    void StartBrmJob();
    static void RegisterBrmHooks();
    void ApplyInjectedTime();
    void ApplyInjectedPosition();
    void ForceReadXeoFile();
    void ArmTimer();
    void DisarmTimer();
    void EndSession() { UpdateGpsStatus(GPS_STATUS_SESSION_END); }
    void WarnStopWhileStopped();
    void RefuseSecondBrmJob();
    bool HasPendingBrmJob() const;

    void UpdateGpsStatus(uint16_t status);
    LxRequest* CurrentRequest() const { return m_pRequest; }
    const GpsCallbacks* Callbacks() const { return callbacks_; }
    bool IsTimerArmed() const { return timer_.IsArmed(); }

    // Test hook: put the machine into a state without running its actions.
    void SetStateForTest(GpsInterfaceState& state) { state_ = &state; }

  private:
    GpsInterfaceImpl();
    void Event(const char* name);
    void FreePendingBrmJob();
    void ReportSatellites(const GpsSvStatus& status);
    void AskFrameworkForUtcTime();

    LxEngine* engine_ = nullptr;
    LxRequest* m_pRequest = nullptr;
    GpsCallbacks* callbacks_ = nullptr;
    GpsPositionRecurrence recurrence_ = GPS_POSITION_RECURRENCE_PERIODIC;
    uint32_t min_interval_ = 1000;

    int64_t injected_time_ms_ = 0;
    int32_t injected_uncertainty_ms_ = 0;
    int64_t injected_capture_ms_ = 0;  // 0: none pending

    double injected_position_[5] = {};  // latitude, longitude, altitude, accuracy, spare
    int64_t position_pending_ms_ = 0;   // 0: none pending
    int64_t position_applied_ms_ = 0;

    GpsInterfaceState* state_;
    std::string brm_path_;
    std::string brm_text_;
    std::string brm_job_;
    GpsInterfaceTimer timer_;
    bool in_hook_ = false;
    bool timer_bound_ = false;
    bool m_bIsWakelockAcquired = false;
};

}  // namespace velmora
