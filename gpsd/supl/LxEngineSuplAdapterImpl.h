#pragma once

#include <cstdint>

#include "engine/frame/LxEngine.h"
#include "gpsd/LxGpsdLinks.h"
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

    explicit LxEngineSuplAdapterImpl(LxEngine* engine) : engine_(engine) {}
    ~LxEngineSuplAdapterImpl() override = default;
    LxEngineSuplAdapterImpl(const LxEngineSuplAdapterImpl&) = delete;
    LxEngineSuplAdapterImpl& operator=(const LxEngineSuplAdapterImpl&) = delete;

    // The engine object is made with the adapter, so it is given afterwards.
    void SetSuplEngine(LxSuplEngine* supl) { supl_ = supl; }
    void SetEngine(LxEngine* engine) { engine_ = engine; }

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

    int FreeSlot() const;
    bool Start(int slot, LxRequest* request);
    void Release(LxRequest* request);
    void Aid(uint32_t mask);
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
};

}  // namespace velmora
