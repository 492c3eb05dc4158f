#pragma once

#include <cstdint>

#include "engine/frame/LxEngine.h"
#include "gpsd/LxGpsdLinks.h"
#include "gpsd/LxPlatfTimer.h"
#include "supl/engine/LxEngineSuplAdapter.h"
#include "supl/engine/LxSuplRecords.h"

class LxRequest;
struct LxPeFixReport;
struct LxMsaMeasReport;
struct LxAsstStatus;

namespace velmora {

class LxSuplEngine;
class LxSuplReporter;

// The SUPL session's way to the positioning engine: its questions become
// engine requests (at most five at a time), the requests' answers go back to
// the SUPL engine object, and the assistance the SLP delivered is injected.
// Main thread only: the engine runs the request callbacks from its pump.
class LxEngineSuplAdapterImpl : public LxEngineSuplAdapter {
  public:
    static constexpr int kSlots = 5;
    // Positioning method of the session before any request: noPosition.
    static constexpr int kNoPosition = 9;
    static constexpr int kMaxAcquisitionSats = 14;
    // The engine's start code for a request it cannot take now: the
    // receiver is on its way to sleep, or its request stack is full.
    static constexpr int32_t kStartBusy = 3;
    // A measurement or aiding query refused as busy is asked again this
    // often, at most this many times: the session waits for its answer.
    static constexpr int kBusyRetryMs = 100;
    static constexpr int kBusyRetries = 50;

    explicit LxEngineSuplAdapterImpl(LxEngine* engine) : engine_(engine) {}
    ~LxEngineSuplAdapterImpl() override = default;
    LxEngineSuplAdapterImpl(const LxEngineSuplAdapterImpl&) = delete;
    LxEngineSuplAdapterImpl& operator=(const LxEngineSuplAdapterImpl&) = delete;

    // The engine object is made with the adapter, so it is given afterwards.
    void SetSuplEngine(LxSuplEngine* supl) { supl_ = supl; }
    void SetEngine(LxEngine* engine) { engine_ = engine; }
    // The daemon's timers, for asking a busy engine again; without them a
    // refused request stays refused.
    void SetTimerManager(ITimerManager* timers);

    void SetEnhancedAssisted(int flag) override { enhanced_ = flag != 0; }
    void SetPreferCoarseTime(int flag) override { coarse_ = flag != 0; }
    void KeepRequest(const LxSuplAssistRequest& request) override;
    void OnSessionEnd() override { EndSession(); }
    void EndSession();

    void RequestPosition(int posMethod, const LxSuplQoP* qop) override;
    void RequestAiding(int posMethod) override;
    void lxcb_supl_ReportFromSuplEnd(const LxSuplEnginePosition* position,
                                     const int* status) override;
    void RequestMeasurement(const LxSuplMethod& method) override;

    void InjectReferenceTime(const LxSuplReferenceTime& time) override;
    void InjectReferenceLocation(const LxSuplPosition& position) override;
    void InjectAcquisitionAssistance(const LxSuplAcquisitionAssist& acq) override;
    void InjectAlmanac(const LxSuplAlmanac& almanac) override;
    void InjectNavigationModel(const LxSuplNavigationModel& model) override;
    void InjectIonosphericModel(const LxSuplIonosphericModel& iono) override;
    void InjectUtcModel(const LxSuplUtcModel& utc) override;
    void InjectDgpsCorrections(const LxSuplDgpsCorrections&) override {}
    void InjectGlonassNavigationModel(const LxSuplGlonassNavModel& model) override;
    void InjectGlonassAlmanac(const LxSuplGlonassAlmanac& almanac) override;
    void InjectGlonassUtcModel(const LxSuplGlonassUtcModel& utc) override;

    // The engine's request callbacks; each finds the adapter in the user data.
    static void LxReqOnStart(LxRequest* request, int32_t error);
    static void LxReqOnPositionStart(LxRequest* request, int32_t error);
    static void LxReqOnPosition(LxRequest* request, const LxPeFixReport* fix);
    static void LxReqOnResponse(LxRequest* request, const LxPeFixReport* fix);
    static void LxReqOnMeasurement(LxRequest* request, const LxMsaMeasReport* set);
    static void LxReqOnAid(LxRequest* request, const LxAsstStatus* status);
    static void LxReqOnStop(LxRequest* request, int32_t reason);

    // The requested assistance for the engine's aiding mask; false for mask 0.
    // The GLONASS part of every request: GANSS common and one generic entry.
    static void AddGlonassRequest(LxSuplRequestedAssist& out);
    bool BuildRequestedAssistance(uint32_t mask, LxSuplRequestedAssist& out) const;

    // GAD codes of an error in metres, and the metres of a code.
    static uint8_t HorizontalCode(double metres);
    static uint8_t VerticalCode(double metres);
    static double HorizontalMetres(int code);
    static double VerticalMetres(int code);

    int TakenSlots() const;
    // Asks the engine again for what it refused as busy; the retry timer's
    // expiry.
    void RetryBusy();
    bool BusyRetryPending() const { return retry_ != Retry::kNone; }
    bool PositionValid() const { return positionValid_; }
    int PositioningMethod() const { return method_; }

  protected:
    // The answers to the SUPL engine object and its reporter.
    virtual void AnswerPosition(const LxSuplEnginePosition* position);
    virtual void AnswerAssistance(const LxSuplRequestedAssist* request);
    virtual void AnswerMeasurements(const LxSuplGpsMeasurements* measurements);
    virtual void AnswerLocationInfo(const LxSuplLocationInfo* info);
    virtual void AnswerAidingReceived(uint32_t bits);
    virtual LxSuplReporter* Reporter() const;
    virtual void SetLogMode(int mode);

  private:
    struct Slot {
        bool free = true;
        LxRequest* request = nullptr;
    };
    enum class Retry { kNone, kMeasurement, kAiding };
    class RetryTimer : public LxPlatfTimer {
      public:
        explicit RetryTimer(LxEngineSuplAdapterImpl& owner) : owner_(owner) {}
        const char* GetName() const override { return "supl-busy-retry"; }
        void OnTimer() override { owner_.RetryBusy(); }

      private:
        LxEngineSuplAdapterImpl& owner_;
    };

    int FreeSlot() const;
    bool Start(int slot, LxRequest* request);
    void Release(LxRequest* request);
    void Aid(uint32_t mask);
    void StartMeasurement(const LxSuplMethod& method, int slot);
    void StartAidingQuery(int slot);
    void OnStartRefused(LxRequest* request, int32_t error);
    void Forget(const LxRequest* request);
    void FillPosition(const LxPeFixReport& fix, LxSuplPosition& out) const;
    void WriteFixEvent(const LxPeFixReport& fix, double verticalM);
    void Injected(uint32_t mask, int32_t code);

    LxEngine* engine_;
    LxSuplEngine* supl_ = nullptr;
    bool enhanced_ = false;
    bool coarse_ = false;
    LxSuplAssistRequest stored_;
    bool requestStored_ = false;
    LxSuplEnginePosition last_;
    bool positionValid_ = false;
    int method_ = kNoPosition;
    Slot slots_[kSlots];
    // The latest measurement and aiding query handed to the engine, so that
    // a busy refusal of either is asked again.
    LxRequest* measurement_ = nullptr;
    LxSuplMethod measurementMethod_;
    LxRequest* aidingQuery_ = nullptr;
    Retry retry_ = Retry::kNone;
    int retriesLeft_ = 0;
    bool haveTimers_ = false;
    RetryTimer retryTimer_{*this};
};

}  // namespace velmora
