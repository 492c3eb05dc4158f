/*
 * Gives customer extension code a logged, thread-checked way into the engine and carries engine
 * events back to its listeners. Operations go through Enter and then to the engine; StartRequest
 * also informs GpsInterfaceImpl. Start and stop events arrive through OnEngineStart and
 * OnEngineStop, called by LxGpsdInterface, while frequency updates come from the engine through a
 * static callback. Listeners are held as plain pointers, so they must stay alive until they are
 * replaced or set to null.
 */
#include "gpsd/LxEngineInterfaceImpl.h"

#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsInterfaceImpl.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/LxRequestInterfaceImpl.h"

namespace velmora {
namespace {

// Logs first, so that a call from the wrong thread leaves its name behind before the assertion
// fires. The name need not equal the method's own: both precise-time methods log
// SetAsstPreciseTime.
void Enter(const char* name) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST: LxEngine::%s()\n", name);
    GPSD_ASSERT_MAIN_THREAD();
}

}  // namespace

void LxEngineInterfaceImpl::SetOnFreqUpdate(ILxCustOnFreqUpdate* listener) {
    Enter("SetOnFreqUpdate");
    // The listener is stored before the engine callback is installed, so a callback that comes at
    // once finds it. Null takes the callback off the engine as well.
    freq_listener_ = listener;
    engine_->SetOnFreqUpdate(listener != nullptr ? &LxEngineInterfaceImpl::OnFreqUpdate : nullptr);
}

// Nothing is installed on the engine here; the listener is called from OnEngineStart. One set
// while the engine is already running hears only of the next start.
void LxEngineInterfaceImpl::SetOnStart(ILxCustOnEngineStart* listener) {
    Enter("SetOnStart");
    start_listener_ = listener;
}

void LxEngineInterfaceImpl::SetOnStop(ILxCustOnEngineStop* listener) {
    Enter("SetOnStop");
    stop_listener_ = listener;
}

void LxEngineInterfaceImpl::RefFreqStatus(const LxFreqStatus* status) {
    Enter("RefFreqStatus");
    engine_->RefFreqStatus(status);
}

uint32_t LxEngineInterfaceImpl::StartRequest(LxRequestInterfaceImpl* request) {
    Enter("StartRequest");
    // GpsInterfaceImpl is told before the engine starts the request, so it already knows of it if
    // the engine calls back during the start. The request must not be null, as it is unwrapped
    // here.
    GpsInterfaceImpl::Instance().OnCustStartRequest(request->Request());
    return engine_->StartRequest(request->Request());
}

uint32_t LxEngineInterfaceImpl::StopRequest(LxRequestInterfaceImpl* request) {
    Enter("StopRequest");
    return engine_->StopRequest(request->Request());
}

uint32_t LxEngineInterfaceImpl::StopAllRequests(uint32_t immediate) {
    Enter("StopAllRequests");
    return engine_->StopAllRequests(immediate != 0 ? 1 : 0);
}

uint32_t LxEngineInterfaceImpl::SetAsstTime(const LxCalendarTime* utcBase, uint64_t offsetMs,
                                            uint32_t uncertaintyMs) {
    Enter("SetAsstTime");
    return engine_->SetAsstTime(utcBase, offsetMs, uncertaintyMs);
}

uint32_t LxEngineInterfaceImpl::SetAsstPreciseTimeGps(const LxPreciseTime* time, uint32_t flag) {
    Enter("SetAsstPreciseTime");
    return engine_->SetAsstPreciseTime(time, flag);
}

uint32_t LxEngineInterfaceImpl::SetAsstPreciseTimeUtc(const LxPreciseTime* time, uint32_t flag) {
    Enter("SetAsstPreciseTime");
    return engine_->SetAsstPreciseTimeUtc(time, flag);
}

uint32_t LxEngineInterfaceImpl::SetAsstPos(const LxAsstPosRecord* position, int32_t ageSec) {
    Enter("SetAsstPos");
    return engine_->SetAsstPos(position, ageSec);
}

