/*
 * Places one object between the platform's events and at most one session manager, held in
 * session_. Settings live in members with defaults, so they exist without a session. The object
 * owns the view_ through which a session sees the host, while GetReporter goes straight to host_.
 * A session's end comes back through the owner interface, where OnSessionDestroyed leads to
 * OnSessionEnded.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "supl/engine/LxSuplHal.h"
#include "supl/engine/LxSuplHostView.h"
#include "supl/engine/LxSuplRecords.h"

namespace velmora {

class LxEngineSuplAdapter;
class LxSupl10Mgr;

// The SUPL client's single entry point: configuration, platform events and
// at most one session at a time.
class LxSuplEngine : public LxSuplSessionOwner {
  public:
    // Made in host memory; null when that fails. The adapter leads to the
    // positioning engine.
    static LxSuplEngine* Create(LxSuplHal& host, LxEngineSuplAdapter& adapter);
    // Counterpart of Create: the object lives in host memory, so a plain delete would give the
    // block to the wrong allocator.
    void Release();

    void Abort();
    void AbortWithStatusCode(int status);
    void SetVersion(int major);
    void SetMinorVersion(int minor);
    void SetHmacHash(int32_t hash);
    void SetID(const LxSuplSetId& id);
    void GetCapabilities(LxSuplCapabilities& out) const { out = capabilities_; }
    void SetCapabilities(const LxSuplCapabilities* caps);
    void SetEnhancedAssisted(int flag);
    void SetPreferCoarseTime(int flag);
    void SetTimers(uint32_t ut1, uint32_t ut2, uint32_t ut3);
    int StartSuplSession(const LxSuplAssistRequest& request, const LxSuplApplicationId* appId);
    void OnConnected(int result);
    void OnDisconnected();
    void OnNetworkRequest(const uint8_t* bytes, size_t length, const char* slpHost);
    void OnDataReceived(const uint8_t* bytes, size_t length);
    void OnTimeout(LxSuplTimer* timer);
    void SetLocationId(const LxSuplLocationId* id);
    void VerificationRsp(int accepted);
    void OnSessionEnded();
    LxSuplReporter* GetReporter() { return host_.GetReporter(); }

    // From the engine adapter.
    void OnRequestAssistanceData(const LxSuplRequestedAssist* request);
    void OnPosition(const LxSuplEnginePosition* position);
    void OnReportGpsMeasurements(const LxSuplGpsMeasurements& measurements);
    void OnReportLocationInfo(const LxSuplLocationInfo& info);
    // Null when the engine measured nothing or had no fix.
    void OnReportGpsMeasurements(const LxSuplGpsMeasurements* measurements);
    void OnReportLocationInfo(const LxSuplLocationInfo* info);
    void OnAidingReceived(uint32_t bits);

    // Reached while the session manager is being destroyed, so nothing called from here may use
    // that manager as a live session.
    void OnSessionDestroyed() override { OnSessionEnded(); }

    // Static, so no hidden object argument shifts the attribute's indices: format is parameter 3
    // and the checked arguments start at 4.
    static void Log(int severity, uint32_t zone, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // For the platform side and tests.
    bool HasSession() const { return session_ != nullptr; }
    // Null while no session runs, so test HasSession first.
    LxSupl10Mgr* Session() { return session_; }
    LxSuplHostView& HostView() { return view_; }
    int MajorVersion() const { return major_; }
    bool Connected() const { return connected_; }

    LxSuplEngine(LxSuplHal& host, LxEngineSuplAdapter& adapter);
    ~LxSuplEngine() override;

  private:
    // Declared without a body, so the definition must be visible wherever it is called.
    template <typename F>
    void Forward(F&& call);
    void Configure(LxSupl10Mgr& mgr);
    // The struct keyword declares the type right here, which spares this header the include that
    // defines it.
    void BusyAnswer(int status, const struct LxSuplInitSummary* summary, const uint8_t* bytes,
                    size_t length, const char* slpHost);

    // Stays ahead of view_, since members are initialised in declaration order and the view is
    // built on a host reference.
    LxSuplHal& host_;
    LxSuplHostView view_;
    LxEngineSuplAdapter& adapter_;
    LxSupl10Mgr* session_ = nullptr;
    LxSuplSetId setId_;
    LxSuplCapabilities capabilities_;
    int32_t hash_ = LXSUPL_HASH_AUTO;
    uint8_t major_ = 2;
    uint8_t minor_ = 0;
    uint32_t ut1_ = 10000, ut2_ = 10000, ut3_ = 10000;
    bool connected_ = false;
    bool locationIdSeen_ = false;
};

}  // namespace velmora