// Both ephemeris methods call SetAsstEph; the parameter type picks the overload, and the log line
// is the same for both. The almanac methods follow the same pattern.
uint32_t LxEngineInterfaceImpl::SetAsstEphGps(const LxAsstEphRecord* ephemeris) {
    Enter("SetAsstEph");
    return engine_->SetAsstEph(ephemeris);
}

uint32_t LxEngineInterfaceImpl::SetAsstEphGlonass(const LxGlnsEphRecord* ephemeris) {
    Enter("SetAsstEph");
    return engine_->SetAsstEph(ephemeris);
}

uint32_t LxEngineInterfaceImpl::SetAsstAlmGps(const LxAsstAlmRecord* almanac) {
    Enter("SetAsstAlm");
    return engine_->SetAsstAlm(almanac);
}

uint32_t LxEngineInterfaceImpl::SetAsstAlmGlonass(const LxGlnsAlmRecord* almanac) {
    Enter("SetAsstAlm");
    return engine_->SetAsstAlm(almanac);
}

uint32_t LxEngineInterfaceImpl::SetAsstIono(const LxIonoRecord* iono) {
    Enter("SetAsstIono");
    return engine_->SetAsstIono(iono);
}

uint32_t LxEngineInterfaceImpl::SetAsstUtc(const LxUtcRecord* utc) {
    Enter("SetAsstUtc");
    return engine_->SetAsstUtc(utc);
}

uint32_t LxEngineInterfaceImpl::SetAsstAcq(const LxAcqRecord* acquisition) {
    Enter("SetAsstAcq");
    return engine_->SetAsstAcq(acquisition);
}

uint32_t LxEngineInterfaceImpl::SetRealTimeIntegrity(const LxRtiRecord* integrity) {
    Enter("SetRealTimeIntegrity");
    return engine_->SetRealTimeIntegrity(integrity);
}

uint32_t LxEngineInterfaceImpl::SetExtSensInfo(const LxExtSensList* sensors) {
    Enter("SetExtSensInfo");
    return engine_->SetExtSensInfo(sensors);
}

uint32_t LxEngineInterfaceImpl::SetSensRawInfo(const LxSensRawInfo* samples) {
    Enter("SetSensRawInfo");
    return engine_->SetSensRawInfo(samples);
}

uint32_t LxEngineInterfaceImpl::SetSensConfig(const LxSensConfig* config) {
    Enter("SetSensConfig");
    return engine_->SetSensConfig(config);
}

uint32_t LxEngineInterfaceImpl::SetFixStatus(const LxPeFixReport* status, uint32_t /*flag*/) {
    Enter("SetFixStatus");
    return engine_->SetFixStatus(status);
}

// Without a listener it returns before logging, so a "CUST CB" line means that a listener was
// there to be called.
void LxEngineInterfaceImpl::OnEngineStart() {
    if (start_listener_ == nullptr) {
        return;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST CB: LxEngine::%s()\n", "OnStart");
    start_listener_->OnStart();
}

void LxEngineInterfaceImpl::OnEngineStop() {
    if (stop_listener_ == nullptr) {
        return;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST CB: LxEngine::%s()\n", "OnStop");
    stop_listener_->OnStop();
}

void LxEngineInterfaceImpl::OnFreqUpdate(LxEngine* /*engine*/, uint32_t code) {
    // A static callback has no object of its own, so the view is looked up through the daemon,
    // which asserts that it exists.
    LxEngineInterfaceImpl* self = LxGpsdInterface::Instance().GetEngineInterfaceImpl();
    // Checked here as well because SetOnFreqUpdate clears the listener before it takes the
    // callback off the engine.
    if (self->freq_listener_ == nullptr) {
        return;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST CB: LxEngine::%s(%d)\n", "OnFreqUpdate",
                   static_cast<int>(code));
    self->freq_listener_->OnFreqUpdate(code);
}

}  // namespace velmora
